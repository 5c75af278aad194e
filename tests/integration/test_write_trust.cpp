// The window's writes against sensors that misbehave, through the buttons a person clicks:
// a write is verified or said to be unverified, a half without confirmation is never
// reported as success, a refused sensor is never written, a bad parameter file is refused
// with its line and key.
#include "fixture.h"

#include <QFile>
#include <QTemporaryDir>

#include "app/main.h"
#include "app/mainpanel.h"
#include "commands/gui.h"
#include "commands/maintenance.h"
#include "gui/real_widgets.h"
#include "link/com232.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "params/parameter.h"
#include "platform/ui.h"
#include "platform/ui_testing.h"
#include "views/panelmap.h"

namespace {

class WriteTrust : public SensorTest {
protected:
    void TearDown() override
    {
        verifyAfterSend = false;
        SensorTest::TearDown();
    }
    // The main panel's SEND to RAM, clicked, with the set the panels show.
    void ClickSend()
    {
        SetCtrlVal(pPA, PANEL_RAM, 1);
        target = RAM;
        ClickWidget(pPA, PANEL_SEND);
    }
    QString WriteFile(const char* name, const QByteArray& text)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        return path;
    }
    QTemporaryDir dir;
};

TEST_F(WriteTrust, SendIsVerifiedOnlyWhenAskedAndSaysWhatDiffers)
{
    ASSERT_TRUE(StartSensor({"--fault", "1:ignore"}));
    SetParameterDefaults(parameter);
    parameter.power = 700;
    SetPanelValues();

    ClickSend(); // as the Parts describe: two writes, no read-back
    EXPECT_EQ(StatusLine(), "Transmission successful - Line Ok!");
    EXPECT_EQ(sensor->requestCount(CMD_GET_RAM), 0);

    verifyAfterSend = true;
    ClickSend();
    EXPECT_EQ(sensor->requestCount(CMD_GET_RAM), 2);
    EXPECT_EQ(StatusLine(), "Verify failed! RAM holds other values in Power");
    EXPECT_EQ(parameter.power, 700); // the panels keep what the user set

    sensor->clearFaults();
    ClickSend();
    EXPECT_EQ(StatusLine(), "Transmission successful - verified - Line Ok!");
    EXPECT_EQ(sensor->ramHalf(0)[0], 700);
}

TEST_F(WriteTrust, AHalfWithoutConfirmationSaysWhatTheSensorHolds)
{
    // The line dies once the first half is answered.
    ASSERT_TRUE(StartSensor({"--unplug-after", "1"}));
    SetParameterDefaults(parameter);
    SetPanelValues();
    ClickSend();
    EXPECT_EQ(StatusLine().rfind("Timeout-RS-232... RAM holds PARA0 from the panels and PARA1 as before", 0), 0u)
        << StatusLine();
}

TEST_F(WriteTrust, ARefusedSensorIsNeverWritten)
{
    ASSERT_TRUE(StartSensor({"--family", "nx"}));
    EXPECT_EQ(InitRS232DataExchange(1), 0);
    EXPECT_EQ(CommandButtonsDimmed(), 1);
    TakePopupCalls(); // the family's message box
    // The buttons the family leaves usable, clicked, still send nothing that writes.
    ClickWidget(pPA, PANEL_TOGG_PARA2);
    SetCtrlAttribute(pPara2, PARA2_SAVETHD, Attr::Dimmed, 0);
    ClickWidget(pPara2, PARA2_SAVETHD); // refused before the uncovered-beam question
    EXPECT_TRUE(TakePopupCalls().empty());
    EXPECT_EQ(sensor->requestCount(CMD_SAVE_AUTOTHD), 0);
    EXPECT_EQ(StatusLine().rfind("Refused sensor - nothing written!", 0), 0u) << StatusLine();
    ClickWidget(pPA, PANEL_TOGG_CALIB);
    SetCtrlAttribute(pCalib, CALIB_XFLASH_WRITE, Attr::Dimmed, 0);
    ClickWidget(pCalib, CALIB_XFLASH_WRITE);
    EXPECT_EQ(sensor->requestCount(CMD_XFLASH_CLEAR), 0);
    EXPECT_EQ(sensor->requestCount(CMD_XFLASH_WRITE), 0);
    // The connection dialog's baud-rate change is a write to the sensor too.
    DisplayPanel(pConn);
    ClickWidget(pConn, CONN_CHANGEBAUD);
    EXPECT_EQ(sensor->requestCount(CMD_BAUDRATE), 0);
    HidePanel(pConn);
}

TEST_F(WriteTrust, XflashAnswersNamingOtherPagesAreNoSuccess)
{
    ASSERT_TRUE(StartSensor({"--fault", "102:ignore/3"}));
    ASSERT_EQ(InitRS232DataExchange(1), 1);
    QByteArray numbers;
    for (int i = 0; i < 2048; ++i)
        numbers += QByteArray::number(i) + "\r\n";
    QueuePopupAnswer(1, WriteFile("XF-LINEAR.DAT", numbers).toStdString());
    ClickWidget(pPA, PANEL_TOGG_CALIB);
    SetCtrlAttribute(pCalib, CALIB_XFLASH_WRITE, Attr::Dimmed, 0);
    ClickWidget(pCalib, CALIB_XFLASH_WRITE);
    EXPECT_EQ(sensor->requestCount(CMD_XFLASH_WRITE), 256);
    EXPECT_EQ(StatusLine(), "X-FLASH partly written: 253 of 256 writes confirmed - write it again");
}

// GET from FILE: what cannot be read is refused with its line and key, what is unknown is said.
TEST_F(WriteTrust, ParameterFilesAreReadStrictly)
{
    ASSERT_TRUE(StartSensor());
    ASSERT_EQ(InitRS232DataExchange(1), 1);
    SetCtrlVal(pPA, PANEL_FILE, 1);
    target = DATFILE;
    struct Case {
        const char* what;
        QByteArray text;
        std::string status; // beginning of the status line
        uint16_t power;     // Power afterwards
    };
    const Case cases[] = {
        {"garbage", "\x01\x02 no keys at all", "Parameter not read from file - no parameters in it!", 500},
        {"bad value", "[PARA0]\r\nPower = 600\r\nAverage = abc\r\n", "Parameter not read from file! ", 500},
        {"unknown key", "[PARA0]\r\nPowr = 900\r\nPower = 600\r\n", "Parameter read from file! Not taken: ", 600},
    };
    for (const Case& c : cases) {
        SetParameterDefaults(parameter);
        QueuePopupAnswer(1, WriteFile("p.ini", c.text).toStdString());
        ClickWidget(pPA, PANEL_GET);
        EXPECT_EQ(StatusLine().rfind(c.status, 0), 0u) << c.what << ": " << StatusLine();
        EXPECT_EQ(parameter.power, c.power) << c.what;
    }
    EXPECT_NE(StatusLine().find("line 2: unknown key Powr"), std::string::npos) << StatusLine();
}

} // namespace
