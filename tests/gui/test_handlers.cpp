// Parameter control handlers on the real panels: help placement, tolerance bounds, the
// threshold redraws and the states the mode controls and check boxes switch.
#include <gtest/gtest.h>

#include <string>

#include "app/main.h"
#include "commands/gui.h"
#include "link/com232.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "params/parameter.h"
#include "platform/ui.h"
#include "platform/ui_testing.h"
#include "program_panels.h"
#include "views/handlers.h"
#include "views/panelmap.h"

namespace {

// Tests the parameter handlers by calling them directly through their function pointers, without
// going through real mouse or keyboard input. A test puts values into panel controls and the
// shared globals, fires one event at a handler, then reads back what the handler changed: control
// attributes, texts, threshold arrays or graph plots. Because the handlers work on globals such as
// parameter, softversion and ccdvirtpixel, SetUp puts these into a known state before the test
// body runs. Most tests walk a table of cases, and some rows rely on the state the row before them
// left behind.
class Handlers : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so without this check
        // the lines below would run on panels that may not have been loaded.
        if (HasFatalFailure())
            return;
        InitVars();
        // The tolerance test counts on the defaults: it expects both stored tolerances to be 100
        // without setting them itself.
        SetParameterDefaults(parameter);
        softversion = 322;
        ccdvirtpixel = 4096;
        // The fixed threshold values expected below derive from this full scale, for example 1024
        // * 40 / 100 = 409 after truncation.
        ADCMAX = 1024;
        // The 256 sample positions are 16 pixels apart, from 1 to 1 + 16 * 255 = 4081, so they fit
        // the 4096-pixel line set above.
        for (int i = 0; i < 256; ++i)
            xArray[i] = 1.0 + 16.0 * i;
        for (int p : {pPara1, pPara2, pDiag})
            SetPanelPos(p, 105, 8);
    }

    // Calls the handler itself with null callback data and zero event data, and returns its
    // result. The control's value must be set beforehand, since the event carries none.
    static int Fire(UiCallback fn, int panel, int control, Event event)
    {
        return fn(panel, control, event, nullptr, 0, 0);
    }
    static double Dbl(int panel, int control)
    {
        // Starting at -1 gives a defined result even if the read stores nothing.
        double v = -1;
        GetCtrlVal(panel, control, v);
        return v;
    }
    static bool Dimmed(int panel, int control) { return Attribute(panel, control, Attr::Dimmed) == 1; }
    static bool Visible(int panel, int control) { return Attribute(panel, control, Attr::Visible) == 1; }
};

// Names are compared by content, pair by pair. Starting j at i + 1 keeps an entry from being
// compared with itself and visits a pair only once.
TEST_F(Handlers, TableNamesEveryHandlerOnce)
{
    const auto table = ParamHandlerCallbacks();
    // The count is pinned, so adding or removing a handler has to be followed here. The help table
    // in the next test has 17 rows too.
    EXPECT_EQ(table.size(), 17u);
    for (size_t i = 0; i < table.size(); ++i)
        for (size_t j = i + 1; j < table.size(); ++j)
            EXPECT_STRNE(table[i].name, table[j].name);
}

