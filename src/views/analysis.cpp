#include "views/analysis.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <vector>

#include "panels/panels.h"
#include "panels/uir.h"
#include "platform/ui_history.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kDefaultSpan = 60.0; // seconds LIVE shows until the user zooms
// Shortest span the zoom and LIVE accept. It keeps the span above zero, which the zoom needs
// because it divides by it.
constexpr double kMinSpan = 0.01;
constexpr double kTick = 0.1;         // the panel looks for news ten times a second
constexpr double kSlowEvery = 0.5;    // statistics, histogram and readout at most twice a second
constexpr int kHistogramBins = 60;

// What the history graph draws, by line and marker number.
constexpr int kMeasuredLine = 1;
enum BandLine : int { kUpperLine = 2, kLowerLine, kTeachLine }; // limits drawn stretch by stretch
// Each number names one marker on a graph, so setting it again moves that marker. The histogram
// reuses the first three for its own vertical lines.
enum Marker : int { kUpperMark = 1, kLowerMark, kTeachMark, kCursorAMark, kCursorBMark, kPlayheadMark };
constexpr int kCursorAColor = MakeColor(0, 90, 220);
constexpr int kCursorBColor = MakeColor(200, 0, 200);
constexpr int kBarColor = MakeColor(120, 150, 200);

struct View {
    int panel = -1;
    AnalysisSource source;
    bool follow = true;
    double span = kDefaultSpan;
    double t0 = 0.0, t1 = kDefaultSpan; // the span shown
    double cursorA = kNaN, cursorB = kNaN; // times of the frames they are on
    // What the last refresh drew from, so that a tick without news costs nothing.
    size_t seenSize = 0;
    double seenLast = kNaN, seenPlayhead = kNaN;
    int64_t seenDropped = 0;
    ToleranceBand seenBand;
    size_t seenStretches = 0;
    double slowAt = -1.0; // when statistics and readout were last refreshed
    bool slowDue = false; // news came since then
    std::vector<double> xs, ys;
};
View view;

const History* Source() { return view.source.history; }
// The source's functions may be null; these wrappers then answer with a default band or NaN, so
// callers need no null test.
ToleranceBand Band() { return view.source.band ? view.source.band() : ToleranceBand{}; }
double EpochMs() { return view.source.epochMs ? view.source.epochMs() : kNaN; }
double Playhead() { return view.source.playhead ? view.source.playhead() : kNaN; }

// The bands the source's frames were judged against, by time; the source's one band when its
// history noted none.
BandHistory Bands()
{
    const BandHistory& noted = Source()->Bands();
    return noted.empty() ? OneBand(Band()) : noted;
}

