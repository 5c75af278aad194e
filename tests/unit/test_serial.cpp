// Serial layer against a real pseudo-terminal: port 1 is bound to the slave, the test plays
// the sensor on the master.
#include "platform/serial.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "unit/core_app.h"

namespace {

using namespace std::chrono_literals;

// A pseudo-terminal whose master end the test holds, while the port under test opens the slave by
// its path. The constructor leaves the name empty when any step of the creation fails, so a usable
// Pty has both a non-negative master and a name. It cannot be copied, because two copies would
// close the same descriptor.
struct Pty {
    int master = -1;
    std::string slave;

    Pty()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return;
        slave = ptsname(master);
        // The slave is opened just long enough to make the line raw. With the default settings the
        // terminal would echo input, hold it back until a newline and translate or swallow control
        // bytes, so a Pattern holding 3, 10 or 13 would not arrive unchanged. O_NOCTTY keeps the
        // pty from becoming the test program's controlling terminal.
        const int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
        termios t{};
        tcgetattr(fd, &t);
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
        close(fd);
    }
    ~Pty() { Unplug(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // Closing the master hangs up the slave, which is how a test plays a device that vanishes.
    // Setting master to -1 lets the destructor call this again without closing a descriptor number
    // that has since been given to something else.
    void Unplug()
    {
        if (master >= 0)
            close(master);
        master = -1;
    }
    // A partial write counts as a failure and is not retried. The assertion returns from Send
    // alone, so the calling test goes on after the failure is recorded.
    void Send(const std::vector<uint8_t>& bytes) const
    {
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // What the port sent, up to n bytes, waiting at most a second.
    std::vector<uint8_t> Receive(std::size_t n) const
    {
        std::vector<uint8_t> got;
        const auto end = std::chrono::steady_clock::now() + 1s;
        while (got.size() < n && std::chrono::steady_clock::now() < end) {
            // Waiting in slices of 50 ms lets the loop look at its deadline again. The one second
            // covers the whole call, not each read.
            pollfd pfd{master, POLLIN, 0};
            if (poll(&pfd, 1, 50) <= 0)
                continue;
            std::array<uint8_t, 4096> chunk{};
            // The read is capped at what is still missing, so bytes beyond n stay in the pty for
            // the next Receive. With n = 5000 and 4096 bytes already here, at most 904 are asked
            // for.
            const ssize_t r = read(master, chunk.data(), std::min(chunk.size(), n - got.size()));
            if (r <= 0)
                break;
            got.insert(got.end(), chunk.begin(), chunk.begin() + r);
        }
        return got;
    }
};

// Consecutive byte values from start, wrapping from 255 to 0, so that a lost, doubled or swapped
// byte shows in a comparison. Pattern(26, 10) gives 10 to 35 and thus continues Pattern(10).
std::vector<uint8_t> Pattern(std::size_t n, uint8_t start = 0)
{
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), start);
    return v;
}

// Runs event processing for the full span, whatever happens meanwhile. Tests use it to give an
// unwanted callback time to show up before they count the calls; to wait for something that should
// happen they use PumpUntil.
void PumpFor(std::chrono::milliseconds span)
{
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(1ms);
    }
}

// Reads the resident memory of this process in KiB from Linux's /proc. Each round takes the first
// word of a line and skips the remainder. Without that file the result is 0, and a difference of
// two results is then 0 as well.
long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

// Receive callback that records its calls and reads one frame, like the program's handler.
struct Recorder {
    bool flush = true;         // discard what follows the frame
    bool pumpInside = false;   // process events inside the callback (re-entrancy probe)
    int calls = 0;
    int depth = 0;
    int maxDepth = 0;
    int lastPort = 0;
    int lastEvents = 0;
    std::vector<std::vector<uint8_t>> frames;
};

