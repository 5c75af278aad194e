// A wait on one network socket that another thread can end early (the MQTT publisher's).
//
// Principles of operation
//   A SocketWake is opened once per waiting thread. WakeSocketWait, from any thread, ends the
//   wait under way or the next one; wakes are not counted, several end one wait. A wait says
//   what it saw on the socket; what woke it is not told, the caller looks at its own state.
#pragma once

#include <cstdint>
#include <string>

struct SocketWake {
    std::intptr_t wake = -1;    // the system's object a wake signals
    std::intptr_t network = -1; // Windows: the event the socket's readiness signals
};

bool OpenSocketWake(SocketWake& w, std::string& why);
void CloseSocketWake(SocketWake& w);
void WakeSocketWait(const SocketWake& w);

struct SocketReady {
    bool readable = false; // data, the peer's close, or an error waits to be read
    bool writable = false;
};
// Waits up to `ms` milliseconds for the socket (none when negative) to be readable, or
// writable when `wantWrite`, or, when `wakeable`, for a wake (used up by this wait).
SocketReady WaitOnSocket(const SocketWake& w, std::intptr_t socket, bool wantWrite, bool wakeable, int ms);
