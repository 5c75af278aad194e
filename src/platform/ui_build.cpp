// Widgets of panels and controls, their look and the mapping of Qt input to program events.
#include "platform/ui_plot.h"
#include "platform/ui_state.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QHelpEvent>
#include <QToolTip>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QPixmap>
#include <QStyleOptionSpinBox>
#include <QGlyphRun>
#include <QRawFont>
#include <QStyleOptionFrame>

#include <cmath>
#include <type_traits>
#include <utility>
#include <vector>
#include <limits>

double SliderScale(const Control& c) { return std::pow(10.0, c.precision); }

int SliderSteps(const Control& c, double value)
{
    const double steps = std::round(std::clamp(value, c.min, c.max) * SliderScale(c));
    return int(std::clamp(steps, double(-std::numeric_limits<int>::max()), double(std::numeric_limits<int>::max())));
}

QColor ToQColor(int rgb) { return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }
int FromQColor(const QColor& c) { return MakeColor(c.red(), c.green(), c.blue()); }

namespace {

int JsonColor(const QJsonObject& o, const char* key, int fallback)
{
    const QString s = o.value(key).toString();
    const QColor c(s);
    return (s.isEmpty() || !c.isValid()) ? fallback : FromQColor(c);
}

std::string JsonText(const QJsonObject& o, const char* key)
{
    return o.value(key).toString().toStdString();
}

// ---- panel widget ---------------------------------------------------------------------------
// The window never closes by itself: a close request becomes Event::Close and the program
// decides. A right double-click on the background is the panel's own event.
class PanelWidget : public QWidget {
public:
    PanelWidget(int handle, QWidget* parent) : QWidget(parent), handle_(handle) {}

protected:
    void closeEvent(QCloseEvent* e) override
    {
        e->ignore();
        Dispatch(handle_, 0, Event::Close, CloseUnattended() ? kCloseUnattended : 0);
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        const QPoint p = e->position().toPoint();
        Dispatch(handle_, 0, e->button() == Qt::RightButton ? Event::RightClick : Event::LeftClick,
                 p.y(), p.x());
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override
    {
        const QPoint p = e->position().toPoint();
        if (e->button() == Qt::RightButton)
            Dispatch(handle_, 0, Event::RightDoubleClick, p.y(), p.x());
    }
    void contextMenuEvent(QContextMenuEvent* e) override { e->accept(); }

private:
    int handle_;
};

// ---- LED --------------------------------------------------------------------------------------
class LedWidget : public QWidget {
public:
    explicit LedWidget(QWidget* parent) : QWidget(parent) {}
    QColor onColor{Qt::green};

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const int d = std::max(4, std::min(width(), height()) - 2);
        const QRectF r((width() - d) / 2.0, (height() - d) / 2.0, d, d);
        const int value = property(LED_VALUE).toInt();
        const QColor c = value ? onColor : onColor.darker(400);
        QRadialGradient g(r.center() - QPointF(d / 6.0, d / 6.0), d / 1.6);
        g.setColorAt(0, c.lighter(value ? 160 : 130));
        g.setColorAt(1, c);
        p.setBrush(g);
        p.setPen(QPen(palette().color(QPalette::Dark), 1));
        p.drawEllipse(r);
    }
};

// ---- input hook ----------------------------------------------------------------------------
bool IsModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
        return true;
    default:
        return false;
    }
}

