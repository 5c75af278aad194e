// A parameter set the program read and nobody edited goes back word for word, except where a
// repair rule changes a field on purpose: the sensor holds the set, the program starts (the
// identification reads it), the user clicks SEND; the same through a parameter file.
// The values are chosen to break a lossy path: calibration values three decimals cannot
// show, negative offsets, 16- and 32-bit extremes, fields beyond their control's range and
// every drop-down item.
#include "fixture.h"

#include <filesystem>

#include "app/main.h"
#include "app/mainpanel.h"
#include "gui/real_widgets.h"
#include "link/com232.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "params/parameter.h"
#include "platform/ui.h"
#include "platform/ui_testing.h"
#include "sim/sensor.h"
#include "views/panelmap.h"

namespace {

namespace fs = std::filesystem;
using sim::Para0;
using sim::Para1;

struct Word {
    int half;
    size_t at;
    uint16_t held; // in the sensor's RAM before the start
    uint16_t sent; // what SEND must carry: the same, or the documented repair
    int viaFile = -1; // through a parameter file, where the sensor's range repairs it (-1: sent)
};
using WordSet = std::vector<Word>;

Word P0(Para0 at, uint16_t held, uint16_t sent) { return {0, at, held, sent}; }
Word P0(Para0 at, uint16_t same) { return {0, at, same, same}; }
Word P1(Para1 at, uint16_t held, uint16_t sent) { return {1, at, held, sent}; }
Word P1(Para1 at, uint16_t same) { return {1, at, same, same}; }
// A word a parameter file brings into the sensor's range (teach value, evaluation window,
// tolerances against the pixels and each other), as the panels' edits bound it.
Word ViaFile(Word w, uint16_t viaFile)
{
    w.viaFile = viaFile;
    return w;
}
// A 32-bit calibration value as its two words, low word first.
void Calib(WordSet& set, Para1 low, uint32_t value)
{
    set.push_back(P1(low, static_cast<uint16_t>(value & 0xFFFF)));
    set.push_back(P1(static_cast<Para1>(low + 1), static_cast<uint16_t>(value >> 16)));
}

// The DRAV-75 of the virtual sensor has 4096 virtual pixels.
WordSet Extremes()
{
    WordSet s = {
        P0(sim::kPower, 1001, 500),         P0(sim::kPowerMode, 65535, 1),  P0(sim::kPolarity, 2, 1),
        P0(sim::kEvalMode, 7, 4),           ViaFile(P0(sim::kEvalBegin, 0), 1), P0(sim::kEvalEnd, 65535, 4096),
        ViaFile(P0(sim::kTeachValue, 65535), 4095), P0(sim::kUpperTol, 0, 1), ViaFile(P0(sim::kLowerTol, 65535), 4094),
        P0(sim::kAverage, 0),               P0(sim::kTriggerMode, 5, 0),    P0(sim::kAnalogOutMode, 65535, 0),
        P0(sim::kPaperTriggThd, 1001, 100), P0(sim::kPaperTriggMode, 3, 0), P0(sim::kVideoThdMode, 2, 0),
        P1(sim::kVideoThdFix, 951, 950),    P1(sim::kVideoThdAuto, 9, 10),  P1(sim::kRs232Mode, 65535, 0),
        P1(sim::kRs232Baudrate, 5, 1),      P1(sim::kFilterType, 65, 2),    P1(sim::kAnalogZoomMode, 65535),
        P1(sim::kLowerVideoLimit, 65535),   P1(sim::kDiagnosticsMode, 65535), P1(sim::kPara9, 65535),
        P1(sim::kPara10, 0),                P1(sim::kPara11, 32768),
    };
    Calib(s, sim::kSlopeLo, 0xFFFFFFFFu);
    Calib(s, sim::kOffsetLo, 0x80000000u);
    return s;
}

WordSet Calibration()
{
    WordSet s = {
        P0(sim::kEvalBegin, 4097, 1),   P0(sim::kEvalEnd, 0, 256),       ViaFile(P0(sim::kUpperTol, 4096), 4094),
        P0(sim::kLowerTol, 0, 1),       ViaFile(P0(sim::kTeachValue, 0), 1), P0(sim::kPaperTriggThd, 1000),
        P0(sim::kPaperTriggMode, 2),    P0(sim::kVideoThdMode, 1),       P0(sim::kPowerMode, 0),
        P1(sim::kVideoThdFix, 10),      P1(sim::kVideoThdAuto, 950),     P1(sim::kLowerVideoLimit, 1024),
        P1(sim::kDiagnosticsMode, 5),   P1(sim::kRs232Mode, 4),
    };
    Calib(s, sim::kSlopeLo, 1023);                     // 0.9990234375 um per pixel
    Calib(s, sim::kOffsetLo, static_cast<uint32_t>(-1)); // an offset below the bias
    return s;
}

WordSet SlopesAndOffsets(uint32_t slope, uint32_t offset)
{
    WordSet s = {P1(sim::kDiagnosticsMode, 2)};
    Calib(s, sim::kSlopeLo, slope);
    Calib(s, sim::kOffsetLo, offset);
    return s;
}

// Item k of every drop-down (wrapping round for the shorter ones).
WordSet DropDownItems(size_t k)
{
    struct Ring {
        int half;
        size_t at;
        std::vector<uint16_t> items;
    };
    const Ring rings[] = {
        {0, sim::kEvalMode, {0, 1, 2, 3, 4}},
        {0, sim::kTriggerMode, {0, 1, 2, 3, 4}},
        {0, sim::kPolarity, {0, 1}},
        {0, sim::kAverage, {1, 2, 4, 8, 16, 32, 64, 128, 256}},
        {0, sim::kAnalogOutMode, {0, 1, 2, 3, 4, 5, 6, 7}},
        {0, sim::kPaperTriggMode, {0, 1, 2}},
        {0, sim::kVideoThdMode, {0, 1}},
        {1, sim::kAnalogZoomMode, {0, 1, 2, 3}},
        {1, sim::kFilterType, {0, 2, 4, 8, 16, 32, 64}},
        {1, sim::kRs232Baudrate, {0, 1, 2, 3, 4}},
        {1, sim::kDiagnosticsMode, {0, 1, 2, 3}},
    };
    WordSet s;
    for (const Ring& r : rings) {
        const uint16_t v = r.items[k % r.items.size()];
        s.push_back({r.half, r.at, v, v});
    }
    return s;
}

struct Case {
    std::string name;
    WordSet words;
};

std::vector<Case> Cases()
{
    std::vector<Case> cases = {
        {"extremes", Extremes()},
        {"calibration", Calibration()},
        {"slope 2^31-1, offset 2^31-1", SlopesAndOffsets(0x7FFFFFFFu, 0x7FFFFFFFu)},
        {"slope 1/1024, offset 0", SlopesAndOffsets(1, 0)},
        {"slope 2^31, offset -7233", SlopesAndOffsets(0x80000000u, 32767u - 40000u)},
        {"slope 0, offset 2^32-2", SlopesAndOffsets(0, 0xFFFFFFFEu)},
    };
    for (size_t k = 0; k < 9; ++k)
        cases.push_back({"drop-down item " + std::to_string(k), DropDownItems(k)});
    return cases;
}

class RoundTrip : public SensorTest {
protected:
    void SetUp() override
    {
        SensorTest::SetUp();
        DisplayPanel(pPA);
        ClickWidget(pPA, PANEL_RAM); // RAM, whatever was ticked before
    }
    void TearDown() override
    {
        HidePanel(pPA);
        SensorTest::TearDown();
    }

