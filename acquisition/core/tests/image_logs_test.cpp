// Image logs beside the image files (header, section records, notes) and
// the point visits that walk the second file set.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/acq_helpers.h"
#include "core/ccd_record.h"
#include "camera/dorvin_files.h"
#include "core/image_files.h"
#include "core/image_logs.h"
#include "core/keywords.h"
#include "core/keywords_testing.h"
#include "app/main_keywords.h"
#include "macro/point_visits.h"
#include "ct_test/work_dir.hpp"
#include "imwin/session.h"
#include "core/macro_run_state.h"
#include "stage/stage_points.h"

namespace {

using Strings = std::vector<std::string>;

// Collects what the UI callbacks and the recording keyword handlers report. It has to be reachable
// from namespace scope because those callbacks are lambdas without captures, which cannot carry a
// pointer to the fixture.
struct Seen {
    Strings errors, warnings, commands;
    // Commands whose handler fails (status -1).
    Strings failing;
};
Seen seen;

// A file that cannot be opened gives an empty string, not an error. A check that some text is
// absent therefore also passes when the file is missing, so pair it with a check that needs the
// file to exist.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// True for a directory as well as for a regular file, which is how the tests check both logs and
// folders.
bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Commands the point walk and the notes send: recorded; "IC NP" answers 3.
void record_command(const char* keyword, void* args) {
    std::string line = keyword;
    // Null and empty arguments both leave the bare keyword, so expected entries read
    // "UPDATESTAGEGUI" without a trailing space.
    if (args && *static_cast<const char*>(args))
        line += std::string(" ") + static_cast<const char*>(args);
    seen.commands.push_back(line);
    // Matching is by prefix: a failing entry "AUTOFOCUS_EXP" also fails "AUTOFOCUS_EXP 3,0.5". The
    // command is recorded before its status is set, so a failed command still shows up in the
    // list.
    for (const std::string& failing : seen.failing)
        if (line.rfind(failing, 0) == 0 && cmd_status) *cmd_status = -1;
    if (std::string(keyword) == "IC" && gcPCResponse) std::snprintf(gcPCResponse, 8, "3");
}

class ImageLogs : public ::testing::Test {
  protected:
    void SetUp() override {
        // The recorder is a global, so entries of the previous test would otherwise leak into the
        // exact list comparisons of this one.
        seen = Seen{};
        vResetKeywordRegistry();
        vSetKeywordErrorSink([](const char*) {});
        vResetImageFilesForTests();
        ImageFilesUi ui{};
        // Confirmation is answered with 1 throughout. A test that wants another answer installs
        // its own callback table, as ExistingFilesAskUntilYesToAll does.
        ui.confirm = [](const char*) { return 1; };
        ui.error = [](const char* t) { seen.errors.push_back(t); };
        ui.warning = [](const char* t) { seen.warnings.push_back(t); };
        ui.info = [](const char*, int) {};
        ui.log = [](const char*) {};
        ui.ask_name = [](char*, char*) { return 0; };
        vSetImageFilesUi(&ui);
        vSetImageViewerProgram("");

        mkdir(data_.c_str(), 0755);
        IWSetConfig("LV_DATA", data_.c_str());
        IWSetConfig("K3D_DATA", data_.c_str());
        IWSetConfigBoolean("K3D_SAVE_SIGNED_16BIT", 0);

        // These settings come back as text in the header test: 4 x 4 pixels, 2x2 binning,
        // magnification 1.50, and 3 x 2 x 4 for sections, waves and times. Changing one here means
        // changing the expected text there.
        record_.nx = record_.ny = 4;
        record_.giCamNum = 1;
        record_.giActiveBinning = 2;
        record_.gfExposure = 0.25f;
        record_.gfScopeMag = 1.5f;
        record_.iSaveLogFile = 1;
        record_.giNumZSecs = 3;
        record_.giNumWaves = 2;
        record_.giNumTimes = 4;
        record_.gfMacro_ZStep = 0.2f;
        record_.xcoord = 1.5f;
        record_.ycoord = -2.25f;
        record_.zcoord = 10.0f;
        // The vectors are filled before their data() pointers go into the record. Assigning to
        // them again later could reallocate and leave the record pointing at freed storage.
        em_ = {435, 525};
        ex_ = {390, 475};
        nd_ = {0.0f, 0.3f};
        record_.nemfilter = record_.nexfilter = record_.nndfilter = 2;
        record_.emwavelength = em_.data();
        record_.exwavelength = ex_.data();
        record_.ndindex = nd_.data();
        record_.emfiltername = em_names_;
        record_.exfiltername = ex_names_;
        record_.ndfiltername = nd_names_;
        // The active filter numbers count from zero: 1 picks "Blue" and "FITC", the second names,
        // and 0 picks "ND0". The section records are expected to show exactly these.
        record_.actexfilter = 1;
        record_.actemfilter = 1;
        record_.actndfilter = 0;
        std::snprintf(record_.gcDefaultMacroFile, sizeof record_.gcDefaultMacroFile, "%s",
                      macro_.c_str());
        // The temporary stream is destroyed at the end of this statement, so the macro text is
        // flushed and closed before any command reads it.
        std::ofstream(macro_) << "OPF cells\nSCANZWT 1,1,1\n";
        ASSERT_EQ(iPublishProgramRecord(&record_), 0);
        ASSERT_EQ(K3DRegisterMainKeywords(), 1);
        // Names and handlers are matched by position and both end with a null entry. A new keyword
        // needs its handler at the same index in the second array.
        static const char* const names[] = {
            "VISIT", "AUTOFOCUS_EXP", "REPLACEPOINT", "UPDATESTAGEGUI", "IC", nullptr};
        static const KeywordHandler handlers[] = {
            [](void* a) { record_command("VISIT", a); },
            [](void* a) { record_command("AUTOFOCUS_EXP", a); },
            [](void* a) { record_command("REPLACEPOINT", a); },
            [](void* a) { record_command("UPDATESTAGEGUI", a); },
            [](void* a) { record_command("IC", a); },
            nullptr};
        ASSERT_EQ(K3DRegisterKeywords(&record_, names, handlers), 1);
        // Every test starts with an unsaved image of value 120, so a first WRTF has something to
        // write without further preparation.
        acquire(120);
    }
    // Global pointers into the fixture are cleared here: the image pointer refers to pixels_ and
    // the published record is record_, and both are destroyed right after this.
    void TearDown() override {
        vResetImageFilesForTests();
        gwLastPic = nullptr;
        vSetImageFilesUi(nullptr);
        vResetKeywordRegistry();
        vUnpublishProgramRecord();  // record_ goes with the fixture
    }

