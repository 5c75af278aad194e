/*
 * Keeps the latest video profile and one reference profile to compare it with, both as file-level
 * state with a flag that says whether each holds anything. The reference is either a copy of the
 * latest profile or the result of parsing a CSV text of 256 samples in one of the known forms.
 * Parsing goes from line to row to cell, and the first fault stops it with a message naming the
 * line. Legend text and CSV export both rest on one comparison, which yields a difference only
 * when both profiles exist and were taken at equal positions in the same view.
 */
#include "views/reference.h"

#include <QDateTime>
#include <QFile>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "link/linkui.h"
#include "platform/files.h"

namespace {

VideoProfile lastProfile;
bool profileSeen = false;
VideoProfile reference;
bool referenceSet = false;
// Either "frozen " with a UTC time or the path the reference was loaded from; empty once the
// reference is cleared.
std::string referenceOrigin;

// ---- reading a profile CSV ---------------------------------------------------------------------

// What a column of a known CSV form holds; the Optional kinds may be empty.
enum class Cell { Sample, X, Adc, OptionalX, OptionalAdc, OptionalDifference };

// The header must match a line exactly to select the form, and `cells` needs one entry per header
// column, because the row check compares their counts. Only the columns at the zero-based xColumn
// and yColumn are stored; the others are checked and dropped.
struct CsvForm {
    const char* header;
    std::vector<Cell> cells;
    size_t xColumn, yColumn;
};

// The window's video export, `dravctl video --csv`, and the window's profiles export.
const CsvForm kForms[] = {
    {"x (px),video (ADC),threshold fixed (ADC),threshold auto (ADC),threshold stored (ADC),video low limit (ADC)",
     {Cell::X, Cell::Adc, Cell::Adc, Cell::Adc, Cell::Adc, Cell::Adc}, 0, 1},
    {"sample,pixel,profile,threshold,low_limit", {Cell::Sample, Cell::X, Cell::Adc, Cell::Adc, Cell::Adc}, 1, 2},
    {"x (px),video (ADC),reference x (px),reference (ADC),difference (ADC)",
     {Cell::X, Cell::Adc, Cell::OptionalX, Cell::OptionalAdc, Cell::OptionalDifference}, 0, 1},
};

// The cells are views into `line` and live no longer than its text. Quotes have no special
// meaning. Empty cells are kept, so "5,,7," gives four cells.
std::vector<std::string_view> Split(std::string_view line)
{
    std::vector<std::string_view> cells;
    size_t from = 0;
    for (size_t at; (at = line.find(',', from)) != std::string_view::npos; from = at + 1)
        cells.push_back(line.substr(from, at - from));
    cells.push_back(line.substr(from));
    return cells;
}

// Takes the whole cell or fails: a leading space or plus sign, trailing characters and overflow
// are all refused. `v` may already be changed when the result is false because of the range.
bool WholeInteger(std::string_view s, long lo, long hi, long& v)
{
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return !s.empty() && ec == std::errc() && end == s.data() + s.size() && v >= lo && v <= hi;
}

bool FiniteNumber(std::string_view s, double& v)
{
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars also accepts "inf" and "nan", hence the isfinite test.
    return !s.empty() && ec == std::errc() && end == s.data() + s.size() && std::isfinite(v);
}

// Checks one cell; empty `why` when it is good. `sample` is the row's index.
std::string CellFault(Cell kind, std::string_view text, size_t sample, double& x, long& adc)
{
    const bool optional = kind == Cell::OptionalX || kind == Cell::OptionalAdc || kind == Cell::OptionalDifference;
    if (optional && text.empty())
        return {};
    long v = 0;
    switch (kind) {
    case Cell::Sample:
        // The range test runs first, so a negative number never reaches the cast to size_t.
        if (!WholeInteger(text, 0, 255, v) || size_t(v) != sample)
            return "is not the sample number " + std::to_string(sample);
        return {};
    case Cell::X:
    case Cell::OptionalX:
        return FiniteNumber(text, x) ? std::string() : "is not a position in pixels";
    case Cell::Adc:
    case Cell::OptionalAdc:
        if (!WholeInteger(text, 0, 65535, v))
            return "is not a whole number from 0 to 65535";
        adc = v;
        return {};
    case Cell::OptionalDifference:
        return WholeInteger(text, -65535, 65535, v) ? std::string() : "is not a whole number from -65535 to 65535";
    }
    return {};
}

// One data row of `form` into sample `sample` of `out`; empty when it is good.
std::string RowFault(const CsvForm& form, const std::vector<std::string_view>& names, std::string_view line,
                     size_t sample, VideoProfile& out)
{
    if (line.empty())
        return "empty line";
    const std::vector<std::string_view> cells = Split(line);
    if (cells.size() != form.cells.size())
        return std::to_string(cells.size()) + " cells, the header has " + std::to_string(form.cells.size());
    for (size_t c = 0; c < cells.size(); ++c) {
        double x = 0.0;
        long adc = 0;
        const std::string why = CellFault(form.cells[c], cells[c], sample, x, adc);
        if (!why.empty())
            return std::string(names[c]) + " \"" + std::string(cells[c].substr(0, 24)) + "\" " + why;
        // The third form has a second position column that also parses into `x`; the column test
        // keeps it from replacing the profile's own position.
        if (c == form.xColumn)
            out.x[sample] = x;
        if (c == form.yColumn)
            out.y[sample] = static_cast<uint16_t>(adc);
    }
    // Positions must rise strictly, so 10 followed by 10 is refused as well as 10 followed by 9.
    if (sample > 0 && !(out.x[sample] > out.x[sample - 1]))
        return "position " + std::string(cells[form.xColumn]) + " does not lie beyond the row before";
    return {};
}

std::string AtLine(long line, const std::string& why) { return "line " + std::to_string(line) + ": " + why; }

std::string ShortNumber(double v)
{
    char buf[32];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr); // reads back equal
}

