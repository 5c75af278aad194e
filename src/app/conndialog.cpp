#include "app/conndialog.h"

#include <QString>

#include <utility>

#include "app/appini.h"
#include "app/main.h"
#include "app/portlist.h"
#include "commands/maintenance.h"
#include "link/com232.h"
#include "link/ops.h"
#include "panels/help.h"
#include "panels/uir.h"
#include "params/parameter.h"
#include "platform/serial.h"
#include "platform/ui.h"

namespace {

// The sensor switched its rate while the dialog was open: Discard cannot take that back.
bool sensorSwitched = false;

const HelpSpot kConnHelp[] = {
    {CONN_TRY, CONN_HELP, 0, 15, -65,
     "TRY TO CONNECT BUTTON:\nOutputs a serial data-frame to sensor and\nwaiting for an echo! The data-frame is sent\n"
     "with the preset baudrate and rs232port port number."},
    {CONN_ACCEPT, CONN_HELP, 0, 10, -65,
     "ACCEPT COM SETTINGS BUTTON:\nExit the CONNECT-popup-window !\n"
     "Store actual settings for baudrate and rs232port port number."},
    {CONN_DISCARD, CONN_HELP, 0, -200, -65,
     "DISCARD BUTTON:\nExit the CONNECT-popup-window !\nUse old settings for baudrate and rs232port port number."},
};

void ShowConnHelp(int control)
{
    if (const HelpSpot* spot = FindHelpSpot(kConnHelp, control))
        ToggleHelp(pConn, pConn, *spot);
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

} // namespace

void OfferVirtualSensor(bool offer)
{
    SetCtrlAttribute(pConn, CONN_VIRTUAL, Attr::Visible, offer ? 1 : 0);
}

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
    sensorSwitched = false;
    SetCtrlAttribute(pConn, CONN_PORT, Attr::Visible, 1);
    SetCtrlAttribute(pConn, CONN_BAUDRATE, Attr::Visible, 1);
    SetCtrlAttribute(pConn, CONN_ACCEPT, Attr::Dimmed, 1);
    SetCtrlAttribute(pConn, CONN_DISCARD, Attr::Dimmed, 0);
    OfferVirtualSensor(softversion == 0);
    DisplayPanel(pConn);
    // The port list takes the focus: a text field would blink its caret twice a second for
    // as long as the dialog stays open, the one thing that wakes an idle program.
    SetActiveCtrl(pConn, CONN_PORTLIST);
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
    ShowStatus("Init RS-232-COM-Port ...", StatusAt::Both);
    if (OpenComLine(rs232port, rs232baudrate) < 0) {
        SetCtrlAttribute(pConn, CONN_ACCEPT, Attr::Dimmed, 1);
        OfferVirtualSensor(true);
        return 0;
    }
    // A refused or unidentified sensor must not leave Accept usable from an earlier try.
    if (InitRS232DataExchange(rs232port) != 1) {
        SetCtrlAttribute(pConn, CONN_ACCEPT, Attr::Dimmed, 1);
        OfferVirtualSensor(true);
        return 0;
    }
    SetCtrlAttribute(pConn, CONN_ACCEPT, Attr::Dimmed, 0);
    InitGUI();
    OfferVirtualSensor(false);
    NoteSensorOnLine();
    return 1;
}

int TryVirtualSensor()
{
    stop_flag = 1;
    std::string error;
    uint16_t baud = 1;
    const std::string device = VirtualSensorDevice(baud, error);
    if (device.empty()) {
        ShowStatus("Virtual sensor not started: " + error, StatusAt::Both, Keep::Cut);
        return 0;
    }
    // Bound for this run only: a pseudo-terminal's name means another thing at the next start.
    ChoosePortDevice(device, false);
    SetCtrlVal(pConn, CONN_BAUDRATE, baud); // a sensor hears only the rate it serves at
    return TryToConnect();
}

void AcceptComSetting()
{
    ReadDialogSettings();
    WriteAppVarToIniFile(&parameter, appini_pathname);
    RememberPortBinding(); // kept: Discard has nothing more to undo
    CloseDialog();
}

