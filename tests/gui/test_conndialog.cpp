// Connection dialog and the maintenance controls of the general-parameters-II panel, without
// a sensor: opening and closing the dialog, help texts, the teach-value field.
#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QTest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "app/conndialog.h"
#include "app/main.h"
#include "app/mainpanel.h"
#include "commands/gui.h"
#include "commands/maintenance.h"
#include "link/com232.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "platform/ui_testing.h"
#include "app/portlist.h"
#include "platform/ui_state.h"
#include "program_panels.h"

namespace {

// Drives the connection dialog and the maintenance controls by calling their callbacks directly or
// clicking their widgets, then compares panel attributes and program globals with what is
// expected. A dialog test usually begins with ClickConnect, which opens the dialog and has the
// current settings remembered; SetDialog then edits the fields, and Discard puts the remembered
// values back. The tests share globals such as stop_flag, rs232port and ccdvirtpixel, so each sets
// the ones it depends on before acting.
class ConnDialog : public PanelTest {
protected:
    void SetUp() override
    {
        if (!SetUpProgram())
            return;
        TakePopupCalls();
    }

    // Starts at -1, so an attribute that was never written matches neither 0 nor 1 in a test.
    static int PanelVisible(int panel)
    {
        int v = -1;
        GetPanelAttribute(panel, PanelAttr::Visible, v);
        return v;
    }
    // Goes past the widget straight to the callback, so the control's value does not change by
    // itself; a test that needs a new value sets it with SetCtrlVal first. The callback's own
    // return value is handed back, 0 in most checks and 1 where a commit is swallowed.
    static int Fire(UiCallback cb, int panel, int control, Event event)
    {
        return cb(panel, control, event, nullptr, 0, 0);
    }
    // The connect toggle as a click drives it: the press, the toggle's new value, the commit.
    static int ClickConnect()
    {
        // Order matters: the value is flipped between press and commit, so the commit already sees
        // the new state. Only the commit's result is returned. With the dialog open the toggle
        // goes from 1 to 0 here, and the callback has to set it back.
        Fire(CC_TOGGBTNConnect, pPA, PANEL_CONNECT, Event::LeftClick);
        SetCtrlVal(pPA, PANEL_CONNECT, Val(pPA, PANEL_CONNECT) ? 0 : 1);
        return Fire(CC_TOGGBTNConnect, pPA, PANEL_CONNECT, Event::Commit);
    }
    // The baud argument is the list's value and not a rate: in test_connection_state.cpp 1 goes
    // with 19200 baud and 2 with 38400.
    static void SetDialog(int port, int baud)
    {
        SetCtrlVal(pConn, CONN_PORT, port);
        SetCtrlVal(pConn, CONN_BAUDRATE, baud);
    }
};

TEST_F(ConnDialog, EveryCallbackIsNamedByTheResourceFile)
{
    QFile file(DRAV_UIR_PATH);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    std::set<std::string> named;
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    // Qt's JSON classes give an empty array or string for a missing key, so controls without a
    // callback need no special case. A file that does not parse leaves no names at all, and the
    // checks below then fail.
    for (const QJsonValue p : root["panels"].toArray()) {
        named.insert(p["callback"].toString().toStdString());
        for (const QJsonValue c : p["controls"].toArray())
            for (const char* key : {"callback", "planned_callback"})
                named.insert(c[key].toString().toStdString());
    }
    for (const auto& table : {ConnDialogCallbacks(), MaintenanceCallbacks()})
        for (const CallbackEntry& e : table)
            EXPECT_TRUE(named.count(e.name)) << e.name;
    // Fixes the number of entries in both tables together, so adding or dropping a callback in
    // either one means changing this number too.
    EXPECT_EQ(ConnDialogCallbacks().size() + MaintenanceCallbacks().size(), 18u);
}

// Nothing of the dialog overlaps (the note of the line in use least of all the port list's
// caption); the port list shows every column with long rows, their texts shortened instead.
TEST_F(ConnDialog, NothingOverlapsAndThePortListShowsEveryColumn)
{
    ShowLineInUse(1, 1);
    ClickConnect();
    // Shown by hand because the check below skips hidden controls, and this one would otherwise
    // escape it.
    SetCtrlAttribute(pConn, CONN_VIRTUAL, Attr::Visible, 1);
    QApplication::processEvents();
    std::vector<std::pair<std::string, QRect>> parts;
    // Box, caption and unit are collected as separate rectangles; a control lacking one has a null
    // pointer there and is passed over. geometry() is relative to each widget's parent, so the
    // comparison relies on them all sitting directly on the panel widget. In a failure message a
    // unit also appears as "caption".
    for (const auto& [id, c] : FindPanel(pConn)->controls)
        for (QWidget* w : {c->box.data(), static_cast<QWidget*>(c->label.data()), static_cast<QWidget*>(c->unit.data())})
            if (w && w->isVisibleTo(GetPanelWidget(pConn)))
                parts.emplace_back(std::to_string(id) + (w == c->box ? "" : " caption"), w->geometry());
    for (size_t i = 0; i < parts.size(); ++i) {
        EXPECT_TRUE(GetPanelWidget(pConn)->rect().contains(parts[i].second)) << parts[i].first;
        // Starting at i + 1 tests each pair once and no part against itself. Parts that merely
        // touch pass: one covering x 0 to 9 does not intersect one that begins at 10.
        for (size_t j = i + 1; j < parts.size(); ++j)
            EXPECT_FALSE(parts[i].second.intersects(parts[j].second)) << parts[i].first << " and " << parts[j].first;
    }

    const std::vector<std::string> row = {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
                                          "FT232R USB UART with a long description", "FTDI Future Technology Devices",
                                          "0403:6001", "COM1", "DRAV-75 (V3.22)", "115200"};
    SetTableRows(pConn, CONN_PORTLIST, {row, row});
    QApplication::processEvents();
    auto* table = qobject_cast<QTableWidget*>(GetCtrlInputWidget(pConn, CONN_PORTLIST));
    ASSERT_NE(table, nullptr);
    QHeaderView* head = table->horizontalHeader();
    for (int c = 0; c < table->columnCount(); ++c) {
        SCOPED_TRACE(table->horizontalHeaderItem(c)->text().toStdString());
        // The right edge of each column must lie inside the viewport, so a last column pushed out
        // by long texts fails here.
        EXPECT_LE(head->sectionViewportPosition(c) + head->sectionSize(c), table->viewport()->width());
        // The heading whole: its text and the header's margins on either side.
        const int margin = head->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, head);
        EXPECT_GE(head->sectionSize(c),
                  head->fontMetrics().horizontalAdvance(table->horizontalHeaderItem(c)->text()) + 2 * margin);
    }
    EXPECT_EQ(table->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(table->item(0, 0)->toolTip().toStdString(), row[0]) << "whole in the tool tip";
}

// A device path typed into the dialog stands for its COM number as a chosen row does; Discard
// undoes it.
TEST_F(ConnDialog, ATypedDevicePathStandsForTheComNumber)
{
    ClickConnect();
    SetDialog(4, 1);
    // Read before typing, because Return changes the binding at once and does not wait for Accept.
    const std::string before = ComPortBinding(4);
    auto* field = qobject_cast<QLineEdit*>(GetCtrlInputWidget(pConn, CONN_DEVICE));
    ASSERT_NE(field, nullptr);
    QTest::mouseClick(field, Qt::LeftButton);
    // The blanks at both ends are deliberate: the binding expected below has none, so the path
    // must be trimmed.
    QTest::keyClicks(field, " /dev/serial/by-id/usb-DRAV-if00 ");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(ComPortBinding(4), "/dev/serial/by-id/usb-DRAV-if00");
    EXPECT_EQ(rs232device, "/dev/serial/by-id/usb-DRAV-if00");
    EXPECT_EQ(Text(pConn, CONN_STATUS), "COM4 = /dev/serial/by-id/usb-DRAV-if00: Try to connect, then Accept");
    Fire(CC_CBTNDiscardComSetting, pConn, CONN_DISCARD, Event::Commit);
    EXPECT_EQ(ComPortBinding(4), before);
}

TEST_F(ConnDialog, ConnectToggleOpensTheDialogOnceAndDiscardRestores)
{
    // The dialog is put into the opposite of the state expected after opening: port hidden, Accept
    // enabled, Discard dimmed, stop_flag 0. Each check that follows can then pass only if the
    // click changed something.
    SetDialog(3, 2);
    SetCtrlAttribute(pConn, CONN_PORT, Attr::Visible, 0);
    SetCtrlAttribute(pConn, CONN_ACCEPT, Attr::Dimmed, 0);
    SetCtrlAttribute(pConn, CONN_DISCARD, Attr::Dimmed, 1);
    stop_flag = 0;

    EXPECT_EQ(ClickConnect(), 0);
    EXPECT_EQ(stop_flag, 1);
    EXPECT_EQ(Val(pPA, PANEL_CONNECT), 1);
    EXPECT_EQ(rs232portOld, 3);
    EXPECT_EQ(rs232baudrateOld, 2);
    EXPECT_EQ(Attribute(pConn, CONN_PORT, Attr::Visible), 1);
    EXPECT_EQ(Attribute(pConn, CONN_BAUDRATE, Attr::Visible), 1);
    EXPECT_EQ(Attribute(pConn, CONN_ACCEPT, Attr::Dimmed), 1);
    EXPECT_EQ(Attribute(pConn, CONN_DISCARD, Attr::Dimmed), 0);
    EXPECT_EQ(PanelVisible(pConn), 1);

    // The user edits the fields; those callbacks change nothing.
    SetDialog(7, 4);
    SetCtrlVal(pConn, CONN_IPADDRESS, "10.0.0.1");
    // The fields now hold 7 and 4 while the globals keep their earlier values; the edit callbacks
    // must not carry the new ones over.
    const uint16_t port = rs232port, baud = rs232baudrate;
    for (UiCallback cb : {CC_NUMrs232comport, CC_DROPBaudRate, CC_EDITIpAdress})
        for (Event e : {Event::ValueChanged, Event::Commit})
            EXPECT_EQ(Fire(cb, pConn, CONN_PORT, e), 0);
    EXPECT_EQ(rs232port, port);
    EXPECT_EQ(rs232baudrate, baud);

    // A click while the dialog is open swallows the commit and keeps what was remembered.
    EXPECT_EQ(ClickConnect(), 1);
    EXPECT_EQ(Val(pPA, PANEL_CONNECT), 1);
    // Still 3 although the field shows 7. If the second click remembered the fields again, Discard
    // would restore 7 and the original port would be lost.
    EXPECT_EQ(rs232portOld, 3);
    EXPECT_EQ(Val(pConn, CONN_PORT), 7);

    SetCtrlAttribute(pConn, CONN_HELP, Attr::Visible, 1);
    Fire(CC_CBTNDiscardComSetting, pConn, CONN_DISCARD, Event::Commit);
    EXPECT_EQ(Val(pConn, CONN_PORT), 3);
    EXPECT_EQ(Val(pConn, CONN_BAUDRATE), 2);
    EXPECT_EQ(rs232port, 3);
    EXPECT_EQ(rs232baudrate, 2);
    EXPECT_EQ(Attribute(pConn, CONN_ACCEPT, Attr::Dimmed), 1);
    EXPECT_EQ(Attribute(pConn, CONN_HELP, Attr::Visible), 0);
    EXPECT_EQ(Val(pPA, PANEL_CONNECT), 0);
    EXPECT_EQ(PanelVisible(pConn), 0);
}

TEST_F(ConnDialog, DialogButtonsStopAStreamOnThePress)
{
    for (UiCallback cb : {CC_CBTNTryToConnect, CC_CBTNAcceptComSetting, CC_CBTNDiscardComSetting,
                          CC_CBTNChangeBaudRate}) {
        // Cleared for each callback, so a flag set by the one before cannot make this one pass.
        stop_flag = 0;
        EXPECT_EQ(Fire(cb, pConn, CONN_TRY, Event::LeftClick), 0);
        EXPECT_EQ(stop_flag, 1);
    }
}

TEST_F(ConnDialog, DialogHelpTextsToggleBesideTheButton)
{
    struct Case {
        UiCallback cb;
        int control;
        // Offset in x from the button's left edge; the -200 for Discard puts its box to the left.
        int dx;
        const char* begins;
    };
    const Case cases[] = {
        {CC_CBTNTryToConnect, CONN_TRY, 15, "TRY TO CONNECT BUTTON:\n"},
        {CC_CBTNAcceptComSetting, CONN_ACCEPT, 10, "ACCEPT COM SETTINGS BUTTON:\n"},
        {CC_CBTNDiscardComSetting, CONN_DISCARD, -200, "DISCARD BUTTON:\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.begins);
        SetCtrlAttribute(pConn, CONN_HELP, Attr::Visible, 0);
        // The frame is switched on so that the 0 expected below proves the callback removed it.
        SetCtrlAttribute(pConn, CONN_HELP, Attr::Frame, 1);
        EXPECT_EQ(Fire(c.cb, pConn, c.control, Event::RightClick), 0);
        int top = 0, left = 0, height = 0, width = 0;
        GetCtrlBoundingRect(pConn, c.control, top, left, height, width);
        EXPECT_EQ(Attribute(pConn, CONN_HELP, Attr::Left), HelpPlace(pConn, CONN_HELP, PanelAttr::Width, left + c.dx));
        EXPECT_EQ(Attribute(pConn, CONN_HELP, Attr::Top), HelpPlace(pConn, CONN_HELP, PanelAttr::Height, top - 65));
        EXPECT_EQ(Attribute(pConn, CONN_HELP, Attr::Visible), 1);
        EXPECT_EQ(Attribute(pConn, CONN_HELP, Attr::Frame), 0);
        EXPECT_TRUE(Text(pConn, CONN_HELP).starts_with(c.begins));
        Fire(c.cb, pConn, c.control, Event::RightClick);
        EXPECT_EQ(Attribute(pConn, CONN_HELP, Attr::Visible), 0);
    }
    // The box is hidden by now but keeps the text of the last case, which lets the whole Discard
    // text be compared.
    EXPECT_EQ(Text(pConn, CONN_HELP),
              "DISCARD BUTTON:\nExit the CONNECT-popup-window !\nUse old settings for baudrate and rs232port port number.");

    // No help on the baud-rate button; a click on the shown box hides it.
    Fire(CC_CBTNChangeBaudRate, pConn, CONN_CHANGEBAUD, Event::RightClick);
    EXPECT_EQ(Attribute(pConn, CONN_HELP, Attr::Visible), 0);
    for (Event e : {Event::LeftClick, Event::RightClick}) {
        SetCtrlAttribute(pConn, CONN_HELP, Attr::Visible, 1);
        Fire(CC_HelpText3, pConn, CONN_HELP, e);
        EXPECT_EQ(Attribute(pConn, CONN_HELP, Attr::Visible), 0);
    }
}

TEST_F(ConnDialog, MainPanelRightClicksOfResetAndConnectShowTheirHelp)
{
    struct Case {
        UiCallback cb;
        int control;
        const char* begins;
    };
    for (const Case& c : {Case{CC_ButtonReset, PANEL_RESET, "RESET-BUTTON:\n"},
                          Case{CC_TOGGBTNConnect, PANEL_CONNECT, "CONNECT-BUTTON:\n"}}) {
        // Hidden before each case, so a box left open by RESET cannot count for CONNECT.
        SetCtrlAttribute(pPA, PANEL_HELP1, Attr::Visible, 0);
        EXPECT_EQ(Fire(c.cb, pPA, c.control, Event::RightClick), 0);
        EXPECT_EQ(Attribute(pPA, PANEL_HELP1, Attr::Visible), 1);
        EXPECT_TRUE(Text(pPA, PANEL_HELP1).starts_with(c.begins));
    }
    // A press on RESET does nothing.
    stop_flag = 0;
    Fire(CC_ButtonReset, pPA, PANEL_RESET, Event::LeftClick);
    EXPECT_EQ(stop_flag, 0);
    stop_flag = 1;
}

TEST_F(ConnDialog, MaintenanceHelpTextsStandBesideTheirControlsInMainPanelCoordinates)
{
    SetPanelPos(pPara2, 150, 60); // a child panel away from the main panel's corner, the boxes still fit
    struct Case {
        UiCallback cb;
        int control;
        // widthFactor 0 measures dx from the control's left edge, 1 from its right edge: the teach
        // button's box is wanted at left + 100, the teach value's at left + width + 130.
        int widthFactor, dx, dy;
        const char* text;
    };
    const Case cases[] = {
        {CC_ButtonTeach, PARA2_TEACH, 0, 100, -10,
         "TEACH-BUTTON:\nStart teach procedure at DRAV-sensor.\nThe actual pixel-position == teach value"},
        {CC_NEDITTeach, PARA2_TEACHVALUE, 1, 130, -5,
         "TEACH-VALUE [Pixel]:\nEdit-field to preset the pixel-position\nof the setpoint value == teach value."},
        {CC_CBTNSaveThreshold, PARA2_SAVETHD, 1, 165, -10,
         "SAVE V-THD:\nWith this button the actual video-threshold\nis stored to the EEPROM of the sensor.\n"
         "ATTENTION: LIGHT-MEASURING \nSECTION MUST BE FREE !"},
    };
    int panelLeft = 0, panelTop = 0;
    GetPanelAttribute(pPara2, PanelAttr::Left, panelLeft);
    GetPanelAttribute(pPara2, PanelAttr::Top, panelTop);
    // SetPanelPos takes top before left. A panel at 0 would hide a callback that forgets to add
    // the panel's offset.
    ASSERT_EQ(panelLeft, 60);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        SetCtrlAttribute(pPA, PANEL_HELP1, Attr::Visible, 0);
        EXPECT_EQ(Fire(c.cb, pPara2, c.control, Event::RightClick), 0);
        int top = 0, left = 0, height = 0, width = 0;
        GetCtrlBoundingRect(pPara2, c.control, top, left, height, width);
        // The control's rectangle is relative to its own panel but the help box belongs to the
        // main panel, so the panel's position is added: for SAVETHD, 60 + left + width + 165.
        EXPECT_EQ(Attribute(pPA, PANEL_HELP1, Attr::Left),
                  HelpPlace(pPA, PANEL_HELP1, PanelAttr::Width, panelLeft + left + c.widthFactor * width + c.dx));
        EXPECT_EQ(Attribute(pPA, PANEL_HELP1, Attr::Top), HelpPlace(pPA, PANEL_HELP1, PanelAttr::Height, panelTop + top + c.dy));
        EXPECT_EQ(Attribute(pPA, PANEL_HELP1, Attr::Visible), 1);
        EXPECT_EQ(Text(pPA, PANEL_HELP1), c.text);
    }
}

TEST_F(ConnDialog, TeachValueFieldIsClampedIntoThePixelRange)
{
    ccdvirtpixel = 2048;
    struct Case {
        int entered, kept;
    };
    // The bound itself is accepted, but anything above it becomes ccdvirtpixel - 1: 2048 stays,
    // while 2049 and 16384 both give 2047. Below the range 0 becomes 1, and 700 is left alone. A
    // plain clamp to 2048 would fail the first case.
    for (const Case c : {Case{2049, 2047}, Case{2048, 2048}, Case{0, 1}, Case{700, 700}, Case{16384, 2047}}) {
        SetCtrlVal(pPara2, PARA2_TEACHVALUE, c.entered);
        EXPECT_EQ(Fire(CC_NEDITTeach, pPara2, PARA2_TEACHVALUE, Event::Commit), 0);
        EXPECT_EQ(Val(pPara2, PARA2_TEACHVALUE), c.kept) << c.entered;
    }
}

} // namespace
