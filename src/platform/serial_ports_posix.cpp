// Port numbers and line state on POSIX systems: N is the N-th standard serial device,
// counted from ttyS0. A hung-up tty (unplugged adapter, closed pty master) reads as an
// endless end of file, which QSerialPort does not report, so the core asks here.
#ifndef _WIN32

#include "platform/serial.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

std::string DefaultComDevice(int port) { return "/dev/ttyS" + std::to_string(port - 1); }

bool ComLineHungUp(std::intptr_t nativeHandle)
{
    pollfd pfd{static_cast<int>(nativeHandle), POLLIN, 0};
    return poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool ComResourceErrorIsFatal(std::intptr_t nativeHandle) { return ComLineHungUp(nativeHandle); }

long ComWriteNow(std::intptr_t nativeHandle, const uint8_t* data, std::size_t size)
{
    // The descriptor is non-blocking (QSerialPort opens it so).
    ssize_t n;
    do
        n = ::write(static_cast<int>(nativeHandle), data, size);
    while (n < 0 && errno == EINTR);
    if (n >= 0)
        return static_cast<long>(n);
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
}

#endif
