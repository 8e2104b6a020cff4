// The experiment macro writer: derived values, design checks, file names and
// questions, the scan command length limit, failures that must leave an
// older file untouched, what a save changes, and the design lines.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "camera/camera_module.h"
#include "controller_client/acq_modes.h"
#include "writer_fixture.hpp"

namespace {

using namespace writer_test;

// Fixture for tests that save the shared design into a private macro folder. Each test starts from
// a design that saves without questions: one enabled channel at 0.2 s and four sections of 0.5. A
// test changes a few fields, queues the dialog answers it needs, calls save(), then checks the
// folder, the recorded dialogs and the recorded calls.
class MacroWriter : public ::testing::Test {
  protected:
    void SetUp() override {
        // The folder is made before the rig is set up with its path, and its mode keeps it private
        // to the user running the tests.
        ASSERT_EQ(mkdir(macros_.c_str(), 0700), 0);
        // An ASSERT that fails inside set_up() returns from that function alone. This wrapper
        // makes the failure end SetUp() as well, so no test body runs on a half-built rig.
        ASSERT_NO_FATAL_FAILURE(rig_.set_up(macros_));
        // With a minimum of 0 even the 0.0005 s exposure used further down raises no
        // short-exposure question. A test that wants the question sets its own minimum and puts 0
        // back.
        shutter_min_time("0");
        fresh_design(d_, "exp1");
        set_sections(d_, 4, 0.5f);
        set_channel(d_.sChannel[0], 1, 0.2f);
    }
    void TearDown() override { rig_.tear_down(); }
    // The shutter's minimum time, read again at its next use.
    static void shutter_min_time(const char* seconds) {
        IWSetConfig("K3D_SHUTTER_MIN_TIME", seconds);
        vK3DCamReset();
    }

    std::string path(const std::string& name) const { return macros_ + "/" + name; }
    // Gives (kind, text) pairs in the order the dialogs were shown, so back() is the latest one.
    // The records come from the sink file, so they add up until clear_dialogs() empties it.
    std::vector<std::pair<std::string, std::string>> dialogs() const {
        return formkit::read_dialog_records(sink_);
    }
    // Texts of the dialogs of one kind.
    std::vector<std::string> dialogs(const std::string& kind) const {
        std::vector<std::string> out;
        for (const auto& r : dialogs()) {
            if (r.first == kind) out.push_back(r.second);
        }
        return out;
    }
    void clear_dialogs() const { ct_test::write_file(sink_, ""); }
    // Names in the macro folder.
    std::vector<std::string> folder_files() const {
        // The list holds every entry, not just .exp files, so comparing it with one expected name
        // also proves that a save left no partial or temporary file in the folder.
        std::vector<std::string> names;
        DIR* dir = opendir(macros_.c_str());
        // A folder that can't be opened skips the loop and gives an empty list, the same result as
        // an empty folder.
        while (dirent* e = dir ? readdir(dir) : nullptr) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        if (dir) closedir(dir);
        // readdir() returns names in no fixed order; sorting lets tests compare with a literal
        // list.
        std::sort(names.begin(), names.end());
        return names;
    }
    // The first line whose text after its indent starts with `prefix`,
    // without the indent, or "".
    static std::string line_of(const std::string& text, const std::string& prefix) {
        size_t at = 0;
        while (at < text.size()) {
            const size_t end = text.find('\n', at);
            // On a last line without a line feed, end is npos and the count becomes huge; substr()
            // stops at the end of the text, so that line is still read whole.
            const std::string line = text.substr(at, end - at);
            size_t first = line.find_first_not_of(' ');
            // This is a plain prefix match, so "WRT" would also find a "WRTF" line. Callers add a
            // trailing space, as in "SCANZWT ", when the word must end there. Lines that are empty
            // or all spaces have no first character and are passed over.
            if (first != std::string::npos && line.compare(first, prefix.size(), prefix) == 0) {
                return line.substr(first);
            }
            if (end == std::string::npos) break;
            at = end + 1;
        }
        return "";
    }
    // Returns 1 when the macro was written and 0 when it was refused or cancelled. With ask at 0
    // the file is named after the experiment; with 1 the user is prompted for a name first.
    int save(int ask = 0) { return iWriteExperimentMacroDesign(&d_, ask); }

