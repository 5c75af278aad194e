// Panels and controls: loading, values, attributes and the mapping of real input to events.
#include "ui_fixture.h"

#include "platform/ui_state.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QMouseEvent>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

std::vector<Event> EventsOf(int control)
{
    std::vector<Event> out;
    for (const Recorded& r : UiTest::events)
        if (r.control == control)
            out.push_back(r.event);
    return out;
}

QWidget* InputOf(int panel, int control)
{
    int err = 0;
    Control* c = FindCtrl(panel, control, err);
    return c ? c->input.data() : nullptr;
}

void Mouse(QWidget* w, QEvent::Type type, Qt::MouseButton button)
{
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QMouseEvent e(type, at, w->mapToGlobal(at), button, type == QEvent::MouseButtonRelease ? Qt::NoButton : button,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

} // namespace

TEST_F(UiTest, LoadFailuresAreNegativeWithTheirReason)
{
    const auto badJson = std::filesystem::temp_directory_path() / "ui_test_bad.uir";
    std::ofstream(badJson) << "{ \"panels\": [ { \"resource\": 1, ";
    const struct {
        std::string file;
        int resource;
        int expected;
    } cases[] = {
        {"/nonexistent/none.uir", 1, UIE_FILE_NOT_FOUND},
        {badJson.string(), 1, UIE_BAD_RESOURCE},
        {UiFile(), 99, UIE_BAD_RESOURCE},
        {UiFile(), 3, UIE_UNKNOWN_CALLBACK},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LoadPanel(0, c.file, c.resource), c.expected) << c.file << " " << c.resource;
    EXPECT_EQ(LoadPanel(12345, UiFile(), 2), UIE_BAD_HANDLE);
    std::filesystem::remove(badJson);
}

TEST_F(UiTest, TypedValuesRoundTripPerKind)
{
    uint16_t u = 0;
    EXPECT_EQ(SetCtrlVal(panel, EBEG, uint16_t(65535)), 0);
    EXPECT_EQ(GetCtrlVal(panel, EBEG, u), 0);
    EXPECT_EQ(u, 65535);

    double d = 0;
    EXPECT_EQ(SetCtrlVal(panel, MM, 1.2346), 0);
    GetCtrlVal(panel, MM, d);
    EXPECT_NEAR(d, 1.235, 1e-9); // three decimal places

    int v = 0;
    GetCtrlVal(panel, RING, v);
    EXPECT_EQ(v, 30); // the item's value, not its index
    EXPECT_EQ(SetCtrlVal(panel, RING, 20), 0);
    GetCtrlVal(panel, RING, v);
    EXPECT_EQ(v, 20);
    // A value no item carries is added as an item, so the program reads back what it wrote.
    EXPECT_EQ(SetCtrlVal(panel, RING, 25), 0);
    GetCtrlVal(panel, RING, v);
    EXPECT_EQ(v, 25);
    EXPECT_EQ(SetCtrlVal(panel, RING, 20), 0);
    GetCtrlVal(panel, RING, v);
    EXPECT_EQ(v, 20);

    for (int id : {TOGGLE, CHECK, RADIO, LED, SLIDER}) {
        EXPECT_EQ(SetCtrlVal(panel, id, 1), 0) << id;
        GetCtrlVal(panel, id, v);
        EXPECT_EQ(v, 1) << id;
        SetCtrlVal(panel, id, 0);
        GetCtrlVal(panel, id, v);
        EXPECT_EQ(v, 0) << id;
    }

    std::string s;
    for (int id : {MSG, HELP, STATUS}) {
        EXPECT_EQ(SetCtrlVal(panel, id, "line 1\nline 2"), 0) << id;
        GetCtrlVal(panel, id, s);
        EXPECT_EQ(s, "line 1\nline 2") << id;
    }
    EXPECT_EQ(SetCtrlVal(panel, EBEG, "text"), UIE_BAD_VALUE_TYPE);
    EXPECT_TRUE(events.empty()); // programmatic changes are not events
}

TEST_F(UiTest, ToggleShowsItsOnAndOffText)
{
    auto* b = qobject_cast<QAbstractButton*>(InputOf(panel, TOGGLE));
    ASSERT_NE(b, nullptr);
    SetCtrlVal(panel, TOGGLE, 1);
    EXPECT_EQ(b->text(), "ON");
    SetCtrlVal(panel, TOGGLE, 0);
    EXPECT_EQ(b->text(), "OFF");
}

TEST_F(UiTest, BadHandlesControlsAndKindsAreErrorsNotCrashes)
{
    int v = 0;
    EXPECT_EQ(SetCtrlVal(9999, GO, 1), UIE_BAD_HANDLE);
    EXPECT_EQ(GetCtrlVal(panel, 999, v), UIE_BAD_CONTROL);
    EXPECT_EQ(SetCtrlAttribute(panel, 999, Attr::Dimmed, 1), UIE_BAD_CONTROL);
    EXPECT_EQ(SetCtrlAttribute(panel, EBEG, Attr::Precision, 2), UIE_BAD_ATTRIBUTE);
    EXPECT_EQ(SetCtrlAttribute(panel, GRAPH, Attr::NumTraces, 2), UIE_BAD_ATTRIBUTE);
    EXPECT_EQ(SetCtrlAttribute(panel, EBEG, Attr::Frame, 0), UIE_BAD_ATTRIBUTE);
    EXPECT_EQ(PlotPoint(panel, EBEG, 1, 1, PointStyle::SolidCircle, VAL_RED), UIE_BAD_ATTRIBUTE);
    EXPECT_EQ(DisplayPanel(-1), UIE_BAD_HANDLE);
    EXPECT_EQ(FireEvent(9999, 0, Event::Close), -1);
}

TEST_F(UiTest, AttributesApplyAndReadBack)
{
    const struct {
        Attr attr;
        int value;
    } cases[] = {{Attr::Dimmed, 1},  {Attr::Visible, 0},   {Attr::Left, 33},
                 {Attr::Top, 44},    {Attr::Width, 90},     {Attr::Height, 30},
                 {Attr::TextColor, VAL_RED}, {Attr::TextBgColor, VAL_DK_GREEN}, {Attr::TextPointSize, 14}};
    for (const auto& c : cases) {
        int got = -1;
        EXPECT_EQ(SetCtrlAttribute(panel, MM, c.attr, c.value), 0);
        EXPECT_EQ(GetCtrlAttribute(panel, MM, c.attr, got), 0);
        EXPECT_EQ(got, c.value) << int(c.attr);
    }
    EXPECT_EQ(InputOf(panel, MM)->palette().color(QPalette::Base), QColor(0, 128, 0));

    std::string s;
    SetCtrlAttribute(panel, MM, Attr::ToolTip, "tip");
    GetCtrlAttribute(panel, MM, Attr::ToolTip, s);
    EXPECT_EQ(s, "tip");
    SetCtrlAttribute(panel, GO, Attr::Label, "STOP");
    EXPECT_EQ(qobject_cast<QAbstractButton*>(InputOf(panel, GO))->text(), "STOP");

    int top, left, height, width;
    ASSERT_EQ(GetCtrlBoundingRect(panel, EBEG, top, left, height, width), 0);
    EXPECT_LT(top, 60);     // the caption above the field belongs to it
    EXPECT_GT(width, 70);   // and so does the unit beside it
}

TEST_F(UiTest, NewCtrlAndTextBoxLines)
{
    const int id = NewCtrl(panel, "run-time", 5, 5);
    EXPECT_GT(id, STRIP);
    std::string s;
    GetCtrlVal(panel, id, s);
    EXPECT_EQ(s, "run-time");

    ReplaceTextBoxLine(panel, HELP, 3, "d");
    EXPECT_EQ(GetTextBoxLines(panel, HELP), (std::vector<std::string>{"a", "b", "", "d"}));
    ReplaceTextBoxLine(panel, HELP, 0, "A");
    EXPECT_EQ(GetTextBoxLines(panel, HELP).front(), "A");
}

TEST_F(UiTest, SwallowedPressKeepsTheButtonFromCommitting)
{
    DisplayPanel(panel);
    QWidget* b = InputOf(panel, GO);
    swallow = 1;
    Mouse(b, QEvent::MouseButtonPress, Qt::LeftButton);
    Mouse(b, QEvent::MouseButtonRelease, Qt::LeftButton);
    EXPECT_EQ(EventsOf(GO), std::vector<Event>{Event::LeftClick});

    events.clear();
    swallow = 0;
    Mouse(b, QEvent::MouseButtonPress, Qt::LeftButton);
    Mouse(b, QEvent::MouseButtonRelease, Qt::LeftButton);
    EXPECT_EQ(EventsOf(GO), (std::vector<Event>{Event::LeftClick, Event::Commit}));
}

TEST_F(UiTest, UserClickOnCheckBoxIsValueChangedThenCommit)
{
    DisplayPanel(panel);
    QWidget* box = InputOf(panel, CHECK);
    Mouse(box, QEvent::MouseButtonPress, Qt::LeftButton);
    Mouse(box, QEvent::MouseButtonRelease, Qt::LeftButton);
    EXPECT_EQ(EventsOf(CHECK), (std::vector<Event>{Event::LeftClick, Event::ValueChanged, Event::Commit}));
    int v = 0;
    GetCtrlVal(panel, CHECK, v);
    EXPECT_EQ(v, 1);
}

TEST_F(UiTest, RightClickAndKeyReachTheControl)
{
    DisplayPanel(panel);
    QWidget* help = InputOf(panel, HELP);
    Mouse(help, QEvent::MouseButtonPress, Qt::RightButton);
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    QApplication::sendEvent(InputOf(panel, GO), &key);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].control, HELP);
    EXPECT_EQ(events[0].event, Event::RightClick);
    EXPECT_EQ(events[1].event, Event::KeyPress);
    EXPECT_EQ(events[1].data1, int(Qt::Key_Space));
}

