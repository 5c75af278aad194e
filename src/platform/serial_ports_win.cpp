// Port numbers on Windows: N is COMN (QSerialPort adds the device namespace prefix itself).
#ifdef _WIN32

#include "platform/serial.h"

std::string DefaultComDevice(int port) { return "COM" + std::to_string(port); }

#endif
