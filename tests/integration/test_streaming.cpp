// RUN and STOP against a sensor: the requests, the streamed values, the ways a stream ends,
// and the exchanges that run inside it; with the sensor's answers in each frame-start mode.
#include "fixture.h"
#include "frame_starts.h"

#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <random>

#include "app/main.h"
#include "app/mainpanel.h"
#include "commands/gui.h"
#include "link/com232.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "params/parameter.h"
#include "platform/ui.h"
#include "platform/ui_testing.h"
#include "views/panelmap.h"
#include "views/rollgraph.h"

namespace {

// Something a test does from inside the RUN loop's event processing, once `ready` holds.
struct Step {
    std::function<bool()> ready;
    std::function<void()> act;
};

// PushRUN with the steps done in order from inside the loop. A stream that never ends is
// stopped after a generous guard so that a fault fails the test instead of hanging it.
void RunWith(std::vector<Step> steps)
{
    size_t next = 0;
    bool busy = false;
    const double start = Timer();
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (busy)
            return;
        if (Timer() - start > 20.0) {
            ADD_FAILURE() << "the stream did not end";
            stop_flag = 1;
            poll.stop();
            return;
        }
        if (next < steps.size() && steps[next].ready()) {
            busy = true;
            steps[next++].act();
            busy = false;
        }
    });
    poll.start();
    PushRUN();
    poll.stop();
    EXPECT_EQ(next, steps.size()) << "not every step was reached";
}

void PressStop()
{
    CC_BTNStop(pPA, PANEL_STOP, Event::LeftClick, nullptr, 0, 0);
    CC_BTNStop(pPA, PANEL_STOP, Event::Commit, nullptr, 0, 0);
}

double NewestOfTrace(int trace)
{
    const std::vector<double> v = GetStripChartTrace(pPA, PANEL_ROLLGRAPH, trace);
    return v.empty() ? -1.0 : v.back();
}

int Display(int control)
{
    int v = -1;
    GetCtrlVal(pPA, control, v);
    return v;
}

class StreamingTest : public SensorTest {
protected:
    void TearDown() override
    {
        SensorTest::TearDown();
        TIMEOUT = 1.5;
    }
    std::function<bool()> AfterRequests(int n)
    {
        return [this, n] { return sensor->requestCount(CMD_GETRAW) >= n; };
    }
    void ExpectEndedByTimeout()
    {
        EXPECT_EQ(stop_flag, -1);
        EXPECT_EQ(StatusLine(), "Timeout RS232 Line!");
        EXPECT_EQ(CommandButtonsDimmed(), 0);
    }
};

using Streaming = ForEachFrameStart<StreamingTest>;
// The streams a time-out ends: two modes, each with a shorter time-out than the default.
using StreamingTimeOuts = ForEachFrameStart<StreamingTest>;
// Where no frame comes at all, its start word cannot matter: once.
using StreamingWithoutFrames = StreamingTest;

TEST_P(Streaming, RunRequestsWithParaZeroAndUnpacksEveryFrame)
{
    const std::vector<uint16_t> words = {100, 200, 150, 0x2345, 0x0001, 321, 0, 2,
                                         0,   0,   17,  180,    120,    3,   900, 44};
    // By value: the line's thread may answer a last request after this body has ended.
    ASSERT_TRUE(StartScripted([words, mode = GetParam(), rng = std::mt19937(7)](const std::vector<uint8_t>&) mutable {
        return std::vector<Chunk>{{Frame(FrameStartWord(rng, mode), CMD_GETRAW, words), 0}};
    }));
    parameter.power = 611;
    parameter.teachValue = 321; // what the frames bring, so PARA0 stays the same throughout
    const auto para0 = Half(0);
    // A key press on STOP alone ends the loop, which then reports the stop itself.
    RunWith({{[this] { return line->requests().size() >= 5; },
              [] { CC_BTNStop(pPA, PANEL_STOP, Event::KeyPress, nullptr, 0, 0); }}});

    for (const std::vector<uint8_t>& req : line->requests()) {
        ASSERT_EQ(std::vector<uint8_t>(req.begin(), req.begin() + 6),
                  (std::vector<uint8_t>{0x00, 0x55, 0x00, CMD_GETRAW, 0x00, 0x00}));
        for (size_t i = 0; i < 15; ++i)
            ASSERT_EQ(req[6 + 2 * i] << 8 | req[7 + 2 * i], para0[i]) << "word " << i;
    }
    EXPECT_EQ(StatusLine(), "Data-Transfer Stopped!");
    EXPECT_EQ(stop_flag, 1);
    EXPECT_EQ(Ledge, 100);
    EXPECT_EQ(Redge, 200);
    EXPECT_EQ(Mvalue, 150);
    EXPECT_EQ(umValue, 0x12345u);
    EXPECT_EQ(anaMax, 180);
    EXPECT_EQ(anaMin, 120);
    EXPECT_EQ(dynthd, 44);
    EXPECT_EQ(Display(PANEL_PIXEL), 150);
    EXPECT_EQ(Display(PANEL_LEDGE), 100);
    EXPECT_EQ(NewestOfTrace(3), 321.0);
    EXPECT_EQ(NewestOfTrace(4), 150.0);
}

