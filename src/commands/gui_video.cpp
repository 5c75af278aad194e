#include "commands/gui.h"

#include <algorithm>
#include <string>

#include "link/com232.h"
#include "panels/help.h"
#include "panels/uir.h"
#include "params/parameter.h"
#include "platform/clock.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "views/held.h"
#include "views/reference.h"
#include "views/video.h"

namespace {

struct CtrlState {
    int* panel;
    int control;
    int value;
};

// Video mode: the video graph and the raw toggle replace the roll graph and the zoom toggle.
const CtrlState kVideoVisibility[] = {
    {&pPA, PANEL_ROLLGRAPH, 0}, {&pPA, PANEL_SPAREGRAPH, 0}, {&pPA, PANEL_ZOOM, 0},
    {&pPA, PANEL_RAW, 1},       {&pPA, PANEL_VIDEOGRAPH, 1}};
// What must not start while the loop runs; SEND and RESET stay usable.
const CtrlState kVideoDimmed[] = {
    {&pPA, PANEL_RUN, 1},        {&pPA, PANEL_VIDEO, 1},      {&pPA, PANEL_GET, 1},
    {&pPara2, PARA2_TEACH, 1},   {&pPara2, PARA2_SAVETHD, 1}};

void EnterVideoMode()
{
    for (const CtrlState& c : kVideoVisibility)
        SetCtrlAttribute(*c.panel, c.control, Attr::Visible, c.value);
    for (const CtrlState& c : kVideoDimmed)
        SetCtrlAttribute(*c.panel, c.control, Attr::Dimmed, c.value);
}

// Raw view: what lies above the threshold, measured down from full scale; the rest is 0.
// A sample above full scale (out of range) also becomes 0 instead of wrapping around.
void RawTransform(const std::array<uint16_t, 256>& threshold)
{
    for (size_t i = 0; i < adcbuf.size(); ++i)
        adcbuf[i] = adcbuf[i] > threshold[i] && adcbuf[i] <= ADCMAX
                        ? static_cast<uint16_t>(ADCMAX - adcbuf[i])
                        : uint16_t{0};
}

// Draws one profile. The raw transform uses the mode of the previous cycle (`mode`), the
// curve the mode read now; `mode` is left holding the new one.
void DrawVideoCycle(int& mode)
{
    SetAxisScalingMode(pPA, PANEL_VIDEOGRAPH, Axis::X, AxisMode::Manual, 1.0, ccdvirtpixel);
    PlotVIDEOBarGraph();
    SetAxisScalingMode(pPA, PANEL_VIDEOGRAPH, Axis::Y, AxisMode::Manual, 1.0, ADCMAX);
    int raw = 0;
    GetCtrlVal(pPA, PANEL_RAW, raw);
    if (raw == 1)
        RawTransform(mode == 0 ? thdArray : thdArrayEE);
    GetCtrlVal(pPara2, PARA2_VTHDMODE, mode);
    const auto& curve = mode == 0 ? thdArray : (raw == 1 ? thdArrayDYN : thdArrayEE);
    NoteVideoProfile(adcbuf, xArray, raw == 1); // whole and from the sensor: one to freeze or compare
    PlotVIDEOCurve(adcbuf, curve, xArray, VAL_DK_GREEN);
}

// The profile read last and not drawn yet: it is drawn while the next cycle's request is on
// the line, or when the loop ends.
bool profilePending = false;
int profileMode = 0; // the threshold mode of the cycle drawn last

// The status of a table read that failed, shown again while the next measurement request is
// on the line: that request's "Line Ok!" would hide that the table went unanswered. Cleared
// by the next table read that succeeds.
std::string blockFailure;
bool readingBlocks = false;

bool ReadProfileBlocks()
{
    readingBlocks = true; // with the last failure still kept: it opens the gate for this read
    const bool complete = ReadTableBlocks(static_cast<uint16_t>(src_flag));
    readingBlocks = false;
    blockFailure.clear();
    if (!complete) {
        GetCtrlVal(pPA, PANEL_STATUS, blockFailure);
        PaintNow(); // on the screen now: the next cycle's texts would replace it unseen
    }
    return complete;
}

// The profile is painted while a measurement request is on the line. After a table read
// failed, the next one is painted while it waits, so that its "Waiting for Data[64] Block n
// ..." is seen; a table that is answered is never waited for on the screen's account.
bool VideoPaintGate() { return RequestOnLine() || (readingBlocks && !blockFailure.empty()); }

void DrawPendingProfile()
{
    if (!blockFailure.empty())
        ShowStatus(blockFailure);
    if (!profilePending)
        return;
    profilePending = false;
    DrawVideoCycle(profileMode);
}

// While the measurement request is on the line: the profile is drawn and the cycle's repaint
// made here, not from a timer that would wake the wait once more for it.
void DrawAndPaintPendingProfile()
{
    DrawPendingProfile();
    PaintIfDue();
}

// One cycle: a measurement frame for the displays, then the profile. A missing frame ends
// the loop; a missing block only skips this cycle's drawing (its text stays shown).
void VideoCycle()
{
    if (PushGETRAW(DrawAndPaintPendingProfile) != 8) {
        // With resuming on, a time-out is a gap to bridge, not the end (STOP still ends it).
        if (ResumeAfterTimeout() && stop_flag == 1 && !QuitRequested()) {
            stop_flag = 0;
            if (!BridgeStreamGap(Timer() - TIMEOUT) && stop_flag == 0)
                stop_flag = -1;
            return;
        }
        stop_flag = -1;
        return;
    }
    DrawPendingProfile(); // drawn by now unless the request could not be written
    if (rx_measurement)
        NoteLiveFrame();
    CopyPPtoRAW36();
    profilePending = ReadProfileBlocks();
}

const CallbackEntry kCallbacks[] = {
    {"CC_BTNVideo", CC_BTNVideo},
};

} // namespace

void PushVIDEO()
{
    EnterVideoMode();
    profileMode = 0;
    profilePending = false;
    blockFailure.clear();
    stop_flag = 0;
    NoteStreamSensor();
    PaintNow(); // the video look at once, not while the first frame is on its way
    // The profile is painted while the next cycle's measurement request is on the line.
    SetPaintGate(VideoPaintGate);
    do {
        VideoCycle();
        WaitForEvents(0); // what is pending, without sleeping: the next cycle starts at once
    } while (stop_flag == 0);
    DrawPendingProfile();
    PushSTOP();
    if (!StreamEndNote().empty())
        ShowStatus(StreamEndNote(), StatusAt::Line, Keep::Whole);
    SetFrameMode();
    FlushOutQ(rs232port);
    FlushInQ(rs232port);
    SetPaintGate(nullptr);
    PaintNow(); // the last profile stays on screen
}

std::span<const CallbackEntry> VideoCallbacks() { return kCallbacks; }

DRAV_CALLBACK(CC_BTNVideo)
{
    if (RefusedDuringUpload(event))
        return 1;
    if (event == Event::RightClick) {
        ShowMainHelp(control);
        return 0;
    }
    if (event != Event::Commit || !OpenLineIfNeeded())
        return 0;
    SetCtrlVal(panel, PANEL_RAM, 1);
    target = RAM;
    SetCtrlVal(panel, PANEL_EEPROM, 0);
    SetCtrlVal(panel, PANEL_FILE, 0);
    src_flag = 0;
    PushVIDEO();
    return 0;
}
