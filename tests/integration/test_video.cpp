// VIDEO against the virtual sensor and a scripted line: the profile, the stop, the time-outs,
// the raw view and the choice of the threshold curve; the threshold slider's profile fetch.
#include "fixture.h"

#include <QTimer>

#include <functional>

#include "app/main.h"
#include "app/mainpanel.h"
#include "commands/gui.h"
#include "link/com232.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "params/parameter.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "platform/ui_testing.h"
#include "views/handlers.h"

namespace {

class VideoTest : public SensorTest {
protected:
    void SetUp() override
    {
        SensorTest::SetUp();
        SetCtrlVal(pPA, PANEL_RAW, 0);
        SetCtrlVal(pPA, PANEL_RAM, 0);
        SetCtrlVal(pPA, PANEL_EEPROM, 1);
        target = EEPROM;
        DeleteGraphPlots();
    }

    static void DeleteGraphPlots() { DeleteGraphPlot(pPA, PANEL_VIDEOGRAPH); }

    // Presses VIDEO; `step` runs on every pass of the event processing inside the loop until
    // it returns true.
    void RunVideo(std::function<bool()> step)
    {
        QTimer timer;
        timer.setInterval(0);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (step())
                timer.stop();
        });
        timer.start();
        EXPECT_EQ(CC_BTNVideo(pPA, PANEL_VIDEO, Event::Commit, nullptr, 0, 0), 0);
    }

    static std::vector<double> Plot(size_t index)
    {
        const auto plots = GetGraphPlots(pPA, PANEL_VIDEOGRAPH);
        return index < plots.size() ? plots[index].y : std::vector<double>{};
    }
    static std::vector<double> AsDoubles(const std::array<uint16_t, 256>& a)
    {
        return std::vector<double>(a.begin(), a.end());
    }
};

TEST_F(VideoTest, ProfileFollowsTheSceneUntilStop)
{
    ASSERT_TRUE(StartSensor({"--freeze", "--edge", "1500"}));
    ASSERT_EQ(GetHARDWAREInfo(), 1);
    parameter.evalEnd = ccdvirtpixel; // the whole line, so that the edge is measured
    PushSEND(RAM, 0);
    std::map<int, bool> dimmedWhileRunning;
    RunVideo([&] {
        if (sensor->requestCount(CMD_READ64) < 8) // two whole cycles
            return false;
        for (int c : {PANEL_RUN, PANEL_VIDEO, PANEL_GET, PANEL_SEND, PANEL_RESET})
            dimmedWhileRunning[c] = Dimmed(pPA, c);
        dimmedWhileRunning[100 + PARA2_TEACH] = Dimmed(pPara2, PARA2_TEACH);
        dimmedWhileRunning[100 + PARA2_SAVETHD] = Dimmed(pPara2, PARA2_SAVETHD);
        stop_flag = 1; // STOP
        return true;
    });
    EXPECT_EQ(stop_flag, 1);
    EXPECT_EQ(StatusLine(), "Data-Transfer Stopped!");
    EXPECT_EQ(sensor->requestCount(CMD_READ64) % 4, 0);
    EXPECT_EQ(sensor->requestCount(CMD_READ64), 4 * sensor->requestCount(CMD_GETRAW));

    // RAM is the target; video mode shown; the loop's buttons dimmed only while it ran.
    EXPECT_EQ(target, RAM);
    int ram = 0, eeprom = 1;
    GetCtrlVal(pPA, PANEL_RAM, ram);
    GetCtrlVal(pPA, PANEL_EEPROM, eeprom);
    EXPECT_EQ(ram * 10 + eeprom, 10);
    const std::map<int, bool> expectedDimmed = {
        {PANEL_RUN, true},        {PANEL_VIDEO, true},           {PANEL_GET, true},
        {PANEL_SEND, false},      {PANEL_RESET, false},          {100 + PARA2_TEACH, true},
        {100 + PARA2_SAVETHD, true}};
    EXPECT_EQ(dimmedWhileRunning, expectedDimmed);
    EXPECT_EQ(CommandButtonsDimmed(), 0);
    EXPECT_TRUE(Dimmed(pPara2, PARA2_SAVETHD)); // fixed threshold mode
    for (auto [control, visible] : {std::pair{PANEL_VIDEOGRAPH, 1}, {PANEL_RAW, 1}, {PANEL_ROLLGRAPH, 0},
                                    {PANEL_SPAREGRAPH, 0}, {PANEL_ZOOM, 0}}) {
        int v = -1;
        GetCtrlAttribute(pPA, control, Attr::Visible, v);
        EXPECT_EQ(v, visible) << control;
    }

    // Dark under the paper, lit beyond its edge, the edge where the sensor reports it.
    const int edge = std::max(Ledge, Redge);
    EXPECT_NEAR(edge, 1500, 60);
    int dark = 0, lit = 0;
    for (int i = 0; i < 256; ++i) {
        if (xArray[i] < edge - 150)
            dark += adcbuf[i] < ADCMAX / 10 ? 1 : -1000;
        else if (xArray[i] > edge + 150)
            lit += adcbuf[i] > ADCMAX / 3 ? 1 : -1000;
    }
    EXPECT_GT(dark, 50);
    EXPECT_GT(lit, 100);

    // Drawn: the profile and the fixed threshold, on the line's axes.
    EXPECT_EQ(Plot(0), AsDoubles(adcbuf));
    EXPECT_EQ(Plot(1), AsDoubles(thdArray));
    double lo = 0, hi = 0;
    GetAxisRange(pPA, PANEL_VIDEOGRAPH, Axis::X, lo, hi);
    EXPECT_EQ(hi, ccdvirtpixel);
    GetAxisRange(pPA, PANEL_VIDEOGRAPH, Axis::Y, lo, hi);
    EXPECT_EQ(lo * 10000 + hi, 10000 + ADCMAX);
}