// Exact equality works across export and reload because ShortNumber writes digits that read back
// to the same double.
bool SamePositions(const VideoProfile& a, const VideoProfile& b) { return a.x == b.x; }

} // namespace

void NoteVideoProfile(const std::array<uint16_t, 256>& y, const std::array<double, 256>& x, bool raw)
{
    lastProfile.y = y;
    lastProfile.x = x;
    lastProfile.raw = raw;
    profileSeen = true;
}

bool HasVideoProfile() { return profileSeen; }
// The reference returned here follows every later NoteVideoProfile; copy it to keep one state.
const VideoProfile& LastVideoProfile() { return lastProfile; }
bool HasVideoReference() { return referenceSet; }
const VideoProfile& VideoReference() { return reference; }
const std::string& VideoReferenceOrigin() { return referenceOrigin; }

bool FreezeVideoReference()
{
    if (!profileSeen)
        return false;
    reference = lastProfile;
    referenceSet = true;
    referenceOrigin =
        "frozen " + QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
    return true;
}

// `out` is written only after all 256 samples passed, so a failed parse leaves it untouched.
bool ParseProfileCsv(std::string_view text, VideoProfile& out, std::string& error)
{
    if (text.starts_with("\xEF\xBB\xBF")) // a spreadsheet's byte order mark
        text.remove_prefix(3);
    long lineNo = 0;
    size_t samples = 0;
    const CsvForm* form = nullptr;
    std::vector<std::string_view> names;
    VideoProfile read;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A newline at the very end leaves no text, so it doesn't count as an extra empty line.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        ++lineNo;
        if (!form) {
            for (const CsvForm& f : kForms)
                if (line == f.header)
                    form = &f;
            if (!form) {
                error = AtLine(lineNo, "not the header of a video profile CSV");
                return false;
            }
            // These views point into the form's header literal, not into `text`, so they stay
            // valid while the lines are consumed.
            names = Split(form->header);
            continue;
        }
        // Must come before RowFault, which would otherwise write sample 256, one past the arrays'
        // end.
        if (samples == read.y.size()) {
            error = AtLine(lineNo, line.empty() ? "empty line" : "more than 256 samples");
            return false;
        }
        if (const std::string why = RowFault(*form, names, line, samples, read); !why.empty()) {
            error = AtLine(lineNo, why);
            return false;
        }
        ++samples;
    }
    if (!form) {
        error = "empty file";
        return false;
    }
    if (samples != read.y.size()) {
        error = AtLine(lineNo + 1, "the file ends after " + Counted(samples, "sample") + ", a profile has 256");
        return false;
    }
    out = read;
    return true;
}

