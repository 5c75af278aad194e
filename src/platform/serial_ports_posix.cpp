// Port numbers and line state on POSIX systems: N is the N-th standard serial device,
// counted from ttyS0. A hung-up tty (unplugged adapter, closed pty master) reads as an
// endless end of file, which QSerialPort does not report, so the core asks here.
#ifndef _WIN32

#include "platform/serial.h"

#include <poll.h>

std::string DefaultComDevice(int port) { return "/dev/ttyS" + std::to_string(port - 1); }

bool ComLineHungUp(std::intptr_t nativeHandle)
{
    pollfd pfd{static_cast<int>(nativeHandle), POLLIN, 0};
    return poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

#endif
