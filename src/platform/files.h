// Files of the user-interface layer that need no window: the program directory, paths, file
// information and the number files (one decimal number after another). Qt Core only, so the
// sensor library and dravctl share them with the program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

// Results shared with the rest of the user-interface layer (ui.h): 0 or negative UIE_*.
constexpr int UIE_NO_ERROR = 0;
constexpr int UIE_FILE_NOT_FOUND = -12;   // file (or resource file) missing
constexpr int UIE_BAD_VALUE_TYPE = -16;
constexpr int UIE_IO_ERROR = -18;         // a file could not be read or written
constexpr int UIE_NOT_REGULAR = -20;      // a device node, FIFO or directory where a file goes

int GetProjectDir(std::string& dir);            // directory of the executable
int MakePathname(std::string_view dir, std::string_view file, std::string& path);
int GetFileInfo(const std::string& path, long& size); // 1 exists, 0 missing, negative error
// -1 leaves an attribute unchanged; hidden maps to what the file system has (nothing on Linux).
int SetFileAttrs(const std::string& path, int readOnly, int system, int hidden, int archive);
// Reads up to out.size() unsigned decimal numbers separated by blanks or line ends.
// Returns the count read, or negative when the file cannot be read or holds no number.
int FileToArray(const std::string& path, std::span<uint32_t> out);
// One number per line (CR LF), replacing the file as a whole. 0 or negative.
int ArrayToFile(const std::string& path, std::span<const uint32_t> values);


// Whether a file may be written (replaced) at path: nothing there, or a regular file (a link is
// followed). A rename over a device node or FIFO would put a file in its place, a directory
// cannot be replaced: false then, and `why` (when given) says what is in the way ("is a
// directory", "is a FIFO, not a regular file", "is a device, not a regular file").
// Inline: the key-value writer uses it without the rest of this layer (its fuzz target too).
inline bool RegularOrAbsent(const std::string& path, std::string* why = nullptr)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (ec || !fs::exists(st) || fs::is_regular_file(st))
        return true; // nothing there (or not reachable: the write itself says why)
    if (why)
        *why = fs::is_directory(st) ? "is a directory"
               : fs::is_fifo(st)    ? "is a FIFO, not a regular file"
                                    : "is a device, not a regular file";
    return false;
}
