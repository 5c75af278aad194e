// The X-FLASH upload as one operation, through the window as a person uses it: while the table
// goes out, every control that talks to the sensor is dimmed and refuses (mouse, keys, menu, and
// a callback reached anyway), and afterwards each is as it was; a table the sensor did not
// confirm whole leaves the button for writing it again. And the writes that a refused sensor's
// identification leaves reachable (threshold storage, X-FLASH) send nothing, however it refused.
#include <QAction>
#include <QFile>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

#include "commands/gui.h"
#include "menu_path.h"
#include "panels/uir.h"
#include "sensor_program.h"
#include "xflash_table.h"

namespace {

struct Talker {
    int* panel;
    int control;
    const char* name;
};
// What talks to the sensor (STOP only ends a stream, but its end would undim the others).
const Talker kTalkers[] = {
    {&pPA, PANEL_RUN, "RUN"},          {&pPA, PANEL_STOP, "STOP"},          {&pPA, PANEL_VIDEO, "VIDEO"},
    {&pPA, PANEL_GET, "GET"},          {&pPA, PANEL_SEND, "SEND"},          {&pPA, PANEL_RESET, "RESET"},
    {&pPA, PANEL_CONNECT, "CONNECT"},  {&pPara2, PARA2_TEACH, "TEACH"},     {&pPara2, PARA2_SAVETHD, "save threshold"},
    {&pPara2, PARA2_VTHD, "threshold slider"}, {&pConn, CONN_TRY, "Try"}, {&pConn, CONN_CHANGEBAUD, "Change baud"},
    {&pConn, CONN_SCAN, "Scan"},       {&pConn, CONN_VIRTUAL, "virtual sensor"},
};
const QStringList kSensorMenu[] = {{"Sensor", "Connect..."}, {"Sensor", "Scan..."}};
// Every command code but the two of the upload.
const int kOtherCodes[] = {CMD_SEND_RAM, CMD_GET_RAM,    CMD_SEND_EEPROM,  CMD_GET_EEPROM,  CMD_ECHO,
                           CMD_TEACH,    CMD_VERSION,    CMD_GETRAW,       CMD_READ64,      CMD_HARDWARE,
                           CMD_RESET_MAXMIN, CMD_SAVE_AUTOTHD, CMD_BAUDRATE};

class XflashWhole : public SensorProgram {
protected:
    void SetUp() override
    {
        SensorProgram::SetUp();
        if (HasFatalFailure())
            return;
        DisplayPanel(pPA);
        win = PanelWindow(pPA);
        win->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(win)); // the keys act on the active window
        QByteArray numbers;
        for (int i = 0; i < 2048; ++i)
            numbers += QByteArray::number(FileValue(i)) + (i % 8 == 7 ? "\r\n" : " ");
        QFile f(File("XF-LINEAR.DAT"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(numbers);
    }
    void TearDown() override
    {
        TIMEOUT = 1.5;
        HidePanel(pConn);
        HidePanel(pPA);
        SensorProgram::TearDown();
    }

    std::vector<int> DimmedNow() const
    {
        std::vector<int> d;
        for (const Talker& t : kTalkers)
            d.push_back(Attribute(*t.panel, t.control, Attr::Dimmed));
        for (const QStringList& path : kSensorMenu)
            d.push_back(MenuEntry(path) && !MenuEntry(path)->isEnabled() ? 1 : 0);
        return d;
    }
    std::vector<int> Requests() const
    {
        std::vector<int> n;
        for (int code : kOtherCodes)
            n.push_back(sensor->requestCount(code));
        return n;
    }
    // The calibration panel's "Write X-FLASH..." clicked, the file chosen in its dialog.
    void ClickWrite()
    {
        QueuePopupAnswer(1, File("XF-LINEAR.DAT").toStdString());
        ClickWidget(pPA, PANEL_TOGG_CALIB);
        ClickWidget(pCalib, CALIB_XFLASH_WRITE);
    }
    // Runs `during` once from the upload's waits, when the sensor has heard `writes` writes.
    void ClickWriteAndDuring(int writes, const std::function<void()>& during)
    {
        bool ran = false;
        // A loop wrongly started from the upload's waits would never give it back: ended here.
        QTimer guard;
        guard.setInterval(3000);
        QObject::connect(&guard, &QTimer::timeout, [] { stop_flag = 1; });
        guard.start();
        QTimer poll;
        poll.setInterval(1);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!ran && sensor->requestCount(CMD_XFLASH_WRITE) >= writes) {
                ran = true;
                during();
            }
        });
        poll.start();
        ClickWrite();
        poll.stop();
        ASSERT_TRUE(ran) << "the upload ended before the sensor heard " << writes << " writes";
    }
    // Table entries whose word in the sensor's X-FLASH is not the file's.
    std::vector<int> WrongEntries() const { return WrongTableEntries(*sensor); }
    void ExpectWholeTable()
    {
        EXPECT_TRUE(WrongEntries().empty());
        EXPECT_EQ(Text(pPA, PANEL_STATUS), "X-FLASH Data successfully written!");
        EXPECT_EQ(Attribute(pCalib, CALIB_XFLASH_WRITE, Attr::Dimmed), 1); // written once, as before
        EXPECT_EQ(Attribute(pCalib, CALIB_XFLASH_INFO, Attr::Visible), 0);
    }

    QWidget* win = nullptr;
};

