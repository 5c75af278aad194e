// The line monitor's rows for each exchange against the virtual sensor, on a good line, on
// lines whose sensor starts its frames otherwise, and with the first request met by garbage,
// a short answer or silence: every request the sensor heard is a row, every answer row answers
// the last request still open, and a fault shows as the line carried it.
#include "fixture.h"
#include "gui/menu_path.h"
#include "menu_fixture.h"

#include <QMenuBar>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <map>
#include <set>

#include "app/main.h"
#include "commands/gui.h"
#include "params/parameter.h"
#include "link/com232.h"
#include "link/linemon.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "platform/ui_testing.h"
#include "views/linemon.h"

namespace {

using sim::FaultKind;

void Settle(double seconds)
{
    const double start = Timer();
    while (Timer() - start < seconds)
        ProcessSystemEvents();
}

// A loop that runs until the sensor has heard `requests` more requests, then STOP.
void RunLoop(void (*loop)(), const sim::VirtualSensor* sensor, int requests)
{
    const int start = sensor->totalRequests();
    const double t0 = Timer();
    QTimer poll;
    poll.setInterval(2);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (sensor->totalRequests() >= start + requests || Timer() - t0 > 20.0) {
            CC_BTNStop(pPA, PANEL_STOP, Event::LeftClick, nullptr, 0, 0);
            CC_BTNStop(pPA, PANEL_STOP, Event::Commit, nullptr, 0, 0);
            poll.stop();
        }
    });
    poll.start();
    loop();
    poll.stop();
}

struct Scenario {
    const char* name;
    std::function<void(const sim::VirtualSensor*)> run;
};

const Scenario kScenarios[] = {
    {"StartUp", [](const sim::VirtualSensor*) { InitRS232DataExchange(1); HidePanel(pConn); }},
    {"Get", [](const sim::VirtualSensor*) { PushGET(RAM, 0); }},
    {"Run100", [](const sim::VirtualSensor* s) { RunLoop(PushRUN, s, 100); }},
    {"Video", [](const sim::VirtualSensor* s) { RunLoop(PushVIDEO, s, 12); }},
    {"Xflash",
     [](const sim::VirtualSensor*) {
         if (ClearXFLASH() > 0)
             for (uint16_t offset = 0; offset <= 248; offset += 8)
                 if (!WriteXFLASH(offset, 2))
                     break;
     }},
};

struct LineCase {
    const char* name;
    std::vector<std::string> args; // the sensor's options
    FaultKind fault;               // on the first request only
};

const LineCase kLines[] = {
    {"Good", {}, FaultKind::None},
    {"Start00AA", {"--frame-start", "00aa"}, FaultKind::None},
    {"RandomStart", {"--frame-start", "random", "--vary-unused"}, FaultKind::None},
    {"Garbage", {}, FaultKind::Garbage},
    {"Short", {}, FaultKind::Short},
    {"Silent", {}, FaultKind::Silent},
};

// What a good line answers each command with: the row's kind and size.
std::pair<RowKind, size_t> Expected(int code)
{
    if (code == CMD_VERSION)
        return {RowKind::Block, 72};
    if (code == CMD_READ64)
        return {RowKind::Block, 128};
    return {code == CMD_GETRAW ? RowKind::Measurement : RowKind::Answer, FRAME_LEN};
}

int CodeWord(const LineRow& r) { return static_cast<int16_t>(r.bytes[2] << 8 | r.bytes[3]); }

class LineMonitorRows : public SensorTest,
                        public ::testing::WithParamInterface<std::tuple<int, int>> {
protected:
    const Scenario& Sc() const { return kScenarios[std::get<0>(GetParam())]; }
    const LineCase& Line() const { return kLines[std::get<1>(GetParam())]; }

    std::vector<LineRow> rows;
};

