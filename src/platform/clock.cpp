#include "platform/clock.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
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
    // Rounded up, so that a deadline tested as "more than" has passed on waking.
    wake->start(static_cast<int>(std::min(std::ceil(seconds * 1000.0), 3.6e6)));
    // One pass: what is pending is handled at once, else it sleeps until something comes
    // (a byte, a click, a posted event) or the wake-up; one poll of the sources either way.
    d->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    wake->stop();
}