std::string Format(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string ClockText(double t)
{
    const double epoch = EpochMs();
    if (std::isnan(epoch) || std::isnan(t))
        return "\u2013";
    // Rounded to the nearest millisecond rather than cut off: 1.2346 s after an epoch of 1000000
    // ms gives 1001235.
    const auto ms = static_cast<qint64>(std::llround(epoch + t * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString("hh:mm:ss.zzz").toStdString();
}

// ---- the span shown ---------------------------------------------------------------------------

// The newest time LIVE follows: a replay's play head, else the newest frame.
double NewestTime()
{
    const double head = Playhead();
    return std::isnan(head) ? Source()->LastTime() : head;
}

void FollowNewest()
{
    const double end = NewestTime();
    // With no time to follow, the span starts at 0. Otherwise it ends at the newest time: span 60
    // and newest 100 show 40 to 100.
    view.t1 = std::isnan(end) ? view.span : end;
    view.t0 = view.t1 - view.span;
}

double LongestSpan()
{
    const double whole = Source()->LastTime() - Source()->FirstTime();
    // Zooming out stops at one and a half times the recording, but not below the default: 100 s of
    // frames allow 150 s, 20 s allow 60 s.
    return std::max(kDefaultSpan, std::isnan(whole) ? 0.0 : whole * 1.5);
}

void StopFollowing()
{
    if (!view.follow)
        return;
    // Clearing the flag keeps later redraws from pulling the span back to the newest frame; the
    // button is written too, so it shows the same state.
    view.follow = false;
    SetCtrlVal(view.panel, ANALYSIS_LIVE, 0);
}

// ---- the history graph ------------------------------------------------------------------------

// The library's envelope calls a bucket after empty ones a gap; drawn that way, a view zoomed in
// past one frame a pixel would break the line between every two frames. Whether a marked gap
// lies before such a bucket is asked of the frames between the two buckets drawn.
void JoinAcrossEmptyBuckets(std::vector<Bucket>& env)
{
    int previous = -1; // last bucket with frames
    for (int k = 0; k < int(env.size()); ++k) {
        Bucket& b = env[size_t(k)];
        if (b.count == 0)
            continue;
        // Neighbouring buckets keep the flag they came with. With frames in buckets 3 and 7, one
        // bucket is asked for from the start of 4 to the end of 7, and its flag tells a marked gap
        // from mere empty pixels.
        if (previous >= 0 && previous < k - 1) {
            const std::vector<Bucket> between = Source()->Envelope(env[size_t(previous + 1)].t0, b.t1, 1);
            b.gapBefore = between.empty() || between.front().gapBefore;
        } else if (previous < 0) {
            b.gapBefore = false; // nothing drawn before it
        }
        previous = k;
    }
}

// Draws the envelope of the span; the extremes of what it drew in `lo`, `hi` (NaN: nothing).
void DrawEnvelope(double& lo, double& hi)
{
    int width = 0;
    GetPlotAreaWidth(view.panel, ANALYSIS_GRAPH, width);
    // At least one bucket even if the plot has no width, and a ceiling on the work for a very wide
    // one.
    const int buckets = std::clamp(width, 1, 4000);
    std::vector<Bucket> env = Source()->Envelope(view.t0, view.t1, buckets);
    JoinAcrossEmptyBuckets(env);
    view.xs.clear();
    view.ys.clear();
    lo = hi = kNaN;
    int64_t frames = 0;
    for (const Bucket& b : env) {
        if (b.count == 0)
            continue;
        const double x = (b.t0 + b.t1) / 2.0;
        // A NaN value between two points breaks the line. It is left out before the first point,
        // where there is no line to break.
        if (b.gapBefore && !view.xs.empty()) { // the line stops here
            view.xs.push_back(x);
            view.ys.push_back(kNaN);
        }
        view.xs.push_back(x);
        view.ys.push_back(b.min);
        // Minimum and maximum at the same x draw a vertical stroke, so a one-frame spike survives
        // however many frames share the pixel. Equal extremes need one point.
        if (b.max != b.min) {
            view.xs.push_back(x);
            view.ys.push_back(b.max);
        }
        lo = std::isnan(lo) ? b.min : std::min(lo, b.min);
        hi = std::isnan(hi) ? b.max : std::max(hi, b.max);
        frames += b.count;
    }
    // Zoomed in to a few frames: each one a dot, so a cursor's frame can be seen.
    SetHistoryLine(view.panel, ANALYSIS_GRAPH, kMeasuredLine, view.xs, view.ys, VAL_RED, frames * 4 <= buckets);
}

// Limits and teach value of each stretch in the span, as steps: a change of the band is where
// the lines jump, and a stretch without a known band has none. Empty when one band covers it.
void DrawBandSteps(const BandHistory& bands, size_t first, size_t last, double& lo, double& hi)
{
    std::vector<double> xs, up, low, teach;
    for (size_t k = first; first < last && k <= last; ++k) {
        const ToleranceBand& b = bands[k].band;
        const double x0 = std::max(bands[k].from, view.t0);
        const double x1 = k + 1 < bands.size() ? std::min(bands[k + 1].from, view.t1) : view.t1;
        if (!xs.empty()) { // the step is a break, never a slope
            xs.push_back(x0);
            up.push_back(kNaN), low.push_back(kNaN), teach.push_back(kNaN);
        }
        for (double x : {x0, x1}) {
            xs.push_back(x);
            up.push_back(b.known ? UpperLimit(b) : kNaN);
            low.push_back(b.known ? LowerLimit(b) : kNaN);
            teach.push_back(b.known ? b.teach : kNaN);
        }
        for (double v : {up.back(), low.back()})
            if (!std::isnan(v)) {
                lo = std::isnan(lo) ? v : std::min(lo, v);
                hi = std::isnan(hi) ? v : std::max(hi, v);
            }
    }
    const int g = ANALYSIS_GRAPH;
    SetHistoryLine(view.panel, g, kUpperLine, xs, up, VAL_DK_GREEN);
    SetHistoryLine(view.panel, g, kLowerLine, xs, low, VAL_DK_GREEN);
    SetHistoryLine(view.panel, g, kTeachLine, xs, teach, VAL_BLACK);
}

void DrawBandAndMarkers(const BandHistory& bands, double lo, double hi)
{
    // One band in the span: straight markers across; several: steps, stretch by stretch.
    const size_t first = StretchAt(bands, view.t0), last = StretchAt(bands, view.t1);
    const ToleranceBand band = first == last ? bands[first].band : ToleranceBand{};
    DrawBandSteps(bands, first, last, lo, hi);
    const bool known = band.known;
    const double upper = known ? UpperLimit(band) : kNaN, lower = known ? LowerLimit(band) : kNaN;
    const double teach = known ? band.teach : kNaN;
    const int g = ANALYSIS_GRAPH;
    SetHistoryMarker(view.panel, g, kUpperMark, MarkerDir::Horizontal, upper, VAL_DK_GREEN, LineStyle::Dash);
    SetHistoryMarker(view.panel, g, kLowerMark, MarkerDir::Horizontal, lower, VAL_DK_GREEN, LineStyle::Dash);
    SetHistoryMarker(view.panel, g, kTeachMark, MarkerDir::Horizontal, teach, VAL_BLACK, LineStyle::Solid);
    SetHistoryMarker(view.panel, g, kCursorAMark, MarkerDir::Vertical, view.cursorA, kCursorAColor, LineStyle::Dash);
    SetHistoryMarker(view.panel, g, kCursorBMark, MarkerDir::Vertical, view.cursorB, kCursorBColor, LineStyle::Dash);
    SetHistoryMarker(view.panel, g, kPlayheadMark, MarkerDir::Vertical, Playhead(), VAL_ORANGE, LineStyle::Solid);

    // The values drawn and the band, with a margin; without either the whole line.
    for (double v : {upper, lower}) {
        if (std::isnan(v))
            continue;
        lo = std::isnan(lo) ? v : std::min(lo, v);
        hi = std::isnan(hi) ? v : std::max(hi, v);
    }
    if (std::isnan(lo)) {
        lo = 0.0;
        hi = bands[last].band.virtPixel;
    }
    const double margin = std::max(2.0, (hi - lo) * 0.08);
    SetAxisScalingMode(view.panel, g, Axis::Y, AxisMode::Manual, lo - margin, hi + margin);
}

// ---- readout, statistics, histogram ------------------------------------------------------------

std::vector<std::string> CursorRow(const char* name, double t, std::optional<HistoryFrame>& frame)
{
    // A cursor stores a time, not a frame, so the frame is looked up on each refresh. It is handed
    // back through `frame`, empty when there is none, for the B − A row.
    frame = std::isnan(t) ? std::nullopt : Source()->Nearest(t);
    if (!frame)
        return {name, "\u2013", "\u2013", "\u2013", "\u2013", "\u2013"};
    const char* verdict = frame->state == Tolerance::Ok     ? "in"
                          : frame->state == Tolerance::High ? "out (HIGH)"
                                                            : "out (LOW)";
    return {name,
            Format("%.3f", frame->t),
            ClockText(frame->t),
            std::to_string(frame->px),
            Format("%.3f", frame->um / 1000.0),
            verdict};
}

void ShowCursors()
{
    std::optional<HistoryFrame> a, b;
    std::vector<std::vector<std::string>> rows = {CursorRow("A", view.cursorA, a), CursorRow("B", view.cursorB, b)};
    // The difference needs both frames. Converting to double before subtracting lets it go
    // negative whatever the field types; `um` is divided by 1000 to show millimetres.
    if (a && b)
        rows.push_back({"B \u2212 A", Format("%+.3f", b->t - a->t), "", Format("%+.0f", double(b->px) - a->px),
                        Format("%+.3f", (double(b->um) - a->um) / 1000.0), ""});
    else
        rows.push_back({"B \u2212 A", "\u2013", "", "\u2013", "\u2013", ""});
    SetTableRows(view.panel, ANALYSIS_CURSORS, rows);
}

// The time of the n-th newest frame (the first frame when there are fewer).
double TimeOfNewest(size_t n, const ToleranceBand& band)
{
    const History& h = *Source();
    double lo = h.FirstTime(), hi = h.LastTime();
    if (n == 0 || std::isnan(lo) || h.Size() <= n)
        return lo;
    // The cap on the steps is needed because `lo` and `hi` can end as neighbouring doubles and
    // never meet.
    for (int i = 0; i < 60 && lo < hi; ++i) { // the latest t with at least n frames from it on
        const double mid = lo + (hi - lo) / 2.0;
        if (h.StatsOf(mid, h.LastTime(), band).count >= int64_t(n))
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

std::vector<std::string> StatsRow(const char* unit, const Stats& s, const UnitStats& u, bool mm)
{
    // Pixel extremes are whole numbers, so they get no decimals; mean and deviation get two and
    // three more digits to show changes below one pixel. Count and out-of-tolerance figures come
    // from `s` and are the same in both rows.
    const int d = mm ? 4 : 0;
    return {unit,
            std::to_string(s.count),
            FigureText(u.mean, mm ? 4 : 2),
            FigureText(u.stdev, mm ? 5 : 3),
            FigureText(u.min, d),
            FigureText(u.max, d),
            FigureText(u.peakToPeak, d),
            std::to_string(s.outOfTolerance),
            std::isnan(s.outOfToleranceShare) ? "\u2013" : FigureText(s.outOfToleranceShare * 100.0, 2) + " %",
            FigureText(u.cp, 2),
            FigureText(u.cpk, 2)};
}

std::string LimitsText(const ToleranceBand& b)
{
    if (!b.known)
        return "no tolerance band known";
    char text[160];
    std::snprintf(text, sizeof text, "teach %u, limits %d \u2026 %d pixel", unsigned(b.teach), LowerLimit(b),
                  UpperLimit(b));
    char mm[64];
    if (b.umSlope == 0) // no scale: no millimetres
        std::snprintf(mm, sizeof mm, " (no millimetre scale)");
    else
        std::snprintf(mm, sizeof mm, " (%.3f \u2026 %.3f mm)", PixelsToMillimetres(b.umSlope, LowerLimit(b)),
                      PixelsToMillimetres(b.umSlope, UpperLimit(b)));
    return std::string(text) + mm;
}

std::string BandText(const BandedStats& s, const BandHistory& bands)
{
    if (!s.Changed()) {
        const ToleranceBand& b = s.whole.band;
        if (!b.known)
            return "Statistics (no tolerance band known: Cp and Cpk undefined)";
        return "Statistics against the tolerance band: " + LimitsText(b);
    }
    // Several bands judged the range: no one Cp or Cpk for all of it, each band's in its rows.
    std::string text = "Statistics: the tolerance band changed in this range (Cp and Cpk per band)";
    for (const StretchStats& st : s.stretches) {
        const BandStretch& b = bands[st.stretch];
        text += "; band " + std::to_string(st.stretch + 1) + ": " + LimitsText(b.band) +
                (std::isfinite(b.from) ? Format(" from %.3f s", b.from) + (b.cause.empty() ? "" : " (" + b.cause + ")")
                                       : " from the start");
    }
    return text;
}

void DrawHistogram(const Histogram& hist, const ToleranceBand& band)
{
    std::vector<double> x, y;
    double most = 0.0;
    for (size_t i = 0; i < hist.bins.size(); ++i) {
        // Centre of the whole pixels a bin holds: with `lo` 100 and width 4, the first bin holds
        // 100 to 103 and its bar stands at 101.5.
        x.push_back(hist.lo + hist.width * double(i) + (hist.width - 1) / 2.0);
        y.push_back(double(hist.bins[i]));
        most = std::max(most, y.back());
    }
    const int g = ANALYSIS_HISTOGRAM;
    SetHistoryBars(view.panel, g, x, y, hist.width * 0.9, kBarColor);
    const bool known = band.known;
    SetHistoryMarker(view.panel, g, kUpperMark, MarkerDir::Vertical, known ? UpperLimit(band) : kNaN, VAL_DK_GREEN,
                     LineStyle::Dash);
    SetHistoryMarker(view.panel, g, kLowerMark, MarkerDir::Vertical, known ? LowerLimit(band) : kNaN, VAL_DK_GREEN,
                     LineStyle::Dash);
    SetHistoryMarker(view.panel, g, kTeachMark, MarkerDir::Vertical, known ? band.teach : kNaN, VAL_BLACK,
                     LineStyle::Solid);
    // Leaves one bin's room on either side. The half pixel taken off below puts the axis ends on
    // bin edges, between whole pixels: `lo` 100, width 4 and ten bins give 95.5 to 143.5.
    const double left = hist.lo - hist.width, right = hist.lo + hist.width * double(hist.bins.size() + 1);
    SetAxisScalingMode(view.panel, g, Axis::X, AxisMode::Manual, left - 0.5, right - 0.5);
    // The floor of 1 keeps the axis from collapsing when the bins are empty.
    SetAxisScalingMode(view.panel, g, Axis::Y, AxisMode::Manual, 0.0, std::max(1.0, most * 1.1));
    RefreshHistoryGraph(view.panel, g);
}

// Statistics and histogram of the shown span or the newest N frames: the whole range, and each
// band's stretch when the band changed in it.
void ShowStatistics(const ToleranceBand& fallback, const BandHistory& bands)
{
    int range = 0, n = 1000;
    GetCtrlVal(view.panel, ANALYSIS_RANGE, range);
    GetCtrlVal(view.panel, ANALYSIS_LASTN, n);
    const History& h = *Source();
    double from = view.t0, to = view.t1;
    BandedStats banded;
    if (range == 1) {
        banded = h.StatsOfLastByBand(size_t(std::max(n, 1)), fallback);
        from = TimeOfNewest(size_t(std::max(n, 1)), fallback);
        to = h.LastTime();
    } else {
        banded = h.StatsByBand(from, to, fallback);
    }
    const Stats& s = banded.whole;
    std::vector<std::vector<std::string>> rows = {StatsRow("pixel", s, s.px, false), StatsRow("mm", s, s.mm, true)};
    if (banded.Changed())
        for (const StretchStats& st : banded.stretches) {
            const std::string k = " (band " + std::to_string(st.stretch + 1) + ")";
            rows.push_back(StatsRow(("pixel" + k).c_str(), st.stats, st.stats.px, false));
            rows.push_back(StatsRow(("mm" + k).c_str(), st.stats, st.stats.mm, true));
        }
    SetTableRows(view.panel, ANALYSIS_STATS, rows);
    SetCtrlAttribute(view.panel, ANALYSIS_STATS, Attr::Label, BandText(banded, bands));
    const ToleranceBand band = s.band; // unknown when several bands judged the range

    // Bins over the values and the band, so both are in the picture.
    double lo = s.px.min, hi = s.px.max;
    if (band.known) {
        lo = std::isnan(lo) ? LowerLimit(band) : std::min<double>(lo, LowerLimit(band));
        hi = std::isnan(hi) ? UpperLimit(band) : std::max<double>(hi, UpperLimit(band));
    }
    if (std::isnan(lo)) {
        DrawHistogram(MakeHistogram(0, 0, 1, band), band);
        return;
    }
    const double pad = std::max(2.0, std::ceil((hi - lo) * 0.05));
    DrawHistogram(h.HistogramOf(from, to, kHistogramBins, band, std::max(0.0, lo - pad), hi + pad), band);
}

void ShowTitle()
{
    const History& h = *Source();
    std::string title = "Analysis \u2013 " + view.source.name + ": " + CountText(int64_t(h.Size()));
    if (h.Dropped() > 0)
        title += " of " + CountText(int64_t(h.Size()) + h.Dropped()) + " frames (the oldest " + CountText(h.Dropped()) +
                 " not kept)";
    else
        title += " " + Noun(int64_t(h.Size()), "frame");
    SetPanelAttribute(view.panel, PanelAttr::Title, title);
}

// Draws the panel from its source. `slow`: statistics, histogram and readout too.
void Redraw(bool slow)
{
    if (view.panel < 0 || !Source())
        return;
    const History& h = *Source();
    const ToleranceBand band = Band();
    const BandHistory bands = Bands();
    if (h.Size() < view.seenSize && h.Dropped() <= view.seenDropped) // cleared: its frames are gone
        view.cursorA = view.cursorB = kNaN;
    if (view.follow)
        FollowNewest();
    SetAxisScalingMode(view.panel, ANALYSIS_GRAPH, Axis::X, AxisMode::Manual, view.t0, view.t1);
    SetClockAxis(view.panel, ANALYSIS_GRAPH, EpochMs());
    double lo = kNaN, hi = kNaN;
    DrawEnvelope(lo, hi);
    DrawBandAndMarkers(bands, lo, hi);
    RefreshHistoryGraph(view.panel, ANALYSIS_GRAPH);

    view.seenSize = h.Size();
    view.seenLast = h.LastTime();
    view.seenDropped = h.Dropped();
    view.seenPlayhead = Playhead();
    view.seenBand = band;
    view.seenStretches = h.Bands().size();
    view.slowDue = true;
    if (slow || Timer() - view.slowAt >= kSlowEvery) {
        view.slowAt = Timer();
        view.slowDue = false;
        ShowCursors();
        ShowStatistics(band, bands);
        ShowTitle();
    }
}

// NaN is unequal to itself; without the second test an empty history or a missing play head would
// look like news on every tick.
bool SameTime(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Ten times a second while shown: a redraw when frames came or the source moved.
void Tick()
{
    if (view.panel < 0 || !Source())
        return;
    const History& h = *Source();
    const bool news = h.Size() != view.seenSize || !SameTime(h.LastTime(), view.seenLast) ||
                      h.Dropped() != view.seenDropped || !SameTime(Playhead(), view.seenPlayhead) ||
                      !SameBand(Band(), view.seenBand) || h.Bands().size() != view.seenStretches;
    if (news)
        Redraw(false);
    else if (view.slowDue && Timer() - view.slowAt >= kSlowEvery) // the last news' figures
        Redraw(true);
}

// ---- gestures --------------------------------------------------------------------------------------

double FrameTimeNear(double t)
{
    const std::optional<HistoryFrame> f = Source() ? Source()->Nearest(t) : std::nullopt;
    return f ? f->t : kNaN;
}

void OnGesture(int, int, const GestureEvent& e)
{
    if (!Source())
        return;
    switch (e.gesture) {
    case Gesture::Zoom: {
        StopFollowing();
        const double at = std::clamp(e.x, view.t0, view.t1);
        const double span = std::clamp((view.t1 - view.t0) * e.factor, kMinSpan, LongestSpan());
        // Where the pointer lies within the old span, so the time under it stays put. Zooming 0 to
        // 60 at 15 with factor 0.5 gives share 0.25 and span 30, hence 7.5 to 37.5. It must be
        // worked out before `t0` and `t1` change.
        const double share = (at - view.t0) / (view.t1 - view.t0);
        view.t0 = at - share * span;
        view.t1 = view.t0 + span;
        view.span = span;
        break;
    }
    case Gesture::Pan:
        StopFollowing();
        // Both ends move by the same amount, so the width stays. A positive `dx` brings earlier
        // times into view.
        view.t0 -= e.dx;
        view.t1 -= e.dx;
        break;
    // With no frame to be found the time is NaN, which takes the cursor away.
    case Gesture::Click: view.cursorA = FrameTimeNear(e.x); break;
    case Gesture::RightClick: view.cursorB = FrameTimeNear(e.x); break;
    case Gesture::DoubleClick: return;
    }
    Redraw(true);
}

// ---- callbacks --------------------------------------------------------------------------------------

DRAV_CALLBACK(CC_PANELAnalysis)
{
    if (event == Event::Close) {
        // Stops the ticks while hidden. The panel stays loaded with its span and cursors, and
        // `ShowAnalysisPanel` starts the timer again.
        SetPanelTimer(panel, 0.0, nullptr);
        HidePanel(panel);
    }
    return 0;
}

DRAV_CALLBACK(CC_TOGGBTNLive)
{
    if (event != Event::Commit)
        return 0;
    int on = 0;
    GetCtrlVal(panel, control, on);
    view.follow = on != 0;
    // LIVE goes on with the width now on screen, so a zoom made before switching it on is kept;
    // the redraw then moves that span to the newest time.
    view.span = std::max(kMinSpan, view.t1 - view.t0);
    Redraw(true);
    return 0;
}

DRAV_CALLBACK(CC_CBTNWholeHistory)
{
    if (event != Event::Commit || !Source())
        return 0;
    StopFollowing();
    double first = Source()->FirstTime(), last = Source()->LastTime();
    if (std::isnan(first))
        first = last = 0.0;
    // 1 % on either side, at least half a second, so a single frame still gets a span: 0 to 200
    // becomes −2 to 202, and an empty history −0.5 to 0.5.
    const double pad = std::max(0.5, (last - first) * 0.01);
    view.t0 = first - pad;
    view.t1 = last + pad;
    view.span = view.t1 - view.t0;
    Redraw(true);
    return 0;
}

// The statistics' range changed (ring or N).
DRAV_CALLBACK(CC_DROPStatsRange)
{
    if (event == Event::Commit)
        Redraw(true);
    return 0;
}

// Ties callback names to their functions. The box for N shares the range ring's function, because
// either change calls for the same full redraw.
const CallbackEntry kCallbacks[] = {
    {"CC_PANELAnalysis", CC_PANELAnalysis},
    {"CC_TOGGBTNLive", CC_TOGGBTNLive},
    {"CC_CBTNWholeHistory", CC_CBTNWholeHistory},
    {"CC_DROPStatsRange", CC_DROPStatsRange},
    {"CC_NEDITLastN", CC_DROPStatsRange},
};

} // namespace

std::string CountText(int64_t n)
{
    std::string digits = std::to_string(n < 0 ? -n : n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return (n < 0 ? "-" : "") + out;
}

std::string FigureText(double value, int decimals)
{
    // Infinity is shown as undefined too, not only NaN.
    if (!std::isfinite(value))
        return "\u2013";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

void SetAnalysisSource(const AnalysisSource& source)
{
    // Compared before the new source is stored. Setting the same history under the same name again
    // keeps cursors and span, while a change of either starts afresh with LIVE on.
    const bool other = source.history != view.source.history || source.name != view.source.name;
    view.source = source;
    if (other) { // cursors belong to the frames of the history they were put on
        view.cursorA = view.cursorB = kNaN;
        view.follow = true;
        if (view.panel >= 0)
            SetCtrlVal(view.panel, ANALYSIS_LIVE, 1);
    }
    if (view.panel >= 0 && Source())
        Redraw(true);
}

const AnalysisSource& AnalysisSourceNow() { return view.source; }

bool ShowAnalysisPanel()
{
    if (view.panel < 0) {
        const int panel = LoadPanel(0, uir_pathname, ANALYSIS);
        if (panel < 0)
            return false;
        view.panel = panel;
        InstallGraphGestures(panel, ANALYSIS_GRAPH, kGestureZoom | kGesturePan | kGestureClicks, OnGesture);
        // A window of its own that closes as windows do; the main window's keys work here too.
        SetPanelCloseKeys(panel, "Esc");
        SetPanelCloseKeys(panel, "Ctrl+W");
        SetCtrlVal(panel, ANALYSIS_LIVE, view.follow ? 1 : 0);
    }
    if (pPA >= 0)
        ShareWindowKeys(pPA, view.panel);
    DisplayPanel(view.panel);
    SetPanelTimer(view.panel, kTick, Tick);
    Redraw(true);
    return true;
}

int AnalysisPanel() { return view.panel; }

bool AnalysisViewRange(double& t0, double& t1)
{
    if (view.panel < 0)
        return false;
    // Brings the span up to date first, so a caller between two ticks gets the current range and
    // not the one last drawn. When the result is false, `t0` and `t1` are left untouched.
    if (view.follow && Source())
        FollowNewest();
    t0 = view.t0;
    t1 = view.t1;
    return true;
}

void RefreshAnalysis() { Redraw(true); }

std::span<const CallbackEntry> AnalysisCallbacks() { return kCallbacks; }
