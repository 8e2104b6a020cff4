// chanalign on generated stacks: bead centroids after zshifter and chanalign
// against their known positions, the section transform against a numpy
// transcription, where the parameters come from, the Z step and cancel.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"
#include "imwin/imfile.h"
#include "section_transform.hpp"
#include "tool_test.hpp"

namespace {

using ct_test::read_file;
using ct_test::write_file;
using tool_test::exists;
// Tests the section transform directly and the chanalign tool as a separate process. The transform
// tests compare with an external model script and with computed spot positions. The tool tests
// write a small generated stack, run the program with chosen options, and read back the image,
// exit code, messages and status file. Each tool test works in its own directory through the
// fixture, and several run the program more than once on the same output name, so there the order
// of the runs matters.
constexpr double kPi = 3.14159265358979323846;

// Gives each test a work directory with a minimal instrument configuration, which the tool must
// find before it will look into a parameter file. Tests that start the program through tool_test
// directly do not pass this base directory; they give -W options, which leave no parameter to look
// up.
class Chanalign : public ::testing::Test {
  protected:
    void SetUp() override {
        base_ = dir_.file("base");
        mkdir(base_.c_str(), 0755);
        mkdir((base_ + "/config").c_str(), 0755);
        write_file(base_ + "/config/VortaDrawerSetup.ini", "[Configuration]\n");
    }
    tool_test::Run chanalign(const std::vector<std::string>& args) {
        return tool_test::run(dir_.path(), "chanalign", args, {"CT_BASE=" + base_});
    }
    std::string file(const std::string& name) const { return dir_.file(name); }

