// ports and scan: the system's serial ports, and where a sensor answers.
#include <cstdio>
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

int ScanPorts(const CliOptions& o, const std::string& device)
{
    std::vector<std::string> devices;
    // A named device limits the scan to itself and need not be among the listed ports.
    if (!device.empty())
        devices.push_back(device);
    else
        for (const SerialPortEntry& p : ListSerialPorts())
            devices.push_back(p.device);
    const int bauds[] = {0, 1, 2, 3, 4};
    const bool terminal = isatty(fileno(stderr)) != 0;
    const auto hits = ScanForSensors(devices, bauds, [&](const std::string& d, int baudIndex) {
        // The carriage return and the erase code redraw one line, so a shorter port name leaves no
        // rest of a longer one.
        if (terminal)
            std::fprintf(stderr, "\rdravctl: scanning %s at %ld baud...\033[K", d.c_str(), BaudRateOfIndex(baudIndex));
        // Returning false once a stop is requested tells the scan to end; hits returned by then
        // are still printed.
        return !StopRequested();
    });
    if (terminal)
        std::fprintf(stderr, "\r\033[K");
    for (const SensorHit& h : hits) {
        if (o.json)
            Outf("{\"device\": %s, \"baud\": %ld, \"model\": %s, \"firmwareText\": %s}\n", Json(h.device).c_str(),
                 BaudRateOfIndex(h.baudIndex), Json(h.model).c_str(), Json(h.firmware).c_str());
        else
            Outf("%s\t%ld\t%s\t%s\n", h.device.c_str(), BaudRateOfIndex(h.baudIndex), h.model.c_str(),
                 h.firmware.c_str());
    }
    if (hits.empty())
        std::fprintf(stderr, "dravctl: scan: no sensor answered on %zu port(s)\n", devices.size());
    return hits.empty() ? kExitSensor : kExitDone;
}
