// dravctl --json as a script reads it: every failure of every subcommand, whatever its kind,
// ends standard output with one error object whose code is the exit code, beside the words
// on stderr; a difference found by diff is its answer, not a failure.
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "lock_files.h"
#include "mqtt_broker.h"
#include "process_run.h"
#include "sim/sim.h"

namespace {

// dravctl as a process; `lockDir` is where it looks for port locks.
ProcessRun Dravctl(const QStringList& args, const QString& lockDir = {})
{
    ProcessIo io;
    io.env = QProcessEnvironment::systemEnvironment();
    io.env.remove("DRAV_MQTT_PASSWORD");
    if (!lockDir.isEmpty())
        io.env.insert("DRAV_LOCK_DIR", lockDir);
    return RunProcess(DRAV_CTL_EXE, args, io);
}

QList<QByteArray> Lines(const std::string& out)
{
    QList<QByteArray> lines = QByteArray::fromStdString(out).split('\n');
    lines.removeAll(QByteArray());
    return lines;
}

// The last line of stdout as the error object; every line before it parses as JSON too,
// and none of them is another error object. Empty when the last line is none.
QJsonObject ErrorOf(const ProcessRun& r)
{
    const QList<QByteArray> lines = Lines(r.out);
    QJsonObject error;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QJsonParseError parse;
        const QJsonObject o = QJsonDocument::fromJson(lines[i], &parse).object();
        EXPECT_EQ(parse.error, QJsonParseError::NoError) << lines[i].toStdString();
        if (i + 1 < lines.size())
            EXPECT_FALSE(o.contains("error")) << "one error object only:\n" << r.out;
        else
            error = o["error"].toObject();
    }
    return error;
}

// Checks the error object of one failed run: its code is the exit code, its step and message
// are said, the device is the one given (null: none known yet; "*": not checked).
void ExpectError(const ProcessRun& r, int code, const QString& device, const std::string& what)
{
    SCOPED_TRACE(what);
    EXPECT_EQ(r.code, code) << r.err;
    const QJsonObject e = ErrorOf(r);
    ASSERT_FALSE(e.isEmpty()) << "stdout:\n" << r.out << "stderr:\n" << r.err;
    EXPECT_EQ(e["code"].toInt(), r.code);
    EXPECT_FALSE(e["step"].toString().isEmpty()) << r.out;
    EXPECT_FALSE(e["message"].toString().isEmpty()) << r.out;
    if (device.isEmpty()) {
        EXPECT_TRUE(e["device"].isNull()) << r.out;
    } else if (device != "*") {
        EXPECT_EQ(e["device"].toString(), device) << r.out;
    }
    // The object says what stderr says, or (a file or scan refusal said on stderr alone)
    // what the code means and where to read more.
    const QString message = e["message"].toString();
    EXPECT_TRUE(r.err.find(message.left(20).toStdString()) != std::string::npos ||
                message.endsWith("(standard error says more)"))
        << message.toStdString() << "\n" << r.err;
}

class JsonErrors : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        Write(Path("p.ini"), "[PARA0]\r\nPower = 600\r\n[PARA1]\r\nVideo-Thd-Fix = 50\r\n");
        QByteArray table;
        for (int i = 0; i < 2048; ++i)
            table += QByteArray::number(i) + "\r\n";
        Write(Path("XF-LINEAR.DAT"), table);
    }
    QString Path(const char* name) const { return dir.filePath(name); }
    static void Write(const QString& path, const QByteArray& text)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    // Every subcommand that talks to a sensor, with arguments it takes.
    QList<QStringList> SensorCommands() const
    {
        return {{"identify"},
                {"get"},
                {"send", Path("p.ini")},
                {"set", "Power=600"},
                {"diff", "ram", "eeprom"},
                {"stream", "--count", "2"},
                {"video"},
                {"teach"},
                {"reset"},
                {"save-threshold", "120"},
                {"baud", "3"},
                {"xflash", Path("XF-LINEAR.DAT")},
                {"scan"}};
    }
    std::unique_ptr<VirtualSensor> StartSensor(SimConfig cfg = {})
    {
        cfg.wireTime = false;
        auto sensor = std::make_unique<VirtualSensor>(cfg);
        std::string error;
        EXPECT_TRUE(sensor->start(error)) << error;
        return sensor;
    }
    QTemporaryDir dir;
};

