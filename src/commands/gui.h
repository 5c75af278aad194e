// Sensor commands run from the main panel: parameter transfer, and the state shared with
// streaming and the video transfer.
#pragma once

#include <array>
#include <cstdint>

extern int stop_flag; // 1 no stream running or stop requested, 0 RUN loop active, -1 time-out

// Video buffers: 256 samples, sample i at x position xArray[i].
extern std::array<uint16_t, 256> adcbuf, thdArray, thdArrayDYN, thdArrayEE, thdArrayVLIMIT;
// X-FLASH linearisation table.
extern std::array<uint16_t, 2048> linArray;

// Reads one half (0 PARA0, any other PARA1) from RAM or EEPROM; after half 1, and for a
// DATFILE source without any request, refreshes the panels (and in automatic threshold
// mode reads the stored curve first). Outcome in szStatus and the status line.
void PushGET(uint16_t source, uint16_t half);
// Writes one half to RAM (any target but EEPROM) or EEPROM and waits for the confirmation.
void PushSEND(uint16_t target, uint16_t half);
