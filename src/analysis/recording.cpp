/*
 * Writes measurement recordings as separated text with a JSON context file beside them, and reads
 * both back. Reading runs from ReadRecordingFile through RecordingReader, where Feed rebuilds
 * lines from arbitrary pieces, Line classifies each one, and ParseRecordedRow turns it into a row
 * for the callback. A line that fails is counted and reported, and reading goes on. The header on
 * the first line decides how later rows are split. Finish has to follow the last Feed, or a final
 * line without a newline is lost. LoadRecording sends the accepted rows into a History.
 */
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

#include "params/parameter.h"

namespace {

// The columns after the time, as the header names them; the writer and the reader both go by
// this table.
constexpr std::array<const char*, 14> kColumns = {
    "t (s)", "left edge (px)", "right edge (px)", "value (px)", "value (mm)", "tolerance", "edges",
    "diagnostics (hex)", "video max (ADC)", "analog max (px)", "analog min (px)", "paper trigger (ADC)", "IN0",
    "paper trigger input"};
// The name stays as older readers know it; the values say UTC with their "Z".
constexpr const char* kTimeColumn = "time (ISO 8601)";
// Without the closing bracket, so a header whose time column goes on differently after "8601" is
// still recognised.
constexpr const char* kTimeColumnPrefix = "time (ISO 8601";
// 15: the wall time and the 14 columns above, so kColumns[i] names field i + 1 of a split row.
constexpr size_t kFields = kColumns.size() + 1;
constexpr std::string_view kGapPrefix = "GAP until ";
constexpr const char* kContextFormat = "drav-recording/1";

// A decimal comma goes only with ';' between the fields.
bool DecimalComma(const RecordFormat& f) { return f.decimalComma && f.separator == ';'; }

void AppendFixed(std::string& out, double v, int decimals, const RecordFormat& f)
{
    char buf[64];
    // to_chars writes '.' whatever the locale, so a decimal comma is put in afterwards.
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
    // 12345 gives 12 and 345, so "12.345"; 5 gives "0.005", where the zero padding matters.
    AppendInt(out, um / 1000);
    out += DecimalComma(f) ? ',' : '.';
    char frac[4];
    std::snprintf(frac, sizeof frac, "%03u", static_cast<unsigned>(um % 1000));
    out += frac;
}

std::vector<std::string_view> Split(std::string_view line, char sep)
{
    // Empty fields are kept, so n separators give n + 1 fields, and an empty line gives one. There
    // is no quoting. The views point into line, which must outlive them.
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
    // from_chars takes no sign or leading space for an unsigned type, and the end pointer test
    // refuses trailing text. out is written only on success.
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
    // The separator alone decides here: a ';' file may use either mark, while in a ',' file a
    // comma would already have split the field.
    const size_t mark = s.find_first_of(f.separator == ';' ? ".," : ".");
    const std::string_view whole = s.substr(0, mark);
    const std::string_view frac = mark == std::string_view::npos ? std::string_view() : s.substr(mark + 1);
    // Twelve whole digits scaled by up to six places stay below 10^18, so v cannot overflow. A
    // digit is needed on both sides of a mark: ".5" and "5." are refused.
    if (whole.empty() || whole.size() > 12 || frac.size() > 12 || (mark != std::string_view::npos && frac.empty()))
        return false;
    const auto digits = [](std::string_view d) { return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; }); };
    if (!digits(whole) || !digits(frac))
        return false;
    uint64_t v = 0;
    for (const char c : whole)
        v = v * 10 + static_cast<uint64_t>(c - '0');
    // Missing places count as zeros: "1.5" with three decimals becomes 1500.
    for (size_t i = 0; i < static_cast<size_t>(decimals); ++i)
        v = v * 10 + (i < frac.size() ? static_cast<uint64_t>(frac[i] - '0') : 0);
    // The first dropped digit alone decides: "1.2345" with three decimals gives 1234 and then
    // 1235. The limit is tested after this step, so rounding cannot carry a value past it.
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
    // The limit is 3.6e15 microseconds, below 2^53, so the count converts to double exactly and
    // only the division rounds.
    uint64_t us = 0;
    if (!ParseFixed(s, f, 6, uint64_t{3600} * 1000000 * 1000000, us))
        return false;
    out = static_cast<double>(us) / 1e6;
    return true;
}