    // Makes a 4 x 4 image in which fifteen pixels hold value and one holds value - 20. The mean is
    // therefore value - 20/16 = value - 1.25: for 120 the statistics are 100, 120 and 118.75. Keep
    // value at 20 or above, otherwise the darker pixel wraps round in 16 bits while the stated
    // minimum goes negative.
    void acquire(uint16_t value) {
        pixels_.assign(16, value);
        pixels_[0] = uint16_t(value - 20);
        // Set again on every call, because assign() is allowed to move the pixel storage.
        gwLastPic = pixels_.data();
        *gfMin = float(value - 20);
        *gfMax = float(value);
        *gfMean = float(value) - 1.25f;
        iUnsavedImages = 1;
    }

    // The tests expect 1 for an accepted command and 0 for one that was refused or failed.
    static int run(const std::string& line) { return CCDSendCommand(line.c_str(), 1); }

    // Host, dates and the version replaced by fixed words.
    static std::string masked(std::string text) {
        // The patterns stop at the line end, so only the variable part goes and the surrounding
        // layout is still compared exactly.
        text = std::regex_replace(text, std::regex("Version: [^\n]*"), "Version: V");
        text = std::regex_replace(text, std::regex("host: [^\n]*"), "host: H");
        text = std::regex_replace(text, std::regex("Created  [^\n]*"), "Created  D");
        // The capital T and the run of spaces keep this from touching "Exposure time:" and "Time
        // Point:" lines.
        text = std::regex_replace(text, std::regex("Time:       [^\n]*"), "Time:       D");
        // Only digits and dots are replaced, so the unit " secs" stays in the text and is checked.
        text = std::regex_replace(text, std::regex("Time Point: [0-9.]+"), "Time Point: S");
        return text;
    }

