// Port numbers and line state on Windows: N is COMN (QSerialPort adds the device namespace
// prefix itself). A removed device makes QSerialPort report a resource error on its own.
#ifdef _WIN32

#include "platform/serial.h"

std::string DefaultComDevice(int port) { return "COM" + std::to_string(port); }

bool ComLineHungUp(std::intptr_t) { return false; }

#endif