    // Must stay the first member: the references below and macros_ are initialised from it, and
    // members are built in the order they are declared.
    WriterRig rig_{"mwr"};
    ct_test::WorkDir& dir_ = rig_.dir;
    CCDStruct& record_ = rig_.record;
    const std::string& sink_ = rig_.sink;
    const std::string macros_ = rig_.dir.file("macros");
    // An alias for the global design, not a copy. What a test changes outlives it, which is why
    // SetUp() refills the design each time.
    StandardDesign& d_ = gsStandardDesign;
};

// ---- derived values ----

TEST_F(MacroWriter, WriteCommandFollowsPointVisitingAndTimePoints) {
    // The two inputs act separately: point visiting adds "2", and the "F" starts at six time
    // points. So 5 points give WRT, 6 give WRTF, and 6 with point visiting give WRT2F.
    struct Case {
        int point_visiting, time_points;
        const char* command;
    } cases[] = {{0, 1, "WRT"}, {1, 1, "WRT2"}, {0, 5, "WRT"}, {0, 6, "WRTF"}, {1, 6, "WRT2F"}};
    for (const Case& c : cases) {
        d_.iPointVisiting = c.point_visiting;
        d_.iTimePoints = c.time_points;
        // Cleared for each row so that a value left by the previous row can't make this one pass.
        MacroDerived v{};
        vDeriveMacroValues(&d_, &v);
        EXPECT_STREQ(v.write_command, c.command) << c.point_visiting << "/" << c.time_points;
    }
}

// The limit is an interval below 5 seconds: 4 s plus 999 ms still counts as fast, 5 s does not.
// The later rows keep the 4 s interval, so the refusal comes from the setting they turn on and not
// from the time.
TEST_F(MacroWriter, FastTimeLapseNeedsAShortIntervalAndNothingThatInterrupts) {
    struct Case {
        const char* name;
        int seconds, milliseconds, point_visiting, panels, zxi, reference;
        const char* always_conventional;
        int fast_time_lapse;
    } cases[] = {
        {"4 s", 4, 0, 0, 0, 0, 0, "False", 1},
        {"4.999 s", 4, 999, 0, 0, 0, 0, "False", 1},
        {"5 s", 5, 0, 0, 0, 0, 0, "False", 0},
        {"point visiting", 4, 0, 1, 0, 0, 0, "False", 0},
        {"panels", 4, 0, 0, 1, 0, 0, "False", 0},
        {"setting on", 4, 0, 0, 0, 0, 0, "True", 0},
        {"ZXI with reference", 4, 0, 0, 0, 1, 1, "False", 0},
    };
    d_.iFastAcquisition = 1;
    d_.iTimeLapse = 1;
    d_.iTimePoints = 10;
    for (const Case& c : cases) {
        // Element 2 of the interval holds seconds and element 3 milliseconds, so {4, 999} means
        // 4.999 s.
        d_.iInterval[2] = c.seconds;
        d_.iInterval[3] = c.milliseconds;
        d_.iPointVisiting = c.point_visiting;
        d_.iPanels = c.panels;
        d_.iZXIScan = c.zxi;
        d_.iReferenceImage = c.reference;
        IWSetConfig("K3D_ALWAYS_CONVENTIONAL_TLAPSE", c.always_conventional);
        MacroDerived v{};
        vDeriveMacroValues(&d_, &v);
        EXPECT_EQ(v.fast_time_lapse, c.fast_time_lapse) << c.name;
    }
    // Leaves the setting off whichever row is last in the table.
    IWSetConfig("K3D_ALWAYS_CONVENTIONAL_TLAPSE", "False");
}

// ---- checks ----

TEST_F(MacroWriter, RefusedDesignsShowTheirReasonAndWriteNothing) {
    // Each change is applied to a fresh design that would save, so the refusal comes from that
    // change. The lambdas capture nothing, which is what lets them convert to the plain function
    // pointer in the table.
    struct Case {
        const char* name;
        void (*change)(StandardDesign&);
        const char* kind;
        const char* message;
    } cases[] = {
        {"cell tracking, one time point",
         [](StandardDesign& d) {
             d.iTimeLapse = 1;
             d.iCellTracking = 1;
         },
         "ERROR", "Cell Tracking requires multiple\ntime points be defined."},
        {"autofocus, one time point",
         [](StandardDesign& d) {
             d.iTimeLapse = 1;
             d.iAutofocus = 1;
         },
         "ERROR", "Autofocus requires multiple\ntime points be defined."},
        {"channel frequency with fast acquisition",
         [](StandardDesign& d) {
             d.iFastAcquisition = 1;
             d.iTimeLapse = 1;
             d.iTimePoints = 3;
             // Ten seconds is above the 5 second limit, so this is not a fast time-lapse and the
             // refusal rests on the channel frequency of 2.
             d.iInterval[2] = 10;
             d.sChannel[0].iFrequency = 2;
         },
         "ERROR",
         "Channel time point frequency control\nis not compatible with Fast Acquisition.\n\n"
         "Either set each channel's Frequency to 1\nor disable Fast Acquisition."},
        {"fast stack from the top",
         [](StandardDesign& d) {
             d.iFastAcquisition = 1;
             d.iZStartPosition = 2;
         },
         "ERROR",
         "\"Top of Sample (most - Z)\" is not a valid scan start\npoint when Fast Acquisition "
         "is enabled."},
        {"too many time points",
         [](StandardDesign& d) {
             d.iTimeLapse = 1;
             d.iTimePoints = 65536;
             d.iInterval[2] = 10;
         },
         "ERROR", "The number of time points must\nbe less than 65535"},
        {"reference image with fast time-lapse",
         [](StandardDesign& d) {
             d.iFastAcquisition = 1;
             d.iTimeLapse = 1;
             d.iTimePoints = 3;
             // One second is below the 5 second limit, which together with fast acquisition makes
             // this a fast time-lapse.
             d.iInterval[2] = 1;
             d.iReferenceImage = 1;
             set_channel(d.sRefChannel[0], 0, 0.1f);
         },
         "ERROR",
         "A Reference Image cannot be created when doing\nFast Acquisition or ZXI imaging "
         "(with < 5.00 second Time-lapse)."},
        {"point visiting without valid points",
         [](StandardDesign& d) {
             d.iPointVisiting = 1;
             snprintf(d.cVisitList, sizeof d.cVisitList, "%s", "");
         },
         "ERROR", "You must supply a list of valid points\nto do a Point Visiting experiment"},
        {"several fast channels, shutter open for the entire scan",
         [](StandardDesign& d) {
             d.iFastAcquisition = 1;
             d.iFastShutterMethod = 3;
             // A second enabled channel is needed here, because the message refuses this shutter
             // method for multi-channel acquisition.
             set_channel(d.sChannel[1], 2, 0.2f);
         },
         "ERROR",
         "Multi-channel fast acquisition is not supported\nwhen shutter behavior is set to "
         "\"Entire Scan\""},
        {"focus hold at points not calibrated for it",
         [](StandardDesign& d) {
             d.iPointVisiting = 1;
             snprintf(d.cVisitList, sizeof d.cVisitList, "%s", "1-3");
             d.iSteadyline = 1;
             // This changes the shared point table and not the design, so fresh_design() doesn't
             // undo it. The set_points() call at the top of the loop rebuilds the points for the
             // next row. Index 1 lies within the visit list 1-3.
             test_points()[1].calibrated = 0;
         },
         "ERROR",
         "Some of the points requested to be\nvisited have not been calibrated for\nSteadyline. "
         "Use the Point List tool\nto Replace the points of interest. This\nwill calibrate the "
         "points for focus\nmaintenance."},
        {"focus hold with fast time-lapse",
         [](StandardDesign& d) {
             d.iFastAcquisition = 1;
             d.iTimeLapse = 1;
             d.iTimePoints = 3;
             d.iInterval[2] = 1;
             d.iSteadyline = 1;
         },
         "ERROR",
         "Steadyline can not be used when\nFast Time-lapse is enabled. Disable\nFast Acquisition "
         "or choose:\n\n   \"Use Conventional Time-lapse\"\n\nin Fast Acquisition Options."},
        {"reference image without channels", [](StandardDesign& d) { d.iReferenceImage = 1; },
         "ERROR", "A Reference Image has been requested\nbut no channels have been defined."},
    };
    for (const Case& c : cases) {
        set_points(3);
        fresh_design(d_, "refused");
        set_sections(d_, 4, 0.5f);
        set_channel(d_.sChannel[0], 1, 0.2f);
        c.change(d_);
        clear_dialogs();
        EXPECT_EQ(save(), 0) << c.name;
        const auto records = dialogs();
        // Must be an ASSERT, since calling back() on an empty vector is undefined.
        ASSERT_FALSE(records.empty()) << c.name;
        // The reason for the refusal is expected as the last dialog, so a case may show other
        // dialogs before it.
        EXPECT_EQ(records.back().first, c.kind) << c.name;
        EXPECT_EQ(records.back().second, c.message) << c.name;
        EXPECT_TRUE(folder_files().empty()) << c.name;
    }
    // Calls are not cleared inside the loop, so this covers all the cases at once: no refused
    // design got as far as the reload that a good save triggers.
    EXPECT_TRUE(calls().empty());
}

TEST_F(MacroWriter, ShortExposureAndScanStartQuestionsCanStopTheSave) {
    // The camera's shutter time: the setting, else 0.035 seconds.
    for (const auto& [setting, minimum] :
         {std::pair{"0.01", "0.010000"}, std::pair{"", "0.035000"}}) {
        shutter_min_time(setting);
        clear_dialogs();
        // 0.005 s lies below both minimums tried here, 0.01 from the setting and 0.035 when the
        // setting is empty.
        d_.sChannel[0].fExposure = 0.005f;
        // Answers are queued before the save, because the save reads them while it runs. 0 answers
        // No and 1 answers Yes.
        WMPushDialogAnswer(0);
        EXPECT_EQ(save(), 0) << setting;
        ASSERT_EQ(dialogs("CONFIRM").size(), 1u) << setting;
        EXPECT_NE(dialogs("CONFIRM")[0].find(
                      std::string("The minimum time to open and close\nthe shutter is ") + minimum +
                      " seconds."),
                  std::string::npos)
            << dialogs("CONFIRM")[0];
        EXPECT_TRUE(folder_files().empty());
    }
    // Takes the shutter question out of the way, so the single CONFIRM expected below can only be
    // about the scan start.
    shutter_min_time("0");

    clear_dialogs();
    d_.sChannel[0].fExposure = 0.2f;
    d_.iPointVisiting = 1;
    snprintf(d_.cVisitList, sizeof d_.cVisitList, "%s", "1-3");
    // Start position 1 is the bottom of the sample and 2 the top. The bottom is merely questioned,
    // while the top together with fast acquisition is refused outright.
    d_.iZStartPosition = 1;
    WMPushDialogAnswer(0);
    EXPECT_EQ(save(), 0);
    ASSERT_EQ(dialogs("CONFIRM").size(), 1u);
    // rfind() with position 0 can match only at the start of the string, so comparing it with 0 is
    // a "starts with" test. The same form is used throughout these tests.
    EXPECT_EQ(dialogs("CONFIRM")[0].rfind("The scan start point is set to \n\"Bottom of Sample "
                                          "(most + Z)\" and\n",
                                          0),
              0u);
    EXPECT_TRUE(folder_files().empty());

    // The design is unchanged, so a Yes that saves it shows that the question was the one thing in
    // the way.
    WMPushDialogAnswer(1);
    EXPECT_EQ(save(), 1);
    EXPECT_EQ(folder_files(), (std::vector<std::string>{"exp1.exp"}));
}

// ---- file names and questions ----

TEST_F(MacroWriter, TypedNameSavesThatFileAndRenamesTheExperiment) {
    WMPushDialogString("test");
    ASSERT_EQ(save(1), 1);
    EXPECT_STREQ(d_.cExperimentName, "test");
    EXPECT_EQ(folder_files(), (std::vector<std::string>{"test.exp"}));
    const std::string text = ct_test::read_file(path("test.exp"));
    // The header carries the typed name, so the experiment has to be renamed before the file is
    // written.
    EXPECT_EQ(line_of(text, "# Experiment Macro Name:"), "# Experiment Macro Name: test");
    ASSERT_EQ(dialogs("PROMPT").size(), 1u);
    EXPECT_EQ(dialogs("PROMPT")[0], "Experiment Macro File Name:");
    // Both the default macro file and the design path must follow the typed name, or a later load
    // would still go to the old experiment.
    EXPECT_STREQ(gcDefaultMacroFile, path("test.exp").c_str());
    EXPECT_STREQ(cGetStandardDesignPath(), path("test.exp").c_str());
}

TEST_F(MacroWriter, BadTypedNamesAskAgainUntilCancel) {
    struct Case {
        const char* typed;
        const char* message;
    } cases[] = {
        {"", "The file name must have at least one character.\nPlease try again."},
        {"my file", "The file name must not contain spaces.\nPlease try again."},
        {"a*b", "The file name can't contain strange characters.\nPlease try again."},
    };
    for (const Case& c : cases) WMPushDialogString(c.typed);
    // Typing "-1" cancels. It is queued last, so three bad names and the cancel make the four
    // prompts counted below, with three error dialogs between them.
    WMPushDialogString("-1");
    EXPECT_EQ(save(1), 0);
    std::vector<std::string> errors;
    for (const Case& c : cases) errors.emplace_back(c.message);
    EXPECT_EQ(dialogs("ERROR"), errors);
    EXPECT_EQ(dialogs("PROMPT").size(), 4u);
    // Neither a rejected name nor the cancel may rename the experiment.
    EXPECT_STREQ(d_.cExperimentName, "exp1");
    EXPECT_TRUE(folder_files().empty());
}

// A name keeps its ending only when that is a lower-case ".exp" with something before it. So
// ".exp" alone becomes ".exp.exp" and "b.EXP" becomes "b.EXP.exp". The experiment name is the file
// name without that final extension.
TEST_F(MacroWriter, TypedNamesGetTheExtensionOnce) {
    struct Case {
        const char* typed;
        const char* file;
        const char* experiment;
    } cases[] = {
        {"exp1.exp", "exp1.exp", "exp1"},
        {"run.txt", "run.txt.exp", "run.txt"},
        {".exp", ".exp.exp", ".exp"},
        {"b.EXP", "b.EXP.exp", "b.EXP"},
    };
    for (const Case& c : cases) {
        // The previous row's save renamed the experiment, so each row starts again from the same
        // name.
        snprintf(d_.cExperimentName, sizeof d_.cExperimentName, "%s", "exp1");
        WMPushDialogString(c.typed);
        ASSERT_EQ(save(1), 1) << c.typed;
        EXPECT_EQ(access(path(c.file).c_str(), F_OK), 0) << c.typed;
        EXPECT_STREQ(d_.cExperimentName, c.experiment) << c.typed;
    }
}

TEST_F(MacroWriter, OverwriteNoLeavesTheOldFile) {
    const std::string old = "# an older experiment\nCCD\n";
    ct_test::write_file(path("exp1.exp"), old);
    WMPushDialogAnswer(0);
    EXPECT_EQ(save(), 0);
    EXPECT_EQ(ct_test::read_file(path("exp1.exp")), old);
    ASSERT_EQ(dialogs("CONFIRM").size(), 1u);
    EXPECT_EQ(dialogs("CONFIRM")[0],
              "Macro File " + path("exp1.exp") + " Exists.\nDo you want to Overwrite it?");
    EXPECT_EQ(folder_files(), (std::vector<std::string>{"exp1.exp"}));
    EXPECT_TRUE(calls().empty());

    // The same save goes through once the answer is Yes, which ties the first refusal to the
    // question and not to the design.
    WMPushDialogAnswer(1);
    EXPECT_EQ(save(), 1);
    EXPECT_NE(ct_test::read_file(path("exp1.exp")), old);
}

TEST_F(MacroWriter, DefaultExperimentIsOverwrittenWithoutAQuestion) {
    // Both spellings are tried because the default name is matched without regard to case.
    for (const char* name : {"Scanora3D", "scanora3d"}) {
        snprintf(d_.cExperimentName, sizeof d_.cExperimentName, "%s", name);
        const std::string file = path(std::string(name) + ".exp");
        ct_test::write_file(file, "old\n");
        // Dialogs build up in the sink, so they are emptied to count the questions for this name
        // alone.
        clear_dialogs();
        ASSERT_EQ(save(), 1) << name;
        EXPECT_TRUE(dialogs("CONFIRM").empty()) << name;
        EXPECT_NE(ct_test::read_file(file), "old\n") << name;
    }
}

// ---- the scan command limit and abandoned files ----

// Five fast channels whose SCANZWT line is `extra` characters longer than
// with ND filter 0 in the last row.
void five_fast_channels(StandardDesign& d) {
    d.iFastAcquisition = 1;
    d.iFastShutterMethod = 1;
    d.iNumSections = 64;
    d.fSectionSpacing = 0.2f;
    for (int i = 0; i < DESIGN_NUM_CHANNELS; ++i) {
        // An exposure is printed with six decimals, so this one takes eleven characters,
        // "1000.500000", against eight for 0.2. Together with the four-digit modes and filters,
        // this brings the line close to the length limit.
        set_channel(d.sChannel[i], i % 3, 1000.5f);
        d.sChannel[i].iAcqMode = 1000 + i % 3;  // laser modes: four digits
        d.sChannel[i].iEmFilter = 1000 + i % 3;
    }
}

TEST_F(MacroWriter, FastCommandOf199CharactersIsRefusedAndTheOldFileStays) {
    five_fast_channels(d_);
    ASSERT_EQ(save(), 1);
    const std::string base = line_of(ct_test::read_file(path("exp1.exp")), "SCANZWT ");
    // These bounds protect the arithmetic below. A base above 198 would wrap the unsigned
    // subtraction, and one below 190 would need an ND number of more than nine digits. At 190 the
    // number is 100000000, and ten times that still fits an int.
    ASSERT_GE(base.size(), 190u) << base;
    ASSERT_LE(base.size(), 198u) << base;

    // The last row's ND number grows the line to exactly 198 characters.
    const int digits = static_cast<int>(198 - base.size()) + 1;
    int nd = 1;
    for (int i = 1; i < digits; ++i) nd *= 10;
    d_.sChannel[4].iNdFilter = nd;
    // No answer is queued for the overwrite question, yet the save is expected to go ahead. Tests
    // that need a No queue it explicitly.
    ASSERT_EQ(save(), 1);
    const std::string accepted = ct_test::read_file(path("exp1.exp"));
    EXPECT_EQ(line_of(accepted, "SCANZWT ").size(), 198u);

    // One more character: refused, and the file of the last save stays.
    d_.sChannel[4].iNdFilter = nd * 10;
    clear_dialogs();
    // The two good saves above recorded their own calls, which would hide whether the refused one
    // made any.
    calls().clear();
    EXPECT_EQ(save(), 0);
    ASSERT_FALSE(dialogs("ERROR").empty());
    EXPECT_EQ(dialogs("ERROR").back(),
              "Fast Acquire macro too long.\nExperiment generation failed.");
    // Compared with the last accepted text and not just checked for existence, so a file that was
    // cut short or half rewritten fails here.
    EXPECT_EQ(ct_test::read_file(path("exp1.exp")), accepted);
    EXPECT_EQ(folder_files(), (std::vector<std::string>{"exp1.exp"}));
    EXPECT_TRUE(calls().empty());
}

TEST_F(MacroWriter, FailingActionWriterLeavesTheOldFile) {
    const std::string old = "# an older experiment\nCCD\n";
    ct_test::write_file(path("exp1.exp"), old);
    d_.iFastAcquisition = 1;
    d_.iTimeLapse = 1;
    d_.iTimePoints = 10;
    // Fast acquisition with an interval of 2 s makes this a fast time-lapse, in which the Pause
    // action is refused.
    d_.iInterval[2] = 2;
    add_action(d_, 0, Pause, BeforeImaging, "5");
    EXPECT_EQ(save(), 0);
    ASSERT_FALSE(dialogs("ERROR").empty());
    EXPECT_NE(dialogs("ERROR").back().find("Action cannot be used\nwith Fast Acquisition"),
              std::string::npos);
    EXPECT_EQ(ct_test::read_file(path("exp1.exp")), old);
    // A save abandoned at the actions must leave nothing of its own beside the old file.
    EXPECT_EQ(folder_files(), (std::vector<std::string>{"exp1.exp"}));
}

TEST_F(MacroWriter, MissingFolderReportsAndChangesNothing) {
    const std::string missing = macros_ + "/missing";
    IWSetConfig("LV_MACRO", missing.c_str());
    // Held as a std::string so that the check below compares texts. Keeping the returned pointer
    // could end up comparing a buffer with itself.
    const std::string before = cGetStandardDesignPath();
    EXPECT_EQ(save(), 0);
    ASSERT_FALSE(dialogs("ERROR").empty());
    EXPECT_EQ(dialogs("ERROR").back(), "Couldn't create macro file " + missing + "/exp1.exp!");
    EXPECT_EQ(cGetStandardDesignPath(), before);
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(folder_files().empty());
}

TEST_F(MacroWriter, LinkAtTheMacroPathIsRefusedAndItsTargetKept) {
    const std::string target = dir_.file("elsewhere.exp");
    ct_test::write_file(target, "# someone else's file\n");
    ASSERT_EQ(symlink(target.c_str(), path("exp1.exp").c_str()), 0);
    EXPECT_EQ(save(), 0);
    ASSERT_FALSE(dialogs("ERROR").empty());
    EXPECT_EQ(dialogs("ERROR").back(), "Couldn't create macro file " + path("exp1.exp") + "!");
    // The link is refused before the overwrite question, so the user is not asked to confirm a
    // write that won't happen.
    EXPECT_TRUE(dialogs("CONFIRM").empty());
    struct stat link {};
    // lstat() looks at the link itself; stat() would follow it and report the target, and the
    // check for a link would fail.
    ASSERT_EQ(lstat(path("exp1.exp").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(ct_test::read_file(target), "# someone else's file\n");
    EXPECT_EQ(folder_files(), (std::vector<std::string>{"exp1.exp"}));
    EXPECT_TRUE(calls().empty());
}

TEST_F(MacroWriter, ResavedFileKeepsItsPermissions) {
    ASSERT_EQ(save(), 1);
    ASSERT_EQ(chmod(path("exp1.exp").c_str(), 0640), 0);
    // The file exists by now, so this save asks about overwriting it.
    WMPushDialogAnswer(1);
    ASSERT_EQ(save(), 1);
    struct stat saved {};
    ASSERT_EQ(stat(path("exp1.exp").c_str(), &saved), 0);
    // The mask drops the file type bits from st_mode and leaves the permission bits to compare
    // with 0640.
    EXPECT_EQ(saved.st_mode & 07777, 0640u);
    EXPECT_EQ(folder_files(), (std::vector<std::string>{"exp1.exp"}));
}

// ---- what a save changes ----

TEST_F(MacroWriter, SaveMakesTheFileCurrentAndReloadsIt) {
    // Set beforehand so that the 0 checked after the save shows that the save cleared the flag.
    vSetDesignModified(1);
    ASSERT_EQ(save(), 1);
    EXPECT_STREQ(gcDefaultMacroFile, path("exp1.exp").c_str());
    EXPECT_EQ(iGetExperimentType(), kExperimentStandard);
    EXPECT_EQ(iIsDesignModified(), 0);
    // Counts the exact entry, so a save that asked for the reload twice would fail as well.
    EXPECT_EQ(std::count(calls().begin(), calls().end(), "UPDATEMAC|-"), 1);
    // A new file and a plain design give no question and no notice. That is why other tests can
    // treat a dialog they see as caused by their own change.
    EXPECT_TRUE(dialogs().empty());

    // The file is the header, the commands ending in BEEP and a blank line,
    // then the design block; lines end with a single line feed.
    const std::string text = ct_test::read_file(path("exp1.exp"));
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.rfind("# Created by Lumenvale Experiment Designer (version: ", 0), 0u);
    const size_t beep =
        text.find("\nBEEP\n\n#\n#\n#KEY Experiment Designer Keys: Don't Modify\n#\n");
    EXPECT_NE(beep, std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 4), "#\n#\n");
}

TEST_F(MacroWriter, FastSaveShowsTheTimingNotice) {
    d_.iFastAcquisition = 1;
    ASSERT_EQ(save(), 1);
    // The notice is a warning and does not stop the save. Tests with fast designs therefore look
    // at ERROR dialogs or at the last dialog, not at whether there were any.
    const auto warnings = dialogs("WARNING");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("Warning: In Fast Acquisition Mode, using a combination\n", 0), 0u);
}

