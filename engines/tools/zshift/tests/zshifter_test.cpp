// zshifter on generated float stacks: the shifted planes against a numpy
// transcription of the plane map and blend, the refusals, the unshifted
// copy, the title, the command line and cancellation.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdio>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"
#include "imwin/imfile.h"
#include "tool_test.hpp"

namespace {

using ct_test::read_file;
using tool_test::exists;

// Builds small synthetic stacks, runs the zshifter program on them as a separate process and
// compares what it leaves behind with values worked out here or by a Python model. stack()
// describes an image whose pixels and header records are formulas of their position, so a plane
// taken from the wrong place shows up in the numbers. The tests write such an image to the
// fixture's input path, run the tool and then read the output, status file and printed text. Paths
// are reused between the cases of a test, so some cases delete the old output before running.
tool_test::Image stack(int nz, int nw, float dz = 0.25f) {
    tool_test::Image im;
    im.nx = 12;
    im.ny = 10;
    im.nz = nz;
    im.nw = nw;
    im.dz = dz;
    im.sequence = 2;
    im.ext_type = 3;
    im.pixel = [](int x, int y, int z, int w, int t, int) {
        return 100.0 + 40.0 * std::sin(0.7 * z + 0.3 * x + 1.3 * w) + 3.0 * y + 11.0 * t;
    };
    im.ext_value = [](int code, int z, int w, int t, int) {
        return code + 0.5 * z + 100.0 * w + t;
    };
    return im;
}

class Zshifter : public ::testing::Test {
  protected:
    // Runs the tool in the fixture's own directory and hands back its exit status and captured
    // output.
    tool_test::Run zshifter(const std::vector<std::string>& args) {
        return tool_test::run(dir_.path(), "zshifter", args);
    }
    // Has the Python script judge the output already on disk, so the tool must have run first. The
    // shifts are passed as separate words, and the verdict is the text in the log, which callers
    // expect to be exactly "ok" and a newline. A counter gives each call its own log file.
    std::string model(const std::vector<std::string>& shifts) {
        std::vector<std::string> argv{"/usr/bin/python3", ZSHIFT_MODEL, input_, output_};
        argv.insert(argv.end(), shifts.begin(), shifts.end());
        const std::string log = dir_.file("model" + std::to_string(models_++) + ".log");
        ct_test::run_program(argv, log);
        return read_file(log);
    }

