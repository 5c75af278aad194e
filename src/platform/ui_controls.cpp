// Control values and attributes.
//
// Programmatic changes never reach the program's callbacks: signals of the input widget are
// blocked while a value is set, as only the user's input is an event.
#include "platform/ui_state.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>

#include <cmath>

namespace {

bool IsButton(Kind k)
{
    return k == Kind::CommandButton || k == Kind::ToggleButton || k == Kind::RadioButton || k == Kind::CheckBox;
}

// Attr::Frame applies to these kinds alone; both the setter and the getter answer
// UIE_BAD_ATTRIBUTE for a kind that is not listed here.
bool HasFrame(Kind k) { return k == Kind::TextBox || k == Kind::TextMsg || k == Kind::Decoration; }

// Picks the text for the state the button is in now, so it has to run after setChecked. A state
// without a text of its own falls back to labelText. Controls of other kinds pass through
// untouched, which lets callers skip the check.
void SyncToggleText(Control& c)
{
    auto* b = qobject_cast<QAbstractButton*>(c.input.data());
    if (c.kind != Kind::ToggleButton || !b)
        return;
    const std::string& t = b->isChecked() ? c.onText : c.offText;
    b->setText(QString::fromStdString(t.empty() ? c.labelText : t));
}

// The kind decides which widget class the input is cast to, and the static_casts are unchecked:
// kind and input must agree before this is called. Kinds without a number get UIE_BAD_VALUE_TYPE.
int SetNumber(Control& c, double v)
{
    QWidget* in = c.input;
    // Lives until the function returns, so it covers each branch, including the ring's insertItem,
    // which can change the current index by itself.
    const QSignalBlocker block(in);
    switch (c.kind) {
    case Kind::ToggleButton:
    case Kind::RadioButton:
    case Kind::CheckBox:
        static_cast<QAbstractButton*>(in)->setChecked(v != 0.0);
        SyncToggleText(c);
        return UIE_NO_ERROR;
    case Kind::Numeric:
        // A field that already shows the value is left alone (unless the user is in it): a
        // stream writes the same values many times a second, and every write re-lays out the
        // text.
        // While a stream paces painting, a display takes its number with the next repaint.
        if (auto* s = qobject_cast<QSpinBox*>(in)) {
            // Clamping comes before rounding, so the comparisons below use a number the field can
            // hold. With a range of 0 to 100, 250.4 becomes 100 and 7.5 becomes 8.
            const int n = int(std::lround(std::clamp(v, c.min, c.max)));
            if (s->isReadOnly() && PaintPaced()) {
                const double* held = HeldNumber(s); // what the display shows or is about to
                // The held number goes first, because the widget's own value is out of date while
                // one is waiting. If the field shows 5, holds 7 and 5 is set, comparing with the
                // widget would find no change and leave the 7 waiting.
                if ((held ? *held : s->value()) != n)
                    HoldNumber(s, n);
            } else {
                // A number still waiting must go before the direct write; otherwise GetNumber
                // would go on returning the old held one instead of the value set here.
                DropHeldNumber(s);
                if (s->hasFocus() || s->value() != n) // a focused field drops what was typed
                    s->setValue(n);
            }
        } else if (auto* d = static_cast<QDoubleSpinBox*>(in); d->isReadOnly() && PaintPaced()) {
            // Clamped to the widget's own limits, so that an out-of-range value repeated by a
            // stream equals what is held or shown and is not held again.
            const double shown = std::clamp(v, d->minimum(), d->maximum());
            const double* held = HeldNumber(d);
            if ((held ? *held : d->value()) != shown)
                HoldNumber(d, shown);
        } else {
            DropHeldNumber(d);
            if (d->hasFocus() || d->value() != v)
                d->setValue(v);
        }
        return UIE_NO_ERROR;
    case Kind::Slider: {
        auto* s = static_cast<QSlider*>(in);
        // The slider works in whole steps. Its text is made from the position it took, not from v,
        // so the two agree: at a scale of 10 and a precision of 1, position 37 reads 3.7.
        s->setValue(SliderSteps(c, v));
        if (c.valueText)
            c.valueText->setText(QString::number(s->value() / SliderScale(c), 'f', c.precision));
        return UIE_NO_ERROR;
    }
    case Kind::Ring: {
        auto* r = static_cast<QComboBox*>(in);
        const int value = int(std::lround(v));
        // Items are found by the number stored as their data, not by index or label, so a ring may
        // offer 1, 2, 5 in three rows.
        int at = r->findData(value);
        if (at < 0) {
            // A value the items do not offer (from the sensor or a file) is shown as an item
            // of its own, in value order, so that reading the ring back gives it unchanged.
            at = 0;
            // Stops at the first item that is not smaller. With items 1, 2, 5 and the value 3, the
            // new item goes in at index 2, before the 5; a value above them all goes to the end.
            // This keeps the order only if the items were ascending already.
            while (at < r->count() && r->itemData(at).toInt() < value)
                ++at;
            r->insertItem(at, QString::number(value), value);
        }
        r->setCurrentIndex(at);
        return UIE_NO_ERROR;
    }
    case Kind::Led:
        // Lamps are set with every frame of a stream; reading the widget's property is a
        // lookup by name, so the value set last is kept beside it.
        if (const int lit = v != 0.0 ? 1 : 0; c.ledLit != lit) {
            // ledLit can differ from the property, for instance before the first write through
            // here, so the property has the last word on whether a repaint is needed.
            if (in->property(LED_VALUE).toInt() != lit) {
                in->setProperty(LED_VALUE, lit);
                in->update();
            }
            c.ledLit = lit;
        }
        return UIE_NO_ERROR;
    default:
        return UIE_BAD_VALUE_TYPE;
    }
}

// The counterpart of SetNumber, with the same demand that kind and input agree. On an error v is
// left as it was.
int GetNumber(const Control& c, double& v)
{
    const QWidget* in = c.input;
    switch (c.kind) {
    case Kind::ToggleButton:
    case Kind::RadioButton:
    case Kind::CheckBox: v = static_cast<const QAbstractButton*>(in)->isChecked() ? 1 : 0; break;
    case Kind::Numeric:
        // A held number wins over the widget's value, so a program that reads back right after
        // writing gets what it wrote, even before the repaint.
        if (const double* held = HeldNumber(static_cast<const QAbstractSpinBox*>(in)))
            v = *held; // not shown yet
        else if (auto* s = qobject_cast<const QSpinBox*>(in))
            v = s->value();
        else
            v = static_cast<const QDoubleSpinBox*>(in)->value();
        break;
    case Kind::Slider: v = static_cast<const QSlider*>(in)->value() / SliderScale(c); break;
    case Kind::Ring: {
        // A ring without a current item gives an invalid QVariant, which toInt would turn into 0,
        // a value that could be mistaken for a real choice.
        const QVariant d = static_cast<const QComboBox*>(in)->currentData();
        if (!d.isValid())
            return UIE_BAD_VALUE_TYPE; // empty ring
        v = d.toInt();
        break;
    }
    case Kind::Led: v = in->property(LED_VALUE).toInt(); break;
    default: return UIE_BAD_VALUE_TYPE;
    }
    return UIE_NO_ERROR;
}

// The widget's class chooses the branch, except that a QLabel counts only as a TextMsg; a label
// used for another kind ends in UIE_BAD_VALUE_TYPE. The bytes are read as UTF-8.
int SetText(Control& c, std::string_view text)
{
    const QString t = QString::fromUtf8(text.data(), qsizetype(text.size()));
    const QSignalBlocker block(c.input.data());
    if (auto* l = qobject_cast<QLabel*>(c.input.data()); l && c.kind == Kind::TextMsg) {
        // For a TextMsg the value and the label are one text. SetLabel writes the same two places,
        // so Attr::Label reads back correctly whichever way the text was set.
        c.labelText = std::string(text);
        l->setText(t);
        if (c.sizeToText)
            ApplyLook(c);
    } else if (auto* e = qobject_cast<QLineEdit*>(c.input.data())) {
        // Only read-only fields wait for the repaint; a field the user can edit is written at
        // once.
        if (PaintPaced() && e->isReadOnly()) {
            HoldText(e, t);
        } else {
            // As with numbers, a waiting text would otherwise still be what GetText returns after
            // this newer one was set.
            DropHeldText(e);
            e->setText(t);
        }
    } else if (auto* b = qobject_cast<QPlainTextEdit*>(c.input.data())) {
        // Replaces the whole document, so the cursor position and the undo history are lost.
        b->setPlainText(t);
        if (c.fitText)
            FitTextBox(c);
    } else {
        return UIE_BAD_VALUE_TYPE;
    }
    return UIE_NO_ERROR;
}

// Reads one kind more than SetText writes: a ring gives its current label here, but is set by
// number. On an error the caller's text is left alone.
int GetText(const Control& c, std::string& text)
{
    if (auto* l = qobject_cast<const QLabel*>(c.input.data()); l && c.kind == Kind::TextMsg)
        text = l->text().toStdString();
    else if (auto* e = qobject_cast<const QLineEdit*>(c.input.data()))
        text = (HeldText(e) ? *HeldText(e) : e->text()).toStdString(); // held: not shown yet
    else if (auto* b = qobject_cast<const QPlainTextEdit*>(c.input.data()))
        text = b->toPlainText().toStdString();
    else if (auto* r = qobject_cast<const QComboBox*>(c.input.data()))
        text = r->currentText().toStdString(); // a ring's text is the label of its shown item
    else
        return UIE_BAD_VALUE_TYPE;
    return UIE_NO_ERROR;
}

// Integers of up to 32 bits and floats fit a double exactly, so one SetNumber serves the numeric
// overloads without loss.
template <class T>
int SetNumberAt(int panel, int control, T v)
{
    int err = 0;
    Control* c = FindCtrl(panel, control, err);
    return c ? SetNumber(*c, double(v)) : err;
}

template <class T>
int GetNumberAt(int panel, int control, T& out)
{
    int err = 0;
    Control* c = FindCtrl(panel, control, err);
    if (!c)
        return err;
    double v = 0;
    if (int e = GetNumber(*c, v); e != UIE_NO_ERROR)
        return e;
    // Whole-number results are rounded, not cut off: 2.5 gives 3. The detour through long long
    // makes a 16-bit result wrap, so -1 reads as 65535 and 70000 as 4464; converting an
    // out-of-range double straight to uint16_t would be undefined.
    if constexpr (std::is_floating_point_v<T>)
        out = T(v);
    else
        out = T(static_cast<long long>(std::llround(v))); // u16 wraps as the field's 16 bits
    return UIE_NO_ERROR;
}

// Label and unit may be null, as not every control has them. The casts give the braced list the
// single element type it needs.
void ForEachPart(Control& c, auto fn)
{
    for (QWidget* w : {c.box.data(), static_cast<QWidget*>(c.label.data()), static_cast<QWidget*>(c.unit.data())})
        if (w)
            fn(w);
}

// Siblings later in the parent's child list are drawn over the widget.
int WidgetsInFront(const QWidget* w)
{
    // The widget needs a parent here, since the pointer is used unchecked.
    const QObjectList& siblings = w->parentWidget()->children();
    int after = 0;
    // Starts just after the widget itself and skips children that are not widgets, such as timers.
    // For children A, timer, B, C the answer for A is 2. Hidden siblings count as well; 0 means
    // nothing lies in front.
    for (qsizetype i = siblings.indexOf(const_cast<QWidget*>(w)) + 1; i < siblings.size(); ++i)
        after += siblings[i]->isWidgetType() ? 1 : 0;
    return after;
}

void SetLabel(Control& c, const QString& text)
{
    c.labelText = text.toStdString();
    if (IsButton(c.kind)) {
        // SyncToggleText follows because a toggle button with a text for its current state shows
        // that one, not the label just set.
        static_cast<QAbstractButton*>(c.input.data())->setText(text);
        SyncToggleText(c);
    } else if (c.kind == Kind::TextMsg) {
        static_cast<QLabel*>(c.input.data())->setText(text);
    } else if (c.kind == Kind::Graph || c.kind == Kind::StripChart) {
        SetGraphLabel(c, text);
    } else {
        if (!c.label) {
            // The label is created on first use as a sibling of the box, not as its child, so it
            // can lie outside the box.
            c.label = new QLabel(c.box->parentWidget());
            HookInput(c.label, c.panel, c.id);
            // A new child widget stays hidden until told otherwise. isHidden is asked rather than
            // isVisible, which would also be false while merely the panel is hidden and would then
            // leave the label hidden for good.
            c.label->setVisible(!c.box->isHidden());
        }
        c.label->setText(text);
        PlaceControl(c);
    }
}

} // namespace

