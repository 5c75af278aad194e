// dravctl as a process: run it with arguments (and standard input), take its exit code,
// standard output and standard error. The runner of test_dravctl.cpp, for the other cli tests.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <string>

struct CtlRun {
    int code = -1000; // -1000: did not start or finish, -2000: crashed
    std::string out, err;
};

inline CtlRun Ctl(const QStringList& args, const QByteArray& stdinText = QByteArray())
{
    QProcess p;
    p.start(DRAV_CTL_EXE, args);
    CtlRun r;
    if (!p.waitForStarted(10000))
        return r;
    if (!stdinText.isNull())
        p.write(stdinText);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000))
        return r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2000;
    r.out = p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    return r;
}

inline bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