class InputHook : public QObject {
public:
    InputHook(QObject* owner, int panel, int control) : QObject(owner), panel_(panel), control_(control) {}

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        // An event a child ignored reaches the parent's hook again: handle it once.
        static const QEvent* last = nullptr;
        static quint64 lastStamp = 0;
        static QEvent::Type lastType = QEvent::None;
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseButtonRelease:
        case QEvent::KeyPress:
            break;
        case QEvent::ContextMenu:
            return true; // right click is the program's, no menu
        default:
            return false;
        }
        // A dimmed control gets no events at all: a press on it is no press, for the
        // control and for the panel beneath (Qt hands a disabled widget's input on to it).
        if (const auto* w = qobject_cast<const QWidget*>(o); w && !w->isEnabled())
            return true;
        const auto* ie = static_cast<const QInputEvent*>(e);
        if (e == last && ie->timestamp() == lastStamp && e->type() == lastType)
            return false;
        last = e;
        lastStamp = ie->timestamp();
        lastType = e->type();
        if (e->type() == QEvent::KeyPress) {
            const auto* ke = static_cast<const QKeyEvent*>(e);
            // A modifier alone begins a key of a menu or a shortcut (Alt+F, Ctrl+R): it is no
            // key press of its own.
            if (IsModifierKey(ke->key()))
                return false;
            return Dispatch(panel_, control_, Event::KeyPress, ke->key(), int(ke->modifiers())) == 1;
        }
        const auto* me = static_cast<const QMouseEvent*>(e);
        const QPoint p = me->position().toPoint();
        if (me->button() == Qt::RightButton) {
            if (e->type() != QEvent::MouseButtonRelease)
                Dispatch(panel_, control_, Event::RightClick, p.y(), p.x());
            return true;
        }
        if (me->button() == Qt::LeftButton && e->type() != QEvent::MouseButtonRelease)
            return Dispatch(panel_, control_, Event::LeftClick, p.y(), p.x()) == 1;
        return false;
    }

private:
    int panel_, control_;
};

// Boxes that a left press anywhere in their window, or Esc, closes (help boxes): what a
// person expects of a note that floats over the window. The press itself goes on to where
// it was made; a right press keeps the program's own toggling of the box.
class TransientCloser : public QObject {
public:
    static void Add(int panel, int control)
    {
        static TransientCloser* closer = nullptr;
        if (!closer) {
            closer = new TransientCloser(QCoreApplication::instance());
            QCoreApplication::instance()->installEventFilter(closer);
        }
        closer->boxes_.push_back({panel, control});
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        const bool press = e->type() == QEvent::MouseButtonPress &&
                           static_cast<const QMouseEvent*>(e)->button() == Qt::LeftButton;
        const bool esc = (e->type() == QEvent::KeyPress || e->type() == QEvent::ShortcutOverride) &&
                         static_cast<const QKeyEvent*>(e)->key() == Qt::Key_Escape;
        auto* w = (press || esc) ? qobject_cast<QWidget*>(o) : nullptr;
        if (!w)
            return false;
        bool closed = false;
        for (const auto& [panel, control] : boxes_) {
            int err = 0;
            Control* c = FindCtrl(panel, control, err);
            if (c && c->box->isVisible() && c->box->window() == w->window()) {
                SetCtrlAttribute(panel, control, Attr::Visible, 0);
                closed = true;
            }
        }
        if (!esc)
            return false;
        // The Esc that closed a box is the box's: neither a shortcut nor a key press on the
        // control with the focus (STOP's would end a stream). Its shortcut check comes first
        // and closes the box; the key press that follows is taken as well.
        if (e->type() == QEvent::ShortcutOverride) {
            escTaken_ = closed;
            if (closed)
                e->accept();
            return closed;
        }
        return std::exchange(escTaken_, false) || closed;
    }

private:
    using QObject::QObject;
    std::vector<std::pair<int, int>> boxes_;
    bool escTaken_ = false;
};

// Only the user's input reaches these: programmatic changes block the widgets' signals.
void Commit(int panel, int control) { Dispatch(panel, control, Event::Commit); }
void Changed(int panel, int control) { Dispatch(panel, control, Event::ValueChanged); }
void ChangedThenCommit(int panel, int control)
{
    Changed(panel, control);
    Commit(panel, control);
}

// ---- makers: one per kind -------------------------------------------------------------------
using Maker = QWidget* (*)(Control&, const QJsonObject&, QWidget* parent);

QWidget* MakeCommandButton(Control& c, const QJsonObject&, QWidget* parent)
{
    auto* b = new QPushButton(QString::fromStdString(c.labelText), parent);
    b->setAutoDefault(false);
    QObject::connect(b, &QPushButton::clicked, [p = c.panel, id = c.id] { Commit(p, id); });
    return b;
}

