// Start Scan's refusals before anything moves, the run timer's labels, and
// the upload entries against the experiment's file list, without a display.
// Dialog texts go through the form library's dialog hook.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "controller_client/laser_module.h"
#include "controller_client/laser_path.h"
#include "controller_client/light_path.h"
#include "controller_client/pctalk.h"
#include "controller_client/tirf.h"
#include "core/ccd_record.h"
#include "core/image_files.h"
#include "core/keywords.h"
#include "core/keywords_testing.h"
#include "core/status_area_testing.h"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "experiment/experiment_dialog.h"
#include "experiment/loc_design.h"
#include "experiment/post_processing.h"
#include "experiment/run_control.h"
#include "experiment/wds_upload.h"
#include "experiment_dialog_internal.hpp"
#include "formkit/dialog_hook.h"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "macro/macro_program.h"
#include "macro/macro_run.h"
#include "core/macro_run_state.h"
#include "postprocess/decon_experiment.h"
#include "postprocess/postprocess.h"
#include "toolutils/talvanutils.h"
#include "vaultex/vaultex_utils.h"

namespace {

// Holds the argument of each RECORD keyword that reaches the handler below. The fixture's macro is
// the single line `RECORD one`, so an entry here shows that a macro line ran, and the refusal
// cases check that the list stays empty. It is a global that outlives a case, hence the clear in
// SetUp.
std::vector<std::string> recorded;
// A null argument is stored as an empty string, so a call without an argument still leaves an
// entry.
void record_handler(void* args) {
    recorded.emplace_back(args ? static_cast<const char*>(args) : "");
}
// Swallows keyword errors while a case runs; TearDown sets the sink back to null.
void quiet(const char*) {}

// The status lines given from line `from` on.
std::vector<std::string> status_lines_from(int from) {
    // Take iGetMainStatusLineCount() before the action and pass it as `from`, so that lines given
    // earlier in the process are left out. Each text is released with free after copying, and a
    // null text becomes an empty string, which keeps one entry per line.
    std::vector<std::string> lines;
    for (int i = from; i < iGetMainStatusLineCount(); ++i) {
        char* text = cGetMainStatusLine(i);
        lines.emplace_back(text ? text : "");
        std::free(text);
    }
    return lines;
}

// Sets up what a press of Start Scan needs: a published program record, the RECORD keyword, a
// one-line default macro, an image name and a file that collects dialog texts. A case describes
// its macro by setting flags in psMacroRunState(), presses with iStartScan_cb(nullptr), then reads
// dialogs, status lines, the running flag and `recorded`. Most of this state belongs to the
// process and not to the fixture, so SetUp and TearDown both reset it.
class RunControl : public ::testing::Test {
  protected:
    void SetUp() override {
        record_ = CCDStruct{};
        // The address of a fixture member is published here, so the record has to be withdrawn
        // before the fixture is destroyed. TearDown does that as its last step, after the other
        // resets.
        ASSERT_EQ(iPublishProgramRecord(&record_), 0);
        vResetKeywordRegistry();
        static const char* const names[] = {"RECORD", nullptr};
        static const KeywordHandler handlers[] = {record_handler};
        // The name list ends with a null pointer and the handlers follow the same order; one
        // keyword is registered, so 1 is expected back.
        ASSERT_EQ(K3DRegisterKeywords(&record_, names, handlers), 1);
        vSetKeywordErrorSink(quiet);
        vResetMacroRunState();
        vResetExperimentDialogForTests();
        IWSetConfig(TalvanDataFolderKey(), dir_.path().c_str());
        // From here on dialog texts go to the file sink_, from which texts() picks those of one
        // kind, such as ERROR or CONFIRM.
        ASSERT_EQ(WMSetDialogHook(sink_.c_str()), 1);
        recorded.clear();
        snprintf(gcDefaultMacroFile, CCD_MACRO_FILE_SIZE, "%s", dir_.file("m.exp").c_str());
        ct_test::write_file(gcDefaultMacroFile, "RECORD one\n");
        // Has to follow the lines that fill gcDefaultMacroFile, because it copies that name into
        // the run state.
        fresh_run_state();
        // The base name of the experiment's files: with points 1 and 2 visited, "cells" gives
        // cells_1_K3D.lv and cells_2_K3D.lv.
        snprintf(experiment_dialog::image_file_buffer(), FILE_NAME_SIZE, "cells");
    }
    void TearDown() override {
        WMSetDialogHook(nullptr);
        vResetWDSUploadForTests();
        vFreeMacroLists();
        vSetKeywordErrorSink(nullptr);
        vResetKeywordRegistry();
        vResetMacroRunState();
        vResetExperimentDialogForTests();
        // A case may open the emulated link and read its light path.
        vPCCloseLink();
        vResetLightPath();
        vResetTIRFForTesting();
        vUnpublishProgramRecord();
    }
    std::vector<std::string> texts(const char* kind) const {
        return formkit::read_dialog_texts(sink_, kind);
    }
    // Deletes the collected texts with the hook detached, then attaches it again, so that texts()
    // returns only what follows. The cases compare whole lists, and a text left from an earlier
    // press would make them fail.
    void clear_dialogs() {
        WMSetDialogHook(nullptr);
        unlink(sink_.c_str());
        WMSetDialogHook(sink_.c_str());
    }
    // The run state of the loaded macro before its flags are set.
    void fresh_run_state() {
        // The reset comes first and the macro path is filled in again after it. Call this before
        // setting flags or points, since a later call discards them.
        vResetMacroRunState();
        MacroRunState& s = *psMacroRunState();
        snprintf(s.macro_path, sizeof s.macro_path, "%s", gcDefaultMacroFile);
    }
    // The experiment visits points 1 to n: one file per point.
    void visit_points(int n) {
        MacroRunState& s = *psMacroRunState();
        // The table is heap memory, so the previous one is freed before it is replaced; a case can
        // therefore call this repeatedly with different counts.
        std::free(s.point_table);
        s.point_table = static_cast<int32_t*>(std::calloc(static_cast<size_t>(n), sizeof(int32_t)));
        // Points are numbered from 1, not 0: n = 3 gives 1, 2, 3. The same numbers appear in the
        // file names.
        for (int i = 0; i < n; ++i) s.point_table[i] = i + 1;
        s.num_points = n;
    }

