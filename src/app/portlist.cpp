#include "app/portlist.h"

#include <QTimer>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "app/conndialog.h"
#include "app/main.h"
#include "link/com232.h"
#include "link/portscan.h"
#include "panels/uir.h"
#include "platform/serial_watch.h"
#include "platform/serial.h"
#include "platform/serial_names.h"
#include "platform/ui.h"

std::string rs232device;

namespace {

// Where device nodes cannot be watched, the list is asked for again this often while the
// dialog is shown (the system's list: no port is opened, but it is not free either).
constexpr double kRelistSeconds = 2.0;
// An adapter plugged in makes several nodes (its tty, then its by-id link) within this.
constexpr int kRelistSettleMs = 200;
constexpr std::array<const char*, 5> kBaudTexts = {"9600", "19200", "38400", "57600", "115200"};

std::vector<SerialPortEntry> listed;         // as the system reported them last
std::map<std::string, SensorHit> sensorHits; // last scan, by device
std::string deviceOld;                       // for Discard
std::optional<std::pair<int, std::string>> bindingOld; // COM number chosen, its binding before
bool scanning = false;
PortLister lister = ListSerialPorts;
int deviceWatch = 0;        // 0: devices are not watched, the list is polled
bool relistQueued = false;  // a device came or went; re-listed once things settle
bool relistAfterScan = false;

// The system's ports, plus the devices COM numbers are bound to (a pseudo-terminal of the
// virtual sensor, an adapter given on the command line) and devices where a scan found one.
std::vector<SerialPortEntry> KnownPorts()
{
    std::vector<SerialPortEntry> ports = listed;
    // Under the name the list shows: a binding to \\.\COM12 is the listed COM12.
    auto add = [&ports](const std::string& bound) {
        const std::string device = ShownPortName(bound);
        if (!device.empty() && std::none_of(ports.begin(), ports.end(),
                                            [&](const SerialPortEntry& e) { return e.device == device; }))
            ports.push_back({device, "", "", {}, {}});
    };
    add(ComPortDevice(rs232port));
    for (const auto& [device, hit] : sensorHits)
        add(device);
    return ports;
}

void ShowPortTable()
{
    std::vector<std::vector<std::string>> rows;
    for (const SerialPortEntry& e : KnownPorts()) {
        std::vector<std::string> row{e.device, e.description, e.manufacturer, UsbIds(e), "", "", ""};
        if (ShownPortName(ComPortDevice(rs232port)) == e.device)
            row[COL_COM] = "COM" + std::to_string(rs232port);
        if (auto it = sensorHits.find(e.device); it != sensorHits.end()) {
            row[COL_SENSOR] = it->second.summary + (it->second.firmwareText.empty() ? "" : " (" + it->second.firmwareText + ")");
            row[COL_BAUD] = kBaudTexts[static_cast<size_t>(it->second.baudIndex)];
        }
        rows.push_back(std::move(row));
    }
    SetTableRows(pConn, CONN_PORTLIST, rows);
}

bool SameList(const std::vector<SerialPortEntry>& a, const std::vector<SerialPortEntry>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.device == y.device && x.description == y.description && x.manufacturer == y.manufacturer &&
               x.vendorId == y.vendorId && x.productId == y.productId;
    });
}

// A serial device node came or went: the list is asked for again, once, shortly after.
// Pseudo-terminals come and go with every terminal window and are never in the system's list.
void OnDeviceNode(const std::string& path, DeviceEvent event)
{
    if (event == DeviceEvent::Changed || path.starts_with("/dev/pts/") || relistQueued)
        return;
    relistQueued = true;
    QTimer::singleShot(kRelistSettleMs, [] {
        relistQueued = false;
        RefreshPortList();
    });
}

} // namespace

void SetPortLister(PortLister l) { lister = l ? l : ListSerialPorts; }

void InitPortList()
{
    listed = lister();
    ShowPortTable();
    if (deviceWatch == 0)
        deviceWatch = WatchDevices(OnDeviceNode);
    if (deviceWatch == 0)
        SetPanelTimer(pConn, kRelistSeconds, RefreshPortList);
}

