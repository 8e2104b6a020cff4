// The hardware autofocus in-process against the real mc770_lv with its
// emulated cameras, the simulated stage and wheels and the filter tables.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/ccd_record.h"
#include "core/keywords.h"
#include "ct_test/wait.hpp"
#include "formkit/dialog_hook.h"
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
        ASSERT_NO_FATAL_FAILURE(start_instrument(kRefreshNames, 64));
        ASSERT_EQ(K3DStageInit(), 0);
    }
    void TearDown() override {
        vResetFocusState();
        WMSetDialogHook(nullptr);
        ScanRig::TearDown();
    }
    std::string dialogs() { return ct_test::read_file(sink_); }
    std::string sink_;
    // The client commands the controller logged after `skip` of them.
    std::vector<std::string> commands(size_t skip = 0) {
        std::vector<std::string> out;
        const std::string console = controller_->console();
        const std::string mark = "Client command: ";
        for (size_t at = console.find(mark); at != std::string::npos;
             at = console.find(mark, at + 1)) {
            const size_t end = console.find('\n', at);
            out.push_back(console.substr(at + mark.size(), end - at - mark.size()));
        }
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

}  // namespace
