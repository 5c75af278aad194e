#include "app/mainpanel.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/sets.h"
#include "app/appini.h"
#include "app/conndialog.h"
#include "app/main.h"
#include "commands/gui.h"
#include "commands/maintenance.h"
#include "commands/record.h"
#include "commands/replay.h"
#include "link/com232.h"
#include "link/ops.h"
#include "panels/help.h"
#include "panels/uir.h"
#include "params/inifile.h"
#include "link/parafile.h"
#include "params/parameter.h"
#include "platform/serial.h"
#include "views/analysis.h"
#include "views/handlers.h"
#include "views/panelmap.h"
#include "views/sethistory.h"
#include "views/unsent.h"

// Filled by the file dialog and then used by both saving and loading, so it keeps the last chosen
// path.
std::string para_pathname;
// Tested by SendBothHalves after a confirmed transfer to the sensor; saving to a file does not
// look at it.
bool verifyAfterSend = false;

namespace {

// ---- graph help ------------------------------------------------------------------------------
// Graph help stands beside the roll graph, whichever graph was clicked.
const HelpSpot kRollGraphHelp = {
    PANEL_ROLLGRAPH, PANEL_HELP2, 0, 80, 40,
    "ROLL-GRAPH-WINDOW:\nVisualizes the actual measurement value\nin pixel. The Graph is displayed in a\n"
    "'roll-mode', the latest value is rolling from\nthe left (index=100) to the right.\n"
    "The baudrate of the serial rs232-interface\nlimits the update-rate of this graph."};
const HelpSpot kVideoGraphHelp = {
    PANEL_ROLLGRAPH, PANEL_HELP2, 0, 80, 40,
    "VIDEO-GRAPH-WINDOW:\nVisualizes the actual video signal\nof the CCD-sensor. The video signal\n"
    "represents the analog-value of each pixel.\nBecause of the limited baudrate of the\n"
    "serial RS232 interface, the graph is\nrefreshed slowly.\n"};

// ---- source/target radio buttons ---------------------------------------------------------
struct TargetButton {
    // Links a radio button to the value that the global target takes while this button is ticked.
    int control;
    int value;
};
constexpr TargetButton kTargets[] = {{PANEL_RAM, RAM}, {PANEL_EEPROM, EEPROM}, {PANEL_FILE, DATFILE}};

// The ticked button names the target; unticking the ticked one falls back to RAM.
void SelectTarget(int panel, int control)
{
    // A control that cannot be read leaves 0 here and so counts as unticked, which selects RAM.
    int ticked = 0;
    GetCtrlVal(panel, control, ticked);
    // RAM is set first and replaced only by a ticked button found in the table. Ticking EEPROM
    // gives target EEPROM; unticking FILE leaves RAM and ticks the RAM button.
    int chosen = PANEL_RAM;
    target = RAM;
    if (ticked)
        for (const TargetButton& t : kTargets)
            if (t.control == control) {
                chosen = control;
                target = t.value;
            }
    // All the buttons are rewritten, so exactly one is ticked afterwards, whatever they showed
    // before.
    for (const TargetButton& t : kTargets)
        SetCtrlVal(panel, t.control, t.control == chosen ? 1 : 0);
}

// ---- child panels ------------------------------------------------------------------------
struct ChildToggle {
    // Pairs a toggle button with the panel it shows. The handle is held by address because this
    // table is built before the panels are loaded.
    int control;
    int* panel;
};
const ChildToggle kChildToggles[] = {
    {PANEL_TOGG_PARA1, &pPara1}, {PANEL_TOGG_DIAG, &pDiag}, {PANEL_TOGG_PARA2, &pPara2},
    {PANEL_TOGG_CALIB, &pCalib}};

// Makes the toggle buttons act as a group with one child panel in view. The left click releases
// the other buttons at once; the panels change only when the click is committed.
int ChildToggleEvent(int panel, int control, Event event)
{
    if (event == Event::LeftClick) {
        for (const ChildToggle& t : kChildToggles)
            if (t.control != control)
                SetCtrlVal(panel, t.control, 0);
    } else if (event == Event::Commit) {
        // The button is forced on again, so clicking the one already pressed keeps its panel open
        // instead of leaving no child panel shown.
        SetCtrlVal(panel, control, 1);
        // The others are hidden before the chosen one is displayed, so two child panels are not
        // shown together.
        for (const ChildToggle& t : kChildToggles)
            if (t.control != control)
                HidePanel(*t.panel);
        for (const ChildToggle& t : kChildToggles)
            if (t.control == control)
                DisplayPanel(*t.panel);
    }
    return 0;
}

// ---- parameter files ----------------------------------------------------------------------
int ChooseParameterFile(const char* title, FileButton button)
{
    // Callers treat a result of 0 or less as no file chosen. The chosen path arrives in
    // para_pathname.
    return FileSelectPopup("", "DRAV-PARA.ini", "*.ini", title, button, false, true, true, true,
                           para_pathname);
}

// Both halves to RAM or EEPROM, with SIGINT and SIGTERM held between them. A half without
// confirmation is not reported as success: the status says what the sensor now holds. With
// "Verify after SEND" the set is read back and compared with what the panels held when SEND
// was pressed (a running stream rewrites the set's teach value meanwhile). Each confirmed
// half, or the set read back, becomes the sensor's set of the unsent marks. True when the
// sensor holds what was sent: both halves confirmed and, when verifying, read back alike.
bool SendBothHalves(uint16_t to)
{
    const ParameterSet asked = parameter;
    const Memory mem = to == EEPROM ? Memory::Eeprom : Memory::Ram;
    const std::optional<ParameterSet> before = KnownSet(mem); // for the receipt: what it held
    bool ok0 = false, ok1 = false;
    {
        const SignalHold hold;
        ok0 = PushSEND(to, 0);
        Delay(0.1);
        ok1 = PushSEND(to, 1);
    }
    // RAM is the set the sensor works with (EEPROM the one it starts with): a recording keeps it,
    // as read back where it was, else as sent and confirmed.
    const bool running = to != EEPROM;
    for (const auto& [ok, half] : {std::pair{ok0, 0}, std::pair{ok1, 1}})
        if (ok)
            NoteSensorHalf(asked, half);
    auto fate = [](bool ok) { return ok ? HalfFate::Confirmed : HalfFate::Unconfirmed; };
    if (!ok0 || !ok1) {
        const std::string text = "Timeout-RS-232... " + HeldAfterWrite(mem, fate(ok0), fate(ok1), "from the panels");
        ShowStatus(text, StatusAt::Line, Keep::Whole);
        NoteParameterWrite("SEND", mem, before, nullptr, asked, false, text);
        return false;
    }
    if (!verifyAfterSend) {
        if (running)
            RecordParameterChange("SEND");
        NoteParameterWrite("SEND", mem, before, &asked, asked, std::nullopt, TextOf(szStatus));
        return true;
    }
    const VerifyOutcome v = VerifyParameterSet(mem, asked);
    if (running)
        RecordParameterChange("SEND", v.readBackFailed ? parameter : v.readBack);
    if (!v.readBackFailed)
        NoteSensorSet(v.readBack);
    std::string text;
    if (v.readBackFailed) {
        text = std::string("Transmission successful - not verified: reading ") + MemoryName(mem) + " back timed out!";
        ShowStatus(text, StatusAt::Line, Keep::Whole);
    } else if (!v.differing.empty()) {
        text = std::string("Verify failed! ") + MemoryName(mem) + " holds other values in " + FieldKeys(v.differing);
        ShowStatus(text, StatusAt::Line, Keep::Whole);
    } else {
        text = "Transmission successful - verified - Line Ok!";
        ShowStatus(text);
    }
    NoteParameterWrite("SEND", mem, before, v.readBackFailed ? &asked : &v.readBack, asked,
                       !v.readBackFailed && v.differing.empty(), text);
    return !v.readBackFailed && v.differing.empty();
}

void SendToFile()
{
    GetPanelValues();
    if (ChooseParameterFile("DRAV-Series Parameter File", FileButton::Ok) <= 0) {
        ShowStatus("Parameter saving to file failed!");
        return;
    }
    long size = 0;
    if (GetFileInfo(para_pathname, size) == 1 &&
        ConfirmPopup("ATTENTION!", "Parameter-File already exists - overwrite ?") != 1) {
        ShowStatus("Parameter not saved to file!");
        return;
    }
    // A write that failed is not reported as saved; the previous file stays whole.
    std::string refusal;
    const int written = SendParaToFileI(&parameter, para_pathname, &refusal);
    if (written >= 0)
        ShowStatus("Parameter saved to file!");
    else if (written == INI_ERR_NOT_REGULAR)
        ShowStatus("Parameter saving to file failed! " + refusal, StatusAt::Line, Keep::Whole);
    else
        ShowStatus(std::string("Parameter saving to file failed! ") + Ini_ErrorText(written), StatusAt::Line,
                   Keep::Whole);
}

// Why nothing was taken from a parameter file (the set is then unchanged).
const char* NothingReadText(int result)
{
    // Covers the results for which GetFromFile has no better text. A bad value never gets here,
    // because it carries its own refusal message. A result of 0 and a file without known keys
    // share one text.
    switch (result) {
    case INI_ERR_OPEN:
        return "Parameter not read from file - cannot open it!";
    case INI_ERR_TOO_BIG:
        return "Parameter not read from file - larger than 1 MiB!";
    case PARAFILE_ERR_NO_SENSOR:
        return "Parameter not read from file - no sensor identified!";
    case 0:
    case PARAFILE_ERR_NO_KEYS:
        return "Parameter not read from file - no parameters in it!";
    default:
        return "Parameter not read from file - cannot read it!";
    }
}

void GetFromFile()
{
    if (ChooseParameterFile("DRAV-Series-Parameter-File", FileButton::Load) <= 0) {
        ShowStatus("Parameter not read from file!");
        return;
    }
    // A file that gave nothing, or has a key whose value is no number inside its field, is not
    // taken at all, and the panels keep what they show; the status line says where the file
    // went wrong. What the sensor cannot hold is repaired as the panels would, and said.
    const ParaFileRead read = ReadParaFile(&parameter, para_pathname);
    if (read.result == PARAFILE_ERR_BAD_VALUE || read.result == PARAFILE_ERR_NOT_A_FILE) {
        ShowStatus("Parameter not read from file! " + read.refusal, StatusAt::Line, Keep::Whole);
        return;
    }
    if (read.result <= 0) {
        ShowStatus(NothingReadText(read.result));
        return;
    }
    PushGET(DATFILE, 0);
    Delay(0.1);
    PushGET(DATFILE, 1);
    Delay(0.1);
    // What the file held but was not taken (unknown keys, blank values) is said, not dropped.
    std::string text = "Parameter read from file!";
    if (!read.repairs.empty())
        text += " Repaired: " + RepairsText(read.repairs) + ".";
    if (!read.warnings.empty())
        text += " Not taken: " + read.warnings.front() +
                (read.warnings.size() > 1 ? " (and " + std::to_string(read.warnings.size() - 1) + " more)" : "");
    ShowStatus(text, StatusAt::Line, Keep::Whole);
}

// Evaluation begin and end are clamped into the receiver's pixel range, never rejected. As
// that clamp keeps E-BEG below the last pixel and E-END above the first, so a value that
// would leave the window empty (E-BEG not below E-END) is moved next to the other end, as
// the tolerance fields are bounded by the teach value; the status line says so.
int EdgeEvent(int panel, int control, Event event, bool begin)
{
    if (event == Event::RightClick) {
        ShowMainHelp(control);
        return 0;
    }
    if (event != Event::Commit)
        return 0;
    uint16_t typed = 0, other = 0;
    GetCtrlVal(panel, control, typed);
    GetCtrlVal(panel, begin ? PANEL_EEND : PANEL_EBEG, other);
    const EdgeBound b = BoundEvalEdge(begin, typed, other, SensorRange{ccdvirtpixel, pixB, pixE});
    const uint16_t v = b.value;
    if (b.inRange != typed || b.byOtherEnd)
        (begin ? parameter.evalBegin : parameter.evalEnd) = v;
    if (b.byOtherEnd) {
        const std::string o = std::to_string(other), t = std::to_string(b.inRange), n = std::to_string(v);
        ShowStatus(begin ? "E-BEG " + t + " not below E-END " + o + ": E-BEG set to " + n + "!"
                         : "E-END " + t + " not above E-BEG " + o + ": E-END set to " + n + "!");
    }
    SetCtrlVal(panel, control, v);
    SetGraphCursor(pPA, PANEL_BARGRAPH, begin ? 2 : 3, v, 1.0);
    return 0;
}

// ---- closing with unsent edits --------------------------------------------------------------
constexpr std::string_view kCloseChoices[] = {"Send to RAM", "Close without sending", "Cancel"};

// The usual SEND to RAM on the way out: true when the sensor holds the panels' set. A stream
// still running goes on with its next request, as after a SEND.
bool SendBeforeClosing()
{
    ShowStatus("Transmit...");
    GetPanelValues();
    const bool sent = SendBothHalves(RAM) && UnsentFields().empty();
    if (stop_flag == 0)
        rx_flag = 8;
    if (!sent)
        ShowStatus("Not closed: SEND to RAM failed - " + [] {
            std::string s;
            GetCtrlVal(pPA, PANEL_STATUS, s);
            return s;
        }(), StatusAt::Line, Keep::No);
    return sent;
}

// A person's close with fields not sent asks first: send them, close anyway, or stay.
bool MayClose()
{
    static bool asking = false; // a second close while the question is open adds nothing
    const std::vector<UnsentField> unsent = UnsentFields();
    if (unsent.empty())
        return true;
    if (asking)
        return false;
    asking = true;
    const int choice = ChoicePopup("DRAV-Vovov", UnsentText(unsent) + ".\nSend them to the sensor's RAM before closing?",
                                   kCloseChoices);
    asking = false;
    if (QuitRequested()) // a signal ended the program while the question was open
        return false;
    switch (choice) {
    case 1:
        return SendBeforeClosing();
    case 2:
        return true;
    default:
        ShowStatus("Not closed: " + UnsentText(unsent));
        return false;
    }
}

// The strings are matched with the callback names in the resource file, so they must agree with it
// letter by letter. A name there without an entry in a registered table makes LoadPanels fail.
const CallbackEntry kCallbacks[] = {
    {"CC_PANEL", CC_PANEL},
    {"CC_BTNSend", CC_BTNSend},
    {"CC_BTNGet", CC_BTNGet},
    {"CC_RBTRam", CC_RBTRam},
    {"CC_RBTEeprom", CC_RBTEeprom},
    {"CC_RBTFile", CC_RBTFile},
    {"CC_TOGGBTN_Para1", CC_TOGGBTN_Para1},
    {"CC_TOGGBTN_Diagnostics", CC_TOGGBTN_Diagnostics},
    {"CC_TOGGBTN_Para2", CC_TOGGBTN_Para2},
    {"CC_TOGGBTN_Calib", CC_TOGGBTN_Calib},
    {"CC_NEDITEdgeLeft", CC_NEDITEdgeLeft},
    {"CC_NEDITEdgeRight", CC_NEDITEdgeRight},
    {"CC_TOGGButtonRaw", CC_TOGGButtonRaw},
    {"CC_TOGGButtonZoom", CC_TOGGButtonZoom},
    {"CC_GRAPHRaw", CC_GRAPHRaw},
    {"CC_GRAPHVideo", CC_GRAPHVideo},
    {"CC_GRAPHData", CC_GRAPHData},
    {"CC_HelpText1", CC_HelpText1},
    {"CC_HelpText2", CC_HelpText2},
};

} // namespace

