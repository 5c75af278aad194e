// Files of the user-interface layer that need no window: the program directory, paths, file
// information and the number files (one decimal number after another). Qt Core only, so the
// sensor library and dravctl share them with the program.
#pragma once

#include <cstdint>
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

