// The program as a user starts it: a copy of the executable and its resource file in a
// directory of its own, started as a process, ended by closing (SIGTERM).
#include <csignal>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include "process_run.h"
#include "sim/sim.h"

namespace {

class ProgramProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        exe = CopyProgramTo(dir.path(), false);
        ASSERT_FALSE(exe.isEmpty());
    }

    void CopyResource() { ASSERT_TRUE(QFile::copy(DRAV_UIR_PATH, dir.filePath("DRAV-Vovov-V322.uir"))); }

    // Starts the program on a port that does not exist, lets it come up, then sends SIGTERM.
    int RunAndTerminate(QStringList extra = {})
    {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        // An installed program keeps its settings in the user's configuration directory.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
        p.setProcessEnvironment(env);
        QStringList args{"-platform", "offscreen", "--port", "1=" + dir.filePath("no-such-tty")};
        p.start(exe, args + extra);
        if (!p.waitForStarted(10000))
            return -1000;
        // The window is up once start-up has read the settings; give it time, then close.
        p.waitForFinished(2500);
        if (p.state() != QProcess::Running)
            return 1000 + p.exitCode();
        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        if (!p.waitForFinished(10000))
            return -2000;
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -3000;
    }

    QStringList Lines(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split('\n') : QStringList();
    }

    QByteArray Settings()
    {
        QFile f(dir.filePath("DRAV-Vovov.ini"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    void WriteSettings(const QByteArray& text)
    {
        QFile f(dir.filePath("DRAV-Vovov.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }

    QTemporaryDir dir;
    QString exe;
};

// Everything of the settings file but the window position, which the window system decides.
QByteArray WithoutPosition(QByteArray text)
{
    QString s = QString::fromLatin1(text);
    s.replace(QRegularExpression("Panel pos\\. x = -?\\d+\r\n"), "Panel pos. x = X\r\n");
    s.replace(QRegularExpression("Panel pos\\. y = -?\\d+\r\n"), "Panel pos. y = Y\r\n");
    return s.toLatin1();
}

TEST_F(ProgramProcess, MissingResourceFileEndsWithMinusOneAndSaysWhereItLooked)
{
    QProcess p;
    p.setWorkingDirectory(dir.path());
    p.start(exe, {"-platform", "offscreen"});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 255); // -1 as a process exit status
    EXPECT_TRUE(Settings().isEmpty());
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    EXPECT_TRUE(err.contains("DRAV-Vovov-V322.uir is missing")) << err.toStdString();
    EXPECT_TRUE(err.contains(QDir(dir.path()).filePath("DRAV-Vovov-V322.uir"))) << err.toStdString();
}

TEST_F(ProgramProcess, BrokenResourceFileEndsWithMinusOneAndSaysWhich)
{
    QFile f(dir.filePath("DRAV-Vovov-V322.uir"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{ \"format\": \"drav-uir/1\", \"panels\": [ { \"resource\": 4, ");
    f.close();
    QProcess p;
    p.setWorkingDirectory(dir.path());
    p.start(exe, {"-platform", "offscreen"});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 255);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    EXPECT_TRUE(err.contains(f.fileName() + " cannot be used")) << err.toStdString();
}

TEST_F(ProgramProcess, CloseWritesTheSettingsFileByteExactAndTheNextStartReadsIt)
{
    CopyResource();
    ASSERT_EQ(RunAndTerminate(), 0);
    const QByteArray expected =
        "[CONNECTION]\r\nCOM Port = 1\r\nBAUDRATE = 1\r\n\r\n"
        "[APPLICATION]\r\nPanel max = 0\r\nPanel pos. x = X\r\nPanel pos. y = Y\r\n"
        "Panel width  = 780\r\nPanel height = 548\r\n\r\n"
        "[HARDWAREINFO]\r\nHardware-Type = 0\r\n\r\n";
    EXPECT_EQ(WithoutPosition(Settings()), expected);

    // Lower case, other line ends and the reader's spelling are all read back. No sensor
    // answered, so the remembered port and baud rate are written back as they were.
    WriteSettings("[connection]\nCom Port=7\nBaudrate = 3\n[Application]\nPanel max = 0\n"
                  "Panel pos. x = 40\nPanel pos. y = 50\nPanel width=790\rPanel height = 560\r\n");
    ASSERT_EQ(RunAndTerminate({"--port", "7=" + dir.filePath("no-such-tty")}), 0);
    const QByteArray again = Settings();
    EXPECT_TRUE(again.contains("COM Port = 7\r\nBAUDRATE = 3\r\n")) << again.constData();
    EXPECT_TRUE(again.contains("Panel width  = 790\r\nPanel height = 560\r\n")) << again.constData();
}

// A restart binds the remembered device to the remembered COM number and finds the sensor
// there; the program also runs from an installed layout (resource file in ../share), with its
// settings in the user's configuration directory, never beside the installed program.
TEST_F(ProgramProcess, RememberedDeviceIsBoundAtStartAndTheInstalledLayoutRuns)
{
    sim::SimConfig cfg;
    std::string error;
    ASSERT_TRUE(sim::ParseSimArgs({"--no-wire-time", "--baud", "2"}, cfg, error)) << error;
    sim::VirtualSensor sensor(cfg);
    ASSERT_TRUE(sensor.start(error)) << error;
    ASSERT_TRUE(QDir(dir.path()).mkpath("share/DRAV-Vovov"));
    ASSERT_TRUE(QFile::copy(DRAV_UIR_PATH, dir.filePath("share/DRAV-Vovov/DRAV-Vovov-V322.uir")));
    ASSERT_TRUE(QDir(dir.path()).mkpath("bin"));
    ASSERT_TRUE(QFile::rename(exe, dir.filePath("bin/DRAV-Vovov")));
    exe = dir.filePath("bin/DRAV-Vovov");
    const QByteArray device = QByteArray::fromStdString(sensor.devicePath());
    ASSERT_TRUE(QDir(dir.path()).mkpath("config/DRAV-Vovov"));
    QFile f(dir.filePath("config/DRAV-Vovov/DRAV-Vovov.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[CONNECTION]\r\nCOM Port = 9\r\nBAUDRATE = 2\r\nDevice = " + device + "\r\n");
    f.close();

    ASSERT_EQ(RunAndTerminate(), 0);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray after = f.readAll();
    EXPECT_TRUE(after.contains("COM Port = 9\r\nBAUDRATE = 2\r\nDevice = " + device + "\r\n")) << after.constData();
    EXPECT_TRUE(after.contains("Hardware-Type = 1\r\n")) << "the sensor was identified: " << after.constData();
    EXPECT_GT(sensor.requestCount(5), 0);
    EXPECT_FALSE(QFile::exists(dir.filePath("bin/DRAV-Vovov.ini")));
}

// The offscreen platform's one screen is 800 x 800 pixels (its window frame 2 pixels); the
// window never gets smaller than its designed 780 x 548.
TEST_F(ProgramProcess, WindowPlacementKeepsToTheScreen)
{
    CopyResource();
    struct Case {
        const char* placement;
        const char* written; // size written back, and the position when it is checked
    };
    // The position is the frame's (the offscreen platform draws a frame of 2 pixels); a size
    // below the designed one comes back as the designed one.
    const Case cases[] = {
        {"Panel pos. x = 10\nPanel pos. y = 20\nPanel width = 40000\nPanel height = 40000\n",
         "Panel pos. x = 0\r\nPanel pos. y = 0\r\nPanel width  = 796\r\nPanel height = 775\r\n"},
        {"Panel pos. x = 0\nPanel pos. y = 0\nPanel width = 2147483647\nPanel height = 300\n",
         "Panel pos. x = 0\r\nPanel pos. y = 0\r\nPanel width  = 796\r\nPanel height = 548\r\n"},
        {"Panel pos. x = 100000\nPanel pos. y = -100000\nPanel width = 700\nPanel height = 500\n",
         "Panel pos. x = 16\r\nPanel pos. y = 0\r\nPanel width  = 780\r\nPanel height = 548\r\n"},
        {"Panel pos. x = 10\nPanel pos. y = 40\nPanel width = 785\nPanel height = 560\n",
         "Panel pos. x = 10\r\nPanel pos. y = 40\r\nPanel width  = 785\r\nPanel height = 560\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.placement);
        WriteSettings(QByteArray("[APPLICATION]\nPanel max = 0\n") + c.placement);
        ASSERT_EQ(RunAndTerminate(), 0);
        EXPECT_TRUE(Settings().contains(c.written)) << Settings().constData();
    }
}

// A pop-up waits for a click nobody makes; the signal closes it and the program ends normally.
TEST_F(ProgramProcess, SigtermWhileAMessagePopupWaitsEndsNormally)
{
    CopyResource();
    QProcess p;
    p.setWorkingDirectory(dir.path());
    // A sensor of another family is warned about in a message box during start-up.
    p.start(exe, {"-platform", "offscreen", "--simulate", "--sim-options", "--family qa"});
    ASSERT_TRUE(p.waitForStarted(10000));
    p.waitForFinished(3000); // start-up is then waiting in the message box
    ASSERT_EQ(p.state(), QProcess::Running);
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(10000)) << "still waiting in the pop-up";
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(Settings().startsWith("[CONNECTION]\r\n"));
}

TEST_F(ProgramProcess, BadSettingsGiveTheDefaults)
{
    CopyResource();
    QByteArray binary(4096, '\0');
    for (int i = 0; i < binary.size(); ++i)
        binary[i] = static_cast<char>((i * 131) ^ (i >> 3));
    const QByteArray longLine = "[CONNECTION]\r\nCOM Port = 9" + QByteArray(100000, '9') + "\r\n";
    const QByteArray cases[] = {
        binary,
        longLine,
        "[CONNECTION]\r\nCOM Port = 0\r\nBAUDRATE = 5\r\n",
        "[CONNECTION]\r\nCOM Port = 300\r\nBAUDRATE = -1\r\n",
        "[CONNECTION]\r\nCOM Port = 2.5\r\nBAUDRATE = 3 ; fast\r\n",
        "[CONNECTION]\n\rCOM Port = 0x10\n\rBAUDRATE = two\n\r",
    };
    for (const QByteArray& c : cases) {
        WriteSettings(c);
        ASSERT_EQ(RunAndTerminate(), 0);
        EXPECT_TRUE(Settings().startsWith("[CONNECTION]\r\nCOM Port = 1\r\nBAUDRATE = 1\r\n"))
            << Settings().left(80).constData();
    }
}

TEST_F(ProgramProcess, SigtermWhileStartUpWaitsForTheSensorEndsNormally)
{
    CopyResource();
    QProcess p;
    p.setWorkingDirectory(dir.path());
    p.start(exe, {"-platform", "offscreen", "--simulate", "--sim-options", "--fault all:silent"});
    ASSERT_TRUE(p.waitForStarted(10000));
    p.waitForFinished(700); // the line check is still waiting for its answer
    ASSERT_EQ(p.state(), QProcess::Running);
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(Settings().startsWith("[CONNECTION]\r\n"));
}

TEST_F(ProgramProcess, NoDisplayEndsWithMinusOneAndSaysWhy)
{
    CopyResource();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(name);
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir.path());
    p.start(exe, {});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 255);
    EXPECT_TRUE(p.readAllStandardError().contains("no display")) << "";
    EXPECT_TRUE(Settings().isEmpty());
}

TEST_F(ProgramProcess, HelpAndVersionNeedNoDisplay)
{
    QProcess p;
    p.start(exe, {"--version"});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(p.readAllStandardOutput().contains("Version 3.22"));
    p.start(exe, {"--help"});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(p.readAllStandardOutput().contains("--simulate"));
}

// Unattended use: --run --record FILE against the built-in virtual sensor, ended by SIGTERM
// with the file complete; a file that cannot be written ends the program before it starts.
TEST_F(ProgramProcess, RunAndRecordUntilSigtermLeaveACompleteFile)
{
    CopyResource();
    const QString csv = dir.filePath("stream.csv");
    QProcess p;
    p.setWorkingDirectory(dir.path());
    p.start(exe, {"-platform", "offscreen", "--simulate", "--run", "--record", csv});
    ASSERT_TRUE(p.waitForStarted(10000));
    // Rows reach the file at least once a second while RUN streams.
    QDeadlineTimer deadline(30000);
    while (Lines(csv).size() < 22 && !deadline.hasExpired() && p.state() == QProcess::Running)
        QThread::msleep(50);
    ASSERT_GE(Lines(csv).size(), 22) << p.readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();

    QStringList lines = Lines(csv);
    ASSERT_EQ(lines.last(), "") << "the last row is cut";
    lines.removeLast();
    const int columns = lines[0].split(',').size();
    EXPECT_EQ(columns, 15);
    for (int i = 1; i < lines.size(); ++i) {
        const QStringList f = lines[i].split(',');
        ASSERT_EQ(f.size(), columns) << i;
        EXPECT_TRUE(f[6] == "OK" || f[6] == "HIGH" || f[6] == "LOW") << f[6].toStdString();
    }
}

TEST_F(ProgramProcess, ARecordFileThatCannotBeWrittenEndsTheProgramAtOnce)
{
    CopyResource();
    QProcess p;
    p.setWorkingDirectory(dir.path());
    p.start(exe, {"-platform", "offscreen", "--record", dir.filePath("no/such/dir/x.csv")});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 2);
    EXPECT_TRUE(p.readAllStandardError().contains("cannot record to"));
    EXPECT_FALSE(QFile::exists(dir.filePath("DRAV-Vovov.ini"))); // no window came up
}

} // namespace
