#pragma once
// Generated bleach series for the FRAP-only engine: bleached discs whose
// intensity follows the recovery model with known D, mobile fraction and
// F(0), or Gaussian spots of known radii for the profile fit; camera bias,
// optional Poisson noise, time stamps around the bleach.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "frapengine/frap_engine.h"
#include "imwin/imfile.h"
#include "pkengine/pk_models.h"

namespace fraptest {

struct Disc {
    double x, y, radius;  // pixels
};

struct Gaussian {
    double x, y;    // pixels
    double rx, ry;  // 1/e^2 radii in micrometres
    double angle;   // radians
    double depth;   // fraction bleached at the first post-bleach point
};

struct SeriesSpec {
    int nx = 64, ny = 64, pre = 5, post = 60;
    double interval = 0.5, bias = 50, level = 1000;
    float dx = 0.125f, dy = 0.125f;  // binary fractions: pixel geometry exact
    // Disc recovery: the model with these values and the beam radii.
    double D = 0.01, mobile = 0.8, F0 = 0.4, beam = 0.5;
    // Just wider than the search box: only the true centre holds a box of
    // bleached pixels, so noise cannot move the site.
    std::vector<Disc> discs = {{32, 32, 5}};
    std::vector<Gaussian> spots;  // when set, used instead of the discs
    bool noise = false;
    unsigned seed = 1;
    double photosensor = 5000;
    double photosensor_step = 10;  // per time point
    int mode = 2;                  // f32
};

struct Truth {
    double F0, mobile, tau, halfTime, D;
};

inline double recovery(const SeriesSpec& s, double t) {
    double v = 0;
    FRAP_EvalRecovery(s.beam, s.beam, s.D, s.mobile, s.F0, FRAP_KFromFraction(s.F0, 5e-5), t, &v);
    return v;
}

inline Truth truth(const SeriesSpec& s) {
    Truth t;
    t.F0 = s.F0;
    t.mobile = s.mobile;
    t.D = s.D;
    t.tau = s.beam * s.beam / (4 * s.D);
    t.halfTime = FRAP_HalfTimeRatio(s.F0, t.tau, t.tau, 5e-5) * t.tau;
    return t;
}

inline double stamp(const SeriesSpec& s, int t) {
    return (t - s.pre) * s.interval;
}

// The series as its raw planes (nt of nx * ny floats).
inline std::vector<float> write_series(const std::string& path, const SeriesSpec& s,
                                       int stream = 9) {
    const int nt = s.pre + s.post, npix = s.nx * s.ny;
    std::mt19937 random(s.seed);
    testing::internal::CaptureStderr();
    IMOpen(stream, path.c_str(), "new");
    IMAlCon(stream, 1);
    IMCrHdr3(stream, s.nx, s.ny, 1, 1, nt, 1, 2, s.mode);
    const float spacing[3] = {s.dx, s.dy, 0.5f};
    IMAlDel(stream, spacing);
    const float wave = 525;
    IMAlWav(stream, 1, &wave);
    IMAlExHdrType(stream, 4, 1, nt);
    std::vector<float> all;
    std::vector<float> plane(static_cast<size_t>(npix));
    float low = 1e30f, high = -1e30f;
    double sum = 0;
    for (int t = 0; t < nt; ++t) {
        const double time = stamp(s, t);
        for (int y = 0; y < s.ny; ++y)
            for (int x = 0; x < s.nx; ++x) {
                double f = 1.0;
                if (t >= s.pre) {
                    if (!s.spots.empty()) {
                        for (const Gaussian& g : s.spots) {
                            const double X = (x - g.x) * s.dx, Y = (y - g.y) * s.dy;
                            const double c = std::cos(g.angle), sn = std::sin(g.angle);
                            const double u = c * X - sn * Y, v = sn * X + c * Y;
                            const double q = 2 * u * u / (g.rx * g.rx) + 2 * v * v / (g.ry * g.ry);
                            const double depth = g.depth * std::exp(-time / 20.0);
                            f *= 1.0 - depth * std::exp(-q);
                        }
                    } else {
                        for (const Disc& d : s.discs) {
                            const double r2 = (x - d.x) * (x - d.x) + (y - d.y) * (y - d.y);
                            if (r2 <= d.radius * d.radius) f *= recovery(s, time);
                        }
                    }
                }
                double counts = s.level * f;
                if (s.noise) counts = double(std::poisson_distribution<int>(counts)(random));
                plane[size_t(y * s.nx + x)] = float(counts + s.bias);
            }
        for (float v : plane) {
            low = std::min(low, v);
            high = std::max(high, v);
            sum += v;
        }
        all.insert(all.end(), plane.begin(), plane.end());
        IMAlExHdrValueZWTP(stream, 0, 0, t, 0, 0, s.photosensor + s.photosensor_step * t);
        IMAlExHdrValueZWTP(stream, 0, 0, t, 0, 1, time);
        IMPosnZWTP(stream, 0, 0, t, 0);
        IMWrSec(stream, plane.data());
    }
    IMAlWavMMM(stream, 0, low, high, float(sum / (double(npix) * nt)));
    IMWrHdr2(stream, 1);
    IMClose(stream);
    testing::internal::GetCapturedStderr();
    return all;
}

// A record that frees itself; level-0 messages return instead of ending
// the test.
struct Record {
    Record() {
        FRAP_iInitOptions(&o);
        o.exitOnError = 0;
    }
    ~Record() {
        FRAP_iReleaseRun(&o);
        FRAP_iFreeOptions(&o);
    }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    void set(char** field, const std::string& value) {
        std::free(*field);
        *field = strdup(value.c_str());
    }
    FrapEngineOptions o{};
};

// Every site of the record; the first failure's result.
inline int run_all(FrapEngineOptions& o) {
    for (int site = 0; site < o.numSites; ++site)
        if (int rc = FRAP_iRunSite(&o, site, site == 0)) return rc;
    return 0;
}

}  // namespace fraptest