void RegisterProgramCallbacks()
{
    InstallProgramLinkUi();
    WatchUnsentEdits();
    RegisterCallbacks(kCallbacks);
    RegisterCallbacks(RunCallbacks());
    RegisterCallbacks(VideoCallbacks());
    RegisterCallbacks(XflashCallbacks());
    RegisterCallbacks(ConnDialogCallbacks());
    RegisterCallbacks(MaintenanceCallbacks());
    RegisterCallbacks(ParamHandlerCallbacks());
    RegisterCallbacks(AnalysisCallbacks());
    RegisterCallbacks(ReplayCallbacks());
    RegisterCallbacks(SetHistoryCallbacks());
}

// Gives code outside this file access to the same save routine that SEND uses for a file target.
void SendParameterFile() { SendToFile(); }

void ShutDown()
{
    RecordStop(); // the recording file complete before anything else can hold the exit up
    // Saved while the parameter set is still as the user left it, and before the wait and the
    // closing of the port.
    WriteAppVarToIniFile(&parameter, appini_pathname);
    // Tells a running stream to stop; the pause that follows gives it time to end before its port
    // is closed.
    stop_flag = 1;
    Delay(0.2);
    CloseCom(rs232port);
    // Only ends the event loop. WinMain then continues behind RunUserInterface and discards the
    // panels.
    QuitUserInterface(0);
}

