// wideforge on generated SI raw stacks: object x (1 + 0.8 cos(k.x + 2 pi p / 5))
// for 3 directions x 5 phases x 10 planes; the widefield planes against the
// object, the direction choices, channel selection, sub-areas and refusals.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdio>

#include <cmath>
#include <string>
#include <vector>

#include "ct_test/work_dir.hpp"
#include "imwin/imfile.h"
#include "tool_test.hpp"

namespace {

using ct_test::read_file;
using tool_test::exists;
// Runs wideforge on synthetic raw stacks whose result is known exactly. The five phases are evenly
// spaced, so their cosines add up to zero and the average of each group of five raw planes is the
// object itself. The fixture writes the stack into a work directory, runs the tool and compares
// each output pixel with the formula. The tests then vary directions, channels and ranges, and
// check what remains on disk after refused or interrupted runs.
constexpr double kPi = 3.14159265358979323846;
constexpr int kPhases = 5, kDirections = 3, kPlanes = 10;

// Varies with x, y, plane and channel, so that data read from a wrong place shows. It is at least
// 200 - 50 = 150 for the planes and channels used, which lets worst divide by it.
double object(int x, int y, int z, int w) {
    return 200.0 + 50.0 * std::sin(0.2 * x + 0.1 * z) * std::cos(0.15 * y) + 30.0 * z + 7.0 * w;
}

// Raw plane r of a channel: direction d = r / 50, focal plane k, phase p.
// Direction d's object is scaled by (d + 1) so that the block read shows.
tool_test::Image raw_stack(int nx = 24, int ny = 20, int nw = 2) {
    tool_test::Image im;
    im.nx = nx;
    im.ny = ny;
    im.nz = kPlanes * kPhases * kDirections;
    im.nw = nw;
    im.waves = {525, 605};
    im.ext_type = 3;
    im.pixel = [](int x, int y, int r, int w, int, int) {
        // Phase runs fastest, then focal plane, then direction: raw plane 87 is direction 1, focal
        // plane 7, phase 2.
        const int d = r / (kPlanes * kPhases), k = (r / kPhases) % kPlanes, p = r % kPhases;
        const double angle = kPi * d / kDirections;
        // The stripes turn by 60 degrees per direction and shift by a fifth of a period per phase.
        const double phase = 1.1 * (x * std::cos(angle) + y * std::sin(angle)) + 2 * kPi * p / 5;
        return (d + 1) * object(x, y, k, w) * (1 + 0.8 * std::cos(phase));
    };
    // Encodes code, section, channel and time in the value, so a test can tell which raw plane an
    // output value was copied from.
    im.ext_value = [](int code, int z, int w, int t, int) {
        return code * 100.0 + z + 0.5 * w + t;
    };
    return im;
}

class Wideforge : public ::testing::Test {
  protected:
    // Takes the arguments by value because the two file names are put in front of them.
    tool_test::Run wideforge(std::vector<std::string> args) {
        args.insert(args.begin(), {input_, output_});
        return tool_test::run(dir_.path(), "wideforge", args);
    }
    // Largest relative difference of output channel `out_w` from the object
    // of input channel `w` times `scale`.
    double worst(int out_w, int w, double scale, int x0 = 0) {
        // The size comes from the output itself, so the same check serves full images and
        // sub-areas; x0 is the input column of output column 0.
        tool_test::Info info;
        EXPECT_TRUE(tool_test::read_info(output_, info));
        double worst = 0;
        for (int k = 0; k < info.nz; ++k) {
            std::vector<float> plane = tool_test::read_section(output_, k, out_w, 0);
            for (int y = 0; y < info.ny; ++y)
                for (int x = 0; x < info.nx; ++x) {
                    const double want = scale * object(x + x0, y, k, w);
                    worst = std::max(
                        worst, std::fabs(plane[size_t(y * info.nx + x)] - want) / std::fabs(want));
                }
        }
        return worst;
    }

