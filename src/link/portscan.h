// Finding the sensor: the serial ports of the system and a scan for a sensor behind them.
//
// Principles of operation
//   ListSerialPorts asks the system (Qt SerialPort) for its serial devices with what the
//   system knows of them. ScanForSensors opens each device in turn under the link's own port
//   number (rs232port) at each baud rate, runs the line check and, where the line answers,
//   reads the firmware text and the hardware frame with the link's own exchanges. A device
//   stops being tried once a sensor answered on it. The scan leaves the program's
//   identification record as it found it and the port closed: the caller reopens it.
//   No panels are touched here; progress, and each sensor as soon as it answered, go to
//   callbacks the caller may give.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct SerialPortEntry {
    std::string device;       // e.g. /dev/ttyUSB0 or COM3
    std::string description;  // as the system reports it; may be empty
    std::string manufacturer;
    std::optional<uint16_t> vendorId, productId; // USB ids where known
};

// The system's serial ports, sorted by device.
std::vector<SerialPortEntry> ListSerialPorts();
// The list as it is shown: each device once, under its shown name (COM7, not \\.\COM7),
// COM ports by number (COM2 before COM10) and first, the other devices by name.
void TidyPortList(std::vector<SerialPortEntry>& list);
// "device<TAB>description<TAB>manufacturer<TAB>vvvv:pppp" (empty fields stay empty).
std::string PortLine(const SerialPortEntry& port);
// "vvvv:pppp" in hexadecimal, or empty when the ids are not known.
std::string UsbIds(const SerialPortEntry& port);

// What answered on a device. model and firmware mean what identification calls so; they are
// empty where the hardware frame was not read.
struct SensorHit {
    std::string device;
    int baudIndex = 0;        // 0..4
    std::string summary;      // "DRAV-75, firmware V3.22", or what is known of the sensor
    std::string model;        // the model's name, "DRAV-75"
    std::string firmware;     // the firmware version, "3.22"
    std::string firmwareText; // the firmware text
};

// Called before each try: device and baud-rate index. Returning false ends the scan.
using ScanProgress = std::function<bool(const std::string& device, int baudIndex)>;
// Called with each sensor as soon as it answered, before the next device is tried.
using ScanFound = std::function<void(const SensorHit& hit)>;

// Tries every device at every given baud-rate index (in the given order).
std::vector<SensorHit> ScanForSensors(std::span<const std::string> devices,
                                      std::span<const int> baudIndices,
                                      const ScanProgress& progress = {}, const ScanFound& found = {});
