// history, log, restore: the sets kept of every sensor on every port, and the receipts of the
// writes, from a script.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "analysis/sets.h"
#include "cli/cli.h"
#include "platform/serial.h"

namespace {

// The device whose entries are meant: --device, else the port's (--port, --com).
std::string PortDevice(const CliOptions& o)
{
    // A device named by --device wins over the port. Both returns go through StableDeviceName, so
    // the entries are looked up by one form of name however the device was given.
    if (!o.historyDevice.empty())
        return StableDeviceName(o.historyDevice);
    // While arguments are parsed, o.device is still empty unless --port was given, because
    // RunOnPort fills it in later; the COM number's device stands in until then.
    return StableDeviceName(o.device.empty() ? ComPortDevice(o.com) : o.device);
}

// "@3" or "3": the entry id; 0 when it is none.
long EntryId(const std::string& word)
{
    // Only one '@' is dropped, so "@@3" still holds a non-digit and is refused below.
    const std::string digits = word.starts_with('@') ? word.substr(1) : word;
    // Nine digits at most keep the value at 999999999 or less, which fits even a 32-bit long, so
    // strtol cannot overflow. Signs and blanks are refused too.
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    // Base 10 is fixed, so "@010" is entry 10. "@0" gives 0, the same as no id.
    return std::strtol(digits.c_str(), nullptr, 10);
}

// An empty optional is a third state, kept apart from a check that failed.
const char* VerifiedText(const std::optional<bool>& v) { return !v ? "-" : *v ? "verified" : "not verified"; }

// Bare JSON literals: the caller inserts them without quotes.
std::string JsonVerified(const std::optional<bool>& v) { return !v ? "null" : *v ? "true" : "false"; }

// --device D (history and log), --since T (log).
int TakeHistoryArgs(CliOptions& o, bool since)
{
    for (size_t i = 0; i < o.args.size(); ++i) {
        const std::string& a = o.args[i];
        // With `since` false the --since word finds no target and is refused like an unknown one.
        std::string* into = a == "--device" ? &o.historyDevice : since && a == "--since" ? &o.since : nullptr;
        if (!into)
            return UsageError(o.command + ": unexpected " + a);
        // An empty value is refused because an empty historyDevice later counts as "not given". If
        // an option is repeated, the last value wins.
        if (i + 1 >= o.args.size() || o.args[i + 1].empty())
            return UsageError(o.command + ": " + a + " needs a value");
        *into = o.args[++i];
    }
    return kExitDone;
}

} // namespace

bool IsHistorySide(const std::string& side) { return side.starts_with('@'); }

// Also runs while restore's arguments are parsed, so it depends on main having set the sets
// directory before that. `text` is left untouched on failure.
int HistoryEntryText(const CliOptions& o, const std::string& side, std::string& text)
{
    const long id = EntryId(side);
    if (id <= 0)
        return UsageError(side + ": not a history entry (@ID, as dravctl history lists them; a file of that name is "
                                 "./" + side + ")");
    SetEntry e;
    const std::string device = PortDevice(o);
    if (!ReadSetEntry(device, id, e))
        return Fail(o, "history", "no entry " + std::to_string(id) + " kept for " + device + " in " + SetsDirectory(),
                    kExitFile);
    text = e.text;
    return kExitDone;
}

// ---- history --------------------------------------------------------------------------------------

int ParseHistory(CliOptions& o) { return TakeHistoryArgs(o, false); }

int CmdHistory(const CliOptions& o)
{
    // Every device's, unless one is named (--device, or the port of --port).
    const std::string device = o.historyDevice.empty() && o.device.empty() ? std::string() : PortDevice(o);
    // An empty device name asks for the entries of all devices.
    const std::vector<SetEntry> entries = ReadSetEntries(device);
    if (o.json) {
        std::string out = "{\"directory\": " + Json(SetsDirectory()) + ", \"entries\": [";
        for (size_t i = 0; i < entries.size(); ++i) {
            const SetEntry& e = entries[i];
            out += std::string(i ? ", " : "") + "{\"id\": " + std::to_string(e.id) + ", \"device\": " + Json(e.device) +
                   ", \"time\": " + Json(e.time) + ", \"event\": " + Json(e.event) + ", \"memory\": " +
                   Json(e.memory) + ", \"model\": " + Json(e.model) + ", \"firmware\": " + Json(e.firmware) +
                   ", \"verified\": " + JsonVerified(e.verified) + ", \"outcome\": " + Json(e.outcome) + "}";
        }
        Out(out + "]}\n");
        return kExitDone;
    }
    std::string shown;
    for (const SetEntry& e : entries) {
        // A heading is printed whenever the device differs from the previous entry's: entries of
        // A, A, B give two headings, with a blank line before B. A device whose entries were not
        // adjacent would get its heading again.
        if (e.device != shown) {
            Outf("%s%s\n", shown.empty() ? "" : "\n", e.device.c_str());
            shown = e.device;
        }
        // The id is printed with its '@', the form restore accepts.
        Outf("  @%-5ld %-24s %-15s %-6s %-10s %s\n", e.id, e.time.c_str(), e.event.c_str(), e.memory.c_str(),
             e.model.c_str(), VerifiedText(e.verified));
    }
    return kExitDone;
}