void CloseProgram(CloseBy by)
{
    if (DeferCloseWhileHeld(pPA)) {
        ShowStatus("Closing when the write to the sensor has ended ...");
        return;
    }
    if (by == CloseBy::Person && !MayClose())
        return;
    ShutDown();
}

DRAV_CALLBACK(CC_PANEL)
{
    switch (event) {
    case Event::Close:
        CloseProgram(eventData1 == kCloseUnattended ? CloseBy::Unattended : CloseBy::Person);
        break;
    case Event::RightDoubleClick:
        SetPanelSize(panel, 548, 780);
        SetPanelPos(panel, VAL_AUTO_CENTER, VAL_AUTO_CENTER);
        break;
    default:
        break;
    }
    return 0;
}

DRAV_CALLBACK(CC_BTNSend)
{
    if (RefusedDuringUpload(event))
        return 1;
    if (event == Event::RightClick)
        ShowMainHelp(control);
    if (event != Event::Commit)
        return 0;
    ShowStatus("Transmit...");
    if (target == DATFILE) {
        SendToFile();
        return 0;
    }
    GetPanelValues();
    SendBothHalves(static_cast<uint16_t>(target));
    if (stop_flag == 0)
        rx_flag = 8; // a running stream goes on with its next request
    return 0;
}

