// The window's recording holds what the sensor sent, column by column, and a stall as long as
// it lasted: the paper-trigger column is the sensor's analog paper-trigger value (not the
// dynamic threshold beside it in the frame), and a gap row lasts from the last frame before
// the stall to the first after it.
#include "fixture.h"

#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdlib>
#include <string>

#include "commands/gui.h"
#include "commands/record.h"
#include "csv_rows.h"
#include "gui/real_widgets.h"
#include "link/com232.h"
#include "link/ops.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "platform/clock.h"
#include "platform/serial.h"
#include "sim/sensor.h"

namespace {

// Columns of a recording row.
constexpr size_t kSeconds = 1, kTolerance = 6, kPaperTrigger = 12;

const char* FrameStartName(sim::FrameStart f)
{
    return f == sim::FrameStart::Word00AA ? "start00aa" : f == sim::FrameStart::Random ? "random" : "start0055";
}

class RecordColumns : public SensorTest, public ::testing::WithParamInterface<sim::FrameStart> {
protected:
    void TearDown() override
    {
        resumeStreams = false;
        TIMEOUT = 1.5;
        RecordStop();
        SensorTest::TearDown();
    }
    // The sensor in paper-trigger mode AUTO, so each frame carries both the analog value and a
    // dynamic threshold that differs from it; bound to COM1, identified, recording.
    void Start(sim::SimConfig cfg)
    {
        cfg.wireTime = false;
        cfg.frozen = true;
        cfg.frameStart = GetParam();
        sensor = std::make_unique<sim::VirtualSensor>(cfg);
        std::string error;
        ASSERT_TRUE(sensor->start(error)) << error;
        std::array<uint16_t, 15> half0 = sensor->ramHalf(0);
        half0[13] = 2; // Paper-Trigg-Mode AUTO
        sensor->setRamHalf(0, half0);
        // What the sensor sends for this still scene, from its own model.
        sim::SensorState model;
        ASSERT_TRUE(sim::InitSensor(model, cfg, error)) << error;
        model.ram[0] = half0;
        const sim::Words16 words = sim::Measure(model, 0.0);
        paperTrigger = words[10];
        dynamicThreshold = words[15];
        ASSERT_NE(paperTrigger, dynamicThreshold) << "the scene must tell the two apart";

        BindComPort(1, sensor->openPath());
        rs232port = 1;
        ASSERT_EQ(InitRS232(1, 1), 0);
        ASSERT_EQ(IdentifySensor(1).outcome, Identity::Served);
        ASSERT_TRUE(RecordStart(path.toStdString(), error)) << error;
    }
    // RUN, clicked, until `rows` rows are recorded (or a guard time), then STOP.
    void RunFor(long rows, double guard = 30.0)
    {
        const double start = Timer();
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (RecordRows() >= rows || Timer() - start > guard)
                stop_flag = 1;
        });
        poll.start();
        ClickWidget(pPA, PANEL_RUN);
        RecordStop();
    }
    QTemporaryDir dir;
    QString path = dir.filePath("rec.csv");
    uint16_t paperTrigger = 0, dynamicThreshold = 0;
};

TEST_P(RecordColumns, PaperTriggerIsTheSensorsAnalogValue)
{
    Start({});
    RunFor(30);
    const auto rows = ReadCsvRows(path);
    ASSERT_GE(rows.size(), 31u);
    for (size_t i = 1; i < rows.size(); ++i) {
        ASSERT_GT(rows[i].size(), kPaperTrigger) << "row " << i;
        EXPECT_EQ(std::atoi(rows[i][kPaperTrigger].c_str()), paperTrigger)
            << "row " << i << " (the dynamic threshold is " << dynamicThreshold << ")";
    }
}

// The stall: no answer to one request, the line checked and the same sensor found again. The
// recording's clock has run for a while before RUN, so a length taken from the clock instead
// of the stall shows.
TEST_P(RecordColumns, AGapLastsFromTheLastFrameBeforeToTheFirstAfter)
{
    sim::SimConfig cfg;
    sim::Fault silent;
    silent.kind = sim::FaultKind::Silent;
    silent.every = 20; // nineteen frames, then one request unanswered
    silent.remaining = 1;
    cfg.faults[CMD_GETRAW] = silent;
    Start(cfg);
    resumeStreams = true;
    TIMEOUT = 0.3;
    QThread::msleep(700);
    RunFor(40);

    // Every gap (a loaded machine may add one of its own): at least the time-out, and no
    // longer than from the last frame before to the first after (the row's length has one
    // decimal, its times three).
    const auto rows = ReadCsvRows(path);
    int gaps = 0;
    for (size_t i = 1; i < rows.size(); ++i) {
        if (rows[i].size() <= kTolerance || rows[i][kTolerance].rfind("GAP until ", 0) != 0)
            continue;
        ++gaps;
        const std::string& text = rows[i][kTolerance];
        ASSERT_TRUE(i > 1 && i + 1 < rows.size()) << "row " << i << ": no frame on either side of " << text;
        const double before = std::atof(rows[i - 1][kSeconds].c_str());
        const double after = std::atof(rows[i + 1][kSeconds].c_str());
        const double from = std::atof(rows[i][kSeconds].c_str());
        const size_t open = text.rfind(" (");
        ASSERT_NE(open, std::string::npos) << text;
        const double length = std::atof(text.c_str() + open + 2);
        EXPECT_GE(length, TIMEOUT - 0.05) << text;
        EXPECT_LE(length, after - before + 0.05) << text << ": frames at " << before << " s and " << after << " s";
        EXPECT_GE(from, before - 0.001) << text;
        EXPECT_LE(from, after) << text;
    }
    EXPECT_GE(gaps, 1);
}

INSTANTIATE_TEST_SUITE_P(FrameStarts, RecordColumns,
                         ::testing::Values(sim::FrameStart::Word0055, sim::FrameStart::Word00AA),
                         [](const auto& info) { return std::string(FrameStartName(info.param)); });

} // namespace
