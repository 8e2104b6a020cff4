// Filter parameters and tables, OTF resampling, the 3D Fourier filter, and
// the border roll-off and taper.

#include <fftw3.h>
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "imwin/imfile.h"
#include "otf/otf_file.hpp"
#include "velquor/decon_engine.hpp"
#include "ct_test/work_dir.hpp"

using namespace velquor;

namespace {

// Uniform values in 0 .. 1, packed at pitch nx from the start of the buffer. The two extra floats
// per row are the room an in-place real-to-complex transform needs; they sit after the data and
// stay 0.
std::vector<float> random_volume(int nx, int ny, int nz, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(0.0f, 1.0f);
    std::vector<float> v(std::size_t(nx + 2) * ny * nz);
    for (std::size_t i = 0; i < std::size_t(nx) * ny * nz; ++i) v[i] = dist(rng);
    return v;
}

// The radial bin of (kx, ky) exactly as the filter forms it.
int radial_bin(int kx, int ky, int nx, int ny, float du) {
    // Adding 1/n step by step repeats the float rounding of the filter. Computing kx / nx directly
    // could land in a neighbouring bin when a radius lies close to a bin edge.
    float fx = 0, fy = 0;
    for (int i = 0; i < kx; ++i) fx += 1.0f / float(nx);
    for (int j = 0; j < ky; ++j) fy += 1.0f / float(ny);
    // Only Y is folded, because the half spectrum used by the caller holds no negative X
    // frequencies.
    float f = fy < 0.5f ? fy : 1.0f - fy;
    return int(std::sqrt(double(fx * fx + f * f)) / double(du) + 0.5);
}

}  // namespace

TEST(FilterParameters, DefaultsAndWienerLimits) {
    DeconOptions o;
    derive_filter_parameters(o);
    EXPECT_NEAR(o.smooth_sigma, 0.305f, 1e-6);
    EXPECT_NEAR(o.wiener_smooth_sigma, 0.11f, 1e-6);
    EXPECT_NEAR(o.wiener_sn, 0.101f, 1e-6);

    struct Case {
        float enhancement, sn;
    } cases[] = {{1.0f, 0.001f}, {1.5f, 1e-6f}, {0.0f, 1e-6f}, {-1.0f, 1e-6f}};
    for (const Case& c : cases) {
        o.wiener_enhancement = c.enhancement;
        derive_filter_parameters(o);
        EXPECT_NEAR(o.wiener_sn, c.sn, 1e-7) << c.enhancement;
    }
    // Zero means off, so sigma must be exactly 0 and not the 0.35 that the formula would give.
    o.smooth_value = 0;
    derive_filter_parameters(o);
    EXPECT_EQ(o.smooth_sigma, 0.0f);
}

TEST(FilterParameters, PrefilterLimitsInCyclesPerPixel) {
    DeconOptions o;
    o.dx = 0.1f;
    PrefilterLimits l = prefilter_limits(o);
    // The default low limit divides into dx as 0.1 / 0.2 = 0.5.
    EXPECT_NEAR(l.low, 0.5f, 1e-6);
    EXPECT_EQ(l.high, 1.0f);  // 2.0 limited to the Nyquist frequency
    EXPECT_TRUE(l.on);

    FilterTables t;
    // Eight axial values are enough here, as only the values written back to options are checked.
    ASSERT_TRUE(t.allocate(8, 4, 4));
    build_filter_tables(o, t);
    // Sigma is 1/6, which makes the constant -0.5 * 36 = -18.
    double sigma = (1.0 - 0.5) / 3.0;
    EXPECT_NEAR(o.prefilter_constant, -0.5 / (sigma * sigma), 1e-3);
    EXPECT_EQ(o.prefilter_on, 1);

    // Rebuilding with the same tables has to clear the flag again, not merely leave it unset the
    // first time.
    o.prefilter_low = o.prefilter_high = 0;
    build_filter_tables(o, t);
    EXPECT_EQ(o.prefilter_on, 0);
}

