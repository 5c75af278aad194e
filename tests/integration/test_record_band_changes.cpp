// A recording during which the band changes, made the way a person makes it: File > Record,
// RUN clicked, a new teach value and tolerances typed into the panels and sent with SEND, then
// TEACH clicked. The context keeps both changes with their times; `dravctl stats` (a process)
// and the Analysis window, on the replayed file and live, judge each stretch with its own band.
#include "menu_fixture.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

#include "app/main.h"
#include "app/mainpanel.h"
#include "app/menubar.h"
#include "commands/gui.h"
#include "commands/record.h"
#include "commands/replay.h"
#include "commands/session.h"
#include "csv_rows.h"
#include "gui/menu_path.h"
#include "gui/real_widgets.h"
#include "link/com232.h"
#include "link/ops.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "params/parameter.h"
#include "platform/ui.h"
#include "platform/ui_history.h"
#include "platform/ui_testing.h"
#include "process_run.h"
#include "views/analysis.h"

namespace {

struct Step {
    std::function<bool()> ready;
    std::function<void()> act;
};

// RUN clicked, the steps done in order from inside the stream; a guard ends a stream that hangs.
void ClickRun(std::vector<Step> steps)
{
    size_t next = 0;
    bool busy = false;
    const double start = Timer();
    QTimer poll;
    poll.setInterval(2);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (busy)
            return;
        if (Timer() - start > 30.0) {
            ADD_FAILURE() << "the stream did not end";
            stop_flag = 1;
            return;
        }
        if (next < steps.size() && steps[next].ready()) {
            busy = true; // a SEND or TEACH processes events: no second step inside it
            steps[next++].act();
            busy = false;
        }
    });
    poll.start();
    ClickWidget(pPA, PANEL_RUN);
    poll.stop();
    EXPECT_EQ(next, steps.size()) << "not every step was reached";
}

QJsonObject JsonOf(const std::string& text) { return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object(); }

// A band as the context gives it, judged as the displays colour it.
struct Band {
    double from = -1e300;
    int teach = 0, upper = 0, lower = 0;
    int Verdict(int px, int pixels) const
    {
        const int hi = std::min(teach + upper, pixels - 1), lo = std::max(teach - lower, 1);
        return px > hi ? 1 : px < lo ? -1 : 0;
    }
};

// What the rows themselves give: per stretch the frames and how many lie outside `judge`.
struct Counted {
    long frames = 0, out = 0;
};
std::vector<Counted> CountByStretch(const std::vector<std::vector<std::string>>& rows, const std::vector<Band>& bands,
                                    int pixels, const std::vector<Band>* judge = nullptr)
{
    std::vector<Counted> n(bands.size());
    for (size_t i = 1; i < rows.size(); ++i) {
        if (rows[i][6].rfind("GAP", 0) == 0)
            continue;
        const double t = std::stod(rows[i][1]);
        size_t k = 0;
        while (k + 1 < bands.size() && t >= bands[k + 1].from)
            ++k;
        ++n[k].frames;
        n[k].out += (judge ? (*judge)[k] : bands[k]).Verdict(std::stoi(rows[i][4]), pixels) != 0;
    }
    return n;
}

class RecordBandChanges : public MenuSensorTest {
protected:
    void TearDown() override
    {
        StopReplay();
        if (Recording())
            RecordStop();
        verifyAfterSend = false;
        MenuSensorTest::TearDown();
    }
    static std::string StatsCell(int row, int column)
    {
        std::string s;
        GetTableCell(AnalysisPanel(), ANALYSIS_STATS, row, column, s);
        return s;
    }
    static int StatsRows()
    {
        int n = 0;
        GetTableRowCount(AnalysisPanel(), ANALYSIS_STATS, n);
        return n;
    }
    static void WholeHistoryShown()
    {
        ClickWidget(AnalysisPanel(), ANALYSIS_ALL);
        RefreshAnalysis();
        QApplication::processEvents();
    }
};

