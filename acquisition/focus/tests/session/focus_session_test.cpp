// Focus hold and focus assist in-process against the real mc770_lv with the
// simulated focus-hold board, stage-motor controller and USB I/O board.

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "controller_client/pctalk.h"
#include "core/ccd_record.h"
#include "core/image_files.h"
#include "core/keywords.h"
#include "ct_test/controller_ini.hpp"
#include "ct_test/controller_launcher.hpp"
#include "ct_test/process.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/usbio_sim.hpp"
#include "ct_test/wait.hpp"
#include "focus/focus.h"
#include "focus/focus_testing.h"
#include "focus_fixture.hpp"
#include "imwin/session.h"
#include "core/macro_run_state.h"
#include "stage/stage_limits.h"
#include "stage/stage_points.h"

namespace focus_test {
namespace {

using ct_test::ini::axis;

// X and Y of a stage that holds a plate (+-60 mm by +-40 mm), Z +-300 um.
std::string stage() {
    // The last number of each axis is its half range in micrometres, so 60000 is the 60 mm of X.
    // ExitArchivesTheCalibrations needs these ranges, since it first requires that the stage can
    // hold a plate.
    return "[Stage Configuration]\nNumber of X Motors = 1\nNumber of Y Motors = 1\n"
           "Number of Z Motors = 1\n" +
           axis("X Axis Motor", "X", 1, 60000) + axis("Y Axis Motor", "Y", 2, 40000) +
           axis("Z Axis Motor", "Z", 3, 300);
}

// Each test gets its own three simulators, controller and link. The tests drive the client through
// keywords or button presses, then check the status messages and the commands the controller
// logged.
class FocusSession : public FocusFixture {
  protected:
    // The simulators come up before the controller, and the link is opened only once the
    // controller runs, because its port is known only then.
    void SetUp() override {
        FocusFixture::SetUp();
        ASSERT_TRUE(usbio_.start()) << usbio_.error();
        // The stage simulator and the focus-hold simulator get the same state file, so the board
        // can follow the stage's Z. The path lies in the stage simulator's folder, so that one
        // starts first.
        ASSERT_TRUE(stage_.start({"--state-file", state_file()})) << stage_.error();
        ASSERT_TRUE(focus_.start({"--stage-state", state_file()})) << focus_.error();
        controller_ = std::make_unique<ct_test::ControllerLauncher>(work().file("root"));
        ct_test::ControllerOptions o;
        o.args = {"-v"};
        o.microscope_keys = "Quietstep System = 103";
        o.ini_sections =
            "[MIC]\nChassis Model = 4\n" + stage() + "[Steadyline Auto Focus]\nType = 1\n";
        ASSERT_TRUE(controller_->start(o)) << controller_->error();
        set_transport("network", controller_->port());
        ASSERT_EQ(iPCInit("network"), 0) << link_test::RecordingUi::joined(link_test::ui().errors);
        vSetSLIOPresenceForTests(-1);
    }
    // GoogleTest calls this even after a fatal failure in SetUp, so controller_ may still be null.
    // The link is closed while the controller is still running.
    void TearDown() override {
        vPCCloseLink();
        if (controller_) controller_->stop();
        FocusFixture::TearDown();
    }
    std::string state_file() const { return stage_.folder() + "/stage.state"; }
    // Waits for the controller to log `command` as a client command.
    bool received(const std::string& command) {
        // Searches the whole console, so an equal command sent earlier in the test also counts.
        // The newline in the pattern makes the match reach the end of the line: "AZ,0.0,1" does
        // not match a logged "AZ,0.0,10".
        return ct_test::wait_until(
            [&] {
                return controller_->console().find("Client command: " + command + "\n") !=
                       std::string::npos;
            },
            std::chrono::seconds(20));
    }
    // The client commands the controller logged after `skip` of them.
    std::vector<std::string> commands(size_t skip = 0) {
        std::vector<std::string> out;
        const std::string console = controller_->console();
        const std::string mark = "Client command: ";
        for (size_t at = console.find(mark); at != std::string::npos;
             at = console.find(mark, at + 1)) {
            // If the last line has no newline yet, end is npos and substr simply takes the rest of
            // the text.
            const size_t end = console.find('\n', at);
            out.push_back(console.substr(at + mark.size(), end - at - mark.size()));
        }
        // Callers take commands().size() before an action and pass it as skip. With nothing new
        // logged this gives an empty list instead of an iterator past the end.
        if (skip >= out.size()) return {};
        return std::vector<std::string>(out.begin() + long(skip), out.end());
    }

