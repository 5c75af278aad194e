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

extern std::string dir_name;          // the directory the settings file lives in
extern std::string appini_pathname;   // dir_name + "DRAV-Vovov.ini"
extern int textIDver;                 // control id of the version label

extern uint16_t rs232portOld, rs232baudrateOld;

struct StartOptions {
    bool simulate = false;      // start the virtual sensor and bind the COM port to it
    std::string simArgs;        // extra options for the virtual sensor
    std::string recordFile;     // --record: started once the settings are read
    bool run = false;           // --run (with --record: left running, glitches bridged)
};

// Exit code of a start that cannot record to the file --record names.
constexpr int kRecordRefused = 2;

// The program: returns the exit code (0 normal end, -1 platform or panel failure).
int WinMain(int& argc, char** argv, const StartOptions& options);
// Start-up step 5: opens the port (showing which device and rate the COM number stands for) and,
// when it opened, checks the line and identifies the sensor. Returns the opening result.
int OpenSensorLine();
// The device and baud rate the COM number maps to, on the main panel, in the window title and
// in the connection dialog, so that a user sees which device was tried. The rate is the one
// the port is open at; baudIndex only stands in while it is closed (an open about to come).
void ShowLineInUse(int port, int baudIndex);
// The built-in virtual sensor, started on first use as --simulate starts it: the device it
// serves and (in baudIndex) the rate it serves at; empty, with the reason, when it cannot start.
std::string VirtualSensorDevice(uint16_t& baudIndex, std::string& error);
void InitVars();
void InitGUI();
void ShowLogo(int mode);
int ShowInfoText(int ctrl, int bgColor, int textColor, std::string_view text, int left, int top,
                 int pointSize);
// The one shut-down routine: settings written, loops stopped, port closed, loop quit.
void ShutDown();
// Who closes: a person (the window's close button, File > Quit) or nobody who could answer
// (SIGINT, SIGTERM, the desktop session ending).
enum class CloseBy { Person, Unattended };
// The window's close and File > Quit: ShutDown, or, while a write of several requests runs
// (both halves of the set, the X-FLASH table), once that write has ended. A person's close
// with fields not sent first asks: "Send to RAM" (closes once the sensor holds them),
// "Close without sending" or "Cancel"; an unattended close never asks.
void CloseProgram(CloseBy by = CloseBy::Person);
// Registers every callback the resource file names (called once before loading panels).
void RegisterProgramCallbacks();
// The window's identification: line check, firmware text and hardware frame through the
// library, then what the window does with the outcome: buttons dimmed by family, the family's
// message box, model and axes, the connection dialog when no sensor answered, the set and
// the stored threshold read for a served sensor. Returns 1 served (and QA's 1), 0 refused or
// unidentified, the line check's -1 when nothing answered.
int InitRS232DataExchange(int port);
// What the last identification found: "This sensor's RAM differs from the set written to ..."
// (empty when it holds that set, or nothing was written there yet).
const std::string& ReplacedSensorNotice();
// The command buttons a refused sensor must not reach (SEND, GET, VIDEO, RUN, RESET, TEACH).
void DimmButtons(uint16_t dim);
// Shows the port and rate being opened (main panel, title, dialog), then opens it (InitRS232).
int OpenComLine(int port, int baudIndex);
// Installs the panels' hooks of the sensor library (status line, pop-ups, event pump);
// RegisterProgramCallbacks does it first.
void InstallProgramLinkUi();
