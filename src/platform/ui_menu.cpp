// Menu bars, key shortcuts of controls, deferred calls and graph and text export.
//
// A menu bar sits above the controls of a top-level panel: the controls move into an area
// below the bar, so panel coordinates and the panel's size keep meaning the controls' area.
// Menus and items are QActions addressed by number; an item's callback runs on the GUI
// thread when the action triggers (menu click, its keys, or a test's trigger()).
#include "platform/ui_plot.h"
#include "platform/ui_state.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileInfo>
#include <QMenu>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QSaveFile>
#include <QShortcut>
#ifdef DRAV_HAVE_SVG
#include <QSvgGenerator>
#endif
#include <QAbstractTextDocumentLayout>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>

#include <qcustomplot.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>

namespace {

struct MenuBarEntry {
    int panel = 0;
    QPointer<QMenuBar> bar;
    QPointer<QToolButton> status;
    QString statusText; // whole; the button shows what the bar has room for
    QString statusHint; // a line of the tool tip after the whole text
    QPointer<QWidget> corner;         // holds indicator, mark and status, in that order
    QPointer<QToolButton> indicator;  // a state in words with a coloured mark
    QPointer<QToolButton> mark;       // a short mark ("2 messages")
    int indicatorColor = -1;
    std::map<int, QPointer<QAction>> items; // menus (their menu action) and items
};

std::map<int, MenuBarEntry> menuBars;
int nextMenuBar = 1;
int nextItem = 1;

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

MenuBarEntry* FindBar(int menuBar)
{
    auto it = menuBars.find(menuBar);
    return it != menuBars.end() && it->second.bar ? &it->second : nullptr;
}

QAction* FindItem(int menuBar, int item)
{
    MenuBarEntry* e = FindBar(menuBar);
    if (!e)
        return nullptr;
    auto it = e->items.find(item);
    return it != e->items.end() ? it->second.data() : nullptr;
}

QMenu* FindMenu(int menuBar, int menu)
{
    QAction* a = FindItem(menuBar, menu);
    return a ? a->menu() : nullptr;
}

int AddItem(MenuBarEntry& e, QAction* a)
{
    const int id = nextItem++;
    e.items[id] = a;
    return id;
}

constexpr const char* kBarHeight = "dravBarHeight";

// The widgets at the bar's right end share one corner: the bar has room for one widget there.
void AddToCorner(MenuBarEntry& e, QWidget* w, int at)
{
    if (!e.corner) {
        auto* corner = new QWidget(e.bar);
        auto* row = new QHBoxLayout(corner);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        e.bar->setCornerWidget(corner, Qt::TopRightCorner);
        e.corner = corner;
    }
    auto* row = static_cast<QHBoxLayout*>(e.corner->layout());
    w->setParent(e.corner);
    row->insertWidget(std::min(at, row->count()), w);
}

QToolButton* NewBarButton(MenuBarEntry& e, int at)
{
    auto* b = new QToolButton;
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus); // the menu's items do the same by keyboard
    AddToCorner(e, b, at);
    return b;
}

void ConnectToItem(QToolButton* b, int menuBar, int item);

// Keys of the windows, as given: what each does and how, to share them and to list them.
struct KeyRecord {
    QPointer<QWidget> window;
    QKeySequence keys;
    QString what;
    std::function<void()> run;
    QPointer<QShortcut> shared; // a key another window's, made here by ShareWindowKeys
};
std::vector<KeyRecord> keyRecords;

void NoteKeys(QWidget* window, const QKeySequence& keys, const QString& what, std::function<void()> run)
{
    std::erase_if(keyRecords, [](const KeyRecord& r) { return !r.window; });
    keyRecords.push_back({window, keys, what, std::move(run)});
}

bool WindowHasKeys(const QWidget* window, const QKeySequence& keys)
{
    return std::any_of(keyRecords.begin(), keyRecords.end(),
                       [&](const KeyRecord& r) { return r.window == window && r.keys == keys; });
}

// A menu item's name as a person reads it: without the mnemonic's '&' and the keys after a tab.
QString PlainName(QString name)
{
    name = name.section(QLatin1Char('\t'), 0, 0);
    name.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    return name;
}

