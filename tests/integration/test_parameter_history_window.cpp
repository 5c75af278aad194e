// Sensor > Parameter history... through the real widgets against the virtual sensor: a wrong
// SEND to EEPROM undone by loading the set before it into the panels and sending again, the
// differences of an entry from the panels and from another entry, damaged and missing
// history said in the window, and the commissioning report's page of the session's changes.
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>
#include <string>
#include <vector>

#include "analysis/sets.h"
#include "app/main.h"
#include "app/mainpanel.h"
#include "commands/report.h"
#include "gui/menu_path.h"
#include "gui/real_widgets.h"
#include "link/com232.h"
#include "menu_fixture.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "params/parameter.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "platform/ui_testing.h"
#include "views/sethistory.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

class HistoryWindow : public MenuSensorTest {
protected:
    void SetUp() override
    {
        MenuSensorTest::SetUp();
        link = dir.filePath("ttyDRAV").toStdString();
        SetsUseDirectory(dir.path().toStdString(), "DRAV-Vovov");
    }
    void TearDown() override
    {
        if (ParameterHistoryPanel() >= 0)
            HidePanel(ParameterHistoryPanel());
        verifyAfterSend = false;
        SetsFlush();
        SetsUseDirectory("", "");
        MenuSensorTest::TearDown();
    }
    // The virtual sensor on one port name, identified as at start-up.
    void Connect()
    {
        CloseCom(1);
        ASSERT_TRUE(StartSensor({"--link", link}));
        CloseCom(1);
        BindComPort(1, sensor->openPath());
        ASSERT_EQ(InitRS232(1, 1), 0);
        ASSERT_EQ(InitRS232DataExchange(1), 1);
    }
    void ToEeprom()
    {
        ClickWidget(pPA, PANEL_EEPROM);
        ASSERT_EQ(target, EEPROM);
    }
    int Panel() const { return ParameterHistoryPanel(); }
    QTableWidget* Entries() const
    {
        return qobject_cast<QTableWidget*>(InputWidget(Panel(), SETHISTORY_ENTRIES));
    }
    // A click on a row of the entries, with Ctrl to add it to the one selected.
    void ClickEntry(int row, Qt::KeyboardModifiers keys = {})
    {
        QTableWidget* t = Entries();
        ASSERT_TRUE(t && t->item(row, 0)) << "row " << row;
        QTest::mouseClick(t->viewport(), Qt::LeftButton, keys, t->visualItemRect(t->item(row, 0)).center());
    }
    static Rows TableRows(int panel, int control)
    {
        Rows out;
        int n = 0;
        GetTableRowCount(panel, control, n);
        for (int r = 0; r < n; ++r) {
            out.emplace_back();
            for (int c = 0;; ++c) {
                std::string cell;
                if (GetTableCell(panel, control, r, c, cell) != 0)
                    break;
                out.back().push_back(cell);
            }
        }
        return out;
    }
    std::string Compared() const
    {
        std::string s;
        GetCtrlVal(Panel(), SETHISTORY_COMPARED, s);
        return s;
    }
    uint16_t PanelLowerTolerance() const
    {
        uint16_t v = 0;
        GetCtrlVal(pPara1, PARA1_TOLLO, v);
        return v;
    }
    std::string link;
};

