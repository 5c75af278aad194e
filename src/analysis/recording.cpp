#include "analysis/recording.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "link/linkui.h"
#include "params/parameter.h"
#include "platform/files.h"

namespace {

// The columns after the time, as the header names them; the writer and the reader both go by
// this table.
constexpr std::array<const char*, 14> kColumns = {
    "t (s)", "left edge (px)", "right edge (px)", "value (px)", "value (mm)", "tolerance", "edges",
    "diagnostics (hex)", "video max (ADC)", "analog max (px)", "analog min (px)", "paper trigger (ADC)", "IN0",
    "paper trigger input"};
// The name stays as older readers know it; the values say UTC with their "Z".
constexpr const char* kTimeColumn = "time (ISO 8601)";
// Matched as a prefix, so a time column with more text inside the parentheses is still known. The
// other columns must match exactly.
constexpr const char* kTimeColumnPrefix = "time (ISO 8601";
// Field 0 is the wall time, so kColumns[k] is field k + 1 of a row. The index offsets in the
// parsers rest on this.
constexpr size_t kFields = kColumns.size() + 1;
constexpr std::string_view kGapPrefix = "GAP until ";
constexpr const char* kContextFormat = "drav-recording/1";

// The columns of `dravctl stream --csv` this reader takes, by their header names; a column it
// does not know (evaluation window, dynamic threshold, a later one) is passed over unread.
enum StreamField : int8_t { kUnread = -1, kTime, kEdges, kLeft, kRight, kPosition, kMicrometres, kDiagnostics,
                            // The order must match kStreamNames and the pointer table in
                            // StreamRow, both indexed by these values.
                            kPaperTrigger, kAnalogMax, kAnalogMin, kInputs, kVideoMax, kStreamFields };
constexpr std::array<const char*, kStreamFields> kStreamNames = {
    "time_s", "edges", "left_edge_px", "right_edge_px", "position_px", "position_um", "diagnostics",
    "paper_trigger", "analog_max", "analog_min", "inputs", "video_max"};
// Without these a row is no measurement; the others are 0 when a file lacks them.
constexpr StreamField kStreamNeeded[] = {kTime, kPosition, kMicrometres};

// A decimal comma goes only with ';' between the fields.
bool DecimalComma(const RecordFormat& f) { return f.decimalComma && f.separator == ';'; }

void AppendFixed(std::string& out, double v, int decimals, const RecordFormat& f)
{
    char buf[64];
    // to_chars ignores the locale and writes '.', so replacing it is all a decimal comma needs.
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (DecimalComma(f))
        std::replace(buf, r.ptr, '.', ',');
    out.append(buf, r.ptr);
}

void AppendInt(std::string& out, long long v)
{
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// Micrometres as millimetres with three decimals, exactly (no binary fraction on the way).
void AppendMillimetres(std::string& out, uint32_t um, const RecordFormat& f)
{
    // 12345 becomes 12.345 and 7 becomes 0.007. The fraction needs its leading zeros, or 7 would
    // read back as 700.
    AppendInt(out, um / 1000);
    out += DecimalComma(f) ? ',' : '.';
    char frac[4];
    std::snprintf(frac, sizeof frac, "%03u", static_cast<unsigned>(um % 1000));
    out += frac;
}

std::vector<std::string_view> Split(std::string_view line, char sep)
{
    // n separators give n + 1 fields, so an empty line gives one empty field. Quotes have no
    // meaning here. The views point into the line and must not outlive it.
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (;;) {
        const size_t at = line.find(sep, start);
        fields.push_back(line.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos)
            return fields;
        start = at + 1;
    }
}

bool ParseUnsigned(std::string_view s, unsigned long max, unsigned long& out)
{
    // Ten characters are enough for 4294967295. Signs, spaces and trailing text are refused too,
    // since from_chars must consume the whole field, and out is left alone on failure.
    if (s.empty() || s.size() > 10)
        return false;
    unsigned long v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || v > max)
        return false;
    out = v;
    return true;
}

bool ParseU16(std::string_view s, uint16_t& out)
{
    unsigned long v = 0;
    if (!ParseUnsigned(s, 65535, v))
        return false;
    out = static_cast<uint16_t>(v);
    return true;
}

// A non-negative decimal with '.' (or ',' where the format allows decimal commas) as the mark:
// its whole part and its fraction scaled to `decimals` places, rounded half up, exactly.
bool ParseFixed(std::string_view s, const RecordFormat& f, int decimals, uint64_t max, uint64_t& out)
{
    // With ';' between fields both marks are read, whatever decimalComma says. With ',' a decimal
    // comma would already have split the field.
    const size_t mark = s.find_first_of(f.separator == ';' ? ".," : ".");
    const std::string_view whole = s.substr(0, mark);
    const std::string_view frac = mark == std::string_view::npos ? std::string_view() : s.substr(mark + 1);
    // A mark needs digits on both sides, so ".5" and "5." are refused. Twelve whole digits and the
    // six decimals used at most stay below 10^18, which fits 64 bits.
    if (whole.empty() || whole.size() > 12 || frac.size() > 12 || (mark != std::string_view::npos && frac.empty()))
        return false;
    const auto digits = [](std::string_view d) { return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; }); };
    if (!digits(whole) || !digits(frac))
        return false;
    uint64_t v = 0;
    for (const char c : whole)
        v = v * 10 + static_cast<uint64_t>(c - '0');
    // Missing places count as zero: "1.5" at three decimals gives 1500.
    for (size_t i = 0; i < static_cast<size_t>(decimals); ++i)
        v = v * 10 + (i < frac.size() ? static_cast<uint64_t>(frac[i] - '0') : 0);
    // Only the first digit beyond the kept ones decides: "1.2345" at three decimals gives 1234,
    // then 1235. The limit is tested after this, so rounding cannot pass it.
    if (frac.size() > static_cast<size_t>(decimals) && frac[static_cast<size_t>(decimals)] >= '5')
        ++v;
    if (v > max)
        return false;
    out = v;
    return true;
}

