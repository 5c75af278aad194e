// stream and video: measurement frames and the video profile as rows.
//
// A row comes only from a measurement frame the sensor sent (code word 8, whatever its start):
// frames of another kind, and garbage that the line check of a frame let through, are
// counted as bad frames and never printed or recorded. Each row carries its tolerance verdict
// against the band the sensor holds: the stream reads the parameter set from RAM before its
// first request, and a set it cannot read ends it before any row, so no verdict, row or MQTT
// message is ever judged against the program's defaults.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "link/com232.h"
#include "link/ops.h"
#include "params/parameter.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "publish/mqtt.h"

namespace {

// Streams measurement frames and reads the video profile, writing both as rows through RowSink.
// The Parse functions check options, broker settings and the CSV target; the Cmd functions then
// ask the sensor for frames, copy each accepted one into the link globals and build the cells from
// those. A stream can also publish to MQTT: StartPublishing runs before the first request,
// measurements are handed over inside the loop, and StopPublishing runs after it, so that its
// counts reach the closing summary. The broker listener works through the file-level pointer to
// the options, which is set only while publishing.
struct Column {
    const char* csv;  // CSV header, with its unit
    const char* json; // JSON key
    long long (*value)();
};

// The verdict of the frame just unpacked: the position against the sensor's band, as the
// displays colour it and MQTT publishes it.
const char* Verdict()
{
    return ToleranceState(Mvalue, parameter.teachValue, parameter.upperTolerance, parameter.lowerTolerance,
                          ccdvirtpixel);
}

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
    // The band the verdict is judged against: the teach value from the frame, the tolerances
    // from the set read before the stream.
    {"teach_px", "teachPx", [] { return static_cast<long long>(parameter.teachValue); }},
    {"upper_tolerance_px", "upperTolerancePx", [] { return static_cast<long long>(parameter.upperTolerance); }},
    {"lower_tolerance_px", "lowerTolerancePx", [] { return static_cast<long long>(parameter.lowerTolerance); }},
};

// A sensor that answers every request with a frame of another kind would hold a stream
// limited by a count forever.
constexpr int kMaxBadInARow = 20;

// Rows to a CSV file, to stdout as CSV ("-"), as text or as JSON Lines. The file is opened
// (and an existing one replaced, with --force) only when the first row is there; CSV and
// text get the header with the first row (text not with --no-header).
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
        if (csv_.empty() && o_.json)
            return JsonRow(cells);
        // Text: the columns named above the first row, for a reader without the manual.
        if (csv_.empty())
            return (started_ || o_.noHeader || Out(Joined(header_, " ") + "\n")) && (started_ = true) &&
                   Out(Joined(cells, " ") + "\n") && OutFlush();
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
        // Opened as the check before the stream found it: a FIFO or device put in its place
        // meanwhile is refused, never waited on.
        int fd = -1;
        std::string why;
        if (const int opened = OpenFileToWrite(csv_, fd, why); opened != UIE_NO_ERROR) {
            Fail(o_, "write " + csv_, FileRefusal(csv_, opened, why), 0);
            return false;
        }
        if (!(file_ = fdopen(fd, "wb"))) {
            CloseFile(fd);
            return Failed();
        }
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
        // An option in last place, without a value, gets the same message as an unknown one.
        // --force is not known here either: ParseStream removes it beforehand.
        if (!known || i + 1 >= o.args.size())
            return UsageError(o.command + ": unexpected " + a);
        // The increment takes the value, and the loop's own step then moves past it. Repeated
        // options are kept in order, so the last one wins when the caller assigns them.
        out.emplace_back(a, o.args[++i]);
    }
    return kExitDone;
}

// --force and --no-header, wherever they stand among the subcommand's arguments. (A password
// option never gets here: main refuses it first.)
void TakeFlags(CliOptions& o)
{
    std::vector<std::string> args;
    for (const std::string& a : o.args)
        if (a == "--force")
            o.force = true;
        else if (a == "--no-header")
            o.noHeader = true;
        else
            args.push_back(a);
    o.args = args;
}

