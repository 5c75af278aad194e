// A recording goes where and how the user set it: the format the settings keep also for
// --run --record, only into the file chosen for it (a replay ends it and never starts one),
// and a full disk stops it until writing succeeds again, the rows it could not keep marked as
// one gap.
#include "menu_fixture.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/menubar.h"
#include "commands/gui.h"
#include "commands/record.h"
#include "commands/replay.h"
#include "csv_rows.h"
#include "gui/menu_path.h"
#include "gui/real_widgets.h"
#include "link/com232.h"
#include "link/ops.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "platform/ui_testing.h"
#include "process_run.h"

namespace {

QByteArray ReadBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ---- the format option and --run --record ------------------------------------------------------

// The program as a user starts it, in a directory of its own with its settings beside it: the
// settings say "Record decimal comma = 1" (what ticking the option and closing leave), and
// --run --record writes ';' and decimal commas, its context file says so, and the setting stays.
TEST(RecordFormatAtStart, RunRecordWritesTheFormatTheSettingsKeep)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString exe = CopyProgramTo(dir.path());
    ASSERT_FALSE(exe.isEmpty());
    {
        QFile ini(dir.filePath("DRAV-Vovov.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[APPLICATION]\r\nRecord decimal comma = 1\r\n");
    }
    const QString csv = dir.filePath("shift.csv");
    QProcess p;
    p.setWorkingDirectory(dir.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    p.setProcessEnvironment(env);
    p.start(exe, {"-platform", "offscreen", "--simulate", "--run", "--record", csv});
    ASSERT_TRUE(p.waitForStarted(10000));
    auto lines = [&] { return QString::fromUtf8(ReadBytes(csv)).split('\n', Qt::SkipEmptyParts); };
    for (int i = 0; i < 600 && lines().size() < 12 && p.state() == QProcess::Running; ++i)
        QThread::msleep(50);
    ASSERT_GE(lines().size(), 12) << p.readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();

    const QStringList rows = lines();
    EXPECT_EQ(rows[0].split(';').size(), 15) << rows[0].toStdString();
    EXPECT_FALSE(rows[0].contains(',')) << rows[0].toStdString();
    const QRegularExpression seconds("^\\d+,\\d{3}$");
    for (qsizetype i = 1; i < rows.size(); ++i) {
        const QStringList f = rows[i].split(';');
        ASSERT_EQ(f.size(), 15) << rows[i].toStdString();
        EXPECT_TRUE(seconds.match(f[1]).hasMatch()) << rows[i].toStdString();
    }
    const QJsonObject format =
        QJsonDocument::fromJson(ReadBytes(csv + ".json")).object().value("csv").toObject();
    EXPECT_EQ(format.value("separator").toString(), ";");
    EXPECT_TRUE(format.value("decimalComma").toBool());
    EXPECT_TRUE(ReadBytes(dir.filePath("DRAV-Vovov.ini")).contains("Record decimal comma = 1\r\n"));
}

// ---- the window: File > Record, File > Open Recording, RUN ------------------------------------

class RecordingChoice : public MenuSensorTest {
protected:
    void SetUp() override
    {
        MenuSensorTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(StartSensor());
        ASSERT_EQ(IdentifySensor(1).outcome, Identity::Served);
    }
    void TearDown() override
    {
        RecordStop();
        StopReplay();
        MenuSensorTest::TearDown();
    }

    void RecordTo(const QString& path)
    {
        QueuePopupAnswer(2, path.toStdString());
        TriggerEntry({"File", "Record..."});
        ASSERT_TRUE(Recording());
        ASSERT_EQ(RecordPath(), path.toStdString());
    }
    // RUN clicked until `done` (checked every few milliseconds inside the stream); the statuses
    // seen. The guard only keeps a fault from hanging the test: reaching it fails it.
    std::vector<std::string> RunUntil(const std::function<bool()>& done)
    {
        std::vector<std::string> seen;
        const double start = Timer();
        QTimer poll;
        poll.setInterval(2);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (seen.empty() || seen.back() != StatusLine())
                seen.push_back(StatusLine());
            if (stop_flag != 0)
                return;
            if (Timer() - start > 60.0) {
                ADD_FAILURE() << "the stream went on past the guard";
                stop_flag = 1;
            } else if (done()) {
                stop_flag = 1;
            }
        });
        poll.start();
        ClickWidget(pPA, PANEL_RUN);
        return seen;
    }
    void RunFrames(int frames)
    {
        const int until = sensor->requestCount(CMD_GETRAW) + frames;
        RunUntil([&] { return sensor->requestCount(CMD_GETRAW) >= until; });
    }
};

