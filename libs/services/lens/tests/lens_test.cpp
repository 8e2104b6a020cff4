// Lens records from fixture tables, the optics derived from them, and a
// comparison with an independent evaluation in Python.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"
#include "imwin/session_core.h"
#include "lvlens/lvlens.h"

namespace {

namespace fs = std::filesystem;

// An install base of its own with the fixture tables in config/.
class LensTables : public ::testing::Test {
  protected:
    // The tables are copied, so a test can delete or overwrite them without touching the fixtures.
    void SetUp() override {
        fs::create_directories(base() + "/config");
        install(LVL_STANDARD_LENS_TABLE);
        install(LVL_CUSTOM_LENS_TABLE);
        work_.setenv("CT_BASE", base());
    }
    // The session library keeps the install base it looked up for the
    // process; this test's goes with the test.
    void TearDown() override { imwin::forget_settings(); }

    std::string base() const { return work_.file("base"); }
    void install(const char* table) {
        fs::copy_file(std::string(LENS_FIXTURES) + "/" + table, base() + "/config/" + table,
                      fs::copy_options::overwrite_existing);
    }

    // Reads as a caller without a coverslip of its own would: the negative thickness asks for the
    // default. The result is handed out only to tests that pass a pointer.
    static LVL_LensStruct read(int id, int* result = nullptr) {
        LVL_LensStruct lens{};
        lens.coverslip_thickness = -1.0f;
        int r = LVL_iGetLensStruct(id, &lens);
        if (result) *result = r;
        return lens;
    }

