// History graphs over the QCustomPlot of a graph control: gestures, gap-breaking lines, bars,
// markers and a clock axis. What is drawn here is the graph's own, beside the plots of
// ui_graph.cpp (which never touches it); it lives in a child object of the plot and goes with it.
#include "platform/ui_history.h"

#include "platform/ui_plot.h"
#include "platform/ui_state.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QWheelEvent>
#include <qcustomplot.h>

#include <array>
#include <cmath>
#include <limits>

namespace {

// Lines and markers are numbered from 1 by callers; number n sits in slot n - 1 of its array, and
// the setters and getters check the range before they index.
constexpr int kLines = 8;
constexpr int kMarkers = 8;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kDragPixels = 4; // a press that moves less is a click
// Raised to the power of the notches turned: one notch forward gives 0.8, two give 0.64, one back
// gives 1.25.
constexpr double kZoomPerNotch = 0.8;

// What a history graph holds beside the control's own plots.
class HistoryExtras final : public QObject {
public:
    // The plot as parent deletes this object with itself. The name must be set here because
    // ExtrasOf finds the object by it.
    explicit HistoryExtras(QCustomPlot* plot) : QObject(plot) { setObjectName(kName); }
    static constexpr const char* kName = "drav-history-extras";
    // The plot owns the drawn objects. A QPointer turns null when its object is deleted, so the
    // next setter call makes a new one instead of using a dead pointer.
    std::array<QPointer<QCPGraph>, kLines> lines;
    QPointer<QCPBars> bars;
    std::array<QPointer<QCPItemStraightLine>, kMarkers> markers;
    // NaN means that no clock axis is wanted; FollowTimeAxis then does nothing.
    double epochMs = kNaN;
};

// Turns the mouse on the plot into gestures in axis terms.
class GestureFilter final : public QObject {
public:
    GestureFilter(QCustomPlot* plot, int panel, int control, int mask, GestureFn fn)
        : QObject(plot), plot_(plot), panel_(panel), control_(control), mask_(mask), fn_(fn)
    {
    }

protected:
    // Returning true keeps the event from the plot, false lets it through. A gesture outside the
    // mask therefore has to end in false.
    bool eventFilter(QObject*, QEvent* e) override
    {
        switch (e->type()) {
        case QEvent::Wheel: return Wheel(static_cast<QWheelEvent*>(e));
        case QEvent::MouseButtonPress: return Press(static_cast<QMouseEvent*>(e));
        case QEvent::MouseMove: return Move(static_cast<QMouseEvent*>(e));
        case QEvent::MouseButtonRelease: return Release(static_cast<QMouseEvent*>(e));
        case QEvent::MouseButtonDblClick: return Double(static_cast<QMouseEvent*>(e));
        default: return false;
        }
    }

private:
    // True when at least one of the given bits is in the mask, so a combination asks for either
    // gesture, not for both.
    bool Takes(int gesture) const { return (mask_ & gesture) != 0; }
    GestureEvent At(Gesture g, QPointF p) const
    {
        return {g, plot_->xAxis->pixelToCoord(p.x()), plot_->yAxis->pixelToCoord(p.y())};
    }
    // The callback may discard the panel: nothing of this object is used after it.
    void Send(const GestureEvent& g) const { fn_(panel_, control_, g); }

