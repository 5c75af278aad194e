// Serial layer over QSerialPort, and over QTcpSocket for a tcp:// line. Each open port owns a
// bounded input queue of its own: every readyRead moves what Qt has read into it and drops
// what does not fit, so Qt's buffer is always emptied (its reading never stalls) and a
// flooding line never grows memory. Both kinds are QIODevices: what differs (the direct
// write, the line check, flushing, handshake, what an error means) is decided per kind here.
#include "platform/serial.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QSerialPort>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

constexpr double kDefaultTimeout = 10.0;
constexpr double kMaxTimeout = 1.0e6;
constexpr int kMaxQueueSize = 1 << 20;
constexpr long kMaxBaudRate = 4'000'000;
constexpr int kWaitStepMs = 50;
constexpr int kLineCheckMs = 200;
constexpr std::size_t kDirectWriteMax = 256; // requests are 36 bytes
constexpr int kConnectTimeoutMs = 5000;       // a device server that does not answer by then

struct ComPort {
    std::unique_ptr<QIODevice> dev;      // null while the port is closed
    QSerialPort* serial = nullptr;       // dev, when it is a serial port
    QTcpSocket* tcp = nullptr;           // dev, when it is a tcp:// line
    std::string device;                  // as opened
    std::unique_ptr<QTimer> lineCheck;   // notices a vanished device while nobody asks
    std::vector<uint8_t> inQueue;
    int inQueueSize = kComQueueSize;
    int outQueueSize = kComQueueSize;
    double timeout = kDefaultTimeout;
    long baudRate = 0;        // as opened; 0 while closed
    bool vanished = false;    // the device went away; only CloseCom helps
    int waiting = 0;          // depth of our own blocking waits (no callbacks there)
    bool inCallback = false;  // kept across a close/reopen made by the callback itself
    bool checkQueued = false; // a receive check is posted to the event loop
    QElapsedTimer lastLineCheck; // when the line was last checked for a hang-up
    ComCallback callback = nullptr;
    void* callbackData = nullptr;
    int events = 0;
    int notifyCount = 0;
    std::string errorText;
    ComCause openCause = ComCause::None; // of the last open
    long holderPid = 0;                  // InUse: the holder the last open was refused for
};

std::array<ComPort, kMaxComPort + 1> ports;
std::array<std::string, kMaxComPort + 1> bindings;
ComTap tap = nullptr;

int PortNumber(const ComPort& p) { return static_cast<int>(&p - ports.data()); }

bool ValidPort(int port) { return port >= 1 && port <= kMaxComPort; }

// A file descriptor on POSIX, a HANDLE on Windows.
template <class Handle> std::intptr_t HandleValue(Handle h)
{
    if constexpr (std::is_pointer_v<Handle>)
        return reinterpret_cast<std::intptr_t>(h);
    else
        return static_cast<std::intptr_t>(h);
}

// The port stays open for the program (its calls fail) until CloseCom. The QSerialPort is
// closed from the event loop, never from inside its own notification, which still uses its
// buffers after the signal; closing also stops its notifier firing on the dead handle.
void MarkVanished(ComPort& p, std::string text)
{
    p.vanished = true;
    p.errorText = std::move(text);
    QIODevice* s = p.dev.get();
    QMetaObject::invokeMethod(
        s,
        [s] {
            s->disconnect();
            s->close();
        },
        Qt::QueuedConnection);
}

// A connection that ended is the network's unplugged device.
std::string ConnectionGoneText(const ComPort& p) { return p.device + ": connection closed"; }

void CheckLine(ComPort& p)
{
    p.lastLineCheck.start();
    if (!p.dev || p.vanished || !p.dev->isOpen())
        return;
    if (p.tcp && p.tcp->state() != QAbstractSocket::ConnectedState)
        MarkVanished(p, ConnectionGoneText(p));
    else if (p.serial && ComLineHungUp(HandleValue(p.serial->handle())))
        MarkVanished(p, p.serial->portName().toStdString() + ": device disconnected");
}

