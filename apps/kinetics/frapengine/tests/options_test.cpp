// The record's defaults, the option parser, the usage text and the message
// routine.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "frap_series.hpp"

namespace {

using fraptest::Record;

// Runs the parser on a command line given as words and returns its result code. The words come in
// by value because the argv pointers need writable storage that lives through the call. The menu
// pointer, null by default, is passed straight on.
int parse(FrapEngineOptions& o, std::vector<std::string> words, int* menu = nullptr,
          std::string* out = nullptr) {
    words.insert(words.begin(), "frapfit");
    // The pointers are taken only after the program name has been inserted, since the insertion
    // moves the strings and would leave earlier pointers stale. They die with the words on return,
    // so a test can read a name from the record later only if the parser copied it.
    std::vector<char*> argv;
    // No null pointer closes the array, so the count passed to the parser is the sole mark of its
    // end.
    for (auto& w : words) argv.push_back(w.data());
    // gtest allows one capture per stream at a time, so this one is ended before returning.
    // Standard error is a separate stream, which lets callers hold their own capture of it around
    // this call.
    testing::internal::CaptureStdout();
    const int rc = FRAP_iParseArgs(&o, int(argv.size()), argv.data(), menu);
    const std::string text = testing::internal::GetCapturedStdout();
    if (out) *out = text;
    return rc;
}

TEST(FrapOptions, SpotRoiThatIsNoSizeFallsBackWithAWarning) {
    struct Case {
        const char* value;
        double spot;
        const char* warning;
    };
    // A negative size and a non-finite one both end at 40, but nan and the infinities must also
    // produce a warning that repeats the word as typed. Although -inf is below zero, it has to be
    // reported as no size.
    const std::vector<Case> cases = {
        {"12.5", 12.5, ""},
        {"-1", 40.0, ""},
        {"nan", 40.0, "Warning: -SpotROI nan is not a size; 40 um is used.\n"},
        {"inf", 40.0, "Warning: -SpotROI inf is not a size; 40 um is used.\n"},
        {"-inf", 40.0, "Warning: -SpotROI -inf is not a size; 40 um is used.\n"},
    };
    for (const Case& c : cases) {
        // A fresh record per case keeps the 12.5 accepted in the first case from passing as the
        // fallback of the next.
        Record r;
        testing::internal::CaptureStderr();
        parse(r.o, {"-SpotROI", c.value});
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning) << c.value;
        // Exact comparison works here because 12.5 and 40 have exact binary forms.
        EXPECT_EQ(r.o.spotROI, c.spot) << c.value;
    }
}

TEST(FrapOptions, RadiiAndRadialLimitThatAreNoSizeFallBackWithAWarning) {
    struct Case {
        std::vector<std::string> words;
        // Picks the field a case is about, so that one loop can check different members of the
        // record.
        std::function<double(const FrapEngineOptions&)> field;
        double expected;
        const char* warning;
    };
    // Radius Y has no fixed fallback: it takes the value of radius X. With X given as 0.7 and Y as
    // -inf, both the field and the warning must say 0.7, not the 1 that X itself falls back to.
    const std::vector<Case> cases = {
        {{"-BeamRadiusX", "nan"},
         [](auto& o) { return o.beamRadiusX; },
         1.0,
         "Warning: -BeamRadiusX nan is not a size; 1 is used.\n"},
        {{"-BeamRadiusX", "0.7", "-BeamRadiusY", "-inf"},
         [](auto& o) { return o.beamRadiusY; },
         0.7,
         "Warning: -BeamRadiusY -inf is not a size; 0.7 is used.\n"},
        {{"-RadialLimit", "inf"},
         [](auto& o) { return o.radialLimit; },
         2.0,
         "Warning: -RadialLimit inf is not a size; 2 is used.\n"},
    };
    for (const Case& c : cases) {
        Record r;
        testing::internal::CaptureStderr();
        parse(r.o, c.words);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning) << c.words[0];
        // 0.7 has no exact binary form, so this equality needs the parsed number kept in double
        // precision; a float would hold about 0.69999999.
        EXPECT_EQ(c.field(r.o), c.expected) << c.words[0];
    }
}