    bool Wheel(QWheelEvent* w)
    {
        if (!Takes(kGestureZoom))
            return false;
        const QPoint d = w->angleDelta();
        // Qt reports 120 units for an ordinary wheel notch, and finer devices send fractions: 60
        // units are half a notch, a factor of about 0.89. The horizontal delta counts only when
        // the vertical one is zero.
        const double notches = (d.y() != 0 ? d.y() : d.x()) / 120.0;
        if (notches == 0.0)
            return true;
        GestureEvent g = At(Gesture::Zoom, w->position());
        g.factor = std::pow(kZoomPerNotch, notches);
        Send(g);
        return true;
    }
    bool Press(QMouseEvent* m)
    {
        // A right click is reported on the press, without waiting for a drag to be ruled out;
        // Release only swallows the button's release that follows.
        if (m->button() == Qt::RightButton && Takes(kGestureClicks)) {
            Send(At(Gesture::RightClick, m->position()));
            return true;
        }
        // Pan and click both begin with the same left press, so either bit is enough to start
        // tracking it. Move and Release decide which of the two it becomes.
        if (m->button() != Qt::LeftButton || !Takes(kGesturePan | kGestureClicks))
            return false;
        pressed_ = true;
        dragging_ = false;
        pressAt_ = last_ = m->position();
        return true;
    }
    bool Move(QMouseEvent* m)
    {
        if (!pressed_ || !(m->buttons() & Qt::LeftButton))
            return false;
        const QPointF p = m->position();
        // The distance is the sum of both directions: 2 pixels right and 1 down make 3 and can
        // still be a click, 2 and 2 make 4 and start a drag. Once dragging, the test is skipped,
        // so moving back to the start doesn't turn the drag into a click.
        if (!dragging_ && (p - pressAt_).manhattanLength() < kDragPixels)
            return true;
        // Set even when panning is not in the mask, so that Release does not report a long
        // movement as a click.
        dragging_ = true;
        if (Takes(kGesturePan)) {
            GestureEvent g = At(Gesture::Pan, p);
            // The step since the last reported position, not since the press. Both pixels are
            // converted with the axis range of this moment, so a callback that shifts the range
            // after each step does not distort the next one. With 100 units across 500 pixels, 10
            // pixels give a dx of 2.
            g.dx = plot_->xAxis->pixelToCoord(p.x()) - plot_->xAxis->pixelToCoord(last_.x());
            last_ = p;
            Send(g);
        }
        return true;
    }
    bool Release(QMouseEvent* m)
    {
        // Swallows the right button's release under the same condition as Press took its press, so
        // the plot does not see half a click.
        if (m->button() != Qt::LeftButton || !pressed_)
            return m->button() == Qt::RightButton && Takes(kGestureClicks);
        pressed_ = false;
        // Reported where the button went down; the few pixels moved before the release do not
        // shift the click.
        if (!dragging_ && Takes(kGestureClicks))
            Send(At(Gesture::Click, pressAt_));
        return true;
    }
    bool Double(QMouseEvent* m)
    {
        if (m->button() != Qt::LeftButton || !Takes(kGestureDoubleClick))
            return false;
        // Read before Send, because the callback may delete this object and mask_ with it.
        const bool own = Takes(kGesturePan | kGestureClicks);
        Send(At(Gesture::DoubleClick, m->position()));
        return own; // a graph that only listens for it keeps its own events
    }

