// dravctl end to end: the executable against the virtual sensor on a real pseudo-terminal.
#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "sim/sim.h"

namespace {

struct CtlRun {
    int code = -1000;
    std::string out, err;
    double seconds = 0.0;
};

CtlRun Ctl(const QStringList& args)
{
    QProcess p;
    QElapsedTimer clock;
    clock.start();
    p.start(DRAV_CTL_EXE, args);
    CtlRun r;
    if (!p.waitForStarted(10000) || !p.waitForFinished(60000))
        return r;
    r.seconds = clock.elapsed() / 1000.0;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2000;
    r.out = p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    return r;
}

class Dravctl : public ::testing::Test {
protected:
    void Start(SimConfig cfg = {})
    {
        cfg.wireTime = false;
        sensor = std::make_unique<VirtualSensor>(cfg);
        std::string error;
        ASSERT_TRUE(sensor->start(error)) << error;
        device = QString::fromStdString(sensor->devicePath());
    }
    CtlRun On(QStringList args) { return Ctl(QStringList{"--port", device} + args); }
    QString Path(const char* name) const { return dir.filePath(name); }
    static QByteArray Read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static void Write(const QString& path, const QByteArray& text)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }

    std::unique_ptr<VirtualSensor> sensor;
    QString device;
    QTemporaryDir dir;
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(Dravctl, SubcommandsAnswerWithTheirTextAndExitCode)
{
    Start();
    struct Case {
        QStringList args;
        int code;
        std::string out; // part of stdout
    };
    const Case cases[] = {
        {{"identify"}, 0, "family:        DRAV (served)"},
        {{"get"}, 0, "[PARA0]\nPower = 500\n"},
        {{"get", "--eeprom"}, 0, "[PARA1]\nVideo-Thd-Fix = "},
        {{"teach"}, 0, "New setpoint value teached! Teach-Value = "},
        {{"reset"}, 0, "Reset of analog-output Max/Min OK!"},
        {{"save-threshold", "120"}, 0, "Auto video-threshold saved in EEPROM!"},
        {{"stream", "--count", "3"}, 0, "3 "},
    };
    for (const Case& c : cases) {
        const CtlRun r = On(c.args);
        EXPECT_EQ(r.code, c.code) << c.args.join(' ').toStdString() << "\n" << r.err;
        EXPECT_TRUE(Has(r.out, c.out)) << c.args.join(' ').toStdString() << " printed:\n" << r.out;
    }
    EXPECT_EQ(sensor->requestCount(6), 1);  // teach
    EXPECT_EQ(sensor->requestCount(11), 1); // reset
    EXPECT_EQ(sensor->requestCount(13), 1); // threshold storage
}

TEST_F(Dravctl, IdentifyAsJsonNamesModelPixelsAndFirmware)
{
    SimConfig cfg;
    cfg.firmware = 321;
    Start(cfg);
    const CtlRun r = On({"--json", "identify"});
    ASSERT_EQ(r.code, 0) << r.err;
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
    EXPECT_EQ(o["served"].toBool(), true);
    EXPECT_EQ(o["firmware"].toString(), "3.21");
    EXPECT_EQ(o["family"].toString(), "DRAV");
    EXPECT_GT(o["pixels"].toInt(), 0);
    EXPECT_EQ(o["device"].toString(), device);
}

TEST_F(Dravctl, RefusedFamilyAndOldFirmwareEndWithOne)
{
    struct Case {
        sim::Family family;
        int firmware;
        std::string out, err;
    };
    const Case cases[] = {
        {sim::Family::NX, 322, "(refused)", "refused: firmware \"K-VEM-NX"},
        {sim::Family::QA, 322, "(refused)", "refused"},
        {sim::Family::Drav, 309, "(refused)", "refused: firmware 309 is older than 3.10"},
    };
    for (const Case& c : cases) {
        SimConfig cfg;
        cfg.family = c.family;
        cfg.firmware = c.firmware;
        Start(cfg);
        const CtlRun r = On({"identify"});
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(Has(r.err, device.toStdString() + ": identify: " + c.err.substr(0, 8))) << r.err;
        EXPECT_TRUE(Has(r.err, c.err)) << r.err;
        EXPECT_TRUE(Has(r.out, c.out)) << r.out;
        sensor.reset();
    }
}

TEST_F(Dravctl, UnansweredLineEndsWithOneWithinTheTimeout)
{
    SimConfig cfg;
    cfg.faults[sim::kAllCodes] = sim::Fault{sim::FaultKind::Silent};
    Start(cfg);
    const CtlRun r = On({"--timeout", "0.4", "get"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, device.toStdString() + ": get from RAM: Timeout")) << r.err;
    EXPECT_LT(r.seconds, 3.0); // one wait of 0.4 s plus the process start
}

TEST_F(Dravctl, GetThenSendLeavesTheSensorsWordsUnchanged)
{
    Start();
    // 32-bit extremes for the calibration values (low word first), 16-bit extremes in the
    // words without a range rule.
    std::array<uint16_t, 15> half0 = sensor->ramHalf(0), half1 = sensor->ramHalf(1);
    half0[6] = 65535;                 // Teach-Value
    half1[6] = 65535;                 // Lower-Video-Limit
    half1[8] = 65535;                 // Para9
    half1[9] = 0;                     // Para10
    half1[10] = 32768;                // Para11
    half1[11] = 0x0000, half1[12] = 0x8000; // um-Slope INT32_MIN
    half1[13] = 0xFFFF, half1[14] = 0xFFFF; // um-Offset -1
    sensor->setRamHalf(0, half0);
    sensor->setRamHalf(1, half1);

    const QString file = Path("DRAV-PARA.ini");
    const CtlRun get = On({"get", file});
    ASSERT_EQ(get.code, 0) << get.err;
    const QByteArray text = Read(file);
    EXPECT_TRUE(text.contains("um-Slope = -2147483648\r\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("um-Offset = -1\r\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("Teach-Value = 65535\r\n")) << text.toStdString();

    // Scramble the sensor, then the file must bring every word back.
    sensor->setRamHalf(0, sensor->eepromHalf(0));
    sensor->setRamHalf(1, sensor->eepromHalf(1));
    const CtlRun send = On({"send", file});
    ASSERT_EQ(send.code, 0) << send.err;
    EXPECT_EQ(sensor->requestCount(1), 2);
    EXPECT_EQ(sensor->ramHalf(0), half0);
    EXPECT_EQ(sensor->ramHalf(1), half1);
}

TEST_F(Dravctl, SendRepairsAndDryRunSendsNothing)
{
    Start();
    const QString file = Path("repair.ini");
    Write(file, "[PARA0]\r\nPower = 900\r\nAverage = 70000\r\n[PARA1]\r\num-Slope = 4294967295\r\n");
    const CtlRun dry = On({"send", "--dry-run", file});
    ASSERT_EQ(dry.code, 0) << dry.err;
    EXPECT_TRUE(Has(dry.out, "Power = 900\n")) << dry.out;
    EXPECT_TRUE(Has(dry.out, "Average = 256\n")) << dry.out; // low 16 bits 4464, then repaired
    EXPECT_TRUE(Has(dry.err, "repaired Average: 4464 -> 256")) << dry.err;
    EXPECT_EQ(sensor->requestCount(1), 0);
    EXPECT_EQ(sensor->requestCount(3), 0);

    const CtlRun eeprom = On({"send", "--eeprom", file});
    ASSERT_EQ(eeprom.code, 0) << eeprom.err;
    EXPECT_EQ(sensor->requestCount(3), 2);
    EXPECT_EQ(sensor->eepromHalf(0)[0], 900);
    EXPECT_EQ(sensor->eepromHalf(0)[9], 256);
}

TEST_F(Dravctl, StreamRowsEqualTheFramesTheSensorSent)
{
    Start();
    const QString csv = Path("run.csv");
    const CtlRun r = On({"stream", "--seconds", "0.5", "--csv", csv});
    ASSERT_EQ(r.code, 0) << r.err;
    const QList<QByteArray> lines = Read(csv).split('\n');
    ASSERT_GT(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("frame,time,ledge,redge,mvalue,um"));
    const int rows = static_cast<int>(lines.size()) - 2; // header, and the empty end after the last line end
    EXPECT_EQ(rows, sensor->requestCount(8));
    EXPECT_GT(rows, 3);
}

TEST_F(Dravctl, VideoBaudAndXflashAct)
{
    Start();
    const QString csv = Path("video.csv");
    const CtlRun video = On({"video", "--csv", csv});
    ASSERT_EQ(video.code, 0) << video.err;
    EXPECT_EQ(Read(csv).count('\n'), 257);

    const QString table = Path("XF-LINEAR.DAT");
    QByteArray numbers;
    for (int i = 0; i < 2048; ++i)
        numbers += QByteArray::number(i - 1000) + "\r\n";
    Write(table, numbers);
    const CtlRun xf = On({"xflash", table});
    ASSERT_EQ(xf.code, 0) << xf.err;
    EXPECT_EQ(sensor->xflashPage(2)[0], static_cast<uint16_t>(-1000 + 32767));
    EXPECT_EQ(sensor->xflashPage(9)[255], static_cast<uint16_t>(2047 - 1000 + 32767));

    const CtlRun baud = On({"baud", "3"});
    ASSERT_EQ(baud.code, 0) << baud.err;
    EXPECT_EQ(sensor->baudIndex(), 3);
    EXPECT_EQ(On({"--baud", "57600", "identify"}).code, 0);
}

TEST_F(Dravctl, UsageAndFileErrors)
{
    Start();
    Write(Path("short.dat"), "1\r\n2\r\n");
    struct Case {
        QStringList args;
        int code;
        std::string err;
    };
    const Case cases[] = {
        {{"frobnicate"}, 2, "unknown command frobnicate"},
        {{"save-threshold", "5"}, 2, "10..950"},
        {{"baud", "7"}, 2, "index 0..4"},
        {{"stream", "--count", "x"}, 2, "--count"},
        {{"send"}, 2, "send needs a parameter file"},
        {{"send", Path("missing.ini")}, 3, ": read " + Path("missing.ini").toStdString()},
        {{"xflash", Path("short.dat")}, 3, "holds 2 numbers, the sensor needs 2048"},
        {{"get", Path("no-dir/p.ini")}, 3, "parameter file not written"},
    };
    for (const Case& c : cases) {
        const CtlRun r = On(c.args);
        EXPECT_EQ(r.code, c.code) << c.args.join(' ').toStdString() << "\n" << r.err;
        EXPECT_TRUE(Has(r.err, c.err)) << c.args.join(' ').toStdString() << ":\n" << r.err;
    }
    EXPECT_EQ(Ctl({"--com", "1", "--simulate", "identify"}).code, 2);
    const CtlRun help = Ctl({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(Has(help.out, "Exit codes: 0 done, 1 sensor refused or unanswered, 2 usage, 3 file error."));
}

TEST_F(Dravctl, SimulateUsesTheBuiltInSensor)
{
    const CtlRun r = Ctl({"--simulate", "identify"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "(served)")) << r.out;
}

// The scan names the device and rate a sensor answers on; a silent line finds nothing.
TEST_F(Dravctl, ScanFindsTheSensorsDeviceAndRate)
{
    SimConfig cfg;
    cfg.baudIndex = 3;
    Start(cfg);
    const CtlRun found = On({"scan"});
    EXPECT_EQ(found.code, 0) << found.err;
    EXPECT_TRUE(Has(found.out, device.toStdString() + "\t57600\t")) << found.out;

    sensor->setFault(sim::kAllCodes, {sim::FaultKind::Silent});
    const CtlRun none = On({"--json", "scan"});
    EXPECT_EQ(none.code, 1) << none.out;
    EXPECT_TRUE(none.out.empty()) << none.out;

    const CtlRun ports = Ctl({"ports"});
    EXPECT_EQ(ports.code, 0) << ports.err;
}

} // namespace
