// A photo-kinetic experiment macro run by the work procedure against the
// real controller: mc770_lv with its emulated cameras, the simulated stage,
// I/O board and laser module on the test clock, in a session for the image
// buffers. Closing the file moves its time stamps so that the laser event
// the controller recorded is the time origin.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "camera/camera_module.h"
#include "camera/lvcam.h"
#include "controller_client/filter_tables.h"
#include "controller_client/pc_keywords.h"
#include "controller_client/pctalk.h"
#include "core/ccd_record.h"
#include "core/image_files.h"
#include "core/keywords.h"
#include "app/main_keywords.h"
#include "ct_test/arena_env.hpp"
#include "ct_test/controller_launcher.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/usbio_sim.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/xvfb.hpp"
#include "formkit/dialog_hook.h"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "controller_client/laser_module.h"
#include "laser_scan_env.hpp"
#include "link_fixture.hpp"
#include "macro/macro_program.h"
#include "macro/macro_run.h"
#include "core/macro_run_state.h"
#include "runutils/ct_run_utils.h"
#include "scan_rig.hpp"

namespace {

using namespace std::chrono_literals;
using link_test::RecordingUi;
using link_test::ui;

// Exposure 0.01 s, the lamp shutter, EX 0, EM 1, ND 0, laser 1 for 0.125 s
// without an event list; 2 pre- and 3 post-event images 0.125 s apart.
constexpr const char* kScan =
    "SCANPK 0.010000,2,0,3,0,1,0,0,1,-1.000,0.125000,0,3,1,2,3,1.000,0.250,4,0,0.125,1,0.000";

// The work procedure is called by the test's loop.
unsigned long add_timeout(unsigned long, void (*)(void*), void*) {
    ADD_FAILURE() << "the macro armed a time-out";
    return 1;
}
void remove_timeout(unsigned long) {}
void install_work_proc() {}
void remove_work_proc() {}
const MacroEventLoop kLoop = {add_timeout, remove_timeout, install_work_proc, remove_work_proc};

class PKRunSession : public scan_rig::ScanRig {
  protected:
    PKRunSession() : ScanRig("pkr") { instrument_ = laser_scan_test::instrument(); }
    void SetUp() override {
        ScanRig::SetUp();
        scan_rig::Start start;
        start.refresh = scan_rig::kRunRefresh;
        start.lasers = true;
        start.warm_lasers = {1};
        start.before_cameras = [] {
            ccdstruct->gfExposure = 0.5f;
            ccdstruct->iSaveLogFile = 1;
        };
        ASSERT_NO_FATAL_FAILURE(start_instrument(start));
        ASSERT_EQ(iPKControlLoadModuleInfo(), 0) << RecordingUi::joined(ui().warnings);
        vSetImageViewerProgram("");
        ASSERT_NO_FATAL_FAILURE(use_dialog_sink());
        vSetMacroEventLoop(&kLoop);
    }
    void TearDown() override {
        vSetMacroEventLoop(nullptr);
        vFreeMacroLists();
        ScanRig::TearDown();
    }
    // The warnings and errors shown, apart from the notice of a macro
    // without design lines.
    std::string problems() const { return dialogs(true); }
};

TEST_F(PKRunSession, ClosingTheFileMakesTheLaserEventTimeZero) {
    const std::string macro = env_.file("bleach.exp");
    ct_test::write_file(macro, std::string("OPF bleach\n") + kScan + "\nCLF\n");
    ASSERT_EQ(iRunExperimentMacro(macro.c_str()), 0) << problems();
    vStartPauseContinueExperiment(nullptr);
    ASSERT_TRUE(iGetMacroRunning()) << problems();
    ASSERT_TRUE(run_to_end(120s)) << problems() << controller_->console();
    EXPECT_EQ(problems(), "");
    // The line's exposure became the program's.
    EXPECT_FLOAT_EQ(ccdstruct->gfExposure, 0.01f);

    // The scan, then the question for its event's time, once.
    const std::vector<std::string> commands = client_commands();
    size_t scan = 0, asked = 0, asks = 0;
    for (size_t i = 0; i < commands.size(); ++i) {
        if (commands[i].rfind("CAM_SCANPK,", 0) == 0) scan = i;
        if (commands[i].rfind("GET_PK_EVENT,", 0) == 0) {
            asked = i;
            ++asks;
        }
    }
    ASSERT_EQ(asks, 1u) << controller_->console();
    EXPECT_EQ(commands[asked], "GET_PK_EVENT,0,1");
    EXPECT_GT(asked, scan);

    // The file's log names the shift; every stamp in the closed file moved
    // by it, and the log's "after" values are the file's.
    const std::string image = data_ + "/bleach_K3D.lv";
    const std::string log = ct_test::read_file(image + ".log");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m,
                                  std::regex("Flashtrace Scan Time Adjustment:\n"
                                             " +First Acquisition Time: +(-?[0-9.]+)\n"
                                             " +Time of PK Event: +(-?[0-9.]+)\n"
                                             " +Adjustment: +(-?[0-9.]+)\n")))
        << log;
    const double first = std::atof(m[1].str().c_str());
    const double event = std::atof(m[2].str().c_str());
    EXPECT_NEAR(std::atof(m[3].str().c_str()), event - first, 0.0011);
    ASSERT_EQ(IMOpen(7, image.c_str(), "ro"), 0) << image;
    int nz = 0, nw = 0, nt = 0, sequence = 0;
    IMRtZWT(7, &nz, &nw, &nt, &sequence);
    EXPECT_EQ(nt, 5);
    std::vector<double> stamps;
    for (int t = 0; t < nt; ++t) {
        double stamp = 0;
        ASSERT_EQ(IMRtExHdrValueZWT(7, 0, 0, t, 1, &stamp), 0) << t;
        stamps.push_back(stamp);
    }
    IMClose(7);
    const std::regex image_line("Image ([0-9]+) before: (-?[0-9.]+)  after: (-?[0-9.]+)\n");
    int lines = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), image_line);
         it != std::sregex_iterator(); ++it, ++lines) {
        const int n = std::atoi((*it)[1].str().c_str());
        ASSERT_GE(n, 1);
        ASSERT_LE(n, nt);
        const double before = std::atof((*it)[2].str().c_str());
        const double after = std::atof((*it)[3].str().c_str());
        EXPECT_NEAR(after, before - (event - first), 0.0021) << n;
        EXPECT_NEAR(stamps[size_t(n - 1)], after, 0.0011) << n;
    }
    EXPECT_EQ(lines, nt) << log;
    EXPECT_NEAR(first, stamps[0] + (event - first), 0.0021);
    // The event came between the 2 pre-event images and the post-event ones.
    EXPECT_LT(stamps[1], 0.0);
    EXPECT_GE(stamps[2], 0.0);
}

}  // namespace
