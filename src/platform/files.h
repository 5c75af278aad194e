// Files of the user-interface layer that need no window: the program directory, paths, file
// information and the number files (one decimal number after another). Qt Core only, so the
// sensor library and dravctl share them with the program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class QFile;

// Results shared with the rest of the user-interface layer (ui.h): 0 or negative UIE_*.
constexpr int UIE_NO_ERROR = 0;
constexpr int UIE_FILE_NOT_FOUND = -12;   // file (or resource file) missing
constexpr int UIE_BAD_VALUE_TYPE = -16;
constexpr int UIE_IO_ERROR = -18;         // a file could not be read or written
constexpr int UIE_NOT_REGULAR = -20;      // a device node, FIFO, socket or directory where a file goes
constexpr int UIE_TOO_BIG = -21;          // a file holds more than its reader takes

int GetProjectDir(std::string& dir);            // directory of the executable
int MakePathname(std::string_view dir, std::string_view file, std::string& path);
int GetFileInfo(const std::string& path, long& size); // 1 exists, 0 missing, negative error
// -1 leaves an attribute unchanged; hidden maps to what the file system has (nothing on Linux).
int SetFileAttrs(const std::string& path, int readOnly, int system, int hidden, int archive);
// Reads up to out.size() unsigned decimal numbers separated by blanks or line ends.
// Returns the count read, or negative when the file cannot be read or holds no number. The
// file is opened as OpenFileToRead opens it: what is no file is UIE_NOT_REGULAR, never waited
// on; `refusal` (when given) then says why, naming the path (FileRefusal).
int FileToArray(const std::string& path, std::span<uint32_t> out, std::string* refusal = nullptr);
// The same numbers from a text already read (standard input).
int TextToArray(std::string_view text, std::span<uint32_t> out);
// One number per line (CR LF), replacing the file as a whole. 0 or negative.
int ArrayToFile(const std::string& path, std::span<const uint32_t> values);

// Opens a file to read it without ever waiting on what the path names. What is there is looked
// at first: a FIFO, device, socket or directory is refused without being opened (an open of a
// FIFO waits for a writer, one of a device may act on it). The open itself does not block, and
// the descriptor is looked at again, so nothing put in place between the look and the open gets
// through. UIE_NO_ERROR with `fd` open for reading (the caller closes it); UIE_FILE_NOT_FOUND
// with the system's reason in `why`; UIE_NOT_REGULAR with what is there ("is a FIFO, not a
// file", "is a device, not a file", "is a socket, not a file", "is a directory, not a file");
// UIE_IO_ERROR with the system's reason.
int OpenFileToRead(const std::string& path, int& fd, std::string& why);
// The same into a QFile, which then owns the descriptor.
int OpenFileToRead(const std::string& path, QFile& file, std::string& why);
// Closes a descriptor that OpenFileToRead or OpenFileToWrite gave.
void CloseFile(int fd);
// The sentence a refusal gives: "<path> is a FIFO, not a file", "<path>: No such file or
// directory".
std::string FileRefusal(const std::string& path, int result, const std::string& why);
// The whole file through OpenFileToRead, at most `limit` bytes: UIE_NO_ERROR, the results of
// OpenFileToRead, or UIE_TOO_BIG with the first `limit` bytes in `text` (`why` says so).
int ReadFileText(const std::string& path, std::string& text, size_t limit, std::string& why);

// Opens a file to write it in place (created, or cut to nothing), with the care of
// OpenFileToRead: only a regular file or nothing at the path is opened, the open cannot wait
// (a FIFO with a reader is opened and then refused by what the descriptor is, one without
// fails at once), and a device is never opened at all. The same results; the caller closes `fd`.
int OpenFileToWrite(const std::string& path, int& fd, std::string& why);
// The same into a QFile (write only), which then owns the descriptor.
// `unbuffered`: every write goes to the file at once (for a caller that keeps its own buffer).
int OpenFileToWrite(const std::string& path, QFile& file, std::string& why, bool unbuffered = false);


// Writes what the system holds of the open file to the disk (fsync, FlushFileBuffers): a file
// replaced by a rename is whole after a power cut. False when the system says it failed.
bool FlushToDisk(int fd);
// Whether this user may write the file or directory at path (as the system's access check
// says; a write may still fail, and then says why).
bool MayWrite(const std::string& path);
// The directory of CA certificates TLS trusts when given none; empty where the system keeps
// them elsewhere (Windows: in its own store).
std::string SystemCaDirectory();

// Where the settings file lives. A portable copy (the program with its resource file beside
// it, in a folder this user may write) keeps it beside itself; an installed program keeps it
// in the user's own settings folder. Installed means: the resource file is not beside the
// program (Linux: it is in the data directory), the folder is not writable, or the folder is
// under one of the system's program folders (Windows: Program Files, which an administrator
// may write but whose programs are shared by every user).
struct SettingsPlace {
    std::string programDir;
    bool resourceBeside = false;
    bool writable = false;
    std::vector<std::string> programFolders; // the system's; none on Linux
};
bool SettingsBesideProgram(const SettingsPlace& place);
// Whether dir is folder or lies under it; names compared without regard to case, '\\' and '/'
// alike (the program folders exist only on Windows, where names are so).
bool UnderFolder(std::string_view dir, std::string_view folder);
// The directory for the settings file of the program in programDir (made when missing):
// programDir itself, or the user's settings folder with DRAV-Vovov in it (Linux: the
// configuration directory, ~/.config/DRAV-Vovov; Windows: %APPDATA%\DRAV-Vovov).
std::string SettingsDirectory(const std::string& programDir, const std::string& resourceFile);

// Whether a file may be written (replaced) at path: nothing there, or a regular file (a link is
// followed). A rename over a device node or FIFO would put a file in its place, a directory
// cannot be replaced: false then, and `why` (when given) says what is in the way, in the words
// of OpenFileToRead ("is a directory, not a file", "is a FIFO, not a file", "is a socket, not a
// file", "is a device, not a file").
// Inline: the key-value writer uses it without the rest of this layer (its fuzz target too).
inline bool RegularOrAbsent(const std::string& path, std::string* why = nullptr)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (ec || !fs::exists(st) || fs::is_regular_file(st))
        return true; // nothing there (or not reachable: the write itself says why)
    if (why)
        *why = fs::is_directory(st) ? "is a directory, not a file"
               : fs::is_fifo(st)    ? "is a FIFO, not a file"
               : fs::is_socket(st)  ? "is a socket, not a file"
                                    : "is a device, not a file";
    return false;
}
