// The window on a tcp:// line (a serial device server's raw port) against the virtual sensor on
// a loopback TCP port: Try to connect with the typed address, the baud-rate change refused,
// and a connection the sensor ends mid-stream read as an unplug.
#include <QLineEdit>
#include <QTest>

#include "fixture.h"
#include "frame_starts.h"

#include "app/conndialog.h"
#include "app/main.h"
#include "app/portlist.h"
#include "commands/gui.h"
#include "link/com232.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "params/parameter.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "platform/ui_testing.h"

namespace {

class TcpLineTest : public SensorTest {
protected:
    void TearDown() override
    {
        SensorTest::TearDown();
        SetCtrlVal(pConn, CONN_IPADDRESS, std::string());
        BindComPort(1, "");
        rs232device.clear();
        TIMEOUT = 1.5;
    }
    // The virtual sensor on a loopback port of its choosing, nothing bound or opened.
    void StartTcpSensor(std::vector<std::string> args = {})
    {
        std::vector<std::string> all = FrameStartArgs();
        all.insert(all.end(), {"--no-wire-time", "--tcp", "0"});
        all.insert(all.end(), args.begin(), args.end());
        sim::SimConfig cfg;
        std::string error;
        ASSERT_TRUE(sim::ParseSimArgs(all, cfg, error)) << error;
        sensor = std::make_unique<sim::VirtualSensor>(cfg);
        ASSERT_TRUE(sensor->start(error)) << error;
        address = sensor->devicePath();
    }
    // The dialog as the connect toggle opens it, on COM1 at 19200 baud.
    static void OpenDialog()
    {
        SetCtrlVal(pConn, CONN_PORT, uint16_t{1});
        SetCtrlVal(pConn, CONN_BAUDRATE, uint16_t{1});
        SetCtrlVal(pPA, PANEL_CONNECT, 1);
        ASSERT_EQ(OpenConnectionDialog(), 0);
    }
    static void TypeAddress(const std::string& text)
    {
        auto* field = qobject_cast<QLineEdit*>(GetCtrlInputWidget(pConn, CONN_IPADDRESS));
        ASSERT_NE(field, nullptr);
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, QString::fromStdString(text));
    }
    static void Click(int control)
    {
        QWidget* w = GetCtrlInputWidget(pConn, control);
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton);
    }
    static std::string LineField()
    {
        std::string s;
        GetCtrlVal(pPA, PANEL_LINE, s);
        return s;
    }

    std::string address; // tcp://127.0.0.1:PORT
};

using TcpLine = ForEachFrameStart<TcpLineTest>;

TEST_F(TcpLineTest, TryToConnectTakesTheTypedAddressAndReachesTheSensor)
{
    StartTcpSensor();
    OpenDialog();
    TypeAddress(" " + address.substr(6) + " "); // HOST:PORT as a person types it
    Click(CONN_TRY);

    EXPECT_EQ(ComPortDevice(1), address);
    EXPECT_EQ(rs232device, address); // what Accept would keep
    EXPECT_EQ(sensor->requestCount(CMD_ECHO), 1);
    EXPECT_EQ(ConnStatus(), std::string(TextOf(szVersion)));
    EXPECT_FALSE(Dimmed(pConn, CONN_ACCEPT));
    EXPECT_EQ(LineField(), address + ", 19200 baud");
    PushGET(RAM, 0);
    EXPECT_EQ(StatusLine(), "Parameter-frame received! - Line Ok!");

    // Opened again, the dialog shows what the COM number stands for.
    SetCtrlVal(pConn, CONN_IPADDRESS, std::string());
    SetCtrlVal(pPA, PANEL_CONNECT, 0);
    HidePanel(pConn);
    OpenDialog();
    std::string shown;
    GetCtrlVal(pConn, CONN_IPADDRESS, shown);
    EXPECT_EQ(shown, address);
}

TEST_F(TcpLineTest, AnAddressWithoutAPortIsRefusedAndNothingIsOpened)
{
    OpenDialog();
    TypeAddress("sensor-server");
    Click(CONN_TRY);
    EXPECT_EQ(ConnStatus(), "IP address: no port in tcp://sensor-server (tcp://HOST:PORT)");
    EXPECT_TRUE(Dimmed(pConn, CONN_ACCEPT));
    EXPECT_EQ(ComPortBinding(1), "");
    EXPECT_EQ(CloseCom(1), kPortNotOpen);
}

// The sensor would switch and the device server would not: nothing is sent, the user is told.
TEST_F(TcpLineTest, BaudRateChangeIsRefusedAndTheSensorKeepsItsRate)
{
    StartTcpSensor();
    BindComPort(1, address);
    rs232port = 1;
    ASSERT_EQ(InitRS232(1, 1), 0);
    ASSERT_EQ(InitRS232DataExchange(1), 1);
    OpenDialog();
    SetCtrlVal(pConn, CONN_BAUDRATE, uint16_t{4});
    Click(CONN_CHANGEBAUD);

    const std::string refusal =
        "Baud rate not changed: " + address + " is a raw TCP link, which cannot tell the serial device server a new rate";
    EXPECT_EQ(ConnStatus(), refusal);
    const std::vector<PopupCall> popups = TakePopupCalls();
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0].text, refusal + ".\nSet the line's rate on the serial device server.");
    EXPECT_EQ(sensor->requestCount(CMD_BAUDRATE), 0);
    EXPECT_EQ(sensor->baudIndex(), 1);
    EXPECT_EQ(ComBaudRate(1), 19200);
    EXPECT_EQ(rs232baudrate, 1);
    PushGET(RAM, 0);
    EXPECT_EQ(StatusLine(), "Parameter-frame received! - Line Ok!");
}

// The sensor ends the connection mid-stream: RUN ends and says the device went away.
TEST_P(TcpLine, PeerClosingMidStreamIsAnUnplug)
{
    TIMEOUT = 0.7;
    StartTcpSensor({"--unplug-after", "8"});
    BindComPort(1, address);
    rs232port = 1;
    ASSERT_EQ(InitRS232(1, 1), 0);
    PushRUN();
    EXPECT_EQ(stop_flag, -1);
    EXPECT_EQ(StatusLine(), "device unplugged: " + address);
    EXPECT_EQ(CommandButtonsDimmed(), 0);
    EXPECT_TRUE(sensor->unplugged());
    EXPECT_GE(sensor->requestCount(CMD_GETRAW), 4);
}

INSTANTIATE_TEST_SUITE_P(FrameStarts, TcpLine, TwoFrameStarts(), FrameStartName);

} // namespace
