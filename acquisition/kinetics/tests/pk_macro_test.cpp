// The Flashtrace experiment macro: golden files written from designs and
// read back into the same design, the reader's refusals and warnings, and
// the writer's name checks.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/ccd_record.h"
#include "experiment/experiment_dialog.h"
#include "formkit/dialog_hook.h"
#include "imwin/session.h"
#include "controller_client/laser_module.h"
#include "kinetics/pk_design.h"
#include "kinetics/pk_macro.h"
#include "link_fixture.hpp"
#include "core/macro_run_state.h"

#ifndef KINETICS_TEST_DATA
#error KINETICS_TEST_DATA names the folder of the golden macro files
#endif

namespace {

// Reads the file in one go. A file that can't be opened gives an empty string and no error, which
// is why dialogs() returns an empty list while nothing has been recorded yet.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The design fields the macro carries.
struct DesignValues {
    // of() fills these members by position, so the declaration order here and the order of its
    // initialiser have to change together. Two ints swapped in only one place would still compile.
    int laser, pattern, motion, numEvents, exIndex, emIndex, ndIndex, timeMark, style, pre, post,
        repeats;
    float duration, exposure, preInterval, postInterval, halfTime, imagingDuration, timeLapse;
    // Holds copies of the first two excitation shutters, matching the two that SetUp() declares in
    // iNumExShutters.
    std::vector<int> exShutters;
    std::string patternText, motionText;

