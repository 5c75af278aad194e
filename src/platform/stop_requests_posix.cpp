// Stop requests on POSIX systems: SIGINT and SIGTERM.
#ifndef _WIN32
#include "platform/stop_requests.h"

#include <csignal>
#include <cstdlib>

void CatchStopRequests(void (*onStop)(int request))
{
    std::signal(SIGINT, onStop);
    std::signal(SIGTERM, onStop);
}

void EndByStopRequest(int request)
{
    std::signal(request, SIG_DFL);
    std::raise(request);
    std::_Exit(128 + request);
}
#endif
