/*
 * Works out one line of words and a colour for the serial line in use and keeps it, with a count
 * of unseen messages, on the menu bar. Status texts, device events and finished identifications
 * lead to Refresh, which derives the state anew from the port, the last identification and two
 * remembered device names, and redraws only on a change. ConnectionStateNow splits by the port's
 * rate: above zero OpenLine finds the words, otherwise ClosedLine does. InstallConnectionState
 * needs the menu bar to exist already, or it hooks up nothing.
 */
#include "app/connstate.h"

#include <string>

#include "app/main.h"
#include "app/menubar.h"
#include "commands/gui.h"
#include "link/com232.h"
#include "link/ops.h"
#include "panels/panels.h"
#include "platform/serial.h"
#include "platform/serial_watch.h"
#include "platform/ui.h"

namespace {

constexpr const char* kMessagesTitle = "DRAV-Vovov Status messages";
constexpr int kGood = MakeColor(0, 150, 0);
constexpr int kRefused = VAL_ORANGE;
constexpr int kBad = MakeColor(210, 0, 0);
constexpr int kUnknown = VAL_GRAY;

// Device names are kept, not COM numbers, because a number can be bound to another device while an
// old outcome is still stored.
std::string identifiedDevice; // the device the window's last identification was made on
std::string goneDevice;       // the device watcher saw this device go (and not come back)
ConnectionState shown;
int shownMessages = -1;
int messagesItem = 0;
int deviceWatch = 0;

std::string ComName(int port) { return "COM" + std::to_string(port); }

// Why the port could not be opened, as "DEVICE: why".
std::string OpenFailure(int port, const std::string& device)
{
    switch (ComOpenCause(port)) {
    case ComCause::NoDevice:
        if (IsTcpAddress(device)) {
            // The caller already says "no sensor on COMn", so the fixed lead is cut off; a text
            // without it is passed on whole.
            const std::string said = ComErrorText(port);
            const std::string lead = "cannot connect to ";
            return said.starts_with(lead) ? said.substr(lead.size()) : said;
        }
        return device + ": no such device";
    case ComCause::NoPermission: return device + ": no permission";
    default: return ComErrorText(port);
    }
}

// Goes by the cause kept for the port's open; with none, the device's presence tells an unplugged
// line from one that is merely not open.
ConnectionState ClosedLine(int port, const std::string& device)
{
    const std::string com = ComName(port);
    switch (ComOpenCause(port)) {
    case ComCause::InUse: {
        // A holder of 0 means no process id is known.
        const long pid = ComOpenHolder(port);
        return {"port busy (" + (pid != 0 ? "pid " + std::to_string(pid) : std::string("another program")) + ")", kBad};
    }
    case ComCause::NoDevice:
        if (!IsTcpAddress(device) && ComDevicePresent(device))
            return {device + " is there again: RUN or GET opens " + com, kUnknown};
        return {"no sensor on " + com + " (" + OpenFailure(port, device) + ")", kBad};
    case ComCause::NoPermission:
        return {"no access to " + com + " (" + OpenFailure(port, device) + ")", kBad};
    case ComCause::Other:
        return {"no sensor on " + com + " (" + OpenFailure(port, device) + ")", kBad};
    case ComCause::None:
        break;
    }
    if (!IsTcpAddress(device) && !ComDevicePresent(device))
        return {"unplugged: " + device + " (" + com + ")", kBad};
    return {com + " (" + device + ") not open", kUnknown};
}

// The order matters: a device that has gone outweighs whatever was identified on it earlier.
ConnectionState OpenLine(int port, const std::string& device, long rate)
{
    const std::string com = ComName(port);
    // The device's presence is asked for only between streams: on some systems it costs a
    // look at the list of ports, and a stream that loses its device says so itself.
    const bool absent = stop_flag != 0 && !IsTcpAddress(device) && !ComDevicePresent(device);
    if (ComLineGone(port) || goneDevice == device || absent)
        return {"unplugged: " + device + " (" + com + ")", kBad};
    // The stored outcome counts only for the device it was made on, so after a rebind the line
    // reads "checking" until NoteIdentified runs.
    if (identifiedDevice != device)
        return {"checking " + device + " ...", kUnknown};
    const Identification& id = LastIdentification();
    switch (id.outcome) {
    case Identity::Served:
        return {ModelName() + " V" + FirmwareVersionText(softversion) + " on " + device + ", " + std::to_string(rate) +
                    " baud",
                kGood};
    case Identity::Refused:
        // The prefix is named only when the family itself is not served. A sensor of a served
        // family can be refused too, and then the reason is shown.
        if (id.family && !id.family->prefix.empty() && id.family->result != kServed)
            return {"refused: " + std::string(id.family->prefix) + " family", kRefused};
        return {"refused: " + id.reason, kRefused};
    case Identity::Unidentified:
        return {"not identified on " + device + " (" + id.reason + ")", kRefused};
    case Identity::NoSensor:
        break;
    }
    return {"no sensor on " + com + " (" + device + ", " + std::to_string(rate) + " baud: " + id.reason + ")", kBad};
}

// A sensor that did not echo, was refused or not identified: the line shows what came.
bool PointsAtLine()
{
    if (ComBaudRate(rs232port) <= 0 || identifiedDevice != ComPortDevice(rs232port))
        return false;
    return LastIdentification().outcome != Identity::Served;
}

void ShowMessagesMark()
{
    const int n = UnseenMessages();
    if (n == shownMessages)
        return;
    shownMessages = n;
    // A count of 0 gives an empty text, 1 gives "1 message" and 3 gives "3 messages".
    SetMenuBarMark(mainMenuBar, messagesItem,
                   n == 0 ? std::string() : std::to_string(n) + (n == 1 ? " message" : " messages"));
}

void Refresh()
{
    if (mainMenuBar < 0)
        return;
    const ConnectionState now = ConnectionStateNow();
    if (now.text != shown.text || now.color != shown.color) {
        shown = now;
        SetMenuBarIndicator(mainMenuBar, 0, shown.text, shown.color, PointsAtLine() ? kLineMonitorHint : "");
    }
    ShowMessagesMark();
}

// Events of other devices leave goneDevice alone but still refresh, which redraws nothing unless
// the words or the count changed.
void OnDevice(const std::string& path, DeviceEvent event)
{
    const std::string device = ComPortDevice(rs232port);
    if (path == device && event == DeviceEvent::Gone)
        goneDevice = device;
    else if (path == device)
        goneDevice.clear();
    Refresh();
}

} // namespace

