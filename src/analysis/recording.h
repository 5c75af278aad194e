// The window's recording: its row format (written and read here, in one place), its context
// file, and a strict, safe, streaming reader.
//
// Principles of operation
//   A recording is a CSV file: a header line, then one row per measurement frame and one per
//   gap ("GAP until <time> (<s> s)" in the tolerance column, the values empty). The separator
//   is ',' or, for spreadsheets that read the decimal comma, ';' with decimal commas; the
//   reader tells them from the header. Wall times are ISO 8601 UTC ("...T09:05:07.042Z"),
//   so a shift over a change of summer time has one clock and text order is time order; older
//   files with a local offset read the same. Beside the CSV, `<recording>.json` carries the
//   context: program version, sensor (model, firmware, port, baud rate), the parameter set
//   at the start and each change of the sensor's running set while the recording ran
//   (`parameterChanges`: its time on the recording's clock and in UTC, what changed it and the
//   fields that changed), so that each stretch of rows is judged with the band then in force. A
//   context without that list (an older one) has only the start's set. The reader is a push parser: Feed() any slices of bytes, Finish() at the end;
//   every row it takes goes to the row callback, every row it cannot take becomes a problem
//   (line number and reason) and is skipped. Lines are capped at kMaxRecordingLine bytes, files
//   at kMaxRecordingBytes; nothing is kept but the line being read. The reader takes the rows of
//   `dravctl stream --csv` too, told by their header ("frame,time_s,..."): those carry no wall
//   time and no verdict, so their frames are judged against a band where one is known. Files
//   are opened only when they are regular files, without waiting on the path (a FIFO or device
//   in a recording's place is refused, never read). Qt Core only (the JSON).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/history.h"
#include "analysis/stats.h"

constexpr size_t kMaxRecordingLine = 4096;
constexpr int64_t kMaxRecordingBytes = int64_t{1} << 30;  // 1 GiB, about 20 h at 115200 baud
constexpr size_t kMinRecordingRow = 52; // the shortest row the reader takes, line break included
constexpr size_t kMaxRecordingProblems = 1000;            // kept with text; all are counted
constexpr size_t kMaxContextBytes = 1 << 20;

// ',' with decimal points, or ';' with decimal commas (or points).
struct RecordFormat {
    char separator = ',';
    bool decimalComma = false;
};

enum class RowKind : uint8_t { Frame, Gap };

// One row of a recording, as written and as read.
struct RecordedRow {
    RowKind kind = RowKind::Frame;
    long line = 0;           // line in the file (1 is the header); 0 when not read from a file
    std::string wallTime;    // ISO 8601 (a gap: when it began)
    double seconds = 0.0;    // since the recording started (a gap: when it began)
    uint16_t ledge = 0, redge = 0, mvalue = 0;
    uint32_t umValue = 0;    // micrometres (the file has millimetres with 3 decimals)
    Tolerance verdict = Tolerance::Ok;
    uint16_t edgeCount = 0, diagState = 0, videoMax = 0, anaMax = 0, anaMin = 0, paperTrigger = 0;
    uint8_t inState = 0;     // bit 0 IN0, bit 1 paper trigger input
    std::string gapUntil;    // a gap: when the stream came back (ISO 8601)
    double gapSeconds = 0.0; // a gap: how long it lasted
    bool judged = true;      // false: the file gave no verdict (a dravctl stream recording)
};

// The header line and one row, each ending with a line break.
std::string RecordHeaderText(const RecordFormat& f = {});
std::string RecordRowText(const RecordedRow& r, const RecordFormat& f = {});
// ISO 8601 UTC with milliseconds, "Z": milliseconds since the epoch.
std::string IsoUtcTime(int64_t msSinceEpoch);

// ---- context file ----------------------------------------------------------------------------
// A change of the sensor's running set while the recording ran.
struct ParameterChange {
    double seconds = 0.0; // on the recording's clock (the rows' t)
    std::string time;     // ISO 8601 UTC
    std::string cause;    // "SEND", "TEACH", "stream" (the frames carried another teach value)
    std::vector<std::pair<std::string, long long>> parameters; // the fields that changed, file keys
    bool unknown = false; // from here on the set is not known (too many changes kept, a bad entry)
};
constexpr size_t kMaxParameterChanges = 1000; // a context file stays far below kMaxContextBytes

