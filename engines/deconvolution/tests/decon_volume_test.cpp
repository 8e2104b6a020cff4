// The per-voxel updates and the iteration loop of one volume: method
// switching, smoothing schedule, autoscale and degenerate measurements.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "velquor/decon_engine.hpp"

using namespace velquor;

namespace {

// Sections held in memory.
class MemoryIO : public VolumeIO {
  public:
    // The input starts as one constant value. Tests that need structure overwrite input_ directly,
    // and the output starts at zero.
    MemoryIO(int nx, int ny, int nz, float value)
        : plane_(std::size_t(nx) * ny), input_(plane_ * nz, value), output_(plane_ * nz) {}
    // Sections are packed without row padding, and 0 reports success, so no I/O error arises in
    // these tests.
    int read_plane(int z, float* plane) override {
        std::memcpy(plane, input_.data() + z * plane_, plane_ * sizeof(float));
        return 0;
    }
    int write_plane(int z, const float* plane) override {
        std::memcpy(output_.data() + z * plane_, plane, plane_ * sizeof(float));
        return 0;
    }
    // Declared before the vectors because members are initialized in declaration order and both
    // sizes use it.
    std::size_t plane_;
    std::vector<float> input_, output_;
};

// A small volume with identity filters: every filtering returns its input.
struct Fixture {
    // Border roll-off, pre-filter, stop test and autoscale are switched off here, so each test
    // turns on just what it examines.
    DeconOptions options;
    FilterTables tables;
    DeconVolumes volumes;
    std::vector<IterationInfo> iterations;
    DeconProgress progress;

    explicit Fixture(int nx = 16, int ny = 12, int nz = 4) {
        options.nx = nx;
        options.ny = ny;
        options.nz = nz;
        options.dx = options.dy = 0.1f;
        options.dz = 0.2f;
        options.rolloff = 0;
        options.prefilter_on = 0;
        options.termination_test = 0;
        // Float output, so results are compared without integer rounding; the autoscale test
        // changes this to 6.
        options.output_mode = 2;
        options.autoscale_in_force = 0;
        // Four sections pad to 8, the first power of two above 1.3 * 4 = 5.2.
        const int p = z_padding_for(0, nz), ro = 16;
        EXPECT_TRUE(tables.allocate(p, 4, ro));
        std::size_t table = std::size_t(tables.table_radial) * p, otf = std::size_t(ro) * p;
        // Ones in all four tables make every filter step an identity, which leaves the update
        // rules as the only thing that changes the data.
        std::fill(tables.smoothing.get(), tables.smoothing.get() + table, 1.0f);
        std::fill(tables.prefilter.get(), tables.prefilter.get() + table, 1.0f);
        std::fill(tables.otf.get(), tables.otf.get() + otf, 1.0f);
        std::fill(tables.wiener.get(), tables.wiener.get() + otf, 1.0f);
        // Sixteen bins reach 0.71 cycles per pixel, so no XY frequency lies beyond the table and
        // gets cleared.
        tables.otf_step = 0.71f / float(ro - 1);
        EXPECT_TRUE(DeconVolumes::allocate_one(volumes.work, nx, ny, nz));
        EXPECT_TRUE(DeconVolumes::allocate_one(volumes.observed, nx, ny, nz));
        EXPECT_TRUE(DeconVolumes::allocate_one(volumes.estimate, nx, ny, nz));
        // The callback keeps a pointer to this fixture, so a Fixture must not be copied or moved
        // after construction.
        progress.iteration = [this](const IterationInfo& info) { iterations.push_back(info); };
    }

    // Runs one volume at 525 nm and keeps the printed text in stdout_text for the tests that
    // search it.
    int run(MemoryIO& io, VolumeResult& result) {
        testing::internal::CaptureStdout();
        int rc = deconvolve_volume(options, tables, volumes, io, 525.0f, 0, 0, 0, 0, 0.0f, progress,
                                   result);
        stdout_text = testing::internal::GetCapturedStdout();
        return rc;
    }
    std::string stdout_text;
};

}  // namespace