TEST_P(Streaming, StopEndsTheStreamAndRestoresTheButtons)
{
    ASSERT_TRUE(StartSensor({"--freeze"}));
    auto ram0 = sensor->ramHalf(0);
    ram0[6] = 777; // Teach-Value
    sensor->setRamHalf(0, ram0);
    for (int thdMode : {0, 1}) {
        SCOPED_TRACE("threshold mode " + std::to_string(thdMode));
        SetCtrlVal(pPara2, PARA2_VTHDMODE, thdMode);
        target = EEPROM;
        SetCtrlVal(pPA, PANEL_EEPROM, 1);
        SetCtrlVal(pPA, PANEL_RAM, 0);
        const int before = sensor->requestCount(CMD_GETRAW);
        RunWith({{AfterRequests(before + 10), [this] {
                      EXPECT_EQ(stop_flag, 0);
                      for (int c : {PANEL_RUN, PANEL_VIDEO, PANEL_GET})
                          EXPECT_TRUE(Dimmed(pPA, c)) << c;
                      EXPECT_TRUE(Dimmed(pPara2, PARA2_SAVETHD));
                      EXPECT_FALSE(Dimmed(pPA, PANEL_SEND));
                      EXPECT_FALSE(Dimmed(pPA, PANEL_RESET));
                      int rollShown = 0, videoShown = 1;
                      GetCtrlAttribute(pPA, PANEL_ROLLGRAPH, Attr::Visible, rollShown);
                      GetCtrlAttribute(pPA, PANEL_VIDEOGRAPH, Attr::Visible, videoShown);
                      EXPECT_EQ(rollShown, 1);
                      EXPECT_EQ(videoShown, 0);
                      PressStop();
                  }}});
        EXPECT_EQ(StatusLine(), "Data-Transfer Stopped!");
        EXPECT_EQ(stop_flag, 1);
        EXPECT_EQ(CommandButtonsDimmed(), 0);
        EXPECT_EQ(Dimmed(pPara2, PARA2_SAVETHD), thdMode == 0);
        EXPECT_EQ(target, RAM);
        EXPECT_EQ(Display(PANEL_RAM), 1);
        EXPECT_EQ(Display(PANEL_EEPROM), 0);
        EXPECT_EQ(parameter.teachValue, 777);
        EXPECT_GT(Mvalue, 0);
        EXPECT_EQ(Display(PANEL_PIXEL), Mvalue);
        EXPECT_EQ(NewestOfTrace(3), 777.0);
        EXPECT_EQ(NewestOfTrace(4), Mvalue);
    }
}

TEST_F(StreamingWithoutFrames, NoSensorAtAllEndsAtTheFirstRequest)
{
    ASSERT_TRUE(StartSensor());
    sensor->setFault(CMD_GETRAW, {sim::FaultKind::Silent});
    RunWith({});
    ExpectEndedByTimeout();
    EXPECT_EQ(sensor->requestCount(CMD_GETRAW), 1);
}

TEST_P(StreamingTimeOuts, SilentSensorMidStreamEndsByTimeOut)
{
    TIMEOUT = 0.7;
    ASSERT_TRUE(StartSensor());
    int atFault = 0;
    RunWith({{AfterRequests(5), [&] {
                  atFault = sensor->requestCount(CMD_GETRAW);
                  sensor->setFault(CMD_GETRAW, {sim::FaultKind::Silent});
              }}});
    ExpectEndedByTimeout();
    // Nothing is asked again after the unanswered request.
    EXPECT_LE(sensor->requestCount(CMD_GETRAW), atFault + 1);
}

// Ends by its time-out too, but the status says the device went away, not "Timeout".
TEST_P(StreamingTimeOuts, UnpluggedMidStreamEndsByTimeOut)
{
    TIMEOUT = 0.7;
    ASSERT_TRUE(StartSensor({"--unplug-after", "8"}));
    const std::string device = sensor->devicePath();
    RunWith({});
    EXPECT_EQ(stop_flag, -1);
    EXPECT_EQ(StatusLine(), "device unplugged: " + device);
    EXPECT_EQ(CommandButtonsDimmed(), 0);
    EXPECT_TRUE(sensor->unplugged());
}