TEST_F(XflashWhole, NothingElseReachesTheSensorWhileTheTableGoesOut)
{
    // Laser sensor with an analog output: RESET is shown. The 40th write is answered late, so
    // the person has time to click everything in the middle of the upload.
    ASSERT_TRUE(StartSensor({"--fault", "102:late=0.3/1%40"}));
    SetCtrlAttribute(pPA, PANEL_RESET, Attr::Visible, 1);
    ClickWidget(pPA, PANEL_CONNECT); // the connection dialog open beside it
    TakePopupCalls();
    const std::vector<int> before = DimmedNow();
    const std::vector<int> requests = Requests();
    const int total = sensor->totalRequests();
    std::vector<int> during;
    int callbackResults = 0;

    ClickWriteAndDuring(40, [&] {
        during = DimmedNow();
        for (int c : {PANEL_RUN, PANEL_VIDEO, PANEL_GET, PANEL_SEND, PANEL_RESET, PANEL_CONNECT, PANEL_STOP})
            ClickWidget(pPA, c);
        for (Qt::Key k : {Qt::Key_F5, Qt::Key_F6, Qt::Key_F7, Qt::Key_F8, Qt::Key_F9, Qt::Key_Escape})
            QTest::keyClick(win, k);
        for (const QStringList& path : kSensorMenu)
            TriggerEntry(path);
        ClickWidget(pPA, PANEL_TOGG_PARA2);
        ClickWidget(pPara2, PARA2_TEACH);
        ClickWidget(pPara2, PARA2_SAVETHD);
        for (int c : {CONN_TRY, CONN_CHANGEBAUD, CONN_SCAN})
            ClickWidget(pConn, c);
        // A press and a commit that reach a callback in spite of the dimming.
        for (const Talker& t : kTalkers)
            callbackResults += FireEvent(*t.panel, t.control, Event::LeftClick) +
                               FireEvent(*t.panel, t.control, Event::Commit);
    });

    EXPECT_EQ(during, std::vector<int>(during.size(), 1)) << "every control that talks to the sensor dimmed";
    EXPECT_EQ(callbackResults, 2 * int(std::size(kTalkers))) << "each press and commit swallowed";
    EXPECT_EQ(Requests(), requests) << "nothing but the upload went to the sensor";
    EXPECT_EQ(sensor->totalRequests() - total, 1 + 256);
    EXPECT_EQ(sensor->requestCount(CMD_XFLASH_CLEAR), 1);
    ExpectWholeTable();
    const auto popups = TakePopupCalls();
    ASSERT_EQ(popups.size(), 1u); // the table file's dialog only: no question of TEACH or storage
    EXPECT_EQ(popups[0].kind, PopupKind::FileSelect);
    EXPECT_EQ(DimmedNow(), before) << "each control back as it was";
}

