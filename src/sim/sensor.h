// The sensor's inside: parameter set, measurement, stored curves, X-FLASH, commands.
//
// Principles of operation: `SensorState` is everything the sensor remembers; it is plain
// data, guarded by the caller (the line thread and the inspection calls share one lock).
// `HandleRequest` is the whole command table: one request in, the bytes of the answer
// out, plus the baud-rate index to change to after the answer has gone. It does no I/O
// and takes the scene time as an argument, so it can be tested without a line.
//
// The parameter set is kept as two halves of 15 words, exactly as they travel, in RAM
// and in EEPROM; RAM starts as a copy of EEPROM, which may be loaded from and saved to a
// file. Measurements are made on request from the scene (scene.h) with the RAM set.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "sim/identity.h"
#include "sim/scene.h"
#include "sim/wire.h"

namespace sim {

// Word positions in half 0 (PARA0) and half 1 (PARA1).
enum Para0 : std::size_t {
    kPower, kPowerMode, kPolarity, kEvalMode, kEvalBegin, kEvalEnd, kTeachValue, kUpperTol,
    kLowerTol, kAverage, kTriggerMode, kAnalogOutMode, kPaperTriggThd, kPaperTriggMode, kVideoThdMode,
};
enum Para1 : std::size_t {
    kVideoThdFix, kVideoThdAuto, kRs232Mode, kRs232Baudrate, kFilterType, kAnalogZoomMode,
    kLowerVideoLimit, kDiagnosticsMode, kPara9, kPara10, kPara11, kSlopeLo, kSlopeHi, kOffsetLo, kOffsetHi,
};

using Halves = std::array<Words15, 2>;
using Curve = std::array<uint16_t, 256>;

Halves DefaultHalves();

struct SensorState {
    Identity id;
    Halves ram{};
    Halves eeprom{};
    std::array<Curve, 2> thdCurve{}; // stored threshold curves, selectors 1 and 2
    int activeThd = 0;               // curve used in automatic threshold mode
    std::array<Curve, 10> xflash{};  // pages 0..9; the program writes 2..9
    Scene scene;
    bool maxMinReset = true;         // the next measurement starts max/min afresh
    uint16_t anaMax = 0;
    uint16_t anaMin = 0;
    std::string eepromFile;
    std::mt19937 rng;
};

// Builds the state from the configuration; loads the EEPROM file when there is one.
// False and a message when that file exists but cannot be read.
bool InitSensor(SensorState& s, const SimConfig& cfg, std::string& error);

struct Reply {
    std::vector<uint8_t> bytes;
    int newBaudIndex = -1; // >= 0: serve at this index once the answer has gone
};

Reply HandleRequest(SensorState& s, const Request& req, double now);
// The answer the request would get, with the sensor taking nothing from it: its state stays
// as it was (a write stores nothing; an X-FLASH write names page and offset 0).
Reply HandleIgnoring(const SensorState& s, const Request& req, double now);

// Gives the answer to `req` what the configuration varies: its start word and, with
// `varyUnused`, random values in the words the program does not read. Raw blocks and
// answers that are not whole frames stay as they are; an echo keeps its sync word 00 AA
// (as the start word, or, at random, as the code word).
void VaryAnswer(const Request& req, FrameStart start, bool varyUnused, std::mt19937& rng,
                std::vector<uint8_t>& bytes);

// One measurement frame's 16 data words (updates the max/min of the analog output).
Words16 Measure(SensorState& s, double now);
// The current video profile, in units of the converter.
Curve CurrentProfile(SensorState& s, double now);
// The table behind a block-read selector: 0 and others profile, 1/2 threshold, 3 low limit.
Curve TableBySelector(SensorState& s, uint16_t selector, double now);

bool SaveEeprom(const SensorState& s);

} // namespace sim
