// A SEND with the parameter history and the commissioning log on and off, side by side: the
// same verified write of both halves to RAM at the line's wire time, 20 of each interleaved,
// medians and their ratio printed. Keeping the sets and the receipt is a queue onto the
// worker thread, so the ratio should stay at 1. It prints figures; it never fails on a time.
#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis/sets.h"
#include "link/com232.h"
#include "link/ops.h"
#include "params/parameter.h"
#include "platform/clock.h"
#include "platform/serial.h"
#include "sim/sim.h"

namespace {

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// One verified SEND as dravctl makes it, with its receipt; seconds.
double OneSend(int i)
{
    const auto start = std::chrono::steady_clock::now();
    const ParameterSet before = parameter;
    ParameterSet asked = parameter;
    asked.power = static_cast<uint16_t>(400 + i % 200);
    const WriteOutcome w = WriteParameterSet(Memory::Ram, asked, true);
    NoteParameterWrite("SEND", Memory::Ram, before, &w.verify.readBack, asked, w.verify.differing.empty(), "bench");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    UseQtEventLoop();
    QCoreApplication app(argc, argv);
    SimConfig cfg; // wire time on: the line a real sensor is on
    VirtualSensor sensor(cfg);
    std::string error;
    if (!sensor.start(error)) {
        std::fprintf(stderr, "virtual sensor: %s\n", error.c_str());
        return 1;
    }
    BindComPort(1, sensor.devicePath());
    rs232port = 1;
    if (InitRS232(1, 1) != 0 || IdentifySensor(1).outcome != Identity::Served || !ReadParameterSet(Memory::Ram)) {
        std::fprintf(stderr, "no sensor on the line\n");
        return 1;
    }
    QTemporaryDir dir;
    SetsUseDevice(sensor.devicePath());
    std::vector<double> on, off;
    for (int i = 0; i < 20; ++i) {
        SetsUseDirectory("", "bench");
        off.push_back(OneSend(2 * i));
        SetsUseDirectory(dir.path().toStdString(), "bench");
        SetsUseDevice(sensor.devicePath());
        on.push_back(OneSend(2 * i + 1));
    }
    SetsFlush();
    const double mOn = Median(on), mOff = Median(off);
    std::printf("SEND (both halves, verified, 19200 baud), median of 20:\n");
    std::printf("  history and log off: %8.2f ms\n  history and log on:  %8.2f ms\n  ratio on/off:        %8.3f\n",
                mOff * 1e3, mOn * 1e3, mOff > 0 ? mOn / mOff : 0.0);
    std::printf("  sets kept: %zu\n", ReadSetEntries(SetsDevice()).size());
    CloseCom(1);
    return 0;
}