QWidget* MakeToggleButton(Control& c, const QJsonObject& o, QWidget* parent)
{
    auto* b = new QPushButton(QString::fromStdString(c.labelText), parent);
    b->setCheckable(true);
    b->setAutoDefault(false);
    b->setChecked(o.value("value").toInt() != 0);
    c.onText = JsonText(o, "on_text");
    c.offText = JsonText(o, "off_text");
    QObject::connect(b, &QPushButton::clicked, [p = c.panel, id = c.id] { ChangedThenCommit(p, id); });
    return b;
}

template <class Box>
QWidget* MakeTickBox(Control& c, const QJsonObject& o, QWidget* parent)
{
    auto* b = new Box(QString::fromStdString(c.labelText), parent);
    b->setAutoExclusive(false); // the program ticks and unticks radio groups itself
    b->setChecked(o.value("value").toInt() != 0);
    QObject::connect(b, &Box::clicked, [p = c.panel, id = c.id] { ChangedThenCommit(p, id); });
    return b;
}

DataType ParseDataType(const QJsonObject& o)
{
    const QString t = o.value("data_type").toString();
    if (t == "u16")
        return DataType::U16;
    if (t == "double")
        return DataType::Double;
    if (t == "float")
        return DataType::Float;
    return DataType::Int;
}

void ReadRange(Control& c, const QJsonObject& o)
{
    c.type = ParseDataType(o);
    const bool integral = c.type == DataType::Int || c.type == DataType::U16;
    const double lo = c.type == DataType::U16 ? 0.0 : integral ? -2147483647.0 : -1e12;
    const double hi = c.type == DataType::U16 ? 65535.0 : integral ? 2147483647.0 : 1e12;
    c.min = std::clamp(o.value("min").toDouble(lo), lo, hi);
    c.max = std::clamp(o.value("max").toDouble(hi), c.min, hi);
    c.precision = integral ? 0 : std::clamp(o.value("precision").toInt(2), 0, 10);
}

// A resource value inside the control's range (also when the file gives one far outside it).
double StartValue(const Control& c, const QJsonObject& o, double fallback)
{
    return std::clamp(o.value("value").toDouble(fallback), c.min, c.max);
}

// A numeric display (read-only box) draws its frame from a picture made once per look:
// the frame never changes while the number does, and the style's frame (rounded, shaded) is
// the dearest part of repainting a display at the rate of a stream.
bool cachedDisplayFrames = true;

// The text field of a numeric box. It can show a text by drawing it as the line editor draws
// its own (right-aligned, vertically centred): the same glyphs at the same places, with
// nothing of the editing behind it. The glyphs of a number are placed by their advances
// alone: digits, signs and separators need no shaping, which would cost as much as the rest
// of a repaint.
// A read-only text field that shows what fits (FitText): its beginning, its paths shortened in
// the middle, never a word cut; the whole text stays its value and is in its tool tip.
class IndicatorLine final : public QLineEdit {
public:
    explicit IndicatorLine(QWidget* parent) : QLineEdit(parent) {}

protected:
    void paintEvent(QPaintEvent* event) override
    {
        const QString shown = ShownIndicatorText(this);
        if (shown == text())
            return QLineEdit::paintEvent(event);
        QPainter p(this);
        QStyleOptionFrame panel;
        initStyleOption(&panel);
        style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &p, this);
        const QRect r = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this).adjusted(2, 0, -2, 0);
        p.setPen(palette().text().color());
        p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, shown);
    }
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::ToolTip) {
            const QString tip = IndicatorToolTip(this);
            if (!tip.isEmpty()) {
                QToolTip::showText(static_cast<QHelpEvent*>(e)->globalPos(), tip, this);
                return true;
            }
        }
        return QLineEdit::event(e);
    }
};

