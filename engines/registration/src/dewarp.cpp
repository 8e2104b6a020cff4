// Landmark pairs in an image's frame, the warp of the pixel grid and the
// resampling of sections with natural-neighbour weights computed once.
#include "registration/dewarp.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>

#include "math/matrix_utils.hpp"
#include "math/point2d.hpp"
#include "math/scattered_interpolant.hpp"
#include "nn/nn.h"

// Turns landmark pairs into a warp of the pixel grid and resamples image sections through it.
// shiftScaleFind brings both point sets into the image's frame, definesAffine tells whether they
// can carry an affine fit, and warpGrid turns them into the warped coordinates XL and YL.
// GridResampler triangulates such coordinates once and stores natural-neighbour weights for the
// pixels, so that resample mostly just sums weighted values. Pixels without usable weights are
// extrapolated from two inner points, whose weights are stored in the same way.
void shiftScaleFind(const math::Matrix& first, const math::Matrix& second, int scale,
                    int firstOffset, int secondOffset, int size, math::Matrix& firstOut,
                    math::Matrix& secondOut) {
    const Eigen::Index n = std::min(first.cols(), second.cols());
    math::Matrix a(2, n), b(2, n);
    const double s = scale, lower = 0.5, upper = double(size) + 0.5;
    // Both bounds are exclusive: for a size of 512 a coordinate must lie strictly between 0.5 and
    // 512.5. A NaN fails both comparisons and is dropped.
    auto inside = [&](double v) { return v > lower && v < upper; };
    Eigen::Index kept = 0;
    for (Eigen::Index k = 0; k < n; ++k) {
        const double y1 = s * (first(0, k) - firstOffset), x1 = s * (first(1, k) - secondOffset);
        const double y2 = s * (second(0, k) - firstOffset), x2 = s * (second(1, k) - secondOffset);
        // One coordinate outside drops the whole pair, so column k of both outputs still describes
        // the same landmark.
        if (!(inside(y1) && inside(x1) && inside(y2) && inside(x2))) continue;
        a(0, kept) = y1;
        a(1, kept) = x1;
        b(0, kept) = y2;
        b(1, kept) = x2;
        ++kept;
    }
    firstOut = a.leftCols(kept);
    secondOut = b.leftCols(kept);
}

namespace {

// Compares the spread of the points across and along their main direction, using the eigenvalues
// of the scatter matrix, which the solver returns in increasing order. For (0,0), (1,1), (2,2) the
// scatter is all 2s with eigenvalues 0 and 4, hence one line. Coincident points have e(1) = 0 and
// count as a line too, and the negated comparisons make NaN eigenvalues do the same.
bool onOneLine(const math::Matrix& p) {
    const Eigen::Vector2d mean = p.rowwise().mean();
    const Eigen::Matrix<double, 2, Eigen::Dynamic> centred = p.colwise() - mean;
    const Eigen::Matrix2d scatter = centred * centred.transpose();
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix2d> solver(scatter);
    const Eigen::Vector2d e = solver.eigenvalues();
    return !(e(1) > 0) || !(e(0) > 1e-12 * e(1));
}

// Column m n + j of the 3 x n^2 grid is (m, j, 1).
void initializeU(math::Matrix& U, int n) {
    U.resize(3, Eigen::Index(n) * n);
    for (int m = 0; m < n; ++m)
        for (int j = 0; j < n; ++j) {
            const Eigen::Index k = Eigen::Index(m) * n + j;
            U(0, k) = m;
            U(1, k) = j;
            U(2, k) = 1;
        }
}

// v(j) = m(row, j) for every column j; v holds at least m.cols() values.
void assignWLG(math::Vector& v, const math::Matrix& m, int row) {
    for (Eigen::Index j = 0; j < m.cols(); ++j) v(j) = m(row, j);
}

// f and g at the query points, evaluated in blocks on all threads.
void evaluateParallel(const math::SIFunc& f, const math::SIFunc& g, const math::Vector& xq,
                      const math::Vector& yq, math::Vector& fq, math::Vector& gq) {
    const Eigen::Index count = xq.size(), chunk = 1 << 14;
    // Rounds up so that the last, shorter block is included; a 512 x 512 grid has 262144 points
    // and gives 16 blocks.
    const Eigen::Index chunks = (count + chunk - 1) / chunk;
    fq.resize(count);
    gq.resize(count);
#pragma omp parallel for schedule(static)
    // Each block writes its own segment of fq and gq, so the threads need no lock. The outputs
    // must have their full size before the loop.
    for (Eigen::Index c = 0; c < chunks; ++c) {
        const Eigen::Index first = c * chunk, m = std::min(chunk, count - first);
        const math::Matrix x = xq.segment(first, m).transpose(),
                           y = yq.segment(first, m).transpose();
        math::Vector a, b;
        f.EvaluatePair(g, x, y, a, b);
        fq.segment(first, m) = a;
        gq.segment(first, m) = b;
    }
}

}  // namespace