TEST(FilterTables, PrefilterShapeAndFlatSmoothing) {
    DeconOptions o;
    o.dx = 0.1f;
    o.smooth_value = 0;  // no smoothing
    // Needed before the build, which takes sigma from options and not from smooth_value.
    derive_filter_parameters(o);
    FilterTables t;
    ASSERT_TRUE(t.allocate(16, 4, 4));
    // Twice the padding would be 32, so the lower bound of 1024 bins applies.
    EXPECT_EQ(t.table_radial, 1024);
    build_filter_tables(o, t);
    const int p = t.padding;
    for (int ir = 0; ir < t.table_radial; ++ir)
        for (int iz = 0; iz < p; ++iz) ASSERT_EQ(t.smoothing[std::size_t(ir) * p + iz], 1.0f);
    // Pre-filter: 1 up to f_lo = 0.5, exp(-4.5) near f_hi = 1.0 (never reached
    // radially at 0.71), decreasing in between.
    auto pre = [&](int ir, int iz) { return t.prefilter[std::size_t(ir) * p + iz]; };
    // The step is 0.71 / 1023, so this is bin 720 at radius 0.4997, the last one inside the flat
    // part. Bins 800 and 1000 lie at about 0.555 and 0.694, on the falling side.
    int at_low = int(0.5f / t.table_step);
    EXPECT_EQ(pre(at_low, 0), 1.0f);
    EXPECT_LT(pre(1000, 0), pre(800, 0));
    EXPECT_GT(pre(1000, 0), 0.0f);
    EXPECT_EQ(z_padding_for(0, 60), 128);
    // A request is honoured once it covers all sections, even if it is not a power of two; the
    // request of 10 below is too small for 60 and is replaced.
    EXPECT_EQ(z_padding_for(100, 60), 100);
    EXPECT_EQ(z_padding_for(10, 60), 128);
    EXPECT_EQ(z_padding_for(0, 1), 2);
    EXPECT_EQ(radial_table_size(1024), 2048);
    // The largest Z sizes: the power of two is found (once past the ints, the
    // caller refuses it) and the tables of the largest padding stay ints.
    EXPECT_EQ(z_padding_for(0, 0x7fffffff), 1LL << 32);
    EXPECT_EQ(z_padding_for(0, 400000000), 1LL << 29);
    EXPECT_EQ(radial_table_size(kMaxZPadding), 2 * kMaxZPadding);
}

TEST(OtfPreparation, ResamplesAxiallyAndClearsBeyondTheMeasuredRange) {
    DeconOptions o;
    o.dx = 0.1f;
    o.dz = 0.1f;
    // A zero Gaussian constant makes the roll-off factor 1, so the Wiener values checked at the
    // end depend only on the OTF and SN.
    o.wiener_smooth_value = 0;  // no Wiener roll-off, to see the raw table
    derive_filter_parameters(o);
    FilterTables t;
    const int kz = 8, ro = 4, p = 16;
    ASSERT_TRUE(t.allocate(p, kz, ro));
    build_filter_tables(o, t);
    // OTF section: value = 10 * ir + axial index + 1 (upper half negative kz).
    std::vector<float> section(std::size_t(kz) * ro);
    // Each sample gets its own value, so a result shows which radius and which axial samples it
    // came from: 24.5 can only be halfway between indices 3 and 4 at radius 2.
    for (int ir = 0; ir < ro; ++ir)
        for (int i = 0; i < kz; ++i) section[std::size_t(ir) * kz + i] = float(10 * ir + i + 1);
    auto otf = [&](int ir, int iz) { return t.otf[std::size_t(ir) * p + iz]; };

    // dkz = 1.25 / um: fz = kz / 16 cycles per pixel -> position kz / 2.
    resample_otf(o, t, section.data(), 1.25f, 2.0f, 1.0f);
    // dx * dkr * scale = 0.1 * 2.0 * 1.0.
    EXPECT_FLOAT_EQ(t.otf_step, 0.2f);
    EXPECT_FLOAT_EQ(otf(1, 0), 11.0f);
    EXPECT_FLOAT_EQ(otf(1, 1), 11.5f);   // position 0.5
    EXPECT_FLOAT_EQ(otf(1, 15), 11.5f);  // folded
    EXPECT_FLOAT_EQ(otf(2, 7), 24.5f);   // position 3.5
    EXPECT_FLOAT_EQ(otf(2, 8), 25.0f);   // position 4 = Kz / 2: weight 0

    // dkz = 0.5 / um: position 2.5 kz... iz = 4 lands at 5 (negative-kz half),
    // iz = 8 at 10 (beyond the samples): both columns stay 0.
    resample_otf(o, t, section.data(), 0.5f, 2.0f, 1.0f);
    // iz = 3 is 0.1875 cycles per pixel, and dividing by the step 0.05 gives position 3.75.
    // Between the samples 4 and 5 that is 4.75.
    EXPECT_FLOAT_EQ(otf(0, 3), 4.75f);
    for (int ir = 0; ir < ro; ++ir) {
        EXPECT_EQ(otf(ir, 4), 0.0f);
        EXPECT_EQ(otf(ir, 8), 0.0f);
    }
    // Wiener: 1 at the origin; 1 / SN before normalization where H = 0,
    // (1 + SN) / SN = 10.9 after it, capped at 10.
    EXPECT_FLOAT_EQ(t.wiener[0], 1.0f);
    EXPECT_EQ(t.wiener[8], 10.0f);
    // The OTF at the origin of radius 3 is 31, so the gain is 1.101 / 31.101, about 0.035.
    EXPECT_LT(t.wiener[std::size_t(3) * p], 1.0f);  // strong OTF: below 1
}

