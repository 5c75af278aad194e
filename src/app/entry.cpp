// Entry: read the command line, bind ports, then run the program.
#include <cstdio>
#include <cstring>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

#include "app/main.h"
#include "link/linemon.h"
#include "link/portscan.h"
#include "app/menubar.h"
#include "commands/gui.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "publish/mqtt.h"
#include "views/linemon.h"

namespace {

// Kept by hand beside the options of ParseCommandLine: one added there needs its lines here. Help,
// version and --list-ports are answered in main and are unknown to the parser, while -platform is
// taken by Qt itself.
constexpr const char* kUsage =
    "Usage: DRAV-Vovov [options]\n"
    "PC front end of the DRAV optical edge sensor on a serial line.\n"
    "\n"
    "Options:\n"
    "  --port N=DEVICE     use DEVICE for COM port number N (repeatable),\n"
    "                      e.g. --port 1=/dev/ttyUSB0, or a serial device server's\n"
    "                      raw TCP port: --port 1=tcp://HOST:PORT\n"
    "  --simulate          start the built-in virtual sensor and bind the COM port\n"
    "                      from the settings file (default 1) to it\n"
    "  --sim-options OPTS  options for the virtual sensor, in one argument\n"
    "                      (see drav-sim --help), e.g. --sim-options \"--firmware 321\"\n"
    "  --list-ports        print the system's serial ports, one a line, tab-separated:\n"
    "                      device, description, maker, USB vendor:product; and exit\n"
    "                      (why a port cannot be used, where seen, goes to stderr)\n"
    "  --run               start RUN as soon as the sensor is identified\n"
    "  --record FILE       record every measurement frame of RUN to the CSV file FILE\n"
    "                      (replaced); SIGTERM ends the program with the file complete\n"
    "  --trace FILE        write every request, answer frame, raw block, dropped byte\n"
    "                      run and time-out on the line to FILE (- : standard output),\n"
    "                      one decoded row each, as View > Line monitor shows them\n"
    "  --line-monitor      open View > Line monitor at start\n"
    "  -platform NAME      Qt platform plug-in (offscreen, xcb, ...)\n"
    "  -h, --help          show this help and exit\n"
    "  -v, --version       show the version and exit\n"
    "\n"
    "Without --port, COM port N is /dev/ttyS<N-1> (COMN on Windows).\n"
    "Settings (port, baud rate, window placement) are kept in DRAV-Vovov.ini beside the\n"
    "program, or in the user's configuration directory when that is not writable.\n"
    "A password is never taken from the command line: publishing to MQTT reads it from\n"
    "the settings' [MQTT] Password file, or from DRAV_MQTT_PASSWORD.\n";

// A password on the command line is seen by every user of the machine (ps): refused before
// anything starts, naming the option and never its value.
bool RefusePasswordWords(int argc, char** argv)
{
    // Index 0 is the program's own name. An empty answer means the word is no password option, and
    // the first one found ends the search.
    for (int i = 1; i < argc; ++i) {
        const std::string shown = PasswordWordShown(argv[i]);
        if (shown.empty())
            continue;
        std::fprintf(stderr,
                     "DRAV-Vovov: %s: no password on the command line: the MQTT password comes from the "
                     "settings file's [MQTT] Password file, or from DRAV_MQTT_PASSWORD\n",
                     shown.c_str());
        return true;
    }
    return false;
}

// Works on the raw argv because main asks before Qt is started. The whole word has to match, so
// "--help=x" does not count.
bool HasFlag(int argc, char** argv, const char* a, const char* b)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], a) == 0 || std::strcmp(argv[i], b) == 0)
            return true;
    return false;
}