TEST_F(MacroWriter, PanelLinesCarryFocusHoldThenAutofocus) {
    d_.iPanels = 1;
    d_.iSteadyline = 1;
    d_.fSteadylineThreshold = 0.25f;
    d_.iSteadylineIterations = 3;
    d_.iPanelAutofocus = 1;
    d_.iPanelOverlap = 5;
    d_.fPanelStartX = 10.0f;
    d_.fPanelStartY = 20.0f;
    d_.fPanelEndX = 110.5f;
    d_.fPanelEndY = 220.25f;
    // The record and gcLensNames keep pointers to these local arrays, so the arrays have to live
    // through all the saves in this test.
    char lens[] = "60x Oil";
    char* lenses[] = {lens};
    record_.nx = 256;
    record_.ny = 256;
    record_.giActiveBinning = 2;
    record_.giNumLenses = 1;
    record_.gcLensNames = lenses;
    gcLensNames = lenses;  // list pointers are copied at publication
    record_.gfScopeMag = 1.5f;
    // 0.2 µm pixels at 2x2 binning and 1.5X: 51.2 µm panels 50.2 µm apart
    // cover the area with 4 columns and 6 rows.
    float pixel_sizes[] = {0.15f};
    // The pixel is 0.15 times 2 for binning divided by 1.5 for the optivar, which is 0.2 µm. 256
    // pixels make a panel of 51.2 µm, and the overlap of 5 pixels takes off 1.0 µm, leaving the
    // step of 50.2 µm.
    record_.gfPixSizes = pixel_sizes;
    ASSERT_EQ(save(), 1) << (dialogs().empty() ? "" : dialogs().back().second);
    EXPECT_EQ(d_.iGridCols, 4);
    EXPECT_EQ(d_.iGridRows, 6);
    const std::string text = ct_test::read_file(path("exp1.exp"));
    for (const char* word : {"FIRSTPANEL", "NEXTPANEL"}) {
        const std::string panel = line_of(text, word);
        EXPECT_EQ(panel.rfind(std::string(word) + " SLFOCUS Maintain,0.250,3; AUTOFOCUS_EXP ", 0),
                  0u)
            << panel;
    }
    EXPECT_EQ(line_of(text, "# Designed for:"),
              "# Designed for: 256x256 images, 2x2 binning, 60x Oil lens, 1.5X optivar");
    // The last field is the panel count, 4 columns times 6 rows. The DO loop below must use the
    // same 24, since it steps through those panels.
    EXPECT_EQ(line_of(text, "PANEL "), "PANEL 10.000,20.000,110.500,220.250,5,5,24");
    EXPECT_EQ(line_of(text, "DO 24"), "DO 24");

    // Turning the two options off one after the other shows that the "; " separator goes away with
    // the focus hold, and that FIRSTPANEL ends up as the bare word.
    d_.iSteadyline = 0;
    ASSERT_EQ(save(), 1);
    EXPECT_EQ(line_of(ct_test::read_file(path("exp1.exp")), "FIRSTPANEL")
                  .rfind("FIRSTPANEL AUTOFOCUS_EXP ", 0),
              0u);
    d_.iPanelAutofocus = 0;
    ASSERT_EQ(save(), 1);
    EXPECT_EQ(line_of(ct_test::read_file(path("exp1.exp")), "FIRSTPANEL"), "FIRSTPANEL");
}

