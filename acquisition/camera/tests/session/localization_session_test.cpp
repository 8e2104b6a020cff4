// DORVIN_MASR in-process against the real controller: mc770_lv with its
// emulated cameras, the simulated stage, I/O board and laser module on the
// test clock, a session for the image buffers and the per-channel files
// OPF_DORVIN opens; a Python reader checks the files on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "camera/camera_module.h"
#include "camera/lvcam.h"
#include "camera/scan_dorvin.h"
#include "camera/scan_zwt.h"
#include "controller_client/filter_tables.h"
#include "controller_client/pc_keywords.h"
#include "controller_client/pctalk.h"
#include "controller_client/shutters.h"
#include "core/ccd_record.h"
#include "camera/dorvin_files.h"
#include "core/image_files.h"
#include "core/keywords.h"
#include "app/main_keywords.h"
#include "ct_test/arena_env.hpp"
#include "ct_test/controller_launcher.hpp"
#include "ct_test/process.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/usbio_sim.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/xvfb.hpp"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "controller_client/laser_module.h"
#include "laser_scan_env.hpp"
#include "link_fixture.hpp"
#include "core/macro_run_state.h"
#include "runutils/ct_run_utils.h"
#include "scan_rig.hpp"

namespace {

using link_test::RecordingUi;
using link_test::ui;

struct Panel {
    int from_image = -1;  // images saved before the panel offers its change
    int (*saved)() = nullptr;
};
Panel panel;

class LocalizationSession : public scan_rig::ScanRig {
  protected:
    LocalizationSession() : ScanRig("loc") { instrument_ = laser_scan_test::instrument(); }
    void SetUp() override {
        ScanRig::SetUp();
        panel = Panel{};
        scan_rig::Start start;
        start.lasers = true;
        start.warm_lasers = {1, 2};
        ASSERT_NO_FATAL_FAILURE(start_instrument(start));
        init_shutter_lists(0);
        ASSERT_EQ(iPKControlLoadModuleInfo(), 0) << RecordingUi::joined(ui().warnings);
        scan_rig::use_image_files_ui({&ui().errors, &ui().warnings, nullptr});
        ScanDorvinUi scan_ui{};
        scan_ui.warning = [](const char* t) { ui().warnings.emplace_back(t); };
        scan_ui.status = [](const char*) {};
        scan_ui.log = [](const char* t) { ui().warnings.emplace_back(t); };
        scan_ui.process_events = [] {};
        // The activation panel: event 2 to 30 % once the offer starts.
        scan_ui.panel_powers = [](int* out) {
            if (panel.from_image < 0 || !panel.saved || panel.saved() < panel.from_image) return 0;
            out[0] = 50;
            out[1] = 30;
            return 2;
        };
        scan_ui.panel_durations = [](int*) { return 0; };
        scan_ui.show_panel = [](int, int*, int*, int*, int) {};
        scan_ui.start_countdown = [](int) {};
        scan_ui.open_monitor = [](int, int*) { return 0; };
        scan_ui.update_monitor = [](unsigned short*, int, int, float, float) {};
        vScanDorvinSetUi(&scan_ui);
    }
    void TearDown() override {
        vScanDorvinSetUi(nullptr);
        ScanRig::TearDown();
    }
};

TEST_F(LocalizationSession, EventFilesReceiveTheirImagesAndThePanelChangeReachesTheController) {
    // Both events pulse laser 2 (channel 7, 640 nm); the report goes
    // through emission filter 0 with laser 1 (channel 6) imaging.
    const std::string em = emfiltername && emfiltername[0] ? emfiltername[0] : "";
    std::snprintf(cNextImageFileName, sizeof cNextImageFileName, "loc");
    std::string tags = "A1_640_R1_" + em + ",A2_640_R1_" + em;
    *cmd_status = 1;
    vOPF_DORVIN_com(tags.data());
    ASSERT_EQ(*cmd_status, 1) << RecordingUi::joined(ui().errors);
    FileInfo* first = psFindFileInfo(1);
    FileInfo* second = psFindFileInfo(2);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const std::string first_path = first->path, second_path = second->path;

    panel.saved = [] { return psFindFileInfo(1)->framesSaved + psFindFileInfo(2)->framesSaved; };
    panel.from_image = 10;
    const std::string args =
        "1,-1,0,0,0,50,0,0.5,0.1,3,6,0,0,0.0100,1,0,2,2,7,50,0.0010,100,7,40,0.0010,50";
    EXPECT_EQ(CCDSendCommand(("DORVIN_MASR " + args).c_str(), 1), 1);
    EXPECT_EQ(*cmd_status, 1) << RecordingUi::joined(ui().warnings) << controller_->console();
    EXPECT_EQ(giWaitingLock, 0);
    EXPECT_EQ(iGetScanProgressCount(), 300);
    EXPECT_EQ(first->framesSaved, 200);
    EXPECT_EQ(second->framesSaved, 100);
    float mean = -1, sd = -1;
    EXPECT_EQ(IMRtFieldFloat(first->stream, "DarkImageMean", &mean), 0);
    EXPECT_EQ(IMRtFieldFloat(first->stream, "DarkImageSD", &sd), 0);
    EXPECT_GT(mean, 0.0f);
    EXPECT_GE(sd, 0.0f);
    // The panel's change went out raw and the controller applied it.
    EXPECT_TRUE(controller_said(" - adjusting activation channel 1 to new 30 percent power.\n"))
        << controller_->console();

    // On disk after closing: the sections and the dark fields.
    *cmd_status = 1;
    CCDSendCommand(("CLF_DORVIN " + tags).c_str(), 1);
    EXPECT_EQ(*cmd_status, 1) << RecordingUi::joined(ui().errors);
    const std::string log = env_.file("checker.log");
    EXPECT_EQ(ct_test::run_program({"/usr/bin/python3", LOCALIZATION_FILE_CHECKER, first_path,
                                    "200", second_path, "100"},
                                   log),
              0)
        << ct_test::read_file(log);
}

}  // namespace
