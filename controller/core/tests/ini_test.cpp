// The INI file operations: golden before/after fixtures for the writers and
// repairs, and the reader's rules.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "ct_test/work_dir.hpp"
#include "mc770/cfg.h"
#include "mc770/cfg_testing.h"

namespace {

// Each golden case is a directory with a before.ini and an after.ini. A new case needs both files
// and a row whose name is the directory's name.
std::string fixture(const std::string& name, const char* which) {
    return ct_test::read_file(std::string(INI_FIXTURES) + "/" + name + "/" + which);
}

// Returns bare names in the order readdir gives them, which is not sorted. A directory that cannot
// be opened gives an empty list, so a loop over the result then checks nothing.
std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        // Longer names that start with a dot are kept, so a hidden temporary file left by a writer
        // would be noticed too. The name is copied at once, because the entry readdir returns may
        // be overwritten by the next call.
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.' || std::string(e->d_name).size() > 2)
                names.push_back(e->d_name);
        closedir(d);
    }
    std::vector<std::string> real;
    for (auto& n : names)
        if (n != "." && n != "..") real.push_back(n);
    return real;
}

// Gives each test its own temporary root with a config directory, and brings the process-wide
// state of the configuration code back to a known start: cache, fault step and output functions.
class IniFile : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_.setenv("mc770_lv", dir_.path());
        ct_test::write_file(dir_.file("placeholder"), "");
        config_ = dir_.file("config");
        ::mkdir(config_.c_str(), 0755);
        ini_ = config_ + "/mc770_lv.ini";
        // Cached sections outlive a test, since they belong to the process and not to the fixture.
        CFG_vDropCache();
        CFG_vSetFaultStep(0);
        // Error text is collected in errors(), the second kind of output is swallowed. The lambdas
        // capture nothing, which is why errors() is static and not a member of the test object.
        CFG_vSetOutput(
            CFG_Output{[](const char* t) { errors() += t; }, [](const char*) {}, nullptr, nullptr});
        // The collected text is static and survives from test to test, so it has to be emptied
        // here.
        errors().clear();
    }
    // A test that leaves early while a fault step is set would otherwise pass the fault on to
    // later tests, including those that do not use this fixture.
    void TearDown() override { CFG_vSetFaultStep(0); }
    static std::string& errors() {
        static std::string text;
        return text;
    }
    ct_test::WorkDir dir_{"ini"};
    std::string config_, ini_;
};

// One golden case: the directory name, the expected result and the operation, which gets the path
// of the INI file. Operations that also report through a pointer check that value themselves and
// return 99 if it is wrong, so that one number covers both.
struct GoldenCase {
    const char* fixture;
    int result;
    std::function<int(const char*)> operation;
};

// Joins the file fixture with the parameter interface, so the test body has both ini_ and
// GetParam().
class IniGolden : public IniFile, public ::testing::WithParamInterface<GoldenCase> {};

TEST_P(IniGolden, OperationTurnsBeforeIntoAfter) {
    const GoldenCase& c = GetParam();
    ct_test::write_file(ini_, fixture(c.fixture, "before.ini"));
    EXPECT_EQ(c.operation(ini_.c_str()), c.result);
    // The whole text is compared, not just the changed line, so comments, blank lines and order
    // elsewhere in the file are covered as well.
    EXPECT_EQ(ct_test::read_file(ini_), fixture(c.fixture, "after.ini"));
    // Besides the INI file itself only names starting with "mc770_lv_" are accepted; rfind with
    // position 0 is a test for that prefix.
    for (const auto& name : files_in(config_))  // no temporary copy stays behind
        EXPECT_TRUE(name == "mc770_lv.ini" || name.rfind("mc770_lv_", 0) == 0) << name;
}

