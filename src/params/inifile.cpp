/*
 * Holds ini text as an ordered list of sections, each with an ordered list of items, and moves it
 * between memory and disk. Reading runs from ReadWholeFile through IniParse and ParseLine into a
 * store set aside, which is then merged into the caller's. Writing formats the whole store into
 * one string, puts that in a temporary file beside the target and renames it into place. Names are
 * compared without regard to ASCII case or blanks at the ends, and a lookup takes the first match,
 * so the order of duplicates decides which one is seen. The public calls turn a failed allocation
 * into an error code or a null handle.
 */
#include "params/inifile.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <new>
#include <system_error>

#include "platform/files.h"

namespace fs = std::filesystem;

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The result points into the caller's characters and is valid only as long as they are.
std::string_view Trim(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Case-insensitive (ASCII) order of two names, blanks at either end ignored.
int CompareNames(std::string_view a, std::string_view b)
{
    a = Trim(a);
    b = Trim(b);
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Compared as unsigned, so that bytes from 0x80 up sort after ASCII whether or not char is
        // signed.
        const auto ca = static_cast<unsigned char>(LowerAscii(a[i]));
        const auto cb = static_cast<unsigned char>(LowerAscii(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    // With a common beginning the shorter name comes first: "Port" before "Port2".
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool SameName(std::string_view a, std::string_view b) { return CompareNames(a, b) == 0; }

// Where a new entry goes: at the end, or after every entry not greater when sorting.
template <class Vec, class NameOf>
std::size_t InsertIndex(const Vec& v, std::string_view name, bool sorted, NameOf nameOf)
{
    if (!sorted)
        return v.size();
    // Searching from the end puts a new entry behind those of equal name, so duplicates keep their
    // order of arrival. With A, C, C a new B gets index 1 and a new c index 3.
    std::size_t i = v.size();
    while (i > 0 && CompareNames(nameOf(v[i - 1]), name) > 0)
        --i;
    return i;
}

std::size_t AddSection(IniStore& store, std::string_view name)
{
    const std::size_t at = InsertIndex(store.sections, name, store.sorted,
                                       [](const IniSection& s) -> std::string_view { return s.name; });
    store.sections.insert(store.sections.begin() + static_cast<std::ptrdiff_t>(at),
                          IniSection{std::string(name), {}});
    return at;
}

void AddItem(IniStore& store, IniSection& section, IniItem item)
{
    const std::size_t at = InsertIndex(section.items, item.tag, store.sorted,
                                       [](const IniItem& it) -> std::string_view { return it.tag; });
    section.items.insert(section.items.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
}

// One template serves const and non-const stores; the decltype is never evaluated, so an empty
// section list does no harm. The pointer holds until a section is added.
template <class Store>
auto FindSection(Store& store, std::string_view name) -> decltype(&store.sections[0])
{
    for (auto& s : store.sections)
        if (SameName(s.name, name))
            return &s;
    return nullptr;
}

// One line of a file (already cut to its first kIniMaxLine characters). current is the
// index of the section items go to, or -1 before the first valid header.
void ParseLine(IniStore& store, std::string_view line, std::ptrdiff_t& current, int lineNo)
{
    while (!line.empty() && IsBlank(line.front()))
        line.remove_prefix(1);
    if (line.empty() || line.front() == ';')
        return;
    if (line.front() == '[') {
        // The last bracket closes the header, so "[a]b]" names the section "a]b". If anything but
        // blanks follows it, the line is ignored and items keep going to the section before.
        const std::size_t close = line.rfind(']');
        if (close == std::string_view::npos || !Trim(line.substr(close + 1)).empty())
            return;
        // The line starts with '[', so close is at least 1 and the length cannot wrap below zero.
        const std::string_view name = Trim(line.substr(1, close - 1));
        if (!name.empty())
            current = static_cast<std::ptrdiff_t>(AddSection(store, name));
        return;
    }
    // The first '=' separates, so "a = b=c" gives the tag "a" and the value "b=c".
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || current < 0)
        return;
    const std::string_view tag = Trim(line.substr(0, eq));
    if (tag.empty())
        return;
    std::string_view value = Trim(line.substr(eq + 1));
    // The length check keeps a lone quote from counting as both ends. Blanks were trimmed before
    // the quotes come off, so those inside the quotes stay part of the value.
    const bool quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
    if (quoted)
        value = value.substr(1, value.size() - 2);
    AddItem(store, store.sections[static_cast<std::size_t>(current)],
            IniItem{std::string(tag), std::string(value), quoted, lineNo});
}

// The length is given because the set holds a NUL, at which a plain literal would end. IniParse
// ends lines at the same three characters.
bool HasLineEnd(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

// Whether the header and item lines written for these names read back as the same names.
bool NamesSurviveFile(std::string_view section, std::string_view tag, std::size_t valueLen)
{
    const std::string_view name = Trim(section);
    const std::string_view t = Trim(tag);
    // The name is written untrimmed, so its full length counts, plus two for the brackets. A
    // longer header would lose its closing bracket when ParseLine gets the cut line.
    if (name.empty() || HasLineEnd(section) || section.size() + 2 > kIniMaxLine)
        return false;
    // An '=' in the tag would end it early on reading, and a leading '[' or ';' would turn the
    // item into a header or a comment.
    if (t.empty() || HasLineEnd(tag) || tag.find('=') != tag.npos || t.front() == '[' || t.front() == ';')
        return false;
    return tag.size() + 3 + valueLen <= kIniMaxLine; // "tag = value"
}

bool IsWriteProtected(const fs::path& p)
{
    std::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    // An absent file is not protected; whether it can be created shows when the temporary file is
    // made.
    if (ec || !fs::exists(st))
        return false;
    // No write bit at all counts even for a user who could write anyway (root); otherwise the
    // system decides whether this user may write.
    const fs::perms anyWrite = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    return (st.permissions() & anyWrite) == fs::perms::none || !MayWrite(p.string());
}

// The temporary file's name is the target's with ".<8 hex digits>.tmp" added.
constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::size_t kTempHexDigits = 8;
// A younger temporary file may belong to a write still in progress, so the cleanup leaves it.
constexpr auto kStaleTempAge = std::chrono::minutes(1);

bool IsTempName(std::string_view name)
{
    // The tail is 1 + 8 + 4 = 13 characters, and something must stand before it: in
    // "a.ini.0123abcd.tmp" it starts at index 5. Only lower-case digits pass, as CreateTempBeside
    // writes them with %x.
    const std::size_t tail = 1 + kTempHexDigits + kTempSuffix.size();
    if (name.size() <= tail || !name.ends_with(kTempSuffix) || name[name.size() - tail] != '.')
        return false;
    const std::string_view hex = name.substr(name.size() - tail + 1, kTempHexDigits);
    return std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Creates a new temporary file beside target; the stream is null when none could be made.
std::FILE* CreateTempBeside(const fs::path& target, fs::path& temp)
{
    static std::atomic<unsigned> counter{0};
    // Salt and counter are both masked to 16 bits, so each prints as exactly four digits and
    // IsTempName recognises the name.
    const auto salt = reinterpret_cast<std::uintptr_t>(&temp) & 0xFFFFu;
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::array<char, 32> suffix{};
        std::snprintf(suffix.data(), suffix.size(), ".%04x%04x.tmp", static_cast<unsigned>(salt),
                      counter.fetch_add(1) & 0xFFFFu);
        temp = target;
        temp += suffix.data();
        // The "x" makes the open fail if the name exists, so no other writer's file is
        // overwritten; the "b" leaves the CR LF pairs as they are.
        if (std::FILE* f = std::fopen(temp.string().c_str(), "wbx"))
            return f;
        // Only a name already taken is worth another try; other errors would meet the next name
        // too.
        if (errno != EEXIST)
            return nullptr;
    }
    return nullptr;
}

// Each step stands to the left of "&& ok", so it runs even after a failure and the stream is
// closed in every case. The fflush must come before FlushToDisk, since the descriptor knows
// nothing of what is still in the stream's buffer.
bool WriteAndClose(std::FILE* f, std::string_view text)
{
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fflush(f) == 0 && ok;
    ok = FlushToDisk(::fileno(f)) && ok;
    return std::fclose(f) == 0 && ok;
}

// Replaces the file at path with text as a whole, or leaves it as it was.
int ReplaceFileWhole(const std::string& path, std::string_view text, std::string* refusal)
{
    std::error_code ec;
    fs::path target(path);
    if (fs::is_symlink(target, ec)) { // replace what the link points to, not the link
        fs::path real = fs::weakly_canonical(target, ec);
        if (!ec)
            target = real;
    }
    fs::path dir = target.parent_path();
    // A bare file name has no parent part; the directory check below needs a real path.
    if (dir.empty())
        dir = ".";
    // A rename would put a regular file in place of a device node or FIFO (as root even over
    // /dev/full); a directory cannot be replaced at all.
    if (std::string why; !RegularOrAbsent(target.string(), &why)) {
        if (refusal)
            *refusal = path + " " + why;
        return INI_ERR_NOT_REGULAR;
    }
    // A rename needs write permission for the directory, not for the file it replaces, so without
    // the check on target a read-only file would be replaced.
    if (IsWriteProtected(target) || IsWriteProtected(dir))
        return INI_ERR_PROTECTED;

    fs::path temp;
    std::FILE* f = CreateTempBeside(target, temp);
    if (!f)
        return INI_ERR_WRITE;
    if (!WriteAndClose(f, text)) {
        fs::remove(temp, ec);
        return INI_ERR_WRITE;
    }
    // The temporary file has default permissions; it takes over those of the file it replaces. A
    // failure here does not stop the write, as the rename sets ec anew.
    const fs::file_status old = fs::status(target, ec);
    if (!ec && fs::is_regular_file(old))
        fs::permissions(temp, old.permissions(), ec);
    // Up to here the old file is untouched. The temporary file lies in the same directory, so the
    // rename stays within one file system and does not have to copy.
    fs::rename(temp, target, ec);
    if (ec) {
        fs::remove(temp, ec);
        return INI_ERR_REPLACE;
    }
    return 0;
}

// Reads the whole file into text, refusing files above kIniMaxFileSize. Only a regular file is
// opened, and never in a way that waits: a FIFO or device at the path is refused at once.
int ReadWholeFile(const std::string& path, std::string& text, std::string* refusal)
{
    std::string why;
    const int read = ReadFileText(path, text, kIniMaxFileSize, why);
    if (read == UIE_NO_ERROR)
        return 0;
    if (refusal)
        *refusal = FileRefusal(path, read, why);
    // An error with nothing read is the open's (no permission); one later, the read's.
    return read == UIE_NOT_REGULAR ? INI_ERR_NOT_REGULAR
           : read == UIE_TOO_BIG   ? INI_ERR_TOO_BIG
           : read == UIE_IO_ERROR && !text.empty() ? INI_ERR_READ
                                                   : INI_ERR_OPEN;
}

} // namespace

// A nonzero sortFlag keeps sections and items in name order; otherwise they stay in order of
// arrival.
IniHandle Ini_New(int sortFlag)
{
    try {
        IniHandle store = std::make_unique<IniStore>();
        store->sorted = sortFlag != 0;
        return store;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

int Ini_PutInt(IniStore* store, std::string_view section, std::string_view tag, int32_t value)
{
    return Ini_PutString(store, section, tag, std::to_string(value));
}

// Replaces the first item of that name where it stands, or adds one, creating the section if
// needed. Names that would not read back are refused before the store changes.
int Ini_PutString(IniStore* store, std::string_view section, std::string_view tag, std::string_view value)
{
    if (!store)
        return INI_ERR_NULL_STORE;
    try {
        IniItem item{std::string(tag), std::string(value), false};
        if (!NamesSurviveFile(section, tag, item.value.size()))
            return INI_ERR_BAD_NAME;
        IniSection* s = FindSection(*store, section);
        if (!s)
            s = &store->sections[AddSection(*store, section)];
        auto& items = s->items;
        auto first = std::find_if(items.begin(), items.end(),
                                  [&](const IniItem& it) { return SameName(it.tag, tag); });
        if (first == items.end()) {
            AddItem(*store, *s, std::move(item));
            return 0;
        }
        *first = std::move(item);
        // Later duplicates go as well, so the tag is left with one value in this section.
        items.erase(std::remove_if(first + 1, items.end(),
                                   [&](const IniItem& it) { return SameName(it.tag, tag); }),
                    items.end());
        return 0;
    } catch (const std::bad_alloc&) {
        return INI_ERR_NO_MEMORY;
    }
}

// Comments and ignored lines are not in the store, so a file read and written again loses them. An
// item x with value 1 in section A gives "[A]", "x = 1" and an empty line, each ended by CR LF.
std::string IniFormat(const IniStore& store)
{
    std::string text;
    for (const IniSection& s : store.sections) {
        text += '[';
        text += s.name;
        text += "]\r\n";
        for (const IniItem& it : s.items) {
            text += it.tag;
            text += " = ";
            // ParseLine took the quotes off; putting them back protects blanks at the ends of the
            // value.
            if (it.quoted)
                text += '"';
            text += it.value;
            if (it.quoted)
                text += '"';
            text += "\r\n";
        }
        text += "\r\n";
    }
    return text;
}

int Ini_WriteToFile(const IniStore* store, const std::string& path, std::string* refusal)
{
    if (!store)
        return INI_ERR_NULL_STORE;
    try {
        return ReplaceFileWhole(path, IniFormat(*store), refusal);
    } catch (const std::bad_alloc&) {
        return INI_ERR_NO_MEMORY;
    }
}

void IniParse(IniStore& store, std::string_view text)
{
    constexpr std::string_view kLineEnds("\r\n\0", 3);
    std::ptrdiff_t current = -1;
    std::size_t i = 0;
    int lineNo = 0;
    while (i < text.size()) {
        std::size_t end = text.find_first_of(kLineEnds, i);
        if (end == std::string_view::npos)
            end = text.size();
        // What lies beyond kIniMaxLine is dropped, not parsed as a further line, because i moves
        // on to the real line end. Empty lines count too, so the numbers match the file.
        ParseLine(store, text.substr(i, std::min(end - i, kIniMaxLine)), current, ++lineNo);
        i = end;
        if (i < text.size()) {
            const char c = text[i++];
            if (i < text.size() && ((c == '\r' && text[i] == '\n') || (c == '\n' && text[i] == '\r')))
                ++i;
        }
    }
}

// Adds the file's sections to those already in the store instead of replacing them. A section of
// the same name lands behind the existing one, so lookups still find the older one.
int Ini_ReadFromFile(IniStore* store, const std::string& path, std::string* refusal)
{
    if (!store)
        return INI_ERR_NULL_STORE;
    try {
        std::string text;
        if (const int rc = ReadWholeFile(path, text, refusal); rc < 0)
            return rc;
        // Parse aside, so that a failure leaves the store as it was.
        IniStore parsed;
        parsed.sorted = store->sorted;
        IniParse(parsed, text);
        // Merging into a copy means that running out of memory here also leaves the caller's store
        // unchanged.
        IniStore merged = *store;
        for (IniSection& s : parsed.sections) {
            const std::size_t at = AddSection(merged, s.name);
            merged.sections[at].items = std::move(s.items);
        }
        *store = std::move(merged);
        return 0;
    } catch (const std::bad_alloc&) {
        return INI_ERR_NO_MEMORY;
    }
}

// Returns 1 with value set, 0 for blank text, or an error code; value is written only in the first
// case.
int IniParseInt(std::string_view text, int32_t& value)
{
    text = Trim(text);
    if (text.empty())
        return 0;
    const bool negative = text.front() == '-';
    if (text.front() == '-' || text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return INI_ERR_INVALID_INT;
    int64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return INI_ERR_INVALID_INT;
        v = v * 10 + (c - '0');
        // Checking after each digit keeps v far from overflowing 64 bits. The limit itself passes
        // because -2147483648 is valid; without the minus sign the INT32_MAX check below refuses
        // it.
        if (v > int64_t{1} << 31)
            return INI_ERR_INVALID_INT;
    }
    if (negative)
        v = -v;
    if (v > INT32_MAX)
        return INI_ERR_INVALID_INT;
    value = static_cast<int32_t>(v);
    return 1;
}

// Searches only the first section of that name. The pointer leads into the store and must not be
// kept across a change to it.
const IniItem* Ini_FindItem(const IniStore* store, std::string_view section, std::string_view tag)
{
    if (!store)
        return nullptr;
    if (const IniSection* s = FindSection(*store, section))
        for (const IniItem& it : s->items)
            if (SameName(it.tag, tag))
                return &it;
    return nullptr;
}

bool Ini_SameName(std::string_view a, std::string_view b) { return SameName(a, b); }

const char* Ini_ErrorText(int code)
{
    // Codes without a case of their own, such as INI_ERR_BAD_NAME, get the general text.
    switch (code) {
    case INI_ERR_OPEN: return "file cannot be opened";
    case INI_ERR_READ: return "file cannot be read";
    case INI_ERR_TOO_BIG: return "file too big";
    case INI_ERR_PROTECTED: return "file or its directory is write-protected";
    case INI_ERR_WRITE: return "file cannot be written";
    case INI_ERR_REPLACE: return "file cannot be replaced";
    case INI_ERR_NO_MEMORY: return "out of memory";
    case INI_ERR_NOT_REGULAR: return "not a file (a FIFO, device, socket or directory is in the way)";
    default: return "file error";
    }
}

// A missing item and an empty value both give 0 and leave value alone, so a caller can preset its
// default.
int Ini_GetInt(const IniStore* store, std::string_view section, std::string_view tag,
               int32_t& value)
{
    if (!store)
        return INI_ERR_NULL_STORE;
    const IniItem* it = Ini_FindItem(store, section, tag);
    return it ? IniParseInt(it->value, value) : 0;
}

int Ini_GetString(const IniStore* store, std::string_view section, std::string_view tag,
                  std::string& value)
{
    if (!store)
        return INI_ERR_NULL_STORE;
    if (const IniSection* s = FindSection(*store, section))
        for (const IniItem& it : s->items)
            if (SameName(it.tag, tag)) {
                // An empty value counts as absent, also when the file had it as a pair of quotes.
                if (it.value.empty())
                    return 0;
                value = it.value;
                return 1;
            }
    return 0;
}

void Ini_Dispose(IniHandle& store) { store.reset(); }

// Clears away temporary files left when a write ended before its rename. Returns how many were
// removed; a directory that cannot be opened gives 0.
int RemoveStaleTempFiles(const std::string& directory)
{
    std::error_code ec;
    int removed = 0;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        // Errors of a single file have their own code, so one that cannot be examined is skipped
        // without ending the loop, which stops on ec.
        std::error_code one;
        // is_regular_file follows links, so a link to a regular file has to be ruled out
        // separately.
        if (!IsTempName(it->path().filename().string()) || !it->is_regular_file(one) || it->is_symlink(one))
            continue;
        const auto written = it->last_write_time(one);
        if (!one && now - written > kStaleTempAge && fs::remove(it->path(), one))
            ++removed;
    }
    return removed;
}
