#include "commands/popup.h"

#include <string_view>

#include "app/appini.h"
#include "app/main.h"
#include "app/uir.h"
#include "commands/gui.h"
#include "commands/portlist.h"
#include "link/com232.h"
#include "params/panelmap.h"
#include "params/parameter.h"
#include "platform/serial.h"
#include "platform/ui.h"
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

// ---- help texts ------------------------------------------------------------------------
struct HelpSpot {
    int control;     // reference control, right-clicked
    int widthFactor; // left = L + widthFactor * W + dx
    int dx, dy;
    const char* text;
};

const HelpSpot kConnHelp[] = {
    {CONN_TRY, 0, 15, -65,
     "TRY TO CONNECT BUTTON:\nOutputs a serial data-frame to sensor and\nwaiting for an echo! The data-frame is sent\n"
     "with the preset baudrate and rs232port port number."},
    {CONN_ACCEPT, 0, 10, -65,
     "ACCEPT COM SETTINGS BUTTON:\nExit the CONNECT-popup-window !\n"
     "Store actual settings for baudrate and rs232port port number."},
    {CONN_DISCARD, 0, -200, -65,
     "DISCARD BUTTON:\nExit the CONNECT-popup-window !\nUse old settings for baudrate and rs232port port number."},
};

const HelpSpot kTeachHelp = {PARA2_TEACH, 0, 100, -10,
                             "TEACH-BUTTON:\nStart teach procedure at DRAV-sensor.\nThe actual pixel-position == teach value"};
const HelpSpot kTeachValueHelp = {
    PARA2_TEACHVALUE, 1, 130, -5,
    "TEACH-VALUE [Pixel]:\nEdit-field to preset the pixel-position\nof the setpoint value == teach value."};
const HelpSpot kSaveThdHelp = {PARA2_SAVETHD, 1, 165, -10,
                               "SAVE V-THD:\nWith this button the actual video-threshold\nis stored to the EEPROM of the "
                               "sensor.\nATTENTION: LIGHT-MEASURING \nSECTION MUST BE FREE !"};

// The dialog's own help box is shown without its frame.
void ToggleHelp(int boxPanel, int box, int refPanel, const HelpSpot& h)
{
    if (boxPanel == pConn)
        SetCtrlAttribute(boxPanel, box, Attr::Frame, 0);
    ToggleHelpBox(boxPanel, box, refPanel, h.control, h.widthFactor, h.dx, h.dy, h.text);
}

void ShowConnHelp(int control)
{
    for (const HelpSpot& h : kConnHelp)
        if (h.control == control)
            ToggleHelp(pConn, CONN_HELP, pConn, h);
}

// ---- exchanges ----------------------------------------------------------------------------
void ShowBoth(std::string_view text)
{
    ShowStatusLine(text);
    ShowConnStatus(text);
}

void Report(std::string_view text, void (*show)(std::string_view))
{
    CopyText(szStatus, text);
    show(TextOf(szStatus));
}

// Flushes both queues, sends the request with pp as data words and waits for the answer
// frame. `sentText` (if any) is shown once the request is out. True when it came in time.
bool Exchange(uint16_t command, uint16_t argument, std::string_view sentText,
              void (*show)(std::string_view))
{
    FlushInQ(rs232port);
    FlushOutQ(rs232port);
    rx_flag = 0;
    SendRequest(command, argument);
    const double start = Timer();
    if (!sentText.empty()) {
        ProcessSystemEvents();
        show(sentText);
    }
    return AwaitRx(1, start);
}

// A running stream resumes with its next request after a nested exchange.
void HandBackToStream()
{
    if (stop_flag == 0)
        rx_flag = 8;
}

void ReadDialogSettings()
{
    GetCtrlVal(pConn, CONN_PORT, rs232port);
    GetCtrlVal(pConn, CONN_BAUDRATE, rs232baudrate);
}

void CloseDialog()
{
    SetCtrlAttribute(pConn, CONN_HELP, Attr::Visible, 0);
    SetCtrlVal(pPA, PANEL_CONNECT, 0);
    HidePanel(pConn);
}

// The three buttons with help texts stop a stream on the press; the commit acts.
int DialogButton(int control, Event event, void (*commit)())
{
    switch (event) {
    case Event::LeftClick:
        stop_flag = 1;
        break;
    case Event::RightClick:
        ShowConnHelp(control);
        break;
    case Event::Commit:
        commit();
        break;
    default:
        break;
    }
    return 0;
}

// Controls of the general-parameters-II panel: commit acts, right click shows help box 1.
int Para2Control(Event event, const HelpSpot& help, void (*commit)())
{
    if (event == Event::Commit)
        commit();
    else if (event == Event::RightClick)
        ToggleHelp(pPA, PANEL_HELP1, pPara2, help);
    return 0;
}