TEST(DeconUpdate, RatioMethodCasesPerVoxel) {
    struct Case {
        float blurred, observed, estimate, expected;
    } cases[] = {
        {2.0f, 4.0f, 3.0f, 6.0f},         // ratio 2
        {1.0f, 1000.0f, 3.0f, 300.0f},    // ratio capped at 100
        {0.0005f, 0.0002f, 3.0f, 0.25f},  // tiny blur, tiny measurement: the minimum
        {0.0005f, 5.0f, 3.0f, 3.0f},      // tiny blur, real measurement: s E
        {2.0f, 0.1f, 3.0f, 0.25f},        // below the minimum: floored
    };
    for (const Case& c : cases) {
        // A fresh copy, because update_estimate overwrites it while the residual check still needs
        // the blurred value.
        float w = c.blurred;
        double residual = update_estimate(2, 1.0f, &w, &c.observed, &c.estimate, 1, 0, 1, 0.25f);
        EXPECT_FLOAT_EQ(w, c.expected) << c.blurred << " " << c.observed;
        // The residual is the plain difference between measurement and blur, whatever case the
        // update took.
        EXPECT_FLOAT_EQ(float(residual), std::fabs(c.observed - c.blurred));
    }
    // The first-iteration factor scales the blur and the estimate.
    float w = 1.0f, o = 4.0f, e = 1.0f;
    update_estimate(2, 2.0f, &w, &o, &e, 1, 0, 1, 0.0f);
    EXPECT_FLOAT_EQ(w, 4.0f);
}

// At mid-range the gain is 1 and the full difference 8 - 5 = 3 is added to the estimate. At blur 0
// and 10 the gain is 0, so the estimate stays 1 although the differences there are 8 and -2.
TEST(DeconUpdate, AdditiveGainFallsToZeroAtTheRangeEnds) {
    const float observed[] = {8.0f, 8.0f, 8.0f};
    const float estimate[] = {1.0f, 1.0f, 1.0f};
    float w[] = {5.0f, 0.0f, 10.0f};  // middle and both ends of the range 0 .. 10
    // The minimum of -100 lies far below the results, so flooring plays no part.
    update_estimate(1, 1.0f, w, observed, estimate, 3, 0.0, 10.0, -100.0f);
    EXPECT_FLOAT_EQ(w[0], 1.0f + 3.0f);
    EXPECT_FLOAT_EQ(w[1], 1.0f);
    EXPECT_FLOAT_EQ(w[2], 1.0f);
}

// Methods 4 and 3 continue as 2 and 1 from the fourth iteration on, while 2 and 1 keep running
// unchanged.
TEST(DeconVolume, EnhancedMethodsSwitchAfterTheThirdIteration) {
    struct Case {
        int method, later;
    } cases[] = {{4, 2}, {3, 1}, {2, 2}, {1, 1}};
    for (const Case& c : cases) {
        Fixture f;
        f.options.method_requested = c.method;
        f.options.max_iterations = 6;
        // An interval longer than the run keeps smoothing out of the test.
        f.options.smooth_interval = 100;
        MemoryIO io(16, 12, 4, 50.0f);
        VolumeResult result;
        ASSERT_EQ(f.run(io, result), 0);
        ASSERT_EQ(f.iterations.size(), 6u);
        // k counts from 0, so k < 3 covers iterations 1 to 3.
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(f.iterations[k].method, k < 3 ? c.method : c.later) << c.method << " " << k;
        EXPECT_EQ(result.iterations, 6);
    }
}

// Smoothing follows each multiple of the interval except the last iteration: interval 5 with 10
// iterations smooths after 5 but not after 10. An interval of zero or below disables it.
TEST(DeconVolume, SmoothingScheduleAndIterationCount) {
    struct Case {
        int interval, iterations;
        std::vector<int> smoothed;  // 1-based iterations followed by smoothing
    } cases[] = {{5, 10, {5}}, {1, 4, {1, 2, 3}}, {0, 4, {}}, {-3, 3, {}}, {2, 1, {}}};
    for (const Case& c : cases) {
        Fixture f;
        f.options.smooth_interval = c.interval;
        f.options.max_iterations = c.iterations;
        MemoryIO io(16, 12, 4, 20.0f);
        VolumeResult result;
        ASSERT_EQ(f.run(io, result), 0);
        ASSERT_EQ(int(f.iterations.size()), c.iterations) << c.interval;
        std::vector<int> smoothed;
        for (const IterationInfo& info : f.iterations)
            if (info.smoothed) smoothed.push_back(info.iteration);
        EXPECT_EQ(smoothed, c.smoothed) << c.interval;
        // The finishing line must name both the iterations done and those requested.
        char line[64];
        std::snprintf(line, sizeof line, "velquor: finished iterations (%d/%d).\n", c.iterations,
                      c.iterations);
        EXPECT_NE(f.stdout_text.find(line), std::string::npos);
    }
}

