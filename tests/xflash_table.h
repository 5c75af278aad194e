// The X-FLASH table the tests upload: each entry's value in the file and its word in the
// sensor, never 0 or FFFF (the words of a page before and after the clear), negative values in
// the first half; and the entries a sensor's X-FLASH holds otherwise than the file.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/sim.h"

inline int FileValue(int i) { return i - 1000; }
inline uint16_t TableWord(int i) { return static_cast<uint16_t>(FileValue(i) + 32767); }

// Entries of the first `tableSize` whose word in the sensor's pages 2 and on is not the file's.
inline std::vector<int> WrongTableEntries(const sim::VirtualSensor& sensor, int tableSize = 2048)
{
    std::vector<int> wrong;
    for (int page = 2; page < 2 + tableSize / 256; ++page) {
        const auto words = sensor.xflashPage(page);
        for (int k = 0; k < 256; ++k)
            if (words[size_t(k)] != TableWord((page - 2) * 256 + k))
                wrong.push_back((page - 2) * 256 + k);
    }
    return wrong;
}
