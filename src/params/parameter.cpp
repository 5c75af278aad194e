/*
 * Holds the shared parameter set and the table that ties its fields to a file section, a key and a
 * default value. SetParameterDefaults walks that table to fill a set, ParaHalf hands out its two
 * parts, and RepairParameterSet works from a rule table of its own. The global starts zeroed, so
 * the defaults apply only once SetParameterDefaults has been called on it.
 */
#include "params/parameter.h"

ParameterSet parameter{};

// Each macro fills one of the two member pointers and leaves the other null; code walking the
// table tests u16 to tell which kind of field it has.
#define U16(section, key, field, def) ParaField{section, key, &ParameterSet::field, nullptr, def}
#define I32(section, key, field, def) ParaField{section, key, nullptr, &ParameterSet::field, def}

// The order matters: ParaHalf splits by position, so the 15 PARA0 entries must stay first and
// together. Adding one there means changing the split as well as the array size.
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

// Half 0 gives entries 0 to 14, any other value the remaining 13. The spans view kParaFields
// itself; nothing is copied.
std::span<const ParaField> ParaHalf(int half)
{
    return half == 0 ? std::span<const ParaField>(kParaFields).first(15)
                     : std::span<const ParaField>(kParaFields).subspan(15);
}

void SetParameterDefaults(ParameterSet& set)
{
    // These three have no entry in kParaFields, so the loop below would not reach them.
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
    AboveTo,         // value > limit becomes to
    BelowTo,         // value < limit becomes to
    AboveVirtTo,     // value > ccdvirtpixel becomes to
    AboveVirtToVirt, // value > ccdvirtpixel becomes ccdvirtpixel
};
// Which numbers count depends on rule: the two AboveVirt rules compare with ccdvirtpixel instead
// of limit.
struct RepairRule {
    Field field;
    Rule rule;
    uint16_t limit;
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

// The replacement is not always the default from kParaFields: a paperTriggThd of 1500 becomes 100,
// though its default is 50.
void RepairParameterSet(ParameterSet& set, uint16_t ccdvirtpixel)
{
    for (const RepairRule& r : kRepairRules) {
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
        // Cuts to the limit instead of resetting: with ccdvirtpixel 2048, an evalEnd of 3000
        // becomes 2048, while an evalBegin of 3000 goes back to 1 under AboveVirtTo.
        case Rule::AboveVirtToVirt:
            if (v > ccdvirtpixel)
                v = ccdvirtpixel;
            break;
        }
    }
}
