// Live deconvolution of single camera frames: the frame's spectrum times an
// inverse blur filter from the objective's NA, the medium's refractive index
// and the emission wavelength, gain limited and cut off with a raised
// cosine. One pass, no OTF file. The radial table, the spectrum's filter
// plane and the FFT set-up are kept for the last frame geometry, so a
// stream of frames of one size builds them once (same results). With the
// program's debug flag every frame builds them, reports its steps and dumps
// the radial table before and after the cut-off to ./filter_01.txt and
// ./filter_02.txt.

#include <stdint.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fft_bindings.h"
#include "formkit/formkit.h"
#include "frame_decon.hpp"
#include "imwin/output_file.hpp"
#include "lvlens/lvlens.h"
#include "postprocess/postprocess.h"

// The program's debug flag (the acquisition core's record); absent in
// programs without it.
extern "C" int32_t* iDebugFlag __attribute__((weak));

namespace frame_decon {

namespace {

constexpr int kMinSize = 128;

bool debug_on() {
    return &iDebugFlag != nullptr && iDebugFlag && *iDebugFlag;
}

// The engine's verbose level for the frame being deconvolved: the program's
// debug flag.
int g_verbose = 0;

// f = 1 / (2 tan(asin(NA / n))).
double focal_term(const FrameOptics& o) {
    return 1.0 / (2.0 * std::tan(std::asin(double(o.na) / double(o.rfi))));
}

double x_step(const FrameOptics& o) {
    return 1.0 / (double(o.work_x) * double(o.dx));
}

double y_step(const FrameOptics& o) {
    return 1.0 / (double(o.work_y) * double(o.dy));
}

int table_size(const FrameOptics& o) {
    return 4 * (o.work_x + o.work_y);
}

void projection_blur(const FrameOptics& o, std::vector<double>& t) {
    const int size = int(t.size());
    const double bins = bins_per_frequency(o, size);
    const double lambda = o.wavelength_nm / 1000.0;
    const double f = focal_term(o);
    const double step = (2.0 / (lambda * 8.0 * M_PI * f * f)) / 1024.0;
    double measured = 0, expected = 0;  // largest Z frequency reached, and where v reaches 0
    for (int k = 1; k < size; k++) {
        const double g = k / bins;
        const double r = M_PI * g;
        const double scale = 1.0 / (lambda * r * f * lambda);
        double sum = 0;
        for (int i = 0;; i++) {
            const double kz = i * step;
            const double a = kz * M_PI * (2.0 * f / r) + lambda * r * f;
            const double v = 1.0 - a * a;
            if (!(v > 0)) break;
            sum += scale * std::sqrt(v) * (i == 0 ? 1.0 : 2.0);
            measured = std::max(measured, kz);
        }
        expected = std::max(expected, (1.0 - lambda * r * f) * r / (2.0 * M_PI * f));
        t[size_t(k)] = sum;
    }
    for (int k = 0; k < 4 && k < size; k++) t[size_t(k)] = t[size_t(std::min(4, size - 1))];
    if (g_verbose) {
        std::printf("Measured/expected max Z frequency:  %f/%f\n", measured, expected);
        std::printf("Projection blur function: center %.3f/%.3f...\n", t[0],
                    *std::max_element(t.begin(), t.end()));
    }
}

void diffraction_blur(const FrameOptics& o, std::vector<double>& t) {
    const int size = int(t.size());
    const double bins = bins_per_frequency(o, size);
    const double lambda = o.wavelength_nm / 1000.0;
    const double f = focal_term(o);
    for (int k = 1; k < size; k++) {
        const double h = M_PI * (k / bins);
        const double a = f * 6.283185308e-7 / h + lambda * h * f;
        const double v = 1.0 - a * a;
        t[size_t(k)] = v > 0 ? std::sqrt(v) / (lambda * h * f * lambda) : 0.0;
    }
    const int flat = size / 15;
    for (int k = 0; k < flat; k++) t[size_t(k)] = t[size_t(flat)];
    if (size > 1) t[0] = std::max(t[0], t[1]);
}

}  // namespace

int working_size(int n) {
    const int w = n - n % 8;
    return w == 17096 ? 17088 : w;
}

double bins_per_frequency(const FrameOptics& o, int size) {
    const double fx = x_step(o) * (o.work_x / 2 + 1);
    const double fy = y_step(o) * (o.work_y / 2 + 1);
    const double root = std::sqrt(fx * fx + fy * fy);
    return root > 0 ? size / root : 1.0;
}

void cutoff_sizes(const FrameOptics& o, double* start_um, double* end_um) {
    if (o.na > 0 && o.rfi > 0) {
        const double b =
            o.wavelength_nm * M_PI * 0.001 / (4.0 * std::tan(std::asin(double(o.na) / o.rfi)));
        *start_um = std::max(4.0 * b, double(o.dx));
        *end_um = std::max(0.01 * b, double(o.dx));
    } else {
        *start_um = 3.0 * o.dx;
        *end_um = 0.001 * o.dx;
    }
}

float limit_gain(float w, float max_gain, int blur) {
    if (blur == kProjectionBlur) {
        if (w > max_gain) return std::max(0.0f, w / (w - max_gain + 1.0f) - 1.0f);
        return w;
    }
    return std::min(w, max_gain);
}

std::vector<float> inverse_filter(const FrameOptics& o) {
    std::vector<double> t(size_t(table_size(o)), 0.0);
    if (o.blur == kProjectionBlur)
        projection_blur(o, t);
    else
        diffraction_blur(o, t);
    const double origin = t[0] > 0 ? t[0] : 1.0;
    for (double& w : t) w = w > 0 ? origin / w : 0.0;
    if (g_verbose && std::fabs(t[0] - 1.0) > 1e-4)
        std::printf("Warning: expected unit value filter origin (%f)\n", t[0]);
    if (t[0] != 0)
        for (size_t k = t.size(); k-- > 0;) t[k] /= t[0];
    std::vector<float> out(t.size());
    for (size_t k = 0; k < t.size(); k++) out[k] = limit_gain(float(t[k]), o.max_gain, o.blur);
    return out;
}

namespace {

void apply_cutoff(const FrameOptics& o, std::vector<float>& t) {
    double start = 0, end = 0;
    cutoff_sizes(o, &start, &end);
    const double f1 = 1.0 / start, f2 = 1.0 / end;
    if (g_verbose)
        std::printf("Incorporating cut-off filter (%.1f->%.1f um, %.5f->%.5f cycles/um)...\n",
                    start, end, f1, f2);
    const double bins = bins_per_frequency(o, int(t.size()));
    for (size_t k = 0; k < t.size(); k++) {
        const double g = k / bins;
        if (g > f2)
            t[k] = 0;
        else if (g > f1)
            t[k] = float(t[k] * (std::cos(M_PI * (g - f1) / std::fabs(f2 - f1)) + 1.0) / 2.0);
    }
}

// The verbose dump of the radial table to "./filter_<name>.txt" (index,
// frequency in cycles per micrometre, value), published whole.
void write_filter_tables(const FrameOptics& o, const std::vector<float>& t, const char* name) {
    const std::string path = std::string("./filter_") + name + ".txt";
    imwin::TemporaryFile temporary;
    int fd = -1;
    std::string failure;
    if (!temporary.create(path, &fd)) {
        failure = std::strerror(errno);
    } else {
        FILE* out = fdopen(fd, "w");
        if (!out) {
            failure = std::strerror(errno);
            close(fd);
        } else {
            const double bins = bins_per_frequency(o, int(t.size()));
            std::fprintf(out, "Wavelength: %.1f nm\n", o.wavelength_nm);
            std::fprintf(out, "............................... %.1f nm\n\n", o.wavelength_nm);
            for (size_t k = 1; k < t.size(); k++)
                std::fprintf(out, "%6d  %.8f  %.8f\n", int(k), k / bins, t[k]);
            std::fprintf(out, "------------------------------- %.1f nm\n\n", o.wavelength_nm);
            const bool written = !std::ferror(out);
            if (std::fclose(out) != 0 || !written) failure = std::strerror(errno);
            if (failure.empty()) failure = temporary.commit();
        }
    }
    if (!failure.empty())
        std::printf("Unable to write filter table file %s: %s\n", path.c_str(), failure.c_str());
}

}  // namespace

std::vector<float> frame_filter(const FrameOptics& o) {
    std::vector<float> t = inverse_filter(o);
    apply_cutoff(o, t);
    return t;
}

namespace {

struct FreeDeleter {
    void operator()(float* p) const { std::free(p); }
};

// The set-up of the last frame geometry: the filter value of every spectrum
// coefficient (its radial table entry) and the FFT workspace.
struct FrameSetup {
    FrameOptics optics;
    std::vector<float> gains;  // (work_x / 2 + 1) x work_y
    std::unique_ptr<float, FreeDeleter> fft;
};

FrameSetup g_setup;
bool g_setup_valid = false;
bool g_small_warning_shown = false;

bool same_optics(const FrameOptics& a, const FrameOptics& b) {
    return a.work_x == b.work_x && a.work_y == b.work_y && a.dx == b.dx && a.dy == b.dy &&
           a.na == b.na && a.rfi == b.rfi && a.wavelength_nm == b.wavelength_nm &&
           a.blur == b.blur && a.max_gain == b.max_gain;
}

bool prepare(const FrameOptics& o) {
    // Verbose, every frame builds and reports its tables.
    if (!g_verbose && g_setup_valid && same_optics(g_setup.optics, o)) return true;
    g_setup_valid = false;
    std::vector<float> table = inverse_filter(o);
    if (g_verbose) write_filter_tables(o, table, "01");
    apply_cutoff(o, table);
    if (g_verbose) write_filter_tables(o, table, "02");
    const int size = int(table.size());
    const double bins = bins_per_frequency(o, size);
    const double fxs = x_step(o), fys = y_step(o);
    const int cols = o.work_x / 2 + 1;
    {
        const double fx = fxs * (o.work_x / 2), fy = fys * (o.work_y / 2 - 1);
        if (int(std::sqrt(fx * fx + fy * fy) * bins + 0.5) >= size) return false;
    }
    std::vector<float> gains(size_t(cols) * size_t(o.work_y), 1.0f);
    for (int ky = 0; ky < o.work_y; ky++) {
        const double fy = ky < o.work_y / 2 ? ky * fys : (o.work_y - ky) * fys;
        for (int kx = 0; kx < cols; kx++) {
            const double fx = kx * fxs;
            const int index = int(std::sqrt(fx * fx + fy * fy) * bins + 0.5);
            // An index beyond the table leaves the coefficient as it is.
            if (index < size) gains[size_t(ky) * cols + kx] = table[size_t(index)];
        }
    }
    float* fft = nullptr;
    if (FFT_f32_2dui_val(o.work_x, o.work_y, &fft) != 0 || !fft) {
        std::free(fft);
        return false;
    }
    g_setup.optics = o;
    g_setup.gains = std::move(gains);
    g_setup.fft.reset(fft);
    g_setup_valid = true;
    return true;
}

struct Stats {
    float minimum = 0, maximum = 0, mean = 0;
};

// Deconvolves the working region of the frame in place; false on failure.
bool run_engine(uint16_t* pixels, int nx, const FrameOptics& o, Stats* stats) {
    if (o.dx < 1e-8f || o.dy < 1e-8f) return false;
    if (o.work_x < kMinSize || o.work_y < kMinSize) return false;
    if (!prepare(o)) return false;

    const int wx = o.work_x, wy = o.work_y, lda = wx + 2;
    std::vector<float> plane;
    try {
        plane.assign(size_t(lda) * size_t(wy), 0.0f);
    } catch (const std::bad_alloc&) {
        return false;
    }
    float low = FLT_MAX;
    for (int y = 0; y < wy; y++) {
        const uint16_t* src = pixels + size_t(y) * size_t(nx);
        float* dst = plane.data() + size_t(y) * lda;
        for (int x = 0; x < wx; x++) {
            dst[x] = src[x];
            low = std::min(low, dst[x]);
        }
    }
    for (int y = 0; y < wy; y++) {
        float* row = plane.data() + size_t(y) * lda;
        for (int x = 0; x < wx; x++) row[x] -= low;
    }

    const float* fft = g_setup.fft.get();
    if (g_verbose >= 2) std::printf("Fourier transforming (forward)...\n");
    if (FFT_f32_2du_val(-1, wx, wy, plane.data(), lda, fft) != 0) return false;
    const int cols = wx / 2 + 1;
    for (int ky = 0; ky < wy; ky++) {
        float* row = plane.data() + size_t(ky) * lda;
        const float* gain = g_setup.gains.data() + size_t(ky) * cols;
        for (int kx = 0; kx < cols; kx++) {
            row[2 * kx] *= gain[kx];
            row[2 * kx + 1] *= gain[kx];
        }
    }
    if (g_verbose >= 2) std::printf("Fourier transforming (inverse)...\n");
    if (FFT_f32_2du_val(1, wx, wy, plane.data(), lda, fft) != 0) return false;

    const float norm = 1.0f / (float(wx) * float(wy));
    float rmin = FLT_MAX, rmax = -FLT_MAX;
    double sum = 0;
    for (int y = 0; y < wy; y++) {
        float* row = plane.data() + size_t(y) * lda;
        uint16_t* dst = pixels + size_t(y) * size_t(nx);
        for (int x = 0; x < wx; x++) {
            float v = row[x] * norm + low;
            if (!(v >= 0)) v = 0;
            rmin = std::min(rmin, v);
            rmax = std::max(rmax, v);
            sum += v;
            const float r = v + 0.5f;
            dst[x] = r >= 65535.0f ? uint16_t(65535) : uint16_t(r);
        }
    }
    auto clamp16 = [](double v) { return float(std::clamp(v, 0.0, 65535.0)); };
    stats->minimum = clamp16(rmin);
    stats->maximum = clamp16(rmax);
    stats->mean = clamp16(sum / (double(wx) * double(wy)));
    if (g_verbose) std::printf("Finished deconvolution.\n");
    return true;
}

}  // namespace

}  // namespace frame_decon