    // The sensor's RAM as the sensor started: its defaults with the case's words.
    std::array<std::array<uint16_t, 15>, 2> Load(const WordSet& words)
    {
        std::array<std::array<uint16_t, 15>, 2> held = {sensor->ramHalf(0), sensor->ramHalf(1)};
        for (const Word& w : words)
            held[w.half][w.at] = w.held;
        sensor->setRamHalf(0, held[0]);
        sensor->setRamHalf(1, held[1]);
        return held;
    }
    static std::array<std::array<uint16_t, 15>, 2> Expected(std::array<std::array<uint16_t, 15>, 2> held,
                                                           const WordSet& words, bool viaFile = false)
    {
        for (const Word& w : words)
            held[w.half][w.at] = viaFile && w.viaFile >= 0 ? static_cast<uint16_t>(w.viaFile) : w.sent;
        return held;
    }
    // The RAM words the sensor received, compared word by word.
    void ExpectReceived(const std::array<std::array<uint16_t, 15>, 2>& expected)
    {
        for (int half : {0, 1})
            for (size_t i = 0; i < 15; ++i)
                EXPECT_EQ(sensor->ramHalf(half)[i], expected[half][i]) << "half " << half << " word " << i;
    }
    // Stands in for the program's start: the identification reads the set from RAM.
    void Start() { ASSERT_EQ(InitRS232DataExchange(1), 1); }
    void Send()
    {
        const int before = sensor->requestCount(CMD_SEND_RAM);
        ClickWidget(pPA, PANEL_SEND);
        ASSERT_EQ(sensor->requestCount(CMD_SEND_RAM), before + 2) << StatusLine();
    }
};

TEST_F(RoundTrip, AnUneditedSetGoesBackWordForWord)
{
    ASSERT_TRUE(StartSensor());
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const auto held = Load(c.words);
        Start();
        // Cleared, so that only the SEND can bring the words back.
        sensor->setRamHalf(0, {});
        sensor->setRamHalf(1, {});
        Send();
        ExpectReceived(Expected(held, c.words));
    }
}

