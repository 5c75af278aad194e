// Finding the sensor: the scan over several lines (virtual sensors at different rates, a
// silent line, a device that is not there), the connection dialog's port list and Scan
// button, choosing a row, and the Device key of the settings file across a restart.
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QProcess>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include "app/appini.h"
#include "app/conndialog.h"
#include "app/main.h"
#include "app/portlist.h"
#include "commands/maintenance.h"
#include "fixture.h"
#include "link/com232.h"
#include "link/portscan.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "params/parameter.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "platform/ui_testing.h"
#include "views/rollgraph.h"
#include "views/video.h"

namespace {

std::unique_ptr<sim::VirtualSensor> StartSim(int baudIndex, std::vector<std::string> extra = {})
{
    std::vector<std::string> args{"--no-wire-time", "--baud", std::to_string(baudIndex)};
    args.insert(args.end(), extra.begin(), extra.end());
    sim::SimConfig cfg;
    std::string error;
    if (!sim::ParseSimArgs(args, cfg, error))
        return nullptr;
    auto s = std::make_unique<sim::VirtualSensor>(cfg);
    return s->start(error) ? std::move(s) : nullptr;
}

Script Silent()
{
    return [](const std::vector<uint8_t>&) { return std::vector<Chunk>{}; };
}

// The dialog sees no port of the machine: tests send no frame to its real serial lines.
std::vector<SerialPortEntry> NoSystemPorts() { return {}; }

class PortScan : public SensorTest {
protected:
    void SetUp() override
    {
        SensorTest::SetUp();
        SetPortLister(NoSystemPorts);
    }
    void TearDown() override
    {
        for (int p : {1, 3, 7})
            CloseCom(p), BindComPort(p, "");
        rs232device.clear();
        SetPortLister(nullptr);
        SensorTest::TearDown();
    }

    // Row of the dialog's port list that shows `device`, or -1.
    static int RowOf(const std::string& device)
    {
        int rows = 0;
        GetTableRowCount(pConn, CONN_PORTLIST, rows);
        for (int r = 0; r < rows; ++r) {
            std::string d;
            GetTableCell(pConn, CONN_PORTLIST, r, COL_DEVICE, d);
            if (d == device)
                return r;
        }
        return -1;
    }
    static std::string Cell(int row, int column)
    {
        std::string text;
        GetTableCell(pConn, CONN_PORTLIST, row, column, text);
        return text;
    }
    // A person's double click on a row of the real table.
    static void DoubleClickRow(int row)
    {
        auto* table = qobject_cast<QTableWidget*>(GetCtrlInputWidget(pConn, CONN_PORTLIST));
        ASSERT_NE(table, nullptr);
        const QRect r = table->visualItemRect(table->item(row, COL_DEVICE));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, r.center());
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, r.center());
        QTest::mouseRelease(table->viewport(), Qt::LeftButton, {}, r.center()); // QTest's leaves it held
    }
};

TEST_F(PortScan, FindsEachSensorOnItsDeviceAndRateAmongSeveralLinesAndLeavesTheProgramAsItWas)
{
    auto a = StartSim(1);                         // DRAV-75, V3.22, 19200 baud
    auto b = StartSim(4, {"--model", "QA-50", "--firmware", "321"}); // 115200 baud
    ASSERT_TRUE(a && b);
    ScriptedLine silent(Silent());
    ASSERT_FALSE(silent.devicePath().empty());
    const std::string missing = "/dev/no-such-tty-for-the-scan";

    rs232port = 3;
    CopyText(szVersion, "before the scan");
    const uint16_t typeBefore = ccdtype, pixelsBefore = ccdvirtpixel;
    const std::vector<std::string> devices{silent.devicePath(), missing, a->devicePath(), b->devicePath()};
    const std::vector<int> rates{4, 1};
    std::vector<std::pair<std::string, int>> tried;
    const auto hits = ScanForSensors(devices, rates, [&](const std::string& d, int baud) {
        tried.emplace_back(d, baud);
        return true;
    });

    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].device, a->devicePath());
    EXPECT_EQ(hits[0].baudIndex, 1);
    EXPECT_EQ(hits[0].summary, "DRAV-75, firmware V3.22");
    EXPECT_EQ(hits[0].model, "DRAV-75");
    EXPECT_EQ(hits[0].firmware, "3.22");
    EXPECT_EQ(hits[0].firmwareText, "DRAV-75 V3.22 virtual sensor");
    EXPECT_EQ(hits[1].device, b->devicePath());
    EXPECT_EQ(hits[1].baudIndex, 4);
    EXPECT_EQ(hits[1].summary, "K-VEM-QA-50, firmware V3.21");
    EXPECT_EQ(hits[1].model, "K-VEM-QA-50");
    // A device that does not open is tried once; a line that answered is not tried further.
    const std::vector<std::pair<std::string, int>> expected{
        {silent.devicePath(), 4}, {silent.devicePath(), 1}, {missing, 4},
        {a->devicePath(), 4}, {a->devicePath(), 1}, {b->devicePath(), 4}};
    EXPECT_EQ(tried, expected);
    // Each sensor heard the line check only at its own rate.
    EXPECT_EQ(a->requestCount(CMD_ECHO), 1);
    EXPECT_EQ(b->requestCount(CMD_ECHO), 1);
    // The program's identification is untouched and the scan's port is closed.
    EXPECT_EQ(TextOf(szVersion), "before the scan");
    EXPECT_EQ(ccdtype, typeBefore);
    EXPECT_EQ(ccdvirtpixel, pixelsBefore);
    EXPECT_EQ(GetInQLen(3), kPortNotOpen);
}

