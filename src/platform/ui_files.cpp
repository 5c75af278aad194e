// File operations of the user-interface layer: program directory, paths, file information
// and the number files (one unsigned decimal number after another).
#include "platform/files.h"
#include "platform/ui_files_os.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cctype>
#include <array>
#include <filesystem>

namespace {

// Reads decimal numbers token by token, so memory stays bounded whatever the file holds.
struct NumberScanner {
    // Finish writes out[count] without a bounds check, so the span must not be empty and nothing
    // may be fed once stop is set.
    std::span<uint32_t> out;
    size_t count = 0;
    bool inToken = false, negative = false, bad = false, stop = false;
    int digits = 0;
    uint64_t value = 0;

    void Finish()
    {
        if (!inToken)
            return;
        inToken = false;
        // A minus sign narrows the range to that of a signed 32-bit field: -2147483648 is kept as
        // 0x80000000 and -1 as 0xFFFFFFFF, while -2147483649 ends the list.
        const uint64_t limit = negative ? 0x80000000ull : 0xFFFFFFFFull;
        if (bad || digits == 0 || value > limit) {
            stop = true; // the first thing that is not a number ends the list
            return;
        }
        // A negative number is kept in two's complement, as a 32-bit field holds it.
        out[count++] = negative ? uint32_t(0u - uint32_t(value)) : uint32_t(value);
        stop = count == out.size();
    }

    // White space closes a token, and any other character opens or extends one. Nothing is stored
    // until the token is closed, so 12abc is rejected as a whole and leaves no 12 behind.
    void Feed(char ch)
    {
        if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\f' || ch == '\v') {
            Finish();
            return;
        }
        if (!inToken) {
            inToken = true;
            negative = bad = false;
            digits = 0;
            value = 0;
            if (ch == '-' || ch == '+') {
                negative = ch == '-';
                return;
            }
        }
        if (ch < '0' || ch > '9' || bad) {
            bad = true;
            return;
        }
        // The last step starts from at most 4294967295 and gives at most 42949672959, which fits
        // 64 bits and stays above both limits, so Finish still rejects the number.
        if (value <= 0xFFFFFFFFull) // beyond that it is out of range anyway; stop growing
            value = value * 10 + uint64_t(ch - '0');
        ++digits;
    }
};

} // namespace

int GetProjectDir(std::string& dir)
{
    dir = QCoreApplication::instance() ? QDir::toNativeSeparators(QCoreApplication::applicationDirPath()).toStdString()
                                       : ExecutableDir();
    return dir.empty() ? UIE_IO_ERROR : UIE_NO_ERROR;
}

int MakePathname(std::string_view dir, std::string_view file, std::string& path)
{
    path.assign(dir);
    // An empty directory gets no separator, or the bare file name would become a path from the
    // root.
    if (!path.empty() && path.back() != '/' && path.back() != PathSeparator())
        path.push_back(PathSeparator());
    path.append(file);
    return UIE_NO_ERROR;
}

// Returns 1 and the size for a regular file, 0 when the path is missing or names something else,
// and an error code when it is empty or cannot be examined.
int GetFileInfo(const std::string& path, long& size)
{
    size = 0;
    if (path.empty())
        return UIE_BAD_VALUE_TYPE;
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(path, ec);
    // A missing file may set ec as well, but its type is then not_found, so it goes on to the 0
    // below instead of counting as an error.
    if (ec && st.type() != std::filesystem::file_type::not_found)
        return UIE_IO_ERROR; // there may be a file, but it cannot be looked at
    if (!std::filesystem::is_regular_file(st))
        return 0;
    const QFileInfo info(QString::fromStdString(path));
    size = long(info.size());
    return 1;
}

