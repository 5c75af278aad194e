// What is no file, made where a file belongs: a FIFO, a device node (a link to /dev/null), a
// socket or a directory, and the words the program names each with ("is a FIFO, not a file").
// A fixture takes NoFileKinds as a base and calls Make; the sockets listen until CloseSockets
// or the fixture's end, so a program that connects finds someone there. FifoWatch frees a
// program held in open() on such a FIFO and says so.
#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// What the program says stands at a path of `kind`, after the path.
inline std::string What(const std::string& kind)
{
    return kind == "directory" ? "is a directory, not a file" : "is a " + kind + ", not a file";
}

class NoFileKinds {
public:
    NoFileKinds() = default;
    NoFileKinds(const NoFileKinds&) = delete;
    NoFileKinds& operator=(const NoFileKinds&) = delete;
    ~NoFileKinds() { CloseSockets(); }

    // A FIFO, a device node (a link to /dev/null), a socket or a directory at `path`.
    bool Make(const std::string& kind, const std::string& path)
    {
        const char* p = path.c_str();
        if (kind == "FIFO")
            return ::mkfifo(p, 0600) == 0;
        if (kind == "device")
            return ::symlink("/dev/null", p) == 0;
        if (kind == "directory")
            return ::mkdir(p, 0700) == 0;
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockets.push_back(s);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", p);
        return ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(s, 1) == 0;
    }
    bool Make(const std::string& kind, const QString& path) { return Make(kind, path.toLocal8Bit().toStdString()); }

    void CloseSockets()
    {
        for (int s : sockets)
            ::close(s);
        sockets.clear();
    }

private:
    std::vector<int> sockets;
};

// Frees a program still inside a step after a few seconds: it opens the FIFO both ways without
// waiting, which ends an open() waiting there for a writer or a reader. `stuck` says the step
// had not ended by then, `held` that a reader waited in open() (the open for writing found
// one). A program that never waits ends the watch before it acts; "" only watches the time.
class FifoWatch {
public:
    explicit FifoWatch(std::string fifo)
        : thread_([this, fifo = std::move(fifo)] {
              std::unique_lock lock(m_);
              if (cv_.wait_for(lock, std::chrono::seconds(5), [this] { return done_; }))
                  return;
              stuck = true;
              if (fifo.empty())
                  return;
              if (const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) {
                  held = true;
                  ::close(fd);
              }
              if (const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK); fd >= 0)
                  ::close(fd);
          })
    {
    }
    ~FifoWatch()
    {
        {
            std::lock_guard lock(m_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    FifoWatch(const FifoWatch&) = delete;
    FifoWatch& operator=(const FifoWatch&) = delete;

    std::atomic<bool> stuck{false};
    std::atomic<bool> held{false};

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};
