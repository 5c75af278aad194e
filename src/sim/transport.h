// The sensor's end of the line, one kind per transport, and the stop signals of drav-sim.
//
// Principles of operation: the serving thread of `VirtualSensor` sees the line only through
// `LineEnd`: wait for bytes and read them, write what finds room, the rate the client set,
// close (unplug) and open again (plug in). A pseudo-terminal (POSIX systems: the real serial
// path) has a rate of its own, set by the client's termios; a loopback TCP port (a serial
// device server's raw mode) has none, so the sensor serves at its own rate whatever the
// client asked for. The TCP end serves one client at a time: another that connects meanwhile
// waits (unserved) until the one served leaves; then the sensor serves the next.
// What differs between systems (pty, sockets, signals) lives in transport_posix.cpp and
// transport_win.cpp; the TCP end itself (tcp_line.cpp) works over the small socket layer
// below, so both systems serve it alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sim/sim.h"

namespace sim {

class LineEnd {
   public:
    virtual ~LineEnd() = default;
    // Opens the line (again, after Close) at the sensor's rate: a new pty, or the listening port.
    virtual bool Open(int baud, std::string& error) = 0;
    // What a program opens: "/dev/pts/5", "tcp://127.0.0.1:4001".
    virtual std::string Path() const = 0;
    // Waits up to `ms` for bytes and reads what came: the count, 0 for none, -1 when what
    // was read before is stale (the client left or another came).
    virtual long Read(uint8_t* buf, std::size_t size, int ms) = 0;
    // Writes what the line takes now: the count (0 when it has no room), -1 when it is broken.
    virtual long Write(const uint8_t* data, std::size_t size) = 0;
    virtual void WaitWritable(int ms) = 0;
    // The rate the client set the line to; 0 where the line has no rate of its own.
    virtual int LineBaud() const = 0;
    // Before an unplug: gives the last answer a moment (at most `ms`) to be read.
    virtual void LetDrain(int ms) = 0;
    virtual void Close() = 0;
};

// A pty end (its symbolic link kept at `link` when not empty), or one that fails to open
// where the system has no pseudo-terminals.
std::unique_ptr<LineEnd> MakePtyLine(const std::string& link);
// A loopback TCP end on `port` (0: a free one, chosen at the first open and kept).
std::unique_ptr<LineEnd> MakeTcpLine(int port);

// drav-sim: the stop requests (SIGINT/SIGTERM, Ctrl+C or closing the console) are taken from
// before the serving thread starts; WaitForStop returns when one came.
void HoldStopRequests();
void WaitForStop();

// ---- the socket layer under the TCP end (per system) ----------------------------------------
namespace net {
using Socket = std::intptr_t;
constexpr Socket kNoSocket = -1;
// A non-blocking socket listening on 127.0.0.1:port; `bound` is the port it got.
Socket Listen(int port, int& bound, std::string& error);
// A waiting client, non-blocking and without send delay; kNoSocket when none waits.
Socket Accept(Socket listener);
// Waits up to `ms` until a or b (either may be kNoSocket) can be read: bit 1 a, bit 2 b.
int WaitReadable(Socket a, Socket b, int ms);
// Bytes read; 0 when the peer closed; -1 when nothing is there now; -2 when the link broke.
long Receive(Socket s, uint8_t* buf, std::size_t size);
// Bytes taken; 0 when there is no room now; -1 when the link broke.
long SendSome(Socket s, const uint8_t* data, std::size_t size);
void WaitWritable(Socket s, int ms);
// Ends our sending (the peer reads what was sent, then the end).
void ShutdownSend(Socket s);
void Close(Socket s);
} // namespace net

} // namespace sim
