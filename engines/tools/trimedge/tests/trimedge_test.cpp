// trimedge on generated images: the cropped sections and their statistics,
// the border checks, the command line and cancellation.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdio>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ct_test/work_dir.hpp"
#include "imwin/imfile.h"
#include "tool_test.hpp"

namespace {

using ct_test::read_file;
using tool_test::exists;

// Runs the trimedge tool on generated images and compares its output file, messages, exit status
// and status file with values worked out here. The image helper makes a two-wavelength, two-time
// 16-bit image whose pixels encode their position, so a shifted or swapped crop shows up as wrong
// values. Its extended header values follow a simple formula, which tells copied values from
// recomputed ones. The fixture gives each test a work folder with fixed input, output and status
// paths, and the tests write the input before starting the tool.
tool_test::Image image(int nx, int ny, int nz = 2) {
    tool_test::Image im;
    im.nx = nx;
    im.ny = ny;
    im.nz = nz;
    im.nw = 2;
    im.nt = 2;
    im.mode = 6;
    im.ext_type = 3;
    im.pixel = [nx](int x, int y, int z, int w, int t, int) {
        return (x + nx * y + 7 * z + 1000 * w + 3000 * t) % 60000;
    };
    // Values 5, 6 and 7 deliberately wrong, so that fresh ones show.
    im.ext_value = [](int code, int z, int w, int t, int) { return code * 10.0 + z + w + t; };
    return im;
}

class Trimedge : public ::testing::Test {
  protected:
    // Puts the input and output paths ahead of the given options, so tests that need other paths
    // call tool_test::run directly.
    tool_test::Run trimedge(std::vector<std::string> args) {
        args.insert(args.begin(), {input_, output_});
        return tool_test::run(dir_.path(), "trimedge", args);
    }

