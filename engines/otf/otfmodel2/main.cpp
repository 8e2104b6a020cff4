// otfmodel2: the theoretical widefield OTF convolved along kz with the
// aperture function of a scanned illumination aperture, with an optional
// radial and axial decay, written as an OTF file. Exit status 0 when the
// OTF was written (or after the help), 1 after a stop.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "aperfunc.hpp"
#include "imwin/imfile.h"
#include "otf/otf_file.hpp"
#include "otf/psf.hpp"
#include "yqp/yqp.hpp"

namespace {

constexpr int kStream = 1;
constexpr long kMaxPixels = 524288;
constexpr int kKernel = 512;
constexpr double kPi = 3.14159265358979323846;
const char kTitle[] = "OTFMODEL: Theoretical OTF calculation.";

float g_grid[kMaxPixels];
float g_work[kMaxPixels];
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

int stop(const char* closing) {
    std::fflush(stdout);
    if (closing) std::fprintf(stderr, "%s\n", closing);
    return 1;
}

bool present(const char* sw) {
    char text[64];
    return yqp::get_charswitch(sw, int(std::strlen(sw)), text, int(sizeof text)) >= 0;
}

// A real switch counts with exactly `count` values.
void reals(const char* sw, float* values, int count) {
    float v[25];
    if (yqp::get_realswitch(sw, int(std::strlen(sw)), v, 25) == count)
        std::copy(v, v + count, values);
}

void line(const char* label, const std::string& values) {
    std::printf("  %-45s%s\n", label, values.c_str());
}

// One pass of the kernel over a kz-centred row of n values into out.
void convolve(const float* kernel, const float* in, double* out, long n) {
    for (long p = 0; p < n; ++p) {
        double sum = 0;
        const long m0 = std::max<long>(-kKernel, -p), m1 = std::min<long>(kKernel, n - 1 - p);
        for (long m = m0; m <= m1; ++m) sum += double(kernel[m + kKernel]) * in[p + m];
        out[p] = sum;
    }
}

int run() {
    const std::string dashes(72, '-');
    std::printf("%s\n", dashes.c_str());
    yqp::timed("OTFMODEL: Theoretical OTF calculation.");
    if (present("-h")) {
        std::printf("%s", kHelp);
        return 0;
    }
    std::printf("%s\n", dashes.c_str());
    yqp::timed("OTFMODEL: calculate a radially symmetric OTF.");

    char answer[129];
    const int length = yqp::getline(answer, 128, "OTF filename: ", 1);
    const std::string name(answer, size_t(std::max(length, 0)));

    float na = 1.4f, index = 1.515f, lambda_nm = 617.0f, size[2] = {0.069f, 0.1f};
    float aperture = 0, scan = 0, vr1 = 0, rs = 1, as = 1;
    reals("-NA=", &na, 1);
    reals("-ir=", &index, 1);
    reals("-lambda=", &lambda_nm, 1);
    reals("-size=", size, 2);
    reals("-aper=", &aperture, 1);
    reals("-zL=", &scan, 1);
    const bool decay = present("-decay");
    reals("-vr1=", &vr1, 1);
    reals("-rs=", &rs, 1);
    reals("-as=", &as, 1);
    const bool confocal = present("-cf");
    long nzf = 256, nrf = 256;
    {
        int v[25];
        if (yqp::get_intswitch("-dimen=", 7, v, 25) == 2) {
            nzf = v[0];
            nrf = v[1];
        }
    }
    bool nosmall = false;
    float threshold = 0;
    {
        int v[25];
        const int n = yqp::get_intswitch("-nosmall=", 9, v, 25);
        if (n > 0) {
            nosmall = true;
            threshold = float(v[0]);
        } else if (n == 0 || present("-nosmall")) {
            nosmall = true;
        }
    }
    const double h = scan / 2.0;

    if (!(na < index)) {
        std::printf(" The NA must be less than the index of refraction.\n");
        return stop("Quitting...");
    }
    const double lambda = lambda_nm * 0.001;
    const double alpha = std::asin(double(na) / index);
    const double F = 1.0 / (2.0 * std::tan(alpha));
    const double fr = 1.0 / (lambda * F);
    const double fz = 1.0 / (8.0 * lambda * F * F);
    double dxy = size[0], dz = size[1], dkz, dkr;
    if (dxy > 0.001 && dz > 0.001) {
        dkz = 1.0 / (256.0 * dz);
        dkr = 1.0 / (256.0 * dxy);
    } else {
        dkz = fz / double(nzf);
        dkr = fr / double(nrf);
        dz = 1.0 / (2.0 * fz);
        dxy = 1.0 / (2.0 * fr);
    }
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

    if (nzf < 1 || nrf < 1 || 2 * nzf * nrf > kMaxPixels) {
        std::printf(" The maximum number of pixels is %ld !\n", kMaxPixels);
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
    if (!rc)
        rc = writer.set_layout(int(nx), int(nrf), 1, float(dkz), float(dkr),
                               {float(lambda * 1000.0)});
    if (rc) {
        std::printf(" Error %d while opening %s\n", rc, name.c_str());
        return stop("Quitting...");
    }

    // Widefield values.
    std::fill(g_grid, g_grid + nx * nrf, 0.0f);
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
        g_grid[0] = g_grid[nx];
        for (long i = 1; i < nzf; ++i) g_grid[i] = 0.5f * g_grid[nx + i];
    }

    if (kernel_needed) {
        for (long j = 0; j < nrf; ++j) {
            float* work = g_work + j * nx;
            const float* row = g_grid + j * nx;
            for (long k = 0; k < nzf; ++k) work[nzf + k] = row[k];
            for (long k = 0; k < nzf; ++k) work[nzf - k] = work[nzf + k];
            work[0] = 0;
        }
        const double z0 = (aperture / 2.0) / std::tan(alpha);
        std::vector<float> kernel(2 * kKernel + 1);
        kernel[kKernel] = otf::aperturefuncr4(float(z0), 0, 0, 0, float(h), float(0.0001 * dkz));
        for (int m = 1; m <= kKernel; ++m)
            kernel[kKernel + m] = kernel[kKernel - m] =
                otf::aperturefuncr4(float(z0), 0, 0, 0, float(h), float(m * dkz));
        double sum = 0;
        for (float k : kernel) sum += k;
        std::printf(" Convolution Kernel (sum=%14.6e):\n", sum);
        const double divisor = std::max(sum, 1e-20);
        for (float& k : kernel) k = float(k / divisor);
        for (int m = -kKernel; m <= kKernel; ++m)
            std::printf("   %5d %12.6f %14.6e\n", m, m * dkz, double(kernel[kKernel + m]));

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
            const float f = g_grid[nx] / std::max(g_grid[0], 1e-20f);
            for (long p = 0; p < nx; ++p) g_grid[p] *= f;
        }
    }