TEST_F(MacroWriter, ZxiScanCarriesTheThicknessAndChannelSegments) {
    d_.iZXIScan = 1;
    set_channel(d_.sChannel[1], 2, 0.3f);
    ASSERT_EQ(save(), 1);
    const std::string text = ct_test::read_file(path("exp1.exp"));
    // The thickness is 4 sections of 0.5, or 2.0000, and the start offset is half of it, -1.0000.
    // The 2 after the offset is the number of channels, followed by one segment of seven fields
    // for each: "1,1,0,0.200000,1,3,17" and then "2,2,0,0.300000,1,3,17".
    EXPECT_EQ(line_of(text, "SCANZXI2"),
              "SCANZXI2 1,2.0000,1,-1.0000,2,1,1,0,0.200000,1,3,17,2,2,0,0.300000,1,3,17");
    EXPECT_NE(text.find("\n# ZXI Scan command.\nSCANZXI2 "), std::string::npos);
    EXPECT_EQ(line_of(text, "FOCUS"), "");  // the scan moves the focus itself

    // Laser illumination cannot be integrated along the axis.
    d_.sChannel[1].iAcqMode = 3;
    clear_dialogs();
    EXPECT_EQ(save(), 0);
    ASSERT_FALSE(dialogs().empty());
    EXPECT_EQ(dialogs().back().first, "WARNING");
    EXPECT_EQ(dialogs().back().second, "ZXI Scans are not supported with laser illumination");
}

