// Graphs and strip charts: plots, cursors, rectangles, redraw control, scrolling traces.
#include "ui_fixture.h"

#include <qcustomplot.h>
#include <QPaintEvent>
#include <QCoreApplication>

#include "platform/ui_plot.h"
#include "platform/ui_state.h"

TEST_F(UiTest, PlotsAreRecordedWithColoursAndDeletedWithoutCursors)
{
    const std::vector<double> x{0, 1, 2};
    const std::vector<uint16_t> y{5, 60000, 7};
    const int h1 = PlotXY(panel, GRAPH, x, y, PlotStyle::ThinStep, PointStyle::None, LineStyle::Solid, 1, VAL_RED);
    const int h2 = PlotPoint(panel, GRAPH, 1.5, 2.5, PointStyle::SolidCircle, VAL_GRAY);
    const int h3 = PlotRectangle(panel, GRAPH, 10, 20, 30, 40, VAL_BLACK, VAL_GREEN);
    EXPECT_GT(h1, 0);
    EXPECT_GT(h2, 0);
    EXPECT_GT(h3, 0);
    SetGraphCursor(panel, GRAPH, 2, 42.0, 7.0);

    const auto plots = GetGraphPlots(panel, GRAPH);
    ASSERT_EQ(plots.size(), 3u);
    EXPECT_EQ(plots[0].kind, PlotKind::XY);
    EXPECT_EQ(plots[0].y, (std::vector<double>{5, 60000, 7})); // unsigned, not wrapped
    EXPECT_EQ(plots[0].color, VAL_RED);
    EXPECT_EQ(plots[1].kind, PlotKind::Point);
    EXPECT_EQ(plots[2].kind, PlotKind::Rectangle);
    EXPECT_EQ(plots[2].x, (std::vector<double>{10, 30}));
    EXPECT_EQ(plots[2].fillColor, VAL_GREEN);

    EXPECT_EQ(DeleteGraphPlot(panel, GRAPH), 0);
    EXPECT_TRUE(GetGraphPlots(panel, GRAPH).empty());
    double cx = 0, cy = 0;
    EXPECT_EQ(GetGraphCursor(panel, GRAPH, 2, cx, cy), 0);
    EXPECT_EQ(cx, 42.0);
    EXPECT_EQ(cy, 7.0);
    EXPECT_LT(SetGraphCursor(panel, GRAPH, 4, 0, 0), 0);
}

TEST_F(UiTest, OutOfOrderXKeepsItsOrder)
{
    const std::vector<double> x{5, 5, 1}, y{0, 10, 10};
    PlotXY(panel, GRAPH, x, y, PlotStyle::ThinLine, PointStyle::None, LineStyle::Solid, 1, VAL_BLACK);
    EXPECT_EQ(GetGraphPlots(panel, GRAPH).at(0).x, x);
}

TEST_F(UiTest, NoRedrawWhileRefreshIsOffUntilAsked)
{
    ProcessSystemEvents();
    SetCtrlAttribute(panel, GRAPH, Attr::RefreshGraph, 0);
    const int before = GetGraphRedrawCount(panel, GRAPH);
    for (int i = 0; i < 5; ++i)
        PlotPoint(panel, GRAPH, i, i, PointStyle::SolidCircle, VAL_RED);
    ProcessSystemEvents();
    EXPECT_EQ(GetGraphRedrawCount(panel, GRAPH), before);
    RefreshGraph(panel, GRAPH);
    EXPECT_EQ(GetGraphRedrawCount(panel, GRAPH), before + 1);

    SetCtrlAttribute(panel, GRAPH, Attr::RefreshGraph, 1);
    const int on = GetGraphRedrawCount(panel, GRAPH);
    for (int i = 0; i < 5; ++i) // a burst is drawn once, by the next paced repaint
        PlotPoint(panel, GRAPH, i, i, PointStyle::SolidCircle, VAL_RED);
    for (const double end = Timer() + 2.0; GetGraphRedrawCount(panel, GRAPH) == on && Timer() < end;)
        WaitForEvents(end - Timer());
    WaitForEvents(3.0 / kPaintRate); // time for a second repaint, were one pending
    EXPECT_EQ(GetGraphRedrawCount(panel, GRAPH), on + 1);
}

TEST_F(UiTest, AxisScalingManualAndAuto)
{
    double lo = 0, hi = 0;
    SetAxisScalingMode(panel, GRAPH, Axis::Y, AxisMode::Manual, -5, 5);
    GetAxisRange(panel, GRAPH, Axis::Y, lo, hi);
    EXPECT_EQ(lo, -5);
    EXPECT_EQ(hi, 5);
    const std::vector<double> x{0, 1}, y{100, 300};
    SetAxisScalingMode(panel, GRAPH, Axis::Y, AxisMode::Auto, 0, 0);
    PlotXY(panel, GRAPH, x, y, PlotStyle::ThinLine, PointStyle::None, LineStyle::Solid, 1, VAL_BLACK);
    GetAxisRange(panel, GRAPH, Axis::Y, lo, hi);
    EXPECT_LE(lo, 100);
    EXPECT_GE(hi, 300);
}

