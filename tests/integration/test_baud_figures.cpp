// The rate on screen after the sensor's baud rate was changed in the connection dialog: the
// title, the line field, the scanned port list, the line share while RUN streams, the
// recording's context file and the MQTT sensor message all give the rate the port is open at,
// whether the dialog was then discarded (port and sensor stay at the new rate) or the new
// rate tried and accepted.
#include "fixture.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>

#include "app/main.h"
#include "app/menubar.h"
#include "app/portlist.h"
#include "commands/gui.h"
#include "commands/record.h"
#include "gui/real_widgets.h"
#include "link/com232.h"
#include "link/ops.h"
#include "mqtt_broker.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "platform/clock.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "platform/ui_testing.h"
#include "publish/mqtt.h"

namespace {

constexpr uint16_t k115200 = 4;

std::vector<SerialPortEntry> NoSystemPorts() { return {}; }

// What the window and its outputs say about the line.
struct Shown {
    std::string title, lineField, scanRate, status;
    std::string streamLineField, streamFigures; // while RUN streams: the line field, the menu bar's figures
    double framesPerSecond = -1.0, share = -1.0; // from "X frames/s, Y % of the line"
    long contextBaud = -1, mqttBaud = -1;        // -1: not there
};

class BaudFigures : public SensorTest {
protected:
    void SetUp() override
    {
        SensorTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        SetPortLister(NoSystemPorts);
        savedIni = appini_pathname;
        appini_pathname = dir.filePath("DRAV-Vovov.ini").toStdString();
        // With the wire time of each rate: the share of the line is then a share a line can carry.
        sim::SimConfig cfg;
        std::string error;
        ASSERT_TRUE(sim::ParseSimArgs({"--baud", "1"}, cfg, error)) << error;
        sensor = std::make_unique<sim::VirtualSensor>(cfg);
        ASSERT_TRUE(sensor->start(error)) << error;
        BindComPort(1, sensor->devicePath());
        rs232port = 1;
        rs232baudrate = 1;
        SetCtrlVal(pConn, CONN_PORT, uint16_t{1});
        SetCtrlVal(pConn, CONN_BAUDRATE, uint16_t{1});
        ASSERT_EQ(OpenSensorLine(), 0);
        ASSERT_EQ(LastIdentification().outcome, Identity::Served);
        InitPortList();
        if (mainMenuBar < 0)
            InstallMainMenu();
        ASSERT_GT(mainMenuBar, 0);
        DisplayPanel(pPA);
    }
    void TearDown() override
    {
        RecordStop();
        mqttSetting = {};
        ApplyMqttSetting();
        HidePanel(pConn);
        SetPortLister(nullptr);
        appini_pathname = savedIni;
        SensorTest::TearDown();
    }

    bool DialogShown() const
    {
        int v = 0;
        GetPanelAttribute(pConn, PanelAttr::Visible, v);
        return v == 1;
    }
    void ClickConnect()
    {
        ClickWidget(pPA, PANEL_CONNECT);
        ASSERT_TRUE(DialogShown());
    }
    // CONNECT, 115200, Change baud rate: the sensor and the port move to the new rate.
    void ChangeTo115200()
    {
        ClickConnect();
        ASSERT_TRUE(PickItem(pConn, CONN_BAUDRATE, k115200));
        ClickWidget(pConn, CONN_CHANGEBAUD);
        ASSERT_EQ(ConnStatus(), "Baudrate-change OK!");
        ASSERT_EQ(sensor->baudIndex(), k115200);
    }
    void Discard()
    {
        ClickWidget(pConn, CONN_ACCEPT); // dimmed: the click does nothing
        ASSERT_TRUE(DialogShown());
        ClickWidget(pConn, CONN_DISCARD);
        ASSERT_FALSE(DialogShown());
    }
    // The scanned row of the sensor's device: its rate column.
    std::string ScannedRate() const
    {
        int rows = 0;
        GetTableRowCount(pConn, CONN_PORTLIST, rows);
        for (int r = 0; r < rows; ++r) {
            std::string device, rate;
            GetTableCell(pConn, CONN_PORTLIST, r, COL_DEVICE, device);
            GetTableCell(pConn, CONN_PORTLIST, r, COL_BAUD, rate);
            if (device == sensor->devicePath())
                return rate;
        }
        return "no row";
    }

