// An experiment macro run end to end: the macro file is loaded and checked,
// and the run's work procedure carries out OPF, SCANZWT and CLF through the
// real dispatcher against mc770_lv (emulated camera, simulated stage and
// wheels), in a session for the image buffers. The file it writes is
// checked by the program tests' independent reader against the images the
// scan received.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "camera/camera_module.h"
#include "camera/lvcam.h"
#include "camera/scan_zwt.h"
#include "controller_client/filter_tables.h"
#include "controller_client/pc_keywords.h"
#include "controller_client/pctalk.h"
#include "core/ccd_record.h"
#include "core/image_files.h"
#include "core/keywords.h"
#include "ct_test/arena_env.hpp"
#include "ct_test/controller_ini.hpp"
#include "ct_test/controller_launcher.hpp"
#include "ct_test/process.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/xvfb.hpp"
#include "formkit/dialog_hook.h"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "link_fixture.hpp"
#include "macro/macro_program.h"
#include "macro/macro_run.h"
#include "macro/macro_run_state.h"
#include "runutils/ct_run_utils.h"

namespace {

using namespace std::chrono_literals;

// Five planes 0.5 microns apart, two channels (EM 1 at 0.1 s, EM 2 at
// 0.2 s) varying fastest, one time point, saved into the current file.
constexpr const char* kScan = "1,0,1,5,0.5,1,0,2,0,1,0,0.1,1,0,1,1,2,0,0.2,1,0,1,1,0";

std::string instrument() {
    return ct_test::ini::stage_and_wheels("400 490 555 650 488 600", "450 525 590 670 510 620") +
           ct_test::ini::emulated_cameras();
}

// The images the scan received, in order: one copy of the last image each
// time the current file gained a section.
struct Received {
    std::vector<std::vector<uint16_t>> frames;
    int sections = 0;
    std::function<void(int sections)> on_section;
};
Received received;

void no_op(void*) {}
const char* const kGuiNames[] = {
    "^UPDATESTAGEGUI",    "^UPDATEFILTERGUI",     "^UPDATEIMGSTATSGUI",    "^UPDATESETTINGSGUI",
    "^UPDATERUNMACROGUI", "^SETRUNMACROGUISTATE", "^UPDATEEXPDESIGNFSIZE", nullptr};
const KeywordHandler kGuiHandlers[] = {no_op, no_op, no_op, no_op, no_op, no_op, no_op, nullptr};

// The runner puts its work procedure back through this seam; the test's
// loop calls it.
int work_proc_installs = 0;
unsigned long add_timeout(unsigned long, void (*)(void*), void*) {
    ADD_FAILURE() << "the plain macro armed a time-out";
    return 1;
}
void remove_timeout(unsigned long) {}
void install_work_proc() {
    ++work_proc_installs;
}
void remove_work_proc() {}
const MacroEventLoop kLoop = {add_timeout, remove_timeout, install_work_proc, remove_work_proc};

void capture_frame() {
    FileInfo* file = psFindFileInfo(FILE_ID_CURRENT);
    if (!file || file->framesSaved <= received.sections || !gwLastPic || !nx || !ny) return;
    received.sections = file->framesSaved;
    received.frames.emplace_back(gwLastPic, gwLastPic + size_t(*nx) * size_t(*ny));
    if (received.on_section) received.on_section(received.sections);
}

class MacroScanSession : public link_test::LinkFixture {
  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        received = Received{};
        work_proc_installs = 0;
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
        // Every dialog of the form library goes to the sink file.
        ASSERT_EQ(WMSetDialogHook(env_.file("dialogs.txt").c_str()), 1);
        ScanZWTUi scan_ui{};
        scan_ui.status = [](const char*) {};
        scan_ui.process_events = capture_frame;
        vScanZWTSetUi(&scan_ui);
        vSetImageViewerProgram("");
        vSetMacroEventLoop(&kLoop);
    }
    void TearDown() override {
        vSetMacroEventLoop(nullptr);
        vScanZWTSetUi(nullptr);
        WMSetDialogHook(nullptr);
        vFreeMacroLists();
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
    }
    // The stage, the controller and the program's side of the link with the
    // keywords a run dispatches.
    void start() {
        ASSERT_TRUE(stage_.start(
            {"--wheel", "4=6:0.3:0.1:2:5", "--wheel", "5=6:0.3:0.1:2", "--wheel", "6=6:0.3:0.1:2"}))
            << stage_.error();
        controller_ = std::make_unique<ct_test::ControllerLauncher>(env_.file("mc770"));
        ct_test::ControllerOptions o;
        o.args = {"-v"};
        o.microscope_keys = "Quietstep System = 103";
        o.ini_sections = instrument();
        ASSERT_TRUE(controller_->start(o)) << controller_->error();
        set_transport("network", controller_->port());
        ASSERT_EQ(iPCInit("network"), 0) << link_test::RecordingUi::joined(link_test::ui().errors);
        ASSERT_EQ(K3DRegisterKeywords(ccdstruct, kGuiNames, kGuiHandlers), 1);

        ccdstruct->gcCamNames = camera_names_;
        gcCamNames = camera_names_;
        ccdstruct->nx = ccdstruct->ny = 512;
        ccdstruct->giActiveBinning = 1;
        ccdstruct->giCamNum = 1;
        ccdstruct->gfExposure = 0.01f;
        ccdstruct->giDisplayImagesFlag = 0;
        ASSERT_EQ(K3DCamInit(), 0)
            << link_test::RecordingUi::joined(link_test::ui().errors) << controller_->console();
        ASSERT_EQ(iLoadFilterTables(), 1);
        ASSERT_GE(*nemfilter, 3);
        ASSERT_EQ(K3DRegisterImageFileKeywords(), 1);
        ASSERT_EQ(K3DRegisterMacroKeywords(), 1);

        data_ = env_.file("data");
        ::mkdir(data_.c_str(), 0755);
        IWSetConfig("LV_DATA", data_.c_str());
        IWSetConfig("K3D_DATA", data_.c_str());
    }
    double stage_z() {
        EXPECT_EQ(CCDSendCommand("IC C", 1), 1)
            << link_test::RecordingUi::joined(link_test::ui().errors);
        double x = 0, y = 0, z = 0;
        EXPECT_EQ(std::sscanf(gcPCResponse, "%lf,%lf,%lf", &x, &y, &z), 3) << gcPCResponse;
        return z;
    }
    // The dialogs shown, or only the warnings and errors among them.
    std::string dialogs(bool only_problems = false) const {
        std::string out;
        for (const auto& [kind, text] : formkit::read_dialog_records(env_.file("dialogs.txt")))
            if (!only_problems || kind == "WARNING" || kind == "ERROR")
                out += kind + ": " + text + "\n";
        return out;
    }
    // Runs the work procedure until the run ends (bounded).
    bool run_to_end(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (macro_wp(nullptr) != 0) return !iGetMacroRunning();
        }
        return false;
    }

    ct_test::ArenaEnv env_{"mss"};
    ct_test::Xvfb xvfb_;
    ct_test::SimPeer stage_{"sim_stage_motor", true};
    std::unique_ptr<ct_test::ControllerLauncher> controller_;
    bool session_ = false;
    std::string data_;
    char network_[16] = "network";
    char* camera_names_[6] = {network_, nullptr, nullptr, nullptr, nullptr, nullptr};
};

