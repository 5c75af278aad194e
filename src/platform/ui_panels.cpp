// Panels: loading from the resource file, the handle table, placement and callbacks.
#include "platform/ui_state.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QAbstractSpinBox>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <set>

namespace {

std::map<int, std::unique_ptr<Panel>> panels;
int nextHandle = 1;
std::map<std::string, UiCallback> callbacks;
int activePanel = 0;

// Parsed resource files, so that loading six panels parses the file once.
struct CachedFile {
    QDateTime modified;
    qint64 size = -1;
    QJsonObject root;
};
std::map<std::string, CachedFile> fileCache;

int ReadResource(const std::string& file, QJsonObject& root)
{
    const QFileInfo info(QString::fromStdString(file));
    if (!info.isFile())
        return UIE_FILE_NOT_FOUND;
    CachedFile& cached = fileCache[file];
    if (cached.size == info.size() && cached.modified == info.lastModified()) {
        root = cached.root;
        return UIE_NO_ERROR;
    }
    QFile f;
    if (std::string why; OpenFileToRead(file, f, why) != UIE_NO_ERROR)
        return UIE_FILE_NOT_FOUND; // what is no file counts as none, never waited on
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject() || !doc.object().value("panels").isArray()) {
        fileCache.erase(file);
        return UIE_BAD_RESOURCE;
    }
    cached = {info.lastModified(), info.size(), doc.object()};
    root = cached.root;
    return UIE_NO_ERROR;
}

// Every callback the panel names must be registered before anything is built.
int CheckCallbacks(const QJsonObject& desc)
{
    std::vector<QString> names{desc.value("callback").toString()};
    for (const QJsonValue& v : desc.value("controls").toArray())
        names.push_back(v.toObject().value("callback").toString());
    for (const QString& n : names) {
        bool found = false;
        if (!n.isEmpty() && (LookupCallback(n.toStdString(), found), !found))
            return UIE_UNKNOWN_CALLBACK;
    }
    return UIE_NO_ERROR;
}

// Anchors of a control: "width" and "height" take the panel's extra room, "down" moves the
// control down by the extra height.
int AnchorOf(const QJsonObject& o)
{
    int a = 0;
    for (const QJsonValue& v : o.value("anchor").toArray()) {
        const QString n = v.toString();
        a |= n == QLatin1String("width") ? kAnchorWidth
             : n == QLatin1String("height") ? kAnchorHeight
             : n == QLatin1String("down") ? kAnchorDown : 0;
    }
    return a;
}

// Below its designed size a window shows its content smaller, down to this share; below
// that it cuts off like any window.
constexpr double kMinZoom = 0.5;

// The window panel a panel is shown in: itself for a window, else its parent's.
const Panel* WindowPanelOf(const Panel* p)
{
    while (p && p->widget && !p->widget->isWindow())
        p = FindPanel(p->parent);
    return p;
}

// A child panel's widget at its place, in its window's pixels.
void PlaceChildPanel(Panel& p)
{
    if (p.widget->isWindow())
        return;
    p.widget->setGeometry(ToPixels(p.place, ZoomOf(p.handle)));
}

// Every control and child panel of a window drawn anew for its zoom (fonts, then places).
void Rescale(const Panel& window)
{
    for (auto& [h, q] : panels) {
        if (WindowPanelOf(q.get()) != &window)
            continue;
        PlaceChildPanel(*q);
        for (auto& [id, c] : q->controls) {
            ApplyLook(*c);
            PlaceControl(*c);
        }
    }
}

// Lays out a window for its current size: its zoom first (what shows at all), then the
// anchored controls of a resizable one take the extra room, in panel units.
void Relayout(int handle)
{
    Panel* p = FindPanel(handle);
    if (!p)
        return;
    // Panel coordinates are those of the controls' area (below a menu bar, if any).
    const QSize room = AreaOf(*p)->size();
    const QSize design = p->designSize;
    double zoom = 1.0;
    if (room.width() < design.width() || room.height() < design.height())
        zoom = std::clamp(std::min(double(room.width()) / design.width(), double(room.height()) / design.height()),
                          kMinZoom, 1.0);
    if (zoom != p->zoom) {
        p->zoom = zoom;
        Rescale(*p);
    }
    const int dw = std::max(0, int(room.width() / zoom) - design.width());
    const int dh = std::max(0, int(room.height() / zoom) - design.height());
    for (auto& [id, c] : p->controls) {
        if (!c->anchor || !c->box)
            continue;
        QRect r = c->baseRect;
        if (c->anchor & kAnchorWidth)
            r.setWidth(r.width() + dw);
        if (c->anchor & kAnchorHeight)
            r.setHeight(r.height() + dh);
        if (c->anchor & kAnchorDown)
            r.translate(0, dh);
        c->rect = r;
        PlaceControl(*c);
    }
}