    // GoogleTest builds a new fixture object for each test, so no test sees the tables another has
    // changed.
    ct_test::WorkDir work_{"lens"};
};

TEST_F(LensTables, RecordFieldsAndDerivedValues) {
    // Starts at -1, a value the reader does not return, so a 0 below must come from the call.
    int result = -1;
    LVL_LensStruct lens = read(10612, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(lens.id, 10612);
    EXPECT_STREQ(lens.name, "PlanApo N 60X Oil");
    EXPECT_STREQ(lens.type, "oil immersion");
    EXPECT_STREQ(lens.manufacturer, "Olympus");  // guessed from the second digit
    EXPECT_STREQ(lens.part_number, "1-U2B933");
    EXPECT_STREQ(lens.catalogue_number, "52-1061");
    EXPECT_FLOAT_EQ(lens.magnification, 60.0f);
    EXPECT_FLOAT_EQ(lens.numerical_aperture, 1.42f);
    EXPECT_FLOAT_EQ(lens.focal_length, 3000.0f);  // the table's 3.0 mm
    EXPECT_FLOAT_EQ(lens.working_distance, 150.0f);
    // Oil gives the same index as the start values, so this line alone does not show that the type
    // was used; the air lens in the custom-table test does.
    EXPECT_FLOAT_EQ(lens.design_rfi, 1.515f);
    EXPECT_FLOAT_EQ(lens.immersion_rfi, 1.515f);
    // Starts out as the working distance and changes only when an oil match is calculated.
    EXPECT_FLOAT_EQ(lens.lens_to_coverslip, 150.0f);
    EXPECT_FLOAT_EQ(lens.coverslip_rfi, 1.515f);
    EXPECT_FLOAT_EQ(lens.lens_rfi, 1.515f);
    EXPECT_FLOAT_EQ(lens.coverslip_thickness, 170.0f);
    EXPECT_EQ(lens.coverslip_type, 2);
}

TEST_F(LensTables, ConfocalIdentifierReadsTheLensRecord) {
    LVL_LensStruct lens = read(20612);
    // The record carries the lens's own identifier, 20612 - 10000, and not the one asked for.
    EXPECT_EQ(lens.id, 10612);
    EXPECT_STREQ(lens.name, "PlanApo N 60X Oil");
}

TEST_F(LensTables, CustomTableIsReadFirstAndMarked) {
    LVL_LensStruct lens = read(10100);
    // The star is added by the reader and marks a record from the custom table.
    EXPECT_STREQ(lens.name, "Custom UPlanSApo 10X*");
    // Differs from the starting 1.515, so it can only have come from the type.
    EXPECT_FLOAT_EQ(lens.design_rfi, 1.0f);

    // The same identifier is now served by the standard table, whose name for it has no star.
    fs::remove(base() + "/config/" LVL_CUSTOM_LENS_TABLE);
    int result = -1;
    testing::internal::CaptureStderr();
    lens = read(10100, &result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // a missing custom table is normal
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(lens.name, "UPlanSApo 10X");
}

// The identifier 14001 would be guessed as Zeiss from its second digit, and a 160 mm tube would
// then give 4000 where the 200 mm Nikon tube gives 5000. The row thus proves that the table's
// maker is used for both fields.
TEST_F(LensTables, ManufacturerAndFocalLengthGuesses) {
    struct Case {
        int id;
        const char* manufacturer;
        float focal_length;
    };
    const Case cases[] = {
        {12060, "Nikon", 3333.33f},   // 200 mm tube / 60
        {10140, "Olympus", 1800.0f},  // tab-separated record, 180 mm tube / 100
        {14001, "nikon", 5000.0f},    // the table's maker wins, compared without case
        {1061, "Unknown", 0.0f},      // four digits: no guess, no tube length
    };
    for (const Case& c : cases) {
        LVL_LensStruct lens = read(c.id);
        EXPECT_STREQ(lens.manufacturer, c.manufacturer) << c.id;
        // The quotient 200 / 60 does not end, so the expected value is rounded and compared with a
        // tolerance.
        EXPECT_NEAR(lens.focal_length, c.focal_length, 0.01f) << c.id;
    }
}

TEST_F(LensTables, TableLinesAndValues) {
    // A value that is no number is ignored; the later "na" line holds.
    EXPECT_FLOAT_EQ(read(14001).numerical_aperture, 1.3f);
    // The first record of an identifier is the one read.
    EXPECT_FLOAT_EQ(read(10612).magnification, 60.0f);
    // A line over 126 characters goes on as a further line: the name keeps
    // the first piece and the record's later keys still apply.
    LVL_LensStruct lens = read(10300);
    // The first piece has 126 characters, and "name=" takes 5 of them.
    EXPECT_EQ(std::strlen(lens.name), 121u);
    EXPECT_EQ(std::string(lens.name).substr(0, 15), "Long name ABCDE");
    // Shows that the rest of the long line neither ended the record nor kept the keys after it
    // from being read.
    EXPECT_FLOAT_EQ(lens.magnification, 20.0f);
}

TEST_F(LensTables, CoverslipThicknessSetByTheCallerIsKept) {
    LVL_LensStruct lens{};
    // The boundary case: 0 is a thickness the caller chose, and just a negative value is replaced
    // by 170.
    lens.coverslip_thickness = 0.0f;
    LVL_iGetLensStruct(10612, &lens);
    EXPECT_FLOAT_EQ(lens.coverslip_thickness, 0.0f);
    // The same record is read into again; the other fields start afresh while this one is the
    // caller's.
    lens.coverslip_thickness = 160.0f;
    LVL_iGetLensStruct(10612, &lens);
    EXPECT_FLOAT_EQ(lens.coverslip_thickness, 160.0f);
}

TEST_F(LensTables, MissingLensAndMissingTable) {
    int result = -1;
    LVL_LensStruct lens = read(12345, &result);
    EXPECT_EQ(result, 1);
    // The identifier is filled in on a match alone, so 0 also tells a caller that nothing was
    // found.
    EXPECT_EQ(lens.id, 0);
    EXPECT_STREQ(lens.name, "Unknown");
    // The identifier has five digits, yet no maker is guessed, because the guesses run for a found
    // record only.
    EXPECT_STREQ(lens.manufacturer, "Unknown");
    // Without a record the type is not evaluated, so the index keeps its start value and does not
    // drop to 1.0.
    EXPECT_FLOAT_EQ(lens.design_rfi, 1.515f);

    // The custom table stays in place but has no record for 10612, so the search moves on to the
    // missing standard table and ends with 2.
    fs::remove(base() + "/config/" LVL_STANDARD_LENS_TABLE);
    testing::internal::CaptureStderr();
    read(10612, &result);
    EXPECT_EQ(result, 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: unable to open the Lumenvale lens table:\n       " + base() +
                  "/config//lvlenses.tab\n");
}

// The standard table staged with the install base: every record in it is
// found, with a name and an aperture, and no error is printed.
TEST_F(LensTables, StagedStandardTableHoldsItsLenses) {
    // The stage folder comes from the environment; without it the test fails here and does not
    // pass unchecked.
    const char* stage = std::getenv("CT_STAGE");
    ASSERT_NE(stage, nullptr);
    const std::string staged = std::string(stage) + "/config/" LVL_STANDARD_LENS_TABLE;
    ASSERT_TRUE(fs::exists(staged)) << staged;
    // Without this a custom record with the same identifier would hide the standard one.
    fs::remove(base() + "/config/" LVL_CUSTOM_LENS_TABLE);
    fs::copy_file(staged, base() + "/config/" LVL_STANDARD_LENS_TABLE,
                  fs::copy_options::overwrite_existing);
    // The identifiers are taken from the table itself, so a lens added to it is covered without a
    // change here.
    std::istringstream lines(ct_test::read_file(staged));
    int records = 0;
    // One capture spans the whole loop, so a message from a single lens is enough to fail the
    // check after it.
    testing::internal::CaptureStderr();
    for (std::string line; std::getline(lines, line);) {
        // Stricter than the reader, which also accepts other spellings of the key: just lines that
        // begin with "id=" are counted.
        if (line.rfind("id=", 0) != 0) continue;
        const int id = std::atoi(line.c_str() + 3);
        int result = -1;
        const LVL_LensStruct lens = read(id, &result);
        EXPECT_EQ(result, 0) << id;
        EXPECT_STRNE(lens.name, "Unknown") << id;
        // The start value is 0, so this catches a record whose aperture is missing or unreadable.
        EXPECT_GT(lens.numerical_aperture, 0.1f) << id;
        EXPECT_GT(lens.magnification, 1.0f) << id;
        ++records;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Keeps the test from passing on a table in which the loop matched nothing.
    EXPECT_GE(records, 5);
}

TEST_F(LensTables, InfoAndParameterCalls) {
    char name[128] = "", type[128] = "";
    // The value -1 appears in no expected result, so each checked number must have been written by
    // the call.
    float magnification = -1, aperture = -1, focal = -1, distance = -1, rfi = -1;
    int id = 12060;
    // The entry points with a trailing underscore take the identifier by address and must hand on
    // the same record.
    EXPECT_EQ(igetlensinfo_(&id, name, type, &magnification, &aperture, &focal, &distance), 0);
    EXPECT_STREQ(name, "Plan Apo VC 60X Water");
    EXPECT_STREQ(type, "water");
    EXPECT_FLOAT_EQ(magnification, 60.0f);
    EXPECT_FLOAT_EQ(aperture, 1.2f);
    EXPECT_FLOAT_EQ(distance, 270.0f);
    // Null destinations are skipped, so a caller may ask for as few fields as it likes, here none.
    EXPECT_EQ(LVL_iGetLensInfo(12060, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);

    EXPECT_EQ(igetlensparameters_(&id, &magnification, &aperture, &focal, &distance, &rfi), 0);
    // The type "water" gives 1.35; the start value would have been 1.515.
    EXPECT_FLOAT_EQ(rfi, 1.35f);
    EXPECT_NEAR(focal, 3333.33f, 0.01f);

    // A lens not found hands on the start values.
    EXPECT_EQ(LVL_iGetLensInfo(12345, name, type, &magnification, &aperture, &focal, &distance), 0);
    // The buffers still held the water lens, so this shows that a lens not found overwrites them.
    EXPECT_STREQ(name, "Unknown");
    EXPECT_FLOAT_EQ(magnification, 0.0f);
    EXPECT_FLOAT_EQ(aperture, 0.0f);
}

TEST(LensRfi, DesignIndexFromTheType) {
    // The mixed text pins the order of the tests, with oil before water, and "Oil" pins that
    // capitals do not match.
    const std::pair<const char*, float> cases[] = {
        {"oil immersion", 1.515f},
        {"silicone oil / water", 1.515f},
        {"glycerol", 1.47f},
        {"water dipping", 1.35f},
        {"air", 1.0f},
        {"Oil", 1.0f},
    };
    for (const auto& [type, expected] : cases) {
        // Starts at 0, which the function does not store, so an untouched value cannot pass.
        float rfi = 0;
        EXPECT_EQ(LVL_iGetStandardRFI_FromObjType(type, &rfi), 0);
        EXPECT_FLOAT_EQ(rfi, expected) << type;
    }
}

TEST_F(LensTables, DepthOfField) {
    // Worked by hand: 525 nm is 0.525 um, the index of oil is 1.515, and an aperture of 1.4
    // squared is 1.96.
    EXPECT_NEAR(LVL_dCalcDepthOfField_um(10140, 525.0), 0.525 * 1.515 / 1.96, 1e-6);
    // An exact comparison is right here, as the function returns the constant 0 before it computes
    // anything.
    EXPECT_EQ(LVL_dCalcDepthOfField_um(10001, 525.0), 0.0);  // NA 0
    EXPECT_EQ(LVL_dCalcDepthOfField_um(12345, 525.0), 0.0);  // not found
}

TEST_F(LensTables, OtfLibraryNames) {
    fs::create_directories(work_.file("otf"));
    const std::string folder = work_.file("otf");
    // Just the confocal file is made, so the same lens must succeed as 20612 and fail as 10612.
    ct_test::write_file(folder + "/Olympus_60X_142_10612_Confocal.otf", "otf");

    char* name = nullptr;
    EXPECT_EQ(LVL_iGenerateOTFLibraryFileName(20612, &name, folder.c_str()), 0);
    ASSERT_NE(name, nullptr);
    // The name holds 10612 although 20612 was asked for; the suffix alone tells the two uses
    // apart.
    EXPECT_STREQ(name, "Olympus_60X_142_10612_Confocal.otf");
    // The buffer belongs to the caller on result 0 and also on result 1 when a name was set.
    std::free(name);

    testing::internal::CaptureStderr();
    EXPECT_EQ(LVL_iGenerateOTFLibraryFileName(10612, &name, folder.c_str()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "An OTF file for the lens used does not exist.\n");
    // A missing file still yields the name, so the caller can tell which file was looked for.
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "Olympus_60X_142_10612.otf");
    std::free(name);

    // A made-up non-null pointer proves that the call itself sets null when the lens cannot be
    // read. It must not be read or freed.
    name = reinterpret_cast<char*>(1);
    EXPECT_EQ(LVL_iGenerateOTFLibraryFileName(12345, &name, folder.c_str()), 1);
    EXPECT_EQ(name, nullptr);
}

TEST_F(LensTables, OtfNameWithALongManufacturerIsWhole) {
    const std::string maker(127, 'M');
    // With "man=" the line has 125 characters, one below the limit at which the reader would split
    // it.
    ct_test::write_file(base() + "/config/" LVL_CUSTOM_LENS_TABLE,
                        "id=15123\nman=" + maker.substr(0, 121) + "\nmagn=63\nna=1.4\n");
    char* name = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(LVL_iGenerateOTFLibraryFileName(15123, &name, work_.path().c_str()), 1);
    // Ends the capture; the text is not compared here, as the test is about the name.
    testing::internal::GetCapturedStderr();
    ASSERT_NE(name, nullptr);
    // The name has 121 + 18 = 139 characters, well past the 80-byte minimum of the buffer, so a
    // fixed size would have cut it.
    EXPECT_EQ(std::string(name), maker.substr(0, 121) + "_63X_140_15123.otf");
    std::free(name);
}

// One oil-match case: the lens fields that the match reads and its inputs.
struct OilCase {
    int method;
    float na, wd;
    const char* type;
    float n_cov, n_lens, n_imm, t_cov;
    // Uses the codes of coverslip_type: 1 for 150 um, 2 for 170 um, 3 for the given thickness, and
    // no nominal thickness otherwise.
    int cov_type;
    float depth, n_spec, temp;
};

// Builds the record without a table, so the match is tested apart from the reading. The design
// index still comes from the type, as it does for a lens that was read.
LVL_LensStruct lens_for(const OilCase& c) {
    LVL_LensStruct lens{};
    lens.numerical_aperture = c.na;
    lens.working_distance = c.wd;
    std::snprintf(lens.type, sizeof lens.type, "%s", c.type);
    LVL_iGetStandardRFI_FromObjType(lens.type, &lens.design_rfi);
    lens.coverslip_rfi = c.n_cov;
    lens.lens_rfi = c.n_lens;
    lens.immersion_rfi = c.n_imm;
    // Method 3 does not write this field, so for it the distance compared later is the working
    // distance set here.
    lens.lens_to_coverslip = c.wd;
    lens.coverslip_thickness = c.t_cov;
    lens.coverslip_type = c.cov_type;
    return lens;
}

// The rows are used twice in the same order, once as text for the reference and once as calls, and
// the answers are paired by position. In the row 300 um deep, x is 320 - 300 * 3.64, about -772.
// In the row marked total reflection, 1.42 / 1.38 is above 1 and has no arcsine.
const OilCase kOilCases[] = {
    // method 1: oil lens into tissue at several depths and coverslips
    {1, 1.42f, 150, "oil", 1.515f, 1.515f, 1.515f, 170, 2, 10, 1.38f, 25},
    {1, 1.42f, 150, "oil", 1.515f, 1.515f, 1.515f, 170, 2, 40, 1.45f, 30},
    {1, 1.4f, 130, "oil", 1.52f, 1.515f, 1.515f, 160, 1, 5, 1.33f, 18},
    {1, 1.3f, 200, "glycerol", 1.515f, 1.515f, 1.47f, 175, 3, 20, 1.40f, 37},
    {1, 1.42f, 150, "oil", 1.515f, 1.515f, 1.515f, 170, 2, 300, 1.38f, 25},  // x below 0
    // method 2: a ray traced from the lens into the specimen
    {2, 1.2f, 270, "water", 1.515f, 1.515f, 1.35f, 170, 2, 15, 1.33f, 25},
    {2, 1.0f, 200, "oil", 1.52f, 1.515f, 1.515f, 170, 2, 30, 1.45f, 20},
    {2, 1.1f, 250, "glycerol", 1.515f, 1.47f, 1.47f, 170, 1, 25, 1.42f, 31},
    {2, 0.9f, 300, "oil", 1.515f, 1.515f, 1.51f, 170, 2, 50, 1.38f, 22},
    {2, 1.35f, 160, "oil", 1.515f, 1.52f, 1.518f, 165, 3, 5, 1.45f, 25},
    {2, 1.42f, 150, "oil", 1.515f, 1.515f, 1.515f, 170, 2, -10, 1.45f, 25},  // beyond WD
    {2, 1.42f, 150, "oil", 1.515f, 1.515f, 1.515f, 170, 2, 10, 1.38f, 25},   // total reflection
    // method 3
    {3, 1.42f, 150, "oil", 1.515f, 1.515f, 1.515f, 170, 2, 10, 1.38f, 25},
    {3, 1.3f, 200, "glycerol", 1.515f, 1.515f, 1.47f, 160, 1, 50, 1.40f, 12},
    {3, 0.75f, 600, "air", 1.515f, 1.515f, 1.0f, 175, 3, 80, 1.33f, 40},
    // checks before any method
    {1, 0.0f, 150, "oil", 1.515f, 1.515f, 1.515f, 170, 2, 10, 1.38f, 25},
    {3, 1.2f, 0, "oil", 1.515f, 1.515f, 1.515f, 170, 0, 10, 1.38f, 25},
    {2, 1.4f, 270, "water", 1.515f, 1.515f, 1.35f, 170, 2, 10, 1.33f, 25},  // NA above the index
    {1, 1.4f, 150, "oil", 1.515f, 1.515f, 1.515f, 170, 2, 10, 0.0f, 25},
};

std::string run_reference(const std::string& folder, const std::string& cases) {
    const std::string input = folder + "/cases.txt", log = folder + "/reference.txt";
    ct_test::write_file(input, cases);
    int status = ct_test::run_program({"/usr/bin/python3", LENS_REFERENCE, input}, log);
    // On failure the log goes into the message, so an error of the script can be read in the test
    // output.
    EXPECT_EQ(status, 0) << ct_test::read_file(log);
    return ct_test::read_file(log);
}

// Tests that may point CT_BASE at a table of their own.
class LensOptics : public ::testing::Test {
  protected:
    // Forgets the kept settings even after a test that failed midway, so the next test looks its
    // install base up afresh.
    void TearDown() override { imwin::forget_settings(); }
};

TEST_F(LensOptics, OilMatchAndDepthOfFieldAgreeWithTheReference) {
    ct_test::WorkDir work("oilref");
    std::ostringstream cases;
    for (const OilCase& c : kOilCases)
        cases << "oil " << c.method << ' ' << c.na << ' ' << c.wd << ' ' << c.type << ' ' << c.n_cov
              << ' ' << c.n_lens << ' ' << c.n_imm << ' ' << c.t_cov << ' ' << c.cov_type << ' '
              << c.depth << ' ' << c.n_spec << ' ' << c.temp << '\n';
    // These lines follow the oil cases, so their answers are still waiting in the stream when the
    // loop over the cases is done.
    cases << "dof 1.4 oil 525\ndof 1.42 oil 488\ndof 0.4 air 700\ndof 1.2 water 600.5\n";
    std::istringstream reference(run_reference(work.path(), cases.str()));

    int successes = 0, failures = 0;
    for (const OilCase& c : kOilCases) {
        std::string line;
        // Stops the test when the reference gave fewer lines than there are cases; the pairing
        // would be meaningless from there on.
        ASSERT_TRUE(std::getline(reference, line));
        // A fresh record for each case, because the match writes its results into the record it
        // reads from.
        LVL_LensStruct lens = lens_for(c);
        testing::internal::CaptureStderr();
        int result = LVL_iCalculateOilMatch(&lens, c.method, c.depth, c.n_spec, c.temp);
        std::string message = testing::internal::GetCapturedStderr();
        std::istringstream words(line);
        std::string verdict;
        words >> verdict;
        SCOPED_TRACE("method " + std::to_string(c.method) + " depth " + std::to_string(c.depth) +
                     ": " + line);
        // The verdict "ok" is followed by index and distance; otherwise the rest of the line is
        // the expected error message.
        if (verdict == "ok") {
            ++successes;
            double n_imm, distance;
            words >> n_imm >> distance;
            EXPECT_EQ(result, 0);
            EXPECT_EQ(message, "");
            EXPECT_NEAR(lens.immersion_rfi, n_imm, 1e-5);
            // The tolerance grows with the distance, since a float near 150 carries fewer decimals
            // than one near 1.
            EXPECT_NEAR(lens.lens_to_coverslip, distance,
                        1e-5 * std::max(1.0, std::fabs(distance)));
        } else {
            ++failures;
            std::string text;
            std::getline(words, text);
            EXPECT_EQ(result, 1);
            // Reading the verdict leaves the blank after it in the stream, so the first character
            // is dropped; the newline is the one the message ends with.
            EXPECT_EQ(message, text.substr(1) + "\n");
        }
    }
    // Both floors make sure that successes and failures are really exercised, whatever the
    // reference answers.
    EXPECT_GE(successes, 8);
    EXPECT_GE(failures, 5);

    // The depth of field through the public call, from a table of its own.
    fs::create_directories(work.file("config"));
    // The four records stand in the order of the "dof" lines sent above. This base has no custom
    // table, so the reader falls through to this one.
    ct_test::write_file(work.file("config/" LVL_STANDARD_LENS_TABLE),
                        "id=10501\ntype=oil\nna=1.4\nid=10502\ntype=oil\nna=1.42\n"
                        "id=10503\ntype=air\nna=0.4\nid=10504\ntype=water\nna=1.2\n");
    work.setenv("CT_BASE", work.path());
    // Must match the wavelengths in the "dof" lines, position by position.
    const double wavelengths[] = {525, 488, 700, 600.5};
    for (int i = 0; i < 4; ++i) {
        std::string line;
        // Goes on in the same stream, just after the last oil answer.
        ASSERT_TRUE(std::getline(reference, line));
        std::istringstream words(line);
        std::string verdict;
        double expected = 0;
        words >> verdict >> expected;
        EXPECT_NEAR(LVL_dCalcDepthOfField_um(10501 + i, wavelengths[i]), expected, 1e-5) << line;
    }
}

TEST_F(LensOptics, TemperatureCorrection) {
    // The changes are (t - 25) * 0.000391 with t held to 15 to 35: 27 gives 0.000782, and 40 gives
    // the same as 35.
    const std::pair<float, float> cases[] = {{40, 0.00391f},  {35, 0.00391f}, {10, -0.00391f},
                                             {15, -0.00391f}, {25, 0.0f},     {27, 0.000782f}};
    for (const auto& [temperature, change] : cases) {
        LVL_LensStruct lens{};
        lens.numerical_aperture = 1.4f;
        lens.working_distance = 130;
        lens.design_rfi = lens.immersion_rfi = 1.515f;
        lens.coverslip_type = 2;
        // Method 0 selects no formula, so the result is the starting index plus the temperature
        // change. The geometry still has to pass the checks made before, which is why aperture,
        // distance and coverslip type are set.
        EXPECT_EQ(LVL_iCalculateOilMatch(&lens, 0, 10, 1.38f, temperature), 0);
        EXPECT_NEAR(lens.immersion_rfi, 1.515f + change, 1e-6) << temperature;
    }
    // The result never falls below 1.
    LVL_LensStruct lens{};
    // The aperture must stay below the design index of 1.0, or the angle check would fail first.
    lens.numerical_aperture = 0.5f;
    lens.working_distance = 1000;
    lens.design_rfi = lens.immersion_rfi = 1.0f;
    lens.coverslip_type = 2;
    // The 10 degrees count as 15, which would give 1.0 - 0.00391 = 0.99609 without the lower
    // limit.
    EXPECT_EQ(LVL_iCalculateOilMatch(&lens, 0, 10, 1.33f, 10), 0);
    EXPECT_FLOAT_EQ(lens.immersion_rfi, 1.0f);
}

}  // namespace
