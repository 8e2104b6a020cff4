// The run state's guard for manual requests, the disk-space check and the
// Z/W/T fit of a file closed early.

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ct_test/work_dir.hpp"
#include "formkit/dialog_hook.h"
#include "core/macro_run_state.h"

namespace {

// The dialog hook's sink of the current test.
std::string dialog_sink;
// The warnings shown since the test began.
std::vector<std::string> warnings() {
    return formkit::read_dialog_texts(dialog_sink, "WARNING");
}

class MacroRunStateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        vResetMacroRunState();
        dialog_sink = dialogs_.file("dialogs.txt");
        ASSERT_EQ(WMSetDialogHook(dialog_sink.c_str()), 1);
    }
    void TearDown() override {
        WMSetDialogHook(nullptr);
        vResetMacroRunState();
    }
    MacroRunState& state() { return *psMacroRunState(); }
    ct_test::WorkDir dialogs_{"mrsdlg", false, false};
};

TEST_F(MacroRunStateTest, ManualRequestFitsOnlyIntoALongEnoughWait) {
    EXPECT_EQ(iExperimentAllowsRequest(2, 1), 1);  // nothing runs

    state().running = 1;
    EXPECT_EQ(iExperimentAllowsRequest(2, 1), 0);  // running, not waiting: silent refusal
    EXPECT_TRUE(warnings().empty());

    state().waiting = 1;
    state().wait_remaining = 5;
    EXPECT_EQ(iExperimentAllowsRequest(2, 1), 1);
    state().wait_remaining = 1;
    EXPECT_EQ(iExperimentAllowsRequest(2, 0), 0);
    EXPECT_TRUE(warnings().empty());
    EXPECT_EQ(iExperimentAllowsRequest(2, 1), 0);
    ASSERT_EQ(warnings().size(), 1u);
    EXPECT_EQ(warnings()[0],
              "An experiment is currently running.\nYou must allow at least 2 seconds\nto safely "
              "perform this request.");

    state().pause_requested = 1;  // a requested pause allows while waiting only
    EXPECT_EQ(iGetMacroPauseState(), 2);
    EXPECT_EQ(iExperimentAllowsRequest(100, 1), 1);
    state().waiting = 0;
    EXPECT_EQ(iExperimentAllowsRequest(100, 1), 0);
    state().paused = 1;
    EXPECT_EQ(iGetMacroPauseState(), 1);
    EXPECT_EQ(iExperimentAllowsRequest(100, 1), 1);
}

TEST_F(MacroRunStateTest, EntriesAnswerNoPointsOnePanelUntilAMacroIsLoaded) {
    EXPECT_EQ(iGetMacroRunning(), 0);
    EXPECT_EQ(iGetMacroPauseState(), 0);
    EXPECT_EQ(iGetMacroNumPoints(), 0);
    EXPECT_EQ(iGetMacroNumPanels(), 1);
    EXPECT_EQ(iGetNumRefImages(), 0);
    state().first_panel_seen = 1;
    state().panel_count = 0;
    EXPECT_EQ(iGetMacroNumPanels(), 1);
    state().panel_count = 6;
    EXPECT_EQ(iGetMacroNumPanels(), 6);

    state().scan_cancel = state().runner_cancel = 1;
    EXPECT_EQ(iMacroCancelRequested(), 1);
    vClearMacroCancel();
    EXPECT_EQ(iMacroCancelRequested(), 0);
    EXPECT_EQ(state().runner_cancel, 0);

    vAddPicturesTaken(3);
    vAddPicturesTaken(2);
    vAddImagesAcquired(1);
    state().planned_pictures = 40;
    state().time_point_start = 12.5;
    double start = 0;
    int taken = 0;
    EXPECT_EQ(iGetTimePointInfo(&start, &taken, nullptr), 0);
    EXPECT_EQ(start, 12.5);
    EXPECT_EQ(taken, 5);
    int planned = 0;
    iGetTimePointInfo(nullptr, nullptr, &planned);
    EXPECT_EQ(planned, 40);
    EXPECT_EQ(iGetImagesAcquiredCount(), 1);
}

struct ZwtCase {
    int saved, order, z, w, t;
    int want_z, want_w, want_t;
};

