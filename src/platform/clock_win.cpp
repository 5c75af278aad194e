// Thread CPU clocks on Windows: the thread's own handle (kept by the threads library) and
// GetThreadTimes.
#ifdef _WIN32
#include "platform/clock.h"

#include <pthread.h>
#include <windows.h>

ThreadCpuClock CpuClockOf(std::thread& thread)
{
    ThreadCpuClock clock;
    clock.id = reinterpret_cast<std::intptr_t>(pthread_gethandle(thread.native_handle()));
    clock.known = clock.id != 0;
    return clock;
}

double ThreadCpuSeconds(const ThreadCpuClock& clock)
{
    FILETIME created, ended, kernel, user;
    if (!clock.known || !GetThreadTimes(reinterpret_cast<HANDLE>(clock.id), &created, &ended, &kernel, &user))
        return 0.0;
    auto ticks = [](const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return static_cast<double>(ticks(kernel) + ticks(user)) * 1e-7; // 100 ns ticks
}
#endif
