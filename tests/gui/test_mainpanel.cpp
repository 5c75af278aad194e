// Main-panel callbacks driven as the event loop drives them: help overlay, source/target
// choice, child panels, evaluation window, parameter files.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/main.h"
#include "app/mainpanel.h"
#include "commands/gui.h"
#include "link/com232.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "params/parameter.h"
#include "platform/ui.h"
#include "platform/ui_testing.h"
#include "program_panels.h"
#include "views/panelmap.h"
#include "real_widgets.h"

namespace fs = std::filesystem;

namespace {

class MainPanel : public PanelTest {
protected:
    void SetUp() override
    {
        if (!SetUpProgram())
            return;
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
    SetCtrlVal(pPA, PANEL_EBEG, uint16_t{1});
    SetCtrlVal(pPA, PANEL_EEND, uint16_t{700});
    FireEvent(pPA, PANEL_EEND, Event::Commit);
    EXPECT_EQ(parameter.evalEnd, 1024);
    // Below pixB: pixB + 1.
    pixB = 10;
    SetCtrlVal(pPA, PANEL_EEND, uint16_t{5});
    FireEvent(pPA, PANEL_EEND, Event::Commit);
    EXPECT_EQ(parameter.evalEnd, 11);
}

// A typed value that would leave the evaluation window empty is moved next to the other end,
// and the status line says so; the set then collected for SEND holds a window.
TEST_F(MainPanel, EvaluationWindowIsNeverLeftEmpty)
{
    pixB = 1;
    pixE = 4096;
    DisplayPanel(pPA);
    struct Case {
        uint16_t begin, end;   // in the fields before the edit
        int typedInto;
        const char* typed;
        uint16_t shownBegin, shownEnd;
        const char* status;    // empty: the window was not empty, nothing said
    };
    const Case cases[] = {
        {1, 1024, PANEL_EBEG, "3000", 1023, 1024, "E-BEG 3000 not below E-END 1024: E-BEG set to 1023!"},
        {500, 1024, PANEL_EEND, "200", 500, 501, "E-END 200 not above E-BEG 500: E-END set to 501!"},
        {500, 1024, PANEL_EEND, "500", 500, 501, "E-END 500 not above E-BEG 500: E-END set to 501!"},
        {1, 1024, PANEL_EBEG, "1024", 1023, 1024, "E-BEG 1024 not below E-END 1024: E-BEG set to 1023!"},
        {1, 1024, PANEL_EBEG, "1023", 1023, 1024, ""},
        {1, 4096, PANEL_EBEG, "5000", 4095, 4096, ""}, // the pixel range's own clamp
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typedInto == PANEL_EBEG ? "E-BEG " : "E-END ") + c.typed);
        SetCtrlVal(pPA, PANEL_EBEG, c.begin);
        SetCtrlVal(pPA, PANEL_EEND, c.end);
        SetCtrlVal(pPA, PANEL_STATUS, "");
        TypeInto(pPA, c.typedInto, c.typed);
        EXPECT_EQ(Val(pPA, PANEL_EBEG), c.shownBegin);
        EXPECT_EQ(Val(pPA, PANEL_EEND), c.shownEnd);
        EXPECT_EQ(Status(), c.status);
        double x = 0, y = 0;
        GetGraphCursor(pPA, PANEL_BARGRAPH, c.typedInto == PANEL_EBEG ? 2 : 3, x, y);
        EXPECT_EQ(x, c.typedInto == PANEL_EBEG ? c.shownBegin : c.shownEnd);
        GetPanelValues();
        EXPECT_LT(parameter.evalBegin, parameter.evalEnd);
    }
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
    EXPECT_EQ(Status(), "Parameter saving to file failed! file cannot be written");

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

// GET from a file that gives nothing: the set and the panels stay as they were, and the
// status line says why instead of reporting the file as loaded.
TEST_F(MainPanel, GetFromAFileThatGivesNothingSaysWhy)
{
    const fs::path good = dir / "good.ini";
    std::ofstream(good, std::ios::binary) << "[PARA1]\r\nVideo-Thd-Fix = 77\r\n";
    const fs::path dangling = dir / "dangling.ini";
    fs::create_symlink(dir / "gone.ini", dangling);
    const fs::path folder = dir / "folder.ini";
    fs::create_directory(folder);
    const fs::path locked = dir / "locked.ini";
    fs::copy_file(good, locked);
    fs::permissions(locked, fs::perms::none);
    const fs::path binary = dir / "binary.ini";
    {
        std::ofstream out(binary, std::ios::binary);
        for (int i = 0; i < 4096; ++i)
            out.put(static_cast<char>(i * 37 + 11));
    }
    const fs::path empty = dir / "empty.ini";
    std::ofstream(empty).close();
    const fs::path junk = dir / "junk.ini";
    std::ofstream(junk) << "[PARA0]\nPower = 5OO\nEval-End = 0x400\n[PARA2]\nPower = 1\n";
    const fs::path huge = dir / "huge.ini";
    {
        std::ofstream out(huge, std::ios::binary);
        out << "[PARA1]\r\nVideo-Thd-Fix = 77\r\n";
        const std::string comment = "; " + std::string(1022, 'x') + "\r\n";
        for (int i = 0; i < 1025; ++i)
            out << comment;
    }
    const bool root = ::access(locked.c_str(), R_OK) == 0; // the system lets root read anyway

    struct Case {
        fs::path file;
        uint16_t hw;
        std::string status;
    };
    const Case cases[] = {
        {dangling, 1, "Parameter not read from file - cannot open it!"},
        {dir / "missing.ini", 1, "Parameter not read from file - cannot open it!"},
        {folder, 1, "Parameter not read from file! " + folder.string() + " is a directory, not a file"},
        {locked, 1, root ? "Parameter read from file!" : "Parameter not read from file - cannot open it!"},
        {binary, 1, "Parameter not read from file - no parameters in it!"},
        {empty, 3, "Parameter not read from file - no parameters in it!"},
        // A key of the set whose value is no number: refused whole, with where it went wrong.
        {junk, 1, "Parameter not read from file! " + junk.string() +
                      ", line 2: Power = 5OO: not a whole number of 32 bits; nothing taken from the file"},
        {huge, 1, "Parameter not read from file - larger than 1 MiB!"},
        {good, 0, "Parameter not read from file - no sensor identified!"},
        {good, 1, "Parameter read from file!"},
    };
    ClickCtrl(pPA, PANEL_FILE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.filename().string() + " HWTYPE " + std::to_string(c.hw));
        HWTYPE = c.hw;
        SetParameterDefaults(parameter);
        SetCtrlVal(pPara1, PARA1_TOLUP, uint16_t{222}); // edited, not yet collected
        QueuePopupAnswer(1, c.file.string());
        ClickCtrl(pPA, PANEL_GET);
        EXPECT_EQ(Status(), c.status);
        const bool loaded = c.status == "Parameter read from file!";
        EXPECT_EQ(parameter.videoThdFix, loaded ? 77 : 40);
        uint16_t shown = 0;
        GetCtrlVal(pPara1, PARA1_TOLUP, shown);
        EXPECT_EQ(shown, loaded ? 100 : 222); // a load refreshes the panels, a failure leaves them
    }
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
