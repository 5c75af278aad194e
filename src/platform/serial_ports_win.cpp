// Port numbers and line state on Windows: N is COMN, opened as serial_names.h says. A removed
// device makes QSerialPort report a resource error on its own.
#ifdef _WIN32

#include "platform/serial.h"
#include "platform/serial_names.h"

#include <QSerialPortInfo>

std::string DefaultComDevice(int port) { return "COM" + std::to_string(port); }

bool IsSystemDeviceName(std::string_view name) { return ComNumberOf(name) > 0; }

std::string ComOpenName(const std::string& device) { return OpenedPortName(device); }

// Windows has no node to look at: the device is there while the system lists it.
bool ComDevicePresent(const std::string& device)
{
    const int number = ComNumberOf(device);
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        if (number > 0 ? ComNumberOf(info.portName().toStdString()) == number
                       : info.systemLocation().toStdString() == device)
            return true;
    }
    return false;
}

bool ComLineHungUp(std::intptr_t) { return false; }

bool ComResourceErrorIsFatal(std::intptr_t) { return true; }

long ComWriteNow(std::intptr_t, const uint8_t*, std::size_t) { return -1; }

// No lock files and no device modes: the open's own error is all there is.
ComCauseDetail ComDeviceCause(const std::string&) { return {}; }

std::string ComLockFile(const std::string&) { return {}; }

bool ComClearStaleLock(const std::string&) { return false; }

std::string ComProgramOf(long) { return {}; }

ComCause ComPermissionErrorCause() { return ComCause::InUse; }

bool ComClaimDevice(std::intptr_t, long&) { return true; } // the open itself is exclusive

#endif
