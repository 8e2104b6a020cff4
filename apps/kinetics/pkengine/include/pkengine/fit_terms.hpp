#pragma once
// What both engines derive alike from a fitted recovery: a component's
// half-time and diffusion coefficient, and the residual statistics of a
// fitted curve.

#include <cmath>

#include "pkengine/pk_models.h"

namespace pkengine {

struct ComponentTerms {
    double halfTimeRatio, halfTime, diffusion;  // diffusion in um^2/s
};

// The component of time constant tau after the post-bleach fraction F0,
// for beam radii rx, ry.
inline ComponentTerms component_terms(double F0, double tau, double rx, double ry) {
    const double ratio = FRAP_HalfTimeRatio(F0, tau, tau, 5e-5);
    return {ratio, ratio * tau, rx * ry / (4 * tau)};
}

// Mean |r|, its SD, mean r and its SD into errors[0..3] of the residuals
// r = values[t] - model(times[t]) for t = first..last. errors[0] and [2]
// are 0 without points, the deviations are left alone below two points.
// 0, or 1 below two points.
template <typename Model>
int residual_statistics(const double* times, const double* values, int first, int last, Model model,
                        double errors[4]) {
    errors[0] = errors[2] = 0;
    const int count = last - first + 1;
    if (count < 1 || !times || !values) return 1;
    double sum_abs = 0, sum = 0;
    for (int t = first; t <= last; ++t) {
        const double r = values[t] - model(times[t]);
        sum_abs += std::fabs(r);
        sum += r;
    }
    errors[0] = sum_abs / count;
    errors[2] = sum / count;
    if (count < 2) return 1;
    double dev_abs = 0, dev = 0;
    for (int t = first; t <= last; ++t) {
        const double r = values[t] - model(times[t]);
        dev_abs += (std::fabs(r) - errors[0]) * (std::fabs(r) - errors[0]);
        dev += (r - errors[2]) * (r - errors[2]);
    }
    errors[1] = std::sqrt(dev_abs / (count - 1));
    errors[3] = std::sqrt(dev / (count - 1));
    return 0;
}

}  // namespace pkengine
