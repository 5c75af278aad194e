// dravctl xflash as a process against the virtual sensor, with each start word the sensor may
// begin its answers with: a table confirmed whole exits 0; one write without its confirmation,
// or the clear unanswered, says that the sensor holds a partly written table and exits 1, and
// the same command again writes the table whole.
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "frame_starts.h"
#include "process_run.h"
#include "sim/sim.h"
#include "xflash_table.h"

namespace {

using sim::FrameStart;

constexpr int kClear = 101, kWrite = 102;

class DravctlXflash : public ::testing::TestWithParam<FrameStart> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QByteArray numbers;
        for (int i = 0; i < 2048; ++i)
            numbers += QByteArray::number(FileValue(i)) + "\n";
        QFile f(table());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(numbers);
    }
    void Start(int faultCode, sim::Fault fault)
    {
        SimConfig cfg;
        cfg.wireTime = false;
        cfg.frameStart = GetParam();
        if (faultCode)
            cfg.faults[faultCode] = fault;
        sensor.reset();
        sensor = std::make_unique<VirtualSensor>(cfg);
        std::string error;
        ASSERT_TRUE(sensor->start(error)) << error;
    }
    ProcessRun Xflash()
    {
        return Ctl({"--port", QString::fromStdString(sensor->devicePath()), "--timeout", "0.3", "xflash", table()});
    }
    QString table() const { return dir.filePath("XF-LINEAR.DAT"); }
    // Table entries whose word in the sensor's X-FLASH is not the file's.
    std::vector<int> WrongEntries() const { return WrongTableEntries(*sensor); }

    QTemporaryDir dir;
    std::unique_ptr<VirtualSensor> sensor;
};

sim::Fault Once(sim::FaultKind kind, int every)
{
    sim::Fault f;
    f.kind = kind;
    f.remaining = 1;
    f.every = every;
    return f;
}

TEST_P(DravctlXflash, NotConfirmedWholeSaysSoExits1AndIsWrittenAgain)
{
    std::vector<int> write100;
    for (int i = 99 * 8; i < 100 * 8; ++i)
        write100.push_back(i);
    struct Case {
        const char* what;
        int faultCode; // 0: none
        sim::Fault fault;
        std::string err; // the end of the message on stderr
        std::vector<int> hole;
    };
    const Case cases[] = {
        {"one write unanswered", kWrite, Once(sim::FaultKind::Silent, 100),
         "xflash: X-FLASH partly written: 255 of 256 writes confirmed - write it again (1 write unanswered)\n", {}},
        {"one write answered but not taken", kWrite, Once(sim::FaultKind::Ignore, 100),
         "xflash: X-FLASH partly written: 255 of 256 writes confirmed - write it again (1 answer naming another "
         "page or offset)\n",
         write100},
        {"clear unanswered", kClear, Once(sim::FaultKind::Silent, 0),
         "xflash: X-FLASH not cleared, partly written: 256 of 256 writes confirmed - write it again (the clear "
         "unanswered)\n",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start(c.faultCode, c.fault);
        const ProcessRun r = Xflash();
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_TRUE(r.err.ends_with(c.err)) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(sensor->requestCount(kWrite), 256); // the sequence went on
        EXPECT_EQ(WrongEntries(), c.hole);

        const ProcessRun again = Xflash();
        EXPECT_EQ(again.code, 0) << again.err;
        EXPECT_EQ(again.out, "X-FLASH Data successfully written! Every write confirmed by its page and offset.\n");
        EXPECT_EQ(sensor->requestCount(kClear), 2);
        EXPECT_TRUE(WrongEntries().empty());
    }
}

// Each start word the sensor may use, a run of its own.
INSTANTIATE_TEST_SUITE_P(FrameStarts, DravctlXflash,
                         ::testing::Values(FrameStart::Word0055, FrameStart::Word00AA, FrameStart::Random),
                         StartWordName);

} // namespace
