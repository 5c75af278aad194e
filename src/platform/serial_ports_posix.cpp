// Port numbers and line state on POSIX systems: N is the N-th standard serial device,
// counted from ttyS0. A hung-up tty (unplugged adapter, closed pty master) reads as an
// endless end of file, which QSerialPort does not report, so the core asks here.
// Why a device cannot be used is read from its node (mode and group) and from the UUCP-style
// lock file QSerialPort takes in the first usable lock directory (LCK..ttyUSB0). That lock is
// judged here, not by the toolkit: its QLockFile takes a live lock of another format (a pid
// alone, binary or padded ASCII, or a Qt lock under another program's name) for stale and
// replaces it, and refuses a stale one for half a minute.
#ifndef _WIN32

#include "platform/serial.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

std::string DefaultComDevice(int port) { return "/dev/ttyS" + std::to_string(port - 1); }

bool IsSystemDeviceName(std::string_view name)
{
    return name.starts_with("/dev/") && name.find("/../") == std::string_view::npos && name.size() > 5;
}

std::string ComOpenName(const std::string& device) { return device; }

bool ComDevicePresent(const std::string& device)
{
    struct stat st {};
    return ::stat(device.c_str(), &st) == 0;
}

bool ComLineHungUp(std::intptr_t nativeHandle)
{
    pollfd pfd{static_cast<int>(nativeHandle), POLLIN, 0};
    return poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool ComResourceErrorIsFatal(std::intptr_t nativeHandle) { return ComLineHungUp(nativeHandle); }

long ComWriteNow(std::intptr_t nativeHandle, const uint8_t* data, std::size_t size)
{
    // The descriptor is non-blocking (QSerialPort opens it so).
    ssize_t n;
    do
        n = ::write(static_cast<int>(nativeHandle), data, size);
    while (n < 0 && errno == EINTR);
    if (n >= 0)
        return static_cast<long>(n);
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
}

namespace {

// QSerialPort's lock directories, in the order it tries them: the first readable one where
// the lock exists or may be made.
constexpr std::array<const char*, 8> kLockDirs = {"/var/lock",   "/etc/locks", "/var/spool/locks",
                                                  "/var/spool/uucp", "/tmp",  "/var/tmp",
                                                  "/var/lock/lockdev", "/run/lock"};
// A lock younger than this may still be being written by the program that made it.
constexpr time_t kLockSettleSeconds = 1;
constexpr std::size_t kLockReadMax = 256;

// "LCK..ttyUSB0" for /dev/ttyUSB0, "LCK..pts_3" for /dev/pts/3, as QSerialPort names it.
std::string LockName(const std::string& device)
{
    std::string name = device.rfind("/dev/", 0) == 0 ? device.substr(5) : device;
    std::replace(name.begin(), name.end(), '/', '_');
    return "LCK.." + name;
}

// An ended process its parent has not yet reaped (a zombie) holds no device any more.
bool Zombie(long pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto name = line.rfind(')'); // the program's name may hold anything, ')' too
    return name != std::string::npos && line.compare(name, 3, ") Z") == 0;
}

bool ProcessLives(long pid)
{
    return pid > 0 && pid == static_cast<pid_t>(pid) &&
           (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) && !Zombie(pid);
}

// What a lock file says: absent, held by a live process, stale (empty, no pid, an ended
// one; a kill left it), or unclear (not a regular file, or so young it may be half written).
enum class LockState { Absent, Held, Stale, Unclear };
struct Lock {
    LockState state = LockState::Absent;
    long pid = 0;
    dev_t dev = 0;
    ino_t ino = 0;
};

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The pid a lock names, 0 when it names none. Programs write it as text, padded or not and
// followed by more lines or nothing ("%10d\n" of UUCP programs, "pid\nname\nhost\n" of
// QLockFile), or as the four bytes of a native int. No pid fits in four text bytes (pids stay
// below 2^22), so four bytes holding a zero byte are the binary form.
long LockPid(const char* text, std::size_t size)
{
    if (size == sizeof(std::int32_t) && std::memchr(text, 0, size) != nullptr) {
        std::int32_t pid = 0;
        std::memcpy(&pid, text, sizeof pid);
        return pid > 0 ? pid : 0;
    }
    std::size_t i = 0;
    while (i < size && Blank(text[i]))
        ++i;
    long pid = 0;
    const std::size_t first = i;
    for (; i < size && text[i] >= '0' && text[i] <= '9'; ++i) {
        pid = pid * 10 + (text[i] - '0');
        if (pid > std::numeric_limits<pid_t>::max())
            return 0;
    }
    const bool ended = i == size || Blank(text[i]) || text[i] == '\0';
    return i > first && ended ? pid : 0;
}

Lock ReadLock(const std::string& path)
{
    Lock lock;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd < 0) {
        if (errno == ENOENT)
            return lock;
        // There but unreadable: stale unless it is not a plain file (a link is never ours).
        lock.state = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? LockState::Stale : LockState::Unclear;
        lock.dev = st.st_dev;
        lock.ino = st.st_ino;
        return lock;
    }
    std::array<char, kLockReadMax> text{};
    ssize_t n = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        n = ::read(fd, text.data(), text.size());
    else
        st.st_mode = 0;
    ::close(fd);
    lock.dev = st.st_dev;
    lock.ino = st.st_ino;
    if (!S_ISREG(st.st_mode)) {
        lock.state = LockState::Unclear;
        return lock;
    }
    const long pid = n > 0 ? LockPid(text.data(), static_cast<std::size_t>(n)) : 0;
    if (pid != 0 && ProcessLives(pid)) {
        lock.state = LockState::Held;
        lock.pid = pid;
    } else if (pid == 0 && std::time(nullptr) - st.st_mtime < kLockSettleSeconds) {
        lock.state = LockState::Unclear;
    } else {
        lock.state = LockState::Stale;
    }
    return lock;
}

bool DirUsable(const char* dir, int mode) { return ::access(dir, mode) == 0; }

std::string GroupName(gid_t gid)
{
    std::vector<char> buf(4096);
    group g {};
    group* found = nullptr;
    if (::getgrgid_r(gid, &g, buf.data(), buf.size(), &found) == 0 && found && found->gr_name)
        return found->gr_name;
    return std::to_string(gid);
}

// The process /proc/locks names as holding a lock on the file (0 when none is named).
long FlockHolder(const struct stat& st)
{
    char key[64];
    std::snprintf(key, sizeof key, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string id, kind, mode, access, file;
        long pid = 0;
        if (fields >> id >> kind >> mode >> access >> pid >> file && file == key)
            return pid;
    }
    return 0;
}

// Whether the system says that process pid has no descriptor open on the device rdev; false
// where it does not tell (another user's process, no /proc).
bool HoldsNoDevice(long pid, dev_t rdev)
{
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(fds.c_str());
    if (!dir)
        return false;
    bool open = false;
    while (const dirent* e = ::readdir(dir)) {
        struct stat fst {};
        if (e->d_name[0] != '.' && ::stat((fds + "/" + e->d_name).c_str(), &fst) == 0 &&
            (S_ISCHR(fst.st_mode) && fst.st_rdev == rdev)) {
            open = true;
            break;
        }
    }
    ::closedir(dir);
    return !open;
}

} // namespace

