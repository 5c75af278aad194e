// A recording the window makes of the virtual sensor's stream carries its context, marks a
// pause between two streams as a gap, and `dravctl stats` on it agrees with the library's own
// statistics and with figures worked out from the rows themselves; with the sensor's answers
// in each frame-start mode.
#include "fixture.h"
#include "frame_starts.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <string>
#include <vector>

#include "analysis/history.h"
#include "analysis/recording.h"
#include "commands/gui.h"
#include "commands/record.h"
#include "csv_rows.h"
#include "link/com232.h"
#include "link/ops.h"
#include "params/parameter.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "process_run.h"

namespace {

// RUN until the sensor has answered at least `frames` more measurement requests, then STOP.
void RunFrames(sim::VirtualSensor& sensor, long frames)
{
    const long until = sensor.requestCount(CMD_GETRAW) + frames;
    const double start = Timer();
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (sensor.requestCount(CMD_GETRAW) >= until || Timer() - start > 30.0)
            stop_flag = 1;
    });
    poll.start();
    PushRUN();
}

// A figure of dravctl's JSON against the library's: equal, or both undefined (null / NaN).
void ExpectFigure(const QJsonObject& unit, const char* key, double want, const std::string& what)
{
    const QJsonValue v = unit.value(key);
    if (std::isnan(want)) {
        EXPECT_TRUE(v.isNull()) << what << "." << key << " should be null";
        return;
    }
    ASSERT_TRUE(v.isDouble()) << what << "." << key;
    EXPECT_NEAR(v.toDouble(), want, std::max(1e-12, std::fabs(want) * 1e-12)) << what << "." << key;
}

void ExpectSameStats(const std::string& json, const Stats& s, const std::string& what)
{
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
    ASSERT_FALSE(o.isEmpty()) << what << ": " << json;
    const struct {
        const char* name;
        const UnitStats& u;
    } units[] = {{"px", s.px}, {"mm", s.mm}};
    for (const auto& unit : units) {
        const QJsonObject u = o.value(unit.name).toObject();
        const std::string w = what + " " + unit.name;
        EXPECT_EQ(u.value("count").toInteger(-1), s.count) << w;
        EXPECT_EQ(u.value("outOfTolerance").toInteger(-1), s.outOfTolerance) << w;
        ExpectFigure(u, "outOfToleranceShare", s.outOfToleranceShare, w);
        ExpectFigure(u, "mean", unit.u.mean, w);
        ExpectFigure(u, "stdev", unit.u.stdev, w);
        ExpectFigure(u, "min", unit.u.min, w);
        ExpectFigure(u, "max", unit.u.max, w);
        ExpectFigure(u, "peakToPeak", unit.u.peakToPeak, w);
        ExpectFigure(u, "cp", unit.u.cp, w);
        ExpectFigure(u, "cpk", unit.u.cpk, w);
    }
}

class RecordStatsTest : public SensorTest {
protected:
    void TearDown() override
    {
        RecordStop();
        SensorTest::TearDown();
    }
    QTemporaryDir dir;
};

using RecordStats = ForEachFrameStart<RecordStatsTest>;