// An existing recording is not replaced without --force; a device or FIFO never.
int CheckCsv(const CliOptions& o)
{
    if (o.file.empty() || o.file == "-")
        return kExitDone;
    std::string why;
    // Comes before the fopen below, which could block on a FIFO.
    if (!RegularOrAbsent(o.file, &why)) {
        std::fprintf(stderr, "dravctl: write %s: %s\n", o.file.c_str(), why.c_str());
        return kExitFile;
    }
    // Opening for reading serves as the test for existence. The comma expression closes the handle
    // in either case, and only then does --force decide.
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

// The loop in CmdStream counts rows and timeouts; seconds and bad are worked out after it, and
// StopPublishing fills mqtt and broker.
struct Health {
    long rows = 0, bad = 0, timeouts = 0;
    double seconds = 0.0;
    bool publishing = false;
    MqttStatus mqtt;          // after the publisher stopped
    BrokerState broker{};     // the broker's state when the stream ended
};

// A stream that ends at once may have taken no measurable time; the rate is then 0 instead of a
// division by zero.
double FramesPerSecond(const Health& h) { return h.seconds > 0.0 ? h.rows / h.seconds : 0.0; }

// A measurement costs a 36-byte request and a 36-byte answer, 10 bits a byte.
double LineLoad(double rate) { return rate * 72.0 * 10.0 / static_cast<double>(BaudRateOfIndex(rs232baudrate)); }

void PrintHealth(const CliOptions& o, const Health& h)
{
    const double rate = FramesPerSecond(h);
    const double load = LineLoad(rate);
    if (o.json) {
        std::string mqtt;
        if (h.publishing)
            mqtt = ", \"mqttPublished\": " + std::to_string(h.mqtt.published) + ", \"mqttDropped\": " +
                   std::to_string(h.mqtt.dropped) + ", \"mqttBroker\": " + Json(BrokerStateName(h.broker));
        Outf("{\"type\": \"summary\", \"frames\": %ld, \"badFrames\": %ld, \"timeouts\": %ld, \"seconds\": %.3f, "
             "\"framesPerSecond\": %.1f, \"lineLoad\": %.3f%s}\n",
             h.rows, h.bad, h.timeouts, h.seconds, rate, load, mqtt.c_str());
        OutFlush();
    } else {
        std::string mqtt;
        if (h.publishing)
            mqtt = "; MQTT: " + Counted(h.mqtt.published, "message") + " published, " +
                   std::to_string(h.mqtt.dropped) + " dropped, broker " + BrokerStateName(h.broker);
        std::fprintf(stderr, "dravctl: %s: stream: %s in %.1f s (%.1f a second, %.0f %% of the line), %s, %s%s\n",
                     o.device.c_str(), Counted(h.rows, "frame").c_str(), h.seconds, rate, load * 100.0,
                     Counted(h.bad, "bad frame").c_str(), Counted(h.timeouts, "time-out").c_str(), mqtt.c_str());
    }
}

// ---- publishing to MQTT ---------------------------------------------------------------------------

// Checked before the port opens: the URL (exit 2), the password and CA files (exit 3).
int CheckMqtt(CliOptions& o)
{
    const bool extras = !o.mqttUser.empty() || !o.mqttPasswordFile.empty() || !o.mqttCaFile.empty() || o.mqttQueue;
    if (o.mqttUrl.empty())
        return extras ? UsageError("stream: --mqtt-user, --mqtt-password-file, --mqtt-cafile and --mqtt-queue go "
                                   "with --mqtt URL")
                      : kExitDone;
    MqttTarget target;
    std::string why;
    if (!ParseMqttUrl(o.mqttUrl, target, why))
        return UsageError("stream: --mqtt: " + why);
    if (!o.mqttCaFile.empty() && !target.tls)
        return UsageError("stream: --mqtt-cafile goes with an mqtts:// URL");
    const std::string user = o.mqttUser.empty() ? target.user : o.mqttUser;
    if (!o.mqttPasswordFile.empty()) {
        if (user.empty())
            return UsageError("stream: a password needs a user (--mqtt-user, or user@ in the URL)");
        if (!ReadMqttPasswordFile(o.mqttPasswordFile, o.mqttPassword, why)) {
            std::fprintf(stderr, "dravctl: %s\n", why.c_str());
            return kExitFile;
        }
    } else if (!user.empty()) {
        o.mqttPassword = MqttPasswordFromEnvironment();
    }
    if (std::string caWhy; !o.mqttCaFile.empty() && !CheckMqttCaFile(o.mqttCaFile, caWhy)) {
        std::fprintf(stderr, "dravctl: %s\n", caWhy.c_str());
        return kExitFile;
    }
    return kExitDone;
}

// Null while no stream is publishing, which makes ReportBroker return without a word. The options
// must outlive the publishing, as only their address is kept.
const CliOptions* reporting = nullptr; // the stream's options, for the broker's state changes
// The state last printed, kept so that a repeated notice does not print a second line.
BrokerState reported = BrokerState::Off;
bool brokerSeen = false; // connected once in this stream

// A stderr line each time the broker goes, returns or refuses: a stream left running says so.
void ReportBroker()
{
    const MqttStatus st = MqttStatusNow();
    if (!reporting || st.state == reported || st.state == BrokerState::Off || st.state == BrokerState::Connecting)
        return;
    const bool back = brokerSeen;
    brokerSeen = brokerSeen || st.state == BrokerState::Connected;
    reported = st.state;
    const std::string dropped = Counted(st.dropped, "message") + " dropped so far";
    const std::string held =
        "holding up to " + Counted(reporting->mqttQueue ? reporting->mqttQueue : long(kMqttQueueDefault), "message") +
        ", the oldest dropped beyond";
    std::string what;
    if (st.state == BrokerState::Connected)
        what = back ? "broker back, publishing again (" + dropped + ")" : "broker answers, publishing";
    else if (st.state == BrokerState::Refused)
        what = "refused: " + st.reason + "; retrying, " + held;
    else
        what = "broker " + std::string(back ? "gone" : "not reachable") + " (" + st.reason +
               "); streaming on and reconnecting, " + held;
    Fail(*reporting, "mqtt " + st.url, what, 0);
}

// Connects before the first frame: a broker that refuses us ends the command (exit 8), one
// that does not answer yet leaves the stream to go on while the publisher keeps trying.
int StartPublishing(const CliOptions& o)
{
    MqttConfig c;
    std::string why;
    ParseMqttUrl(o.mqttUrl, c.target, why); // checked by the parse already
    if (!o.mqttUser.empty())
        c.target.user = o.mqttUser;
    c.password = o.mqttPassword;
    c.caFile = o.mqttCaFile;
    c.caFileOption = "--mqtt-cafile FILE";
    c.queueCapacity = o.mqttQueue ? static_cast<size_t>(o.mqttQueue) : kMqttQueueDefault;
    c.clientName = "dravctl";
    if (!MqttStart(c, why))
        return Fail(o, "mqtt " + MqttUrlText(c.target), why, kExitBroker);
    reporting = &o;
    reported = BrokerState::Connecting;
    brokerSeen = false;
    SetMqttListener(ReportBroker);
    if (MqttAwaitFirstAnswer(5.0) == BrokerState::Refused) {
        const MqttStatus st = MqttStatusNow();
        MqttStop(0.0);
        reporting = nullptr;
        return Fail(o, "mqtt " + st.url, "refused: " + st.reason, kExitBroker);
    }
    if (MqttStatusNow().state == BrokerState::Connecting)
        Fail(o, "mqtt " + MqttUrlText(c.target), "no answer from the broker yet; streaming on, publishing once it answers",
             0);
    ReportBroker();
    return kExitDone;
}

// Stops the publisher; what it could not deliver makes the exit code 8, said on stderr.
void StopPublishing(const CliOptions& o, Health& h, int& code)
{
    h.broker = MqttStatusNow().state;
    MqttStop(2.0);
    reporting = nullptr;
    h.mqtt = MqttStatusNow();
    if (h.mqtt.dropped > 0) {
        Fail(o, "mqtt " + h.mqtt.url, std::to_string(h.mqtt.dropped) + " of " +
                                          std::to_string(h.mqtt.dropped + h.mqtt.published) + " " +
                                          Noun(h.mqtt.dropped + h.mqtt.published, "message") +
                                          " not delivered to the broker", kExitBroker);
        if (code == kExitDone)
            code = kExitBroker;
    }
}

} // namespace

