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
#include "core/main_keywords.h"
#include "ct_test/arena_env.hpp"
#include "ct_test/controller_launcher.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/usbio_sim.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/xvfb.hpp"
#include "formkit/dialog_hook.h"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "kinetics/pk_control.h"
#include "laser_scan_env.hpp"
#include "link_fixture.hpp"
#include "macro/macro_program.h"
#include "macro/macro_run.h"
#include "macro/macro_run_state.h"
#include "runutils/ct_run_utils.h"

namespace {

using namespace std::chrono_literals;
using link_test::RecordingUi;
using link_test::ui;

const char* const kRefreshNames[] = {
    "^UPDATESTAGEGUI",    "^UPDATEFILTERGUI",     "^UPDATEIMGSTATSGUI",    "^UPDATESETTINGSGUI",
    "^UPDATERUNMACROGUI", "^SETRUNMACROGUISTATE", "^UPDATEEXPDESIGNFSIZE", nullptr};
void no_op(void*) {}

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

class PKRunSession : public link_test::LinkFixture {
  protected:
    PKRunSession() : env_("pkr") {}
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
        std::vector<KeywordHandler> handlers(7, no_op);
        handlers.push_back(nullptr);
        ASSERT_EQ(K3DRegisterKeywords(ccdstruct, kRefreshNames, handlers.data()), 1);
        // The chassis comes up; the lasers warm up after a power change.
        set_clock(1000);
        ASSERT_TRUE(ct_test::wait_until([&] {
            for (const std::string& t : module_.texts())
                if (t == "wse,1") return true;
            return false;
        }));
        set_clock(100000);
        char reply[PC_REPLY_SIZE];
        ASSERT_GE(iPCCommand("SET_LASER_POWER,1,50", reply, 1), 0);
        set_clock(110000);

        ccdstruct->gcCamNames = camera_names_;
        gcCamNames = camera_names_;
        ccdstruct->nx = ccdstruct->ny = 64;
        ccdstruct->giActiveBinning = 1;
        ccdstruct->giCamNum = 1;
        ccdstruct->gfExposure = 0.5f;
        ccdstruct->giDisplayImagesFlag = 0;
        ccdstruct->iCalcStats = 1;
        ccdstruct->iSaveLogFile = 1;
        ASSERT_EQ(K3DCamInit(), 0) << RecordingUi::joined(ui().errors) << controller_->console();
        ASSERT_EQ(iLoadFilterTables(), 1);
        ASSERT_EQ(K3DRegisterMainKeywords(), 1);
        ASSERT_EQ(iPKControlLoadModuleInfo(), 0) << RecordingUi::joined(ui().warnings);
        data_ = env_.file("data");
        ::mkdir(data_.c_str(), 0755);
        IWSetConfig("LV_DATA", data_.c_str());
        IWSetConfig("K3D_DATA", data_.c_str());
        vSetImageViewerProgram("");
        ASSERT_EQ(WMSetDialogHook(env_.file("dialogs.txt").c_str()), 1);
        vSetMacroEventLoop(&kLoop);
    }
    void TearDown() override {
        vSetMacroEventLoop(nullptr);
        WMSetDialogHook(nullptr);
        vFreeMacroLists();
        vSetWaitingLock(0);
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
    void set_clock(long ms) { ct_test::write_file(clock_, std::to_string(ms)); }
    // The warnings and errors shown, apart from the notice of a macro
    // without design lines.
    std::string problems() const {
        const std::string custom = "Experiment Macro has no Experiment Designer";
        std::string out;
        for (const auto& [kind, text] : formkit::read_dialog_records(env_.file("dialogs.txt")))
            if ((kind == "WARNING" || kind == "ERROR") && text.rfind(custom, 0) != 0)
                out += kind + ": " + text + "\n";
        return out;
    }
    // The client commands the controller logged, in order.
    std::vector<std::string> client_commands() {
        std::vector<std::string> out;
        const std::string console = controller_->console();
        const std::string mark = "Client command: ";
        for (size_t at = console.find(mark); at != std::string::npos;
             at = console.find(mark, at + 1)) {
            const size_t start = at + mark.size();
            out.push_back(console.substr(start, console.find('\n', start) - start));
        }
        return out;
    }
    bool run_to_end(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline)
            if (macro_wp(nullptr) != 0) return !iGetMacroRunning();
        return false;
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
