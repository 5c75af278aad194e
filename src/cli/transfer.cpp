// get, send, set, diff: the parameter set between the sensor, files and standard output.
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "analysis/sets.h"
#include "cli/cli.h"
#include "link/ops.h"
#include "link/parafile.h"
#include "params/inifile.h"
#include "params/parameter.h"
#include "platform/files.h"

namespace {

// Moves one parameter set between the sensor's RAM or EEPROM, parameter files, history entries and
// standard streams, and compares two such sets. Each command has a Parse step, which checks
// operands and takes input text into the options, and a Cmd step, which reads the sensor and works
// from that stored text. Sensor reads land in the global `parameter`, so a command that changes or
// compares values copies it first. Both `send` and `set` lay the user's values over the set just
// read, repair the result and pass it through SendAsked to WriteVerified, which reports the
// outcome and notes it.
Memory MemOf(bool eeprom) { return eeprom ? Memory::Eeprom : Memory::Ram; }


// An empty name counts as standard output here, which is how `get` without an operand prints.
// ReadWhole and NameOf treat "-" alone as standard input, so an empty operand there is handled as
// a file name.
bool IsStd(const std::string& file) { return file.empty() || file == "-"; }
std::string NameOf(const std::string& file) { return file == "-" ? "standard input" : file; }

// The whole file (at most the parameter reader's limit), or "-" for standard input. Only a
// regular file is opened, and never in a way that waits: a FIFO, device, socket or directory
// is refused at once, named as what it is.
int ReadWhole(const CliOptions& o, const std::string& file, std::string& text)
{
    if (file == "-") {
        // Any failure on standard input ends as a usage error, and the one message covers both too
        // much text and a failed read. Trouble with a named file ends with kExitFile instead.
        if (!ReadStdin(text, kIniMaxFileSize))
            return UsageError("standard input: " + std::string(Ini_ErrorText(INI_ERR_TOO_BIG)) + " or unreadable");
        return kExitDone;
    }
    std::string why;
    const int read = ReadFileText(file, text, kIniMaxFileSize, why);
    if (read == UIE_NOT_REGULAR)
        return Fail(o, "read", FileRefusal(file, read, why), kExitFile);
    // An oversized file gets the parameter reader's own wording, so it reads the same here as on
    // standard input; other failures keep the reason ReadFileText gave.
    if (read != UIE_NO_ERROR)
        return Fail(o, "read " + file, read == UIE_TOO_BIG ? Ini_ErrorText(INI_ERR_TOO_BIG) : why, kExitFile);
    return kExitDone;
}

// A file refused whole before the port opens: no sensor is touched for it.
int PreCheck(const std::string& text, const std::string& name)
{
    // The values land in a throwaway set: only the result and its refusal text matter here. The
    // same text is parsed again later, over the set it is really meant for.
    ParameterSet scratch{};
    const ParaFileRead r = ReadParaFileText(&scratch, text, name, false);
    if (r.result >= 0)
        return kExitDone;
    std::fprintf(stderr, "dravctl: read: %s\n", r.refusal.c_str());
    return kExitFile;
}

// Groups the fields into one nested object per section, starting a new one whenever the section
// name changes. This relies on the fields of a section standing together in kParaFields; a section
// split in two would give the same JSON key twice.
void PrintSetJson(const ParameterSet& s, const std::string& source)
{
    std::string out = "{\"source\": " + Json(source);
    std::string section;
    for (const ParaField& f : kParaFields) {
        if (section != f.section) {
            // The first section follows "source" and needs just a comma, while a later one must
            // first close the object before it. The last section has no successor, so the final
            // "}}" closes both it and the outer object.
            out += section.empty() ? ", " : "}, ";
            out += Json(CamelKey(f.section)) + ": {";
            section = f.section;
        } else {
            out += ", ";
        }
        out += Json(CamelKey(f.key)) + ": " + std::to_string(ParaValue(s, f));
    }
    Out(out + "}}\n");
}

void PrintSet(const CliOptions& o, const ParameterSet& s, const std::string& source)
{
    if (o.json)
        PrintSetJson(s, source);
    else
        Out(ParaFileText(s));
}

// `keep`: the set read is kept in the history (a read for a write is kept with the write).
bool ReadSensorSet(const CliOptions& o, Memory from, int& code, bool keep = false)
{
    // The global set is cleared to the defaults first, so values of an earlier read, such as the
    // other side of a diff, cannot pass for this one's. After a false return `parameter` holds no
    // usable sensor set, and callers must stop with `code`.
    SetParameterDefaults(parameter);
    if (ReadParameterSet(from)) {
        if (keep)
            KeepSet(SetEvent::Get, from, parameter, TextOf(szStatus));
        return true;
    }
    code = Fail(o, std::string("get from ") + MemoryName(from), std::string(TextOf(szStatus)), kExitSensor);
    return false;
}

// Each repair on stderr, as the user's value became one the sensor can hold.
void NoteRepairs(const CliOptions& o, const std::vector<FieldRepair>& repairs)
{
    for (const FieldRepair& r : repairs)
        std::fprintf(stderr, "dravctl: %s: repaired: %s\n", o.device.c_str(), RepairText(r).c_str());
}

std::string RepairsJson(const std::vector<FieldRepair>& repairs)
{
    std::string out = "[";
    // `out` starts as "[", one character long, so the size test leaves the first entry without a
    // comma. No repairs give "[]", which keeps the receipt's "repaired" an array in either case.
    for (const FieldRepair& r : repairs)
        out += std::string(out.size() > 1 ? ", " : "") + "{\"key\": " + Json(CamelKey(r.field->key)) +
               ", \"from\": " + std::to_string(r.from) + ", \"to\": " + std::to_string(r.to) + "}";
    return out + "]";
}

// Writes `asked` to the memory and, unless told not to, reads it back and compares it with
// `asked`, field by field: "verified" only when the sensor holds every value asked for.
// The operation a receipt names: "SEND", "set", "restore".
std::string OperationOf(const CliOptions& o) { return o.command == "send" ? "SEND" : o.command; }

// Writes `asked` to the memory and, unless told not to, reads it back and compares it with
// `asked`, field by field: "verified" only when the sensor holds every value asked for. Every
// outcome leaves a receipt, `before` being what the memory held when read for the write.
int WriteVerified(const CliOptions& o, const std::string& origin, const ParameterSet before,
                  const ParameterSet& asked, const std::vector<FieldRepair>& repairs)
{
    // `before` is taken by value because the callers pass the global `parameter`; the copy stays
    // what the memory held even if that global changes during the write or read-back.
    const Memory to = MemOf(o.eeprom);
    const WriteOutcome w = WriteParameterSet(to, asked, o.verify);
    const std::string mem = MemoryName(to);
    const std::string op = OperationOf(o);
    // A set travels in two halves, and the count of confirmed ones tells what the memory may now
    // hold. With 0, the first half is unconfirmed and the second was not sent; with 1, the first
    // is confirmed and the second unconfirmed. The count also names the half that failed: "send
    // PARA0" or "send PARA1".
    if (w.halvesConfirmed < 2) {
        const std::string text = "Timeout-RS-232...; " +
            HeldAfterWrite(to, w.halvesConfirmed == 1 ? HalfFate::Confirmed : HalfFate::Unconfirmed,
                           w.halvesConfirmed == 1 ? HalfFate::Unconfirmed : HalfFate::NotSent, origin);
        NoteParameterWrite(op, to, before, nullptr, asked, false, text);
        return Fail(o, "send PARA" + std::to_string(w.halvesConfirmed) + " to " + mem, text, kExitSensor);
    }
    // Both halves were confirmed but the read-back gave nothing to compare, so `asked` stands in
    // as the content after the write, and the note is marked as not successful.
    if (w.verify.readBackFailed) {
        const std::string text = "reading " + mem + " back failed (Timeout-RS-232...): the write is unverified";
        NoteParameterWrite(op, to, before, &asked, asked, false, text);
        return Fail(o, "verify", text, kExitSensor);
    }
    // Every differing field is listed on stderr before the summary, with the written and the read
    // value. The note takes the set actually read back, not the one asked for, and the exit code
    // is kExitMismatch rather than the one for a silent sensor.
    if (!w.verify.differing.empty()) {
        for (const ParaField* f : w.verify.differing)
            std::fprintf(stderr, "dravctl: %s: verify: %s written %lld, %s reads %lld\n", o.device.c_str(), f->key,
                         ParaValue(asked, *f), mem.c_str(), ParaValue(w.verify.readBack, *f));
        const std::string text = mem + " reads back otherwise than written: " + FieldKeys(w.verify.differing);
        NoteParameterWrite(op, to, before, &w.verify.readBack, asked, false, text);
        return Fail(o, "verify", text, kExitMismatch);
    }
    const std::string text = "Transmission successful - Line Ok! " +
        (w.verified ? "Verified: " + mem + " reads back what was asked for." : std::string("Not verified (--no-verify)."));
    // With --no-verify there is no read-back: the note takes `asked` as the content and an empty
    // verdict, which keeps "not checked" apart from both true and false.
    const long entry = NoteParameterWrite(op, to, before, w.verified ? &w.verify.readBack : &asked, asked,
                                          w.verified ? std::optional<bool>(true) : std::nullopt, text);
    // "entry" appears only for a positive number from NoteParameterWrite, so a reader of the JSON
    // must treat that key as optional.
    if (o.json)
        Outf("{\"target\": %s, \"written\": true, \"verified\": %s, \"repaired\": %s%s}\n", Json(mem).c_str(),
             w.verified ? "true" : "false", RepairsJson(repairs).c_str(),
             entry > 0 ? (", \"entry\": " + std::to_string(entry)).c_str() : "");
    else
        Outf("%s\n", text.c_str());
    return kExitDone;
}

// The set asked for (the sensor's set with the user's values over it, repaired): shown with
// --dry-run, else written.
int SendAsked(const CliOptions& o, const ParameterSet before, const ParameterSet& asked,
              const std::vector<FieldRepair>& repairs, const std::string& origin)
{
    // Repairs are reported before the dry-run test, so --dry-run also shows on stderr which values
    // were changed, while the set itself goes to stdout.
    NoteRepairs(o, repairs);
    if (o.dryRun) {
        PrintSet(o, asked, "would be sent");
        return kExitDone;
    }
    return WriteVerified(o, origin, before, asked, repairs);
}

// The sensor's set, the text's fields over it, repaired, then written (or shown with --dry-run).
} // namespace