// A diverging enhanced update: the OTF halves every frequency but the
// origin and the Wiener table multiplies by 10, so the residual's non-zero
// frequencies grow fourfold per iteration and R rises from the second one.
TEST(DeconVolume, StopRuleEndsWhenTheResidualRisesTwice) {
    struct Case {
        int termination, interval, iterations;
    } cases[] = {{1, 100, 3}, {0, 100, 8}, {1, 2, 4}};
    for (const Case& c : cases) {
        Fixture f;
        const std::size_t otf = std::size_t(f.tables.otf_radial) * f.tables.padding;
        // Element 0 is the origin, kept at 1 so the mean is reproduced exactly. Elsewhere the
        // residual is multiplied by 1 - 0.5 * 10 = -4 in each iteration.
        for (std::size_t i = 0; i < otf; ++i) {
            f.tables.otf[i] = i == 0 ? 1.0f : 0.5f;
            f.tables.wiener[i] = 10.0f;
        }
        f.options.method_requested = 3;
        // Keeps the enhanced method for the whole run; falling back to method 1 would change the
        // growth.
        f.options.enhanced_iterations = 100;
        // A floor this low never acts, so the update stays linear and the growth predictable.
        f.options.minimum_value = -1e30f;
        f.options.max_iterations = 8;
        f.options.termination_test = c.termination;
        f.options.smooth_interval = c.interval;
        MemoryIO io(16, 12, 4, 0.0f);
        // The fixed seed gives the same volume in each case, with whole values from 0 to 99.
        std::mt19937 rng(3);
        for (float& v : io.input_) v = float(rng() % 100);
        VolumeResult result;
        ASSERT_EQ(f.run(io, result), 0);
        EXPECT_EQ(result.iterations, c.iterations) << c.termination << " " << c.interval;
        ASSERT_GE(f.iterations.size(), 3u);
        EXPECT_GT(f.iterations[2].r, f.iterations[1].r);
        EXPECT_GT(f.iterations[1].r, f.iterations[0].r);
    }
}

// A constant volume has equal minimum and maximum, so the intensity range behind the additive gain
// has no width. The result must still be 7, with a finite R, instead of NaN.
TEST(DeconVolume, EqualValuesKeepTheAdditiveGainFinite) {
    Fixture f;
    f.options.method_requested = 1;
    f.options.max_iterations = 3;
    MemoryIO io(16, 12, 4, 7.0f);
    VolumeResult result;
    ASSERT_EQ(f.run(io, result), 0);
    for (float v : io.output_) ASSERT_NEAR(v, 7.0f, 1e-4);
    for (const IterationInfo& info : f.iterations) EXPECT_TRUE(std::isfinite(info.r));
}

// The constant 150000 does not fit 16 bits and is brought to 50000, a factor of 1/3. That factor
// must appear in net_scaling and in the printed line, and the statistics must describe the scaled
// data.
TEST(DeconVolume, AutoscaleBringsTheMaximumIntoUnsigned16) {
    Fixture f;
    f.options.output_mode = 6;
    f.options.autoscale_in_force = 1;
    f.options.max_iterations = 2;
    MemoryIO io(16, 12, 4, 150000.0f);
    VolumeResult result;
    ASSERT_EQ(f.run(io, result), 0);
    EXPECT_NEAR(result.net_scaling, 1.0 / 3.0, 1e-7);
    EXPECT_NE(f.stdout_text.find("Intensity scaled by 0.333333, net scaling=0.333333, "
                                 "WTP=0,0,0...\n"),
              std::string::npos)
        << f.stdout_text;
    for (float v : io.output_) ASSERT_NEAR(v, 50000.0f, 0.5f);
    EXPECT_NEAR(result.maximum, 50000.0f, 0.5f);
    EXPECT_NEAR(result.mean, 50000.0, 0.5);

    // A float output is never scaled.
    Fixture g;
    g.options.autoscale_in_force = 1;  // ignored for float output
    g.options.max_iterations = 1;
    MemoryIO io2(16, 12, 4, 150000.0f);
    ASSERT_EQ(g.run(io2, result), 0);
    EXPECT_EQ(result.net_scaling, 1.0);
    EXPECT_EQ(g.stdout_text.find("Intensity scaled"), std::string::npos);
}

