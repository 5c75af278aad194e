/*
 * Checks how a parameter set is brought into range and how its calibration words turn into shown
 * numbers. RepairParameterSet changes the set in place, using the pixel count it is given as the
 * bound for some fields; the tests compare the whole set afterwards, so a side effect on another
 * field fails too. The calibration tests run CalibSlope and CalibOffset from stored word to number
 * and CalibToInt32 back again, treating the signed 32-bit fields as unsigned patterns.
 */
#include "views/panelmap.h"

#include <gtest/gtest.h>


namespace {

using Field = uint16_t ParameterSet::*;

ParameterSet Defaults()
{
    ParameterSet set{};
    SetParameterDefaults(set);
    return set;
}

bool SameSet(const ParameterSet& a, const ParameterSet& b)
{
    // The table covers the parameter fields only, which is why the three header words are compared
    // separately below.
    for (const ParaField& f : kParaFields)
        if (f.u16 ? a.*f.u16 != b.*f.u16 : a.*f.i32 != b.*f.i32)
            return false;
    return a.startWord == b.startWord && a.command == b.command && a.argument == b.argument;
}

} // namespace

TEST(RepairParameterSet, DefaultsAndFieldsWithoutRulesPassUnchanged)
{
    // 1024 is the tight case: the default evaluation end is 1024 too, so it passes only because
    // the bound is inclusive.
    for (const uint16_t virt : {uint16_t{1024}, uint16_t{4096}}) {
        ParameterSet set = Defaults();
        RepairParameterSet(set, virt);
        EXPECT_TRUE(SameSet(set, Defaults())) << virt;
    }
    ParameterSet set = Defaults();
    // These fields have no range rule, so even the largest 16-bit value must come through.
    set.teachValue = set.analogZoomMode = set.lowerVideoLimit = set.diagnosticsMode = 65535;
    set.para9 = set.para10 = set.para11 = 65535;
    set.umSlope = -1;
    set.umOffset = INT32_MIN;
    const ParameterSet before = set;
    RepairParameterSet(set, 1024);
    EXPECT_TRUE(SameSet(set, before));
}

TEST(RepairParameterSet, EachRuleAtAndAcrossItsBound)
{
    struct Case {
        const char* name;
        Field field;
        uint16_t value;
        uint16_t virt;
        uint16_t expected;
    };
    // Out-of-range values meet one of two fates: some fields fall back to a fixed value (power
    // 1001 becomes 500), others stop at the bound (average 257 becomes 256). Lower tolerance has
    // no upper bound, and evalBegin may stay 0.
    const Case cases[] = {
        {"power", &ParameterSet::power, 1000, 1024, 1000},
        {"power", &ParameterSet::power, 1001, 1024, 500},
        {"power", &ParameterSet::power, 65535, 1024, 500},
        {"analogOutMode", &ParameterSet::analogOutMode, 7, 1024, 7},
        {"analogOutMode", &ParameterSet::analogOutMode, 8, 1024, 0},
        {"polarity", &ParameterSet::polarity, 2, 1024, 1},
        {"evalMode", &ParameterSet::evalMode, 3, 1024, 3},
        {"evalMode", &ParameterSet::evalMode, 4, 1024, 4},
        {"evalMode", &ParameterSet::evalMode, 7, 1024, 4},
        {"upperTolerance", &ParameterSet::upperTolerance, 1024, 1024, 1024},
        {"upperTolerance", &ParameterSet::upperTolerance, 1025, 1024, 1024},
        {"upperTolerance", &ParameterSet::upperTolerance, 0, 1024, 1},
        {"upperTolerance", &ParameterSet::upperTolerance, 100, 64, 64},
        // clamped to a pixel count of 0 first, then raised to 1
        {"upperTolerance", &ParameterSet::upperTolerance, 5, 0, 1},
        {"lowerTolerance", &ParameterSet::lowerTolerance, 0, 1024, 1},
        {"lowerTolerance", &ParameterSet::lowerTolerance, 65535, 1024, 65535},
        {"videoThdMode", &ParameterSet::videoThdMode, 2, 1024, 0},
        {"evalBegin", &ParameterSet::evalBegin, 1024, 1024, 1024},
        {"evalBegin", &ParameterSet::evalBegin, 1025, 1024, 1},
        {"evalBegin", &ParameterSet::evalBegin, 0, 1024, 0},
        {"evalEnd", &ParameterSet::evalEnd, 5000, 1024, 1024},
        {"evalEnd", &ParameterSet::evalEnd, 0, 1024, 256},
        // the zero rule comes after the upper bound, so it may exceed a small pixel count
        {"evalEnd", &ParameterSet::evalEnd, 0, 128, 256},
        {"triggerMode", &ParameterSet::triggerMode, 4, 1024, 4},
        {"triggerMode", &ParameterSet::triggerMode, 5, 1024, 0},
        {"paperTriggThd", &ParameterSet::paperTriggThd, 1001, 1024, 100},
        {"paperTriggMode", &ParameterSet::paperTriggMode, 2, 1024, 2},
        {"paperTriggMode", &ParameterSet::paperTriggMode, 3, 1024, 0},
        {"average", &ParameterSet::average, 256, 1024, 256},
        {"average", &ParameterSet::average, 257, 1024, 256},
        {"powerMode", &ParameterSet::powerMode, 9, 1024, 1},
        {"rs232Mode", &ParameterSet::rs232Mode, 5, 1024, 0},
        {"rs232Baudrate", &ParameterSet::rs232Baudrate, 5, 1024, 1},
        {"filterType", &ParameterSet::filterType, 64, 1024, 64},
        {"filterType", &ParameterSet::filterType, 65, 1024, 2},
        {"videoThdFix", &ParameterSet::videoThdFix, 951, 1024, 950},
        {"videoThdFix", &ParameterSet::videoThdFix, 9, 1024, 10},
        {"videoThdFix", &ParameterSet::videoThdFix, 65535, 1024, 950},
        {"videoThdAuto", &ParameterSet::videoThdAuto, 951, 1024, 950},
        {"videoThdAuto", &ParameterSet::videoThdAuto, 0, 1024, 10},
    };
    for (const Case& c : cases) {
        // the other fields end as the defaults do under the same pixel count
        ParameterSet expected = Defaults();
        // The expected set is repaired as well because a small pixel count changes defaults: with
        // 64 pixels the evaluation end drops from 1024 to 64, whichever field the case is about.
        RepairParameterSet(expected, c.virt);
        expected.*c.field = c.expected;
        // Only the field under test leaves its default, so any other difference comes from the
        // repair itself.
        ParameterSet set = Defaults();
        set.*c.field = c.value;
        RepairParameterSet(set, c.virt);
        EXPECT_TRUE(SameSet(set, expected))
            << c.name << " " << c.value << " (pixels " << c.virt << ") became " << set.*c.field;
    }
}