// The recording stays open across streams; opening it (or any recording) to replay it ends it,
// so the RUN after the replay writes nowhere, and a recording asked for after that goes into
// the new file chosen for it, starting without a gap.
TEST_F(RecordingChoice, AReplayEndsTheRecordingAndARunAfterItRecordsOnlyWhenAsked)
{
    const QString first = File("first.csv");
    RecordTo(first);
    RunFrames(20);
    ASSERT_TRUE(Recording()); // between streams the recording waits for the next one
    const long rows = RecordRows();
    ASSERT_GE(rows, 19);

    QueuePopupAnswer(1, first.toStdString());
    TriggerEntry({"File", "Open Recording..."});
    ASSERT_TRUE(ReplayLoaded());
    EXPECT_FALSE(Recording());
    EXPECT_NE(StatusLine().find("; the recording to " + first.toStdString() + " ended (" + std::to_string(rows) +
                                " rows)"),
              std::string::npos)
        << StatusLine();
    const QByteArray replayed = ReadBytes(first);
    const QByteArray replayedContext = ReadBytes(first + ".json");

    RunFrames(20);
    EXPECT_FALSE(Recording());
    EXPECT_EQ(ReadBytes(first), replayed) << "the RUN after the replay wrote into the replayed file";
    EXPECT_EQ(ReadBytes(first + ".json"), replayedContext);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), (QStringList{"first.csv", "first.csv.json"}));

    const QString second = File("second.csv");
    RecordTo(second);
    RunFrames(20);
    TriggerEntry({"File", "Record..."}); // stops it
    EXPECT_FALSE(Recording());
    const auto secondRows = ReadCsvRows(second);
    ASSERT_GE(secondRows.size(), 20u);
    for (size_t i = 1; i < secondRows.size(); ++i)
        EXPECT_EQ(secondRows[i][6].rfind("GAP", 0), std::string::npos) << "row " << i;
    EXPECT_EQ(ReadBytes(first), replayed);
}

// ---- a full disk -------------------------------------------------------------------------------