TEST_F(MacroWriter, PlateScanBuildsTheMatrixCommand) {
    d_.iPlateScan = 1;
    d_.iPlateRows = 2;
    d_.iPlateCols = 3;
    d_.iPlatePattern = 1;
    d_.iPlateAFChannel = -1;  // taken from the first channel row
    ASSERT_EQ(save(), 1) << (dialogs().empty() ? "" : dialogs().back().second);
    const std::string text = ct_test::read_file(path("exp1.exp"));
    EXPECT_EQ(line_of(text, "MATRIX_SCAN"),
              "MATRIX_SCAN 2,3,10.0000,10.0000,1,2,1,1,0.500000,2,40.0000,40.0000,4,-0.5000,"
              "-1.0000,1,1,0,1,1,1,0,0.200000,17");
    // The save writes the resolved channel back into the design, so the -1 is gone afterwards. The
    // value is 1 because the first channel row was set up with filter 1.
    EXPECT_EQ(d_.iPlateAFChannel, 1);
    // Inside the point loop that walks the wells.
    EXPECT_NE(text.find("DO PointList\n\n  # Matrix Scan command.\n  MATRIX_SCAN "),
              std::string::npos)
        << text;
    // The matrix command takes the images itself, so the loop must not contain a separate CCD
    // command.
    EXPECT_EQ(line_of(text, "CCD"), "");
    EXPECT_NE(line_of(text, "CLF2"), "");
}

