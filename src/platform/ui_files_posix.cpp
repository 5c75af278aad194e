// File pieces for POSIX systems: no hidden, system or archive attributes exist here.
#ifndef _WIN32
#include "platform/files.h"
#include "platform/ui_files_os.h"

#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What a path that is no regular file names, as a refusal says it.
const char* NotAFile(mode_t mode)
{
    if (S_ISDIR(mode))
        return "is a directory, not a file";
    if (S_ISFIFO(mode))
        return "is a FIFO, not a file";
    if (S_ISSOCK(mode))
        return "is a socket, not a file";
    return "is a device, not a file";
}

} // namespace

std::string ExecutableDir()
{
    std::error_code ec;
    // The link names the executable itself, so its last component is dropped: /opt/app/run gives
    // /opt/app.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

int ApplyFileAttrs(const std::string& path, int readOnly, int, int, int)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return UIE_FILE_NOT_FOUND;
    if (readOnly < 0)
        return UIE_NO_ERROR;
    const mode_t writable = S_IWUSR | S_IWGRP | S_IWOTH;
    // Read-only removes write permission for everybody, while clearing it returns it to the owner
    // alone: 0664 becomes 0444, then 0644.
    const mode_t mode = readOnly ? (st.st_mode & ~writable) : (st.st_mode | S_IWUSR);
    // The mask drops the file type bits that stat reports.
    return chmod(path.c_str(), mode & 07777) == 0 ? UIE_NO_ERROR : UIE_IO_ERROR;
}

char PathSeparator() { return '/'; }

namespace {

// The descriptor's own kind decides what was opened: anything but a regular file is closed and
// named. A regular file's reads and writes never wait anyway; without the flag no reader takes
// "try again" for an end.
int KeepIfRegular(int f, int& fd, std::string& why)
{
    struct stat st {};
    const bool looked = ::fstat(f, &st) == 0;
    if (!looked || !S_ISREG(st.st_mode)) {
        why = looked ? NotAFile(st.st_mode) : std::strerror(errno);
        ::close(f);
        return looked ? UIE_NOT_REGULAR : UIE_IO_ERROR;
    }
    if (const int flags = ::fcntl(f, F_GETFL); flags >= 0)
        ::fcntl(f, F_SETFL, flags & ~O_NONBLOCK);
    fd = f;
    return UIE_NO_ERROR;
}

} // namespace

int OpenRegularToRead(const std::string& path, int& fd, std::string& why)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int e = errno;
        why = std::strerror(e);
        return e == ENOENT || e == ENOTDIR ? UIE_FILE_NOT_FOUND : UIE_IO_ERROR;
    }
    if (!S_ISREG(st.st_mode)) {
        why = NotAFile(st.st_mode);
        return UIE_NOT_REGULAR;
    }
    // The path may name something else by now: an open that cannot wait, and the descriptor's own
    // kind decides.
    const int f = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (f < 0) {
        const int e = errno;
        why = std::strerror(e);
        return e == ENOENT || e == ENOTDIR ? UIE_FILE_NOT_FOUND : UIE_IO_ERROR;
    }
    return KeepIfRegular(f, fd, why);
}

int OpenRegularToWrite(const std::string& path, int& fd, std::string& why)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        why = NotAFile(st.st_mode); // a device is never opened: an open may act on it
        return UIE_NOT_REGULAR;
    }
    // Nothing is cut before the descriptor has shown it is a regular file.
    const int f = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (f < 0) {
        const int e = errno;
        // A FIFO without a reader or a socket put there since the look: say what it is.
        if ((e == ENXIO || e == EISDIR || e == EOPNOTSUPP) && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            why = NotAFile(st.st_mode);
            return UIE_NOT_REGULAR;
        }
        why = std::strerror(e);
        return e == ENOENT || e == ENOTDIR ? UIE_FILE_NOT_FOUND : UIE_IO_ERROR;
    }
    if (const int kept = KeepIfRegular(f, fd, why); kept != UIE_NO_ERROR)
        return kept;
    if (::ftruncate(fd, 0) != 0) {
        why = std::strerror(errno);
        ::close(fd);
        fd = -1;
        return UIE_IO_ERROR;
    }
    return UIE_NO_ERROR;
}

void CloseReadDescriptor(int fd) { ::close(fd); }

bool FlushToDisk(int fd) { return ::fsync(fd) == 0; }

bool MayWrite(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }

std::string SystemCaDirectory() { return "/etc/ssl/certs"; }

std::vector<std::string> SystemProgramFolders() { return {}; }

std::string UserSettingsRoot()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString();
}
#endif