// The separate numeric overloads are needed: without the one for unsigned, for example, such an
// argument would convert equally well to int, double or float and the call would be ambiguous.
int SetCtrlVal(int panel, int control, int value) { return SetNumberAt(panel, control, value); }
int SetCtrlVal(int panel, int control, unsigned value) { return SetNumberAt(panel, control, value); }
int SetCtrlVal(int panel, int control, uint16_t value) { return SetNumberAt(panel, control, value); }
int SetCtrlVal(int panel, int control, double value) { return SetNumberAt(panel, control, value); }
int SetCtrlVal(int panel, int control, float value) { return SetNumberAt(panel, control, value); }
// A null pointer counts as empty text; a string_view must not be built from null.
int SetCtrlVal(int panel, int control, const char* value)
{
    return SetCtrlVal(panel, control, std::string_view(value ? value : ""));
}
int SetCtrlVal(int panel, int control, std::string_view value)
{
    int err = 0;
    Control* c = FindCtrl(panel, control, err);
    return c ? SetText(*c, value) : err;
}
int GetCtrlVal(int panel, int control, int& value) { return GetNumberAt(panel, control, value); }
int GetCtrlVal(int panel, int control, uint16_t& value) { return GetNumberAt(panel, control, value); }
int GetCtrlVal(int panel, int control, double& value) { return GetNumberAt(panel, control, value); }
int GetCtrlVal(int panel, int control, float& value) { return GetNumberAt(panel, control, value); }
int GetCtrlVal(int panel, int control, std::string& value)
{
    int err = 0;
    Control* c = FindCtrl(panel, control, err);
    return c ? GetText(*c, value) : err;
}

