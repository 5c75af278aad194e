// The sensor's parameter set: one working copy, `parameter`, shared by the whole program.
//
// Three header words, the fifteen words of half PARA0, the eleven words of PARA1 and the
// two 32-bit calibration values that also travel in PARA1 (split into words, low word
// first). The field table below is the single description of the set: file keys, the
// order of the words in each half and the defaults are all read from it.
#pragma once

#include <array>
#include <cstdint>
#include <span>

struct ParameterSet {
    // header words (never in a half, never in a file)
    uint16_t startWord;
    uint16_t command;
    uint16_t argument;
    // PARA0
    uint16_t power;
    uint16_t powerMode;
    uint16_t polarity;
    uint16_t evalMode;
    uint16_t evalBegin;
    uint16_t evalEnd;
    uint16_t teachValue;
    uint16_t upperTolerance;
    uint16_t lowerTolerance;
    uint16_t average;
    uint16_t triggerMode;
    uint16_t analogOutMode;
    uint16_t paperTriggThd;
    uint16_t paperTriggMode;
    uint16_t videoThdMode;
    // PARA1
    uint16_t videoThdFix;
    uint16_t videoThdAuto;
    uint16_t rs232Mode;
    uint16_t rs232Baudrate;
    uint16_t filterType;
    uint16_t analogZoomMode;
    uint16_t lowerVideoLimit;
    uint16_t diagnosticsMode;
    uint16_t para9;
    uint16_t para10;
    uint16_t para11;
    int32_t umSlope;
    int32_t umOffset;
};

extern ParameterSet parameter;

constexpr int32_t YOFFSET = 32767; // bias of um-Offset: 32767 means an offset of 0
constexpr uint16_t FRAME_START = 85;

// Sources and targets of parameter transfers.
constexpr int RAM = 1;
constexpr int EEPROM = 2;
constexpr int DATFILE = 3;

// One row per field of the two halves, in half and file order.
struct ParaField {
    const char* section;       // "PARA0" or "PARA1"
    const char* key;           // file key
    uint16_t ParameterSet::*u16; // the field, for 16-bit words
    int32_t ParameterSet::*i32;  // the field, for the two 32-bit values
    int32_t defaultValue;
};
extern const std::array<ParaField, 28> kParaFields;
// The rows of one half: 0 selects PARA0, any other value PARA1.
std::span<const ParaField> ParaHalf(int half);

// A field's value as the parameter file has it: 16-bit words unsigned, the two 32-bit values
// signed.
inline long long ParaValue(const ParameterSet& s, const ParaField& f)
{
    return f.u16 ? static_cast<long long>(s.*f.u16) : static_cast<long long>(s.*f.i32);
}

// Sets every field to its default, header words 85, 1, 0.
void SetParameterDefaults(ParameterSet& set);

// Brings every field with a range rule back into its range, in the fixed rule order
// (comparisons unsigned 16-bit; ccdvirtpixel bounds the pixel fields).
void RepairParameterSet(ParameterSet& set, uint16_t ccdvirtpixel);
