// What the benchmarks share: the program's panels, a virtual sensor on COM1 with the port
// opened, the CPU time of the program's thread, resident memory, the machine's load, and an
// ideal client: the yardstick the program's rates are measured against, side by side.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include "analysis/sets.h"
#include "app/main.h"
#include "commands/gui.h"
#include "link/com232.h"
#include "panels/panels.h"
#include "params/parameter.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "sim/sim.h"
#include "sim/wire.h"

inline double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

inline long ResidentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The machine's load averages (1, 5, 15 minutes), to print beside every figure.
inline std::string MachineLoad()
{
    std::ifstream f("/proc/loadavg");
    std::string one, five, fifteen;
    f >> one >> five >> fifteen;
    return "load " + one + " " + five + " " + fifteen;
}

// A client that does nothing but the exchanges, request and answer back to back, reading
// the answer the moment its last byte is in: what the line and the sensor allow. On a
// tcp://127.0.0.1:PORT line it is a raw socket without send delay.
class IdealClient {
public:
    IdealClient(const std::string& device, long baud)
    {
        if (device.starts_with("tcp://127.0.0.1:")) {
            Connect(std::stoi(device.substr(device.rfind(':') + 1)));
            return;
        }
        fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0)
            return;
        termios tio{};
        ::tcgetattr(fd_, &tio);
        ::cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        ::cfsetspeed(&tio, baud == 115200 ? B115200 : baud == 57600 ? B57600 : baud == 38400 ? B38400
                                                   : baud == 9600 ? B9600 : B19200);
        ::tcsetattr(fd_, TCSANOW, &tio);
        ::tcflush(fd_, TCIOFLUSH);
    }
    ~IdealClient()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    IdealClient(const IdealClient&) = delete;
    IdealClient& operator=(const IdealClient&) = delete;
    bool ok() const { return fd_ >= 0; }

    // One request and its whole answer; false on a time-out.
    bool Exchange(uint16_t code, uint16_t argument, uint16_t word0, std::size_t answerBytes)
    {
        sim::Request req{code, argument, {}};
        req.words[0] = word0;
        const std::vector<uint8_t> bytes = sim::EncodeRequest(req);
        if (::write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            return false;
        std::size_t got = 0;
        uint8_t buf[512];
        while (got < answerBytes) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 1500) <= 0)
                return false;
            const ssize_t n = ::read(fd_, buf, std::min(sizeof buf, answerBytes - got));
            if (n > 0)
                got += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Measurement frames for `seconds`; returns how many came.
    int Frames(double seconds)
    {
        return Repeat(seconds, [this] { return Exchange(8, 0, 0, 36); });
    }
    // VIDEO cycles (a measurement frame and the four profile blocks) for `seconds`.
    int VideoCycles(double seconds)
    {
        return Repeat(seconds, [this] {
            if (!Exchange(8, 0, 0, 36))
                return false;
            for (uint16_t offset : {0, 64, 128, 192})
                if (!Exchange(9, offset, 0, 128))
                    return false;
            return true;
        });
    }

private:
    void Connect(int port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int on = 1;
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            if (fd_ >= 0)
                ::close(fd_);
            fd_ = -1;
            return;
        }
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }
    template <class F> int Repeat(double seconds, F one)
    {
        using clock = std::chrono::steady_clock;
        const auto end = clock::now() + std::chrono::duration<double>(seconds);
        int n = 0;
        while (clock::now() < end && one())
            ++n;
        return n;
    }
    int fd_ = -1;
};

// The application object and, with `panels`, the six panels of the resource file; the
// parameter set and the link state at their start values.
inline bool StartBenchProgram(char** argv, bool panels)
{
    static int qtArgc = 1; // the application keeps a reference to it
    if (InitCVIRTE(qtArgc, argv) == 0)
        return false;
    if (panels) {
        RegisterProgramCallbacks();
        uir_pathname = DRAV_UIR_PATH;
        if (LoadPanels() < 0) {
            std::fprintf(stderr, "cannot load the panels from %s\n", uir_pathname.c_str());
            return false;
        }
        InitVars();
    }
    SetParameterDefaults(parameter);
    InitLinkVars();
    // DRAV_BENCH_SETS=DIR: the parameter history and the commissioning log kept in DIR, as the
    // window keeps them in its settings directory.
    if (const char* sets = std::getenv("DRAV_BENCH_SETS"); sets && *sets) {
        SetsUseDirectory(sets, "bench");
        SetsUseDevice("bench");
    }
    return true;
}

