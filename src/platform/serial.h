// Serial layer: the port operations the link uses, over QSerialPort (and QTcpSocket).
//
// Principles of operation
//   Ports are numbers. Number N maps to COMN on Windows and /dev/ttyS<N-1> on Linux unless
//   bound otherwise (BindComPort, from `--port N=DEVICE`). A port bound to tcp://HOST:PORT is
//   a raw TCP connection to a serial device server, used exactly like a serial port (same
//   queues, time-outs, receive callback; a connection that ends is a device gone), except that
//   its line rate is the server's: the rate it is opened with is kept as the nominal one, and
//   it cannot be changed from here (ComRateFixed). Input and output queues hold at
//   most 4096 bytes; bytes beyond a full input queue are dropped, so a flooding line never
//   grows memory. ComRd never reads past the span it is given.
//   The receive callback runs on the GUI thread during event processing (RunUserInterface,
//   ProcessSystemEvents), once at least the notify count of bytes is waiting.
//   Every function checks its arguments first and returns one of the negative codes below.
//   An open the system refuses says why (ComOpenCause, ComErrorText): no such device, no
//   permission (naming the group that has it), or in use (naming the holder's pid where the
//   lock file or the system tells, and its program). A lock whose holder lives refuses the
//   port before anything is opened; one a kill left behind is cleared; an opened device is
//   also claimed with flock, as terminal programs do.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

constexpr int kUnknownSystemError = -1;
constexpr int kInvalidPortNum = -2;
constexpr int kPortNotOpen = -3;
constexpr int kUnknownIOError = -4;
constexpr int kNoPortFound = -6;
constexpr int kCannotOpenPort = -7;
constexpr int kInvalidParameter = -13;
constexpr int kTimeOutErr = -99;

constexpr int kMaxComPort = 255;
constexpr int kComQueueSize = 4096;
constexpr int LWRS_RECEIVE = 0x8000; // event: input queue has reached the notify count

using ComCallback = void (*)(int port, int eventMask, void* callbackData);

// Binds port number N to a device path (e.g. 1 -> /dev/ttyUSB0 or a pseudo-terminal).
void BindComPort(int port, std::string device);
// The device a port number stands for (binding, else the platform default).
std::string ComPortDevice(int port);
// The device a port number is bound to; empty when it stands for its platform default.
std::string ComPortBinding(int port);

// Per-OS pieces (serial_ports_posix.cpp, serial_ports_win.cpp), used by the portable core.
// The platform default device for a valid port number.
std::string DefaultComDevice(int port);
// Whether a name is a device name of the system's own kind (a path under /dev without "/../",
// or COMn and \\.\COMn on Windows): what a settings file may bind a port to.
bool IsSystemDeviceName(std::string_view name);
// The name the toolkit opens the device by (Windows: \\.\COM10 for COM10 and above).
std::string ComOpenName(const std::string& device);
// Whether the device is there now (an adapter may be unplugged): its node on POSIX systems,
// the system's list of serial ports on Windows.
bool ComDevicePresent(const std::string& device);
// Whether the line behind an open native handle has hung up (device gone).
bool ComLineHungUp(std::intptr_t nativeHandle);
// Whether a resource error Qt reported means the device is gone. On POSIX systems Qt also
// reports a driver without room for a write so; the line itself tells.
bool ComResourceErrorIsFatal(std::intptr_t nativeHandle);
// Writes to an idle line's driver at once, without waiting: the bytes taken (0 when it has no
// room), or -1 where this is not done (the caller then queues them).
long ComWriteNow(std::intptr_t nativeHandle, const uint8_t* data, std::size_t size);

// ---- tcp:// lines ----------------------------------------------------------------------------
struct TcpAddress {
    std::string host; // a name, an IPv4 address, or an IPv6 address without its brackets
    uint16_t port = 0;
};
// Whether a device name is a network address (tcp://...), well-formed or not: such a name is
// never a serial device.
bool IsTcpAddress(std::string_view name);
// Parses "tcp://HOST:PORT" (HOST a name, an IPv4 address or [IPv6], PORT 1..65535); false
// with why ("no port in tcp://sensor (tcp://HOST:PORT)") when it is not of that form.
bool ParseTcpAddress(std::string_view name, TcpAddress& out, std::string& why);
// What a user typed as an address ("HOST:PORT" or "tcp://HOST:PORT") as the device name
// "tcp://HOST:PORT"; empty with why when it is not of that form.
std::string TcpDeviceOf(std::string_view typed, std::string& why);
// Whether the port's line rate is not ours to change: a tcp:// line (open, or the device the
// port stands for), whose rate the serial device server keeps.
bool ComRateFixed(int port);

// An empty deviceName uses ComPortDevice(port). parity 0 none, 1 odd, 2 even. A tcp://
// device is connected to (at most 5 s); a failure says why in ComErrorText: "cannot connect
// to tcp://host:4001: connection refused" (or host not found, no answer (time-out)).
int OpenComConfig(int port, std::string_view deviceName, long baudRate, int parity, int dataBits,
                  int stopBits, int inputQueueSize, int outputQueueSize);
