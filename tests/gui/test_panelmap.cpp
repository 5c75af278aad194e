// Refresh and collection of the parameter set on the real panels of the resource file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "app/main.h"
#include "commands/gui.h"
#include "link/com232.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "link/parafile.h"
#include "params/parameter.h"
#include "platform/ui.h"
#include "platform/ui_testing.h"
#include "program_panels.h"
#include "views/panelmap.h"

namespace fs = std::filesystem;

namespace {

// Drives the global parameter set through the real panels in both directions: SetPanelValues shows
// it on controls and graphs and repairs some bad values in the set itself, and GetPanelValues
// collects the controls back into it. A changed field reaches a control only at the next refresh,
// and a changed control reaches the set only at the next collection, so the order of these calls
// matters in each test. Set, panel handles and device settings are globals, which the fixture sets
// before a test and puts back after it. The last test also takes the set through a file.
class PanelMap : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so the failure has to
        // be asked for here to stop this one too.
        if (HasFatalFailure())
            return;
        // TearDown restores these by index, so the order here and there must stay the same.
        saved = {softversion, ccdtype, ccdvirtpixel, ADCMAX};
        // Version 3.22, at which the refresh shows diagnostics and paper trigger; at 321 it dims
        // them.
        softversion = 322;
        ccdtype = 0;
        ccdvirtpixel = 1024;
        // A round full scale keeps the expected thresholds easy to work out: 45 percent is 1800.
        ADCMAX = 4000;
        SetParameterDefaults(parameter);
    }
    void TearDown() override
    {
        softversion = saved[0];
        ccdtype = saved[1];
        ccdvirtpixel = saved[2];
        ADCMAX = saved[3];
        SetParameterDefaults(parameter);
        PopupResponderEnable(false);
        // Takes out the popup calls still recorded, so that a later test counting its calls sees
        // only its own.
        TakePopupCalls();
        for (int* p : {&pPara1, &pPara2, &pDiag, &pCalib, &pConn, &pPA})
            DiscardPanel(*p);
    }
    static int Int(int panel, int control)
    {
        // Starts at -1 so that a failed read also misses the caller's expected value. EXPECT is
        // needed because ASSERT cannot be used in a function that returns a value.
        int v = -1;
        EXPECT_GE(GetCtrlVal(panel, control, v), 0) << control;
        return v;
    }
    static int State(int panel, int control, Attr attr)
    {
        int v = -1;
        EXPECT_GE(GetCtrlAttribute(panel, control, attr, v), 0) << control;
        return v;
    }
    std::array<uint16_t, 4> saved{};
};

} // namespace

TEST_F(PanelMap, RefreshThenCollectKeepsAValidSet)
{
    // Pointers to members let one loop fill the 16-bit fields; slope and offset are set separately
    // below.
    const std::pair<uint16_t ParameterSet::*, uint16_t> values[] = {
        {&ParameterSet::power, 700},        {&ParameterSet::polarity, 0},
        {&ParameterSet::evalMode, 2},       {&ParameterSet::evalBegin, 10},
        {&ParameterSet::evalEnd, 900},      {&ParameterSet::teachValue, 400},
        {&ParameterSet::upperTolerance, 50}, {&ParameterSet::lowerTolerance, 60},
        {&ParameterSet::average, 16},       {&ParameterSet::triggerMode, 2},
        {&ParameterSet::analogOutMode, 3},  {&ParameterSet::paperTriggThd, 200},
        {&ParameterSet::paperTriggMode, 1}, {&ParameterSet::videoThdFix, 45},
        {&ParameterSet::videoThdAuto, 80},  {&ParameterSet::filterType, 8},
        {&ParameterSet::analogZoomMode, 2}, {&ParameterSet::lowerVideoLimit, 35},
        {&ParameterSet::diagnosticsMode, 3}, {&ParameterSet::rs232Baudrate, 2},
        {&ParameterSet::powerMode, 0},      {&ParameterSet::para9, 9},
    };
    for (const auto& [field, v] : values)
        parameter.*field = v;
    // The slope is held in 1/1024 steps, so 1536 is 1.5; the offset is held around 32767, so 32867
    // is +100.
    parameter.umSlope = 1536;
    parameter.umOffset = 32867;
    // Copied before the refresh, so a value that the refresh wrongly repaired would show up as a
    // difference below.
    const ParameterSet shown = parameter;
    SetPanelValues();
    // Wipes the set, so that the values compared below have to come back from the controls and not
    // from what was stored before.
    SetParameterDefaults(parameter);
    parameter.powerMode = 0; // no control: the collection leaves it alone
    parameter.para9 = 9;
    parameter.videoThdAuto = 80; // in fixed mode the slider feeds only videoThdFix
    GetPanelValues();
    // Each table entry points to either a 16-bit or a 32-bit field; the null pointer of the pair
    // selects the other. The key names the field that failed.
    for (const ParaField& f : kParaFields)
        EXPECT_EQ(f.u16 ? parameter.*f.u16 : parameter.*f.i32, f.u16 ? shown.*f.u16 : shown.*f.i32) << f.key;
    // 4000 * 45 / 100 = 1800, checked at two ends of the array because the fixed threshold is one
    // level throughout.
    EXPECT_EQ(thdArray[0], 4000 * 45 / 100);
    EXPECT_EQ(thdArray[255], 4000 * 45 / 100);
}

