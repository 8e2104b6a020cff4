// Aperture function and cosine/sine integrals.
#include "aperfunc.hpp"

#include <cmath>
#include <complex>
#include <cstdio>

namespace otf {

// Evaluates the cosine and sine integrals and, from them, the aperture function at one axial
// frequency. cisi uses a continued fraction for arguments above 2 in size and a power series
// otherwise, working on the absolute value and restoring the sign of Si at the end. aperturefuncr8
// calls it for z0 and z0 + h, both scaled by 2 pi kz, and subtracts two terms; aperturefuncr4
// narrows that result to float.
CiSi cisi(double x) {
    constexpr double kEps = 6e-8;
    constexpr double kEuler = 0.57721566;
    constexpr double kHalfPi = 1.5707963;
    const double t = std::fabs(x);
    CiSi r;
    if (t == 0) {
        r.ci = -1e30;
        return r;
    }
    if (t > 2) {
        // E1(i t) as a continued fraction, evaluated by the modified Lentz method.
        std::complex<double> b(1.0, t), q = 1.0 / b, h = q, p = 1e30;
        bool converged = false;
        for (int k = 2; k <= 100; ++k) {
            const double a = -double(k - 1) * double(k - 1);
            b += 2.0;
            q = 1.0 / (a * q + b);
            p = b + a / p;
            const std::complex<double> delta = p * q;
            h *= delta;
            if (std::fabs(delta.real() - 1.0) + std::fabs(delta.imag()) < kEps) {
                converged = true;
                break;
            }
        }
        if (!converged) std::printf("ERROR: unable to calculate Cosine Integral\n");
        // The fraction still lacks the factor exp(-i t). With it h is E1(i t) = -Ci(t) + i (Si(t)
        // - pi/2), which the next two lines solve for Ci and Si.
        h *= std::complex<double>(std::cos(t), -std::sin(t));
        r.ci = -h.real();
        r.si = kHalfPi + h.imag();
    } else {
        double ci_sum = 0, si = 0;
        if (t < 1e-15) {
            si = t;
        } else {
            // sum over k >= 1 of (-1)^floor(k/2) t^k / (k k!): odd k to Si,
            // even k to Ci.
            double power = 1;  // t^k / k!
            bool converged = false;
            for (int k = 1; k <= 100; ++k) {
                power *= t / k;
                const double term = power / k;
                // For t = 1 the signed terms are 1, -1/4, -1/18 and 1/96, so si is 0.9444 after k
                // = 3 and ci_sum is -0.2396 after k = 4.
                const bool negative = (k / 2) % 2 == 1;
                double& sum = (k % 2) ? si : ci_sum;
                sum += negative ? -term : term;
                if (term < kEps * std::fabs(sum)) {
                    converged = true;
                    break;
                }
            }
            if (!converged) std::printf("ERROR: unable to calculate Cosine Integral (2)\n");
        }
        r.ci = ci_sum + std::log(t) + kEuler;
        r.si = si;
    }
    if (x < 0) r.si = -r.si;
    return r;
}

double aperturefuncr8(double z0, double a, double NA, double n, double h, double kz) {
    if (z0 < 0) {
        if (!(n > 0)) {
            std::printf("ERROR: the index of refraction must be greater than 0\n");
            return 0;
        }
        const double t = std::tan(std::asin(NA / n));
        // The negated test also catches NaN, which asin returns when NA exceeds n. With NA / n =
        // 0.6 the tangent is 0.75, and a = 3 then gives z0 = 4.
        if (!(t > 0)) {
            std::printf("ERROR: invalid combination of NA and index of refraction.\n");
            return 0;
        }
        z0 = a / t;
    }
    if (z0 < 0 || h < 0) std::printf("ERROR: the aperture function is only valid for positive Z\n");
    const double x = 6.2831855 * kz;
    const double u0 = x * z0, uL = x * h, u1 = x * (z0 + h);
    const CiSi c0 = cisi(u0), c1 = cisi(u1);
    const double s0 = std::sin(u0), k0 = std::cos(u0);
    // u * Ci(u) vanishes at u = 0.
    const double ci0 = u0 == 0 ? 0 : u0 * c0.ci, ci1 = u1 == 0 ? 0 : u1 * c1.ci;
    // At kz = 0 the two terms reduce to 2 z0 and 2 z0^2 / (z0 + h), so z0 = h = 1 gives 2 - 1 = 1.
    const double first = 2 * z0 * (1 - ci0 * s0 + u0 * c0.si * k0);
    const double second =
        (z0 + h) != 0 ? (2 * z0 * z0 / (z0 + h)) * (std::cos(uL) - ci1 * s0 + u1 * c1.si * k0) : 0;
    return first - second;
}

float aperturefuncr4(float z0, float a, float NA, float n, float h, float kz) {
    return float(aperturefuncr8(z0, a, NA, n, h, kz));
}

}  // namespace otf
