// Port numbers and line state on Windows: N is COMN (QSerialPort adds the device namespace
// prefix itself). A removed device makes QSerialPort report a resource error on its own.
#ifdef _WIN32

#include "platform/serial.h"

std::string DefaultComDevice(int port) { return "COM" + std::to_string(port); }

bool IsSystemDeviceName(std::string_view name)
{
    return name.size() > 3 && (name.starts_with("COM") || name.starts_with("\\\\.\\COM"));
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
