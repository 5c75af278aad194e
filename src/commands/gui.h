// Sensor commands run from the main panel: parameter transfer, and the state shared with
// streaming and the video transfer.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "link/com232.h" // stop_flag and the video buffers
#include "panels/panels.h"

// X-FLASH linearisation table.
extern std::array<uint16_t, 2048> linArray;

// Reads one half (0 PARA0, any other PARA1) from RAM or EEPROM; after half 1, and for a
// DATFILE source without any request, refreshes the panels (and in automatic threshold
// mode reads the stored curve first). Outcome in szStatus and the status line. True when the
// half came (a DATFILE source: always).
bool PushGET(uint16_t source, uint16_t half);
// Writes one half to RAM (any target but EEPROM) or EEPROM and waits for the confirmation.
// True when it came.
bool PushSEND(uint16_t target, uint16_t half);

// ---- X-FLASH linearisation table ---------------------------------------------------------
// The sensor's X-FLASH holds the table in pages 2 to 9 of 256 words (pages 2 to 5 on hardware
// variant 400). The write button loads "XF-LINEAR.DAT" into linArray (file value + 32767,
// modulo 65536), clears the X-FLASH and sends the table eight words a request, page by page,
// drawing the progress as a bar in the main panel's bar graph. A file with fewer numbers than
// the table needs is refused whole. The final "successfully written" text appears only when
// the clear and every write were confirmed; the button then stays dimmed. Otherwise the status
// says how much of the table the sensor confirmed and the button stays for writing it again.
// While the table goes out, nothing else talks to the sensor (SetUploadRunning, panels.h).

// Result of ReadLinDataFromFile when the file holds fewer numbers than the table size.
constexpr int LINFILE_ERR_TOO_FEW = -1;

// The table's size for the identified hardware variant is the library's LinTableSize (link/ops.h).
// File dialog, then the table file into linArray. 0 read, 1 no file chosen, negative on a
// reader error or too few numbers (linArray untouched).
int ReadLinDataFromFile();
// Command 101 and its wait. 1 answered, 0 after a time-out.
int ClearXFLASH();
// Sends linArray's eight words at (page - 2) * 256 + offset (command 102) and waits; shows
// the index, the outcome and the progress bar. A page outside 2..9 or an offset beyond 248
// sends nothing. True when answered.
bool WriteXFLASH(uint16_t offset, uint16_t page);

DRAV_CALLBACK(CC_WriteXFLASH); // calibration panel, write button: load and write the table
DRAV_CALLBACK(CC_ReadXFLASH);  // calibration panel, reset button: clears the progress display
std::span<const CallbackEntry> XflashCallbacks();

// ---- video profile -------------------------------------------------------------------------
// VIDEO: each cycle a measurement frame for the displays, then the profile in four blocks into
// adcbuf, drawn with its threshold curve; cycles until stop_flag leaves 0, then PushSTOP.
void PushVIDEO();
// The VIDEO button: RAM becomes the transfer target, then PushVIDEO.
DRAV_CALLBACK(CC_BTNVideo);
std::span<const CallbackEntry> VideoCallbacks();

// ---- measurement streaming ------------------------------------------------------------------
// RUN asks for one measurement frame at a time (command 8) and takes each frame into the bar
// graph, the displays and the roll-graph history before asking for the next, so at most one
// request is outstanding. The screen is repainted (paced) only while a request is on the line.
// The loop runs inside the RUN button's commit and processes events on every pass; it ends
// when stop_flag becomes non-zero (STOP, GET, Connect, closing the panel) or when no frame
// came within TIMEOUT after a request (stop_flag -1). An exchange run nested inside the loop
// (SEND, TEACH, RESET) hands back by setting rx_flag to 8 while stop_flag is still 0.
// Streams until stopped; returns when the loop has ended.
//
// With "Resume streams after a time-out" (Sensor menu, resumeStreams) or in an unattended
// recording (--run --record, unattendedStreams), a time-out does not end RUN: the line and
// the sensor are checked until the same sensor (firmware text and hardware frame) answers,
// then the stream goes on and the recording marks the gap; another sensor ends it, said so.
// A device that disappeared is reopened when it is back under its name.
extern bool resumeStreams;
extern bool unattendedStreams;
bool ResumeAfterTimeout();
// RUN and VIDEO (and GET) ask it before they talk to the sensor: it opens the line in use when
// its port is closed (a port that could not be opened may be openable by now) and says whether
// they may go on. Without one they go on as they are.
void SetLineOpener(bool (*opener)());
bool OpenLineIfNeeded();
// At a stream's start: the sensor it may resume with.
void NoteStreamSensor();
// After a time-out in a resuming stream: true when the same sensor answers again (gap
// marked), false when STOP came or another sensor answered (StreamEndNote says so).
bool BridgeStreamGap(double since);
const std::string& StreamEndNote();
// The link's health while RUN streams, once a second ("25.6 frames/s, 96 % of the line,
// 0 time-outs, 0 bad frames"); empty between streams. The listener hears each change.
const std::string& StreamFigures();
// True while StreamFigures counts a time-out or a bad frame.
bool StreamFiguresTroubled();
void SetStreamFiguresListener(void (*listener)());
void PushRUN();
// The main window as RUN shows it: the roll graph and its zoom toggle instead of the video
// graph (also a replay's look).
void ShowRollGraph();
// Re-enables the buttons the stream dimmed and reports the stop or the time-out.
void PushSTOP();
// Paint gate of the RUN and VIDEO loops: true while a request is out and unanswered.
bool RequestOnLine();

DRAV_CALLBACK(CC_BTNRun);  // main panel, RUN (4): commit streams; right click help
DRAV_CALLBACK(CC_BTNStop); // main panel, STOP (3): press, key and commit stop; right click help
std::span<const CallbackEntry> RunCallbacks();
