// drav-sim: parse, start the virtual sensor, print its device, serve until a stop request, stop.
#include <iostream>
#include <string>
#include <vector>

#include "sim/sim.h"
#include "sim/transport.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    sim::SimConfig cfg;
    std::string error;
    // Exit status 2 stands for a refused command line and 1 for a sensor that could not start, so
    // a calling script can tell them apart.
    if (!sim::ParseSimArgs(args, cfg, error)) {
        std::cerr << "drav-sim: " << error << "\nTry 'drav-sim --help'.\n";
        return 2;
    }
    if (cfg.help) {
        std::cout << sim::SimUsage();
        return 0;
    }
    sim::HoldStopRequests();

    sim::VirtualSensor sensor(cfg);
    if (!sensor.start(error)) {
        std::cerr << "drav-sim: " << error << "\n";
        return 1;
    }
    // Only the device goes to standard output; endl flushes it, so a program reading a pipe gets
    // it while main waits below.
    std::cout << sensor.openPath() << std::endl;
    std::cerr << "drav-sim: serving at " << sim::BaudOfIndex(cfg.baudIndex) << " baud; stop with Ctrl+C\n";

    sim::WaitForStop();
    sensor.stop();
    return 0;
}