    // Declared before the paths because their initialisers call dir_.file(), and members are
    // initialised in declaration order.
    ct_test::WorkDir dir_{"trimedge", false, false};
    std::string input_ = dir_.file("in.img"), output_ = dir_.file("out.img"),
                status_ = dir_.file("status");
};

TEST_F(Trimedge, CropsEverySection) {
    struct Case {
        int size, border;
        std::vector<std::string> args;
    };
    // With no option the border is 16, so 512 x 511 becomes 480 x 479. Border 0 keeps the full
    // image, and 34 x 33 with border 16 leaves 2 x 1, close to the smallest possible result.
    const std::vector<Case> cases = {
        {512, 16, {}}, {40, 0, {"-border", "0"}}, {34, 16, {"-Border", "16"}}};
    for (const Case& c : cases) {
        tool_test::write_image(input_, image(c.size, c.size - 1));
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-status_file", status_});
        tool_test::Run r = trimedge(args);
        ASSERT_EQ(r.status, 0) << c.size << r.err;
        // The height is one less than the width, so exchanging rows and columns anywhere would
        // give a wrong size or wrong pixels.
        const int nx = c.size - 2 * c.border, ny = c.size - 1 - 2 * c.border;
        EXPECT_NE(r.out.find("Cropping a border of " + std::to_string(c.border) +
                             " pixels\nNumber of rows and columns - Old: " +
                             std::to_string(c.size) + " " + std::to_string(c.size - 1) + ",  New " +
                             std::to_string(nx) + " " + std::to_string(ny) + "\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(read_file(status_), "100.00\nFinished Image Cropping");
        tool_test::Info info;
        ASSERT_TRUE(tool_test::read_info(output_, info));
        EXPECT_EQ(info.nx, nx);
        EXPECT_EQ(info.ny, ny);
        EXPECT_EQ(info.nz, 2);
        EXPECT_EQ(info.nt, 2);
        EXPECT_EQ(info.mode, 6);
        float lo = 1e30f;
        for (int t = 0; t < 2; ++t)
            for (int w = 0; w < 2; ++w)
                for (int z = 0; z < 2; ++z) {
                    std::vector<float> in = tool_test::read_section(input_, z, w, t);
                    std::vector<float> out = tool_test::read_section(output_, z, w, t);
                    bool same = true;
                    // Output pixel (x, y) must equal input pixel (x + border, y + border); the row
                    // stride is c.size in the input and nx in the output.
                    for (int y = 0; y < ny && same; ++y)
                        for (int x = 0; x < nx && same; ++x)
                            same = out[size_t(y * nx + x)] ==
                                   in[size_t((y + c.border) * c.size + x + c.border)];
                    EXPECT_TRUE(same) << c.size << " z" << z << " w" << w << " t" << t;
                    float mn = 0, mx = 0, mean = 0;
                    // Minimum, maximum and mean are recomputed from the cropped pixels and
                    // compared with values 5, 6 and 7. Had the tool copied the input's, value 5
                    // would read 50 + z + w + t.
                    IMCalcDen(out.data(), nx, ny, 0, nx - 1, 0, ny - 1, &mn, &mx, &mean);
                    EXPECT_FLOAT_EQ(float(tool_test::ext_value(output_, 5, z, w, t)), mn);
                    EXPECT_FLOAT_EQ(float(tool_test::ext_value(output_, 6, z, w, t)), mx);
                    EXPECT_FLOAT_EQ(float(tool_test::ext_value(output_, 7, z, w, t)), mean);
                    // Value 3 does not depend on the pixels and must come through the crop
                    // unchanged.
                    EXPECT_EQ(tool_test::ext_value(output_, 3, z, w, t), 30.0 + z + w + t);
                    // The header minimum of the second wavelength has to cover its sections at
                    // both time points, so the lowest is gathered across the loops.
                    if (w == 1) lo = std::min(lo, mn);
                }
        EXPECT_FLOAT_EQ(info.wave_min[1], lo);
    }
    // The first pixel of the default crop is input pixel (16, 16).
    tool_test::write_image(input_, image(512, 512));
    ASSERT_EQ(trimedge({}).status, 0);
    // Row 16, column 16 of a 512-wide section is element 16 * 512 + 16 = 8208.
    EXPECT_EQ(tool_test::read_section(output_, 0, 0, 0)[0],
              tool_test::read_section(input_, 0, 0, 0)[16 * 512 + 16]);
}

// Integer sections are cropped as stored: every pixel mode must give the
// values and statistics of the float reading, bit for bit, including mode
// 1's -32768, which the writers store as -32767.
TEST_F(Trimedge, EveryPixelModeKeepsValuesAndStatisticsExactly) {
    // The lowest and highest values span the range the pixels are generated over.
    struct Case {
        int mode, nx, ny, border;
        double lowest, highest;
    };
    // The 203 x 77 cases leave 193 x 67 pixels, odd in both directions. The wide case keeps rows
    // of 39998 pixels, beyond 32768, with values near the 16-bit maximum, which puts a strain on
    // row sums.
    const std::vector<Case> cases = {
        {0, 203, 77, 5, 0, 255},
        {1, 203, 77, 5, -32768, 32767},
        {6, 203, 77, 5, 0, 65535},
        {2, 203, 77, 5, -1e5 / 7, 1e5 / 7},
        // Rows longer than 2^15 pixels of the largest value.
        {6, 40000, 4, 1, 65000, 65535},
    };
    for (const Case& c : cases) {
        tool_test::Image im = image(c.nx, c.ny, 2);
        im.nt = 1;
        im.mode = c.mode;
        im.pixel = [c](int x, int y, int z, int w, int, int) {
            // This pixel lies inside the crop, in its first column and second row, so the lowest
            // value is present in section 0 and the highest in section 1, whatever the pattern
            // gives.
            if (x == c.border && y == c.border + 1) return z == 0 ? c.lowest : c.highest;
            // Scatters values over 1000 steps from lowest to highest. In mode 0, k = 500 gives 255
            // * 500 / 999 = 127.6, floored to 127; mode 2 keeps the fraction.
            const long long k = (x * 7919LL + y * 104729LL + z * 31 + w * 977) % 1000;
            const double v = c.lowest + (c.highest - c.lowest) * double(k) / 999.0;
            return c.mode == 2 ? v : std::floor(v);
        };
        tool_test::write_image(input_, im);
        // Written into the finished file because the image writer would turn -32768 into -32767.
        // The position is inside the border, so it survives the crop.
        if (c.mode == 1) tool_test::store_int16(input_, c.border + 2, c.border, 0, 0, -32768);
        tool_test::Run r = trimedge({"-Border", std::to_string(c.border)});
        ASSERT_EQ(r.status, 0) << c.mode << r.err;
        const int nx = c.nx - 2 * c.border, ny = c.ny - 2 * c.border;
        tool_test::Info info;
        ASSERT_TRUE(tool_test::read_info(output_, info));
        ASSERT_EQ(info.mode, c.mode);
        for (int w = 0; w < 2; ++w) {
            float lo = 1e30f, hi = -1e30f;
            double sum = 0;
            for (int z = 0; z < 2; ++z) {
                const std::vector<float> in = tool_test::read_section(input_, z, w, 0);
                const std::vector<float> out = tool_test::read_section(output_, z, w, 0);
                ASSERT_EQ(out.size(), size_t(nx) * size_t(ny));
                // Holds the expected crop as read from the input, before any change made on
                // storing.
                std::vector<float> kept(out.size());
                size_t differ = 0;
                for (int y = 0; y < ny; ++y)
                    for (int x = 0; x < nx; ++x) {
                        const float v =
                            in[size_t(y + c.border) * size_t(c.nx) + size_t(x + c.border)];
                        kept[size_t(y) * size_t(nx) + size_t(x)] = v;
                        // In mode 1 an input of -32768 is expected back as -32767; other values
                        // must be identical.
                        const float stored = c.mode == 1 ? std::max(v, -32767.0f) : v;
                        differ += out[size_t(y) * size_t(nx) + size_t(x)] != stored;
                    }
                EXPECT_EQ(differ, 0u) << "mode " << c.mode << " z" << z << " w" << w;
                float mn = 0, mx = 0, mean = 0;
                // Statistics are taken from the input values, not from the output. In mode 1 the
                // expected minimum is thus -32768 even though the stored pixel is -32767.
                IMCalcDen(kept.data(), nx, ny, 0, nx - 1, 0, ny - 1, &mn, &mx, &mean);
                // Plain equality is deliberate here: EXPECT_FLOAT_EQ would accept a difference of
                // a few units in the last place.
                EXPECT_EQ(float(tool_test::ext_value(output_, 5, z, w, 0)), mn) << c.mode;
                EXPECT_EQ(float(tool_test::ext_value(output_, 6, z, w, 0)), mx) << c.mode;
                EXPECT_EQ(float(tool_test::ext_value(output_, 7, z, w, 0)), mean) << c.mode;
                lo = std::min(lo, mn);
                hi = std::max(hi, mx);
                sum += mean;
            }
            EXPECT_EQ(info.wave_min[size_t(w)], lo) << c.mode;
            EXPECT_EQ(info.wave_max[size_t(w)], hi) << c.mode;
            // The header mean is the average of the two section means, summed in double and
            // rounded to float once at the end.
            EXPECT_EQ(info.wave_mean[size_t(w)], float(sum / 2)) << c.mode;
        }
    }
}

TEST_F(Trimedge, BordersThatLeaveNothingAreRefused) {
    struct Case {
        int nx, ny;
        std::vector<std::string> args;
    };
    // A crop must leave at least one pixel each way: 20 - 32 is negative, and 32 - 32 is zero in
    // either the width or the height. A negative border is refused with the same message.
    const std::vector<Case> cases = {
        {20, 20, {}},                 // the default 16 on 20 x 20
        {32, 40, {"-Border", "16"}},  // half the width
        {40, 32, {"-Border", "16"}},  // half the height
        {40, 40, {"-Border", "-1"}},
    };
    for (const Case& c : cases) {
        tool_test::write_image(input_, image(c.nx, c.ny, 1));
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-status_file", status_});
        tool_test::Run r = trimedge(args);
        EXPECT_EQ(r.status, 1) << c.nx << "x" << c.ny;
        EXPECT_EQ(r.err, "Requested border to be cropped is too large\n");
        // The refusal must not leave an output file behind.
        EXPECT_FALSE(exists(output_));
        EXPECT_EQ(read_file(status_), "0.00\nImage Crop Failed or was terminated. Output removed.");
    }
}

TEST_F(Trimedge, CommandLineAndOpenFailures) {
    const std::string usage_end =
        " infile outfile \n   Optional Arguments:\n     [ -status_file filename ]\n";
    tool_test::write_image(input_, image(40, 40, 1));
    // The first case lacks the option's value and the second is an unknown option. Both print the
    // usage and fail before an output exists.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"-Border"}, {"-bogus"}}) {
        tool_test::Run r = trimedge(args);
        EXPECT_EQ(r.status, 1);
        // The usage names the program as it was invoked.
        EXPECT_NE(r.out.find("usage: " + tool_test::program("trimedge") + usage_end),
                  std::string::npos)
            << r.out;
        // Compares two truth values: the message must appear for -bogus and must be absent when
        // just a value is missing.
        EXPECT_EQ(r.out.find("Unrecognized") != std::string::npos, args[0] == "-bogus");
        EXPECT_FALSE(exists(output_));
    }
    tool_test::Run r = tool_test::run(dir_.path(), "trimedge", {dir_.file("absent"), output_});
    EXPECT_EQ(r.status, 1);
    // Tests the end of the error text, so other lines may come before the tool's own message.
    EXPECT_TRUE(r.err.ends_with("Failed to open input file " + dir_.file("absent") + "\n"));
    // The parent folder of this output does not exist, so creating the file fails although the
    // input is good.
    r = tool_test::run(dir_.path(), "trimedge", {input_, dir_.file("no/such/out.img")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(
        r.err.ends_with("Failed to create output file " + dir_.file("no/such/out.img") + "\n"));
}

TEST_F(Trimedge, EverySignalRemovesTheOutputAndEndsWithOne) {
    tool_test::write_image(input_, image(40, 40, 1));
    // The tool is expected to handle both signals and exit with status 1, after removing its
    // output and recording the failure in the status file.
    for (int s : {SIGQUIT, SIGTERM}) {
        tool_test::Run r = tool_test::cancel_at(dir_.path(), "trimedge",
                                                {input_, output_, "-status_file", status_}, status_,
                                                "Cropping Image...", s);
        EXPECT_EQ(r.status, 1) << s;
        EXPECT_FALSE(exists(output_));
        EXPECT_EQ(read_file(status_), "0.00\nImage Crop Failed or was terminated. Output removed.");
    }
}

// A refused input, a full disk, a cancel and a kill leave an earlier output
// as it was; the next complete run replaces it.
TEST_F(Trimedge, UnfinishedRunsKeepTheEarlierOutput) {
    tool_test::write_image(input_, image(40, 40, 1));
    const std::vector<std::string> args = {input_, output_, "-status_file", status_};
    // Same command with an absent input, so the run fails while an earlier output is in place.
    std::vector<std::string> missing = args;
    missing[0] = dir_.file("missing.dv");
    // Returns a run to be started later. The signal number is captured by value because the
    // parameter is gone by then; the test's own variables outlive the runs and are captured by
    // reference.
    auto held = [&](int signal_number) {
        return [&, signal_number] {
            std::remove(status_.c_str());  // an earlier run's status must not count
            return tool_test::cancel_at(dir_.path(), "trimedge", args, status_, "Cropping Image...",
                                        signal_number);
        };
    };
    auto plain = [&](const std::vector<std::string>& a) {
        return [&, a] { return tool_test::run(dir_.path(), "trimedge", a); };
    };
    // SIGKILL cannot be caught, so no cleanup code runs and its expected status differs from the 1
    // of the other cases. The earlier output can survive that only if the tool leaves it untouched
    // until the new one is complete. The last argument is the run that succeeds and replaces it.
    tool_test::expect_earlier_output_kept(
        output_,
        {
            {"input refused", plain(missing), 1},
            {"file system full", [&] { return tool_test::with_file_size_limit(1100, plain(args)); },
             1},
            {"SIGQUIT", held(SIGQUIT), 1},
            {"SIGKILL", held(SIGKILL), -1, true},
        },
        plain(args));
}

}  // namespace
