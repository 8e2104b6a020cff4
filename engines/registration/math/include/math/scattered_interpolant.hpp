#pragma once
// A function object interpolating scattered samples (x, y, v): natural-
// neighbour interpolation over the Delaunay triangulation of the samples,
// extrapolated from the triangulation's boundary where it has no value.
// Built once on one thread; any number of threads may evaluate it at once.

#include <memory>
#include <string>

#include "math/matrix.hpp"
#include "math/point2d.hpp"

struct delaunay;
struct delaunaywork;
struct nnpi;

namespace math {

class SIFunc {
  public:
    struct SIFuncData {
        ::delaunay* triangulation = nullptr;
        ::delaunaywork* work = nullptr;
        ::nnpi* interpolator = nullptr;
        ~SIFuncData();
    };

    explicit SIFunc(SIFuncData* data) : funcData(data) {}
    SIFunc(SIFunc&&) noexcept = default;
    SIFunc& operator=(SIFunc&&) noexcept = default;
    SIFunc(const SIFunc&) = delete;
    SIFunc& operator=(const SIFunc&) = delete;
    ~SIFunc() = default;

    // Values at the first min(size of xq, size of yq) query points, in
    // storage order.
    Vector operator()(const Matrix& xq, const Matrix& yq) const;
    // The same with the values v (one per sample, in the builder's order) in
    // place of the built values, for this evaluation only. Throws Exception
    // "Invalid input size" when v holds fewer values than samples.
    Vector operator()(const Matrix& xq, const Matrix& yq, const Matrix& v) const;

    // This function's values and other's at the same query points, as the
    // two would give them; for two functions of the same sites the
    // weights of each point are computed once.
    void EvaluatePair(const SIFunc& other, const Matrix& xq, const Matrix& yq, Vector& mine,
                      Vector& theirs) const;

  private:
    Vector Evaluate(const Matrix& xq, const Matrix& yq, const Matrix* v) const;
    bool SameSites(const SIFunc& other) const;

    std::unique_ptr<SIFuncData> funcData;
};

// Builds the interpolant of the first n samples of x, y and v, n the smallest
// of their element counts. The method and extrapolation names and d select
// nothing. Throws Exception "degenerate triangulation" when no triangulation
// can be built (no samples, or a degenerate triangle).
SIFunc scatteredInterpolant(const Matrix& x, const Matrix& y, const Matrix& v,
                            const std::string& method, const std::string& extrapolation, double d);
SIFunc scatteredInterpolant(const Matrix& x, const Matrix& y, const Matrix& v,
                            const std::string& method, const std::string& extrapolation);
// Single-precision values, widened to double.
SIFunc scatteredInterpolantF(const Matrix& x, const Matrix& y, const MatrixF& v);

}  // namespace math
