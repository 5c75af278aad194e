// Streams left running: a glitch is bridged and marked in the recording when resuming is on,
// the same sensor only; without the option RUN ends on a time-out as before; values after a
// stop are marked as held; with the sensor's answers in two frame-start modes. Each test is
// driven by the frames and the states it sees, never by how fast the machine is: a stream
// stops after so many frames, an unplugged sensor returns once the program has said it is
// gone, a silence ends once the stall has lasted and the sensor was asked again.
#include "fixture.h"
#include "frame_starts.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <regex>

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
    // RUN until `done` says so, then STOP, or until the stream ends by itself; the statuses seen.
    // `done` runs every few milliseconds inside the stream. The guard only keeps a fault from
    // hanging the test: reaching it fails the test.
    std::vector<std::string> RunUntil(const std::function<bool()>& done)
    {
        std::vector<std::string> seen;
        const double start = Timer();
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (seen.empty() || seen.back() != StatusLine())
                seen.push_back(StatusLine());
            if (stop_flag != 0)
                return;
            if (Timer() - start > kGuardSeconds) {
                ADD_FAILURE() << "the stream went on past the guard";
                stop_flag = 1;
            } else if (done()) {
                stop_flag = 1;
            }
        });
        poll.start();
        ClickWidget(pPA, PANEL_RUN); // the stream runs inside the click, as for a person
        return seen;
    }
    // RUN until `rows` rows are in the file (or the stream ends by itself).
    std::vector<std::string> RunFor(long rows)
    {
        return RunUntil([&] { return RecordRows() >= rows; });
    }
    // The line numbers (0: the header) of the gap rows.
    std::vector<size_t> Gaps() const
    {
        std::vector<size_t> at;
        const auto rows = ReadCsvRows(path);
        for (size_t i = 1; i < rows.size(); ++i)
            if (rows[i].size() > 6 && rows[i][6].rfind("GAP until ", 0) == 0)
                at.push_back(i);
        return at;
    }
    long GapRows() const { return long(Gaps().size()); }
    static constexpr double kGuardSeconds = 60.0;
    QTemporaryDir dir;
    QString path = dir.filePath("rec.csv");
};

using Resume = ForEachFrameStart<ResumeTest>;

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
    // Both bad answers came before the first frame, back to back: one outage, one gap.
    EXPECT_EQ(GapRows(), 1);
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
    RunFor(1000); // ends by itself, at the time-out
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
    // Their age since the last frame: about the time-out, in whole seconds (a loaded machine may
    // take past the next second to notice it).
    EXPECT_TRUE(std::regex_search(line, std::regex("values held [01] s"))) << line;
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
        if (sensor->requestCount(CMD_READ64) >= 8 || Timer() - start > kGuardSeconds)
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
    cfg.returnAfter = 3600.0; // back only when plugged in below
    cfg.link = dir.filePath("by-id-drav").toStdString();
    Start(cfg);
    resumeStreams = true;
    const std::string gone = "device unplugged: " + cfg.link;
    int framesAtReturn = -1;
    const auto seen = RunUntil([&] {
        // Plugged in again once the program has seen the device gone, and only once: after
        // 30 more requests the sensor goes again and stays away.
        if (framesAtReturn < 0 && sensor->unplugged() && StatusLine().find(gone) != std::string::npos) {
            framesAtReturn = sensor->requestCount(CMD_GETRAW);
            sensor->plugIn();
        }
        return framesAtReturn >= 0 && sensor->requestCount(CMD_GETRAW) >= framesAtReturn + 10;
    });
    ASSERT_GE(framesAtReturn, 0) << "the program never said the device was gone";
    EXPECT_EQ(framesAtReturn, 27);
    EXPECT_GE(RecordRows(), 36); // the last request may be on the line at the stop
    EXPECT_TRUE(Saw(seen, gone)) << seen.size();
    EXPECT_TRUE(Saw(seen, "Stream resumed after")) << seen.size();
    EXPECT_EQ(GapRows(), 1);
}

// However many time-outs, line checks and identifications an outage takes, and whatever the
// sensor sends meanwhile, the recording marks it with one gap row: from the last frame before
// it to the first after it.
TEST_P(Resume, ASilenceOfThreeSecondsIsOneGapRowFromTheLastFrameToTheNext)
{
    struct Case {
        const char* what;
        bool everyCode; // silent to every request (identification too), else one answer late
    };
    const Case cases[] = {
        {"silent to every request until the stall has lasted 3 s", true},
        {"one measurement answered 3 s late", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        path = dir.filePath(QString("silence-%1.csv").arg(&c - cases));
        Start(sim::SimConfig{});
        resumeStreams = true;
        int silencedAt = -1, others = 0, resumedAt = -1;
        const auto seen = RunUntil([&] {
            const int frames = sensor->requestCount(CMD_GETRAW);
            if (silencedAt < 0 && frames >= 10) {
                silencedAt = frames;
                others = sensor->totalRequests() - frames;
                sim::Fault f;
                f.kind = c.everyCode ? sim::FaultKind::Silent : sim::FaultKind::Late;
                f.seconds = 3.0;
                f.remaining = c.everyCode ? -1 : 1;
                sensor->setFault(c.everyCode ? sim::kAllCodes : CMD_GETRAW, f);
            }
            // The silence ends once it has lasted 3 s and the sensor was asked again at least
            // twice by the line check and identification.
            if (c.everyCode && silencedAt >= 0 && resumedAt < 0 && RecordStallSeconds() >= 3.0 &&
                sensor->totalRequests() - sensor->requestCount(CMD_GETRAW) >= others + 2)
                sensor->clearFaults();
            if (silencedAt >= 0 && resumedAt < 0 && StatusLine().rfind("Stream resumed after", 0) == 0)
                resumedAt = frames;
            return resumedAt >= 0 && frames >= resumedAt + 20;
        });
        RecordStop();
        ASSERT_GE(resumedAt, 0) << "the stream never resumed";
        EXPECT_TRUE(Saw(seen, "Stream stalled ")) << seen.size();
        const auto rows = ReadCsvRows(path);
        const auto gaps = Gaps();
        ASSERT_EQ(gaps.size(), 1u);
        const size_t g = gaps[0];
        ASSERT_GT(g, 1u);
        ASSERT_LT(g + 1, rows.size());
        // From the last frame before (its clock time and seconds) to the first after.
        EXPECT_EQ(rows[g][0], rows[g - 1][0]);
        EXPECT_EQ(rows[g][1], rows[g - 1][1]);
        EXPECT_EQ(rows[g][6].rfind("GAP until " + rows[g + 1][0] + " (", 0), 0u) << rows[g][6];
        EXPECT_GE(std::stod(rows[g + 1][1]) - std::stod(rows[g][1]), 3.0);
        EXPECT_EQ(long(rows.size()) - 2, RecordRows()); // header and gap besides the rows
        CloseCom(1);
        sensor->stop();
    }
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
    RunFor(1000); // ends by itself
    EXPECT_EQ(StatusLine().rfind("Another sensor answered (DRAV-75 V3.22 virtual sensor): stream stopped", 0), 0u)
        << StatusLine();
    EXPECT_TRUE(DisplaysHeld());
}

INSTANTIATE_TEST_SUITE_P(FrameStarts, Resume, TwoFrameStarts(), FrameStartName);

} // namespace
