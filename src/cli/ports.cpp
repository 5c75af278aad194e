// ports and scan: the system's serial ports, and where a sensor answers.
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>
#include <string>
#include <vector>

#include <unistd.h>

#include "cli/cli.h"
#include "link/com232.h"
#include "link/portscan.h"

// Lists the serial ports of the system, and searches ports for sensors that answer. Both functions
// write one line per result to stdout, as JSON or text, while progress and the message for an
// empty scan go to stderr, so the results can be piped.
int ListPorts(const CliOptions& o)
{
    for (const SerialPortEntry& p : ListSerialPorts()) {
        if (o.json)
            Outf("{\"device\": %s, \"description\": %s, \"manufacturer\": %s, \"usb\": %s}\n", Json(p.device).c_str(),
                 Json(p.description).c_str(), Json(p.manufacturer).c_str(), Json(UsbIds(p)).c_str());
        else
            Outf("%s\n", PortLine(p).c_str());
    }
    return kExitDone;
}

namespace {

// One line a sensor, written out as soon as it answered: a script reading the pipe learns of
// each sensor while the scan goes on. model and firmware mean what they mean for identify.
void PrintHit(const CliOptions& o, const SensorHit& h)
{
    auto jsonOrNull = [](const std::string& s) { return s.empty() ? std::string("null") : Json(s); };
    if (o.json)
        Outf("{\"device\": %s, \"baud\": %ld, \"model\": %s, \"firmware\": %s, \"firmwareText\": %s, "
             "\"summary\": %s}\n",
             Json(h.device).c_str(), BaudRateOfIndex(h.baudIndex), jsonOrNull(h.model).c_str(),
             jsonOrNull(h.firmware).c_str(), Json(h.firmwareText).c_str(), Json(h.summary).c_str());
    else
        Outf("%s\t%ld\t%s\t%s\n", h.device.c_str(), BaudRateOfIndex(h.baudIndex), h.summary.c_str(),
             h.firmwareText.c_str());
    OutFlush();
}

// The kinds of file that are no serial device, whatever their name.
constexpr std::pair<std::filesystem::file_type, const char*> kNotDevices[] = {
    {std::filesystem::file_type::regular, "a regular file"},
    {std::filesystem::file_type::directory, "a directory"},
    {std::filesystem::file_type::fifo, "a FIFO"},
    {std::filesystem::file_type::socket, "a socket"},
};

} // namespace

std::string NotASerialDevice(const std::string& device)
{
    std::error_code ec;
    const std::filesystem::file_type type = std::filesystem::status(device, ec).type();
    for (const auto& [kind, text] : kNotDevices)
        if (type == kind)
            return text;
    return {};
}

int ScanPorts(const CliOptions& o, const std::string& device)
{
    std::vector<std::string> devices;
    if (!device.empty())
        devices.push_back(device);
    else
        for (const SerialPortEntry& p : ListSerialPorts())
            devices.push_back(p.device);
    const int bauds[] = {0, 1, 2, 3, 4};
    // Each try shows on a terminal, on one line that the next try overwrites.
    const bool terminal = isatty(fileno(stderr)) != 0;
    bool shown = false;
    auto clearProgress = [&shown] {
        if (shown)
            std::fprintf(stderr, "\r\033[K");
        shown = false;
    };
    const auto progress = [&](const std::string& d, int baudIndex) {
        if (terminal)
            shown = std::fprintf(stderr, "\rdravctl: scanning %s at %ld baud...\033[K", d.c_str(),
                                 BaudRateOfIndex(baudIndex)) > 0;
        return !StopRequested();
    };
    const auto found = [&](const SensorHit& h) {
        clearProgress();
        PrintHit(o, h);
    };
    const auto hits = ScanForSensors(devices, bauds, progress, found);
    clearProgress();
    if (hits.empty())
        std::fprintf(stderr, "dravctl: scan: no sensor answered on %zu port(s)\n", devices.size());
    return hits.empty() ? kExitSensor : kExitDone;
}
