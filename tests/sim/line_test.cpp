// The virtual sensor over a real pseudo-terminal, seen by a client of the tests' own.
#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <sys/wait.h>
#include <thread>

#include "client.h"
#include "sim/sensor.h"
#include "sim/sim.h"

using namespace sim;

namespace {

// A read that expects silence lasts this whole time, in seconds, because LineClient::read returns
// early only when the wanted bytes have come or the line fails.
constexpr double kQuiet = 0.3; // how long "no answer" is watched for

// The sensor and its client are built from cfg in Start, not in SetUp, so a test can change the
// configuration first; changes to cfg after Start do not go through this fixture to the running
// sensor. Members are destroyed in reverse order, so the client closes the device before the
// sensor goes.
struct LineTest : ::testing::Test {
    SimConfig cfg;
    std::unique_ptr<VirtualSensor> sensor;
    std::unique_ptr<LineClient> client;

    void SetUp() override {
        cfg.wireTime = false;
        cfg.frozen = true;
    }
    void Start() {
        sensor = std::make_unique<VirtualSensor>(cfg);
        std::string error;
        ASSERT_TRUE(sensor->start(error)) << error;
        client = std::make_unique<LineClient>(sensor->devicePath());
        ASSERT_TRUE(client->ok());
    }
    // The offset is in bytes, not words. An answer too short to hold the word gives 0xFFFF instead
    // of a read past the end, so a comparison with any other expected value fails cleanly: an
    // empty answer at offset 0 needs 2 bytes and has 0.
    static uint16_t Word(const std::vector<uint8_t>& b, std::size_t off) { return b.size() >= off + 2 ? GetWord(b, off) : 0xFFFF; }
};

TEST_F(LineTest, EveryCommandCodeIsAnswered) {
    Start();
    struct Case { uint16_t code; uint16_t arg; Words15 words; std::size_t length; };
    // The length is that of the whole answer: most are one frame of 36 bytes, kVersion gives 72
    // and kRead64 gives 128. kBaudrate stands last, so the rate it leaves cannot disturb another
    // case.
    const Case cases[] = {
        {kSendRam, 0, DefaultHalves()[0], 36}, {kGetRam, 1, {}, 36},    {kSendEeprom, 1, DefaultHalves()[1], 36},
        {kGetEeprom, 0, {}, 36},               {kEcho, 0, {}, 36},      {kTeach, 0, DefaultHalves()[0], 36},
        {kVersion, 0, {}, 72},                 {kGetRaw, 0, {}, 36},    {kRead64, 192, {3}, 128},
        {kHardware, 0, {}, 36},                {kResetMaxMin, 0, {}, 36}, {kSaveAutoThd, 70, {1}, 36},
        {kXflashClear, 0, {}, 36},             {kXflashWrite, 8, {3}, 36}, {kBaudrate, 1, {}, 36},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> got = client->ask(c.code, c.arg, c.words, c.length, 0.5);
        // ask stops at the expected length and would hide an answer that is too long; this short
        // extra read brings any surplus byte into the size check.
        const std::vector<uint8_t> more = client->read(1, 0.02);
        got.insert(got.end(), more.begin(), more.end());
        ASSERT_EQ(got.size(), c.length) << "code " << c.code;
        // Only single-frame answers are checked for the start word at byte 0 and the command code
        // at byte 2.
        if (c.length == kFrameLen) {
            EXPECT_EQ(Word(got, 2), c.code) << "code " << c.code;
            EXPECT_EQ(Word(got, 0), c.code == kEcho ? 0x00AA : 0x0055) << "code " << c.code;
        }
        EXPECT_EQ(sensor->requestCount(c.code), 1) << "code " << c.code;
    }
    // The fifteen cases use fifteen different codes, each counted once, so a larger total would
    // mean that something else was taken for a request.
    EXPECT_EQ(sensor->totalRequests(), 15);
}

TEST_F(LineTest, ParameterHalvesInRamAndEeprom) {
    Start();
    Words15 p1 = DefaultHalves()[1];
    p1[kLowerVideoLimit] = 12;
    client->ask(kSendRam, 1, p1);
    EXPECT_EQ(sensor->ramHalf(1), p1);
    // Writing the RAM half must leave the EEPROM half at its defaults.
    EXPECT_EQ(sensor->eepromHalf(1), DefaultHalves()[1]);
    const std::vector<uint8_t> back = client->ask(kGetRam, 1, Words15{});
    ASSERT_EQ(back.size(), kFrameLen);
    EXPECT_EQ(Word(back, 4), 1); // argument repeated
    // A parameter answer holds the start word at byte 0, the code at 2, the argument at 4 and
    // fifteen data words from 6, which ends at 6 + 30 = 36. Data word i is therefore at 6 + 2 * i.
    EXPECT_EQ(Word(back, 6 + 2 * kLowerVideoLimit), 12);
    const std::vector<uint8_t> ee = client->ask(kGetEeprom, 1, Words15{});
    // 30 is the default, still in the EEPROM although RAM now holds 12.
    EXPECT_EQ(Word(ee, 6 + 2 * kLowerVideoLimit), 30);
    Words15 p0 = DefaultHalves()[0];
    p0[kPower] = 777;
    sensor->setRamHalf(0, p0);
    EXPECT_EQ(Word(client->ask(kGetRam, 0), 6), 777);
}

TEST_F(LineTest, XflashPagesAreKept) {
    Start();
    client->ask(kXflashClear, 0, Words15{0xAA, 0xAA, 0xAA});
    // The argument 16 is the offset in the page, the first data word the page (5), and the eight
    // words after it the contents. They land at 16 to 23, so 15 and 24 on either side must still
    // read 0xFFFF.
    const std::vector<uint8_t> a = client->ask(kXflashWrite, 16, Words15{5, 11, 12, 13, 14, 15, 16, 17, 18});
    EXPECT_EQ(Word(a, 6), 16);
    EXPECT_EQ(Word(a, 8), 5);
    const auto page = sensor->xflashPage(5);
    EXPECT_EQ(page[15], 0xFFFF);
    EXPECT_EQ(page[16], 11);
    EXPECT_EQ(page[23], 18);
    EXPECT_EQ(page[24], 0xFFFF);
}

TEST_F(LineTest, ResynchronisesOnGarbageAndDropsStalePieces) {
    Start();
    // The stray bytes include 0x55 beside 0x00, the two bytes of a start word, and go out in one
    // write with the real request. No pause helps the sensor here; it has to find the frame inside
    // the stream.
    std::vector<uint8_t> junk = {0x55, 0x00, 0x00, 0x55, 0x7F, 0x00, 0x00, 0x12};
    const std::vector<uint8_t> echo = EncodeRequest(Request{kEcho, 0, {}});
    junk.insert(junk.end(), echo.begin(), echo.end());
    ASSERT_TRUE(client->write(junk));
    EXPECT_EQ(Word(client->read(36), 2), kEcho);
    // Half a request, a pause, then a whole one: only the whole one counts.
    ASSERT_TRUE(client->write(std::vector<uint8_t>(echo.begin(), echo.begin() + 20)));
    // The pause must outlast the time the sensor keeps an incomplete request. Otherwise the 20 old
    // bytes and the first 16 of the next request would fill one 36-byte frame.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(client->write(EncodeRequest(Request{kHardware, 0, {}})));
    // Asking for 37 bytes keeps the read open for the full time, so an answer to the dropped half
    // would show as a surplus.
    const std::vector<uint8_t> got = client->read(37, kQuiet);
    ASSERT_EQ(got.size(), kFrameLen);
    EXPECT_EQ(Word(got, 2), kHardware);
    EXPECT_EQ(sensor->requestCount(kEcho), 1);
}

TEST_F(LineTest, BaudRateChangeAnswersAtTheOldRateThenServesOnlyTheNew) {
    Start();
    client->setSpeed(B9600); // not the sensor's rate: the request is not heard
    EXPECT_TRUE(client->ask(kEcho, 0, {}, 36, kQuiet).empty());
    client->setSpeed(B19200);
    // The client is still at 19200 when it reads this, so the sensor may change its rate only
    // after the answer has gone out.
    const std::vector<uint8_t> ok = client->ask(kBaudrate, 4);
    ASSERT_EQ(ok.size(), kFrameLen);
    EXPECT_EQ(Word(ok, 2), kBaudrate);
    EXPECT_EQ(sensor->baudIndex(), 4);
    EXPECT_EQ(sensor->ramHalf(1)[kRs232Baudrate], 4);
    // Still at 19200, while index 4 has moved the sensor to 115200.
    EXPECT_TRUE(client->ask(kEcho, 0, {}, 36, kQuiet).empty());
    client->setSpeed(B115200);
    EXPECT_EQ(client->ask(kEcho).size(), kFrameLen);
    EXPECT_EQ(sensor->requestCount(kEcho), 1); // only the heard one
}

TEST_F(LineTest, WireTimeDelaysEachAnswer) {
    cfg.wireTime = true;
    Start();
    const auto t = std::chrono::steady_clock::now();
    ASSERT_EQ(client->ask(kEcho).size(), kFrameLen);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    // 36 bytes each way at 10 bits a byte make 720 bits, or 37.5 ms at 19200. Only the lower bound
    // is checked, since a busy machine can add any delay.
    EXPECT_GE(took, 72 * 10 / 19200.0); // request and answer on the line
}

TEST_F(LineTest, FaultsChangeTheAnswer) {
    Start();
    const std::vector<uint8_t> normal = client->ask(kHardware);
    ASSERT_EQ(normal.size(), kFrameLen);
    struct Case { Fault fault; std::size_t length; bool same; };
    // `same` tells whether the first 35 bytes equal the normal answer; 35 is the length of the
    // shortest answer that is not empty. Long adds its 6 extra bytes to 36, giving 42.
    const Case cases[] = {
        {Fault{FaultKind::Silent}, 0, false},
        {Fault{FaultKind::Short}, 35, true},
        {Fault{FaultKind::Long, 0, 6}, 42, true},
        {Fault{FaultKind::Garbage}, 36, false},
    };
    for (const Case& c : cases) {
        sensor->setFault(kHardware, c.fault);
        // A wanted length of 0 would return at once without watching the line, so the silent case
        // asks for 1 byte.
        std::vector<uint8_t> got = client->ask(kHardware, 0, {}, std::max<std::size_t>(c.length, 1), kQuiet);
        const std::vector<uint8_t> more = client->read(1, 0.02);
        got.insert(got.end(), more.begin(), more.end());
        ASSERT_EQ(got.size(), c.length) << static_cast<int>(c.fault.kind);
        if (!got.empty()) {
            EXPECT_EQ(std::equal(got.begin(), got.begin() + 35, normal.begin()), c.same) << static_cast<int>(c.fault.kind);
        }
    }
    // A code's own fault wins over the one for all codes; a counted fault wears off.
    sensor->setFault(kAllCodes, Fault{FaultKind::Silent});
    // The last field limits the fault to one answer; the next request falls through to the fault
    // for all codes.
    sensor->setFault(kHardware, Fault{FaultKind::Short, 0, 4, 1});
    EXPECT_EQ(client->ask(kHardware, 0, {}, 64, 0.1).size(), 35u);
    EXPECT_TRUE(client->ask(kHardware, 0, {}, 36, 0.1).empty()); // now the fault for all
    sensor->clearFaults();
    EXPECT_EQ(client->ask(kHardware).size(), kFrameLen);
}

TEST_F(LineTest, LateAnswerComesAfterItsDelay) {
    cfg.faults[kEcho] = Fault{FaultKind::Late, 0.4};
    Start();
    EXPECT_TRUE(client->ask(kEcho, 0, {}, 36, 0.2).empty());
    // This must be a plain read: another ask would flush the input first and could throw the late
    // answer away.
    EXPECT_EQ(client->read(36, 1.0).size(), kFrameLen);
}

TEST_F(LineTest, FloodStreamsRandomBytesWithoutRequests) {
    cfg.faults[kGetRaw] = Fault{FaultKind::Flood};
    Start();
    ASSERT_TRUE(client->send(kGetRaw));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::usleep(0);
    // 4000 bytes cannot come in this time: even with the 0.1 s sleep before it, 0.3 s at 1920
    // bytes a second is about 576. The limit holds although wire time is off.
    const std::size_t first = client->read(4000, 0.2).size();
    const std::size_t later = client->read(200, 0.5).size();
    EXPECT_GT(first, 0u);
    EXPECT_EQ(later, 200u); // still coming
    EXPECT_LT(first, 4000u); // bounded by the line rate (1920 bytes a second)
}

TEST_F(LineTest, UnplugClosesTheLine) {
    cfg.unplugAfter = 2;
    Start();
    EXPECT_EQ(client->ask(kEcho).size(), kFrameLen);
    EXPECT_EQ(client->ask(kEcho).size(), kFrameLen);
    EXPECT_TRUE(client->ask(kEcho, 0, {}, 36, kQuiet).empty());
    // A silent sensor would give an empty answer too; the hangup flag shows that the line itself
    // closed.
    EXPECT_TRUE(client->hangup());
    EXPECT_TRUE(sensor->unplugged());
}

TEST_F(LineTest, ReopeningTheDeviceKeepsServing) {
    Start();
    EXPECT_EQ(client->ask(kEcho).size(), kFrameLen);
    // The old client closes the device before the new one opens it, so the sensor has to survive a
    // time without this client.
    client.reset();
    client = std::make_unique<LineClient>(sensor->devicePath());
    EXPECT_EQ(client->ask(kEcho).size(), kFrameLen);
}

TEST_F(LineTest, SceneSwitchesReachTheMeasurement) {
    Start();
    const std::vector<uint8_t> covered = client->ask(kGetRaw);
    EXPECT_EQ(Word(covered, 2), kGetRaw);
    // A raw measurement has no argument word, so its data starts at byte 4 and not 6: word 7, the
    // edge count, is at byte 18.
    EXPECT_EQ(Word(covered, 4 + 2 * 7), 1); // one edge
    sensor->setUncovered(true);
    sensor->setParticle(true);
    sensor->setIn0(true);
    Words15 p0 = DefaultHalves()[0];
    p0[kEvalEnd] = 4096;
    sensor->setRamHalf(0, p0);
    const std::vector<uint8_t> free = client->ask(kGetRaw);
    EXPECT_EQ(Word(free, 4 + 2 * 7), 2);    // the particle's two edges
    // Only bit 0 of word 13 is IN0, so the other bits are masked off.
    EXPECT_EQ(Word(free, 4 + 2 * 13) & 1, 1); // IN0
}

// What the program leaves unexamined, the sensor varies: the start word of every answer frame
// and, when asked, the words no one reads; the words that carry something stay as they were.
TEST_F(LineTest, FrameStartAndUnusedWordsVaryAsConfigured) {
    cfg.frameStart = FrameStart::Random;
    cfg.varyUnused = true;
    Start();
    std::set<uint16_t> starts;
    int echoSyncAsCode = 0;
    for (int i = 0; i < 40; ++i) {
        const auto raw = client->ask(kGetRaw, 0, {}, kFrameLen, 0.5);
        ASSERT_EQ(raw.size(), kFrameLen);
        EXPECT_EQ(Word(raw, 2), kGetRaw);
        starts.insert(Word(raw, 0));
        const auto echo = client->ask(kEcho, 0, {}, kFrameLen, 0.5);
        ASSERT_EQ(echo.size(), kFrameLen);
        // With random starts, an echo may carry 0x00AA in the first word or in the code's place;
        // the counts below require both forms among the 40 answers.
        EXPECT_TRUE(Word(echo, 0) == 0x00AA || Word(echo, 2) == 0x00AA);
        echoSyncAsCode += Word(echo, 2) == 0x00AA;
    }
    // Random 16-bit words seldom repeat in 40 draws, and the margin allows for a few that do.
    EXPECT_GT(starts.size(), 30u);
    EXPECT_GT(echoSyncAsCode, 0);
    EXPECT_LT(echoSyncAsCode, 40);

    // A read keeps its data words; an X-FLASH confirmation its page and offset.
    const auto get = client->ask(kGetRam, 1, {}, kFrameLen, 0.5);
    for (std::size_t i = 0; i < 15; ++i) {
        EXPECT_EQ(Word(get, 6 + 2 * i), DefaultHalves()[1][i]) << i;
    }
    const auto xf = client->ask(kXflashWrite, 16, {4}, kFrameLen, 0.5);
    EXPECT_EQ(Word(xf, 6), 16);
    EXPECT_EQ(Word(xf, 8), 4);
    const auto hw = client->ask(kHardware, 0, {}, kFrameLen, 0.5);
    const auto hwAgain = client->ask(kHardware, 0, {}, kFrameLen, 0.5);
    // Bytes 2 to 25 must repeat from one answer to the next, while the last five words, bytes 26
    // to 35, must vary. The start word is left out because it is random here.
    EXPECT_TRUE(std::equal(hw.begin() + 2, hw.begin() + 26, hwAgain.begin() + 2));
    EXPECT_FALSE(std::equal(hw.begin() + 26, hw.end(), hwAgain.begin() + 26));

    // The fixed choices.
    for (const auto& [start, word] : {std::pair{FrameStart::Word00AA, 0x00AA}, std::pair{FrameStart::Word0055, 0x0055}}) {
        // Start reads cfg anew, so the old sensor is dropped and a new one built for each fixed
        // start word. Echo keeps 0x00AA under both.
        sensor.reset();
        cfg.frameStart = start;
        Start();
        for (uint16_t code : {kGetRaw, kGetRam, kHardware, kEcho}) {
            EXPECT_EQ(Word(client->ask(code, 0, {}, kFrameLen, 0.5), 0), code == kEcho ? 0x00AA : word) << code;
        }
    }
}

TEST(SimArgs, ParsesTheCommandLine) {
    SimConfig cfg;
    std::string error;
    // Values may follow as the next argument or after "=". In a fault, "=" gives seconds for late
    // and flood but extra bytes for long, and "/2" the number of times it applies.
    ASSERT_TRUE(ParseSimArgs({"--model", "QA-50", "--firmware=321", "--family", "nx", "--no-wire-time", "--baud", "3",
                              "--fault", "7:short", "--fault", "all:late=1.5", "--fault", "8:silent/2",
                              "--fault", "9:long=10", "--fault", "10:flood=3", "--unplug-after", "20", "--particle"},
                             cfg, error))
        << error;
    EXPECT_EQ(cfg.model, "QA-50");
    EXPECT_EQ(cfg.firmware, 321);
    EXPECT_EQ(cfg.family, Family::NX);
    EXPECT_FALSE(cfg.wireTime);
    EXPECT_EQ(cfg.baudIndex, 3);
    EXPECT_EQ(cfg.faults[7].kind, FaultKind::Short);
    EXPECT_EQ(cfg.faults[kAllCodes].kind, FaultKind::Late);
    EXPECT_DOUBLE_EQ(cfg.faults[kAllCodes].seconds, 1.5);
    EXPECT_EQ(cfg.faults[8].remaining, 2);
    EXPECT_EQ(cfg.faults[9].extra, 10);
    EXPECT_DOUBLE_EQ(cfg.faults[10].seconds, 3.0);
    EXPECT_EQ(cfg.unplugAfter, 20);
    EXPECT_TRUE(cfg.particle);
    EXPECT_EQ(cfg.frameStart, FrameStart::Word0055);
    ASSERT_TRUE(ParseSimArgs({"--frame-start", "random", "--vary-unused"}, cfg, error)) << error;
    EXPECT_EQ(cfg.frameStart, FrameStart::Random);
    EXPECT_TRUE(cfg.varyUnused);

    // Each entry breaks one rule, such as an unknown name, a number out of range, a missing value,
    // or a value given to an option that takes none.
    const std::vector<std::vector<std::string>> bad = {
        {"--model", "NOPE"}, {"--baud", "5"},   {"--fault", "12:silent"}, {"--fault", "7:loud"},
        {"--fault", "7"},    {"--firmware"},    {"--freeze=1"},           {"--what"},
        {"--fault", "all:short=3"}, {"--frame-start", "00bb"},
    };
    for (const auto& args : bad) {
        SimConfig c;
        EXPECT_FALSE(ParseSimArgs(args, c, error)) << args[0];
        EXPECT_FALSE(error.empty());
    }
    EXPECT_NE(SimUsage().find("--unplug-after"), std::string::npos);
}

TEST(SimExecutable, PrintsItsDeviceAndStopsOnSigterm) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child's standard output becomes the pipe. If the program cannot be started, the child
    // ends with 127, which the exit check at the end would refuse.
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::execl(DRAV_SIM_EXE, DRAV_SIM_EXE, "--no-wire-time", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    // The device path is the first line printed. It is read byte by byte up to the line end, and
    // the loop also stops if the program ends early, as the parent has closed its own write end.
    std::string line;
    char ch = 0;
    while (::read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
    ::close(out[0]);
    EXPECT_EQ(line.rfind("/dev/", 0), 0u) << line;
    {
        // The inner block closes the device before the program is told to stop.
        LineClient c(line);
        ASSERT_TRUE(c.ok());
        EXPECT_EQ(c.ask(kEcho).size(), kFrameLen);
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A process killed by the signal itself would not count as exited, so the program has to catch
    // SIGTERM and return 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace
