// Key-value store and its text file dialect, used by the settings file and parameter files.
//
// Principles of operation
//   A store is an ordered list of sections, each an ordered list of items (tag, value text,
//   quoted flag). It is created empty (Ini_New), filled by puts or by reading a file, used,
//   and disposed of within one call of its user.
//   Writing gives "[Section]" lines and "tag = value" lines (the tag exactly as passed), every
//   line ending in CR LF, one empty line after each section. The new text goes to a temporary
//   file beside the target, which then replaces the target in one rename: a write that fails
//   leaves the old file whole and no other file behind. A write-protected target is refused.
//   Reading accepts CR, LF, NUL, CR LF and LF CR as line ends, keeps the first 255 characters
//   of a line, skips leading blanks, empty lines and ';' comments; items before the first
//   valid section header are dropped; duplicates are kept and lookups find the first.
//   Lookups ignore ASCII letter case and blanks around both names. A write goes only over a
//   regular file (or where none is), and a read only from a regular file: a FIFO, device node,
//   socket or directory at the path is refused at once, never replaced, and never opened in a
//   way that could wait on it.
//   Files larger than kIniMaxFileSize are refused whole, which bounds the memory a store of
//   an arbitrary (huge or binary) file can take.
//
// Results: 0 or above success; negative errors (INI_ERR_*).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

constexpr int INI_ERR_NULL_STORE = -1;   // no store
constexpr int INI_ERR_OPEN = -2;         // file cannot be opened
constexpr int INI_ERR_READ = -3;         // read error
constexpr int INI_ERR_TOO_BIG = -4;      // file larger than kIniMaxFileSize
constexpr int INI_ERR_PROTECTED = -5;    // target or its directory write-protected
constexpr int INI_ERR_WRITE = -6;        // temporary file not created or not written
constexpr int INI_ERR_REPLACE = -7;      // temporary file could not replace the target
constexpr int INI_ERR_INVALID_INT = -8;  // Ini_GetInt: value is not a 32-bit integer
constexpr int INI_ERR_NO_MEMORY = -9;
constexpr int INI_ERR_BAD_NAME = -10;    // Ini_PutInt: the reader would not give this name back
constexpr int INI_ERR_NOT_REGULAR = -11; // a FIFO, device node, socket or directory stands at the path

// Our own files are below 2 KB; 1 MiB leaves ample room for hand-edited files with comments
// while a store built from the worst case stays in the tens of megabytes.
constexpr std::size_t kIniMaxFileSize = 1u << 20;
// Characters of a line that count; the rest up to the line end is dropped.
constexpr std::size_t kIniMaxLine = 255;

struct IniItem {
    std::string tag;
    std::string value;
    bool quoted;
    int line = 0; // line of the file it was read from (1 = first); 0 when put, not read
};
struct IniSection {
    std::string name;
    std::vector<IniItem> items;
};
struct IniStore {
    bool sorted = false; // keep sections and items ordered by name (case-insensitive)
    std::vector<IniSection> sections;
};
using IniHandle = std::unique_ptr<IniStore>;

// A new, empty store; null when memory runs out. sortFlag non-zero keeps names sorted.
IniHandle Ini_New(int sortFlag);
// Sets section/tag to value: replaces every item of that tag in the first matching section
// (the new item takes the place of the first), else appends; creates the section at the end.
// Names the file could not carry back (a line end or NUL inside, nothing but blanks, a tag
// with "=" or beginning with "[" or ";", a line longer than kIniMaxLine) are refused with
// INI_ERR_BAD_NAME and the store is unchanged: what is put is what a re-read finds.
int Ini_PutInt(IniStore* store, std::string_view section, std::string_view tag, int32_t value);
// The same for a text value, written as it is (no quotes added).
int Ini_PutString(IniStore* store, std::string_view section, std::string_view tag, std::string_view value);
// Writes the whole store, replacing the file. Non-negative on success. For a path that is no
// file, `refusal` (when given) names it and what it is ("X is a FIFO, not a file").
int Ini_WriteToFile(const IniStore* store, const std::string& path, std::string* refusal = nullptr);
// Removes what writes that were killed midway left in directory: the writer's temporary
// files (<target>.<8 hex digits>.tmp), regular files only, links never followed, and only
// those older than a minute (a write under way elsewhere is younger). Returns how many.
int RemoveStaleTempFiles(const std::string& directory);
// Adds the file's sections and items. Negative when the file cannot be opened or read, is no
// file (INI_ERR_NOT_REGULAR) or is too big; the store is then unchanged and `refusal` (when
// given) says why, naming the path ("X is a FIFO, not a file", "X: No such file or directory").
int Ini_ReadFromFile(IniStore* store, const std::string& path, std::string* refusal = nullptr);
// 1 found and valid (value stored); 0 section/item missing or value blank; negative when
// the value is not a signed 32-bit decimal integer. value is changed only on 1.
int Ini_GetInt(const IniStore* store, std::string_view section, std::string_view tag,
               int32_t& value);
// 1 found and not blank (value stored, quotes already removed); 0 missing or blank.
int Ini_GetString(const IniStore* store, std::string_view section, std::string_view tag,
                  std::string& value);
// Frees the store; the handle becomes null.
void Ini_Dispose(IniHandle& store);

// The file text of a store, and the parse of a file text into a store (the file operations
// are these plus the file access; the fuzz target drives them directly).
std::string IniFormat(const IniStore& store);
void IniParse(IniStore& store, std::string_view text);
// The first item of section/tag, or null.
const IniItem* Ini_FindItem(const IniStore* store, std::string_view section, std::string_view tag);
// Whether two names are the same for a lookup (ASCII case and surrounding blanks ignored).
bool Ini_SameName(std::string_view a, std::string_view b);
// The text of an error result, for a message ("file cannot be opened", ...).
const char* Ini_ErrorText(int code);
// Integer conversion of a value text: 1 valid, 0 blank, negative invalid.
int IniParseInt(std::string_view text, int32_t& value);
