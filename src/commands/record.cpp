#include "commands/record.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <charconv>
#include <vector>

#include "link/com232.h"
#include "params/parameter.h"

namespace {

constexpr double kFlushSeconds = 1.0;
constexpr double kNotifySeconds = 0.25;

// Fixed decimals whatever the user's locale (a decimal comma would split CSV fields).
void AppendFixed(std::string& out, double v, int decimals)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    out.append(buf, r.ptr);
}

void AppendInt(std::string& out, long long v)
{
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

struct Recorder {
    QFile file;
    std::string path;
    std::string error;
    QByteArray buffer;
    std::vector<qsizetype> rowEnds; // where each measurement row in the buffer ends
    qint64 fileSize = 0;            // bytes of whole lines in the file
    QElapsedTimer clock;
    double lastFlush = 0.0;
    double lastNotify = 0.0;
    long rows = 0;
    double stall = 0.0;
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
bool Flush()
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

} // namespace

const char* ToleranceVerdict(const RecordSample& s)
{
    const int upper = std::min(s.teach + s.upperTolerance, s.virtPixel - 1);
    const int lower = std::max(s.teach - s.lowerTolerance, 1);
    if (s.mvalue > upper)
        return "HIGH";
    if (s.mvalue < lower)
        return "LOW";
    return "OK";
}

std::string RecordHeader()
{
    return "time (ISO 8601),t (s),left edge (px),right edge (px),value (px),value (mm),tolerance,"
           "edges,diagnostics (hex),video max (ADC),analog max (px),analog min (px),"
           "paper trigger (ADC),IN0,paper trigger input\n";
}

std::string RecordRow(const RecordSample& s)
{
    std::string row;
    row.reserve(128);
    row += s.wallTime;
    row += ',';
    AppendFixed(row, s.seconds, 3);
    for (uint16_t v : {s.ledge, s.redge, s.mvalue}) {
        row += ',';
        AppendInt(row, v);
    }
    row += ',';
    AppendFixed(row, s.umValue / 1000.0, 3);
    row += ',';
    row += ToleranceVerdict(s);
    row += ',';
    AppendInt(row, s.edgeCount);
    static const char hex[] = "0123456789ABCDEF";
    row += ",0x";
    for (int shift = 12; shift >= 0; shift -= 4)
        row += hex[(s.diagState >> shift) & 0xF];
    for (uint16_t v : {s.videoMax, s.anaMax, s.anaMin, s.paperTrigger}) {
        row += ',';
        AppendInt(row, v);
    }
    row += (s.inState & 1) ? ",1" : ",0";
    row += (s.inState & 2) ? ",1\n" : ",0\n";
    return row;
}

std::string IsoWallTime(const QDateTime& t)
{
    return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODateWithMs).toStdString();
}

RecordSample SampleOfStream(double seconds)
{
    RecordSample s;
    s.wallTime = IsoWallTime(QDateTime::currentDateTime());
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
    r.rows = 0;
    r.fileSize = 0;
    r.rowEnds.clear();
    r.open = true;
    r.clock.start();
    r.lastNotify = 0.0;
    r.buffer = QByteArray::fromStdString(RecordHeader());
    if (std::string why = WriteBuffer(); !why.empty()) { // not even the header: refused at once
        error = why;
        Close();
        return false;
    }
    if (!r.timer) {
        r.timer = new QTimer(QCoreApplication::instance());
        r.timer->setInterval(int(kFlushSeconds * 1000));
        QObject::connect(r.timer, &QTimer::timeout, [] {
            if (!rec().buffer.isEmpty())
                Flush();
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
    r.buffer.append(QByteArray::fromStdString(RecordRow(SampleOfStream(now))));
    r.rowEnds.push_back(r.buffer.size()); // counted once it is in the file
    if (now - r.lastFlush >= kFlushSeconds && !Flush())
        return;
    if (now - r.lastNotify >= kNotifySeconds) {
        r.lastNotify = now;
        Notify();
    }
}

void RecordFlush()
{
    if (rec().open && Flush())
        Notify();
}

void RecordStop()
{
    Recorder& r = rec();
    if (!r.open)
        return;
    if (Flush()) {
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
    const double now = r.clock.elapsed() / 1000.0;
    const double from = std::max(0.0, now - stalledSeconds);
    const QDateTime wallNow = QDateTime::currentDateTime();
    char t[32], len[32];
    std::snprintf(t, sizeof t, "%.3f", from);
    std::snprintf(len, sizeof len, "%.1f", stalledSeconds);
    // The columns of a row, the values empty: the tolerance column says what the gap was.
    std::string row = IsoWallTime(wallNow.addMSecs(-static_cast<qint64>(stalledSeconds * 1000.0))) + "," + t +
                      ",,,,,GAP until " + IsoWallTime(wallNow) + " (" + len + " s)";
    const std::string header = RecordHeader();
    const size_t columns = static_cast<size_t>(std::count(header.begin(), header.end(), ','));
    row += std::string(columns - static_cast<size_t>(std::count(row.begin(), row.end(), ',')), ',') + "\n";
    r.buffer.append(QByteArray::fromStdString(row));
    Flush();
    Notify();
}

void RecordStall(double seconds)
{
    rec().stall = seconds;
    if (rec().open) // an ended recording has said why once; a stream's end must not repeat it
        Notify();
}

double RecordStallSeconds() { return rec().stall; }

bool Recording() { return rec().open; }
long RecordRows() { return rec().rows; }
const std::string& RecordPath() { return rec().path; }
const std::string& RecordError() { return rec().error; }
void SetRecordListener(void (*listener)()) { rec().listener = listener; }
