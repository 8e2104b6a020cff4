// Synthetic spot movies.
#include "movie.hpp"

#include <algorithm>
#include <cmath>

#include "imwin/imfile.h"

namespace movie {

namespace {

// Integral over pixel k of a unit Gaussian about c.
double pixelIntegral(int k, double c, double sigma) {
    // With this scale the difference of two erf values gives the share of the spot inside the
    // pixel. For sigma 1.3 and a spot on the pixel centre it is erf(0.272), about 0.30 along one
    // axis.
    const double s = sigma * std::sqrt(2.0);
    return 0.5 * (std::erf((k + 0.5 - c) / s) - std::erf((k - 0.5 - c) / s));
}

}  // namespace

std::vector<double> expectedFrame(const Spec& spec, const std::vector<Spot>& spots) {
    std::vector<double> out(static_cast<std::size_t>(spec.rows) * spec.columns, spec.background);
    // Beyond six standard deviations the weight is negligible. Sigma 1.3 gives 7.8, rounded up to
    // 8 pixels either way.
    const int reach = static_cast<int>(std::ceil(6 * spec.sigma));
    for (const Spot& s : spots) {
        const int r0 = static_cast<int>(std::floor(s.row)),
                  c0 = static_cast<int>(std::floor(s.column));
        const auto weight = [&](int pixel, double centre) {
            if (!spec.pointSampled) return pixelIntegral(pixel, centre, spec.sigma);
            const double d = (pixel - centre) / spec.sigma;
            return std::exp(-0.5 * d * d) / (std::sqrt(2 * M_PI) * spec.sigma);
        };
        // The window is clipped to the frame, so light falling outside is lost and a spot near the
        // edge adds less than its full photon count.
        for (int r = std::max(0, r0 - reach); r <= std::min(spec.rows - 1, r0 + reach); ++r) {
            const double wy = weight(r, s.row);
            for (int c = std::max(0, c0 - reach); c <= std::min(spec.columns - 1, c0 + reach); ++c)
                out[static_cast<std::size_t>(r) * spec.columns + c] +=
                    s.photons * wy * weight(c, s.column);
        }
    }
    return out;
}

std::vector<float> renderFrame(const Spec& spec, const std::vector<Spot>& spots,
                               std::mt19937_64& rng) {
    const std::vector<double> mean = expectedFrame(spec, spots);
    std::vector<float> out(mean.size());
    for (std::size_t k = 0; k < mean.size(); ++k) {
        double v = mean[k];
        // The standard requires a mean above zero here, which a positive background provides.
        // Pixels draw in row-major order, so a frame depends on the state the generator arrives
        // in.
        if (spec.poisson) v = static_cast<double>(std::poisson_distribution<long>(mean[k])(rng));
        // Rounding and clamping make the value fit a 16-bit sample exactly, so storing it loses
        // nothing.
        out[k] = static_cast<float>(std::clamp(std::round(v), 0.0, 65535.0));
    }
    return out;
}

bool write(const std::string& path, const Spec& spec,
           const std::vector<std::vector<float>>& frames) {
    const int st = 8471;
    const int nt = static_cast<int>(frames.size());
    if (IMOpen(st, path.c_str(), "new") != 0) return false;
    IMAlCon(st, 1);
    bool ok = IMCrHdr2(st, spec.columns, spec.rows, 1, 1, nt, 0, 6) == 0;
    float wave = spec.wavelength;
    // From here on a failure skips the remaining steps through the chained flag, and control still
    // reaches the close at the end.
    ok = ok && IMAlWav(st, 1, &wave) == 0;
    const float dy = spec.pixelSizeY > 0 ? spec.pixelSizeY : spec.pixelSize;
    ok = ok && IMAlDel2(st, spec.pixelSize, dy, 0.2f) == 0;
    ok = ok && IMAlExHdrType(st, 4, 1, nt) == 0;
    for (int t = 0; ok && t < nt; ++t) {
        if (spec.photonConversion != 0.0)
            ok = IMAlExHdrValueZWT(st, 0, 0, t, 13, spec.photonConversion) == 0;
        if (ok && spec.timeStamps) ok = IMAlExHdrValueZWT(st, 0, 0, t, 1, 0.5 * t) == 0;
    }
    float lo = 0, hi = 0;
    for (int t = 0; ok && t < nt; ++t) {
        // The maximum runs over all frames, because the header takes one range for the whole
        // movie; the minimum stays at 0.
        for (float v : frames[t]) hi = std::max(hi, v);
        ok = IMPosnZWT(st, 0, 0, t) == 0 && IMWrSec(st, frames[t].data()) == 0;
    }
    ok = ok && IMWrHdr(st, "synthetic spots", 0, lo, hi, hi / 2) == 0;
    // The close comes first in the condition so that it also runs after an earlier failure.
    return IMClose(st) == 0 && ok;
}

std::vector<Spot> gridSpots(const Spec& spec, int spacing, int margin, double photons,
                            std::mt19937_64& rng) {
    std::uniform_real_distribution<double> offset(-0.5, 0.5);
    std::vector<Spot> spots;
    // With 80 rows, spacing 13 and margin 10 the rows are 10, 23, 36, 49 and 62, which makes 25
    // spots on a square frame.
    for (int r = margin; r + margin < spec.rows; r += spacing)
        for (int c = margin; c + margin < spec.columns; c += spacing)
            spots.push_back({r + offset(rng), c + offset(rng), photons});
    return spots;
}

}  // namespace movie
