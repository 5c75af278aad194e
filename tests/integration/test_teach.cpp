// Maintenance exchanges against the virtual sensor: teach, max/min reset and storing the
// automatic video threshold, idle and nested inside a running measurement stream.
#include <QObject>
#include <QTimer>

#include <functional>

#include "fixture.h"

#include "app/conndialog.h"
#include "app/main.h"
#include "commands/gui.h"
#include "commands/maintenance.h"
#include "link/com232.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "params/parameter.h"
#include "platform/ui.h"
#include "platform/ui_testing.h"
#include "sim/sensor.h"

namespace {

int Fire(UiCallback cb, int panel, int control)
{
    return cb(panel, control, Event::Commit, nullptr, 0, 0);
}

void Teach() { Fire(CC_ButtonTeach, pPara2, PARA2_TEACH); }
void Reset() { Fire(CC_ButtonReset, pPA, PANEL_RESET); }

double Cursor1X(double* y = nullptr)
{
    double x = -1, yy = -1;
    GetGraphCursor(pPA, PANEL_BARGRAPH, 1, x, yy);
    if (y)
        *y = yy;
    return x;
}

TEST_F(SensorTest, TeachMakesTheMeasuredPositionTheSetpoint)
{
    ASSERT_TRUE(StartSensor({"--freeze", "--edge", "300"}));
    ASSERT_EQ(InitRS232DataExchange(1), 1);
    SetCtrlVal(pPara2, PARA2_TEACHVALUE, uint16_t{512});
    SetCtrlVal(pPara2, PARA2_POWER, 700); // goes out with the request, read from the panel

    Teach();

    EXPECT_EQ(sensor->requestCount(CMD_TEACH), 1);
    const uint16_t taught = sensor->ramHalf(0)[sim::kTeachValue];
    EXPECT_NE(taught, 512);
    EXPECT_NEAR(taught, 300, 30);
    EXPECT_EQ(sensor->ramHalf(0)[sim::kPower], 700);
    EXPECT_EQ(parameter.teachValue, taught); // read back from RAM, both halves
    EXPECT_EQ(Half(1), sensor->ramHalf(1));
    uint16_t field = 0;
    GetCtrlVal(pPara2, PARA2_TEACHVALUE, field);
    EXPECT_EQ(field, taught);
    EXPECT_EQ(StatusLine(), "Parameter-frame received! - Line Ok!");
    double y = 0;
    EXPECT_EQ(Cursor1X(&y), taught);
    EXPECT_EQ(y, 0.75);
    EXPECT_EQ(stop_flag, 1);
    EXPECT_EQ(rx_flag, 1); // idle: no stream to hand back to
}

TEST_F(SensorTest, TeachTimeOutStopsAndStillPlacesTheCursor)
{
    ASSERT_TRUE(StartSensor({"--fault", "6:silent"}));
    SetCtrlVal(pPara2, PARA2_TEACHVALUE, uint16_t{0});
    stop_flag = 0;

    Teach();

    EXPECT_EQ(StatusLine(), "Timeout RS232-Line!");
    EXPECT_EQ(stop_flag, 1);
    EXPECT_EQ(sensor->requestCount(CMD_GET_RAM), 0);
    EXPECT_EQ(Cursor1X(), 1.0); // a Teach-Value of 0 stands at pixel 1
}

TEST_F(SensorTest, ResetIdleReportsWithoutHandingBack)
{
    ASSERT_TRUE(StartSensor());
    Reset();
    EXPECT_EQ(sensor->requestCount(CMD_RESET_MAXMIN), 1);
    EXPECT_EQ(StatusLine(), "Reset of analog-output Max/Min OK!");
    EXPECT_EQ(TextOf(szStatus), "Reset of analog-output Max/Min OK!");
    EXPECT_EQ(rx_flag, 1);
    EXPECT_EQ(stop_flag, 1);

    sensor->setFault(CMD_RESET_MAXMIN, {sim::FaultKind::Silent});
    Reset();
    EXPECT_EQ(StatusLine(), "Timeout-RS-232...");
    EXPECT_EQ(stop_flag, 1);
}

// Keeps processing events until the stream's request in flight has been answered (rx_flag 8:
// the loop has its frame and has not yet asked again), so that the sensor has counted every
// frame request the program sent so far. False when none came within the time-out.
bool AwaitAnsweredFrame()
{
    const double start = Timer();
    while (rx_flag != 8) {
        if (Timer() - start > TIMEOUT || stop_flag != 0)
            return false;
        ProcessSystemEvents();
    }
    return true;
}

// Runs a measurement stream and, after a few frames, `op` from inside the loop's event
// processing, as a click during RUN would. Returns the frame requests heard after `op`.
int StreamAround(sim::VirtualSensor& sensor, const std::function<void()>& op)
{
    int atOp = -1;
    bool busy = false;
    // Counted from this stream's start: with the counts of earlier streams the op could run
    // while the stream's first request is still unanswered.
    const int base = sensor.requestCount(CMD_GETRAW);
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (busy)
            return; // the op's own waits process events too
        busy = true;
        if (atOp < 0 && sensor.requestCount(CMD_GETRAW) >= base + 3) {
            // Counted only once no request is in flight: one still on its way would be heard
            // after this point and pass for a request made after `op`.
            if (AwaitAnsweredFrame()) {
                atOp = sensor.requestCount(CMD_GETRAW);
                op();
            }
        } else if (atOp >= 0 && sensor.requestCount(CMD_GETRAW) >= atOp + 3) {
            stop_flag = 1;
        }
        busy = false;
    });
    timer.start();
    PushRUN();
    timer.stop();
    return atOp < 0 ? -1 : sensor.requestCount(CMD_GETRAW) - atOp;
}