// Geometry is first changed in c->rect and then applied by PlaceControl; colours, font size and
// frame are likewise stored first and applied by ApplyLook. Attributes whose value is text are
// refused here and belong to the string_view overload.
int SetCtrlAttribute(int panel, int control, Attr attr, int value)
{
    int err = 0;
    Control* c = FindCtrl(panel, control, err);
    if (!c)
        return err;
    switch (attr) {
    case Attr::Dimmed: ForEachPart(*c, [&](QWidget* w) { w->setEnabled(!value); }); break;
    case Attr::Visible: ForEachPart(*c, [&](QWidget* w) { w->setVisible(value != 0); }); PlaceMark(*c); break;
    // moveLeft and moveTop keep the size, while setWidth and setHeight keep the top left corner,
    // so the four attributes can be set in any order.
    case Attr::Left: c->rect.moveLeft(value); PlaceControl(*c); break;
    case Attr::Top: c->rect.moveTop(value); PlaceControl(*c); break;
    // A width or height of zero or less becomes 1, which keeps the rectangle from being empty.
    case Attr::Width: c->rect.setWidth(std::max(1, value)); PlaceControl(*c); break;
    case Attr::Height: c->rect.setHeight(std::max(1, value)); PlaceControl(*c); break;
    // Setting the colour a control already has skips ApplyLook, so a program may repeat it
    // cheaply.
    case Attr::TextColor: if (c->textColor != value) { c->textColor = value; ApplyLook(*c); } break;
    case Attr::TextBgColor: if (c->bgColor != value) { c->bgColor = value; ApplyLook(*c); } break;
    case Attr::TextPointSize: c->pointSize = std::clamp(value, 1, 200); ApplyLook(*c); PlaceControl(*c); break;
    case Attr::Precision: {
        // Only fields with a QDoubleSpinBox take a precision; a whole-number field or a slider is
        // refused, although the getter reports theirs.
        auto* s = qobject_cast<QDoubleSpinBox*>(c->input.data());
        if (!s)
            return UIE_BAD_ATTRIBUTE;
        c->precision = std::clamp(value, 0, 10);
        // setDecimals rounds the current value again and may announce the change, which must not
        // look like the user's input.
        const QSignalBlocker block(s);
        s->setDecimals(c->precision);
        break;
    }
    case Attr::Frame:
        if (!HasFrame(c->kind))
            return UIE_BAD_ATTRIBUTE;
        // Stored as 0 or 1, because a negative value means that no frame was chosen and the getter
        // then reports the kind's default.
        c->frame = value ? 1 : 0;
        ApplyLook(*c);
        break;
    case Attr::ZPlanePosition:
        // Only 0, the front, can be asked for. The parts are raised box first, so that label and
        // unit end up above it.
        if (value != 0)
            return UIE_BAD_VALUE_TYPE;
        ForEachPart(*c, [](QWidget* w) { w->raise(); });
        break;
    case Attr::RefreshGraph:
    case Attr::NumTraces:
    case Attr::PointsPerScreen: return SetGraphAttribute(*c, attr, value);
    case Attr::TextFont:
    case Attr::Label:
    case Attr::ToolTip: return UIE_BAD_VALUE_TYPE;
    }
    return UIE_NO_ERROR;
}