TEST_P(LineMonitorRows, RowsAreWhatTheLineCarried)
{
    std::vector<std::string> args = {"--freeze"};
    args.insert(args.end(), Line().args.begin(), Line().args.end());
    ASSERT_TRUE(StartSensor(args));
    HWTYPE = 1;
    softversion = 322;
    stop_flag = 1;
    if (Line().fault != FaultKind::None)
        sensor->setFault(sim::kAllCodes, {Line().fault, 0, 4, 1});
    // A shorter time-out for the faults that wait for one (dravctl --timeout does the same).
    struct KeepTimeout {
        double saved = TIMEOUT;
        ~KeepTimeout() { TIMEOUT = saved; }
    } keep;
    TIMEOUT = 0.5;
    const int listener = AddLineListener([this](const LineRow& r) { rows.push_back(r); });
    Sc().run(sensor.get());
    Settle(0.2);
    LineMonitorTick();
    FlushInQ(1); // what still waits is dropped, and so shown
    RemoveLineListener(listener);
    ASSERT_FALSE(rows.empty());

    // Every request the sensor heard, and nothing else, is a request row.
    std::map<int, int> requests;
    for (const LineRow& r : rows)
        if (r.kind == RowKind::Request) {
            ASSERT_EQ(r.bytes.size(), size_t(FRAME_LEN));
            EXPECT_EQ(r.code, r.bytes[2] << 8 | r.bytes[3]);
            ++requests[r.code];
        }
    for (const auto& [code, n] : requests)
        EXPECT_EQ(n, sensor->requestCount(code)) << RowName(LineRow{.code = code});
    if (std::string(Sc().name) == "Run100" && Line().fault == FaultKind::None)
        EXPECT_GE(requests[CMD_GETRAW], 100);

    // Pairing: an answer (or time-out) belongs to the last request still open, once.
    uint64_t open = 0;
    std::map<uint64_t, const LineRow*> byRequest;
    std::set<uint64_t> closed;
    for (const LineRow& r : rows) {
        if (r.kind == RowKind::Request) {
            EXPECT_EQ(open, 0u) << "#" << r.seq << " went out with #" << open << " neither answered nor timed out";
            open = r.seq;
            byRequest[r.seq] = &r;
            continue;
        }
        if (r.answers == 0)
            continue;
        EXPECT_EQ(r.answers, open) << "#" << r.seq << " " << RowKindName(r.kind);
        EXPECT_TRUE(closed.insert(r.answers).second);
        EXPECT_GE(r.latency, 0.0);
        if (r.kind != RowKind::Timeout && r.kind != RowKind::Unanswered)
            EXPECT_EQ(r.code, r.kind == RowKind::Block ? byRequest[r.answers]->code : CodeWord(r));
        open = 0;
    }

    // A good line: each request's answer of the kind its command is answered with, whatever
    // word the sensor starts its frames with.
    const LineRow& first = *std::find_if(rows.begin(), rows.end(), [](const LineRow& r) { return r.kind == RowKind::Request; });
    for (const LineRow& r : rows) {
        if (r.answers == 0 || (Line().fault != FaultKind::None && r.answers == first.seq))
            continue;
        if (r.kind == RowKind::Unanswered) // STOP leaves a loop's last request open
            continue;
        const auto [kind, size] = Expected(byRequest[r.answers]->code);
        EXPECT_EQ(RowKindName(r.kind), std::string(RowKindName(kind))) << RowText(r);
        EXPECT_EQ(r.bytes.size(), size) << RowText(r);
    }
    if (Line().fault == FaultKind::None) {
        EXPECT_FALSE(std::any_of(rows.begin(), rows.end(), [](const LineRow& r) {
            return r.kind == RowKind::Garbage || r.kind == RowKind::Timeout || r.kind == RowKind::Dropped;
        }));
        return;
    }

    // The faulted first request, as the line carried its answer.
    const auto answer = std::find_if(rows.begin(), rows.end(), [&](const LineRow& r) { return r.answers == first.seq; });
    ASSERT_NE(answer, rows.end()) << "no row closes #" << first.seq;
    const auto [kind, size] = Expected(first.code);
    switch (Line().fault) {
    case FaultKind::Silent:
        EXPECT_EQ(answer->kind, RowKind::Timeout) << RowText(*answer);
        EXPECT_GE(answer->latency, TIMEOUT * 0.999);
        break;
    case FaultKind::Short:
        if (kind == RowKind::Block) {
            EXPECT_EQ(answer->kind, RowKind::Block);
            EXPECT_EQ(answer->bytes.size(), size - 1);
        } else { // the frame never filled: a time-out, and its bytes dropped by the next flush
            EXPECT_EQ(answer->kind, RowKind::Timeout) << RowText(*answer);
            EXPECT_TRUE(std::any_of(answer, rows.end(), [](const LineRow& r) {
                return r.kind == RowKind::Dropped && r.bytes.size() == size_t(FRAME_LEN - 1);
            }));
        }
        break;
    case FaultKind::Garbage: {
        EXPECT_EQ(answer->bytes.size(), size);
        if (kind != RowKind::Block) { // told by the code word of what came
            const int w = CodeWord(*answer);
            const RowKind told = w == 8 ? RowKind::Measurement
                                 : w == 18 || w == 19 ? RowKind::Stream
                                 : w <= 0             ? RowKind::NoData
                                 : CommandName(w)     ? RowKind::Answer
                                                      : RowKind::Garbage;
            EXPECT_EQ(answer->kind, told) << RowText(*answer);
        }
        break;
    }
    default:
        break;
    }
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<int, int>>& p)
{
    return std::string(kScenarios[std::get<0>(p.param)].name) + "_" + kLines[std::get<1>(p.param)].name;
}

INSTANTIATE_TEST_SUITE_P(ScenariosByLine, LineMonitorRows,
                         ::testing::Combine(::testing::Range(0, int(std::size(kScenarios))),
                                            ::testing::Range(0, int(std::size(kLines)))),
                         CaseName);

// The window: opened from the View menu it fills while RUN streams, follows, hides the
// measurements with one click, keeps no more than its ring holds, and nothing once closed.
class LineMonitorWindow : public MenuSensorTest {};

