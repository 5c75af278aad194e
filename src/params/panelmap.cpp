/*
 * Moves values between the shared parameter set and the panel controls in both directions, and
 * adjusts what the panels show to match. GetPanelValues copies the controls into parameter without
 * range checks. SetPanelValues goes the other way: it first applies the repair rules, then writes
 * the controls, then runs the Show helpers, which read the repaired globals. Both directions share
 * the table kCtrlFields, while the threshold slider, the diagnostics boxes and the calibration
 * need conversions of their own.
 */
#include "params/panelmap.h"

#include <array>
#include <cmath>

#include "app/main.h"
#include "app/uir.h"
#include "commands/gui.h"
#include "link/com232.h"
#include "platform/ui.h"
#include "views/video.h"

namespace {

using Field = uint16_t ParameterSet::*;

// ---- repair rules ----------------------------------------------------------------------------
enum class Rule {
    AboveTo,         // value > limit becomes to
    BelowTo,         // value < limit becomes to
    AboveVirtTo,     // value > ccdvirtpixel becomes to
    AboveVirtToVirt, // value > ccdvirtpixel becomes ccdvirtpixel
};
// limit is read only by AboveTo and BelowTo, and to is ignored by AboveVirtToVirt, so the zeros in
// those places of the table have no effect.
struct RepairRule {
    Field field;
    Rule rule;
    uint16_t limit;
    uint16_t to;
};
// In the order the refresh applies them; later rules see the results of earlier ones.
constexpr std::array<RepairRule, 23> kRepairRules = {{
    {&ParameterSet::power, Rule::AboveTo, 1000, 500},
    {&ParameterSet::analogOutMode, Rule::AboveTo, 7, 0},
    {&ParameterSet::polarity, Rule::AboveTo, 1, 1},
    {&ParameterSet::evalMode, Rule::AboveTo, 3, 4},
    {&ParameterSet::upperTolerance, Rule::AboveVirtToVirt, 0, 0},
    {&ParameterSet::upperTolerance, Rule::BelowTo, 1, 1},
    {&ParameterSet::lowerTolerance, Rule::BelowTo, 1, 1},
    {&ParameterSet::videoThdMode, Rule::AboveTo, 1, 0},
    {&ParameterSet::evalBegin, Rule::AboveVirtTo, 0, 1},
    {&ParameterSet::evalEnd, Rule::AboveVirtToVirt, 0, 0},
    {&ParameterSet::evalEnd, Rule::BelowTo, 1, 256},
    {&ParameterSet::triggerMode, Rule::AboveTo, 4, 0},
    {&ParameterSet::paperTriggThd, Rule::AboveTo, 1000, 100},
    {&ParameterSet::paperTriggMode, Rule::AboveTo, 2, 0},
    {&ParameterSet::average, Rule::AboveTo, 256, 256},
    {&ParameterSet::powerMode, Rule::AboveTo, 1, 1},
    {&ParameterSet::rs232Mode, Rule::AboveTo, 4, 0},
    {&ParameterSet::rs232Baudrate, Rule::AboveTo, 4, 1},
    {&ParameterSet::filterType, Rule::AboveTo, 64, 2},
    {&ParameterSet::videoThdFix, Rule::AboveTo, 950, 950},
    {&ParameterSet::videoThdFix, Rule::BelowTo, 10, 10},
    {&ParameterSet::videoThdAuto, Rule::AboveTo, 950, 950},
    {&ParameterSet::videoThdAuto, Rule::BelowTo, 10, 10},
}};

// ---- controls holding one 16-bit field each ------------------------------------------------------
struct CtrlField {
    // Address of the global panel handle, not its value, so each use sees the handle as it is at
    // that moment.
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

// ---- diagnostics switches by diagnosticsMode ----------------------------------------------------
struct DiagState {
    int box18;
    int box19;
    const char* verdict22;
    const char* verdict23;
    int dimLowLimit; // pDiag 5 and 8
    int dimStatus;   // pPA 46 and pDiag 9 to 15
};
// Indexed by diagnosticsMode, which ReadCheckBoxes builds as vlow + 2 * edge: with only the edge
// box at 1 the mode is 2 and the third row applies. The row order must follow that formula.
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

// Gives all elements the same level, so the array has to be refilled whenever videoThdFix changes.
void FillFixedThreshold() { thdArray.fill(FixedThresholdLevel()); }

// Both boxes must be read before the mode changes; if either read fails, the previous
// diagnosticsMode stays.
void ReadCheckBoxes()
{
    int vlow = 0, edge = 0;
    if (GetCtrlVal(pDiag, DIAG_CHECK_VLOW, vlow) >= 0 && GetCtrlVal(pDiag, DIAG_CHECK_EDGE, edge) >= 0)
        parameter.diagnosticsMode = static_cast<uint16_t>(vlow + 2 * edge);
}

// A slope of 1.5 is stored as 1536 (1024 steps per unit) and an offset is stored raised by
// YOFFSET; CalibSlope and CalibOffset undo this. The two reads are independent, so a failure of
// one does not block the other.
void ReadCalibration()
{
    float offset = 0.0f, slope = 0.0f;
    if (GetCtrlVal(pCalib, CALIB_SLOPE, slope) >= 0)
        parameter.umSlope = CalibToInt32(static_cast<double>(slope) * 1024.0);
    if (GetCtrlVal(pCalib, CALIB_OFFSET, offset) >= 0)
        parameter.umOffset = CalibToInt32(YOFFSET + static_cast<double>(offset));
}

// Below kFirstFullFirmware only the two verdict texts are written and dimmed; this function then
// leaves the boxes and the other diagnostics controls as they were.
void ShowDiagnosticsSwitches()
{
    if (softversion < kFirstFullFirmware) {
        for (const int box : {DIAG_VERDICT_VIDEO, DIAG_VERDICT_EDGE}) {
            SetCtrlVal(pDiag, box, kNotInFirmware);
            Dim(pDiag, box, 1);
        }
        return;
    }
    // No repair rule covers diagnosticsMode, so this check keeps the index inside the four rows: a
    // mode of 7 is shown as row 0, while the field itself stays 7.
    const DiagState& s = kDiagStates[parameter.diagnosticsMode <= 3 ? parameter.diagnosticsMode : 0];
    SetCtrlVal(pDiag, DIAG_CHECK_VLOW, s.box18);
    SetCtrlVal(pDiag, DIAG_CHECK_EDGE, s.box19);
    SetCtrlVal(pDiag, DIAG_VERDICT_VIDEO, s.verdict22);
    SetCtrlVal(pDiag, DIAG_VERDICT_EDGE, s.verdict23);
    Dim(pDiag, DIAG_VLOWLIMIT, s.dimLowLimit);
    Dim(pDiag, DIAG_VIDEOMAX, s.dimLowLimit);
    Dim(pPA, PANEL_DIAGLED, s.dimStatus);
    // Relies on the control ids from DIAG_STATE_HI to DIAG_EDGECOUNT being consecutive; a control
    // numbered between them is dimmed along with the rest.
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
    // thdArray must hold the current level before it is plotted below; thdArrayEE is plotted as it
    // stands.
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
    // When off, the threshold controls are only dimmed; which of the two is visible stays as it
    // was.
    if (off)
        return;
    // The two threshold controls are alternatives: mode 1 shows DIAG_PTRIG_THD, any other non-zero
    // mode shows DIAG_PTRIG_AUTOTHD.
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
    // Read as unsigned, as in CalibSlope. Dividing by 1024000 removes the 1024 scale and a further
    // factor of 1000: umSlope 1024 with a tolerance of 100 shows 0.1.
    const double slope = static_cast<uint32_t>(parameter.umSlope);
    SetCtrlVal(pPA, PANEL_TOLUP_MM, slope * parameter.upperTolerance / 1024000.0);
    SetCtrlVal(pPA, PANEL_TOLLO_MM, slope * parameter.lowerTolerance / 1024000.0);
    SetGraphCursor(pPA, PANEL_BARGRAPH, 2, parameter.evalBegin, 0.75);
    SetGraphCursor(pPA, PANEL_BARGRAPH, 3, parameter.evalEnd, 0.75);
    PlotRectangle(pPA, PANEL_BARGRAPH, 0.0, 0.0, ccdvirtpixel, 1.0, kGrey, kGrey);
}

} // namespace

// Changes set in place, one rule after the other. The order matters: with ccdvirtpixel 0, an
// upperTolerance of 100 is first cut to 0 and then lifted to 1 by the following rule. Fields
// without a rule, such as teachValue, pass unchanged.
void RepairParameterSet(ParameterSet& set, uint16_t ccdvirtpixel)
{
    for (const RepairRule& r : kRepairRules) {
        uint16_t& v = set.*r.field;
        switch (r.rule) {
        case Rule::AboveTo:
            if (v > r.limit)
                v = r.to;
            break;
        case Rule::BelowTo:
            if (v < r.limit)
                v = r.to;
            break;
        case Rule::AboveVirtTo:
            if (v > ccdvirtpixel)
                v = r.to;
            break;
        case Rule::AboveVirtToVirt:
            if (v > ccdvirtpixel)
                v = ccdvirtpixel;
            break;
        }
    }
}

// Truncates toward zero and saturates at both ends, because casting a double outside the target
// range to an integer is undefined behaviour. NaN gives 0. The accepted range runs from INT32_MIN
// to UINT32_MAX, so one int32_t field can carry signed or unsigned content.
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
    // Going through uint32_t keeps values above INT32_MAX: 3000000000 is stored as -1294967296,
    // and the unsigned casts in CalibSlope and CalibOffset turn it back into 3000000000.
    return static_cast<int32_t>(static_cast<uint32_t>(t));
}