// Returns false with a message on stderr when the command line is wrong.
bool ParseCommandLine(StartOptions& options)
{
    QCommandLineParser parser;
    QCommandLineOption port("port", "", "N=DEVICE");
    QCommandLineOption simulate("simulate");
    QCommandLineOption simOptions("sim-options", "", "OPTS");
    QCommandLineOption run("run");
    QCommandLineOption record("record", "", "FILE");
    QCommandLineOption trace("trace", "", "FILE");
    QCommandLineOption lineMonitor("line-monitor");
    parser.addOptions({port, simulate, simOptions, run, record, trace, lineMonitor});
    // parse() only reports an error, where process() would end the program itself, so main keeps
    // control of the exit code. The error text can quote what the user typed, hence HideSecrets.
    if (!parser.parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "DRAV-Vovov: %s\n", HideSecrets(parser.errorText().toStdString()).c_str());
        return false;
    }
    for (const QString& binding : parser.values(port)) {
        // Split at the first '=', so a device path may contain more of them. "1=/dev/ttyUSB0"
        // gives eq 1, n 1 and the device from index 2 on. "=x" leaves ok false, and "3=" has eq +
        // 1 equal to its size 2; both are refused.
        const qsizetype eq = binding.indexOf('=');
        bool ok = false;
        const int n = eq > 0 ? binding.left(eq).toInt(&ok) : 0;
        if (!ok || n < 1 || n > kMaxComPort || eq + 1 >= binding.size()) {
            std::fprintf(stderr, "DRAV-Vovov: --port wants N=DEVICE with N from 1 to %d, got \"%s\"\n",
                         kMaxComPort, HideSecrets(binding.toStdString()).c_str());
            return false;
        }
        const std::string device = binding.mid(eq + 1).toStdString();
        if (std::string why; IsTcpAddress(device) && TcpDeviceOf(device, why).empty()) {
            std::fprintf(stderr, "DRAV-Vovov: --port %s\n", HideSecrets(why).c_str());
            return false;
        }
        // The binding has to stand before WinMain opens the port. With --simulate, WinMain later
        // binds the settings' port number to the virtual sensor, after the bindings made here.
        BindComPort(n, binding.mid(eq + 1).toStdString());
    }
    options.simulate = parser.isSet(simulate);
    // Passed on unchecked: the text is split at spaces and parsed when the virtual sensor starts,
    // so "--firmware 321" becomes two arguments there. Without --simulate, WinMain does not use
    // it.
    options.simArgs = parser.value(simOptions).toStdString();
    // The flag goes two ways: ArmRun arms the start of RUN, while options.run tells
    // StartRecordFile whether streams count as unattended.
    ArmRun(parser.isSet(run));
    options.run = parser.isSet(run);
    // An empty name means no recording to WinMain. The file is not opened here because its format
    // comes from the settings, which are read later.
    if (parser.isSet(record))
        options.recordFile = parser.value(record).toStdString();
    // Started before WinMain opens the port, so the identification at start-up is traced too. It
    // is the last step that can fail, so a false return never leaves a trace running.
    if (std::string why; parser.isSet(trace) && !StartLineTrace(parser.value(trace).toStdString(), false, why)) {
        std::fprintf(stderr, "DRAV-Vovov: --trace: %s\n", why.c_str());
        return false;
    }
    if (parser.isSet(lineMonitor)) // once the event loop runs: it then sees the start-up too
        QTimer::singleShot(0, [] { OpenLineMonitor(); });
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    AttachToStartingConsole();
    HoldSignals();
    // Exit code 2 stands for a wrong command line, here and after ParseCommandLine.
    if (RefusePasswordWords(argc, argv))
        return 2;
    // Help and version are answered before InitCVIRTE, so they work without a display. Help wins
    // when both are given.
    if (HasFlag(argc, argv, "--help", "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (HasFlag(argc, argv, "--version", "-v")) {
        std::printf("DRAV-Vovov Version 3.22\n");
        return 0;
    }
    // The option has one spelling, so it fills both places of HasFlag.
    if (HasFlag(argc, argv, "--list-ports", "--list-ports")) { // no window, no display needed
        // Port rows go to stdout and reasons to stderr, so a script can read the tab-separated
        // rows undisturbed. A port that cannot be used is still listed, and the exit code stays 0.
        for (const SerialPortEntry& port : ListSerialPorts()) {
            std::printf("%s\n", PortLine(port).c_str());
            // Its node and lock file only: nothing is opened.
            if (const ComCauseDetail why = ComDeviceCause(port.device); why.cause != ComCause::None)
                std::fprintf(stderr, "DRAV-Vovov: %s\n", ComCauseText(port.device, why).c_str());
        }
        return 0;
    }
    // Has to come before ParseCommandLine, which reads QCoreApplication::arguments(); Qt gives an
    // empty list there while no application object exists.
    if (InitCVIRTE(argc, argv) == 0)
        return -1;
    StartOptions options;
    if (!ParseCommandLine(options))
        return 2;
    // Returns after the window has closed and the port is shut, or early with -1 when the panels
    // cannot be loaded and kRecordRefused when the recording cannot start.
    const int code = WinMain(argc, argv, options);
    // Stopped only now, so that traffic up to the closing of the port can still reach the trace.
    // The early returns of WinMain pass here as well.
    StopLineTrace();
    return code;
}
