// Whatever the line sends, the program keeps working, shows the texts and stays bounded.
#include "fixture.h"

#include "app/main.h"
#include "commands/gui.h"
#include "link/com232.h"
#include "panels/panels.h"
#include "params/parameter.h"
#include "platform/serial.h"
#include "platform/ui.h"

namespace {

std::vector<uint16_t> Answer(uint16_t first)
{
    std::vector<uint16_t> w = {0}; // argument word
    for (int i = 0; i < 15; ++i)
        w.push_back(static_cast<uint16_t>(first + i));
    return w;
}

TEST_F(SensorTest, ThirtyFiveBytesTimeOutFortyBytesAreOneFrame)
{
    // Would read as the start of an answer frame to GET RAM.
    static constexpr std::array<uint8_t, 4> kTail = {0x00, 0xAA, 0x00, 0x02};
    std::atomic<int> n{0};
    ASSERT_TRUE(StartScripted([&n](const std::vector<uint8_t>&) {
        std::vector<uint8_t> f = Frame(0x00AA, CMD_GET_RAM, Answer(500));
        switch (n++) {
        case 0:
            f.resize(35);
            break;
        case 1:
            f.insert(f.end(), kTail.begin(), kTail.end());
            break;
        case 2: {
            // Within one wait: a measurement frame with a tail, then the answer. A tail left
            // in the queue would shift the answer by 4 bytes.
            std::vector<uint8_t> m = Frame(0x00AA, CMD_GETRAW, std::vector<uint16_t>(16, 7));
            m.insert(m.end(), kTail.begin(), kTail.end());
            return std::vector<Chunk>{{m, 0.1}, {Frame(0x00AA, CMD_GET_RAM, Answer(900)), 0}};
        }
        default:
            f = Frame(0x00AA, CMD_GET_RAM, Answer(700));
        }
        return std::vector<Chunk>{{f, 0}};
    }));
    const ParameterSet before = parameter;
    PushGET(RAM, 0);
    EXPECT_EQ(StatusLine(), "Timeout-RS-232...");
    EXPECT_EQ(parameter.power, before.power);

    PushGET(RAM, 0);
    EXPECT_EQ(StatusLine(), "Parameter-frame received! - Line Ok!");
    EXPECT_EQ(parameter.power, 500);

    PushGET(RAM, 0);
    EXPECT_EQ(StatusLine(), "Parameter-frame received! - Line Ok!");
    EXPECT_EQ(parameter.power, 900);
    EXPECT_EQ(parameter.videoThdMode, 914);
    EXPECT_EQ(rx_flag, 1);
}

TEST_F(SensorTest, GarbageAnswersAreDecodedByTheirCodeWordAlone)
{
    ASSERT_TRUE(StartSensor({"--fault", "all:garbage/3"}));
    for (int i = 0; i < 3; ++i)
        PushGET(RAM, 0); // decoded or timed out, never more
    const std::string s = StatusLine();
    EXPECT_TRUE(s == "Parameter-frame received! - Line Ok!" || s == "Timeout-RS-232...") << s;
    SetParameterDefaults(parameter);
    PushGET(RAM, 0);
    EXPECT_EQ(StatusLine(), "Parameter-frame received! - Line Ok!");
    CopyVarsToPP(0);
    EXPECT_TRUE(std::equal(pp.begin(), pp.begin() + 15, sensor->ramHalf(0).begin()));
}

TEST_F(SensorTest, FloodOfMegabytesLeavesTheProgramWorking)
{
    ASSERT_TRUE(StartScripted([](const std::vector<uint8_t>&) {
        return std::vector<Chunk>{{Frame(0x00AA, CMD_GET_RAM, Answer(321)), 0}};
    }));
    constexpr size_t kTotal = 6u << 20;
    const long before = ResidentKiB();
    line->StartFlood(kTotal);
    PushGET(RAM, 0); // whatever comes, the wait ends
    const double start = Timer();
    while (line->flooded() < kTotal && Timer() - start < 60)
        ProcessSystemEvents();
    line->WaitFlood();
    for (int i = 0; i < 20; ++i)
        ProcessSystemEvents();
    EXPECT_EQ(line->flooded(), kTotal);
#ifndef __SANITIZE_ADDRESS__ // the sanitizer's quarantine keeps freed blocks resident
    EXPECT_LT(ResidentKiB() - before, 16 * 1024);
#else
    (void)before;
#endif

    SetParameterDefaults(parameter);
    PushGET(RAM, 0);
    EXPECT_EQ(StatusLine(), "Parameter-frame received! - Line Ok!");
    EXPECT_EQ(parameter.power, 321);
}

TEST_F(SensorTest, OpeningAMissingPortReportsItsTextAndTheCause)
{
    BindComPort(1, "/dev/does-not-exist-drav");
    const int r = InitRS232(1, 1);
    EXPECT_EQ(r, kNoPortFound);
    const std::string expected = std::string(ComErrorString(r)) + ": no such device: /dev/does-not-exist-drav";
    EXPECT_EQ(StatusLine(), expected);
    EXPECT_EQ(ConnStatus(), expected);
}

} // namespace