// Shortens the rows below, which vary only create and del. The last argument, 0 here, is 1 in
// BackupHoldsTheFileBeforeTheChange, where a backup is expected.
int write(const char* f, const char* s, const char* k, const char* v, int create = 1, int del = 0) {
    return CFG_iWriteField(f, s, k, v, 1, create, del, 0);
}

// With create set to 0 a missing section and a missing key differ: the section gives 13, while the
// key is left out and the call still returns 0. Callers that need to know whether a key was
// written cannot go by the result alone.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, IniGolden,
    ::testing::Values(
        GoldenCase{"replace_key", 0,
                   [](const char* f) { return write(f, "Camera", "Offset", "60"); }},
        GoldenCase{"new_key_before_next_section", 0,
                   [](const char* f) { return write(f, "Camera", "Gain", "2"); }},
        GoldenCase{"new_key_in_last_section", 0,
                   [](const char* f) { return write(f, "Stage", "Accel", "9"); }},
        GoldenCase{"missing_section_created", 0,
                   [](const char* f) { return write(f, "Lamp 1", "Hours", "12"); }},
        GoldenCase{"missing_section_refused", 13,
                   [](const char* f) { return write(f, "Lamp 1", "Hours", "12", 0); }},
        GoldenCase{"delete_flag_removes_line", 0,
                   [](const char* f) { return write(f, "Camera", "Offset", "", 0, 1); }},
        GoldenCase{"missing_key_left_out", 0,
                   [](const char* f) { return write(f, "Camera", "Gain", "2", 0); }},
        GoldenCase{"header_with_blanks_before_bracket", 0,
                   [](const char* f) { return write(f, "Camera", "Offset", "70"); }},
        GoldenCase{
            "key_inside_longer_key", 0,
            [](const char* f) { return write(f, "Illumination Shutter 1", "Channel", "5"); }},
        GoldenCase{"delete_matches_whole_section_name", 0,
                   [](const char* f) {
                       return CFG_iDeleteField(f, "illumination shutter 1", "Open Delay");
                   }},
        GoldenCase{"delete_every_line_without_case", 0,
                   [](const char* f) { return CFG_iDeleteField(f, "SHUTTER", "open delay"); }},
        GoldenCase{"insert_line_after_section", 0,
                   [](const char* f) {
                       // Besides the result, placed tells where the line went: 1 after the section
                       // asked for, 2 (next row) at the end of the file.
                       int placed = 0;
                       int rc =
                           CFG_iInsertLineAfterSection(f, "MIC", "Port Address = 768", &placed, 1);
                       return rc == 0 && placed == 1 ? 0 : 99;
                   }},
        GoldenCase{"insert_line_appended", 0,
                   [](const char* f) {
                       int placed = 0;
                       int rc = CFG_iInsertLineAfterSection(f, "MIC", "[MIC]", &placed, 1);
                       return rc == 0 && placed == 2 ? 0 : 99;
                   }},
        GoldenCase{"remove_section", 0,
                   [](const char* f) { return CFG_iRemoveEntireSection(f, "laser 1", 0); }},
        GoldenCase{"remove_section_exact_name", 0,
                   [](const char* f) { return CFG_iRemoveEntireSection(f, "Laser 1", 0); }},
        GoldenCase{"rename_every_header", 0,
                   [](const char* f) {
                       // The rename returns 0 even when no header matches, as
                       // RepairsReportWhatTheyFound shows, so found has to be checked as well.
                       int found = 0;
                       int rc = CFG_iRenameSection(f, "old", &found, "New");
                       return rc == 0 && found == 1 ? 0 : 99;
                   }},
        GoldenCase{"layout_conversion_trans_shutter", 0,
                   [](const char* f) { return CFG_iApplyMicShutterUpdates(f, 888); }},
        GoldenCase{"layout_conversion_laser_shutter_renumbered", 0,
                   [](const char* f) { return CFG_iApplyMicShutterUpdates(f, 888); }}),
    [](const auto& info) { return std::string(info.param.fixture); });

