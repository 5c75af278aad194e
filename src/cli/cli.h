// dravctl: the sensor from a script, a thin front end over the sensor library.
//
// Principles of operation
//   main() reads the common options and the subcommand, and the subcommand checks its own
//   arguments, all before any port is opened. Then it opens the port (or starts the virtual
//   sensor and binds the port to it), installs the library's hooks for a terminal, identifies
//   the sensor, refuses to touch a sensor that identification refused (unless --force), runs
//   the one subcommand over the library's operations and ends with its exit code. Results go
//   to stdout (text, or JSON with --json); every write to stdout is checked. What failed goes
//   to stderr, naming the device and the step: "dravctl: DEVICE: STEP: WHAT"; with --json it
//   also ends stdout as one object, {"error": {"code", "device", "step", "message"}}. A word
//   of the command line that carries a password is refused before anything else, and no
//   text ever repeats a password.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Exit codes.
constexpr int kExitDone = 0;
constexpr int kExitSensor = 1;     // sensor silent or answered wrongly (diff: the sets differ)
constexpr int kExitUsage = 2;
constexpr int kExitFile = 3;       // a file or standard output could not be read or written
constexpr int kExitMismatch = 4;   // a written set read back differently
constexpr int kExitPortAbsent = 5; // no such device
constexpr int kExitPortBusy = 6;   // in use by another program, or no permission
constexpr int kExitRefused = 7;    // another sensor family, or firmware older than 3.10
constexpr int kExitBroker = 8;     // stream --mqtt: the broker refused us, or messages were dropped

struct CliOptions {
    std::string device;           // --port DEVICE, or the device of --com N
    int com = 1;                  // port number the library uses
    int baudIndex = 1;            // --baud: index 0..4 or one of the rates
    bool simulate = false;
    bool json = false;
    bool force = false;           // act on a refused sensor, or replace an existing recording
    double timeout = 1.5;         // seconds an answer may take
    std::string trace;            // --trace FILE: every exchange's rows ("-": stdout)
    std::string command;
    std::vector<std::string> args; // the subcommand's own arguments, as given

    // The subcommand's arguments, checked before the port opens.
    bool eeprom = false;
    bool dryRun = false;
    bool verify = true;
    std::string file;              // get, send, xflash; --csv of stream and video ("-": stdout)
    std::string fileText;          // send: the file as read before the port opened
    std::vector<std::string> assignments; // set: KEY=VALUE
    std::string sideA, sideB;      // diff: "ram", "eeprom" or a file
    std::string sideBText;         // diff: side B's file as read (side A's in fileText)
    long count = 0;                // stream --count
    double seconds = 0.0;          // stream --seconds
    bool noHeader = false;         // stream, video: text rows without the line naming the columns
    long number = 0;               // save-threshold level, baud index
    // stream --mqtt: the broker, the credentials (the password from a file or the environment,
    // never from the command line) and the queue's size.
    std::string mqttUrl;
    std::string mqttUser, mqttPasswordFile, mqttCaFile;
    std::string mqttPassword;      // as read before the port opened
    long mqttQueue = 0;            // 0: the default
    // stats: the range (seconds, or the last N frames) and the band's fields given (-1: not)
    double from = 0.0, to = 0.0;
    bool fromGiven = false, toGiven = false;
    long last = 0;
    long teach = -1, upper = -1, lower = -1, slope = -1;
    // history, log: --device, --since
    std::string historyDevice, since;
};

// ---- output (output.cpp) ------------------------------------------------------------------------
// First thing in main: stdin, stdout and stderr each hold a descriptor (see output.cpp).
void GuardStandardDescriptors();
// Writes to stdout; a failed write is remembered (FinishOutput reports it). False on failure.
bool Out(std::string_view text);
// printf-style Out.
bool Outf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Flushes stdout; false when what was written did not reach it.
bool OutFlush();
// Ends the output: flushes and closes stdout. A write that failed turns `code` 0 into
// kExitFile, with the reason on stderr. With --json a failure (any code but 0, and diff's 1
// for "different") ends stdout with its JSON object. Every exit of main goes through it.
int FinishOutput(const CliOptions& o, int code);
// A JSON string: quotes, escapes, and every byte outside printable ASCII as \u00XX, so the
// output is valid UTF-8 whatever the sensor sent.
std::string Json(std::string_view text);
// "Power-Mode" -> "powerMode", "RS-232-Baudrate" -> "rs232Baudrate", "PARA0" -> "para0".
std::string CamelKey(std::string_view key);
// Reports a failed step on stderr ("dravctl: DEVICE: STEP: WHAT") and returns `code`; code 0
// is a warning. The failure is kept for the JSON object of FinishOutput. Passwords in the
// texts are hidden.
int Fail(const CliOptions& o, const std::string& step, const std::string& what, int code);
// The same for a usage error (step "usage", exit 2).
int UsageError(const std::string& why);
// The whole of standard input (at most `limit` bytes; false when more came or reading failed).
bool ReadStdin(std::string& text, size_t limit);

