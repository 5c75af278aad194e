// Exchange rates against the virtual sensor at a real line rate, as ratios to the line
// limit (the wire time of request and answer at 10 bits a byte). A ratio near 1.0 means the
// program adds nothing to what the line itself costs. Prints figures; never fails on a time.
//
//   bench_line_rate [baud-index 0..4] [exchanges per kind]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/main.h"
#include "commands/gui.h"
#include "link/com232.h"
#include "panels/panels.h"
#include "params/parameter.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "sim/sim.h"

#include "bench_sensor.h"

namespace {

struct Kind {
    const char* name;
    int requestBytes, answerBytes;
    bool (*run)();
};

bool Echo() { return CheckComLine(rs232port) == 1; }
bool GetHalf()
{
    PushGET(RAM, 0);
    return TextOf(szStatus) == "Parameter-frame received! - Line Ok!";
}
bool Measure() { return PushGETRAW() == 8; }
bool Block()
{
    SetPolledMode();
    const bool ok = ReadData64(0, 0) == 1;
    SetFrameMode();
    return ok;
}

const Kind kKinds[] = {
    {"line check (36 + 36 bytes)", 36, 36, Echo},
    {"parameter half (36 + 36 bytes)", 36, 36, GetHalf},
    {"measurement frame (36 + 36 bytes)", 36, 36, Measure},
    {"table block (36 + 128 bytes)", 36, 128, Block},
};

} // namespace

int main(int argc, char** argv)
{
    const int baudIndex = argc > 1 ? std::atoi(argv[1]) : 1;
    const int count = argc > 2 ? std::atoi(argv[2]) : 40;
    if (!StartBenchProgram(argv, false))
        return 1;
    const std::unique_ptr<VirtualSensor> sensor = StartBenchSensor({"--freeze"}, baudIndex);
    if (!sensor)
        return 1;
    const double baud = static_cast<double>(BaudRateOfIndex(baudIndex));
    std::printf("line rate %.0f baud, %d exchanges each\n", baud, count);
    for (const Kind& k : kKinds) {
        const double limit = (k.requestBytes + k.answerBytes) * 10.0 / baud;
        int ok = 0;
        const double start = Timer();
        for (int i = 0; i < count; ++i)
            ok += k.run() ? 1 : 0;
        const double each = (Timer() - start) / count;
        std::printf("  %-36s %7.2f ms each, line limit %6.2f ms, ratio %.2f (%d/%d answered)\n",
                    k.name, each * 1000.0, limit * 1000.0, each / limit, ok, count);
    }
    CloseCom(1);
    return 0;
}