TEST_F(UiTest, StripChartDeinterleavesAndKeepsOneScreen)
{
    // Colour set before the number of traces is raised still applies.
    SetTraceAttribute(panel, STRIP, 3, TraceAttr::Color, VAL_ORANGE);
    EXPECT_EQ(SetCtrlAttribute(panel, STRIP, Attr::NumTraces, 3), 0);
    std::vector<double> v;
    for (int k = 0; k < 8; ++k)
        for (int t = 0; t < 3; ++t)
            v.push_back(k * 10 + t);
    EXPECT_EQ(PlotStripChart(panel, STRIP, v), 0);
    EXPECT_EQ(GetStripChartTrace(panel, STRIP, 1), (std::vector<double>{30, 40, 50, 60, 70}));
    EXPECT_EQ(GetStripChartTrace(panel, STRIP, 3), (std::vector<double>{32, 42, 52, 62, 72}));
    for (int i = 0; i < 100; ++i)
        PlotStripChart(panel, STRIP, std::span<const double>(v).first(3));
    EXPECT_EQ(GetStripChartTrace(panel, STRIP, 2).size(), 5u);
    // Point by point and a screen at a time, long enough for the scrolled-out points to be
    // dropped from the traces' storage several times: the screen still holds the newest.
    for (int i = 0; i < 700; ++i) {
        const double point[] = {double(i), 1000.0 + i, 2000.0 + i};
        PlotStripChart(panel, STRIP, point);
    }
    EXPECT_EQ(GetStripChartTrace(panel, STRIP, 2), (std::vector<double>{1695, 1696, 1697, 1698, 1699}));
    for (int i = 0; i < 300; ++i) {
        std::vector<double> screen;
        for (int k = 0; k < 5; ++k)
            screen.insert(screen.end(), {double(i + k), 1000.0 + i + k, 2000.0 + i + k});
        PlotStripChart(panel, STRIP, screen);
    }
    EXPECT_EQ(GetStripChartTrace(panel, STRIP, 3), (std::vector<double>{2299, 2300, 2301, 2302, 2303}));
    EXPECT_EQ(PlotStripChart(panel, STRIP, std::span<const double>(v).first(4)), UIE_BAD_VALUE_TYPE);
    ClearStripChart(panel, STRIP);
    EXPECT_TRUE(GetStripChartTrace(panel, STRIP, 1).empty());
}

// A plot made takes a hidden one back from the graph's spares: it is still drawn over every
// plot shown before it, and the cursor over them all.
TEST_F(UiTest, APlotTakenBackIsDrawnOverThePlotsBeforeIt)
{
    DisplayPanel(panel);
    auto* graph = qobject_cast<QCustomPlot*>(GetCtrlInputWidget(panel, GRAPH));
    ASSERT_TRUE(graph);
    SetAxisScalingMode(panel, GRAPH, Axis::X, AxisMode::Manual, 0, 100);
    SetAxisScalingMode(panel, GRAPH, Axis::Y, AxisMode::Manual, 0, 100);
    SetGraphCursor(panel, GRAPH, 1, 50, 50);
    const auto colourAt = [graph](double x, double y) {
        PaintNow();
        const QImage image = graph->grab().toImage();
        const qreal ratio = image.devicePixelRatio();
        return image.pixelColor(int(graph->xAxis->coordToPixel(x) * ratio), int(graph->yAxis->coordToPixel(y) * ratio));
    };
    for (int frame = 0; frame < 3; ++frame) { // the data layer gets its buffer, then data-only redraws
        const int first = PlotRectangle(panel, GRAPH, 10, 10, 60, 60, VAL_RED, VAL_RED);
        PlotRectangle(panel, GRAPH, 30, 30, 90, 90, VAL_GREEN, VAL_GREEN);
        EXPECT_EQ(colourAt(40, 40), ToQColor(VAL_GREEN)) << "frame " << frame;
        DeleteGraphPlot(panel, GRAPH, first); // its rectangle becomes a spare, behind the green one
        PlotRectangle(panel, GRAPH, 35, 35, 80, 80, VAL_ORANGE, VAL_ORANGE);
        EXPECT_EQ(colourAt(40, 40), ToQColor(VAL_ORANGE)) << "frame " << frame;
        EXPECT_NE(colourAt(20, 20), ToQColor(VAL_RED)) << "the deleted rectangle is still shown, frame " << frame;
        const QList<QCPLayerable*> layer = graph->layer(QStringLiteral("main"))->children();
        EXPECT_TRUE(qobject_cast<QCPItemTracer*>(layer.last())) << "the cursor is not in front, frame " << frame;
        DeleteGraphPlot(panel, GRAPH);
    }
}