DRAV_CALLBACK(CC_BTNGet)
{
    if (RefusedDuringUpload(event))
        return 1;
    switch (event) {
    case Event::LeftClick:
        stop_flag = 1;
        break;
    case Event::RightClick:
        ShowMainHelp(control);
        break;
    case Event::Commit:
        if (target == DATFILE) {
            GetFromFile();
            break;
        }
        if (!OpenLineIfNeeded()) // a port that could not be opened is tried again first
            break;
        parameter.command = target == EEPROM ? CMD_GET_EEPROM : CMD_GET_RAM;
        {
            const bool got0 = PushGET(static_cast<uint16_t>(target), 0);
            Delay(0.1);
            if (PushGET(static_cast<uint16_t>(target), 1) && got0)
                KeepSet(SetEvent::Get, target == EEPROM ? Memory::Eeprom : Memory::Ram, parameter, TextOf(szStatus));
        }
        Delay(0.1);
        break;
    default:
        break;
    }
    return 0;
}

DRAV_CALLBACK(CC_RBTRam)
{
    // Acts on the changed value and not on the click, because SelectTarget reads the new tick
    // state from the control.
    if (event == Event::ValueChanged)
        SelectTarget(panel, control);
    return 0;
}

// The forwarded control id tells SelectTarget which button was meant, so one handler serves the
// whole group.
DRAV_CALLBACK(CC_RBTEeprom) { return CC_RBTRam(panel, control, event, callbackData, eventData1, eventData2); }
DRAV_CALLBACK(CC_RBTFile) { return CC_RBTRam(panel, control, event, callbackData, eventData1, eventData2); }

