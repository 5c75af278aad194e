// Measurement streaming (RUN) against the virtual sensor with the wire time of a real line,
// side by side with an ideal client on the same sensor in the same run: slices of RUN and of
// the ideal client alternate, so a changing machine load falls on both alike. Prints the
// frame rates and their ratio (1.00: the program streams as fast as the line and the sensor
// allow), the CPU time of the program's thread per frame and as a share of one core, the
// resident memory early and late, and then the cost of one frame's data update and of one
// repaint. The ideal client's CPU per frame, printed beside the program's, is what an exchange
// alone costs on the machine at that moment. Prints figures; never fails on a time.
//
//   bench_run_rate [--tcp] [seconds per slice, default 1] [slices per side, default 8] [runs, default 5]
//
// Each rate is compared in several runs; the last lines give the median and range of the runs.
// Then RUN at 115200 baud with the line monitor closed and open (following the newest row),
// slices of each alternating with the ideal client's: both ratios, the CPU share of each and
// the memory the monitor's ring takes, at most its 100,000 rows.
// --tcp: the sensor serves on a loopback TCP port (as drav-sim --tcp does, wire time paced at
// the rate) and both the program (tcp://127.0.0.1:PORT) and the ideal client connect there.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QTimer>

#include "app/main.h"
#include "commands/gui.h"
#include "link/com232.h"
#include "link/linemon.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "params/parameter.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "sim/sim.h"
#include "views/linemon.h"
#include "views/rollgraph.h"
#include "views/video.h"

#include "bench_sensor.h"

