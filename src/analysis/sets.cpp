/*
 * Keeps a history of parameter sets per device as numbered .ini files under sets/, and appends one
 * JSON object per operation to log.jsonl beside it. Callers build an entry or a receipt on their
 * own thread, and a single background worker writes it, in the order posted. Directory, device,
 * next ids and last known sets sit in one static state, from which each job takes copies. A
 * directory has to be set before anything is written, and a device too before a set is kept. Most
 * readers drain the queue first, so they see what was just posted; LastEepromWrite uses memory
 * instead.
 */
#include "analysis/sets.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaObject>
#include <QStandardPaths>
#include <QSysInfo>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "link/com232.h"
#include "link/parafile.h"
#include "params/inifile.h"
#include "platform/files.h"

namespace fs = std::filesystem;

// ---- where ------------------------------------------------------------------------------------

std::string StableDeviceName(const std::string& device)
{
    // Only a node straight under /dev has a by-id name; a pty's and a link's path stay as given.
    if (!device.starts_with("/dev/") || device.starts_with("/dev/pts/") || device.starts_with("/dev/serial/"))
        return device;
    // Links are resolved to the real node so it can be compared with the by-id targets below. A
    // device that is not there keeps the name it was given.
    std::error_code ec;
    const fs::path node = fs::canonical(device, ec);
    if (ec)
        return device;
    std::vector<std::string> names;
    // Without a by-id directory the iterator starts at its end, so no name is found and the given
    // one is returned.
    for (const fs::directory_entry& e : fs::directory_iterator("/dev/serial/by-id", ec)) {
        std::error_code ec2;
        // canonical() runs before ec2 is looked at; a dangling link sets ec2 and is passed over.
        if (fs::canonical(e.path(), ec2) == node && !ec2)
            names.push_back(e.path().string());
    }
    if (names.empty())
        return device;
    std::sort(names.begin(), names.end()); // the same one every time
    return names.front();
}

