// The experiment dialog's model without a display: the current experiment
// text, the modified state and the design's file path, Open Last and the
// last-used macro setting, the run-state keyword, Start Scan's refusals and
// the next image file name. Dialog texts go through the form library's
// dialog hook.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "core/ccd_record.h"
#include "core/image_files.h"
#include "core/keywords.h"
#include "core/keywords_testing.h"
#include "ct_test/work_dir.hpp"
#include "experiment/experiment_dialog.h"
#include "experiment/run_control.h"
#include "experiment/standard_design.h"
#include "experiment_dialog_internal.hpp"
#include "formkit/dialog_hook.h"
#include "imwin/session.h"
#include "macro/macro_program.h"
#include "core/macro_run_state.h"
#include "toolutils/talvanutils.h"

namespace {

std::vector<std::string> recorded;
// A keyword without an argument may arrive as a null pointer, and a std::string cannot be built
// from one, so it is recorded as an empty text.
void record_handler(void* args) {
    recorded.emplace_back(args ? static_cast<const char*>(args) : "");
}
void quiet(const char*) {}

// data_folder() has no access to the fixture, so SetUp copies the work folder's path here. The
// pointer it hands out stays valid only until this string is next assigned.
std::string folder;
const char* data_folder() {
    return folder.c_str();
}

// The published record, the keyword registry, the run state, the dialog's model and
// gsStandardDesign are all shared by the whole process. SetUp brings each to a known state and
// TearDown does so again, so no test may rely on what another one left behind.
class ExperimentDialogModel : public ::testing::Test {
  protected:
    void SetUp() override {
        record_ = CCDStruct{};
        ASSERT_EQ(iPublishProgramRecord(&record_), 0);
        vResetKeywordRegistry();
        // The name list ends with a null entry and the handler list does not. A new keyword goes
        // in ahead of the null, with its handler at the same index.
        static const char* const names[] = {"RECORD", nullptr};
        static const KeywordHandler handlers[] = {record_handler};
        ASSERT_EQ(K3DRegisterKeywords(&record_, names, handlers), 1);
        vSetKeywordErrorSink(quiet);
        vResetMacroRunState();
        vResetExperimentDialogForTests();
        vSetStandardDesignDefaults(&gsStandardDesign);
        // The macro folder, LV_MACRO and the data folder all point at this test's own work folder,
        // so nothing is looked up in the user's folders.
        folder = dir_.path();
        vSetMacroDataFolderSource(data_folder);
        IWSetConfig("LV_MACRO", dir_.path().c_str());
        // TearDown does not clear this setting. A path left by an earlier test would change what
        // Open Last does, so it is emptied here.
        IWSetConfig("K3D_LAST_EXP_MACRO", "");
        IWSetConfig(TalvanDataFolderKey(), dir_.path().c_str());
        ASSERT_EQ(WMSetDialogHook(sink_.c_str()), 1);
        recorded.clear();
    }
    // The hook goes first and the record last. record_ is a member, so it must be unpublished
    // before the fixture is destroyed and the published pointer dangles.
    void TearDown() override {
        WMSetDialogHook(nullptr);
        vFreeMacroLists();
        vSetMacroDataFolderSource(nullptr);
        vSetKeywordErrorSink(nullptr);
        vResetKeywordRegistry();
        vResetMacroRunState();
        vResetExperimentDialogForTests();
        vSetStandardDesignDefaults(&gsStandardDesign);
        vUnpublishProgramRecord();
    }

    std::string write_macro(const std::string& name, const std::string& text) {
        const std::string path = dir_.file(name);
        ct_test::write_file(path, text);
        return path;
    }
    std::vector<std::pair<std::string, std::string>> dialogs() const {
        return formkit::read_dialog_records(sink_);
    }
    // The hook is detached before its file is removed and attached again afterwards, so later
    // dialogs start a new file. The result of unlink is ignored because the file may not exist
    // when no dialog was shown.
    void clear_dialogs() {
        WMSetDialogHook(nullptr);
        unlink(sink_.c_str());
        WMSetDialogHook(sink_.c_str());
    }
    // Writes the global directly, so nothing is loaded and the file need not exist. A path longer
    // than CCD_MACRO_FILE_SIZE - 1 characters is cut.
    void set_macro(const std::string& path) {
        snprintf(gcDefaultMacroFile, CCD_MACRO_FILE_SIZE, "%s", path.c_str());
    }