// ISO 8601 as the recorder writes it: date, 'T', time, and 'Z' or an offset.
bool LooksIso(std::string_view s)
{
    // The length test comes first because the index tests need at least 11 characters; 20 is a
    // time to the second with 'Z'. Only the shape is checked, not whether such a day or hour
    // exists.
    if (s.size() < 20 || s.size() > 35 || s[4] != '-' || s[7] != '-' || s[10] != 'T')
        return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '-' || c == ':' || c == '.' || c == 'T' || c == 'Z' || c == '+';
    });
}

// v must hold kFields fields, which ParseRecordedRow has checked. Each failure sets why and yields
// false through the comma operator; r may then be partly filled.
bool ParseFrameFields(const std::vector<std::string_view>& v, const RecordFormat& f, RecordedRow& r, std::string& why)
{
    uint16_t* const words[] = {&r.ledge, &r.redge, &r.mvalue};
    static const char* const kWordNames[] = {"left edge", "right edge", "value (px)"};
    for (size_t i = 0; i < 3; ++i)
        if (!ParseU16(v[2 + i], *words[i]))
            return why = std::string(kWordNames[i]) + " is not a number 0..65535", false;
    uint64_t um = 0;
    if (!ParseFixed(v[5], f, 3, UINT32_MAX, um))
        return why = "value (mm) is not a number of millimetres", false;
    // Fits, because ParseFixed was given UINT32_MAX as its limit: "12.345" arrives as 12345
    // micrometres.
    r.umValue = static_cast<uint32_t>(um);
    if (v[6] == "OK")
        r.verdict = Tolerance::Ok;
    else if (v[6] == "HIGH")
        r.verdict = Tolerance::High;
    else if (v[6] == "LOW")
        r.verdict = Tolerance::Low;
    else
        return why = "tolerance is not OK, HIGH, LOW or a gap", false;
    // The null entry holds the place of field 8, the hexadecimal diagnostics, so that i keeps
    // matching both the field and its column name.
    uint16_t* const more[] = {&r.edgeCount, nullptr, &r.videoMax, &r.anaMax, &r.anaMin, &r.paperTrigger};
    for (size_t i = 0; i < 6; ++i) {
        if (!more[i])
            continue;
        if (!ParseU16(v[7 + i], *more[i]))
            return why = std::string(kColumns[6 + i]) + " is not a number 0..65535", false;
    }
    const std::string_view hex = v[8];
    unsigned diag = 0;
    // from_chars does not accept a "0x" prefix, so it is tested apart and skipped. At most four
    // digits remain, which fit 16 bits.
    if (hex.size() < 3 || hex.size() > 6 || hex.substr(0, 2) != "0x" ||
        std::from_chars(hex.data() + 2, hex.data() + hex.size(), diag, 16).ptr != hex.data() + hex.size())
        return why = "diagnostics is not 0x and up to four hex digits", false;
    r.diagState = static_cast<uint16_t>(diag);
    r.inState = 0;
    for (size_t i = 0; i < 2; ++i) {
        if (v[13 + i] != "0" && v[13 + i] != "1")
            return why = std::string(kColumns[12 + i]) + " is not 0 or 1", false;
        // Field 13 becomes bit 0 and field 14 bit 1, the same bits RecordRowText writes out; "0"
        // and "1" in that order give 2.
        r.inState |= static_cast<uint8_t>((v[13 + i] == "1") << i);
    }
    return true;
}