// The operations check the line at most every kOperationCheckMs: an exchange makes a dozen
// calls within a millisecond, and each check is a system call. A hung-up line makes the waits
// wake at once, so it is still noticed within that time.
constexpr qint64 kOperationCheckMs = 10;

// Argument check shared by the operations on an open port.
int Usable(int port)
{
    if (!ValidPort(port))
        return kInvalidPortNum;
    ComPort& p = ports[port];
    if (!p.dev)
        return kPortNotOpen;
    if (!p.errorText.empty() || !p.lastLineCheck.isValid() || p.lastLineCheck.hasExpired(kOperationCheckMs))
        CheckLine(p);
    return p.vanished ? kUnknownIOError : 0;
}

// Marks a blocking wait: QSerialPort emits readyRead from inside waitFor*/flush, and the
// receive callback must only ever run from event processing.
class WaitScope {
public:
    explicit WaitScope(ComPort& p) : p_(p) { ++p_.waiting; }
    ~WaitScope() { --p_.waiting; }
    WaitScope(const WaitScope&) = delete;
    WaitScope& operator=(const WaitScope&) = delete;

private:
    ComPort& p_;
};

// Moves everything Qt has read into the port's queue; bytes beyond a full queue are dropped.
void Drain(ComPort& p)
{
    std::array<char, 4096> scratch{};
    while (p.dev && p.dev->bytesAvailable() > 0) {
        const auto room = static_cast<qint64>(p.inQueueSize) - static_cast<qint64>(p.inQueue.size());
        qint64 got = 0;
        if (room > 0) {
            const auto take = std::min(room, p.dev->bytesAvailable());
            const auto old = p.inQueue.size();
            p.inQueue.resize(old + static_cast<std::size_t>(take));
            got = p.dev->read(reinterpret_cast<char*>(p.inQueue.data() + old), take);
            p.inQueue.resize(old + static_cast<std::size_t>(std::max<qint64>(got, 0)));
        } else {
            got = p.dev->read(scratch.data(), static_cast<qint64>(scratch.size()));
            if (tap && got > 0)
                tap(PortNumber(p), ComTapKind::Dropped,
                    std::span(reinterpret_cast<const uint8_t*>(scratch.data()), static_cast<std::size_t>(got)));
        }
        if (got <= 0)
            break;
    }
}

int RemainingMs(const ComPort& p, const QElapsedTimer& clock)
{
    return static_cast<int>(p.timeout * 1000.0 - static_cast<double>(clock.elapsed()));
}

bool ReceiveDue(const ComPort& p)
{
    return p.dev && !p.vanished && p.callback && (p.events & LWRS_RECEIVE) != 0 &&
           static_cast<int>(p.inQueue.size()) >= p.notifyCount;
}

void DeliverReceive(int port);

// Posts one receive check to the event loop (at most one pending per port).
void QueueReceiveCheck(int port)
{
    ComPort& p = ports[port];
    if (p.checkQueued || !p.dev)
        return;
    p.checkQueued = true;
    QIODevice* s = p.dev.get();
    QMetaObject::invokeMethod(
        s,
        [port, s] {
            if (ports[port].dev.get() != s)
                return;
            ports[port].checkQueued = false;
            DeliverReceive(port);
        },
        Qt::QueuedConnection);
}

// Calls the receive callback once if enough bytes wait. Never re-enters the callback: bytes
// that arrive while it runs are checked when it returns, and a queue still at the notify
// count then gets one more call at the next event processing, not a recursive one.
void DeliverReceive(int port)
{
    ComPort& p = ports[port];
    if (p.inCallback)
        return;
    if (p.waiting > 0) {
        QueueReceiveCheck(port);
        return;
    }
    Drain(p);
    if (!ReceiveDue(p))
        return;
    p.inCallback = true;
    p.callback(port, LWRS_RECEIVE, p.callbackData);
    p.inCallback = false;
    Drain(p);
    if (ReceiveDue(p))
        QueueReceiveCheck(port);
}

