// The record's defaults, the option parser, the usage text, the message
// routine, the K table and the reference list.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ct_test/unprivileged.hpp"
#include "ct_test/work_dir.hpp"
#include "pk_internal.hpp"
#include "pkengine/pk_models.h"
#include "pkengine/pk_options.h"

namespace {

// Follows an options record from its defaults through argument parsing to the usage text, the
// messages and the two files written by the table and reference list routines. Record couples
// PK_InitOptions with the matching releases, so each test case can start from fresh defaults and
// drop them at the end of its scope. Option tests go through parse, which builds an argument list,
// captures standard output and hands back the parser's status; tests of warnings capture standard
// error around that call. The file tests work in folders of their own and check what is left on
// disk as well as the return code.
struct Record {
    Record() { PK_InitOptions(&o); }
    ~Record() {
        pkengine::release_run_buffers(&o);
        pkengine::release_names_and_series(&o);
    }
    // Zeroed before the constructor body runs. That matters because PK_InitOptions looks at
    // Verbose on entry and prints a line when it is set.
    PKAnalysisOptions o{};
};

// Parses the words (a program name first), capturing standard output.
int parse(PKAnalysisOptions& o, std::vector<std::string> words, int* menu = nullptr,
          std::string* out = nullptr) {
    words.insert(words.begin(), "pkfit");
    // Holds pointers into the strings of words, so words must not grow or be reordered once this
    // list is filled.
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    // A word past the list would be read from here: make it poison.
    std::string poison = "-Input";
    argv.push_back(poison.data());
    testing::internal::CaptureStdout();
    // The count is words.size(), one less than argv holds, which keeps the poison word outside the
    // list the parser is told about.
    int rc = PK_ParseArguments(&o, int(words.size()), argv.data(), menu);
    // Ends the capture before returning; googletest aborts if a second capture of the same stream
    // starts while one is active.
    std::string text = testing::internal::GetCapturedStdout();
    if (out) *out = text;
    return rc;
}

TEST(PkOptions, DefaultsOfTheRecord) {
    Record r;
    const PKAnalysisOptions& o = r.o;
    EXPECT_STREQ(o.imageExtension, ".lv");
    EXPECT_EQ(o.inputStream, 1);
    EXPECT_EQ(o.outputStream, 2);
    EXPECT_EQ(o.delimiter, ' ');
    EXPECT_EQ(o.SiteType, 2);
    EXPECT_EQ(o.NumSites, 1);
    EXPECT_EQ(o.totalSites, 1);
    // This starting value is not the fallback for a bad one: a negative or non-finite -BeamRadiusX
    // gives 1.0.
    EXPECT_DOUBLE_EQ(o.BeamRadiusX, 0.5);
    EXPECT_DOUBLE_EQ(o.Bias, 50.0);
    EXPECT_EQ(o.NormToMean, 1);
    EXPECT_EQ(o.DataType, 2);
    EXPECT_EQ(o.VelSmoothing, 3);
    EXPECT_EQ(o.curvePoints, 50);
    EXPECT_DOUBLE_EQ(o.regionThreshold, 0.3);
    EXPECT_DOUBLE_EQ(o.profileFraction, 0.9999);
    EXPECT_EQ(o.Input, nullptr);
    EXPECT_EQ(o.times, nullptr);
    // First, middle and last index, to show that the per-site arrays are filled over their whole
    // length.
    for (int s : {0, 57, PK_MAX_SITES - 1}) {
        EXPECT_EQ(o.siteKind[s], 2);
        EXPECT_EQ(o.siteRegion[s], 1);
        EXPECT_EQ(o.siteModel[s], 1);
        EXPECT_EQ(o.siteComponents[s], 1);
        EXPECT_EQ(o.siteX[s], nullptr);
    }
    EXPECT_EQ(o.nx, 1);
    EXPECT_FLOAT_EQ(o.dz, 1.0f);
}

TEST(PkOptions, VerboseInitialisationSaysSo) {
    PKAnalysisOptions o{};
    // Set before the call: the message depends on the value on entry, although the routine then
    // resets the field to 0.
    o.Verbose = 1;
    testing::internal::CaptureStdout();
    PK_InitOptions(&o);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Initializing PK analysis options...\n\n");
    EXPECT_EQ(o.Verbose, 0);
}

TEST(PkOptions, ValuesAreClampedAndReplaced) {
    struct Case {
        std::vector<std::string> words;
        // Receives the whole record, so a row can also check what follows from an option, such as
        // siteKind following SiteType.
        std::function<bool(const PKAnalysisOptions&)> holds;
        const char* what;
    };
    // Values out of range are replaced, not rejected. Examples: -VelSmoothing 4 becomes 5 because
    // the kernel size has to be odd, and -LastTime 12 becomes index 11, while 0 stays 0 and does
    // not turn into -1. A NaN compares false with every bound, which is why -MaxActFactor nan
    // comes through unchanged. Index 109 in the first row is the last site that 100 expected plus
    // 10 extra sites can reach.
    const std::vector<Case> cases = {
        {{"-SiteType", "-1"},
         [](auto& o) { return o.SiteType == 2 && o.siteKind[109] == 2; },
         "SiteType -1 is auto"},
        {{"-sitetype", "1"},
         [](auto& o) { return o.SiteType == 1 && o.siteKind[0] == 1; },
         "names ignore case; kinds follow"},
        {{"-Model", "9"}, [](auto& o) { return o.siteModel[0] == 0; }, "Model 9 is no fit"},
        {{"-Model", "-2"}, [](auto& o) { return o.siteModel[0] == 0; }, "Model -2 is no fit"},
        {{"-Model", "7"},
         [](auto& o) { return o.siteModel[0] == 7 && o.siteModel[1] == 1; },
         "Model sets site 0 only"},
        {{"-Type", "0"}, [](auto& o) { return o.Type == 1; }, "Type 0 is 1"},
        {{"-VelSmoothing", "4"}, [](auto& o) { return o.VelSmoothing == 5; }, "even is odd"},
        {{"-VelSmoothing", "0"}, [](auto& o) { return o.VelSmoothing == 0; }, "0 stays"},
        {{"-VelSmoothing", "-3"}, [](auto& o) { return o.VelSmoothing == 0; }, "negative is 0"},
        {{"-MaxActFactor", "0.5"},
         [](auto& o) { return o.MaxActFactor == 1.0001; },
         "MaxActFactor at least 1.0001"},
        {{"-MaxActFactor", "nan"},
         [](auto& o) { return std::isnan(o.MaxActFactor); },
         "a NaN stays"},
        {{"-DataType", "F32"}, [](auto& o) { return o.DataType == 2; }, "case matters"},
        {{"-DataType", "u16"}, [](auto& o) { return o.DataType == 6; }, "u16"},
        {{"-DataType", "same"}, [](auto& o) { return o.DataType == -1; }, "same"},
        {{"-IntenNorm", "-NoIntenNorm"},
         [](auto& o) { return o.NormToMean == 1; },
         "usage words are not options"},
        {{"-NoNormToMean"}, [](auto& o) { return o.NormToMean == 0; }, "NoNormToMean"},
        {{"-Input", "in.lv"}, [](auto& o) { return o.Z == 0; }, "Z is 0 without -Z"},
        {{"-ZW", "3", "2"}, [](auto& o) { return o.Z == 3 && o.W == 2; }, "ZW"},
        {{"-NumSites", "250"},
         [](auto& o) { return o.NumSites == 100 && o.totalSites == 100; },
         "NumSites at most 100"},
        {{"-NumComponents", "5"},
         [](auto& o) { return o.siteComponents[0] == 2; },
         "components at most 2"},
        {{"-LastTime", "0"}, [](auto& o) { return o.lastIndex == 0; }, "LastTime 0 gives 0"},
        {{"-LastTime", "12"}, [](auto& o) { return o.lastIndex == 11; }, "LastTime is 1 based"},
        {{"-BeamRadiusX", "0.8", "-BeamRadiusY", "-1"},
         [](auto& o) { return o.BeamRadiusY == 0.8; },
         "negative Y radius takes X"},
        {{"-BeamRadiusX", "-2"}, [](auto& o) { return o.BeamRadiusX == 1.0; }, "negative X"},
        {{"-SpotROI", "-1", "-SiteROISize", "-1", "-RadialLimit", "-1", "-ROISampling", "-4"},
         [](auto& o) {
             // Each size has a fallback of its own, and the sampling step, a count of pixels, must
             // not drop below 1.
             return o.SpotROI == 40.0 && o.SiteROISize == 1.0 && o.RadialLimit == 2.0 &&
                    o.ROISampling == 1;
         },
         "negative sizes fall back"},
        {{"-ResultType", "-3"},
         [](auto& o) { return o.ResultType == 0 && o.delimiter == ' '; },
         "negative type is 0"},
        {{"-ResultType", "2"},
         [](auto& o) { return o.ResultType == 2 && o.delimiter == ','; },
         "comma"},
        {{"stray", "-Bias", "12.5", "-NoSuchOption", "3"},
         [](auto& o) { return o.Bias == 12.5; },
         "unknown words consume nothing"},
        {{"-Elliptic", "-GenerateK", "-VelMap", "-AutoRun", "-Photosensor"},
         [](auto& o) {
             // Switches take no value. If one consumed the word after it, the next switch in the
             // list would stay off.
             return o.Elliptic && o.GenerateK && o.VelMap && o.AutoRun && o.Photosensor;
         },
         "switches"},
    };
    for (const Case& c : cases) {
        // A new record per row, so that no setting carries over into the next case.
        Record r;
        // The status is 0 for replaced values and unknown words too; the parser does not report
        // them through its result.
        EXPECT_EQ(parse(r.o, c.words), 0) << c.what;
        EXPECT_TRUE(c.holds(r.o)) << c.what;
    }
}

TEST(PkOptions, SpotRoiThatIsNoSizeFallsBackWithAWarning) {
    struct Case {
        const char* value;
        double spot;
        const char* warning;
    };
    // Finiteness is tested apart from the sign: -1 falls back silently, -inf with a warning. The
    // warning prints the number as read, not the word as typed, so 1e999, which overflows, appears
    // as inf.
    const std::vector<Case> cases = {
        {"12.5", 12.5, ""},
        {"-1", 40.0, ""},
        {"nan", 40.0, "Warning: -SpotROI nan is not a size; 40 um is used.\n"},
        {"inf", 40.0, "Warning: -SpotROI inf is not a size; 40 um is used.\n"},
        {"1e999", 40.0, "Warning: -SpotROI inf is not a size; 40 um is used.\n"},
        {"-inf", 40.0, "Warning: -SpotROI -inf is not a size; 40 um is used.\n"},
    };
    for (const Case& c : cases) {
        Record r;
        // Can wrap parse, which captures standard output, because the two streams are captured
        // independently.
        testing::internal::CaptureStderr();
        parse(r.o, {"-SpotROI", c.value});
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning) << c.value;
        // An exact comparison also catches a NaN left in the field, since NaN equals nothing.
        EXPECT_EQ(r.o.SpotROI, c.spot) << c.value;
    }
}