namespace {

// Spelled out for ASCII, so the locale has no say. Neither '/' nor '%' is kept: an encoded name is
// one path component, and a '%' in it always starts an escape.
bool KeptByte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

// Upper case only, as the encoders write it; a lower-case digit gives -1 like any other character.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

// Makes a directory name of a device name: "/dev/ttyUSB0" becomes "%2Fdev%2FttyUSB0". A leading
// dot is escaped too, so neither "." nor ".." can come out.
std::string EncodeDeviceName(std::string_view device)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < device.size(); ++i) {
        // Unsigned, so that the shift below stays within 0..15 for bytes past ASCII: 0xE9 gives
        // "%E9".
        const auto c = static_cast<unsigned char>(device[i]);
        if (KeptByte(c) && !(i == 0 && c == '.')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The strict inverse of EncodeDeviceName: it accepts only spellings the encoder can produce. On
// false, device may hold the part decoded so far; an empty name is refused as well.
bool DecodeDeviceName(std::string_view name, std::string& device)
{
    device.clear();
    for (size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c == '%') {
            // Both digits must be there: "%2" has size 2 and 0 + 2 >= 2 refuses it, while "%2F"
            // has size 3 and passes.
            if (i + 2 >= name.size())
                return false;
            const int hi = HexDigit(name[i + 1]), lo = HexDigit(name[i + 2]);
            if (hi < 0 || lo < 0)
                return false;
            const auto b = static_cast<unsigned char>(hi * 16 + lo);
            // "%41" is refused because 'A' is written plainly, but "%2E" is accepted at the start,
            // where the dot has to be escaped.
            if (KeptByte(b) && !(i == 0 && b == '.'))
                return false; // not what the encoder gives: one device, one name
            device += static_cast<char>(b);
            i += 2;
        } else if (KeptByte(c) && !(i == 0 && c == '.')) {
            device += static_cast<char>(c);
        } else {
            return false;
        }
    }
    return !name.empty();
}

// ---- the worker ------------------------------------------------------------------------------

namespace {

// Has no lock of its own. The worker's jobs do not read it; they get the directory and the entry
// or line by value.
struct State {
    std::string dir, program, device;
    void (*failureHook)(std::string_view) = nullptr;
    // The id the next entry will get; filled from the directory at the first entry of a device.
    std::map<std::string, long> nextId;                        // per device
    std::map<std::pair<std::string, int>, ParameterSet> known; // (device, memory)
    // The entry holding the set in known, under the same key, so an unchanged set can be answered
    // with an id already given.
    std::map<std::pair<std::string, int>, long> knownId;
    std::map<std::string, SetEntry> lastEeprom;                // written in this run
};
State& S()
{
    static State s;
    return s;
}

// One thread and a first-in, first-out queue. Jobs run with the mutex released, which is what lets
// them call Outcome and lets callers go on posting meanwhile.
class Worker {
public:
    // Run leaves only once the queue is empty, so writes still queued are carried out before the
    // join. The lock must be gone by then, since Run needs it to finish.
    ~Worker()
    {
        {
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }
    void Post(std::function<void()> job)
    {
        std::lock_guard lock(mu_);
        // The thread starts with the first job. It waits in Run for the mutex held here, so it
        // finds the job already queued.
        if (!thread_.joinable())
            thread_ = std::thread([this] { Run(); });
        jobs_.push_back(std::move(job));
        cv_.notify_all();
    }
    // Waits until the queue is empty and no job is under way; busy_ covers a job already popped
    // but still writing. A job must not call this, as it would wait for itself.
    void Drain()
    {
        std::unique_lock lock(mu_);
        idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
    }
    // What a job found: the first failure after a success is said, the rest are not.
    void Outcome(bool ok, const std::string& text)
    {
        std::lock_guard lock(mu_);
        // A success arms the next report but leaves a text not yet said in place.
        if (ok) {
            failing_ = false;
            return;
        }
        if (failing_)
            return;
        failing_ = true;
        pending_ = text;
        // Queued, so the hook runs on the application object's thread and not on the worker. With
        // no application the text stays in pending_ until SetsFlush.
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [this] { SayPending(); }, Qt::QueuedConnection);
    }
    // The text is swapped out under the lock, so of a queued call and a flush only the first finds
    // it. The hook is called after the lock is released and may therefore post or drain itself.
    // With no hook set the text is dropped.
    void SayPending()
    {
        std::string text;
        {
            std::lock_guard lock(mu_);
            text.swap(pending_);
        }
        if (!text.empty() && S().failureHook)
            S().failureHook(text);
    }

private:
    void Run()
    {
        std::unique_lock lock(mu_);
        for (;;) {
            // Waiting gives up the mutex. A stop also wakes it, but the jobs left over are still
            // taken one by one.
            cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
            if (jobs_.empty())
                return; // stopped, nothing left
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            // Set before the unlock: otherwise Drain could see an empty queue while this job is
            // still to run.
            busy_ = true;
            lock.unlock();
            job();
            lock.lock();
            busy_ = false;
            if (jobs_.empty())
                idle_.notify_all();
        }
    }
    // Guards the queue, the flags and pending_.
    std::mutex mu_;
    std::condition_variable cv_, idle_;
    std::deque<std::function<void()>> jobs_;
    // failing_ holds whether the last reported outcome was a failure, which is how repeats are
    // kept quiet.
    bool busy_ = false, stop_ = false, failing_ = false;
    std::string pending_;
    std::thread thread_;
};
Worker& W()
{
    static Worker w;
    return w;
}

// ISO form in UTC with milliseconds: the parts run from year to millisecond at fixed width, so
// comparing two such texts as strings compares the times. ReadLog relies on this.
std::string UtcNow()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
}

// A header value on one line: backslash, control characters and bytes past ASCII as \xNN.
std::string HeaderValue(std::string_view v)
{
    std::string out;
    // Room for four characters and the terminator: a line feed becomes \x0A and so cannot end the
    // header line early. The backslash is escaped as well, which keeps the form reversible.
    char buf[8];
    for (char ch : v) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7f || c == '\\') {
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    return out;
}

// Undoes HeaderValue. A backslash that does not begin a full \xNN with upper-case digits is copied
// as it stands.
std::string UnHeaderValue(std::string_view v)
{
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 3 < v.size() && v[i + 1] == 'x') {
            const int hi = HexDigit(v[i + 2]), lo = HexDigit(v[i + 3]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 3;
                continue;
            }
        }
        out += v[i];
    }
    return out;
}

// Three states in words; ParseEntry turns "yes" and "no" back and takes any other word as unknown.
const char* VerifiedWord(std::optional<bool> v) { return !v ? "unknown" : *v ? "yes" : "no"; }

fs::path DeviceDir(const std::string& dir, const std::string& device)
{
    return fs::path(dir) / "sets" / EncodeDeviceName(device);
}

