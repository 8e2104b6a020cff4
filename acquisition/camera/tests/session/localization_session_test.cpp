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
#include "core/dorvin_files.h"
#include "core/image_files.h"
#include "core/keywords.h"
#include "core/main_keywords.h"
#include "ct_test/arena_env.hpp"
#include "ct_test/controller_launcher.hpp"
#include "ct_test/process.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/usbio_sim.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/xvfb.hpp"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "kinetics/pk_control.h"
#include "laser_scan_env.hpp"
#include "link_fixture.hpp"
#include "macro/macro_run_state.h"
#include "runutils/ct_run_utils.h"

namespace {

using link_test::RecordingUi;
using link_test::ui;

const char* const kRefreshNames[] = {"^UPDATESTAGEGUI", "^UPDATEFILTERGUI", "^UPDATEIMGSTATSGUI",
                                     "^UPDATESETTINGSGUI", nullptr};
void no_op(void*) {}

struct Panel {
    int from_image = -1;  // images saved before the panel offers its change
    int (*saved)() = nullptr;
};
Panel panel;

class LocalizationSession : public link_test::LinkFixture {
  protected:
    LocalizationSession() : env_("loc") {}
    void SetUp() override {
        LinkFixture::SetUp();
        panel = Panel{};
        ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
        env_.dir().setenv("CT_SIZE", "64");
        ASSERT_EQ(CTAcctCreateEnvironment(), 0) << CTAcctGetLastErrorMessage();
        ASSERT_EQ(env_.session_launcher("start", env_.file("launcher.log")), 0)
            << ct_test::read_file(env_.file("launcher.log"));
        ASSERT_EQ(IWAttach(), 1);
        session_ = true;
        vLVCamReset();
        vK3DCamReset();
        vResetMacroRunState();
        vResetImageFilesForTests();

        clock_ = env_.file("clock");
        set_clock(0);
        env_.dir().setenv("MC770_TEST_CLOCK", clock_);
        ASSERT_TRUE(board_.start()) << board_.error();
        ASSERT_TRUE(stage_.start(
            {"--wheel", "4=6:0.3:0.1:2:5", "--wheel", "5=6:0.3:0.1:2", "--wheel", "6=6:0.3:0.1:2"}))
            << stage_.error();
        ASSERT_TRUE(module_.start()) << module_.error();
        controller_ = std::make_unique<ct_test::ControllerLauncher>(env_.file("root"));
        ct_test::ControllerOptions o;
        o.args = {"-v"};
        o.microscope_keys = "Quietstep System = 103\n";
        o.ini_sections = laser_scan_test::instrument();
        ASSERT_TRUE(controller_->start(o)) << controller_->error();
        set_transport("network", controller_->port());
        ASSERT_EQ(iPCInit("network"), 0) << RecordingUi::joined(ui().errors);
        iPCRegisterKeywords();
        std::vector<KeywordHandler> handlers(5, no_op);
        handlers[4] = nullptr;
        ASSERT_EQ(K3DRegisterKeywords(ccdstruct, kRefreshNames, handlers.data()), 1);
        // The chassis comes up; the lasers warm up after a power change.
        set_clock(1000);
        ASSERT_TRUE(ct_test::wait_until([&] { return module_sent("wse,1"); }));
        set_clock(100000);
        char reply[PC_REPLY_SIZE];
        ASSERT_GE(iPCCommand("SET_LASER_POWER,1,50", reply, 1), 0);
        ASSERT_GE(iPCCommand("SET_LASER_POWER,2,50", reply, 1), 0);
        set_clock(110000);

        ccdstruct->gcCamNames = camera_names_;
        gcCamNames = camera_names_;
        ccdstruct->nx = ccdstruct->ny = 64;
        ccdstruct->giActiveBinning = 1;
        ccdstruct->giCamNum = 1;
        ccdstruct->gfExposure = 0.01f;
        ccdstruct->giDisplayImagesFlag = 0;
        ccdstruct->iCalcStats = 1;
        ASSERT_EQ(K3DCamInit(), 0) << RecordingUi::joined(ui().errors) << controller_->console();
        ASSERT_EQ(iLoadFilterTables(), 1);
        init_shutter_lists(0);
        ASSERT_EQ(K3DRegisterMainKeywords(), 1);
        ASSERT_EQ(iPKControlLoadModuleInfo(), 0) << RecordingUi::joined(ui().warnings);
        data_ = env_.file("data");
        ::mkdir(data_.c_str(), 0755);
        IWSetConfig("LV_DATA", data_.c_str());
        IWSetConfig("K3D_DATA", data_.c_str());
        ImageFilesUi files_ui{};
        files_ui.confirm = [](const char*) { return 1; };
        files_ui.error = [](const char* t) { ui().errors.emplace_back(t); };
        files_ui.warning = [](const char* t) { ui().warnings.emplace_back(t); };
        files_ui.info = [](const char*, int) {};
        files_ui.log = [](const char*) {};
        files_ui.ask_name = [](char*, char*) { return 0; };
        vSetImageFilesUi(&files_ui);
        vSetImageViewerProgram("");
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
        vSetWaitingLock(0);
        vResetImageFilesForTests();
        vSetImageFilesUi(nullptr);
        vFreeFilterTables();
        vK3DCamReset();
        vLVCamReset();
        vResetMacroRunState();
        LinkFixture::TearDown();
        if (controller_) {
            controller_->stop();
            EXPECT_EQ(controller_->errors().find("Sanitizer"), std::string::npos)
                << controller_->errors();
        }
        if (session_) {
            IWDetach();
            env_.session_launcher("stop", env_.file("launcher.log"));
        }
        // The accounting paths of this test's CT_BASE go with it.
        CTAcctForgetPaths();
    }
    void set_clock(long ms) { ct_test::write_file(clock_, std::to_string(ms)); }
    bool module_sent(const std::string& line) {
        for (const std::string& t : module_.texts())
            if (t == line) return true;
        return false;
    }
    bool controller_said(const std::string& text) {
        return controller_->console().find(text) != std::string::npos;
    }

    ct_test::ArenaEnv env_;
    // The toolkit keeps the display it opened first for the process.
    ct_test::Xvfb& xvfb_ = ct_test::process_xvfb();
    ct_test::UsbioSim board_;
    ct_test::SimPeer stage_{"sim_stage_motor", false};
    ct_test::SimPeer module_{"sim_laser_module"};
    std::unique_ptr<ct_test::ControllerLauncher> controller_;
    bool session_ = false;
    std::string clock_, data_;
    char network_[16] = "network";
    char* camera_names_[6] = {network_, nullptr, nullptr, nullptr, nullptr, nullptr};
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
