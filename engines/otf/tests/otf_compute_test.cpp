// The OTF computation: the 3D transform against FFTW, its refusals and
// diagnostic image, the radial average with its corrections and the
// resolution limits.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ct_test/work_dir.hpp"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "otf/otf_compute.hpp"

namespace {

using Complex = std::complex<double>;

// The diagnostic image goes to the private folder inside this test's folder
// (XDG_RUNTIME_DIR names it).
class OTFComputeTest : public testing::Test {
  protected:
    void SetUp() override { dir_.setenv("XDG_RUNTIME_DIR", dir_.path()); }
    std::string image() const { return dir_.file(".celestor_private/otf3d.lv"); }
    ct_test::WorkDir dir_{"otfc", false, false};
};

TEST_F(OTFComputeTest, TransformEqualsFftwOfTheScaledTentedVolume) {
    const int nxp = 18, nxr = 16, ny = 12, nz = 10;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 5.0);
    std::vector<double> volume(size_t(nxp) * ny * nz, 0.0);
    std::vector<double> in(size_t(nxr) * ny * nz);
    const double sigma = 1.0 / (double(nxp / 2) * ny * nz);
    for (int z = 0; z < nz; ++z) {
        const double tent = std::max(1.0 - std::fabs(nz / 2 - (z + 1)) / (nz / 2), 0.0);
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nxr; ++x) {
                double v = u(rng);
                volume[(size_t(z) * ny + y) * nxp + x] = v;
                in[(size_t(z) * ny + y) * nxr + x] = v * sigma * tent;
            }
    }
    const int nk = nxr / 2 + 1;
    std::vector<fftw_complex> out(size_t(nk) * ny * nz);
    fftw_plan plan = fftw_plan_dft_r2c_3d(nz, ny, nxr, in.data(), out.data(), FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);

    const float spacing[3] = {0.1f, 0.125f, 0.25f};
    otf::FrequencySteps steps;
    // An image of an earlier run is replaced.
    ASSERT_EQ(otf::diagnostic_folder(), dir_.file(".celestor_private"));
    ct_test::write_file(image(), "an earlier image");
    ASSERT_EQ(otf::fft3d(-1, volume.data(), nxp, ny, nz, spacing, steps), 0);
    EXPECT_DOUBLE_EQ(steps.dkx, 1.0 / (nxr * double(0.1f)));
    EXPECT_DOUBLE_EQ(steps.dky, 1.0 / (ny * double(0.125f)));
    EXPECT_DOUBLE_EQ(steps.dkz, 1.0 / (nz * double(0.25f)));

    double worst = 0, largest = 0;
    for (size_t e = 0; e < out.size(); ++e) {
        Complex ref(out[e][0], out[e][1]);
        Complex got(volume[2 * e], volume[2 * e + 1]);
        worst = std::max(worst, std::abs(got - ref));
        largest = std::max(largest, std::abs(ref));
    }
    ASSERT_GT(largest, 0);
    EXPECT_LE(worst / largest, 1e-12);

    // The amplitude image: (nxp/2) x ny x nz, 16-bit, scaled to 15000.
    ASSERT_EQ(IMOpen(8201, image().c_str(), "ro"), 0);
    int size[3], sampling[3], mode = 0;
    float mn, mx, me;
    ASSERT_EQ(IMRdHdr(8201, size, sampling, &mode, &mn, &mx, &me), 0);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(size[0], nk);
    EXPECT_EQ(size[1], ny);
    EXPECT_EQ(size[2], nz);
    EXPECT_NEAR(mx, 15000.0f, 0.01f);
    float dk[3];
    IMRtDel2(8201, &dk[0], &dk[1], &dk[2]);
    EXPECT_FLOAT_EQ(dk[2], float(steps.dkz));
    // Every voxel is 15000 |F| / max |F| cut to an integer; the header holds
    // the scaled smallest, largest and mean amplitudes.
    std::vector<int16_t> plane(size_t(nk) * ny);
    int16_t peak = 0;
    double smallest = 1e300, sum = 0;
    const double scale = 15000.0 / largest;
    for (int z = 0; z < nz; ++z) {
        ASSERT_EQ(IMPosn(8201, z, 0), 0);
        ASSERT_EQ(IMRdSec(8201, plane.data()), 0);
        for (size_t e = 0; e < plane.size(); ++e) {
            const size_t at = size_t(z) * plane.size() + e;
            const double amplitude = std::abs(Complex(out[at][0], out[at][1]));
            smallest = std::min(smallest, amplitude);
            sum += amplitude;
            ASSERT_NEAR(plane[e], amplitude * scale, 1.0) << z << " " << e;
            peak = std::max(peak, plane[e]);
        }
    }
    EXPECT_GE(peak, 14999);  // 15000 times max / max, cut to an integer
    EXPECT_NEAR(mn, smallest * scale, 1e-3);
    EXPECT_NEAR(me, sum / double(out.size()) * scale, 1e-2);
    IMClose(8201);
}

