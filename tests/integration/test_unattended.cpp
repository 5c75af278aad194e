// Unattended use of the program as a process: --run --record FILE against the built-in
// virtual sensor, ended by SIGTERM with the file complete; a file that cannot be written
// ends the program before it starts.
#include <csignal>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

class Unattended : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        exe = dir.filePath("DRAV-Vovov");
        ASSERT_TRUE(QFile::copy(DRAV_EXE, exe));
        QFile::setPermissions(exe, QFile::permissions(DRAV_EXE));
        ASSERT_TRUE(QFile::copy(DRAV_UIR_PATH, dir.filePath("DRAV-Vovov-V322.uir")));
    }

    QStringList Lines(const QString& path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split('\n');
    }

    QTemporaryDir dir;
    QString exe;
};

TEST_F(Unattended, RunAndRecordUntilSigtermLeaveACompleteFile)
{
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

TEST_F(Unattended, ARecordFileThatCannotBeWrittenEndsTheProgramAtOnce)
{
    QProcess p;
    p.setWorkingDirectory(dir.path());
    p.start(exe, {"-platform", "offscreen", "--record", dir.filePath("no/such/dir/x.csv")});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 2);
    EXPECT_TRUE(p.readAllStandardError().contains("cannot record to"));
    EXPECT_FALSE(QFile::exists(dir.filePath("DRAV-Vovov.ini"))); // no window came up
}

} // namespace
