#include "commands/record.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QStorageInfo>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "link/com232.h"
#include "link/ops.h"
#include "params/parameter.h"
#include "platform/files.h"
#include "platform/serial.h"

#ifndef DRAV_VERSION
#define DRAV_VERSION "0"
#endif

namespace {

constexpr double kFlushSeconds = 1.0;
constexpr double kNotifySeconds = 0.25;
constexpr double kRetrySeconds = 1.0; // a full disk is tried again at most this often

// When a measurement row was taken: recording seconds and the wall clock (ms since the epoch).
struct FrameTime {
    double seconds = 0.0;
    qint64 wallMs = 0;
};

// Where a line in the buffer ends that the file may end with: the header or a measurement row
// (a gap row never ends the file: it belongs to the row after it).
struct LineEnd {
    qsizetype end = 0;
    bool row = false;
    FrameTime at;
};

struct Recorder {
    QFile file;
    std::string path;
    std::string error;
    std::string warning;
    RecordFormat format;  // of the open recording
    RecordFormat setting; // for the next one
    QByteArray buffer;
    std::vector<LineEnd> lineEnds; // where the header and each measurement row in the buffer end
    qint64 fileSize = 0;           // bytes of whole lines in the file
    QElapsedTimer clock;
    double lastFlush = 0.0;
    double lastNotify = 0.0;
    long rows = 0;
    double stall = 0.0;
    bool gapDue = false;       // the next row follows an outage: a gap row goes before it
    FrameTime lastBuffered;    // the last row taken (the recording's start before the first)
    FrameTime lastInFile;      // the last row in the file (the same start before the first)
    bool waitingForSpace = false; // stopped by a full disk, tried again with a frame
    double lastTry = 0.0;
    bool contextDue = false;   // the context is written again with the first row
    QDateTime startedAt;       // the wall time at the start, for the context
    RecordingContext context;  // as written with the first row; its changes grow after it
    ParameterSet inForce{};    // the sensor's running set as the recording knows it
    bool open = false;
    QPointer<QTimer> timer; // owned by the application, so it ends with it
    void (*listener)() = nullptr;
};

Recorder& rec()
{
    static Recorder r;
    return r;
}

void Notify()
{
    if (rec().listener)
        rec().listener();
}

void Close()
{
    Recorder& r = rec();
    r.open = false;
    if (r.timer)
        r.timer->stop();
    r.waitingForSpace = false;
    r.file.close();
    r.buffer.clear();
    r.lineEnds.clear();
}

// Writes what it can of the buffer: the bytes written, with the system's reason in `why`
// when not all. A short write (the disk filled part-way) leaves no error behind; the next
// write gets the reason.
qint64 WriteOut(QFile& file, const QByteArray& bytes, std::string& why)
{
    qint64 written = 0;
    while (written < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + written, bytes.size() - written);
        if (n <= 0) {
            why = file.errorString().toStdString();
            break;
        }
        written += n;
    }
    return written;
}

// What a write of the buffer came to: the reason when it failed (else empty), and whether the
// disk was full then (space may come again) rather than the file gone or unwritable.
struct WriteResult {
    std::string why;
    bool diskFull = false;
};

// Less room on the file's disk than the bytes that did not go: the write failed for space.
bool DiskFull(const std::string& path, qint64 unwritten)
{
    const QStorageInfo disk(QFileInfo(QString::fromStdString(path)).absolutePath());
    return disk.isValid() && disk.isReady() && disk.bytesAvailable() < std::max<qint64>(unwritten, 1);
}

// Writes the buffer. The file keeps whole lines only: a row cut off by a failed write is cut
// from the file again (and a gap row whose row did not follow), and the row count is of the
// rows in the file. `whole`: all of the buffer or nothing (the file as it was before).
WriteResult WriteBuffer(bool whole = false)
{
    Recorder& r = rec();
    r.lastFlush = r.clock.elapsed() / 1000.0;
    WriteResult result;
    qint64 written = 0;
    // Rows written to a file whose directory was removed would vanish with it.
    const bool gone = !QFileInfo::exists(QString::fromStdString(r.path));
    if (gone)
        result.why = "the file is gone (deleted, or its directory removed or renamed)";
    else
        written = WriteOut(r.file, r.buffer, result.why);
    auto kept = r.lineEnds.end(); // the lines up to here are in the file
    if (written < r.buffer.size()) {
        kept = whole ? r.lineEnds.begin()
                     : std::upper_bound(r.lineEnds.begin(), r.lineEnds.end(), written,
                                        [](qint64 n, const LineEnd& e) { return n < e.end; });
        if (!gone)
            result.diskFull = DiskFull(r.path, r.buffer.size() - written);
    }
    const qint64 keptBytes = kept == r.lineEnds.begin() ? 0 : std::prev(kept)->end;
    if (keptBytes < written && !r.file.resize(r.fileSize + keptBytes))
        result.why += "; the last row is cut off (" + r.file.errorString().toStdString() + ")";
    r.fileSize += keptBytes;
    for (auto e = r.lineEnds.begin(); e != kept; ++e)
        if (e->row) {
            ++r.rows;
            r.lastInFile = e->at;
        }
    r.buffer.clear();
    r.lineEnds.clear();
    return result;
}

