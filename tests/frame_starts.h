// The start word of the virtual sensor's answers (and the words nobody reads) as a test
// parameter: the program never looks at them, so every stream and every exchange must come
// out the same whichever the sensor sends.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "sim/sim.h"

struct FrameStartMode {
    const char* name;
    sim::FrameStart start;
    bool varyUnused;
};

inline constexpr FrameStartMode kStart0055{"Start0055", sim::FrameStart::Word0055, false};
inline constexpr FrameStartMode kStart00AA{"Start00AA", sim::FrameStart::Word00AA, false};
inline constexpr FrameStartMode kRandomStart{"RandomStart", sim::FrameStart::Random, false};
inline constexpr FrameStartMode kRandomStartVaried{"RandomStartVariedWords", sim::FrameStart::Random, true};

// The mode a test's virtual sensor takes when the test names none; a parameterised fixture
// sets it for the length of each test.
inline FrameStartMode& DefaultFrameStart()
{
    static FrameStartMode mode = kStart0055;
    return mode;
}

// The sensor's command-line options of a mode.
inline std::vector<std::string> FrameStartArgs(const FrameStartMode& m = DefaultFrameStart())
{
    static const char* const kWords[] = {"0055", "00aa", "random"};
    std::vector<std::string> args = {"--frame-start", kWords[static_cast<int>(m.start)]};
    if (m.varyUnused)
        args.push_back("--vary-unused");
    return args;
}

inline void ApplyFrameStart(sim::SimConfig& cfg, const FrameStartMode& m = DefaultFrameStart())
{
    cfg.frameStart = m.start;
    cfg.varyUnused = m.varyUnused;
}

// The start word a scripted sensor puts on its next answer in this mode.
inline uint16_t FrameStartWord(std::mt19937& rng, const FrameStartMode& m = DefaultFrameStart())
{
    switch (m.start) {
    case sim::FrameStart::Word0055:
        return 0x0055;
    case sim::FrameStart::Word00AA:
        return 0x00AA;
    case sim::FrameStart::Random:
        break;
    }
    return static_cast<uint16_t>(std::uniform_int_distribution<int>(0, 0xFFFF)(rng));
}

// A fixture run once per frame-start mode: INSTANTIATE_TEST_SUITE_P(FrameStarts, Suite,
// EveryFrameStart() or TwoFrameStarts(), FrameStartName).
template <class Fixture>
class ForEachFrameStart : public Fixture, public ::testing::WithParamInterface<FrameStartMode> {
protected:
    void SetUp() override
    {
        DefaultFrameStart() = this->GetParam();
        Fixture::SetUp();
    }
    void TearDown() override
    {
        Fixture::TearDown();
        DefaultFrameStart() = kStart0055;
    }
};

inline auto EveryFrameStart() { return ::testing::Values(kStart0055, kStart00AA, kRandomStartVaried); }
// For the longer tests: the two that differ from the requests' own start word.
inline auto TwoFrameStarts() { return ::testing::Values(kStart00AA, kRandomStartVaried); }

// Names the mode in test output (and in the names the test runner lists).
inline void PrintTo(const FrameStartMode& m, std::ostream* os) { *os << m.name; }

inline std::string FrameStartName(const ::testing::TestParamInfo<FrameStartMode>& info) { return info.param.name; }
// The same names for a suite whose parameter is the start word alone.
inline std::string StartWordName(const ::testing::TestParamInfo<sim::FrameStart>& info)
{
    switch (info.param) {
    case sim::FrameStart::Word0055: return kStart0055.name;
    case sim::FrameStart::Word00AA: return kStart00AA.name;
    default: return kRandomStart.name;
    }
}
