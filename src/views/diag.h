// Profile diagnostics: the sensor's streamed status word, paper-trigger values and video
// maximum on the diagnostics panel, the two verdict texts and the main panel's
// diagnostics LED.
//
// Principles of operation
//   The program evaluates nothing itself: it shows the bits of `diagstate` as the sensor
//   sets them. The values are written on every measurement frame, whatever the firmware;
//   the verdicts and the LED only for firmware V3.22 and later, by Diagnostics-Mode.
#pragma once

// Paper-trigger value, video maximum, the diagnostics bits, and the paper-trigger threshold
// or auto-threshold.
void ShowDiagnosticsValues();
// Verdict boxes and diagnostics LED (firmware V3.22 and later only).
void ShowDiagnosticsVerdicts();
// Enables (1) or dims (any other value) the diagnostics group for sensors that carry it.
void ShowDiagnostics(int on);
