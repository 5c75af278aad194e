/*
 * Reacts to edits and right clicks on the controls of three parameter panels and adjusts the
 * displays that depend on them. Each callback picks the event it cares about, hands it to a helper
 * in the unnamed namespace and ends in AnswerRightClick, which looks the help row up through
 * ShowParameterHelp. The helpers read the control, take stored values from `parameter` without
 * writing it, and mostly change controls on the main panel pPA. The threshold helpers also share
 * the profile and threshold arrays with the video graph, so a left click that fetches a profile
 * has to come before the commit that draws from it.
 */
#include "views/handlers.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "link/com232.h"
#include "panels/help.h"
#include "panels/uir.h"
#include "params/parameter.h"
#include "platform/ui.h"
#include "views/video.h"

namespace {

// ---- help texts ---------------------------------------------------------------------------
// One table a panel; the boxes are the main panel's.
const HelpSpot kPara1Help[] = {
    {PARA1_EVALMODE, PANEL_HELP1, 1, 20, -10,
     "EVALUATION-MODE:\nDrop-down element to select an\nevaluation mode at the DRAV-sensor."},
    {PARA1_POLARITY, PANEL_HELP1, 1, 20, -10,
     "POLARITY:\nDrop-down element to change the polarity\n"
     "(0V,+24VDC) of the digital outputs OUTx,\nof the DRAV-sensor."},
    {PARA1_AVERAGE, PANEL_HELP2, 1, 20, -10,
     "AVERAGE:\nNumber of CCD-scans which are stored\n"
     "in a ring-buffer. On each main-loop-cycle\na mean-value is calculated out of the\n"
     "the ring-buffer.\nThe switching frequency is not reduced!\n"
     "Averaging affects the analog output\nvoltage (lowpass-behaviour)."},
    {PARA1_ZOOMMODE, PANEL_HELP1, 1, 20, -10,
     "ZOOM-MODE:\nDrop-down element to preset the zoom \nmode of the analog output. \n"},
    {PARA1_TRIGMODE, PANEL_HELP1, 1, 20, -10,
     "EXT-IN0-MODE:\nSelect the working-mode of IN0 at the DRAV.\n"
     "For external IN0 modes use <pin3/green> of \n8-pole. female connector."},
    {PARA1_ANAMODE, PANEL_HELP1, 1, 20, -10,
     "ANALOG-OUT:\nDrop-down element to preset the mode\n"
     "of the analog output. The analog-output\nis connected to /pin8/red/8-pole socket."},
    {PARA1_TOLUP, PANEL_HELP1, 1, 20, -10,
     "TOLERANCE-HIGH:\nNumerical input field to preset the upper\n"
     "tolerance limit in [pixel] at the hardware."},
    {PARA1_TOLLO, PANEL_HELP1, 1, 20, -10,
     "TOLERANCE-LOW:\nNumerical input field to preset the lower\n"
     "tolerance limit in [pixel] at the hardware."},
};

// Teach, teach value and threshold storage are maintenance commands; their help is here.
const HelpSpot kPara2Help[] = {
    {PARA2_POWER, PANEL_HELP1, 1, 160, -10,
     "POWER:\nWith this slider, the power of the light-\nsource at the DRAV-transmitter can be set."},
    {PARA2_VTHD, PANEL_HELP1, 1, 35, -10,
     "V-THD:\nWith this slider, the video-threshold for\n"
     "the calculation of the edges can be set.\nIt is displayed by the green horiz. line!"},
    {PARA2_VTHDMODE, PANEL_HELP1, 1, 20, -10,
     "VIDEO-THD-MODE:\nFIXED: Horizontal video-threshold is used. \n"
     "AUTO:  Video-threshold is calculated from\nthe intensity profile."},
    {PARA2_FILTER, PANEL_HELP1, 1, 20, -10,
     "SMOOTH-VIDEO-SIGNAL:\nActivate/Deactivate digital filtering of the\nvideo-signal.\n"
     "A moving average of n-th order is applied\nto the video-data."},
    {PARA2_FREE, PANEL_HELP1, 1, 20, -10,
     "FREE USE:\nDrop-down element ... \nfree use ...          \nfree use ..."},
    {PARA2_TEACH, PANEL_HELP1, 0, 100, -10,
     "TEACH-BUTTON:\nStart teach procedure at DRAV-sensor.\nThe actual pixel-position == teach value"},
    {PARA2_TEACHVALUE, PANEL_HELP1, 1, 130, -5,
     "TEACH-VALUE [Pixel]:\nEdit-field to preset the pixel-position\nof the setpoint value == teach value."},
    {PARA2_SAVETHD, PANEL_HELP1, 1, 165, -10,
     "SAVE V-THD:\nWith this button the actual video-threshold\nis stored to the EEPROM of the "
     "sensor.\nATTENTION: LIGHT-MEASURING \nSECTION MUST BE FREE !"},
};

const HelpSpot kDiagHelp[] = {
    {DIAG_VLOWLIMIT, PANEL_HELP2, 1, 35, -10,
     "VIDEO-LOW-LIMIT:\nWith this slider, the lower limit for\nthe video profile can be set.\n"
     "This limit is used for diagnostics \nof the laser-beam-profile."},
    {DIAG_PTRIG_MODE, PANEL_HELP2, 1, 130, -5,
     "PAPER-TRIGGER-SENSOR-MODE:\nSet the working-mode of the paper-trigger-sensor\n"
     "OFF:  disable paper-trigger-sensor.\nFIX:  use fix parameter-value for threshold.\n"
     "AUTO: calc internal-automatic threshold."},
    {DIAG_CHECK_VLOW, PANEL_HELP1, 1, 170, -10,
     "CHECK-BOX-VIDEO-LOW-LIMIT:\nActivate/deactivate control of\n"
     "the video profile average-value.\nIf the video-average is < LO-LIMIT\n"
     "OUT2/pin7/blue is set."},
    {DIAG_CHECK_EDGE, PANEL_HELP1, 1, 190, -10,
     "CHECK-BOX-EDGE:\nActivate/deactivate control the number\n"
     "of edges if CCD-receiver is uncovered.\nIf edges occur, status/error-output\n"
     "OUT2/pin7/blue is set."},
};

// Ties a panel's handle to its help rows. The handle is held by address and read at each lookup,
// so a handle assigned after this table was initialised is still found.
struct PanelHelp {
    const int* panel;
    std::span<const HelpSpot> rows;
};
// A panel needs its row here before any of its controls can show help; ShowParameterHelp searches
// nothing else.
const PanelHelp kPanelHelp[] = {{&pPara1, kPara1Help}, {&pPara2, kPara2Help}, {&pDiag, kDiagHelp}};

// Up to this firmware the lower-tolerance field is the one symmetric tolerance.
constexpr uint16_t kLastSymmetricFirmware = 302;
// Stands in for the PARA1_TOLLO row of kPara1Help, with the same help box and offsets; only the
// text differs.
const HelpSpot kSymmetricToleranceHelp = {PARA1_TOLLO, PANEL_HELP1, 1, 20, -10,
                                          "TOLERANCE-VALUE:\nNumerical input field to preset the lower\n"
                                          "and upper tolerance limit in [pixel] \nat the hardware."};

// The common tail of the handlers. It returns 0 for every event, so a handler can do its own work
// first and then return this result.
int AnswerRightClick(int panel, int control, Event event)
{
    if (event == Event::RightClick)
        ShowParameterHelp(panel, control);
    return 0;
}

// The two helpers count in opposite senses: 1 greys a control out in Dim, while 1 makes it visible
// in Show.
void Dim(int panel, int control, int dimmed) { SetCtrlAttribute(panel, control, Attr::Dimmed, dimmed); }
void Show(int panel, int control, int visible) { SetCtrlAttribute(panel, control, Attr::Visible, visible); }

// ---- tolerances ------------------------------------------------------------------------------
// Bounded against the set's teach value (not the teach-value field) by the rule every path
// that takes a tolerance uses.
// Each field shows its own limit in millimetres; on firmware with one symmetric tolerance the
// lower field stands for both limits.
void ApplyTolerance(int panel, int control, bool upper)
{
    uint16_t t = 0;
    GetCtrlVal(panel, control, t);
    // From here on t is the bounded value, so the field and the millimetre display agree even when
    // the typed number was out of range.
    t = BoundTolerance(upper, t, parameter.teachValue, ccdvirtpixel);
    SetCtrlVal(panel, control, t);
    // The product is formed in double, so it cannot overflow an integer. With a umSlope of 1024
    // and a tolerance of 500 pixels it gives 512000 / 1024000 = 0.5 mm.
    const double mm = static_cast<uint32_t>(parameter.umSlope) * static_cast<double>(t) / 1024000.0;
    const bool symmetric = softversion <= kLastSymmetricFirmware;
    // Up to firmware 302 both conditions hold whichever field changed, so both displays get the
    // same figure. From 303 on, an upper limit touches only PANEL_TOLUP_MM and a lower one only
    // PANEL_TOLLO_MM.
    if (upper || symmetric)
        SetCtrlVal(pPA, PANEL_TOLUP_MM, mm);
    if (!upper || symmetric)
        SetCtrlVal(pPA, PANEL_TOLLO_MM, mm);
}

// ---- analog output ---------------------------------------------------------------------------
constexpr int kAnalogGroup[] = {PANEL_ANAVALUE, PANEL_ANAMAX, PANEL_ANAMIN, PANEL_RESET, PANEL_ANAFRAME};

// The mode comes from the control that raised the event, but the group it governs is on the main
// panel. Mode 0 hides the whole group, any positive mode shows it.
void ShowAnalogGroup(int panel, int control)
{
    int mode = 0;
    GetCtrlVal(panel, control, mode);
    for (const int c : kAnalogGroup)
        Show(pPA, c, mode > 0 ? 1 : 0);
}

// ---- video threshold ---------------------------------------------------------------------------
// percent % of value; beyond the 16-bit range it stays at the top instead of wrapping.
uint16_t Percent(uint32_t value, int percent)
{
    // Multiplying before dividing keeps small values from vanishing: 50 % of 3 is 150 / 100 = 1,
    // where dividing first would give 0. A negative percentage counts as 0.
    const uint32_t v = value * static_cast<uint32_t>(std::max(percent, 0)) / 100;
    // For example 150 % of 65535 is 98302, which is returned as 65535.
    return static_cast<uint16_t>(std::min<uint32_t>(v, UINT16_MAX));
}

// Read from the control rather than from `parameter`, so a mode just chosen counts before the
// panels are collected. 0 is fixed, 1 automatic.
int ThresholdMode()
{
    int mode = 0;
    GetCtrlVal(pPara2, PARA2_VTHDMODE, mode);
    return mode;
}

// Fixed mode: a flat threshold at the slider's share of full scale. Automatic mode: the
// slider's share of the last profile, drawn as a plain line over the stored curve.
void RedrawThreshold(int panel, int control)
{
    // The three graphs are switched together so that the video graph is the one in view, whichever
    // was shown before.
    Show(pPA, PANEL_VIDEOGRAPH, 1);
    Show(pPA, PANEL_ROLLGRAPH, 0);
    Show(pPA, PANEL_SPAREGRAPH, 0);
    int t = 0;
    GetCtrlVal(panel, control, t);
    if (ThresholdMode() == 0) {
        thdArray.fill(Percent(ADCMAX, t));
        PlotVIDEOCurve(adcbuf, thdArray, xArray, VAL_DK_GREEN);
        return;
    }
    // Each sample gets its own threshold: with the slider at 40, a sample of 2000 gives 800.
    // thdArrayDYN must be at least as long as adcbuf, because the loop runs over the latter's
    // size.
    for (size_t i = 0; i < adcbuf.size(); ++i)
        thdArrayDYN[i] = Percent(adcbuf[i], t);
    // The profile, the stored curve and the new threshold are drawn between one begin and end
    // pair, so the three belong to a single picture. The last one is the thin line that follows
    // the slider.
    BeginVideoGraph();
    PlotVideoTrace(adcbuf, xArray, VAL_RED);
    PlotVideoTrace(thdArrayEE, xArray, VAL_DK_GREEN);
    PlotXY(pPA, PANEL_VIDEOGRAPH, xArray, thdArrayDYN, PlotStyle::ThinLine, PointStyle::None,
           LineStyle::Solid, 1, VAL_DK_GREEN);
    EndVideoGraph();
}

// Automatic mode only: a fresh profile for the next commit of the slider. Any stream ends.
void FetchProfile()
{
    if (ThresholdMode() != 1)
        return;
    // Set before the call because its value is also the argument that ReadTableBlocks gets.
    src_flag = 0;
    ReadTableBlocks(static_cast<uint16_t>(src_flag));
    stop_flag = 1;
    ProcessSystemEvents();
}

// The slider shows the stored value of the chosen mode.
void ApplyThresholdMode()
{
    // The raw switch on the main panel matters only in automatic mode, where it picks the curve
    // drawn at the end.
    int raw = 0;
    GetCtrlVal(pPA, PANEL_RAW, raw);
    if (ThresholdMode() == 0) {
        // Storing the threshold is offered in automatic mode only, so the button is dimmed here
        // and enabled again below.
        Dim(pPara2, PARA2_SAVETHD, 1);
        thdArray.fill(Percent(ADCMAX, parameter.videoThdFix));
        SetCtrlVal(pPara2, PARA2_VTHD, parameter.videoThdFix);
        PlotVIDEOCurve(adcbuf, thdArray, xArray, VAL_DK_GREEN);
        return;
    }
    Dim(pPara2, PARA2_SAVETHD, 0);
    // The slider is overwritten in both modes, so a position that was moved but not yet collected
    // into `parameter` is lost when the mode changes.
    SetCtrlVal(pPara2, PARA2_VTHD, parameter.videoThdAuto);
    // With raw on, the curve is thdArrayDYN, which RedrawThreshold fills from the slider;
    // otherwise it is the stored thdArrayEE.
    PlotVIDEOCurve(adcbuf, raw ? thdArrayDYN : thdArrayEE, xArray, VAL_DK_GREEN);
}

// ---- diagnostics -------------------------------------------------------------------------------
constexpr int kVideoCheckControls[] = {DIAG_VLOWLIMIT, DIAG_VIDEOMAX};

// The LED and status displays serve both checks: dimmed only when neither box is ticked.
void DimDiagnosticsStatus(int dimmed)
{
    Dim(pPA, PANEL_DIAGLED, dimmed);
    // Relies on the control numbers from DIAG_STATE_HI to DIAG_EDGECOUNT being consecutive. A
    // control numbered in between is dimmed along with them.
    for (int c = DIAG_STATE_HI; c <= DIAG_EDGECOUNT; ++c)
        Dim(pDiag, c, dimmed);
}

// Serves both check boxes: `box` is the one that changed, `other` its counterpart, `verdict` the
// text that belongs to `box`, and `own` the controls that depend on `box` alone. `own` may be
// empty.
void ApplyDiagnosticsCheck(int box, int other, int verdict, std::span<const int> own)
{
    int ticked = 0, otherTicked = 0;
    GetCtrlVal(pDiag, box, ticked);
    GetCtrlVal(pDiag, other, otherTicked);
    const int dimmed = ticked ? 0 : 1;
    // Takes away any colour an earlier verdict left, since the text written below is only a state
    // and not a result.
    SetCtrlAttribute(pDiag, verdict, Attr::TextColor, VAL_BLACK);
    Dim(pDiag, verdict, dimmed);
    SetCtrlVal(pDiag, verdict, ticked ? "activated" : "not activated");
    for (const int c : own)
        Dim(pDiag, c, dimmed);
    // Ticking either box enables the shared displays. Unticking one while the other stays ticked
    // skips this call, so the displays the other check still needs are left alone; with both
    // unticked they are dimmed.
    if (ticked || !otherTicked)
        DimDiagnosticsStatus(dimmed);
}

// OFF dims the paper-trigger group; FIX shows the threshold field, AUTO the automatic value.
void ApplyPaperTriggerMode()
{
    int mode = 0;
    GetCtrlVal(pDiag, DIAG_PTRIG_MODE, mode);
    // Only 1 (FIX) and 2 (AUTO) enable the group; any other value is treated as OFF.
    const int dimmed = mode == 1 || mode == 2 ? 0 : 1;
    for (const int c : {DIAG_PTRIG_AUTOTHD, DIAG_PTRIG_THD, DIAG_PTRIG_VALUE})
        Dim(pDiag, c, dimmed);
    Dim(pPA, PANEL_PTRIGLED, dimmed);
    // When OFF, the threshold field and the automatic value keep their visibility, so whichever
    // was in view stays there greyed out.
    if (dimmed)
        return;
    // Exactly one of the two is visible after these lines: mode 2 shows the automatic value and
    // hides the field, mode 1 the reverse.
    Show(pDiag, DIAG_PTRIG_AUTOTHD, mode == 2 ? 1 : 0);
    Show(pDiag, DIAG_PTRIG_THD, mode == 1 ? 1 : 0);
}

// Pairs each handler with its name as text. A new handler needs a row here as well as its
// declaration in the header.
const CallbackEntry kCallbacks[] = {
    {"CC_DROPevalmode", CC_DROPevalmode},
    {"CC_DROPpolarity", CC_DROPpolarity},
    {"CC_DROPaverage", CC_DROPaverage},
    {"CC_DROPzoomMode", CC_DROPzoomMode},
    {"CC_DROP_TrigMode", CC_DROP_TrigMode},
    {"CC_DROPanaMode", CC_DROPanaMode},
    {"CC_NEDITToleranceUP", CC_NEDITToleranceUP},
    {"CC_NEDITTolerance", CC_NEDITTolerance},
    {"CC_SLIDEpower", CC_SLIDEpower},
    {"CC_SLIDEVideoThreshold", CC_SLIDEVideoThreshold},
    {"CC_DROPvthdmode", CC_DROPvthdmode},
    {"CC_DROP_FilterType", CC_DROP_FilterType},
    {"CC_DROPfree", CC_DROPfree},
    {"CC_SLIDEVideoLowLimit", CC_SLIDEVideoLowLimit},
    {"CC_DROP_PaperTrigMode", CC_DROP_PaperTrigMode},
    {"CC_CHECKVideoLowLimit", CC_CHECKVideoLowLimit},
    {"CC_CHECKEdge", CC_CHECKEdge},
};

} // namespace