// The status text for `room` pixels: its parts ("REC ...  \u00b7  figures  \u00b7  broker") on one
// line, their paths shortened in the middle; where that still cuts words, the parts on as many
// lines as they need, side by side where they fit, a part longer than a line broken after its
// commas (the bar grows).
QString StatusLines(const QString& text, const QFontMetrics& fm, int room)
{
    const QString one = FitText(text, fm, room);
    const QString separator = QStringLiteral("  \u00b7  ");
    if (one == text || !one.endsWith(QChar(0x2026)))
        return one;
    QStringList lines;
    for (const QString& part : text.split(separator)) {
        const QString joined = lines.isEmpty() ? QString() : lines.back() + separator + part;
        if (!lines.isEmpty() && fm.horizontalAdvance(joined) <= room) {
            lines.back() = joined;
        } else if (fm.horizontalAdvance(part) <= room || !part.contains(QStringLiteral(", "))) {
            lines << FitText(part, fm, room);
        } else {
            // A part too long for a line of its own breaks after its commas, between figures.
            const QStringList pieces = part.split(QStringLiteral(", "));
            lines << FitText(pieces.front(), fm, room);
            for (qsizetype i = 1; i < pieces.size(); ++i) {
                const QString more = lines.back() + QStringLiteral(", ") + pieces[i];
                if (fm.horizontalAdvance(more) <= room) {
                    lines.back() = more;
                } else {
                    lines.back() += QLatin1Char(',');
                    lines << FitText(pieces[i], fm, room);
                }
            }
        }
    }
    return lines.join(QLatin1Char('\n'));
}

// The status at the bar's right end gets the room the menus and the corner's other widgets
// leave (a state shown beside it).
void FitStatus(MenuBarEntry& e)
{
    QToolButton* b = e.status;
    QMenuBar* bar = e.bar;
    if (!b || !bar)
        return;
    const int own = b->isVisible() ? b->sizeHint().width() : 0;
    const QWidget* corner = bar->cornerWidget(Qt::TopRightCorner);
    const int corners = corner && corner->isVisible() ? corner->sizeHint().width() : own;
    const int menus = bar->sizeHint().width() - corners;
    const int others = std::max(0, corners - own);
    const QStringList lines = b->text().split(QLatin1Char('\n'));
    int textWidth = 0;
    for (const QString& l : lines)
        textWidth = std::max(textWidth, b->fontMetrics().horizontalAdvance(l));
    const int padding = b->sizeHint().width() - textWidth;
    const int room = std::max(0, bar->width() - menus - others - padding);
    const QString shown = StatusLines(e.statusText, b->fontMetrics(), room);
    QString tip = shown == e.statusText ? QString() : e.statusText;
    if (!e.statusHint.isEmpty())
        tip = tip.isEmpty() ? e.statusHint : tip + QLatin1Char('\n') + e.statusHint;
    if (tip != b->toolTip())
        b->setToolTip(tip);
    if (shown == b->text())
        return;
    b->setText(shown);
    // The bar places its corner widget by its size hint only when the bar is laid out anew.
    QResizeEvent again(bar->size(), bar->size());
    QCoreApplication::sendEvent(bar, &again);
}

void FitStatusOf(const QWidget* bar)
{
    for (auto& [h, e] : menuBars)
        if (e.bar == bar)
            FitStatus(e);
}

// The bar at the top, the area below it at the window's full width. Geometry is set here,
// not by a layout, so that the area is exactly the window less the bar.
void PlaceBar(const QSize& size, QWidget* bar, QWidget* area)
{
    if (!bar || !area)
        return;
    const int h = bar->property(kBarHeight).toInt();
    bar->setGeometry(0, 0, size.width(), h);
    area->setGeometry(0, h, size.width(), std::max(0, size.height() - h));
}

class BarKeeper : public QObject {
public:
    BarKeeper(QWidget* window, QWidget* bar, QWidget* area) : QObject(window), bar_(bar), area_(area) {}

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Resize) {
            PlaceBar(static_cast<QWidget*>(o)->size(), bar_, area_);
            FitStatusOf(bar_);
        }
        return false;
    }

private:
    QPointer<QWidget> bar_, area_;
};

