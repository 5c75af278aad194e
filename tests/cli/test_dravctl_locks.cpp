// dravctl and another program's port lock, in each format serial programs write: a live
// holder's lock refuses the port as busy (exit 6) naming its pid and program, stays as it was
// written, and the sensor hears nothing, for a subcommand and for a scan alike; an ended
// holder's lock is cleared and the sensor answers.
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "lock_files.h"
#include "process_run.h"
#include "sim/sim.h"

namespace {

using namespace lockfiles;

class DravctlLocks : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(lockDir.isValid());
        SimConfig cfg;
        cfg.wireTime = false;
        sensor = std::make_unique<VirtualSensor>(cfg);
        std::string error;
        ASSERT_TRUE(sensor->start(error)) << error;
        device = sensor->devicePath();
        // The lock as dravctl names it in the lock directory it is pointed at.
        std::string name = device.substr(std::string("/dev/").size());
        std::replace(name.begin(), name.end(), '/', '_');
        lock = lockDir.filePath(QString::fromStdString("LCK.." + name)).toStdString();
    }

    ProcessRun Ctl(const QStringList& args) const
    {
        ProcessIo io;
        io.env = QProcessEnvironment::systemEnvironment();
        io.env.insert("DRAV_LOCK_DIR", lockDir.path());
        io.finishMs = 30000;
        return RunProcess(DRAV_CTL_EXE, QStringList{"--port", QString::fromStdString(device)} + args, io);
    }

    QTemporaryDir lockDir;
    std::unique_ptr<VirtualSensor> sensor;
    std::string device, lock;
};

TEST_F(DravctlLocks, ALiveHoldersLockIsRespectedAsBusyNamingPidAndProgram)
{
    Holder holder(device);
    ASSERT_TRUE(holder.started());
    const std::string expected = "dravctl: " + device + ": open: Cannot open port: " + device + " is in use by sleep (pid " +
                                 std::to_string(holder.pid()) + ", lock file " + lock + ")\n";
    for (const Format& f : Formats()) {
        SCOPED_TRACE(f.name);
        const std::string text = f.text(holder.pid());
        Write(lock, text);
        const ProcessRun identify = Ctl({"identify"});
        EXPECT_EQ(identify.code, 6);
        EXPECT_EQ(identify.err, expected);
        const ProcessRun scan = Ctl({"scan"});
        EXPECT_EQ(scan.code, 1) << scan.err;
        EXPECT_TRUE(scan.out.empty()) << scan.out;
        EXPECT_EQ(Read(lock), text) << "the holder's lock is left as it was written";
    }
    EXPECT_EQ(sensor->totalRequests(), 0) << "nothing was said on the holder's line";
}

TEST_F(DravctlLocks, AnEndedHoldersLockIsClearedAndTheSensorAnswers)
{
    for (const Format& f : Formats()) {
        SCOPED_TRACE(f.name);
        Write(lock, f.text(EndedPid()));
        const ProcessRun identify = Ctl({"identify"});
        EXPECT_EQ(identify.code, 0) << identify.err;
        EXPECT_NE(identify.out.find("(served)"), std::string::npos) << identify.out;
        EXPECT_FALSE(std::filesystem::exists(lock));
    }
}

} // namespace
