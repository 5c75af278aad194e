// dravctl's output: checked writes to stdout, JSON strings, messages on stderr.
#include <cerrno>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "link/linemon.h"
#include "platform/console.h"
#include "publish/mqtt.h"

namespace {

int outError = 0; // errno of the first failed write to stdout

// The failures reported, for the JSON object that ends a failed command with --json.
struct Failure {
    int code;
    std::string device, step, message;
};
std::vector<Failure> failures;

void Record(int code, const std::string& device, const std::string& step, const std::string& message)
{
    if (code != kExitDone)
        failures.push_back({code, device, step, message});
}

// What an exit code means, for a failure whose words only standard error has.
const char* CodeMeaning(int code)
{
    switch (code) {
    case kExitSensor: return "the sensor is silent or answered wrongly";
    case kExitUsage: return "usage error";
    case kExitFile: return "a file or standard output could not be read or written";
    case kExitMismatch: return "a written set read back differently";
    case kExitPortAbsent: return "the port is absent";
    case kExitPortBusy: return "the port is busy or not ours to use";
    case kExitRefused: return "the sensor is refused";
    case kExitBroker: return "the MQTT broker refused the connection or messages were dropped";
    default: return "failed";
    }
}

// {"error": {"code": ..., "device": ..., "step": ..., "message": ...}}: the first failure
// reported with the exit code, so that a script reads one object whatever went wrong.
std::string FailureJson(const CliOptions& o, int code)
{
    Failure f{code, o.device, o.command, std::string(CodeMeaning(code)) + " (standard error says more)"};
    bool found = false;
    for (const Failure& r : failures)
        if (r.code == code) {
            f = r;
            found = true;
            break;
        }
    if (!found && !failures.empty()) { // the exit code came from a later step than the failure
        f = failures.back();
        f.code = code;
    }
    return "{\"error\": {\"code\": " + std::to_string(code) +
           ", \"device\": " + (f.device.empty() ? std::string("null") : Json(f.device)) + ", \"step\": " +
           (f.step.empty() ? std::string("null") : Json(f.step)) + ", \"message\": " + Json(f.message) + "}}\n";
}

// A write to stdout failed: said on stderr, and a command that had succeeded fails.
int StdoutFailed(const CliOptions& o, int code)
{
    const int failed = code == kExitDone ? kExitFile : code;
    Fail(o, "write to standard output", std::strerror(outError), failed);
    return failed;
}

void Remember(bool ok)
{
    if (!ok && outError == 0)
        outError = errno != 0 ? errno : EIO;
}

} // namespace

void GuardStandardDescriptors()
{
    // A closed stdout still counts as a failed write.
    if (GuardStandardStreams() & (1 << 1))
        outError = EBADF;
}

bool Out(std::string_view text)
{
    errno = 0;
    const bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    Remember(ok);
    return ok && outError == 0;
}

bool Outf(const char* format, ...)
{
    char small[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0)
        return false;
    if (static_cast<size_t>(n) < sizeof small)
        return Out(std::string_view(small, static_cast<size_t>(n)));
    std::string big(static_cast<size_t>(n) + 1, '\0');
    va_start(args, format);
    std::vsnprintf(big.data(), big.size(), format, args);
    va_end(args);
    big.resize(static_cast<size_t>(n));
    return Out(big);
}

bool OutFlush()
{
    errno = 0;
    Remember(std::fflush(stdout) == 0);
    return outError == 0;
}

int FinishOutput(const CliOptions& o, int code)
{
    StopLineTrace(); // its last rows before the output ends
    OutFlush();
    const bool failedBefore = outError != 0;
    if (failedBefore)
        code = StdoutFailed(o, code);
    // A difference is diff's answer (in its own JSON), not a failure.
    const bool verdict = o.command == "diff" && code == kExitSensor && failures.empty();
    if (o.json && code != kExitDone && !verdict) {
        Out(FailureJson(o, code));
        OutFlush();
    }
    errno = 0;
    // Closing tells what a full disk or a closed descriptor held back.
    Remember(std::fclose(stdout) == 0);
    if (!failedBefore && outError != 0)
        code = StdoutFailed(o, code);
    return code;
}

std::string Json(std::string_view text)
{
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

std::string CamelKey(std::string_view key)
{
    // The first word in lower case, each further word with a capital.
    std::string out;
    size_t word = 0;
    bool start = true;
    for (const char ch : key) {
        if (ch == '-' || ch == '_' || ch == ' ') {
            word += out.empty() ? 0 : 1;
            start = true;
            continue;
        }
        const auto c = static_cast<unsigned char>(ch);
        out += static_cast<char>(word == 0 ? std::tolower(c) : start ? std::toupper(c) : c);
        start = false;
    }
    return out;
}

int Fail(const CliOptions& o, const std::string& step, const std::string& what, int code)
{
    // What was given is echoed in some texts: a password in it never is.
    const std::string shownStep = HideSecrets(step), shownWhat = HideSecrets(what), device = HideSecrets(o.device);
    std::fprintf(stderr, "dravctl: %s%s%s: %s\n", device.c_str(), device.empty() ? "" : ": ", shownStep.c_str(),
                 shownWhat.c_str());
    Record(code, device, shownStep, shownWhat);
    return code;
}

int UsageError(const std::string& why)
{
    const std::string shown = HideSecrets(why);
    std::fprintf(stderr, "dravctl: %s\nTry 'dravctl --help'.\n", shown.c_str());
    Record(kExitUsage, "", "usage", shown);
    return kExitUsage;
}

bool ReadStdin(std::string& text, size_t limit)
{
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) {
        if (text.size() + n > limit)
            return false;
        text.append(buf, n);
    }
    return std::ferror(stdin) == 0;
}