// ---- log --------------------------------------------------------------------------------------------

int ParseLog(CliOptions& o) { return TakeHistoryArgs(o, true); }

int CmdLog(const CliOptions& o)
{
    const std::string device = o.historyDevice.empty() && o.device.empty() ? std::string() : PortDevice(o);
    const LogRead log = ReadLog(SetsDirectory(), o.since, device);
    if (!log.error.empty())
        return Fail(o, "log", log.error, kExitFile);
    // Notes go to stderr, so they never mix with the JSON on stdout, and they leave the exit code
    // at 0.
    for (const std::string& n : log.notes)
        std::fprintf(stderr, "dravctl: log: %s\n", n.c_str());
    if (o.json) {
        QJsonArray all;
        for (const QJsonObject& r : log.receipts)
            all.append(r);
        QJsonObject top{{"log", QString::fromStdString(LogPath(SetsDirectory()))}, {"receipts", all}};
        Out(QJsonDocument(top).toJson(QJsonDocument::Compact).toStdString() + "\n");
        return kExitDone;
    }
    for (const QJsonObject& r : log.receipts) {
        // A receipt without this key yields an undefined value, which is not a bool and prints as
        // "-".
        const QJsonValue v = r["verified"];
        // The toUtf8() temporaries live until the end of this whole call, so the constData()
        // pointers stay valid while Outf formats them.
        Outf("%s  %s@%s  %s  %s %s  %s  %s\n", r["time"].toString().toUtf8().constData(),
             r["user"].toString().toUtf8().constData(), r["host"].toString().toUtf8().constData(),
             r["device"].toString().toUtf8().constData(), r["operation"].toString().toUtf8().constData(),
             r["target"].toString().toUtf8().constData(),
             v.isBool() ? (v.toBool() ? "verified" : "not verified") : "-",
             r["outcome"].toString().toUtf8().constData());
        for (const QJsonValue& f : r["fields"].toArray()) {
            const QJsonObject field = f.toObject();
            // A missing or null side shows as "?", so a field with only an after value of 5 reads
            // "? -> 5". Numbers go through toInteger, as whole numbers.
            auto text = [](const QJsonValue& x) {
                return x.isNull() || x.isUndefined() ? std::string("?")
                       : x.isString()                ? x.toString().toStdString()
                                                     : std::to_string(x.toInteger());
            };
            Outf("    %s: %s -> %s\n", field["key"].toString().toUtf8().constData(), text(field["before"]).c_str(),
                 text(field["after"]).c_str());
        }
    }
    return kExitDone;
}

// ---- restore ----------------------------------------------------------------------------------------

int ParseRestore(CliOptions& o)
{
    std::string entry;
    for (const std::string& a : o.args) {
        // --eeprom may stand before or after the entry; a second entry is refused.
        if (a == "--eeprom")
            o.eeprom = true;
        else if (a.starts_with("--") || !entry.empty())
            return UsageError("restore: unexpected " + a);
        else
            entry = a;
    }
    if (entry.empty())
        return UsageError("restore needs a history entry (@ID, as dravctl history lists them)");
    // "3" becomes "@3", so both spellings take the same path. A word such as "abc" becomes "@abc"
    // and is turned down by EntryId.
    o.file = entry.starts_with('@') ? entry : "@" + entry;
    // The text is read now, before the port opens, so a missing entry ends the command without
    // touching the sensor. CmdRestore later sends this copy and does not read the entry again.
    return HistoryEntryText(o, o.file, o.fileText);
}

// The kept set over the sensor's, a verified write of it: exit codes as send's.
int CmdRestore(const CliOptions& o) { return SendText(o, o.fileText, o.file, "from the history"); }