    // Must stay ahead of data_ and macro_: members are initialised in declaration order and both
    // ask dir_ for their paths. It is also destroyed after them.
    ct_test::WorkDir dir_{"ilog"};
    std::string data_ = dir_.file("data");
    std::string macro_ = dir_.file("experiment.exp");
    CCDStruct record_{};
    std::vector<int32_t> em_, ex_;
    std::vector<float> nd_;
    // Writable arrays rather than literals, because the record's name tables are arrays of
    // non-const char pointers.
    char em_name0_[8] = "DAPI", em_name1_[8] = "FITC";
    char ex_name0_[8] = "UV", ex_name1_[8] = "Blue";
    char nd_name0_[8] = "ND0", nd_name1_[8] = "ND50";
    char* em_names_[2] = {em_name0_, em_name1_};
    char* ex_names_[2] = {ex_name0_, ex_name1_};
    char* nd_names_[2] = {nd_name0_, nd_name1_};
    std::vector<uint16_t> pixels_;
};

// Runs a whole file life, open, two sections, close, and compares the log piece by piece: the
// start exactly, the optics and image properties by search, and the macro copy with the records as
// one block.
TEST_F(ImageLogs, HeaderSectionRecordsAndCloseLine) {
    ASSERT_EQ(run("OPF cells \"Drift test\""), 1);
    const std::string log = data_ + "/cells_K3D.lv.log";
    ASSERT_TRUE(exists(log));
    ASSERT_EQ(run("WRTF"), 1);
    // Only x changes between the two writes. Image 1 must keep +1.500 and image 2 must show
    // -0.500, which proves that the coordinates are taken when a section is written and not when
    // the file is opened.
    record_.xcoord = -0.5f;
    acquire(200);
    ASSERT_EQ(run("WRTF"), 1);
    ASSERT_EQ(run("CLF"), 1);

    const float pixel = fGetPixelSizeUm();
    char pixel_line[128];
    // The expected line is built from the same pixel size function the program offers, with 1.0 in
    // place of a size that is not positive. The 0.200 at the end is the z step from the fixture.
    std::snprintf(pixel_line, sizeof pixel_line, "  Pixel Size:               \t%.5f %.5f %.3f\n",
                  double(pixel > 0 ? pixel : 1.0f), double(pixel > 0 ? pixel : 1.0f), 0.2);
    const std::string section_tail =
        "           Exposure time: 0.250000 secs\n"
        "           EX filter:  Blue\n"
        "           EM filter:  FITC\n"
        "           ND filter:  ND0\n";
    const std::string expected = std::string("#\n#Tag 0x00FF0408\n") +
                                 "\nScanora3D Celestor-Acquire Version: V\n"
                                 "\nRunning on host: H\n"
                                 "\nScanora3D Image File: " +
                                 data_ +
                                 "/cells_K3D.lv\nDrift test\n"
                                 "Created  D\n\n"
                                 "\nOptics:\n";
    const std::string text = masked(read_file(log));
    // An assertion, not an expectation: if the start is already different, the later searches
    // would only repeat the failure.
    ASSERT_EQ(text.substr(0, expected.size()), expected) << text;
    EXPECT_NE(text.find("  Aux Magn:     \t1.50\n  Illumination: \tKohler\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\nImage Properties:\n  XY Dimensions:            \t4 x 4\n"
                        "  ZWT Dimensions (expected):\t3 x 2 x 4\n" +
                        std::string(pixel_line) +
                        "  Binning:                  \t2x2\n"
                        "  Flat-field Calibration:   \tOff\n\nCamera:\n"),
              std::string::npos)
        << text;
    // The macro file is expected word for word between two rules of 56 dashes, directly followed
    // by the heading of the experiment record.
    const std::string macro_copy = "\nScanora3D Macro:\n" + std::string(56, '-') +
                                   "\nOPF cells\nSCANZWT 1,1,1\n" + std::string(56, '-') +
                                   "\n\nExperiment Record:\n------------------\n";
    // Follows from acquire(): 120 gives 100, 120 and 118.75, then 200 gives 180, 200 and 198.75.
    // Coordinates carry an explicit sign even when positive.
    const std::string records =
        "Image 1.\n"
        "           Time:       D\n"
        "           Time Point: S secs\n"
        "           Intensity:  Min = 100, Max = 120, Mean = 118.75000\n" +
        section_tail +
        "           Stage coordinates:   (+1.500,-2.250,+10.000)\n"
        "\n"
        "Image 2.\n"
        "           Time:       D\n"
        "           Time Point: S secs\n"
        "           Intensity:  Min = 180, Max = 200, Mean = 198.75000\n" +
        section_tail +
        "           Stage coordinates:   (-0.500,-2.250,+10.000)\n"
        "\n"
        "Total number of images saved: 2\n";
    EXPECT_NE(text.find(macro_copy + records), std::string::npos) << text;
    // The first check shows that the records follow the macro copy. This one shows that nothing is
    // written after the closing total.
    EXPECT_EQ(text.substr(text.size() - records.size()), records);
}

TEST_F(ImageLogs, NewFileReplacesAnOldLogAndLogsOffWriteNone) {
    const std::string log = data_ + "/cells_K3D.lv.log";
    // An old log under the same name must be replaced, not appended to.
    std::ofstream(log) << "stale\n";
    ASSERT_EQ(run("OPF cells"), 1);
    run("CLF");  // no section: the file is removed
    EXPECT_EQ(read_file(log).find("stale"), std::string::npos);
    EXPECT_NE(
        read_file(log).find("No image frames were saved, so the invalid image file was removed.\n"),
        std::string::npos);

    // The program reads the published record_, so clearing the flag here takes effect with the
    // next OPF. The image itself is still written.
    record_.iSaveLogFile = 0;
    ASSERT_EQ(run("OPF plain"), 1);
    ASSERT_EQ(run("WRTF"), 1);
    ASSERT_EQ(run("CLF"), 1);
    EXPECT_TRUE(exists(data_ + "/plain_K3D.lv"));
    EXPECT_FALSE(exists(data_ + "/plain_K3D.lv.log"));
}

TEST_F(ImageLogs, LogThatCannotBeOpenedWarnsAndTheImageIsStillWritten) {
    // A directory at the log's path makes opening it for writing fail, whatever rights the test
    // runs with.
    ASSERT_EQ(mkdir((data_ + "/cells_K3D.lv.log").c_str(), 0755), 0);
    ASSERT_EQ(run("OPF cells"), 1);
    // Comparing the whole list also proves that there was one warning and no other.
    EXPECT_EQ(seen.warnings, Strings{"Unable to open log file " + data_ + "/cells_K3D.lv.log"});
    ASSERT_EQ(run("WRTF"), 1);
    // With no log to take it, the note must still be accepted, so that a failed log does not stop
    // a running macro.
    ASSERT_EQ(run("LOGNOTE hello"), 1);
    ASSERT_EQ(run("CLF"), 1);
    EXPECT_TRUE(exists(data_ + "/cells_K3D.lv"));
}

TEST_F(ImageLogs, MissingMacroIsAnErrorButTheLogIsWritten) {
    // The path in the record stays, but the file behind it is gone. The log must still go on to
    // the experiment record heading after the error.
    unlink(macro_.c_str());
    run("OPF cells");
    EXPECT_EQ(seen.errors, Strings{"Unable to open experiment macro file."});
    EXPECT_NE(read_file(data_ + "/cells_K3D.lv.log").find("\nExperiment Record:\n"),
              std::string::npos);
}

TEST_F(ImageLogs, NotesGoToTheCurrentFileElseEveryFileOfTheSecondSet) {
    testing::internal::CaptureStderr();
    // A note without any open file counts as success; the only sign of it is the message on
    // stderr.
    EXPECT_EQ(run("LOGNOTE nobody hears"), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("LOGNOTE: no available log files.\n"),
              std::string::npos);

    // Two files of a second set.
    for (int id : {1, 2}) {
        const std::string path = data_ + "/p" + std::to_string(id) + ".lv";
        ASSERT_NE(psCreateFileInfo(id, path.c_str(), "new", 1, 1, 1, 1), nullptr);
        // File ids start at 1 and table slots at 0, so id 1 sits in slot 0. The count is set
        // separately below, and only then does the second set hold two files.
        giOpenFileTable[id - 1] = id;
    }
    giNumOpenFiles = 2;
    ASSERT_EQ(run("LOGNOTE both points"), 1);
    iAddLogNotef("focus %d", 7);
    for (int id : {1, 2}) {
        const std::string text = read_file(data_ + "/p" + std::to_string(id) + ".lv.log");
        // A note is its text, a line that begins like a date, and an empty line. The second note
        // shows that the formatted variant puts 7 in place of %d and appends to the same log.
        EXPECT_TRUE(
            std::regex_search(text, std::regex("^both points\n[A-Z][a-z]{2} .*\n\nfocus 7\n")))
            << text;
    }

    // The current file takes precedence.
    ASSERT_EQ(run("OPF cells"), 1);
    // The two files of the second set are still open here, so this checks precedence and not just
    // the lack of another target.
    ASSERT_EQ(run("LOGNOTE only here"), 1);
    EXPECT_NE(read_file(data_ + "/cells_K3D.lv.log").find("only here\n"), std::string::npos);
    EXPECT_EQ(read_file(data_ + "/p1.lv.log").find("only here"), std::string::npos);
}

TEST_F(ImageLogs, CurrentPointNoteGoesToTheVisitedPointsFile) {
    for (int id : {1, 2}) {
        const std::string path = data_ + "/p" + std::to_string(id) + ".lv";
        ASSERT_NE(psCreateFileInfo(id, path.c_str(), "new", 1, 1, 1, 1), nullptr);
        giOpenFileTable[id - 1] = id;
    }
    giNumOpenFiles = 2;
    // No stage point is current: neither the visit list nor a current file
    // takes the note.
    ASSERT_EQ(run("LOGNOTE_CUR_PT lost"), 1);
    // The attempt to find the current point sends this one command, and the call still returns 1
    // although the note goes nowhere.
    EXPECT_EQ(seen.commands, Strings{"UPDATESTAGEGUI"});
    EXPECT_FALSE(exists(data_ + "/p1.lv.log"));
    // Opening a current file gives the same command a target, even though there is still no
    // current stage point.
    ASSERT_EQ(run("OPF cells"), 1);
    ASSERT_EQ(run("LOGNOTE_CUR_PT at cells"), 1);
    EXPECT_NE(read_file(data_ + "/cells_K3D.lv.log").find("at cells\n"), std::string::npos);
}

TEST_F(ImageLogs, TextForTheCurrentFileHasNoTimeAndNeedsAFile) {
    // Unlike LOGNOTE, which succeeds without a file, this function reports the missing current
    // file with -1.
    EXPECT_EQ(iLogToCurrentFilef("Cell Track:\n"), -1);
    ASSERT_EQ(run("OPF cells"), 1);
    EXPECT_EQ(iLogToCurrentFilef("Cell Track:\n%s", "moved\n"), 0);
    const std::string text = read_file(data_ + "/cells_K3D.lv.log");
    // 18 is the length of the two expected lines, 12 + 6 with their line ends. Matching at the
    // very end shows that no time line follows the text.
    EXPECT_EQ(text.substr(text.size() - 18), "Cell Track:\nmoved\n");
}

TEST_F(ImageLogs, ParkedFileReopensItsLogForAppending) {
    ASSERT_NE(psCreateFileInfo(1, (data_ + "/p1.lv").c_str(), "new", 1, 1, 1, 1), nullptr);
    FileInfo* record = psFindFileInfo(1);
    // The header has to be written before parking, as the last check looks for its closing rule
    // just ahead of the appended line.
    ASSERT_EQ(iStartImageLog(record, IMAGE_LOG_FILE), 0);
    vCloseFileStream(record, 1);
    EXPECT_EQ(record->log, nullptr);
    ASSERT_EQ(iReopenFileStream(record), 0);
    ASSERT_NE(record->log, nullptr);
    // The file is read straight afterwards without closing the log, so the line has to reach the
    // disk within this call.
    iWriteLogf(record, "after %s\n", "unpark");
    const std::string text = read_file(data_ + "/p1.lv.log");
    // The new line must directly follow the old header. A truncated log or a second header after
    // reopening would break this match.
    EXPECT_NE(text.find("------------------\nafter unpark\n"), std::string::npos) << text;
}

// ---- point visits ----

class PointVisits : public ImageLogs {
  protected:
    // Adds a second file set with ids 1 to 3 on top of the base fixture. The stage points visited
    // are chosen by each test and need not equal the file ids.
    void SetUp() override {
        ImageLogs::SetUp();
        for (int id = 1; id <= 3; ++id) {
            const std::string path = data_ + "/v" + std::to_string(id) + ".lv";
            ASSERT_NE(psCreateFileInfo(id, path.c_str(), "new", 1, 1, 1, 1), nullptr);
            giOpenFileTable[id - 1] = id;
        }
        giNumOpenFiles = 3;
    }
};

TEST_F(PointVisits, PointListSetsTheVisitTableOrRefusesNoPoint) {
    // Starts away from zero so that the reset to the first entry is visible.
    giCurrentPoint = 2;
    ASSERT_EQ(run("POINTLIST 4,9-10"), 1);
    EXPECT_EQ(giNumOpenPoints, 3);
    EXPECT_EQ(giCurrentPoint, 0);
    // The range is expanded in place: "4,9-10" becomes the three entries 4, 9 and 10.
    EXPECT_EQ((std::vector<int>(giPointVisitTable, giPointVisitTable + 3)),
              (std::vector<int>{4, 9, 10}));
    EXPECT_EQ(seen.commands, Strings{"IC NP"});
    EXPECT_EQ(giNumOpenFiles, 3);  // the files stay

    for (const char* bad : {"POINTLIST x", "POINTLIST"}) {
        seen.errors.clear();
        EXPECT_EQ(run(bad), 0) << bad;
        EXPECT_EQ(seen.errors,
                  Strings{"Invalid point number. Syntax: POINTLIST Point#1,Point#2,...,Point#n"});
        // A refused list does not leave the earlier one in force. The first bad line finds three
        // points and must end with none.
        EXPECT_EQ(giNumOpenPoints, 0);
    }
}

TEST_F(PointVisits, WalkVisitsEachPointAndWrapsWithoutFocusUnlessAlways) {
    ASSERT_EQ(run("POINTLIST 5,6,7"), 1);
    seen.commands.clear();
    // The focus word is accepted in either case, and what follows it is handed on: "af,3,0.5"
    // becomes "AUTOFOCUS_EXP 3,0.5".
    ASSERT_EQ(run("FIRSTPOINT af,3,0.5"), 1);
    EXPECT_EQ(seen.commands, (Strings{"VISIT 5", "AUTOFOCUS_EXP 3,0.5", "REPLACEPOINT 5,false",
                                      "UPDATESTAGEGUI"}));
    EXPECT_EQ(giCurrentFile, 0);
    Strings visits;
    for (int i = 0; i < 3; ++i) {
        seen.commands.clear();
        ASSERT_EQ(run("NEXTPOINT AF,3,0.5"), 1);
        visits.insert(visits.end(), seen.commands.begin(), seen.commands.end());
        // The bar marks the end of one step, so a command that slips into the neighbouring step
        // fails the comparison.
        visits.push_back("|");
    }
    // From index 0 the three steps go to 6, to 7 and back to 5. The step that wraps only visits:
    // the focus and the replacement are left out. UPDATESTAGEGUI belongs to FIRSTPOINT and does
    // not appear here.
    EXPECT_EQ(visits,
              (Strings{"VISIT 6", "AUTOFOCUS_EXP 3,0.5", "REPLACEPOINT 6,false", "|", "VISIT 7",
                       "AUTOFOCUS_EXP 3,0.5", "REPLACEPOINT 7,false", "|", "VISIT 5", "|"}));
    EXPECT_EQ(giCurrentFile, 0);
    EXPECT_EQ(giCurrentPoint, 0);

    seen.commands.clear();
    ASSERT_EQ(run("NEXTPOINT"), 1);
    ASSERT_EQ(run("NEXTPOINT"), 1);
    // This is again the wrapping step, from 7 to 5, but ALWAYS keeps the focus and therefore the
    // replacement too.
    ASSERT_EQ(run("NEXTPOINT AF ALWAYS"), 1);
    EXPECT_EQ(seen.commands, (Strings{"VISIT 6", "VISIT 7", "VISIT 5", "AUTOFOCUS_EXP ALWAYS",
                                      "REPLACEPOINT 5,false"}));
}

TEST_F(PointVisits, FailedAutofocusEndsBeforeTheReplace) {
    ASSERT_EQ(run("POINTLIST 5,6"), 1);
    // Makes the recorder set status -1 for the focus command, while VISIT still succeeds.
    seen.failing = {"AUTOFOCUS_EXP"};
    seen.commands.clear();
    EXPECT_EQ(run("FIRSTPOINT AF"), 0);
    EXPECT_EQ(seen.commands, (Strings{"VISIT 5", "AUTOFOCUS_EXP"}));
    seen.commands.clear();
    EXPECT_EQ(run("NEXTPOINT AF"), 0);
    EXPECT_EQ(seen.commands, (Strings{"VISIT 6", "AUTOFOCUS_EXP"}));
    EXPECT_EQ(giCurrentPoint, 1);  // the indices have advanced
}

TEST_F(PointVisits, MoreThanTenFilesAreParkedBetweenVisits) {
    // Adds eight files to the three from SetUp, eleven in total, which is one more than may stay
    // open together.
    for (int id = 4; id <= 11; ++id) {
        const std::string path = data_ + "/v" + std::to_string(id) + ".lv";
        ASSERT_NE(psCreateFileInfo(id, path.c_str(), "new", 1, 1, 1, 1), nullptr);
        giOpenFileTable[id - 1] = id;
    }
    giNumOpenFiles = 11;
    ASSERT_EQ(run("FIRSTPOINT"), 1);
    ASSERT_EQ(run("NEXTPOINT"), 1);
    // After the step from file 1 to file 2 only the visited one has its stream open.
    EXPECT_EQ(psFindFileInfo(1)->streamOpen, 0);
    EXPECT_EQ(psFindFileInfo(2)->streamOpen, 1);
    // The walk stands at index 1, so ten more steps over eleven files lead through index 10 back
    // to 0. File 1 is reopened and file 11, just left, is parked.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(run("NEXTPOINT"), 1);
    EXPECT_EQ(giCurrentFile, 0);
    EXPECT_EQ(psFindFileInfo(1)->streamOpen, 1);
    EXPECT_EQ(psFindFileInfo(11)->streamOpen, 0);
}

}  // namespace

