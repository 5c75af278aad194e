// The session's history: every measurement frame the window received since it started.
//
// Principles of operation
//   The RUN loop hands each measurement frame to SessionFrame (next to RecordFrame), which
//   appends it to one program-wide History in O(1) amortised time: no drawing, no text, no
//   allocation beyond the history's own chunks. When a stream ends or stalls, SessionGap marks
//   a gap so the next frame is never joined to the last. Session time is seconds since the
//   first frame (monotonic); SessionEpochMs gives the wall clock of time 0, for clock times.
//   The analysis panel shows either this history or a replayed recording; AnalysisHistory and
//   AnalysisRange say which and over what span, for a report of what the user looks at.
#pragma once

#include "analysis/history.h"

// Every measurement frame of the session (oldest dropped at the cap, see History::Dropped);
// only SessionFrame and SessionGap write it.
History& SessionHistory();
// RUN loop, once per measurement frame: the streamed values now, judged against the
// parameter set, at the session time now.
void SessionFrame();
// The stream stopped or stalled: the next frame starts a new line.
void SessionGap();
// UTC milliseconds since the epoch at session time 0; NaN before the first frame.
double SessionEpochMs();
// Session time now (seconds since the first frame; NaN before it).
double SessionSeconds();

// The history the analysis panel shows: the session's, or a recording being replayed.
const History& AnalysisHistory();
// The tolerance band that history is judged against (the parameter set now, or the recording's).
ToleranceBand AnalysisBand();
// The time span the analysis graph shows, in AnalysisHistory's time base: true. False when
// the panel was never opened: then the span of the newest 100 frames (NaN, NaN with none).
bool AnalysisRange(double& t0, double& t1);

// Shows the analysis panel (View menu, a double click on the roll graph), with the session's
// history unless a recording is being replayed. False when the panel cannot be loaded.
bool OpenAnalysis();
// After LoadPanels: a double click on the roll graph opens the analysis panel.
void InstallAnalysisEntry();
// The analysis panel shows the session's history (again).
void ShowSessionInAnalysis();
