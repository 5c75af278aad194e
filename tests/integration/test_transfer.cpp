// Parameter halves to and from both memories, with measurement frames in the middle of the
// wait; the 64-word table blocks.
#include "fixture.h"

#include "app/main.h"
#include "commands/gui.h"
#include "link/com232.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "params/parameter.h"
#include "platform/ui.h"
#include "views/unsent.h"

namespace {

// In-range values that differ from the defaults in every half.
void ChangeBothHalves()
{
    // A memory or half mixed up on the way, or an answer that never arrived, then leaves values
    // that fail the comparison with Half().
    parameter.power = 600;
    parameter.teachValue = 400;
    parameter.upperTolerance = 50;
    parameter.lowerTolerance = 60;
    parameter.videoThdFix = 45;
    parameter.videoThdAuto = 60;
    parameter.lowerVideoLimit = 25;
    parameter.umSlope = 2048;
    parameter.umOffset = YOFFSET + 100;
}

// Sends each half to each memory, then reads it back, checking the sensor's own memory in between.
// That check keeps a send and a read that are wrong in the same way from cancelling out.
TEST_F(SensorTest, HalvesToAndFromBothMemories)
{
    ASSERT_TRUE(StartSensor());
    for (int memory : {RAM, EEPROM}) {
        for (uint16_t half : {0, 1}) {
            SCOPED_TRACE(std::to_string(memory) + "/" + std::to_string(half));
            SetParameterDefaults(parameter);
            ChangeBothHalves();
            const auto sent = Half(half);
            PushSEND(memory, half);
            EXPECT_EQ(StatusLine(), "Transmission successful - Line Ok!");
            EXPECT_EQ(memory == RAM ? sensor->ramHalf(half) : sensor->eepromHalf(half), sent);
            EXPECT_EQ(Half(half), sent); // a write leaves the set as it was

            // Wipes the sent values from the local set, so the match below can only come from the
            // words the sensor returned.
            SetParameterDefaults(parameter);
            PushGET(memory, half);
            EXPECT_EQ(StatusLine(), "Parameter-frame received! - Line Ok!");
            EXPECT_EQ(Half(half), sent);
        }
    }
    // Two of each command: one per half, with no repeats and no request to the other memory.
    EXPECT_EQ(sensor->requestCount(CMD_SEND_RAM), 2);
    EXPECT_EQ(sensor->requestCount(CMD_SEND_EEPROM), 2);
    EXPECT_EQ(sensor->requestCount(CMD_GET_RAM), 2);
    EXPECT_EQ(sensor->requestCount(CMD_GET_EEPROM), 2);
}

// Starts from -1, which is neither hidden (0) nor shown (1), so an attribute that was not filled
// in fails either expectation.
int CtrlVisible(int panel, int control)
{
    int v = -1;
    GetCtrlAttribute(panel, control, Attr::Visible, v);
    return v;
}

int CtrlValue(int panel, int control)
{
    int v = -1;
    GetCtrlVal(panel, control, v);
    return v;
}

constexpr std::array<uint16_t, 256> kNoCurve{};

// PARA1 in automatic threshold mode: the stored curve the diagnostics toggle asks for
// becomes the working threshold and the video graph is brought forward.
TEST_F(SensorTest, AutomaticThresholdModeReadsTheStoredCurveWithPara1)
{
    ASSERT_TRUE(StartSensor());
    // Threshold block 2 gets a curve of its own, so a wrong block shows.
    pp.fill(0);
    // The first argument word picks the threshold block the sensor stores into; the rest of pp was
    // cleared so that no words from an earlier request go out with it.
    pp[0] = 2;
    SendRequest(CMD_SAVE_AUTOTHD, 90);
    // The exchange has to be over before the test sets the sensor's RAM halves and compares its
    // curves.
    ASSERT_TRUE(AwaitRx(1, Timer()));
    auto para0 = sensor->ramHalf(0);
    para0[14] = 1; // Video-Thd-Mode: automatic
    sensor->setRamHalf(0, para0);
    ChangeBothHalves();
    const auto para1 = Half(1);
    sensor->setRamHalf(1, para1);
    SetCtrlVal(pPara2, PARA2_THDSELECT, 2);
    // Were the curves of blocks 1 and 2 equal, a read from the wrong block would pass unnoticed.
    ASSERT_NE(sensor->storedCurve(2), sensor->storedCurve(1));

    struct Case {
        int diagToggle;
        int selector;
        std::array<uint16_t, 256>* read;
        std::array<uint16_t, 256>* untouched;
    };
    // With the toggle at 0 the selector on the panel (2) decides and the curve lands in
    // thdArrayEE. With it at 1, block 3 is read into thdArrayVLIMIT, although the panel still says
    // 2.
    const Case cases[] = {{0, 2, &thdArrayEE, &thdArrayVLIMIT}, {1, 3, &thdArrayVLIMIT, &thdArrayEE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.diagToggle);
        SetParameterDefaults(parameter);
        ForgetSensorSet(); // a fresh start: no panels an earlier read showed
        thdArrayEE.fill(0);
        thdArrayVLIMIT.fill(0);
        thdArrayDYN.fill(0);
        SetCtrlVal(pPA, PANEL_TOGG_DIAG, c.diagToggle);
        // The mode field and the three graphs start out opposite to what is expected later, so
        // each check needs a real change by the second read.
        SetCtrlVal(pPara2, PARA2_VTHDMODE, 0);
        SetCtrlAttribute(pPA, PANEL_VIDEOGRAPH, Attr::Visible, 0);
        SetCtrlAttribute(pPA, PANEL_SPAREGRAPH, Attr::Visible, 1);
        SetCtrlAttribute(pPA, PANEL_ROLLGRAPH, Attr::Visible, 1);
        const int reads = sensor->requestCount(CMD_READ64);

        // Half 0 carries the threshold mode, so it is read first: the read of half 1 acts on the
        // mode already in the set.
        PushGET(RAM, 0);
        EXPECT_EQ(parameter.videoThdMode, 1);
        EXPECT_EQ(sensor->requestCount(CMD_READ64), reads); // only the second half reads a curve
        EXPECT_EQ(CtrlValue(pPara2, PARA2_VTHDMODE), 0);    // nor refreshes the panels

        PushGET(RAM, 1);
        EXPECT_EQ(StatusLine(), "Parameter-frame received! - Line Ok!");
        EXPECT_EQ(Half(1), para1);
        // A curve has 256 words and a block 64, hence four reads.
        EXPECT_EQ(sensor->requestCount(CMD_READ64), reads + 4);
        EXPECT_EQ(*c.read, sensor->storedCurve(c.selector));
        EXPECT_EQ(*c.untouched, kNoCurve);
        EXPECT_EQ(thdArrayDYN, *c.read);
        EXPECT_EQ(CtrlVisible(pPA, PANEL_VIDEOGRAPH), 1);
        EXPECT_EQ(CtrlVisible(pPA, PANEL_SPAREGRAPH), 0);
        EXPECT_EQ(CtrlVisible(pPA, PANEL_ROLLGRAPH), 0);
        EXPECT_EQ(CtrlValue(pPara2, PARA2_VTHDMODE), 1);
    }

    // From a file: the panels show the set, the sensor is not asked and the status stays.
    SetParameterDefaults(parameter);
    // Automatic mode would make a read of half 1 from the sensor fetch the curve; with DATFILE it
    // must not.
    parameter.videoThdMode = 1;
    thdArrayEE.fill(0);
    thdArrayVLIMIT.fill(0);
    SetCtrlVal(pPara2, PARA2_VTHDMODE, 0);
    CopyText(szStatus, "left by the file read");
    const int requests = sensor->totalRequests();
    PushGET(DATFILE, 1);
    Delay(0.1); // a stray request would be heard by now
    EXPECT_EQ(sensor->totalRequests(), requests);
    EXPECT_EQ(thdArrayEE, kNoCurve);
    EXPECT_EQ(thdArrayVLIMIT, kNoCurve);
    EXPECT_EQ(CtrlValue(pPara2, PARA2_VTHDMODE), 1);
    EXPECT_EQ(StatusLine(), "left by the file read");
}

// A time-out must leave everything alone: both halves of the set, the panel fields and the curve.
// The request is sent once and not repeated.
TEST_F(SensorTest, UnansweredReadOfPara1LeavesSetAndPanels)
{
    ASSERT_TRUE(StartSensor({"--fault", "4:silent"}));
    ChangeBothHalves();
    parameter.videoThdMode = 1; // a received half would read the stored curve
    const auto para0 = Half(0), para1 = Half(1);
    SetCtrlVal(pPara2, PARA2_VTHDMODE, 0); // a refresh would show 1
    // The set holds a power of 600 from ChangeBothHalves, so a refresh would replace this 123.
    SetCtrlVal(pPara2, PARA2_POWER, 123);
    PushGET(EEPROM, 1);
    EXPECT_EQ(StatusLine(), "Timeout-RS-232...");
    EXPECT_EQ(Half(0), para0);
    EXPECT_EQ(Half(1), para1);
    EXPECT_EQ(CtrlValue(pPara2, PARA2_VTHDMODE), 0);
    EXPECT_EQ(CtrlValue(pPara2, PARA2_POWER), 123);
    EXPECT_EQ(sensor->requestCount(CMD_GET_EEPROM), 1);
    EXPECT_EQ(sensor->requestCount(CMD_READ64), 0);
    EXPECT_EQ(thdArrayEE, kNoCurve);
}

// DATFILE is no memory of the sensor; PushSEND treats it as RAM, and the EEPROM half must come
// through unchanged.
TEST_F(SensorTest, SendWithTheFileTargetWritesRam)
{
    ASSERT_TRUE(StartSensor());
    const auto eeprom = sensor->eepromHalf(0);
    ChangeBothHalves();
    const auto sent = Half(0);
    PushSEND(DATFILE, 0);
    EXPECT_EQ(StatusLine(), "Transmission successful - Line Ok!");
    EXPECT_EQ(sensor->requestCount(CMD_SEND_RAM), 1);
    EXPECT_EQ(sensor->requestCount(CMD_SEND_EEPROM), 0);
    EXPECT_EQ(sensor->ramHalf(0), sent);
    EXPECT_EQ(sensor->eepromHalf(0), eeprom);
}

// A scripted sensor that streams a measurement frame before every answer.
struct Streaming {
    // Indexed by half, 15 words each.
    std::array<std::array<uint16_t, 15>, 2> ram{}, eeprom{};
    // Guards both memories while a request is handled; the test also takes it before comparing a
    // half it has sent.
    std::mutex mu;

