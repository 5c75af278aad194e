// dravctl: options, the port or the virtual sensor, identification and its gate, one subcommand.
#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "analysis/sets.h"
#include "cli/cli.h"
#include "link/com232.h"
#include "link/linemon.h"
#include "link/ops.h"
#include "params/parameter.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/serial.h"
#include "platform/stop_requests.h"
#include "publish/mqtt.h"
#include "sim/sim.h"

#ifndef DRAV_VERSION
#define DRAV_VERSION "0"
#endif

namespace {

const CliOptions* current = nullptr; // for the message hook
// The window's resource file: beside a relocatable copy it marks the settings directory.
constexpr const char* kWindowResourceFile = "DRAV-Vovov-V322.uir";
// The library's last status text: some steps (the block reads) say their outcome only there.
std::string lastStatus;
bool tracing = false;

// A stop request (SIGINT, SIGTERM; on Windows a console's Ctrl+C or close) ends the program at once, except while a write of several requests runs
// (they wait for its end) or a stream runs (it stops after the frame it is on).
volatile std::sig_atomic_t pendingSignal = 0;
volatile std::sig_atomic_t holding = 0;

void Die(int sig) { EndByStopRequest(sig); }

void OnSignal(int sig)
{
    if (holding)
        pendingSignal = sig;
    else
        Die(sig);
}

void HoldSignals(bool hold)
{
    holding = hold ? 1 : 0;
    if (!hold && pendingSignal != 0)
        Die(pendingSignal);
}

void MessageToStderr(std::string_view title, std::string_view text)
{
    std::string flat(text);
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    std::fprintf(stderr, "dravctl: %s: %.*s %s\n", current ? current->device.c_str() : "",
                 static_cast<int>(title.size()), title.data(), flat.c_str());
}

bool ParseInt(const std::string& text, long lo, long hi, long& out)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

// --baud takes an index 0..4 or one of the five rates.
bool ParseBaudOption(const std::string& text, int& index)
{
    long v = 0;
    if (!ParseInt(text, 0, 1000000, v))
        return false;
    if (v <= 4) {
        index = static_cast<int>(v);
        return true;
    }
    for (int i = 0; i <= 4; ++i)
        if (BaudRateOfIndex(i) == v) {
            index = i;
            return true;
        }
    return false;
}

enum class Early { GoOn, Help, Version };

// --json anywhere but as another common option's value: known before the options are
// parsed, so that a usage error is said as JSON too.
bool JsonAsked(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--port" || a == "--com" || a == "--baud" || a == "--timeout" || a == "--trace")
            ++i;
        else if (a == "--json")
            return true;
    }
    return false;
}

// A password on the command line is seen by every user of the machine (ps) and kept in
// shell histories: refused, whatever the command, before any text could repeat it.
int RefusePasswordWords(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string shown = PasswordWordShown(argv[i]);
        if (shown.empty())
            continue;
        if (shown.find("://") != std::string::npos)
            return UsageError(shown + ": the URL holds a password: give it in a password file or in "
                                      "DRAV_MQTT_PASSWORD, never in the URL");
        return UsageError(shown + ": no password on the command line: --mqtt-password-file FILE or "
                                  "DRAV_MQTT_PASSWORD");
    }
    return kExitDone;
}

// Common options anywhere before or after the subcommand; the rest belongs to it.
int ParseArgs(int argc, char** argv, CliOptions& o, Early& early)
{
    bool portGiven = false, comGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        long n = 0;
        if (a == "--help" || a == "-h") {
            early = Early::Help;
        } else if (a == "--version") {
            early = Early::Version;
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--simulate") {
            o.simulate = true;
        } else if (a == "--force") {
            o.force = true;
        } else if (a == "--port") {
            if (portGiven)
                return UsageError("--port given twice");
            if (!value(o.device) || o.device.empty())
                return UsageError("--port needs a device");
            if (const std::string kind = NotASerialDevice(o.device); !kind.empty())
                return UsageError("--port " + o.device + " is " + kind + ", not a serial device");
            if (std::string why; IsTcpAddress(o.device) && TcpDeviceOf(o.device, why).empty())
                return UsageError("--port " + why);
            portGiven = true;
        } else if (a == "--com") {
            if (comGiven)
                return UsageError("--com given twice");
            if (!value(v) || !ParseInt(v, 1, kMaxComPort, n))
                return UsageError("--com needs a port number 1..255");
            o.com = static_cast<int>(n);
            comGiven = true;
        } else if (a == "--baud") {
            if (!value(v) || !ParseBaudOption(v, o.baudIndex))
                return UsageError("--baud needs 0..4 or 9600, 19200, 38400, 57600, 115200");
        } else if (a == "--timeout") {
            char* end = nullptr;
            if (!value(v) || (o.timeout = std::strtod(v.c_str(), &end), *end != '\0') || !(o.timeout > 0.0) ||
                o.timeout > 3600.0)
                return UsageError("--timeout needs seconds above 0");
        } else if (a == "--trace") {
            if (!value(o.trace) || o.trace.empty())
                return UsageError("--trace needs a file (or - for standard output)");
        } else if (o.command.empty() && (!a.starts_with("-") || a == "-")) {
            o.command = a;
        } else if (o.command.empty()) {
            return UsageError("unknown option " + a);
        } else {
            o.args.push_back(a);
        }
    }
    if (early != Early::GoOn)
        return kExitDone;
    if (o.command.empty())
        return UsageError("no command given");
    if (portGiven + comGiven + o.simulate > 1)
        return UsageError("--port, --com and --simulate exclude each other");
    return -1; // go on
}