    QCustomPlot* plot_;
    int panel_, control_, mask_;
    GestureFn fn_;
    bool pressed_ = false, dragging_ = false;
    QPointF pressAt_, last_;
};

// Returns null with the reason in err, either from FindCtrl or because the control has no graph.
// The public functions that return a status pass err on unchanged.
GraphPlot* FindPlot(int panel, int control, int& err)
{
    Control* c = FindCtrl(panel, control, err);
    if (!c)
        return nullptr;
    GraphPlot* plot = c->graph ? PlotOf(*c) : nullptr;
    if (!plot)
        err = UIE_BAD_ATTRIBUTE;
    return plot;
}

// Setters pass make = true and get the object created on first use. Readers pass false and must
// expect null, so that a query leaves the plot unchanged. The cast is unchecked: no other direct
// child of the plot may carry this name.
HistoryExtras* ExtrasOf(QCustomPlot* plot, bool make)
{
    // Found by name: without a meta-object of its own any child would pass for one by type.
    auto* x = static_cast<HistoryExtras*>(
        plot->findChild<QObject*>(QLatin1String(HistoryExtras::kName), Qt::FindDirectChildrenOnly));
    return x || !make ? x : new HistoryExtras(plot);
}

QPen Pen(int color, LineStyle style, double width = 1.0)
{
    QPen pen(ToQColor(color), width);
    pen.setStyle(style == LineStyle::Dash ? Qt::DashLine : style == LineStyle::Dot ? Qt::DotLine : Qt::SolidLine);
    return pen;
}

// The clock axis follows the lower axis: its range is the same span, shifted to the epoch,
// with milliseconds shown when the span is a few seconds.
void FollowTimeAxis(QCustomPlot* plot, const QCPRange& r)
{
    HistoryExtras* x = ExtrasOf(plot, false);
    if (!x || std::isnan(x->epochMs))
        return;
    const double epoch = x->epochMs / 1000.0;
    // The date-time ticker counts in seconds since 1970, hence the division above. With an epoch
    // of 1700000000000 ms, a lower axis of 0 to 60 gives 1700000000 to 1700000060.
    plot->xAxis2->setRange(r.lower + epoch, r.upper + epoch);
    if (auto t = plot->xAxis2->ticker().dynamicCast<QCPAxisTickerDateTime>())
        t->setDateTimeFormat(r.size() < 10.0 ? QStringLiteral("hh:mm:ss.zzz") : QStringLiteral("hh:mm:ss"));
}

} // namespace

int InstallGraphGestures(int panel, int control, int mask, GestureFn fn)
{
    int err = 0;
    GraphPlot* plot = FindPlot(panel, control, err);
    if (!plot)
        return err;
    if (!fn || mask == 0)
        return UIE_BAD_VALUE_TYPE;
    // Every call adds a filter and replaces none. Qt asks the one installed last first, and an
    // event it takes does not reach the earlier ones.
    plot->installEventFilter(new GestureFilter(plot, panel, control, mask, fn));
    return UIE_NO_ERROR;
}

int SetHistoryLine(int panel, int control, int line, std::span<const double> x, std::span<const double> y,
                   int color, bool dots)
{
    int err = 0;
    GraphPlot* plot = FindPlot(panel, control, err);
    if (!plot)
        return err;
    // Checked before ExtrasOf, so a bad number creates nothing on the plot.
    if (line < 1 || line > kLines)
        return UIE_BAD_VALUE_TYPE;
    HistoryExtras* ex = ExtrasOf(plot, true);
    QPointer<QCPGraph>& g = ex->lines[size_t(line - 1)];
    if (!g) {
        g = plot->addGraph();
        g->setAdaptiveSampling(false); // a min/max envelope is already one point pair a pixel
        g->setLineStyle(QCPGraph::lsLine);
    }
    // The shorter span decides; surplus values of the longer one are ignored.
    const size_t n = std::min(x.size(), y.size());
    QVector<QCPGraphData> data(static_cast<qsizetype>(n));
    for (size_t i = 0; i < n; ++i)
        data[qsizetype(i)] = {x[i], y[i]};
    // Replaces all earlier points. The true says that the keys are already sorted and nothing
    // sorts them here, so callers must pass x in ascending order. NaN values go in as they are,
    // and the plot breaks the line at them.
    g->data()->set(data, true);
    g->setPen(QPen(ToQColor(color), 1.0));
    g->setScatterStyle(dots ? QCPScatterStyle(QCPScatterStyle::ssDisc, ToQColor(color), ToQColor(color), 4)
                            : QCPScatterStyle());
    // An emptied line is hidden, not removed, so its slot and graph serve the next call.
    g->setVisible(n > 0);
    return UIE_NO_ERROR;
}