void OnReadyRead(int port)
{
    Drain(ports[port]);
    if (ReceiveDue(ports[port]))
        DeliverReceive(port);
}

void OnError(int port, QSerialPort* s, QSerialPort::SerialPortError error)
{
    ComPort& p = ports[port];
    if (p.dev.get() != s || p.vanished || error == QSerialPort::NoError ||
        error == QSerialPort::TimeoutError)
        return;
    if (error == QSerialPort::ResourceError && !ComResourceErrorIsFatal(HandleValue(s->handle()))) {
        s->clearError(); // a full driver: what Qt holds goes out once the line has room
        return;
    }
    if (error == QSerialPort::ResourceError)
        MarkVanished(p, s->errorString().toStdString());
    else
        p.errorText = s->errorString().toStdString();
}

// A time-out of one of our own waits is no fault of the connection; anything else ends it.
void OnTcpError(int port, QTcpSocket* s, QAbstractSocket::SocketError error)
{
    ComPort& p = ports[port];
    if (p.dev.get() != s || p.vanished || error == QAbstractSocket::SocketTimeoutError)
        return;
    MarkVanished(p, error == QAbstractSocket::RemoteHostClosedError
                        ? ConnectionGoneText(p)
                        : p.device + ": connection lost (" + s->errorString().toStdString() + ")");
}

int OpenErrorCode(QSerialPort::SerialPortError error)
{
    static constexpr std::array<std::pair<QSerialPort::SerialPortError, int>, 4> table{{
        {QSerialPort::DeviceNotFoundError, kNoPortFound},
        {QSerialPort::PermissionError, kCannotOpenPort},
        {QSerialPort::OpenError, kCannotOpenPort},
        {QSerialPort::UnsupportedOperationError, kInvalidParameter},
    }};
    const auto it = std::find_if(table.begin(), table.end(),
                                  [error](const auto& row) { return row.first == error; });
    return it != table.end() ? it->second : kCannotOpenPort;
}

// Why the toolkit refused to open device: what the device and its lock tell, else the
// toolkit's own error.
ComCauseDetail DiagnoseOpen(const std::string& device, QSerialPort::SerialPortError error, std::string said)
{
    ComCauseDetail d;
    if (error == QSerialPort::DeviceNotFoundError)
        d.cause = ComCause::NoDevice;
    else
        d = ComDeviceCause(device);
    if (d.systemText.empty())
        d.systemText = std::move(said);
    if (d.cause != ComCause::None)
        return d;
    if (d.systemText == std::strerror(EBUSY)) // a driver's exclusive open (TIOCEXCL)
        d.cause = ComCause::InUse;
    else if (error == QSerialPort::PermissionError)
        d.cause = ComPermissionErrorCause();
    else
        d.cause = ComCause::Other;
    return d;
}

int RefuseInUse(ComPort& p, const std::string& device, const ComCauseDetail& held)
{
    p.openCause = held.cause;
    p.holderPid = held.holderPid;
    p.errorText = ComCauseText(device, held);
    return kCannotOpenPort;
}

constexpr std::array kParities{QSerialPort::NoParity, QSerialPort::OddParity,
                               QSerialPort::EvenParity};
constexpr std::array kFlowModes{QSerialPort::NoFlowControl, QSerialPort::HardwareControl};

bool ValidQueueSize(int size) { return size > 0 && size <= kMaxQueueSize; }

bool ValidSettings(long baudRate, int parity, int dataBits, int stopBits, int inQ, int outQ)
{
    return baudRate > 0 && baudRate <= kMaxBaudRate && parity >= 0 &&
           parity < static_cast<int>(kParities.size()) && dataBits >= 5 && dataBits <= 8 &&
           (stopBits == 1 || stopBits == 2) && ValidQueueSize(inQ) && ValidQueueSize(outQ);
}

} // namespace

void BindComPort(int port, std::string device)
{
    if (ValidPort(port))
        bindings[port] = std::move(device);
}

