// Why a port cannot be opened: the lock file a kill left behind is cleared, a lock held by a
// live program is named, a second open of the same device and a device another program
// holds with flock are refused as in use, and the texts keep the device, the pid, the lock
// file and the group.
#include "platform/serial.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lock_files.h"
#include "unit/core_app.h"

namespace {

namespace fs = std::filesystem;
using lockfiles::EndedPid;
using lockfiles::Pty;
using lockfiles::Write;

// Ages a file, as a lock a kill left behind some time ago.
void Backdate(const std::string& path)
{
    const timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) - 10, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

int Open(int port) { return OpenComConfig(port, "", 19200, 0, 8, 1, kComQueueSize, kComQueueSize); }

class PortLocks : public ::testing::Test {
protected:
    static void SetUpTestSuite() { CoreApplicationForSuite::Begin(); }
    static void TearDownTestSuite() { CoreApplicationForSuite::End(); }
    void TearDown() override
    {
        unsetenv("DRAV_LOCK_DIR");
        for (int port : {1, 2}) {
            CloseCom(port);
            BindComPort(port, "");
        }
    }
};

// The lock directory is the test's own; what each lock holds decides whether it is stale.
TEST_F(PortLocks, StaleLocksAreClearedAndLiveOnesNamed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    setenv("DRAV_LOCK_DIR", dir.path().toUtf8().constData(), 1);
    Pty pty;
    ASSERT_FALSE(pty.slave.empty());
    const std::string lock = ComLockFile(pty.slave);
    EXPECT_EQ(lock, dir.path().toStdString() + "/LCK..pts_" + pty.slave.substr(pty.slave.rfind('/') + 1));

    struct Case {
        const char* what;
        std::string text;
        bool old; // written more than a second ago
        bool cleared;
        long holder; // the pid the cause names when not cleared
    };
    const long parent = getppid(); // a live process other than this one
    const Case cases[] = {
        {"empty, left by a kill", "", true, true, 0},
        {"no pid in it", "garbage\n", true, true, 0},
        {"a pid that has ended", std::to_string(EndedPid()) + "\nDRAV-Vovov\nhost\n", false, true, 0},
        {"UUCP style, ended", "  " + std::to_string(EndedPid()) + "\n", false, true, 0},
        {"a live program's", std::to_string(parent) + "\nminicom\nhost\n", false, false, parent},
        {"empty and just made (still being written)", "", false, false, 0},
    };
    for (const Case& c : cases) {
        Write(lock, c.text);
        if (c.old)
            Backdate(lock);
        EXPECT_EQ(ComClearStaleLock(pty.slave), c.cleared) << c.what;
        EXPECT_EQ(fs::exists(lock), !c.cleared) << c.what;
        const ComCauseDetail d = ComDeviceCause(pty.slave);
        EXPECT_EQ(d.cause, c.cleared ? ComCause::None : ComCause::InUse) << c.what;
        EXPECT_EQ(d.holderPid, c.holder) << c.what;
        if (!c.cleared) {
            EXPECT_EQ(d.lockFile, lock) << c.what;
            const std::string text = ComCauseText(pty.slave, d);
            const std::string by = c.holder != 0 ? ComProgramOf(c.holder) : "another program";
            EXPECT_EQ(text.rfind(pty.slave + " is in use by " + by + " (", 0), 0u) << text;
            EXPECT_NE(text.find("lock file " + lock), std::string::npos) << text;
            if (c.holder != 0) {
                EXPECT_NE(text.find("pid " + std::to_string(c.holder)), std::string::npos) << text;
            }
        }
        fs::remove(lock);
    }

    // A link in the lock directory is never ours to remove, nor what it points to.
    Write(dir.filePath("target").toStdString(), "");
    fs::create_symlink(dir.filePath("target").toStdString(), lock);
    Backdate(lock);
    EXPECT_FALSE(ComClearStaleLock(pty.slave));
    EXPECT_TRUE(fs::is_symlink(lock));
    EXPECT_EQ(ComDeviceCause(pty.slave).cause, ComCause::InUse);
}

// The system's own lock directory: an empty lock a kill left for the device no longer keeps
// the port from opening (the toolkit alone refuses it for half a minute).
TEST_F(PortLocks, AnEmptyLockInTheSystemsLockDirectoryIsClearedOnOpen)
{
    Pty pty;
    ASSERT_FALSE(pty.slave.empty());
    const std::string lock = ComLockFile(pty.slave);
    if (lock.empty() || access(fs::path(lock).parent_path().c_str(), W_OK) != 0)
        GTEST_SKIP() << "no writable lock directory";
    Write(lock, "");
    Backdate(lock);
    BindComPort(1, pty.slave);
    EXPECT_EQ(Open(1), 0) << ComErrorText(1);
    EXPECT_EQ(ComOpenCause(1), ComCause::None);
    std::ifstream held(lock);
    long pid = 0;
    held >> pid;
    EXPECT_EQ(pid, getpid()) << "the lock is the program's own now";
}

// Two port numbers bound to one device: the second open is refused, saying who holds it.
TEST_F(PortLocks, ASecondOpenOfTheSameDeviceIsRefusedAsInUse)
{
    Pty pty;
    ASSERT_FALSE(pty.slave.empty());
    BindComPort(1, pty.slave);
    BindComPort(2, pty.slave);
    ASSERT_EQ(Open(1), 0);
    EXPECT_EQ(Open(2), kCannotOpenPort);
    EXPECT_EQ(ComOpenCause(2), ComCause::InUse);
    EXPECT_EQ(ComErrorText(2), pty.slave + " is in use by this program (another port number)");
    CloseCom(1);
    EXPECT_EQ(Open(2), 0) << ComErrorText(2);
    EXPECT_EQ(ComOpenCause(2), ComCause::None);

    BindComPort(1, "/dev/drav-no-such-tty");
    EXPECT_EQ(Open(1), kNoPortFound);
    EXPECT_EQ(ComOpenCause(1), ComCause::NoDevice);
    EXPECT_EQ(ComErrorText(1), "no such device: /dev/drav-no-such-tty");
}

// A program that keeps the device to itself with flock and no lock file (a terminal
// program) is named by its pid, and the port opens once it has let go.
TEST_F(PortLocks, AProgramHoldingTheDeviceWithFlockIsNamed)
{
    Pty pty;
    ASSERT_FALSE(pty.slave.empty());
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        const int fd = open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
        const char ok = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
        (void)!write(ready[1], &ok, 1);
        pause();
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    close(ready[1]);
    ASSERT_EQ(ok, 1);
    BindComPort(1, pty.slave);
    EXPECT_EQ(Open(1), kCannotOpenPort);
    EXPECT_EQ(ComOpenCause(1), ComCause::InUse);
    // The holder is this test forked: its program is this one.
    EXPECT_EQ(ComErrorText(1), pty.slave + " is in use by " + ComProgramOf(getpid()) + " (pid " + std::to_string(holder) + ")");
    EXPECT_EQ(ComDeviceCause(pty.slave).holderPid, holder) << "seen without opening, as for a port list";
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(Open(1), 0) << ComErrorText(1);
}

TEST(PortCauseText, NamesWhatTheUserCanActOn)
{
    struct Case {
        ComCauseDetail detail;
        const char* text;
    };
    const Case cases[] = {
        {{ComCause::None, "", 0, "", "", ""}, ""},
        {{ComCause::NoDevice, "", 0, "", "No such file or directory", ""}, "no such device: /dev/ttyUSB0"},
        {{ComCause::NoPermission, "dialout", 0, "", "Permission denied", ""},
         "no permission to use /dev/ttyUSB0 (members of group dialout may use it)"},
        {{ComCause::NoPermission, "", 0, "", "Permission error while creating lock file", ""},
         "no permission to use /dev/ttyUSB0 (Permission error while creating lock file)"},
        {{ComCause::InUse, "", 4711, "/run/lock/LCK..ttyUSB0", "", ""},
         "/dev/ttyUSB0 is in use by another program (pid 4711, lock file /run/lock/LCK..ttyUSB0)"},
        {{ComCause::InUse, "", 4711, "/run/lock/LCK..ttyUSB0", "", "minicom"},
         "/dev/ttyUSB0 is in use by minicom (pid 4711, lock file /run/lock/LCK..ttyUSB0)"},
        {{ComCause::InUse, "", 0, "", "Device or resource busy", ""},
         "/dev/ttyUSB0 is in use by another program (Device or resource busy)"},
        {{ComCause::Other, "", 0, "", "Inappropriate ioctl for device", ""},
         "/dev/ttyUSB0: Inappropriate ioctl for device"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ComCauseText("/dev/ttyUSB0", c.detail), c.text);
}

} // namespace
