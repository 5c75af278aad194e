// Unsent edits through the window as a person makes them: an edit marks its control and its
// panel's toggle and is counted in the status line; SEND takes the marks away; closing the
// window with edits asks, and each answer does what it says (Send to RAM leaves the value in
// the sensor); a signal never asks; a GET or CONNECT over an edit names the edit it replaced.
#include <QTest>
#include <QWidget>

#include <csignal>
#include <string>
#include <vector>

#include "app/main.h"
#include "panels/uir.h"
#include "sensor_program.h"
#include "views/unsent.h"

namespace {

// The sensor's RAM word of a field, by the field's place in its half.
uint16_t RamWord(const sim::VirtualSensor& s, uint16_t ParameterSet::*field)
{
    for (int half : {0, 1}) {
        const auto fields = ParaHalf(half);
        for (size_t i = 0; i < fields.size(); ++i)
            if (fields[i].u16 == field)
                return s.ramHalf(half)[i];
    }
    return 0;
}

std::string Mark(int panel, int control)
{
    std::string tip;
    return GetCtrlMark(panel, control, tip) == 1 ? tip : std::string();
}

class Unsent : public SensorProgram {
protected:
    void SetUp() override
    {
        SensorProgram::SetUp();
        if (HasFatalFailure())
            return;
        appini_pathname = File("DRAV-Vovov.ini").toStdString(); // ShutDown writes it
        ASSERT_TRUE(StartSensor({}));
        DisplayPanel(pPA);
        DisplayPanel(pPara1);
        ASSERT_TRUE(UnsentFields().empty());
        heldLower = parameter.lowerTolerance;
        TakePopupCalls();
    }
    void TearDown() override
    {
        if (QuitRequested())
            RunUserInterface(); // takes the quit a close asked for, as the program's loop does
        SensorProgram::TearDown();
    }
    // The lower tolerance typed as a person types it; 80 is not what the sensor holds.
    void EditLowerTolerance()
    {
        ASSERT_NE(heldLower, 80);
        TypeInto(pPara1, PARA1_TOLLO, "80");
        ASSERT_EQ(Val(pPara1, PARA1_TOLLO), 80);
    }
    // The window's own close button, as the window system sends it.
    static void CloseWindow() { PanelWindow(pPA)->close(); }
    static std::vector<PopupCall> Choices()
    {
        std::vector<PopupCall> out;
        for (PopupCall& c : TakePopupCalls())
            if (c.kind == PopupKind::Choice)
                out.push_back(std::move(c));
        return out;
    }

    uint16_t heldLower = 0;
};

} // namespace

TEST_F(Unsent, AnEditIsMarkedWithItsPanelsToggleAndCountedUntilSendClearsIt)
{
    EditLowerTolerance();
    EXPECT_EQ(Mark(pPara1, PARA1_TOLLO), "Not sent: sensor holds " + std::to_string(heldLower));
    EXPECT_EQ(Mark(pPA, PANEL_TOGG_PARA1), "Not sent: Lower-Tolerance");
    EXPECT_EQ(Mark(pPA, PANEL_TOGG_PARA2), "");
    EXPECT_EQ(Mark(pPara1, PARA1_TOLUP), "");
    EXPECT_EQ(Text(pPA, PANEL_STATUS), "1 field not sent: Lower-Tolerance");
    // The note is in the control's own tool tip too, where the pointer rests.
    int err = 0;
    const Control* field = FindCtrl(pPara1, PARA1_TOLLO, err);
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->box->toolTip().endsWith("Not sent: sensor holds " + QString::number(heldLower)))
        << field->box->toolTip().toStdString();

    DragSlider(pPara2, PARA2_POWER, 700);
    const int power = Val(pPara2, PARA2_POWER);
    ASSERT_NE(power, static_cast<int>(parameter.power));
    EXPECT_EQ(Text(pPA, PANEL_STATUS), "2 fields not sent: Power, Lower-Tolerance");
    EXPECT_EQ(Mark(pPA, PANEL_TOGG_PARA2), "Not sent: Power");

    ClickWidget(pPA, PANEL_SEND);
    EXPECT_EQ(RamWord(*sensor, &ParameterSet::lowerTolerance), 80);
    EXPECT_EQ(RamWord(*sensor, &ParameterSet::power), power);
    EXPECT_TRUE(UnsentFields().empty());
    for (const auto& [panel, control] : {std::pair{pPara1, PARA1_TOLLO}, std::pair{pPA, PANEL_TOGG_PARA1},
                                         std::pair{pPara2, PARA2_POWER}, std::pair{pPA, PANEL_TOGG_PARA2}})
        EXPECT_EQ(Mark(panel, control), "") << panel << "/" << control;
    EXPECT_EQ(Text(pPA, PANEL_STATUS), "Transmission successful - Line Ok!");

    CloseWindow(); // nothing unsent: closes without a question
    EXPECT_TRUE(QuitRequested());
    EXPECT_TRUE(Choices().empty());
}

