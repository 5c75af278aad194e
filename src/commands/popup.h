// Connection dialog and maintenance commands: teach, max/min reset, threshold storage, and
// the reads of the two curves the sensor stores (video threshold, video low limit).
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
//   The connection dialog keeps rs232portOld/rs232baudrateOld for Discard; Try-to-connect
//   reopens the port and identifies the sensor, Accept writes the settings file.
#pragma once

#include <cstdint>
#include <span>

#include "app/mainpanel.h"

// Stored video threshold (selector from the threshold-block selector) into thdArrayEE,
// then the video graph: the fixed threshold in fixed mode, else the stored curve. Result 0.
int GetEEThreshold();
// Stored video low limit into thdArrayVLIMIT, drawn in orange beside the profile. Result 0.
int GetEEVideoLimit();

// ---- connection dialog --------------------------------------------------------------------
// Reopens the port with the dialog's settings and identifies the sensor; Accept is undimmed
// and the look refreshed only when the sensor was identified. Returns 1 then, else 0.
int TryToConnect();
// Keeps the dialog's settings (settings file written) and closes the dialog.
void AcceptComSetting();
// Restores rs232portOld/rs232baudrateOld into the dialog and closes it.
void DiscardComSetting();
// Tells the sensor to switch to the dialog's baud rate (at the old rate) and reopens the
// port at the new one. Returns 1 when the sensor answered and the port reopened.
int ChangeBaudRate();
// Main panel's connect toggle: opens the dialog, remembering what it shows for Discard.
// Returns 1 (event swallowed) when the dialog was already open.
int OpenConnectionDialog();

// ---- maintenance ------------------------------------------------------------------------------
// Teach: the sensor takes the measured position as Teach-Value; the set is read back.
void ButtonTeach();
// Resets the sensor's analog-output maximum and minimum.
void ResetMaxMin();
// Asks to store the automatic video threshold, then stores it and reads the curve back.
void SaveAutoThreshold();
// Command 13 with the threshold value as argument and the selector in word 0. Result 0.
int ActivateAutoThdSave(uint16_t value, uint16_t selector);

DRAV_CALLBACK(CC_TOGGBTNConnect);
DRAV_CALLBACK(CC_ButtonReset);
DRAV_CALLBACK(CC_CBTNTryToConnect);
DRAV_CALLBACK(CC_CBTNAcceptComSetting);
DRAV_CALLBACK(CC_CBTNDiscardComSetting);
DRAV_CALLBACK(CC_CBTNChangeBaudRate);
DRAV_CALLBACK(CC_HelpText3);
DRAV_CALLBACK(CC_EDITIpAdress);
DRAV_CALLBACK(CC_NUMrs232comport);
DRAV_CALLBACK(CC_DROPBaudRate);
DRAV_CALLBACK(CC_ButtonTeach);
DRAV_CALLBACK(CC_NEDITTeach);
DRAV_CALLBACK(CC_CBTNSaveThreshold);

// Every callback of this module, for RegisterCallbacks.
std::span<const CallbackEntry> PopupCallbacks();