// ---- stream ---------------------------------------------------------------------------------------

int ParseStream(CliOptions& o)
{
    TakeFlags(o);
    std::vector<std::pair<std::string, std::string>> opts;
    if (const int r = TakeOptions(o, {"--count", "--seconds", "--csv", "--mqtt", "--mqtt-user", "--mqtt-password-file",
                                      "--mqtt-cafile", "--mqtt-queue"},
                                  opts);
        r != kExitDone)
        return r;
    for (const auto& [name, value] : opts) {
        char* end = nullptr;
        if (name == "--mqtt") {
            o.mqttUrl = value;
        } else if (name == "--mqtt-user") {
            o.mqttUser = value;
            if (value.empty())
                return UsageError("stream: --mqtt-user needs a name");
        } else if (name == "--mqtt-password-file") {
            o.mqttPasswordFile = value;
        } else if (name == "--mqtt-cafile") {
            o.mqttCaFile = value;
        } else if (name == "--mqtt-queue") {
            o.mqttQueue = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || o.mqttQueue < 1 || o.mqttQueue > long(kMqttQueueMax))
                return UsageError("stream: --mqtt-queue needs a number of messages 1.." +
                                  std::to_string(kMqttQueueMax));
        } else if (name == "--count") {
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
    if (const int r = CheckMqtt(o); r != kExitDone)
        return r;
    return CheckCsv(o);
}

int CmdStream(const CliOptions& o)
{
    std::vector<std::string> header = {"frame", "time_s"}, keys = {"frame", "time"};
    for (const Column& c : kStreamColumns) {
        header.push_back(c.csv);
        keys.push_back(c.json);
    }
    header.push_back("tolerance");
    keys.push_back("tolerance");
    RowSink sink(o, header, keys);
    // Every row is judged, and MQTT's sensor message shows the set: both from the sensor.
    if (!ReadParameterSet(Memory::Ram))
        return Fail(o, "get from RAM before the stream",
                    std::string(TextOf(szStatus)) + " (the verdicts need the sensor's tolerances)", kExitSensor);
    Health h;
    h.publishing = !o.mqttUrl.empty();
    if (h.publishing)
        if (const int r = StartPublishing(o); r != kExitDone)
            return r;
    int code = kExitDone, badInARow = 0;
    const uint32_t framesBefore = rx_frames;
    const double start = Timer();
    double healthShown = start;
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
        if (h.publishing) {
            MqttPublishMeasurement(h.rows);
            if (const double now = Timer(); now - healthShown >= 1.0) {
                healthShown = now;
                StreamHealth figures;
                figures.frames = h.rows;
                figures.timeouts = h.timeouts;
                figures.badFrames = static_cast<long>(rx_frames - framesBefore) - h.rows;
                figures.seconds = now - start;
                figures.framesPerSecond = h.rows / figures.seconds;
                figures.lineLoad = LineLoad(figures.framesPerSecond);
                MqttPublishHealth(figures);
            }
        }
        std::vector<std::string> cells = {std::to_string(h.rows), Seconds(Timer() - start)};
        for (const Column& c : kStreamColumns)
            cells.push_back(std::to_string(c.value()));
        cells.push_back(o.json && o.file.empty() ? Json(Verdict()) : Verdict());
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
    if (h.publishing)
        StopPublishing(o, h, code);
    PrintHealth(o, h);
    return code;
}

// ---- video ----------------------------------------------------------------------------------------

int ParseVideo(CliOptions& o)
{
    TakeFlags(o);
    std::vector<std::pair<std::string, std::string>> opts;
    if (const int r = TakeOptions(o, {"--csv"}, opts); r != kExitDone)
        return r;
    for (const auto& [name, value] : opts)
        o.file = value;
    return CheckCsv(o);
}

int CmdVideo(const CliOptions& o)
{
    // A frame without data (code word 0) answers the request but carries no measurement: the
    // video's maximum and threshold need one, so it is asked for again, as a stream does.
    for (int bad = 0;; ++bad) {
        if (PushGETRAW() != 8)
            return Fail(o, "measurement frame", "Timeout RS232-Line!", kExitSensor);
        if (rx_measurement)
            break;
        if (bad + 1 >= kMaxBadInARow)
            return Fail(o, "measurement frame", "the sensor answers with frames that are not measurements",
                        kExitSensor);
    }
    CopyPPtoRAW36();
    struct Table {
        uint16_t selector;
        const char* step;
    };
    for (const Table& t : {Table{0, "video profile"}, Table{1, "stored threshold"}, Table{3, "stored low limit"}}) {
        src_flag = t.selector;
        if (!ReadTableBlocks(t.selector))
            return Fail(o, t.step, LastStatusText(), kExitSensor);
    }
    RowSink sink(o, {"sample", "pixel", "profile", "threshold", "low_limit"},
                 {"sample", "pixel", "profile", "threshold", "lowLimit"});
    for (size_t i = 0; i < adcbuf.size(); ++i)
        if (!sink.Row({std::to_string(i), std::to_string(static_cast<long>(xArray[i])), std::to_string(adcbuf[i]),
                       std::to_string(thdArrayEE[i]), std::to_string(thdArrayVLIMIT[i])}))
            return kExitFile;
    return sink.Close() ? kExitDone : kExitFile;
}
