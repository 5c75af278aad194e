// The analysis panel driven as a person drives it: wheel and drag on the real history graph
// while RUN streams from the virtual sensor, cursors put by clicks, gaps that stay gaps, the
// statistics table against the library, and the replay of recordings (one the program made
// while streaming, malformed ones, and one asked for while a stream runs).
#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/menubar.h"
#include "menu_path.h"
#include "commands/gui.h"
#include "commands/record.h"
#include "commands/replay.h"
#include "commands/session.h"
#include "panels/uir.h"
#include "platform/serial.h"
#include "platform/ui_history.h"
#include "axes_fit.h"
#include "program_panels.h"
#include "real_widgets.h"
#include "sim/sim.h"
#include "views/analysis.h"
#include "views/rollgraph.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class Analysis : public PanelTest {
protected:
    void SetUp() override
    {
        if (!SetUpProgram())
            return;
        parameter.teachValue = 512;
        parameter.upperTolerance = parameter.lowerTolerance = 20;
        ccdvirtpixel = 4096;
        StopReplay();
        SessionHistory().Clear();
        DisplayPanel(pPA);
        ASSERT_TRUE(OpenAnalysis());
        panel = AnalysisPanel();
        SetCtrlVal(panel, ANALYSIS_RANGE, 0);
        if (Val(panel, ANALYSIS_LIVE) == 0)
            ClickWidget(panel, ANALYSIS_LIVE);
        TakePopupCalls();
        Settle();
    }
    void TearDown() override
    {
        StopReplay();
        RecordStop();
        CloseCom(1);
        if (sensor)
            sensor->stop();
        sensor.reset();
        HidePanel(AnalysisPanel());
        HidePanel(pPA);
    }

    // What changed is drawn and laid out, as a person would see it.
    static void Settle()
    {
        RefreshAnalysis();
        PaintNow();
        QApplication::processEvents();
    }
    QWidget* Plot() const { return GetCtrlInputWidget(panel, ANALYSIS_GRAPH); }
    QPoint At(double t, double y = 512.0) const
    {
        int x = 0, py = 0;
        GraphPixelOf(panel, ANALYSIS_GRAPH, t, y, x, py);
        return {x, py};
    }
    void Wheel(QPoint at, int notches) const
    {
        QWheelEvent w(at, Plot()->mapToGlobal(at), {}, QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(Plot(), &w);
    }
    void Drag(QPoint from, QPoint to) const
    {
        QTest::mousePress(Plot(), Qt::LeftButton, {}, from);
        for (int i = 1; i <= 4; ++i) {
            const QPoint p = from + (to - from) * i / 4;
            QMouseEvent move(QEvent::MouseMove, p, Plot()->mapToGlobal(p), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(Plot(), &move);
        }
        QTest::mouseRelease(Plot(), Qt::LeftButton, {}, to);
    }
    std::pair<double, double> Shown() const
    {
        double a = 0, b = 0;
        GetAxisRange(panel, ANALYSIS_GRAPH, Axis::X, a, b);
        return {a, b};
    }
    std::string Cell(int control, int row, int column) const
    {
        std::string s;
        GetTableCell(panel, control, row, column, s);
        return s;
    }
    std::vector<std::string> Row(int control, int row) const
    {
        int columns = control == ANALYSIS_STATS ? 11 : 6;
        std::vector<std::string> out;
        for (int c = 0; c < columns; ++c)
            out.push_back(Cell(control, row, c));
        return out;
    }
    // The virtual sensor on COM1 at `baudIndex`, with the line's wire time.
    void StartSensor(int baudIndex = 4)
    {
        sim::SimConfig cfg;
        cfg.baudIndex = baudIndex;
        sensor = std::make_unique<sim::VirtualSensor>(cfg);
        std::string error;
        ASSERT_TRUE(sensor->start(error)) << error;
        BindComPort(1, sensor->devicePath());
        rs232port = 1;
        ASSERT_EQ(InitRS232(1, baudIndex), 0);
    }
    // RUN, with `watch` called every few milliseconds from inside the loop until it says
    // stop (then STOP is pressed); a stream that does not end fails the test.
    static void RunUntil(const std::function<bool()>& watch)
    {
        const double start = Timer();
        QTimer poll;
        poll.setInterval(2);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (stop_flag != 0)
                return;
            if (Timer() - start > 30.0) {
                ADD_FAILURE() << "the stream did not end";
                stop_flag = 1;
            } else if (watch()) {
                QTest::mouseClick(GetCtrlInputWidget(pPA, PANEL_STOP), Qt::LeftButton);
            }
        });
        poll.start();
        ClickWidget(pPA, PANEL_RUN); // returns when the stream has ended
    }
    // Frames every 0.1 s from t0, positions from `px`, micrometres px * 1000 + 123.
    static void AddFrames(double t0, const std::vector<uint16_t>& px)
    {
        const ToleranceBand band = BandOfParameters();
        for (size_t i = 0; i < px.size(); ++i)
            SessionHistory().Append(
                {t0 + 0.1 * double(i), uint32_t(px[i]) * 1000u + 123u, px[i], JudgeTolerance(px[i], band), false});
    }

    int panel = -1;
    std::unique_ptr<sim::VirtualSensor> sensor;
    QTemporaryDir dir;
};