// The port is left as it is: after a baud-rate change the sensor hears only the new rate, and
// the port stays at it (the status line says so) while the dialog shows the old settings again.
void DiscardComSetting()
{
    rs232port = rs232portOld;
    rs232baudrate = rs232baudrateOld;
    SetCtrlVal(pConn, CONN_PORT, rs232port);
    SetCtrlVal(pConn, CONN_BAUDRATE, rs232baudrate);
    RestorePortBinding();
    SetCtrlAttribute(pConn, CONN_ACCEPT, Attr::Dimmed, 1);
    CloseDialog();
    const long open = ComBaudRate(rs232port);
    if (std::exchange(sensorSwitched, false) && open > 0 && open != BaudRateOfIndex(rs232baudrate))
        ShowStatus("Sensor and port remain at " + std::to_string(open) + " baud", StatusAt::Both, Keep::Cut);
}

// Acts on the open port only: a port number typed into the field but not yet tried names no
// open line, and taking it would send there and lose track of the open one.
int ChangeBaudRate()
{
    if (WritesRefused()) // the rate is stored by the sensor: not for one identification refused
        return 0;
    uint16_t wanted = 0;
    GetCtrlVal(pConn, CONN_BAUDRATE, wanted);
    const int r = SwitchBaudRate(wanted); // the port still runs at the old rate when unanswered
    if (r != 0)
        ShowLineInUse(rs232port, rs232baudrate);
    ShowStatus(TextOf(szStatus), StatusAt::Both, Keep::Cut);
    if (r <= 0)
        return 0;
    sensorSwitched = true;
    NoteSensorOnLine();
    SetCtrlAttribute(pConn, CONN_TRY, Attr::Dimmed, 0);
    return 1;
}

// ---- callbacks --------------------------------------------------------------------------------
DRAV_CALLBACK(CC_TOGGBTNConnect)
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
        return OpenConnectionDialog();
    default:
        break;
    }
    return 0;
}

DRAV_CALLBACK(CC_CBTNTryToConnect)
{
    if (RefusedDuringUpload(event))
        return 1;
    return DialogButton(control, event, [] { TryToConnect(); });
}

DRAV_CALLBACK(CC_CBTNAcceptComSetting) { return DialogButton(control, event, AcceptComSetting); }
DRAV_CALLBACK(CC_CBTNDiscardComSetting) { return DialogButton(control, event, DiscardComSetting); }

// No help text for this button; the press still stops a stream.
DRAV_CALLBACK(CC_CBTNChangeBaudRate)
{
    if (RefusedDuringUpload(event))
        return 1;
    if (event == Event::LeftClick)
        stop_flag = 1;
    else if (event == Event::Commit)
        ChangeBaudRate();
    return 0;
}

DRAV_CALLBACK(CC_CBTNVirtualSensor)
{
    if (RefusedDuringUpload(event))
        return 1;
    return DialogButton(control, event, [] { TryVirtualSensor(); });
}

// A device typed by hand stands for the COM number as a chosen row of the list does.
DRAV_CALLBACK(CC_EDITDevice)
{
    if (event != Event::Commit)
        return 0;
    std::string device;
    GetCtrlVal(panel, control, device);
    const QString path = QString::fromStdString(device).trimmed();
    if (!path.isEmpty())
        ChoosePortDevice(path.toStdString());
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

std::span<const CallbackEntry> ConnDialogCallbacks()
{
    static const CallbackEntry kCallbacks[] = {
        {"CC_TOGGBTNConnect", CC_TOGGBTNConnect},
        {"CC_CBTNTryToConnect", CC_CBTNTryToConnect},
        {"CC_CBTNAcceptComSetting", CC_CBTNAcceptComSetting},
        {"CC_CBTNDiscardComSetting", CC_CBTNDiscardComSetting},
        {"CC_CBTNChangeBaudRate", CC_CBTNChangeBaudRate},
        {"CC_HelpText3", CC_HelpText3},
        {"CC_EDITIpAdress", CC_EDITIpAdress},
        {"CC_NUMrs232comport", CC_NUMrs232comport},
        {"CC_DROPBaudRate", CC_DROPBaudRate},
        {"CC_CBTNScan", CC_CBTNScan},
        {"CC_CBTNVirtualSensor", CC_CBTNVirtualSensor},
        {"CC_EDITDevice", CC_EDITDevice},
        {"CC_TABLEPorts", CC_TABLEPorts},
        {"CC_PANELConn", CC_PANELConn},
    };
    return kCallbacks;
}