// Started while RUN streams: the stream stands still during the upload, its dimming stays,
// and it goes on with its next request once the table is in.
TEST_F(XflashWhole, AStreamWaitsForTheUploadAndGoesOn)
{
    ASSERT_TRUE(StartSensor({}));
    const double start = Timer();
    int phase = 0, resumeAt = 0;
    double lastFrameRequest = -1, clearHeard = -1;
    std::vector<int> streaming, afterUpload;
    std::string uploadStatus;
    QTimer poll;
    poll.setInterval(2);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (phase == 0 && sensor->requestCount(CMD_GETRAW) >= 5) {
            phase = 1;
            streaming = DimmedNow();
            ClickWrite(); // the upload runs here, inside the stream's wait
            lastFrameRequest = sensor->requestMark(CMD_GETRAW).seconds;
            clearHeard = sensor->requestMark(CMD_XFLASH_CLEAR).seconds;
            afterUpload = DimmedNow();
            uploadStatus = Text(pPA, PANEL_STATUS);
            resumeAt = sensor->requestCount(CMD_GETRAW) + 5;
            phase = 2;
        } else if (phase == 2 && sensor->requestCount(CMD_GETRAW) >= resumeAt) {
            phase = 3;
            stop_flag = 1;
        }
        if (Timer() - start > 20.0)
            stop_flag = 1;
    });
    poll.start();
    ClickWidget(pPA, PANEL_RUN);
    poll.stop();

    ASSERT_EQ(phase, 3) << "the stream went on after the upload";
    // The stream's last request may still have been on its way when the upload began.
    EXPECT_LT(lastFrameRequest, clearHeard) << "no measurement request during the upload";
    EXPECT_EQ(afterUpload, streaming) << "RUN, VIDEO and GET still dimmed by the stream";
    EXPECT_EQ(Attribute(pPA, PANEL_RUN, Attr::Dimmed), 0); // the stream's end undims them
    EXPECT_EQ(Attribute(pPA, PANEL_SEND, Attr::Dimmed), 0);
    EXPECT_TRUE(WrongEntries().empty());
    EXPECT_EQ(Attribute(pCalib, CALIB_XFLASH_WRITE, Attr::Dimmed), 1) << uploadStatus;
}

TEST_F(XflashWhole, ATableNotConfirmedWholeIsWrittenAgain)
{
    struct Case {
        const char* what;
        const char* fault;      // on the 100th write, once
        std::vector<int> hole; // entries the first upload left unwritten
    };
    std::vector<int> write100;
    for (int i = 99 * 8; i < 100 * 8; ++i)
        write100.push_back(i);
    const Case cases[] = {
        {"written, not answered", "102:silent/1%100", {}},
        {"answered, not taken", "102:ignore/1%100", write100},
    };
    TIMEOUT = 0.3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(StartSensor({"--fault", c.fault}));
        SetCtrlAttribute(pCalib, CALIB_XFLASH_WRITE, Attr::Dimmed, 0);
        SetCtrlAttribute(pCalib, CALIB_XFLASH_INFO, Attr::Visible, 1);
        const std::vector<int> before = DimmedNow();
        ClickWrite();
        EXPECT_EQ(Text(pPA, PANEL_STATUS), "X-FLASH partly written: 255 of 256 writes confirmed - write it again");
        EXPECT_EQ(WrongEntries(), c.hole);
        EXPECT_EQ(Attribute(pCalib, CALIB_XFLASH_WRITE, Attr::Dimmed), 0);
        EXPECT_EQ(Attribute(pCalib, CALIB_XFLASH_INFO, Attr::Visible), 1);
        EXPECT_EQ(DimmedNow(), before);

        ClickWrite(); // the same click again
        EXPECT_EQ(sensor->requestCount(CMD_XFLASH_CLEAR), 2);
        EXPECT_EQ(sensor->requestCount(CMD_XFLASH_WRITE), 512);
        ExpectWholeTable();
        TakePopupCalls();
        CloseCom(1);
        sensor.reset();
    }
}

