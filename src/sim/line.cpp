// VirtualSensor: the serving thread, line rate, wire time and faults, over the line's end
// (transport.h): a pseudo-terminal or a loopback TCP port.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include "sim/sensor.h"
#include "sim/sim.h"
#include "sim/transport.h"

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kRxLimit = 4096;     // the sensor's receive buffer
constexpr double kRxGap = 0.2;             // a pause this long drops a partial request
constexpr double kWriteGrace = 0.2;        // how long an answer waits for room on the line
constexpr int kPollMs = 10;
constexpr int kUnplugGraceMs = 500;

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
    std::unique_ptr<LineEnd> line;
    bool lineOpen = false;
    std::string path;                // guarded by mu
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
    bool OpenLine(std::string& error);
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
    std::vector<uint8_t> Random(std::size_t n);
};

bool VirtualSensor::Impl::OpenLine(std::string& error) {
    lineOpen = line->Open(BaudOfIndex(baudIndex), error);
    path = line->Path();
    return lineOpen;
}

void VirtualSensor::Impl::Run() {
    while (!stopping) {
        ReadLine();
        while (!stopping && lineOpen) {
            std::optional<Request> req = TakeRequest(rx);
            if (!req) {
                break;
            }
            Serve(*req);
        }
        if (!lineOpen && !PlugInAgain()) {
            return; // unplugged for good
        }
        Flood();
    }
}

void VirtualSensor::Impl::ReadLine() {
    std::array<uint8_t, 512> buf;
    const long n = line->Read(buf.data(), buf.size(), kPollMs);
    if (n < 0) {
        rx.clear(); // another client: nothing of the last one is its request
        flooding = false;
    }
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

// Gives the fault for this request and uses up its counters; the caller holds mu. The entry for
// the code itself wins over kAllCodes, even when its "every" count then skips this request. The
// kAllCodes entry has one set of counters for all the codes that fall back to it.
Fault VirtualSensor::Impl::TakeFault(uint16_t code) {
    auto it = faults.find(code);
    if (it == faults.end()) {
        it = faults.find(kAllCodes);
    }
    if (it == faults.end()) {
        return Fault{};
    }
    // With every = 3 the fault fires when seen reaches 3, 6, 9. Skipped requests return before
    // remaining is touched, so COUNT counts faults that fired.
    if (it->second.every > 0 && ++it->second.seen % it->second.every != 0) {
        return Fault{};
    }
    // Copied first, because the erase below invalidates the iterator. A remaining of 0 from the
    // start means no limit.
    const Fault f = it->second;
    if (it->second.remaining > 0 && --it->second.remaining == 0) {
        faults.erase(it);
    }
    return f;
}

void VirtualSensor::Impl::Serve(const Request& req) {
    const int lineBaud = line->LineBaud();
    Reply reply;
    Fault fault;
    int baud = 0;
    {
        std::lock_guard lock(mu);
        baud = BaudOfIndex(baudIndex);
        if (lineBaud != 0 && lineBaud != baud) {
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

// Works on the finished answer, without mu. Except for Ignore, the request has already had its
// effect on the state, so a silenced write still counts as done.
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
            // The code word sits in bytes 2 and 3, high byte first: 300 becomes 0x01 0x2C, and -1
            // becomes 0xFF 0xFF. Shorter answers have no room for it and stay as they are.
            if (bytes.size() >= 4) {
                bytes[2] = static_cast<uint8_t>(f.code >> 8);
                bytes[3] = static_cast<uint8_t>(f.code & 0xFF);
            }
            break;
        case FaultKind::Flood:
            bytes.clear();
            // Only marks the flood; Run sends the bytes through Flood. Requests are still served
            // meanwhile, so answers can appear between the random bytes. Zero seconds sets the end
            // to the largest time point, which means until the sensor stops.
            flooding = true;
            floodLast = Clock::now();
            floodUntil = f.seconds > 0 ? floodLast + std::chrono::duration_cast<Clock::duration>(
                                                         std::chrono::duration<double>(f.seconds))
                                       : Clock::time_point::max();
            break;
    }
}

// True when the full time has passed, false when stop() ended it. The predicate is tested before
// waiting too, so a stop that came earlier returns at once.
bool VirtualSensor::Impl::Pause(double seconds) {
    std::unique_lock lock(waitMu);
    return !wake.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return stopping.load(); });
}