// The expected place is worked out from the control's own rectangle instead of fixed coordinates,
// so moving a control in the panel layout does not break the test.
TEST_F(Handlers, RightClickPlacesHelpBesideTheControlOnItsPanel)
{
    struct Case {
        UiCallback fn;
        int* panel;
        int control;
        // box is the help box on pPA the text goes to, gap the distance from the control's right
        // edge to the box, and rise how far the box starts above the control's top edge.
        int box, gap, rise;
        const char* title;    // first line of the text
        const char* oldTitle; // with firmware 3.02, when it differs
    };
    const Case cases[] = {
        {CC_DROPevalmode, &pPara1, PARA1_EVALMODE, PANEL_HELP1, 20, 10, "EVALUATION-MODE:", nullptr},
        {CC_DROPpolarity, &pPara1, PARA1_POLARITY, PANEL_HELP1, 20, 10, "POLARITY:", nullptr},
        {CC_DROPaverage, &pPara1, PARA1_AVERAGE, PANEL_HELP2, 20, 10, "AVERAGE:", nullptr},
        {CC_DROPzoomMode, &pPara1, PARA1_ZOOMMODE, PANEL_HELP1, 20, 10, "ZOOM-MODE:", nullptr},
        {CC_DROP_TrigMode, &pPara1, PARA1_TRIGMODE, PANEL_HELP1, 20, 10, "EXT-IN0-MODE:", nullptr},
        {CC_DROPanaMode, &pPara1, PARA1_ANAMODE, PANEL_HELP1, 20, 10, "ANALOG-OUT:", nullptr},
        {CC_NEDITToleranceUP, &pPara1, PARA1_TOLUP, PANEL_HELP1, 20, 10, "TOLERANCE-HIGH:", nullptr},
        {CC_NEDITTolerance, &pPara1, PARA1_TOLLO, PANEL_HELP1, 20, 10, "TOLERANCE-LOW:", "TOLERANCE-VALUE:"},
        {CC_SLIDEpower, &pPara2, PARA2_POWER, PANEL_HELP1, 160, 10, "POWER:", nullptr},
        {CC_SLIDEVideoThreshold, &pPara2, PARA2_VTHD, PANEL_HELP1, 35, 10, "V-THD:", nullptr},
        {CC_DROPvthdmode, &pPara2, PARA2_VTHDMODE, PANEL_HELP1, 20, 10, "VIDEO-THD-MODE:", nullptr},
        {CC_DROP_FilterType, &pPara2, PARA2_FILTER, PANEL_HELP1, 20, 10, "SMOOTH-VIDEO-SIGNAL:", nullptr},
        {CC_DROPfree, &pPara2, PARA2_FREE, PANEL_HELP1, 20, 10, "FREE USE:", nullptr},
        {CC_SLIDEVideoLowLimit, &pDiag, DIAG_VLOWLIMIT, PANEL_HELP2, 35, 10, "VIDEO-LOW-LIMIT:", nullptr},
        {CC_DROP_PaperTrigMode, &pDiag, DIAG_PTRIG_MODE, PANEL_HELP2, 130, 5, "PAPER-TRIGGER-SENSOR-MODE:", nullptr},
        {CC_CHECKVideoLowLimit, &pDiag, DIAG_CHECK_VLOW, PANEL_HELP1, 170, 10, "CHECK-BOX-VIDEO-LOW-LIMIT:", nullptr},
        {CC_CHECKEdge, &pDiag, DIAG_CHECK_EDGE, PANEL_HELP1, 190, 10, "CHECK-BOX-EDGE:", nullptr},
    };
    // Each child panel at its own place, so that a wrong panel shows in the position.
    SetPanelPos(pPara1, 105, 8);
    SetPanelPos(pPara2, 120, 30);
    SetPanelPos(pDiag, 140, 50);
    // Both firmware versions run through the whole table; only the row with an oldTitle expects a
    // different heading under 302.
    for (uint16_t firmware : {322, 302}) {
        softversion = firmware;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.title) + " FW " + std::to_string(firmware));
            const int other = c.box == PANEL_HELP1 ? PANEL_HELP2 : PANEL_HELP1;
            // A right click toggles the help, so a box still visible from an earlier row would be
            // closed by the click instead of opened. Hiding the other box as well shows that only
            // the intended one appears.
            SetCtrlAttribute(pPA, c.box, Attr::Visible, 0);
            SetCtrlAttribute(pPA, other, Attr::Visible, 0);
            EXPECT_EQ(Fire(c.fn, *c.panel, c.control, Event::RightClick), 0);

            int pl = 0, pt = 0, top = 0, left = 0, height = 0, width = 0;
            GetPanelAttribute(*c.panel, PanelAttr::Left, pl);
            GetPanelAttribute(*c.panel, PanelAttr::Top, pt);
            // The rectangle is relative to the child panel while the help box sits on pPA, hence
            // the panel's own left and top are added below. With a panel at left 8, a control at
            // left 10 that is 100 wide and a gap of 20, the wanted left is 138.
            GetCtrlBoundingRect(*c.panel, c.control, top, left, height, width);
            EXPECT_TRUE(Visible(pPA, c.box));
            EXPECT_FALSE(Visible(pPA, other));
            EXPECT_EQ(Attribute(pPA, c.box, Attr::Left), HelpPlace(pPA, c.box, PanelAttr::Width, pl + left + width + c.gap));
            EXPECT_EQ(Attribute(pPA, c.box, Attr::Top), HelpPlace(pPA, c.box, PanelAttr::Height, pt + top - c.rise));
            const char* title = firmware == 302 && c.oldTitle ? c.oldTitle : c.title;
            // Including the line break makes the whole first line match, so a longer heading that
            // merely begins with the title fails.
            EXPECT_TRUE(Text(pPA, c.box).starts_with(std::string(title) + "\n")) << Text(pPA, c.box);

            Fire(c.fn, *c.panel, c.control, Event::RightClick);
            EXPECT_FALSE(Visible(pPA, c.box));
            // Other events show no help.
            Fire(c.fn, *c.panel, c.control, Event::KeyPress);
            EXPECT_FALSE(Visible(pPA, c.box));
        }
    }
}

