// Device watch on Linux: inotify on the directories where serial device nodes live.
#ifdef __linux__

#include "platform/serial_watch.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t kNodeEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB;

// A watched directory and which of its entries count as serial devices.
enum class Kind { Dev, Pts, Serial, ById };
struct Dir {
    const char* path;
    Kind kind;
};
constexpr std::array<Dir, 4> kDirs = {{
    {"/dev", Kind::Dev},
    {"/dev/pts", Kind::Pts},
    {"/dev/serial", Kind::Serial}, // only to notice by-id appear
    {"/dev/serial/by-id", Kind::ById},
}};

struct Watch {
    int fd = -1;
    QPointer<QSocketNotifier> notifier; // goes with the application
    std::map<int, Kind> dirs; // by watch descriptor
    std::vector<std::pair<int, DeviceCallback>> callbacks;
    int nextId = 1;
};

Watch& watch()
{
    static Watch w;
    return w;
}

void AddDir(Kind kind)
{
    Watch& w = watch();
    for (const Dir& d : kDirs)
        if (d.kind == kind) {
            // A directory that is not there yet (no USB serial device so far) is taken up
            // when its parent reports it.
            const int wd = inotify_add_watch(w.fd, d.path, kNodeEvents);
            if (wd >= 0)
                w.dirs[wd] = kind;
        }
}

bool IsTtyLike(Kind kind, std::string_view name)
{
    switch (kind) {
    case Kind::Dev:
        return name.starts_with("tty") || name.starts_with("rfcomm");
    case Kind::Pts:
        return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
    case Kind::ById:
        return !name.empty();
    case Kind::Serial:
        return false;
    }
    return false;
}

const char* PathOf(Kind kind)
{
    for (const Dir& d : kDirs)
        if (d.kind == kind)
            return d.path;
    return "";
}

DeviceEvent EventOf(uint32_t mask)
{
    if (mask & (IN_CREATE | IN_MOVED_TO))
        return DeviceEvent::Appeared;
    if (mask & (IN_DELETE | IN_MOVED_FROM))
        return DeviceEvent::Gone;
    return DeviceEvent::Changed;
}

void Report(const std::string& path, DeviceEvent event)
{
    // A callback may end its own watch or another: the list is copied first.
    const auto callbacks = watch().callbacks;
    for (const auto& [id, callback] : callbacks)
        callback(path, event);
}

void Handle(const inotify_event& e)
{
    Watch& w = watch();
    if (e.mask & IN_IGNORED) { // the directory itself went away
        w.dirs.erase(e.wd);
        return;
    }
    const auto it = w.dirs.find(e.wd);
    if (it == w.dirs.end() || e.len == 0)
        return;
    const Kind kind = it->second;
    const std::string_view name(e.name);
    const bool dirAppeared = (e.mask & IN_ISDIR) && (e.mask & (IN_CREATE | IN_MOVED_TO));
    if (dirAppeared && kind == Kind::Dev && name == "serial") {
        AddDir(Kind::Serial);
        AddDir(Kind::ById);
    } else if (dirAppeared && kind == Kind::Serial && name == "by-id") {
        AddDir(Kind::ById);
    }
    if (!(e.mask & IN_ISDIR) && IsTtyLike(kind, name))
        Report(std::string(PathOf(kind)) + "/" + std::string(name), EventOf(e.mask));
}

void ReadEvents()
{
    alignas(inotify_event) std::array<char, 4096> buf{};
    for (;;) {
        const ssize_t n = ::read(watch().fd, buf.data(), buf.size());
        if (n <= 0)
            return; // EAGAIN: all read
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf.data() + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            if (at > n)
                break;
            Handle(*e);
            if (watch().fd < 0) // the last callback ended the watch
                return;
        }
    }
}

void Close()
{
    Watch& w = watch();
    if (w.notifier) {
        w.notifier->setEnabled(false);
        w.notifier->deleteLater(); // may be inside its own signal
        w.notifier = nullptr;
    }
    if (w.fd >= 0)
        ::close(w.fd);
    w.fd = -1;
    w.dirs.clear();
}

bool Open()
{
    Watch& w = watch();
    if (w.fd >= 0 && w.notifier)
        return true;
    Close(); // the application that carried the notifier has ended
    if (QCoreApplication::instance() == nullptr)
        return false;
    w.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (w.fd < 0)
        return false;
    for (const Dir& d : kDirs)
        AddDir(d.kind);
    if (w.dirs.empty()) {
        ::close(w.fd);
        w.fd = -1;
        return false;
    }
    w.notifier = new QSocketNotifier(w.fd, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(w.notifier, &QSocketNotifier::activated, w.notifier, [] { ReadEvents(); });
    return true;
}

} // namespace

int WatchDevices(DeviceCallback callback)
{
    if (!callback || !Open())
        return 0;
    Watch& w = watch();
    const int id = w.nextId++;
    w.callbacks.emplace_back(id, std::move(callback));
    return id;
}

void UnwatchDevices(int id)
{
    Watch& w = watch();
    std::erase_if(w.callbacks, [id](const auto& c) { return c.first == id; });
    if (w.callbacks.empty() && w.fd >= 0)
        Close();
}

#endif