// Moves the panel's controls and child panels into an area below a new menu bar.
QMenuBar* AddBarAbove(Panel& p)
{
    QWidget* w = p.widget;
    const QSize size = w->size();
    auto* area = new QWidget(w);
    area->setGeometry(QRect(QPoint(0, 0), size));
    const QObjectList children = w->children(); // a copy: reparenting changes the list
    for (QObject* o : children) { // in stacking order, bottom first
        auto* child = qobject_cast<QWidget*>(o);
        if (!child || child == area || child->isWindow())
            continue;
        const bool hidden = child->isHidden();
        const QRect g = child->geometry();
        child->setParent(area);
        child->setGeometry(g);
        child->setVisible(!hidden);
    }
    auto* bar = new QMenuBar(w);
    bar->setProperty(kBarHeight, 0);
    w->installEventFilter(new BarKeeper(w, bar, area));
    p.area = area;
    p.menuBar = bar;
    return bar;
}

// The bar's height follows its entries (fixed once they are added); the window grows or
// shrinks with it so that the area keeps the panel's height.
void FitBar(Panel& p)
{
    QWidget* bar = p.menuBar;
    const int before = MenuBarHeight(p);
    bar->ensurePolished();
    bar->setProperty(kBarHeight, std::max(before, bar->sizeHint().height()));
    const int grow = MenuBarHeight(p) - before;
    p.widget->resize(p.widget->width(), p.widget->height() + grow);
    if (p.widget->minimumHeight() > 0) // a resizable panel: its area keeps the designed minimum
        p.widget->setMinimumHeight(p.widget->minimumHeight() + grow);
    PlaceBar(p.widget->size(), p.menuBar, p.area);
}

} // namespace

int MenuBarHeight(const Panel& p) { return p.menuBar ? p.menuBar->property(kBarHeight).toInt() : 0; }

QString ShownToolTip(const Control& c)
{
    QString tip = QString::fromStdString(c.toolTip);
    if (!c.shortcut.empty()) {
        const QString keys = QKeySequence(QString::fromStdString(c.shortcut)).toString(QKeySequence::NativeText);
        tip = tip.isEmpty() ? keys : tip + QStringLiteral(" (") + keys + QLatin1Char(')');
    }
    // The mark's note stands in the control's own tip too: that is where the pointer rests.
    if (!c.markTip.empty())
        tip = tip.isEmpty() ? QString::fromStdString(c.markTip) : tip + QLatin1Char('\n') + QString::fromStdString(c.markTip);
    return tip;
}

int NewMenuBar(int panel)
{
    Panel* p = FindPanel(panel);
    if (!p)
        return UIE_BAD_HANDLE;
    if (!p->widget->isWindow() || p->menuBar)
        return UIE_BAD_VALUE_TYPE;
    MenuBarEntry e;
    e.panel = panel;
    e.bar = AddBarAbove(*p);
    const int handle = nextMenuBar++;
    menuBars[handle] = std::move(e);
    return handle;
}

int NewMenu(int menuBar, std::string_view name)
{
    MenuBarEntry* e = FindBar(menuBar);
    Panel* p = e ? FindPanel(e->panel) : nullptr;
    if (!p)
        return UIE_BAD_HANDLE;
    QMenu* m = e->bar->addMenu(Q(name));
    FitBar(*p);
    return AddItem(*e, m->menuAction());
}

int NewSubMenu(int menuBar, int menu, std::string_view name)
{
    QMenu* parent = FindMenu(menuBar, menu);
    if (!parent)
        return UIE_BAD_CONTROL;
    QMenu* m = parent->addMenu(Q(name));
    return AddItem(*FindBar(menuBar), m->menuAction());
}

int NewMenuItem(int menuBar, int menu, std::string_view name, std::string_view keys, MenuCallback cb,
                void* callbackData)
{
    QMenu* m = FindMenu(menuBar, menu);
    if (!m)
        return UIE_BAD_CONTROL;
    MenuBarEntry& e = *FindBar(menuBar);
    QAction* a = m->addAction(Q(name));
    if (!keys.empty()) {
        a->setShortcut(QKeySequence(Q(keys)));
        a->setShortcutContext(Qt::WindowShortcut);
    }
    const int id = AddItem(e, a);
    const int panel = e.panel;
    QObject::connect(a, &QAction::triggered, [=] {
        if (cb)
            cb(menuBar, id, callbackData, panel);
    });
    if (!keys.empty())
        NoteKeys(e.bar->window(), a->shortcut(), PlainName(a->text()), [a = QPointer<QAction>(a)] {
            if (a && a->isEnabled())
                a->trigger();
        });
    return id;
}

int NewMenuSeparator(int menuBar, int menu)
{
    QMenu* m = FindMenu(menuBar, menu);
    if (!m)
        return UIE_BAD_CONTROL;
    return AddItem(*FindBar(menuBar), m->addSeparator());
}

