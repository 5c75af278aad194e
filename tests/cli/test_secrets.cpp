// A marker password through every way a password can reach dravctl and the window: the
// command line (an option, option=value, a URL with user:password@), the settings file, a
// password file or the environment against a broker that takes it or refuses it. The marker
// appears in no output, no message sent to the broker and no file the programs write.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "mqtt_broker.h"
#include "process_run.h"

namespace {

constexpr const char* kMarker = "MARKER-7f3a";

bool HasMarker(const std::string& text) { return text.find(kMarker) != std::string::npos; }

// Every file under `dir` that holds the marker, but `except` (the password file itself).
QStringList FilesWithMarker(const QString& dir, const QString& except = {})
{
    QStringList found;
    for (QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        QFile f(path);
        if (path != except && f.open(QIODevice::ReadOnly) && f.readAll().contains(kMarker))
            found << path;
    }
    return found;
}

void WriteFile(const QString& path, const QByteArray& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

// A program as a process in `dir`, with `env` added; ended by SIGTERM after `runMs` when it
// is still running then (0: waits for its end).
ProcessRun RunProgram(const QString& exe, const QStringList& args, const QString& dir, const QStringList& env = {},
                      int runMs = 0)
{
    ProcessIo io;
    io.workingDirectory = dir;
    io.env = QProcessEnvironment::systemEnvironment();
    io.env.remove("DRAV_MQTT_PASSWORD");
    io.env.insert("XDG_CONFIG_HOME", QDir(dir).filePath("config"));
    for (const QString& kv : env)
        io.env.insert(kv.section('=', 0, 0), kv.section('=', 1));
    io.terminateAfterMs = runMs;
    io.finishMs = 30000;
    return RunProcess(exe, args, io);
}

class Secrets : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The window as a user starts it: a copy with its resource file, settings beside it.
        exe = CopyProgramTo(dir.path());
        ASSERT_FALSE(exe.isEmpty());
        passwordFile = dir.filePath("password");
        WriteFile(passwordFile, QByteArray(kMarker) + "\n");
    }
    ProcessRun Dravctl(const QStringList& args, const QStringList& env = {})
    {
        return RunProgram(DRAV_CTL_EXE, args, dir.path(), env);
    }
    ProcessRun Window(const QStringList& args, int runMs = 0)
    {
        return RunProgram(exe, QStringList{"-platform", "offscreen"} + args, dir.path(), {}, runMs);
    }
    QString Settings() const { return dir.filePath("DRAV-Vovov.ini"); }
    void ExpectNoMarker(const ProcessRun& r, const std::string& what)
    {
        EXPECT_FALSE(HasMarker(r.out)) << what << "\n" << r.out;
        EXPECT_FALSE(HasMarker(r.err)) << what << "\n" << r.err;
        EXPECT_EQ(FilesWithMarker(dir.path(), passwordFile), QStringList{}) << what;
    }

    QTemporaryDir dir;
    QString exe, passwordFile;
};

const QString kUrlWithPassword = QString("mqtt://tech:%1@127.0.0.1/plant").arg(kMarker);

