// Reconstruction quality against ground truth: raw SI stacks simulated from
// a known object, pattern and OTF, reconstructed by the staged engine; the
// pattern vectors, modulation phases and the lateral transfer are checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "si_fixture.hpp"

namespace {

using namespace si_test;

// What the engine reported for one direction.
struct DirectionFit {
    double k0x = 0, k0y = 0;
    double phase[3] = {0, 0, 0};  // by order
};

// Parses "after refine" k0 and, from the verbose amplitude lines, the phase
// of the highest order (the line after "Optimum Modulation Amplitude:") and
// of order 1 (the line after "Optimum k0 angle").
std::vector<DirectionFit> parse_fits(const std::string& out) {
    std::vector<DirectionFit> fits;
    std::istringstream in(out);
    std::string line;
    int expect = 0;  // 2: next amplitude line is order 2; 1: order 1
    DirectionFit current;
    while (std::getline(in, line)) {
        double a, l, amp, ph;
        if (line.find("Optimum Modulation Amplitude:") != std::string::npos) {
            expect = 2;
        } else if (line.find("  Optimum k0 angle=") == 0) {
            expect = 1;
        } else if (expect &&
                   std::sscanf(line.c_str(),
                               "  Modulation Amplitude angle= %lf, length= %lf, amplitude= %lf, "
                               "phase= %lf",
                               &a, &l, &amp, &ph) == 4) {
            current.phase[expect] = ph;
            expect = 0;
        } else {
            int d;
            double x, y;
            if (std::sscanf(line.c_str(), "  after refine: k0[direction %d] = (%lf,%lf)", &d, &x,
                            &y) == 3) {
                current.k0x = x;
                current.k0y = y;
                fits.push_back(current);
                current = DirectionFit{};
            }
        }
    }
    return fits;
}

double angle_difference(double a, double b) {
    double d = std::fmod(a - b, 2 * kPi);
    if (d > kPi) d -= 2 * kPi;
    if (d < -kPi) d += 2 * kPi;
    return d;
}

void check_pattern_fit(const SimSpec& s, const std::string& out) {
    const std::vector<DirectionFit> fits = parse_fits(out);
    ASSERT_EQ(int(fits.size()), s.ndirs) << out;
    const double dk = 1.0 / (s.nx * s.dx);
    const double k0len = (1.0 / s.linespacing) / dk;
    for (int d = 0; d < s.ndirs; ++d) {
        const double tx = k0len * std::cos(s.angles[d]), ty = k0len * std::sin(s.angles[d]);
        const double error = std::hypot(fits[d].k0x - tx, fits[d].k0y - ty);
        std::printf(
            "k0 of direction %d: error %.3f %% of |k0| (reference implementation 0.05 %%)\n", d + 1,
            100 * error / k0len);
        EXPECT_LT(error, 0.001 * k0len) << "direction " << d + 1 << ": (" << fits[d].k0x << ", "
                                        << fits[d].k0y << ") against (" << tx << ", " << ty << ")";
        for (int m = 1; m <= 2; ++m) {
            const double expected = -m * s.psi[d];
            EXPECT_LT(std::fabs(angle_difference(fits[d].phase[m], expected)), 2 * kPi / 180)
                << "direction " << d + 1 << " order " << m << ": " << fits[d].phase[m]
                << " against " << expected;
        }
    }
}

// Lateral transfer |R|/|O| (root of summed powers) in 1-pixel rings within
// +-10 degrees of each pattern direction, from two nf x nf spectra.
std::vector<double> wedge_transfer(const std::vector<cdouble>& result,
                                   const std::vector<cdouble>& truth, int nf, double angle) {
    std::vector<double> num(static_cast<size_t>(nf), 0.0), den(static_cast<size_t>(nf), 0.0);
    for (int y = 0; y < nf; ++y)
        for (int x = 0; x < nf; ++x) {
            const int kx = signed_index(x, nf), ky = signed_index(y, nf);
            const double r = std::hypot(kx, ky);
            if (r < 1 || r >= nf / 2) continue;
            const double a = std::atan2(ky, kx);
            if (std::fabs(angle_difference(a, angle)) > 10 * kPi / 180 &&
                std::fabs(angle_difference(a, angle + kPi)) > 10 * kPi / 180)
                continue;
            const size_t bin = size_t(std::lround(r));
            num[bin] += std::norm(result[size_t(y) * nf + x]);
            den[bin] += std::norm(truth[size_t(y) * nf + x]);
        }
    std::vector<double> t(static_cast<size_t>(nf), 0.0);
    for (size_t i = 0; i < t.size(); ++i) t[i] = den[i] > 0 ? std::sqrt(num[i] / den[i]) : 0;
    return t;
}

// 2D spectrum of the z-projection of an nf x nf x nz stack.
std::vector<cdouble> projected_spectrum(const std::vector<double>& v, int nf, int nz) {
    std::vector<cdouble> p(size_t(nf) * nf, 0.0);
    for (int z = 0; z < nz; ++z)
        for (size_t i = 0; i < p.size(); ++i) p[i] += v[size_t(z) * p.size() + i];
    fft3(p, nf, 1, FFTW_FORWARD);
    return p;
}

// The widefield image of the raw data, zero-padded to the fine grid.
std::vector<cdouble> widefield_spectrum(const RawStack& raw, int n, int nf, int nz) {
    std::vector<cdouble> coarse(size_t(n) * n, 0.0);
    for (int z = 0; z < nz; ++z)
        for (size_t i = 0; i < coarse.size(); ++i)
            coarse[i] += raw.widefield[size_t(z) * coarse.size() + i];
    fft3(coarse, n, 1, FFTW_FORWARD);
    std::vector<cdouble> fine(size_t(nf) * nf, 0.0);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const int kx = signed_index(x, n), ky = signed_index(y, n);
            fine[size_t((ky + nf) % nf) * nf + size_t((kx + nf) % nf)] = coarse[size_t(y) * n + x];
        }
    return fine;
}

