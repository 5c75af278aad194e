// A measurement is known by its code word alone. Whatever start word the sensor puts on its
// answers (and whatever it leaves in the words nobody reads), every consumer of a stream takes
// exactly the measurement frames the sensor sent and none of the frames without data (code
// word 0) among them: the window's recording and its MQTT messages, the live marking of the
// displays, the program left recording on its own, and dravctl's rows, messages and video.
#include "menu_fixture.h"
#include "frame_starts.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/main.h"
#include "app/menubar.h"
#include "commands/gui.h"
#include "commands/record.h"
#include "csv_rows.h"
#include "gui/menu_path.h"
#include "gui/real_widgets.h"
#include "link/com232.h"
#include "link/ops.h"
#include "mqtt_broker.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "platform/ui_testing.h"
#include "process_run.h"
#include "publish/mqtt.h"

namespace {

// Every fifth answer to a measurement request comes with the code word 0: a frame without data.
constexpr int kEvery = 5;
const std::string kNoData = "8:other=0%" + std::to_string(kEvery);

// The measurement frames among the first `answers` answers.
long Measurements(long answers) { return answers - answers / kEvery; }

long MeasurementRows(const std::vector<std::vector<std::string>>& rows)
{
    long n = 0;
    for (size_t i = 1; i < rows.size(); ++i)
        n += rows[i].size() > 6 && rows[i][6].rfind("GAP", 0) != 0 ? 1 : 0;
    return n;
}

int Colour(int control, Attr attr)
{
    int c = -1;
    GetCtrlAttribute(pPA, control, attr, c);
    return c;
}

struct Step {
    std::function<bool()> ready;
    std::function<void()> act;
};

// RUN clicked as a person clicks it, the steps done in order from inside the loop; a stream
// that never ends is stopped after a guard.
void ClickRun(std::vector<Step> steps = {})
{
    size_t next = 0;
    const double start = Timer();
    QTimer poll;
    poll.setInterval(2);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (Timer() - start > 20.0) {
            ADD_FAILURE() << "the stream did not end";
            stop_flag = 1;
            poll.stop();
            return;
        }
        if (next < steps.size() && steps[next].ready())
            steps[next++].act();
    });
    poll.start();
    ClickWidget(pPA, PANEL_RUN);
    poll.stop();
    EXPECT_EQ(next, steps.size()) << "not every step was reached";
}

QJsonObject JsonOf(const std::string& text) { return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object(); }

class FrameStartsTest : public MenuSensorTest {
protected:
    void TearDown() override
    {
        if (Recording())
            RecordStop();
        mqttSetting = {};
        ApplyMqttSetting();
        MenuSensorTest::TearDown();
        TIMEOUT = 1.5;
    }
};

using FrameStarts = ForEachFrameStart<FrameStartsTest>;

