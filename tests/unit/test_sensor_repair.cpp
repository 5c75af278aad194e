// The repair of a set that arrives whole (parameter file, dravctl set) into the identified
// sensor's range: the panels' edit rules for the teach value, the evaluation window and the
// tolerances, on top of the field rules; each change listed; nothing left for the panel
// refresh to change.
#include "params/parameter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

ParameterSet Defaults()
{
    ParameterSet set{};
    SetParameterDefaults(set);
    return set;
}

constexpr SensorRange k4096{4096, 1, 4096};

} // namespace

TEST(RepairForSensor, BoundsTheFieldsAsThePanelsEditsDo)
{
    struct Case {
        const char* what;
        std::vector<std::pair<uint16_t ParameterSet::*, uint16_t>> given;
        std::string repairs; // RepairsText
    };
    using P = ParameterSet;
    const Case cases[] = {
        {"defaults", {}, ""},
        {"teach at the pixel count stays", {{&P::teachValue, 4096}, {&P::upperTolerance, 0}}, "Upper-Tolerance 0 -> 1"},
        {"teach beyond", {{&P::teachValue, 5000}}, "Teach-Value 5000 -> 4095, Upper-Tolerance 100 -> 1"},
        {"teach 0", {{&P::teachValue, 0}}, "Teach-Value 0 -> 1, Lower-Tolerance 100 -> 1"},
        {"upper at its bound", {{&P::teachValue, 3900}, {&P::upperTolerance, 196}}, ""},
        {"upper beyond", {{&P::teachValue, 3900}, {&P::upperTolerance, 500}}, "Upper-Tolerance 500 -> 195"},
        {"lower at its bound", {{&P::lowerTolerance, 512}}, ""},
        {"lower beyond", {{&P::lowerTolerance, 600}}, "Lower-Tolerance 600 -> 511"},
        {"end 1", {{&P::evalEnd, 1}}, "Eval-End 1 -> 2"},
        {"end 0", {{&P::evalEnd, 0}}, "Eval-End 0 -> 256"},
        {"begin 0", {{&P::evalBegin, 0}}, "Eval-Begin 0 -> 1"},
        {"begin beyond the pixels", {{&P::evalBegin, 5000}}, "Eval-Begin 5000 -> 1"},
        {"window empty", {{&P::evalBegin, 2000}, {&P::evalEnd, 100}}, "Eval-Begin 2000 -> 99"},
        {"window of one pixel at the start", {{&P::evalBegin, 1}, {&P::evalEnd, 1}}, "Eval-End 1 -> 2"},
        {"field rule", {{&P::power, 1001}}, "Power 1001 -> 500"},
    };
    for (const Case& c : cases) {
        ParameterSet set = Defaults();
        for (const auto& [field, value] : c.given)
            set.*field = value;
        EXPECT_EQ(RepairsText(RepairForSensor(set, k4096)), c.repairs) << c.what;
    }
}

// Whatever arrives, once repaired it stays: the panel refresh that follows a GET from FILE
// shows exactly what the status line reported, and a second repair finds nothing.
TEST(RepairForSensor, LeavesNothingForASecondRepairOrTheRefresh)
{
    std::mt19937 rng(30);
    std::uniform_int_distribution<int> word(0, 65535), small(0, 5000);
    for (const SensorRange range : {k4096, SensorRange{1024, 1, 1024}, SensorRange{4096, 1, 1024}}) {
        for (int i = 0; i < 2000; ++i) {
            ParameterSet set = Defaults();
            for (const ParaField& f : kParaFields)
                if (f.u16)
                    set.*f.u16 = static_cast<uint16_t>(i % 2 ? word(rng) : small(rng));
            RepairForSensor(set, range);
            ParameterSet again = set;
            EXPECT_TRUE(RepairForSensor(again, range).empty()) << range.pixels << " #" << i;
            RepairParameterSet(again, range.pixels);
            EXPECT_TRUE(RepairForSensor(again, range).empty());
            EXPECT_LT(set.evalBegin, set.evalEnd);
            // A teach value at the pixel count is kept; no tolerance above it fits the line then.
            if (set.teachValue < range.pixels) {
                EXPECT_LE(set.teachValue + set.upperTolerance, range.pixels);
            }
            EXPECT_LE(set.lowerTolerance, set.teachValue);
        }
    }
}

TEST(FieldValues, TakenOnlyInsideTheFieldsType)
{
    const ParaField& power = *FindParaField(" power ");
    const ParaField& slope = *FindParaField("UM-SLOPE");
    struct Case {
        const ParaField* field;
        const char* text;
        ValueCheck check;
        long long value;
    };
    const Case cases[] = {
        {&power, "65535", ValueCheck::Taken, 65535},   {&power, " +0 ", ValueCheck::Taken, 0},
        {&power, "65536", ValueCheck::OutOfType, 0},   {&power, "-1", ValueCheck::OutOfType, 0},
        {&power, "99999999999999999999", ValueCheck::OutOfType, 0},
        {&power, "", ValueCheck::Blank, 0},             {&power, "5OO", ValueCheck::NotANumber, 0},
        {&power, "-", ValueCheck::NotANumber, 0},       {&power, "0x10", ValueCheck::NotANumber, 0},
        {&slope, "-2147483648", ValueCheck::Taken, INT32_MIN}, {&slope, "2147483647", ValueCheck::Taken, INT32_MAX},
        {&slope, "2147483648", ValueCheck::OutOfType, 0},      {&slope, "-2147483649", ValueCheck::OutOfType, 0},
    };
    for (const Case& c : cases) {
        long long v = 0;
        EXPECT_EQ(ParseFieldValue(*c.field, c.text, v), c.check) << c.field->key << " " << c.text;
        if (c.check == ValueCheck::Taken) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    EXPECT_EQ(FindParaField("Powr"), nullptr);
}
