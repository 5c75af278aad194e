// RUN over tcp:// as a user runs it: the program started as a process with --port
// 1=tcp://... --run --record, against a drav-sim --tcp process (wire time on), the Linux build
// and the Windows build under wine, side by side with an ideal client on the same drav-sim.
// The three sides take turns on the same sensor process (it serves one client at a time), so a
// changing machine load falls on all of them alike; both rates' sensors stay up the whole run
// and the runs alternate between them.
//
//   bench_run_builds [--win DIR] [--seconds S] [--runs N] [--warm-up W]
//
// A program's rate is read from its recording: the rows of the stretch of S seconds that starts
// W seconds after its first row (identification and start-up left out), (rows - 1) over the
// time between the stretch's first and last row. The ideal client's the same way, from the
// moments its answers were complete. Both programs draw on an X server of their own
// (Xvfb 1280x800x24; its depth is printed), never offscreen. Without a Windows build in DIR
// (default: build-win/stage/DRAV-Vovov-<version> of the checkout) or without wine the
// Windows side is left out. Prints figures; never fails on a time.
//
// The bench drives processes, so it is a C++ program beside the in-process benchmarks rather
// than a script: the ideal client is theirs, and the recording is read by the program's own
// reader, never by a guess at its columns.
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include "analysis/recording.h"
#include "bench_sensor.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
    double seconds = 6.0;
    double warmUp = 1.0;
    int runs = 5;
    std::string winDir = DRAV_WIN_STAGE;
};

void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// Frames a second over a stretch of completion times, and how the intervals spread.
struct Stretch {
    double rate = 0.0;
    int frames = 0;
    std::vector<double> intervals; // seconds
    std::string note;              // what went wrong, or what the recording held besides rows
    bool ok() const { return frames >= 2 && rate > 0.0; }
};

Stretch Failed(std::string note)
{
    Stretch s;
    s.note = std::move(note);
    return s;
}

Stretch StretchOf(const std::vector<double>& times)
{
    Stretch s;
    s.frames = static_cast<int>(times.size());
    if (times.size() < 2)
        return s;
    s.rate = static_cast<double>(times.size() - 1) / (times.back() - times.front());
    for (std::size_t i = 1; i < times.size(); ++i)
        s.intervals.push_back(times[i] - times[i - 1]);
    return s;
}

std::string IntervalText(const Stretch& s)
{
    if (s.intervals.empty())
        return "-";
    std::vector<double> t = s.intervals;
    std::sort(t.begin(), t.end());
    const auto at = [&](double q) { return 1000.0 * t[static_cast<std::size_t>(q * double(t.size() - 1))]; };
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.2f / %.2f / %.2f / %.2f ms", at(0.0), at(0.5), at(0.9), at(0.99));
    return buf;
}

