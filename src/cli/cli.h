// dravctl: the sensor from a script, on the sensor library alone.
//
// Principles of operation
//   main() reads the common options and the subcommand, opens the port (or starts the
//   virtual sensor and binds the port to it), installs the library's hooks for a terminal
//   (messages on stderr, the Qt Core event pump), runs the one subcommand and ends with its
//   exit code. Results go to stdout (text, or JSON with --json); what failed goes to stderr,
//   naming the device and the step.
#pragma once

#include <string>
#include <vector>

// Exit codes.
constexpr int kExitDone = 0;
constexpr int kExitSensor = 1; // refused or unanswered (also a port that cannot be opened)
constexpr int kExitUsage = 2;
constexpr int kExitFile = 3;

struct CliOptions {
    std::string device;           // --port DEVICE, or the device of --com N
    int com = 1;                  // port number the library uses
    int baudIndex = 1;            // --baud: index 0..4 or one of the rates
    bool simulate = false;
    bool json = false;
    double timeout = 1.5;         // seconds an answer may take
    std::string command;
    std::vector<std::string> args; // the subcommand's own arguments
};

// Reports a failed step on stderr ("dravctl: DEVICE: STEP: WHAT") and returns `code`.
int Fail(const CliOptions& o, const std::string& step, const std::string& what, int code);

// One subcommand on an open port. Returns the exit code.
int RunCommand(const CliOptions& o);
// True when `name` is a subcommand that needs the port.
bool IsSensorCommand(const std::string& name);
// `ports`: the system's serial ports, one a line (tab-separated) or as JSON.
int ListPorts(const CliOptions& o);
// `scan`: tries `device` (all the system's ports when empty) at every baud rate and prints
// where a sensor answered. Exit 1 when none did.
int ScanPorts(const CliOptions& o, const std::string& device);
// The usage text of --help.
const char* Usage();
