// History of a shift: every measurement frame of the session, in bounded memory.
//
// Principles of operation
//   Frames are kept whole (time, position, micrometres, tolerance state: a cursor readout
//   shows the exact frame) in chunks of kChunkFrames, 16 bytes a frame. Over them lies a
//   pyramid of blocks (levels of 64, 512, 4096 and 32768 frames), each with the Moments of
//   its frames (count, extremes, exact shifted sums, out-of-tolerance count) and the number
//   of marked gaps in it. A range of frames is a few blocks of each level plus at most 63 raw
//   frames at each edge, so the statistics of any range and a min/max envelope of any time
//   span into N buckets cost O(log n) per bucket, whatever the span (8 hours or 2 seconds).
//   Times must not go backwards (Append refuses such a frame). A gap (stop, time-out, a GAP
//   row) is marked on the next frame; an envelope never joins a line across it, and a bucket
//   without frames is a gap of its own. At the cap the oldest chunk goes (a ring, chunk by
//   chunk); Dropped() counts what went, so a view can say the history is cut. Beside the frames
//   the history keeps the bands they were judged against, by time (a change of the parameter
//   set starts a stretch); the statistics by band judge each stretch with its own band and
//   give a figure that needs one band (limits, Cp, Cpk) only where the range has one.
//   Qt-free; FrameOfStream reads the program's streamed values and parameter set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/stats.h"

// One measurement frame as the history keeps it.
struct HistoryFrame {
    double t = 0.0;        // seconds (the session's or the recording's time base)
    uint32_t um = 0;       // the sensor's micrometres (umValue)
    uint16_t px = 0;       // measured position (Mvalue)
    Tolerance state = Tolerance::Ok; // as judged when measured
    bool gapBefore = false;          // a marked gap lies between the previous frame and this
};

// One bucket of an envelope: the time span [t0, t1), the extremes in pixels (NaN when the
// bucket holds no frame: a gap) and whether the line must not be joined from the previous
// bucket (a marked gap lies between the previous bucket's last frame and this one's last).
struct Bucket {
    double t0 = 0.0, t1 = 0.0;
    double min = kUndefined, max = kUndefined;
    int64_t count = 0;
    bool gapBefore = false;
};

// The statistics of one stretch of a range, with the band it was judged against.
struct StretchStats {
    size_t stretch = 0;            // index in the history's bands
    double first = 0.0, last = 0.0; // times of its first and last frame in the range
    Stats stats;
};
// A range's statistics by band: `whole` over all its frames (against the band when there is one
// stretch; with several, limits, Cp and Cpk undefined and millimetres only when every stretch
// has the same um-Slope), and each stretch with a frame in the range.
struct BandedStats {
    Stats whole;
    std::vector<StretchStats> stretches;
    bool Changed() const { return stretches.size() > 1; }
};

constexpr size_t kChunkFrames = 32768;
constexpr size_t kMaxBandStretches = 4096; // beyond them the band is not known
constexpr size_t kDefaultHistoryFrames = 6'000'000; // > 10 h at 115200 baud (160 frames/s)

class History {
public:
    // At most maxFrames frames (at least 256); at the cap the oldest chunk of frames goes.
    explicit History(size_t maxFrames = kDefaultHistoryFrames);
    ~History();
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    // Appends a frame; false (nothing kept) when t is not finite or earlier than the last.
    bool Append(const HistoryFrame& f);
    // Marks a gap at t: the next frame is not joined to the previous one.
    void AppendGap(double t);
    // Min/max of [t0, t1] into `buckets` equal spans (the last one closed at t1).
    std::vector<Bucket> Envelope(double t0, double t1, int buckets) const;
    // Statistics of the frames with t0 <= t <= t1 against the band.
    Stats StatsOf(double t0, double t1, const ToleranceBand& band) const;
    // Statistics of the newest n frames (all when fewer).
    Stats StatsOfLast(size_t n, const ToleranceBand& band) const;
    // The bands by time. NoteBand starts a stretch at t when b differs from the band in force
    // (the first one covers all time before); at kMaxBandStretches the last one is unknown.
    void NoteBand(double t, const ToleranceBand& b, const std::string& cause = {}, const std::string& time = {});
    void SetBands(BandHistory bands);
    // Empty when none was noted: the caller's one band judges all.
    const BandHistory& Bands() const;
    // Statistics of t0 <= t <= t1, or of the newest n frames, stretch by stretch; `fallback`
    // is the band when none was noted.
    BandedStats StatsByBand(double t0, double t1, const ToleranceBand& fallback) const;
    BandedStats StatsOfLastByBand(size_t n, const ToleranceBand& fallback) const;
    // Histogram of the frames with t0 <= t <= t1; lo/hi NaN: the range's own extremes.
    Histogram HistogramOf(double t0, double t1, int maxBins, const ToleranceBand& band,
                          double lo = kUndefined, double hi = kUndefined) const;
    // The newest n frames, oldest first.
    std::vector<HistoryFrame> LastN(size_t n) const;
    // The frame nearest to t (the earlier one on a tie); none when empty.
    std::optional<HistoryFrame> Nearest(double t) const;
    // Bytes the history holds now (frames, pyramid, bookkeeping), and the most it will hold.
    size_t MemoryBytes() const;
    size_t MaxMemoryBytes() const;
    void Clear(); // everything goes, Dropped() too; the cap stays

    size_t Size() const;         // frames held
    int64_t Dropped() const;     // frames dropped at the cap since the last Clear
    size_t MaxFrames() const;
    double FirstTime() const;    // NaN when empty
    double LastTime() const;     // NaN when empty

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

// The streamed values now as a history frame at time t, judged against the parameter set.
HistoryFrame FrameOfStream(double t);
