// Held values and the line's figures on the main panel.
//
// Principles of operation
//   After STOP or a time-out the displays keep their last values (as RUN leaves them), but a
//   technician must not take them for live ones: the measured-value displays get grey text on
//   a neutral background instead of the tolerance colour, and the line field beside the
//   device names their age ("values held 12 s"). The first frame of a stream takes the mark
//   away, and 0.5 s without a frame marks them held again. Before any measurement the displays are neutral, not red. During a stream the line
//   field shows the link's health once a second: frames a second, the share of the line's
//   capacity they use, time-outs and bad frames since the stream started.
#pragma once

#include <string>

// A measurement frame came: the displays are live (the held mark goes). When no frame
// follows within 0.5 s, the displays are marked held (a stalled stream is not live).
void NoteLiveFrame();
// After STOP or a time-out: live values become held ones (grey, neutral, their age shown).
void MarkDisplaysHeld(bool held);
bool DisplaysHeld();
// Neutral displays before any measurement (start-up).
void ShowNeutralDisplays();
// The background of the measured-value displays: the tolerance colour only while the values
// are live, else neutral.
int DisplayBackground(int toleranceColour);
// The line field: device and baud rate, then `figures` when not empty.
void ShowLineFigures(const std::string& figures);
// Once a second at most: the held values' age in the line field while they are held.
void ShowHeldAge();
