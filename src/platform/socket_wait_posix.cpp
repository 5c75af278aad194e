// Socket waits on POSIX systems: poll, and an eventfd for the wake.
#ifndef _WIN32
#include "platform/socket_wait.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

// Sleeps in poll on a socket and an eventfd together, so a write to the eventfd from another
// thread ends the sleep. The eventfd's counter keeps a wake that comes before the wait, and the
// next wakeable wait clears it.
bool OpenSocketWake(SocketWake& w, std::string& why)
{
    w.wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (w.wake < 0)
        why = std::strerror(errno);
    return w.wake >= 0;
}

void CloseSocketWake(SocketWake& w)
{
    if (w.wake >= 0)
        ::close(static_cast<int>(w.wake));
    w.wake = -1;
}

void WakeSocketWait(const SocketWake& w)
{
    const uint64_t one = 1;
    // Adds to the counter: two wakes before a wait leave 2, and one read takes both.
    [[maybe_unused]] const ssize_t n = ::write(static_cast<int>(w.wake), &one, sizeof one);
}

SocketReady WaitOnSocket(const SocketWake& w, std::intptr_t socket, bool wantWrite, bool wakeable, int ms)
{
    const SocketWake* wake = wakeable ? &w : nullptr;
    const short events = static_cast<short>(POLLIN | (socket >= 0 && wantWrite ? POLLOUT : 0));
    pollfd fds[2] = {{static_cast<int>(socket), events, 0}, {wake ? static_cast<int>(wake->wake) : -1, POLLIN, 0}};
    // Without a socket the wake's entry must come first, as poll counts from here; with neither,
    // the count is 0 and poll only sleeps.
    pollfd* from = socket >= 0 ? fds : fds + 1;
    ::poll(from, static_cast<nfds_t>((socket >= 0 ? 1 : 0) + (wake ? 1 : 0)), ms);
    if (wake && (fds[1].revents & POLLIN)) {
        uint64_t n = 0;
        [[maybe_unused]] const ssize_t r = ::read(static_cast<int>(wake->wake), &n, sizeof n);
    }
    SocketReady ready;
    if (socket >= 0) {
        // poll reports POLLERR and POLLHUP unasked; the caller's read then meets the error or
        // close.
        ready.readable = (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
        ready.writable = (fds[0].revents & POLLOUT) != 0;
    }
    return ready;
}
#endif
