// The correction engine: the Chebyshev fit against numpy, the scale,
// bleach and Z-line computations, and whole runs on generated images.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "correction/correction.hpp"
#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"
#include "imwin/imfile.h"

namespace {

using namespace correction;

// Each case writes its points to a text file, lets a Python script fit them and compares the
// coefficients and the fitted values with those of the C++ code. The case {4, 4} has as many
// coefficients as points, the fewest points the fit accepts.
TEST(Chebyshev, WeightedFitAndValuesAgreeWithNumpy) {
    struct Case {
        int k, m;
    };
    for (const Case c : {Case{1, 5}, Case{4, 4}, Case{5, 12}, Case{6, 40}}) {
        SCOPED_TRACE(c.k);
        std::vector<double> x(c.m), y(c.m), w(c.m);
        for (int i = 0; i < c.m; ++i) {
            // The abscissas are spread evenly over -1 to 1, the range on which the polynomials are
            // evaluated: five points give -1, -0.5, 0, 0.5, 1.
            x[i] = c.m > 1 ? -1.0 + 2.0 * i / (c.m - 1) : 0.0;
            y[i] = 1000 * std::exp(0.3 * x[i]) + 40 * std::sin(5 * x[i]) + (i % 3) * 7;
            // The weight is the inverse of 1 % of the value. The values stay well above zero, so
            // the weights are positive, as the fit requires.
            w[i] = 1.0 / (0.01 * y[i]);
        }
        ct_test::WorkDir dir("cheb");
        std::ostringstream text;
        // Seventeen significant digits are enough for a double to be read back unchanged, so both
        // programs fit the same numbers.
        text.precision(17);
        text << c.k << "\n";
        for (int i = 0; i < c.m; ++i) text << x[i] << " " << y[i] << " " << w[i] << "\n";
        ct_test::write_file(dir.file("points.txt"), text.str());
        ASSERT_EQ(
            ct_test::run_program({"/usr/bin/python3", CHEBYSHEV_REFERENCE, dir.file("points.txt")},
                                 dir.file("out.txt")),
            0);
        std::istringstream reference(ct_test::read_file(dir.file("out.txt")));
        std::vector<double> a(c.k);
        ASSERT_TRUE(chebyshev_fit(x.data(), y.data(), w.data(), c.m, c.k, a.data()));
        // The script's output holds the k coefficients first and then one value for each point, so
        // the two loops must read it in this order.
        for (int j = 0; j < c.k; ++j) {
            double expected = 0;
            reference >> expected;
            // The C++ code stores the constant term doubled, so a[0] is halved before it is
            // compared.
            double ours = j == 0 ? a[0] / 2 : a[j];
            // The tolerance is relative for large coefficients but does not go below 1e-9, so a
            // coefficient near zero is not held to an impossible limit.
            EXPECT_NEAR(ours, expected, 1e-9 * std::max(1.0, std::fabs(expected))) << j;
        }
        for (int i = 0; i < c.m; ++i) {
            double expected = 0;
            reference >> expected;
            EXPECT_NEAR(chebyshev_value(a.data(), c.k, x[i]), expected, 1e-9 * expected) << i;
        }
    }
}

// Refused fits must return false, and evaluation outside the range must give 0. The coefficients
// start at 7 so that a write by a refused call would show.
TEST(Chebyshev, FitConditionsAndEvaluationLimits) {
    double x[3] = {-1, 0, 1}, y[3] = {1, 2, 3}, w[3] = {1, 1, 1}, a[4] = {7, 7, 7, 7};
    EXPECT_FALSE(chebyshev_fit(x, y, w, 3, 4, a));  // fewer points than coefficients
    EXPECT_FALSE(chebyshev_fit(x, y, w, 3, 0, a));
    // A single zero weight is enough for the fit to be refused.
    double bad[3] = {1, 0, 1};
    EXPECT_FALSE(chebyshev_fit(x, y, bad, 3, 2, a));
    // Checked after the first three refusals: none of them may have touched the output.
    EXPECT_EQ(a[0], 7);
    double same[3] = {0.5, 0.5, 0.5};
    EXPECT_FALSE(chebyshev_fit(same, y, w, 3, 3, a));  // one distinct abscissa for degree 2
    const double c[3] = {4, 1, 0.5};
    // 1.5 lies outside -1 to 1, where the result is 0 and not an extrapolation.
    EXPECT_EQ(chebyshev_value(c, 3, 1.5), 0.0);
    // The constant term counts half: 4 / 2 = 2.
    EXPECT_EQ(chebyshev_value(c, 1, 0.3), 2.0);
    // The third polynomial is 2x² - 1, so at 0.3 the sum is 2 + 0.3 + 0.5 * (0.18 - 1) = 1.89.
    EXPECT_DOUBLE_EQ(chebyshev_value(c, 3, 0.3), 2 + 0.3 + 0.5 * (2 * 0.09 - 1));
}

// The means grow by a fixed factor per section. Only the rising series may change the factors; for
// the falling and the flat one they must stay exactly 1 and the message must stand at the start of
// stderr.
TEST(Bleach, RisingSeriesIsCorrectedFallingAndFlatAreNot) {
    const int nz = 20;
    struct Case {
        double rate;
        bool applied;
    };
    for (const Case c : {Case{0.01, true}, Case{-0.01, false}, Case{0.0, false}}) {
        SCOPED_TRACE(c.rate);
        std::vector<float> scale(nz, 1.0f);
        std::vector<double> mean(nz);
        for (int z = 0; z < nz; ++z) mean[z] = 500 * std::pow(1 + c.rate, z);
        testing::internal::CaptureStderr();
        BleachFit fit = apply_bleach_correction(scale.data(), mean.data(), nz, 0);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(fit.applied, c.applied);
        EXPECT_EQ(err.find("Photobleaching correction disabled. Best-fit slope is <0") == 0,
                  !c.applied);
        if (c.applied) {
            // The slope is that of the logarithm of the means: ln(1.01) = 0.00995 per section.
            EXPECT_NEAR(fit.slope, 0.00995, 1e-5);
            // Each factor must undo the growth of one section, so neighbouring factors differ by 1
            // / 1.01.
            for (int z = 1; z < nz; ++z) EXPECT_NEAR(scale[z] / scale[z - 1], 1 / 1.01, 1e-5);
        } else {
            for (float s : scale) EXPECT_EQ(s, 1.0f);
        }
    }
}

// Sections of a flat field with one odd pixel at (5, 4).
struct Field {
    int nx = 12, ny = 10, nz = 4;
    std::vector<float> data;
    Field(float odd) : data(std::size_t(12) * 10 * 4, 100.0f) {
        // The odd pixel is at the same place in each section, index 4 * 12 + 5 = 53, which is what
        // makes it a line along Z. Its value is 100 times odd.
        for (int z = 0; z < nz; ++z) data[std::size_t(z) * nx * ny + 4 * nx + 5] = 100 * odd;
    }
    // The returned function refers to this Field through its pointer, so the Field must live as
    // long as the function is used.
    std::function<const float*(int)> sections() {
        return [this](int z) { return data.data() + std::size_t(z) * nx * ny; };
    }
};

// A pixel at 1000 in a field of 100 must be listed for repair with its right neighbour first and
// its left one second.
TEST(ZLine, HotPixelIsRepairedFromItsHorizontalNeighbours) {
    Field f(10.0f);
    std::vector<float> scale(f.nz, 1.0f), gain;
    std::vector<BadPixel> bad;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(zline_test(f.sections(), scale.data(), f.nx, f.ny, f.nz, 2.0, false, gain, bad));
    testing::internal::GetCapturedStdout();
    const std::size_t hot = 4 * 12 + 5;
    // The list is searched and not compared as a whole, so other listed pixels do not make the
    // test fail.
    bool found = false;
    for (const BadPixel& p : bad)
        if (p.pixel == hot) {
            found = true;
            EXPECT_EQ(p.first, hot + 1);
            EXPECT_EQ(p.second, hot - 1);
        }
    EXPECT_TRUE(found);
    // The first 120 values are section 0; the repair is checked with a scale of 1 and no offset,
    // so only the pixel list and the gains can change it.
    std::vector<float> plane(f.data.begin(), f.data.begin() + 120);
    apply_correction(plane.data(), plane.size(), bad, gain, 1.0f, 0.0f);
    EXPECT_LT(plane[hot], 400.0f);
}

// A pixel at 80 in a field of 100 is too weak a deviation to be listed as bad. With smoothing it
// gets the gain 100 / 80 = 1.25; without smoothing the gain stays 1.
TEST(ZLine, DarkPixelGetsItsGainOnlyWithSmoothing) {
    for (bool smoothing : {true, false}) {
        Field f(0.8f);
        std::vector<float> scale(f.nz, 1.0f), gain;
        std::vector<BadPixel> bad;
        EXPECT_TRUE(
            zline_test(f.sections(), scale.data(), f.nx, f.ny, f.nz, 2.0, smoothing, gain, bad));
        EXPECT_TRUE(bad.empty());
        EXPECT_NEAR(gain[4 * 12 + 5], smoothing ? 1.25f : 1.0f, 1e-5);
        EXPECT_EQ(gain[0], 1.0f);  // the border keeps 1.0
    }
}

// A Z series of two wavelengths (528, 610) whose sections alternate in
// brightness.
void write_series(const std::string& path, int nz, int nt, int mode) {
    // Each file helper has its own fixed stream number, so they do not collide.
    const int stream = 9401, nx = 16, ny = 12;
    // A failed ASSERT in a helper only leaves the helper; the calling test goes on but is marked
    // as failed.
    ASSERT_EQ(IMOpen(stream, path.c_str(), "new"), 0);
    IMAlCon(stream, 1);
    ASSERT_EQ(IMCrHdr2(stream, nx, ny, nz, 2, nt, 0, mode), 0);
    const float waves[2] = {528, 610};
    IMAlWav(stream, 2, waves);
    std::vector<float> plane(nx * ny);
    for (int t = 0; t < nt; ++t)
        for (int w = 0; w < 2; ++w)
            for (int z = 0; z < nz; ++z) {
                // The base values run from 40 to 89, odd sections are 1.1 times brighter and the
                // second wavelength is 5 higher. For section 1, wavelength 1 and pixel 0 this is
                // 43 * 1.1 + 5 = 52.3.
                for (int i = 0; i < nx * ny; ++i)
                    plane[i] = float((40 + (i * 7 + z * 3) % 50) * (z % 2 ? 1.1 : 1.0) + w * 5);
                ASSERT_EQ(IMPosnZWT(stream, z, w, t), 0);
                ASSERT_EQ(IMWrSec(stream, plane.data()), 0);
            }
    // These statistics are set by hand, not measured. The run compares the camera offset with the
    // minima 40 and 45, and the case with offset 42 depends on them.
    IMAlWavMMM(stream, 0, 40, 100, 60);
    IMAlWavMMM(stream, 1, 45, 105, 65);
    ASSERT_EQ(IMWrHdr(stream, "series", 0, 40, 105, 62), 0);
    ASSERT_EQ(IMClose(stream), 0);
}

struct Outcome {
    int result = 0;
    std::string out;
};

// Runs the parser and then the correction the way a program would, and returns the result with all
// text printed to stdout.
Outcome correct(const std::string& in, const std::string& out, std::vector<std::string> args) {
    // The program and file names go in before the pointers are taken, because inserting moves the
    // strings and would leave earlier pointers invalid.
    args.insert(args.begin(), {"evenora", in, out});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    CorrectionOptions o;
    // The names are set after the initialization, which clears them; the parser takes the input
    // from input_name and not from the argument list.
    vInitCorrectionOptions(o);
    o.input_name = in;
    o.output_name = out;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Outcome r;
    r.result = iParseCorrectionOptions(o, int(argv.size()), argv.data());
    // When parsing fails the run is skipped and the parser's result is kept.
    if (r.result == 0) r.result = iCorrectImage(o);
    r.out = testing::internal::GetCapturedStdout();
    // The captured stderr is fetched to end the capture, and its text is dropped.
    testing::internal::GetCapturedStderr();
    return r;
}

// Reads one section of the first time point as floats; an empty vector means the file could not be
// opened.
std::vector<float> section_of(const std::string& path, int z, int w) {
    const int stream = 9402;
    std::vector<float> plane;
    if (IMOpen(stream, path.c_str(), "ro") != 0) return plane;
    IMAlCon(stream, 1);
    int nx = 0, ny = 0;
    IMRtXY(stream, &nx, &ny);
    plane.resize(std::size_t(nx) * ny);
    IMPosnZWT(stream, z, w, 0);
    IMRdSec(stream, plane.data());
    IMClose(stream);
    return plane;
}

// Gives -1 when the file cannot be opened, so a missing output differs from any mode the tests
// expect.
int mode_of(const std::string& path) {
    const int stream = 9403;
    int mode = -1;
    if (IMOpen(stream, path.c_str(), "ro") == 0) {
        IMRtMode(stream, &mode);
        IMClose(stream);
    }
    return mode;
}

// Each case builds a series, runs the correction with its arguments and looks for the given text
// anywhere in the output, next to the expected result code.
TEST(CorrectImage, RunsAndRefusals) {
    struct Case {
        const char* what;
        int nz, nt, mode;
        std::vector<std::string> args;
        int result;
        std::vector<std::string> lines;
    };
    // The fields after the name are sections, time points, pixel mode, arguments, result and
    // expected text. In the order cases, 3 becomes 4 in the parser and with 3 sections is cut to
    // 2; the largest int is not incremented and is cut to 2 as well.
    const std::vector<Case> cases = {
        {"single section and time point",
         1,
         1,
         6,
         {},
         1,
         {"Image correction is only necessary for images with more\nthan one Z section or one "
          "time-point.\n"}},
        {"order 3",
         8,
         1,
         6,
         {"-norder=3"},
         0,
         {" Polynomial order............................. 4\n"}},
        {"order limited by the sections",
         3,
         1,
         6,
         {"-norder=3"},
         0,
         {" Polynomial order............................. 2\n"}},
        {"largest order limited by the sections",
         3,
         1,
         6,
         {"-norder=2147483647"},
         0,
         {" Polynomial order............................. 2\n"}},
        {"offset above a minimum",
         4,
         1,
         6,
         {"-camIntensityOffset=42"},
         0,
         {"Passed camera intensity offset 42.000000 is greater than min intensity 40.000000...\n"
          "Resetting all channels to default offset.\n",
          " Intensity offset(s).......................... 0.00 0.00\n"}},
        {"area with three values",
         4,
         1,
         6,
         {"-area=2:5:3"},
         0,
         {" X min and max for normalization.............. 0 15\n",
          " Y min and max for normalization.............. 0 11\n"}},
        {"area with four values",
         4,
         1,
         6,
         {"-area=2:5:3:40"},
         0,
         {" X min and max for normalization.............. 2 5\n",
          " Y min and max for normalization.............. 3 11\n"}},
        {"zero photosensor readings",
         4,
         1,
         6,
         {},
         0,
         {"WARNING: invalid photosensor value (0.000000) at section 0...\n"
          "WARNING: switching to polynomial normalization.\n"}},
        {"photosensor off",
         4,
         1,
         6,
         {"-nophoton"},
         0,
         {" Type of normalization........................ 2\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A directory per case keeps the output of one run from being seen by another.
        ct_test::WorkDir dir("correct");
        const std::string in = dir.file("in.img"), out = dir.file("out.img");
        write_series(in, c.nz, c.nt, c.mode);
        Outcome r = correct(in, out, c.args);
        EXPECT_EQ(r.result, c.result) << r.out;
        for (const std::string& line : c.lines)
            EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    }
}

// The input is written in mode 0 with five sections, enough for the polynomial fit to run, and the
// second wavelength, 610, is passed.
TEST(CorrectImage, EightBitBecomesSigned16AndPassedWavelengthIsCopied) {
    ct_test::WorkDir dir("correct");
    const std::string in = dir.file("in.img"), out = dir.file("out.img");
    write_series(in, 5, 1, 0);
    Outcome r = correct(in, out, {"-pass=610"});
    ASSERT_EQ(r.result, 0) << r.out;
    EXPECT_EQ(mode_of(out), 1);
    EXPECT_NE(r.out.find("Passing wavelength 610.000 (channel 2)...\n"), std::string::npos);
    for (int z = 0; z < 5; ++z) {
        // Passed pixels are compared for exact equality: the 8-bit values fit into signed 16 bits
        // without loss.
        EXPECT_EQ(section_of(out, z, 1), section_of(in, z, 1)) << z;
    }
    // The brighter odd sections of the corrected wavelength are scaled down.
    EXPECT_NE(section_of(out, 1, 0), section_of(in, 1, 0));
}

}  // namespace

namespace {

// One wavelength of nz sections whose mean changes by `rate` per section,
// each with a photosensor reading (`low` at section 3 when not 0).
void write_bleach_series(const std::string& path, int nz, double rate, double reading,
                         double low = 0) {
    // This series has a single wavelength and an extended header, so that the photosensor
    // normalization can be tested.
    const int stream = 9404, nx = 16, ny = 12;
    ASSERT_EQ(IMOpen(stream, path.c_str(), "new"), 0);
    IMAlCon(stream, 1);
    ASSERT_EQ(IMCrHdr2(stream, nx, ny, nz, 1, 1, 0, 6), 0);
    const float wave = 528;
    IMAlWav(stream, 1, &wave);
    // Room for the values of each section must be set up before the loop stores readings in it.
    IMAlExHdrSize(stream, 8, 32, nz);
    std::vector<float> plane(nx * ny);
    for (int z = 0; z < nz; ++z) {
        // The level follows 500 * (1 + rate)^z, the same law as in the bleach test above.
        const double level = 500 * std::pow(1 + rate, z);
        // The pattern varies from 0.9 to 1.1 times the level: pixel 1 of section 0 is 500 * 1.04 =
        // 520.
        for (int i = 0; i < nx * ny; ++i)
            plane[i] = float(level * (0.9 + 0.2 * ((i * 7) % 11) / 10.0));
        ASSERT_EQ(IMPosnZWT(stream, z, 0, 0), 0);
        ASSERT_EQ(IMWrSec(stream, plane.data()), 0);
        // Code 0 is where the run looks for the photosensor reading. A low of 0 means no special
        // section, while a NaN compares unequal to 0 and is therefore stored at section 3.
        IMAlExHdrValueZWT(stream, z, 0, 0, 0, z == 3 && low != 0 ? low : reading);
    }
    IMAlWavMMM(stream, 0, 400, 700, 550);
    ASSERT_EQ(IMWrHdr(stream, "bleach", 0, 400, 700, 550), 0);
    ASSERT_EQ(IMClose(stream), 0);
}

bool bleach_fields(const std::string& path, double* slope) {
    const int stream = 9405;
    if (IMOpen(stream, path.c_str(), "ro") != 0) return false;
    double intercept = 0, chi = 0;
    // All three fit fields must be present, and the slope is handed back for a check of its value.
    const bool found = IMRtFieldDouble(stream, "COR_BlchFitSlp", slope) == 0 &&
                       IMRtFieldDouble(stream, "COR_BlchFitInt", &intercept) == 0 &&
                       IMRtFieldDouble(stream, "COR_BlchFitChi", &chi) == 0;
    IMClose(stream);
    return found;
}

// Checks in the written file that the bleach fields appear only for a rising series, and that a
// bad photosensor reading switches to the polynomial without losing the bleach correction.
TEST(CorrectImage, BleachFitFieldsAndPhotosensorFallbacksInTheFile) {
    struct Case {
        const char* what;
        double rate, low;
        bool fields;
        const char* line;  // expected in the report, or ""
    };
    // A reading of 700 against a reference of 1000 gives the ratio 1.43, above the limit of 1.25,
    // while the NaN is caught earlier, when the reading itself is checked.
    const Case cases[] = {
        {"rising", 0.01, 0, true, " Type of normalization........................ 1\n"},
        {"falling", -0.01, 0, false, ""},
        {"flat", 0.0, 0, false, ""},
        {"one reading 30% low", 0.01, 700, true,
         "WARNING: invalid photosensor values (wrap type A)\n"
         "WARNING: switching to polynomial normalization.\n"},
        {"one reading not a number", 0.01, std::nan(""), true,
         "WARNING: invalid photosensor value (nan) at section 3...\n"
         "WARNING: switching to polynomial normalization.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ct_test::WorkDir dir("bleach");
        const std::string in = dir.file("in.img"), out = dir.file("out.img");
        write_bleach_series(in, 20, c.rate, 1000, c.low);
        // The reference is given so that normal readings of 1000 yield a ratio of exactly 1.
        Outcome r = correct(in, out, {"-refPhotoSen=1000"});
        ASSERT_EQ(r.result, 0) << r.out;
        // An empty expected line means the case has no text to look for, only the fields.
        if (*c.line) {
            EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
        }
        double slope = 0;
        EXPECT_EQ(bleach_fields(out, &slope), c.fields);
        if (c.fields) {
            // The limit is wider than in the direct bleach test, since here the means come from
            // pixels that were stored in a file and normalized first.
            EXPECT_NEAR(slope, 0.00995, 1e-4);
        }
    }
}

// Both memory modes must give exactly the same pixels, although low memory mode reads each section
// again for the later steps.
TEST(CorrectImage, LowMemoryGivesTheSameFile) {
    ct_test::WorkDir dir("lomem");
    const std::string in = dir.file("in.img");
    write_bleach_series(in, 12, 0.02, 1000, 0);
    Outcome whole = correct(in, dir.file("whole.img"), {"-refPhotoSen=1000"});
    Outcome low = correct(in, dir.file("low.img"), {"-refPhotoSen=1000", "-lomem"});
    ASSERT_EQ(whole.result, 0) << whole.out;
    ASSERT_EQ(low.result, 0) << low.out;
    // This line is printed only when whole stacks are kept in memory; its absence shows that
    // -lomem took effect.
    EXPECT_EQ(low.out.find("Reading 3D image data"), std::string::npos);
    for (int z = 0; z < 12; ++z)
        EXPECT_EQ(section_of(dir.file("low.img"), z, 0), section_of(dir.file("whole.img"), z, 0))
            << z;
}

}  // namespace