int SetCtrlAttribute(int panel, int control, Attr attr, std::string_view value)
{
    int err = 0;
    Control* c = FindCtrl(panel, control, err);
    if (!c)
        return err;
    const QString text = QString::fromUtf8(value.data(), qsizetype(value.size()));
    switch (attr) {
    case Attr::TextFont: c->fontName = std::string(value); ApplyLook(*c); break;
    case Attr::Label: SetLabel(*c, text); break;
    // The text as given is kept in toolTip; what the box displays is whatever ShownToolTip makes
    // of it.
    case Attr::ToolTip: c->toolTip = std::string(value); c->box->setToolTip(ShownToolTip(*c)); break;
    default: return UIE_BAD_VALUE_TYPE;
    }
    return UIE_NO_ERROR;
}

int GetCtrlAttribute(int panel, int control, Attr attr, int& value)
{
    int err = 0;
    Control* c = FindCtrl(panel, control, err);
    if (!c)
        return err;
    const QPalette pal = c->input->palette();
    switch (attr) {
    // Also reads 1 while the panel is disabled, because Qt passes the disabled state on to child
    // widgets.
    case Attr::Dimmed: value = c->box->testAttribute(Qt::WA_Disabled) ? 1 : 0; break;
    // Tells whether the control itself was hidden: in a hidden panel, a control that was not
    // hidden still reads as visible.
    case Attr::Visible: value = c->box->isHidden() ? 0 : 1; break;
    case Attr::Left: value = c->rect.left(); break;
    case Attr::Top: value = c->rect.top(); break;
    case Attr::Width: value = c->rect.width(); break;
    case Attr::Height: value = c->rect.height(); break;
    // A negative colour means none was set, and the input's palette answers instead; the
    // background works the same way.
    case Attr::TextColor: value = c->textColor >= 0 ? c->textColor : FromQColor(pal.color(QPalette::Text)); break;
    case Attr::TextBgColor: value = c->bgColor >= 0 ? c->bgColor : FromQColor(pal.color(QPalette::Base)); break;
    // Without a size of its own the control reports its font's size in pixels. QFontInfo gives the
    // size of the font in use, whereas QFont's own pixelSize is -1 if the font was set in points.
    case Attr::TextPointSize: value = c->pointSize > 0 ? c->pointSize : QFontInfo(c->input->font()).pixelSize(); break;
    case Attr::Precision:
        if (c->kind != Kind::Numeric && c->kind != Kind::Slider)
            return UIE_BAD_ATTRIBUTE;
        value = c->precision;
        break;
    case Attr::Frame:
        if (!HasFrame(c->kind))
            return UIE_BAD_ATTRIBUTE;
        // Without a choice, a TextBox or Decoration counts as framed and a TextMsg as unframed.
        value = c->frame >= 0 ? c->frame : (c->kind != Kind::TextMsg);
        break;
    case Attr::ZPlanePosition: value = WidgetsInFront(c->box); break;
    case Attr::RefreshGraph:
    case Attr::NumTraces:
    case Attr::PointsPerScreen: return GetGraphAttribute(*c, attr, value);
    case Attr::TextFont:
    case Attr::Label:
    case Attr::ToolTip: return UIE_BAD_VALUE_TYPE;
    }
    return UIE_NO_ERROR;
}