TEST_F(PortScan, ScanButtonListsTheSensorAndAChosenRowIsRememberedAcrossARestart)
{
    // The sensor in use answers at 57600 although the program still expects 19200.
    auto s = StartSim(3);
    ASSERT_TRUE(s);
    BindComPort(1, s->devicePath());
    rs232port = 1;
    rs232baudrate = 1;
    SetCtrlVal(pConn, CONN_PORT, uint16_t{1});
    SetCtrlVal(pConn, CONN_BAUDRATE, uint16_t{1});
    ASSERT_EQ(InitRS232(1, 1), 0);
    InitPortList();
    DisplayPanel(pConn);

    QTest::mouseClick(GetCtrlInputWidget(pConn, CONN_SCAN), Qt::LeftButton);
    const int row = RowOf(s->devicePath());
    ASSERT_GE(row, 0);
    EXPECT_EQ(Cell(row, COL_SENSOR), "DRAV-75, firmware V3.22 (DRAV-75 V3.22 virtual sensor)");
    EXPECT_EQ(Cell(row, COL_BAUD), "57600");
    EXPECT_EQ(Cell(row, COL_COM), "COM1");
    EXPECT_EQ(ConnStatus(), "Scan: 1 sensor found");
    EXPECT_GE(GetInQLen(1), 0) << "the port in use is open again";

    // Choosing the row binds the dialog's COM number (7) and takes the sensor's rate.
    SetCtrlVal(pConn, CONN_PORT, uint16_t{7});
    DoubleClickRow(RowOf(s->devicePath()));
    EXPECT_EQ(ComPortDevice(7), s->devicePath());
    uint16_t baud = 0;
    GetCtrlVal(pConn, CONN_BAUDRATE, baud);
    EXPECT_EQ(baud, 3);

    // Accept remembers it; the written file keeps the old keys readable as before.
    QTemporaryDir dir;
    const std::string saved = appini_pathname;
    appini_pathname = dir.filePath("DRAV-Vovov.ini").toStdString();
    ClickCtrl(pConn, CONN_ACCEPT);
    QFile f(QString::fromStdString(appini_pathname));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.startsWith(QByteArray("[CONNECTION]\r\nCOM Port = 7\r\nBAUDRATE = 3\r\nDevice = ") +
                                QByteArray::fromStdString(s->devicePath()) + "\r\n"))
        << text.toStdString();

    // Start-up again: no binding left, the file binds COM7, and the sensor is identified.
    CloseCom(1);
    BindComPort(7, "");
    rs232device.clear();
    rs232port = 1;
    ReadAppVarFromIniFile(&parameter, appini_pathname);
    appini_pathname = saved;
    EXPECT_EQ(rs232port, 7);
    EXPECT_EQ(ComPortDevice(7), s->devicePath());
    ASSERT_EQ(OpenComLine(rs232port, rs232baudrate), 0);
    EXPECT_EQ(InitRS232DataExchange(rs232port), 1);
    std::string line;
    GetCtrlVal(pPA, PANEL_LINE, line);
    EXPECT_EQ(line, s->devicePath() + ", 57600 baud");
    HidePanel(pConn);
}

TEST_F(PortScan, DiscardUndoesTheBindingOfAChosenRow)
{
    auto s = StartSim(1);
    ASSERT_TRUE(s);
    BindComPort(1, "/dev/the-old-device");
    rs232port = 1;
    SetCtrlVal(pConn, CONN_PORT, uint16_t{1});
    SetCtrlVal(pPA, PANEL_CONNECT, 1); // the toggle as a click leaves it
    OpenConnectionDialog();
    BindComPort(3, s->devicePath()); // listed because a COM number stands for it
    rs232port = 3;
    InitPortList();
    rs232port = 1;
    ASSERT_GE(RowOf(s->devicePath()), 0);
    DoubleClickRow(RowOf(s->devicePath()));
    EXPECT_EQ(ComPortDevice(1), s->devicePath());
    ClickCtrl(pConn, CONN_DISCARD);
    EXPECT_EQ(ComPortDevice(1), "/dev/the-old-device");
    EXPECT_TRUE(rs232device.empty());
}