// The ids kept for a device, ascending.
std::vector<long> EntryIds(const fs::path& devDir)
{
    // Stays empty if the directory is not there, which is how a device without history looks.
    std::vector<long> ids;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(devDir, ec)) {
        const std::string name = e.path().filename().string();
        // Also passes over the ".part" files WriteWhole uses while writing, and a bare ".ini",
        // which has no digits.
        if (!name.ends_with(".ini") || name.size() < 5)
            continue;
        const std::string digits = name.substr(0, name.size() - 4);
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        ids.push_back(std::stol(digits));
    }
    // Directory order is unspecified. Sorting as numbers also holds once ids outgrow the padding,
    // where file names would sort wrongly.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Padded to at least six digits: 7 gives "000007.ini", 1000000 gives "1000000.ini". Readers
// rebuild the name from the id through this same function.
std::string EntryFileName(long id)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%06ld.ini", id);
    return buf;
}

// The header is a run of lines starting with ';', placed before the parameters. ParseEntry reads
// that run until the first line of another kind, so nothing else may come between.
std::string EntryText(const SetEntry& e)
{
    std::string t = "; DRAV-Vovov parameter history\r\n";
    auto line = [&](const char* key, const std::string& v) { t += std::string("; ") + key + " = " + HeaderValue(v) + "\r\n"; };
    line("Time", e.time);
    line("Device", e.device);
    line("Model", e.model);
    line("Firmware", e.firmware);
    line("Event", e.event);
    line("Memory", e.memory);
    line("Verified", VerifiedWord(e.verified));
    line("Outcome", e.outcome);
    return t + ParaFileText(e.set);
}

// A whole file beside its place, then renamed over it: a reader never sees half a file.
bool WriteWhole(const fs::path& target, const std::string& text, std::string& why)
{
    // In the same directory, so the rename stays within one file system.
    const std::string temp = target.string() + ".part";
    QFile f;
    if (OpenFileToWrite(temp, f, why) != UIE_NO_ERROR)
        return false;
    // The flush belongs to the test: QFile buffers, and a full disk may show only when the buffer
    // goes out.
    const bool written = f.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size()) &&
                         f.flush();
    if (!written)
        why = f.errorString().toStdString();
    // Closed before the rename, since Windows may refuse to move an open file.
    f.close();
    std::error_code ec;
    if (written)
        fs::rename(temp, target, ec);
    if (!written || ec) {
        // The message is taken first because the remove below overwrites ec.
        if (ec)
            why = ec.message();
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

// Runs on the worker. The entry is written first and old ones are removed only after that
// succeeded, so a failed write costs no history.
void WriteEntry(const std::string& dir, const SetEntry& e)
{
    const fs::path devDir = DeviceDir(dir, e.device);
    std::error_code ec;
    fs::create_directories(devDir, ec);
    std::string why = ec ? ec.message() : std::string();
    bool ok = !ec && WriteWhole(devDir / EntryFileName(e.id), EntryText(e), why);
    if (ok) {
        std::vector<long> ids = EntryIds(devDir);
        // Removes the lowest ids. Adding on the left avoids an unsigned subtraction below zero
        // when few are kept; were kSetsKept 3, five ids would lose those at 0 and 1.
        for (size_t i = 0; i + kSetsKept < ids.size(); ++i)
            fs::remove(devDir / EntryFileName(ids[i]), ec);
    }
    // Successes are reported too: they are what lets a later failure be said again.
    W().Outcome(ok, "Parameter history not kept: " + devDir.string() + ": " + why);
}

// Takes the header fields from the leading ';' lines, then hands the whole text to the parameter
// reader. On false, damage tells why, and the text and any header fields found are still filled
// in.
bool ParseEntry(const std::string& text, SetEntry& e)
{
    size_t pos = 0;
    bool header = false;
    while (pos < text.size() && text[pos] == ';') {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        if (line == "; DRAV-Vovov parameter history") {
            header = true;
            continue;
        }
        // Split at the first " = ", so a value may contain another: "; Event = a = b" gives the
        // key "Event" and the value "a = b". Lines without one are passed over, as are unknown
        // keys.
        const size_t eq = line.find(" = ");
        if (line.size() < 3 || eq == std::string::npos)
            continue;
        const std::string key = line.substr(2, eq - 2), value = UnHeaderValue(line.substr(eq + 3));
        if (key == "Time")
            e.time = value;
        else if (key == "Device")
            e.device = value;
        else if (key == "Model")
            e.model = value;
        else if (key == "Firmware")
            e.firmware = value;
        else if (key == "Event")
            e.event = value;
        else if (key == "Memory")
            e.memory = value;
        else if (key == "Outcome")
            e.outcome = value;
        else if (key == "Verified")
            e.verified = value == "yes" ? std::optional<bool>(true)
                         : value == "no" ? std::optional<bool>(false)
                                         : std::nullopt;
    }
    e.text = text;
    if (!header) {
        e.damage = "no header of a kept set";
        return false;
    }
    // Defaults go in before the text is read over them, so the set does not start out unfilled.
    SetParameterDefaults(e.set);
    const ParaFileRead r = ReadParaFileText(&e.set, text, e.path, false);
    // A result of zero or less counts as damage; the reader's own refusal is preferred where it
    // gives one.
    if (r.result <= 0)
        e.damage = r.refusal.empty() ? "no parameter in it" : r.refusal;
    return r.result > 0;
}

bool ReadEntryFile(const fs::path& path, long id, SetEntry& e)
{
    std::string text, why;
    // Set before the read, so an entry that cannot be read still says which one it is.
    e.id = id;
    e.path = path.string();
    if (const int read = ReadFileText(path.string(), text, kIniMaxFileSize, why); read != UIE_NO_ERROR) {
        e.damage = FileRefusal(path.string(), read, why);
        return false;
    }
    return ParseEntry(text, e);
}

int MemKey(Memory m) { return m == Memory::Eeprom ? 1 : 0; }

} // namespace

