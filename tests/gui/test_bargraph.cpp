// The bar graph, numeric displays and diagnostics drawn from one set of streamed values.
#include <gtest/gtest.h>

#include "app/main.h"
#include "link/com232.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "params/parameter.h"
#include "platform/ui.h"
#include "platform/ui_testing.h"
#include "program_panels.h"
#include "views/video.h"
#include "views/held.h"

namespace {

// Fixture for tests that set the measurement globals, call PlotVIDEOBarGraph and read the result
// back from the panels. Nothing is streamed: the globals stand for the values a frame would have
// delivered.
class BarGraph : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        NoteLiveFrame(); // the values drawn here are those of a measurement frame
        if (HasFatalFailure())
            return;
        // The evaluated range covers the whole line of 4096 pixels, so clamping shows up only
        // where a test narrows the range or exceeds it. Version 322 gets diagnostics verdicts;
        // 321, used further down, does not.
        ccdvirtpixel = 4096;
        pixB = 1;
        pixE = 4096;
        softversion = 322;
        // These are globals that outlive a test, so a value left by an earlier one would otherwise
        // be drawn here.
        Ledge = Redge = Mvalue = edcnt = mvstart = mvend = diagstate = instate = 0;
    }

    // Position of cursor 1 along the pixel axis; the y value is fetched because the call delivers
    // both, then dropped.
    double Cursor1()
    {
        double x = 0, y = 0;
        GetGraphCursor(pPA, PANEL_BARGRAPH, 1, x, y);
        return x;
    }
    // Picks the filled rectangles of one colour out of all plots in the graph. The tests tell
    // shadow bars from tolerance bars by colour alone: VAL_RED for shadows, VAL_GREEN for
    // tolerances.
    std::vector<PlotInfo> Bars(int color)
    {
        std::vector<PlotInfo> out;
        for (const PlotInfo& p : GetGraphPlots(pPA, PANEL_BARGRAPH))
            if (p.kind == PlotKind::Rectangle && p.fillColor == color)
                out.push_back(p);
        return out;
    }
};

TEST_F(BarGraph, MeasuredPositionPlacesCursorOne)
{
    struct Case {
        uint16_t evalMode, ledge, redge, pixB;
        double cursor;
    };
    // With edges at 301 and 500, mode 0 takes the left edge, mode 1 the right edge and mode 2 the
    // centre: 801 / 2 gives 400. The clamp to pixB comes after the fallback to 1, so a missing
    // edge with pixB 20 ends at 20.
    const Case cases[] = {
        {2, 0, 700, 1, 1},     // an edge missing: 1
        {2, 0, 700, 20, 20},   // ... then clamped to pixB
        {2, 301, 500, 1, 400}, // centre, remainder dropped
        {0, 301, 500, 1, 301},
        {1, 301, 500, 1, 500},
        {4, 300, 9000, 1, 4096}, // beyond the line: the last pixel
    };
    for (const Case& c : cases) {
        parameter.evalMode = c.evalMode;
        Ledge = c.ledge;
        Redge = c.redge;
        pixB = c.pixB;
        PlotVIDEOBarGraph();
        EXPECT_EQ(Cursor1(), c.cursor) << c.evalMode << " " << c.ledge << " " << c.redge;
    }
}

TEST_F(BarGraph, ShadowAndToleranceBars)
{
    struct Case {
        uint16_t edcnt, mvstart, mvend, evalMode;
        int shadows;
        double shadowLeft, shadowRight;
        int tolerances;
    };
    // With one edge, mvstart and mvend decide which side of Ledge is dark: 10 and 20 give a shadow
    // from 300 to the line end at 4096, 20 and 10 give one from 1 to 300. With two edges the
    // shadow spans 300 to 500. In mode 2 each of the two edges gets a tolerance bar, so none is
    // drawn without edges.
    const Case cases[] = {
        {1, 10, 20, 1, 1, 300, 4096, 1},
        {1, 20, 10, 1, 1, 1, 300, 1},
        {2, 0, 0, 1, 1, 300, 500, 1},
        {0, 0, 0, 1, 0, 0, 0, 1}, // no shadow, the single tolerance bar stays
        {0, 0, 0, 2, 0, 0, 0, 0}, // width mode without edges: no tolerance bar
        {2, 0, 0, 2, 1, 300, 500, 2},
    };
    // The edge positions stay the same for all rows, so the differences between rows come from the
    // count, the start and end values and the mode.
    Ledge = 300;
    Redge = 500;
    for (const Case& c : cases) {
        edcnt = c.edcnt;
        mvstart = c.mvstart;
        mvend = c.mvend;
        parameter.evalMode = c.evalMode;
        PlotVIDEOBarGraph();
        const auto shadows = Bars(VAL_RED);
        // An assertion that ends the test, because shadows[0] is read next and must exist.
        ASSERT_EQ(static_cast<int>(shadows.size()), c.shadows) << c.edcnt << "/" << c.evalMode;
        if (c.shadows) {
            EXPECT_EQ(shadows[0].x[0], c.shadowLeft);
            EXPECT_EQ(shadows[0].x[1], c.shadowRight);
            EXPECT_EQ(shadows[0].y[0], 0.25);
            EXPECT_EQ(shadows[0].y[1], 1.0);
        }
        EXPECT_EQ(static_cast<int>(Bars(VAL_GREEN).size()), c.tolerances) << c.edcnt << "/" << c.evalMode;
    }
}

TEST_F(BarGraph, ToleranceBarAndColoursAreClampedAtTheLineEnds)
{
    // The lower limit would be 50 - 100 = -50, which lies before the line, so the bar starts at
    // pixel 1. The upper limit is 50 + 100 = 150 and belongs to the good range: 1 and 150 turn the
    // displays green, 151 turns them red.
    parameter.evalMode = 1;
    parameter.teachValue = 50;
    parameter.lowerTolerance = 100;
    parameter.upperTolerance = 100;
    for (uint16_t m : {1, 150}) {
        Mvalue = m;
        PlotVIDEOBarGraph();
        EXPECT_EQ(Attribute(pPA, PANEL_PIXEL, Attr::TextBgColor), VAL_DK_GREEN) << m;
        EXPECT_EQ(Attribute(pPA, PANEL_MM, Attr::TextBgColor), VAL_DK_GREEN) << m;
    }
    Mvalue = 151;
    PlotVIDEOBarGraph();
    EXPECT_EQ(Attribute(pPA, PANEL_PIXEL, Attr::TextBgColor), VAL_RED);
    const auto bar = Bars(VAL_GREEN);
    ASSERT_EQ(bar.size(), 1u);
    EXPECT_EQ(bar[0].x[0], 1.0);
    EXPECT_EQ(bar[0].x[1], 150.0);
    EXPECT_EQ(bar[0].y[1], 0.35);

    parameter.teachValue = 4000; // 4000 + 100 beyond the last pixel - 1
    PlotVIDEOBarGraph();
    EXPECT_EQ(Bars(VAL_GREEN)[0].x[1], 4096.0);
}

TEST_F(BarGraph, AnalogValueAndInputLeds)
{
    // The shown value is anaMax - anaMin, here 100 - 250 = -150, so the sign has to survive the
    // calculation and the display.
    parameter.analogOutMode = 3;
    anaMax = 100;
    anaMin = 250;
    // 4 leaves the two lowest bits clear and both LEDs stay off; 3 sets those two bits and lights
    // both.
    instate = 4;
    PlotVIDEOBarGraph();
    EXPECT_EQ(Val(pPA, PANEL_ANAVALUE), -150);
    EXPECT_EQ(Val(pPA, PANEL_INLED), 0);
    EXPECT_EQ(Val(pPA, PANEL_PTRIGLED), 0);
    instate = 3;
    PlotVIDEOBarGraph();
    EXPECT_EQ(Val(pPA, PANEL_INLED), 1);
    EXPECT_EQ(Val(pPA, PANEL_PTRIGLED), 1);
}

