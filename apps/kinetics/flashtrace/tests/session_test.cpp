// The names the Flashtrace window derives from an image-window input, with
// a launched session under its own X server.

#include "monitor_session.hpp"

#include <string>

#include "flashtrace.hpp"
#include "formkit/dialog_hook.h"
#include "imwin/window.h"

namespace {

class FlashtraceSession : public monitor_test::MonitorSession {
  protected:
    // The dialog's form library keeps its display for the process.
    FlashtraceSession() : MonitorSession(monitor_test::ProcessXServer{}) {}
    void SetUp() override {
        MonitorSession::SetUp();
        if (HasFatalFailure()) return;
        env_.dir().setenv("LV_DATA", env_.home());
        WMSetDialogHook(env_.file("dialogs.txt").c_str());
    }
};

TEST_F(FlashtraceSession, WindowInputsGetTheLowestFreeWindowAndDerivedNames) {
    static char name[] = "FlashtraceAnalysis";
    char* argv[] = {name, nullptr};
    ASSERT_EQ(flashtrace::start(1, argv), 0);
    EXPECT_TRUE(formkit::read_dialog_texts(env_.file("dialogs.txt"), "POSTINFO").empty());
    ASSERT_NE(open_window(1, 16, 16), nullptr);
    ASSERT_NE(open_window(2, 16, 16), nullptr);
    IKAlFilename(1, 0, env_.file("cells.lv").c_str());
    PKAnalysisOptions& o = gsPKA_Options;

    o.ResultType = 0;
    std::snprintf(o.Input, flashtrace::kNameSize, "1");
    vNewInImage_cb(nullptr);
    EXPECT_STREQ(o.Output, "3");
    EXPECT_EQ(std::string(o.Log), env_.file("cells_PKA.log"));
    EXPECT_EQ(std::string(flashtrace::window().snapshot), env_.file("cells_PKA.jpg"));

    // A window without a file name: the data folder.
    std::snprintf(o.Input, flashtrace::kNameSize, "2");
    vNewInImage_cb(nullptr);
    EXPECT_STREQ(o.Output, "3");
    EXPECT_EQ(std::string(o.Log), env_.home() + "/PKA.log");
    EXPECT_EQ(std::string(flashtrace::window().snapshot), env_.home() + "/PKA.jpg");
}

}  // namespace