TEST_F(MacroScanSession, WorkProcedureRunsTheScanIntoTheImageFile) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(CCDSendCommand("IC AZ,100,1", 1), 1);
    const double z0 = stage_z();

    const std::string macro = env_.file("zstack.exp");
    ct_test::write_file(
        macro, std::string("# five planes, two channels\nOPF cells\nSCANZWT ") + kScan + "\nCLF\n");
    ASSERT_EQ(iRunExperimentMacro(macro.c_str()), 0) << dialogs();
    EXPECT_EQ(psMacroRunState()->planned_pictures, 10);
    EXPECT_EQ(*giNumZSecs, 5);
    EXPECT_EQ(*giNumWaves, 2);
    EXPECT_EQ(*giNumTimes, 1);

    vStartPauseContinueExperiment(nullptr);
    ASSERT_TRUE(iGetMacroRunning()) << dialogs();
    EXPECT_EQ(work_proc_installs, 1);
    ASSERT_TRUE(run_to_end(120s)) << dialogs() << controller_->console();
    EXPECT_EQ(dialogs(true), "");
    EXPECT_EQ(iGetScanProgressCount(), 10);
    EXPECT_NEAR(stage_z(), z0, 0.01);

    // The images the scan received, and the file checked against them by
    // the reader of the program tests.
    ASSERT_EQ(received.frames.size(), 10u);
    const std::string frames = env_.file("frames.raw");
    {
        std::ofstream out(frames, std::ios::binary);
        for (const auto& f : received.frames)
            out.write(reinterpret_cast<const char*>(f.data()),
                      std::streamsize(f.size() * sizeof(uint16_t)));
    }
    std::ostringstream start_z;
    start_z.precision(9);
    start_z << z0;
    const std::string image = data_ + "/cells_K3D.lv";
    const std::string report = env_.file("reader.out");
    const int rc =
        ct_test::run_program({"/usr/bin/python3", SCAN_FILE_CHECKER, image, frames, start_z.str(),
                              std::to_string(emwavelength[1]), std::to_string(emwavelength[2])},
                             report, 60s);
    EXPECT_EQ(rc, 0) << ct_test::read_file(report);
}