namespace {

// A careful open of a named file (OpenRegularToRead or OpenRegularToWrite of this system).
int OpenNamed(const std::string& path, int& fd, std::string& why,
              int (*open)(const std::string&, int&, std::string&))
{
    fd = -1;
    why.clear();
    if (path.empty()) {
        why = "no file named";
        return UIE_FILE_NOT_FOUND;
    }
    return open(path, fd, why);
}

// The descriptor of a careful open handed to a QFile, which then owns it.
int OpenedIntoQFile(const std::string& path, int opened, int fd, QIODevice::OpenMode mode, QFile& file,
                    std::string& why)
{
    if (opened != UIE_NO_ERROR)
        return opened;
    file.setFileName(QString::fromStdString(path)); // for its messages; the descriptor is what is used
    // The QFile takes over the descriptor only when this open succeeds. After a failure it is
    // still ours and must be closed here; after a success, closing it by hand would close it
    // twice.
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        why = file.errorString().toStdString();
        CloseReadDescriptor(fd);
        return UIE_IO_ERROR;
    }
    return UIE_NO_ERROR;
}

} // namespace

int OpenFileToRead(const std::string& path, int& fd, std::string& why)
{
    return OpenNamed(path, fd, why, OpenRegularToRead);
}

int OpenFileToRead(const std::string& path, QFile& file, std::string& why)
{
    int fd = -1;
    const int opened = OpenFileToRead(path, fd, why);
    return OpenedIntoQFile(path, opened, fd, QIODevice::ReadOnly, file, why);
}

void CloseFile(int fd)
{
    if (fd >= 0)
        CloseReadDescriptor(fd);
}

std::string FileRefusal(const std::string& path, int result, const std::string& why)
{
    return result == UIE_NOT_REGULAR ? path + " " + why : path + ": " + why;
}

int ReadFileText(const std::string& path, std::string& text, size_t limit, std::string& why)
{
    text.clear();
    QFile f;
    if (const int opened = OpenFileToRead(path, f, why); opened != UIE_NO_ERROR)
        return opened;
    std::array<char, 8192> chunk{};
    for (;;) {
        // One byte past the limit is asked for, to tell a full file from a longer one: with limit
        // 10, a file of 10 bytes passes, while an eleventh byte gives UIE_TOO_BIG and text keeps
        // the first 10.
        const qint64 n = f.read(chunk.data(), qint64(std::min(chunk.size(), limit - text.size() + 1)));
        if (n < 0) {
            why = f.errorString().toStdString();
            return UIE_IO_ERROR;
        }
        if (n == 0)
            return UIE_NO_ERROR;
        if (text.size() + size_t(n) > limit) {
            text.append(chunk.data(), limit - text.size());
            why = "larger than " + std::to_string(limit) + " bytes";
            return UIE_TOO_BIG;
        }
        text.append(chunk.data(), size_t(n));
    }
}

int OpenFileToWrite(const std::string& path, int& fd, std::string& why)
{
    return OpenNamed(path, fd, why, OpenRegularToWrite);
}

int OpenFileToWrite(const std::string& path, QFile& file, std::string& why, bool unbuffered)
{
    int fd = -1;
    const int opened = OpenFileToWrite(path, fd, why);
    const QIODevice::OpenMode mode = unbuffered ? QIODevice::WriteOnly | QIODevice::Unbuffered : QIODevice::WriteOnly;
    return OpenedIntoQFile(path, opened, fd, mode, file, why);
}

int SetFileAttrs(const std::string& path, int readOnly, int system, int hidden, int archive)
{
    return ApplyFileAttrs(path, readOnly, system, hidden, archive);
}

