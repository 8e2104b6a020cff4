// Two-beam OTF from a three-phase bead image.
#include "otf.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "superres/correlation.hpp"

namespace otf {

namespace {
// Turns three images of one bead, taken at pattern phases 0, 2pi/3 and 4pi/3, into two radial
// curves, one per order. makeOtf runs the chain: first on pixels, then on n x n spectra centred on
// the bead, then on curves of n/2 + 1 rings. Most steps overwrite their arguments, so the same
// three buffers hold phase images first and bands later, and the order of the calls matters. The
// wide field is taken from the untouched phases and serves both the bead's position and the
// background.
constexpr double kPi = std::numbers::pi;
}

// Built at the first call and handed out by reference, so a value written through it is seen by
// later callers. makeOtf takes its settings as an argument instead.
Settings& settings() {
    static Settings s;
    return s;
}

// The vertex's offset from the middle sample, positive towards a3: samples 1, 4, 3 give d = -4 and
// 0.5 * (1 - 3) / -4 = 0.25. Samples on a straight line have no vertex.
double fitParabola(double a1, double a2, double a3) {
    const double d = a1 + a3 - 2 * a2;
    return d == 0 ? 0.0 : 0.5 * (a1 - a3) / d;
}

Image locateBrightest(const Image& p0, const Image& p1, const Image& p2, int n, int& bx, int& by) {
    Image wf(static_cast<size_t>(n) * n);
    // Below any magnitude, so pixel 0 is taken even in an all-zero image.
    double best = -1;
    bx = by = 0;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const size_t i = static_cast<size_t>(y) * n + x;
            wf[i] = (p0[i] + p1[i] + p2[i]) * (1.0 / 3.0);
            if (std::fabs(wf[i]) > best) {
                best = std::fabs(wf[i]);
                bx = x;
                by = y;
            }
        }
    return wf;
}

// Reads one pixel on each side, so bx and by must lie in 1 .. n - 2.
void estimateCenter(const Image& wf, int n, int bx, int by, double& cx, double& cy) {
    auto at = [&](int x, int y) { return wf[static_cast<size_t>(y) * n + x]; };
    cx = bx + fitParabola(at(bx - 1, by), at(bx, by), at(bx + 1, by));
    cy = by + fitParabola(at(bx, by - 1), at(bx, by), at(bx, by + 1));
}

double removeBackground(const Image& wf, int n, int bx, Image* phases[3]) {
    // bx = 20 leaves one column, bx = 50 leaves 31; at 19 or less there is none and nothing is
    // subtracted.
    const int columns = bx - 19;
    double sum = 0;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < columns; ++x) sum += wf[static_cast<size_t>(y) * n + x];
    const double b = columns > 0 ? sum / (static_cast<double>(columns) * n) : 0.0;
    for (int p = 0; p < 3; ++p)
        for (double& v : *phases[p]) v -= b;
    return b;
}

// Falls from about 0.92 at k = 0 to 0.003 at k = 9.
double calculateApodizationValue(int k) {
    const int N = 10;
    return 1.0 - std::sin((k + 0.5) * kPi / (2 * N));
}

void apodizePixelStream(Image& p, int n) {
    auto at = [&](int x, int y) -> double& { return p[static_cast<size_t>(y) * n + x]; };
    for (int y = 0; y < n; ++y) {
        // Read before the loop changes the edge pixels. Edges of 10 and 30 give d = 10 and become
        // about 19.2 and 20.8. The two margins stay apart only if n is at least 20.
        const double d = (at(n - 1, y) - at(0, y)) / 2;
        for (int k = 0; k < 10; ++k) {
            at(k, y) += calculateApodizationValue(k) * d;
            at(n - 1 - k, y) -= calculateApodizationValue(k) * d;
        }
    }
    for (int x = 0; x < n; ++x) {
        const double d = (at(x, n - 1) - at(x, 0)) / 2;
        for (int k = 0; k < 10; ++k) {
            at(x, k) += calculateApodizationValue(k) * d;
            at(x, n - 1 - k) -= calculateApodizationValue(k) * d;
        }
    }
}

