// VoxelGlance -NoMenu on generated volumes: projections against a numpy ray
// caster, the series' header and statistics read back with a struct/numpy
// reader, the command line and the refused inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ct_test/work_dir.hpp"
#include "imwin/window_pixels.h"
#include "tool_test.hpp"

namespace {

// The exit status covers a missing interpreter as well as a missing module, so either one makes
// the tests that compare against the Python script skip instead of fail.
bool have_numpy() {
    return std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") == 0;
}

// "key v1 v2 ..." lines of the reference script.
std::map<std::string, std::vector<std::string>> runReference(const std::string& args) {
    // The arguments are pasted into a shell command without quoting, so a path containing a space
    // would reach the script as two arguments.
    const std::string cmd = std::string("/usr/bin/python3 ") + VG_REFERENCE_PY + " " + args;
    std::map<std::string, std::vector<std::string>> out;
    FILE* p = popen(cmd.c_str(), "r");
    // The empty map is not silent: the first num() call on it records a failure for the missing
    // key.
    if (!p) return out;
    // fgets splits a line of 4096 characters or more, and the remainder would then be parsed as a
    // line with its own key. Script lines have to stay shorter than this buffer.
    char line[4096];
    while (std::fgets(line, sizeof line, p)) {
        std::istringstream in(line);
        std::string key, word;
        in >> key;
        std::vector<std::string> words;
        while (in >> word) words.push_back(word);
        std::string k = key;
        // Statistics lines repeat once per wavelength, so the wavelength index joins the key:
        // "stored 0 a b c" is filed under "stored0". The index also stays in the words, which puts
        // the first statistic at position 1, not 0. Any other key that appears twice keeps its
        // last line.
        if (key == "stored" || key == "numpy") k = key + (words.empty() ? "" : words[0]);
        out[k] = words;
    }
    // A script that fails is reported here without ending the test, and whatever it printed before
    // that is still returned.
    EXPECT_EQ(pclose(p), 0) << cmd;
    return out;
}

// Reads one word of a reference line as a number. A missing key or position records a failure and
// returns NaN, and since NaN compares false with everything, the caller's own check fails too
// instead of passing on a made-up value. A word that is not numeric reads as 0.
double num(const std::map<std::string, std::vector<std::string>>& m, const std::string& key,
           size_t i = 0) {
    auto it = m.find(key);
    if (it == m.end() || it->second.size() <= i) {
        ADD_FAILURE() << "no " << key << " [" << i << "]";
        return NAN;
    }
    return std::atof(it->second[i].c_str());
}

// Three Gaussian blobs of different brightness and a bright rod, with a
// little seeded noise, in an unsigned 16-bit volume whose outer 3 columns
// and rows and 4 planes are empty.
struct Phantom {
    int nx = 64, ny = 48, nz = 40, nw = 1;
    // Samples are stored with x running fastest, then y, z and wavelength. The constructor and
    // at() both spell out this index, so they must change together.
    std::vector<uint16_t> v;
    Phantom(int nx_, int ny_, int nz_, int nw_ = 1) : nx(nx_), ny(ny_), nz(nz_), nw(nw_) {
        // The seed is fixed, so two phantoms of the same size hold the same samples and separate
        // runs can be compared.
        std::mt19937 rng(20261220);
        std::uniform_int_distribution<int> noise(0, 60);
        v.resize(size_t(nx) * ny * nz * nw);
        // Each row holds the centre as fractions of the x, y and z sizes, then the peak value and
        // the Gaussian width in pixels. In a 64 x 48 x 40 volume the first blob is centred at x
        // 19.2, y 16.8, z 16.
        const double blobs[3][5] = {
            {0.3, 0.35, 0.4, 3000, 6}, {0.65, 0.6, 0.55, 1800, 8}, {0.5, 0.3, 0.7, 900, 5}};
        for (int w = 0; w < nw; ++w)
            for (int z = 0; z < nz; ++z)
                for (int y = 0; y < ny; ++y)
                    for (int x = 0; x < nx; ++x) {
                        double value = 0;
                        // The margins need nz above 8 to leave anything inside: with 8 sections, z
                        // would have to be at least 4 and below 4. The smaller phantoms used below
                        // are therefore all zero, which suits tests that look only at sizes and
                        // refusals.
                        if (x >= 3 && x < nx - 3 && y >= 3 && y < ny - 3 && z >= 4 && z < nz - 4) {
                            for (const auto& b : blobs) {
                                // Distance along z counts double, matching the default spacing of
                                // 0.2 against 0.1 in x and y, so the blobs are round in physical
                                // units and not in voxels.
                                const double dx = x - b[0] * nx, dy = y - b[1] * ny,
                                             dz = 2 * (z - b[2] * nz);
                                value += b[3] * std::exp(-(dx * dx + dy * dy + dz * dz) /
                                                         (2 * b[4] * b[4]));
                            }
                            // The rod runs along x with a cross-section of 3 x 3 voxels. The
                            // divisions are integer ones: for nx = 64 it covers x from 13 to 50.
                            if (std::abs(y - ny / 2) <= 1 && std::abs(z - nz / 2) <= 1 &&
                                x > nx / 5 && x < nx * 4 / 5)
                                value += 3500;
                            // Each further wavelength is dimmer by 0.3 of the first, giving
                            // factors 1, 0.7, 0.4 and 0.1. A fifth would get -0.2, and a negative
                            // value has no defined conversion to uint16_t, so nw must not exceed
                            // 4. The largest possible sum, 9260, fits easily.
                            value = value * (1.0 - 0.3 * w) + noise(rng);
                        }
                        v[((size_t(w) * nz + z) * ny + y) * nx + x] = uint16_t(value);
                    }
    }
    int at(int x, int y, int z, int w) const { return v[((size_t(w) * nz + z) * ny + y) * nx + x]; }
};

class VoxelGlance : public testing::Test {
  protected:
    // Writes the phantom to the fixture's input file unless a path is given. The spacing in x and
    // y is fixed at 0.1, so dz alone sets the Z to X ratio: the default 0.2 gives 2.
    void writePhantom(const Phantom& p, float dz = 0.2f, std::vector<float> waves = {}, int np = 1,
                      const std::string& path = "") {
        tool_test::Image im;
        im.nx = p.nx;
        im.ny = p.ny;
        im.nz = p.nz;
        im.nw = p.nw;
        im.np = np;
        im.mode = 6;
        im.dx = 0.1f;
        im.dy = 0.1f;
        im.dz = dz;
        im.waves = waves;
        im.ext_type = 3;
        // The phantom is captured by reference, which holds because the image is written before
        // this function returns, even when the caller passed a temporary.
        im.pixel = [&p](int x, int y, int z, int w, int, int) { return double(p.at(x, y, z, w)); };
        // Encodes the section, wavelength and time in the value, so a test can tell which input
        // section an output value came from: section 3 of wavelength 1 at time 0 gives 513.
        im.ext_value = [](int code, int z, int w, int t, int) {
            return code == 1 ? 500.0 + z + 10 * w + 100 * t : 0.0;
        };
        tool_test::write_image(path.empty() ? input_ : path, im);
    }
    tool_test::Run glance(std::vector<std::string> args, const std::string& in = "") {
        // The input file goes in front of the options, so callers list options only. The vector is
        // a copy, and the caller's list stays unchanged.
        args.insert(args.begin(), in.empty() ? input_ : in);
        return tool_test::run(dir_.path(), "VoxelGlance", args);
    }
    std::map<std::string, std::vector<std::string>> header(const std::string& path) {
        return runReference("header " + path);
    }

