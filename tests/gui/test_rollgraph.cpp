// The roll graph: history, tolerance colouring, zoom window, analog-range traces and the
// tolerance displays in millimetres.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/main.h"
#include "link/com232.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "params/parameter.h"
#include "platform/ui.h"
#include "platform/ui_testing.h"
#include "program_panels.h"
#include "views/rollgraph.h"
#include "views/held.h"

namespace {

class RollGraph : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        NoteLiveFrame(); // the values drawn here are those of a measurement frame
        if (HasFatalFailure())
            return;
        ccdvirtpixel = 4096;
        Mvalue = anaMax = anaMin = 0;
        arrayNORM.fill(0.0); // as at program start
        SetCtrlVal(pPA, PANEL_ZOOM, 0);
    }

    void Set(uint16_t teach, uint16_t up, uint16_t lo, uint16_t measured)
    {
        parameter.teachValue = teach;
        parameter.upperTolerance = up;
        parameter.lowerTolerance = lo;
        Mvalue = measured;
    }
    // The newest value of a trace as the chart holds it.
    double Newest(int trace)
    {
        const std::vector<double> v = GetStripChartTrace(pPA, PANEL_ROLLGRAPH, trace);
        return v.empty() ? -1.0 : v.back();
    }
    int BgColor(int control)
    {
        int c = -1;
        GetCtrlAttribute(pPA, control, Attr::TextBgColor, c);
        return c;
    }
    double Val(int control)
    {
        double v = -1;
        GetCtrlVal(pPA, control, v);
        return v;
    }
};

TEST_F(RollGraph, ToleranceLimitsAreInclusiveAndClamped)
{
    struct Case {
        uint16_t teach, up, lo, measured;
        double upperTrace, lowerTrace;
        int color;
    };
    const Case cases[] = {
        {512, 100, 100, 612, 612, 412, VAL_DK_GREEN}, // on the upper limit
        {512, 100, 100, 613, 612, 412, VAL_RED},
        {512, 100, 100, 412, 612, 412, VAL_DK_GREEN}, // on the lower limit
        {512, 100, 100, 411, 612, 412, VAL_RED},
        {50, 10, 100, 1, 60, 1, VAL_DK_GREEN},   // negative lower limit drawn and judged at 1
        {50, 10, 100, 0, 60, 1, VAL_RED},
        {4090, 100, 10, 4095, 4095, 4080, VAL_DK_GREEN}, // upper limit at the last pixel
        {4090, 100, 10, 4096, 4095, 4080, VAL_RED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.teach) + " +" + std::to_string(c.up) + " -" +
                     std::to_string(c.lo) + " at " + std::to_string(c.measured));
        Set(c.teach, c.up, c.lo, c.measured);
        PlotRAWGraph();
        EXPECT_EQ(BgColor(PANEL_MM), c.color);
        EXPECT_EQ(BgColor(PANEL_PIXEL), c.color);
        EXPECT_EQ(Newest(1), c.upperTrace);
        EXPECT_EQ(Newest(2), c.lowerTrace);
        EXPECT_EQ(Newest(3), c.teach); // trace values themselves are drawn as they are
        EXPECT_EQ(Newest(4), c.measured);
    }
}

TEST_F(RollGraph, ZoomWindowFollowsToleranceAndMeasuredValue)
{
    struct Case {
        uint16_t teach, up, lo, measured;
        double min, max;
    };
    const Case cases[] = {
        {512, 100, 100, 300, 200, 712},  // below twice the tolerance: value - 100
        {512, 100, 100, 150, 50, 712},
        {512, 100, 100, 512, 312, 712},
        {512, 39, 39, 512, 472, 552},    // narrow tolerance: fixed margin of 40
        {512, 40, 40, 512, 432, 592},
        {512, 10, 10, 600, 472, 660},    // narrow, value above: value + 60
        {512, 10, 10, 400, 340, 552},    // narrow, value below: value - 60
        {512, 100, 100, 800, 312, 900},  // value + 100
        {20, 10, 10, 20, 1, 60},         // clamped to the first pixel
        {4080, 10, 10, 4080, 4040, 4095}, // clamped to the last pixel
    };
    SetCtrlVal(pPA, PANEL_ZOOM, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.teach) + " +" + std::to_string(c.up) + " -" +
                     std::to_string(c.lo) + " at " + std::to_string(c.measured));
        Set(c.teach, c.up, c.lo, c.measured);
        PlotRAWGraph();
        double min = 0, max = 0;
        GetAxisRange(pPA, PANEL_ROLLGRAPH, Axis::Y, min, max);
        EXPECT_EQ(min, c.min);
        EXPECT_EQ(max, c.max);
    }
    // Zoom off: the whole line, taken at the next sample.
    SetCtrlVal(pPA, PANEL_ZOOM, 0);
    ccdvirtpixel = 2048;
    PlotRAWGraph();
    double min = 0, max = 0;
    GetAxisRange(pPA, PANEL_ROLLGRAPH, Axis::Y, min, max);
    EXPECT_EQ(min, 0.0);
    EXPECT_EQ(max, 2048.0);
}

