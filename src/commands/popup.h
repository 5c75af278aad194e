// Connection dialog and maintenance commands: teach, max/min reset, threshold storage, and
// the reads of the two curves the sensor stores (video threshold, video low limit).
//
// Principles of operation
//   The curve reads switch the port to polled mode, fetch four 64-word blocks with
//   ReadData64 (stopping at the first failure), return to frame mode and redraw the video
//   graph with what the tables then hold.
#pragma once

// Stored video threshold (selector from the threshold-block selector) into thdArrayEE,
// then the video graph: the fixed threshold in fixed mode, else the stored curve. Result 0.
int GetEEThreshold();
// Stored video low limit into thdArrayVLIMIT, drawn in orange beside the profile. Result 0.
int GetEEVideoLimit();