// Reconstruction transfer stays >= half its 0.3 kc value out to 1.8 kc around
// every direction, where the widefield transfer is below 0.05 of its own.
void check_resolution_gain(const SimSpec& s, const Phantom& object, const RawStack& raw,
                           const Image& out) {
    const int nf = object.nxf;
    ASSERT_EQ(out.nx, nf);
    std::vector<double> result(out.v.begin(), out.v.end());
    const std::vector<cdouble> r = projected_spectrum(result, nf, s.nz);
    const std::vector<cdouble> o = projected_spectrum(object.v, nf, s.nz);
    const std::vector<cdouble> w = widefield_spectrum(raw, s.nx, nf, s.nz);
    const double kc = cutoff(s.wavelength) * s.nx * s.dx;  // pixels
    const int low = int(std::lround(0.3 * kc)), high = int(std::floor(1.8 * kc));
    for (int d = 0; d < s.ndirs; ++d) {
        const std::vector<double> tr = wedge_transfer(r, o, nf, s.angles[d]);
        const std::vector<double> tw = wedge_transfer(w, o, nf, s.angles[d]);
        ASSERT_GT(tr[size_t(low)], 0);
        ASSERT_GT(tw[size_t(low)], 0);
        for (int k = low; k <= high; ++k)
            EXPECT_GE(tr[size_t(k)] / tr[size_t(low)], 0.5)
                << "direction " << d + 1 << " at " << k / kc << " kc";
        for (int k = int(std::ceil(kc)) + 1; k <= high; ++k)
            EXPECT_LT(tw[size_t(k)] / tw[size_t(low)], 0.05)
                << "widefield, direction " << d + 1 << " at " << k / kc << " kc";
    }
}

// Power of a reconstructed plane's spectrum against the support of the
// bands: the discs of the OTF cut-off around every band's true shift. The
// origin is left out (it dwarfs the rest).
struct SupportPower {
    double outside_fraction = 0;  // of all power
    double peak_ratio = 0;        // largest outside / mean inside
};

SupportPower support_power(const SimSpec& s, const Image& out) {
    const int nf = out.nx;
    std::vector<cdouble> r(size_t(nf) * nf);
    for (size_t i = 0; i < r.size(); ++i) r[i] = out.v[i];
    fft3(r, nf, 1, FFTW_FORWARD);
    const double dk = 1.0 / (s.nx * s.dx);
    const double k0len = (1.0 / s.linespacing) / dk;
    const double kc = cutoff(s.wavelength) / dk;
    const int norders = (s.nphases + 1) / 2;
    double inside = 0, outside = 0, peak = 0;
    long inside_count = 0;
    for (int y = 0; y < nf; ++y)
        for (int x = 0; x < nf; ++x) {
            const int kx = signed_index(x, nf), ky = signed_index(y, nf);
            if (kx == 0 && ky == 0) continue;
            bool supported = false;
            for (int d = 0; d < s.ndirs && !supported; ++d)
                for (int m = 1 - norders; m < norders; ++m) {
                    const double f = double(m) / (norders - 1);
                    if (std::hypot(kx - f * k0len * std::cos(s.angles[d]),
                                   ky - f * k0len * std::sin(s.angles[d])) <= kc)
                        supported = true;
                }
            const double p = std::norm(r[size_t(y) * nf + x]);
            if (supported) {
                inside += p;
                ++inside_count;
            } else {
                outside += p;
                peak = std::max(peak, p);
            }
        }
    return {outside / (inside + outside), peak / (inside / double(inside_count))};
}

class Quality : public testing::Test {
  protected:
    ct_test::WorkDir dir_{"siq", false, false};
};

TEST_F(Quality, Reconstruction2DFindsPatternAndPhases) {
    SimSpec s;
    s.photons = 500;
    s.seed = 11;
    const Phantom object = make_phantom(s);
    const RawStack raw = simulate(s, object);
    write_raw(dir_.file("raw.lv"), s, raw);
    write_band_otf(dir_.file("band.otf"), s);
    std::string out;
    ASSERT_EQ(run_engine({dir_.file("raw.lv"), dir_.file("out.lv"), dir_.file("band.otf"),
                          "-linespacing", "0.2205", "-background", "100", "-verbose"},
                         dir_.file("log"), &out),
              0)
        << out;
    check_pattern_fit(s, out);
}