// A frame of a stream changes plots and cursors only: the repaint redraws the data layer
// alone and must show exactly what a whole replot shows, cursors in front of plots made after
// them. A change of anything else is replotted whole.
TEST_F(UiTest, ARedrawOfTheDataAloneShowsWhatAWholeReplotShows)
{
    DisplayPanel(panel);
    auto* graph = qobject_cast<QCustomPlot*>(GetCtrlInputWidget(panel, GRAPH));
    auto* strip = qobject_cast<QCustomPlot*>(GetCtrlInputWidget(panel, STRIP));
    ASSERT_TRUE(graph && strip);
    int whole = 0;
    for (QCustomPlot* p : {graph, strip})
        QObject::connect(p, &QCustomPlot::afterReplot, [&whole] { ++whole; });
    SetAxisScalingMode(panel, GRAPH, Axis::X, AxisMode::Manual, 0, 100);
    SetAxisScalingMode(panel, GRAPH, Axis::Y, AxisMode::Manual, 0, 100);
    SetCtrlAttribute(panel, STRIP, Attr::NumTraces, 2);
    const auto frame = [this](int i) {
        DeleteGraphPlot(panel, GRAPH);
        PlotRectangle(panel, GRAPH, 10 + i, 20, 40 + i, 60, VAL_BLACK, VAL_GREEN);
        SetGraphCursor(panel, GRAPH, 1, 30 + i, 50);
        PlotRectangle(panel, GRAPH, 25 + i, 40, 70, 90, VAL_DK_GREEN, VAL_RED);
        SetAxisScalingMode(panel, GRAPH, Axis::X, AxisMode::Manual, 0, 100); // as it was
        const std::vector<double> sample{double(i % 7), double(10 - i % 3)};
        PlotStripChart(panel, STRIP, sample);
    };
    for (int i = 0; i < 3; ++i) { // the first repaints are whole: the data layer gets its buffer
        frame(i);
        PaintNow();
    }
    const auto shown = [](QCustomPlot* p) { return p->grab().toImage(); };
    // A redraw of the data repaints only where the data can draw: all that changed on the
    // plot must lie inside the area repainted, the rest is on the screen from before.
    struct PaintedArea : QObject {
        QRegion region;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint)
                region += static_cast<QPaintEvent*>(e)->region();
            return false;
        }
    } painted[2];
    graph->installEventFilter(&painted[0]);
    strip->installEventFilter(&painted[1]);
    const auto outsideChanged = [](const QImage& before, const QImage& after, const QRegion& region) {
        int count = 0;
        const qreal ratio = after.devicePixelRatio();
        for (int y = 0; y < after.height(); ++y)
            for (int x = 0; x < after.width(); ++x)
                if (before.pixel(x, y) != after.pixel(x, y) && !region.contains(QPoint(int(x / ratio), int(y / ratio))))
                    ++count;
        return count;
    };
    for (int i = 3; i < 9; ++i) {
        QCoreApplication::processEvents();
        const QImage graphBefore = shown(graph), stripBefore = shown(strip);
        painted[0].region = painted[1].region = QRegion();
        frame(i);
        PaintNow();
        QCoreApplication::processEvents();
        const QRegion graphPainted = painted[0].region, stripPainted = painted[1].region; // grabs paint too
        const QImage graphAfter = shown(graph), stripAfter = shown(strip);
        EXPECT_EQ(outsideChanged(graphBefore, graphAfter, graphPainted), 0) << "frame " << i;
        EXPECT_EQ(outsideChanged(stripBefore, stripAfter, stripPainted), 0) << "frame " << i;
        if (i > 3) {
            EXPECT_FALSE((QRegion(graph->rect()) - graphPainted).isEmpty()) << "frame " << i << " repainted whole";
            EXPECT_FALSE((QRegion(strip->rect()) - stripPainted).isEmpty()) << "frame " << i << " repainted whole";
        }
    }
    for (int i = 9; i < 15; ++i) {
        const int before = whole;
        frame(i);
        PaintNow();
        EXPECT_EQ(whole, before) << "frame " << i << " replotted whole";
        const QImage graphData = shown(graph), stripData = shown(strip);
        graph->replot(QCustomPlot::rpImmediateRefresh);
        strip->replot(QCustomPlot::rpImmediateRefresh);
        EXPECT_EQ(shown(graph), graphData) << "frame " << i;
        EXPECT_EQ(shown(strip), stripData) << "frame " << i;
    }
    // The composed screen image is the image the plotting library paints by itself, legend and
    // axes over the data included. Edges drawn straight onto the opaque background may round
    // one level apart from edges blended in from a transparent layer; nothing more.
    strip->legend->setVisible(true);
    strip->replot(QCustomPlot::rpImmediateRefresh);
    frame(12);
    PaintNow();
    const QImage composedGraph = shown(graph), composedStrip = shown(strip);
    GraphPlot::SetComposedPainting(false);
    graph->replot(QCustomPlot::rpImmediateRefresh);
    strip->replot(QCustomPlot::rpImmediateRefresh);
    EXPECT_TRUE(SameLook(shown(graph), composedGraph));
    EXPECT_TRUE(SameLook(shown(strip), composedStrip));
    GraphPlot::SetComposedPainting(true);
    graph->replot(QCustomPlot::rpImmediateRefresh);
    strip->replot(QCustomPlot::rpImmediateRefresh);

    const QList<QCPLayerable*> layer = graph->layer(QStringLiteral("main"))->children();
    ASSERT_GE(layer.size(), 2);
    EXPECT_TRUE(qobject_cast<QCPItemTracer*>(layer.last())) << "the cursor is not in front";

    const int before = whole;
    SetAxisScalingMode(panel, GRAPH, Axis::Y, AxisMode::Manual, -50, 100);
    frame(13);
    PaintNow();
    EXPECT_EQ(whole, before + 1) << "a new axis range needs the graph replotted whole, the strip chart not";
    double lo = 0, hi = 0;
    GetAxisRange(panel, GRAPH, Axis::Y, lo, hi);
    EXPECT_EQ(lo, -50);

    // With automatic redraw off, the redraw asked for (a video cycle's) is whole only when
    // more than plots changed in between.
    SetCtrlAttribute(panel, GRAPH, Attr::RefreshGraph, 0);
    for (const bool newRange : {false, true, false}) {
        const int was = whole;
        if (newRange)
            SetAxisScalingMode(panel, GRAPH, Axis::Y, AxisMode::Manual, -60, 100);
        frame(14);
        RefreshGraph(panel, GRAPH);
        PaintNow();
        EXPECT_EQ(whole, was + (newRange ? 1 : 0)) << (newRange ? "new range" : "plots only");
        if (!newRange) {
            const QImage data = shown(graph);
            graph->replot(QCustomPlot::rpImmediateRefresh);
            EXPECT_EQ(shown(graph), data);
        }
    }
}