TEST_F(Handlers, ExactTextsWithTrailingBlanksAndLineBreaks)
{
    Fire(CC_DROPfree, pPara2, PARA2_FREE, Event::RightClick);
    EXPECT_EQ(Text(pPA, PANEL_HELP1), "FREE USE:\nDrop-down element ... \nfree use ...          \nfree use ...");
    // Both handlers write to PANEL_HELP1, so this also shows that the second text replaces the
    // first completely.
    Fire(CC_DROPzoomMode, pPara1, PARA1_ZOOMMODE, Event::RightClick);
    EXPECT_EQ(Text(pPA, PANEL_HELP1), "ZOOM-MODE:\nDrop-down element to preset the zoom \nmode of the analog output. \n");
}

// A value beyond the bound falls to one below it, while the bound itself is accepted. Upper side:
// 3900 + 500 exceeds 4096, giving 4096 - 3900 - 1 = 195, yet 196 stays. Lower side: 600 exceeds
// the teach value 512, giving 511, yet 512 stays.
TEST_F(Handlers, TolerancesAreBoundedByTheTeachValueAndTheLine)
{
    struct Case {
        bool upper;
        uint16_t teach, virt, typed, expected;
    };
    const Case cases[] = {
        {true, 3900, 4096, 500, 195},
        {true, 3900, 4096, 196, 196}, // teach + t equal to the pixel count stays
        {true, 100, 4096, 3000, 3000},
        {false, 512, 4096, 600, 511},
        {false, 512, 4096, 512, 512},
        // Teach values outside 1 .. pixel count - 1 bound to 0 instead of wrapping around.
        {true, 4096, 4096, 10, 0},
        {false, 0, 4096, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.upper) + " " + std::to_string(c.typed));
        // The handler takes its bounds from these two globals, so they must be in place before the
        // event is fired.
        parameter.teachValue = c.teach;
        ccdvirtpixel = c.virt;
        const int control = c.upper ? PARA1_TOLUP : PARA1_TOLLO;
        SetCtrlVal(pPara1, control, c.typed);
        Fire(c.upper ? CC_NEDITToleranceUP : CC_NEDITTolerance, pPara1, control, Event::ValueChanged);
        EXPECT_EQ(Val(pPara1, control), c.expected);
        // The set is not written: only the panels are collected into it.
        EXPECT_EQ(c.upper ? parameter.upperTolerance : parameter.lowerTolerance, 100);
    }
}

TEST_F(Handlers, ToleranceInMillimetresGoesToItsOwnDisplay)
{
    // At one micrometre per pixel a tolerance of 250 pixels is 250 micrometres, shown as 0.25 mm.
    parameter.umSlope = 1024; // one micrometre per pixel
    // With a teach value of 1000 on a 4096-pixel line none of the typed tolerances reaches its
    // bound, so the displays show the typed values unaltered.
    parameter.teachValue = 1000;
    struct Case {
        uint16_t firmware;
        bool upper;
        uint16_t typed;
        double upDisplay, loDisplay; // -1: untouched
    };
    const Case cases[] = {
        {322, true, 250, 0.25, -1},
        {322, false, 120, -1, 0.12},
        {302, false, 80, 0.08, 0.08}, // one symmetric tolerance: both limits
    };
    for (const Case& c : cases) {
        softversion = c.firmware;
        // No tolerance converts to -1, so a display still holding it was not written by the
        // handler.
        SetCtrlVal(pPA, PANEL_TOLUP_MM, -1.0);
        SetCtrlVal(pPA, PANEL_TOLLO_MM, -1.0);
        const int control = c.upper ? PARA1_TOLUP : PARA1_TOLLO;
        SetCtrlVal(pPara1, control, c.typed);
        Fire(c.upper ? CC_NEDITToleranceUP : CC_NEDITTolerance, pPara1, control, Event::ValueChanged);
        EXPECT_DOUBLE_EQ(Dbl(pPA, PANEL_TOLUP_MM), c.upDisplay);
        EXPECT_DOUBLE_EQ(Dbl(pPA, PANEL_TOLLO_MM), c.loDisplay);
    }
}