// The button is identified by its control id in kChildToggles; a further child panel needs a row
// there besides its callback.
DRAV_CALLBACK(CC_TOGGBTN_Para1) { return ChildToggleEvent(panel, control, event); }
DRAV_CALLBACK(CC_TOGGBTN_Diagnostics) { return ChildToggleEvent(panel, control, event); }
DRAV_CALLBACK(CC_TOGGBTN_Para2) { return ChildToggleEvent(panel, control, event); }
DRAV_CALLBACK(CC_TOGGBTN_Calib) { return ChildToggleEvent(panel, control, event); }

// The last argument picks the end to edit: true for the begin, false for the end of the evaluation
// window.
DRAV_CALLBACK(CC_NEDITEdgeLeft) { return EdgeEvent(panel, control, event, true); }
DRAV_CALLBACK(CC_NEDITEdgeRight) { return EdgeEvent(panel, control, event, false); }

DRAV_CALLBACK(CC_TOGGButtonRaw)
{
    int on = 0;
    // Works only on switching on, and only if the control could be read, which GetCtrlVal reports
    // with 0. Both curves are then reset to flat lines at their percentage of ADCMAX, using the
    // formula InitVars uses for the fixed one.
    if (event == Event::ValueChanged && GetCtrlVal(panel, control, on) == 0 && on == 1) {
        thdArray.fill(static_cast<uint16_t>(ADCMAX * parameter.videoThdFix / 100));
        thdArrayDYN.fill(static_cast<uint16_t>(ADCMAX * parameter.videoThdAuto / 100));
    }
    return 0;
}