int FileToArray(const std::string& path, std::span<uint32_t> out, std::string* refusal)
{
    // A FIFO or device in the place of the table would hold the window in open() or read().
    QFile f;
    std::string why;
    if (const int opened = OpenFileToRead(path, f, why); opened != UIE_NO_ERROR) {
        if (refusal)
            *refusal = FileRefusal(path, opened, why);
        return opened;
    }
    // The file is opened before this test, so a missing or irregular one is reported even when no
    // numbers are wanted.
    if (out.empty())
        return 0;
    NumberScanner scan{out};
    std::array<char, 4096> buf{};
    // The scanner keeps its state between reads, so a number split across two chunks is still put
    // together as one.
    while (!scan.stop) {
        const qint64 n = f.read(buf.data(), qint64(buf.size()));
        if (n < 0)
            return UIE_IO_ERROR;
        if (n == 0) {
            scan.Finish(); // the last number may end with the file
            break;
        }
        for (qint64 i = 0; i < n && !scan.stop; ++i)
            scan.Feed(buf[size_t(i)]);
    }
    // Numbers before the first bad token count: "1 2 x 3" gives 2, while "x 1" gives
    // UIE_BAD_VALUE_TYPE.
    return scan.count > 0 ? int(scan.count) : UIE_BAD_VALUE_TYPE;
}

int TextToArray(std::string_view text, std::span<uint32_t> out)
{
    if (out.empty())
        return 0;
    NumberScanner scan{out};
    for (size_t i = 0; i < text.size() && !scan.stop; ++i)
        scan.Feed(text[i]);
    // After a stop no token is open and this does nothing; otherwise it stores a number that runs
    // to the end of the text.
    scan.Finish();
    return scan.count > 0 ? int(scan.count) : UIE_BAD_VALUE_TYPE;
}

int ArrayToFile(const std::string& path, std::span<const uint32_t> values)
{
    // Written beside the target and renamed over it: a failed write leaves the old file whole.
    if (!RegularOrAbsent(path))
        return UIE_NOT_REGULAR;
    QSaveFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::WriteOnly))
        return UIE_IO_ERROR;
    for (uint32_t v : values) {
        const QByteArray line = QByteArray::number(v) + "\r\n";
        if (f.write(line) != line.size()) {
            // A cancelled QSaveFile makes commit return false, so a short write ends as
            // UIE_IO_ERROR with the target untouched.
            f.cancelWriting();
            break;
        }
    }
    return f.commit() ? UIE_NO_ERROR : UIE_IO_ERROR;
}

bool UnderFolder(std::string_view dir, std::string_view folder)
{
    auto plain = [](std::string_view name) {
        std::string s(name);
        for (char& c : s)
            c = c == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // One character is left standing, so the root "/" does not become empty.
        while (s.size() > 1 && s.back() == '/')
            s.pop_back();
        return s;
    };
    const std::string d = plain(dir), f = plain(folder);
    // A shared beginning is not enough: "c:/program files2" starts with "c:/program files", but
    // the next character is no slash. The test of f.back() lets the root "/" hold "/usr", where
    // the slash belongs to the folder itself. An empty folder would be the beginning of every
    // name, so it is ruled out first.
    return !f.empty() && d.starts_with(f) && (d.size() == f.size() || d[f.size()] == '/' || f.back() == '/');
}

// Being writable does not suffice: a directory inside one of the program folders is refused even
// then. With an empty folder list, as on POSIX, the first two conditions decide alone.
bool SettingsBesideProgram(const SettingsPlace& place)
{
    if (!place.resourceBeside || !place.writable)
        return false;
    return std::none_of(place.programFolders.begin(), place.programFolders.end(),
                        [&](const std::string& folder) { return UnderFolder(place.programDir, folder); });
}

std::string SettingsDirectory(const std::string& programDir, const std::string& resourceFile)
{
    const QString dir = QString::fromStdString(programDir);
    const QFileInfo info(dir);
    SettingsPlace place{programDir, QFileInfo::exists(QDir(dir).filePath(QString::fromStdString(resourceFile))),
                        info.isDir() && info.isWritable(), SystemProgramFolders()};
    if (SettingsBesideProgram(place))
        return programDir;
    const QString path = QDir(QString::fromStdString(UserSettingsRoot())).filePath(QStringLiteral("DRAV-Vovov"));
    QDir().mkpath(path);
    return QDir::toNativeSeparators(path).toStdString();
}
