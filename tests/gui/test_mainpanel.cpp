// Main-panel callbacks driven as the event loop drives them: help overlay, source/target
// choice, child panels, evaluation window, parameter files.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/main.h"
#include "app/mainpanel.h"
#include "app/uir.h"
#include "commands/gui.h"
#include "link/com232.h"
#include "params/parameter.h"
#include "platform/ui.h"
#include "platform/ui_testing.h"
#include "program_panels.h"

namespace fs = std::filesystem;

namespace {

class MainPanel : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        if (HasFatalFailure())
            return;
        InitVars();
        InitGUI();
        TakePopupCalls();
        dir = fs::temp_directory_path() / ("drav-mainpanel-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string Status()
    {
        std::string s;
        GetCtrlVal(pPA, PANEL_STATUS, s);
        return s;
    }

    fs::path dir;
};

TEST_F(MainPanel, RightClickTogglesTheHelpBoxAndMovesIt)
{
    ASSERT_EQ(FireEvent(pPA, PANEL_SEND, Event::RightClick), 0);
    EXPECT_EQ(Attribute(pPA, PANEL_HELP1, Attr::Visible), 1);
    std::string text;
    GetCtrlVal(pPA, PANEL_HELP1, text);
    EXPECT_TRUE(text.starts_with("SEND-BUTTON:\n"));
    int top = 0, left = 0, height = 0, width = 0;
    GetCtrlBoundingRect(pPA, PANEL_SEND, top, left, height, width);
    // Beside SEND the box would reach past the window's top and right edges: it moves inside.
    EXPECT_EQ(Attribute(pPA, PANEL_HELP1, Attr::Left), HelpPlace(pPA, PANEL_HELP1, PanelAttr::Width, left + width + 20));
    EXPECT_EQ(Attribute(pPA, PANEL_HELP1, Attr::Top), 0);

    // A second control while the box is shown: the box moves, takes the new text, and hides.
    FireEvent(pPA, PANEL_GET, Event::RightClick);
    EXPECT_EQ(Attribute(pPA, PANEL_HELP1, Attr::Visible), 0);
    GetCtrlVal(pPA, PANEL_HELP1, text);
    EXPECT_TRUE(text.starts_with("GET-BUTTON:\n"));

    FireEvent(pPA, PANEL_EEND, Event::RightClick);
    GetCtrlBoundingRect(pPA, PANEL_EEND, top, left, height, width);
    EXPECT_EQ(Attribute(pPA, PANEL_HELP1, Attr::Left), HelpPlace(pPA, PANEL_HELP1, PanelAttr::Width, left - width - 100));

    // Graph help stands beside the roll graph; a click on a box hides both.
    FireEvent(pPA, PANEL_VIDEOGRAPH, Event::RightClick);
    EXPECT_EQ(Attribute(pPA, PANEL_HELP2, Attr::Visible), 1);
    GetCtrlVal(pPA, PANEL_HELP2, text);
    EXPECT_TRUE(text.starts_with("VIDEO-GRAPH-WINDOW:\n") && text.ends_with("slowly.\n"));
    GetCtrlBoundingRect(pPA, PANEL_ROLLGRAPH, top, left, height, width);
    EXPECT_EQ(Attribute(pPA, PANEL_HELP2, Attr::Left), left + 80);
    EXPECT_EQ(Attribute(pPA, PANEL_HELP2, Attr::Top), top + 40);
    FireEvent(pPA, PANEL_HELP2, Event::LeftClick);
    EXPECT_EQ(Attribute(pPA, PANEL_HELP1, Attr::Visible), 0);
    EXPECT_EQ(Attribute(pPA, PANEL_HELP2, Attr::Visible), 0);
}

TEST_F(MainPanel, RadioButtonsKeepExactlyOneTargetTicked)
{
    struct Case {
        int click;
        int target, ram, eeprom, file;
    };
    const Case cases[] = {
        {PANEL_EEPROM, EEPROM, 0, 1, 0},
        {PANEL_FILE, DATFILE, 0, 0, 1},
        {PANEL_FILE, RAM, 1, 0, 0}, // unticking the ticked one falls back to RAM
        {PANEL_RAM, RAM, 1, 0, 0},  // unticking RAM ticks it again
    };
    for (const Case& c : cases) {
        ClickCtrl(pPA, c.click);
        EXPECT_EQ(target, c.target) << c.click;
        EXPECT_EQ(Val(pPA, PANEL_RAM), c.ram);
        EXPECT_EQ(Val(pPA, PANEL_EEPROM), c.eeprom);
        EXPECT_EQ(Val(pPA, PANEL_FILE), c.file);
    }
}

TEST_F(MainPanel, PanelTogglesShowExactlyOneChildPanel)
{
    DisplayPanel(pPA);
    DisplayPanel(pPara1);
    const struct {
        int toggle;
        int* panel;
    } toggles[] = {{PANEL_TOGG_CALIB, &pCalib}, {PANEL_TOGG_DIAG, &pDiag}, {PANEL_TOGG_PARA2, &pPara2},
                   {PANEL_TOGG_PARA1, &pPara1}, {PANEL_TOGG_PARA1, &pPara1}};
    for (const auto& t : toggles) {
        ClickCtrl(pPA, t.toggle);
        for (const auto& other : toggles) {
            int visible = -1;
            GetPanelAttribute(*other.panel, PanelAttr::Visible, visible);
            EXPECT_EQ(visible, other.panel == t.panel) << t.toggle;
            EXPECT_EQ(Val(pPA, other.toggle), other.toggle == t.toggle) << t.toggle;
        }
    }
}

TEST_F(MainPanel, EvaluationWindowIsClampedIntoThePixelRange)
{
    pixB = 1;
    pixE = 1024;
    struct Case {
        int control;
        uint16_t typed, shown;
        uint16_t ParameterSet::*field;
        int cursor;
    };
    const Case cases[] = {
        {PANEL_EBEG, 0, 1, &ParameterSet::evalBegin, 2},
        {PANEL_EBEG, 2000, 1023, &ParameterSet::evalBegin, 2},
        {PANEL_EEND, 3000, 1024, &ParameterSet::evalEnd, 3},
    };
    for (const Case& c : cases) {
        SetCtrlVal(pPA, c.control, c.typed);
        FireEvent(pPA, c.control, Event::Commit);
        uint16_t v = 0;
        GetCtrlVal(pPA, c.control, v);
        EXPECT_EQ(v, c.shown) << c.typed;
        EXPECT_EQ(parameter.*c.field, c.shown) << c.typed;
        double x = 0, y = 0;
        GetGraphCursor(pPA, PANEL_BARGRAPH, c.cursor, x, y);
        EXPECT_EQ(x, c.shown);
        EXPECT_EQ(y, 1.0);
    }
    // Inside the range: shown as typed; the set takes it at the next collection.
    parameter.evalEnd = 1024;
    SetCtrlVal(pPA, PANEL_EEND, uint16_t{700});
    FireEvent(pPA, PANEL_EEND, Event::Commit);
    EXPECT_EQ(parameter.evalEnd, 1024);
    // Below pixB: pixB + 1.
    pixB = 10;
    SetCtrlVal(pPA, PANEL_EEND, uint16_t{5});
    FireEvent(pPA, PANEL_EEND, Event::Commit);
    EXPECT_EQ(parameter.evalEnd, 11);
}

TEST_F(MainPanel, SendAndGetWithAParameterFile)
{
    HWTYPE = 1; // files are taken only from an identified sensor's class
    ClickCtrl(pPA, PANEL_FILE);
    const std::string path = (dir / "set.ini").string();

    QueuePopupAnswer(0); // cancelled
    ClickCtrl(pPA, PANEL_SEND);
    EXPECT_EQ(Status(), "Parameter saving to file failed!");
    EXPECT_FALSE(fs::exists(path));

    SetCtrlVal(pPara1, PARA1_TOLUP, uint16_t{222});
    QueuePopupAnswer(2, path); // a new file
    ClickCtrl(pPA, PANEL_SEND);
    EXPECT_EQ(Status(), "Parameter saved to file!");
    ASSERT_TRUE(fs::exists(path));

    QueuePopupAnswer(1, path); // exists: declined
    QueuePopupAnswer(0);
    ClickCtrl(pPA, PANEL_SEND);
    EXPECT_EQ(Status(), "Parameter not saved to file!");
    auto calls = TakePopupCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().kind, PopupKind::Confirm);
    EXPECT_EQ(calls.back().title, "ATTENTION!");
    EXPECT_EQ(calls.back().text, "Parameter-File already exists - overwrite ?");