TEST_F(UiTest, CloseAsksTheProgramAndKeepsTheWindow)
{
    DisplayPanel(panel);
    QWidget* window = FindPanel(panel)->widget;
    window->close();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].control, 0);
    EXPECT_EQ(events[0].event, Event::Close);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(UiTest, ClickCtrlFlipsToggleAndHonoursSwallow)
{
    int v = 0;
    ClickCtrl(panel, TOGGLE);
    GetCtrlVal(panel, TOGGLE, v);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(EventsOf(TOGGLE), (std::vector<Event>{Event::LeftClick, Event::ValueChanged, Event::Commit}));
    swallow = 1;
    EXPECT_EQ(ClickCtrl(panel, TOGGLE), 1);
    GetCtrlVal(panel, TOGGLE, v);
    EXPECT_EQ(v, 1);
}

TEST_F(UiTest, ChildPanelCentresInItsParentAndDiesWithIt)
{
    const int child = LoadPanel(panel, UiFile(), 2);
    ASSERT_GT(child, 0);
    EXPECT_EQ(SetPanelPos(child, VAL_AUTO_CENTER, VAL_AUTO_CENTER), 0);
    int top = 0, left = 0;
    GetPanelAttribute(child, PanelAttr::Top, top);
    GetPanelAttribute(child, PanelAttr::Left, left);
    EXPECT_EQ(top, (300 - 50) / 2);
    EXPECT_EQ(left, (400 - 100) / 2);
    SetPanelPos(child, 7, 9);
    GetPanelAttribute(child, PanelAttr::Top, top);
    EXPECT_EQ(top, 7);
    DiscardPanel(panel);
    EXPECT_EQ(DisplayPanel(child), UIE_BAD_HANDLE);
    panel = LoadPanel(0, UiFile(), 1);
}
