// Who the virtual sensor says it is: firmware text and hardware frame.
//
// Principles of operation: a model row gives the model class (`ccdtype`), the hardware
// variant (`hwtype`), the number of pixel positions and the video converter range; the
// configuration picks a row by name, may override single values, and chooses the
// firmware version and the family whose firmware text is sent. `MakeIdentity` turns this
// into the 72 bytes of the firmware text and the eleven words of the hardware frame.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "sim/sim.h"

namespace sim {

struct ModelRow {
    std::string_view name;
    std::string_view firmwareName; // start of the firmware text for the DRAV family
    uint16_t ccdtype;
    uint16_t hwtype;
    uint16_t pixels;
    uint16_t adcmax;
};

std::span<const ModelRow> ModelTable();
const ModelRow* FindModel(std::string_view name);

struct Identity {
    std::array<uint8_t, 72> version{};
    uint16_t ccdtype = 0;
    uint16_t ccdmaxpixel = 0;
    uint16_t ccdresolution = 0;
    uint16_t pcbtype = 0;
    uint16_t ccdvirtpixel = 0;
    uint16_t ccdsubpixel = 0;
    uint16_t ccdpixB = 0;
    uint16_t ccdpixE = 0;
    uint16_t softversion = 0;
    uint16_t hwtype = 0;
    uint16_t adcmax = 0;
    uint16_t fullScale = 1024; // video values run 0 .. fullScale - 1
};

// Assumes cfg.model names a row (ParseSimArgs checks it); an unknown name takes the first row.
Identity MakeIdentity(const SimConfig& cfg);

} // namespace sim
