// Values a stream left behind are marked as held and lose their tolerance colour, however the
// stream ended (STOP, a time-out) and whatever redraws the displays afterwards while nothing
// is measured (GET with the automatic threshold reads the stored curve and draws it).
#include "fixture.h"

#include <QTimer>

#include "app/main.h"
#include "commands/gui.h"
#include "gui/real_widgets.h"
#include "link/com232.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "params/parameter.h"
#include "platform/clock.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "views/held.h"

namespace {

struct Look {
    int bg = -1, text = -1;
};

Look LookOf(int control)
{
    Look l;
    GetCtrlAttribute(pPA, control, Attr::TextBgColor, l.bg);
    GetCtrlAttribute(pPA, control, Attr::TextColor, l.text);
    return l;
}

bool ToleranceColour(int bg) { return bg == VAL_RED || bg == VAL_DK_GREEN; }

class HeldColour : public SensorTest {
protected:
    void TearDown() override
    {
        TIMEOUT = 1.5;
        SensorTest::TearDown();
    }
};

TEST_F(HeldColour, HeldValuesShowNoToleranceColourHoweverTheStreamEndedAndWhateverRedrawsThem)
{
    struct Case {
        const char* what;
        bool timeOut;  // else STOP is clicked
        bool getAfter; // GET in the automatic threshold mode redraws the displays
    };
    const Case cases[] = {
        {"STOP", false, false},
        {"time-out", true, false},
        {"STOP, then GET", false, true},
        {"time-out, then GET", true, true},
    };
    ASSERT_TRUE(StartSensor());
    ASSERT_EQ(InitRS232DataExchange(1), 1);
    // The automatic threshold mode on the sensor: every GET then reads and draws its stored curve.
    parameter.videoThdMode = 1;
    sensor->setRamHalf(0, Half(0));
    sensor->setRamHalf(1, Half(1));
    TIMEOUT = 0.3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sensor->clearFaults();
        const int until = sensor->requestCount(CMD_GETRAW) + 20;
        Look live[2];
        const double start = Timer();
        QTimer poll;
        poll.setInterval(2);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (sensor->requestCount(CMD_GETRAW) < until && Timer() - start < 10.0)
                return;
            poll.stop();
            live[0] = LookOf(PANEL_MM);
            live[1] = LookOf(PANEL_PIXEL);
            if (c.timeOut)
                sensor->setFault(CMD_GETRAW, {sim::FaultKind::Silent});
            else
                ClickWidget(pPA, PANEL_STOP);
        });
        poll.start();
        ClickWidget(pPA, PANEL_RUN); // the stream runs inside the click
        poll.stop();
        EXPECT_EQ(StatusLine(), c.timeOut ? "Timeout RS232 Line!" : "Data-Transfer Stopped!");
        ASSERT_TRUE(ToleranceColour(live[0].bg) && ToleranceColour(live[1].bg)) << "no tolerance colour while live";

        if (c.getAfter) {
            sensor->clearFaults();
            const int reads = sensor->requestCount(CMD_READ64);
            ClickWidget(pPA, PANEL_GET);
            ASSERT_GT(sensor->requestCount(CMD_READ64), reads) << "the stored curve was not read";
        }

        EXPECT_TRUE(DisplaysHeld());
        const Look mm = LookOf(PANEL_MM), pixel = LookOf(PANEL_PIXEL);
        EXPECT_FALSE(ToleranceColour(mm.bg)) << mm.bg;
        EXPECT_FALSE(ToleranceColour(pixel.bg)) << pixel.bg;
        EXPECT_EQ(mm.bg, pixel.bg);
        EXPECT_NE(mm.text, live[0].text);
        EXPECT_NE(pixel.text, live[1].text);
        std::string line;
        GetCtrlVal(pPA, PANEL_LINE, line);
        EXPECT_NE(line.find("values held"), std::string::npos) << line;
    }
}

} // namespace
