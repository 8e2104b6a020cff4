#pragma once
// The instrument of the in-process scan tests: a session for the image
// buffers on its own Xvfb, the simulated stage and wheels, mc770_lv with its
// emulated cameras, and the program's side of the link with the cameras, the
// filter tables and the main keyword table. With the lasers it adds the
// simulated I/O board and laser module and runs the controller on the test
// clock. Header-only: it needs the acquisition libraries of the test that
// includes it, and the link tests' fixture (link_fixture.hpp).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "camera/camera_module.h"
#include "camera/lvcam.h"
#include "controller_client/filter_tables.h"
#include "controller_client/pc_keywords.h"
#include "controller_client/pctalk.h"
#include "core/ccd_record.h"
#include "core/data_windows.h"
#include "core/image_files.h"
#include "core/keywords.h"
#include "app/main_keywords.h"
#include "formkit/dialog_hook.h"
#include "formkit/formkit.h"
#include "ct_test/arena_env.hpp"
#include "ct_test/controller_ini.hpp"
#include "ct_test/controller_launcher.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/usbio_sim.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/xvfb.hpp"
#include "imwin/session.h"
#include "link_fixture.hpp"
#include "macro/macro_program.h"
#include "macro/macro_run.h"
#include "core/macro_run_state.h"
#include "runutils/ct_run_utils.h"
#include "stage/stage_points.h"