TEST_F(MacroWriter, MultiplexedPairTakesItsFiltersByName) {
    d_.iMultiplexed = 1;
    // The pair's filters and exposures come from the two multiplex rows filled in below, not from
    // the channel rows.
    d_.sChannel[1].iWindow = d_.sChannel[1].iWave = -1;
    const char* const ex[2] = {"DAPI", "TRITC"};
    for (int k = 0; k < 2; ++k) {
        DesignMultiplexRow& row = d_.sMultiplex[k];
        row.fExposure = 0.1f * static_cast<float>(k + 1);
        snprintf(row.cExName, sizeof row.cExName, "%s", ex[k]);
        snprintf(row.cEmName, sizeof row.cEmName, "%s", ex[k]);
        snprintf(row.cNdName, sizeof row.cNdName, "%s", "100%");
        // The source decides the ACTSHUT number in the expected text: "Epi" gives 17 and the other
        // source 16.
        snprintf(row.cSource, sizeof row.cSource, "%s", k == 0 ? "Epi" : "Other");
    }
    ASSERT_EQ(save(), 1);
    std::string text = ct_test::read_file(path("exp1.exp"));
    EXPECT_NE(text.find("  FILTERS DAPI,DAPI,100%\n  ACTSHUT 17\n  CCD 0.100000\n  WRT\n"
                        "  FILTERS TRITC,TRITC,100%\n  ACTSHUT 16\n  CCD 0.200000\n  WRT\n"),
              std::string::npos)
        << text;

    d_.iFastAcquisition = 1;
    ASSERT_EQ(save(), 1);
    text = ct_test::read_file(path("exp1.exp"));
    // The fast command has no room for names, so they are turned into filter numbers: DAPI becomes
    // 0, TRITC 2 and the 100% filter 0. The exposures and the shutter numbers 17 and 16 are the
    // same as in the conventional commands above.
    EXPECT_EQ(line_of(text, "SCANZWT"),
              "SCANZWT 1,1,1,4,-0.5000,1,-1.0000,2,0,0,0,0.100000,1,0,17,2,2,0,0.200000,1,0,16");
}