// Cancel in the middle of the scan: the scan stops at the request, the run
// ends cancelled with the stage back at its start, and the file keeps the
// planes it got.
TEST_F(MacroScanSession, CancelDuringTheScanEndsTheRunAndKeepsTheSavedPlanes) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(CCDSendCommand("IC AZ,80,1", 1), 1);
    // The program's Z, as its state poll keeps it, is where a cancelled run
    // returns.
    ASSERT_EQ(CCDSendCommand("GETXYZ", 1), 1);
    ASSERT_NEAR(*zcoord, 80.0, 0.01);
    const double z0 = stage_z();
    const std::string macro = env_.file("cancel.exp");
    ct_test::write_file(macro, std::string("OPF cells\nSCANZWT ") + kScan + "\nCLF\n");
    ASSERT_EQ(iRunExperimentMacro(macro.c_str()), 0) << dialogs();
    received.on_section = [](int sections) {
        if (sections == 4) vCancelExperiment();
    };
    vStartPauseContinueExperiment(nullptr);
    ASSERT_TRUE(run_to_end(120s)) << dialogs() << controller_->console();
    EXPECT_EQ(dialogs(true), "");
    EXPECT_NE(dialogs().find("POSTINFO: The experiment has been canceled"), std::string::npos)
        << dialogs();
    EXPECT_NE(controller_->console().find("Aborting current operation with code X"),
              std::string::npos)
        << controller_->console();
    EXPECT_EQ(received.frames.size(), 4u);
    EXPECT_NEAR(stage_z(), z0, 0.01);

    const std::string image = data_ + "/cells_K3D.lv";
    ASSERT_EQ(IMOpen(7, image.c_str(), "ro"), 0) << image;
    int nz = 0, nw = 0, nt = 0, sequence = 0;
    IMRtZWT(7, &nz, &nw, &nt, &sequence);
    IMClose(7);
    // Channels fill first: four images are two planes of both channels.
    EXPECT_EQ(nz, 2);
    EXPECT_EQ(nw, 2);
    EXPECT_EQ(nt, 1);
}

}  // namespace
