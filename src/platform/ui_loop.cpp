// Event loop, event pump and time of the user-interface layer.
#include "platform/clock.h"
#include "platform/ui_state.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QPixmapCache>
#include <QStyleFactory>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

QEventLoop* runLoop = nullptr; // the loop of RunUserInterface while it runs
bool quitPending = false;
int quitCode = 0;

// Arguments must outlive the application object; used when InitCVIRTE gets none.
int fallbackArgc = 1;
char fallbackName[] = "DRAV-Vovov";
char* fallbackArgv[] = {fallbackName, nullptr};

// Qt ends the process when its platform plug-in cannot start; tell the caller instead, so
// that a start without a display is an ordinary failure. Only the X11/Wayland case can be
// seen beforehand: no platform chosen and no display to connect to.
bool DisplayExpected(int argc, char** argv)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return true;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return false;
#else
    (void)argc;
    (void)argv;
#endif
    return true;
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
    if (!DisplayExpected(argc, argv)) {
        std::fprintf(stderr, "%s: no display to show the window on (set DISPLAY, or start with "
                             "-platform offscreen)\n", argv[0]);
        return 0;
    }
    // Lives until the process ends and is deliberately never destroyed: there is no point
    // before exit where the program is done with it, and destroying it from a static
    // destructor runs after parts of the toolkit are already gone.
    UseQtEventLoop();
    std::make_unique<QApplication>(argc, argv).release();
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    // The style caches what it draws under the widget's palette, and every colour change
    // (a measured value crossing a tolerance limit) makes a new palette: a stream of a shift
    // would fill the cache with pictures never drawn again. The style draws directly instead.
    QPixmapCache::setCacheLimit(0);
    InstallPaintPacer();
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
    EnsureApplication();
    PumpEvents(0.003);
    return 0;
}

int WaitForEvents(double seconds)
{
    EnsureApplication();
    PumpEvents(seconds);
    return 0;
}

void Delay(double seconds)
{
    const double end = Timer() + seconds;
    for (double now = Timer(); now < end; now = Timer())
        WaitForEvents(end - now);
}