    // dir_ must stay ahead of sink_: members are initialised in declaration order and the sink's
    // path is taken from dir_.
    ct_test::WorkDir dir_{"xd"};
    std::string sink_ = dir_.file("dialogs.txt");
    CCDStruct record_{};
};

TEST_F(ExperimentDialogModel, CurrentExperimentTextNamesFileAndType) {
    // The types run from 0 to 4, so 5 and -1 are the nearest values outside the range and must
    // give null, not a name.
    EXPECT_EQ(cExperimentTypeName(5), nullptr);
    EXPECT_EQ(cExperimentTypeName(-1), nullptr);
    struct Case {
        int type;
        const char* macro;
        const char* text;
    };
    // Type 0 wins over a macro that is set, an empty macro shows as [unnamed], and the folder part
    // is dropped. In the last row the file name takes 38 characters, so only the space after it
    // still fits and the type is lost.
    const Case cases[] = {
        {0, "/m/a.exp", "(None)"},
        {1, "", "[unnamed] (Standard)"},
        {2, "/m/pk.exp", "pk.exp (Flashtrace)"},
        {3, "loc.exp", "loc.exp (Localization)"},
        {4, "/m/abc.exp", "abc.exp (Custom)"},
        // Cut to 39 characters.
        {1, "/m/a_rather_long_experiment_file_name.exp", "a_rather_long_experiment_file_name.exp "},
    };
    for (const Case& c : cases) {
        set_macro(c.macro);
        vSetExperimentType(c.type);
        EXPECT_EQ(iGetExperimentType(), c.type);
        EXPECT_STREQ(cGetCurrentExperimentText(), c.text) << c.type << " " << c.macro;
    }
}

TEST_F(ExperimentDialogModel, FirstModificationGivesTheDesignItsFile) {
    // No current macro: only the flag changes.
    vSetDesignModified(1);
    EXPECT_EQ(iIsDesignModified(), 1);
    EXPECT_STREQ(cGetStandardDesignPath(), "");
    EXPECT_STREQ(gcDefaultMacroFile, "");
    EXPECT_EQ(iGetExperimentType(), 0);
    vSetDesignModified(0);

    // With a current macro the design's file in the macro folder becomes
    // current, of type Standard.
    set_macro("/elsewhere/other.exp");
    // The file name is taken from the experiment name at the moment of the first modification:
    // "cells" gives cells.exp in the LV_MACRO folder, although the current macro lies elsewhere.
    snprintf(gsStandardDesign.cExperimentName, DESIGN_NAME_SIZE, "cells");
    vSetDesignModified(1);
    const std::string path = dir_.file("cells.exp");
    EXPECT_EQ(cGetStandardDesignPath(), path);
    EXPECT_EQ(gcDefaultMacroFile, path);
    EXPECT_EQ(iGetExperimentType(), 1);
    EXPECT_STREQ(cGetCurrentExperimentText(), "cells.exp (Standard)");

    // The path is kept once set; a rename does not move it.
    vSetDesignModified(0);
    snprintf(gsStandardDesign.cExperimentName, DESIGN_NAME_SIZE, "renamed");
    vMarkDesignModified(1);
    EXPECT_EQ(cGetStandardDesignPath(), path);
}

TEST_F(ExperimentDialogModel, DesignFileFallsBackToHomeAndRunKeepsTheMacro) {
    IWSetConfig("LV_MACRO", "");
    set_macro("/elsewhere/other.exp");
    // Setting the flag is enough to make the model see a run; no macro is executed. TearDown
    // resets the run state.
    psMacroRunState()->running = 1;
    vSetDesignModified(1);
    // HOME must be set where this test runs, since a std::string cannot be built from a null
    // getenv result.
    EXPECT_EQ(cGetStandardDesignPath(), std::string(getenv("HOME")) + "/Scanora3D.exp");
    // During a run the current macro and type stay.
    EXPECT_STREQ(gcDefaultMacroFile, "/elsewhere/other.exp");
    EXPECT_EQ(iGetExperimentType(), 0);
    EXPECT_EQ(iIsDesignModified(), 1);
}

TEST_F(ExperimentDialogModel, AcceptedLoadRemembersTheMacroForOpenLast) {
    const std::string good = write_macro("good.exp", "RECORD one\n");
    const std::string bad = write_macro("bad.exp", "NOSUCHWORD\n");
    // The loader returns 0 for an accepted macro and -1 for a refused one. Only the accepted path
    // is remembered.
    ASSERT_EQ(iRunExperimentMacro(good.c_str()), 0);
    EXPECT_EQ(std::string(IWGetConfig("K3D_LAST_EXP_MACRO")), good);
    // Without design lines it opens as a Custom experiment, with the notice.
    ASSERT_EQ(dialogs().size(), 1u);
    EXPECT_EQ(dialogs()[0].second.rfind("Experiment Macro has no Experiment Designer", 0), 0u);
    EXPECT_EQ(iGetExperimentType(), kExperimentCustom);
    clear_dialogs();
    ASSERT_EQ(iRunExperimentMacro(bad.c_str()), -1);
    // The refused file must not replace the remembered one, or Open Last would offer a macro that
    // cannot be loaded.
    EXPECT_EQ(std::string(IWGetConfig("K3D_LAST_EXP_MACRO")), good);
    ASSERT_EQ(dialogs().size(), 1u);  // the refusal of the unknown command
    clear_dialogs();

    // Open Last takes it.
    set_macro("");
    vOpenLastExperimentMacro_cb();
    EXPECT_EQ(gcDefaultMacroFile, good);
    ASSERT_EQ(dialogs().size(), 1u);
    EXPECT_EQ(dialogs()[0].second.rfind("Experiment Macro has no Experiment Designer", 0), 0u);
}

TEST_F(ExperimentDialogModel, OpenLastWithoutAUsableFileWarnsAndKeepsTheMacro) {
    const std::string warning =
        "Could not open last used experiment macro.\n\nChoose Open... to select a macro file or "
        "design\nand save a new experiment.";
    const std::string gone = write_macro("gone.exp", "RECORD one\n");
    unlink(gone.c_str());
    // Three ways for the remembered path to be unusable: nothing remembered, a file that has since
    // been removed, and a folder instead of a file.
    for (const std::string& last : {std::string(), gone, dir_.path()}) {
        set_macro("/m/current.exp");
        IWSetConfig("K3D_LAST_EXP_MACRO", last.c_str());
        vOpenLastExperimentMacro_cb();
        EXPECT_STREQ(gcDefaultMacroFile, "/m/current.exp") << last;
    }
    const auto records = dialogs();
    // The sink is not cleared inside the loop, so three passes must leave exactly three records,
    // one warning for each.
    ASSERT_EQ(records.size(), 3u);
    for (const auto& [kind, text] : records) {
        EXPECT_EQ(kind, "WARNING");
        EXPECT_EQ(text, warning);
    }
}

TEST_F(ExperimentDialogModel, RunStateKeywordLocksOnlyForOff) {
    // The argument has to match "off" as a whole word in any case. "offline" only begins with it
    // and leaves the design side unlocked, as do an empty and a null argument.
    const struct {
        const char* argument;
        int locked;
    } cases[] = {{"off", 1}, {"OFF", 1},   {"Off", 1},    {"on", 0},
                 {"", 0},    {nullptr, 0}, {"offline", 0}};
    for (const auto& c : cases) {
        *cmd_status = -1;
        // The argument is handed over in a writable array instead of the literal. Null is passed
        // on as null, so it is tested apart from the empty text.
        char text[16] = "";
        if (c.argument) snprintf(text, sizeof text, "%s", c.argument);
        EXPECT_EQ(iSetRunMacroGuiState(c.argument ? text : nullptr), 0);
        // The status was set to -1 just before the call, so a 1 here was written by the handler in
        // this pass.
        EXPECT_EQ(*cmd_status, 1);
        EXPECT_EQ(iIsDesignSideLocked(), c.locked) << (c.argument ? c.argument : "(none)");
    }
}

TEST_F(ExperimentDialogModel, SavingAndTheFileMenuWaitWhileARunGoesOn) {
    psMacroRunState()->running = 1;
    EXPECT_EQ(iSaveExperimentDesign(0), 0);
    // Every File menu choice is ignored: Open Last would warn otherwise.
    for (int choice = 0; choice <= 6; ++choice) vExperimentFileMenu_cb(choice);
    const auto records = dialogs();
    // The single record is the refusal from the save; the seven menu choices, 0 to 6, must add
    // none.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].second, "An experiment can not be saved\nwhile another is running.");
}

TEST_F(ExperimentDialogModel, StartScanRefusesWithoutAMacro) {
    EXPECT_EQ(iStartScan_cb(nullptr), 0);
    const auto records = dialogs();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].first, "ERROR");
    EXPECT_EQ(records[0].second, "You Must Open Or Design\nAn Experiment Macro");
    // The refusal has to come before anything of the run is started.
    EXPECT_EQ(iGetMacroRunning(), 0);
}