TEST_F(VideoTest, SilentSensorEndsTheLoopWithTheTimeoutTexts)
{
    ASSERT_TRUE(StartSensor());
    sensor->setFault(sim::kAllCodes, {sim::FaultKind::Silent});
    RunVideo([] { return false; });
    EXPECT_EQ(stop_flag, -1);
    EXPECT_EQ(StatusLine(), "Timeout RS232 Line!");
    EXPECT_EQ(sensor->requestCount(CMD_GETRAW), 1);
    EXPECT_EQ(sensor->requestCount(CMD_READ64), 0);
    EXPECT_EQ(CommandButtonsDimmed(), 0);
}

TEST_F(VideoTest, MissingBlockSkipsTheDrawingAndTheLoopGoesOn)
{
    ASSERT_TRUE(StartSensor());
    sensor->setFault(CMD_READ64, {sim::FaultKind::Silent});
    bool sawBlockTimeout = false;
    RunVideo([&] {
        if (StatusLine() != "Timeout-RS-232 while reading 64 data-words!")
            return false;
        sawBlockTimeout = true;
        stop_flag = 1;
        return true;
    });
    EXPECT_TRUE(sawBlockTimeout);
    EXPECT_EQ(sensor->requestCount(CMD_READ64), 1); // stopped at the first failed block
    EXPECT_EQ(stop_flag, 1);
    EXPECT_EQ(StatusLine(), "Data-Transfer Stopped!");
    EXPECT_TRUE(GetGraphPlots(pPA, PANEL_VIDEOGRAPH).empty());
    // Frame mode again: a measurement request is answered through the receive handler.
    sensor->clearFaults();
    EXPECT_EQ(PushGETRAW(), 8);
}

// A sensor whose profile is known: samples 700, 400 and 500 over and over. The answer to
// each measurement request comes after a pause, so the test acts between cycles.
struct KnownProfile {
    std::vector<Chunk> operator()(const std::vector<uint8_t>& req)
    {
        const uint16_t code = static_cast<uint16_t>(req[2] << 8 | req[3]);
        if (code == CMD_GETRAW)
            return {{{}, 0.05}, {Frame(0x00AA, CMD_GETRAW, std::vector<uint16_t>(16, 7)), 0}};
        std::vector<uint8_t> block;
        const uint16_t offset = static_cast<uint16_t>(req[4] << 8 | req[5]);
        for (int i = 0; i < 64; ++i) {
            const uint16_t v = kSamples[(offset + i) % 3];
            block.insert(block.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v & 0xFF)});
        }
        return {{block, 0}};
    }
    static constexpr uint16_t kSamples[3] = {700, 400, 500};
};