// Seconds since the start: up to a million hours, kept to the microsecond.
bool ParseSeconds(std::string_view s, const RecordFormat& f, double& out)
{
    uint64_t us = 0;
    // The limit is 3.6 * 10^15 microseconds, below 2^53, so the count converts to double exactly
    // and the division is the only rounding.
    if (!ParseFixed(s, f, 6, uint64_t{3600} * 1000000 * 1000000, us))
        return false;
    out = static_cast<double>(us) / 1e6;
    return true;
}

// ISO 8601 as the recorder writes it: date, 'T', time, and 'Z' or an offset.
bool LooksIso(std::string_view s)
{
    // Twenty characters are a date and a time to the second with its Z. The length test must come
    // first, since fixed positions are read after it. Only the shape and the characters are
    // checked, not whether the date exists.
    if (s.size() < 20 || s.size() > 35 || s[4] != '-' || s[7] != '-' || s[10] != 'T')
        return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '-' || c == ':' || c == '.' || c == 'T' || c == 'Z' || c == '+';
    });
}

// Expects kFields fields, as ParseRecordedRow has made sure. On failure r may be partly filled and
// why says which column was wrong.
bool ParseFrameFields(const std::vector<std::string_view>& v, const RecordFormat& f, RecordedRow& r, std::string& why)
{
    uint16_t* const words[] = {&r.ledge, &r.redge, &r.mvalue};
    static const char* const kWordNames[] = {"left edge", "right edge", "value (px)"};
    for (size_t i = 0; i < 3; ++i)
        if (!ParseU16(v[2 + i], *words[i]))
            return why = std::string(kWordNames[i]) + " is not a number 0..65535", false;
    uint64_t um = 0;
    // Three decimals of a millimetre are whole micrometres: "12.345" gives 12345 without floating
    // point.
    if (!ParseFixed(v[5], f, 3, UINT32_MAX, um))
        return why = "value (mm) is not a number of millimetres", false;
    r.umValue = static_cast<uint32_t>(um);
    if (v[6] == "OK")
        r.verdict = Tolerance::Ok;
    else if (v[6] == "HIGH")
        r.verdict = Tolerance::High;
    else if (v[6] == "LOW")
        r.verdict = Tolerance::Low;
    else
        return why = "tolerance is not OK, HIGH, LOW or a gap", false;
    // The null entry holds the place of the hexadecimal column, so v[7 + i] and kColumns[6 + i]
    // stay in step.
    uint16_t* const more[] = {&r.edgeCount, nullptr, &r.videoMax, &r.anaMax, &r.anaMin, &r.paperTrigger};
    for (size_t i = 0; i < 6; ++i) {
        if (!more[i])
            continue;
        if (!ParseU16(v[7 + i], *more[i]))
            return why = std::string(kColumns[6 + i]) + " is not a number 0..65535", false;
    }
    const std::string_view hex = v[8];
    unsigned diag = 0;
    // At most four digits follow the 0x, so the value fits 16 bits. from_chars takes no prefix in
    // base 16, hence the offset of 2, and with no valid digit it stops short of the end, which
    // fails the comparison.
    if (hex.size() < 3 || hex.size() > 6 || hex.substr(0, 2) != "0x" ||
        std::from_chars(hex.data() + 2, hex.data() + hex.size(), diag, 16).ptr != hex.data() + hex.size())
        return why = "diagnostics is not 0x and up to four hex digits", false;
    r.diagState = static_cast<uint16_t>(diag);
    r.inState = 0;
    for (size_t i = 0; i < 2; ++i) {
        if (v[13 + i] != "0" && v[13 + i] != "1")
            return why = std::string(kColumns[12 + i]) + " is not 0 or 1", false;
        // The first input becomes bit 0 and the second bit 1, so two ones give 3. RecordRowText
        // writes them back from the same bits.
        r.inState |= static_cast<uint8_t>((v[13 + i] == "1") << i);
    }
    return true;
}

