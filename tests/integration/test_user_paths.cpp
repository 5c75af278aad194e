// What a person at the window meets, with real presses on the widgets: a dimmed control ignores
// a press (it does not end the stream that dimmed it), VIDEO shows on the screen that its table
// goes unanswered, and the connection dialog offers the virtual sensor when no sensor answers.
#include "fixture.h"

#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <functional>
#include <set>

#include "app/conndialog.h"
#include "app/main.h"
#include "app/mainpanel.h"
#include "commands/gui.h"
#include "link/com232.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "platform/ui_testing.h"

namespace {

class UserPaths : public SensorTest {
protected:
    void SetUp() override
    {
        SensorTest::SetUp();
        DisplayPanel(pPA);
    }
    void TearDown() override
    {
        HidePanel(pConn);
        HidePanel(pPA);
        SensorTest::TearDown();
    }

    // Runs `loop` (PushRUN or PushVIDEO) and calls `each` on every pass of its event processing
    // until it returns true; a loop still running after 15 s is stopped as a failure.
    static void During(void (*loop)(), const std::function<bool()>& each)
    {
        const double start = Timer();
        bool done = false;
        QTimer poll;
        poll.setInterval(1);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!done && (done = each()))
                poll.stop();
            if (Timer() - start > 15.0) {
                ADD_FAILURE() << "the loop did not end";
                stop_flag = 1;
            }
        });
        poll.start();
        loop();
    }

    static int Visible(int panel, int control)
    {
        int v = -1;
        GetCtrlAttribute(panel, control, Attr::Visible, v);
        return v;
    }
    // The text the status line shows on the screen (not one held for the next repaint).
    static QString Shown() { return qobject_cast<QLineEdit*>(GetCtrlInputWidget(pPA, PANEL_STATUS))->text(); }
};

TEST_F(UserPaths, APressOnADimmedControlDoesNotEndTheStream)
{
    ASSERT_TRUE(StartSensor());
    struct Case {
        const char* what;
        void (*loop)();
        int* panel;
        int control;
        int requestCode; // what the loop keeps asking for
    };
    const Case cases[] = {
        {"GET during RUN", PushRUN, &pPA, PANEL_GET, CMD_GETRAW},
        {"GET during VIDEO", PushVIDEO, &pPA, PANEL_GET, CMD_READ64},
        {"the dialog's dimmed Accept during RUN", PushRUN, &pConn, CONN_ACCEPT, CMD_GETRAW},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DisplayPanel(pConn);
        SetCtrlAttribute(pConn, CONN_ACCEPT, Attr::Dimmed, 1);
        int pressedAt = -1;
        bool runningAfter = false;
        During(c.loop, [&] {
            const int asked = sensor->requestCount(c.requestCode);
            if (pressedAt < 0 && asked >= 3) {
                EXPECT_TRUE(Dimmed(*c.panel, c.control)) << "dimmed by the loop";
                QTest::mouseClick(GetCtrlInputWidget(*c.panel, c.control), Qt::LeftButton);
                pressedAt = asked;
            } else if (pressedAt >= 0 && asked >= pressedAt + 3) {
                runningAfter = stop_flag == 0;
                stop_flag = 1; // STOP
                return true;
            }
            return stop_flag != 0;
        });
        EXPECT_TRUE(runningAfter);
        EXPECT_EQ(StatusLine(), "Data-Transfer Stopped!");
        HidePanel(pConn);
    }
}

// A sensor that answers measurement requests but not the table's block requests: the screen
// says so (waiting for block 0, then the time-out), not "Line Ok!".
// The failure stays in view for the messages' hold (a clock of the test's: nobody waits 5 s);
// after it the next cycle's table read is seen between the repetitions.
double statusNow = 0.0;

TEST_F(UserPaths, VideoShowsThatTheTableGoesUnanswered)
{
    ASSERT_TRUE(StartSensor());
    sensor->setFault(CMD_READ64, {sim::FaultKind::Silent});
    SetStatusClock([] { return statusNow; });
    std::set<QString> seen;
    bool okAfterTimeout = false, waitedDuringHold = false, holdOver = false;
    During(PushVIDEO, [&] {
        const QString now = Shown();
        const bool failed = seen.count("Timeout-RS-232 while reading 64 data-words!");
        okAfterTimeout |= now == "Line Ok!" && failed;
        waitedDuringHold |= now == "Waiting for Data[64] Block 0 ..." && failed && !holdOver;
        seen.insert(now);
        // Once the second cycle's measurement request went out, the hold ends.
        if (failed && sensor->requestCount(CMD_GETRAW) >= 2 && !holdOver) {
            statusNow += kMessageHoldSeconds;
            holdOver = true;
            seen.erase("Waiting for Data[64] Block 0 ...");
        }
        // The table requests of a cycle after the hold have been on the screen.
        if (!holdOver || !seen.count("Waiting for Data[64] Block 0 ..."))
            return false;
        stop_flag = 1;
        return true;
    });
    SetStatusClock(nullptr);
    EXPECT_FALSE(waitedDuringHold) << "the failure replaced before it could be read";
    EXPECT_TRUE(seen.count("Waiting for Data[64] Block 0 ..."));
    EXPECT_TRUE(seen.count("Timeout-RS-232 while reading 64 data-words!"));
    EXPECT_FALSE(okAfterTimeout) << "the table's failure hidden behind the measurement's Line Ok!";
    EXPECT_EQ(StatusLine(), "Data-Transfer Stopped!");
}

// No sensor on the line: the dialog offers the built-in virtual sensor; one click starts it,
// lets the COM number stand for it at its rate and identifies it. Discard undoes the binding.
TEST_F(UserPaths, TheDialogOffersTheVirtualSensorWhenNoSensorAnswers)
{
    BindComPort(1, "/dev/drav-no-such-device");
    SetCtrlVal(pConn, CONN_PORT, uint16_t{1});
    SetCtrlVal(pConn, CONN_BAUDRATE, uint16_t{3});
    SetCtrlVal(pPA, PANEL_CONNECT, 1);
    OpenConnectionDialog();
    EXPECT_EQ(TryToConnect(), 0);
    ASSERT_EQ(Visible(pConn, CONN_VIRTUAL), 1);

    QTest::mouseClick(GetCtrlInputWidget(pConn, CONN_VIRTUAL), Qt::LeftButton);
    EXPECT_EQ(softversion, 322) << "identified: the line runs at the rate the sensor serves at";
    EXPECT_TRUE(ComPortBinding(1).starts_with("/dev/"));
    EXPECT_NE(ComPortBinding(1), "/dev/drav-no-such-device");
    EXPECT_FALSE(Dimmed(pConn, CONN_ACCEPT));
    EXPECT_EQ(Visible(pConn, CONN_VIRTUAL), 0);
    EXPECT_EQ(StatusLine(), TextOf(szVersion));

    CC_CBTNDiscardComSetting(pConn, CONN_DISCARD, Event::Commit, nullptr, 0, 0);
    EXPECT_EQ(ComPortBinding(1), "/dev/drav-no-such-device");
}

} // namespace