std::string ComPortDevice(int port)
{
    if (!ValidPort(port))
        return {};
    return bindings[port].empty() ? DefaultComDevice(port) : bindings[port];
}

std::string ComPortBinding(int port) { return ValidPort(port) ? bindings[port] : std::string{}; }

namespace {
constexpr std::string_view kTcpScheme = "tcp://";

bool HostChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

bool Ipv6Char(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.'; }
} // namespace

bool IsTcpAddress(std::string_view name) { return name.starts_with(kTcpScheme); }

bool ParseTcpAddress(std::string_view name, TcpAddress& out, std::string& why)
{
    const std::string shown(name);
    if (!IsTcpAddress(name)) {
        why = "not a tcp:// address: " + shown;
        return false;
    }
    const std::string_view rest = name.substr(kTcpScheme.size());
    const bool bracketed = rest.starts_with("[");
    const std::size_t close = bracketed ? rest.find(']') : std::string_view::npos;
    const std::size_t colon = bracketed ? (close == std::string_view::npos ? close : rest.find(':', close))
                                        : rest.rfind(':');
    const std::string_view host = bracketed ? rest.substr(1, close == std::string_view::npos ? 0 : close - 1)
                                            : rest.substr(0, colon);
    const std::string_view port = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    if (host.empty()) {
        why = "no host in " + shown + " (tcp://HOST:PORT)";
        return false;
    }
    const bool hostOk = bracketed ? (close + 1 == colon && std::all_of(host.begin(), host.end(), Ipv6Char))
                                  : std::all_of(host.begin(), host.end(), HostChar);
    if (!hostOk) {
        why = "bad host in " + shown + " (tcp://HOST:PORT)";
        return false;
    }
    if (colon == std::string_view::npos || port.empty()) {
        why = "no port in " + shown + " (tcp://HOST:PORT)";
        return false;
    }
    long number = 0;
    for (const char c : port) {
        number = c >= '0' && c <= '9' && number <= 65535 ? number * 10 + (c - '0') : 65536;
    }
    if (number < 1 || number > 65535) {
        why = "bad port in " + shown + ": 1..65535";
        return false;
    }
    out.host = std::string(host);
    out.port = static_cast<uint16_t>(number);
    return true;
}

std::string TcpDeviceOf(std::string_view typed, std::string& why)
{
    const std::string device = IsTcpAddress(typed) ? std::string(typed) : std::string(kTcpScheme) + std::string(typed);
    TcpAddress address;
    return ParseTcpAddress(device, address, why) ? device : std::string{};
}

namespace {

// What every open port starts with, whatever its kind.
void TakeOpened(int port, std::unique_ptr<QIODevice> dev, const std::string& device, long baudRate,
                int inputQueueSize, int outputQueueSize)
{
    ComPort& p = ports[port];
    p.inQueue.clear();
    p.inQueue.reserve(static_cast<std::size_t>(inputQueueSize));
    p.inQueueSize = inputQueueSize;
    p.outQueueSize = outputQueueSize;
    p.timeout = kDefaultTimeout;
    p.baudRate = baudRate;
    p.device = device;
    p.vanished = false;
    p.checkQueued = false;
    p.callback = nullptr;
    p.events = 0;
    p.errorText.clear();
    p.serial = qobject_cast<QSerialPort*>(dev.get());
    p.tcp = qobject_cast<QTcpSocket*>(dev.get());
    QIODevice* raw = dev.get();
    QObject::connect(raw, &QIODevice::readyRead, raw, [port] { OnReadyRead(port); });
    p.dev = std::move(dev);
    if (QCoreApplication::instance() != nullptr) {
        p.lineCheck = std::make_unique<QTimer>();
        QObject::connect(p.lineCheck.get(), &QTimer::timeout, p.lineCheck.get(),
                         [port] { CheckLine(ports[port]); });
        p.lineCheck->start(kLineCheckMs);
    }
}

int OpenSerial(int port, const std::string& device, long baudRate, int parity, int dataBits, int stopBits,
               int inputQueueSize, int outputQueueSize)
{
    ComPort& p = ports[port];
    auto s = std::make_unique<QSerialPort>();
    s->setPortName(QString::fromStdString(ComOpenName(device)));
    s->setBaudRate(static_cast<qint32>(baudRate));
    s->setParity(kParities[static_cast<std::size_t>(parity)]);
    s->setDataBits(static_cast<QSerialPort::DataBits>(dataBits));
    s->setStopBits(stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
    s->setFlowControl(QSerialPort::NoFlowControl);
    s->setReadBufferSize(inputQueueSize);
    // The lock is judged before the toolkit sees it: the toolkit takes a live lock of another
    // program's format for stale and replaces it, and refuses one a kill left behind (empty,
    // or naming an ended process) until it deems it old. A live holder refuses the port; a
    // stale lock is cleared, and once more should one appear between here and the open.
    if (const ComCauseDetail held = ComDeviceCause(device); held.cause == ComCause::InUse)
        return RefuseInUse(p, device, held);
    ComClearStaleLock(device);
    bool opened = s->open(QIODevice::ReadWrite);
    if (!opened && s->error() == QSerialPort::PermissionError && ComClearStaleLock(device))
        opened = s->open(QIODevice::ReadWrite);
    if (!opened) {
        const ComCauseDetail why = DiagnoseOpen(device, s->error(), s->errorString().toStdString());
        p.openCause = why.cause;
        p.holderPid = why.holderPid;
        p.errorText = ComCauseText(device, why);
        return why.cause == ComCause::NoDevice ? kNoPortFound : OpenErrorCode(s->error());
    }
    if (long holder = 0; !ComClaimDevice(HandleValue(s->handle()), holder)) {
        s->close();
        ComCauseDetail held;
        held.cause = ComCause::InUse;
        held.holderPid = holder;
        held.holderProgram = ComProgramOf(holder);
        return RefuseInUse(p, device, held);
    }
    QSerialPort* raw = s.get();
    QObject::connect(raw, &QSerialPort::errorOccurred, raw,
                     [port, raw](QSerialPort::SerialPortError e) { OnError(port, raw, e); });
    TakeOpened(port, std::move(s), device, baudRate, inputQueueSize, outputQueueSize);
    return 0;
}

// Why a connection was not made, in the user's words; nothing there to serve (no such host,
// refused, no answer) counts as an absent device.
std::string ConnectFailure(QAbstractSocket::SocketError error, const QTcpSocket& s, ComCause& cause)
{
    static constexpr std::array<std::pair<QAbstractSocket::SocketError, const char*>, 3> kSaid{{
        {QAbstractSocket::HostNotFoundError, "host not found"},
        {QAbstractSocket::ConnectionRefusedError, "connection refused"},
        {QAbstractSocket::SocketTimeoutError, "no answer (time-out)"},
    }};
    const auto it = std::find_if(kSaid.begin(), kSaid.end(), [error](const auto& row) { return row.first == error; });
    cause = it != kSaid.end() ? ComCause::NoDevice : ComCause::Other;
    return it != kSaid.end() ? it->second : s.errorString().toStdString();
}

// A raw TCP connection to a serial device server: the server keeps the line's rate and
// settings, this side sends and receives the bytes. The rate asked for is kept as the line's
// nominal rate (wire time and line share are figured from it).
int OpenTcp(int port, const std::string& device, long baudRate, int inputQueueSize, int outputQueueSize)
{
    ComPort& p = ports[port];
    TcpAddress address;
    if (std::string why; !ParseTcpAddress(device, address, why)) {
        p.openCause = ComCause::Other;
        p.errorText = why;
        return kInvalidParameter;
    }
    // The name is looked up here, on this thread: the socket's own lookup runs on a pool
    // thread that a connect waiting in vain leaves behind, still running at the program's end.
    QHostAddress host;
    if (!host.setAddress(QString::fromStdString(address.host))) {
        const QHostInfo info = QHostInfo::fromName(QString::fromStdString(address.host));
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
            p.openCause = ComCause::NoDevice;
            p.errorText = "cannot connect to " + device + ": host not found";
            return kCannotOpenPort;
        }
        host = info.addresses().front();
    }
    auto s = std::make_unique<QTcpSocket>();
    s->setReadBufferSize(inputQueueSize);
    s->connectToHost(host, address.port);
    if (!s->waitForConnected(kConnectTimeoutMs)) {
        const std::string why = ConnectFailure(s->error(), *s, p.openCause);
        p.errorText = "cannot connect to " + device + ": " + why;
        s->abort();
        return kCannotOpenPort;
    }
    s->setSocketOption(QAbstractSocket::LowDelayOption, 1); // a request leaves when written
    QTcpSocket* raw = s.get();
    QObject::connect(raw, &QAbstractSocket::errorOccurred, raw,
                     [port, raw](QAbstractSocket::SocketError e) { OnTcpError(port, raw, e); });
    QObject::connect(raw, &QAbstractSocket::disconnected, raw, [port, raw] {
        if (ports[port].dev.get() == raw && !ports[port].vanished)
            MarkVanished(ports[port], ConnectionGoneText(ports[port]));
    });
    TakeOpened(port, std::move(s), device, baudRate, inputQueueSize, outputQueueSize);
    return 0;
}

} // namespace

int OpenComConfig(int port, std::string_view deviceName, long baudRate, int parity, int dataBits,
                  int stopBits, int inputQueueSize, int outputQueueSize)
{
    if (!ValidPort(port))
        return kInvalidPortNum;
    if (!ValidSettings(baudRate, parity, dataBits, stopBits, inputQueueSize, outputQueueSize))
        return kInvalidParameter;
    if (ports[port].dev)
        CloseCom(port);
    ports[port].openCause = ComCause::None;
    const std::string device = deviceName.empty() ? ComPortDevice(port) : std::string(deviceName);
    if (IsTcpAddress(device))
        return OpenTcp(port, device, baudRate, inputQueueSize, outputQueueSize);
    return OpenSerial(port, device, baudRate, parity, dataBits, stopBits, inputQueueSize, outputQueueSize);
}

int CloseCom(int port)
{
    if (!ValidPort(port))
        return kInvalidPortNum;
    ComPort& p = ports[port];
    if (!p.dev)
        return kPortNotOpen;
    p.callback = nullptr;
    p.events = 0;
    p.checkQueued = false;
    p.vanished = false;
    p.baudRate = 0;
    p.inQueue.clear();
    p.lineCheck.reset();
    p.serial = nullptr;
    p.tcp = nullptr;
    std::unique_ptr<QIODevice> s = std::move(p.dev);
    s->disconnect();
    s->close();
    // The close may come from the receive callback, inside the object's own signal.
    if (QCoreApplication::instance() != nullptr)
        s.release()->deleteLater();
    return 0;
}

long ComBaudRate(int port) { return ValidPort(port) && ports[port].dev ? ports[port].baudRate : 0; }

bool ComLineGone(int port) { return Usable(port) == kUnknownIOError; }

bool ComRateFixed(int port)
{
    if (!ValidPort(port))
        return false;
    return ports[port].dev ? ports[port].tcp != nullptr : IsTcpAddress(ComPortDevice(port));
}

int SetComTime(int port, double seconds)
{
    if (int rc = Usable(port); rc < 0)
        return rc;
    if (!(seconds >= 0.0 && seconds <= kMaxTimeout))
        return kInvalidParameter;
    ports[port].timeout = seconds;
    return 0;
}

int SetCTSMode(int port, int mode)
{
    if (int rc = Usable(port); rc < 0)
        return rc;
    if (mode < 0 || mode >= static_cast<int>(kFlowModes.size()))
        return kInvalidParameter;
    if (ports[port].tcp) // a raw connection carries no handshake lines
        return mode == 0 ? 0 : kInvalidParameter;
    if (!ports[port].serial->setFlowControl(kFlowModes[static_cast<std::size_t>(mode)]))
        return kUnknownIOError;
    return 0;
}

int FlushInQ(int port)
{
    if (int rc = Usable(port); rc < 0)
        return rc;
    ComPort& p = ports[port];
    if (tap) { // what Qt has read is shown as dropped too; the driver's own queue is not seen
        Drain(p);
        if (!p.inQueue.empty())
            tap(port, ComTapKind::Dropped, p.inQueue);
    }
    p.inQueue.clear();
    if (p.tcp) { // what Qt holds; bytes still in the network are like bytes on the wire
        p.tcp->skip(p.tcp->bytesAvailable());
        return 0;
    }
    p.serial->clear(QSerialPort::Input); // Qt's buffer and the driver's queue
    char none;                           // an empty read restarts Qt's reading should it
    p.serial->read(&none, 1);            // have stopped, and allocates nothing
    return 0;
}

int FlushOutQ(int port)
{
    if (int rc = Usable(port); rc < 0)
        return rc;
    if (ports[port].serial) // bytes handed to the network cannot be called back
        ports[port].serial->clear(QSerialPort::Output);
    return 0;
}

// Queues as much as the output queue takes, waiting up to the time-out for room.
namespace {
ComWriteHook writeHook = nullptr;
}

void SetComWriteHook(ComWriteHook hook) { writeHook = hook; }

void SetComTap(ComTap t) { tap = t; }

namespace {
void FlushOut(ComPort& p)
{
    if (p.tcp)
        p.tcp->flush();
    else
        p.serial->flush();
}
} // namespace

int ComWrt(int port, std::span<const uint8_t> bytes)
{
    if (int rc = Usable(port); rc < 0)
        return rc;
    ComPort& p = ports[port];
    QIODevice& s = *p.dev;
    std::size_t queued = 0;
    // A request on an idle line goes straight to the driver: through QSerialPort it costs a
    // posted event and another pass of the event loop before and after it leaves. What the
    // driver does not take (or an error, which Qt then reports) takes the queued way.
    if (p.serial && s.bytesToWrite() == 0 && bytes.size() <= kDirectWriteMax)
        queued = static_cast<std::size_t>(
            std::max(ComWriteNow(HandleValue(p.serial->handle()), bytes.data(), bytes.size()), 0L));
    QElapsedTimer clock;
    clock.start();
    while (!p.vanished && queued < bytes.size()) {
        const qint64 room = std::max<qint64>(p.outQueueSize - s.bytesToWrite(), 0);
        const auto chunk = std::min(static_cast<qint64>(bytes.size() - queued), room);
        if (chunk > 0) {
            const qint64 n = s.write(reinterpret_cast<const char*>(bytes.data() + queued), chunk);
            if (n < 0)
                return kUnknownIOError;
            queued += static_cast<std::size_t>(n);
        }
        WaitScope scope(p);
        FlushOut(p);
        const int left = RemainingMs(p, clock);
        if (queued == bytes.size() || left <= 0)
            break;
        s.waitForBytesWritten(std::min(left, kWaitStepMs));
    }
    if (queued > 0 && tap)
        tap(port, ComTapKind::Written, bytes.first(queued));
    if (queued > 0 && writeHook)
        writeHook();
    return p.vanished ? kUnknownIOError : static_cast<int>(queued);
}

// Takes what the queue holds, up to the span's end, waiting up to the time-out for the rest.
// Bytes are moved out as they come, so a span longer than the queue loses nothing.
int ComRd(int port, std::span<uint8_t> out)
{
    if (int rc = Usable(port); rc < 0)
        return rc;
    ComPort& p = ports[port];
    std::size_t got = 0;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        Drain(p);
        const auto n = std::min(out.size() - got, p.inQueue.size());
        std::copy_n(p.inQueue.begin(), n, out.begin() + static_cast<std::ptrdiff_t>(got));
        p.inQueue.erase(p.inQueue.begin(), p.inQueue.begin() + static_cast<std::ptrdiff_t>(n));
        got += n;
        const int left = RemainingMs(p, clock);
        if (got == out.size() || p.vanished || left <= 0)
            break;
        WaitScope scope(p);
        p.dev->waitForReadyRead(std::min(left, kWaitStepMs));
    }
    if (tap && got > 0)
        tap(port, ComTapKind::Read, out.first(got));
    return p.vanished && got == 0 ? kUnknownIOError : static_cast<int>(got);
}

