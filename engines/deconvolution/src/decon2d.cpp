// Projected-section deconvolution: the 2D Fourier filter that reduces a
// (radial, Z) filter table to a radial profile, and the iterations of one
// section with the ratio update or the Wiener-enhanced update.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "fft_bindings.h"
#include "velquor/decon_engine.hpp"

namespace velquor {

namespace {

// Z frequency of index iz of a table of nu values (cycles per section).
double folded(int iz, int nu) {
    // Indices in the upper half stand for negative frequencies, so they fold back to their
    // distance from zero: with nu = 8, index 3 gives 3, index 4 gives 4 and index 7 gives 1.
    return double(iz < nu / 2 ? iz : nu - iz);
}

}  // namespace

// Filters one section in place. Mode 1 averages the table over rings of equal distance from the
// origin; other modes add up each radial row over Z. `plane` arrives packed as nx * ny floats but
// must have room for (nx + 2) * ny, because the real transform runs in the same memory. It is
// packed again when 0 is returned; -1 means an allocation failed.
int iFilter2D(const DeconOptions& options, float* plane, const float* table, int nu, int nr,
              int mode, float zstep, float rstep, const char* name) {
    const int nx = options.nx, ny = options.ny;
    std::vector<float> profile;
    float width = rstep;
    int nmax = 0;
    try {
        if (mode == 1) {
            // One ring is as wide as the diagonal of a table cell. With zstep = 0.03 and rstep =
            // 0.04, b is 0.05, so the entry ir = 3, iz = 0 lies at 0.12 and goes to int(2.4 + 0.5)
            // = bin 2.
            const double b = std::sqrt(double(zstep) * zstep + double(rstep) * rstep);
            nmax = int(std::sqrt(double(nr) * nr + double(nu) * nu));
            profile.assign(std::size_t(nmax) + 1, 0.0f);
            std::vector<int> counts(std::size_t(nmax) + 1, 0);
            for (int ir = 0; ir < nr; ++ir) {
                const double fr = double(ir) * rstep;
                const float* row = table + std::size_t(ir) * nu;
                for (int iz = 0; iz < nu; ++iz) {
                    const double fz = double(zstep) * folded(iz, nu);
                    int bin = int(std::sqrt(fz * fz + fr * fr) / b + 0.5);
                    if (bin > nmax) {
                        std::printf("Filter generation error: %d/%d (2DD %s)\n", bin, nmax, name);
                        bin = nmax - 1;
                    }
                    profile[bin] += row[iz];
                    ++counts[bin];
                }
            }
            // Sums become means here; the test on the count leaves a ring without entries at 0
            // instead of dividing by zero.
            for (int i = 0; i < nmax; ++i)
                if (counts[i]) profile[i] /= float(counts[i]);
            width = float(b);
        } else {
            profile.assign(std::size_t(nr), 0.0f);
            for (int ir = 0; ir < nr; ++ir) {
                const float* row = table + std::size_t(ir) * nu;
                float sum = 0;
                for (int iz = 0; iz < nu; ++iz) sum += row[iz];
                profile[ir] = sum;
            }
        }
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "velquor: unable to allocate memory. Quitting...\n");
        return -1;
    }
    // A profile that blocks the mean still keeps the transform pair's scale.
    const double area = double(nx) * double(ny);
    const double origin = profile.empty() ? 0.0 : double(profile[0]);
    // The forward and inverse transforms together multiply by nx * ny, which `area` removes.
    // Dividing by the origin as well brings the zero-frequency gain to 1, so the section keeps its
    // mean. For 256 x 256 and an origin of 2 the divisor is 131072.
    const double norm = std::fabs(origin) < 1e-5 ? area : area * origin;
    const int normalized = mode == 1 ? nmax : nr;
    for (int i = 0; i < normalized; ++i) profile[i] = float(double(profile[i]) / norm);