// The span refers to a constant table that lasts as long as the program, so the caller may keep it
// and owns nothing.
std::span<const CallbackEntry> ParamHandlerCallbacks() { return kCallbacks; }

void ShowParameterHelp(int panel, int control)
{
    for (const PanelHelp& p : kPanelHelp) {
        // The handle decides which table is searched, and the search ends with the first panel
        // that matches, whether or not it has a row for the control.
        if (*p.panel != panel)
            continue;
        const HelpSpot* spot = FindHelpSpot(p.rows, control);
        if (!spot)
            return;
        // The panel is tested along with the control because another panel may use the same
        // control number. The swap comes after the lookup and before the help is shown.
        if (p.panel == &pPara1 && control == PARA1_TOLLO && softversion <= kLastSymmetricFirmware)
            spot = &kSymmetricToleranceHelp;
        ToggleHelp(pPA, panel, *spot);
        return;
    }
}

// This handler and the eight after it do nothing but offer help; a commit passes through them
// without effect.
DRAV_CALLBACK(CC_DROPevalmode) { return AnswerRightClick(panel, control, event); }
DRAV_CALLBACK(CC_DROPpolarity) { return AnswerRightClick(panel, control, event); }
DRAV_CALLBACK(CC_DROPaverage) { return AnswerRightClick(panel, control, event); }
DRAV_CALLBACK(CC_DROPzoomMode) { return AnswerRightClick(panel, control, event); }
DRAV_CALLBACK(CC_DROP_TrigMode) { return AnswerRightClick(panel, control, event); }
DRAV_CALLBACK(CC_SLIDEpower) { return AnswerRightClick(panel, control, event); }
DRAV_CALLBACK(CC_DROP_FilterType) { return AnswerRightClick(panel, control, event); }
DRAV_CALLBACK(CC_DROPfree) { return AnswerRightClick(panel, control, event); }
DRAV_CALLBACK(CC_SLIDEVideoLowLimit) { return AnswerRightClick(panel, control, event); }