TEST(VAdjustZWTToSavedImages, FitsTheCountsToTheSectionsSaved) {
    const ZwtCase cases[] = {
        {100, 2, 10, 2, 5, 10, 2, 5},  // all saved: unchanged
        {25, 2, 10, 2, 5, 10, 2, 1},   // whole Z x W blocks: fewer time points
        {47, 1, 10, 2, 5, 10, 2, 2},
        {7, 2, 10, 2, 5, 7, 1, 1},  // focal planes fill first
        {14, 2, 10, 2, 5, 10, 1, 1},
        {7, 1, 10, 2, 5, 3, 2, 1},  // wavelengths fill first
        {1, 1, 10, 2, 5, 1, 1, 1},
        {7, 0, 10, 2, 5, 10, 2, 1},  // another order only drops time points
    };
    for (const ZwtCase& c : cases) {
        int z = c.z, w = c.w, t = c.t;
        vAdjustZWTToSavedImages(c.saved, c.order, &z, &w, &t);
        EXPECT_EQ(z, c.want_z) << c.saved << " saved, order " << c.order;
        EXPECT_EQ(w, c.want_w) << c.saved << " saved, order " << c.order;
        EXPECT_EQ(t, c.want_t) << c.saved << " saved, order " << c.order;
    }
}

TEST(DExperimentBytesNeeded, SplitsTheImagesOverThePointsWithHeadersAndLogs) {
    EXPECT_EQ(dExperimentBytesNeeded(10, 0, 512, 512, 0), 10.0 * (512 * 512 * 2 + 160) + 2048);
    EXPECT_EQ(dExperimentBytesNeeded(10, 1, 512, 512, 0), 10.0 * (512 * 512 * 2 + 160) + 2048);
    // Three points share 10 images as 3 each (integer division).
    EXPECT_EQ(dExperimentBytesNeeded(10, 3, 100, 50, 0), 3.0 * (100 * 50 * 2 * 3 + 3 * 160 + 2048));
    // Pictures already taken no longer need room.
    EXPECT_EQ(dExperimentBytesNeeded(10, 1, 512, 512, 4),
              10.0 * (512 * 512 * 2 + 160) + 2048 - 4.0 * 512 * 512 * 2);
}

TEST_F(MacroRunStateTest, DiskSpaceCheckCountsOnlyTheBlocksAnOrdinaryWriterMayUse) {
    ct_test::WorkDir work("disk");
    struct statvfs fs;
    ASSERT_EQ(statvfs(work.path().c_str(), &fs), 0);
    const double available = double(fs.f_bavail) * double(fs.f_frsize);
    // Other writers on the disk move the figure between the two readings; the
    // blocks kept for the superuser are far more than they move it.
    EXPECT_NEAR(dFreeDiskBytes(work.path().c_str()), available, 256.0 * 1024 * 1024);

    char message[512];
    ASSERT_EQ(iCheckDiskSpaceIn(work.path().c_str(), 10, 512, 512, message, sizeof message), 1);
    EXPECT_STREQ(message, "");
    EXPECT_EQ(dGetMacroDiskSpaceNeeded(), 10.0 * (512 * 512 * 2 + 160) + 2048);

    // About 100 MB more than the available blocks hold: refused even where
    // the blocks reserved for the superuser would cover it.
    const double per_image = 1024.0 * 1024 * 2 + 160;
    const int images = int((available + 100.0 * 1048576) / per_image) + 1;
    ASSERT_EQ(iCheckDiskSpaceIn(work.path().c_str(), images, 1024, 1024, message, sizeof message),
              0);
    const std::string text = message;
    const std::string head =
        "Not enough disk space for the image file(s).\nto be created using the current "
        "settings.\nThe experiment requires an additional ";
    ASSERT_EQ(text.rfind(head, 0), 0u) << text;
    double megabytes = 0;
    ASSERT_EQ(std::sscanf(text.c_str() + head.size(), "%lf megabytes.", &megabytes), 1);
    EXPECT_GT(megabytes, 95);
    EXPECT_LT(megabytes, 300);  // other tests may write meanwhile
}

TEST_F(MacroRunStateTest, CheckOfAnUnwritableFolderWarnsAndLeavesTheRun) {
    ct_test::WorkDir work("disk");
    const std::string missing = work.file("no-such-folder");
    vSetMacroDataFolderSource(nullptr);
    state().running = 1;
    state().waiting = 1;
    state().scan_cancel = 1;

    char message[512];
    ASSERT_EQ(iCheckDiskSpaceIn(missing.c_str(), 10, 512, 512, message, sizeof message), 0);
    EXPECT_EQ(std::string(message), "Unable to write to the data directory (" + missing +
                                        ").\nCheck your access privileges.");

    static std::string folder;
    folder = missing;
    vSetMacroDataFolderSource([] { return folder.c_str(); });
    EXPECT_EQ(iCheckExperimentDiskSpace(10), 0);
    ASSERT_EQ(warnings().size(), 1u);
    EXPECT_EQ(warnings()[0], message);
    EXPECT_EQ(iGetMacroRunning(), 0);
    EXPECT_EQ(state().waiting, 0);
    EXPECT_EQ(iMacroCancelRequested(), 0);
    vSetMacroDataFolderSource(nullptr);
}

}  // namespace