// The window: recording started from the File menu, publishing from the Sensor menu, RUN
// clicked; the sensor goes after some answers, so the stream ends by a (short) time-out with
// every frame the sensor sent taken in.
TEST_P(FrameStarts, TheWindowRecordsAndPublishesTheMeasurementsAlone)
{
    TIMEOUT = 0.5;
    ASSERT_TRUE(StartSensor({"--fault", kNoData, "--unplug-after", "60"}));
    ASSERT_EQ(IdentifySensor(1).outcome, Identity::Served);

    TestBroker broker;
    std::unique_ptr<TestSubscriber> sub;
    if (BrokerAvailable()) {
        ASSERT_TRUE(broker.Start());
        sub = std::make_unique<TestSubscriber>(broker.port(), "plant/drav/#");
        ASSERT_TRUE(sub->WaitSubscribed());
        QueuePopupAnswer(1, broker.url("plant/drav"));
        TriggerEntry({"Sensor", "Publish to MQTT..."});
        ASSERT_TRUE(MqttRunning());
    }
    const QString csv = File("run.csv");
    QueuePopupAnswer(2, csv.toStdString());
    TriggerEntry({"File", "Record..."});
    ASSERT_TRUE(Recording());

    ClickRun();
    EXPECT_EQ(stop_flag, -1);
    EXPECT_TRUE(sensor->unplugged());
    const long sent = sensor->requestCount(CMD_GETRAW);
    const long measurements = Measurements(sent);
    ASSERT_GT(sent / kEvery, 0) << "frames without data among the answers";

    TriggerEntry({"File", "Record..."});
    EXPECT_FALSE(Recording());
    EXPECT_EQ(StatusLine(), "Recording stopped: " + std::to_string(measurements) + " rows in " + csv.toStdString());
    const auto rows = ReadCsvRows(csv);
    EXPECT_EQ(long(rows.size()) - 1, measurements);
    EXPECT_EQ(MeasurementRows(rows), measurements);
    QFile context(csv + ".json");
    ASSERT_TRUE(context.open(QIODevice::ReadOnly));
    const QJsonObject ctx = QJsonDocument::fromJson(context.readAll()).object();
    EXPECT_EQ(ctx["sensor"].toObject()["model"].toString().toStdString(), ModelName());

    if (!sub)
        return; // no broker installed: the recording alone
    ASSERT_TRUE(sub->WaitFor("plant/drav/measurement", [&](auto& m) { return long(m.size()) >= measurements; }));
    QThread::msleep(200); // nothing more comes
    const std::vector<MqttMessage> messages = sub->on("plant/drav/measurement");
    ASSERT_EQ(long(messages.size()), measurements);
    for (size_t i = 0; i < messages.size(); ++i)
        ASSERT_EQ(JsonOf(messages[i].payload)["frame"].toInt(), int(i + 1));
    EXPECT_EQ(JsonOf(messages.back().payload)["positionPx"].toInt(), std::stoi(rows.back()[4]));
}

// The tolerance colour of the displays while RUN streams: none for frames without data, red
// for a measurement outside the band, green inside it.
TEST_P(FrameStarts, TheLiveMarkComesFromMeasurementsAlone)
{
    ASSERT_TRUE(StartSensor({"--freeze", "--fault", "8:other=0"}));
    parameter.upperTolerance = 10;
    parameter.lowerTolerance = 10;
    int teach = 0;
    const auto after = [this](int more) {
        const int until = sensor->requestCount(CMD_GETRAW) + more;
        return [this, until] { return sensor->requestCount(CMD_GETRAW) >= until; };
    };
    const auto setTeach = [this](int value) {
        auto ram0 = sensor->ramHalf(0);
        ram0[6] = static_cast<uint16_t>(value); // Teach-Value, which every measurement brings
        sensor->setRamHalf(0, ram0);
    };
    std::function<bool()> ready = after(10);
    ClickRun({{[&] { return ready(); },
               [&] {
                   const int bg = Colour(PANEL_PIXEL, Attr::TextBgColor);
                   EXPECT_NE(bg, VAL_RED) << "frames without data only";
                   EXPECT_NE(bg, VAL_DK_GREEN) << "frames without data only";
                   sensor->clearFaults();
                   setTeach(1); // the band 1 .. 11 px, far below the edge
                   ready = after(10);
               }},
              {[&] { return ready(); },
               [&] {
                   EXPECT_EQ(Colour(PANEL_PIXEL, Attr::TextBgColor), VAL_RED);
                   EXPECT_EQ(Colour(PANEL_MM, Attr::TextBgColor), VAL_RED);
                   teach = Mvalue;
                   setTeach(teach);
                   ready = after(10);
               }},
              {[&] { return ready(); },
               [&] {
                   EXPECT_EQ(parameter.teachValue, teach);
                   EXPECT_EQ(Colour(PANEL_PIXEL, Attr::TextBgColor), VAL_DK_GREEN);
                   EXPECT_EQ(Colour(PANEL_MM, Attr::TextBgColor), VAL_DK_GREEN);
                   CC_BTNStop(pPA, PANEL_STOP, Event::Commit, nullptr, 0, 0);
               }}});
    EXPECT_EQ(StatusLine(), "Data-Transfer Stopped!");
}