// A channel whose acquisition mode averages frames is acquired with AVG,
// the count of its own mode; a design without channel rows takes the count
// of the active filter's mode.
TEST_F(MacroWriter, AveragingModesWriteAvgWithTheirCount) {
    // The channel row uses mode 1, so the middle frame count is the one that matters when rows are
    // on: {1, 4, 1} gives AVG 4 and {4, 1, 4} gives CCD. Without rows, the active filter 0 picks
    // the first count, so {3, 1, 1} gives AVG 3.
    ASSERT_EQ(iMakeAcqModeTable(3), 0);
    struct Case {
        const char* name;
        int frames[3];
        bool rows;
        float exposure;
        const char* acquire;
    } cases[] = {
        {"4 frames", {1, 4, 1}, true, 0.2f, "AVG 4,0.200000"},
        {"4 frames, short exposure", {1, 4, 1}, true, 0.0005f, "AVG 4"},
        {"another mode averages", {4, 1, 4}, true, 0.2f, "CCD 0.200000"},
        {"no rows, active filter averages", {3, 1, 1}, false, 0.2f, "AVG 3"},
        {"no rows, single frames", {1, 4, 4}, false, 0.2f, "CCD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int m = 0; m < 3; ++m) sAcqMode[m]->framesToAverage = c.frames[m];
        d_.sChannel[0].iEnabled = c.rows ? 1 : 0;
        d_.sChannel[0].fExposure = c.exposure;
        record_.actexfilter = 0;
        ASSERT_EQ(save(), 1) << (dialogs().empty() ? "" : dialogs().back().second);
        const std::string text = ct_test::read_file(path("exp1.exp"));
        // The first three letters, AVG or CCD, select the line to compare. If the writer chose the
        // other command, line_of() returns "" and the check fails.
        const std::string word = std::string(c.acquire).substr(0, 3);
        EXPECT_EQ(line_of(text, word), c.acquire) << text;
        // The write command must come directly after the acquisition at the same indent, with
        // nothing between them.
        EXPECT_NE(text.find(std::string(c.acquire) + "\n  WRT\n"), std::string::npos) << text;
    }
    // The mode table is global. It is freed here because the next test begins by checking what
    // happens when there is no table.
    vFreeAcqModeTable();
}

// The system table's defaults read the channel table: each mode's own
// exposure and averaging count, the current exposure and one frame where a
// mode is missing.
TEST_F(MacroWriter, SystemHooksReadTheChannelTable) {
    const DesignSystem* system = psGetDesignSystem();
    EXPECT_FLOAT_EQ(system->mode_exposure(1), 0.1f);  // no table: the current exposure
    EXPECT_EQ(system->mode_frames(1), 1);
    ASSERT_EQ(iMakeAcqModeTable(3), 0);
    for (int m = 0; m < 3; ++m) {
        sAcqMode[m]->exposure = 0.25f * float(m + 1);
        sAcqMode[m]->framesToAverage = m + 1;
    }
    // The exposures are 0.25, 0.5 and 0.75, so mode 1 reads 0.5. Modes 3 and -1 lie outside 0 to 2
    // and fall back to the current exposure of 0.1; mode 7 falls back to one frame in the same
    // way.
    EXPECT_FLOAT_EQ(system->mode_exposure(1), 0.5f);
    EXPECT_FLOAT_EQ(system->mode_exposure(3), 0.1f);
    EXPECT_FLOAT_EQ(system->mode_exposure(-1), 0.1f);
    EXPECT_EQ(system->mode_frames(2), 3);
    EXPECT_EQ(system->mode_frames(7), 1);
    record_.actexfilter = 2;
    EXPECT_EQ(system->current_acq_mode(), 2);
    vFreeAcqModeTable();
}

// ---- actions through the save ----

TEST_F(MacroWriter, RatioActionBeforeImagingIsSavedAfterWithANotice) {
    d_.iZSectioning = 0;
    set_channel(d_.sChannel[1], 2, 0.2f);
    d_.iTimeLapse = 1;
    d_.iTimePoints = 3;
    d_.iInterval[2] = 10;
    add_action(d_, 0, RatioImage, BeforeImaging, "all");
    ASSERT_EQ(save(), 1);
    // The design in memory is corrected too, so it agrees with the AFTER written to the file.
    EXPECT_EQ(d_.sActions[0].when, AfterImaging);
    // All dialogs are searched because the notice need not be the last one, and its kind is left
    // open.
    bool told = false;
    for (const auto& r : dialogs()) {
        told = told ||
               r.second.find("Ratio Imaging Action must occur AFTER imaging.") != std::string::npos;
    }
    EXPECT_TRUE(told);
    const std::string text = ct_test::read_file(path("exp1.exp"));
    EXPECT_EQ(line_of(text, "#KEY ACTION RATIO_IMAGE"), "#KEY ACTION RATIO_IMAGE AFTER,\"all\"");
    EXPECT_NE(line_of(text, "SHOW_RATIO"), "");
    EXPECT_EQ(line_of(text, "SETUP_RATIO"), "SETUP_RATIO 1,0.00,0.00");
}

TEST_F(MacroWriter, VisitedPointConditionAllNeedsADesignVisitList) {
    d_.iTimeLapse = 1;
    d_.iTimePoints = 3;
    d_.iInterval[2] = 10;
    // The last argument is the visited-point condition; the "1" before it is the time point
    // condition. They appear in that order in the ACTION line.
    add_action(d_, 0, Pause, AfterImaging, "1", "all");

    // Without point visiting the design has no visit list.
    EXPECT_EQ(save(), 0);
    EXPECT_TRUE(folder_files().empty());

    // The action is the same as before. Adding a visit list is the whole difference between
    // refusal and success.
    d_.iPointVisiting = 1;
    snprintf(d_.cVisitList, sizeof d_.cVisitList, "%s", "1-3");
    clear_dialogs();
    ASSERT_EQ(save(), 1) << (dialogs().empty() ? "" : dialogs().back().second);
    const std::string text = ct_test::read_file(path("exp1.exp"));
    EXPECT_EQ(line_of(text, "IF P="), "IF P=all");
    EXPECT_EQ(line_of(text, "#KEY ACTION PAUSE"), "#KEY ACTION PAUSE AFTER,\"1\",\"all\"");
}

// ---- design lines ----

class DesignLines : public MacroWriter {
  protected:
    std::string block(const DesignLineSystem& system) {
        // The writer takes a FILE*, so the block goes through a temporary file that the system
        // deletes on fclose(). rewind() is needed between writing and reading, both to return to
        // the start and because C forbids switching directly from output to input.
        FILE* f = tmpfile();
        vWriteStandardDesignBlock(f, &d_, &system);
        std::string text;
        rewind(f);
        char buffer[512];
        while (size_t n = fread(buffer, 1, sizeof buffer, f)) text.append(buffer, n);
        fclose(f);
        return text;
    }
    DesignLineSystem shutters() {
        // Zeroed first, so the plate and multiplex abilities are off unless a test turns them on.
        // The name pointers refer to members of the fixture, so the result must not outlive it.
        DesignLineSystem s{};
        s.num_ex_shutters = 2;
        s.ex_names = ex_names_;
        s.num_em_shutters = 1;
        s.em_names = em_names_;
        return s;
    }
    const char* ex_names_[2] = {"Epi", "Trans"};
    const char* em_names_[1] = {"Camera"};
};

TEST_F(DesignLines, ZLinesOnlyWithSectioning) {
    d_.iApplyBacklash = 1;
    const std::string on = block(shutters());
    // SAMPLE_THICKNESS is derived: 4 sections times 0.5 gives 2.0000.
    for (const char* key : {"Z_APPLY_BACKLASH T", "Z_BACKLASH 25.0000", "Z_START_POSITION MIDDLE",
                            "SECT_SPACING 0.5000", "NUM_Z_SECTIONS 4", "SAMPLE_THICKNESS 2.0000"}) {
        EXPECT_NE(on.find(std::string("#KEY ") + key + "\n"), std::string::npos) << key;
    }
    d_.iZSectioning = 0;
    const std::string off = block(shutters());
    // Expecting CHANNEL on the very next line shows that the whole group of Z lines is dropped,
    // not just the start position checked below.
    EXPECT_NE(off.find("#KEY DO_Z_SECTIONING F\n#KEY CHANNEL "), std::string::npos) << off;
    EXPECT_EQ(off.find("Z_START_POSITION"), std::string::npos);
}

TEST_F(DesignLines, ChannelsAndShutterLinesFollowTheSystem) {
    d_.sChannel[0].iExShutter[1] = 0;
    // Row 1 stays off between two enabled rows. The expected text shows that it leaves no line
    // behind and that the shutter lines directly follow their own channel.
    set_channel(d_.sChannel[2], 2, 0.5f);
    d_.sChannel[2].iFrequency = 3;  // time-lapse off: written as 1
    const std::string text = block(shutters());
    EXPECT_NE(text.find("#KEY CHANNEL 0.200000,FITC,FITC,100%,1\n"
                        "#KEY EX_SHUTTERS 2,Epi=T,Trans=F\n"
                        "#KEY EM_SHUTTERS 1,Camera=T\n"
                        "#KEY CHANNEL 0.500000,TRITC,TRITC,100%,1\n"),
              std::string::npos)
        << text;

    // A system with no shutters, plate or multiplex support must not write those keys at all, not
    // even with F or a count of 0.
    const std::string bare = block(DesignLineSystem{});
    EXPECT_EQ(bare.find("SHUTTERS"), std::string::npos);
    EXPECT_EQ(bare.find("DO_PLATE_SCAN"), std::string::npos);
    EXPECT_EQ(bare.find("DO_MX_CHANNELS"), std::string::npos);
    EXPECT_EQ(bare.find("POLYCHROIC"), std::string::npos);

    for (DesignChannel& c : d_.sChannel) c.iEnabled = 0;
    EXPECT_EQ(block(shutters()).find("#KEY CHANNEL"), std::string::npos);
}

TEST_F(DesignLines, AutofocusAndSteadylineSwitchesNeedTimeLapseOrPoints) {
    d_.iAutofocus = 1;
    d_.iSteadyline = 1;
    d_.fSteadylineThreshold = 0.1f;
    d_.iSteadylineIterations = 2;
    std::string text = block(shutters());
    // Both switches are set in the design but written as F, because there is neither a time-lapse
    // nor a visit list. The threshold and the iterations are written anyway, so those values are
    // not lost.
    EXPECT_NE(text.find("#KEY DO_AUTOFOCUS F\n#KEY DO_STEADYLINE F\n#KEY STEADYLINE_THRESHOLD "
                        "0.100\n#KEY STEADYLINE_ITERATIONS 2\n"),
              std::string::npos)
        << text;
    d_.iPointVisiting = 1;
    text = block(shutters());
    EXPECT_NE(text.find("#KEY DO_AUTOFOCUS T\n#KEY DO_STEADYLINE T\n"), std::string::npos);
}

TEST_F(DesignLines, PlateAndMultiplexLinesWhenTheSystemHasThem) {
    DesignLineSystem s = shutters();
    s.stage_can_hold_plate = 1;
    s.have_mx_setup = 1;
    std::string text = block(s);
    // When the system has the ability but the design doesn't use it, the line is written with F.
    // Compare the bare system above, where the line is absent.
    EXPECT_NE(text.find("#KEY DO_MX_CHANNELS F\n#KEY DO_PLATE_SCAN F\n"), std::string::npos)
        << text;
    d_.iPlateScan = 1;
    text = block(s);
    EXPECT_NE(text.find("#KEY FAST_SHUTTER_EACH EXPOSURE\n#KEY FAST_READOUT_MODE NORMAL\n"),
              std::string::npos);
    EXPECT_NE(text.find("#KEY PLATE_MATRIX_ROWS 1\n"), std::string::npos);
    EXPECT_NE(text.find("#KEY PLATE_MATRIX_AF_SHORT_RANGE 40.0000\n"), std::string::npos);
}

TEST_F(DesignLines, FastShutterAndReadoutWords) {
    d_.iFastAcquisition = 1;
    // Method 7 is outside the named ones and is written as T_SCAN, the same as 3. Readout mode 0
    // is written as NORMAL.
    struct Case {
        int method, mode;
        const char* words;
    } cases[] = {{1, 1, "EXPOSURE\n#KEY FAST_READOUT_MODE SLOW"},
                 {2, 2, "Z_SCAN\n#KEY FAST_READOUT_MODE MEDIUM"},
                 {3, 3, "T_SCAN\n#KEY FAST_READOUT_MODE FAST"},
                 {7, 4, "T_SCAN\n#KEY FAST_READOUT_MODE SUPER_FAST"},
                 {1, 0, "EXPOSURE\n#KEY FAST_READOUT_MODE NORMAL"}};
    for (const Case& c : cases) {
        d_.iFastShutterMethod = c.method;
        d_.iFastReadoutMode = c.mode;
        EXPECT_NE(block(shutters()).find(std::string("#KEY FAST_SHUTTER_EACH ") + c.words + "\n"),
                  std::string::npos)
            << c.method << "/" << c.mode;
    }
}

TEST_F(DesignLines, ActionLines) {
    d_.iTimeLapse = 1;
    d_.iTimePoints = 5;
    ExperimentAction& custom = add_action(d_, 0, Custom, BeforeImaging, "1-3");
    // The options are an untyped pointer whose real type depends on the action kind, so the cast
    // must match the kind given to add_action(). The line feed in this text is written as a
    // backslash, which keeps the parameters on one line of the file.
    snprintf(static_cast<CustomAction*>(custom.options)->text, ACTION_TEXT_SIZE, "%s",
             "MESSAGE one\nMESSAGE two");
    add_action(d_, 1, Pause, AfterImaging, "2", "1,3");
    ExperimentAction& wait = add_action(d_, 2, Wait, DuringTimeLapse, "all");
    // A wait during the time-lapse has a period, written as PERIODIC 2.500 in place of BEFORE or
    // AFTER.
    wait.period = 2.5f;
    static_cast<WaitAction*>(wait.options)->seconds = 7;
    add_action(d_, 3, Custom, AfterImaging, "4");  // empty text: no lines
    ExperimentAction& note = add_action(d_, 4, LogNote, AfterImaging, "1");
    static_cast<LogNoteAction*>(note.options)->use_run_note = 1;
    ExperimentAction& long_points = add_action(d_, 5, Pause, BeforeImaging, "1");
    // A condition of 100 digits must come out whole, which a writer with a short line buffer would
    // not manage.
    snprintf(long_points.point_condition, sizeof long_points.point_condition, "%s",
             std::string(100, '7').c_str());

    const std::string text = block(shutters());
    const std::string expected =
        "#KEY ACTION CUSTOM BEFORE,\"1-3\"\n"
        "#KEY ACTION_CUSTOM_PARAMS MESSAGE one\\MESSAGE two\n"
        "#KEY ACTION PAUSE AFTER,\"2\",\"1,3\"\n"
        "#KEY ACTION WAIT PERIODIC 2.500,\"all\"\n"
        "#KEY ACTION_WAIT_PARAMS 7\n"
        "#KEY ACTION LOG_NOTE AFTER,\"1\"\n"
        "#KEY ACTION_LOG_NOTE_PARAMS 1\n"
        "#KEY ACTION PAUSE BEFORE,\"1\",\"" +
        std::string(100, '7') + "\"\n#\n#\n";
    // Guards the subtraction below: with a shorter text it would wrap, and substr() would throw
    // instead of reporting a failed check.
    ASSERT_GE(text.size(), expected.size());
    // Comparing the tail fixes the order of the lines, shows that the empty custom action left
    // nothing between LOG_NOTE and the last PAUSE, and shows that only the two closing "#" lines
    // follow.
    EXPECT_EQ(text.substr(text.size() - expected.size()), expected);
}

// ---- names and paths ----

TEST(MacroFileNames, ExtensionAndExperimentName) {
    struct Case {
        const char* name;
        const char* file;
    } cases[] = {{"a", "a.exp"},
                 {".exp", ".exp.exp"},
                 {"x.exp", "x.exp"},
                 {"x.EXP", "x.EXP.exp"},
                 {"x.exp.txt", "x.exp.txt.exp"}};
    for (const Case& c : cases) {
        char buffer[64];
        ASSERT_EQ(iAppendMacroExtension(c.name, buffer, sizeof buffer), 0);
        EXPECT_STREQ(buffer, c.file) << c.name;
    }
    char small[4];
    // "abc.exp" with its terminator needs 8 bytes and the buffer has 4, so the call reports -1.
    EXPECT_EQ(iAppendMacroExtension("abc", small, sizeof small), -1);

    char name[64];
    // Only the final ".exp" is removed, so the dot inside "run.1" stays. A name without the
    // extension is copied as it is.
    vExperimentNameFromFileName("run.1.exp", name, sizeof name);
    EXPECT_STREQ(name, "run.1");
    vExperimentNameFromFileName("plain", name, sizeof name);
    EXPECT_STREQ(name, "plain");
}

TEST(MacroFileNames, PathIsCutTo255Characters) {
    ct_test::WorkDir dir("mfn");
    // The folder is never created, since forming the path is plain text work. The buffer has 512
    // bytes, so the 255 characters checked below come from the function's own limit and not from
    // the size of the buffer.
    const std::string folder = dir.path() + "/" + std::string(300, 'f');
    IWSetConfig("LV_MACRO", folder.c_str());
    char path[512];
    cFormMacroPath(path, sizeof path, "x.exp");
    EXPECT_EQ(strlen(path), 255u);
    // A short folder shows that the join is exact when nothing has to be cut, and it replaces the
    // overlong setting.
    IWSetConfig("LV_MACRO", dir.path().c_str());
    cFormMacroPath(path, sizeof path, "x.exp");
    EXPECT_EQ(std::string(path), dir.path() + "/x.exp");
}

}  // namespace