// Writes a file with two constant sections, 1.0 for 525 nm and 0.5 for 610 nm, so one value of the
// loaded section tells which was read.
TEST(OtfPreparation, PicksTheNearestSectionFromTheFile) {
    ct_test::WorkDir dir("otfprep");
    const int kz = 8, ro = 4;
    const std::string path = dir.file("beads.otf");
    {
        otf::OTFWriter writer;
        ASSERT_EQ(writer.open(3, path), 0);
        ASSERT_EQ(writer.set_layout(kz, ro, 2, 1.25f, 2.0f, {525.0f, 610.0f}), 0);
        std::vector<float> a(kz * ro, 1.0f), b(kz * ro, 0.5f);
        ASSERT_EQ(writer.write_section(a.data()), 0);
        ASSERT_EQ(writer.write_section(b.data()), 0);
        ASSERT_EQ(writer.finish("test OTF"), 0);
    }
    DeconOptions o;
    o.dx = o.dz = 0.1f;
    derive_filter_parameters(o);
    FilterTables t;
    ASSERT_TRUE(t.allocate(16, kz, ro));
    build_filter_tables(o, t);
    ASSERT_EQ(IMOpen(3, path.c_str(), "ro"), 0);

    struct Case {
        // The wavelength of 600 is 10 away from 610 and 75 from 525, so the second section is
        // chosen and the scale is 610 / 600. With a first wavelength of 0 nothing can be matched,
        // and the first section is read at scale 1.
        float wavelength, first, value, scale;
    } cases[] = {{528.0f, 528.0f, 1.0f, 525.0f / 528.0f},
                 {600.0f, 528.0f, 0.5f, 610.0f / 600.0f},
                 {600.0f, 0.0f, 1.0f, 1.0f}};  // wavelengths not recorded
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        ASSERT_EQ(prepare_otf(o, t, 3, c.wavelength, c.first), 0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(t.otf_section[0], c.value) << c.wavelength;
        // The radial step carries the wavelength scale, so an error in the choice would show here
        // as well as in the section.
        EXPECT_FLOAT_EQ(t.otf_step, 0.1f * 2.0f * c.scale) << c.wavelength;
        // The wavelength line is printed only when a match was made, so the unmatched case skips
        // this check.
        if (c.first > 1.0f) {
            char line[128];
            std::snprintf(line, sizeof line,
                          "Wavelength %.1f nm processed with OTF measured at %.1f nm (scale=%.3f)",
                          c.wavelength, c.value == 1.0f ? 525.0 : 610.0, c.scale);
            EXPECT_NE(out.find(line), std::string::npos) << out;
        }
        EXPECT_NE(out.find("Preparing OTF (16 8 4)...\n"), std::string::npos) << out;
    }
    IMClose(3);
}