class DisplayField final : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

    // false when the text does not fit (the line editor would scroll it) or holds a character
    // the font has no glyph of.
    bool Show(const QString& text)
    {
        if (alignment() != (Qt::AlignRight | Qt::AlignVCenter))
            return false;
        if (showing_ && text == text_)
            return true;
        if (!Place(text) || WidthUsed() > LineRect().width()) {
            EndShowing();
            return false;
        }
        text_ = text;
        showing_ = true;
        update();
        return true;
    }
    void EndShowing()
    {
        if (showing_)
            update();
        showing_ = false;
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        if (!showing_) {
            QLineEdit::paintEvent(event);
            return;
        }
        QPainter p(this);
        QStyleOptionFrame panel;
        initStyleOption(&panel);
        style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &p, this);
        QRect contents;
        const QRect line = LineRect(&contents);
        p.setClipRect(contents);
        // Right-aligned as the editor scrolls a text that fits, on the baseline its ascent gives.
        const int scroll = WidthUsed() - line.width() + 1;
        const int ascent = fontMetrics().ascent();
        const QPoint topLeft = line.topLeft() - QPoint(scroll, qRound(raw_.ascent()) - ascent);
        p.setPen(palette().text().color());
        p.drawGlyphRun(QPointF(topLeft) + QPointF(0, raw_.ascent()), run_);
    }
    void resizeEvent(QResizeEvent* event) override
    {
        lineValid_ = false;
        QLineEdit::resizeEvent(event);
    }
    void changeEvent(QEvent* event) override
    {
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
            lineValid_ = false;
            raw_ = QRawFont(); // made again from the new font
        }
        QLineEdit::changeEvent(event);
    }

private:
    static constexpr int kHorizontalMargin = 2; // the editor's, inside its contents

    bool Place(const QString& text)
    {
        if (!raw_.isValid())
            raw_ = QRawFont::fromFont(font());
        if (!raw_.isValid())
            return false;
        const QList<quint32> glyphs = raw_.glyphIndexesForString(text);
        if (glyphs.size() != text.size() || glyphs.contains(0u))
            return false;
        const QList<QPointF> advances = raw_.advancesForGlyphIndexes(glyphs);
        QList<QPointF> positions;
        positions.reserve(advances.size());
        qreal x = 0;
        for (const QPointF& a : advances) {
            positions.append(QPointF(x, 0));
            x += a.x();
        }
        run_.setRawFont(raw_);
        run_.setGlyphIndexes(glyphs);
        run_.setPositions(positions);
        width_ = x;
        return true;
    }
    int WidthUsed() const { return qRound(width_) + 1; }
    // Where the editor puts its line, kept until the field's size, font or style changes.
    QRect LineRect(QRect* contents = nullptr) const
    {
        if (!lineValid_ || lineMargins_ != textMargins()) {
            QStyleOptionFrame panel;
            initStyleOption(&panel);
            const QRect r = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this).marginsRemoved(textMargins());
            const int height = fontMetrics().height();
            contents_ = r;
            line_ = {r.x() + kHorizontalMargin, r.y() + (r.height() - height + 1) / 2, r.width() - 2 * kHorizontalMargin, height};
            lineMargins_ = textMargins();
            lineValid_ = true;
        }
        if (contents)
            *contents = contents_;
        return line_;
    }
    mutable bool lineValid_ = false; // line_ and contents_ hold for the field as it is
    mutable QRect line_, contents_;
    mutable QMargins lineMargins_;
    bool showing_ = false;
    QString text_;
    QRawFont raw_;
    QGlyphRun run_;
    qreal width_ = 0;
};

template <class Box> class NumericBox final : public Box, public NumberShower {
public:
    explicit NumericBox(QWidget* parent) : Box(parent)
    {
        field_ = new DisplayField(this);
        field_->setObjectName(QStringLiteral("qt_spinbox_lineedit"));
        this->setLineEdit(field_);
    }

    bool ShowNumber(double value) override
    {
        if (!this->isReadOnly() || !this->specialValueText().isEmpty())
            return false;
        QString text;
        if constexpr (std::is_same_v<Box, QSpinBox>)
            text = this->textFromValue(int(std::lround(std::clamp(value, double(this->minimum()), double(this->maximum())))));
        else
            text = this->textFromValue(std::clamp(value, this->minimum(), this->maximum()));
        return field_->Show(this->prefix() + text + this->suffix());
    }
    void EndShowing() override { field_->EndShowing(); }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        if (!this->isReadOnly() || !cachedDisplayFrames) {
            Box::paintEvent(event);
            return;
        }
        QStyleOptionSpinBox opt;
        this->initStyleOption(&opt);
        const qreal ratio = this->devicePixelRatioF();
        const Look look{opt.rect.size(), int(opt.state), opt.palette.cacheKey(), ratio, this->style()};
        if (!(look == look_)) {
            frame_ = QPixmap((QSizeF(opt.rect.size()) * ratio).toSize());
            frame_.setDevicePixelRatio(ratio);
            frame_.fill(Qt::transparent);
            QPainter p(&frame_);
            this->style()->drawComplexControl(QStyle::CC_SpinBox, &opt, &p, this);
            look_ = look;
        }
        QPainter p(this);
        p.drawPixmap(opt.rect.topLeft(), frame_);
    }

