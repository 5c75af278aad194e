// History graphs: what a graph control needs to show a long history a person explores.
//
// Principles of operation
//   A graph control of the resource file gets, on request, mouse gestures turned into axis
//   terms (a wheel turn is a zoom by a factor around a time, a drag a shift of the time axis, a
//   click a time and a value), lines of its own that a NaN value breaks (a gap stays a gap),
//   bars (a histogram), straight markers across the plot (limits, cursors, a play head) and a
//   second time axis above the first that reads as clock time. Nothing here repaints at once:
//   RefreshHistoryGraph marks the graph for the next paced repaint, so a caller that updates
//   a graph ten times a second costs ten repaints at most, whatever the data rate.
#pragma once

#include <span>
#include <vector>

#include "platform/ui.h"

// ---- gestures ------------------------------------------------------------------------------------
enum class Gesture {
    Zoom,        // wheel: factor < 1 zooms in, around x
    Pan,         // left drag: the time axis moves by dx (axis units, + when dragged right)
    Click,       // left press and release without a drag, at (x, y)
    RightClick,  // at (x, y)
    DoubleClick, // left, at (x, y)
};
struct GestureEvent {
    Gesture gesture;
    double x = 0.0, y = 0.0; // axis coordinates where it happened
    double factor = 1.0;     // Zoom
    double dx = 0.0;         // Pan
};
using GestureFn = void (*)(int panel, int control, const GestureEvent& e);
// Gestures to take; the others pass on to the control as before. Only DoubleClick leaves the
// control's own events (its callback's clicks) untouched.
enum GestureMask : int {
    kGestureZoom = 1,
    kGesturePan = 2,
    kGestureClicks = 4, // Click and RightClick
    kGestureDoubleClick = 8,
};
int InstallGraphGestures(int panel, int control, int mask, GestureFn fn);

// ---- drawing ------------------------------------------------------------------------------------
// Line `line` (1..8) of the graph: points joined in order, broken where y is NaN; drawn with
// dots as well when `dots`. Empty spans take the line away.
int SetHistoryLine(int panel, int control, int line, std::span<const double> x, std::span<const double> y,
                   int color, bool dots = false);
// Bars of `width` axis units centred on x[i], heights y[i] (a histogram); empty: none.
int SetHistoryBars(int panel, int control, std::span<const double> x, std::span<const double> y, double width,
                   int color);
// Marker `marker` (1..8): a straight line across the plot, vertical at x = at or horizontal
// at y = at; NaN hides it.
enum class MarkerDir { Vertical, Horizontal };
int SetHistoryMarker(int panel, int control, int marker, MarkerDir dir, double at, int color, LineStyle style);
// A time axis above the graph that reads the lower axis (seconds) as local clock time, time 0
// being `epochMs` (UTC milliseconds since 1970). NaN: none.
int SetClockAxis(int panel, int control, double epochMs);
// Asks for the graph's repaint with the next paced one.
int RefreshHistoryGraph(int panel, int control);
// Width of the plotting area in pixels (of the window), as many buckets as a line can show.
int GetPlotAreaWidth(int panel, int control, int& pixels);
// Where a point of the axes lies on the graph's widget, in its pixels.
int GraphPixelOf(int panel, int control, double x, double y, int& px, int& py);

// ---- views for tests ---------------------------------------------------------------------------
struct HistoryLineData {
    std::vector<double> x, y;
};
HistoryLineData GetHistoryLine(int panel, int control, int line);
HistoryLineData GetHistoryBars(int panel, int control);
double GetHistoryMarker(int panel, int control, int marker); // NaN when hidden
// The clock axis's range in UTC seconds since 1970 (NaN, NaN when it has none).
int GetClockAxisRange(int panel, int control, double& min, double& max);
