// A port that cannot be used says why in the status line and the connection dialog, and a
// stream asked for on a port that is not open says so instead of waiting for a time-out.
#include "fixture.h"

#include "commands/gui.h"
#include "link/com232.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "platform/serial.h"
#include "platform/ui.h"

namespace {

TEST_F(SensorTest, APortHeldUnderAnotherNumberIsNamedAsInUseInBothStatusFields)
{
    ASSERT_TRUE(StartSensor());
    BindComPort(2, sensor->devicePath());
    EXPECT_EQ(InitRS232(2, 1), kCannotOpenPort);
    const std::string expected = "Cannot open port: " + sensor->devicePath() + " is in use by this program (another port number)";
    EXPECT_EQ(StatusLine(), expected);
    EXPECT_EQ(ConnStatus(), expected);
    EXPECT_EQ(TextOf(szStatus), expected.substr(0, szStatus.size() - 1));
    BindComPort(2, "");
}

TEST_F(SensorTest, AStreamOnAPortThatIsNotOpenSaysSo)
{
    ASSERT_TRUE(StartSensor());
    CloseCom(1);
    EXPECT_EQ(PushGETRAW(), 0);
    EXPECT_EQ(StatusLine(), "Port is not open");
    EXPECT_EQ(TextOf(szStatus), "Port is not open");
    EXPECT_EQ(sensor->requestCount(CMD_GETRAW), 0);

    // RUN itself ends at once with that text, not after a time-out with "Timeout".
    const double start = Timer();
    PushRUN();
    EXPECT_LT(Timer() - start, 1.0);
    EXPECT_EQ(StatusLine(), "Port is not open");
    EXPECT_EQ(stop_flag, -1);
}

} // namespace
