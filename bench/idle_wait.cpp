// CPU cost of a waiting loop with nothing arriving: the pattern of every exchange that waits
// for the sensor. Prints the share of one core the loop used.
#include "platform/ui.h"

#include <cstdio>
#include <ctime>

int main(int argc, char** argv)
{
    if (!InitCVIRTE(argc, argv))
        return 1;
    const double seconds = 5.0;
    const std::clock_t c0 = std::clock();
    const double t0 = Timer();
    long passes = 0;
    while (Timer() - t0 < seconds) {
        ProcessSystemEvents();
        ++passes;
    }
    const double cpu = double(std::clock() - c0) / CLOCKS_PER_SEC;
    const double wall = Timer() - t0;
    std::printf("idle wait: %.2f s wall, %.3f s CPU = %.2f %% of one core, %ld passes (%.2f ms each)\n", wall, cpu,
                100.0 * cpu / wall, passes, 1000.0 * wall / double(passes));
    return 0;
}