// Shared path for writing a parameter text to the memory chosen by --eeprom. `name` labels the
// text in the reader's messages; `origin` is the phrase, such as "from the file", that goes into
// the message after an incomplete write.
int SendText(const CliOptions& o, const std::string& text, const std::string& name, const std::string& origin)
{
    int code = kExitDone;
    if (!ReadSensorSet(o, MemOf(o.eeprom), code))
        return code;
    // Working on a copy leaves `parameter` as the sensor's own set, needed below as `before`.
    // Fields the text does not mention keep the sensor's values, not the program's defaults.
    ParameterSet set = parameter;
    const ParaFileRead read = ReadParaFileText(&set, text, name);
    // Tested ahead of the general failure below so that it ends with kExitRefused: the sensor's
    // class is the obstacle here, not the file's content.
    if (read.result == PARAFILE_ERR_NO_SENSOR)
        return Fail(o, "send", "refused: this hardware class takes no parameter files", kExitRefused);
    if (read.result < 0)
        return Fail(o, "read", read.refusal, kExitFile);
    for (const std::string& w : read.warnings)
        std::fprintf(stderr, "dravctl: %s: warning: %s\n", o.device.c_str(), w.c_str());
    return SendAsked(o, parameter, set, read.repairs, origin);
}

namespace {

// "--eeprom", "--dry-run", "--no-verify" where allowed; the rest are operands.
int TakeFlags(CliOptions& o, bool dryRun, bool verify, std::vector<std::string>& operands)
{
    // `dryRun` and `verify` say which options the command accepts. One that is not accepted falls
    // through to the "--" test and becomes a usage error, as with `get --dry-run`. A lone "-" has
    // a single dash and so passes as an operand.
    for (const std::string& a : o.args) {
        if (a == "--eeprom")
            o.eeprom = true;
        else if (dryRun && a == "--dry-run")
            o.dryRun = true;
        else if (verify && a == "--no-verify")
            o.verify = false;
        else if (a.starts_with("--"))
            return UsageError(o.command + ": unexpected " + a);
        else
            operands.push_back(a);
    }
    return kExitDone;
}

} // namespace