// Each row is a command line, a predicate on the resulting record and a label for failures. Rows
// cover values pulled into range, values taken unchecked, and words the parser must pass over
// without losing its place.
TEST(FrapOptions, ParserTable) {
    struct Case {
        std::vector<std::string> words;
        std::function<bool(const FrapEngineOptions&)> check;
        const char* what;
    } cases[] = {
        {{"-Model", "9"}, [](auto& o) { return o.model == 0; }, "model 9 selects none"},
        {{"-model", "-1"}, [](auto& o) { return o.model == 0; }, "negative model"},
        {{"-MODEL", "3"}, [](auto& o) { return o.model == 3; }, "names ignore case"},
        {{"-Type", "0"}, [](auto& o) { return o.dataSource == 1; }, "type 0 becomes 1"},
        {{"-NumComponents", "5"}, [](auto& o) { return o.components == 2; }, "components cut"},
        {{"-NumComponents", "0"}, [](auto& o) { return o.components == 1; }, "components raised"},
        {{"-NumSites", "0"}, [](auto& o) { return o.numSites == 1; }, "sites at least 1"},
        {{"-ZW", "3", "1"}, [](auto& o) { return o.W == 3 && o.Z == 1; }, "wavelength first"},
        {{"-IntenNorm", "-NoIntenNorm"},
         [](auto& o) { return o.normToMean == 1; },
         "IntenNorm matches nothing"},
        {{"-NoNormToMean"}, [](auto& o) { return o.normToMean == 0; }, "NoNormToMean"},
        {{"-Photosensor"}, [](auto& o) { return o.photosensor == 1; }, "Photosensor"},
        {{"-DataType", "u16"}, [](auto& o) { return o.dataType == 6; }, "u16"},
        {{"-DataType", "same"}, [](auto& o) { return o.dataType == -1; }, "same"},
        {{"-DataType", "bogus"}, [](auto& o) { return o.dataType == 2; }, "unknown word kept"},
        {{"-SpotROI", "-3"}, [](auto& o) { return o.spotROI == 40.0; }, "SpotROI"},
        {{"-BeamRadiusX", "-1"}, [](auto& o) { return o.beamRadiusX == 1.0; }, "radius X"},
        {{"-BeamRadiusX", "0.7", "-BeamRadiusY", "-1"},
         [](auto& o) { return o.beamRadiusY == 0.7; },
         "radius Y follows X"},
        {{"-ROISampling", "-2"}, [](auto& o) { return o.roiSampling == 1; }, "sampling"},
        {{"-RadialLimit", "-2"}, [](auto& o) { return o.radialLimit == 2.0; }, "radial limit"},
        {{"-T0_Offset", "-4.5"}, [](auto& o) { return o.t0Offset == -4.5; }, "offset unchecked"},
        {{"-Bias", "12", "-Bkg", "3"},
         [](auto& o) { return o.bias == 12 && o.background == 3; },
         "bias and background"},
        {{"-Elliptic"}, [](auto& o) { return o.elliptic == 1; }, "elliptic"},
        {{"-GenerateK"}, [](auto& o) { return o.generateK == 1; }, "generate K"},
        {{"-Input", "a.lv", "-Output", "b", "-Log", "c.log"},
         [](auto& o) {
             // The argument strings are gone by the time this runs, so it also shows that the
             // names outlive them. One -Input must fill both input fields.
             return std::string(o.input) == "a.lv" && std::string(o.inputFileName) == "a.lv" &&
                    std::string(o.output) == "b" && std::string(o.log) == "c.log";
         },
         "names"},
        {{"-Unknown", "5", "-Model", "2"},
         [](auto& o) { return o.model == 2; },
         "an unknown option is skipped alone"},
        {{"-Model"}, [](auto& o) { return o.model == 1; }, "a missing value is not read"},
    };
    for (auto& c : cases) {
        Record r;
        // Zero is expected even for unknown options, unknown data type words and a missing value:
        // none of these counts as a parse failure.
        EXPECT_EQ(parse(r.o, c.words), 0) << c.what;
        EXPECT_TRUE(c.check(r.o)) << c.what;
    }
    Record r;
    // Starts at 1 so that the clearing done by -NoMenu can be seen.
    int menu = 1;
    std::string out;
    EXPECT_EQ(parse(r.o, {"-NoMenu", "-v"}, &menu, &out), 0);
    EXPECT_EQ(menu, 0);
    EXPECT_EQ(r.o.verbose, 1);
    EXPECT_EQ(out, "Verbose mode is on.\n");
    // Options that ask for a text give -1 instead of 0. The output string is replaced on each
    // call, so the search below sees just what -RefList printed.
    EXPECT_EQ(parse(r.o, {"-h"}, nullptr, &out), -1);
    EXPECT_EQ(parse(r.o, {"-RefList"}, nullptr, &out), -1);
    EXPECT_NE(out.find("FRAP and Photoactivation Reference List:\n"), std::string::npos);
}