// Waits for the jobs of the old directory, then forgets ids and sets, which belong to it; keeping
// nextId would carry the old numbering into the new place. Device and failure hook stay as they
// are.
void SetsUseDirectory(const std::string& dir, const std::string& program)
{
    W().Drain();
    State& s = S();
    s.dir = dir;
    s.program = program;
    s.nextId.clear();
    s.known.clear();
    s.knownId.clear();
    s.lastEeprom.clear();
}

const std::string& SetsDirectory() { return S().dir; }

void SetsOnFailure(void (*hook)(std::string_view text)) { S().failureHook = hook; }

// Drains first, so a failure of the last job is already pending, then says it on the calling
// thread without needing an event loop.
void SetsFlush()
{
    W().Drain();
    W().SayPending();
}

// Stored under the stable name, so the history stays with an adapter that has a by-id link even
// when its node number changes.
void SetsUseDevice(const std::string& device) { S().device = StableDeviceName(device); }

const std::string& SetsDevice() { return S().device; }

// These texts are written into the files, and LastEepromWrite compares against one of them:
// changing that one would hide the entries already kept.
const char* SetEventName(SetEvent e)
{
    switch (e) {
    case SetEvent::StartupRead:
        return "start-up read";
    case SetEvent::Get:
        return "GET";
    case SetEvent::BeforeSend:
        return "before SEND";
    case SetEvent::AfterSend:
        return "after SEND";
    case SetEvent::AfterTeach:
        return "after TEACH";
    }
    return "";
}

// Gives the entry its id and remembers the set at once; the file follows on the worker, so an id
// returned does not mean the file is written. Returns 0 when no directory or device is set.
long KeepSet(SetEvent event, Memory mem, const ParameterSet& set, std::string_view outcome,
             std::optional<bool> verified)
{
    State& s = S();
    if (s.dir.empty() || s.device.empty())
        return 0;
    const auto key = std::make_pair(s.device, MemKey(mem));
    // A set read before a send that equals the last known one gets no second entry: the id of the
    // existing one is returned. Other events always make a new entry.
    if (event == SetEvent::BeforeSend) {
        auto k = s.known.find(key);
        if (k != s.known.end() && DifferingFields(k->second, set).empty() && s.knownId.count(key))
            return s.knownId[key];
    }
    // The directory is scanned once per device, then the count goes on in memory, as files still
    // queued would be missing from a new scan. With 1, 2 and 7 on disk the next id is 8; with none
    // it is 1.
    auto next = s.nextId.find(s.device);
    if (next == s.nextId.end()) {
        const std::vector<long> ids = EntryIds(DeviceDir(s.dir, s.device));
        next = s.nextId.emplace(s.device, ids.empty() ? 1 : ids.back() + 1).first;
    }
    SetEntry e;
    e.id = next->second++;
    e.time = UtcNow();
    e.device = s.device;
    e.model = ModelName();
    e.firmware = std::string(TextOf(szVersion));
    e.event = SetEventName(event);
    e.memory = MemoryName(mem);
    e.outcome = std::string(outcome);
    e.verified = verified;
    e.set = set;
    s.known[key] = set;
    s.knownId[key] = e.id;
    if (event == SetEvent::AfterSend && mem == Memory::Eeprom) {
        // Filled in before the copy is stored, so an entry answered from memory carries its text
        // like one read from a file.
        e.text = EntryText(e);
        s.lastEeprom[s.device] = e;
    }
    // Copies are captured, so a later change of directory or device does not touch this write.
    W().Post([dir = s.dir, e] { WriteEntry(dir, e); });
    return e.id;
}

