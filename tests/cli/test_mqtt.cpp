// dravctl stream --mqtt against a real broker: every frame arrives as JSON, the last will,
// a broker that stalls and one that dies mid-stream (with the sensor's answers in two
// frame-start modes), bad URLs and refused credentials.
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "frame_starts.h"
#include "mqtt_broker.h"
#include "sim/sim.h"

namespace {

struct CtlRun {
    int code = -1000;
    std::string out, err;
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// dravctl as a process; `env` adds variables to its environment. Its output goes to files,
// so a test that waits meanwhile never holds the stream up on a full pipe.
class Ctl {
public:
    explicit Ctl(const QStringList& args, const QStringList& env = {})
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.remove("DRAV_MQTT_PASSWORD");
        for (const QString& kv : env)
            e.insert(kv.section('=', 0, 0), kv.section('=', 1));
        p_.setProcessEnvironment(e);
        p_.setStandardOutputFile(dir_.filePath("out"));
        p_.setStandardErrorFile(dir_.filePath("err"));
        p_.start(DRAV_CTL_EXE, args);
        p_.waitForStarted(10000);
    }
    CtlRun Finish(int ms = 60000)
    {
        CtlRun r;
        if (!p_.waitForFinished(ms))
            return r;
        r.code = p_.exitStatus() == QProcess::NormalExit ? p_.exitCode() : -2000;
        r.out = Read("out");
        r.err = Read("err");
        return r;
    }
    void Kill() { ::kill(static_cast<pid_t>(p_.processId()), SIGKILL); }

private:
    std::string Read(const char* name) const
    {
        QFile f(dir_.filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    }
    QTemporaryDir dir_;
    QProcess p_;
};

CtlRun RunCtl(const QStringList& args, const QStringList& env = {}) { return Ctl(args, env).Finish(); }

QJsonObject JsonOf(const std::string& text)
{
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error).object();
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return o;
}

// The JSON lines of a --json stream: its rows, and the summary at the end.
struct StreamOutput {
    std::vector<QJsonObject> rows;
    QJsonObject summary;
};

StreamOutput Parse(const std::string& out)
{
    StreamOutput s;
    for (const QByteArray& line : QByteArray::fromStdString(out).split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o["type"].toString() == "summary")
            s.summary = o;
        else
            s.rows.push_back(o);
    }
    return s;
}

bool Count(const std::vector<MqttMessage>& m, size_t n) { return m.size() >= n; }

class MqttStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_BROKER();
        ASSERT_TRUE(broker.Start());
    }
    // A virtual sensor with the line's wire time, as the built-in one, in the test's
    // frame-start mode: the options that point dravctl at it.
    QStringList Sensor(int baudIndex = 1)
    {
        SimConfig cfg;
        cfg.baudIndex = baudIndex;
        ApplyFrameStart(cfg);
        sensor = std::make_unique<VirtualSensor>(cfg);
        std::string error;
        EXPECT_TRUE(sensor->start(error)) << error;
        return {"--port", QString::fromStdString(sensor->devicePath())};
    }
    TestBroker broker;
    std::unique_ptr<VirtualSensor> sensor;
};

using MqttStream = ForEachFrameStart<MqttStreamTest>;