// The other sizes take their defaults for a value that is not finite, with a
// warning; the Y radius then follows the X radius.
TEST(PkOptions, SizesThatAreNoSizeFallBackWithAWarning) {
    struct Case {
        std::vector<std::string> words;
        std::function<double(const PKAnalysisOptions&)> field;
        double expected;
        const char* warning;
    };
    // The Y radius has no constant to fall back to: it takes the X radius in force, so after
    // -BeamRadiusX 0.8 both the field and the warning say 0.8. The last row shows that a usable
    // size passes without a warning.
    const std::vector<Case> cases = {
        {{"-BeamRadiusX", "nan"},
         [](auto& o) { return o.BeamRadiusX; },
         1.0,
         "Warning: -BeamRadiusX nan is not a size; 1 is used.\n"},
        {{"-BeamRadiusX", "0.8", "-BeamRadiusY", "inf"},
         [](auto& o) { return o.BeamRadiusY; },
         0.8,
         "Warning: -BeamRadiusY inf is not a size; 0.8 is used.\n"},
        {{"-SiteROISize", "-nan"},
         [](auto& o) { return o.SiteROISize; },
         1.0,
         "Warning: -SiteROISize -nan is not a size; 1 is used.\n"},
        {{"-RadialLimit", "1e999"},
         [](auto& o) { return o.RadialLimit; },
         2.0,
         "Warning: -RadialLimit inf is not a size; 2 is used.\n"},
        {{"-RadialLimit", "3.5"}, [](auto& o) { return o.RadialLimit; }, 3.5, ""},
    };
    for (const Case& c : cases) {
        Record r;
        testing::internal::CaptureStderr();
        parse(r.o, c.words);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning) << c.words[0];
        EXPECT_EQ(c.field(r.o), c.expected) << c.words[0];
    }
}

