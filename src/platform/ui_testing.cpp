// Event injection and text-box view for tests.
#include "platform/ui_state.h"
#include "platform/ui_testing.h"

#include <QLineEdit>
#include <QPlainTextEdit>

// Injects events through Dispatch and reads back what the Qt widgets of panels and controls hold.
// FireEvent passes on a single event, while ClickCtrl strings several into a click. The readers
// look their handle up on every call, and a failed lookup gives null or an empty result.
int FireEvent(int panel, int control, Event event, int eventData1, int eventData2)
{
    return Dispatch(panel, control, event, eventData1, eventData2);
}

// Returns FindCtrl's error if the lookup fails, 1 for a swallowed press, otherwise the result of
// Commit.
int ClickCtrl(int panel, int control)
{
    int err = 0;
    Control* c = FindCtrl(panel, control, err);
    if (!c)
        return err;
    const bool ticks = c->kind == Kind::ToggleButton || c->kind == Kind::CheckBox || c->kind == Kind::RadioButton;
    if (Dispatch(panel, control, Event::LeftClick) == 1)
        return 1; // press swallowed: the button neither changes nor commits
    if (ticks) { // as the user's click: the value flips, then the events follow
        int v = 0;
        GetCtrlVal(panel, control, v);
        SetCtrlVal(panel, control, v ? 0 : 1);
        // The result is ignored: a callback returning 1 here does not hold back Commit.
        Dispatch(panel, control, Event::ValueChanged);
    }
    return Dispatch(panel, control, Event::Commit);
}

QWidget* PanelWindow(int panel)
{
    Panel* p = FindPanel(panel);
    return p ? p->widget->window() : nullptr;
}

std::vector<std::string> GetTextBoxLines(int panel, int control)
{
    std::vector<std::string> out;
    int err = 0;
    Control* c = FindCtrl(panel, control, err);
    auto* box = c ? qobject_cast<QPlainTextEdit*>(c->input.data()) : nullptr;
    // Splitting an empty text would give one empty line, hence the early return; "a\n" gives two,
    // "a" and "".
    if (!box || box->toPlainText().isEmpty())
        return out;
    for (const QString& line : box->toPlainText().split('\n'))
        out.push_back(line.toStdString());
    return out;
}

QWidget* GetCtrlInputWidget(int panel, int control)
{
    int err = 0;
    Control* c = FindCtrl(panel, control, err);
    return c ? c->input.data() : nullptr;
}

std::string GetCtrlShownText(int panel, int control)
{
    // The cast passes null through, so a failed lookup and a control without a line edit both end
    // in an empty string.
    const auto* e = qobject_cast<const QLineEdit*>(GetCtrlInputWidget(panel, control));
    return e ? ShownIndicatorText(e).toStdString() : std::string();
}

std::string GetCtrlShownToolTip(int panel, int control)
{
    const auto* e = qobject_cast<const QLineEdit*>(GetCtrlInputWidget(panel, control));
    return e ? IndicatorToolTip(e).toStdString() : std::string();
}

QWidget* GetPanelWidget(int panel)
{
    Panel* p = FindPanel(panel);
    return p ? p->widget.data() : nullptr;
}
