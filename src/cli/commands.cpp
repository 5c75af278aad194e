// The subcommands of dravctl: each runs the library's exchanges and prints what came back.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "cli/cli.h"
#include "link/com232.h"
#include "link/portscan.h"
#include "params/inifile.h"
#include "params/parafile.h"
#include "params/parameter.h"
#include "platform/clock.h"
#include "platform/serial.h"
#include "platform/ui.h" // FileToArray only: the number files are Qt Core

namespace {

using Args = std::vector<std::string>;

std::string Quoted(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        // The cast matters where char is signed: without it a UTF-8 byte such as 0xC3 would be
        // negative, count as below 0x20 and be escaped as a control character.
        if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Accepts a decimal number only if it fills the whole text and lies in lo..hi; "12x" and "" fail.
// strtol clamps an overflowing number to the ends of long, which the range test then rejects as
// long as lo and hi lie inside them. On failure out keeps its old value.
bool ParseLong(const std::string& text, long lo, long hi, long& out)
{
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

// Returns the exit code so that a parser can report and leave in one statement. The text goes to
// stderr, which keeps stdout free for results.
int UsageError(const std::string& why)
{
    std::fprintf(stderr, "dravctl: %s\nTry 'dravctl --help'.\n", why.c_str());
    return kExitUsage;
}

// Returns a copy, so the text of a failed step survives later exchanges that rewrite szStatus.
std::string Status() { return std::string(TextOf(szStatus)); }

// Flushes both queues, sends the request with pp as data words, waits for the answer frame.
bool Ask(uint16_t command, uint16_t argument)
{
    // Flushing and clearing rx_flag must come before the request: done afterwards, they could
    // throw away the answer itself. Callers fill pp first, as the request carries whatever it
    // holds.
    FlushInQ(rs232port);
    FlushOutQ(rs232port);
    rx_flag = 0;
    SendRequest(command, argument);
    return AwaitRx(1, Timer());
}

// Both halves from RAM or EEPROM into `parameter`.
bool ReadSet(bool eeprom)
{
    // Each half is copied out of the receive data before the next one is requested. If half 1
    // fails, `parameter` already holds half 0, so callers must not use the set after a false
    // return.
    for (uint16_t half = 0; half < 2; ++half) {
        FlushInQ(rs232port);
        FlushOutQ(rs232port);
        if (!ExchangeHalf(eeprom ? CMD_GET_EEPROM : CMD_GET_RAM, half, "Waiting for parameter-frame ...")) {
            CopyText(szStatus, "Timeout-RS-232...");
            return false;
        }
        CopyPPtoVars(half);
    }
    return true;
}

// Line check, firmware text and hardware frame; the served family with supported firmware
// only. Leaves the identification record filled as far as it came.
int Identify(const CliOptions& o, std::string& family, bool& served)
{
    // Stays false until the last check has passed, so every early return reports the sensor as not
    // served.
    served = false;
    if (CheckComLine(o.com) != 1)
        return Fail(o, "line check", Status(), kExitSensor);
    // The order of the steps counts: the firmware text decides the family, and only a served
    // family is asked for its hardware frame, which has to be in before softversion is compared.
    LinkDelay(0.05);
    if (GetVERSIONInfo() < 72)
        return Fail(o, "firmware text", "Error reading firmware-info!", kExitSensor);
    const Family& f = FamilyOf(TextOf(szVersion));
    // Cuts trailing dashes off the prefix, so "AB--" would become "AB". It is set before the
    // refusal below so that a caller can still name the family of a refused sensor.
    family = f.prefix.empty() ? "unknown" : std::string(f.prefix.substr(0, f.prefix.find_last_not_of('-') + 1));
    if (f.result != kServed)
        return Fail(o, "identify", "refused: firmware \"" + std::string(TextOf(szVersion)) + "\" is not of this family",
                    kExitSensor);
    LinkDelay(0.05);
    if (GetHARDWAREInfo() == 0)
        return Fail(o, "hardware frame", "Error reading HARDWARE-info!", kExitSensor);
    // softversion counts hundredths: 310 is firmware 3.10, so 309 is refused and 310 passes.
    if (softversion < 310)
        return Fail(o, "identify", "refused: firmware " + std::to_string(softversion) + " is older than 3.10",
                    kExitSensor);
    served = true;
    return kExitDone;
}

// Takes the model from the first line of the table row for ccdtype and hwtype, so the hardware
// frame must have been read. A missing row, a null first line or one of only dashes and spaces
// gives "unknown".
std::string ModelName()
{
    const ModelRow* row = FindModelRow(ccdtype, hwtype);
    if (!row || !row->lines[0])
        return "unknown";
    const std::string s = row->lines[0]; // "-------- K-VEM-QA-50 --------"
    // Trims dashes and blanks at both ends only, so dashes inside the name stay. In the sample
    // line b is 9 and e is 19, which gives the 11 characters "K-VEM-QA-50".
    const auto b = s.find_first_not_of("- "), e = s.find_last_not_of("- ");
    return b == std::string::npos ? "unknown" : s.substr(b, e - b + 1);
}

// Splits hundredths into major and two-digit minor: 310 gives "3.10" and 405 gives "4.05". The
// largest uint16_t gives "655.35", well within the buffer.
std::string Version(uint16_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%02u", v / 100u, v % 100u);
    return buf;
}

// Prints what is known even when identification fails, and still returns the failure code. JSON
// output is one object in every case; the text form stays empty on stdout if the family was never
// reached.
int CmdIdentify(const CliOptions& o)
{
    std::string family;
    bool served = false;
    const int code = Identify(o, family, served);
    // A sensor refused for its old firmware has already delivered its hardware frame, so
    // softversion is nonzero and its model and pixel count are still shown.
    const bool hw = served || softversion != 0;
    if (o.json) {
        std::printf("{\"device\": %s, \"firmwareText\": %s, \"family\": %s, \"served\": %s", Quoted(o.device).c_str(),
                    Quoted(TextOf(szVersion)).c_str(), Quoted(family).c_str(), served ? "true" : "false");
        if (hw)
            std::printf(", \"model\": %s, \"ccdtype\": %u, \"hwtype\": %u, \"pixels\": %u, \"firmware\": %s, "
                        "\"adcmax\": %u, \"hwclass\": %u",
                        Quoted(ModelName()).c_str(), ccdtype, hwtype, ccdvirtpixel, Quoted(Version(softversion)).c_str(),
                        ADCMAX, HWTYPE);
        std::printf("}\n");
    } else if (!family.empty()) {
        std::printf("device:        %s\nfirmware text: %s\nfamily:        %s (%s)\n", o.device.c_str(),
                    TextOf(szVersion).data(), family.c_str(), served ? "served" : "refused");
        if (hw)
            std::printf("model:         %s (ccdtype %u, hwtype %u)\npixels:        %u\nfirmware:      %s\n"
                        "adc max:       %u\n",
                        ModelName().c_str(), ccdtype, hwtype, ccdvirtpixel, Version(softversion).c_str(), ADCMAX);
    }
    return code;
}

// ---- parameter set ------------------------------------------------------------------------

uint32_t ValueOf(const ParameterSet& s, const ParaField& f)
{
    // A field is described by two member pointers, and u16 wins when it is set; otherwise i32 must
    // be. The signed value is converted to unsigned one to one, so comparing two results for
    // equality is exact.
    return f.u16 ? s.*f.u16 : static_cast<uint32_t>(s.*f.i32);
}

// The set in the file dialect (16-bit words unsigned, the 32-bit values signed), or JSON.
void PrintSet(const ParameterSet& s, bool json)
{
    // Remembers the section being printed. Fields of one section must stand next to each other in
    // kParaFields, or its heading would appear twice.
    std::string section;
    if (json)
        std::printf("{");
    for (const ParaField& f : kParaFields) {
        const long long v = f.u16 ? static_cast<long long>(s.*f.u16) : static_cast<long long>(s.*f.i32);
        // In JSON the first section opens directly and each later one first closes its
        // predecessor. Two sections with one field each come out as {"A": {"x": 1}, "B": {"y":
        // 2}}.
        if (section != f.section) {
            if (json)
                std::printf("%s%s: {", section.empty() ? "" : "}, ", Quoted(f.section).c_str());
            else
                std::printf("%s[%s]\n", section.empty() ? "" : "\n", f.section);
            section = f.section;
        } else if (json) {
            std::printf(", ");
        }
        if (json)
            std::printf("%s: %lld", Quoted(f.key).c_str(), v);
        else
            std::printf("%s = %lld\n", f.key, v);
    }
    // The loop never closes the last section, so two braces are needed here: one for that section
    // and one for the whole object.
    if (json)
        std::printf("}}\n");
}

// Reads the set from RAM, or from EEPROM with --eeprom, and prints it or writes it to the one file
// named. A second file name or an unknown option is a usage error, found before anything is sent
// to the sensor.
int CmdGet(const CliOptions& o, const Args& a)
{
    bool eeprom = false;
    std::string file;
    for (const std::string& s : a) {
        if (s == "--eeprom")
            eeprom = true;
        else if (file.empty() && !s.starts_with("--"))
            file = s;
        else
            return UsageError("get: unexpected " + s);
    }
    SetParameterDefaults(parameter);
    if (!ReadSet(eeprom))
        return Fail(o, eeprom ? "get from EEPROM" : "get from RAM", Status(), kExitSensor);
    if (file.empty()) {
        PrintSet(parameter, o.json);
        return kExitDone;
    }
    // A negative result is the error number. On success the text mode prints nothing, while JSON
    // confirms the file.
    const int r = SendParaToFileI(&parameter, file);
    if (r < 0)
        return Fail(o, "write " + file, "parameter file not written (error " + std::to_string(r) + ")", kExitFile);
    if (o.json)
        std::printf("{\"file\": %s, \"written\": true}\n", Quoted(file).c_str());
    return kExitDone;
}

// Merges the file over the set read from the sensor, repairs the result and sends it in two
// halves. A dry run still identifies and reads the sensor, but stops before the first send
// request.
int CmdSend(const CliOptions& o, const Args& a)
{
    bool eeprom = false, dryRun = false;
    std::string file;
    for (const std::string& s : a) {
        if (s == "--eeprom")
            eeprom = true;
        else if (s == "--dry-run")
            dryRun = true;
        else if (file.empty() && !s.starts_with("--"))
            file = s;
        else
            return UsageError("send: unexpected " + s);
    }
    if (file.empty())
        return UsageError("send needs a parameter file");
    // Trial read whose contents are thrown away: an unreadable file ends the command before any
    // exchange with the sensor.
    IniHandle check = Ini_New(0);
    if (!check || Ini_ReadFromFile(check.get(), file) < 0)
        return Fail(o, "read " + file, "parameter file cannot be read", kExitFile);
    Ini_Dispose(check);
    std::string family;
    bool served = false;
    if (const int r = Identify(o, family, served); r != kExitDone)
        return r;
    // HWTYPE is tested after Identify, which has fetched the hardware frame by then.
    if (HWTYPE != 1 && HWTYPE != 3)
        return Fail(o, "send", "refused: this hardware class takes no parameter files", kExitSensor);
    // What the file does not name keeps the sensor's own value.
    SetParameterDefaults(parameter);
    if (!ReadSet(eeprom))
        return Fail(o, eeprom ? "get from EEPROM" : "get from RAM", Status(), kExitSensor);
    // Works on a copy, so `parameter` keeps the sensor's own values until the merged set is ready
    // to go out.
    ParameterSet set = parameter;
    ReadParaFromFileI(&set, file);
    // Kept from before the repair, so that each changed field can be reported. The reports go to
    // stderr and do not mix with a dry run's output on stdout.
    const ParameterSet asRead = set;
    RepairParameterSet(set, ccdvirtpixel);
    for (const ParaField& f : kParaFields)
        if (ValueOf(asRead, f) != ValueOf(set, f))
            std::fprintf(stderr, "dravctl: %s: repaired %s: %u -> %u\n", o.device.c_str(), f.key, ValueOf(asRead, f),
                         ValueOf(set, f));
    if (dryRun) {
        PrintSet(set, o.json);
        return kExitDone;
    }
    // The assignment replaces the header words too, so startWord is set again after it and
    // argument is set anew for each half.
    parameter = set;
    parameter.startWord = FRAME_START;
    for (uint16_t half = 0; half < 2; ++half) {
        parameter.argument = half;
        FlushInQ(rs232port);
        // The halves are separate requests. A timeout on half 1 leaves half 0 already acknowledged
        // by the sensor, and the message names the half, for example "send PARA1 to EEPROM".
        if (!ExchangeHalf(eeprom ? CMD_SEND_EEPROM : CMD_SEND_RAM, half, "Transmit - Line Ok!"))
            return Fail(o, std::string("send PARA") + char('0' + half) + (eeprom ? " to EEPROM" : " to RAM"),
                        "Timeout-RS-232...", kExitSensor);
    }
    if (o.json)
        std::printf("{\"sent\": true, \"target\": %s}\n", eeprom ? "\"EEPROM\"" : "\"RAM\"");
    else
        std::printf("Transmission successful - Line Ok!\n");
    return kExitDone;
}

// ---- streaming and video ---------------------------------------------------------------------

struct Column {
    const char* name;
    // Evaluated once per row, after the frame has been unpacked. It reads the current globals, so
    // it holds no value of its own.
    std::function<long long()> value;
};

const std::vector<Column>& StreamColumns()
{
    // This one list gives both the header names and the cells of each row, so its order is the
    // column order and a new entry extends both together.
    static const std::vector<Column> cols = {
        {"ledge", [] { return Ledge; }},       {"redge", [] { return Redge; }},
        {"mvalue", [] { return Mvalue; }},     {"um", [] { return umValue; }},
        {"diagstate", [] { return diagstate; }}, {"edges", [] { return edcnt; }},
        {"mvstart", [] { return mvstart; }},   {"mvend", [] { return mvend; }},
        {"ptrig", [] { return anaPTrig; }},    {"anamax", [] { return anaMax; }},
        {"anamin", [] { return anaMin; }},     {"instate", [] { return instate; }},
        {"videomax", [] { return videoMax; }}, {"dynthd", [] { return dynthd; }},
    };
    return cols;
}

// Rows go to a CSV file (with a header) or to stdout (text or JSON lines).
class RowSink {
public:
    // With an empty csv name the file stays closed, and Row takes that as its sign to write to
    // stdout. The header is then not printed; it only supplies the JSON keys. A named file is
    // truncated, and json has no effect on it.
    bool Open(const std::string& csv, const std::vector<std::string>& header, bool json)
    {
        header_ = header;
        json_ = json;
        if (csv.empty())
            return true;
        file_.open(csv, std::ios::out | std::ios::trunc);
        if (!file_)
            return false;
        for (size_t i = 0; i < header.size(); ++i)
            file_ << (i ? "," : "") << header[i];
        file_ << "\r\n";
        return bool(file_.flush());
    }
    // Cells are written without quotes, in JSON too, so they must be numbers. In JSON mode there
    // may be no more cells than header names, because the key is looked up by the cell's index.
    bool Row(const std::vector<std::string>& cells)
    {
        std::ostringstream line;
        for (size_t i = 0; i < cells.size(); ++i) {
            if (file_.is_open())
                line << (i ? "," : "") << cells[i];
            else if (json_)
                line << (i ? ", " : "{") << Quoted(header_[i]) << ": " << cells[i];
            else
                line << (i ? " " : "") << cells[i];
        }
        // Flushing after each row makes a write error show up at the row that caused it, and
        // leaves complete rows in the file if the run ends early.
        if (file_.is_open())
            return bool(file_ << line.str() << "\r\n" << std::flush);
        std::printf("%s%s\n", line.str().c_str(), json_ && !cells.empty() ? "}" : "");
        std::fflush(stdout);
        return true;
    }

private:
    std::vector<std::string> header_;
    bool json_ = false;
    std::ofstream file_;
};

// "--name VALUE" pairs of a subcommand; anything else is a usage error.
bool TakeOptions(const Args& a, std::map<std::string, std::string>& out, const std::vector<std::string>& names,
                 std::string& why)
{
    for (size_t i = 0; i < a.size(); ++i) {
        // An option in last place has no value and is rejected as unexpected, too. The following
        // word is taken as the value whatever it looks like, and a repeated option keeps its last
        // value.
        if (std::find(names.begin(), names.end(), a[i]) == names.end() || i + 1 >= a.size()) {
            why = "unexpected " + a[i];
            return false;
        }
        out[a[i]] = a[i + 1];
        ++i;
    }
    return true;
}

int CmdStream(const CliOptions& o, const Args& a)
{
    std::map<std::string, std::string> opt;
    std::string why;
    if (!TakeOptions(a, opt, {"--count", "--seconds", "--csv"}, why))
        return UsageError("stream: " + why);
    // Zero means no limit, for count and seconds alike. With both given, the stream ends at
    // whichever is reached first.
    long count = 0;
    double seconds = 0.0;
    if (opt.count("--count") && !ParseLong(opt["--count"], 1, 1000000000, count))
        return UsageError("stream: --count needs a number above 0");
    if (opt.count("--seconds")) {
        char* end = nullptr;
        seconds = std::strtod(opt["--seconds"].c_str(), &end);
        // Written as a negated comparison so that "nan", which strtod accepts, is refused as well.
        // An empty value parses as 0 and fails here too.
        if (*end != '\0' || !(seconds > 0.0))
            return UsageError("stream: --seconds needs seconds above 0");
    }
    if (count == 0 && seconds == 0.0)
        count = 10;
    std::vector<std::string> header = {"frame", "time"};
    for (const Column& c : StreamColumns())
        header.push_back(c.name);
    RowSink sink;
    // opt["--csv"] creates an empty entry when the option was not given, and that selects stdout.
    if (!sink.Open(opt["--csv"], header, o.json))
        return Fail(o, "write " + opt["--csv"], "file cannot be written", kExitFile);
    const double start = Timer();
    // The time is checked only before a frame is requested, so a frame begun in time is finished
    // and printed even if it ends past the limit.
    for (long n = 0; (count == 0 || n < count) && (seconds == 0.0 || Timer() - start < seconds); ++n) {
        if (PushGETRAW() != 8)
            return Fail(o, "stream frame " + std::to_string(n + 1), "Timeout RS232-Line!", kExitSensor);
        // Must come before the columns are evaluated, since it unpacks the received frame into the
        // variables they read.
        CopyPPtoRAW36();
        char t[32];
        std::snprintf(t, sizeof t, "%.3f", Timer() - start);
        std::vector<std::string> cells = {std::to_string(n + 1), t};
        for (const Column& c : StreamColumns())
            cells.push_back(std::to_string(c.value()));
        if (!sink.Row(cells))
            return Fail(o, "write " + opt["--csv"], "file cannot be written", kExitFile);
    }
    return kExitDone;
}

// Reads one measurement frame and three tables, then writes one row per sample. All reading is
// done before the output is opened, so a failed exchange leaves an existing CSV file untouched.
int CmdVideo(const CliOptions& o, const Args& a)
{
    std::map<std::string, std::string> opt;
    std::string why;
    if (!TakeOptions(a, opt, {"--csv"}, why))
        return UsageError("video: " + why);
    std::string family;
    bool served = false;
    if (const int r = Identify(o, family, served); r != kExitDone)
        return r;
    if (PushGETRAW() != 8)
        return Fail(o, "measurement frame", "Timeout RS232-Line!", kExitSensor);
    CopyPPtoRAW36();
    struct Table {
        uint16_t selector;
        const char* step;
    };
    for (const Table& t : {Table{0, "video profile"}, Table{1, "stored threshold"}, Table{3, "stored low limit"}}) {
        // src_flag must name the table before its blocks are read, and it has to match the
        // selector passed to the call.
        src_flag = t.selector;
        if (!ReadTableBlocks(t.selector))
            return Fail(o, t.step, Status(), kExitSensor);
    }
    RowSink sink;
    if (!sink.Open(opt["--csv"], {"sample", "pixel", "profile", "threshold", "lowlimit"}, o.json))
        return Fail(o, "write " + opt["--csv"], "file cannot be written", kExitFile);
    // adcbuf sets the number of rows; xArray and both threshold arrays are indexed alongside it
    // and must be at least as long.
    for (size_t i = 0; i < adcbuf.size(); ++i)
        if (!sink.Row({std::to_string(i), std::to_string(static_cast<long>(xArray[i])), std::to_string(adcbuf[i]),
                       std::to_string(thdArrayEE[i]), std::to_string(thdArrayVLIMIT[i])}))
            return Fail(o, "write " + opt["--csv"], "file cannot be written", kExitFile);
    return kExitDone;
}

// ---- maintenance ----------------------------------------------------------------------------

int Done(const CliOptions& o, const std::string& text)
{
    if (o.json)
        std::printf("{\"ok\": true, \"status\": %s}\n", Quoted(text).c_str());
    else
        std::printf("%s\n", text.c_str());
    return kExitDone;
}

// Callers test the result as a truth value, which relies on kExitDone being 0. The usage message
// has been printed by then, so they only return the code.
int NoArgs(const Args& a, const char* name)
{
    return a.empty() ? kExitDone : UsageError(std::string(name) + ": unexpected " + a.front());
}

// Reads the RAM set, sends it along with the teach request, then reads RAM again. The second read
// is what makes the reported teachValue the sensor's new one and not the one from before.
int CmdTeach(const CliOptions& o, const Args& a)
{
    if (NoArgs(a, "teach"))
        return kExitUsage;
    SetParameterDefaults(parameter);
    if (!ReadSet(false))
        return Fail(o, "get from RAM", Status(), kExitSensor);
    CopyVarsToPP(0);
    if (!Ask(CMD_TEACH, 0))
        return Fail(o, "teach", "Timeout RS232-Line!", kExitSensor);
    if (!ReadSet(false))
        return Fail(o, "get from RAM after teach", Status(), kExitSensor);
    return Done(o, "New setpoint value teached! Teach-Value = " + std::to_string(parameter.teachValue));
}

int CmdReset(const CliOptions& o, const Args& a)
{
    if (NoArgs(a, "reset"))
        return kExitUsage;
    // Ask sends pp along, so it is cleared to keep words of an earlier exchange out of the
    // request.
    pp.fill(0);
    if (!Ask(CMD_RESET_MAXMIN, 0))
        return Fail(o, "reset", "Timeout-RS-232...", kExitSensor);
    return Done(o, "Reset of analog-output Max/Min OK!");
}

int CmdSaveThreshold(const CliOptions& o, const Args& a)
{
    long value = 0;
    // The range also guarantees that the value fits the 16-bit argument of the request.
    if (a.size() != 1 || !ParseLong(a[0], 10, 950, value))
        return UsageError("save-threshold needs the automatic video threshold in per cent, 10..950");
    pp.fill(0);
    pp[0] = 1; // threshold block 1
    if (!Ask(CMD_SAVE_AUTOTHD, static_cast<uint16_t>(value)))
        return Fail(o, "save-threshold", "Timeout-RS-232...", kExitSensor);
    return Done(o, "Auto video-threshold saved in EEPROM!");
}

// Switches the sensor first, then reopens the port at the new rate and checks the line there. The
// argument is the index, not the rate: 2 stands for 38400.
int CmdBaud(const CliOptions& o, const Args& a)
{
    long index = 0;
    if (a.size() != 1 || !ParseLong(a[0], 0, 4, index))
        return UsageError("baud needs an index 0..4 (9600, 19200, 38400, 57600, 115200)");
    pp.fill(0);
    // The request goes out at the rate the port is open with; the sensor answers at it too.
    if (!Ask(CMD_BAUDRATE, static_cast<uint16_t>(index)))
        return Fail(o, "baud", "Timeout: changing RS-232-baudrate...", kExitSensor);
    // Reached only once the sensor has answered. The port is closed before it is opened again, and
    // the line check then proves that both ends talk at the new rate.
    FlushInQ(rs232port);
    FlushOutQ(rs232port);
    CloseCom(rs232port);
    rs232baudrate = static_cast<uint16_t>(index);
    const int opened = InitRS232(rs232port, static_cast<int>(index));
    if (opened < 0)
        return Fail(o, "reopen", ComErrorString(opened), kExitSensor);
    if (CheckComLine(rs232port) != 1)
        return Fail(o, "line check at " + std::to_string(BaudRateOfIndex(static_cast<int>(index))) + " baud", Status(),
                    kExitSensor);
    return Done(o, "Baudrate-change OK! " + std::to_string(BaudRateOfIndex(static_cast<int>(index))) + " baud");
}

// ---- X-FLASH ----------------------------------------------------------------------------------

constexpr uint16_t kFirstPage = 2;
// A table of 2048 words fills eight pages, 2 to 9; one of 1024 words fills four, 2 to 5.
constexpr int kPageWords = 256;
// Must divide both the page size and the table size: otherwise a write would run across a page
// end, or the last words would be left out.
constexpr int kWordsPerWrite = 8;

// One write of eight table words at (page, offset); bytes beyond them keep the last request.
bool WritePageWords(uint16_t page, uint16_t offset, std::span<const uint16_t, kWordsPerWrite> words)
{
    // Same order as in Ask: drop old bytes, clear rx_flag, send, wait. Ask itself does not fit,
    // because the frame is built from page, offset and table words and not from pp.
    FlushInQ(rs232port);
    FlushOutQ(rs232port);
    rx_flag = 0;
    parameter.command = CMD_XFLASH_WRITE;
    FillXflashWrite(offset, page, words);
    WriteFrame();
    return AwaitRx(1, Timer());
}

// Reads and converts the whole table, clears the X-FLASH and writes the table in blocks of eight
// words. File errors are found before the clear, so an unreadable or short file leaves the
// sensor's table as it was.
int CmdXflash(const CliOptions& o, const Args& a)
{
    if (a.size() != 1)
        return UsageError("xflash needs the table file");
    const std::string& file = a[0];
    std::string family;
    bool served = false;
    if (const int r = Identify(o, family, served); r != kExitDone)
        return r;
    // hwtype comes from the hardware frame, so Identify has to run before the table size is known.
    const size_t words = hwtype == 400 ? 1024 : 2048;
    std::vector<uint32_t> values(words);
    const int count = FileToArray(file, values);
    if (count < 0)
        return Fail(o, "read " + file, "table file cannot be read", kExitFile);
    if (static_cast<size_t>(count) < words)
        return Fail(o, "read " + file,
                    "table file holds " + std::to_string(count) + " numbers, the sensor needs " + std::to_string(words),
                    kExitFile);
    // Each number is shifted by 32767 modulo 65536, which moves the signed range to unsigned
    // words: -32767 becomes 0, -1 becomes 32766, 0 becomes 32767 and 32768 becomes 65535.
    std::vector<uint16_t> table(words);
    // Negative numbers arrive in two's complement; their low 16 bits are the 16-bit value.
    std::transform(values.begin(), values.end(), table.begin(),
                   [](uint32_t v) { return static_cast<uint16_t>(static_cast<uint16_t>(v) + 32767); });
    std::array<uint16_t, 16> clear{};
    clear.fill(0x00AA);
    FlushInQ(rs232port);
    FlushOutQ(rs232port);
    rx_flag = 0;
    parameter.command = CMD_XFLASH_CLEAR;
    FillTxBuf(CMD_XFLASH_CLEAR, 0, clear);
    WriteFrame();
    if (!AwaitRx(1, Timer()))
        return Fail(o, "X-FLASH clear", "Timeout-RS-232...", kExitSensor);
    const bool tty = isatty(STDERR_FILENO) == 1;
    const int writes = static_cast<int>(words) / kWordsPerWrite;
    for (int w = 0; w < writes; ++w) {
        // Turns the write number into a page and an offset. Write 33 starts at word 264, which is
        // page 3, offset 8; the last of 256 writes starts at word 2040, which is page 9, offset
        // 248.
        const int index = w * kWordsPerWrite;
        const auto page = static_cast<uint16_t>(kFirstPage + index / kPageWords);
        const auto offset = static_cast<uint16_t>(index % kPageWords);
        const auto eight = std::span(table).subspan(static_cast<size_t>(index)).first<kWordsPerWrite>();
        // Each block must be acknowledged before the next one goes out. A timeout stops the run
        // with the table cleared and only the earlier blocks written; running the command again
        // starts over with the clear.
        if (!WritePageWords(page, offset, eight))
            return Fail(o, "X-FLASH write page " + std::to_string(page) + " offset " + std::to_string(offset),
                        "X-FLASH-write incomplete!", kExitSensor);
        // The carriage return redraws the same line, so progress is shown only on a terminal and
        // does not fill a redirected log. The integer division reaches 100 only on the last write.
        if (tty)
            std::fprintf(stderr, "\rX-FLASH: page %u, %3d%%", page, (w + 1) * 100 / writes);
    }
    if (tty)
        std::fprintf(stderr, "\n");
    return Done(o, "X-FLASH Data successfully written!");
}

// IsSensorCommand and RunCommand both search this table, so a new subcommand needs just one row
// here to be recognised and run.
struct CommandRow {
    const char* name;
    int (*run)(const CliOptions&, const Args&);
};
const CommandRow kCommands[] = {
    {"identify", [](const CliOptions& o, const Args& a) { return NoArgs(a, "identify") ? kExitUsage : CmdIdentify(o); }},
    {"get", CmdGet},
    {"send", CmdSend},
    {"stream", CmdStream},
    {"video", CmdVideo},
    {"teach", CmdTeach},
    {"reset", CmdReset},
    {"save-threshold", CmdSaveThreshold},
    {"baud", CmdBaud},
    {"xflash", CmdXflash},
};

} // namespace

// JSON output is one object per line, not an array. Finding no port is not an error: nothing is
// printed and the exit code is still kExitDone.
int ListPorts(const CliOptions& o)
{
    for (const SerialPortEntry& p : ListSerialPorts()) {
        if (o.json)
            std::printf("{\"device\": %s, \"description\": %s, \"manufacturer\": %s, \"usb\": %s}\n",
                        Quoted(p.device).c_str(), Quoted(p.description).c_str(),
                        Quoted(p.manufacturer).c_str(), Quoted(UsbIds(p)).c_str());
        else
            std::printf("%s\n", PortLine(p).c_str());
    }
    return kExitDone;
}

// Tries the named device, or every listed port if the name is empty, at all five baud indexes.
// Hits go to stdout, as tab-separated fields or one JSON object per line; progress and the "no
// sensor" message go to stderr.
int ScanPorts(const CliOptions& o, const std::string& device)
{
    std::vector<std::string> devices;
    if (!device.empty())
        devices.push_back(device);
    else
        for (const SerialPortEntry& p : ListSerialPorts())
            devices.push_back(p.device);
    const int bauds[] = {0, 1, 2, 3, 4};
    const bool terminal = isatty(fileno(stderr)) != 0;
    const auto hits = ScanForSensors(devices, bauds, [&](const std::string& d, int baudIndex) {
        // The escape sequence clears the rest of the line, so a shorter device name leaves no tail
        // of a longer one before it.
        if (terminal)
            std::fprintf(stderr, "\rdravctl: scanning %s at %ld baud...\033[K", d.c_str(), BaudRateOfIndex(baudIndex));
        return true;
    });
    if (terminal)
        std::fprintf(stderr, "\r\033[K");
    for (const SensorHit& h : hits) {
        if (o.json)
            std::printf("{\"device\": %s, \"baud\": %ld, \"model\": %s, \"firmwareText\": %s}\n",
                        Quoted(h.device).c_str(), BaudRateOfIndex(h.baudIndex), Quoted(h.model).c_str(),
                        Quoted(h.firmware).c_str());
        else
            std::printf("%s\t%ld\t%s\t%s\n", h.device.c_str(), BaudRateOfIndex(h.baudIndex), h.model.c_str(),
                        h.firmware.c_str());
    }
    if (hits.empty())
        std::fprintf(stderr, "dravctl: scan: no sensor answered on %zu port(s)\n", devices.size());
    // No hit counts as a failure, so a script can test the exit code without reading the output.
    return hits.empty() ? kExitSensor : kExitDone;
}

// Hands back the given code unchanged, so a failing step can report and return in one statement.
// The line on stderr names the device, the step and the cause, in that order.
int Fail(const CliOptions& o, const std::string& step, const std::string& what, int code)
{
    std::fprintf(stderr, "dravctl: %s: %s: %s\n", o.device.c_str(), step.c_str(), what.c_str());
    return code;
}

bool IsSensorCommand(const std::string& name)
{
    return std::any_of(std::begin(kCommands), std::end(kCommands),
                       [&](const CommandRow& c) { return name == c.name; });
}

int RunCommand(const CliOptions& o)
{
    // Names must match exactly; abbreviations are not accepted. A name without a row falls through
    // to the usage error.
    for (const CommandRow& c : kCommands)
        if (o.command == c.name)
            return c.run(o, o.args);
    return UsageError("unknown command " + o.command);
}
