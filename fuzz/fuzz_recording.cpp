// The recording reader: any bytes as a recording, fed whole and again in two slices split where
// the first byte says. Both readings agree; every data line is a row or a reported problem;
// the statistics of what was read are finite, or NaN exactly where a range cannot define them;
// every row written again by the recorder's own row writer reads back as the same row; and the
// same bytes as a context file are read or refused, never more.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/history.h"
#include "analysis/recording.h"
#include "analysis/stats.h"
#include "fuzz_support.h"

namespace {

bool Same(const RecordedRow& a, const RecordedRow& b)
{
    return a.kind == b.kind && a.wallTime == b.wallTime && a.ledge == b.ledge && a.redge == b.redge &&
           a.mvalue == b.mvalue && a.umValue == b.umValue && a.verdict == b.verdict && a.edgeCount == b.edgeCount &&
           a.diagState == b.diagState && a.videoMax == b.videoMax && a.anaMax == b.anaMax && a.anaMin == b.anaMin &&
           a.paperTrigger == b.paperTrigger && a.inState == b.inState && a.gapUntil == b.gapUntil;
}

std::vector<RecordedRow> Read(std::string_view text, size_t split, RecordingRead& read)
{
    std::vector<RecordedRow> rows;
    RecordingReader reader([&](const RecordedRow& r) { rows.push_back(r); });
    reader.Feed(text.substr(0, split));
    reader.Feed(text.substr(split));
    reader.Finish();
    read = reader.Result();
    return rows;
}

void CheckStats(const Stats& s)
{
    for (const UnitStats* u : {&s.px, &s.mm}) {
        FUZZ_CHECK(std::isnan(u->mean) == (s.count == 0));
        FUZZ_CHECK(std::isnan(u->min) == (s.count == 0) && std::isnan(u->max) == (s.count == 0));
        FUZZ_CHECK(std::isnan(u->stdev) == (s.count < 2));
        FUZZ_CHECK(std::isnan(u->stdev) || (std::isfinite(u->stdev) && u->stdev >= 0));
        FUZZ_CHECK(s.count == 0 || (u->min <= u->mean + 1e-9 && u->mean <= u->max + 1e-9));
        FUZZ_CHECK(std::isnan(u->cp) || std::isfinite(u->cp));
        FUZZ_CHECK(std::isnan(u->cpk) || std::isfinite(u->cpk));
    }
    FUZZ_CHECK(s.outOfTolerance >= 0 && s.outOfTolerance <= s.count);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t split = text.empty() ? 0 : data[0] % (text.size() + 1);

    RecordingRead whole, sliced;
    const std::vector<RecordedRow> rows = Read(text, text.size(), whole);
    const std::vector<RecordedRow> again = Read(text, split, sliced);
    FUZZ_CHECK(rows.size() == again.size());
    for (size_t i = 0; i < rows.size(); ++i)
        FUZZ_CHECK(Same(rows[i], again[i]) && rows[i].line == again[i].line);
    FUZZ_CHECK(whole.lines == sliced.lines && whole.problemCount == sliced.problemCount);

    // Every data line is a row or a problem.
    FUZZ_CHECK(whole.frames + whole.gaps + whole.skipped == whole.lines - (whole.header ? 1 : 0));
    FUZZ_CHECK(static_cast<long>(rows.size()) == whole.frames + whole.gaps);
    FUZZ_CHECK(whole.problems.size() <= kMaxRecordingProblems);

    // Into a history, as the window's replay and dravctl stats take it.
    History history(4096);
    ToleranceBand band;
    band.known = data[0] & 1;
    band.teach = 500;
    band.upperTolerance = 20;
    band.lowerTolerance = 20;
    for (const RecordedRow& r : rows) {
        FUZZ_CHECK(r.line >= 1 && r.line <= whole.lines);
        FUZZ_CHECK(std::isfinite(r.seconds) && r.seconds >= 0);
        if (r.kind == RowKind::Gap)
            history.AppendGap(r.seconds);
        else
            FUZZ_CHECK(history.Append({r.seconds, r.umValue, r.mvalue, r.verdict, false}));
    }
    const Stats all = history.StatsOf(-INFINITY, INFINITY, band);
    FUZZ_CHECK(all.count == whole.frames);
    CheckStats(all);
    CheckStats(history.StatsOfLast(3, band));
    if (!rows.empty())
        CheckStats(history.StatsOf(rows.front().seconds, rows.front().seconds, band));
    for (const Bucket& b : history.Envelope(0, 100, 7))
        FUZZ_CHECK(b.count == 0 ? std::isnan(b.min) : b.min <= b.max);

    // The recorder's writer and this reader agree on every row read (dravctl's stream rows have
    // no wall time and no verdict: the recorder writes none of them).
    for (const RecordedRow& r : whole.source == RecordingSource::Window ? rows : std::vector<RecordedRow>{}) {
        const std::string line = RecordRowText(r, whole.format);
        FUZZ_CHECK(!line.empty() && line.back() == '\n');
        RecordedRow back;
        std::string why;
        FUZZ_CHECK(ParseRecordedRow(std::string_view(line).substr(0, line.size() - 1), whole.format, back, why));
        FUZZ_CHECK(Same(back, r));
        FUZZ_CHECK(std::fabs(back.seconds - r.seconds) <= 0.0005 * (1 + 1e-9) + 1e-9 * r.seconds);
        FUZZ_CHECK(std::fabs(back.gapSeconds - r.gapSeconds) <= 0.05 * (1 + 1e-9) + 1e-9 * r.gapSeconds);
    }

    // The same bytes as a context file: refused with a reason, or read and written again to
    // the same context.
    RecordingContext context, reread;
    std::string error;
    if (!ParseRecordingContext(text, context, error)) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    FUZZ_CHECK(ParseRecordingContext(RecordingContextJson(context), reread, error));
    FUZZ_CHECK(reread.parameters == context.parameters && reread.model == context.model &&
               reread.port == context.port && reread.baud == context.baud && reread.virtPixel == context.virtPixel);
    return 0;
}
