// Standard streams on POSIX systems.
#ifndef _WIN32
#include "platform/console.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

int GuardStandardStreams()
{
    int closed = 0;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        closed |= 1 << fd;
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) { // lower ones are taken, so this cannot happen
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
    return closed;
}
#endif