struct RecordingContext {
    std::string program;     // "DRAV-Vovov 3.22"
    std::string started;     // ISO 8601 UTC of the start
    std::string localOffset; // the local offset from UTC at the start ("+01:00")
    std::string model, firmware, firmwareText;
    uint16_t ccdtype = 0, hwtype = 0, virtPixel = 4096;
    std::string port;        // the device
    long baud = 0;
    RecordFormat format;
    std::vector<std::pair<std::string, long long>> parameters; // file keys, values, in file order
    // Values that are there but cannot be used, each with why ("Teach-Value: not a number").
    std::vector<std::string> unusable;
    bool keepsChanges = false; // the file keeps the changes of the set (an older one does not)
    std::vector<ParameterChange> changes; // in time order
};
std::string ContextPathOf(const std::string& recordingPath); // recordingPath + ".json"
std::string RecordingContextJson(const RecordingContext& c);
// Parses a context file's text; false with the reason when it is not one.
bool ParseRecordingContext(std::string_view json, RecordingContext& c, std::string& error);
// The band the context's parameter set and pixel count give: known when it names a usable
// Teach-Value and no tolerance or pixel count it names is unusable. An um-Slope that is no scale
// (0 or below) gives a band without millimetres (umSlope 0). `why` (when given) gets each value
// of the band that could not be used, and why ("Teach-Value: not a number", "um-Slope: 0 is no
// scale ...").
ToleranceBand BandOfContext(const RecordingContext& c, std::vector<std::string>* why = nullptr);
// The bands of the recording by time: the start's, then one stretch for each change that
// changed the band (a change of another field alone starts none). A change that leaves a value
// of the band unusable makes that stretch's band unknown; `why` gets it as for the start.
BandHistory BandsOfContext(const RecordingContext& c, std::vector<std::string>* why = nullptr);

// ---- reader ------------------------------------------------------------------------------------
// Who wrote the recording: the window (wall times, verdicts) or `dravctl stream --csv`.
enum class RecordingSource : uint8_t { Window, Stream };

struct RecordingProblem {
    long line = 0;
    std::string reason;
};

struct RecordingRead {
    long lines = 0;       // lines seen, the header included
    long frames = 0;      // measurement rows taken
    long gaps = 0;        // gap rows taken
    long skipped = 0;     // data lines that were no row (each one a problem)
    long problemCount = 0; // skipped lines and problems of the file; the first ones kept below
    std::vector<RecordingProblem> problems;
    bool header = false;  // the first line was a recording's header (the window's or dravctl's)
    RecordFormat format;
    RecordingSource source = RecordingSource::Window;
    bool truncated = false; // stopped at kMaxRecordingBytes
    std::string refused;  // the file could not be opened: why, naming it ("X is a FIFO, not a file")
};

class RecordingReader {
public:
    using RowFn = std::function<void(const RecordedRow&)>;
    explicit RecordingReader(RowFn onRow);
    void Feed(std::string_view bytes);
    void Finish(); // the last line without a line break
    const RecordingRead& Result() const { return read_; }

private:
    void Line(std::string_view line);
    bool StreamHeader(std::string_view line);
    bool StreamRow(std::string_view line, RecordedRow& r, std::string& why) const;
    void Problem(long line, std::string reason);
    RowFn onRow_;
    RecordingRead read_;
    std::string pending_; // the line being read (at most kMaxRecordingLine bytes)
    bool overlong_ = false;
    int64_t bytes_ = 0;
    double lastSeconds_ = -1.0;
    std::vector<int8_t> streamColumns_; // a dravctl stream recording: what each column is
};

// Parses one data line (no line break) in the format; false with the reason when it is no row.
bool ParseRecordedRow(std::string_view line, const RecordFormat& f, RecordedRow& r, std::string& why);
// The context file beside a recording: true when there is one and it reads; false with an
// empty `error` when there is none, with the reason (naming the file) when it cannot be read.
// `refused` (when given) tells a path that is no file (a FIFO, device, socket or directory) from
// a file that does not read: a recording with such a context is refused, not read without it.
bool ReadContextOf(const std::string& recordingPath, RecordingContext& c, std::string& error,
                   bool* refused = nullptr);
// Reads a whole recording file ("-": standard input) through a RecordingReader. False when the
// file could not be opened (`read.refused` says why, naming it) or read; problems in the rows
// are in `read`. The context file beside it is read first into `context` when there is one
// (`hasContext`): one that is no file refuses the recording, one that cannot be read is a
// problem at line 0.
bool ReadRecordingFile(const std::string& path, const RecordingReader::RowFn& onRow, RecordingRead& read,
                       RecordingContext* context = nullptr, bool* hasContext = nullptr);

// Reads a recording into `history` (cleared first): its frames with their recorded verdicts
// (with `rejudge`, judged against that band instead; a frame the file gave no verdict, against
// `unjudged` when given, else in tolerance) and its gap rows as gaps. With `inForce` (a
// context's bands by time) each frame is judged against the band in force at its time instead
// (a stretch whose band is unknown keeps the recorded verdicts), and the history keeps those
// bands. What ReadRecordingFile returns; dravctl stats reads through here.
bool LoadRecording(const std::string& path, History& history, RecordingRead& read, RecordingContext* context = nullptr,
                   bool* hasContext = nullptr, const ToleranceBand* rejudge = nullptr,
                   const ToleranceBand* unjudged = nullptr, const BandHistory* inForce = nullptr);
// The verdict a row is taken with: its own, else judged against `band` (when known).
Tolerance VerdictOf(const RecordedRow& r, const ToleranceBand* band);
// The verdict of a row against the band in force at its time (its own where that is unknown).
Tolerance VerdictInForce(const RecordedRow& r, const BandHistory& bands);
