// What the benchmarks share: the program's panels, a virtual sensor on COM1 with the port
// opened, and the CPU time of the program's thread.
#pragma once

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "app/main.h"
#include "link/com232.h"
#include "params/parameter.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "sim/sim.h"

inline double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The application object and, with `panels`, the six panels of the resource file; the
// parameter set and the link state at their start values.
inline bool StartBenchProgram(char** argv, bool panels)
{
    int qtArgc = 1;
    if (InitCVIRTE(qtArgc, argv) == 0)
        return false;
    if (panels) {
        RegisterProgramCallbacks();
        uir_pathname = DRAV_UIR_PATH;
        if (LoadPanels() < 0) {
            std::fprintf(stderr, "cannot load the panels from %s\n", uir_pathname.c_str());
            return false;
        }
        InitVars();
    }
    SetParameterDefaults(parameter);
    InitLinkVars();
    return true;
}

// A virtual sensor with `args` serving at `baudIndex`, COM1 bound to it and opened at the
// same rate. Null (and a message) when any step fails.
inline std::unique_ptr<VirtualSensor> StartBenchSensor(std::vector<std::string> args, int baudIndex)
{
    args.insert(args.begin(), {"--baud", std::to_string(baudIndex)});
    SimConfig cfg;
    std::string error;
    if (!ParseSimArgs(args, cfg, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return nullptr;
    }
    auto sensor = std::make_unique<VirtualSensor>(cfg);
    if (!sensor->start(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return nullptr;
    }
    BindComPort(1, sensor->devicePath());
    rs232port = 1;
    if (InitRS232(1, baudIndex) < 0) {
        std::fprintf(stderr, "cannot open %s\n", sensor->devicePath().c_str());
        return nullptr;
    }
    return sensor;
}
