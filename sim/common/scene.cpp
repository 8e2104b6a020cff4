// Frames of a flat-field scene with shot, dark and read noise.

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
    if (mean <= 0) return 0;
    if (mean > 1000) {
        std::normal_distribution<double> n(mean, std::sqrt(mean));
        return std::max(0.0, std::round(n(rng)));
    }
    std::poisson_distribution<long> p(mean);
    return static_cast<double>(p(rng));
}

}  // namespace

void render_frame(const Scene& scene, const Readout& r, double exposure, bool light,
                  std::uint64_t seed, std::uint16_t* out) {
    std::mt19937_64 rng(seed * 0x9E3779B97F4A7C15ull + 1);
    std::normal_distribution<double> read(0.0, 1.0);
    const double per = r.binX * r.binY;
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
    else if (key == "hot") {
        HotPixel p{};
        unsigned value = 0;
        if (std::sscanf(v, "%d:%d:%u", &p.x, &p.y, &value) != 3) return false;
        p.value = static_cast<std::uint16_t>(value);
        scene->hot.push_back(p);
    } else
        return false;
    return true;
}

}  // namespace sim