// After a failed write: a full disk stops the recording until a write succeeds again (the rows
// not kept become a gap), anything else ends it.
void WriteFailed(const WriteResult& w)
{
    Recorder& r = rec();
    r.error = "Recording stopped: " + w.why + " - " + r.path;
    if (w.diskFull) {
        r.waitingForSpace = true;
        r.lastTry = r.clock.elapsed() / 1000.0;
        r.lastBuffered = r.lastInFile;
        r.gapDue = true;
    } else {
        Close();
    }
    Notify();
}

// Writes the buffer; false when that failed (the recording stopped or ended) or the recording
// waits for disk space.
bool FlushRows()
{
    Recorder& r = rec();
    if (!r.open || r.waitingForSpace)
        return false;
    const WriteResult w = WriteBuffer();
    if (w.why.empty())
        return true;
    WriteFailed(w);
    return false;
}

// Waiting for disk space: the gap row and the row of this frame go to the file whole, or the
// file stays as it was.
void TryAgain()
{
    Recorder& r = rec();
    const WriteResult w = WriteBuffer(true);
    if (!w.why.empty()) {
        WriteFailed(w);
        return;
    }
    r.waitingForSpace = false;
    r.error.clear();
    Notify();
}

ToleranceBand BandOfSample(const RecordSample& s)
{
    ToleranceBand b;
    b.teach = s.teach;
    b.upperTolerance = s.upperTolerance;
    b.lowerTolerance = s.lowerTolerance;
    b.virtPixel = s.virtPixel;
    b.known = true;
    return b;
}

// A gap row from the last row taken until the frame `until`.
void BufferGapRow(const FrameTime& until)
{
    Recorder& r = rec();
    const FrameTime& from = r.lastBuffered;
    RecordedRow gap;
    gap.kind = RowKind::Gap;
    gap.wallTime = IsoUtcTime(from.wallMs);
    gap.seconds = from.seconds;
    gap.gapUntil = IsoUtcTime(until.wallMs);
    gap.gapSeconds = std::max(0.0, until.seconds - from.seconds);
    r.buffer.append(QByteArray::fromStdString(RecordRowText(gap, r.format)));
}

// Replaces the context file as a whole (a temporary file renamed over it), so a reader never
// sees half of it. `fresh`: a file there is an older recording's, removed when the write fails;
// otherwise it is this recording's and stays as it was.
bool WriteContext(const std::string& path, const RecordingContext& c, bool fresh, std::string& why)
{
    const std::string side = ContextPathOf(path);
    if (!RegularOrAbsent(side, &why))
        return why = side + " " + why, false;
    QSaveFile f(QString::fromStdString(side));
    const QByteArray text = QByteArray::fromStdString(RecordingContextJson(c));
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size() || !f.commit()) {
        why = side + ": " + f.errorString().toStdString();
        f.cancelWriting();
        // An older recording's context must not pass for this one's.
        if (QFile old(QString::fromStdString(side)); fresh && QFileInfo(old).isFile() && !old.remove())
            why += "; an older context file stays there and does not belong to this recording";
        return false;
    }
    return true;
}

// The running set changed: the fields that differ from the set in force go into the context
// with the time, and the file is written anew. The baud rate is the line's, not the band's.
void NoteChange(double seconds, const char* cause, const ParameterSet& now)
{
    Recorder& r = rec();
    ParameterChange ch;
    for (const ParaField& f : kParaFields)
        if (std::strcmp(f.key, "RS-232-Baudrate") != 0 && ParaValue(now, f) != ParaValue(r.inForce, f))
            ch.parameters.emplace_back(f.key, ParaValue(now, f));
    if (ch.parameters.empty() || r.context.changes.size() >= kMaxParameterChanges)
        return;
    ch.seconds = seconds;
    ch.time = IsoUtcWallTime(QDateTime::currentDateTimeUtc());
    ch.cause = cause;
    if (r.context.changes.size() + 1 == kMaxParameterChanges) { // the last one kept says the rest is lost
        ch.cause = std::string(cause) + "; more changes not kept";
        ch.unknown = true;
    }
    r.context.changes.push_back(std::move(ch));
    for (const ParaField& f : kParaFields)
        if (std::strcmp(f.key, "RS-232-Baudrate") != 0) {
            if (f.u16)
                r.inForce.*f.u16 = now.*f.u16;
            else
                r.inForce.*f.i32 = now.*f.i32;
        }
    std::string why;
    if (!WriteContext(r.path, r.context, false, why)) {
        r.warning = "The context file misses the parameter change at " + std::to_string(seconds) + " s: " + why;
        Notify();
    }
}

