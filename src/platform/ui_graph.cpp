// Graphs and strip charts over QCustomPlot.
//
// Every plot gets a positive handle; the graph keeps what it needs to delete plots again and
// to report them to tests. Cursors are items of their own and survive DeleteGraphPlot.
// With automatic redraw on, each change marks the graph for the next paced repaint, so a burst
// of plots is drawn once; with it off nothing is drawn until RefreshGraph. A strip chart keeps
// at most its points per screen for each trace: it scrolls, it never grows, and its x axis is
// labelled by position on the screen, so the labels do not change as it scrolls.
// Deleted plots and rectangles are kept hidden and reused by the next plots, so a graph that
// is redrawn for every frame creates no objects.
#include "platform/ui_plot.h"
#include "platform/ui_state.h"
#include "platform/ui_testing.h"

#include <QJsonArray>
#include <QJsonObject>
#include <qcustomplot.h>

#include <algorithm>

namespace {

constexpr std::array<int, MAX_TRACES> defaultTraceColors = {
    MakeColor(255, 0, 0),   MakeColor(0, 160, 0),   MakeColor(0, 0, 255),   MakeColor(200, 160, 0),
    MakeColor(200, 0, 200), MakeColor(0, 160, 160), MakeColor(0, 0, 0),     MakeColor(128, 64, 0),
    MakeColor(255, 128, 0), MakeColor(128, 0, 255), MakeColor(0, 128, 255), MakeColor(128, 128, 0),
    MakeColor(255, 0, 128), MakeColor(64, 128, 64), MakeColor(96, 96, 96),  MakeColor(0, 64, 128)};

// Cursor 1..3: a vertical line and a marker at (x, y), each in its own colour.
constexpr std::array<int, 3> cursorColors = {MakeColor(220, 0, 0), MakeColor(0, 90, 220), MakeColor(200, 0, 200)};

Control* FindGraph(int panel, int control, int& err, bool wantStrip)
{
    Control* c = FindCtrl(panel, control, err);
    if (c && (!c->graph || (c->kind == Kind::StripChart) != wantStrip)) {
        err = UIE_BAD_ATTRIBUTE;
        return nullptr;
    }
    return c;
}

QCPScatterStyle ScatterOf(PointStyle s, int color, bool scatterPlot)
{
    const QColor c = ToQColor(color);
    switch (s) {
    case PointStyle::SolidCircle: return QCPScatterStyle(QCPScatterStyle::ssDisc, c, c, 5);
    case PointStyle::EmptySquare: return QCPScatterStyle(QCPScatterStyle::ssSquare, c, 6);
    case PointStyle::None: break;
    }
    return scatterPlot ? QCPScatterStyle(QCPScatterStyle::ssDisc, c, c, 4) : QCPScatterStyle();
}

QPen PenOf(int color, LineStyle line)
{
    QPen pen(ToQColor(color));
    pen.setWidthF(1.0);
    pen.setStyle(line == LineStyle::Dash ? Qt::DashLine : line == LineStyle::Dot ? Qt::DotLine : Qt::SolidLine);
    return pen;
}

// The legend of a graph names its named plots, in the order they were made. Compared first:
// a graph redrawn for every frame with the same names changes no legend item.
bool SyncLegend(Control& c, QCustomPlot* plot)
{
    if (c.kind != Kind::Graph || !plot->legend->visible())
        return false;
    std::vector<std::pair<QCPAbstractPlottable*, QString>> want;
    for (const auto& [h, e] : c.graph->plots)
        if (e.plottable && !e.name.isEmpty())
            want.emplace_back(e.plottable.data(), e.name);
    QCPLegend* legend = plot->legend;
    std::vector<QCPAbstractPlottable*> have;
    for (int i = 0; i < legend->itemCount(); ++i)
        if (auto* item = qobject_cast<QCPPlottableLegendItem*>(legend->item(i)))
            have.push_back(item->plottable());
    bool same = have.size() == want.size();
    for (size_t i = 0; same && i < want.size(); ++i)
        same = have[i] == want[i].first && want[i].first->name() == want[i].second;
    if (same)
        return false;
    legend->clearItems();
    for (const auto& [p, name] : want) {
        p->setName(name);
        p->addToLegend();
    }
    FitLegend(plot, plot->width());
    return true;
}

// What a change touched: the plots and cursors only, or anything else a graph shows.
enum class Change { Data, Look };

// A change while automatic redraw is off is remembered, so that the redraw asked for later
// (RefreshGraph) replots the whole only when more than plots and cursors changed.
void Redraw(Control& c, Change change = Change::Look, bool now = false)
{
    GraphState& g = *c.graph;
    GraphPlot* plot = PlotOf(c);
    g.lookChanged = g.lookChanged || change == Change::Look;
    if (!plot || (!now && !g.autoRefresh))
        return;
    if (SyncLegend(c, plot))
        g.lookChanged = true;
    const bool xAuto = g.xAuto && c.kind == Kind::Graph;
    if (xAuto)
        plot->xAxis->rescale(true);
    if (g.yAuto)
        plot->yAxis->rescale(true);
    // New data under an automatic axis may move its ticks.
    const bool whole = g.lookChanged || xAuto || g.yAuto;
    g.lookChanged = false;
    if (now && !PaintPaced()) {
        if (whole || !plot->replotData())
            plot->replot(QCustomPlot::rpRefreshHint);
    } else {
        MarkPlotDirty(plot, !whole);
    }
}

bool IsCursor(const GraphState& g, const QCPLayerable* l)
{
    return std::any_of(g.cursors.begin(), g.cursors.end(),
                       [l](const GraphCursor& k) { return k.line == l || k.marker == l; });
}

// A plot or item shown on the graph that is not one of its cursors.
bool IsShownPlot(const GraphState& g, const QCPLayerable* l)
{
    return l->visible() && (qobject_cast<const QCPAbstractPlottable*>(l) || qobject_cast<const QCPAbstractItem*>(l)) &&
           !IsCursor(g, l);
}

// Whether the cursors come after every plot shown on their layer, in their order: a graph
// redrawn for every frame takes its hidden plots back where they were, behind the cursors.
bool CursorsInFront(const GraphState& g)
{
    std::vector<const QCPLayerable*> order;
    for (const GraphCursor& k : g.cursors)
        if (k.line)
            order.insert(order.end(), {k.line.data(), k.marker.data()});
    if (order.empty())
        return true;
    const QCPLayer* layer = order.front()->layer();
    if (std::any_of(order.begin(), order.end(), [layer](const QCPLayerable* l) { return l->layer() != layer; }))
        return false;
    const QList<QCPLayerable*> children = layer->children();
    auto want = order.rbegin();
    for (auto it = children.crbegin(); it != children.crend() && want != order.rend(); ++it) {
        if (*it == *want)
            ++want;
        else if (IsCursor(g, *it) || IsShownPlot(g, *it))
            return false;
    }
    return want == order.rend();
}

// Cursors are drawn over every plot, also over the ones made after them.
void CursorsToFront(GraphState& g)
{
    if (CursorsInFront(g))
        return;
    for (GraphCursor& k : g.cursors)
        if (k.line) {
            k.line->setLayer(k.line->layer());
            k.marker->setLayer(k.marker->layer());
        }
}

// Whether a plot shown on the layer of `l` is drawn after it.
bool ShownPlotAfter(const GraphState& g, const QCPLayerable* l)
{
    const QList<QCPLayerable*> children = l->layer()->children();
    for (auto it = children.crbegin(); it != children.crend() && *it != l; ++it)
        if (IsShownPlot(g, *it))
            return true;
    return false;
}

// A plot object left hidden by DeleteGraphPlot, shown again, or null when none is left.
template <class T> T* TakeSpare(GraphState& g, std::deque<QPointer<T>>& spares)
{
    while (!spares.empty()) {
        QPointer<T> p = spares.front();
        spares.pop_front();
        if (p) {
            p->setVisible(true);
            if (ShownPlotAfter(g, p))
                p->setLayer(p->layer()); // in front of the plots made before it, like a new one
            return p;
        }
    }
    return nullptr;
}

QCPGraph* TakeGraph(Control& c)
{
    QCPGraph* g = TakeSpare(*c.graph, c.graph->spareGraphs);
    return g ? g : PlotOf(c)->addGraph();
}

QCPItemRect* TakeRect(Control& c)
{
    QCPItemRect* r = TakeSpare(*c.graph, c.graph->spareRects);
    return r ? r : new QCPItemRect(PlotOf(c));
}

// Labels the x axis of a strip chart by the position on the screen (0 at its left edge), so
// that scrolling shifts no label and creates no new label text.
class ScreenTicker final : public QCPAxisTicker {
public:
    void setLeft(double left) { left_ = left; }

protected:
    QString getTickLabel(double tick, const QLocale& locale, QChar formatChar, int precision) override
    {
        return QCPAxisTicker::getTickLabel(tick - Left(), locale, formatChar, precision);
    }
    QVector<double> createTickVector(double tickStep, const QCPRange& range) override
    {
        // Ticks at whole steps from the left edge, not from key 0.
        QVector<double> ticks;
        if (tickStep <= 0.0)
            return ticks;
        const double left = Left();
        for (double t = left + std::ceil((range.lower - left) / tickStep) * tickStep; t <= range.upper; t += tickStep)
            ticks.append(t);
        return ticks;
    }

private:
    double Left() const { return left_; }
    double left_ = 0.0;
};

int AddPlot(Control& c, PlotEntry e)
{
    GraphState& g = *c.graph;
    if (g.nextPlot == INT_MAX)
        g.nextPlot = 1;
    const int handle = g.nextPlot++;
    g.plots[handle] = e;
    CursorsToFront(g);
    Redraw(c, Change::Data);
    return handle;
}

template <class Y>
int PlotXYAny(int panel, int control, std::span<const double> x, std::span<const Y> y, PlotStyle style,
              PointStyle points, LineStyle line, int pointFrequency, int color)
{
    int err = 0;
    Control* c = FindGraph(panel, control, err, false);
    if (!c)
        return err;
    QCustomPlot* plot = PlotOf(*c);
    const size_t n = std::min(x.size(), y.size());
    QVector<double> xs(static_cast<qsizetype>(n)), ys(static_cast<qsizetype>(n));
    for (size_t i = 0; i < n; ++i) {
        xs[qsizetype(i)] = x[i];
        ys[qsizetype(i)] = double(y[i]);
    }
    const bool scatter = style == PlotStyle::Scatter;
    const QCPScatterStyle ss = ScatterOf(points, color, scatter);
    QCPAbstractPlottable* p = nullptr;
    // A graph needs ascending x; anything else (outlines, polygons) is drawn as a curve in order.
    if (std::is_sorted(xs.begin(), xs.end())) {
        auto* gr = TakeGraph(*c);
        gr->setData(xs, ys, true);
        gr->setLineStyle(scatter ? QCPGraph::lsNone : style == PlotStyle::ThinStep ? QCPGraph::lsStepLeft : QCPGraph::lsLine);
        gr->setScatterStyle(ss);
        gr->setScatterSkip(std::max(0, pointFrequency - 1));
        p = gr;
    } else {
        auto* cu = new QCPCurve(plot->xAxis, plot->yAxis);
        cu->setData(xs, ys);
        cu->setLineStyle(scatter ? QCPCurve::lsNone : QCPCurve::lsLine);
        cu->setScatterStyle(ss);
        cu->setScatterSkip(std::max(0, pointFrequency - 1));
        p = cu;
    }
    p->setPen(scatter ? QPen(Qt::NoPen) : PenOf(color, line));
    return AddPlot(*c, {PlotKind::XY, p, nullptr, color, color, {}});
}

void BuildTraces(Control& c)
{
    QCustomPlot* plot = PlotOf(c);
    GraphState& g = *c.graph;
    plot->clearGraphs();
    for (int t = 0; t < g.traces; ++t) {
        QCPGraph* gr = plot->addGraph();
        gr->data()->setAutoSqueeze(false); // squeezed as it scrolls (ScrollStrip)
        gr->setPen(QPen(ToQColor(g.traceColor[size_t(t)]), 1.0));
        gr->setVisible(g.traceVisible[size_t(t)]);
        gr->setName(g.traceName[size_t(t)]);
        if (!g.traceName[size_t(t)].isEmpty())
            gr->addToLegend();
    }
}

// The names of the traces or plots as a legend under the axes, in as many lines as the
// graph's width needs (FitLegend).
void AddLegend(QCustomPlot* plot)
{
    if (plot->legend->visible())
        return;
    QFont f = plot->font();
    f.setPixelSize(10);
    plot->legend->setFont(f);
    plot->legend->setFillOrder(QCPLayoutGrid::foColumnsFirst);
    plot->legend->setBorderPen(Qt::NoPen);
    plot->legend->setRowSpacing(0);
    plot->legend->setColumnSpacing(6);
    plot->legend->setVisible(true);
    plot->axisRect()->insetLayout()->take(plot->legend);
    const int row = plot->plotLayout()->rowCount();
    plot->plotLayout()->addElement(row, 0, plot->legend);
    plot->plotLayout()->setRowStretchFactor(row, 0.001);
    plot->plotLayout()->setRowSpacing(0);
}

void ScrollStrip(Control& c)
{
    GraphState& g = *c.graph;
    QCustomPlot* plot = PlotOf(c);
    const double first = g.nextKey - g.pointsPerScreen;
    // The points scrolled out only leave a gap before the data. The gap is closed once it is
    // a screen long, and the room after the data is kept: the container's own squeezing gave
    // that room back every few frames, and the next point had to take it anew (an allocation
    // and a copy of the whole screen's points).
    int scrolled = 0;
    for (int t = 0; t < plot->graphCount(); ++t) {
        QCPDataContainer<QCPGraphData>& data = *plot->graph(t)->data();
        const int before = data.size();
        data.removeBefore(first);
        scrolled = std::max(scrolled, before - data.size());
    }
    g.scrolledOut += scrolled;
    if (g.scrolledOut >= std::max(g.pointsPerScreen, 256)) {
        for (int t = 0; t < plot->graphCount(); ++t)
            plot->graph(t)->data()->squeeze(true, false);
        g.scrolledOut = 0;
    }
    plot->xAxis->setRange(first, std::max(first + 1.0, g.nextKey - 1.0));
    if (auto* ticker = dynamic_cast<ScreenTicker*>(plot->xAxis->ticker().data()))
        ticker->setLeft(first);
}

void AddTitle(QCustomPlot* plot, const QString& text)
{
    plot->plotLayout()->insertRow(0);
    auto* title = new QCPTextElement(plot, text, plot->font());
    title->setLayer(QStringLiteral("axes")); // not with the data, which is redrawn on its own
    plot->plotLayout()->addElement(0, 0, title);
}

// The title as set, before FitAxes broke it onto lines.
QString WholeTitle(QCPAxis* a)
{
    const QVariant set = a->property("dravTitle");
    const QString label = a->label();
    if (set.isValid() && a->property("dravShownTitle").toString() == label)
        return set.toString();
    return label; // set anew since
}

// Whether tick labels laid at the ticks keep a gap between neighbours along the axis.
bool LabelsApart(QCPAxis* a, const QVector<double>& ticks, const QVector<QString>& labels)
{
    const QFontMetrics fm(a->tickLabelFont());
    const bool horizontal = a->orientation() == Qt::Horizontal;
    const int gap = fm.horizontalAdvance(QLatin1Char(' '));
    double lastEnd = -1e300;
    QVector<std::pair<double, double>> spans;
    for (int i = 0; i < ticks.size() && i < labels.size(); ++i) {
        const QRect r = fm.boundingRect(QRect(), Qt::AlignCenter, labels[i]);
        const double size = horizontal ? r.width() : r.height();
        const double at = a->coordToPixel(ticks[i]);
        spans.push_back({at - size / 2.0, at + size / 2.0});
    }
    std::sort(spans.begin(), spans.end());
    for (const auto& [from, to] : spans) {
        if (from < lastEnd + gap)
            return false;
        lastEnd = to;
    }
    return true;
}

} // namespace

