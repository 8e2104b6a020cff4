#pragma once
// The instrument of the in-process scan tests: a session for the image
// buffers on its own Xvfb, the simulated stage and wheels, mc770_lv with its
// emulated cameras, and the program's side of the link with the cameras, the
// filter tables and the main keyword table.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "camera/camera_module.h"
#include "camera/lvcam.h"
#include "controller_client/filter_tables.h"
#include "controller_client/pctalk.h"
#include "core/ccd_record.h"
#include "core/data_windows.h"
#include "core/image_files.h"
#include "core/keywords.h"
#include "core/main_keywords.h"
#include "formkit/formkit.h"
#include "ct_test/arena_env.hpp"
#include "ct_test/controller_ini.hpp"
#include "ct_test/controller_launcher.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/xvfb.hpp"
#include "imwin/session.h"
#include "link_fixture.hpp"
#include "macro/macro_run_state.h"
#include "runutils/ct_run_utils.h"
#include "stage/stage_points.h"

namespace scan_rig {

// Stage X, Y, Z and the EX, EM, ND wheels (six filters each) with two
// emulated cameras.
inline std::string instrument() {
    return ct_test::ini::stage_and_wheels("400 490 555 650 488 600", "450 525 590 670 510 620") +
           ct_test::ini::emulated_cameras();
}

inline void no_op(void*) {}

class ScanRig : public link_test::LinkFixture {
  protected:
    explicit ScanRig(const char* tag) : env_(tag) {}

    // The session and a clean camera, run state and file table.
    void SetUp() override {
        LinkFixture::SetUp();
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
    }
    void TearDown() override {
        // The data windows and their streams belong to this test's session,
        // the marked points to its controller. The notices of the windows
        // deleted are handled now, so that none reaches the next test's
        // windows of the same numbers.
        if (session_) vDeleteDisWindows();
        WMProcEvent(0);
        giNumberStagePoints = 0;
        vResetImageFilesForTests();
        vFreeFilterTables();
        vK3DCamReset();
        vLVCamReset();
        vResetMacroRunState();
        LinkFixture::TearDown();
        if (controller_) controller_->stop();
        if (session_) {
            IWDetach();
            env_.session_launcher("stop", env_.file("launcher.log"));
        }
        // The accounting paths of this test's CT_BASE go with it.
        CTAcctForgetPaths();
    }

    // Starts the stage and the controller (configured by instrument_),
    // connects the link, registers the refresh keywords a scan dispatches
    // (`refresh` ends with NULL; every one does nothing), opens the cameras
    // at `size` × `size` pixels, reads the filter tables, registers the main
    // keyword table and makes the data folder.
    void start_instrument(const char* const* refresh, int size,
                          const std::vector<std::string>& stage_options = {}) {
        std::vector<std::string> options = {"--wheel",       "4=6:0.3:0.1:2:5", "--wheel",
                                            "5=6:0.3:0.1:2", "--wheel",         "6=6:0.3:0.1:2"};
        options.insert(options.end(), stage_options.begin(), stage_options.end());
        ASSERT_TRUE(stage_.start(options)) << stage_.error();
        controller_ = std::make_unique<ct_test::ControllerLauncher>(env_.file("mc770"));
        ct_test::ControllerOptions o;
        o.args = {"-v"};
        o.microscope_keys = "Quietstep System = 103";
        o.ini_sections = instrument_;
        ASSERT_TRUE(controller_->start(o)) << controller_->error();
        set_transport("network", controller_->port());
        ASSERT_EQ(iPCInit("network"), 0) << link_test::RecordingUi::joined(link_test::ui().errors);
        size_t count = 0;
        while (refresh[count]) ++count;
        refresh_handlers_.assign(count + 1, nullptr);
        for (size_t i = 0; i < count; ++i) refresh_handlers_[i] = no_op;
        ASSERT_EQ(K3DRegisterKeywords(ccdstruct, refresh, refresh_handlers_.data()), 1);

        ccdstruct->gcCamNames = camera_names_;
        gcCamNames = camera_names_;
        ccdstruct->nx = ccdstruct->ny = size;
        ccdstruct->giActiveBinning = 1;
        ccdstruct->giCamNum = 1;
        ccdstruct->gfExposure = 0.01f;
        ccdstruct->giDisplayImagesFlag = 0;
        ccdstruct->iCalcStats = 1;  // as the program starts: the file headers carry the means
        ASSERT_EQ(K3DCamInit(), 0)
            << link_test::RecordingUi::joined(link_test::ui().errors) << controller_->console();
        ASSERT_EQ(iLoadFilterTables(), 1);
        ASSERT_EQ(K3DRegisterMainKeywords(), 1);

        data_ = env_.file("data");
        ::mkdir(data_.c_str(), 0755);
        IWSetConfig("LV_DATA", data_.c_str());
        IWSetConfig("K3D_DATA", data_.c_str());
    }

    // The stage Z the controller reports.
    double stage_z() {
        EXPECT_EQ(CCDSendCommand("IC C", 1), 1)
            << link_test::RecordingUi::joined(link_test::ui().errors);
        double x = 0, y = 0, z = 0;
        EXPECT_EQ(std::sscanf(gcPCResponse, "%lf,%lf,%lf", &x, &y, &z), 3) << gcPCResponse;
        return z;
    }

    ct_test::ArenaEnv env_;
    // The toolkit keeps the display it opened first for the process.
    ct_test::Xvfb& xvfb_ = ct_test::process_xvfb();
    ct_test::SimPeer stage_{"sim_stage_motor", true};
    std::unique_ptr<ct_test::ControllerLauncher> controller_;
    std::string instrument_ = instrument();  // the controller's INI sections
    bool session_ = false;
    std::string data_;
    char network_[16] = "network";
    char* camera_names_[6] = {network_, nullptr, nullptr, nullptr, nullptr, nullptr};
    std::vector<KeywordHandler> refresh_handlers_;
};

}  // namespace scan_rig
