// The stitch engine's options: defaults, the command line, the engine's
// copy of the record, and panelweave's own exits.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"
#include "stitch/stitch.h"

namespace {

// Holds what one parse leaves behind: the filled record, the return code and the stderr text. The
// record is copied as a plain struct, so a heap string inside it, such as inputName, is not freed
// here and stays with the test that asked for it.
struct Parsed {
    STC_StitchOptions o{};
    int result = 0;
    std::string err;
};

// Starts from the default record, so a test sees the defaults plus the effect of its words. The
// words are taken by value because the parser wants writable char pointers. Those pointers die
// when this function returns, so a string option can be read afterwards only if the parser made
// its own copy.
Parsed parse(std::vector<std::string> words) {
    Parsed p;
    STC_vInitStitchOptions(&p.o);
    // No null pointer is appended after the last word, so the count passed with argv is the only
    // end marker the parser gets.
    std::vector<char*> argv;
    std::string program = "panelweave";
    argv.push_back(program.data());
    for (std::string& w : words) argv.push_back(w.data());
    int menu = 1;
    // Both streams are captured for the duration of the call and each capture must be closed
    // again, since gtest allows one at a time per stream. Stdout is dropped; only stderr is kept
    // for comparison.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    p.result = STC_iParseStitchArgs(&p.o, int(argv.size()), argv.data(), &menu);
    testing::internal::GetCapturedStdout();
    p.err = testing::internal::GetCapturedStderr();
    return p;
}

TEST(StitchOptions, Defaults) {
    // The record is zeroed before the init call, so each nonzero value expected below must have
    // been written by STC_vInitStitchOptions.
    STC_StitchOptions o{};
    STC_vInitStitchOptions(&o);
    EXPECT_EQ(o.stitchAxis, 'A');
    EXPECT_EQ(o.firstZ, -1);
    EXPECT_EQ(o.lastT, -1);
    EXPECT_EQ(o.outPixelMode, -1);
    EXPECT_FLOAT_EQ(o.reduction[0], 1.0f);
    EXPECT_FLOAT_EQ(o.polarity[0], -1.0f);
    EXPECT_FLOAT_EQ(o.polarity[1], -1.0f);
    EXPECT_EQ(o.noNegative, 1);
    EXPECT_FLOAT_EQ(o.autoScaleMax, 10.0f);
    EXPECT_FLOAT_EQ(o.displayThreshLow, 0.05f);
    EXPECT_FLOAT_EQ(o.displayThreshHigh, 0.005f);
    EXPECT_FLOAT_EQ(o.speckNoiseSigma2, 2.0f);
    // This is the largest finite float written as a double, hence the double comparison.
    EXPECT_DOUBLE_EQ(o.maxValue, 3.4028234663852886e38);
    EXPECT_EQ(o.minPanelsForFlattening, 16);
    EXPECT_EQ(o.smoothenFlattener, 1);
    EXPECT_FLOAT_EQ(o.bkgFraction, 0.6f);
    EXPECT_FLOAT_EQ(o.hotPixThreshold, 500.0f);
    EXPECT_FLOAT_EQ(o.speckSlope, 260.0f);
    EXPECT_EQ(o.histBins, 65536);
    EXPECT_FLOAT_EQ(o.histHigh[11], 65535.0f);
    EXPECT_EQ(o.montageColSpacing, -100001);
}

TEST(StitchOptions, CommandLineCases) {
    {
        // The option's number counts from 1, so -FixedOffset3 fills index 2 and leaves index 0 at
        // zero. The record also ends with flatten 1 and darkBorder 2, though neither option was
        // given, and the later -AutoScale is refused with a warning while the result stays 0.
        Parsed p = parse({"-FixedOffset3", "5", "-AutoScale"});
        EXPECT_EQ(p.result, 0);
        EXPECT_DOUBLE_EQ(p.o.fixedOffsets[2], 5.0);
        EXPECT_DOUBLE_EQ(p.o.fixedOffsets[0], 0.0);
        EXPECT_EQ(p.o.flatten, 1);
        EXPECT_EQ(p.o.darkBorder, 2);
        EXPECT_EQ(p.o.autoScale, 0);
        EXPECT_NE(p.err.find("take precedence over \"-AutoScale\". Ignoring"), std::string::npos)
            << p.err;
    }
    {
        Parsed p = parse({"-Montage", "-Connect"});
        EXPECT_EQ(p.o.connect, 0);
        EXPECT_EQ(p.err,
                  "Stitch: warning. Panel connection and montage options are incompatible.\n"
                  "        Disabling panel connection.\n");
    }
    // A reduction alone gives overlap method 1, but an explicit method 2 given before it survives.
    // The out-of-range -3 ends as 0.
    EXPECT_EQ(parse({"-Reduction", "2"}).o.overlapMethod, 1);
    EXPECT_EQ(parse({"-OverlapMethod", "2", "-Reduction", "2"}).o.overlapMethod, 2);
    EXPECT_EQ(parse({"-OverlapMethod", "-3"}).o.overlapMethod, 0);
    {
        // A zero polarity becomes +1, not the default of -1.
        Parsed p = parse({"-PolarityX", "0"});
        EXPECT_FLOAT_EQ(p.o.polarity[0], 1.0f);
        EXPECT_EQ(p.err, "Invalid X stage polarity (0). Setting to +1...\n");
    }
    {
        // A missing value is reported and makes the result 1, yet the words after it are still
        // handled. Compare -MontageCols below, where a value that is present but unreadable ends
        // the parse before -Verbose is reached.
        Parsed p = parse({"-RemoveSpecks", "-Verbose"});
        EXPECT_EQ(p.result, 1);
        EXPECT_EQ(p.o.verbose, 1) << "parsing goes on";
        EXPECT_EQ(p.err, "A slope and width must be provided with \"-RemoveSpecks\"\n");
    }
    {
        // Here the option is the last word, so the parser has to notice the end of the list rather
        // than look at a following word.
        Parsed p = parse({"-Offset"});
        EXPECT_EQ(p.result, 1);
        EXPECT_EQ(p.err, "An offset value must be provided with \"-Offset\"\n");
    }
    {
        Parsed p = parse({"-MontageCols", "x3", "-Verbose"});
        EXPECT_EQ(p.result, 1);
        EXPECT_EQ(p.o.verbose, 0) << "an unreadable value stops the parse";
    }
    {
        // One long list checks that the words do not disturb each other: a lower-case option name,
        // a stray word, a trailing equals sign, a value of -5 that starts with a dash like an
        // option, and an unknown option. None of them makes the result nonzero.
        Parsed p = parse({"-stitchbyz",
                          "-input",
                          "in.dv",
                          "skipped",
                          "-W3_Scl",
                          "1",
                          "2",
                          "3",
                          "4",
                          "-AlignWave2=",
                          "4",
                          "-5",
                          "-Rotation",
                          "90",
                          "-Interpolate",
                          "bilinear",
                          "-Normalize",
                          "photosensor",
                          "-NoSuchOption",
                          "-ZELK"});
        EXPECT_EQ(p.result, 0) << p.err;
        EXPECT_EQ(p.o.stitchAxis, 'Z');
        EXPECT_STREQ(p.o.inputName, "in.dv");
        EXPECT_FLOAT_EQ(p.o.displayScaling[3][3], 4.0f);
        // -AlignWave2 counts wavelengths from 1, so its pair 4 and -5 lands at index 1 of the two
        // shift arrays.
        EXPECT_EQ(p.o.waveShiftX[1], 4);
        EXPECT_EQ(p.o.waveShiftY[1], -5);
        // The command line takes degrees and the record holds radians: 90 becomes pi/2.
        EXPECT_NEAR(p.o.rotation, M_PI / 2, 1e-12);
        EXPECT_EQ(p.o.interpolation, 1);
        EXPECT_EQ(p.o.photosensorNormalize, 1);
        EXPECT_EQ(p.o.presetMode, 1);
        EXPECT_EQ(p.o.connect, 1);
        // The default is 1, so this 0 is a change made by the words above.
        EXPECT_EQ(p.o.smoothenFlattener, 0);
        // The name is a heap copy owned by whoever holds the record, so it is released once, after
        // the last check that reads it.
        std::free(p.o.inputName);
    }
    EXPECT_EQ(parse({"-h"}).result, -1);
    {
        // Both thresholds are clamped to the range 0 to 1: 2 becomes 1 and -1 becomes 0.
        Parsed p = parse({"-DisplayThresh", "2", "-1"});
        EXPECT_FLOAT_EQ(p.o.displayThreshLow, 1.0f);
        EXPECT_FLOAT_EQ(p.o.displayThreshHigh, 0.0f);
    }
}

TEST(StitchOptions, EngineCopyOfTheRecord) {
    // Three refusals are provoked in turn: no pointer at all, a pointer to a null record while
    // setting, and a command that is neither 1 (set) nor 2 (get). Each returns 1 and adds one
    // line, so the order of the calls fixes the expected text.
    STC_StitchOptions* none = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(STC_iGetSetStitchOptions(nullptr, 1), 1);
    EXPECT_EQ(STC_iGetSetStitchOptions(&none, 1), 1);
    EXPECT_EQ(STC_iGetSetStitchOptions(&none, 3), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "STC_iGetSetStitchOptions: null pointer used for option information (1).\n"
              "STC_iGetSetStitchOptions: null stitch options encountered while setting options.\n"
              "STC_iGetSetStitchOption: invalid argument.\n");
    STC_StitchOptions mine{};
    STC_vInitStitchOptions(&mine);
    mine.verbose = 7;
    STC_StitchOptions* p = &mine;
    EXPECT_EQ(STC_iGetSetStitchOptions(&p, 1), 0);
    STC_StitchOptions* engine = nullptr;
    EXPECT_EQ(STC_iGetSetStitchOptions(&engine, 2), 0);
    ASSERT_NE(engine, nullptr);
    // The address differs but the value 7 came across, so the engine keeps its own copy and not
    // the caller's pointer.
    EXPECT_NE(engine, &mine);
    EXPECT_EQ(engine->verbose, 7);

    mine.outSize[0] = 10;
    mine.outSize[1] = 20;
    mine.outSize[2] = 3;
    mine.outSize[3] = 5;  // wavelengths do not count
    mine.outSize[4] = 2;
    // The four counted sizes give 10 * 20 * 3 * 2 = 1200 pixels, so mode 2 at 4 bytes expects
    // 4800. Modes -1 and 4 are expected to count as 2 bytes, giving 2400. The first element spells
    // out std::pair so that the type of the whole list can be deduced.
    for (auto [mode, bytes] :
         {std::pair{0, 1}, {1, 2}, {6, 2}, {2, 4}, {7, 4}, {8, 4}, {-1, 2}, {4, 2}}) {
        mine.outPixelMode = mode;
        EXPECT_FLOAT_EQ(STC_fCalcOutputBytes(&mine), 10.0f * 20 * 3 * 2 * bytes) << mode;
    }
}

// Runs the built program as a separate process. gtest makes a new fixture object for each test, so
// each has its own dir_, while several runs inside one test share it.
class Panelweave : public ::testing::Test {
  protected:
    int run(const std::vector<std::string>& args, std::string& output) {
        std::vector<std::string> argv = {PANELWEAVE};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string log = dir_.file("out.log");
        // Runs within a test reuse the same log name; removing it first keeps an earlier run's
        // text from being read as this one's.
        std::remove(log.c_str());
        int status = ct_test::run_program(argv, log);
        output = ct_test::read_file(log);
        return status;
    }
    ct_test::WorkDir dir_{"pwv"};
};

TEST_F(Panelweave, ExitsWithoutARun) {
    std::string out;
    // An exit status keeps only eight bits, so -1 would show up here as 255.
    EXPECT_EQ(run({}, out), 255);
    EXPECT_EQ(out, "Invalid file name.\n");
    EXPECT_EQ(run({"-ZELK_Ver"}, out), 0);
    EXPECT_EQ(out, "20080915\n");
    EXPECT_EQ(run({"-Help"}, out), 255);
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test.
    EXPECT_EQ(out.rfind("\nStitch program syntax:\npanelweave [options]\n  Options:\n", 0), 0u)
        << out;
    EXPECT_NE(out.find("\n  -Input FileName             Input file name or window number.\n"),
              std::string::npos);
    EXPECT_NE(out.find("\n  -Reduction Factor           Reduce images by the factor indicated "
                       "(default=1.000000, "
                       "fractional values OK)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(
        out.find(
            "\n  -SpeckNoiseFilter SigFactor1 SigFactor2 Apply a speck noise filter (default=no, "
            "1.00/2.00).\n"),
        std::string::npos);
    EXPECT_NE(out.find("\n  -PolarityX Dir              Set the X stage polarity (use 1 or -1, "
                       "default=-1).\n"),
              std::string::npos);
    EXPECT_NE(
        out.find("(\"photosensor\" or \"exposure\",\n                              default is no "
                 "normalization).\n"),
        std::string::npos);
    // The whole help text must match the golden file, so a change to the wording or to a printed
    // default has to be made there too. The searches above only point more closely at what
    // differs.
    EXPECT_EQ(out, ct_test::read_file(USAGE_GOLDEN));
    // The defaults printed are the record's values when the list is asked for.
    EXPECT_EQ(run({"-Flatten", "-Reduction", "2", "-Help"}, out), 255);
    EXPECT_NE(out.find("\n  -Flatten                    Flatten panel intensity curvature "
                       "(default=yes).\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("(default=2.000000, fractional values OK)\n"), std::string::npos);
    EXPECT_EQ(run({"-Offset"}, out), 255);
    EXPECT_NE(out.find("panelweave: invalid command line arguments.\n"), std::string::npos) << out;
}

}  // namespace

namespace {

// Input written byte by byte by a Python writer that shares no code with
// the image library; the result and the log header are checked by it too.
TEST_F(Panelweave, StitchesAnInputOfAnIndependentWriter) {
    const std::string in = dir_.file("struct_panels.dv"), out = dir_.file("struct_mosaic.dv"),
                      log = dir_.file("struct_run.log");
    std::string text;
    // Later steps need the written input and the finished mosaic, so these two steps assert and
    // end the test on failure.
    ASSERT_EQ(ct_test::run_program({"/usr/bin/python3", STRUCT_MOSAIC, "write", in},
                                   dir_.file("write.txt")),
              0)
        << ct_test::read_file(dir_.file("write.txt"));
    ASSERT_EQ(run({"-Input", in, "-Output", out, "-Log", log}, text), 0) << text;
    EXPECT_EQ(ct_test::run_program({"/usr/bin/python3", STRUCT_MOSAIC, "check", out, log},
                                   dir_.file("check.txt")),
              0)
        << ct_test::read_file(dir_.file("check.txt"));
}

// A log path that is a link is not written through: the run stitches without
// a log and says so, and the link's target keeps its bytes.
TEST_F(Panelweave, LogPathThatIsALinkLeavesItsTargetAlone) {
    const std::string in = dir_.file("link_panels.dv"), out = dir_.file("link_mosaic.dv"),
                      log = dir_.file("link_run.log"), target = dir_.file("target.txt");
    std::string text;
    ASSERT_EQ(ct_test::run_program({"/usr/bin/python3", STRUCT_MOSAIC, "write", in},
                                   dir_.file("write.txt")),
              0)
        << ct_test::read_file(dir_.file("write.txt"));
    ct_test::write_file(target, "kept\n");
    // The link must be in place before the run, so that the program finds it at the log path. Its
    // target already holds known bytes to compare afterwards.
    ASSERT_EQ(symlink(target.c_str(), log.c_str()), 0);
    ASSERT_EQ(run({"-Input", in, "-Output", out, "-Log", log}, text), 0) << text;
    EXPECT_NE(text.find("Unable to open log file " + log), std::string::npos) << text;
    EXPECT_EQ(ct_test::read_file(target), "kept\n");
    // The exit status alone does not show that a mosaic was written, so the output file is looked
    // for as well.
    EXPECT_EQ(access(out.c_str(), F_OK), 0);
}

}  // namespace