// A table of ones must leave the volume unchanged apart from rounding. The sizes cover padding
// beyond the sections (5 in 8), no padding (4 in 4) and a single section (1 in 2).
TEST(Filt3d, AllOnesTableReturnsTheVolume) {
    DeconOptions o;
    struct Size {
        int nx, ny, nz, nu;
    } sizes[] = {{16, 12, 5, 8}, {8, 8, 4, 4}, {12, 16, 1, 2}};
    for (const Size& s : sizes) {
        std::vector<float> v = random_volume(s.nx, s.ny, s.nz, 7);
        std::vector<float> original = v;
        // With this many bins up to 0.71 no frequency falls off the table, so nothing is cleared.
        const int nr = 64;
        std::vector<float> table(std::size_t(nr) * s.nu, 1.0f);
        float lo = 0, hi = 0, mean = 0;
        ASSERT_EQ(filt3d(o, v.data(), s.nx, s.ny, s.nz, table.data(), 0.71f / 63, s.nu, nr, 1, &lo,
                         &hi, &mean, 1, "test"),
                  0);
        // The statistics are recomputed from the filtered data. Minimum and maximum must match bit
        // for bit, while the mean has a tolerance because the summation may round differently.
        double sum = 0;
        float vmin = original[0], vmax = original[0];
        for (std::size_t i = 0; i < std::size_t(s.nx) * s.ny * s.nz; ++i) {
            ASSERT_NEAR(v[i], original[i], 1e-5) << i;
            sum += v[i];
            vmin = std::min(vmin, v[i]);
            vmax = std::max(vmax, v[i]);
        }
        EXPECT_EQ(lo, vmin);
        EXPECT_EQ(hi, vmax);
        EXPECT_NEAR(mean, sum / (double(s.nx) * s.ny * s.nz), 1e-6);
    }
}

// With Nu = Z the filter is a periodic 3D filtering: compare with FFTW in
// double precision using the same radial bins and an analytic Gaussian.
TEST(Filt3d, MatchesPeriodicFilteringWithFftw) {
    const int nx = 32, ny = 24, nz = 8, nr = 40;
    const float du = 0.71f / float(nr - 1);
    std::vector<float> table(std::size_t(nr) * nz);
    for (int ir = 0; ir < nr; ++ir)
        for (int iz = 0; iz < nz; ++iz) {
            // The Z frequency is folded, so the filter is symmetric and the filtered volume stays
            // real.
            double fr = ir * du, fz = double(iz < nz / 2 ? iz : nz - iz) / nz;
            table[std::size_t(ir) * nz + iz] = float(std::exp(-(fr * fr) / 0.02 - fz * fz / 0.05));
        }
    std::vector<float> v = random_volume(nx, ny, nz, 11);

    // A real transform stores only nx / 2 + 1 X frequencies; the others are their complex
    // conjugates.
    const int cx = nx / 2 + 1;
    std::vector<double> real(std::size_t(nx) * ny * nz);
    std::vector<fftw_complex> spectrum(std::size_t(cx) * ny * nz);
    for (std::size_t i = 0; i < real.size(); ++i) real[i] = v[i];
    // FFTW_ESTIMATE plans without touching the arrays, so the data may be filled in beforehand.
    // Other planning modes can overwrite them.
    fftw_plan fwd = fftw_plan_dft_r2c_3d(nz, ny, nx, real.data(), spectrum.data(), FFTW_ESTIMATE);
    fftw_plan inv = fftw_plan_dft_c2r_3d(nz, ny, nx, spectrum.data(), real.data(), FFTW_ESTIMATE);
    fftw_execute(fwd);
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < cx; ++x) {
                int bin = radial_bin(x, y, nx, ny, du);
                // Bins past the table count as 0, the same rule the filter follows.
                double f = bin < nr ? table[std::size_t(bin) * nz + z] : 0.0;
                fftw_complex& c = spectrum[(std::size_t(z) * ny + y) * cx + x];
                c[0] *= f;
                c[1] *= f;
            }
    fftw_execute(inv);
    fftw_destroy_plan(fwd);
    fftw_destroy_plan(inv);

    DeconOptions o;
    ASSERT_EQ(filt3d(o, v.data(), nx, ny, nz, table.data(), du, nz, nr, 0, nullptr, nullptr,
                     nullptr, 1, "test"),
              0);
    // FFTW transforms are unnormalized: forward and inverse together multiply by the number of
    // voxels.
    const double n = double(nx) * ny * nz;
    for (std::size_t i = 0; i < real.size(); ++i) ASSERT_NEAR(v[i], real[i] / n, 1e-5) << i;
}

TEST(Filt3d, ClearsFrequenciesBeyondTheTable) {
    // Constant plus a Nyquist checkerboard; a short table keeps only the
    // centre, so the checkerboard disappears.
    const int nx = 16, ny = 16, nz = 4, nu = 8, nr = 4;
    std::vector<float> v(std::size_t(nx + 2) * ny * nz);
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x)
                v[(std::size_t(z) * ny + y) * nx + x] = 3.0f + (((x + y) & 1) ? 1.0f : -1.0f);
    std::vector<float> table(std::size_t(nr) * nu, 1.0f);
    DeconOptions o;
    // Four bins of 0.1 end near radius 0.35, while the checkerboard lies at 0.707, in bin 7. What
    // remains is the mean of 3.
    ASSERT_EQ(filt3d(o, v.data(), nx, ny, nz, table.data(), 0.1f, nu, nr, 0, nullptr, nullptr,
                     nullptr, 1, "test"),
              0);
    for (std::size_t i = 0; i < std::size_t(nx) * ny * nz; ++i) ASSERT_NEAR(v[i], 3.0f, 1e-5);
}

