// Panels and controls: loading, values, attributes and the mapping of real input to events.
#include "ui_fixture.h"

#include "platform/ui_state.h"
#include "real_widgets.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QAbstractSpinBox>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>
#include <fstream>

namespace {

std::vector<Event> EventsOf(int control, bool keys = true)
{
    std::vector<Event> out;
    for (const Recorded& r : UiTest::events)
        if (r.control == control && (keys || r.event != Event::KeyPress))
            out.push_back(r.event);
    return out;
}

QWidget* InputOf(int panel, int control) { return InputWidget(panel, control); }

void Mouse(QWidget* w, QEvent::Type type, Qt::MouseButton button)
{
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QMouseEvent e(type, at, w->mapToGlobal(at), button, type == QEvent::MouseButtonRelease ? Qt::NoButton : button,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

} // namespace

namespace {

// A file of this process alone: the same test may run in two processes at once (ctest -j, the
// runs at scale 2).
std::filesystem::path OwnTempPath(const std::string& name)
{
    return std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "-" + name);
}

} // namespace

TEST_F(UiTest, LoadFailuresAreNegativeWithTheirReason)
{
    const auto badJson = OwnTempPath("ui_test_bad.uir");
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

// Each kind of control delivers the events of the original platform when a person uses it:
// a typed number changes and commits on Return, a drag changes on every move and commits on
// release, a drop-down choice changes and commits, a typed text changes per key and commits.
TEST_F(UiTest, RealInputGivesEachKindItsEvents)
{
    DisplayPanel(panel);
    using E = std::vector<Event>;

    TypeInto(panel, EBEG, "600"); // key presses aside
    EXPECT_EQ(EventsOf(EBEG, false), (E{Event::LeftClick, Event::ValueChanged, Event::Commit}));
    uint16_t u = 0;
    GetCtrlVal(panel, EBEG, u);
    EXPECT_EQ(u, 600);
    events.clear();
    QTest::keyClick(InputWidget(panel, EBEG), Qt::Key_Up); // a step changes and commits at once
    EXPECT_EQ(EventsOf(EBEG, false), (E{Event::ValueChanged, Event::Commit}));
    GetCtrlVal(panel, EBEG, u);
    EXPECT_EQ(u, 601);

    events.clear();
    ASSERT_TRUE(PickItem(panel, RING, 10));
    EXPECT_EQ(EventsOf(RING), (E{Event::LeftClick, Event::ValueChanged, Event::Commit}));
    int v = 0;
    GetCtrlVal(panel, RING, v);
    EXPECT_EQ(v, 10);
    events.clear();
    ASSERT_TRUE(PickItem(panel, RING, 10)); // the same item again: a commit, no change
    EXPECT_EQ(EventsOf(RING), (E{Event::LeftClick, Event::Commit}));

    events.clear();
    SetCtrlVal(panel, SLIDER, 20);
    DragSlider(panel, SLIDER, 200, 3);
    E got = EventsOf(SLIDER);
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got.front(), Event::LeftClick);
    EXPECT_EQ(got.back(), Event::Commit);
    EXPECT_EQ(std::count(got.begin(), got.end(), Event::Commit), 1);
    EXPECT_GE(std::count(got.begin(), got.end(), Event::ValueChanged), 2); // while dragging
    GetCtrlVal(panel, SLIDER, v);
    EXPECT_NEAR(v, 200, 5);
    events.clear();
    QTest::keyClick(InputWidget(panel, SLIDER), Qt::Key_Right);
    EXPECT_EQ(EventsOf(SLIDER), (E{Event::KeyPress, Event::ValueChanged, Event::Commit}));

    events.clear();
    QWidget* status = InputWidget(panel, STATUS);
    QTest::mouseClick(status, Qt::LeftButton);
    QTest::keyClicks(status, "ab");
    QTest::keyClick(status, Qt::Key_Return);
    EXPECT_EQ(EventsOf(STATUS, false), (E{Event::LeftClick, Event::ValueChanged, Event::ValueChanged, Event::Commit}));
}

// Sliders whose range spans the whole int range, or a double range far beyond it, keep their
// steps inside the int range instead of overflowing.
TEST_F(UiTest, SliderRangesBeyondTheIntRangeStayInsideIt)
{
    const auto file = OwnTempPath("ui_test_wide_slider.uir");
    std::ofstream(file) << R"({ "format": "drav-uir/1", "panels": [ { "resource": 1, "width": 200, "height": 100,
        "controls": [
          { "id": 2, "kind": "slider", "data_type": "int", "min": -2147483648, "max": 2147483647,
            "value": 1e300, "left": 5, "top": 20, "width": 150, "height": 22 },
          { "id": 3, "kind": "slider", "data_type": "double", "precision": 3, "min": -1e12, "max": 1e12,
            "value": -1e300, "inc": 1e300, "left": 5, "top": 60, "width": 150, "height": 22 } ] } ] })";
    const int wide = LoadPanel(0, file.string(), 1);
    std::filesystem::remove(file);
    ASSERT_GT(wide, 0);
    auto* whole = qobject_cast<QSlider*>(InputWidget(wide, 2));
    auto* scaled = qobject_cast<QSlider*>(InputWidget(wide, 3));
    ASSERT_TRUE(whole && scaled);
    EXPECT_EQ(whole->maximum(), 2147483647);
    EXPECT_EQ(whole->value(), 2147483647); // the start value clamped into the range
    EXPECT_EQ(whole->pageStep(), 2147483647 / 10);
    EXPECT_LE(whole->singleStep(), whole->pageStep());
    EXPECT_EQ(scaled->value(), scaled->minimum());
    EXPECT_EQ(scaled->singleStep(), 2147483647);
    double d = 0;
    EXPECT_EQ(SetCtrlVal(wide, 3, 5e11), 0);
    GetCtrlVal(wide, 3, d);
    EXPECT_EQ(d, scaled->maximum() / 1000.0);
    int v = 0;
    EXPECT_EQ(SetCtrlVal(wide, 2, -2147483647), 0);
    GetCtrlVal(wide, 2, v);
    EXPECT_EQ(v, -2147483647);
    DiscardPanel(wide);
}

