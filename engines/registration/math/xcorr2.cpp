// Spatial cross-correlation and the normalised cross-correlation.
#include "math/xcorr2.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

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

namespace {

// The three sums of normxcorr2 for every placement, in the order xcorr2 adds
// them: from 0, template rows in order, within a row the columns in order,
// only the terms that overlap the image. num takes (t - mean) * a, s1
// (1 / n) * a and s2 1 * a^2; from them r = sqrt(e * (s2 - n * s1 * s1)).
struct NccSums {
    const double* t0;  // the template less its mean, row-major mt x nt
    int mt, nt;
    const double* a;  // the image, row-major ma x na
    int ma, na;
    double inv, n, e;
};

// Lanes of output columns handled together; products and sums stay separate
// operations per lane, so the bits equal the scalar order.
typedef double Lanes __attribute__((vector_size(32)));
constexpr int kLanes = 4, kVectors = 3, kBlock = kLanes * kVectors;

// Output columns [j0, j0 + kBlock) of row v, all of whose template columns
// lie inside the image; template rows [p0, p1) overlap it.
__attribute__((target_clones("avx2", "default"))) void nccBlock(const NccSums& s, int v, int p0,
                                                                int p1, int j0, double* num,
                                                                double* r) {
    Lanes acc[kVectors] = {}, acc1[kVectors] = {}, acc2[kVectors] = {};
    const Lanes inv = {s.inv, s.inv, s.inv, s.inv};
    for (int p = p0; p < p1; ++p) {
        const double* row = s.a + size_t(p + v - (s.mt - 1)) * size_t(s.na) + (j0 - (s.nt - 1));
        const double* trow = s.t0 + size_t(p) * size_t(s.nt);
        for (int q = 0; q < s.nt; ++q) {
            const Lanes w = {trow[q], trow[q], trow[q], trow[q]};
            for (int k = 0; k < kVectors; ++k) {
                Lanes x;
                std::memcpy(&x, row + q + k * kLanes, sizeof x);
                acc[k] += w * x;
                acc1[k] += inv * x;
                acc2[k] += x * x;
            }
        }
    }
    for (int k = 0; k < kVectors; ++k)
        for (int i = 0; i < kLanes; ++i) {
            num[k * kLanes + i] = acc[k][i];
            const double s1 = acc1[k][i];
            r[k * kLanes + i] = std::sqrt(s.e * (acc2[k][i] - s.n * s1 * s1));
        }
}

// The same for one output column whose template columns may leave the image.
void nccColumn(const NccSums& s, int v, int p0, int p1, int j, double* num, double* r) {
    const int q0 = std::max(0, s.nt - 1 - j), q1 = std::min(s.nt, s.na + s.nt - 1 - j);
    double acc = 0, acc1 = 0, acc2 = 0;
    for (int p = p0; p < p1; ++p) {
        const double* row = s.a + size_t(p + v - (s.mt - 1)) * size_t(s.na);
        const double* trow = s.t0 + size_t(p) * size_t(s.nt);
        for (int q = q0; q < q1; ++q) {
            const double x = row[q + j - (s.nt - 1)];
            acc += trow[q] * x;
            acc1 += s.inv * x;
            acc2 += x * x;
        }
    }
    *num = acc;
    *r = std::sqrt(s.e * (acc2 - s.n * acc1 * acc1));
}

}  // namespace

bool normxcorr2(const Matrix& t, const Matrix& a, Matrix& z) {
    const double n = double(t.size());
    if (t.size() == 0) {
        std::fprintf(stderr, "normxcorr2: empty template\n");
        return false;
    }
    if (&z == &a || &z == &t) {  // z may be one of the inputs
        Matrix out;
        normxcorr2(t, a, out);
        z.swap(out);
        return true;
    }
    const int mt = int(t.rows()), nt = int(t.cols()), ma = int(a.rows()), na = int(a.cols());
    const int rows = ma + mt - 1, cols = na + nt - 1;
    z.resize(rows, cols);
    if (rows <= 0 || cols <= 0) return true;

    const double mean = t.sum() / n;
    const Matrix t0 = t.array() - mean;
    const NccSums sums{t0.data(), mt, nt, a.data(), ma, na, 1.0 / n, n, t0.array().square().sum()};
    // Columns [nt - 1, na) see the whole template width; they go in blocks.
    const int inner0 = nt - 1, inner1 = std::max(inner0, na);
    const int blocks = (inner1 - inner0) / kBlock;

    // The numerator goes straight into z, the denominators into r. Rows are
    // independent, so any schedule gives the same bits.
    Matrix r(rows, cols);
    double largest = 0;
#pragma omp parallel for schedule(dynamic, 4) reduction(max : largest)
    for (int v = 0; v < rows; ++v) {
        const int p0 = std::max(0, mt - 1 - v), p1 = std::min(mt, ma + mt - 1 - v);
        double* zrow = z.data() + size_t(v) * size_t(cols);
        double* rrow = r.data() + size_t(v) * size_t(cols);
        for (int j = 0; j < std::min(inner0, cols); ++j)
            nccColumn(sums, v, p0, p1, j, zrow + j, rrow + j);
        for (int b = 0; b < blocks; ++b) {
            const int j = inner0 + b * kBlock;
            nccBlock(sums, v, p0, p1, j, zrow + j, rrow + j);
        }
        for (int j = inner0 + blocks * kBlock; j < cols; ++j)
            nccColumn(sums, v, p0, p1, j, zrow + j, rrow + j);
        // Denominators at or below 2^-26 of the largest are treated as 0
        // below, so flat or saturated placements cannot rank above real
        // matches; the quotient is formed here, the floor applied after.
        for (int j = 0; j < cols; ++j) {
            const double d = rrow[j];
            if (d > largest) largest = d;
            double q = zrow[j] / d;
            if (std::isnan(q)) q = 0;
            zrow[j] = std::clamp(q, -1.0, 1.0);
        }
    }
    const double floor = largest * 1.4901161193847656e-08;
#pragma omp parallel for schedule(static)
    for (Eigen::Index i = 0; i < z.size(); ++i)
        if (!(r.data()[i] > floor)) z.data()[i] = 0;
    return true;
}

}  // namespace math
