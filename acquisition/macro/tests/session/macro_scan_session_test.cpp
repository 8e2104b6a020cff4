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
#include "camera/acq_commands.h"
#include "core/ccd_record.h"
#include "core/data_windows.h"
#include "core/image_files.h"
#include "core/keywords.h"
#include "app/main_keywords.h"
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
#include "imwin/window.h"
#include "link_fixture.hpp"
#include "scan_rig.hpp"
#include "macro/macro_program.h"
#include "macro/macro_run.h"
#include "core/macro_run_state.h"
#include "runutils/ct_run_utils.h"

namespace {

using namespace std::chrono_literals;

// Five planes 0.5 microns apart, two channels (EM 1 at 0.1 s, EM 2 at
// 0.2 s) varying fastest, one time point, saved into the current file.
constexpr const char* kScan = "1,0,1,5,0.5,1,0,2,0,1,0,0.1,1,0,1,1,2,0,0.2,1,0,1,1,0";

// The images the scan received, in order: one copy of the last image each
// time the current file gained a section.
struct Received {
    std::vector<std::vector<uint16_t>> frames;
    int sections = 0;
    std::function<void(int sections)> on_section;
};
Received received;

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

class MacroScanSession : public scan_rig::ScanRig {
  protected:
    MacroScanSession() : ScanRig("mss") {}
    void SetUp() override {
        received = Received{};
        work_proc_installs = 0;
        ScanRig::SetUp();
        // Every dialog of the form library goes to the sink file.
        ASSERT_NO_FATAL_FAILURE(use_dialog_sink());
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
        vFreeMacroLists();
        ScanRig::TearDown();
    }
    // The instrument at 512 x 512 with the keywords a run dispatches.
    void start() {
        ASSERT_NO_FATAL_FAILURE(start_instrument(scan_rig::kRunRefresh, 512));
        ASSERT_GE(*nemfilter, 3);
        ASSERT_EQ(K3DRegisterMainKeywords(), 1);
    }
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

// A scan that saves into the second file set after a plain OPF has nowhere
// to put its images: the run stops at the first refused save with its
// message and fails on the scan's line.
TEST_F(MacroScanSession, ARunWhoseImagesCannotBeSavedStopsAtTheFirstRefusal) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string scan = "SCANZWT 2" + std::string(kScan).substr(1);
    const std::string macro = env_.file("nowhere.exp");
    ct_test::write_file(macro, "OPF cells\n" + scan + "\nCLF\n");
    ASSERT_EQ(iRunExperimentMacro(macro.c_str()), 0) << dialogs();
    vStartPauseContinueExperiment(nullptr);
    ASSERT_TRUE(iGetMacroRunning()) << dialogs();
    testing::internal::CaptureStderr();
    const bool ended = run_to_end(120s);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended) << dialogs() << controller_->console();
    const std::string refusal = "WRT: current file number is invalid.\n";
    ASSERT_NE(said.find(refusal), std::string::npos) << said;
    EXPECT_EQ(said.find(refusal, said.find(refusal) + 1), std::string::npos) << said;
    EXPECT_EQ(dialogs(true), "WARNING: Macro failed on command:\n\n   \"" + scan + "\"\n");
    // The scan told the controller to stop, and the empty file is gone.
    EXPECT_NE(controller_->console().find("Aborting current operation with code X"),
              std::string::npos)
        << controller_->console();
    struct stat st {};
    EXPECT_NE(stat((data_ + "/cells_K3D.lv").c_str(), &st), 0);
}

// The user deletes the data-collection window while a run goes on: the
// end of the run opens it again on its number and then selects the
// wavelength of the start in it.
TEST_F(MacroScanSession, EndOfRunReopensADeletedDataWindowBeforeSelectingItsWavelength) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(K3DRegisterMainKeywords(), 1);
    static const char* const names[] = {"DROPWIN", nullptr};
    static const KeywordHandler handlers[] = {[](void*) { IKDeleteWin(DIS_WINDOW_FIRST, 1); },
                                              nullptr};
    ASSERT_EQ(K3DRegisterKeywords(ccdstruct, names, handlers), 1);
    ccdstruct->giDisplayImagesFlag = 1;
    sAutoDisplayMode.mode = 0;
    ASSERT_EQ(iChangeWindow(DIS_WINDOW_FIRST, 1), 1) << dialogs();
    ASSERT_EQ(iChangeWave(1, 1), 1) << dialogs();
    ASSERT_EQ(IWIsWinExist(DIS_WINDOW_FIRST), 1);

    const std::string macro = env_.file("drop.exp");
    ct_test::write_file(macro, "DROPWIN\n");
    ASSERT_EQ(iRunExperimentMacro(macro.c_str()), 0) << dialogs();
    vStartPauseContinueExperiment(nullptr);
    ASSERT_TRUE(iGetMacroRunning()) << dialogs();
    // The first call runs DROPWIN; the window is gone before the end.
    ASSERT_EQ(macro_wp(nullptr), 0);
    ASSERT_EQ(IWIsWinExist(DIS_WINDOW_FIRST), 0);
    ccdstruct->diswave = 0;
    // The commands report their window and wavelength on the standard output.
    ccdstruct->iDebugFlag = 1;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool ended = run_to_end(60s);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ccdstruct->iDebugFlag = 0;
    ASSERT_TRUE(ended) << dialogs();
    EXPECT_EQ(dialogs(true), "");
    EXPECT_EQ(err.find("Failed to re-open window"), std::string::npos) << err;
    EXPECT_EQ(IWIsWinExist(DIS_WINDOW_FIRST), 1);
    EXPECT_EQ(ccdstruct->diswid, DIS_WINDOW_FIRST);
    EXPECT_EQ(ccdstruct->diswave, 1);
    const size_t window_at = out.find("WID requested: 21\n");
    const size_t wave_at = out.find("Set Wave number to 1\n");
    ASSERT_NE(window_at, std::string::npos) << out;
    ASSERT_NE(wave_at, std::string::npos) << out;
    EXPECT_LT(window_at, wave_at) << out;
    vDeleteDisWindows();
}

}  // namespace
