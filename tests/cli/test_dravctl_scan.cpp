// dravctl scan as a script and a person see it: each try shown on a terminal's stderr and
// the line cleared again, JSON Lines whose model and firmware mean what identify's do, and a
// --port that names no device (a regular file, a directory, a FIFO) refused as a usage error.
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "process_run.h"
#include "sim/sim.h"

namespace {

// dravctl with args; its stderr goes to `stderrPath` (opened as no controlling terminal) when
// one is given.
ProcessRun Dravctl(const QStringList& args, const std::string& stderrPath = {})
{
    ProcessIo io;
    // The lambda holds stderrPath by reference, which is sound because io is a local and
    // RunProcess returns before the parameter goes away.
    if (!stderrPath.empty())
        io.inChild = [&stderrPath] {
            // O_NOCTTY keeps the open from making the terminal the child's controlling one. A
            // failure leaves through _exit, so no exit handlers or buffers copied from the parent
            // run in the child, and the test sees 126 as the exit code.
            const int fd = ::open(stderrPath.c_str(), O_WRONLY | O_NOCTTY);
            if (fd < 0 || ::dup2(fd, 2) < 0)
                _exit(126);
        };
    io.finishMs = 30000;
    return RunProcess(DRAV_CTL_EXE, args, io);
}

QJsonObject Object(const std::string& line)
{
    // Text that is not a JSON object gives an empty object, so a bad line shows up as failed field
    // comparisons and not as a crash.
    return QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
}

// Each test gets its own sensor, and device is read only after start has succeeded.
class DravctlScan : public ::testing::Test {
protected:
    void SetUp() override
    {
        SimConfig cfg;
        cfg.wireTime = false;
        cfg.baudIndex = 1; // 19200: the scan tries 9600 first
        sensor = std::make_unique<VirtualSensor>(cfg);
        std::string error;
        ASSERT_TRUE(sensor->start(error)) << error;
        device = QString::fromStdString(sensor->devicePath());
    }
    std::unique_ptr<VirtualSensor> sensor;
    QString device;
};

TEST_F(DravctlScan, ModelAndFirmwareMeanWhatIdentifysDo)
{
    const ProcessRun scan = Dravctl({"--json", "--timeout", "0.3", "scan", "--port", device});
    ASSERT_EQ(scan.code, 0) << scan.err;
    // Exactly one line is required before parsing, since Object takes the whole output as one
    // document and a second hit would make it invalid.
    ASSERT_EQ(std::count(scan.out.begin(), scan.out.end(), '\n'), 1) << scan.out;
    const QJsonObject hit = Object(scan.out);
    const ProcessRun identify = Dravctl({"--json", "identify", "--port", device});
    ASSERT_EQ(identify.code, 0) << identify.err;
    const QJsonObject id = Object(identify.out);

    EXPECT_EQ(hit["device"].toString(), device);
    EXPECT_EQ(hit["baud"].toInt(), 19200);
    EXPECT_EQ(hit["model"].toString(), "DRAV-75");
    EXPECT_EQ(hit["firmware"].toString(), "3.22");
    EXPECT_EQ(hit["summary"].toString(), "DRAV-75, firmware V3.22");
    // The values are compared as JSON values, so a number in one command and a string in the other
    // would differ too.
    for (const char* key : {"model", "firmware", "firmwareText"})
        EXPECT_EQ(hit[key], id[key]) << key;
}

TEST_F(DravctlScan, EachTryIsShownOnATerminalAndTheLineClearedBeforeTheResult)
{
    // O_NONBLOCK lets the read loop below end once the terminal's buffer is drained; with the
    // slave still held open, a blocking read would wait forever.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    const int keep = ::open(slave.c_str(), O_RDWR | O_NOCTTY); // no hang-up when dravctl ends
    ASSERT_GE(keep, 0);

    const ProcessRun scan = Dravctl({"--timeout", "0.3", "scan", "--port", device}, slave);
    std::string shown;
    char buf[4096];
    // dravctl has ended by now, so everything it showed is already waiting in the terminal. The
    // loop stops at the first read that returns nothing or an error.
    for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;)
        shown.append(buf, static_cast<size_t>(n));
    ::close(keep);
    ::close(master);

    EXPECT_EQ(scan.code, 0);
    const std::string d = device.toStdString();
    // Each try starts with a carriage return and ends with ESC [K, which erases what a longer
    // earlier text left to the right. The sensor answers at the second rate, so two tries appear,
    // then a return and an erase that leave the line blank.
    EXPECT_EQ(shown, "\rdravctl: scanning " + d + " at 9600 baud...\033[K\rdravctl: scanning " + d +
                         " at 19200 baud...\033[K\r\033[K");
    EXPECT_EQ(scan.out, d + "\t19200\tDRAV-75, firmware V3.22\tDRAV-75 V3.22 virtual sensor\n")
        << "no progress where stdout goes";
}

TEST(DravctlPortArgument, APathThatIsNoDeviceIsAUsageErrorNamingIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string file = dir.filePath("settings.ini").toStdString();
    const std::string fifo = dir.filePath("fifo").toStdString();
    const std::string socketPath = dir.filePath("socket").toStdString();
    std::ofstream(file) << "[CONNECTION]\n";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Strictly less leaves room for the terminating zero, which the zeroed addr already supplies.
    ASSERT_LT(socketPath.size(), sizeof addr.sun_path);
    std::copy(socketPath.begin(), socketPath.end(), addr.sun_path);
    // Binding is what creates the socket's entry in the directory; no listener is needed for its
    // file type to be seen.
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    const std::pair<std::string, const char*> cases[] = {
        {file, "a regular file"}, {dir.path().toStdString(), "a directory"}, {fifo, "a FIFO"}, {socketPath, "a socket"}};
    // Both commands must give 2 here, although a scan of an absent port ends with 1.
    for (const auto& [path, kind] : cases)
        for (const char* command : {"identify", "scan"}) {
            SCOPED_TRACE(path + " " + command);
            const ProcessRun r = Dravctl({"--port", QString::fromStdString(path), command});
            EXPECT_EQ(r.code, 2);
            EXPECT_EQ(r.err, "dravctl: --port " + path + " is " + kind + ", not a serial device\nTry 'dravctl --help'.\n");
            EXPECT_TRUE(r.out.empty()) << r.out;
        }
    close(sock);
}

} // namespace