// ---- one file per visited point ----

Strings throttled;

// Replaces the global stage point list by three unlabelled points numbered 1 to 3 and sets the
// image name to "name", so that OPF2 can derive one file per point.
class PointFiles : public ImageLogs {
  protected:
    void SetUp() override {
        ImageLogs::SetUp();
        throttled.clear();
        // These warnings are collected in their own list, so seen.warnings holds only those that
        // come through the UI table.
        vSetThrottledWarningHooksForTests([](const char* t) { throttled.push_back(t); },
                                          [] { return 1000L; });
        for (int i = 0; i < 3; ++i) {
            points_[i] = StagePointRecord{};
            points_[i].number = int16_t(i + 1);
            points_[i].label = labels_[i];
        }
        // The previous list is kept and put back in TearDown, because points_ disappears with the
        // fixture.
        saved_points_ = gsStagePoint;
        saved_count_ = giNumberStagePoints;
        gsStagePoint = points_;
        giNumberStagePoints = 3;
        std::snprintf(cNextImageFileName, sizeof cNextImageFileName, "name");
    }
    void TearDown() override {
        gsStagePoint = saved_points_;
        giNumberStagePoints = saved_count_;
        vSetThrottledWarningHooksForTests(nullptr, nullptr);
        ImageLogs::TearDown();
    }
    StagePointRecord points_[3];
    char labels_[3][2] = {"", "", ""};
    StagePointRecord* saved_points_ = nullptr;
    int saved_count_ = 0;
};

