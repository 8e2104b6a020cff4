// The console, geometry, grid finishing and output of the theoretical OTF
// programs.
#include "otf/otf_model.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

#include "imwin/imfile.h"
#include "otf/psf.hpp"
#include "yqp/yqp.hpp"

namespace otf::model {

namespace {

// Output uses this number both through its writer and in a direct library call, and the two must
// refer to the same stream.
constexpr int kStream = 1;

void print_rule() {
    const std::string dashes(72, '-');
    std::printf("%s\n", dashes.c_str());
}

}  // namespace

// Flushes standard output first, so the closing line on stderr comes after the report already
// printed. The result is 1, ready to be returned as the exit status; a null closing prints
// nothing.
int stop(const char* closing) {
    std::fflush(stdout);
    if (closing) std::fprintf(stderr, "%s\n", closing);
    return 1;
}

void print_title() {
    print_rule();
    yqp::timed("OTFMODEL: Theoretical OTF calculation.");
}

void print_task() {
    print_rule();
    yqp::timed("OTFMODEL: calculate a radially symmetric OTF.");
}

std::string ask_filename() {
    char answer[129];
    const int length = yqp::getline(answer, 128, "OTF filename: ", 1);
    // A negative length from getline yields an empty name, which Output::open refuses with error
    // 504.
    return std::string(answer, size_t(std::max(length, 0)));
}

bool present(const char* sw) {
    char text[64];
    return yqp::get_charswitch(sw, int(std::strlen(sw)), text, int(sizeof text)) >= 0;
}

// The value keeps its default when the switch is missing or carries no number.
void first_real(const char* sw, float& value) {
    float v[25];
    if (yqp::get_realswitch(sw, int(std::strlen(sw)), v, 25) > 0) value = v[0];
}

// All or nothing: a list of the wrong length leaves every default in place.
void exact_reals(const char* sw, float* values, int count) {
    float v[25];
    if (yqp::get_realswitch(sw, int(std::strlen(sw)), v, 25) == count)
        std::copy(v, v + count, values);
}

void read_dimensions(long& nzf, long& nrf, bool at_least) {
    int v[25];
    const int n = yqp::get_intswitch("-dimen=", 7, v, 25);
    // One number is never enough to change the size. More than two are accepted just when at_least
    // is set, and the extras are ignored.
    if (n == 2 || (at_least && n > 2)) {
        nzf = v[0];
        nrf = v[1];
    }
}

SmallValues read_small_values() {
    SmallValues small;
    int v[25];
    const int n = yqp::get_intswitch("-nosmall=", 9, v, 25);
    if (n > 0) {
        small.remove = true;
        // The threshold is read as a whole number. A switch without one still turns the removal
        // on, with the default threshold.
        small.threshold = float(v[0]);
    } else if (n == 0 || present("-nosmall")) {
        small.remove = true;
    }
    return small;
}

void line(const char* label, const std::string& values) {
    std::printf("  %-45s%s\n", label, values.c_str());
}

bool aperture_fits(float na, float index, float lambda_nm) {
    if (!(na > 0) || !(index > 0) || !(lambda_nm > 0)) {
        std::printf(
            " The NA, the index of refraction and the wavelength must be greater than 0.\n");
        return false;
    }
    // NA over index is the sine of the half angle, and paraxial needs it below 1 to get a finite,
    // non-zero F.
    if (na < index) return true;
    std::printf(" The NA must be less than the index of refraction.\n");
    return false;
}

// Expects values that aperture_fits has accepted. The wavelength goes from nm to µm, so fr and fz
// are per µm. For NA / index = 0.6 and 500 nm, tan(alpha) is 0.75, F is 0.667, fr is 3 and fz is
// 0.5625.
Paraxial paraxial(float na, float index, float lambda_nm) {
    Paraxial p;
    p.lambda = lambda_nm * 0.001;
    p.alpha = std::asin(double(na) / index);
    p.F = 1.0 / (2.0 * std::tan(p.alpha));
    p.fr = 1.0 / (p.lambda * p.F);
    p.fz = 1.0 / (8.0 * p.lambda * p.F * p.F);
    return p;
}

bool grid_fits(long nzf, long nrf) {
    // The factor 2 counts both halves of the kz axis, as finish_grid lays them out.
    return nzf >= 1 && nrf >= 1 && 2 * nzf * nrf <= kMaxPixels;
}

// Expects rows of 2 * nzf values with the first nzf computed, and stats describing those. It
// scales the maximum to 1, mirrors the computed half into the other, then removes small values.
// stats is updated to the scaled figures.
void finish_grid(float* grid, long nzf, long nrf, Statistics& stats, int width, int decimals,
                 const SmallValues& small) {
    const long nx = 2 * nzf;
    // Captures stats by reference, so the second call prints the scaled figures.
    const auto figures = [&] {
        return fixed(stats.min, width, decimals) + fixed(stats.max, width, decimals) +
               fixed(stats.mean, width, decimals);
    };
    line("Minimum, maximum, and mean intensity.........", figures());
    const double scale = stats.max > 0 ? 1.0 / stats.max : 1.0;
    for (long j = 0; j < nrf; ++j)
        for (long i = 0; i < nzf; ++i) grid[j * nx + i] = float(grid[j * nx + i] * scale);
    stats.min *= scale;
    stats.max *= scale;
    stats.mean *= scale;
    line("Scaled minimum, maximum, and mean intensity..", figures());
    // Fills the negative frequencies from the positive ones. With nzf = 4, so nx = 8, positions 1
    // and 2 are copied to 7 and 6.
    for (long j = 0; j < nrf; ++j)
        for (long k = 1; k <= nzf - 2; ++k) grid[j * nx + nx - k] = grid[j * nx + k];

    if (small.remove) {
        std::printf(" Removing small values (threshold=%.1f)...\n", small.threshold);
        // Comes after scaling and mirroring, so the threshold is relative to a maximum of 1 and
        // both halves are treated alike.
        for (long p = 0; p < nx * nrf; ++p)
            if (grid[p] <= small.threshold) grid[p] = 0;
    }
}

bool Output::open(const std::string& name, long nx, long nrf, double dkz, double dkr,
                  double lambda_um) {
    name_ = name;
    // Stays in force when the name is empty. Each later step runs while rc is 0, so the first
    // error is the one reported.
    int rc = 504;
    if (!name.empty()) {
        if (!pending_.create(name).empty())
            rc = 205;
        else
            rc = writer_.open(kStream, pending_.path(), 0);
    }
    if (!rc) rc = IMCrHdr2(kStream, int(nx), int(nrf), 1, 1, 1, 0, 2);
    // The file lists its wavelength in nm, hence the factor 1000.
    if (!rc)
        rc = writer_.set_layout(int(nx), int(nrf), 1, float(dkz), float(dkr),
                                {float(lambda_um * 1000.0)});
    if (!rc) return true;
    std::printf(" Error %d while opening %s\n", rc, name.c_str());
    return false;
}

bool Output::write(const float* grid, const char* title, const Statistics& stats) {
    int rc = writer_.write_section(grid);
    if (!rc) rc = writer_.finish(title, float(stats.min), float(stats.max), float(stats.mean));
    std::string reason;
    // The temporary takes the destination's name once finish has written the header and closed the
    // stream, so a failed write does not replace an existing OTF.
    if (!rc) reason = pending_.commit();
    if (!rc && reason.empty()) return true;
    std::printf(" Error %d while writing %s%s%s\n", rc, name_.c_str(), reason.empty() ? "" : ": ",
                reason.c_str());
    return false;
}

int program_main(const char* program, int argc, char** argv, int (*run)()) {
    // Must precede run, whose switch readers depend on these arguments.
    yqp::set_args(argc, argv);
    try {
        return run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
        return 1;
    }
}

}  // namespace otf::model