// Every word that carries a password is refused (exit 2) naming the option, its value hidden,
// wherever it stands and whatever the command; with --json the refusal is JSON too.
TEST_F(Secrets, DravctlRefusesEveryPasswordWordWithoutEchoingIt)
{
    const QString equals = QString("--mqtt-password=") + kMarker;
    struct Case {
        QStringList args;
        std::string named; // what the refusal names
    };
    const Case cases[] = {
        {{"stream", "--mqtt-password", kMarker}, "--mqtt-password: no password on the command line"},
        {{"stream", equals}, "--mqtt-password=... (hidden): no password on the command line"},
        {{equals, "stream"}, "--mqtt-password=... (hidden)"},
        {{"identify", equals}, "--mqtt-password=... (hidden)"},
        {{"get", "--mqtt-password", kMarker}, "--mqtt-password:"},
        {{"--port", "/dev/no-such-port", "stream", "--mqtt", "mqtt://127.0.0.1/p", "--mqtt-user", "tech", equals},
         "--mqtt-password=... (hidden)"},
        {{"stream", QString("--password=") + kMarker}, "--password=... (hidden)"},
        {{"stream", "--mqtt", kUrlWithPassword}, "mqtt://tech:(hidden)@127.0.0.1/plant: the URL holds a password"},
        {{"stream", "--mqtt", QString("mqtts://:%1@[::1]:8883/p").arg(kMarker)}, "the URL holds a password"},
        {{"get", kUrlWithPassword}, "the URL holds a password"},
        {{"--port", kUrlWithPassword, "identify"}, "the URL holds a password"},
        {{"frobnicate", equals}, "--mqtt-password=... (hidden)"},
    };
    for (const Case& c : cases)
        for (const bool json : {false, true}) {
            const QStringList args = (json ? QStringList{"--json"} : QStringList{}) + c.args;
            const std::string line = args.join(' ').toStdString();
            const ProcessRun r = Dravctl(args);
            EXPECT_EQ(r.code, 2) << line << "\n" << r.err;
            EXPECT_NE(r.err.find(c.named), std::string::npos) << line << "\n" << r.err;
            ExpectNoMarker(r, line);
            if (json) {
                EXPECT_NE(r.out.find("\"code\": 2"), std::string::npos) << line << "\n" << r.out;
            }
        }
    // A password file is a file's name, not a password: its options pass to the usual checks.
    const ProcessRun file = Dravctl({"stream", "--mqtt-password-file=" + passwordFile});
    EXPECT_EQ(file.code, 2);
    EXPECT_NE(file.err.find("unexpected --mqtt-password-file="), std::string::npos) << file.err;
    ExpectNoMarker(file, "--mqtt-password-file=");
}

// The window's command line: the same words refused before any window opens.
TEST_F(Secrets, TheWindowRefusesEveryPasswordWordWithoutEchoingIt)
{
    struct Case {
        QStringList args;
        std::string named;
    };
    const Case cases[] = {
        {{QString("--mqtt-password=") + kMarker}, "--mqtt-password=... (hidden): no password on the command line"},
        {{"--mqtt-password", kMarker}, "--mqtt-password: no password on the command line"},
        {{"--simulate", QString("--password=") + kMarker}, "--password=... (hidden)"},
        {{"--record", kUrlWithPassword}, "mqtt://tech:(hidden)@127.0.0.1/plant"},
        {{"--port", "1=" + kUrlWithPassword}, "mqtt://tech:(hidden)@127.0.0.1/plant"},
        {{"--help", QString("--mqtt-password=") + kMarker}, "--mqtt-password=... (hidden)"},
    };
    for (const Case& c : cases) {
        const std::string line = c.args.join(' ').toStdString();
        const ProcessRun r = Window(c.args);
        EXPECT_EQ(r.code, 2) << line << "\n" << r.err;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << line << "\n" << r.err;
        ExpectNoMarker(r, line);
        EXPECT_FALSE(QFile::exists(Settings())) << "refused before it started: " << line;
    }
}

// A password written into the settings file by hand (in the URL, or as a key of its own) is
// not taken, not said, and gone from the file the window writes back on closing.
TEST_F(Secrets, APasswordInTheSettingsFileIsNeitherSaidNorWrittenBack)
{
    WriteFile(Settings(), QByteArray("[CONNECTION]\r\nCOM Port = 1\r\n\r\n[MQTT]\r\nPublish = 1\r\nURL = ") +
                              kUrlWithPassword.toUtf8() + "\r\nPassword = " + kMarker + "\r\n");
    const ProcessRun r = Window({"--port", "1=" + dir.filePath("no-such-tty")}, 2500);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("MQTT URL not taken: the URL holds a password"), std::string::npos) << r.err;
    QFile f(Settings());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray written = f.readAll();
    EXPECT_TRUE(written.contains("[CONNECTION]")) << "written back on closing:\n" << written.toStdString();
    ExpectNoMarker(r, "settings file");
}