// Both calls must return 1 and leave the volume as it was: first with 4 axial values for 6
// sections, then with a radial step of 0. The name passed last appears in the second message.
TEST(Filt3d, RefusesShortPaddingAndZeroStep) {
    DeconOptions o;
    std::vector<float> v = random_volume(8, 8, 6, 1), original = v;
    std::vector<float> table(16 * 8, 1.0f);
    testing::internal::CaptureStderr();
    EXPECT_EQ(filt3d(o, v.data(), 8, 8, 6, table.data(), 0.1f, 4, 16, 0, nullptr, nullptr, nullptr,
                     1, "test"),
              1);
    EXPECT_EQ(filt3d(o, v.data(), 8, 8, 6, table.data(), 0.0f, 8, 16, 0, nullptr, nullptr, nullptr,
                     1, "smoothing"),
              1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("filt3d: image and filter dimension mismatch (nu=4,nz=6)\n"),
              std::string::npos);
    EXPECT_NE(err.find("filt3d/smoothing: invalid pixel size (0.00000). Quitting...\n"),
              std::string::npos);
    EXPECT_EQ(v, original);
}

TEST(Filt3d, RebuildsTheCacheOnlyWhenTheKeyChanges) {
    DeconOptions o;
    // The message that the lambda looks for depends on this level of output.
    o.verbose = 2;
    std::vector<float> v = random_volume(8, 8, 4, 3);
    std::vector<float> table(64 * 8, 1.0f);
    // Reports whether this call rebuilt its filter values. Only the radial step changes between
    // calls, so it is the one part of the key under test.
    auto run = [&](float du) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(filt3d(o, v.data(), 8, 8, 4, table.data(), du, 8, 64, 0, nullptr, nullptr,
                         nullptr, 1, "test"),
                  0);
        return testing::internal::GetCapturedStdout().find("Recalculating filtering values") !=
               std::string::npos;
    };
    // Result ignored: it only brings the cache to a known key, since earlier tests in the same
    // process may have left another one.
    run(0.0123f);
    EXPECT_FALSE(run(0.0123f));
    EXPECT_TRUE(run(0.0456f));
    // Returning to the first step rebuilds again, which shows that only the latest key is kept.
    EXPECT_TRUE(run(0.0123f));
}

// Compares whole buffers bit for bit, so even a change in the order of float additions between
// threads would fail.
TEST(Filt3d, SameBitsForAnyThreadCount) {
    // Above the size where the loops run in parallel.
    const int nx = 68, ny = 44, nz = 13, nu = 32, nr = 60;
    std::vector<float> table(std::size_t(nr) * nu);
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = float(std::exp(-0.01 * double(i)));
    const std::vector<float> input = random_volume(nx, ny, nz, 5);
    DeconOptions o;
    std::vector<float> reference;
    // The thread count is a global OpenMP setting and is restored at the end, so later tests are
    // not affected.
    const int saved = omp_get_max_threads();
    for (int threads : {1, 4, 7}) {
        omp_set_num_threads(threads);
        std::vector<float> v = input;
        ASSERT_EQ(filt3d(o, v.data(), nx, ny, nz, table.data(), 0.03f, nu, nr, 0, nullptr, nullptr,
                         nullptr, 1, "test"),
                  0);
        // The run with one thread comes first and serves as the reference.
        if (reference.empty())
            reference = v;
        else
            EXPECT_EQ(std::memcmp(v.data(), reference.data(), v.size() * sizeof(float)), 0)
                << threads;
    }
    omp_set_num_threads(saved);
}

// Each step of the roll-off is an average whose weights add up to 1, so a constant survives apart
// from rounding. Size 2 takes the branch with fixed weights, the others the Gaussian formula.
TEST(BorderRolloff, ConstantPlaneStaysConstant) {
    for (int l : {2, 5, 16}) {
        const int nx = 48, ny = 40;
        std::vector<float> plane(std::size_t(nx) * ny, 123.5f);
        vBorderRolloff(plane.data(), nx, ny, l);
        for (float v : plane) ASSERT_NEAR(v, 123.5f, 123.5f * 1e-6) << l;
    }
}