TEST_F(Handlers, AnalogModeShowsTheAnalogGroup)
{
    // The order makes the group change at both later steps, visible to hidden to visible. It also
    // ends with the group visible, which the right-click check after the loop needs.
    for (int mode : {3, 0, 1}) {
        SetCtrlVal(pPara1, PARA1_ANAMODE, mode);
        Fire(CC_DROPanaMode, pPara1, PARA1_ANAMODE, Event::Commit);
        for (int c : {PANEL_ANAVALUE, PANEL_ANAMAX, PANEL_ANAMIN, PANEL_RESET, PANEL_ANAFRAME})
            EXPECT_EQ(Visible(pPA, c), mode > 0) << mode << " " << c;
    }
    // A right click only shows help.
    SetCtrlVal(pPara1, PARA1_ANAMODE, 0);
    // The control now holds 0, which would hide the group on a commit; the group staying visible
    // shows that the right click did not apply the mode.
    Fire(CC_DROPanaMode, pPara1, PARA1_ANAMODE, Event::RightClick);
    EXPECT_TRUE(Visible(pPA, PANEL_ANAVALUE));
}

TEST_F(Handlers, ThresholdSliderRedrawsByMode)
{
    // A ramp from 0 to 1020 gives the samples different values, so a threshold computed per sample
    // can be told from a flat one.
    for (int i = 0; i < 256; ++i)
        adcbuf[i] = static_cast<uint16_t>(4 * i);
    // The stored curve gets a value that neither the fixed threshold of 409 nor the ramp's halves
    // can be mistaken for across the whole plot.
    thdArrayEE.fill(333);
    // Starting with the roll graph shown and the video graph hidden forces the handler to swap
    // them for the checks below to pass.
    SetCtrlAttribute(pPA, PANEL_ROLLGRAPH, Attr::Visible, 1);
    SetCtrlAttribute(pPA, PANEL_VIDEOGRAPH, Attr::Visible, 0);

    // FIXED: a flat line at the slider's share of full scale, with the videoMax marker.
    SetCtrlVal(pPara2, PARA2_VTHDMODE, 0);
    SetCtrlVal(pPara2, PARA2_VTHD, 40);
    Fire(CC_SLIDEVideoThreshold, pPara2, PARA2_VTHD, Event::Commit);
    EXPECT_TRUE(Visible(pPA, PANEL_VIDEOGRAPH));
    EXPECT_FALSE(Visible(pPA, PANEL_ROLLGRAPH));
    EXPECT_FALSE(Visible(pPA, PANEL_SPAREGRAPH));
    EXPECT_EQ(thdArray[0], 409);
    EXPECT_EQ(thdArray[255], 409);
    auto plots = GetGraphPlots(pPA, PANEL_VIDEOGRAPH);
    // Must be an ASSERT, because the plots are indexed next. Plot 0 is the video profile, 1 the
    // threshold, and 2 the marker or, in AUTO, the computed curve.
    ASSERT_EQ(plots.size(), 3u);
    EXPECT_EQ(plots[1].y, std::vector<double>(256, 409.0));
    EXPECT_EQ(plots[2].kind, PlotKind::Point);

    // AUTO: the slider's share of each sample, beside the stored curve; no marker.
    const auto fixedBefore = thdArray;
    // AUTO writes its result to thdArrayDYN, so the copy taken above must still equal thdArray
    // afterwards.
    SetCtrlVal(pPara2, PARA2_VTHDMODE, 1);
    SetCtrlVal(pPara2, PARA2_VTHD, 50);
    Fire(CC_SLIDEVideoThreshold, pPara2, PARA2_VTHD, Event::Commit);
    EXPECT_EQ(thdArrayDYN[3], 6);    // 12 * 50 / 100
    EXPECT_EQ(thdArrayDYN[255], 510);
    EXPECT_EQ(thdArray, fixedBefore);
    plots = GetGraphPlots(pPA, PANEL_VIDEOGRAPH);
    ASSERT_EQ(plots.size(), 3u);
    EXPECT_EQ(plots[0].color, VAL_RED);
    EXPECT_EQ(plots[0].y[255], 1020.0);
    EXPECT_EQ(plots[1].y, std::vector<double>(256, 333.0));
    EXPECT_EQ(plots[1].color, VAL_DK_GREEN);
    EXPECT_EQ(plots[2].kind, PlotKind::XY);
    EXPECT_EQ(plots[2].y[255], 510.0);
    EXPECT_EQ(plots[2].color, VAL_DK_GREEN);
}