// "GAP until <time> (<seconds> s)", every value column empty.
bool ParseGapFields(const std::vector<std::string_view>& v, const RecordFormat& f, RecordedRow& r, std::string& why)
{
    // The caller has already found the prefix in field 6, the tolerance column, so this cut is in
    // range.
    std::string_view text = v[6].substr(kGapPrefix.size());
    const size_t open = text.find(" (");
    if (open == std::string_view::npos || !text.ends_with(" s)"))
        return why = "gap is not \"GAP until <time> (<seconds> s)\"", false;
    r.gapUntil = std::string(text.substr(0, open));
    // The 5 is the two characters of " (" and the three of " s)". For "T (12.5 s)" open is 1, the
    // size is 10, and the four characters "12.5" remain.
    const std::string_view len = text.substr(open + 2, text.size() - open - 5);
    if (!LooksIso(r.gapUntil) || !ParseSeconds(len, f, r.gapSeconds))
        return why = "gap is not \"GAP until <time> (<seconds> s)\"", false;
    for (size_t i = 2; i < kFields; ++i)
        if (i != 6 && !v[i].empty())
            return why = "a gap row carries values", false;
    r.kind = RowKind::Gap;
    return true;
}

bool IsHeader(std::string_view line, RecordFormat& f)
{
    if (!line.starts_with(kTimeColumnPrefix))
        return false;
    // The right separator is the one that yields kFields fields, as no column name contains either
    // character. f changes only when the whole header matches.
    for (const char sep : {',', ';'}) {
        const std::vector<std::string_view> v = Split(line, sep);
        if (v.size() != kFields)
            continue;
        if (!std::equal(kColumns.begin(), kColumns.end(), v.begin() + 1))
            return false;
        f.separator = sep;
        f.decimalComma = sep == ';';
        return true;
    }
    return false;
}

// Why a JSON value is no whole number lo..hi; empty when it is one.
std::string UnusableNumber(const QJsonValue& v, double lo, double hi)
{
    // A missing key gives an undefined value, which also ends here, so callers test for the key
    // first where its absence is allowed.
    if (!v.isDouble())
        return "not a number";
    const double x = v.toDouble();
    char text[32];
    const std::string shown(text, std::to_chars(text, text + sizeof text, x).ptr);
    if (x != std::floor(x))
        return shown + " is not a whole number";
    if (x < lo || x > hi) {
        char range[64];
        std::snprintf(range, sizeof range, " is out of range %.0f..%.0f", lo, hi);
        return shown + range;
    }
    return {};
}