    // Words arrive high byte first: code in bytes 2-3, half in 4-5, data from byte 6. A power of
    // 600 comes as 02 58. All 15 words are unpacked whatever the command, so a request needs at
    // least 36 bytes, reads included.
    std::vector<Chunk> operator()(const std::vector<uint8_t>& req)
    {
        const uint16_t code = static_cast<uint16_t>(req[2] << 8 | req[3]);
        const uint16_t half = static_cast<uint16_t>(req[4] << 8 | req[5]) ? 1 : 0;
        std::vector<uint16_t> words;
        for (int i = 0; i < 15; ++i)
            words.push_back(static_cast<uint16_t>(req[6 + 2 * i] << 8 | req[7 + 2 * i]));
        std::lock_guard lock(mu);
        auto& mem = code == CMD_SEND_EEPROM || code == CMD_GET_EEPROM ? eeprom : ram;
        // Stored before the answer is built, so a send is answered with the words just written.
        if (code == CMD_SEND_RAM || code == CMD_SEND_EEPROM)
            std::copy(words.begin(), words.end(), mem[half].begin());
        std::vector<uint16_t> answer(mem[half].begin(), mem[half].end());
        answer.insert(answer.begin(), half); // argument word
        // As long as the answer (half plus 15 words), so the length cannot tell the two frames
        // apart, only the command code can.
        std::vector<uint16_t> measurement(16, 7);
        return {{Frame(0x00AA, CMD_GETRAW, measurement), 0.1}, {Frame(0x00AA, code, answer), 0}};
    }
};

TEST_F(SensorTest, MeasurementFrameDuringTheWaitDoesNotEndIt)
{
    // In-range sets (the refresh after half 1 repairs anything else), fixed video threshold.
    auto streaming = std::make_shared<Streaming>();
    SetParameterDefaults(parameter);
    parameter.power = 700;
    parameter.videoThdFix = 33;
    streaming->ram = {Half(0), Half(1)};
    // The EEPROM set differs from the RAM set: a power of 700 where 800 is stored gives away a
    // read from the wrong memory.
    parameter.power = 800;
    parameter.videoThdFix = 44;
    parameter.umSlope = 4096;
    streaming->eeprom = {Half(0), Half(1)};
    // The handler and the test share one Streaming object, so the test sees what the requests
    // wrote. Its mutex makes it impossible to copy.
    ASSERT_TRUE(StartScripted([streaming](const std::vector<uint8_t>& r) { return (*streaming)(r); }));

    for (int memory : {RAM, EEPROM}) {
        for (uint16_t half : {0, 1}) {
            SCOPED_TRACE(std::to_string(memory) + "/" + std::to_string(half));
            SetParameterDefaults(parameter);
            PushGET(memory, half);
            EXPECT_EQ(StatusLine(), "Parameter-frame received! - Line Ok!");
            const auto& mem = memory == RAM ? streaming->ram : streaming->eeprom;
            EXPECT_EQ(Half(half), mem[half]);
            EXPECT_EQ(rx_flag, 1);

            SetParameterDefaults(parameter);
            ChangeBothHalves();
            const auto sent = Half(half);
            PushSEND(memory, half);
            EXPECT_EQ(StatusLine(), "Transmission successful - Line Ok!");
            EXPECT_EQ(Half(half), sent);
            std::lock_guard lock(streaming->mu);
            EXPECT_EQ(mem[half], sent);
        }
    }
    // Request layout: 00 55, command, half, the half's words.
    const auto requests = line->requests();
    // Two memories, two halves, and a read and a send for each.
    ASSERT_EQ(requests.size(), 8u);
    const uint16_t codes[] = {CMD_GET_RAM, CMD_SEND_RAM, CMD_GET_RAM, CMD_SEND_RAM,
                              CMD_GET_EEPROM, CMD_SEND_EEPROM, CMD_GET_EEPROM, CMD_SEND_EEPROM};
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i][0], 0x00);
        EXPECT_EQ(requests[i][1], 0x55);
        EXPECT_EQ(requests[i][3], codes[i]);
        // The half changes every two requests: 0 and 1 give 0, 2 and 3 give 1, and 4 starts again
        // at 0 with the EEPROM.
        EXPECT_EQ(requests[i][5], (i / 2) % 2);
    }
}

