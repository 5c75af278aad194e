/*
 * Splits the global `diagstate` word into counts, bits and texts on the diagnostics panel.
 * `ShowDiagnosticsValues` writes the figures, while `ShowDiagnosticsVerdicts` picks texts and
 * dimming by the mode in `parameter` and sets the main panel's LED. `ShowDiagnostics` enables or
 * dims the group as a whole. They keep no state of their own, so the globals must be up to date
 * before a call.
 */
#include "views/diag.h"

#include "link/com232.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "params/parameter.h"
#include "platform/ui.h"

namespace {

// diagstate bits 4 to 8, each shown as 0 or 1.
struct BitLamp {
    int bit;
    int control;
};
constexpr BitLamp kBitLamps[] = {{4, DIAG_EDGES1}, {5, DIAG_EDGES2}, {6, DIAG_EDGES3},
                                 {7, DIAG_VLOW_ERR}, {8, DIAG_BIT8}};

// Edge verdicts in test order; a later match replaces an earlier text.
struct EdgeVerdict {
    uint16_t mask;
    bool whenClear; // the test is "mask bits all clear" rather than "set"
    const char* text;
    int color;
};
constexpr EdgeVerdict kEdgeVerdicts[] = {
    {0x000F, true, "0-edges: ok!", VAL_DK_GREEN},
    {0x0010, false, "1-edge : misalignment?", VAL_RED},
    {0x0020, false, "2-edges: particle in beam?", VAL_RED},
    {0x0040, false, ">=3    : 3 edges or more!", VAL_RED},
};

constexpr const char* kNotActivated = "not activated";

void Verdict(int control, const char* text, int color)
{
    SetCtrlAttribute(pDiag, control, Attr::TextColor, color);
    SetCtrlVal(pDiag, control, text);
}

// When the low bits count edges but none of bits 4 to 6 names them, the box keeps its text.
void EdgeVerdictText()
{
    // The loop does not stop at a match, so the order of the table decides. For 0x0031 the first
    // row fails because the low bits are not clear, the next two match, and the text of 0x0020
    // remains.
    for (const EdgeVerdict& v : kEdgeVerdicts) {
        const bool match = v.whenClear ? (diagstate & v.mask) == 0 : (diagstate & v.mask) != 0;
        if (match)
            Verdict(DIAG_VERDICT_EDGE, v.text, v.color);
    }
}

void VideoVerdictText()
{
    if (diagstate & 0x0080)
        Verdict(DIAG_VERDICT_VIDEO, "video-low-limit-error", VAL_RED);
    else
        Verdict(DIAG_VERDICT_VIDEO, "video profile ok!", VAL_DK_GREEN);
}

} // namespace

void ShowDiagnosticsValues()
{
    SetCtrlVal(pDiag, DIAG_PTRIG_VALUE, anaPTrig);
    SetCtrlVal(pDiag, DIAG_VIDEOMAX, videoMax);
    // The low four bits are a number from 0 to 15, not flags. For 0x1083 the count is 3, the lamp
    // of bit 7 shows 1, and the top four bits below give 1.
    SetCtrlVal(pDiag, DIAG_EDGECOUNT, diagstate & 0x000F);
    for (const BitLamp& b : kBitLamps)
        SetCtrlVal(pDiag, b.control, (diagstate >> b.bit) & 1);
    SetCtrlVal(pDiag, DIAG_STATE_HI, diagstate >> 12);
    int mode = 0;
    GetCtrlVal(pDiag, DIAG_PTRIG_MODE, mode);
    // Mode 2 shows the threshold in `dynthd`, other modes the one set in `parameter`. The field
    // not chosen keeps its last value.
    if (mode == 2)
        SetCtrlVal(pDiag, DIAG_PTRIG_AUTOTHD, dynthd);
    else
        SetCtrlVal(pDiag, DIAG_PTRIG_THD, parameter.paperTriggThd);
}

void ShowDiagnosticsVerdicts()
{
    // Returns before touching anything, so with older firmware the boxes and the LED stay as they
    // were.
    if (softversion < 322)
        return;
    switch (parameter.diagnosticsMode) {
    case 1:
        SetCtrlAttribute(pDiag, DIAG_VERDICT_EDGE, Attr::Dimmed, 1);
        Verdict(DIAG_VERDICT_EDGE, kNotActivated, VAL_BLACK);
        SetCtrlAttribute(pDiag, DIAG_VERDICT_VIDEO, Attr::Dimmed, 0);
        VideoVerdictText();
        break;
    case 2:
        SetCtrlAttribute(pDiag, DIAG_VERDICT_EDGE, Attr::Dimmed, 0);
        SetCtrlAttribute(pDiag, DIAG_VERDICT_VIDEO, Attr::Dimmed, 1);
        EdgeVerdictText();
        SetCtrlVal(pDiag, DIAG_VERDICT_VIDEO, kNotActivated); // colour stays as it was
        break;
    case 3:
        SetCtrlAttribute(pDiag, DIAG_VERDICT_EDGE, Attr::Dimmed, 0);
        SetCtrlAttribute(pDiag, DIAG_VERDICT_VIDEO, Attr::Dimmed, 0);
        EdgeVerdictText();
        VideoVerdictText();
        break;
    default:
        for (int c : {DIAG_VERDICT_EDGE, DIAG_VERDICT_VIDEO}) {
            SetCtrlAttribute(pDiag, c, Attr::Dimmed, 1);
            Verdict(c, kNotActivated, VAL_BLACK);
        }
        break;
    }
    // The top four bits are masked out, so 0x1000 leaves the LED off while 0x0080 lights it. This
    // is done in every mode, also when both verdicts are not activated.
    SetCtrlVal(pPA, PANEL_DIAGLED, (diagstate & 0x0FFF) != 0 ? 1 : 0);
}

void ShowDiagnostics(int on)
{
    const int dim = on == 1 ? 0 : 1;
    SetCtrlAttribute(pPA, PANEL_PTRIGLED, Attr::Dimmed, dim);
    SetCtrlAttribute(pPA, PANEL_DIAGLED, Attr::Dimmed, dim);
    for (int c : {DIAG_PTRIG_MODE, DIAG_PTRIG_AUTOTHD, DIAG_PTRIG_VALUE, DIAG_EDGECOUNT, DIAG_EDGES1,
                  DIAG_EDGES2, DIAG_EDGES3, DIAG_VLOW_ERR, DIAG_BIT8, DIAG_STATE_HI, DIAG_VLOWLIMIT,
                  DIAG_VIDEOMAX, DIAG_CHECK_VLOW, DIAG_CHECK_EDGE})
        SetCtrlAttribute(pDiag, c, Attr::Dimmed, dim);
    // The verdict boxes are dimmed here but not enabled again: which of them is active depends on
    // the mode, so that is left to `ShowDiagnosticsVerdicts`.
    if (dim) {
        SetCtrlAttribute(pDiag, DIAG_VERDICT_VIDEO, Attr::Dimmed, 1);
        SetCtrlAttribute(pDiag, DIAG_VERDICT_EDGE, Attr::Dimmed, 1);
    }
}