// A JSON string in ASCII: the text read as UTF-8 (a byte that is none becomes U+FFFD), every
// character outside printable ASCII as \uXXXX, so what JSON reads back is what was meant.
std::string JsonText(std::string_view text)
{
    const QString q = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    std::string out = "\"";
    for (const QChar ch : q) {
        const char16_t c = ch.unicode();
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

constexpr const char* kChangesKey = "parameterChanges";

bool OfBand(std::string_view key)
{
    // These are the keys BandOfContext builds a band from. An unusable value under another key is
    // reported but leaves the band known.
    return key == "Teach-Value" || key == "Upper-Tolerance" || key == "Lower-Tolerance" || key == "um-Slope";
}

// The changes of the set in time order. What cannot be placed or used is named: a change
// without a usable time, or with a value of the band that cannot be used, leaves the band
// unknown from there on (no band is better than a wrong one).
void ParseParameterChanges(const QJsonValue& list, RecordingContext& r)
{
    // Set even when the list turns out unusable: it tells a recording that keeps changes from one
    // whose file has no such key.
    r.keepsChanges = true;
    // Reports the reason and adds one entry marked unknown. Each use returns right after it, so
    // that entry is the last of the list.
    const auto unknownFrom = [&](double t, const std::string& why) {
        r.unusable.push_back(std::string(kChangesKey) + ": " + why);
        ParameterChange lost;
        lost.seconds = t;
        lost.cause = "not known";
        lost.unknown = true;
        r.changes.push_back(std::move(lost));
    };
    if (!list.isArray())
        return unknownFrom(0.0, "not a list (no tolerance band after the start)");
    double last = 0.0;
    const QJsonArray a = list.toArray();
    for (qsizetype i = 0; i < a.size(); ++i) {
        const QJsonObject e = a.at(i).toObject();
        const QJsonValue t = e.value("t");
        const std::string which = "change " + std::to_string(i + 1);
        // Equal times are allowed, and negative ones fail because last starts at 0. An element
        // that is no object becomes an empty one and fails here for want of t.
        if (!t.isDouble() || !std::isfinite(t.toDouble()) || t.toDouble() < last)
            return unknownFrom(last, which + ": t is not a time after the change before it (no tolerance band from "
                                     "there)");
        ParameterChange ch;
        ch.seconds = t.toDouble();
        ch.time = e.value("time").toString().toStdString();
        ch.cause = e.value("cause").toString().toStdString();
        ch.unknown = e.value("unknown").toBool(false);
        const QJsonObject p = e.value("parameters").toObject();
        for (const ParaField& f : kParaFields) {
            // A change lists only what it sets. A missing key means the value before it stays in
            // force.
            if (!p.contains(f.key))
                continue;
            const QJsonValue v = p.value(f.key);
            const std::string why = UnusableNumber(v, f.u16 ? 0.0 : -2147483648.0, f.u16 ? 65535.0 : 2147483647.0);
            if (why.empty()) {
                // The check above has proved the number whole and in range, so the cast loses
                // nothing.
                ch.parameters.emplace_back(f.key, static_cast<long long>(v.toDouble()));
            } else if (OfBand(f.key)) {
                r.unusable.push_back(std::string(kChangesKey) + ": " + which + ": " + f.key + ": " + why +
                                     " (no tolerance band from there)");
                ch.unknown = true;
            } else {
                r.unusable.push_back(std::string(kChangesKey) + ": " + which + ": " + f.key + ": " + why);
            }
        }
        last = ch.seconds;
        r.changes.push_back(std::move(ch));
        // Later changes are not read, since they would build on a set that is no longer known.
        if (r.changes.back().unknown)
            return;
    }
}

} // namespace

// ---- writing -------------------------------------------------------------------------------------

std::string RecordHeaderText(const RecordFormat& f)
{
    std::string h = kTimeColumn;
    for (const char* c : kColumns) {
        h += f.separator;
        h += c;
    }
    return h + "\n";
}

std::string RecordRowText(const RecordedRow& r, const RecordFormat& f)
{
    const char sep = f.separator;
    std::string row;
    row.reserve(128);
    row += r.wallTime;
    row += sep;
    AppendFixed(row, r.seconds, 3, f);
    if (r.kind == RowKind::Gap) {
        // Five separators lead from field 1 to field 6, where the gap text goes. The kFields - 7 =
        // 8 at the end leave fields 7 to 14 empty, so a gap row has as many fields as a frame row.
        row.append(5, sep);
        row += kGapPrefix;
        row += r.gapUntil + " (";
        AppendFixed(row, r.gapSeconds, 1, f);
        row += " s)";
        row.append(kFields - 7, sep);
        return row + "\n";
    }
    for (uint16_t v : {r.ledge, r.redge, r.mvalue}) {
        row += sep;
        AppendInt(row, v);
    }
    row += sep;
    AppendMillimetres(row, r.umValue, f);
    row += sep;
    row += ToleranceText(r.verdict);
    row += sep;
    AppendInt(row, r.edgeCount);
    static const char hex[] = "0123456789ABCDEF";
    row += sep;
    row += "0x";
    // Four digits, highest first and zeros included: 165 is written as 0x00A5.
    for (int shift = 12; shift >= 0; shift -= 4)
        row += hex[(r.diagState >> shift) & 0xF];
    for (uint16_t v : {r.videoMax, r.anaMax, r.anaMin, r.paperTrigger}) {
        row += sep;
        AppendInt(row, v);
    }
    row += sep;
    row += (r.inState & 1) ? '1' : '0';
    row += sep;
    row += (r.inState & 2) ? '1' : '0';
    return row + "\n";
}

std::string IsoUtcTime(int64_t msSinceEpoch)
{
    // The text ends in Z and has 24 characters for a four-digit year, within what LooksIso accepts
    // on reading.
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
}

// ---- context file --------------------------------------------------------------------------------

std::string ContextPathOf(const std::string& recordingPath) { return recordingPath + ".json"; }

std::string RecordingContextJson(const RecordingContext& c)
{
    // Built as text so the parameters keep the order of the vector, where a QJsonObject would sort
    // them by key. Free text goes through JsonText, which adds the quotes and escapes.
    std::string j = "{\n  \"format\": \"" + std::string(kContextFormat) + "\",\n";
    j += "  \"program\": " + JsonText(c.program) + ",\n";
    j += "  \"started\": " + JsonText(c.started) + ",\n";
    j += "  \"localOffset\": " + JsonText(c.localOffset) + ",\n";
    j += "  \"csv\": {\"separator\": " + JsonText(std::string(1, c.format.separator)) +
         ", \"decimalComma\": " + (c.format.decimalComma ? "true" : "false") + "},\n";
    j += "  \"sensor\": {\"model\": " + JsonText(c.model) + ", \"firmware\": " + JsonText(c.firmware) +
         ", \"firmwareText\": " + JsonText(c.firmwareText) + ", \"ccdtype\": " + std::to_string(c.ccdtype) +
         ", \"hwtype\": " + std::to_string(c.hwtype) + ", \"virtualPixels\": " + std::to_string(c.virtPixel) +
         ", \"port\": " + JsonText(c.port) + ", \"baud\": " + std::to_string(c.baud) + "},\n";
    j += "  \"parameters\": {";
    for (size_t i = 0; i < c.parameters.size(); ++i)
        j += std::string(i ? ",\n    " : "\n    ") + JsonText(c.parameters[i].first) + ": " +
             std::to_string(c.parameters[i].second);
    j += c.parameters.empty() ? "}" : "\n  }";
    if (c.keepsChanges) { // a key older readers pass over: they read the start's set as before
        j += ",\n  \"parameterChanges\": [";
        for (size_t i = 0; i < c.changes.size(); ++i) {
            const ParameterChange& ch = c.changes[i];
            j += std::string(i ? ",\n    " : "\n    ") + "{\"t\": ";
            // JSON knows only '.' as decimal mark, so the recording's own format must not be used
            // here.
            AppendFixed(j, ch.seconds, 3, RecordFormat{}); // as the rows have it: a row at the change is after it
            j += ", \"time\": " + JsonText(ch.time) + ", \"cause\": " + JsonText(ch.cause);
            if (ch.unknown)
                j += ", \"unknown\": true";
            j += ", \"parameters\": {";
            for (size_t k = 0; k < ch.parameters.size(); ++k)
                j += std::string(k ? ", " : "") + JsonText(ch.parameters[k].first) + ": " +
                     std::to_string(ch.parameters[k].second);
            j += "}}";
        }
        j += c.changes.empty() ? "]" : "\n  ]";
    }
    return j + "\n}\n";
}

// Everything is collected in r and moved to c at the end, so a failed call leaves c as it was.
// Missing or mistyped fields mostly fall back to defaults, while unusable parameters are listed in
// r.unusable.
bool ParseRecordingContext(std::string_view json, RecordingContext& c, std::string& error)
{
    if (json.size() > kMaxContextBytes)
        return error = "context file larger than 1 MiB", false;
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(json.data(), static_cast<qsizetype>(json.size())), &pe);
    if (!doc.isObject())
        return error = "context file is not JSON: " + pe.errorString().toStdString(), false;
    const QJsonObject o = doc.object();
    if (o.value("format").toString() != kContextFormat)
        return error = std::string("context file is not of the format ") + kContextFormat, false;
    RecordingContext r;
    r.program = o.value("program").toString().toStdString();
    r.started = o.value("started").toString().toStdString();
    r.localOffset = o.value("localOffset").toString().toStdString();
    const QJsonObject csv = o.value("csv").toObject();
    // Any separator other than ';' is read as ',', and a decimal comma counts only beside ';'.
    r.format.separator = csv.value("separator").toString() == ";" ? ';' : ',';
    r.format.decimalComma = r.format.separator == ';' && csv.value("decimalComma").toBool();
    const QJsonObject s = o.value("sensor").toObject();
    r.model = s.value("model").toString().toStdString();
    r.firmware = s.value("firmware").toString().toStdString();
    r.firmwareText = s.value("firmwareText").toString().toStdString();
    // A missing key, a wrong type, a fraction or a number outside 16 bits all give the fallback
    // without a note.
    auto u16 = [&](const char* key, uint16_t fallback) {
        const double v = s.value(key).toDouble(fallback);
        return v >= 0 && v <= 65535 && v == std::floor(v) ? static_cast<uint16_t>(v) : fallback;
    };
    r.ccdtype = u16("ccdtype", 0);
    r.hwtype = u16("hwtype", 0);
    r.virtPixel = u16("virtualPixels", 4096);
    // A missing key means 4096 silently. One that is present but unusable also gives 4096 but is
    // noted, and that note makes BandOfContext call the band unknown. Zero passes u16 above and is
    // caught only here.
    if (const std::string why = UnusableNumber(s.value("virtualPixels"), 1, 65535); s.contains("virtualPixels") && !why.empty()) {
        r.unusable.push_back("virtualPixels: " + why);
        r.virtPixel = 4096;
    }
    r.port = s.value("port").toString().toStdString();
    // Limited before the cast, so a huge number in the file cannot overflow the integer.
    r.baud = static_cast<long>(std::clamp(s.value("baud").toDouble(0), 0.0, 1e7));
    // Parameters in the order of the parameter set (a JSON object has none of its own).
    const QJsonObject p = o.value("parameters").toObject();
    // Only keys of the parameter set are looked up, so others in the file are ignored. A value
    // that cannot be used goes to unusable and never to parameters.
    for (const ParaField& f : kParaFields) {
        if (!p.contains(f.key))
            continue;
        const QJsonValue v = p.value(f.key);
        if (const std::string why = UnusableNumber(v, f.u16 ? 0.0 : -2147483648.0, f.u16 ? 65535.0 : 2147483647.0);
            !why.empty())
            r.unusable.push_back(std::string(f.key) + ": " + why);
        else
            r.parameters.emplace_back(f.key, static_cast<long long>(v.toDouble()));
    }
    if (o.contains("parameterChanges"))
        ParseParameterChanges(o.value("parameterChanges"), r);
    c = std::move(r);
    return true;
}