ConnectionState ConnectionStateNow()
{
    const int port = rs232port;
    const std::string device = ComPortDevice(port);
    const long rate = ComBaudRate(port);
    return rate > 0 ? OpenLine(port, device, rate) : ClosedLine(port, device);
}

// InitRS232DataExchange calls this whatever the outcome, so "checking" also ends when no sensor
// answered.
void NoteIdentified()
{
    identifiedDevice = ComPortDevice(rs232port);
    goneDevice.clear();
    Refresh();
}

// An open port returns true at once, without a look at the outcome. Otherwise OpenSensorLine has
// already run the identification when it returns 0, and InitGUI then sets the panels for the
// sensor found.
bool OpenLineIfClosed()
{
    if (ComBaudRate(rs232port) > 0)
        return true;
    const bool opened = OpenSensorLine() == 0; // and identified, when it opened
    if (opened)
        InitGUI();
    Refresh();
    return opened && LastIdentification().outcome == Identity::Served;
}

std::string StatusMessagesText()
{
    std::string text;
    for (const StatusEntry& e : StatusHistory())
        text += e.time + "  " + e.text + "\n";
    return text.empty() ? "No status texts yet.\n" : text;
}

void ShowStatusMessages()
{
    ShowTextWindow(kMessagesTitle, StatusMessagesText());
    MarkMessagesSeen();
}

void InstallConnectionState(int messagesMenuItem)
{
    if (mainMenuBar < 0)
        return;
    // A blank state and -1 match no real text or count, so the Refresh below writes both afresh,
    // even with no messages.
    shown = {};
    shownMessages = -1;
    messagesItem = messagesMenuItem;
    SetStatusListener(Refresh);
    SetLineOpener(OpenLineIfClosed);
    // A second call keeps the existing watch, so OnDevice is not registered twice.
    if (deviceWatch == 0)
        deviceWatch = WatchDevices(OnDevice);
    Refresh();
}