TEST_F(PanelMap, SliderFollowsTheVideoThresholdMode)
{
    parameter.videoThdMode = 1;
    parameter.videoThdFix = 40;
    parameter.videoThdAuto = 80;
    SetPanelValues();
    EXPECT_EQ(Int(pPara2, PARA2_VTHD), 80);
    EXPECT_EQ(State(pPara2, PARA2_SAVETHD, Attr::Dimmed), 0);
    // One slider serves both thresholds. In mode 1 the 90 must go to videoThdAuto and leave the 40
    // in videoThdFix alone.
    SetCtrlVal(pPara2, PARA2_VTHD, 90);
    GetPanelValues();
    EXPECT_EQ(parameter.videoThdAuto, 90);
    EXPECT_EQ(parameter.videoThdFix, 40);

    parameter.videoThdMode = 0;
    SetPanelValues();
    // The 40 was never on the slider until now; the refresh takes it from the set when the mode
    // changes.
    EXPECT_EQ(Int(pPara2, PARA2_VTHD), 40);
    EXPECT_EQ(State(pPara2, PARA2_SAVETHD, Attr::Dimmed), 1);
    SetCtrlVal(pPara2, PARA2_VTHD, 55);
    GetPanelValues();
    EXPECT_EQ(parameter.videoThdFix, 55);
    EXPECT_EQ(parameter.videoThdAuto, 90);
}