extern "C" int iDeconvolveFrame2D(uint16_t* pixels, int nx, int ny, float dx, float dy, int lens_id,
                                  int projection, float emission, float* minimum, float* maximum,
                                  float* mean) {
    using namespace frame_decon;
    if (!(emission > 0) || std::fabs(emission) < 1e-4f) return -1;
    if (!pixels || nx <= 0 || ny <= 0) return -1;

    float magnification = 0, na = -1, focal = 0, working = 0, rfi = 0;
    LVL_iGetLensParameters(lens_id, &magnification, &na, &focal, &working, &rfi);
    FrameOptics o;
    o.work_x = working_size(nx);
    o.work_y = working_size(ny);
    o.dx = dx;
    o.dy = dy;
    o.na = na < 0 ? 0.45f : na;
    o.rfi = rfi < 0.1f ? 1.0f : rfi;
    o.wavelength_nm = emission;
    o.blur = projection ? kProjectionBlur : kDiffractionBlur;
    o.max_gain = 3.0f;

    timespec start{};
    const bool timed = debug_on();
    g_verbose = timed ? int(*iDebugFlag) : 0;
    if (timed) clock_gettime(CLOCK_MONOTONIC, &start);

    Stats stats;
    // Without an aperture, or with one at or beyond the medium's index, the
    // blur is not defined.
    const bool ok = o.na > 0 && o.na < o.rfi && run_engine(pixels, nx, o, &stats);
    g_verbose = 0;
    if (timed) {
        timespec end{};
        clock_gettime(CLOCK_MONOTONIC, &end);
        std::printf("Deconvolved %dx%d frame: %8.6f secs\n", nx, ny,
                    double(end.tv_sec - start.tv_sec) + 1e-9 * double(end.tv_nsec - start.tv_nsec));
    }
    if (!ok) {
        if (nx > 127 && ny > 127) {
            WMShowWarning("Error deconvolving image frame.");
        } else if (!g_small_warning_shown) {
            g_small_warning_shown = true;
            WMShowWarning(
                "Error deconvolving image frame.\n(Image may be too small... Try 128x128 or "
                "larger)");
        }
        return -1;
    }
    if (minimum) *minimum = stats.minimum;
    if (maximum) *maximum = stats.maximum;
    if (mean) *mean = stats.mean;
    return 0;
}

extern "C" void vResetFrameDeconWarning(void) {
    frame_decon::g_small_warning_shown = false;
}
