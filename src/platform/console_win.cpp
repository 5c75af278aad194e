// Standard streams on Windows.
#ifdef _WIN32
#include "platform/console.h"

#include <windows.h>

// Collects a bit for each unusable standard handle, without replacing any, then readies the error
// console for terminal sequences.
int GuardStandardStreams()
{
    int missing = 0;
    const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int fd = 0; fd <= 2; ++fd) {
        const HANDLE h = GetStdHandle(which[fd]);
        if (h == nullptr || h == INVALID_HANDLE_VALUE || GetFileType(h) == FILE_TYPE_UNKNOWN)
            missing |= 1 << fd;
    }
    // The progress lines rewrite themselves with terminal sequences ("\r\033[K").
    DWORD mode = 0;
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    // GetConsoleMode fails for a file or pipe, so redirected error output keeps its mode.
    if (!(missing & (1 << 2)) && GetConsoleMode(err, &mode))
        SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    return missing;
}
#endif
