#pragma once
// The pieces of the dewarping run: landmark pairs in an image's frame, the
// warped positions of its pixel grid, and the resampling of sections onto the
// grid with natural-neighbour weights computed once per warp.

#include <cstdint>
#include <memory>
#include <vector>

#include "math/matrix.hpp"

struct delaunay;
struct delaunaywork;
struct nnpi;

// Converts the pairs (column k of `first` with column k of `second`) by
// y' = scale (y - firstOffset), x' = scale (x - secondOffset) and keeps, in
// order, those whose four values lie strictly between 0.5 and size + 0.5.
void shiftScaleFind(const math::Matrix& first, const math::Matrix& second, int scale,
                    int firstOffset, int secondOffset, int size, math::Matrix& firstOut,
                    math::Matrix& secondOut);

// True when the pairs define an affine transform: at least three, and
// neither point set on one line.
bool definesAffine(const math::Matrix& first, const math::Matrix& second);

// The warp of an n x n grid from landmark pairs (reference P1, channel P2):
// the global affine fit T, the residuals DX, DY at the moved landmarks and
// the moved grid positions XL, YL (pixel k = row k div n, column k mod n).
// Throws math::Exception when the residual triangulation cannot be built.
struct GridWarp {
    math::Matrix T;
    math::Matrix DX, DY;
    math::Vector XL, YL;
};
GridWarp warpGrid(const math::Matrix& P1, const math::Matrix& P2, int n);

// Resamples sections whose pixel k sits at (XL(k), YL(k)) onto the n x n
// grid: natural-neighbour interpolation over the triangulation of the moved
// positions, extrapolated beyond its hull. The weights of every grid point
// are computed once (in parallel); each result equals a per-section
// evaluation of the scattered-data interpolant. Throws math::Exception
// "degenerate triangulation" when the positions cannot be triangulated.
class GridResampler {
  public:
    GridResampler(const math::Vector& XL, const math::Vector& YL, int n);
    ~GridResampler();
    GridResampler(const GridResampler&) = delete;
    GridResampler& operator=(const GridResampler&) = delete;

    // out[s](k) for the n^2 grid points from the n^2 values v[s] of each of
    // `count` sections (pixel k at position k), each weight read once for
    // all of them, in parallel over the grid. Not to be called from two
    // threads at once.
    void resample(const double* const* v, double* const* out, int count) const;
    int size() const { return n_; }

    // Wall-clock seconds of the set-up: the triangulation of the positions,
    // then the weights of every grid point (those beyond the hull included).
    struct SetupTimes {
        double triangulation = 0, weights = 0;
    };
    const SetupTimes& setupTimes() const { return times_; }

  private:
    // Natural-neighbour weights (CSR form) of a run of points.
    struct Weights {
        std::vector<int64_t> start{0};
        std::vector<int32_t> vertex;
        std::vector<double> weight;
        std::vector<bool> valid;  // false: the value is NaN
        void add(::nnpi* nn, double x, double y);
    };
    // Grid points [first, first + count); a point without weights is
    // extrapolated.
    struct Block {
        int64_t first = 0, count = 0;
        Weights weights;
    };
    // Points beyond the hull: the value is q + (q - q2) near / step from the
    // values q and q2 at two points inside (q when that is NaN).
    struct Outside {
        std::vector<int64_t> points;
        std::vector<bool> anchored;
        std::vector<double> near, step;
        Weights q, q2;  // one entry per point, NaN for an unanchored one
    };
    // Per-thread state of the rare exact fallback (a NaN sum inside).
    struct Work {
        explicit Work(::delaunay* d);
        ~Work();
        ::delaunaywork* work = nullptr;
        ::nnpi* interpolator = nullptr;
    };
    int n_;
    SetupTimes times_;
    ::delaunay* triangulation_ = nullptr;
    std::vector<Block> blocks_;
    Outside outside_;
    mutable std::vector<double> interleaved_;  // resample's scratch
};