// ---- get ------------------------------------------------------------------------------------------

int ParseGet(CliOptions& o)
{
    std::vector<std::string> operands;
    if (const int r = TakeFlags(o, false, false, operands); r != kExitDone)
        return r;
    if (operands.size() > 1)
        return UsageError("get: unexpected " + operands[1]);
    o.file = operands.empty() ? "" : operands[0];
    // Refused before the port opens: nothing is read from the sensor for a file that cannot be written.
    if (std::string why; !IsStd(o.file) && !RegularOrAbsent(o.file, &why))
        return Fail(o, "write", o.file + " " + why, kExitFile);
    return kExitDone;
}

int CmdGet(const CliOptions& o)
{
    const Memory from = MemOf(o.eeprom);
    int code = kExitDone;
    // Passing true keeps this read in the history; SendText and CmdSet leave it out, since their
    // reads are kept along with the write.
    if (!ReadSensorSet(o, from, code, true))
        return code;
    if (IsStd(o.file)) {
        PrintSet(o, parameter, MemoryName(from));
        return kExitDone;
    }
    std::string refusal;
    // A refused file type already has its full text in `refusal`, so it is reported as it stands;
    // other errors are put together from the file name and the error text. Without --json a
    // successful write prints nothing.
    if (const int r = SendParaToFileI(&parameter, o.file, &refusal); r < 0)
        return r == INI_ERR_NOT_REGULAR
                   ? Fail(o, "write", refusal, kExitFile)
                   : Fail(o, "write " + o.file, std::string("parameter file not written: ") + Ini_ErrorText(r), kExitFile);
    if (o.json)
        Outf("{\"source\": %s, \"file\": %s, \"written\": true}\n", Json(MemoryName(from)).c_str(),
             Json(o.file).c_str());
    return kExitDone;
}