TEST_F(LineMonitorWindow, FillsWhileOpenAndForgetsWhenClosed)
{
    ASSERT_TRUE(StartSensor({"--freeze"}));
    HWTYPE = 1;
    softversion = 322;
    QAction* item = MenuEntry({"View", "Line monitor"});
    ASSERT_NE(item, nullptr);
    item->trigger();
    ASSERT_TRUE(LineMonitorShown());
    ASSERT_TRUE(LineMonitorOn());
    const int before = sensor->requestCount(CMD_GETRAW);
    RunLoop(PushRUN, sensor.get(), 40);
    Settle(0.15);
    const int heard = sensor->requestCount(CMD_GETRAW) - before;
    ASSERT_NE(LineMonitorRing(), nullptr);
    const LineRing& ring = *LineMonitorRing();
    int requests = 0;
    for (std::size_t i = 0; i < ring.size(); ++i)
        requests += ring[i].kind == RowKind::Request && ring[i].code == CMD_GETRAW;
    EXPECT_EQ(requests, heard);
    EXPECT_EQ(LineMonitorShownRows(), ring.size());
    CloseLineMonitor();
    EXPECT_FALSE(LineMonitorOn()); // the tap is gone: a closed monitor costs the line nothing
    EXPECT_EQ(LineMonitorRing(), nullptr);
}

// Where the line failed, the tool tips say where to look; the texts stay the system's own.
TEST_F(LineMonitorWindow, FailuresPointToTheMonitor)
{
    ASSERT_TRUE(StartSensor({"--freeze"}));
    HWTYPE = 1;
    softversion = 322;
    struct KeepTimeout {
        double saved = TIMEOUT;
        ~KeepTimeout() { TIMEOUT = saved; }
    } keep;
    TIMEOUT = 0.5;

    ShowStatus("Line Ok!");
    EXPECT_EQ(GetCtrlShownToolTip(pPA, PANEL_STATUS).find("View > Line monitor"), std::string::npos);
    sensor->setFault(sim::kAllCodes, {FaultKind::Silent, 0, 4, 1});
    PushGET(RAM, 0);
    std::string status;
    GetCtrlVal(pPA, PANEL_STATUS, status);
    EXPECT_TRUE(status.starts_with("Timeout")) << status;
    EXPECT_NE(GetCtrlShownToolTip(pPA, PANEL_STATUS).find("View > Line monitor"), std::string::npos) << status;
    ShowStatus("Line Ok!");
    EXPECT_EQ(GetCtrlShownToolTip(pPA, PANEL_STATUS).find("View > Line monitor"), std::string::npos);

    // Bad frames in the stream's figures: the strip's tool tip names the monitor.
    sensor->clearFaults();
    InitRS232DataExchange(1); // the stream resumes only with the sensor it identified
    HidePanel(pConn);
    sensor->setFault(CMD_GETRAW, {FaultKind::Garbage, 0, 4, -1, 0, 7});
    QMenuBar* bar = PanelWindow(pPA) ? PanelWindow(pPA)->findChild<QMenuBar*>() : nullptr;
    ASSERT_NE(bar, nullptr);
    std::string figures, tip;
    const double t0 = Timer();
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* strip = bar->findChild<QToolButton*>("dravBarStatus");
        if (!StreamFigures().empty() && strip) {
            figures = StreamFigures();
            tip = strip->toolTip().toStdString();
        }
        if (Timer() - t0 > 2.5) {
            CC_BTNStop(pPA, PANEL_STOP, Event::LeftClick, nullptr, 0, 0);
            CC_BTNStop(pPA, PANEL_STOP, Event::Commit, nullptr, 0, 0);
            poll.stop();
        }
    });
    // Unattended, the stream bridges the time-out each bad frame leaves and shows its figures.
    struct KeepUnattended {
        bool saved = unattendedStreams;
        ~KeepUnattended() { unattendedStreams = saved; }
    } keepUnattended;
    unattendedStreams = true;
    stop_flag = 1;
    poll.start();
    PushRUN();
    poll.stop();
    GetCtrlVal(pPA, PANEL_STATUS, status);
    ASSERT_FALSE(figures.empty()) << status << " after " << Timer() - t0 << " s";
    EXPECT_EQ(figures.find(" 0 bad frames"), std::string::npos) << figures;
    EXPECT_NE(tip.find("View > Line monitor"), std::string::npos) << figures << " | " << tip;
}

} // namespace

// The ring keeps the newest rows in order and counts the ones it dropped.
TEST(LineRingBound, KeepsTheNewestUnderALongStream)
{
    LineRing ring(1000);
    for (uint64_t s = 1; s <= 25'321; ++s)
        ring.push(LineRow{.seq = s, .bytes = std::vector<uint8_t>(36)});
    ASSERT_EQ(ring.size(), 1000u);
    EXPECT_EQ(ring.dropped(), 24'321u);
    for (std::size_t i = 0; i < ring.size(); ++i)
        ASSERT_EQ(ring[i].seq, 24'322u + i);
    ring.clear();
    EXPECT_EQ(ring.size(), 0u);
    EXPECT_EQ(ring.dropped(), 0u);
    EXPECT_EQ(kLineRingRows, 100'000u);
}
