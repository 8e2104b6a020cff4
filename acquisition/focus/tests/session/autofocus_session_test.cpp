// The hardware autofocus in-process against the real mc770_lv with its
// emulated cameras, the simulated stage and wheels and the filter tables;
// the bright-field stack autofocus with a simulated PVCAM camera that sees
// the specimen from the stage's Z.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/ccd_record.h"
#include "core/keywords.h"
#include "ct_test/wait.hpp"
#include "formkit/dialog_hook.h"
#include "ct_test/process.hpp"
#include "ct_test/pvcam_sim.hpp"
#include "imwin/imfile.h"
#include "focus/focus.h"
#include "focus/focus_testing.h"
#include "scan_rig.hpp"
#include "stage/stage_keywords.h"

namespace {

const char* const kRefreshNames[] = {"^UPDATESTAGEGUI", "^UPDATEFILTERGUI", "^UPDATESETTINGSGUI",
                                     nullptr};

class AutofocusSession : public scan_rig::ScanRig {
  protected:
    AutofocusSession() : ScanRig("afs") {}
    void SetUp() override {
        ScanRig::SetUp();
        sink_ = env_.file("dialogs.txt");
        ASSERT_EQ(WMSetDialogHook(sink_.c_str()), 1);
        vResetFocusState();
        // The DIC positions: a polarizer named "POL" on the excitation
        // wheel and an analyzer of -50 nm on the emission wheel.
        replace(instrument_, "Filter Name = EX", "Filter Names = A B C D E F",
                "Filter Names = A B POL D E F");
        replace(instrument_, "Filter Name = EM", "Filter Values 1 = 450 525 590 670 510 620",
                "Filter Values 1 = 450 525 590 -50 510 620");
        ASSERT_NO_FATAL_FAILURE(prepare());
        ASSERT_NO_FATAL_FAILURE(start_instrument(kRefreshNames, 64, stage_options_));
        ASSERT_EQ(K3DStageInit(), 0);
    }
    void TearDown() override {
        vResetFocusState();
        WMSetDialogHook(nullptr);
        ScanRig::TearDown();
    }
    // Changes to the instrument before it starts.
    virtual void prepare() {}
    std::vector<std::string> stage_options_;
    // Replaces `from` by `to` in the first section after `after`.
    static void replace(std::string& ini, const char* after, const std::string& from,
                        const std::string& to) {
        const size_t at = ini.find(from, ini.find(after));
        ASSERT_NE(at, std::string::npos) << from;
        ini.replace(at, from.size(), to);
    }
    std::string dialogs() { return ct_test::read_file(sink_); }
    std::string sink_;
    // The client commands the controller logged after `skip` of them.
    std::vector<std::string> commands(size_t skip = 0) {
        std::vector<std::string> out = client_commands();
        if (skip >= out.size()) return {};
        return std::vector<std::string>(out.begin() + long(skip), out.end());
    }
    int run(const std::string& line) {
        CCDSendCommand(line.c_str(), 1);
        return *cmd_status;
    }
};

TEST_F(AutofocusSession, HardwareAutofocusThenThePositionAndARefusalGoesBack) {
    size_t before = commands().size();
    EXPECT_EQ(run("AUTOFOCUS 1,1.0,8.0,0,0"), 1)
        << link_test::RecordingUi::joined(link_test::ui().errors) << dialogs();
    std::vector<std::string> sent = commands(before);
    auto at = std::find(sent.begin(), sent.end(), "AUTOFOCUS,1,1.000,8.000,0,0.000");
    ASSERT_NE(at, sent.end()) << controller_->console();
    ASSERT_NE(at + 1, sent.end());
    EXPECT_EQ(*(at + 1), "C");

    // Camera 3 does not exist: the controller refuses.
    EXPECT_EQ(run("IC AZ,4.0,1"), 1);
    EXPECT_EQ(run("IC WFS"), 1);
    EXPECT_EQ(run("GETXYZ"), 1);
    ccdstruct->giCamNum = 3;
    before = commands().size();
    EXPECT_EQ(run("AUTOFOCUS 1,1.0,8.0,0,0"), -1);
    ccdstruct->giCamNum = 1;
    sent = commands(before);
    at = std::find(sent.begin(), sent.end(), "AUTOFOCUS,3,1.000,8.000,0,0.000");
    ASSERT_NE(at, sent.end()) << controller_->console();
    ASSERT_GE(sent.end() - at, 4);
    EXPECT_EQ(*(at + 1), "AZ,4.000,1");
    EXPECT_EQ(*(at + 2), "WFS");
    EXPECT_EQ((at + 3)->rfind("FILT,", 0), 0u) << *(at + 3);
}

// The stack files left in `folder` (one level of private folders).
std::vector<std::string> stacks_in(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.is_regular_file() && e.path().extension() == ".lv") out.push_back(e.path());
    return out;
}

