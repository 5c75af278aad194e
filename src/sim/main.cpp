// drav-sim: parse, start the virtual sensor, print its device, serve until a signal, stop.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <pthread.h>
#include <string>
#include <vector>

#include "sim/sim.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    sim::SimConfig cfg;
    std::string error;
    if (!sim::ParseSimArgs(args, cfg, error)) {
        std::cerr << "drav-sim: " << error << "\nTry 'drav-sim --help'.\n";
        return 2;
    }
    if (cfg.help) {
        std::cout << sim::SimUsage();
        return 0;
    }
    // Block the stop signals before the serving thread starts, so only sigwait sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    sim::VirtualSensor sensor(cfg);
    if (!sensor.start(error)) {
        std::cerr << "drav-sim: " << error << "\n";
        return 1;
    }
    std::cout << sensor.openPath() << std::endl;
    std::cerr << "drav-sim: serving at " << sim::BaudOfIndex(cfg.baudIndex) << " baud; stop with Ctrl+C\n";

    int signal = 0;
    sigwait(&stopSignals, &signal);
    sensor.stop();
    return 0;
}
