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

namespace {

double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

bool MeasureAt(int baudIndex, double seconds)
{
    SimConfig cfg;
    std::string error;
    if (!ParseSimArgs({"--baud", std::to_string(baudIndex)}, cfg, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    VirtualSensor sensor(cfg);
    if (!sensor.start(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    BindComPort(1, sensor.devicePath());
    rs232port = 1;
    if (InitRS232(1, baudIndex) < 0 || GetHARDWAREInfo() != 1) {
        std::fprintf(stderr, "no sensor on %s\n", sensor.devicePath().c_str());
        return false;
    }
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
    int qtArgc = 1;
    if (InitCVIRTE(qtArgc, argv) == 0)
        return 1;
    RegisterProgramCallbacks();
    uir_pathname = DRAV_UIR_PATH;
    if (LoadPanels() < 0) {
        std::fprintf(stderr, "cannot load the panels from %s\n", uir_pathname.c_str());
        return 1;
    }
    InitVars();
    SetParameterDefaults(parameter);
    InitLinkVars();
    std::printf("VIDEO loop, %.1f s per line rate\n", seconds);
    for (int index : {1, 4})
        if (!MeasureAt(index, seconds))
            return 1;
    return 0;
}
