#include "commands/replay.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <vector>

#include "commands/gui.h"
#include "commands/record.h"
#include "commands/session.h"
#include "link/com232.h"
#include "panels/panels.h"
#include "panels/uir.h"
#include "params/parameter.h"
#include "views/analysis.h"
#include "views/held.h"
#include "views/rollgraph.h"
#include "views/video.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kTickMs = 20;
constexpr size_t kShownProblems = 8; // in the message; all are counted
constexpr double kMinSpeed = 0.25, kMaxSpeed = 16.0;

// A row as the replay keeps it: 40 bytes, not a parsed text row.
struct Row {
    double t = 0.0;
    uint32_t um = 0;
    uint16_t ledge = 0, redge = 0, mvalue = 0, edgeCount = 0, diagState = 0, videoMax = 0, anaMax = 0, anaMin = 0,
             paperTrigger = 0;
    uint8_t inState = 0;
    bool gap = false;
};

struct Replay {
    std::vector<Row> rows;
    History history;
    RecordingRead read;
    long unordered = 0;          // frames the history refused (time going back)
    int64_t rowsDropped = 0;     // frames the history dropped whose rows are gone too
    bool hasContext = false;
    std::vector<std::string> unusable; // values of the context not used, each with why
    bool hasParameters = false;  // the context gave the recording's parameter set
    ParameterSet parameters{};
    uint16_t virtPixel = 4096;
    ToleranceBand band;
    BandHistory bands;           // by time, when the context keeps the changes of the set
    double epochMs = kNaN;
    std::string name;
    size_t next = 0;             // the first row not shown yet
    double position = kNaN;      // the play head
    bool playing = false;
    bool shown = false;          // the analysis panel shows it
    double speed = 1.0;
    double clockAt = 0.0;        // Timer() when the play head last moved
    std::string lastInfo;
};

Replay& replay()
{
    static Replay r;
    return r;
}

bool Streaming() { return stop_flag == 0; }

ToleranceBand ReplayBand() { return replay().band; }
double ReplayEpoch() { return replay().epochMs; }
double ReplayHead() { return replay().position; }

// While a row is drawn the window's parameter set and pixel count are the recording's, so
// the drawing judges it as it was judged when measured; the window's come back at once.
class RecordingParameters {
public:
    RecordingParameters() : saved_(parameter), savedPixels_(ccdvirtpixel)
    {
        if (replay().hasParameters) {
            parameter = replay().parameters;
            ccdvirtpixel = replay().virtPixel;
        }
    }
    ~RecordingParameters()
    {
        parameter = saved_;
        ccdvirtpixel = savedPixels_;
    }
    RecordingParameters(const RecordingParameters&) = delete;
    RecordingParameters& operator=(const RecordingParameters&) = delete;

private:
    ParameterSet saved_;
    uint16_t savedPixels_;
};

void SetStreamedValues(const Row& r)
{
    Ledge = r.ledge;
    Redge = r.redge;
    Mvalue = r.mvalue;
    umValue = r.um;
    edcnt = r.edgeCount;
    diagstate = r.diagState;
    videoMax = r.videoMax;
    anaMax = r.anaMax;
    anaMin = r.anaMin;
    anaPTrig = r.paperTrigger;
    instate = r.inState;
}

// Draws rows [from, to): the roll graph takes the newest of them (as many as it shows), the
// bar graph and displays the last one, as the RUN loop draws a frame.
void ShowRows(size_t from, size_t to)
{
    Replay& r = replay();
    from = std::max(from, to > size_t(kRollSamples) ? to - size_t(kRollSamples) : size_t{0});
    size_t last = to;
    for (size_t i = to; i > from; --i)
        if (!r.rows[i - 1].gap) {
            last = i - 1;
            break;
        }
    if (last == to)
        return; // gaps only
    const RecordingParameters asRecorded;
    NoteLiveFrame();
    for (size_t i = from; i < to; ++i) {
        if (r.rows[i].gap)
            continue;
        SetStreamedValues(r.rows[i]);
        if (i == last)
            PlotVIDEOBarGraph();
        PlotRAWGraph();
    }
}

std::string SecondsText(double s) { return FigureText(s, 1) + " s"; }

