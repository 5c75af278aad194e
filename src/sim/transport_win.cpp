// The virtual sensor's transport on Windows: no pseudo-terminals, so a loopback TCP port is
// the default (Winsock under the TCP end), and Ctrl+C, Ctrl+Break or closing the console
// stop drav-sim as SIGINT and SIGTERM do elsewhere.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "sim/transport.h"

namespace sim {

Transport DefaultTransport() { return Transport::Tcp; }

namespace {

// Takes the pseudo-terminal's place so that `MakePtyLine` still returns an object: `Open` fails
// with a message that names the TCP option, and the other methods do nothing useful but stay
// callable.
class NoPtyLine final : public LineEnd {
   public:
    bool Open(int, std::string& error) override {
        error = "no pseudo-terminals on this system: serve on a TCP port (--tcp PORT)";
        return false;
    }
    std::string Path() const override { return {}; }
    // Sleeps the whole wait before reporting no bytes, so a loop polling this line does not spin.
    long Read(uint8_t*, std::size_t, int ms) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return 0;
    }
    long Write(const uint8_t*, std::size_t) override { return -1; }
    void WaitWritable(int) override {}
    int LineBaud() const override { return 0; }
    void LetDrain(int) override {}
    void Close() override {}
};

} // namespace

std::unique_ptr<LineEnd> MakePtyLine(const std::string&) { return std::make_unique<NoPtyLine>(); }

// ---- stop requests ----------------------------------------------------------------------------
namespace {
// Shared by the console handler, which sets it, and `WaitForStop`. `HoldStopRequests` must have
// run before either uses it.
HANDLE stopEvent = nullptr;

// Windows calls this on a thread of its own, so it only signals and leaves the stopping to the
// waiting thread.
BOOL WINAPI OnConsoleEvent(DWORD) {
    SetEvent(stopEvent);
    return TRUE; // the main thread stops the sensor and returns from main
}
} // namespace

void HoldStopRequests() {
    // Created before the handler is registered, because the handler may fire at once. Manual reset
    // keeps it set, so a request that comes before `WaitForStop` is not lost.
    stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void WaitForStop() { WaitForSingleObject(stopEvent, INFINITE); }

// ---- sockets ----------------------------------------------------------------------------------
namespace net {

namespace {

// Winsock is started once per process, by the first caller. The result is kept, so after a failure
// each later call reports the same error.
bool Started(std::string& error) {
    static std::once_flag once;
    static int result = 0;
    std::call_once(once, [] {
        WSADATA data;
        result = WSAStartup(MAKEWORD(2, 2), &data);
    });
    if (result != 0) {
        error = "cannot start Winsock (error " + std::to_string(result) + ")";
    }
    return result == 0;
}

SOCKET Raw(Socket s) { return static_cast<SOCKET>(s); }

void NonBlocking(SOCKET s) {
    u_long on = 1;
    ioctlsocket(s, FIONBIO, &on);
}

// Ask right after the failed call: another Winsock call may replace the thread's last error.
bool WouldBlock() { return WSAGetLastError() == WSAEWOULDBLOCK || WSAGetLastError() == WSAEINTR; }

} // namespace

// With port 0 the system picks a free port, and `bound` tells which. `bound` is set only on
// success.
Socket Listen(int port, int& bound, std::string& error) {
    if (!Started(error)) {
        return kNoSocket;
    }
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        error = "cannot make a socket (error " + std::to_string(WSAGetLastError()) + ")";
        return kNoSocket;
    }
    // Nobody else may take the port while the sensor serves on it.
    const BOOL on = TRUE;
    // Must come before `bind` to have effect.
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<u_short>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    // `getsockname` overwrites `a` with the address really bound, which is where `bound` gets its
    // port.
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 4) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        error = "cannot listen on 127.0.0.1:" + std::to_string(port) + " (error " +
                std::to_string(WSAGetLastError()) + ")";
        closesocket(s);
        return kNoSocket;
    }
    NonBlocking(s);
    bound = ntohs(a.sin_port);
    return static_cast<Socket>(s);
}

// Does not wait on a non-blocking listener: no pending connection and a failed accept both give
// `kNoSocket`.
Socket Accept(Socket listener) {
    const SOCKET s = accept(Raw(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET) {
        return kNoSocket;
    }
    NonBlocking(s);
    const BOOL on = TRUE;
    // Turns off Nagle's algorithm, so a short frame is not held back until earlier data is
    // acknowledged.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return static_cast<Socket>(s);
}

// Returns a bit mask: 1 for `a`, 2 for `b`, 0 for neither. Missing sockets are left out, and
// `which` maps slots back to bits: with only `b` present it takes slot 0, `which[0]` is 2, and the
// result is 2.
int WaitReadable(Socket a, Socket b, int ms) {
    WSAPOLLFD p[2] = {};
    ULONG n = 0;
    int which[2] = {0, 0};
    for (const auto& [s, bit] : {std::pair{a, 1}, std::pair{b, 2}}) {
        if (s != kNoSocket) {
            p[n].fd = Raw(s);
            p[n].events = POLLRDNORM;
            which[n++] = bit;
        }
    }
    // `WSAPoll` rejects an empty set at once, so the wait is slept instead.
    if (n == 0) {
        Sleep(static_cast<DWORD>(ms));
        return 0;
    }
    if (WSAPoll(p, n, ms) <= 0) {
        return 0;
    }
    int ready = 0;
    for (ULONG i = 0; i < n; ++i) {
        // Any event counts, hang-up and error included, so that the next `Receive` finds out what
        // happened.
        if (p[i].revents != 0) {
            ready |= which[i];
        }
    }
    return ready;
}

// Above 0 is the number of bytes, 0 the peer's end of sending, -1 nothing there yet, -2 a failed
// connection.
long Receive(Socket s, uint8_t* buf, std::size_t size) {
    const int n = recv(Raw(s), reinterpret_cast<char*>(buf), static_cast<int>(size), 0);
    if (n >= 0) {
        return n;
    }
    return WouldBlock() ? -1 : -2;
}

// May take fewer than `size` bytes, and the caller must send the rest. Unlike in `Receive`, 0
// means no room now and -1 failure.
long SendSome(Socket s, const uint8_t* data, std::size_t size) {
    const int n = send(Raw(s), reinterpret_cast<const char*>(data), static_cast<int>(size), 0);
    if (n >= 0) {
        return n;
    }
    return WouldBlock() ? 0 : -1;
}

void WaitWritable(Socket s, int ms) {
    WSAPOLLFD p{};
    p.fd = Raw(s);
    p.events = POLLWRNORM;
    WSAPoll(&p, 1, ms);
}

// Ends only the sending side; data from the peer can still be received until `Close`.
void ShutdownSend(Socket s) { shutdown(Raw(s), SD_SEND); }

void Close(Socket s) { closesocket(Raw(s)); }

} // namespace net

} // namespace sim
