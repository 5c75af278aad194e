// identify, teach, reset, save-threshold, baud, xflash, and the table of subcommands.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "analysis/sets.h"
#include "cli/cli.h"
#include "link/com232.h"
#include "link/ops.h"
#include "platform/files.h"
#include "platform/serial.h"

namespace {

// Puts a whole decimal number within lo..hi into out, which stays untouched on failure. strtol
// clamps an overflowing number to the ends of long, so the range check refuses it wherever lo and
// hi lie inside those ends.
bool ParseLong(const std::string& text, long lo, long hi, long& out)
{
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // Empty text needs its own test: strtol stops at once on the terminating zero, so *end alone
    // would let it pass as 0. "12x" stops at the x and is refused.
    if (text.empty() || *end != '\0' || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

std::string NameOfTable(const CliOptions& o) { return o.file == "-" ? "standard input" : o.file; }

// identify prints these words, in its JSON as "outcome", so changing one changes what a script
// reads.
const char* OutcomeName(Identity i)
{
    switch (i) {
    case Identity::Served: return "served";
    case Identity::Refused: return "refused";
    case Identity::Unidentified: return "unidentified";
    default: return "no sensor";
    }
}

std::string FamilyName(const Identification& id)
{
    // Two cases without a usable prefix stay apart: no family at all gives empty text, a family
    // with an empty prefix gives "unknown".
    if (!id.family)
        return "";
    if (id.family->prefix.empty())
        return "unknown";
    const std::string_view p = id.family->prefix;
    // Cuts the dashes off the end and keeps those inside: for "AB-C--" the last other character is
    // at 3, so 4 characters remain, "AB-C". A prefix of dashes alone gives npos + 1, which wraps
    // to 0, hence empty text.
    return std::string(p.substr(0, p.find_last_not_of('-') + 1));
}

int ExitOf(const Identification& id)
{
    // An unidentified sensor and no sensor share kExitSensor; a refused one has its own code, so a
    // script can tell it from silence.
    switch (id.outcome) {
    case Identity::Served: return kExitDone;
    case Identity::Refused: return kExitRefused;
    default: return kExitSensor;
    }
}

// The maintenance commands' one line of text, or their fields as JSON.
int Done(const CliOptions& o, const std::string& text, const std::string& jsonFields)
{
    // jsonFields goes in unescaped and a comma follows it, so the caller must pass at least one
    // finished "key": value pair. The text is escaped here.
    if (o.json)
        Outf("{\"ok\": true, %s, \"status\": %s}\n", jsonFields.c_str(), Json(text).c_str());
    else
        Outf("%s\n", text.c_str());
    return kExitDone;
}

} // namespace

int ParseNone(CliOptions& o)
{
    // The first surplus argument is the one named; front() is reached only when the list is not
    // empty.
    return o.args.empty() ? kExitDone : UsageError(o.command + ": unexpected " + o.args.front());
}

int CmdIdentify(const CliOptions& o)
{
    const Identification& id = LastIdentification();
    const std::string family = FamilyName(id);
    const std::string firmwareText(TextOf(szVersion));
    if (o.json) {
        std::string out = "{\"device\": " + Json(o.device) + ", \"outcome\": " + Json(OutcomeName(id.outcome)) +
                          ", \"served\": " + (id.outcome == Identity::Served ? "true" : "false") +
                          ", \"firmwareText\": " + Json(firmwareText) + ", \"family\": " + Json(family);
        if (id.outcome != Identity::Served)
            out += ", \"reason\": " + Json(id.reason);
        // Model, pixels and firmware come from globals, not from id, so they are printed only when
        // id.hardware is set. Without it the JSON object lacks these keys altogether, and a reader
        // must not count on them.
        if (id.hardware)
            out += ", \"model\": " + Json(ModelName()) + ", \"modelClass\": " + std::to_string(ccdtype) +
                   ", \"hardwareVariant\": " + std::to_string(hwtype) + ", \"pixels\": " +
                   std::to_string(ccdvirtpixel) + ", \"firmware\": " + Json(FirmwareVersionText(softversion)) +
                   ", \"adcMax\": " + std::to_string(ADCMAX) + ", \"hardwareClass\": " + std::to_string(HWTYPE);
        Out(out + "}\n");
    } else if (id.family) {
        Outf("device:        %s\nfirmware text: %s\nfamily:        %s (%s)\n", o.device.c_str(), firmwareText.c_str(),
             family.c_str(), OutcomeName(id.outcome));
        if (id.hardware)
            Outf("model:         %s (class %u, variant %u)\npixels:        %u\nfirmware:      %s\nadc max:       %u\n",
                 ModelName().c_str(), ccdtype, hwtype, ccdvirtpixel, FirmwareVersionText(softversion).c_str(), ADCMAX);
    }
    // Fail puts the reason on standard error and records it for the JSON error object. Its result
    // can be dropped because the same ExitOf value is returned below.
    if (id.outcome != Identity::Served)
        Fail(o, "identify", (id.outcome == Identity::Refused ? "refused: " : "") + id.reason, ExitOf(id));
    return ExitOf(id);
}

int CmdTeach(const CliOptions& o)
{
    // The request carries PARA0 as the sensor holds it; the answer is read back from RAM.
    SetParameterDefaults(parameter);
    // The set is read first so that the teach request starts from the sensor's own values and not
    // from the defaults just filled in.
    if (!ReadParameterSet(Memory::Ram))
        return Fail(o, "get from RAM", std::string(TextOf(szStatus)), kExitSensor);
    // A copy, since the read after teaching overwrites the global parameter, and the log entry
    // needs both states.
    const ParameterSet before = parameter;
    if (!TeachSetpoint()) {
        // A failed teach is noted too, with nullptr in place of the set read back, as there is
        // none.
        NoteParameterWrite("TEACH", Memory::Ram, before, nullptr, before, std::nullopt, "Timeout RS232-Line!");
        return Fail(o, "teach", "Timeout RS232-Line!", kExitSensor);
    }
    // The teach has already succeeded here. If this read fails the command still ends with
    // kExitSensor, because the new value cannot be reported; the note keeps the fact that the
    // sensor was taught.
    if (!ReadParameterSet(Memory::Ram)) {
        NoteParameterWrite("TEACH", Memory::Ram, before, nullptr, before, std::nullopt,
                           "New setpoint value teached!; reading the set back failed");
        return Fail(o, "get from RAM after teach", std::string(TextOf(szStatus)), kExitSensor);
    }
    const std::string text = "New setpoint value teached! Teach-Value = " + std::to_string(parameter.teachValue);
    NoteParameterWrite("TEACH", Memory::Ram, before, &parameter, before, std::nullopt, text);
    return Done(o, text, "\"teachValue\": " + std::to_string(parameter.teachValue));
}

int CmdReset(const CliOptions& o)
{
    const bool reset = ResetAnalogMaxMin();
    // Noted before the result is tested, so a failed reset leaves an entry as well, with the
    // status text saying how it went.
    NoteWrite("RESET", "analog output max/min", {}, std::nullopt, TextOf(szStatus));
    if (!reset)
        return Fail(o, "reset", std::string(TextOf(szStatus)), kExitSensor);
    return Done(o, std::string(TextOf(szStatus)), "\"reset\": true");
}

int ParseSaveThreshold(CliOptions& o)
{
    // Both bounds are allowed: 10 and 950 pass, 9 and 951 do not. CmdSaveThreshold relies on this
    // range when it narrows the number to 16 bits.
    if (o.args.size() != 1 || !ParseLong(o.args[0], 10, 950, o.number))
        return UsageError("save-threshold needs the automatic video threshold in per cent, 10..950");
    return kExitDone;
}

int CmdSaveThreshold(const CliOptions& o)
{
    constexpr uint16_t kBlock = 1;
    const bool stored = StoreAutoThreshold(static_cast<uint16_t>(o.number), kBlock);
    // The old level is not read from the sensor, so the entry carries an empty value beside the
    // new one.
    NoteWrite("threshold storage", "EEPROM threshold block " + std::to_string(kBlock),
              {{"level", QJsonValue(), QJsonValue(static_cast<int>(o.number))}}, std::nullopt, TextOf(szStatus));
    if (!stored)
        return Fail(o, "save-threshold", std::string(TextOf(szStatus)), kExitSensor);
    return Done(o, std::string(TextOf(szStatus)),
                "\"threshold\": " + std::to_string(o.number) + ", \"block\": " + std::to_string(kBlock));
}

int ParseBaud(CliOptions& o)
{
    // The argument is the index, not the rate: "4" selects 115200, while "9600" is out of range
    // and refused.
    if (o.args.size() != 1 || !ParseLong(o.args[0], 0, 4, o.number))
        return UsageError("baud needs an index 0..4 (9600, 19200, 38400, 57600, 115200)");
    return kExitDone;
}

int CmdBaud(const CliOptions& o)
{
    const int index = static_cast<int>(o.number);
    const long rate = BaudRateOfIndex(index);
    // Asked before anything is switched, so a refusal leaves the line at its present rate.
    if (const std::string refusal = BaudChangeRefusal(rs232port); !refusal.empty())
        return Fail(o, "baud", refusal + "; set the rate on the server", kExitUsage);
    // Must be read before the switch, after which the port may report the new rate.
    const long before = ComBaudRate(rs232port);
    const int r = SwitchBaudRate(index);
    // r has three outcomes: above 0 the switch worked, 0 is a failure told by szStatus, below 0 is
    // a port error from reopening. The note takes 0 as the new rate for the last two.
    NoteBaudChange(before, r > 0 ? ComBaudRate(rs232port) : 0, TextOf(szStatus));
    if (r == 0)
        return Fail(o, "baud", std::string(TextOf(szStatus)), kExitSensor);
    if (r < 0)
        return Fail(o, "reopen at " + std::to_string(rate) + " baud", ComErrorString(r), kExitPortBusy);
    // A successful switch is not yet proof that the sensor answers at the new rate. If this check
    // fails the command fails, though the change is already noted, and nothing here switches back.
    if (CheckComLine(rs232port) != 1)
        return Fail(o, "line check at " + std::to_string(rate) + " baud", std::string(TextOf(szStatus)), kExitSensor);
    return Done(o, "Baudrate-change OK! " + std::to_string(rate) + " baud",
                "\"baud\": " + std::to_string(rate) + ", \"index\": " + std::to_string(index));
}

// Standard input as a table: at most this much is taken (a table is a few tens of kilobytes).
constexpr size_t kXflashStdinLimit = 16u << 20;

int ParseXflash(CliOptions& o)
{
    if (o.args.size() != 1)
        return UsageError("xflash needs the table file");
    o.file = o.args[0];
    // Standard input is read now, before any port opens; a pipe is no file to open by name.
    if (o.file == "-") {
        // The text is kept in o.fileText for CmdXflash, since a pipe cannot be read twice. The
        // limit of 16 << 20 is 16777216 bytes, shown in the message as 16 MiB.
        if (!ReadStdin(o.fileText, kXflashStdinLimit))
            return Fail(o, "read standard input",
                        "more than " + std::to_string(kXflashStdinLimit >> 20) + " MiB, or unreadable", kExitFile);
        return kExitDone;
    }
    // The table size is known once the sensor is; whether the file reads at all, now. What is
    // no file is refused at once, never waited on.
    std::vector<uint32_t> probe(1);
    std::string refusal;
    // A trial read into one element; its value is dropped and CmdXflash reads the file again at
    // full size. A file too short for the sensor is therefore found there, not here.
    if (const int r = FileToArray(o.file, probe, &refusal); r < 0)
        return Fail(o, "read", r == UIE_BAD_VALUE_TYPE ? o.file + ": table file holds no number" : refusal, kExitFile);
    return kExitDone;
}

int CmdXflash(const CliOptions& o)
{
    const size_t words = static_cast<size_t>(LinTableSize());
    std::vector<uint32_t> values(words);
    std::string refusal;
    const int count = o.file == "-" ? TextToArray(o.fileText, values) : FileToArray(o.file, values, &refusal);
    if (count < 0)
        return Fail(o, "read", count == UIE_BAD_VALUE_TYPE ? NameOfTable(o) + ": table file holds no number" : refusal,
                    kExitFile);
    // Checked before the upload starts, so a short table writes nothing. The cast is sound because
    // negative counts have returned above.
    if (static_cast<size_t>(count) < words)
        return Fail(o, "read " + o.file,
                    "table file holds " + std::to_string(count) + " numbers, the sensor needs " + std::to_string(words),
                    kExitFile);
    std::vector<uint16_t> table(words);
    std::transform(values.begin(), values.end(), table.begin(), LinWord);
    const bool tty = isatty(STDERR_FILENO) == 1;
    const int writes = static_cast<int>(words) / kXflashWordsPerWrite;
    // The callback only draws progress, on one terminal line that \r overwrites. With 64 writes,
    // the first shows 1 * 100 / 64 = 1% and the last 64 * 100 / 64 = 100%. Steps with a negative
    // index are not drawn.
    const XflashOutcome out = UploadXflash(table, [&](const XflashStep& s) {
        if (tty && s.index >= 0)
            std::fprintf(stderr, "\rX-FLASH: page %u, %3d%%", s.page, (s.index / kXflashWordsPerWrite + 1) * 100 / writes);
    });
    // Ends the progress line, so that a failure message starts on a line of its own.
    if (tty)
        std::fprintf(stderr, "\n");
    NoteWrite("X-FLASH", "X-FLASH", {{"table words", QJsonValue(), QJsonValue(static_cast<int>(words))}},
              std::nullopt, out.ok() ? std::string(TextOf(szStatus)) : XflashFailureText(out));
    if (!out.ok())
        return Fail(o, "xflash", XflashFailureText(out) + " (" + XflashFailureDetail(out) + ")", kExitSensor);
    // Each write's answer named its page and offset; the sensor has no read-back of the table.
    return Done(o, "X-FLASH Data successfully written! Every write confirmed by its page and offset.",
                "\"words\": " + std::to_string(words) + ", \"writes\": " + std::to_string(out.writes));
}

// ---- the table -------------------------------------------------------------------------------------

namespace {

// Each row pairs a parser, which checks the arguments and fills the options, with the command that
// uses them. The fourth field is a test for whether a sensor is needed: NoSensor answers false,
// DiffNeedsSensor decides by the options, and the commands that talk to the sensor leave it null.
const Subcommand kSubcommands[] = {
    {"identify", ParseNone, CmdIdentify, nullptr, true},
    {"get", ParseGet, CmdGet, nullptr, false},
    {"send", ParseSend, CmdSend, nullptr, false},
    {"set", ParseSet, CmdSet, nullptr, false},
    {"diff", ParseDiff, CmdDiff, DiffNeedsSensor, false},
    {"stream", ParseStream, CmdStream, nullptr, false},
    {"video", ParseVideo, CmdVideo, nullptr, false},
    {"teach", ParseNone, CmdTeach, nullptr, false},
    {"reset", ParseNone, CmdReset, nullptr, false},
    {"save-threshold", ParseSaveThreshold, CmdSaveThreshold, nullptr, false},
    {"baud", ParseBaud, CmdBaud, nullptr, false},
    {"xflash", ParseXflash, CmdXflash, nullptr, false},
    {"stats", ParseStats, CmdStats, NoSensor, false},
    {"history", ParseHistory, CmdHistory, NoSensor, false},
    {"log", ParseLog, CmdLog, NoSensor, false},
    {"restore", ParseRestore, CmdRestore, nullptr, false},
};

} // namespace

// Matches the full name, case included: "save" does not find "save-threshold". The pointer refers
// to the static table, so the caller must not free it; an unknown name gives nullptr.
const Subcommand* FindSubcommand(const std::string& name)
{
    const auto it = std::find_if(std::begin(kSubcommands), std::end(kSubcommands),
                                 [&](const Subcommand& s) { return name == s.name; });
    return it == std::end(kSubcommands) ? nullptr : &*it;
}
