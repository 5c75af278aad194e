// dravctl as a process with what is no file where it reads or writes one: a FIFO, a device
// node, a socket or a directory as the file of get, send, diff and xflash and as the MQTT
// password and CA files is refused at once, naming the path and what it is; and SIGTERM ends
// it while a stream runs, while it waits for a silent sensor and while it reads a table from a
// pipe that brings nothing. A process that hangs is killed after many seconds and fails the
// test; the times are printed, never judged.
#include <csignal>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "file_kinds.h"
#include "process_run.h"
#include "sim/sim.h"

namespace {

// Runs dravctl to its end, or kills it after 15 s (ended false).
ProcessRun Dravctl(const QStringList& args)
{
    ProcessIo io;
    io.finishMs = 15000;
    return RunProcess(DRAV_CTL_EXE, args, io);
}

// Starts dravctl, lets it run for `settle` ms (it must still run), sends SIGTERM and measures
// how long it takes to end. `openStdin` keeps its standard input open and silent.
ProcessRun Terminated(const QStringList& args, int settle, bool openStdin = false)
{
    QProcess p;
    p.start(DRAV_CTL_EXE, args);
    ProcessRun r;
    if (!p.waitForStarted(10000))
        return r;
    if (!openStdin)
        p.closeWriteChannel();
    p.waitForFinished(settle);
    EXPECT_EQ(p.state(), QProcess::Running) << "it ended before the signal: " << p.readAllStandardError().toStdString();
    QElapsedTimer clock;
    clock.start();
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    r.ended = p.waitForFinished(15000);
    r.seconds = clock.elapsed() / 1000.0;
    if (!r.ended) {
        p.kill();
        p.waitForFinished(2000);
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2000;
    r.err = p.readAllStandardError().toStdString();
    return r;
}

class DravctlFileKinds : public ::testing::Test, protected NoFileKinds {
protected:
    void TearDown() override
    {
        CloseSockets();
    }
    QString Write(const QString& name, const QByteArray& text)
    {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        return f.fileName();
    }

    QTemporaryDir dir;
};

TEST_F(DravctlFileKinds, WhatIsNoFileIsRefusedAtOnceNamingThePath)
{
    const QString good = Write("good.ini", "[PARA0]\r\nPower = 600\r\n");
    struct Place {
        const char* name;
        QStringList args; // %1: the path
        bool namesTheKind; // the CA file is looked at by stream's own check, which names the path only
    };
    const Place places[] = {
        {"get FILE", {"get", "%1"}, true},
        {"send FILE", {"send", "%1"}, true},
        {"diff FILE", {"diff", good, "%1"}, true},
        {"xflash FILE", {"xflash", "%1"}, true},
        {"--mqtt-password-file", {"stream", "--count", "1", "--mqtt", "mqtt://drav@127.0.0.1:1/plant/drav",
                                  "--mqtt-password-file", "%1"}, true},
        {"--mqtt-cafile", {"stream", "--count", "1", "--mqtt", "mqtts://127.0.0.1:1/plant/drav", "--mqtt-cafile", "%1"}, false},
    };
    for (const std::string kind : {"FIFO", "device", "socket", "directory"}) {
        for (const Place& place : places) {
            SCOPED_TRACE(kind + " as " + place.name);
            const QString target = dir.filePath(QString::fromStdString(kind + "-" + place.name).remove('-').remove(' '));
            ASSERT_TRUE(Make(kind, target));
            QStringList args{"--simulate"};
            for (const QString& a : place.args)
                args << (a == "%1" ? target : a);
            const ProcessRun r = Dravctl(args);
            ASSERT_TRUE(r.ended) << "dravctl hangs on the " << kind;
            std::printf("[ figures  ] %s as %s refused in %.3f s\n", kind.c_str(), place.name, r.seconds);
            EXPECT_EQ(r.code, 3) << r.err;
            EXPECT_TRUE(Has(r.err, target.toStdString() + (place.namesTheKind ? " " + What(kind) : ""))) << r.err;
            struct stat st {};
            ASSERT_EQ(::stat(target.toLocal8Bit().constData(), &st), 0);
            EXPECT_FALSE(S_ISREG(st.st_mode)) << "left as it was";
        }
    }
}

// SIGTERM while a stream runs, while identification waits for a sensor that answers nothing,
// and while xflash reads its table from a standard input that brings nothing.
TEST_F(DravctlFileKinds, SigtermEndsItInEveryState)
{
    SimConfig cfg;
    cfg.wireTime = false;
    auto silent = std::make_unique<sim::VirtualSensor>(cfg);
    std::string error;
    ASSERT_TRUE(silent->start(error)) << error;
    sim::Fault mute;
    mute.kind = sim::FaultKind::Silent;
    silent->setFault(sim::kAllCodes, mute);
    struct State {
        const char* name;
        QStringList args;
        bool openStdin;
    };
    const State states[] = {
        {"a stream", {"--simulate", "stream", "--seconds", "60"}, false},
        {"a silent sensor", {"--port", QString::fromStdString(silent->devicePath()), "--timeout", "30", "identify"}, false},
        {"a table read from a silent pipe", {"--simulate", "xflash", "-"}, true},
    };
    for (const State& s : states) {
        SCOPED_TRACE(s.name);
        const ProcessRun r = Terminated(s.args, 1500, s.openStdin);
        ASSERT_TRUE(r.ended) << "dravctl does not end on SIGTERM";
        std::printf("[ figures  ] %s: SIGTERM answered in %.3f s\n", s.name, r.seconds);
    }
}

} // namespace