int SetMenuBarAttribute(int menuBar, int item, MenuAttr attr, int value)
{
    QAction* a = FindItem(menuBar, item);
    if (!a)
        return FindBar(menuBar) ? UIE_BAD_CONTROL : UIE_BAD_HANDLE;
    switch (attr) {
    case MenuAttr::Dimmed: a->setEnabled(!value); break;
    case MenuAttr::Checkable: a->setCheckable(value != 0); break;
    case MenuAttr::Checked: a->setChecked(value != 0); break;
    case MenuAttr::Name: return UIE_BAD_VALUE_TYPE;
    }
    return UIE_NO_ERROR;
}

int SetMenuBarAttribute(int menuBar, int item, MenuAttr attr, std::string_view value)
{
    QAction* a = FindItem(menuBar, item);
    if (!a)
        return FindBar(menuBar) ? UIE_BAD_CONTROL : UIE_BAD_HANDLE;
    if (attr != MenuAttr::Name)
        return UIE_BAD_VALUE_TYPE;
    a->setText(Q(value));
    return UIE_NO_ERROR;
}

int GetMenuBarAttribute(int menuBar, int item, MenuAttr attr, int& value)
{
    QAction* a = FindItem(menuBar, item);
    if (!a)
        return FindBar(menuBar) ? UIE_BAD_CONTROL : UIE_BAD_HANDLE;
    switch (attr) {
    case MenuAttr::Dimmed: value = a->isEnabled() ? 0 : 1; break;
    case MenuAttr::Checkable: value = a->isCheckable() ? 1 : 0; break;
    case MenuAttr::Checked: value = a->isChecked() ? 1 : 0; break;
    case MenuAttr::Name: return UIE_BAD_VALUE_TYPE;
    }
    return UIE_NO_ERROR;
}

int SetMenuBarStatus(int menuBar, int item, std::string_view text, std::string_view hint)
{
    MenuBarEntry* e = FindBar(menuBar);
    if (!e)
        return UIE_BAD_HANDLE;
    if (!e->status) {
        e->status = NewBarButton(*e, INT_MAX);
        e->status->setObjectName(QStringLiteral("dravBarStatus"));
        e->status->setToolButtonStyle(Qt::ToolButtonTextOnly);
    }
    QToolButton* b = e->status;
    ConnectToItem(b, menuBar, item);
    e->statusText = Q(text);
    e->statusHint = Q(hint);
    b->setVisible(!text.empty());
    FitStatus(*e);
    if (Panel* p = FindPanel(e->panel))
        FitBar(*p); // a taller status grows the bar, never shrinks it
    return UIE_NO_ERROR;
}

int GetMenuBarStatus(int menuBar, std::string& text)
{
    MenuBarEntry* e = FindBar(menuBar);
    if (!e)
        return UIE_BAD_HANDLE;
    text = e->statusText.toStdString();
    return UIE_NO_ERROR;
}

// ---- shortcuts --------------------------------------------------------------------------------
int OperateCtrl(int panel, int control)
{
    int err = 0;
    Control* c = FindCtrl(panel, control, err);
    if (!c)
        return err;
    if (!c->input->isEnabled() || c->box->isHidden())
        return 0;
    if (Dispatch(panel, control, Event::LeftClick) == 1)
        return 0; // press swallowed, as for the mouse
    c = FindCtrl(panel, control, err); // the press may have changed the panels
    if (auto* b = c ? qobject_cast<QAbstractButton*>(c->input.data()) : nullptr)
        b->click(); // the button's own path: value flip for toggles, then the commit
    else if (c)
        Dispatch(panel, control, Event::Commit);
    return 1;
}

int SetCtrlShortcut(int panel, int control, std::string_view keys)
{
    int err = 0;
    Control* c = FindCtrl(panel, control, err);
    if (!c)
        return err;
    const QKeySequence seq(Q(keys));
    if (seq.isEmpty())
        return UIE_BAD_VALUE_TYPE;
    auto* s = new QShortcut(seq, c->box->window());
    s->setContext(Qt::WindowShortcut);
    QObject::connect(s, &QShortcut::activated, [panel, control] { OperateCtrl(panel, control); });
    NoteKeys(c->box->window(), seq, QString::fromStdString(c->labelText), [panel, control] { OperateCtrl(panel, control); });
    c->shortcut = std::string(keys);
    c->box->setToolTip(ShownToolTip(*c));
    return UIE_NO_ERROR;
}

