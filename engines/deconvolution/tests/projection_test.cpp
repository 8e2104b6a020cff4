// Projected-section deconvolution on memory: the 2D filter against numpy's
// real FFT pair, the iteration rules, and the error to a known phantom.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"
#include "velquor/decon_engine.hpp"

namespace {

using velquor::DeconOptions;
using velquor::FilterTables;
using velquor::IterationInfo;

constexpr int kOtfAxial = 32, kOtfRadial = 64;
constexpr float kDkz = 0.2f, kDkr = 0.25f;  // per micrometre
constexpr double kSigmaR = 0.8, kSigmaZ = 1.0;

// Options and tables of a run on X x Y sections with a Gaussian 3D OTF.
struct Section {
    DeconOptions o;
    FilterTables t;
    // The order of the calls matters: the derived parameters feed build_filter_tables, and the
    // tables must be allocated before they are filled. Tests that change o afterwards, such as its
    // iteration count or method, keep the tables built here.
    Section(int nx, int ny, int padding = 16) {
        o.nx = nx;
        o.ny = ny;
        o.dx = o.dy = 0.1f;
        o.dz = 0.2f;
        o.z_padding = padding;
        velquor::derive_filter_parameters(o);
        EXPECT_TRUE(t.allocate(padding, kOtfAxial, kOtfRadial));
        velquor::build_filter_tables(o, t);
        std::vector<float> section(std::size_t(kOtfAxial) * kOtfRadial);
        for (int ir = 0; ir < kOtfRadial; ++ir)
            for (int iz = 0; iz < kOtfAxial; ++iz) {
                // Axial index runs fastest and wraps: 0 to 16 are the frequencies themselves and
                // 17 to 31 mirror them, so iz = 31 has the value of iz = 1, 0.2 per micrometre.
                // The Gaussian is even, so the sign can be dropped.
                double fr = ir * kDkr, fz = (iz <= kOtfAxial / 2 ? iz : kOtfAxial - iz) * kDkz;
                section[std::size_t(ir) * kOtfAxial + iz] = float(std::exp(
                    -fr * fr / (2 * kSigmaR * kSigmaR) - fz * fz / (2 * kSigmaZ * kSigmaZ)));
            }
        velquor::resample_otf(o, t, section.data(), kDkz, kDkr, 1.0f);
    }
    // One section deconvolved; every iteration seen.
    std::vector<IterationInfo> run(std::vector<float>& observed, std::vector<float>& estimate) {
        const std::size_t room = (std::size_t(o.nx) + 2) * o.ny;
        observed.resize(room);
        estimate.assign(room, 0.0f);
        std::vector<float> work(room);
        std::vector<IterationInfo> seen;
        int iterations = 0;
        double r = 0;
        // Holds back whatever the engine prints. The capture has to be closed by GetCapturedStdout
        // before another run starts one, since GoogleTest allows a single stdout capture at a
        // time.
        testing::internal::CaptureStdout();
        int rc = velquor::iDeconvolveProjection2D(
            o, observed.data(), estimate.data(), work.data(), t.otf.get(), t.wiener.get(),
            1.0f / float(t.padding), t.otf_step, t.table_step, t.padding, t.otf_radial,
            t.prefilter.get(), t.smoothing.get(), t.table_radial, &iterations, &r,
            [&](const IterationInfo& info) { seen.push_back(info); });
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, 0);
        // Ties the two reports of the engine together: the count it returns must match the number
        // of callbacks, so tests can rely on the size of the returned list.
        EXPECT_EQ(iterations, int(seen.size()));
        return seen;
    }
};

std::vector<float> blob_plane(int nx, int ny, double background = 20) {
    std::vector<float> plane(std::size_t(nx) * ny);
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
            double r2 = (x - nx / 3.0) * (x - nx / 3.0) + (y - ny / 2.0) * (y - ny / 2.0);
            // The last term adds a fixed pattern of 0 to 50 in steps of 5, giving the plane fine
            // detail besides the smooth blob. No random numbers are used, so a second call with
            // the same arguments returns the identical plane.
            plane[std::size_t(y) * nx + x] =
                float(background + 900 * std::exp(-r2 / 18.0) + 5 * ((x * 7 + y * 3) % 11));
        }
    return plane;
}

void write_floats(const std::string& path, const float* v, std::size_t n) {
    // Raw 4-byte floats without a header. The temporary stream is closed at the end of the
    // statement, so the file is complete before the reference script opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(v), n * 4);
}

