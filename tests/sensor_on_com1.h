// The virtual sensor (no wire time, the frame start of the test, plus the given options)
// bound to COM1 and opened.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame_starts.h"
#include "link/com232.h"
#include "platform/serial.h"
#include "sim/sim.h"

// Null (with the failure added) when the options are refused or the line cannot be opened.
inline std::unique_ptr<sim::VirtualSensor> StartSensorOnCom1(const std::vector<std::string>& args)
{
    std::vector<std::string> all = FrameStartArgs(); // an option given in `args` overrides it
    all.push_back("--no-wire-time");
    all.insert(all.end(), args.begin(), args.end());
    sim::SimConfig cfg;
    std::string error;
    if (!sim::ParseSimArgs(all, cfg, error)) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    auto sensor = std::make_unique<sim::VirtualSensor>(cfg);
    if (!sensor->start(error)) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    BindComPort(1, sensor->devicePath());
    rs232port = 1;
    if (InitRS232(1, 1) != 0)
        return nullptr;
    return sensor;
}