void RecordFrame(int port, int events, void* data)
{
    auto& r = *static_cast<Recorder*>(data);
    ++r.calls;
    // The depth is raised before any call that could process events and lowered as the last step,
    // so a nested call would be seen as a maxDepth of 2.
    r.maxDepth = std::max(r.maxDepth, ++r.depth);
    r.lastPort = port;
    r.lastEvents = events;
    std::vector<uint8_t> frame(36);
    // ComRd fills the 36-byte buffer first, then the frame shrinks to the count it returned. A
    // negative error code becomes 0, because cast to size_t it would ask for an enormous vector;
    // the call is then recorded with an empty frame.
    frame.resize(static_cast<std::size_t>(std::max(ComRd(port, frame), 0)));
    r.frames.push_back(frame);
    if (r.flush)
        FlushInQ(port);
    if (r.pumpInside)
        PumpFor(20ms);
    --r.depth;
}

// Each test gets a new Pty with port 1 open on it and a time-out of half a second, while the
// application object is shared by the suite. The port must be bound before Open, which passes no
// device name of its own.
class SerialTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // An application that already exists is used as it is, and app_ then stays null, so the
        // reset at the end of the suite does not touch it. The arguments are static because
        // QCoreApplication keeps references to them for its whole life.
        if (QCoreApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "unit_tests";
            static char* argv[] = {name, nullptr};
            app_ = std::make_unique<QCoreApplication>(argc, argv);
        }
    }
    static void TearDownTestSuite() { app_.reset(); }

    void SetUp() override
    {
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_GE(pty_.master, 0);
        BindComPort(1, pty_.slave);
        ASSERT_EQ(Open(1), 0);
        ASSERT_EQ(SetComTime(1, 0.5), 0);
    }
    void TearDown() override
    {
        CloseCom(1);
        // Objects given to deleteLater are normally deleted by a running event loop. No loop runs
        // between tests, so these deletions are delivered by hand before the next test starts.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    static int Open(int port)
    {
        return OpenComConfig(port, "", 19200, 0, 8, 1, kComQueueSize, kComQueueSize);
    }
    static void Install(Recorder& r)
    {
        ASSERT_EQ(InstallComCallback(1, LWRS_RECEIVE, 36, 0x55, RecordFrame, &r), 0);
    }
    void Wait(int waiting) const
    {
        // The count must match exactly: more bytes than expected fail just as fewer do, and so
        // does a negative error code. The last count is printed with the failure.
        ASSERT_TRUE(PumpUntil([&] { return GetInQLen(1) == waiting; })) << GetInQLen(1);
    }

    // Destroyed after TearDown, so the port is closed while the master is still open, unless the
    // test has unplugged it.
    Pty pty_;
    static inline std::unique_ptr<QCoreApplication> app_;
};