int SetPanelCloseKeys(int panel, std::string_view keys)
{
    Panel* p = FindPanel(panel);
    if (!p)
        return UIE_BAD_HANDLE;
    const QKeySequence seq(Q(keys));
    if (seq.isEmpty() || !p->widget->isWindow())
        return UIE_BAD_VALUE_TYPE;
    auto* s = new QShortcut(seq, p->widget);
    s->setContext(Qt::WindowShortcut);
    const auto close = [panel] { Dispatch(panel, 0, Event::Close); };
    QObject::connect(s, &QShortcut::activated, close);
    NoteKeys(p->widget, seq, QStringLiteral("Close the window"), close);
    return UIE_NO_ERROR;
}

int ShareWindowKeys(int fromPanel, int toPanel)
{
    Panel* from = FindPanel(fromPanel);
    Panel* to = FindPanel(toPanel);
    if (!from || !to)
        return UIE_BAD_HANDLE;
    QWidget* source = from->widget->window();
    QWidget* target = to->widget->window();
    constexpr const char* kSharedFrom = "dravKeysSharedFrom";
    if (target->property(kSharedFrom).value<QObject*>() == source)
        return UIE_NO_ERROR; // shared already
    // Keys shared from a window that has gone since go with it.
    std::erase_if(keyRecords, [target](const KeyRecord& r) {
        if (r.window != target || !r.shared)
            return false;
        delete r.shared.data();
        return true;
    });
    for (const KeyRecord& r : std::vector(keyRecords)) {
        if (r.window != source || WindowHasKeys(target, r.keys))
            continue;
        auto* s = new QShortcut(r.keys, target);
        s->setContext(Qt::WindowShortcut);
        QObject::connect(s, &QShortcut::activated, r.run);
        NoteKeys(target, r.keys, r.what, r.run);
        keyRecords.back().shared = s;
    }
    target->setProperty(kSharedFrom, QVariant::fromValue<QObject*>(source));
    return UIE_NO_ERROR;
}

std::vector<KeyUse> WindowKeys(int panel)
{
    std::vector<KeyUse> out;
    Panel* p = FindPanel(panel);
    if (!p)
        return out;
    for (const KeyRecord& r : keyRecords)
        if (r.window == p->widget->window())
            out.push_back({r.keys.toString(QKeySequence::NativeText).toStdString(), r.what.toStdString()});
    return out;
}

// ---- the bar's indicator and mark -----------------------------------------------------------------
namespace {

void ConnectToItem(QToolButton* b, int menuBar, int item)
{
    b->disconnect();
    if (QAction* a = FindItem(menuBar, item))
        QObject::connect(b, &QToolButton::clicked, a, &QAction::trigger);
}

QIcon ColourMark(int color, int size)
{
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0, 0, 0, 120), 1));
    p.setBrush(ToQColor(color));
    p.drawEllipse(QRectF(1.5, 1.5, size - 3, size - 3));
    return QIcon(pm);
}

// The corner's widgets changed their size: the status gets the room left, the bar places the
// corner anew.
void RefitCorner(MenuBarEntry& e)
{
    FitStatus(e);
    if (e.bar) {
        QResizeEvent again(e.bar->size(), e.bar->size());
        QCoreApplication::sendEvent(e.bar, &again);
    }
    if (Panel* p = FindPanel(e.panel))
        FitBar(*p);
}

} // namespace

int SetMenuBarIndicator(int menuBar, int item, std::string_view text, int color, std::string_view hint)
{
    MenuBarEntry* e = FindBar(menuBar);
    if (!e)
        return UIE_BAD_HANDLE;
    if (!e->indicator) {
        e->indicator = NewBarButton(*e, 0);
        e->indicator->setObjectName(QStringLiteral("dravBarIndicator"));
        e->indicator->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    }
    QToolButton* b = e->indicator;
    ConnectToItem(b, menuBar, item);
    const int side = b->fontMetrics().height() * 3 / 4;
    b->setIconSize(QSize(side, side));
    b->setIcon(color >= 0 ? ColourMark(color, side) : QIcon());
    b->setText(Q(text));
    b->setToolTip(hint.empty() ? Q(text) : Q(text) + QLatin1Char('\n') + Q(hint));
    b->setAccessibleName(Q(text));
    b->setVisible(!text.empty());
    e->indicatorColor = color;
    RefitCorner(*e);
    return UIE_NO_ERROR;
}