// The bracketed defaults come from the record as it stands, so fields changed before the call must
// show up in the text.
TEST(FrapOptions, UsageTextWithCurrentValues) {
    Record r;
    r.o.W = 2;
    // 12.25 is exact in binary and lies halfway between two one-decimal values; printing rounds
    // the tie to the even digit, hence 12.2 in the expected text.
    r.o.bias = 12.25;
    r.o.photosensor = 1;
    r.o.elliptic = 1;
    testing::internal::CaptureStdout();
    FRAP_vUsage(&r.o, "frapfit");
    const std::string text = testing::internal::GetCapturedStdout();
    // The whole text is compared, including the leading newline and the number of decimals, so a
    // change to any usage line must be made here too.
    const std::string expected =
        "\nFRAP analysis program syntax:\n"
        "frapfit [options]\n"
        "  Options:\n"
        "  -Input FileName        Input file name or window number.\n"
        "  -Output FileName       Output file name or window number.\n"
        "  -Log FileName          Log file name.\n"
        "  -ZW ZNum WNum          FRAP Z section and wavelength number (0 based) [defaults: "
        "Z=NZ/2, W=2].\n"
        "  -Bias Value            Image bias [default=12.2].\n"
        "  -Bkg Value             Background intensity (intensity that won't bleach) "
        "[default=0.0].\n"
        "  -IntenNorm             Use the mean intensity values to normalize intensity "
        "[default=on].\n"
        "  -NoIntenNorm           Do not use the mean intensity values to normalize intensity "
        "[see -IntenNorm].\n"
        "  -Photosensor           Use the photosensor values to normalize intensity "
        "[default=on].\n"
        "  -NoPhotosensor         Do not use the photosensor values to normalize intensity (see "
        "-Photosensor).\n"
        "  -Model Value           Recovery model [default=1].\n"
        "  -Type Value            Recovery data type [default=0].\n"
        "  -NumComponents Value   Number of recovery components [default=1].\n"
        "  -NumSites Value        Number of bleach sites [default=1].\n"
        "  -T0_Offset dT          T0 offset [0.000 secs].\n"
        "  -SpotROI W             Laser spot search ROI [40.000000 um].\n"
        "  -ROISampling N         Pixel increment within the beam sub-region [1 pixels].\n"
        "  -Symmetric             Use a symmetric Gaussian fit (see -Elliptic).\n"
        "  -Elliptic              Use an elliptic Gaussian fit (default=elliptic).\n"
        "  -GenerateK             Generate a table of K vs post-bleach fractions "
        "[default=off,name=/tmp/frap_k_table.dat].\n"
        "  -RefList               Display a list of FRAP references.\n"
        "  -Verbose               Operate in verbose mode.\n"
        "  -v                     Same as -Verbose.\n"
        "  -Help                  Display this list of analysis options.\n"
        "  -h                     Same as -Help.\n";
    EXPECT_EQ(text, expected);
}

TEST(FrapMessages, LevelsAndTheMessageSwitch) {
    Record r;
    // Record switches this off; it is turned on again because the fatal case at the end depends on
    // it.
    r.o.exitOnError = 1;
    testing::internal::CaptureStderr();
    FRAP_vMessage(&r.o, "a warning\n", FRAP_MSG_WARNING);
    FRAP_vMessage(&r.o, "a note\n", FRAP_MSG_INFO);
    // With messages off, an error is neither printed nor fatal, even though exitOnError is set,
    // but its text is still kept in lastError.
    r.o.messagesOn = 0;
    FRAP_vMessage(&r.o, "silent error\n", FRAP_MSG_ERROR);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "a warning\na note\n");
    EXPECT_STREQ(r.o.lastError, "silent error\n");
    r.o.messagesOn = 1;
    // The statement runs in a child process, so its exit ends neither the test nor the parent's
    // record. Both the status 255 and the text on standard error must match.
    EXPECT_EXIT(FRAP_vMessage(&r.o, "fatal\n", FRAP_MSG_ERROR), testing::ExitedWithCode(255),
                "fatal");
}

// Record changes only exitOnError after the initialisation, so these are the values the
// initialiser sets. Parser rows lean on them: -Model without a value must leave 1, and an unknown
// data type must leave 2.
TEST(FrapOptions, DefaultsOfTheRecord) {
    Record r;
    const FrapEngineOptions& o = r.o;
    EXPECT_STREQ(o.outputExtension, ".lv");
    EXPECT_EQ(o.separator, ' ');
    EXPECT_EQ(o.model, 1);
    EXPECT_EQ(o.regionType, 1);
    EXPECT_DOUBLE_EQ(o.bleachThreshold, 0.3);
    // Equals the bias that SeriesSpec adds to generated images by default, so the two should be
    // changed together.
    EXPECT_DOUBLE_EQ(o.bias, 50.0);
    EXPECT_EQ(o.normToMean, 1);
    EXPECT_EQ(o.dataType, 2);
    EXPECT_EQ(o.curvePoints, 50);
    EXPECT_EQ(o.sequence, 2);
}

}  // namespace