// The type argument decides which of the four pointers receives the number; the others may be
// null. The tests after the conversions fix the result codes: 16 for an empty value, 15 for an
// unreadable one, 14 for a missing key, 13 for a missing section, 11 for a missing file and 1 for
// a null path.
TEST_F(IniFile, ReaderConvertsByType) {
    // The commented Offset line comes first, so a reader that did not pass over comments would
    // give 1 and not 50. The value "50." with its bare point has to be readable as a whole number
    // too.
    ct_test::write_file(ini_,
                        "[Camera]\n# Offset = 1\nOffset = 50.\nName =   Sensor A  \nEmpty =\n");
    char text[256];
    int i = 0;
    double d = 0;
    long l = 0;
    float fl = 0;
    EXPECT_EQ(CFG_iReadField(ini_.c_str(), "Camera", "Offset", text, CFG_INT, &i, nullptr, nullptr,
                             nullptr, 0),
              0);
    EXPECT_EQ(i, 50);
    EXPECT_EQ(CFG_iReadField(ini_.c_str(), "Camera", "Offset", text, CFG_DOUBLE, nullptr, nullptr,
                             nullptr, &d, 0),
              0);
    EXPECT_DOUBLE_EQ(d, 50.0);
    EXPECT_EQ(CFG_iReadField(ini_.c_str(), "Camera", "Offset", text, CFG_LONG, nullptr, &l, nullptr,
                             nullptr, 0),
              0);
    EXPECT_EQ(l, 50);
    EXPECT_EQ(CFG_iReadField(ini_.c_str(), "Camera", "Offset", text, CFG_FLOAT, nullptr, nullptr,
                             &fl, nullptr, 0),
              0);
    EXPECT_EQ(CFG_iReadField(ini_.c_str(), "Camera", "Name", text, CFG_TEXT, nullptr, nullptr,
                             nullptr, nullptr, 0),
              0);
    // Blanks between the equals sign and the value are dropped, the two blanks behind it are kept.
    EXPECT_STREQ(text, "Sensor A  ");
    EXPECT_EQ(CFG_iReadField(ini_.c_str(), "Camera", "Empty", text, CFG_TEXT, nullptr, nullptr,
                             nullptr, nullptr, 0),
              16);
    EXPECT_EQ(CFG_iReadField(ini_.c_str(), "Camera", "Name", text, CFG_INT, &i, nullptr, nullptr,
                             nullptr, 0),
              15);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(i, 50);  // unchanged on failure
    // 6 is not a type the reader knows. It gives the same 15 as an unreadable value, although
    // "50." itself is fine.
    EXPECT_EQ(
        CFG_iReadField(ini_.c_str(), "Camera", "Offset", text, 6, &i, nullptr, nullptr, nullptr, 0),
        15);
    // The warning arrives through the output function set in SetUp.
    EXPECT_NE(errors().find("Configuration Warning. Unable to read configuration field:\n"),
              std::string::npos);
    EXPECT_EQ(CFG_iReadField(ini_.c_str(), "Camera", "Gain", text, CFG_INT, &i, nullptr, nullptr,
                             nullptr, 0),
              14);
    EXPECT_EQ(CFG_iReadField(ini_.c_str(), "Stage", "Gain", text, CFG_INT, &i, nullptr, nullptr,
                             nullptr, 0),
              13);
    EXPECT_EQ(CFG_iReadField(dir_.file("none.ini").c_str(), "Stage", "Gain", text, CFG_INT, &i,
                             nullptr, nullptr, nullptr, 0),
              11);
    EXPECT_EQ(
        CFG_iReadField(nullptr, "Stage", "Gain", text, CFG_INT, &i, nullptr, nullptr, nullptr, 0),
        1);
}