int GetMenuBarIndicator(int menuBar, std::string& text, int& color)
{
    MenuBarEntry* e = FindBar(menuBar);
    if (!e)
        return UIE_BAD_HANDLE;
    text = e->indicator && e->indicator->isVisibleTo(e->bar) ? e->indicator->text().toStdString() : std::string();
    color = e->indicatorColor;
    return UIE_NO_ERROR;
}

int SetMenuBarMark(int menuBar, int item, std::string_view text)
{
    MenuBarEntry* e = FindBar(menuBar);
    if (!e)
        return UIE_BAD_HANDLE;
    if (!e->mark) {
        const int at = e->indicator ? 1 : 0;
        e->mark = NewBarButton(*e, at);
        e->mark->setObjectName(QStringLiteral("dravBarMark"));
        e->mark->setToolButtonStyle(Qt::ToolButtonTextOnly);
        QFont bold = e->mark->font();
        bold.setBold(true);
        e->mark->setFont(bold);
    }
    ConnectToItem(e->mark, menuBar, item);
    e->mark->setText(Q(text));
    e->mark->setVisible(!text.empty());
    RefitCorner(*e);
    return UIE_NO_ERROR;
}

int GetMenuBarMark(int menuBar, std::string& text)
{
    MenuBarEntry* e = FindBar(menuBar);
    if (!e)
        return UIE_BAD_HANDLE;
    text = e->mark && e->mark->isVisibleTo(e->bar) ? e->mark->text().toStdString() : std::string();
    return UIE_NO_ERROR;
}

// ---- text windows -------------------------------------------------------------------------------
namespace {

std::map<QString, QPointer<QWidget>> textWindows;

QPlainTextEdit* TextOfWindow(QWidget* w) { return w ? w->findChild<QPlainTextEdit*>() : nullptr; }

} // namespace

int ShowTextWindow(std::string_view title, std::string_view text)
{
    EnsureApplication();
    QPointer<QWidget>& w = textWindows[Q(title)];
    if (!w) {
        w = new QWidget(nullptr, Qt::Window);
        w->setAttribute(Qt::WA_QuitOnClose, false);
        w->setWindowTitle(Q(title));
        auto* box = new QPlainTextEdit(w);
        box->setReadOnly(true);
        box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        auto* layout = new QVBoxLayout(w);
        layout->addWidget(box);
        for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(QStringLiteral("Ctrl+W"))}) {
            auto* s = new QShortcut(keys, w);
            s->setContext(Qt::WindowShortcut);
            QObject::connect(s, &QShortcut::activated, w, &QWidget::hide);
        }
        const QFontMetrics fm(box->font());
        w->resize(fm.averageCharWidth() * 90, fm.lineSpacing() * 24);
    }
    TextOfWindow(w)->setPlainText(Q(text));
    w->show();
    w->raise();
    w->activateWindow();
    return UIE_NO_ERROR;
}

bool TextWindowShown(std::string_view title, std::string& text)
{
    auto it = textWindows.find(Q(title));
    if (it == textWindows.end() || !it->second || !it->second->isVisible())
        return false;
    text = TextOfWindow(it->second)->toPlainText().toStdString();
    return true;
}

void PostDeferredCall(void (*fn)(void*), void* data)
{
    EnsureApplication();
    QTimer::singleShot(0, QCoreApplication::instance(), [fn, data] { fn(data); });
}

// ---- export -----------------------------------------------------------------------------------
namespace {

// Draws a graph at the size the panel gives it, whatever the window's zoom: the legend laid
// out for that size while `draw` runs, and for the screen again afterwards.
template <class Draw> int AtPanelSize(int panel, int control, Draw draw)
{
    int err = 0;
    Control* c = FindCtrl(panel, control, err);
    if (!c)
        return err;
    QCustomPlot* plot = PlotOf(*c);
    if (!plot)
        return UIE_BAD_ATTRIBUTE;
    const int w = c->rect.width(), h = c->rect.height();
    FitLegend(plot, w);
    const int result = draw(plot, w, h);
    FitLegend(plot, plot->width());
    plot->replot(QCustomPlot::rpQueuedReplot);
    return result;
}

} // namespace

