// The GUI tier's ground: the six panel handles and their loading, the status line, the
// callback macro, the program's own texts, the transfer target and the gate that keeps the
// sensor to an X-FLASH upload while it runs.
//
// Principles of operation
//   Everything above the sensor library that touches a panel (views/, commands/, app/)
//   addresses it through these handles and the control numbers of panels/uir.h; nothing here
//   knows a command or a drawing. LoadPanels builds the main panel and its five children
//   from uir_pathname; a handle stays negative until then. ShowStatus is the one way to put
//   a text in the main panel's status line, the connection dialog's status field or both;
//   an operation's outcome may also become szStatus, the status text other code reads back.
#pragma once

#include <deque>
#include <string>
#include <string_view>

#include "link/linkui.h" // Text72, szStatus
#include "platform/ui.h"

// Panel handles, negative until loaded.
extern int pPA, pPara1, pPara2, pDiag, pCalib, pConn;

extern std::string uir_pathname; // the panel resource file
extern int textIDline;           // control id of the dialog's note of the line in use

// Loads the six panels from uir_pathname and places the child panels. 0, or the loader's
// negative error of the first panel that fails (UIE_FILE_NOT_FOUND, UIE_BAD_RESOURCE, ...).
int LoadPanels();

// Texts of the header (72-byte buffers, always terminated).
extern Text72 szSoftName, szSoftVersion, szSoftBuild;

extern int target; // RAM, EEPROM or DATFILE; always the ticked radio button

#define DRAV_CALLBACK(name)                                                                   \
    int name([[maybe_unused]] int panel, [[maybe_unused]] int control, [[maybe_unused]] Event event, \
             [[maybe_unused]] void* callbackData, [[maybe_unused]] int eventData1,                 \
             [[maybe_unused]] int eventData2)

// ---- status line ----------------------------------------------------------------------------
// Where a status text goes: the main panel's status line (control 34), the connection
// dialog's status field, or both (status line first).
enum class StatusAt { Line, Dialog, Both };
// Whether the text also becomes szStatus (72 bytes: a longer text is cut to fit).
enum class Keep {
    No,    // szStatus untouched
    Cut,   // szStatus = text; the fields show it as kept
    Whole, // szStatus = text; the fields show the whole text (a path, say)
};
void ShowStatus(std::string_view text, StatusAt where = StatusAt::Line, Keep keep = Keep::No);
// Where to look when the line misbehaved: beside a time-out, a refused identification or a
// link-health figure above 0 (in their tool tips; the texts themselves stay as they are).
constexpr const char* kLineMonitorHint = "see View > Line monitor";
// True for a status text that says the line failed: a time-out, an echo without its sync
// byte, an identification that did not come or was refused.
bool PointsToLineMonitor(std::string_view text);

// What the status line said. While RUN or VIDEO runs, a text that is not one of the stream's
// own (IsStreamText: "Line Ok!" and the table blocks' texts of every pass) is a message a
// person must be able to read: the stream's texts leave it in the status line for at least
// kMessageHoldSeconds. The last 50 texts other than the stream's own are kept with their time
// of day; messages shown during a stream are counted until they are looked at.
constexpr double kMessageHoldSeconds = 5.0;
struct StatusEntry {
    std::string time; // "14:03:27"
    std::string text;
};
bool IsStreamText(std::string_view text);
const std::deque<StatusEntry>& StatusHistory(); // oldest first
int UnseenMessages();
void MarkMessagesSeen();
// Called after every status text (the connection dialog's too) and when the count changes.
void SetStatusListener(void (*listener)());
// The clock the hold is measured with (null: Timer), for tests that must not wait 5 s.
void SetStatusClock(double (*now)());

// ---- an X-FLASH upload in progress ------------------------------------------------------------
// The table goes out in some 257 exchanges whose waits process events; anything else sent in
// between would break it. While it runs, the controls that talk to the sensor (RUN, STOP,
// VIDEO, GET, SEND, RESET, CONNECT, TEACH, threshold storage and slider, the connection
// dialog's Try, Change baud rate, Scan and virtual sensor) and the menu items added here are
// dimmed, and their callbacks refuse whatever reaches them anyway.
bool UploadRunning();
// On: marks the upload running and dims that set. Off: each control and item gets back the
// dimmed state it had before (what identification or a running stream had set).
void SetUploadRunning(bool on);
// For the callbacks of that set: true while an upload runs and the event would act (anything
// but the right click of the help overlay); the callback then returns 1 and does nothing.
bool RefusedDuringUpload(Event event);
// A menu item that starts an exchange: dimmed with the controls.
void AddUploadMenuItem(int menuBar, int item);