bool LoadVideoReference(const std::string& path, std::string& error)
{
    // A FIFO or device would block the window or never end: regular files only, opened without
    // waiting on what the path names.
    QFile f;
    std::string why;
    if (const int opened = OpenFileToRead(path, f, why); opened != UIE_NO_ERROR) {
        error = opened == UIE_FILE_NOT_FOUND ? "no such file" : why;
        return false;
    }
    if (f.size() > kMaxProfileCsvBytes) {
        error = "larger than a profile CSV can be";
        return false;
    }
    // The read has its own limit, so a file that grows after the size check still can't fill
    // memory.
    const QByteArray bytes = f.read(kMaxProfileCsvBytes + 1);
    // Parsed into a local first: a bad file leaves the previous reference and its origin in place.
    VideoProfile read;
    if (!ParseProfileCsv(std::string_view(bytes.constData(), size_t(bytes.size())), read, error))
        return false;
    reference = read;
    referenceSet = true;
    referenceOrigin = path;
    return true;
}

void ClearVideoReference()
{
    // Only the flag drops; the old values stay in `reference`, so callers must ask
    // HasVideoReference first.
    referenceSet = false;
    referenceOrigin.clear();
}

ProfileDifference LargestDifference()
{
    ProfileDifference d;
    if (!referenceSet)
        d.why = "no reference";
    else if (!profileSeen)
        d.why = "no profile received yet";
    else if (!SamePositions(lastProfile, reference))
        d.why = "taken at other positions";
    else if (lastProfile.raw != reference.raw)
        d.why = reference.raw ? "taken in the raw view" : "taken in the plain view";
    if (!d.why.empty())
        return d;
    d.defined = true;
    for (size_t i = 0; i < reference.y.size(); ++i) {
        // Subtracting as int keeps the sign: 100 against 300 gives -200.
        const int v = int(lastProfile.y[i]) - int(reference.y[i]);
        // The strict comparison keeps the earliest of equally large differences: -5 at sample 10
        // stays when +5 follows at sample 40.
        if (std::abs(v) > std::abs(d.value)) {
            d.value = v;
            d.index = int(i);
        }
    }
    d.x = lastProfile.x[size_t(d.index)];
    return d;
}

std::string ReferenceLegend()
{
    const ProfileDifference d = LargestDifference();
    if (!d.defined)
        return "reference (" + d.why + ")";
    if (d.value == 0)
        return "reference (no difference)";
    // The longest text is about 68 characters, with a five-digit signed difference and a
    // 24-character position. A plus sign means the latest profile lies above the reference.
    char text[96];
    std::snprintf(text, sizeof text, "reference (largest difference %+d at %s px)", d.value,
                  ShortNumber(d.x).c_str());
    return text;
}

std::string VideoProfilesCsv()
{
    // The loop below writes this form's five columns in order, so the index and the loop must
    // change together. Missing values leave their cells empty but keep the commas.
    std::string out = kForms[2].header;
    out += '\n';
    const bool difference = LargestDifference().defined;
    for (size_t i = 0; i < 256; ++i) {
        if (profileSeen)
            out += ShortNumber(lastProfile.x[i]) + "," + std::to_string(lastProfile.y[i]);
        else
            out += ",";
        out += ",";
        if (referenceSet)
            out += ShortNumber(reference.x[i]) + "," + std::to_string(reference.y[i]);
        else
            out += ",";
        out += ",";
        if (difference)
            out += std::to_string(int(lastProfile.y[i]) - int(reference.y[i]));
        out += '\n';
    }
    return out;
}
