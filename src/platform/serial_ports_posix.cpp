// Port numbers on POSIX systems: N is the N-th standard serial device, counted from ttyS0.
#ifndef _WIN32

#include "platform/serial.h"

std::string DefaultComDevice(int port) { return "/dev/ttyS" + std::to_string(port - 1); }

#endif