TEST_F(IniFile, ReaderRefusesNonFiniteNumbers) {
    // Each value is unreadable as a double and as a float; the target keeps its value.
    const char* values[] = {"nan", "NAN", "-nan", "inf", "-Infinity", "1e999"};
    for (const char* value : values) {
        SCOPED_TRACE(value);
        ct_test::write_file(ini_, std::string("[Camera]\nOffset = ") + value + "\n");
        // The file was rewritten behind the back of the configuration code, so the cache is
        // dropped to make sure that this round's value is read and not the previous one.
        CFG_vDropCache();
        char text[256];
        // 7 appears in none of the values, so finding it afterwards shows that the target was not
        // written.
        double d = 7.0;
        float fl = 7.0f;
        EXPECT_EQ(CFG_iReadField(ini_.c_str(), "Camera", "Offset", text, CFG_DOUBLE, nullptr,
                                 nullptr, nullptr, &d, 0),
                  CFG_BAD_VALUE);
        EXPECT_EQ(d, 7.0);
        EXPECT_STREQ(text, "");
        EXPECT_EQ(CFG_iReadField(ini_.c_str(), "Camera", "Offset", text, CFG_FLOAT, nullptr,
                                 nullptr, &fl, nullptr, 0),
                  CFG_BAD_VALUE);
        EXPECT_EQ(fl, 7.0f);
    }
    // Finite past a float's range is refused as a float only.
    ct_test::write_file(ini_, "[Camera]\nOffset = 1e300\n");
    CFG_vDropCache();
    char text[256];
    double d = 0.0;
    float fl = 7.0f;
    EXPECT_EQ(CFG_iReadField(ini_.c_str(), "Camera", "Offset", text, CFG_DOUBLE, nullptr, nullptr,
                             nullptr, &d, 0),
              CFG_OK);
    EXPECT_EQ(d, 1e300);
    EXPECT_EQ(CFG_iReadField(ini_.c_str(), "Camera", "Offset", text, CFG_FLOAT, nullptr, nullptr,
                             &fl, nullptr, 0),
              CFG_BAD_VALUE);
    EXPECT_EQ(fl, 7.0f);
}

TEST_F(IniFile, KeyMatchesWholeKeyAndHeaderBlanks) {
    // The longer key comes first and contains both "Channel" and "Number". A search for a part of
    // the line would give 3 for Channel and find a key called Number, instead of 7 and code 14.
    ct_test::write_file(ini_, "[Shutter  ]\nMIC Channel Number = 3\nChannel = 7\n");
    char text[256];
    int i = 0;
    EXPECT_EQ(CFG_iReadField(ini_.c_str(), "Shutter", "Channel", text, CFG_INT, &i, nullptr,
                             nullptr, nullptr, 0),
              0);
    EXPECT_EQ(i, 7);
    EXPECT_EQ(CFG_iReadField(ini_.c_str(), "Shutter", "Number", text, CFG_INT, &i, nullptr, nullptr,
                             nullptr, 0),
              14);
    // Blanks before the closing bracket are ignored, but case is not: "shutter" does not find the
    // header "Shutter". CFG_iFindStrings, by contrast, ignores case.
    EXPECT_EQ(CFG_iReadField(ini_.c_str(), "shutter", "Channel", text, CFG_INT, &i, nullptr,
                             nullptr, nullptr, 0),
              13);
}

TEST_F(IniFile, CacheIsKeptPerFileAndSection) {
    std::string other = config_ + "/other.ini";
    ct_test::write_file(ini_, "[Camera]\nOffset = 1\n");
    ct_test::write_file(other, "[Camera]\nOffset = 2\n");
    // Both objects are in use at once and name the same section, so a cache that went by the
    // section name alone would give one file's value for the other.
    CFG_Section a(ini_, "Camera"), b(other, "Camera");
    EXPECT_EQ(a.read_int("Offset", -1), 1);
    EXPECT_EQ(b.read_int("Offset", -1), 2);
    // The write goes past the object a, whose section has already been read. Its next read must
    // still give 5 and not the 1 it gave before.
    CFG_iWriteField(ini_.c_str(), "Camera", "Offset", "5", 0, 1, 0, 0);
    EXPECT_EQ(a.read_int("Offset", -1), 5);  // a change of the file is seen at once
}