TEST_F(ExperimentDialogModel, StartScanAsksToSaveAModifiedDesignAndCancelStops) {
    set_macro(write_macro("m.exp", "RECORD one\n"));
    vSetDesignModified(1);
    // The answer is queued before the call, because the question is asked and answered inside
    // iStartScan_cb.
    WMPushDialogAnswer(0);  // Cancel
    EXPECT_EQ(iStartScan_cb(nullptr), 0);
    const auto records = dialogs();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].first, "QUESTION");
    EXPECT_EQ(records[0].second, "Do you want to save your\nexperiment design changes?");
    EXPECT_EQ(iGetMacroRunning(), 0);
    // Cancel neither saves nor discards, so the changes must still count as unsaved.
    EXPECT_EQ(iIsDesignModified(), 1);
}

TEST_F(ExperimentDialogModel, StartScanDuringARunOnlyPausesIt) {
    vSetDesignModified(1);  // no question during a run
    MacroRunState& s = *psMacroRunState();
    s.running = 1;
    // During a run the call returns 1, unlike the 0 of the two refusals above.
    EXPECT_EQ(iStartScan_cb(nullptr), 1);
    // Either flag will do: the pause may be merely requested or already in effect.
    EXPECT_TRUE(s.pause_requested || s.paused);
    EXPECT_TRUE(dialogs().empty());
}