TEST_F(RecordBandChanges, SendAndTeachDuringARecordingAreKeptAndEachStretchIsJudgedWithItsBand)
{
    ASSERT_TRUE(StartSensor());
    ASSERT_EQ(IdentifySensor(1).outcome, Identity::Served);
    SetCtrlVal(pPA, PANEL_RAM, 1);
    target = RAM;
    // A narrow band sent before the recording: its start's band.
    TypeInto(pPara1, PARA1_TOLUP, "1");
    TypeInto(pPara1, PARA1_TOLLO, "1");
    ClickWidget(pPA, PANEL_SEND);
    ASSERT_EQ(parameter.upperTolerance, 1);

    const QString csv = dir.filePath("bands.csv");
    QueuePopupAnswer(2, csv.toStdString());
    TriggerEntry({"File", "Record..."});
    ASSERT_TRUE(Recording());

    // Mid-stream: a teach value 30 px above the measured position with +-20, sent; then TEACH,
    // which takes the measured position.
    int sentTeach = 0;
    long atSend = 0, atTeach = 0;
    ClickRun({{[&] { return sensor->requestCount(CMD_GETRAW) >= 80; },
               [&] {
                   sentTeach = Mvalue + 30;
                   TypeInto(pPara2, PARA2_TEACHVALUE, QString::number(sentTeach));
                   TypeInto(pPara1, PARA1_TOLUP, "20");
                   TypeInto(pPara1, PARA1_TOLLO, "20");
                   ClickWidget(pPA, PANEL_SEND);
                   atSend = sensor->requestCount(CMD_GETRAW);
               }},
              {[&] { return sensor->requestCount(CMD_GETRAW) >= atSend + 80; },
               [&] {
                   ClickWidget(pPara2, PARA2_TEACH);
                   atTeach = sensor->requestCount(CMD_GETRAW);
               }},
              {[&] { return sensor->requestCount(CMD_GETRAW) >= atTeach + 80; },
               [] { ClickWidget(pPA, PANEL_STOP); }}});
    EXPECT_EQ(sensor->requestCount(CMD_TEACH), 1);
    const int taught = parameter.teachValue;
    TriggerEntry({"File", "Record..."});
    ASSERT_FALSE(Recording());

    // The context: the start's set as before, and the two changes with their times.
    QFile side(csv + ".json");
    ASSERT_TRUE(side.open(QIODevice::ReadOnly));
    const QJsonObject ctx = QJsonDocument::fromJson(side.readAll()).object();
    EXPECT_EQ(ctx["parameters"].toObject()["Upper-Tolerance"].toInt(), 1);
    const QJsonArray changes = ctx["parameterChanges"].toArray();
    ASSERT_EQ(changes.size(), 2) << QJsonDocument(ctx).toJson().toStdString();
    const QJsonObject send = changes[0].toObject(), teach = changes[1].toObject();
    EXPECT_EQ(send["cause"].toString(), "SEND");
    EXPECT_EQ(send["parameters"].toObject()["Teach-Value"].toInt(), sentTeach);
    EXPECT_EQ(send["parameters"].toObject()["Upper-Tolerance"].toInt(), 20);
    EXPECT_EQ(send["parameters"].toObject()["Lower-Tolerance"].toInt(), 20);
    EXPECT_EQ(teach["cause"].toString(), "TEACH");
    EXPECT_EQ(teach["parameters"].toObject()["Teach-Value"].toInt(), taught);
    EXPECT_FALSE(teach["parameters"].toObject().contains("Upper-Tolerance")) << "only what changed";
    EXPECT_GT(send["t"].toDouble(), 0.0);
    EXPECT_GT(teach["t"].toDouble(), send["t"].toDouble());
    EXPECT_TRUE(teach["time"].toString().endsWith('Z'));

    // What the rows give, stretch by stretch, against each band.
    const int pixels = ctx["sensor"].toObject()["virtualPixels"].toInt();
    const QJsonObject start = ctx["parameters"].toObject();
    const std::vector<Band> bands = {
        {-1e300, start["Teach-Value"].toInt(), 1, 1},
        {send["t"].toDouble(), sentTeach, 20, 20},
        {teach["t"].toDouble(), taught, 20, 20},
    };
    const auto rows = ReadCsvRows(csv);
    const std::vector<Counted> want = CountByStretch(rows, bands, pixels);
    for (const Counted& c : want)
        EXPECT_GE(c.frames, 60);
    // One band for all would count otherwise: the stretches must be told apart.
    const std::vector<Band> startOnly(3, bands[0]);
    const std::vector<Counted> oneBand = CountByStretch(rows, bands, pixels, &startOnly);
    EXPECT_NE(oneBand[1].out + oneBand[2].out, want[1].out + want[2].out);

    // dravctl stats, as a process.
    const ProcessRun json = Ctl({"--json", "stats", csv});
    ASSERT_EQ(json.code, 0) << json.err;
    const QJsonObject o = JsonOf(json.out);
    EXPECT_TRUE(o["bandChanged"].toBool());
    EXPECT_TRUE(o["band"].isNull());
    EXPECT_TRUE(o["px"].toObject()["cp"].isNull()) << "no one Cp over three bands";
    const QJsonArray stretches = o["bands"].toArray();
    ASSERT_EQ(stretches.size(), 3) << json.out;
    long outAll = 0;
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE("band " + std::to_string(k + 1));
        const QJsonObject st = stretches[k].toObject();
        EXPECT_EQ(st["px"].toObject()["count"].toInteger(), want[size_t(k)].frames);
        EXPECT_EQ(st["px"].toObject()["outOfTolerance"].toInteger(), want[size_t(k)].out);
        EXPECT_EQ(st["band"].toObject()["teach"].toInt(), bands[size_t(k)].teach);
        EXPECT_EQ(st["px"].toObject()["upperLimit"].toDouble(), std::min(bands[size_t(k)].teach + bands[size_t(k)].upper, pixels - 1));
        outAll += want[size_t(k)].out;
    }
    EXPECT_EQ(stretches[1].toObject()["cause"].toString(), "SEND");
    EXPECT_EQ(stretches[1].toObject()["from"].toDouble(), send["t"].toDouble());
    EXPECT_EQ(o["px"].toObject()["outOfTolerance"].toInteger(), outAll);
    const ProcessRun text = Ctl({"stats", csv});
    ASSERT_EQ(text.code, 0) << text.err;
    EXPECT_NE(text.out.find("changed in the range, 3 bands"), std::string::npos) << text.out;
    // A band given on the command line still judges every frame.
    const ProcessRun given = Ctl({"--json", "stats", "--teach", "2000", "--upper", "4000", "--lower", "4000", csv});
    ASSERT_EQ(given.code, 0) << given.err;
    const QJsonObject g = JsonOf(given.out);
    EXPECT_FALSE(g["bandChanged"].toBool());
    EXPECT_EQ(g["bands"].toArray().size(), 1);
    EXPECT_EQ(g["px"].toObject()["outOfTolerance"].toInteger(), 0);
    EXPECT_FALSE(g["px"].toObject()["cp"].isNull());

    // The Analysis window live: the session's last two stretches are the recording's.
    ShowSessionInAnalysis();
    ASSERT_TRUE(ShowAnalysisPanel());
    WholeHistoryShown();
    const int liveRows = StatsRows();
    ASSERT_GE(liveRows, 8) << "the whole range, then each band's rows";
    EXPECT_EQ(StatsCell(0, 9), "\u2013") << "no one Cp over several bands";
    for (int k = 1; k <= 2; ++k) {
        const int row = liveRows - 2 * (3 - k); // pixel row of the k-th stretch from the end
        EXPECT_EQ(StatsCell(row, 1), std::to_string(want[size_t(k)].frames)) << "live band " << k + 1;
        EXPECT_EQ(StatsCell(row, 7), std::to_string(want[size_t(k)].out)) << "live band " << k + 1;
    }

    // ... and on the replayed file, each band's figures as dravctl has them.
    ASSERT_TRUE(OpenReplay(csv.toStdString()));
    PlayReplay(false);
    WholeHistoryShown();
    ASSERT_EQ(StatsRows(), 8);
    EXPECT_EQ(StatsCell(0, 1), std::to_string(want[0].frames + want[1].frames + want[2].frames));
    EXPECT_EQ(StatsCell(0, 7), std::to_string(outAll));
    EXPECT_EQ(StatsCell(0, 9), "\u2013");
    for (int k = 0; k < 3; ++k) {
        const QJsonObject px = stretches[k].toObject()["px"].toObject();
        EXPECT_EQ(StatsCell(2 + 2 * k, 0), "pixel (band " + std::to_string(k + 1) + ")");
        EXPECT_EQ(StatsCell(2 + 2 * k, 1), std::to_string(want[size_t(k)].frames));
        EXPECT_EQ(StatsCell(2 + 2 * k, 7), std::to_string(want[size_t(k)].out));
        EXPECT_EQ(StatsCell(2 + 2 * k, 9), FigureText(px["cp"].toDouble(kUndefined), 2));
    }
    // The graph's limits are steps, stretch by stretch; no one marker across.
    const HistoryLineData upper = GetHistoryLine(AnalysisPanel(), ANALYSIS_GRAPH, 2);
    EXPECT_FALSE(upper.x.empty());
    EXPECT_TRUE(std::isnan(GetHistoryMarker(AnalysisPanel(), ANALYSIS_GRAPH, 1)));
}

} // namespace