class ResizeHook : public QObject {
public:
    ResizeHook(QObject* owner, int handle) : QObject(owner), handle_(handle) {}

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Resize)
            Relayout(handle_);
        return false;
    }

private:
    int handle_;
};

int BuildPanel(Panel& p, const QJsonObject& desc, QWidget* parentWidget)
{
    bool found = false;
    p.cb = LookupCallback(desc.value("callback").toString().toStdString(), found);
    QWidget* w = MakePanelWidget(p.handle, parentWidget);
    p.widget = w;
    p.dialog = parentWidget && desc.value("window").toString() == QLatin1String("dialog");
    if (p.dialog)
        w->setParent(parentWidget, Qt::Dialog); // its own window, kept above its parent
    w->setWindowTitle(desc.value("title").toString());
    const QSize size(desc.value("width").toInt(400), desc.value("height").toInt(300));
    p.designSize = size;
    p.place = QRect(QPoint(0, 0), size);
    if (parentWidget && !p.dialog)
        w->setGeometry(ToPixels(p.place, ZoomOf(p.parent)));
    else
        w->resize(size);
    if ((!parentWidget || p.dialog) && desc.value("resizable").toBool()) {
        // Smaller than designed, the content is drawn smaller (a screen at 200 %).
        w->setMinimumSize((QSizeF(size) * kMinZoom).toSize());
        w->installEventFilter(new ResizeHook(w, p.handle));
    }
    if (const QColor bg(desc.value("bg_color").toString()); bg.isValid()) {
        QPalette pal = w->palette();
        pal.setColor(QPalette::Window, bg);
        w->setPalette(pal);
        w->setAutoFillBackground(true);
    } else if (parentWidget) {
        w->setAutoFillBackground(true); // a child panel covers what lies beneath it
    }
    std::set<int> ids;
    for (const QJsonValue& v : desc.value("controls").toArray()) {
        auto c = std::make_unique<Control>();
        c->panel = p.handle;
        const QJsonObject o = v.toObject();
        c->cb = LookupCallback(o.value("callback").toString().toStdString(), found);
        if (BuildControl(*c, o, w) != UIE_NO_ERROR || !ids.insert(c->id).second)
            return UIE_BAD_RESOURCE;
        c->baseRect = c->rect;
        c->anchor = AnchorOf(o);
        p.nextNewId = std::max(p.nextNewId, c->id + 1);
        p.controls[c->id] = std::move(c);
        ControlTableChanged();
    }
    w->hide();
    return UIE_NO_ERROR;
}

// The focus stops of a panel in reading order: left to right, top to bottom, a child panel's
// stops where the child panel stands; read-only fields go to `readOnly`, in the same order.
void FocusStops(const Panel& p, std::vector<QWidget*>& inputs, std::vector<QWidget*>& readOnly)
{
    struct Item {
        QPoint at;
        QWidget* input = nullptr;  // a control's
        const Panel* child = nullptr;
    };
    std::vector<Item> items;
    for (const auto& [id, c] : p.controls)
        if (c->input && (c->input->focusPolicy() & Qt::TabFocus))
            items.push_back({c->rect.topLeft(), c->input, nullptr});
    for (const auto& [h, q] : panels)
        if (q->parent == p.handle && q->widget && !q->widget->isWindow())
            items.push_back({q->place.topLeft(), nullptr, q.get()});
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        return a.at.y() != b.at.y() ? a.at.y() < b.at.y() : a.at.x() < b.at.x();
    });
    for (const Item& i : items) {
        if (i.child) {
            FocusStops(*i.child, inputs, readOnly);
            continue;
        }
        const auto* line = qobject_cast<const QLineEdit*>(i.input);
        const auto* text = qobject_cast<const QPlainTextEdit*>(i.input);
        const auto* spin = qobject_cast<const QAbstractSpinBox*>(i.input);
        const bool shows = (line && line->isReadOnly()) || (text && text->isReadOnly()) || (spin && spin->isReadOnly());
        (shows ? readOnly : inputs).push_back(i.input);
    }
}

