// The post-processing switch, its options dialog and the scheduled
// submission of closed files, on a real form.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "ct_test/wait.hpp"
#include "experiment/post_processing.h"
#include "form_fixture.hpp"
#include "formkit/dialog_hook.h"
#include "core/macro_run_state.h"
#include "postprocess/task_chain.h"

using formkit_test::FormTest;

namespace {

int jobs = 0;
int count_jobs() {
    return jobs;
}

struct Submission {
    std::string path;
    int ask;
};
std::vector<Submission> submitted;
int record_submission(int count, char** paths, int ask) {
    // Each path is copied into a string of its own, so the record does not depend on the caller's
    // array afterwards.
    for (int i = 0; i < count; ++i) submitted.push_back({paths[i], ask});
    return 0;
}

// Runs the event loop until `done` holds or 10 s (scaled) have passed: each
// turn blocks until the next event or timer, a timer of its own ending it.
template <typename F>
bool loop_until(F done) {
    bool out_of_time = false;
    const XtIntervalId bound = XtAppAddTimeOut(
        WMRetAppContext(),
        static_cast<unsigned long>(ct_test::scaled(std::chrono::seconds(10)).count()),
        [](XtPointer flag, XtIntervalId*) { *static_cast<bool*>(flag) = true; }, &out_of_time);
    while (!done() && !out_of_time) XtAppProcessEvent(WMRetAppContext(), XtIMAll);
    // The timer holds the address of a local flag. If it has not fired it must be removed, or it
    // would later write to a variable that no longer exists.
    if (!out_of_time) XtRemoveTimeOut(bound);
    // Asked once more, so a condition met in the same turn as the timeout still counts as success.
    return done();
}

using PostProcessing = FormTest;

TEST_F(PostProcessing, OptionsAreRefusedWhileDeconvolutionJobsRun) {
    const std::string sink = env_.file("dialogs");
    in_child([sink] {
        CHECK(WMInit("post") != nullptr);
        CHECK(WMSetDialogHook(sink.c_str()) == 1);
        vSetPostProcessingJobCounter(count_jobs);
        jobs = 1;
        CHECK_EQ(iShowPostProcessingOptions(), -1);
        jobs = 0;
        CHECK_EQ(iShowPostProcessingOptions(), 0);
        const auto records = formkit::read_dialog_records(sink);
        // The one record belongs to the refused call; opening the dialog with no jobs running adds
        // none.
        CHECK_EQ(records.size(), size_t(1));
        CHECK_EQ(records[0].first, std::string("WARNING"));
        CHECK(records[0].second.rfind("Changes can not be made to Post Processing options\n", 0) ==
              0);
    });
}

TEST_F(PostProcessing, DoneWithAnInvalidChainSwitchesProcessingOff) {
    const std::string sink = env_.file("dialogs");
    in_child([sink] {
        CHECK(WMInit("post") != nullptr);
        CHECK(WMSetDialogHook(sink.c_str()) == 1);
        // The emptied chain is what makes Done warn and switch processing off.
        vClearTaskChain();
        vSetPostProcessingSensitive(1);
        CHECK_EQ(iShowPostProcessingOptions(), 0);
        vPostProcessingOptionsDone_cb();
        CHECK_EQ(iPostProcessingEnabled(), 0);
        const auto records = formkit::read_dialog_records(sink);
        CHECK_EQ(records.size(), size_t(1));
        CHECK_EQ(records[0].first, std::string("WARNING"));
        // Off, Done only hides the dialog.
        vPostProcessingOptionsDone_cb();
        CHECK_EQ(formkit::read_dialog_records(sink).size(), size_t(1));
    });
}

TEST_F(PostProcessing, SubmissionWaitsForDeconvolutionJobs) {
    in_child([] {
        CHECK(WMInit("post") != nullptr);
        vSetPostProcessingJobCounter(count_jobs);
        vSetPostProcessingSubmitter(record_submission);
        jobs = 1;
        vSchedulePostProcessing("/data/cells_K3D.lv");
        // Waiting for the delaying state shows that the scheduled work has run and met the busy
        // counter; without it, an empty list could just mean that nothing had happened yet.
        CHECK(loop_until([] { return iPostProcessingDelaying() == 1; }));
        CHECK(submitted.empty());
        jobs = 0;
        // Nothing is scheduled again here: the waiting file goes out by itself once the counter
        // reads 0.
        CHECK(loop_until([] { return !submitted.empty(); }));
        CHECK_EQ(iPostProcessingDelaying(), 0);
        CHECK_EQ(submitted[0].path, std::string("/data/cells_K3D.lv"));
        CHECK_EQ(submitted[0].ask, 1);

        // More than two visited points: outputs are replaced without asking.
        psMacroRunState()->num_points = 3;
        vSchedulePostProcessing("/data/points_K3D.lv");
        // The first submission stays in the list, so the second is awaited as size 2 and read at
        // index 1.
        CHECK(loop_until([] { return submitted.size() == 2; }));
        CHECK_EQ(submitted[1].ask, 0);
    });
}

}  // namespace
