// Requests to end the process, for a program without windows (dravctl).
//
// Principles of operation
//   On POSIX systems the requests are SIGINT and SIGTERM. On Windows they are a console's
//   Ctrl+C, Ctrl+Break and close, log-off and shut-down; the system ends the process as soon
//   as the handler of a close, log-off or shut-down returns, so that handler waits for the
//   process to end itself (the system gives it a few seconds). The callback runs in a signal
//   handler or on a thread of the system's: it may only set flags, or end the process.
#pragma once

// Stop requests arrive as SIGINT, SIGBREAK (Windows' Ctrl+Break) or SIGTERM.
void CatchStopRequests(void (*onStop)(int request));
// Ends the process at once, as the request would have ended it had nobody caught it.
[[noreturn]] void EndByStopRequest(int request);
