/*
 * Stores measurement frames in memory and answers time-range queries about them. Append puts a
 * frame in the newest chunk and adds it to the last block of each pyramid level. The queries turn
 * times or counts into global frame numbers, mostly through the binary search in Find, and most
 * then let Range add up blocks and single frames for Summarise. That search needs frames in time
 * order, so Append refuses a step back. All state is in Impl, and frame numbers keep counting when
 * old chunks are dropped, so base and end alone say what is held.
 */
#include "analysis/history.h"

#include <algorithm>
#include <cmath>

#include "link/com232.h"

namespace {

// 16 bytes a frame.
struct Frame {
    double t;
    uint32_t um;
    uint16_t px;
    uint8_t state;
    uint8_t gapBefore;
};
static_assert(sizeof(Frame) == 16);

struct Block {
    Moments m;
    int64_t gaps = 0; // frames in it with a marked gap before them
};

// The smallest cap, 256, gives a quarter of 64, so a chunk holds at least one leaf block and the
// pyramid has at least one level.
constexpr size_t kLeafFrames = 64;
constexpr size_t kFanOut = 8;
constexpr size_t kMinFrames = 256;

// The largest power of two at most n.
size_t FloorPow2(size_t n)
{
    // Gives 1 for n = 0 and 64 for n = 100. The caller passes a quarter of the cap, so p * 2
    // cannot wrap.
    size_t p = 1;
    while (p * 2 <= n)
        p *= 2;
    return p;
}

} // namespace

// Frames live in chunks of `chunk` frames (a power of two); frame g (counted since the last
// Clear) is in chunk g / chunk. Level L of the pyramid has blocks of 64 * 8^L frames, none
// larger than a chunk, so dropping a chunk drops whole blocks at every level.
struct History::Impl {
    size_t maxFrames;
    size_t chunk;
    std::deque<std::unique_ptr<Frame[]>> chunks;
    std::vector<size_t> blockFrames;           // per level
    std::vector<std::deque<Block>> levels;     // per level, from block firstBlock(level)
    uint64_t base = 0, end = 0;                // frames [base, end) are held
    int64_t dropped = 0;
    int shift = 0;                             // of every Moments here
    bool pendingGap = false;
    BandHistory bands;

    explicit Impl(size_t cap)
        : maxFrames(std::max(cap, kMinFrames)), chunk(std::clamp(FloorPow2(maxFrames / 4), kLeafFrames, kChunkFrames))
    {
        // The default cap of 6,000,000 gives chunks of 32768 and levels 64, 512, 4096 and 32768. A
        // cap of 1000 gives chunks of 128 and the 64 level alone.
        for (size_t b = kLeafFrames; b <= chunk; b *= kFanOut)
            blockFrames.push_back(b);
        levels.resize(blockFrames.size());
    }

    // g must lie in [base, end). base moves only by whole chunks, so the subtraction gives the
    // place in the deque, whose front is the oldest chunk.
    const Frame& At(uint64_t g) const { return chunks[g / chunk - base / chunk][g % chunk]; }
    uint64_t FirstBlock(size_t level) const { return base / blockFrames[level]; }
    const Block& BlockAt(size_t level, uint64_t b) const { return levels[level][b - FirstBlock(level)]; }

    // Frames that stay keep their global numbers because end is not touched. With chunks of 32768
    // frames, 512, 64, 8 and 1 blocks leave the four levels. If the levels and base did not move
    // together, BlockAt would return the wrong block.
    void DropOldestChunk()
    {
        chunks.pop_front();
        base += chunk;
        dropped += static_cast<int64_t>(chunk);
        for (size_t l = 0; l < levels.size(); ++l)
            for (size_t n = chunk / blockFrames[l]; n > 0 && !levels[l].empty(); --n)
                levels[l].pop_front();
    }