// Every way identification refuses a sensor dims its command buttons but leaves the threshold
// storage and the X-FLASH button usable; clicked, they send nothing. The K-VEM-QA family keeps
// its buttons (and gets the questions those writes ask).
// Closing the window or File > Quit while the table goes out ends the program once the table
// is whole, never with the sensor's X-FLASH half written.
TEST_F(XflashWhole, AClosedWindowWaitsForTheWholeTable)
{
    const std::vector<std::pair<const char*, std::function<void()>>> closes = {
        {"window", [this] { win->close(); }},
        {"File > Quit", [] { TriggerEntry({"File", "Quit"}); }},
    };
    for (const auto& [name, close] : closes) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(StartSensor({"--model", "DRAV-75"}));
        SetCtrlAttribute(pCalib, CALIB_XFLASH_WRITE, Attr::Dimmed, 0); // a table written before dims it
        bool quitDuring = true;
        ClickWriteAndDuring(100, [&] {
            close();
            quitDuring = QuitRequested();
            EXPECT_EQ(Text(pPA, PANEL_STATUS), "Closing when the write to the sensor has ended ...");
        });
        EXPECT_FALSE(quitDuring);
        EXPECT_TRUE(WrongEntries().empty());
        EXPECT_TRUE(QuitRequested());
        RunUserInterface(); // returns at once and clears the quit request
        EXPECT_FALSE(QuitRequested());
        sensor.reset();
    }
}

TEST_F(XflashWhole, ARefusedSensorGetsNothingFromTheButtonsItLeavesUsable)
{
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool refused;
    };
    const Case cases[] = {
        {"K-VEM-NX", {"--family", "nx"}, true},
        {"K-VEM-PW", {"--family", "pw"}, true},
        {"no known family", {"--version-text", "ACME-LINE V1.00"}, true},
        {"firmware 3.09", {"--firmware", "309"}, true},
        {"K-VEM-QA", {"--family", "qa"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sensor = StartSensorOnCom1(c.args);
        ASSERT_TRUE(sensor);
        InitRS232DataExchange(1); // as at start-up
        EXPECT_EQ(Attribute(pPA, PANEL_SEND, Attr::Dimmed), c.refused ? 1 : 0);
        TakePopupCalls(); // the family's message box
        // Automatic threshold mode makes the storage button usable, as for any sensor.
        ClickWidget(pPA, PANEL_TOGG_PARA2);
        ASSERT_TRUE(PickItem(pPara2, PARA2_VTHDMODE, 1));
        ASSERT_EQ(Attribute(pPara2, PARA2_SAVETHD, Attr::Dimmed), 0);
        ClickWidget(pPara2, PARA2_SAVETHD);
        const auto asked = TakePopupCalls(); // the uncovered-beam question, answered no
        EXPECT_EQ(asked.size(), c.refused ? 0u : 1u);
        if (c.refused) {
            EXPECT_EQ(Text(pPA, PANEL_STATUS).rfind("Refused sensor - nothing written!", 0), 0u)
                << Text(pPA, PANEL_STATUS);
        }

        ClickWidget(pPA, PANEL_TOGG_CALIB);
        SetCtrlAttribute(pCalib, CALIB_XFLASH_WRITE, Attr::Dimmed, 0);
        ClickWidget(pCalib, CALIB_XFLASH_WRITE); // the file dialog (if asked) is cancelled
        const auto chosen = TakePopupCalls();
        EXPECT_EQ(chosen.size(), c.refused ? 0u : 1u);
        if (c.refused) {
            EXPECT_EQ(Text(pPA, PANEL_STATUS).rfind("Refused sensor - nothing written!", 0), 0u)
                << Text(pPA, PANEL_STATUS);
        }
        EXPECT_EQ(Attribute(pCalib, CALIB_XFLASH_WRITE, Attr::Dimmed), 0); // nothing sent: still usable

        EXPECT_EQ(sensor->requestCount(CMD_SAVE_AUTOTHD), 0);
        EXPECT_EQ(sensor->requestCount(CMD_XFLASH_CLEAR), 0);
        EXPECT_EQ(sensor->requestCount(CMD_XFLASH_WRITE), 0);
        ASSERT_TRUE(PickItem(pPara2, PARA2_VTHDMODE, 0));
        CloseCom(1);
        sensor.reset();
    }
}

} // namespace
