// The main window's menu bar and key shortcuts, the recording control, and the unattended
// start (--run, --record).
//
// Principles of operation
//   File: Record (starts or stops the CSV recording of the stream) and its format (';' and
//   decimal commas, remembered in the settings file), Export (video profile, graphs, parameter
//   file and summary), the commissioning report (PDF), Quit (the one shut-down routine).
//   Sensor: Connect and Scan act like the CONNECT button. Video: the reference profile
//   (freeze, load, clear) and the export of profile and reference. Help: the program's help
//   and its version. The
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

// Publishing the stream to an MQTT broker (Sensor menu), remembered in the settings file:
// on or off, the broker's URL, and of the credentials only the files (the password itself is
// never stored: a password file, or DRAV_MQTT_PASSWORD).
struct MqttSetting {
    bool on = false;
    std::string url;          // mqtt://[user@]host[:port]/prefix or mqtts://...
    std::string caFile;       // mqtts: CA certificates; empty: the system's
    std::string passwordFile; // first line: the password for the URL's user
};
extern MqttSetting mqttSetting;
// Starts or stops publishing as mqttSetting says; the status line says what came of it. A
// setting that cannot be applied (a bad URL, an unreadable file) is turned off.
void ApplyMqttSetting();
// The menu's check marks from the options' values (verify, resume, recording format, MQTT),
// after the settings were read.
void ShowMenuOptions();

// Texts of the Help menu. KeyboardShortcutsText lists every key of the main window as given
// (buttons, menu items) and those of the dialog, the Analysis window and the help boxes.
std::string HelpText();
std::string KeyboardShortcutsText();
std::string AboutText();
