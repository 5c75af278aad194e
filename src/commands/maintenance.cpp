/*
 * Runs the sensor maintenance actions behind a few panel controls and draws the two curves read
 * from the sensor's storage. The callbacks near the end turn a commit into an action and a right
 * click into help, and give up early when an upload refuses the event. Actions share globals
 * rather than passing results: panel values go into parameter, outcome texts are taken from
 * szStatus, and stop_flag and rx_flag tell a surrounding stream loop whether to go on. Teach,
 * reset and threshold storage also leave a note of what was attempted and how it ended, on failure
 * as well.
 */
#include "commands/maintenance.h"

#include <string_view>

#include "analysis/sets.h"
#include "commands/gui.h"
#include "commands/record.h"
#include "link/com232.h"
#include "link/ops.h"
#include "panels/help.h"
#include "panels/uir.h"
#include "params/parameter.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "views/handlers.h"
#include "views/panelmap.h"
#include "views/unsent.h"
#include "views/video.h"

namespace {

constexpr uint16_t kVideoLimitSelector = 3;

// Four blocks of one stored table, in polled mode, then the bar graph and the video axis.
void ReadStoredTable(uint16_t selector)
{
    ReadTableBlocks(selector);
    PlotVIDEOBarGraph();
    SetAxisScalingMode(pPA, PANEL_VIDEOGRAPH, Axis::Y, AxisMode::Manual, 1.0, ADCMAX);
}

} // namespace

// The mode only picks which threshold curve is drawn; the stored table is fetched in either mode,
// and src_flag keeps the selector it was fetched with.
int GetEEThreshold()
{
    int selector = 0;
    GetCtrlVal(pPara2, PARA2_THDSELECT, selector);
    src_flag = selector;
    ReadStoredTable(static_cast<uint16_t>(src_flag));
    int mode = 0;
    GetCtrlVal(pPara2, PARA2_VTHDMODE, mode);
    PlotVIDEOCurve(adcbuf, mode == 0 ? thdArray : thdArrayEE, xArray, VAL_DK_GREEN);
    return 0;
}

int GetEEVideoLimit()
{
    ReadStoredTable(kVideoLimitSelector);
    BeginVideoGraph();
    PlotVideoTrace(adcbuf, xArray, VAL_RED);
    PlotVideoTrace(thdArrayVLIMIT, xArray, VAL_ORANGE);
    EndVideoGraph();
    return 0;
}

namespace {

// A running stream resumes with its next request after a nested exchange.
void HandBackToStream()
{
    // Actions that time out set stop_flag to 1 before calling this, so a failed exchange leaves
    // rx_flag alone and the stream is not resumed.
    if (stop_flag == 0)
        rx_flag = 8;
}

// Controls of the general-parameters-II panel: commit acts, right click shows their help.
int Para2Control(int panel, int control, Event event, void (*commit)())
{
    if (RefusedDuringUpload(event))
        return 1;
    if (event == Event::Commit)
        commit();
    else if (event == Event::RightClick)
        ShowParameterHelp(panel, control);
    return 0;
}

// Teach value inside 1..ccdvirtpixel; a value beyond the end lands one short of it.
void ClampTeachValue()
{
    int v = 0;
    GetCtrlVal(pPara2, PARA2_TEACHVALUE, v);
    SetCtrlVal(pPara2, PARA2_TEACHVALUE, BoundTeachValue(v, ccdvirtpixel));
}

} // namespace

// ---- maintenance ------------------------------------------------------------------------------
bool WritesRefused()
{
    // Identification refused the sensor and dimmed its buttons: what it stores is not ours to
    // change, also through the buttons that stay usable.
    const Identification& id = LastIdentification();
    // Writes are blocked only for a refused sensor of a known family that either has dimmed
    // buttons or is marked kServed. With dim 0 and another result, or with no family at all, this
    // returns false and writes go ahead.
    if (id.outcome != Identity::Refused || !id.family || (id.family->dim == 0 && id.family->result != kServed))
        return false;
    ShowStatus("Refused sensor - nothing written! (" + id.reason + ")", StatusAt::Line, Keep::Whole);
    return true;
}