// Tab moves through a window as a person reads it, the inputs before the read-only fields.
void OrderTabChain(const Panel& window)
{
    std::vector<QWidget*> stops, readOnly;
    FocusStops(window, stops, readOnly);
    stops.insert(stops.end(), readOnly.begin(), readOnly.end());
    for (size_t i = 1; i < stops.size(); ++i)
        QWidget::setTabOrder(stops[i - 1], stops[i]);
}

// Drops a panel and every child panel inside it from the table.
void ForgetPanel(int handle)
{
    std::vector<int> children;
    for (const auto& [h, p] : panels)
        if (p->parent == handle)
            children.push_back(h);
    for (int h : children)
        ForgetPanel(h);
    panels.erase(handle);
    ControlTableChanged();
    if (activePanel == handle)
        activePanel = 0;
}

// Brings a panel to the front (the offscreen test platform cannot raise windows).
void Raise(QWidget* w)
{
    if (!w->isWindow() || QGuiApplication::platformName() != QLatin1String("offscreen"))
        w->raise();
}

QRect CentreArea(const Panel& p)
{
    if (QWidget* parent = p.widget->parentWidget())
        return p.dialog ? parent->window()->geometry() : QRect(QPoint(0, 0), parent->size());
    QScreen* s = p.widget->screen() ? p.widget->screen() : QGuiApplication::primaryScreen();
    return s ? s->availableGeometry() : QRect(0, 0, 1024, 768);
}

// Where a panel's coordinates start: its parent's corner for a child area, the parent
// window's client corner for a dialog, the screen's for a top-level window.
QPoint Origin(const Panel& p)
{
    if (!p.widget->isWindow())
        return CentreArea(p).topLeft();
    return p.dialog ? CentreArea(p).topLeft() : QPoint(0, 0);
}

} // namespace

Panel* FindPanel(int panel)
{
    auto it = panels.find(panel);
    return it != panels.end() && it->second->widget ? it->second.get() : nullptr;
}

double ZoomOf(int panel)
{
    const Panel* w = WindowPanelOf(FindPanel(panel));
    return w ? w->zoom : 1.0;
}

QRect ToPixels(const QRect& r, double zoom)
{
    if (zoom == 1.0)
        return r;
    // Edges, not sizes, are scaled: neighbours that touch keep touching.
    const auto at = [zoom](int v) { return int(std::lround(v * zoom)); };
    return QRect(QPoint(at(r.left()), at(r.top())), QPoint(at(r.left() + r.width()) - 1, at(r.top() + r.height()) - 1));
}

namespace {
// Controls found lately: a stream sets a score of displays per frame, and every set starts
// with this lookup. An entry holds while no panel or control was added or dropped since.
struct Found {
    int panel = 0, control = 0;
    unsigned long generation = 0;
    Panel* p = nullptr;
    Control* c = nullptr;
};
std::array<Found, 64> found;
unsigned long tableGeneration = 1;
} // namespace

void ControlTableChanged() { ++tableGeneration; }

Control* FindCtrl(int panel, int control, int& err)
{
    Found& f = found[static_cast<unsigned>(panel * 31 + control) % found.size()];
    if (f.generation == tableGeneration && f.panel == panel && f.control == control && f.p->widget && f.c->box) {
        err = UIE_NO_ERROR;
        return f.c;
    }
    Panel* p = FindPanel(panel);
    if (!p) {
        err = UIE_BAD_HANDLE;
        return nullptr;
    }
    auto it = p->controls.find(control);
    if (it == p->controls.end() || !it->second->box) {
        err = UIE_BAD_CONTROL;
        return nullptr;
    }
    err = UIE_NO_ERROR;
    f = {panel, control, tableGeneration, p, it->second.get()};
    return it->second.get();
}

int AddPanel(std::unique_ptr<Panel> p)
{
    const int h = p->handle;
    panels[h] = std::move(p);
    ControlTableChanged();
    return h;
}

UiCallback LookupCallback(const std::string& name, bool& found)
{
    auto it = callbacks.find(name);
    found = it != callbacks.end();
    return found ? it->second : nullptr;
}

void RegisterCallbacks(std::span<const CallbackEntry> table)
{
    for (const CallbackEntry& e : table)
        if (e.name)
            callbacks[e.name] = e.fn;
}