// Port absent (5), busy (6), sensor silent (1) and refused (7), for every subcommand.
TEST_F(JsonErrors, EverySubcommandSaysAPortOrSensorFailureAsJson)
{
    const QString absent = "/dev/no-such-port";
    for (const QStringList& c : SensorCommands())
        ExpectError(Dravctl(QStringList{"--json", "--port", absent} + c), c[0] == "scan" ? 1 : 5, absent,
                    "absent: " + c.join(' ').toStdString());

    // Busy: another program holds the port and its lock.
    {
        auto sensor = StartSensor();
        const QString device = QString::fromStdString(sensor->devicePath());
        QTemporaryDir locks;
        std::string name = sensor->devicePath().substr(5);
        std::replace(name.begin(), name.end(), '/', '_');
        lockfiles::Holder holder(sensor->devicePath());
        ASSERT_TRUE(holder.started());
        lockfiles::Write(locks.filePath(QString::fromStdString("LCK.." + name)).toStdString(),
                         std::to_string(holder.pid()) + "\n");
        for (const QStringList& c : SensorCommands())
            ExpectError(Dravctl(QStringList{"--json", "--port", device} + c, locks.path()), c[0] == "scan" ? 1 : 6, device,
                        "busy: " + c.join(' ').toStdString());
    }
    // Silent: the line is there, nothing answers.
    {
        SimConfig cfg;
        cfg.faults[sim::kAllCodes] = {sim::FaultKind::Silent};
        auto sensor = StartSensor(cfg);
        const QString device = QString::fromStdString(sensor->devicePath());
        for (const QStringList& c : SensorCommands())
            ExpectError(Dravctl(QStringList{"--json", "--timeout", "0.1", "--port", device} + c), 1, device,
                        "silent: " + c.join(' ').toStdString());
    }
    // Refused: a sensor of a sibling family (identify reports it, and fails all the same).
    {
        SimConfig cfg;
        cfg.family = sim::Family::NX;
        auto sensor = StartSensor(cfg);
        const QString device = QString::fromStdString(sensor->devicePath());
        for (const QStringList& c : SensorCommands()) {
            if (c[0] == "scan")
                continue; // a scan looks for this program's sensors only
            const ProcessRun r = Dravctl(QStringList{"--json", "--port", device} + c);
            ExpectError(r, 7, device, "refused: " + c.join(' ').toStdString());
            if (c[0] == "identify") { // its own object first, the failure after it
                ASSERT_EQ(Lines(r.out).size(), 2) << r.out;
                EXPECT_EQ(QJsonDocument::fromJson(Lines(r.out)[0])["outcome"].toString(), "refused");
            } else {
                EXPECT_EQ(Lines(r.out).size(), 1) << r.out;
            }
        }
    }
}

// Usage (2), file (3), mismatch (4) and a failure after output (a stream that falls silent
// after rows): the error object comes last, after the rows and the summary.
TEST_F(JsonErrors, UsageFileMismatchAndAStreamCutShortSayTheirFailureAsJson)
{
    const QString absent = "/dev/no-such-port";
    struct Case {
        QStringList args;
        int code;
    };
    // All before the port opens: nothing of the sensor is known, and the port absent is not said.
    const Case usage[] = {
        {{"--bogus", "identify", "--json"}, 2},
        {{"--json", "frobnicate"}, 2},
        {{"--json"}, 2},
        {{"--json", "--port", absent, "stream", "--count", "0"}, 2},
        {{"--json", "--port", absent, "identify", "extra"}, 2},
        {{"--json", "--port", absent, "ports", "extra"}, 2},
        {{"--json", "--port", Path("p.ini"), "get"}, 2},
        {{"--json", "--port", absent, "send", Path("missing.ini")}, 3},
        {{"--json", "--port", absent, "xflash", Path("missing.dat")}, 3},
        {{"--json", "stats", Path("missing.csv")}, 3},
        {{"--json", "--port", absent, "set", "Power=70000"}, 3},
    };
    for (const Case& c : usage) {
        const ProcessRun r = Dravctl(c.args);
        ExpectError(r, c.code, "*", c.args.join(' ').toStdString());
        EXPECT_EQ(Lines(r.out).size(), 1) << r.out;
    }

    auto sensor = StartSensor();
    const QString device = QString::fromStdString(sensor->devicePath());
    // A sensor that takes nothing it is sent: the set reads back as before.
    sensor->setFault(1, {sim::FaultKind::Ignore});
    ExpectError(Dravctl({"--json", "--port", device, "send", Path("p.ini")}), 4, device, "mismatch");
    sensor->setFault(1, {});

    // diff: a difference is its answer, one object and no error.
    const ProcessRun differ = Dravctl({"--json", "--port", device, "diff", "ram", Path("p.ini")});
    EXPECT_EQ(differ.code, 1) << differ.err;
    ASSERT_EQ(Lines(differ.out).size(), 1) << differ.out;
    EXPECT_FALSE(QJsonDocument::fromJson(Lines(differ.out)[0]).object().contains("error")) << differ.out;
    EXPECT_EQ(QJsonDocument::fromJson(Lines(differ.out)[0])["same"].toBool(true), false);

    // Rows, the summary, then the failure.
    sim::Fault silent;
    silent.kind = sim::FaultKind::Silent;
    silent.every = 3;
    silent.remaining = 1;
    sensor->setFault(8, silent);
    const ProcessRun cut = Dravctl({"--json", "--timeout", "0.2", "--port", device, "stream", "--count", "5"});
    ExpectError(cut, 1, device, "stream cut short");
    const QList<QByteArray> lines = Lines(cut.out);
    ASSERT_EQ(lines.size(), 4) << cut.out;
    EXPECT_EQ(QJsonDocument::fromJson(lines[0])["type"].toString(), "row");
    EXPECT_EQ(QJsonDocument::fromJson(lines[2])["type"].toString(), "summary");
    EXPECT_EQ(QJsonDocument::fromJson(lines[3])["error"]["step"].toString(), "stream frame 3");
}

// A broker that refuses us (8): said as JSON after the refusal, before any row.
TEST_F(JsonErrors, ARefusingBrokerIsSaidAsJson)
{
    REQUIRE_BROKER();
    TestBroker broker;
    ASSERT_TRUE(broker.Start("allow_anonymous false\n"));
    const ProcessRun r = Dravctl({"--json", "--simulate", "stream", "--count", "2", "--mqtt",
                       QString::fromStdString(broker.url("p"))});
    ExpectError(r, 8, "*", "broker refuses");
    EXPECT_EQ(Lines(r.out).size(), 1) << r.out;
    EXPECT_TRUE(ErrorOf(r)["message"].toString().contains("refused")) << r.out;
}

} // namespace