// Tick labels never touch their neighbours and an axis title is never longer than its axis, at
// any size and scale: as many ticks as the labels leave room for, a title broken at its spaces
// onto more lines where it is longer than the axis.
void FitAxes(QCustomPlot* plot)
{
    for (QCPAxisRect* rect : plot->axisRects())
        for (QCPAxis* a : rect->axes()) {
            if (!a->visible())
                continue;
            const bool horizontal = a->orientation() == Qt::Horizontal;
            const int length = horizontal ? rect->width() : rect->height();
            if (length <= 0)
                continue;
            const QString title = WholeTitle(a);
            QString shown = title;
            const QFontMetrics tfm(a->labelFont());
            if (tfm.horizontalAdvance(title) > length && title.contains(QLatin1Char(' '))) {
                shown.clear();
                QString line;
                for (const QString& word : title.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                    const QString longer = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
                    if (!line.isEmpty() && tfm.horizontalAdvance(longer) > length) {
                        shown += line + QLatin1Char('\n');
                        line = word;
                    } else
                        line = longer;
                }
                shown += line;
            }
            a->setProperty("dravTitle", title);
            a->setProperty("dravShownTitle", shown);
            if (a->label() != shown)
                a->setLabel(shown);

            QSharedPointer<QCPAxisTicker> ticker = a->ticker();
            if (!a->tickLabels() || !ticker)
                continue;
            QVariant most = a->property("dravTickCount");
            if (!most.isValid()) {
                most = ticker->tickCount();
                a->setProperty("dravTickCount", most);
            }
            const QChar format = a->numberFormat().isEmpty() ? QLatin1Char('g') : a->numberFormat().at(0);
            for (int count = most.toInt(); count >= 1; --count) {
                ticker->setTickCount(count);
                QVector<double> ticks;
                QVector<QString> labels;
                ticker->generate(a->range(), plot->locale(), format, a->numberPrecision(), ticks, nullptr, &labels);
                if (LabelsApart(a, ticks, labels))
                    break;
            }
        }
}

