// Line monitor: decoding the tapped bytes into rows, the listeners, the ring and the trace.
#include "link/linemon.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <utility>

#include "link/com232.h"
#include "platform/clock.h"
#include "platform/serial.h"

namespace {

struct NamedCode {
    int code;
    const char* name;
};
// FrameKind also relies on this table: a positive answer code without a row here is shown as
// garbage, so a new command needs its row.
constexpr NamedCode kCommandNames[] = {
    {CMD_SEND_RAM, "CMD_SEND_RAM"},       {CMD_GET_RAM, "CMD_GET_RAM"},
    {CMD_SEND_EEPROM, "CMD_SEND_EEPROM"}, {CMD_GET_EEPROM, "CMD_GET_EEPROM"},
    {CMD_ECHO, "CMD_ECHO"},               {CMD_TEACH, "CMD_TEACH"},
    {CMD_VERSION, "CMD_VERSION"},         {CMD_GETRAW, "CMD_GETRAW"},
    {CMD_READ64, "CMD_READ64"},           {CMD_HARDWARE, "CMD_HARDWARE"},
    {CMD_RESET_MAXMIN, "CMD_RESET_MAXMIN"}, {CMD_SAVE_AUTOTHD, "CMD_SAVE_AUTOTHD"},
    {CMD_XFLASH_CLEAR, "CMD_XFLASH_CLEAR"}, {CMD_XFLASH_WRITE, "CMD_XFLASH_WRITE"},
    {CMD_BAUDRATE, "CMD_BAUDRATE"},
};

// Indexed by the RowKind value, so the order must follow the enumeration.
constexpr std::array<const char*, kRowKinds> kKindNames{
    "request", "answer", "measurement", "stream", "without data", "garbage", "block", "dropped", "time-out", "no answer"};

// The commands whose answer is a raw block read in polled mode, not a frame.
bool AnsweredByBlock(int code) { return code == CMD_VERSION || code == CMD_READ64; }

// Big-endian word at a byte offset: 00 55 00 08 gives 8 at offset 2. A block too short for the
// word gives 0 instead of reading past its end.
int WordOf(std::span<const uint8_t> b, std::size_t offset)
{
    return b.size() >= offset + 2 ? (b[offset] << 8 | b[offset + 1]) : 0;
}

// The line check's answer may carry 0x00AA in its code word instead of the command's code.
constexpr int kEchoMark = 0x00AA;

// The order of the tests matters. 0x00AA is 170, which has no command name, so it must be accepted
// as the echo's answer before the name lookup would call it garbage. CMD_GETRAW does have a name
// and would otherwise come out as a plain answer.
RowKind FrameKind(int16_t code, int requested)
{
    if (code == kEchoMark && requested == CMD_ECHO)
        return RowKind::Answer;
    if (code == 18 || code == 19)
        return RowKind::Stream;
    if (code == CMD_GETRAW)
        return RowKind::Measurement;
    if (code <= 0)
        return RowKind::NoData;
    return CommandName(code) ? RowKind::Answer : RowKind::Garbage;
}

// ---- the decoder ---------------------------------------------------------------------------------
struct Pending {
    uint64_t seq = 0; // 0: no request waits
    int port = 0;
    int code = 0;
    uint16_t argument = 0;
    // Seconds since Monitor::start, the same base as LineRow::t.
    double t = 0.0;
};

struct Monitor {
    // An id of 0 marks a removed listener that still waits to be erased.
    std::vector<std::pair<int, LineListener>> listeners;
    int nextId = 1;
    int emitting = 0; // depth of rows being handed round
    // Number of the last row emitted; the next row gets one more.
    uint64_t seq = 0;
    double start = 0.0;
    int64_t startWallMs = 0;
    Pending pending;
    std::unique_ptr<QTimer> tick;
};
Monitor mon;

int64_t WallMsNow()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Numbers the row and derives its wall clock from the monotonic time, so a system clock change
// while the monitor runs cannot put rows out of order.
void Emit(LineRow row)
{
    row.seq = ++mon.seq;
    row.wallMs = mon.startWallMs + static_cast<int64_t>(row.t * 1000.0);
    // A listener removed meanwhile (a window closed from inside a listener) is only marked;
    // it leaves once the row has been handed round.
    ++mon.emitting;
    for (std::size_t i = 0; i < mon.listeners.size(); ++i)
        if (mon.listeners[i].first != 0)
            mon.listeners[i].second(row);
    // Erasing shifts the vector, so it waits until the outermost Emit is done; a listener may
    // cause a nested one.
    if (--mon.emitting == 0)
        std::erase_if(mon.listeners, [](const auto& l) { return l.first == 0; });
}

// Closes the waiting request with a row of its own. The request is copied and cleared before Emit,
// so a listener that calls back into the monitor cannot report it a second time.
void EmitTimeout(double now)
{
    const Pending p = mon.pending;
    mon.pending = {};
    LineRow row;
    const double waited = now - p.t;
    // With TIMEOUT at 1.5, a request sent at 10.0 and found open at 11.58 becomes a Timeout dated
    // 11.5 with latency 1.5. If the next request cuts it off at 10.4, it is Unanswered, dated 10.4
    // with latency 0.4.
    row.kind = waited >= TIMEOUT ? RowKind::Timeout : RowKind::Unanswered;
    // A time-out is dated when it fell due, however late the check that found it.
    row.t = row.kind == RowKind::Timeout ? p.t + TIMEOUT : now;
    row.port = p.port;
    row.code = p.code;
    row.argument = p.argument;
    row.answers = p.seq;
    row.latency = row.t - p.t;
    Emit(std::move(row));
}

// Turns one write, read or drop on the port into a row. At most one request is pending: a write
// sets it, and the next read that is not a stream frame, a time-out or another write ends it.
void Tap(int port, ComTapKind kind, std::span<const uint8_t> bytes)
{
    const double now = Timer() - mon.start;
    // A time-out that fell due before these bytes is said before them.
    if (mon.pending.seq != 0 && now - mon.pending.t >= TIMEOUT)
        EmitTimeout(now);
    LineRow row;
    row.t = now;
    row.port = port;
    row.bytes.assign(bytes.begin(), bytes.end());
    switch (kind) {
    case ComTapKind::Written:
        // The older request must be closed first, both because mon.pending is about to be
        // overwritten and because its row takes a sequence number.
        if (mon.pending.seq != 0)
            EmitTimeout(now);
        row.kind = RowKind::Request;
        row.code = WordOf(bytes, 2);
        row.argument = static_cast<uint16_t>(WordOf(bytes, 4));
        // Emit will give this row the number mon.seq + 1, so the answer can refer to it. Pending
        // is set before Emit so that it already stands while the listeners run.
        mon.pending = {mon.seq + 1, port, row.code, row.argument, now};
        Emit(std::move(row));
        return;
    case ComTapKind::Dropped:
        row.kind = RowKind::Dropped;
        Emit(std::move(row));
        return;
    case ComTapKind::Read:
        break;
    }
    // A raw block has no code word to go by, so only the pending request tells that these bytes
    // are one; code and argument are therefore copied from it.
    const bool block = mon.pending.seq != 0 && AnsweredByBlock(mon.pending.code);
    if (block) {
        row.kind = RowKind::Block;
        row.code = mon.pending.code;
        row.argument = mon.pending.argument;
    } else {
        // Read as signed, so FF FF becomes -1 and counts as a frame without data. A read of any
        // length other than FRAME_LEN is garbage, whatever its code word says.
        row.code = static_cast<int16_t>(WordOf(bytes, 2));
        row.kind = bytes.size() == FRAME_LEN ? FrameKind(static_cast<int16_t>(row.code), mon.pending.code) : RowKind::Garbage;
    }
    // Nothing waits for a stream frame; anything else is taken for the answer.
    if (mon.pending.seq != 0 && row.kind != RowKind::Stream) {
        row.answers = mon.pending.seq;
        row.latency = now - mon.pending.t;
        mon.pending = {};
    }
    Emit(std::move(row));
}

// Holds at most 159 characters and cuts off the rest; the clamp also turns a negative snprintf
// result into an empty string. Texts of open length, such as the words of a block, are therefore
// appended outside it.
std::string Printf(const char* format, auto... args)
{
    std::array<char, 160> buf{};
    const int n = std::snprintf(buf.data(), buf.size(), format, args...);
    return std::string(buf.data(), static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(buf.size()) - 1)));
}

