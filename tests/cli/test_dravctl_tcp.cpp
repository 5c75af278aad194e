// dravctl over tcp:// (a serial device server's raw port): the virtual sensor on a loopback
// TCP port, in-process and as drav-sim --tcp, with the sensor's answers in each frame-start mode.
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>

#include "frame_starts.h"
#include "process_run.h"
#include "sim/sim.h"

namespace {

class DravctlTcpTest : public ::testing::Test {
protected:
    void Start()
    {
        SimConfig cfg;
        cfg.wireTime = false;
        cfg.transport = sim::Transport::Tcp;
        ApplyFrameStart(cfg);
        sensor = std::make_unique<VirtualSensor>(cfg);
        std::string error;
        ASSERT_TRUE(sensor->start(error)) << error;
        device = QString::fromStdString(sensor->devicePath());
        ASSERT_TRUE(device.startsWith("tcp://127.0.0.1:")) << device.toStdString();
    }
    ProcessRun On(QStringList args) { return Ctl(QStringList{"--port", device} + args); }

    std::unique_ptr<VirtualSensor> sensor;
    QString device;
    QTemporaryDir dir;
};

using DravctlTcp = ForEachFrameStart<DravctlTcpTest>;

// Each run is a new client of the same sensor: one that left frees the port for the next.
TEST_P(DravctlTcp, IdentifyGetSendAndStreamOverTcp)
{
    Start();
    const QString file = dir.filePath("set.ini");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[PARA0]\r\nPower = 613\r\n[PARA1]\r\nVideo-Thd-Fix = 47\r\n");
    }
    struct Case {
        QStringList args;
        std::string out; // part of stdout
        std::string err; // part of stderr
    };
    const Case cases[] = {
        {{"identify"}, "device:        " + device.toStdString() + "\n", ""},
        {{"get"}, "[PARA0]\r\nPower = 500\r\n", ""},
        {{"send", file}, "", ""},
        {{"get"}, "Power = 613\r\n", ""},
        {{"stream", "--count", "50", "--no-header"}, "\n50 ", "50 frames in"},
    };
    for (const Case& c : cases) {
        const ProcessRun r = On(c.args);
        EXPECT_EQ(r.code, 0) << c.args.join(' ').toStdString() << "\n" << r.err;
        EXPECT_TRUE(Has(r.out, c.out)) << c.args.join(' ').toStdString() << " printed:\n" << r.out;
        EXPECT_TRUE(Has(r.err, c.err)) << r.err;
    }
    // What the sensor holds, not what dravctl said.
    EXPECT_EQ(sensor->ramHalf(0)[0], 613);
    EXPECT_EQ(sensor->ramHalf(1)[0], 47);
    EXPECT_GE(sensor->requestCount(8), 50);
}

// A raw connection cannot tell the server a new rate: the sensor is never told one.
TEST_P(DravctlTcp, BaudChangeIsRefusedAndTheSensorKeepsItsRate)
{
    Start();
    for (const QStringList& args : {QStringList{"baud", "3"}, QStringList{"--json", "baud", "0"}}) {
        const ProcessRun r = On(args);
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_TRUE(Has(r.err, "dravctl: " + device.toStdString() + ": baud: Baud rate not changed: " +
                                   device.toStdString() + " is a raw TCP link"))
            << r.err;
    }
    EXPECT_EQ(sensor->requestCount(190), 0);
    EXPECT_EQ(sensor->baudIndex(), 1);
    EXPECT_EQ(On({"identify"}).code, 0);
}

// The sensor closes the connection mid-stream: a device gone, said so, nothing crashes.
TEST_P(DravctlTcp, PeerClosingMidStreamEndsTheStream)
{
    SimConfig cfg;
    cfg.wireTime = false;
    cfg.transport = sim::Transport::Tcp;
    cfg.unplugAfter = 12;
    ApplyFrameStart(cfg);
    sensor = std::make_unique<VirtualSensor>(cfg);
    std::string error;
    ASSERT_TRUE(sensor->start(error)) << error;
    device = QString::fromStdString(sensor->devicePath());
    const ProcessRun r = On({"--timeout", "0.3", "stream", "--count", "100"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(Has(r.err, "Timeout")) << r.err;
    EXPECT_TRUE(sensor->unplugged());
    // Unplugged for good: the port refuses connections, which is an absent device.
    const ProcessRun again = On({"identify"});
    EXPECT_EQ(again.code, 5) << again.err;
    EXPECT_TRUE(Has(again.err, "cannot connect to " + device.toStdString() + ": connection refused")) << again.err;
}

INSTANTIATE_TEST_SUITE_P(FrameStarts, DravctlTcp, EveryFrameStart(), FrameStartName);

TEST(DravctlTcpAddress, BadAddressesAreRefusedBeforeAnythingIsSent)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const std::string refused = "tcp://127.0.0.1:" + std::to_string(closed.serverPort());
    closed.close();
    struct Case {
        std::string port;
        int code;
        std::string err;
    };
    const Case cases[] = {
        {"tcp://:4001", 2, "--port no host in tcp://:4001 (tcp://HOST:PORT)"},
        {"tcp://sensor", 2, "--port no port in tcp://sensor (tcp://HOST:PORT)"},
        {"tcp://sensor:0", 2, "--port bad port in tcp://sensor:0: 1..65535"},
        {"tcp://sensor:65536", 2, "bad port"},
        {refused, 5, "open: Cannot open port: cannot connect to " + refused + ": connection refused"},
    };
    for (const Case& c : cases) {
        const ProcessRun r = Ctl({"--port", QString::fromStdString(c.port), "identify"});
        EXPECT_EQ(r.code, c.code) << c.port << "\n" << r.err;
        EXPECT_TRUE(Has(r.err, c.err)) << c.port << "\n" << r.err;
    }
}

// drav-sim --tcp 0 prints the address it chose, serves one client at a time (another gets no
// answer while one is served), waits for the next, and stops on SIGTERM.
TEST(DravSimTcp, ServesOneClientAtATimeUntilStopped)
{
    QProcess sim;
    sim.start(DRAV_SIM_EXE, {"--tcp", "0", "--no-wire-time"});
    ASSERT_TRUE(sim.waitForStarted(5000));
    ASSERT_TRUE(sim.waitForReadyRead(5000));
    const QString address = QString::fromUtf8(sim.readLine()).trimmed();
    ASSERT_TRUE(address.startsWith("tcp://127.0.0.1:")) << address.toStdString();

    EXPECT_EQ(Ctl({"--port", address, "identify"}).code, 0);
    {
        QTcpSocket holder; // a client that stays connected, served first
        holder.connectToHost("127.0.0.1", static_cast<quint16>(address.section(':', 2).toUInt()));
        ASSERT_TRUE(holder.waitForConnected(2000));
        const ProcessRun waiting = Ctl({"--port", address, "--timeout", "0.3", "identify"});
        EXPECT_EQ(waiting.code, 1) << waiting.err;
    }
    EXPECT_EQ(Ctl({"--port", address, "identify"}).code, 0);

    ::kill(static_cast<pid_t>(sim.processId()), SIGTERM);
    ASSERT_TRUE(sim.waitForFinished(5000));
    EXPECT_EQ(sim.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sim.exitCode(), 0);
}

} // namespace