    // The working directory has to be declared before the two paths, since members are initialised
    // in declaration order and both paths are built from it.
    ct_test::WorkDir dir_{"vglance", false, false};
    std::string input_ = dir_.file("in.img"), output_ = dir_.file("out.img");
};

TEST_F(VoxelGlance, ProjectionsMatchAnIndependentRayCaster) {
    if (!have_numpy()) GTEST_SKIP() << "numpy is not installed";
    writePhantom(Phantom(64, 48, 40));
    // The code and nearest fields are handed to the reference script, and the last four are the
    // limits on its results. The output is in bytes, so a limit of 255 on a difference, or of 0 on
    // a fraction, switches that check off for the row.
    struct Case {
        const char *method, *quality;
        int code, nearest;
        double max_diff, min_equal, min_within1, max_rms;
    };
    // The rows are judged differently: Max Intensity at Best may be off by at most 1 anywhere,
    // Additive is held only to an rms of 0.5, Progressive at Best needs 99% of pixels within 1,
    // and the Better rows need 99.9% of pixels identical.
    const Case cases[] = {
        {"MaxIntensity", "Best", 1, 0, 1.0, 0.995, 1.0, 1.0},
        {"Additive", "Best", 0, 0, 255, 0.0, 0.0, 0.5},
        {"Progressive", "Best", 2, 0, 255, 0.0, 0.99, 255},
        {"MaxIntensity", "Better", 1, 1, 255, 0.999, 0.0, 255},
        {"Progressive", "Better", 2, 1, 255, 0.999, 0.0, 255},
    };
    for (const Case& c : cases) {
        const tool_test::Run r =
            glance({"-NoMenu", "-Output", output_, "-WaveSpecs", "0:100:3600:1:0", "-Method",
                    c.method, "-Quality", c.quality, "-Frames", "1", "-StartAngle", "30:20:0",
                    "-ProgressiveThreshold", "20"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        // The script gets the same intensity range, angles, threshold and spacing that were given
        // to the program above. A change to one list must be made in the other, or the two render
        // different views.
        auto m =
            runReference("raycast " + input_ + " " + output_ + " 0 " + std::to_string(c.code) +
                         " " + std::to_string(c.nearest) + " 1 30 20 0 20 100 3600 0.1 0.1 0.2");
        SCOPED_TRACE(std::string(c.method) + " " + c.quality);
        EXPECT_LE(num(m, "maxdiff"), c.max_diff);
        EXPECT_GE(num(m, "equal"), c.min_equal);
        EXPECT_GE(num(m, "within1"), c.min_within1);
        EXPECT_LE(num(m, "rms"), c.max_rms);
    }
}

TEST_F(VoxelGlance, IdentityViewEqualsTheMaximumAlongZ) {
    if (!have_numpy()) GTEST_SKIP() << "numpy is not installed";
    // A dz of 0.1 equals the x and y spacing, so the voxels are cubes. With no rotation, the test
    // then demands an exact match at both qualities.
    writePhantom(Phantom(64, 48, 40), 0.1f);
    for (const char* quality : {"Best", "Good"}) {
        const tool_test::Run r = glance({"-NoMenu", "-Output", output_, "-WaveSpecs",
                                         "0:100:3600:1:0", "-Quality", quality, "-Frames", "1"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::string kind = std::string(quality) == "Best" ? "best" : "good";
        auto m = runReference("identity " + input_ + " " + output_ + " 0 " + kind + " 100 3600");
        EXPECT_EQ(num(m, "maxdiff"), 0.0) << quality;
    }
}

TEST_F(VoxelGlance, SeriesHeaderFieldsAndStatistics) {
    if (!have_numpy()) GTEST_SKIP() << "numpy is not installed";
    writePhantom(Phantom(32, 24, 20, 2), 0.2f, {520, 600});
    struct Case {
        std::vector<std::string> args;
        int frames, waves, sequence, axis;
        double step;
        // Additive projections hold fractions that the byte output drops;
        // the statistics are those of the projections.
        double tolerance = 1e-3;
    };
    // A half turn includes both ends, so 15 frames make 14 steps of 180 / 14 = 12.857 degrees. A
    // full turn leaves out the end that would repeat the start: 360 / 15 = 24, and 360 / 4 = 90.
    // Turns about Y are recorded as negative. A run without rotation has axis code 3 and step 0.
    // Rows without -Frames expect 15 frames.
    const Case cases[] = {
        {{"-Rotation", "180Y", "-WaveSpecs", "1:0:4000:1:0"}, 15, 1, 0, 2, -12.857},
        {{"-Rotation", "360X", "-Quality", "Good"}, 15, 2, 1, 1, 24.0},
        {{"-Rotation", "360Y", "-Frames", "4", "-Method", "Additive"}, 4, 2, 1, 2, -90.0, 1.0},
        {{"-Frames", "1"}, 1, 2, 1, 3, 0.0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-NoMenu", "-Output", output_};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const tool_test::Run r = glance(args);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        auto h = header(output_);
        SCOPED_TRACE(c.args[1]);
        // S for 32 x 24 x 20 with Z spacing twice X: sqrt(1024 + 576 + 1600)
        // rounded down, then up to a multiple of 4.
        const int S = 56;
        EXPECT_EQ(num(h, "size", 0), S);
        EXPECT_EQ(num(h, "size", 1), S);
        EXPECT_EQ(num(h, "size", 2), c.frames);
        EXPECT_EQ(num(h, "mode"), 0);
        EXPECT_EQ(num(h, "waves"), c.waves);
        EXPECT_EQ(num(h, "waves", 4), c.sequence);
        EXPECT_EQ(num(h, "origin", 0), 0);
        EXPECT_EQ(num(h, "fields", 0), 1);       // image type
        EXPECT_EQ(num(h, "fields", 2), c.axis);  // rotation axis
        // The Z to X spacing ratio is 2 here, so the expected depth is 56 / 2 = 28.
        EXPECT_EQ(num(h, "fields", 3), S / 2);   // depth: S / sz
        EXPECT_NEAR(num(h, "fields", 4), c.step, 0.011);
        for (int w = 0; w < c.waves; ++w) {
            const std::string k = std::to_string(w);
            // Position 0 is the wavelength index, so the statistics start at 1. The header's
            // figures are compared with those the script computes from the pixels.
            EXPECT_NEAR(num(h, "stored" + k, 1), num(h, "numpy" + k, 1), c.tolerance) << w;
            EXPECT_NEAR(num(h, "stored" + k, 2), num(h, "numpy" + k, 2), c.tolerance) << w;
        }
        EXPECT_NEAR(num(h, "stored0", 3), num(h, "numpy0", 3), c.tolerance);
        // Every row expects 510. The last output wavelength comes from input slot 1 in each case:
        // either it is the only one selected by -WaveSpecs, or it is the second of two. The
        // section part is 0, so even the last frame carries the value of the input's first
        // section.
        EXPECT_EQ(tool_test::ext_value(output_, 1, c.frames - 1, c.waves - 1, 0),
                  500.0 + 10 * (c.waves == 1 ? 1 : c.waves - 1));
    }
}

// A pixel spacing that is not a positive number counts as 1, as 0 does: the
// projection is sized from finite scales.
TEST_F(VoxelGlance, SpacingsThatAreNoPositiveNumberCountAsOne) {
    if (!have_numpy()) GTEST_SKIP() << "numpy is not installed";
    // Zero, NaN, a negative number and infinity are refused by different comparisons, so a single
    // test such as dz <= 0 would let NaN and infinity through.
    for (float dz : {0.0f, std::nanf(""), -0.2f, INFINITY}) {
        SCOPED_TRACE(dz);
        writePhantom(Phantom(16, 12, 8), dz);
        const tool_test::Run r = glance({"-NoMenu", "-Output", output_, "-Frames", "1"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        auto h = header(output_);
        // sqrt(16^2 + 12^2 + (8 x 1 / 0.1)^2) = 82.46, up to a multiple of 4.
        EXPECT_EQ(num(h, "size", 0), 84);
        EXPECT_EQ(num(h, "size", 1), 84);
        // The ratio is 1 / 0.1 = 10, and 84 / 10 is cut down to 8.
        EXPECT_EQ(num(h, "fields", 3), 8);  // depth: S / sz
    }
}

// A spacing ratio that would make the S x S frames larger than a section
// can be is refused before anything is sized by it.
TEST_F(VoxelGlance, SpacingThatMakesFramesTooLargeIsRefused) {
    // The first spacing gives a huge but finite ratio of about 1e7. The second, divided by 0.1,
    // exceeds the largest float, so the size check has to cope with infinity as well.
    for (float dz : {1.0e6f, 3.0e38f}) {
        SCOPED_TRACE(dz);
        writePhantom(Phantom(16, 12, 8), dz);
        const tool_test::Run r = glance({"-NoMenu", "-Output", output_, "-Frames", "1"});
        EXPECT_EQ(r.status, 255) << r.out << r.err;
        EXPECT_NE(r.out.find("makes frames too large\nfor Volume Viewing."), std::string::npos)
            << r.out << r.err;
        EXPECT_FALSE(tool_test::exists(output_));
    }
}

TEST_F(VoxelGlance, RotationStepsReachTheirEndAngle) {
    writePhantom(Phantom(32, 24, 20), 0.2f);
    const std::string last = dir_.file("last.img");
    // The last of 15 frames should land on the full half turn, 14 steps from the start. It is
    // compared with a single frame started at -180 about Y, the sign that the series header
    // records for this rotation.
    const tool_test::Run series =
        glance({"-NoMenu", "-Output", output_, "-Rotation", "180Y", "-Frames", "15"});
    ASSERT_EQ(series.status, 0) << series.err;
    const tool_test::Run single =
        glance({"-NoMenu", "-Output", last, "-StartAngle", "0:-180:0", "-Frames", "1"});
    ASSERT_EQ(single.status, 0) << single.err;
    const std::vector<float> a = tool_test::read_section(output_, 14, 0, 0);
    const std::vector<float> b = tool_test::read_section(last, 0, 0, 0);
    // This has to end the test on a mismatch, because the loop below indexes both vectors by the
    // length of the first.
    ASSERT_EQ(a.size(), b.size());
    size_t close = 0;
    // Up to 1% of the pixels may differ by more than one grey level, so small differences between
    // stepping to an angle and starting at it do not fail the test.
    for (size_t i = 0; i < a.size(); ++i) close += std::fabs(a[i] - b[i]) <= 1.0f;
    EXPECT_GE(double(close) / double(a.size()), 0.99);
    // 360 about X in 15 steps never comes back to the first orientation.
    ASSERT_EQ(glance({"-NoMenu", "-Output", output_, "-Rotation", "360X"}).status, 0);
    const std::vector<float> first = tool_test::read_section(output_, 0, 0, 0);
    // The last frame stands at 14 x 24 = 336 degrees, so each later frame must differ from the
    // first in at least one pixel.
    for (int f = 1; f < 15; ++f) EXPECT_NE(tool_test::read_section(output_, f, 0, 0), first) << f;
}

TEST_F(VoxelGlance, CommandLine) {
    writePhantom(Phantom(24, 20, 12, 3), 0.2f, {450, 520, 600});
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* text;  // in standard output or error
        int waves;         // of the output, -1: no output
    };
    // A missing value is reported by the option's name, a bad one by the value itself. A
    // -WaveSpecs value needs five fields, and its slot must exist, so 5 is refused for a
    // three-wavelength input. Repeating the option adds wavelengths, and leaving it out renders
    // all three.
    const Case cases[] = {
        {{"-help"}, 0, "Usage:", -1},
        {{"-NoMenu", "-Bogus"}, 255, "Unrecognized command line arguments", -1},
        {{"-NoMenu", "-Rotation", "12:x"}, 255, "Improper Rotation specification: 12:x", -1},
        {{"-NoMenu", "-Frames"}, 255, "Improper option value: -Frames", -1},
        {{"-NoMenu", "-Frames", "0"}, 255, "Improper option value: 0", -1},
        {{"-NoMenu", "-WaveSpecs", "1:0:100"}, 255, "Improper option value: 1:0:100", -1},
        {{"-NoMenu", "-WaveSpecs", "5:0:100:1:0"}, 255, "Improper option value: 5:0:100:1:0", -1},
        {{"-NoMenu", "-Output", "OUT", "-WaveSpecs", "2:0:4000:1:0"}, 0, "", 1},
        {{"-NoMenu", "-Output", "OUT", "-WaveSpecs", "2:0:4000:1:0", "-WaveSpecs", "0:0:4000:1:0"},
         0,
         "",
         2},
        {{"-NoMenu", "-Output", "OUT"}, 0, "", 3},
        {{"-NoMenu", "-Output", "OUT", "-Frames", "1", "-Quality", "nonsense"}, 0, "", 3},
        {{"-NoMenu", "-Output", "OUT", "-Frames", "2", "-Method", "volpack"}, 0, "", 3},
    };
    for (const Case& c : cases) {
        // The previous case may have left an output file, which would defeat the check that a
        // refused run writes none.
        std::remove(output_.c_str());
        std::vector<std::string> args = c.args;
        for (std::string& a : args)
            if (a == "OUT") a = output_;
        const tool_test::Run r = glance(args);
        SCOPED_TRACE(args.size() > 1 ? args[1] : args[0]);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.text), std::string::npos) << r.out << r.err;
        // A refused command line prints the usage text on standard output along with its message.
        if (c.status != 0) {
            EXPECT_NE(r.out.find("Usage:"), std::string::npos);
        }
        tool_test::Info info;
        if (c.waves < 0) {
            EXPECT_FALSE(tool_test::exists(output_));
            continue;
        }
        ASSERT_TRUE(tool_test::read_info(output_, info));
        EXPECT_EQ(info.nw, c.waves);
    }
    // The main window needs a session; -NoMenu runs on files without one.
    const tool_test::Run alone = glance({"-Output", output_});
    EXPECT_EQ(alone.status, 255);
    EXPECT_NE(alone.err.find("Celestor must be running\n"), std::string::npos) << alone.err;
    // Only slot 2 rendered: the output's wavelength is the input's third.
    ASSERT_EQ(glance({"-NoMenu", "-Output", output_, "-WaveSpecs", "2:0:4000:1:0"}).status, 0);
    tool_test::Info info;
    ASSERT_TRUE(tool_test::read_info(output_, info));
    // The size is asserted first because the next line reads element 0.
    ASSERT_EQ(info.waves.size(), 1u);
    EXPECT_EQ(info.waves[0], 600.0f);
    EXPECT_EQ(info.nz, 15);
    // An unknown method renders Max Intensity, an unknown quality keeps Best.
    const std::string mip = dir_.file("mip.img");
    // This is the baseline for the fallback run that follows. Apart from method and quality, the
    // options of both runs must stay equal for their frames to match exactly.
    ASSERT_EQ(glance({"-NoMenu", "-Output", mip, "-Method", "MaxIntensity", "-Quality", "Best",
                      "-Frames", "2", "-WaveSpecs", "0:0:4000:1:0"})
                  .status,
              0);
    ASSERT_EQ(glance({"-NoMenu", "-Output", output_, "-Method", "foo", "-Quality", "bar", "-Frames",
                      "2", "-WaveSpecs", "0:0:4000:1:0"})
                  .status,
              0);
    for (int f = 0; f < 2; ++f)
        EXPECT_EQ(tool_test::read_section(output_, f, 0, 0), tool_test::read_section(mip, f, 0, 0));
}

TEST_F(VoxelGlance, RefusedInputs) {
    struct Case {
        int nz, np;
        std::vector<float> waves;
        std::vector<std::string> extra;
        const char* text;
    };
    // Each row breaks one condition: a single section, two panels, or the RGB/Opacity method on an
    // input without the blend wavelengths. The last has 6 sections and one panel, so that the
    // earlier refusals do not hide it.
    const Case cases[] = {
        {1,
         1,
         {},
         {},
         "The image file must contain more than one\nZ section to do Volume Viewing."},
        {4, 2, {}, {}, "Image files containing panels are not\ncompatible for Volume Viewing."},
        {6,
         1,
         {},
         {"-Method", "RGBOpacity"},
         "Input image must be created with the\nBlend Colors tool with \"Opacity\" enabled\nto "
         "use RGB/Opacity method"},
    };
    for (const Case& c : cases) {
        Phantom p(12, 10, c.nz);
        writePhantom(p, 0.2f, c.waves, c.np);
        std::vector<std::string> args = {"-NoMenu", "-Output", output_};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const tool_test::Run r = glance(args);
        EXPECT_EQ(r.status, 255) << c.text;
        EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out << r.err;
        EXPECT_FALSE(tool_test::exists(output_));
    }
    // A blended input (red, green, blue and opacity) renders only as
    // RGB/Opacity, into three colour wavelengths.
    const std::vector<float> blend = {float(IWRtSpecialWavelengthValue("blend_red")),
                                      float(IWRtSpecialWavelengthValue("blend_green")),
                                      float(IWRtSpecialWavelengthValue("blend_blue")), 700};
    writePhantom(Phantom(16, 12, 8, 4), 0.2f, blend);
    const tool_test::Run other = glance({"-NoMenu", "-Output", output_});
    EXPECT_EQ(other.status, 255);
    EXPECT_NE(other.out.find("Input RGB/Opacity image is only compatible\nwith the RGB/Opacity "
                             "rendering method"),
              std::string::npos)
        << other.out;
    EXPECT_FALSE(tool_test::exists(output_));
    const tool_test::Run rgb =
        glance({"-NoMenu", "-Output", output_, "-Method", "RGBOpacity", "-Frames", "2"});
    ASSERT_EQ(rgb.status, 0) << rgb.out << rgb.err;
    tool_test::Info info;
    ASSERT_TRUE(tool_test::read_info(output_, info));
    EXPECT_EQ(info.nw, 3);
    EXPECT_EQ(info.sequence, 1);
    ASSERT_EQ(info.waves.size(), 3u);
    // Exact comparison is right here, as the output should carry the input's wavelength values
    // over unchanged.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(info.waves[size_t(k)], blend[size_t(k)]);

    const tool_test::Run missing = glance({"-NoMenu", "-Output", output_}, dir_.file("none.img"));
    EXPECT_EQ(missing.status, 255);
    EXPECT_NE(missing.out.find("Error opening " + dir_.file("none.img")), std::string::npos);
}

TEST_F(VoxelGlance, SectionLimit) {
    // Sparse files of 2048 and 2049 sections of 4 x 4 bytes.
    for (int nz : {2048, 2049}) {
        tool_test::Image im;
        im.nx = 4;
        im.ny = 4;
        im.nz = nz;
        im.mode = 0;
        im.dz = 0.1f;
        im.pixel = [](int, int, int, int, int, int) { return 0.0; };
        tool_test::write_image(input_, im);
        const tool_test::Run r =
            glance({"-NoMenu", "-Output", output_, "-Frames", "1", "-Quality", "Good"});
        // The limit is inclusive: 2048 sections still render and one more is refused.
        if (nz == 2048) {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
        } else {
            EXPECT_EQ(r.status, 255);
            EXPECT_NE(r.out.find("The image file has too many Z sections to do Volume Viewing."),
                      std::string::npos)
                << r.out;
        }
    }
}

TEST_F(VoxelGlance, ReadAndWriteFailuresEndTheRun) {
    writePhantom(Phantom(24, 20, 12), 0.2f);
    // A truncated input: the last sections cannot be read.
    {
        std::ifstream f(input_, std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        std::string bytes((std::istreambuf_iterator<char>(f)), {});
        // A section takes 24 x 20 x 2 = 960 bytes, so this cuts off the last 3 of 12. Nine remain,
        // and the first unreadable one is number 10 in the message, which counts from 1.
        bytes.resize(bytes.size() - 24 * 20 * 2 * 3);
        const std::string cut = dir_.file("cut.img");
        // The temporary stream closes at the end of this statement, so the bytes are on file
        // before the program opens it.
        std::ofstream(cut, std::ios::binary) << bytes;
        const tool_test::Run r = glance({"-NoMenu", "-Output", output_}, cut);
        EXPECT_EQ(r.status, 255);
        EXPECT_NE(r.out.find("Error reading section 10 of wavelength 1"), std::string::npos)
            << r.out << r.err;
        EXPECT_FALSE(tool_test::exists(output_));
    }
    // A file size limit that the header fits and the projections do not.
    {
        // bash counts this limit in units of 1024 bytes, so files stop at 12288, while 15 frames
        // of 40 x 40 bytes need 24000. Ignoring SIGXFSZ makes the oversized write return an error
        // instead of killing the process, and the ignored signal stays ignored across exec. With
        // exec, the exit status read below is the program's own.
        const std::string cmd = "cd " + dir_.path() + " && trap '' XFSZ; ulimit -f 12; exec " +
                                tool_test::program("VoxelGlance") + " " + input_ +
                                " -NoMenu -Output " + output_ + " > log.txt 2>&1";
        const int rc = std::system(("/bin/bash -c \"" + cmd + "\"").c_str());
        EXPECT_EQ(WEXITSTATUS(rc), 255);
        std::ifstream log(dir_.file("log.txt"));
        const std::string text((std::istreambuf_iterator<char>(log)), {});
        EXPECT_NE(text.find("Writing projection"), std::string::npos) << text;
        tool_test::Info info;
        // Either no output or a partial one is accepted. A partial file must have a readable
        // header that counts fewer than the 15 requested frames, so it does not claim projections
        // that were never written.
        if (tool_test::exists(output_)) {
            ASSERT_TRUE(tool_test::read_info(output_, info));
            EXPECT_LT(info.nz, 15);
            EXPECT_EQ(info.nt, 1);
        }
    }
}

}  // namespace
