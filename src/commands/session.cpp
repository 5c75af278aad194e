/*
 * Stamps incoming frames with seconds since the first one, stores them in one history and settles
 * which history, band and span the analysis works on. The first SessionFrame fixes a monotonic
 * start and the wall clock together; until then both are NaN, and so are the times computed from
 * them. The Analysis functions ask the current source first and fall back to the session when it
 * names no history.
 */
#include "commands/session.h"

#include <QDateTime>

#include <cmath>
#include <limits>

#include "commands/replay.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "platform/ui_history.h"
#include "views/analysis.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr size_t kReportFrames = 100; // what the roll graph shows, for a panel never opened

double epochTimer = kNaN; // Timer() at session time 0
double epochMs = kNaN;    // the wall clock then

ToleranceBand SessionBand() { return BandOfParameters(); }
double SessionEpoch() { return epochMs; }

void OpenOnDoubleClick(int, int, const GestureEvent& e)
{
    if (e.gesture == Gesture::DoubleClick)
        OpenAnalysis();
}

} // namespace

History& SessionHistory()
{
    static History history;
    return history;
}

void SessionFrame()
{
    const double now = Timer();
    if (std::isnan(epochTimer)) {
        epochTimer = now;
        epochMs = double(QDateTime::currentMSecsSinceEpoch());
    }
    // Both calls use the same now, so the band and its frame carry one time; the first frame gets
    // exactly 0.
    SessionHistory().NoteBand(now - epochTimer, BandOfParameters()); // the band this frame is judged with
    SessionHistory().Append(FrameOfStream(now - epochTimer));
    if (ReplayShown()) // a stream has the displays and the analysis panel now
        StopReplay();
}

void SessionGap() { SessionHistory().AppendGap(SessionSeconds()); }

double SessionEpochMs() { return epochMs; }

double SessionSeconds() { return Timer() - epochTimer; }

const History& AnalysisHistory()
{
    const History* shown = AnalysisSourceNow().history;
    return shown ? *shown : SessionHistory();
}

ToleranceBand AnalysisBand()
{
    const AnalysisSource& s = AnalysisSourceNow();
    // A source with a history but no band function also gets the session's band.
    return s.history && s.band ? s.band() : SessionBand();
}

bool AnalysisRange(double& t0, double& t1)
{
    if (AnalysisViewRange(t0, t1))
        return true;
    const std::vector<HistoryFrame> last = AnalysisHistory().LastN(kReportFrames);
    t0 = last.empty() ? kNaN : last.front().t;
    t1 = last.empty() ? kNaN : last.back().t;
    return false;
}

void ShowSessionInAnalysis()
{
    // SessionBand goes in as a function, so AnalysisBand reads the parameter set afresh at each
    // call.
    SetAnalysisSource({&SessionHistory(), SessionBand, SessionEpoch, nullptr, "session"});
}

bool OpenAnalysis()
{
    if (!AnalysisSourceNow().history)
        ShowSessionInAnalysis();
    return ShowAnalysisPanel();
}

void InstallAnalysisEntry() { InstallGraphGestures(pPA, PANEL_ROLLGRAPH, kGestureDoubleClick, OpenOnDoubleClick); }