TEST(PkOptions, InvalidResultTypeWarnsUnderAutoRun) {
    Record r;
    testing::internal::CaptureStderr();
    parse(r.o, {"-AutoRun", "-ResultType", "5"});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: 5 is an invalid results file type.\n");
    EXPECT_EQ(r.o.ResultType, 0);
    // Setting the field by hand skips the parser and tests the step from type to delimiter alone:
    // 0 is a space, 1 a tab, 2 a comma.
    r.o.ResultType = 1;
    EXPECT_EQ(PK_SetResultsDelimiter(&r.o), 0);
    EXPECT_EQ(r.o.delimiter, '\t');
    r.o.ResultType = 3;
    // Captured just to keep the text out of the test log; the status and the two reset fields are
    // what counts here.
    testing::internal::CaptureStderr();
    EXPECT_EQ(PK_SetResultsDelimiter(&r.o), 1);
    testing::internal::GetCapturedStderr();
    // Type and delimiter are reset together, so the pair stays consistent after a bad type.
    EXPECT_EQ(r.o.ResultType, 0);
    EXPECT_EQ(r.o.delimiter, ' ');
}

TEST(PkOptions, ExtraSitesTakeAtMostTenPairs) {
    Record r;
    std::vector<std::string> words = {"-NumExtraSites", "12"};
    // Pair i is (i + 0.5, -i - 0.25), so a stored value tells which pair it came from. The
    // negative Y values start with a dash, like an option, and still have to be read as numbers.
    for (int i = 0; i < 12; ++i) {
        words.push_back(std::to_string(i + 0.5));
        words.push_back(std::to_string(-i - 0.25));
    }
    // Pair 11 and 12 are examined as words: "10.500000" is skipped,
    // "-10.250000" matches nothing.
    words.push_back("-Bias");
    // Reaching this value proves that the parser picked up again after the two surplus pairs.
    words.push_back("7");
    EXPECT_EQ(parse(r.o, words), 0);
    EXPECT_EQ(r.o.NumExtraSites, 10);
    // The one expected site plus the 10 extra ones that were kept.
    EXPECT_EQ(r.o.totalSites, 11);
    EXPECT_DOUBLE_EQ(r.o.extraX[9], 9.5);
    EXPECT_DOUBLE_EQ(r.o.extraY[9], -9.25);
    EXPECT_DOUBLE_EQ(r.o.Bias, 7);

    Record bad;
    // A value planted beforehand, to tell a slot left alone from one overwritten with 0.
    bad.o.extraX[1] = 4.0;
    parse(bad.o, {"-NumExtraSites", "2", "1", "2", "x", "3"});
    EXPECT_DOUBLE_EQ(bad.o.extraX[0], 1.0);
    EXPECT_DOUBLE_EQ(bad.o.extraX[1], 4.0);  // "x" does not read
    // The unreadable word still takes up its position; otherwise 3 would have landed in X.
    EXPECT_DOUBLE_EQ(bad.o.extraY[1], 3.0);
}