// Points into the map: a later KeepSet for the same key changes the set behind it, and
// NoteParameterWrite or SetsUseDirectory may erase it. KnownSet gives a copy instead.
const ParameterSet* LastKnownSet(Memory mem)
{
    State& s = S();
    auto k = s.known.find(std::make_pair(s.device, MemKey(mem)));
    return k == s.known.end() ? nullptr : &k->second;
}

// Lists one device, or all of them if device is empty, with ids ascending within each. With
// damaged set, entries that could not be read are listed too, with the reason in damage.
std::vector<SetEntry> ReadSetEntries(const std::string& device, bool damaged)
{
    std::vector<SetEntry> out;
    State& s = S();
    if (s.dir.empty())
        return out;
    W().Drain(); // what was queued is there to be read
    std::vector<std::string> devices;
    std::error_code ec;
    if (!device.empty()) {
        devices.push_back(device);
    } else {
        for (const fs::directory_entry& d : fs::directory_iterator(fs::path(s.dir) / "sets", ec)) {
            std::string name;
            // Directories whose names the encoder could not have made are passed over.
            if (d.is_directory() && DecodeDeviceName(d.path().filename().string(), name))
                devices.push_back(name);
        }
        std::sort(devices.begin(), devices.end());
    }
    for (const std::string& dev : devices) {
        const fs::path devDir = DeviceDir(s.dir, dev);
        for (long id : EntryIds(devDir)) {
            SetEntry e;
            // The read stands first so that it runs in either case and fills e before damaged is
            // considered.
            if (ReadEntryFile(devDir / EntryFileName(id), id, e) || damaged) {
                e.device = dev; // the directory's, whatever the header says
                out.push_back(std::move(e));
            }
        }
    }
    return out;
}

// On false, out may be partly filled, with damage set if the file was tried. Ids start at 1, so
// zero and below are refused outright.
bool ReadSetEntry(const std::string& device, long id, SetEntry& out)
{
    if (S().dir.empty() || id <= 0)
        return false;
    W().Drain();
    if (!ReadEntryFile(DeviceDir(S().dir, device) / EntryFileName(id), id, out))
        return false;
    out.device = device;
    return true;
}

// The newest set sent to EEPROM: from memory if this run sent one, otherwise from the files. TEACH
// entries do not count, as they carry another event.
std::optional<SetEntry> LastEepromWrite(const std::string& device)
{
    State& s = S();
    if (auto e = s.lastEeprom.find(device); e != s.lastEeprom.end())
        return e->second;
    if (s.dir.empty())
        return std::nullopt;
    // Read on the caller's thread, newest first, without waiting for the worker: what this run
    // wrote is in lastEeprom.
    const fs::path devDir = DeviceDir(s.dir, device);
    std::vector<long> ids = EntryIds(devDir);
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
        SetEntry e;
        // Damaged entries are passed over, and the search goes on to the next older one.
        if (ReadEntryFile(devDir / EntryFileName(*it), *it, e) && e.memory == "EEPROM" &&
            e.event == SetEventName(SetEvent::AfterSend)) {
            e.device = device;
            return e;
        }
    }
    return std::nullopt;
}

// Compares field by field in table order; an empty result means the sets agree. The pointers refer
// to the entries of kParaFields itself.
std::vector<const ParaField*> DifferingFields(const ParameterSet& a, const ParameterSet& b)
{
    std::vector<const ParaField*> out;
    for (const ParaField& f : kParaFields)
        if (ParaValue(a, f) != ParaValue(b, f))
            out.push_back(&f);
    return out;
}