// A display's text field fills its own background so that a new number repaints the field
// alone, and its frame is drawn from a picture made once; the display must look as a plain
// box does, with the program's background colours too (the picture's anti-aliased corners may
// round one level apart, nothing more).
TEST_F(UiTest, AnIndicatorLooksTheSameWithItsFieldFillingItself)
{
    DisplayPanel(panel);
    auto* box = qobject_cast<QAbstractSpinBox*>(GetCtrlInputWidget(panel, MM));
    ASSERT_TRUE(box);
    auto* field = box->findChild<QLineEdit*>();
    ASSERT_TRUE(field && field->autoFillBackground());
    for (const int colour : {-1, VAL_GREEN, VAL_RED}) {
        if (colour >= 0)
            SetCtrlAttribute(panel, MM, Attr::TextBgColor, colour);
        SetCtrlVal(panel, MM, -7.125);
        const QRect area = box->geometry().adjusted(-2, -2, 2, 2);
        const QImage filled = box->parentWidget()->grab(area).toImage();
        field->setAutoFillBackground(false);
        SetCachedDisplayFrames(false);
        EXPECT_TRUE(SameLook(box->parentWidget()->grab(area).toImage(), filled)) << "colour " << colour;
        SetCachedDisplayFrames(true);
        field->setAutoFillBackground(true);
    }
}

// While a stream paces painting, a display shows its number by drawing it in its field
// instead of taking it as its value. It must look exactly as the number taken does (signs,
// decimals, a text that just fits), read back as that number, and become the box's value
// when the stream's gate goes; a text too wide for the field is taken as before.
TEST_F(UiTest, AStreamedNumberLooksAsTheNumberTaken)
{
    const auto file = OwnTempPath("ui_test_displays.uir");
    std::ofstream(file) << R"({ "format": "drav-uir/1", "panels": [ { "resource": 1, "width": 300, "height": 120,
        "controls": [
          { "id": 2, "kind": "numeric", "data_type": "int", "min": -99999, "max": 99999, "indicator": true,
            "left": 5, "top": 10, "width": 60, "height": 22 },
          { "id": 3, "kind": "numeric", "data_type": "double", "precision": 3, "min": -1000, "max": 1000,
            "indicator": true, "left": 100, "top": 10, "width": 72, "height": 22 },
          { "id": 4, "kind": "numeric", "data_type": "int", "min": 0, "max": 99999, "indicator": true,
            "left": 200, "top": 10, "width": 26, "height": 22 } ] } ] })";
    const int p = LoadPanel(0, file.string(), 1);
    std::filesystem::remove(file);
    ASSERT_GT(p, 0);
    DisplayPanel(p);
    const PaintGate open = [] { return true; };
    struct Case {
        int control;
        double value;
        bool drawn; // shown by drawing, not taken
    };
    const Case cases[] = {{2, 7, true},        {2, -1234, true},    {2, 99999, true},  {2, 0, true},
                          {3, -7.125, true},   {3, 0.5, true},      {3, 999.999, true}, {3, -1000, false},
                          {4, 5, true},        {4, 88888, false}};
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // Every pair of neighbouring digits, signs and the decimal point: a pair the font kerned
    // would sit otherwise when shaped.
    for (int v = -1099; v <= 1099; v += 1)
        all.push_back({2, double(v), true});
    for (int v = -10099; v <= 10099; v += 7)
        all.push_back({3, v / 1000.0, true});
    for (const Case& c : all) {
        if (&c == &all.back()) // the last with a larger font: the field's line moves with it
            SetCtrlAttribute(p, c.control, Attr::TextPointSize, 13);
        auto* box = qobject_cast<QAbstractSpinBox*>(GetCtrlInputWidget(p, c.control));
        ASSERT_TRUE(box);
        const auto valueOf = [box] { return box->property("value").toDouble(); };
        SetPaintGate(open);
        SetCtrlVal(p, c.control, c.control == 3 ? c.value : double(int(c.value)));
        PaintNow();
        double read = 0;
        GetCtrlVal(p, c.control, read);
        EXPECT_EQ(read, c.value) << c.control << " " << c.value;
        EXPECT_EQ(valueOf() != c.value, c.drawn) << c.control << " " << c.value;
        const QImage drawn = box->grab().toImage();
        SetPaintGate(nullptr);
        EXPECT_EQ(valueOf(), c.value) << c.control << " " << c.value;
        EXPECT_EQ(box->grab().toImage(), drawn) << c.control << " " << c.value;
    }
    DiscardPanel(p);
}
