// The history of a shift: how fast frames go in, what 4.6 million frames (8 hours at 115200
// baud) cost in memory, and how long a view of it takes to compute AND draw: the min/max
// envelope of the whole history, a zoom to 2 s and a pan, into a 760 px wide plot drawn
// offscreen, and the statistics of a range. Medians of several runs; prints figures, never
// fails on a time (the goal for a view is one frame of a 60 Hz screen, 16 ms).
//
//   bench_history [frames, default 4600000] [runs, default 9]
#include <QApplication>
#include <QElapsedTimer>

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "analysis/history.h"
#include "analysis/stats.h"

namespace {

constexpr double kFrameSeconds = 72 * 10 / 115200.0; // request and answer at 115200 baud

long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The envelope as a graph: per bucket a vertical stroke from min to max, joined to the next
// bucket unless a gap lies between (NaN breaks the line).
void DrawEnvelope(QCustomPlot& plot, const std::vector<Bucket>& env)
{
    QVector<double> x, y;
    x.reserve(static_cast<int>(env.size() * 3));
    y.reserve(static_cast<int>(env.size() * 3));
    for (const Bucket& b : env) {
        const double mid = (b.t0 + b.t1) / 2;
        if (b.gapBefore) {
            x << mid;
            y << qQNaN();
        }
        if (b.count > 0) {
            x << mid << mid;
            y << b.min << b.max;
        }
    }
    plot.graph(0)->setData(x, y, true);
    plot.xAxis->setRange(env.front().t0, env.back().t1);
    plot.yAxis->rescale();
    plot.replot(QCustomPlot::rpImmediateRefresh);
}

template <class F> void Time(const char* what, int runs, F once)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        once(i);
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    const auto [lo, hi] = std::minmax_element(ms.begin(), ms.end());
    std::printf("  %-52s median %8.3f ms  (range %.3f .. %.3f, %d runs)\n", what, Median(ms), *lo, *hi, runs);
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && !qEnvironmentVariableIsSet("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const size_t frames = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 4'600'000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;

    // A shift's frames made beforehand: a drifting edge with noise, a stop now and then.
    std::mt19937_64 rng(1);
    std::normal_distribution<double> noise(0.0, 3.0);
    ToleranceBand band;
    band.teach = 2048;
    band.upperTolerance = band.lowerTolerance = 12;
    band.known = true;
    std::vector<HistoryFrame> made(frames);
    double t = 0.0;
    for (size_t i = 0; i < frames; ++i) {
        t += i % 200000 == 199999 ? 60.0 : kFrameSeconds;
        const auto px = static_cast<uint16_t>(std::lround(2048 + 8 * std::sin(t / 600.0) + noise(rng)));
        made[i] = {t, px * 25u, px, JudgeTolerance(px, band), i % 200000 == 0 && i > 0};
    }

    std::printf("history of %zu frames (%.1f h at 115200 baud)\n", frames, t / 3600.0);
    const long before = ResidentKiB();
    History history(std::max(frames, kDefaultHistoryFrames));
    QElapsedTimer clock;
    clock.start();
    for (const HistoryFrame& f : made)
        history.Append(f);
    const double appendSeconds = clock.nsecsElapsed() / 1e9;
    const long after = ResidentKiB();
    std::printf("  append rate                                          %.1f million frames/s (%.0f x the line's 160/s)\n",
                frames / appendSeconds / 1e6, frames / appendSeconds / (1 / kFrameSeconds));
    std::printf("  memory: the structure's own count                    %.1f MB (%.1f bytes a frame; cap %.1f MB)\n",
                history.MemoryBytes() / 1e6, double(history.MemoryBytes()) / frames, history.MaxMemoryBytes() / 1e6);
    std::printf("  memory: resident set grew by                         %.1f MB\n", (after - before) / 1024.0);

    QCustomPlot plot;
    plot.resize(760, 300);
    plot.addGraph();
    plot.graph(0)->setPen(QPen(Qt::red));
    plot.replot();
    const double first = history.FirstTime(), last = history.LastTime();
    std::printf("views into a %d px plot, computed and drawn\n", plot.width());
    Time("whole history (min/max envelope, 760 buckets)", runs,
         [&](int) { DrawEnvelope(plot, history.Envelope(first, last, 760)); });
    Time("zoomed to 2 s in the middle", runs, [&](int) {
        const double mid = (first + last) / 2;
        DrawEnvelope(plot, history.Envelope(mid, mid + 2.0, 760));
    });
    Time("panned by a tenth of a 1 h view, each run", runs, [&](int i) {
        const double from = first + 3600.0 * i / 10;
        DrawEnvelope(plot, history.Envelope(from, from + 3600.0, 760));
    });
    Time("envelope alone, whole history", runs, [&](int) { (void)history.Envelope(first, last, 760); });
    Time("statistics of the whole history", runs, [&](int) { (void)history.StatsOf(first, last, band); });
    Time("statistics of a random range", runs, [&](int) {
        std::uniform_real_distribution<double> at(first, last);
        double a = at(rng), b = at(rng);
        (void)history.StatsOf(std::min(a, b), std::max(a, b), band);
    });
    return 0;
}
