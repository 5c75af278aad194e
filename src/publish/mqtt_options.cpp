// The broker's URL and the password: checked before anything connects, never echoed.
#include "publish/mqtt.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/files.h"

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view head)
{
    if (text.size() < head.size())
        return false;
    for (size_t i = 0; i < head.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != head[i])
            return false;
    return true;
}

// Bytes from 0x80 up fail whether char is signed or not, so UTF-8 letters outside ASCII are
// refused in user names and prefixes.
bool Printable(char c) { return c > 0x20 && c < 0x7F; }

bool HostChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_'; }

// A prefix is topic levels joined by '/': no wildcard, no blank or control character, no
// empty level, and not the broker's own "$" tree.
bool PlausiblePrefix(std::string_view p)
{
    // The empty test must stay first, since front() on an empty view is undefined.
    if (p.empty() || p.size() > 200 || p.front() == '$' || p.find("//") != std::string_view::npos)
        return false;
    for (char c : p)
        if (!Printable(c) || c == '+' || c == '#')
            return false;
    return true;
}

// Returns false so that a check can set the reason and leave the parser in one statement.
bool Fail(std::string& why, const char* text)
{
    why = text;
    return false;
}

} // namespace

// Peels the URL from the left: scheme, user, host, port, prefix. The parts gather in a local `t`,
// so `target` keeps its old value when a check fails.
bool ParseMqttUrl(std::string_view url, MqttTarget& target, std::string& why)
{
    MqttTarget t;
    if (StartsWithNoCase(url, "mqtts://")) {
        t.tls = true;
        t.port = 8883;
        url.remove_prefix(8);
    } else if (StartsWithNoCase(url, "mqtt://")) {
        url.remove_prefix(7);
    } else {
        return Fail(why, "the URL must begin with mqtt:// or mqtts://");
    }
    // Without a slash the whole rest becomes the authority and the path stays empty, which is
    // refused further down.
    const size_t slash = url.find('/');
    std::string_view authority = url.substr(0, slash);
    std::string_view path = slash == std::string_view::npos ? std::string_view() : url.substr(slash + 1);
    // Splitting at the last @ puts the whole of "a:b@c" from "a:b@c@host" into `user`, where the
    // colon test sees it.
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view user = authority.substr(0, at);
        // Checked first: whatever else is wrong, a password in a URL is said as such.
        if (user.find(':') != std::string_view::npos)
            return Fail(why, "the URL holds a password: give it in a password file or in DRAV_MQTT_PASSWORD, "
                             "never in the URL");
        for (char c : user)
            if (!Printable(c) || c == '@' || c == '/')
                return Fail(why, "the URL's user name holds a character it may not");
        if (user.empty())
            return Fail(why, "the URL has an empty user name before @");
        t.user = user;
        authority.remove_prefix(at + 1);
    }
    std::string_view port;
    if (authority.starts_with('[')) { // [IPv6 address]
        const size_t close = authority.find(']');
        // `close` is 1 for "[]", so this refuses empty brackets too.
        if (close == std::string_view::npos || close < 2)
            return Fail(why, "the URL's host is not a bracketed address");
        t.host = authority.substr(1, close - 1);
        for (char c : t.host)
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.')
                return Fail(why, "the URL's host is not a bracketed address");
        authority.remove_prefix(close + 1);
        if (!authority.empty() && authority.front() != ':')
            return Fail(why, "the URL's host is not a bracketed address");
        port = authority.empty() ? std::string_view() : authority.substr(1);
        // An empty `port` means none was given and keeps the scheme's default. A bare colon, as in
        // "[::1]:", is therefore passed on as ":", which the digit loop rejects.
        if (authority == ":")
            port = ":"; // an empty port is an error below
    } else {
        // An IPv6 address without brackets fails here: "fe80::1" splits into host "fe80" and port
        // ":1", which is no number.
        const size_t colon = authority.find(':');
        t.host = authority.substr(0, colon);
        if (colon != std::string_view::npos)
            port = authority.substr(colon + 1).empty() ? std::string_view(":") : authority.substr(colon + 1);
        for (char c : t.host)
            if (!HostChar(c))
                return Fail(why, "the URL's host holds a character a host name may not");
    }
    if (t.host.empty())
        return Fail(why, "the URL names no host");
    if (!port.empty()) {
        long n = 0;
        // 100000 marks a bad port and sticks, because the n < 100000 test then fails for the
        // remaining characters: "12a4" gives 1, 12, 100000, 100000. It also keeps a long run of
        // digits from overflowing.
        for (char c : port)
            n = std::isdigit(static_cast<unsigned char>(c)) && n < 100000 ? n * 10 + (c - '0') : 100000;
        if (n < 1 || n > 65535)
            return Fail(why, "the URL's port must be a number 1..65535");
        t.port = static_cast<int>(n);
    }
    if (path.find('?') != std::string_view::npos)
        return Fail(why, "the URL may not have a query (?...)");
    if (path.ends_with('/'))
        path.remove_suffix(1);
    if (path.empty())
        return Fail(why, "the URL names no topic prefix after the host, e.g. mqtt://host/plant/line3/drav1");
    if (!PlausiblePrefix(path))
        return Fail(why, "the topic prefix may hold no +, #, blank, control character or empty level, and may "
                         "not begin with $");
    t.prefix = path;
    target = t;
    return true;
}