    // Takes a snapshot by value from the design and its event. The tests need that because there
    // is one global design, and resetting or reading it afterwards must not alter the values kept
    // for comparison.
    static DesignValues of(const PKDesignSettings& d) {
        const PKEvent& e = *d.event;
        return {
            e.laser,           e.pattern,         e.motion,      e.numEvents,
            d.exIndex,         d.emIndex,         d.ndIndex,     d.timeMark,
            d.timeCourseStyle, d.preImages,       d.postImages,  d.repeats,
            e.duration,        d.exposure,        d.preInterval, d.postInterval,
            d.halfTime,        d.imagingDuration, d.timeLapse,   {d.exShutters[0], d.exShutters[1]},
            e.patternText,     e.motionText};
    }
    // Floats are compared exactly, so the values chosen in set_design() have to come back from the
    // macro's text as the very same float.
    bool operator==(const DesignValues&) const = default;
};

// GoogleTest finds this function by its name and argument type and calls it when a comparison
// fails. The pattern and motion texts are compared but not printed, so two designs that look alike
// in a failure message may differ there.
void PrintTo(const DesignValues& v, std::ostream* os) {
    *os << "laser " << v.laser << " pattern " << v.pattern << " motion " << v.motion << " events "
        << v.numEvents << " ex/em/nd " << v.exIndex << "/" << v.emIndex << "/" << v.ndIndex
        << " mark " << v.timeMark << " style " << v.style << " pre " << v.pre << " post " << v.post
        << " repeats " << v.repeats << " duration " << v.duration << " exposure " << v.exposure
        << " intervals " << v.preInterval << "/" << v.postInterval << " half " << v.halfTime
        << " imaging " << v.imagingDuration << " lapse " << v.timeLapse << " shutters "
        << v.exShutters[0] << v.exShutters[1];
}

// Puts the emulated lasers, the filter and shutter tables, the dialog recorder and the global
// design into a known state for each test. The tests work on process-wide state through
// psPKDesign() and ccdstruct, so whatever a new test changes there should be undone in TearDown()
// or set again in SetUp().
class PKMacro : public link_test::LinkFixture {
  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        set_transport("emulator", 0);
        IWSetConfig("K3D_EMULATE_KBW", "yes");
        IWSetConfig("K3D_LASER_EMULATION", "q6");
        // Saved macros land in this folder under the experiment name, so "bleach" is expected as
        // bleach.exp in the test's work folder.
        IWSetConfig("LV_MACRO", work().path().c_str());
        sink_ = work().file("dialogs");
        // From here on dialogs are recorded in the sink file, one per line as kind, tab and text.
        // Answers come from the queue that the WMPushDialog calls fill.
        ASSERT_EQ(WMSetDialogHook(sink_.c_str()), 1);
        // The tables are members of the fixture and ccdstruct merely points at them, so they must
        // not become locals of this method. Design indexes count into them from zero: exIndex 1 is
        // FITC, emIndex 2 is Red.
        CCDStruct* r = ccdstruct;
        r->nexfilter = 3;
        r->exfiltername = ex_names_;
        r->nemfilter = 3;
        r->emfiltername = em_names_;
        r->nndfilter = 2;
        r->ndfiltername = nd_names_;
        r->iNumExShutters = 2;
        r->cExSysNames = shutter_names_;
        r->iNumEmShutters = 0;
        vPKResetDesignForTesting();
        // set_design() and DesignValues::of() dereference the design's event without a check, so
        // an event has to be there before a test body starts.
        psNewPKEvent(0);
        vPKSetDesignDefaults();
        std::snprintf(psPKDesign()->experimentName, 256, "bleach");
    }
    // Undoes the set-up in roughly the reverse order, with the base class last, so that the hook,
    // the design and the configuration keys don't carry over into the next test.
    void TearDown() override {
        WMSetDialogHook(nullptr);
        vPKResetDesignForTesting();
        for (const char* key : {"K3D_EMULATE_KBW", "K3D_LASER_EMULATION", "LV_MACRO"})
            IWSetConfig(key, "");
        LinkFixture::TearDown();
    }
    // A design with every field away from its default.
    void set_design(int style, int repeats, float lapse) {
        // Starting from the defaults keeps the cases of a loop apart: a half-time set for style 0
        // is gone before the style 1 case fills in its own fields.
        vPKSetDesignDefaults();
        PKDesignSettings& d = *psPKDesign();
        PKEvent& e = *d.event;
        e.laser = 1;
        std::snprintf(e.laserName, sizeof e.laserName, "%s", PKLaserShortName(1));
        e.duration = 0.25f;
        e.numEvents = 1;
        e.motion = 1;
        std::snprintf(e.motionText, sizeof e.motionText, "Optimize for Speed");
        d.exposure = 0.05f;
        // Index and name are set as a pair and must agree with the fixture's tables, since the
        // macro names filters by text (as in the CHANNEL lines below) while the round trip
        // compares indexes.
        d.exIndex = 1;
        std::snprintf(d.exName, sizeof d.exName, "FITC");
        d.emIndex = 2;
        std::snprintf(d.emName, sizeof d.emName, "Red");
        d.ndIndex = 1;
        std::snprintf(d.ndName, sizeof d.ndName, "ND50");
        // Only the second shutter, "Laser", is open. The debug listing test sees this as shutter
        // mask 2.
        d.exShutters[0] = 0;
        d.exShutters[1] = 1;
        d.timeMark = 2;
        d.timeCourseStyle = style;
        d.preImages = 5;
        d.postImages = 40;
        d.preInterval = 0.5f;
        // The file carries the half-time only for the adaptive style and
        // the post-event interval and duration only for the uniform one.
        if (style == 0) d.halfTime = 6.0f;
        // Style 2 takes neither branch, so these three values stay at their defaults and match
        // after the read without being in the file.
        if (style == 1) {
            d.postInterval = 2.0f;
            // 40 post images have 39 gaps, and 39 times 2.0 is 78, so the duration agrees with the
            // interval and the image count.
            d.imagingDuration = 78.0f;
        }
        d.repeats = repeats;
        d.timeLapse = lapse;
    }
    // Reads the sink afresh on each call and returns what has been recorded since it was last
    // emptied, oldest first. Tests therefore look at back() or compare sizes. A line break inside
    // a dialog is stored as a backslash and an n, which keeps one dialog on one line.
    std::vector<std::string> dialogs() {
        std::vector<std::string> out;
        std::istringstream in(slurp(sink_));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    std::string sink_;
    // Writable arrays are used because the tables below hold plain char pointers, which a string
    // literal can't initialise in C++.
    char dapi_[8] = "DAPI", fitc_[8] = "FITC", tritc_[8] = "TRITC";
    char blue_[8] = "Blue", green_[8] = "Green", red_[8] = "Red";
    char nd100_[8] = "ND100", nd50_[8] = "ND50";
    char lamp_[8] = "Lamp", laser_[8] = "Laser";
    char* ex_names_[3] = {dapi_, fitc_, tritc_};
    char* em_names_[3] = {blue_, green_, red_};
    char* nd_names_[2] = {nd100_, nd50_};
    char* shutter_names_[2] = {lamp_, laser_};
};

TEST_F(PKMacro, GoldenFilesAreWrittenAndReadBackToTheSameDesign) {
    // The first two cases differ only in the time lapse, 10.0 against 0.5, and each has its own
    // golden file. The other two cover styles 2 and 1 with a single run.
    struct Case {
        const char* fixture;
        int style, repeats;
        float lapse;
    } cases[] = {
        {"repeats_with_wait.exp", 0, 3, 10.0f},
        {"repeats_without_wait.exp", 0, 3, 0.5f},
        {"as_fast_as_possible.exp", 2, 1, 10.0f},
        {"uniform_intervals.exp", 1, 1, 10.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        set_design(c.style, c.repeats, c.lapse);
        const std::string path = work().file("bleach.exp");
        // The cases share one file name. Removing the earlier file avoids the overwrite question
        // and makes sure that the text compared below comes from this save.
        std::remove(path.c_str());
        // Argument 0 saves under the design's current name. Argument 1, used further down, prompts
        // for a name first.
        ASSERT_EQ(iPKSaveExperimentMacro(0), 1) << slurp(sink_);
        EXPECT_EQ(slurp(path), slurp(std::string(KINETICS_TEST_DATA) + "/" + c.fixture));
        // A successful save does more than write: it makes the file the current macro, sets the
        // experiment type and clears the modified mark.
        EXPECT_STREQ(ccdstruct->gcDefaultMacroFile, path.c_str());
        EXPECT_EQ(iGetExperimentType(), kExperimentFlashtrace);
        EXPECT_EQ(psPKDesign()->modified, 0);
        const DesignValues saved = DesignValues::of(*psPKDesign());

        // Back to the defaults, then read.
        vPKSetDesignDefaults();
        // Guards the comparison that follows. If the defaults equalled the saved design, a reader
        // that did nothing would pass as well.
        ASSERT_NE(DesignValues::of(*psPKDesign()), saved);
        ASSERT_EQ(iPKReadExperimentMacro(path.c_str()), 1);
        EXPECT_EQ(DesignValues::of(*psPKDesign()), saved);
        EXPECT_STREQ(psPKDesign()->experimentName, "bleach");
        EXPECT_EQ(iGetExperimentType(), kExperimentFlashtrace);
    }
}

// With debugging on, the writer lists every field of the scan request with
// its label, in the request's order and with the values it writes.
TEST_F(PKMacro, DebugListingNamesEveryFieldOfTheScanRequest) {
    set_design(0, 3, 10.0f);
    ccdstruct->iDebugFlag = 1;
    testing::internal::CaptureStdout();
    const int saved = iPKSaveExperimentMacro(0);
    const std::string out = testing::internal::GetCapturedStdout();
    // The flag and the capture are both ended before the first assertion, because a failing ASSERT
    // returns at once and would leave them on.
    ccdstruct->iDebugFlag = 0;
    ASSERT_EQ(saved, 1) << slurp(sink_);
    // The request isn't a plain copy of the design. Laser 1 is written as 2 and style 0 as 1, and
    // although the design asks for 3 repeats 10.0 apart, the last two fields are 1 and 0.000.
    const std::string request =
        "0.050000,2,0,3,1,2,1,0,2,-1.000,0.250000,0,2,1,5,40,6.000,120.000,4,1,0.500,1,0.000";
    // Checked first, so that the listing built from this string is known to hold the values that
    // really went into the file.
    ASSERT_NE(slurp(work().file("bleach.exp")).find("SCANPK " + request + "\n"), std::string::npos);
    const char* labels[] = {"Image Exposure",
                            "Shutter Mask",
                            "Shutter Control",
                            "Camera Mode",
                            "EX Filter",
                            "EMFilter",
                            "NDFilter",
                            "Image Between Events",
                            "Laser Number",
                            "Laser Power",
                            "Event Duration",
                            "Event Pattern Index",
                            "Event Time Mark",
                            "Event Repeats",
                            "Pre Event Images",
                            "Post Event Images",
                            "Expected Half Time",
                            "Total Time",
                            "Number Time Measurement Segments",
                            "Time Course Style",
                            "Interval between Pre Images",
                            "Whole Experiment Repeats",
                            "Time Lapse between Repeats"};
    std::string listing = "--- SCANPK Command Contents\n\n";
    std::istringstream values(request);
    std::string value;
    // Pairs the labels with the comma-separated values by position: the first gives "Image
    // Exposure: 0.050000", the second "Shutter Mask: 2". A new field in the request needs its
    // label at the same place in the list.
    for (const char* label : labels) {
        ASSERT_TRUE(std::getline(values, value, ',')) << label;
        listing += std::string(label) + ": " + value + "\n";
    }
    EXPECT_NE(out.find(listing), std::string::npos) << out;
}

// The macro is written whole beside its name, never through a link planted
// where a temporary file could be expected.
TEST_F(PKMacro, WriterNeverWritesThroughALinkBesideTheMacro) {
    set_design(0, 1, 10.0f);
    const std::string victim = work().file("victim.txt");
    ct_test::write_file(victim, "keep\n");
    const std::string path = work().file("bleach.exp");
    // A writer that opened bleach.exp.tmp would follow this link and replace "keep" in the victim
    // file, so the unchanged text shows that this name wasn't written through.
    ASSERT_EQ(::symlink(victim.c_str(), (path + ".tmp").c_str()), 0);
    ASSERT_EQ(iPKSaveExperimentMacro(0), 1) << slurp(sink_);
    EXPECT_EQ(slurp(victim), "keep\n");
    // rfind with position 0 can match only at the start, which makes it a "begins with" test. The
    // dialog checks below use the same form.
    EXPECT_EQ(slurp(path).rfind("# Created by Lumenvale Flashtrace Designer (bleach)\n", 0), 0u);
    // No temporary file is left beside it.
    if (DIR* d = opendir(work().path().c_str())) {
        while (dirent* e = readdir(d))
            EXPECT_EQ(std::string(e->d_name).find(".part-"), std::string::npos) << e->d_name;
        closedir(d);
    }
    // Removes the link itself, not the file it points to.
    std::remove((path + ".tmp").c_str());
}

TEST_F(PKMacro, ReaderRefusalsAndWarnings) {
    set_design(0, 1, 10);
    const DesignValues before = DesignValues::of(*psPKDesign());
    // Another designer's macro: nothing taken.
    const std::string other = work().file("standard.exp");
    // The design holds 5 pre-event images, so the 9 in this file would show up in the comparison
    // if the reader took any key before refusing.
    ct_test::write_file(other,
                        "OPF\nCLF\n#KEY EXPERIMENT_TYPE STANDARD\n#KEY PRE_EVENT_IMAGES 9\n");
    // The type is set to something other than Flashtrace, so that a refused read which still
    // changed it would be noticed.
    vSetExperimentType(kExperimentStandard);
    EXPECT_EQ(iPKReadExperimentMacro(other.c_str()), 0);
    EXPECT_EQ(DesignValues::of(*psPKDesign()), before);
    EXPECT_EQ(iGetExperimentType(), kExperimentStandard);
    EXPECT_EQ(iPKReadExperimentMacro(work().file("missing.exp").c_str()), 0);

    // No design keys: taken as a custom macro, with the warning.
    const std::string plain = work().file("plain.exp");
    ct_test::write_file(plain, "OPF\nSCANPK 1\nCLF\n");
    EXPECT_EQ(iPKReadExperimentMacro(plain.c_str()), 1);
    EXPECT_EQ(iGetExperimentType(), kExperimentCustom);
    const std::vector<std::string> seen = dialogs();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().rfind("WARNING\tExperiment Macro has no Experiment Designer\\n", 0), 0u)
        << seen.back();
    EXPECT_STREQ(IWGetConfig("K3D_LAST_EXP_MACRO"), plain.c_str());

    // A lower-case flag clears a shutter; unnamed shutters keep theirs.
    psPKDesign()->exShutters[0] = 1;
    psPKDesign()->exShutters[1] = 1;
    const std::string shutters = work().file("shutters.exp");
    // "Laser=t" closes the second shutter, and "Lamp" isn't mentioned and stays at 1. The CHANNEL
    // values are exposure, excitation, emission and ND filter, so Green gives emIndex 1.
    ct_test::write_file(shutters,
                        "#KEY EX_SHUTTERS 1,Laser=t\n#KEY CHANNEL 0.2,FITC,Green,ND100\n");
    EXPECT_EQ(iPKReadExperimentMacro(shutters.c_str()), 1);
    EXPECT_EQ(psPKDesign()->exShutters[0], 1);
    EXPECT_EQ(psPKDesign()->exShutters[1], 0);
    EXPECT_FLOAT_EQ(psPKDesign()->exposure, 0.2f);
    EXPECT_EQ(psPKDesign()->emIndex, 1);

    // A bad CHANNEL line stops the reading; missing filters keep the choice.
    const std::string bad = work().file("bad.exp");
    // The first CHANNEL line is complete, but GFP isn't in the table and brings the first warning.
    // The second stops after two values: its 0.4 is already taken when the line is found bad. The
    // PRE_EVENT_IMAGES line after it is not reached.
    ct_test::write_file(bad,
                        "#KEY EXPERIMENT_TYPE PK\n#KEY CHANNEL 0.3,GFP,Green,ND100\n#KEY "
                        "CHANNEL 0.4,DAPI\n#KEY PRE_EVENT_IMAGES 12\n");
    EXPECT_EQ(iPKReadExperimentMacro(bad.c_str()), 1);
    EXPECT_FLOAT_EQ(psPKDesign()->exposure, 0.4f);
    // The expected 3 is neither the 12 from the file nor the 5 from set_design(), so an accepted
    // read does more than lay the keys it finds over the old design.
    EXPECT_EQ(psPKDesign()->preImages, 3);
    const std::vector<std::string> after = dialogs();
    // Protects the size() - 2 index below, which would wrap around with fewer than two entries.
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(
        after[after.size() - 2],
        "WARNING\tPK Experiment: Requested EX Filter GFP not found.\\nExperiment macro may be "
        "invalid");
    EXPECT_EQ(after.back(),
              "WARNING\tPK Experiment: Bad CHANNEL keyword line in macro file.\\nExperiment macro "
              "may be invalid");
}

TEST_F(PKMacro, WriterChecksTheNameAndAsksBeforeOverwriting) {
    set_design(0, 1, 10);
    // A blank in the name: the error, then the prompt again.
    WMPushDialogString("my bleach.exp");
    WMPushDialogString("mybleach.exp");
    ASSERT_EQ(iPKSaveExperimentMacro(1), 1);
    std::vector<std::string> seen = dialogs();
    ASSERT_EQ(seen.size(), 3u) << slurp(sink_);
    EXPECT_EQ(seen[0].rfind("PROMPT\tExperiment Macro File Name:", 0), 0u);
    EXPECT_EQ(seen[1], "ERROR\tThe file name must not contain spaces.\\nPlease try again.");
    EXPECT_EQ(seen[2].rfind("PROMPT\t", 0), 0u);
    // The name is kept without its extension: "mybleach.exp" becomes "mybleach".
    EXPECT_STREQ(psPKDesign()->experimentName, "mybleach");

    // An existing file under another name: declining writes nothing.
    const std::string path = work().file("mybleach.exp");
    ct_test::write_file(path, "kept\n");
    // Answer 0 declines the question and 1 accepts it. The save then returns 0 and leaves the file
    // alone.
    WMPushDialogAnswer(0);
    EXPECT_EQ(iPKSaveExperimentMacro(0), 0);
    EXPECT_EQ(slurp(path), "kept\n");
    EXPECT_EQ(dialogs().back(),
              "CONFIRM\tMacro File " + path + " Exists.\\nDo you want to Overwrite it?");

    // The default experiment name overwrites without asking.
    std::snprintf(psPKDesign()->experimentName, 256, "Scanora3DPK");
    const std::string default_path = work().file("Scanora3DPK.exp");
    ct_test::write_file(default_path, "old\n");
    // The sink still holds the earlier dialogs, so "without asking" is shown by an unchanged
    // count, not by an empty list.
    const size_t before = dialogs().size();
    EXPECT_EQ(iPKSaveExperimentMacro(0), 1);
    EXPECT_EQ(dialogs().size(), before);
    EXPECT_NE(slurp(default_path), "old\n");
}

TEST_F(PKMacro, WriterAsksAboutALaserThatIsNotReadyOrNotActive) {
    struct Case {
        const char* module;  // emulated laser module
        int state;           // event laser's state (-1: leave it)
        // The marker for "leave it" is -2 because -1 is itself a value that a case hands to
        // PKControlActivateLaser().
        int active;          // active laser (-2: leave it)
        bool asked;
        int answer;
        int written;
        const char* question;
    };
    // These texts contain real line breaks, unlike the lines from dialogs(), because they are
    // compared with what formkit::read_dialog_texts() returns.
    const char* not_ready =
        "Requested laser (488) is not ready \nfor use. If you continue, you will \nneed to "
        "activate laser 488 before \nrunning the experiment.\n\nDo you want to continue?";
    const char* not_active =
        "Requested laser (488) is not\nthe currently active laser. If you\ncontinue, you will "
        "need to activate\nlaser 488 before running the experiment.\n\nDo you want to "
        "continue?";
    const Case cases[] = {
        // A module that reports laser states asks about a laser that is
        // neither ready (2) nor on (3).
        {"q6", 0, -2, true, 0, 0, not_ready},
        {"q6", 1, -2, true, 1, 1, not_ready},
        {"q6", 2, -2, false, 0, 1, nullptr},
        {"q6", 3, -2, false, 0, 1, nullptr},
        // Other modules ask when the event laser is not the active one.
        {"kbw", -1, 0, true, 0, 0, not_active},
        {"kbw", -1, -1, true, 1, 1, not_active},
        {"kbw", -1, 1, false, 0, 1, nullptr},
    };
    const std::string path = work().file("bleach.exp");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.module) + " state " + std::to_string(c.state) + " active " +
                     std::to_string(c.active));
        // Laser states and the active laser set by one case must not reach the next, so the
        // control is reset before the module is chosen.
        vPKControlResetForTesting();
        IWSetConfig("K3D_LASER_EMULATION", c.module);
        set_design(0, 1, 10);
        std::snprintf(psPKDesign()->experimentName, 256, "bleach");
        // The expected questions spell out 488, so laser 1 has to carry that name under both
        // modules.
        ASSERT_EQ(std::string(PKLaserShortName(1)), "488");
        if (c.state >= 0) {
            ASSERT_EQ(PKControlSetLaserState(1, c.state), 0);
        }
        if (c.active > -2) {
            ASSERT_EQ(PKControlActivateLaser(c.active, 0, 0), 0);
        }
        // A leftover macro could bring up the overwrite question, which is also a CONFIRM dialog
        // and would mix with the laser question counted below.
        std::remove(path.c_str());
        // Emptying the sink limits the list read below to this case's dialogs.
        ct_test::write_file(sink_, "");
        // An answer is queued only when a question is expected. One that wasn't used up would be
        // waiting for a later case.
        if (c.asked) WMPushDialogAnswer(c.answer);
        EXPECT_EQ(iPKSaveExperimentMacro(0), c.written);
        EXPECT_EQ(access(path.c_str(), F_OK) == 0, c.written == 1);
        const auto asked = formkit::read_dialog_texts(sink_, "CONFIRM");
        if (c.asked) {
            EXPECT_EQ(asked, std::vector<std::string>{c.question});
        } else {
            // The message after the macro is evaluated only on failure, when the list has an
            // entry, so front() isn't called on an empty vector.
            EXPECT_TRUE(asked.empty()) << asked.front();
        }
    }
}