TEST(CalibrationConversion, TruncatesTowardZeroAndKeepsUnsignedPatterns)
{
    struct Case {
        double value;
        int32_t expected;
    };
    // Fractions are cut, not rounded: 32767 - 12.7 = 32754.3 gives 32754, and 32767 + 12.7 =
    // 32779.7 gives 32779. From 2^31 up to 2^32 - 1 the result is the same bit pattern read as
    // signed; below the signed range it stops at INT32_MIN.
    const Case cases[] = {
        {1.5f * 1024.0, 1536},
        {YOFFSET + static_cast<double>(-12.7f), 32754},
        {YOFFSET + static_cast<double>(12.7f), 32779},
        {-1.5 * 1024.0, -1536},
        {-0.9, 0},
        {2147483648.0, INT32_MIN},             // 2^31: the unsigned pattern 0x80000000
        {4294967295.0, -1},                    // 2^32 - 1
        {4294967296.0 * 4, -1},                // beyond: saturated
        {-2147483648.0, INT32_MIN},
        {-1e12, INT32_MIN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CalibToInt32(c.value), c.expected) << c.value;
}

TEST(CalibrationConversion, ShownValuesReadTheFieldsUnsignedAndExactly)
{
    ParameterSet set = Defaults();
    // The default words are 1024 and 32767: 1024 / 1024 = 1.0 and 32767 - 32767 = 0.0.
    EXPECT_EQ(CalibSlope(set), 1.0);
    EXPECT_EQ(CalibOffset(set), 0.0);
    // 1536 / 1024 = 1.5, and 32867 - 32767 = 100.
    set.umSlope = 1536;
    set.umOffset = 32867;
    EXPECT_EQ(CalibSlope(set), 1.5);
    EXPECT_EQ(CalibOffset(set), 100.0);
    // Values a float would round: every 32-bit word comes back from what is shown.
    for (const uint32_t word : {1023u, 16777217u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        // 16777217 is 2^24 + 1, the first whole number a float cannot hold. A double has 53 bits
        // of mantissa, and dividing by 1024 only shifts the exponent, so the way back is exact.
        set.umSlope = static_cast<int32_t>(word);
        set.umOffset = static_cast<int32_t>(word);
        EXPECT_EQ(CalibToInt32(CalibSlope(set) * 1024.0), static_cast<int32_t>(word)) << word;
        EXPECT_EQ(CalibToInt32(YOFFSET + CalibOffset(set)), static_cast<int32_t>(word)) << word;
    }
    // A stored -1 reads as 4294967295; less 32767 that gives the 4294934528 expected for the
    // offset.
    set.umSlope = -1;
    set.umOffset = -1;
    EXPECT_EQ(CalibSlope(set), 4294967295.0 / 1024.0);
    EXPECT_EQ(CalibOffset(set), 4294934528.0);
}
