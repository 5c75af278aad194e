// The analysis of measurements: statistics against the tolerance band, the history of a shift
// against brute force over its raw frames, and the recording's writer and reader.
#include <gtest/gtest.h>

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "analysis/history.h"
#include "analysis/recording.h"
#include "analysis/stats.h"
#include "commands/record.h"

namespace {

// Builds a band marked as known, which sets it apart from the default ToleranceBand{} that these
// tests pass to mean "no band". Band(500, 100, 100) gives the limits 400 and 600, and the default
// slope of 1024 makes one pixel 0.001 mm.
ToleranceBand Band(uint16_t teach, uint16_t up, uint16_t lo, uint32_t slope = 1024)
{
    ToleranceBand b;
    b.teach = teach;
    b.upperTolerance = up;
    b.lowerTolerance = lo;
    b.umSlope = slope;
    b.known = true;
    return b;
}

// The figures computed the plain way, two passes in long double, from the frames themselves.
struct Expected {
    // The counts start at zero but the figures start undefined, so an empty range keeps NaN and is
    // not mistaken for a mean or extreme of 0.
    long long count = 0, out = 0;
    double mean = NAN, stdev = NAN, min = NAN, max = NAN;
};

// The reference that the history's statistics are checked against. It takes the verdict stored in
// each frame and does not judge the pixel again, so a frame counts as out of tolerance by the band
// that held when it was made.
Expected BruteForce(const std::vector<HistoryFrame>& frames)
{
    Expected e;
    long double sum = 0;
    for (const HistoryFrame& f : frames) {
        ++e.count;
        e.out += f.state != Tolerance::Ok;
        sum += f.px;
        // The count is already raised here, so the first frame replaces the NaN outright. Without
        // that case std::min would compare against NaN, which is never true, and NaN would stay
        // for good.
        e.min = e.count == 1 ? f.px : std::min<double>(e.min, f.px);
        e.max = e.count == 1 ? f.px : std::max<double>(e.max, f.px);
    }
    // Leaves before the division by zero; the NaN defaults are the right answer for no frames.
    if (e.count == 0)
        return e;
    const long double mean = sum / e.count;
    e.mean = static_cast<double>(mean);
    // The sample deviation divides by n - 1, so a single frame has none and stdev stays NaN.
    if (e.count > 1) {
        long double m2 = 0;
        for (const HistoryFrame& f : frames)
            m2 += (f.px - mean) * (f.px - mean);
        e.stdev = static_cast<double>(std::sqrt(m2 / (e.count - 1)));
    }
    return e;
}

// NaN equals NaN here: an undefined figure must stay undefined.
void ExpectSame(double got, double want, const std::string& what, double rel = 1e-12)
{
    // EXPECT_NEAR fails when either side is NaN, even when both are, so the undefined case needs
    // its own test.
    if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got)) << what << " = " << got << ", want undefined";
        return;
    }
    // The margin grows with the wanted value, with a floor of 1e-12 because a wanted 0 would
    // otherwise leave no margin at all. A mean of 500 may be off by 5e-10.
    EXPECT_NEAR(got, want, std::max(1e-12, std::fabs(want) * rel)) << what;
}

// Compares counts exactly and figures within a margin, wider for the deviation because rounding in
// its squares weighs more. Cp, Cpk and the millimetre figures are not looked at, since Expected
// does not hold them.
void ExpectStats(const Stats& s, const Expected& e, const std::string& what)
{
    EXPECT_EQ(s.count, e.count) << what;
    EXPECT_EQ(s.outOfTolerance, e.out) << what;
    ExpectSame(s.px.mean, e.mean, what + " mean");
    ExpectSame(s.px.stdev, e.stdev, what + " stdev", 1e-9);
    ExpectSame(s.px.min, e.min, what + " min");
    ExpectSame(s.px.max, e.max, what + " max");
}

// Makes a frame whose verdict is fixed now, from the given band. The micrometre field is simply
// 1000 times the pixel value, independent of the band's slope; being different from px, it would
// show up if the two fields were swapped.
HistoryFrame At(double t, uint16_t px, const ToleranceBand& band)
{
    return {t, px * 1000u, px, JudgeTolerance(px, band), false};
}

// ---- statistics ------------------------------------------------------------------------------

