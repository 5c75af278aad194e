// The VIDEO loop against the virtual sensor with the wire time of a real line, side by side
// with an ideal client doing the same cycles (a measurement frame and four 64-word profile
// blocks) on the same sensor in the same run, in alternating slices. Prints the cycle rates,
// their ratio, and the CPU time of the program's thread per cycle and as a share of one core
// (drawing included; the sensor's own thread not counted). Prints figures; never fails on a
// time.
//
//   bench_video_rate [seconds per slice, default 2] [slices per side, default 5] [runs, default 5]
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/main.h"
#include "commands/gui.h"
#include "link/com232.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "params/parameter.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "sim/sim.h"

#include "bench_sensor.h"

namespace {

bool CompareAt(int baudIndex, double seconds, int slices, RunFigure& figure)
{
    const std::unique_ptr<VirtualSensor> sensor = StartBenchSensor({}, baudIndex);
    if (!sensor || GetHARDWAREInfo() != 1) {
        std::fprintf(stderr, "no sensor to measure against\n");
        return false;
    }
    CloseCom(1);
    const long baud = BaudRateOfIndex(baudIndex);
    Side program, ideal;
    for (int i = 0; i < slices; ++i) {
        ProgramSlice(*sensor, baudIndex, seconds, CMD_READ64, 4, program,
                     [] { CC_BTNVideo(pPA, PANEL_VIDEO, Event::Commit, nullptr, 0, 0); });
        IdealSlice(*sensor, baud, seconds, CMD_READ64, 4, ideal,
                   [](IdealClient& c, double s) { return c.VideoCycles(s); });
    }
    sensor->stop();
    std::printf("  %6ld baud: program %6.2f cycles/s, ideal client %6.2f cycles/s, ratio %.3f"
                " (whole slices with the loop's start and stop: %.3f);"
                " CPU %.2f ms/cycle = %.1f %% of one core (ideal client %.2f ms/cycle = %.1f %%) (%s)\n",
                baud, program.streamRate(), ideal.streamRate(), program.streamRatioTo(ideal),
                program.ratioTo(ideal), program.cpuMsPerUnit(), program.cpuShare(), ideal.cpuMsPerUnit(),
                ideal.cpuShare(), MachineLoad().c_str());
    std::printf("          turnaround, end of an answer to the next request (median / 90th / 99th percentile /"
                " mean): program %s, ideal client %s\n",
                program.turnaroundText().c_str(), ideal.turnaroundText().c_str());
    figure = {program.streamRatioTo(ideal), program.cpuShare(), ideal.cpuShare()};
    return program.units > 0 && ideal.units > 0;
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::max(0.2, std::atof(argv[1])) : 2.0;
    const int slices = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    if (!StartBenchWindow(argv))
        return 1;
    std::printf("VIDEO loop against an ideal client, %d runs of %d x %.1f s each side per rate (%s)\n", runs, slices,
                seconds, ScreenText().c_str());
    const int failed = CompareInRuns(runs, [&](int index, RunFigure& f) { return CompareAt(index, seconds, slices, f); });
    return failed == 0 ? 0 : 1;
}