TEST_F(PanelMap, DiagnosticsSwitchesFollowTheMode)
{
    // Expected state per mode: the two check boxes, the two verdict texts, the dimming of the low
    // limit group and of the status group, and the mode collected afterwards. The low limit group
    // is live only in modes 1 and 3, the status group in 1, 2 and 3.
    struct Case {
        uint16_t mode;
        int box18, box19;
        const char *verdict22, *verdict23;
        int dimLowLimit, dimStatus;
        uint16_t collected;
    };
    const Case cases[] = {
        {0, 0, 0, "not activated", "not activated", 1, 1, 0},
        {1, 1, 0, "activated", "not activated", 0, 0, 1},
        {2, 0, 1, "not activated", "activated", 1, 0, 2},
        {3, 1, 1, "activated", "activated", 0, 0, 3},
        // Bits the two boxes do not carry: shown as none, kept while the boxes stay as shown.
        {6, 0, 0, "not activated", "not activated", 1, 1, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        parameter.diagnosticsMode = c.mode;
        SetPanelValues();
        EXPECT_EQ(Int(pDiag, DIAG_CHECK_VLOW), c.box18);
        EXPECT_EQ(Int(pDiag, DIAG_CHECK_EDGE), c.box19);
        EXPECT_EQ(Text(pDiag, DIAG_VERDICT_VIDEO), c.verdict22);
        EXPECT_EQ(Text(pDiag, DIAG_VERDICT_EDGE), c.verdict23);
        EXPECT_EQ(State(pDiag, DIAG_VLOWLIMIT, Attr::Dimmed), c.dimLowLimit);
        EXPECT_EQ(State(pDiag, DIAG_VIDEOMAX, Attr::Dimmed), c.dimLowLimit);
        EXPECT_EQ(State(pPA, PANEL_DIAGLED, Attr::Dimmed), c.dimStatus);
        // Relies on the control numbers from DIAG_STATE_HI to DIAG_EDGECOUNT being consecutive; a
        // control inserted between them is checked too.
        for (int control = DIAG_STATE_HI; control <= DIAG_EDGECOUNT; ++control)
            EXPECT_EQ(State(pDiag, control, Attr::Dimmed), c.dimStatus) << control;
        // Collected with the boxes untouched, which is why mode 6 comes back as 6 although both
        // boxes read 0.
        GetPanelValues();
        EXPECT_EQ(parameter.diagnosticsMode, c.collected);
    }
    // A box the user ticks makes the boxes the value.
    SetCtrlVal(pDiag, DIAG_CHECK_EDGE, 1);
    // Carries on from the last case, mode 6 with both boxes clear. Ticking the edge box gives 2,
    // so the 4 that was kept so far is dropped.
    GetPanelValues();
    EXPECT_EQ(parameter.diagnosticsMode, 2);
}

TEST_F(PanelMap, OldFirmwareShowsNoDiagnosticsAndNoPaperTrigger)
{
    softversion = 321;
    // Both modes would light their controls at 322, so the dimming below can only come from the
    // version.
    parameter.diagnosticsMode = 3;
    parameter.paperTriggMode = 1;
    SetPanelValues();
    for (const int box : {DIAG_VERDICT_VIDEO, DIAG_VERDICT_EDGE}) {
        EXPECT_EQ(Text(pDiag, box), "not activated FW 3.21");
        EXPECT_EQ(State(pDiag, box, Attr::Dimmed), 1);
    }
    EXPECT_EQ(Int(pDiag, DIAG_CHECK_VLOW), 0); // check boxes left as they were
    for (const int control : {DIAG_PTRIG_AUTOTHD, DIAG_PTRIG_THD, DIAG_PTRIG_VALUE})
        EXPECT_EQ(State(pDiag, control, Attr::Dimmed), 1) << control;
    EXPECT_EQ(State(pPA, PANEL_PTRIGLED, Attr::Dimmed), 1);
}

TEST_F(PanelMap, PaperTriggerModeChoosesThresholdFieldOrAutoDisplay)
{
    struct Case {
        uint16_t mode;
        int dimmed, autoVisible, fieldVisible;
    };
    // Mode 3 is out of range and must end up dimmed like 0. The visibility columns of 0 and 3 are
    // not compared.
    const Case cases[] = {{2, 0, 1, 0}, {1, 0, 0, 1}, {0, 1, 0, 1}, {3, 1, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        parameter.paperTriggMode = c.mode;
        SetPanelValues();
        for (const int control : {DIAG_PTRIG_AUTOTHD, DIAG_PTRIG_THD, DIAG_PTRIG_VALUE})
            EXPECT_EQ(State(pDiag, control, Attr::Dimmed), c.dimmed) << control;
        EXPECT_EQ(State(pPA, PANEL_PTRIGLED, Attr::Dimmed), c.dimmed);
        if (c.mode == 0 || c.mode > 2)
            continue; // off: visibility stays as the last mode left it
        EXPECT_EQ(State(pDiag, DIAG_PTRIG_AUTOTHD, Attr::Visible), c.autoVisible);
        EXPECT_EQ(State(pDiag, DIAG_PTRIG_THD, Attr::Visible), c.fieldVisible);
    }
    // Depends on 3 being the last case in the table, since the set still holds what that refresh
    // left.
    EXPECT_EQ(parameter.paperTriggMode, 0); // 3 was repaired
}

TEST_F(PanelMap, AnalogOutputGroupShownOnlyForAModeAboveZero)
{
    for (const uint16_t mode : {3, 0, 8}) {
        parameter.analogOutMode = mode;
        SetPanelValues();
        // Read from the set after the refresh, not from the loop variable, so the expectation
        // follows the value the refresh leaves there.
        const int visible = parameter.analogOutMode > 0;
        for (const int control : {PANEL_ANAVALUE, PANEL_ANAMAX, PANEL_ANAMIN, PANEL_RESET, PANEL_ANAFRAME})
            EXPECT_EQ(State(pPA, control, Attr::Visible), visible) << mode << " " << control;
    }
}

TEST_F(PanelMap, CalibrationIsCollectedTruncatedAndShownUnsigned)
{
    SetCtrlVal(pCalib, CALIB_SLOPE, 1.5f);
    SetCtrlVal(pCalib, CALIB_OFFSET, -12.7f);
    GetPanelValues();
    EXPECT_EQ(parameter.umSlope, 1536);
    // The sum is truncated, not the offset: 32767 - 12.7 = 32754.3 gives 32754, while cutting
    // -12.7 to -12 first would give 32755.
    EXPECT_EQ(parameter.umOffset, 32754);

    parameter.umSlope = 2048;
    parameter.umOffset = 32867;
    parameter.upperTolerance = 100;
    parameter.lowerTolerance = 25;
    SetPanelValues();
    float slope = 0, offset = 0;
    GetCtrlVal(pCalib, CALIB_SLOPE, slope);
    GetCtrlVal(pCalib, CALIB_OFFSET, offset);
    EXPECT_FLOAT_EQ(slope, 2.0f);
    EXPECT_FLOAT_EQ(offset, 100.0f);
    double up = 0, lo = 0;
    GetCtrlVal(pPA, PANEL_TOLUP_MM, up);
    GetCtrlVal(pPA, PANEL_TOLLO_MM, lo);
    // Tolerances are shown scaled by the slope alone: 100 * 2.0 / 1000 = 0.2 and 25 * 2.0 / 1000 =
    // 0.05. The offset of 100 does not enter.
    EXPECT_DOUBLE_EQ(up, 0.2);
    EXPECT_DOUBLE_EQ(lo, 0.05);
}

TEST_F(PanelMap, RefreshRepairsAndRedrawsTheGraphs)
{
    parameter.evalEnd = 0;
    parameter.evalBegin = 2000;
    adcbuf.fill(1000);
    // A level apart from the fixed threshold of 1600, so the two curves can be told from each
    // other below.
    thdArrayVLIMIT.fill(300);
    SetPanelValues();
    // The repair is written into the set as well as shown: an end of 0 becomes 256 and a begin of
    // 2000, beyond the 1024 pixels, becomes 1.
    EXPECT_EQ(parameter.evalEnd, 256);
    EXPECT_EQ(parameter.evalBegin, 1);
    uint16_t shown = 0;
    GetCtrlVal(pPA, PANEL_EEND, shown);
    EXPECT_EQ(shown, 256);

    double min = 0, max = 0;
    ASSERT_GE(GetAxisRange(pPA, PANEL_BARGRAPH, Axis::X, min, max), 0);
    EXPECT_EQ(min, 1.0);
    EXPECT_EQ(max, 1024.0);
    double x = 0, y = 0;
    GetGraphCursor(pPA, PANEL_BARGRAPH, 3, x, y);
    // The cursor stands at the repaired end, so the repair must come before the drawing.
    EXPECT_EQ(x, 256.0);
    EXPECT_EQ(y, 0.75);
    const auto bars = GetGraphPlots(pPA, PANEL_BARGRAPH);
    ASSERT_FALSE(bars.empty());
    // Only the last plot in the list is looked at; a plot added after the grey rectangle would
    // break this.
    EXPECT_EQ(bars.back().kind, PlotKind::Rectangle);
    EXPECT_EQ(bars.back().fillColor, MakeColor(160, 160, 160));

    // Fixed mode: the fixed threshold in dark green; with the diagnostics toggle the low limit.
    auto hasCurve = [](int color, double level) {
        // Compares colour and first point only, which is enough for level curves; the empty check
        // guards front(). Exact comparison works because the levels are whole numbers.
        for (const PlotInfo& p : GetGraphPlots(pPA, PANEL_VIDEOGRAPH))
            if (p.kind == PlotKind::XY && p.color == color && !p.y.empty() && p.y.front() == level)
                return true;
        return false;
    };
    EXPECT_TRUE(hasCurve(VAL_DK_GREEN, 4000 * 40 / 100));
    SetCtrlVal(pPA, PANEL_TOGG_DIAG, 1);
    // The toggle is set by code, so the graph is checked only after another refresh. The green
    // curve must then be gone, not merely drawn over.
    SetPanelValues();
    EXPECT_TRUE(hasCurve(VAL_ORANGE, 300));
    EXPECT_FALSE(hasCurve(VAL_DK_GREEN, 4000 * 40 / 100));
}

TEST_F(PanelMap, OlderParameterFileRoundTrip)
{
    // The process id keeps test runs going on at the same time out of each other's directory.
    const fs::path dir = fs::temp_directory_path() / ("drav-panelmap-cfg-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // SendParaToFile writes to this global path without a dialog, as the single popup call counted
    // below confirms.
    file_name = (dir / "KVEMpara.cfg").string();
    parameter.power = 321;
    parameter.umSlope = 100 * 1024; // both must survive the calibration panel's float fields
    parameter.umOffset = YOFFSET - 100;
    SetPanelValues();
    ASSERT_EQ(SendParaToFile(), 0);
    std::ifstream in(file_name);
    std::vector<uint32_t> numbers;
    for (uint32_t n; in >> n;)
        numbers.push_back(n);
    // ASSERT, because the indexing below needs all thirty numbers.
    ASSERT_EQ(numbers.size(), 30u);
    EXPECT_EQ(numbers[0], 321u);
    // 100 * 1024 = 102400 = 0x19000, which splits into the low word 0x9000 and the high word 1.
    EXPECT_EQ(numbers[26], 0x9000u); // um-Slope, low word first
    EXPECT_EQ(numbers[27], 0x1u);
    EXPECT_EQ(numbers[28], 32667u);
    EXPECT_EQ(numbers[29], 0u);

    const ParameterSet written = parameter;
    SetParameterDefaults(parameter);
    // Must be queued before the read, which opens its dialog at once.
    QueuePopupAnswer(1, file_name);
    EXPECT_GT(ReadParaFromFile(), 0);
    for (const ParaField& f : kParaFields)
        EXPECT_EQ(f.u16 ? parameter.*f.u16 : parameter.*f.i32, f.u16 ? written.*f.u16 : written.*f.i32) << f.key;
    auto calls = TakePopupCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].title, "K-VEM-QA-Series-Parameter-File");
    // The dialog is offered the bare file name, without the directory.
    EXPECT_EQ(calls[0].text, "KVEMpara.cfg");

    // cancelled, or a file of fewer than thirty numbers: nothing changes
    SetParameterDefaults(parameter);
    QueuePopupAnswer(0);
    // The return value tells three outcomes apart: positive for a file read, 0 for a cancelled
    // dialog, negative for a failure.
    EXPECT_EQ(ReadParaFromFile(), 0);
    // The temporary stream is closed at the end of this statement, so the numbers are on disk
    // before the read.
    std::ofstream(dir / "short.cfg") << "1\n2\n3\n";
    QueuePopupAnswer(1, (dir / "short.cfg").string());
    EXPECT_LT(ReadParaFromFile(), 0);
    // 500 is the default; a reader that stored numbers before counting them would have left 1
    // here.
    EXPECT_EQ(parameter.power, 500);
    fs::remove_all(dir);
}