TEST(PkOptions, MissingValuesAreIgnored) {
    // Each option that takes values is the last word; the poison word after
    // the list must never be read (clean under the address sanitizer).
    for (const char* option :
         {"-Input", "-Output", "-Log", "-ResultType", "-DataType", "-VelSmoothing", "-ZW", "-Z",
          "-W", "-Bias", "-Model", "-NumSites", "-NumExtraSites", "-MaxActFactor", "-LastTime",
          "-SpotROI", "-BeamRadiusY"}) {
        Record r;
        EXPECT_EQ(parse(r.o, {option}), 0) << option;
        // Stays null for each option, so neither a lone -Input nor the poison word stored a name.
        EXPECT_EQ(r.o.Input, nullptr) << option;
        EXPECT_DOUBLE_EQ(r.o.Bias, 50.0) << option;
    }
    Record r;
    parse(r.o, {"-NumExtraSites", "3", "1.5", "2.5", "3.5"});
    // The count is kept as given although the words run out in the middle of pair 2: its X is
    // read, its Y keeps the 0 it had.
    EXPECT_EQ(r.o.NumExtraSites, 3);
    EXPECT_DOUBLE_EQ(r.o.extraX[1], 3.5);
    EXPECT_DOUBLE_EQ(r.o.extraY[1], 0.0);
    Record zw;
    parse(zw.o, {"-ZW", "4"});
    EXPECT_EQ(zw.o.Z, 4);
    // -ZW takes its values one by one: Z is set from the single word there is, and W stays at its
    // default.
    EXPECT_EQ(zw.o.W, 0);
}

