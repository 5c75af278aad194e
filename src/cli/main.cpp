// dravctl: options, the port or the virtual sensor, the library's hooks, one subcommand.
#include <QCoreApplication>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "cli/cli.h"
#include "link/com232.h"
#include "params/parameter.h"
#include "platform/serial.h"
#include "sim/sim.h"

namespace {

const CliOptions* current = nullptr; // for the message hook

void MessageToStderr(std::string_view title, std::string_view text)
{
    std::string flat(text);
    for (char& c : flat)
        if (c == '\n')
            c = ' ';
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
bool ParseBaud(const std::string& text, int& index)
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

int UsageError(const char* why)
{
    std::fprintf(stderr, "dravctl: %s\nTry 'dravctl --help'.\n", why);
    return kExitUsage;
}

// Common options anywhere before or after the subcommand; the rest belongs to it.
int ParseArgs(int argc, char** argv, CliOptions& o, bool& help)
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
            help = true;
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--simulate") {
            o.simulate = true;
        } else if (a == "--port") {
            if (!value(o.device) || o.device.empty())
                return UsageError("--port needs a device");
            portGiven = true;
        } else if (a == "--com") {
            if (!value(v) || !ParseInt(v, 1, kMaxComPort, n))
                return UsageError("--com needs a port number 1..255");
            o.com = static_cast<int>(n);
            comGiven = true;
        } else if (a == "--baud") {
            if (!value(v) || !ParseBaud(v, o.baudIndex))
                return UsageError("--baud needs 0..4 or 9600, 19200, 38400, 57600, 115200");
        } else if (a == "--timeout") {
            char* end = nullptr;
            if (!value(v) || (o.timeout = std::strtod(v.c_str(), &end), *end != '\0') || !(o.timeout > 0.0) ||
                o.timeout > 3600.0)
                return UsageError("--timeout needs seconds above 0");
        } else if (o.command.empty() && !a.starts_with("--")) {
            o.command = a;
        } else if (o.command.empty()) {
            return UsageError(("unknown option " + a).c_str());
        } else {
            o.args.push_back(a);
        }
    }
    if (help)
        return kExitDone;
    if (o.command.empty())
        return UsageError("no command given");
    if (portGiven + comGiven + o.simulate > 1)
        return UsageError("--port, --com and --simulate exclude each other");
    return -1; // go on
}

} // namespace

int main(int argc, char** argv)
{
    CliOptions o;
    bool help = false;
    if (const int r = ParseArgs(argc, argv, o, help); r >= 0) {
        if (help)
            std::fputs(Usage(), stdout);
        return r;
    }
    const bool scan = o.command == "scan", ports = o.command == "ports";
    if (!IsSensorCommand(o.command) && !scan && !ports)
        return RunCommand(o); // usage errors

    QCoreApplication app(argc, argv);
    if (ports)
        return ListPorts(o);
    current = &o;
    LinkUi ui;
    ui.message = MessageToStderr;
    if (std::getenv("DRAVCTL_TRACE")) // every status text on stderr, for finding a failing step
        ui.status = [](std::string_view text) {
            std::fprintf(stderr, "dravctl: status: %.*s\n", static_cast<int>(text.size()), text.data());
        };
    InstallLinkUi(ui);
    TIMEOUT = o.timeout;
    SetParameterDefaults(parameter); // header words too: the block read sends word 0

    std::unique_ptr<VirtualSensor> sensor;
    if (o.simulate) {
        SimConfig cfg;
        cfg.baudIndex = o.baudIndex;
        sensor = std::make_unique<VirtualSensor>(cfg);
        std::string error;
        if (!sensor->start(error))
            return Fail(o, "simulate", error, kExitSensor);
        o.device = sensor->devicePath();
    }
    if (scan) // every port and rate in turn; the named device only, when one was named
        return ScanPorts(o, o.device);
    if (!o.device.empty())
        BindComPort(o.com, o.device);
    else
        o.device = ComPortDevice(o.com);
    rs232port = static_cast<uint16_t>(o.com);
    rs232baudrate = static_cast<uint16_t>(o.baudIndex);
    const int opened = InitRS232(o.com, o.baudIndex);
    if (opened < 0) {
        const std::string os = ComErrorText(o.com);
        return Fail(o, "open", std::string(ComErrorString(opened)) + (os.empty() ? "" : " (" + os + ")"),
                    kExitSensor);
    }
    const int code = RunCommand(o);
    CloseCom(o.com);
    return code;
}