// With nothing measured there is no intensity to relate the residual to, so R takes the fixed
// value 1e8. All four iterations still run and the output stays exactly zero.
TEST(DeconVolume, AllZeroMeasurementGivesTheLargeResidual) {
    Fixture f;
    f.options.max_iterations = 4;
    MemoryIO io(16, 12, 4, 0.0f);
    VolumeResult result;
    ASSERT_EQ(f.run(io, result), 0);
    ASSERT_EQ(f.iterations.size(), 4u);
    for (const IterationInfo& info : f.iterations) EXPECT_EQ(info.r, 1e8);
    EXPECT_EQ(result.last_r, 1e8);
    for (float v : io.output_) ASSERT_EQ(v, 0.0f);
}

// The input of 10 lies below the floor of 30, so each voxel has to be raised, and the reported
// minimum must be the floor itself.
TEST(DeconVolume, MinimumValueFloorsTheResult) {
    Fixture f;
    f.options.minimum_value = 30.0f;
    f.options.max_iterations = 2;
    MemoryIO io(16, 12, 4, 10.0f);
    VolumeResult result;
    ASSERT_EQ(f.run(io, result), 0);
    for (float v : io.output_) ASSERT_GE(v, 30.0f);
    EXPECT_EQ(result.minimum, 30.0f);
}

// The step callback fires once for the pre-filter and once per iteration, 1 + 3 = 4, whereas
// reading the data gives a status text but no step.
TEST(DeconVolume, ProgressCountsIterationsAndPrefiltering) {
    Fixture f;
    f.options.max_iterations = 3;
    f.options.prefilter_on = 1;
    std::vector<std::string> statuses;
    int steps = 0;
    f.progress.status = [&](const std::string& m) { statuses.push_back(m); };
    f.progress.step = [&] { ++steps; };
    MemoryIO io(16, 12, 4, 40.0f);
    VolumeResult result;
    ASSERT_EQ(f.run(io, result), 0);
    EXPECT_EQ(steps, 4);
    std::vector<std::string> expected = {"Reading data from disk...",
                                         "Prefiltering wavelength 525.0...",
                                         "Deconvolving wavelength: 525.0 (iteration 1)...",
                                         "Deconvolving wavelength: 525.0 (iteration 2)...",
                                         "Deconvolving wavelength: 525.0 (iteration 3)..."};
    EXPECT_EQ(statuses, expected);
    // The printed threshold shows that the Z noise filter ran on this volume.
    EXPECT_NE(f.stdout_text.find("Z noise filter threshold=1040.00\n"), std::string::npos);
}

// One voxel for each outcome: replaced, too bright to replace, and in an end section. The
// background of 100 is also the median along Z at the replaced voxel.
TEST(ZNoiseFilter, LowIsolatedValuesTakeTheirZMedian) {
    const int nx = 4, ny = 4, nz = 5;
    std::vector<float> v(std::size_t(nx) * ny * nz, 100.0f);
    auto at = [&](int x, int y, int z) -> float& { return v[(std::size_t(z) * ny + y) * nx + x]; };
    at(1, 1, 2) = 600.0f;   // below the threshold 12 * 8 + 1000: replaced
    at(2, 2, 2) = 5000.0f;  // above it: kept
    at(3, 3, 0) = 600.0f;   // first section: never replaced
    testing::internal::CaptureStdout();
    // Works in place and returns the threshold it applied.
    float threshold = iApplyZNoiseFilter(v.data(), nx, ny, nz);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(threshold, 1096.0f);
    EXPECT_EQ(at(1, 1, 2), 100.0f);
    EXPECT_EQ(at(2, 2, 2), 5000.0f);
    EXPECT_EQ(at(3, 3, 0), 600.0f);
}
