// Socket waits on Windows: the socket's readiness and the wake are two events waited on
// together; what the socket is ready for is then asked of select, which never waits here.
// The caller has started Winsock (the MQTT library does).
#ifdef _WIN32
#include "platform/socket_wait.h"

#include <winsock2.h>
#include <windows.h>

namespace {

HANDLE Handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

SocketReady ReadyNow(SOCKET s, bool wantWrite)
{
    fd_set reads, writes, errors;
    FD_ZERO(&reads);
    FD_ZERO(&writes);
    FD_ZERO(&errors);
    FD_SET(s, &reads);
    FD_SET(s, &errors);
    if (wantWrite)
        FD_SET(s, &writes);
    timeval now{0, 0};
    SocketReady ready;
    if (::select(0, &reads, wantWrite ? &writes : nullptr, &errors, &now) == SOCKET_ERROR)
        ready.readable = true; // the read then says what is wrong
    else {
        ready.readable = FD_ISSET(s, &reads) || FD_ISSET(s, &errors);
        ready.writable = wantWrite && FD_ISSET(s, &writes);
    }
    return ready;
}

} // namespace

bool OpenSocketWake(SocketWake& w, std::string& why)
{
    const HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr); // auto reset: a wait uses it up
    const WSAEVENT network = WSACreateEvent();
    if (!wake || network == WSA_INVALID_EVENT) {
        why = "cannot make the events to wait on (error " + std::to_string(GetLastError()) + ")";
        if (wake)
            CloseHandle(wake);
        if (network != WSA_INVALID_EVENT)
            WSACloseEvent(network);
        return false;
    }
    w.wake = reinterpret_cast<std::intptr_t>(wake);
    w.network = reinterpret_cast<std::intptr_t>(network);
    return true;
}

void CloseSocketWake(SocketWake& w)
{
    if (w.wake != -1)
        CloseHandle(Handle(w.wake));
    if (w.network != -1)
        WSACloseEvent(Handle(w.network));
    w.wake = w.network = -1;
}

void WakeSocketWait(const SocketWake& w) { SetEvent(Handle(w.wake)); }

SocketReady WaitOnSocket(const SocketWake& w, std::intptr_t socket, bool wantWrite, bool wakeable, int ms)
{
    const SOCKET s = static_cast<SOCKET>(socket);
    const DWORD wait = static_cast<DWORD>(ms < 0 ? 0 : ms);
    HANDLE handles[2];
    DWORD n = 0;
    if (socket >= 0) {
        // Associating records what is already there, so nothing between the look and the wait
        // is missed.
        WSAResetEvent(Handle(w.network));
        WSAEventSelect(s, Handle(w.network), FD_READ | FD_CLOSE | (wantWrite ? FD_WRITE : 0));
        if (const SocketReady now = ReadyNow(s, wantWrite); now.readable || now.writable) {
            WSAEventSelect(s, nullptr, 0);
            return now;
        }
        handles[n++] = Handle(w.network);
    }
    if (wakeable)
        handles[n++] = Handle(w.wake);
    if (n > 0)
        WaitForMultipleObjects(n, handles, FALSE, wait);
    else
        Sleep(wait);
    if (socket < 0)
        return {};
    WSAEventSelect(s, nullptr, 0); // the socket stays non-blocking, as the library keeps it
    return ReadyNow(s, wantWrite);
}
#endif