// An affine map in the plane needs three points that are not on one line. Both sets are tested
// because either one may collapse while the other is well spread.
bool definesAffine(const math::Matrix& first, const math::Matrix& second) {
    if (first.cols() < 3 || second.cols() < 3) return false;
    return !onOneLine(first) && !onOneLine(second);
}

// Fits the affine T that takes P2 to P1 by least squares, then interpolates what the fit leaves
// over. P1 and P2 must have the same number of columns, paired by index. The residual is fit minus
// target, so it is subtracted at the end: if the fit puts a landmark at 101.5 and P1 has 100, DX
// is 1.5, and a grid point that maps onto that landmark gets 101.5 - 1.5 = 100.
GridWarp warpGrid(const math::Matrix& P1, const math::Matrix& P2, int n) {
    const Eigen::Index N = P1.cols();
    GridWarp g;
    math::Matrix H1(3, N), H2(3, N);
    H1.topRows(2) = P1;
    H1.row(2).setOnes();
    H2.topRows(2) = P2;
    H2.row(2).setOnes();
    g.T = H1 * math::pinv(H2, -1);
    const math::Matrix G = g.T * H2;
    g.DX = G.row(0) - P1.row(0);
    g.DY = G.row(1) - P1.row(1);

    math::Matrix U;
    initializeU(U, n);
    const math::Matrix W = g.T * U;
    // The grid holds 3 n^2 doubles and is not needed after the product, so it is released before
    // the interpolation allocates more.
    U.resize(0, 0);
    math::Vector WX(W.cols()), WY(W.cols());
    assignWLG(WX, W, 0);
    assignWLG(WY, W, 1);

    // The residuals are attached to the fitted positions G, not to P2, because the queries WX and
    // WY have also been through T.
    const math::Matrix gx = G.row(0), gy = G.row(1);
    const math::SIFunc fx = math::scatteredInterpolant(gx, gy, g.DX, "natural", "linear");
    const math::SIFunc fy = math::scatteredInterpolant(gx, gy, g.DY, "natural", "linear");
    math::Vector dx, dy;
    evaluateParallel(fx, fy, WX, WY, dx, dy);
    g.XL = WX - dx;
    g.YL = WY - dy;
    return g;
}

// Appends one run, the neighbours and weights of the query (x, y). Each call adds exactly one
// entry to valid and one to start, even for an unusable query, whose run is empty; run i therefore
// always belongs to the i-th query and spans start[i] to start[i + 1].
void GridResampler::Weights::add(nnpi* nn, double x, double y) {
    point p = {x, y, 0.0};
    nnpi_calculate_weights(nn, &p);
    const int nv = nnpi_get_nvertices(nn);
    const int* vertices = nnpi_get_vertices(nn);
    const double* weights = nnpi_get_weights(nn);
    // As the interpolator: no neighbours or a NaN weight give NaN.
    bool usable = nv > 0;
    for (int j = 0; j < nv && usable; ++j) usable = !std::isnan(weights[j]);
    if (usable)
        for (int j = 0; j < nv; ++j) {
            vertex.push_back(vertices[j]);
            weight.push_back(weights[j]);
        }
    valid.push_back(usable);
    start.push_back(int64_t(vertex.size()));
}

