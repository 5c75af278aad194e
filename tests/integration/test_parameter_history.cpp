// The window's parameter history and receipts against the virtual sensor: the start-up read
// and every write kept, one receipt per write with what it changed, and a sensor on the port
// that holds another set than the one last written to its EEPROM recognised at identification
// without another request.
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include "fixture.h"
#include "gui/real_widgets.h"

#include <string>

#include "analysis/sets.h"
#include "app/main.h"
#include "app/mainpanel.h"
#include "commands/gui.h"
#include "link/com232.h"
#include "link/ops.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "params/parameter.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "sim/sim.h"

namespace {

class ParameterHistory : public SensorTest {
protected:
    void SetUp() override
    {
        SensorTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        link = dir.filePath("ttyDRAV").toStdString();
        SetsUseDirectory(dir.path().toStdString(), "DRAV-Vovov");
    }
    void TearDown() override
    {
        SetsFlush();
        SetsUseDirectory("", "");
        SensorTest::TearDown();
    }
    // A sensor on the one port name, identified as the window does at start-up and CONNECT.
    void Connect(const std::vector<std::string>& args = {})
    {
        CloseCom(1);
        sensor.reset();
        std::vector<std::string> all = args;
        all.insert(all.end(), {"--link", link});
        ASSERT_TRUE(StartSensor(all));
        CloseCom(1);
        BindComPort(1, sensor->openPath());
        ASSERT_EQ(InitRS232(1, 1), 0);
        ASSERT_EQ(InitRS232DataExchange(1), 1);
    }
    QJsonArray Receipts()
    {
        SetsFlush();
        QJsonArray all;
        for (const QJsonObject& r : ReadLog(dir.path().toStdString(), "", "").receipts)
            all.append(r);
        return all;
    }
    static QJsonObject Field(const QJsonObject& receipt, const char* key)
    {
        for (const QJsonValue& f : receipt["fields"].toArray())
            if (f["key"].toString() == key)
                return f.toObject();
        return {};
    }
    QTemporaryDir dir;
    std::string link;
};

TEST_F(ParameterHistory, EachWriteOfTheWindowLeavesOneReceiptWithBeforeAndAfter)
{
    Connect();
    verifyAfterSend = true;
    SetCtrlVal(pPA, PANEL_EEPROM, 1);
    target = EEPROM;
    SetCtrlVal(pPara2, PARA2_POWER, 720);
    ClickWidget(pPA, PANEL_SEND);
    QJsonArray receipts = Receipts();
    ASSERT_EQ(receipts.size(), 1);
    QJsonObject send = receipts[0].toObject();
    EXPECT_EQ(send["operation"].toString(), "SEND");
    EXPECT_EQ(send["target"].toString(), "EEPROM");
    EXPECT_TRUE(send["verified"].toBool());
    EXPECT_EQ(send["device"].toString().toStdString(), link);
    // EEPROM was never read: what it held before is not known, and not made up.
    EXPECT_TRUE(Field(send, "Power")["before"].isNull());
    EXPECT_EQ(Field(send, "Power")["after"].toInt(), 720);

    SetCtrlVal(pPA, PANEL_RAM, 1);
    target = RAM;
    SetCtrlVal(pPara2, PARA2_POWER, 650);
    ClickWidget(pPA, PANEL_SEND);
    receipts = Receipts();
    ASSERT_EQ(receipts.size(), 2);
    send = receipts[1].toObject();
    EXPECT_EQ(send["target"].toString(), "RAM");
    // RAM's before is the start-up read; only the fields that changed are listed.
    EXPECT_EQ(Field(send, "Power")["before"].toInt(), 500);
    EXPECT_EQ(Field(send, "Power")["after"].toInt(), 650);
    EXPECT_EQ(send["fields"].toArray().size(), 1);

    ClickWidget(pPara2, PARA2_TEACH);
    ClickWidget(pPA, PANEL_RESET);
    receipts = Receipts();
    ASSERT_EQ(receipts.size(), 4);
    EXPECT_EQ(receipts[2].toObject()["operation"].toString(), "TEACH");
    EXPECT_EQ(receipts[3].toObject()["operation"].toString(), "RESET");
    EXPECT_EQ(sensor->ramHalf(0)[0], 650);

    // Kept: the start-up read, the EEPROM write (no before), RAM's before is the start-up read
    // itself (not kept twice), RAM after SEND, after TEACH.
    const std::vector<SetEntry> entries = ReadSetEntries(link);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].event, "start-up read");
    EXPECT_EQ(entries[1].event, "after SEND");
    EXPECT_EQ(entries[1].memory, "EEPROM");
    EXPECT_EQ(entries[1].set.power, 720);
    EXPECT_EQ(entries[1].verified, std::optional<bool>(true));
    EXPECT_EQ(entries[3].event, "after TEACH");
    verifyAfterSend = false;
}

TEST_F(ParameterHistory, ASensorHoldingAnotherSetThanTheOneWrittenToItsPortIsRecognised)
{
    // A sensor that keeps its EEPROM across a restart and starts with it in RAM.
    const std::vector<std::string> same = {"--eeprom", dir.filePath("eeprom.txt").toStdString()};
    Connect(same);
    EXPECT_EQ(ReplacedSensorNotice(), ""); // nothing written to this port yet
    verifyAfterSend = true;
    SetCtrlVal(pPA, PANEL_EEPROM, 1);
    target = EEPROM;
    SetCtrlVal(pPara2, PARA2_POWER, 720);
    ClickWidget(pPA, PANEL_SEND);
    verifyAfterSend = false;
    SetCtrlVal(pPA, PANEL_RAM, 1);
    target = RAM;

    // The same sensor restarted: it holds the set written.
    Connect(same);
    EXPECT_EQ(ReplacedSensorNotice(), "");
    EXPECT_EQ(parameter.power, 720);

    // Another sensor with its factory set on the same port name.
    SetsFlush();
    Connect();
    const int reads = sensor->requestCount(CMD_GET_RAM);
    const std::string expected = "This sensor's RAM differs from the set written to " + link + " on ";
    EXPECT_TRUE(ReplacedSensorNotice().starts_with(expected)) << ReplacedSensorNotice();
    EXPECT_TRUE(ReplacedSensorNotice().ends_with(" in 1 field: Sensor > Parameter history"))
        << ReplacedSensorNotice();
    EXPECT_EQ(StatusLine(), ReplacedSensorNotice());
    EXPECT_EQ(reads, 2); // the start-up's own two halves, nothing more
}

} // namespace
