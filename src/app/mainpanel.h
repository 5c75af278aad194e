// Main panel: its callbacks, the choice of transfer source/target, and the right-click
// help overlay.
//
// Principles of operation
//   A right click on a control with a help text moves help box 1 or 2 next to a reference
//   control, toggles the box's visibility and sets its text (a table row per control). A
//   click on a shown box hides both. The four panel toggles show exactly one child panel.
//   GET and SEND move the parameter set between the panels and RAM, EEPROM or a parameter
//   file, as the ticked radio button says. Close writes the settings and ends the program.
#pragma once

#include <string>

#include "platform/ui.h"

extern int target;               // RAM, EEPROM or DATFILE; always the ticked radio button
extern std::string para_pathname; // the file chosen in the parameter-file dialogs

#define DRAV_CALLBACK(name)                                                                   \
    int name([[maybe_unused]] int panel, [[maybe_unused]] int control, [[maybe_unused]] Event event, \
             [[maybe_unused]] void* callbackData, [[maybe_unused]] int eventData1,                 \
             [[maybe_unused]] int eventData2)

DRAV_CALLBACK(CC_PANEL);
DRAV_CALLBACK(CC_BTNSend);
DRAV_CALLBACK(CC_BTNGet);
DRAV_CALLBACK(CC_RBTRam);
DRAV_CALLBACK(CC_RBTEeprom);
DRAV_CALLBACK(CC_RBTFile);
DRAV_CALLBACK(CC_TOGGBTN_Para1);
DRAV_CALLBACK(CC_TOGGBTN_Diagnostics);
DRAV_CALLBACK(CC_TOGGBTN_Para2);
DRAV_CALLBACK(CC_TOGGBTN_Calib);
DRAV_CALLBACK(CC_NEDITEdgeLeft);
DRAV_CALLBACK(CC_NEDITEdgeRight);
DRAV_CALLBACK(CC_TOGGButtonRaw);
DRAV_CALLBACK(CC_TOGGButtonZoom);
DRAV_CALLBACK(CC_GRAPHRaw);
DRAV_CALLBACK(CC_GRAPHVideo);
DRAV_CALLBACK(CC_GRAPHData);
DRAV_CALLBACK(CC_HelpText1);
DRAV_CALLBACK(CC_HelpText2);

// SEND with FILE as the target: collects the panels, asks for the file (and before
// overwriting one), writes it and reports in the status line.
void SendParameterFile();

// Right-click help of a main-panel control that has one in the overlay table (RUN, STOP,
// VIDEO, RESET, zoom, SEND, GET, E-BEG, E-END, Connect). False when it has none.
bool ShowMainHelp(int control);

// The help overlay: moves help box `box` of `boxPanel` beside control `refControl` of
// `refPanel`, toggles its visibility and sets its text (also when it hides it). With (L, T, W)
// the reference control's bounding rectangle in the box panel's coordinates (a child panel's
// position is added): left = L + widthFactor * W + dx, top = T + dy. Where the box would
// reach past the panel's edge it moves inside; it always stands in front of the child panels.
void ToggleHelpBox(int boxPanel, int box, int refPanel, int refControl, int widthFactor, int dx, int dy,
                   const char* text);