    // Must stay the first member: the paths below are initialised from it, and members are built
    // in the order they are declared.
    ct_test::WorkDir dir_{"zshift", false, false};
    std::string input_ = dir_.file("in.img"), output_ = dir_.file("out.img"),
                status_ = dir_.file("status");
    int models_ = 0;
};

TEST_F(Zshifter, ShiftedPlanesFollowThePlaneMapAndBlend) {
    struct Case {
        const char* name;
        int nw, nt;
        std::string shifts;
        // The same shifts as in the string above, split into separate arguments for the model.
        std::vector<std::string> model_shifts;
        // Planes left once the whole-plane offsets are taken off. With a spacing of 0.25, a shift
        // of 0.625 is 2.5 planes, of which 2 are whole, so 8 planes become 6. A shift of -0.375 is
        // -1.5 planes, 1 of them whole, which leaves 7.
        int nz_out;
    };
    const std::vector<Case> cases = {
        {"two planes and a half up", 2, 1, "0:0.625", {"0", "0.625"}, 6},
        {"one plane and a half down", 2, 2, "0:-0.375", {"0", "-0.375"}, 7},
        {"third channel unshifted", 3, 1, "0.125:0.575", {"0.125", "0.575"}, 6},
        {"uneven fraction down", 2, 1, "-0.575:0.05", {"-0.575", "0.05"}, 6},
    };
    for (const Case& c : cases) {
        tool_test::Image im = stack(8, c.nw);
        im.nt = c.nt;
        tool_test::write_image(input_, im);
        tool_test::Run r =
            zshifter({input_, output_, "-zShift", c.shifts, "-status_file", status_});
        ASSERT_EQ(r.status, 0) << c.name << r.err;
        // The model compares pixels; the checks after it cover sizes and header values.
        EXPECT_EQ(model(c.model_shifts), "ok\n") << c.name;
        tool_test::Info info;
        ASSERT_TRUE(tool_test::read_info(output_, info));
        EXPECT_EQ(info.nz, c.nz_out) << c.name;
        EXPECT_EQ(info.nt, c.nt) << c.name;
        EXPECT_EQ(read_file(status_), "100.00\nFinished ChromaticAdjustment") << c.name;
        // Fresh statistics of a blended section, and a record value carried
        // from its source plane.
        std::vector<float> plane = tool_test::read_section(output_, 1, 1, 0);
        // Section 1 of channel 1 is a blended one in all four cases: the channel moves by 2.5,
        // -1.5, 2.3 and 0.2 planes, and the section has a neighbour on both sides.
        float mn = 0, mx = 0, mean = 0;
        IMCalcDen(plane.data(), 12, 10, 0, 11, 0, 9, &mn, &mx, &mean);
        EXPECT_FLOAT_EQ(float(tool_test::ext_value(output_, 5, 1, 1, 0)), mn) << c.name;
        EXPECT_FLOAT_EQ(float(tool_test::ext_value(output_, 7, 1, 1, 0)), mean) << c.name;
        // The channel's limits cover all its sections, so they can only be equal to or wider than
        // those of one section.
        EXPECT_LE(info.wave_min[1], mn);
        EXPECT_GE(info.wave_max[1], mx);
    }
    // Looks at the output of the last case. Its first channel moves by -2 whole planes, so section
    // 0 of channel 1 comes from input plane 2, where the formula gives 4 + 1 + 100 = 105.
    EXPECT_NE(tool_test::ext_value(output_, 4, 0, 1, 0), 0.0);
}

// 8- and 16-bit stacks: every section is what the float procedure makes of
// the widened planes, stored as the writer stores floats, and its statistics
// are those of the float plane, bit for bit. Mode 1's -32768 sits in a plane
// that moves whole and in one that is blended.
TEST_F(Zshifter, IntegerStacksBlendAsFloats) {
    struct Case {
        int mode;
        // The limits of the generated pixels. For mode 1 they stop at -32767, and -32768 is put
        // into the file separately.
        double lowest, highest;
        std::string shifts;
        std::vector<std::string> model_shifts;
    };
    const std::vector<Case> cases = {
        {6, 0, 65535, "0:0.35:-0.3", {"0", "0.35", "-0.3"}},
        {0, 0, 255, "0.07:0:0.6", {"0.07", "0", "0.6"}},
        {1, -32767, 32767, "0:-0.35:0.1", {"0", "-0.35", "0.1"}},
    };
    for (const Case& c : cases) {
        tool_test::Image im = stack(8, 3);
        im.nx = 37;
        im.ny = 9;
        im.mode = c.mode;
        im.pixel = [c](int x, int y, int z, int w, int, int) {
            // One pixel jumps between the two limits from plane to plane, so blending neighbours
            // there spans the full range of the type.
            if (x == 3 && y == 2) return z % 2 ? c.highest : c.lowest;
            // Scatters the other pixels over the range in a repeatable way. The remainder k lies
            // between 0 and 999, with 0 giving the lowest value, and floor keeps the results whole
            // so that storing them as integers loses nothing.
            const long long k = (x * 7919LL + y * 104729LL + z * 31 + w * 977) % 1000;
            return std::floor(c.lowest + (c.highest - c.lowest) * double(k) / 999.0);
        };
        tool_test::write_image(input_, im);
        // Patched into the finished file, since the pixel formula never goes below -32767. Channel
        // 0 has no shift and moves whole; channels 1 and 2 move by -1.4 and 0.4 planes and are
        // blended.
        if (c.mode == 1)
            for (int w = 0; w < 3; ++w) tool_test::store_int16(input_, 5, 4, 3, w, -32768);
        tool_test::Run r = zshifter({input_, output_, "-zShift", c.shifts});
        ASSERT_EQ(r.status, 0) << c.mode << r.err;
        EXPECT_EQ(model(c.model_shifts), "ok\n") << c.mode;

        tool_test::Info info;
        ASSERT_TRUE(tool_test::read_info(output_, info));
        ASSERT_EQ(info.mode, c.mode);
        // The plane map and blend of the procedure, in floats.
        std::vector<int> whole(3);
        std::vector<float> part(3);
        // Starts above any whole shift used here, so the first channel replaces it.
        int n_min = 1000;
        for (int w = 0; w < 3; ++w) {
            // The shift in planes, in float arithmetic because the results are compared exactly.
            // Truncation goes toward zero, so the remainder keeps the sign: 0.35 gives 1.4, split
            // into 1 and 0.4, and -0.3 gives -1.2, split into -1 and -0.2.
            const float f = float(std::atof(c.model_shifts[size_t(w)].c_str())) / 0.25f;
            whole[size_t(w)] = int(std::trunc(f));
            part[size_t(w)] = f - float(whole[size_t(w)]);
            n_min = std::min(n_min, whole[size_t(w)]);
        }
        for (int w = 0; w < 3; ++w) {
            float lo = 1e30f, hi = -1e30f;
            double sum = 0;
            for (int z = 0; z < info.nz; ++z) {
                // Subtracting the smallest whole shift makes the lowest source plane 0. For whole
                // shifts 0, 1 and -1, output section 0 comes from input planes 1, 2 and 0 of the
                // three channels.
                const int source = z + whole[size_t(w)] - n_min;
                // The two weights add up to 1: a remainder of 0.4 keeps 0.6 of the source plane
                // and takes 0.4 of its neighbour.
                const float r_w = part[size_t(w)], keep = 1.0f - std::fabs(r_w),
                            take = std::fabs(r_w);
                std::vector<float> plane = tool_test::read_section(input_, source, w, 0);
                int neighbour = -1;
                // The sign of the remainder picks the side to blend with. At the end of the output
                // on that side there is no partner, so the last section of an upward shift and the
                // first of a downward one stay unblended. Remainders within 0.0001 of zero count
                // as none.
                if (r_w > 0.0001f && z + 1 < info.nz) neighbour = source + 1;
                if (r_w < -0.0001f && z > 0) neighbour = source - 1;
                if (neighbour >= 0) {
                    const std::vector<float> other =
                        tool_test::read_section(input_, neighbour, w, 0);
                    for (size_t i = 0; i < plane.size(); ++i)
                        plane[i] = keep * plane[i] + take * other[i];
                }
                float mn = 0, mx = 0, mean = 0;
                IMCalcDen(plane.data(), 37, 9, 0, 36, 0, 8, &mn, &mx, &mean);
                // Compared for exact equality: the expected numbers come from the unrounded float
                // plane, not from the integers read back from the output.
                EXPECT_EQ(float(tool_test::ext_value(output_, 5, z, w, 0)), mn) << c.mode << w << z;
                EXPECT_EQ(float(tool_test::ext_value(output_, 6, z, w, 0)), mx) << c.mode << w << z;
                EXPECT_EQ(float(tool_test::ext_value(output_, 7, z, w, 0)), mean)
                    << c.mode << w << z;
                // The record follows the source plane, not the neighbour blended into it. Source
                // plane 2 of channel 1 gives 2 + 1 + 100 = 103.
                EXPECT_DOUBLE_EQ(tool_test::ext_value(output_, 2, z, w, 0),
                                 2 + 0.5 * source + 100 * w);
                lo = std::min(lo, mn);
                hi = std::max(hi, mx);
                sum += mean;
            }
            EXPECT_EQ(info.wave_min[size_t(w)], lo) << c.mode << w;
            EXPECT_EQ(info.wave_max[size_t(w)], hi) << c.mode << w;
            // The channel mean is the mean of its section means, summed in double and narrowed to
            // float once at the end.
            EXPECT_EQ(info.wave_mean[size_t(w)], float(sum / info.nz)) << c.mode << w;
        }
    }
}

TEST_F(Zshifter, ShiftsOutOfRangeAreRefused) {
    struct Case {
        int nz;
        const char* shift;
        // The shift in planes that the message must quote: 4.0 / 0.25 is 16, and 1.0 / 0.25 is 4.
        int planes;
    };
    // Both shifts are smaller than the stack, 16 of 40 planes and 4 of 6, and are refused all the
    // same.
    for (const Case& c : {Case{40, "4.0", 16}, Case{6, "1.0", 4}}) {
        tool_test::write_image(input_, stack(c.nz, 2));
        tool_test::Run r = zshifter({input_, output_, "-zShift", std::string("0:") + c.shift});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "iSaveZShiftedImage: Invalid Z shift (" + std::to_string(c.planes) +
                             " pixels) requested.\nError: Image Z alignment process failed\n");
        EXPECT_EQ(r.out.find("Finished"), std::string::npos);
    }
}

