// Every time-out of every dravctl subcommand ends with exit 1 and says what did not come: a
// script that runs dravctl never takes a sensor that fell silent for one that answered.
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "process_run.h"
#include "sim/sim.h"

namespace {

const char* FrameStartName(sim::FrameStart f)
{
    return f == sim::FrameStart::Word00AA ? "start00aa" : f == sim::FrameStart::Random ? "random" : "start0055";
}

class DravctlTimeouts : public ::testing::TestWithParam<sim::FrameStart> {
protected:
    QTemporaryDir dir;
};

TEST_P(DravctlTimeouts, EverySubcommandsTimeoutExitsOne)
{
    // A parameter file and an X-FLASH table for the commands that write.
    const QString ini = dir.filePath("p.ini"), table = dir.filePath("XF-LINEAR.DAT");
    {
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[PARA0]\r\nPower = 600\r\n[PARA1]\r\nVideo-Thd-Fix = 50\r\n");
        QFile t(table);
        ASSERT_TRUE(t.open(QIODevice::WriteOnly));
        for (int i = 0; i < 2048; ++i)
            t.write(QByteArray::number(i) + "\r\n");
    }
    // Command codes: 1/3 write RAM/EEPROM, 2/4 read RAM/EEPROM, 5 line check, 6 teach, 7 firmware
    // text, 8 measurement, 9 block read, 11 reset, 13 threshold storage, 101/102 X-FLASH clear
    // and write, 190 baud rate.
    struct Case {
        const char* step;
        QStringList args;
        int code;        // the command code that goes unanswered (0: none)
        int nth;         // ... at its nth request (1: the first)
        int unplugAfter; // or the line closes after this many requests
        std::string err; // part of stderr
        int rows;        // stream rows printed before the silence (-1: not a stream)
    };
    const Case cases[] = {
        {"identify: line check", {"identify"}, 5, 1, 0, "no echo", -1},
        {"gate: firmware text", {"get"}, 7, 1, 0, "identify: firmware text did not come", -1},
        {"get: PARA1", {"get"}, 2, 2, 0, "get from RAM: Timeout", -1},
        {"send: the set before", {"send", ini}, 2, 1, 0, "get from RAM: Timeout", -1},
        {"send: PARA0 written", {"send", ini}, 1, 1, 0, "send PARA0 to RAM: Timeout", -1},
        {"send: PARA1 written", {"send", ini}, 1, 2, 0, "send PARA1 to RAM: Timeout", -1},
        {"send: read back", {"send", ini}, 2, 3, 0, "reading RAM back failed", -1},
        {"set: the set before", {"set", "--eeprom", "Power=600"}, 4, 1, 0, "get from EEPROM: Timeout", -1},
        {"set: PARA0 written", {"set", "--eeprom", "Power=600"}, 3, 1, 0, "send PARA0 to EEPROM: Timeout", -1},
        {"diff: EEPROM", {"diff", "ram", "eeprom"}, 4, 1, 0, "get from EEPROM: Timeout", -1},
        {"stream: the set", {"stream", "--count", "5"}, 2, 2, 0, "get from RAM before the stream: Timeout", 0},
        {"stream: first frame", {"stream", "--count", "5"}, 8, 1, 0, "stream frame 1: Timeout", 0},
        {"stream: after some rows", {"stream", "--count", "9"}, 8, 4, 0, "stream frame 4: Timeout", 3},
        // Line check, firmware text, hardware frame, both halves, then three frames.
        {"stream: unplugged after some rows", {"stream", "--count", "9"}, 0, 0, 8, "stream frame 4: Timeout", 3},
        {"video: measurement frame", {"video"}, 8, 1, 0, "measurement frame: Timeout", -1},
        {"video: profile block", {"video"}, 9, 2, 0, "video profile: Timeout", -1},
        {"video: stored threshold", {"video"}, 9, 5, 0, "stored threshold: Timeout", -1},
        {"teach: the set before", {"teach"}, 2, 1, 0, "get from RAM: Timeout", -1},
        {"teach: teach", {"teach"}, 6, 1, 0, "teach: Timeout", -1},
        {"teach: read back", {"teach"}, 2, 3, 0, "get from RAM after teach: Timeout", -1},
        {"reset", {"reset"}, 11, 1, 0, "reset: Timeout", -1},
        {"save-threshold", {"save-threshold", "120"}, 13, 1, 0, "save-threshold: Timeout", -1},
        {"baud: switch", {"baud", "3"}, 190, 1, 0, "baud: Timeout", -1},
        {"baud: line check at the new rate", {"baud", "3"}, 5, 2, 0, "line check at 57600 baud", -1},
        {"xflash: clear", {"xflash", table}, 101, 1, 0, "(the clear unanswered)", -1},
        {"xflash: a write", {"xflash", table}, 102, 7, 0, "(1 write unanswered)", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.step) + ", frame start " + FrameStartName(GetParam()));
        SimConfig cfg;
        cfg.wireTime = false;
        cfg.frameStart = GetParam();
        cfg.unplugAfter = c.unplugAfter;
        if (c.code) {
            sim::Fault silent;
            silent.kind = sim::FaultKind::Silent;
            silent.every = c.nth;
            silent.remaining = 1;
            cfg.faults[c.code] = silent;
        }
        VirtualSensor sensor(cfg);
        std::string error;
        ASSERT_TRUE(sensor.start(error)) << error;
        const ProcessRun r =
            Ctl(QStringList{"--port", QString::fromStdString(sensor.devicePath()), "--timeout", "0.2"} + c.args);
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_TRUE(Has(r.err, c.err)) << r.err;
        if (c.rows >= 0) { // the rows, and the line naming the columns above the first
            const int lines = static_cast<int>(QByteArray::fromStdString(r.out).count('\n'));
            EXPECT_EQ(lines, c.rows ? c.rows + 1 : 0) << r.out;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FrameStarts, DravctlTimeouts,
                         ::testing::Values(sim::FrameStart::Word0055, sim::FrameStart::Random),
                         [](const auto& info) { return std::string(FrameStartName(info.param)); });

} // namespace