// The slider serves both modes, so a mode switch has to load the stored value of the new mode into
// it. PANEL_RAW picks the curve in AUTO: the stored one (300) when 0, the computed one (200) when
// 1. The fixed threshold is drawn even with PANEL_RAW at 1.
TEST_F(Handlers, ThresholdModeShowsTheStoredValueOfTheMode)
{
    parameter.videoThdFix = 45;
    parameter.videoThdAuto = 70;
    // The three arrays hold different constants, so the value found in the plot tells which array
    // it was drawn from.
    thdArrayEE.fill(300);
    thdArrayDYN.fill(200);
    adcbuf.fill(500);

    struct Case {
        int mode, raw;
        int slider;
        bool saveDimmed;
        double curve;
    };
    const Case cases[] = {
        {1, 0, 70, false, 300.0},
        {1, 1, 70, false, 200.0},
        {0, 1, 45, true, 460.0}, // 1024 * 45 / 100
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode * 10 + c.raw);
        SetCtrlVal(pPara2, PARA2_VTHD, 90); // moved, not collected: lost
        SetCtrlVal(pPA, PANEL_RAW, c.raw);
        SetCtrlVal(pPara2, PARA2_VTHDMODE, c.mode);
        Fire(CC_DROPvthdmode, pPara2, PARA2_VTHDMODE, Event::Commit);
        EXPECT_EQ(Val(pPara2, PARA2_VTHD), c.slider);
        EXPECT_EQ(Dimmed(pPara2, PARA2_SAVETHD), c.saveDimmed);
        const auto plots = GetGraphPlots(pPA, PANEL_VIDEOGRAPH);
        // Only the first two plots are needed here, so the check allows for a further one and just
        // guards the index below.
        ASSERT_GE(plots.size(), 2u);
        EXPECT_EQ(plots[1].y, std::vector<double>(256, c.curve));
    }
    // Collected after the switch, the fixed threshold is still the stored one.
    SetCtrlVal(pPara2, PARA2_VTHDMODE, 1);
    // The switch to AUTO puts 70 in the slider. Collecting the panels must then file it under the
    // AUTO threshold; filed under the fixed one, it would overwrite the 45.
    Fire(CC_DROPvthdmode, pPara2, PARA2_VTHDMODE, Event::Commit);
    GetPanelValues();
    EXPECT_EQ(parameter.videoThdFix, 45);
}