int GetCtrlAttribute(int panel, int control, Attr attr, std::string& value)
{
    int err = 0;
    Control* c = FindCtrl(panel, control, err);
    if (!c)
        return err;
    switch (attr) {
    case Attr::TextFont: value = c->fontName; break;
    case Attr::Label: value = c->labelText; break;
    // Returns the tip as displayed on the box, not the stored toolTip.
    case Attr::ToolTip: value = c->box->toolTip().toStdString(); break;
    default: return UIE_BAD_VALUE_TYPE;
    }
    return UIE_NO_ERROR;
}

// Joins the control's rectangle with those of its label and unit, shown or hidden. A control at
// top 50 and 20 high, with an 18 high label at top 30, gives top 30 and height 40. On an error the
// four outputs stay unchanged.
int GetCtrlBoundingRect(int panel, int control, int& top, int& left, int& height, int& width)
{
    int err = 0;
    Control* c = FindCtrl(panel, control, err);
    if (!c)
        return err;
    QRect r = c->rect;
    for (QWidget* w : {static_cast<QWidget*>(c->label.data()), static_cast<QWidget*>(c->unit.data())})
        if (w)
            r = r.united(w->geometry());
    top = r.top();
    left = r.left();
    height = r.height();
    width = r.width();
    return UIE_NO_ERROR;
}

