#pragma once
// The plane point of the triangulations, the numerics library's exception
// and the resampling of a sampled curve at every integer abscissa.

#include <exception>
#include <ostream>
#include <string>

#include "math/matrix.hpp"

namespace math {

// The one exception type of the numerics library.
class Exception : public std::exception {
  public:
    explicit Exception(const char* message) : message_(message) {}
    ~Exception() override = default;
    const char* what() const noexcept override { return message_.c_str(); }

  private:
    std::string message_;
};

// A point of the plane; two points closer than 1e-6 compare equal.
struct Point2d {
    double x = 0.0;
    double y = 0.0;

    Point2d() = default;
    Point2d(double px, double py) : x(px), y(py) {}

    Point2d operator-(const Point2d& o) const { return {x - o.x, y - o.y}; }
    Point2d operator+(const Point2d& o) const { return {x + o.x, y + o.y}; }
    // Dot product.
    double operator|(const Point2d& o) const { return x * o.x + y * o.y; }
    double norm() const;
    bool operator==(const Point2d& o) const { return (*this - o).norm() <= 1e-6; }
    // Scales the point to unit length when its length exceeds 1e-6; returns
    // the length it had.
    double noralize();
};

Point2d operator/(const Point2d& p, double d);
Point2d operator*(double d, const Point2d& p);
// Writes "(x, y)" in the stream's current number format.
std::ostream& operator<<(std::ostream& out, const Point2d& p);

// Resamples the curve of `samples` (2 columns x, y; at least 2 rows, x
// ascending) at every integer x from floor(first x) to floor(last x): row r of
// `result` is (a + r, y). Throws Exception "Invalid input size", "Invalid
// data, no range" or "Invalid data, not ascending"; `result` is then
// unchanged.
bool linearInterpolate(const Matrix& samples, Matrix& result);

}  // namespace math