    // First frame with t >= x (lower) or t > x (upper), as a global index in [base, end].
    uint64_t Find(double x, bool upper) const
    {
        // Returns base for an empty history and end when no frame qualifies, so the result can be
        // used directly as a range limit.
        uint64_t lo = base, hi = end;
        while (lo < hi) {
            const uint64_t mid = lo + (hi - lo) / 2;
            const double t = At(mid).t;
            if (upper ? t <= x : t < x)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }

    // Moments and marked gaps of frames [i, j): whole blocks where they fit, raw frames at
    // the edges.
    Block Range(uint64_t i, uint64_t j) const
    {
        // Takes the largest block that starts at g and ends by j. For [60, 200) that is frames 60
        // to 63 singly, blocks 64 to 127 and 128 to 191, then 192 to 199 singly. The test g + b <=
        // j also keeps out the last block of a level while it is still filling. An empty range
        // returns a count of zero.
        Block r;
        uint64_t g = i;
        while (g < j) {
            size_t level = levels.size();
            while (level > 0) {
                const size_t b = blockFrames[level - 1];
                if (g % b == 0 && g + b <= j)
                    break;
                --level;
            }
            if (level == 0) {
                const Frame& f = At(g);
                r.m.Add(f.px, f.state != static_cast<uint8_t>(Tolerance::Ok), shift);
                r.gaps += f.gapBefore;
                ++g;
            } else {
                const size_t b = blockFrames[level - 1];
                const Block& blk = BlockAt(level - 1, g / b);
                r.m.Merge(blk.m);
                r.gaps += blk.gaps;
                g += b;
            }
        }
        return r;
    }

    // Frames [i, j) stretch by stretch of `b`.
    BandedStats ByBand(uint64_t i, uint64_t j, const BandHistory& b) const
    {
        // i moves forward as stretches are cut off, so each frame is judged by one band. A band
        // without frames in the range gets no entry, which is why the entry carries k: with bands
        // from 0, 10 and 20 and frames at 5 and 25, the stretches are 0 and 2.
        BandedStats out;
        Moments all;
        uint32_t slope = 0;
        bool oneSlope = true;
        for (size_t k = 0; k < b.size() && i < j; ++k) {
            // A frame exactly at the time of a change belongs to the new band. Clamping to i makes
            // a band that ended before the range come out empty, and the last band takes all that
            // remains.
            const uint64_t end = k + 1 < b.size() ? std::clamp(Find(b[k + 1].from, false), i, j) : j;
            if (end == i)
                continue;
            const Moments m = Range(i, end).m;
            if (out.stretches.empty())
                slope = b[k].band.umSlope;
            oneSlope = oneSlope && b[k].band.umSlope == slope;
            out.stretches.push_back({k, At(i).t, At(end - 1).t, Summarise(m, shift, b[k].band)});
            all.Merge(m);
            i = end;
        }
        if (out.stretches.size() == 1) {
            out.whole = out.stretches.front().stats;
        } else {
            // Several bands: no one set of limits; millimetres only on one scale.
            ToleranceBand none = b.empty() ? ToleranceBand{} : b[out.stretches.empty() ? 0 : out.stretches[0].stretch].band;
            none.known = false;
            if (!oneSlope)
                none.umSlope = 0;
            // Also reached with no stretch at all. The public callers then replace this figure
            // with one for the band in force, except for a reversed or NaN range.
            out.whole = Summarise(all, shift, none);
        }
        return out;
    }

    HistoryFrame Out(uint64_t g) const
    {
        const Frame& f = At(g);
        return {f.t, f.um, f.px, static_cast<Tolerance>(f.state), f.gapBefore != 0};
    }
};

History::History(size_t maxFrames) : d(std::make_unique<Impl>(maxFrames)) {}
History::~History() = default;

bool History::Append(const HistoryFrame& in)
{
    Impl& h = *d;
    // Checked before anything changes, so a refused frame neither drops a chunk nor uses up a
    // pending gap. Equal times are accepted.
    if (!std::isfinite(in.t) || (h.end > h.base && in.t < h.At(h.end - 1).t))
        return false;
    // Room is made before the new frame is stored. At the default cap the size falls from
    // 6,000,000 to 5,967,232 and then grows again.
    if (h.end - h.base >= h.maxFrames)
        h.DropOldestChunk();
    // Set by the first frame after a Clear and then fixed, since blocks built with different
    // shifts could not be merged.
    if (h.end == h.base && h.base == 0)
        h.shift = in.px; // numerics only: sums are of deviations from a typical value
    if (h.end % h.chunk == 0)
        h.chunks.push_back(std::make_unique<Frame[]>(h.chunk));
    const bool gap = in.gapBefore || h.pendingGap;
    h.pendingGap = false;
    const Tolerance state = in.state > Tolerance::Low ? Tolerance::Ok : in.state;
    h.chunks.back()[h.end % h.chunk] = {in.t, in.um, in.px, static_cast<uint8_t>(state), static_cast<uint8_t>(gap)};
    for (size_t l = 0; l < h.levels.size(); ++l) {
        // At end = 128 the leaf level holds blocks 0 and 1, b is 2, and a new block is opened.
        // Otherwise the frame goes into the last one.
        const uint64_t b = h.end / h.blockFrames[l];
        if (b >= h.FirstBlock(l) + h.levels[l].size())
            h.levels[l].emplace_back();
        Block& blk = h.levels[l].back();
        blk.m.Add(in.px, state != Tolerance::Ok, h.shift);
        blk.gaps += gap;
    }
    ++h.end;
    return true;
}

// The time is not used. Several calls before the next accepted frame make one gap, and a gap after
// the last frame stays pending.
void History::AppendGap(double) { d->pendingGap = true; }

std::vector<Bucket> History::Envelope(double t0, double t1, int buckets) const
{
    const Impl& h = *d;
    std::vector<Bucket> out;
    if (buckets <= 0 || !std::isfinite(t0) || !std::isfinite(t1) || t1 < t0)
        return out;
    out.resize(static_cast<size_t>(buckets));
    // from carries over from bucket to bucket, so a frame on a boundary is counted once, in the
    // later bucket.
    uint64_t from = h.Find(t0, false);
    bool previousEmpty = false;
    for (int k = 0; k < buckets; ++k) {
        Bucket& b = out[static_cast<size_t>(k)];
        // Limits are computed from t0 each time, so rounding does not build up. For 0 to 10 in 4
        // buckets they are 2.5, 5 and 7.5, and the last ends exactly at t1, where a frame is still
        // included.
        b.t0 = t0 + (t1 - t0) * k / buckets;
        b.t1 = k + 1 == buckets ? t1 : t0 + (t1 - t0) * (k + 1) / buckets;
        const uint64_t to = k + 1 == buckets ? h.Find(t1, true) : h.Find(b.t1, false);
        const Block r = h.Range(from, std::max(from, to));
        b.count = r.m.count;
        if (b.count > 0) {
            b.min = r.m.min;
            b.max = r.m.max;
        }
        // The bucket after an empty one is flagged too, or a line would be drawn across the hole.
        b.gapBefore = r.gaps > 0 || b.count == 0 || previousEmpty;
        previousEmpty = b.count == 0;
        from = std::max(from, to);
    }
    return out;
}

Stats History::StatsOf(double t0, double t1, const ToleranceBand& band) const
{
    const Impl& h = *d;
    if (!(t0 <= t1)) // NaN too
        return Summarise({}, h.shift, band);
    // The lower search for t0 and the upper one for t1 include both ends: with frames at 1, 2, 2
    // and 3, the range 2 to 2 covers both middle frames.
    const uint64_t i = h.Find(t0, false), j = h.Find(t1, true);
    return Summarise(h.Range(i, std::max(i, j)).m, h.shift, band);
}

Stats History::StatsOfLast(size_t n, const ToleranceBand& band) const
{
    const Impl& h = *d;
    // Limiting n to the frames held keeps the unsigned subtraction from passing base. n = 0 gives
    // an empty range.
    const uint64_t i = h.end - std::min<uint64_t>(n, h.end - h.base);
    return Summarise(h.Range(i, h.end).m, h.shift, band);
}

void History::NoteBand(double t, const ToleranceBand& b, const std::string& cause, const std::string& time)
{
    BandHistory& bands = d->bands;
    if (bands.empty()) {
        bands.push_back({-INFINITY, b, time, cause.empty() ? "start" : cause});
        return;
    }
    // A change at the same time as the last one is accepted, and the earlier band then gets no
    // frames. Once the list is full its last, unknown entry stands for all that follows.
    if (SameBand(bands.back().band, b) || !std::isfinite(t) || t < bands.back().from ||
        bands.size() >= kMaxBandStretches)
        return;
    bands.push_back({t, b, time, cause});
    if (bands.size() == kMaxBandStretches) // too many changes to keep: from here the band is not known
        bands.back().band.known = false, bands.back().cause = "too many changes";
}

// The list replaces the old one unchecked. It must be in rising order of start time, as ByBand
// walks it in that order.
void History::SetBands(BandHistory bands) { d->bands = std::move(bands); }

const BandHistory& History::Bands() const { return d->bands; }

BandedStats History::StatsByBand(double t0, double t1, const ToleranceBand& fallback) const
{
    const Impl& h = *d;
    // Held in a local because b below is a reference to it when no band was noted.
    const BandHistory one = h.bands.empty() ? OneBand(fallback) : BandHistory{};
    const BandHistory& b = h.bands.empty() ? one : h.bands;
    if (!(t0 <= t1))
        return h.ByBand(h.end, h.end, b);
    const uint64_t i = h.Find(t0, false), j = h.Find(t1, true);
    BandedStats s = h.ByBand(i, std::max(i, j), b);
    if (s.stretches.empty()) // no frame: the band in force at the range's start
        s.whole = Summarise({}, h.shift, b[StretchAt(b, t0)].band);
    return s;
}

BandedStats History::StatsOfLastByBand(size_t n, const ToleranceBand& fallback) const
{
    const Impl& h = *d;
    const BandHistory one = h.bands.empty() ? OneBand(fallback) : BandHistory{};
    const BandHistory& b = h.bands.empty() ? one : h.bands;
    const uint64_t i = h.end - std::min<uint64_t>(n, h.end - h.base);
    BandedStats s = h.ByBand(i, h.end, b);
    if (s.stretches.empty())
        s.whole = Summarise({}, h.shift, b.back().band);
    return s;
}

Histogram History::HistogramOf(double t0, double t1, int maxBins, const ToleranceBand& band, double lo,
                               double hi) const
{
    const Impl& h = *d;
    uint64_t i = h.end, j = h.end;
    if (t0 <= t1) {
        i = h.Find(t0, false);
        j = std::max(i, h.Find(t1, true));
    }
    // If either limit is missing, both are taken from the frames in the range.
    if (!std::isfinite(lo) || !std::isfinite(hi)) {
        const Moments m = h.Range(i, j).m;
        lo = m.count ? m.min : 0;
        hi = m.count ? m.max : 0;
    }
    // Clamping comes before the cast because converting an out-of-range double to int is
    // undefined: -3.2 becomes 0 and 70000.5 becomes 65535.
    Histogram hist = MakeHistogram(static_cast<int>(std::clamp(std::floor(lo), 0.0, 65535.0)),
                                   static_cast<int>(std::clamp(std::floor(hi), 0.0, 65535.0)), maxBins, band);
    // The pyramid holds no distribution, so this reads each frame and takes time in proportion to
    // the range.
    for (uint64_t g = i; g < j; ++g)
        AddToHistogram(hist, h.At(g).px);
    return hist;
}

std::vector<HistoryFrame> History::LastN(size_t n) const
{
    const Impl& h = *d;
    std::vector<HistoryFrame> out;
    const uint64_t i = h.end - std::min<uint64_t>(n, h.end - h.base);
    out.reserve(static_cast<size_t>(h.end - i));
    for (uint64_t g = i; g < h.end; ++g)
        out.push_back(h.Out(g));
    return out;
}

std::optional<HistoryFrame> History::Nearest(double t) const
{
    const Impl& h = *d;
    if (h.end == h.base || std::isnan(t))
        return std::nullopt;
    // g is the first frame at or after t. With frames at 1 and 2, t = 1.5 finds the second, and
    // the equal distance steps back to the first. Past the last frame, g is end and must step
    // back.
    uint64_t g = h.Find(t, false);
    if (g == h.end || (g > h.base && t - h.At(g - 1).t <= h.At(g).t - t))
        --g;
    return h.Out(g);
}

size_t History::MemoryBytes() const
{
    const Impl& h = *d;
    // A chunk counts in full from its allocation, however few frames it has.
    size_t bytes = sizeof(History) + sizeof(Impl) + h.chunks.size() * (h.chunk * sizeof(Frame) + sizeof(void*));
    for (const auto& level : h.levels)
        bytes += level.size() * sizeof(Block);
    return bytes;
}

size_t History::MaxMemoryBytes() const
{
    const Impl& h = *d;
    // The default cap gives 183 + 2 = 185 chunks, about 97 MB of frames.
    const size_t chunks = h.maxFrames / h.chunk + 2; // a partly filled chunk at each end
    size_t bytes = sizeof(History) + sizeof(Impl) + chunks * (h.chunk * sizeof(Frame) + sizeof(void*));
    for (const size_t b : h.blockFrames)
        bytes += chunks * (h.chunk / b) * sizeof(Block);
    return bytes;
}

void History::Clear()
{
    const size_t cap = d->maxFrames;
    // A new Impl also drops the bands, a pending gap and the shift, and frame numbers restart at
    // 0.
    d = std::make_unique<Impl>(cap);
}

size_t History::Size() const { return static_cast<size_t>(d->end - d->base); }
int64_t History::Dropped() const { return d->dropped; }
size_t History::MaxFrames() const { return d->maxFrames; }
double History::FirstTime() const { return d->end == d->base ? kUndefined : d->At(d->base).t; }
double History::LastTime() const { return d->end == d->base ? kUndefined : d->At(d->end - 1).t; }

HistoryFrame FrameOfStream(double t)
{
    // gapBefore stays false here, as a gap reaches the history through AppendGap.
    return {t, umValue, Mvalue, JudgeTolerance(Mvalue, BandOfParameters()), false};
}
