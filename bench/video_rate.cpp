// VIDEO cycles per second against the virtual sensor at a real line rate, as a ratio to the
// line limit of the profile blocks (4 x (36 + 128) bytes at 10 bits a byte per cycle), and the
// GUI thread's CPU time per cycle (drawing included; the sensor's own thread not counted).
// Prints figures; never fails on a time.
//
//   bench_video_rate [seconds per rate]
#include <time.h>

#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/main.h"
#include "app/uir.h"
#include "commands/gui.h"
#include "link/com232.h"
#include "params/parameter.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "sim/sim.h"

#include "bench_sensor.h"

namespace {

bool MeasureAt(int baudIndex, double seconds)
{
    const std::unique_ptr<VirtualSensor> sensorOwner = StartBenchSensor({}, baudIndex);
    if (!sensorOwner || GetHARDWAREInfo() != 1) {
        std::fprintf(stderr, "no sensor to measure against\n");
        return false;
    }
    VirtualSensor& sensor = *sensorOwner;
    QTimer::singleShot(static_cast<int>(seconds * 1000), [] { stop_flag = 1; });
    const double start = Timer(), cpuStart = ThreadCpuSeconds();
    CC_BTNVideo(pPA, PANEL_VIDEO, Event::Commit, nullptr, 0, 0);
    const double elapsed = Timer() - start, cpu = ThreadCpuSeconds() - cpuStart;
    CloseCom(1);

    const int cycles = sensor.requestCount(CMD_READ64) / 4;
    const double baud = static_cast<double>(BaudRateOfIndex(baudIndex));
    const double limit = baud / (4 * (36 + 128) * 10.0);
    const double withFrame = baud / ((4 * (36 + 128) + 36 + 36) * 10.0);
    const double rate = cycles / elapsed;
    std::printf("%6.0f baud: %5.2f cycles/s (%d in %.1f s), line limit %5.2f/s, ratio %.2f "
                "(%.2f with the measurement frame's %5.2f/s), CPU %.2f ms/cycle\n",
                baud, rate, cycles, elapsed, limit, rate / limit, rate / withFrame, withFrame,
                cycles ? cpu * 1000.0 / cycles : 0.0);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    if (!StartBenchProgram(argv, true))
        return 1;
    std::printf("VIDEO loop, %.1f s per line rate\n", seconds);
    for (int index : {1, 4})
        if (!MeasureAt(index, seconds))
            return 1;
    return 0;
}
