#include "commands/record.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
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

struct Recorder {
    QFile file;
    std::string path;
    std::string error;
    std::string warning;
    RecordFormat format;  // of the open recording
    RecordFormat setting; // for the next one
    QByteArray buffer;
    std::vector<qsizetype> rowEnds; // where each measurement row in the buffer ends
    qint64 fileSize = 0;            // bytes of whole lines in the file
    QElapsedTimer clock;
    double lastFlush = 0.0;
    double lastNotify = 0.0;
    long rows = 0;
    double stall = 0.0;
    double streamEnded = -1.0; // when the last stream of this recording ended (-1: none did)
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
    r.file.close();
    r.buffer.clear();
    r.rowEnds.clear();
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

// Writes the buffer; the reason when that failed, else empty. The file keeps whole lines
// only: a row cut off by a failed write is cut from the file again, and the row count is of
// the rows in the file.
std::string WriteBuffer()
{
    Recorder& r = rec();
    r.lastFlush = r.clock.elapsed() / 1000.0;
    std::string why;
    qint64 written = 0;
    // Rows written to a file whose directory was removed would vanish with it.
    if (!QFileInfo::exists(QString::fromStdString(r.path)))
        why = "the file is gone (deleted, or its directory removed or renamed)";
    else
        written = WriteOut(r.file, r.buffer, why);
    qint64 whole = written; // up to the end of the last line written whole
    if (written < r.buffer.size())
        whole = written > 0 ? r.buffer.lastIndexOf('\n', written - 1) + 1 : 0;
    if (whole < written && !r.file.resize(r.fileSize + whole))
        why += "; the last row is cut off (" + r.file.errorString().toStdString() + ")";
    r.fileSize += whole;
    r.rows += std::upper_bound(r.rowEnds.begin(), r.rowEnds.end(), whole) - r.rowEnds.begin();
    r.buffer.clear();
    r.rowEnds.clear();
    return why;
}

// Writes the buffer; a failed write or a file that is gone ends the recording.
bool FlushRows()
{
    Recorder& r = rec();
    if (!r.open)
        return false;
    const std::string why = WriteBuffer();
    if (why.empty())
        return true;
    r.error = "Recording stopped: " + why + " - " + r.path;
    Close();
    Notify();
    return false;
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

// A gap row from `seconds` ago until now: the stream stalled, or stopped and started again.
void BufferGapRow(double seconds)
{
    Recorder& r = rec();
    const double now = r.clock.elapsed() / 1000.0;
    const QDateTime wallNow = QDateTime::currentDateTimeUtc();
    RecordedRow gap;
    gap.kind = RowKind::Gap;
    gap.wallTime = IsoUtcWallTime(wallNow.addMSecs(-static_cast<qint64>(seconds * 1000.0)));
    gap.seconds = std::max(0.0, now - seconds);
    gap.gapUntil = IsoUtcWallTime(wallNow);
    gap.gapSeconds = seconds;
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
    r.file.setFileName(QString::fromStdString(path));
    // Unbuffered: the recorder's own buffer decides when bytes go to the file.
    if (!r.file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        error = r.file.errorString().toStdString();
        return false;
    }
    r.path = path;
    r.error.clear();
    r.warning.clear();
    r.format = r.setting;
    r.streamEnded = -1.0;
    r.rows = 0;
    r.fileSize = 0;
    r.rowEnds.clear();
    r.open = true;
    r.startedAt = QDateTime::currentDateTime();
    r.clock.start();
    r.lastNotify = 0.0;
    r.buffer = QByteArray::fromStdString(RecordHeaderText(r.format));
    if (std::string why = WriteBuffer(); !why.empty()) { // not even the header: refused at once
        error = why;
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
    const double now = r.clock.elapsed() / 1000.0;
    if (r.streamEnded >= 0.0) { // a stream starts again: the pause is a gap, never bridged
        BufferGapRow(now - r.streamEnded);
        r.streamEnded = -1.0;
    }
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
    r.buffer.append(QByteArray::fromStdString(RecordRow(SampleOfStream(now), r.format)));
    r.rowEnds.push_back(r.buffer.size()); // counted once it is in the file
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
        r.streamEnded = r.clock.elapsed() / 1000.0;
    if (r.open && FlushRows())
        Notify();
}

void RecordStop()
{
    Recorder& r = rec();
    if (!r.open)
        return;
    if (FlushRows()) {
        Close();
        Notify();
    }
}

void RecordGap(double stalledSeconds)
{
    Recorder& r = rec();
    r.stall = 0.0;
    if (!r.open)
        return;
    BufferGapRow(stalledSeconds);
    FlushRows();
    Notify();
}

void RecordStall(double seconds)
{
    rec().stall = seconds;
    if (rec().open) // an ended recording has said why once; a stream's end must not repeat it
        Notify();
}

double RecordStallSeconds() { return rec().stall; }

void RecordParameterChange(const char* cause)
{
    Recorder& r = rec();
    if (r.open && !r.contextDue) // before the first row the context takes the set of that row
        NoteChange(r.clock.elapsed() / 1000.0, cause, parameter);
}

bool Recording() { return rec().open; }
long RecordRows() { return rec().rows; }
const std::string& RecordPath() { return rec().path; }
const std::string& RecordError() { return rec().error; }
const std::string& RecordWarning() { return rec().warning; }
void SetRecordListener(void (*listener)()) { rec().listener = listener; }
