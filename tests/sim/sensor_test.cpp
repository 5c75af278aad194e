// The sensor model without a line: measurements, stored curves, commands, identity.
#include <gtest/gtest.h>

#include <cstdio>
#include <numeric>
#include <unistd.h>

#include "sim/sensor.h"

using namespace sim;

namespace {

struct SensorTest : ::testing::Test {
    SensorState s;
    SimConfig cfg;
    void Init() {
        std::string error;
        ASSERT_TRUE(InitSensor(s, cfg, error)) << error;
    }
    void SetUp() override {
        cfg.frozen = true; // still scene: edge at its centre, no noise
        Init();
    }
    Reply Ask(uint16_t code, uint16_t arg = 0, Words15 words = {}) { return HandleRequest(s, Request{code, arg, words}, 0.0); }
    static uint16_t Word(const std::vector<uint8_t>& b, std::size_t off) { return GetWord(b, off); }
};

TEST_F(SensorTest, FrozenPaperEdgeGivesOneConsistentEdge) {
    const Words16 w = Measure(s, 0.0);
    // Default: 4096 positions, edge travelling around 512, window 1..1024, right edge.
    EXPECT_EQ(w[7], 1);                   // edcnt
    EXPECT_NEAR(w[0], 512, 20);           // Ledge
    EXPECT_EQ(w[0], w[1]);                // one edge: both report it
    EXPECT_EQ(w[2], w[1]);                // Eval-Mode 1 reports the right edge
    EXPECT_EQ(w[3] | (w[4] << 16), w[2]); // slope 1024, offset 32767: micrometres = pixels
    EXPECT_EQ(w[5], 512);                 // teach value
    EXPECT_EQ(w[8], 1);                   // shadow at the start of the window
    EXPECT_EQ(w[9], 0);
    EXPECT_GT(w[14], 700);                // video maximum of a lit line at power 500
    EXPECT_LT(w[14], 1024);
    EXPECT_EQ(w[11], w[2]);               // max and min start with the first value
    EXPECT_EQ(w[12], w[2]);
}

TEST_F(SensorTest, EvaluationModeAndWindowChooseTheEdges) {
    s.scene.particle = true; // shadow 0..edge, plus a particle shadow at 70 % of the line
    s.ram[0][kEvalEnd] = 4096;
    const Words16 all = Measure(s, 0.0);
    ASSERT_EQ(all[7], 3);
    const int left = all[0];
    const int right = all[1];
    EXPECT_NEAR(right, 0.7 * 4096 + 32, 10);
    struct Case { uint16_t mode; int mvalue; };
    for (const Case c : {Case{0, left}, Case{1, right}, Case{2, right - left}, Case{3, (left + right) / 2}}) {
        s.ram[0][kEvalMode] = c.mode;
        EXPECT_EQ(Measure(s, 0.0)[2], c.mvalue) << "mode " << c.mode;
    }
    s.ram[0][kEvalBegin] = 1000; // window past the paper edge: only the particle's two edges
    EXPECT_EQ(Measure(s, 0.0)[7], 2);
    s.ram[0][kEvalBegin] = 1;
    s.ram[0][kEvalEnd] = 100;    // window in the shadow only
    const Words16 none = Measure(s, 0.0);
    EXPECT_EQ(none[7], 0);
    EXPECT_EQ(none[0], 0);
    EXPECT_EQ(none[2], 0);
}

TEST_F(SensorTest, MicrometresFollowSlopeAndOffset) {
    const uint16_t m = Measure(s, 0.0)[2];
    s.ram[1][kSlopeLo] = 0;      // slope 0x20000 = 128 um per pixel
    s.ram[1][kSlopeHi] = 2;
    s.ram[1][kOffsetLo] = 32767 + 1000;
    const Words16 w = Measure(s, 0.0);
    EXPECT_EQ(static_cast<uint32_t>(w[3] | (w[4] << 16)), m * 128u + 1000u);
}

TEST_F(SensorTest, ThresholdModeAndValueMoveTheEdge) {
    s.scene.edgeCentre = 2048; // mid-line, where the light is strongest
    s.ram[0][kEvalEnd] = 4096;
    const int fixed40 = Measure(s, 0.0)[2];
    s.ram[1][kVideoThdFix] = 80;
    EXPECT_GT(Measure(s, 0.0)[2], fixed40); // the higher threshold is crossed later on the rising ramp
    s.ram[1][kVideoThdFix] = 950;           // above the light: the whole line counts as shadow
    EXPECT_EQ(Measure(s, 0.0)[7], 0);
    s.ram[0][kVideoThdMode] = 1;            // automatic: the stored curve
    EXPECT_EQ(Measure(s, 0.0)[7], 1);
}

TEST_F(SensorTest, DiagnosticsBitsOfTheFreeBeam) {
    s.scene.uncovered = true;
    s.ram[0][kEvalEnd] = 4096;
    struct Case { uint16_t mode; bool particle; uint16_t power; uint16_t bits; };
    const Case cases[] = {
        {0, true, 500, 0x0000},         // checks off
        {2, false, 500, 0x0000},        // free beam, no edges
        {2, true, 500, 0x0122},         // two edges: bit 5, count 2, OUT2
        {1, false, 500, 0x0000},        // video average above the limit
        {1, false, 60, 0x0180},         // weak light: average below 30 %
    };
    for (const Case& c : cases) {
        s.ram[1][kDiagnosticsMode] = c.mode;
        s.scene.particle = c.particle;
        s.ram[0][kPower] = c.power;
        EXPECT_EQ(Measure(s, 0.0)[6] & 0x0FFF, c.bits) << "mode " << c.mode << " power " << c.power;
    }
    s.scene.uncovered = false; // paper in the beam: the free-beam checks do not run
    s.ram[1][kDiagnosticsMode] = 3;
    EXPECT_EQ(Measure(s, 0.0)[6] & 0x0FFF, 0);
    cfg.firmware = 321;        // older firmware has no diagnostics and no paper trigger
    cfg.uncovered = true;
    cfg.particle = true;
    Init();
    s.ram[1][kDiagnosticsMode] = 3;
    s.ram[0][kPaperTriggMode] = 1;
    const Words16 old = Measure(s, 0.0);
    EXPECT_EQ(old[6] & 0x0FFF, 0);
    EXPECT_EQ(old[10], 0);
}

TEST_F(SensorTest, PaperTriggerAndInputBits) {
    s.scene.in0 = true;
    EXPECT_EQ(Measure(s, 0.0)[13], 1); // trigger off
    s.ram[0][kPaperTriggMode] = 1;     // FIX at 50 of 1000: paper seen
    const Words16 fix = Measure(s, 0.0);
    EXPECT_EQ(fix[13], 3);
    EXPECT_GT(fix[10], 500);
    EXPECT_EQ(fix[15], 0);
    s.ram[0][kPaperTriggMode] = 2;     // AUTO: the sensor's own threshold
    s.scene.uncovered = true;
    s.scene.in0 = false;
    const Words16 autoMode = Measure(s, 0.0);
    EXPECT_GT(autoMode[15], autoMode[10]);
    EXPECT_EQ(autoMode[13], 0);
}

TEST_F(SensorTest, ToleranceOutputs) {
    const uint16_t m = Measure(s, 0.0)[2];
    s.ram[0][kTeachValue] = m - 200; // measured above teach + 100
    EXPECT_EQ(Measure(s, 0.0)[6] & 0x3000, 0x1000);
    s.ram[0][kTeachValue] = m + 200;
    EXPECT_EQ(Measure(s, 0.0)[6] & 0x3000, 0x2000);
    s.ram[0][kTeachValue] = m;
    EXPECT_EQ(Measure(s, 0.0)[6] & 0x3000, 0);
}

TEST_F(SensorTest, TeachTakesTheMeasuredPositionAndThePanelsHalf) {
    Words15 p0 = s.ram[0];
    p0[kTeachValue] = 7;
    p0[kUpperTol] = 55;
    const Reply r = Ask(kTeach, 0, p0);
    const uint16_t m = Measure(s, 0.0)[2];
    EXPECT_EQ(s.ram[0][kTeachValue], m);
    EXPECT_EQ(s.ram[0][kUpperTol], 55);
    EXPECT_EQ(Word(r.bytes, 2), kTeach);
    EXPECT_EQ(Word(r.bytes, 6 + 2 * kTeachValue), m);
}

TEST_F(SensorTest, ResetStartsMaxMinAfresh) {
    Measure(s, 0.0);
    s.ram[0][kEvalMode] = 0;
    s.scene.particle = true;
    s.ram[0][kEvalEnd] = 4096;
    s.ram[0][kEvalBegin] = 1000; // left edge now the particle's, far right
    const Words16 grown = Measure(s, 0.0);
    EXPECT_GT(grown[11], grown[12]);
    Ask(kResetMaxMin);
    const Words16 fresh = Measure(s, 0.0);
    EXPECT_EQ(fresh[11], fresh[2]);
    EXPECT_EQ(fresh[12], fresh[2]);
}

TEST_F(SensorTest, BlockReadsBySelectorAndOffset) {
    s.ram[1][kLowerVideoLimit] = 25;
    const Curve profile = CurrentProfile(s, 0.0);
    struct Case { uint16_t selector; Curve expected; };
    const Case cases[] = {{0, profile}, {7, profile}, {1, s.thdCurve[0]}, {2, s.thdCurve[1]}, {3, Curve{}}};
    for (const Case& c : cases) {
        Curve expected = c.expected;
        if (c.selector == 3) expected.fill(256); // 25 % of 1024
        for (uint16_t offset : {0, 64, 128, 192}) {
            const Reply r = Ask(kRead64, offset, Words15{c.selector});
            ASSERT_EQ(r.bytes.size(), kBlockLen);
            EXPECT_EQ(Word(r.bytes, 0), expected[offset]) << "selector " << c.selector;
            EXPECT_EQ(Word(r.bytes, 126), expected[offset + 63u]) << "selector " << c.selector;
        }
    }
    // Shadow at the start, light further on.
    EXPECT_LT(profile[0], 50);
    EXPECT_GT(profile[100], 700);
}

TEST_F(SensorTest, SaveAutoThresholdStoresTheScaledProfile) {
    s.scene.uncovered = true;
    const Curve profile = CurrentProfile(s, 0.0);
    const Reply r = Ask(kSaveAutoThd, 60, Words15{2});
    EXPECT_EQ(Word(r.bytes, 2), kSaveAutoThd);
    EXPECT_EQ(s.thdCurve[1][100], profile[100] * 60 / 100);
    EXPECT_EQ(s.ram[1][kVideoThdAuto], 60);
    const Reply back = Ask(kRead64, 64, Words15{2});
    EXPECT_EQ(Word(back.bytes, 2 * 36), profile[100] * 60 / 100);
}

TEST_F(SensorTest, XflashClearAndPageWrites) {
    Ask(kXflashClear, 0, Words15{0xAA, 0xAA});
    EXPECT_EQ(s.xflash[9][255], 0xFFFF);
    const Reply r = Ask(kXflashWrite, 248, Words15{9, 1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(Word(r.bytes, 2), kXflashWrite);
    EXPECT_EQ(Word(r.bytes, 6), 248);
    EXPECT_EQ(Word(r.bytes, 8), 9);
    EXPECT_EQ(s.xflash[9][248], 1);
    EXPECT_EQ(s.xflash[9][255], 8);
    const Curve before = s.xflash[2];
    Ask(kXflashWrite, 256, Words15{2, 1}); // outside the page: answered, nothing stored
    Ask(kXflashWrite, 0, Words15{10, 1});  // no such page
    EXPECT_EQ(s.xflash[2], before);
}

TEST_F(SensorTest, HardwareFrameOffsets) {
    struct Case { const char* model; int firmware; uint16_t ccdtype, hwtype, pixels, adcmax; };
    const Case cases[] = {
        {"DRAV-75", 322, 103, 20650, 4096, 1024},
        {"QA-16-CL", 321, 101, 20160, 1024, 256},
        {"qa-50", 310, 102, 500, 3072, 1024},
    };
    for (const Case& c : cases) {
        cfg.model = c.model;
        cfg.firmware = c.firmware;
        Init();
        const std::vector<uint8_t> b = Ask(kHardware).bytes;
        ASSERT_EQ(b.size(), kFrameLen);
        EXPECT_EQ(Word(b, 2), 10);
        EXPECT_EQ(Word(b, 4), c.ccdtype);
        EXPECT_EQ(Word(b, 12), c.pixels);
        EXPECT_EQ(Word(b, 20), c.firmware);
        EXPECT_EQ(Word(b, 22), c.hwtype);
        EXPECT_EQ(Word(b, 24), c.adcmax);
        EXPECT_LT(Measure(s, 0.0)[14], c.adcmax == 256 ? 256 : 1024); // video in the converter's units
    }
}

TEST_F(SensorTest, FirmwareTexts) {
    struct Case { Family family; bool noZero; const char* start; };
    const Case cases[] = {
        {Family::Drav, false, "DRAV-75 V3.22"}, {Family::QA, false, "K-VEM-QA V3.22"},
        {Family::NX, false, "K-VEM-NX"},        {Family::PW, false, "K-VEM-PW"},
        {Family::Drav, true, "DRAV-75 V3.22"},
    };
    for (const Case& c : cases) {
        cfg.family = c.family;
        cfg.versionNoZero = c.noZero;
        Init();
        const std::vector<uint8_t> b = Ask(kVersion).bytes;
        ASSERT_EQ(b.size(), kVersionLen);
        const std::string text(b.begin(), b.end());
        EXPECT_EQ(text.rfind(c.start, 0), 0u) << text;
        EXPECT_EQ(text.find('\0') == std::string::npos, c.noZero);
    }
}

TEST_F(SensorTest, EepromFileKeepsTheSetAcrossRuns) {
    char name[] = "/tmp/drav-sim-eeprom-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    std::remove(name); // a missing file means factory settings
    cfg.eepromFile = name;
    Init();
    Words15 p1 = s.eeprom[1];
    p1[kLowerVideoLimit] = 44;
    Ask(kSendEeprom, 1, p1);
    EXPECT_EQ(s.ram[1][kLowerVideoLimit], 30); // RAM keeps working with its copy
    Ask(kSaveAutoThd, 55, Words15{1});
    const Curve stored = s.thdCurve[0];
    Init();
    EXPECT_EQ(s.eeprom[1][kLowerVideoLimit], 44);
    EXPECT_EQ(s.ram[1][kLowerVideoLimit], 44); // RAM starts as a copy
    EXPECT_EQ(s.eeprom[1][kVideoThdAuto], 55);
    EXPECT_EQ(s.thdCurve[0], stored);
    {
        FILE* f = std::fopen(name, "w");
        std::fputs("not an eeprom", f);
        std::fclose(f);
    }
    std::string error;
    EXPECT_FALSE(InitSensor(s, cfg, error));
    EXPECT_NE(error.find(name), std::string::npos);
    std::remove(name);
}

TEST_F(SensorTest, MovingSceneIsNoisyButStaysNearItsPath) {
    cfg.frozen = false;
    Init();
    const double at = EdgePosition(s.scene, 5.0); // a quarter period: the far end of the travel
    EXPECT_NEAR(at, 512 + 4096 / 20.0, 1e-6);
    const Words16 w = Measure(s, 5.0);
    EXPECT_NEAR(w[2], at + 32 * 0.3, 20); // threshold 40 % is reached part-way up the ramp
}

} // namespace
