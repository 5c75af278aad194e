// Maintenance commands: teach, max/min reset, threshold storage, the baud-rate change
// request, and the reads of the two curves the sensor stores (video threshold, video low
// limit).
//
// Principles of operation
//   The curve reads switch the port to polled mode, fetch four 64-word blocks with
//   ReadData64 (stopping at the first failure), return to frame mode and redraw the video
//   graph with what the tables then hold.
//   The maintenance exchanges (teach, reset, threshold storage, baud-rate change) send one
//   36-byte request and wait for the answer frame (rx_flag 1) with AwaitRx; measurement
//   frames that arrive meanwhile do not end the wait. Teach and reset may run nested inside
//   a RUN loop's wait: when they succeed and the stream is still on (stop_flag 0) they set
//   rx_flag to 8 so the loop sends its next request; a time-out sets stop_flag to 1.
#pragma once

#include <cstdint>
#include <span>

#include "panels/panels.h"

// Stored video threshold (selector from the threshold-block selector) into thdArrayEE,
// then the video graph: the fixed threshold in fixed mode, else the stored curve. Result 0.
int GetEEThreshold();
// Stored video low limit into thdArrayVLIMIT, drawn in orange beside the profile. Result 0.
int GetEEVideoLimit();

// Teach: the sensor takes the measured position as Teach-Value; the set is read back.
void ButtonTeach();
// Resets the sensor's analog-output maximum and minimum.
void ResetMaxMin();
// Asks to store the automatic video threshold, then stores it and reads the curve back.
void SaveAutoThreshold();
// Command 13 with the threshold value as argument and the selector in word 0. Result 0.
int ActivateAutoThdSave(uint16_t value, uint16_t selector);
// True (and said in the status line) when identification refused the sensor and dimmed its
// buttons: the writes that stay reachable (threshold storage, X-FLASH) then send nothing.
bool WritesRefused();

DRAV_CALLBACK(CC_ButtonReset);
DRAV_CALLBACK(CC_ButtonTeach);
DRAV_CALLBACK(CC_NEDITTeach);
DRAV_CALLBACK(CC_CBTNSaveThreshold);

// Every callback of this module, for RegisterCallbacks.
std::span<const CallbackEntry> MaintenanceCallbacks();
