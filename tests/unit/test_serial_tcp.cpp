// The serial layer on a tcp:// line: the address forms, and a raw TCP peer in the test's place
// of a serial device server (exchanges, notify count, bounded queue, the peer going away, and
// why a connection was not made).
#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "core_app.h"
#include "platform/serial.h"

namespace {

using namespace std::chrono_literals;

// Runs a table of typed addresses through TcpDeviceOf, which returns the full device name or
// refuses with a reason. Ports are tried at both limits: 65535 passes, 0 and 65536 do not, and a
// number of twenty digits must be refused rather than wrap into the valid range.
TEST(TcpAddress, WellFormedAddressesOnlyAndWhyNot)
{
    struct Case {
        const char* typed;  // as given to TcpDeviceOf
        const char* device; // empty: refused
        const char* why;    // part of the reason when refused
    };
    const Case cases[] = {
        {"127.0.0.1:4001", "tcp://127.0.0.1:4001", ""},
        {"tcp://serial-server.plant.example:65535", "tcp://serial-server.plant.example:65535", ""},
        {"[::1]:4001", "tcp://[::1]:4001", ""},
        {"tcp://:4001", "", "no host in tcp://:4001"},
        {"sensor", "", "no port in tcp://sensor"},
        {"sensor:", "", "no port in tcp://sensor:"},
        {"sensor:0", "", "bad port in tcp://sensor:0: 1..65535"},
        {"sensor:65536", "", "bad port"},
        {"sensor:40x1", "", "bad port"},
        {"sensor:99999999999999999999", "", "bad port"},
        {"sen sor:4001", "", "bad host"},
        {"user@sensor:4001", "", "bad host"},
        {"sensor/../x:4001", "", "bad host"},
        {"[::1:4001", "", "no host"},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(TcpDeviceOf(c.typed, why), c.device) << c.typed;
        // The reason need just contain the expected part, which lets short entries such as "bad
        // port" stand for a longer message.
        EXPECT_NE(why.find(c.why), std::string::npos) << c.typed << ": " << why;
    }
    TcpAddress a;
    std::string why;
    ASSERT_TRUE(ParseTcpAddress("tcp://[::1]:4001", a, why));
    // The parsed host comes without the brackets, which belong to the address form alone.
    EXPECT_EQ(a.host, "::1");
    EXPECT_EQ(a.port, 4001);
    // The prefix alone decides: this address has no port, and opening it would be refused, but it
    // still counts as a TCP address.
    EXPECT_TRUE(IsTcpAddress("tcp://x"));
    EXPECT_FALSE(IsTcpAddress("/dev/ttyUSB0"));
}

std::vector<uint8_t> Pattern(std::size_t n)
{
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), uint8_t{0});
    return v;
}

struct Calls {
    int count = 0;
    std::vector<uint8_t> frame;
};

void TakeFrame(int port, int, void* data)
{
    auto& c = *static_cast<Calls*>(data);
    ++c.count;
    c.frame.resize(36);
    // The first resize offers ComRd 36 bytes, the second cuts the frame to what was read. An error
    // code becomes 0 and leaves the frame empty. Each call replaces the frame of the one before.
    c.frame.resize(static_cast<std::size_t>(std::max(ComRd(port, c.frame), 0)));
}

// The test is both ends of the connection in one thread: port 1 connects to a server on the
// loopback interface, and peer is the accepted socket. Each test starts with the line connected
// and ends with the binding removed.
class TcpLineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { CoreApplicationForSuite::Begin(); }

    void SetUp() override
    {
        // Port 0 lets the system choose a free port, so its number is known, and the device name
        // can be built, after listen has succeeded.
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        device = "tcp://127.0.0.1:" + std::to_string(server.serverPort());
        BindComPort(1, device);
        // This connect can finish before the server accepts it, because the system completes the
        // handshake for a listening socket. The order of open first and accept second therefore
        // works within one thread.
        ASSERT_EQ(OpenComConfig(1, "", 38400, 0, 8, 1, kComQueueSize, kComQueueSize), 0) << ComErrorText(1);
        ASSERT_TRUE(server.waitForNewConnection(2000));
        peer.reset(server.nextPendingConnection());
        ASSERT_EQ(SetComTime(1, 0.5), 0);
    }
    void TearDown() override
    {
        CloseCom(1);
        BindComPort(1, "");
        peer.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void PeerSends(const std::vector<uint8_t>& bytes)
    {
        // flush hands over as much as the socket takes at once. What is left of a large block goes
        // out later, during event processing.
        peer->write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
        peer->flush();
    }

    QTcpServer server;
    // The socket is also a child of the server. Being declared after it, peer is destroyed first
    // and leaves the server's list of children, so it is not deleted twice.
    std::unique_ptr<QTcpSocket> peer;
    std::string device;
};

