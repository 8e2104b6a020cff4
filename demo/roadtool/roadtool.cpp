// The demo's image tool: writes the synthetic bead stack the OTF is made
// from, prints a short header summary of an image file, writes a PNG of
// the middle sections of images' first wavelength side by side (each
// under its label, when labels are given), and
// measures what deconvolution did to the camera's beads and filaments.
//
//   roadtool beads <out> <nx> <ny> <nz> <dx> <dz> <wavelength nm> [NA] [n]
//   roadtool summary <image>
//   roadtool png [-l <label>]... <image>... <out.png>
//   roadtool measure <raw> <deconvolved> <wavelength nm> <psf lateral sigma um>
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
#include "sim/scene.hpp"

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
    double lateral = 0, axial = 0;
    sim::widefield_sigma(wave, na, n, &lateral, &axial);
    const double sigma_xy = lateral / dx;  // in pixels
    const double sigma_z = axial / dz;     // in sections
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

// 8-bit grey of the pixels, scaled from their minimum to maximum.
std::vector<unsigned char> grey_of(const std::vector<float>& pixels) {
    const auto [lo_it, hi_it] = std::minmax_element(pixels.begin(), pixels.end());
    const float lo = *lo_it, range = *hi_it - *lo_it;
    std::vector<unsigned char> grey(pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i)
        grey[i] = range > 0 ? uint8_t(std::lround(255.0f * (pixels[i] - lo) / range)) : 0;
    return grey;
}

// A 5 x 7 font of the lower-case letters, one string of rows per glyph.
const char* glyph(char c) {
    static const char* const letters[26] = {
        "...........###.....#.#####...#.####", "#....#....####.#...##...##...#####.",
        "...........###.#....#....#...#.###.", "....#....#.#####...##...##...#.####",
        "...........###.#...#######.....###.", "..##..#..#.#...###...#....#....#...",
        "......#####...##...#.####....#.###.", "#....#....#.##.##..##...##...##...#",
        "..#........##....#....#....#...###.", "...#........##....#....#.#..#..##..",
        "#....#....#..#.#.#..##...#.#..#..#.", ".##....#....#....#....#....#...###.",
        "..........##.#.#.#.##.#.##...##...#", "..........#.##.##..##...##...##...#",
        "...........###.#...##...##...#.###.", ".....####.#...##...#####.#....#....",
        "......#####...##...#.####....#....#", "..........#.##.##..##....#....#....",
        "...........#####.....###.....#####.", ".#....#...###...#....#....#..#..##.",
        "..........#...##...##...##..##.##.#", "..........#...##...##...#.#.#...#..",
        "..........#...##...##.#.##.#.#.#.#.", "..........#...#.#.#...#...#.#.#...#",
        ".....#...##...##...#.####....#.###.", "..........#####...#...#...#...#####"};
    return c >= 'a' && c <= 'z' ? letters[c - 'a'] : nullptr;
}

constexpr int kGlyphScale = 2;
constexpr int kBand = 7 * kGlyphScale + 8;  // label band's height in pixels

// The grey picture under a black band holding each panel's label in white,
// at the panel's left; false for a label with a character the font lacks.
bool add_labels(std::vector<unsigned char>* grey, int width, int height, int panel,
                const std::vector<std::string>& labels) {
    std::vector<unsigned char> out(size_t(width) * (height + kBand), 0);
    std::copy(grey->begin(), grey->end(), out.begin() + size_t(width) * kBand);
    for (size_t i = 0; i < labels.size(); ++i) {
        int x0 = int(i) * panel + 4;
        for (char c : labels[i]) {
            const char* rows = c == ' ' ? "" : glyph(c);
            if (!rows) {
                std::fprintf(stderr,
                             "roadtool: a label may hold lower-case letters and spaces: "
                             "\"%s\"\n",
                             labels[i].c_str());
                return false;
            }
            for (int r = 0; rows[0] && r < 7; ++r)
                for (int col = 0; col < 5; ++col)
                    if (rows[r * 5 + col] == '#')
                        for (int dy = 0; dy < kGlyphScale; ++dy)
                            for (int dx = 0; dx < kGlyphScale; ++dx) {
                                const int x = x0 + col * kGlyphScale + dx;
                                const int y = 4 + r * kGlyphScale + dy;
                                if (x < (int(i) + 1) * panel) out[size_t(y) * width + x] = 255;
                            }
            x0 += 6 * kGlyphScale;
        }
    }
    *grey = std::move(out);
    return true;
}