TEST(Stats, FixedSeriesAgainstFiguresWorkedOutByHand)
{
    // teach 500, +-100: limits 400 and 600, both inclusive.
    const ToleranceBand band = Band(500, 100, 100);
    // The figures stand in the order out, mean, stdev, cp, cpk, and NaN marks one that must stay
    // undefined.
    struct Case {
        const char* name;
        std::vector<uint16_t> values;
        long long out;
        double mean, stdev, cp, cpk;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Cp is the width of the band over 6 s, Cpk the distance from the mean to the nearer limit
    // over 3 s. For 498..502, s is 1.58, so both are about 21.1. For 400, 600, 399, 601 the
    // squares add up to 40402, s is about 116 and Cp about 0.29. For 700 and 710 the mean lies 105
    // above the upper limit, so Cpk is about -4.95. One frame or no spread leaves both undefined,
    // as there is no deviation to divide by.
    const Case cases[] = {
        {"empty", {}, 0, nan, nan, nan, nan},
        {"one frame", {512}, 0, 512, nan, nan, nan},
        {"no spread", {450, 450, 450}, 0, 450, 0.0, nan, nan},
        // mean 500, deviations -2 -1 0 1 2: s^2 = 10 / 4
        {"in tolerance", {498, 499, 500, 501, 502}, 0, 500, std::sqrt(2.5), 200 / (6 * std::sqrt(2.5)),
         100 / (3 * std::sqrt(2.5))},
        // limits are in tolerance, one pixel beyond is not
        {"at and past the limits", {400, 600, 399, 601}, 2, 500, std::sqrt((100.0 * 100 * 2 + 101.0 * 101 * 2) / 3),
         200 / (6 * std::sqrt((100.0 * 100 * 2 + 101.0 * 101 * 2) / 3)),
         100 / (3 * std::sqrt((100.0 * 100 * 2 + 101.0 * 101 * 2) / 3))},
        // all above: Cpk negative
        {"all out of tolerance", {700, 710}, 2, 705, std::sqrt(50.0), 200 / (6 * std::sqrt(50.0)),
         (600 - 705) / (3 * std::sqrt(50.0))},
    };
    for (const Case& c : cases) {
        History h(1000);
        // The frames are 10 ms apart from time 0, so the range 0 to 100 s asked for below takes in
        // the whole series.
        for (size_t i = 0; i < c.values.size(); ++i)
            ASSERT_TRUE(h.Append(At(0.01 * i, c.values[i], band)));
        const Stats s = h.StatsOf(0.0, 100.0, band);
        EXPECT_EQ(s.count, static_cast<long long>(c.values.size())) << c.name;
        EXPECT_EQ(s.outOfTolerance, c.out) << c.name;
        ExpectSame(s.outOfToleranceShare, c.values.empty() ? nan : double(c.out) / c.values.size(), c.name);
        ExpectSame(s.px.mean, c.mean, std::string(c.name) + " mean");
        ExpectSame(s.px.stdev, c.stdev, std::string(c.name) + " stdev");
        ExpectSame(s.px.cp, c.cp, std::string(c.name) + " cp");
        ExpectSame(s.px.cpk, c.cpk, std::string(c.name) + " cpk");
        // An empty series has no smallest or largest element, and the iterators returned for it
        // must not be dereferenced.
        if (!c.values.empty()) {
            const auto [lo, hi] = std::minmax_element(c.values.begin(), c.values.end());
            EXPECT_EQ(s.px.peakToPeak, *hi - *lo) << c.name;
        }
        // Millimetres: the pixel figures through um-Slope x px / 1024000; Cp and Cpk the same.
        ExpectSame(s.mm.mean, std::isnan(c.mean) ? nan : c.mean * 1024 / 1024000.0, std::string(c.name) + " mm");
        // A spread scales by the slope factor alone: 1024 / 1024000 is 1 / 1000. Cpk below carries
        // no unit, because limits, mean and deviation all scale alike.
        ExpectSame(s.mm.stdev, std::isnan(c.stdev) ? nan : c.stdev / 1000.0, std::string(c.name) + " mm stdev");
        ExpectSame(s.mm.cpk, c.cpk, std::string(c.name) + " mm cpk");
    }
}

// The verdicts are set by hand and no band is given, so the one frame out of tolerance can only
// come from what the frames themselves recorded. The spread needs no band either: 100 and 110 lie
// 5 from their mean, which gives the root of 50.
TEST(Stats, NoBandNoCpButTheRecordedVerdictsStillCount)
{
    History h(1000);
    h.Append({0.0, 0, 100, Tolerance::High, false});
    h.Append({1.0, 0, 110, Tolerance::Ok, false});
    const Stats s = h.StatsOf(0, 1, ToleranceBand{});
    EXPECT_EQ(s.outOfTolerance, 1);
    EXPECT_TRUE(std::isnan(s.px.cp) && std::isnan(s.px.cpk) && std::isnan(s.px.upperLimit));
    EXPECT_NEAR(s.px.stdev, std::sqrt(50.0), 1e-12);
    // Limits that cross (teach 0 with no tolerance: upper 0, lower clamped to 1) are no band
    // to measure a capability against.
    const Stats crossed = h.StatsOf(0, 1, Band(0, 0, 0));
    EXPECT_TRUE(std::isnan(crossed.px.cp) && std::isnan(crossed.px.cpk));
}

TEST(Stats, BandClampedAsTheWindowColoursIt)
{
    // teach 20 - 100 would be negative: lower limit 1; 4090 + 100 past the last pixel: 4095.
    EXPECT_EQ(LowerLimit(Band(20, 100, 100)), 1);
    EXPECT_EQ(UpperLimit(Band(4090, 100, 100)), 4095);
    // These values sit on or just past a clamped limit. Unclamped, the limits would be -80 and
    // 4190, and both 0 and 4096 would pass as in tolerance.
    EXPECT_EQ(JudgeTolerance(1, Band(20, 100, 100)), Tolerance::Ok);
    EXPECT_EQ(JudgeTolerance(0, Band(20, 100, 100)), Tolerance::Low);
    EXPECT_EQ(JudgeTolerance(4096, Band(4090, 100, 100)), Tolerance::High);
    EXPECT_STREQ(ToleranceText(Tolerance::High), "HIGH");
}

TEST(Stats, CpAndCpkOfANormalSeriesMatchTheFormulaOnItsSigma)
{
    // Whole pixels of N(mean, 6): rounding adds 1/12 to the variance.
    const double sigma = std::sqrt(36.0 + 1.0 / 12.0);
    // The mean is where the series is centred, while the band stays at 2000 +-54 for both cases.
    // With sigma about 6.007, Cp is about 3.0 in both, and Cpk falls from 3.0 to 2.0 when the mean
    // moves by 18 px.
    struct Case {
        double mean;
        double cp, cpk;
    };
    // teach 2000, +-54: Cp = 108 / 6 sigma; centred Cpk = Cp, shifted by 18 px Cpk = 36 / 3 sigma.
    const Case cases[] = {{2000.0, 108 / (6 * sigma), 54 / (3 * sigma)}, {2018.0, 108 / (6 * sigma), 36 / (3 * sigma)}};
    for (const Case& c : cases) {
        // A fixed seed makes the run repeatable with one library, but the standard leaves the
        // algorithm of normal_distribution open, so the margins below must hold for other
        // sequences too. With 200000 values the deviation typically strays by about 0.16 %, well
        // inside 1 %.
        std::mt19937_64 rng(42);
        std::normal_distribution<double> dist(c.mean, 6.0);
        const ToleranceBand band = Band(2000, 54, 54);
        History h;
        for (int i = 0; i < 200000; ++i)
            h.Append(At(i * 0.00625, static_cast<uint16_t>(std::lround(dist(rng))), band));
        const Stats s = h.StatsOf(0, 1e9, band);
        EXPECT_NEAR(s.px.stdev, sigma, sigma * 0.01);
        EXPECT_NEAR(s.px.cp, c.cp, c.cp * 0.01);
        // Cpk gets a wider margin than Cp because it also depends on the mean, which has a
        // sampling error of its own.
        EXPECT_NEAR(s.px.cpk, c.cpk, c.cpk * 0.015);
    }
}

TEST(Stats, SmallSpreadFarFromTheFirstValueKeepsItsDigits)
{
    // The first frame (the sums' shift) far from the rest: 1 at 0, then a million frames of
    // 65534/65535 alternating. Naive sums of squares lose the 0.5 px deviation here.
    History h(2'000'000);
    std::vector<HistoryFrame> frames;
    frames.push_back({0.0, 0, 1, Tolerance::Ok, false});
    for (int i = 1; i <= 1'000'000; ++i)
        frames.push_back({i * 1e-3, 0, static_cast<uint16_t>(65534 + (i & 1)), Tolerance::Ok, false});
    for (const HistoryFrame& f : frames)
        h.Append(f);
    // The range of the first check begins at 0.0005 s, between the outlier at 0 and the next frame
    // at 0.001 s, so its reference must leave out the first frame too. The second check takes in
    // the outlier.
    const std::vector<HistoryFrame> tail(frames.begin() + 1, frames.end());
    ExpectStats(h.StatsOf(0.0005, 1e9, ToleranceBand{}), BruteForce(tail), "tail");
    ExpectStats(h.StatsOf(0, 1e9, ToleranceBand{}), BruteForce(frames), "all");
}

TEST(Stats, HistogramBinsWholePixelsAndGivesTheBandBack)
{
    const ToleranceBand band = Band(500, 10, 10);
    History h(1000);
    const std::vector<uint16_t> values = {490, 491, 495, 500, 500, 509, 510, 520};
    for (size_t i = 0; i < values.size(); ++i)
        h.Append(At(double(i), values[i], band));
    const Histogram hist = h.HistogramOf(0, 100, 4, band); // 490..520: 31 px in 4 bins of 8
    EXPECT_EQ(hist.lo, 490);
    EXPECT_EQ(hist.width, 8);
    // 31 px over 4 bins rounds up to 8 px a bin. 490..497 holds 490, 491 and 495; 498..505 both
    // 500s; 506..513 holds 509 and 510; 514..521 holds 520.
    EXPECT_EQ(hist.bins, (std::vector<int64_t>{3, 2, 2, 1}));
    EXPECT_EQ(hist.band.teach, 500);
    // 495..509 is 15 px: 8 bins of 2 px, the last one reaching 510
    const Histogram narrow = h.HistogramOf(0, 100, 10, band, 495, 509);
    EXPECT_EQ(narrow.bins.size(), 8u);
    // 490 and 491 lie below the range asked for and 520 lies above it. 510 is past the 509 asked
    // for, yet it is counted in the last bin and not as above, because that bin is 2 px wide.
    EXPECT_EQ(narrow.below, 2);
    EXPECT_EQ(narrow.above, 1);
    EXPECT_EQ(narrow.bins.back(), 2); // 509 and 510
}

// ---- history ----------------------------------------------------------------------------------

// Frames at irregular times (bursts, pauses), marked gaps now and then, values over the
// whole pixel range in places so that extremes sit inside blocks and at their edges.
std::vector<HistoryFrame> RandomFrames(std::mt19937_64& rng, size_t n, std::vector<bool>& gapBefore)
{
    // Ordinary steps average 6.5 ms. The values mostly stay within 1000..1200 around a band of
    // 1050 to 1150, so both verdicts in and out of tolerance are common.
    std::uniform_real_distribution<double> step(0.001, 0.012);
    std::uniform_int_distribution<int> value(1000, 1200), wide(0, 65535), pick(0, 999);
    const ToleranceBand band = Band(1100, 50, 50);
    std::vector<HistoryFrame> frames;
    double t = 0.0;
    for (size_t i = 0; i < n; ++i) {
        // One draw of 0..999 decides everything special about a frame: 0 and 1 give a pause of 5
        // s, 2 to 4 the same time as the frame before, everything below 10 a value from the whole
        // range, and 990 and up a marked gap. A frame after a pause therefore always has a wide
        // value and never a marked gap.
        const int p = pick(rng);
        t += p < 2 ? 5.0 : p < 5 ? 0.0 : step(rng); // pauses and equal times too
        const uint16_t px = static_cast<uint16_t>(p < 10 ? wide(rng) : value(rng));
        frames.push_back(At(t, px, band));
        // Runs parallel to the frames, one entry each. The frames themselves keep gapBefore false,
        // so the expected gaps have to be read from here.
        gapBefore.push_back(p >= 990);
    }
    return frames;
}

// Keeps the same frames twice, in a plain vector and in the history under test, so each answer can
// be checked by a simple scan. The fixture is built anew for each test with a fixed seed, so they
// all start from the same frames; the tests then draw their ranges from the same generator.
class HistoryVsBruteForce : public ::testing::Test {
protected:
    void SetUp() override
    {
        frames = RandomFrames(rng, 300000, gaps);
        for (size_t i = 0; i < frames.size(); ++i) {
            // The gap is announced just before its frame, at that frame's time, and then shows up
            // as gapBefore on that frame.
            if (gaps[i])
                h.AppendGap(frames[i].t);
            // A refused frame would put the history and the vector out of step and make every
            // later comparison meaningless, so the set-up stops here.
            ASSERT_TRUE(h.Append(frames[i]));
        }
    }
    std::vector<HistoryFrame> Between(double t0, double t1, bool closed = true) const
    {
        // Scans everything and makes no use of the time order, so it shares no search logic with
        // what it checks. Closed means that a frame exactly at t1 belongs to the range, as StatsOf
        // counts it.
        std::vector<HistoryFrame> out;
        for (const HistoryFrame& f : frames)
            if (f.t >= t0 && (closed ? f.t <= t1 : f.t < t1))
                out.push_back(f);
        return out;
    }
    std::mt19937_64 rng{7};
    std::vector<HistoryFrame> frames;
    std::vector<bool> gaps;
    // The comparisons need this history to hold all 300000 frames under its default cap, since the
    // vector never drops any.
    History h;
};

TEST_F(HistoryVsBruteForce, StatisticsOfRandomRanges)
{
    const double end = frames.back().t;
    // Reaches one second past both ends, so some ranges start before the first frame or end after
    // the last.
    std::uniform_real_distribution<double> at(-1.0, end + 1.0);
    std::uniform_real_distribution<double> shortSpan(0.0, 2.0);
    const ToleranceBand band = Band(1100, 50, 50);
    for (int i = 0; i < 150; ++i) {
        // Odd rounds take a short span of up to 2 s, some 300 frames at the usual step; even
        // rounds take two arbitrary times, often far apart.
        double t0 = at(rng), t1 = i % 2 ? t0 + shortSpan(rng) : at(rng);
        if (t1 < t0)
            std::swap(t0, t1);
        // This comes after the swap, so t0 may land beyond t1. Both sides must then agree on an
        // empty range, with a count of 0 and undefined figures.
        if (i % 7 == 0) // ranges that start or end on a frame's own time
            t0 = frames[static_cast<size_t>(rng() % frames.size())].t;
        ExpectStats(h.StatsOf(t0, t1, band), BruteForce(Between(t0, t1)),
                    "range " + std::to_string(t0) + ".." + std::to_string(t1));
    }
    ExpectStats(h.StatsOf(5.0, 4.0, band), Expected{}, "reversed range");
    // Selects by number and not by time, so frames that share a time cannot blur where the range
    // begins.
    ExpectStats(h.StatsOfLast(1234, band),
                BruteForce(std::vector<HistoryFrame>(frames.end() - 1234, frames.end())), "last 1234");
}

TEST_F(HistoryVsBruteForce, EnvelopeBucketsHoldTheirFramesExtremesAndGaps)
{
    const double end = frames.back().t;
    struct View {
        double t0, t1;
        // The views differ in how full their buckets are. The whole recording puts many frames in
        // each, while 2 s over 760 buckets is about 2.6 ms each, less than the usual step, so many
        // stay empty. The third view reaches past both ends of the data.
        int buckets;
    } views[] = {{0, end, 760}, {end / 3, end / 3 + 2.0, 760}, {-5, end + 5, 97}, {end - 0.5, end, 10}};
    for (const View& v : views) {
        const std::vector<Bucket> env = h.Envelope(v.t0, v.t1, v.buckets);
        ASSERT_EQ(env.size(), static_cast<size_t>(v.buckets));
        size_t next = 0; // frames are in time order: walk them bucket by bucket
        while (next < frames.size() && frames[next].t < v.t0)
            ++next;
        bool previousEmpty = false;
        for (int k = 0; k < v.buckets; ++k) {
            const Bucket& b = env[static_cast<size_t>(k)];
            // Buckets are half-open, so a frame on a shared border is counted once, in the later
            // bucket. The last one also takes in t1; otherwise the final frame would be missing
            // from a view that ends on its time.
            const bool last = k + 1 == v.buckets;
            ASSERT_DOUBLE_EQ(b.t0, v.t0 + (v.t1 - v.t0) * k / v.buckets);
            long long count = 0;
            double lo = INFINITY, hi = -INFINITY;
            bool gap = false;
            while (next < frames.size() && (last ? frames[next].t <= v.t1 : frames[next].t < b.t1)) {
                ++count;
                lo = std::min<double>(lo, frames[next].px);
                hi = std::max<double>(hi, frames[next].px);
                gap = gap || gaps[next];
                ++next;
            }
            ASSERT_EQ(b.count, count) << "bucket " << k;
            // An empty bucket has undefined extremes and counts as a gap itself.
            if (count == 0) {
                EXPECT_TRUE(std::isnan(b.min) && std::isnan(b.max) && b.gapBefore) << "bucket " << k;
            } else {
                EXPECT_EQ(b.min, lo) << "bucket " << k;
                EXPECT_EQ(b.max, hi) << "bucket " << k;
                // A bucket is marked for a gap announced before any of its frames, or because the
                // bucket before it was empty. previousEmpty starts false, so the first bucket is
                // not marked merely for being first.
                EXPECT_EQ(b.gapBefore, gap || previousEmpty) << "bucket " << k;
            }
            previousEmpty = count == 0;
        }
    }
    // A reversed range and a time that is NaN both give no buckets at all, not a row of empty
    // ones.
    EXPECT_TRUE(h.Envelope(3, 2, 10).empty());
    EXPECT_TRUE(h.Envelope(0, NAN, 10).empty());
}

TEST_F(HistoryVsBruteForce, NearestAndLastFramesAreTheExactFrames)
{
    for (int i = 0; i < 200; ++i) {
        const double t = std::uniform_real_distribution<double>(-1, frames.back().t + 1)(rng);
        const auto got = h.Nearest(t);
        ASSERT_TRUE(got);
        // brute force: the smallest distance, the earlier frame on a tie
        double best = INFINITY;
        for (const HistoryFrame& f : frames)
            best = std::min(best, std::fabs(f.t - t));
        // Exact equality is right here, because both sides subtract the same two doubles. Only the
        // distance is compared, so frames with equal times need no special care.
        EXPECT_EQ(std::fabs(got->t - t), best);
    }
    const std::vector<HistoryFrame> last = h.LastN(5);
    ASSERT_EQ(last.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        // LastN returns the oldest of its frames first: last[0] is the fifth from the end and
        // last[4] the newest.
        const HistoryFrame& f = frames[frames.size() - 5 + i];
        EXPECT_EQ(last[i].t, f.t);
        EXPECT_EQ(last[i].px, f.px);
        EXPECT_EQ(last[i].um, f.um);
        EXPECT_EQ(last[i].state, f.state);
        EXPECT_EQ(last[i].gapBefore, bool(gaps[frames.size() - 5 + i]));
    }
}

TEST(History, RefusesTimeGoingBackAndNonFiniteTimes)
{
    History h(1000);
    // An equal time is accepted, only an earlier one is refused. NaN needs a check of its own, as
    // every ordered comparison with it is false, and an accepted infinity would make all later
    // finite times count as going back. Size 2 shows that refused frames leave nothing behind.
    EXPECT_TRUE(h.Append({1.0, 0, 5, Tolerance::Ok, false}));
    EXPECT_FALSE(h.Append({0.5, 0, 6, Tolerance::Ok, false}));
    EXPECT_FALSE(h.Append({NAN, 0, 6, Tolerance::Ok, false}));
    EXPECT_FALSE(h.Append({INFINITY, 0, 6, Tolerance::Ok, false}));
    EXPECT_TRUE(h.Append({1.0, 0, 7, Tolerance::Ok, false}));
    EXPECT_EQ(h.Size(), 2u);
    // An empty history has no nearest frame and an undefined first time.
    EXPECT_FALSE(History(1000).Nearest(1.0));
    EXPECT_TRUE(std::isnan(History(1000).FirstTime()));
}

TEST(History, AtTheCapTheOldestGoAndMemoryStaysBounded)
{
    const ToleranceBand band = Band(500, 10, 10);
    History h(10000);
    // Taken before the first frame, so the bound has to follow from the cap alone and then hold
    // after every single append.
    const size_t bound = h.MaxMemoryBytes();
    std::vector<HistoryFrame> all;
    for (int i = 0; i < 100000; ++i) {
        all.push_back(At(i * 0.01, static_cast<uint16_t>(400 + i % 200), band));
        ASSERT_TRUE(h.Append(all.back()));
        ASSERT_LE(h.Size(), 10000u);
        ASSERT_LE(h.MemoryBytes(), bound) << "after " << i + 1 << " frames";
    }
    // The oldest frames may go in batches, so the size can dip below the cap, but at least 7500 of
    // 10000 must remain.
    EXPECT_GE(h.Size(), 10000u * 3 / 4);
    EXPECT_EQ(h.Dropped() + static_cast<int64_t>(h.Size()), 100000);
    // The held frames must be the newest ones without holes, so the reference is the tail of
    // everything appended, cut to the history's own size.
    const std::vector<HistoryFrame> held(all.end() - static_cast<long>(h.Size()), all.end());
    EXPECT_EQ(h.FirstTime(), held.front().t);
    ExpectStats(h.StatsOf(-1, 1e9, band), BruteForce(held), "held");
    // The view covers about 1000 s in buckets of 10 s, while 10000 frames at 10 ms reach back 100
    // s at most, so the first bucket has nothing left.
    const std::vector<Bucket> env = h.Envelope(0, all.back().t, 100);
    EXPECT_EQ(env.front().count, 0); // dropped frames are no longer in any view
    // Clearing also resets the count of dropped frames but keeps the cap.
    h.Clear();
    EXPECT_EQ(h.Size(), 0u);
    EXPECT_EQ(h.Dropped(), 0);
    EXPECT_EQ(h.MaxFrames(), 10000u);
}

// ---- recording: writer and reader ----------------------------------------------------------------

std::vector<RecordedRow> ReadAll(std::string_view text, RecordingRead* result = nullptr, size_t slice = 0)
{
    std::vector<RecordedRow> rows;
    // The reader hands over rows through this callback while it is being fed, and the callback
    // refers to the local vector, so both must live in this function.
    RecordingReader reader([&](const RecordedRow& r) { rows.push_back(r); });
    if (slice == 0)
        reader.Feed(text);
    else
        for (size_t at = 0; at < text.size(); at += slice)
            reader.Feed(text.substr(at, slice));
    // Completes a last line that has no newline; without this call a file cut off in the middle of
    // a row would not have that row reported.
    reader.Finish();
    if (result)
        *result = reader.Result();
    return rows;
}

bool SameRow(const RecordedRow& a, const RecordedRow& b)
{
    // Text carries seconds to three decimals and a gap's length to one, so each may differ by half
    // of its last digit. Everything else must match exactly; the line number is not compared.
    return a.kind == b.kind && a.wallTime == b.wallTime && std::fabs(a.seconds - b.seconds) < 5e-4 &&
           a.ledge == b.ledge && a.redge == b.redge && a.mvalue == b.mvalue && a.umValue == b.umValue &&
           a.verdict == b.verdict && a.edgeCount == b.edgeCount && a.diagState == b.diagState &&
           a.videoMax == b.videoMax && a.anaMax == b.anaMax && a.anaMin == b.anaMin &&
           a.paperTrigger == b.paperTrigger && a.inState == b.inState && a.gapUntil == b.gapUntil &&
           std::fabs(a.gapSeconds - b.gapSeconds) < 0.05;
}

TEST(Recording, RowsOfRecordRowReadBackAsTheSamplesInBothFormats)
{
    std::mt19937_64 rng(3);
    std::uniform_int_distribution<int> word(0, 65535);
    for (const RecordFormat f : {RecordFormat{',', false}, RecordFormat{';', true}, RecordFormat{';', false}}) {
        std::string text = RecordHeader(f);
        std::vector<RecordedRow> written;
        for (int i = 0; i < 500; ++i) {
            RecordSample s;
            // Frames are 7 ms apart in both the wall time and the seconds, so the rows never go
            // back in time, which the reader would report.
            s.wallTime = IsoUtcTime(1'800'000'000'000LL + i * 7);
            s.seconds = i * 0.007;
            s.ledge = static_cast<uint16_t>(word(rng));
            s.redge = static_cast<uint16_t>(word(rng));
            s.mvalue = static_cast<uint16_t>(word(rng));
            s.umValue = static_cast<uint32_t>(rng()); // all of 32 bits: 4294967.295 mm
            s.teach = static_cast<uint16_t>(word(rng));
            s.upperTolerance = static_cast<uint16_t>(word(rng) % 300);
            s.lowerTolerance = static_cast<uint16_t>(word(rng) % 300);
            s.edgeCount = static_cast<uint16_t>(word(rng));
            s.diagState = static_cast<uint16_t>(word(rng));
            s.videoMax = static_cast<uint16_t>(word(rng));
            s.anaMax = static_cast<uint16_t>(word(rng));
            s.anaMin = static_cast<uint16_t>(word(rng));
            s.paperTrigger = static_cast<uint16_t>(word(rng));
            // The input state has two bits, each written to a column of its own.
            s.inState = static_cast<uint16_t>(word(rng) & 3);
            text += RecordRow(s, f);
            // The expected row is made straight from the sample and not through the text, so the
            // text route is checked against an independent one.
            written.push_back(RowOfSample(s));
        }
        RecordingRead read;
        const std::vector<RecordedRow> rows = ReadAll(text, &read, 37); // odd slices: lines split anywhere
        EXPECT_TRUE(read.header);
        EXPECT_EQ(read.format.separator, f.separator);
        EXPECT_EQ(read.problemCount, 0) << (read.problems.empty() ? "" : read.problems[0].reason);
        ASSERT_EQ(rows.size(), written.size());
        for (size_t i = 0; i < rows.size(); ++i)
            ASSERT_TRUE(SameRow(rows[i], written[i])) << "row " << i << " in format " << f.separator;
        // and written again from what was read: the same text
        std::string again = RecordHeader(f);
        for (const RecordedRow& r : rows)
            again += RecordRowText(r, f);
        // The seconds lost their digits past the third decimal in the first writing, so writing
        // the rows again must give the same text byte for byte.
        EXPECT_EQ(again, text);
    }
}

TEST(Recording, WallTimeIsUtcWithZ)
{
    // The offset is 19800 s, or 5 h 30 min, so 09:05:07.042 local is 03:35:07.042 UTC. An offset
    // that is not a whole hour also checks the minutes.
    const QDateTime t(QDate(2026, 12, 15), QTime(9, 5, 7, 42), Qt::OffsetFromUTC, 5 * 3600 + 1800);
    EXPECT_EQ(IsoUtcWallTime(t), "2026-12-15T03:35:07.042Z");
}

TEST(Recording, GapRowsAreGapsAndOlderLocalTimesRead)
{
    const std::string text = RecordHeaderText() +
                             "2026-12-15T10:11:12.345+01:00,0.000,1,2,500,0.500,OK,1,0x0000,1,2,3,4,0,1\n"
                             "2026-12-15T10:11:12.400+01:00,0.055,,,,,GAP until 2026-12-15T10:11:14.400+01:00 "
                             "(2.0 s),,,,,,,,\n"
                             "2026-12-15T10:11:14.400+01:00,2.055,1,2,501,0.501,OK,1,0x0000,1,2,3,4,0,1\n";
    RecordingRead read;
    const std::vector<RecordedRow> rows = ReadAll(text, &read);
    // A gap arrives as a row among the others, but it is counted apart from the frames.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(read.frames, 2);
    EXPECT_EQ(read.gaps, 1);
    EXPECT_EQ(rows[1].kind, RowKind::Gap);
    EXPECT_EQ(rows[1].gapUntil, "2026-12-15T10:11:14.400+01:00");
    EXPECT_DOUBLE_EQ(rows[1].gapSeconds, 2.0);
    EXPECT_EQ(rows[1].line, 3);
}

TEST(Recording, MalformedRowsAreReportedWithTheirLineAndSkipped)
{
    const std::string header = RecordHeaderText();
    // One second earlier than the row below: in this order the two are valid, and swapped they
    // make the case where time goes back.
    const std::string good = "2026-12-15T10:11:12.345Z,1.000,1,2,500,0.500,OK,1,0x0000,1,2,3,4,0,1";
    const std::string late = "2026-12-15T10:11:12.345Z,2.000,1,2,500,0.500,OK,1,0x0000,1,2,3,4,0,1";
    auto with = [&](std::string field, size_t index) { // `good` with one field replaced
        std::vector<std::string> v;
        size_t start = 0;
        // Cuts at each comma, with the search done in the loop's condition. The last field has no
        // comma after it and is added after the loop.
        for (size_t at; (at = good.find(',', start)) != std::string::npos; start = at + 1)
            v.push_back(good.substr(start, at - start));
        v.push_back(good.substr(start));
        v[index] = std::move(field);
        std::string out;
        for (size_t i = 0; i < v.size(); ++i)
            out += (i ? "," : "") + v[i];
        return out;
    };
    struct Case {
        const char* name;
        std::string text;
        long frames;
        std::vector<long> problemLines;
        const char* reasonPart;
    };
    const Case cases[] = {
        {"too few fields", header + "2026-12-15T10:11:12.345Z,1.000,1\n" + late + "\n", 1, {2}, "fields"},
        {"value past 16 bits", header + with("65536", 4) + "\n" + late + "\n", 1, {2}, "value (px)"},
        {"negative value", header + with("-1", 4) + "\n", 0, {2}, "value (px)"},
        {"unknown verdict", header + with("MAYBE", 6) + "\n", 0, {2}, "tolerance"},
        {"bad hex", header + with("0xZZ", 8) + "\n", 0, {2}, "diagnostics"},
        {"millimetres not a number", header + with("1.2.3", 5) + "\n", 0, {2}, "value (mm)"},
        {"time not ISO", header + with("yesterday", 0) + "\n", 0, {2}, "ISO 8601"},
        {"seconds with a comma in a comma file", header + with("1,5", 1) + "\n", 0, {2}, "fields"},
        {"time goes back", header + late + "\n" + good + "\n", 1, {3}, "back"},
        {"empty line", header + good + "\n\n" + late + "\n", 2, {3}, "empty"},
        {"NUL in a field", header + with(std::string("5\0" "00", 4), 4) + "\n", 0, {2}, "value (px)"},
        {"overlong line", header + std::string(5000, '7') + "\n" + late + "\n", 1, {2}, "longer"},
        {"gap row with values", header + "2026-12-15T10:11:12.345Z,1.000,1,,,,GAP until 2026-12-15T10:11:13.345Z (1.0 s),,,,,,,,\n",
         0, {2}, "values"},
        {"no header", good + "\n" + late + "\n", 2, {1}, "header"},
        {"last line cut mid-row", header + good + "\n2026-12-15T10:11:12.345Z,2.0", 1, {3}, "fields"},
        {"CRLF and a byte-order mark", "\xEF\xBB\xBF" + header.substr(0, header.size() - 1) + "\r\n" + good + "\r\n", 1, {},
         ""},
    };
    for (const Case& c : cases) {
        RecordingRead read;
        const std::vector<RecordedRow> rows = ReadAll(c.text, &read, 11);
        EXPECT_EQ(read.frames, c.frames) << c.name;
        EXPECT_EQ(static_cast<long>(rows.size()), c.frames) << c.name;
        std::vector<long> lines;
        for (const RecordingProblem& p : read.problems)
            lines.push_back(p.line);
        EXPECT_EQ(lines, c.problemLines) << c.name;
        // With no problems there is no last one to look at, and back() on an empty vector is
        // undefined.
        if (!read.problems.empty()) {
            EXPECT_NE(read.problems.back().reason.find(c.reasonPart), std::string::npos)
                << c.name << ": " << read.problems.back().reason;
        }
    }
}

TEST(Recording, SemicolonFilesWithDecimalCommasRead)
{
    const std::string text = RecordHeaderText({';', true}) +
                             "2026-12-15T10:11:12.345Z;1,250;1;2;500;0,500;OK;1;0x0000;1;2;3;4;0;1\n"
                             "2026-12-15T10:11:12.345Z;1.500;1;2;501;0.501;LOW;1;0x0000;1;2;3;4;1;0\n";
    RecordingRead read;
    const std::vector<RecordedRow> rows = ReadAll(text, &read);
    ASSERT_EQ(rows.size(), 2u) << (read.problems.empty() ? "" : read.problems[0].reason);
    // The first row writes its numbers with commas and the second with points; both are read under
    // the same header.
    EXPECT_DOUBLE_EQ(rows[0].seconds, 1.25);
    EXPECT_EQ(rows[0].umValue, 500u);
    EXPECT_EQ(rows[1].verdict, Tolerance::Low);
    // The last two fields are 1 and 0 and give 1, so the first of them is bit 0 and the second bit
    // 1.
    EXPECT_EQ(rows[1].inState, 1);
}

TEST(Recording, ContextFileRoundTripAndBand)
{
    RecordingContext c;
    c.program = "DRAV-Vovov 3.22";
    c.started = "2026-12-15T09:00:00.000Z";
    c.localOffset = "+01:00";
    c.model = "DRAV-75";
    c.firmware = "3.22";
    // The explicit length takes in all 14 bytes, among them quotes, a control character and a byte
    // that is not valid UTF-8. The JSON made from them must still parse.
    c.firmwareText = std::string("DRAV \"V3.22\"\x01\xff", 14);
    c.virtPixel = 8192;
    c.port = "/dev/ttyUSB0";
    c.baud = 115200;
    c.format = {';', true};
    // The negative offset checks that a signed value survives the round trip. The band below comes
    // from these entries: 600 + 40 is 640 and 600 - 30 is 570.
    c.parameters = {{"Teach-Value", 600}, {"Upper-Tolerance", 40}, {"Lower-Tolerance", 30}, {"um-Slope", 2048},
                    {"um-Offset", -5}};
    RecordingContext back;
    std::string error;
    ASSERT_TRUE(ParseRecordingContext(RecordingContextJson(c), back, error)) << error;
    EXPECT_EQ(back.model, c.model);
    EXPECT_EQ(back.port, c.port);
    EXPECT_EQ(back.baud, 115200);
    EXPECT_EQ(back.virtPixel, 8192);
    EXPECT_EQ(back.format.separator, ';');
    EXPECT_EQ(back.parameters, c.parameters); // in the parameter set's order
    const ToleranceBand b = BandOfContext(back);
    EXPECT_TRUE(b.known);
    EXPECT_EQ(b.teach, 600);
    EXPECT_EQ(UpperLimit(b), 640);
    EXPECT_EQ(LowerLimit(b), 570);
    EXPECT_EQ(b.umSlope, 2048u);
    // Empty text, an array instead of an object, a foreign format name, and the right format name
    // with nothing else are all refused, each with an error text.
    for (const char* bad : {"", "[]", "{\"format\": \"other\"}", "{\"format\": \"drav-recording/1\""}) {
        RecordingContext none;
        EXPECT_FALSE(ParseRecordingContext(bad, none, error)) << bad;
        EXPECT_FALSE(error.empty());
    }
    RecordingContext noTeach;
    ASSERT_TRUE(ParseRecordingContext("{\"format\": \"drav-recording/1\", \"parameters\": {\"Teach-Value\": -3}}",
                                      noTeach, error));
    EXPECT_FALSE(BandOfContext(noTeach).known); // a value out of its field's range is no value
}

} // namespace