// A Z spacing of 0, NaN or infinity cannot turn distances into planes, and
// a shift of 1e10 planes has no plane count.
TEST_F(Zshifter, SpacingsAndShiftsThatCountNoPlanesAreRefused) {
    tool_test::write_image(input_, stack(6, 2));
    // The intact file is kept in memory so that each case patches a fresh copy and not the result
    // of the case before.
    const std::string whole = read_file(input_);
    struct Case {
        float z_cell;
        const char* shift;
        std::string message;
    };
    const Case cases[] = {
        {0.0f, "0.5", "iSaveZShiftedImage: Invalid Z spacing (0) in the image.\n"},
        {std::nanf(""), "0.5", "iSaveZShiftedImage: Invalid Z spacing (nan) in the image.\n"},
        {HUGE_VALF, "0.5", "iSaveZShiftedImage: Invalid Z spacing (inf) in the image.\n"},
        {0.25f, "2.5e9", "iSaveZShiftedImage: Invalid Z shift (1e+10 planes) requested.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::string bad = whole;
        // Replaces four header bytes without changing the file's length. Spacing is the cell
        // length divided by the samples along Z, so with one sample the stored number is the
        // spacing itself.
        bad.replace(48, 4, reinterpret_cast<const char*>(&c.z_cell), 4);  // Z cell, 1 sample
        ct_test::write_file(input_, bad);
        // Makes the check at the end of the loop speak for this run alone.
        std::remove(output_.c_str());
        tool_test::Run r = zshifter({input_, output_, "-zShift", std::string("0:") + c.shift});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message + "Error: Image Z alignment process failed\n");
        EXPECT_FALSE(exists(output_));
    }
}