    // RUN with a recording (and publishing, where a broker is installed) until the line field
    // shows the stream's figures, then STOP; what everything said.
    Shown RunAndRead()
    {
        Shown s;
        GetPanelAttribute(pPA, PanelAttr::Title, s.title);
        GetCtrlVal(pPA, PANEL_LINE, s.lineField);
        s.scanRate = ScannedRate();
        s.status = StatusLine();
        std::unique_ptr<TestBroker> broker;
        std::unique_ptr<TestSubscriber> sub;
        if (BrokerAvailable()) {
            broker = std::make_unique<TestBroker>();
            EXPECT_TRUE(broker->Start());
            sub = std::make_unique<TestSubscriber>(broker->port(), "baud/#");
            EXPECT_TRUE(sub->WaitSubscribed());
            mqttSetting.on = true;
            mqttSetting.url = broker->url("baud");
            ApplyMqttSetting();
            EXPECT_TRUE(MqttRunning());
        }
        const std::string path = dir.filePath("rec.csv").toStdString();
        std::string error;
        EXPECT_TRUE(RecordStart(path, error)) << error;
        const double start = Timer();
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            GetMenuBarStatus(mainMenuBar, s.streamFigures);
            GetCtrlVal(pPA, PANEL_LINE, s.streamLineField);
            if (s.streamFigures.find("frames/s") != std::string::npos || Timer() - start > 10.0)
                stop_flag = 1;
        });
        poll.start();
        ClickWidget(pPA, PANEL_RUN); // the stream runs inside the click
        poll.stop();
        RecordStop();
        const QRegularExpressionMatch m = QRegularExpression(R"(([0-9.]+) frames/s, ([0-9]+) % of the line)")
                                              .match(QString::fromStdString(s.streamFigures));
        if (m.hasMatch()) {
            s.framesPerSecond = m.captured(1).toDouble();
            s.share = m.captured(2).toDouble();
        }
        QFile context(QString::fromStdString(path + ".json"));
        if (context.open(QIODevice::ReadOnly))
            s.contextBaud = QJsonDocument::fromJson(context.readAll())["sensor"]["baud"].toInteger(-1);
        if (sub) {
            EXPECT_TRUE(sub->WaitFor("baud/sensor", [](auto& on) { return !on.empty(); }));
            const auto sent = sub->on("baud/sensor");
            if (!sent.empty())
                s.mqttBaud = QJsonDocument::fromJson(QByteArray::fromStdString(sent.back().payload))["baud"]
                                 .toInteger(-1);
        }
        mqttSetting = {}; // before the broker goes
        ApplyMqttSetting();
        return s;
    }

    // Every figure names `rate`, and the share is the frames' share of that rate.
    void ExpectFiguresAt(const Shown& s, long rate, bool scanned)
    {
        const std::string baud = ", " + std::to_string(rate) + " baud";
        EXPECT_NE(s.title.find("COM1 = " + sensor->devicePath() + baud), std::string::npos) << s.title;
        EXPECT_EQ(s.lineField.rfind(sensor->devicePath() + baud, 0), 0u) << s.lineField;
        EXPECT_EQ(s.streamLineField.rfind(sensor->devicePath() + baud, 0), 0u) << s.streamLineField;
        ASSERT_GT(s.framesPerSecond, 0.0) << s.streamFigures;
        // A frame is a 36-byte request and a 36-byte answer of 10 bits a byte; the frames/s
        // figure is rounded to a tenth, the share to a whole per cent.
        EXPECT_NEAR(s.share, s.framesPerSecond * 72000.0 / rate, 1.0) << s.streamFigures;
        EXPECT_LE(s.share, 101.0) << "a line carries no more than itself: " << s.streamFigures;
        EXPECT_EQ(s.contextBaud, rate);
        if (BrokerAvailable()) {
            EXPECT_EQ(s.mqttBaud, rate);
        }
        if (scanned) {
            EXPECT_EQ(s.scanRate, std::to_string(rate));
        }
    }

    QTemporaryDir dir;
    std::string savedIni;
};

// Discard after a successful change leaves the port and the sensor at the new rate: the
// window says so and shows that rate everywhere; a scan afterwards reopens the line at it.
TEST_F(BaudFigures, DiscardAfterAChangeKeepsThePortAndEveryFigureAtTheNewRate)
{
    ClickConnect();
    ClickWidget(pConn, CONN_SCAN);
    ASSERT_EQ(ScannedRate(), "19200");
    ClickWidget(pConn, CONN_DISCARD);

    ChangeTo115200();
    Discard();

    EXPECT_EQ(StatusLine(), "Sensor and port remain at 115200 baud");
    EXPECT_EQ(ConnStatus(), "Sensor and port remain at 115200 baud");
    EXPECT_EQ(ComBaudRate(1), 115200);
    uint16_t shownIndex = 0;
    GetCtrlVal(pConn, CONN_BAUDRATE, shownIndex);
    EXPECT_EQ(shownIndex, 1) << "the dialog shows the settings it was opened with again";
    ExpectFiguresAt(RunAndRead(), 115200, true);

    // A scan tries the line's own rate first and leaves the line at it, answering.
    ClickConnect();
    const int echoes = sensor->requestCount(CMD_ECHO);
    ClickWidget(pConn, CONN_SCAN);
    EXPECT_EQ(ScannedRate(), "115200");
    EXPECT_EQ(sensor->requestCount(CMD_ECHO), echoes + 1);
    EXPECT_EQ(ComBaudRate(1), 115200);
    ClickWidget(pConn, CONN_DISCARD);
    ClickWidget(pPA, PANEL_GET);
    EXPECT_EQ(StatusLine(), "Parameter-frame received! - Line Ok!");
}

// After the Discard the new rate is tried and accepted: the settings file keeps it and the
// figures stay at it.
TEST_F(BaudFigures, TryAndAcceptAfterTheDiscardShowTheAcceptedRate)
{
    ChangeTo115200();
    Discard();

    ClickConnect();
    ASSERT_TRUE(PickItem(pConn, CONN_BAUDRATE, k115200));
    ClickWidget(pConn, CONN_TRY);
    ASSERT_FALSE(Dimmed(pConn, CONN_ACCEPT)) << ConnStatus();
    ClickWidget(pConn, CONN_ACCEPT);
    ASSERT_FALSE(DialogShown());

    QFile ini(QString::fromStdString(appini_pathname));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_TRUE(ini.readAll().startsWith("[CONNECTION]\r\nCOM Port = 1\r\nBAUDRATE = 4\r\n"));
    EXPECT_EQ(rs232baudrate, k115200);
    ExpectFiguresAt(RunAndRead(), 115200, false);
}

} // namespace