float CalibSlope(const ParameterSet& set)
{
    return static_cast<float>(static_cast<uint32_t>(set.umSlope) / 1024.0);
}

float CalibOffset(const ParameterSet& set)
{
    return static_cast<float>(static_cast<double>(static_cast<uint32_t>(set.umOffset)) - YOFFSET);
}

// Returns false and leaves panel and control untouched for a field outside kCtrlFields, such as
// videoThdFix, whose slider is shared, or diagnosticsMode, which is built from two boxes.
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

// The table loop has to come first: it brings in videoThdMode, which decides whether the slider
// value goes to videoThdFix or videoThdAuto.
void GetPanelValues()
{
    for (const CtrlField& c : kCtrlFields)
        GetCtrlVal(*c.panel, c.control, parameter.*c.field);
    // One slider serves both thresholds; its meaning follows the mode just read.
    int slider = 0;
    if (GetCtrlVal(pPara2, PARA2_VTHD, slider) >= 0)
        (parameter.videoThdMode == 0 ? parameter.videoThdFix : parameter.videoThdAuto) =
            static_cast<uint16_t>(static_cast<uint32_t>(slider) & 0xFFFFu);
    ReadCheckBoxes();
    ReadCalibration();
    // Comes last because the level derives from videoThdFix, which the slider may just have
    // changed.
    FillFixedThreshold();
}

// The repair has to precede everything else, since the controls, the mode-dependent dimming and
// the graph cursors all take their values from parameter.
void SetPanelValues()
{
    RepairParameterSet(parameter, ccdvirtpixel);
    const float slope = CalibSlope(parameter);
    const float offset = CalibOffset(parameter);
    for (const CtrlField& c : kCtrlFields)
        SetCtrlVal(*c.panel, c.control, parameter.*c.field);
    SetCtrlVal(pPara2, PARA2_VTHD, parameter.videoThdFix);
    ShowDiagnosticsSwitches();
    SetCtrlVal(pCalib, CALIB_SLOPE, slope);
    SetCtrlVal(pCalib, CALIB_OFFSET, offset);
    ShowVideoThreshold();
    ShowPaperTrigger();
    ShowReceiverAndAnalogStates();
    // ShowVideoThreshold fills thdArray only in fixed mode; this call covers the other mode too,
    // so the array matches videoThdFix either way.
    FillFixedThreshold();
    ShowBarGraph();
}
