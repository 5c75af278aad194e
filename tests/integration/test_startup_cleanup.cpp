// A write of the settings or a parameter file killed midway leaves its temporary file; the
// next start of the program removes it (and only what is old enough to be left over).
#include <csignal>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "process_run.h"

namespace {

namespace fs = std::filesystem;

TEST(StartUp, RemovesTheTemporaryFilesOfKilledWritesBesideTheSettings)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString exe = CopyProgramTo(dir.path());
    ASSERT_FALSE(exe.isEmpty());

    const fs::path left = dir.filePath("DRAV-Vovov.ini.0a1b2c3d.tmp").toStdString();
    const fs::path underWay = dir.filePath("DRAV-PARA.ini.00000001.tmp").toStdString();
    std::ofstream(left) << "[CONNECTION]\r\nCOM";
    std::ofstream(underWay) << "[PARA0]\r\n";
    fs::last_write_time(left, fs::file_time_type::clock::now() - std::chrono::hours(2));

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    p.setProcessEnvironment(env);
    p.start(exe, {"-platform", "offscreen", "--port", "1=" + dir.filePath("no-such-tty")});
    ASSERT_TRUE(p.waitForStarted(10000));
    for (QDeadlineTimer deadline(15000); fs::exists(left) && !deadline.hasExpired();)
        QThread::msleep(20);
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(underWay));
    EXPECT_TRUE(fs::exists(dir.filePath("DRAV-Vovov.ini").toStdString())) << "the settings were written at the close";
}

} // namespace
