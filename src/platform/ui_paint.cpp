// Paced painting. A change of a value or a plot only marks what must be repainted; one
// repaint then draws every marked graph and every window waiting for an update, at most
// kPaintRate times a second (kStreamPaintRate behind a stream's gate) and never while the
// program's gate holds painting. So a stream of frames costs one cheap data update per frame
// and one repaint per paced refresh.
//
// Windows: Qt posts an update request to a window whenever one of its widgets changed. The
// pacer catches these requests; a request that is not due is kept and answered by the next
// paced repaint, so every change still reaches the screen, only later and together.
#include "platform/serial.h"
#include "platform/ui_plot.h"
#include "platform/ui_state.h"
#include "platform/ui_testing.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QLineEdit>
#include <QSpinBox>
#include <QSignalBlocker>
#include <QWidget>
#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int kAfterRequestMs = 1;

PaintGate gate = nullptr;
void (*observer)() = nullptr;
double lastPaint = -1.0;
bool painting = false;
bool collecting = false; // PaintNow gathers the update requests Qt has posted
struct DirtyPlot {
    QPointer<GraphPlot> plot;
    bool whole; // something besides its plots and cursors changed
};
std::vector<DirtyPlot> plots;              // graphs to replot
std::vector<QPointer<QWidget>> windows;    // windows with a held update request
struct Held {
    QPointer<QLineEdit> field;
    QString text;
};
std::vector<Held> texts; // text fields whose text waits for the repaint
struct HeldValue {
    QPointer<QAbstractSpinBox> box;
    double value;
};
std::vector<HeldValue> numbers; // numeric displays whose value waits for the repaint
std::vector<HeldValue> shown;   // numbers a display shows but has not taken as its value yet

template <class T> void Remember(std::vector<QPointer<T>>& list, T* item)
{
    if (std::find(list.begin(), list.end(), item) == list.end())
        list.emplace_back(item);
}

bool Pending() { return !plots.empty() || !windows.empty() || !texts.empty() || !numbers.empty(); }

Held* FindHeld(const QLineEdit* field)
{
    auto it = std::find_if(texts.begin(), texts.end(), [field](const Held& h) { return h.field == field; });
    return it == texts.end() ? nullptr : &*it;
}

HeldValue* FindHeld(std::vector<HeldValue>& list, const QAbstractSpinBox* box)
{
    auto it = std::find_if(list.begin(), list.end(), [box](const HeldValue& h) { return h.box == box; });
    return it == list.end() ? nullptr : &*it;
}

void TakeValue(QAbstractSpinBox* box, double value)
{
    const QSignalBlocker block(box);
    if (auto* s = qobject_cast<QSpinBox*>(box))
        s->setValue(int(std::lround(value)));
    else if (auto* d = qobject_cast<QDoubleSpinBox*>(box))
        d->setValue(value);
}

// Ends a shown number: taken as the box's value (`take`) or dropped for a value set otherwise.
void EndShown(const QAbstractSpinBox* box, bool take)
{
    const HeldValue* found = FindHeld(shown, box);
    if (!found)
        return;
    const HeldValue h = *found;
    shown.erase(shown.begin() + (found - shown.data()));
    if (!h.box)
        return;
    if (take)
        TakeValue(h.box, h.value);
    if (auto* shower = dynamic_cast<NumberShower*>(h.box.data()))
        shower->EndShowing();
}

void ApplyHeldNumbers()
{
    std::vector<HeldValue> held;
    held.swap(numbers);
    for (const HeldValue& h : held) {
        if (!h.box)
            continue;
        auto* shower = gate ? dynamic_cast<NumberShower*>(h.box.data()) : nullptr;
        if (shower && shower->ShowNumber(h.value)) {
            if (HeldValue* s = FindHeld(shown, h.box))
                s->value = h.value;
            else
                shown.push_back(h);
        } else {
            EndShown(h.box, false);
            TakeValue(h.box, h.value);
        }
    }
}

// Every shown number becomes its display's value.
void TakeShownNumbers()
{
    while (!shown.empty())
        EndShown(shown.back().box, true);
}

void ApplyHeldTexts()
{
    std::vector<Held> held;
    held.swap(texts);
    for (const Held& h : held)
        if (h.field && h.field->text() != h.text) { // a stream sets the same status over and over
            const QSignalBlocker block(h.field.data());
            h.field->setText(h.text); // posts the field's update request, answered below
        }
}

bool GateOpen() { return gate == nullptr || gate(); }
double UntilDue() { return lastPaint + 1.0 / (gate ? kStreamPaintRate : kPaintRate) - Timer(); }

void Paint();

// The one timer of the pacer: armed for the moment the next repaint falls due.
QTimer& DueTimer()
{
    static QTimer* t = [] {
        auto* timer = new QTimer(QCoreApplication::instance()); // owned by the application
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, [] { PaintIfDue(); });
        return timer;
    }();
    return *t;
}

