// File pieces for Windows: the file system's own attribute bits.
#ifdef _WIN32
#include "platform/files.h"
#include "platform/ui_files_os.h"

#include <fcntl.h>
#include <filesystem>
#include <io.h>
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace {

std::string SystemText(DWORD code)
{
    char* text = nullptr;
    // With ALLOCATE_BUFFER the function stores a pointer to its own buffer in text, hence the cast
    // and the LocalFree. IGNORE_INSERTS keeps placeholders such as %1 from asking for arguments
    // that are not given.
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string out = n && text ? std::string(text, n) : "error " + std::to_string(code);
    LocalFree(text);
    // System messages usually end in a full stop and a line break, which would spoil the one-line
    // refusal built from them.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.'))
        out.pop_back();
    return out;
}

bool Missing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

} // namespace

std::string ExecutableDir()
{
    wchar_t buf[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, buf, DWORD(std::size(buf)));
    // A path too long for the buffer is cut and reported with the buffer's size, so that value
    // counts as a failure; the parent of a cut path could be another folder.
    if (n == 0 || n >= std::size(buf))
        return {};
    return std::filesystem::path(std::wstring(buf, n)).parent_path().string();
}

int ApplyFileAttrs(const std::string& path, int readOnly, int system, int hidden, int archive)
{
    const std::wstring wpath = std::filesystem::path(path).wstring();
    DWORD attrs = GetFileAttributesW(wpath.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES)
        return UIE_FILE_NOT_FOUND;
    const struct {
        int want;
        DWORD bit;
    } table[] = {{readOnly, FILE_ATTRIBUTE_READONLY}, {system, FILE_ATTRIBUTE_SYSTEM},
                 {hidden, FILE_ATTRIBUTE_HIDDEN}, {archive, FILE_ATTRIBUTE_ARCHIVE}};
    // Starting from the current bits, a negative want leaves its bit alone, 0 clears it and
    // anything else sets it.
    for (const auto& row : table)
        if (row.want >= 0)
            attrs = row.want ? (attrs | row.bit) : (attrs & ~row.bit);
    attrs &= ~FILE_ATTRIBUTE_NORMAL; // only valid alone
    // Clearing the last bit leaves 0, for example when a file that was only read-only is made
    // writable; NORMAL is how Windows spells "no attributes".
    if (attrs == 0)
        attrs = FILE_ATTRIBUTE_NORMAL;
    return SetFileAttributesW(wpath.c_str(), attrs) ? UIE_NO_ERROR : UIE_IO_ERROR;
}

char PathSeparator() { return '\\'; }

namespace {

// Opens `path` through a handle and keeps it only when the handle is a file on disk: a pipe or
// device opens without waiting here, and what the handle is decides. `cut` empties the file
// once its handle has shown it is one.
int OpenDiskFile(const std::string& path, DWORD access, DWORD share, DWORD disposition, int osFlags, bool cut,
                 int& fd, std::string& why)
{
    const std::wstring wpath = std::filesystem::path(path).wstring();
    // Directories are sorted out before the open, because CreateFileW without backup semantics
    // refuses them with an access error, which would come out as UIE_IO_ERROR instead of
    // UIE_NOT_REGULAR.
    const DWORD attrs = GetFileAttributesW(wpath.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        why = "is a directory, not a file";
        return UIE_NOT_REGULAR;
    }
    const HANDLE h = CreateFileW(wpath.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        why = SystemText(e);
        return Missing(e) ? UIE_FILE_NOT_FOUND : UIE_IO_ERROR;
    }
    const DWORD type = GetFileType(h);
    BY_HANDLE_FILE_INFORMATION info {};
    if (type != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        why = type == FILE_TYPE_PIPE ? "is a FIFO, not a file"
              : type == FILE_TYPE_DISK ? "is a directory, not a file"
                                       : "is a device, not a file";
        CloseHandle(h);
        return UIE_NOT_REGULAR;
    }
    // A newly opened handle stands at offset 0, so setting the end there empties the file. The
    // error is read before CloseHandle, which may replace it.
    if (cut && !SetEndOfFile(h)) {
        why = SystemText(GetLastError());
        CloseHandle(h);
        return UIE_IO_ERROR;
    }
    // From here on the descriptor owns the handle, and _close releases both. Until this succeeds,
    // each way out has to call CloseHandle itself.
    const int f = _open_osfhandle(reinterpret_cast<intptr_t>(h), osFlags);
    if (f < 0) {
        CloseHandle(h);
        why = "cannot be opened";
        return UIE_IO_ERROR;
    }
    fd = f;
    return UIE_NO_ERROR;
}

} // namespace

int OpenRegularToRead(const std::string& path, int& fd, std::string& why)
{
    return OpenDiskFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                        _O_RDONLY | _O_BINARY, false, fd, why);
}

// Others may read or delete the file meanwhile, but write sharing is left out, so the open fails
// while another writer holds the file. OPEN_ALWAYS creates a missing file and leaves the contents
// of an existing one for the cut.
int OpenRegularToWrite(const std::string& path, int& fd, std::string& why)
{
    // Opened without cutting it: only a file on disk is cut.
    return OpenDiskFile(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_ALWAYS, _O_WRONLY | _O_BINARY,
                        true, fd, why);
}

void CloseReadDescriptor(int fd) { _close(fd); }

bool FlushToDisk(int fd)
{
    // FlushFileBuffers needs a handle with write access, so a descriptor from OpenRegularToRead
    // gives false.
    const intptr_t h = _get_osfhandle(fd);
    return h != -1 && FlushFileBuffers(reinterpret_cast<HANDLE>(h));
}

bool MayWrite(const std::string& path)
{
    return _waccess(std::filesystem::path(path).wstring().c_str(), 2) == 0;
}

std::string SystemCaDirectory() { return {}; }

namespace {

std::string KnownFolder(const KNOWNFOLDERID& id)
{
    PWSTR path = nullptr;
    std::string out;
    if (SHGetKnownFolderPath(id, 0, nullptr, &path) == S_OK && path)
        out = std::filesystem::path(path).string();
    // The buffer is the caller's to free even when the lookup fails; a null pointer is accepted.
    CoTaskMemFree(path);
    return out;
}

} // namespace

// In a 32-bit process both identifiers can name the same folder. The duplicate does no harm, since
// SettingsBesideProgram only asks whether one of them matches.
std::vector<std::string> SystemProgramFolders()
{
    std::vector<std::string> folders;
    for (const KNOWNFOLDERID* id : {&FOLDERID_ProgramFiles, &FOLDERID_ProgramFilesX86})
        if (std::string f = KnownFolder(*id); !f.empty())
            folders.push_back(std::move(f));
    return folders;
}

std::string UserSettingsRoot() { return KnownFolder(FOLDERID_RoamingAppData); }
#endif