// Where the replay stands: on the analysis panel and in the main window's line field.
void ShowPosition()
{
    Replay& r = replay();
    const int panel = AnalysisPanel();
    const double first = r.history.FirstTime(), last = r.history.LastTime();
    std::string info = r.name + ": " + (std::isnan(r.position) ? "start" : SecondsText(r.position)) + " of " +
                       SecondsText(std::isnan(last) ? 0.0 : last);
    if (r.next > 0 && r.next <= r.rows.size() && r.rows[r.next - 1].gap && r.next < r.rows.size())
        info += ", a gap of " + SecondsText(r.rows[r.next].t - r.rows[r.next - 1].t);
    if (info == r.lastInfo)
        return;
    r.lastInfo = info;
    if (panel >= 0) {
        SetCtrlVal(panel, REPLAY_INFO, info);
        const double span = last - first;
        const double at = std::isnan(r.position) || !(span > 0.0) ? 0.0 : (r.position - first) / span * 100.0;
        SetCtrlVal(panel, REPLAY_SEEK, std::clamp(at, 0.0, 100.0));
        SetCtrlVal(panel, REPLAY_PLAY, r.playing ? 1 : 0);
    }
    if (!Streaming()) // a stream's own figures are in the line field then
        ShowLineFigures("replay of " + info);
}

void Pause()
{
    Replay& r = replay();
    if (!r.playing)
        return;
    r.playing = false;
    if (!Streaming()) // a stream that stops the replay has the displays live
        MarkDisplaysHeld(true);
    r.lastInfo.clear();
    ShowPosition();
}

// Shows the rows up to the play head; the play head jumps over a gap.
void Advance(double target)
{
    Replay& r = replay();
    const size_t from = r.next;
    size_t end = r.next;
    while (end < r.rows.size() && r.rows[end].t <= target) {
        if (r.rows[end].gap && end + 1 < r.rows.size())
            target += r.rows[end + 1].t - r.rows[end].t; // the pause is not waited out
        ++end;
    }
    r.next = end;
    r.position = end == r.rows.size() ? r.rows.back().t : std::max(target, end > 0 ? r.rows[end - 1].t : target);
    ShowRows(from, end);
    if (end == r.rows.size())
        Pause();
    ShowPosition();
}

void Tick()
{
    Replay& r = replay();
    if (!r.playing)
        return;
    if (Streaming()) { // a stream has the displays now
        StopReplay();
        return;
    }
    const double now = Timer();
    const double target = r.position + (now - r.clockAt) * r.speed;
    r.clockAt = now;
    Advance(target);
}

QTimer& PlayTimer()
{
    static QTimer* t = [] {
        auto* timer = new QTimer(QCoreApplication::instance());
        timer->setInterval(kTickMs);
        QObject::connect(timer, &QTimer::timeout, [] {
            Tick();
            if (!replay().playing)
                PlayTimer().stop();
        });
        return timer;
    }();
    return *t;
}

// The analysis panel shows the replay (and it is shown).
void ShowInAnalysis()
{
    Replay& r = replay();
    r.shown = true;
    SetAnalysisSource({&r.history, ReplayBand, ReplayEpoch, ReplayHead, "replay of " + r.name});
    ShowAnalysisPanel();
}

bool Refused(const char* what)
{
    if (!Streaming())
        return false;
    ShowStatus(std::string(what) + " refused: a stream is running (STOP it first)", StatusAt::Line, Keep::Whole);
    return true;
}

// ---- reading -----------------------------------------------------------------------------------

constexpr int64_t kTrimEvery = 1 << 20; // frames the history dropped before their rows go too

// The rows of frames the history no longer keeps go as well: what plays is what the analysis
// panel holds, from the oldest frame kept on, and a recording beyond the history's capacity
// costs no more than the history.
void DropRowsNotKept()
{
    Replay& r = replay();
    int64_t gone = r.history.Dropped() - r.rowsDropped;
    if (gone <= 0)
        return;
    size_t at = 0;
    for (; at < r.rows.size() && gone > 0; ++at)
        gone -= r.rows[at].gap ? 0 : 1;
    while (at < r.rows.size() && r.rows[at].gap) // a gap before the first frame kept joins nothing
        ++at;
    r.rows.erase(r.rows.begin(), r.rows.begin() + std::ptrdiff_t(at));
    r.rowsDropped = r.history.Dropped();
}