// Against a broker that wants tech's password: the right one (from the password file or the
// environment) publishes, a wrong one is refused, an unreachable broker is retried; in no
// case is the password in stdout, stderr, the recording, its context, the settings or any
// message the broker got (the retained sensor message among them).
TEST_F(Secrets, ThePasswordGoesToTheBrokerOnly)
{
    REQUIRE_BROKER();
    ASSERT_TRUE(QFile::exists(DRAV_MOSQUITTO_PASSWD_EXE)) << "mosquitto_passwd comes with the broker";
    TestBroker broker;
    const QString users = broker.path("users");
    QFile(users).open(QIODevice::WriteOnly);
    ASSERT_EQ(QProcess::execute(DRAV_MOSQUITTO_PASSWD_EXE, {"-b", users, "tech", kMarker}), 0);
    ASSERT_TRUE(broker.Start("allow_anonymous false\npassword_file " + users.toStdString() + "\n"));
    TestSubscriber sub(broker.port(), "#", "tech", kMarker);
    ASSERT_TRUE(sub.WaitSubscribed());
    const QString url = QString("mqtt://tech@127.0.0.1:%1/").arg(broker.port());
    const QString wrong = dir.filePath("wrong");
    WriteFile(wrong, "Wrong-Password\n");

    // dravctl: taken from the file and from the environment; refused; unreachable.
    const ProcessRun file = Dravctl({"--simulate", "stream", "--count", "3", "--mqtt", url + "ctl-file",
                                  "--mqtt-password-file", passwordFile, "--csv", dir.filePath("ctl.csv")});
    EXPECT_EQ(file.code, 0) << file.err;
    ExpectNoMarker(file, "dravctl, password file");
    const ProcessRun env = Dravctl({"--json", "--simulate", "stream", "--count", "3", "--mqtt", url + "ctl-env"},
                                {QString("DRAV_MQTT_PASSWORD=") + kMarker});
    EXPECT_EQ(env.code, 0) << env.err;
    ExpectNoMarker(env, "dravctl, environment");
    const ProcessRun refused = Dravctl({"--json", "--simulate", "stream", "--count", "3", "--mqtt", url + "ctl-wrong"},
                                    {QString("DRAV_MQTT_PASSWORD=Wrong-") + kMarker});
    EXPECT_EQ(refused.code, 8) << refused.err;
    ExpectNoMarker(refused, "dravctl, refused");
    const ProcessRun away = Dravctl({"--simulate", "stream", "--count", "2", "--mqtt", "mqtt://tech@127.0.0.1:1/away",
                                  "--mqtt-password-file", passwordFile});
    EXPECT_EQ(away.code, 8) << away.err;
    ExpectNoMarker(away, "dravctl, broker away");

    // The window: the settings name the password file; RUN records and publishes.
    WriteFile(Settings(), ("[MQTT]\r\nPublish = 1\r\nURL = " + url + "window\r\nPassword file = " + passwordFile +
                           "\r\n")
                              .toUtf8());
    const ProcessRun window = Window({"--simulate", "--run", "--record", dir.filePath("window.csv")}, 4000);
    EXPECT_EQ(window.code, 0) << window.err;
    EXPECT_TRUE(QFile::exists(dir.filePath("window.csv.json"))) << "the recording's context";
    ExpectNoMarker(window, "window, password file");
    // A wrong password: refused, and said so without it.
    WriteFile(Settings(), ("[MQTT]\r\nPublish = 1\r\nURL = " + url + "window-wrong\r\nPassword file = " + wrong +
                           "\r\n")
                              .toUtf8());
    const ProcessRun windowRefused = Window({"--port", "1=" + dir.filePath("no-such-tty")}, 2500);
    EXPECT_EQ(windowRefused.code, 0) << windowRefused.err;
    EXPECT_NE(windowRefused.err.find("MQTT refused"), std::string::npos) << windowRefused.err;
    ExpectNoMarker(windowRefused, "window, refused");

    // What reached the broker: the sensor (retained), measurements and status of both.
    ASSERT_TRUE(sub.WaitFor("ctl-file/sensor", [](auto& m) { return !m.empty(); }));
    ASSERT_TRUE(sub.WaitFor("window/sensor", [](auto& m) { return !m.empty(); }));
    EXPECT_FALSE(sub.on("window/measurement").empty());
    for (const MqttMessage& m : sub.messages()) {
        EXPECT_FALSE(HasMarker(m.payload)) << m.topic << ": " << m.payload;
        EXPECT_FALSE(HasMarker(m.topic)) << m.topic;
    }
}

} // namespace
