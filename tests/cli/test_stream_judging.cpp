// dravctl stream judges every frame against the band the sensor holds, never against the
// program's defaults: the rows as text, JSON and CSV, and what goes to an MQTT broker.
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "mqtt_broker.h"
#include "process_run.h"
#include "sim/sim.h"

namespace {

// The sensor's band: teach 2000, +150 / -120, on 4096 pixels: OK from 1880 to 2150. The
// defaults (+/-100 around the frame's teach value) would say LOW below 1900, HIGH above 2100.
constexpr int kTeach = 2000, kUpper = 150, kLower = 120;

const char* SensorVerdict(int px) { return px > kTeach + kUpper ? "HIGH" : px < kTeach - kLower ? "LOW" : "OK"; }
// Frames the default tolerances would judge otherwise: the scene must have some.
bool DefaultsDiffer(int px) { return (px > kTeach + 100) != (px > kTeach + kUpper) || (px < kTeach - 100) != (px < kTeach - kLower); }

// Edge positions of the still scene: inside the band where the defaults would call the frame
// out of tolerance, and beyond the band on either side.
const int kEdges[] = {1870, 1890, 2000, 2120, 2160};

const char* FrameStartName(sim::FrameStart f)
{
    return f == sim::FrameStart::Word00AA ? "start00aa" : f == sim::FrameStart::Random ? "random" : "start0055";
}

// The start word of the sensor's answers is a parameter: the program must not depend on it.
class StreamJudging : public ::testing::TestWithParam<sim::FrameStart> {
protected:
    void SetUp() override
    {
        SimConfig cfg;
        cfg.wireTime = false;
        cfg.frozen = true;
        cfg.frameStart = GetParam();
        sensor = std::make_unique<VirtualSensor>(cfg);
        std::string error;
        ASSERT_TRUE(sensor->start(error)) << error;
        std::array<uint16_t, 15> half0 = sensor->ramHalf(0);
        half0[5] = 4000;   // Eval-End: the whole travel is evaluated
        half0[6] = kTeach; // Teach-Value
        half0[7] = kUpper; // Upper-Tolerance
        half0[8] = kLower; // Lower-Tolerance
        sensor->setRamHalf(0, half0);
    }
    ProcessRun On(const QStringList& args)
    {
        return Ctl(QStringList{"--port", QString::fromStdString(sensor->devicePath())} + args);
    }
    static QByteArray Read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    std::unique_ptr<VirtualSensor> sensor;
    QTemporaryDir dir;
};

// Each row's verdict and band, as JSON, CSV and text, for edges on both sides of each limit.
TEST_P(StreamJudging, RowsAreJudgedWithTheSensorsBand)
{
    std::vector<std::string> seen;
    int misjudged = 0;
    for (const int edge : kEdges) {
        SCOPED_TRACE("edge at " + std::to_string(edge));
        sensor->setEdge(edge);
        const QString csv = dir.filePath(QString("run-%1.csv").arg(edge));
        const ProcessRun json = On({"--json", "stream", "--count", "3"});
        const ProcessRun file = On({"stream", "--count", "3", "--csv", csv});
        const ProcessRun text = On({"stream", "--count", "3", "--no-header"});
        ASSERT_EQ(json.code, 0) << json.err;
        ASSERT_EQ(file.code, 0) << file.err;
        ASSERT_EQ(text.code, 0) << text.err;

        int rows = 0;
        for (const QByteArray& line : QByteArray::fromStdString(json.out).split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o["type"].toString() != "row")
                continue;
            ++rows;
            const int px = o["positionPx"].toInt();
            EXPECT_EQ(o["tolerance"].toString().toStdString(), SensorVerdict(px)) << "position " << px;
            EXPECT_EQ(o["teachPx"].toInt(), kTeach);
            EXPECT_EQ(o["upperTolerancePx"].toInt(), kUpper);
            EXPECT_EQ(o["lowerTolerancePx"].toInt(), kLower);
            seen.push_back(SensorVerdict(px));
            misjudged += DefaultsDiffer(px);
        }
        EXPECT_EQ(rows, 3);

        const QList<QByteArray> lines = Read(csv).trimmed().split('\n');
        ASSERT_EQ(lines.size(), 4);
        const QList<QByteArray> header = lines[0].trimmed().split(',');
        const qsizetype position = header.indexOf("position_px"), verdict = header.indexOf("tolerance"),
                        teach = header.indexOf("teach_px"), upper = header.indexOf("upper_tolerance_px"),
                        lower = header.indexOf("lower_tolerance_px");
        ASSERT_TRUE(position >= 0 && verdict >= 0 && teach >= 0 && upper >= 0 && lower >= 0) << lines[0].toStdString();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> cells = lines[i].trimmed().split(',');
            ASSERT_EQ(cells.size(), header.size()) << lines[i].toStdString();
            EXPECT_EQ(cells[verdict].toStdString(), SensorVerdict(cells[position].toInt())) << lines[i].toStdString();
            EXPECT_EQ(cells[teach].toInt(), kTeach);
            EXPECT_EQ(cells[upper].toInt(), kUpper);
            EXPECT_EQ(cells[lower].toInt(), kLower);
        }

