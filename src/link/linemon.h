// Line monitor: every request, answer frame, raw block, byte run dropped unread and time-out
// on the line, as rows decoded from the bytes the serial layer wrote and read.
//
// Principles of operation
//   The serial layer's tap (SetComTap) hands over each write after it went out, each read as
//   it was delivered and each run of bytes dropped unread; the monitor decodes those bytes
//   alone, never the link's own receive state. A write is a request (command and argument
//   from its words 1 and 2). A read answers the last unanswered request: it is a raw block
//   when that request is answered by one (CMD_VERSION, CMD_READ64), else a frame told by its
//   code word, never by its start word: 8 a measurement, 18 or 19 a stream frame (which
//   answers nothing), 0 or below a frame without data, a command code an answer, anything
//   else garbage. A request still unanswered TIMEOUT after it went out, or when the next one
//   goes out, gets a time-out row. Rows go to the listeners (the window's ring, a trace);
//   the tap is installed only while there is one, so a closed monitor costs the line a test
//   of a pointer. Everything runs on the program's one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum class RowKind : uint8_t {
    Request,
    Answer,
    Measurement,
    Stream,
    NoData,     // code word 0 or below
    Garbage,    // a frame whose code word names nothing, or a read of another length
    Block,      // a raw block (firmware text, table block)
    Dropped,    // bytes dropped unread (a flush, a flood beyond the full queue)
    Timeout,    // a request no answer came to within TIMEOUT
    Unanswered, // a request the next one followed before an answer or TIMEOUT
};
constexpr int kRowKinds = 10;

struct LineRow {
    uint64_t seq = 0;      // 1, 2, ... since the monitor started
    double t = 0.0;        // seconds since the monitor started
    int64_t wallMs = 0;    // clock time, milliseconds since the epoch
    int port = 0;
    RowKind kind = RowKind::Request;
    int code = 0;          // a request's command, a frame's code word (signed), a block's or
                           // time-out's request command
    uint16_t argument = 0; // a request's (and a block's or time-out's request's) argument
    uint64_t answers = 0;  // the request row answered (0: none)
    double latency = -1.0; // seconds from that request (time-outs: how long it waited)
    std::vector<uint8_t> bytes;
};

// The command's name ("CMD_GETRAW"); nullptr for a code the program does not send.
const char* CommandName(int code);
// "request", "answer", "measurement", "stream", "without data", "garbage", "block",
// "dropped", "time-out", "no answer".
const char* RowKindName(RowKind kind);
// '>' to the sensor, '<' from it, '-' neither (time-outs).
char RowDirection(RowKind kind);
// The row's command name, "code N" for one without a name, empty for dropped bytes.
std::string RowName(const LineRow& row);
// The bytes as big-endian hex words ("0055 0008 ..."); an odd last byte as two digits.
std::string RowWords(const LineRow& row);
// Clock time "14:03:07.125" (local).
std::string RowClock(const LineRow& row);
// One line of text: "#12  14:03:07.125  +1234.567  >  request  CMD_GETRAW arg 0 | 0055 ...".
std::string RowText(const LineRow& row);
// One JSON object (no newline): seq, time, ms, port, dir, kind, command, code, argument,
// answers, latency_ms, bytes, words.
std::string RowJson(const LineRow& row);
std::string RowCsvHeader();
std::string RowCsv(const LineRow& row);

// ---- listeners -------------------------------------------------------------------------------
using LineListener = std::function<void(const LineRow&)>;
// The first listener starts the monitor (its clock, the tap); returns an id for removal.
int AddLineListener(LineListener listener);
// The last one removed stops it: the tap is removed and the decoding state forgotten.
void RemoveLineListener(int id);
bool LineMonitorOn();
// Says the time-out of a request still unanswered TIMEOUT after it went out; the window and
// the trace call it from a timer and at their end.
void LineMonitorTick();

// ---- the ring of the newest rows --------------------------------------------------------------
constexpr std::size_t kLineRingRows = 100'000;
class LineRing {
public:
    explicit LineRing(std::size_t capacity = kLineRingRows) : capacity_(capacity) {}
    // Keeps the row; beyond the capacity the oldest is dropped and counted.
    void push(LineRow row);
    std::size_t size() const { return rows_.size(); }
    // Oldest first.
    const LineRow& operator[](std::size_t i) const { return rows_[(head_ + i) % rows_.size()]; }
    uint64_t dropped() const { return dropped_; }
    void clear();

private:
    std::size_t capacity_;
    std::vector<LineRow> rows_;
    std::size_t head_ = 0; // index of the oldest once full
    uint64_t dropped_ = 0;
};

// ---- trace -----------------------------------------------------------------------------------
// Writes every row to FILE ("-": standard output) as text, or JSON Lines; false with why
// ("cannot write trace.txt: Permission denied").
bool StartLineTrace(const std::string& file, bool json, std::string& why);
// Says a pending time-out and closes the file.
void StopLineTrace();
