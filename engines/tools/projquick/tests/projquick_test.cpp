// projquick on generated 16-bit and float images: projections, header
// statistics and extended-header values against numpy; the command line,
// failures and cancellation.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ct_test/work_dir.hpp"
#include "tool_test.hpp"

namespace {

using tool_test::exists;

// Asks the same /usr/bin/python3 that later runs the reference script, so the tests that need
// numpy are skipped when that interpreter cannot import it. The exit status decides; the import
// error text goes to /dev/null.
bool have_numpy() {
    return std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") == 0;
}

// Shape, pixel mode and pixel formula of a generated image. value() depends only on its arguments,
// mode and offset, so a test can recompute the expected pixels afterwards instead of keeping the
// image.
struct Data {
    int nx = 24, ny = 20, nz = 10, nw = 3, nt = 2, mode = 6;
    double offset = 0;
    double value(int x, int y, int z, int w, int t) const {
        // The factors are unsigned, so the products wrap modulo 2^32 instead of overflowing a
        // signed int. The origin of wave 0, time 0 hashes to 0.
        const unsigned h =
            (unsigned(x * 2654435761u) ^ unsigned(y * 40503u) ^ unsigned(z * 2246822519u) ^
             unsigned(w * 3266489917u) ^ unsigned(t * 668265263u)) >>
            7;
        // The hash part is 0 to 2999 and each section adds 40, so ten sections stay within 2999 +
        // 360 = 3359, exact in a float and in 16 bits. The ranges of the sections overlap, so a
        // maximum can come from the first as well as the last. In mode 2 the same span becomes
        // about -271.4 to 208.4, and offset is ignored.
        const double v = double(h % 3000) + 40.0 * z;
        // Float data are centred on 0, like deconvolved images.
        return mode == 2 ? (v - 1900.0) / 7.0 : v + offset;
    }
};

// Gives each test its own directory and file names. A test first calls write(), or writes an image
// itself, then project(), and reads the result back from output_; a later project() in the same
// test uses the same output path, so results must be read before it runs.
class Projquick : public testing::Test {
  protected:
    // Stores the same pixels twice: as the image the program reads and as data.f32, raw floats for
    // the reference script. Both come from value(), so they cannot drift apart.
    void write(const Data& d) {
        data_ = d;
        tool_test::Image im;
        im.nx = d.nx;
        im.ny = d.ny;
        im.nz = d.nz;
        im.nw = d.nw;
        im.nt = d.nt;
        im.mode = d.mode;
        im.ext_type = 3;
        im.pixel = [d](int x, int y, int z, int w, int t, int) { return d.value(x, y, z, w, t); };
        // Puts the section's position into the decimal digits, so a value copied from the wrong
        // section shows where it came from: code 2, z 3, w 1, t 1 gives 200 + 3 + 10 + 1000 =
        // 1213. The digits stay apart while z and w are below 10.
        im.ext_value = [](int code, int z, int w, int t, int) {
            return code * 100.0 + z + 10 * w + 1000 * t;
        };
        tool_test::write_image(input_, im);
        // No header: wave is the slowest index, then time, z, y and x. The reference script
        // receives the dimensions on its command line. The stream closes when write() returns, so
        // the data are complete before the script starts.
        std::ofstream f(dir_.file("data.f32"), std::ios::binary);
        for (int w = 0; w < d.nw; ++w)
            for (int t = 0; t < d.nt; ++t)
                for (int z = 0; z < d.nz; ++z)
                    for (int y = 0; y < d.ny; ++y)
                        for (int x = 0; x < d.nx; ++x) {
                            const float v = float(d.value(x, y, z, w, t));
                            f.write(reinterpret_cast<const char*>(&v), sizeof v);
                        }
    }
    // The two file names go in front, so callers pass options alone. Tests that need other files,
    // or none, call tool_test::run directly.
    tool_test::Run project(std::vector<std::string> args) {
        args.insert(args.begin(), {input_, output_});
        return tool_test::run(dir_.path(), "projquick", args);
    }
    Data data_;
    // Must stay declared before the paths below: members are initialised in declaration order and
    // their initialisers call dir_.file().
    ct_test::WorkDir dir_{"pquick", false, false};
    std::string input_ = dir_.file("in.img"), output_ = dir_.file("out.img"),
                status_ = dir_.file("status");
};

TEST_F(Projquick, ProjectionsMatchNumpy) {
    if (!have_numpy()) GTEST_SKIP() << "numpy is not installed";
    // The arguments given to the program beside the selection they should amount to. method is 0
    // for sum, 1 for average and 2 for maximum; zf to zl and tf to tl are zero-based and
    // inclusive, whereas the command line counts from 1; "-" stands for no thresholds.
    struct Case {
        std::string name;
        std::vector<std::string> args;
        int method, group, zf, zl, tf, tl, ti;
        std::string thresholds;
        int out_mode_16;  // output mode for 16-bit input
    };
    // Sections left over after the last full group are dropped: groups of 3 from ten sections give
    // three, without section 9. "-Z 2:12" is cut to the image, indices 1 to 9, and makes four
    // pairs with index 9 left out. "-Z 30:5" pulls the first section back to the last, leaving
    // index 4 alone. Method names are given in differing case on purpose to show that case does
    // not matter.
    const std::vector<Case> cases = {
        {"default", {}, 2, 10, 0, 9, 0, 1, 1, "-", 6},
        {"group 3", {"-Group", "3"}, 2, 3, 0, 9, 0, 1, 1, "-", 6},
        {"average of 5", {"-Method", "average", "-Group", "5"}, 1, 5, 0, 9, 0, 1, 1, "-", 6},
        {"threshold", {"-WaveThreshold", "2:100"}, 2, 10, 0, 9, 0, 1, 1, "2:100", 6},
        {"two thresholds",
         {"-Method", "Sum", "-WaveThreshold", "3:-50", "-WaveThreshold", "1:900"},
         0,
         10,
         0,
         9,
         0,
         1,
         1,
         "3:-50,1:900",
         2},
        {"sum", {"-Method", "SUM", "-Group", "4"}, 0, 4, 0, 9, 0, 1, 1, "-", 2},
        {"ranges", {"-Z", "2:12", "-T", "2:2:1", "-Group", "2"}, 2, 2, 1, 9, 1, 1, 1, "-", 6},
        {"z first beyond last", {"-Z", "30:5"}, 2, 1, 4, 4, 0, 1, 1, "-", 6},
    };
    for (int mode : {6, 2}) {
        Data d;
        d.mode = mode;
        write(d);
        for (const Case& c : cases) {
            std::vector<std::string> args = c.args;
            args.insert(args.end(), {"-status_file", status_});
            tool_test::Run r = project(args);
            ASSERT_EQ(r.status, 0) << c.name << r.err;
            EXPECT_EQ(ct_test::read_file(status_), "100.00\nFinished Quick Projection");
            // Float input gives float output in all cases. 16-bit input keeps its mode for maxima
            // and averages but turns to float for sums, which can outgrow 16 bits.
            const int out_mode = mode == 6 ? c.out_mode_16 : 2;
            std::ostringstream cmd;
            cmd << "/usr/bin/python3 " << PROJECTION_REFERENCE_PY << ' ' << dir_.file("data.f32")
                << ' ' << d.nx << ' ' << d.ny << ' ' << d.nz << ' ' << d.nw << ' ' << d.nt << ' '
                << c.method << ' ' << c.group << ' ' << c.zf << ' ' << c.zl << ' ' << c.tf << ' '
                << c.tl << ' ' << c.ti << ' ' << c.thresholds << ' ' << (out_mode == 6 ? 6 : 0)
                << ' ' << dir_.file("ref.f32") << ' ' << dir_.file("ref.txt");
            ASSERT_EQ(std::system(cmd.str().c_str()), 0) << cmd.str();
            std::ifstream rf(dir_.file("ref.f32"), std::ios::binary);
            std::vector<float> ref;
            for (float v; rf.read(reinterpret_cast<char*>(&v), sizeof v);) ref.push_back(v);

            tool_test::Info info;
            ASSERT_TRUE(tool_test::read_info(output_, info));
            // Integer division drops the incomplete group: for "ranges", (9 + 1 - 1) / 2 = 4.
            const int groups = (c.zl + 1 - c.zf) / c.group;
            const int times = (c.tl - c.tf) / c.ti + 1;
            // Each threshold holds one colon, so the colons count the projected waves;
            // "3:-50,1:900" gives 2. Without thresholds all waves are projected.
            const int waves = c.thresholds == "-"
                                  ? d.nw
                                  : int(std::count(c.thresholds.begin(), c.thresholds.end(), ':'));
            EXPECT_EQ(info.nz, groups) << c.name;
            EXPECT_EQ(info.nw, waves) << c.name;
            EXPECT_EQ(info.nt, times) << c.name;
            EXPECT_EQ(info.mode, out_mode) << c.name;
            const size_t pixels = size_t(d.nx) * size_t(d.ny);
            // Must be an ASSERT: the pointer into ref below is computed from these counts and
            // would run past the end if the script had written fewer values.
            ASSERT_EQ(ref.size(), pixels * size_t(groups * waves * times)) << c.name;
            std::istringstream stats(ct_test::read_file(dir_.file("ref.txt")));
            // Zero-based input waves in ascending order, whatever the order of the options:
            // "3:-50,1:900" gives 0 and 2. Searching for the number with its colon keeps threshold
            // values from matching, which is enough while wave numbers have one digit.
            std::vector<int> in_waves;
            for (int w = 0; w < d.nw; ++w)
                if (c.thresholds == "-" ||
                    c.thresholds.find(std::to_string(w + 1) + ":") != std::string::npos)
                    in_waves.push_back(w);
            ASSERT_EQ(info.waves.size(), size_t(waves)) << c.name;
            for (int k = 0; k < waves; ++k) {
                // The projected input wavelength's own wavelength.
                EXPECT_EQ(info.waves[size_t(k)], 500.0f + 10.0f * float(in_waves[size_t(k)]))
                    << c.name << " w" << k;
                for (int i = 0; i < times; ++i)
                    for (int g = 0; g < groups; ++g) {
                        const std::vector<float> got = tool_test::read_section(output_, g, k, i);
                        // The reference has wave slowest, then time, then group. With 3 groups and
                        // 2 times, wave 1, time 0, group 2 is section (1 * 2 + 0) * 3 + 2 = 8.
                        const float* want =
                            ref.data() + size_t((k * times + i) * groups + g) * pixels;
                        // Mismatches are counted so that a bad section gives one failure instead
                        // of up to 480.
                        size_t differ = 0;
                        for (size_t j = 0; j < pixels; ++j) differ += got[j] != want[j];
                        EXPECT_EQ(differ, 0u)
                            << c.name << " mode " << mode << " w" << k << " t" << i << " g" << g;
                        // An output section carries the extended header of the first input section
                        // of its group. In "ranges", group 1 begins at z0 = 1 + 1 * 2 = 3 and time
                        // index 1, so code 1 of wave 0 must be 100 + 3 + 1000 = 1103.
                        const int z0 = c.zf + g * c.group, t = c.tf + i * c.ti;
                        for (int code = 1; code <= 4; ++code)
                            EXPECT_EQ(tool_test::ext_value(output_, code, g, k, i),
                                      code * 100.0 + z0 + 10 * in_waves[size_t(k)] + 1000 * t)
                                << c.name;
                    }
                // ref.txt has one minimum, maximum and mean per projected wave, read in sequence,
                // so this must stay inside the wave loop and run once per wave.
                float lo = 0, hi = 0, mean = 0;
                stats >> lo >> hi >> mean;
                EXPECT_FLOAT_EQ(info.wave_min[size_t(k)], lo) << c.name << " mode " << mode;
                EXPECT_FLOAT_EQ(info.wave_max[size_t(k)], hi) << c.name;
                EXPECT_FLOAT_EQ(info.wave_mean[size_t(k)], mean) << c.name;
            }
            // Negative float data keep their negative projections.
            if (mode == 2 && c.method == 2 && c.thresholds == "-") {
                // A running maximum that started from 0 would report 0 here, so this pins the
                // starting value as well as the header statistic.
                EXPECT_LT(info.wave_min[0], 0.0f) << c.name;
            }
        }
    }
}

// Complex pixels are projected as their magnitudes, by every method, into a
// float image: each output pixel is numpy's projection of the magnitudes.
// Complex integers are refused.
TEST_F(Projquick, ComplexPixelsProjectTheirMagnitudes) {
    if (!have_numpy()) GTEST_SKIP() << "numpy is not installed";
    Data d;
    d.nx = 6;
    d.ny = 5;
    d.nz = 4;
    d.nw = 1;
    d.nt = 1;
    d.mode = 2;
    tool_test::Image im;
    im.nx = d.nx;
    im.ny = d.ny;
    im.nz = d.nz;
    im.mode = 4;
    im.pixel = [d](int x, int y, int z, int, int, int) { return d.value(x, y, z, 0, 0); };
    // Swapping x and y and taking wave 1 makes the imaginary part differ from the real one, so a
    // projection of one part alone would not match. The formula accepts wave 1 although the image
    // has a single wave.
    im.imaginary = [d](int x, int y, int z, int, int, int) { return -d.value(y, x, z, 1, 0); };
    tool_test::write_image(input_, im);
    {
        // The enclosing block closes the stream, which flushes the magnitudes to disk before the
        // script reads them.
        std::ofstream f(dir_.file("data.f32"), std::ios::binary);
        for (int z = 0; z < d.nz; ++z)
            for (int y = 0; y < d.ny; ++y)
                for (int x = 0; x < d.nx; ++x) {
                    const float v = std::abs(std::complex<float>(
                        float(im.pixel(x, y, z, 0, 0, 0)), float(im.imaginary(x, y, z, 0, 0, 0))));
                    f.write(reinterpret_cast<const char*>(&v), sizeof v);
                }
    }
    struct Case {
        const char* method;
        int code;
    };
    for (const Case c : {Case{"MaxIntensity", 2}, Case{"Sum", 0}, Case{"Average", 1}}) {
        SCOPED_TRACE(c.method);
        ASSERT_EQ(project({"-Method", c.method, "-Group", "2"}).status, 0);
        std::ostringstream cmd;
        // Same argument order as in ProjectionsMatchNumpy: one wave, one time, the method, groups
        // of 2, z from 0 to 3, time 0 to 0 by 1, no thresholds.
        cmd << "/usr/bin/python3 " << PROJECTION_REFERENCE_PY << ' ' << dir_.file("data.f32") << ' '
            << d.nx << ' ' << d.ny << ' ' << d.nz << " 1 1 " << c.code << " 2 0 " << d.nz - 1
            << " 0 0 1 - 0 " << dir_.file("ref.f32") << ' ' << dir_.file("ref.txt");
        ASSERT_EQ(std::system(cmd.str().c_str()), 0) << cmd.str();
        std::ifstream rf(dir_.file("ref.f32"), std::ios::binary);
        std::vector<float> ref;
        for (float v; rf.read(reinterpret_cast<char*>(&v), sizeof v);) ref.push_back(v);
        const size_t values = size_t(d.nx) * size_t(d.ny);
        ASSERT_EQ(ref.size(), 2 * values);
        tool_test::Info info;
        ASSERT_TRUE(tool_test::read_info(output_, info));
        EXPECT_EQ(info.mode, 2);
        EXPECT_EQ(info.nz, 2);
        for (int g = 0; g < 2; ++g) {
            const std::vector<float> got = tool_test::read_section(output_, g, 0, 0);
            ASSERT_EQ(got.size(), values);
            // Magnitudes involve a square root and may round differently in the two programs, so
            // the match is relative, with an absolute floor: 1e-5 for values up to 1, 0.004 for
            // 400.
            for (size_t j = 0; j < values; ++j)
                EXPECT_NEAR(got[j], ref[size_t(g) * values + j],
                            1e-5f * std::max(1.0f, std::fabs(ref[size_t(g) * values + j])))
                    << "group " << g << " pixel " << j;
        }
    }

    // Complex integers: two 16-bit parts in the room of one float.
    im.mode = 2;
    // Back to a plain real image; its pixels take four bytes, so the file length still fits once
    // the mode word is changed.
    im.imaginary = nullptr;
    tool_test::write_image(input_, im);
    std::string bytes = ct_test::read_file(input_);
    const int32_t complex_integers = 3;
    // The mode is the fourth 32-bit integer of the header, after nx, ny and nz, hence byte 12.
    bytes.replace(12, 4, reinterpret_cast<const char*>(&complex_integers), 4);
    ct_test::write_file(input_, bytes);
    // The projections above left an output; without removing it the final check that none exists
    // would fail.
    std::remove(output_.c_str());
    const tool_test::Run r = project({});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("Complex integer pixels (mode 3) cannot be projected: " + input_ + "\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(exists(output_));
}

// Sections of more than a megabyte are read in bands of rows, groups of
// many of them by several readers; a last band shorter than the others.
TEST_F(Projquick, LargeGroupsMatchTheSectionMaxima) {
    Data d;
    // 1024 x 600 pixels of two bytes are 1,228,800 bytes, above 1,048,576. The 15 sections make
    // two groups of 7, and section 14 is left out. The expected values are computed here, so numpy
    // is not needed.
    d.nx = 1024;
    d.ny = 600;
    d.nz = 15;
    d.nw = 2;
    d.nt = 1;
    write(d);
    ASSERT_EQ(project({"-Group", "7"}).status, 0);
    tool_test::Info info;
    ASSERT_TRUE(tool_test::read_info(output_, info));
    ASSERT_EQ(info.nz, 2);
    ASSERT_EQ(info.nw, 2);
    EXPECT_EQ(info.mode, 6);
    for (int w = 0; w < d.nw; ++w) {
        // Minimum and maximum are taken over projected pixels of both output sections, not over
        // the input.
        double lo = 1e30, hi = -1e30, means = 0;
        for (int g = 0; g < 2; ++g) {
            const std::vector<float> got = tool_test::read_section(output_, g, w, 0);
            ASSERT_EQ(got.size(), size_t(d.nx) * size_t(d.ny));
            size_t differ = 0;
            double total = 0;
            for (int y = 0; y < d.ny; ++y)
                for (int x = 0; x < d.nx; ++x) {
                    double want = -1e30;
                    for (int z = 7 * g; z < 7 * g + 7; ++z)
                        want = std::max(want, d.value(x, y, z, w, 0));
                    differ += got[size_t(y) * size_t(d.nx) + size_t(x)] != float(want);
                    lo = std::min(lo, want);
                    hi = std::max(hi, want);
                    total += want;
                }
            EXPECT_EQ(differ, 0u) << "w" << w << " g" << g;
            // The header mean is compared exactly, so the rounding has to be repeated step by
            // step: each section's mean is rounded to float first, then the two are averaged in
            // double and rounded again.
            means += double(float(total / (double(d.nx) * d.ny)));
        }
        EXPECT_EQ(info.wave_min[size_t(w)], float(lo));
        EXPECT_EQ(info.wave_max[size_t(w)], float(hi));
        EXPECT_EQ(info.wave_mean[size_t(w)], float(means / 2));
    }
}

// Bytes and signed shorts over their whole ranges, maximised in the stored
// type on several readers; the extended header puts the sections off page
// boundaries and the last band of the bytes is short.
TEST_F(Projquick, ByteAndSignedMaximaKeepTheirValues) {
    struct Case {
        // Bytes need more rows to pass a megabyte: 1024 x 1100 is 1,126,400 bytes, while 600 rows
        // of shorts already take 1,228,800.
        int mode, ny;
    };
    for (const Case c : {Case{0, 1100}, Case{1, 600}}) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        const int nx = 1024, nz = 15;
        auto value = [c](int x, int y, int z) {
            const unsigned h =
                (unsigned(x * 2654435761u) ^ unsigned(y * 40503u) ^ unsigned(z * 2246822519u)) >> 7;
            // Bytes span 0 to 255. For shorts, h % 65535 is 0 to 65534, which shifts to -32767 to
            // 32767. Bytes above 127 and negative shorts would order wrongly if compared with the
            // wrong signedness.
            return c.mode == 0 ? double(h % 256) : double(int(h % 65535) - 32767);
        };
        tool_test::Image im;
        im.nx = nx;
        im.ny = c.ny;
        im.nz = nz;
        im.mode = c.mode;
        im.ext_type = 3;
        im.pixel = [&](int x, int y, int z, int, int, int) { return value(x, y, z); };
        tool_test::write_image(input_, im);
        ASSERT_EQ(project({"-Group", "7"}).status, 0);
        tool_test::Info info;
        ASSERT_TRUE(tool_test::read_info(output_, info));
        ASSERT_EQ(info.nz, 2);
        EXPECT_EQ(info.mode, c.mode);
        double lo = 1e30, hi = -1e30, means = 0;
        for (int g = 0; g < 2; ++g) {
            const std::vector<float> got = tool_test::read_section(output_, g, 0, 0);
            ASSERT_EQ(got.size(), size_t(nx) * size_t(c.ny));
            size_t differ = 0;
            double total = 0;
            for (int y = 0; y < c.ny; ++y)
                for (int x = 0; x < nx; ++x) {
                    double want = -1e30;
                    for (int z = 7 * g; z < 7 * g + 7; ++z) want = std::max(want, value(x, y, z));
                    differ += got[size_t(y) * size_t(nx) + size_t(x)] != float(want);
                    lo = std::min(lo, want);
                    hi = std::max(hi, want);
                    total += want;
                }
            EXPECT_EQ(differ, 0u) << "g" << g;
            means += double(float(total / (double(nx) * c.ny)));
        }
        EXPECT_EQ(info.wave_min[0], float(lo));
        EXPECT_EQ(info.wave_max[0], float(hi));
        EXPECT_EQ(info.wave_mean[0], float(means / 2));
    }
}

TEST_F(Projquick, BrightSectionsReportTheirOwnMinimum) {
    Data d;
    // Lifts all pixels to 20000 or more, so a minimum that started from 0 would show up in the
    // header.
    d.offset = 20000;
    d.nw = 1;
    d.nt = 1;
    write(d);
    ASSERT_EQ(project({}).status, 0);
    double lo = 1e30;
    for (int y = 0; y < d.ny; ++y)
        for (int x = 0; x < d.nx; ++x) {
            // Section 9 alone contributes at least 20000 + 360, so the smallest projected pixel is
            // 20360 or more and the check against 20000 below holds by construction.
            double hi = -1e30;
            for (int z = 0; z < d.nz; ++z) hi = std::max(hi, d.value(x, y, z, 0, 0));
            lo = std::min(lo, hi);
        }
    tool_test::Info info;
    ASSERT_TRUE(tool_test::read_info(output_, info));
    EXPECT_GT(lo, 20000.0);
    EXPECT_EQ(info.wave_min[0], float(lo));
}

TEST_F(Projquick, AutoScaleRemovesTheBackground) {
    write(Data{});
    // As the quick projection task starts it.
    tool_test::Run r = project({"-Method", "MaxIntensity", "-Group", "5", "-Verbose", "-Autoscale",
                                "-status_file", status_});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ct_test::read_file(status_), "100.00\nFinished Quick Projection");
    r = project({"-AutoScale", "-Verbose", "-status_file", status_});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Opening input file " + input_ + "\nOpening output file " + output_ +
                         "\nInitial FixHeader\nAllocating sections\nProcessing 3 waves, 2 times\n"
                         "Processing Wave 1, Panel 1\nAutoscale: Removing background below "),
              std::string::npos)
        << r.out;
    // The default projection without it keeps every value.
    tool_test::Info with;
    // Read before the next project() call, which replaces the file.
    ASSERT_TRUE(tool_test::read_info(output_, with));
    ASSERT_EQ(project({}).status, 0);
    tool_test::Info without;
    ASSERT_TRUE(tool_test::read_info(output_, without));
    EXPECT_LE(with.wave_mean[0], without.wave_mean[0]);
}