TEST_F(PointFiles, OneFilePerVisitedPointWithItsLog) {
    ASSERT_EQ(run("OPF2 1-3"), 1);
    EXPECT_EQ(giNumOpenFiles, 3);
    EXPECT_EQ(giNumOpenPoints, 3);
    for (int id = 1; id <= 3; ++id) {
        const std::string path = data_ + "/name_" + std::to_string(id) + "_K3D.lv";
        const FileInfo* record = psFindFileInfo(id);
        ASSERT_NE(record, nullptr) << id;
        EXPECT_STREQ(record->path, path.c_str());
        // The number of times comes from giNumTimes in the fixture's record.
        EXPECT_EQ(record->nt, 4);
        EXPECT_TRUE(exists(path + ".log"));
    }
    // The walk writes each point's sections into its own file.
    ASSERT_EQ(run("FIRSTPOINT"), 1);
    for (int i = 0; i < 3; ++i) {
        // Gives the sections x values of 10, 20 and 30. A section that landed in another point's
        // file would then show the wrong coordinate in its log.
        record_.xcoord = float(10 * (i + 1));
        acquire(uint16_t(100 + i));
        ASSERT_EQ(run("WRT2F"), 1);
        // The third step wraps to the first point, which does no harm as nothing is written after
        // it.
        ASSERT_EQ(run("NEXTPOINT"), 1);
    }
    ASSERT_EQ(run("CLF2"), 1);
    for (int id = 1; id <= 3; ++id) {
        const std::string log = read_file(data_ + "/name_" + std::to_string(id) + "_K3D.lv.log");
        char line[96];
        std::snprintf(line, sizeof line, "Stage coordinates:   (%+.3f,", 10.0 * id);
        EXPECT_NE(log.find(line), std::string::npos) << log;
    }
}