// Creates a text message at run time and returns its id, or UIE_BAD_HANDLE if there is no such
// panel.
int NewCtrl(int panel, std::string_view label, int top, int left)
{
    Panel* p = FindPanel(panel);
    if (!p)
        return UIE_BAD_HANDLE;
    auto c = std::make_unique<Control>();
    c->panel = panel;
    c->id = p->nextNewId++;
    c->kind = Kind::TextMsg;
    c->sizeToText = true;
    c->labelText = std::string(label);
    auto* l = new QLabel(QString::fromStdString(c->labelText), AreaOf(*p));
    // A text message has no surrounding frame widget, so the one QLabel is both box and input. Its
    // parent, the panel's area, owns it.
    c->box = c->input = l;
    c->rect = QRect(QPoint(left, top), l->sizeHint());
    HookInput(l, panel, c->id);
    ApplyLook(*c);
    PlaceControl(*c);
    // A child added to a parent already on screen does not appear until it is shown.
    l->show();
    // Copied out now, because c is empty once it has been moved into the table.
    const int id = c->id;
    p->controls[id] = std::move(c);
    // Has to come after the insertion, so that whoever reacts to it finds the new control.
    ControlTableChanged();
    return id;
}

// Lines count from 0. A text that itself holds line breaks adds lines and moves the following ones
// down.
int ReplaceTextBoxLine(int panel, int control, int line, std::string_view text)
{
    int err = 0;
    Control* c = FindCtrl(panel, control, err);
    if (!c)
        return err;
    auto* box = qobject_cast<QPlainTextEdit*>(c->input.data());
    if (!box)
        return UIE_BAD_ATTRIBUTE;
    // The upper limit bounds the padding below, which would otherwise add empty lines up to any
    // number asked for.
    if (line < 0 || line > 100000)
        return UIE_BAD_VALUE_TYPE;
    QStringList lines = box->toPlainText().split('\n');
    if (box->toPlainText().isEmpty())
        lines.clear();
    while (lines.size() <= line)
        lines.append(QString());
    lines[line] = QString::fromUtf8(text.data(), qsizetype(text.size()));
    const QSignalBlocker block(box);
    box->setPlainText(lines.join('\n'));
    return UIE_NO_ERROR;
}