void TakeRow(const RecordedRow& in)
{
    Replay& r = replay();
    Row row;
    row.t = in.seconds;
    if (in.kind == RowKind::Gap) {
        if (!r.rows.empty()) // rows stay in time order, for seeking
            row.t = std::max(row.t, r.rows.back().t);
        row.gap = true;
        r.history.AppendGap(in.seconds);
        r.rows.push_back(row);
        return;
    }
    // A frame the file gave no verdict is judged against the band it is drawn with.
    const ToleranceBand drawn = r.hasParameters ? r.band : BandOfParameters();
    const Tolerance verdict = r.bands.empty() ? VerdictOf(in, &drawn) : VerdictInForce(in, r.bands);
    if (!r.history.Append({in.seconds, in.umValue, in.mvalue, verdict, false})) {
        ++r.unordered; // the reader keeps frames in time order; a gap row may not be
        return;
    }
    if (r.history.Dropped() - r.rowsDropped >= kTrimEvery)
        DropRowsNotKept();
    if (std::isnan(r.epochMs)) {
        const QDateTime wall = QDateTime::fromString(QString::fromStdString(in.wallTime), Qt::ISODateWithMs);
        if (wall.isValid())
            r.epochMs = double(wall.toMSecsSinceEpoch()) - in.seconds * 1000.0;
    }
    row.um = in.umValue;
    row.ledge = in.ledge;
    row.redge = in.redge;
    row.mvalue = in.mvalue;
    row.edgeCount = in.edgeCount;
    row.diagState = in.diagState;
    row.videoMax = in.videoMax;
    row.anaMax = in.anaMax;
    row.anaMin = in.anaMin;
    row.paperTrigger = in.paperTrigger;
    row.inState = in.inState;
    r.rows.push_back(row);
}

// The recording's parameter set: the window's, with every field the context names.
void TakeContext(const RecordingContext& c)
{
    Replay& r = replay();
    r.parameters = parameter;
    for (const auto& [key, value] : c.parameters)
        for (const ParaField& f : kParaFields)
            if (key == f.key) {
                if (f.u16)
                    r.parameters.*f.u16 = static_cast<uint16_t>(value);
                else
                    r.parameters.*f.i32 = static_cast<int32_t>(value);
            }
    r.virtPixel = c.virtPixel;
    r.unusable.clear();
    r.band = BandOfContext(c, &r.unusable);
    r.hasParameters = r.band.known;
    r.bands = c.keepsChanges ? BandsOfContext(c) : BandHistory{}; // as dravctl stats judges the file
    r.history.SetBands(r.bands);
}

// Forgets the recording (speed and whether the panel shows the replay stay).
void Unload()
{
    Replay& r = replay();
    PlayTimer().stop();
    r.rows.clear();
    r.rows.shrink_to_fit();
    r.history.Clear();
    r.read = RecordingRead{};
    r.unordered = 0;
    r.rowsDropped = 0;
    r.hasContext = false;
    r.unusable.clear();
    r.hasParameters = false;
    r.parameters = ParameterSet{};
    r.virtPixel = 4096;
    r.band = ToleranceBand{};
    r.bands.clear();
    r.epochMs = kNaN;
    r.name.clear();
    r.next = 0;
    r.position = kNaN;
    r.playing = false;
    r.lastInfo.clear();
}

bool ReadRecording(const std::string& path, std::string& why)
{
    Unload();
    Replay& r = replay();
    r.name = QFileInfo(QString::fromStdString(path)).fileName().toStdString();
    // The context first: the band judges the rows that come without a verdict, and a context
    // that is no file refuses the replay before a row is read.
    RecordingContext context;
    std::string contextError;
    bool refused = false;
    r.hasContext = ReadContextOf(path, context, contextError, &refused);
    if (refused) {
        why = contextError;
        return false;
    }
    if (r.hasContext) {
        TakeContext(context);
    } else { // no context: the window's scale, but no band to judge the recording by
        r.band = BandOfParameters();
        r.band.known = false;
    }
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(path, ec);
    if (!ec) // one row is some 80 bytes: no doubling of a large list while it is read
        r.rows.reserve(size_t(std::min<uintmax_t>(bytes, uintmax_t(kMaxRecordingBytes)) / 64));
    const bool read = ReadRecordingFile(path, TakeRow, r.read);
    if (!r.read.refused.empty()) {
        why = r.read.refused;
        return false;
    }
    if (!contextError.empty()) {
        r.read.problems.push_back({0, contextError});
        ++r.read.problemCount;
    }
    DropRowsNotKept();
    if (r.rows.capacity() > r.rows.size() + r.rows.size() / 4)
        r.rows.shrink_to_fit();
    if (!read)
        why = r.read.problems.empty() ? "cannot be read" : r.read.problems.back().reason;
    else if (r.history.Size() == 0)
        why = "no measurement row in it";
    return read && r.history.Size() > 0;
}