    if (decay) {
        for (long j = 0; j < nrf; ++j) {
            float* row = g_grid + j * nx;
            const double radial = std::clamp((j * dkr - vr1) * rs + 1.0, 0.0, 1.0);
            for (long i = 0; i < nzf; ++i)
                row[i] = float(row[i] * radial * std::clamp(i * dkz * as + 1.0, 0.0, 1.0));
            for (long k = 1; k <= nzf - 1; ++k) row[nx - k] = row[k];
        }
    }
    for (long p = 0; p < nx * nrf; ++p) g_grid[p] = std::fabs(g_grid[p]);

    double mn = 0, mx = 0, sum = 0;
    bool first = true;
    for (long j = 0; j < nrf; ++j)
        for (long i = 0; i < nzf; ++i) {
            const double v = g_grid[j * nx + i];
            if (first) mn = mx = v;
            first = false;
            mn = std::min(mn, v);
            mx = std::max(mx, v);
            sum += v;
        }
    double mean = sum / double(nzf * nrf);
    std::printf("  %-45s%s%s%s\n", "Minimum, maximum, and mean intensity.........",
                fixed(mn, 11, 4).c_str(), fixed(mx, 11, 4).c_str(), fixed(mean, 11, 4).c_str());
    const double scale = mx > 0 ? 1.0 / mx : 1.0;
    for (long j = 0; j < nrf; ++j)
        for (long i = 0; i < nzf; ++i) g_grid[j * nx + i] = float(g_grid[j * nx + i] * scale);
    mn *= scale;
    mx *= scale;
    mean *= scale;
    std::printf("  %-45s%s%s%s\n", "Scaled minimum, maximum, and mean intensity..",
                fixed(mn, 11, 4).c_str(), fixed(mx, 11, 4).c_str(), fixed(mean, 11, 4).c_str());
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
        std::fprintf(stderr, "otfmodel2: %s\n", e.what());
        return 1;
    }
}