namespace {
EventObserver eventObserver = nullptr;
}

void SetEventObserver(EventObserver observer) { eventObserver = observer; }

int Dispatch(int panel, int control, Event event, int eventData1, int eventData2)
{
    Panel* p = FindPanel(panel);
    if (!p)
        return -1;
    UiCallback cb = p->cb;
    if (control != 0) {
        auto it = p->controls.find(control);
        cb = it != p->controls.end() ? it->second->cb : nullptr;
    }
    const EventObserver observer = event == Event::Commit || event == Event::ValueChanged ? eventObserver : nullptr;
    if (observer)
        observer(panel, control, event, false);
    const int result = cb ? cb(panel, control, event, nullptr, eventData1, eventData2) : -1;
    if (observer)
        observer(panel, control, event, true);
    return result;
}

int LoadPanel(int parent, const std::string& file, int resourceNumber)
{
    EnsureApplication();
    Panel* parentPanel = nullptr;
    if (parent != 0 && !(parentPanel = FindPanel(parent)))
        return UIE_BAD_HANDLE;
    QJsonObject root;
    if (int err = ReadResource(file, root); err != UIE_NO_ERROR)
        return err;
    QJsonObject desc;
    for (const QJsonValue& v : root.value("panels").toArray())
        if (v.toObject().value("resource").toInt(-1) == resourceNumber)
            desc = v.toObject();
    if (desc.isEmpty())
        return UIE_BAD_RESOURCE;
    if (int err = CheckCallbacks(desc); err != UIE_NO_ERROR)
        return err;
    auto p = std::make_unique<Panel>();
    p->handle = nextHandle++;
    p->parent = parent;
    p->resource = resourceNumber;
    if (BuildPanel(*p, desc, parentPanel ? AreaOf(*parentPanel) : nullptr) != UIE_NO_ERROR) {
        if (p->widget)
            p->widget->deleteLater();
        return UIE_BAD_RESOURCE;
    }
    const int handle = AddPanel(std::move(p));
    if (ZoomOf(handle) != 1.0) // built at full size into a window that shows smaller
        Rescale(*WindowPanelOf(FindPanel(handle)));
    return handle;
}

int DisplayPanel(int panel)
{
    Panel* p = FindPanel(panel);
    if (!p)
        return UIE_BAD_HANDLE;
    QWidget* w = p->widget;
    const bool opening = w->isWindow() && w->isHidden();
    if (p->dialog && opening) // opens where it was, relative to its parent
        w->setGeometry(QRect(Origin(*p) + p->dialogOffset, w->size()));
    if (opening)
        OrderTabChain(*p);
    w->show();
    Raise(w);
    if (w->isWindow())
        w->activateWindow();
    if (opening) {
        // A window opens on the screens; once the window system has framed it, the frame
        // too (its title bar is where the window is moved by).
        FitPanelToScreens(panel);
        QTimer::singleShot(300, w, [panel, w] {
            if (w->isVisible())
                FitPanelToScreens(panel);
        });
    }
    activePanel = panel;
    return UIE_NO_ERROR;
}

int HidePanel(int panel)
{
    Panel* p = FindPanel(panel);
    if (!p)
        return UIE_BAD_HANDLE;
    if (p->dialog && !p->widget->isHidden())
        p->dialogOffset = p->widget->geometry().topLeft() - Origin(*p);
    p->widget->hide();
    return UIE_NO_ERROR;
}

int DiscardPanel(int panel)
{
    Panel* p = FindPanel(panel);
    if (!p)
        return UIE_BAD_HANDLE;
    // Deferred: the caller may be inside one of this panel's own events.
    QWidget* w = p->widget;
    w->hide();
    ForgetPanel(panel);
    w->deleteLater();
    return UIE_NO_ERROR;
}