TEST_P(RecordStats, TheWindowsRecordingCarriesItsContextAndDravctlAgreesWithTheLibrary)
{
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(StartSensor());
    ASSERT_EQ(IdentifySensor(1).outcome, Identity::Served);
    RunFrames(*sensor, 5); // the frames bring the sensor's teach value into the parameter set
    // A band narrow enough round the sensor's teach value that some frames fall outside it.
    parameter.upperTolerance = 1;
    parameter.lowerTolerance = 1;
    parameter.umSlope = 3 * 1024;
    const std::string path = dir.filePath("shift.csv").toStdString();
    std::string error;
    ASSERT_TRUE(RecordStart(path, error)) << error;
    EXPECT_EQ(RecordWarning(), "");
    RunFrames(*sensor, 150);
    Delay(0.3);
    RunFrames(*sensor, 150); // the same recording: the pause between is a gap row
    RecordStop();
    const long made = RecordRows(); // measurement rows (a request STOP cut short gives none)
    EXPECT_GE(made, 290);

    // The rows: 300 measurements and one gap, a gap row carrying no value.
    const auto rows = ReadCsvRows(QString::fromStdString(path));
    long frames = 0, gaps = 0;
    for (size_t i = 1; i < rows.size(); ++i) {
        ASSERT_GE(rows[i].size(), 7u) << "row " << i;
        EXPECT_EQ(rows[i][0].back(), 'Z') << "row " << i << ": UTC";
        if (rows[i][6].rfind("GAP until ", 0) == 0) {
            ++gaps;
            EXPECT_EQ(rows[i][4], "") << "a gap has no value";
            const std::string& text = rows[i][6];
            EXPECT_GE(std::stod(text.substr(text.rfind(" (") + 2)), 0.3) << text; // the pause
        } else {
            ++frames;
            EXPECT_EQ(rows[i].size(), rows[0].size()) << "row " << i;
        }
    }
    EXPECT_EQ(frames, made);
    EXPECT_EQ(gaps, 1);

    // The context file: the sensor, its port and rate, the parameter set and the program.
    QFile side(QString::fromStdString(path + ".json"));
    ASSERT_TRUE(side.open(QIODevice::ReadOnly));
    const QJsonObject ctx = QJsonDocument::fromJson(side.readAll()).object();
    EXPECT_EQ(ctx.value("program").toString(), "DRAV-Vovov " DRAV_VERSION);
    const QJsonObject sensorInfo = ctx.value("sensor").toObject();
    EXPECT_EQ(sensorInfo.value("port").toString().toStdString(), sensor->devicePath());
    EXPECT_EQ(sensorInfo.value("baud").toInt(), BaudRateOfIndex(rs232baudrate));
    EXPECT_EQ(sensorInfo.value("firmware").toString().toStdString(), FirmwareVersionText(softversion));
    EXPECT_EQ(sensorInfo.value("model").toString().toStdString(), ModelName());
    EXPECT_EQ(ctx.value("parameters").toObject().value("Upper-Tolerance").toInt(), 1);
    EXPECT_EQ(ctx.value("parameters").toObject().value("um-Slope").toInt(), 3 * 1024);

    // The library: the recording into a history, the band from its context.
    History history;
    RecordingRead read;
    RecordingContext context;
    bool hasContext = false;
    ASSERT_TRUE(LoadRecording(path, history, read, &context, &hasContext));
    ASSERT_TRUE(hasContext);
    EXPECT_EQ(read.problemCount, 0);
    EXPECT_EQ(read.frames, made);
    const ToleranceBand band = BandOfContext(context);
    const Stats all = history.StatsOf(-INFINITY, INFINITY, band);

    // ... against the rows worked out here: count, extremes, mean, verdicts.
    double sum = 0, lo = 1e9, hi = -1;
    long out = 0;
    for (size_t i = 1; i < rows.size(); ++i) {
        if (rows[i][6].rfind("GAP", 0) == 0)
            continue;
        const double v = std::stod(rows[i][4]);
        sum += v;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        out += rows[i][6] != "OK";
    }
    EXPECT_EQ(all.count, made);
    EXPECT_EQ(all.outOfTolerance, out);
    EXPECT_GT(out, 0) << "a band of +-1 px should catch some frames";
    EXPECT_NEAR(all.px.mean, sum / made, 1e-9);
    EXPECT_EQ(all.px.min, lo);
    EXPECT_EQ(all.px.max, hi);
    EXPECT_NEAR(all.mm.mean, 3 * 1024 * (sum / made) / 1024000.0, 1e-9);

    // ... and dravctl on the same file, whole and in ranges.
    const ProcessRun whole = Ctl({"--json", "stats", QString::fromStdString(path)});
    ASSERT_EQ(whole.code, 0) << whole.err;
    EXPECT_EQ(whole.err, "");
    ExpectSameStats(whole.out, all, "whole");
    const double mid = history.LastN(static_cast<size_t>(made))[100].t;
    const ProcessRun part = Ctl({"--json", "stats", "--from", QString::number(mid, 'f', 3), "--to", "1e6",
                             QString::fromStdString(path)});
    ASSERT_EQ(part.code, 0) << part.err;
    ExpectSameStats(part.out, history.StatsOf(std::stod(QString::number(mid, 'f', 3).toStdString()), 1e6, band),
                    "from");
    const ProcessRun last = Ctl({"--json", "stats", "--last", "1", QString::fromStdString(path)});
    ASSERT_EQ(last.code, 0) << last.err;
    ExpectSameStats(last.out, history.StatsOfLast(1, band), "last 1"); // stdev, Cp, Cpk null
    const ProcessRun none = Ctl({"--json", "stats", "--from", "1e6", QString::fromStdString(path)});
    ASSERT_EQ(none.code, 0) << none.err;
    ExpectSameStats(none.out, Stats{}, "empty range"); // count 0, every figure null
    // A band given on the command line judges every frame against it.
    const ProcessRun wide = Ctl({"--json", "stats", "--teach", "2000", "--upper", "4000", "--lower", "4000",
                             QString::fromStdString(path)});
    ASSERT_EQ(wide.code, 0) << wide.err;
    const QJsonObject px = QJsonDocument::fromJson(QByteArray::fromStdString(wide.out)).object().value("px").toObject();
    EXPECT_EQ(px.value("outOfTolerance").toInteger(-1), 0);
}