std::string MqttUrlText(const MqttTarget& t)
{
    const bool v6 = t.host.find(':') != std::string::npos;
    return std::string(t.tls ? "mqtts://" : "mqtt://") + (t.user.empty() ? "" : t.user + "@") +
           (v6 ? "[" + t.host + "]" : t.host) + ":" + std::to_string(t.port) + "/" + t.prefix;
}

bool ReadMqttPasswordFile(const std::string& path, std::string& password, std::string& why)
{
    // Opened only as a regular file and never in a way that waits: a FIFO in its place would
    // hold the start for good. Only the first line counts, so the first kilobyte is enough.
    std::string text, reason;
    const int read = ReadFileText(path, text, 1024, reason);
    if (read != UIE_NO_ERROR && read != UIE_TOO_BIG) {
        why = "password file " + FileRefusal(path, read, reason);
        return false;
    }
    const size_t end = text.find_first_of("\r\n");
    std::string line = text.substr(0, end);
    std::fill(text.begin(), text.end(), '\0');
    if (line.empty()) {
        why = "password file " + path + ": its first line is empty";
        return false;
    }
    password = std::move(line);
    return true;
}

bool CheckMqttCaFile(const std::string& path, std::string& why)
{
    int fd = -1;
    std::string reason;
    if (const int opened = OpenFileToRead(path, fd, reason); opened != UIE_NO_ERROR) {
        why = "CA file " + FileRefusal(path, opened, reason);
        return false;
    }
    CloseFile(fd);
    return true;
}

std::string MqttCaRefusal(const std::string& caFile, const std::string& systemCaDir, const std::string& caFileOption)
{
    if (!caFile.empty() || !systemCaDir.empty())
        return {};
    return "mqtts:// needs " + caFileOption + " here: this system keeps no CA certificates where TLS can take them";
}

std::string MqttPasswordFromEnvironment()
{
    const char* p = std::getenv("DRAV_MQTT_PASSWORD");
    // getenv returns null for an unset variable, which must not reach the string constructor;
    // unset and empty look the same to the caller.
    return p ? std::string(p) : std::string();
}

namespace {

bool NameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; }

bool Blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string Lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// An option's name that says it holds a password; "...-file" names the file that does.
bool PasswordName(std::string_view name)
{
    const std::string n = Lower(name);
    return n.find("password") != std::string::npos && !n.ends_with("file");
}

// Where the password of the URL beginning at `scheme` ("://" at it) lies in `text`: the
// user information holds a ':' before the last '@' of the authority. False when it has none.
// In a text the URL ends at a blank; a word is one URL, blanks and all.
bool UrlPassword(std::string_view text, size_t scheme, size_t& from, size_t& to, bool inText = true)
{
    const size_t start = scheme + 3;
    size_t end = start;
    while (end < text.size() && text[end] != '/' && !(inText && Blank(text[end])))
        ++end;
    const std::string_view authority = text.substr(start, end - start);
    const size_t at = authority.rfind('@');
    const size_t colon = at == std::string_view::npos ? at : authority.substr(0, at).find(':');
    if (colon == std::string_view::npos)
        return false;
    from = start + colon + 1;
    to = start + at;
    return true;
}

} // namespace

std::string PasswordWordShown(std::string_view word)
{
    if (word.starts_with('-')) {
        const std::string_view name = word.substr(0, word.find('='));
        if (!PasswordName(name))
            return {};
        return name.size() < word.size() ? std::string(name) + "=... (hidden)" : std::string(name);
    }
    const size_t scheme = word.find("://");
    if (size_t from = 0, to = 0; scheme != std::string_view::npos && UrlPassword(word, scheme, from, to, false))
        return std::string(word.substr(0, from)) + "(hidden)" + std::string(word.substr(to));
    return {};
}

std::string HideSecrets(std::string_view text)
{
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        // A URL's password.
        if (size_t from = 0, to = 0; text.substr(i).starts_with("://") && UrlPassword(text, i, from, to)) {
            out.append(text.substr(i, from - i));
            out += "(hidden)";
            i = to;
            continue;
        }
        // NAME=VALUE where NAME says password: the value up to the next blank.
        if (NameChar(text[i]) && (i == 0 || !NameChar(text[i - 1]))) {
            size_t end = i;
            while (end < text.size() && NameChar(text[end]))
                ++end;
            out.append(text.substr(i, end - i));
            if (end < text.size() && text[end] == '=' && PasswordName(text.substr(i, end - i)) &&
                !text.substr(end + 1).starts_with("...")) { // "..." is hidden already
                out += "=... (hidden)";
                while (end < text.size() && !Blank(text[end]))
                    ++end;
            }
            i = end;
            continue;
        }
        out += text[i++];
    }
    return out;
}

const char* ToleranceState(uint16_t value, uint16_t teach, uint16_t upper, uint16_t lower, uint16_t virtPixel)
{
    // The uint16_t operands are promoted to int, so neither limit wraps before it is clamped. With
    // teach 1900, upper 300 and virtPixel 2048, 2200 becomes 2047; with teach 100 and lower 300,
    // -200 becomes 1. A value equal to a limit is still "OK".
    const int hi = std::min(teach + upper, virtPixel - 1);
    const int lo = std::max(teach - lower, 1);
    return value > hi ? "HIGH" : value < lo ? "LOW" : "OK";
}