    ct_test::WorkDir dir_{"rc"};
    // Must stay declared after dir_, whose path it uses; members are initialized in the order of
    // their declaration.
    std::string sink_ = dir_.file("dialogs.txt");
    CCDStruct record_{};
};

// Each row puts one obstacle in the way of a run and expects exactly one ERROR text. Comparing the
// whole list also rules out a second dialog after the first refusal.
TEST_F(RunControl, StartScanRefusesRunsThatCannotSucceedBeforeAnythingMoves) {
    struct Case {
        const char* what;
        // The lambdas capture nothing, so they convert to plain function pointers; they act on the
        // process-wide state only.
        void (*arrange)();
        const char* error;
    };
    const Case cases[] = {
        {"upload without a context", [] { vSetWDSUploadEnabled(1); },
         "Save To WDS is toggled on, but\nno information is available to\nconnect to the "
         "database. Choose\nWDS Setup to configure the upload."},
        {"plate without points", [] { psMacroRunState()->has_matrix_scan = 1; },
         "You must generate a Plate Point List to scan a Plate.\n\n(Choose the Microtiter Plate "
         "Viewer, select \n wells, and choose \"Generate Plate Point List\")"},
        {"laser module off", [] { psMacroRunState()->uses_laser = 1; },
         "This experiment uses the Laser\nModule, but it appears to be Off."},
    };
    for (const Case& c : cases) {
        fresh_run_state();
        // The first row switches the upload on. It is switched off before each row so that the
        // later ones meet only their own obstacle.
        vSetWDSUploadEnabled(0);
        clear_dialogs();
        c.arrange();
        EXPECT_EQ(iStartScan_cb(nullptr), 0) << c.what;
        EXPECT_EQ(texts("ERROR"), std::vector<std::string>{c.error}) << c.what;
        // A refusal shows in three places: the callback returns 0, no macro is marked as running,
        // and no macro line has reached record_handler.
        EXPECT_EQ(iGetMacroRunning(), 0) << c.what;
        EXPECT_TRUE(recorded.empty()) << c.what;
    }
}

// A deconvolution job in the background for `path`: time point 1 of 2 is
// queued, so the job stays in the list until it is cancelled. Its parts
// find no deconvolution program under the test's install base and fail at
// once; only the job's file matters here.
class BackgroundDeconJob {
  public:
    // Writes a small image file and queues its first time point. A constructor cannot use ASSERT
    // macros, so a failure just leaves queued_ false; the case has to check queued() before
    // relying on the job.
    BackgroundDeconJob(ct_test::WorkDir& dir, const std::string& path) {
        dir.setenv("CT_BASE", dir.path());
        IWSetConfig("LV_OTF", dir.path().c_str());
        // The number in this key is the same as the one given to IMAlDat below. Change both
        // together.
        IWSetConfig("LENS_10140_OTF", "lens.otf");
        int stream = 0;
        if (IMOpen2(&stream, path.c_str(), "new") != 0) return;
        // The file is 8 x 8 pixels with 2 sections, 1 wavelength and 2 time points. The fields of
        // file_ set further down repeat these sizes and must agree with them.
        IMCrHdr2(stream, 8, 8, 2, 1, 2, FILE_SEQUENCE_ZWT, 6);
        const float wave = 528;
        IMAlWav(stream, 1, &wave);
        IMAlDat(stream, 100, 10140, 0, 0, 0, 0);
        IMAlExHdrSize(stream, 8, 32, 4);
        // 64 values are one section of 8 x 8 pixels.
        const std::vector<uint16_t> section(64, 100);
        for (int z = 0; z < 2; ++z) {
            // Both sections go to time index 0. Nothing is written for the second time point,
            // which is never queued either.
            IMPosnZWT(stream, z, 0, 0);
            IMWrSec(stream, section.data());
        }
        file_.stream = stream;
        file_.isOpen = file_.streamOpen = 1;
        file_.nz = 2;
        file_.nw = 1;
        file_.nt = 2;
        file_.sequence = FILE_SEQUENCE_ZWT;
        file_.waves[0] = wave;
        // A heap copy, because the destructor releases it with free and the caller's string may be
        // gone by then.
        file_.path = strdup(path.c_str());
        // Time indices count from 0, so 0 is the first of the two. A return of 0 means that the
        // time point was queued.
        queued_ = K3DDeconvolveTimePoint(&file_, 0, 99) == 0;
    }
    // The order matters: the job was given the address of file_, so it is cancelled and the job
    // count has to reach 0 before the stream is closed and the path freed.
    ~BackgroundDeconJob() {
        K3DDeconvolveCancelWatcherThread();
        EXPECT_TRUE(ct_test::wait_until([] { return iGetNumDeconJobs() == 0; }))
            << "the cancelled job ends";
        // The stream is still 0 if the constructor returned early, and then there is nothing to
        // close. Freeing a null path does nothing.
        if (file_.stream) IMClose(file_.stream);
        std::free(file_.path);
    }
    bool queued() const { return queued_; }

