// VirtualSensor: the pseudo-terminal, the serving thread, line rate, wire time and faults.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/ioctl.h>
#include <random>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "sim/sensor.h"
#include "sim/sim.h"

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kRxLimit = 4096;     // the sensor's receive buffer
constexpr double kRxGap = 0.2;             // a pause this long drops a partial request
constexpr double kWriteGrace = 0.2;        // how long an answer waits for room on the line
constexpr int kPollMs = 10;
constexpr int kUnplugGraceMs = 500;

struct SpeedRow {
    speed_t speed;
    int baud;
};
constexpr std::array<SpeedRow, 5> kSpeeds = {{
    {B9600, 9600}, {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200},
}};

speed_t SpeedOfBaud(int baud) {
    const auto it = std::find_if(kSpeeds.begin(), kSpeeds.end(), [&](const SpeedRow& r) { return r.baud == baud; });
    return it == kSpeeds.end() ? B19200 : it->speed;
}

int BaudOfSpeed(speed_t speed) {
    const auto it = std::find_if(kSpeeds.begin(), kSpeeds.end(), [&](const SpeedRow& r) { return r.speed == speed; });
    return it == kSpeeds.end() ? 0 : it->baud;
}

} // namespace

struct VirtualSensor::Impl {
    SimConfig cfg;
    mutable std::mutex mu;           // guards everything below up to the descriptors
    SensorState state;
    int baudIndex = 1;
    std::map<int, int> counts;
    std::map<int, double> heardAt; // when the last request of each code was heard
    double answered = -1.0;        // when the last answer was written
    bool timingTurnarounds = false; // from the first takeTurnarounds() on
    std::vector<double> turnarounds;
    int total = 0;
    bool unplugged = false;
    std::map<int, Fault> faults;
    int master = -1;
    int slave = -1;
    std::string path;
    std::thread thread;
    std::atomic<bool> stopping{false};
    bool plugNow = false;            // guarded by waitMu
    std::mutex waitMu;
    std::condition_variable wake;
    Clock::time_point t0 = Clock::now();
    std::vector<uint8_t> rx;
    Clock::time_point lastByte = Clock::now();
    bool flooding = false;
    Clock::time_point floodUntil;
    Clock::time_point floodLast;
    std::mt19937 noise{12345};
    std::mt19937 open{54321}; // the words the program leaves unexamined

    double Now() const { return std::chrono::duration<double>(Clock::now() - t0).count(); }
    bool OpenPty(std::string& error);
    void Run();
    void ReadLine();
    void Serve(const Request& req);
    Fault TakeFault(uint16_t code);
    void Apply(const Fault& f, std::vector<uint8_t>& bytes);
    bool Pause(double seconds);
    void Send(const std::vector<uint8_t>& bytes);
    void Flood();
    void Unplug();
    bool PlugInAgain();
    void UpdateLink();
    std::vector<uint8_t> Random(std::size_t n);
};

bool VirtualSensor::Impl::OpenPty(std::string& error) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    char name[128] = {};
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
        error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    path = name;
    // Our own slave descriptor keeps the line alive while the program closes and reopens it.
    slave = ::open(name, O_RDWR | O_NOCTTY);
    if (slave < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    termios tio{};
    ::tcgetattr(slave, &tio);
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    ::cfsetspeed(&tio, SpeedOfBaud(BaudOfIndex(baudIndex)));
    ::tcsetattr(slave, TCSANOW, &tio);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    return true;
}

void VirtualSensor::Impl::Run() {
    while (!stopping) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) > 0 && (p.revents & POLLIN)) {
            ReadLine();
        }
        while (!stopping && master >= 0) {
            std::optional<Request> req = TakeRequest(rx);
            if (!req) {
                break;
            }
            Serve(*req);
        }
        if (master < 0 && !PlugInAgain()) {
            return; // unplugged for good
        }
        Flood();
    }
}