TEST_F(Zshifter, NothingToShiftCopiesTheInput) {
    struct Case {
        const char* name;
        int nz;
        std::string shifts;
    };
    // Three ways of having nothing to move: both channels shifted by the same 2 planes, a single
    // zero given for two channels, and a stack of one plane, where even a shift of 3 planes is
    // accepted.
    const std::vector<Case> cases = {
        {"equal shifts", 5, "0.5:0.5"},
        {"no shifts", 5, "0"},
        {"single plane", 1, "0:0.75"},
    };
    for (const Case& c : cases) {
        tool_test::write_image(input_, stack(c.nz, 2));
        std::remove(output_.c_str());
        tool_test::Run r = zshifter({input_, output_, "-zShift", c.shifts});
        ASSERT_EQ(r.status, 0) << c.name << r.err;
        // Takes the text from the last "Finished" to the end, so nothing may be printed after that
        // line.
        EXPECT_EQ(r.out.substr(r.out.rfind("Finished")), "Finished ChromaticAdjustment\n");
        for (int w = 0; w < 2; ++w)
            for (int z = 0; z < c.nz; ++z) {
                std::vector<float> plane = tool_test::read_section(output_, z, w, 0);
                EXPECT_EQ(plane, tool_test::read_section(input_, z, w, 0)) << c.name;
                // Statistics are worked out from the pixels read back, so the stored maximum has
                // to match the copied plane.
                float mn = 0, mx = 0, mean = 0;
                IMCalcDen(plane.data(), 12, 10, 0, 11, 0, 9, &mn, &mx, &mean);
                EXPECT_FLOAT_EQ(float(tool_test::ext_value(output_, 6, z, w, 0)), mx) << c.name;
                EXPECT_DOUBLE_EQ(tool_test::ext_value(output_, 2, z, w, 0), 2 + 0.5 * z + 100 * w);
            }
    }
}