TEST_F(HistoryWindow, AWrongSendToEepromIsUndoneFromTheHistoryAndVerified)
{
    Connect();
    if (!verifyAfterSend)
        TriggerEntry({"Sensor", "Verify after SEND"});
    ASSERT_TRUE(verifyAfterSend);
    ToEeprom();
    ClickWidget(pPA, PANEL_GET); // what EEPROM held is kept
    const uint16_t old = parameter.lowerTolerance;
    const uint16_t wrong = old == 80 ? 90 : 80;
    const std::array<uint16_t, 15> heldHalf0 = sensor->eepromHalf(0), heldHalf1 = sensor->eepromHalf(1);
    TypeInto(pPara1, PARA1_TOLLO, QString::number(wrong));
    ClickWidget(pPA, PANEL_SEND);
    ASSERT_NE(sensor->eepromHalf(0), heldHalf0);

    TriggerEntry({"Sensor", "Parameter history..."});
    ASSERT_GE(Panel(), 0);
    // Newest first: after SEND, the GET before it, the start-up read.
    const Rows entries = TableRows(Panel(), SETHISTORY_ENTRIES);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0][2], "after SEND");
    EXPECT_EQ(entries[0][3], "EEPROM");
    EXPECT_EQ(entries[0][6], "yes");
    EXPECT_EQ(entries[1][2], "GET");
    EXPECT_EQ(entries[1][3], "EEPROM");
    EXPECT_EQ(entries[2][2], "start-up read");
    EXPECT_EQ(entries[2][4], "DRAV-75");

    // One entry against the panels, then two against each other, the older first.
    const Rows changed = {{"Lower-Tolerance", std::to_string(old), std::to_string(wrong)}};
    ClickEntry(1);
    EXPECT_EQ(TableRows(Panel(), SETHISTORY_DIFF), changed);
    EXPECT_TRUE(Compared().starts_with("Entry 2 (GET, EEPROM, ")) << Compared();
    EXPECT_TRUE(Compared().ends_with(") against the panels: 1 field differs")) << Compared();
    ClickEntry(0, Qt::ControlModifier);
    EXPECT_EQ(TableRows(Panel(), SETHISTORY_DIFF), changed);
    EXPECT_NE(Compared().find(") against entry 3 (after SEND, EEPROM, "), std::string::npos) << Compared();

    ClickEntry(1);
    ClickWidget(Panel(), SETHISTORY_LOAD);
    EXPECT_TRUE(StatusLine().starts_with("Loaded entry 2 (GET, EEPROM, ")) << StatusLine();
    EXPECT_TRUE(StatusLine().ends_with(") into the panels: SEND writes it")) << StatusLine();
    EXPECT_EQ(PanelLowerTolerance(), old);
    EXPECT_NE(sensor->eepromHalf(0), heldHalf0); // nothing sent yet
    EXPECT_TRUE(Compared().ends_with("against the panels: no field differs")) << Compared();

    ClickWidget(pPA, PANEL_SEND);
    EXPECT_EQ(sensor->eepromHalf(0), heldHalf0);
    EXPECT_EQ(sensor->eepromHalf(1), heldHalf1);
    SetsFlush();
    const LogRead log = ReadLog(dir.path().toStdString(), "", "");
    ASSERT_EQ(log.receipts.size(), 2u);
    EXPECT_TRUE(log.receipts[1]["verified"].toBool());

    // The report's page of this session's changes carries both SENDs with what they changed.
    const CommissioningReport r = CommissioningReportNow();
    EXPECT_EQ(r.pages, 3);
    const std::string text = CommissioningReportText(r);
    const std::string send = "SEND EEPROM of " + link + ", verified: ";
    const std::string there = ". Changed: Lower-Tolerance " + std::to_string(old) + " -> " + std::to_string(wrong);
    const std::string back = ". Changed: Lower-Tolerance " + std::to_string(wrong) + " -> " + std::to_string(old);
    EXPECT_NE(text.find("\nChanges in this session\n"), std::string::npos) << text;
    const size_t first = text.find(send), second = text.find(send, first + 1);
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_NE(text.find(there, first), std::string::npos) << text;
    EXPECT_NE(text.find(back, second), std::string::npos) << text;
    EXPECT_EQ(text.find("No changes to the sensor in this session."), std::string::npos);
}

TEST_F(HistoryWindow, DamagedAndMissingHistoryIsSaidInTheWindow)
{
    Connect();
    SetsFlush();
    // A kept file cut to garbage among the good one: listed as such, the others still there.
    const std::string devDir = dir.path().toStdString() + "/sets/" + EncodeDeviceName(link);
    std::ofstream(devDir + "/000007.ini") << "\x01\x02 not a set";
    TriggerEntry({"Sensor", "Parameter history..."});
    Rows entries = TableRows(Panel(), SETHISTORY_ENTRIES);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0][0], "7");
    EXPECT_EQ(entries[0][2], "cannot be read: no header of a kept set");
    EXPECT_EQ(entries[1][2], "start-up read");
    ClickEntry(0);
    EXPECT_EQ(Compared(), "Entry 7 cannot be read: no header of a kept set");
    EXPECT_TRUE(TableRows(Panel(), SETHISTORY_DIFF).empty());
    const uint16_t shown = PanelLowerTolerance();
    ClickWidget(Panel(), SETHISTORY_LOAD);
    EXPECT_EQ(StatusLine(), "Entry 7 not loaded: no header of a kept set");
    EXPECT_EQ(PanelLowerTolerance(), shown);

    // Another settings directory: nothing kept for the port yet, and no receipt to report.
    QTemporaryDir empty;
    SetsUseDirectory(empty.path().toStdString(), "DRAV-Vovov");
    SetsUseDevice(link);
    ClickWidget(Panel(), SETHISTORY_REFRESH);
    std::string head;
    GetCtrlVal(Panel(), SETHISTORY_DEVICE, head);
    EXPECT_EQ(head, link + ": no parameter sets kept yet");
    EXPECT_TRUE(TableRows(Panel(), SETHISTORY_ENTRIES).empty());
    const std::string text = CommissioningReportText(CommissioningReportNow());
    EXPECT_NE(text.find("\nChanges in this session\nChanges: No changes to the sensor in this session.\n"),
              std::string::npos)
        << text;
}

} // namespace
