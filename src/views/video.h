// Video display: the CCD profile with its reference curves in the video graph (main-panel
// control 36), and the bar graph with the numeric displays.
//
// Principles of operation
//   A redraw of the video graph deletes its plots, switches automatic redrawing off, adds
//   256-sample curves against xArray as thin step lines, and redraws once at the end, so
//   the curves appear together.
#pragma once

#include <array>
#include <cstdint>

// Profile in red, the reference curve in `color`, and the videoMax marker.
void PlotVIDEOCurve(const std::array<uint16_t, 256>& profile,
                    const std::array<uint16_t, 256>& reference, const std::array<double, 256>& x,
                    int color);

// The drawing steps PlotVIDEOCurve is made of, for the redraws that differ from it.
void BeginVideoGraph();
void PlotVideoTrace(const std::array<uint16_t, 256>& y, const std::array<double, 256>& x, int color);
void EndVideoGraph();

// Bar graph, cursors, numeric displays and diagnostics from the streamed values.
void PlotVIDEOBarGraph();