int SetHistoryBars(int panel, int control, std::span<const double> x, std::span<const double> y, double width,
                   int color)
{
    int err = 0;
    GraphPlot* plot = FindPlot(panel, control, err);
    if (!plot)
        return err;
    HistoryExtras* ex = ExtrasOf(plot, true);
    // The bars register with the plot of their axes, which owns them from then on; nothing here
    // deletes them.
    if (!ex->bars)
        ex->bars = new QCPBars(plot->xAxis, plot->yAxis);
    const size_t n = std::min(x.size(), y.size());
    QVector<double> keys(static_cast<qsizetype>(n)), values(static_cast<qsizetype>(n));
    for (size_t i = 0; i < n; ++i) {
        keys[qsizetype(i)] = x[i];
        values[qsizetype(i)] = y[i];
    }
    // As with the lines, x must already be ascending.
    ex->bars->setData(keys, values, true);
    // Zero, negative and NaN widths all fail the comparison and become 1 axis unit.
    ex->bars->setWidth(width > 0.0 ? width : 1.0);
    const QColor c = ToQColor(color);
    ex->bars->setPen(QPen(c.darker(130), 1.0));
    ex->bars->setBrush(c);
    ex->bars->setVisible(n > 0);
    return UIE_NO_ERROR;
}

int SetHistoryMarker(int panel, int control, int marker, MarkerDir dir, double at, int color, LineStyle style)
{
    int err = 0;
    GraphPlot* plot = FindPlot(panel, control, err);
    if (!plot)
        return err;
    if (marker < 1 || marker > kMarkers)
        return UIE_BAD_VALUE_TYPE;
    HistoryExtras* ex = ExtrasOf(plot, true);
    QPointer<QCPItemStraightLine>& m = ex->markers[size_t(marker - 1)];
    if (!m)
        m = new QCPItemStraightLine(plot);
    // Infinity hides the marker as NaN does. The item keeps its old coordinates while hidden,
    // which is why GetHistoryMarker checks visibility first.
    m->setVisible(std::isfinite(at));
    if (!std::isfinite(at))
        return UIE_NO_ERROR;
    m->setPen(Pen(color, style, style == LineStyle::Solid ? 1.0 : 1.5));
    // The item draws an endless line through two points, so 0 and 1 only give its direction:
    // vertical at 5 runs through (5, 0) and (5, 1). GetHistoryMarker relies on this layout to tell
    // the directions apart.
    if (dir == MarkerDir::Vertical) {
        m->point1->setCoords(at, 0.0);
        m->point2->setCoords(at, 1.0);
    } else {
        m->point1->setCoords(0.0, at);
        m->point2->setCoords(1.0, at);
    }
    return UIE_NO_ERROR;
}

int SetClockAxis(int panel, int control, double epochMs)
{
    int err = 0;
    GraphPlot* plot = FindPlot(panel, control, err);
    if (!plot)
        return err;
    HistoryExtras* ex = ExtrasOf(plot, true);
    const bool had = !std::isnan(ex->epochMs);
    // Stored before FollowTimeAxis runs below, since that function reads the epoch from here.
    ex->epochMs = epochMs;
    if (std::isnan(epochMs)) {
        plot->xAxis2->setVisible(false);
        return UIE_NO_ERROR;
    }
    // Ticker and connection are set up once. After the axis was switched off and on again, had is
    // false, but the ticker is already a date-time one, so no second connection is made.
    if (!had && !plot->xAxis2->ticker().dynamicCast<QCPAxisTickerDateTime>()) {
        auto ticker = QSharedPointer<QCPAxisTickerDateTime>::create();
        ticker->setDateTimeSpec(Qt::LocalTime);
        plot->xAxis2->setTicker(ticker);
        plot->xAxis2->setLabel(QStringLiteral("clock time"));
        // With the plot as context the connection ends when the plot does. It stays in place while
        // the axis is off, when the NaN epoch makes it idle.
        QObject::connect(plot->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), plot,
                         [plot](const QCPRange& r) { FollowTimeAxis(plot, r); });
    }
    plot->xAxis2->setVisible(true);
    // The signal comes only with a change of range, so the present range has to be taken over by
    // hand.
    FollowTimeAxis(plot, plot->xAxis->range());
    return UIE_NO_ERROR;
}

