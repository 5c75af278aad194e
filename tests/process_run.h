// A program as a process: run it with arguments (and standard input), take its exit code,
// standard output and standard error. Ctl runs dravctl, the usual one. One that does not end
// in time is killed and reported as such (code -1000, ended false), never waited on for good.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <csignal>
#include <functional>
#include <string>

#include <unistd.h>

struct ProcessRun {
    int code = -1000; // -1000: did not start or finish, -2000: crashed
    std::string out, err;
    bool ended = false;   // within `finishMs`
    double seconds = 0.0; // from the start to the end
};

struct ProcessIo {
    QByteArray stdinText;       // written, then standard input closed
    QProcessEnvironment env;    // empty: the test's own
    QString workingDirectory;   // empty: the test's own
    QString stdoutFile;         // empty: standard output kept for the test
    bool closeStdout = false;   // started with no standard output at all
    std::function<void()> inChild; // run in the child before the program starts
    int terminateAfterMs = 0;   // > 0: SIGTERM when it still runs after so long
    int finishMs = 60000;
};

inline ProcessRun RunProcess(const QString& exe, const QStringList& args, const ProcessIo& io = {})
{
    QProcess p;
    if (!io.env.isEmpty())
        p.setProcessEnvironment(io.env);
    if (!io.workingDirectory.isEmpty())
        p.setWorkingDirectory(io.workingDirectory);
    if (!io.stdoutFile.isEmpty())
        p.setStandardOutputFile(io.stdoutFile);
    if (io.closeStdout)
        p.setChildProcessModifier([] { ::close(1); });
    else if (io.inChild)
        p.setChildProcessModifier(io.inChild);
    QElapsedTimer clock;
    clock.start();
    p.start(exe, args);
    ProcessRun r;
    if (!p.waitForStarted(10000))
        return r;
    if (!io.stdinText.isEmpty())
        p.write(io.stdinText);
    p.closeWriteChannel();
    if (io.terminateAfterMs > 0 && !p.waitForFinished(io.terminateAfterMs))
        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    r.ended = p.waitForFinished(io.finishMs);
    r.seconds = clock.elapsed() / 1000.0;
    if (!r.ended) {
        p.kill();
        p.waitForFinished(2000);
    } else {
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2000;
    }
    r.out = p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    return r;
}

#ifdef DRAV_CTL_EXE
inline ProcessRun Ctl(const QStringList& args, const ProcessIo& io = {}) { return RunProcess(DRAV_CTL_EXE, args, io); }
inline ProcessRun Ctl(const QStringList& args, const QByteArray& stdinText)
{
    ProcessIo io;
    io.stdinText = stdinText;
    return Ctl(args, io);
}
#endif

// The window's program as a user starts it: a copy in `dir`, where it looks for its settings,
// with its resource file beside it unless `withResource` is false; "" when a copy failed.
inline QString CopyProgramTo(const QString& dir, bool withResource = true)
{
    const QString exe = QDir(dir).filePath("DRAV-Vovov");
    if (!QFile::copy(DRAV_EXE, exe))
        return {};
    QFile::setPermissions(exe, QFile::permissions(DRAV_EXE));
    if (withResource && !QFile::copy(DRAV_UIR_PATH, QDir(dir).filePath("DRAV-Vovov-V322.uir")))
        return {};
    return exe;
}

inline bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
