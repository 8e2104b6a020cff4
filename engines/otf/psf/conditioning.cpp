// PSF conditioning: plane smoothing, squaring, background, roll-off, Z mirror,
// half copy and the 3D window. Every routine works in place on the volume.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "otf/psf.hpp"

namespace otf {

// The estimate depends on x[0] and x[n - 1] for its first guess but needs no sorting, and x is
// never changed. A caller has to check the return value, since result is written just on success.
// For n = 3 the answer is exact: 4, 9, 6 gives lo = 4, hi = 9 and max(4, min(9, 6)) = 6.
bool median(const double* x, int n, double& result) {
    if (n < 3) return false;
    if (n == 3) {
        double lo = std::min(x[0], x[1]), hi = std::max(x[0], x[1]);
        result = std::max(lo, std::min(hi, x[2]));
        return true;
    }
    // Iterative estimate: move a toward the side holding more values until
    // the counts above and below differ by less than two.
    double a = (x[0] + x[n - 1]) / 2;
    // eps softens the weights below, so that a value very close to a does not swamp the weighted
    // mean. It starts at the distance between the end values and then follows the size of the last
    // move.
    double eps = std::fabs(float(x[n - 1] - x[0]));
    // ap and am are the tightest upper and lower bounds found for the median so far. A guess that
    // passes one of them is replaced by the midpoint between a and that bound.
    double ap = 1e30, am = -1e30;
    long long budget = (long long)n * n;
    long long passes = 0;
    for (;;) {
        int np = 0, nm = 0;
        double xp = HUGE_VAL, xm = -HUGE_VAL;
        double sum_w = 0, sum_wx = 0;
        for (int i = 0; i < n; ++i) {
            double v = x[i];
            if (v == a) continue;
            if (v > a) {
                ++np;
                xp = std::min(xp, v);
            } else {
                ++nm;
                xm = std::max(xm, v);
            }
            // Values equal to a were skipped above, so the denominator stays positive even when
            // eps is 0.
            double w = 1.0 / (eps + std::fabs(v - a));
            sum_w += w;
            sum_wx += w * v;
        }
        double t = sum_w > 0 ? sum_wx / sum_w - a : 0.0;
        double next;
        if (np - nm >= 2) {
            am = a;
            // At least two more values lie above a than below, so the next guess starts at the
            // nearest value above, xp, and goes further by 1.5 times the pull of the weighted mean
            // when that pull points upward.
            next = xp + std::max(t, 0.0) * 1.5;
            if (next > ap) next = (a + ap) / 2;
            passes += 2;
        } else if (nm - np >= 2) {
            ap = a;
            next = xm + std::min(t, 0.0) * 1.5;
            if (next < am) next = (a + am) / 2;
            passes += 1;
        } else {
            // The middle of the sorted list, from the counts below, at and
            // above a (values equal to a may repeat).
            const int eq = n - np - nm;
            // k is a 1-based rank. xm and xp are right answers only for the ranks next to a, which
            // holds here because the counts differ by at most one. For 1, 2, 2, 9 with a = 2, nm =
            // 1 and eq = 2, so ranks 2 and 3 both give 2.
            auto sorted_at = [&](int k) { return k <= nm ? xm : (k <= nm + eq ? a : xp); };
            result = n % 2 ? sorted_at((n + 1) / 2) : (sorted_at(n / 2) + sorted_at(n / 2 + 1)) / 2;
            return true;
        }
        eps = 1.5 * std::fabs(next - a);
        a = next;
        if (passes >= budget) return false;
    }
}

bool smoothzsections(double* volume, const PsfSizes& s, int median_width, int mean_width,
                     std::FILE* out) {
    const int nz = s.nz;
    const long long plane = (long long)s.nxp * s.ny;
    std::vector<double> m, d, sm;
    try {
        m.resize(nz);
        d.resize(nz);
        sm.resize(nz);
    } catch (const std::bad_alloc&) {
        std::fprintf(out,
                     " Insufficient filter memory.  Use a smaller image, or obtain more memory.\n");
        return false;
    }
    for (int z = 0; z < nz; ++z) {
        const double* p = volume + z * plane;
        double sum = 0;
        for (long long i = 0; i < plane; ++i) sum += p[i];
        m[z] = plane > 0 ? sum / plane : 0.0;
    }
    // Median of the plane means; the plane's own mean where the window is too
    // short for one.
    const int mh = std::max(median_width, 1) / 2;
    // With the median width 3, mh is 1 and the first and last planes see two means, so median
    // refuses and their own mean is used. Means 10, 40, 10 give d = 10, 10, 10, which removes the
    // single bright plane.
    for (int z = 0; z < nz; ++z) {
        int lo = std::max(z - mh, 0), hi = std::min(z + mh, nz - 1);
        double value;
        d[z] = median(&m[lo], hi - lo + 1, value) ? value : m[z];
    }
    const int ah = std::max(mean_width, 1) / 2;
    for (int z = 0; z < nz; ++z) {
        int lo = std::max(z - ah, 0), hi = std::min(z + ah, nz - 1);
        if (hi < lo) {
            sm[z] = m[z];
            continue;
        }
        double sum = 0;
        for (int k = lo; k <= hi; ++k) sum += d[k];
        // The floor of 0.1 keeps the target mean positive, so no plane is scaled by zero or by a
        // negative factor.
        sm[z] = std::max(sum / (hi - lo + 1), 0.1);
    }
    for (int z = 0; z < nz; ++z) {
        // This test also guards the division by m[z]. A plane of mean 40 whose target is 10 is
        // multiplied by 0.25.
        if (!(m[z] > 0)) continue;
        double f = sm[z] / m[z];
        double* p = volume + z * plane;
        for (long long i = 0; i < plane; ++i) p[i] *= f;
    }
    return true;
}

double squarepsf(double* volume, const PsfSizes& s) {
    const long long n = s.voxels();
    double top = -1e38;
    for (long long i = 0; i < n; ++i) top = std::max(top, volume[i]);
    // Dividing by the maximum keeps the peak at its old value: with a maximum of 200, 200 stays
    // 200 and 100 becomes 50. For a maximum below 1 the divisor is 1, so 0.5 becomes 0.25.
    const double divisor = std::max(top, 1.0);
    for (long long i = 0; i < n; ++i) volume[i] = volume[i] * volume[i] / divisor;
    return top;
}

double findandsubbkg(double* volume, const PsfSizes& s, double mean) {
    // The last two columns of each row are padding and stay out of the border mean.
    const int nxr = s.nxp - 2;
    double sum = 0;
    long long count = 0;
    auto add = [&](int x, int y, int z) {
        sum += volume[s.index(x, y, z)];
        ++count;
    };
    for (int z = 1; z <= s.nz; ++z) {
        for (int x = 1; x <= nxr; ++x) {
            add(x, 1, z);
            add(x, s.ny, z);
        }
        // Rows 1 and ny were added whole above, so the side columns start at row 2 and end at ny -
        // 1 to keep the corners from counting twice.
        for (int y = 2; y <= s.ny - 1; ++y) {
            add(1, y, z);
            add(nxr, y, z);
        }
    }
    // The first and last planes count once more, whole.
    for (int z : {1, s.nz}) {
        for (int y = 1; y <= s.ny; ++y) {
            for (int x = 1; x <= nxr; ++x) add(x, y, z);
        }
    }
    const double border = count > 0 ? sum / count : 0.0;
    // A border at least as bright as the mean cannot serve as background, so a value just under
    // the mean is taken, closer to it the larger the volume. With 128 x 64 x 64 voxels, mean 5 and
    // border 6, b is 5 - 1 = 4.
    const double b = border >= mean ? mean - 524288.0 / double(s.voxels()) : border;
    if (b > 0) subtract_constant(volume, s, b);
    return b;
}

void subtract_constant(double* volume, const PsfSizes& s, double value) {
    const long long n = s.voxels();
    for (long long i = 0; i < n; ++i) volume[i] -= value;
}

namespace {

// Roll-off weights of positions 1 .. n (index 0 unused).
std::vector<double> rolloff_weights(int n, int width) {
    std::vector<double> w(n + 1, 1.0);
    for (int u = 1; u <= std::min(width, n); ++u) w[u] *= 1.0 / (width + 2 - u);
    for (int u = std::max(n - width + 1, 1); u <= n; ++u) w[u] *= 1.0 / (u - n + width + 1);
    return w;
}

// Tent of half-width n / 2 about c at position u.
double tent(double c, int u, int n) {
    int half = n / 2;
    // An axis of one voxel would divide by zero, so only a centre exactly on the position keeps
    // its weight. Otherwise n = 8 gives half = 4, and a position 2 away from c weighs 0.5.
    if (half < 1) return u == c ? 1.0 : 0.0;
    return std::max(1.0 - std::fabs(c - u) / half, 0.0);
}

}  // namespace

void rolloff(double* volume, const PsfSizes& s, int width) {
    if (width < 1) return;
    const std::vector<double> wx = rolloff_weights(s.nxp, width);
    const std::vector<double> wy = rolloff_weights(s.ny, width);
    const std::vector<double> wz = rolloff_weights(s.nz, width);
    for (int z = 1; z <= s.nz; ++z) {
        for (int y = 1; y <= s.ny; ++y) {
            double wyz = wy[y] * wz[z];
            double* row = volume + s.index(1, y, z);
            for (int x = 1; x <= s.nxp; ++x) row[x - 1] *= wx[x] * wyz;
        }
    }
}

void flippsf(double* volume, const PsfSizes& s) {
    const long long plane = (long long)s.nxp * s.ny;
    // Stopping at nz / 2 swaps each pair once; running on to nz would undo the mirror.
    for (int z = 1; z <= s.nz / 2; ++z) {
        std::swap_ranges(volume + s.index(1, 1, z), volume + s.index(1, 1, z) + plane,
                         volume + s.index(1, 1, s.nz + 1 - z));
    }
}

// Targets and their source planes lie on opposite sides of peak_plane, which is itself left alone,
// so the copy can run in place. The copy ends at the first pair that leaves the volume: with nz =
// 16, peak_plane = 5 and top, planes 6 to 9 come from 4 to 1, and planes 10 to 16 keep their data.
void copyhalfpsf(double* volume, const PsfSizes& s, int peak_plane, HalfCopy which, double px,
                 double py) {
    const int step = which == HalfCopy::top ? 1 : -1;
    for (int k = 1;; ++k) {
        const int target = peak_plane + step * k;
        const int source = peak_plane - step * k;
        if (target < 1 || target > s.nz || source < 1 || source > s.nz) break;
        for (int y = 1; y <= s.ny; ++y) {
            const double ys = 2 * py - y;
            for (int x = 1; x <= s.nxp; ++x) {
                // The lateral reflection goes through the sub-voxel peak, so xs is rarely a whole
                // column: px = 10.3 and x = 8 give 12.6.
                const double xs = 2 * px - x;
                double v = 0;
                if (xs >= 1 && xs <= s.nxp && ys >= 1 && ys <= s.ny) {
                    v = calci(volume, s, xs, ys, source);
                }
                volume[s.index(x, y, target)] = v;
            }
        }
    }
}

void applywindow(double* volume, const PsfSizes& s, double px, double py, double pz,
                 std::FILE* out) {
    std::fprintf(out, " - applying 3D window...\n");
    // The lateral weights are the same for every plane, so they are computed once. Index 0 is
    // unused, to match the 1-based positions.
    std::vector<double> wx(s.nxp + 1), wy(s.ny + 1);
    for (int x = 1; x <= s.nxp; ++x) wx[x] = tent(px, x, s.nxp);
    for (int y = 1; y <= s.ny; ++y) wy[y] = tent(py, y, s.ny);
    for (int z = 1; z <= s.nz; ++z) {
        const double wz = tent(pz, z, s.nz);
        for (int y = 1; y <= s.ny; ++y) {
            const double wyz = wy[y] * wz;
            double* row = volume + s.index(1, y, z);
            for (int x = 1; x <= s.nxp; ++x) row[x - 1] *= wx[x] * wyz;
        }
    }
}

}  // namespace otf

// By-reference twin of otf::median: *found is 1 with *result set, else 0.
extern "C" void median_(const double* x, const int* n, double* result, int* found) {
    // The value goes through a local, so the caller's *result keeps its old content when no median
    // is found, for example with *n = 2.
    double value = 0;
    bool ok = otf::median(x, *n, value);
    if (ok) *result = value;
    *found = ok ? 1 : 0;
}
