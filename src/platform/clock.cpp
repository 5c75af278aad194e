#include "platform/clock.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QtGlobal>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>

double Timer()
{
    using clock = std::chrono::steady_clock;
    static const clock::time_point start = clock::now();
    return std::chrono::duration<double>(clock::now() - start).count();
}

void UseQtEventLoop()
{
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
}

void PumpEvents(double seconds)
{
    QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance();
    if (!d || !QCoreApplication::instance())
        return;
    if (seconds <= 0.0) {
        // Bounded so that a flood of events cannot keep the caller from its own test.
        for (int i = 0; i < 64 && d->processEvents(QEventLoop::AllEvents); ++i) {
        }
        return;
    }
    static QTimer* wake = [] {
        auto* t = new QTimer(QCoreApplication::instance()); // owned by the application
        t->setSingleShot(true);
        t->setTimerType(Qt::PreciseTimer);
        return t;
    }();
    // The wake-up stays armed after a wait that something else ended: a stream waits for its
    // next frame with the same time-out from every request, and arming a timer and taking it
    // back for every frame costs more than the whole wait. It is armed anew only for a wait
    // that must end before it: one that ends early is only one more pass of a caller that
    // waits for its own condition or deadline (every caller does).
    static double armedUntil = 0.0;
    // Rounded up, so that a deadline tested as "more than" has passed on waking.
    const int ms = static_cast<int>(std::min(std::ceil(seconds * 1000.0), 3.6e6));
    const double until = Timer() + ms / 1000.0;
    if (!wake->isActive() || armedUntil > until) {
        wake->start(ms);
        armedUntil = until;
    }
    // One pass: what is pending is handled at once, else it sleeps until something comes
    // (a byte, a click, a posted event) or the wake-up; one poll of the sources either way.
    d->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}