class KnownProfileTest : public VideoTest {
protected:
    void SetUp() override
    {
        VideoTest::SetUp();
        ASSERT_TRUE(StartScripted(KnownProfile{}));
        ADCMAX = 1024;
        thdArray.fill(400);
        thdArrayEE.fill(600);
        thdArrayDYN.fill(111);
    }
    int MeasurementRequests() const
    {
        int n = 0;
        for (const auto& r : line->requests())
            n += r[3] == CMD_GETRAW ? 1 : 0;
        return n;
    }
};

TEST_F(KnownProfileTest, CurveFollowsModeWithoutRawView)
{
    const struct {
        int mode;
        std::array<uint16_t, 256>* curve;
    } cases[] = {{0, &thdArray}, {1, &thdArrayEE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        SetCtrlVal(pPara2, PARA2_VTHDMODE, c.mode);
        RunVideo([&] {
            stop_flag = 1; // one cycle
            return true;
        });
        EXPECT_EQ(adcbuf[0] * 1000000 + adcbuf[1] * 1000 + adcbuf[2], 700400500);
        EXPECT_EQ(Plot(1), AsDoubles(*c.curve));
        EXPECT_EQ(Dimmed(pPara2, PARA2_SAVETHD), c.mode == 0);
    }
}

// The raw view transforms against the mode of the previous cycle and draws the curve of the
// mode read in the same cycle.
TEST_F(KnownProfileTest, RawViewUsesThePreviousCyclesMode)
{
    SetCtrlVal(pPA, PANEL_RAW, 1);
    SetCtrlVal(pPara2, PARA2_VTHDMODE, 0);
    std::vector<std::vector<double>> profiles, curves;
    RunVideo([&] {
        const int seen = MeasurementRequests();
        if (seen <= static_cast<int>(profiles.size()) + 1)
            return false;
        profiles.push_back(Plot(0)); // the cycle just drawn
        curves.push_back(Plot(1));
        if (profiles.size() == 1)
            SetCtrlVal(pPara2, PARA2_VTHDMODE, 1);
        if (profiles.size() < 3)
            return false;
        stop_flag = 1;
        return true;
    });
    ASSERT_EQ(profiles.size(), 3u);
    // ADCMAX - sample above the threshold, else 0: against thdArray (400) in cycles 1 and 2,
    // against thdArrayEE (600) from cycle 3.
    const double expected[3][3] = {{324, 0, 524}, {324, 0, 524}, {324, 0, 0}};
    const std::vector<double> dyn(256, 111.0), fixed(256, 400.0);
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle + 1);
        ASSERT_EQ(profiles[cycle].size(), 256u);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(profiles[cycle][i], expected[cycle][i]) << i;
        EXPECT_EQ(curves[cycle], cycle == 0 ? fixed : dyn);
    }
}

TEST_F(VideoTest, ThresholdSliderFetchesTheProfileOnlyInAutomaticMode)
{
    ASSERT_TRUE(StartSensor({"--freeze"}));
    ASSERT_EQ(GetHARDWAREInfo(), 1);
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        adcbuf.fill(0);
        stop_flag = 0;
        SetCtrlVal(pPara2, PARA2_VTHDMODE, mode);
        const int before = sensor->requestCount(CMD_READ64);
        EXPECT_EQ(CC_SLIDEVideoThreshold(pPara2, PARA2_VTHD, Event::LeftClick, nullptr, 0, 0), 0);
        EXPECT_EQ(sensor->requestCount(CMD_READ64) - before, mode == 1 ? 4 : 0);
        EXPECT_EQ(stop_flag, mode == 1 ? 1 : 0);
        int lit = 0;
        for (uint16_t v : adcbuf)
            lit += v > 0 ? 1 : 0;
        EXPECT_EQ(lit > 128, mode == 1); // the profile, not a stored curve of zeros
    }
    // The receive handler is back: a measurement request gets its frame.
    EXPECT_EQ(PushGETRAW(), 8);
}

} // namespace
