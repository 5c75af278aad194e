// drav-sim's command line: one table of options, shared by the parser and the help text.
#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <string_view>

#include "sim/identity.h"
#include "sim/sim.h"
#include "sim/wire.h"

namespace sim {

namespace {

// Writes out only on success, so a field keeps its former value when the text is refused.
// from_chars skips no blanks and takes no plus sign, and the end check refuses leftovers: "12x"
// stops at the x, and an empty text gives an error code. Both lo and hi are allowed values, and
// both must fit an int because of the cast.
bool ToInt(std::string_view text, long lo, long hi, int& out) {
    long v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi) {
        return false;
    }
    out = static_cast<int>(v);
    return true;
}

// stod throws on text without a number and on one too large for a double, and the catch turns both
// into a plain refusal. NaN fails the test against 0 and infinity the one against 3600. Unlike
// ToInt, this may have overwritten out when it returns false, so a caller must not use the value
// then.
bool ToSeconds(std::string_view text, double& out) {
    try {
        std::size_t used = 0;
        const std::string s(text);
        out = std::stod(s, &used);
        return used == s.size() && out >= 0 && out <= 3600;
    } catch (...) {
        return false;
    }
}

struct FaultName {
    std::string_view name;
    FaultKind kind;
};
// ParseFault looks entries up by name, so their order is free. A new kind needs an entry, a larger
// array size and, if it takes a value, a branch in the chain of conditions that reads it.
constexpr std::array<FaultName, 8> kFaultNames = {{
    {"silent", FaultKind::Silent}, {"late", FaultKind::Late},       {"short", FaultKind::Short},
    {"long", FaultKind::Long},     {"garbage", FaultKind::Garbage}, {"flood", FaultKind::Flood},
    {"ignore", FaultKind::Ignore}, {"other", FaultKind::Other},
}};

// CODE:KIND[=VALUE][/COUNT], CODE a command code or "all".
bool ParseFault(std::string_view faultText, SimConfig& cfg, std::string& error) {
    // The message is set before any check so that each early return below carries it. It is still
    // there after a success, which does no harm because ParseSimArgs reads it only when the option
    // is refused.
    error = "bad fault '" + std::string(faultText) + "' (see --help)";
    const auto colon = faultText.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    // This start value survives only for "all", since ToInt overwrites it with a number. The range
    // check comes before the cast to 16 bits; without it 65537 would wrap to 1 and pass as a known
    // code.
    int code = kAllCodes;
    const std::string_view codeText = faultText.substr(0, colon);
    if (codeText != "all" && !(ToInt(codeText, 0, 65535, code) && IsKnownCode(static_cast<uint16_t>(code)))) {
        return false;
    }
    std::string_view rest = faultText.substr(colon + 1);
    Fault f;
    // The suffixes are cut off from the back, EVERY first and then COUNT. For "8:late=5%800" the
    // rest is "late=5%800": every becomes 800 and "late=5" goes on. The other order, "late/3%10"
    // written as "late%10/3", is refused because "10/3" is not a whole number.
    if (const auto pct = rest.find('%'); pct != std::string_view::npos) {
        if (!ToInt(rest.substr(pct + 1), 1, 100000000, f.every)) {
            return false;
        }
        rest = rest.substr(0, pct);
    }
    if (const auto slash = rest.find('/'); slash != std::string_view::npos) {
        if (!ToInt(rest.substr(slash + 1), 1, 1000000, f.remaining)) {
            return false;
        }
        rest = rest.substr(0, slash);
    }
    const auto eq = rest.find('=');
    // Without an equals sign eq is npos, and substr then gives the whole rest as the kind.
    const std::string_view kindText = rest.substr(0, eq);
    const auto it = std::find_if(kFaultNames.begin(), kFaultNames.end(), [&](const FaultName& n) { return n.name == kindText; });
    if (it == kFaultNames.end()) {
        return false;
    }
    f.kind = it->kind;
    if (eq != std::string_view::npos) {
        const std::string_view value = rest.substr(eq + 1);
        // The kind decides how the value is read: seconds for late and flood, a byte count for
        // long, a code word for other. The remaining kinds take none, so "silent=1" is refused. An
        // empty value as in "late=" fails too, since neither number parser accepts empty text.
        const bool ok = f.kind == FaultKind::Late || f.kind == FaultKind::Flood ? ToSeconds(value, f.seconds)
                        : f.kind == FaultKind::Long                             ? ToInt(value, 1, 4096, f.extra)
                        : f.kind == FaultKind::Other                            ? ToInt(value, -32768, 65535, f.code)
                                                                                : false;
        if (!ok) {
            return false;
        }
    } else if (f.kind == FaultKind::Late) {
        // Only late gets its default here; the other kinds keep what the Fault object was
        // constructed with.
        f.seconds = 2.0;
    }
    // Stored by code, so a later fault for the same code replaces the earlier one, while one for
    // "all" has its own key and stands beside it. Nothing is stored before this point, so a
    // refused fault leaves cfg unchanged.
    cfg.faults[code] = f;
    return true;
}

// A word of a table of names into its value.
template <typename T, std::size_t N>
bool ParseName(const std::array<std::pair<std::string_view, T>, N>& names, std::string_view v, T& out) {
    // The match is exact, including case: "QA" is not "qa". An unknown word leaves out untouched,
    // and the option is then reported as a bad value.
    const auto it = std::find_if(names.begin(), names.end(), [&](const auto& n) { return n.first == v; });
    if (it == names.end()) {
        return false;
    }
    out = it->second;
    return true;
}

bool ParseFamily(std::string_view v, Family& out) {
    constexpr std::array<std::pair<std::string_view, Family>, 4> names = {{
        {"drav", Family::Drav}, {"qa", Family::QA}, {"nx", Family::NX}, {"pw", Family::PW},
    }};
    return ParseName(names, v, out);
}

bool ParseFrameStart(std::string_view v, FrameStart& out) {
    constexpr std::array<std::pair<std::string_view, FrameStart>, 3> names = {{
        {"0055", FrameStart::Word0055}, {"00aa", FrameStart::Word00AA}, {"random", FrameStart::Random},
    }};
    return ParseName(names, v, out);
}

using Apply = std::function<bool(SimConfig&, std::string_view, std::string&)>;

// One row drives both the parser and the help. The apply function gets the configuration, the
// value text and a place for its own error message; it returns false to refuse the value. If it
// leaves the message empty, ParseSimArgs writes a general one.
struct Option {
    std::string_view name;
    std::string_view arg; // empty: a switch
    std::string_view help;
    Apply apply;
};

// The member pointer and the limits are captured by copy, because the returned function outlives
// this call inside the option table. The field is bound only when the option is applied, so one
// table serves any SimConfig.
Apply IntInto(int SimConfig::*field, long lo, long hi) {
    return [=](SimConfig& c, std::string_view v, std::string&) { return ToInt(v, lo, hi, c.*field); };
}
// A switch has no value to check: the comma expression stores the flag and then yields true, so
// this can't refuse. Passing false makes an option that turns a default off, as --no-wire-time
// does with wireTime.
Apply Set(bool SimConfig::*field, bool value) {
    return [=](SimConfig& c, std::string_view, std::string&) { return (c.*field = value, true); };
}

// The table is built at the first call and lives until the program ends, so the reference and the
// iterators taken from it stay valid. The help prints the rows in this order. In the lambdas, the
// check stands before && so that a field is assigned only after its value has passed.
const std::vector<Option>& Options() {
    static const std::vector<Option> options = {
        {"--model", "NAME", "sensor model (table below); default DRAV-75",
         [](SimConfig& c, std::string_view v, std::string&) { return FindModel(v) && (c.model = v, true); }},
        {"--firmware", "N", "firmware version times 100, e.g. 321 or 302; default 322", IntInto(&SimConfig::firmware, 0, 65535)},
        {"--family", "drav|qa|nx|pw", "family of the firmware text: DRAV-..., K-VEM-QA..., K-VEM-NX..., K-VEM-PW...",
         [](SimConfig& c, std::string_view v, std::string&) { return ParseFamily(v, c.family); }},
        {"--version-text", "TEXT", "send this firmware text instead (cut to the 72-byte block)",
         [](SimConfig& c, std::string_view v, std::string&) { return !v.empty() && (c.versionText = v, true); }},
        {"--version-no-zero", "", "fill all 72 bytes of the firmware block, no zero byte", Set(&SimConfig::versionNoZero, true)},
        {"--ccdtype", "N", "override the model class of the hardware frame", IntInto(&SimConfig::ccdtype, 0, 65535)},
        {"--hwtype", "N", "override the hardware variant", IntInto(&SimConfig::hwtype, 0, 65535)},
        {"--pixels", "N", "override the number of pixel positions", IntInto(&SimConfig::pixels, 16, 65535)},
        {"--adcmax", "N", "override the converter range (256 gives video values 0..255)", IntInto(&SimConfig::adcmax, 0, 65535)},
        {"--baud", "INDEX", "start baud-rate index 0..4 = 9600 19200 38400 57600 115200; default 1", IntInto(&SimConfig::baudIndex, 0, 4)},
        {"--tcp", "PORT", "serve on the loopback TCP port PORT (127.0.0.1) instead of a pseudo-terminal, one client at a time; 0 = a free port",
         [](SimConfig& c, std::string_view v, std::string&) {
             // The transport changes only once the port has been accepted. Port 0 passes, so the
             // port number alone can't tell whether TCP was asked for.
             return ToInt(v, 0, 65535, c.tcpPort) && (c.transport = Transport::Tcp, true);
         }},
        {"--no-wire-time", "", "answer at once instead of after the wire time of the line", Set(&SimConfig::wireTime, false)},
        {"--eeprom", "FILE", "keep the EEPROM (parameter set, stored thresholds) in FILE",
         [](SimConfig& c, std::string_view v, std::string&) { return !v.empty() && (c.eepromFile = v, true); }},
        {"--freeze", "", "still scene: the edge stands at its centre, no noise", Set(&SimConfig::frozen, true)},
        {"--uncovered", "", "no paper in the beam", Set(&SimConfig::uncovered, true)},
        {"--particle", "", "a particle in the beam at 70 % of the line", Set(&SimConfig::particle, true)},
        {"--edge", "PIXEL", "centre of the edge's travel; default pixels / 8 (travel +/- pixels / 20)",
         [](SimConfig& c, std::string_view v, std::string&) {
             int p = 0;
             return ToInt(v, 0, 65535, p) && (c.edge = p, true);
         }},
        {"--seed", "N", "seed of the noise; default 1",
         [](SimConfig& c, std::string_view v, std::string&) {
             int n = 0;
             // The upper limit is the largest 32-bit int, so the number fits n and turns into
             // unsigned without a change.
             return ToInt(v, 0, 2147483647, n) && (c.seed = static_cast<unsigned>(n), true);
         }},
        {"--fault", "FAULT", "inject a fault, may repeat (see FAULTS)",
         [](SimConfig& c, std::string_view v, std::string& e) { return ParseFault(v, c, e); }},
        {"--unplug-after", "N", "close the line after N requests", IntInto(&SimConfig::unplugAfter, 1, 100000000)},
        {"--return-after", "SECONDS", "plug the sensor in again SECONDS after an unplug (on a new line)",
         [](SimConfig& c, std::string_view v, std::string&) { return ToSeconds(v, c.returnAfter) && c.returnAfter > 0; }},
        {"--link", "PATH", "keep a symbolic link PATH to the line served (gone while unplugged)",
         [](SimConfig& c, std::string_view v, std::string&) { return !v.empty() && (c.link = std::string(v), true); }},
        {"--frame-start", "0055|00aa|random", "start word of the answer frames: 00 55, 00 AA, or any at random per answer; default 0055",
         [](SimConfig& c, std::string_view v, std::string&) { return ParseFrameStart(v, c.frameStart); }},
        {"--vary-unused", "", "random values in the answer words the program does not read (argument word, spare words)", Set(&SimConfig::varyUnused, true)},
        {"--help", "", "show this text", Set(&SimConfig::help, true)},
    };
    return options;
}

} // namespace

