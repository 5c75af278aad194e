// Recording the RUN stream against the virtual sensor: every frame a row at 115200 baud,
// rows on disk within a second, and a file that fails stopping the recording, not the stream;
// with the sensor's answers in two frame-start modes.
#include "fixture.h"
#include "frame_starts.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <cstring>
#include <functional>

#include <sys/resource.h>

#include "app/main.h"
#include "commands/gui.h"
#include "commands/record.h"
#include "csv_rows.h"
#include "link/com232.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "platform/ui_testing.h"

namespace {

// PushRUN while `watch` runs every millisecond from inside the loop; a stream that does not
// end is stopped after a guard so that a fault fails the test instead of hanging it.
void RunWatching(const std::function<void()>& watch)
{
    const double start = Timer();
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (Timer() - start > 30.0) {
            ADD_FAILURE() << "the stream did not end";
            stop_flag = 1;
            return;
        }
        watch();
    });
    poll.start();
    PushRUN();
}

class StreamRecordingTest : public SensorTest {
protected:
    void SetUp() override
    {
        SensorTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        // The streams here end by a time-out once the sensor is unplugged: a short one.
        TIMEOUT = 0.7;
    }
    void TearDown() override
    {
        RecordStop();
        SensorTest::TearDown();
        TIMEOUT = 1.5;
    }
    // The virtual sensor as cfg says (unplugged after some answers, so that a stream ends by
    // its time-out) in the test's frame-start mode, COM1 bound to it and opened at baudIndex.
    void StartSensorAs(sim::SimConfig cfg, int baudIndex)
    {
        ApplyFrameStart(cfg);
        sensor = std::make_unique<sim::VirtualSensor>(cfg);
        std::string error;
        ASSERT_TRUE(sensor->start(error)) << error;
        BindComPort(1, sensor->devicePath());
        rs232port = 1;
        ASSERT_EQ(InitRS232(1, baudIndex), 0);
    }
    QTemporaryDir dir;
};

using StreamRecording = ForEachFrameStart<StreamRecordingTest>;
using RecordingFile = StreamRecordingTest; // no sensor

TEST_P(StreamRecording, EveryFrameAt115200BaudBecomesOneRowAndRowsReachTheDiskWithinASecond)
{
    // The sensor at 115200 baud with the line's wire time, unplugged after kFrames answers:
    // the stream then ends by its time-out with every frame the sensor sent received.
    constexpr int kFrames = 400;
    sim::SimConfig cfg;
    cfg.baudIndex = 4;
    cfg.wireTime = true;
    cfg.unplugAfter = kFrames;
    ASSERT_NO_FATAL_FAILURE(StartSensorAs(cfg, 4));
    std::string error;

    const QString path = dir.filePath("stream.csv");
    ASSERT_TRUE(RecordStart(path.toStdString(), error)) << error;
    double firstRow = -1.0;
    long onDiskAfterASecond = -1;
    RunWatching([&] {
        if (firstRow < 0 && RecordRows() > 0)
            firstRow = Timer();
        if (onDiskAfterASecond < 0 && firstRow > 0 && Timer() - firstRow > 1.2)
            onDiskAfterASecond = long(ReadCsvRows(path).size()) - 1;
    });
    EXPECT_EQ(stop_flag, -1);
    EXPECT_GT(onDiskAfterASecond, 0) << "nothing flushed while streaming";

    // Stopping the stream flushed: the file is complete while the recording stays open.
    const auto rows = ReadCsvRows(path);
    ASSERT_TRUE(Recording());
    EXPECT_EQ(sensor->requestCount(CMD_GETRAW), kFrames);
    ASSERT_EQ(long(rows.size()) - 1, kFrames);
    EXPECT_EQ(RecordRows(), kFrames);
    double lastT = -1.0;
    for (size_t i = 1; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), rows[0].size()) << "row " << i;
        const double t = std::stod(rows[i][1]);
        EXPECT_GE(t, lastT) << "row " << i;
        lastT = t;
    }
    // The last row is what the displays show.
    const auto& last = rows.back();
    EXPECT_EQ(std::stoi(last[2]), Ledge);
    EXPECT_EQ(std::stoi(last[3]), Redge);
    EXPECT_EQ(std::stoi(last[4]), Mvalue);
    char mm[32];
    std::snprintf(mm, sizeof mm, "%.3f", umValue / 1000.0);
    EXPECT_EQ(last[5], mm);
    EXPECT_EQ(std::stoi(last[7]), edcnt);
}

