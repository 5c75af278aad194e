/*
 * Holds the working parameter set and the table that describes its file fields, and turns values
 * from text, from defaults or from a whole set into values that fit. The table rows carry member
 * pointers, so the default, parse, store, lookup and compare code walks rows instead of naming
 * fields. Text goes through FindParaField and ParseFieldValue, and SetParaValue then stores the
 * result. RepairForSensor checks a complete set against the sensor's pixels, combining the rule
 * table with the teach, window and tolerance bounds, and reports the differences as FieldRepair
 * entries that point back into the table.
 */
#include "params/parameter.h"

#include <algorithm>
#include <cstdint>

// Starts with every field zero, which is not the default set: startWord is 0, not 85, until
// SetParameterDefaults or another writer fills it.
ParameterSet parameter{};

// Each macro fills exactly one of the two member pointers and leaves the other null; the code
// below tests u16 to decide which one to follow.
#define U16(section, key, field, def) ParaField{section, key, &ParameterSet::field, nullptr, def}
#define I32(section, key, field, def) ParaField{section, key, nullptr, &ParameterSet::field, def}

// Row order matters: ParaHalf cuts after row 15, so a row added to or removed from PARA0 needs its
// split changed too. The array size must match as well, since a missing row would leave a zeroed
// last entry with both member pointers null.
const std::array<ParaField, 28> kParaFields = {
    U16("PARA0", "Power", power, 500),
    U16("PARA0", "Power-Mode", powerMode, 1),
    U16("PARA0", "Polarity", polarity, 1),
    U16("PARA0", "Eval-Mode", evalMode, 1),
    U16("PARA0", "Eval-Begin", evalBegin, 1),
    U16("PARA0", "Eval-End", evalEnd, 1024),
    U16("PARA0", "Teach-Value", teachValue, 512),
    U16("PARA0", "Upper-Tolerance", upperTolerance, 100),
    U16("PARA0", "Lower-Tolerance", lowerTolerance, 100),
    U16("PARA0", "Average", average, 1),
    U16("PARA0", "Trigger-Mode", triggerMode, 0),
    U16("PARA0", "Analog-Out-Mode", analogOutMode, 0),
    U16("PARA0", "Paper-Trigg-Thd", paperTriggThd, 50),
    U16("PARA0", "Paper-Trigg-Mode", paperTriggMode, 0),
    U16("PARA0", "Video-Thd-Mode", videoThdMode, 0),
    U16("PARA1", "Video-Thd-Fix", videoThdFix, 40),
    U16("PARA1", "Video-Thd-Auto", videoThdAuto, 70),
    U16("PARA1", "RS-232-Mode", rs232Mode, 0),
    U16("PARA1", "RS-232-Baudrate", rs232Baudrate, 1),
    U16("PARA1", "Filter-Type", filterType, 0),
    U16("PARA1", "Analog-Zoom-Mode", analogZoomMode, 0),
    U16("PARA1", "Lower-Video-Limit", lowerVideoLimit, 30),
    U16("PARA1", "Diagnostics-Mode", diagnosticsMode, 0),
    U16("PARA1", "Para9", para9, 0),
    U16("PARA1", "Para10", para10, 0),
    U16("PARA1", "Para11", para11, 0),
    I32("PARA1", "um-Slope", umSlope, 1024),
    I32("PARA1", "um-Offset", umOffset, YOFFSET),
};

#undef U16
#undef I32

// The spans view the static table, so they stay valid and nobody owns them. Half 0 gives 15 rows,
// any other value the remaining 13.
std::span<const ParaField> ParaHalf(int half)
{
    return half == 0 ? std::span<const ParaField>(kParaFields).first(15)
                     : std::span<const ParaField>(kParaFields).subspan(15);
}

void SetParameterDefaults(ParameterSet& set)
{
    // The header words have no table row, so the loop below cannot reach them.
    set.startWord = FRAME_START;
    set.command = 1;
    set.argument = 0;
    for (const ParaField& f : kParaFields) {
        if (f.u16)
            set.*f.u16 = static_cast<uint16_t>(f.defaultValue);
        else
            set.*f.i32 = f.defaultValue;
    }
}