TEST_F(OTFComputeTest, TransformRefusesLargeOrOddVolumes) {
    struct Case {
        int nxp, ny, nz;
    };
    for (Case c : {Case{6, 2, 2050}, Case{7, 4, 4}, Case{6, 3, 4}, Case{6, 4, 5}}) {
        std::vector<double> volume(size_t(c.nxp) * c.ny * c.nz, 1.0);
        const float spacing[3] = {0.1f, 0.1f, 0.2f};
        otf::FrequencySteps steps;
        testing::internal::CaptureStderr();
        EXPECT_EQ(otf::fft3d(-1, volume.data(), c.nxp, c.ny, c.nz, spacing, steps), 255);
        std::string text = testing::internal::GetCapturedStderr();
        EXPECT_EQ(text, c.nz > 2048 ? "Z dimension is too large for the FFT.\n"
                                    : "Unable to calculate FFT of an image with odd dimensions.\n")
            << c.nxp << "x" << c.ny << "x" << c.nz;
        EXPECT_EQ(volume[0], 1.0);
    }
}

// A transformed volume whose values follow a known smooth function of the
// radial index rho and the kz index; its average reproduces that function.
TEST_F(OTFComputeTest, RadialAverageFollowsARotationallySymmetricSpectrum) {
    const int nxp = 34, ny = 32, nz = 16;
    const int nr = otf::radial_rows(nxp, ny);
    ASSERT_EQ(nr, 17);
    otf::FrequencySteps st{0.25, 0.25, 0.5};
    auto f = [](double rho, int i) {
        int kz = std::min(i, 16 - i);
        return std::exp(-rho * rho / 18.0) * std::exp(-kz * kz / 4.0);
    };
    std::vector<double> volume(size_t(nxp) * ny * nz);
    for (int i = 0; i < nz; ++i)
        for (int j = 0; j < ny; ++j)
            for (int k = 0; k < nxp / 2; ++k) {
                double ky = std::min(j, ny - j) * st.dky, kx = k * st.dkx;
                double rho = std::sqrt(kx * kx + ky * ky) / st.dkr();
                size_t e = (size_t(i) * ny + j) * (nxp / 2) + k;
                // A phase that the moduli do not see.
                Complex v = std::polar(f(rho, i), 0.3 * k + 0.2 * j);
                volume[2 * e] = v.real();
                volume[2 * e + 1] = v.imag();
            }
    std::vector<Complex> H;
    std::vector<double> A;
    float out_steps[3];
    otf::TableStats stats;
    ASSERT_EQ(otf::radialaverage(volume.data(), nxp, ny, nz, st, H, A, nr, out_steps, stats, 0.0),
              0);
    EXPECT_FLOAT_EQ(out_steps[0], 0.5f);
    EXPECT_FLOAT_EQ(out_steps[1], 0.25f);
    EXPECT_FLOAT_EQ(out_steps[2], 1.0f);
    ASSERT_EQ(A.size(), size_t(nz) * nr);
    EXPECT_DOUBLE_EQ(stats.max, 1.0);
    for (int i = 0; i < nz; ++i) EXPECT_EQ(A[size_t(nr - 1) * nz + i], 0.0) << i;
    // Rows 1 .. nr - 3 hold the function (row 0 is the extrapolated origin).
    const double scale = A[size_t(1) * nz] / f(1, 0);
    for (int j = 1; j < nr - 2; ++j)
        for (int i : {0, 1, 2, 15})
            EXPECT_NEAR(A[size_t(j) * nz + i], scale * f(j, i), 0.03) << "row " << j << " kz " << i;
}