BandHistory BandsOfContext(const RecordingContext& c, std::vector<std::string>* why)
{
    // The first band comes from the set at the start, and each change that alters the band adds
    // another. The reasons in why cover the start's values and the change list.
    BandHistory h = OneBand(BandOfContext(c, why));
    h.front().time = c.started;
    if (why)
        for (const std::string& u : c.unusable)
            if (u.starts_with(kChangesKey))
                why->push_back(u);
    // A change holds only some keys, so each is laid over this running copy and the band is
    // computed from the full set. c itself stays as it is.
    RecordingContext now = c; // the set in force, change by change
    now.changes.clear();
    for (const ParameterChange& ch : c.changes) {
        ToleranceBand b;
        b.virtPixel = c.virtPixel;
        b.umSlope = 0;
        if (!ch.unknown) {
            for (const auto& [key, value] : ch.parameters) {
                const auto at = std::find_if(now.parameters.begin(), now.parameters.end(),
                                             [&](const auto& p) { return p.first == key; });
                if (at != now.parameters.end())
                    at->second = value;
                else
                    now.parameters.emplace_back(key, value);
                // A usable value replaces one of the start that was not.
                std::erase_if(now.unusable, [&](const std::string& u) { return u.starts_with(key + ":"); });
            }
            // Called without why, since the start's problems were already reported by the first
            // call.
            b = BandOfContext(now);
        }
        if (SameBand(h.back().band, b))
            continue; // another field changed: the band judges on
        h.push_back({ch.seconds, b, ch.time, ch.cause});
        // What follows an unknown change has no known set to build on, so the last band holds to
        // the end.
        if (ch.unknown)
            break;
    }
    return h;
}