        // Text: the verdict ends each row, the position is the sixth value.
        for (const QByteArray& line : QByteArray::fromStdString(text.out).trimmed().split('\n')) {
            const QList<QByteArray> cells = line.split(' ');
            ASSERT_GT(cells.size(), 5) << line.toStdString();
            EXPECT_EQ(cells.last().toStdString(), SensorVerdict(cells[5].toInt())) << line.toStdString();
        }
    }
    // The scene gave every verdict, and frames the defaults would misjudge.
    for (const char* v : {"LOW", "OK", "HIGH"})
        EXPECT_NE(std::find(seen.begin(), seen.end(), v), seen.end()) << v;
    EXPECT_GE(misjudged, 6);
}

// A stream whose outputs judge cannot go on without the sensor's set: it says so, asks for no
// frame and ends with the time-out's code.
TEST_P(StreamJudging, WithoutTheSetNoFrameIsRequested)
{
    sim::Fault silent;
    silent.kind = sim::FaultKind::Silent;
    silent.every = 2; // PARA0 comes, PARA1 does not
    silent.remaining = 1;
    sensor->setFault(2, silent);
    const QString csv = dir.filePath("none.csv");
    const ProcessRun r = On({"--timeout", "0.3", "--json", "stream", "--count", "3", "--csv", csv});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(Has(r.err, "get from RAM before the stream: Timeout")) << r.err;
    EXPECT_EQ(sensor->requestCount(8), 0);
    EXPECT_FALSE(QFile::exists(csv));
}

class StreamJudgingMqtt : public StreamJudging {
protected:
    void SetUp() override
    {
        REQUIRE_BROKER();
        ASSERT_TRUE(broker.Start());
        StreamJudging::SetUp();
    }
    TestBroker broker;
};

// Every published verdict and the retained sensor message come from the sensor's set.
TEST_P(StreamJudgingMqtt, PublishedVerdictsAndSensorMessageAreTheSensors)
{
    TestSubscriber sub(broker.port(), "line/#");
    ASSERT_TRUE(sub.WaitSubscribed());
    size_t published = 0;
    std::vector<std::string> seen;
    int misjudged = 0;
    for (const int edge : kEdges) {
        sensor->setEdge(edge);
        const ProcessRun r = On({"stream", "--count", "4", "--mqtt", QString::fromStdString(broker.url("line"))});
        ASSERT_EQ(r.code, 0) << r.err;
        published += 4;
    }
    ASSERT_TRUE(sub.WaitFor("line/measurement", [&](auto& m) { return m.size() >= published; }));
    const std::vector<MqttMessage> measurements = sub.on("line/measurement");
    ASSERT_EQ(measurements.size(), published);
    for (const MqttMessage& m : measurements) {
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(m.payload)).object();
        const int px = o["positionPx"].toInt();
        EXPECT_EQ(o["tolerance"].toString().toStdString(), SensorVerdict(px)) << m.payload;
        EXPECT_EQ(o["teachPx"].toInt(), kTeach) << m.payload;
        EXPECT_EQ(o["upperTolerancePx"].toInt(), kUpper) << m.payload;
        EXPECT_EQ(o["lowerTolerancePx"].toInt(), kLower) << m.payload;
        seen.push_back(SensorVerdict(px));
        misjudged += DefaultsDiffer(px);
    }
    for (const char* v : {"LOW", "OK", "HIGH"})
        EXPECT_NE(std::find(seen.begin(), seen.end(), v), seen.end()) << v;
    EXPECT_GE(misjudged, 8);

    const std::vector<MqttMessage> sensorMessages = sub.on("line/sensor");
    ASSERT_FALSE(sensorMessages.empty());
    for (const MqttMessage& m : sensorMessages) {
        const QJsonObject para0 = QJsonDocument::fromJson(QByteArray::fromStdString(m.payload))
                                      .object()["parameters"]
                                      .toObject()["PARA0"]
                                      .toObject();
        EXPECT_EQ(para0["Teach-Value"].toInt(), kTeach) << m.payload;
        EXPECT_EQ(para0["Upper-Tolerance"].toInt(), kUpper) << m.payload;
        EXPECT_EQ(para0["Lower-Tolerance"].toInt(), kLower) << m.payload;
    }
}

const auto kFrameStarts =
    ::testing::Values(sim::FrameStart::Word0055, sim::FrameStart::Word00AA, sim::FrameStart::Random);
const auto kFrameStartName = [](const auto& info) { return std::string(FrameStartName(info.param)); };
INSTANTIATE_TEST_SUITE_P(FrameStarts, StreamJudging, kFrameStarts, kFrameStartName);
INSTANTIATE_TEST_SUITE_P(FrameStarts, StreamJudgingMqtt, kFrameStarts, kFrameStartName);

} // namespace