TEST_F(IniFile, LongSectionIsReadWhole) {
    // The 400 keys make up about 11,900 characters, and the last line alone has over 600, so
    // neither the section nor a line may be cut to a fixed buffer.
    std::string text = "[Big]\n";
    for (int i = 0; i < 400; ++i)
        text += "Key" + std::to_string(i) + " = " + std::string(20, 'v') + "\n";
    text += "Last = " + std::string(600, 'w') + "\n";
    ct_test::write_file(ini_, text);
    char value[256];
    EXPECT_EQ(CFG_iReadField(ini_.c_str(), "Big", "Key399", value, CFG_TEXT, nullptr, nullptr,
                             nullptr, nullptr, 0),
              0);
    EXPECT_EQ(CFG_iReadField(ini_.c_str(), "Big", "Last", value, CFG_TEXT, nullptr, nullptr,
                             nullptr, nullptr, 0),
              0);
    EXPECT_EQ(std::string(value), std::string(253, 'w'));  // the caller's buffer holds 254
    CFG_Section big(ini_, "Big");
    // Changing one key rewrites the file. The cut to 253 characters applies to what a caller is
    // handed; the 600-character line must come through the rewrite at full length.
    big.write_text("Key5", "changed");
    EXPECT_NE(ct_test::read_file(ini_).find("Last = " + std::string(600, 'w') + "\n"),
              std::string::npos);
}

TEST_F(IniFile, BackupHoldsTheFileBeforeTheChange) {
    ct_test::write_file(ini_, "[Camera]\nOffset = 1\n");
    ASSERT_EQ(CFG_iWriteField(ini_.c_str(), "Camera", "Offset", "2", 0, 1, 0, 1), 0);
    // The backup's name is formed from the file's name and the tag "rplc", so the test asks for it
    // with the same tag instead of spelling it out.
    std::string backup = CFG_sBackupName(ini_.c_str(), "rplc");
    EXPECT_EQ(ct_test::read_file(backup), "[Camera]\nOffset = 1\n");
    EXPECT_EQ(ct_test::read_file(ini_), "[Camera]\nOffset = 2\n");
}

// Makes each of five steps of a write fail in turn. In each case the writer must return 12, leave
// the original text in place and leave no file behind other than the INI file and names with the
// backup prefix.
TEST_F(IniFile, FailedStepLeavesTheFileUntouched) {
    const std::string before = "[Camera]\nOffset = 1\n";
    for (int step = 1; step <= 5; ++step) {
        ct_test::write_file(ini_, before);
        // Set directly before the write and cleared directly after it, so the fault meets this one
        // call and none of the checks.
        CFG_vSetFaultStep(step);
        int rc = CFG_iWriteField(ini_.c_str(), "Camera", "Offset", "2", 0, 1, 0, 1);
        CFG_vSetFaultStep(0);
        EXPECT_EQ(rc, 12) << step;
        EXPECT_EQ(ct_test::read_file(ini_), before) << step;
        for (const auto& name : files_in(config_))
            EXPECT_TRUE(name == "mc770_lv.ini" || name.rfind("mc770_lv_", 0) == 0) << name;
    }
    CFG_vSetFaultStep(2);  // a failed rename of the remover
    // The remover reports the failure as 1, not as the writer's 12.
    EXPECT_EQ(CFG_iRemoveEntireSection(ini_.c_str(), "Camera", 0), 1);
    EXPECT_EQ(ct_test::read_file(ini_), before);
}

