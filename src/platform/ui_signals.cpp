// SIGINT/SIGTERM delivered as a close of one panel, on the GUI thread.
//
// The handler only records the signal (a byte into a self-pipe on POSIX systems, an atomic
// flag elsewhere); the event loop notices it and calls the panel's callback with
// Event::Close, so a signal ends the program through the same path as the window's close.
// A modal pop-up or file dialog open at that moment would keep the program waiting for a
// click that nobody makes: once the close has asked to quit, they are closed as cancelled.
// Such a close, and a close once the desktop session ends, carries kCloseUnattended: the
// program asks nobody anything then.
#include "platform/ui_state.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSessionManager>
#include <csignal>

#ifndef _WIN32
#include <QSocketNotifier>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#else
#include <QTimer>
#include <atomic>
#endif

namespace {

int closePanel = 0;
bool closeHeld = false;     // a write of several requests runs: the close waits for its end
bool signalPending = false; // a signal came while held
bool personPending = false; // the window's close or a quit came while held
bool sessionEnding = false; // the desktop session asked the program to end

// `unattended`: a signal or the session's end; otherwise a person's close that was held.
void DeliverClose(bool unattended)
{
    if (closeHeld) {
        (unattended ? signalPending : personPending) = true;
        return;
    }
    if (closePanel > 0)
        Dispatch(closePanel, 0, Event::Close, unattended || sessionEnding ? kCloseUnattended : 0);
    if (QuitRequested())
        CancelPopups();
}

// Log-off and shut-down: nobody answers a question any more, whatever closes the window next.
void WatchSessionEnd()
{
    static bool watching = false;
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (watching || !app)
        return;
    watching = true;
    QObject::connect(app, &QGuiApplication::commitDataRequest, app, [](QSessionManager&) { sessionEnding = true; });
}

#ifndef _WIN32
int sigPipe[2] = {-1, -1};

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

int InstallHandlers()
{
    if (sigPipe[0] >= 0)
        return 0;
    if (pipe(sigPipe) != 0)
        return UIE_NOT_INITIALISED;
    for (int fd : sigPipe) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    auto* n = new QSocketNotifier(sigPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(n, &QSocketNotifier::activated, [] {
        char buf[64];
        while (read(sigPipe[0], buf, sizeof buf) > 0) {
        }
        DeliverClose(true);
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
#else
std::atomic<bool> signalled{false};

void OnSignal(int sig)
{
    signalled = true;
    std::signal(sig, OnSignal);
}

int InstallHandlers()
{
    static QTimer* poll = nullptr;
    if (poll)
        return 0;
    poll = new QTimer(QCoreApplication::instance());
    QObject::connect(poll, &QTimer::timeout, [] {
        if (signalled.exchange(false))
            DeliverClose(true);
    });
    poll->start(100);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    return 0;
}
#endif

} // namespace

int CloseOnSignals(int panel)
{
    if (!FindPanel(panel))
        return UIE_BAD_HANDLE;
    EnsureApplication();
    closePanel = panel;
    WatchSessionEnd();
    return InstallHandlers();
}

void HoldCloseOnSignals(bool hold)
{
    closeHeld = hold;
    if (hold || !(signalPending || personPending))
        return;
    const bool unattended = signalPending; // a signal among them: nobody is asked
    signalPending = personPending = false;
    DeliverClose(unattended);
}

bool DeferCloseWhileHeld(int panel)
{
    if (!closeHeld)
        return false;
    if (closePanel <= 0)
        closePanel = panel;
    personPending = true;
    return true;
}

bool CloseUnattended() { return sessionEnding || (qGuiApp && qGuiApp->isSavingSession()); }

void HoldSignals()
{
#ifndef _WIN32
    // Threads started later (the toolkit's, the virtual sensor's) inherit the mask, so the
    // signal goes to this thread once CloseOnSignals lets it through.
    sigset_t held = HeldSignals();
    pthread_sigmask(SIG_BLOCK, &held, nullptr);
#endif
}