namespace {

bool CompareAt(int baudIndex, double seconds, int slices, bool tcp, RunFigure& figure)
{
    // A moving edge by default: every frame changes the displays, as on a line.
    // DRAV_BENCH_FREEZE=1 holds the edge still (only the roll graph moves then).
    std::vector<std::string> args;
    if (std::getenv("DRAV_BENCH_FREEZE") != nullptr)
        args.push_back("--freeze");
    if (tcp)
        args.insert(args.end(), {"--tcp", "0"});
    const std::unique_ptr<VirtualSensor> sensor = StartBenchSensor(args, baudIndex);
    if (!sensor)
        return false;
    CloseCom(1);
    const long baud = BaudRateOfIndex(baudIndex);
    Side program, ideal;
    long rssEarly = 0;
    for (int i = 0; i < slices; ++i) {
        ProgramSlice(*sensor, baudIndex, seconds, CMD_GETRAW, 1, program, PushRUN);
        if (i == 0)
            rssEarly = ResidentKiB();
        IdealSlice(*sensor, baud, seconds, CMD_GETRAW, 1, ideal,
                   [](IdealClient& c, double s) { return c.Frames(s); });
    }
    const long rssLate = ResidentKiB();
    sensor->stop();
    std::printf("  %6ld baud: program %7.1f frames/s, ideal client %7.1f frames/s, ratio %.3f"
                " (whole slices with the loop's start and stop: %.3f);"
                " CPU %.3f ms/frame = %.1f %% of one core (ideal client %.3f ms/frame = %.1f %%);"
                " RSS %ld -> %ld KiB (%s)\n",
                baud, program.streamRate(), ideal.streamRate(), program.streamRatioTo(ideal),
                program.ratioTo(ideal), program.cpuMsPerUnit(), program.cpuShare(), ideal.cpuMsPerUnit(),
                ideal.cpuShare(), rssEarly, rssLate, MachineLoad().c_str());
    std::printf("          turnaround, end of an answer to the next request (median / 90th / 99th percentile /"
                " mean): program %s, ideal client %s\n",
                program.turnaroundText().c_str(), ideal.turnaroundText().c_str());
    figure = {program.streamRatioTo(ideal), program.cpuShare(), ideal.cpuShare()};
    return program.units > 0 && ideal.units > 0;
}

// RUN at 115200 baud with the monitor closed, and open and following, beside the ideal client.
void MonitorAt115200(double seconds, int slices)
{
    constexpr int kBaud115200 = 4;
    const std::unique_ptr<VirtualSensor> sensor = StartBenchSensor({}, kBaud115200);
    if (!sensor)
        return;
    CloseCom(1);
    const long baud = BaudRateOfIndex(kBaud115200);
    Side closed, open, ideal;
    const long rssBefore = ResidentKiB();
    std::size_t rows = 0;
    uint64_t dropped = 0;
    for (int i = 0; i < slices; ++i) {
        ProgramSlice(*sensor, kBaud115200, seconds, CMD_GETRAW, 1, closed, PushRUN);
        OpenLineMonitor(); // follows the newest row unless told otherwise
        ProgramSlice(*sensor, kBaud115200, seconds, CMD_GETRAW, 1, open, PushRUN);
        if (const LineRing* ring = LineMonitorRing()) {
            rows = ring->size();
            dropped = ring->dropped();
        }
        if (i + 1 < slices)
            CloseLineMonitor();
        IdealSlice(*sensor, baud, seconds, CMD_GETRAW, 1, ideal, [](IdealClient& c, double s) { return c.Frames(s); });
    }
    const long rssOpen = ResidentKiB();
    CloseLineMonitor();
    sensor->stop();
    std::printf("line monitor, RUN at %ld baud (%s):\n", baud, MachineLoad().c_str());
    std::printf("  closed: %7.1f frames/s, ratio to the ideal client %.3f, CPU %.1f %% of one core\n",
                closed.streamRate(), closed.streamRatioTo(ideal), closed.cpuShare());
    std::printf("  open, following: %7.1f frames/s, ratio %.3f, CPU %.1f %% of one core (%+.1f %% beside closed)\n",
                open.streamRate(), open.streamRatioTo(ideal), open.cpuShare(), open.cpuShare() - closed.cpuShare());
    std::printf("  ideal client %7.1f frames/s, CPU %.1f %%; ring %zu rows after a slice (%llu dropped); RSS %ld -> %ld KiB\n",
                ideal.streamRate(), ideal.cpuShare(), rows, static_cast<unsigned long long>(dropped), rssBefore,
                rssOpen);
    // The bound: a full ring of frames, and as many again pushed through it.
    const long rss0 = ResidentKiB();
    {
        LineRing ring;
        for (std::size_t i = 0; i < 2 * kLineRingRows; ++i)
            ring.push(LineRow{.seq = i + 1, .bytes = std::vector<uint8_t>(36)});
        std::printf("  a full ring: %zu rows kept of %zu pushed, RSS +%ld KiB\n", ring.size(), 2 * kLineRingRows,
                    ResidentKiB() - rss0);
    }
}

bool NeverPaint() { return false; }

// The data update of one frame (streamed values, displays, bar graph, roll-graph history)
// with painting held, and one repaint of everything it changed.
void FrameCosts()
{
    constexpr int kUpdates = 2000, kRepaints = 300;
    const auto update = [](int i) {
        Mvalue = static_cast<uint16_t>(1000 + i % 200);
        Ledge = static_cast<uint16_t>(Mvalue - 50);
        Redge = static_cast<uint16_t>(Mvalue + 50);
        edcnt = 2;
        PlotVIDEOBarGraph();
        PlotRAWGraph();
    };
    SetPaintGate(NeverPaint);
    double t0 = Timer(), c0 = ThreadCpuSeconds();
    for (int i = 0; i < kUpdates; ++i)
        update(i);
    const double updateWall = (Timer() - t0) / kUpdates, updateCpu = (ThreadCpuSeconds() - c0) / kUpdates;
    PaintNow();
    double paintWall = 0.0, paintCpu = 0.0;
    for (int i = 0; i < kRepaints; ++i) {
        update(i);
        t0 = Timer();
        c0 = ThreadCpuSeconds();
        PaintNow();
        paintWall += Timer() - t0;
        paintCpu += ThreadCpuSeconds() - c0;
    }
    SetPaintGate(nullptr);
    std::printf("  data update %.3f ms a frame (CPU %.3f ms); repaint %.3f ms (CPU %.3f ms) (%s)\n",
                updateWall * 1000.0, updateCpu * 1000.0, paintWall * 1000.0 / kRepaints,
                paintCpu * 1000.0 / kRepaints, MachineLoad().c_str());
}

} // namespace

int main(int argc, char** argv)
{
    const bool tcp = argc > 1 && std::string(argv[1]) == "--tcp";
    const int first = tcp ? 2 : 1;
    const double seconds = argc > first ? std::max(0.2, std::atof(argv[first])) : 1.0;
    const int slices = argc > first + 1 ? std::max(1, std::atoi(argv[first + 1])) : 8;
    const int runs = argc > first + 2 ? std::max(1, std::atoi(argv[first + 2])) : 5;
    if (!StartBenchWindow(argv))
        return 1;
    std::printf("RUN streaming%s against an ideal client, %d runs of %d x %.1f s each side per rate (%s)\n",
                tcp ? " over tcp:// (loopback, wire time paced at the rate)" : "", runs, slices, seconds,
                ScreenText().c_str());
    const int failed =
        CompareInRuns(runs, [&](int index, RunFigure& f) { return CompareAt(index, seconds, slices, tcp, f); });
    MonitorAt115200(seconds, slices);
    FrameCosts();
    return failed == 0 ? 0 : 1;
}
