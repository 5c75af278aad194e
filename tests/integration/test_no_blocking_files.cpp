// The program as a process, with what is no file where it reads its settings and its MQTT
// password and CA files, and SIGTERM in each state it can be in: refused at once and named,
// never waited on, and SIGTERM answered. A process that does not end is killed after many
// seconds and fails the test; the time it took is printed, never judged.
#include <csignal>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "file_kinds.h"
#include "process_run.h"

namespace {

class ProgramFiles : public ::testing::Test, protected NoFileKinds {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        exe = CopyProgramTo(dir.path());
        ASSERT_FALSE(exe.isEmpty());
    }
    void TearDown() override
    {
        CloseSockets();
    }
    static bool Fifo(const QString& path)
    {
        struct stat st {};
        return ::lstat(path.toLocal8Bit().constData(), &st) == 0 && S_ISFIFO(st.st_mode);
    }

    struct Ended {
        bool ended = false; // within the watcher's many seconds
        bool normal = false;
        int code = -1;
        double seconds = 0.0; // from SIGTERM to the end
        std::string err;
    };
    // Starts the program, lets it settle for `settle` ms (it must still run then), sends SIGTERM
    // and waits for its end.
    Ended RunThenTerminate(const QStringList& args, int settle = 2500)
    {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
        p.setProcessEnvironment(env);
        p.start(exe, QStringList{"-platform", "offscreen"} + args);
        Ended e;
        if (!p.waitForStarted(10000))
            return e;
        p.waitForFinished(settle);
        EXPECT_EQ(p.state(), QProcess::Running) << "it ended before the signal: " << p.readAllStandardError().toStdString();
        QElapsedTimer clock;
        clock.start();
        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        e.ended = p.waitForFinished(15000);
        e.seconds = clock.elapsed() / 1000.0;
        if (!e.ended) {
            p.kill();
            p.waitForFinished(2000);
        }
        e.normal = p.exitStatus() == QProcess::NormalExit;
        e.code = p.exitCode();
        e.err = p.readAllStandardError().toStdString();
        return e;
    }
    void WriteSettings(const QByteArray& text)
    {
        QFile f(dir.filePath("DRAV-Vovov.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    QStringList NoSensor() const { return {"--port", "1=" + dir.filePath("no-such-tty")}; }

    QTemporaryDir dir;
    QString exe;
};

// The settings file as a FIFO, device, socket or directory: the window comes up with the
// defaults, says why on stderr, writes nothing in its place at the close, and SIGTERM ends it.
TEST_F(ProgramFiles, WhatIsNoFileInThePlaceOfTheSettingsIsNeitherReadNorReplaced)
{
    const QString ini = dir.filePath("DRAV-Vovov.ini");
    for (const std::string kind : {"FIFO", "device", "socket", "directory"}) {
        SCOPED_TRACE(kind);
        QFile::remove(ini);
        QDir(ini).removeRecursively();
        CloseSockets();
        ASSERT_TRUE(Make(kind, ini));
        const Ended e = RunThenTerminate(NoSensor());
        ASSERT_TRUE(e.ended) << "the program does not end on SIGTERM";
        std::printf("[ figures  ] settings file a %s: SIGTERM answered in %.3f s\n", kind.c_str(), e.seconds);
        EXPECT_TRUE(e.normal);
        EXPECT_EQ(e.code, 0);
        EXPECT_TRUE(Has(e.err, "settings not read: " + ini.toStdString() + " " + What(kind))) << e.err;
        EXPECT_TRUE(Has(e.err, "settings not written: " + ini.toStdString() + " " + What(kind))) << e.err;
        if (kind == "FIFO") {
            EXPECT_TRUE(Fifo(ini));
        }
        ::unlink(ini.toLocal8Bit().constData());
        ::rmdir(ini.toLocal8Bit().constData());
    }
}

// The MQTT password file and CA file the settings name: publishing is not started, the reason
// names the path and what it is, and the program goes on and ends on SIGTERM.
TEST_F(ProgramFiles, WhatIsNoFileAsTheMqttPasswordOrCaFileIsRefusedNamed)
{
    struct Place {
        const char* name;
        const char* settings; // %1: the path
        const char* refusal;
    };
    const Place places[] = {
        {"password file", "URL = mqtts://drav@127.0.0.1:1/plant/drav\r\nPassword file = %1\r\n", "password file "},
        {"CA file", "URL = mqtts://127.0.0.1:1/plant/drav\r\nCA file = %1\r\n", "CA file "},
    };
    for (const std::string kind : {"FIFO", "device", "socket", "directory"}) {
        for (const Place& place : places) {
            SCOPED_TRACE(kind + " as the " + place.name);
            const QString target = dir.filePath(QString::fromStdString(kind + "-" + place.name).replace(' ', '-'));
            ASSERT_TRUE(Make(kind, target));
            WriteSettings(QByteArray("[MQTT]\r\nPublish = 1\r\n") + QString(place.settings).arg(target).toUtf8());
            const Ended e = RunThenTerminate(NoSensor());
            ASSERT_TRUE(e.ended) << "the program does not end on SIGTERM";
            std::printf("[ figures  ] %s as the %s: SIGTERM answered in %.3f s\n", kind.c_str(), place.name, e.seconds);
            EXPECT_EQ(e.code, 0);
            EXPECT_TRUE(Has(e.err, "not publishing to MQTT: " + std::string(place.refusal) + target.toStdString() + " " +
                                       What(kind)))
                << e.err;
        }
    }
}

// A FIFO, device, socket or directory named as the recording of --run --record: the program
// says why and ends before its window comes up, never waiting in the open.
TEST_F(ProgramFiles, WhatIsNoFileAsTheRecordingEndsTheStartNamingIt)
{
    for (const std::string kind : {"FIFO", "device", "socket", "directory"}) {
        SCOPED_TRACE(kind);
        const QString target = dir.filePath(QString::fromStdString("rec-" + kind + ".csv"));
        ASSERT_TRUE(Make(kind, target));
        QProcess p;
        p.setWorkingDirectory(dir.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
        p.setProcessEnvironment(env);
        QElapsedTimer clock;
        clock.start();
        p.start(exe, QStringList{"-platform", "offscreen"} + NoSensor() + QStringList{"--run", "--record", target});
        const bool ended = p.waitForFinished(15000);
        if (!ended)
            p.kill();
        ASSERT_TRUE(ended) << "the program waits in the open of the recording";
        std::printf("[ figures  ] %s as the recording: refused in %.3f s\n", kind.c_str(), clock.elapsed() / 1000.0);
        EXPECT_EQ(p.exitCode(), 2);
        const std::string err = p.readAllStandardError().toStdString();
        EXPECT_TRUE(Has(err, "cannot record to " + target.toStdString() + ": " + What(kind))) << err;
        EXPECT_TRUE(kind != "FIFO" || Fifo(target));
    }
}

// SIGTERM in each state the window can be in as a process: idle, RUN, RUN recording, a wait for
// a silent sensor, a message box waiting for a click.
TEST_F(ProgramFiles, SigtermEndsTheProgramInEveryState)
{
    struct State {
        const char* name;
        QStringList args;
    };
    const State states[] = {
        {"idle", NoSensor()},
        {"RUN", {"--simulate", "--run"}},
        {"RUN recording", {"--simulate", "--run", "--record", dir.filePath("rec.csv")}},
        {"waiting on a silent line", {"--simulate", "--sim-options", "--fault all:silent"}},
        {"a message box open", {"--simulate", "--sim-options", "--family qa"}},
    };
    for (const State& s : states) {
        SCOPED_TRACE(s.name);
        const Ended e = RunThenTerminate(s.args);
        ASSERT_TRUE(e.ended) << "the program does not end on SIGTERM";
        std::printf("[ figures  ] %s: SIGTERM answered in %.3f s\n", s.name, e.seconds);
        EXPECT_TRUE(e.normal);
        EXPECT_EQ(e.code, 0) << e.err;
    }
}

} // namespace
