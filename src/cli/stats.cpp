// dravctl stats: the statistics of a recording against the tolerance band, with no sensor.
// The recording goes into a history and its figures come from it, as in the window: both
// judge the frames against the band in force at their time and take the figures of a range
// band by band (History::StatsByBand), so they agree on the same file.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "analysis/history.h"
#include "analysis/recording.h"
#include "analysis/stats.h"
#include "cli/cli.h"
#include "link/linkui.h"

namespace {

// Computes the statistics of a recording without a sensor. ParseStats checks the options; CmdStats
// then builds the tolerance band from the context file and the options, loads the recording into a
// History and prints the figures in pixels and millimetres as JSON or a text table. The band has
// to be settled before loading, because frames may be judged against it while they are read.
// Problems in the file go to stderr and do not by themselves stop the report.
bool ParseSecondsOption(const std::string& text, double& out)
{
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // strtod also accepts "inf" and "nan" and gives infinity on overflow; the finite test refuses
    // them, so a later comparison of two times is meaningful.
    if (text.empty() || *end != '\0' || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

bool ParseWhole(const std::string& text, long lo, long hi, long& out)
{
    long v = 0;
    // Unlike strtol, from_chars takes no leading blank or plus sign and reports overflow as an
    // error. The end pointer must reach the end of the text, so "10px" is refused.
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

// A figure: shortest text that reads back as the same double; undefined as `undefined`.
std::string Number(double v, const char* undefined)
{
    // JSON has no NaN or infinity, so callers that write JSON pass "null" for an undefined figure.
    if (!std::isfinite(v))
        return undefined;
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    // to_chars writes no terminator, so the length comes from r.ptr. The shortest form of a double
    // fits well within the 32 bytes.
    return std::string(buf, r.ptr);
}

std::string Fixed(double v, int decimals)
{
    if (!std::isfinite(v))
        return "-";
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// The band: the context file's, each field the options give replacing its own. `unusable`: the
// context's values of the band that could not be used, each with why.
bool BandOf(const CliOptions& o, bool hasContext, const RecordingContext& ctx, ToleranceBand& band, std::string& source,
            std::vector<std::string>& unusable)
{
    band = hasContext ? BandOfContext(ctx, &unusable) : ToleranceBand{};
    source = band.known ? "context" : "";
    const bool given = o.teach >= 0 || o.upper >= 0 || o.lower >= 0 || o.slope >= 0;
    if (o.teach >= 0)
        band.teach = static_cast<uint16_t>(o.teach), band.known = true;
    if (o.upper >= 0)
        band.upperTolerance = static_cast<uint16_t>(o.upper);
    if (o.lower >= 0)
        band.lowerTolerance = static_cast<uint16_t>(o.lower);
    if (o.slope >= 0)
        band.umSlope = static_cast<uint32_t>(o.slope);
    if (given)
        source = source.empty() ? "options" : "context and options";
    return band.known || (o.upper < 0 && o.lower < 0);
}

void ReportProblems(const std::string& file, const RecordingRead& read)
{
    for (const RecordingProblem& p : read.problems) {
        // A problem without a positive line number concerns the file as a whole and is printed
        // without one.
        if (p.line > 0)
            std::fprintf(stderr, "dravctl: %s:%ld: %s\n", file.c_str(), p.line, p.reason.c_str());
        else
            std::fprintf(stderr, "dravctl: %s: %s\n", file.c_str(), p.reason.c_str());
    }
    // The list may hold fewer problems than were counted: with 50 counted and 20 held, the last
    // line speaks of 30 more.
    if (read.problemCount > static_cast<long>(read.problems.size()))
        std::fprintf(stderr, "dravctl: %s: %ld more problems not shown\n", file.c_str(),
                     read.problemCount - static_cast<long>(read.problems.size()));
}

// What the figures leave out or could not use, for both outputs.
struct Findings {
    std::string source;               // of the band; empty: none
    std::vector<std::string> unusable; // context values not used, each with why
    bool verdicts = true;             // false: frames without a verdict and no band to judge them
    BandHistory bands;                // the bands by time the stretches index
};

std::string JsonUnit(const Stats& s, const UnitStats& u, bool verdicts)
{
    const auto n = [](double v) { return Number(v, "null"); };
    return "{\"count\": " + std::to_string(s.count) + ", \"mean\": " + n(u.mean) + ", \"stdev\": " + n(u.stdev) +
           ", \"min\": " + n(u.min) + ", \"max\": " + n(u.max) + ", \"peakToPeak\": " + n(u.peakToPeak) +
           ", \"outOfTolerance\": " + (verdicts ? std::to_string(s.outOfTolerance) : "null") +
           ", \"outOfToleranceShare\": " + n(verdicts ? s.outOfToleranceShare : kUndefined) + ", \"cp\": " + n(u.cp) +
           ", \"cpk\": " + n(u.cpk) + ", \"teach\": " + n(u.teach) + ", \"upperLimit\": " + n(u.upperLimit) +
           ", \"lowerLimit\": " + n(u.lowerLimit) + "}";
}

std::string JsonBand(const ToleranceBand& b, const std::string* source = nullptr)
{
    if (!b.known)
        return "null";
    return "{\"teach\": " + std::to_string(b.teach) + ", \"upperTolerance\": " + std::to_string(b.upperTolerance) +
           ", \"lowerTolerance\": " + std::to_string(b.lowerTolerance) + ", \"umSlope\": " + std::to_string(b.umSlope) +
           (source ? ", \"source\": " + Json(*source) : std::string()) + "}";
}

// The stretch's start on the recording's clock: the first one's is the recording's start.
double StretchFrom(const BandStretch& b) { return std::isfinite(b.from) ? b.from : 0.0; }

bool PrintJson(const CliOptions& o, const RecordingRead& read, const History& h, const BandedStats& bs,
               const Findings& f)
{
    const Stats& s = bs.whole;
    std::string unusable = "[";
    for (size_t i = 0; i < f.unusable.size(); ++i)
        unusable += (i ? ", " : "") + Json(f.unusable[i]);
    unusable += "]";
    std::string range = "null";
    if (o.last > 0)
        range = "{\"last\": " + std::to_string(o.last) + "}";
    else if (o.fromGiven || o.toGiven)
        range = "{\"from\": " + (o.fromGiven ? Number(o.from, "null") : "null") +
                ", \"to\": " + (o.toGiven ? Number(o.to, "null") : "null") + "}";
    std::string stretches = "[";
    for (size_t i = 0; i < bs.stretches.size(); ++i) {
        const StretchStats& st = bs.stretches[i];
        const BandStretch& b = f.bands[st.stretch];
        stretches += std::string(i ? ",\n  " : "\n  ") + "{\"from\": " + Number(StretchFrom(b), "null") +
                     ", \"time\": " + (b.time.empty() ? "null" : Json(b.time)) + ", \"cause\": " + Json(b.cause) +
                     ", \"band\": " + JsonBand(st.stats.band) + ", \"firstFrame\": " + Number(st.first, "null") +
                     ", \"lastFrame\": " + Number(st.last, "null") +
                     ",\n   \"px\": " + JsonUnit(st.stats, st.stats.px, f.verdicts) +
                     ",\n   \"mm\": " + JsonUnit(st.stats, st.stats.mm, f.verdicts) + "}";
    }
    stretches += bs.stretches.empty() ? "]" : "\n ]";
    const std::string band = f.source.empty() || bs.Changed() ? "null" : JsonBand(s.band, &f.source);
    return Outf("{\"file\": %s, \"format\": %s, \"frames\": %ld, \"gaps\": %ld, \"problems\": %ld, "
                "\"dropped\": %lld, \"range\": %s, \"band\": %s, \"bandChanged\": %s, \"contextUnusable\": %s,\n "
                "\"px\": %s,\n \"mm\": %s,\n \"bands\": %s}\n",
                Json(o.file).c_str(), read.source == RecordingSource::Stream ? "\"stream\"" : "\"recording\"",
                read.frames, read.gaps, read.problemCount, static_cast<long long>(h.Dropped()), range.c_str(),
                band.c_str(), bs.Changed() ? "true" : "false", unusable.c_str(),
                JsonUnit(s, s.px, f.verdicts).c_str(), JsonUnit(s, s.mm, f.verdicts).c_str(), stretches.c_str());
}

std::string WhenText(const BandStretch& b)
{
    if (!std::isfinite(b.from))
        return "";
    return " from t " + Fixed(b.from, 3) + " s" + (b.cause.empty() ? "" : " (" + b.cause + ")");
}

// Each band's stretch of the range, one line each, when the band changed in it.
bool PrintStretches(const BandedStats& bs, const Findings& f)
{
    bool ok = Outf("Bands in the range (each stretch judged against its own):\n%-4s %12s %-16s %6s %15s %9s %9s %10s "
                   "%9s %7s %7s\n",
                   "band", "from t (s)", "changed by", "teach", "limits (px)", "frames", "out", "mean (px)",
                   "stdev", "Cp", "Cpk");
    for (const StretchStats& st : bs.stretches) {
        const BandStretch& b = f.bands[st.stretch];
        const Stats& s = st.stats;
        const std::string limits =
            s.band.known ? Fixed(s.px.lowerLimit, 0) + " .. " + Fixed(s.px.upperLimit, 0) : std::string("none");
        ok = ok && Outf("%-4zu %12s %-16s %6s %15s %9lld %9s %10s %9s %7s %7s\n", st.stretch + 1,
                        Fixed(StretchFrom(b), 3).c_str(), b.cause.c_str(),
                        s.band.known ? std::to_string(s.band.teach).c_str() : "-", limits.c_str(),
                        static_cast<long long>(s.count),
                        f.verdicts ? std::to_string(s.outOfTolerance).c_str() : "-", Fixed(s.px.mean, 3).c_str(),
                        Fixed(s.px.stdev, 3).c_str(), Fixed(s.px.cp, 3).c_str(), Fixed(s.px.cpk, 3).c_str());
    }
    return ok;
}

bool PrintText(const CliOptions& o, const RecordingRead& read, const BandedStats& bs, const Findings& f)
{
    const Stats& s = bs.whole;
    const std::string& source = f.source;
    std::string range = "whole recording";
    if (o.last > 0)
        range = "last " + Counted(o.last, "frame");
    else if (o.fromGiven || o.toGiven)
        range = "t " + (o.fromGiven ? Fixed(o.from, 3) : std::string("start")) + " .. " +
                (o.toGiven ? Fixed(o.to, 3) : std::string("end")) + " s";
    bool ok = Outf("Recording %s: %s, %s, %s\nRange: %s\n", o.file.c_str(), Counted(read.frames, "frame").c_str(),
                   Counted(read.gaps, "gap").c_str(), Counted(read.problemCount, "problem").c_str(), range.c_str());
    std::string unusable;
    for (const std::string& u : f.unusable)
        unusable += (unusable.empty() ? "" : "; ") + u;
    if (bs.Changed())
        ok = ok && Outf("Band (%s): changed in the range, %zu bands (limits, Cp and Cpk per band below)\n",
                        source.c_str(), bs.stretches.size());
    else if (source.empty() && !unusable.empty())
        ok = ok && Outf("Band: none (the context file's %s; --teach, --upper, --lower give one)\n", unusable.c_str());
    else if (source.empty() && read.source == RecordingSource::Stream)
        ok = ok && Out("Band: none (a dravctl stream recording has no verdicts; --teach, --upper, --lower give a "
                       "band to judge it by)\n");
    else if (source.empty())
        ok = ok && Out("Band: none (the recording has no context file; --teach, --upper, --lower give one)\n");
    else if (!s.band.known) // a stretch of a recording whose band is not known
        ok = ok && Outf("Band (%s): not known%s\n", source.c_str(),
                        bs.stretches.empty() ? "" : WhenText(f.bands[bs.stretches[0].stretch]).c_str());
    else
        ok = ok && Outf("Band (%s): teach %u px, limits %s .. %s px, um-Slope %u%s\n", source.c_str(), s.band.teach,
                        Fixed(s.px.lowerLimit, 0).c_str(), Fixed(s.px.upperLimit, 0).c_str(), s.band.umSlope,
                        bs.stretches.empty() ? "" : WhenText(f.bands[bs.stretches[0].stretch]).c_str());
    if (!source.empty() && !unusable.empty())
        ok = ok && Outf("Not used from the context file: %s\n", unusable.c_str());
    ok = ok && Outf("%-22s %14s %14s\n", "", "px", "mm");
    const struct {
        const char* name;
        double UnitStats::*field;
        int pxDecimals, mmDecimals;
    } rows[] = {{"mean", &UnitStats::mean, 3, 6},     {"stdev (sample)", &UnitStats::stdev, 3, 6},
                {"min", &UnitStats::min, 0, 6},       {"max", &UnitStats::max, 0, 6},
                {"peak-to-peak", &UnitStats::peakToPeak, 0, 6}, {"Cp", &UnitStats::cp, 3, 3},
                {"Cpk", &UnitStats::cpk, 3, 3}};
    ok = ok && Outf("%-22s %14lld\n", "count", static_cast<long long>(s.count));
    for (const auto& r : rows)
        ok = ok && Outf("%-22s %14s %14s%s\n", r.name, Fixed(s.px.*r.field, r.pxDecimals).c_str(),
                        Fixed(s.mm.*r.field, r.mmDecimals).c_str(),
                        bs.Changed() && (r.field == &UnitStats::cp || r.field == &UnitStats::cpk) ? "  (band changed)"
                                                                                                  : "");
    if (!f.verdicts)
        ok = ok && Outf("%-22s %14s\n", "out of tolerance", "-");
    else
        ok = ok && Outf("%-22s %14lld  (%s %%)\n", "out of tolerance", static_cast<long long>(s.outOfTolerance),
                        Fixed(s.outOfToleranceShare * 100.0, 2).c_str());
    return ok && (!bs.Changed() || PrintStretches(bs, f));
}

} // namespace

// Fills the optional function of the stats entry in the subcommand table; the answer is false
// whatever the options are.
bool NoSensor(const CliOptions&) { return false; }

int ParseStats(CliOptions& o)
{
    for (size_t i = 0; i < o.args.size(); ++i) {
        const std::string& a = o.args[i];
        const bool hasValue = i + 1 < o.args.size();
        const std::string v = hasValue ? o.args[i + 1] : "";
        if (a == "--from" || a == "--to") {
            // One branch serves both ends of the range: the reference picks the field the parsed
            // time is stored in.
            double& at = a == "--from" ? o.from : o.to;
            if (!hasValue || !ParseSecondsOption(v, at))
                return UsageError("stats " + a + " needs seconds");
            (a == "--from" ? o.fromGiven : o.toGiven) = true;
            // Steps over the value just used, so the loop does not take it for a file name.
            ++i;
        } else if (a == "--last") {
            if (!hasValue || !ParseWhole(v, 1, 1'000'000'000, o.last))
                return UsageError("stats --last needs a number of frames 1..1000000000");
            ++i;
        } else if (a == "--teach" || a == "--upper" || a == "--lower") {
            long& field = a == "--teach" ? o.teach : a == "--upper" ? o.upper : o.lower;
            if (!hasValue || !ParseWhole(v, 0, 65535, field))
                return UsageError("stats " + a + " needs pixels 0..65535");
            ++i;
        } else if (a == "--slope") {
            if (!hasValue || !ParseWhole(v, 0, 4294967295L, o.slope))
                return UsageError("stats --slope needs the um-Slope 0..4294967295");
            ++i;
        } else if (a.starts_with("-") && a != "-") {
            // A lone "-" is the name for standard input and goes on to the file branch. Values
            // never arrive here, since their option has consumed them: "--from -2.5" works.
            return UsageError("stats: unknown option " + a);
        } else if (o.file.empty()) {
            o.file = a;
        } else {
            return UsageError("stats: unexpected " + a);
        }
    }
    if (o.file.empty())
        return UsageError("stats needs a recording (FILE, or - for standard input)");
    if (o.last > 0 && (o.fromGiven || o.toGiven))
        return UsageError("stats: --last excludes --from and --to");
    // Equal ends are allowed.
    if (o.fromGiven && o.toGiven && o.from > o.to)
        return UsageError("stats: --from is after --to");
    return kExitDone;
}

int CmdStats(const CliOptions& o)
{
    // Frames are judged against a band the options give; otherwise against the band in force at
    // their time where the context keeps the changes of the set; otherwise each keeps the
    // verdict it was recorded with (the window's, at the time), and one without (a dravctl
    // stream recording) is judged against the context's band when there is one.
    const bool rejudge = o.teach >= 0 || o.upper >= 0 || o.lower >= 0;
    RecordingContext ctx;
    bool hasContext = false;
    if (o.file != "-") {
        std::string error;
        bool refused = false;
        hasContext = ReadContextOf(o.file, ctx, error, &refused);
        if (refused) // a FIFO or device beside the recording is never read, nor the recording without it
            return Fail(o, "stats", error, kExitFile);
        if (!error.empty())
            std::fprintf(stderr, "dravctl: %s\n", error.c_str());
    }
    ToleranceBand band;
    Findings found;
    if (!BandOf(o, hasContext, ctx, band, found.source, found.unusable))
        return UsageError("stats: --upper and --lower need --teach when the recording has no context file");

    // A context that keeps the changes of the set judges each frame against the band in force at
    // its time (each band with the um-Slope the options give); one without them has the start's
    // band alone, and the verdicts recorded stand.
    const bool byTime = hasContext && ctx.keepsChanges && !rejudge;
    if (byTime) {
        found.unusable.clear();
        found.bands = BandsOfContext(ctx, &found.unusable);
        for (BandStretch& b : found.bands)
            if (o.slope >= 0)
                b.band.umSlope = static_cast<uint32_t>(o.slope);
        if (found.bands.size() > 1 && found.source.empty()) // the band became known after the start
            found.source = "context";
    }
    for (const std::string& u : found.unusable)
        std::fprintf(stderr, "dravctl: %s: %s\n", ContextPathOf(o.file).c_str(), u.c_str());

    History history(kMaxRecordingBytes / kMinRecordingRow); // every row a file within the limit holds
    RecordingRead read;
    const bool opened = LoadRecording(o.file, history, read, nullptr, nullptr, rejudge ? &band : nullptr,
                                      band.known ? &band : nullptr, byTime ? &found.bands : nullptr);
    if (!read.refused.empty())
        return Fail(o, "stats", read.refused, kExitFile);
    ReportProblems(o.file == "-" ? "stdin" : o.file, read);
    if (!opened && read.lines == 0)
        return kExitFile;
    if (read.frames == 0)
        return Fail(o, "stats", "no measurement frames in " + o.file, kExitFile);

    if (!byTime)
        found.bands = OneBand(band);
    const BandedStats s = o.last > 0 ? history.StatsOfLastByBand(static_cast<size_t>(o.last), band)
                                     : history.StatsByBand(o.fromGiven ? o.from : -INFINITY,
                                                           o.toGiven ? o.to : INFINITY, band);
    bool anyKnown = false;
    for (const BandStretch& b : found.bands)
        anyKnown = anyKnown || b.band.known;
    if (!anyKnown) // no band: no Cp, Cpk or limits; the verdicts recorded still count
        found.source.clear();
    found.verdicts = read.source == RecordingSource::Window || anyKnown;
    const bool ok = o.json ? PrintJson(o, read, history, s, found) : PrintText(o, read, s, found);
    return ok ? kExitDone : kExitFile;
}