TEST(PkOptions, HelpAndRefListReturnMinusOneAndParsingGoesOn) {
    for (const char* word : {"-Help", "-h", "-RefList", "-HELP"}) {
        Record r;
        std::string out;
        // Starts at 1 so that the 0 written by -NoMenu can be seen.
        int menu = 1;
        // The -1 is remembered while parsing continues, so options after the help word still take
        // effect. A caller has to test the result and cannot tell from the record that help was
        // asked for.
        EXPECT_EQ(parse(r.o, {word, "-Bias", "3", "-NoMenu"}, &menu, &out), -1) << word;
        EXPECT_DOUBLE_EQ(r.o.Bias, 3) << word;
        EXPECT_EQ(menu, 0);
        EXPECT_FALSE(out.empty());
    }
    Record r;
    std::string out;
    EXPECT_EQ(parse(r.o, {"-v"}, nullptr, &out), 0);
    EXPECT_EQ(out, "Verbose mode is on.\n");
    EXPECT_EQ(r.o.Verbose, 1);
}

TEST(PkOptions, UsageTextIsExactWithTheCurrentValues) {
    Record r;
    // Changed from the default of 50 so that the expected 100.0 can come from nowhere but the
    // record; the wavelength default WNum=1 is treated the same way.
    r.o.Bias = 100;
    r.o.W = 1;
    r.o.VelMap = 1;
    r.o.Elliptic = 1;
    // Adjacent literals join into one string, so an option's line may be split here without a line
    // break in the output. A change of wording or spacing in the usage text has to be repeated
    // here.
    const std::string expected =
        "\nPK analysis program syntax:\n"
        "pkfit [options]\n"
        "  Options:\n"
        "  -Input FileName        Input file name or window number.\n"
        "  -Output FileName       Output file name or window number.\n"
        "  -Log FileName          Log file name.\n"
        "  -ResultType Code       Results file type (0=Log File (.log), 1=Tab Delimited (.txt), "
        "2=Comma Separated (.csv))\n"
        "  -Z ZNum                Active Z section (0 based) [default: ZNum=NZ/2].\n"
        "  -W WNum                Active wavelength number (0 based) [default: WNum=1].\n"
        "  -Bias Value            Image bias [default=100.0].\n"
        "  -Bkg Value             Background intensity (intensity that won't bleach) "
        "[default=0.0].\n"
        "  -IntenNorm             Use the mean intensity values to normalize intensity "
        "[default=on].\n"
        "  -NoIntenNorm           Do not use the mean intensity values to normalize intensity "
        "[see -IntenNorm].\n"
        "  -Photosensor           Use the photosensor values to normalize intensity "
        "[default=off].\n"
        "  -NoPhotosensor         Do not use the photosensor values to normalize intensity (see "
        "-Photosensor).\n"
        "  -VelMap                Calculate intensity velocity and acceleration maps "
        "[default=yes].\n"
        "  -VelSmoothing Size     Velocity map smoothing kernel size in pixels [default=3, 0=no "
        "smoothing].\n"
        "  -Model Value           Recovery model [default=1, smooth curve=1, 2D diffusion=2, 2 "
        "component=3, logistic=7].\n"
        "  -Type Value            Recovery data type [default=0].\n"
        "  -SiteType Value        PK site type [default=2, bleach=0, activation=1, auto=2].\n"
        "  -NumComponents Value   Number of recovery components [default=1].\n"
        "  -NumSites Value        Expected number of PK event sites [default=1].\n"
        "  -NumExtraSites N X1 Y1... XN YN   Number of extra PK sites [default=0].\n"
        "  -MaxActFactor Value    Maximum activation factor. Values <=1 will set "
        "MaxActFactor=4xA(0) [default=1.0].\n"
        "  -T0_Offset dT          T0 offset [default=0.000 secs].\n"
        "  -PostEventCorrFactor   Post-event intensity correction factor [default=1.000 X].\n"
        "  -LastTime N            Last time point number [default=number of time points]\n"
        "  -SpotROI W             Laser spot search ROI [default=40.00 um].\n"
        "  -SiteROISize X         PK Site ROI size as a fraction of spot size [default=1.00 X].\n"
        "  -ROISampling N         Pixel increment within the beam sub-region [default=1 "
        "pixels].\n"
        "  -Symmetric             Use a symmetric Gaussian fit (see -Elliptic).\n"
        "  -Elliptic              Use an elliptic Gaussian fit (default=elliptic).\n"
        "  -GenerateK             Generate a table of K vs post-bleach fractions "
        "[default=off,name=/tmp/frap_k_table.dat].\n"
        "  -RefList               Display a list of PA and FRAP references.\n"
        "  -AutoRun               Run automatically rather than presenting UI (default=no).\n"
        "  -NoAutoRun             See \"-AutoRun\".\n"
        "  -Verbose               Operate in verbose mode.\n"
        "  -v                     Same as -Verbose.\n"
        "  -Help                  Display this list of analysis options.\n"
        "  -h                     Same as -Help.\n";
    testing::internal::CaptureStdout();
    PK_PrintUsage(&r.o, "pkfit");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
}

