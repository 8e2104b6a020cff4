#pragma once
// A generated filament with a known centre line: a Gaussian cross-section
// (sigma 1.2 pixels, peak 2000 over a background of 100, Poisson noise of a
// fixed seed) along three quarters of a rising helix through a
// 160 x 160 x 48 volume of unsigned 16-bit voxels, in pixel coordinates;
// or the same cross-section along a closed ring, which a tracer can follow
// round and round.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace filament_test {

using Point = std::array<float, 3>;

struct FilamentVolume {
    static constexpr int kNx = 160, kNy = 160, kNz = 48;
    static constexpr double kTurns = 1.5 * 3.14159265358979;
    static constexpr int kSamples = 2000;

    std::vector<uint16_t> voxels;  // plane by plane, row by row
    std::vector<Point> line;
    std::vector<float> arc;

    // The centre line at parameter t (0 to kTurns).
    static Point centre(double t) {
        return {float(80 + 45 * std::cos(t)), float(80 + 45 * std::sin(t)),
                float(8 + 32 * t / kTurns)};
    }
    static float distance(const Point& a, const Point& b) {
        const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    }

    // A ring of radius 45 in plane 24, at parameter t (0 to 2 pi).
    static Point ring(double t) {
        return {float(80 + 45 * std::cos(t)), float(80 + 45 * std::sin(t)), 24.0f};
    }
    static constexpr double kRound = 2 * 3.14159265358979;

    // The filament along curve(t) for t from 0 to span.
    explicit FilamentVolume(Point (*curve)(double) = centre, double span = kTurns)
        : voxels(size_t(kNx) * kNy * kNz) {
        for (int k = 0; k <= kSamples; ++k) line.push_back(curve(span * k / kSamples));
        arc.push_back(0);
        for (size_t k = 1; k < line.size(); ++k)
            arc.push_back(arc.back() + distance(line[k - 1], line[k]));
        // Squared distance to the centre line near it, by splatting.
        std::vector<float> d2(voxels.size(), 1e9f);
        for (const Point& c : line) {
            const int cx = int(c[0]), cy = int(c[1]), cz = int(c[2]);
            for (int z = std::max(cz - 6, 0); z <= std::min(cz + 6, kNz - 1); ++z)
                for (int y = cy - 6; y <= cy + 6; ++y)
                    for (int x = cx - 6; x <= cx + 6; ++x) {
                        const float dx = float(x) - c[0], dy = float(y) - c[1],
                                    dz = float(z) - c[2];
                        float& d = d2[index(x, y, z)];
                        d = std::min(d, dx * dx + dy * dy + dz * dz);
                    }
        }
        std::mt19937 random(20261220);
        for (size_t i = 0; i < voxels.size(); ++i) {
            const double mean = 100 + 2000 * std::exp(-double(d2[i]) / (2 * 1.2 * 1.2));
            std::poisson_distribution<int> noise(mean);
            voxels[i] = uint16_t(std::min(noise(random), 65535));
        }
    }

    static size_t index(int x, int y, int z) {
        return (size_t(z) * kNy + size_t(y)) * kNx + size_t(x);
    }
    const uint16_t* plane(int z) const { return voxels.data() + index(0, 0, z); }
    float length() const { return arc.back(); }
    // Distance to the centre line and the arc length at the nearest sample.
    std::pair<float, float> nearest(const Point& p) const {
        float best = 1e9f, at = 0;
        for (size_t k = 0; k < line.size(); ++k) {
            const float d = distance(p, line[k]);
            if (d < best) best = d, at = arc[k];
        }
        return {best, at};
    }

    // Figures of a traced path (pixel coordinates) against the centre line:
    // mean and worst distance of the points on the line (the dim positions
    // past its ends left out), the share of its length covered and the
    // distances of the path's ends from the line's ends.
    struct Fit {
        double mean = 0;
        float worst = 0, coverage = 0, front_gap = 0, back_gap = 0;
    };
    Fit fit(const std::vector<Point>& path) const {
        Fit f;
        if (path.empty()) return f;
        float lo = 1e9f, hi = -1;
        int counted = 0;
        for (const Point& p : path) {
            auto [d, at] = nearest(p);
            lo = std::min(lo, at);
            hi = std::max(hi, at);
            if (at <= 0.0f || at >= length()) continue;
            f.mean += d;
            f.worst = std::max(f.worst, d);
            ++counted;
        }
        f.mean /= std::max(counted, 1);
        f.coverage = (hi - lo) / length();
        const float a =
            std::min(distance(path.front(), line.front()), distance(path.back(), line.front()));
        const float b =
            std::min(distance(path.front(), line.back()), distance(path.back(), line.back()));
        f.front_gap = a;
        f.back_gap = b;
        return f;
    }
};

}  // namespace filament_test
