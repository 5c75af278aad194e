// Panel mapping of the parameter set: collecting the parameter controls into `parameter`
// and refreshing the panels from it.
//
// Principles of operation
//   One table pairs every 16-bit field that has a control with its panel and control
//   number; the collection reads it, the refresh writes it. The fields with special
//   controls (the video-threshold slider that serves two fields by mode, the two diagnostics
//   check boxes, the calibration fields) are handled beside the table.
//   A set read and not edited goes back word for word: where a control could not show its
//   field's word (a range shorter than the field's) and still reads what the refresh left
//   on it, the collection keeps the word the refresh showed.
//   The refresh first repairs out-of-range fields (RepairParameterSet, pure logic), then
//   shows the set, sets the states that depend on the set and on the firmware version, and
//   redraws the threshold and tolerance pictures. Failed control accesses are ignored.
#pragma once

#include <cstdint>

#include "params/parameter.h"

// Reads every parameter control into `parameter` and refills the fixed threshold curve.
void GetPanelValues();
// The set the panels show, as GetPanelValues would collect it, leaving `parameter` as it is
// (fields without a control keep its words).
ParameterSet PanelValues();
// The panel and control that show a 16-bit field; false for a field without its own control.
bool ControlOfField(uint16_t ParameterSet::*field, int& panel, int& control);
// Repairs `parameter`, writes it onto the panels, applies the dependent states, redraws,
// and marks what the panels now show otherwise than the sensor holds (views/unsent.h).
void SetPanelValues();

// A calibration value from its control: truncated toward zero to 32 bits, results
// from 2^31 to 2^32 - 1 as their unsigned pattern; values beyond either end saturate.
int32_t CalibToInt32(double value);
// The calibration values shown for a set: slope in micrometres per pixel and offset, both
// reading the 32-bit fields as unsigned; exact in a double.
double CalibSlope(const ParameterSet& set);
double CalibOffset(const ParameterSet& set);