TEST_F(PointFiles, PointsMissingFromTheListOpenNothing) {
    // The list holds only 1 to 3, so both requested points are missing. They are named in one
    // warning and no file is opened.
    EXPECT_EQ(run("OPF2 4-5"), 0);
    EXPECT_EQ(throttled, Strings{"The following points are not in the\nactive point list:\n4 5 "});
    EXPECT_EQ(giNumOpenFiles, 0);
    EXPECT_EQ(psFindFileInfo(1), nullptr);

    EXPECT_EQ(run("OPF2"), 0);
    EXPECT_EQ(seen.errors, Strings{"Invalid file ID. Syntax: OPF2 FileID1,FileID2,...,FileIDn"});
    // The word is neither a number nor "all", and it is answered with the message about the
    // maximum, as a warning and not as an error.
    EXPECT_EQ(run("OPF2 every"), 0);
    EXPECT_EQ(seen.warnings,
              Strings{"Point Visit specification string every\nrepresents more than the maximum "
                      "allowed, which is 4000."});
}

// Existing files are asked about one by one until "Yes to All"; Cancel
// opens nothing.
struct Asked {
    Strings questions;
    // 0 cancels, 1 agrees to this file only, and 2 agrees to this file and the ones after it.
    int answer = 1;
};
Asked asked;

