/*
 * Gathers the state of the sensor, parameters, video profile, analysed measurements and logged
 * changes into one CommissioningReport, then renders that value as plain text or as an A4 PDF.
 * CommissioningReportNow is the collecting step; text and PDF writers read the report and its
 * label/value rows, though the video graph is fetched from the panel while page one is painted.
 * Page breaks of the changes are measured during collection, so the page total is known before the
 * first footer. Drawing works in points with y growing downward, each helper taking or returning
 * the y where the next block begins. The menu commands at the end choose a path, run the work and
 * put the outcome in the status line.
 */
#include "commands/report.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QJsonArray>
#include <QJsonObject>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "analysis/sets.h"
#include "commands/export.h"
#include "commands/session.h"
#include "link/com232.h"
#include "link/ops.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "params/parameter.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "views/panelmap.h"
#include "views/reference.h"
#include "views/video.h"

namespace {

// The receipts of this session are those from here on.
const std::string programStart = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();

// Upper limit for the roll graph's buckets. MeasurementPart asks for a third of the frame count,
// so 300 frames give 100 buckets and the limit is reached at 1500 frames.
constexpr int kEnvelopeBuckets = 500;

// The first row of the changes on each page of them (below, with the page geometry).
std::vector<size_t> ChangePageStarts(const ReportSection& s);
constexpr int kHistogramBins = 50;

// Text beyond 255 characters is cut off. The arguments go to snprintf as they are, so their types
// must match the conversions; this is why callers cast small integers to unsigned for %u.
std::string Format(const char* fmt, auto... args)
{
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

// A number of the report, or "undefined": what a range cannot define is never shown as 0.
std::string Figure(double v, const char* fmt)
{
    // NaN and both infinities count as undefined, so callers can pass a statistic straight on
    // without testing it first.
    return std::isfinite(v) ? Format(fmt, v) : std::string("undefined");
}

std::string PixelsAndMillimetres(double px, double mm)
{
    if (!std::isfinite(px))
        return "undefined";
    return Format("%.2f px = %.4f mm", px, mm);
}

// The sensor's own text, printable: it came over the line.
std::string Printable(const char* text, size_t size)
{
    // The text ends at the first zero byte or at the buffer's size, whichever comes first, so a
    // buffer filled to its end without a terminator is not read past.
    std::string out(text, strnlen(text, size));
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
            c = ' ';
    return out;
}

std::string UtcOfMs(double ms)
{
    // Needs a finite value, since llround has no meaningful result for NaN or infinity; TimeText
    // tests the epoch before it calls this.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(ms)), Qt::UTC)
        .toString(Qt::ISODateWithMs)
        .toStdString();
}

ReportSection SensorSection()
{
    ReportSection s{"Sensor", {}};
    const Identification& id = LastIdentification();
    // Both conditions are needed: a served identification with a version of 0 still goes to the
    // other branch, and no model or firmware rows are written.
    if (id.outcome == Identity::Served && softversion != 0) {
        s.rows.emplace_back("Model", ModelName());
        s.rows.emplace_back("Firmware", FirmwareVersionText(softversion));
        s.rows.emplace_back("Firmware text", Printable(szVersion.data(), szVersion.size()));
        s.rows.emplace_back("Pixels", std::to_string(ccdvirtpixel));
    } else {
        // Indexed by the numeric value of Identity, so the order and number of these texts have to
        // follow that enumeration. An outcome added there without a text here would read past the
        // end of the array.
        static const char* const kOutcome[] = {"none on the line", "not identified", "refused", "identified"};
        std::string text = std::string("no sensor identified (") + kOutcome[static_cast<int>(id.outcome)] + ")";
        if (!id.reason.empty())
            text += ": " + id.reason;
        s.rows.emplace_back("Sensor", text);
    }
    s.rows.emplace_back("Port", Format("COM%u", unsigned(rs232port)) + " (" + ComPortDevice(rs232port) + ")");
    s.rows.emplace_back("Baud rate", std::to_string(LineBaudRate()));
    return s;
}

// The fields as the parameter file names them.
ReportSection ParameterSection()
{
    ReportSection s{"Parameter set (the program's working copy, as a parameter file holds it)", {}};
    // Reads the global working copy, so the panels' values must have been taken over before;
    // CommissioningReportNow does that as its first step.
    for (const ParaField& f : kParaFields)
        s.rows.emplace_back(std::string(f.section) + " " + f.key, std::to_string(ParaValue(parameter, f)));
    return s;
}

// The hasProfile result later decides whether the first page draws the video graph. The reference
// rows do not depend on it: a reference can be present while no profile was received.
ReportSection ProfileSection(bool& hasProfile)
{
    ReportSection s{"Video profile", {}};
    hasProfile = HasVideoProfile();
    s.rows.emplace_back("Profile", hasProfile ? (LastVideoProfile().raw ? "the last one received (raw view)"
                                                                         : "the last one received")
                                              : "none received in this session");
    if (!HasVideoReference())
        return s;
    s.rows.emplace_back("Reference", VideoReferenceOrigin());
    const ProfileDifference d = LargestDifference();
    // The sign is printed for positive values too: +12 means the profile lies 12 ADC above the
    // reference at that pixel. When no difference is defined, the reason takes the place of the
    // figure.
    s.rows.emplace_back("Largest difference",
                        d.defined ? Format("%+d ADC at %g px (profile minus reference)", d.value, d.x) : d.why);
    return s;
}

// A time of the range: the clock for the session, seconds into a replayed recording.
std::string TimeText(double t, bool session)
{
    // The epoch is in milliseconds and t in seconds, hence the factor: with an epoch of 1000000
    // and t = 2.5 the clock time is that of millisecond 1002500.
    if (session && std::isfinite(SessionEpochMs()))
        return UtcOfMs(SessionEpochMs() + t * 1000.0);
    return Format("%.3f s into the replayed recording", t);
}

// Expects at least one frame in st; MeasurementPart returns before this call when the count is 0.
void StatisticsRows(ReportSection& s, const Stats& st, const History& h, bool session)
{
    s.rows.emplace_back("Frames", std::to_string(st.count));
    if (h.Dropped() > 0)
        s.rows.emplace_back("Cut", std::to_string(h.Dropped()) + " older frames left the history at its cap");
    s.rows.emplace_back("Out of tolerance",
                        std::to_string(st.outOfTolerance) + Figure(st.outOfToleranceShare * 100.0, " (%.2f %%)"));
    s.rows.emplace_back("Mean", PixelsAndMillimetres(st.px.mean, st.mm.mean));
    s.rows.emplace_back("Standard deviation", PixelsAndMillimetres(st.px.stdev, st.mm.stdev));
    s.rows.emplace_back("Minimum", PixelsAndMillimetres(st.px.min, st.mm.min));
    s.rows.emplace_back("Maximum", PixelsAndMillimetres(st.px.max, st.mm.max));
    s.rows.emplace_back("Peak to peak", PixelsAndMillimetres(st.px.peakToPeak, st.mm.peakToPeak));
    s.rows.emplace_back("Cp", Figure(st.px.cp, "%.3f"));
    s.rows.emplace_back("Cpk", Figure(st.px.cpk, "%.3f"));
    if (st.band.known)
        s.rows.emplace_back("Tolerance band", Format("%d to %d px, teach value %u px", LowerLimit(st.band),
                                                     UpperLimit(st.band), unsigned(st.band.teach)));
    s.rows.emplace_back("Source", session ? "this session's measurements" : "a replayed recording");
}

// Statistics, histogram and roll graph of the analysed range; rows in words when there is none.
void MeasurementPart(CommissioningReport& r)
{
    r.statistics.title = "Statistics";
    const History& h = AnalysisHistory();
    // Told apart by address, not by content, so h has to stay a reference. A copy would never
    // equal the session's history, and live measurements would then be labelled as a replayed
    // recording.
    const bool session = &h == &SessionHistory();
    double t0 = kUndefined, t1 = kUndefined;
    AnalysisRange(t0, t1);
    // The range limits start as undefined, so a call to AnalysisRange that sets nothing is caught
    // here together with an empty history. The statistics then hold a single row in words.
    if (h.Size() == 0 || !std::isfinite(t0) || !std::isfinite(t1)) {
        r.statistics.rows.emplace_back("Measurement", "none: nothing was streamed in this session");
        return;
    }
    r.band = AnalysisBand();
    const Stats st = h.StatsOf(t0, t1, r.band);
    r.statistics.rows.emplace_back("From", TimeText(t0, session));
    r.statistics.rows.emplace_back("To", TimeText(t1, session));
    r.statistics.rows.emplace_back("Duration", Format("%.3f s", t1 - t0));
    // From, To and Duration are already in the rows and stay there, so the reader sees which range
    // was empty. Leaving before hasMeasurement is set keeps the second page from drawing graphs
    // without data.
    if (st.count == 0) {
        r.statistics.rows.emplace_back("Measurement", "none in the analysed range");
        return;
    }
    StatisticsRows(r.statistics, st, h, session);
    r.hasMeasurement = true;
    r.t0 = t0;
    r.t1 = t1;
    // The histogram spans the frames and the band, so that both are seen against each other.
    double lo = st.px.min, hi = st.px.max;
    // Frames from 480 to 520 with a band of 450 to 550 give a span of 450 to 550; with a band of
    // 490 to 510 the span stays 480 to 520.
    if (r.band.known) {
        lo = std::min(lo, double(LowerLimit(r.band)));
        hi = std::max(hi, double(UpperLimit(r.band)));
    }
    r.histogram = h.HistogramOf(t0, t1, kHistogramBins, r.band, lo, hi);
    // Fewer buckets than frames: a bucket without a frame is a gap, not a pause between frames.
    r.envelope = h.Envelope(t0, t1, int(std::clamp<int64_t>(st.count / 3, 1, kEnvelopeBuckets)));
}

// A key that is absent yields an undefined JSON value, which falls through to "unknown" just as
// null does, so a receipt lacking a before or after value still gives a readable line.
std::string ReceiptValue(const QJsonValue& v)
{
    if (v.isString())
        return v.toString().toStdString();
    if (v.isDouble())
        return std::to_string(v.toInteger());
    return "unknown";
}

// "SEND EEPROM of /dev/ttyUSB0, verified: <outcome>. Changed: Power 500 -> 720, ..."
std::string ReceiptText(const QJsonObject& r)
{
    // Has three states: true, false, and anything that is not a boolean, such as null or an absent
    // key, which reads "not checked". Converting straight to bool would turn the third state into
    // "not verified".
    const QJsonValue v = r["verified"];
    std::string text = r["operation"].toString().toStdString() + " " + r["target"].toString().toStdString() + " of " +
                       r["device"].toString().toStdString() + ", " +
                       (v.isBool() ? (v.toBool() ? "verified" : "not verified") : "not checked");
    if (const std::string outcome = r["outcome"].toString().toStdString(); !outcome.empty())
        text += ": " + outcome;
    // Joined with ", " between entries only. An absent or empty list leaves this empty, and the
    // text then ends in "Changed: nothing".
    std::string fields;
    for (const QJsonValue& f : r["fields"].toArray())
        fields += (fields.empty() ? "" : ", ") + f["key"].toString().toStdString() + " " +
                  ReceiptValue(f["before"]) + " -> " + ReceiptValue(f["after"]);
    return text + ". Changed: " + (fields.empty() ? "nothing" : fields);
}

ReportSection ChangesSection()
{
    ReportSection s{"Changes in this session", {}};
    if (SetsDirectory().empty()) {
        s.rows.emplace_back("Changes", "not known: no commissioning log is kept");
        return s;
    }
    const LogRead log = ReadLog(SetsDirectory(), programStart, "");
    if (!log.error.empty())
        s.rows.emplace_back("Log", "not read: " + log.error);
    for (const std::string& note : log.notes)
        s.rows.emplace_back("Log", note);
    for (const QJsonObject& r : log.receipts) {
        // The first 19 characters of an ISO time are date and time to the second, so fractions and
        // the zone mark fall away. The "T" at index 10 becomes a space; the length test protects
        // against a time that is short or absent.
        std::string time = r["time"].toString().toStdString().substr(0, 19);
        if (time.size() > 10)
            time[10] = ' ';
        s.rows.emplace_back(time, ReceiptText(r));
    }
    // Written only when the log was read without an error. After a failed read an empty list
    // proves nothing, and the "Log" row with the error stands alone instead of a claim that
    // nothing was changed.
    if (log.receipts.empty() && log.error.empty())
        s.rows.emplace_back("Changes", "No changes to the sensor in this session.");
    return s;
}

} // namespace

CommissioningReport CommissioningReportNow()
{
    CommissioningReport r;
    // Has to come before the parameter section is built; otherwise edits still standing in the
    // panels would be left out of the report.
    GetPanelValues(); // what the panels show is the set
    r.title = "DRAV-Vovov commissioning report";
    r.created = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
    r.program = std::string("DRAV-Vovov ") + DRAV_VERSION;
    r.sensor = SensorSection();
    r.parameters = ParameterSection();
    r.profile = ProfileSection(r.hasProfile);
    MeasurementPart(r);
    r.changes = ChangesSection();
    // Needs the finished changes, as it measures the wrapped height of each row. Rows added
    // afterwards would be missing from the page breaks.
    r.changePages = ChangePageStarts(r.changes);
    // The first two pages are fixed and the changes have at least one page, even with no rows, so
    // the total is 3 or more. Two change pages make 4.
    r.pages = 2 + int(r.changePages.size());
    return r;
}

// Carries the same rows as the PDF in the same order, but neither the graphs nor the page
// division. A value that contains line breaks is written as it is.
std::string CommissioningReportText(const CommissioningReport& r)
{
    std::string out = r.title + "\n" + "Created " + r.created + " by " + r.program + "\n";
    for (const ReportSection* s : {&r.sensor, &r.parameters, &r.profile, &r.statistics, &r.changes}) {
        out += "\n" + s->title + "\n";
        for (const auto& [label, value] : s->rows)
            out += label + ": " + value + "\n";
    }
    return out;
}

// ---- the pages -------------------------------------------------------------------------------------

namespace {

// Page geometry in points (1/72 inch) on A4.
constexpr double kPageWidth = 595.0, kPageHeight = 842.0, kMargin = 42.0;
// Comes to 595 - 84 = 511 points.
constexpr double kContentWidth = kPageWidth - 2 * kMargin;
constexpr double kBodySize = 9.0, kSmallSize = 7.5;

// The window's colours: limits dark green, the teach value black, measured values red, the
// histogram's bars as the Analysis window draws them.
const QColor kInk(0, 0, 0), kGrid(200, 200, 200), kTeachColor(0, 0, 0), kLimitColor(0, 128, 0),
    kDataColor(255, 0, 0), kBarColor(120, 150, 200);

// The pixel size must be a whole number, so 7.5 becomes 8 and 8.5 becomes 9, while DrawSection
// derives its line height from the unrounded size. A size in font points would be scaled by the
// device's resolution on top of the painter's own scale.
QFont Font(double size, bool bold = false)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(std::max(1, int(std::lround(size)))); // painter units are points
    f.setBold(bold);
    return f;
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Draws a section's title (if any) and rows from `y` down in a column; returns the y below it.
double DrawSection(QPainter& p, const ReportSection& s, double x, double y, double width, double labelWidth,
                   double size = kBodySize)
{
    p.setPen(kInk);
    if (!s.title.empty()) {
        p.setFont(Font(11.0, true));
        p.drawText(QRectF(x, y, width, 16.0), Qt::AlignLeft | Qt::AlignVCenter, Q(s.title));
        y += 19.0;
    }
    p.setFont(Font(size));
    const double line = size * 1.45;
    for (const auto& [label, value] : s.rows) {
        p.drawText(QRectF(x, y, labelWidth, line), Qt::AlignLeft | Qt::AlignVCenter, Q(label));
        const QRectF valueBox(x + labelWidth, y, width - labelWidth, line * 3);
        // Measured with the same box and flags as the drawing below, so the next row starts
        // beneath the wrapped value and not on top of it.
        const QRectF used = p.boundingRect(valueBox, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, Q(value));
        p.drawText(valueBox, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, Q(value));
        // A row takes at least one line, 13.05 points at size 9; a value that wraps to a height of
        // 24 takes 26.
        y += std::max(line, used.height() + 2.0);
    }
    return y + 8.0;
}

// The parameter rows in two columns under the title.
double DrawParameters(QPainter& p, const ReportSection& s, double y)
{
    // Draws the title alone, through a section without rows, and takes back the 8 points that
    // DrawSection leaves below a section, so both columns start right under the title.
    y = DrawSection(p, ReportSection{s.title, {}}, kMargin, y, kContentWidth, 0.0) - 8.0;
    // Rounded up, so 7 rows split into 4 and 3. The left column never has fewer rows than the
    // right, which is why its end is returned as the bottom of both.
    const size_t half = (s.rows.size() + 1) / 2;
    const ReportSection left{"", {s.rows.begin(), s.rows.begin() + long(half)}};
    const ReportSection right{"", {s.rows.begin() + long(half), s.rows.end()}};
    const double column = kContentWidth / 2;
    const double end = DrawSection(p, left, kMargin, y, column - 8.0, 150.0, kSmallSize + 1.0);
    DrawSection(p, right, kMargin + column, y, column - 8.0, 150.0, kSmallSize + 1.0);
    return end;
}

// Maps data values onto a rectangle of the page. Both axes need a nonzero extent because At
// divides by it; the graph functions ensure this by widening their limits before they build one.
struct Axes {
    QRectF area;
    double x0, x1, y0, y1;
    QPointF At(double x, double y) const
    {
        // The y term is subtracted from the bottom because page coordinates grow downward while
        // data values grow upward. With x from 0 to 10 in an area starting at 42 and 100 wide, x =
        // 5 lands at 92.
        return {area.left() + (x - x0) / (x1 - x0) * area.width(), area.bottom() - (y - y0) / (y1 - y0) * area.height()};
    }
};

QString AxisNumber(double v) { return QString::number(v, 'g', 5); }

void DrawFrame(QPainter& p, const Axes& a, const QString& xLabel, const QString& yLabel)
{
    p.setPen(QPen(kInk, 0.6));
    // The histogram calls this with its bar brush still set; without this line the rectangle would
    // be filled and cover the graph already drawn.
    p.setBrush(Qt::NoBrush);
    p.drawRect(a.area);
    p.setFont(Font(kSmallSize));
    p.drawText(QRectF(a.area.left(), a.area.bottom() + 2, a.area.width(), 10), Qt::AlignCenter, xLabel);
    for (double v : {a.x0, a.x1})
        p.drawText(QRectF(a.At(v, a.y0).x() - 30, a.area.bottom() + 2, 60, 10), Qt::AlignCenter, AxisNumber(v));
    for (double v : {a.y0, a.y1})
        p.drawText(QRectF(a.area.left() - 48, a.At(a.x0, v).y() - 5, 45, 10), Qt::AlignRight | Qt::AlignVCenter,
                   AxisNumber(v));
    p.drawText(QRectF(a.area.left(), a.area.top() - 12, a.area.width(), 10), Qt::AlignLeft, yLabel);
}

// A horizontal (roll graph) or vertical (histogram) mark of the band.
void DrawBand(QPainter& p, const Axes& a, const ToleranceBand& b, bool vertical)
{
    if (!b.known)
        return;
    const std::pair<double, QColor> marks[] = {
        {LowerLimit(b), kLimitColor}, {UpperLimit(b), kLimitColor}, {double(b.teach), kTeachColor}};
    for (const auto& [v, color] : marks) {
        // The line style follows from the colour: the teach value is solid, the limits dashed.
        // Giving a limit the teach colour would also make it solid. Marks outside the axes are
        // skipped below instead of being drawn beyond the frame.
        p.setPen(QPen(color, 0.8, color == kTeachColor ? Qt::SolidLine : Qt::DashLine));
        if (vertical && v >= a.x0 && v <= a.x1)
            p.drawLine(a.At(v, a.y0), a.At(v, a.y1));
        else if (!vertical && v >= a.y0 && v <= a.y1)
            p.drawLine(a.At(a.x0, v), a.At(a.x1, v));
    }
}

// A legend under a graph: a line (or a filled box) and its name for each entry, side by side.
struct LegendEntry {
    const char* name;
    QColor color;
    Qt::PenStyle style; // Qt::NoPen: a filled box
};

void DrawLegend(QPainter& p, const QRectF& area, std::initializer_list<LegendEntry> entries)
{
    p.setFont(Font(kSmallSize));
    const QFontMetricsF fm(p.font());
    double x = area.left();
    // Leaves room for the axis numbers and the axis label, which occupy the strip from 2 to 12
    // points below the area.
    double y = area.bottom() + 16;
    for (const LegendEntry& e : entries) {
        // The sample is 18 wide, followed by a gap of 4, the name, and 12 before the next entry; a
        // name 60 wide takes 94 in all.
        const double width = 18 + 4 + fm.horizontalAdvance(e.name) + 12;
        // An entry that would cross the right edge starts a new row. The first test exempts an
        // entry already at the left edge, so one wider than the whole area does not leave an empty
        // row above it.
        if (x > area.left() && x + width > area.right()) {
            x = area.left();
            y += 11;
        }
        if (e.style == Qt::NoPen) {
            p.setPen(Qt::NoPen);
            p.setBrush(e.color);
            p.drawRect(QRectF(x, y + 2, 18, 6));
        } else {
            p.setPen(QPen(e.color, 1.0, e.style));
            p.drawLine(QPointF(x, y + 5), QPointF(x + 18, y + 5));
        }
        p.setPen(kInk);
        p.setBrush(Qt::NoBrush);
        p.drawText(QRectF(x + 22, y, width, 10), Qt::AlignLeft | Qt::AlignVCenter, e.name);
        x += width;
    }
}

void DrawHistogram(QPainter& p, const QRectF& area, const Histogram& h)
{
    // Needs at least one bin, as the result of max_element is dereferenced. The lower limit of 1
    // keeps the y axis from collapsing to zero height when all bins are empty.
    const int64_t most = std::max<int64_t>(1, *std::max_element(h.bins.begin(), h.bins.end()));
    // The right end follows from the bins, not from the range asked for: a start of 450 with 50
    // bins of 2 px ends at 550.
    const Axes a{area, double(h.lo), double(h.lo + h.width * int(h.bins.size())), 0.0, double(most)};
    p.setPen(Qt::NoPen);
    p.setBrush(kBarColor);
    for (size_t i = 0; i < h.bins.size(); ++i) {
        const double left = h.lo + double(i) * h.width;
        p.drawRect(QRectF(a.At(left, double(h.bins[i])), a.At(left + h.width, 0.0)).normalized());
    }
    // Drawn after the bars so that the band's lines stay visible across them.
    DrawBand(p, a, h.band, true);
    DrawFrame(p, a, Format("position (px), %d px a bin", h.width).c_str(), "frames");
    DrawLegend(p, area, {{"frames in a bin", kBarColor, Qt::NoPen}, {"tolerance limits", kLimitColor, Qt::DashLine},
                         {"teach value", kTeachColor, Qt::SolidLine}});
}

void DrawRollGraph(QPainter& p, const QRectF& area, const CommissioningReport& r)
{
    // Starts inverted so that the first value replaces both. At least one bucket with frames or a
    // known band is needed to make them finite; the page calls this only when the range holds a
    // measurement.
    double lo = INFINITY, hi = -INFINITY;
    for (const Bucket& b : r.envelope)
        if (b.count > 0) {
            lo = std::min(lo, b.min);
            hi = std::max(hi, b.max);
        }
    if (r.band.known) {
        lo = std::min(lo, double(LowerLimit(r.band)));
        hi = std::max(hi, double(UpperLimit(r.band)));
    }
    // Adds 5 percent at each end but at least 1 px: 480 to 520 is shown as 478 to 522, and a
    // constant 500 as 499 to 501. Without the minimum a constant value would give an axis of zero
    // height.
    const double pad = std::max(1.0, (hi - lo) * 0.05);
    // The time axis counts from the start of the range, hence r.t0 is subtracted from each bucket
    // time below. The minimum of 1e-3 s covers a range that holds a single instant.
    const Axes a{area, 0.0, std::max(r.t1 - r.t0, 1e-3), std::floor(lo - pad), std::ceil(hi + pad)};
    DrawBand(p, a, r.band, false);
    // Each bucket as the area of its minimum to maximum over its time, joined to the one
    // before unless a gap lies between (a bucket without frames is one).
    p.setPen(QPen(kDataColor, 0.7));
    p.setBrush(kDataColor);
    const Bucket* previous = nullptr;
    for (const Bucket& b : r.envelope) {
        if (b.count == 0) {
            previous = nullptr;
            continue;
        }
        // The pen has the data colour as well, so a bucket whose minimum equals its maximum, a
        // rectangle without height, still shows as a line.
        p.drawRect(QRectF(a.At(b.t0 - r.t0, b.max), a.At(b.t1 - r.t0, b.min)));
        // Joins the middle of the earlier bucket at its end to the middle of this one at its
        // start: 500 to 510 followed by 504 to 508 is joined from 505 to 506. An empty bucket has
        // reset previous, and gapBefore covers a gap between two buckets that both hold frames.
        if (previous && !b.gapBefore)
            p.drawLine(a.At(previous->t1 - r.t0, (previous->min + previous->max) / 2),
                       a.At(b.t0 - r.t0, (b.min + b.max) / 2));
        previous = &b;
    }
    p.setBrush(Qt::NoBrush);
    DrawFrame(p, a, "seconds into the range", "position (px), minimum to maximum");
    DrawLegend(p, area, {{"tolerance limits", kLimitColor, Qt::DashLine}, {"teach value", kTeachColor, Qt::SolidLine},
                         {"measured value, minimum to maximum", kDataColor, Qt::NoPen}});
}

// The video graph as the window draws it, at most the page's width and `height` high.
void DrawVideoGraph(QPainter& p, double y, double height)
{
    QImage image;
    // Without an image the space stays blank and the rest of the report is still produced. The
    // test for a null image also keeps the scale below from dividing by zero.
    if (GraphImage(pPA, PANEL_VIDEOGRAPH, 4.0, image) != 0 || image.isNull())
        return;
    // The smaller ratio keeps the proportions and fits both ways: an image of 2044 by 800 with 300
    // points of height left is scaled by 0.25 to 511 by 200.
    const double scale = std::min(kContentWidth / image.width(), height / image.height());
    p.drawImage(QRectF(kMargin, y, image.width() * scale, image.height() * scale), image);
}

// Identity, parameter set and the video profile.
void DrawFirstPage(QPainter& p, const CommissioningReport& r)
{
    p.setPen(kInk);
    p.setFont(Font(18.0, true));
    p.drawText(QRectF(kMargin, kMargin, kContentWidth, 24), Qt::AlignLeft | Qt::AlignVCenter, Q(r.title));
    p.setFont(Font(kBodySize));
    p.drawText(QRectF(kMargin, kMargin + 26, kContentWidth, 14), Qt::AlignLeft | Qt::AlignVCenter,
               Q("Created " + r.created + " by " + r.program));
    double y = DrawSection(p, r.sensor, kMargin, kMargin + 54, kContentWidth, 110.0);
    y = DrawParameters(p, r.parameters, y + 4.0);
    y = DrawSection(p, r.profile, kMargin, y + 4.0, kContentWidth, 110.0);
    if (r.hasProfile)
        DrawVideoGraph(p, y, kPageHeight - kMargin - y);
}

// Statistics with the histogram, and the roll graph of the range.
void DrawSecondPage(QPainter& p, const CommissioningReport& r)
{
    // With a measurement the rows take 52 percent of the width and the histogram stands beside
    // them; without one the explanation may use the full width.
    const double statsWidth = r.hasMeasurement ? kContentWidth * 0.52 : kContentWidth;
    const double below = DrawSection(p, r.statistics, kMargin, kMargin, statsWidth, 100.0);
    if (!r.hasMeasurement)
        return;
    DrawHistogram(p, QRectF(kMargin + statsWidth + 50, kMargin + 34, kContentWidth - statsWidth - 56, 170),
                  r.histogram);
    // The histogram ends at 246 and its legend rows start at 262, 273 and 284, so 302 is the
    // highest place for the roll graph's title. Longer statistics push it further down.
    const double y = std::max(below, kMargin + 250.0) + 10.0; // below the histogram and its legend
    p.setFont(Font(11.0, true));
    p.setPen(kInk);
    p.drawText(QRectF(kMargin, y, kContentWidth, 16), Qt::AlignLeft | Qt::AlignVCenter, "Roll graph of the range");
    DrawRollGraph(p, QRectF(kMargin + 46, y + 34, kContentWidth - 50, 260), r);
}

constexpr double kChangeLabelWidth = 96.0;
constexpr double kChangeTop = kMargin + 19.0; // below the page's title

// What one receipt takes on its page: the value wraps in its column.
QRectF ChangeValueBox(double y) { return {kMargin + kChangeLabelWidth, y, kContentWidth - kChangeLabelWidth, 400.0}; }

// Both the page breaks and the drawing advance by this height, so font, box and flags must match
// those DrawChangesPage uses for the value. If they differed, rows would overlap or run past the
// page's end.
double ChangeRowHeight(const std::pair<std::string, std::string>& row)
{
    const QFontMetricsF m(Font(kBodySize));
    const QRectF used = m.boundingRect(ChangeValueBox(0.0), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                                       Q(row.second));
    return std::max(kBodySize * 1.45, used.height() + 2.0) + 4.0;
}

// The changes, page by page: each receipt whole on one page.
void DrawChangesPage(QPainter& p, const CommissioningReport& r, size_t page)
{
    const ReportSection& s = r.changes;
    p.setPen(kInk);
    p.setFont(Font(11.0, true));
    p.drawText(QRectF(kMargin, kMargin, kContentWidth, 16.0), Qt::AlignLeft | Qt::AlignVCenter,
               Q(page == 0 ? s.title : s.title + " (continued)"));
    if (page >= r.changePages.size())
        return;
    // The next page's first row ends this page, and the last page runs to the end of the rows.
    // With starts of 0 and 12 and 20 rows, the pages hold rows 0 to 11 and 12 to 19.
    const size_t end = page + 1 < r.changePages.size() ? r.changePages[page + 1] : s.rows.size();
    p.setFont(Font(kBodySize));
    double y = kChangeTop;
    for (size_t i = r.changePages[page]; i < end; ++i) {
        const double h = ChangeRowHeight(s.rows[i]);
        p.drawText(QRectF(kMargin, y, kChangeLabelWidth, kBodySize * 1.45), Qt::AlignLeft | Qt::AlignVCenter,
                   Q(s.rows[i].first));
        p.drawText(ChangeValueBox(y), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, Q(s.rows[i].second));
        y += h;
    }
}

// The page number counts from 1, unlike the index DrawChangesPage takes.
void DrawFooter(QPainter& p, const CommissioningReport& r, int page)
{
    p.setPen(QColor(90, 90, 90));
    p.setFont(Font(kSmallSize));
    p.drawText(QRectF(kMargin, kPageHeight - kMargin + 12, kContentWidth, 10), Qt::AlignLeft | Qt::AlignVCenter,
               Q(r.title + ", " + r.created));
    p.drawText(QRectF(kMargin, kPageHeight - kMargin + 12, kContentWidth, 10), Qt::AlignRight | Qt::AlignVCenter,
               QString("page %1 of %2").arg(page).arg(r.pages));
}

std::vector<size_t> ChangePageStarts(const ReportSection& s)
{
    // The first page exists even when there are no rows, so the result is never empty and
    // starts.back() below is valid.
    std::vector<size_t> starts{0};
    double y = kChangeTop;
    for (size_t i = 0; i < s.rows.size(); ++i) {
        const double h = ChangeRowHeight(s.rows[i]);
        // The limit is 800 and rows begin at 61: with rows 20 high, 36 of them end at 781, the
        // next would reach 801, and index 36 starts a new page. The second test keeps a row taller
        // than a page where it is when it is already the first one there; otherwise its start
        // would be entered twice.
        if (y + h > kPageHeight - kMargin && i > starts.back()) {
            starts.push_back(i);
            y = kChangeTop;
        }
        y += h;
    }
    return starts;
}

} // namespace

bool WriteCommissioningReport(const std::string& path, const CommissioningReport& r, std::string& error)
{
    if (std::string why; !RegularOrAbsent(path, &why)) {
        error = path + " " + why;
        return false;
    }
    // Whole or not at all: a failure leaves whatever stood at the path as it was.
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly)) {
        error = file.errorString().toStdString();
        return false;
    }
    QPdfWriter pdf(&file);
    pdf.setTitle(Q(r.title));
    pdf.setCreator(Q(r.program));
    pdf.setPageSize(QPageSize(QPageSize::A4));
    // The layout brings its own margin of 42 points. A margin set here as well would shift and
    // narrow everything.
    pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
    pdf.setResolution(300);
    QPainter painter;
    if (!painter.begin(&pdf)) {
        error = "the PDF writer did not start";
        file.cancelWriting();
        return false;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    // At 300 dots per inch a point is about 4.17 device units, so the margin of 42 becomes 175.
    // The scale set here holds for all pages.
    const double toDevice = pdf.resolution() / 72.0;
    painter.scale(toDevice, toDevice);
    DrawFirstPage(painter, r);
    DrawFooter(painter, r, 1);
    for (int page = 2; page <= r.pages; ++page) {
        // Called only from the second page on, because starting the painter has already opened the
        // first.
        pdf.newPage();
        // Page 3 is the first page of changes, whose index is 0, hence the subtraction of 3 below.
        if (page == 2)
            DrawSecondPage(painter, r);
        else
            DrawChangesPage(painter, r, size_t(page - 3));
        DrawFooter(painter, r, page);
    }
    // Ending the painter writes the closing part of the PDF into the file, so it has to come
    // before the commit. If it fails, the commit is not tried and QSaveFile discards its temporary
    // file when it is destroyed.
    const bool painted = painter.end();
    if (!painted || !file.commit()) {
        error = painted ? file.errorString().toStdString() : "the PDF could not be finished";
        return false;
    }
    return true;
}

