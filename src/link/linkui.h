// How the sensor library reaches the user and the event loop.
//
// Principles of operation
//   The link, the parameter set and its files never touch a panel. Where they report (a
//   status text, a message box during identification) or wait (one pass of the event pump
//   in every wait), they call the hooks in linkUi. The program installs its panels' hooks
//   at start-up; a command-line tool installs its own. An empty hook does nothing, except
//   the pump: it then handles the pending Qt Core events and sleeps briefly when idle.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// The common status text (72-byte buffer, always terminated): where every exchange leaves
// its outcome.
using Text72 = std::array<char, 72>;
extern Text72 szStatus;
// Copies text into a fixed buffer, cutting it to fit and terminating it.
void CopyText(Text72& dst, std::string_view text);
inline std::string_view TextOf(const Text72& t) { return std::string_view(t.data()); }

// The noun of a count in the program's own texts: `one` for 1 (and -1), else `many` (one + "s"
// when empty). Counted(1, "gap") is "1 gap", Counted(3, "time-out") "3 time-outs".
inline std::string Noun(long long n, std::string_view one, std::string_view many = {})
{
    if (n == 1 || n == -1)
        return std::string(one);
    return many.empty() ? std::string(one) + "s" : std::string(many);
}
inline std::string Counted(long long n, std::string_view one, std::string_view many = {})
{
    return std::to_string(n) + " " + Noun(n, one, many);
}

struct ModelRow;

struct LinkUi {
    void (*pump)(double seconds) = nullptr;          // one pass of a wait, see LinkPump
    bool (*quitRequested)() = nullptr;               // true: waits unwind at once
    void (*status)(std::string_view text) = nullptr; // the status line
    void (*connStatus)(std::string_view text) = nullptr; // the connection dialog's status
    void (*message)(std::string_view title, std::string_view text) = nullptr; // message box
    // A write of several requests begins (true) or has ended (false): SIGINT and SIGTERM wait
    // for its end instead of cutting it in two.
    void (*holdSignals)(bool hold) = nullptr;
};
extern LinkUi linkUi;
void InstallLinkUi(const LinkUi& ui);

// One pass of a wait: handles what is pending, or sleeps until the next event, at most
// `seconds` (the GUI's pump paints and runs nested callbacks in it).
void LinkPump(double seconds);
bool LinkQuitRequested();
// Keeps pumping until `seconds` have passed.
void LinkDelay(double seconds);
void ReportStatus(std::string_view text);
void ReportConnStatus(std::string_view text);
void ReportMessage(std::string_view title, std::string_view text);