// Teach value inside 1..ccdvirtpixel; a value beyond the end lands one short of it.
void ClampTeachValue()
{
    int v = 0;
    GetCtrlVal(pPara2, PARA2_TEACHVALUE, v);
    if (v > ccdvirtpixel)
        v = ccdvirtpixel - 1;
    if (v < 1)
        v = 1;
    SetCtrlVal(pPara2, PARA2_TEACHVALUE, v);
}

} // namespace

// ---- connection dialog --------------------------------------------------------------------
int OpenConnectionDialog()
{
    int on = 0;
    GetCtrlVal(pPA, PANEL_CONNECT, on);
    SetCtrlVal(pPA, PANEL_CONNECT, 1);
    if (on == 0)
        return 1; // already open: the toggle stays on, the dialog keeps its state
    GetCtrlVal(pConn, CONN_PORT, rs232portOld);
    GetCtrlVal(pConn, CONN_BAUDRATE, rs232baudrateOld);
    RememberPortBinding();
    SetCtrlAttribute(pConn, CONN_PORT, Attr::Visible, 1);
    SetCtrlAttribute(pConn, CONN_BAUDRATE, Attr::Visible, 1);
    SetCtrlAttribute(pConn, CONN_ACCEPT, Attr::Dimmed, 1);
    SetCtrlAttribute(pConn, CONN_DISCARD, Attr::Dimmed, 0);
    DisplayPanel(pConn);
    return 0;
}

int TryToConnect()
{
    stop_flag = 1;
    ProcessSystemEvents();
    rs232portOld = rs232port;
    rs232baudrateOld = rs232baudrate;
    CloseCom(rs232portOld);
    ReadDialogSettings();
    ShowLineInUse(rs232port, rs232baudrate);
    ShowBoth("Init RS-232-COM-Port ...");
    if (InitRS232(rs232port, rs232baudrate) < 0) {
        SetCtrlAttribute(pConn, CONN_ACCEPT, Attr::Dimmed, 1);
        return 0;
    }
    // A refused or unidentified sensor must not leave Accept usable from an earlier try.
    if (InitRS232DataExchange(rs232port) != 1) {
        SetCtrlAttribute(pConn, CONN_ACCEPT, Attr::Dimmed, 1);
        return 0;
    }
    SetCtrlAttribute(pConn, CONN_ACCEPT, Attr::Dimmed, 0);
    InitGUI();
    return 1;
}

void AcceptComSetting()
{
    ReadDialogSettings();
    WriteAppVarToIniFile(&parameter, appini_pathname);
    RememberPortBinding(); // kept: Discard has nothing more to undo
    CloseDialog();
}

void DiscardComSetting()
{
    rs232port = rs232portOld;
    rs232baudrate = rs232baudrateOld;
    SetCtrlVal(pConn, CONN_PORT, rs232port);
    SetCtrlVal(pConn, CONN_BAUDRATE, rs232baudrate);
    RestorePortBinding();
    SetCtrlAttribute(pConn, CONN_ACCEPT, Attr::Dimmed, 1);
    CloseDialog();
}

// Acts on the open port only: a port number typed into the field but not yet tried names no
// open line, and taking it would send there and lose track of the open one.
int ChangeBaudRate()
{
    const uint16_t openRate = rs232baudrate;
    GetCtrlVal(pConn, CONN_BAUDRATE, rs232baudrate);
    pp.fill(0);
    // The request goes out at the rate the port is open with; the sensor answers at it too.
    if (!Exchange(CMD_BAUDRATE, rs232baudrate, "Try to change baudrate...", ShowBoth)) {
        rs232baudrate = openRate; // the port still runs at it
        Report("Timeout: changing RS-232-baudrate...", ShowBoth);
        return 0;
    }
    FlushInQ(rs232port);
    FlushOutQ(rs232port);
    CloseCom(rs232port);
    ShowLineInUse(rs232port, rs232baudrate);
    const int opened = InitRS232(rs232port, rs232baudrate);
    Report(opened < 0 ? ComErrorString(opened) : "Baudrate-change OK!", ShowBoth);
    if (opened < 0)
        return 0;
    SetCtrlAttribute(pConn, CONN_TRY, Attr::Dimmed, 0);
    return 1;
}

// ---- maintenance ------------------------------------------------------------------------------
void ButtonTeach()
{
    GetPanelValues();
    CopyVarsToPP(0);
    if (Exchange(CMD_TEACH, 0, "New setpoint value teached!", ShowStatusLine)) {
        PushGET(RAM, 0);
        Delay(0.1);
        PushGET(RAM, 1);
    } else {
        Report("Timeout RS232-Line!", ShowStatusLine);
        stop_flag = 1;
    }
    const uint16_t teach = parameter.teachValue;
    const uint16_t x = teach == 0 ? 1 : (teach > ccdvirtpixel ? ccdvirtpixel : teach);
    SetGraphCursor(pPA, PANEL_BARGRAPH, 1, x, 0.75);
    HandBackToStream();
}

