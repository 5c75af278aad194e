// Connection dialog against virtual sensors: trying another port, accepting and discarding
// the settings, and moving the line to another baud rate together with the sensor.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <QComboBox>
#include <QTest>

#include "fixture.h"

#include "app/conndialog.h"
#include "app/main.h"
#include "commands/gui.h"
#include "commands/maintenance.h"
#include "link/com232.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "params/parameter.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "platform/ui_testing.h"

namespace fs = std::filesystem;

namespace {

constexpr int kOtherPort = 2;
constexpr const char* kOldFirmwareEnding = ", not supported in firmware V3.21";

// As a person edits a numeric field: everything in it selected, the new number typed, Enter.
void TypeInto(int panel, int control, const QString& text)
{
    QWidget* w = GetCtrlInputWidget(panel, control);
    ASSERT_NE(w, nullptr);
    w->setFocus();
    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(w, text);
    QTest::keyClick(w, Qt::Key_Return);
}

// Picks a drop-down entry by its label with the keyboard, as a person does on a focused one.
void PickItem(int panel, int control, const QString& label)
{
    auto* box = qobject_cast<QComboBox*>(GetCtrlInputWidget(panel, control));
    ASSERT_NE(box, nullptr);
    const int at = box->findText(label);
    ASSERT_GE(at, 0) << label.toStdString();
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Home);
    for (int i = 0; i < at; ++i)
        QTest::keyClick(box, Qt::Key_Down);
}

void ClickButton(int panel, int control)
{
    QWidget* w = GetCtrlInputWidget(panel, control);
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(w, Qt::LeftButton);
}

std::string WindowTitle()
{
    std::string title;
    GetPanelAttribute(pPA, PanelAttr::Title, title);
    return title;
}

class ConnectionTest : public SensorTest {
protected:
    void SetUp() override
    {
        SensorTest::SetUp();
        SetCtrlAttribute(pConn, CONN_TRY, Attr::Dimmed, 0);
    }
    void TearDown() override
    {
        CloseCom(kOtherPort);
        if (other)
            other->stop();
        SensorTest::TearDown();
    }

    // A second virtual sensor on the other port number.
    bool StartOther(const std::vector<std::string>& args)
    {
        std::vector<std::string> all = {"--no-wire-time"};
        all.insert(all.end(), args.begin(), args.end());
        sim::SimConfig cfg;
        std::string error;
        if (!sim::ParseSimArgs(all, cfg, error))
            return false;
        other = std::make_unique<sim::VirtualSensor>(cfg);
        if (!other->start(error))
            return false;
        BindComPort(kOtherPort, other->devicePath());
        return true;
    }

    // The dialog as the connect toggle opens it, showing `port` and `baud`.
    void OpenDialog(uint16_t port, uint16_t baud)
    {
        SetCtrlVal(pConn, CONN_PORT, port);
        SetCtrlVal(pConn, CONN_BAUDRATE, baud);
        SetCtrlVal(pPA, PANEL_CONNECT, 1); // the click has ticked it
        ASSERT_EQ(OpenConnectionDialog(), 0);
    }

    static int PanelVisible(int panel)
    {
        int v = -1;
        GetPanelAttribute(panel, PanelAttr::Visible, v);
        return v;
    }
    static std::string ToolTip(int panel, int control)
    {
        std::string tip;
        GetCtrlAttribute(panel, control, Attr::ToolTip, tip);
        return tip;
    }
    static int Commit(UiCallback cb, int control)
    {
        return cb(pConn, control, Event::Commit, nullptr, 0, 0);
    }

    std::unique_ptr<sim::VirtualSensor> other;
};