// An index outside 0..4 gives 19200, the rate of index 1. The Baudrate handler in the sensor falls
// back to the same index, so both must change together.
int BaudOfIndex(int index) {
    constexpr std::array<int, 5> rates = {9600, 19200, 38400, 57600, 115200};
    return index >= 0 && index < 5 ? rates[static_cast<std::size_t>(index)] : 19200;
}

// Options are applied in the order given, so a repeated one overrides the earlier value, apart
// from faults, which add up by code. Parsing ends at the first error, with the options before it
// already in cfg. --help only sets a flag, so a bad option after it is still an error.
bool ParseSimArgs(const std::vector<std::string>& args, SimConfig& cfg, std::string& error) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view word = args[i];
        std::string_view value;
        bool inlineValue = false;
        // Only the first equals sign splits the word, so "--fault=8:late=5" gives the value
        // "8:late=5". Words without the two leading dashes are left whole.
        if (const auto eq = word.find('='); word.starts_with("--") && eq != std::string_view::npos) {
            value = word.substr(eq + 1);
            word = word.substr(0, eq);
            inlineValue = true;
        }
        if (word == "-h") {
            word = "--help";
        }
        const auto& opts = Options();
        const auto it = std::find_if(opts.begin(), opts.end(), [&](const Option& o) { return o.name == word; });
        if (it == opts.end()) {
            error = "unknown option '" + args[i] + "'";
            return false;
        }
        // A value may follow as the next word or after an equals sign. An inline value counts even
        // when empty: "--baud=" doesn't take the next word but reaches ToInt with empty text and
        // is refused there.
        if (!it->arg.empty() && !inlineValue) {
            if (i + 1 >= args.size()) {
                error = "option " + std::string(word) + " needs " + std::string(it->arg);
                return false;
            }
            // The increment skips the value in the outer loop. The word is taken whatever it looks
            // like, so "--seed --help" tries "--help" as the seed and fails.
            value = args[++i];
        } else if (it->arg.empty() && inlineValue) {
            error = "option " + std::string(word) + " takes no value";
            return false;
        }
        std::string detail;
        if (!it->apply(cfg, value, detail)) {
            // A fault fills in detail with its own message; the other options leave it empty and
            // get the general one.
            error = detail.empty() ? "bad value '" + std::string(value) + "' for " + std::string(word) : detail;
            return false;
        }
    }
    return true;
}