TEST_F(BarGraph, DiagnosticsVerdictsFollowModeAndStatusWord)
{
    struct Case {
        uint16_t mode, diagstate;
        const char* edge;
        int edgeColor;
        const char* video;
        int led;
    };
    // Mode 2 judges the edges, mode 3 edges and video, mode 1 video and mode 0 neither. The LED is
    // not tied to the mode: 0x0070 lights it in mode 0 as well. The order of the rows matters,
    // since the fourth expects the edge text left by the third.
    const Case cases[] = {
        {2, 0x0030, "2-edges: particle in beam?", VAL_RED, "not activated", 1},
        {3, 0x0080, "0-edges: ok!", VAL_DK_GREEN, "video-low-limit-error", 1},
        {3, 0x0000, "0-edges: ok!", VAL_DK_GREEN, "video profile ok!", 0},
        {2, 0x0002, "0-edges: ok!", VAL_DK_GREEN, "not activated", 1}, // edge box keeps its text
        {0, 0x0070, "not activated", VAL_BLACK, "not activated", 1},
        {1, 0x1000, "not activated", VAL_BLACK, "video profile ok!", 0},
    };
    for (const Case& c : cases) {
        parameter.diagnosticsMode = c.mode;
        diagstate = c.diagstate;
        PlotVIDEOBarGraph();
        EXPECT_EQ(Text(pDiag, DIAG_VERDICT_EDGE), c.edge) << c.mode << " " << c.diagstate;
        EXPECT_EQ(Attribute(pDiag, DIAG_VERDICT_EDGE, Attr::TextColor), c.edgeColor);
        EXPECT_EQ(Text(pDiag, DIAG_VERDICT_VIDEO), c.video);
        EXPECT_EQ(Val(pPA, PANEL_DIAGLED), c.led);
    }
    // Still the state of the last row: 0x1000 shows its top four bits, 1, in this display.
    EXPECT_EQ(Val(pDiag, DIAG_STATE_HI), 1);

    // Old firmware: values still written, verdicts and LED left alone.
    softversion = 321;
    parameter.diagnosticsMode = 3;
    diagstate = 0x0013;
    PlotVIDEOBarGraph();
    // The last table row left this text and a dark LED, so unchanged values show that mode 3 with
    // 0x0013 touched neither. The number fields do follow the status word, which splits into 3 and
    // 1.
    EXPECT_EQ(Text(pDiag, DIAG_VERDICT_EDGE), "not activated");
    EXPECT_EQ(Val(pPA, PANEL_DIAGLED), 0);
    EXPECT_EQ(Val(pDiag, DIAG_EDGECOUNT), 3);
    EXPECT_EQ(Val(pDiag, DIAG_EDGES1), 1);
}

TEST_F(BarGraph, PaperTriggerThresholdOrAutoThreshold)
{
    dynthd = 420;
    parameter.paperTriggThd = 77;
    // In mode 2 the threshold field keeps the 5 entered here, while in mode 1 the drawing
    // overwrites it with paperTriggThd, 77. The automatic threshold, 420, goes to its own display.
    SetCtrlVal(pDiag, DIAG_PTRIG_MODE, 2);
    SetCtrlVal(pDiag, DIAG_PTRIG_THD, uint16_t{5});
    PlotVIDEOBarGraph();
    EXPECT_EQ(Val(pDiag, DIAG_PTRIG_AUTOTHD), 420);
    EXPECT_EQ(Val(pDiag, DIAG_PTRIG_THD), 5);
    SetCtrlVal(pDiag, DIAG_PTRIG_MODE, 1);
    PlotVIDEOBarGraph();
    EXPECT_EQ(Val(pDiag, DIAG_PTRIG_THD), 77);
}

} // namespace
