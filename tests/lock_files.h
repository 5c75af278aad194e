// Port lock files as other serial programs write them, and processes to name in them: one that
// holds a device open (a live holder) and the pid of one that has ended; a pseudo-terminal as
// the device.
#pragma once

#include <QProcess>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lockfiles {

struct Format {
    const char* name;
    std::string (*text)(long pid);
};

inline std::string Binary(long pid)
{
    const auto value = static_cast<std::int32_t>(pid);
    std::string bytes(sizeof value, '\0');
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

inline std::string Padded(long pid)
{
    char text[32];
    std::snprintf(text, sizeof text, "%10ld\n", pid);
    return text;
}

// Every common way of writing the holder's pid; the Qt lock names a program other than the
// holder's own.
inline const std::vector<Format>& Formats()
{
    static const std::vector<Format> formats{
        {"binary pid", Binary},
        {"ASCII pid", [](long pid) { return std::to_string(pid) + "\n"; }},
        {"ASCII pid without a line end", [](long pid) { return std::to_string(pid); }},
        {"UUCP-style %10d", Padded},
        {"Qt lock naming another program", [](long pid) { return std::to_string(pid) + "\nminicom\nlabhost\n"; }},
    };
    return formats;
}

inline void Write(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A pseudo-terminal whose slave stands for a serial device.
struct Pty {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    std::string slave = master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : "";
    ~Pty()
    {
        if (master >= 0)
            ::close(master);
    }
};

// A pid that no process has any more: a child that ended and was reaped.
inline long EndedPid()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// Another program (sleep) with the device open as its standard input, as a terminal program
// that took the lock keeps it.
class Holder {
public:
    explicit Holder(const std::string& device) : device_(device)
    {
        process_.setChildProcessModifier([this] {
            const int fd = ::open(device_.c_str(), O_RDWR | O_NOCTTY);
            if (fd < 0 || ::dup2(fd, 0) < 0)
                _exit(126);
        });
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start("sleep", {"60"});
        started_ = process_.waitForStarted(10000);
    }
    ~Holder()
    {
        process_.kill();
        process_.waitForFinished(10000);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    bool started() const { return started_ && process_.state() == QProcess::Running; }
    long pid() const { return static_cast<long>(process_.processId()); }

private:
    std::string device_;
    QProcess process_;
    bool started_ = false;
};

} // namespace lockfiles
