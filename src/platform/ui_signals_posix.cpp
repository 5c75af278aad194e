// SIGINT and SIGTERM on POSIX systems: the handler writes a byte into a self-pipe (all it may
// do), a socket notifier on the GUI thread reads it and delivers the close.
#ifndef _WIN32
#include "platform/ui_signals_os.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

int sigPipe[2] = {-1, -1};
void (*deliverClose)() = nullptr;

sigset_t HeldSignals()
{
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGINT);
    sigaddset(&s, SIGTERM);
    return s;
}

void OnSignal(int)
{
    const char b = 1;
    [[maybe_unused]] ssize_t n = write(sigPipe[1], &b, 1); // async-signal-safe
}

} // namespace

int InstallCloseRequests(void (*deliver)())
{
    if (sigPipe[0] >= 0)
        return 0;
    if (pipe(sigPipe) != 0)
        return -1;
    deliverClose = deliver;
    for (int fd : sigPipe) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    auto* n = new QSocketNotifier(sigPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(n, &QSocketNotifier::activated, [] {
        char buf[64];
        while (read(sigPipe[0], buf, sizeof buf) > 0) {
        }
        deliverClose();
    });
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigset_t held = HeldSignals();
    pthread_sigmask(SIG_UNBLOCK, &held, nullptr); // one held since start-up arrives now
    return 0;
}

void HoldCloseRequests()
{
    // Threads started later (the toolkit's, the virtual sensor's) inherit the mask, so the
    // signal goes to this thread once InstallCloseRequests lets it through.
    sigset_t held = HeldSignals();
    pthread_sigmask(SIG_BLOCK, &held, nullptr);
}

void AttachToStartingConsole() {}
#endif