void FitLegend(QCustomPlot* plot, int width)
{
    QCPLegend* legend = plot->legend;
    if (!legend->visible() || legend->itemCount() == 0)
        return;
    // As many entries a line as fit: an entry is never cut, the legend never wider than the graph.
    const int room = width - plot->plotLayout()->margins().left() - plot->plotLayout()->margins().right();
    int perLine = legend->itemCount();
    for (; perLine > 1; --perLine) {
        legend->setWrap(perLine);
        legend->setFillOrder(QCPLayoutGrid::foColumnsFirst, true);
        if (legend->minimumOuterSizeHint().width() <= room)
            break;
    }
    legend->setWrap(perLine);
    legend->setFillOrder(QCPLayoutGrid::foColumnsFirst, true);
}

GraphPlot* PlotOf(const Control& c) { return static_cast<GraphPlot*>(qobject_cast<QCustomPlot*>(c.box.data())); }

GraphPlot::GraphPlot(QWidget* parent) : QCustomPlot(parent)
{
    connect(this, &QCustomPlot::beforeReplot, this, [this] {
        live_ = false; // every buffer is drawn anew
        updateLayout(); // the axes' lengths at this size
        FitAxes(this);
        UseOwnBuffers();
    });
    connect(this, &QCustomPlot::afterReplot, this, [this] {
        drawn_ = true;
        ++redraws_;
    });
}