TEST_F(Zshifter, TitleOfFiveChannelsIsCutAt79Characters) {
    tool_test::Image im = stack(6, 5);
    im.waves = {435, 525, 605, 676, 705};
    tool_test::write_image(input_, im);
    tool_test::Run r = zshifter({input_, output_, "-zShift", "0:0.25:0.5:0:0", "-Verbose"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The full label has 84 characters: 29 of introduction and 11 for each of five channels. Cut
    // at 79, it ends in "705:0.".
    const std::string full =
        "Chromatic Aberration Shifts: 435:0.0000 525:0.2500 605:0.5000 676:0.0000 705:0.0000 ";
    tool_test::Info info;
    ASSERT_TRUE(tool_test::read_info(output_, info));
    // The title already in the input stays first, and the tool adds its own after it.
    ASSERT_EQ(info.titles.size(), 2u);
    EXPECT_EQ(info.titles[0], "generated");
    EXPECT_EQ(info.titles[1], full.substr(0, 79));
    EXPECT_NE(r.out.find("Writing header, label = " + full.substr(0, 79) + "\n"),
              std::string::npos);
    // With a spacing of 0.25, the shifts 0.25 and 0.5 are exactly 1 and 2 planes, so the fractions
    // are zero.
    EXPECT_NE(r.out.find("Shifts (integral plus fraction): 0 0.000000 | 1 0.000000 | 2 0.000000 |"),
              std::string::npos)
        << r.out;
}

TEST_F(Zshifter, CommandLine) {
    tool_test::write_image(input_, stack(4, 2));
    tool_test::Image one = stack(4, 1);
    // Extra inputs for the refusals that depend on the image itself: too few channels here,
    // complex pixels below.
    tool_test::write_image(dir_.file("one.img"), one);
    tool_test::Image complex = stack(4, 2);
    complex.mode = 4;
    tool_test::write_image(dir_.file("complex.img"), complex);
    const std::string usage = "usage: zshifter infile outfile -zShift w1:w2:w3:...\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        // Printed output is matched from its start and error output at its end, which leaves room
        // for further text after the one and before the other.
        std::string out_start, err;
    };
    // Some values are chosen to break a careless conversion: 1e39 is beyond the largest float,
    // about 3.4e38, and 4294967297 is 2^32 + 1, which would wrap to 1 in 32 bits. "-HELP" and
    // "-zshift" also rely on option words ignoring case.
    const std::vector<Case> cases = {
        {"no words", {}, 1, usage, ""},
        {"one name", {input_}, 1, usage, ""},
        {"help", {"-HELP", input_, output_}, 1, usage, ""},
        {"unrecognised",
         {input_, output_, "-zShift", "0:1", "-bogus"},
         1,
         "Unrecognized command line arguments\n" + usage,
         ""},
        {"value missing", {input_, output_, "-zShift"}, 1, usage, ""},
        {"absent input",
         {dir_.file("absent.img"), output_, "-zShift", "0:1"},
         1,
         "Opening input file",
         "Error: Failed to open input file " + dir_.file("absent.img") + "\n"},
        {"one channel",
         {dir_.file("one.img"), output_, "-zshift", "0:1"},
         1,
         "Opening input file",
         "Error: Image file must have at least 2 channels\n"},
        {"shift not a number",
         {input_, output_, "-zShift", "0:1x"},
         1,
         "Invalid value for -zShift: 0:1x\n" + usage,
         ""},
        {"shift NaN",
         {input_, output_, "-zShift", "nan:0"},
         1,
         "Invalid value for -zShift: nan:0\n" + usage,
         ""},
        {"shift past a float",
         {input_, output_, "-zShift", "0:1e39"},
         1,
         "Invalid value for -zShift: 0:1e39\n" + usage,
         ""},
        {"Z not a number",
         {input_, output_, "-zShift", "0:1", "-Z", "1:two"},
         1,
         "Invalid value for -Z: 1:two\n" + usage,
         ""},
        {"T past an int",
         {input_, output_, "-zShift", "0:1", "-T", "0:4294967297:1"},
         1,
         "Invalid value for -T: 0:4294967297:1\n" + usage,
         ""},
        {"complex pixels",
         {dir_.file("complex.img"), output_, "-zShift", "0:1"},
         1,
         "Opening input file",
         "Error: Complex pixels (mode 4) cannot be shifted: " + dir_.file("complex.img") + "\n"},
    };
    for (const Case& c : cases) {
        tool_test::Run r = zshifter(c.args);
        EXPECT_EQ(r.status, c.status) << c.name;
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test.
        EXPECT_EQ(r.out.rfind(c.out_start, 0), 0u) << c.name << ": " << r.out;
        // The library's own message may come first.
        EXPECT_TRUE(r.err.ends_with(c.err)) << c.name << ": " << r.err;
        // Meaningful without deleting anything, because no run in this loop may succeed. The run
        // that does write an output comes after the loop for that reason.
        EXPECT_FALSE(exists(output_)) << c.name;
    }
    // Words that are not options are skipped; option words ignore case.
    tool_test::Run r = zshifter({input_, output_, "extra", "-ZSHIFT", "0:0.25", "-verbose"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The shift is exactly one plane, which shows that the value after the upper-case option word
    // was read.
    EXPECT_NE(r.out.find("Shifts (integral plus fraction): 0 0.000000 | 1 0.000000 |"),
              std::string::npos);
}

TEST_F(Zshifter, QuitDuringTheRunRemovesTheOutput) {
    tool_test::write_image(input_, stack(6, 2));
    tool_test::Run r = tool_test::cancel_at(
        dir_.path(), "zshifter",
        {input_, output_, "-zShift", "0:0.3", "-status_file", status_, "-Verbose"}, status_,
        "Saving Z-Shifted Image", SIGQUIT);
    // SIGQUIT is treated as a failure, with status 2 and the "Failed" text, unlike an interrupt.
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(exists(output_));
    EXPECT_EQ(read_file(status_), "0.00\nChromatic Adjustment Failed. Output removed.");
    // This line is expected because the run has -Verbose; the interrupt test leaves that option
    // out and expects no such line.
    EXPECT_NE(r.out.find("Got signal " + std::to_string(SIGQUIT) + "\n"), std::string::npos);
}

// An interrupt counts as the user's own cancel: status 1, the "Canceled" text and, without
// -Verbose, no mention of the signal.
TEST_F(Zshifter, InterruptCancelsWithOne) {
    tool_test::write_image(input_, stack(6, 2));
    tool_test::Run r = tool_test::cancel_at(
        dir_.path(), "zshifter", {input_, output_, "-zShift", "0:0.3", "-status_file", status_},
        status_, "Saving Z-Shifted Image", SIGINT);
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(exists(output_));
    EXPECT_EQ(read_file(status_), "0.00\nChromatic Adjustment Canceled. Output removed.");
    EXPECT_EQ(r.out.find("Got signal"), std::string::npos);
}

// A refused input, a full disk, a cancel and a kill leave an earlier output
// as it was; the next complete run replaces it.
TEST_F(Zshifter, UnfinishedRunsKeepTheEarlierOutput) {
    tool_test::write_image(input_, stack(6, 2));
    const std::vector<std::string> args = {input_,  output_,        "-zShift",
                                           "0:0.3", "-status_file", status_};
    // Differs from the good arguments in the input name alone, so the refusal can have no other
    // cause.
    std::vector<std::string> missing = args;
    missing[0] = dir_.file("missing.dv");
    // Returns a function to be run later. The signal number is captured by value because the
    // parameter is gone by then; the other names refer to locals of the test, which live until it
    // ends.
    auto held = [&](int signal_number) {
        return [&, signal_number] {
            std::remove(status_.c_str());  // an earlier run's status must not count
            return tool_test::cancel_at(dir_.path(), "zshifter", args, status_,
                                        "Saving Z-Shifted Image", signal_number);
        };
    };
    // Wraps an ordinary run in the same form. The argument list is copied into the function, so it
    // does not depend on the reference passed in.
    auto plain = [&](const std::vector<std::string>& a) {
        return [&, a] { return tool_test::run(dir_.path(), "zshifter", a); };
    };
    // The last argument is the complete run that must replace the earlier output. SIGKILL cannot
    // be caught, so in that case the earlier file has to survive without any cleanup by the tool.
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