// A cursor's circle drawn again where it stood is laid down from a picture made for its look and
// its place within a pixel: wherever it stands, it must look as the plotting library draws it
// there, whole or cut by the plot's edge, in every cursor colour.
TEST_F(UiTest, ACursorCircleLooksAsTheLibraryDrawsIt)
{
    QCustomPlot own, library;
    QCPItemTracer* marker = NewCursorMarker(&own);
    auto* reference = new QCPItemTracer(&library);
    for (QCustomPlot* p : {&own, &library}) {
        p->resize(120, 90);
        p->xAxis->setRange(0, 100);
        p->yAxis->setRange(0, 100);
    }
    for (QCPItemTracer* t : {marker, reference}) {
        t->setStyle(QCPItemTracer::tsCircle);
        t->setSize(7);
    }
    int differ = 0, checked = 0;
    for (const int colour : {VAL_RED, VAL_GREEN, VAL_DK_GREEN}) {
        for (QCPItemTracer* t : {marker, reference})
            t->setPen(QPen(ToQColor(colour), 1.5));
        // Steps that land at many places within a pixel, and places where the plot's edge cuts
        // the circle; each drawn twice, the second time from its picture.
        for (int i = 0; i < 40; ++i) {
            const double x = i < 36 ? 30.0 + i * 1.037 : (i % 2 ? -0.7 : 100.4);
            const double y = i < 36 ? 40.0 + i * 0.513 : (i < 38 ? 100.6 : -0.3);
            for (QCPItemTracer* t : {marker, reference})
                t->position->setCoords(x, y);
            for (int pass = 0; pass < 2; ++pass) {
                own.replot(QCustomPlot::rpImmediateRefresh);
                library.replot(QCustomPlot::rpImmediateRefresh);
                ++checked;
                if (own.grab().toImage() != library.grab().toImage()) {
                    ++differ;
                    ADD_FAILURE() << "colour " << colour << " at " << x << ", " << y << ", drawing " << pass + 1;
                }
            }
        }
    }
    EXPECT_EQ(differ, 0) << "of " << checked;
}