bool GraphPlot::replotData()
{
    QCPLayer* data = layer(QStringLiteral("main"));
    if (!data)
        return false;
    if (data->mode() != QCPLayer::lmBuffered) {
        data->setMode(QCPLayer::lmBuffered);
        drawn_ = false;
    }
    if (!drawn_)
        return false;
    // Adding, removing or re-ordering plots marks the data layer's buffer stale, which this
    // redraw mends; any other buffer gone stale (a resize) needs the whole replot.
    const int own = BufferIndex(data);
    if (own < 0 || own >= mPaintBuffers.size())
        return false;
    for (int i = 0; i < mPaintBuffers.size(); ++i)
        if (i != own && mPaintBuffers[i]->invalidated())
            return false;
    mPaintBuffers[own]->setInvalidated(false);
    ++redraws_;
    if (!Composed()) {
        data->replot(); // the widget's repaint is posted, and answered with the window's
        return true;
    }
    DrawDataLive(own); // the data buffer, as the plot is composed
    return true;
}

int GraphPlot::BufferIndex(const QCPLayer* target) const
{
    // As the plot hands out its buffers: the logical layers up to a buffered one share one,
    // a buffered layer has one of its own.
    int index = 0;
    for (int i = 0; i < layerCount(); ++i) {
        const QCPLayer* l = layer(i);
        if (l->mode() != QCPLayer::lmBuffered)
            continue;
        ++index;
        if (l == target)
            return index;
        if (i + 1 < layerCount() && layer(i + 1)->mode() == QCPLayer::lmLogical)
            ++index;
    }
    return -1;
}