private:
    struct Look {
        QSize size;
        int state = 0;
        qint64 palette = 0;
        qreal ratio = 0.0;
        const QStyle* style = nullptr;
        bool operator==(const Look&) const = default;
    };
    Look look_;
    QPixmap frame_;
    DisplayField* field_ = nullptr;
};

} // namespace

void SetCachedDisplayFrames(bool on) { cachedDisplayFrames = on; }

namespace {

QWidget* MakeNumeric(Control& c, const QJsonObject& o, QWidget* parent)
{
    ReadRange(c, o);
    QAbstractSpinBox* box = nullptr;
    const double value = StartValue(c, o, c.min > 0 ? c.min : 0.0);
    if (c.type == DataType::Int || c.type == DataType::U16) {
        auto* s = new NumericBox<QSpinBox>(parent);
        s->setRange(int(c.min), int(c.max));
        s->setSingleStep(std::max(1, o.value("inc").toInt(1)));
        s->setValue(int(value));
        QObject::connect(s, &QSpinBox::valueChanged, [p = c.panel, id = c.id] { ChangedThenCommit(p, id); });
        box = s;
    } else {
        auto* s = new NumericBox<QDoubleSpinBox>(parent);
        s->setDecimals(c.precision);
        s->setRange(c.min, c.max);
        s->setSingleStep(o.value("inc").toDouble(1.0));
        s->setValue(value);
        QObject::connect(s, &QDoubleSpinBox::valueChanged, [p = c.panel, id = c.id] { ChangedThenCommit(p, id); });
        box = s;
    }
    // A typed value changes and commits when the user finishes the edit (Return, leaving the
    // field), a step at once; not on every typed digit.
    box->setKeyboardTracking(false);
    box->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    if (o.value("indicator").toBool()) {
        box->setReadOnly(true);
        box->setButtonSymbols(QAbstractSpinBox::NoButtons);
        box->setFocusPolicy(Qt::NoFocus);
        // The text field inside fills its own background (the box's base colour, which is
        // what shows through it anyway): a new number then repaints the field alone, not the
        // box's frame and the panel behind it as well.
        if (auto* field = box->findChild<QLineEdit*>())
            field->setAutoFillBackground(true);
    }
    const QString unit = o.value("unit").toString();
    if (!unit.isEmpty())
        c.unit = new QLabel(unit, parent);
    return box;
}

QWidget* MakeSlider(Control& c, const QJsonObject& o, QWidget* parent)
{
    ReadRange(c, o);
    const double scale = SliderScale(c);
    auto* box = new QWidget(parent);
    const bool horizontal = o.value("width").toInt() >= o.value("height").toInt();
    auto* s = new QSlider(horizontal ? Qt::Horizontal : Qt::Vertical, box);
    s->setRange(SliderSteps(c, c.min), SliderSteps(c, c.max));
    // Steps in doubles: a range over the whole int range has no int width.
    const double most = std::min(std::max(double(s->maximum()) - double(s->minimum()), 1.0),
                                 double(std::numeric_limits<int>::max()));
    const double inc = std::clamp(o.value("inc").toDouble(1.0) * scale, 1.0, most);
    s->setSingleStep(int(inc));
    s->setPageStep(int(std::clamp(most / 10.0, inc, most)));
    s->setValue(SliderSteps(c, StartValue(c, o, c.min)));
    auto* shown = new QLabel(box);
    shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    shown->setMinimumWidth(shown->fontMetrics().horizontalAdvance(QString::number(c.max, 'f', c.precision)) + 6);
    auto* lay = new QBoxLayout(horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, box);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(4);
    lay->addWidget(s, 1);
    lay->addWidget(shown);
    c.valueText = shown;
    c.input = s;
    const int prec = c.precision;
    auto show = [shown, scale, prec](int v) { shown->setText(QString::number(v / scale, 'f', prec)); };
    show(s->value());
    // A drag changes the value on every move and commits on release; keyboard, wheel and
    // page steps change and commit at once.
    QObject::connect(s, &QSlider::valueChanged, [s, show, p = c.panel, id = c.id](int v) {
        show(v);
        Changed(p, id);
        if (!s->isSliderDown())
            Commit(p, id);
    });
    QObject::connect(s, &QSlider::sliderReleased, [p = c.panel, id = c.id] { Commit(p, id); });
    return box;
}

QWidget* MakeRing(Control& c, const QJsonObject& o, QWidget* parent)
{
    auto* r = new QComboBox(parent);
    const QJsonArray items = o.value("items").toArray();
    for (const QJsonValue& v : items) {
        const QJsonObject it = v.toObject();
        r->addItem(it.value("label").toString(), it.value("value").toInt());
    }
    const int at = r->findData(o.value("value").toInt());
    r->setCurrentIndex(at >= 0 ? at : 0);
    // A choice changes the value (when it differs), then commits; the index signal comes first.
    QObject::connect(r, &QComboBox::currentIndexChanged, [p = c.panel, id = c.id] { Changed(p, id); });
    QObject::connect(r, &QComboBox::activated, [p = c.panel, id = c.id] { Commit(p, id); });
    return r;
}

QWidget* MakeTextMsg(Control& c, const QJsonObject& o, QWidget* parent)
{
    if (o.contains("text"))
        c.labelText = JsonText(o, "text");
    auto* l = new QLabel(QString::fromStdString(c.labelText), parent);
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return l;
}

QWidget* MakeTextBox(Control& c, const QJsonObject& o, QWidget* parent)
{
    auto* t = new QPlainTextEdit(o.value("value").toString(), parent);
    t->setReadOnly(o.value("indicator").toBool());
    t->setContextMenuPolicy(Qt::NoContextMenu);
    c.fitText = o.value("fit_text").toBool();
    if (c.fitText) { // it takes the size of its text: nothing to scroll
        t->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        t->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        t->setLineWrapMode(QPlainTextEdit::NoWrap);
    }
    return t;
}

QWidget* MakeString(Control& c, const QJsonObject& o, QWidget* parent)
{
    QLineEdit* e = o.value("indicator").toBool() ? new IndicatorLine(parent) : new QLineEdit(parent);
    e->setText(o.value("value").toString());
    e->setReadOnly(o.value("indicator").toBool());
    e->setContextMenuPolicy(Qt::NoContextMenu);
    // Every keystroke changes the value; the finished edit commits.
    QObject::connect(e, &QLineEdit::textEdited, [p = c.panel, id = c.id] { Changed(p, id); });
    QObject::connect(e, &QLineEdit::editingFinished, [e, p = c.panel, id = c.id] {
        if (e->isModified()) {
            e->setModified(false);
            Commit(p, id);
        }
    });
    return e;
}

QWidget* MakeLed(Control&, const QJsonObject& o, QWidget* parent)
{
    auto* l = new LedWidget(parent);
    l->setProperty(LED_VALUE, o.value("value").toInt() != 0 ? 1 : 0);
    l->onColor = ToQColor(JsonColor(o, "on_color", VAL_GREEN));
    return l;
}

QWidget* MakeDecoration(Control&, const QJsonObject&, QWidget* parent)
{
    auto* f = new QFrame(parent);
    f->setFrameShape(QFrame::StyledPanel);
    f->setFrameShadow(QFrame::Sunken);
    return f;
}

QWidget* MakePicture(Control&, const QJsonObject& o, QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setAlignment(Qt::AlignCenter);
    const QString file = o.value("image").toString();
    if (!file.isEmpty())
        l->setPixmap(QPixmap(file));
    return l;
}

QWidget* MakeGraph(Control& c, const QJsonObject& o, QWidget* parent);
QWidget* MakeStripChart(Control& c, const QJsonObject& o, QWidget* parent);

struct KindRow {
    const char* name;
    Kind kind;
    Maker make;
    bool outerLabel; // label drawn beside the control rather than on it
};

constexpr KindRow kinds[] = {
    {"command_button", Kind::CommandButton, MakeCommandButton, false},
    {"toggle_button", Kind::ToggleButton, MakeToggleButton, false},
    {"radio_button", Kind::RadioButton, MakeTickBox<QRadioButton>, false},
    {"check_box", Kind::CheckBox, MakeTickBox<QCheckBox>, false},
    {"numeric", Kind::Numeric, MakeNumeric, true},
    {"slider", Kind::Slider, MakeSlider, true},
    {"ring", Kind::Ring, MakeRing, true},
    {"text_msg", Kind::TextMsg, MakeTextMsg, false},
    {"text_box", Kind::TextBox, MakeTextBox, true},
    {"string", Kind::String, MakeString, true},
    {"led", Kind::Led, MakeLed, true},
    {"decoration", Kind::Decoration, MakeDecoration, false},
    {"picture", Kind::Picture, MakePicture, false},
    {"graph", Kind::Graph, MakeGraph, false},
    {"strip_chart", Kind::StripChart, MakeStripChart, false},
    {"table", Kind::Table, MakeTable, true},
};

QWidget* MakeGraph(Control& c, const QJsonObject& o, QWidget* parent)
{
    SetupGraph(c, false, o, parent);
    return c.box;
}

QWidget* MakeStripChart(Control& c, const QJsonObject& o, QWidget* parent)
{
    SetupGraph(c, true, o, parent);
    return c.box;
}

} // namespace