ToleranceBand BandOfContext(const RecordingContext& c, std::vector<std::string>* why)
{
    // A key that is absent leaves the default of its field. Only Teach-Value is required for a
    // known band.
    ToleranceBand b;
    b.virtPixel = c.virtPixel;
    bool teach = false, spoilt = false;
    for (const auto& [key, value] : c.parameters) {
        if (key == "Teach-Value")
            b.teach = static_cast<uint16_t>(value), teach = true;
        else if (key == "Upper-Tolerance")
            b.upperTolerance = static_cast<uint16_t>(value);
        else if (key == "Lower-Tolerance")
            b.lowerTolerance = static_cast<uint16_t>(value);
        else if (key == "um-Slope")
            b.umSlope = value > 0 ? static_cast<uint32_t>(value) : 0;
    }
    // The values of the band that are there but cannot be used: no band is better than a wrong one.
    for (const std::string& u : c.unusable) {
        // The colon belongs to the match. Notes about changes begin with parameterChanges, so they
        // do not spoil the band of the start.
        const bool ofBand = u.starts_with("Teach-Value:") || u.starts_with("Upper-Tolerance:") ||
                            u.starts_with("Lower-Tolerance:") || u.starts_with("virtualPixels:");
        const bool slope = u.starts_with("um-Slope:");
        if (ofBand || slope) {
            spoilt = spoilt || ofBand;
            if (slope)
                b.umSlope = 0;
            if (why)
                why->push_back(u + (slope ? " (no millimetres)" : " (no tolerance band)"));
        }
    }
    // A scale of zero or less is a valid number and so is not among the unusable ones. It needs
    // its own message.
    for (const auto& [key, value] : c.parameters)
        if (key == "um-Slope" && value <= 0 && why)
            why->push_back("um-Slope: " + std::to_string(value) + " is no scale (no millimetres)");
    // A bad um-Slope does not count here: the band still judges pixels, and only the millimetres
    // are lost.
    b.known = teach && !spoilt;
    return b;
}

// ---- reading -------------------------------------------------------------------------------------

bool ParseRecordedRow(std::string_view line, const RecordFormat& f, RecordedRow& r, std::string& why)
{
    const std::vector<std::string_view> v = Split(line, f.separator);
    // Tested before any field is read, because the code below uses fixed indices up to 14.
    if (v.size() != kFields)
        return why = Counted(static_cast<long long>(v.size()), "field") + ", not " + std::to_string(kFields), false;
    r = RecordedRow{};
    if (!LooksIso(v[0]))
        return why = "time is not ISO 8601", false;
    r.wallTime = std::string(v[0]);
    if (!ParseSeconds(v[1], f, r.seconds))
        return why = "t (s) is not a number of seconds", false;
    // The tolerance column tells the two kinds of row apart: a gap has its text where a frame has
    // its verdict.
    if (v[6].starts_with(kGapPrefix))
        return ParseGapFields(v, f, r, why);
    return ParseFrameFields(v, f, r, why);
}

RecordingReader::RecordingReader(RowFn onRow) : onRow_(std::move(onRow)) {}

void RecordingReader::Problem(long line, std::string reason)
{
    // Every problem is counted, but only the first kMaxRecordingProblems keep their text, so a
    // file of bad rows cannot fill memory.
    ++read_.problemCount;
    if (read_.problems.size() < kMaxRecordingProblems)
        read_.problems.push_back({line, std::move(reason)});
}

// Blocks may end anywhere, as pending_ carries an unfinished line to the next call: "ab" and then
// "c\nd" give the line "abc" and leave "d" waiting. Finish must follow the last block.
void RecordingReader::Feed(std::string_view bytes)
{
    if (read_.truncated)
        return;
    // The block that crosses the limit is cut to what still fits. Later calls return at once, so
    // the problem below is reported once.
    if (bytes_ + static_cast<int64_t>(bytes.size()) > kMaxRecordingBytes) {
        bytes = bytes.substr(0, static_cast<size_t>(kMaxRecordingBytes - bytes_));
        read_.truncated = true;
    }
    bytes_ += static_cast<int64_t>(bytes.size());
    while (!bytes.empty()) {
        const size_t nl = bytes.find('\n');
        const std::string_view part = bytes.substr(0, nl);
        if (!overlong_) {
            const size_t room = kMaxRecordingLine - pending_.size();
            // The text of a line that is too long is dropped and the rest skipped up to its
            // newline, so memory stays bounded. overlong_ then tells Line to report it.
            if (part.size() > room)
                overlong_ = true, pending_.clear();
            else
                pending_.append(part);
        }
        if (nl == std::string_view::npos)
            break;
        Line(pending_);
        pending_.clear();
        overlong_ = false;
        bytes.remove_prefix(nl + 1);
    }
    if (read_.truncated)
        Problem(read_.lines + 1, "the file is larger than 1 GiB: the rest is not read");
}

void RecordingReader::Finish()
{
    // Handles a last line without a newline. A file that ends in one leaves nothing pending and
    // gets no extra empty row, and a second call does nothing.
    if (!pending_.empty() || overlong_)
        Line(pending_);
    pending_.clear();
    overlong_ = false;
}