// Graph images and text documents are written whole or not at all, through a temporary file
// beside the target that is renamed over it: nothing is opened by the target's name, so
// whatever stands there (a FIFO put in place after the caller's check) cannot hold the window
// in an open, and a failed write leaves the old file as it was.
#ifdef DRAV_HAVE_SVG
bool SvgExportAvailable() { return true; }
#else
bool SvgExportAvailable() { return false; }
#endif

int GetGraphExportSize(int panel, int control, int& width, int& height)
{
    int err = 0;
    const Control* c = FindCtrl(panel, control, err);
    if (!c)
        return err;
    width = c->rect.width();
    height = c->rect.height();
    return UIE_NO_ERROR;
}

int SaveGraphImage(int panel, int control, const std::string& path, double scale, int dotsPerInch)
{
    const QString file = QString::fromStdString(path);
    const QString ext = QFileInfo(file).suffix().toLower();
    const bool svgAsked = ext == QLatin1String("svg");
    if (ext != QLatin1String("png") && ext != QLatin1String("pdf") && !(svgAsked && SvgExportAvailable()))
        return UIE_BAD_VALUE_TYPE;
    return AtPanelSize(panel, control, [&](QCustomPlot* plot, int w, int h) {
        QSaveFile out(file);
        if (!out.open(QIODevice::WriteOnly))
            return UIE_IO_ERROR;
        bool ok = false;
        if (ext == QLatin1String("png")) {
            QImage image = plot->toPixmap(w, h, scale > 0.0 ? scale : 1.0).toImage();
            if (dotsPerInch > 0) {
                const int perMetre = qRound(dotsPerInch / 0.0254);
                image.setDotsPerMeterX(perMetre);
                image.setDotsPerMeterY(perMetre);
            }
            ok = !image.isNull() && image.save(&out, "PNG");
        } else {
            // The plot in points, one point a pixel, as the library's own PDF export lays it.
            std::unique_ptr<QPdfWriter> pdf;
            QPaintDevice* device = nullptr;
#ifdef DRAV_HAVE_SVG
            QSvgGenerator svg;
            if (svgAsked) {
                svg.setOutputDevice(&out);
                svg.setSize(QSize(w, h));
                svg.setViewBox(QRect(0, 0, w, h));
                device = &svg;
            }
#endif
            if (!svgAsked) {
                pdf = std::make_unique<QPdfWriter>(&out);
                pdf->setResolution(72);
                pdf->setPageLayout(QPageLayout(QPageSize(QSizeF(w, h), QPageSize::Point, QString(),
                                                         QPageSize::ExactMatch),
                                               QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
                pdf->setCreator(QCoreApplication::applicationName());
                device = pdf.get();
            }
            QCPPainter painter;
            ok = device && painter.begin(device);
            if (ok) {
                plot->toPainter(&painter, w, h);
                ok = painter.end();
            }
            pdf.reset(); // the PDF's last bytes go out when its writer ends
        }
        ok = ok && out.size() > 0 && out.commit();
        return ok ? UIE_NO_ERROR : UIE_IO_ERROR;
    });
}

int GraphImage(int panel, int control, double scale, QImage& image)
{
    return AtPanelSize(panel, control, [&](QCustomPlot* plot, int w, int h) {
        image = plot->toPixmap(w, h, scale).toImage();
        return image.isNull() ? UIE_IO_ERROR : UIE_NO_ERROR;
    });
}

int TextToPdf(const std::string& path, std::string_view title, std::string_view text)
{
    EnsureApplication();
    QSaveFile out(QString::fromStdString(path));
    if (!out.open(QIODevice::WriteOnly))
        return UIE_IO_ERROR;
    QPdfWriter pdf(&out);
    pdf.setTitle(Q(title));
    pdf.setPageSize(QPageSize(QPageSize::A4));
    pdf.setPageMargins(QMarginsF(18, 18, 18, 18), QPageLayout::Millimeter);
    pdf.setResolution(300);
    QTextDocument doc;
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSizeF(9.0);
    doc.setDefaultFont(mono);
    doc.documentLayout()->setPaintDevice(&pdf); // point sizes at the printer's resolution
    doc.setPlainText(Q(text));
    QPainter painter;
    if (!painter.begin(&pdf))
        return UIE_IO_ERROR;
    doc.setPageSize(painter.viewport().size());
    doc.drawContents(&painter);
    return painter.end() && out.size() > 0 && out.commit() ? UIE_NO_ERROR : UIE_IO_ERROR;
}
