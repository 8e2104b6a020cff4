// Spatial cross-correlation and the normalised cross-correlation.
#include "math/xcorr2.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace math {

namespace {

// Rows [v0, v1) of the full correlation. Each element is accumulated from 0
// in (template row, template column) order; the innermost loop runs over
// output columns so it stays contiguous.
void correlate_rows(const Matrix& a, const Matrix& b, Matrix& c, int v0, int v1) {
    const int ma = int(a.rows()), na = int(a.cols());
    const int mb = int(b.rows()), nb = int(b.cols());
    const int nc = na + nb - 1;
    for (int v = v0; v < v1; ++v) {
        double* out = c.data() + size_t(v) * size_t(nc);
        std::fill(out, out + nc, 0.0);
        const int b0 = std::max(0, mb - 1 - v), b1 = std::min(mb, ma + mb - 1 - v);
        for (int p = b0; p < b1; ++p) {
            const double* arow = a.data() + size_t(p + v - (mb - 1)) * size_t(na);
            const double* brow = b.data() + size_t(p) * size_t(nb);
            // Four template columns at a time: each element still takes
            // their products one after another in column order, so the sums
            // are the same as one column at a time.
            for (int q = 0; q < nb; q += 4) {
                const int k = std::min(4, nb - q);
                // Column q + i reaches the elements j with
                // 0 <= q + i + j - (nb - 1) < na.
                auto lo = [&](int i) { return std::max(0, nb - 1 - q - i); };
                auto hi = [&](int i) { return std::min(nc, na + nb - 1 - q - i); };
                const double* src = arow + (q - (nb - 1));
                auto some = [&](int from, int to) {
                    for (int j = from; j < to; ++j)
                        for (int i = 0; i < k; ++i)
                            if (j >= lo(i) && j < hi(i)) out[j] += brow[q + i] * src[j + i];
                };
                const int all0 = lo(0), all1 = hi(k - 1);
                if (k < 4 || all0 >= all1) {
                    for (int i = 0; i < k; ++i)
                        for (int j = lo(i), e = hi(i); j < e; ++j)
                            out[j] += brow[q + i] * src[j + i];
                    continue;
                }
                some(lo(k - 1), all0);
                const double t0 = brow[q], t1 = brow[q + 1], t2 = brow[q + 2], t3 = brow[q + 3];
                for (int j = all0; j < all1; ++j) {
                    double o = out[j];
                    o += t0 * src[j];
                    o += t1 * src[j + 1];
                    o += t2 * src[j + 2];
                    o += t3 * src[j + 3];
                    out[j] = o;
                }
                some(all1, hi(0));
            }
        }
    }
}

}  // namespace

bool xcorr2(const Matrix& a, const Matrix& b, Matrix& c) {
    const int rows = int(a.rows()) + int(b.rows()) - 1;
    const int cols = int(a.cols()) + int(b.cols()) - 1;
    c.resize(rows, cols);
    if (rows <= 0 || cols <= 0) return true;
#pragma omp parallel
    {
        const int threads = omp_get_num_threads();
        const int t = omp_get_thread_num();
        const int h = (rows + threads - 1) / threads;
        const int v0 = std::min(rows, t * h), v1 = std::min(rows, (t + 1) * h);
        correlate_rows(a, b, c, v0, v1);
    }
    return true;
}

bool normxcorr2(const Matrix& t, Matrix a, Matrix& z) {
    const double n = double(t.size());
    if (t.size() == 0) {
        std::fprintf(stderr, "normxcorr2: empty template\n");
        return false;
    }
    z.resize(a.rows() + t.rows() - 1, a.cols() + t.cols() - 1);

    const double mean = t.sum() / n;
    const Matrix t0 = t.array() - mean;
    // The numerator goes straight into z, the denominators into s2.
    Matrix s1, s2;
    xcorr2(a, t0, z);
    xcorr2(a, Matrix::Constant(t.rows(), t.cols(), 1.0 / n), s1);
    a = a.array().square().matrix();
    bool ok = xcorr2(a, Matrix::Constant(t.rows(), t.cols(), 1.0), s2);
    const double e = t0.array().square().sum();

    // Denominators; those at or below 2^-26 of the largest are treated as 0,
    // so flat or saturated placements cannot rank above real matches.
    double largest = 0;
#pragma omp parallel for reduction(max : largest)
    for (Eigen::Index i = 0; i < s2.size(); ++i) {
        const double d = s2.data()[i] - n * s1.data()[i] * s1.data()[i];
        const double r = std::sqrt(e * d);
        s2.data()[i] = r;
        if (r > largest) largest = r;
    }
    const double floor = largest * 1.4901161193847656e-08;
#pragma omp parallel for
    for (Eigen::Index i = 0; i < z.size(); ++i) {
        const double r = s2.data()[i];
        double q = z.data()[i] / r;
        if (std::isnan(q) || !(r > floor)) q = 0;
        z.data()[i] = std::clamp(q, -1.0, 1.0);
    }
    return ok;
}

}  // namespace math
