// Unsent edits: what the panels show otherwise than the sensor holds.
//
// Principles of operation
//   The sensor's set is the one last read from the sensor or written to it and confirmed:
//   the read after identification and every GET (RAM or EEPROM), TEACH's read-back, the
//   halves a SEND got confirmed (or, with Verify after SEND, what the sensor read back), the
//   stored automatic threshold. Every field that a control of the parameter panels shows
//   (the line's baud-rate drop-down aside) and whose value on the panels differs from that
//   set is unsent: the control carries a mark (a triangle, with "Not sent: sensor holds 95"
//   as its tip), so does the toggle of its panel, and after an edit the status line counts
//   them. While no set of a sensor is known nothing is marked.
//   A set read from the sensor replaces the panels as before; the edits it replaced are
//   named afterwards ("... replaced 2 unsent edits: Power 700 -> 650").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "params/parameter.h"

// ---- the sensor's set ---------------------------------------------------------------------
// No sensor's set known (start, and tests' fresh state): nothing is unsent.
void ForgetSensorSet();
bool SensorSetKnown();
// The whole set, or one half of it (0 PARA0, else PARA1), is what the sensor holds.
void NoteSensorSet(const ParameterSet& set);
void NoteSensorHalf(const ParameterSet& set, int half);
// One field the sensor took by itself (the stored automatic threshold).
void NoteSensorField(uint16_t ParameterSet::*field, uint16_t value);

// ---- what differs -------------------------------------------------------------------------
struct UnsentField {
    const ParaField* field;
    long long shown; // on the panels
    long long held;  // in the sensor's set
};
// Field order of the set; empty while no sensor's set is known.
std::vector<UnsentField> UnsentFields();
// "3 fields not sent: Power, Average, Teach-Value" (beyond five keys: "and 2 more").
std::string UnsentText(const std::vector<UnsentField>& unsent);
// Marks the controls and toggles of the unsent fields and clears the others; no status text.
void RefreshUnsentMarks();
// From now on every edit on the panels refreshes the marks, and an edit that changes which
// fields are unsent says the count in the status line (unless its own handler just wrote there).
void WatchUnsentEdits();

// ---- a set read into the panels ------------------------------------------------------------
// Around the refresh of the panels with a set read from the sensor: Before takes note of the
// unsent edits on the panels and makes `read` the sensor's set (PARA0 only with `half0`: a
// half that did not come is not what the sensor holds); After names the edits the refresh
// replaced ("The set read from the sensor replaced 2 unsent edits: Power 700 -> 650, ..."),
// kept until taken. Empty when none were replaced.
void BeforePanelsRead(const ParameterSet& read, bool half0);
const std::string& AfterPanelsRead();
std::string TakeReplacedEdits();
