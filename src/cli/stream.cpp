// stream and video: measurement frames and the video profile as rows.
//
// A row comes only from a measurement frame the sensor sent (start word 85, code word 8):
// frames of another kind, and garbage that the line check of a frame let through, are
// counted as bad frames and never printed or recorded.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "link/com232.h"
#include "link/ops.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {

struct Column {
    const char* csv;  // CSV header, with its unit
    const char* json; // JSON key
    long long (*value)();
};

const Column kStreamColumns[] = {
    {"edges", "edges", [] { return static_cast<long long>(edcnt); }},
    {"left_edge_px", "leftEdgePx", [] { return static_cast<long long>(Ledge); }},
    {"right_edge_px", "rightEdgePx", [] { return static_cast<long long>(Redge); }},
    {"position_px", "positionPx", [] { return static_cast<long long>(Mvalue); }},
    {"position_um", "positionUm", [] { return static_cast<long long>(umValue); }},
    {"diagnostics", "diagnostics", [] { return static_cast<long long>(diagstate); }},
    {"eval_start_px", "evalStartPx", [] { return static_cast<long long>(mvstart); }},
    {"eval_end_px", "evalEndPx", [] { return static_cast<long long>(mvend); }},
    {"paper_trigger", "paperTrigger", [] { return static_cast<long long>(anaPTrig); }},
    {"analog_max", "analogMax", [] { return static_cast<long long>(anaMax); }},
    {"analog_min", "analogMin", [] { return static_cast<long long>(anaMin); }},
    {"inputs", "inputs", [] { return static_cast<long long>(instate); }},
    {"video_max", "videoMax", [] { return static_cast<long long>(videoMax); }},
    {"dynamic_threshold", "dynamicThreshold", [] { return static_cast<long long>(dynthd); }},
};

// A sensor that answers every request with a frame of another kind would hold a stream
// limited by a count forever.
constexpr int kMaxBadInARow = 20;

// Rows to a CSV file, to stdout as CSV ("-"), as text or as JSON Lines. The file is opened
// (and an existing one replaced, with --force) only when the first row is there.
class RowSink {
public:
    RowSink(const CliOptions& o, std::vector<std::string> csvHeader, std::vector<std::string> jsonKeys)
        : o_(o), csv_(o.file), header_(std::move(csvHeader)), keys_(std::move(jsonKeys))
    {
    }
    ~RowSink()
    {
        if (file_)
            std::fclose(file_);
    }
    // False when the row could not be written (the reason is on stderr then).
    bool Row(const std::vector<std::string>& cells)
    {
        if (csv_.empty())
            return o_.json ? JsonRow(cells) : Out(Joined(cells, " ") + "\n") && OutFlush();
        if (csv_ == "-")
            return (started_ || Out(Joined(header_, ",") + "\r\n")) && (started_ = true) &&
                   Out(Joined(cells, ",") + "\r\n") && OutFlush();
        if (!file_ && !Open())
            return false;
        const std::string line = Joined(cells, ",") + "\r\n";
        if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() || std::fflush(file_) != 0)
            return Failed();
        return true;
    }
    bool Close()
    {
        if (!file_)
            return true;
        const bool ok = std::fclose(file_) == 0;
        file_ = nullptr;
        return ok || Failed();
    }

private:
    static std::string Joined(const std::vector<std::string>& cells, const char* sep)
    {
        std::string line;
        for (size_t i = 0; i < cells.size(); ++i)
            line += (i ? sep : "") + cells[i];
        return line;
    }
    bool JsonRow(const std::vector<std::string>& cells)
    {
        std::string line = "{\"type\": \"row\"";
        for (size_t i = 0; i < cells.size() && i < keys_.size(); ++i)
            line += ", " + Json(keys_[i]) + ": " + cells[i];
        return Out(line + "}\n") && OutFlush();
    }
    bool Open()
    {
        file_ = std::fopen(csv_.c_str(), "wb");
        if (!file_)
            return Failed();
        const std::string head = Joined(header_, ",") + "\r\n";
        return std::fwrite(head.data(), 1, head.size(), file_) == head.size() || Failed();
    }
    bool Failed()
    {
        Fail(o_, "write " + csv_, std::strerror(errno), 0);
        return false;
    }

    const CliOptions& o_;
    std::string csv_;
    std::vector<std::string> header_, keys_;
    std::FILE* file_ = nullptr;
    bool started_ = false;
};

// "--name VALUE" pairs of a subcommand, --force beside them; anything else is a usage error.
int TakeOptions(CliOptions& o, const std::vector<std::string>& names, std::vector<std::pair<std::string, std::string>>& out)
{
    for (size_t i = 0; i < o.args.size(); ++i) {
        const std::string& a = o.args[i];
        bool known = false;
        for (const std::string& n : names)
            known = known || a == n;
        if (!known || i + 1 >= o.args.size())
            return UsageError(o.command + ": unexpected " + a);
        out.emplace_back(a, o.args[++i]);
    }
    return kExitDone;
}

// An existing recording is not replaced without --force; a device or FIFO never.
int CheckCsv(const CliOptions& o)
{
    if (o.file.empty() || o.file == "-")
        return kExitDone;
    std::string why;
    if (!RegularOrAbsent(o.file, &why)) {
        std::fprintf(stderr, "dravctl: write %s: %s\n", o.file.c_str(), why.c_str());
        return kExitFile;
    }
    if (std::FILE* f = std::fopen(o.file.c_str(), "rb"); f && (std::fclose(f), !o.force)) {
        std::fprintf(stderr, "dravctl: write %s: the file exists (--force replaces it once the first row is there)\n",
                     o.file.c_str());
        return kExitFile;
    }
    return kExitDone;
}