void VirtualSensor::Impl::ReadLine() {
    std::array<uint8_t, 512> buf;
    const ssize_t n = ::read(master, buf.data(), buf.size());
    if (n <= 0) {
        return;
    }
    const auto now = Clock::now();
    if (std::chrono::duration<double>(now - lastByte).count() > kRxGap) {
        rx.clear();
    }
    lastByte = now;
    rx.insert(rx.end(), buf.begin(), buf.begin() + n);
    if (rx.size() > kRxLimit) {
        rx.erase(rx.begin(), rx.end() - static_cast<std::ptrdiff_t>(kRxLimit));
    }
}

Fault VirtualSensor::Impl::TakeFault(uint16_t code) {
    auto it = faults.find(code);
    if (it == faults.end()) {
        it = faults.find(kAllCodes);
    }
    if (it == faults.end()) {
        return Fault{};
    }
    if (it->second.every > 0 && ++it->second.seen % it->second.every != 0) {
        return Fault{};
    }
    const Fault f = it->second;
    if (it->second.remaining > 0 && --it->second.remaining == 0) {
        faults.erase(it);
    }
    return f;
}

void VirtualSensor::Impl::Serve(const Request& req) {
    termios tio{};
    ::tcgetattr(slave, &tio);
    const int lineBaud = BaudOfSpeed(::cfgetospeed(&tio));
    Reply reply;
    Fault fault;
    int baud = 0;
    {
        std::lock_guard lock(mu);
        baud = BaudOfIndex(baudIndex);
        if (lineBaud != baud) {
            return; // at another rate the request is noise to the sensor
        }
        ++counts[req.code];
        heardAt[req.code] = Now();
        if (timingTurnarounds && answered >= 0 && turnarounds.size() < 100000) {
            turnarounds.push_back(heardAt[req.code] - answered);
        }
        answered = -1.0;
        ++total;
        fault = TakeFault(req.code);
        reply = fault.kind == FaultKind::Ignore ? HandleIgnoring(state, req, Now()) : HandleRequest(state, req, Now());
        VaryAnswer(req, cfg.frameStart, cfg.varyUnused, open, reply.bytes);
    }
    Apply(fault, reply.bytes);
    if (cfg.wireTime && !reply.bytes.empty()) {
        Pause((kFrameLen + reply.bytes.size()) * 10.0 / baud);
    }
    Send(reply.bytes);
    bool unplug = false;
    {
        std::lock_guard lock(mu);
        answered = reply.bytes.empty() ? -1.0 : Now();
        if (reply.newBaudIndex >= 0) {
            baudIndex = reply.newBaudIndex;
        }
        unplug = cfg.unplugAfter > 0 && total >= cfg.unplugAfter;
    }
    if (unplug) {
        Unplug();
    }
}

void VirtualSensor::Impl::Apply(const Fault& f, std::vector<uint8_t>& bytes) {
    switch (f.kind) {
        case FaultKind::None: break;
        case FaultKind::Silent: bytes.clear(); break;
        case FaultKind::Late: Pause(f.seconds); break;
        case FaultKind::Short:
            if (!bytes.empty()) bytes.pop_back();
            break;
        case FaultKind::Long: {
            const auto extra = Random(static_cast<std::size_t>(f.extra));
            bytes.insert(bytes.end(), extra.begin(), extra.end());
            break;
        }
        case FaultKind::Garbage: bytes = Random(bytes.size()); break;
        case FaultKind::Ignore: break; // the sensor's state was left alone
        case FaultKind::Other:
            if (bytes.size() >= 4) {
                bytes[2] = static_cast<uint8_t>(f.code >> 8);
                bytes[3] = static_cast<uint8_t>(f.code & 0xFF);
            }
            break;
        case FaultKind::Flood:
            bytes.clear();
            flooding = true;
            floodLast = Clock::now();
            floodUntil = f.seconds > 0 ? floodLast + std::chrono::duration_cast<Clock::duration>(
                                                         std::chrono::duration<double>(f.seconds))
                                       : Clock::time_point::max();
            break;
    }
}

bool VirtualSensor::Impl::Pause(double seconds) {
    std::unique_lock lock(waitMu);
    return !wake.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return stopping.load(); });
}

