// Measurement streaming (RUN) against the virtual sensor with the wire time of a real line:
// frames per second, the time per frame as a ratio to the line limit (72 bytes of request
// and answer at 10 bits a byte; 1.00 means the program adds nothing to the line), the CPU
// time of the program's thread per frame (the sensor's own thread excluded) and the resident
// memory early and late in the stream. Prints figures; never fails on a time.
//
//   bench_run_rate [frames per run]
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <QTimer>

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

long ResidentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct Run {
    const char* name;
    int baudIndex;
    bool wireTime;
};

// Streams `frames` measurement frames with RUN and prints one line of figures.
bool StreamAt(const Run& run, int frames)
{
    std::vector<std::string> args = {"--freeze"};
    if (!run.wireTime)
        args.push_back("--no-wire-time");
    const std::unique_ptr<VirtualSensor> sensorOwner = StartBenchSensor(args, run.baudIndex);
    if (!sensorOwner)
        return false;
    VirtualSensor& sensor = *sensorOwner;

    // The stream is stopped from inside its own event processing once enough frames came.
    long rssEarly = 0;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const int n = sensor.requestCount(CMD_GETRAW);
        if (rssEarly == 0 && n >= frames / 10)
            rssEarly = ResidentKiB();
        if (n >= frames)
            stop_flag = 1;
    });
    watch.start();
    const double cpu0 = ThreadCpuSeconds();
    const double t0 = Timer();
    PushRUN();
    const double wall = Timer() - t0;
    const double cpu = ThreadCpuSeconds() - cpu0;
    watch.stop();
    const long rssLate = ResidentKiB();
    const int done = sensor.requestCount(CMD_GETRAW);
    CloseCom(1);
    sensor.stop();

    const double baud = double(BaudRateOfIndex(run.baudIndex));
    const double perFrame = wall / done;
    const double line = run.wireTime ? 72 * 10.0 / baud : 0.0;
    std::printf("  %-22s %5d frames %8.1f frames/s  %6.2f ms each", run.name, done, done / wall,
                perFrame * 1000.0);
    if (run.wireTime)
        std::printf("  line limit %6.1f frames/s, ratio %.2f", 1.0 / line, perFrame / line);
    std::string status;
    GetCtrlVal(pPA, PANEL_STATUS, status);
    std::printf("  CPU %.3f ms/frame (%.0f %% of one core)  RSS %ld -> %ld KiB  \"%s\"\n",
                cpu * 1000.0 / done, 100.0 * cpu / wall, rssEarly, rssLate, status.c_str());
    return stop_flag == 1;
}

} // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
    setenv("QT_QPA_PLATFORM", "offscreen", 0); // headless unless a platform is asked for
    if (!StartBenchProgram(argv, true))
        return 1;
    DisplayPanel(pPA);
    stop_flag = 1;

    const Run runs[] = {
        {"19200 baud", 1, true},
        {"115200 baud", 4, true},
        {"no wire time", 1, false},
    };
    std::printf("RUN streaming, %d frames a run (request and answer 36 bytes each)\n", frames);
    int failed = 0;
    for (const Run& r : runs)
        failed += StreamAt(r, frames) ? 0 : 1;
    return failed == 0 ? 0 : 1;
}