void ResetMaxMin()
{
    if (Exchange(CMD_RESET_MAXMIN, 0, "Reset Max/Min values...", ShowStatusLine)) {
        Report("Reset of analog-output Max/Min OK!", ShowStatusLine);
    } else {
        Report("Timeout-RS-232...", ShowStatusLine);
        stop_flag = 1;
    }
    HandBackToStream();
}

int ActivateAutoThdSave(uint16_t value, uint16_t selector)
{
    pp.fill(0);
    pp[0] = selector;
    const bool answered = Exchange(CMD_SAVE_AUTOTHD, value, {}, ShowStatusLine);
    Report(answered ? "Auto video-threshold saved in EEPROM!" : "Timeout-RS-232...", ShowStatusLine);
    return 0;
}

void SaveAutoThreshold()
{
    SetCtrlAttribute(pPA, PANEL_VIDEOGRAPH, Attr::Visible, 1);
    SetCtrlAttribute(pPA, PANEL_ROLLGRAPH, Attr::Visible, 0);
    SetCtrlAttribute(pPA, PANEL_SPAREGRAPH, Attr::Visible, 0);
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
    GetEEThreshold();
}

// ---- callbacks --------------------------------------------------------------------------------
DRAV_CALLBACK(CC_TOGGBTNConnect)
{
    switch (event) {
    case Event::LeftClick:
        stop_flag = 1;
        break;
    case Event::RightClick:
        ShowMainHelp(control);
        break;
    case Event::Commit:
        return OpenConnectionDialog();
    default:
        break;
    }
    return 0;
}

DRAV_CALLBACK(CC_ButtonReset)
{
    if (event == Event::Commit)
        ResetMaxMin();
    else if (event == Event::RightClick)
        ShowMainHelp(control);
    return 0;
}

DRAV_CALLBACK(CC_CBTNTryToConnect)
{
    return DialogButton(control, event, [] { TryToConnect(); });
}

DRAV_CALLBACK(CC_CBTNAcceptComSetting) { return DialogButton(control, event, AcceptComSetting); }
DRAV_CALLBACK(CC_CBTNDiscardComSetting) { return DialogButton(control, event, DiscardComSetting); }

// No help text for this button; the press still stops a stream.
DRAV_CALLBACK(CC_CBTNChangeBaudRate)
{
    if (event == Event::LeftClick)
        stop_flag = 1;
    else if (event == Event::Commit)
        ChangeBaudRate();
    return 0;
}

DRAV_CALLBACK(CC_HelpText3)
{
    if (event == Event::LeftClick || event == Event::RightClick)
        SetCtrlAttribute(panel, CONN_HELP, Attr::Visible, 0);
    return 0;
}

// Port, baud rate and address are read only when a dialog button is pressed.
DRAV_CALLBACK(CC_EDITIpAdress) { return 0; }
DRAV_CALLBACK(CC_NUMrs232comport) { return 0; }
DRAV_CALLBACK(CC_DROPBaudRate) { return 0; }

DRAV_CALLBACK(CC_ButtonTeach) { return Para2Control(event, kTeachHelp, ButtonTeach); }
DRAV_CALLBACK(CC_NEDITTeach) { return Para2Control(event, kTeachValueHelp, ClampTeachValue); }
DRAV_CALLBACK(CC_CBTNSaveThreshold) { return Para2Control(event, kSaveThdHelp, SaveAutoThreshold); }

std::span<const CallbackEntry> PopupCallbacks()
{
    static const CallbackEntry kCallbacks[] = {
        {"CC_TOGGBTNConnect", CC_TOGGBTNConnect},
        {"CC_ButtonReset", CC_ButtonReset},
        {"CC_CBTNTryToConnect", CC_CBTNTryToConnect},
        {"CC_CBTNAcceptComSetting", CC_CBTNAcceptComSetting},
        {"CC_CBTNDiscardComSetting", CC_CBTNDiscardComSetting},
        {"CC_CBTNChangeBaudRate", CC_CBTNChangeBaudRate},
        {"CC_HelpText3", CC_HelpText3},
        {"CC_EDITIpAdress", CC_EDITIpAdress},
        {"CC_NUMrs232comport", CC_NUMrs232comport},
        {"CC_DROPBaudRate", CC_DROPBaudRate},
        {"CC_ButtonTeach", CC_ButtonTeach},
        {"CC_NEDITTeach", CC_NEDITTeach},
        {"CC_CBTNSaveThreshold", CC_CBTNSaveThreshold},
        {"CC_CBTNScan", CC_CBTNScan},
        {"CC_TABLEPorts", CC_TABLEPorts},
        {"CC_PANELConn", CC_PANELConn},
    };
    return kCallbacks;
}
