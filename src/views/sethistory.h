// Parameter history window: the sets kept for the open port's device, what they differ in,
// and one of them put into the panels for SEND.
//
// Principles of operation
//   The window lists the entries of SetsDevice() newest first, a file that cannot be read as
//   a kept set among them, said so. One entry selected compares it with the panels (read back
//   into the parameter set first, as SEND and the report read them), two compare each other,
//   the older first: one row per key of the parameter file whose values differ. "Load into
//   panels" takes the entry's file as GET from FILE takes a parameter file (only for an
//   identified sensor of a class that takes files, repaired into its range, each repair
//   said), refreshes the panels from it and says so in the status line; the sensor is not
//   written until the user sends. The list is read when the window opens and on Refresh.
#pragma once

#include <span>

#include "platform/ui.h"

// Sensor > Parameter history...: loads the window the first time, reads the list, shows it.
// False when the resource cannot be loaded.
bool ShowParameterHistory();
// The window's handle; negative until it was first shown.
int ParameterHistoryPanel();

std::span<const CallbackEntry> SetHistoryCallbacks();