TEST_F(SerialTest, ReturnsTheErrorCodesOfBadCalls)
{
    uint8_t byte = 0;
    const std::span<uint8_t> one(&byte, 1);
    // Lambdas without captures convert to plain function pointers, which gives all these calls one
    // signature and lets one loop check them. Just ComWrt and ComRd use the span.
    const auto calls = std::to_array<std::pair<const char*, int (*)(int, std::span<uint8_t>)>>({
        {"CloseCom", [](int p, std::span<uint8_t>) { return CloseCom(p); }},
        {"SetComTime", [](int p, std::span<uint8_t>) { return SetComTime(p, 1.5); }},
        {"SetCTSMode", [](int p, std::span<uint8_t>) { return SetCTSMode(p, 0); }},
        {"FlushInQ", [](int p, std::span<uint8_t>) { return FlushInQ(p); }},
        {"FlushOutQ", [](int p, std::span<uint8_t>) { return FlushOutQ(p); }},
        {"ComWrt", [](int p, std::span<uint8_t> b) { return ComWrt(p, b); }},
        {"ComRd", [](int p, std::span<uint8_t> b) { return ComRd(p, b); }},
        {"GetInQLen", [](int p, std::span<uint8_t>) { return GetInQLen(p); }},
        {"InstallComCallback",
         [](int p, std::span<uint8_t>) { return InstallComCallback(p, 0, 36, 0x55, nullptr, nullptr); }},
    });
    for (const auto& [name, call] : calls) {
        EXPECT_EQ(call(0, one), kInvalidPortNum) << name;
        EXPECT_EQ(call(kMaxComPort + 1, one), kInvalidPortNum) << name;
        // Port 2 is a valid number that nothing has opened at this point, which separates "not
        // open" from "no such port".
        EXPECT_EQ(call(2, one), kPortNotOpen) << name;
    }

    struct Bad {
        int port;
        long baud;
        int parity, dataBits, stopBits, inQ, outQ;
        int expected;
    };
    // Each row breaks a single argument and keeps the others valid, so the expected code can come
    // from that argument alone. The rows with a good port number use port 2, which must still be
    // closed for the checks that follow.
    const auto bad = std::to_array<Bad>({
        {0, 19200, 0, 8, 1, 4096, 4096, kInvalidPortNum},
        {256, 19200, 0, 8, 1, 4096, 4096, kInvalidPortNum},
        {-1, 19200, 0, 8, 1, 4096, 4096, kInvalidPortNum},
        {2, 0, 0, 8, 1, 4096, 4096, kInvalidParameter},
        {2, 19200, 3, 8, 1, 4096, 4096, kInvalidParameter},
        {2, 19200, -1, 8, 1, 4096, 4096, kInvalidParameter},
        {2, 19200, 0, 4, 1, 4096, 4096, kInvalidParameter},
        {2, 19200, 0, 9, 1, 4096, 4096, kInvalidParameter},
        {2, 19200, 0, 8, 3, 4096, 4096, kInvalidParameter},
        {2, 19200, 0, 8, 1, 0, 4096, kInvalidParameter},
        {2, 19200, 0, 8, 1, 4096, -5, kInvalidParameter},
        {2, 19200, 0, 8, 1, 1 << 30, 4096, kInvalidParameter},
    });
    for (const Bad& b : bad)
        EXPECT_EQ(OpenComConfig(b.port, pty_.slave, b.baud, b.parity, b.dataBits, b.stopBits,
                                b.inQ, b.outQ),
                  b.expected)
            << b.port << " " << b.baud << " " << b.parity << " " << b.dataBits << " "
            << b.stopBits << " " << b.inQ << " " << b.outQ;

    BindComPort(2, "/nonexistent/drav-tty");
    // The binding is accepted, and the missing device is noticed when the port is opened. The
    // error text has to name the path, and the failed open must leave the port closed.
    EXPECT_EQ(Open(2), kNoPortFound);
    EXPECT_NE(ComErrorText(2).find("/nonexistent/drav-tty"), std::string::npos) << ComErrorText(2);
    EXPECT_EQ(GetInQLen(2), kPortNotOpen);
    BindComPort(2, "");

    // Port 1 is open here, so these calls get past the port checks and are refused for their
    // parameters.
    EXPECT_EQ(SetComTime(1, -1.0), kInvalidParameter);
    EXPECT_EQ(SetCTSMode(1, 2), kInvalidParameter);
    EXPECT_EQ(InstallComCallback(1, LWRS_RECEIVE, 0, 0x55, RecordFrame, nullptr), kInvalidParameter);
    // A notify count above the queue size could never be reached, so the callback would never run.
    EXPECT_EQ(InstallComCallback(1, LWRS_RECEIVE, kComQueueSize + 1, 0x55, RecordFrame, nullptr),
              kInvalidParameter);
}

TEST_F(SerialTest, MapsPortNumbersToDevices)
{
#ifdef _WIN32
    EXPECT_EQ(ComPortDevice(200), "COM200");
#else
    // Port numbers start at 1 and ttyS numbers at 0, hence 199 for port 200.
    EXPECT_EQ(ComPortDevice(200), "/dev/ttyS199");
#endif
    // The fixture bound port 1, and a binding takes precedence over the numbered default.
    EXPECT_EQ(ComPortDevice(1), pty_.slave);
    EXPECT_EQ(ComPortDevice(0), "");
    EXPECT_EQ(ComPortDevice(kMaxComPort + 1), "");
}

TEST_F(SerialTest, WritesReachTheLineAlsoAfterReopeningTheSameNumber)
{
    const auto frame = Pattern(36, 0x40);
    EXPECT_EQ(SetCTSMode(1, 0), 0);
    EXPECT_EQ(ComWrt(1, frame), 36);
    EXPECT_EQ(pty_.Receive(36), frame);

    ASSERT_EQ(Open(1), 0); // open while open: closed and opened again
    EXPECT_EQ(ComWrt(1, frame), 36);
    EXPECT_EQ(pty_.Receive(36), frame);
}

