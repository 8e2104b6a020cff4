// Power spectrum computation.
#include "spectrum.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

namespace powspect {

namespace {

// What a transform of one length and sign reads and never writes: the pairs
// the bit reversal swaps, and the twiddle factors of every butterfly group in
// the order the transform uses them. The factors advance by the rotation
// recurrence in double precision, as one transform computes them.
struct Plan {
    int n = 0;
    // Each pair is listed once, with the smaller index first; a second entry would undo the swap.
    std::vector<std::pair<int, int>> swaps;
    std::vector<double> twiddles;  // wr, wi per group of each block size
};

// n has to be a power of two, as transform_length returns it. Below 2 the plan stays empty and
// transform leaves the data alone.
Plan make_plan(int n, int sign) {
    Plan p;
    p.n = n;
    if (n < 2) return p;
    // j is i with its bits reversed, advanced by adding one at the top bit and carrying downward.
    // For n = 8 it runs 0, 4, 2, 6, 1, 5, 3, 7, which gives the swaps (1, 4) and (3, 6).
    for (int i = 0, j = 0; i < n; ++i) {
        if (i < j) p.swaps.emplace_back(i, j);
        int bit = n >> 1;
        while (bit >= 1 && (j & bit)) {
            j ^= bit;
            bit >>= 1;
        }
        j |= bit;
    }
    for (int block = 2; block <= n; block <<= 1) {
        const int half = block >> 1;
        const double theta = 2.0 * 3.14159265358979323846 / (sign * block);
        const double s = std::sin(0.5 * theta);
        // wpr equals cos(theta) - 1; the sine form avoids the cancellation that the direct
        // difference suffers at small angles.
        const double wpr = -2.0 * s * s, wpi = std::sin(theta);
        double wr = 1.0, wi = 0.0;
        for (int k = 0; k < half; ++k) {
            p.twiddles.push_back(wr);
            p.twiddles.push_back(wi);
            // The update of wi needs the old wr, which the next line overwrites.
            const double t = wr;
            wr += t * wpr - wi * wpi;
            wi += wi * wpr + t * wpi;
        }
    }
    return p;
}

// Works in place on n interleaved complex values, 2n floats, and does not scale the result. The
// loops over block and k must keep the order of make_plan, because w simply steps through the
// stored factors.
void transform(const Plan& p, float* data) {
    const int n = p.n;
    if (n < 2) return;
    for (const auto& [i, j] : p.swaps) {
        std::swap(data[2 * i], data[2 * j]);
        std::swap(data[2 * i + 1], data[2 * j + 1]);
    }
    const double* w = p.twiddles.data();
    for (int block = 2; block <= n; block <<= 1) {
        const int half = block >> 1;
        for (int k = 0; k < half; ++k, w += 2) {
            const double wr = w[0], wi = w[1];
            for (int a = k; a < n; a += block) {
                const int b = a + half;
                // Both products are taken before any store, since the four lines after them
                // overwrite the values they read.
                const float tr = float(wr * data[2 * b] - wi * data[2 * b + 1]);
                const float ti = float(wr * data[2 * b + 1] + wi * data[2 * b]);
                data[2 * b] = data[2 * a] - tr;
                data[2 * b + 1] = data[2 * a + 1] - ti;
                data[2 * a] += tr;
                data[2 * a + 1] += ti;
            }
        }
    }
}

}  // namespace

// Builds a new plan on every call; spectrumcalc calls transform directly so that one plan serves
// all lines of an axis.
void four1(float* data, int n, int sign) {
    transform(make_plan(n, sign), data);
}

// Entry 0, the zero frequency, stays out of the bins. With n = 8 and bin = 3, entries 1 to 3 are
// summed into 1 and 4 to 6 into 2. Summing in place works because a group never starts below the
// entry it is written to.
void binspect(double* spectrum, int n, int bin) {
    if (bin < 2) return;
    const int count = (n - 1) / bin;
    for (int g = 1; g <= count; ++g) {
        double sum = 0;
        for (int e = (g - 1) * bin + 1; e <= g * bin; ++e) sum += spectrum[e];
        spectrum[g] = sum;
    }
}

// Gives the smallest power of two not below n: 512 stays 512 and 600 becomes 1024.
int transform_length(int n) {
    int l = 1;
    while (l < n) l <<= 1;
    return l;
}

// An extent out of range returns false before any output is set. Otherwise work needs two floats
// and each spectrum one double for every point of the padded length, which can exceed the extent.
bool spectrumcalc(float* block, int mx, int my, int mz, float* work, double* sx, double* sy,
                  double* sz, bool sub, bool window, int bin, int& lx, int& ly, int& lz) {
    if (mx < 1 || my < 1 || mz < 1 || mx > kMaxLength || my > kMaxLength || mz > kMaxLength)
        return false;
    const size_t count = size_t(mx) * my * mz;
    if (sub) {
        float mn = block[0], mxv = block[0];
        for (size_t i = 0; i < count; ++i) {
            mn = std::min(mn, block[i]);
            mxv = std::max(mxv, block[i]);
        }
        std::printf("  - maximum intensity = %6.0f\n", mxv);
        std::printf("  - minimum intensity = %6.0f\n", mn);
        std::printf("  - subtracting minimum intensity...\n");
        for (size_t i = 0; i < count; ++i) block[i] -= mn;
    }
    if (window) std::printf(" - windowing data...\n");

    const int extent[3] = {mx, my, mz};
    // Sample x, y, z lies at x + y * mx + z * mx * my, so stepping by stride[axis] follows a line
    // along any axis.
    const size_t stride[3] = {1, size_t(mx), size_t(mx) * my};
    double* spectra[3] = {sx, sy, sz};
    int* lengths[3] = {&lx, &ly, &lz};
    const char names[3] = {'X', 'Y', 'Z'};
    for (int axis = 0; axis < 3; ++axis) {
        std::printf(" - calculating %c direction spectrum...\n", names[axis]);
        const int n = extent[axis];
        const int l = transform_length(n);
        *lengths[axis] = l;
        if (l != n) std::printf("  - %c transform padded from %4d to %4d\n", names[axis], n, l);
        double* spectrum = spectra[axis];
        std::fill(spectrum, spectrum + l, 0.0);
        // The two other axes enumerate the lines.
        const int a = (axis + 1) % 3, b = (axis + 2) % 3;
        // c is the 1-based position of the peak of a triangular window. For n = 4 it is 3, and the
        // weights are 1/3, 2/3, 1 and 2/3.
        const double c = double(n / 2 + 1);
        const Plan plan = make_plan(l, 1);
        std::vector<double> weight(size_t(n), 1.0);
        if (window)
            for (int i = 0; i < n; ++i)
                weight[size_t(i)] = std::max(0.0, 1.0 - std::fabs(double(i + 1) - c) / c);
        for (int ib = 0; ib < extent[b]; ++ib)
            for (int ia = 0; ia < extent[a]; ++ia) {
                const float* line = block + size_t(ia) * stride[a] + size_t(ib) * stride[b];
                // The previous line's transform is still in work; clearing it also supplies the
                // zero padding and the imaginary parts.
                std::fill(work, work + 2 * l, 0.0f);
                for (int i = 0; i < n; ++i) {
                    float v = line[size_t(i) * stride[axis]];
                    if (window) v = float(v * weight[size_t(i)]);
                    work[2 * i] = v;
                }
                transform(plan, work);
                for (int k = 0; k < l; ++k) {
                    const float re = work[2 * k], im = work[2 * k + 1];
                    // Powers are added over all lines of the volume and not averaged, so the
                    // values grow with the size of the region.
                    spectrum[k] += double(re * re) + double(im * im);
                }
            }
        for (int k = 1; k < l; ++k) spectrum[k] *= 2.0;
        binspect(spectrum, l, bin);
    }
    return true;
}

}  // namespace powspect