  private:
    FileInfo file_{};
    bool queued_ = false;
};

// One background job holds cells_2_K3D.lv while the rows vary the point count and the image name.
// A row is refused for the job only if its own file list contains exactly that file: 2 points with
// "cells" give cells_1 and cells_2, while 1 point gives cells_1 alone.
TEST_F(RunControl, DeconvolutionDuringTheRunRefusesAFileBeingDeconvolved) {
    const BackgroundDeconJob job(dir_, dir_.file("cells_2_K3D.lv"));
    ASSERT_TRUE(job.queued());
    // Confirms that the job list knows the file under the same path spelling that the rows below
    // will produce.
    ASSERT_EQ(iIsDeconJobFile(dir_.file("cells_2_K3D.lv").c_str()), 1);
    vSetDeconDuringExperiment(1);
    struct Case {
        int points;
        const char* name;
        bool refused;
    };
    const Case cases[] = {
        {2, "cells", true},   // the second point's file is being deconvolved
        {1, "cells", false},  // cells_1_K3D.lv only
        {2, "cell", false},   // a name that only shares a prefix
        {2, "other", false},
    };
    for (const Case& c : cases) {
        visit_points(c.points);
        // Without a laser module a later check refuses, so nothing starts.
        psMacroRunState()->uses_laser = 1;
        snprintf(experiment_dialog::image_file_buffer(), FILE_NAME_SIZE, "%s", c.name);
        clear_dialogs();
        EXPECT_EQ(iStartScan_cb(nullptr), 0) << c.points << " " << c.name;
        const std::vector<std::string> errors = texts("ERROR");
        ASSERT_EQ(errors.size(), 1u) << c.points << " " << c.name;
        // With position 0, rfind matches only at the very start, so this is a prefix test and the
        // message may go on after the quoted part. Each row gives one error in either case: the
        // deconvolution text when refused for the job, the laser text otherwise.
        EXPECT_EQ(errors[0].rfind("An image file with this name is currently\nbeing deconvolved "
                                  "in the background. Replacing\nthe file during processing may "
                                  "corrupt the image file.",
                                  0) == 0,
                  c.refused)
            << c.points << " " << c.name << ": " << errors[0];
        EXPECT_TRUE(recorded.empty());
    }
    // With the option off the job's file is of no concern.
    vSetDeconDuringExperiment(0);
    // The same points and name as the refused first row, with only the option changed. The laser
    // message therefore shows that the check for the job's file was passed over.
    visit_points(2);
    snprintf(experiment_dialog::image_file_buffer(), FILE_NAME_SIZE, "cells");
    clear_dialogs();
    EXPECT_EQ(iStartScan_cb(nullptr), 0);
    EXPECT_EQ(texts("ERROR"),
              std::vector<std::string>{
                  "This experiment uses the Laser\nModule, but it appears to be Off."});
}

TEST_F(RunControl, DeconvolutionWithPostProcessingAsksBeforeStarting) {
    const std::string question =
        "Both \"Deconvolve during experiment\" and \n\"Post-Acquisition Processing\" are "
        "selected.\n\nThe processing chain will begin with the deconvolved\nfile and "
        "processing will start after the final time point\nhas finished and the file has been "
        "reassembled.\n\nDo you want to continue?";
    struct Case {
        // `decon` and `processing` switch the two options on, and `answer` is the reply queued for
        // the question. In these rows 1 means yes.
        int decon, processing, answer;
        bool asked, started;
    };
    const Case cases[] = {
        {1, 1, 0, true, false},  // any answer but yes ends the press
        {1, 1, 1, true, true},
        {1, 0, 0, false, true},  // one of the two alone asks nothing
        {0, 1, 0, false, true},
    };
    for (const Case& c : cases) {
        fresh_run_state();
        clear_dialogs();
        vSetDeconDuringExperiment(c.decon);
        vSetPostProcessingSensitive(c.processing);
        // The answer has to be queued before the press, because the question comes up inside
        // iStartScan_cb.
        WMPushDialogAnswer(c.answer);
        iStartScan_cb(nullptr);
        // Read before vLeaveMacroRun, which ends the run and would hide that it had started.
        const bool started = iGetMacroRunning() != 0;
        if (started) vLeaveMacroRun();
        // Rows that ask nothing leave their queued answer unused; without this it would be given
        // to the question of a later press.
        WMClearDialogAnswers();
        vSetPostProcessingSensitive(0);
        vSetDeconDuringExperiment(0);
        const std::vector<std::string> asked = texts("CONFIRM");
        EXPECT_EQ(asked, c.asked ? std::vector<std::string>{question} : std::vector<std::string>{})
            << c.decon << c.processing << c.answer;
        EXPECT_EQ(started, c.started) << c.decon << c.processing << c.answer;
        EXPECT_EQ(texts("ERROR"), std::vector<std::string>{}) << c.decon << c.processing;
    }
}

TEST_F(RunControl, BeamConcentratorMustSuitTheScan) {
    iPCInit("emulator");  // the emulated light path: concentrator present and in
    // Both assertions are preconditions: with the concentrator absent or already out, neither the
    // refusal nor the removal below could be observed.
    ASSERT_EQ(iHaveLBC(), 1);
    ASSERT_EQ(iGetLBCPosition(), 1);
    clear_dialogs();
    const int first_status = iGetMainStatusLineCount();
    psMacroRunState()->has_dorvin_scan = 1;
    // The localization design asks for it out.
    const int saved_choice = psLocDesign()->use_beam_concentrator;
    psLocDesign()->use_beam_concentrator = 0;
    EXPECT_EQ(iStartScan_cb(nullptr), 0);
    psLocDesign()->use_beam_concentrator = saved_choice;
    EXPECT_EQ(texts("ERROR"),
              std::vector<std::string>{
                  "The Localization experiment is requesting\nthat the Laser Beam Concentrator "
                  "is Out,\nbut it is currently In. Please use the\nTIRF settings tool to set "
                  "the state of the\nhardware properly or change the experiment design."});
    EXPECT_EQ(iGetMacroRunning(), 0);
    // A refused press leaves the hardware alone: the concentrator is still in, and no status line
    // was given since first_status.
    EXPECT_EQ(iGetLBCPosition(), 1);
    EXPECT_EQ(status_lines_from(first_status), std::vector<std::string>{});

    // A photo-kinetic scan takes it out, says so and starts.
    fresh_run_state();
    clear_dialogs();
    psMacroRunState()->has_scanpk = 1;
    iStartScan_cb(nullptr);
    EXPECT_TRUE(texts("ERROR").empty());
    EXPECT_EQ(iGetLBCPosition(), 0);
    // Counts from before both presses. The refused one gave no line, so the first line here
    // belongs to the photo-kinetic press, and the removal is reported ahead of its other lines.
    const std::vector<std::string> lines = status_lines_from(first_status);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Turned Beam Concentrator Off");
    EXPECT_EQ(iGetMacroRunning(), 1);
    // The run is left so that the next press does not find a macro still running.
    if (iGetMacroRunning()) vLeaveMacroRun();

    // With the concentrator out nothing is turned.
    fresh_run_state();
    clear_dialogs();
    // A new starting count, because counting from first_status would find the removal line of the
    // previous press again.
    const int second_status = iGetMainStatusLineCount();
    psMacroRunState()->has_scanpk = 1;
    iStartScan_cb(nullptr);
    EXPECT_EQ(iGetLBCPosition(), 0);
    for (const std::string& line : status_lines_from(second_status))
        EXPECT_NE(line, "Turned Beam Concentrator Off");
    if (iGetMacroRunning()) vLeaveMacroRun();
}

// Reports a change on each call. It serves as the third member of the PKEventListSource below.
int pk_design_changed() {
    return 1;
}

TEST_F(RunControl, StartScanOffersToSaveAChangedFlashtraceOrLocalizationDesignOnce) {
    // The emulated system with the emulated laser module: lasers and TIRF.
    IWSetConfig("K3D_EMULATE_KBW", "yes");
    IWSetConfig("K3D_LASER_EMULATION", "q6");
    // The order is settings, reset, then iPCInit. The two assertions after it confirm that the
    // emulated lasers and TIRF are there.
    vPKControlResetForTesting();
    iPCInit("emulator");
    ASSERT_EQ(iPKControlHasLasers(), 1);
    ASSERT_EQ(iHaveTIRF(), 1);
    const PKEventListSource changed{nullptr, nullptr, pk_design_changed, nullptr};
    const std::string pk_question = "Do you want to save your\nPK experiment design changes?";
    const std::string loc_question =
        "Do you want to save your\nLocalization experiment design changes?";
    struct Case {
        bool pk_changed;
        int answer;
        std::string question;
        bool starts;
    };
    // The localization design is marked as changed in each row, so the rows with pk_changed show
    // that the Flashtrace question comes first and the localization one is then not asked. Answer
    // 0 ends the press, and answer 2, which is No, lets the run start.
    const Case cases[] = {
        {true, 0, pk_question, false},
        {false, 0, loc_question, false},
        // One question at most: No to the Flashtrace one starts the run.
        {true, 2, pk_question, true},
    };
    for (const Case& c : cases) {
        fresh_run_state();
        clear_dialogs();
        recorded.clear();
        // A null source leaves no Flashtrace design that could report a change, so only the
        // localization question remains.
        vSetPKEventListSource(c.pk_changed ? &changed : nullptr);
        vSetLocDesignModified(1);
        WMPushDialogAnswer(c.answer);
        EXPECT_EQ(iStartScan_cb(nullptr), c.starts ? 1 : 0) << c.question;
        // A list of exactly one text: the expected question was asked, and no other followed it.
        EXPECT_EQ(texts("QUESTION"), std::vector<std::string>{c.question});
        EXPECT_TRUE(texts("ERROR").empty()) << c.question;
        if (!c.starts) {
            EXPECT_EQ(iGetMacroRunning(), 0) << c.question;
        }
        if (iGetMacroRunning()) vLeaveMacroRun();
    }
    vSetPKEventListSource(nullptr);
    vSetLocDesignModified(0);
    // The laser emulation is switched off and the module state reset again, so that later cases do
    // not find these lasers.
    IWSetConfig("K3D_EMULATE_KBW", "no");
    vPKControlResetForTesting();
}

TEST_F(RunControl, DeconvolutionToggleRefusesPanelsAndTooManyPoints) {
    visit_points(10);
    // The callback takes no argument and works on the stored option, so the option is set first,
    // as pressing the toggle would do.
    vSetDeconDuringExperiment(1);
    vDeconDuringExperimentChanged_cb();
    EXPECT_EQ(iGetDeconDuringExperiment(), 1) << "10 points can be deconvolved";
    EXPECT_TRUE(texts("WARNING").empty());

    // One point past the limit of 10. The option is still on from the step before, so it is the
    // callback that turns it off.
    visit_points(11);
    vDeconDuringExperimentChanged_cb();
    EXPECT_EQ(iGetDeconDuringExperiment(), 0);
    EXPECT_EQ(texts("WARNING"),
              std::vector<std::string>{
                  "Due to system limitations on the number\nof simultaneously opened files, "
                  "automatic\nDeconvolution of time-lapse experiments with\ngreater than 10 "
                  "visited points is not supported."});

    clear_dialogs();
    // Two points are well within the limit, which leaves the panel flag as the only ground for the
    // warning.
    visit_points(2);
    psMacroRunState()->first_panel_seen = 1;
    vSetDeconDuringExperiment(1);
    vDeconDuringExperimentChanged_cb();
    EXPECT_EQ(iGetDeconDuringExperiment(), 0);
    EXPECT_EQ(texts("WARNING"), std::vector<std::string>{"A panel collection experiment can\nnot "
                                                         "be deconvolved automatically."});
    // Start Scan refuses panels with the option on.
    clear_dialogs();
    // Set without calling the toggle's callback, which would have switched the option off again.
    // Start Scan has to make the panel check itself.
    vSetDeconDuringExperiment(1);
    EXPECT_EQ(iStartScan_cb(nullptr), 0);
    // Not quite the toggle's text: the line breaks after "can not" here and after "can" there.
    // Both are compared character by character.
    EXPECT_EQ(texts("ERROR"), std::vector<std::string>{"A panel collection experiment can not\nbe "
                                                       "deconvolved automatically."});
    EXPECT_TRUE(recorded.empty());
}

TEST_F(RunControl, RunTimerEstimatesTheFinishFromProgressUnlessAnEndIsFixed) {
    // Formats a time in the labels' form, for example " 5 Mar 14:02:09"; %e pads a one-digit day
    // with a space.
    auto clock = [](long t) {
        char text[31];
        const time_t when = static_cast<time_t>(t);
        struct tm local {};
        localtime_r(&when, &local);
        std::strftime(text, sizeof text, "%e %b %T", &local);
        return std::string(text);
    };
    const long now = static_cast<long>(std::time(nullptr));
    // The start lies 3725 s back, which is 1 h 2 min 5 s. The zero end means that no end is fixed,
    // and vUpdateRunTimes fills in the current time.
    RunTimerRecord record{now - 3725, 0, 0};
    experiment_dialog::run_texts().fraction = 0.25f;
    vUpdateRunTimes(&record);
    // Taken from the record and not assumed to be 3725, because the clock may tick between
    // std::time above and the update.
    const long elapsed = record.now - record.start;
    EXPECT_EQ(cGetRunTimeText(0), clock(record.start));
    EXPECT_EQ(cGetRunTimeText(1), clock(record.now));
    char expected[32];
    // Minutes and seconds are padded to two digits, hours are not. For 3725 s: 3725 / 3600 = 1,
    // 3725 / 60 % 60 = 2 and 3725 % 60 = 5, giving "1:02:05".
    snprintf(expected, sizeof expected, "%ld:%.2ld:%.2ld", elapsed / 3600, elapsed / 60 % 60,
             elapsed % 60);
    EXPECT_STREQ(cGetRunTimeText(2), expected);
    // The finish is the start plus elapsed time over fraction done: 3725 / 0.25 = 14900 s, or 4 h
    // 8 min 20 s after the start.
    EXPECT_EQ(cGetRunTimeText(3), clock(record.start + static_cast<long>(elapsed / 0.25f)));

    // Dividing by so small a fraction would put the finish 3725 / 0.001 = 3,725,000 s after the
    // start, about 43 days, so dashes are shown instead.
    experiment_dialog::run_texts().fraction = 0.001f;  // no progress yet
    vUpdateRunTimes(&record);
    EXPECT_STREQ(cGetRunTimeText(3), experiment_dialog::kDashes);

    // The fraction is still 0.001, so this also shows that a fixed end is displayed whatever the
    // progress. That the end has already passed makes no difference.
    record.end = record.start + 6;  // a fixed end
    vUpdateRunTimes(&record);
    EXPECT_EQ(cGetRunTimeText(3), clock(record.start + 6));

    // A run expected to take under 6 s estimates; 6 s or more fixes the end.
    // A wait's extension moves a fixed end only.
    vStartRunTimer(5);
    EXPECT_EQ(psGetRunTimerRecord()->end, 0);
    vExtendExperimentEndTime(1);
    EXPECT_EQ(psGetRunTimerRecord()->end, 0);
    vStartRunTimer(6);
    EXPECT_EQ(psGetRunTimerRecord()->end, psGetRunTimerRecord()->start + 6);
    vExtendExperimentEndTime(1);
    EXPECT_EQ(psGetRunTimerRecord()->end, psGetRunTimerRecord()->start + 7);
    vExtendExperimentEndTime(-1);
    // Fills the labels from the running timer first, so that the dashes checked below can only
    // come from vStopRunTimer.
    vUpdateRunTimes(psGetRunTimerRecord());
    vStopRunTimer();
    EXPECT_STREQ(cGetRunTimeText(0), experiment_dialog::kDashes);
    EXPECT_STREQ(cGetRunTimeText(3), experiment_dialog::kDashes);
    EXPECT_STRNE(cGetRunTimeText(2), experiment_dialog::kDashes) << "elapsed stays";
}

// Sets entry i's destination; the connection fields are the context's.
void destination(int i, const char* project, const char* dataset, const char* group = nullptr,
                 const char* category = nullptr) {
    // A failed ASSERT leaves only this helper, and the calling case runs on with the entry unset.
    VAULTEXUtilsContext* c = psGetWDSUploadContext();
    ASSERT_EQ(VAULTEXUtilsSetFileSpec(c, i, nullptr, project, dataset, group, category, nullptr),
              1);
}
// Reads the entries' file names in order. Without a context the loop does not run and the list is
// empty. The name is the fourth output; null is passed for outputs that are not wanted, and the
// returned text is released with free.
std::vector<std::string> entry_files() {
    std::vector<std::string> files;
    VAULTEXUtilsContext* c = psGetWDSUploadContext();
    for (int i = 0; c && i < c->count; ++i) {
        char* name = nullptr;
        VAULTEXUtilsGetFileSpec(c, i, nullptr, nullptr, nullptr, &name, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
        files.emplace_back(name ? name : "");
        free(name);
    }
    return files;
}
// The project is the fifth output, right after the file name. An entry without a project gives an
// empty string.
std::string entry_project(int i) {
    char* project = nullptr;
    VAULTEXUtilsGetFileSpec(psGetWDSUploadContext(), i, nullptr, nullptr, nullptr, nullptr,
                            &project, nullptr, nullptr, nullptr, nullptr);
    std::string s = project ? project : "";
    free(project);
    return s;
}

// One long sequence in which each step builds on the context left by the one before, so the steps
// cannot be reordered. iValidateWDSUploadSettings returns 0 for usable settings and 1 otherwise.
TEST_F(RunControl, UploadEntriesFollowTheFileList) {
    // Without an image file name there is nothing to set up.
    experiment_dialog::image_file_buffer()[0] = 0;
    vShowWDSDestinationSetup();
    EXPECT_EQ(texts("ERROR"), std::vector<std::string>{"You must provide an Image file name."});
    EXPECT_EQ(psGetWDSUploadContext(), nullptr);

    snprintf(experiment_dialog::image_file_buffer(), FILE_NAME_SIZE, "cells");
    visit_points(2);
    vShowWDSDestinationSetup();
    ASSERT_NE(psGetWDSUploadContext(), nullptr);
    // Setup itself has switched the upload on; the Start Scan presses further down depend on that.
    EXPECT_EQ(iGetWDSUploadEnabled(), 1);
    EXPECT_EQ(entry_files(), (std::vector<std::string>{"cells_1_K3D.lv", "cells_2_K3D.lv"}));
    VAULTEXUtilsContext* c = psGetWDSUploadContext();
    // With the connection filled in, the results of the next validations depend on the entries
    // alone.
    snprintf(c->host, sizeof c->host, "db");
    snprintf(c->user, sizeof c->user, "ann");
    snprintf(c->credential, sizeof c->credential, "pw");

    // Missing destinations, then a category group without a category.
    EXPECT_EQ(iValidateWDSUploadSettings(), 1);
    destination(0, "P", "D");
    destination(1, "P", "D", "G");
    EXPECT_EQ(iValidateWDSUploadSettings(), 1);
    // Setting the destination again without a group also removes "G", as the passing validation
    // shows.
    destination(1, "P", "D");
    EXPECT_EQ(iValidateWDSUploadSettings(), 0);

    // A third file with one shared destination: it joins with that one.
    visit_points(3);
    // Validation does more than check: it adds an entry for the new third file and, since both
    // others go to P and D, gives it the same destination.
    EXPECT_EQ(iValidateWDSUploadSettings(), 0);
    EXPECT_EQ(entry_files().size(), 3u);
    EXPECT_EQ(entry_project(2), "P");

    // Differing destinations and another file: Start Scan refuses, Setup
    // starts the entries again.
    destination(2, "Q", "D");
    // Entry 2 now goes to Q and the others to P, so there is no single destination that a fourth
    // file could take over.
    visit_points(4);
    clear_dialogs();
    EXPECT_EQ(iStartScan_cb(nullptr), 0);
    EXPECT_EQ(texts("ERROR"),
              std::vector<std::string>{
                  "There is a mismatch between\nthe list of images to upload to\nthe WDS and the "
                  "images to be\ncreated by this experiment.\nChoose WDS Setup to configure\nthe "
                  "upload settings."});
    EXPECT_TRUE(recorded.empty());
    clear_dialogs();
    vShowWDSDestinationSetup();
    EXPECT_EQ(texts("ERROR"),
              std::vector<std::string>{
                  "The number of files to upload has\nchanged since you last assigned\nvarious WDS "
                  "settings to the files\nto upload.  It was necessary to\nre-initialize the "
                  "settings."});
    EXPECT_EQ(entry_files().size(), 4u);
    // All entries were started again, not only the new one: entry 2 has lost its "Q", and
    // validation fails until the destinations are set anew.
    EXPECT_EQ(entry_project(2), "");
    EXPECT_EQ(iValidateWDSUploadSettings(), 1);

    // Complete settings, but more data than the server has room for (a
    // server that is not connected reports none).
    for (int i = 0; i < 4; ++i) destination(i, "P", "D");
    EXPECT_EQ(iValidateWDSUploadSettings(), 0);
    char message[256];
    // The return value is not looked at. What matters here is the size read on the next line,
    // which must be above zero, as the server reports 0 available and an experiment needing
    // nothing would fit.
    iCheckDiskSpaceIn(dir_.path().c_str(), 10, 512, 512, message, sizeof message);
    const double kilobytes = dGetMacroDiskSpaceNeeded() / 1024.0;
    ASSERT_GT(kilobytes, 0);
    clear_dialogs();
    EXPECT_EQ(iStartScan_cb(nullptr), 0);
    char expected[512];
    // The size is in kilobytes by now, and 1048576 = 1024 x 1024 of them make a gigabyte: 2097152
    // would be printed as 2.000.
    snprintf(expected, sizeof expected,
             "The total amount of data that the\nexperiment will generate is greater\nthan the "
             "WDS Server has available.\n\nThe experiment will generate %.3f Gigabytes.\nThe "
             "Server has only %.3f Gigabytes available.",
             kilobytes / 1048576.0, 0.0);
    EXPECT_EQ(texts("ERROR"), std::vector<std::string>{expected});
    EXPECT_TRUE(recorded.empty());

    // The upload switch off: nothing is checked.
    vSetWDSUploadEnabled(0);
    EXPECT_EQ(iValidateWDSUploadSettings(), 0);
}

TEST_F(RunControl, FailedUploadWarnsAndPlateScansNeverUpload) {
    // A plate scan never uploads; nothing else is armed without an event loop.
    psMacroRunState()->has_matrix_scan = 1;
    vScheduleWDSUpload();
    EXPECT_EQ(iIsWDSUploadActive(), 0);
    // A negative result gives the fixed warning. The detail "no space" is not part of the dialog
    // text.
    vWDSUploadDone_cb(-1, "no space");
    EXPECT_EQ(texts("WARNING"), std::vector<std::string>{"WDS File Upload failed."});
    EXPECT_EQ(iIsWDSUploadActive(), 0);
}

}  // namespace