    // Must stay ahead of the paths: members are initialised in the order of their declaration, and
    // the paths are made from dir_.
    ct_test::WorkDir dir_{"wideforge", false, false};
    std::string input_ = dir_.file("raw.img"), output_ = dir_.file("wf.img"),
                status_ = dir_.file("status");
};

TEST_F(Wideforge, EveryPlaneIsTheObject) {
    tool_test::write_image(input_, raw_stack());
    tool_test::Run r = wideforge({"-status_file", status_});
    ASSERT_EQ(r.status, 0) << r.err;
    tool_test::Info info;
    ASSERT_TRUE(tool_test::read_info(output_, info));
    EXPECT_EQ(info.nz, kPlanes);
    EXPECT_EQ(info.nw, 2);
    EXPECT_EQ(info.nx, 24);
    EXPECT_EQ(info.sequence, 0);
    EXPECT_EQ(info.titles.back(), "Widefield image generated from raw.img");
    // The tolerance leaves room for float rounding only; a missing phase or a wrong direction
    // would be far outside it.
    EXPECT_LT(worst(0, 0, 1.0), 1e-5);
    EXPECT_LT(worst(1, 1, 1.0), 1e-5);
    EXPECT_EQ(read_file(status_), "100.00\nFinished wideforge");
    // Section values: fresh statistics, positions from the group's first phase.
    std::vector<float> plane = tool_test::read_section(output_, 3, 1, 0);
    float mn = 0, mx = 0, mean = 0;
    IMCalcDen(plane.data(), 24, 20, 0, 23, 0, 19, &mn, &mx, &mean);
    // Code 7 must be the new section's own mean and not a value copied from the input.
    EXPECT_FLOAT_EQ(float(tool_test::ext_value(output_, 7, 3, 1, 0)), mean);
    // Output plane 3 starts at raw plane 3 x 5 = 15, so code 2 of channel 1 reads 200 + 15 + 0.5.
    EXPECT_DOUBLE_EQ(tool_test::ext_value(output_, 2, 3, 1, 0), 200.0 + 15 + 0.5);
    EXPECT_LE(info.wave_min[1], mn);
    EXPECT_GE(info.wave_max[1], mx);
}

TEST_F(Wideforge, DirectionChoices) {
    tool_test::write_image(input_, raw_stack());
    struct Case {
        std::vector<std::string> args;
        double scale;
    };
    // The directions are scaled 1, 2 and 3. A number past the last direction uses the last, 0 uses
    // the first, and averaging gives (1 + 2 + 3) / 3 = 2 whatever reference is named. The
    // lower-case spelling must work as well.
    const std::vector<Case> cases = {
        {{"-ReferenceDirection", "2"}, 2.0},
        {{"-referencedirection", "7"}, 3.0},
        {{"-ReferenceDirection", "0"}, 1.0},
        {{"-AverageDirections", "-ReferenceDirection", "3"}, 2.0},
    };
    for (const Case& c : cases) {
        tool_test::Run r = wideforge(c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_LT(worst(0, 0, c.scale), 1e-5) << c.args[0] << " " << c.scale;
    }
    // The position values come from the reference direction's block.
    tool_test::Run r = wideforge({"-ReferenceDirection", "2"});
    ASSERT_EQ(r.status, 0);
    // Direction 2 begins at raw plane 50 and output plane 1 five planes later, hence 300 + 55.
    EXPECT_DOUBLE_EQ(tool_test::ext_value(output_, 3, 1, 0, 0), 300.0 + 55);
}

TEST_F(Wideforge, ChannelsAndSubArea) {
    tool_test::write_image(input_, raw_stack());
    // An unknown wavelength is only a warning: the run succeeds with both channels.
    tool_test::Run r = wideforge({"-C", "999"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "Invalid wavelengths requested with \"-C\" option. Processing all "
              "wavelengths...\n");
    tool_test::Info info;
    ASSERT_TRUE(tool_test::read_info(output_, info));
    EXPECT_EQ(info.nw, 2);

    r = wideforge({"-C", "605"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(tool_test::read_info(output_, info));
    ASSERT_EQ(info.nw, 1);
    EXPECT_EQ(info.waves[0], 605.0f);
    // Input channel 1 is now the only one and so becomes output channel 0.
    EXPECT_LT(worst(0, 1, 1.0), 1e-5);

    tool_test::write_image(input_, raw_stack(512, 2, 1));
    // The range is 0-based and inclusive: 100:355 keeps 256 columns, the first being input column
    // 100.
    r = wideforge({"-X", "100:355", "-Verbose"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(tool_test::read_info(output_, info));
    EXPECT_EQ(info.nx, 256);
    EXPECT_EQ(info.ny, 2);
    EXPECT_LT(worst(0, 0, 1.0, 100), 1e-5);
    // Planes are numbered from 0 in this output, so 9 is the last of the ten.
    EXPECT_NE(r.out.find("MMM for outZ = 9 is"), std::string::npos);
}

TEST_F(Wideforge, RefusedRangesLeaveNoFile) {
    tool_test::write_image(input_, raw_stack(8, 6, 1));
    // The message is searched for within the error output, so a case may give just a part of it.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The stack has 8 x 6 pixels and 150 planes in groups of 5 x 3 = 15. 0:148 holds 149 planes,
    // no multiple of 15, and four phases make groups of 12, which do not divide 150. 65536 x 65536
    // is 2^32, which would wrap to 0 in 32 bits, so the message must show the full product.
    const std::vector<Case> cases = {
        {{"-X", "0:8"}, "Error: -X 0:8 reaches outside the image, whose X range is 0:7\n"},
        {{"-Y", "4:2"}, "Error: -Y 4:2 reaches outside the image, whose Y range is 0:5\n"},
        {{"-T", "0:1"}, "Error: -T 0:1 reaches outside the image, whose T range is 0:0\n"},
        {{"-Z", "15:149"}, "Error: -Z 15:149: the range must start at plane 0"},
        {{"-Z", "0:148"}, "span a multiple of 15 planes (phases x directions); the image has 150"},
        {{"-NumPhases", "4"},
         "Error: -Z (whole volume): the range must start at plane 0 and "
         "span a multiple of 12 planes"},
        {{"-NumPhases", "0"}, "Error: -NumPhases 0: the number must be at least 1\n"},
        {{"-NumDirections", "-1"}, "Error: -NumDirections -1: the number must be at least 1\n"},
        // A product of phases and directions past the int range.
        {{"-NumPhases", "65536", "-NumDirections", "65536"},
         "span a multiple of 4294967296 planes (phases x directions)"},
    };
    for (const Case& c : cases) {
        tool_test::Run r = wideforge(c.args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(exists(output_)) << c.args[0];
    }
    tool_test::Run r = wideforge({"-NumPhases"});
    EXPECT_EQ(r.status, 1);
    // rfind with position 0 matches only at the start, so the usage text must be the first thing
    // printed.
    EXPECT_EQ(r.out.rfind("usage: wideforge infile outfile\n", 0), 0u);
    EXPECT_FALSE(exists(output_));
}

TEST_F(Wideforge, QuitRemovesTheOutput) {
    tool_test::write_image(input_, raw_stack(8, 6, 1));
    // The signal is tied to the status text of the generating stage, so the run is stopped with
    // its work under way.
    tool_test::Run r =
        tool_test::cancel_at(dir_.path(), "wideforge", {input_, output_, "-status_file", status_},
                             status_, "Generating Widefield Image", SIGQUIT);
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(exists(output_));
    EXPECT_EQ(read_file(status_), "0.00\nGenerate WF Image Failed. Output removed.");
}

// A refused input, a full disk, a cancel and a kill leave an earlier output
// as it was; the next complete run replaces it.
TEST_F(Wideforge, UnfinishedRunsKeepTheEarlierOutput) {
    tool_test::write_image(input_, raw_stack(8, 6, 1));
    const std::vector<std::string> args = {input_, output_, "-status_file", status_};
    std::vector<std::string> missing = args;
    // Same command, but with an input that does not exist.
    missing[0] = dir_.file("missing.dv");
    auto held = [&](int signal_number) {
        // The inner function runs after held has returned, so the signal number is copied; args
        // and status_ outlive it and can be referenced.
        return [&, signal_number] {
            std::remove(status_.c_str());  // an earlier run's status must not count
            return tool_test::cancel_at(dir_.path(), "wideforge", args, status_,
                                        "Generating Widefield Image", signal_number);
        };
    };
    auto plain = [&](const std::vector<std::string>& a) {
        // The argument list is copied for the same reason.
        return [&, a] { return tool_test::run(dir_.path(), "wideforge", a); };
    };
    // Each entry names a way to fail, how to run it and the exit status expected. The final
    // complete run is the one that must replace the earlier output.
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
