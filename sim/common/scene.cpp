// Frames of a scene with shot, dark and read noise: a flat field or a
// specimen seen from the stage's position.

#include "sim/scene.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <random>
#include <string>

namespace sim {

namespace {

// Poisson sample; the normal approximation above 1000 keeps large frames
// fast, far below the noise a measurement resolves.
double poisson(std::mt19937_64& rng, double mean) {
    // The standard distribution needs a positive mean, so a dark pixel or a zero exposure returns
    // here, without drawing from the generator.
    if (mean <= 0) return 0;
    if (mean > 1000) {
        std::normal_distribution<double> n(mean, std::sqrt(mean));
        return std::max(0.0, std::round(n(rng)));
    }
    std::poisson_distribution<long> p(mean);
    return static_cast<double>(p(rng));
}

// A repeatable number in [0, 1) for cell (i, j) and stream k.
double cell_random(long i, long j, int k) {
    // The number depends on its arguments alone, with no generator state, so a specimen looks the
    // same for every frame seed and in whatever order its points are visited. Negative indices
    // wrap to large unsigned values, which hash just as well. Streams 1 and 2 place the cell
    // features; 3 to 5 place the Resolution beads.
    std::uint64_t h = static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ull ^
                      static_cast<std::uint64_t>(j) * 0xC2B2AE3D27D4EB4Full ^
                      static_cast<std::uint64_t>(k) * 0x165667B19E3779F9ull;
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    // The top 53 bits fill a double's significand exactly, and scaling by 2^-53 keeps the result
    // below 1.
    return static_cast<double>(h >> 11) * (1.0 / 9007199254740992.0);
}

// Sum over the features of a cell grid of Gaussians of width sigma (um),
// each scaled to keep its flux: (sigma0 / sigma)^2 at its peak.
double feature_sum(double x, double y, double cell, double sigma0, double sigma) {
    // Beyond four sigma a Gaussian is under 0.04% of its peak and is dropped. Each feature lies
    // inside its own cell, so the cells touched by this square hold every feature that can
    // contribute.
    const double reach = 4.0 * sigma;
    const long i0 = static_cast<long>(std::floor((x - reach) / cell));
    const long i1 = static_cast<long>(std::floor((x + reach) / cell));
    const long j0 = static_cast<long>(std::floor((y - reach) / cell));
    const long j1 = static_cast<long>(std::floor((y + reach) / cell));
    // Doubling sigma spreads a feature over four times the area, so its peak falls to a quarter.
    const double peak = (sigma0 * sigma0) / (sigma * sigma);
    const double inverse = 1.0 / (2.0 * sigma * sigma);
    double sum = 0;
    for (long i = i0; i <= i1; ++i)
        for (long j = j0; j <= j1; ++j) {
            // Centres keep to the middle 70% of a cell, so features of neighbouring cells are at
            // least 0.3 cell apart: 3.6 um for cells of 12 um.
            const double cx = (i + 0.15 + 0.7 * cell_random(i, j, 1)) * cell;
            const double cy = (j + 0.15 + 0.7 * cell_random(i, j, 2)) * cell;
            const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            if (d2 < reach * reach) sum += peak * std::exp(-d2 * inverse);
        }
    return sum;
}

// A disc of 15 um at (cx, cy) with a soft edge of 0.5 um: 0..1.
double disc(double x, double y, double cx, double cy) {
    const double d = std::hypot(x - cx, y - cy);
    // The edge is at half height: 7.25 um from the centre gives 1, 7.5 gives 0.5 and 7.75 gives 0.
    return std::clamp((7.5 - d) / 0.5 + 0.5, 0.0, 1.0);
}

// The Resolution specimen at (x, y) with the focus `defocus` um from the
// focal plane: each feature's light through the Gaussian point spread
// function, a filament's as the line integral of point sources.
double resolution_light(const Specimen& s, double x, double y, double defocus) {
    // Both lists are constant, so they are built once, on the first call, rather than for every
    // pixel.
    static const std::vector<Bead> beads = resolution_beads();
    static const std::vector<Filament> filaments = resolution_filaments();
    const double sl = s.psfLateral > 0 ? s.psfLateral : 0.1;
    const double sa = s.psfAxial > 0 ? s.psfAxial : 0.3;
    const double reach = 4.0 * sl;
    const double il = 1.0 / (2.0 * sl * sl), ia = 1.0 / (2.0 * sa * sa);
    double sum = 0;
    for (const Bead& b : beads) {
        const double dx = x - b.x, dy = y - b.y;
        if (std::fabs(dx) > reach || std::fabs(dy) > reach) continue;
        // A bead is sharpest when the focus sits at its own depth. With the default axial sigma of
        // 0.3 um, a bead 0.3 um out of focus keeps exp(-0.5), about 61%, of its light.
        const double dz = defocus - b.z;
        sum += std::exp(-(dx * dx + dy * dy) * il - dz * dz * ia);
    }
    // A line of point sources 0.25 um apart, integrated across its length.
    const double line = std::sqrt(2.0 * M_PI) * sl / 0.25;
    for (const Filament& f : filaments) {
        const double lx = f.x1 - f.x0, ly = f.y1 - f.y0;
        const double length = std::hypot(lx, ly);
        const double ux = lx / length, uy = ly / length;
        // The point is split into its distance along the filament from the first end and its
        // signed distance across it. The division by length above means a filament must not have
        // both ends at the same point.
        const double along = (x - f.x0) * ux + (y - f.y0) * uy;
        const double across = -(x - f.x0) * uy + (y - f.y0) * ux;
        if (std::fabs(across) > reach || along < -reach || along > length + reach) continue;
        // The error functions integrate the Gaussian over the filament's finite length: about 1
        // well inside, 0.5 at either end and falling to 0 beyond.
        const double ends = 0.5 * (std::erf(along / (std::sqrt(2.0) * sl)) -
                                   std::erf((along - length) / (std::sqrt(2.0) * sl)));
        const double dz = defocus - f.z;
        // At the default lateral sigma of 0.1 um the line factor is about 1.003, so a filament in
        // focus is about as bright as a bead.
        sum += line * ends * std::exp(-across * across * il - dz * dz * ia);
    }
    return sum;
}

}  // namespace

std::vector<Bead> resolution_beads() {
    std::vector<Bead> out;
    constexpr double cell = 4.5;
    // The 8 by 12 cells give 96 beads between x = -27 and 9 and y = -27 and 27, clear of the
    // filaments, which start at x = 10.5. Their depths run from -0.6 to 0.6 um.
    for (int i = -6; i < 2; ++i)
        for (int j = -6; j < 6; ++j)
            out.push_back({(i + 0.2 + 0.6 * cell_random(i, j, 3)) * cell,
                           (j + 0.2 + 0.6 * cell_random(i, j, 4)) * cell,
                           -0.6 + 1.2 * cell_random(i, j, 5)});
    return out;
}

std::vector<Filament> resolution_filaments() {
    // The pair on the centres of columns 376 and 380 of a 512-column
    // sensor of 0.1075 um pixels seen from the stage's origin.
    constexpr double pair = 120.5 * 0.1075;
    // Column 376 has its centre at 376.5 - 256 = 120.5 pixels from the middle, or 12.954 um. The
    // gap of 0.43 um is four pixels, which puts the second filament on column 380.
    return {
        {pair, -20.0, pair, 20.0, 0.0},
        {pair + kResolutionPairGap, -20.0, pair + kResolutionPairGap, 20.0, 0.0},
        {17.0, -22.0, 25.0, 22.0, 0.3},
        {18.5, -24.0, 26.0, 10.0, -0.4},
        {10.5, 24.0, 26.0, 16.0, 0.0},
        {10.5, -16.0, 26.0, -25.0, 0.5},
    };
}

void widefield_sigma(double wavelength, double na, double n, double* lateral, double* axial) {
    // Nanometres become micrometres here. For 500 nm, na 1.4 and n 1.515 the results are 0.075 um
    // lateral and about 0.255 um axial. na must not be zero.
    const double lambda = wavelength / 1000.0;
    *lateral = 0.21 * lambda / na;
    *axial = 0.66 * lambda * n / (na * na);
}

double specimen_light(const Scene& scene, double x, double y, double z) {
    const Specimen& s = scene.specimen;
    const double dof = s.depthOfField > 0 ? s.depthOfField : 1.0;
    const double defocus = (z - s.focalPlane) / dof;
    // Defocus is counted in depths of field: at 1 the blur is sqrt(2), so a feature covers twice
    // the area at half the peak.
    const double blur = std::sqrt(1.0 + defocus * defocus);
    switch (s.kind) {
        case SpecimenKind::Beads:
            return scene.photonRate + s.brightness * feature_sum(x, y, 12.0, 0.3, 0.3 * blur);
        case SpecimenKind::Texture: {
            const double absorbed = 0.7 * feature_sum(x, y, 5.0, 0.8, 0.8 * blur);
            // Here brightness is the level of the bright field itself and photonRate is not added.
            // Overlapping specks can absorb more than 1 in sum, hence the floor at black.
            return s.brightness * std::max(0.0, 1.0 - absorbed);
        }
        case SpecimenKind::Phase: {
            // The curve is 0 in focus and reaches its extremes, 1 and -1, at one depth of field
            // above and below. At +1 the blur halves a speck's peak, so the centre of a lone speck
            // loses 0.7 * 1 * 0.5 = 35% of the light; at -1 it gains as much.
            const double contrast = defocus * std::exp(0.5 - 0.5 * defocus * defocus);
            const double shown = 0.7 * contrast * feature_sum(x, y, 5.0, 0.8, 0.8 * blur);
            return s.brightness * std::max(0.0, 1.0 - shown);
        }
        case SpecimenKind::Gauge: {
            // Only the nearest grid point matters, since the discs are far smaller than their
            // spacing: x = 740 belongs to the disc at 500, x = 760 to the one at 1000.
            const double cx = std::round(x / 500.0) * 500.0, cy = std::round(y / 500.0) * 500.0;
            return scene.photonRate + s.brightness * disc(x, y, cx, cy);
        }
        case SpecimenKind::Spot:
            return scene.photonRate + s.brightness * disc(x, y, 0.0, 0.0);
        case SpecimenKind::Resolution:
            // This takes the focus distance in micrometres, not in depths of field, because the
            // axial sigma sets the blur.
            return scene.photonRate + s.brightness * resolution_light(s, x, y, z - s.focalPlane);
        case SpecimenKind::None:
            break;
    }
    return scene.photonRate;
}

bool read_stage_state(const char* path, StagePosition* stage) {
    std::FILE* f = path && *path ? std::fopen(path, "r") : nullptr;
    if (!f) return false;
    int channel = 0;
    double position = 0;
    // Reading ends at the first line that doesn't parse, and the result is still true. A channel
    // absent from the file keeps the caller's position, and the last line for a channel wins.
    while (std::fscanf(f, "%d %lf", &channel, &position) == 2) {
        if (channel == 1) stage->x = position;
        if (channel == 2) stage->y = position;
        if (channel == 3) stage->z = position;
    }
    std::fclose(f);
    return true;
}

void render_frame(const Scene& scene, const Readout& r, double exposure, bool light,
                  std::uint64_t seed, const StagePosition& stage, int sensor_columns,
                  int sensor_rows, std::uint16_t* out) {
    if (scene.specimen.kind == SpecimenKind::None) {
        render_frame(scene, r, exposure, light, seed, out);
        return;
    }
    std::mt19937_64 rng(seed * 0x9E3779B97F4A7C15ull + 1);
    std::normal_distribution<double> read(0.0, 1.0);
    const Specimen& s = scene.specimen;
    // A binned pixel gathers light and dark current from all its sensor pixels, four at 2x2, but
    // gets read noise only once.
    const double per = r.binX * r.binY;
    const double gain = scene.conversionGain > 0 ? scene.conversionGain : 1.0;
    const double angle = s.rotation * M_PI / 180.0;
    const double c = std::cos(angle), n = std::sin(angle);
    const double cx = sensor_columns / 2.0, cy = sensor_rows / 2.0;
    for (int y = 0; y < r.rows; ++y) {
        // The specimen is sampled once, at the centre of the read-out pixel: with x0 = 0 and
        // binning 2, column 0 has its centre at sensor position 1.0.
        const double oy = (r.y0 + (y + 0.5) * r.binY - cy) * s.pixel;
        for (int x = 0; x < r.columns; ++x) {
            const double ox = (r.x0 + (x + 0.5) * r.binX - cx) * s.pixel;
            // The order is rotation, then scale, then stage. Unrotated and unscaled, a pixel 10 um
            // right of centre shows specimen point 7 when the stage is at 3. Neither scale may be
            // zero.
            const double px = (c * ox - n * oy) / s.scaleX - stage.x;
            const double py = (n * ox + c * oy) / s.scaleY - stage.y;
            const double rate =
                (light ? specimen_light(scene, px, py, stage.z) : 0.0) + scene.darkCurrent;
            // Shot noise is drawn before read noise, pixel by pixel in row order. Changing the
            // order of the draws changes the frame a given seed yields.
            const double electrons =
                poisson(rng, rate * exposure * per) + scene.readNoise * read(rng);
            double v = std::round(scene.bias + electrons / gain);
            // Read noise can push a count below zero, and converting an out-of-range double to an
            // integer is undefined, so the clamp comes before the cast. This relies on fullScale
            // lying within 0..65535.
            v = std::min<double>(std::max(v, 0.0), scene.fullScale);
            out[static_cast<std::size_t>(y) * r.columns + x] = static_cast<std::uint16_t>(v);
        }
    }
    for (const HotPixel& p : scene.hot) {
        const int x = (p.x - r.x0) / r.binX, y = (p.y - r.y0) / r.binY;
        // Integer division rounds towards zero, so at binning 2 a hot pixel one column left of the
        // area would land in column 0. Comparing the sensor coordinates themselves rules that out.
        // A hot value replaces the rendered one and is not limited by fullScale.
        if (p.x < r.x0 || p.y < r.y0 || x >= r.columns || y >= r.rows) continue;
        out[static_cast<std::size_t>(y) * r.columns + x] = p.value;
    }
}

void render_frame(const Scene& scene, const Readout& r, double exposure, bool light,
                  std::uint64_t seed, std::uint16_t* out) {
    std::mt19937_64 rng(seed * 0x9E3779B97F4A7C15ull + 1);
    std::normal_distribution<double> read(0.0, 1.0);
    const double per = r.binX * r.binY;
    // All pixels of a flat field share one mean, so it is worked out once: 1000 electrons per
    // second for 0.1 s at 2x2 binning gives 400.
    const double mean = ((light ? scene.photonRate : 0.0) + scene.darkCurrent) * exposure * per;
    const double gain = scene.conversionGain > 0 ? scene.conversionGain : 1.0;
    for (int y = 0; y < r.rows; ++y) {
        for (int x = 0; x < r.columns; ++x) {
            double electrons = poisson(rng, mean) + scene.readNoise * read(rng);
            double v = std::round(scene.bias + electrons / gain);
            v = std::min<double>(std::max(v, 0.0), scene.fullScale);
            out[static_cast<std::size_t>(y) * r.columns + x] = static_cast<std::uint16_t>(v);
        }
    }
    for (const HotPixel& p : scene.hot) {
        int x = (p.x - r.x0) / r.binX, y = (p.y - r.y0) / r.binY;
        if (p.x < r.x0 || p.y < r.y0 || x >= r.columns || y >= r.rows) continue;
        out[static_cast<std::size_t>(y) * r.columns + x] = p.value;
    }
}

bool parse_scene_word(Scene* scene, const char* word) {
    const char* eq = std::strchr(word, '=');
    if (!eq) return false;
    // The key ends at the first equals sign. Values read by atof or atoi become 0 when they aren't
    // numbers; that is not reported as a failure.
    std::string key(word, eq);
    const char* v = eq + 1;
    if (key == "rate")
        scene->photonRate = std::atof(v);
    else if (key == "gain")
        scene->conversionGain = std::atof(v);
    else if (key == "read")
        scene->readNoise = std::atof(v);
    else if (key == "bias")
        scene->bias = std::atof(v);
    else if (key == "dark")
        scene->darkCurrent = std::atof(v);
    else if (key == "full")
        scene->fullScale = std::atoi(v);
    else if (key == "specimen") {
        const std::string kind = v;
        Specimen& s = scene->specimen;
        if (kind == "beads")
            s.kind = SpecimenKind::Beads;
        else if (kind == "texture")
            s.kind = SpecimenKind::Texture;
        else if (kind == "gauge")
            s.kind = SpecimenKind::Gauge;
        else if (kind == "spot")
            s.kind = SpecimenKind::Spot;
        else if (kind == "phase")
            s.kind = SpecimenKind::Phase;
        else if (kind == "resolution")
            s.kind = SpecimenKind::Resolution;
        else
            return false;
    } else if (key == "focal")
        scene->specimen.focalPlane = std::atof(v);
    else if (key == "rotation")
        scene->specimen.rotation = std::atof(v);
    else if (key == "scale") {
        // sscanf stores each number as it reads it, so a word with only the first one returns
        // false but has already changed scaleX. The psf key behaves the same way.
        if (std::sscanf(v, "%lf:%lf", &scene->specimen.scaleX, &scene->specimen.scaleY) != 2)
            return false;
    } else if (key == "pixel")
        scene->specimen.pixel = std::atof(v);
    else if (key == "bright")
        scene->specimen.brightness = std::atof(v);
    else if (key == "dof")
        scene->specimen.depthOfField = std::atof(v);
    else if (key == "psf") {
        if (std::sscanf(v, "%lf:%lf", &scene->specimen.psfLateral, &scene->specimen.psfAxial) != 2)
            return false;
    } else if (key == "hot") {
        HotPixel p{};
        unsigned value = 0;
        // The pixel is parsed into a local, so a malformed word adds nothing. Each valid word
        // appends one more pixel, and the cast keeps the low 16 bits of its value: 70000 becomes
        // 4464.
        if (std::sscanf(v, "%d:%d:%u", &p.x, &p.y, &value) != 3) return false;
        p.value = static_cast<std::uint16_t>(value);
        scene->hot.push_back(p);
    } else
        return false;
    return true;
}

}  // namespace sim
