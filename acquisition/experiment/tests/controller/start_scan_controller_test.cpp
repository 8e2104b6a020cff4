// Start Scan's hardware checks against the real mc770_lv: the laser module
// (the simulated module on, locked or absent) and the Steadyline look-up
// table, which the controller finds by its sweep file. A refused run sends
// the controller nothing but the questions of the checks.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "controller_client/pc_keywords.h"
#include "controller_client/pctalk.h"
#include "core/ccd_record.h"
#include "core/image_files.h"
#include "ct_test/controller_launcher.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/usbio_sim.hpp"
#include "ct_test/wait.hpp"
#include "experiment/experiment_dialog.h"
#include "experiment/run_control.h"
#include "experiment_dialog_internal.hpp"
#include "focus/focus.h"
#include "formkit/dialog_hook.h"
#include "imwin/session.h"
#include "controller_client/laser_module.h"
#include "laser_scan_env.hpp"
#include "link_fixture.hpp"
#include "macro/macro_program.h"
#include "macro/macro_run.h"
#include "core/macro_run_state.h"
#include "toolutils/talvanutils.h"

namespace {

const char* const kLaserOff = "This experiment uses the Laser\nModule, but it appears to be Off.";
const char* const kLaserLocked =
    "This experiment uses the Laser\nModule, but it appears to be Locked.";
const char* const kNoTable =
    "Steadyline calibration information (LUT) for\nthe current Lens/Polychroic/Plate "
    "combination not found.\n\nChoose \"Calibrate Steadyline for plate scanning\"\nin the "
    "Scanora3D Settings Autofocus tab.";

enum class Module { on, locked, absent };

class StartScanChecks : public link_test::LinkFixture {
  protected:
    void start(Module module) {
        clock_ = work().file("clock");
        set_clock(0);
        work().setenv("MC770_TEST_CLOCK", clock_);
        ASSERT_TRUE(board_.start()) << board_.error();
        ASSERT_TRUE(stage_.start(
            {"--wheel", "4=6:0.3:0.1:2:5", "--wheel", "5=6:0.3:0.1:2", "--wheel", "6=6:0.3:0.1:2"}))
            << stage_.error();
        if (module == Module::locked) {
            ASSERT_TRUE(module_.start({"--not-ready"})) << module_.error();
        } else if (module == Module::on) {
            ASSERT_TRUE(module_.start()) << module_.error();
        }
        controller_ = std::make_unique<ct_test::ControllerLauncher>(work().file("root"));
        ct_test::ControllerOptions o;
        o.args = {"-v"};
        o.microscope_keys = "Quietstep System = 103\n";
        o.ini_sections = laser_scan_test::instrument();
        ASSERT_TRUE(controller_->start(o)) << controller_->error();
        set_transport("network", controller_->port());
        ASSERT_EQ(iPCInit("network"), 0) << controller_->errors();
        ASSERT_EQ(iPCRegisterKeywords(), 1);
        link_test::register_refresh_recorder();
        // The controller watches the chassis once its clock runs: a ready
        // module is switched to its first laser, one that is not ready is
        // asked and left alone.
        set_clock(1000);
        if (module == Module::on) {
            ASSERT_TRUE(ct_test::wait_until([&] { return module_sent("wse,1"); }));
        } else if (module == Module::locked) {
            ASSERT_TRUE(ct_test::wait_until([&] { return module_sent("ris"); }));
        }
        // The program reads the module at start-up, then follows the
        // controller's state poll, which reports a locked module as on and
        // locked.
        iPKControlLoadModuleInfo();
        iPCPollState();

        vResetMacroRunState();
        vResetExperimentDialogForTests();
        IWSetConfig(TalvanDataFolderKey(), work().path().c_str());
        sink_ = work().file("dialogs.txt");
        ASSERT_EQ(WMSetDialogHook(sink_.c_str()), 1);
        std::snprintf(gcDefaultMacroFile, CCD_MACRO_FILE_SIZE, "%s", work().file("m.exp").c_str());
        ct_test::write_file(gcDefaultMacroFile, "RECORD one\n");
        std::snprintf(experiment_dialog::image_file_buffer(), FILE_NAME_SIZE, "cells");
    }
    void TearDown() override {
        if (iGetMacroRunning()) vLeaveMacroRun();
        WMSetDialogHook(nullptr);
        vFreeMacroLists();
        vResetMacroRunState();
        vResetExperimentDialogForTests();
        LinkFixture::TearDown();
        if (controller_) {
            controller_->stop();
            EXPECT_EQ(controller_->errors().find("Sanitizer"), std::string::npos)
                << controller_->errors();
        }
    }
    void set_clock(long ms) { ct_test::write_file(clock_, std::to_string(ms)); }
    bool module_sent(const std::string& line) {
        for (const std::string& t : module_.texts())
            if (t == line) return true;
        return false;
    }
    std::vector<std::string> errors() const { return formkit::read_dialog_texts(sink_, "ERROR"); }
    void clear_dialogs() {
        WMSetDialogHook(nullptr);
        std::remove(sink_.c_str());
        WMSetDialogHook(sink_.c_str());
    }
    // The client commands the controller logged after `from` characters of
    // its console.
    std::vector<std::string> commands_after(size_t from) const {
        std::vector<std::string> lines;
        const std::string text = controller_->console().substr(from);
        const std::string mark = "Client command: ";
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
            const size_t begin = at + mark.size();
            lines.push_back(text.substr(begin, text.find('\n', begin) - begin));
        }
        return lines;
    }
    // Presses Start Scan with the macro using the laser module and, when
    // asked, the look-up table; the error boxes shown.
    std::vector<std::string> press(bool laser, bool table) {
        clear_dialogs();
        vResetMacroRunState();
        MacroRunState& s = *psMacroRunState();
        std::snprintf(s.macro_path, sizeof s.macro_path, "%s", gcDefaultMacroFile);
        psMacroRunState()->uses_laser = laser ? 1 : 0;
        psMacroRunState()->uses_slio_lut = table ? 1 : 0;
        iStartScan_cb(nullptr);
        return errors();
    }
    // A macro with the module is refused with `error` before anything is
    // sent; one without it starts.
    void expect_refused(const char* error) {
        const size_t seen = controller_->console().size();
        const size_t dispatched = link_test::refreshes().size();
        EXPECT_EQ(press(true, false), std::vector<std::string>{error}) << controller_->console();
        EXPECT_EQ(iGetMacroRunning(), 0);
        EXPECT_EQ(commands_after(seen), std::vector<std::string>{});
        EXPECT_EQ(link_test::refreshes().size(), dispatched) << "no macro command ran";
        EXPECT_EQ(press(false, false), std::vector<std::string>{});
        EXPECT_EQ(iGetMacroRunning(), 1);
    }
    std::string sweep_file() const {
        return controller_->root() + "/data/slio/" + cGetSLIOLutId() + "W.csv";
    }