TEST(BorderRolloff, EdgesMeetAcrossThePeriodicBorder) {
    const int nx = 64, ny = 64, l = 16;
    std::vector<float> plane(std::size_t(nx) * ny);
    // A ramp is far from periodic: before the roll-off the two ends of a row differ by 3 * 63 =
    // 189.
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) plane[std::size_t(y) * nx + x] = float(x * 3 + y);
    std::vector<float> before = plane;
    vBorderRolloff(plane.data(), nx, ny, l);
    // Leaves out the top and bottom strips, where the blend along Y and the corner smoothing
    // change the rows again.
    for (int y = l; y < ny - l; ++y) {
        const float* row = plane.data() + std::size_t(y) * nx;
        float span = std::fabs(row[0] - row[nx - l]);
        // The last pixel keeps a weight of 0.01 for row[nx - l], so the remaining step is 1 % of
        // the span; 0.011 leaves room for rounding.
        EXPECT_LE(std::fabs(row[0] - row[nx - 1]), 0.011f * span + 1e-3f) << y;
        // The interior is untouched.
        for (int x = l; x < nx - l; ++x) ASSERT_EQ(row[x], before[std::size_t(y) * nx + x]);
    }
}

TEST(BorderRolloff, InvalidSizeFallsBackToSixteen) {
    // Half the shorter side is 24, so the fallback size of 16 is not reduced and both runs use the
    // same size.
    const int nx = 64, ny = 48;
    std::vector<float> base(std::size_t(nx) * ny);
    std::mt19937 rng(9);
    for (float& v : base) v = float(rng() % 1000);
    std::vector<float> expected = base;
    vBorderRolloff(expected.data(), nx, ny, 16);
    // The nearest values outside the valid range of 2 to 64. The result must equal a direct call
    // with 16 exactly, not just closely.
    for (int l : {65, 1}) {
        std::vector<float> plane = base;
        testing::internal::CaptureStderr();
        vBorderRolloff(plane.data(), nx, ny, l);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, std::to_string(l) +
                           " is an invalid border rolloff size. Valid values: 2-64\n"
                           "Continuing with default rolloff size of 16...\n");
        EXPECT_EQ(plane, expected);
    }
}

// At size 2 the general weight formula would divide by zero, so a NaN or infinity here would point
// to the loss of its special case.
TEST(BorderRolloff, SmallestSizeStaysFinite) {
    const int nx = 8, ny = 8;
    std::vector<float> plane(std::size_t(nx) * ny);
    for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = float(i % 7);
    vBorderRolloff(plane.data(), nx, ny, 2);
    for (float v : plane) ASSERT_TRUE(std::isfinite(v));
}

// On a plane of ones the result is the factor itself, i / 17 for the i-th pixel from the border.
TEST(BorderTaper, LinearFactorsAtTheBorder) {
    const int nx = 64, ny = 48, l = 16;
    std::vector<float> plane(std::size_t(nx) * ny, 1.0f);
    vBorderTaper(plane.data(), nx, ny, l);
    auto at = [&](int y, int x) { return plane[std::size_t(y) * nx + x]; };
    const float f = 1.0f / 17.0f;
    // Row 24 lies outside the top and bottom strips, so only the factor along X acts on it.
    EXPECT_NEAR(at(24, 0), f, 1e-6);
    EXPECT_NEAR(at(24, 15), 16.0f * f, 1e-6);
    EXPECT_NEAR(at(24, nx - 1), f, 1e-6);
    // The innermost row of the bottom strip, which mirrors the top one.
    EXPECT_NEAR(at(ny - 16, 30), 16.0f * f, 1e-6);
    EXPECT_EQ(at(24, 16), 1.0f);
    // Corners are reached by both passes, hence the squared factor.
    EXPECT_NEAR(at(0, 0), f * f, 1e-7);
    EXPECT_NEAR(at(ny - 1, nx - 1), f * f, 1e-7);

    // A size of 0 means no taper and must return before anything is scaled.
    std::vector<float> untouched(16, 2.0f);
    vBorderTaper(untouched.data(), 4, 4, 0);
    EXPECT_EQ(untouched, std::vector<float>(16, 2.0f));
}