// Escapes quotes and backslashes only, which is enough for the command names it is given here;
// text with control characters would need more.
std::string JsonText(const std::string& s)
{
    std::string out = "\"";
    for (const char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace

const char* CommandName(int code)
{
    const auto it = std::find_if(std::begin(kCommandNames), std::end(kCommandNames),
                                 [code](const NamedCode& n) { return n.code == code; });
    return it != std::end(kCommandNames) ? it->name : nullptr;
}

const char* RowKindName(RowKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

char RowDirection(RowKind kind)
{
    if (kind == RowKind::Request)
        return '>';
    return kind == RowKind::Timeout || kind == RowKind::Unanswered ? '-' : '<';
}

std::string RowName(const LineRow& row)
{
    if (row.kind == RowKind::Dropped)
        return {};
    const char* name = CommandName(row.code);
    return name ? std::string(name) : "code " + std::to_string(row.code);
}

// Two hex digits a byte with a space after every second one: 00 55 00 08 gives "0055 0008". An odd
// last byte stands alone as two digits. RowJson depends on this fixed spacing.
std::string RowWords(const LineRow& row)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // Five characters for two bytes: a 36-byte frame reserves 90 and uses 89.
    out.reserve(row.bytes.size() * 5 / 2);
    for (std::size_t i = 0; i < row.bytes.size(); ++i) {
        if (i % 2 == 0 && i > 0)
            out += ' ';
        out += kHex[row.bytes[i] >> 4];
        out += kHex[row.bytes[i] & 0xF];
    }
    return out;
}

// Shown in local time, since QDateTime converts from the epoch to the local zone by default.
std::string RowClock(const LineRow& row)
{
    return QDateTime::fromMSecsSinceEpoch(row.wallMs).toString("HH:mm:ss.zzz").toStdString();
}

namespace {
// What follows the name: a request's argument, an answer's request and time, a size.
std::string RowDetail(const LineRow& row)
{
    std::string d;
    if (row.kind == RowKind::Request || row.kind == RowKind::Block)
        d = "arg " + std::to_string(row.argument);
    // Returns before the general answers text, because here the number names the request that got
    // nothing.
    if (row.kind == RowKind::Timeout || row.kind == RowKind::Unanswered)
        return Printf("to #%llu after %.1f ms", static_cast<unsigned long long>(row.answers), row.latency * 1000.0);
    // answers is 0 when the row belongs to no request; sequence numbers start at 1, so 0 is free
    // for that.
    if (row.answers != 0)
        d += Printf("%sanswers #%llu after %.1f ms", d.empty() ? "" : " ",
                    static_cast<unsigned long long>(row.answers), row.latency * 1000.0);
    if (row.kind == RowKind::Block || row.kind == RowKind::Dropped || row.kind == RowKind::Garbage)
        d += Printf("%s(%zu bytes)", d.empty() ? "" : " ", row.bytes.size());
    return d;
}
} // namespace

// The columns have minimum widths only, so a longer number or name pushes the rest of its line to
// the right and is not cut.
std::string RowText(const LineRow& row)
{
    std::string line = Printf("#%-6llu %s %+11.3f  %c  %-12s %-16s ", static_cast<unsigned long long>(row.seq),
                              RowClock(row).c_str(), row.t * 1000.0, RowDirection(row.kind), RowKindName(row.kind),
                              RowName(row).c_str());
    line += RowDetail(row);
    if (!row.bytes.empty())
        line += " | " + RowWords(row);
    return line;
}

std::string RowJson(const LineRow& row)
{
    std::string j = Printf("{\"seq\":%llu,\"time\":\"%s\",\"ms\":%.3f,\"port\":%d,\"dir\":\"%c\",\"kind\":\"%s\"",
                           static_cast<unsigned long long>(row.seq), RowClock(row).c_str(), row.t * 1000.0, row.port,
                           RowDirection(row.kind), RowKindName(row.kind));
    // Dropped bytes were never decoded, so the row has no command or code. An unknown code keeps
    // its number and gets a null command.
    if (row.kind != RowKind::Dropped) {
        const char* name = CommandName(row.code);
        j += ",\"command\":" + (name ? JsonText(name) : std::string("null"));
        j += Printf(",\"code\":%d", row.code);
    }
    if (row.kind == RowKind::Request || row.kind == RowKind::Block || row.kind == RowKind::Timeout ||
        row.kind == RowKind::Unanswered)
        j += Printf(",\"argument\":%u", row.argument);
    if (row.answers != 0)
        j += Printf(",\"answers\":%llu,\"latency_ms\":%.3f", static_cast<unsigned long long>(row.answers),
                    row.latency * 1000.0);
    j += Printf(",\"bytes\":%zu,\"words\":[", row.bytes.size());
    const std::string words = RowWords(row);
    // Each word takes five characters, four digits and a space, so "0055 0008" is cut at 0 and 5.
    // The min lets an odd last byte come out as a two-digit word.
    for (std::size_t i = 0; i < words.size(); i += 5)
        j += (i ? ",\"" : "\"") + words.substr(i, std::min<std::size_t>(4, words.size() - i)) + "\"";
    return j + "]}";
}

std::string RowCsvHeader() { return "seq,time,ms,port,dir,kind,command,argument,answers,latency_ms,bytes,words"; }

// Every row has the twelve fields of RowCsvHeader; what does not apply stays empty. Nothing is
// quoted, so names of kinds and commands must not contain a comma.
std::string RowCsv(const LineRow& row)
{
    const bool hasArg = row.kind == RowKind::Request || row.kind == RowKind::Block ||
                        row.kind == RowKind::Timeout || row.kind == RowKind::Unanswered;
    std::string c = Printf("%llu,%s,%.3f,%d,%c,%s,", static_cast<unsigned long long>(row.seq), RowClock(row).c_str(),
                           row.t * 1000.0, row.port, RowDirection(row.kind), RowKindName(row.kind));
    c += RowName(row) + "," + (hasArg ? std::to_string(row.argument) : std::string()) + ",";
    if (row.answers != 0)
        c += Printf("%llu,%.3f", static_cast<unsigned long long>(row.answers), row.latency * 1000.0);
    else
        c += ",";
    return c + Printf(",%zu,", row.bytes.size()) + RowWords(row);
}

// ---- listeners -------------------------------------------------------------------------------------

int AddLineListener(LineListener listener)
{
    // The first listener starts a new recording: numbers begin again at 1 and time at 0. Later
    // listeners join the running one without disturbing its numbers or its pending request.
    if (!LineMonitorOn()) {
        mon.seq = 0;
        mon.pending = {};
        mon.start = Timer();
        mon.startWallMs = WallMsNow();
        SetComTap(Tap);
        // A silent line gets its time-out row while nothing else happens on it.
        if (QCoreApplication::instance() != nullptr) {
            mon.tick = std::make_unique<QTimer>();
            QObject::connect(mon.tick.get(), &QTimer::timeout, mon.tick.get(), [] { LineMonitorTick(); });
            // The row of a silent request may thus appear about 100 ms late, but EmitTimeout still
            // dates it at the moment it fell due. Without an application object there is no timer,
            // and LineMonitorTick has to be called from elsewhere.
            mon.tick->start(100);
        }
    }
    const int id = mon.nextId++;
    mon.listeners.emplace_back(id, std::move(listener));
    return id;
}

// Marks first and erases only when no row is being handed round, so a listener may remove itself.
// When the last one goes, the tap and the timer go too, and a request still waiting is forgotten
// without a row.
void RemoveLineListener(int id)
{
    for (auto& l : mon.listeners)
        if (l.first == id)
            l.first = 0;
    if (mon.emitting == 0)
        std::erase_if(mon.listeners, [](const auto& l) { return l.first == 0; });
    if (!LineMonitorOn()) {
        SetComTap(nullptr);
        mon.pending = {};
        if (mon.tick)
            mon.tick.release()->deleteLater(); // may be inside its own timeout
    }
}

// Marked entries do not count, so the monitor is off as soon as the last listener is removed, even
// if its entry is not erased yet.
bool LineMonitorOn()
{
    return std::any_of(mon.listeners.begin(), mon.listeners.end(), [](const auto& l) { return l.first != 0; });
}

void LineMonitorTick()
{
    if (mon.pending.seq != 0 && Timer() - mon.start - mon.pending.t >= TIMEOUT)
        EmitTimeout(Timer() - mon.start);
}

// ---- the ring ------------------------------------------------------------------------------------------

void LineRing::push(LineRow row)
{
    // Without this case the modulo below would divide by zero; a ring of size 0 just counts what
    // it turns away.
    if (capacity_ == 0) {
        ++dropped_;
        return;
    }
    if (rows_.size() < capacity_) {
        rows_.push_back(std::move(row));
        return;
    }
    // Once full, head_ is the oldest row and the next to be overwritten. With capacity 3 holding
    // a, b, c, pushing d replaces a, moves head_ to 1 and makes dropped_ 1.
    rows_[head_] = std::move(row);
    head_ = (head_ + 1) % capacity_;
    ++dropped_;
}

void LineRing::clear()
{
    rows_.clear();
    // Must go back to 0 with the rows, as filling starts again by push_back and the oldest row is
    // then at index 0.
    head_ = 0;
    dropped_ = 0;
}

// ---- trace -----------------------------------------------------------------------------------------------

namespace {
struct Trace {
    std::FILE* file = nullptr;
    // False for stdout, which must not be closed here.
    bool ownFile = false;
    bool json = false;
    int listener = 0;
};
Trace trace;

void WriteTraceRow(const LineRow& row)
{
    if (!trace.file)
        return;
    const std::string line = (trace.json ? RowJson(row) : RowText(row)) + "\n";
    std::fwrite(line.data(), 1, line.size(), trace.file);
    std::fflush(trace.file); // a trace for support must hold the rows before a crash or a kill
}
} // namespace

bool StartLineTrace(const std::string& file, bool json, std::string& why)
{
    // A running trace ends first, even if the new file then cannot be opened; in that case no
    // trace is left running.
    StopLineTrace();
    std::FILE* f = file == "-" ? stdout : std::fopen(file.c_str(), "w");
    if (!f) {
        why = "cannot write " + file + ": " + std::strerror(errno);
        return false;
    }
    trace.file = f;
    trace.ownFile = file != "-";
    trace.json = json;
    // Registered last, when file and format are set, so the first row already finds them.
    trace.listener = AddLineListener(WriteTraceRow);
    return true;
}

void StopLineTrace()
{
    if (!trace.file)
        return;
    // Writes the row of a time-out that is already due while the listener is still registered;
    // after the removal it would be lost.
    LineMonitorTick();
    // Must come before the file is closed, so that no later row is written to a closed file.
    RemoveLineListener(trace.listener);
    if (trace.ownFile)
        std::fclose(trace.file);
    else
        std::fflush(trace.file);
    trace = {};
}