// A small file system of its own (a second of rows is some 60 KB), filled and emptied by the test.
class FullDisk : public RecordingChoice {
protected:
    void SetUp() override
    {
        RecordingChoice::SetUp();
        if (HasFatalFailure())
            return;
        // Frames at a line's pace, not as fast as the machine answers: the rows that follow the
        // space freed must not fill the small disk again before the test has seen them.
        sim::Fault paced;
        paced.kind = sim::FaultKind::Late;
        paced.seconds = 0.005;
        sensor->setFault(CMD_GETRAW, paced);
        disk = File("disk");
        ASSERT_TRUE(QDir().mkpath(disk));
        if (::mount("tmpfs", disk.toLocal8Bit().constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0)
            GTEST_SKIP() << "a full disk needs a tmpfs of its own (root): " << std::strerror(errno);
        mounted = true;
    }
    void TearDown() override
    {
        RecordStop();
        if (filler >= 0)
            ::close(filler);
        if (mounted)
            ::umount2(disk.toLocal8Bit().constData(), MNT_DETACH);
        RecordingChoice::TearDown();
    }
    // Fills what is left of the disk.
    void Fill()
    {
        filler = ::open(QDir(disk).filePath("filler").toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(filler, 0);
        std::vector<char> block(4096, 'x');
        for (size_t size : {size_t(4096), size_t(1)})
            while (::write(filler, block.data(), size) == ssize_t(size)) {
            }
        ASSERT_EQ(errno, ENOSPC);
    }
    void Empty()
    {
        ::close(filler);
        filler = -1;
        ASSERT_EQ(::unlink(QDir(disk).filePath("filler").toLocal8Bit().constData()), 0);
    }

    QString disk;
    bool mounted = false;
    int filler = -1;
};

// The disk fills during RUN: the recording stops and says so, the stream goes on; once there
// is space again the next write succeeds (tried at most once a second) and the recording goes
// on, one gap row from the last row the file kept to the first row after.
TEST_F(FullDisk, TheRecordingStopsSaysSoAndGoesOnWithAGapRowWhenThereIsSpace)
{
    const QString path = QDir(disk).filePath("rec.csv");
    RecordTo(path);
    enum class Step { Recording, Full, Waiting, Emptied, Resumed } step = Step::Recording;
    int framesAt = 0;
    long rowsAtResume = 0;
    const auto seen = RunUntil([&] {
        const int frames = sensor->requestCount(CMD_GETRAW);
        switch (step) {
        case Step::Recording:
            if (RecordRows() >= 20) {
                Fill();
                step = Step::Full;
            }
            break;
        case Step::Full: // the next write finds the disk full
            if (RecordWaitingForSpace()) {
                framesAt = frames;
                step = Step::Waiting;
            }
            break;
        case Step::Waiting: // frames go by that the recording cannot keep
            if (frames >= framesAt + 30) {
                Empty();
                step = Step::Emptied;
            }
            break;
        case Step::Emptied:
            if (!RecordWaitingForSpace()) {
                rowsAtResume = RecordRows();
                step = Step::Resumed;
            }
            break;
        case Step::Resumed:
            return RecordRows() >= rowsAtResume + 20;
        }
        return false;
    });
    ASSERT_EQ(step, Step::Resumed);
    EXPECT_EQ(StatusLine(), "Data-Transfer Stopped!");
    const std::string stopped = "Recording stopped: " + std::string(std::strerror(ENOSPC)) + " - " + path.toStdString();
    EXPECT_TRUE(Saw(seen, stopped + " (tried again every second)"));
    EXPECT_TRUE(Saw(seen, "Recording goes on after a full disk (a gap row marks the rows not kept): " +
                              path.toStdString()));
    EXPECT_TRUE(Recording());
    EXPECT_TRUE(RecordError().empty()) << RecordError();
    RecordStop();

    const auto rows = ReadCsvRows(path);
    ASSERT_GT(rows.size(), 41u);
    std::vector<size_t> gaps;
    for (size_t i = 1; i < rows.size(); ++i) {
        ASSERT_GT(rows[i].size(), 6u) << "row " << i;
        if (rows[i][6].rfind("GAP until ", 0) == 0)
            gaps.push_back(i);
        else
            ASSERT_EQ(rows[i].size(), rows[0].size()) << "row " << i; // whole rows only
    }
    ASSERT_EQ(gaps.size(), 1u);
    const size_t g = gaps[0];
    EXPECT_EQ(rows[g][0], rows[g - 1][0]);
    EXPECT_EQ(rows[g][1], rows[g - 1][1]);
    EXPECT_EQ(rows[g][6].rfind("GAP until " + rows[g + 1][0] + " (", 0), 0u) << rows[g][6];
    // Tried again no sooner than a second after the write that failed.
    EXPECT_GE(std::stod(rows[g + 1][1]) - std::stod(rows[g][1]), 1.0);
    EXPECT_EQ(RecordRows(), long(rows.size()) - 2);
    EXPECT_LT(RecordRows(), sensor->requestCount(CMD_GETRAW) - 30) << "the frames while the disk was full are not rows";
}

// Stopped while it waits for space, the recording ends there: nothing more is tried.
TEST_F(FullDisk, StoppedWhileItWaitsTheRecordingEnds)
{
    const QString path = QDir(disk).filePath("rec.csv");
    RecordTo(path);
    bool filled = false;
    RunUntil([&] {
        if (!filled && RecordRows() >= 10) {
            Fill();
            filled = true;
        }
        return RecordWaitingForSpace();
    });
    ASSERT_TRUE(RecordWaitingForSpace());
    const QByteArray kept = ReadBytes(path);
    TriggerEntry({"File", "Record..."});
    EXPECT_FALSE(Recording());
    EXPECT_FALSE(RecordWaitingForSpace());
    Empty();
    RunFrames(20);
    EXPECT_EQ(ReadBytes(path), kept);
}

} // namespace
