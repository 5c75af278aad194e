// Analysis panel: a history of measurement frames as a graph a person explores, with cursors,
// statistics against the tolerance band and a histogram.
//
// Principles of operation
//   The panel shows one source: a History (the session's or a replayed recording's), the band
//   it is judged against and the wall clock of its time 0. The graph draws the min/max envelope
//   of the shown time span into one bucket per pixel, so 8 hours cost what 2 seconds cost; a
//   marked gap (a stop, a time-out, a GAP row) is never joined by a line. LIVE follows the
//   newest frame (or a replay's play head) with the span shown; the first wheel turn or drag
//   on the graph turns it off while frames keep coming. A click puts cursor A on the nearest
//   frame, a right click cursor B; the readout shows each frame as it was measured and B - A.
//   The statistics and histogram cover the shown span or the newest N frames. Where the
//   history's band changed in that range, each stretch is judged with its own band: the limits
//   are drawn as steps, the range's Cp and Cpk are undefined and each band has rows of its own,
//   the table's title naming the bands. Nothing is drawn
//   per frame: a panel timer refreshes what changed a few times a second while the panel is
//   shown, and the paced repaint draws it.
#pragma once

#include <span>
#include <string>

#include "analysis/history.h"
#include "platform/ui.h"

// Where the panel's data comes from. The functions are asked on every refresh.
struct AnalysisSource {
    const History* history = nullptr;
    ToleranceBand (*band)() = nullptr;   // the band the frames are judged against
    double (*epochMs)() = nullptr;       // UTC milliseconds at time 0; NaN: unknown
    double (*playhead)() = nullptr;      // a replay's position (drawn, followed); null: none
    std::string name;                    // what the panel says it shows
};
void SetAnalysisSource(const AnalysisSource& source);
const AnalysisSource& AnalysisSourceNow();

// Loads the panel the first time and shows it; false when the resource cannot be loaded.
bool ShowAnalysisPanel();
// The panel's handle; negative until it was first shown.
int AnalysisPanel();
// The span the graph shows (true), false when the panel was never shown.
bool AnalysisViewRange(double& t0, double& t1);
// Refreshes graph, readout, statistics and histogram now (they are painted with the next
// paced repaint), e.g. after a replay moved.
void RefreshAnalysis();

// Text of a figure in the tables: "–" where it is undefined (NaN).
std::string FigureText(double value, int decimals);
// A count with its thousands marked: "5,969,536".
std::string CountText(int64_t n);

std::span<const CallbackEntry> AnalysisCallbacks();