DRAV_CALLBACK(CC_TOGGButtonZoom)
{
    if (event == Event::RightClick)
        ShowMainHelp(control);
    return 0;
}

DRAV_CALLBACK(CC_GRAPHRaw)
{
    if (event == Event::RightClick)
        ToggleHelp(pPA, pPA, kRollGraphHelp);
    return 0;
}

DRAV_CALLBACK(CC_GRAPHVideo)
{
    if (event == Event::RightClick)
        ToggleHelp(pPA, pPA, kVideoGraphHelp);
    return 0;
}

// The data graph shares the video graph's help text.
DRAV_CALLBACK(CC_GRAPHData) { return CC_GRAPHVideo(panel, control, event, callbackData, eventData1, eventData2); }

// A click on a shown help box hides both boxes.
DRAV_CALLBACK(CC_HelpText1)
{
    // Either mouse button closes the help, and both boxes are hidden without checking which one
    // was open.
    if (event == Event::LeftClick || event == Event::RightClick) {
        SetCtrlAttribute(panel, PANEL_HELP1, Attr::Visible, 0);
        SetCtrlAttribute(panel, PANEL_HELP2, Attr::Visible, 0);
    }
    return 0;
}

DRAV_CALLBACK(CC_HelpText2) { return CC_HelpText1(panel, control, event, callbackData, eventData1, eventData2); }