// Started before the sensor answered (as `--run --record` starts it), the recording's context
// is that of its first row: the sensor identified and the parameter set it was measured with,
// never the empty set of the moment it was opened.
TEST_P(RecordStats, ARecordingStartedBeforeTheSensorAnsweredCarriesTheContextOfItsFirstRow)
{
    ASSERT_TRUE(dir.isValid());
    parameter.upperTolerance = 0;
    parameter.umSlope = 0;
    const std::string path = dir.filePath("early.csv").toStdString();
    std::string error;
    ASSERT_TRUE(RecordStart(path, error)) << error;
    ASSERT_TRUE(StartSensor());
    ASSERT_EQ(IdentifySensor(1).outcome, Identity::Served);
    parameter.upperTolerance = 7;
    parameter.umSlope = 2048;
    RunFrames(*sensor, 5);
    RecordStop();
    ASSERT_GT(RecordRows(), 0);

    RecordingContext context;
    ASSERT_TRUE(ReadContextOf(path, context, error)) << error;
    EXPECT_EQ(context.firmware, FirmwareVersionText(softversion));
    EXPECT_EQ(context.model, ModelName());
    EXPECT_EQ(context.port, sensor->devicePath());
    EXPECT_EQ(BandOfContext(context).upperTolerance, 7);
    EXPECT_EQ(BandOfContext(context).umSlope, 2048u);
}

TEST_P(RecordStats, AContextFileThatCannotBeWrittenIsSaidAndTheRecordingGoesOn)
{
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(StartSensor());
    const std::string path = dir.filePath("shift.csv").toStdString();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(path + ".json"))); // a directory in its place
    std::string error;
    ASSERT_TRUE(RecordStart(path, error)) << error;
    EXPECT_NE(RecordWarning().find("shift.csv.json is a directory"), std::string::npos) << RecordWarning();
    RunFrames(*sensor, 20);
    RecordStop();
    EXPECT_GE(RecordRows(), 15);
    EXPECT_EQ(long(ReadCsvRows(QString::fromStdString(path)).size()) - 1, RecordRows());
}

INSTANTIATE_TEST_SUITE_P(FrameStarts, RecordStats, EveryFrameStart(), FrameStartName);

} // namespace