namespace {

using Field = uint16_t ParameterSet::*;

// ---- repair rules ----------------------------------------------------------------------------
enum class Rule {
    // Comparisons are strict, so the limit itself is kept: with the power rule 1000 stays and 1001
    // becomes 500.
    AboveTo,         // value > limit becomes to
    BelowTo,         // value < limit becomes to
    AboveVirtTo,     // value > ccdvirtpixel becomes to
    AboveVirtToVirt, // value > ccdvirtpixel becomes ccdvirtpixel
};
struct RepairRule {
    Field field;
    Rule rule;
    // Read by AboveTo and BelowTo alone; the rules against ccdvirtpixel carry 0 here.
    uint16_t limit;
    // Not read by AboveVirtToVirt, which stores ccdvirtpixel itself.
    uint16_t to;
};
// In the order the refresh applies them; later rules see the results of earlier ones.
constexpr std::array<RepairRule, 23> kRepairRules = {{
    {&ParameterSet::power, Rule::AboveTo, 1000, 500},
    {&ParameterSet::analogOutMode, Rule::AboveTo, 7, 0},
    {&ParameterSet::polarity, Rule::AboveTo, 1, 1},
    {&ParameterSet::evalMode, Rule::AboveTo, 3, 4},
    {&ParameterSet::upperTolerance, Rule::AboveVirtToVirt, 0, 0},
    {&ParameterSet::upperTolerance, Rule::BelowTo, 1, 1},
    {&ParameterSet::lowerTolerance, Rule::BelowTo, 1, 1},
    {&ParameterSet::videoThdMode, Rule::AboveTo, 1, 0},
    {&ParameterSet::evalBegin, Rule::AboveVirtTo, 0, 1},
    {&ParameterSet::evalEnd, Rule::AboveVirtToVirt, 0, 0},
    {&ParameterSet::evalEnd, Rule::BelowTo, 1, 256},
    {&ParameterSet::triggerMode, Rule::AboveTo, 4, 0},
    {&ParameterSet::paperTriggThd, Rule::AboveTo, 1000, 100},
    {&ParameterSet::paperTriggMode, Rule::AboveTo, 2, 0},
    {&ParameterSet::average, Rule::AboveTo, 256, 256},
    {&ParameterSet::powerMode, Rule::AboveTo, 1, 1},
    {&ParameterSet::rs232Mode, Rule::AboveTo, 4, 0},
    {&ParameterSet::rs232Baudrate, Rule::AboveTo, 4, 1},
    {&ParameterSet::filterType, Rule::AboveTo, 64, 2},
    {&ParameterSet::videoThdFix, Rule::AboveTo, 950, 950},
    {&ParameterSet::videoThdFix, Rule::BelowTo, 10, 10},
    {&ParameterSet::videoThdAuto, Rule::AboveTo, 950, 950},
    {&ParameterSet::videoThdAuto, Rule::BelowTo, 10, 10},
}};

} // namespace

// Fields without a rule, such as teachValue, lowerVideoLimit and the two 32-bit values, pass
// through unchanged.
void RepairParameterSet(ParameterSet& set, uint16_t ccdvirtpixel)
{
    for (const RepairRule& r : kRepairRules) {
        // A reference, so a second rule for the same field sees the first one's result: with
        // ccdvirtpixel 0, an upper tolerance of 100 is cut to 0 and then raised to 1.
        uint16_t& v = set.*r.field;
        switch (r.rule) {
        case Rule::AboveTo:
            if (v > r.limit)
                v = r.to;
            break;
        case Rule::BelowTo:
            if (v < r.limit)
                v = r.to;
            break;
        case Rule::AboveVirtTo:
            if (v > ccdvirtpixel)
                v = r.to;
            break;
        case Rule::AboveVirtToVirt:
            if (v > ccdvirtpixel)
                v = ccdvirtpixel;
            break;
        }
    }
}

// ---- a field's value from text ----------------------------------------------------------------

namespace {

// Strips spaces and tabs only; a CR or LF stays and makes ParseFieldValue answer NotANumber. The
// result views the caller's characters.
std::string_view TrimBlanks(std::string_view t)
{
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t'))
        t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
        t.remove_suffix(1);
    return t;
}

constexpr long long kMaxU16 = UINT16_MAX;

} // namespace

// Writes value only when it returns Taken.
ValueCheck ParseFieldValue(const ParaField& f, std::string_view text, long long& value)
{
    text = TrimBlanks(text);
    if (text.empty())
        return ValueCheck::Blank;
    const bool negative = text.front() == '-';
    if (text.front() == '-' || text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return ValueCheck::NotANumber;
    // Digits beyond any field's range only need to be known as too large.
    constexpr long long kBeyond = 1LL << 40;
    long long v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return ValueCheck::NotANumber;
        // Holding at 2^40 keeps the multiplication from overflowing however many digits follow,
        // and is still outside both field types. The loop runs on, so a letter after a long run of
        // digits is still NotANumber.
        v = std::min(v * 10 + (c - '0'), kBeyond);
    }
    v = negative ? -v : v;
    // The sign is already applied, so "-2147483648" fits a 32-bit field, while "-1" for a 16-bit
    // word is OutOfType and "-0" is taken as 0.
    const bool fits = f.u16 ? v >= 0 && v <= kMaxU16 : v >= INT32_MIN && v <= INT32_MAX;
    if (!fits)
        return ValueCheck::OutOfType;
    value = v;
    return ValueCheck::Taken;
}

const char* FieldTypeRange(const ParaField& f) { return f.u16 ? "0..65535" : "-2147483648..2147483647"; }

// The casts do not check: 65536 would be stored as 0 in a 16-bit word, so pass only values that
// fit the field.
void SetParaValue(ParameterSet& s, const ParaField& f, long long value)
{
    if (f.u16)
        s.*f.u16 = static_cast<uint16_t>(value);
    else
        s.*f.i32 = static_cast<int32_t>(value);
}

