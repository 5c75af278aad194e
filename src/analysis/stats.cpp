#include "analysis/stats.h"

#include <algorithm>
#include <cmath>

#include "link/com232.h"
#include "params/parameter.h"

bool SameBand(const ToleranceBand& a, const ToleranceBand& b)
{
    return a.teach == b.teach && a.upperTolerance == b.upperTolerance && a.lowerTolerance == b.lowerTolerance &&
           a.virtPixel == b.virtPixel && a.umSlope == b.umSlope && a.known == b.known;
}

size_t StretchAt(const BandHistory& bands, double t)
{
    const auto after = std::upper_bound(bands.begin(), bands.end(), t,
                                        [](double x, const BandStretch& s) { return x < s.from; });
    return after == bands.begin() ? 0 : static_cast<size_t>(after - bands.begin()) - 1;
}

int UpperLimit(const ToleranceBand& b) { return std::min(b.teach + b.upperTolerance, b.virtPixel - 1); }
int LowerLimit(const ToleranceBand& b) { return std::max(b.teach - b.lowerTolerance, 1); }

Tolerance JudgeTolerance(uint16_t value, const ToleranceBand& b)
{
    if (value > UpperLimit(b))
        return Tolerance::High;
    if (value < LowerLimit(b))
        return Tolerance::Low;
    return Tolerance::Ok;
}

const char* ToleranceText(Tolerance t)
{
    static const char* const kText[] = {"OK", "HIGH", "LOW"};
    return kText[static_cast<int>(t) % 3];
}

ToleranceBand BandOfParameters()
{
    ToleranceBand b;
    b.teach = parameter.teachValue;
    b.upperTolerance = parameter.upperTolerance;
    b.lowerTolerance = parameter.lowerTolerance;
    b.virtPixel = ccdvirtpixel;
    b.umSlope = static_cast<uint32_t>(parameter.umSlope);
    b.known = true;
    return b;
}

void Moments::Add(uint16_t x, bool out, int shift)
{
    const int64_t d = int64_t{x} - shift;
    ++count;
    outOfTolerance += out ? 1 : 0;
    sum += d;
    sumSq += d * d;
    min = std::min(min, x);
    max = std::max(max, x);
}

void Moments::Merge(const Moments& m)
{
    count += m.count;
    outOfTolerance += m.outOfTolerance;
    sum += m.sum;
    sumSq += m.sumSq;
    min = std::min(min, m.min);
    max = std::max(max, m.max);
}

namespace {

// Sum of squared deviations from the mean, from the exact sums: with sum = q n + r,
// sumSq - sum^2 / n = (sumSq - q^2 n - 2 q r) - r^2 / n, the first part an exact integer.
double SquaredDeviations(const Moments& m)
{
    const int64_t q = m.sum / m.count, r = m.sum % m.count;
    const int64_t whole = m.sumSq - q * q * m.count - 2 * q * r;
    const double m2 = static_cast<double>(whole) - static_cast<double>(r) * static_cast<double>(r) / m.count;
    return std::max(m2, 0.0);
}

// The pixel figures in millimetres, each through the one formula; Cp and Cpk have no unit. An
// um-Slope of 0 is no scale: no millimetres then, rather than zeros that look measured.
UnitStats InMillimetres(const UnitStats& u, uint32_t umSlope)
{
    UnitStats s = u;
    for (double* v : {&s.mean, &s.stdev, &s.min, &s.max, &s.peakToPeak, &s.teach, &s.upperLimit, &s.lowerLimit})
        *v = umSlope == 0 ? kUndefined : PixelsToMillimetres(umSlope, *v); // NaN stays NaN
    return s;
}

} // namespace

Stats Summarise(const Moments& m, int shift, const ToleranceBand& band)
{
    Stats s;
    s.count = m.count;
    s.outOfTolerance = m.outOfTolerance;
    s.band = band;
    UnitStats& px = s.px;
    if (band.known) {
        px.teach = band.teach;
        px.upperLimit = UpperLimit(band);
        px.lowerLimit = LowerLimit(band);
    }
    if (m.count > 0) {
        s.outOfToleranceShare = static_cast<double>(m.outOfTolerance) / m.count;
        px.mean = shift + static_cast<double>(m.sum) / m.count;
        px.min = m.min;
        px.max = m.max;
        px.peakToPeak = m.max - m.min;
    }
    if (m.count > 1) {
        px.stdev = std::sqrt(SquaredDeviations(m) / (m.count - 1));
        // Limits that cross (a band clipped at the ends of the line) leave no tolerance to
        // measure a capability against.
        if (band.known && px.stdev > 0.0 && px.upperLimit >= px.lowerLimit) {
            px.cp = (px.upperLimit - px.lowerLimit) / (6.0 * px.stdev);
            px.cpk = std::min(px.upperLimit - px.mean, px.mean - px.lowerLimit) / (3.0 * px.stdev);
        }
    }
    s.mm = InMillimetres(px, band.umSlope);
    return s;
}

Histogram MakeHistogram(int lo, int hi, int maxBins, const ToleranceBand& band)
{
    Histogram h;
    h.band = band;
    lo = std::clamp(lo, 0, 65535);
    hi = std::clamp(hi, lo, 65535);
    maxBins = std::max(maxBins, 1);
    const int span = hi - lo + 1;
    h.lo = lo;
    h.width = (span + maxBins - 1) / maxBins; // whole pixels a bin: no bin gets one value more by aliasing
    h.bins.assign(static_cast<size_t>((span + h.width - 1) / h.width), 0);
    return h;
}

void AddToHistogram(Histogram& h, uint16_t x)
{
    if (x < h.lo) {
        ++h.below;
        return;
    }
    const size_t bin = static_cast<size_t>((x - h.lo) / h.width);
    if (bin >= h.bins.size())
        ++h.above;
    else
        ++h.bins[bin];
}