QWidget* MakePanelWidget(int handle, QWidget* parent)
{
    auto* w = new PanelWidget(handle, parent);
    w->setFocusPolicy(Qt::ClickFocus);
    return w;
}

void HookInput(QWidget* w, int panel, int control)
{
    auto* hook = new InputHook(w, panel, control);
    w->installEventFilter(hook);
    for (QWidget* child : w->findChildren<QWidget*>())
        child->installEventFilter(hook);
}

int BuildControl(Control& c, const QJsonObject& o, QWidget* panelWidget)
{
    const QString kindName = o.value("kind").toString();
    const KindRow* row = nullptr;
    for (const KindRow& r : kinds)
        if (kindName == r.name)
            row = &r;
    c.id = o.value("id").toInt(0);
    if (!row || c.id <= 0)
        return UIE_BAD_RESOURCE;
    c.kind = row->kind;
    c.labelText = JsonText(o, "label");
    c.rect = QRect(o.value("left").toInt(), o.value("top").toInt(), std::max(1, o.value("width").toInt(80)),
                   std::max(1, o.value("height").toInt(22)));
    c.textColor = JsonColor(o, "color", -1);
    c.bgColor = JsonColor(o, "bg_color", -1);
    c.pointSize = o.value("point_size").toInt(0);
    c.bold = o.value("bold").toBool();
    QWidget* box = row->make(c, o, panelWidget);
    c.box = box;
    if (!c.input)
        c.input = box;
    if (row->outerLabel && !c.labelText.empty())
        c.label = new QLabel(QString::fromStdString(c.labelText), panelWidget);
    if (c.kind == Kind::Decoration)
        box->lower(); // frames group controls and stay behind them
    HookInput(c.input, c.panel, c.id);
    if (c.label)
        HookInput(c.label, c.panel, c.id);
    ApplyLook(c);
    PlaceControl(c);
    c.toolTip = o.value("tooltip").toString().toStdString();
    if (!c.toolTip.empty())
        box->setToolTip(QString::fromStdString(c.toolTip));
    box->setEnabled(!o.value("dimmed").toBool());
    if (o.value("transient").toBool())
        TransientCloser::Add(c.panel, c.id);
    const bool visible = o.value("visible").toBool(true);
    for (QWidget* w : {box, static_cast<QWidget*>(c.label.data()), static_cast<QWidget*>(c.unit.data())})
        if (w)
            w->setVisible(visible);
    return UIE_NO_ERROR;
}