TEST_F(PointFiles, ExistingFilesAskUntilYesToAll) {
    ImageFilesUi ui{};
    // Confirmation is refused here, so the files can only be overwritten because of the answer to
    // the question callback.
    ui.confirm = [](const char*) { return 0; };
    ui.error = [](const char* t) { seen.errors.push_back(t); };
    ui.warning = [](const char* t) { seen.warnings.push_back(t); };
    ui.info = [](const char*, int) {};
    ui.log = [](const char*) {};
    ui.ask_name = [](char*, char*) { return 0; };
    ui.question = [](const char* text, const char* first, const char* second) {
        asked.questions.push_back(std::string(text) + "|" + first + "|" + second);
        return asked.answer;
    };
    vSetImageFilesUi(&ui);
    const std::string first = data_ + "/name_1_K3D.lv";
    struct Case {
        int answer;
        size_t questions;
        // Answer, questions asked, files opened. "Yes to All" needs one question for three files,
        // a plain "Yes" needs three, and Cancel stops after the first and opens none.
        int opened;
    } cases[] = {{2, 1, 3}, {1, 3, 3}, {0, 1, 0}};
    for (const Case& c : cases) {
        // Files from the previous case must be closed first, otherwise their records would be
        // counted again below.
        iCloseAllImageFiles(1, 1, 0);
        for (int id = 1; id <= 3; ++id)
            std::ofstream(data_ + "/name_" + std::to_string(id) + "_K3D.lv") << "old";
        asked = Asked{};
        asked.answer = c.answer;
        EXPECT_EQ(run("OPF2 1-3"), c.opened ? 1 : 0) << c.answer;
        ASSERT_EQ(asked.questions.size(), c.questions) << c.answer;
        EXPECT_EQ(asked.questions[0], "Overwrite existing file (" + first + ")?|Yes|Yes to All");
        int opened = 0;
        for (int id = 1; id <= 3; ++id) opened += psFindFileInfo(id) ? 1 : 0;
        EXPECT_EQ(opened, c.opened) << c.answer;
        // The old content may survive only when the user cancelled. This shows that Cancel touches
        // nothing and that agreement really replaces the file.
        EXPECT_EQ(read_file(first) == "old", c.opened == 0) << c.answer;
    }

    // The localization files ask the same question.
    const std::string folder = data_ + "/name";
    // These files live in a folder named after the image. It is made beforehand so that the old
    // files can be put there.
    mkdir(folder.c_str(), 0755);
    for (const Case& c : cases) {
        iCloseAllImageFiles(1, 1, 0);
        for (const char* tag : {"A1", "A2", "A3"})
            std::ofstream(folder + "/name_" + tag + "_K3D.lv") << "old";
        asked = Asked{};
        asked.answer = c.answer;
        EXPECT_EQ(run("OPF_DORVIN A1,A2,A3"), c.opened ? 1 : 0) << c.answer;
        ASSERT_EQ(asked.questions.size(), c.questions) << c.answer;
        EXPECT_EQ(asked.questions[0],
                  "Overwrite existing file (" + folder + "/name_A1_K3D.lv)?|Yes|Yes to All");
        int opened = 0;
        for (int id = 1; id <= 3; ++id) opened += psFindFileInfo(id) ? 1 : 0;
        EXPECT_EQ(opened, c.opened) << c.answer;
    }
    EXPECT_EQ(seen.errors, Strings{});
}

// With a plate scan, labelled points get their files in a folder named after
// the image; the end of the run puts the data folder back.
TEST_F(PointFiles, PlateScanPutsLabelledPointsIntoThePlateFolder) {
    // Three kinds of label: a plain one, one with a slash, which becomes "B_2", and a lone dash,
    // which counts as no label, so the point number is used instead.
    char a1[] = "A1", b2[] = "B/2", none[] = "-";
    points_[0].label = a1;
    points_[1].label = b2;
    points_[2].label = none;
    // Global state outside the fixture, so the test sets it back itself at the end.
    psMacroRunState()->has_matrix_scan = 1;
    IWSetConfigBoolean("K3D_CAN_OVERRIDE_DATA_DIR", 0);
    ASSERT_EQ(run("OPF2 1-3"), 1) << seen.warnings.size();
    const std::string plate = data_ + "/name";
    EXPECT_STREQ(psFindFileInfo(1)->path, (plate + "/name_A1_K3D.lv").c_str());
    // A label never names another folder.
    EXPECT_STREQ(psFindFileInfo(2)->path, (plate + "/name_B_2_K3D.lv").c_str());
    EXPECT_STREQ(psFindFileInfo(3)->path, (plate + "/name_3_K3D.lv").c_str());
    // During the run the configured data folder itself points to the plate folder, and the flag
    // below records that it has to be put back.
    EXPECT_STREQ(IWGetConfig("K3D_DATA"), plate.c_str());
    EXPECT_EQ(iGetRunDataDirFlag(), 1);
    EXPECT_STREQ(cGetOpenedImageFileName(), "name");
    iCloseAllImageFiles(1, 1, 0);

    vRestoreDataDirAfterRun();
    EXPECT_STREQ(IWGetConfig("K3D_DATA"), data_.c_str());
    // Starts at 1, so that a 0 afterwards must have come from the configuration.
    int override_dir = 1;
    IWGetConfigBoolean2("K3D_CAN_OVERRIDE_DATA_DIR", &override_dir, 1);
    EXPECT_EQ(override_dir, 0);
    EXPECT_EQ(iGetRunDataDirFlag(), 0);
    psMacroRunState()->has_matrix_scan = 0;
}

