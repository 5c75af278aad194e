// Statistics of measured positions against the tolerance band.
//
// Principles of operation
//   A measured position is a whole pixel (0..65535). Moments keep, per range of frames, the
//   count, the count out of tolerance (as each frame was judged when it was measured), the
//   extremes, and the sums of (x - shift) and (x - shift)^2 as exact 64-bit integers: sums
//   merge without rounding, and with a shift near the mean the variance comes out of them
//   without cancellation. Summarise turns moments into figures in pixels and, through the
//   program's one pixel-to-millimetre formula, in millimetres. What a range cannot define is
//   NaN, never 0: the mean and extremes of no frame, the sample standard deviation of fewer
//   than two, Cp and Cpk without a band or with no spread. The band is judged as the window
//   colours it: upper limit teach + upper tolerance, at most the last pixel; lower limit
//   teach - lower tolerance, at least 1; both limits inclusive.
//   Qt-free; BandOfParameters alone reads the program's parameter set.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

constexpr double kUndefined = std::numeric_limits<double>::quiet_NaN();

// Millimetres = um-Slope x pixels / 1024000 (um-Slope unsigned: micrometres per pixel x 1024).
inline double PixelsToMillimetres(uint32_t umSlope, double pixels) { return umSlope * pixels / 1024000.0; }

// The tolerance window of the parameter set, with the sensor's pixel count and um-Slope.
struct ToleranceBand {
    uint16_t teach = 0, upperTolerance = 0, lowerTolerance = 0;
    uint16_t virtPixel = 4096; // ccdvirtpixel: the upper limit is at most virtPixel - 1
    uint32_t umSlope = 1024;   // 0: no scale (the millimetre figures are undefined)
    bool known = false;        // false: no band (Cp, Cpk undefined)
};
bool SameBand(const ToleranceBand& a, const ToleranceBand& b);
int UpperLimit(const ToleranceBand& b); // teach + upper tolerance, at most virtPixel - 1
int LowerLimit(const ToleranceBand& b); // teach - lower tolerance, at least 1

// A stretch of time judged against one band: from `from` (seconds; -inf for the first) until
// the next stretch's `from`. A band changed while frames came (SEND, TEACH, the sensor's frames
// reporting another teach value) starts a stretch.
struct BandStretch {
    double from = -INFINITY;
    ToleranceBand band;
    std::string time;  // UTC of the change (ISO 8601); empty: not known
    std::string cause; // what changed it ("SEND", "TEACH", "stream"); "start" for the first
};
using BandHistory = std::vector<BandStretch>;
// The one band of a whole range.
inline BandHistory OneBand(const ToleranceBand& b) { return {BandStretch{-INFINITY, b, {}, "start"}}; }
// The stretch in force at t: the last one with from <= t (0 when none is).
size_t StretchAt(const BandHistory& bands, double t);

enum class Tolerance : uint8_t { Ok, High, Low };
Tolerance JudgeTolerance(uint16_t value, const ToleranceBand& b); // limits inclusive
const char* ToleranceText(Tolerance t);                           // "OK", "HIGH", "LOW"
// The band of the program's parameter set and identification now (known = true).
ToleranceBand BandOfParameters();

// Exact sums of a range of frames, shifted by `shift` (the same for every Moments merged).
struct Moments {
    int64_t count = 0;
    int64_t outOfTolerance = 0;
    int64_t sum = 0;   // sum of (x - shift)
    int64_t sumSq = 0; // sum of (x - shift)^2
    uint16_t min = UINT16_MAX, max = 0;
    void Add(uint16_t x, bool out, int shift);
    void Merge(const Moments& m);
};

// The figures of one unit (pixels or millimetres); NaN where undefined.
struct UnitStats {
    double mean = kUndefined, stdev = kUndefined; // stdev: sample (n - 1)
    double min = kUndefined, max = kUndefined, peakToPeak = kUndefined;
    double cp = kUndefined, cpk = kUndefined;
    double teach = kUndefined, upperLimit = kUndefined, lowerLimit = kUndefined; // the band
};
struct Stats {
    int64_t count = 0;
    int64_t outOfTolerance = 0;
    double outOfToleranceShare = kUndefined; // 0..1
    UnitStats px, mm;
    ToleranceBand band;
};
// Figures of the moments against the band (Cp = (USL - LSL) / 6s, Cpk = min(USL - mean,
// mean - LSL) / 3s, s the sample standard deviation; NaN when s is 0 or undefined).
Stats Summarise(const Moments& m, int shift, const ToleranceBand& band);

// Whole-pixel bins from `lo` (the first bin's lowest pixel), each `width` pixels wide, with
// the band given back so a drawing can mark teach value and limits.
struct Histogram {
    int lo = 0, width = 1;
    std::vector<int64_t> bins;
    int64_t below = 0, above = 0; // frames outside the bins
    ToleranceBand band;
};
// Empty bins covering [lo, hi] in at most `maxBins` bins of whole pixels (at least 1 bin); all
// bins are of one width, so the last may reach past hi.
Histogram MakeHistogram(int lo, int hi, int maxBins, const ToleranceBand& band);
void AddToHistogram(Histogram& h, uint16_t x);
