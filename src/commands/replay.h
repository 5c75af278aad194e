// Replay of a recording into the main window and the analysis panel.
//
// Principles of operation
//   A recording is read whole with the analysis library's strict reader: its measurement rows
//   become a History (gaps marked) and a compact list of rows; malformed rows are skipped and
//   reported in one message with their line numbers. Playing feeds the rows through the same
//   drawing the RUN loop uses (PlotVIDEOBarGraph, PlotRAWGraph), with the streamed values set
//   from each row and, while it draws, the recording's own parameter set (from its context
//   file) in place of the window's, so colours and limits are the recording's. A timer moves
//   the play head at the chosen speed (x0.25 .. x16); a pause in the recording (a GAP row) is
//   marked in the history and jumped over, not waited out. Seek and step show the rows up to
//   the new place. A recording beyond the history's capacity keeps its newest frames, and the
//   rows of the frames not kept go as well: the replay plays what the analysis panel holds,
//   from the oldest frame kept. Nothing replays while RUN or VIDEO streams: opening and playing are refused
//   then, and a stream that starts stops the replay and gives the analysis panel back to the
//   session.
#pragma once

#include <span>
#include <string>

#include "analysis/history.h"
#include "analysis/recording.h"
#include "platform/ui.h"

// Reads the recording and plays it from its start; the analysis panel shows it. False (and
// the reason in the status line, problems in a message) when refused or nothing is usable.
bool OpenReplay(const std::string& path);
// File > Open recording...: the file pop-up, then OpenReplay.
void OpenReplayChosen();
void PlayReplay(bool on);          // play (from the start again at the end) or pause
void StepReplay();                 // pauses and shows the next row
void SeekReplay(double seconds);   // shows the rows up to `seconds` (recording time)
void SetReplaySpeed(double factor);
// Pauses; the analysis panel shows the session again.
void StopReplay();

bool ReplayLoaded();
bool ReplayPlaying();
bool ReplayShown();                // the analysis panel shows the replay
double ReplayPosition();           // the play head, in recording seconds (NaN: none)
const History& ReplayHistory();
const RecordingRead& ReplayRead(); // what the reader reported of the loaded recording
// The text of the message about skipped rows ("" when there were none).
std::string ReplayProblemText();

std::span<const CallbackEntry> ReplayCallbacks();
