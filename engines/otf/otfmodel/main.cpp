// otfmodel: the theoretical OTF of a widefield microscope from its numerical
// aperture, immersion index and emission wavelength, in the paraxial
// closed form, written as an OTF file. Exit status 0 when the OTF was
// written, 1 after a stop.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "imwin/imfile.h"
#include "otf/otf_file.hpp"
#include "otf/psf.hpp"
#include "yqp/yqp.hpp"

namespace {

constexpr int kStream = 1;
constexpr long kMaxPixels = 524288;
constexpr double kPi = 3.14159265358979323846;
const char kTitle[] = "OTFMODEL: Theoretical OTF calculation, according to the paraxial model";

float g_grid[kMaxPixels];

int stop(const char* closing) {
    std::fflush(stdout);
    if (closing) std::fprintf(stderr, "%s\n", closing);
    return 1;
}

// The first value of a real switch that carries at least one.
void real_switch(const char* sw, float& value) {
    float v[25];
    if (yqp::get_realswitch(sw, int(std::strlen(sw)), v, 25) > 0) value = v[0];
}

void line(const char* label, const std::string& values) {
    std::printf("  %-45s%s\n", label, values.c_str());
}

int run() {
    const std::string dashes(72, '-');
    std::printf("%s\n", dashes.c_str());
    yqp::timed("OTFMODEL: Theoretical OTF calculation.");
    std::printf("%s\n", dashes.c_str());
    yqp::timed("OTFMODEL: calculate a radially symmetric OTF.");

    char answer[129];
    const int length = yqp::getline(answer, 128, "OTF filename: ", 1);
    const std::string name(answer, size_t(std::max(length, 0)));

    float na = 1.4f, index = 1.515f, lambda_nm = 617.0f;
    real_switch("-NA=", na);
    real_switch("-ir=", index);
    real_switch("-lambda=", lambda_nm);
    long nzf = 256, nrf = 256;
    {
        int v[25];
        if (yqp::get_intswitch("-dimen=", 7, v, 25) >= 2) {
            nzf = v[0];
            nrf = v[1];
        }
    }
    bool nosmall = false;
    float threshold = 0;
    {
        int v[25];
        char text[64];
        const int n = yqp::get_intswitch("-nosmall=", 9, v, 25);
        if (n > 0) {
            nosmall = true;
            threshold = float(v[0]);
        } else if (n == 0 || yqp::get_charswitch("-nosmall", 8, text, int(sizeof text)) >= 0) {
            nosmall = true;
        }
    }

    if (!(na < index)) {
        std::printf(" The NA must be less than the index of refraction.\n");
        return stop("Quitting...");
    }
    const double lambda = lambda_nm * 0.001;
    const double alpha = std::asin(double(na) / index);
    const double F = 1.0 / (2.0 * std::tan(alpha));
    const double fr = 1.0 / (lambda * F);
    const double fz = 1.0 / (8.0 * lambda * F * F);
    const double dkz = fz / double(nzf), dkr = fr / double(nrf);

    using otf::fixed;
    using otf::fixed_int;
    line("Lateral resolution (cycles/um)...............", fixed(fr, 10, 6));
    line("Axial resolution (cycles/um).................", fixed(fz, 10, 6));
    line("Frequency space pixel size...................", fixed(dkz, 10, 6) + fixed(dkr, 10, 6));
    line("OTF dimensions (columns, rows)...............",
         fixed_int(2 * nzf, 5) + fixed_int(nrf, 5));
    line("Angular aperture (degrees)...................", fixed(alpha * 180.0 / kPi, 9, 5));
    line("f#...........................................", fixed(F, 9, 5));

    if (nzf < 1 || nrf < 1 || 2 * nzf * nrf > kMaxPixels) {
        std::printf(" Sorry, maximum number of pixels is %ld !\n", kMaxPixels);
        return stop("Quitting. (Expanded version of the program required.)");
    }
    const long nx = 2 * nzf;

    otf::PendingOTF pending;
    otf::OTFWriter writer;
    int rc = 504;
    if (!name.empty()) {
        if (!pending.create(name).empty())
            rc = 205;
        else
            rc = writer.open(kStream, pending.path(), 0);
    }
    if (!rc) rc = IMCrHdr2(kStream, int(nx), int(nrf), 1, 1, 1, 0, 2);
    const float wave = float(lambda * 1000.0);
    if (!rc) rc = writer.set_layout(int(nx), int(nrf), 1, float(dkz), float(dkr), {wave});
    if (rc) {
        std::printf(" Error %d while opening %s\n", rc, name.c_str());
        return stop("Quitting...");
    }

    std::fill(g_grid, g_grid + nx * nrf, 0.0f);
    double mn = 0, mx = 0, sum = 0;
    bool first = true;
    for (long j = 0; j < nrf; ++j) {
        const double kr = double(j) * dkr;
        float* row = g_grid + j * nx;
        for (long i = 0; i < nzf; ++i) {
            const double kz = double(i) * dkz;
            double value = 0;
            if (kr != 0) {
                const double s = 2.0 * std::fabs(kz) * F / kr + kr * lambda * F;
                if (s < 1) value = std::sqrt(1.0 - s * s) / (lambda * lambda * kr * F);
            }
            row[i] = float(value);
            if (first) mn = mx = value;
            first = false;
            mn = std::min(mn, value);
            mx = std::max(mx, value);
            sum += value;
        }
    }
    // The DC sample, a little above its lateral neighbour.
    g_grid[0] = nrf > 1 ? 1.2f * g_grid[nx] : 1.0f;
    mx = g_grid[0];
    double mean = sum / double(nx * nrf);
    std::printf("  %-45s%s%s%s\n", "Minimum, maximum, and mean intensity.........",
                fixed(mn, 10, 5).c_str(), fixed(mx, 10, 5).c_str(), fixed(mean, 10, 5).c_str());
    const double scale = mx > 0 ? 1.0 / mx : 1.0;
    for (long j = 0; j < nrf; ++j)
        for (long i = 0; i < nzf; ++i) g_grid[j * nx + i] = float(g_grid[j * nx + i] * scale);
    mn *= scale;
    mx *= scale;
    mean *= scale;
    std::printf("  %-45s%s%s%s\n", "Scaled minimum, maximum, and mean intensity..",
                fixed(mn, 10, 5).c_str(), fixed(mx, 10, 5).c_str(), fixed(mean, 10, 5).c_str());
    // Negative kz in the upper half of each row.
    for (long j = 0; j < nrf; ++j)
        for (long k = 1; k <= nzf - 2; ++k) g_grid[j * nx + nx - k] = g_grid[j * nx + k];

    if (nosmall) {
        std::printf(" Removing small values (threshold=%.1f)...\n", threshold);
        for (long p = 0; p < nx * nrf; ++p)
            if (g_grid[p] <= threshold) g_grid[p] = 0;
    }

    rc = writer.write_section(g_grid);
    if (!rc) rc = writer.finish(kTitle, float(mn), float(mx), float(mean));
    std::string reason;
    if (!rc) reason = pending.commit();
    if (rc || !reason.empty()) {
        std::printf(" Error %d while writing %s%s%s\n", rc, name.c_str(),
                    reason.empty() ? "" : ": ", reason.c_str());
        return stop("Quitting...");
    }
    yqp::timed("OTFMODEL: finished.");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    yqp::set_args(argc, argv);
    try {
        return run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "otfmodel: %s\n", e.what());
        return 1;
    }
}