void RefreshPortList()
{
    if (scanning) {
        relistAfterScan = true;
        return;
    }
    std::vector<SerialPortEntry> now = lister();
    if (SameList(now, listed))
        return;
    listed = std::move(now);
    ShowPortTable();
}

int ScanPorts()
{
    if (scanning)
        return 0;
    scanning = true;
    SetCtrlAttribute(pConn, CONN_SCAN, Attr::Dimmed, 1);
    stop_flag = 1;
    ProcessSystemEvents();
    std::vector<std::string> devices;
    for (const SerialPortEntry& e : KnownPorts())
        devices.push_back(e.device);
    // The line's own rate first: a sensor usually still runs at it. The line is reopened at it
    // afterwards, whatever the settings name (they may name the rate before a baud change).
    const int inUse = BaudIndexOfRate(LineBaudRate());
    std::vector<int> bauds{inUse};
    for (int b = 0; b <= 4; ++b)
        if (b != bauds.front())
            bauds.push_back(b);
    const auto progress = [](const std::string& device, int baud) {
        ShowStatus("Scanning " + device + " at " + kBaudTexts[static_cast<size_t>(baud)] + " baud ...",
                   StatusAt::Dialog);
        return !QuitRequested();
    };
    std::vector<SensorHit> hits = ScanForSensors(devices, bauds, progress);
    sensorHits.clear();
    for (SensorHit& h : hits)
        sensorHits[h.device] = std::move(h);
    OpenComLine(rs232port, inUse); // the line in use, as before the scan
    ShowPortTable();
    const int found = static_cast<int>(sensorHits.size());
    ShowStatus(found == 0 ? "Scan: no sensor found" : "Scan: " + Counted(found, "sensor") + " found",
               StatusAt::Both, Keep::Cut);
    SetCtrlAttribute(pConn, CONN_SCAN, Attr::Dimmed, 0);
    scanning = false;
    if (std::exchange(relistAfterScan, false))
        RefreshPortList(); // a device came or went during the scan
    return found;
}

void NoteSensorOnLine()
{
    const long open = ComBaudRate(rs232port);
    auto it = sensorHits.find(ComPortDevice(rs232port));
    if (open <= 0 || it == sensorHits.end())
        return;
    it->second.baudIndex = BaudIndexOfRate(open);
    ShowPortTable();
}

void ChoosePortRow(int row)
{
    std::string device;
    if (GetTableCell(pConn, CONN_PORTLIST, row, COL_DEVICE, device) < 0)
        return;
    ChoosePortDevice(device);
}

void ChoosePortDevice(const std::string& device, bool remember)
{
    if (device.empty())
        return;
    uint16_t port = 1;
    GetCtrlVal(pConn, CONN_PORT, port);
    if (!bindingOld)
        bindingOld.emplace(port, ComPortBinding(port));
    BindComPort(port, device);
    if (remember)
        rs232device = device;
    if (auto it = sensorHits.find(device); it != sensorHits.end())
        SetCtrlVal(pConn, CONN_BAUDRATE, static_cast<uint16_t>(it->second.baudIndex));
    ShowPortTable();
    ShowStatus("COM" + std::to_string(port) + " = " + device + ": Try to connect, then Accept", StatusAt::Both,
               Keep::Cut);
}

void RememberPortBinding()
{
    bindingOld.reset();
    deviceOld = rs232device;
}

void RestorePortBinding()
{
    if (bindingOld)
        BindComPort(bindingOld->first, bindingOld->second);
    bindingOld.reset();
    rs232device = deviceOld;
    ShowPortTable();
}

DRAV_CALLBACK(CC_CBTNScan)
{
    if (RefusedDuringUpload(event))
        return 1;
    if (event == Event::LeftClick)
        stop_flag = 1;
    else if (event == Event::Commit)
        ScanPorts();
    return 0;
}

DRAV_CALLBACK(CC_TABLEPorts)
{
    if (event == Event::Commit) {
        int row = -1;
        GetActiveTableRow(panel, control, row);
        ChoosePortRow(row >= 0 ? row : eventData1);
    }
    return 0;
}

// Closing the dialog's window is its Discard.
DRAV_CALLBACK(CC_PANELConn)
{
    if (event == Event::Close)
        DiscardComSetting();
    return 0;
}