void SetupGraph(Control& c, bool strip, const QJsonObject& o, QWidget* parent)
{
    auto* plot = new GraphPlot(parent);
    plot->setAutoAddPlottableToLegend(false); // only what has a name stands in the legend
    c.box = plot;
    c.graph = std::make_unique<GraphState>();
    GraphState& g = *c.graph;
    g.traceColor = defaultTraceColors;
    g.traceVisible.fill(true);
    plot->xAxis->setLabel(o.value("x_label").toString());
    plot->yAxis->setLabel(o.value("y_label").toString());
    plot->xAxis->setRange(o.value("x_min").toDouble(0.0), o.value("x_max").toDouble(strip ? 100.0 : 10.0));
    plot->yAxis->setRange(o.value("y_min").toDouble(0.0), o.value("y_max").toDouble(10.0));
    if (o.value("height").toInt() < 120) // a flat graph has room for few value labels
        plot->yAxis->ticker()->setTickCount(2);
    if (!o.value("y_tick_labels").toBool(true)) { // a bar display: heights carry no numbers
        plot->yAxis->setTickLabels(false);
        plot->yAxis->setTicks(false);
    }
    g.xAuto = !strip && o.value("x_auto").toBool();
    g.yAuto = o.value("y_auto").toBool();
    if (!c.labelText.empty())
        AddTitle(plot, QString::fromStdString(c.labelText));
    if (strip) {
        plot->xAxis->setTicker(QSharedPointer<QCPAxisTicker>(new ScreenTicker));
        plot->xAxis->grid()->setZeroLinePen(Qt::NoPen); // key 0 is no place on the screen
        g.traces = std::clamp(o.value("traces").toInt(1), 1, MAX_TRACES);
        g.pointsPerScreen = std::max(2, o.value("points_per_screen").toInt(100));
        const QJsonArray names = o.value("trace_names").toArray();
        for (int t = 0; t < MAX_TRACES && t < names.size(); ++t)
            g.traceName[size_t(t)] = names[t].toString();
        BuildTraces(c);
        if (!names.isEmpty())
            AddLegend(plot);
        ScrollStrip(c);
    }
    FitLegend(plot, c.rect.width());
}

void SetGraphLabel(Control& c, const QString& text)
{
    QCustomPlot* plot = PlotOf(c);
    c.labelText = text.toStdString();
    auto* title = plot->plotLayout()->rowCount() > 1
                      ? qobject_cast<QCPTextElement*>(plot->plotLayout()->element(0, 0))
                      : nullptr;
    if (title)
        title->setText(text);
    else
        AddTitle(plot, text);
    Redraw(c);
}

int SetGraphAttribute(Control& c, Attr attr, int value)
{
    if (!c.graph)
        return UIE_BAD_ATTRIBUTE;
    GraphState& g = *c.graph;
    const bool strip = c.kind == Kind::StripChart;
    switch (attr) {
    case Attr::RefreshGraph:
        g.autoRefresh = value != 0;
        Redraw(c, Change::Data); // what changed meanwhile is remembered as what it was
        return UIE_NO_ERROR;
    case Attr::NumTraces:
        if (!strip)
            return UIE_BAD_ATTRIBUTE;
        if (value < 1 || value > MAX_TRACES)
            return UIE_BAD_VALUE_TYPE;
        if (value != g.traces) {
            g.traces = value;
            BuildTraces(c);
            Redraw(c);
        }
        return UIE_NO_ERROR;
    case Attr::PointsPerScreen:
        if (!strip)
            return UIE_BAD_ATTRIBUTE;
        if (value < 2)
            return UIE_BAD_VALUE_TYPE;
        if (value == g.pointsPerScreen)
            return UIE_NO_ERROR;
        g.pointsPerScreen = value;
        ScrollStrip(c);
        Redraw(c);
        return UIE_NO_ERROR;
    default: return UIE_BAD_ATTRIBUTE;
    }
}

