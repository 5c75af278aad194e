// Recording the measurement stream to a CSV file.
//
// Principles of operation
//   While a recording is open, the RUN loop hands every measurement frame it draws to
//   RecordFrame, which appends one row (RecordRow, a pure function of the sample) to a
//   buffer. The buffer goes to the file at least once a second (on the next frame or on a
//   one-second timer, whichever comes first), when the stream stops and when the recording
//   stops. A write that fails (a full disk) or a file that disappeared (its directory was
//   removed) ends the recording with the system's reason; the stream goes on. The file holds
//   whole rows only (a row a failed write cut off is cut from the file again), and the row
//   count is of the rows in the file, not of those waiting in the buffer. Qt Core only: no panels,
//   so a command-line tool can record with the same rows.
#pragma once

#include <cstdint>
#include <string>

class QDateTime;

// One row: what a measurement frame carried, with its times and the tolerance window.
struct RecordSample {
    std::string wallTime; // ISO 8601 with the offset from UTC
    double seconds = 0.0; // since the recording started
    uint16_t ledge = 0, redge = 0, mvalue = 0;
    uint32_t umValue = 0; // micrometres
    uint16_t teach = 0, upperTolerance = 0, lowerTolerance = 0, virtPixel = 4096;
    uint16_t edgeCount = 0, diagState = 0, videoMax = 0, anaMax = 0, anaMin = 0, paperTrigger = 0;
    uint16_t inState = 0;
};

// "OK", "HIGH" or "LOW": the measured value against the tolerance window as the displays
// colour it (upper limit at most the last pixel, lower limit at least 1).
const char* ToleranceVerdict(const RecordSample& s);
// The header line and one row of the file, each ending with a line break.
std::string RecordHeader();
std::string RecordRow(const RecordSample& s);
// ISO 8601 local time with milliseconds and the offset from UTC.
std::string IsoWallTime(const QDateTime& t);
// The streamed values and the parameter set now, at `seconds` since the start.
RecordSample SampleOfStream(double seconds);

// Opens (replaces) the file and writes the header. False, with the reason in `error`, when
// the file cannot be written; a recording already open is stopped first.
bool RecordStart(const std::string& path, std::string& error);
// RUN loop, once per drawn measurement frame: one row, when a recording is open.
void RecordFrame();
// A stream that stalled (no answer, bad frames, device gone) and resumed: one row marking the
// gap, from `stalledSeconds` ago until now, with "GAP until <time> (<seconds> s)" in the
// tolerance column and no values, so a spreadsheet and a replay see it.
void RecordGap(double stalledSeconds);
// While a stream stalls, how long it has (0: not stalled); shown with the row count.
void RecordStall(double seconds);
double RecordStallSeconds();
// RUN loop, when the stream ends: what is buffered goes to the file.
void RecordFlush();
// Writes what is buffered and closes the file.
void RecordStop();

bool Recording();
long RecordRows();                 // measurement rows in the file of the current (or last) recording
const std::string& RecordPath();   // its file
const std::string& RecordError();  // why the last recording ended by itself, else empty

// Called on start, stop, a failure and, while rows come in, a few times a second.
void SetRecordListener(void (*listener)());