int GetInQLen(int port)
{
    if (int rc = Usable(port); rc < 0)
        return rc;
    Drain(ports[port]);
    return static_cast<int>(ports[port].inQueue.size());
}

int WaitInQLen(int port, int count, double seconds)
{
    if (int rc = Usable(port); rc < 0)
        return rc;
    ComPort& p = ports[port];
    QElapsedTimer clock;
    clock.start();
    const auto ms = static_cast<qint64>(seconds * 1000.0);
    for (;;) {
        Drain(p);
        const qint64 left = ms - clock.elapsed();
        if (static_cast<int>(p.inQueue.size()) >= count || p.vanished || left <= 0)
            break;
        WaitScope scope(p);
        if (!p.dev->waitForReadyRead(static_cast<int>(std::min<qint64>(left, kWaitStepMs))))
            break; // the time is up, or the line failed (its error is reported as for any wait)
    }
    Drain(p);
    return p.vanished ? kUnknownIOError : static_cast<int>(p.inQueue.size());
}

int InstallComCallback(int port, int events, int notifyCount, int eventChar, ComCallback cb,
                       void* callbackData)
{
    if (int rc = Usable(port); rc < 0)
        return rc;
    ComPort& p = ports[port];
    if (events == 0 || cb == nullptr) {
        p.callback = nullptr;
        p.events = 0;
        return 0;
    }
    if (events < 0 || notifyCount < 1 || notifyCount > p.inQueueSize || eventChar < 0 ||
        eventChar > 255)
        return kInvalidParameter;
    p.callback = cb;
    p.callbackData = callbackData;
    p.events = events;
    p.notifyCount = notifyCount;
    Drain(p);
    if (ReceiveDue(p))
        QueueReceiveCheck(port); // delivered at the next event processing, never from here
    return 0;
}