TEST_F(OTFComputeTest, RadialAverageRefusesInvalidStepsAndSizes) {
    std::vector<double> volume(size_t(8) * 4 * 4, 1.0);
    std::vector<Complex> H;
    std::vector<double> A;
    float out_steps[3];
    otf::TableStats stats;
    struct Case {
        otf::FrequencySteps st;
        int nz, nr;
        const char* message;
    };
    const double inf = std::numeric_limits<double>::infinity();
    for (const Case& c :
         {Case{{-0.5, 0.5, 0.5}, 4, 4, "ERROR: the pixel sizes are invalid.\n"},
          Case{{0.5, 0.5, 0.0}, 4, 4, "ERROR: the pixel sizes are invalid.\n"},
          Case{{inf, 0.5, 0.5}, 4, 4, "ERROR: the pixel sizes are invalid.\n"},
          Case{{0.5, 0.5, 0.5}, 4, 1, "ERROR: the XY image dimensions are invalid.\n"}}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(
            otf::radialaverage(volume.data(), 8, 4, c.nz, c.st, H, A, c.nr, out_steps, stats, 0.0),
            1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    }
}

TEST_F(OTFComputeTest, OriginRuleAndNormalisation) {
    const int nz = 4, nr = 4;
    auto table = [&] {
        std::vector<double> A(size_t(nz) * nr, 0.1);
        A[0] = 7;                 // origin, replaced
        A[size_t(1) * nz] = 0.8;  // kz 0, kr row 1
        A[size_t(2) * nz] = 0.6;  // kz 0, kr row 2
        A[1] = 0.5;               // kz 1, kr row 0
        A[size_t(1) * nz + 1] = 0.4;
        return A;
    };
    // Ratio 0.5: twice the largest neighbour, normalised to 1.
    std::vector<double> A = table();
    otf::TableStats s = otf::scalerealimage(A, nz, nr, 0.5);
    EXPECT_DOUBLE_EQ(A[0], 1.0);
    EXPECT_DOUBLE_EQ(A[size_t(1) * nz], 0.5);
    EXPECT_DOUBLE_EQ(s.max, 1.0);
    EXPECT_DOUBLE_EQ(s.min, 0.1 / 1.6);
    // Ratio 0: extrapolated from kr rows 1 and 2 at kz 0.
    A = table();
    s = otf::scalerealimage(A, nz, nr, 0.0);
    EXPECT_DOUBLE_EQ(A[0], 1.0);
    EXPECT_DOUBLE_EQ(A[size_t(1) * nz], 0.8 / 0.9);
    double sum = 0;
    for (double a : A) sum += a;
    EXPECT_NEAR(s.mean, sum / (nz * nr), 1e-15);

    // A table of one kz position and two kr rows has no further neighbours.
    std::vector<double> tiny{0.0, 0.5};
    otf::scalerealimage(tiny, 1, 2, 0.0);
    EXPECT_DOUBLE_EQ(tiny[0], 1.0);
    EXPECT_DOUBLE_EQ(tiny[1], 0.5 / 0.75);

    // The complex table: magnitude extrapolation, a quotient, or 0.
    auto ctable = [&] {
        std::vector<Complex> H(size_t(nz) * nr, Complex(0.1, 0));
        H[size_t(1) * nz] = Complex(0, 0.8);
        H[size_t(2) * nz] = Complex(0.6, 0);
        return H;
    };
    std::vector<Complex> H = ctable();
    otf::scalecmplximage(H, nz, nr, 0.0);
    EXPECT_NEAR(H[0].real(), 1.0, 1e-15);
    EXPECT_EQ(H[0].imag(), 0.0);
    H = ctable();
    otf::scalecmplximage(H, nz, nr, 0.5);
    EXPECT_NEAR(std::abs(H[0]), 1.0, 1e-15);
    EXPECT_NEAR(H[0].imag(), 1.0, 1e-15);
    H = ctable();
    otf::scalecmplximage(H, nz, nr, -0.5);
    EXPECT_EQ(H[0], Complex(0, 0));
}

TEST_F(OTFComputeTest, NoiseCorrectionsSubtractTheirRegionMeans) {
    // nz = 20: white-noise kz positions 10 .. 12, kr rows 1 .. 2 (nr = 10).
    const int nz = 20, nr = 10;
    std::vector<double> A(size_t(nz) * nr, 5.0);
    for (int j = 0; j < 2; ++j)
        for (int p = 9; p <= 11; ++p) A[size_t(j) * nz + p] = 2.0;
    otf::subtractwhitenoise_d(A, nz, nr);
    EXPECT_DOUBLE_EQ(A[0], 3.0);
    EXPECT_DOUBLE_EQ(A[9], 0.0);
    std::vector<Complex> H(size_t(nz) * nr, Complex(1, 1));
    for (int p = 9; p <= 11; ++p) H[p] = H[nz + p] = Complex(2, -1);
    otf::subtractwhitenoise_z(H, nz, nr);
    EXPECT_EQ(H[0], Complex(-1, 2));

    // Axis-line noise on rows of n = 10: rows 1, 2 lose their mean over
    // positions 4 .. 5; position 1 the mean over rows 9 .. 10; floor at 0.
    const int n = 10;
    std::vector<double> t(size_t(n) * nr, 1.0);
    t[3] = t[4] = 0.5;  // row 1 positions 4, 5
    t[size_t(8) * n] = 0.2;
    t[size_t(9) * n] = 0.4;
    t[size_t(5) * n + 6] = -2;
    otf::rmpixelnoise(t.data(), n, nr);
    EXPECT_DOUBLE_EQ(t[1], 0.5);                  // row 1 minus 0.5
    EXPECT_DOUBLE_EQ(t[0], 1.0 - 0.5 - 0.3);      // and position 1 minus 0.3
    EXPECT_DOUBLE_EQ(t[size_t(1) * n + 1], 0.0);  // row 2 minus its mean 1
    EXPECT_DOUBLE_EQ(t[size_t(4) * n], 0.7);
    EXPECT_DOUBLE_EQ(t[size_t(4) * n + 1], 1.0);
    EXPECT_DOUBLE_EQ(t[size_t(5) * n + 6], 0.0);  // floored
}

TEST_F(OTFComputeTest, ResolutionLimitsFromTheThreshold) {
    const int nz = 16, nr = 20;
    std::vector<double> A(size_t(nz) * nr, 0.0);
    auto at = [&](int pos, int row) -> double& { return A[size_t(row - 1) * nz + (pos - 1)]; };
    for (int row = 1; row <= nr; ++row) {
        at(1, row) = 1.0 - (row - 1) * 0.1;
        for (int pos = 2; pos <= nz; ++pos) at(pos, row) = std::max(1.0 - (pos - 1) * 0.2, 0.0);
    }
    int ikr = 0, ikz = 0;
    otf::calculateresolution(A, nz, nr, 0.35, ikr, ikz);
    EXPECT_EQ(ikr, 7);  // 1 - 0.6 > 0.35 > 1 - 0.7
    EXPECT_EQ(ikz, 4);  // positions 1 .. 4 are >= 0.35
    // A long run in a row inside 1 .. ikr/2 + 6 is capped at nz/2 - 1.
    for (int pos = 1; pos <= nz; ++pos) at(pos, 9) = 1.0;
    otf::calculateresolution(A, nz, nr, 0.35, ikr, ikz);
    EXPECT_EQ(ikr, 9);
    EXPECT_EQ(ikz, 7);
    // Nothing above the threshold: both 1.
    otf::calculateresolution(A, nz, nr, 2.0, ikr, ikz);
    EXPECT_EQ(ikr, 1);
    EXPECT_EQ(ikz, 1);
}

}  // namespace