// While a stream holds painting behind its gate, its next request brings the repaint (see the
// write hook) and the timer is only the fallback for a wait that lasts: it must not wake the
// loop between two frames. Behind a closed gate it is not armed at all: it could only find
// the gate closed, and the write that opens the gate arms it.
constexpr double kStreamFallback = 0.05;

void Schedule()
{
    if (!GateOpen())
        return;
    QTimer& t = DueTimer();
    const double wait = gate ? std::max(UntilDue(), kStreamFallback) : UntilDue();
    if (!t.isActive())
        t.start(std::max(0, static_cast<int>(std::ceil(wait * 1000.0))));
}

class UpdateHold final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() != QEvent::UpdateRequest || painting || !o->isWidgetType())
            return false;
        auto* w = static_cast<QWidget*>(o);
        if (!w->isWindow())
            return false;
        Remember(windows, w);
        if (collecting)
            return true;
        if (GateOpen() && UntilDue() <= 0.0)
            Paint();
        else
            Schedule();
        return true;
    }
};

void Paint()
{
    DueTimer().stop();
    painting = true;
    lastPaint = Timer();
    if (observer)
        observer();
    ApplyHeldTexts();
    ApplyHeldNumbers();
    std::vector<DirtyPlot> dirty;
    dirty.swap(plots);
    for (const DirtyPlot& d : dirty) {
        if (!d.plot)
            continue;
        if (d.whole || !d.plot->replotData())
            d.plot->replot(QCustomPlot::rpImmediateRefresh); // its window's repaint, synchronously
    }
    std::vector<QPointer<QWidget>> held;
    held.swap(windows);
    for (const QPointer<QWidget>& w : held)
        if (w) {
            QEvent update(QEvent::UpdateRequest);
            QCoreApplication::sendEvent(w, &update);
        }
    // The update requests the texts just posted, for windows that had none held.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    painting = false;
}

} // namespace

void InstallPaintPacer()
{
    static UpdateHold* hold = nullptr;
    if (hold || !QCoreApplication::instance())
        return;
    hold = new UpdateHold(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(hold);
    // A request on the line is the moment for a repaint held back while a frame was unanswered.
    // A request the gate still holds painting for (a block of a table read) needs no call, nor
    // one while the next repaint is not due yet: a later request brings it, or the fallback.
    SetComWriteHook([] {
        if (!GateOpen() || !Pending())
            return;
        if (UntilDue() > 0.0) {
            Schedule();
            return;
        }
        // A moment after the request: the sensor's end takes it in first. Painting at once
        // competes with it where both share a processor, and delays the answer.
        DueTimer().start(kAfterRequestMs);
    });
}

void MarkPlotDirty(GraphPlot* plot, bool dataOnly)
{
    auto it = std::find_if(plots.begin(), plots.end(), [plot](const DirtyPlot& d) { return d.plot == plot; });
    if (it == plots.end())
        plots.push_back({plot, !dataOnly});
    else
        it->whole = it->whole || !dataOnly;
    if (!painting)
        Schedule();
}

bool PaintPaced() { return gate != nullptr; }

void HoldText(QLineEdit* field, const QString& text)
{
    if (Held* h = FindHeld(field))
        h->text = text;
    else
        texts.push_back({field, text});
    if (!painting)
        Schedule();
}

const QString* HeldText(const QLineEdit* field)
{
    const Held* h = FindHeld(field);
    return h ? &h->text : nullptr;
}

void DropHeldText(const QLineEdit* field)
{
    std::erase_if(texts, [field](const Held& h) { return h.field == field; });
}

void HoldNumber(QAbstractSpinBox* box, double value)
{
    if (HeldValue* h = FindHeld(numbers, box))
        h->value = value;
    else
        numbers.push_back({box, value});
    if (!painting)
        Schedule();
}

const double* HeldNumber(const QAbstractSpinBox* box)
{
    const HeldValue* h = FindHeld(numbers, box);
    if (!h)
        h = FindHeld(shown, box);
    return h ? &h->value : nullptr;
}

void DropHeldNumber(const QAbstractSpinBox* box)
{
    std::erase_if(numbers, [box](const HeldValue& h) { return h.box == box; });
    EndShown(box, false);
}

void SetPaintGate(PaintGate g)
{
    gate = g;
    if (!gate)
        TakeShownNumbers();
    DueTimer().stop(); // armed for the other kind of wait
    if (Pending())
        Schedule();
}

void PaintIfDue()
{
    if (!Pending() || painting || !GateOpen())
        return;
    if (UntilDue() > 0.0)
        Schedule();
    else
        Paint();
}

void PaintNow()
{
    if (painting || collecting || !QCoreApplication::instance())
        return;
    // Update requests posted but not delivered yet join this repaint.
    collecting = true;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    collecting = false;
    if (Pending())
        Paint();
}

void SetPaintObserver(void (*f)()) { observer = f; }