    // A target that cannot be written is not reported as saved.
    QueuePopupAnswer(2, (dir / "no-such-dir" / "x.ini").string());
    ClickCtrl(pPA, PANEL_SEND);
    EXPECT_EQ(Status(), "Parameter saving to file failed!");

    SetCtrlVal(pPara1, PARA1_TOLUP, uint16_t{100});
    parameter.upperTolerance = 100;
    QueuePopupAnswer(1, path);
    ClickCtrl(pPA, PANEL_GET);
    EXPECT_EQ(Status(), "Parameter read from file!");
    EXPECT_EQ(parameter.upperTolerance, 222);
    uint16_t shown = 0;
    GetCtrlVal(pPara1, PARA1_TOLUP, shown);
    EXPECT_EQ(shown, 222);

    QueuePopupAnswer(0);
    ClickCtrl(pPA, PANEL_GET);
    EXPECT_EQ(Status(), "Parameter not read from file!");
}

TEST_F(MainPanel, RawToggleSetsFlatThresholds)
{
    ADCMAX = 1024;
    parameter.videoThdFix = 40;
    parameter.videoThdAuto = 70;
    ClickCtrl(pPA, PANEL_RAW);
    EXPECT_EQ(thdArray[7], 409);
    EXPECT_EQ(thdArrayDYN[200], 716);
}

TEST_F(MainPanel, RightDoubleClickRestoresTheSize)
{
    DisplayPanel(pPA);
    SetPanelSize(pPA, 700, 1000);
    FireEvent(pPA, 0, Event::RightDoubleClick);
    int w = 0, h = 0;
    GetPanelAttribute(pPA, PanelAttr::Width, w);
    GetPanelAttribute(pPA, PanelAttr::Height, h);
    EXPECT_EQ(w, 780);
    EXPECT_EQ(h, 548);
}

} // namespace