std::string Seconds(double s)
{
    char t[32];
    std::snprintf(t, sizeof t, "%.3f", s);
    return t;
}

struct Health {
    long rows = 0, bad = 0, timeouts = 0;
    double seconds = 0.0;
};

void PrintHealth(const CliOptions& o, const Health& h)
{
    const double rate = h.seconds > 0.0 ? h.rows / h.seconds : 0.0;
    // A measurement costs a 36-byte request and a 36-byte answer, 10 bits a byte.
    const double load = rate * 72.0 * 10.0 / static_cast<double>(BaudRateOfIndex(rs232baudrate));
    if (o.json) {
        Outf("{\"type\": \"summary\", \"frames\": %ld, \"badFrames\": %ld, \"timeouts\": %ld, \"seconds\": %.3f, "
             "\"framesPerSecond\": %.1f, \"lineLoad\": %.3f}\n",
             h.rows, h.bad, h.timeouts, h.seconds, rate, load);
        OutFlush();
    } else {
        std::fprintf(stderr,
                     "dravctl: %s: stream: %ld frames in %.1f s (%.1f a second, %.0f %% of the line), %ld bad frames, "
                     "%ld time-outs\n",
                     o.device.c_str(), h.rows, h.seconds, rate, load * 100.0, h.bad, h.timeouts);
    }
}

} // namespace

// ---- stream ---------------------------------------------------------------------------------------

int ParseStream(CliOptions& o)
{
    std::vector<std::string> args;
    for (const std::string& a : o.args)
        if (a == "--force")
            o.force = true;
        else
            args.push_back(a);
    o.args = args;
    std::vector<std::pair<std::string, std::string>> opts;
    if (const int r = TakeOptions(o, {"--count", "--seconds", "--csv"}, opts); r != kExitDone)
        return r;
    for (const auto& [name, value] : opts) {
        char* end = nullptr;
        if (name == "--count") {
            o.count = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || o.count < 1 || o.count > 1000000000)
                return UsageError("stream: --count needs a number above 0");
        } else if (name == "--seconds") {
            o.seconds = std::strtod(value.c_str(), &end);
            if (value.empty() || *end != '\0' || !(o.seconds > 0.0) || o.seconds > 1e9)
                return UsageError("stream: --seconds needs seconds above 0");
        } else {
            o.file = value;
        }
    }
    if (o.count == 0 && o.seconds == 0.0)
        o.count = 10;
    return CheckCsv(o);
}

int CmdStream(const CliOptions& o)
{
    std::vector<std::string> header = {"frame", "time_s"}, keys = {"frame", "time"};
    for (const Column& c : kStreamColumns) {
        header.push_back(c.csv);
        keys.push_back(c.json);
    }
    RowSink sink(o, header, keys);
    Health h;
    int code = kExitDone, badInARow = 0;
    const uint32_t framesBefore = rx_frames;
    const double start = Timer();
    HoldSignalsForStream(true);
    while ((o.count == 0 || h.rows < o.count) && (o.seconds == 0.0 || Timer() - start < o.seconds) &&
           !StopRequested()) {
        if (PushGETRAW() != 8) {
            ++h.timeouts;
            code = Fail(o, "stream frame " + std::to_string(h.rows + 1), "Timeout RS232-Line!", kExitSensor);
            break;
        }
        if (!rx_measurement) {
            if (++badInARow >= kMaxBadInARow) {
                code = Fail(o, "stream", "the sensor answers with frames that are not measurements", kExitSensor);
                break;
            }
            continue;
        }
        badInARow = 0;
        ++h.rows;
        CopyPPtoRAW36();
        std::vector<std::string> cells = {std::to_string(h.rows), Seconds(Timer() - start)};
        for (const Column& c : kStreamColumns)
            cells.push_back(std::to_string(c.value()));
        if (!sink.Row(cells)) {
            code = kExitFile;
            break;
        }
    }
    HoldSignalsForStream(false);
    h.seconds = Timer() - start;
    h.bad = static_cast<long>(rx_frames - framesBefore) - h.rows;
    if (!sink.Close() && code == kExitDone)
        code = kExitFile;
    PrintHealth(o, h);
    return code;
}

// ---- video ----------------------------------------------------------------------------------------

int ParseVideo(CliOptions& o)
{
    std::vector<std::pair<std::string, std::string>> opts;
    if (const int r = TakeOptions(o, {"--csv"}, opts); r != kExitDone)
        return r;
    for (const auto& [name, value] : opts)
        o.file = value;
    return CheckCsv(o);
}

int CmdVideo(const CliOptions& o)
{
    if (PushGETRAW() != 8 || !rx_measurement)
        return Fail(o, "measurement frame", "Timeout RS232-Line!", kExitSensor);
    CopyPPtoRAW36();
    struct Table {
        uint16_t selector;
        const char* step;
    };
    for (const Table& t : {Table{0, "video profile"}, Table{1, "stored threshold"}, Table{3, "stored low limit"}}) {
        src_flag = t.selector;
        if (!ReadTableBlocks(t.selector))
            return Fail(o, t.step, std::string(TextOf(szStatus)), kExitSensor);
    }
    RowSink sink(o, {"sample", "pixel", "profile", "threshold", "low_limit"},
                 {"sample", "pixel", "profile", "threshold", "lowLimit"});
    for (size_t i = 0; i < adcbuf.size(); ++i)
        if (!sink.Row({std::to_string(i), std::to_string(static_cast<long>(xArray[i])), std::to_string(adcbuf[i]),
                       std::to_string(thdArrayEE[i]), std::to_string(thdArrayVLIMIT[i])}))
            return kExitFile;
    return sink.Close() ? kExitDone : kExitFile;
}