// "GAP until <time> (<seconds> s)", every value column empty.
bool ParseGapFields(const std::vector<std::string_view>& v, const RecordFormat& f, RecordedRow& r, std::string& why)
{
    // The caller has seen the prefix in field 6, so cutting it off stays within the text.
    std::string_view text = v[6].substr(kGapPrefix.size());
    const size_t open = text.find(" (");
    if (open == std::string_view::npos || !text.ends_with(" s)"))
        return why = "gap is not \"GAP until <time> (<seconds> s)\"", false;
    r.gapUntil = std::string(text.substr(0, open));
    // Five characters go: two of " (" and three of " s)". For "T (12.5 s)" open is 1 and the
    // length is 10 - 1 - 5 = 4, "12.5". The two marks cannot overlap, so the length never goes
    // below zero.
    const std::string_view len = text.substr(open + 2, text.size() - open - 5);
    if (!LooksIso(r.gapUntil) || !ParseSeconds(len, f, r.gapSeconds))
        return why = "gap is not \"GAP until <time> (<seconds> s)\"", false;
    // Fields 0 and 1 are the row's own time, and field 6 is the gap text.
    for (size_t i = 2; i < kFields; ++i)
        if (i != 6 && !v[i].empty())
            return why = "a gap row carries values", false;
    // Set last, once the whole row has passed; ParseFrameFields leaves kind at its default.
    r.kind = RowKind::Gap;
    return true;
}

bool IsHeader(std::string_view line, RecordFormat& f)
{
    if (!line.starts_with(kTimeColumnPrefix))
        return false;
    for (const char sep : {',', ';'}) {
        // The right separator is the one that gives exactly 15 fields. The time column was matched
        // by its prefix only, so the comparison starts at the second field.
        const std::vector<std::string_view> v = Split(line, sep);
        if (v.size() != kFields)
            continue;
        if (!std::equal(kColumns.begin(), kColumns.end(), v.begin() + 1))
            return false;
        f.separator = sep;
        // The header does not state the decimal mark, so ';' is taken to mean a comma; ParseFixed
        // accepts a point there too.
        f.decimalComma = sep == ';';
        return true;
    }
    return false;
}

// A JSON string in ASCII: the text read as UTF-8 (a byte that is none becomes U+FFFD), every
// character outside printable ASCII as \uXXXX, so what JSON reads back is what was meant.
std::string JsonText(std::string_view text)
{
    const QString q = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    std::string out = "\"";
    // The loop goes by UTF-16 units, so a character beyond U+FFFF comes out as two escapes, a
    // surrogate pair, as JSON expects.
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

} // namespace

// ---- writing -------------------------------------------------------------------------------------

