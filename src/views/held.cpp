#include "views/held.h"

#include <QCoreApplication>
#include <QTimer>

#include "link/com232.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "platform/clock.h"
#include "platform/serial.h"
#include "platform/ui.h"

namespace {

constexpr int kHeldText = MakeColor(128, 128, 128);
constexpr int kNeutralBg = MakeColor(224, 224, 224);
// The displays that show the measured edge; their tolerance colour is the one that misleads.
constexpr int kMeasured[] = {PANEL_MM, PANEL_PIXEL, PANEL_LEDGE, PANEL_REDGE, PANEL_ANAVALUE};
constexpr int kToleranceColoured[] = {PANEL_MM, PANEL_PIXEL};

bool held = false;
bool live = false; // a measurement frame came, and no stop since
double heldSince = 0.0;
long shownAge = -1;
QTimer* ageTimer = nullptr; // ticks once a second while values are held, else stopped
// A stream that stalls: no frame for this long and the values shown are held ones, long before
// the time-out ends the stream (or a resume bridges it).
constexpr int kStallMs = 500;
QTimer* stallTimer = nullptr;

void WatchForStall()
{
    if (!stallTimer) {
        stallTimer = new QTimer(QCoreApplication::instance());
        stallTimer->setSingleShot(true);
        stallTimer->setInterval(kStallMs);
        QObject::connect(stallTimer, &QTimer::timeout, [] { MarkDisplaysHeld(true); });
    }
    stallTimer->start();
}

void TickAge(bool on)
{
    if (!ageTimer) {
        // Created at the first hold; the application object must exist by then, as it owns and
        // deletes the timer.
        ageTimer = new QTimer(QCoreApplication::instance());
        ageTimer->setInterval(1000);
        QObject::connect(ageTimer, &QTimer::timeout, [] { ShowHeldAge(); });
    }
    if (on)
        ageTimer->start();
    else
        ageTimer->stop();
}

void SetLook(int text, int bg)
{
    for (int c : kMeasured)
        SetCtrlAttribute(pPA, c, Attr::TextColor, text);
    if (bg >= 0)
        for (int c : kToleranceColoured)
            SetCtrlAttribute(pPA, c, Attr::TextBgColor, bg);
}

} // namespace

void NoteLiveFrame()
{
    WatchForStall();
    if (live && !held)
        return;
    live = true;
    MarkDisplaysHeld(false);
}

int DisplayBackground(int toleranceColour) { return live && !held ? toleranceColour : kNeutralBg; }

void MarkDisplaysHeld(bool on)
{
    if (on && !live)
        return; // nothing measured: nothing to hold
    // A second stop while values are held ends here, so their age keeps counting from the first
    // one.
    if (on == held)
        return;
    held = on;
    heldSince = Timer();
    shownAge = -1;
    SetLook(on ? kHeldText : VAL_BLACK, on ? kNeutralBg : -1);
    TickAge(on);
    if (!on)
        ShowLineFigures("");
    else
        ShowHeldAge();
}

bool DisplaysHeld() { return held; }

void ShowNeutralDisplays()
{
    if (!live)
        SetLook(VAL_BLACK, kNeutralBg);
}

void ShowLineFigures(const std::string& figures)
{
    std::string line = ComPortDevice(rs232port) + ", " + std::to_string(LineBaudRate()) + " baud";
    if (!figures.empty())
        line += "  \u00b7  " + figures;
    SetCtrlVal(pPA, PANEL_LINE, line);
}

void ShowHeldAge()
{
    if (!held)
        return;
    // Whole seconds with the fraction dropped: 12.7 shows 12. shownAge starts at -1, so age 0 is
    // written at once, while a repeated call within the same second writes nothing.
    const long age = static_cast<long>(Timer() - heldSince);
    if (age == shownAge)
        return;
    shownAge = age;
    ShowLineFigures("values held " + std::to_string(age) + " s");
}