std::string ComLockFile(const std::string& device)
{
    const std::string name = LockName(device);
    // Tests point this at a directory of their own.
    if (const char* dir = std::getenv("DRAV_LOCK_DIR"); dir && *dir)
        return std::string(dir) + "/" + name;
    for (const char* dir : kLockDirs) {
        const std::string path = std::string(dir) + "/" + name;
        struct stat st {};
        if (DirUsable(dir, R_OK) && (::lstat(path.c_str(), &st) == 0 || DirUsable(dir, W_OK)))
            return path;
    }
    return {};
}

bool ComClearStaleLock(const std::string& device)
{
    const std::string path = ComLockFile(device);
    if (path.empty())
        return false;
    const Lock lock = ReadLock(path);
    if (lock.state != LockState::Stale)
        return false;
    // Only the file that was judged: a program that replaced it meanwhile keeps its lock.
    struct stat now {};
    if (::lstat(path.c_str(), &now) != 0 || now.st_dev != lock.dev || now.st_ino != lock.ino)
        return false;
    return ::unlink(path.c_str()) == 0;
}

std::string ComProgramOf(long pid)
{
    if (pid <= 0)
        return {};
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    // The name is the process's own choice: nothing in it may steer a terminal.
    std::replace_if(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }, '?');
    return name;
}

ComCauseDetail ComDeviceCause(const std::string& device)
{
    ComCauseDetail d;
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0) {
        d.cause = errno == ENOENT || errno == ENOTDIR ? ComCause::NoDevice : ComCause::Other;
        d.systemText = std::strerror(errno);
        return d;
    }
    if (const std::string path = ComLockFile(device); !path.empty()) {
        Lock lock = ReadLock(path);
        // A live holder that does not have the device open is opening or closing it (a program
        // closes the device a moment before it removes its lock): a short look again tells.
        for (int i = 0; i < 10 && lock.state == LockState::Held && HoldsNoDevice(lock.pid, st.st_rdev); ++i) {
            ::usleep(20000);
            lock = ReadLock(path);
        }
        if (lock.state == LockState::Held || lock.state == LockState::Unclear) {
            d.cause = ComCause::InUse;
            d.holderPid = lock.pid;
            d.holderProgram = ComProgramOf(lock.pid);
            d.lockFile = path;
            return d;
        }
    }
    // A terminal program that takes no lock file keeps the device with flock.
    if (const long holder = FlockHolder(st); holder != 0) {
        d.cause = ComCause::InUse;
        d.holderPid = holder;
        d.holderProgram = ComProgramOf(holder);
        return d;
    }
    if (::faccessat(AT_FDCWD, device.c_str(), R_OK | W_OK, AT_EACCESS) != 0 && errno == EACCES) {
        d.cause = ComCause::NoPermission;
        d.systemText = std::strerror(EACCES);
        // The group is named only where it may read and write the device.
        if ((st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP))
            d.group = GroupName(st.st_gid);
    }
    return d;
}

ComCause ComPermissionErrorCause() { return ComCause::NoPermission; }

bool ComClaimDevice(std::intptr_t nativeHandle, long& holderPid)
{
    const int fd = static_cast<int>(nativeHandle);
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK)
        return true; // a file system without such locks has no holder to respect either
    struct stat st {};
    holderPid = ::fstat(fd, &st) == 0 ? FlockHolder(st) : 0;
    return false;
}

#endif