// The program left to record on its own (--run --record), the sensor on its port gone after
// some answers: the file holds a row for each measurement the sensor sent, no more.
TEST_P(FrameStarts, TheProgramLeftRecordingWritesTheMeasurementsAlone)
{
    sim::SimConfig cfg;
    std::string error;
    std::vector<std::string> args = FrameStartArgs();
    args.insert(args.end(), {"--no-wire-time", "--fault", kNoData, "--unplug-after", "50"});
    ASSERT_TRUE(sim::ParseSimArgs(args, cfg, error)) << error;
    sensor = std::make_unique<sim::VirtualSensor>(cfg);
    ASSERT_TRUE(sensor->start(error)) << error;
    const QString exe = File("DRAV-Vovov");
    ASSERT_TRUE(QFile::copy(DRAV_EXE, exe));
    QFile::setPermissions(exe, QFile::permissions(DRAV_EXE));
    ASSERT_TRUE(QFile::copy(DRAV_UIR_PATH, File("DRAV-Vovov-V322.uir")));
    const QString csv = File("shift.csv");

    QProcess p;
    p.setWorkingDirectory(dir.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", File("config"));
    p.setProcessEnvironment(env);
    p.start(exe, {"-platform", "offscreen", "--port", "1=" + QString::fromStdString(sensor->devicePath()), "--run",
                  "--record", csv});
    ASSERT_TRUE(p.waitForStarted(10000));
    // Rows reach the file within a second; the stall after the unplug is bridged, not the end.
    const double start = Timer();
    long sent = -1;
    while (Timer() - start < 20.0 && p.state() == QProcess::Running) {
        if (sensor->unplugged() && sent < 0)
            sent = sensor->requestCount(CMD_GETRAW);
        if (sent >= 0 && MeasurementRows(ReadCsvRows(csv)) >= Measurements(sent))
            break;
        QThread::msleep(50);
    }
    ASSERT_GE(sent, 0) << "the sensor was not unplugged: " << p.readAllStandardError().toStdString();
    QThread::msleep(300); // nothing more comes
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_EQ(sensor->requestCount(CMD_GETRAW), sent);
    ASSERT_GT(sent / kEvery, 0) << "frames without data among the answers";
    const auto rows = ReadCsvRows(csv);
    EXPECT_EQ(MeasurementRows(rows), Measurements(sent));
    for (size_t i = 1; i < rows.size(); ++i)
        ASSERT_EQ(rows[i].size(), rows[0].size()) << "row " << i;
}

// dravctl stream, its rows printed, written and published at once; dravctl video.
TEST_P(FrameStarts, DravctlStreamsAndShowsTheVideoOfMeasurementsAlone)
{
    sim::SimConfig cfg;
    cfg.wireTime = false;
    ApplyFrameStart(cfg);
    sim::Fault noData;
    noData.kind = sim::FaultKind::Other;
    noData.every = kEvery;
    cfg.faults[CMD_GETRAW] = noData;
    sensor = std::make_unique<sim::VirtualSensor>(cfg);
    std::string error;
    ASSERT_TRUE(sensor->start(error)) << error;
    const QString device = QString::fromStdString(sensor->devicePath());

    constexpr int kRows = 23;
    TestBroker broker;
    QStringList mqtt;
    std::unique_ptr<TestSubscriber> sub;
    if (BrokerAvailable()) {
        ASSERT_TRUE(broker.Start());
        sub = std::make_unique<TestSubscriber>(broker.port(), "line/drav/measurement");
        ASSERT_TRUE(sub->WaitSubscribed());
        mqtt = {"--mqtt", QString::fromStdString(broker.url("line/drav"))};
    }
    // Printed and published.
    const ProcessRun r = Ctl(QStringList{"--port", device, "--json", "stream", "--count",
                                                           QString::number(kRows)} + mqtt);
    ASSERT_EQ(r.code, 0) << r.err;
    const long sent = sensor->requestCount(CMD_GETRAW);
    EXPECT_EQ(Measurements(sent), kRows);
    EXPECT_GT(sent, kRows) << "frames without data among the answers";
    std::vector<QJsonObject> printed;
    QJsonObject summary;
    for (const QByteArray& line : QByteArray::fromStdString(r.out).split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o["type"].toString() == "summary")
            summary = o;
        else if (!o.isEmpty())
            printed.push_back(o);
    }
    ASSERT_EQ(long(printed.size()), kRows);
    for (int i = 0; i < kRows; ++i)
        EXPECT_EQ(printed[i]["frame"].toInt(), i + 1);
    EXPECT_EQ(summary["frames"].toInt(), kRows);
    EXPECT_EQ(summary["badFrames"].toInt(), sent - kRows);
    if (sub) {
        ASSERT_TRUE(sub->WaitFor("line/drav/measurement", [](auto& m) { return m.size() >= kRows; }));
        QThread::msleep(200);
        const std::vector<MqttMessage> messages = sub->on("line/drav/measurement");
        ASSERT_EQ(long(messages.size()), kRows);
        for (int i = 0; i < kRows; ++i)
            EXPECT_EQ(JsonOf(messages[i].payload)["positionPx"].toInt(), printed[i]["positionPx"].toInt()) << i;
    }

    // Written: the next answers go on counting, every fifth without data.
    const QString csv = File("stream.csv");
    const ProcessRun w =
        Ctl({"--port", device, "stream", "--count", QString::number(kRows), "--csv", csv});
    ASSERT_EQ(w.code, 0) << w.err;
    EXPECT_EQ(Measurements(sensor->requestCount(CMD_GETRAW)), 2 * kRows);
    const auto rows = ReadCsvRows(csv);
    ASSERT_EQ(long(rows.size()) - 1, kRows);
    EXPECT_EQ(rows.back()[0], std::to_string(kRows));

    // The video's measurement: a frame without data is asked for again, not taken for a time-out.
    sensor->clearFaults();
    sim::Fault once;
    once.kind = sim::FaultKind::Other;
    once.remaining = 1;
    sensor->setFault(CMD_GETRAW, once);
    const QString video = File("video.csv");
    const int before = sensor->requestCount(CMD_GETRAW);
    const ProcessRun v = Ctl({"--port", device, "video", "--csv", video});
    ASSERT_EQ(v.code, 0) << v.err;
    EXPECT_EQ(sensor->requestCount(CMD_GETRAW), before + 2);
    EXPECT_EQ(ReadCsvRows(video).size(), 257u);
}

