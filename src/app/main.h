// Start-up, shut-down and the program-wide application state.
//
// WinMain loads the six panels, sets the defaults (InitVars), reads the settings file,
// opens the port and identifies the sensor, prepares tool tips and the mode-dependent
// look (InitGUI), runs the event loop until the main panel closes, then closes the port
// and discards the panels. main() in entry.cpp parses the command line and calls WinMain.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "link/linkui.h"

// Panel handles, negative until loaded.
extern int pPA, pPara1, pPara2, pDiag, pCalib, pConn;

// Texts of the header (72-byte buffers, always terminated; Text72, szStatus and CopyText
// come from the sensor library).
extern Text72 szSoftName, szSoftVersion, szSoftBuild;

extern std::string dir_name;          // the directory the settings file lives in
extern std::string appini_pathname;   // dir_name + "DRAV-Vovov.ini"
extern std::string uir_pathname;      // the panel resource file
extern int textIDver;                 // control id of the version label
extern int textIDline;                // control id of the dialog's note of the line in use

extern uint16_t rs232portOld, rs232baudrateOld;

// Status line of the main panel (control 34) and the connection dialog's status field.
void ShowStatusLine(std::string_view text);
void ShowConnStatus(std::string_view text);

struct StartOptions {
    bool simulate = false;      // start the virtual sensor and bind the COM port to it
    std::string simArgs;        // extra options for the virtual sensor
};

// The program: returns the exit code (0 normal end, -1 platform or panel failure).
int WinMain(int& argc, char** argv, const StartOptions& options);
// Loads the six panels from uir_pathname and places the child panels. 0, or the loader's
// negative error of the first panel that fails (UIE_FILE_NOT_FOUND, UIE_BAD_RESOURCE, ...).
int LoadPanels();
// Start-up step 5: opens the port (showing which device and rate the COM number stands for) and,
// when it opened, checks the line and identifies the sensor. Returns the opening result.
int OpenSensorLine();
// The device and baud rate the COM number maps to, on the main panel, in the window title and
// in the connection dialog, so that a user sees which device was tried.
void ShowLineInUse(int port, int baudIndex);
void InitVars();
void InitGUI();
void ShowLogo(int mode);
int ShowInfoText(int ctrl, int bgColor, int textColor, std::string_view text, int left, int top,
                 int pointSize);
// The one shut-down routine: settings written, loops stopped, port closed, loop quit.
void ShutDown();
// Registers every callback the resource file names (called once before loading panels).
void RegisterProgramCallbacks();
// Installs the panels' hooks of the sensor library (status line, pop-ups, event pump);
// RegisterProgramCallbacks does it first.
void InstallProgramLinkUi();
