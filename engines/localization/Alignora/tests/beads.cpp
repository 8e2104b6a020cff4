/*
 * Builds artificial bead images whose true geometry is known. Positions are first scattered over
 * the reference frame; a section then maps them into its channel, widens each bead with its
 * distance from focus and sums the expected photons before any noise is drawn. The writer produces
 * its sections through that same function, so a stack on disk and a section made in memory agree
 * for equal inputs. Randomness depends on the seeds passed in, which makes runs repeatable.
 */
#include "beads.hpp"

#include <cmath>
#include <random>

#include "imwin/imfile.h"

namespace beads {

using alignora::AlignoraPoint2D;

std::vector<AlignoraPoint2D> scatter(int count, int nx, int ny, double margin, double spacing,
                                     uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> ux(margin, nx - 1 - margin), uy(margin, ny - 1 - margin);
    std::vector<AlignoraPoint2D> out;
    // Rejection sampling, capped at 200000 draws: a field too crowded for the spacing returns
    // fewer than count points, so callers that need a number must check the size.
    for (int attempt = 0; attempt < 200000 && int(out.size()) < count; ++attempt) {
        const AlignoraPoint2D p{ux(rng), uy(rng)};
        bool free = true;
        for (const auto& q : out)
            if (std::hypot(p.x - q.x, p.y - q.y) < spacing) {
                free = false;
                break;
            }
        if (free) out.push_back(p);
    }
    return out;
}

std::vector<float> section(const Spec& spec, int channel, int z,
                           const std::vector<AlignoraPoint2D>& positions, uint64_t seed) {
    const Channel& ch = spec.channels[size_t(channel)];
    const double dzf = (z - ch.focus) / spec.depth;
    // Three sections from focus with the default sigma 1.5 and depth 1.2 give 1.5 * sqrt(1 + 2.5 *
    // 2.5) = 4.04 pixels.
    const double sigma = spec.sigma * std::sqrt(1 + dzf * dzf);
    std::vector<double> expected(size_t(spec.nx) * spec.ny, spec.background);
    const double k = 1 / (std::sqrt(2.0) * sigma);
    const int reach = int(std::ceil(5 * sigma));
    std::vector<double> gx(2 * reach + 2), gy(2 * reach + 2);
    for (const auto& p0 : positions) {
        // A channel without a map keeps the reference positions.
        const AlignoraPoint2D p = ch.map ? ch.map(p0) : p0;
        const int cx = int(std::floor(p.x + 0.5)), cy = int(std::floor(p.y + 0.5));
        for (int d = -reach; d <= reach; ++d) {
            // The Gaussian is separable, so one integral per column and one per row suffice; their
            // products are the pixel shares.
            gx[d + reach] =
                0.5 * (std::erf((cx + d + 0.5 - p.x) * k) - std::erf((cx + d - 0.5 - p.x) * k));
            gy[d + reach] =
                0.5 * (std::erf((cy + d + 0.5 - p.y) * k) - std::erf((cy + d - 0.5 - p.y) * k));
        }
        for (int i = -reach; i <= reach; ++i) {
            const int r = cy + i;
            // Photons falling outside the image are dropped, so a bead near the border is dimmer
            // in total.
            if (r < 0 || r >= spec.ny) continue;
            for (int j = -reach; j <= reach; ++j) {
                const int c = cx + j;
                if (c < 0 || c >= spec.nx) continue;
                expected[size_t(r) * spec.nx + c] += spec.photons * gy[i + reach] * gx[j + reach];
            }
        }
    }
    std::vector<float> out(expected.size());
    // Each section seeds its own generator, so it can be made alone or in any order with the same
    // counts.
    std::mt19937_64 rng(seed * 1000003 + uint64_t(channel) * 1009 + uint64_t(z));
    for (size_t i = 0; i < out.size(); ++i) {
        if (spec.poisson) {
            std::poisson_distribution<int> draw(expected[i]);
            out[i] = float(draw(rng));
        } else {
            out[i] = float(expected[i]);
        }
    }
    return out;
}

bool write(const std::string& path, const Spec& spec, const std::vector<AlignoraPoint2D>& positions,
           uint64_t seed) {
    const int nw = int(spec.channels.size());
    const int st = 41;
    if (IMOpen(st, path.c_str(), "new") != 0) return false;
    IMAlCon(st, 1);
    bool ok = IMCrHdr2(st, spec.nx, spec.ny, spec.nz, nw, 1, 0, 2) == 0;
    ok = ok && IMAlDel2(st, spec.dx, spec.dy, spec.dz) == 0;
    if (spec.extendedHeader) ok = ok && IMAlExHdrType(st, 4, 1, spec.nz * nw) == 0;
    for (int w = 0; ok && w < nw; ++w)
        ok = IMAlWav2(st, w, spec.channels[size_t(w)].wavelength) == 0;
    for (int w = 0; ok && w < nw; ++w) {
        for (int z = 0; ok && z < spec.nz; ++z) {
            const std::vector<float> s = section(spec, w, z, positions, seed);
            ok = IMPosnZWT(st, z, w, 0) == 0 && IMWrSec(st, s.data()) == 0;
            // Section 3 of channel 1 stores 13.2 as float 2. Up to ten sections per channel, no
            // two sections share a value.
            for (int k = 0; ok && spec.extendedHeader && k < 5; ++k)
                ok = IMAlExHdrValueZWT(st, z, w, 0, k, 10.0 * w + z + k / 10.0) == 0;
        }
    }
    ok = ok && IMWrHdr2(st, 1) == 0;
    // Closing comes before the test of ok, so the stream is closed even after a failed step.
    return IMClose(st) == 0 && ok;
}

Map similarity(double cx, double cy, double tx, double ty, double degrees, double scale) {
    const double a = degrees * M_PI / 180;
    const double c = scale * std::cos(a), s = scale * std::sin(a);
    // Captures by value, so the returned map outlives this call. The centre itself goes to (cx +
    // tx, cy + ty).
    return [=](AlignoraPoint2D p) {
        const double u = p.x - cx, v = p.y - cy;
        return AlignoraPoint2D{cx + tx + c * u - s * v, cy + ty + s * u + c * v};
    };
}

}  // namespace beads