TEST_F(SerialTest, CallbackWaitsForTheNotifyCount)
{
    Recorder r;
    Install(r);
    // One byte short of the notify count of 36.
    pty_.Send(Pattern(35));
    Wait(35);
    PumpFor(20ms);
    EXPECT_EQ(r.calls, 0);

    // The value 35 completes the sequence 0 to 35, so the recorded frame must equal Pattern(36).
    pty_.Send({35});
    ASSERT_TRUE(PumpUntil([&] { return r.calls > 0; }));
    PumpFor(20ms);
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.lastPort, 1);
    EXPECT_EQ(r.lastEvents, LWRS_RECEIVE);
    EXPECT_EQ(r.frames.at(0), Pattern(36));
}

TEST_F(SerialTest, CallbackReadsOneFrameOfFortyAndTheRestIsFlushed)
{
    Recorder r;
    Install(r);
    // The callback reads the values 7 to 42 and flushes the last four, 43 to 46. That leaves
    // nothing to cause a second call.
    pty_.Send(Pattern(40, 7));
    ASSERT_TRUE(PumpUntil([&] { return r.calls > 0; }));
    PumpFor(20ms);
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.frames.at(0), Pattern(36, 7));
    EXPECT_EQ(GetInQLen(1), 0);
}

TEST_F(SerialTest, CallbackIsNeverReenteredAndRunsAgainForAFrameStillWaiting)
{
    Recorder r;
    // Without the flush the second 36 bytes stay queued, and pumping inside the callback gives the
    // layer an opportunity to call it again too early. The second call must wait until the first
    // has returned.
    r.flush = false;
    r.pumpInside = true;
    Install(r);
    pty_.Send(Pattern(72));
    ASSERT_TRUE(PumpUntil([&] { return r.calls >= 2; }));
    PumpFor(20ms);
    EXPECT_EQ(r.calls, 2);
    EXPECT_EQ(r.maxDepth, 1);
    EXPECT_EQ(r.frames.at(0), Pattern(36));
    EXPECT_EQ(r.frames.at(1), Pattern(36, 36));
}

TEST_F(SerialTest, CallbackInstalledOverWaitingBytesRunsOnlyFromEventProcessing)
{
    pty_.Send(Pattern(36));
    Wait(36);
    Recorder r;
    Install(r);
    // No events have been processed since Install, so a call counted here would have come from
    // inside InstallComCallback itself.
    EXPECT_EQ(r.calls, 0);
    ASSERT_TRUE(PumpUntil([&] { return r.calls > 0; }));
    EXPECT_EQ(r.frames.at(0), Pattern(36));

    // An event mask of 0 removes the callback. The next 36 bytes then stay in the queue and the
    // count remains 1.
    ASSERT_EQ(InstallComCallback(1, 0, 36, 0x55, nullptr, nullptr), 0);
    pty_.Send(Pattern(36));
    Wait(36);
    PumpFor(20ms);
    EXPECT_EQ(r.calls, 1);
}

void CloseFromCallback(int port, int, void* data)
{
    *static_cast<int*>(data) += 1;
    CloseCom(port);
}

TEST_F(SerialTest, CallbackMayCloseItsPort)
{
    int calls = 0;
    ASSERT_EQ(InstallComCallback(1, LWRS_RECEIVE, 36, 0x55, CloseFromCallback, &calls), 0);
    // 80 bytes are two full notify counts and 8 more, so a second call would be due if the layer
    // went on after the callback closed the port.
    pty_.Send(Pattern(80));
    ASSERT_TRUE(PumpUntil([&] { return calls > 0; }));
    PumpFor(20ms);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(GetInQLen(1), kPortNotOpen);
}

TEST_F(SerialTest, PolledModeReadsRawBlocks)
{
    for (const std::size_t n : {72u, 128u}) {
        pty_.Send(Pattern(n, 3));
        Wait(static_cast<int>(n));
        std::array<uint8_t, kComQueueSize> buf{};
        // With no callback installed, the program asks for the length and reads exactly that many
        // bytes, so ComRd has nothing to wait for.
        const int len = GetInQLen(1);
        ASSERT_EQ(ComRd(1, std::span(buf).first(static_cast<std::size_t>(len))), len);
        EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + len), Pattern(n, 3));
        EXPECT_EQ(GetInQLen(1), 0);
    }
}