TEST_P(Streaming, ExchangesInsideTheStreamHandBackAndStreamingGoesOn)
{
    ASSERT_TRUE(StartSensor({"--freeze"}));
    SetPanelValues();
    struct Case {
        const char* name;
        std::function<void()> exchange;
    };
    const Case cases[] = {
        {"SEND", [] {
             SetCtrlVal(pPara1, PARA1_TOLUP, 123);
             CC_BTNSend(pPA, PANEL_SEND, Event::Commit, nullptr, 0, 0);
         }},
        {"a parameter read", [] {
             PushGET(RAM, 0);
             if (stop_flag == 0)
                 rx_flag = 8;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        arrayNORM.fill(0.0);
        int atExchange = 0, handedBack = 0;
        RunWith({{AfterRequests(sensor->requestCount(CMD_GETRAW) + 5),
                  [&] {
                      c.exchange();
                      handedBack = rx_flag;
                      atExchange = sensor->requestCount(CMD_GETRAW);
                  }},
                 {[&] { return sensor->requestCount(CMD_GETRAW) >= atExchange + 10; }, PressStop}});
        EXPECT_EQ(handedBack, 8);
        EXPECT_EQ(StatusLine(), "Data-Transfer Stopped!");
        // The answer frame of the exchange is no measurement: the still scene stays one
        // value in the roll graph from its first sample on.
        std::vector<double> measured;
        for (size_t k = 0; k < kRollSamples; ++k)
            if (arrayNORM[kRollTraces * k + 3] != 0.0 || !measured.empty())
                measured.push_back(arrayNORM[kRollTraces * k + 3]);
        ASSERT_FALSE(measured.empty());
        EXPECT_TRUE(std::all_of(measured.begin(), measured.end(),
                                [&](double v) { return v == measured.front(); }))
            << "first " << measured.front() << ", last " << measured.back();
    }
    EXPECT_EQ(sensor->ramHalf(0)[7], 123); // Upper-Tolerance written from inside the stream
}

TEST_F(StreamingWithoutFrames, RightClickOnRunOrStopOnlyTogglesItsHelp)
{
    struct Case {
        UiCallback callback;
        int control;
        const char* textStart;
    };
    const Case cases[] = {{CC_BTNRun, PANEL_RUN, "RUN-BUTTON:"}, {CC_BTNStop, PANEL_STOP, "STOP-BUTTON:"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.textStart);
        SetCtrlAttribute(pPA, PANEL_HELP1, Attr::Visible, 0);
        stop_flag = 0; // as inside a stream: the help must not stop it
        EXPECT_EQ(c.callback(pPA, c.control, Event::RightClick, nullptr, 0, 0), 0);
        int shown = 0;
        std::string text;
        GetCtrlAttribute(pPA, PANEL_HELP1, Attr::Visible, shown);
        GetCtrlVal(pPA, PANEL_HELP1, text);
        EXPECT_EQ(shown, 1);
        EXPECT_TRUE(text.starts_with(c.textStart)) << text;
        EXPECT_EQ(stop_flag, 0);
    }
    stop_flag = 1;
}

TEST_P(Streaming, ClosingThePanelDuringTheStreamUnwinds)
{
    ASSERT_TRUE(StartSensor());
    const std::string savedIni = appini_pathname;
    // Of this test alone: it runs once per frame-start mode, side by side under ctest -j.
    const QTemporaryDir dir;
    appini_pathname = dir.filePath("DRAV-Vovov.ini").toStdString();
    RunWith({{AfterRequests(5), [] { CC_PANEL(pPA, 0, Event::Close, nullptr, 0, 0); }}});
    EXPECT_TRUE(QuitRequested());
    EXPECT_EQ(stop_flag, 1);
    EXPECT_EQ(StatusLine(), "Data-Transfer Stopped!");
    EXPECT_EQ(CommandButtonsDimmed(), 0);
    RunUserInterface(); // takes the pending quit at once, as the program's own loop does
    EXPECT_FALSE(QuitRequested());
    appini_pathname = savedIni;
}

INSTANTIATE_TEST_SUITE_P(FrameStarts, Streaming, EveryFrameStart(), FrameStartName);
INSTANTIATE_TEST_SUITE_P(FrameStarts, StreamingTimeOuts, TwoFrameStarts(), FrameStartName);

} // namespace
