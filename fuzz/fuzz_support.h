// Shared by the fuzz targets: property checks, scratch files, the program's panels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <cstdio>
#include <cstdlib>

// A property that does not hold is a finding: say which, then abort (libFuzzer keeps the input).
[[noreturn]] inline void FuzzFail(const char* what, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: property does not hold: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}
#define FUZZ_CHECK(cond) ((cond) ? (void)0 : FuzzFail(#cond, __FILE__, __LINE__))

// A file of this process's own, named by tag, in the temporary directory.
std::string ScratchPath(std::string_view tag);
// Writes the bytes to ScratchPath(tag) and returns the path.
std::string WriteScratch(std::string_view tag, const uint8_t* data, size_t size);
std::string ReadWhole(const std::string& path);

// Offscreen application, the program's callbacks, its six panels from the real resource file
// and the popup responder on. Once per process; false when something failed.
bool LoadProgramPanels();
// Fresh defaults of the parameter set and the link state, as after start-up without a sensor.
void ResetProgramState();

struct ParameterSet;
// Every field and header word equal.
bool SameSet(const ParameterSet& a, const ParameterSet& b);
// Runs what the event loop would: posted events and deferred deletions (the fuzz loop has no
// event loop of its own, and widgets discarded meanwhile would pile up).
void DrainEvents();
