// Streams and the screen: every frame reaches the history and the displays at once, the
// screen is repainted only while the next request is on the line, the last frame is on screen
// when a loop ends, a long stream adds nothing to the graphs, and an answer frame of an
// exchange nested in the stream is never drawn as a measurement.
#include "fixture.h"
#include "gui/real_widgets.h"

#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <set>

#include "app/conndialog.h"
#include "app/main.h"
#include "commands/gui.h"
#include "commands/maintenance.h"
#include "link/com232.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "params/parameter.h"
#include "platform/ui.h"
#include "platform/ui_testing.h"
#include "views/panelmap.h"
#include "views/rollgraph.h"

namespace {

// Runs `loop` (PushRUN or PushVIDEO) and calls `step` from inside its event processing until
// it returns true; then the loop is stopped. A guard stops a loop that never ends.
void LoopWith(void (*loop)(), const std::function<bool()>& step)
{
    bool busy = false;
    const double start = Timer();
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (busy)
            return;
        busy = true;
        if (Timer() - start > 30.0) {
            ADD_FAILURE() << "the loop did not end";
            stop_flag = 1;
        } else if (step()) {
            stop_flag = 1;
        }
        busy = false;
    });
    poll.start();
    loop();
    poll.stop();
}

double NewestMeasured() { return arrayNORM[kRollTraces * (kRollSamples - 1) + 3]; }

std::vector<double> MeasuredHistory()
{
    std::vector<double> v;
    for (size_t k = 0; k < kRollSamples; ++k)
        v.push_back(arrayNORM[kRollTraces * k + 3]);
    return v;
}

// What the screen was about to show at each paced repaint, and the state of the exchange.
struct PaintSeen {
    int stopFlag, rxFlag, graphFlag;
    int pixelDisplay;
    double newest;
};
std::vector<PaintSeen> paints;

void NotePaint()
{
    int pixel = -1;
    GetCtrlVal(pPA, PANEL_PIXEL, pixel);
    paints.push_back({stop_flag, rx_flag, graph_flag, pixel, NewestMeasured()});
}

constexpr uint16_t kTeach = 321;

// A measurement frame whose measured value is `m`.
std::vector<uint8_t> Measurement(uint16_t m)
{
    return Frame(0x00AA, CMD_GETRAW, {100, 200, m, 0x2345, 0x0001, kTeach, 0, 2, 0, 0, 17, 180, 120, 3, 900, 44});
}

class StreamPaint : public SensorTest {
protected:
    void TearDown() override
    {
        SetPaintObserver(nullptr);
        SensorTest::TearDown();
    }
};

TEST_F(StreamPaint, EveryFrameIsTakenInAndRepaintsComeOnlyWithTheNextRequestOnTheLine)
{
    // Frames numbered by their measured value: 1, 2, 3, ... The script owns its state: the
    // line's thread may answer a last request after this body has ended.
    auto sent = std::make_shared<std::atomic<uint16_t>>(0);
    ASSERT_TRUE(StartScripted([sent](const std::vector<uint8_t>&) {
        return std::vector<Chunk>{{Measurement(++*sent), 0}};
    }));
    parameter.teachValue = kTeach;
    arrayNORM.fill(0.0);
    SetCtrlVal(pPA, PANEL_PIXEL, 0);
    paints.clear();
    Mvalue = 0;
    SetPaintObserver(NotePaint);
    LoopWith(PushRUN, [] { return Mvalue >= 60; }); // 60 frames taken in
    SetPaintObserver(nullptr);

    // Every frame entered the history, in order, none skipped; the displays show the last.
    const uint16_t last = Mvalue;
    ASSERT_GE(last, 60);
    const std::vector<double> history = MeasuredHistory();
    // On a busy machine the loop may be stopped only after more frames than the history
    // holds: the oldest have scrolled out by then.
    const uint16_t oldest = last >= kRollSamples ? uint16_t(last - kRollSamples + 1) : 1;
    for (uint16_t m = oldest; m <= last; ++m)
        ASSERT_EQ(history[kRollSamples - 1 - (last - m)], m) << "frame " << m;
    int pixel = -1;
    GetCtrlVal(pPA, PANEL_PIXEL, pixel);
    EXPECT_EQ(pixel, last);

    // While the loop ran, no repaint came between a frame and the next request: each found the
    // request after the newest frame already on the line and that frame in the displays.
    ASSERT_FALSE(paints.empty());
    int during = 0;
    for (const PaintSeen& p : paints) {
        EXPECT_EQ(p.pixelDisplay, p.newest);
        if (p.stopFlag != 0)
            continue;
        ++during;
        EXPECT_EQ(p.rxFlag, 0) << "repainted with frame " << p.newest << " unanswered";
        EXPECT_EQ(p.graphFlag, 0) << "repainted before frame " << p.newest << " was taken in";
    }
    // Repaints are paced, not one per frame, and the last frame was painted when the loop ended.
    EXPECT_LE(during, int(last));
    EXPECT_EQ(paints.back().newest, last);
    EXPECT_EQ(paints.back().pixelDisplay, last);
}

