/*
 * Holds the behaviour of the virtual sensor: a request and the scene time go in, and answer bytes
 * come out, with all lasting state in SensorState. InitSensor has to run first, since it sets up
 * the identity, parameters, threshold curves and random generator that the handlers use.
 * HandleRequest then picks a handler by command code; those that measure go through Evaluate,
 * which scans the scene with the RAM parameters. RAM words steer the measurements, while EEPROM
 * words are only kept and copied into RAM by InitSensor. HandleIgnoring gives the same kind of
 * answer from a throwaway copy, and VaryAnswer alters finished frames without touching the state.
 */
#include "sim/sensor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <sys/stat.h>

namespace sim {

namespace {

constexpr double kEdgeJitter = 0.35;     // pixels, one scan
constexpr double kVideoNoise = 0.004;    // share of full scale, one scan
constexpr uint16_t kPaperCovered = 780;  // paper-trigger sensor, 0..1000
constexpr uint16_t kPaperFree = 60;
// Halfway between the two levels: (780 + 60) / 2 = 420.
constexpr uint16_t kPaperAutoThd = (kPaperCovered + kPaperFree) / 2;
constexpr char kEepromMagic[] = "drav-sim-eeprom-1";

// What one scan of the line gives, before anything is reported.
struct Evaluation {
    EdgeScan scan;
    Curve profile{};
    uint16_t mvalue = 0;
};

int Pixels(const SensorState& s) { return s.id.ccdvirtpixel; }

double Smoothing(uint16_t n) { return std::sqrt(std::max<double>(1.0, n)); }

// The fixed level is a percentage of full scale: 40 at 1024 gives 409.6. The curve pointer leads
// into s, so the result must not outlive the state or be kept across a change of activeThd.
Threshold ThresholdOf(const SensorState& s) {
    Threshold thd;
    thd.automatic = s.ram[0][kVideoThdMode] == 1;
    thd.level = (s.id.fullScale * static_cast<double>(s.ram[1][kVideoThdFix])) / 100.0;
    thd.curve = &s.thdCurve[static_cast<std::size_t>(s.activeThd)];
    return thd;
}

// The measured position by evaluation mode: left edge, right edge, width, centre.
uint16_t MeasuredValue(uint16_t mode, const std::vector<int>& edges) {
    // No edge reads as 0 in each mode; callers that must tell this from a position look at the
    // edge list itself.
    if (edges.empty()) {
        return 0;
    }
    const int l = edges.front();
    const int r = edges.back();
    switch (mode) {
        case 0: return static_cast<uint16_t>(l);
        case 1: return static_cast<uint16_t>(r);
        // A width needs two edges, so a single one gives 0. Edges at 500 and 1101 give width 601
        // and, in the default case, centre 1601 / 2 = 800. The list is ascending, so the
        // difference can't be negative.
        case 2: return edges.size() >= 2 ? static_cast<uint16_t>(r - l) : 0;
        default: return static_cast<uint16_t>((l + r) / 2);
    }
}

// Takes the state as non-const because the noise draws from s.rng. Each call is therefore a new
// scan, and the order of the draws decides what a given seed produces. It leaves parameters and
// the max/min record alone.
Evaluation Evaluate(SensorState& s, double now) {
    const Words15& p0 = s.ram[0];
    const Light light = LightAt(s.scene, Pixels(s), s.id.fullScale, p0[kPower], now);
    const double jitter = s.scene.frozen ? 0.0 : kEdgeJitter / Smoothing(p0[kAverage]);
    Evaluation ev;
    ev.scan = FindEdges(light, ThresholdOf(s), p0[kEvalBegin], p0[kEvalEnd], jitter, s.rng);
    const double noise = s.scene.frozen ? 0.0 : kVideoNoise * s.id.fullScale / Smoothing(s.ram[1][kFilterType]);
    ev.profile = VideoProfile(light, noise, s.rng);
    ev.mvalue = MeasuredValue(p0[kEvalMode], ev.scan.edges);
    return ev;
}

uint32_t Join(uint16_t lo, uint16_t hi) { return lo | (static_cast<uint32_t>(hi) << 16); }

// The result is mvalue * slope / 1024 plus an offset stored with 32767 added, so slope 1024 and
// offset word 32767 return mvalue itself. The 64-bit arithmetic holds the product of a 16-bit and
// a 32-bit number. A negative result wraps in the cast: -10 becomes 0xFFFFFFF6, which Measure
// sends as two words, low one first.
uint32_t Micrometres(uint16_t mvalue, const Words15& p1) {
    const int64_t slope = Join(p1[kSlopeLo], p1[kSlopeHi]);
    const int64_t offset = static_cast<int64_t>(Join(p1[kOffsetLo], p1[kOffsetHi])) - 32767;
    return static_cast<uint32_t>(mvalue * slope / 1024 + offset);
}

struct PaperTrigger {
    uint16_t analog = 0;
    uint16_t dynthd = 0;
    bool on = false;
};

// Mode 1 compares with the threshold from RAM and mode 2 with the automatic one; only mode 2
// reports dynthd. In other modes the analog level is still given but the trigger stays off. Noise
// is clamped to 0..1000 before rounding, so the cast can't wrap.
PaperTrigger PaperTriggerOf(SensorState& s) {
    PaperTrigger pt;
    if (s.id.softversion < 322) {
        return pt; // no paper-trigger sensor before V3.22
    }
    double v = s.scene.uncovered ? kPaperFree : kPaperCovered;
    if (!s.scene.frozen) {
        v += std::normal_distribution<double>(0.0, 8.0)(s.rng);
    }
    pt.analog = static_cast<uint16_t>(std::lround(std::clamp(v, 0.0, 1000.0)));
    switch (s.ram[0][kPaperTriggMode]) {
        case 1: pt.on = pt.analog > s.ram[0][kPaperTriggThd]; break;
        case 2: pt.dynthd = kPaperAutoThd; pt.on = pt.analog > kPaperAutoThd; break;
        default: break;
    }
    return pt;
}

// Diagnostic bits: checks of the free beam (bits 0..8) and the tolerance outputs (12, 13).
uint16_t DiagState(const SensorState& s, const Evaluation& ev) {
    uint16_t d = 0;
    const Words15& p0 = s.ram[0];
    const Words15& p1 = s.ram[1];
    if (s.id.softversion >= 322 && s.scene.uncovered) {
        const std::size_t n = ev.scan.edges.size();
        if (p1[kDiagnosticsMode] & 2) {
            // The edge count fills the low four bits and is capped at 15, as 16 would spill into
            // the bit for a single edge. One edge gives 0x11 here, and the summary bit below makes
            // it 0x111.
            d |= static_cast<uint16_t>(std::min<std::size_t>(n, 15));
            d |= n == 1 ? 0x10 : n == 2 ? 0x20 : n >= 3 ? 0x40 : 0;
        }
        const double avg = std::accumulate(ev.profile.begin(), ev.profile.end(), 0.0) / ev.profile.size();
        if ((p1[kDiagnosticsMode] & 1) && avg < s.id.fullScale * static_cast<double>(p1[kLowerVideoLimit]) / 100.0) {
            d |= 0x80;
        }
        if (d & 0xF0) {
            d |= 0x100; // OUT2
        }
    }
    // Without an edge mvalue is 0, which would look like a position far below the set point, so
    // the tolerances are skipped.
    if (!ev.scan.edges.empty()) {
        // Firmware up to 3.02 uses the lower tolerance on both sides. The sums are done in int, so
        // a set point of 50 less a tolerance of 100 is -50 and doesn't wrap. The limits themselves
        // are still within tolerance: with 512 and 100, 612 passes and 613 sets OUT0.
        const int upperTol = s.id.softversion <= 302 ? p0[kLowerTol] : p0[kUpperTol];
        if (ev.mvalue > p0[kTeachValue] + upperTol) {
            d |= 0x1000; // OUT0
        }
        if (ev.mvalue < p0[kTeachValue] - p0[kLowerTol]) {
            d |= 0x2000; // OUT1
        }
    }
    return d;
}

void UpdateMaxMin(SensorState& s, uint16_t value) {
    // A reset takes effect at the next measurement, which becomes both maximum and minimum.
    // Starting from 0 instead would pin the minimum there.
    if (s.maxMinReset) {
        s.anaMax = s.anaMin = value;
        s.maxMinReset = false;
        return;
    }
    s.anaMax = std::max(s.anaMax, value);
    s.anaMin = std::min(s.anaMin, value);
}

Curve FlatCurve(double level) {
    Curve c;
    c.fill(static_cast<uint16_t>(std::lround(std::max(0.0, level))));
    return c;
}

// The product is formed in 32 bits, where even 65535 * 65535 fits, and the result is capped to a
// word. Division drops the fraction: 999 at 70 percent gives 699.
Curve ScaledCurve(const Curve& profile, uint16_t percent) {
    Curve c;
    std::transform(profile.begin(), profile.end(), c.begin(), [&](uint16_t v) {
        return static_cast<uint16_t>(std::min<uint32_t>(65535u, static_cast<uint32_t>(v) * percent / 100));
    });
    return c;
}

} // namespace

// Values are placed by position, so they must follow the word indices used with s.ram. InitSensor
// then replaces the baud-rate word with the configured index.
Halves DefaultHalves() {
    return {{{500, 1, 1, 1, 1, 1024, 512, 100, 100, 1, 0, 0, 50, 0, 0},
             {40, 70, 0, 1, 0, 0, 30, 0, 0, 0, 0, 1024, 0, 32767, 0}}};
}

// All words come from a single Evaluate call, so edges, value, diagnostics and peak agree with
// each other. The max/min update comes before the words are filled in, so the reported extremes
// include this measurement. A scan without edges enters the record as 0.
Words16 Measure(SensorState& s, double now) {
    const Evaluation ev = Evaluate(s, now);
    const PaperTrigger pt = PaperTriggerOf(s);
    UpdateMaxMin(s, ev.mvalue);
    const uint32_t um = Micrometres(ev.mvalue, s.ram[1]);
    const auto& edges = ev.scan.edges;
    Words16 w{};
    w[0] = edges.empty() ? 0 : static_cast<uint16_t>(edges.front());
    w[1] = edges.empty() ? 0 : static_cast<uint16_t>(edges.back());
    w[2] = ev.mvalue;
    w[3] = static_cast<uint16_t>(um & 0xFFFF);
    w[4] = static_cast<uint16_t>(um >> 16);
    w[5] = s.ram[0][kTeachValue];
    w[6] = DiagState(s, ev);
    w[7] = static_cast<uint16_t>(edges.size());
    w[8] = ev.scan.darkAtBegin ? 1 : 0; // levels: 1 where the line lies in shadow
    w[9] = ev.scan.darkAtEnd ? 1 : 0;
    w[10] = pt.analog;
    w[11] = s.anaMax;
    w[12] = s.anaMin;
    w[13] = static_cast<uint16_t>((s.scene.in0 ? 1 : 0) | (pt.on ? 2 : 0));
    w[14] = *std::max_element(ev.profile.begin(), ev.profile.end());
    w[15] = pt.dynthd;
    return w;
}

Curve CurrentProfile(SensorState& s, double now) { return Evaluate(s, now).profile; }

// Unlisted selectors give the live profile, and each such call scans anew. A client reading 256
// samples in four blocks of 64 thus gets four different scans unless the scene is frozen.
Curve TableBySelector(SensorState& s, uint16_t selector, double now) {
    switch (selector) {
        case 1: return s.thdCurve[0];
        case 2: return s.thdCurve[1];
        case 3: return FlatCurve(s.id.fullScale * static_cast<double>(s.ram[1][kLowerVideoLimit]) / 100.0);
        default: return CurrentProfile(s, now);
    }
}

// An empty file name means nothing is kept, which counts as success. Otherwise the image goes to a
// temporary file that is renamed over the old one, so a failed write leaves the old image whole.
// The inner block closes the stream before the rename. LoadEeprom reads the tables in this same
// order.
bool SaveEeprom(const SensorState& s) {
    if (s.eepromFile.empty()) {
        return true;
    }
    const std::string tmp = s.eepromFile + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << kEepromMagic << '\n';
        auto put = [&](std::span<const uint16_t> words) {
            for (uint16_t w : words) out << w << ' ';
            out << '\n';
        };
        put(s.eeprom[0]);
        put(s.eeprom[1]);
        put(s.thdCurve[0]);
        put(s.thdCurve[1]);
        if (!out.flush()) {
            return false;
        }
    }
    return std::rename(tmp.c_str(), s.eepromFile.c_str()) == 0;
}

