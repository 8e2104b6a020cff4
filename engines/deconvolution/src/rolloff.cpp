// Border roll-off before filtering (periodic smoothness across the plane's
// edges) and the linear border taper before writing.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "velquor/decon_engine.hpp"

namespace velquor {

namespace {

// Also the size of the weights array, so a larger l must never get past the check in
// vBorderRolloff.
constexpr int kMaxRolloff = 64;
constexpr int kDefaultRolloff = 16;

// Edge profiles along X and Y, kept between calls and grown on demand.
std::vector<float> row_profile, column_profile, smoothed_profile;

// Bends both ends of a profile linearly to the same corner value, so that its first and last
// elements match. Needs l >= 2 for the step and 2 l <= n so that the ends don't overlap.
void bend_profile(float* profile, int n, int l, float corner) {
    // Both inner values are saved first, because the loop overwrites the elements they come from.
    const float inner_low = profile[l - 1];
    const float inner_high = profile[n + 1 - l];
    const float dt = 1.0f / float(l - 1);
    float t = 0;
    for (int i = 0; i < l; ++i) {
        profile[i] = t * inner_low + (1.0f - t) * corner;
        profile[n - l + i] = (1.0f - t) * inner_high + t * corner;
        t += dt;
    }
}

// 11-point circular moving average of `profile` into `out`.
void smooth_profile(const float* profile, int n, float* out) {
    for (int i = 0; i < n; ++i) {
        float sum = 0;
        // The double modulo handles negative indices even when n is below 5: for n = 4, index -5
        // maps to 3.
        for (int d = -5; d <= 5; ++d) sum += profile[((i + d) % n + n) % n];
        out[i] = sum * 0.09090909f;
    }
}

// Folds a negative index once, so -3 with n = 64 gives 61. An index of n or more is not folded.
int wrap(int index, int n) {
    return index < 0 ? index + n : index;
}

}  // namespace

// Blends the borders of the plane in place so that opposite edges meet. It uses the file's shared
// profile buffers, so calls must not run at the same time.
void vBorderRolloff(float* plane, int nx, int ny, int l) {
    if (l < 2 || l > kMaxRolloff) {
        std::fprintf(stderr, "%d is an invalid border rolloff size. Valid values: 2-%d\n", l,
                     kMaxRolloff);
        std::fprintf(stderr, "Continuing with default rolloff size of %d...\n", kDefaultRolloff);
        l = kDefaultRolloff;
    }
    // Indices below stay inside the plane only while 2 L fits.
    l = std::min(l, std::min(nx, ny) / 2);
    // A plane with a side under 4 pixels is left as it is.
    if (l < 2) return;

    float weights[kMaxRolloff];
    // Handled apart because the general formula would divide by (l - 2)^2 = 0.
    if (l == 2) {
        weights[0] = 1.0f;
        weights[1] = 0.01f;
    } else {
        // Gaussian fall from 1 at i = 0 to 0.01 at i = l - 2. For l = 16 the weight is about 0.32
        // at i = 7 and 0.01 at i = 14.
        const double denominator = double(l - 2) * double(l - 2);
        for (int i = 0; i < l; ++i)
            weights[i] = float(std::exp(double(i) * double(i) * std::log(0.01) / denominator));
    }

    if (row_profile.size() < std::size_t(nx)) row_profile.resize(std::size_t(nx));
    if (column_profile.size() < std::size_t(ny)) column_profile.resize(std::size_t(ny));
    if (smoothed_profile.size() < std::size_t(std::max(nx, ny)))
        smoothed_profile.resize(std::size_t(std::max(nx, ny)));
    float* r = row_profile.data();
    float* c = column_profile.data();
    float* smoothed = smoothed_profile.data();
    auto at = [&](int y, int x) -> float& { return plane[std::size_t(y) * nx + x]; };

    // Both profiles are taken from the unmodified plane, before row 0 and column 0 are replaced
    // below.
    for (int x = 0; x < nx; ++x) r[x] = (at(l, x) + at(ny + 1 - l, x)) / 2.0f;
    for (int y = 0; y < ny; ++y) c[y] = (at(y, l) + at(y, nx + 1 - l)) / 2.0f;
    const float corner = (r[l - 1] + r[nx + 1 - l] + c[l - 1] + c[ny + 1 - l]) / 4.0f;
    bend_profile(r, nx, l, corner);
    bend_profile(c, ny, l, corner);

    smooth_profile(r, nx, smoothed);
    for (int x = 0; x < nx; ++x) at(0, x) = smoothed[x];
    smooth_profile(c, ny, smoothed);
    for (int y = 0; y < ny; ++y) at(y, 0) = smoothed[y];

    for (int y = 0; y < ny; ++y) {
        float* row = plane + std::size_t(y) * nx;
        // The weight at i = 0 is 1, so row[0] keeps its value and can serve as the common target
        // for the right side as well.
        for (int i = 0; i < l; ++i) row[i] = weights[i] * row[0] + (1.0f - weights[i]) * row[l - 1];
        // Here the weights run the other way: the last pixel becomes 0.99 * row[0] + 0.01 * row[nx
        // - l], which nearly closes the step across the wrap.
        for (int i = 0; i < l - 1; ++i)
            row[nx + 1 - l + i] = (1.0f - weights[i]) * row[0] + weights[i] * row[nx - l];
    }
    // Same blend along Y, working on rows already blended along X.
    for (int x = 0; x < nx; ++x) {
        for (int i = 0; i < l; ++i)
            at(i, x) = weights[i] * at(0, x) + (1.0f - weights[i]) * at(l - 1, x);
        for (int i = 0; i < l - 1; ++i)
            at(ny + 1 - l + i, x) = (1.0f - weights[i]) * at(0, x) + weights[i] * at(ny - l, x);
    }

    // Smooth the region where the four corners meet periodically.
    for (int yy = 3 - l; yy <= l - 1; ++yy) {
        for (int xx = 3 - l; xx <= l - 1; ++xx) {
            float sum = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) sum += at(wrap(yy + dy, ny), wrap(xx + dx, nx));
            // Written in place, so later pixels average neighbours that are already smoothed, and
            // the loop order affects the result.
            at(wrap(yy, ny), wrap(xx, nx)) = sum * 0.11111111f;
        }
    }
}

// Scales the l outermost pixels on each side by 1/(l+1), 2/(l+1) up to l/(l+1), so l = 16 starts
// at 1/17. Corner pixels are scaled in both passes and get the product of the two factors.
void vBorderTaper(float* plane, int nx, int ny, int l) {
    if (l <= 0) return;
    l = std::min({l, nx, ny});
    const float f = 1.0f / float(l + 1);
    float factor = f;
    for (int i = 0; i < l; ++i) {
        float* top = plane + std::size_t(i) * nx;
        float* bottom = plane + std::size_t(ny - 1 - i) * nx;
        for (int x = 0; x < nx; ++x) top[x] *= factor;
        for (int x = 0; x < nx; ++x) bottom[x] *= factor;
        factor += f;
    }
    for (int y = 0; y < ny; ++y) {
        float* row = plane + std::size_t(y) * nx;
        factor = f;
        for (int i = 0; i < l; ++i) {
            row[i] *= factor;
            row[nx - 1 - i] *= factor;
            factor += f;
        }
    }
}

}  // namespace velquor
