// The demo's image tool: writes the synthetic bead stack the OTF is made
// from, prints a short header summary of an image file, and writes a PNG of
// the middle sections of images' first wavelength side by side.
//
//   roadtool beads <out> <nx> <ny> <nz> <dx> <dz> <wavelength nm> [NA] [n]
//   roadtool summary <image>
//   roadtool png <image>... <out.png>
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imwin/imwin.h"

namespace {

constexpr int kStream = 1;

int fail(const char* what, int rc) {
    std::fprintf(stderr, "roadtool: %s failed: %s (%d)\n", what, IMRtErrText(rc), rc);
    return 1;
}

bool parse_int(const char* text, int* value) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end || v < 1 || v > 65535) return false;
    *value = static_cast<int>(v);
    return true;
}

bool parse_float(const char* text, float* value) {
    char* end = nullptr;
    const float v = std::strtof(text, &end);
    if (end == text || *end || !(v > 0)) return false;
    *value = v;
    return true;
}

// A widefield bead: a Gaussian whose lateral and axial widths follow the
// usual approximations of the diffraction-limited spot, centred in the
// stack, on a low background.
int write_beads(int argc, char** argv) {
    int nx = 0, ny = 0, nz = 0;
    float dx = 0, dz = 0, wave = 0, na = 1.4f, n = 1.515f;
    if (argc < 9 || argc > 11 || !parse_int(argv[3], &nx) || !parse_int(argv[4], &ny) ||
        !parse_int(argv[5], &nz) || !parse_float(argv[6], &dx) || !parse_float(argv[7], &dz) ||
        !parse_float(argv[8], &wave) || (argc > 9 && !parse_float(argv[9], &na)) ||
        (argc > 10 && !parse_float(argv[10], &n))) {
        std::fprintf(stderr,
                     "usage: roadtool beads <out> <nx> <ny> <nz> <dx um> <dz um> <wavelength "
                     "nm> [NA] [n]\n");
        return 2;
    }
    const double lambda = wave / 1000.0;
    const double sigma_xy = 0.21 * lambda / na / dx;            // in pixels
    const double sigma_z = 0.66 * lambda * n / (na * na) / dz;  // in sections
    const double cx = nx / 2, cy = ny / 2, cz = nz / 2;
    if (int rc = IMOpen(kStream, argv[2], "new")) return fail("IMOpen new", rc);
    IMAlCon(kStream, 1);
    if (int rc = IMCrHdr2(kStream, nx, ny, nz, 1, 1, 0, 2)) return fail("IMCrHdr2", rc);
    IMAlWav(kStream, 1, &wave);
    IMAlDel2(kStream, dx, dx, dz);
    std::vector<float> plane(size_t(nx) * ny);
    float lo = 1e30f, hi = -1e30f;
    double sum = 0;
    for (int z = 0; z < nz; ++z) {
        const double az = (z - cz) / sigma_z;
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                const double ax = (x - cx) / sigma_xy, ay = (y - cy) / sigma_xy;
                const float v =
                    float(20.0 + 10000.0 * std::exp(-0.5 * (ax * ax + ay * ay + az * az)));
                plane[size_t(y) * nx + x] = v;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
                sum += v;
            }
        if (int rc = IMWrSec(kStream, plane.data())) return fail("IMWrSec", rc);
    }
    if (int rc = IMWrHdr(kStream, "roadtool: synthetic widefield bead", 0, lo, hi,
                         float(sum / (double(nx) * ny * nz))))
        return fail("IMWrHdr", rc);
    return IMClose(kStream) ? 1 : 0;
}

struct Opened {
    int nx = 0, ny = 0, nz = 0, nw = 0, nt = 0;
    bool ok = false;
};

Opened open_image(const char* path) {
    Opened o;
    if (int rc = IMOpen(kStream, path, "ro")) {
        fail("IMOpen", rc);
        return o;
    }
    IMAlCon(kStream, 1);
    int size[3], sampling[3], start[3];
    IMRtSiz(kStream, size, sampling, start);
    IMRtZWT2(kStream, &o.nz, &o.nw, &o.nt);
    o.nx = size[0];
    o.ny = size[1];
    o.ok = o.nx > 0 && o.ny > 0 && o.nz > 0 && o.nw > 0 && o.nt > 0;
    if (!o.ok) {
        std::fprintf(stderr, "roadtool: %s has no sections\n", path);
        IMClose(kStream);
    }
    return o;
}