TEST_P(MqttStream, EveryFrameArrivesAsJsonWithTheValuesPrinted)
{
    TestSubscriber sub(broker.port(), "plant/line3/drav1/#");
    ASSERT_TRUE(sub.WaitSubscribed());
    const CtlRun r = RunCtl(Sensor() + QStringList{"--json", "stream", "--count", "25", "--mqtt", QString::fromStdString(broker.url("plant/line3/drav1"))});
    ASSERT_EQ(r.code, 0) << r.err;
    const StreamOutput printed = Parse(r.out);
    ASSERT_EQ(printed.rows.size(), 25u);
    EXPECT_EQ(printed.summary["mqttDropped"].toInt(), 0);
    EXPECT_GE(printed.summary["mqttPublished"].toInt(), 25);
    EXPECT_EQ(printed.summary["mqttBroker"].toString(), "connected");

    ASSERT_TRUE(sub.WaitFor("plant/line3/drav1/measurement", [](auto& m) { return Count(m, 25); }));
    const std::vector<MqttMessage> measurements = sub.on("plant/line3/drav1/measurement");
    ASSERT_EQ(measurements.size(), 25u);
    const QRegularExpression iso(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)");
    for (size_t i = 0; i < measurements.size(); ++i) {
        SCOPED_TRACE("message " + std::to_string(i + 1));
        const QJsonObject m = JsonOf(measurements[i].payload);
        const QJsonObject& row = printed.rows[i];
        EXPECT_EQ(m["frame"].toInt(), static_cast<int>(i + 1));
        EXPECT_TRUE(iso.match(m["time"].toString()).hasMatch()) << m["time"].toString().toStdString();
        // The numbers of the very frame that was printed.
        for (const char* key : {"edges", "leftEdgePx", "rightEdgePx", "positionPx", "positionUm", "diagnostics",
                                "paperTrigger", "analogMax", "analogMin", "videoMax", "inputs"})
            EXPECT_EQ(m[key].toInt(), row[key].toInt()) << key;
        EXPECT_DOUBLE_EQ(m["positionMm"].toDouble(), row["positionUm"].toInt() / 1000.0);
        EXPECT_TRUE(m["tolerance"].toString() == "OK" || m["tolerance"].toString() == "HIGH" ||
                    m["tolerance"].toString() == "LOW");
        EXPECT_FALSE(measurements[i].retained);
    }
    // Identity and parameter set, and the status: retained; offline after a clean end.
    const std::vector<MqttMessage> sensor = sub.on("plant/line3/drav1/sensor");
    ASSERT_EQ(sensor.size(), 1u);
    const QJsonObject id = JsonOf(sensor[0].payload);
    EXPECT_EQ(id["model"].toString(), "DRAV-75");
    EXPECT_EQ(id["firmware"].toString(), "3.22");
    EXPECT_EQ(id["parameters"].toObject()["PARA0"].toObject()["Power"].toInt(), 500);
    ASSERT_TRUE(sub.WaitFor("plant/line3/drav1/status", [](auto& m) { return Count(m, 2); }));
    const std::vector<MqttMessage> status = sub.on("plant/line3/drav1/status");
    EXPECT_EQ(status[0].payload, "online");
    EXPECT_EQ(status[1].payload, "offline");

    TestSubscriber late(broker.port(), "plant/line3/drav1/+");
    ASSERT_TRUE(late.WaitFor("plant/line3/drav1/sensor", [](auto& m) { return Count(m, 1); }));
    EXPECT_TRUE(late.on("plant/line3/drav1/sensor")[0].retained);
}

TEST_P(MqttStream, AKilledProgramIsOfflineByItsLastWill)
{
    TestSubscriber sub(broker.port(), "line/status");
    ASSERT_TRUE(sub.WaitSubscribed());
    Ctl ctl(Sensor() + QStringList{"stream", "--seconds", "60", "--mqtt", QString::fromStdString(broker.url("line"))});
    ASSERT_TRUE(sub.WaitFor("line/status", [](auto& m) { return !m.empty() && m.back().payload == "online"; }));
    ctl.Kill();
    ctl.Finish();
    ASSERT_TRUE(sub.WaitFor("line/status", [](auto& m) { return m.back().payload == "offline"; }));
    TestSubscriber late(broker.port(), "line/status");
    ASSERT_TRUE(late.WaitFor("line/status", [](auto& m) { return Count(m, 1); }));
    EXPECT_EQ(late.on("line/status")[0].payload, "offline");
    EXPECT_TRUE(late.on("line/status")[0].retained);
}

// A broker that stalls (stopped), then dies and comes back: the stream runs on at the line's
// rate throughout, says when the broker goes and returns, publishing resumes, and what
// could not be held is counted and ends the command with 8.
TEST_P(MqttStream, ABrokerThatStallsOrDiesNeitherStopsNorSlowsTheStream)
{
    TestSubscriber sub(broker.port(), "p/measurement");
    ASSERT_TRUE(sub.WaitSubscribed());
    Ctl ctl(Sensor(4) + QStringList{"--baud", "115200", "--json", "stream", "--seconds", "9", "--mqtt-queue", "50",
                                    "--mqtt", QString::fromStdString(broker.url("p"))});
    ASSERT_TRUE(sub.WaitFor("p/measurement", [](auto& m) { return Count(m, 50); }));
    broker.Signal(SIGSTOP); // slow: takes the bytes, answers nothing
    QThread::msleep(2000);
    broker.Signal(SIGCONT);
    QThread::msleep(500);
    broker.Kill(); // gone
    const size_t before = sub.on("p/measurement").size();
    QThread::msleep(2000);
    ASSERT_TRUE(broker.Restart());
    ASSERT_TRUE(sub.WaitFor("p/measurement", [before](auto& m) { return Count(m, before + 20); }));
    const CtlRun r = ctl.Finish();

    EXPECT_EQ(r.code, 8) << r.err;
    EXPECT_TRUE(Has(r.err, "broker gone")) << r.err;
    EXPECT_TRUE(Has(r.err, "broker back")) << r.err;
    const StreamOutput s = Parse(r.out);
    EXPECT_GT(s.summary["mqttDropped"].toInt(), 0);
    EXPECT_TRUE(Has(r.err, std::to_string(s.summary["mqttDropped"].toInt()) + " of ")) << r.err;
    ASSERT_GT(s.rows.size(), 100u);
    // No pause in the stream: frames kept coming while the broker stalled and was away.
    double longest = 0.0;
    for (size_t i = 1; i < s.rows.size(); ++i)
        longest = std::max(longest, s.rows[i]["time"].toDouble() - s.rows[i - 1]["time"].toDouble());
    EXPECT_LT(longest, 0.5) << "the stream paused";
    EXPECT_GT(s.summary["lineLoad"].toDouble(), 0.5);
    // Frames published after the return continue the numbering of the rows.
    const QJsonObject last = JsonOf(sub.on("p/measurement").back().payload);
    EXPECT_GT(last["frame"].toInt(), JsonOf(sub.on("p/measurement")[before - 1].payload)["frame"].toInt());
}

