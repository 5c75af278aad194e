// Line monitor window (View > Line monitor): the line's rows as the monitor decodes them.
//
// Principles of operation
//   A window of its own. While it is open it listens to the line monitor (link/linemon.h) and
//   keeps the newest rows in a ring (kLineRingRows; the rows dropped from it are counted);
//   closed, it listens to nothing and keeps nothing. A row costs the exchange a push into the
//   ring: the table takes the new rows at most ten times a second, filtered by command and
//   kind, and follows the newest row unless told not to. Pause holds the table (the ring goes
//   on filling); "Save as..." writes the rows shown as text, or CSV for a .csv name.
#pragma once

#include <cstddef>

class LineRing;

// Opens the window (or raises it).
void OpenLineMonitor();
// Closes it; its rows are gone.
void CloseLineMonitor();
bool LineMonitorShown();

// For tests: the ring of the open window (nullptr when closed), the rows the table shows and
// the table's text of one of them (columns joined by tabs).
const LineRing* LineMonitorRing();
std::size_t LineMonitorShownRows();