// The application font at a window's zoom.
QFont ZoomedFont(double zoom)
{
    QFont f = QApplication::font();
    if (zoom == 1.0)
        return f;
    if (f.pointSizeF() > 0)
        f.setPointSizeF(f.pointSizeF() * zoom);
    else
        f.setPixelSize(std::max(1, int(std::lround(f.pixelSize() * zoom))));
    return f;
}

void ApplyLook(Control& c)
{
    const double zoom = ZoomOf(c.panel);
    QFont f = ZoomedFont(zoom);
    if (c.fontName != VAL_APP_META_FONT && !c.fontName.empty())
        f.setFamily(QString::fromStdString(c.fontName));
    if (c.pointSize > 0) // in pixels, like every other size of the panels
        f.setPixelSize(std::max(1, int(std::lround(c.pointSize * zoom))));
    f.setBold(c.bold);
    QPalette pal = QApplication::palette();
    if (c.textColor >= 0)
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            pal.setColor(role, ToQColor(c.textColor));
    const bool fill = c.bgColor >= 0 && c.bgColor != VAL_TRANSPARENT;
    if (fill)
        for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
            pal.setColor(role, ToQColor(c.bgColor));
    for (QWidget* w : {c.box.data(), c.input.data()}) {
        if (!w)
            continue;
        w->setFont(f);
        w->setPalette(pal);
        if (qobject_cast<QLabel*>(w) || c.kind == Kind::Decoration)
            w->setAutoFillBackground(fill);
    }
    if (auto* fr = qobject_cast<QFrame*>(c.box.data()); fr && c.frame >= 0)
        fr->setFrameShape(c.frame ? QFrame::StyledPanel : QFrame::NoFrame);
    for (QWidget* w : {static_cast<QWidget*>(c.label.data()), static_cast<QWidget*>(c.unit.data())})
        if (w)
            w->setFont(ZoomedFont(zoom)); // captions keep the panel's look
    if (c.fitText)
        FitTextBox(c);
    if (c.sizeToText && c.box) {
        c.rect.setSize((QSizeF(c.box->sizeHint()) / zoom).toSize()); // in panel units
        PlaceControl(c);
    }
}

