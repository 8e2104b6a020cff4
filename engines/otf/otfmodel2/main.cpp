// otfmodel2: the theoretical widefield OTF convolved along kz with the
// aperture function of a scanned illumination aperture, with an optional
// radial and axial decay, written as an OTF file. Exit status 0 when the
// OTF was written (or after the help), 1 after a stop.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "aperfunc.hpp"
#include "otf/otf_model.hpp"
#include "otf/psf.hpp"
#include "yqp/yqp.hpp"

namespace {

using namespace otf::model;

// Computes a transfer function on a grid of kr rows and kz columns, optionally smears each row
// along kz with an aperture kernel, and writes the result as an OTF file. The values start in
// g_grid for kz from 0 upward; for the convolution they are mirrored into g_work with kz = 0 in
// the middle, pass through g_row, and come back as the non-negative half. Decay, absolute values
// and statistics follow in that order, then finish_grid and the write. The kernel is normalised
// before use, and -cf applies it twice.
constexpr int kKernel = 512;
constexpr double kPi = 3.14159265358979323846;
const char kTitle[] = "OTFMODEL: Theoretical OTF calculation.";

float g_grid[kMaxPixels];
float g_work[kMaxPixels];
// Holds one convolved row in double precision; it is rounded to float only after the sums are
// complete.
double g_row[kMaxPixels];

const char kHelp[] =
    "otfmodel2 otf_filename [options]\n"
    "  -h       Help\n"
    "  -NA=     Numerical aperture\n"
    "  -ir=     Objective index of refraction (air=1, water=1.35, oil=1.515)\n"
    "  -lambda= Wavelength in nanometers\n"
    "  -size=   The XY and Z pixel sizes um (2 values)\n"
    "  -aper=   Aperture diameter\n"
    "  -zL=     Z scan length\n"
    "  -decay   Apply radial decay function\n"
    "  -vr1=    Radial decay start location\n"
    "  -rs=     Radial decay slope\n"
    "  -cf      Make confocal\n"
    "  -dimen=  Image dimensions (NZF,NRF)\n"
    "  -nosmall Set small values to 0\n"
    "  -nosmall= Set small values\n";

// One pass of the kernel over a kz-centred row of n values into out.
void convolve(const float* kernel, const float* in, double* out, long n) {
    for (long p = 0; p < n; ++p) {
        double sum = 0;
        // The limits keep p + m inside 0 to n - 1, so samples beyond the row count as zero. With n
        // = 512, p = 0 uses m from 0 to 511 and p = 511 uses m from -511 to 0.
        const long m0 = std::max<long>(-kKernel, -p), m1 = std::min<long>(kKernel, n - 1 - p);
        for (long m = m0; m <= m1; ++m) sum += double(kernel[m + kKernel]) * in[p + m];
        out[p] = sum;
    }
}

int run() {
    print_title();
    if (present("-h")) {
        std::printf("%s", kHelp);
        return 0;
    }
    print_task();
    const std::string name = ask_filename();

    float na = 1.4f, index = 1.515f, lambda_nm = 617.0f, size[2] = {0.069f, 0.1f};
    float aperture = 0, scan = 0, vr1 = 0, rs = 1, as = 1;
    exact_reals("-NA=", &na, 1);
    exact_reals("-ir=", &index, 1);
    exact_reals("-lambda=", &lambda_nm, 1);
    exact_reals("-size=", size, 2);
    exact_reals("-aper=", &aperture, 1);
    exact_reals("-zL=", &scan, 1);
    const bool decay = present("-decay");
    exact_reals("-vr1=", &vr1, 1);
    exact_reals("-rs=", &rs, 1);
    exact_reals("-as=", &as, 1);
    const bool confocal = present("-cf");
    long nzf = 256, nrf = 256;
    read_dimensions(nzf, nrf, false);
    const SmallValues small = read_small_values();
    const double h = scan / 2.0;

    if (!aperture_fits(na, index, lambda_nm)) return stop("Quitting...");
    const Paraxial geometry = paraxial(na, index, lambda_nm);
    const double lambda = geometry.lambda, alpha = geometry.alpha, F = geometry.F, fr = geometry.fr,
                 fz = geometry.fz;
    double dxy = size[0], dz = size[1], dkz, dkr;
    // With usable pixel sizes the steps follow from a fixed 256-point transform, whatever nzf and
    // nrf are: dz = 0.1 gives dkz = 1 / 25.6 = 0.0391. If either size is 0.001 or less, both steps
    // come from the cutoffs instead, and dxy and dz are recomputed for the report.
    if (dxy > 0.001 && dz > 0.001) {
        dkz = 1.0 / (256.0 * dz);
        dkr = 1.0 / (256.0 * dxy);
    } else {
        dkz = fz / double(nzf);
        dkr = fr / double(nrf);
        dz = 1.0 / (2.0 * fz);
        dxy = 1.0 / (2.0 * fr);
    }
    // With neither an aperture nor a scan length given, the convolution is skipped, and -cf then
    // has no effect on the values.
    const bool kernel_needed = aperture > 1e-10 || h > 1e-10;

    using otf::fixed;
    using otf::fixed_int;
    line("Lateral resolution: r (um, cycles/um)........", fixed(1 / fr, 6, 3) + fixed(fr, 6, 3));
    line("Axial resolution: z (um, cycles/um)..........", fixed(1 / fz, 6, 3) + fixed(fz, 6, 3));
    line("Frequency space pixel size: r,z (1/um).......", fixed(dkr, 6, 3) + fixed(dkz, 6, 3));
    line("Real space pixel size: r,z (um)..............", fixed(dxy, 6, 3) + fixed(dz, 6, 3));
    line("OTF dimensions (columns, rows)...............",
         fixed_int(2 * nzf, 5) + fixed_int(nrf, 5));
    line("Angular aperture (degrees)...................", fixed(alpha * 180.0 / kPi, 7, 2));
    line("Illumination aperture diameter (um)..........", fixed(aperture, 7, 2));
    line("Z scan length (um)...........................", fixed(2 * h, 9, 2));
    if (confocal) std::printf("  Confocal aperture effect added to OTF........\n");

    if (!grid_fits(nzf, nrf)) {
        std::printf(" The maximum number of pixels is %ld !\n", kMaxPixels);
        return stop("Quitting. (Expanded version of the program required.)");
    }
    const long nx = 2 * nzf;

    Output output;
    if (!output.open(name, nx, nrf, dkz, dkr, lambda)) return stop("Quitting...");

    // Widefield values.
    std::fill(g_grid, g_grid + nx * nrf, 0.0f);
    // Row 0 is left out because the formula divides by kr; it is filled from row 1 afterwards.
    for (long j = 1; j < nrf; ++j) {
        const double kr = double(j) * dkr;
        float* row = g_grid + j * nx;
        for (long i = 0; i < nzf; ++i) {
            const double kz = double(i) * dkz;
            const double s = 2.0 * std::fabs(kz) * F / kr + kPi * kr * lambda * F;
            row[i] =
                s < 1 ? float(std::sqrt(1.0 - s * s) / (lambda * lambda * kPi * kr * F)) : 0.0f;
        }
    }
    if (nrf > 1) {
        // The kr = 0 row borrows from its neighbour: the DC sample is copied, the other kz samples
        // are halved.
        g_grid[0] = g_grid[nx];
        for (long i = 1; i < nzf; ++i) g_grid[i] = 0.5f * g_grid[nx + i];
    }

    if (kernel_needed) {
        for (long j = 0; j < nrf; ++j) {
            float* work = g_work + j * nx;
            const float* row = g_grid + j * nx;
            for (long k = 0; k < nzf; ++k) work[nzf + k] = row[k];
            // kz = 0 sits at index nzf and the negative side mirrors the positive one. For nzf = 4
            // a row a b c d becomes 0 d c b a b c d; index 0 has no positive partner and is
            // zeroed.
            for (long k = 0; k < nzf; ++k) work[nzf - k] = work[nzf + k];
            work[0] = 0;
        }
        // The distance is worked out here from the aperture radius and alpha. The calls below can
        // therefore pass zeros for a, NA and n, which aperturefuncr8 reads only when z0 is
        // negative.
        const double z0 = (aperture / 2.0) / std::tan(alpha);
        std::vector<float> kernel(2 * kKernel + 1);
        // The centre is taken at a ten-thousandth of a step instead of exactly 0, which keeps cisi
        // off its special value for a zero argument when z0 and h are nonzero.
        kernel[kKernel] = otf::aperturefuncr4(float(z0), 0, 0, 0, float(h), float(0.0001 * dkz));
        for (int m = 1; m <= kKernel; ++m)
            kernel[kKernel + m] = kernel[kKernel - m] =
                otf::aperturefuncr4(float(z0), 0, 0, 0, float(h), float(m * dkz));
        double sum = 0;
        for (float k : kernel) sum += k;
        std::printf(" Convolution Kernel (sum=%14.6e):\n", sum);
        // Dividing by the sum gives the kernel unit weight, so a pass does not rescale the row as
        // a whole; the floor keeps the division defined when the sum is 0.
        const double divisor = std::max(sum, 1e-20);
        for (float& k : kernel) k = float(k / divisor);
        for (int m = -kKernel; m <= kKernel; ++m)
            std::printf("   %5d %12.6f %14.6e\n", m, m * dkz, double(kernel[kKernel + m]));

        // The second pass needs its input apart from g_row, because convolve reads neighbours of p
        // while it writes p.
        std::vector<float> once(static_cast<size_t>(nx));
        for (long j = 0; j < nrf; ++j) {
            float* work = g_work + j * nx;
            convolve(kernel.data(), work, g_row, nx);
            if (confocal) {
                // The kernel again, on the result of the first pass.
                for (long p = 0; p < nx; ++p) once[p] = float(g_row[p]);
                convolve(kernel.data(), once.data(), g_row, nx);
            }
            for (long p = 0; p < nx; ++p) work[p] = float(g_row[p]);
            float* row = g_grid + j * nx;
            for (long k = 0; k < nzf; ++k) row[k] = work[nzf + k];
        }
        if (nrf > 1) {
            // Scales row 0 so that its kz = 0 sample matches that of row 1 again after the
            // convolution: 0.6 in row 1 and 0.3 in row 0 give a factor of 2.
            const float f = g_grid[nx] / std::max(g_grid[0], 1e-20f);
            for (long p = 0; p < nx; ++p) g_grid[p] *= f;
        }
    }

    if (decay) {
        for (long j = 0; j < nrf; ++j) {
            float* row = g_grid + j * nx;
            // The factor is 1 at kr = vr1 and is held between 0 and 1, so a negative slope
            // attenuates beyond vr1. With vr1 = 2 and rs = -0.5, kr = 1 gives 1, kr = 3 gives 0.5
            // and kr = 4 gives 0. The axial factor works the same way from kz = 0 with slope as.
            const double radial = std::clamp((j * dkr - vr1) * rs + 1.0, 0.0, 1.0);
            for (long i = 0; i < nzf; ++i)
                row[i] = float(row[i] * radial * std::clamp(i * dkz * as + 1.0, 0.0, 1.0));
            // Negative kz is stored wrapped around at the end of the row, so column nx - k mirrors
            // column k.
            for (long k = 1; k <= nzf - 1; ++k) row[nx - k] = row[k];
        }
    }
    // Taken before the statistics, so the minimum and mean describe the magnitudes that are passed
    // on.
    for (long p = 0; p < nx * nrf; ++p) g_grid[p] = std::fabs(g_grid[p]);

    Statistics stats;
    double sum = 0;
    bool first = true;
    for (long j = 0; j < nrf; ++j)
        for (long i = 0; i < nzf; ++i) {
            const double v = g_grid[j * nx + i];
            if (first) stats.min = stats.max = v;
            first = false;
            stats.min = std::min(stats.min, v);
            stats.max = std::max(stats.max, v);
            sum += v;
        }
    // The sums cover the non-negative kz half alone, hence nzf and not nx in the divisor.
    stats.mean = sum / double(nzf * nrf);
    finish_grid(g_grid, nzf, nrf, stats, 11, 4, small);

    if (!output.write(g_grid, kTitle, stats)) return stop("Quitting...");
    yqp::timed("OTFMODEL: finished.");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return program_main("otfmodel2", argc, argv, run);
}