TEST(Filter2D, ShellAndSumModesAgreeWithNumpy) {
    struct Case {
        int mode;
        const char* table;
    };
    for (const Case c :
         {Case{1, "smoothing"}, Case{1, "prefilter"}, Case{0, "otf"}, Case{0, "wiener"}}) {
        SCOPED_TRACE(c.table);
        const int nx = 48, ny = 40;
        Section s(nx, ny);
        const std::string name = c.table;
        const float* table = name == "smoothing"   ? s.t.smoothing.get()
                             : name == "prefilter" ? s.t.prefilter.get()
                             : name == "otf"       ? s.t.otf.get()
                                                   : s.t.wiener.get();
        // The radial count and step must come from the same family as the table: smoothing and
        // prefilter use the table_ pair, otf and wiener the otf_ pair. A mixed pair would read the
        // table at the wrong radii.
        const int nr = c.mode == 1 ? s.t.table_radial : s.t.otf_radial;
        const float rstep = c.mode == 1 ? s.t.table_step : s.t.otf_step;
        const float zstep = 1.0f / float(s.t.padding);
        std::vector<float> plane = blob_plane(nx, ny);
        ct_test::WorkDir dir("filter2d");
        write_floats(dir.file("plane.f32"), plane.data(), plane.size());
        write_floats(dir.file("table.f32"), table, std::size_t(nr) * s.t.padding);
        char params[256];
        // Nine significant digits are enough to carry a float through text unchanged, so the
        // script works with exactly the steps passed to iFilter2D.
        std::snprintf(params, sizeof params, "%d %d %d %d %d %.9g %.9g\n", nx, ny, s.t.padding, nr,
                      c.mode, double(zstep), double(rstep));
        std::ofstream(dir.file("params.txt")) << params;
        ASSERT_EQ(ct_test::run_program({"/usr/bin/python3", FILTER2D_REFERENCE, dir.path()},
                                       dir.file("reference.log")),
                  0);
        // Starts as zeros, so a missing or empty result file still fails: the largest value is
        // then 0, and the worst difference can't be below a limit of 0.
        std::vector<float> expected(plane.size());
        std::ifstream(dir.file("filtered.f32"), std::ios::binary)
            .read(reinterpret_cast<char*>(expected.data()), expected.size() * 4);

        // Grows the plane only after it was written out and expected was sized from it. For 48 x
        // 40 the buffer goes from 1920 to 2000 floats, and the comparison covers the first 1920.
        plane.resize((std::size_t(nx) + 2) * ny);
        ASSERT_EQ(velquor::iFilter2D(s.o, plane.data(), table, s.t.padding, nr, c.mode, zstep,
                                     rstep, c.table),
                  0);
        float largest = 0, worst = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            largest = std::max(largest, std::fabs(expected[i]));
            worst = std::max(worst, std::fabs(plane[i] - expected[i]));
        }
        EXPECT_LT(worst, 1e-5f * largest) << "largest " << largest;
        // The filter is not the identity on this plane.
        const std::size_t centre = std::size_t(ny / 2) * nx + nx / 3;
        // The filter has overwritten plane, so the unfiltered value comes from a freshly built
        // one. The pixel is the blob's peak, at x = 16, y = 20.
        EXPECT_NE(plane[centre], blob_plane(nx, ny)[centre]);
    }
}

TEST(Projection2D, MethodsOneAndThreeRunTheRatioUpdate) {
    std::vector<float> reference;
    // Method 2 has to come first, because its estimate is the reference for the other two. The
    // comparison is exact, with no tolerance, so the methods must do the same arithmetic.
    for (int method : {2, 1, 3}) {
        Section s(32, 32);
        s.o.method_requested = method;
        s.o.max_iterations = 4;
        std::vector<float> observed = blob_plane(32, 32), estimate;
        s.run(observed, estimate);
        estimate.resize(32 * 32);
        if (method == 2)
            reference = estimate;
        else
            EXPECT_EQ(estimate, reference) << "method " << method;
    }
}

TEST(Projection2D, EnhancedRatioSwitchesAfterTheThirdIteration) {
    Section s(32, 32);
    s.o.method_requested = 4;
    s.o.max_iterations = 6;
    // Longer than the run of 6 iterations, so no multiple of the interval falls inside it and the
    // method switch is seen without periodic smoothing.
    s.o.smooth_interval = 100;
    std::vector<float> observed = blob_plane(32, 32), estimate;
    std::vector<IterationInfo> seen = s.run(observed, estimate);
    std::vector<int> methods;
    for (const IterationInfo& i : seen) methods.push_back(i.method);
    EXPECT_EQ(methods, (std::vector<int>{4, 4, 4, 2, 2, 2}));
    EXPECT_EQ(s.o.method, 2);
}

TEST(Projection2D, ZeroSectionKeepsUnitScaleAndNoResidual) {
    Section s(32, 32);
    s.o.max_iterations = 5;
    std::vector<float> observed(32 * 32, 0.0f), estimate;
    std::vector<IterationInfo> seen = s.run(observed, estimate);
    ASSERT_EQ(seen.size(), 5u);
    for (const IterationInfo& i : seen) {
        // With nothing but zeros, a scale or residual formed as a quotient of sums would be 0/0. A
        // NaN compares unequal to everything and would fail here.
        EXPECT_EQ(i.scale, 1.0f);
        EXPECT_EQ(i.r, 0.0);
    }
    for (int i = 0; i < 32 * 32; ++i) ASSERT_EQ(estimate[i], 0.0f);
}