    // Members are destroyed in reverse order, so the controller object goes before the simulators
    // it was started against.
    ct_test::UsbioSim usbio_;
    ct_test::SimPeer stage_{"sim_stage_motor"};
    ct_test::SimPeer focus_{"sim_focus_hold"};
    std::unique_ptr<ct_test::ControllerLauncher> controller_;
};

// The program log's text (the form library's log folder under HOME).
std::string program_log(const std::string& home) {
    std::string text;
    for (const auto& e : std::filesystem::recursive_directory_iterator(
             home, std::filesystem::directory_options::skip_permission_denied)) {
        const std::string name = e.path().filename();
        // The size test comes first because size() - 7 would wrap around for shorter names and
        // substr would throw. It also leaves out a file named just "log.txt".
        if (e.is_regular_file() && name.size() > 7 && name.substr(name.size() - 7) == "log.txt")
            text += ct_test::read_file(e.path());
    }
    return text;
}

TEST_F(FocusSession, UnitIsFoundAndCalibratedAtAMarkedPoint) {
    EXPECT_EQ(iIsSLIOPresent(), 1);
    EXPECT_NE(program_log(work().path()).find("Found SLIO Version: FH-SIM 1.0"), std::string::npos);

    // The step: the lens's depth of field at 500 nm, at least 0.2 um.
    set_lens(4711, "oil", 1.3);
    // The expected step is worked out separately in Python: 0.5 * 1.515 / 1.3 / 1.3 = 0.448, above
    // the 0.2 floor. The script writes no newline, so the text can be appended directly to the
    // expected command.
    const std::string step_file = work().file("step.txt");
    ASSERT_EQ(ct_test::run_program({"/usr/bin/python3", "-c",
                                    "import sys; na=1.3; rfi=1.515; "
                                    "open(sys.argv[1],'w').write('%.3f' % max(0.5*rfi/na/na, 0.2))",
                                    step_file},
                                   work().file("python.log")),
              0);
    const std::string step = ct_test::read_file(step_file);
    // Calibration is recorded on a stage point, so one has to be marked before SLFOCUS Calibrate;
    // entry 0 is then checked for its calibrated flag.
    ASSERT_EQ(iMarkPoint(), 1);
    ASSERT_EQ(giNumberStagePoints, 1);
    EXPECT_EQ(run("SLFOCUS Calibrate"), 1);
    EXPECT_TRUE(received("SLIO_SET,1," + step)) << controller_->console();
    EXPECT_EQ(gsStagePoint[0].calibrated, 1);
    ASSERT_FALSE(messages("status").empty());
    EXPECT_EQ(messages("status").back().rfind("SLFOCUS Calibrate took ", 0), 0u);

    // Away from the set point, maintenance moves back and the point follows.
    EXPECT_EQ(run("IC AZ,3.0,1"), 1);
    EXPECT_EQ(run("IC WFS"), 1);
    // Counted after the move has finished, so that sent[0] is the first command of Maintain and
    // not one of the move.
    const size_t before = commands().size();
    // The running flag is set just around the command and cleared before the checks, so a failed
    // assertion cannot leave it on for the next test.
    psMacroRunState()->running = 1;
    EXPECT_EQ(run("SLFOCUS Maintain,0.5,3"), 1);
    psMacroRunState()->running = 0;
    const std::vector<std::string> sent = commands(before);
    ASSERT_FALSE(sent.empty()) << controller_->console();
    EXPECT_EQ(sent[0], "SLIO_MAINTAIN,1,0.5000,3,0.5000");
    ASSERT_FALSE(messages("status").empty());
    // The correction is the next-to-last status line, as one more follows it. Only the start is
    // compared, because the measured amount varies.
    const std::string shown = messages("status")[messages("status").size() - 2];
    ASSERT_EQ(shown.rfind("Steadyline correction ", 0), 0u) << shown;
    EXPECT_NE(std::find(sent.begin(), sent.end(), "C"), sent.end());
    EXPECT_NE(std::find(sent.begin(), sent.end(), "CP,1"), sent.end());
    ASSERT_EQ(messages("point-note").size(), 1u);
    EXPECT_EQ(messages("point-note")[0].rfind("Steadyline correction ", 0), 0u);
}

// With a macro running, the maintain note goes into the log of the file of
// the point being visited, not into the other point's file.
TEST_F(FocusSession, MaintainNoteGoesIntoTheVisitedPointsLog) {
    ASSERT_EQ(iIsSLIOPresent(), 1);
    set_lens(4711, "oil", 1.3);
    ASSERT_EQ(iMarkPoint(), 1);
    EXPECT_EQ(run("SLFOCUS Calibrate"), 1);
    ASSERT_EQ(gsStagePoint[0].calibrated, 1);
    EXPECT_EQ(run("IC AZ,3.0,1"), 1);
    EXPECT_EQ(run("IC WFS"), 1);

    vResetImageFilesForTests();
    const std::string data = work().file("data");
    std::filesystem::create_directories(data);
    // Two open files with ids 1 and 2, entered at table indexes 0 and 1, so that a note written to
    // the wrong log would show up.
    for (int id : {1, 2}) {
        const std::string path = data + "/p" + std::to_string(id) + ".lv";
        ASSERT_NE(psCreateFileInfo(id, path.c_str(), "new", 1, 1, 1, 1), nullptr);
        giOpenFileTable[id - 1] = id;
    }
    giNumOpenFiles = 2;
    giNumOpenPoints = 2;
    // Visit entry 0 is the calibrated point and entry 1 the number after it. With current point
    // and file both 0, the note belongs to p1.lv.
    giPointVisitTable[0] = gsStagePoint[0].number;
    giPointVisitTable[1] = gsStagePoint[0].number + 1;
    giCurrentPoint = 0;
    giCurrentFile = 0;
    ccdstruct->iSaveLogFile = 1;
    ASSERT_NE(iSaveLogFile, nullptr);

    psMacroRunState()->running = 1;
    EXPECT_EQ(run("SLFOCUS Maintain,0.5,3"), 1);
    psMacroRunState()->running = 0;
    ccdstruct->iSaveLogFile = 0;
    // The log's name is the image path plus ".log". Both logs are read before the image file
    // records are reset, and the reset comes before the assertions so that a failure leaves no
    // records behind.
    const std::string visited = ct_test::read_file(data + "/p1.lv.log");
    const std::string other = ct_test::read_file(data + "/p2.lv.log");
    vResetImageFilesForTests();
    ASSERT_EQ(messages("point-note").size(), 1u);
    EXPECT_NE(visited.find(messages("point-note")[0] + "\n"), std::string::npos) << visited;
    EXPECT_NE(visited.find("Steadyline correction "), std::string::npos) << visited;
    EXPECT_EQ(other.find("Steadyline"), std::string::npos) << other;
}

// Kept at file level because the hook is a plain function without a context argument. The sweep
// test clears it before use.
std::vector<int> g_progress;
void cancel_after_progress() {
    g_progress.push_back(iGetPlateSweepProgress());
    // Done is pressed only once progress is above 0, so the sweep is really under way when it is
    // canceled. Calls at 0 are recorded and let it run on.
    if (iGetPlateSweepProgress() > 0) vPressPlateDone();
}

TEST_F(FocusSession, PlateSweepRunsAndDoneCancelsIt) {
    vHomeStageZ_cb(nullptr);
    EXPECT_TRUE(received("AZ,0.0,1"));
    const std::vector<std::string> home = commands();
    ASSERT_GE(home.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(home.end() - 3, home.end()),
              (std::vector<std::string>{"AZ,0.0,1", "WFS", "RP,Z"}));

    g_progress.clear();
    vSetFocusBetweenLinesHook(cancel_after_progress);
    vSetPlateSweepForTests(-40, 40, 0.5f);
    vPressPlateCalibrateFocus();
    EXPECT_TRUE(received("SLIO_ZSWEEP,-40.000,40.000,0.500,L0_P_all_M_slide"))
        << controller_->console();
    EXPECT_FALSE(g_progress.empty());
    EXPECT_EQ(iPlateSweepRunning(), 0);
    ASSERT_FALSE(messages("status").empty());
    EXPECT_EQ(messages("status").back().rfind("Focus Calibration canceled after ", 0), 0u)
        << controller_->console();
    // The link is in step again.
    EXPECT_EQ(run("IC C"), 1) << link_test::RecordingUi::joined(link_test::ui().errors);
}

TEST_F(FocusSession, FocusAssistOnAnAirLens) {
    set_lens(90, "air", 0.5);
    vHomeStageZ_cb(nullptr);
    // Counted after homing, so the list starts with the commands of the first button press.
    const size_t before = commands().size();
    vPressFocusAssistStart();
    vPollFocusAssistOnce();
    vPollFocusAssistOnce();
    // The same button stops the assist. The expected list shows the pairing: the Z move of 112.21
    // and SLIO_FINDFOCUS,1 on the first press, one SLIO_FF_VAL per poll, then SLIO_FINDFOCUS,0 and
    // the opposite move on the second.
    vPressFocusAssistStart();
    const std::vector<std::string> sent = commands(before);
    ASSERT_GE(sent.size(), 6u) << controller_->console();
    EXPECT_EQ(sent[0], "RZ,112.21,1");
    EXPECT_EQ(sent[1].rfind("SLIO_FINDFOCUS,1", 0), 0u) << sent[1];
    EXPECT_EQ(sent[2], "SLIO_FF_VAL");
    EXPECT_EQ(sent[3], "SLIO_FF_VAL");
    EXPECT_EQ(sent[4], "SLIO_FINDFOCUS,0");
    EXPECT_EQ(sent[5], "RZ,-112.21,1");
    EXPECT_GE(iGetFocusAssistValue(), 0);
    EXPECT_LE(iGetFocusAssistValue(), 100);
}

TEST_F(FocusSession, ExitArchivesTheCalibrations) {
    ASSERT_EQ(iStageCanHoldPlate(), 1);
    ASSERT_EQ(iIsSLIOPresent(), 1);
    EXPECT_EQ(run("PCEXIT"), 1);
    const char* folder = IWGetUserConfigDirectory();
    ASSERT_NE(folder, nullptr);
    const std::string copy =
        ct_test::read_file(std::string(folder) + "/mc770_lv_SLIO_Calibration.zip");
    const std::string original = ct_test::read_file(work().file("root/mc770_lv.zip"));
    // Two empty texts would compare equal, so the original must have content before the copy is
    // compared with it.
    EXPECT_FALSE(original.empty()) << controller_->console();
    EXPECT_EQ(copy, original);
}

}  // namespace
}  // namespace focus_test