// Camera 1 a simulated PVCAM camera that sees transparent specks from the
// stage's position, in focus at Z 10.5: no contrast there, most contrast
// one micrometre either side.
class BrightFieldSession : public AutofocusSession {
  protected:
    void prepare() override {
        const std::string state = env_.file("stage.state");
        stage_options_ = {"--state-file", state};
        replace(instrument_, "[Camera]",
                "[Camera]\nCamera Type = 99\n[Camera 2]\nCamera Type = 99\n",
                "[Camera]\nCamera Type = 12\n");
        camera_ = std::make_unique<ct_test::PvcamSim>();
        ASSERT_TRUE(camera_->start_with(
            "camera CoolSNAP HQ2\nchip HQ2-ICX285\nsensor 512 512\n"
            "scene bias=100 read=3 gain=1 specimen=phase focal=10.5 pixel=0.5 bright=100000 "
            "dof=1\n",
            {"--instant", "--stage-state", state}))
            << camera_->error();
    }
    std::unique_ptr<ct_test::PvcamSim> camera_;
};

TEST_F(BrightFieldSession, BrightFieldStackMovesToTheFocusFoundInTheStack) {
    // The filter tables read the DIC positions from the controller.
    ASSERT_STREQ(ccdstruct->exfiltername[2], "POL");
    ASSERT_EQ(ccdstruct->emwavelength[3], -50);
    const std::string tmp = env_.file("tmp");
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    env_.dir().setenv("LV_TMP", tmp);
    vSetAutofocusSettings(2, AF_METHOD_BRIGHTFIELD_STACK, 1.0f, 8.0f, 0.5f);
    EXPECT_EQ(run("IC AZ,10.0,1"), 1);
    EXPECT_EQ(run("IC WFS"), 1);
    EXPECT_EQ(run("GETXYZ"), 1);

    // At debug level the stack is kept.
    *iDebugFlag = 1;
    size_t before = commands().size();
    EXPECT_EQ(run("AUTOFOCUS 2,1.0,8.0,3,0.5"), 1) << dialogs();
    *iDebugFlag = 0;
    std::vector<std::string> sent = commands(before);
    auto scan = std::find_if(sent.begin(), sent.end(),
                             [](const std::string& c) { return c.rfind("CAM_SCANZWT,", 0) == 0; });
    ASSERT_NE(scan, sent.end()) << controller_->console();
    EXPECT_EQ(scan->rfind("CAM_SCANZWT,1,0,2,8,-1.0000,", 0), 0u) << *scan;
    const std::vector<std::string> kept = stacks_in(tmp);
    ASSERT_EQ(kept.size(), 1u);

    // The sections as floats, for the independent measure.
    int stream = 0, nx = 0, ny = 0, nz = 0, nw = 0, nt = 0, sequence = 0;
    ASSERT_EQ(IMOpen2(&stream, kept[0].c_str(), "ro"), 0);
    IMRtXY(stream, &nx, &ny);
    IMRtZWT(stream, &nz, &nw, &nt, &sequence);
    ASSERT_EQ(nz, 8);
    IMAlCon(stream, 1);
    std::vector<float> pixels(size_t(nx) * size_t(ny) * size_t(nz));
    for (int z = 0; z < nz; ++z) {
        IMPosnZWT(stream, z, 0, 0);
        ASSERT_EQ(IMRdSec(stream, pixels.data() + size_t(z) * nx * ny), 0);
    }
    IMClose(stream);
    const std::string raw = env_.file("stack.raw");
    {
        std::ofstream out(raw, std::ios::binary);
        out.write(reinterpret_cast<const char*>(pixels.data()),
                  std::streamsize(pixels.size() * sizeof(float)));
    }
    const std::string answer = env_.file("best.txt");
    ASSERT_EQ(ct_test::run_program({"/bin/sh", "-c",
                                    std::string("/usr/bin/python3 ") + FOCUS_TEST_SCRIPTS +
                                        "/stack_focus.py " + raw + " " + std::to_string(nx) + " " +
                                        std::to_string(ny) + " 8 > " + answer},
                                   env_.file("python.log")),
              0)
        << ct_test::read_file(env_.file("python.log"));
    std::string best = ct_test::read_file(answer);
    best = best.substr(0, best.find('\n'));
    auto move =
        std::find_if(scan, sent.end(), [](const std::string& c) { return c.rfind("AZ,", 0) == 0; });
    // Sections at 13.5 down to 6.5: the focal plane is section 3.
    ASSERT_EQ(best, "3") << ct_test::read_file(answer);
    char expected[64];
    std::snprintf(expected, sizeof expected, "AZ,%.4f,1", 10.0 + 3.5 - std::stoi(best) * 1.0 + 0.5);
    ASSERT_NE(move, sent.end()) << controller_->console() << dialogs();
    EXPECT_EQ(*move, expected);

    // Without debugging the private folder goes with the stack.
    std::filesystem::remove_all(std::filesystem::path(kept[0]).parent_path());
    EXPECT_EQ(run("AUTOFOCUS 2,1.0,8.0,3,0.5"), 1) << dialogs();
    EXPECT_TRUE(stacks_in(tmp).empty());
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

}  // namespace