int GetGraphAttribute(const Control& c, Attr attr, int& value)
{
    const bool strip = c.kind == Kind::StripChart;
    if (!c.graph || (attr != Attr::RefreshGraph && !strip))
        return UIE_BAD_ATTRIBUTE;
    const GraphState& g = *c.graph;
    value = attr == Attr::RefreshGraph ? int(g.autoRefresh) : attr == Attr::NumTraces ? g.traces : g.pointsPerScreen;
    return UIE_NO_ERROR;
}

int PlotXY(int panel, int control, std::span<const double> x, std::span<const double> y, PlotStyle style,
           PointStyle points, LineStyle line, int pointFrequency, int color)
{
    return PlotXYAny(panel, control, x, y, style, points, line, pointFrequency, color);
}

int PlotXY(int panel, int control, std::span<const double> x, std::span<const uint16_t> y, PlotStyle style,
           PointStyle points, LineStyle line, int pointFrequency, int color)
{
    return PlotXYAny(panel, control, x, y, style, points, line, pointFrequency, color);
}

int PlotPoint(int panel, int control, double x, double y, PointStyle style, int color)
{
    int err = 0;
    Control* c = FindGraph(panel, control, err, false);
    if (!c)
        return err;
    QCPGraph* gr = TakeGraph(*c);
    gr->setData(QVector<double>{x}, QVector<double>{y}, true);
    gr->setScatterSkip(0);
    gr->setLineStyle(QCPGraph::lsNone);
    gr->setPen(QPen(ToQColor(color)));
    gr->setScatterStyle(ScatterOf(style, color, true));
    return AddPlot(*c, {PlotKind::Point, gr, nullptr, color, color, {}});
}

int PlotRectangle(int panel, int control, double x1, double y1, double x2, double y2, int color, int fillColor)
{
    int err = 0;
    Control* c = FindGraph(panel, control, err, false);
    if (!c)
        return err;
    QCPItemRect* r = TakeRect(*c);
    r->topLeft->setCoords(std::min(x1, x2), std::max(y1, y2));
    r->bottomRight->setCoords(std::max(x1, x2), std::min(y1, y2));
    // A rectangle taken back mostly keeps its colours: a pen or brush is made only for a new one.
    const QColor line = color == VAL_TRANSPARENT ? QColor() : ToQColor(color);
    if (r->pen().style() != (line.isValid() ? Qt::SolidLine : Qt::NoPen) || (line.isValid() && r->pen().color() != line))
        r->setPen(line.isValid() ? QPen(line) : QPen(Qt::NoPen));
    const QColor fill = fillColor == VAL_TRANSPARENT ? QColor() : ToQColor(fillColor);
    if (r->brush().style() != (fill.isValid() ? Qt::SolidPattern : Qt::NoBrush) || (fill.isValid() && r->brush().color() != fill))
        r->setBrush(fill.isValid() ? QBrush(fill) : QBrush(Qt::NoBrush));
    r->setClipToAxisRect(true);
    return AddPlot(*c, {PlotKind::Rectangle, nullptr, r, color, fillColor, {x1, y1, x2, y2}});
}

namespace {

// Takes a plot off its graph; graphs and rectangles are kept for the next plots of their kind.
void RetirePlot(QCustomPlot* plot, GraphState& g, PlotEntry& e)
{
    if (auto* gr = qobject_cast<QCPGraph*>(e.plottable.data())) {
        gr->setVisible(false);
        gr->data()->clear();
        g.spareGraphs.emplace_back(gr);
    } else if (e.plottable) {
        plot->removePlottable(e.plottable);
    }
    if (auto* r = qobject_cast<QCPItemRect*>(e.item.data())) {
        r->setVisible(false);
        g.spareRects.emplace_back(r);
    } else if (e.item) {
        plot->removeItem(e.item);
    }
}

} // namespace

int SetPlotName(int panel, int control, int plotHandle, std::string_view name)
{
    int err = 0;
    Control* c = FindGraph(panel, control, err, false);
    if (!c)
        return err;
    const auto it = c->graph->plots.find(plotHandle);
    if (it == c->graph->plots.end() || !it->second.plottable)
        return UIE_INVALID_PLOT;
    it->second.name = QString::fromUtf8(name.data(), qsizetype(name.size()));
    if (!it->second.name.isEmpty())
        AddLegend(PlotOf(*c));
    Redraw(*c, Change::Data); // the legend's own comparison tells whether it changed
    return UIE_NO_ERROR;
}

