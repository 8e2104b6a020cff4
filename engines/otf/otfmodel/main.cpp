// otfmodel: the theoretical OTF of a widefield microscope from its numerical
// aperture, immersion index and emission wavelength, in the paraxial
// closed form, written as an OTF file. Exit status 0 when the OTF was
// written, 1 after a stop.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "otf/otf_model.hpp"
#include "otf/psf.hpp"
#include "yqp/yqp.hpp"

namespace {

using namespace otf::model;

// Fills a grid of kr rows and kz columns with a closed-form transfer function and writes it as an
// OTF file. Options and dimensions are read first; paraxial then turns the optics into two cutoffs
// and F, and each cutoff divided by its dimension gives a sample step. The output is opened before
// the grid is computed, finish_grid then works on the filled grid and output.write stores it. A
// failed check or file step leaves run through stop.
constexpr double kPi = 3.14159265358979323846;
const char kTitle[] = "OTFMODEL: Theoretical OTF calculation, according to the paraxial model";

float g_grid[kMaxPixels];

int run() {
    print_title();
    print_task();
    const std::string name = ask_filename();

    float na = 1.4f, index = 1.515f, lambda_nm = 617.0f;
    first_real("-NA=", na);
    first_real("-ir=", index);
    first_real("-lambda=", lambda_nm);
    long nzf = 256, nrf = 256;
    read_dimensions(nzf, nrf, true);
    const SmallValues small = read_small_values();

    if (!aperture_fits(na, index, lambda_nm)) return stop("Quitting...");
    const Paraxial geometry = paraxial(na, index, lambda_nm);
    const double lambda = geometry.lambda, F = geometry.F;
    const double dkz = geometry.fz / double(nzf), dkr = geometry.fr / double(nrf);

    using otf::fixed;
    using otf::fixed_int;
    line("Lateral resolution (cycles/um)...............", fixed(geometry.fr, 10, 6));
    line("Axial resolution (cycles/um).................", fixed(geometry.fz, 10, 6));
    line("Frequency space pixel size...................", fixed(dkz, 10, 6) + fixed(dkr, 10, 6));
    line("OTF dimensions (columns, rows)...............",
         fixed_int(2 * nzf, 5) + fixed_int(nrf, 5));
    line("Angular aperture (degrees)...................",
         fixed(geometry.alpha * 180.0 / kPi, 9, 5));
    line("f#...........................................", fixed(F, 9, 5));

    // This test has to come before the first write to g_grid, whose size is fixed at kMaxPixels
    // while the dimensions come from the options.
    if (!grid_fits(nzf, nrf)) {
        std::printf(" Sorry, maximum number of pixels is %ld !\n", kMaxPixels);
        return stop("Quitting. (Expanded version of the program required.)");
    }
    const long nx = 2 * nzf;

    Output output;
    if (!output.open(name, nx, nrf, dkz, dkr, lambda)) return stop("Quitting...");

    std::fill(g_grid, g_grid + nx * nrf, 0.0f);
    Statistics stats;
    double sum = 0;
    bool first = true;
    for (long j = 0; j < nrf; ++j) {
        const double kr = double(j) * dkr;
        // Rows are 2 * nzf wide, but the loop fills just the first nzf columns, kz from 0 upward;
        // the rest keep their zeros. With nzf = 256, kr step 3 and kz step 5 land at 3 * 512 + 5 =
        // 1541.
        float* row = g_grid + j * nx;
        for (long i = 0; i < nzf; ++i) {
            const double kz = double(i) * dkz;
            double value = 0;
            if (kr != 0) {
                // Both s and the value divide by kr, hence the test above. Parts of 0.4 and 0.2
                // give s = 0.6 and a root of 0.8; from s = 1 upward the value stays 0, which keeps
                // the root real.
                const double s = 2.0 * std::fabs(kz) * F / kr + kr * lambda * F;
                if (s < 1) value = std::sqrt(1.0 - s * s) / (lambda * lambda * kr * F);
            }
            row[i] = float(value);
            if (first) stats.min = stats.max = value;
            first = false;
            stats.min = std::min(stats.min, value);
            stats.max = std::max(stats.max, value);
            sum += value;
        }
    }
    // The DC sample, a little above its lateral neighbour.
    g_grid[0] = nrf > 1 ? 1.2f * g_grid[nx] : 1.0f;
    // The DC sample is set after the loop has gathered its extremes, so the maximum has to be
    // replaced here.
    stats.max = g_grid[0];
    stats.mean = sum / double(nx * nrf);
    finish_grid(g_grid, nzf, nrf, stats, 10, 5, small);

    if (!output.write(g_grid, kTitle, stats)) return stop("Quitting...");
    yqp::timed("OTFMODEL: finished.");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return program_main("otfmodel", argc, argv, run);
}