int SetPanelPos(int panel, int top, int left)
{
    Panel* p = FindPanel(panel);
    if (!p)
        return UIE_BAD_HANDLE;
    QWidget* w = p->widget;
    const bool centre = top == VAL_AUTO_CENTER || left == VAL_AUTO_CENTER;
    if (!w->isWindow()) { // in panel units of its parent
        const QSize room = w->parentWidget()->size() / ZoomOf(p->parent);
        p->place.moveTo(left == VAL_AUTO_CENTER ? (room.width() - p->place.width()) / 2 : left,
                        top == VAL_AUTO_CENTER ? (room.height() - p->place.height()) / 2 : top);
        PlaceChildPanel(*p);
        return UIE_NO_ERROR;
    }
    if (centre && !p->dialog)
        FitPanelToScreens(panel); // a window larger than its screen cannot stand in its middle
    const QRect area = CentreArea(*p);
    const QPoint origin = Origin(*p);
    // A top-level window's place is its frame's, as the window system shows it and as a
    // person moves it; a dialog's is its client area's, relative to its parent's.
    const QSize size = p->dialog ? w->size() : w->frameGeometry().size();
    const int x = left == VAL_AUTO_CENTER ? area.left() + (area.width() - size.width()) / 2 : origin.x() + left;
    const int y = top == VAL_AUTO_CENTER ? area.top() + (area.height() - size.height()) / 2 : origin.y() + top;
    if (p->dialog) {
        p->dialogOffset = QPoint(x, y) - origin;
        w->setGeometry(x, y, size.width(), size.height());
    } else {
        w->move(x, y);
    }
    return UIE_NO_ERROR;
}

int SetPanelSize(int panel, int height, int width)
{
    Panel* p = FindPanel(panel);
    if (!p)
        return UIE_BAD_HANDLE;
    if (!p->widget->isWindow()) { // in panel units
        p->place.setSize(QSize(width == VAL_AUTO_CENTER ? p->place.width() : std::max(1, width),
                               height == VAL_AUTO_CENTER ? p->place.height() : std::max(1, height)));
        PlaceChildPanel(*p);
        return UIE_NO_ERROR;
    }
    const QSize s = p->widget->size();
    const int bar = MenuBarHeight(*p);
    p->widget->resize(width == VAL_AUTO_CENTER ? s.width() : std::max(1, width),
                      height == VAL_AUTO_CENTER ? s.height() : std::max(1, height) + bar);
    return UIE_NO_ERROR;
}

int FitPanelToScreens(int panel)
{
    Panel* p = FindPanel(panel);
    if (!p)
        return UIE_BAD_HANDLE;
    QWidget* w = p->widget;
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (!w->isWindow() || screens.isEmpty() || (w->windowState() & Qt::WindowMaximized))
        return UIE_NO_ERROR;
    QRect g = w->geometry();
    // The frame around the client area, once the window system has drawn one.
    const QRect f = w->frameGeometry();
    const QMargins frame(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom());
    // The screen showing most of the window, else the primary one.
    QScreen* home = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen() : screens.first();
    qint64 most = 0;
    QRegion desktop;
    for (QScreen* s : screens) {
        const QRect avail = s->availableGeometry().marginsRemoved(frame);
        desktop += avail;
        const QRect shown = avail.intersected(g);
        if (const qint64 area = qint64(shown.width()) * shown.height(); !shown.isEmpty() && area > most) {
            most = area;
            home = s;
        }
    }
    const QRect avail = home->availableGeometry().marginsRemoved(frame);
    if (w->minimumWidth() > 0) {
        // A resizable window is never smaller than designed, but where the screen is smaller
        // than that, the designed size scaled to fit it (its content drawn smaller).
        const int bar = MenuBarHeight(*p);
        const QSize design = p->designSize;
        const double fits = std::min(double(avail.width()) / design.width(),
                                     double(std::max(1, avail.height() - bar)) / design.height());
        const double zoom = std::clamp(fits, kMinZoom, 1.0);
        w->setMinimumSize(int(design.width() * zoom), int(design.height() * zoom) + bar);
        g.setSize(g.size().expandedTo(w->minimumSize()));
    }
    g.setSize(g.size().boundedTo(avail.size()).expandedTo(QSize(1, 1)));
    if (!QRegion(g).subtracted(desktop).isEmpty()) // some of it off every screen: onto its own
        g.moveTo(std::clamp(g.left(), avail.left(), std::max(avail.left(), avail.right() - g.width() + 1)),
                 std::clamp(g.top(), avail.top(), std::max(avail.top(), avail.bottom() - g.height() + 1)));
    // Placed by its frame: before the window system has framed it (margins still 0) its
    // title bar then still comes out on the screen.
    if (g.size() != w->size())
        w->resize(g.size());
    if (g.topLeft() != w->geometry().topLeft())
        w->move(g.topLeft() - QPoint(frame.left(), frame.top()));
    return UIE_NO_ERROR;
}

