// Stop requests delivered as a close of one panel, on the GUI thread.
//
// The system's side (ui_signals_posix.cpp, ui_signals_win.cpp) only records the request: a
// signal, or on Windows a console's Ctrl+C, Ctrl+Break or close and the end of the session.
// The event loop notices it and calls the panel's callback with Event::Close, so a request
// ends the program through the same path as the window's close. A modal pop-up or file dialog
// open at that moment would keep the program waiting for a click that nobody makes: once the
// close has asked to quit, they are closed as cancelled.
// Such a close, and a close once the desktop session ends, carries kCloseUnattended: the
// program asks nobody anything then.
#include "platform/ui_signals_os.h"
#include "platform/ui_state.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSessionManager>

namespace {

int closePanel = 0;
bool closeHeld = false;     // a write of several requests runs: the close waits for its end
bool signalPending = false; // a stop request came while held
bool personPending = false; // the window's close or a quit came while held
bool sessionEnding = false; // the desktop session asked the program to end

// `unattended`: a stop request or the session's end; otherwise a person's close that was held.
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

} // namespace

int CloseOnSignals(int panel)
{
    if (!FindPanel(panel))
        return UIE_BAD_HANDLE;
    EnsureApplication();
    closePanel = panel;
    WatchSessionEnd();
    return InstallCloseRequests([] { DeliverClose(true); }) == 0 ? 0 : UIE_NOT_INITIALISED;
}

void HoldCloseOnSignals(bool hold)
{
    closeHeld = hold;
    if (hold || !(signalPending || personPending))
        return;
    const bool unattended = signalPending; // a stop request among them: nobody is asked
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

bool CloseHeld() { return closeHeld; }

bool CloseUnattended() { return sessionEnding || (qGuiApp && qGuiApp->isSavingSession()); }

void HoldSignals() { HoldCloseRequests(); }
