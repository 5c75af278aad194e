// Roll graph: the live strip chart of the measured position (main-panel control 39).
//
// Principles of operation
//   The history of the last 100 samples of six traces lives in arrayNORM, interleaved
//   (sample k at elements 6k..6k+5, oldest first). Every measurement frame shifts it by one
//   sample and appends the newest: upper and lower tolerance limit, teach value, measured
//   value, and the low and high value of the analog output's range. The whole history is
//   plotted each time into a chart of 100 points per screen, so the picture is exactly the
//   history, ends with the newest sample and moves by one sample per frame. The history is never cleared:
//   a new RUN continues the old picture. The zoom toggle (control 44) is read on every call.
//   Both limits are drawn dark green, the measured value and the analog range red: the legend
//   has one entry for each colour.
#pragma once

#include <array>

constexpr int kRollTraces = 6;
constexpr int kRollSamples = 100;
extern std::array<double, kRollTraces * kRollSamples> arrayNORM;

// Adds the streamed values as the newest sample and redraws the roll graph, the tolerance
// displays in millimetres and the in/out-of-tolerance colour of the measured-value displays.
void PlotRAWGraph();
// The six traces in their colours (the legend shows them so from the start, before any frame).
void SetRollGraphTraces();