    std::string clock_, sink_;
    ct_test::UsbioSim board_;
    ct_test::SimPeer stage_{"sim_stage_motor", false};
    ct_test::SimPeer module_{"sim_laser_module"};
    std::unique_ptr<ct_test::ControllerLauncher> controller_;
};

TEST_F(StartScanChecks, ALockedLaserModuleRefusesTheRun) {
    start(Module::locked);
    ASSERT_FALSE(HasFatalFailure());
    expect_refused(kLaserLocked);
}

TEST_F(StartScanChecks, AnAbsentLaserModuleReadsAsOff) {
    start(Module::absent);
    ASSERT_FALSE(HasFatalFailure());
    expect_refused(kLaserOff);
}

TEST_F(StartScanChecks, TheSteadylineTableMustBeOnTheController) {
    start(Module::on);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(iPKControlIsModuleOn(), 1);
    ASSERT_EQ(iPKControlIsLocked(), 0);
    // The module passes; the controller has no sweep for the combination,
    // and says so every time it is asked.
    for (int press_number = 1; press_number <= 2; ++press_number) {
        const size_t seen = controller_->console().size();
        EXPECT_EQ(press(true, true), std::vector<std::string>{kNoTable}) << press_number;
        EXPECT_EQ(iGetMacroRunning(), 0);
        EXPECT_EQ(commands_after(seen),
                  std::vector<std::string>{std::string("SLIO_LUT_FIND,") + cGetSLIOLutId()})
            << press_number;
    }
    // With the sweep file in the controller's data folder the run starts.
    ct_test::write_file(sweep_file(), "0,1,2,3,4,5,6,7,8,9,10\n");
    EXPECT_EQ(press(true, true), std::vector<std::string>{});
    EXPECT_EQ(iGetMacroRunning(), 1);
}

}  // namespace