TEST_F(TcpLineTest, ExchangesAsOnASerialLine)
{
    EXPECT_EQ(ComBaudRate(1), 38400); // the nominal rate, for wire time and line share
    EXPECT_TRUE(ComRateFixed(1));
    EXPECT_EQ(SetCTSMode(1, 0), 0);
    const auto request = Pattern(36);
    ASSERT_EQ(ComWrt(1, request), 36);
    QByteArray heard;
    // TCP keeps no message boundaries, so the 36 bytes may arrive in several parts and are
    // collected until complete or until a second passes without any.
    while (heard.size() < 36 && peer->waitForReadyRead(1000))
        heard += peer->readAll();
    EXPECT_EQ(heard, QByteArray(reinterpret_cast<const char*>(request.data()), 36));

    // The callback comes once the notify count is there, from event processing.
    Calls calls;
    ASSERT_EQ(InstallComCallback(1, LWRS_RECEIVE, 36, 0x55, TakeFrame, &calls), 0);
    PeerSends(std::vector<uint8_t>(request.begin(), request.begin() + 20));
    ASSERT_TRUE(PumpUntil([] { return GetInQLen(1) == 20; }));
    // 20 of the 36 bytes are waiting, so no call is due. The remaining 16 reach the notify count.
    EXPECT_EQ(calls.count, 0);
    PeerSends(std::vector<uint8_t>(request.begin() + 20, request.end()));
    ASSERT_TRUE(PumpUntil([&] { return calls.count > 0; }));
    EXPECT_EQ(calls.frame, request);

    // Polled: a wait on the line alone, then a read, and a flush that empties the queue.
    ASSERT_EQ(InstallComCallback(1, 0, 36, 0, nullptr, nullptr), 0);
    PeerSends(Pattern(128));
    EXPECT_EQ(WaitInQLen(1, 128, 2.0), 128);
    std::vector<uint8_t> block(100);
    // 100 of the 128 bytes are read, which leaves 28 for the flush to discard.
    EXPECT_EQ(ComRd(1, block), 100);
    EXPECT_EQ(FlushInQ(1), 0);
    EXPECT_EQ(GetInQLen(1), 0);
}

TEST_F(TcpLineTest, FloodingPeerKeepsTheQueueBounded)
{
    const std::vector<uint8_t> flood(1u << 20, 0xA5);
    PeerSends(flood);
    int most = 0;
    const auto end = std::chrono::steady_clock::now() + 1s;
    // The loop runs the full second, because the same event processing sends the peer's remaining
    // bytes and receives them on the port. The maximum must equal the queue size: filled, but
    // never exceeded.
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents();
        most = std::max(most, GetInQLen(1));
    }
    EXPECT_EQ(most, kComQueueSize);
}

TEST_F(TcpLineTest, PeerClosingIsADeviceGoneUntilReopened)
{
    PeerSends(Pattern(10));
    ASSERT_TRUE(PumpUntil([] { return GetInQLen(1) == 10; }));
    peer->close();
    ASSERT_TRUE(PumpUntil([] { return ComLineGone(1); }));
    // The reason is kept under the device name, so the text tells which line was lost.
    EXPECT_EQ(ComErrorText(1), device + ": connection closed");
    std::array<uint8_t, 36> frame{};
    EXPECT_LT(ComRd(1, frame), 0);
    EXPECT_LT(ComWrt(1, frame), 0);
    EXPECT_EQ(CloseCom(1), 0);
    // Closing the port also ends the "gone" state.
    EXPECT_FALSE(ComLineGone(1));

    // The binding to the server's address has survived the close, so no device is given. The
    // server still listens and accepts this as a second connection.
    ASSERT_EQ(OpenComConfig(1, "", 19200, 0, 8, 1, kComQueueSize, kComQueueSize), 0);
    ASSERT_TRUE(server.waitForNewConnection(2000));
    peer.reset(server.nextPendingConnection());
    EXPECT_EQ(ComWrt(1, frame), 36);
    EXPECT_TRUE(peer->waitForReadyRead(1000));
}

TEST(TcpLineOpen, ConnectFailuresSayWhy)
{
    CoreApplicationForSuite::Begin();
    QTcpServer closed;
    // Listening and closing again yields a port number on which nothing listens any more, so that
    // a connect to it is refused.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const std::string refused = "tcp://127.0.0.1:" + std::to_string(closed.serverPort());
    closed.close();
    struct Case {
        std::string device;
        int code;
        ComCause cause;
        std::string text;
    };
    // The .invalid domain is reserved and never resolves, which makes the second row fail at the
    // name lookup. The third has no port and is refused as a parameter error, not as a failed
    // connection.
    const Case cases[] = {
        {refused, kCannotOpenPort, ComCause::NoDevice, "cannot connect to " + refused + ": connection refused"},
        {"tcp://no-such-host.invalid:4001", kCannotOpenPort, ComCause::NoDevice,
         "cannot connect to tcp://no-such-host.invalid:4001: host not found"},
        {"tcp://127.0.0.1", kInvalidParameter, ComCause::Other, "no port in tcp://127.0.0.1 (tcp://HOST:PORT)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OpenComConfig(2, c.device, 19200, 0, 8, 1, kComQueueSize, kComQueueSize), c.code) << c.device;
        EXPECT_EQ(ComOpenCause(2), c.cause) << c.device;
        EXPECT_EQ(ComErrorText(2), c.text);
        // A failed open must leave the port closed, while its cause and text can still be asked
        // for.
        EXPECT_EQ(CloseCom(2), kPortNotOpen);
    }
}

} // namespace
