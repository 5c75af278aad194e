#include "app/mainpanel.h"

#include <algorithm>

#include "app/appini.h"
#include "app/main.h"
#include "app/uir.h"
#include "commands/gui.h"
#include "commands/popup.h"
#include "commands/record.h"
#include "link/com232.h"
#include "params/handlers.h"
#include "params/inifile.h"
#include "params/panelmap.h"
#include "params/parafile.h"
#include "params/parameter.h"
#include "platform/serial.h"

int target = RAM;
std::string para_pathname;

namespace {

// ---- help overlay ----------------------------------------------------------------------
struct Help {
    int control;     // the control right-clicked
    int box;         // help box 1 or 2
    int ref;         // reference control for the position
    int widthFactor; // left = L + widthFactor * W + dx
    int dx, dy;
    const char* text;
};

const char* const kRollGraphHelp =
    "ROLL-GRAPH-WINDOW:\nVisualizes the actual measurement value\nin pixel. The Graph is displayed in a\n"
    "'roll-mode', the latest value is rolling from\nthe left (index=100) to the right.\n"
    "The baudrate of the serial rs232-interface\nlimits the update-rate of this graph.";
const char* const kVideoGraphHelp =
    "VIDEO-GRAPH-WINDOW:\nVisualizes the actual video signal\nof the CCD-sensor. The video signal\n"
    "represents the analog-value of each pixel.\nBecause of the limited baudrate of the\n"
    "serial RS232 interface, the graph is\nrefreshed slowly.\n";

const Help kHelp[] = {
    {PANEL_RUN, PANEL_HELP1, PANEL_RUN, 1, 10, -10,
     "RUN-BUTTON:\nStart the continuosly serial RS232-data-\ntransfer between PC and DRAV sensor...\n"
     "A frame of 16 meas.-values is transferred!"},
    {PANEL_STOP, PANEL_HELP1, PANEL_STOP, 1, 10, -10,
     "STOP-BUTTON:\nStops the serial RS232-data-transfer\nbetween PC and DRAV sensor."},
    {PANEL_VIDEO, PANEL_HELP1, PANEL_VIDEO, 1, 10, -10,
     "VIDEO-BUTTON:\nTransfer video-signal (pixel information)\n= intensity profile at CCD-line, via\n"
     "serial communication interface to PC."},
    {PANEL_RESET, PANEL_HELP1, PANEL_RESET, 1, 10, -10,
     "RESET-BUTTON:\nReset the actual maxima und minima\nanalog-out values at the DRAV-sensor.\n"
     "No software/hardware reset is done !"},
    {PANEL_ZOOM, PANEL_HELP1, PANEL_ZOOM, 1, 10, -10,
     "ZOOM-TOGGLE-BUTTON:\nActivate / Deactivate automatic\nzoom function for y-axis of \n"
     "measurement-values. RUN-mode"},
    {PANEL_SEND, PANEL_HELP1, PANEL_SEND, 1, 20, -20,
     "SEND-BUTTON:\nSend parameter-frame to EEPROM- or\nRAM-memory of the DRAV-sensor!"},
    {PANEL_GET, PANEL_HELP1, PANEL_GET, 1, 20, -40,
     "GET-BUTTON:\nGet parameter-frame of DRAV-sensor\nfrom EEPROM- or RAM-memory ..."},
    {PANEL_EBEG, PANEL_HELP1, PANEL_EBEG, 1, 10, -20,
     "E-BEG:\nSet evaluation begin at the DRAV-sensor\nEvaluation starts with this pixel ..."},
    {PANEL_EEND, PANEL_HELP1, PANEL_EEND, -1, -100, -20,
     "E-END:\nSet evaluation end at the DRAV-sensor\nEvaluation ends with this pixel ..."},
    {PANEL_CONNECT, PANEL_HELP1, PANEL_CONNECT, 1, 10, -60,
     "CONNECT-BUTTON:\nOpens a popup-window to preset some\nsettings for the serial rs232 data-transfer"},
};


// A help box beside a control near an edge would be cut off: it moves just as far as it
// takes to lie wholly inside its panel.
int FitInPanel(int panel, int box, PanelAttr extent, int at)
{
    int room = 0, size = 0;
    GetPanelAttribute(panel, extent, room);
    GetCtrlAttribute(panel, box, extent == PanelAttr::Width ? Attr::Width : Attr::Height, size);
    return std::clamp(at, 0, std::max(0, room - size));
}

// Graph help stands beside the roll graph, whichever graph was clicked.
void ShowGraphHelp(const char* text) { ToggleHelpBox(pPA, PANEL_HELP2, pPA, PANEL_ROLLGRAPH, 0, 80, 40, text); }

// ---- source/target radio buttons ---------------------------------------------------------
struct TargetButton {
    int control;
    int value;
};
constexpr TargetButton kTargets[] = {{PANEL_RAM, RAM}, {PANEL_EEPROM, EEPROM}, {PANEL_FILE, DATFILE}};

// The ticked button names the target; unticking the ticked one falls back to RAM.
void SelectTarget(int panel, int control)
{
    int ticked = 0;
    GetCtrlVal(panel, control, ticked);
    int chosen = PANEL_RAM;
    target = RAM;
    if (ticked)
        for (const TargetButton& t : kTargets)
            if (t.control == control) {
                chosen = control;
                target = t.value;
            }
    for (const TargetButton& t : kTargets)
        SetCtrlVal(panel, t.control, t.control == chosen ? 1 : 0);
}

// ---- child panels ------------------------------------------------------------------------
struct ChildToggle {
    int control;
    int* panel;
};
const ChildToggle kChildToggles[] = {
    {PANEL_TOGG_PARA1, &pPara1}, {PANEL_TOGG_DIAG, &pDiag}, {PANEL_TOGG_PARA2, &pPara2},
    {PANEL_TOGG_CALIB, &pCalib}};

int ChildToggleEvent(int panel, int control, Event event)
{
    if (event == Event::LeftClick) {
        for (const ChildToggle& t : kChildToggles)
            if (t.control != control)
                SetCtrlVal(panel, t.control, 0);
    } else if (event == Event::Commit) {
        SetCtrlVal(panel, control, 1);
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
    return FileSelectPopup("", "DRAV-PARA.ini", "*.ini", title, button, false, true, true, true,
                           para_pathname);
}

void SendToFile()
{
    GetPanelValues();
    if (ChooseParameterFile("DRAV-Series Parameter File", FileButton::Ok) <= 0) {
        ShowStatusLine("Parameter saving to file failed!");
        return;
    }
    long size = 0;
    if (GetFileInfo(para_pathname, size) == 1 &&
        ConfirmPopup("ATTENTION!", "Parameter-File already exists - overwrite ?") != 1) {
        ShowStatusLine("Parameter not saved to file!");
        return;
    }
    // A write that failed is not reported as saved; the previous file stays whole.
    ShowStatusLine(SendParaToFileI(&parameter, para_pathname) >= 0 ? "Parameter saved to file!"
                                                                   : "Parameter saving to file failed!");
}

// Why nothing was taken from a parameter file (the set is then unchanged).
const char* NothingReadText(int result)
{
    switch (result) {
    case INI_ERR_OPEN:
        return "Parameter not read from file - cannot open it!";
    case INI_ERR_TOO_BIG:
        return "Parameter not read from file - larger than 1 MiB!";
    case PARAFILE_ERR_NO_SENSOR:
        return "Parameter not read from file - no sensor identified!";
    case 0:
        return "Parameter not read from file - no parameters in it!";
    default:
        return "Parameter not read from file - cannot read it!";
    }
}

void GetFromFile()
{
    if (ChooseParameterFile("DRAV-Series-Parameter-File", FileButton::Load) <= 0) {
        ShowStatusLine("Parameter not read from file!");
        return;
    }
    // A file that gave nothing is not reported as loaded, and the panels keep what they show.
    if (const int taken = ReadParaFromFileI(&parameter, para_pathname); taken <= 0) {
        ShowStatusLine(NothingReadText(taken));
        return;
    }
    PushGET(DATFILE, 0);
    Delay(0.1);
    PushGET(DATFILE, 1);
    Delay(0.1);
    ShowStatusLine("Parameter read from file!");
}

// Evaluation begin and end are clamped into the receiver's pixel range, never rejected.
int EdgeEvent(int panel, int control, Event event, bool begin)
{
    if (event == Event::RightClick) {
        ShowMainHelp(control);
        return 0;
    }
    if (event != Event::Commit)
        return 0;
    uint16_t v = 0;
    GetCtrlVal(panel, control, v);
    uint16_t& field = begin ? parameter.evalBegin : parameter.evalEnd;
    if (begin ? v < pixB : v > pixE) {
        v = begin ? pixB : pixE;
        field = v;
    }
    if (begin ? v > pixE : v < pixB) {
        v = static_cast<uint16_t>(begin ? pixE - 1 : pixB + 1);
        field = v;
    }
    SetCtrlVal(panel, control, v);
    SetGraphCursor(pPA, PANEL_BARGRAPH, begin ? 2 : 3, v, 1.0);
    return 0;
}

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
    RegisterCallbacks(kCallbacks);
    RegisterCallbacks(RunCallbacks());
    RegisterCallbacks(VideoCallbacks());
    RegisterCallbacks(XflashCallbacks());
    RegisterCallbacks(PopupCallbacks());
    RegisterCallbacks(ParamHandlerCallbacks());
}

void SendParameterFile() { SendToFile(); }

bool ShowMainHelp(int control)
{
    for (const Help& h : kHelp)
        if (h.control == control) {
            ToggleHelpBox(pPA, h.box, pPA, h.ref, h.widthFactor, h.dx, h.dy, h.text);
            return true;
        }
    return false;
}

void ToggleHelpBox(int boxPanel, int box, int refPanel, int refControl, int widthFactor, int dx, int dy,
                   const char* text)
{
    int top = 0, left = 0, height = 0, width = 0;
    GetCtrlBoundingRect(refPanel, refControl, top, left, height, width);
    if (refPanel != boxPanel) {
        int panelLeft = 0, panelTop = 0;
        GetPanelAttribute(refPanel, PanelAttr::Left, panelLeft);
        GetPanelAttribute(refPanel, PanelAttr::Top, panelTop);
        left += panelLeft;
        top += panelTop;
    }
    SetCtrlAttribute(boxPanel, box, Attr::Left, FitInPanel(boxPanel, box, PanelAttr::Width, left + widthFactor * width + dx));
    SetCtrlAttribute(boxPanel, box, Attr::Top, FitInPanel(boxPanel, box, PanelAttr::Height, top + dy));
    SetCtrlAttribute(boxPanel, box, Attr::ZPlanePosition, 0); // over the child panels
    int visible = 0;
    GetCtrlAttribute(boxPanel, box, Attr::Visible, visible);
    SetCtrlAttribute(boxPanel, box, Attr::Visible, visible ? 0 : 1);
    SetCtrlVal(boxPanel, box, text);
}

void ShutDown()
{
    RecordStop(); // the recording file complete before anything else can hold the exit up
    WriteAppVarToIniFile(&parameter, appini_pathname);
    stop_flag = 1;
    Delay(0.2);
    CloseCom(rs232port);
    QuitUserInterface(0);
}

DRAV_CALLBACK(CC_PANEL)
{
    switch (event) {
    case Event::Close:
        ShutDown();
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
    if (event == Event::RightClick)
        ShowMainHelp(control);
    if (event != Event::Commit)
        return 0;
    ShowStatusLine("Transmit...");
    if (target == DATFILE) {
        SendToFile();
        return 0;
    }
    GetPanelValues();
    PushSEND(static_cast<uint16_t>(target), 0);
    Delay(0.1);
    PushSEND(static_cast<uint16_t>(target), 1);
    if (stop_flag == 0)
        rx_flag = 8; // a running stream goes on with its next request
    return 0;
}

DRAV_CALLBACK(CC_BTNGet)
{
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
        parameter.command = target == EEPROM ? CMD_GET_EEPROM : CMD_GET_RAM;
        PushGET(static_cast<uint16_t>(target), 0);
        Delay(0.1);
        PushGET(static_cast<uint16_t>(target), 1);
        Delay(0.1);
        break;
    default:
        break;
    }
    return 0;
}

DRAV_CALLBACK(CC_RBTRam)
{
    if (event == Event::ValueChanged)
        SelectTarget(panel, control);
    return 0;
}

DRAV_CALLBACK(CC_RBTEeprom) { return CC_RBTRam(panel, control, event, callbackData, eventData1, eventData2); }
DRAV_CALLBACK(CC_RBTFile) { return CC_RBTRam(panel, control, event, callbackData, eventData1, eventData2); }

DRAV_CALLBACK(CC_TOGGBTN_Para1) { return ChildToggleEvent(panel, control, event); }
DRAV_CALLBACK(CC_TOGGBTN_Diagnostics) { return ChildToggleEvent(panel, control, event); }
DRAV_CALLBACK(CC_TOGGBTN_Para2) { return ChildToggleEvent(panel, control, event); }
DRAV_CALLBACK(CC_TOGGBTN_Calib) { return ChildToggleEvent(panel, control, event); }

DRAV_CALLBACK(CC_NEDITEdgeLeft) { return EdgeEvent(panel, control, event, true); }
DRAV_CALLBACK(CC_NEDITEdgeRight) { return EdgeEvent(panel, control, event, false); }

DRAV_CALLBACK(CC_TOGGButtonRaw)
{
    int on = 0;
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
        ShowGraphHelp(kRollGraphHelp);
    return 0;
}

DRAV_CALLBACK(CC_GRAPHVideo)
{
    if (event == Event::RightClick)
        ShowGraphHelp(kVideoGraphHelp);
    return 0;
}

DRAV_CALLBACK(CC_GRAPHData) { return CC_GRAPHVideo(panel, control, event, callbackData, eventData1, eventData2); }

// A click on a shown help box hides both boxes.
DRAV_CALLBACK(CC_HelpText1)
{
    if (event == Event::LeftClick || event == Event::RightClick) {
        SetCtrlAttribute(panel, PANEL_HELP1, Attr::Visible, 0);
        SetCtrlAttribute(panel, PANEL_HELP2, Attr::Visible, 0);
    }
    return 0;
}

DRAV_CALLBACK(CC_HelpText2) { return CC_HelpText1(panel, control, event, callbackData, eventData1, eventData2); }