void seperateBand(Image* phases[3], int n) {
    const double phi[3] = {0, 2 * kPi / 3, 4 * kPi / 3};
    double matrix[3][3];
    for (int j = 0; j < 3; ++j) {
        matrix[0][j] = 1.0 / 3;
        matrix[1][j] = 2 * std::cos(phi[j]) / 3;
        matrix[2][j] = 2 * std::sin(phi[j]) / 3;
    }
    const size_t size = static_cast<size_t>(n) * n;
    for (size_t i = 0; i < size; ++i) {
        // Copied first, because the bands are written over the phases. Values 2, 0.5, 0.5 give
        // mean 1, cosine part 1 and sine part 0.
        const double v[3] = {(*phases[0])[i], (*phases[1])[i], (*phases[2])[i]};
        for (int b = 0; b < 3; ++b)
            (*phases[b])[i] = matrix[b][0] * v[0] + matrix[b][1] * v[1] + matrix[b][2] * v[2];
    }
}

int bandTransform(const Image& band, int n, double cx, double cy, std::vector<Complex>& spectrum) {
    spectrum.assign(static_cast<size_t>(n) * n, Complex());
    if (int rc = superres::fftForwardTransformRealToComplex(band.data(), n, n, 1, spectrum.data()))
        return rc;
    const int half = n / 2;
    for (int i = 0; i < n; ++i) {
        // Still in transform order: for n = 256, index 255 is frequency -1. The phase factor must
        // therefore be applied before the shift below.
        const int ky = i < half ? i : i - n;
        for (int j = 0; j < n; ++j) {
            const int kx = j < half ? j : j - n;
            const double angle = 2 * kPi * (kx * cx + ky * cy) / n;
            spectrum[static_cast<size_t>(i) * n + j] *= Complex(std::cos(angle), std::sin(angle));
        }
    }
    superres::fftShiftForwardComplex(spectrum.data(), n, n);
    return 0;
}

double beadTransfer(double R, double rho) {
    // J1(x) / x tends to 1/2 here, while the formula below would divide 0 by 0.
    if (rho == 0) return 2 * kPi * R * R;
    const double x = 2 * kPi * R * rho;
    return 4 * kPi * R * R * std::cyl_bessel_j(1.0, x) / x;
}

void beadsizeCompensation(std::vector<Complex>* spectra[3], int n, double celly,
                          double beadDiameter, double linespacing, double angle) {
    const double R = beadDiameter / 2;
    const double sx = std::cos(angle) / linespacing, sy = std::sin(angle) / linespacing;
    const int half = n / 2;
    for (int i = 0; i < n; ++i) {
        // Counts from the shifted centre that bandTransform leaves. One step is 1 / (n * celly),
        // about 0.098 for 256 pixels of 0.04.
        const double fy = (i - half) / (n * celly);
        for (int j = 0; j < n; ++j) {
            const double fx = (j - half) / (n * celly);
            const size_t k = static_cast<size_t>(i) * n + j;
            (*spectra[0])[k] /= beadTransfer(R, std::hypot(fx, fy));
            // Both parts of order 1 mix the same two side copies, so they share one divisor.
            const double h1 = (beadTransfer(R, std::hypot(fx + sx, fy + sy)) +
                               beadTransfer(R, std::hypot(fx - sx, fy - sy))) /
                              2;
            (*spectra[1])[k] /= h1;
            (*spectra[2])[k] /= h1;
        }
    }
}

std::vector<Complex> radialAverage(const std::vector<Complex>& spectrum, int n) {
    const int nr = n / 2;
    std::vector<Complex> sum(nr + 1);
    std::vector<long> count(nr + 1, 0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const double u = j - nr, v = i - nr;
            const int r = static_cast<int>(std::floor(std::sqrt(u * u + v * v)));
            // Drops the corners. Offset (3, 4) falls in ring 5, (1, 1) in ring 1.
            if (r > nr) continue;
            sum[r] += spectrum[static_cast<size_t>(i) * n + j];
            ++count[r];
        }
    for (int r = 0; r <= nr; ++r) sum[r] = count[r] ? sum[r] / double(count[r]) : Complex();
    return sum;
}

void cleanup(std::vector<Complex>* bands[3], int nr, double celly, double numericalAperture,
             double wavelengthNm) {
    // The wavelength goes from nanometres to micrometres: NA 1.4 at 525 nm gives 5.33. With nr =
    // 128 and celly = 0.04, ring 54 is kept and ring 55 cleared.
    const double cutoff = 2 * numericalAperture / (wavelengthNm / 1000);
    for (int r = 0; r <= nr; ++r)
        if (r / (2.0 * nr * celly) > cutoff)
            for (int b = 0; b < 3; ++b) (*bands[b])[r] = 0;
}

