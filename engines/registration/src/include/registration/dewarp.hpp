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

    // The per-thread state of resample.
    class Work {
      public:
        explicit Work(const GridResampler& owner);
        ~Work();
        Work(const Work&) = delete;
        Work& operator=(const Work&) = delete;

      private:
        friend class GridResampler;
        ::delaunaywork* work = nullptr;
        ::nnpi* interpolator = nullptr;
        std::vector<double> values;
    };

    // out(k) for the n^2 grid points from the n^2 section values `v` (pixel
    // k at position k). Any number of threads may call it at once, each with
    // its own Work.
    void resample(const double* v, double* out, Work& work) const;
    // The same for `count` sections at once (v[s] into out[s]), each weight
    // read once for all of them, in parallel over the grid. Not to be called
    // from two threads at once.
    void resample(const double* const* v, double* const* out, int count) const;
    int size() const { return n_; }

  private:
    // Grid points [first, first + count) with their weights in CSR form;
    // a point without weights is extrapolated.
    struct Block {
        int64_t first = 0, count = 0;
        std::vector<int64_t> start;  // count + 1 offsets
        std::vector<int32_t> vertex;
        std::vector<double> weight;
    };
    int n_;
    ::delaunay* triangulation_ = nullptr;
    std::vector<Block> blocks_;
    std::vector<int64_t> outside_;                      // grid points without weights
    mutable std::vector<std::unique_ptr<Work>> works_;  // one per thread
};
