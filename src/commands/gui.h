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