// ---- menu commands ------------------------------------------------------------------------------

void ExportCommissioningReport()
{
    const std::string name = "DRAV-commissioning-" +
                             QDateTime::currentDateTimeUtc().toString("yyyyMMdd-HHmmss").toStdString() + ".pdf";
    const std::string path = ChooseFile(name.c_str(), "*.pdf", "Commissioning Report");
    if (path.empty())
        return ShowStatus(NotExported("Commissioning report"), StatusAt::Line, Keep::Whole);
    std::string error;
    // The report is collected only after a path was chosen, so a cancelled dialog costs nothing.
    // The condition is evaluated before either text, so the error is filled in by the time it is
    // appended.
    ShowStatus(WriteCommissioningReport(path, CommissioningReportNow(), error)
                   ? "Commissioning report exported to " + path
                   : "Commissioning report not exported: " + error,
               StatusAt::Line, Keep::Whole);
}

void FreezeReference()
{
    if (!FreezeVideoReference())
        return ShowStatus("No video profile to freeze - start VIDEO first!", StatusAt::Line, Keep::Whole);
    ShowVideoReference();
    ShowStatus("Reference frozen from the last video profile", StatusAt::Line, Keep::Whole);
}

void LoadReference()
{
    std::string path;
    // Any result of 0 or below counts as no choice, and the reference in use is left untouched.
    if (FileSelectPopup("", "DRAV-video.csv", "*.csv", "Load Reference Profile", FileButton::Load, false, true, true,
                        false, path) <= 0)
        return ShowStatus("Reference not loaded!", StatusAt::Line, Keep::Whole);
    std::string error;
    if (!LoadVideoReference(path, error))
        return ShowStatus("Reference not loaded: " + path + ": " + error, StatusAt::Line, Keep::Whole);
    ShowVideoReference();
    ShowStatus("Reference loaded from " + path, StatusAt::Line, Keep::Whole);
}

void ClearReference()
{
    // Read before clearing, since afterwards the answer could no longer tell whether there had
    // been a reference to clear.
    const bool had = HasVideoReference();
    ClearVideoReference();
    ShowVideoReference();
    ShowStatus(had ? "Reference cleared" : "No reference to clear", StatusAt::Line, Keep::Whole);
}

void ExportVideoProfiles()
{
    // One of the two is enough for an export; it is refused only when both are absent, and before
    // the user is asked for a file.
    if (!HasVideoProfile() && !HasVideoReference())
        return ShowStatus("Profiles not exported! No video profile received and no reference",
                          StatusAt::Line, Keep::Whole);
    const std::string path = ChooseFile("DRAV-profiles.csv", "*.csv", "Export Profiles");
    if (path.empty())
        return ShowStatus(NotExported("Profiles"), StatusAt::Line, Keep::Whole);
    std::string error;
    ShowStatus(WriteTextFile(path, VideoProfilesCsv(), error) ? "Profiles exported to " + path
                                                              : "Profiles not exported: " + error,
               StatusAt::Line, Keep::Whole);
}