std::string SimUsage() {
    std::string out =
        "usage: drav-sim [OPTION]...\n"
        "A virtual DRAV sensor on a pseudo-terminal or a loopback TCP port. Prints the device to\n"
        "open on its first line (a pty's path, or tcp://127.0.0.1:PORT), then serves the\n"
        "sensor's protocol there until SIGINT or SIGTERM (Ctrl+C).\n\nOPTIONS\n";
    for (const Option& o : Options()) {
        std::string head = "  " + std::string(o.name) + (o.arg.empty() ? "" : " " + std::string(o.arg));
        // Help text starts at column 30, or one blank after a head too long for that. "  --baud
        // INDEX" has 14 characters and is padded to 30, while "  --frame-start 0055|00aa|random"
        // has 32 and grows to 33, so name and help never run together.
        head.resize(std::max<std::size_t>(head.size() + 1, 30), ' ');
        out += head + std::string(o.help) + "\n";
    }
    out += "\nMODELS (model class / hardware variant / pixel positions / converter range)\n";
    for (const ModelRow& m : ModelTable()) {
        std::string name = "  " + std::string(m.name);
        // This column has a fixed width: two blanks and at most 16 characters of name, since
        // resize also cuts.
        name.resize(18, ' ');
        out += name + std::to_string(m.ccdtype) + " / " + std::to_string(m.hwtype) + " / " + std::to_string(m.pixels) +
               " / " + std::to_string(m.adcmax) + "\n";
    }
    out +=
        "\nFAULTS  --fault CODE:KIND[=VALUE][/COUNT][%EVERY]\n"
        "  CODE   a command code (1-11, 13, 101, 102, 190) or 'all'; a code's own fault wins over 'all'\n"
        "  KIND   silent          no answer\n"
        "         late[=SECONDS]  answer after SECONDS more (default 2)\n"
        "         short           answer one byte short\n"
        "         long[=N]        answer with N extra random bytes (default 4)\n"
        "         garbage         random bytes of the answer's length instead of the answer\n"
        "         flood[=SECONDS] instead of the answer, a stream of random bytes at the line's\n"
        "                         rate, for SECONDS (default: until the sensor stops)\n"
        "         ignore          answer as usual but take nothing: a write leaves the sensor as it\n"
        "                         was, an X-FLASH write answers page and offset 0\n"
        "         other[=CODE]    the answer frame with code word CODE (default 0: no data)\n"
        "  COUNT  only the next COUNT requests with that code; default every one\n"
        "  EVERY  only every EVERY-th request with that code (e.g. 8:late=5%800: a 5 s silence\n"
        "         every 800 measurement requests)\n"
        "  e.g. --fault 7:short --fault all:late=2 --fault 8:silent/1 --unplug-after 20\n"
        "  --return-after S and --link PATH: the sensor comes back on a new line S seconds after an\n"
        "  unplug, PATH following it as a by-id link does (--unplug-after then repeats)\n"
        "\nLINE\n"
        "  The sensor hears a request only when the line's rate (the termios speed the client set)\n"
        "  is the rate it serves at. After a baud-rate change (code 190) it answers at the old\n"
        "  rate and then serves only at the new one. Each answer comes after the wire time of\n"
        "  request and answer at 10 bits a byte (36 + 36 bytes at 19200 baud: 37.5 ms).\n"
        "  With --tcp the line has no rate of its own: the sensor hears every request and paces\n"
        "  its answers at the rate it serves at. A client that leaves frees the port for the\n"
        "  next; one that comes while another is served waits unanswered. An unplug closes the\n"
        "  connection and the port (connections are refused until a --return-after).\n"
        "\nSCENE\n"
        "  A paper sheet covers the line from its start to an edge that travels slowly (20 s)\n"
        "  around its centre, with noise; --uncovered takes it away, --particle adds a narrow\n"
        "  shadow. The free-beam checks (diagnostics bits) run while no paper is in the beam.\n";
    return out;
}

} // namespace sim