int SetPanelAttribute(int panel, PanelAttr attr, int value)
{
    Panel* p = FindPanel(panel);
    if (!p)
        return UIE_BAD_HANDLE;
    QWidget* w = p->widget;
    // The other coordinate as the panel reports it (its own units, without a menu bar).
    const auto now = [panel](PanelAttr a) {
        int v = 0;
        GetPanelAttribute(panel, a, v);
        return v;
    };
    switch (attr) {
    case PanelAttr::Left: return SetPanelPos(panel, now(PanelAttr::Top), value);
    case PanelAttr::Top: return SetPanelPos(panel, value, now(PanelAttr::Left));
    case PanelAttr::Width: return SetPanelSize(panel, now(PanelAttr::Height), value);
    case PanelAttr::Height: return SetPanelSize(panel, value, now(PanelAttr::Width));
    case PanelAttr::Maximized:
        if (value)
            w->setWindowState(w->windowState() | Qt::WindowMaximized);
        else
            w->setWindowState(w->windowState() & ~Qt::WindowMaximized);
        if (value && w->isVisible())
            w->showMaximized();
        return UIE_NO_ERROR;
    case PanelAttr::Visible: return value ? DisplayPanel(panel) : HidePanel(panel);
    case PanelAttr::Title: return UIE_BAD_VALUE_TYPE;
    }
    return UIE_BAD_ATTRIBUTE;
}

int SetPanelAttribute(int panel, PanelAttr attr, std::string_view value)
{
    Panel* p = FindPanel(panel);
    if (!p)
        return UIE_BAD_HANDLE;
    if (attr != PanelAttr::Title)
        return UIE_BAD_VALUE_TYPE;
    p->widget->setWindowTitle(QString::fromUtf8(value.data(), qsizetype(value.size())));
    return UIE_NO_ERROR;
}

int GetPanelAttribute(int panel, PanelAttr attr, int& value)
{
    Panel* p = FindPanel(panel);
    if (!p)
        return UIE_BAD_HANDLE;
    const QWidget* w = p->widget;
    QRect g = w->geometry();
    if (!w->isWindow())
        g = p->place; // panel units
    else if (p->dialog)
        g.translate(-Origin(*p));
    else
        g.moveTo(w->pos()); // the frame's place, as SetPanelPos takes it
    switch (attr) {
    case PanelAttr::Left: value = g.left(); break;
    case PanelAttr::Top: value = g.top(); break;
    case PanelAttr::Width: value = g.width(); break;
    case PanelAttr::Height: value = g.height() - MenuBarHeight(*p); break;
    case PanelAttr::Maximized: value = (w->windowState() & Qt::WindowMaximized) ? 1 : 0; break;
    case PanelAttr::Visible: value = w->isHidden() ? 0 : 1; break;
    case PanelAttr::Title: return UIE_BAD_VALUE_TYPE;
    }
    return UIE_NO_ERROR;
}

int GetPanelAttribute(int panel, PanelAttr attr, std::string& value)
{
    Panel* p = FindPanel(panel);
    if (!p)
        return UIE_BAD_HANDLE;
    if (attr != PanelAttr::Title)
        return UIE_BAD_VALUE_TYPE;
    value = p->widget->windowTitle().toStdString();
    return UIE_NO_ERROR;
}

int SetActivePanel(int panel)
{
    Panel* p = FindPanel(panel);
    if (!p)
        return UIE_BAD_HANDLE;
    Raise(p->widget);
    p->widget->window()->activateWindow();
    activePanel = panel;
    return UIE_NO_ERROR;
}

int SetActiveCtrl(int panel, int control)
{
    int err = 0;
    Control* c = FindCtrl(panel, control, err);
    if (!c)
        return err;
    c->input->setFocus(Qt::OtherFocusReason);
    return UIE_NO_ERROR;
}

int GetActivePanel()
{
    // The window that has the focus, else the one the program last made active.
    if (QWidget* focus = QApplication::activeWindow())
        for (const auto& [h, p] : panels)
            if (p->widget == focus)
                return h;
    return activePanel;
}

int SetApplicationIcon(const std::string& file)
{
    const QIcon icon(QString::fromStdString(file));
    if (icon.isNull())
        return UIE_FILE_NOT_FOUND;
    QApplication::setWindowIcon(icon);
    return UIE_NO_ERROR;
}