// The root energies, with signs, serve as the two sides of the angle: 3 and 4 give factors 0.6 and
// 0.8, and 0.6 * 3 + 0.8 * 4 = 5. For nr = 128 the search starts at ring 63 and, if cleanup kept
// rings up to 54, ends there.
void otfCorrectInitialPhase(std::vector<Complex>& a1, std::vector<Complex>& a2, int nr) {
    double e1 = 0, e2 = 0;
    for (size_t r = 0; r < a1.size(); ++r) {
        e1 += std::norm(a1[r]);
        e2 += std::norm(a2[r]);
    }
    // The signs are read at ring nr/2 - 1, or below it at the last ring the
    // band limit kept: a ring set to 0 would flip both parts.
    int m = std::min(nr / 2 - 1, static_cast<int>(a1.size()) - 1);
    while (m > 0 && a1[m] == Complex() && a2[m] == Complex()) --m;
    double a = std::sqrt(e1), b = std::sqrt(e2);
    if (a1[m].real() <= 0) a = -a;
    if (a2[m].real() <= 0) b = -b;
    const double phi = std::atan2(b, a);
    for (size_t r = 0; r < a1.size(); ++r) {
        a1[r] = std::cos(phi) * a1[r] + std::sin(phi) * a2[r];
        a2[r] = 0;
    }
}

void fixOrigin(std::vector<double>& C) {
    // 11.5 is the mean of 4 .. 19, so the offsets sum to 0 and base does not affect the slope. A
    // base of 0.7 and a slope of -0.02 put 0.93 at point 0.
    const double base = (std::fabs(C[4]) + std::fabs(C[19])) / 2, c = 11.5;
    double num = 0, den = 0;
    for (int k = 4; k <= 19; ++k) {
        num += (std::fabs(C[k]) - base) * (k - c);
        den += (k - c) * (k - c);
    }
    const double slope = num / den;
    for (int k = 0; k <= 3; ++k) C[k] = (k - c) * slope + base;
    const double origin = std::fabs(C[0]);
    for (double& v : C) v /= origin;
}

void normalize(std::vector<double>& C, double threshold) {
    double largest = 0;
    for (double v : C) largest = std::max(largest, std::fabs(v));
    bool cut = false;
    for (double& v : C) {
        // Once cut, later values stay 0 even if they rise again: 1, 0.5, 0.005, 0.2 becomes 1,
        // 0.5, 0, 0 at threshold 0.01.
        if (cut) {
            v = 0;
            continue;
        }
        v /= largest;
        if (std::fabs(v) <= threshold) {
            v = 0;
            cut = true;
        }
    }
}

// The images come by value, so the caller's stay as they were. A failed transform returns its
// status before out is touched. n must be at least 38, which gives the 20 points fixOrigin reads.
int makeOtf(Image p0, Image p1, Image p2, int n, double celly, double wavelengthNm,
            const Settings& s, Curves& out) {
    int bx = 0, by = 0;
    const Image wf = locateBrightest(p0, p1, p2, n, bx, by);
    double cx = 0, cy = 0;
    estimateCenter(wf, n, bx, by, cx, cy);
    Image* phases[3] = {&p0, &p1, &p2};
    removeBackground(wf, n, bx, phases);
    apodizePixelStream(p0, n);
    seperateBand(phases, n);
    std::vector<Complex> f[3];
    for (int b = 0; b < 3; ++b)
        if (int rc = bandTransform(*phases[b], n, cx, cy, f[b])) return rc;
    if (s.doBeadsizeCompensation) {
        std::vector<Complex>* spectra[3] = {&f[0], &f[1], &f[2]};
        beadsizeCompensation(spectra, n, celly, s.beadDiameter, s.linespacing, s.k0Angle[0]);
    }
    const int nr = n / 2;
    std::vector<Complex> a[3];
    for (int b = 0; b < 3; ++b) a[b] = radialAverage(f[b], n);
    std::vector<Complex>* bands[3] = {&a[0], &a[1], &a[2]};
    cleanup(bands, nr, celly, s.numericalAperture, wavelengthNm);
    otfCorrectInitialPhase(a[1], a[2], nr);
    out.c0.resize(nr + 1);
    out.c1.resize(nr + 1);
    for (int r = 0; r <= nr; ++r) {
        // Inside the outer ring each frequency is averaged with its opposite, which for a real
        // image holds the conjugate, so the imaginary parts cancel.
        out.c0[r] = a[0][r].real();
        out.c1[r] = a[1][r].real();
    }
    for (std::vector<double>* c : {&out.c0, &out.c1}) {
        fixOrigin(*c);
        normalize(*c);
    }
    return 0;
}

}  // namespace otf