    // Rows spread to X + 2 floats, from the last row backwards.
    const int lda = nx + 2;
    // Each row moves to a higher address, so going forwards would overwrite rows not yet moved:
    // with nx = 4, row 1 lands on floats 6 to 9 while row 2 still starts at 8. Source and target
    // can overlap too, hence memmove.
    for (int y = ny - 1; y >= 0; --y) {
        std::memmove(plane + std::size_t(y) * lda, plane + std::size_t(y) * nx,
                     std::size_t(nx) * sizeof(float));
        plane[std::size_t(y) * lda + nx] = 0;
        plane[std::size_t(y) * lda + nx + 1] = 0;
    }
    float* coeff = nullptr;
    if (FFT_f32_2dui_val(nx, ny, &coeff) != 0 || !coeff) {
        std::fprintf(stderr, "velquor: unable to allocate memory. Quitting...\n");
        std::free(coeff);
        return -1;
    }
    FFT_f32_2du_val(-1, nx, ny, plane, lda, coeff);
    const int limit = mode == 1 ? nmax : 2 * nr;
    for (int ky = 0; ky < ny; ++ky) {
        // Both frequencies are in cycles per pixel, so `width` must be in that unit as well. Rows
        // past ny / 2 fold to negative frequencies; columns stop at nx / 2 because the spectrum of
        // real data is symmetric.
        const double fy = double(ky < ny / 2 ? ky : ny - ky) / double(ny);
        float* row = plane + std::size_t(ky) * lda;
        for (int kx = 0; kx <= nx / 2; ++kx) {
            const double fx = double(kx) / double(nx);
            int bin = int(std::sqrt(fx * fx + fy * fy) / width + 0.5);
            if (bin > limit) {
                std::printf("Filtering index error: %d / %d\n", bin, limit);
                if (mode == 1) bin = nmax - 1;
            }
            // Outside mode 1 a frequency beyond the last radial row is cleared, and testing this
            // before the lookup keeps the index inside the nr entries.
            float factor = (mode != 1 && bin >= nr) ? 0.0f : profile[bin];
            // The factor is real and scales both parts alike, so amplitudes change but phases do
            // not, apart from a sign flip for a negative factor.
            row[2 * kx] *= factor;
            row[2 * kx + 1] *= factor;
        }
    }
    FFT_f32_2du_val(1, nx, ny, plane, lda, coeff);
    std::free(coeff);
    for (int y = 0; y < ny; ++y)
        std::memmove(plane + std::size_t(y) * nx, plane + std::size_t(y) * lda,
                     std::size_t(nx) * sizeof(float));
    return 0;
}

