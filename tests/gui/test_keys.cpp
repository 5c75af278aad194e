// Keys reach what they are meant for: a key a help box or a menu takes during RUN is no key
// press on STOP (which has the focus), STOP's own keys still end the stream; Esc closes the
// connection dialog as Discard does, Esc and Ctrl+W close the Analysis window, and the main
// window's keys work there too. Help lists every key.
#include <QApplication>
#include <QMenu>
#include <QTest>

#include <functional>
#include <string>
#include <vector>

#include "app/menubar.h"
#include "menu_path.h"
#include "panels/uir.h"
#include "sensor_program.h"
#include "views/analysis.h"

namespace {

class Keys : public SensorProgram {
protected:
    void SetUp() override
    {
        SensorProgram::SetUp();
        if (HasFatalFailure())
            return;
        DisplayPanel(pPA);
        PanelWindow(pPA)->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(PanelWindow(pPA)));
    }
    void TearDown() override
    {
        if (AnalysisPanel() >= 0)
            HidePanel(AnalysisPanel());
        HidePanel(pConn);
        HidePanel(pPA);
        SensorProgram::TearDown();
    }
    static QWidget* Stop() { return InputWidget(pPA, PANEL_STOP); }
    static bool Shown(int panel, int control) { return Attribute(panel, control, Attr::Visible) == 1; }
};

// Each step runs once the stream has brought a few more frames; the stream must still be
// running after every step but the last, which STOP's own key ends.
TEST_F(Keys, HelpBoxAndMenuKeysDuringRunLeaveTheStreamRunning)
{
    ASSERT_TRUE(StartSensor({}));
    SetActiveCtrl(pPA, PANEL_STOP);
    struct Step {
        const char* what;
        std::function<void()> act;
    };
    const Step steps[] = {
        {"Esc on a help box", [] {
             RightClick(pPA, PANEL_ROLLGRAPH);
             EXPECT_TRUE(Shown(pPA, PANEL_HELP2));
             QTest::keyClick(Stop(), Qt::Key_Escape);
             EXPECT_FALSE(Shown(pPA, PANEL_HELP2)) << "the box closed";
         }},
        {"Alt+F opens the File menu, Esc closes it", [] {
             QTest::keyClick(Stop(), Qt::Key_F, Qt::AltModifier);
             QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
             ASSERT_NE(menu, nullptr) << "the menu opened";
             EXPECT_EQ(menu->title(), "&File");
             QTest::keyClick(menu, Qt::Key_Escape);
             EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
         }},
        {"Shift and Ctrl alone", [] {
             QTest::keyPress(Stop(), Qt::Key_Shift);
             QTest::keyRelease(Stop(), Qt::Key_Shift);
             QTest::keyPress(Stop(), Qt::Key_Control);
             QTest::keyRelease(Stop(), Qt::Key_Control);
         }},
        {"Space on STOP", [] { QTest::keyClick(Stop(), Qt::Key_Space); }},
    };
    size_t next = 0;
    int frames = 0;
    ClickUntil(PANEL_RUN, [&] {
        if (next == std::size(steps) || stop_flag != 0)
            return true;
        const int now = sensor->requestCount(CMD_GETRAW);
        if (now < frames + 5)
            return false;
        if (next > 0 && next < std::size(steps))
            EXPECT_EQ(stop_flag, 0) << "after: " << steps[next - 1].what;
        SCOPED_TRACE(steps[next].what);
        steps[next++].act();
        frames = sensor->requestCount(CMD_GETRAW);
        return false;
    });
    EXPECT_EQ(next, std::size(steps)) << "the stream ended before every step ran";
    EXPECT_EQ(Text(pPA, PANEL_STATUS), "Data-Transfer Stopped!");
    for (const char* key : {"Enter"}) { // STOP's other own key, outside a stream: a click
        SCOPED_TRACE(key);
        stop_flag = 0;
        QTest::keyClick(Stop(), Qt::Key_Return);
        EXPECT_NE(stop_flag, 0);
    }
}

TEST_F(Keys, EscClosesTheConnectionDialogAsDiscard)
{
    const uint16_t port = Val(pConn, CONN_PORT);
    OperateCtrl(pPA, PANEL_CONNECT);
    QWidget* dialog = PanelWindow(pConn);
    ASSERT_TRUE(dialog->isVisible());
    dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    SetCtrlVal(pConn, CONN_PORT, uint16_t(port + 3)); // typed, not tried
    // A help box shown takes the first Esc; the dialog stays.
    RightClick(pConn, CONN_TRY);
    ASSERT_TRUE(Shown(pConn, CONN_HELP));
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_FALSE(Shown(pConn, CONN_HELP));
    EXPECT_TRUE(dialog->isVisible());
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(Val(pPA, PANEL_CONNECT), 0) << "the toggle is off as after Discard";
    EXPECT_EQ(Val(pConn, CONN_PORT), port) << "the old settings back";
}

TEST_F(Keys, AnalysisClosesWithEscAndCtrlWAndTakesTheMainWindowsKeys)
{
    for (const QKeySequence keys : {QKeySequence(Qt::Key_Escape), QKeySequence(QStringLiteral("Ctrl+W"))}) {
        SCOPED_TRACE(keys.toString().toStdString());
        ASSERT_TRUE(ShowAnalysisPanel());
        QWidget* w = PanelWindow(AnalysisPanel());
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        QTest::keySequence(w, keys);
        EXPECT_FALSE(w->isVisible());
    }
    ASSERT_TRUE(ShowAnalysisPanel());
    QWidget* w = PanelWindow(AnalysisPanel());
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    TakePopupCalls();
    QTest::keyClick(w, Qt::Key_F1);
    const std::vector<PopupCall> calls = TakePopupCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].title, "DRAV-Vovov Help");
    QTest::keyClick(w, Qt::Key_F9); // CONNECT's key: the dialog opens
    EXPECT_TRUE(PanelWindow(pConn)->isVisible());
    EXPECT_TRUE(w->isVisible()) << "Analysis's own Esc is not STOP's";
}

TEST_F(Keys, HelpListsEveryKey)
{
    const std::string text = KeyboardShortcutsText();
    for (const char* key : {"F1", "F5", "F6", "F7", "F8", "F9", "Esc", "Ctrl+R", "Ctrl+O", "Ctrl+H", "Ctrl+Q",
                            "Ctrl+W", "Alt+letter", "Space, Enter"})
        EXPECT_NE(text.find(key), std::string::npos) << key;
    for (const KeyUse& k : WindowKeys(pPA)) // every key the window has, with what it does
        EXPECT_NE(text.find(k.keys + "\t" + k.what), std::string::npos) << k.keys;
    TriggerEntry({"Help", "Keyboard shortcuts"});
    std::string shown;
    ASSERT_TRUE(TextWindowShown("DRAV-Vovov Keyboard shortcuts", shown));
    EXPECT_EQ(shown, text);
}

} // namespace