namespace {

// A SEND the sensor confirms but does not take (it answers and stores nothing), with Verify after
// SEND ticked: the recording keeps the band the sensor was read back to hold, not the one sent.
TEST_F(RecordBandChanges, AVerifiedSendKeepsTheBandTheSensorHoldsNotTheOneSent)
{
    ASSERT_TRUE(StartSensor());
    ASSERT_EQ(IdentifySensor(1).outcome, Identity::Served);
    SetCtrlVal(pPA, PANEL_RAM, 1);
    target = RAM;
    TriggerEntry({"Sensor", "Verify after SEND"});
    ASSERT_TRUE(verifyAfterSend);
    const int heldUpper = parameter.upperTolerance;

    const QString csv = dir.filePath("ignored.csv");
    QueuePopupAnswer(2, csv.toStdString());
    TriggerEntry({"File", "Record..."});
    ASSERT_TRUE(Recording());
    sim::Fault ignore;
    ignore.kind = sim::FaultKind::Ignore;
    sensor->setFault(CMD_SEND_RAM, ignore);
    std::string status;
    ClickRun({{[&] { return sensor->requestCount(CMD_GETRAW) >= 40; },
               [&] {
                   TypeInto(pPara1, PARA1_TOLUP, QString::number(heldUpper + 17));
                   ClickWidget(pPA, PANEL_SEND);
                   status = StatusLine();
               }},
              {[&] { return sensor->requestCount(CMD_GETRAW) >= 80; }, [] { ClickWidget(pPA, PANEL_STOP); }}});
    EXPECT_EQ(status.rfind("Verify failed!", 0), 0u) << status;
    TriggerEntry({"File", "Record..."});
    ASSERT_FALSE(Recording());

    QFile side(csv + ".json");
    ASSERT_TRUE(side.open(QIODevice::ReadOnly));
    const QJsonObject ctx = QJsonDocument::fromJson(side.readAll()).object();
    for (const QJsonValue c : ctx["parameterChanges"].toArray()) {
        EXPECT_NE(c.toObject()["parameters"].toObject()["Upper-Tolerance"].toInt(-1), heldUpper + 17)
            << QJsonDocument(ctx).toJson().toStdString();
    }
}

} // namespace