void FitTextBox(Control& c)
{
    auto* t = qobject_cast<QPlainTextEdit*>(c.input.data());
    if (!t)
        return;
    const QFontMetricsF fm(t->font());
    const QStringList lines = t->toPlainText().split('\n');
    double wide = 0;
    for (const QString& l : lines)
        wide = std::max(wide, fm.horizontalAdvance(l));
    // Lines are laid out whole pixels apart at any font size.
    const double line = std::ceil(std::max(fm.lineSpacing(), fm.height()));
    const int edge = 2 * (t->frameWidth() + int(std::ceil(t->document()->documentMargin()))) + 4;
    const QSize pixels(int(std::ceil(wide + fm.averageCharWidth())) + edge, int(lines.size() * line) + edge);
    c.rect.setSize((QSizeF(pixels) / ZoomOf(c.panel)).toSize()); // in panel units
    PlaceControl(c);
}

void PlaceControl(Control& c)
{
    if (!c.box)
        return;
    const QRect r = ToPixels(c.rect, ZoomOf(c.panel));
    c.box->setGeometry(r);
    if (c.graph)
        FitLegend(PlotOf(c), r.width());
    if (c.label) {
        c.label->adjustSize();
        const QSize s = c.label->sizeHint();
        if (c.kind == Kind::Led) // beside the lamp
            c.label->setGeometry(r.right() + 5, r.top() + (r.height() - s.height()) / 2, s.width(), s.height());
        else // above the field, left-aligned with it
            c.label->setGeometry(r.left(), r.top() - s.height() - 1, std::max(s.width(), 1), s.height());
    }
    if (c.unit) {
        const QSize s = c.unit->sizeHint();
        c.unit->setGeometry(r.right() + 5, r.top() + (r.height() - s.height()) / 2, s.width(), s.height());
    }
    PlaceMark(c);
}