std::string RecordHeaderText(const RecordFormat& f)
{
    // The time column is written in full here, while IsHeader asks only for its prefix.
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
    // Milliseconds are kept, so a row read to the microsecond and written again may move by up to
    // half a millisecond.
    AppendFixed(row, r.seconds, 3, f);
    if (r.kind == RowKind::Gap) {
        // Five separators after field 1 leave fields 2 to 5 empty and put the gap text into field
        // 6, the tolerance column. The 8 that follow the text bring the row to 14 separators, 15
        // fields, as ParseRecordedRow demands.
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
    // Goes from the highest four bits to the lowest, so there are always four digits: 163 gives
    // "0x00A3".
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
    // In UTC this form ends in 'Z' and carries milliseconds, which LooksIso accepts.
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
}

// ---- context file --------------------------------------------------------------------------------

std::string ContextPathOf(const std::string& recordingPath) { return recordingPath + ".json"; }

std::string RecordingContextJson(const RecordingContext& c)
{
    // The text is put together by hand, which keeps the parameters in their given order; a
    // QJsonObject would sort them by key.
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
    j += c.parameters.empty() ? "}\n}\n" : "\n  }\n}\n";
    return j;
}

bool ParseRecordingContext(std::string_view json, RecordingContext& c, std::string& error)
{
    // Refused before parsing, so an oversized text costs no JSON work.
    if (json.size() > kMaxContextBytes)
        return error = "context file larger than 1 MiB", false;
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(json.data(), static_cast<qsizetype>(json.size())), &pe);
    if (!doc.isObject())
        return error = "context file is not JSON: " + pe.errorString().toStdString(), false;
    const QJsonObject o = doc.object();
    if (o.value("format").toString() != kContextFormat)
        return error = std::string("context file is not of the format ") + kContextFormat, false;
    // Filled apart and moved into c only at the end, so a refused file leaves the caller's context
    // as it was. A missing member is no error: Qt gives an empty string or object for it, and
    // numbers take their fallback.
    RecordingContext r;
    r.program = o.value("program").toString().toStdString();
    r.started = o.value("started").toString().toStdString();
    r.localOffset = o.value("localOffset").toString().toStdString();
    const QJsonObject csv = o.value("csv").toObject();
    r.format.separator = csv.value("separator").toString() == ";" ? ';' : ',';
    // A decimal comma is ignored with any separator but ';', the same rule DecimalComma applies
    // when writing.
    r.format.decimalComma = r.format.separator == ';' && csv.value("decimalComma").toBool();
    const QJsonObject s = o.value("sensor").toObject();
    r.model = s.value("model").toString().toStdString();
    r.firmware = s.value("firmware").toString().toStdString();
    r.firmwareText = s.value("firmwareText").toString().toStdString();
    auto u16 = [&](const char* key, uint16_t fallback) {
        const double v = s.value(key).toDouble(fallback);
        // A fraction, a negative or a value above 65535 gives the fallback: virtualPixels of 70000
        // is read as 4096.
        return v >= 0 && v <= 65535 && v == std::floor(v) ? static_cast<uint16_t>(v) : fallback;
    };
    r.ccdtype = u16("ccdtype", 0);
    r.hwtype = u16("hwtype", 0);
    r.virtPixel = u16("virtualPixels", 4096);
    r.port = s.value("port").toString().toStdString();
    // Clamped before the cast, so a huge number cannot leave the range of long.
    r.baud = static_cast<long>(std::clamp(s.value("baud").toDouble(0), 0.0, 1e7));
    // Parameters in the order of the parameter set (a JSON object has none of its own).
    const QJsonObject p = o.value("parameters").toObject();
    // Keys that are not in the parameter set are dropped, and so is a value that is no whole
    // number or does not fit its field's type. The rest of the context is still read.
    for (const ParaField& f : kParaFields) {
        const QJsonValue v = p.value(f.key);
        const double x = v.toDouble(std::nan(""));
        if (v.isDouble() && x == std::floor(x) && x >= (f.u16 ? 0.0 : -2147483648.0) &&
            x <= (f.u16 ? 65535.0 : 2147483647.0))
            r.parameters.emplace_back(f.key, static_cast<long long>(x));
    }
    c = std::move(r);
    return true;
}

ToleranceBand BandOfContext(const RecordingContext& c)
{
    ToleranceBand b;
    b.virtPixel = c.virtPixel;
    // The band counts as known only when a Teach-Value was recorded, since the tolerances are
    // relative to it. The other keys may be absent and then keep the defaults of ToleranceBand.
    bool teach = false;
    for (const auto& [key, value] : c.parameters) {
        if (key == "Teach-Value")
            b.teach = static_cast<uint16_t>(value), teach = true;
        else if (key == "Upper-Tolerance")
            b.upperTolerance = static_cast<uint16_t>(value);
        else if (key == "Lower-Tolerance")
            b.lowerTolerance = static_cast<uint16_t>(value);
        else if (key == "um-Slope")
            b.umSlope = static_cast<uint32_t>(value);
    }
    b.known = teach;
    return b;
}

// ---- reading -------------------------------------------------------------------------------------