void VirtualSensor::Impl::Send(const std::vector<uint8_t>& bytes) {
    std::size_t done = 0;
    const auto limit = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kWriteGrace));
    while (done < bytes.size() && !stopping && Clock::now() < limit) {
        const ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        } else {
            pollfd p{master, POLLOUT, 0};
            ::poll(&p, 1, kPollMs);
        }
    }
}

// Random bytes at the line's rate; what finds no room on the line is lost, as on a wire.
void VirtualSensor::Impl::Flood() {
    if (!flooding) {
        return;
    }
    const auto now = Clock::now();
    if (now >= floodUntil) {
        flooding = false;
        return;
    }
    int baud = 0;
    {
        std::lock_guard lock(mu);
        baud = BaudOfIndex(baudIndex);
    }
    const double due = std::chrono::duration<double>(now - floodLast).count() * baud / 10.0;
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(due), 512);
    if (n == 0) {
        return;
    }
    floodLast = now;
    const auto bytes = Random(n);
    [[maybe_unused]] const ssize_t w = ::write(master, bytes.data(), bytes.size());
}

// Closing the master discards what the other side has not read yet; the last answer
// was on the wire before the plug came out, so it gets a moment to be read.
void VirtualSensor::Impl::Unplug() {
    for (int waited = 0; waited < kUnplugGraceMs; waited += 5) {
        int pending = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (::ioctl(slave, FIONREAD, &pending) != 0 || (pending == 0 && waited >= 20)) {
            break;
        }
    }
    // The name goes first: whoever sees the sensor unplugged may put another line under it.
    if (!cfg.link.empty()) {
        ::unlink(cfg.link.c_str());
    }
    {
        std::lock_guard lock(mu);
        unplugged = true;
    }
    ::close(master);
    master = -1;
}

// A new line after the pause, the link moved to it and the request count started afresh (so
// --unplug-after repeats); false when the sensor stays unplugged or is stopping.
bool VirtualSensor::Impl::PlugInAgain() {
    if (cfg.returnAfter <= 0.0) {
        return false;
    }
    {
        std::unique_lock lock(waitMu);
        wake.wait_for(lock, std::chrono::duration<double>(cfg.returnAfter), [&] { return stopping || plugNow; });
        plugNow = false;
        if (stopping) {
            return false;
        }
    }
    if (slave >= 0) {
        ::close(slave);
        slave = -1;
    }
    std::string error;
    std::lock_guard lock(mu);
    if (!OpenPty(error)) {
        return false;
    }
    unplugged = false;
    total = 0;
    rx.clear();
    UpdateLink();
    return true;
}

void VirtualSensor::Impl::UpdateLink() {
    if (cfg.link.empty()) {
        return;
    }
    ::unlink(cfg.link.c_str());
    if (master >= 0) {
        [[maybe_unused]] const int r = ::symlink(path.c_str(), cfg.link.c_str());
    }
}

std::vector<uint8_t> VirtualSensor::Impl::Random(std::size_t n) {
    std::vector<uint8_t> out(n);
    std::uniform_int_distribution<int> byte(0, 255);
    std::generate(out.begin(), out.end(), [&] { return static_cast<uint8_t>(byte(noise)); });
    return out;
}

VirtualSensor::VirtualSensor(SimConfig cfg) : d(std::make_unique<Impl>()) {
    d->cfg = std::move(cfg);
    d->baudIndex = d->cfg.baudIndex;
    d->faults = d->cfg.faults;
}

VirtualSensor::~VirtualSensor() {
    stop();
    if (!d->cfg.link.empty()) {
        ::unlink(d->cfg.link.c_str());
    }
    if (d->master >= 0) ::close(d->master);
    if (d->slave >= 0) ::close(d->slave);
}

bool VirtualSensor::start(std::string& error) {
    if (d->thread.joinable() || d->master >= 0) {
        error = "the virtual sensor is already running";
        return false;
    }
    if (!InitSensor(d->state, d->cfg, error) || !d->OpenPty(error)) {
        return false;
    }
    d->t0 = Clock::now();
    d->UpdateLink();
    d->thread = std::thread([this] { d->Run(); });
    return true;
}