// ---- subcommands ---------------------------------------------------------------------------------
struct Subcommand {
    const char* name;
    int (*parse)(CliOptions& o);          // checks and takes o.args; kExitDone or kExitUsage/kExitFile
    int (*run)(const CliOptions& o);      // on an open port with an identified sensor
    bool (*needsSensor)(const CliOptions& o); // null: always
    bool refusedToo;                      // runs on a refused sensor too (identify reports it)
};
// The row of a subcommand, or null.
const Subcommand* FindSubcommand(const std::string& name);

// transfer.cpp: get, send, set, diff
int ParseGet(CliOptions& o);
int CmdGet(const CliOptions& o);
int ParseSend(CliOptions& o);
int CmdSend(const CliOptions& o);
int ParseSet(CliOptions& o);
int CmdSet(const CliOptions& o);
int ParseDiff(CliOptions& o);
int CmdDiff(const CliOptions& o);
bool DiffNeedsSensor(const CliOptions& o);
// The sensor's set from the memory of --eeprom, the fields of a parameter file's text over
// it, repaired for the sensor, then a verified write (or shown with --dry-run), with its
// receipt. `origin` says where the set came from ("from the file").
int SendText(const CliOptions& o, const std::string& text, const std::string& name, const std::string& origin);

// history.cpp: history, log, restore; history entries as diff's sides
// "@ID" names entry ID of the port's device (a file of that name is given as ./@ID).
bool IsHistorySide(const std::string& side);
// The text of the entry `side` names, or a failure (exit code) said.
int HistoryEntryText(const CliOptions& o, const std::string& side, std::string& text);
int ParseHistory(CliOptions& o);
int CmdHistory(const CliOptions& o);
int ParseLog(CliOptions& o);
int CmdLog(const CliOptions& o);
int ParseRestore(CliOptions& o);
int CmdRestore(const CliOptions& o);

// stream.cpp: stream, video
int ParseStream(CliOptions& o);
int CmdStream(const CliOptions& o);
int ParseVideo(CliOptions& o);
int CmdVideo(const CliOptions& o);

// maint.cpp: identify, teach, reset, save-threshold, baud, xflash
int PrintIdentification(const CliOptions& o); // after main's identification
int ParseNone(CliOptions& o);
int CmdIdentify(const CliOptions& o);
int CmdTeach(const CliOptions& o);
int CmdReset(const CliOptions& o);
int ParseSaveThreshold(CliOptions& o);
int CmdSaveThreshold(const CliOptions& o);
int ParseBaud(CliOptions& o);
int CmdBaud(const CliOptions& o);
int ParseXflash(CliOptions& o);
int CmdXflash(const CliOptions& o);

// stats.cpp: statistics of a recording (no sensor)
int ParseStats(CliOptions& o);
int CmdStats(const CliOptions& o);
bool NoSensor(const CliOptions& o);

// ports.cpp: ports, scan (no identification of their own)
int ListPorts(const CliOptions& o);
int ScanPorts(const CliOptions& o, const std::string& device);
// "a regular file" (a directory, a FIFO, a socket) where device is one, never a serial
// device; empty otherwise (a device node, or nothing there yet).
std::string NotASerialDevice(const std::string& device);

// main.cpp: while a stream runs, SIGINT and SIGTERM ask it to stop (StopRequested) instead of
// ending the program at once.
void HoldSignalsForStream(bool on);
bool StopRequested();

// The last status text the sensor library reported (main.cpp): the outcome of a step that
// leaves none in szStatus, such as a block read.
const std::string& LastStatusText();

// The usage text of --help.
const char* Usage();