TEST(PkMessages, LevelsByVerboseAndAutoRun) {
    PKAnalysisOptions o{};
    PK_InitOptions(&o);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Even an error is dropped when neither Verbose nor AutoRun is set, so callers cannot count on
    // the message being seen.
    PK_Message(&o, "quiet", PK_MSG_ERROR);  // interactive, not verbose: nothing
    o.Verbose = 1;
    PK_Message(&o, "info", PK_MSG_INFO);
    PK_Message(&o, "careful", PK_MSG_WARNING);
    PK_Message(&o, "bad", PK_MSG_ERROR);
    // Verbose mode splits the levels: info goes to standard output, warnings and errors to
    // standard error with a prefix, and a line break is added to each.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "info\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "** Warning: careful\n** Error: bad\n");
    o.AutoRun = 1;
    o.Verbose = 0;
    // Reading the captured text ended both captures, so they have to be started again for the
    // second half.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    PK_Message(&o, "progress", PK_MSG_INFO);
    PK_Message(&o, "w\n", PK_MSG_WARNING);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Under AutoRun both levels go to standard error exactly as passed, without prefix or added
    // line break, which is why the two texts run together.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "progressw\n");
}

// An error under AutoRun ends the process, so it needs a death test, which runs the statement in a
// child process.
TEST(PkMessagesDeathTest, AutoRunErrorExits255AfterTheBareText) {
    PKAnalysisOptions o{};
    PK_InitOptions(&o);
    o.AutoRun = 1;
    // Verbose is on as well, to show that AutoRun decides: the anchored pattern leaves no room for
    // the "** Error: " prefix.
    o.Verbose = 1;
    EXPECT_EXIT(PK_Message(&o, "Unable to open input file (x).", PK_MSG_ERROR),
                testing::ExitedWithCode(255), "^Unable to open input file \\(x\\)\\.$");
}

