// The scene in the beam and what the receiver makes of it.
//
// Principles of operation: a paper sheet covers the line from its start up to an edge
// that travels slowly back and forth (a sine of 20 s around a centre); a particle may
// cast a narrow extra shadow, and the sheet may be taken away. The light on the line is
// a broad beam profile scaled by the laser power, with a fixed pixel ripple; the shadow
// has soft ramps. Edges are the places where the light crosses the video threshold
// inside the evaluation window, so the threshold mode and values move the edges as on
// the real receiver. Noise is added to edge positions and to the 256 video samples;
// a frozen scene is a still picture without motion and without noise.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace sim {

struct Scene {
    bool frozen = false;
    bool uncovered = false;
    bool particle = false;
    bool in0 = false;
    double edgeCentre = 512.0; // pixels
    double swing = 200.0;      // pixels either side of the centre
    double frozenAt = 0.0;     // scene time when frozen
};

// Light on the line at one moment.
struct Light {
    int pixels = 4096;       // positions 1 .. pixels
    int fullScale = 1024;    // video values 0 .. fullScale - 1
    double power = 500.0;    // laser power 0 .. 1000
    double edge = -1.0;      // paper edge, < 0 when no paper
    bool particle = false;
};

double EdgePosition(const Scene& scene, double now);
Light LightAt(const Scene& scene, int pixels, int fullScale, uint16_t power, double now);
// Video level at a pixel position, without noise.
double Intensity(const Light& light, double pos);

// Threshold per pixel position: fixed level, or a stored 256-sample curve.
struct Threshold {
    bool automatic = false;
    double level = 0.0;
    const std::array<uint16_t, 256>* curve = nullptr;
};
double ThresholdAt(const Threshold& thd, int pixels, double pos);

struct EdgeScan {
    std::vector<int> edges; // pixel positions, ascending
    bool darkAtBegin = false;
    bool darkAtEnd = false;
};
// Edges inside [begin, end] (clamped to the line); jitter in pixels (0 = none).
EdgeScan FindEdges(const Light& light, const Threshold& thd, int begin, int end, double jitter,
                   std::mt19937& rng);

// The 256 video samples; sample i lies at position 1 + i * pixels / 256.
std::array<uint16_t, 256> VideoProfile(const Light& light, double noise, std::mt19937& rng);

} // namespace sim