// A recording written the program's way: header, then rows of the given positions every
// 0.1 s, the lines in `bad` (by line number) replaced by what they hold.
QString WriteRecording(const QTemporaryDir& dir, const char* name, const std::vector<uint16_t>& px,
                       const std::vector<std::pair<int, std::string>>& bad)
{
    std::vector<std::string> lines = {RecordHeader()};
    for (size_t i = 0; i < px.size(); ++i) {
        RecordSample s;
        s.wallTime = "2026-12-16T09:00:00.000Z";
        s.seconds = 0.1 * double(i);
        s.mvalue = px[i];
        s.umValue = px[i] * 1000u;
        s.teach = 512;
        s.upperTolerance = s.lowerTolerance = 20;
        lines.push_back(RecordRow(s));
    }
    for (const auto& [line, text] : bad)
        lines.insert(lines.begin() + (line - 1), text + "\n");
    const QString path = dir.filePath(name);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        for (const std::string& l : lines)
            f.write(l.c_str());
    return path;
}

TEST_F(Analysis, WheelAndDragTurnLiveOffWhileFramesKeepComing)
{
    ASSERT_NO_FATAL_FAILURE(StartSensor());
    enum class Step { Wait, Zoomed, Dragged, Live, Done } step = Step::Wait;
    std::pair<double, double> before, zoomed, dragged;
    size_t framesAtZoom = 0, framesAtDrag = 0;
    double liveEnd = kNaN, liveNewest = kNaN, stepAt = 0.0;
    RunUntil([&] {
        const History& h = SessionHistory();
        switch (step) {
        case Step::Wait: // following: the newest frame at the right edge
            if (h.Size() < 100)
                return false;
            Settle();
            before = Shown();
            EXPECT_NEAR(before.second, h.LastTime(), 0.05);
            Wheel(Plot()->rect().center(), 1); // a turn towards the user zooms in
            zoomed = Shown();
            framesAtZoom = h.Size();
            step = Step::Zoomed;
            stepAt = Timer();
            return false;
        case Step::Zoomed:
            if (Timer() - stepAt < 0.5)
                return false;
            EXPECT_GT(h.Size(), framesAtZoom + 20) << "the stream stalled";
            EXPECT_EQ(Shown(), zoomed) << "the view moved on without LIVE";
            Drag(At(zoomed.first + (zoomed.second - zoomed.first) * 0.3),
                 At(zoomed.first + (zoomed.second - zoomed.first) * 0.5));
            dragged = Shown();
            framesAtDrag = h.Size();
            step = Step::Dragged;
            stepAt = Timer();
            return false;
        case Step::Dragged:
            if (Timer() - stepAt < 0.3)
                return false;
            EXPECT_EQ(Shown(), dragged);
            EXPECT_GT(h.Size(), framesAtDrag);
            ClickWidget(panel, ANALYSIS_LIVE);
            step = Step::Live;
            stepAt = Timer();
            return false;
        case Step::Live:
            if (Timer() - stepAt < 0.4)
                return false;
            liveEnd = Shown().second;
            liveNewest = h.LastTime();
            step = Step::Done;
            return true;
        case Step::Done: return true;
        }
        return true;
    });
    ASSERT_EQ(step, Step::Done);
    const double span = before.second - before.first;
    EXPECT_NEAR(zoomed.second - zoomed.first, span * 0.8, 1e-6);
    // The drag moved the view by what the pointer travelled: a fifth of the span, back in time.
    const double travelled = (zoomed.second - zoomed.first) * 0.2;
    EXPECT_NEAR(dragged.first, zoomed.first - travelled, travelled * 0.05);
    EXPECT_NEAR(dragged.second - dragged.first, zoomed.second - zoomed.first, 1e-9);
    EXPECT_EQ(Val(panel, ANALYSIS_LIVE), 1);
    EXPECT_NEAR(liveEnd, liveNewest, 0.2) << "LIVE follows the newest frame again";
}