TEST_F(RoundTrip, AnUneditedSetGoesThroughAParameterFileWordForWord)
{
    ASSERT_TRUE(StartSensor());
    const fs::path dir = fs::temp_directory_path() / ("drav-roundtrip-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    int n = 0;
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const auto held = Load(c.words);
        Start();
        const std::string path = (dir / ("set" + std::to_string(n++) + ".ini")).string();
        ClickWidget(pPA, PANEL_FILE);
        ASSERT_EQ(target, DATFILE);
        QueuePopupAnswer(1, path);
        ClickWidget(pPA, PANEL_SEND);
        ASSERT_EQ(StatusLine(), "Parameter saved to file!");

        // Another set on the panels in between, so that only the file can bring the words back.
        SetParameterDefaults(parameter);
        SetPanelValues();
        QueuePopupAnswer(1, path);
        ClickWidget(pPA, PANEL_GET);
        ASSERT_EQ(StatusLine().rfind("Parameter read from file!", 0), 0u) << StatusLine();

        ClickWidget(pPA, PANEL_RAM);
        ASSERT_EQ(target, RAM);
        sensor->setRamHalf(0, {});
        sensor->setRamHalf(1, {});
        Send();
        ExpectReceived(Expected(held, c.words, true));
    }
    fs::remove_all(dir);
}

// Edits on the real widgets reach the sensor: a typed tolerance bounded by the teach value,
// a dragged slider, a drop-down choice; every other word stays as it was read.
TEST_F(RoundTrip, EditsOnTheRealWidgetsReachTheSensorAndNothingElseChanges)
{
    ASSERT_TRUE(StartSensor());
    WordSet words = {P0(sim::kTeachValue, 512), P0(sim::kLowerTol, 100), P0(sim::kEvalMode, 1),
                           P0(sim::kPower, 500), P1(sim::kLowerVideoLimit, 5000)};
    Calib(words, sim::kSlopeLo, 2048); // 2 micrometres per pixel
    auto expected = Load(words);
    Start();

    ClickWidget(pPA, PANEL_TOGG_PARA1);
    TypeInto(pPara1, PARA1_TOLLO, "600");
    uint16_t shown = 0;
    GetCtrlVal(pPara1, PARA1_TOLLO, shown);
    EXPECT_EQ(shown, 511);
    double mm = 0;
    GetCtrlVal(pPA, PANEL_TOLLO_MM, mm);
    EXPECT_NEAR(mm, 1.02, 1e-9); // 2048 * 511 / 1024000, two decimals
    ASSERT_TRUE(PickItem(pPara1, PARA1_EVALMODE, 3));

    ClickWidget(pPA, PANEL_TOGG_PARA2);
    DragSlider(pPara2, PARA2_POWER, 800);
    int power = 0;
    GetCtrlVal(pPara2, PARA2_POWER, power);
    EXPECT_NE(power, 500);

    expected[0][sim::kLowerTol] = 511;
    expected[0][sim::kEvalMode] = 3;
    expected[0][sim::kPower] = static_cast<uint16_t>(power);
    Send();
    ExpectReceived(expected);
}

} // namespace