// Every measurement frame carries the teach value the sensor holds: one that differs from the
// set in force is a change of it (a TEACH or a SEND seen by the frames).
void NoteStreamedTeach(double seconds)
{
    Recorder& r = rec();
    if (parameter.teachValue == r.inForce.teachValue)
        return;
    ParameterSet now = r.inForce;
    now.teachValue = parameter.teachValue;
    NoteChange(seconds, "stream", now);
}

} // namespace

const char* ToleranceVerdict(const RecordSample& s) { return ToleranceText(JudgeTolerance(s.mvalue, BandOfSample(s))); }

std::string RecordHeader(const RecordFormat& f) { return RecordHeaderText(f); }

RecordedRow RowOfSample(const RecordSample& s)
{
    RecordedRow r;
    r.wallTime = s.wallTime;
    r.seconds = s.seconds;
    r.ledge = s.ledge;
    r.redge = s.redge;
    r.mvalue = s.mvalue;
    r.umValue = s.umValue;
    r.verdict = JudgeTolerance(s.mvalue, BandOfSample(s));
    r.edgeCount = s.edgeCount;
    r.diagState = s.diagState;
    r.videoMax = s.videoMax;
    r.anaMax = s.anaMax;
    r.anaMin = s.anaMin;
    r.paperTrigger = s.paperTrigger;
    r.inState = static_cast<uint8_t>(s.inState & 3);
    return r;
}

std::string RecordRow(const RecordSample& s, const RecordFormat& f) { return RecordRowText(RowOfSample(s), f); }

std::string IsoWallTime(const QDateTime& t)
{
    return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODateWithMs).toStdString();
}

std::string IsoUtcWallTime(const QDateTime& t) { return IsoUtcTime(t.toMSecsSinceEpoch()); }

void SetRecordFormat(const RecordFormat& f)
{
    rec().setting.separator = f.separator == ';' ? ';' : ',';
    rec().setting.decimalComma = rec().setting.separator == ';' && f.decimalComma;
}

const RecordFormat& RecordFormatSetting() { return rec().setting; }

RecordingContext RecordContextNow()
{
    RecordingContext c;
    const QDateTime now = rec().open ? rec().startedAt : QDateTime::currentDateTime();
    c.program = std::string("DRAV-Vovov ") + DRAV_VERSION;
    c.started = IsoUtcWallTime(now);
    const int offset = now.offsetFromUtc();
    char off[16];
    std::snprintf(off, sizeof off, "%c%02d:%02d", offset < 0 ? '-' : '+', std::abs(offset) / 3600,
                  std::abs(offset) % 3600 / 60);
    c.localOffset = off;
    if (softversion != 0) {
        c.model = ModelName();
        c.firmware = FirmwareVersionText(softversion);
        c.firmwareText = std::string(szVersion.data(), strnlen(szVersion.data(), szVersion.size()));
    }
    c.ccdtype = ccdtype;
    c.hwtype = hwtype;
    c.virtPixel = ccdvirtpixel;
    c.port = ComPortDevice(rs232port);
    c.baud = LineBaudRate();
    c.format = rec().open ? rec().format : rec().setting;
    for (const ParaField& f : kParaFields)
        c.parameters.emplace_back(f.key, ParaValue(parameter, f));
    c.keepsChanges = true; // none yet: the set of the start holds until one comes
    return c;
}

RecordSample SampleOfStream(double seconds)
{
    RecordSample s;
    s.wallTime = IsoUtcWallTime(QDateTime::currentDateTimeUtc());
    s.seconds = seconds;
    s.ledge = Ledge;
    s.redge = Redge;
    s.mvalue = Mvalue;
    s.umValue = umValue;
    s.teach = parameter.teachValue;
    s.upperTolerance = parameter.upperTolerance;
    s.lowerTolerance = parameter.lowerTolerance;
    s.virtPixel = ccdvirtpixel;
    s.edgeCount = edcnt;
    s.diagState = diagstate;
    s.videoMax = videoMax;
    s.anaMax = anaMax;
    s.anaMin = anaMin;
    s.paperTrigger = anaPTrig;
    s.inState = instate;
    return s;
}