void RecordingReader::Line(std::string_view line)
{
    // Headers and skipped lines count too, so the numbers in problems and rows match the file.
    const long n = ++read_.lines;
    if (overlong_) {
        ++read_.skipped;
        return Problem(n, "line longer than " + std::to_string(kMaxRecordingLine) + " bytes");
    }
    if (n == 1 && line.starts_with("\xEF\xBB\xBF")) // a spreadsheet's byte-order mark
        line.remove_prefix(3);
    // Removes the rest of a CR LF line end, which would otherwise spoil the last field.
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    if (n == 1) {
        read_.header = IsHeader(line, read_.format) || StreamHeader(line);
        if (read_.header)
            return;
        // No return here: the first line is then tried as a row itself, so a file without a header
        // does not lose its first frame.
        Problem(1, "no recording header: rows are read as ',' separated");
    }
    RecordedRow r;
    std::string why;
    // streamColumns_ is filled only by an accepted stream header, so being empty means the
    // recorder's own layout.
    const bool parsed = !line.empty() && (streamColumns_.empty() ? ParseRecordedRow(line, read_.format, r, why)
                                                                 : StreamRow(line, r, why));
    if (line.empty())
        why = "empty line";
    else if (parsed && r.kind == RowKind::Frame && r.seconds < lastSeconds_)
        why = streamColumns_.empty() ? "t (s) goes back in time" : "time_s goes back in time"; // a history keeps time in order
    if (!why.empty()) { // a row that failed to parse always says why
        ++read_.skipped;
        return Problem(n, why);
    }
    r.line = n;
    if (r.kind == RowKind::Frame) {
        // Only accepted frames move this time. After 5.0 a frame at 3.0 is skipped, and the next
        // at 5.1 is compared with 5.0. Gap rows are neither checked nor remembered.
        lastSeconds_ = r.seconds;
        ++read_.frames;
    } else {
        ++read_.gaps;
    }
    if (onRow_)
        onRow_(r);
}

// The header of `dravctl stream --csv`: "frame,time_s," and then its columns by name.
bool RecordingReader::StreamHeader(std::string_view line)
{
    if (!line.starts_with("frame,time_s,"))
        return false;
    const std::vector<std::string_view> names = Split(line, ',');
    std::vector<int8_t> columns(names.size(), kUnread);
    std::array<bool, kStreamFields> seen{};
    // Starts at 1, so the frame number in column 0 stays unread. If a name occurs twice, the first
    // column is used.
    for (size_t i = 1; i < names.size(); ++i)
        for (int f = 0; f < kStreamFields; ++f)
            if (names[i] == kStreamNames[size_t(f)] && !seen[size_t(f)]) {
                columns[i] = static_cast<int8_t>(f);
                seen[size_t(f)] = true;
            }
    for (const StreamField f : kStreamNeeded)
        if (!seen[size_t(f)])
            return false;
    // Nothing is stored until the needed columns are found, so a refused header leaves the reader
    // on the recorder's layout.
    streamColumns_ = std::move(columns);
    read_.source = RecordingSource::Stream;
    read_.format = RecordFormat{};
    return true;
}

// A row of `dravctl stream --csv`: whole numbers (seconds with a decimal point), no wall time,
// no verdict.
bool RecordingReader::StreamRow(std::string_view line, RecordedRow& r, std::string& why) const
{
    const std::vector<std::string_view> v = Split(line, ',');
    if (v.size() != streamColumns_.size())
        return why = Counted(static_cast<long long>(v.size()), "field") + ", not " + std::to_string(streamColumns_.size()), false;
    r = RecordedRow{};
    // The stream carries no verdict, so VerdictOf has to judge these rows by a band.
    r.judged = false;
    // In the order of StreamField. The three null entries are time, micrometres and inputs, which
    // have branches of their own below and never reach the write through this table.
    uint16_t* const words[kStreamFields] = {nullptr, &r.edgeCount, &r.ledge, &r.redge, &r.mvalue, nullptr,
                                            &r.diagState, &r.paperTrigger, &r.anaMax, &r.anaMin, nullptr,
                                            &r.videoMax};
    for (size_t i = 0; i < v.size(); ++i) {
        const int f = streamColumns_[i];
        if (f == kUnread)
            continue;
        const char* name = kStreamNames[size_t(f)];
        unsigned long x = 0;
        if (f == kTime) {
            if (!ParseSeconds(v[i], RecordFormat{}, r.seconds))
                return why = "time_s is not a number of seconds", false;
        } else if (f == kMicrometres) {
            if (!ParseUnsigned(v[i], UINT32_MAX, x))
                return why = "position_um is not a number 0..4294967295", false;
            r.umValue = static_cast<uint32_t>(x);
        } else if (!ParseUnsigned(v[i], 65535, x)) {
            return why = std::string(name) + " is not a number 0..65535", false;
        } else if (f == kInputs) {
            // x was filled by the condition of the branch above. Bits beyond the lowest two are
            // dropped, so 7 becomes 3.
            r.inState = static_cast<uint8_t>(x & 3); // IN0 and the paper trigger input, as the window keeps them
        } else {
            *words[f] = static_cast<uint16_t>(x);
        }
    }
    return true;
}