// ---- send -----------------------------------------------------------------------------------------

int ParseSend(CliOptions& o)
{
    std::vector<std::string> operands;
    if (const int r = TakeFlags(o, true, true, operands); r != kExitDone)
        return r;
    if (operands.size() != 1)
        return UsageError(operands.empty() ? "send needs a parameter file" : "send: unexpected " + operands[1]);
    o.file = operands[0];
    // The text is held in the options from here on, and CmdSend works from it alone. The content
    // checked is therefore the content sent, even if the file changes in between, and standard
    // input is read just once.
    if (const int r = ReadWhole(o, o.file, o.fileText); r != kExitDone)
        return r;
    return PreCheck(o.fileText, NameOf(o.file));
}

int CmdSend(const CliOptions& o) { return SendText(o, o.fileText, NameOf(o.file), "from the file"); }

// ---- set ------------------------------------------------------------------------------------------

int ParseSet(CliOptions& o)
{
    std::vector<std::string> operands;
    if (const int r = TakeFlags(o, true, true, operands); r != kExitDone)
        return r;
    if (operands.empty())
        return UsageError("set needs KEY=VALUE (keys as in the parameter file, e.g. Power=600)");
    // Each key once, in the order first given; a key given again takes its last value.
    std::vector<std::pair<const ParaField*, long long>> taken;
    // Every argument is checked, including one that a later argument overrides. For `Power=600
    // Power=700`, the first adds an entry, the second finds the same field and sets it to 700, and
    // a single assignment `Power=700` remains.
    for (size_t i = 0; i < operands.size(); ++i) {
        const std::string& a = operands[i];
        const size_t eq = a.find('=');
        // A missing "=" yields no field and ends at the next test. That also protects the later
        // substr(eq + 1), which would wrap round to position 0 and take the whole argument as the
        // value.
        const ParaField* field = eq == std::string::npos ? nullptr : FindParaField(a.substr(0, eq));
        if (!field)
            return UsageError("set: " + a + ": not KEY=VALUE with a key of the parameter file");
        long long v = 0;
        const ValueCheck check = ParseFieldValue(*field, a.substr(eq + 1), v);
        // A number too large or small for the field's type ends with kExitFile, as a refused file
        // does, while text that is no whole number is a usage error.
        if (check == ValueCheck::OutOfType) {
            std::fprintf(stderr, "dravctl: read: command line, argument %zu: %s: outside %s; nothing sent\n", i + 1,
                         a.c_str(), FieldTypeRange(*field));
            return kExitFile;
        }
        if (check != ValueCheck::Taken)
            return UsageError("set: " + a + ": the value is not a whole number");
        auto same = std::find_if(taken.begin(), taken.end(), [&](const auto& t) { return t.first == field; });
        if (same == taken.end()) {
            taken.emplace_back(field, v);
            continue;
        }
        std::fprintf(stderr, "dravctl: set: %s given more than once: the last, %s=%lld, is taken\n", field->key,
                     field->key, v);
        same->second = v;
    }
    // Stored with the table's own key and a plain decimal value, so CmdSet can parse the pairs
    // again without meeting another spelling.
    for (const auto& [field, v] : taken)
        o.assignments.push_back(std::string(field->key) + "=" + std::to_string(v));
    return kExitDone;
}