TEST_F(ConnectionTest, TryToConnectIdentifiesTheNewSensorAndRefreshesTheLook)
{
    ASSERT_TRUE(StartSensor());
    ASSERT_EQ(InitRS232DataExchange(1), 1);
    InitGUI();
    EXPECT_FALSE(ToolTip(pDiag, DIAG_PTRIG_MODE).ends_with(kOldFirmwareEnding));
    ASSERT_TRUE(StartOther({"--firmware", "321"}));
    const int firstSensorRequests = sensor->totalRequests();

    OpenDialog(kOtherPort, 1);
    EXPECT_TRUE(Dimmed(pConn, CONN_ACCEPT));
    DimmButtons(1);
    stop_flag = 0; // a stream would be told to end
    EXPECT_EQ(Commit(CC_CBTNTryToConnect, CONN_TRY), 0);

    EXPECT_EQ(stop_flag, 1);
    EXPECT_EQ(rs232port, kOtherPort);
    EXPECT_EQ(rs232portOld, 1);
    EXPECT_FALSE(Dimmed(pConn, CONN_ACCEPT));
    EXPECT_EQ(CommandButtonsDimmed(), 0);
    EXPECT_EQ(softversion, 321);
    EXPECT_EQ(other->requestCount(CMD_ECHO), 1);
    EXPECT_EQ(Half(0), other->ramHalf(0));
    EXPECT_EQ(ConnStatus(), std::string(TextOf(szVersion)));
    // The look follows the new sensor's firmware.
    EXPECT_TRUE(ToolTip(pDiag, DIAG_PTRIG_MODE).ends_with(kOldFirmwareEnding));
    // The previous port is closed and its sensor hears nothing more.
    EXPECT_EQ(CloseCom(1), kPortNotOpen);
    EXPECT_EQ(sensor->totalRequests(), firstSensorRequests);
    EXPECT_EQ(PanelVisible(pConn), 1);
}

TEST_F(ConnectionTest, TryToConnectWithoutAnIdentifiedSensorKeepsAcceptDimmed)
{
    struct Case {
        const char* name;
        std::vector<std::string> args; // empty: a line that never answers
        bool buttonsDimmed;
        size_t popups;
    };
    const Case cases[] = {
        {"silent line", {}, true, 0},
        {"sibling family", {"--family", "nx"}, true, 1},
        {"old firmware", {"--firmware", "302"}, true, 1},
    };
    ASSERT_TRUE(StartSensor());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloseCom(kOtherPort);
        rs232port = 1;
        ScriptedLine silent([](const std::vector<uint8_t>&) { return std::vector<Chunk>{}; });
        if (c.args.empty())
            BindComPort(kOtherPort, silent.devicePath());
        else
            ASSERT_TRUE(StartOther(c.args));
        OpenDialog(kOtherPort, 1);
        SetCtrlAttribute(pConn, CONN_ACCEPT, Attr::Dimmed, 0);
        DimmButtons(0);
        TakePopupCalls();

        Commit(CC_CBTNTryToConnect, CONN_TRY);

        EXPECT_TRUE(Dimmed(pConn, CONN_ACCEPT));
        EXPECT_EQ(CommandButtonsDimmed(), c.buttonsDimmed ? 1 : 0);
        EXPECT_EQ(TakePopupCalls().size(), c.popups);
        EXPECT_EQ(PanelVisible(pConn), 1);
        int toggle = 0;
        GetCtrlVal(pPA, PANEL_CONNECT, toggle);
        EXPECT_EQ(toggle, 1);
        EXPECT_EQ(ConnStatus(), StatusLine());
        if (c.args.empty()) {
            EXPECT_EQ(ConnStatus(), "Timeout-RS-232...");
        }
        if (other)
            other->stop();
        other.reset();
    }
}

TEST_F(ConnectionTest, TryToConnectToAMissingPortLeavesNoPortOpen)
{
    ASSERT_TRUE(StartSensor());
    constexpr int kMissing = 9;
    BindComPort(kMissing, "/nonexistent/drav-line");
    OpenDialog(kMissing, 1);
    SetCtrlAttribute(pConn, CONN_ACCEPT, Attr::Dimmed, 0);

    Commit(CC_CBTNTryToConnect, CONN_TRY);

    EXPECT_TRUE(Dimmed(pConn, CONN_ACCEPT));
    EXPECT_EQ(rs232port, kMissing);
    EXPECT_EQ(CloseCom(1), kPortNotOpen);
    EXPECT_EQ(CloseCom(kMissing), kPortNotOpen);
    EXPECT_NE(ConnStatus(), "Init RS-232-COM-Port ...");
    EXPECT_EQ(ConnStatus(), StatusLine());
    EXPECT_EQ(sensor->totalRequests(), 0);
    // The status keeps the platform's text, then the cause; title and dialog name the device
    // that was tried.
    EXPECT_EQ(StatusLine(), "No serial port found: no such device: /nonexistent/drav-line");
    const std::string line = "COM9 = /nonexistent/drav-line, 19200 baud";
    EXPECT_EQ(WindowTitle(), "DRAV-Vovov - " + line);
    std::string note;
    GetCtrlVal(pConn, textIDline, note);
    EXPECT_EQ(note, line);
}

