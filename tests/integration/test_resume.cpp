// Streams left running: a glitch is bridged and marked in the recording when resuming is on,
// the same sensor only; without the option RUN ends on a time-out as before; values after a
// stop are marked as held; with the sensor's answers in two frame-start modes.
#include "fixture.h"
#include "frame_starts.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

#include "app/main.h"
#include "commands/gui.h"
#include "commands/record.h"
#include "csv_rows.h"
#include "gui/real_widgets.h"
#include "link/com232.h"
#include "link/ops.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "views/held.h"

namespace {

class ResumeTest : public SensorTest {
protected:
    void SetUp() override
    {
        SensorTest::SetUp();
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override
    {
        resumeStreams = false;
        RecordStop();
        SensorTest::TearDown();
    }
    // Starts the sensor (no wire time) bound to COM1 through `open` (its link, when it has one),
    // identifies it and starts a recording.
    void Start(sim::SimConfig cfg)
    {
        cfg.wireTime = false;
        ApplyFrameStart(cfg);
        sensor = std::make_unique<sim::VirtualSensor>(cfg);
        std::string error;
        ASSERT_TRUE(sensor->start(error)) << error;
        BindComPort(1, sensor->openPath());
        rs232port = 1;
        ASSERT_EQ(InitRS232(1, 1), 0);
        ASSERT_EQ(IdentifySensor(1).outcome, Identity::Served);
        ASSERT_TRUE(RecordStart(path.toStdString(), error)) << error;
    }
    // RUN until `rows` rows are recorded (or a guard time), then STOP; the statuses seen.
    std::vector<std::string> RunFor(long rows, double guard = 30.0)
    {
        std::vector<std::string> seen;
        const double start = Timer();
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (seen.empty() || seen.back() != StatusLine())
                seen.push_back(StatusLine());
            if (RecordRows() >= rows || Timer() - start > guard)
                stop_flag = 1;
        });
        poll.start();
        ClickWidget(pPA, PANEL_RUN); // the stream runs inside the click, as for a person
        return seen;
    }
    long GapRows() const
    {
        long gaps = 0;
        for (const auto& row : ReadCsvRows(path))
            gaps += row.size() > 6 && row[6].rfind("GAP until ", 0) == 0 ? 1 : 0;
        return gaps;
    }
    QTemporaryDir dir;
    QString path = dir.filePath("rec.csv");
};

using Resume = ForEachFrameStart<ResumeTest>;

bool Saw(const std::vector<std::string>& seen, const std::string& part)
{
    for (const std::string& s : seen)
        if (s.find(part) != std::string::npos)
            return true;
    std::string all;
    for (const std::string& s : seen)
        all += "  " + s + "\n";
    ADD_FAILURE() << "no status with \"" << part << "\" among:\n" << all;
    return false;
}

TEST_P(Resume, BadFramesAndSilenceAreBridgedAndMarked)
{
    sim::SimConfig cfg;
    sim::Fault garbage;
    garbage.kind = sim::FaultKind::Garbage;
    garbage.remaining = 2;
    cfg.faults[CMD_GETRAW] = garbage;
    Start(cfg);
    resumeStreams = true;
    const auto seen = RunFor(40);
    EXPECT_GE(RecordRows(), 40);
    EXPECT_TRUE(Saw(seen, "Stream resumed after")) << seen.size();
    const auto rows = ReadCsvRows(path);
    EXPECT_GE(GapRows(), 1);
    // Every other row is a measurement: numbers in the value columns.
    for (size_t i = 1; i < rows.size(); ++i) {
        if (rows[i][6].rfind("GAP", 0) != 0) {
            EXPECT_FALSE(rows[i][4].empty()) << "row " << i;
        }
    }
    // Two requests got garbage, and the last one may still be on the line at the stop; the
    // gap rows are not counted as rows of the stream.
    const long unanswered = sensor->requestCount(CMD_GETRAW) - RecordRows();
    EXPECT_TRUE(unanswered == 2 || unanswered == 3) << unanswered;
    EXPECT_EQ(long(rows.size()) - 1, RecordRows() + GapRows());
}