void VirtualSensor::Impl::Send(const std::vector<uint8_t>& bytes) {
    std::size_t done = 0;
    const auto limit = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kWriteGrace));
    while (done < bytes.size() && !stopping && Clock::now() < limit) {
        const long n = line->Write(bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0) {
            return;
        } else {
            line->WaitWritable(kPollMs);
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
    line->Write(bytes.data(), bytes.size());
}

// The last answer was on the wire before the plug came out, so it gets a moment to be read.
void VirtualSensor::Impl::Unplug() {
    line->LetDrain(kUnplugGraceMs);
    {
        std::lock_guard lock(mu);
        unplugged = true;
    }
    line->Close();
    lineOpen = false;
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
    std::string error;
    std::lock_guard lock(mu);
    if (!OpenLine(error)) {
        return false;
    }
    unplugged = false;
    total = 0;
    rx.clear();
    return true;
}

std::vector<uint8_t> VirtualSensor::Impl::Random(std::size_t n) {
    std::vector<uint8_t> out(n);
    std::uniform_int_distribution<int> byte(0, 255);
    std::generate(out.begin(), out.end(), [&] { return static_cast<uint8_t>(byte(noise)); });
    return out;
}

// The rate and the faults are copied out of cfg because they change while serving: a rate request
// moves baudIndex, and setFault and clearFaults edit the live map.
VirtualSensor::VirtualSensor(SimConfig cfg) : d(std::make_unique<Impl>()) {
    d->cfg = std::move(cfg);
    d->baudIndex = d->cfg.baudIndex;
    d->faults = d->cfg.faults;
}

VirtualSensor::~VirtualSensor() { stop(); }

bool VirtualSensor::start(std::string& error) {
    if (d->thread.joinable() || d->lineOpen) {
        error = "the virtual sensor is already running";
        return false;
    }
    if (d->cfg.transport == Transport::Tcp && !d->cfg.link.empty()) {
        error = "--link names a device: it needs the pseudo-terminal, not --tcp";
        return false;
    }
    d->line = d->cfg.transport == Transport::Tcp ? MakeTcpLine(d->cfg.tcpPort) : MakePtyLine(d->cfg.link);
    if (!InitSensor(d->state, d->cfg, error)) {
        return false;
    }
    {
        std::lock_guard lock(d->mu);
        if (!d->OpenLine(error)) {
            return false;
        }
    }
    d->t0 = Clock::now();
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
        // Setting the flag under waitMu closes the gap between Pause testing it and going to
        // sleep; without the lock the notification could fall in between and a long pause would
        // run to its end.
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
    // 0 picks the first half and any other value the second, so the index stays in range.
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
    // Pages run from 0 to 9; any other number gives a page of zeros.
    return page >= 0 && page < 10 ? d->state.xflash[static_cast<std::size_t>(page)] : std::array<uint16_t, 256>{};
}

std::array<uint16_t, 256> VirtualSensor::storedCurve(int selector) const {
    std::lock_guard lock(d->mu);
    // Selectors other than 1 to 3 give zeros and do not reach TableBySelector.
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
    // Count and time are read under one lock, so they belong to the same moment. A code not heard
    // yet gives 0 and -1.0.
    std::lock_guard lock(d->mu);
    const auto n = d->counts.find(code);
    const auto t = d->heardAt.find(code);
    return {n == d->counts.end() ? 0 : n->second, t == d->heardAt.end() ? -1.0 : t->second};
}

std::vector<double> VirtualSensor::takeTurnarounds() {
    std::lock_guard lock(d->mu);
    // The first call switches the timing on and returns an empty list; later calls return what was
    // collected since the call before.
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
    // The moment is taken only when going from moving to frozen; a repeated call with true does
    // not shift it.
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
    // None removes the entry, after which a fault for kAllCodes applies to this code again. Any
    // other kind replaces the entry together with its counters.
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
