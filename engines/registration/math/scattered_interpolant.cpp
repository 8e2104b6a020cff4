// The scattered-data interpolant over the interpolation library.

#include "math/scattered_interpolant.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "nn/nn.h"

namespace math {

// Wraps the nn library to interpolate scattered x, y, value samples and to extrapolate where
// interpolation yields NaN. Building a function triangulates the samples, and the triangulation
// stays in SIFuncData. Each evaluation creates its own work area and interpolator on that
// triangulation and destroys them before returning. Two functions over identical sites can be
// evaluated together, sharing one set of weights per query point.
SIFunc::SIFuncData::~SIFuncData() {
    // Null marks a part that was never created: Build sets only the triangulation, while
    // scatteredInterpolantF adds the other two.
    if (interpolator) nnpi_destroy(interpolator);
    if (triangulation) delaunay_destroy(triangulation);
    if (work) delaunaywork_destroy(work);
    interpolator = nullptr;
    triangulation = nullptr;
    work = nullptr;
}

namespace {

template <typename V>
SIFunc::SIFuncData* Build(const Matrix& x, const Matrix& y, const V& v) {
    // Surplus elements of the longer inputs are ignored: sizes 10, 10 and 8 give 8 points. The
    // inputs are paired by storage order, so their shapes need not match.
    Eigen::Index n = std::min({x.size(), y.size(), v.size()});
    std::vector<point> points(static_cast<size_t>(n));
    for (Eigen::Index i = 0; i < n; ++i)
        points[i] = {x.data()[i], y.data()[i], static_cast<double>(v.data()[i])};
    delaunay* d = delaunay_build(long(n), points.data(), 0, nullptr, 0, nullptr);
    // Thrown before SIFuncData is allocated, so there is nothing to release on this path.
    if (!d) throw Exception("degenerate triangulation");
    auto* data = new SIFunc::SIFuncData;
    data->triangulation = d;
    return data;
}

}  // namespace

SIFunc scatteredInterpolant(const Matrix& x, const Matrix& y, const Matrix& v, const std::string&,
                            const std::string&, double) {
    return SIFunc(Build(x, y, v));
}

SIFunc scatteredInterpolant(const Matrix& x, const Matrix& y, const Matrix& v,
                            const std::string& method, const std::string& extrapolation) {
    return scatteredInterpolant(x, y, v, method, extrapolation, -1e-6);
}

SIFunc scatteredInterpolantF(const Matrix& x, const Matrix& y, const MatrixF& v) {
    SIFunc::SIFuncData* data = Build(x, y, v);
    // The work area comes first because the interpolator is created from it.
    data->work = delaunaywork_create(data->triangulation);
    data->interpolator = nnpi_create(data->triangulation, data->work);
    return SIFunc(data);
}

Vector SIFunc::operator()(const Matrix& xq, const Matrix& yq) const {
    return Evaluate(xq, yq, nullptr);
}

Vector SIFunc::operator()(const Matrix& xq, const Matrix& yq, const Matrix& v) const {
    return Evaluate(xq, yq, &v);
}

Vector SIFunc::Evaluate(const Matrix& xq, const Matrix& yq, const Matrix* v) const {
    Eigen::Index n = std::min(xq.size(), yq.size());
    Vector result(n);
    delaunay* d = funcData ? funcData->triangulation : nullptr;
    if (!d) {
        // A function without a triangulation answers NaN for each query instead of throwing.
        result.setConstant(std::nan(""));
        return result;
    }
    // Checked before the work area and interpolator exist, so the throw leaves neither behind.
    // With npoints = 104, 100 values pass and 99 throw; extra values are accepted.
    if (v && v->size() < d->npoints - 4) throw Exception("Invalid input size");
    delaunaywork* work = delaunaywork_create(d);
    nnpi* nn = nnpi_create(d, work);
    // Hands over the stored triangulation itself, not a copy, even though the method is const. It
    // must come before the query loop, which interpolates the values.
    if (v) delaunay_replace_z(d, work, v->data());
    for (Eigen::Index i = 0; i < n; ++i) {
        point p = {xq.data()[i], yq.data()[i], 0.0};
        nnpi_interpolate_point(nn, &p);
        double value = p.z;
        if (std::isnan(value)) {
            // Starts from a fresh point, as p has already been through the interpolation call.
            point e = {xq.data()[i], yq.data()[i], 0.0};
            value = delaunay_extrapolate(d, nn, &e);
        }
        result[i] = value;
    }
    delaunaywork_destroy(work);
    nnpi_destroy(nn);
    return result;
}

bool SIFunc::SameSites(const SIFunc& other) const {
    const delaunay* d = funcData ? funcData->triangulation : nullptr;
    const delaunay* e = other.funcData ? other.funcData->triangulation : nullptr;
    // Equal counts are established first, so the loop and the memcmp stay within both arrays.
    // Coordinates must match exactly, with no tolerance; the sample values are not compared.
    if (!d || !e || d->npoints != e->npoints || d->ntriangles != e->ntriangles) return false;
    for (long i = 0; i < d->npoints; ++i)
        if (d->points[i].x != e->points[i].x || d->points[i].y != e->points[i].y) return false;
    return std::memcmp(d->triangles, e->triangles, sizeof(triangle) * size_t(d->ntriangles)) == 0;
}

void SIFunc::EvaluatePair(const SIFunc& other, const Matrix& xq, const Matrix& yq, Vector& mine,
                          Vector& theirs) const {
    // Sharing weights requires identical sites and triangles; otherwise each function is evaluated
    // separately. SameSites also returns false for a missing triangulation, so both pointers used
    // below are non-null.
    if (nn_verbose || !SameSites(other)) {
        mine = Evaluate(xq, yq, nullptr);
        theirs = other.Evaluate(xq, yq, nullptr);
        return;
    }
    const Eigen::Index n = std::min(xq.size(), yq.size());
    mine.resize(n);
    theirs.resize(n);
    delaunay* d = funcData->triangulation;
    delaunay* e = other.funcData->triangulation;
    delaunaywork* work = delaunaywork_create(d);
    nnpi* nn = nnpi_create(d, work);
    delaunaywork* otherWork = delaunaywork_create(e);
    nnpi* otherNn = nnpi_create(e, otherWork);
    for (Eigen::Index i = 0; i < n; ++i) {
        point p = {xq.data()[i], yq.data()[i], 0.0};
        // Weights depend on the query point and the sites, so one calculation serves both
        // functions. The two calls below apply them first to this function's values, then to those
        // of the other.
        nnpi_calculate_weights(nn, &p);
        double a = nnpi_weighted_value(nn, nn), b = nnpi_weighted_value(nn, otherNn);
        // Each result is tested separately and extrapolated from its own triangulation, because
        // one set of values may give NaN where the other does not.
        if (std::isnan(a)) {
            point q = {xq.data()[i], yq.data()[i], 0.0};
            a = delaunay_extrapolate(d, nn, &q);
        }
        if (std::isnan(b)) {
            point q = {xq.data()[i], yq.data()[i], 0.0};
            b = delaunay_extrapolate(e, otherNn, &q);
        }
        mine[i] = a;
        theirs[i] = b;
    }
    delaunaywork_destroy(otherWork);
    nnpi_destroy(otherNn);
    delaunaywork_destroy(work);
    nnpi_destroy(nn);
}

}  // namespace math