TEST_F(SerialTest, ComRdStopsAtTheEndOfItsSpan)
{
    pty_.Send(Pattern(72));
    Wait(72);
    std::array<uint8_t, 64> buf{};
    // The sent values run from 0 to 71, so 0xCC (204) cannot come from the line. If any of the 28
    // bytes behind the span changes, ComRd wrote too far.
    buf.fill(0xCC);
    EXPECT_EQ(ComRd(1, std::span(buf).first(36)), 36);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 36), Pattern(36));
    EXPECT_TRUE(std::all_of(buf.begin() + 36, buf.end(), [](uint8_t b) { return b == 0xCC; }));
    EXPECT_EQ(GetInQLen(1), 36);
}

TEST_F(SerialTest, ComRdWaitsUpToTheTimeOutForTheRest)
{
    pty_.Send(Pattern(10));
    std::thread late([&] {
        std::this_thread::sleep_for(50ms);
        pty_.Send(Pattern(26, 10));
    });
    std::array<uint8_t, 36> frame{};
    // The first 10 bytes are there or on their way and the other 26 follow after 50 ms, well
    // within the half second. No events are pumped meanwhile, so ComRd has to wait for the line
    // itself. A fatal assertion here would return before the join, and destroying a thread that
    // was not joined ends the program.
    EXPECT_EQ(ComRd(1, frame), 36);
    late.join();
    EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.end()), Pattern(36));

    ASSERT_EQ(SetComTime(1, 0.1), 0);
    pty_.Send(Pattern(5));
    EXPECT_EQ(ComRd(1, frame), 5); // fewer after the time-out

    // A span longer than the queue takes everything that comes within the time-out.
    ASSERT_EQ(SetComTime(1, 0.5), 0);
    std::thread more([&] {
        for (uint8_t i = 0; i < 3; ++i) {
            pty_.Send(Pattern(2000, i));
            std::this_thread::sleep_for(20ms);
        }
    });
    std::vector<uint8_t> big(6000);
    EXPECT_EQ(ComRd(1, big), 6000);
    more.join();
    // The pieces start with 0, 1 and 2, so the bytes from offset 4000 must be the third piece,
    // beginning with 2.
    EXPECT_EQ(std::vector<uint8_t>(big.begin() + 4000, big.end()), Pattern(2000, 2));
}

TEST_F(SerialTest, FlushInQDiscardsEverythingWaiting)
{
    pty_.Send(Pattern(100));
    Wait(100);
    ASSERT_EQ(FlushInQ(1), 0);
    EXPECT_EQ(GetInQLen(1), 0);
    // With a time-out of zero ComRd returns at once, so 0 bytes means that the flush left nothing
    // behind.
    ASSERT_EQ(SetComTime(1, 0.0), 0);
    std::array<uint8_t, 36> frame{};
    EXPECT_EQ(ComRd(1, frame), 0);

    pty_.Send(Pattern(36, 9)); // reading goes on after a flush
    Wait(36);
    EXPECT_EQ(ComRd(1, frame), 36);
    EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.end()), Pattern(36, 9));
}

TEST_F(SerialTest, FloodingLineKeepsQueueAndMemoryBounded)
{
    constexpr std::size_t kFlood = 8u << 20;
    const long before = ResidentKiB();
    std::atomic<bool> done{false};
    std::thread flood([&] {
        const auto chunk = Pattern(4096);
        std::size_t sent = 0;
        // The deadline ends the thread even when the line stops taking bytes; otherwise the loop
        // below would wait for done forever.
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (sent < kFlood && std::chrono::steady_clock::now() < end) {
            pollfd pfd{pty_.master, POLLOUT, 0};
            if (poll(&pfd, 1, 50) > 0) {
                const ssize_t w = write(pty_.master, chunk.data(), chunk.size());
                // A write may take fewer bytes than offered or fail, so just what was really taken
                // counts towards the 8 MiB.
                sent += w > 0 ? static_cast<std::size_t>(w) : 0;
            }
        }
        done = true;
    });
    int most = 0;
    while (!done) {
        QCoreApplication::processEvents();
        most = std::max(most, GetInQLen(1));
    }
    flood.join();
    PumpFor(20ms);
    most = std::max(most, GetInQLen(1));
    // Equality checks both directions: the flood did fill the queue, and the queue never held more
    // than its size.
    EXPECT_EQ(most, kComQueueSize);
    // The limit of 4096 KiB is half of the 8 MiB sent, so a layer that stored the whole flood
    // would exceed it.
    EXPECT_LT(ResidentKiB() - before, 4096) << "KiB grown while " << kFlood << " bytes arrived";

    ASSERT_EQ(FlushInQ(1), 0);
    pty_.Send(Pattern(36));
    // Exactly 36 must be waiting, so bytes of the flood that turned up after the flush would fail
    // this too.
    Wait(36);
}

