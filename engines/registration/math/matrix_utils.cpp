// Identity, Gaussian kernel, histogram, sums and pseudo-inverse.
#include "math/matrix_utils.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace math {

// Builds small dense matrices and reduces matrices and vectors to sums, counts or an inverse.
// Results depend on the arguments alone, with no state kept between calls. The two summing
// functions share one template, and pinv settles the tolerance before handing over to
// pseudoInverse, which is defined in the global namespace.
Matrix eye(int n) {
    Matrix m = Matrix::Zero(n, n);
    for (int i = 0; i < n; ++i) m(i, i) = 1.0;
    return m;
}

bool gaussian(int n, double sigma, Matrix& out) {
    out.resize(n, n);
    // Offset of the first row and column from the peak: n = 3 gives offsets -1, 0, 1, while n = 4
    // gives -1 to 2. The peak value is 1, as nothing is normalised.
    const int c = 1 - int(std::trunc((n + 1) * 0.5));
    for (int r = 0; r < n; ++r) {
        const int dr = c + r;
        for (int k = 0; k < n; ++k) {
            const int dk = c + k;
            out(r, k) = std::exp((double(dk * dk) / (sigma * sigma)) * -0.5) *
                        std::exp((double(dr * dr) / (sigma * sigma)) * -0.5);
        }
    }
    return true;
}

bool hist(const Vector& data, const Vector& centers, VectorI& counts) {
    const Eigen::Index m = centers.size();
    eigen_assert(m >= 1 && "hist needs at least one centre");
    counts = VectorI::Zero(m);
    Vector edges(m);
    for (Eigen::Index i = 0; i + 1 < m; ++i) edges(i) = (centers(i) + centers(i + 1)) * 0.5;
    // Catches every finite value past the last midpoint; +infinity stays uncounted. Centres 1, 2,
    // 4 give edges 1.5, 3 and this one, so 1.5 lands in bin 0 and 3.5 in bin 2.
    edges(m - 1) = std::numeric_limits<double>::max();
    // Each value goes to the first edge at or above it; with ascending
    // edges that one is found by bisection.
    bool ascending = true;
    for (Eigen::Index i = 0; i + 1 < m && ascending; ++i) ascending = edges(i) <= edges(i + 1);
    for (Eigen::Index k = 0; k < data.size(); ++k) {
        const double x = data(k);
        if (ascending) {
            // Without this test lower_bound would put NaN in bin 0, since no edge compares less
            // than it.
            if (std::isnan(x)) continue;
            const double* at = std::lower_bound(edges.data(), edges.data() + m, x);
            if (at != edges.data() + m) ++counts(at - edges.data());
            continue;
        }
        for (Eigen::Index i = 0; i < m; ++i)
            if (edges(i) >= x) {
                ++counts(i);
                break;
            }
    }
    return true;
}

namespace {
template <bool SkipNan>
Vector sum_along(const Matrix& a, int dim) {
    Vector s = Vector::Zero(dim == 0 ? a.cols() : a.rows());
    for (Eigen::Index r = 0; r < a.rows(); ++r)
        for (Eigen::Index k = 0; k < a.cols(); ++k) {
            const double v = a(r, k);
            if (SkipNan && std::isnan(v)) continue;
            s(dim == 0 ? k : r) += v;
        }
    return s;
}
}  // namespace

Vector sum(const Matrix& a, int dim) {
    return sum_along<false>(a, dim);
}
Vector nansum(const Matrix& a, int dim) {
    return sum_along<true>(a, dim);
}

Matrix pinv(const Matrix& a, double tol) {
    if (tol < 0) {
        eigen_assert(a.size() > 0 && "pinv of an empty matrix");
        tol =
            double(std::max(a.rows(), a.cols())) * a.cwiseAbs().maxCoeff() * 2.220446049250313e-16;
    }
    return pseudoInverse(a, tol);
}

}  // namespace math

math::Matrix pseudoInverse(const math::Matrix& a, double epsilon) {
    Eigen::JacobiSVD<math::Matrix> svd(a, Eigen::ComputeThinU | Eigen::ComputeThinV);
    const auto& s = svd.singularValues();
    const double sigma0 = s.size() ? s(0) : 0.0;
    // Singular values come in decreasing order, so sigma0 is the largest. A zero matrix gives
    // threshold 0, and the strict comparison below then yields weight 0 instead of 1/0.
    const double threshold = double(std::max(a.rows(), a.cols())) * epsilon * sigma0;
    Eigen::VectorXd w(s.size());
    for (Eigen::Index i = 0; i < s.size(); ++i)
        w(i) = std::abs(s(i)) > threshold ? 1.0 / s(i) : 0.0;
    return svd.matrixV() * w.asDiagonal() * svd.matrixU().transpose();
}