bool ParseRecordedRow(std::string_view line, const RecordFormat& f, RecordedRow& r, std::string& why)
{
    const std::vector<std::string_view> v = Split(line, f.separator);
    if (v.size() != kFields)
        return why = std::to_string(v.size()) + " fields, not " + std::to_string(kFields), false;
    // Cleared after the field count has passed, so nothing of an earlier row stays in a reused r.
    r = RecordedRow{};
    if (!LooksIso(v[0]))
        return why = "time is not ISO 8601", false;
    r.wallTime = std::string(v[0]);
    if (!ParseSeconds(v[1], f, r.seconds))
        return why = "t (s) is not a number of seconds", false;
    // The tolerance field tells the two kinds of row apart.
    if (v[6].starts_with(kGapPrefix))
        return ParseGapFields(v, f, r, why);
    return ParseFrameFields(v, f, r, why);
}

RecordingReader::RecordingReader(RowFn onRow) : onRow_(std::move(onRow)) {}

void RecordingReader::Problem(long line, std::string reason)
{
    // Every problem is counted, but only the first kMaxRecordingProblems are kept, which bounds
    // the memory a badly damaged file can take.
    ++read_.problemCount;
    if (read_.problems.size() < kMaxRecordingProblems)
        read_.problems.push_back({line, std::move(reason)});
}