// ---- callbacks -----------------------------------------------------------------------------------

DRAV_CALLBACK(CC_CBTNReplayOpen)
{
    if (event == Event::Commit)
        OpenReplayChosen();
    return 0;
}

DRAV_CALLBACK(CC_TOGGBTNReplayPlay)
{
    if (event != Event::Commit)
        return 0;
    int on = 0;
    GetCtrlVal(panel, control, on);
    PlayReplay(on != 0);
    SetCtrlVal(panel, control, ReplayPlaying() ? 1 : 0); // a refused play stays off
    return 0;
}

DRAV_CALLBACK(CC_CBTNReplayStep)
{
    if (event == Event::Commit)
        StepReplay();
    return 0;
}

DRAV_CALLBACK(CC_CBTNReplaySession)
{
    if (event == Event::Commit)
        StopReplay();
    return 0;
}

DRAV_CALLBACK(CC_DROPReplaySpeed)
{
    int percent = 100;
    if (event == Event::Commit && GetCtrlVal(panel, control, percent) == 0)
        SetReplaySpeed(percent / 100.0);
    return 0;
}

// Dragging moves the play head with the handle; the release puts it there.
DRAV_CALLBACK(CC_SLIDEReplaySeek)
{
    if (event != Event::Commit && event != Event::ValueChanged)
        return 0;
    double percent = 0.0;
    GetCtrlVal(panel, control, percent);
    const History& h = replay().history;
    if (ReplayLoaded())
        SeekReplay(h.FirstTime() + (h.LastTime() - h.FirstTime()) * percent / 100.0);
    return 0;
}

const CallbackEntry kCallbacks[] = {
    {"CC_CBTNReplayOpen", CC_CBTNReplayOpen},     {"CC_TOGGBTNReplayPlay", CC_TOGGBTNReplayPlay},
    {"CC_CBTNReplayStep", CC_CBTNReplayStep},     {"CC_CBTNReplaySession", CC_CBTNReplaySession},
    {"CC_DROPReplaySpeed", CC_DROPReplaySpeed},   {"CC_SLIDEReplaySeek", CC_SLIDEReplaySeek},
};

} // namespace

std::string ReplayProblemText()
{
    const Replay& r = replay();
    const long skipped = r.read.skipped + r.unordered;
    if (r.read.problemCount == 0 && r.unordered == 0)
        return {};
    std::string text = r.name + ": ";
    if (skipped > 0)
        text += std::to_string(skipped) + (skipped == 1 ? " row" : " rows") + " skipped, the others are replayed.\n";
    else
        text += "the rows are replayed.\n";
    size_t shown = 0;
    for (const RecordingProblem& p : r.read.problems) {
        if (shown++ == kShownProblems)
            break;
        text += p.line > 0 ? "\nline " + std::to_string(p.line) + ": " + p.reason : "\n" + p.reason;
    }
    const long listed = long(std::min(shown, r.read.problems.size()));
    if (r.read.problemCount + r.unordered > listed)
        text += "\n\u2026 and " + std::to_string(r.read.problemCount + r.unordered - listed) + " more";
    return text;
}

