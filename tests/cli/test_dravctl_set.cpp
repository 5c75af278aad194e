// dravctl set and send as a process against the virtual sensor, with each start word the
// sensor may begin its answers with: every value given reaches the sensor (read from its
// RAM), a value outside its field's type is refused before the port opens, one the sensor
// cannot hold is repaired and said, and "verified" is printed only when the sensor holds
// what was asked for, field by field.
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frame_starts.h"
#include "process_run.h"
#include "sim/sensor.h"
#include "sim/sim.h"

namespace {

using Halves = std::array<std::array<uint16_t, 15>, 2>;
using sim::FrameStart;

// A word of the sensor's RAM: half, position, value.
struct At {
    int half;
    size_t word;
    uint16_t value;
};

class DravctlSet : public ::testing::TestWithParam<FrameStart> {
protected:
    void SetUp() override { Start(); }
    void Start(int ignoreCode = 0)
    {
        SimConfig cfg;
        cfg.wireTime = false;
        cfg.frameStart = GetParam();
        if (ignoreCode) {
            sim::Fault f;
            f.kind = sim::FaultKind::Ignore;
            cfg.faults[ignoreCode] = f;
        }
        sensor.reset();
        sensor = std::make_unique<VirtualSensor>(cfg);
        std::string error;
        ASSERT_TRUE(sensor->start(error)) << error;
    }
    ProcessRun On(const QStringList& args, const QByteArray& stdinText = QByteArray())
    {
        return Ctl(QStringList{"--port", QString::fromStdString(sensor->devicePath())} + args, stdinText);
    }
    Halves Ram() const { return {sensor->ramHalf(0), sensor->ramHalf(1)}; }
    void SetRam(const Halves& h)
    {
        sensor->setRamHalf(0, h[0]);
        sensor->setRamHalf(1, h[1]);
    }
    static Halves With(Halves h, const std::vector<At>& words)
    {
        for (const At& a : words)
            h[a.half][a.word] = a.value;
        return h;
    }
    QString WriteFile(const QByteArray& text)
    {
        const QString path = dir.filePath("p.ini");
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        return path;
    }

