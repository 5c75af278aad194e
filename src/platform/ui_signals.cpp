// Stop requests delivered as a close of one panel, on the GUI thread.
//
// The system's side (ui_signals_posix.cpp, ui_signals_win.cpp) only records the request: a
// signal, or on Windows a console's Ctrl+C, Ctrl+Break or close and the end of the session.
// The event loop notices it and calls the panel's callback with Event::Close, so a request
// ends the program through the same path as the window's close. A modal pop-up or file dialog
// open at that moment would keep the program waiting for a click that nobody makes: once the
// close has asked to quit, they are closed as cancelled.
#include "platform/ui_signals_os.h"
#include "platform/ui_state.h"

namespace {

int closePanel = 0;
bool closeHeld = false;    // a write of several requests runs: the close waits for its end
bool closePending = false; // a request came while held

void DeliverClose()
{
    if (closeHeld) {
        closePending = true;
        return;
    }
    if (closePanel > 0)
        Dispatch(closePanel, 0, Event::Close);
    if (QuitRequested())
        CancelPopups();
}

} // namespace

int CloseOnSignals(int panel)
{
    if (!FindPanel(panel))
        return UIE_BAD_HANDLE;
    EnsureApplication();
    closePanel = panel;
    return InstallCloseRequests(DeliverClose) == 0 ? 0 : UIE_NOT_INITIALISED;
}

void HoldCloseOnSignals(bool hold)
{
    closeHeld = hold;
    if (!hold && closePending) {
        closePending = false;
        DeliverClose();
    }
}

bool DeferCloseWhileHeld(int panel)
{
    if (!closeHeld)
        return false;
    if (closePanel <= 0)
        closePanel = panel;
    closePending = true;
    return true;
}

bool CloseHeld() { return closeHeld; }

void HoldSignals() { HoldCloseRequests(); }