// Splits without the line breaks. A text ending in two of them yields one empty last line, while a
// single one at the end yields none; the line counts below rely on this.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(PkKTable, WindowCallWritesNineteenRows) {
    ct_test::WorkDir dir("pkk");
    const std::string path = dir.file("k.dat");
    // The arguments are first, end, step and tolerance, with end left out of the range: 0.05 to
    // 0.95 makes 19 rows. The null first argument means the call has no options record.
    ASSERT_EQ(FRAP_iGenK_Table(nullptr, path.c_str(), 0.05, 1.0, 0.05, 1e-5), 0);
    const std::string text = ct_test::read_file(path);
    // Needed before the next line, where size() - 2 would wrap around for a shorter text and make
    // substr throw.
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
    auto lines = lines_of(text);
    // The heading, 19 rows and the empty last line.
    ASSERT_EQ(lines.size(), 21u);
    EXPECT_EQ(lines[0], "Remaining_Frac   K");
    EXPECT_EQ(lines[20], "");
    for (int i = 1; i <= 19; ++i) {
        double f = 0, k = 0;
        ASSERT_EQ(std::sscanf(lines[i].c_str(), "%lf %lf", &f, &k), 2) << lines[i];
        EXPECT_NEAR(f, 0.05 * i, 1e-9);
        EXPECT_EQ(lines[i].size(), 18u) << lines[i];  // "%8.5f  %8.5f"
        // From 0.10 on K meets the tolerance 1e-5; printed with 5 decimals it
        // may move by 5e-6, and f by that times |f'(K)|.
        if (i >= 2) {
            // The derivative of (1 - exp(-K)) / K. At K 1.59 it is about -0.19, so printing with
            // five decimals adds about 9e-7 to the tolerance. Row 1 is left out because K stops at
            // 10, where the fraction is still about 0.1 and not 0.05.
            const double slope = (std::exp(-k) * (k + 1) - 1) / (k * k);
            EXPECT_NEAR((1 - std::exp(-k)) / k, f, 1e-5 + 5e-6 * std::fabs(slope)) << lines[i];
        }
    }
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask can be read only by setting it, so it is put back straight away.
    const mode_t mask = umask(0);
    umask(mask);
    // The table must get the permissions of an ordinarily created file, 0644 under a mask of 022,
    // and not the 0600 that mkstemp gives.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(PkKTable, InvalidParametersAndEmptyRange) {
    ct_test::WorkDir dir("pkk");
    const std::string path = dir.file("k.dat");
    struct Bad {
        double first, end, step, tolerance;
        const char* path;
    };
    // One fault per row: a zero step, which would never reach the end, a negative start, a
    // tolerance that is too small, an empty path and a null path. The braces give the path last,
    // the call takes it before the numbers.
    for (const Bad& b :
         {Bad{0.05, 1, 0, 1e-5, path.c_str()}, Bad{-0.1, 1, 0.05, 1e-5, path.c_str()},
          Bad{0.05, 1, 0.05, 1e-15, path.c_str()}, Bad{0.05, 1, 0.05, 1e-5, ""},
          Bad{0.05, 1, 0.05, 1e-5, nullptr}}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(FRAP_iGenK_Table(nullptr, b.path, b.first, b.end, b.step, b.tolerance), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "FRAP_iGenK_Table: invalid parameters\n");
        // Parameters have to be checked before anything is created; a file left by one row would
        // also show up in the rows after it.
        EXPECT_NE(access(path.c_str(), F_OK), 0);
    }
    // Start equal to end is valid, not an error: the result is a table with a heading and no rows.
    ASSERT_EQ(FRAP_iGenK_Table(nullptr, path.c_str(), 0.5, 0.5, 0.05, 5e-5), 0);
    EXPECT_EQ(ct_test::read_file(path), "Remaining_Frac   K\n\n");
}

