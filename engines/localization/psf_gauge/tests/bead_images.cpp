// Synthetic bead images.
#include "bead_images.hpp"

#include <algorithm>
#include <cmath>

#include "imwin/imfile.h"

namespace beads {

// Builds bead images with known truth and writes them to a file. gridBeads places the beads,
// expectedFrame sums their Gaussians over the background, noisyFrame draws a Poisson count for
// each pixel, and write stores the frames with their header. Each Gaussian is cut at six widths,
// about 8 pixels for width 1.3, where it has dropped to roughly 1.5e-8 of its peak. The caller's
// generator supplies the randomness, so one seed and one order of calls reproduce the same images.
std::vector<float> expectedFrame(const ImageSpec& spec, const std::vector<Bead>& beads,
                                 double background) {
    std::vector<double> v(static_cast<std::size_t>(spec.rows) * spec.columns, background);
    for (const Bead& b : beads) {
        const double amplitude = b.photons / (2.0 * M_PI * b.sigmaX * b.sigmaY);
        const int reach = static_cast<int>(std::ceil(6 * std::max(b.sigmaX, b.sigmaY)));
        const int r0 = std::max(0, static_cast<int>(b.row) - reach);
        const int r1 = std::min(spec.rows - 1, static_cast<int>(b.row) + reach);
        const int c0 = std::max(0, static_cast<int>(b.column) - reach);
        const int c1 = std::min(spec.columns - 1, static_cast<int>(b.column) + reach);
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c) {
                const double u = (c - b.column) / b.sigmaX, w = (r - b.row) / b.sigmaY;
                v[static_cast<std::size_t>(r) * spec.columns + c] +=
                    amplitude * std::exp(-0.5 * (u * u + w * w));
            }
    }
    return std::vector<float>(v.begin(), v.end());
}

std::vector<float> noisyFrame(const ImageSpec& spec, const std::vector<Bead>& beads,
                              double background, std::mt19937_64& rng) {
    std::vector<float> v = expectedFrame(spec, beads, background);
    // Each pixel is the mean of its own distribution, which must be positive; a positive
    // background ensures that.
    for (float& x : v) x = static_cast<float>(std::poisson_distribution<int>(x)(rng));
    return v;
}

std::vector<Bead> gridBeads(const ImageSpec& spec, int spacing, int margin, double sigmaY,
                            double sigmaX, std::mt19937_64& rng) {
    // The jitter is at most a fifth of the spacing and clamping only moves a bead back towards its
    // node, so neighbours stay at least 0.6 of the spacing apart: 19.2 pixels for a spacing of 32.
    std::uniform_real_distribution<double> jitter(-0.2 * spacing, 0.2 * spacing);
    std::vector<Bead> list;
    for (int r = margin; r <= spec.rows - 1 - margin; r += spacing)
        for (int c = margin; c <= spec.columns - 1 - margin; c += spacing) {
            Bead b;
            b.row = std::clamp(r + jitter(rng), double(margin), double(spec.rows - 1 - margin));
            b.column =
                std::clamp(c + jitter(rng), double(margin), double(spec.columns - 1 - margin));
            b.sigmaY = sigmaY;
            b.sigmaX = sigmaX;
            list.push_back(b);
        }
    return list;
}

bool write(const std::string& path, const ImageSpec& spec,
           const std::vector<std::vector<float>>& frames) {
    const int st = 8472;
    const int nt = static_cast<int>(frames.size());
    if (IMOpen(st, path.c_str(), "new") != 0) return false;
    IMAlCon(st, 1);
    bool ok = IMCrHdr2(st, spec.columns, spec.rows, 1, 1, nt, 0, spec.mode) == 0;
    float wave = spec.wavelength;
    ok = ok && IMAlWav(st, 1, &wave) == 0;
    ok = ok && IMAlDel2(st, spec.pixelSizeX, spec.pixelSizeY, 0.2f) == 0;
    if (spec.timeStamps) {
        ok = ok && IMAlExHdrType(st, 4, 1, nt) == 0;
        // After the first failure ok stays false and the remaining steps are skipped.
        for (int t = 0; ok && t < nt; ++t) ok = IMAlExHdrValueZWT(st, 0, 0, t, 1, 0.25 * t) == 0;
    }
    float hi = 0;
    // Complex 16-bit pixels cannot be written from floats: header only.
    for (int t = 0; ok && spec.mode != 3 && t < nt; ++t) {
        for (float v : frames[t]) hi = std::max(hi, v);
        ok = IMPosnZWT(st, 0, 0, t) == 0 && IMWrSec(st, frames[t].data()) == 0;
    }
    // Written after the pixels because hi, the maximum over all frames, is known only then.
    ok = ok && IMWrHdr(st, "synthetic beads", 0, 0.0f, hi, hi / 2) == 0;
    // The close comes first in the expression so that it runs even when an earlier step failed.
    return IMClose(st) == 0 && ok;
}

}  // namespace beads