void RecordingReader::Feed(std::string_view bytes)
{
    if (read_.truncated)
        return;
    // The piece that crosses the limit is cut to what still fits. Later calls return at the top,
    // so the problem below is reported once.
    if (bytes_ + static_cast<int64_t>(bytes.size()) > kMaxRecordingBytes) {
        bytes = bytes.substr(0, static_cast<size_t>(kMaxRecordingBytes - bytes_));
        read_.truncated = true;
    }
    bytes_ += static_cast<int64_t>(bytes.size());
    while (!bytes.empty()) {
        const size_t nl = bytes.find('\n');
        const std::string_view part = bytes.substr(0, nl);
        if (!overlong_) {
            // pending_ holds the unfinished line between calls, so the result does not depend on
            // where the input was cut. It never grows past kMaxRecordingLine: a longer line is
            // dropped and its bytes are skipped up to the next newline.
            const size_t room = kMaxRecordingLine - pending_.size();
            if (part.size() > room)
                overlong_ = true, pending_.clear();
            else
                pending_.append(part);
        }
        if (nl == std::string_view::npos)
            break;
        // Line reads overlong_, so the flag may be cleared only after this call.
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
    // After a closing newline pending_ is empty, so no extra empty line is counted. An overlong
    // last line has an empty pending_ too and needs the flag to be reported.
    if (!pending_.empty() || overlong_)
        Line(pending_);
    pending_.clear();
    overlong_ = false;
}

void RecordingReader::Line(std::string_view line)
{
    // Every line ends as exactly one of header, frame, gap or skipped, so those counts add up to
    // lines.
    const long n = ++read_.lines;
    if (overlong_) {
        ++read_.skipped;
        return Problem(n, "line longer than " + std::to_string(kMaxRecordingLine) + " bytes");
    }
    if (n == 1 && line.starts_with("\xEF\xBB\xBF")) // a spreadsheet's byte-order mark
        line.remove_prefix(3);
    // Lets files with CR LF line ends through; the '\r' would otherwise spoil the last field.
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    if (n == 1) {
        read_.header = IsHeader(line, read_.format);
        if (read_.header)
            return;
        Problem(1, "no recording header: rows are read as ',' separated");
    }
    // Only frames are held to the time order, and equal times pass. A gap row neither obeys
    // lastSeconds_ nor moves it.
    RecordedRow r;
    std::string why;
    if (line.empty())
        why = "empty line";
    else if (ParseRecordedRow(line, read_.format, r, why) && r.kind == RowKind::Frame && r.seconds < lastSeconds_)
        why = "t (s) goes back in time"; // a history keeps time in order
    if (!why.empty()) { // a row that failed to parse always says why
        ++read_.skipped;
        return Problem(n, why);
    }
    r.line = n;
    if (r.kind == RowKind::Frame) {
        // Moved only by an accepted frame, so a refused row does not affect those after it.
        lastSeconds_ = r.seconds;
        ++read_.frames;
    } else {
        ++read_.gaps;
    }
    if (onRow_)
        onRow_(r);
}

bool ReadContextOf(const std::string& recordingPath, RecordingContext& c, std::string& error)
{
    // A missing context file gives false with an empty error; one that is there but cannot be used
    // gives false with a reason. Callers tell the two apart by error.
    error.clear();
    const std::string path = ContextPathOf(recordingPath);
    QFile side(QString::fromStdString(path));
    if (!side.exists())
        return false;
    if (!side.open(QIODevice::ReadOnly))
        return error = "context file " + path + " cannot be read: " + side.errorString().toStdString(), false;
    // One byte more than allowed is enough for ParseRecordingContext to see that the file is too
    // large, without reading it whole.
    const QByteArray text = side.read(kMaxContextBytes + 1);
    if (!ParseRecordingContext(std::string_view(text.constData(), static_cast<size_t>(text.size())), c, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

// The result says whether the bytes could be read to the end or the size limit, not whether the
// rows were good: bad lines and a bad context file appear only in read.problems.
bool ReadRecordingFile(const std::string& path, const RecordingReader::RowFn& onRow, RecordingRead& read,
                       RecordingContext* context, bool* hasContext)
{
    QFile file;
    const bool stdinput = path == "-";
    const bool opened = stdinput ? file.open(stdin, QIODevice::ReadOnly)
                                 : (file.setFileName(QString::fromStdString(path)), file.open(QIODevice::ReadOnly));
    if (!opened) {
        read = RecordingRead{};
        read.problems.push_back({0, file.errorString().toStdString()});
        read.problemCount = 1;
        return false;
    }
    RecordingReader reader(onRow);
    std::vector<char> buf(64 * 1024);
    bool ok = true;
    for (;;) {
        const qint64 n = file.read(buf.data(), static_cast<qint64>(buf.size()));
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        reader.Feed(std::string_view(buf.data(), static_cast<size_t>(n)));
        if (reader.Result().truncated)
            break;
    }
    // Also runs after a read error, so what arrived before it is still counted and delivered.
    reader.Finish();
    read = reader.Result();
    if (!ok) {
        read.problems.push_back({read.lines, "reading stopped: " + file.errorString().toStdString()});
        ++read.problemCount;
    }
    if (hasContext)
        *hasContext = false;
    // Standard input has no path beside which a context file could lie.
    if (context && !stdinput) {
        std::string error;
        const bool has = ReadContextOf(path, *context, error);
        if (hasContext)
            *hasContext = has;
        if (!error.empty()) {
            read.problems.push_back({0, error});
            ++read.problemCount;
        }
    }
    return ok;
}

bool LoadRecording(const std::string& path, History& history, RecordingRead& read, RecordingContext* context,
                   bool* hasContext, const ToleranceBand* rejudge)
{
    // Cleared before the file is opened, so a failed load leaves an empty history, not the
    // previous one.
    history.Clear();
    return ReadRecordingFile(
        path,
        [&](const RecordedRow& r) {
            if (r.kind == RowKind::Gap) {
                history.AppendGap(r.seconds);
                return;
            }
            // Without rejudge the verdict written at the time of measuring stands. Frames arrive
            // in time order because the reader has already skipped any that go back, as Append
            // requires.
            const Tolerance state = rejudge ? JudgeTolerance(r.mvalue, *rejudge) : r.verdict;
            history.Append({r.seconds, r.umValue, r.mvalue, state, false});
        },
        read, context, hasContext);
}