// The open port's failure as an exit code: no such device, or there but not ours to use
// (held by another program, no permission), with the cause the system told.
int OpenFailure(const CliOptions& o, int opened)
{
    const bool absent = opened == kNoPortFound || ComOpenCause(o.com) == ComCause::NoDevice;
    return Fail(o, "open", ComOpenFailureText(o.com, opened), absent ? kExitPortAbsent : kExitPortBusy);
}

// Identification and the gate in front of every operation past it.
int Identified(const CliOptions& o, const Subcommand& sub)
{
    const Identification& id = IdentifySensor(o.com);
    if (sub.refusedToo)
        return kExitDone;
    switch (id.outcome) {
    case Identity::Served:
        return kExitDone;
    case Identity::Refused:
        if (o.force) {
            Fail(o, "identify", "refused: " + id.reason + "; going on (--force)", 0);
            return kExitDone;
        }
        return Fail(o, "identify", "refused: " + id.reason + " (--force acts on it anyway)", kExitRefused);
    default:
        return Fail(o, "identify", id.reason + ": " + std::string(TextOf(szStatus)), kExitSensor);
    }
}

int RunOnPort(CliOptions& o, const Subcommand& sub)
{
    if (!o.device.empty())
        BindComPort(o.com, o.device);
    else
        o.device = ComPortDevice(o.com);
    SetsUseDevice(o.device);
    rs232port = static_cast<uint16_t>(o.com);
    rs232baudrate = static_cast<uint16_t>(o.baudIndex);
    const int opened = InitRS232(o.com, o.baudIndex);
    if (opened < 0)
        return OpenFailure(o, opened);
    int code = Identified(o, sub);
    if (code == kExitDone)
        code = sub.run(o);
    CloseCom(rs232port);
    SetsFlush(); // the sets and receipts of this run are on disk before it ends
    return code;
}

} // namespace

bool StopRequested() { return pendingSignal != 0; }

const std::string& LastStatusText() { return lastStatus; }

int main(int argc, char** argv)
{
    GuardStandardDescriptors();
    CliOptions o;
    o.json = JsonAsked(argc, argv);
    if (const int r = RefusePasswordWords(argc, argv); r != kExitDone)
        return FinishOutput(o, r);
    Early early = Early::GoOn;
    if (const int r = ParseArgs(argc, argv, o, early); r >= 0) {
        if (early == Early::Help)
            Out(Usage());
        else if (early == Early::Version)
            Outf("dravctl %s\n", DRAV_VERSION);
        return FinishOutput(o, r);
    }
    // The window's settings directory for the same user: its history and log are shared.
    std::string programDir;
    GetProjectDir(programDir);
    SetsUseDirectory(SettingsDirectory(programDir, kWindowResourceFile), "dravctl");
    SetsOnFailure([](std::string_view text) {
        std::fprintf(stderr, "dravctl: warning: %.*s\n", static_cast<int>(text.size()), text.data());
    });
    const bool scan = o.command == "scan", ports = o.command == "ports";
    const Subcommand* sub = FindSubcommand(o.command);
    if (!sub && !scan && !ports)
        return FinishOutput(o, UsageError("unknown command " + o.command));
    if (sub) {
        if (const int r = sub->parse(o); r != kExitDone)
            return FinishOutput(o, r);
    } else if (!o.args.empty()) {
        return FinishOutput(o, UsageError(o.command + ": unexpected " + o.args.front()));
    }

    UseQtEventLoop();
    QCoreApplication app(argc, argv);
    CatchStopRequests(OnSignal);
    if (ports)
        return FinishOutput(o, ListPorts(o));
    current = &o;
    LinkUi ui;
    ui.message = MessageToStderr;
    ui.holdSignals = HoldSignals;
    tracing = std::getenv("DRAVCTL_TRACE") != nullptr; // every status text on stderr, for finding a failing step
    ui.status = [](std::string_view text) {
        lastStatus.assign(text);
        if (tracing)
            std::fprintf(stderr, "dravctl: status: %.*s\n", static_cast<int>(text.size()), text.data());
    };
    InstallLinkUi(ui);
    TIMEOUT = o.timeout;
    SetParameterDefaults(parameter); // header words too: the block read sends word 0
    if (sub && sub->needsSensor && !sub->needsSensor(o))
        return FinishOutput(o, sub->run(o));

    std::unique_ptr<VirtualSensor> sensor;
    if (o.simulate) {
        SimConfig cfg;
        cfg.baudIndex = o.baudIndex;
        sensor = std::make_unique<VirtualSensor>(cfg);
        std::string error;
        if (!sensor->start(error))
            return FinishOutput(o, Fail(o, "simulate", error, kExitSensor));
        o.device = sensor->devicePath();
    }
    if (std::string why; !o.trace.empty() && !StartLineTrace(o.trace, o.json, why))
        return FinishOutput(o, Fail(o, "trace", why, kExitFile));
    if (scan) // every port and rate in turn; the named device only, when one was named
        return FinishOutput(o, ScanPorts(o, o.device));
    return FinishOutput(o, RunOnPort(o, *sub));
}

// Stops a stream at the next frame instead of ending the program (see OnSignal).
void HoldSignalsForStream(bool on) { holding = on ? 1 : 0; }