// An empty text means there is nothing to say: no device, no earlier EEPROM write, or no field
// that differs.
std::string ReplacedSensorText(const ParameterSet& read)
{
    const std::string& device = S().device;
    if (device.empty())
        return {};
    const std::optional<SetEntry> last = LastEepromWrite(device);
    if (!last)
        return {};
    const size_t n = DifferingFields(read, last->set).size();
    if (n == 0)
        return {};
    // The first ten characters of the ISO time are its date.
    return "This sensor's RAM differs from the set written to " + device + " on " + last->time.substr(0, 10) +
           " in " + std::to_string(n) + (n == 1 ? " field" : " fields") + ": Sensor > Parameter history";
}

// ---- commissioning log -------------------------------------------------------------------------

std::string LogPath(const std::string& dir) { return (fs::path(dir) / "log.jsonl").string(); }

// With a set before, only changed fields are listed: 5 to 7 is, 5 to 5 is not. Without one every
// field is listed, with null as its earlier value.
std::vector<ReceiptField> SetChanges(const ParameterSet* before, const ParameterSet& after)
{
    std::vector<ReceiptField> out;
    for (const ParaField& f : kParaFields) {
        const long long a = ParaValue(after, f);
        if (before && ParaValue(*before, f) == a)
            continue;
        ReceiptField r;
        r.key = f.key;
        r.before = before ? QJsonValue(static_cast<qint64>(ParaValue(*before, f))) : QJsonValue();
        r.after = QJsonValue(static_cast<qint64>(a));
        out.push_back(std::move(r));
    }
    return out;
}

namespace {

QString Text(const std::string& s)
{
    // The sensor's firmware text may hold any byte: kept as Latin-1, so every byte stays one
    // character of valid JSON.
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

void AppendLine(const std::string& dir, const QByteArray& line)
{
    const std::string path = LogPath(dir);
    std::string why;
    bool ok = RegularOrAbsent(path, &why);
    if (ok) {
        QFile f(QString::fromStdString(path));
        // Opened for reading as well, because the last byte is looked at. Append puts the write at
        // the end wherever the seek left the position, and unbuffered passes the line on in one
        // piece.
        ok = f.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered);
        if (!ok) {
            why = f.errorString().toStdString();
        } else {
            // After a cut last line the new one starts on a line of its own.
            QByteArray out;
            if (f.size() > 0 && f.seek(f.size() - 1)) {
                char last = '\n';
                if (f.read(&last, 1) == 1 && last != '\n')
                    out += '\n';
            }
            out += line;
            ok = f.write(out) == out.size(); // one write: a kill leaves at most this line cut
            if (!ok)
                why = f.errorString().toStdString();
        }
    } else {
        why = path + " " + why;
    }
    W().Outcome(ok, "Commissioning log not written: " + path + ": " + why);
}

} // namespace

// Everything is collected on the calling thread, so time, device and firmware are those of the
// call and not of the later write. Needs a directory, but no device.
void LogReceipt(const Receipt& r)
{
    State& s = S();
    if (s.dir.empty())
        return;
    QJsonObject o;
    o["time"] = QString::fromStdString(UtcNow());
    QString user;
    // The first of these that is not empty wins; the name of the home directory is the last
    // resort.
    for (const char* name : {"USER", "LOGNAME", "USERNAME"})
        if (user.isEmpty())
            user = qEnvironmentVariable(name);
    if (user.isEmpty())
        user = QDir::home().dirName();
    o["user"] = user;
    o["host"] = QSysInfo::machineHostName();
    o["program"] = Text(s.program);
    o["device"] = Text(s.device);
    o["model"] = Text(ModelName());
    o["firmware"] = Text(std::string(TextOf(szVersion)));
    o["operation"] = Text(r.operation);
    o["target"] = Text(r.target);
    QJsonArray fields;
    for (const ReceiptField& f : r.fields)
        fields.append(QJsonObject{{"key", Text(f.key)}, {"before", f.before}, {"after", f.after}});
    o["fields"] = fields;
    // Null stands for unknown, distinct from false.
    o["verified"] = r.verified ? QJsonValue(*r.verified) : QJsonValue();
    o["outcome"] = Text(r.outcome);
    o["entry"] = r.entry > 0 ? QJsonValue(static_cast<qint64>(r.entry)) : QJsonValue();
    // Compact form holds no line break, so the one added here ends the record, and ReadLog can
    // take the file line by line.
    QByteArray line = QJsonDocument(o).toJson(QJsonDocument::Compact);
    line += '\n';
    W().Post([dir = s.dir, line] { AppendLine(dir, line); });
}