namespace {

// Sums the weighted values of run i of `w` for each of K sections, in the
// interpolator's order, in registers; NaN for an invalid run. The values of
// site j for the K sections are v[K j], ..., v[K j + K - 1].
template <int K, typename W>
void weightedSumsOf(const W& w, size_t i, const double* v, const double* corners, double* z) {
    if (!w.valid[i]) {
        std::fill(z, z + K, std::nan(""));
        return;
    }
    double sum[K];
    for (int s = 0; s < K; ++s) sum[s] = 0.0;
    const int64_t end = w.start[i + 1];
    for (int64_t j = w.start[i]; j < end; ++j) {
        const double weight = w.weight[size_t(j)];
        const int32_t vertex = w.vertex[size_t(j)];
        // Vertices 0 to 3 are the triangulation's first four points and take their values from
        // corners; site j is vertex j + 4. With K = 8, vertex 10 is site 6 and its values begin at
        // v + 48.
        if (vertex < 4) {
            for (int s = 0; s < K; ++s) sum[s] += weight * corners[vertex];
        } else {
            const double* values = v + size_t(vertex - 4) * K;
            for (int s = 0; s < K; ++s) sum[s] += weight * values[s];
        }
    }
    for (int s = 0; s < K; ++s) z[s] = sum[s];
}

// The same for 1 to 8 sections.
template <typename W>
void weightedSums(const W& w, size_t i, const double* v, int count, const double* corners,
                  double* z) {
    // Each case fixes K at compile time, so the inner loops have a constant length. The default
    // stands for 8, and resample keeps count within 1 to 8.
    switch (count) {
        case 1:
            return weightedSumsOf<1>(w, i, v, corners, z);
        case 2:
            return weightedSumsOf<2>(w, i, v, corners, z);
        case 3:
            return weightedSumsOf<3>(w, i, v, corners, z);
        case 4:
            return weightedSumsOf<4>(w, i, v, corners, z);
        case 5:
            return weightedSumsOf<5>(w, i, v, corners, z);
        case 6:
            return weightedSumsOf<6>(w, i, v, corners, z);
        case 7:
            return weightedSumsOf<7>(w, i, v, corners, z);
        default:
            return weightedSumsOf<8>(w, i, v, corners, z);
    }
}

}  // namespace