TEST(Projection2D, SmoothingScheduleIgnoresTheTerminationFlag) {
    std::vector<float> results[2];
    // The flag doubles as the index into results, so its values must stay 0 and 1.
    for (int termination : {1, 0}) {
        Section s(32, 32);
        s.o.termination_test = termination;
        s.o.max_iterations = 7;
        s.o.smooth_interval = 3;
        std::vector<float> observed = blob_plane(32, 32), estimate;
        std::vector<IterationInfo> seen = s.run(observed, estimate);
        ASSERT_EQ(seen.size(), 7u);
        std::vector<int> smoothed;
        for (const IterationInfo& i : seen)
            if (i.smoothed) smoothed.push_back(i.iteration);
        // Iterations 3 and 6 are multiples of the interval; 7 is there because it is the last one.
        EXPECT_EQ(smoothed, (std::vector<int>{3, 6, 7}));
        results[termination] = estimate;
    }
    EXPECT_EQ(results[0], results[1]);
}

TEST(Projection2D, PrefilterRunsOnlyWhenOn) {
    for (int on : {1, 0}) {
        Section s(32, 32);
        s.o.prefilter_on = on;
        s.o.max_iterations = 1;
        const std::vector<float> input = blob_plane(32, 32);
        std::vector<float> observed = input, estimate;
        s.run(observed, estimate);
        observed.resize(input.size());
        // The pre-filter shows up as a change to the observed section itself, so an untouched copy
        // is kept for the comparison. With the filter off, the section must come back bit for bit.
        EXPECT_EQ(observed == input, on == 0) << "pre-filter " << on;
    }
}

// A phantom blurred by FFTW with the in-focus transfer of the Gaussian OTF
// (a Gaussian of kSigmaR per micrometre), with Poisson noise.
TEST(Projection2D, ErrorToThePhantomFallsWithIterations) {
    const int n = 64;
    std::vector<double> truth(n * n, 300.0);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            if ((x - 20) * (x - 20) + (y - 24) * (y - 24) < 25) truth[y * n + x] = 6000;
            if (x >= 36 && x < 50 && y >= 36 && y < 40) truth[y * n + x] = 4000;
            // The features replace the background rather than add to it. These two single pixels
            // lie four columns apart, next to a disc of radius below 5 and a bar of 14 x 4 pixels.
            if ((x == 44 && y == 14) || (x == 48 && y == 14)) truth[y * n + x] = 25000;
        }
    std::vector<double> spatial(truth);
    std::vector<fftw_complex> spectrum(n * (n / 2 + 1));
    // Planning with FFTW_ESTIMATE leaves the arrays alone, so spatial may be filled beforehand. A
    // measuring plan would overwrite the phantom.
    fftw_plan forward = fftw_plan_dft_r2c_2d(n, n, spatial.data(), spectrum.data(), FFTW_ESTIMATE);
    fftw_plan inverse = fftw_plan_dft_c2r_2d(n, n, spectrum.data(), spatial.data(), FFTW_ESTIMATE);
    fftw_execute(forward);
    const double dx = 0.1;
    for (int ky = 0; ky < n; ++ky)
        for (int kx = 0; kx <= n / 2; ++kx) {
            double fy = (ky < n / 2 ? ky : n - ky) / double(n) / dx, fx = kx / double(n) / dx;
            // FFTW's forward and inverse pair multiplies by n * n, which the division takes out.
            // At zero frequency the exponential is 1, so the blur keeps the mean of the phantom.
            double h = std::exp(-(fx * fx + fy * fy) / (2 * kSigmaR * kSigmaR)) / (n * n);
            spectrum[ky * (n / 2 + 1) + kx][0] *= h;
            spectrum[ky * (n / 2 + 1) + kx][1] *= h;
        }
    fftw_execute(inverse);
    fftw_destroy_plan(forward);
    fftw_destroy_plan(inverse);
    std::mt19937 random(7);
    std::vector<float> blurred(n * n);
    // Round-off in the inverse transform can leave values slightly below zero, which a Poisson
    // mean must not be. The fixed seed makes the noise the same on each run.
    for (int i = 0; i < n * n; ++i)
        blurred[i] = float(std::poisson_distribution<int>(std::max(0.0, spatial[i]))(random));

    auto rms = [&](const std::vector<float>& v) {
        double sum = 0;
        // No scale is fitted, so the estimate must also match the phantom's absolute intensity.
        for (int i = 0; i < n * n; ++i) sum += (v[i] - truth[i]) * (v[i] - truth[i]);
        return std::sqrt(sum / (n * n));
    };
    const double blurred_error = rms(blurred);
    std::vector<double> errors;
    for (int iterations : {1, 5, 15}) {
        // Each count runs from a fresh Section and a zeroed estimate, so the three errors belong
        // to separate runs and not to stages of one.
        Section s(n, n);
        s.o.max_iterations = iterations;
        s.o.prefilter_on = 0;
        std::vector<float> observed = blurred, estimate;
        s.run(observed, estimate);
        estimate.resize(n * n);
        errors.push_back(rms(estimate));
    }
    EXPECT_GT(errors[0], errors[1]);
    EXPECT_GT(errors[1], errors[2]);
    EXPECT_LT(errors[2], blurred_error);
    EXPECT_LT(errors[0], blurred_error);
}

}  // namespace
