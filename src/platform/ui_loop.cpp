// Event loop, event pump and time of the user-interface layer.
#include "platform/ui_state.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QStyleFactory>
#include <QTimer>

#include <chrono>

namespace {

QEventLoop* runLoop = nullptr; // the loop of RunUserInterface while it runs
bool quitPending = false;
int quitCode = 0;

// Arguments must outlive the application object; used when InitCVIRTE gets none.
int fallbackArgc = 1;
char fallbackName[] = "DRAV-Vovov";
char* fallbackArgv[] = {fallbackName, nullptr};

// Handles what is pending; when nothing was, blocks for the next event but at most
// maxWaitMs, so waiting loops sleep instead of spinning.
void Pump(int maxWaitMs)
{
    EnsureApplication();
    QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance();
    if (!d)
        return;
    bool any = false;
    // Bounded so that a flood of events cannot keep the caller from its own test.
    for (int i = 0; i < 64 && d->processEvents(QEventLoop::AllEvents); ++i)
        any = true;
    if (any || maxWaitMs <= 0)
        return;
    static QTimer* wake = [] {
        auto* t = new QTimer(QCoreApplication::instance()); // owned by the application
        t->setSingleShot(true);
        t->setTimerType(Qt::PreciseTimer);
        return t;
    }();
    wake->start(maxWaitMs);
    d->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    wake->stop();
}

} // namespace

void EnsureApplication()
{
    if (!QCoreApplication::instance())
        InitCVIRTE(fallbackArgc, fallbackArgv);
}

int InitCVIRTE(int& argc, char** argv)
{
    if (QCoreApplication::instance())
        return qobject_cast<QApplication*>(QCoreApplication::instance()) ? 1 : 0;
    if (argc <= 0 || !argv) {
        argc = fallbackArgc;
        argv = fallbackArgv;
    }
    // Lives until the process ends and is deliberately never destroyed: there is no point
    // before exit where the program is done with it, and destroying it from a static
    // destructor runs after parts of the toolkit are already gone.
    std::make_unique<QApplication>(argc, argv).release();
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QApplication::setQuitOnLastWindowClosed(false); // the program decides when to end
    return 1;
}

int RunUserInterface()
{
    EnsureApplication();
    if (!quitPending) {
        QEventLoop loop;
        runLoop = &loop;
        loop.exec();
        runLoop = nullptr;
    }
    quitPending = false;
    return quitCode;
}

void QuitUserInterface(int code)
{
    quitPending = true;
    quitCode = code;
    // The outer loop returns once the nested waits and callbacks have returned to it.
    if (runLoop)
        runLoop->exit(code);
}

bool QuitRequested() { return quitPending; }

int ProcessSystemEvents()
{
    Pump(3);
    return 0;
}

double Timer()
{
    using clock = std::chrono::steady_clock;
    static const clock::time_point start = clock::now();
    return std::chrono::duration<double>(clock::now() - start).count();
}

void Delay(double seconds)
{
    const double end = Timer() + seconds;
    for (double now = Timer(); now < end; now = Timer())
        Pump(std::max(1, std::min(50, static_cast<int>((end - now) * 1000.0))));
}
