/*
 * Turns a scene into light on the line and finds where that light crosses the threshold. LightAt
 * reduces the scene to a Light for one moment, and Intensity gives its noise-free level at a
 * position. FindEdges samples that level pixel by pixel and VideoProfile at 256 points, each
 * adding its own noise. No state is kept here; the caller's random generator is what advances
 * between calls.
 */
#include "sim/scene.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kPeriod = 20.0;       // seconds for one travel back and forth
constexpr double kDarkShare = 0.02;    // light left in a full shadow
constexpr double kParticleAt = 0.70;   // particle centre, share of the line
constexpr double kParticleWidth = 1.0 / 64;

// Rises linearly from 0 at d = -width/2 through 0.5 at d = 0 to 1 at width/2, so a nominal edge
// lies at half transmission.
double Ramp(double d, double width) { return std::clamp(d / width + 0.5, 0.0, 1.0); }

// Share of the light that passes at pos: 0 in full shadow, 1 in free beam.
double Transmission(const Light& light, double pos) {
    // The floor of 2 keeps short lines soft and the divisor in Ramp above zero; 4096 pixels give a
    // ramp of 32.
    const double ramp = std::max(2.0, light.pixels / 128.0);
    double t = light.edge >= 0 ? Ramp(pos - light.edge, ramp) : 1.0;
    if (light.particle) {
        const double c = kParticleAt * light.pixels;
        const double half = kParticleWidth * light.pixels / 2;
        // The smaller ramp is 1 inside the particle and 0 well outside it. Multiplying lets this
        // shadow overlap the paper's.
        t *= 1.0 - std::min(Ramp(pos - (c - half), ramp), Ramp((c + half) - pos, ramp));
    }
    return t;
}
} // namespace

double EdgePosition(const Scene& scene, double now) {
    const double t = scene.frozen ? scene.frozenAt : now;
    return scene.edgeCentre + scene.swing * std::sin(2 * kPi * t / kPeriod);
}

Light LightAt(const Scene& scene, int pixels, int fullScale, uint16_t power, double now) {
    Light light;
    light.pixels = pixels;
    light.fullScale = fullScale;
    light.power = std::min<double>(power, 1000.0);
    light.edge = scene.uncovered ? -1.0 : EdgePosition(scene, now);
    light.particle = scene.particle;
    return light;
}

double Intensity(const Light& light, double pos) {
    const double u = pos / light.pixels - 0.5;
    const double beam = 0.45 + 0.55 * std::exp(-(u / 0.35) * (u / 0.35));
    const double ripple = 1.0 + 0.02 * std::sin(pos * 0.013) + 0.01 * std::sin(pos * 0.11);
    const double top = light.fullScale - 1.0;
    // At power 500 and beam 1, a full scale of 1024 gives about 870 before ripple; stronger light
    // saturates at 1023.
    const double lit = std::min(top, top * 0.85 * (light.power / 500.0) * beam * ripple);
    const double dark = top * kDarkShare;
    // At very low power lit can fall below dark; the max then makes the difference zero, so shadow
    // is never brighter than free beam.
    return dark + (std::max(lit, dark) - dark) * Transmission(light, pos);
}

double ThresholdAt(const Threshold& thd, int pixels, double pos) {
    if (!thd.automatic || thd.curve == nullptr) {
        return thd.level;
    }
    // Positions start at 1, hence the -1: with 4096 pixels, positions 1 to 16 share sample 0 and
    // position 4096 gets sample 255.
    const int i = std::clamp(static_cast<int>((pos - 1) * 256 / pixels), 0, 255);
    return (*thd.curve)[static_cast<std::size_t>(i)];
}

EdgeScan FindEdges(const Light& light, const Threshold& thd, int begin, int end, double jitter,
                   std::mt19937& rng) {
    EdgeScan scan;
    begin = std::max(begin, 1);
    end = std::min(end, light.pixels);
    if (begin > end) {
        return scan;
    }
    // The distribution needs a positive deviation; 1.0 only fills the place, as nothing is drawn
    // without jitter.
    std::normal_distribution<double> noise(0.0, jitter > 0 ? jitter : 1.0);
    auto excess = [&](int p) { return Intensity(light, p) - ThresholdAt(thd, light.pixels, p); };
    double prev = excess(begin);
    scan.darkAtBegin = prev < 0;
    for (int p = begin + 1; p <= end; ++p) {
        const double cur = excess(p);
        if ((prev < 0) != (cur < 0)) {
            // The signs differ, so the divisor cannot be zero. With -3 at pixel 99 and 1 at pixel
            // 100, the crossing is 99.75, rounded to 100.
            double at = (p - 1) + prev / (prev - cur); // linear crossing between p-1 and p
            if (jitter > 0) {
                at += noise(rng);
            }
            scan.edges.push_back(std::clamp(static_cast<int>(std::lround(at)), begin, end));
        }
        prev = cur;
    }
    scan.darkAtEnd = prev < 0;
    // Jitter can swap two close crossings, and callers take the first and last entries as the
    // outermost edges.
    std::sort(scan.edges.begin(), scan.edges.end());
    return scan;
}

std::array<uint16_t, 256> VideoProfile(const Light& light, double noise, std::mt19937& rng) {
    std::array<uint16_t, 256> out{};
    std::normal_distribution<double> n(0.0, noise > 0 ? noise : 1.0);
    const double top = light.fullScale - 1.0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        double v = Intensity(light, 1.0 + static_cast<double>(i) * light.pixels / 256.0);
        if (noise > 0) {
            v += n(rng);
        }
        out[i] = static_cast<uint16_t>(std::lround(std::clamp(v, 0.0, top)));
    }
    return out;
}

} // namespace sim