TEST_F(Quality, Reconstruction2DDoublesTheLateralCutoff) {
    SimSpec s;
    s.seed = 12;
    const Phantom object = make_phantom(s);
    const RawStack raw = simulate(s, object);
    write_raw(dir_.file("raw.lv"), s, raw);
    write_band_otf(dir_.file("band.otf"), s);
    std::string out;
    ASSERT_EQ(run_engine({dir_.file("raw.lv"), dir_.file("out.lv"), dir_.file("band.otf"),
                          "-linespacing", "0.2205", "-background", "100", "-noapodizeout"},
                         dir_.file("log"), &out),
              0)
        << out;
    const Image im = read_image(dir_.file("out.lv"));
    check_resolution_gain(s, object, raw, im);

    // The header as an independent reader sees it: doubled sampling, floats,
    // half the spacing, and each section's minimum, maximum and mean.
    const std::string header = python_header(dir_.file("out.lv"), dir_.file("py.log"));
    EXPECT_NE(header.find("size 256 256 1\nmode 2\nspacing 0.040000 0.040000 0.125000\n"
                          "waves 1\n"),
              std::string::npos)
        << header;
    float ext[3], pix[3];
    ASSERT_EQ(std::sscanf(header.c_str() + header.find("section 0 "),
                          "section 0 ext %g %g %g pixels %g %g %g", &ext[0], &ext[1], &ext[2],
                          &pix[0], &pix[1], &pix[2]),
              6)
        << header;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(ext[i], pix[i], 1e-5 * std::fabs(pix[1])) << i;
}

TEST_F(Quality, Reconstruction3DFindsPatternPhasesAndGain) {
    SimSpec s;
    s.nx = 64;
    s.nz = 16;
    s.kz1 = 1.25;
    s.seed = 13;
    const Phantom object = make_phantom(s);
    const RawStack raw = simulate(s, object);
    write_raw(dir_.file("raw.lv"), s, raw);
    write_band_otf(dir_.file("band.otf"), s);
    std::string out;
    ASSERT_EQ(
        run_engine({dir_.file("raw.lv"), dir_.file("out.lv"), dir_.file("band.otf"), "-linespacing",
                    "0.2205", "-background", "100", "-noapodizeout", "-verbose"},
                   dir_.file("log"), &out),
        0)
        << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
    check_pattern_fit(s, out);
    const Image im = read_image(dir_.file("out.lv"));
    EXPECT_EQ(im.nz, 16);
    check_resolution_gain(s, object, raw, im);
}

TEST_F(Quality, LowLightReconstructionStaysInsideTheBandSupport) {
    // 200 photons per pixel, modulation 0.8, pattern vectors on whole pixels
    // (order 1 at (24, 7), (15, -20), (-7, -24)), so that the assembly's
    // shifts land on the output grid. A measured OTF keeps a floor beyond
    // its cut-off; only the support mask keeps the bands inside.
    struct Case {
        const char* name;
        double otf_floor;
    };
    const Case cases[] = {{"band OTF zero beyond the cut-off", 0.0},
                          {"band OTF with a floor beyond the cut-off", 0.02}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimSpec s;
        s.photons = 200;
        s.modulation = 0.8;
        s.seed = 21;
        s.linespacing = 0.2048;  // |k0| = 50 pixels
        s.angles[0] = std::atan2(14.0, 48.0);
        s.angles[1] = std::atan2(-40.0, 30.0);
        s.angles[2] = std::atan2(-48.0, -14.0);
        const Phantom object = make_phantom(s);
        write_raw(dir_.file("raw.lv"), s, simulate(s, object));
        SimSpec measured = s;
        const double kc = cutoff(s.wavelength);
        measured.band_otf = [kc, &c](int, double kr, double) {
            return kr < kc ? pupil_otf(kr / kc) : c.otf_floor;
        };
        write_band_otf(dir_.file("band.otf"), measured);
        char guesses[3][32];
        for (int d = 0; d < 3; ++d)
            std::snprintf(guesses[d], sizeof guesses[d], "%.9f", s.angles[d]);
        std::string out;
        ASSERT_EQ(run_engine({dir_.file("raw.lv"), dir_.file("out.lv"), dir_.file("band.otf"),
                              "-linespacing", "0.2048", "-background", "100", "-basek0guesses",
                              guesses[0], guesses[1], guesses[2], "-noapodizeout"},
                             dir_.file("log"), &out),
                  0)
            << out;
        const SupportPower p = support_power(s, read_image(dir_.file("out.lv")));
        std::printf("%s: %.3g of the power outside the support, peak %.3g of the mean inside\n",
                    c.name, p.outside_fraction, p.peak_ratio);
        EXPECT_LT(p.outside_fraction, 1e-4);
        EXPECT_LT(p.peak_ratio, 5e-2);
    }
}

}  // namespace
