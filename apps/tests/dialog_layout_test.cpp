// The first window of every graphical program that starts without an image
// window, and the dialogs of their main buttons, read back from the X
// server: no two controls lie on each other and no label or button cuts its
// text. (LVQman's window needs its queue
// daemon: its tests check it.)

#include "program_session.hpp"

#include <sys/msg.h>

#include <cctype>

#include "ct_test/ctuser_base.hpp"
#include "ct_test/layout_check.hpp"
#include "ct_test/xwd.hpp"

namespace {

struct Program {
    const char* name;
    const char* title;  // of its first window
};

std::ostream& operator<<(std::ostream& out, const Program& p) {
    return out << p.name;
}

std::string lines(const std::vector<std::string>& all) {
    std::string out;
    for (const std::string& s : all) out += s + "\n";
    return out;
}

// The window's picture once it has settled: two screenshots in a row alike.
bool settled_picture(const std::string& display, unsigned long window, const std::string& dump,
                     const std::string& log, ct_test::XwdImage* image, std::string* error) {
    ct_test::XwdImage last;
    for (int i = 0; i < 50; i++) {
        if (!ct_test::grab_window(display, window, dump, log, image, error)) return false;
        if (i > 0 && image->width == last.width && image->height == last.height &&
            image->rgb == last.rgb)
            return true;
        last = *image;
    }
    *error = "the window kept changing";
    return false;
}

class FirstWindow : public regions_test::ProgramSession,
                    public testing::WithParamInterface<Program> {
  protected:
    FirstWindow() : ProgramSession(GetParam().name) {}
    void SetUp() override {
        ProgramSession::SetUp();
        if (HasFatalFailure()) return;
        // The task builder makes a message queue that the kill at the end
        // leaves behind: a key of this test's own, the queue removed after.
        queue_key_ = ct_test::unique_queue_key(0);
        env_.dir().setenv("LVQ_TASK_BUILDER_QUEUE_KEY", std::to_string(queue_key_));
    }
    void TearDown() override {
        ProgramSession::TearDown();
        if (const int id = msgget(queue_key_, 0); queue_key_ > 0 && id >= 0)
            msgctl(id, IPC_RMID, nullptr);
    }
    key_t queue_key_ = 0;
};

TEST_P(FirstWindow, ShowsEveryControlWhole) {
    start({}, false);
    const std::string id = find(GetParam().title);
    ASSERT_FALSE(id.empty()) << names() << output();
    const unsigned long window = std::stoul(id, nullptr, 0);
    const std::vector<std::string> faults = ct_test::layout_faults(xvfb_.display(), window);
    EXPECT_TRUE(faults.empty()) << lines(faults);
    // What the user sees: no text runs into the edge of its label or button.
    ct_test::XwdImage picture;
    std::string error;
    ASSERT_TRUE(settled_picture(xvfb_.display(), window, env_.file("window.xwd"),
                                env_.file("xwd.log"), &picture, &error))
        << error;
    const std::vector<std::string> seen =
        ct_test::screenshot_faults(xvfb_.display(), window, picture);
    EXPECT_TRUE(seen.empty()) << lines(seen);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, FirstWindow,
    testing::Values(Program{"Stitch", "Stitch"}, Program{"OtfForge", "Convert PSF to OTF"},
                    Program{"DorvinAnalysis", "Localization Image Analysis"},
                    Program{"DorvinReconstructionUI", "Localization Image Reconstruction"},
                    Program{"DorvinPsfGauge", "PSF Width"},
                    Program{"VortaSIReconstruction", "SI Reconstruction"},
                    Program{"Colocalization", "Colocalization Analysis"},
                    Program{"ChainForge", "Processing Task Builder"},
                    Program{"FrameReel", "Save As Movie"},
                    Program{"PrinterDesk", "Manage Printers"},
                    Program{"JitterGauge", "System Vibration Quantification"},
                    Program{"FlashtraceAnalysis", "Flashtrace Data Analysis"},
                    Program{"FrapStudio", "FRAP Data Analysis"},
                    Program{"RoiSketch", "Edit Polygon"}, Program{"EdgeBoost", "Edge Enhancement"},
                    Program{"PlaneResize", "Resample 2D"}),
    [](const testing::TestParamInfo<Program>& info) { return std::string(info.param.name); });

struct Dialog {
    const char* program;
    const char* title;   // of the program's first window
    const char* button;  // pressed there
    const char* dialog;  // the title of the window it opens
};

std::ostream& operator<<(std::ostream& out, const Dialog& d) {
    return out << d.program << " " << d.button;
}

class DialogFromButton : public regions_test::ProgramSession,
                         public testing::WithParamInterface<Dialog> {
  protected:
    DialogFromButton() : ProgramSession(GetParam().program) {}
};

TEST_P(DialogFromButton, ShowsEveryControlWhole) {
    start({}, false);
    ASSERT_FALSE(find(GetParam().title).empty()) << names() << output();
    click(GetParam().button);
    const std::string id = find(GetParam().dialog);
    ASSERT_FALSE(id.empty()) << names() << output();
    const std::vector<std::string> faults =
        ct_test::layout_faults(xvfb_.display(), std::stoul(id, nullptr, 0));
    EXPECT_TRUE(faults.empty()) << lines(faults);
}

INSTANTIATE_TEST_SUITE_P(
    MainButtons, DialogFromButton,
    testing::Values(
        Dialog{"Stitch", "Stitch", "More Options...", "More Stitch Options..."},
        Dialog{"OtfForge", "Convert PSF to OTF", "Additional Options...", "Additional Options"},
        Dialog{"DorvinAnalysis", "Localization Image Analysis", "Test Options...",
               "Localization Test Options"},
        Dialog{"DorvinAnalysis", "Localization Image Analysis", "Details...", "Region Details"},
        Dialog{"EdgeBoost", "Edge Enhancement", "Details...", "Region Details"}),
    [](const testing::TestParamInfo<Dialog>& info) {
        std::string name = std::string(info.param.program) + "_" + info.param.button;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

}  // namespace
