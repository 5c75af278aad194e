// Video display: the CCD profile with its reference curves in the video graph (main-panel
// control 36), and the bar graph with the numeric displays.
//
// Principles of operation
//   A redraw of the video graph deletes its plots, switches automatic redrawing off, adds
//   256-sample curves against xArray as thin step lines, and redraws once at the end, so
//   the curves appear together. A reference profile (views/reference.h), when there is one,
//   is one more curve of that redraw, added right before the profile so that it lies under it.
#pragma once

#include <array>
#include <cstdint>

#include "platform/ui.h"

// The reference profile's curve: blue, apart from every curve of the sensor's own.
constexpr int kReferenceColor = MakeColor(40, 90, 230);

// Profile in red, the reference curve in `color`, and the videoMax marker.
void PlotVIDEOCurve(const std::array<uint16_t, 256>& profile,
                    const std::array<uint16_t, 256>& reference, const std::array<double, 256>& x,
                    int color);

// The drawing steps PlotVIDEOCurve is made of, for the redraws that differ from it.
void BeginVideoGraph();
void PlotVideoTrace(const std::array<uint16_t, 256>& y, const std::array<double, 256>& x, int color);
void EndVideoGraph();
// After the reference was set or cleared: its curve replaced in the graph as drawn, at once.
void ShowVideoReference();

// Bar graph, cursors, numeric displays and diagnostics from the streamed values.
void PlotVIDEOBarGraph();
