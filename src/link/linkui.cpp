/*
 * Passes the link code's reports, waits and quit checks to the hooks in linkUi, which
 * InstallLinkUi replaces as a whole, so a hook left null in the new set is gone.
 */
#include "link/linkui.h"


#include <algorithm>

#include "platform/clock.h"

Text72 szStatus{};
LinkUi linkUi;

void CopyText(Text72& dst, std::string_view text)
{
    // One byte stays reserved for the terminator: 80 characters are cut to 71.
    const size_t n = std::min(text.size(), dst.size() - 1);
    std::copy_n(text.begin(), n, dst.begin());
    dst[n] = '\0';
}

void InstallLinkUi(const LinkUi& ui) { linkUi = ui; }

void LinkPump(double seconds) { linkUi.pump ? linkUi.pump(seconds) : PumpEvents(seconds); }

bool LinkQuitRequested() { return linkUi.quitRequested && linkUi.quitRequested(); }

void LinkDelay(double seconds)
{
    const double end = Timer() + seconds;
    // The rest is measured anew before each pass, since a pass may return early.
    for (double left = end - Timer(); left > 0.0; left = end - Timer())
        LinkPump(left);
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