std::string ComErrorText(int port)
{
    return ValidPort(port) ? ports[port].errorText : std::string{};
}

ComCause ComOpenCause(int port) { return ValidPort(port) ? ports[port].openCause : ComCause::None; }
long ComOpenHolder(int port) { return ValidPort(port) && ports[port].openCause == ComCause::InUse ? ports[port].holderPid : 0; }

std::string ComCauseText(const std::string& device, const ComCauseDetail& d)
{
    switch (d.cause) {
    case ComCause::None:
        return {};
    case ComCause::NoDevice:
        return "no such device: " + device;
    case ComCause::NoPermission:
        return "no permission to use " + device +
               (!d.group.empty()        ? " (members of group " + d.group + " may use it)"
                : !d.systemText.empty() ? " (" + d.systemText + ")"
                                        : "");
    case ComCause::InUse: {
        if (d.holderPid != 0 && d.holderPid == QCoreApplication::applicationPid())
            return device + " is in use by this program (another port number)";
        const std::string text =
            device + " is in use by " + (d.holderProgram.empty() ? "another program" : d.holderProgram);
        std::string how;
        if (d.holderPid != 0)
            how = "pid " + std::to_string(d.holderPid);
        if (!d.lockFile.empty())
            how += (how.empty() ? "lock file " : ", lock file ") + d.lockFile;
        else if (d.holderPid == 0 && !d.systemText.empty())
            how = d.systemText;
        return how.empty() ? text : text + " (" + how + ")";
    }
    case ComCause::Other:
        break;
    }
    return device + ": " + d.systemText;
}