    // Must stay the first member: the paths below are initialised through file(), which reads
    // dir_, and members are initialised in the order of their declaration.
    ct_test::WorkDir dir_{"chanalign", false, false};
    std::string base_;
    std::string input_ = file("in.img"), output_ = file("out.img"), status_ = file("status");
};

// Two channels of 525 and 605 nm; channel w's pixel from `value`.
tool_test::Image two_channels(int nx, int ny, int nz,
                              std::function<double(int, int, int, int)> value) {
    tool_test::Image im;
    im.nx = nx;
    im.ny = ny;
    im.nz = nz;
    im.nw = 2;
    // The wavelengths are the keys by which the tool looks up a channel in the parameter file.
    im.waves = {525, 605};
    // These sizes fix the conversions used throughout the tests: an X or Y shift of 0.1 is one
    // pixel and a Z shift of 0.5 is two planes.
    im.dx = im.dy = 0.1f;
    im.dz = 0.25f;
    im.ext_type = 3;
    im.pixel = [value](int x, int y, int z, int w, int, int) { return value(x, y, z, w); };
    return im;
}

// Checks the matrix against its closed form and the resampled pixels against the model script,
// which receives both arrays as files and the remaining parameters as arguments.
TEST(SectionTransform, AgreesWithTheFormula) {
    ct_test::WorkDir dir("transform", false, false);
    // A fixed seed keeps the pixels the same from run to run, so a failure can be repeated.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> pixel(-50.0f, 200.0f);
    struct Case {
        int sw, sh, rw, rh;
        float cx, cy, sx, sy, scale;
        float px, py, rotation;
    };
    // The cases cover equal sizes, a result whose size and centre differ from the source together
    // with a scale of 0.5, and pixels that are not square.
    const Case cases[] = {
        {24, 24, 24, 24, 12, 12, 1.7f, -0.8f, 1.0f, 0.1f, 0.1f, 1.5f},
        {20, 16, 18, 22, 9, 7, -2.25f, 3.5f, 0.5f, 0.1f, 0.1f, -30.0f},
        {16, 16, 16, 16, 8, 8, 0.5f, 0.5f, 1.0f, 0.1f, 0.13f, 20.0f},
    };
    for (const Case& c : cases) {
        std::vector<float> source(size_t(c.sw) * c.sh), result(size_t(c.rw) * c.rh);
        for (float& v : source) v = pixel(random);
        float m[4];
        vBuildSectionMatrix(c.px, c.py, c.rotation, 90.0f, c.px, c.py, m);
        const double t = c.rotation * kPi / 180;
        // For a 90 degree axis the matrix is a rotation with its off-diagonal terms scaled by the
        // pixel aspect. With 20 degrees and pixels of 0.1 by 0.13, m[1] is -0.342 * 0.1 / 0.13,
        // about -0.263, and m[2] is 0.342 * 1.3, about 0.445.
        EXPECT_NEAR(m[0], std::cos(t), 1e-5);
        EXPECT_NEAR(m[1], -std::sin(t) * c.px / c.py, 1e-5);
        EXPECT_NEAR(m[2], std::sin(t) * c.py / c.px, 1e-5);
        EXPECT_NEAR(m[3], std::cos(t), 1e-5);
        vTransformSection(source.data(), result.data(), c.sw, c.sh, c.rw, c.rh, c.cx, c.cy, c.sx,
                          c.sy, c.scale, m);
        // ASSERT_NE returns from the function it stands in, so the lambda must return void, and a
        // failed open leaves the lambda but not the test.
        auto save = [&](const std::string& path, const std::vector<float>& values) {
            std::FILE* f = std::fopen(path.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fwrite(values.data(), sizeof(float), values.size(), f);
            std::fclose(f);
        };
        save(dir.file("source"), source);
        save(dir.file("result"), result);
        std::vector<std::string> argv{"/usr/bin/python3", TRANSFORM_MODEL, dir.file("source"),
                                      dir.file("result")};
        // The arguments are positional, so this order has to match what the model script reads.
        for (double v : {double(c.sw), double(c.sh), double(c.rw), double(c.rh), double(c.cx),
                         double(c.cy), double(c.sx), double(c.sy), double(c.scale), double(m[0]),
                         double(m[1]), double(m[2]), double(m[3])}) {
            char text[64];
            // Nine significant digits are enough to give back the same float, so the model
            // computes with the very matrix the transform used.
            std::snprintf(text, sizeof text, "%.9g", v);
            argv.push_back(text);
        }
        const std::string log = dir.file("model.log");
        // All cases share one log path; removing it keeps the ok of an earlier case from passing
        // for this one.
        std::remove(log.c_str());
        ct_test::run_program(argv, log);
        EXPECT_EQ(read_file(log), "ok\n") << c.rotation;
    }
}

// Gaussian spots at known sub-pixel positions through the section transform:
// the centroid of the result against where the spot must land. The five-point
// interpolation keeps the first moment exactly for a shift, where every pixel
// has the same phase; under a rotation the phase runs across the spot and the
// change of centre pixel at half a pixel moves the centroid by up to about
// 0.08 pixel (a small angle, the change running through the spot).
TEST(SectionTransform, ShiftsThatAreNotNumbersOrFarAwayGiveEmptySections) {
    // No source position: every result pixel is 0, none is read from the
    // source's edge.
    const int n = 8;
    // Source 7 and result -1 differ from the expected 0, so a pixel taken from the clamped edge
    // and a pixel never written both show up.
    const std::vector<float> source(size_t(n) * n, 7.0f);
    float m[4];
    vBuildSectionMatrix(0.1f, 0.1f, 0.0f, 90.0f, 0.1f, 0.1f, m);
    // NaN fails every comparison, which is why the range test in the transform is written negated.
    // The value 1e30 is finite but far beyond int, so it also checks that the range is tested
    // before the position is converted.
    for (float shift : {NAN, INFINITY, -INFINITY, 1e30f}) {
        std::vector<float> result(size_t(n) * n, -1.0f);
        vTransformSection(source.data(), result.data(), n, n, n, n, 4, 4, shift, 0, 1.0f, m);
        EXPECT_EQ(result, std::vector<float>(size_t(n) * n, 0.0f)) << shift;
    }
}

// Moves a Gaussian spot through the transform and compares the centroid of the result with the
// position computed from the matrix and the shift.
TEST(SectionTransform, SpotCentroidsAgainstTheirTruePositions) {
    const int n = 48;
    const double sigma = 1.5;
    struct Case {
        // Pure shifts must be exact to a thousandth of a pixel, half-pixel shifts included;
        // rotated cases are allowed 0.09 because the interpolation phase varies across the spot.
        float rotation, sx, sy;
        double worst;  // largest centroid error allowed, pixels
    } cases[] = {
        {0, 0.25f, 0, 1e-3},    {0, -0.75f, 1.4f, 1e-3},  {0, 1.3f, 0.1f, 1e-3},
        {0, 0.5f, -0.5f, 1e-3}, {0, 1.5f, 0.1f, 1e-3},    {1.5f, 0.3f, -1.46f, 0.09},
        {5, 0.7f, 0.4f, 0.09},  {-20, -1.2f, 0.6f, 0.09},
    };
    for (const Case& c : cases) {
        float m[4];
        vBuildSectionMatrix(0.1f, 0.1f, c.rotation, 90.0f, 0.1f, 0.1f, m);
        double worst = 0;
        // Fourteen start positions along each axis, 22 to 25.9, so that 196 different sub-pixel
        // phases are tried for each case.
        for (double x0 = 22; x0 < 26; x0 += 0.3)
            for (double y0 = 22; y0 < 26; y0 += 0.3) {
                std::vector<float> source(size_t(n) * n), result(source.size());
                for (int y = 0; y < n; ++y)
                    for (int x = 0; x < n; ++x)
                        source[size_t(y) * n + size_t(x)] = float(
                            100 + 1000 * std::exp(-((x - x0) * (x - x0) + (y - y0) * (y - y0)) /
                                                  (2 * sigma * sigma)));
                vTransformSection(source.data(), result.data(), n, n, n, n, n / 2.0f, n / 2.0f,
                                  c.sx, c.sy, 1.0f, m);
                // Where the spot lands: M about the centre, then the shift.
                const double X = x0 - n / 2.0, Y = y0 - n / 2.0;
                // The forward mapping, while the transform itself goes backwards from result to
                // source. Without rotation and with sx 0.25, a spot at 22 is expected at 22.25.
                const double ex = m[0] * X + m[2] * Y + n / 2.0 + c.sx;
                const double ey = m[1] * X + m[3] * Y + n / 2.0 + c.sy;
                // The window follows the expected position and reaches at least five sigma on each
                // side, so cutting the tails does not noticeably move the centroid.
                const int bx = int(std::lround(ex)), by = int(std::lround(ey));
                double sum = 0, mx = 0, my = 0;
                for (int y = by - 8; y <= by + 8; ++y)
                    for (int x = bx - 8; x <= bx + 8; ++x) {
                        // The constant background passes through the interpolation unchanged and
                        // must come off first, or it would pull the centroid towards the middle of
                        // the window.
                        const double v = result[size_t(y) * n + size_t(x)] - 100.0;
                        sum += v;
                        mx += v * x;
                        my += v * y;
                    }
                // The largest error in either axis over all start positions is kept, and the limit
                // is checked once per case.
                worst = std::max({worst, std::abs(mx / sum - ex), std::abs(my / sum - ey)});
            }
        EXPECT_LE(worst, c.worst) << c.rotation << " " << c.sx << "," << c.sy;
    }
}

// Gaussian beads: channel 1 is channel 0 rotated by 1.5 degrees about the
// section centre, moved by (1.7, -0.8) pixels and by 0.55 um in Z. The beads
// sit where the resampling phase is not close to half a pixel: there the
// five-point interpolation changes its centre pixel and its centroid bias
// reaches about 0.07 pixel.
TEST_F(Chanalign, BeadsLandOnTheirPartnersAfterZShiftAndAlignment) {
    // Runs the two programs in sequence: zshifter undoes the Z move and chanalign undoes the
    // rotation and the X/Y move, after which the beads of both channels should coincide.
    const int n = 64, nz = 32;
    const double sigma = 1.5, theta = 1.5 * kPi / 180, dz = 0.2, z_move = 0.55;
    const double centre = n / 2, move_x = 1.7, move_y = -0.8;
    const std::vector<std::array<double, 3>> beads = {
        {20.3, 22.6, 12.2}, {40.7, 30.1, 14.5}, {30.2, 44.4, 13.1}, {35.8, 8.5, 11.6}};
    // Where a bead of channel 0 appears in channel 1. The Z move is turned into planes, 0.55 / 0.2
    // = 2.75, so the bead at plane 12.2 is found at 14.95.
    auto moved = [&](const std::array<double, 3>& b) {
        const double x = b[0] - centre, y = b[1] - centre;
        return std::array<double, 3>{std::cos(theta) * x - std::sin(theta) * y + centre + move_x,
                                     std::sin(theta) * x + std::cos(theta) * y + centre + move_y,
                                     b[2] + z_move / dz};
    };
    tool_test::Image im = two_channels(n, n, nz, [&](int x, int y, int z, int w) {
        double sum = 0;
        for (const auto& b0 : beads) {
            const auto b = w == 0 ? b0 : moved(b0);
            const double r2 =
                (x - b[0]) * (x - b[0]) + (y - b[1]) * (y - b[1]) + (z - b[2]) * (z - b[2]);
            sum += 1000.0 * std::exp(-r2 / (2 * sigma * sigma));
        }
        return sum;
    });
    im.dz = float(dz);
    tool_test::write_image(input_, im);

    const std::string shifted = file("zs.img");
    tool_test::Run z =
        tool_test::run(dir_.path(), "zshifter", {input_, shifted, "-zShift", "0:0.55"});
    ASSERT_EQ(z.status, 0) << z.err;
    // The inverse of the move: rotation -1.5 degrees in the image's sense,
    // which is chanalign's +1.5, and the shift rotated back.
    const double sx = -(std::cos(theta) * move_x + std::sin(theta) * move_y);
    // With these numbers sx is about -1.678 and sy about 0.844 pixels. They are multiplied by the
    // pixel size of 0.1 for the option. The value word then starts with a minus sign, which is
    // accepted because a valid -W takes the next word as its value.
    const double sy = -(-std::sin(theta) * move_x + std::cos(theta) * move_y);
    char w1[128];
    std::snprintf(w1, sizeof w1, "%.6f:%.6f:1.5:0", sx * 0.1, sy * 0.1);
    tool_test::Run a = chanalign({shifted, output_, "-W1", w1});
    ASSERT_EQ(a.status, 0) << a.out << a.err;
    // No file with this suffix may be left beside the output after a successful run.
    EXPECT_FALSE(exists(output_ + "_zAlign"));

    tool_test::Info info;
    ASSERT_TRUE(tool_test::read_info(output_, info));
    // The Z shift by zshifter costs two planes at the ends, and chanalign, given a Z shift of 0,
    // removes none.
    ASSERT_EQ(info.nz, nz - 2);
    std::vector<std::vector<float>> planes[2];
    for (int w = 0; w < 2; ++w)
        for (int zz = 0; zz < info.nz; ++zz)
            planes[w].push_back(tool_test::read_section(output_, zz, w, 0));
    for (const auto& b : beads) {
        std::array<double, 3> c[2];
        for (int w = 0; w < 2; ++w) {
            double sum = 0, mx = 0, my = 0, mz = 0;
            // Both channels are measured in the window around the channel 0 position, so a bead of
            // channel 1 that was not brought back would give a clearly different centroid.
            const int bx = int(std::lround(b[0])), by = int(std::lround(b[1])),
                      bz = int(std::lround(b[2]));
            for (int zz = bz - 7; zz <= bz + 7; ++zz)
                for (int y = by - 7; y <= by + 7; ++y)
                    for (int x = bx - 7; x <= bx + 7; ++x) {
                        const double v = planes[w][size_t(zz)][size_t(y) * n + size_t(x)];
                        sum += v;
                        mx += v * x;
                        my += v * y;
                        mz += v * zz;
                    }
            c[w] = {mx / sum, my / sum, mz / sum};
        }
        EXPECT_NEAR(c[0][0], b[0], 0.05);
        // Channel is compared with channel here, in Z as well, since their agreement is what the
        // alignment has to deliver.
        EXPECT_NEAR(c[1][0], c[0][0], 0.05) << b[0] << "," << b[1];
        EXPECT_NEAR(c[1][1], c[0][1], 0.05) << b[0] << "," << b[1];
        EXPECT_NEAR(c[1][2], c[0][2], 0.05) << b[0] << "," << b[1];
    }
}

// Channel 0 a ramp, channel 1 a different ramp; 4 planes.
tool_test::Image ramps(int nz = 4) {
    // The weights make every pixel value of the stack distinct: x adds at most 15 and y steps by
    // 20, y adds at most 220 and z steps by 300, and the channels are 5000 apart. A pixel taken
    // from a wrong place, plane or channel therefore cannot match.
    return two_channels(16, 12, nz, [](int x, int y, int z, int w) {
        return 10.0 + x + 20.0 * y + 300.0 * z + 5000.0 * w;
    });
}

// Walks through the sources of the parameters: none, an option, a file, an option overriding a
// file, and a file that cannot be used.
TEST_F(Chanalign, ParametersComeFromOptionsOrTheParameterFile) {
    tool_test::write_image(input_, ramps());
    const std::string params = file("params.dat");
    // The text mixes both comment signs, a blank line, leading blanks and a tab. Its wavelengths,
    // 523 and 607, are each 2 away from the channels' 525 and 605, the largest distance that must
    // still match.
    write_file(params, "# alignment\n! comment\n\n  Cam1\t523 0.2 0 0 0\nCam2 607 0 0 0 0\n");
    const std::string missing_525 = "Error: Alignment parameters for channel 525 not found.\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string err_end;
        int shift0, shift1;  // pixels moved towards higher X
    };
    // In the second case the file would move channel 0 by two pixels; the expected 0 shows that
    // one -W replaces the file for all channels. The -W12 cases show that its value is not
    // consumed: a plain word is passed over, one with a dash is refused as an option.
    const std::vector<Case> cases = {
        {"nothing given", {}, 1, missing_525, 0, 0},
        {"one -W", {"-W1", "0.1:0:0:0", "-configfile", params}, 0, "", 0, 1},
        {"-W12 skips its value", {"-W12", "0.1:0:0:0"}, 0, "", 0, 0},
        {"-W12 then a dash value", {"-W12", "-0.1:0:0:0"}, 1, "", 0, 0},
        {"parameter file within 2 nm", {"-configfile", params}, 0, "", 2, 0},
        {"lower case -w", {"-w1", "0.1:0:0:0"}, 1, "", 0, 0},
    };
    for (const Case& c : cases) {
        // Without this, the output of an earlier case would satisfy or spoil the checks for
        // existence below.
        std::remove(output_.c_str());
        std::vector<std::string> args{input_, output_};
        args.insert(args.end(), c.args.begin(), c.args.end());
        tool_test::Run r = chanalign(args);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
        // An empty expected ending matches any text, so for those cases the exit code and the
        // pixels are what is tested.
        EXPECT_TRUE(r.err.ends_with(c.err_end)) << c.name << ": " << r.err;
        if (c.status != 0) {
            EXPECT_FALSE(exists(output_)) << c.name;
            continue;
        }
        // Taken from the last occurrence to the end, so the message must also be the last thing
        // printed.
        EXPECT_EQ(r.out.substr(r.out.rfind("Finished")), "Finished Alignment\n") << c.name;
        for (int w = 0; w < 2; ++w) {
            const int shift = w == 0 ? c.shift0 : c.shift1;
            std::vector<float> got = tool_test::read_section(output_, 2, w, 0);
            std::vector<float> in = tool_test::read_section(input_, 2, w, 0);
            for (int y = 0; y < 12; ++y)
                for (int x = 0; x < 16; ++x) {
                    // Pixels move towards higher X and the columns left free become 0: with a
                    // shift of 2, columns 0 and 1 are 0 and column 5 holds the input's column 3.
                    const float want = x < shift ? 0.0f : in[size_t(y) * 16 + size_t(x - shift)];
                    ASSERT_NEAR(got[size_t(y) * 16 + size_t(x)], want, 1e-3)
                        << c.name << " w" << w << " x" << x << " y" << y;
                }
        }
    }
    // A line for 522 does not serve 525.
    write_file(params, "Cam1 522 0.2 0 0 0\nCam2 605 0 0 0 0\n");
    tool_test::Run r = chanalign({input_, output_, "-configfile", params});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with(missing_525)) << r.err;
    // Without the instrument configuration the file is not consulted.
    ct_test::remove_tree(base_ + "/config");
    // These wavelengths match exactly, so the refusal can come from the missing configuration
    // alone.
    write_file(params, "Cam1 525 0 0 0 0\nCam2 605 0 0 0 0\n");
    r = chanalign({input_, output_, "-configfile", params});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(exists(output_));
    // Complex pixels are refused before an output is made.
    tool_test::Image complex = ramps();
    complex.mode = 4;
    tool_test::write_image(input_, complex);
    // The -W option supplies all parameters, so the pixel mode is the one reason left for the
    // refusal.
    r = chanalign({input_, output_, "-W1", "0.1:0:0:0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(
        r.err.ends_with("Error: Complex pixels (mode 4) cannot be aligned: " + input_ + "\n"))
        << r.err;
    EXPECT_FALSE(exists(output_));
}

TEST_F(Chanalign, ValuesThatAreNotNumbersAreRefused) {
    tool_test::write_image(input_, ramps());
    struct Case {
        std::string option, value;
    };
    // Besides plain text the cases include values that parse but do not fit: 1e39 exceeds the
    // range of float, and 4294967297 is 2^32 + 1, which would become 1 if it were cut to 32 bits.
    const std::vector<Case> cases = {
        {"W1", "nan:0:0:0"}, {"W1", "0.1:x:0:0"}, {"W0", "0:0:1e39:0"}, {"W1", "0:0:0:inf"},
        {"Z", "1:two"},      {"Z", "4294967297"}, {"T", "0:1:x"},
    };
    for (const Case& c : cases) {
        tool_test::Run r = chanalign({input_, output_, "-" + c.option, c.value});
        EXPECT_EQ(r.status, 1) << c.option << " " << c.value;
        // The message and the usage text go to standard output, and the option is named as it was
        // given, with its channel index.
        EXPECT_TRUE(
            r.out.starts_with("Invalid value for -" + c.option + ": " + c.value + "\nusage: "))
            << r.out;
        EXPECT_FALSE(exists(output_));
    }
}

TEST_F(Chanalign, NonNegativeInputStaysNonNegative) {
    // Sharp spikes on zero: quadratic interpolation undershoots beside them.
    auto spikes = [](double floor_value) {
        return two_channels(16, 16, 2, [floor_value](int x, int y, int, int) {
            // Isolated spikes of 1000 give the interpolation steep edges. The corner pixel alone
            // decides whether the input counts as non-negative.
            if (x == 0 && y == 0) return floor_value;
            return (x % 4 == 1 && y % 4 == 2) ? 1000.0 : 0.0;
        });
    };
    for (double floor_value : {0.0, -1.0}) {
        tool_test::write_image(input_, spikes(floor_value));
        // A third of a pixel and 10 degrees make sure that pixels fall between source positions;
        // whole-pixel shifts would not undershoot.
        tool_test::Run r = chanalign({input_, output_, "-W0", "0.035:0.045:10:0"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<float> plane = tool_test::read_section(output_, 0, 0, 0);
        float lowest = *std::min_element(plane.begin(), plane.end());
        if (floor_value == 0.0)
            EXPECT_GE(lowest, 0.0f);
        else
            EXPECT_LT(lowest, -1.0f);
    }
}

// Three runs on one output name: no relative shift, a shift of two planes, and one too large. The
// last relies on the output left by the second.
TEST_F(Chanalign, ZStep) {
    tool_test::write_image(input_, ramps(6));
    // Equal Z shifts: no second file, the aligned image is the result.
    tool_test::Run r = chanalign({input_, output_, "-W0", "0:0:0:0.5", "-W1", "0:0:0:0.5"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(exists(output_ + "_zAlign"));
    tool_test::Info info;
    ASSERT_TRUE(tool_test::read_info(output_, info));
    EXPECT_EQ(info.nz, 6);

    // Channel 1 two planes up: four planes stay, the output replaced.
    r = chanalign({input_, output_, "-W1", "0:0:0:0.5", "-status_file", status_});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(exists(output_ + "_zAlign"));
    ASSERT_TRUE(tool_test::read_info(output_, info));
    EXPECT_EQ(info.nz, 4);
    EXPECT_EQ(info.titles.back(), "Chromatic Aberration Shifts: 525:0 605:2 ");
    // Whole planes are moved without interpolation loss, so the comparison is exact: the first
    // output plane of channel 1 is its input plane 2.
    EXPECT_EQ(tool_test::read_section(output_, 0, 1, 0), tool_test::read_section(input_, 2, 1, 0));
    EXPECT_EQ(read_file(status_), "100.00\nFinished chanalign");

    // Shifts spanning the whole stack: refused, the earlier output kept.
    r = chanalign({input_, output_, "-W1", "0:0:0:1.5"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the Z shifts span 6 planes, the image has 6"), std::string::npos)
        << r.err;
    EXPECT_TRUE(r.err.ends_with("Error: Image Z alignment process failed\n"));
    // Still 4 planes, as the second run left it: the failure came before anything was put under
    // the output's name.
    ASSERT_TRUE(tool_test::read_info(output_, info));
    EXPECT_EQ(info.nz, 4);
    EXPECT_FALSE(exists(output_ + "_zAlign"));
}

// Sends SIGTERM once the status file shows the Z step at work, when the aligned temporary and the
// new output may both exist. A cancel ends with exit code 1 and its own message.
TEST_F(Chanalign, TermDuringTheZStepRemovesBothFiles) {
    tool_test::write_image(input_, ramps(6));
    tool_test::Run r = tool_test::cancel_at(
        dir_.path(), "chanalign", {input_, output_, "-W1", "0:0:0:0.3", "-status_file", status_},
        status_, "Saving Z-Shifted Image", SIGTERM);
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(exists(output_));
    EXPECT_FALSE(exists(output_ + "_zAlign"));
    EXPECT_EQ(read_file(status_), "0.00\nVorta Align Image Canceled. Output removed.");
}

// SIGQUIT takes the failure path, with exit code 2 and the other message, and strikes during the
// first pass. The signal is named on standard output because the run is verbose.
TEST_F(Chanalign, QuitWhileAligningEndsWithTwo) {
    tool_test::write_image(input_, ramps(6));
    tool_test::Run r = tool_test::cancel_at(
        dir_.path(), "chanalign",
        {input_, output_, "-W1", "0:0:0:0.3", "-status_file", status_, "-verbose"}, status_,
        "Aligning Image Sections...", SIGQUIT);
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(exists(output_));
    EXPECT_EQ(read_file(status_), "0.00\nVorta Align Image Failed. Output removed.");
    EXPECT_NE(r.out.find("Got signal " + std::to_string(SIGQUIT)), std::string::npos);
}

// A refused input, a full disk, a cancel and a kill leave an earlier output
// as it was; the next complete run replaces it.
TEST_F(Chanalign, UnfinishedRunsKeepTheEarlierOutput) {
    tool_test::write_image(input_, ramps(6));
    const std::vector<std::string> args = {input_,      output_,        "-W1",
                                           "0:0:0:0.3", "-status_file", status_};
    std::vector<std::string> missing = args;
    missing[0] = dir_.file("missing.dv");
    // The signal number is captured by value because the returned function runs after this call
    // has ended; the captures by reference are locals of the test and live long enough.
    auto held = [&](int signal_number) {
        return [&, signal_number] {
            std::remove(status_.c_str());  // an earlier run's status must not count
            return tool_test::cancel_at(dir_.path(), "chanalign", args, status_,
                                        "Saving Z-Shifted Image", signal_number);
        };
    };
    auto plain = [&](const std::vector<std::string>& a) {
        // The argument list is copied into the returned function, so it does not depend on the
        // lifetime of the parameter.
        return [&, a] { return tool_test::run(dir_.path(), "chanalign", a); };
    };
    // Each entry names a way to stop a run, the function that does it and the exit status
    // expected. SIGKILL cannot be caught, so in that case no handler of the program can tidy up.
    // The last argument is the complete run that must replace the earlier output.
    tool_test::expect_earlier_output_kept(
        output_,
        {
            {"input refused", plain(missing), 1},
            {"file system full", [&] { return tool_test::with_file_size_limit(1100, plain(args)); },
             1},
            {"SIGQUIT", held(SIGQUIT), 2},
            {"SIGKILL", held(SIGKILL), -1, true},
        },
        plain(args));
}

}  // namespace