INSTANTIATE_TEST_SUITE_P(FrameStarts, MqttStream, TwoFrameStarts(), FrameStartName);

// Checked before the port opens (a port that is not there would say exit 5): exit 2 for
// the URL and options, 3 for a file; a password never appears in what is said.
TEST(MqttOptions, BadUrlsAndOptionsAreRefusedBeforeThePortAndNeverEchoThePassword)
{
    struct Case {
        QStringList args;
        int code;
        std::string err;
    };
    const Case cases[] = {
        {{"--mqtt", "http://127.0.0.1/p"}, 2, "must begin with mqtt:// or mqtts://"},
        {{"--mqtt", "mqtt://127.0.0.1"}, 2, "names no topic prefix"},
        {{"--mqtt", "mqtt://127.0.0.1:/p"}, 2, "port must be a number"},
        {{"--mqtt", "mqtt://127.0.0.1:65536/p"}, 2, "port must be a number"},
        {{"--mqtt", "mqtt:///p"}, 2, "names no host"},
        {{"--mqtt", "mqtt://tech:Pa55word@127.0.0.1/p"}, 2, "holds a password"},
        {{"--mqtt", "mqtt://:Pa55word@127.0.0.1/p"}, 2, "holds a password"},
        {{"--mqtt", "mqtt://127.0.0.1/plant/+/drav"}, 2, "may hold no +, #"},
        {{"--mqtt", "mqtt://127.0.0.1/plant//drav"}, 2, "empty level"},
        {{"--mqtt", "mqtt://127.0.0.1/$SYS"}, 2, "may not begin with $"},
        {{"--mqtt", "mqtt://127.0.0.1/p?x=1"}, 2, "query"},
        {{"--mqtt", "mqtt://bad host/p"}, 2, "host holds a character"},
        {{"--mqtt-user", "tech"}, 2, "go with --mqtt URL"},
        {{"--mqtt", "mqtt://127.0.0.1/p", "--mqtt-password", "Pa55word"}, 2, "no password on the command line"},
        {{"--mqtt", "mqtt://127.0.0.1/p", "--mqtt-cafile", "/etc/hostname"}, 2, "goes with an mqtts:// URL"},
        {{"--mqtt", "mqtt://127.0.0.1/p", "--mqtt-password-file", "/etc/hostname"}, 2, "a password needs a user"},
        {{"--mqtt", "mqtt://127.0.0.1/p", "--mqtt-queue", "0"}, 2, "--mqtt-queue needs"},
        {{"--mqtt", "mqtt://tech@127.0.0.1/p", "--mqtt-password-file", "/no/such/file"}, 3, "password file /no/such/file"},
        {{"--mqtt", "mqtts://127.0.0.1/p", "--mqtt-cafile", "/no/such/ca.pem"}, 3, "CA file /no/such/ca.pem"},
    };
    for (const Case& c : cases) {
        const QStringList args = QStringList{"--port", "/dev/no-such-port", "stream", "--count", "1"} + c.args;
        const CtlRun r = RunCtl(args);
        const std::string line = args.join(' ').toStdString();
        EXPECT_EQ(r.code, c.code) << line << "\n" << r.err;
        EXPECT_TRUE(Has(r.err, c.err)) << line << "\n" << r.err;
        EXPECT_FALSE(Has(r.out + r.err, "Pa55word")) << line << "\n" << r.err;
    }
}

