// File pieces for POSIX systems: no hidden, system or archive attributes exist here.
#ifndef _WIN32
#include "platform/files.h"
#include "platform/ui_files_os.h"

#include <filesystem>
#include <sys/stat.h>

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
#endif