bool ReadContextOf(const std::string& recordingPath, RecordingContext& c, std::string& error, bool* refused)
{
    error.clear();
    if (refused)
        *refused = false;
    const std::string path = ContextPathOf(recordingPath);
    QFile side;
    std::string why;
    const int opened = OpenFileToRead(path, side, why);
    // A missing context file is no error: the result is false with an empty error text, which is
    // how callers tell it from a file that could not be used.
    if (opened == UIE_FILE_NOT_FOUND)
        return false;
    if (opened == UIE_NOT_REGULAR) {
        if (refused)
            *refused = true;
        return error = FileRefusal(path, opened, why), false;
    }
    if (opened != UIE_NO_ERROR)
        return error = "context file " + path + " cannot be read: " + why, false;
    // One byte more than allowed is read, so the parser's size check can tell a file that is too
    // large from one that just fits.
    const QByteArray text = side.read(kMaxContextBytes + 1);
    if (!ParseRecordingContext(std::string_view(text.constData(), static_cast<size_t>(text.size())), c, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

bool ReadRecordingFile(const std::string& path, const RecordingReader::RowFn& onRow, RecordingRead& read,
                       RecordingContext* context, bool* hasContext)
{
    read = RecordingRead{};
    const bool stdinput = path == "-";
    if (hasContext)
        *hasContext = false;
    // The context first: one that is no file refuses the recording before a row is read.
    std::string contextError;
    // Standard input has no path, so no context file is looked for beside it.
    if (context && !stdinput) {
        bool refused = false;
        const bool has = ReadContextOf(path, *context, contextError, &refused);
        if (refused) {
            read.refused = contextError;
            return false;
        }
        // A context that failed to parse does not stop the reading. Its error is kept and added to
        // the problems at the end.
        if (hasContext)
            *hasContext = has;
    }
    QFile file;
    if (stdinput) {
        if (!file.open(stdin, QIODevice::ReadOnly)) {
            read.refused = "standard input: " + file.errorString().toStdString();
            return false;
        }
    } else if (std::string why; const int opened = OpenFileToRead(path, file, why)) {
        read.refused = FileRefusal(path, opened, why);
        return false;
    }
    RecordingReader reader(onRow);
    std::vector<char> buf(64 * 1024);
    bool ok = true;
    for (;;) {
        const qint64 n = file.read(buf.data(), static_cast<qint64>(buf.size()));
        if (n < 0) {
            // Rows already read have gone to the callback and stay valid. The result is false and
            // the reason is added below.
            ok = false;
            break;
        }
        if (n == 0)
            break;
        reader.Feed(std::string_view(buf.data(), static_cast<size_t>(n)));
        if (reader.Result().truncated)
            break;
    }
    // Must come before the result is taken, or the last line without a newline would be missing
    // from rows and counts.
    reader.Finish();
    read = reader.Result();
    if (!ok) {
        read.problems.push_back({read.lines, "reading stopped: " + file.errorString().toStdString()});
        ++read.problemCount;
    }
    if (!contextError.empty()) {
        read.problems.push_back({0, contextError});
        ++read.problemCount;
    }
    return ok;
}

Tolerance VerdictOf(const RecordedRow& r, const ToleranceBand* band)
{
    // A verdict from the file wins over the band. A row without one is judged by a known band and
    // otherwise counts as Ok.
    if (r.judged)
        return r.verdict;
    return band && band->known ? JudgeTolerance(r.mvalue, *band) : Tolerance::Ok;
}

Tolerance VerdictInForce(const RecordedRow& r, const BandHistory& bands)
{
    if (bands.empty())
        return VerdictOf(r, nullptr);
    const ToleranceBand& b = bands[StretchAt(bands, r.seconds)].band;
    // Unlike VerdictOf, a known band wins here even over a recorded verdict. Where the band is
    // unknown, the recorded verdict is the best there is.
    return b.known ? JudgeTolerance(r.mvalue, b) : VerdictOf(r, nullptr);
}

bool LoadRecording(const std::string& path, History& history, RecordingRead& read, RecordingContext* context,
                   bool* hasContext, const ToleranceBand* rejudge, const ToleranceBand* unjudged,
                   const BandHistory* inForce)
{
    // The old content goes before the file is opened, so a refused file leaves the history empty.
    history.Clear();
    // With rejudge one band judges all frames, so the recorded stretches must not be set or the
    // statistics by band would use them instead.
    if (inForce && !rejudge)
        history.SetBands(*inForce);
    return ReadRecordingFile(
        path,
        [&](const RecordedRow& r) {
            if (r.kind == RowKind::Gap) {
                history.AppendGap(r.seconds);
                return;
            }
            // The order of precedence is rejudge, then the bands in force at the row's time, then
            // the recorded verdict with unjudged as the band for rows that have none.
            const Tolerance state = rejudge   ? JudgeTolerance(r.mvalue, *rejudge)
                                    : inForce ? VerdictInForce(r, *inForce)
                                              : VerdictOf(r, unjudged);
            // The reader has already skipped frames that go back in time, which Append would
            // refuse. The false is no loss, since the history marks this frame itself after
            // AppendGap.
            history.Append({r.seconds, r.umValue, r.mvalue, state, false});
        },
        read, context, hasContext);
}
