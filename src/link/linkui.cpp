#include "link/linkui.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>

#include "platform/clock.h"

Text72 szStatus{};
LinkUi linkUi;

void CopyText(Text72& dst, std::string_view text)
{
    const size_t n = std::min(text.size(), dst.size() - 1);
    std::copy_n(text.begin(), n, dst.begin());
    dst[n] = '\0';
}

void InstallLinkUi(const LinkUi& ui) { linkUi = ui; }

namespace {

// Handles what is pending; when nothing was, sleeps until the next event or a few ms.
void CorePump()
{
    QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance();
    if (!d || !QCoreApplication::instance())
        return;
    if (d->processEvents(QEventLoop::AllEvents))
        return;
    static QTimer* wake = [] {
        auto* t = new QTimer(QCoreApplication::instance()); // owned by the application
        t->setSingleShot(true);
        t->setTimerType(Qt::PreciseTimer);
        return t;
    }();
    wake->start(3);
    d->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    wake->stop();
}

} // namespace

void LinkPump() { linkUi.pump ? linkUi.pump() : CorePump(); }

bool LinkQuitRequested() { return linkUi.quitRequested && linkUi.quitRequested(); }

void LinkDelay(double seconds)
{
    const double end = Timer() + seconds;
    while (Timer() < end)
        LinkPump();
}

void ReportStatus(std::string_view text)
{
    if (linkUi.status)
        linkUi.status(text);
}

void ReportConnStatus(std::string_view text)
{
    if (linkUi.connStatus)
        linkUi.connStatus(text);
}

void ReportMessage(std::string_view title, std::string_view text)
{
    if (linkUi.message)
        linkUi.message(title, text);
}