int DeleteGraphPlot(int panel, int control)
{
    int err = 0;
    Control* c = FindGraph(panel, control, err, false);
    if (!c)
        return err;
    QCustomPlot* plot = PlotOf(*c);
    GraphState& g = *c->graph;
    for (auto& [h, e] : g.plots)
        RetirePlot(plot, g, e);
    g.plots.clear();
    Redraw(*c, Change::Data);
    return UIE_NO_ERROR;
}

int DeleteGraphPlot(int panel, int control, int plotHandle)
{
    int err = 0;
    Control* c = FindGraph(panel, control, err, false);
    if (!c)
        return err;
    GraphState& g = *c->graph;
    const auto it = g.plots.find(plotHandle);
    if (it == g.plots.end())
        return UIE_INVALID_PLOT;
    RetirePlot(PlotOf(*c), g, it->second);
    g.plots.erase(it);
    Redraw(*c, Change::Data);
    return UIE_NO_ERROR;
}

int SetAxisScalingMode(int panel, int control, Axis axis, AxisMode mode, double min, double max)
{
    int err = 0;
    Control* c = FindCtrl(panel, control, err);
    if (!c)
        return err;
    if (!c->graph)
        return UIE_BAD_ATTRIBUTE;
    GraphState& g = *c->graph;
    QCPAxis* a = axis == Axis::X ? PlotOf(*c)->xAxis : PlotOf(*c)->yAxis;
    bool& automatic = axis == Axis::X ? g.xAuto : g.yAuto;
    if (mode == AxisMode::Manual) {
        if (!(min < max))
            return UIE_BAD_VALUE_TYPE;
        if (!automatic && a->range() == QCPRange(min, max))
            return UIE_NO_ERROR; // set again as it is, as a stream does for every frame
        a->setRange(min, max);
    }
    automatic = mode == AxisMode::Auto;
    Redraw(*c);
    return UIE_NO_ERROR;
}

int SetGraphCursor(int panel, int control, int cursor, double x, double y)
{
    int err = 0;
    Control* c = FindGraph(panel, control, err, false);
    if (!c)
        return err;
    if (cursor < 1 || cursor > 3)
        return UIE_BAD_VALUE_TYPE;
    GraphCursor& k = c->graph->cursors[size_t(cursor - 1)];
    QCustomPlot* plot = PlotOf(*c);
    const QColor col = ToQColor(cursorColors[size_t(cursor - 1)]);
    if (!k.line) {
        k.line = new QCPItemStraightLine(plot);
        k.line->setPen(QPen(col, 1.0, Qt::DashLine));
        k.marker = NewCursorMarker(plot);
        k.marker->setStyle(QCPItemTracer::tsCircle);
        k.marker->setSize(7);
        k.marker->setPen(QPen(col, 1.5));
    }
    k.shown = true;
    k.x = x;
    k.y = y;
    k.line->point1->setCoords(x, 0.0);
    k.line->point2->setCoords(x, 1.0);
    k.marker->position->setCoords(x, y);
    Redraw(*c, Change::Data);
    return UIE_NO_ERROR;
}

int GetGraphCursor(int panel, int control, int cursor, double& x, double& y)
{
    int err = 0;
    Control* c = FindGraph(panel, control, err, false);
    if (!c)
        return err;
    if (cursor < 1 || cursor > 3)
        return UIE_BAD_VALUE_TYPE;
    const GraphCursor& k = c->graph->cursors[size_t(cursor - 1)];
    x = k.x;
    y = k.y;
    return UIE_NO_ERROR;
}

int RefreshGraph(int panel, int control)
{
    int err = 0;
    Control* c = FindCtrl(panel, control, err);
    if (!c)
        return err;
    if (!c->graph)
        return UIE_BAD_ATTRIBUTE;
    Redraw(*c, Change::Data, true); // whole when more than plots and cursors changed
    return UIE_NO_ERROR;
}

int PlotStripChart(int panel, int control, std::span<const double> values)
{
    int err = 0;
    Control* c = FindGraph(panel, control, err, true);
    if (!c)
        return err;
    GraphState& g = *c->graph;
    const size_t n = size_t(g.traces);
    if (values.size() % n != 0)
        return UIE_BAD_VALUE_TYPE; // not whole points
    QCustomPlot* plot = PlotOf(*c);
    const size_t points = values.size() / n;
    // Points that would scroll out at once are skipped, but still advance the chart.
    const size_t skip = points > size_t(g.pointsPerScreen) ? points - size_t(g.pointsPerScreen) : 0;
    g.nextKey += double(skip);
    // Each trace takes its points in one sorted block: a roll graph hands over its whole
    // history with every frame.
    static QVector<QCPGraphData> block; // kept between calls, so a stream allocates nothing
    for (size_t t = 0; t < n; ++t) {
        block.clear();
        for (size_t k = skip; k < points; ++k)
            block.append(QCPGraphData(g.nextKey + double(k - skip), values[k * n + t]));
        plot->graph(int(t))->data()->add(block, true);
    }
    g.nextKey += double(points - skip);
    ScrollStrip(*c);
    Redraw(*c, Change::Data);
    return UIE_NO_ERROR;
}

