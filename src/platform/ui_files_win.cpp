// File pieces for Windows: the file system's own attribute bits.
#ifdef _WIN32
#include "platform/files.h"
#include "platform/ui_files_os.h"

#include <filesystem>
#include <windows.h>

std::string ExecutableDir()
{
    wchar_t buf[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, buf, DWORD(std::size(buf)));
    // A path too long for the buffer is cut and the return value equals the buffer size, so that
    // case gives an empty string just like a failure.
    if (n == 0 || n >= std::size(buf))
        return {};
    return std::filesystem::path(std::wstring(buf, n)).parent_path().string();
}

// Each flag is three-way: negative keeps the bit, 0 clears it, positive sets it. With readOnly 1,
// hidden 0 and the others -1, a hidden archive file becomes read-only and archive.
int ApplyFileAttrs(const std::string& path, int readOnly, int system, int hidden, int archive)
{
    const std::wstring wpath = std::filesystem::path(path).wstring();
    // Starting from the current attributes carries bits outside the table into the write.
    DWORD attrs = GetFileAttributesW(wpath.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES)
        return UIE_FILE_NOT_FOUND;
    const struct {
        int want;
        DWORD bit;
    } table[] = {{readOnly, FILE_ATTRIBUTE_READONLY}, {system, FILE_ATTRIBUTE_SYSTEM},
                 {hidden, FILE_ATTRIBUTE_HIDDEN}, {archive, FILE_ATTRIBUTE_ARCHIVE}};
    for (const auto& row : table)
        if (row.want >= 0)
            attrs = row.want ? (attrs | row.bit) : (attrs & ~row.bit);
    attrs &= ~FILE_ATTRIBUTE_NORMAL; // only valid alone
    if (attrs == 0)
        attrs = FILE_ATTRIBUTE_NORMAL;
    return SetFileAttributesW(wpath.c_str(), attrs) ? UIE_NO_ERROR : UIE_IO_ERROR;
}

char PathSeparator() { return '\\'; }
#endif