// Requests go straight to an idle line's driver; once the driver is full they queue behind
// what it did not take. Nothing may be lost or reordered at that change-over, in either way.
TEST_F(SerialTest, FramesWrittenIntoALineThatFillsUpArriveWholeAndInOrder)
{
    ASSERT_EQ(SetComTime(1, 2.0), 0);
    // 36 times 8000 is 288000 bytes.
    constexpr std::size_t kFrame = 36, kFrames = 8000; // well beyond what a pty holds
    std::vector<uint8_t> sent;
    std::vector<uint8_t> got;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        std::this_thread::sleep_for(200ms); // the line fills up meanwhile
        got = pty_.Receive(kFrame * kFrames);
        done = true;
    });
    for (std::size_t i = 0; i < kFrames; ++i) {
        // Neighbouring frames start 7 apart, so an exchange of two of them shows. The start wraps
        // at 256: frame 37 begins at 259 - 256 = 3.
        const auto frame = Pattern(kFrame, static_cast<uint8_t>(i * 7));
        ASSERT_EQ(ComWrt(1, frame), static_cast<int>(kFrame)) << "frame " << i;
        sent.insert(sent.end(), frame.begin(), frame.end());
    }
    // Qt writes the rest of what it queued from event processing.
    const bool drained = PumpUntil([&] { return done.load(); });
    reader.join();
    ASSERT_TRUE(drained);
    EXPECT_EQ(got, sent);
}

TEST_F(SerialTest, OutputQueueIsBoundedWhenTheLineDoesNotDrain)
{
    ASSERT_EQ(SetComTime(1, 0.1), 0);
    const std::vector<uint8_t> big(1u << 20, 0x5A);
    // Nobody reads the master, so ComWrt can place just what the driver and the output queue hold.
    // It must accept at least a full queue, yet less than the whole 1 MiB.
    const int queued = ComWrt(1, big);
    EXPECT_GE(queued, kComQueueSize);
    EXPECT_LT(queued, static_cast<int>(big.size()));
    EXPECT_EQ(FlushOutQ(1), 0);
}

TEST_F(SerialTest, VanishedDeviceGivesNegativeResultsUntilReopened)
{
    Recorder r;
    Install(r);
    // Ten bytes are below the notify count, so the callback is not due before the line goes, and
    // it must not be called because of the loss either.
    pty_.Send(Pattern(10));
    Wait(10);
    pty_.Unplug();
    // Noticed by event processing alone (the dead line must not keep the loop busy).
    ASSERT_TRUE(PumpUntil([] { return !ComErrorText(1).empty(); }));
    // The ten bytes received earlier do not count any more: the loss of the device wins over what
    // was waiting. These checks ask for a negative value, not for a particular code.
    EXPECT_LT(GetInQLen(1), 0);
    std::array<uint8_t, 36> frame{};
    EXPECT_LT(ComRd(1, frame), 0);
    EXPECT_LT(ComWrt(1, frame), 0);
    EXPECT_LT(FlushInQ(1), 0);
    PumpFor(20ms);
    EXPECT_EQ(r.calls, 0);
    EXPECT_EQ(CloseCom(1), 0);

    // This local Pty is destroyed at the end of the test body, so TearDown closes port 1 on a line
    // whose master has already gone.
    Pty replacement;
    BindComPort(1, replacement.slave);
    ASSERT_EQ(Open(1), 0);
    EXPECT_EQ(ComWrt(1, frame), 36);
    EXPECT_EQ(replacement.Receive(36).size(), 36u);
}

} // namespace