namespace {

bool LoadEeprom(SensorState& s, std::string& error) {
    std::ifstream in(s.eepromFile);
    std::string magic;
    in >> magic;
    bool ok = magic == kEepromMagic;
    auto get = [&](std::span<uint16_t> words) {
        for (uint16_t& w : words) {
            unsigned long v = 0;
            // Once ok is false nothing more is read and the remaining words become 0. A negative
            // number wraps to a huge unsigned one and fails the limit.
            ok = ok && static_cast<bool>(in >> v) && v <= 65535;
            w = static_cast<uint16_t>(v);
        }
    };
    // The image is read into locals first, so a damaged or short file leaves the defaults in s as
    // they were.
    Halves halves{};
    std::array<Curve, 2> curves{};
    get(halves[0]);
    get(halves[1]);
    get(curves[0]);
    get(curves[1]);
    if (!ok) {
        error = "cannot read EEPROM file " + s.eepromFile;
        return false;
    }
    s.eeprom = halves;
    s.thdCurve = curves;
    return true;
}

} // namespace

// The steps depend on each other: the identity gives the pixel count, and the factory curves need
// power and percentage from RAM. A stored image is loaded last and replaces parameters and curves,
// including the baud-rate word set here.
bool InitSensor(SensorState& s, const SimConfig& cfg, std::string& error) {
    s.id = MakeIdentity(cfg);
    s.eeprom = DefaultHalves();
    s.eeprom[1][kRs232Baudrate] = static_cast<uint16_t>(cfg.baudIndex);
    s.scene.frozen = cfg.frozen;
    s.scene.uncovered = cfg.uncovered;
    s.scene.particle = cfg.particle;
    // A negative edge means none was given. With 4096 pixels the centre is then 512 and the swing
    // 204.8.
    s.scene.edgeCentre = cfg.edge >= 0 ? cfg.edge : Pixels(s) / 8.0;
    s.scene.swing = Pixels(s) / 20.0;
    s.rng.seed(cfg.seed);
    s.eepromFile = cfg.eepromFile;
    s.ram = s.eeprom;
    // Factory threshold: the free beam at the default Video-Thd-Auto.
    Scene free = s.scene;
    free.uncovered = true;
    free.particle = false;
    const Light light = LightAt(free, Pixels(s), s.id.fullScale, s.ram[0][kPower], 0.0);
    // A separate generator leaves the seeded one at its start, so the factory curve takes nothing
    // from the noise sequence.
    std::mt19937 quiet;
    s.thdCurve[0] = s.thdCurve[1] = ScaledCurve(VideoProfile(light, 0.0, quiet), s.ram[1][kVideoThdAuto]);
    struct stat st {};
    // A file that doesn't exist yet is no error: the defaults stay and the first save creates it.
    // One that exists but can't be read stops the start.
    if (!s.eepromFile.empty() && ::stat(s.eepromFile.c_str(), &st) == 0) {
        if (!LoadEeprom(s, error)) {
            return false;
        }
        s.ram = s.eeprom;
    }
    return true;
}