TEST_F(SensorTest, TableBlocksOf127And128And130Bytes)
{
    ASSERT_TRUE(StartSensor());
    // ReadData64 is called directly here, so the test switches to polled mode itself and returns
    // to frame mode at the end.
    SetPolledMode();
    const auto curve = sensor->storedCurve(3);

    sensor->setFault(CMD_READ64, sim::Fault{sim::FaultKind::Long, 0.0, 2, 1});
    // A block of the wrong length is refused whole: the result is 0 and not one word reaches the
    // table.
    EXPECT_EQ(ReadData64(64, 3), 0);
    EXPECT_EQ(StatusLine(), "More than 64 data-words !");
    EXPECT_EQ(thdArrayVLIMIT, (std::array<uint16_t, 256>{}));

    sensor->setFault(CMD_READ64, sim::Fault{sim::FaultKind::Short, 0.0, 4, 1});
    EXPECT_EQ(ReadData64(64, 3), 0);
    EXPECT_EQ(StatusLine(), "Timeout-RS-232 while reading 64 data-words!");
    EXPECT_EQ(thdArrayVLIMIT, (std::array<uint16_t, 256>{}));

    // The short-block fault is not cleared first; it must have been used up by the request before.
    EXPECT_EQ(ReadData64(64, 3), 1);
    EXPECT_EQ(StatusLine(), "Data[64] block received!");
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(thdArrayVLIMIT[i], i >= 64 && i < 128 ? curve[i] : 0) << i;

    // Selectors 1 and 2 store the threshold curve; an offset past 192 stays inside the table.
    EXPECT_EQ(ReadData64(192, 2), 1);
    // Only the last 64 entries were requested, so only they are compared.
    EXPECT_TRUE(std::equal(thdArrayEE.begin() + 192, thdArrayEE.end(), sensor->storedCurve(2).begin() + 192));
    // A full block from 224 would run to index 287, and the table ends at 255.
    ReadData64(224, 3);
    SetFrameMode();
}

} // namespace
