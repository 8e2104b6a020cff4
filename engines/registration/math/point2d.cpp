// Plane point operations and the 1-D linear resampling.

#include "math/point2d.hpp"

#include <cmath>
#include <limits>

namespace math {

// Gives plane points their length, scaling and printing, and resamples a two-column table of x and
// y at every whole x. The resampler checks its whole input before it touches the result, then
// fills the rows segment by segment and computes the last row separately.
double Point2d::norm() const {
    return std::sqrt(x * x + y * y);
}

double Point2d::noralize() {
    double n = norm();
    // Shorter vectors keep their coordinates, which avoids dividing by zero. The length from
    // before scaling is returned either way: (3, 4) becomes (0.6, 0.8) and yields 5.
    if (std::fabs(n) > 1e-6) {
        x /= n;
        y /= n;
    }
    return n;
}

Point2d operator/(const Point2d& p, double d) {
    return {p.x / d, p.y / d};
}

Point2d operator*(double d, const Point2d& p) {
    return {d * p.x, d * p.y};
}

std::ostream& operator<<(std::ostream& out, const Point2d& p) {
    return out << "(" << p.x << ", " << p.y << ")";
}

namespace {

// floor(v) as a 32-bit int, or false when it is not a number or out of range.
bool floorToInt(double v, int& out) {
    double f = std::floor(v);
    // Written as a negated range test so that NaN, which fails both comparisons, is rejected
    // before the cast.
    if (!(f >= std::numeric_limits<int>::min() && f <= std::numeric_limits<int>::max()))
        return false;
    out = static_cast<int>(f);
    return true;
}

}  // namespace

bool linearInterpolate(const Matrix& samples, Matrix& result) {
    if (samples.cols() != 2 || static_cast<int>(samples.rows()) < 2)
        throw Exception("Invalid input size");
    const int rows = static_cast<int>(samples.rows());
    int a = 0;
    int b = 0;
    if (!floorToInt(samples(0, 0), a) || !floorToInt(samples(rows - 1, 0), b) ||
        static_cast<long long>(b) - a + 1 < 1)
        throw Exception("Invalid data, no range");
    for (int i = 0; i + 1 < rows; ++i)
        if (!(samples(i + 1, 0) >= samples(i, 0))) throw Exception("Invalid data, not ascending");
    const long long n = static_cast<long long>(b) - a + 1;

    result.resize(n, 2);
    for (long long r = 0; r < n; ++r) result(r, 0) = static_cast<double>(a + r);
    int last = -1;  // last segment of positive length
    for (int i = 0; i + 1 < rows; ++i) {
        double xi = samples(i, 0), xj = samples(i + 1, 0);
        double yi = samples(i, 1), yj = samples(i + 1, 1);
        if (xj > xi) last = i;
        long long from = static_cast<long long>(std::floor(xi));
        long long to = static_cast<long long>(std::floor(xj));
        // Covers floor(xi) up to but not including floor(xj), so each row before the last is
        // written once, and a segment of zero length never divides. Samples (0.5, 10) and (2.5,
        // 30) give 5 at x = 0 and 15 at x = 1; the last row then gets 25 at x = 2.
        for (long long x = from; x < to; ++x)
            result(x - a, 1) = yi + (static_cast<double>(x) - xi) * (yj - yi) / (xj - xi);
    }
    // No segment reaches x = b; the last one is extended to it.
    if (last < 0) {
        result(n - 1, 1) = samples(rows - 1, 1);
    } else {
        double xi = samples(last, 0), xj = samples(last + 1, 0);
        double yi = samples(last, 1), yj = samples(last + 1, 1);
        result(n - 1, 1) = yi + (static_cast<double>(b) - xi) * (yj - yi) / (xj - xi);
    }
    return true;
}

}  // namespace math