// ---- the ideal client -------------------------------------------------------------------------
Stretch IdealStretch(const std::string& url, long baud, const Options& o)
{
    IdealClient client(url, baud);
    if (!client.ok())
        return Failed("cannot connect to " + url);
    const auto warmEnd = Clock::now() + std::chrono::duration<double>(o.warmUp);
    while (Clock::now() < warmEnd)
        if (!client.Exchange(8, 0, 0, 36))
            return Failed("no answer in the warm-up");
    std::vector<double> times;
    const auto t0 = Clock::now();
    for (double t = 0.0; t < o.seconds; t = std::chrono::duration<double>(Clock::now() - t0).count()) {
        if (!client.Exchange(8, 0, 0, 36))
            break;
        times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return StretchOf(times);
}

// ---- a program as a process -------------------------------------------------------------------
struct Build {
    std::string name;    // "Linux", "Windows"
    QString program;     // what is started
    QStringList prefix;  // arguments before the program's own (wine: the .exe)
    bool windows = false;
    QProcessEnvironment env;
};

// The path the program is given for the recording: under wine, the Linux path on drive Z:.
QString PathFor(const Build& b, const std::string& path)
{
    if (!b.windows)
        return QString::fromStdString(path);
    QString p = QString::fromStdString(path);
    p.replace('/', '\\');
    return "Z:" + p;
}

// Rows of a recording whose time lies in [from, from + length), the first row's time as
// origin; from < 0: nothing.
Stretch RecordingStretch(const std::string& path, const Options& o)
{
    std::vector<double> all;
    RecordingRead read;
    ReadRecordingFile(
        path, [&](const RecordedRow& r) { if (r.kind == RowKind::Frame) all.push_back(r.seconds); }, read);
    if (!read.refused.empty())
        return Failed(read.refused);
    std::vector<double> times;
    if (!all.empty()) {
        const double from = all.front() + o.warmUp, to = from + o.seconds;
        for (double t : all)
            if (t >= from && t <= to)
                times.push_back(t);
    }
    Stretch s = StretchOf(times);
    if (read.gaps > 0 || read.problemCount > 0)
        s.note = std::to_string(read.gaps) + " gap rows, " + std::to_string(read.problemCount) + " problems";
    if (!all.empty() && all.back() < all.front() + o.warmUp + o.seconds - 0.1)
        s.note += (s.note.empty() ? "" : "; ") + std::string("the recording ends before the stretch does");
    return s;
}

// Rows in the file so far (lines after the header); the file is written at least once a second.
long RowsWritten(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return 0;
    long lines = 0;
    for (int c; (c = std::fgetc(f)) != EOF;)
        lines += c == '\n';
    std::fclose(f);
    return std::max(0L, lines - 1);
}

// Ends the program as a user does: SIGTERM on Linux; under wine, WM_CLOSE to its window.
bool StopProgram(const Build& b, QProcess& p)
{
    if (b.windows) {
        QProcess kill;
        kill.setProcessEnvironment(b.env);
        kill.start(b.program, {"taskkill", "/im", "DRAV-Vovov.exe"});
        kill.waitForFinished(20000);
    } else {
        p.terminate();
    }
    if (p.waitForFinished(20000))
        return true;
    p.kill();
    p.waitForFinished(5000);
    return false;
}

Stretch ProgramStretch(const Build& b, const std::string& url, const std::string& work, const Options& o)
{
    const std::string rec = work + "/" + b.name + ".csv";
    fs::remove(rec);
    fs::remove(rec + ".json");
    QProcess p;
    p.setProcessEnvironment(b.env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setStandardOutputFile(QString::fromStdString(work + "/" + b.name + ".log"));
    p.setWorkingDirectory(QString::fromStdString(work));
    QStringList args = b.prefix;
    args << "--port" << QString::fromStdString("1=" + url) << "--run" << "--record" << PathFor(b, rec);
    p.start(b.program, args);
    if (!p.waitForStarted(10000))
        return Failed("cannot start " + b.program.toStdString());
    const auto started = Clock::now();
    while (RowsWritten(rec) == 0 && p.state() == QProcess::Running &&
           Clock::now() - started < std::chrono::seconds(60))
        Sleep(0.05);
    const double startUp = std::chrono::duration<double>(Clock::now() - started).count();
    if (RowsWritten(rec) == 0) {
        StopProgram(b, p);
        return Failed("no row in 60 s (see " + work + "/" + b.name + ".log)");
    }
    // The file lags the stream by up to a second: wait that long beyond the stretch.
    Sleep(o.warmUp + o.seconds + 1.3);
    const bool stopped = StopProgram(b, p);
    Stretch s = RecordingStretch(rec, o);
    char buf[64];
    std::snprintf(buf, sizeof buf, "first row written %.1f s after the start", startUp);
    s.note = buf + (s.note.empty() ? "" : "; " + s.note) + (stopped ? "" : "; did not end when asked, killed");
    return s;
}

// ---- processes around the sides ---------------------------------------------------------------
struct Sensor {
    std::unique_ptr<QProcess> process;
    std::string url;
    long baud = 0;
};

std::optional<Sensor> StartSim(int baudIndex)
{
    Sensor s;
    s.baud = BaudRateOfIndex(baudIndex);
    s.process = std::make_unique<QProcess>();
    s.process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    s.process->start(DRAV_SIM_EXE, {"--tcp", "0", "--baud", QString::number(baudIndex)});
    if (!s.process->waitForStarted(5000) || !s.process->waitForReadyRead(5000))
        return std::nullopt;
    while (!s.process->canReadLine() && s.process->waitForReadyRead(5000)) {
    }
    s.url = s.process->readLine().trimmed().toStdString();
    if (!s.url.starts_with("tcp://127.0.0.1:"))
        return std::nullopt;
    return s;
}

void StopSim(Sensor& s)
{
    s.process->terminate();
    if (!s.process->waitForFinished(5000))
        s.process->kill();
    s.process->waitForFinished(2000);
}

// An X server of our own at 24 bits; its display (":N") or empty.
std::string StartXvfb(QProcess& x)
{
    x.setProcessChannelMode(QProcess::SeparateChannels);
    x.setStandardErrorFile(QProcess::nullDevice());
    x.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
    if (!x.waitForStarted(5000))
        return {};
    while (!x.canReadLine() && x.waitForReadyRead(10000)) {
    }
    const QString n = QString::fromUtf8(x.readLine()).trimmed();
    return n.isEmpty() ? std::string{} : ":" + n.toStdString();
}

// What the X server says its root window's depth is.
std::string DepthText(const std::string& display)
{
    QProcess q;
    q.start("xdpyinfo", {"-display", QString::fromStdString(display)});
    if (!q.waitForFinished(10000))
        return "depth not read (xdpyinfo), asked for 24 bits";
    for (const QByteArray& line : q.readAllStandardOutput().split('\n'))
        if (line.contains("depth of root window"))
            return line.trimmed().toStdString();
    return "depth not read (xdpyinfo), asked for 24 bits";
}

std::string WineVersion(const QProcessEnvironment& env)
{
    QProcess q;
    q.setProcessEnvironment(env);
    q.start("wine", {"--version"});
    if (!q.waitForFinished(20000) || q.exitCode() != 0)
        return {};
    return q.readAllStandardOutput().split('\n').value(0).trimmed().toStdString();
}

// The prefix the Windows side runs in: $WINEPREFIX, else one of the bench's own, made once.
bool PrepareWine(QProcessEnvironment& env)
{
    if (!env.contains("WINEPREFIX"))
        env.insert("WINEPREFIX", QString::fromStdString("/tmp/drav-bench-wine-" + std::to_string(getuid())));
    env.insert("WINEDEBUG", "-all");
    env.insert("WINEDLLOVERRIDES", "mscoree,mshtml=");
    if (fs::exists(env.value("WINEPREFIX").toStdString() + "/system.reg"))
        return true;
    for (const char* step : {"wineboot", "wineserver"}) {
        QProcess q;
        q.setProcessEnvironment(env);
        q.start(step, {std::string(step) == "wineboot" ? "-i" : "-w"});
        if (!q.waitForFinished(300000))
            return false;
    }
    return true;
}

struct Figures {
    std::vector<double> ideal, onLinux, onWindows, linuxRatio, windowsRatio;
};

void PrintRange(const char* what, const std::vector<double>& v, const char* format)
{
    if (v.empty()) {
        std::printf("  %-22s -\n", what);
        return;
    }
    char m[32], lo[32], hi[32];
    std::snprintf(m, sizeof m, format, MedianOf(v));
    std::snprintf(lo, sizeof lo, format, *std::min_element(v.begin(), v.end()));
    std::snprintf(hi, sizeof hi, format, *std::max_element(v.begin(), v.end()));
    std::printf("  %-22s %s (%s to %s)\n", what, m, lo, hi);
}

bool ParseOptions(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--win" && more)
            o.winDir = argv[++i];
        else if (a == "--seconds" && more)
            o.seconds = std::max(1.0, std::atof(argv[++i]));
        else if (a == "--warm-up" && more)
            o.warmUp = std::max(0.0, std::atof(argv[++i]));
        else if (a == "--runs" && more)
            o.runs = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: bench_run_builds [--win DIR] [--seconds S] [--runs N] [--warm-up W]\n");
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Options o;
    if (!ParseOptions(argc, argv, o))
        return 2;
    const std::string work = (fs::temp_directory_path() / ("drav-bench-builds-" + std::to_string(getpid()))).string();
    fs::create_directories(work);

    QProcess xvfb;
    const std::string display = StartXvfb(xvfb);
    if (display.empty()) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromStdString(display));
    env.remove("QT_QPA_PLATFORM");
    env.remove("WAYLAND_DISPLAY");

    std::vector<Build> builds{{"Linux", DRAV_PROGRAM_EXE, {}, false, env}};
    const std::string exe = o.winDir + "/DRAV-Vovov.exe";
    std::string wine;
    if (!fs::exists(exe)) {
        std::printf("no Windows build at %s: the Windows side is left out (scripts/windows.sh makes it)\n",
                    o.winDir.c_str());
    } else if (QProcessEnvironment wenv = env; !PrepareWine(wenv) || (wine = WineVersion(wenv)).empty()) {
        std::printf("wine does not run: the Windows side is left out\n");
    } else {
        builds.push_back({"Windows", "wine", {QString::fromStdString(exe)}, true, wenv});
    }

    std::vector<Sensor> sensors;
    for (int index : {1, 4}) {
        std::optional<Sensor> s = StartSim(index);
        if (!s) {
            std::fprintf(stderr, "cannot start %s --tcp 0 --baud %d\n", DRAV_SIM_EXE, index);
            return 1;
        }
        sensors.push_back(std::move(*s));
    }
    std::printf("RUN over tcp:// against drav-sim --tcp (wire time on), %d runs of %.1f s each side a rate"
                " after %.1f s of warm-up; X server %s, %s; %s%s\n",
                o.runs, o.seconds, o.warmUp, display.c_str(), DepthText(display).c_str(), MachineLoad().c_str(),
                wine.empty() ? "" : ("; " + wine).c_str());
    std::printf("intervals between frames: least / median / 90th / 99th percentile\n");

    std::vector<Figures> figures(sensors.size());
    const int sides = 1 + static_cast<int>(builds.size());
    for (int run = 0; run < o.runs; ++run) {
        for (std::size_t k = 0; k < sensors.size(); ++k) {
            const Sensor& s = sensors[k];
            Stretch ideal;
            std::vector<Stretch> programs(builds.size());
            // The side that goes first changes from run to run.
            for (int i = 0; i < sides; ++i) {
                const int side = (run + i) % sides;
                if (side == 0)
                    ideal = IdealStretch(s.url, s.baud, o);
                else
                    programs[side - 1] = ProgramStretch(builds[side - 1], s.url, work, o);
            }
            std::printf("run %d, %6ld baud (%s):\n", run + 1, s.baud, MachineLoad().c_str());
            std::printf("  ideal client %7.2f frames/s, %d frames; intervals %s%s\n", ideal.rate, ideal.frames,
                        IntervalText(ideal).c_str(), ideal.note.empty() ? "" : ("; " + ideal.note).c_str());
            if (ideal.ok())
                figures[k].ideal.push_back(ideal.rate);
            for (std::size_t b = 0; b < builds.size(); ++b) {
                const Stretch& p = programs[b];
                const double ratio = ideal.ok() && p.ok() ? p.rate / ideal.rate : 0.0;
                std::printf("  %-12s %7.2f frames/s, %d rows, ratio %.3f; intervals %s; %s\n", builds[b].name.c_str(),
                            p.rate, p.frames, ratio, IntervalText(p).c_str(), p.note.c_str());
                if (ratio > 0.0) {
                    (builds[b].windows ? figures[k].onWindows : figures[k].onLinux).push_back(p.rate);
                    (builds[b].windows ? figures[k].windowsRatio : figures[k].linuxRatio).push_back(ratio);
                }
            }
            std::fflush(stdout);
        }
    }
    for (std::size_t k = 0; k < sensors.size(); ++k) {
        std::printf("%ld baud, median (range) of %d runs:\n", sensors[k].baud, o.runs);
        PrintRange("ideal client frames/s", figures[k].ideal, "%.2f");
        PrintRange("Linux frames/s", figures[k].onLinux, "%.2f");
        PrintRange("Linux ratio", figures[k].linuxRatio, "%.3f");
        if (builds.size() > 1) {
            PrintRange("Windows frames/s", figures[k].onWindows, "%.2f");
            PrintRange("Windows ratio", figures[k].windowsRatio, "%.3f");
        }
    }
    for (Sensor& s : sensors)
        StopSim(s);
    xvfb.terminate();
    xvfb.waitForFinished(5000);
    std::printf("recordings and logs of the last run in %s\n", work.c_str());
    return 0;
}