// A grey PNG, written under a temporary name and renamed when complete.
int write_png(const char* path, const std::vector<unsigned char>& grey, int nx, int ny) {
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
// together from their common minimum to maximum, each under its label when
// `labels` gives one per image.
int png(const std::vector<std::string>& labels, char** images, int count, const char* out) {
    if (!labels.empty() && int(labels.size()) != count) {
        std::fprintf(stderr, "roadtool: %zu labels for %d images\n", labels.size(), count);
        return 2;
    }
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
    std::vector<unsigned char> grey = grey_of(joined);
    if (labels.empty()) return write_png(out, grey, nx * count, ny);
    if (!add_labels(&grey, nx * count, ny, nx, labels)) return 2;
    return write_png(out, grey, nx * count, ny + kBand);
}

// One wavelength of an image, all sections.
struct Stack {
    int nx = 0, ny = 0, nz = 0;
    float dx = 0;
    std::vector<float> v;
    float at(int x, int y, int z) const { return v[(size_t(z) * ny + y) * nx + x]; }
};

bool read_stack(const char* path, float wavelength, Stack* s) {
    const Opened o = open_image(path);
    if (!o.ok) return false;
    if (int rc = IMCheckDataSize(kStream)) {
        std::fprintf(stderr, "roadtool: %s: %s\n", path, IMRtErrText(rc));
        IMClose(kStream);
        return false;
    }
    int count = 0;
    std::vector<float> waves(size_t(std::max(o.nw, 5)));
    IMRtWav(kStream, &count, waves.data());
    int w = 0;
    for (int i = 0; i < o.nw; ++i)
        if (std::fabs(waves[size_t(i)] - wavelength) < std::fabs(waves[size_t(w)] - wavelength))
            w = i;
    float dy = 0, dz = 0;
    IMRtDel2(kStream, &s->dx, &dy, &dz);
    s->nx = o.nx;
    s->ny = o.ny;
    s->nz = o.nz;
    s->v.assign(size_t(o.nx) * o.ny * o.nz, 0.0f);
    int rc = 0;
    for (int z = 0; z < o.nz && rc == 0; ++z) {
        rc = IMPosnZWT(kStream, z, w, 0);
        if (rc == 0) rc = IMRdSec(kStream, &s->v[size_t(z) * o.nx * o.ny]);
    }
    IMClose(kStream);
    if (rc) {
        fail("reading the sections", rc);
        return false;
    }
    // The background: the median of the middle section.
    std::vector<float> middle(s->v.begin() + std::ptrdiff_t(size_t(o.nz / 2) * o.nx * o.ny),
                              s->v.begin() + std::ptrdiff_t(size_t(o.nz / 2 + 1) * o.nx * o.ny));
    std::nth_element(middle.begin(), middle.begin() + std::ptrdiff_t(middle.size() / 2),
                     middle.end());
    const float background = middle[middle.size() / 2];
    for (float& p : s->v) p -= background;
    return true;
}

// The column and row of specimen point (x, y) um: the image is the whole
// sensor seen from the stage's origin.
double column_of(const Stack& s, double x) {
    return x / s.dx + s.nx / 2.0 - 0.5;
}

// The Gaussian width (pixels) through three samples at -1, 0 and +1.
double three_point_sigma(double left, double centre, double right) {
    const double floor = 1e-3 * centre;
    const double d =
        2.0 * std::log(centre) - std::log(std::max(left, floor)) - std::log(std::max(right, floor));
    return d > 0 ? 1.0 / std::sqrt(d) : 0.0;
}

// The beads' mean lateral FWHM (um): at each bead the brightest voxel near
// its place, the widths along X and Y through it; -1 when none was found.
double bead_fwhm(const Stack& s) {
    double sum = 0;
    int count = 0;
    for (const sim::Bead& b : sim::resolution_beads()) {
        const int cx = int(std::lround(column_of(s, b.x))),
                  cy = int(std::lround(column_of(s, b.y)));
        if (cx < 4 || cy < 4 || cx >= s.nx - 4 || cy >= s.ny - 4) continue;
        int bx = cx, by = cy, bz = 0;
        for (int z = 0; z < s.nz; ++z)
            for (int y = cy - 2; y <= cy + 2; ++y)
                for (int x = cx - 2; x <= cx + 2; ++x)
                    if (s.at(x, y, z) > s.at(bx, by, bz)) bx = x, by = y, bz = z;
        const double peak = s.at(bx, by, bz);
        if (!(peak > 0)) continue;
        const double wx = three_point_sigma(s.at(bx - 1, by, bz), peak, s.at(bx + 1, by, bz));
        const double wy = three_point_sigma(s.at(bx, by - 1, bz), peak, s.at(bx, by + 1, bz));
        sum += 0.5 * (wx + wy) * 2.0 * std::sqrt(2.0 * std::log(2.0)) * s.dx;
        ++count;
    }
    return count ? sum / count : -1;
}

// The contrast of the close pair of filaments: over the middle of their
// length, in the section where they are brightest, the mean of the two
// lines' columns against the column between them.
double pair_contrast(const Stack& s) {
    const std::vector<sim::Filament> f = sim::resolution_filaments();
    const int a = int(std::lround(column_of(s, f[0].x0)));
    const int b = int(std::lround(column_of(s, f[1].x0)));
    const int mid = (a + b) / 2;
    const int y0 = int(std::lround(column_of(s, 0.7 * f[0].y0)));
    const int y1 = int(std::lround(column_of(s, 0.7 * f[0].y1)));
    if (a < 0 || b >= s.nx || b - a != 4 || y0 < 0 || y1 >= s.ny) return -1;
    double best = -1e30, contrast = -1;
    for (int z = 0; z < s.nz; ++z) {
        double lines = 0, between = 0;
        for (int y = y0; y <= y1; ++y) {
            lines += 0.5 * (s.at(a, y, z) + s.at(b, y, z));
            between += s.at(mid, y, z);
        }
        if (lines > best) best = lines, contrast = (lines - between) / (lines + between);
    }
    return contrast;
}

// What deconvolution did: the beads' mean FWHM and the close filaments'
// contrast in both images, beside what the point spread function gives.
int measure(char** argv) {
    float wave = 0, sigma = 0;
    if (!parse_float(argv[4], &wave) || !parse_float(argv[5], &sigma)) {
        std::fprintf(stderr,
                     "usage: roadtool measure <raw> <deconvolved> <wavelength nm> "
                     "<psf lateral sigma um>\n");
        return 2;
    }
    Stack raw, deconvolved;
    if (!read_stack(argv[2], wave, &raw) || !read_stack(argv[3], wave, &deconvolved)) return 1;
    const double fr = bead_fwhm(raw), fd = bead_fwhm(deconvolved);
    const double cr = pair_contrast(raw), cd = pair_contrast(deconvolved);
    if (fr <= 0 || fd <= 0 || cr < -1 || cd < -1) {
        std::fprintf(stderr, "roadtool: the beads or filaments are not in the images\n");
        return 1;
    }
    // A point's FWHM and the sampled contrast of two lines `gap` apart.
    const double psf_fwhm = 2.0 * std::sqrt(2.0 * std::log(2.0)) * sigma;
    const double gap = sim::kResolutionPairGap, g2 = gap * gap / (sigma * sigma);
    const double peak = 1.0 + std::exp(-g2 / 2.0), dip = 2.0 * std::exp(-g2 / 8.0);
    std::printf(
        "beads: mean FWHM raw %.3f um, deconvolved %.3f um (%+.0f %%); point spread "
        "function %.3f um\n",
        fr, fd, 100.0 * (fd - fr) / fr, psf_fwhm);
    std::printf(
        "filaments %.3f um apart: contrast raw %.2f, deconvolved %.2f; point spread "
        "function %.2f\n",
        gap, cr, cd, (peak - dip) / (peak + dip));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "beads") return write_beads(argc, argv);
    if (command == "summary" && argc == 3) return summary(argv[2]);
    if (command == "png") {
        std::vector<std::string> labels;
        int first = 2;
        while (first + 1 < argc && std::strcmp(argv[first], "-l") == 0) {
            labels.push_back(argv[first + 1]);
            first += 2;
        }
        if (argc - first >= 2) return png(labels, argv + first, argc - first - 1, argv[argc - 1]);
    }
    if (command == "measure" && argc == 6) return measure(argv);
    std::fprintf(stderr,
                 "usage: roadtool beads <out> <nx> <ny> <nz> <dx> <dz> <wavelength> [NA] [n]\n"
                 "       roadtool summary <image>\n"
                 "       roadtool png [-l <label>]... <image>... <out.png>\n"
                 "       roadtool measure <raw> <deconvolved> <wavelength> <psf sigma um>\n");
    return 2;
}