// The video limit controls follow the video check box alone, whereas the status controls are
// shared: they are dimmed only when both boxes are off. Rows with one box ticked and the other
// fired unticked cover the shared case.
TEST_F(Handlers, DiagnosticsCheckBoxesSwitchTheirControls)
{
    struct Case {
        int box18, box19;
        UiCallback fn;
        int fired;
        int verdict;         // the fired box's verdict box
        const char* text;
        bool sliderDimmed;   // pDiag 5 and 8
        bool statusDimmed;   // LED and pDiag 9..15
        bool statusLeft;     // the other box still needs them: enabled before, left enabled
    };
    const Case cases[] = {
        {1, 0, CC_CHECKVideoLowLimit, DIAG_CHECK_VLOW, DIAG_VERDICT_VIDEO, "activated", false, false, false},
        {0, 1, CC_CHECKVideoLowLimit, DIAG_CHECK_VLOW, DIAG_VERDICT_VIDEO, "not activated", true, false, true},
        {0, 0, CC_CHECKVideoLowLimit, DIAG_CHECK_VLOW, DIAG_VERDICT_VIDEO, "not activated", true, true, false},
        {0, 1, CC_CHECKEdge, DIAG_CHECK_EDGE, DIAG_VERDICT_EDGE, "activated", true, false, false},
        {1, 0, CC_CHECKEdge, DIAG_CHECK_EDGE, DIAG_VERDICT_EDGE, "not activated", false, false, true},
        {0, 0, CC_CHECKEdge, DIAG_CHECK_EDGE, DIAG_VERDICT_EDGE, "not activated", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.box18) + std::to_string(c.box19) + " fired " + std::to_string(c.fired));
        // Start from the opposite of what is expected, so every switch shows.
        for (int ctl : {DIAG_VLOWLIMIT, DIAG_VIDEOMAX})
            SetCtrlAttribute(pDiag, ctl, Attr::Dimmed, c.sliderDimmed ? 0 : 1);
        // Gives 0 (enabled) where the handler must dim the controls or leave them enabled, and 1
        // (dimmed) where it must enable them. The first row thus starts at 1 and expects 0, the
        // second starts at 0 and expects 0.
        const int statusBefore = c.statusLeft || c.statusDimmed ? 0 : 1;
        SetCtrlAttribute(pPA, PANEL_DIAGLED, Attr::Dimmed, statusBefore);
        // Walks the control ids as a number range, so the status controls must keep consecutive
        // ids from DIAG_STATE_HI to DIAG_EDGECOUNT.
        for (int ctl = DIAG_STATE_HI; ctl <= DIAG_EDGECOUNT; ++ctl)
            SetCtrlAttribute(pDiag, ctl, Attr::Dimmed, statusBefore);
        // Red differs from the black expected below, so the handler has to set the colour itself.
        SetCtrlAttribute(pDiag, c.verdict, Attr::TextColor, VAL_RED);
        SetCtrlVal(pDiag, DIAG_CHECK_VLOW, c.box18);
        SetCtrlVal(pDiag, DIAG_CHECK_EDGE, c.box19);
        // The slider is the video check's own: the edge check leaves it as it was.
        if (c.fired == DIAG_CHECK_EDGE)
            for (int ctl : {DIAG_VLOWLIMIT, DIAG_VIDEOMAX})
                SetCtrlAttribute(pDiag, ctl, Attr::Dimmed, c.sliderDimmed ? 1 : 0);

        Fire(c.fn, pDiag, c.fired, Event::Commit);
        // The verdict follows the box that was fired, not the other one, even when the other is
        // ticked.
        const bool ticked = (c.fired == DIAG_CHECK_VLOW ? c.box18 : c.box19) == 1;
        EXPECT_EQ(Text(pDiag, c.verdict), c.text);
        EXPECT_EQ(Dimmed(pDiag, c.verdict), !ticked);
        EXPECT_EQ(Attribute(pDiag, c.verdict, Attr::TextColor), VAL_BLACK);
        EXPECT_EQ(Dimmed(pDiag, DIAG_VLOWLIMIT), c.sliderDimmed);
        EXPECT_EQ(Dimmed(pDiag, DIAG_VIDEOMAX), c.sliderDimmed);
        EXPECT_EQ(Dimmed(pPA, PANEL_DIAGLED), c.statusDimmed);
        for (int ctl = DIAG_STATE_HI; ctl <= DIAG_EDGECOUNT; ++ctl)
            EXPECT_EQ(Dimmed(pDiag, ctl), c.statusDimmed) << ctl;
    }
}

TEST_F(Handlers, PaperTriggerModeSwitchesFieldOrAutomaticValue)
{
    struct Case {
        int mode;
        bool dimmed;
        int autoVisible, fieldVisible; // -1: not checked
    };
    // Mode 1 shows the entry field and mode 2 the automatic value. Mode 0 comes after an enabled
    // mode, so its dimming is a real change; 7, a value outside the other modes, must leave the
    // controls dimmed just as 0 does.
    const Case cases[] = {{1, false, 0, 1}, {2, false, 1, 0}, {0, true, -1, -1}, {7, true, -1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        SetCtrlVal(pDiag, DIAG_PTRIG_MODE, c.mode);
        Fire(CC_DROP_PaperTrigMode, pDiag, DIAG_PTRIG_MODE, Event::Commit);
        for (int ctl : {DIAG_PTRIG_AUTOTHD, DIAG_PTRIG_THD, DIAG_PTRIG_VALUE})
            EXPECT_EQ(Dimmed(pDiag, ctl), c.dimmed) << ctl;
        // The LED lies on the main panel, not on pDiag, but has to follow the same dimming.
        EXPECT_EQ(Dimmed(pPA, PANEL_PTRIGLED), c.dimmed);
        // When the controls are dimmed, which of the two is visible is left open, so the -1 rows
        // skip this check.
        if (c.autoVisible >= 0) {
            EXPECT_EQ(Visible(pDiag, DIAG_PTRIG_AUTOTHD), c.autoVisible == 1);
            EXPECT_EQ(Visible(pDiag, DIAG_PTRIG_THD), c.fieldVisible == 1);
        }
    }
}

} // namespace