    std::unique_ptr<VirtualSensor> sensor;
    QTemporaryDir dir;
};

std::string Args(const QStringList& a) { return a.join(' ').toStdString(); }

// Any number of keys, either half, a key given twice: the sensor holds every value given
// (the last of a repeated key) and nothing else changed.
TEST_P(DravctlSet, EveryKeyReachesTheSensor)
{
    struct Case {
        QStringList args;
        std::vector<At> words;
        std::string err; // part of stderr ("" none expected)
    };
    const Case cases[] = {
        {{"Power=700"}, {{0, sim::kPower, 700}}, ""},
        {{"Teach-Value=1500", "Video-Thd-Fix=60"}, {{0, sim::kTeachValue, 1500}, {1, sim::kVideoThdFix, 60}}, ""},
        {{"Teach-Value=1500", "Power=700", "Video-Thd-Fix=60"},
         {{0, sim::kTeachValue, 1500}, {0, sim::kPower, 700}, {1, sim::kVideoThdFix, 60}},
         ""},
        {{"Average=4", "Power=600", "lower-tolerance=90", "um-Slope=2048", "Average=8", "Power=700"},
         {{0, sim::kAverage, 8}, {0, sim::kPower, 700}, {0, sim::kLowerTol, 90}, {1, sim::kSlopeLo, 2048}},
         "Power given more than once: the last, Power=700, is taken"},
    };
    const Halves defaults = Ram();
    for (const Case& c : cases) {
        SetRam(defaults);
        const ProcessRun r = On(QStringList{"set"} + c.args);
        EXPECT_EQ(r.code, 0) << Args(c.args) << "\n" << r.err;
        EXPECT_TRUE(Has(r.out, "Verified: RAM reads back what was asked for.")) << Args(c.args) << "\n" << r.out;
        EXPECT_EQ(Ram(), With(defaults, c.words)) << Args(c.args);
        if (!c.err.empty()) {
            EXPECT_TRUE(Has(r.err, c.err)) << Args(c.args) << "\n" << r.err;
        }
    }
    EXPECT_TRUE(Has(On({"set", "Average=4", "Average=2"}).err, "Average given more than once: the last, Average=2"));
}

TEST_P(DravctlSet, DryRunShowsEveryValueAndSendsNothing)
{
    const ProcessRun r = On({"set", "--dry-run", "Eval-Begin=1000", "Eval-End=3000", "Video-Thd-Auto=80"});
    ASSERT_EQ(r.code, 0) << r.err;
    for (const char* line : {"Eval-Begin = 1000\r\n", "Eval-End = 3000\r\n", "Video-Thd-Auto = 80\r\n"})
        EXPECT_TRUE(Has(r.out, line)) << line << "\n" << r.out;
    EXPECT_EQ(sensor->requestCount(1), 0);
    // A window left empty: the begin moves next to the end, as typing E-BEG does.
    const ProcessRun empty = On({"set", "--dry-run", "Eval-Begin=2000", "Eval-End=100"});
    ASSERT_EQ(empty.code, 0) << empty.err;
    EXPECT_TRUE(Has(empty.out, "Eval-Begin = 99\r\nEval-End = 100\r\n")) << empty.out;
    EXPECT_TRUE(Has(empty.err, "repaired: Eval-Begin 2000 -> 99")) << empty.err;
    EXPECT_EQ(sensor->requestCount(1), 0);
}

// Outside the field's type: refused with the file's line and key (set: the argument),
// before any request, never wrapped. Inside it but beyond the 4096 pixels of the DRAV-75:
// repaired as the panels bound it, said, and the repaired value is what the sensor holds.
TEST_P(DravctlSet, ValuesOutsideTheirTypeAreRefusedAndOutsideTheSensorRepaired)
{
    const Halves defaults = Ram();
    struct Refused {
        const char* value;
        std::string setErr, sendErr;
    };
    const Refused refused[] = {
        {"65536", "argument 1: Teach-Value=65536: outside 0..65535", "line 2: Teach-Value = 65536: outside 0..65535"},
        {"-1", "argument 1: Teach-Value=-1: outside 0..65535", "line 2: Teach-Value = -1: outside 0..65535"},
        {"99999", "argument 1: Teach-Value=99999: outside 0..65535", "line 2: Teach-Value = 99999: outside 0..65535"},
    };
    for (const Refused& c : refused) {
        const int before = sensor->totalRequests();
        const ProcessRun set = On({"set", QString("Teach-Value=") + c.value});
        EXPECT_EQ(set.code, 3) << c.value << "\n" << set.err;
        EXPECT_TRUE(Has(set.err, c.setErr)) << set.err;
        const ProcessRun send = On({"send", WriteFile(QByteArray("[PARA0]\r\nTeach-Value = ") + c.value + "\r\n")});
        EXPECT_EQ(send.code, 3) << c.value << "\n" << send.err;
        EXPECT_TRUE(Has(send.err, c.sendErr)) << send.err;
        EXPECT_EQ(sensor->totalRequests(), before) << c.value << ": the sensor was talked to";
    }
    const ProcessRun slope = On({"set", "um-Slope=2147483648"});
    EXPECT_EQ(slope.code, 3);
    EXPECT_TRUE(Has(slope.err, "um-Slope=2147483648: outside -2147483648..2147483647")) << slope.err;
    EXPECT_EQ(Ram(), defaults);

    // 5000 on 4096 pixels: one short of the end; the upper tolerance keeps the window on the line.
    const std::vector<At> repaired = {{0, sim::kTeachValue, 4095}, {0, sim::kUpperTol, 1}};
    const ProcessRun set = On({"set", "Teach-Value=5000"});
    EXPECT_EQ(set.code, 0) << set.err;
    EXPECT_TRUE(Has(set.err, "repaired: Teach-Value 5000 -> 4095")) << set.err;
    EXPECT_TRUE(Has(set.err, "repaired: Upper-Tolerance 100 -> 1")) << set.err;
    EXPECT_EQ(Ram(), With(defaults, repaired));
    SetRam(defaults);
    const ProcessRun send = On({"send", WriteFile("[PARA0]\r\nTeach-Value = 5000\r\n")});
    EXPECT_EQ(send.code, 0) << send.err;
    EXPECT_TRUE(Has(send.err, "repaired: Teach-Value 5000 -> 4095")) << send.err;
    EXPECT_EQ(Ram(), With(defaults, repaired));
}

// An evaluation end of exactly 1 is no end of 0: it moves next to the begin (1), as typing
// E-END does, and does not become 256.
TEST_P(DravctlSet, AnEvaluationEndOfOneIsBoundedByTheBeginNotTakenForZero)
{
    const Halves defaults = Ram();
    const ProcessRun r = On({"set", "Eval-End=1"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "repaired: Eval-End 1 -> 2")) << r.err;
    EXPECT_EQ(Ram(), With(defaults, {{0, sim::kEvalEnd, 2}}));
    const ProcessRun zero = On({"set", "Eval-End=0"});
    EXPECT_TRUE(Has(zero.err, "repaired: Eval-End 0 -> 256")) << zero.err;
    EXPECT_EQ(Ram(), With(defaults, {{0, sim::kEvalEnd, 256}}));
}

// A sensor that confirms the write of PARA1 but keeps its words: the read-back differs only in
// the 32-bit calibration value asked for, and that alone makes the write unverified.
TEST_P(DravctlSet, TheThirtyTwoBitCalibrationValuesAreVerifiedToo)
{
    Start(1); // RAM writes confirmed, not taken
    for (const char* key : {"um-Slope", "um-Offset"}) {
        for (const bool json : {false, true}) {
            const QStringList args = QStringList(json ? QStringList{"--json"} : QStringList{}) +
                                     QStringList{"set", QString(key) + "=2048"};
            const ProcessRun r = On(args);
            EXPECT_EQ(r.code, 4) << Args(args) << "\n" << r.out << r.err;
            EXPECT_TRUE(Has(r.err, std::string("reads back otherwise than written: ") + key)) << r.err;
            EXPECT_FALSE(Has(r.out, "erified")) << r.out;
        }
    }
}

// Each start word the sensor may use, a run of its own.
INSTANTIATE_TEST_SUITE_P(FrameStarts, DravctlSet,
                         ::testing::Values(FrameStart::Word0055, FrameStart::Word00AA, FrameStart::Random),
                         StartWordName);

} // namespace
