// Recording the measurement stream to a CSV file.
//
// Principles of operation
//   While a recording is open, the RUN loop hands every measurement frame it draws to
//   RecordFrame, which appends one row (RecordRow, a pure function of the sample) to a
//   buffer. The buffer goes to the file at least once a second (on the next frame or on a
//   one-second timer, whichever comes first), when the stream stops and when the recording
//   stops. A write that fails because the disk is full stops the recording with the system's
//   reason and tries again with a frame at most once a second; when a write succeeds, a gap
//   row marks the rows that could not be kept and the recording goes on. Any other failure,
//   or a file that disappeared (its directory was removed), ends the recording; the stream
//   goes on either way. The file holds whole rows only (a row a failed write cut off is cut
//   from the file again), and the row count is of the rows in the file, not of those waiting
//   in the buffer. The row format itself
//   (columns, separator, decimal comma) lives with its reader in analysis/recording.h. At the
//   start a context file `<recording>.json` (sensor, port, parameter set, program version) goes
//   beside the CSV; one that cannot be written leaves a warning (RecordWarning), the recording
//   goes on. A change of the sensor's running set while it runs (RecordParameterChange, or a
//   frame carrying another teach value) is added to the context with its time, the file
//   replaced as a whole each time. Wall times are UTC ("Z"). An outage is one gap row from the
//   last frame before it to the first frame after it, however it came about (a stream that
//   stalled and resumed, once or many times, a stream that ended and started again, rows lost
//   to a full disk): the row is written with the first frame after, never before. Qt Core
//   only: no panels, so a command-line tool can record with the same rows.
#pragma once

#include <cstdint>
#include <string>

#include "analysis/recording.h"
#include "params/parameter.h"

class QDateTime;

// One row: what a measurement frame carried, with its times and the tolerance window.
struct RecordSample {
    std::string wallTime; // ISO 8601 (the recorder writes UTC)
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
std::string RecordHeader(const RecordFormat& f = {});
std::string RecordRow(const RecordSample& s, const RecordFormat& f = {});
// The row a sample gives (its verdict judged against its tolerance window).
RecordedRow RowOfSample(const RecordSample& s);
// ISO 8601 local time with milliseconds and the offset from UTC.
std::string IsoWallTime(const QDateTime& t);
// ISO 8601 UTC with milliseconds and "Z".
std::string IsoUtcWallTime(const QDateTime& t);

// Separator and decimal mark of the recordings started from now on (a setting; default ',' and
// decimal points). The format of a recording already open stays.
void SetRecordFormat(const RecordFormat& f);
const RecordFormat& RecordFormatSetting();
// The context of a recording starting now: program, sensor, port and the parameter set.
RecordingContext RecordContextNow();
// The streamed values and the parameter set now, at `seconds` since the start.
RecordSample SampleOfStream(double seconds);

// Opens (replaces) the file and writes the header. False, with the reason in `error`, when
// the file cannot be written; a recording already open is stopped first. Then writes the
// context file beside it (only over a regular file); when that fails the recording goes on and
// RecordWarning() says why.
bool RecordStart(const std::string& path, std::string& error);
// RUN loop, once per drawn measurement frame: one row, when a recording is open.
void RecordFrame();
// A stream that stalled (no answer, bad frames, device gone) and resumed: the next row follows
// a gap. That row comes after one row marking the gap, from the last frame recorded before it
// until the first after it, with "GAP until <time> (<seconds> s)" in the tolerance column and
// no values, so a spreadsheet and a replay see it; a stall bridged many times over before a
// frame came is one gap.
void RecordGap();
// While a stream stalls, how long it has (0: not stalled); shown with the row count.
void RecordStall(double seconds);
double RecordStallSeconds();
// RUN loop, when the stream ends: what is buffered goes to the file.
void RecordFlush();
// Writes what is buffered and closes the file.
void RecordStop();
// The sensor's running set may have changed (a SEND to RAM, a TEACH and its read, a restore):
// while a recording runs, the fields of the program's set that differ from the set in force go
// into the context file with the time ("SEND", "TEACH": `cause`). An EEPROM-only write leaves
// the running set as it was: not for this. The frames' teach value is followed by RecordFrame.
// `held`: the set the sensor was read to hold, where it was read back (else the program's).
void RecordParameterChange(const char* cause);
void RecordParameterChange(const char* cause, const ParameterSet& held);

bool Recording();                  // a recording is open (also while it waits for disk space)
// Stopped by a full disk: rows are not kept, and a write is tried again at most once a second.
bool RecordWaitingForSpace();
long RecordRows();                 // measurement rows in the file of the current (or last) recording
const std::string& RecordPath();   // its file
const std::string& RecordError();  // why the last recording ended or stopped by itself, else empty
const std::string& RecordWarning(); // why the context file of this recording is missing, else empty

// Called on start, stop, a failure and, while rows come in, a few times a second.
void SetRecordListener(void (*listener)());