TEST_F(RollGraph, AnalogRangeTracesByOutputMode)
{
    struct Case {
        uint16_t mode, anaMin;
        double low, high; // traces 5 and 6
    };
    Mvalue = 500;
    anaMax = 900;
    const Case cases[] = {
        {0, 100, 500, 500},  {1, 100, 500, 900},  {2, 100, 100, 500},
        {2, 4095, 1, 500},   // a minimum that never moved is drawn at 1
        {3, 4095, 4095, 900}, // ... but only in mode 2
        {3, 100, 100, 900},  {4, 100, 4095, 1},   {7, 100, 4095, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " min " + std::to_string(c.anaMin));
        parameter.analogOutMode = c.mode;
        anaMin = c.anaMin;
        PlotRAWGraph();
        EXPECT_EQ(Newest(5), c.low);
        EXPECT_EQ(Newest(6), c.high);
    }
}

TEST_F(RollGraph, HistoryRollsByOneSamplePerCall)
{
    parameter.teachValue = 512;
    Mvalue = 10;
    PlotRAWGraph();
    // The first call after start: 99 empty samples, then the first real one.
    const std::vector<double> first = GetStripChartTrace(pPA, PANEL_ROLLGRAPH, 4);
    ASSERT_EQ(first.size(), 100u);
    EXPECT_TRUE(std::all_of(first.begin(), first.end() - 1, [](double v) { return v == 0.0; }));
    EXPECT_EQ(first.back(), 10.0);

    for (uint16_t m = 11; m < 160; ++m) {
        Mvalue = m;
        PlotRAWGraph();
    }
    int traces = 0, points = 0;
    GetCtrlAttribute(pPA, PANEL_ROLLGRAPH, Attr::NumTraces, traces);
    GetCtrlAttribute(pPA, PANEL_ROLLGRAPH, Attr::PointsPerScreen, points);
    EXPECT_EQ(traces, 6);
    EXPECT_EQ(points, 100);
    // The chart shows the whole history and nothing else, newest at the right: samples
    // 60..159, no stale sample of the previous call at the left edge.
    for (int trace = 1; trace <= 6; ++trace) {
        const std::vector<double> shown = GetStripChartTrace(pPA, PANEL_ROLLGRAPH, trace);
        ASSERT_EQ(shown.size(), 100u) << trace;
        for (size_t k = 0; k < 100; ++k)
            ASSERT_EQ(shown[k], arrayNORM[6 * k + size_t(trace - 1)]) << trace << " " << k;
    }
    for (size_t k = 0; k < 100; ++k)
        ASSERT_EQ(arrayNORM[6 * k + 3], 60.0 + double(k)) << k;
}

TEST_F(RollGraph, TolerancesShownInMillimetres)
{
    struct Case {
        int32_t umSlope;
        uint16_t up, lo;
        double upMm, loMm;
    };
    const Case cases[] = {
        {1024, 100, 40, 0.1, 0.04},   // one pixel a micrometre
        {2048, 100, 0, 0.2, 0.0},
        // um-Slope is unsigned: the top bit is not a sign.
        {static_cast<int32_t>(0x80000000u), 1, 2, 2147483648.0 / 1024000.0, 2 * 2147483648.0 / 1024000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.umSlope);
        parameter.umSlope = c.umSlope;
        parameter.upperTolerance = c.up;
        parameter.lowerTolerance = c.lo;
        PlotRAWGraph();
        // The displays keep the precision the resource gives them.
        EXPECT_NEAR(Val(PANEL_TOLUP_MM), c.upMm, 0.005);
        EXPECT_NEAR(Val(PANEL_TOLLO_MM), c.loMm, 0.005);
    }
}

} // namespace