// The sensor's set with the assignments over it, repaired for the sensor, then written.
int CmdSet(const CliOptions& o)
{
    int code = kExitDone;
    if (!ReadSensorSet(o, MemOf(o.eeprom), code))
        return code;
    if (!SensorTakesParameterSets())
        return Fail(o, "set", "refused: this hardware class takes no parameter files", kExitRefused);
    // The assignments go onto a copy, as `parameter` must remain the set read from the sensor and
    // is passed on as `before`.
    ParameterSet asked = parameter;
    for (const std::string& a : o.assignments) {
        const size_t eq = a.find('=');
        const ParaField* field = FindParaField(a.substr(0, eq));
        long long v = 0;
        if (field && ParseFieldValue(*field, a.substr(eq + 1), v) == ValueCheck::Taken)
            SetParaValue(asked, *field, v);
    }
    // Repair runs after all assignments are in place, so it sees the complete set and not a
    // half-changed one. It alters `asked` directly and returns what it changed, for the stderr
    // lines and the JSON receipt.
    const std::vector<FieldRepair> repairs = RepairForSensor(asked, SensorRange{ccdvirtpixel, pixB, pixE});
    return SendAsked(o, parameter, asked, repairs, "with the new values");
}

// ---- diff -----------------------------------------------------------------------------------------

namespace {

// Leaves `m` untouched when the name is no memory. Memory names win over files, so a file called
// ram has to be given with a path, such as ./ram.
bool IsMemorySide(const std::string& side, Memory& m)
{
    if (Ini_SameName(side, "ram"))
        m = Memory::Ram;
    else if (Ini_SameName(side, "eeprom"))
        m = Memory::Eeprom;
    else
        return false;
    return true;
}

// One side of a diff. `has[i]` tells whether the side really supplies field i of kParaFields;
// without it, the zeros that `set` starts with would be compared as if they had been given.
struct Side {
    std::string name;
    ParameterSet set{};
    std::array<bool, 28> has{};
};

bool LoadSide(const CliOptions& o, const std::string& side, const std::string& text, Side& out, int& code)
{
    Memory m{};
    if (IsMemorySide(side, m)) {
        out.name = MemoryName(m);
        if (!ReadSensorSet(o, m, code, true))
            return false;
        // Copied at once because the other side may be a memory too, and its read overwrites the
        // global. A sensor set has every field, hence the fill with true.
        out.set = parameter;
        out.has.fill(true);
        return true;
    }
    out.name = NameOf(side);
    const ParaFileRead r = ReadParaFileText(&out.set, text, out.name, false);
    if (r.result < 0) {
        code = Fail(o, "read", r.refusal, kExitFile);
        return false;
    }
    for (const std::string& w : r.warnings)
        std::fprintf(stderr, "dravctl: warning: %s\n", w.c_str());
    // `asWritten` runs in the order of kParaFields, and an empty entry means the text did not give
    // that field.
    for (size_t i = 0; i < r.asWritten.size(); ++i)
        out.has[i] = !r.asWritten[i].empty();
    return true;
}

} // namespace