int ClearStripChart(int panel, int control)
{
    int err = 0;
    Control* c = FindGraph(panel, control, err, true);
    if (!c)
        return err;
    QCustomPlot* plot = PlotOf(*c);
    for (int t = 0; t < plot->graphCount(); ++t)
        plot->graph(t)->data()->clear();
    c->graph->nextKey = 0.0;
    ScrollStrip(*c);
    Redraw(*c, Change::Data);
    return UIE_NO_ERROR;
}

int SetTraceAttribute(int panel, int control, int trace, TraceAttr attr, int value)
{
    int err = 0;
    Control* c = FindGraph(panel, control, err, true);
    if (!c)
        return err;
    if (trace < 1 || trace > MAX_TRACES)
        return UIE_BAD_VALUE_TYPE;
    GraphState& g = *c->graph;
    const bool same = attr == TraceAttr::Color ? g.traceColor[size_t(trace - 1)] == value
                                               : g.traceVisible[size_t(trace - 1)] == (value != 0);
    if (same)
        return UIE_NO_ERROR;
    // Kept for traces beyond the current count too: the number of traces may be raised later.
    if (attr == TraceAttr::Color)
        g.traceColor[size_t(trace - 1)] = value;
    else
        g.traceVisible[size_t(trace - 1)] = value != 0;
    if (trace <= g.traces) {
        QCPGraph* gr = PlotOf(*c)->graph(trace - 1);
        gr->setPen(QPen(ToQColor(g.traceColor[size_t(trace - 1)]), 1.0));
        gr->setVisible(g.traceVisible[size_t(trace - 1)]);
    }
    Redraw(*c);
    return UIE_NO_ERROR;
}

// ---- views for tests ----------------------------------------------------------------------
std::vector<PlotInfo> GetGraphPlots(int panel, int control)
{
    std::vector<PlotInfo> out;
    int err = 0;
    Control* c = FindGraph(panel, control, err, false);
    if (!c)
        return out;
    for (const auto& [h, e] : c->graph->plots) {
        PlotInfo info{e.kind, {}, {}, e.color, e.fillColor};
        if (auto* gr = qobject_cast<QCPGraph*>(e.plottable.data()))
            for (auto it = gr->data()->constBegin(); it != gr->data()->constEnd(); ++it) {
                info.x.push_back(it->key);
                info.y.push_back(it->value);
            }
        else if (auto* cu = qobject_cast<QCPCurve*>(e.plottable.data()))
            for (auto it = cu->data()->constBegin(); it != cu->data()->constEnd(); ++it) {
                info.x.push_back(it->key);
                info.y.push_back(it->value);
            }
        else if (e.item) {
            info.x = {e.corners[0], e.corners[2]};
            info.y = {e.corners[1], e.corners[3]};
        }
        out.push_back(std::move(info));
    }
    return out;
}

int GetAxisRange(int panel, int control, Axis axis, double& min, double& max)
{
    int err = 0;
    Control* c = FindCtrl(panel, control, err);
    if (!c)
        return err;
    if (!c->graph)
        return UIE_BAD_ATTRIBUTE;
    const QCPRange r = (axis == Axis::X ? PlotOf(*c)->xAxis : PlotOf(*c)->yAxis)->range();
    min = r.lower;
    max = r.upper;
    return UIE_NO_ERROR;
}

std::vector<double> GetStripChartTrace(int panel, int control, int trace)
{
    std::vector<double> out;
    int err = 0;
    Control* c = FindGraph(panel, control, err, true);
    if (!c || trace < 1 || trace > c->graph->traces)
        return out;
    const QCPGraph* gr = PlotOf(*c)->graph(trace - 1);
    for (auto it = gr->data()->constBegin(); it != gr->data()->constEnd(); ++it)
        out.push_back(it->value);
    return out;
}

int GetGraphObjectCount(int panel, int control)
{
    int err = 0;
    Control* c = FindCtrl(panel, control, err);
    if (!c)
        return err;
    QCustomPlot* plot = c->graph ? PlotOf(*c) : nullptr;
    if (!plot)
        return UIE_BAD_ATTRIBUTE;
    return plot->plottableCount() + plot->itemCount() + static_cast<int>(plot->plotLayout()->elements(true).size()) +
           plot->layerCount();
}

int GetGraphRedrawCount(int panel, int control)
{
    int err = 0;
    Control* c = FindCtrl(panel, control, err);
    if (!c)
        return err;
    const GraphPlot* plot = c->graph ? PlotOf(*c) : nullptr;
    return plot ? plot->redraws() : UIE_BAD_ATTRIBUTE;
}
