// Thread CPU clocks on POSIX systems.
#ifndef _WIN32
#include "platform/clock.h"

#include <ctime>
#include <pthread.h>

// Gets a thread's CPU clock id while it is still joinable, then reads it as seconds, a failed
// lookup giving 0.
ThreadCpuClock CpuClockOf(std::thread& thread)
{
    clockid_t id{};
    ThreadCpuClock clock;
    clock.known = pthread_getcpuclockid(thread.native_handle(), &id) == 0;
    clock.id = static_cast<std::intptr_t>(id);
    return clock;
}

double ThreadCpuSeconds(const ThreadCpuClock& clock)
{
    timespec ts{};
    if (!clock.known || clock_gettime(static_cast<clockid_t>(clock.id), &ts) != 0)
        return 0.0;
    // 2 s and 500000000 ns give 2.5.
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
#endif
