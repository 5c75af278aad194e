// The reference profile of VIDEO: a profile frozen from the sensor or loaded from a profile
// CSV, drawn under the live profile, and what the two differ by.
//
// Principles of operation
//   VIDEO notes every profile it draws whole (NoteVideoProfile); only such a profile, one the
//   sensor sent, can be frozen, exported or compared: the buffers' start values are never
//   data. A loaded reference comes from the CSV the window's profile export or `dravctl
//   video --csv` writes (or Export profiles, below), read strictly: one of the known header
//   lines, exactly 256 rows, every cell of every column a number in its range, positions
//   increasing; the first fault is reported with its line number. The difference is profile
//   minus reference, sample by sample, and only where both lie at the same positions and were
//   taken in the same view (plain or raw); otherwise the readout says why there is none.
//   Drawing: the video graph's own redraw adds the reference right before the profile, so it
//   lies under it and costs no replot of its own (views/video.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// One profile: 256 samples in converter units at their x positions (pixels).
struct VideoProfile {
    std::array<uint16_t, 256> y{};
    std::array<double, 256> x{};
    bool raw = false; // taken in the raw view (what lies above the threshold)
};

// VIDEO, once per profile drawn whole (after the raw transform when the view is raw).
void NoteVideoProfile(const std::array<uint16_t, 256>& y, const std::array<double, 256>& x, bool raw);
bool HasVideoProfile();               // a profile came from the sensor in this session
const VideoProfile& LastVideoProfile();

bool HasVideoReference();
const VideoProfile& VideoReference();
const std::string& VideoReferenceOrigin(); // "frozen 2024-...Z" or the file it came from
// The last profile becomes the reference; false when no profile was received yet.
bool FreezeVideoReference();
// A profile CSV's text as a reference; false with "line N: why" (or why) in `error`.
bool ParseProfileCsv(std::string_view text, VideoProfile& out, std::string& error);
// Reads the file (a regular file of at most kMaxProfileCsvBytes, opened without waiting); false
// with the reason ("no such file", "is a FIFO, not a file", a line's fault).
constexpr long kMaxProfileCsvBytes = 1 << 20;
bool LoadVideoReference(const std::string& path, std::string& error);
void ClearVideoReference();

// The largest difference (by magnitude) of the last profile from the reference.
struct ProfileDifference {
    bool defined = false; // false: see `why`
    std::string why;      // "no profile received yet", "taken at other positions", ...
    int index = 0;        // sample
    double x = 0.0;       // its position in pixels
    int value = 0;        // profile minus reference, converter units
};
ProfileDifference LargestDifference();
// The reference curve's legend entry, with the largest difference when there is one.
std::string ReferenceLegend();

// Profile, reference and difference as CSV (header and 256 rows; cells of what is missing are
// empty). Loadable again as a reference (its profile column).
std::string VideoProfilesCsv();