GridResampler::GridResampler(const math::Vector& XL, const math::Vector& YL, int n) : n_(n) {
    const int64_t count = int64_t(n) * n;
    double start = omp_get_wtime();
    {
        // Site k holds the warped position of pixel (k / n, k % n), the same order as the grid in
        // initializeU. The enclosing braces free this array before the weights are allocated.
        std::vector<point> sites(static_cast<size_t>(count));
        for (int64_t k = 0; k < count; ++k) sites[size_t(k)] = {XL(k), YL(k), 0.0};
        triangulation_ = delaunay_build(long(count), sites.data(), 0, nullptr, 0, nullptr);
    }
    if (!triangulation_) throw math::Exception("degenerate triangulation");
    times_.triangulation = omp_get_wtime() - start;
    start = omp_get_wtime();

    const int64_t blocks =
        std::max<int64_t>(1, std::min<int64_t>(count, 64 * omp_get_max_threads()));
    blocks_.resize(size_t(blocks));
    for (int64_t b = 0; b < blocks; ++b) {
        // Both block ends come from the same integer formula, so the blocks join without gaps or
        // overlaps: 10 points in 4 blocks start at 0, 2, 5 and 7 with sizes 2, 3, 2 and 3.
        blocks_[size_t(b)].first = count * b / blocks;
        blocks_[size_t(b)].count = count * (b + 1) / blocks - count * b / blocks;
    }
#pragma omp parallel
    {
        // Threads share the triangulation, but each has its own work area and interpolator,
        // because a query leaves its vertices and weights in the interpolator.
        delaunaywork* work = delaunaywork_create(triangulation_);
        nnpi* nn = nnpi_create(triangulation_, work);
#pragma omp for schedule(dynamic)
        for (int64_t b = 0; b < blocks; ++b) {
            Block& block = blocks_[size_t(b)];
            block.weights.vertex.reserve(size_t(block.count) * 7);
            block.weights.weight.reserve(size_t(block.count) * 7);
            for (int64_t i = 0; i < block.count; ++i) {
                const int64_t k = block.first + i;
                block.weights.add(nn, double(k / n), double(k % n));
            }
            block.weights.vertex.shrink_to_fit();
            block.weights.weight.shrink_to_fit();
        }
        nnpi_destroy(nn);
        delaunaywork_destroy(work);
    }

    // The extrapolated points: their two inner points and weights.
    for (const Block& block : blocks_)
        for (int64_t i = 0; i < block.count; ++i)
            if (!block.weights.valid[size_t(i)]) outside_.points.push_back(block.first + i);
    // The blocks were walked in order, so the collected points are in increasing pixel order.
    const int64_t outside = int64_t(outside_.points.size());
    std::vector<point> q(static_cast<size_t>(outside)), q2(static_cast<size_t>(outside));
    // Elements of char are separate memory locations that threads may write at the same time; the
    // packed bits of a vector<bool> are not.
    std::vector<char> anchored(static_cast<size_t>(outside), 0);
    outside_.near.assign(size_t(outside), 0.0);
    outside_.step.assign(size_t(outside), 1.0);
#pragma omp parallel for schedule(dynamic, 64)
    for (int64_t i = 0; i < outside; ++i) {
        const int64_t k = outside_.points[size_t(i)];
        point p = {double(k / n), double(k % n), 0.0};
        point a, b;
        if (!delaunay_extrapolation_points(triangulation_, &p, &a, &b)) continue;
        anchored[size_t(i)] = 1;
        q[size_t(i)] = a;
        q2[size_t(i)] = b;
        // near is the distance from the pixel to the first inner point and step the distance
        // between the two inner points; resample uses their ratio as the extrapolation factor.
        outside_.near[size_t(i)] = std::hypot(p.x - a.x, p.y - a.y);
        outside_.step[size_t(i)] = std::hypot(a.x - b.x, a.y - b.y);
    }
    outside_.anchored.assign(anchored.begin(), anchored.end());
    // The inner points' weights in runs on all threads, joined in order.
    const int64_t runs =
        std::max<int64_t>(1, std::min<int64_t>(outside, 64 * omp_get_max_threads()));
    std::vector<Weights> runQ(static_cast<size_t>(runs)), runQ2(static_cast<size_t>(runs));
#pragma omp parallel
    {
        delaunaywork* work = delaunaywork_create(triangulation_);
        nnpi* nn = nnpi_create(triangulation_, work);
#pragma omp for schedule(dynamic)
        for (int64_t r = 0; r < runs; ++r)
            for (int64_t i = outside * r / runs; i < outside * (r + 1) / runs; ++i) {
                // A point without inner points is queried at NaN rather than skipped, so that run
                // i of q and q2 stays aligned with outside_.points[i].
                const bool inside = anchored[size_t(i)];
                runQ[size_t(r)].add(nn, inside ? q[size_t(i)].x : std::nan(""),
                                    inside ? q[size_t(i)].y : std::nan(""));
                runQ2[size_t(r)].add(nn, inside ? q2[size_t(i)].x : std::nan(""),
                                     inside ? q2[size_t(i)].y : std::nan(""));
            }
        nnpi_destroy(nn);
        delaunaywork_destroy(work);
    }
    // Rebases each list's offsets on the vertices already joined, so base must be read before the
    // insertions. The leading start of each list is skipped, since it repeats the previous end: 0,
    // 7, 13 joined with 0, 6 gives 0, 7, 13, 19.
    auto join = [](Weights& to, const std::vector<Weights>& from) {
        for (const Weights& w : from) {
            const int64_t base = int64_t(to.vertex.size());
            for (size_t j = 1; j < w.start.size(); ++j) to.start.push_back(base + w.start[j]);
            to.vertex.insert(to.vertex.end(), w.vertex.begin(), w.vertex.end());
            to.weight.insert(to.weight.end(), w.weight.begin(), w.weight.end());
            to.valid.insert(to.valid.end(), w.valid.begin(), w.valid.end());
        }
    };
    join(outside_.q, runQ);
    join(outside_.q2, runQ2);
    times_.weights = omp_get_wtime() - start;
}

GridResampler::~GridResampler() {
    delaunay_destroy(triangulation_);
}

GridResampler::Work::Work(delaunay* d) {
    work = delaunaywork_create(d);
    interpolator = nnpi_create(d, work);
}

GridResampler::Work::~Work() {
    // The interpolator was created on the work area, so it is destroyed first.
    nnpi_destroy(interpolator);
    delaunaywork_destroy(work);
}