TEST_P(Resume, WithoutTheOptionRunEndsOnATimeOut)
{
    sim::SimConfig cfg;
    sim::Fault silent;
    silent.kind = sim::FaultKind::Silent;
    silent.every = 5; // four frames, then no answer
    cfg.faults[CMD_GETRAW] = silent;
    Start(cfg);
    TIMEOUT = 0.3;
    RunFor(1000);
    TIMEOUT = 1.5;
    EXPECT_EQ(stop_flag, -1);
    EXPECT_EQ(StatusLine(), "Timeout RS232 Line!");
    EXPECT_EQ(GapRows(), 0);
    EXPECT_EQ(RecordRows(), 4);
    // The last values stay, marked as held: grey, no tolerance colour, their age beside.
    EXPECT_TRUE(DisplaysHeld());
    int bg = 0, text = 0;
    GetCtrlAttribute(pPA, PANEL_PIXEL, Attr::TextBgColor, bg);
    GetCtrlAttribute(pPA, PANEL_PIXEL, Attr::TextColor, text);
    EXPECT_NE(bg, VAL_RED);
    EXPECT_NE(bg, VAL_DK_GREEN);
    EXPECT_NE(text, VAL_BLACK);
    std::string line;
    GetCtrlVal(pPA, PANEL_LINE, line);
    EXPECT_NE(line.find("values held 0 s"), std::string::npos) << line;
}

TEST_P(Resume, VideoBridgesATimeOutOnlyWhenAsked)
{
    sim::SimConfig cfg;
    sim::Fault silent;
    silent.kind = sim::FaultKind::Silent;
    silent.remaining = 1;
    cfg.faults[CMD_GETRAW] = silent;
    Start(cfg);
    resumeStreams = true;
    const double start = Timer();
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (sensor->requestCount(CMD_READ64) >= 8 || Timer() - start > 20.0)
            stop_flag = 1;
    });
    poll.start();
    ClickWidget(pPA, PANEL_VIDEO);
    EXPECT_GE(sensor->requestCount(CMD_READ64), 8); // profiles went on after the silent request
    EXPECT_EQ(StatusLine(), "Data-Transfer Stopped!");
}

TEST_P(Resume, AnUnpluggedDeviceIsReopenedWhenItReturns)
{
    sim::SimConfig cfg;
    cfg.unplugAfter = 30; // the line goes after 3 identification requests and 27 frames
    cfg.returnAfter = 3.0; // longer than the time-out: the stall finds the device gone
    cfg.link = dir.filePath("by-id-drav").toStdString();
    Start(cfg);
    resumeStreams = true;
    const auto seen = RunFor(45);
    EXPECT_GE(RecordRows(), 45);
    EXPECT_TRUE(Saw(seen, "device unplugged: " + cfg.link)) << seen.size();
    EXPECT_EQ(GapRows(), 1);
}

TEST_P(Resume, AnotherSensorAfterTheGapIsRefused)
{
    sim::SimConfig cfg;
    cfg.unplugAfter = 20;
    cfg.returnAfter = 0.5;
    cfg.link = dir.filePath("by-id-drav").toStdString();
    Start(cfg);
    resumeStreams = true;
    // What comes back is another model: the stream ends and says so.
    ccdtype = 101;
    RunFor(1000, 10.0);
    EXPECT_EQ(StatusLine().rfind("Another sensor answered (DRAV-75 V3.22 virtual sensor): stream stopped", 0), 0u)
        << StatusLine();
    EXPECT_TRUE(DisplaysHeld());
}

INSTANTIATE_TEST_SUITE_P(FrameStarts, Resume, TwoFrameStarts(), FrameStartName);

} // namespace