INSTANTIATE_TEST_SUITE_P(FrameStarts, FrameStarts,
                         ::testing::Values(kStart0055, kStart00AA, kRandomStart, kRandomStartVaried), FrameStartName);

// A line that tells of bytes before a whole frame is in (notified at 20 bytes, not 36): the
// receive handler reads what is there within the time-out and, short of a frame, decodes
// nothing. Decoded, the 20 new bytes and 16 of the last frame would make a measurement that
// was never sent.
using ReceiveHandler = SensorTest;

TEST_F(ReceiveHandler, DecodesNoReadShortOfAFrame)
{
    TIMEOUT = 0.3;
    auto answers = std::make_shared<std::atomic<int>>(0);
    const bool started = StartScripted([answers](const std::vector<uint8_t>&) {
        std::vector<uint16_t> words(16, 0);
        words[2] = static_cast<uint16_t>(answers->load() == 0 ? 300 : 900); // Mvalue
        std::vector<uint8_t> f = Frame(0x00AA, CMD_GETRAW, words);
        if ((*answers)++ > 0)
            f.resize(20);
        return std::vector<Chunk>{{f, 0}};
    });
    ASSERT_TRUE(started);
    ASSERT_EQ(PushGETRAW(), 8);
    ASSERT_TRUE(rx_measurement);
    CopyPPtoRAW36();
    EXPECT_EQ(Mvalue, 300);
    const uint32_t frames = rx_frames;

    ASSERT_EQ(InstallComCallback(1, eventMask, 20, 0x55, RX_Receive_Function, nullptr), 0);
    EXPECT_EQ(PushGETRAW(), 0);
    TIMEOUT = 1.5;
    EXPECT_EQ(line->requests().size(), 2u);
    EXPECT_EQ(rx_frames, frames);
    EXPECT_EQ(rx_flag, 0);
    EXPECT_EQ(graph_flag, 0);
    CopyPPtoRAW36();
    EXPECT_EQ(Mvalue, 300) << "a value of the frame that did not come";
    EXPECT_EQ(GetInQLen(1), 0);
}

} // namespace