// Computes each section's value at every pixel from the stored weights, in batches of at most 8:
// 20 sections run as 8, 8 and 4. Although const, it fills the shared interleaved_ buffer and may
// replace the triangulation's z values, so calls on one object must not overlap.
void GridResampler::resample(const double* const* v, double* const* out, int count) const {
    if (count > 8) {
        for (int first = 0; first < count; first += 8)
            resample(v + first, out + first, std::min(8, count - first));
        return;
    }
    if (count < 1) return;
    double corners[4];
    for (int i = 0; i < 4; ++i) corners[i] = triangulation_->points[i].z;
    const int64_t blocks = int64_t(blocks_.size());
    std::vector<std::vector<std::pair<int, int64_t>>> invalid(
        static_cast<size_t>(omp_get_max_threads()));
    // The sections' values side by side per site, so that a weight's site
    // is one cache line for the whole batch.
    const int64_t sites = int64_t(n_) * n_;
    interleaved_.resize(size_t(sites) * size_t(count));
    double* const packed = interleaved_.data();
#pragma omp parallel
    {
#pragma omp for schedule(static)
        // The barrier at the end of this loop matters: the sums below read sites packed by other
        // threads.
        for (int64_t k = 0; k < sites; ++k)
            for (int s = 0; s < count; ++s) packed[size_t(k) * size_t(count) + size_t(s)] = v[s][k];
        // Each thread records its NaN results in its own list, so no lock is needed.
        auto& mine = invalid[size_t(omp_get_thread_num())];
        std::vector<double> z(static_cast<size_t>(count));
#pragma omp for schedule(dynamic)
        for (int64_t b = 0; b < blocks; ++b) {
            const Block& block = blocks_[size_t(b)];
            for (int64_t i = 0; i < block.count; ++i) {
                if (!block.weights.valid[size_t(i)]) continue;
                weightedSums(block.weights, size_t(i), packed, count, corners, z.data());
                const int64_t k = block.first + i;
                for (int s = 0; s < count; ++s) {
                    out[s][k] = z[size_t(s)];
                    if (std::isnan(z[size_t(s)])) mine.emplace_back(s, k);
                }
            }
        }
        // Beyond the hull: extrapolated from the two inner points.
        std::vector<double> z2(static_cast<size_t>(count));
#pragma omp for schedule(static)
        for (int64_t i = 0; i < int64_t(outside_.points.size()); ++i) {
            const int64_t k = outside_.points[size_t(i)];
            weightedSums(outside_.q, size_t(i), packed, count, corners, z.data());
            weightedSums(outside_.q2, size_t(i), packed, count, corners, z2.data());
            for (int s = 0; s < count; ++s) {
                if (!outside_.anchored[size_t(i)]) {
                    out[s][k] = std::nan("");
                    continue;
                }
                const double a = z[size_t(s)], b = z2[size_t(s)];
                // Continues the line from b through a out to the pixel. With a = 10, b = 8, near =
                // 3 and step = 1.5 this gives 10 + 2 * 3 / 1.5 = 14.
                const double r = a + (a - b) * outside_.near[size_t(i)] / outside_.step[size_t(i)];
                // Falls back to the nearer value when the slope is undefined, for example when b
                // is NaN or when a equals b and step is 0. If a is NaN too, the result stays NaN.
                out[s][k] = std::isnan(r) ? a : r;
            }
        }
    }
    // A NaN sum inside (infinite values): the interpolant's own
    // extrapolation with that section's values.
    for (int s = 0; s < count; ++s) {
        bool any = false;
        for (const auto& list : invalid)
            for (const auto& entry : list) any = any || entry.first == s;
        // Most of the cost here is the work area and the new z values, so sections without a NaN
        // skip it. The stage runs on one thread because delaunay_replace_z changes the shared
        // triangulation.
        if (!any) continue;
        Work work(triangulation_);
        delaunay_replace_z(triangulation_, work.work, v[s]);
        for (const auto& list : invalid)
            for (const auto& [section, k] : list) {
                if (section != s) continue;
                point e = {double(k / n_), double(k % n_), 0.0};
                out[s][k] = delaunay_extrapolate(triangulation_, work.interpolator, &e);
            }
    }
}