// A broker that wants a user and password: a wrong or missing password ends the command
// before the first frame (exit 8, said plainly), the right one from a file or the
// environment publishes; the password is never in the output.
TEST(MqttCredentials, RefusedCredentialsEndTheCommandWithoutShowingThePassword)
{
    REQUIRE_BROKER();
    ASSERT_TRUE(QFile::exists(DRAV_MOSQUITTO_PASSWD_EXE)) << "mosquitto_passwd comes with the broker";
    TestBroker broker;
    QTemporaryDir dir;
    const QString users = broker.path("users"), good = dir.filePath("good"), bad = dir.filePath("bad");
    QFile(users).open(QIODevice::WriteOnly);
    ASSERT_EQ(QProcess::execute(DRAV_MOSQUITTO_PASSWD_EXE, {"-b", users, "tech", "Right-Pa55"}), 0);
    for (const auto& [path, text] : {std::pair{good, "Right-Pa55\n"}, std::pair{bad, "Wrong-Pa55\n"}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    ASSERT_TRUE(broker.Start("allow_anonymous false\npassword_file " + users.toStdString() + "\n"));
    const QString url = QString::fromStdString("mqtt://tech@127.0.0.1:" + std::to_string(broker.port()) + "/p");
    struct Case {
        QStringList args;
        QStringList env;
        int code;
        std::string err;
    };
    const Case cases[] = {
        {{"--mqtt", url, "--mqtt-password-file", bad}, {}, 8, "refused: Connection Refused: not authorised"},
        {{"--mqtt", url}, {}, 8, "refused: Connection Refused"},
        {{"--mqtt", url}, {"DRAV_MQTT_PASSWORD=Wrong-Pa55"}, 8, "refused: Connection Refused"},
        {{"--mqtt", url, "--mqtt-password-file", good}, {"DRAV_MQTT_PASSWORD=Wrong-Pa55"}, 0, "3 messages published"},
        {{"--mqtt", url}, {"DRAV_MQTT_PASSWORD=Right-Pa55"}, 0, "3 messages published"},
    };
    for (const Case& c : cases) {
        const QStringList args = QStringList{"--simulate", "stream", "--count", "3"} + c.args;
        const CtlRun r = RunCtl(args, c.env);
        const std::string line = (c.env + args).join(' ').toStdString();
        EXPECT_EQ(r.code, c.code) << line << "\n" << r.err;
        EXPECT_TRUE(Has(r.err, c.err)) << line << "\n" << r.err;
        EXPECT_FALSE(Has(r.out + r.err, "Pa55")) << line << "\n" << r.err;
        if (c.code == 8) { // refused before the first frame
            EXPECT_TRUE(r.out.empty()) << line << "\n" << r.out;
        }
    }
}

// mqtts: the broker's certificate must chain to the CA file given (or to the system's CAs,
// which do not know a test CA); a plain connection to a TLS port gets nowhere.
TEST(MqttTls, TheBrokersCertificateMustChainToTheCaFile)
{
    REQUIRE_BROKER();
    TestBroker broker;
    const QString ca = broker.path("ca.pem"), key = broker.path("broker.key"), cert = broker.path("broker.pem");
    const auto openssl = [](const QStringList& args) { return QProcess::execute("openssl", args); };
    ASSERT_EQ(openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", broker.path("ca.key"), "-out", ca,
                       "-days", "2", "-subj", "/CN=DRAV test CA"}),
              0);
    ASSERT_EQ(openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", broker.path("broker.csr"),
                       "-subj", "/CN=127.0.0.1"}),
              0);
    QFile ext(broker.path("ext"));
    ASSERT_TRUE(ext.open(QIODevice::WriteOnly));
    ext.write("subjectAltName=IP:127.0.0.1\n");
    ext.close();
    ASSERT_EQ(openssl({"x509", "-req", "-in", broker.path("broker.csr"), "-CA", ca, "-CAkey", broker.path("ca.key"),
                       "-CAcreateserial", "-out", cert, "-days", "2", "-extfile", broker.path("ext")}),
              0);
    QFile::setPermissions(key, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    ASSERT_TRUE(broker.Start("allow_anonymous true\ncafile " + ca.toStdString() + "\ncertfile " + cert.toStdString() +
                             "\nkeyfile " + key.toStdString() + "\n"));
    const QString port = QString::number(broker.port());
    struct Case {
        QStringList args;
        int code;
        std::string err;
    };
    const Case cases[] = {
        {{"--mqtt", "mqtts://127.0.0.1:" + port + "/tls", "--mqtt-cafile", ca}, 0, "3 messages published"},
        {{"--mqtt", "mqtts://127.0.0.1:" + port + "/tls"}, 8, "certificate verify failed"},
        {{"--mqtt", "mqtt://127.0.0.1:" + port + "/tls"}, 8, "3 of 3 messages not delivered"},
    };
    for (const Case& c : cases) {
        const QStringList args = QStringList{"--simulate", "stream", "--count", "3"} + c.args;
        const CtlRun r = RunCtl(args);
        EXPECT_EQ(r.code, c.code) << args.join(' ').toStdString() << "\n" << r.err;
        EXPECT_TRUE(Has(r.err, c.err)) << args.join(' ').toStdString() << "\n" << r.err;
    }
}

} // namespace