TEST_F(IniFile, RepairsReportWhatTheyFound) {
    ct_test::write_file(ini_, "[A]\nx = 1\n");
    // Removing a section or a key that is not there gives 1, while renaming a missing section
    // below gives 0 and tells of it through found alone.
    EXPECT_EQ(CFG_iRemoveEntireSection(ini_.c_str(), "B", 1), 1);
    EXPECT_EQ(CFG_iDeleteField(ini_.c_str(), "A", "y"), 1);
    EXPECT_EQ(CFG_iDeleteField(ini_.c_str(), "", "x"), 1);
    // Starts at 7, so the 0 expected afterwards shows that the call wrote it.
    int found = 7;
    EXPECT_EQ(CFG_iRenameSection(ini_.c_str(), "B", &found, "C"), 0);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(ct_test::read_file(ini_), "[A]\nx = 1\n");
    int f1 = 0, f2 = 0;
    EXPECT_EQ(CFG_iFindStrings(ini_.c_str(), "[a]", &f1, "", &f2), 0);
    EXPECT_EQ(f1, 1);
    EXPECT_EQ(f2, 1);
    // The result says only whether the file could be read; what was found is in the two flags. "X
    // = 1" matches the line "x = 1", as case is ignored.
    EXPECT_EQ(CFG_iFindStrings(ini_.c_str(), "zzz", &f1, "X = 1", &f2), 0);
    EXPECT_EQ(f1, 0);
    EXPECT_EQ(f2, 1);
    EXPECT_EQ(CFG_iFindStrings(dir_.file("none").c_str(), "a", &f1, "b", &f2), 1);
}

TEST_F(IniFile, SectionHelpers) {
    ct_test::write_file(ini_, "[Lamp 1]\nHours = 12.5\n");
    // An object may be made for a section that does not exist; exists() tells the difference.
    CFG_Section lamp(ini_, "Lamp 1"), none(ini_, "Lamp 2");
    EXPECT_TRUE(lamp.exists());
    EXPECT_FALSE(none.exists());
    EXPECT_DOUBLE_EQ(lamp.read_double("Hours", 0), 12.5);
    // A missing key gives the caller's default, 4. After the write the same call gives 9, so the
    // default no longer plays a part.
    EXPECT_EQ(lamp.read_int("Ignitions", 4), 4);
    lamp.write_int("Ignitions", 9);
    EXPECT_EQ(lamp.read_int("Ignitions", 4), 9);
    // The result is true on failure: the first call removes the key and returns false, the second
    // finds nothing to remove and returns true. This matches the 0 and 1 of CFG_iDeleteField.
    EXPECT_FALSE(lamp.remove_key("Ignitions"));
    EXPECT_TRUE(lamp.remove_key("Ignitions"));
}

TEST(IniValues, ParseDoublesStopsAtText) {
    // Blank, tab and newline all separate numbers. The values are 0, 1.5 and -2000; reading ends
    // at the x, so the 4 behind it is not counted.
    char text[] = "0. 1.5\t-2e3\nx 4";
    double v[8];
    EXPECT_EQ(CFG_iParseDoubles(text, 8, v), 3);
    EXPECT_DOUBLE_EQ(v[2], -2000.0);
    char list[] = "2 2 2 -1";
    // The limit protects the caller's array: of four numbers two are taken, and with a limit of 0
    // none.
    EXPECT_EQ(CFG_iParseDoubles(list, 2, v), 2);
    EXPECT_EQ(CFG_iParseDoubles(list, 0, v), 0);
}

// The second call gives a different root than the first, so the environment is looked up each time
// and not remembered. Without the variable the fixed path "/mc770_lv" is used.
TEST(IniLocations, RootFromTheEnvironment) {
    ct_test::WorkDir dir("root");
    dir.setenv("mc770_lv", "/srv/x");
    EXPECT_STREQ(CFG_GetSwRoot(), "/srv/x");
    dir.unsetenv("mc770_lv");
    EXPECT_STREQ(CFG_GetSwRoot(), "/mc770_lv");
}

}  // namespace