TEST_F(Analysis, CursorsReadTheFramesUnderThemAndTheirDifference)
{
    std::vector<uint16_t> px;
    for (int i = 0; i < 100; ++i)
        px.push_back(uint16_t(490 + i % 50)); // limits 492 .. 532: some out low, some out high
    AddFrames(0.0, px);
    ClickWidget(panel, ANALYSIS_ALL);
    Settle();
    const auto clock = [](double t) {
        const double epoch = SessionEpochMs();
        return std::isnan(epoch) ? std::string("\u2013")
                                 : QDateTime::fromMSecsSinceEpoch(qint64(std::llround(epoch + t * 1000.0)))
                                       .toLocalTime()
                                       .toString("hh:mm:ss.zzz")
                                       .toStdString();
    };
    struct Case {
        Qt::MouseButton button;
        double t;
        int row;
        std::vector<std::string> readout;
    };
    const Case cases[] = {
        {Qt::LeftButton, 4.7, 0, {"A", "4.700", clock(4.7), "537", "537.123", "out (HIGH)"}},
        {Qt::RightButton, 1.2, 1, {"B", "1.200", clock(1.2), "502", "502.123", "in"}},
        {Qt::LeftButton, 5.0, 0, {"A", "5.000", clock(5.0), "490", "490.123", "out (LOW)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        QTest::mouseClick(Plot(), c.button, {}, At(c.t + 0.02)); // near it: the nearest frame
        Settle();
        EXPECT_EQ(Row(ANALYSIS_CURSORS, c.row), c.readout);
        EXPECT_DOUBLE_EQ(GetHistoryMarker(panel, ANALYSIS_GRAPH, 4 + c.row), c.t);
    }
    EXPECT_EQ(Row(ANALYSIS_CURSORS, 2), (std::vector<std::string>{"B \u2212 A", "-3.800", "", "+12", "+12.000", ""}));
    EXPECT_EQ(Val(panel, ANALYSIS_LIVE), 0) << "a click does not follow";
}

// A marked gap (a stop, a time-out) breaks the line; frames a while apart without one do not,
// whether the view holds many frames a pixel or many pixels a frame.
TEST_F(Analysis, AGapIsDrawnAsAGapAndNothingElseIs)
{
    AddFrames(0.0, std::vector<uint16_t>(50, 500));    // 0 .. 4.9
    SessionHistory().AppendGap(5.0);
    AddFrames(7.0, std::vector<uint16_t>(30, 520));    // 7 .. 9.9, after a marked gap
    AddFrames(13.0, std::vector<uint16_t>(10, 510));   // 13 .. 13.9, no gap marked
    struct Case {
        double zoomAt; // NaN: the whole history
        int notches;
    };
    const Case cases[] = {{kNaN, 0}, {6.0, 6}, {12.0, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notches);
        ClickWidget(panel, ANALYSIS_ALL);
        Settle();
        if (!std::isnan(c.zoomAt))
            Wheel(At(c.zoomAt), c.notches);
        Settle();
        const HistoryLineData line = GetHistoryLine(panel, ANALYSIS_GRAPH, 1);
        ASSERT_FALSE(line.x.empty());
        const auto [t0, t1] = Shown();
        // Where the line is broken: between the last point before and the first point after.
        std::vector<std::pair<double, double>> breaks;
        for (size_t i = 1; i + 1 < line.y.size(); ++i)
            if (std::isnan(line.y[i]))
                breaks.emplace_back(line.x[i - 1], line.x[i + 1]);
        const bool gapShown = t0 < 4.9 && t1 > 7.0;
        ASSERT_EQ(breaks.size(), gapShown ? 1u : 0u);
        if (gapShown) {
            EXPECT_LE(breaks[0].first, 4.95);
            EXPECT_GE(breaks[0].second, 6.95);
        }
    }
}

// A stream that stopped and started again is two lines in the session's history.
TEST_F(Analysis, TwoRunsOfTheStreamAreTwoLines)
{
    ASSERT_NO_FATAL_FAILURE(StartSensor());
    for (int run = 0; run < 2; ++run) {
        const size_t before = SessionHistory().Size();
        RunUntil([&] { return SessionHistory().Size() >= before + 50; });
        QTest::qWait(200);
    }
    ClickWidget(panel, ANALYSIS_ALL);
    Settle();
    const HistoryLineData line = GetHistoryLine(panel, ANALYSIS_GRAPH, 1);
    EXPECT_EQ(std::count_if(line.y.begin(), line.y.end(), [](double y) { return std::isnan(y); }), 1);
}

TEST_F(Analysis, StatisticsTableShowsTheLibrarysFiguresOfTheRangeChosen)
{
    std::vector<uint16_t> px;
    for (int i = 0; i < 400; ++i)
        px.push_back(uint16_t(500 + (i * 7919) % 41)); // 500 .. 540: the upper limit is 532
    AddFrames(0.0, px);
    ClickWidget(panel, ANALYSIS_ALL);
    Wheel(At(20.0), 3);
    Settle();
    const ToleranceBand band = BandOfParameters();
    const auto [t0, t1] = Shown();
    double r0 = 0, r1 = 0;
    ASSERT_TRUE(AnalysisRange(r0, r1));
    EXPECT_EQ(std::make_pair(r0, r1), Shown()) << "the range a report is given";

    struct Case {
        const char* what;
        std::function<void()> choose;
        Stats expected;
    };
    const Case cases[] = {
        {"visible range", [] {}, SessionHistory().StatsOf(t0, t1, band)},
        {"last 123 frames",
         [&] {
             ASSERT_TRUE(PickItem(panel, ANALYSIS_RANGE, 1));
             TypeInto(panel, ANALYSIS_LASTN, "123");
         },
         SessionHistory().StatsOfLast(123, band)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.choose();
        Settle();
        const Stats& s = c.expected;
        ASSERT_GT(s.count, 0);
        for (int row = 0; row < 2; ++row) {
            const UnitStats& u = row == 0 ? s.px : s.mm;
            const double exact = row == 0 ? 0.5 : 0.00005; // half the last digit shown
            EXPECT_EQ(Cell(ANALYSIS_STATS, row, 1), std::to_string(s.count));
            EXPECT_NEAR(std::stod(Cell(ANALYSIS_STATS, row, 2)), u.mean, exact / (row == 0 ? 50 : 1));
            EXPECT_NEAR(std::stod(Cell(ANALYSIS_STATS, row, 3)), u.stdev, exact / (row == 0 ? 500 : 10));
            EXPECT_NEAR(std::stod(Cell(ANALYSIS_STATS, row, 4)), u.min, exact);
            EXPECT_NEAR(std::stod(Cell(ANALYSIS_STATS, row, 5)), u.max, exact);
            EXPECT_EQ(Cell(ANALYSIS_STATS, row, 7), std::to_string(s.outOfTolerance));
            EXPECT_NEAR(std::stod(Cell(ANALYSIS_STATS, row, 9)), u.cp, 0.005);
            EXPECT_NEAR(std::stod(Cell(ANALYSIS_STATS, row, 10)), u.cpk, 0.005);
        }
        // The histogram holds every frame of the range, the band drawn in.
        double frames = 0;
        for (double y : GetHistoryBars(panel, ANALYSIS_HISTOGRAM).y)
            frames += y;
        EXPECT_EQ(frames, double(s.count));
        EXPECT_EQ(GetHistoryMarker(panel, ANALYSIS_HISTOGRAM, 1), 532.0);
        EXPECT_EQ(GetHistoryMarker(panel, ANALYSIS_HISTOGRAM, 2), 492.0);
        EXPECT_EQ(GetHistoryMarker(panel, ANALYSIS_HISTOGRAM, 3), 512.0);
    }
}

// What the program recorded while it streamed replays to the same statistics the live
// session gave, and the replay draws into the main window as RUN did.
TEST_F(Analysis, AReplayOfTheProgramsRecordingGivesTheLiveStatistics)
{
    ASSERT_NO_FATAL_FAILURE(StartSensor());
    const std::string path = dir.filePath("live.csv").toStdString();
    std::string error;
    ASSERT_TRUE(RecordStart(path, error)) << error;
    RunUntil([] { return SessionHistory().Size() >= 300; });
    RecordStop();
    ClickWidget(panel, ANALYSIS_ALL);
    Settle();
    const std::vector<std::string> live[2] = {Row(ANALYSIS_STATS, 0), Row(ANALYSIS_STATS, 1)};
    const History& session = SessionHistory();
    const Stats liveStats = session.StatsOf(session.FirstTime(), session.LastTime(), BandOfParameters());
    ASSERT_GE(liveStats.count, 300);

    QueuePopupAnswer(1, path);
    ClickWidget(panel, REPLAY_OPEN);
    EXPECT_TRUE(TakePopupCalls().size() == 1) << "the file pop-up only: no problem to report";
    ASSERT_TRUE(ReplayLoaded());
    const History& replayed = ReplayHistory();
    const Stats s = replayed.StatsOf(replayed.FirstTime(), replayed.LastTime(), AnalysisBand());
    EXPECT_EQ(s.count, liveStats.count);
    EXPECT_EQ(s.outOfTolerance, liveStats.outOfTolerance);
    EXPECT_EQ(s.px.mean, liveStats.px.mean);
    EXPECT_EQ(s.px.stdev, liveStats.px.stdev);
    EXPECT_EQ(s.mm.min, liveStats.mm.min);
    EXPECT_EQ(s.mm.max, liveStats.mm.max);

    ClickWidget(panel, ANALYSIS_ALL);
    Settle();
    EXPECT_EQ(Row(ANALYSIS_STATS, 0), live[0]);
    EXPECT_EQ(Row(ANALYSIS_STATS, 1), live[1]);

    // Played at x16 to its end: the roll graph and the displays show the last row.
    ASSERT_TRUE(PickItem(panel, REPLAY_SPEED, 1600));
    for (double until = Timer() + 10.0; ReplayPlaying() && Timer() < until;)
        QTest::qWait(20);
    EXPECT_FALSE(ReplayPlaying());
    const std::vector<HistoryFrame> last = replayed.LastN(1);
    EXPECT_EQ(GetStripChartTrace(pPA, PANEL_ROLLGRAPH, 4).back(), double(last[0].px));
    EXPECT_EQ(Val(pPA, PANEL_PIXEL), last[0].px);
    EXPECT_EQ(ReplayPosition(), last[0].t);
}

TEST_F(Analysis, AMalformedRecordingIsReportedByLineAndItsGoodRowsPlay)
{
    const std::vector<uint16_t> good = {500, 505, 510, 515, 520, 525, 530, 535};
    struct Case {
        const char* name;
        std::vector<std::pair<int, std::string>> bad; // line number, text
        std::vector<int> reported;                    // lines the message names
        bool plays;
    };
    const Case cases[] = {
        {"three bad rows.csv",
         {{3, "not,a,row"}, {6, "2026-12-16T09:00:00.000Z,x,1,2,3,0.003,OK,0,0,0,0,0,0,0"}, {12, ""}},
         {3, 6, 12},
         true},
        {"garbage lines.csv", {{2, "\x01\x02\xff"}, {3, "####"}}, {2, 3}, true},
        {"no rows at all.csv", {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool none = std::string(c.name) == "no rows at all.csv";
        const QString path = WriteRecording(dir, c.name, none ? std::vector<uint16_t>{} : good, c.bad);
        TakePopupCalls();
        const bool opened = OpenReplay(path.toStdString());
        EXPECT_EQ(opened, c.plays);
        const std::vector<PopupCall> calls = TakePopupCalls();
        if (c.reported.empty()) {
            EXPECT_TRUE(calls.empty());
        } else {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].kind, PopupKind::Message);
            for (int line : c.reported)
                EXPECT_NE(calls[0].text.find("line " + std::to_string(line) + ":"), std::string::npos) << calls[0].text;
        }
        if (!c.plays) {
            EXPECT_NE(Text(pPA, PANEL_STATUS).find("Replay not started"), std::string::npos);
            EXPECT_FALSE(ReplayLoaded());
            continue;
        }
        EXPECT_EQ(ReplayHistory().Size(), good.size());
        SeekReplay(100.0);
        EXPECT_EQ(Val(pPA, PANEL_PIXEL), good.back());
        StepReplay();
        EXPECT_EQ(ReplayPosition(), ReplayHistory().LastTime());
    }
    // Not a file to read: refused, nothing else happens.
    EXPECT_FALSE(OpenReplay(dir.path().toStdString()));
    EXPECT_NE(Text(pPA, PANEL_STATUS).find("is a directory"), std::string::npos);
}

// While RUN streams, a replay is refused; a replay that plays is stopped by RUN, which gives
// the analysis panel back to the session.
TEST_F(Analysis, ReplayIsRefusedDuringRunAndRunStopsAReplay)
{
    std::vector<uint16_t> px(2000, 512);
    const QString path = WriteRecording(dir, "long.csv", px, {});
    ASSERT_TRUE(OpenReplay(path.toStdString()));
    ASSERT_TRUE(ReplayPlaying());
    EXPECT_EQ(&AnalysisHistory(), &ReplayHistory());

    ASSERT_NO_FATAL_FAILURE(StartSensor());
    bool playingInRun = true;
    std::string refused;
    RunUntil([&] {
        if (SessionHistory().Size() < 20)
            return false;
        playingInRun = ReplayPlaying();
        ClickWidget(panel, REPLAY_PLAY);
        ClickWidget(panel, REPLAY_OPEN); // refused before the file pop-up
        refused = Text(pPA, PANEL_STATUS);
        return true;
    });
    EXPECT_FALSE(playingInRun);
    EXPECT_FALSE(ReplayPlaying());
    EXPECT_EQ(Val(panel, REPLAY_PLAY), 0);
    EXPECT_EQ(refused, "Replay refused: a stream is running (STOP it first)");
    EXPECT_EQ(&AnalysisHistory(), &SessionHistory());
    EXPECT_TRUE(TakePopupCalls().empty());
}

// The panel opens from the View menu and by a double click on the roll graph; a recording
// from the File menu.
TEST_F(Analysis, OpensFromTheMenuAndTheRollGraphAndARecordingFromTheFileMenu)
{
    InstallMainMenu();
    const std::function<void()> opens[] = {
        [] { MenuEntry({"View", "Analysis..."})->trigger(); },
        [] {
            SetCtrlAttribute(pPA, PANEL_ROLLGRAPH, Attr::Visible, 1);
            QApplication::processEvents();
            DoubleClick(GetCtrlInputWidget(pPA, PANEL_ROLLGRAPH), Qt::LeftButton);
        },
    };
    ASSERT_NE(MenuEntry({"View", "Analysis..."}), nullptr);
    EXPECT_EQ(MenuEntry({"View", "Analysis..."})->shortcut(), QKeySequence("Ctrl+H"));
    for (const auto& open : opens) {
        HidePanel(panel);
        open();
        EXPECT_TRUE(PanelWindow(panel)->isVisible());
    }

    const QString path = WriteRecording(dir, "menu.csv", {500, 510, 520}, {});
    ASSERT_NE(MenuEntry({"File", "Open Recording..."}), nullptr);
    EXPECT_EQ(MenuEntry({"File", "Open Recording..."})->shortcut(), QKeySequence("Ctrl+O"));
    QueuePopupAnswer(1, path.toStdString());
    MenuEntry({"File", "Open Recording..."})->trigger();
    EXPECT_TRUE(ReplayLoaded());
    EXPECT_EQ(&AnalysisHistory(), &ReplayHistory());
}

} // namespace

namespace {

// ctest runs these at 200 % too, on a 1600x1000 and a 1920x1080 screen (tests/CMakeLists.txt).
class AnalysisFit : public Analysis {};

// Every control of the panel, with its caption and unit, lies in the window, wholly, and the
// window on the screen; texts keep a readable size however small the window is shown.
TEST_F(AnalysisFit, EveryControlLiesInTheWindowOnTheScreen)
{
    QWidget* window = PanelWindow(panel);
    QApplication::processEvents();
    const QRect screen = window->screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(window->frameGeometry())) << window->frameGeometry().width() << "x"
                                                         << window->frameGeometry().height();
    const auto onScreen = [](const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); };
    int checked = 0;
    for (const auto& [id, c] : FindPanel(panel)->controls)
        for (QWidget* w : {c->box.data(), static_cast<QWidget*>(c->label.data()), static_cast<QWidget*>(c->unit.data())})
            if (w && w->isVisibleTo(window)) {
                EXPECT_TRUE(onScreen(window).contains(onScreen(w))) << "control " << id;
                EXPECT_GE(QFontInfo(w->font()).pixelSize(), 9) << "control " << id;
                ++checked;
            }
    EXPECT_GT(checked, 20);
}

// The time graph's and the histogram's axes: titles whole, tick labels apart, with a spread of
// values that gives the histogram long labels.
TEST_F(AnalysisFit, AxisTitlesAndHistogramLabelsAreWholeAndApart)
{
    std::vector<uint16_t> px;
    for (int i = 0; i < 400; ++i)
        px.push_back(uint16_t(1000 + (i * 7919) % 3001));
    AddFrames(0.0, px);
    ClickWidget(panel, ANALYSIS_ALL);
    Settle();
    ExpectAxesFit(qobject_cast<QCustomPlot*>(GetCtrlInputWidget(panel, ANALYSIS_GRAPH)), "time graph");
    ExpectAxesFit(qobject_cast<QCustomPlot*>(GetCtrlInputWidget(panel, ANALYSIS_HISTOGRAM)), "histogram");
}

} // namespace