int summary(const char* path) {
    const Opened o = open_image(path);
    if (!o.ok) return 1;
    int mode = 0, count = 0;
    float dx = 0, dy = 0, dz = 0;
    IMRtMode(kStream, &mode);
    IMRtDel2(kStream, &dx, &dy, &dz);
    std::vector<float> waves(size_t(std::max(o.nw, 5)));
    IMRtWav(kStream, &count, waves.data());
    std::printf("%s\n", path);
    std::printf("  size        %d x %d, Z %d, W %d, T %d\n", o.nx, o.ny, o.nz, o.nw, o.nt);
    std::printf("  pixel mode  %d\n", mode);
    std::printf("  spacing     %.4f x %.4f x %.4f um\n", dx, dy, dz);
    for (int w = 0; w < o.nw; ++w) {
        float lo = 0, hi = 0, mean = 0;
        IMRtWavMMM(kStream, w, &lo, &hi, &mean);
        std::printf("  wavelength  %4.0f nm: min %.1f, max %.1f, mean %.2f\n", waves[size_t(w)], lo,
                    hi, mean);
    }
    int titles = 0;
    IMRtNumLab(kStream, &titles);
    if (titles > 0) {
        std::vector<char> text(size_t(titles) * 80 + 1, '\0');
        IMRtLab(kStream, text.data(), &titles);
        std::string last(&text[size_t(titles - 1) * 80], 80);
        last.erase(last.find_last_not_of(std::string(" \0", 2)) + 1);
        std::printf("  last title  %s\n", last.c_str());
    }
    return IMClose(kStream) ? 1 : 0;
}

// An 8-bit grey PNG of the pixels, scaled from their minimum to maximum,
// written under a temporary name and renamed when complete.
int write_png(const char* path, const std::vector<float>& pixels, int nx, int ny) {
    const auto [lo_it, hi_it] = std::minmax_element(pixels.begin(), pixels.end());
    const float lo = *lo_it, range = *hi_it - *lo_it;
    std::vector<unsigned char> grey(pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i)
        grey[i] = range > 0 ? uint8_t(std::lround(255.0f * (pixels[i] - lo) / range)) : 0;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(nx);
    image.height = png_uint_32(ny);
    image.format = PNG_FORMAT_GRAY;
    const std::string temporary = std::string(path) + ".tmp";
    if (!png_image_write_to_file(&image, temporary.c_str(), 0, grey.data(), nx, nullptr)) {
        std::fprintf(stderr, "roadtool: writing %s failed: %s\n", path, image.message);
        std::remove(temporary.c_str());
        return 1;
    }
    if (std::rename(temporary.c_str(), path) != 0) {
        std::fprintf(stderr, "roadtool: writing %s failed: %s\n", path, std::strerror(errno));
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}

// The middle section of an image's first wavelength.
bool middle_section(const char* image, std::vector<float>* section, int* nx, int* ny) {
    const Opened o = open_image(image);
    if (!o.ok) return false;
    // The section buffer comes from the header's sizes: a file that does not
    // hold them is refused before anything is allocated.
    if (int rc = IMCheckDataSize(kStream)) {
        std::fprintf(stderr, "roadtool: %s: %s\n", image, IMRtErrText(rc));
        IMClose(kStream);
        return false;
    }
    section->assign(size_t(o.nx) * o.ny, 0.0f);
    int rc = IMPosnZWT(kStream, o.nz / 2, 0, 0);
    if (rc == 0) rc = IMRdSec(kStream, section->data());
    IMClose(kStream);
    if (rc) {
        fail("reading the middle section", rc);
        return false;
    }
    *nx = o.nx;
    *ny = o.ny;
    return true;
}

// The middle sections of the images side by side, left to right, scaled
// together from their common minimum to maximum.
int png(char** images, int count, const char* out) {
    std::vector<std::vector<float>> sections(count);
    int nx = 0, ny = 0;
    for (int i = 0; i < count; ++i) {
        int x = 0, y = 0;
        if (!middle_section(images[i], &sections[i], &x, &y)) return 1;
        if (i > 0 && (x != nx || y != ny)) {
            std::fprintf(stderr, "roadtool: %s is %d x %d, %s is %d x %d\n", images[0], nx, ny,
                         images[i], x, y);
            return 1;
        }
        nx = x;
        ny = y;
    }
    std::vector<float> joined(size_t(nx) * count * ny);
    for (int y = 0; y < ny; ++y)
        for (int i = 0; i < count; ++i)
            std::copy_n(&sections[i][size_t(y) * nx], nx,
                        &joined[(size_t(y) * count + i) * size_t(nx)]);
    return write_png(out, joined, nx * count, ny);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "beads") return write_beads(argc, argv);
    if (command == "summary" && argc == 3) return summary(argv[2]);
    if (command == "png" && argc >= 4) return png(argv + 2, argc - 3, argv[argc - 1]);
    std::fprintf(stderr,
                 "usage: roadtool beads <out> <nx> <ny> <nz> <dx> <dz> <wavelength> [NA] [n]\n"
                 "       roadtool summary <image>\n"
                 "       roadtool png <image>... <out.png>\n");
    return 2;
}