// VIDEO: cycle k's profile holds k in every sample. At each repaint while the loop runs the
// graph shows one whole profile, the newest read (profiles are drawn while the next cycle's
// measurement request is on the line); when the loop ends it shows the last profile read.
std::shared_ptr<std::atomic<uint16_t>> videoCycles;
struct ProfileSeen {
    int stopFlag;
    uint16_t requested;
    std::vector<double> profile;
};
std::vector<ProfileSeen> profilesSeen;

std::vector<double> ShownProfile()
{
    const std::vector<PlotInfo> plots = GetGraphPlots(pPA, PANEL_VIDEOGRAPH);
    return plots.empty() ? std::vector<double>{} : plots[0].y;
}

void NoteProfile() { profilesSeen.push_back({stop_flag, videoCycles->load(), ShownProfile()}); }

TEST_F(StreamPaint, EachProfileIsDrawnWholeAndTheLastOneStaysOnScreen)
{
    videoCycles = std::make_shared<std::atomic<uint16_t>>(0);
    ASSERT_TRUE(StartScripted([cycles = videoCycles](const std::vector<uint8_t>& req) {
        const int code = req[2] << 8 | req[3];
        if (code == CMD_GETRAW) // after a pause, as the wire time of a line would give
            return std::vector<Chunk>{{{}, 0.02}, {Measurement(++*cycles), 0}};
        const uint16_t k = *cycles;
        std::vector<uint8_t> block;
        for (int i = 0; i < 64; ++i)
            block.insert(block.end(), {static_cast<uint8_t>(k >> 8), static_cast<uint8_t>(k & 0xFF)});
        return std::vector<Chunk>{{block, 0}};
    }));
    ADCMAX = 1024;
    src_flag = 0;
    SetCtrlVal(pPA, PANEL_RAW, 0);
    profilesSeen.clear();
    SetPaintObserver(NoteProfile);
    // Started as the user does: a click on the real VIDEO button (its handler runs the loop).
    LoopWith([] { QTest::mouseClick(GetCtrlInputWidget(pPA, PANEL_VIDEO), Qt::LeftButton); },
             [] { return *videoCycles >= 12; });
    SetPaintObserver(nullptr);

    const uint16_t last = *videoCycles;
    ASSERT_GE(last, 12);
    EXPECT_EQ(ShownProfile(), std::vector<double>(256, last)) << "the last profile is not on screen";
    int during = 0;
    for (const ProfileSeen& p : profilesSeen) {
        if (p.stopFlag != 0 || p.profile.empty() || p.requested < 2)
            continue;
        ++during;
        EXPECT_EQ(p.profile, std::vector<double>(256, p.profile[0])) << "a profile mixed from two cycles";
        // The newest profile read: the script counts the next cycle's request a moment after
        // the program wrote it, so the count may still be that profile's own.
        EXPECT_GE(p.profile[0], p.requested - 1) << "an older profile than the newest read";
        EXPECT_LE(p.profile[0], p.requested);
    }
    EXPECT_GT(during, 0);
}

TEST_F(StreamPaint, ALongStreamAddsNothingToTheGraphs)
{
    ASSERT_TRUE(StartSensor({"--freeze"}));
    ASSERT_EQ(GetHARDWAREInfo(), 1);
    struct Count {
        int roll, bar, video;
        std::vector<size_t> history;
        bool operator==(const Count&) const = default;
    };
    const auto count = [] {
        Count c{GetGraphObjectCount(pPA, PANEL_ROLLGRAPH), GetGraphObjectCount(pPA, PANEL_BARGRAPH),
                GetGraphObjectCount(pPA, PANEL_VIDEOGRAPH), {}};
        for (int t = 1; t <= kRollTraces; ++t)
            c.history.push_back(GetStripChartTrace(pPA, PANEL_ROLLGRAPH, t).size());
        return c;
    };
    Count first{}, later{};
    const int base = sensor->requestCount(CMD_GETRAW);
    LoopWith(PushRUN, [&] {
        const int frames = sensor->requestCount(CMD_GETRAW) - base;
        if (frames >= 2 && first.history.empty())
            first = count(); // the first frame is in (the second request is out)
        return frames >= 300;
    });
    ASSERT_FALSE(first.history.empty());
    later = count();
    EXPECT_TRUE(later == first) << "roll " << first.roll << " -> " << later.roll << ", bar " << first.bar
                                << " -> " << later.bar;
    EXPECT_EQ(later.history, std::vector<size_t>(kRollTraces, kRollSamples));

    src_flag = 0;
    const int cycles = sensor->requestCount(CMD_READ64);
    first = {};
    LoopWith(PushVIDEO, [&] {
        const int blocks = sensor->requestCount(CMD_READ64) - cycles;
        if (blocks >= 8 && first.history.empty())
            first = count(); // the first profile is drawn
        return blocks >= 4 * 30;
    });
    ASSERT_FALSE(first.history.empty());
    EXPECT_TRUE(count() == first) << "video " << first.video << " -> " << count().video;
}

