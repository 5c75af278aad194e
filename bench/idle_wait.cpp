// CPU cost of doing nothing: the program's window open with the port to a sensor open and
// the event loop running, and an exchange waiting for an answer that never comes (the wait
// of every exchange). Prints the share of one core each used; never fails on a time.
//
//   bench_idle_wait [seconds, default 5]
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include "app/main.h"
#include "link/com232.h"
#include "panels/panels.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "sim/sim.h"

#include "bench_sensor.h"

namespace {

template <class F> void Report(const char* what, F run)
{
    const double c0 = ThreadCpuSeconds(), t0 = Timer();
    run();
    const double cpu = ThreadCpuSeconds() - c0, wall = Timer() - t0;
    std::printf("  %-44s %6.2f s wall, %.4f s CPU = %.3f %% of one core (%s)\n", what, wall, cpu,
                100.0 * cpu / wall, MachineLoad().c_str());
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 5.0;
    if (!StartBenchWindow(argv))
        return 1;
    const std::unique_ptr<VirtualSensor> sensor = StartBenchSensor({}, 4);
    if (!sensor)
        return 1;
    std::printf("idle costs\n");
    Report("window open, event loop idle", [seconds] {
        QTimer::singleShot(static_cast<int>(seconds * 1000.0), [] { QuitUserInterface(0); });
        RunUserInterface();
    });
    sensor->setFault(sim::kAllCodes, {sim::FaultKind::Silent});
    Report("waiting for an answer that does not come", [seconds] {
        for (double end = Timer() + seconds; Timer() < end;)
            WaitRxFull();
    });
    return 0;
}
