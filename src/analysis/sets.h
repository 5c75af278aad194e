// Parameter history and commissioning log: every set read from a sensor or written to it, kept
// per device, and one receipt for every operation that changes a sensor.
//
// Principles of operation
//   Both live in the settings directory (the one DRAV-Vovov.ini is in; SettingsDirectory of
//   platform/files.h gives it to the window and to dravctl alike). Nothing is kept until a front end names it
//   (SetsUseDirectory). The sets are files in the parameter-file format, one per set, under
//   sets/<device>/<id>.ini, with a header of comment lines the parameter reader skips (time in
//   UTC, device, model, firmware text, event, memory, verified, outcome): such a file loads like
//   any parameter file. The newest kSetsKept per device stay. The device is the port's stable
//   name (StableDeviceName), made into one directory name by EncodeDeviceName.
//   The log is log.jsonl: one JSON object a line, appended with one write, so a kill leaves at
//   most the last line cut; reading skips such a line and says so. It holds no secret.
//   Callers only queue: every file is written on one worker thread, so no exchange waits for a
//   disk. A write that fails is said once (through the hook of SetsOnFailure, on the caller's
//   thread) until one succeeds again; it never ends an operation. Entry ids are handed out at
//   once (per device, rising), so a receipt can name the set it left behind.
#pragma once

#include <QJsonObject>
#include <QJsonValue>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/ops.h"
#include "params/parameter.h"

constexpr int kSetsKept = 200;

// The name a port keeps while its node may change: for a /dev node the /dev/serial/by-id link
// pointing at it, when there is one; anything else (a link, a pty, COMn, tcp://host:port) as is.
std::string StableDeviceName(const std::string& device);
// A device name as one directory name, readable and reversible: letters, digits, '-', '_' and
// '.' stay (a leading '.' does not), every other byte becomes %XX ("/dev/ttyUSB0" ->
// "%2Fdev%2FttyUSB0"). No '/', no "..", no control character.
std::string EncodeDeviceName(std::string_view device);
// The inverse; false for a name EncodeDeviceName does not give.
bool DecodeDeviceName(std::string_view name, std::string& device);

// Starts keeping sets and receipts under dir (empty: stops). `program` names the front end in
// receipts ("DRAV-Vovov", "dravctl").
void SetsUseDirectory(const std::string& dir, const std::string& program);
const std::string& SetsDirectory();
// The hook that hears a failed write ("Parameter history not kept: ..."); may be null.
void SetsOnFailure(void (*hook)(std::string_view text));
// Waits until every queued write is done, then says a failure not yet said. For tests and the
// end of a program.
void SetsFlush();

// The device the sets of the open port are kept under (StableDeviceName of `device`).
void SetsUseDevice(const std::string& device);
const std::string& SetsDevice();

enum class SetEvent : uint8_t { StartupRead, Get, BeforeSend, AfterSend, AfterTeach };
const char* SetEventName(SetEvent e); // "start-up read", "GET", "before SEND", "after SEND", "after TEACH"

// One kept set as its file says.
struct SetEntry {
    long id = 0;
    std::string time, device, model, firmware, event, memory, outcome;
    std::optional<bool> verified;
    std::string path;
    ParameterSet set{};
    std::string text; // the whole file
    std::string damage; // why the file cannot be read as a kept set (empty: it can)
};

// Keeps `set`, read from or written to `mem` of the current device, as the next entry and
// returns its id (0 when nothing is kept: no directory or no device). `verified`: for a
// write, whether read back and found as asked. A "before SEND" that is the set last kept for
// that memory is not kept again: its id is returned.
long KeepSet(SetEvent event, Memory mem, const ParameterSet& set, std::string_view outcome = {},
             std::optional<bool> verified = std::nullopt);
// The set last read from or written to `mem` of the current device in this run, or null.
const ParameterSet* LastKnownSet(Memory mem);

// The entries of device (newest last), or of every device when device is empty. A file that
// cannot be read as a kept set is left out, or with `damaged` listed with its `damage`.
std::vector<SetEntry> ReadSetEntries(const std::string& device, bool damaged = false);
// One entry of device; false when there is none of that id.
bool ReadSetEntry(const std::string& device, long id, SetEntry& out);
// The newest entry of device written to EEPROM (after SEND), queued writes included.
std::optional<SetEntry> LastEepromWrite(const std::string& device);
// The fields in which two sets differ.
std::vector<const ParaField*> DifferingFields(const ParameterSet& a, const ParameterSet& b);
// Point 4's text for a sensor read at start-up, or empty: "This sensor's RAM differs from the
// set written to DEVICE on DATE in N fields: Sensor > Parameter history".
std::string ReplacedSensorText(const ParameterSet& read);

// ---- commissioning log ---------------------------------------------------------------------
struct ReceiptField {
    std::string key;
    QJsonValue before, after; // null where not known
};
struct Receipt {
    std::string operation; // "SEND", "set", "restore", "TEACH", "RESET", "threshold storage",
                           // "baud-rate change", "X-FLASH"
    std::string target;    // "RAM", "EEPROM", "analog output", "threshold block 1", ...
    std::vector<ReceiptField> fields;
    std::optional<bool> verified;
    std::string outcome;
    long entry = 0;        // the set kept after the write (0: none)
};
// The fields of `after` that differ from `before`; every field, before null, when before is
// not known.
std::vector<ReceiptField> SetChanges(const ParameterSet* before, const ParameterSet& after);
// Appends the receipt with time, user, host, device, program, model and firmware text.
void LogReceipt(const Receipt& r);

// A write of a parameter set (SEND, set, restore, TEACH) into `mem`: `before` (the set the
// memory held, as far as known) is kept unless already kept, `after` (what the memory holds
// now: read back, or as sent and confirmed; null when the write did not come through) as
// the next entry, and the receipt lists the fields of `after` (else `asked`) that differ from
// `before`. Returns the receipt's entry (0: none).
long NoteParameterWrite(std::string_view operation, Memory mem, const std::optional<ParameterSet>& before,
                        const ParameterSet* after, const ParameterSet& asked, std::optional<bool> verified,
                        std::string_view outcome);
// A write that is no parameter set (RESET, threshold storage, X-FLASH): its receipt.
void NoteWrite(std::string_view operation, std::string_view target, std::vector<ReceiptField> fields,
               std::optional<bool> verified, std::string_view outcome);
// The baud-rate change: the line's rate before and after (after: 0 when it stayed).
void NoteBaudChange(long before, long after, std::string_view outcome);
// The set `mem` is known to hold (LastKnownSet) as a copy.
std::optional<ParameterSet> KnownSet(Memory mem);

struct LogRead {
    std::vector<QJsonObject> receipts;
    std::vector<std::string> notes; // lines skipped, and why
    std::string error;              // the log could not be read (missing is no error)
};
// The receipts at or after `since` (a UTC time or its leading part, "2027-01-03"), of
// `device` when not empty.
LogRead ReadLog(const std::string& dir, const std::string& since, const std::string& device);
std::string LogPath(const std::string& dir);