TEST_F(PointFiles, ElevenFilesOrMoreAreNumberedWithTwoDigitsAndParked) {
    StagePointRecord many[12];
    char empty[1] = "";
    for (int i = 0; i < 12; ++i) {
        many[i] = StagePointRecord{};
        many[i].number = int16_t(i + 1);
        many[i].label = empty;
    }
    // The list now points to a local array, so it must be switched back before the array goes out
    // of scope.
    gsStagePoint = many;
    giNumberStagePoints = 12;
    ASSERT_EQ(run("OPF2 all"), 1);
    EXPECT_EQ(giNumOpenFiles, 12);
    ASSERT_NE(psFindFileInfo(2), nullptr);
    // Twelve files need two digits, so point 2 becomes "02". With three files the same point gives
    // "name_2_K3D.lv".
    EXPECT_EQ(std::string(psFindFileInfo(2)->name), "name_02_K3D.lv");
    EXPECT_EQ(psFindFileInfo(12)->streamOpen, 0);
    iCloseAllImageFiles(1, 1, 0);
    gsStagePoint = points_;
    giNumberStagePoints = 3;
}

// ---- the localization scan's per-channel files ----

TEST_F(ImageLogs, LocalizationFilesOnePerTagInTheImagesFolder) {
    // The image name serves twice, as the folder and as the start of each file name: "loc" with
    // tag "A2_390_R1_FITC" gives "loc/loc_A2_390_R1_FITC_K3D.lv".
    std::snprintf(cNextImageFileName, sizeof cNextImageFileName, "loc");
    ASSERT_EQ(run("OPF_DORVIN A1_475_R1_FITC,A2_390_R1_FITC"), 1);
    const std::string folder = data_ + "/loc";
    for (int id : {1, 2}) {
        const FileInfo* record = psFindFileInfo(id);
        ASSERT_NE(record, nullptr) << id;
        EXPECT_EQ(record->nt, 4);
    }
    EXPECT_STREQ(psFindFileInfo(1)->path, (folder + "/loc_A1_475_R1_FITC_K3D.lv").c_str());
    const std::string log = read_file(folder + "/loc_A2_390_R1_FITC_K3D.lv.log");
    EXPECT_NE(log.find("Scanora3D Image File: " + folder + "/loc_A2_390_R1_FITC_K3D.lv\n"),
              std::string::npos);
    EXPECT_EQ(log.find("Panels:"), std::string::npos);

    // Found by event, channel, reporter and emission filter: excitation 1
    // is 475 nm, emission 1 "FITC".
    EXPECT_EQ(psFindScanFileByChannel(0, 1, 0, 1), psFindFileInfo(1));
    // The indices count from zero: A2 is event 1, 390 nm is excitation 0, R1 is reporter 0 and
    // FITC is emission 1.
    EXPECT_EQ(psFindScanFileByChannel(1, 0, 0, 1), psFindFileInfo(2));
    // A2 exists only with 390 nm, and below A1 exists only with FITC. One index that differs is
    // enough to find no file.
    EXPECT_EQ(psFindScanFileByChannel(1, 1, 0, 1), nullptr);
    EXPECT_EQ(psFindScanFileByChannel(0, 1, 0, 0), nullptr);
}

// Tags are checked before anything is created: in "a,b/c" the first tag is valid, yet no file is
// opened for it either.
TEST_F(ImageLogs, LocalizationTagsThatAreNoFileNamesCreateNothing) {
    std::snprintf(cNextImageFileName, sizeof cNextImageFileName, "loc");
    struct Case {
        const char* line;
        const char* message;
    } cases[] = {
        {"OPF_DORVIN ../x",
         "The file name can't contain any strange characters.\nPlease try again."},
        {"OPF_DORVIN a,b/c",
         "The file name can't contain any strange characters.\nPlease try again."},
        {"OPF_DORVIN a,b$",
         "The file name can't contain any strange characters.\nPlease try again."},
        {"OPF_DORVIN", "Invalid file ID. Syntax: OPF_DORVIN FILE_TAG1,FILE_TAG2...FILE_TAGn"},
    };
    for (const Case& c : cases) {
        seen.errors.clear();
        EXPECT_EQ(run(c.line), 0) << c.line;
        EXPECT_EQ(seen.errors, Strings{c.message}) << c.line;
        EXPECT_EQ(psFindFileInfo(1), nullptr) << c.line;
    }
    // Not even the image's folder may be left behind by the refused commands.
    EXPECT_FALSE(exists(data_ + "/loc"));
    EXPECT_FALSE(exists(data_ + "/x_K3D.lv"));
}