TEST_F(ExperimentDialogModel, CancelShowsCancelingAndRequestsTheEnd) {
    MacroRunState& s = *psMacroRunState();
    s.running = 1;
    vCancelExperiment_cb();
    EXPECT_STREQ(cGetRunCurrentCommand(), "Canceling...");
    // runner_cancel and scan_cancel are separate flags, and one press has to raise both.
    EXPECT_EQ(s.runner_cancel, 1);
    EXPECT_EQ(s.scan_cancel, 1);
}

TEST_F(ExperimentDialogModel, ProgressAndTimerBeforeTheDialogChangeNothing) {
    // No dialog has been built at this point, so these calls must return normally and leave the
    // texts empty and the fraction at 0.
    vUpdateRunProgress(1, "SCANZWT 1", 3, 4);
    vStartRunTimer(10);
    vStopRunTimer();
    vShowDiskSpaceRequired(12.0f);
    EXPECT_STREQ(cGetRunCurrentCommand(), "");
    EXPECT_STREQ(cGetRunImagesText(), "");
    EXPECT_STREQ(cGetRunDiskSpaceText(), "");
    EXPECT_EQ(fGetRunFractionDone(), 0.0f);
}

TEST_F(ExperimentDialogModel, NextImageFileNameRules) {
    struct Case {
        const char* typed;
        int auto_version;
        const char* stored;
        bool refused;
    };
    // With automatic versions on, a name that does not end in a digit gets 01, after an underscore
    // if it is a single character: "cell" gives "cell01", "x" gives "x_01". A name ending in a
    // digit and an empty one stay as typed. Slash, dash and dot are accepted; a space or a dollar
    // sign is refused.
    const Case cases[] = {
        {"cell", 1, "cell01", false}, {"x", 1, "x_01", false},    {"a", 1, "a_01", false},
        {"cell7", 1, "cell7", false}, {"ab_3", 1, "ab_3", false}, {"run9", 1, "run9", false},
        {"", 1, "", false},           {"cell", 0, "cell", false}, {"d/x-1.b", 0, "d/x-1.b", false},
        {"my file", 1, "prev", true}, {"a$b", 1, "prev", true},
    };
    // TearDown does not reset this global, so the test puts the old value back itself.
    const int saved = giAutoVersionNames;
    for (const Case& c : cases) {
        // This is the name in force before the entry. A refused entry must restore it both in the
        // stored name and in the edit buffer.
        snprintf(cNextImageFileName, FILE_NAME_SIZE, "prev");
        giAutoVersionNames = c.auto_version;
        snprintf(experiment_dialog::image_file_buffer(), FILE_NAME_SIZE, "%s", c.typed);
        clear_dialogs();
        vApplyNextImageFileName();
        EXPECT_STREQ(cNextImageFileName, c.stored) << c.typed;
        EXPECT_STREQ(experiment_dialog::image_file_buffer(), c.stored) << c.typed;
        const auto records = dialogs();
        if (c.refused) {
            ASSERT_EQ(records.size(), 1u) << c.typed;
            EXPECT_EQ(records[0].second, "File Name cannot contain spaces or strange characters");
        } else {
            EXPECT_TRUE(records.empty()) << c.typed;
        }
    }
    giAutoVersionNames = saved;
}

}  // namespace
