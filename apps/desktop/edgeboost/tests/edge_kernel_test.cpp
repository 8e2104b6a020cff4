// The edge-enhancement kernel against an independent numpy version of the
// same formulas, and how it walks a stack: progress, interrupt, a plane
// that cannot be read.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ct_test/work_dir.hpp"
#include "edge_kernel.hpp"

namespace {

using edgeboost::Result;

// Feeds synthetic stacks to the kernel through in-memory read and write routines and compares what
// comes out with a Python script or with values known in advance. make_stack builds the input,
// enhance runs the kernel and records the planes, progress calls and interrupt checks in an
// Outcome, and reference sends the same data through temporary files to the script. Pixels lie
// with X fastest, then Y, then Z in both results, so they can be compared index by index. The
// later tests use the failure and stop arguments of enhance to pin down where a run ends.
struct Stack {
    int nx, ny, nz;
    std::vector<float> v;
    float* plane(int k) { return v.data() + size_t(k) * size_t(nx) * size_t(ny); }
};

Stack make_stack(int nx, int ny, int nz, unsigned seed) {
    Stack s{nx, ny, nz, {}};
    s.v.resize(size_t(nx) * size_t(ny) * size_t(nz));
    // Seeding on each call makes a stack depend on its arguments alone, not on which tests ran
    // before.
    std::srand(seed);
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                // Edges (a bright square that moves with Z) over noise.
                bool in = x > nx / 4 + z && x < 3 * nx / 4 && y > ny / 3 && y < 2 * ny / 3;
                // Noise runs from 0 to 99.9 in tenths, so pixels lie in 100 to 199.9 outside the
                // square and 900 to 999.9 inside, within the range 100 to 1000 that many cases
                // use.
                float noise = float(std::rand() % 1000) / 10.0f;
                s.v[(size_t(z) * size_t(ny) + size_t(y)) * size_t(nx) + size_t(x)] =
                    (in ? 900.0f : 100.0f) + noise;
            }
    return s;
}

// An empty entry in out means the kernel never wrote that plane, which the interrupt and failure
// tests rely on.
struct Outcome {
    std::vector<std::vector<float>> out;
    int advances = 0, checks = 0;
    Result result;
};

// fail_at is a plane number counted from 0, stop_at_check an interrupt check counted from 1. The
// default -1 matches neither, so the run goes to its end.
Outcome enhance(Stack& s, float lo, float hi, bool arctangent, float f, float zratio,
                int fail_at = -1, int stop_at_check = -1) {
    Outcome run;
    run.out.resize(size_t(s.nz));
    edgeboost::Lut lut;
    edgeboost::BuildLut(lut, lo, hi, arctangent);
    const size_t n = size_t(s.nx) * size_t(s.ny);
    // The routines hold references to locals of this function; that works because Enhance has
    // finished with them before run is returned.
    edgeboost::PlaneIO io;
    io.read = [&](int k, float* plane) {
        if (k == fail_at) return false;
        std::copy(s.plane(k), s.plane(k) + n, plane);
        return true;
    };
    io.write = [&](int k, const float* plane) { run.out[size_t(k)].assign(plane, plane + n); };
    // Counts first and compares afterwards: with stop_at_check = 2 the first check answers false
    // and the second true, and checks then holds 2.
    io.interrupted = [&] { return ++run.checks == stop_at_check; };
    io.advance = [&] { ++run.advances; };
    run.result = edgeboost::Enhance(s.nx, s.ny, s.nz, zratio, f, lut, io);
    return run;
}

// Passes the stack to the script as raw floats without a header, so sizes and parameters travel on
// the command line. The temporary directory object lives until the result has been read back.
std::vector<float> reference(Stack& s, float lo, float hi, bool arctangent, float f, float zratio) {
    ct_test::WorkDir dir{"edg"};
    const std::string in = dir.file("in.raw"), out = dir.file("out.raw");
    FILE* fp = std::fopen(in.c_str(), "wb");
    std::fwrite(s.v.data(), sizeof(float), s.v.size(), fp);
    std::fclose(fp);
    char cmd[1024];
    // Nine significant digits are enough to bring a float back exactly, so the script works with
    // the same limits, fraction and ratio as the kernel.
    std::snprintf(cmd, sizeof cmd, "/usr/bin/python3 %s %s %s %d %d %d %.9g %.9g %d %.9g %.9g",
                  EDGE_REFERENCE_PY, in.c_str(), out.c_str(), s.nx, s.ny, s.nz, double(lo),
                  double(hi), arctangent ? 1 : 0, double(f), double(zratio));
    EXPECT_EQ(std::system(cmd), 0) << cmd;
    std::vector<float> ref(s.v.size());
    fp = std::fopen(out.c_str(), "rb");
    // An empty result makes the caller's size check fail, instead of comparing against zeros.
    if (!fp) return {};
    size_t got = std::fread(ref.data(), sizeof(float), ref.size(), fp);
    std::fclose(fp);
    EXPECT_EQ(got, ref.size());
    return ref;
}