bool OpenReplay(const std::string& path)
{
    if (Refused("Replay"))
        return false;
    std::string why;
    ShowStatus("Reading " + path + " ...", StatusAt::Line, Keep::Whole);
    PaintNow();
    const bool usable = ReadRecording(path, why);
    if (const std::string problems = ReplayProblemText(); !problems.empty())
        MessagePopup("Open Recording", problems);
    if (!usable) {
        const bool named = why.starts_with(path); // a refusal names the file itself
        Unload();
        ShowStatus("Replay not started: " + (named ? why : path + ": " + why), StatusAt::Line, Keep::Whole);
        StopReplay();
        return false;
    }
    const Replay& r = replay();
    const int64_t kept = int64_t(r.history.Size()), dropped = r.history.Dropped();
    std::string frames = CountText(kept) + " " + Noun(kept, "frame");
    if (dropped > 0)
        frames = CountText(kept) + " of " + CountText(kept + dropped) + " frames (the oldest " + CountText(dropped) +
                 " not kept)";
    std::string context;
    if (!r.hasContext)
        context = "; no context file: the window's parameter set is used";
    for (size_t i = 0; i < r.unusable.size(); ++i)
        context += (i ? "; " : "; not used from the context file: ") + r.unusable[i];
    if (r.hasContext && !r.hasParameters)
        context += "; the window's parameter set is used";
    // A replay ends the recording that was open: a RUN after it records only when a recording
    // is started again, never into the file it left (nor the one replayed).
    std::string ended;
    if (Recording()) {
        RecordStop();
        ended = "; the recording to " + RecordPath() + " ended (" + CountText(RecordRows()) + " " + Noun(RecordRows(), "row") + ")";
    }
    ShowStatus("Replay of " + path + ": " + frames + ", " + CountText(r.read.gaps) + " " + Noun(r.read.gaps, "gap") + context + ended,
               StatusAt::Line, Keep::Whole);
    ShowInAnalysis();
    PlayReplay(true);
    return true;
}

void OpenReplayChosen()
{
    if (Refused("Replay"))
        return;
    std::string path;
    if (FileSelectPopup("", "*.csv", "*.csv", "Open Recording", FileButton::Load, false, false, true, false, path) > 0)
        OpenReplay(path);
}

void PlayReplay(bool on)
{
    Replay& r = replay();
    if (!on) {
        Pause();
        return;
    }
    if (!ReplayLoaded() || r.playing || Refused("Replay"))
        return;
    if (r.next >= r.rows.size()) { // at the end: from the start again
        r.next = 0;
        r.position = kNaN;
    }
    if (std::isnan(r.position))
        r.position = r.rows.front().t;
    if (!r.shown)
        ShowInAnalysis();
    ShowRollGraph();
    r.playing = true;
    r.clockAt = Timer();
    Advance(r.position); // the first row at once
    if (r.playing)
        PlayTimer().start();
}

void StepReplay()
{
    Replay& r = replay();
    if (!ReplayLoaded() || Refused("Replay"))
        return;
    Pause();
    if (!r.shown)
        ShowInAnalysis();
    ShowRollGraph();
    if (r.next >= r.rows.size())
        return;
    const size_t at = r.next++;
    r.position = r.rows[at].t;
    ShowRows(at, r.next);
    ShowPosition();
    RefreshAnalysis();
}

void SeekReplay(double seconds)
{
    Replay& r = replay();
    if (!ReplayLoaded() || std::isnan(seconds) || Refused("Replay"))
        return;
    if (!r.shown)
        ShowInAnalysis();
    ShowRollGraph();
    const auto end = std::upper_bound(r.rows.begin(), r.rows.end(), seconds,
                                      [](double t, const Row& row) { return t < row.t; });
    r.next = size_t(end - r.rows.begin());
    r.position = std::clamp(seconds, r.rows.front().t, r.rows.back().t);
    r.clockAt = Timer();
    ShowRows(0, r.next);
    ShowPosition();
    RefreshAnalysis();
}

void SetReplaySpeed(double factor)
{
    Replay& r = replay();
    if (!std::isfinite(factor))
        return;
    Tick(); // the play head so far at the old speed
    r.speed = std::clamp(factor, kMinSpeed, kMaxSpeed);
}

void StopReplay()
{
    Replay& r = replay();
    Pause();
    PlayTimer().stop();
    if (r.shown) {
        r.shown = false;
        ShowSessionInAnalysis();
    }
}

bool ReplayLoaded() { return !replay().rows.empty() && replay().history.Size() > 0; }
bool ReplayPlaying() { return replay().playing; }
bool ReplayShown() { return replay().shown; }
double ReplayPosition() { return replay().position; }
const History& ReplayHistory() { return replay().history; }
const RecordingRead& ReplayRead() { return replay().read; }

std::span<const CallbackEntry> ReplayCallbacks() { return kCallbacks; }
