// The main window's menu bar and key shortcuts, the recording control, and the unattended
// start (--run, --record).
//
// Principles of operation
//   File: Record (starts or stops the CSV recording of the stream), Export (video profile,
//   graphs, parameter file and summary), Quit (the one shut-down routine). Sensor: Connect
//   and Scan act like the CONNECT button. Help: the program's help and its version. The
//   command buttons get function keys; their tool tips show them. The right end of the menu
//   bar shows what the recording does (rows, file); clicking it starts or stops it.
#pragma once

#include <string>

extern int mainMenuBar; // menu bar handle of the main panel, negative before InstallMainMenu

// Menu bar and shortcuts for the main panel (after LoadPanels).
void InstallMainMenu();
// Starts a recording into path and reports it (status line, menu bar). False when the file
// cannot be written.
bool StartRecording(const std::string& path);
// --run: RUN starts as soon as a sensor has been identified (RunWhenIdentified).
void ArmRun(bool on);
// End of InitGUI: posts the armed RUN once softversion says a sensor is identified.
void RunWhenIdentified();

// The keys of the command buttons, as shown in their tool tips.
struct ButtonKey {
    int control;
    const char* keys;
};
extern const ButtonKey kButtonKeys[6];

// Texts of the Help menu.
std::string HelpText();
std::string AboutText();