TEST_F(PKMacro, AsFastAsPossibleRevertsAPatternToTheCentreOnce) {
    // Style 2 is the one behind the as_fast_as_possible golden file. The point and pattern 1 set
    // below give the writer a pattern to revert.
    set_design(2, 1, 10);
    PKEvent& e = *psPKDesign()->event;
    e.activeSet = 0;
    vPKAddPoint(5, 5, 0, 0);
    e.pattern = 1;
    ASSERT_EQ(iPKSaveExperimentMacro(0), 1);
    // The save changes the design itself, not just the text it writes, so the event in memory and
    // the file agree on the centre point.
    EXPECT_EQ(e.pattern, 0);
    EXPECT_STREQ(e.patternText, "Use Current Center Point");
    const std::string text = slurp(work().file("bleach.exp"));
    EXPECT_NE(text.find("#KEY EVENT_BLEACH CENTER\n"), std::string::npos);
    int warnings = 0;
    for (const std::string& line : dialogs())
        if (line.find("time course option") != std::string::npos) warnings++;
    EXPECT_EQ(warnings, 1);
    // The warning's own flag is not set by the hook, so the second save
    // shows it again only when the pattern is a pattern again.
    ASSERT_EQ(iPKSaveExperimentMacro(0), 1);
    // The sink isn't cleared between the saves, so the count covers both. It stays at 1 because
    // the first save already left pattern 0 and the second finds nothing to revert.
    warnings = 0;
    for (const std::string& line : dialogs())
        if (line.find("time course option") != std::string::npos) warnings++;
    EXPECT_EQ(warnings, 1);
}

}  // namespace