int CloseCom(int port);
// Whether the open port's device went away (unplugged, a connection that ended): only
// CloseCom helps. False while the port is closed.
bool ComLineGone(int port);
// The rate the port is open at (a tcp:// line: the rate it was opened with); 0 while closed. What every rate shown is taken from: the
// numbers that name a rate (a baud-rate index, a dialog's choice) may name another by then.
long ComBaudRate(int port);
int SetComTime(int port, double seconds);
int SetCTSMode(int port, int mode);
int FlushInQ(int port);
int FlushOutQ(int port);
// Queues the bytes for sending; returns the number queued or a negative code.
int ComWrt(int port, std::span<const uint8_t> bytes);
// Reads up to out.size() bytes, waiting at most the port's time-out for them. Returns the
// number read or a negative code.
int ComRd(int port, std::span<uint8_t> out);
int GetInQLen(int port);
// Waits up to `seconds` on the line alone, not through the event loop, until the input queue
// holds `count` bytes. Returns the queue's length, or a negative code.
int WaitInQLen(int port, int count, double seconds);
// events 0 and no callback remove the callback.
int InstallComCallback(int port, int events, int notifyCount, int eventChar, ComCallback cb,
                       void* callbackData);
// Called after every write that queued bytes (the user interface's paint pacer uses it: a
// request on the line is the moment for a repaint held back while a frame was unanswered).
using ComWriteHook = void (*)();
void SetComWriteHook(ComWriteHook hook);
// What went on the line, for a line monitor: the bytes a write queued (after the write), the
// bytes a read delivered, and the bytes dropped unread (a flush of the input queue, or a
// flood beyond a full one). A tap sees them as they pass and must not keep the span; with no
// tap installed each operation pays one test of a pointer.
enum class ComTapKind : uint8_t { Written, Read, Dropped };
using ComTap = void (*)(int port, ComTapKind kind, std::span<const uint8_t> bytes);
void SetComTap(ComTap tap);
// Human-readable text of the operating system's last error on the port (kept for the user).
// After a failed open: the cause, naming the device (see ComCauseText).
std::string ComErrorText(int port);

// ---- why a port could not be opened ---------------------------------------------------------
// An open refused by the system is judged once, at the edge: the device is absent, this user
// may not use it, or another program (or another port number of this one) holds it. Nothing
// is opened to find out: the device's node, its mode and group, and the port's lock file tell.
enum class ComCause {
    None,         // opened, or never tried
    NoDevice,     // no such device
    NoPermission, // the device's mode keeps this user out
    InUse,        // held by another program, or by another port number of this one
    Other,        // the system's own words say why
};
struct ComCauseDetail {
    ComCause cause = ComCause::None;
    std::string group;      // NoPermission: the group whose members may use the device
    long holderPid = 0;     // InUse: the process the port's lock file names (0: not known)
    std::string lockFile;   // InUse: that lock file
    std::string systemText; // the system's own words, where it gave some
    std::string holderProgram; // InUse: the holder's program name, where the system tells
};
// Why the last OpenComConfig of the port failed; None after a success.
ComCause ComOpenCause(int port);
// The pid of the program that held the port when its last open was refused as in use (0: not
// known, or not refused so).
long ComOpenHolder(int port);
// "no such device: /dev/ttyUSB0", "no permission to use /dev/ttyUSB0 (members of group
// dialout may use it)", "/dev/ttyUSB0 is in use by minicom (pid 4711, lock file
// /run/lock/LCK..ttyUSB0)" ("another program" where its name is not known); empty for None.
std::string ComCauseText(const std::string& device, const ComCauseDetail& detail);

// Per-OS pieces of the above (serial_ports_posix.cpp, serial_ports_win.cpp).
// What keeps a device from being used, judged without opening it (also for port lists):
// cause None when nothing is seen.
ComCauseDetail ComDeviceCause(const std::string& device);
// The lock file the toolkit takes when it opens device; empty where it takes none. The
// environment variable DRAV_LOCK_DIR, when set, names the lock directory instead (tests: the
// toolkit itself keeps to the system's).
std::string ComLockFile(const std::string& device);
// A lock file names its holder by pid as text (padded or not, alone or in QLockFile's
// "pid\nprogram\nhost\n") or as a binary int; a live holder's lock is never removed, and
// the port is refused before the toolkit sees the lock.
// Removes the device's lock file when it names no live process (empty, unreadable, no pid,
// a pid that has ended): one a kill left behind. True when one was removed.
bool ComClearStaleLock(const std::string& device);
// The program name of a running process ("minicom"); empty where the system does not tell.
std::string ComProgramOf(long pid);
// Claims the opened device for the port's open time the way other serial programs do where
// they take no lock file (flock). False when another program holds it, with its pid where the
// system names it (else 0).
bool ComClaimDevice(std::intptr_t nativeHandle, long& holderPid);
// What the toolkit's permission error means where nothing else was seen: no permission on
// POSIX systems (a lock directory or device this user may not use), in use on Windows
// (access denied: another program has the port open).
ComCause ComPermissionErrorCause();
