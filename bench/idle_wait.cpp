// CPU cost of doing nothing: the program's window open with the port to a sensor open and
// the event loop running; the same with the connection dialog open (its port list follows
// the system's device notifications), once more without the text caret's blinking, and
// beside them what listing the ports every 2 s would cost; and an exchange waiting for an
// answer that never comes (the wait of every exchange). Prints the share of one core each
// used; never fails on a time.
//
//   bench_idle_wait [seconds, default 5]
#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include "app/conndialog.h"
#include "app/main.h"
#include "app/portlist.h"
#include "link/portscan.h"
#include "link/com232.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "sim/sim.h"

#include "bench_sensor.h"

namespace {

void IdleFor(double seconds)
{
    QTimer::singleShot(static_cast<int>(seconds * 1000.0), [] { QuitUserInterface(0); });
    RunUserInterface();
}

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
    Report("window open, event loop idle", [seconds] { IdleFor(seconds); });
    InitPortList();
    SetCtrlVal(pPA, PANEL_CONNECT, 1); // as the CONNECT toggle's commit finds it
    OpenConnectionDialog();
    Report("connection dialog open, devices watched", [seconds] { IdleFor(seconds); });
    // What is left is mostly the text caret blinking in the focused field.
    const int flash = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(0);
    Report("the same, the caret not blinking", [seconds] { IdleFor(seconds); });
    QApplication::setCursorFlashTime(flash);
    HidePanel(pConn);
    constexpr int kListings = 20;
    const double c0 = ThreadCpuSeconds();
    std::size_t ports = 0;
    for (int i = 0; i < kListings; ++i)
        ports = ListSerialPorts().size();
    const double perListing = (ThreadCpuSeconds() - c0) / kListings;
    std::printf("  %-44s %.2f ms CPU (%zu ports) = %.3f %% of one core at one every 2 s\n",
                "one listing of the system's ports", perListing * 1000.0, ports, 100.0 * perListing / 2.0);
    sensor->setFault(sim::kAllCodes, {sim::FaultKind::Silent});
    Report("waiting for an answer that does not come", [seconds] {
        for (double end = Timer() + seconds; Timer() < end;)
            WaitRxFull();
    });
    return 0;
}