// Iterates on one section: `o` is the measurement, `e` the estimate and final result, `w` scratch.
// Buffers that go through iFilter2D need its two extra floats per row. A filter failure returns at
// once, with `iterations` and `last_r` describing the last completed pass.
int iDeconvolveProjection2D(DeconOptions& options, float* o, float* e, float* w,
                            const float* otf_table, const float* wiener_table, float zstep,
                            float otf_step, float table_step, int padding, int otf_radial,
                            const float* prefilter, const float* smoothing, int table_radial,
                            int* iterations, double* last_r,
                            const std::function<void(const IterationInfo&)>& observe) {
    const int nx = options.nx, ny = options.ny;
    const std::size_t n = std::size_t(nx) * std::size_t(ny);
    *iterations = 0;
    *last_r = 0;

    if (options.prefilter_on)
        if (int rc = iFilter2D(options, o, prefilter, padding, table_radial, 1, zstep, table_step,
                               "Pre-filter"))
            return rc;
    // The copy follows the pre-filter, so the first estimate and the reference both start from the
    // filtered data.
    std::memcpy(e, o, n * sizeof(float));
    // A run of method 4 changes options.method on the way, so it is set back for each section.
    options.method = options.method_requested;
    double sum_o = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (o[i] < 0) o[i] = 0;
        sum_o += o[i];
        if (e[i] < 0) e[i] = 0;
    }

    std::printf("DECON2D Proj: starting iterations...\n");
    std::printf("                  Standard       Avg Counts\n");
    std::printf(" Iteration      Residual (R)      Residual      Normalized R\n");
    std::printf(" ---------      ------------      --------      ------------\n");

    // These start values cannot meet the stop rule on the first pass, since 1.0 > 2.0 is false.
    double previous = 1.0, before = 2.0, r0 = 0;
    bool finished = false;
    for (int i = 0; i < options.max_iterations && !finished; ++i) {
        std::memcpy(w, e, n * sizeof(float));
        if (int rc = iFilter2D(options, w, otf_table, padding, otf_radial, 0, zstep, otf_step,
                               "OTF filter"))
            return rc;
        float s = 1.0f;
        // Only the first pass matches the total of the blur to that of the measurement: totals of
        // 1000 and 800 give s = 1.25. The update below applies the same factor to `e`; later
        // passes use 1.
        if (i == 0) {
            double sum_w = 0;
            for (std::size_t k = 0; k < n; ++k) sum_w += std::fabs(w[k]);
            s = sum_w != 0 ? float(sum_o / sum_w) : 1.0f;
            for (std::size_t k = 0; k < n; ++k) w[k] *= s;
        }
        const int method = options.method;
        double total = 0;
        if (method == 4) {
            for (std::size_t k = 0; k < n; ++k) {
                w[k] = o[k] - w[k];
                total += std::fabs(w[k]);
            }
            if (int rc = iFilter2D(options, w, wiener_table, padding, otf_radial, 0, zstep,
                                   otf_step, "Wiener Filter"))
                return rc;
            // `w` now holds the filtered difference, which is added as a correction; negative
            // results are cut to 0.
            for (std::size_t k = 0; k < n; ++k) e[k] = std::max(0.0f, s * e[k] + w[k]);
            // Method 4 thus covers passes 0 to 2 and the ratio update takes over from the fourth.
            if (i == 2) options.method = 2;
        } else {
            for (std::size_t k = 0; k < n; ++k) {
                // A blur at or below 1e-5, negative values included, gives no usable quotient, so
                // the pixel keeps its scaled estimate. Otherwise e = 10, o = 12 and w = 8 give 15
                // for s = 1.
                float ratio = w[k] > 1e-5f ? o[k] / w[k] : 1.0f;
                total += std::fabs(o[k] - w[k]);
                e[k] = std::max(0.0f, s * e[k] * ratio);
            }
        }
        const double r = sum_o > 0 ? total / sum_o : total / 1e-5;
        if (i == 0) r0 = r;
        std::printf(" %6d    %16.8f    %9.2f         %9.3f\n", i + 1, r, total / double(n),
                    r0 != 0 ? r / r0 : 0.0);
        if (i + 1 == options.max_iterations) {
            finished = true;
        } else {
            // Stops after two rises in a row: residuals 0.30, 0.31, 0.32 end the loop at the
            // third. The last allowed pass also sets `finished`, so the result is smoothed either
            // way.
            finished = r > previous && previous > before;
            before = previous;
            previous = r;
        }
        const bool smooth =
            finished || (options.smooth_interval > 0 && (i + 1) % options.smooth_interval == 0);
        if (smooth) {
            if (int rc = iFilter2D(options, e, smoothing, padding, table_radial, 1, zstep,
                                   table_step, "Smoothing filter"))
                return rc;
            // Smoothing alters the estimate, so residuals from before it are dropped; equal values
            // keep the next pass from stopping the loop.
            previous = before = 1.0;
        }
        *iterations = i + 1;
        *last_r = r;
        if (observe) {
            IterationInfo info;
            info.iteration = i + 1;
            info.method = method;
            info.residual = total;
            info.r = r;
            info.r0 = r0;
            info.smoothed = smooth;
            info.scale = s;
            observe(info);
        }
    }
    return 0;
}

}  // namespace velquor