namespace {

// Any argument other than 0 selects the second half, so the index stays valid for each request.
std::size_t HalfOf(uint16_t arg) { return arg == 0 ? 0 : 1; }

Reply Frame(const Request& req, const Words15& words, uint16_t start = kFrameStart) {
    return Reply{EncodeAnswer(start, req.code, req.arg, words)};
}

Reply StoreHalf(const Request& req, Halves& target) {
    target[HalfOf(req.arg)] = req.words;
    return Frame(req, req.words);
}

Reply SendRam(SensorState& s, const Request& req, double) { return StoreHalf(req, s.ram); }

Reply SendEeprom(SensorState& s, const Request& req, double) {
    Reply r = StoreHalf(req, s.eeprom);
    SaveEeprom(s);
    return r;
}

Reply GetRam(SensorState& s, const Request& req, double) { return Frame(req, s.ram[HalfOf(req.arg)]); }

Reply GetEeprom(SensorState& s, const Request& req, double) { return Frame(req, s.eeprom[HalfOf(req.arg)]); }

Reply Echo(SensorState&, const Request& req, double) { return Frame(req, req.words, kEchoStart); }

// The teach request carries PARA0 as the panels show it; the set point then becomes
// the position measured with it. Without an edge the set point stays.
Reply Teach(SensorState& s, const Request& req, double now) {
    // The new parameters go in before the scan, so the set point is measured with the mode and
    // window of this request. The answer shows the half as it stands afterwards.
    s.ram[0] = req.words;
    const Evaluation ev = Evaluate(s, now);
    if (!ev.scan.edges.empty()) {
        s.ram[0][kTeachValue] = ev.mvalue;
    }
    return Frame(req, s.ram[0]);
}

Reply Version(SensorState& s, const Request&, double) {
    return Reply{std::vector<uint8_t>(s.id.version.begin(), s.id.version.end())};
}

Reply GetRaw(SensorState& s, const Request&, double now) { return Reply{EncodeMeasurement(Measure(s, now))}; }

Reply Read64(SensorState& s, const Request& req, double now) {
    const Curve table = TableBySelector(s, req.words[0], now);
    std::array<uint16_t, 64> block{};
    for (std::size_t i = 0; i < block.size(); ++i) {
        // Positions past the table read as 0: an argument of 224 gives 32 samples and then 32
        // zeros. The sum is wider than 16 bits, so a large argument can't wrap back to the start.
        const std::size_t at = req.arg + i;
        block[i] = at < table.size() ? table[at] : 0;
    }
    return Reply{EncodeWords(block)};
}

// The hardware words start where an answer's argument word would be.
Reply Hardware(SensorState& s, const Request& req, double) {
    const Identity& id = s.id;
    // Ten words are named and the other five become zero; VaryAnswer relies on this count.
    const Words15 words = {id.ccdmaxpixel, id.ccdresolution, id.pcbtype, id.ccdvirtpixel, id.ccdsubpixel,
                           id.ccdpixB,     id.ccdpixE,       id.softversion, id.hwtype,   id.adcmax};
    return Reply{EncodeAnswer(kFrameStart, req.code, id.ccdtype, words)};
}

Reply ResetMaxMin(SensorState& s, const Request& req, double) {
    s.maxMinReset = true;
    return Frame(req, req.words);
}

Reply SaveAutoThd(SensorState& s, const Request& req, double now) {
    // Block 2 selects the second curve and any other number the first. The curve just taken also
    // becomes the active one. The percentage goes into RAM and EEPROM alike, so the two agree
    // after a reload.
    const std::size_t block = req.words[0] == 2 ? 1 : 0;
    s.thdCurve[block] = ScaledCurve(CurrentProfile(s, now), req.arg);
    s.activeThd = static_cast<int>(block);
    s.ram[1][kVideoThdAuto] = s.eeprom[1][kVideoThdAuto] = req.arg;
    SaveEeprom(s);
    return Frame(req, req.words);
}

Reply XflashClear(SensorState& s, const Request& req, double) {
    // Pages 0 and 1 are left alone here and in XflashWrite, so both bounds must stay the same.
    for (std::size_t page = 2; page < s.xflash.size(); ++page) {
        s.xflash[page].fill(0xFFFF); // erased flash
    }
    return Frame(req, req.words);
}

Reply XflashWrite(SensorState& s, const Request& req, double) {
    const uint16_t page = req.words[0];
    const uint16_t offset = req.arg;
    // Eight words are written, so the last allowed offset fills 248..255. The first request word
    // is the page, which is why data starts at the second. The answer repeats page and offset even
    // when nothing was written.
    if (page >= 2 && page < s.xflash.size() && offset <= 248) {
        std::copy_n(req.words.begin() + 1, 8, s.xflash[page].begin() + offset);
    }
    Words15 answer{};
    answer[0] = offset;
    answer[1] = page;
    return Frame(req, answer);
}

Reply Baudrate(SensorState& s, const Request& req, double) {
    const uint16_t index = req.arg <= 4 ? req.arg : 1;
    s.ram[1][kRs232Baudrate] = index;
    Reply r = Frame(req, req.words);
    // The handler only reports the new rate; the caller makes the switch, which lets this answer
    // still leave at the old one.
    r.newBaudIndex = index;
    return r;
}

struct Handler {
    uint16_t code;
    Reply (*run)(SensorState&, const Request&, double);
};

constexpr std::array<Handler, 15> kHandlers = {{
    {kSendRam, SendRam},         {kGetRam, GetRam},           {kSendEeprom, SendEeprom},
    {kGetEeprom, GetEeprom},     {kEcho, Echo},               {kTeach, Teach},
    {kVersion, Version},         {kGetRaw, GetRaw},           {kRead64, Read64},
    {kHardware, Hardware},       {kResetMaxMin, ResetMaxMin}, {kSaveAutoThd, SaveAutoThd},
    {kXflashClear, XflashClear}, {kXflashWrite, XflashWrite}, {kBaudrate, Baudrate},
}};

} // namespace