TEST(EdgeBoostKernel, StacksMatchTheNumpyReference) {
    struct Case {
        const char* what;
        int nx, ny, nz;
        float lo, hi, f, zratio;
        bool arctangent;
    };
    // The plane counts take in a single plane, a pair with no middle plane, and stacks with two
    // and three middle planes. The last case puts part of the data outside the table's range.
    const Case cases[] = {
        {"one plane, arctangent", 37, 29, 1, 100, 1000, 0.3f, 3.0f, true},
        {"one plane, linear", 40, 16, 1, 100, 1000, 0.0f, 3.0f, false},
        {"two planes", 31, 22, 2, 100, 1000, 0.3f, 2.5f, true},
        {"five planes", 33, 27, 5, 100, 1000, 0.3f, 3.0f, true},
        {"four planes, range inside the data", 24, 40, 4, 300, 700, 0.6f, 1.5f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Gives each case its own noise: 37 x 29 x 1 is seeded with 37 * 7 + 1 = 260.
        Stack s = make_stack(c.nx, c.ny, c.nz, unsigned(c.nx * 7 + c.nz));
        Outcome run = enhance(s, c.lo, c.hi, c.arctangent, c.f, c.zratio);
        ASSERT_EQ(run.result.end, Result::kDone);
        std::vector<float> ref = reference(s, c.lo, c.hi, c.arctangent, c.f, c.zratio);
        ASSERT_EQ(ref.size(), s.v.size());
        const size_t n = size_t(c.nx) * size_t(c.ny);
        int bad = 0;
        for (int k = 0; k < c.nz; ++k) {
            ASSERT_EQ(run.out[size_t(k)].size(), n) << "plane " << k;
            for (size_t i = 0; i < n; ++i) {
                float want = ref[size_t(k) * n + i], got = run.out[size_t(k)][i];
                // The tolerance is relative, 0.005 for an expected 500, with a floor of 1e-8 for
                // values near 0. bad goes up just for pixels out of tolerance, and the first four
                // of them are printed, so a broken kernel does not flood the log.
                if (std::fabs(got - want) > 1e-5f * std::max(std::fabs(want), 1e-3f) && ++bad < 5)
                    ADD_FAILURE() << "plane " << k << " pixel " << i << ": " << got << " vs "
                                  << want;
            }
        }
        EXPECT_EQ(bad, 0);
    }
}

TEST(EdgeBoostKernel, FractionOneAndFlatDataKeepTheInput) {
    // f = 1 reproduces the input; a constant plane, an empty range and a
    // region too narrow for a gradient all give G = 0, so f x input.
    struct Case {
        const char* what;
        int nx, ny, nz;
        float lo, hi, f;
        bool constant;
    };
    // The constant cases use the range 0 to 1000 so that 250 falls well inside it: the zero
    // gradient then comes from equal neighbours, not from values cut off at an end of the table.
    const Case cases[] = {
        {"fraction 1", 20, 20, 3, 100, 1000, 1.0f, false},
        {"constant plane", 20, 20, 1, 0, 1000, 0.3f, true},
        {"constant stack", 20, 20, 4, 0, 1000, 0.4f, true},
        {"minimum not below maximum", 20, 20, 3, 500, 500, 0.3f, false},
        {"two columns", 2, 20, 1, 100, 1000, 0.3f, false},
        {"two rows", 20, 2, 1, 100, 1000, 0.3f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stack s = make_stack(c.nx, c.ny, c.nz, 5);
        if (c.constant)
            for (float& v : s.v) v = 250;
        Outcome run = enhance(s, c.lo, c.hi, true, c.f, 3.0f);
        ASSERT_EQ(run.result.end, Result::kDone);
        const size_t n = size_t(c.nx) * size_t(c.ny);
        // With G = 0 the weight f + (1 - f) x G is f, so 250 at f = 0.3 becomes 75; with f = 1 the
        // gradient's factor is 0 and the input returns unchanged.
        for (int k = 0; k < c.nz; ++k)
            for (size_t i = 0; i < n; ++i)
                ASSERT_FLOAT_EQ(run.out[size_t(k)][i], c.f * s.plane(k)[i])
                    << "plane " << k << " pixel " << i;
    }
}

TEST(EdgeBoostKernel, ASpacingRatioThatIsNoPositiveNumberCountsAsOne) {
    // A Z spacing of 0 in the header gives the ratio 0, one of 0 in X an
    // infinite one; the Z derivative of equal planes must stay 0, not NaN.
    for (float zratio : {0.0f, std::nanf(""), -3.0f, INFINITY}) {
        SCOPED_TRACE(zratio);
        Stack s = make_stack(20, 20, 4, 7);
        for (float& v : s.v) v = 250;
        Outcome run = enhance(s, 0, 1000, false, 0.3f, zratio);
        ASSERT_EQ(run.result.end, Result::kDone);
        // A NaN equals nothing, itself included, so a single one in the output fails this
        // comparison with 75.
        for (int k = 0; k < s.nz; ++k)
            for (float v : run.out[size_t(k)]) ASSERT_FLOAT_EQ(v, 0.3f * 250) << "plane " << k;
    }
}

TEST(EdgeBoostKernel, ArctangentTableCentresOnTheRange) {
    edgeboost::Lut lut;
    edgeboost::BuildLut(lut, 100, 900, true);
    // The middle rounds to entry 2048, half a step above the curve's centre.
    EXPECT_NEAR(edgeboost::Lookup(lut, 500), 0.5f, 5e-4f);
    // 0.5 + atan(u) / pi gives 0.0628 at u = -5 and 0.9372 at u = 5; the curve is symmetric, so
    // the two ends add up to 1.
    EXPECT_NEAR(edgeboost::Lookup(lut, 100), 0.0628f, 1e-4f);
    EXPECT_NEAR(edgeboost::Lookup(lut, 900), 0.9372f, 1e-4f);
    // Beyond the range the table's ends hold.
    EXPECT_EQ(edgeboost::Lookup(lut, -1e6f), edgeboost::Lookup(lut, 100));
    EXPECT_EQ(edgeboost::Lookup(lut, 1e6f), edgeboost::Lookup(lut, 900));
    // Reuses the filled table, so BuildLut must replace the arctangent entries. The linear table
    // ends at index 4095 times a step of about 1/4095, which is 1 up to rounding.
    edgeboost::BuildLut(lut, 100, 900, false);
    EXPECT_FLOAT_EQ(edgeboost::Lookup(lut, 900), 4095 * 0.00024420026f);
}

TEST(EdgeBoostKernel, StackProgressInterruptAndUnreadablePlane) {
    Stack s = make_stack(16, 16, 5, 9);
    Outcome run = enhance(s, 100, 1000, true, 0.3f, 3.0f);
    EXPECT_EQ(run.result.end, Result::kDone);
    // Five planes have three middle ones and so three interrupt checks; the progress count comes
    // to one more than the checks.
    EXPECT_EQ(run.advances, 4);
    EXPECT_EQ(run.checks, 3);

    // Stopped at the second check: planes 0 to 2 are written, no more.
    run = enhance(s, 100, 1000, true, 0.3f, 3.0f, -1, 2);
    EXPECT_EQ(run.result.end, Result::kInterrupted);
    EXPECT_FALSE(run.out[2].empty());
    EXPECT_TRUE(run.out[3].empty());
    // The middle plane whose check stops the run is written but no longer counted as done: planes
    // 1 and 2 were checked, and just plane 1 advanced the bar.
    EXPECT_EQ(run.advances, 1);

    // Plane 3 cannot be read: the run ends there and names it.
    run = enhance(s, 100, 1000, true, 0.3f, 3.0f, 3);
    EXPECT_EQ(run.result.end, Result::kReadFailed);
    EXPECT_EQ(run.result.plane, 3);
    // Plane 2 needs plane 3 for its Z gradient, so it cannot be written either, although its own
    // data was read.
    EXPECT_TRUE(run.out[2].empty());
    EXPECT_TRUE(run.out[4].empty());

    // A single plane has no neighbours in Z, so its failed read is tested apart from the stacks.
    Stack one = make_stack(16, 16, 1, 9);
    run = enhance(one, 100, 1000, true, 0.3f, 3.0f, 0);
    EXPECT_EQ(run.result.end, Result::kReadFailed);
    EXPECT_EQ(run.result.plane, 0);
    EXPECT_TRUE(run.out[0].empty());
}

}  // namespace