// Keys compare as the parameter file's lookups do: ASCII letter case and blanks around aside.
const ParaField* FindParaField(std::string_view key)
{
    key = TrimBlanks(key);
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (const ParaField& f : kParaFields) {
        const std::string_view k = f.key;
        // Comparing sizes first keeps std::equal from reading past the end of key.
        if (k.size() == key.size() && std::equal(k.begin(), k.end(), key.begin(),
                                                 [&](char a, char b) { return lower(a) == lower(b); }))
            return &f;
    }
    return nullptr;
}

// ---- the identified sensor's range ------------------------------------------------------------

uint16_t BoundTeachValue(long long typed, uint16_t pixels)
{
    long long v = typed;
    // With 4096 pixels, 4096 stays and 5000 becomes 4095.
    if (v > pixels)
        v = pixels - 1;
    // Runs second so that a pixel count of 0 or 1 still yields 1.
    if (v < 1)
        v = 1;
    return static_cast<uint16_t>(v);
}

uint16_t BoundTolerance(bool upper, uint16_t typed, uint16_t teach, uint16_t pixels)
{
    int t = typed;
    // With 4096 pixels and teach 4000, a tolerance of 100 reaches 4100 and becomes 95; a lower
    // tolerance of 100 at teach 50 becomes 49.
    if (upper && teach + t > pixels)
        t = pixels - teach - 1;
    else if (!upper && t > teach)
        t = teach - 1;
    // The subtraction is done in int and goes negative when teach is at or past the last pixel;
    // casting that directly would give a huge tolerance.
    return static_cast<uint16_t>(std::max(t, 0));
}

namespace {

// Evaluation begin or end into the first..last pixel, without regard to the other end.
uint16_t ClampEvalEdge(bool begin, uint16_t typed, const SensorRange& range)
{
    uint16_t v = typed;
    if (begin ? v < range.first : v > range.last)
        v = begin ? range.first : range.last;
    // A value past the opposite edge stops one pixel short of it, leaving room for the other end:
    // in 1..1024 a begin of 2000 becomes 1023.
    if (begin ? v > range.last : v < range.first)
        v = static_cast<uint16_t>(begin ? range.last - 1 : range.first + 1);
    return v;
}

} // namespace

EdgeBound BoundEvalEdge(bool begin, uint16_t typed, uint16_t other, const SensorRange& range)
{
    const uint16_t v = ClampEvalEdge(begin, typed, range);
    // Equal ends count as an empty window, hence the strict comparisons.
    if (begin ? v < other : v > other)
        return {v, v, false};
    // In 1..1024, begin 900 against end 800 becomes 799. The range edge wins, so a begin against
    // an end of 1 stays at 1 and the window opens only once the end is bounded too.
    const uint16_t moved = begin ? static_cast<uint16_t>(std::max<int>(range.first, other - 1))
                                 : static_cast<uint16_t>(std::min<int>(range.last, other + 1));
    return {moved, v, true};
}

std::vector<FieldRepair> RepairForSensor(ParameterSet& set, const SensorRange& range)
{
    // Kept so that repairs compare the original with the final value; a field changed by several
    // steps is reported once.
    const ParameterSet before = set;
    RepairParameterSet(set, range.pixels);
    // Must come before the tolerances, which are bounded against the teach value.
    set.teachValue = BoundTeachValue(set.teachValue, range.pixels);
    // The end first into the pixels alone, so the begin is bounded against an end that stays.
    const uint16_t end = ClampEvalEdge(false, set.evalEnd, range);
    set.evalBegin = BoundEvalEdge(true, set.evalBegin, end, range).value;
    // Uses the begin just bounded: if both were 1 in 1..1024, begin stays 1 and the end moves to
    // 2.
    set.evalEnd = BoundEvalEdge(false, end, set.evalBegin, range).value;
    set.upperTolerance = BoundTolerance(true, set.upperTolerance, set.teachValue, range.pixels);
    set.lowerTolerance = BoundTolerance(false, set.lowerTolerance, set.teachValue, range.pixels);
    // Example: teach 1 with lower tolerance 5 is bounded to 0 above and raised to 1 here.
    RepairParameterSet(set, range.pixels);
    std::vector<FieldRepair> repairs;
    for (const ParaField& f : kParaFields)
        if (ParaValue(before, f) != ParaValue(set, f))
            repairs.push_back({&f, ParaValue(before, f), ParaValue(set, f)});
    return repairs;
}

std::string RepairText(const FieldRepair& r)
{
    return std::string(r.field->key) + " " + std::to_string(r.from) + " -> " + std::to_string(r.to);
}

// Gives an empty string when nothing was repaired.
std::string RepairsText(const std::vector<FieldRepair>& repairs)
{
    std::string text;
    for (const FieldRepair& r : repairs)
        text += (text.empty() ? "" : ", ") + RepairText(r);
    return text;
}
