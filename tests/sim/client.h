// A small serial client of the tests' own: opens the sensor's device raw at a given rate,
// writes requests and collects what comes back within a time limit.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "sim/wire.h"

class LineClient {
   public:
    explicit LineClient(const std::string& path, speed_t speed = B19200) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ >= 0) setSpeed(speed);
    }
    ~LineClient() { if (fd_ >= 0) ::close(fd_); }
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    bool ok() const { return fd_ >= 0; }

    void setSpeed(speed_t speed) {
        termios tio{};
        ::tcgetattr(fd_, &tio);
        ::cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        ::cfsetspeed(&tio, speed);
        ::tcsetattr(fd_, TCSANOW, &tio);
    }

    bool write(const std::vector<uint8_t>& bytes) {
        return ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }

    bool send(uint16_t code, uint16_t arg = 0, sim::Words15 words = {}) {
        ::tcflush(fd_, TCIFLUSH);
        return write(sim::EncodeRequest(sim::Request{code, arg, words}));
    }

    // Reads until `want` bytes have come or `seconds` have passed; returns what came.
    std::vector<uint8_t> read(std::size_t want, double seconds = 1.0) {
        std::vector<uint8_t> out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (out.size() < want) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            if (p.revents & (POLLHUP | POLLERR)) { hangup_ = true; break; }
            uint8_t buf[512];
            const ssize_t n = ::read(fd_, buf, std::min(sizeof buf, want - out.size()));
            if (n <= 0) { hangup_ = n == 0 || errno == EIO; if (hangup_) break; continue; }
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }

    // Sends one request and returns what came back, up to `want` bytes.
    std::vector<uint8_t> ask(uint16_t code, uint16_t arg = 0, sim::Words15 words = {}, std::size_t want = sim::kFrameLen,
                             double seconds = 1.0) {
        if (!send(code, arg, words)) return {};
        return read(want, seconds);
    }

    bool hangup() const { return hangup_; }

   private:
    int fd_ = -1;
    bool hangup_ = false;
};
