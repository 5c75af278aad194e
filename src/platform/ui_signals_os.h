// The per-system pieces of the close on stop requests (ui_signals.cpp), one source file per
// system.
#pragma once

// Installs what turns the system's stop requests into a call of `deliver` on the GUI thread
// (once; later calls do nothing). 0, or negative when it cannot.
int InstallCloseRequests(void (*deliver)());
// Called first in main: requests that come before InstallCloseRequests wait for it.
void HoldCloseRequests();
// Whether a write of several requests holds the close now (ui_signals.cpp).
bool CloseHeld();
