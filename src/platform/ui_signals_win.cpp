// Stop requests on Windows: a console's Ctrl+C, Ctrl+Break and close (SetConsoleCtrlHandler),
// and the end of the session (WM_QUERYENDSESSION, WM_ENDSESSION to the program's windows).
//
// The console handler runs on a thread of the system's: it posts the close to the GUI thread.
// For a closed console the process ends when the handler returns, so it does not return: the
// program ends itself once the close has run (the system gives it a few seconds). The session
// ends when WM_ENDSESSION has been answered, so the close runs inside it. A write of several
// requests cannot finish there: while one runs, WM_QUERYENDSESSION asks the system to wait,
// saying why, and the close follows the write's end.
#ifdef _WIN32
#include "platform/ui_signals_os.h"
#include "platform/ui.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <cstdio>
#include <windows.h>

namespace {

std::atomic<void (*)()> deliverClose{nullptr};
std::atomic<bool> requestedEarly{false}; // before InstallCloseRequests

void PostClose()
{
    QCoreApplication* app = QCoreApplication::instance();
    void (*deliver)() = deliverClose.load();
    if (!app || !deliver) {
        requestedEarly = true;
        return;
    }
    QMetaObject::invokeMethod(app, deliver, Qt::QueuedConnection);
}

BOOL WINAPI OnConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        PostClose();
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        PostClose();
        Sleep(INFINITE); // returning would end the process before the close has run
        return TRUE;
    default:
        return FALSE;
    }
}

class SessionEnd : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override
    {
        if (type != "windows_generic_MSG")
            return false;
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message == WM_QUERYENDSESSION && CloseHeld()) {
            DeferCloseWhileHeld(0); // the close follows the write's end
            ShutdownBlockReasonCreate(msg->hwnd, L"A write to the sensor is under way");
            *result = FALSE;
            return true;
        }
        if (msg->message == WM_ENDSESSION && msg->wParam && !ended) {
            ended = true; // the message comes to each of the program's windows
            if (void (*deliver)() = deliverClose.load())
                deliver();
        }
        return false;
    }

private:
    bool ended = false;
};

} // namespace

int InstallCloseRequests(void (*deliver)())
{
    if (deliverClose.load())
        return 0;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return -1;
    app->installNativeEventFilter(new SessionEnd); // lives as long as the program
    deliverClose = deliver;
    if (requestedEarly.exchange(false))
        PostClose();
    return 0;
}

void HoldCloseRequests() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

void AttachToStartingConsole()
{
    // A window program has no console of its own: started from one, it writes its help, its
    // version and its messages there. A stream already sent elsewhere (a file, a pipe) stays.
    const auto unset = [](DWORD which) {
        const HANDLE h = GetStdHandle(which);
        return h == nullptr || h == INVALID_HANDLE_VALUE || GetFileType(h) == FILE_TYPE_UNKNOWN;
    };
    const bool out = unset(STD_OUTPUT_HANDLE), err = unset(STD_ERROR_HANDLE);
    if ((!out && !err) || !AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (out && !std::freopen("CONOUT$", "w", stdout))
        return;
    if (err)
        std::freopen("CONOUT$", "w", stderr);
}
#endif