// A virtual sensor with `args` serving at `baudIndex`, COM1 bound to it and opened at the
// same rate. Null (and a message) when any step fails.
inline std::unique_ptr<VirtualSensor> StartBenchSensor(std::vector<std::string> args, int baudIndex)
{
    args.insert(args.begin(), {"--baud", std::to_string(baudIndex)});
    SimConfig cfg;
    std::string error;
    if (!ParseSimArgs(args, cfg, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return nullptr;
    }
    auto sensor = std::make_unique<VirtualSensor>(cfg);
    if (!sensor->start(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return nullptr;
    }
    BindComPort(1, sensor->devicePath());
    rs232port = 1;
    if (InitRS232(1, baudIndex) < 0) {
        std::fprintf(stderr, "cannot open %s\n", sensor->devicePath().c_str());
        return nullptr;
    }
    return sensor;
}

// The program with its window shown, headless unless a platform is asked for.
// What the figures were measured on: the window system and the depth of its screen (a
// desktop is 24 or 32 bits deep; xvfb-run's default screen is 8, which paints cheaper).
inline std::string ScreenText()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return QGuiApplication::platformName().toStdString() + ", screen " +
           (screen ? std::to_string(screen->depth()) + " bits deep" : std::string("unknown"));
}

// One run of a side-by-side comparison: the ratio to the ideal client and both CPU shares.
struct RunFigure {
    double ratio = 0.0, cpu = 0.0, idealCpu = 0.0;
};

inline double MedianOf(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2.0;
}

// The median and range of several runs, the figure a README quotes.
inline void PrintMedians(long baud, const std::vector<RunFigure>& runs)
{
    std::vector<double> ratio, cpu, ideal;
    for (const RunFigure& r : runs) {
        ratio.push_back(r.ratio);
        cpu.push_back(r.cpu);
        ideal.push_back(r.idealCpu);
    }
    if (runs.empty())
        return;
    std::printf("  %6ld baud, median of %zu runs: ratio %.3f (%.3f to %.3f); CPU %.1f %% of one core (%.1f to "
                "%.1f %%), ideal client %.1f %%\n",
                baud, runs.size(), MedianOf(ratio), *std::min_element(ratio.begin(), ratio.end()),
                *std::max_element(ratio.begin(), ratio.end()), MedianOf(cpu), *std::min_element(cpu.begin(), cpu.end()),
                *std::max_element(cpu.begin(), cpu.end()), MedianOf(ideal));
}

// 19200 and 115200 baud, `runs` comparisons each, then their medians; the failed count.
template <class Compare>
int CompareInRuns(int runs, Compare compareAt)
{
    int failed = 0;
    std::vector<std::pair<long, std::vector<RunFigure>>> medians;
    // DRAV_BENCH_115200=1: the fast line only (quicker rounds while profiling).
    const std::vector<int> indices = std::getenv("DRAV_BENCH_115200") ? std::vector<int>{4} : std::vector<int>{1, 4};
    for (int index : indices) {
        medians.push_back({BaudRateOfIndex(index), {}});
        for (int r = 0; r < runs; ++r) {
            RunFigure f;
            failed += compareAt(index, f) ? 0 : 1;
            medians.back().second.push_back(f);
        }
    }
    for (const auto& [baud, figures] : medians)
        PrintMedians(baud, figures);
    return failed;
}

inline bool StartBenchWindow(char** argv)
{
    // Headless without a display; under an X server (Xvfb -screen 0 1280x800x24) the figures
    // are what a desktop pays for painting.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (!StartBenchProgram(argv, true))
        return false;
    DisplayPanel(pPA);
    stop_flag = 1;
    return true;
}

// One side of a side-by-side comparison. Whole slices: units done (frames or cycles), wall
// and CPU time from the start of the loop to its end, its start and stop included. In the
// stream: the units the sensor heard between two of its requests, a warm-up after the start
// and at the end of each slice, over the time between those two requests as the sensor heard
// them, and the CPU time of the program's thread over the same stretch.
struct Side {
    int units = 0;
    double wall = 0.0, cpu = 0.0;
    double streamUnits = 0.0, streamWall = 0.0, streamCpu = 0.0;
    std::vector<double> turnaround; // in the stream: end of an answer to the next request, seconds
    double rate() const { return wall > 0.0 ? units / wall : 0.0; }
    double ratioTo(const Side& other) const { return other.rate() > 0 ? rate() / other.rate() : 0.0; }
    double streamRate() const { return streamWall > 0.0 ? streamUnits / streamWall : 0.0; }
    double streamRatioTo(const Side& other) const
    {
        return other.streamRate() > 0 ? streamRate() / other.streamRate() : 0.0;
    }
    // CPU a unit in milliseconds and as a share of one core, in the stream.
    double cpuMsPerUnit() const { return streamUnits > 0 ? streamCpu * 1000.0 / streamUnits : 0.0; }
    double cpuShare() const { return streamWall > 0 ? 100.0 * streamCpu / streamWall : 0.0; }
    void addStream(const VirtualSensor::RequestMark& from, const VirtualSensor::RequestMark& to,
                   int perUnit, double cpuSeconds)
    {
        if (from.seconds < 0 || to.count <= from.count)
            return;
        streamUnits += static_cast<double>(to.count - from.count) / perUnit;
        streamWall += to.seconds - from.seconds;
        streamCpu += cpuSeconds;
    }
    void addTurnarounds(const std::vector<double>& t) { turnaround.insert(turnaround.end(), t.begin(), t.end()); }
    // "median / 90th / 99th percentile / mean" of the turnarounds in milliseconds.
    std::string turnaroundText() const
    {
        if (turnaround.empty())
            return "-";
        std::vector<double> t = turnaround;
        std::sort(t.begin(), t.end());
        const auto at = [&](double q) { return 1000.0 * t[static_cast<size_t>(q * double(t.size() - 1))]; };
        double sum = 0.0;
        for (double v : t)
            sum += v;
        char buf[96];
        std::snprintf(buf, sizeof buf, "%.3f / %.3f / %.3f / %.3f ms", at(0.5), at(0.9), at(0.99),
                      1000.0 * sum / double(t.size()));
        return buf;
    }
};

// The warm-up of a slice before its stream is measured.
inline double WarmUp(double seconds) { return std::min(0.25, seconds / 4.0); }

// One slice of a program loop: opens the port, runs `loop` until it is stopped from its own
// event processing after `seconds`, closes the port. `perUnit` requests of `code` are a unit.
template <class Loop>
void ProgramSlice(VirtualSensor& sensor, int baudIndex, double seconds, int code, int perUnit, Side& side, Loop loop)
{
    if (InitRS232(1, baudIndex) < 0)
        return;
    const int before = sensor.requestCount(code);
    VirtualSensor::RequestMark from, to;
    double cpuFrom = 0.0, cpuTo = 0.0;
    QObject scope; // the marks die with the slice, should the loop end before them
    QTimer::singleShot(static_cast<int>(WarmUp(seconds) * 1000.0), &scope, [&] {
        from = sensor.requestMark(code);
        cpuFrom = ThreadCpuSeconds();
        sensor.takeTurnarounds();
    });
    QTimer::singleShot(static_cast<int>(seconds * 1000.0), &scope, [&] {
        to = sensor.requestMark(code);
        cpuTo = ThreadCpuSeconds();
        side.addTurnarounds(sensor.takeTurnarounds());
        stop_flag = 1;
    });
    const double cpu0 = ThreadCpuSeconds(), t0 = Timer();
    loop();
    side.wall += Timer() - t0;
    side.cpu += ThreadCpuSeconds() - cpu0;
    side.units += (sensor.requestCount(code) - before) / perUnit;
    side.addStream(from, to, perUnit, cpuTo - cpuFrom);
    CloseCom(1);
}

// One slice of the ideal client on the same sensor: `run(client, seconds)` returns the units.
template <class Run>
void IdealSlice(VirtualSensor& sensor, long baud, double seconds, int code, int perUnit, Side& side, Run run)
{
    IdealClient client(sensor.devicePath(), baud);
    if (!client.ok())
        return;
    const double t0 = Timer();
    side.units += run(client, WarmUp(seconds));
    const VirtualSensor::RequestMark from = sensor.requestMark(code);
    sensor.takeTurnarounds();
    const double cpu0 = ThreadCpuSeconds(); // the least an exchange costs on this machine now
    side.units += run(client, seconds - WarmUp(seconds));
    side.addStream(from, sensor.requestMark(code), perUnit, ThreadCpuSeconds() - cpu0);
    side.addTurnarounds(sensor.takeTurnarounds());
    side.wall += Timer() - t0;
}