TEST_F(ConnectionTest, AcceptWritesTheSettingsFileAndClosesTheDialog)
{
    const fs::path dir = fs::temp_directory_path() / ("drav-accept-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    appini_pathname = (dir / "DRAV-Vovov.ini").string();
    ASSERT_TRUE(StartSensor());
    ASSERT_TRUE(StartOther({}));
    OpenDialog(kOtherPort, 1);
    SetCtrlAttribute(pConn, CONN_HELP, Attr::Visible, 1);
    Commit(CC_CBTNTryToConnect, CONN_TRY);
    ASSERT_FALSE(Dimmed(pConn, CONN_ACCEPT));

    SetCtrlVal(pConn, CONN_BAUDRATE, uint16_t{4}); // changed after the try: Accept reads it again
    Commit(CC_CBTNAcceptComSetting, CONN_ACCEPT);

    std::ifstream in(appini_pathname, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_TRUE(text.str().starts_with("[CONNECTION]\r\nCOM Port = 2\r\nBAUDRATE = 4\r\n")) << text.str();
    EXPECT_EQ(rs232port, kOtherPort);
    EXPECT_EQ(rs232baudrate, 4);
    EXPECT_EQ(PanelVisible(pConn), 0);
    int visible = -1, toggle = -1;
    GetCtrlAttribute(pConn, CONN_HELP, Attr::Visible, visible);
    GetCtrlVal(pPA, PANEL_CONNECT, toggle);
    EXPECT_EQ(visible, 0);
    EXPECT_EQ(toggle, 0);
    EXPECT_EQ(CloseCom(kOtherPort), 0); // Accept leaves the port as the try opened it
    fs::remove_all(dir);
}

TEST_F(ConnectionTest, DiscardAfterATryRestoresTheSettingsButNotThePort)
{
    ASSERT_TRUE(StartSensor());
    ASSERT_TRUE(StartOther({}));
    rs232baudrate = 1;
    OpenDialog(kOtherPort, 1);
    Commit(CC_CBTNTryToConnect, CONN_TRY);
    ASSERT_EQ(rs232port, kOtherPort);

    Commit(CC_CBTNDiscardComSetting, CONN_DISCARD);

    uint16_t port = 0, baud = 0;
    GetCtrlVal(pConn, CONN_PORT, port);
    GetCtrlVal(pConn, CONN_BAUDRATE, baud);
    EXPECT_EQ(rs232port, 1);
    EXPECT_EQ(port, 1);
    EXPECT_EQ(baud, 1);
    EXPECT_TRUE(Dimmed(pConn, CONN_ACCEPT));
    EXPECT_EQ(PanelVisible(pConn), 0);
    EXPECT_EQ(CloseCom(kOtherPort), 0); // the port the try opened stays open
}

TEST_F(ConnectionTest, BaudRateChangeMovesTheLineWithTheSensor)
{
    ASSERT_TRUE(StartSensor());
    rs232baudrate = 1;
    for (uint16_t index : {4, 1, 0, 4}) {
        SCOPED_TRACE(index);
        SetCtrlVal(pConn, CONN_PORT, uint16_t{1});
        SetCtrlVal(pConn, CONN_BAUDRATE, index);
        SetCtrlAttribute(pConn, CONN_TRY, Attr::Dimmed, 1);

        EXPECT_EQ(CC_CBTNChangeBaudRate(pConn, CONN_CHANGEBAUD, Event::Commit, nullptr, 0, 0), 0);

        EXPECT_EQ(ConnStatus(), "Baudrate-change OK!");
        EXPECT_EQ(StatusLine(), "Baudrate-change OK!");
        EXPECT_EQ(sensor->baudIndex(), index);
        EXPECT_EQ(rs232baudrate, index);
        EXPECT_FALSE(Dimmed(pConn, CONN_TRY));
        // The sensor now hears only the new rate; the program follows it.
        PushGET(RAM, 0);
        EXPECT_EQ(StatusLine(), "Parameter-frame received! - Line Ok!");
    }
    EXPECT_EQ(sensor->requestCount(CMD_BAUDRATE), 4);
}

// A port number typed into the field but never tried names no open line: the change goes to
// the sensor on the open port, answered or not, and the program keeps that port.
TEST_F(ConnectionTest, BaudRateChangeActsOnTheOpenPortWhateverThePortFieldShows)
{
    ASSERT_TRUE(StartSensor());
    BindComPort(7, "/nonexistent/drav-line-7");
    DisplayPanel(pPA);
    DisplayPanel(pConn);
    struct Case {
        const char* what;
        bool answered;
        const char* rate;
        int indexAfter; // the line's rate afterwards
        const char* status;
    };
    // The unanswered change comes last: the virtual sensor switches but its answer is lost,
    // so the sensor no longer hears the line's rate after it.
    const Case cases[] = {
        {"answered", true, "57600", 3, "Baudrate-change OK!"},
        {"unanswered", false, "115200", 3, "Timeout: changing RS-232-baudrate..."},
    };
    int sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sensor->clearFaults();
        if (!c.answered)
            sensor->setFault(CMD_BAUDRATE, {sim::FaultKind::Silent});
        TypeInto(pConn, CONN_PORT, "7");
        PickItem(pConn, CONN_BAUDRATE, c.rate);
        uint16_t field = 0;
        GetCtrlVal(pConn, CONN_PORT, field);
        ASSERT_EQ(field, 7);

        ClickButton(pConn, CONN_CHANGEBAUD);

        EXPECT_EQ(sensor->requestCount(CMD_BAUDRATE), ++sent);
        EXPECT_EQ(ConnStatus(), c.status);
        EXPECT_EQ(rs232port, 1);
        EXPECT_EQ(rs232baudrate, c.indexAfter);
        if (c.answered) { // the open port still talks to the sensor, at the new rate
            EXPECT_EQ(sensor->baudIndex(), c.indexAfter);
            PushGET(RAM, 0);
            EXPECT_EQ(StatusLine(), "Parameter-frame received! - Line Ok!");
        }
        EXPECT_EQ(CloseCom(7), kPortNotOpen); // nothing was opened on the typed number
    }
    HidePanel(pConn);
}

TEST_F(ConnectionTest, UnansweredBaudRateChangeKeepsThePortAtTheOldRate)
{
    ASSERT_TRUE(StartScripted([](const std::vector<uint8_t>&) { return std::vector<Chunk>{}; }));
    rs232baudrate = 1;
    SetCtrlVal(pConn, CONN_PORT, uint16_t{1});
    SetCtrlVal(pConn, CONN_BAUDRATE, uint16_t{4});
    SetCtrlAttribute(pConn, CONN_TRY, Attr::Dimmed, 1);

    EXPECT_EQ(ChangeBaudRate(), 0);

    EXPECT_EQ(ConnStatus(), "Timeout: changing RS-232-baudrate...");
    EXPECT_EQ(StatusLine(), "Timeout: changing RS-232-baudrate...");
    EXPECT_EQ(rs232baudrate, 1);
    EXPECT_TRUE(Dimmed(pConn, CONN_TRY));
    auto requests = line->requests();
    ASSERT_EQ(requests.size(), 1u);
    std::vector<uint8_t> expected = {0x00, 0x55, 0x00, 190, 0x00, 4};
    expected.resize(36, 0);
    EXPECT_EQ(requests[0], expected);
    // The port stays open: the next request still goes out on it.
    SendRequest(CMD_ECHO, 0);
    Delay(0.2);
    EXPECT_EQ(line->requests().size(), 2u);
}

} // namespace