int DisplayImageFile(int panel, int control, const std::string& path)
{
    int err = 0;
    Control* c = FindCtrl(panel, control, err);
    if (!c)
        return err;
    auto* l = qobject_cast<QLabel*>(c->input.data());
    if (c->kind != Kind::Picture || !l)
        return UIE_BAD_ATTRIBUTE;
    // A file that is missing and one whose format cannot be read both give a null pixmap, hence
    // the same error; the previous picture then stays.
    const QPixmap pix(QString::fromStdString(path));
    if (pix.isNull())
        return UIE_FILE_NOT_FOUND;
    // Scaled to the rectangle as it is now, without distortion: a 400 x 200 image in a 100 x 100
    // control becomes 100 x 50.
    l->setPixmap(pix.scaled(c->rect.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    return UIE_NO_ERROR;
}

// ---- texts that fit their room ----------------------------------------------------------------
namespace {

// FitText splits and joins with this exact string, two spaces on each side included; a text using
// other spacing is treated as one part.
const QString kPartSeparator = QStringLiteral("  \u00b7  ");

// A part's path: from the word that holds its first separator to the end of the word after its
// last one, less the punctuation that closes the sentence around it.
bool PathSpan(const QString& part, qsizetype& from, qsizetype& to)
{
    // A path starts a word as paths do (/dev/..., ~/..., ./..., C:\..., \\host\...):
    // a figure's unit ("frames/s") is no path. It ends at the last separator before the comma
    // the text goes on after it with ("/dev/pts/0, 19200 baud"); it may hold spaces.
    static const QRegularExpression start(QStringLiteral("(^|\\s)(/|\\\\|~/|\\.{1,2}/|[A-Za-z]:[/\\\\])"));
    static const QRegularExpression separator(QStringLiteral("[/\\\\]"));
    const QRegularExpressionMatch m = start.match(part);
    if (!m.hasMatch())
        return false;
    // Group 2 leaves out the space that may precede the path. In "/dev/pts/0, 19200 baud" from is
    // 0 and the comma puts end at 10.
    from = m.capturedStart(2);
    qsizetype end = part.indexOf(QStringLiteral(", "), from);
    if (end < 0)
        end = part.size();
    // Always finds one, since each form the start pattern accepts contains a separator. In the
    // example it is at 8; the next space, at 11, lies beyond end, so the path ends at 10.
    const qsizetype last = part.lastIndexOf(separator, end - 1);
    to = part.indexOf(QLatin1Char(' '), last);
    if (to < 0 || to > end)
        to = end;
    // Drops closing punctuation, as the colon in "/tmp/log.txt: saved", but stops right after the
    // last separator so that it never eats into the path's folders.
    while (to > last + 1 && QStringLiteral(",:;)").contains(part[to - 1]))
        --to;
    return true;
}

// The beginning of `text` up to its last whole word that leaves room for the ellipsis.
QString KeepBeginning(const QString& text, const QFontMetrics& fm, int room)
{
    const QString more = QStringLiteral(" \u2026");
    // Walks back one space at a time and takes the first, thus longest, beginning that fits.
    // Ending at 0 matters: a search from -1 would start again at the end of the text.
    for (qsizetype at = text.lastIndexOf(QLatin1Char(' ')); at > 0; at = text.lastIndexOf(QLatin1Char(' '), at - 1)) {
        QString head = text.left(at);
        // Keeps a separator from dangling before the ellipsis when the cut falls between two
        // parts.
        while (head.endsWith(QLatin1Char(' ')) || head.endsWith(QChar(0x00b7)))
            head.chop(1);
        if (!head.isEmpty() && fm.horizontalAdvance(head + more) <= room)
            return head + more;
    }
    // Reached when not even the first word fits or there is just one word; the cut may then fall
    // inside a word.
    return fm.elidedText(text, Qt::ElideRight, room);
}

} // namespace

// Shortens in stages: a text that fits is returned as it is, then paths are shortened in their
// middle, and if that is not enough words are dropped from the end.
QString FitText(const QString& text, const QFontMetrics& fm, int room)
{
    if (fm.horizontalAdvance(text) <= room)
        return text;
    QStringList parts = text.split(kPartSeparator);
    struct Path {
        qsizetype part, from, to;
    };
    std::vector<Path> paths;
    QString rest; // the text without its paths
    for (qsizetype i = 0; i < parts.size(); ++i) {
        qsizetype from = 0, to = 0;
        if (PathSpan(parts[i], from, to)) {
            paths.push_back({i, from, to});
            rest += parts[i].left(from) + parts[i].mid(to);
        } else {
            rest += parts[i];
        }
    }
    // The separators take up room too: three parts need two of them.
    rest += QString(kPartSeparator).repeated(std::max<qsizetype>(0, parts.size() - 1));
    // With a room of 300, other words of 100 and two paths, each path may take 100. If the other
    // words alone are too wide the share is negative and fails the test against least.
    if (!paths.empty()) {
        // The room the other words leave, shared by the paths; each keeps its end (the file).
        const int share = (room - fm.horizontalAdvance(rest)) / int(paths.size());
        // Each path keeps at least its file's name.
        int least = 0;
        // The paths get equal shares, so the longest file name sets the minimum for all of them.
        for (const Path& p : paths) {
            const QString path = parts[p.part].mid(p.from, p.to - p.from);
            const QString file = path.mid(path.lastIndexOf(QRegularExpression(QStringLiteral("[/\\\\]"))));
            least = std::max(least, fm.horizontalAdvance(QStringLiteral("\u2026") + file));
        }
        if (share >= least) {
            for (auto p = paths.rbegin(); p != paths.rend(); ++p) {
                QString& part = parts[p->part];
                const QString path = part.mid(p->from, p->to - p->from);
                part = part.left(p->from) + fm.elidedText(path, Qt::ElideMiddle, share) + part.mid(p->to);
            }
            const QString shortened = parts.join(kPartSeparator);
            // Measured again as a whole, because the width of a joined text need not be the sum of
            // its pieces.
            if (fm.horizontalAdvance(shortened) <= room)
                return shortened;
            return KeepBeginning(shortened, fm, room);
        }
    }
    return KeepBeginning(text, fm, room);
}

// Works out the room the style leaves for the line edit's contents, less 2 pixels on either side,
// and fits the text to it: contents 100 wide leave 96. The field's own text is not changed.
QString ShownIndicatorText(const QLineEdit* field)
{
    QStyleOptionFrame panel;
    panel.initFrom(field);
    // A field without a frame must report a line width of 0, or room would be taken off for a
    // border that is not drawn.
    panel.lineWidth = field->hasFrame() ? field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &panel, field) : 0;
    const QRect r = field->style()->subElementRect(QStyle::SE_LineEditContents, &panel, field).adjusted(2, 0, -2, 0);
    return FitText(field->text(), field->fontMetrics(), r.width());
}

// The full text joins the tip only when the field shows it shortened, below the field's own tip if
// it has one.
QString IndicatorToolTip(const QLineEdit* field)
{
    if (ShownIndicatorText(field) == field->text())
        return field->toolTip();
    return field->toolTip().isEmpty() ? field->text() : field->toolTip() + QStringLiteral("\n") + field->text();
}
