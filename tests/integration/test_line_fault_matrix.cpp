// Every fault mode of the virtual sensor against every exchange (start-up, GET, SEND, RUN,
// VIDEO): the fault hits the exchange's first request only; the exchange ends within the
// time-out, shows its own good or fault text, and once the fault has cleared the same
// exchange works again. Unplugging the line in each exchange ends it the same way, and the
// exchange works again once a sensor is plugged in and the port reopened.
#include "fixture.h"

#include <QTimer>

#include <functional>
#include <set>

#include "app/main.h"
#include "commands/gui.h"
#include "link/com232.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "params/parameter.h"
#include "platform/serial.h"
#include "platform/ui.h"

namespace {

using sim::FaultKind;

constexpr const char* kGetOk = "Parameter-frame received! - Line Ok!";
constexpr const char* kSendOk = "Transmission successful - Line Ok!";
constexpr const char* kStopped = "Data-Transfer Stopped!";
constexpr const char* kTimeout = "Timeout-RS-232...";
constexpr const char* kLoopTimeout = "Timeout RS232 Line!";
constexpr const char* kNotSync = "read error - not sync byte 0xAA!";
// Beyond the time-out, what the loaded machine may add to one exchange.
constexpr double kSlack = 2.5;

struct Exchange {
    const char* name;
    std::function<void(const sim::VirtualSensor*)> run;
    std::set<std::string> good;     // texts of a working exchange
    std::set<std::string> faulted;  // texts of an exchange the fault ended
};

void Settle(double seconds)
{
    const double start = Timer();
    while (Timer() - start < seconds)
        ProcessSystemEvents();
}

// A loop runs until the sensor has answered three more requests, then STOP is pressed; a
// loop the fault ends stops by itself.
void RunLoop(void (*loop)(), const sim::VirtualSensor* sensor)
{
    const int start = sensor ? sensor->totalRequests() : 0;
    const double t0 = Timer();
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if ((sensor && !sensor->unplugged() && sensor->totalRequests() >= start + 4) || Timer() - t0 > 20.0) {
            CC_BTNStop(pPA, PANEL_STOP, Event::LeftClick, nullptr, 0, 0);
            CC_BTNStop(pPA, PANEL_STOP, Event::Commit, nullptr, 0, 0);
            poll.stop();
        }
    });
    poll.start();
    loop();
    poll.stop();
}

class LineFaultMatrix : public SensorTest, public ::testing::WithParamInterface<int> {
protected:
    std::string Status() const { return StatusLine(); }
    const Exchange& Ex() const;

    // Runs the exchange once; checks it ended in time with one of the texts.
    void RunChecked(const std::set<std::string>& texts, const char* what)
    {
        SCOPED_TRACE(what);
        ShowStatus("");
        stop_flag = 1;
        const double start = Timer();
        Ex().run(sensor.get());
        const double took = Timer() - start;
        const bool loop = Ex().good.count(kStopped) != 0;
        EXPECT_LT(took, (loop ? 20.0 : TIMEOUT) + kSlack) << "the exchange hung";
        EXPECT_TRUE(texts.count(Status())) << "status: " << Status();
    }

    void ExpectWorking()
    {
        RunChecked(Ex().good, "after the fault cleared");
        // A loop stopped by STOP leaves its last request unanswered; that answer must not
        // stand in for the first answer of the next run, whose request the fault swallows.
        Settle(0.2);
        FlushInQ(1);
        if (std::string(Ex().name) == "GET") {
            CopyVarsToPP(0);
            const auto ram = sensor->ramHalf(0);
            EXPECT_TRUE(std::equal(ram.begin(), ram.end(), pp.begin()));
        }
    }
};

const Exchange kExchanges[] = {
    {"start-up",
     [](const sim::VirtualSensor*) {
         InitRS232DataExchange(1);
         HidePanel(pConn);
     },
     {"DRAV-75 V3.22 virtual sensor"}, {kTimeout, kNotSync}},
    {"GET", [](const sim::VirtualSensor*) { PushGET(RAM, 0); }, {kGetOk}, {kTimeout}},
    {"SEND", [](const sim::VirtualSensor*) { PushSEND(RAM, 0); }, {kSendOk}, {kTimeout}},
    {"RUN", [](const sim::VirtualSensor* s) { RunLoop(PushRUN, s); }, {kStopped}, {kLoopTimeout}},
    {"VIDEO", [](const sim::VirtualSensor* s) { RunLoop(PushVIDEO, s); }, {kStopped}, {kLoopTimeout}},
};

const Exchange& LineFaultMatrix::Ex() const { return kExchanges[GetParam()]; }

struct FaultCase {
    const char* name;
    sim::Fault fault;
    bool ends;      // the exchange surely fails
    bool mayEnd;    // it may fail (random bytes can read as anything)
};

const FaultCase kFaults[] = {
    {"silent", {FaultKind::Silent, 0, 4, 1}, true, true},
    {"late", {FaultKind::Late, TIMEOUT + 0.3, 4, 1}, true, true},
    {"short", {FaultKind::Short, 0, 4, 1}, true, true},
    {"long", {FaultKind::Long, 0, 7, 1}, false, false},
    {"garbage", {FaultKind::Garbage, 0, 4, 1}, false, true},
    {"flood", {FaultKind::Flood, 0.3, 4, 1}, false, true},
};

TEST_P(LineFaultMatrix, EveryFaultEndsInTimeAndTheNextExchangeWorks)
{
    ASSERT_TRUE(StartSensor({"--freeze"}));
    HWTYPE = 1;
    softversion = 322;
    ExpectWorking();
    for (const FaultCase& f : kFaults) {
        SCOPED_TRACE(f.name);
        sensor->setFault(sim::kAllCodes, f.fault);
        std::set<std::string> texts;
        if (!f.ends)
            texts.insert(Ex().good.begin(), Ex().good.end());
        if (f.mayEnd)
            texts.insert(Ex().faulted.begin(), Ex().faulted.end());
        RunChecked(texts, "with the fault");
        // The fault clears: a late answer or a flood has passed, the line is quiet again.
        Settle(f.fault.kind == FaultKind::Late ? f.fault.seconds - TIMEOUT + 0.3 : 0.35);
        FlushInQ(1);
        ExpectWorking();
    }
}

TEST_P(LineFaultMatrix, UnpluggedLineEndsInTimeAndAReopenedPortWorks)
{
    ASSERT_TRUE(StartSensor({"--freeze", "--unplug-after", "1"}));
    HWTYPE = 1;
    softversion = 322;
    EXPECT_EQ(CheckComLine(1), 1); // the one request the line answers
    const double start = Timer();
    while (!sensor->unplugged() && Timer() - start < 5.0)
        ProcessSystemEvents();
    ASSERT_TRUE(sensor->unplugged());
    std::set<std::string> texts = Ex().faulted;
    texts.insert("device unplugged: " + sensor->devicePath()); // RUN says why it ended
    RunChecked(texts, "unplugged");

    CloseCom(1);
    sensor->stop();
    ASSERT_TRUE(StartSensor({"--freeze"}));
    ExpectWorking();
}

std::string ExchangeName(const ::testing::TestParamInfo<int>& p)
{
    static const char* const kNames[] = {"StartUp", "Get", "Send", "Run", "Video"};
    return kNames[p.param];
}

INSTANTIATE_TEST_SUITE_P(Exchanges, LineFaultMatrix, ::testing::Range(0, 5), ExchangeName);

} // namespace
