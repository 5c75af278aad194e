// A long RUN stream at 115200 baud against the virtual sensor with wire time (its edge
// moving): resident memory and the CPU share of the program's thread per interval, then the
// memory slope after the first interval (least squares, in KB an hour), the drift of the CPU
// share over the run (least squares) and its spread. A stream that runs for a shift must stay flat. Prints figures; never fails on a
// time or a figure.
//
//   bench_soak [minutes, default 10] [sensor options]   one line a minute
//   bench_soak --short [sensor options]                 1 minute, one line every 10 s (for CI)
// Sensor options are the virtual sensor's (e.g. --freeze for a still scene).
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/main.h"
#include "commands/gui.h"
#include "link/com232.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "platform/ui.h"
#include "sim/sim.h"

#include "bench_sensor.h"

namespace {

struct Sample {
    double minutes;
    long rssKiB;
    double cpuShare;
    double frameRate;
};

// Slope of a figure against time, per minute, by least squares.
template <class Figure> double SlopePerMinute(const std::vector<Sample>& s, Figure figure)
{
    const double n = static_cast<double>(s.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const Sample& p : s) {
        const double y = figure(p);
        sx += p.minutes;
        sy += y;
        sxx += p.minutes * p.minutes;
        sxy += p.minutes * y;
    }
    const double d = n * sxx - sx * sx;
    return d > 0 ? (n * sxy - sx * sy) / d : 0.0;
}

} // namespace

int main(int argc, char** argv)
{
    const bool shortMode = argc > 1 && std::strcmp(argv[1], "--short") == 0;
    const double minutes = shortMode ? 1.0 : argc > 1 ? std::max(0.5, std::atof(argv[1])) : 10.0;
    const double interval = shortMode ? 10.0 : 60.0; // seconds
    if (!StartBenchWindow(argv))
        return 1;
    const std::unique_ptr<VirtualSensor> sensor =
        StartBenchSensor(std::vector<std::string>(argv + std::min(argc, 2), argv + argc), 4);
    if (!sensor)
        return 1;
    std::printf("RUN soak at 115200 baud, %.1f minutes, %s\n", minutes, MachineLoad().c_str());

    std::vector<Sample> samples;
    const double start = Timer();
    double lastWall = start, lastCpu = ThreadCpuSeconds();
    int lastFrames = 0;
    QTimer tick;
    tick.setInterval(static_cast<int>(interval * 1000.0));
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double now = Timer(), cpu = ThreadCpuSeconds();
        const int frames = sensor->requestCount(CMD_GETRAW);
        const Sample s{(now - start) / 60.0, ResidentKiB(), 100.0 * (cpu - lastCpu) / (now - lastWall),
                       (frames - lastFrames) / (now - lastWall)};
        samples.push_back(s);
        // The share of a core follows the frame rate, which a loaded machine varies; the CPU
        // time a frame does not.
        std::printf("  %6.2f min: RSS %7ld KiB, CPU %5.1f %% of one core, %6.1f frames/s, %.3f ms a frame (%s)\n",
                    s.minutes, s.rssKiB, s.cpuShare, s.frameRate,
                    s.frameRate > 0 ? 10.0 * s.cpuShare / s.frameRate : 0.0, MachineLoad().c_str());
        std::fflush(stdout);
        lastWall = now;
        lastCpu = cpu;
        lastFrames = frames;
        if (now - start >= minutes * 60.0 - 0.5)
            stop_flag = 1;
    });
    tick.start();
    PushRUN();
    tick.stop();
    if (samples.size() < 3) {
        std::printf("too short for a slope\n");
        return stop_flag == -1 ? 1 : 0;
    }
    const std::vector<Sample> settled(samples.begin() + 1, samples.end());
    const auto [lo, hi] = std::minmax_element(settled.begin(), settled.end(),
                                              [](const Sample& a, const Sample& b) { return a.cpuShare < b.cpuShare; });
    const double meanCpu = [&] {
        double sum = 0;
        for (const Sample& s : settled)
            sum += s.cpuShare;
        return sum / static_cast<double>(settled.size());
    }();
    const double rssPerHour = SlopePerMinute(settled, [](const Sample& x) { return double(x.rssKiB); }) * 60.0 * 1.024;
    // A rise of the CPU share over the run (fitted, so that one slow minute of the machine
    // weighs little), and the spread from minute to minute.
    const double runMinutes = settled.back().minutes - settled.front().minutes;
    const double cpuDrift = SlopePerMinute(settled, [](const Sample& x) { return x.cpuShare; }) * runMinutes;
    std::printf("RSS slope after the first interval: %+.0f KB an hour (goal < 256); CPU %.1f..%.1f %%, "
                "drift over the run %+.0f %% of its mean (fitted; goal within 10 %%), spread from one "
                "interval to another %.0f %% of its mean\n",
                rssPerHour, lo->cpuShare, hi->cpuShare, meanCpu > 0 ? 100.0 * cpuDrift / meanCpu : 0.0,
                meanCpu > 0 ? 100.0 * (hi->cpuShare - lo->cpuShare) / meanCpu : 0.0);
    return stop_flag == -1 ? 1 : 0; // a time-out is a broken stream, not a slow one
}