TEST_F(Projquick, CommandLineAndFailures) {
    write(Data{});
    const std::string usage = "usage: " + tool_test::program("projquick") + " infile outfile \n";
    // project() supplies valid file names, so the option alone causes the exit. Wave numbers count
    // from 1 and the image has three, which puts both 0 and 13 out of range.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-help"}, {"-bogus"}, {"-WaveThreshold", "13:5"}, {"-WaveThreshold", "0:5"}}) {
        tool_test::Run r = project(args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_NE(r.out.find(usage), std::string::npos) << r.out;
        // The extra line must appear for the unknown option and be absent for the other three.
        EXPECT_EQ(r.out.starts_with("Unrecognized command line arguments\n"), args[0] == "-bogus");
        EXPECT_FALSE(exists(output_));
    }
    tool_test::Run r = tool_test::run(dir_.path(), "projquick", {"-HELP"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.starts_with(usage));
    r = tool_test::run(dir_.path(), "projquick", {dir_.file("absent"), output_});
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(r.err.ends_with("Failed to open input file " + dir_.file("absent") + "\n"));
    // A header whose counts leave no Z plane: refused with the library's
    // text before an output is made.
    tool_test::Image flat;
    flat.nt = 3;
    tool_test::write_image(dir_.file("flat.img"), flat);
    {
        // Opening for both reading and writing keeps the contents; ios::out alone would truncate
        // the file. The block closes the stream before the program opens it.
        std::fstream f(dir_.file("flat.img"), std::ios::in | std::ios::out | std::ios::binary);
        const int32_t sections = 2;  // three time points claimed
        // Byte 8 is the header's section count. Two sections cannot fill three time points: 2 / 3
        // is 0 in whole numbers.
        f.seekp(8);
        f.write(reinterpret_cast<const char*>(&sections), sizeof sections);
    }
    r = tool_test::run(dir_.path(), "projquick", {dir_.file("flat.img"), output_});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("Failed to open input file " + dir_.file("flat.img") +
                         "\nThe header claims 1 wavelengths x 3 time points x 1 panels but 2 "
                         "sections."),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(exists(output_));
    r = tool_test::run(dir_.path(), "projquick", {input_, dir_.file("no/such/out.img")});
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(
        r.err.ends_with("Failed to create output file " + dir_.file("no/such/out.img") + "\n"));
}

TEST_F(Projquick, ValuesThatAreNotNumbersAreRefused) {
    write(Data{});
    const std::string usage = "usage: " + tool_test::program("projquick") + " infile outfile \n";
    struct Case {
        const char* option;
        const char* value;
    };
    // Each row defeats a lenient parser in its own way: trailing text, numbers beyond 32 bits, a
    // bad later field, nan, and 1e39, which is above the largest float. 4294967297 is 2^32 + 1 and
    // would become a plausible 1 if it were cut to 32 bits.
    const std::vector<Case> cases = {
        {"Group", "two"},
        {"Group", "99999999999"},
        {"Group", "3x"},
        {"Z", "1:many"},
        {"Z", "1:4294967297"},
        {"T", "1:2:x"},
        {"T", "-99999999999:2:1"},
        {"WaveThreshold", "2:nan"},
        {"WaveThreshold", "2:1e39"},
        {"WaveThreshold", "two:5"},
    };
    for (const Case& c : cases) {
        tool_test::Run r = project({std::string("-") + c.option, c.value});
        EXPECT_EQ(r.status, 1) << c.option << " " << c.value;
        EXPECT_TRUE(r.out.starts_with(std::string("Invalid value for -") + c.option + ": " +
                                      c.value + "\n" + usage))
            << r.out;
        EXPECT_FALSE(exists(output_));
    }
}

TEST_F(Projquick, TimeRangeIsHeldWithinTheImage) {
    // Two time points: a range past either end projects the ones there are,
    // as a Z range does.
    write(Data{});
    // The last range begins with a minus sign and must still be taken as the value of -T, not as
    // another option.
    for (const char* range : {"1:9:1", "0:2:1", "-5:40:1"}) {
        tool_test::Run r = project({"-T", range});
        ASSERT_EQ(r.status, 0) << range << r.err;
        tool_test::Info info;
        ASSERT_TRUE(tool_test::read_info(output_, info)) << range;
        EXPECT_EQ(info.nt, 2) << range;
        EXPECT_EQ(tool_test::read_section(output_, 0, 0, 1).size(), size_t(24 * 20)) << range;
    }
}

TEST_F(Projquick, TerminationRemovesTheOutput) {
    write(Data{});
    tool_test::Run r = tool_test::cancel_at(dir_.path(), "projquick",
                                            {input_, output_, "-status_file", status_, "-verbose"},
                                            status_, "Projecting Frames", SIGINT);
    EXPECT_EQ(r.status, 255);
    EXPECT_FALSE(exists(output_));
    // The progress figure falls back to 0.00, so a reader of the status file cannot take a
    // cancelled run for a finished one.
    EXPECT_EQ(ct_test::read_file(status_), "0.00\nQuick Projection Failed. Output removed.");
    EXPECT_NE(r.out.find("Got signal " + std::to_string(SIGINT)), std::string::npos) << r.out;
}

// A refused input, a full disk, a cancel and a kill leave an earlier output
// as it was; the next complete run replaces it.
TEST_F(Projquick, UnfinishedRunsKeepTheEarlierOutput) {
    write(Data{});
    const std::vector<std::string> args = {input_, output_, "-status_file", status_};
    std::vector<std::string> missing = args;
    missing[0] = dir_.file("missing.dv");
    // Returns a run to be started later. signal_number is copied because the parameter is gone by
    // then; the other captures are locals of the test and outlive the call.
    auto held = [&](int signal_number) {
        return [&, signal_number] {
            std::remove(status_.c_str());  // an earlier run's status must not count
            return tool_test::cancel_at(dir_.path(), "projquick", args, status_,
                                        "Projecting Frames", signal_number);
        };
    };
    // Copies the argument list for the same reason: the reference parameter ends with this call,
    // before the returned run starts.
    auto plain = [&](const std::vector<std::string>& a) {
        return [&, a] { return tool_test::run(dir_.path(), "projquick", a); };
    };
    // The output needs 6 sections of 960 bytes, so a limit of 1100 bytes stops the run while it
    // writes. SIGKILL cannot be caught and leaves no exit status, hence -1; since no cleanup can
    // run, the earlier file survives only if unfinished data are kept out of it.
    tool_test::expect_earlier_output_kept(
        output_,
        {
            {"input refused", plain(missing), 255},
            {"file system full", [&] { return tool_test::with_file_size_limit(1100, plain(args)); },
             255},
            {"SIGQUIT", held(SIGQUIT), 255},
            {"SIGKILL", held(SIGKILL), -1, true},
        },
        plain(args));
}

}  // namespace
