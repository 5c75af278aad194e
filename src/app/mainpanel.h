// Main panel: the panel's own events and the shared choice of transfer source/target.
#pragma once

#include "platform/ui.h"

extern int target; // RAM, EEPROM or DATFILE; always the ticked radio button

// Close writes the settings and ends the program; a right double-click restores the
// panel's size, centred.
int CC_PANEL(int panel, int control, Event event, void* callbackData, int eventData1, int eventData2);
