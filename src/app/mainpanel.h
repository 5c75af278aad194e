// Main panel: its callbacks, the choice of transfer source/target, and the help boxes of its
// graphs.
//
// Principles of operation
//   The four panel toggles show exactly one child panel. GET and SEND move the parameter set
//   between the panels and RAM, EEPROM or a parameter file, as the ticked radio button says
//   (`target`). A right click on a control with a help text toggles its help box (the main
//   panel's table in panels/help); a click on a shown box hides both. Close writes the
//   settings and ends the program.
#pragma once

#include <string>

#include "panels/panels.h"

extern std::string para_pathname; // the file chosen in the parameter-file dialogs
// Sensor menu "Verify after SEND" (settings file): SEND to RAM or EEPROM reads the set back
// and compares. Off by default, so the line carries only the two writes unless asked.
extern bool verifyAfterSend;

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
