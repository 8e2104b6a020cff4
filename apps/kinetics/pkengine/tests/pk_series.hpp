#pragma once
// A generated bleach series written as an image file: camera bias, a
// drifting photosensor that also scales the light, Gaussian bleach spots
// that recover after the event, Poisson noise, time stamps around the
// event. The raw planes are kept for the reference.

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imwin/imfile.h"

namespace pktest {

struct Spot {
    double x, y;        // pixels
    double depth;       // fraction bleached at the event
    double width;       // Gaussian sigma in pixels
    double recovery_s;  // recovery time constant
};

struct SeriesSpec {
    int nx = 64, ny = 64, pre = 4, post = 30;
    double bias = 100, level = 1200, start = 100.0, interval = 0.5, event = 101.9;
    double photosensor = 5000, drift = 0.01;  // per time point
    bool photosensor_constant = false;
    std::vector<Spot> spots = {{20, 22, 0.6, 2.5, 3.0}, {44, 40, 0.5, 2.0, 5.0}};
    float dx = 0.2f, dy = 0.2f, dz = 0.5f;
    int mode = 6;      // u16
    int ext_type = 4;  // -1: an extended header of one value, too short for a series
    int panels = 1;
    unsigned seed = 1219;
};

struct Series {
    std::vector<float> raw;  // nt planes as read back (floats)
    std::vector<double> stamps, photo;
    float header_min = 0, header_max = 0, header_mean = 0;
    int nt = 0;
};

inline Series write_series(const std::string& path, const SeriesSpec& spec, int stream = 9) {
    Series s;
    s.nt = spec.pre + spec.post;
    const int npix = spec.nx * spec.ny;
    std::mt19937 random(spec.seed);
    testing::internal::CaptureStderr();  // a short extended header is complained about
    IMOpen(stream, path.c_str(), "new");
    IMAlCon(stream, 1);
    IMCrHdr3(stream, spec.nx, spec.ny, 1, 1, s.nt, spec.panels, 2, spec.mode);
    const float spacing[3] = {spec.dx, spec.dy, spec.dz};
    IMAlDel(stream, spacing);
    const float wave = 525;
    IMAlWav(stream, 1, &wave);
    if (spec.ext_type > 0) IMAlExHdrType(stream, spec.ext_type, 1, s.nt * spec.panels);
    if (spec.ext_type < 0) IMAlExHdrInfo(stream, 2, 4, 0, 2);
    std::vector<float> plane(static_cast<size_t>(npix));
    double sum = 0;
    float low = 1e30f, high = -1e30f;
    for (int p = 0; p < spec.panels; ++p)
        for (int t = 0; t < s.nt; ++t) {
            const double stamp = spec.start + spec.interval * t;
            const double light = spec.photosensor_constant ? 1.0 : 1.0 + spec.drift * t;
            const double after = stamp - spec.event;
            for (int y = 0; y < spec.ny; ++y)
                for (int x = 0; x < spec.nx; ++x) {
                    double f = 1.0;
                    for (const Spot& spot : spec.spots) {
                        if (after < 0) continue;
                        const double r2 = (x - spot.x) * (x - spot.x) + (y - spot.y) * (y - spot.y);
                        const double deep = spot.depth * std::exp(-after / spot.recovery_s);
                        f *= 1.0 - deep * std::exp(-r2 / (2 * spot.width * spot.width));
                    }
                    const double mean = spec.level * light * f;
                    const double counts =
                        double(std::poisson_distribution<int>(mean)(random)) + spec.bias;
                    plane[size_t(y * spec.nx + x)] = float(counts);
                }
            if (p == 0) {
                s.raw.insert(s.raw.end(), plane.begin(), plane.end());
                s.stamps.push_back(stamp);
                s.photo.push_back(spec.photosensor * light);
            }
            for (float v : plane) {
                sum += v;
                low = std::min(low, v);
                high = std::max(high, v);
            }
            if (spec.ext_type != 0) {
                IMAlExHdrValueZWTP(stream, 0, 0, t, p, 0, spec.photosensor * light);
                IMAlExHdrValueZWTP(stream, 0, 0, t, p, 1, stamp);
            }
            IMPosnZWTP(stream, 0, 0, t, p);
            IMWrSec(stream, plane.data());
        }
    s.header_min = low;
    s.header_max = high;
    s.header_mean = float(sum / (double(npix) * s.nt * spec.panels));
    IMAlWavMMM(stream, 0, s.header_min, s.header_max, s.header_mean);
    IMWrHdr2(stream, 1);
    IMClose(stream);
    testing::internal::GetCapturedStderr();
    return s;
}

}  // namespace pktest