TEST_F(SensorTest, TeachAndResetInsideAStreamHandBackOrEndIt)
{
    struct Case {
        const char* name;
        void (*op)();
        int code;
        bool silent;
        const char* status;
    };
    const Case cases[] = {
        {"reset", Reset, CMD_RESET_MAXMIN, false, "Reset of analog-output Max/Min OK!"},
        {"reset time-out", Reset, CMD_RESET_MAXMIN, true, "Timeout-RS-232..."},
        {"teach", Teach, CMD_TEACH, false, "Parameter-frame received! - Line Ok!"},
        {"teach time-out", Teach, CMD_TEACH, true, "Timeout RS232-Line!"},
    };
    ASSERT_TRUE(StartSensor());
    ASSERT_EQ(InitRS232DataExchange(1), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sensor->clearFaults();
        if (c.silent)
            sensor->setFault(c.code, {sim::FaultKind::Silent});
        const int before = sensor->requestCount(c.code);

        const int framesAfter = StreamAround(*sensor, c.op);

        EXPECT_EQ(sensor->requestCount(c.code), before + 1);
        EXPECT_EQ(TextOf(szStatus), c.status);
        if (c.silent) {
            EXPECT_EQ(framesAfter, 0); // the stream ended with the time-out
            EXPECT_EQ(stop_flag, 1);
        } else {
            EXPECT_GE(framesAfter, 3); // the stream went on with new requests
        }
        EXPECT_EQ(StatusLine(), "Data-Transfer Stopped!");
    }
}

class ThresholdTest : public SensorTest {
protected:
    void Prepare(const std::vector<std::string>& args = {})
    {
        ASSERT_TRUE(StartSensor(args));
        SetCtrlVal(pPara2, PARA2_VTHDMODE, 1);
        SetCtrlVal(pPara2, PARA2_THDSELECT, kSelector);
        SetCtrlVal(pPara2, PARA2_VTHD, 70);
        SetCtrlAttribute(pPA, PANEL_VIDEOGRAPH, Attr::Visible, 0);
        SetCtrlAttribute(pPA, PANEL_ROLLGRAPH, Attr::Visible, 1);
        SetCtrlAttribute(pPA, PANEL_SPAREGRAPH, Attr::Visible, 1);
        thdArrayDYN.fill(1234);
        thdArrayEE.fill(0);
        before = sensor->storedCurve(kSelector);
    }
    void Save() { Fire(CC_CBTNSaveThreshold, pPara2, PARA2_SAVETHD); }
    void ExpectVideoGraphShown()
    {
        int video = -1, roll = -1, spare = -1;
        GetCtrlAttribute(pPA, PANEL_VIDEOGRAPH, Attr::Visible, video);
        GetCtrlAttribute(pPA, PANEL_ROLLGRAPH, Attr::Visible, roll);
        GetCtrlAttribute(pPA, PANEL_SPAREGRAPH, Attr::Visible, spare);
        EXPECT_EQ(video, 1);
        EXPECT_EQ(roll, 0);
        EXPECT_EQ(spare, 0);
    }

    static constexpr int kSelector = 2;
    std::array<uint16_t, 256> before{};
};

TEST_F(ThresholdTest, StoringTheAutomaticThresholdReadsTheNewCurveBack)
{
    Prepare({"--freeze"});
    QueuePopupAnswer(1);

    Save();

    const auto calls = TakePopupCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, PopupKind::Confirm);
    EXPECT_EQ(calls[0].title, "ATTENTION!");
    EXPECT_EQ(calls[0].text, "Laser-Light measureing section must be uncovered!");
    EXPECT_EQ(sensor->requestCount(CMD_SAVE_AUTOTHD), 1);
    EXPECT_EQ(parameter.videoThdAuto, 70);
    EXPECT_EQ(sensor->ramHalf(1)[sim::kVideoThdAuto], 70);
    const auto stored = sensor->storedCurve(kSelector);
    EXPECT_NE(stored, before);
    EXPECT_EQ(thdArrayEE, stored);
    EXPECT_EQ(sensor->requestCount(CMD_READ64), 4);
    ExpectVideoGraphShown();
}

TEST_F(ThresholdTest, DecliningSendsNothing)
{
    Prepare();
    QueuePopupAnswer(0);
    Save();
    EXPECT_EQ(sensor->totalRequests(), 0);
    EXPECT_EQ(thdArrayEE, decltype(thdArrayEE){});
    ExpectVideoGraphShown();
}

TEST_F(ThresholdTest, TimeOutStillReadsTheStoredCurveBack)
{
    Prepare({"--fault", "13:silent"});
    QueuePopupAnswer(1);
    Save();
    EXPECT_EQ(sensor->requestCount(CMD_SAVE_AUTOTHD), 1);
    EXPECT_EQ(sensor->requestCount(CMD_READ64), 4);
    EXPECT_EQ(thdArrayEE, sensor->storedCurve(kSelector));
}

} // namespace
