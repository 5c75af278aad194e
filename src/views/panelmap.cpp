#include "views/panelmap.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "link/com232.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "platform/ui.h"
#include "views/unsent.h"
#include "views/video.h"

namespace {

using Field = uint16_t ParameterSet::*;

// ---- controls holding one 16-bit field each ------------------------------------------------------
struct CtrlField {
    const int* panel;
    int control;
    Field field;
};
// In the order the refresh writes them; the collection reads the same controls.
const std::array<CtrlField, 18> kCtrlFields = {{
    {&pPara1, PARA1_POLARITY, &ParameterSet::polarity},
    {&pPara1, PARA1_EVALMODE, &ParameterSet::evalMode},
    {&pPara1, PARA1_AVERAGE, &ParameterSet::average},
    {&pPara1, PARA1_TOLUP, &ParameterSet::upperTolerance},
    {&pPara1, PARA1_TOLLO, &ParameterSet::lowerTolerance},
    {&pPara1, PARA1_ANAMODE, &ParameterSet::analogOutMode},
    {&pPara1, PARA1_ZOOMMODE, &ParameterSet::analogZoomMode},
    {&pPara1, PARA1_TRIGMODE, &ParameterSet::triggerMode},
    {&pPara2, PARA2_POWER, &ParameterSet::power},
    {&pPara2, PARA2_VTHDMODE, &ParameterSet::videoThdMode},
    {&pPara2, PARA2_TEACHVALUE, &ParameterSet::teachValue},
    {&pPara2, PARA2_FILTER, &ParameterSet::filterType},
    {&pConn, CONN_BAUDRATE, &ParameterSet::rs232Baudrate},
    {&pPA, PANEL_EBEG, &ParameterSet::evalBegin},
    {&pPA, PANEL_EEND, &ParameterSet::evalEnd},
    {&pDiag, DIAG_PTRIG_THD, &ParameterSet::paperTriggThd},
    {&pDiag, DIAG_PTRIG_MODE, &ParameterSet::paperTriggMode},
    {&pDiag, DIAG_VLOWLIMIT, &ParameterSet::lowerVideoLimit},
}};

// ---- what the last refresh left on the controls ------------------------------------------------
// Not every control can show every word of its field: a slider shorter than the 16-bit range,
// a calibration value beyond its field, diagnostics bits the two check boxes do not carry.
// A set that was read and not edited still goes back word for word: while a control reads
// what the refresh left on it, the collection takes the word the refresh showed there.
struct Shown {
    bool valid = false;
    double reads = 0.0; // the control's value right after the refresh
    uint32_t word = 0;  // the field the refresh showed
};
std::array<Shown, std::tuple_size_v<decltype(kCtrlFields)>> shownFields;
Shown shownSlope, shownOffset, shownDiagnostics;

double ReadBack(int panel, int control)
{
    double v = 0.0;
    return GetCtrlVal(panel, control, v) >= 0 ? v : std::nan("");
}

Shown Remember(double reads, uint32_t word) { return {true, reads, word}; }

// The word to collect: the remembered one while the control is as the refresh left it.
template <class T>
T Collect(const Shown& shown, double reads, T fromControl)
{
    return shown.valid && shown.reads == reads ? static_cast<T>(shown.word) : fromControl;
}

double DiagnosticsBoxes()
{
    return ReadBack(pDiag, DIAG_CHECK_VLOW) + 2 * ReadBack(pDiag, DIAG_CHECK_EDGE);
}

// Decimals the slope n / 1024 needs to be shown exactly (at most ten), at least three.
int SlopeDecimals(uint32_t n)
{
    constexpr int kShown = 3, kExact = 10;
    const int twos = n == 0 ? kExact : std::min(std::countr_zero(n), kExact);
    return std::max(kShown, kExact - twos);
}

// ---- diagnostics switches by diagnosticsMode ----------------------------------------------------
struct DiagState {
    int box18;
    int box19;
    const char* verdict22;
    const char* verdict23;
    int dimLowLimit; // pDiag 5 and 8
    int dimStatus;   // pPA 46 and pDiag 9 to 15
};
constexpr std::array<DiagState, 4> kDiagStates = {{
    {0, 0, "not activated", "not activated", 1, 1},
    {1, 0, "activated", "not activated", 0, 0},
    {0, 1, "not activated", "activated", 1, 0},
    {1, 1, "activated", "activated", 0, 0},
}};
constexpr const char* kNotInFirmware = "not activated FW 3.21";
constexpr uint16_t kFirstFullFirmware = 322; // diagnostics switches and paper trigger
constexpr int kGrey = MakeColor(160, 160, 160);

void Dim(int panel, int control, int dimmed) { SetCtrlAttribute(panel, control, Attr::Dimmed, dimmed); }
void Show(int panel, int control, int visible) { SetCtrlAttribute(panel, control, Attr::Visible, visible); }

uint16_t FixedThresholdLevel()
{
    return static_cast<uint16_t>(uint32_t{ADCMAX} * parameter.videoThdFix / 100);
}

void FillFixedThreshold() { thdArray.fill(FixedThresholdLevel()); }

void ReadCheckBoxes(ParameterSet& set)
{
    int vlow = 0, edge = 0;
    if (GetCtrlVal(pDiag, DIAG_CHECK_VLOW, vlow) >= 0 && GetCtrlVal(pDiag, DIAG_CHECK_EDGE, edge) >= 0)
        set.diagnosticsMode = Collect(shownDiagnostics, DiagnosticsBoxes(), static_cast<uint16_t>(vlow + 2 * edge));
}

// Read as doubles: a float's 24 bits cannot hold every 32-bit value.
void ReadCalibration(ParameterSet& set)
{
    const double slope = ReadBack(pCalib, CALIB_SLOPE);
    const double offset = ReadBack(pCalib, CALIB_OFFSET);
    if (!std::isnan(slope))
        set.umSlope = Collect(shownSlope, slope, CalibToInt32(slope * 1024.0));
    if (!std::isnan(offset))
        set.umOffset = Collect(shownOffset, offset, CalibToInt32(YOFFSET + offset));
}

void CollectPanels(ParameterSet& set)
{
    for (size_t i = 0; i < kCtrlFields.size(); ++i) {
        const CtrlField& c = kCtrlFields[i];
        uint16_t v = 0;
        if (GetCtrlVal(*c.panel, c.control, v) >= 0)
            set.*c.field = Collect(shownFields[i], ReadBack(*c.panel, c.control), v);
    }
    // One slider serves both thresholds; its meaning follows the mode just read.
    int slider = 0;
    if (GetCtrlVal(pPara2, PARA2_VTHD, slider) >= 0)
        (set.videoThdMode == 0 ? set.videoThdFix : set.videoThdAuto) =
            static_cast<uint16_t>(static_cast<uint32_t>(slider) & 0xFFFFu);
    ReadCheckBoxes(set);
    ReadCalibration(set);
}

void ShowCalibration()
{
    const uint32_t slope = static_cast<uint32_t>(parameter.umSlope);
    SetCtrlAttribute(pCalib, CALIB_SLOPE, Attr::Precision, SlopeDecimals(slope));
    SetCtrlVal(pCalib, CALIB_SLOPE, CalibSlope(parameter));
    SetCtrlVal(pCalib, CALIB_OFFSET, CalibOffset(parameter));
}

void RememberShownValues()
{
    for (size_t i = 0; i < kCtrlFields.size(); ++i) {
        const CtrlField& c = kCtrlFields[i];
        shownFields[i] = Remember(ReadBack(*c.panel, c.control), parameter.*c.field);
    }
    shownDiagnostics = Remember(DiagnosticsBoxes(), parameter.diagnosticsMode);
    shownSlope = Remember(ReadBack(pCalib, CALIB_SLOPE), static_cast<uint32_t>(parameter.umSlope));
    shownOffset = Remember(ReadBack(pCalib, CALIB_OFFSET), static_cast<uint32_t>(parameter.umOffset));
}

void ShowDiagnosticsSwitches()
{
    if (softversion < kFirstFullFirmware) {
        for (const int box : {DIAG_VERDICT_VIDEO, DIAG_VERDICT_EDGE}) {
            SetCtrlVal(pDiag, box, kNotInFirmware);
            Dim(pDiag, box, 1);
        }
        return;
    }
    const DiagState& s = kDiagStates[parameter.diagnosticsMode <= 3 ? parameter.diagnosticsMode : 0];
    SetCtrlVal(pDiag, DIAG_CHECK_VLOW, s.box18);
    SetCtrlVal(pDiag, DIAG_CHECK_EDGE, s.box19);
    SetCtrlVal(pDiag, DIAG_VERDICT_VIDEO, s.verdict22);
    SetCtrlVal(pDiag, DIAG_VERDICT_EDGE, s.verdict23);
    Dim(pDiag, DIAG_VLOWLIMIT, s.dimLowLimit);
    Dim(pDiag, DIAG_VIDEOMAX, s.dimLowLimit);
    Dim(pPA, PANEL_DIAGLED, s.dimStatus);
    for (int control = DIAG_STATE_HI; control <= DIAG_EDGECOUNT; ++control)
        Dim(pDiag, control, s.dimStatus);
}

// The slider shows the threshold of the current mode; the graph shows the profile with the
// low-limit curve when the diagnostics toggle is on, else with the mode's threshold curve.
void ShowVideoThreshold()
{
    int diagToggle = 0;
    GetCtrlVal(pPA, PANEL_TOGG_DIAG, diagToggle);
    const bool fixed = parameter.videoThdMode == 0;
    SetCtrlVal(pPara2, PARA2_VTHD, fixed ? parameter.videoThdFix : parameter.videoThdAuto);
    Dim(pPara2, PARA2_SAVETHD, fixed ? 1 : 0);
    if (fixed)
        FillFixedThreshold();
    if (diagToggle)
        PlotVIDEOCurve(adcbuf, thdArrayVLIMIT, xArray, VAL_ORANGE);
    else
        PlotVIDEOCurve(adcbuf, fixed ? thdArray : thdArrayEE, xArray, VAL_DK_GREEN);
}

void ShowPaperTrigger()
{
    const int off = softversion < kFirstFullFirmware || parameter.paperTriggMode == 0;
    for (const int control : {DIAG_PTRIG_AUTOTHD, DIAG_PTRIG_THD, DIAG_PTRIG_VALUE})
        Dim(pDiag, control, off);
    Dim(pPA, PANEL_PTRIGLED, off);
    if (off)
        return;
    const bool fix = parameter.paperTriggMode == 1;
    Show(pDiag, DIAG_PTRIG_AUTOTHD, fix ? 0 : 1);
    Show(pDiag, DIAG_PTRIG_THD, fix ? 1 : 0);
}

void ShowReceiverAndAnalogStates()
{
    if (ccdtype > 100) {
        Dim(pPara2, PARA2_SAVETHD, parameter.videoThdMode == 0 ? 1 : 0);
        Dim(pPara2, PARA2_FILTER, 0);
        Dim(pPara2, PARA2_VTHDMODE, 0);
    }
    const int analog = parameter.analogOutMode > 0;
    for (const int control : {PANEL_ANAVALUE, PANEL_ANAMAX, PANEL_ANAMIN, PANEL_RESET, PANEL_ANAFRAME})
        Show(pPA, control, analog);
}

void ShowBarGraph()
{
    SetAxisScalingMode(pPA, PANEL_BARGRAPH, Axis::X, AxisMode::Manual, 1.0, ccdvirtpixel);
    const double slope = static_cast<uint32_t>(parameter.umSlope);
    SetCtrlVal(pPA, PANEL_TOLUP_MM, slope * parameter.upperTolerance / 1024000.0);
    SetCtrlVal(pPA, PANEL_TOLLO_MM, slope * parameter.lowerTolerance / 1024000.0);
    SetGraphCursor(pPA, PANEL_BARGRAPH, 2, parameter.evalBegin, 0.75);
    SetGraphCursor(pPA, PANEL_BARGRAPH, 3, parameter.evalEnd, 0.75);
    // Each refresh (every GET, the settings file) replaces its own backdrop if it is still
    // there: stacked, they would pile up without end and slow every repaint of the graph.
    static int backdrop = 0;
    if (backdrop > 0)
        DeleteGraphPlot(pPA, PANEL_BARGRAPH, backdrop);
    backdrop = PlotRectangle(pPA, PANEL_BARGRAPH, 0.0, 0.0, ccdvirtpixel, 1.0, kGrey, kGrey);
}

} // namespace