void NoteWrite(std::string_view operation, std::string_view target, std::vector<ReceiptField> fields,
               std::optional<bool> verified, std::string_view outcome)
{
    Receipt r;
    r.operation = std::string(operation);
    r.target = std::string(target);
    r.fields = std::move(fields);
    r.verified = verified;
    r.outcome = std::string(outcome);
    LogReceipt(r);
}

// A rate of zero or below is logged as null.
void NoteBaudChange(long before, long after, std::string_view outcome)
{
    NoteWrite("baud-rate change", "line rate",
              {{"baud rate", before > 0 ? QJsonValue(static_cast<qint64>(before)) : QJsonValue(),
                after > 0 ? QJsonValue(static_cast<qint64>(after)) : QJsonValue()}},
              std::nullopt, outcome);
}

std::optional<ParameterSet> KnownSet(Memory mem)
{
    const ParameterSet* s = LastKnownSet(mem);
    return s ? std::optional<ParameterSet>(*s) : std::nullopt;
}

// Keeps the set from before, then the one read back, and logs the difference with the second one's
// id. When nothing was read back, the receipt lists the changes that were asked for.
long NoteParameterWrite(std::string_view operation, Memory mem, const std::optional<ParameterSet>& before,
                        const ParameterSet* after, const ParameterSet& asked, std::optional<bool> verified,
                        std::string_view outcome)
{
    if (before)
        KeepSet(SetEvent::BeforeSend, mem, *before);
    Receipt r;
    r.operation = std::string(operation);
    r.target = MemoryName(mem);
    r.fields = SetChanges(before ? &*before : nullptr, after ? *after : asked);
    r.verified = verified;
    r.outcome = std::string(outcome);
    // Must follow the KeepSet above, which makes the earlier set the known one. Left in place, it
    // would be offered by LastKnownSet and could make the next BeforeSend reuse an old entry.
    if (!after) { // what the memory holds now is not known
        S().known.erase(std::make_pair(S().device, MemKey(mem)));
        S().knownId.erase(std::make_pair(S().device, MemKey(mem)));
    }
    if (after)
        r.entry = KeepSet(operation == "TEACH" ? SetEvent::AfterTeach : SetEvent::AfterSend, mem, *after, outcome,
                          verified);
    // Comes after KeepSet, because the receipt carries the entry's id.
    LogReceipt(r);
    return r.entry;
}

// Returns the receipts in file order, narrowed by time and device where these are not empty. Lines
// that do not parse become notes and do not stop the reading.
LogRead ReadLog(const std::string& dir, const std::string& since, const std::string& device)
{
    LogRead out;
    W().Drain();
    const std::string path = LogPath(dir);
    QFile f;
    std::string why;
    const int opened = OpenFileToRead(path, f, why);
    // No log yet is an empty result, not an error.
    if (opened == UIE_FILE_NOT_FOUND)
        return out;
    if (opened != UIE_NO_ERROR) {
        out.error = FileRefusal(path, opened, why);
        return out;
    }
    long number = 0;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine();
        ++number;
        // Each record ends in a line feed, so an unreadable line without one is taken for an
        // interrupted write.
        const bool whole = line.endsWith('\n');
        QJsonParseError err{};
        const QJsonDocument doc = QJsonDocument::fromJson(line, &err);
        if (err.error != QJsonParseError::NoError || !doc.isObject()) {
            if (line.trimmed().isEmpty())
                continue;
            out.notes.push_back(whole ? path + ": line " + std::to_string(number) + " is no receipt: skipped"
                                      : path + ": the last line is cut (a write was interrupted): skipped");
            continue;
        }
        const QJsonObject o = doc.object();
        // Compared as text, so a date alone works as a lower bound: any time on that day is longer
        // and sorts after it. A receipt without a time is dropped once since is given.
        if (!since.empty() && o["time"].toString().toStdString() < since)
            continue;
        // Latin-1 back to bytes undoes Text(), so names with bytes past ASCII still match.
        if (!device.empty() && o["device"].toString().toLatin1().toStdString() != device)
            continue;
        out.receipts.push_back(o);
    }
    return out;
}