// A technician reads the set again and again between streams: each GET refreshes the panels,
// and the refresh draws the bar graph's backdrop; it must replace the last one, not pile up.
TEST_F(StreamPaint, RepeatedGetAddsNothingToTheBarGraph)
{
    ASSERT_TRUE(StartSensor());
    ASSERT_EQ(InitRS232DataExchange(1), 1);
    ClickWidget(pPA, PANEL_RAM);
    const auto get = [this] {
        const int before = sensor->requestCount(CMD_GET_RAM);
        ClickWidget(pPA, PANEL_GET);
        ASSERT_GT(sensor->requestCount(CMD_GET_RAM), before) << StatusLine();
    };
    get();
    const int objects = GetGraphObjectCount(pPA, PANEL_BARGRAPH);
    const size_t plots = GetGraphPlots(pPA, PANEL_BARGRAPH).size();
    for (int i = 0; i < 5; ++i)
        get();
    EXPECT_EQ(GetGraphObjectCount(pPA, PANEL_BARGRAPH), objects);
    EXPECT_EQ(GetGraphPlots(pPA, PANEL_BARGRAPH).size(), plots);
}

TEST_F(StreamPaint, AnAnswerOfATeachInsideTheStreamIsNoMeasurement)
{
    // Automatic threshold mode: the teach re-reads the parameter set, and the second half
    // brings the stored threshold curve in four raw blocks whose second word, where a frame
    // has its code word, is 0 or 8.
    parameter.videoThdMode = 1;
    parameter.teachValue = kTeach;
    SetPanelValues();
    const auto half0 = Half(0), half1 = Half(1);
    constexpr uint16_t kMeasured = 150;
    ASSERT_NE(half1[2], kMeasured);
    ASSERT_NE(half0[2], kMeasured);
    const auto answer = [](uint16_t code, uint16_t argument, const std::array<uint16_t, 15>& words) {
        std::vector<uint16_t> w{argument};
        w.insert(w.end(), words.begin(), words.end());
        // Spaced from the measurement frame that may still be on its way, as on a real line.
        return std::vector<Chunk>{{{}, 0.05}, {Frame(0x00AA, code, w), 0}};
    };
    auto blocks = std::make_shared<std::atomic<int>>(0);
    ASSERT_TRUE(StartScripted([answer, half0, half1, blocks](const std::vector<uint8_t>& req) {
        const int code = req[2] << 8 | req[3];
        const uint16_t argument = static_cast<uint16_t>(req[4] << 8 | req[5]);
        switch (code) {
        case CMD_GETRAW: return std::vector<Chunk>{{Measurement(kMeasured), 0}};
        case CMD_TEACH: return answer(CMD_TEACH, 0, half0);
        case CMD_GET_RAM: return answer(CMD_GET_RAM, argument, argument == 0 ? half0 : half1);
        case CMD_READ64: {
            std::vector<uint8_t> block(128, 1); // curve words 257, no measured value
            block[2] = 0;
            block[3] = ++*blocks % 2 == 0 ? 8 : 0;
            return std::vector<Chunk>{{block, 0}};
        }
        default: return std::vector<Chunk>{};
        }
    }));
    arrayNORM.fill(kMeasured); // a history of nothing but the measured value
    int atTeach = -1;
    const auto frames = [this] {
        const auto reqs = line->requests();
        return int(std::count_if(reqs.begin(), reqs.end(), [](const auto& r) { return r[3] == CMD_GETRAW; }));
    };
    LoopWith(PushRUN, [&] {
        if (atTeach < 0 && frames() >= 3) {
            CC_ButtonTeach(pPara2, PARA2_TEACH, Event::Commit, nullptr, 0, 0);
            atTeach = frames();
        }
        return atTeach >= 0 && frames() >= atTeach + 5;
    });
    ASSERT_GE(atTeach, 0);
    EXPECT_EQ(*blocks, 4) << "the stored curve was not read";
    EXPECT_EQ(TextOf(szStatus), "Parameter-frame received! - Line Ok!");
    const std::vector<double> history = MeasuredHistory();
    const std::set<double> seen(history.begin(), history.end());
    EXPECT_EQ(seen, (std::set<double>{kMeasured}));
    EXPECT_EQ(Mvalue, kMeasured);
}

} // namespace
