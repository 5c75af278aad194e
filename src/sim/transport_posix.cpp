// The virtual sensor's transport on POSIX systems: the pseudo-terminal (the default: the
// program then goes the real serial path), BSD sockets under the TCP end, and sigwait.
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "sim/transport.h"

namespace sim {

// Supplies the sensor's two kinds of line with their system calls, and the program with its stop
// signals. The pty end moves bytes through the non-blocking master, while its slave descriptor
// serves to read the client's rate and the bytes still unread. Open builds a new pair each time;
// Close gives up the master alone, and the old slave goes at the next Open or on destruction. The
// socket functions hold no state and turn errno into the small return codes their callers branch
// on.
Transport DefaultTransport() { return Transport::Pty; }

namespace {

struct SpeedRow {
    speed_t speed;
    int baud;
};
// speed_t values are codes that need not equal the rate in number, so both directions go through
// this table.
constexpr std::array<SpeedRow, 5> kSpeeds = {{
    {B9600, 9600}, {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200},
}};

// A rate outside the table falls back to 19200: 4800, for example, gives B19200.
speed_t SpeedOfBaud(int baud) {
    const auto it = std::find_if(kSpeeds.begin(), kSpeeds.end(), [&](const SpeedRow& r) { return r.baud == baud; });
    return it == kSpeeds.end() ? B19200 : it->speed;
}

int BaudOfSpeed(speed_t speed) {
    const auto it = std::find_if(kSpeeds.begin(), kSpeeds.end(), [&](const SpeedRow& r) { return r.speed == speed; });
    return it == kSpeeds.end() ? 0 : it->baud;
}

// The master side is the sensor's; it keeps its own slave descriptor open for its whole life,
// so the program may close and reopen the slave device freely, and reads the rate the program
// chose from the slave's termios.
class PtyLine final : public LineEnd {
   public:
    explicit PtyLine(std::string link) : link_(std::move(link)) {}
    ~PtyLine() override {
        Close();
        if (slave_ >= 0) ::close(slave_);
    }

    bool Open(int baud, std::string& error) override {
        if (slave_ >= 0) {
            ::close(slave_);
            slave_ = -1;
        }
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        char name[128] = {};
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
            ::ptsname_r(master_, name, sizeof name) != 0) {
            error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
            return false;
        }
        path_ = name;
        slave_ = ::open(name, O_RDWR | O_NOCTTY);
        if (slave_ < 0) {
            error = "cannot open " + path_ + ": " + std::strerror(errno);
            return false;
        }
        // Raw mode matters before the first byte: with echo on, the terminal would send the
        // sensor's own answers back to the master as if they were requests, and line editing would
        // alter binary bytes.
        termios tio{};
        ::tcgetattr(slave_, &tio);
        ::cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        ::cfsetspeed(&tio, SpeedOfBaud(baud));
        ::tcsetattr(slave_, TCSANOW, &tio);
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        // symlink() does not replace an existing name, so the old link has to go before the new
        // one can point at this pty.
        if (!link_.empty()) {
            ::unlink(link_.c_str());
            [[maybe_unused]] const int r = ::symlink(path_.c_str(), link_.c_str());
        }
        return true;
    }

    std::string Path() const override { return path_; }

    long Read(uint8_t* buf, std::size_t size, int ms) override {
        pollfd p{master_, POLLIN, 0};
        if (master_ < 0 || ::poll(&p, 1, ms) <= 0 || !(p.revents & POLLIN)) {
            return 0;
        }
        // A failed read counts as no bytes, because -1 would tell the caller that what it read
        // earlier is stale.
        return std::max<long>(::read(master_, buf, size), 0);
    }

    long Write(const uint8_t* data, std::size_t size) override {
        const ssize_t n = ::write(master_, data, size);
        // A full buffer or an interrupted call gives 0, so the caller can wait for room and try
        // again; the count may also be less than `size`.
        return n >= 0 ? n : (errno == EAGAIN || errno == EINTR ? 0 : -1);
    }

    void WaitWritable(int ms) override {
        pollfd p{master_, POLLOUT, 0};
        ::poll(&p, 1, ms);
    }

    // Terminal settings belong to the device, not to one descriptor, so the sensor's own slave
    // shows what the client set through another.
    int LineBaud() const override {
        termios tio{};
        ::tcgetattr(slave_, &tio);
        return BaudOfSpeed(::cfgetospeed(&tio));
    }