bool RecordStart(const std::string& path, std::string& error)
{
    RecordStop();
    Recorder& r = rec();
    // Only a regular file or nothing is opened, never in a way that waits: a FIFO or device
    // named as the recording would hold the window in its open.
    // Unbuffered: the recorder's own buffer decides when bytes go to the file.
    if (OpenFileToWrite(path, r.file, error, true) != UIE_NO_ERROR)
        return false;
    r.path = path;
    r.error.clear();
    r.warning.clear();
    r.format = r.setting;
    r.gapDue = false;
    r.waitingForSpace = false;
    r.rows = 0;
    r.fileSize = 0;
    r.open = true;
    r.startedAt = QDateTime::currentDateTime();
    r.clock.start();
    r.lastBuffered = r.lastInFile = {0.0, QDateTime::currentMSecsSinceEpoch()};
    r.lastNotify = 0.0;
    r.buffer = QByteArray::fromStdString(RecordHeaderText(r.format));
    r.lineEnds = {{r.buffer.size(), false, {}}};
    if (WriteResult w = WriteBuffer(); !w.why.empty()) { // not even the header: refused at once
        error = w.why;
        Close();
        return false;
    }
    // The rows stand without it: a context file that cannot be written is said, not fatal.
    r.context = RecordContextNow();
    if (std::string why; !WriteContext(path, r.context, true, why))
        r.warning = "No context file beside the recording: " + why;
    // A recording started before the sensor answered (--run --record) knows neither the sensor
    // nor its parameter set yet: the first row's are the ones its rows were measured with.
    r.contextDue = true;
    if (!r.timer) {
        r.timer = new QTimer(QCoreApplication::instance());
        r.timer->setInterval(int(kFlushSeconds * 1000));
        QObject::connect(r.timer, &QTimer::timeout, [] {
            if (!rec().buffer.isEmpty())
                FlushRows();
        });
    }
    r.timer->start();
    Notify();
    return true;
}

void RecordFrame()
{
    Recorder& r = rec();
    if (!r.open)
        return;
    const FrameTime at{r.clock.elapsed() / 1000.0, QDateTime::currentMSecsSinceEpoch()};
    const double now = at.seconds;
    if (r.waitingForSpace && now - r.lastTry < kRetrySeconds)
        return; // not kept: the gap row says so when a write succeeds again
    if (r.contextDue) {
        r.contextDue = false;
        r.context = RecordContextNow();
        r.inForce = parameter;
        std::string why;
        r.warning = WriteContext(r.path, r.context, true, why) ? "" : "No context file beside the recording: " + why;
        if (!r.warning.empty())
            Notify();
    }
    NoteStreamedTeach(now);
    if (r.gapDue) { // the outage ends with this frame: never bridged
        BufferGapRow(at);
        r.gapDue = false;
    }
    RecordSample sample = SampleOfStream(now);
    sample.wallTime = IsoUtcTime(at.wallMs); // the same instant as the gap's end
    r.buffer.append(QByteArray::fromStdString(RecordRow(sample, r.format)));
    r.lineEnds.push_back({r.buffer.size(), true, at}); // counted once it is in the file
    r.lastBuffered = at;
    if (r.waitingForSpace) {
        r.lastTry = now;
        TryAgain();
        return;
    }
    if (now - r.lastFlush >= kFlushSeconds && !FlushRows())
        return;
    if (now - r.lastNotify >= kNotifySeconds) {
        r.lastNotify = now;
        Notify();
    }
}

void RecordFlush()
{
    Recorder& r = rec();
    if (r.open)
        r.gapDue = true; // a stream that starts again in this recording starts after a pause
    if (FlushRows())
        Notify();
}

void RecordStop()
{
    Recorder& r = rec();
    if (!r.open)
        return;
    if (r.waitingForSpace || FlushRows()) {
        Close();
        Notify();
    }
}

void RecordGap()
{
    Recorder& r = rec();
    r.stall = 0.0;
    if (!r.open)
        return;
    r.gapDue = true;
    Notify();
}

void RecordStall(double seconds)
{
    rec().stall = seconds;
    if (rec().open) // an ended recording has said why once; a stream's end must not repeat it
        Notify();
}

double RecordStallSeconds() { return rec().stall; }

void RecordParameterChange(const char* cause, const ParameterSet& held)
{
    Recorder& r = rec();
    if (r.open && !r.contextDue) // before the first row the context takes the set of that row
        NoteChange(r.clock.elapsed() / 1000.0, cause, held);
}

void RecordParameterChange(const char* cause) { RecordParameterChange(cause, parameter); }

bool Recording() { return rec().open; }
bool RecordWaitingForSpace() { return rec().open && rec().waitingForSpace; }
long RecordRows() { return rec().rows; }
const std::string& RecordPath() { return rec().path; }
const std::string& RecordError() { return rec().error; }
const std::string& RecordWarning() { return rec().warning; }
void SetRecordListener(void (*listener)()) { rec().listener = listener; }
