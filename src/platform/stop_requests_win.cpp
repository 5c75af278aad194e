// Stop requests on Windows: the console's control events.
#ifdef _WIN32
#include "platform/stop_requests.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <windows.h>

namespace {

std::atomic<void (*)(int)> stopHandler{nullptr};

BOOL WINAPI OnConsoleEvent(DWORD event)
{
    void (*onStop)(int) = stopHandler.load();
    if (!onStop)
        return FALSE;
    switch (event) {
    case CTRL_C_EVENT:
        onStop(SIGINT);
        return TRUE;
    case CTRL_BREAK_EVENT:
        onStop(SIGBREAK);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        onStop(SIGTERM);
        Sleep(INFINITE); // returning would end the process before it has ended itself
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

void CatchStopRequests(void (*onStop)(int request))
{
    stopHandler = onStop;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void EndByStopRequest(int)
{
    // What a Ctrl+C nobody catches leaves as the exit code.
    std::_Exit(static_cast<int>(STATUS_CONTROL_C_EXIT));
}
#endif
