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
#include <string>
#include <string_view>
#include <vector>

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

// ---- a field's value from text ----------------------------------------------------------------
// What a value given for a field (parameter file, dravctl set) is.
enum class ValueCheck : uint8_t {
    Taken,      // a whole number inside the field's type
    Blank,      // no value
    NotANumber, // anything but blanks, one sign and decimal digits
    OutOfType,  // a whole number outside the field's type: never wrapped into it
};
// Parses text (blanks around it, one optional sign, decimal digits) for field f: 16-bit words
// take 0..65535, um-Slope and um-Offset their signed 32-bit range.
ValueCheck ParseFieldValue(const ParaField& f, std::string_view text, long long& value);
// The field's type as a range: "0..65535" or "-2147483648..2147483647".
const char* FieldTypeRange(const ParaField& f);
// Stores a value inside the field's type.
void SetParaValue(ParameterSet& s, const ParaField& f, long long value);
// The field of a file key (letter case and blanks around it aside), or null.
const ParaField* FindParaField(std::string_view key);

// ---- the identified sensor's range ------------------------------------------------------------
// The pixels of the identified receiver: the count (ccdvirtpixel), the first and last pixel of
// the evaluation range (pixB, pixE).
struct SensorRange {
    uint16_t pixels;
    uint16_t first;
    uint16_t last;
};
// The rules the panels apply while a value is typed, one function each so that every path that
// takes a value (panels, parameter files, dravctl) bounds it alike.
// Teach value inside 1..pixels; a value beyond the end lands one short of it.
uint16_t BoundTeachValue(long long typed, uint16_t pixels);
// The tolerance window stays on the line: teach + upper tolerance within the pixel count, the
// lower tolerance not beyond the teach value. A bound below 0 gives 0 instead of wrapping.
uint16_t BoundTolerance(bool upper, uint16_t typed, uint16_t teach, uint16_t pixels);
// Evaluation begin (begin) or end inside the first..last pixel; then, against the other end,
// a window left empty moves the typed end next to the other one.
struct EdgeBound {
    uint16_t value;   // the end as bounded
    uint16_t inRange; // the typed value moved into the pixel range, before the other end's rule
    bool byOtherEnd;  // moved next to the other end
};
EdgeBound BoundEvalEdge(bool begin, uint16_t typed, uint16_t other, const SensorRange& range);

struct FieldRepair {
    const ParaField* field;
    long long from;
    long long to;
};
// Every rule at once, for a set that arrives whole (a parameter file, dravctl set): the field
// rules, then the teach value, the evaluation window and the tolerances against the pixels
// and each other as the panels bound them, then the field rules again (a tolerance bounded to
// 0 becomes 1). Applying it twice changes nothing more. Returns each field it changed.
std::vector<FieldRepair> RepairForSensor(ParameterSet& set, const SensorRange& range);
// "Teach-Value 5000 -> 4095"
std::string RepairText(const FieldRepair& r);
// The texts of all repairs, comma-separated.
std::string RepairsText(const std::vector<FieldRepair>& repairs);