Reply HandleIgnoring(const SensorState& s, const Request& req, double now) {
    // The copy takes in the random generator too, so ignored requests leave the noise sequence
    // where it was.
    SensorState scratch = s;
    scratch.eepromFile.clear(); // nothing stored, not even in the image file
    // The normal handler would answer with the requested page and offset, so this code needs its
    // own frame of zeros.
    if (req.code == kXflashWrite) {
        return Frame(req, Words15{});
    }
    Reply r = HandleRequest(scratch, req, now);
    r.newBaudIndex = -1;
    return r;
}

Reply HandleRequest(SensorState& s, const Request& req, double now) {
    const auto it = std::find_if(kHandlers.begin(), kHandlers.end(), [&](const Handler& h) { return h.code == req.code; });
    // An unknown code gives an empty reply and leaves the state unchanged.
    return it == kHandlers.end() ? Reply{} : it->run(s, req, now);
}

} // namespace sim

namespace sim {

namespace {

void RandomWords(std::mt19937& rng, std::vector<uint8_t>& bytes, std::size_t from, std::size_t to) {
    std::uniform_int_distribution<int> word(0, 0xFFFF);
    // The end is exclusive and only whole words are written; a single byte left over stays as it
    // was.
    for (std::size_t at = from; at + 1 < to; at += 2) {
        PutWord(bytes, at, static_cast<uint16_t>(word(rng)));
    }
}

} // namespace

void VaryAnswer(const Request& req, FrameStart start, bool varyUnused, std::mt19937& rng,
                std::vector<uint8_t>& bytes) {
    // Version text and table blocks carry no start word, so writing one would damage their data.
    // The codes are tested as well as the length.
    if (bytes.size() != kFrameLen || req.code == kVersion || req.code == kRead64) {
        return;
    }
    std::uniform_int_distribution<int> word(0, 0xFFFF);
    const auto startWord = [&]() -> uint16_t {
        switch (start) {
            case FrameStart::Word0055: return kFrameStart;
            case FrameStart::Word00AA: return kEchoStart;
            case FrameStart::Random: return static_cast<uint16_t>(word(rng));
        }
        return kFrameStart;
    };
    if (req.code == kEcho) {
        // The line check takes 00 AA in either place; with a random start, either one.
        if (start == FrameStart::Random && word(rng) % 2 == 1) {
            PutWord(bytes, 0, startWord());
            PutWord(bytes, 2, kEchoStart);
        } else {
            PutWord(bytes, 0, kEchoStart);
        }
        return;
    }
    PutWord(bytes, 0, startWord());
    if (!varyUnused) {
        return;
    }
    switch (req.code) {
        case kGetRaw: return; // every word of a measurement is read
        // Start, code and argument take 6 bytes and the ten named words 20, so the spare words
        // begin at byte 26.
        case kHardware: RandomWords(rng, bytes, 26, kFrameLen); return;
        case kSendRam:
        case kSendEeprom: RandomWords(rng, bytes, 4, kFrameLen); return;
        // Bytes 6 to 9 hold offset and page and are kept; the argument word and all that follows
        // them vary.
        case kXflashWrite: RandomWords(rng, bytes, 4, 6); RandomWords(rng, bytes, 10, kFrameLen); return;
        default: RandomWords(rng, bytes, 4, 6); return;
    }
}

} // namespace sim
