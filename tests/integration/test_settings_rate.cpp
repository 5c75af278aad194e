// The baud rate the settings file remembers is the rate the program starts at: a copy of the
// program started as a process finds a sensor that hears only that rate, at either end of the
// range of indices the file may hold.
#include <csignal>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "link/com232.h"
#include "process_run.h"
#include "sim/sim.h"

namespace {

struct Case {
    int index;
    const char* rate;
};

TEST(SettingsRate, TheRememberedRateIsTheRateTheProgramFindsItsSensorAt)
{
    for (const Case c : {Case{0, "9600"}, Case{4, "115200"}}) {
        SCOPED_TRACE(c.rate);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString exe = CopyProgramTo(dir.path());
        ASSERT_FALSE(exe.isEmpty());

        sim::SimConfig cfg;
        std::string error;
        ASSERT_TRUE(sim::ParseSimArgs({"--no-wire-time", "--baud", std::to_string(c.index)}, cfg, error)) << error;
        sim::VirtualSensor sensor(cfg);
        ASSERT_TRUE(sensor.start(error)) << error;
        QFile ini(dir.filePath("DRAV-Vovov.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[CONNECTION]\r\nCOM Port = 1\r\nBAUDRATE = " + QByteArray::number(c.index) + "\r\n");
        ini.close();

        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(exe, {"-platform", "offscreen", "--port", "1=" + QString::fromStdString(sensor.devicePath())});
        ASSERT_TRUE(p.waitForStarted(10000));
        p.waitForFinished(2500); // start-up: the settings, the port, the identification
        ASSERT_EQ(p.state(), QProcess::Running) << p.readAllStandardError().constData();
        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitCode(), 0);

        // The sensor heard the line check at its rate, was identified, and the settings the
        // close writes keep the rate.
        EXPECT_GT(sensor.requestCount(CMD_ECHO), 0);
        ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
        const QByteArray after = ini.readAll();
        ini.close();
        EXPECT_TRUE(after.startsWith("[CONNECTION]\r\nCOM Port = 1\r\nBAUDRATE = " + QByteArray::number(c.index) +
                                     "\r\n"))
            << after.constData();
        EXPECT_TRUE(after.contains("Hardware-Type = 1\r\n")) << after.constData();
        sensor.stop();
    }
}

} // namespace
