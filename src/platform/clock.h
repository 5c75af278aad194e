// Time and waiting of the program, shared by the waits of the link and the panels.
//
// Principles of operation
//   Timer() is monotonic seconds. PumpEvents() is one pass of a waiting loop: it handles the
//   events that are pending (serial receive callbacks included) and, when there were none,
//   sleeps until the next event arrives, but no longer than asked, so that a wait costs
//   nothing while the line is quiet. Qt Core only.
#pragma once

#include <cstdint>
#include <thread>

double Timer(); // monotonic seconds

// Handles what is pending; when nothing was, sleeps until the next event, at most `seconds`.
// With 0 it only handles what is pending. Needs an application object; does nothing without.
void PumpEvents(double seconds);

// Called before the application object is made: Qt's own event loop instead of GLib's. A
// stream waits once per frame (five times per video cycle), and a wait in GLib's loop costs
// about as much again. A desktop's native file dialog runs on GLib's loop; the program's file
// dialogs are Qt's own. QT_NO_GLIB set in the environment is left as it is (set empty, it
// keeps GLib's loop).
void UseQtEventLoop();

// The CPU time a thread has used, readable from any thread while it runs (benchmarks).
struct ThreadCpuClock {
    std::intptr_t id = 0; // the system's clock or handle of the thread
    bool known = false;
};
ThreadCpuClock CpuClockOf(std::thread& thread);
// CPU seconds used so far; 0 when the clock is not known.
double ThreadCpuSeconds(const ThreadCpuClock& clock);