TEST_F(PortScan, OnlyADevicePathOrAnAddressIsTakenFromTheSettingsFile)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("DRAV-Vovov.ini").toStdString();
    struct Case {
        const char* device;
        bool taken;
    };
    const Case cases[] = {
        {"/dev/ttyUSB0", true},   {"/dev/serial/by-id/usb-adapter-if00", true},
        {"/etc/passwd", false},   {"/dev/../etc/passwd", false},
        {"ttyUSB0", false},       {"\"\"", false},
        // A serial device server's address: only the well-formed one.
        {"tcp://10.0.0.7:4001", true}, {"tcp://10.0.0.7", false}, {"tcp://:4001", false},
        {"tcp://10.0.0.7:0", false},   {"tcp://../etc:4001", false},
    };
    for (const Case& c : cases) {
        QFile f(QString::fromStdString(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray("[CONNECTION]\r\nCOM Port = 3\r\nBAUDRATE = 2\r\nDevice = ") + c.device + "\r\n");
        f.close();
        BindComPort(3, "");
        rs232device.clear();
        ReadAppVarFromIniFile(&parameter, path);
        EXPECT_EQ(rs232port, 3) << c.device;
        EXPECT_EQ(rs232baudrate, 2) << c.device;
        EXPECT_EQ(ComPortBinding(3), c.taken ? std::string(c.device) : std::string()) << c.device;
    }
    // A binding from the command line wins over the file.
    BindComPort(3, "/dev/from-the-command-line");
    ReadAppVarFromIniFile(&parameter, path);
    EXPECT_EQ(ComPortBinding(3), "/dev/from-the-command-line");
}

TEST(PortList, ListPortsPrintsOneTabSeparatedLinePerPortWithoutAWindow)
{
    QProcess p;
    p.setProcessEnvironment([] {
        auto env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM"); // no platform at all: no window may be needed
        return env;
    }());
    p.start(DRAV_EXE, {"--list-ports"});
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    const auto ports = ListSerialPorts();
    ASSERT_EQ(lines.size(), qsizetype(ports.size()));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].count('\t'), 3) << lines[i].toStdString();
        EXPECT_EQ(lines[i].section('\t', 0, 0).toStdString(), ports[size_t(i)].device);
    }
}

TEST(PortList, PortLineKeepsItsColumnsWhateverTheFieldsHold)
{
    SerialPortEntry e{"/dev/ttyUSB0", "USB\tSerial\nAdapter", "Maker", 0x0403, 0x6001};
    EXPECT_EQ(PortLine(e), "/dev/ttyUSB0\tUSB Serial Adapter\tMaker\t0403:6001");
    e.vendorId.reset();
    EXPECT_EQ(PortLine(e), "/dev/ttyUSB0\tUSB Serial Adapter\tMaker\t");
}

} // namespace

namespace {

// Not a check: writes the README's pictures of the window and the connection dialog when
// run on purpose (--gtest_also_run_disabled_tests, DRAV_SHOT_DIR=<directory>).
TEST_F(PortScan, DISABLED_ScreenshotsForTheReadme)
{
    const QString dir = qEnvironmentVariable("DRAV_SHOT_DIR", ".");
    auto s = StartSim(1);
    ASSERT_TRUE(s);
    BindComPort(1, s->devicePath());
    rs232port = 1;
    ASSERT_EQ(InitRS232(1, 1), 0);
    ASSERT_EQ(InitRS232DataExchange(1), 1);
    InitGUI();
    CopyText(szSoftName, "DRAV-Vovov");
    CopyText(szSoftVersion, "Version 3.22");
    ShowLogo(0);
    for (int p : {pPara1, pPara2, pDiag, pCalib})
        SetPanelPos(p, 105, 8);
    SetCtrlAttribute(pConn, CONN_ACCEPT, Attr::Dimmed, 0);
    DisplayPanel(pPA);
    DisplayPanel(pPara1);
    SetPanelSize(pPA, 700, 1040);
    SetCtrlAttribute(pPA, PANEL_VIDEOGRAPH, Attr::Visible, 0);
    SetCtrlAttribute(pPA, PANEL_ROLLGRAPH, Attr::Visible, 1);
    SetCtrlAttribute(pPA, PANEL_ZOOM, Attr::Visible, 1);
    SetCtrlVal(pPA, PANEL_ZOOM, 1);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(PushGETRAW(), 8);
        PlotVIDEOBarGraph();
        PlotRAWGraph();
    }
    ShowStatus("Line Ok!");
    ProcessSystemEvents();
    EXPECT_TRUE(GetPanelWidget(pPA)->grab().save(dir + "/main-window.png"));

    SetCtrlVal(pPA, PANEL_CONNECT, 1);
    OpenConnectionDialog();
    QTest::mouseClick(GetCtrlInputWidget(pConn, CONN_SCAN), Qt::LeftButton);
    ProcessSystemEvents();
    EXPECT_TRUE(GetPanelWidget(pConn)->grab().save(dir + "/connection-dialog.png"));
    HidePanel(pConn);
    HidePanel(pPA);
}

} // namespace