    // Closing the master discards what the other side has not read yet.
    void LetDrain(int ms) override {
        // `waited` lags one sleep behind: an empty queue ends the loop at waited == 20, after
        // about 25 ms. With ms = 100 and a client that never reads, it gives up after 20 rounds,
        // about 100 ms.
        for (int waited = 0; waited < ms; waited += 5) {
            int pending = 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (::ioctl(slave_, FIONREAD, &pending) != 0 || (pending == 0 && waited >= 20)) {
                break;
            }
        }
    }

    // The name goes first: whoever sees the sensor unplugged may put another line under it.
    void Close() override {
        if (!link_.empty()) {
            ::unlink(link_.c_str());
        }
        if (master_ >= 0) {
            ::close(master_);
        }
        // With -1 here Read returns 0 until Open makes a new pair; `slave_` stays open, so
        // LineBaud still has a descriptor to ask.
        master_ = -1;
    }

   private:
    std::string link_;
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

} // namespace

std::unique_ptr<LineEnd> MakePtyLine(const std::string& link) {
    return std::make_unique<PtyLine>(link);
}

// ---- stop requests ----------------------------------------------------------------------------
namespace {
// Shared by blocking and waiting, which must name the same signals: one waited for but not blocked
// would end the process by its default action.
sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}
} // namespace

// Blocked before the serving thread starts, so only sigwait sees them.
void HoldStopRequests() {
    const sigset_t set = StopSignals();
    // A new thread inherits its creator's mask, so this has to run in the thread that later starts
    // the others.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// A signal that arrived after the blocking stays pending, so sigwait returns at once for it.
void WaitForStop() {
    const sigset_t set = StopSignals();
    int signal = 0;
    sigwait(&set, &signal);
}

// ---- sockets ----------------------------------------------------------------------------------
namespace net {

namespace {
void NonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }
} // namespace

Socket Listen(int port, int& bound, std::string& error) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("cannot make a socket: ") + std::strerror(errno);
        return kNoSocket;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on); // a return takes the port again
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // For port 0 the system picks the port at bind, and getsockname then writes it into `a`.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        // The message is built before the close, which could overwrite errno.
        error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return kNoSocket;
    }
    // A client may vanish between poll and accept; a blocking listener would then hang the serving
    // thread.
    NonBlocking(fd);
    bound = ntohs(a.sin_port);
    return fd;
}

Socket Accept(Socket listener) {
    const int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        return kNoSocket;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on); // an answer leaves when written
    return fd;
}

// poll skips negative descriptors, so kNoSocket can stand in either place. Hang-ups and errors
// count as readable too, which lets the following Receive report them. Both ready gives 1 | 2 = 3;
// a timeout or a failed poll gives 0.
int WaitReadable(Socket a, Socket b, int ms) {
    pollfd p[2] = {{static_cast<int>(a), POLLIN, 0}, {static_cast<int>(b), POLLIN, 0}};
    if (::poll(p, 2, ms) <= 0) {
        return 0;
    }
    return (a >= 0 && p[0].revents ? 1 : 0) | (b >= 0 && p[1].revents ? 2 : 0);
}

long Receive(Socket s, uint8_t* buf, std::size_t size) {
    const ssize_t n = ::recv(static_cast<int>(s), buf, size, 0);
    if (n >= 0) {
        return n;
    }
    // TcpLine keeps the client on -1 but drops it on -2, so passing conditions must not be
    // reported as a broken link.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? -1 : -2;
}

long SendSome(Socket s, const uint8_t* data, std::size_t size) {
    // Without MSG_NOSIGNAL, sending to a client that has left would raise SIGPIPE, which ends the
    // process by default.
    const ssize_t n = ::send(static_cast<int>(s), data, size, MSG_NOSIGNAL);
    if (n >= 0) {
        return n;
    }
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

void WaitWritable(Socket s, int ms) {
    pollfd p{static_cast<int>(s), POLLOUT, 0};
    ::poll(&p, 1, ms);
}

void ShutdownSend(Socket s) { ::shutdown(static_cast<int>(s), SHUT_WR); }

void Close(Socket s) { ::close(static_cast<int>(s)); }

} // namespace net

} // namespace sim