// Files and history entries are already held as text by ParseDiff, so a diff between two of them
// reads nothing from the sensor.
bool DiffNeedsSensor(const CliOptions& o)
{
    Memory m{};
    return IsMemorySide(o.sideA, m) || IsMemorySide(o.sideB, m);
}

int ParseDiff(CliOptions& o)
{
    if (o.args.size() != 2)
        return UsageError("diff needs two of ram, eeprom, parameter files and history entries (@ID)");
    o.sideA = o.args[0];
    o.sideB = o.args[1];
    // Standard input can be read through once; a second side would find it already used up.
    if (o.sideA == "-" && o.sideB == "-")
        return UsageError("diff: standard input can be only one side");
    Memory m{};
    // Loads and checks the text of each side that is not a memory, so a bad second file is refused
    // before CmdDiff reads the sensor for the first. `m` merely satisfies the call; LoadSide works
    // the memory out again.
    for (const std::string* side : {&o.sideA, &o.sideB}) {
        if (IsMemorySide(*side, m))
            continue;
        std::string text;
        if (IsHistorySide(*side)) {
            if (const int r = HistoryEntryText(o, *side, text); r != kExitDone)
                return r;
        } else if (const int r = ReadWhole(o, *side, text); r != kExitDone) {
            return r;
        }
        if (const int r = PreCheck(text, NameOf(*side)); r != kExitDone)
            return r;
        (side == &o.sideA ? o.fileText : o.sideBText) = text;
    }
    return kExitDone;
}

int CmdDiff(const CliOptions& o)
{
    Side a, b;
    int code = kExitDone;
    // Both sides are loaded before anything is compared, so a failure on either leaves no partial
    // list of differences on stdout.
    if (!LoadSide(o, o.sideA, o.fileText, a, code) || !LoadSide(o, o.sideB, o.sideBText, b, code))
        return code;
    std::string json;
    int compared = 0, differing = 0;
    for (size_t i = 0; i < kParaFields.size(); ++i) {
        // A field counts only when both sides supply it. RAM against a file with three keys
        // compares three fields, and the rest are neither equal nor different.
        if (!a.has[i] || !b.has[i])
            continue;
        ++compared;
        const ParaField& f = kParaFields[i];
        const long long va = ParaValue(a.set, f), vb = ParaValue(b.set, f);
        if (va == vb)
            continue;
        ++differing;
        // Text lines go out as they are found, but the JSON entries are collected, because the
        // object states "compared" and "same" ahead of the list.
        if (o.json)
            json += std::string(json.empty() ? "" : ", ") + "{\"key\": " + Json(CamelKey(f.key)) +
                    ", \"a\": " + std::to_string(va) + ", \"b\": " + std::to_string(vb) + "}";
        else
            Outf("%s: %s %lld, %s %lld\n", f.key, a.name.c_str(), va, b.name.c_str(), vb);
    }
    if (o.json)
        Outf("{\"a\": %s, \"b\": %s, \"compared\": %d, \"same\": %s, \"differences\": [%s]}\n", Json(a.name).c_str(),
             Json(b.name).c_str(), compared, differing == 0 ? "true" : "false", json.c_str());
    // Differences share their exit code with a failed sensor read; a script can tell them apart by
    // the output on stdout, which a failed load does not produce.
    return differing == 0 ? kExitDone : kExitSensor;
}