namespace {

TEST_F(PKMacro, TheFirstChangeMakesTheDesignTheCurrentMacro) {
    PKDesignSettings& d = *psPKDesign();
    // The design owns this string as heap memory. It is set to null straight after the free so
    // that neither the code under test nor the tear-down meets a dangling pointer.
    std::free(d.macroPath);
    d.macroPath = nullptr;
    // No current macro and no path: only the modified state changes.
    ccdstruct->gcDefaultMacroFile[0] = '\0';
    vPKMarkModified(d.event, 1);
    EXPECT_EQ(d.macroPath, nullptr);
    EXPECT_EQ(d.modified, 1);

    // While a macro runs the path is remembered but the current macro stays.
    std::snprintf(ccdstruct->gcDefaultMacroFile, sizeof ccdstruct->gcDefaultMacroFile, "%s",
                  "/elsewhere/other.exp");
    // The running mark is set just around the call and cleared before the assertions, so a failing
    // ASSERT can't leave it on for other tests.
    psMacroRunState()->running = 1;
    vSetExperimentType(kExperimentStandard);
    vPKMarkModified(d.event, 1);
    psMacroRunState()->running = 0;
    ASSERT_NE(d.macroPath, nullptr);
    // The path is made from the macro folder and the experiment name, which SetUp() set to
    // "bleach".
    EXPECT_EQ(std::string(d.macroPath), work().file("bleach.exp"));
    EXPECT_STREQ(ccdstruct->gcDefaultMacroFile, "/elsewhere/other.exp");
    EXPECT_EQ(iGetExperimentType(), kExperimentStandard);

    // Otherwise the design's file becomes the current Flashtrace macro.
    std::free(d.macroPath);
    // The path is dropped again to repeat the first change. The modified mark is still 1 from the
    // earlier calls, so it isn't what holds the path back.
    d.macroPath = nullptr;
    vPKMarkModified(d.event, 1);
    EXPECT_EQ(std::string(ccdstruct->gcDefaultMacroFile), work().file("bleach.exp"));
    EXPECT_EQ(iGetExperimentType(), kExperimentFlashtrace);
    // The second argument is the new state of the mark, so 0 clears it.
    vPKMarkModified(d.event, 0);
    EXPECT_EQ(d.modified, 0);
}

}  // namespace
