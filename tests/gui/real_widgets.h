// A person's input on the widgets the resource file made: typing into a numeric field, picking
// from a drop-down, dragging a slider, clicking with either button. Every event goes through
// Qt as the real input would, so the program sees exactly the events the widget sends.
#pragma once

#include <QAbstractSpinBox>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QMouseEvent>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include "platform/ui_state.h"

// Pending layout first, so that the widget stands where a person would see it.
inline QWidget* InputWidget(int panel, int control)
{
    QApplication::processEvents();
    int err = 0;
    Control* c = FindCtrl(panel, control, err);
    return c ? c->input.data() : nullptr;
}

// Selects the field's text, types `text` and presses Return.
inline void TypeInto(int panel, int control, const QString& text)
{
    auto* box = qobject_cast<QAbstractSpinBox*>(InputWidget(panel, control));
    if (!box)
        return;
    QTest::mouseClick(box, Qt::LeftButton);
    box->selectAll();
    QTest::keyClicks(box, text);
    QTest::keyClick(box, Qt::Key_Return);
}

// Opens the drop-down with a click and clicks the item that carries `value`.
inline bool PickItem(int panel, int control, int value)
{
    auto* ring = qobject_cast<QComboBox*>(InputWidget(panel, control));
    if (!ring)
        return false;
    const int at = ring->findData(value);
    if (at < 0)
        return false;
    QTest::mouseClick(ring, Qt::LeftButton);
    QAbstractItemView* view = ring->view();
    if (!view->isVisible())
        return false;
    // The pointer travels to the item first: a release right where the list opened is
    // taken as the end of the opening click, as for a person.
    const QPoint item = view->visualRect(ring->model()->index(at, ring->modelColumn())).center();
    QWidget* list = view->viewport();
    QMouseEvent move(QEvent::MouseMove, item, list->mapToGlobal(item), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(list, &move);
    QTest::mouseClick(list, Qt::LeftButton, {}, item);
    return true;
}

inline void ClickWidget(int panel, int control, Qt::MouseButton button = Qt::LeftButton)
{
    if (QWidget* w = InputWidget(panel, control))
        QTest::mouseClick(w, button);
}

inline void RightClick(int panel, int control)
{
    if (QWidget* w = InputWidget(panel, control))
        QTest::mouseClick(w, Qt::RightButton); // the press is the event; the release is swallowed
}

inline QStyleOptionSlider SliderOption(const QSlider* s)
{
    QStyleOptionSlider o;
    o.initFrom(s);
    o.subControls = QStyle::SC_None;
    o.activeSubControls = QStyle::SC_None;
    o.orientation = s->orientation();
    o.maximum = s->maximum();
    o.minimum = s->minimum();
    o.tickPosition = s->tickPosition();
    o.tickInterval = s->tickInterval();
    o.upsideDown = s->orientation() == Qt::Horizontal ? s->invertedAppearance() != (o.direction == Qt::RightToLeft)
                                                       : !s->invertedAppearance();
    o.direction = Qt::LeftToRight;
    o.sliderPosition = s->sliderPosition();
    o.sliderValue = s->value();
    o.singleStep = s->singleStep();
    o.pageStep = s->pageStep();
    return o;
}

// Grabs the handle, moves it in `steps` moves to where `value` lies, releases it.
inline void DragSlider(int panel, int control, int value, int steps = 3)
{
    auto* s = qobject_cast<QSlider*>(InputWidget(panel, control));
    if (!s)
        return;
    QStyleOptionSlider o = SliderOption(s);
    const QRect handle = s->style()->subControlRect(QStyle::CC_Slider, &o, QStyle::SC_SliderHandle, s);
    const QRect groove = s->style()->subControlRect(QStyle::CC_Slider, &o, QStyle::SC_SliderGroove, s);
    const int span = groove.width() - handle.width();
    const QPoint from = handle.center();
    const QPoint to(groove.left() + handle.width() / 2 +
                        QStyle::sliderPositionFromValue(s->minimum(), s->maximum(), value, span),
                    from.y());
    QTest::mousePress(s, Qt::LeftButton, {}, from);
    for (int i = 1; i <= steps; ++i) {
        const QPoint at = from + (to - from) * i / steps;
        QMouseEvent move(QEvent::MouseMove, at, s->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(s, &move);
    }
    QTest::mouseRelease(s, Qt::LeftButton, {}, to);
}

// A person's double click ends with the button up. QTest's own sends no release after the
// second press, so the button stays held for every later event of the process: a slider then
// ignores a press of the other button.
inline void DoubleClick(QWidget* w, Qt::MouseButton button, QPoint at = QPoint())
{
    QTest::mouseDClick(w, button, {}, at);
    QTest::mouseRelease(w, button, {}, at);
}