void ButtonTeach()
{
    GetPanelValues();
    // Both copies must be taken before the teach: the read-back below refills parameter, and the
    // note needs the earlier set and the requested one to compare with it.
    const std::optional<ParameterSet> before = KnownSet(Memory::Ram);
    const ParameterSet asked = parameter;
    if (TeachSetpoint()) {
        // Copied out because szStatus is a shared buffer that the following reads may overwrite,
        // while the note needs the teach's own text.
        const std::string taught(TextOf(szStatus));
        const bool got0 = PushGET(RAM, 0);
        Delay(0.1);
        const bool got1 = PushGET(RAM, 1);
        // Adds a change to the recording's context only if a recording is open, has taken its
        // first row, and some field other than the baud rate differs from the set in force.
        RecordParameterChange("TEACH");
        // What RAM holds now is what was read back; without the read-back it is not known.
        NoteParameterWrite("TEACH", Memory::Ram, before, got0 && got1 ? &parameter : nullptr, asked, std::nullopt,
                           got0 && got1 ? taught : taught + "; reading the set back failed");
    } else {
        ShowStatus("Timeout RS232-Line!", StatusAt::Line, Keep::Cut);
        stop_flag = 1;
        NoteParameterWrite("TEACH", Memory::Ram, before, nullptr, asked, std::nullopt, "Timeout RS232-Line!");
    }
    const uint16_t teach = parameter.teachValue;
    // Keeps the cursor on the graph: with ccdvirtpixel 5000, a teach value of 0 gives 1, 6000
    // gives 5000, and 1200 stays.
    const uint16_t x = teach == 0 ? 1 : (teach > ccdvirtpixel ? ccdvirtpixel : teach);
    SetGraphCursor(pPA, PANEL_BARGRAPH, 1, x, 0.75);
    HandBackToStream();
}

void ResetMaxMin()
{
    if (!ResetAnalogMaxMin())
        stop_flag = 1;
    ShowStatus(TextOf(szStatus));
    NoteWrite("RESET", "analog output max/min", {}, std::nullopt, TextOf(szStatus));
    HandBackToStream();
}

// The result is 0 even when storing fails, so a caller learns the outcome only from the status
// text.
int ActivateAutoThdSave(uint16_t value, uint16_t selector)
{
    if (StoreAutoThreshold(value, selector)) // the sensor keeps the level as its Video-Thd-Auto
        NoteSensorField(&ParameterSet::videoThdAuto, value);
    ShowStatus(TextOf(szStatus));
    NoteWrite("threshold storage", "EEPROM threshold block " + std::to_string(selector),
              {{"level", QJsonValue(), QJsonValue(static_cast<int>(value))}}, std::nullopt, TextOf(szStatus));
    return 0;
}

// The video graph is brought to the front first, so it stays visible even when the write is
// refused or the user declines.
void SaveAutoThreshold()
{
    SetCtrlAttribute(pPA, PANEL_VIDEOGRAPH, Attr::Visible, 1);
    SetCtrlAttribute(pPA, PANEL_ROLLGRAPH, Attr::Visible, 0);
    SetCtrlAttribute(pPA, PANEL_SPAREGRAPH, Attr::Visible, 0);
    if (WritesRefused())
        return;
    if (ConfirmPopup("ATTENTION!", "Laser-Light measureing section must be uncovered!") != 1)
        return;
    thdArrayEE = thdArrayDYN;
    uint16_t level = 0, selector = 0;
    GetCtrlVal(pPara2, PARA2_VTHD, level);
    GetCtrlVal(pPara2, PARA2_THDSELECT, selector);
    parameter.videoThdAuto = level;
    ActivateAutoThdSave(parameter.videoThdAuto, selector);
    ProcessSystemEvents();
    Delay(0.1);
    // Reads the curve back through the selector still set on the panel, so the graph shows the
    // stored table rather than just the copy made above.
    GetEEThreshold();
}

// ---- callbacks --------------------------------------------------------------------------------
DRAV_CALLBACK(CC_ButtonReset)
{
    if (RefusedDuringUpload(event))
        return 1;
    if (event == Event::Commit)
        ResetMaxMin();
    else if (event == Event::RightClick)
        ShowMainHelp(control);
    return 0;
}

DRAV_CALLBACK(CC_ButtonTeach) { return Para2Control(panel, control, event, ButtonTeach); }
DRAV_CALLBACK(CC_NEDITTeach) { return Para2Control(panel, control, event, ClampTeachValue); }
DRAV_CALLBACK(CC_CBTNSaveThreshold) { return Para2Control(panel, control, event, SaveAutoThreshold); }

std::span<const CallbackEntry> MaintenanceCallbacks()
{
    // Static because the returned span only points at the array; a plain local would be gone once
    // the function returns.
    static const CallbackEntry kCallbacks[] = {
        {"CC_ButtonReset", CC_ButtonReset},
        {"CC_ButtonTeach", CC_ButtonTeach},
        {"CC_NEDITTeach", CC_NEDITTeach},
        {"CC_CBTNSaveThreshold", CC_CBTNSaveThreshold},
    };
    return kCallbacks;
}