TEST(PkKTable, PlantedLinkIsReplacedNotFollowed) {
    ct_test::WorkDir dir("pkk");
    const std::string target = dir.file("precious"), path = dir.file("frap_k_table.dat");
    ct_test::write_file(target, "keep me\n");
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    // The writer has to replace the directory entry; opening the path and writing would go through
    // the link into the other file.
    ASSERT_EQ(FRAP_iGenK_Table(nullptr, path.c_str(), 0.5, 0.6, 0.05, 5e-5), 0);
    EXPECT_EQ(ct_test::read_file(target), "keep me\n");
    struct stat st {};
    // lstat looks at the entry itself. stat would follow a surviving link and report a regular
    // file either way.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(lines_of(ct_test::read_file(path)).size(), 4u);  // 0.50, 0.55
}

TEST(PkKTable, AnotherUsersFileInAStickyFolderIsRefused) {
    // Root is needed to create a file that the other user does not own and then to run the call as
    // that user.
    if (!ct_test::can_run_unprivileged() || geteuid() != 0) GTEST_SKIP() << "needs root and ctuser";
    const std::string folder = ct_test::make_shared_folder("pkk");
    // The sticky bit lets everyone create files here, but a file can be renamed over or deleted
    // just by its owner, the folder's owner or root.
    ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
    const std::string path = folder + "/frap_k_table.dat";
    ct_test::write_file(path, "root's table\n");
    int rc = ct_test::run_unprivileged(
        [&] { return FRAP_iGenK_Table(nullptr, path.c_str(), 0.5, 0.6, 0.05, 5e-5); });
    // The refusal must come back as status 1, with the contents of the existing table untouched.
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(ct_test::read_file(path), "root's table\n");
    // Counts everything but the table itself: a writer that cannot put its new file in place has
    // to remove it again.
    int leftovers = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().filename() != "frap_k_table.dat") ++leftovers;
    EXPECT_EQ(leftovers, 0);
    // This folder is not a WorkDir, so it is removed by hand. The checks after the run are
    // EXPECTs, which do not return early and so let this line be reached.
    ct_test::remove_tree(folder);
}

TEST(PkRefList, LayoutOfTheSixEntries) {
    ct_test::WorkDir dir("pkr");
    const std::string path = dir.file("refs.txt");
    ASSERT_EQ(PK_WriteRefList(nullptr, path.c_str()), 0);
    const auto lines = lines_of(ct_test::read_file(path));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "FRAP and Photoactivation Reference List:");
    // Entries: an author line (one blank), title and journal lines (three
    // blanks), then an empty line.
    int entries = 0;
    size_t i = 1;
    // Title lines per entry; each entry has one journal line more. Entry 2 has no title and so a
    // body of one line, entry 4 has 4 + 1 = 5.
    const int titles[6] = {1, 0, 1, 4, 2, 1};
    while (i < lines.size()) {
        // Stops before a seventh entry could index past the end of titles.
        ASSERT_LT(entries, 6);
        // rfind with position 0 can match at the start alone, so this is a test for a prefix.
        EXPECT_EQ(lines[i].rfind(" ", 0), 0u);
        EXPECT_NE(lines[i][1], ' ') << lines[i];
        ++i;
        int body = 0;
        // The check against size() comes first because the last entry may end with the text
        // instead of an empty line.
        while (i < lines.size() && !lines[i].empty()) {
            EXPECT_EQ(lines[i].rfind("   ", 0), 0u) << lines[i];
            ++body;
            ++i;
        }
        EXPECT_EQ(body, titles[entries] + 1) << "entry " << entries + 1;
        ++i;  // the empty line
        ++entries;
    }
    // The loop also ends on a short list, so the number of entries needs a check of its own.
    EXPECT_EQ(entries, 6);
    EXPECT_NE(ct_test::read_file(path).find("   Biophysical Journal: 40 1982, 69-75.\n\n"),
              std::string::npos);
    // A path whose parent folders do not exist has to be reported as status 1.
    EXPECT_EQ(PK_WriteRefList(nullptr, dir.file("no/such/folder").c_str()), 1);
}

}  // namespace