int RefreshHistoryGraph(int panel, int control)
{
    int err = 0;
    GraphPlot* plot = FindPlot(panel, control, err);
    if (!plot)
        return err;
    MarkPlotDirty(plot, false);
    return UIE_NO_ERROR;
}

// The result is at least 1, so it can serve as a divisor or bucket count. Before the layout, a
// plot 640 pixels wide gives 560 and one of 50 gives 1. On an error, pixels is left as it was.
int GetPlotAreaWidth(int panel, int control, int& pixels)
{
    int err = 0;
    GraphPlot* plot = FindPlot(panel, control, err);
    if (!plot)
        return err;
    const int area = plot->axisRect()->width();
    // Before its first layout the plot has no area yet: its width less room for the labels.
    pixels = area > 10 ? area : std::max(1, plot->width() - 80);
    return UIE_NO_ERROR;
}

int GraphPixelOf(int panel, int control, double x, double y, int& px, int& py)
{
    int err = 0;
    GraphPlot* plot = FindPlot(panel, control, err);
    if (!plot)
        return err;
    // Rounded to the nearest pixel. A point outside the visible range gives a position outside the
    // plotting area, possibly a negative one.
    px = int(std::lround(plot->xAxis->coordToPixel(x)));
    py = int(std::lround(plot->yAxis->coordToPixel(y)));
    return UIE_NO_ERROR;
}

// ---- views for tests ---------------------------------------------------------------------------
HistoryLineData GetHistoryLine(int panel, int control, int line)
{
    HistoryLineData out;
    int err = 0;
    GraphPlot* plot = FindPlot(panel, control, err);
    HistoryExtras* ex = plot ? ExtrasOf(plot, false) : nullptr;
    // A bad handle, a bad number and a line never set all give the same empty result; the error
    // code is dropped.
    if (!ex || line < 1 || line > kLines || !ex->lines[size_t(line - 1)])
        return out;
    const QCPGraph* g = ex->lines[size_t(line - 1)];
    for (auto it = g->data()->constBegin(); it != g->data()->constEnd(); ++it) {
        out.x.push_back(it->key);
        out.y.push_back(it->value);
    }
    return out;
}

HistoryLineData GetHistoryBars(int panel, int control)
{
    HistoryLineData out;
    int err = 0;
    GraphPlot* plot = FindPlot(panel, control, err);
    HistoryExtras* ex = plot ? ExtrasOf(plot, false) : nullptr;
    if (!ex || !ex->bars)
        return out;
    for (auto it = ex->bars->data()->constBegin(); it != ex->bars->data()->constEnd(); ++it) {
        out.x.push_back(it->key);
        out.y.push_back(it->value);
    }
    return out;
}

double GetHistoryMarker(int panel, int control, int marker)
{
    int err = 0;
    GraphPlot* plot = FindPlot(panel, control, err);
    HistoryExtras* ex = plot ? ExtrasOf(plot, false) : nullptr;
    if (!ex || marker < 1 || marker > kMarkers)
        return kNaN;
    const QCPItemStraightLine* m = ex->markers[size_t(marker - 1)];
    if (!m || !m->visible())
        return kNaN;
    // An exact comparison is enough, because SetHistoryMarker writes the same value into both
    // points for a vertical marker and 0 and 1 for a horizontal one.
    const bool vertical = m->point1->coords().x() == m->point2->coords().x();
    return vertical ? m->point1->coords().x() : m->point1->coords().y();
}

int GetClockAxisRange(int panel, int control, double& min, double& max)
{
    int err = 0;
    GraphPlot* plot = FindPlot(panel, control, err);
    if (!plot)
        return err;
    // Set only once the plot is found: after an error the caller's values are unchanged, while a
    // hidden axis gives NaN with UIE_NO_ERROR.
    min = max = kNaN;
    if (plot->xAxis2->visible()) {
        min = plot->xAxis2->range().lower;
        max = plot->xAxis2->range().upper;
    }
    return UIE_NO_ERROR;
}