DRAV_CALLBACK(CC_DROPanaMode)
{
    if (event == Event::Commit)
        ShowAnalogGroup(panel, control);
    return AnswerRightClick(panel, control, event);
}

DRAV_CALLBACK(CC_NEDITToleranceUP)
{
    // Acts on every change of value instead of waiting for a commit, unlike the drop-downs and
    // check boxes.
    if (event == Event::ValueChanged)
        ApplyTolerance(panel, control, true);
    return AnswerRightClick(panel, control, event);
}

DRAV_CALLBACK(CC_NEDITTolerance)
{
    if (event == Event::ValueChanged)
        ApplyTolerance(panel, control, false);
    return AnswerRightClick(panel, control, event);
}

DRAV_CALLBACK(CC_SLIDEVideoThreshold)
{
    // A refused event ends here with 1, so it causes no redraw, no profile read and no help.
    if (RefusedDuringUpload(event)) // its press reads the profile
        return 1;
    // In automatic mode the press comes first and fetches the profile; the commit that follows
    // computes the threshold from adcbuf.
    if (event == Event::Commit)
        RedrawThreshold(panel, control);
    else if (event == Event::LeftClick)
        FetchProfile();
    return AnswerRightClick(panel, control, event);
}

DRAV_CALLBACK(CC_DROPvthdmode)
{
    if (event == Event::Commit)
        ApplyThresholdMode();
    return AnswerRightClick(panel, control, event);
}

DRAV_CALLBACK(CC_DROP_PaperTrigMode)
{
    if (event == Event::Commit)
        ApplyPaperTriggerMode();
    return AnswerRightClick(panel, control, event);
}

DRAV_CALLBACK(CC_CHECKVideoLowLimit)
{
    if (event == Event::Commit)
        ApplyDiagnosticsCheck(DIAG_CHECK_VLOW, DIAG_CHECK_EDGE, DIAG_VERDICT_VIDEO, kVideoCheckControls);
    return AnswerRightClick(panel, control, event);
}

DRAV_CALLBACK(CC_CHECKEdge)
{
    // The edge check has no controls of its own beyond its verdict, hence the empty list.
    if (event == Event::Commit)
        ApplyDiagnosticsCheck(DIAG_CHECK_EDGE, DIAG_CHECK_VLOW, DIAG_VERDICT_EDGE, {});
    return AnswerRightClick(panel, control, event);
}