namespace scan_rig {

// The refresh keywords a scan dispatches, and those a macro run adds.
inline const char* const kScanRefresh[] = {"^UPDATESTAGEGUI", "^UPDATEFILTERGUI",
                                           "^UPDATEIMGSTATSGUI", "^UPDATESETTINGSGUI", nullptr};
inline const char* const kRunRefresh[] = {
    "^UPDATESTAGEGUI",    "^UPDATEFILTERGUI",     "^UPDATEIMGSTATSGUI",    "^UPDATESETTINGSGUI",
    "^UPDATERUNMACROGUI", "^SETRUNMACROGUISTATE", "^UPDATEEXPDESIGNFSIZE", nullptr};

// Stage X, Y, Z and the EX, EM, ND wheels (six filters each) with two
// emulated cameras.
inline std::string instrument() {
    return ct_test::ini::stage_and_wheels("400 490 555 650 488 600", "450 525 590 670 510 620") +
           ct_test::ini::emulated_cameras();
}

inline void no_op(void*) {}

// Where the image files' messages go: each kind into its list, or nowhere
// when null. Every question is answered yes, a file name is never asked.
struct Messages {
    std::vector<std::string>* errors = nullptr;
    std::vector<std::string>* warnings = nullptr;
    std::vector<std::string>* logs = nullptr;
};
inline Messages& files_messages() {
    static Messages messages;
    return messages;
}
inline void use_image_files_ui(const Messages& messages) {
    files_messages() = messages;
    ImageFilesUi ui{};
    ui.confirm = [](const char*) { return 1; };
    ui.error = [](const char* t) {
        if (files_messages().errors) files_messages().errors->emplace_back(t);
    };
    ui.warning = [](const char* t) {
        if (files_messages().warnings) files_messages().warnings->emplace_back(t);
    };
    ui.info = [](const char*, int) {};
    ui.log = [](const char* t) {
        if (files_messages().logs) files_messages().logs->emplace_back(t);
    };
    ui.ask_name = [](char*, char*) { return 0; };
    vSetImageFilesUi(&ui);
    vSetImageViewerProgram("");
}

// The camera module's messages likewise (its posted notices are dropped).
inline Messages& camera_messages() {
    static Messages messages;
    return messages;
}
inline void use_camera_ui(const Messages& messages) {
    camera_messages() = messages;
    K3DCamUi ui{};
    ui.error = [](const char* t) {
        if (camera_messages().errors) camera_messages().errors->emplace_back(t);
    };
    ui.warning = [](const char* t) {
        if (camera_messages().warnings) camera_messages().warnings->emplace_back(t);
    };
    ui.post_info = [](const char*, int) {};
    ui.log = [](const char* t) {
        if (camera_messages().logs) camera_messages().logs->emplace_back(t);
    };
    vK3DCamSetUi(&ui);
}

// A scripted controller's answers about its one camera (1392 x 1040, 12
// bits) and the stage position; "" for any other frame.
inline std::string scripted_camera(const std::string& frame) {
    if (frame == "CAM_GETNUM;") return "1";
    if (frame == "CAM_GETINFO,1,3;")
        return "3,1392,1040,4,4,2,12,2,6.45,6.45,0.001,300.0,-60.0,60.0,\"Cam\",\"Chip\","
               "1,1.0,1,10000,-30.0,1";
    if (frame == "C;" || frame == "XC;") return "1.000,2.000,3.000";
    return "";
}

// One image of a scan's stream as the controller sends it: "1", the
// little-endian header, `width` x `height` pixels of `value` and the end
// byte "2".
inline std::string stream_image(int width, int height, uint16_t value) {
    std::string f(1, '1');
    std::string header(128, '\0');
    header[0] = char(width & 0xFF);
    header[1] = char(width >> 8);
    header[2] = char(height & 0xFF);
    header[3] = char(height >> 8);
    f += header;
    for (int i = 0; i < width * height; i++) {
        f += char(value & 0xFF);
        f += char(value >> 8);
    }
    return f + "2";
}

// How start_instrument brings the instrument up.
struct Start {
    const char* const* refresh = kScanRefresh;  // ends with NULL; every one does nothing
    int size = 64;                              // the cameras' width and height
    std::vector<std::string> stage_options;     // added to the wheels'
    // The I/O board and laser module on the test clock: the chassis comes up
    // and each of `warm_lasers` is set to 50 % and warms up before the
    // cameras open. The client's controller keywords are registered too.
    bool lasers = false;
    std::vector<int> warm_lasers;
    // Changes to the camera record before the cameras open.
    std::function<void()> before_cameras;
};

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
        // Forms made by an earlier test of this process watch for the end
        // of that test's session: this one's is theirs now.
        WMFollowSessionForTests();
        vLVCamReset();
        vK3DCamReset();
        vResetMacroRunState();
        vResetImageFilesForTests();
    }
    void TearDown() override {
        vSetImageFilesUi(nullptr);
        vK3DCamSetUi(nullptr);
        // The data windows and their streams belong to this test's session,
        // the marked points to its controller. The notices of the windows
        // deleted are handled now, so that none reaches the next test's
        // windows of the same numbers.
        if (session_) vDeleteDisWindows();
        WMProcEvent(0);
        giNumberStagePoints = 0;
        if (dialog_sink_) WMSetDialogHook(nullptr);
        vSetWaitingLock(0);
        vResetImageFilesForTests();
        vFreeFilterTables();
        vK3DCamReset();
        vLVCamReset();
        vResetMacroRunState();
        LinkFixture::TearDown();
        if (controller_) {
            controller_->stop();
            if (lasers_) {
                EXPECT_EQ(controller_->errors().find("Sanitizer"), std::string::npos)
                    << controller_->errors();
            }
        }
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
        Start start;
        start.refresh = refresh;
        start.size = size;
        start.stage_options = stage_options;
        start_instrument(start);
    }
    void start_instrument(const Start& start) {
        lasers_ = start.lasers;
        if (start.lasers) {
            clock_ = env_.file("clock");
            set_clock(0);
            env_.dir().setenv("MC770_TEST_CLOCK", clock_);
            ASSERT_TRUE(board_.start()) << board_.error();
        }
        std::vector<std::string> options = {"--wheel",       "4=6:0.3:0.1:2:5", "--wheel",
                                            "5=6:0.3:0.1:2", "--wheel",         "6=6:0.3:0.1:2"};
        options.insert(options.end(), start.stage_options.begin(), start.stage_options.end());
        ASSERT_TRUE(stage_.start(options)) << stage_.error();
        if (start.lasers) {
            ASSERT_TRUE(module_.start()) << module_.error();
        }
        controller_ = std::make_unique<ct_test::ControllerLauncher>(env_.file("mc770"));
        ct_test::ControllerOptions o;
        o.args = {"-v"};
        o.microscope_keys = "Quietstep System = 103";
        o.ini_sections = instrument_;
        ASSERT_TRUE(controller_->start(o)) << controller_->error();
        set_transport("network", controller_->port());
        ASSERT_EQ(iPCInit("network"), 0) << link_test::RecordingUi::joined(link_test::ui().errors);
        if (start.lasers) iPCRegisterKeywords();
        ASSERT_NO_FATAL_FAILURE(register_refresh(start.refresh));
        if (start.lasers) {
            // The chassis comes up; the lasers warm up after a power change.
            set_clock(1000);
            ASSERT_TRUE(ct_test::wait_until([&] { return module_sent("wse,1"); }));
            set_clock(100000);
            char reply[PC_REPLY_SIZE];
            for (int laser : start.warm_lasers)
                ASSERT_GE(iPCCommand(("SET_LASER_POWER," + std::to_string(laser) + ",50").c_str(),
                                     reply, 1),
                          0);
            set_clock(110000);
        }

        ccdstruct->gcCamNames = camera_names_;
        gcCamNames = camera_names_;
        ccdstruct->nx = ccdstruct->ny = start.size;
        ccdstruct->giActiveBinning = 1;
        ccdstruct->giCamNum = 1;
        ccdstruct->gfExposure = 0.01f;
        ccdstruct->giDisplayImagesFlag = 0;
        ccdstruct->iCalcStats = 1;  // as the program starts: the file headers carry the means
        if (start.before_cameras) start.before_cameras();
        if (HasFatalFailure()) return;
        ASSERT_EQ(K3DCamInit(), 0)
            << link_test::RecordingUi::joined(link_test::ui().errors) << controller_->console();
        ASSERT_EQ(iLoadFilterTables(), 1);
        ASSERT_EQ(K3DRegisterMainKeywords(), 1);

        data_ = env_.file("data");
        ::mkdir(data_.c_str(), 0755);
        IWSetConfig("LV_DATA", data_.c_str());
        IWSetConfig("K3D_DATA", data_.c_str());
    }

    // Registers the refresh keywords `names` (ending with NULL); every one
    // does nothing.
    void register_refresh(const char* const* names) {
        size_t count = 0;
        while (names[count]) ++count;
        refresh_handlers_.assign(count + 1, nullptr);
        for (size_t i = 0; i < count; ++i) refresh_handlers_[i] = no_op;
        ASSERT_EQ(K3DRegisterKeywords(ccdstruct, names, refresh_handlers_.data()), 1);
    }
    // The stage Z the controller reports.
    double stage_z() {
        EXPECT_EQ(CCDSendCommand("IC C", 1), 1)
            << link_test::RecordingUi::joined(link_test::ui().errors);
        double x = 0, y = 0, z = 0;
        EXPECT_EQ(std::sscanf(gcPCResponse, "%lf,%lf,%lf", &x, &y, &z), 3) << gcPCResponse;
        return z;
    }

    // Each exposure is shown (in data window 21), so the one before stays
    // the earlier image; one 0.645 um lens at magnification 1.
    void show_each_exposure() {
        ccdstruct->giDisplayImagesFlag = 1;
        ccdstruct->diswid = 21;
        ccdstruct->disstream = 21 + 64;
        ccdstruct->gfScopeMag = 1.0f;
        ccdstruct->giNumLenses = 1;
        ccdstruct->giActiveLens = 0;
        ccdstruct->gfPixSizes = one_lens_;
    }

    // The controller's test clock (lasers only), in milliseconds.
    void set_clock(long ms) { ct_test::write_file(clock_, std::to_string(ms)); }
    // Whether the laser module logged the line.
    bool module_sent(const std::string& line) const {
        for (const std::string& t : module_.texts())
            if (t == line) return true;
        return false;
    }
    bool controller_said(const std::string& text) const {
        return controller_->console().find(text) != std::string::npos;
    }
    // The client commands the controller logged, in order.
    std::vector<std::string> client_commands() const { return controller_->client_commands(); }

    // Every dialog of the form library goes to the test's sink file.
    void use_dialog_sink() {
        ASSERT_EQ(WMSetDialogHook(env_.file("dialogs.txt").c_str()), 1);
        dialog_sink_ = true;
    }
    // The dialogs shown, or only the warnings and errors among them but the
    // notice that a macro without design lines opens as a Custom experiment.
    std::string dialogs(bool only_problems = false) const {
        const std::string custom = "Experiment Macro has no Experiment Designer";
        std::string out;
        for (const auto& [kind, text] : formkit::read_dialog_records(env_.file("dialogs.txt")))
            if (!only_problems ||
                ((kind == "WARNING" || kind == "ERROR") && text.rfind(custom, 0) != 0))
                out += kind + ": " + text + "\n";
        return out;
    }
    // Runs the macro's work procedure until the run ends (bounded).
    bool run_to_end(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline)
            if (macro_wp(nullptr) != 0) return !iGetMacroRunning();
        return false;
    }
    // Writes the macro into the test's folder, starts it and runs it to its
    // end (bounded).
    bool run_macro(const std::string& name, const std::string& text) {
        const std::string macro = env_.file(name);
        ct_test::write_file(macro, text);
        if (iRunExperimentMacro(macro.c_str()) != 0) return false;
        vStartPauseContinueExperiment(nullptr);
        return run_to_end(std::chrono::seconds(120));
    }

    ct_test::ArenaEnv env_;
    // The toolkit keeps the display it opened first for the process.
    ct_test::Xvfb& xvfb_ = ct_test::process_xvfb();
    // The board's USB folder is the stage's and the laser module's as well,
    // whether or not the board runs.
    ct_test::UsbioSim board_;
    ct_test::SimPeer stage_{"sim_stage_motor", false};
    ct_test::SimPeer module_{"sim_laser_module"};
    std::unique_ptr<ct_test::ControllerLauncher> controller_;
    std::string instrument_ = instrument();  // the controller's INI sections
    bool session_ = false;
    bool lasers_ = false;
    bool dialog_sink_ = false;
    std::string data_, clock_;
    char network_[16] = "network";
    char* camera_names_[6] = {network_, nullptr, nullptr, nullptr, nullptr, nullptr};
    std::vector<KeywordHandler> refresh_handlers_;
    float one_lens_[1] = {0.645f};
};

}  // namespace scan_rig