std::string VirtualSensor::devicePath() const {
    std::lock_guard lock(d->mu);
    return d->path;
}

std::string VirtualSensor::openPath() const { return d->cfg.link.empty() ? devicePath() : d->cfg.link; }

void VirtualSensor::stop() {
    {
        std::lock_guard lock(d->waitMu);
        d->stopping = true;
    }
    d->wake.notify_all();
    if (d->thread.joinable()) {
        d->thread.join();
    }
}

std::array<uint16_t, 15> VirtualSensor::ramHalf(int half) const {
    std::lock_guard lock(d->mu);
    return d->state.ram[half == 0 ? 0 : 1];
}

std::array<uint16_t, 15> VirtualSensor::eepromHalf(int half) const {
    std::lock_guard lock(d->mu);
    return d->state.eeprom[half == 0 ? 0 : 1];
}

void VirtualSensor::setRamHalf(int half, const std::array<uint16_t, 15>& words) {
    std::lock_guard lock(d->mu);
    d->state.ram[half == 0 ? 0 : 1] = words;
}

std::array<uint16_t, 256> VirtualSensor::xflashPage(int page) const {
    std::lock_guard lock(d->mu);
    return page >= 0 && page < 10 ? d->state.xflash[static_cast<std::size_t>(page)] : std::array<uint16_t, 256>{};
}

std::array<uint16_t, 256> VirtualSensor::storedCurve(int selector) const {
    std::lock_guard lock(d->mu);
    return selector == 1 || selector == 2 || selector == 3
               ? TableBySelector(d->state, static_cast<uint16_t>(selector), d->Now())
               : std::array<uint16_t, 256>{};
}

int VirtualSensor::baudIndex() const {
    std::lock_guard lock(d->mu);
    return d->baudIndex;
}

int VirtualSensor::requestCount(int code) const {
    std::lock_guard lock(d->mu);
    const auto it = d->counts.find(code);
    return it == d->counts.end() ? 0 : it->second;
}

VirtualSensor::RequestMark VirtualSensor::requestMark(int code) const {
    std::lock_guard lock(d->mu);
    const auto n = d->counts.find(code);
    const auto t = d->heardAt.find(code);
    return {n == d->counts.end() ? 0 : n->second, t == d->heardAt.end() ? -1.0 : t->second};
}

std::vector<double> VirtualSensor::takeTurnarounds() {
    std::lock_guard lock(d->mu);
    d->timingTurnarounds = true;
    return std::exchange(d->turnarounds, {});
}

int VirtualSensor::totalRequests() const {
    std::lock_guard lock(d->mu);
    return d->total;
}

bool VirtualSensor::unplugged() const {
    std::lock_guard lock(d->mu);
    return d->unplugged;
}

void VirtualSensor::plugIn() {
    if (!unplugged()) {
        return;
    }
    {
        std::lock_guard lock(d->waitMu);
        d->plugNow = true;
    }
    d->wake.notify_all();
}

void VirtualSensor::setFrozen(bool on) {
    std::lock_guard lock(d->mu);
    if (on && !d->state.scene.frozen) {
        d->state.scene.frozenAt = d->Now();
    }
    d->state.scene.frozen = on;
}

void VirtualSensor::setUncovered(bool on) {
    std::lock_guard lock(d->mu);
    d->state.scene.uncovered = on;
}

void VirtualSensor::setParticle(bool on) {
    std::lock_guard lock(d->mu);
    d->state.scene.particle = on;
}

void VirtualSensor::setEdge(double pixel) {
    std::lock_guard lock(d->mu);
    d->state.scene.edgeCentre = pixel;
}

void VirtualSensor::setIn0(bool on) {
    std::lock_guard lock(d->mu);
    d->state.scene.in0 = on;
}

void VirtualSensor::setFault(int code, Fault fault) {
    std::lock_guard lock(d->mu);
    if (fault.kind == FaultKind::None) {
        d->faults.erase(code);
    } else {
        d->faults[code] = fault;
    }
}

void VirtualSensor::clearFaults() {
    std::lock_guard lock(d->mu);
    d->faults.clear();
}

} // namespace sim
