// dravctl on a port it cannot use: the cause the system told (absent, held by another
// program with its pid, no permission with the group that has it) and the exit code that
// tells absent (5) from not ours to use (6).
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "process_run.h"
#include "sim/sim.h"

namespace {

// dravctl with args, started through `wrapper` (e.g. setpriv) when one is given.
ProcessRun Dravctl(const QStringList& args, const QStringList& wrapper = {})
{
    ProcessIo io;
    io.finishMs = 30000;
    if (wrapper.isEmpty())
        return RunProcess(DRAV_CTL_EXE, args, io);
    return RunProcess(wrapper.front(), wrapper.mid(1) + QStringList{DRAV_CTL_EXE} + args, io);
}

TEST(DravctlPortCauses, AbsentHeldAndForbiddenPortsSayWhyWithTheirExitCodes)
{
    const ProcessRun absent = Dravctl({"--port", "/dev/drav-no-such-tty", "identify"});
    EXPECT_EQ(absent.code, 5);
    EXPECT_TRUE(Has(absent.err, "open: No serial port found: no such device: /dev/drav-no-such-tty")) << absent.err;

    SimConfig cfg;
    cfg.wireTime = false;
    VirtualSensor sensor(cfg);
    std::string error;
    ASSERT_TRUE(sensor.start(error)) << error;
    const std::string device = sensor.devicePath();
    const QString dev = QString::fromStdString(device);

    // Another program streaming from the port holds it; its program and pid are named.
    QProcess holder;
    holder.start(DRAV_CTL_EXE, {"--port", dev, "stream", "--seconds", "30"});
    ASSERT_TRUE(holder.waitForReadyRead(10000)) << "the first program streams";
    const ProcessRun held = Dravctl({"--port", dev, "identify"});
    EXPECT_EQ(held.code, 6);
    EXPECT_TRUE(Has(held.err, "open: Cannot open port: " + device + " is in use by dravctl (pid " +
                                  std::to_string(holder.processId()) + ", lock file "))
        << held.err;
    holder.terminate();
    ASSERT_TRUE(holder.waitForFinished(10000));

    // A device this user may not use. Root may use any: it runs dravctl as nobody then, with
    // the device given to the dialout group as a distribution does.
    std::string expected = "open: Cannot open port: no permission to use " + device;
    QStringList wrapper;
    if (geteuid() == 0) {
        const QString setpriv = QStandardPaths::findExecutable("setpriv");
        if (setpriv.isEmpty())
            GTEST_SKIP() << "running as root without setpriv";
        const group* dialout = getgrnam("dialout");
        ASSERT_EQ(chown(device.c_str(), 0, dialout ? dialout->gr_gid : 0), 0);
        ASSERT_EQ(chmod(device.c_str(), 0660), 0);
        expected += std::string(" (members of group ") + (dialout ? "dialout" : "root") + " may use it)";
        wrapper = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};
    } else {
        ASSERT_EQ(chmod(device.c_str(), 0), 0);
    }
    const ProcessRun forbidden = Dravctl({"--port", dev, "identify"}, wrapper);
    if (forbidden.code == 126 || forbidden.code == 127)
        GTEST_SKIP() << "nobody cannot run the built dravctl here: " << forbidden.err;
    EXPECT_EQ(forbidden.code, 6);
    EXPECT_TRUE(Has(forbidden.err, expected)) << forbidden.err;
}

} // namespace