TEST_F(Unsent, ClosingWithAnEditAsksAndEachAnswerDoesWhatItSays)
{
    struct Case {
        const char* name;
        int answer; // 1 Send to RAM, 2 Close without sending, 3 Cancel, 0 closed without a choice
        bool closes;
        uint16_t inSensor; // the sensor's lower tolerance afterwards (0: what it held)
    };
    const Case cases[] = {
        {"Cancel", 3, false, 0},
        {"dialog closed", 0, false, 0},
        {"Close without sending", 2, true, 0},
        {"Send to RAM", 1, true, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditLowerTolerance();
        QueuePopupAnswer(c.answer);
        CloseWindow();
        const std::vector<PopupCall> asked = Choices();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].text, "1 field not sent: Lower-Tolerance.\nSend them to the sensor's RAM before closing?");
        EXPECT_EQ(asked[0].buttons, (std::vector<std::string>{"Send to RAM", "Close without sending", "Cancel"}));
        EXPECT_EQ(QuitRequested(), c.closes);
        EXPECT_EQ(RamWord(*sensor, &ParameterSet::lowerTolerance), c.inSensor ? c.inSensor : heldLower);
        if (!c.closes) {
            EXPECT_EQ(Text(pPA, PANEL_STATUS), "Not closed: 1 field not sent: Lower-Tolerance");
            EXPECT_EQ(Val(pPara1, PARA1_TOLLO), 80); // the edit is still there
            continue;
        }
        RunUserInterface();
        ASSERT_EQ(InitRS232(1, 1), 0); // the close closed the port: the next case needs it
    }
}

TEST_F(Unsent, ASendToRamThatFailsKeepsTheWindowAndSaysSo)
{
    EditLowerTolerance();
    sensor->setFault(CMD_SEND_RAM, {sim::FaultKind::Silent});
    QueuePopupAnswer(1);
    CloseWindow();
    EXPECT_FALSE(QuitRequested());
    EXPECT_TRUE(Text(pPA, PANEL_STATUS).starts_with("Not closed: SEND to RAM failed - Timeout-RS-232...")) << Text(pPA, PANEL_STATUS);
    EXPECT_EQ(Mark(pPara1, PARA1_TOLLO), "Not sent: sensor holds " + std::to_string(heldLower));
}

TEST_F(Unsent, ASignalClosesWithoutAsking)
{
    EditLowerTolerance();
    ASSERT_EQ(CloseOnSignals(pPA), 0);
    std::raise(SIGTERM);
    for (const double until = Timer() + 5.0; !QuitRequested() && Timer() < until;)
        ProcessSystemEvents();
    std::signal(SIGTERM, SIG_DFL);
    EXPECT_TRUE(QuitRequested());
    EXPECT_TRUE(Choices().empty());
    EXPECT_EQ(RamWord(*sensor, &ParameterSet::lowerTolerance), heldLower);
}

TEST_F(Unsent, AReadOverAnEditNamesTheEditItReplaced)
{
    const std::string replaced = "The set read from the sensor replaced 1 unsent edit: Lower-Tolerance 80 -> ";
    struct Case {
        const char* name;
        void (*read)();
        const char* before; // the read's own text, ahead of the note
    };
    const Case cases[] = {
        {"GET", [] { ClickWidget(pPA, PANEL_GET); }, "Parameter-frame received! - Line Ok! - "},
        {"CONNECT",
         [] {
             ClickWidget(pPA, PANEL_CONNECT);
             ClickWidget(pConn, CONN_TRY);
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditLowerTolerance();
        c.read();
        EXPECT_EQ(Val(pPara1, PARA1_TOLLO), heldLower); // the read replaces the panels, as ever
        const std::string status = Text(pPA, PANEL_STATUS);
        EXPECT_TRUE(status.starts_with(c.before)) << status;
        EXPECT_TRUE(status.ends_with(replaced + std::to_string(heldLower))) << status;
        EXPECT_EQ(Mark(pPara1, PARA1_TOLLO), "");
        EXPECT_EQ(Mark(pPA, PANEL_TOGG_PARA1), "");
        HidePanel(pConn);
        SetCtrlVal(pPA, PANEL_CONNECT, 0);
    }
}

TEST(UnsentText, NamesFiveKeysAndCountsTheRest)
{
    std::vector<UnsentField> unsent;
    for (size_t i = 0; i < 7; ++i)
        unsent.push_back({&kParaFields[i], 1, 0});
    EXPECT_EQ(UnsentText({unsent.begin(), unsent.begin() + 1}), "1 field not sent: Power");
    EXPECT_EQ(UnsentText({unsent.begin(), unsent.begin() + 3}), "3 fields not sent: Power, Power-Mode, Polarity");
    EXPECT_EQ(UnsentText(unsent),
              "7 fields not sent: Power, Power-Mode, Polarity, Eval-Mode, Eval-Begin and 2 more");
}