int32_t CalibToInt32(double value)
{
    if (std::isnan(value))
        return 0;
    const double t = std::trunc(value);
    if (t <= -2147483648.0)
        return INT32_MIN;
    if (t >= 4294967295.0)
        return static_cast<int32_t>(UINT32_MAX);
    if (t < 0)
        return static_cast<int32_t>(t);
    return static_cast<int32_t>(static_cast<uint32_t>(t));
}

double CalibSlope(const ParameterSet& set) { return static_cast<uint32_t>(set.umSlope) / 1024.0; }

double CalibOffset(const ParameterSet& set)
{
    return static_cast<double>(static_cast<uint32_t>(set.umOffset)) - YOFFSET;
}

bool ControlOfField(uint16_t ParameterSet::*field, int& panel, int& control)
{
    for (const CtrlField& f : kCtrlFields)
        if (f.field == field) {
            panel = *f.panel;
            control = f.control;
            return true;
        }
    return false;
}

void GetPanelValues()
{
    CollectPanels(parameter);
    FillFixedThreshold();
}

ParameterSet PanelValues()
{
    ParameterSet set = parameter;
    CollectPanels(set);
    return set;
}

void SetPanelValues()
{
    RepairParameterSet(parameter, ccdvirtpixel);
    for (const CtrlField& c : kCtrlFields)
        SetCtrlVal(*c.panel, c.control, parameter.*c.field);
    SetCtrlVal(pPara2, PARA2_VTHD, parameter.videoThdFix);
    ShowDiagnosticsSwitches();
    ShowCalibration();
    ShowVideoThreshold();
    ShowPaperTrigger();
    ShowReceiverAndAnalogStates();
    FillFixedThreshold();
    ShowBarGraph();
    RememberShownValues();
    RefreshUnsentMarks();
}
