// Another program's port lock, in each format serial programs write: while its holder lives
// the port is refused and the lock stays as it was written; once the holder has ended the
// lock is cleared at once (the toolkit alone would replace a live one it cannot read, and
// refuse a dead one for half a minute) and the port opens.
#include "platform/serial.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lock_files.h"
#include "unit/core_app.h"

namespace {

namespace fs = std::filesystem;
using namespace lockfiles;

int Open(int port) { return OpenComConfig(port, "", 19200, 0, 8, 1, kComQueueSize, kComQueueSize); }

class LockFormats : public ::testing::Test {
protected:
    static void SetUpTestSuite() { CoreApplicationForSuite::Begin(); }
    static void TearDownTestSuite() { CoreApplicationForSuite::End(); }
    void SetUp() override
    {
        ASSERT_FALSE(pty.slave.empty());
        ASSERT_TRUE(dir.isValid());
        BindComPort(1, pty.slave);
        // The system's lock directory, where the toolkit looks too; the test's own where that
        // may not be written.
        unsetenv("DRAV_LOCK_DIR");
        lock = ComLockFile(pty.slave);
        systemDir = !lock.empty() && access(fs::path(lock).parent_path().c_str(), W_OK) == 0;
        if (!systemDir) {
            setenv("DRAV_LOCK_DIR", dir.path().toUtf8().constData(), 1);
            lock = ComLockFile(pty.slave);
        }
    }
    void TearDown() override
    {
        CloseCom(1);
        BindComPort(1, "");
        fs::remove(lock);
        unsetenv("DRAV_LOCK_DIR");
    }

    Pty pty;
    QTemporaryDir dir;
    std::string lock;
    bool systemDir = false;
};

TEST_F(LockFormats, ALiveHoldersLockRefusesThePortNamingPidAndProgramAndStays)
{
    Holder holder(pty.slave);
    ASSERT_TRUE(holder.started());
    const std::string pid = std::to_string(holder.pid());
    for (const Format& f : Formats()) {
        SCOPED_TRACE(f.name);
        const std::string text = f.text(holder.pid());
        Write(lock, text);
        EXPECT_EQ(Open(1), kCannotOpenPort);
        EXPECT_EQ(ComOpenCause(1), ComCause::InUse);
        EXPECT_EQ(ComErrorText(1), pty.slave + " is in use by sleep (pid " + pid + ", lock file " + lock + ")");
        EXPECT_EQ(Read(lock), text) << "the holder's lock is left as it was written";
        EXPECT_FALSE(ComClearStaleLock(pty.slave));
        const ComCauseDetail seen = ComDeviceCause(pty.slave); // as a port list sees it
        EXPECT_EQ(seen.cause, ComCause::InUse);
        EXPECT_EQ(seen.holderPid, holder.pid());
    }
}

TEST_F(LockFormats, AnEndedHoldersLockIsClearedAtOnceAndThePortOpens)
{
    for (const Format& f : Formats()) {
        SCOPED_TRACE(f.name);
        Write(lock, f.text(EndedPid())); // just written: no age makes it stale
        EXPECT_EQ(ComDeviceCause(pty.slave).cause, ComCause::None);
        ASSERT_EQ(Open(1), 0) << ComErrorText(1);
        if (systemDir)
            EXPECT_EQ(Read(lock).rfind(std::to_string(getpid()) + "\n", 0), 0u) << "the lock is the program's own now";
        else
            EXPECT_FALSE(fs::exists(lock));
        CloseCom(1);
    }
}

// A program closes the device a moment before it removes its lock (the toolkit does): a live
// holder without the device open is given that moment, and one that keeps its lock without
// the device is still respected.
TEST_F(LockFormats, AHolderClosingTheDeviceIsGivenAMomentToRemoveItsLock)
{
    Holder holder("/dev/null");
    ASSERT_TRUE(holder.started());
    Write(lock, Formats().front().text(holder.pid()));
    std::thread remover([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        fs::remove(lock);
    });
    EXPECT_EQ(ComDeviceCause(pty.slave).cause, ComCause::None);
    remover.join();
    Write(lock, Formats().front().text(holder.pid()));
    EXPECT_EQ(ComDeviceCause(pty.slave).cause, ComCause::InUse);
}

// A holder that has ended but is not yet reaped by its parent holds nothing.
TEST_F(LockFormats, AZombiesLockIsStale)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    ASSERT_GT(child, 0);
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0); // ended, not reaped
    Write(lock, Padded(child));
    EXPECT_EQ(ComDeviceCause(pty.slave).cause, ComCause::None);
    EXPECT_EQ(Open(1), 0) << ComErrorText(1);
    waitpid(child, nullptr, 0);
}

// Text that names no pid, and pids that cannot be one, are no holder: stale once old enough
// not to be half written.
TEST_F(LockFormats, TextWithoutAPidNamesNoHolder)
{
    const std::string texts[] = {"pid 123\n", "-42\n", "12a\n", "99999999999999999999\n", std::string("\0\0\0\0", 4),
                                 "\n\n\n"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(testing::PrintToString(text));
        Write(lock, text);
        const timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) - 10, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, lock.c_str(), times, 0), 0);
        EXPECT_EQ(ComDeviceCause(pty.slave).cause, ComCause::None);
        EXPECT_TRUE(ComClearStaleLock(pty.slave));
    }
}

} // namespace