// Frames without data (code word 0) and garbage keep the displays as they were, but a row of
// the recording comes only from a measurement the sensor sent.
TEST_P(StreamRecording, FramesOfAnotherKindBecomeNoRows)
{
    constexpr int kFrames = 60;
    sim::SimConfig cfg;
    cfg.wireTime = false;
    cfg.unplugAfter = kFrames;
    sim::Fault other;
    other.kind = sim::FaultKind::Other;
    other.remaining = 3;
    cfg.faults[CMD_GETRAW] = other;
    ASSERT_NO_FATAL_FAILURE(StartSensorAs(cfg, 1));
    std::string error;

    const QString path = dir.filePath("stream.csv");
    ASSERT_TRUE(RecordStart(path.toStdString(), error)) << error;
    RunWatching([] {});
    EXPECT_EQ(sensor->requestCount(CMD_GETRAW), kFrames);
    EXPECT_EQ(long(ReadCsvRows(path).size()) - 1, kFrames - 3);
    EXPECT_EQ(RecordRows(), kFrames - 3);
}

TEST_P(StreamRecording, ADirectoryRemovedMidRecordingStopsTheRecordingNotTheStream)
{
    ASSERT_TRUE(StartSensor());
    ASSERT_TRUE(QDir(dir.path()).mkdir("gone"));
    const QString path = dir.filePath("gone/stream.csv");
    std::string error;
    ASSERT_TRUE(RecordStart(path.toStdString(), error)) << error;

    bool removed = false;
    int requestsAtFailure = -1;
    RunWatching([&] {
        if (!removed && RecordRows() >= 50) {
            removed = QDir(dir.filePath("gone")).removeRecursively();
            ASSERT_TRUE(removed);
        }
        if (removed && requestsAtFailure < 0 && !Recording())
            requestsAtFailure = sensor->requestCount(CMD_GETRAW);
        if (requestsAtFailure >= 0 && sensor->requestCount(CMD_GETRAW) >= requestsAtFailure + 50) {
            CC_BTNStop(pPA, PANEL_STOP, Event::LeftClick, nullptr, 0, 0);
            CC_BTNStop(pPA, PANEL_STOP, Event::Commit, nullptr, 0, 0);
        }
    });
    EXPECT_GE(requestsAtFailure, 0) << "the recording did not notice";
    EXPECT_EQ(stop_flag, 1);
    EXPECT_EQ(StatusLine(), "Data-Transfer Stopped!");
    EXPECT_FALSE(Recording());
    EXPECT_EQ(RecordError(),
              "Recording stopped: the file is gone (deleted, or its directory removed or renamed) - " + path.toStdString());
}

// The file may grow no further midway (a size limit: the disk filling, without a disk to
// fill): the row the failed write cut off is cut from the file again, the reason is the
// system's, the count shown is of the rows in the file, and the stream goes on.
TEST_P(StreamRecording, AWriteThatFailsMidwayLeavesWholeRowsAndCountsThem)
{
    constexpr int kFrames = 300;
    constexpr rlim_t kLimit = 9000; // some 80 rows
    sim::SimConfig cfg;
    cfg.wireTime = false;
    cfg.unplugAfter = kFrames;
    ASSERT_NO_FATAL_FAILURE(StartSensorAs(cfg, 1));

    const QString path = dir.filePath("stream.csv");
    std::string error;
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN); // the write fails instead
    rlimit limited = before;
    limited.rlim_cur = kLimit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool started = RecordStart(path.toStdString(), error);
    if (started)
        RunWatching([] {});
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldSignal);
    ASSERT_TRUE(started) << error;

    EXPECT_EQ(sensor->requestCount(CMD_GETRAW), kFrames) << "the stream went on";
    EXPECT_FALSE(Recording());
    EXPECT_EQ(RecordError(), "Recording stopped: " + std::string(std::strerror(EFBIG)) + " - " + path.toStdString());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_LE(bytes.size(), qsizetype(kLimit));
    EXPECT_TRUE(bytes.endsWith('\n')) << "a row cut off";
    const auto rows = ReadCsvRows(path);
    ASSERT_GT(rows.size(), 1u);
    for (size_t i = 1; i < rows.size(); ++i)
        ASSERT_EQ(rows[i].size(), rows[0].size()) << "row " << i;
    EXPECT_EQ(RecordRows(), long(rows.size()) - 1);
}

// A device is never opened as a recording (an open may act on it, or wait): refused as what it
// is, before any row.
TEST_F(RecordingFile, ADeviceIsRefusedAtTheStartWithTheReason)
{
    std::string error;
    if (!QFile::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    EXPECT_FALSE(RecordStart("/dev/full", error));
    EXPECT_EQ(error, "is a device, not a file");
    EXPECT_FALSE(Recording());
    EXPECT_FALSE(RecordStart(dir.filePath("no/such/dir/x.csv").toStdString(), error));
    EXPECT_FALSE(error.empty());
}

INSTANTIATE_TEST_SUITE_P(FrameStarts, StreamRecording, TwoFrameStarts(), FrameStartName);

} // namespace
