// The image math in a macro run by the work procedure against mc770_lv with
// its emulated camera, simulated stage and wheels: two exposures saved into
// one file, then RATIO, MULTIPLY and CMASS with each result saved into a
// file of its own, checked by an independent numpy reader; and the argument
// errors that fail the macro.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <string>

#include "core/ccd_record.h"
#include "core/keywords.h"
#include "app/main_keywords.h"
#include "ct_test/process.hpp"
#include "ct_test/wait.hpp"
#include "formkit/dialog_hook.h"
#include "imagemath/image_math.h"
#include "macro/macro_program.h"
#include "macro/macro_run.h"
#include "core/macro_run_state.h"
#include "stage/stage_points.h"
#include "scan_rig.hpp"

namespace {

using namespace std::chrono_literals;

// Runs whole macros through the scan rig and judges them from outside: by the saved files, the
// dialog texts, the controller's console and the stage-point count. The event-loop functions are
// stubs that never call back, so installing them drives no macro step; the tests start macros
// through run_macro. SetUp brings up the rig and the instrument and then registers the main
// keywords and the image math, while TearDown detaches the loop and frees the macro lists before
// the rig goes down.
unsigned long add_timeout(unsigned long, void (*)(void*), void*) {
    return 1;
}
void remove_timeout(unsigned long) {}
void install_work_proc() {}
void remove_work_proc() {}
const MacroEventLoop kLoop = {add_timeout, remove_timeout, install_work_proc, remove_work_proc};

class ImageMathSession : public scan_rig::ScanRig {
  protected:
    ImageMathSession() : ScanRig("ims") {}
    void SetUp() override {
        ScanRig::SetUp();
        // A fatal assertion inside a helper only leaves that helper; this wrapper makes it end
        // SetUp as well.
        ASSERT_NO_FATAL_FAILURE(use_dialog_sink());
        vSetImageViewerProgram("");
        vSetMacroEventLoop(&kLoop);
        ASSERT_NO_FATAL_FAILURE(start_instrument(scan_rig::kRunRefresh, 128));
        ASSERT_EQ(K3DRegisterMainKeywords(), 1);
        ASSERT_EQ(K3DMath(), 0);
        show_each_exposure();
    }
    void TearDown() override {
        vSetMacroEventLoop(nullptr);
        vFreeMacroLists();
        ScanRig::TearDown();
    }
    // The name follows the local date at the time of the call, with the year counted from 1900,
    // and the folder is the rig's data folder.
    std::string log_path() const {
        const time_t now = std::time(nullptr);
        struct tm local {};
        localtime_r(&now, &local);
        char name[64];
        std::snprintf(name, sizeof name, "/cm%02d%02d%02d.log", local.tm_mon + 1, local.tm_mday,
                      local.tm_year);
        return data_ + name;
    }
};

// Each result becomes the last image, so the commands chain: RATIO works on the two exposures,
// MULTIPLY on the ratio and the 0.1 exposure, and CMASS on the product.
TEST_F(ImageMathSession, RatioProductAndCentreOfMassMatchTheSavedImages) {
    ASSERT_TRUE(run_macro("math.exp",
                          "OPF pair\nCCD 0.3\nWRT\nCCD 0.1\nWRT\nCLF\n"
                          "OPF ratio\nRATIO\nWRT\nCLF\n"
                          "OPF product\nMULTIPLY 100,100,0.01\nWRT\nCLF\n"
                          "CMASS -1\nCMASS\n"))
        << dialogs() << controller_->console();
    EXPECT_EQ(dialogs(true), "");
    const std::string report = env_.file("reader.out");
    // The checker's exit status decides the test; its output goes to the report file, which is
    // shown when the status is not 0.
    EXPECT_EQ(ct_test::run_program(
                  {"/usr/bin/python3", IMAGE_MATH_CHECKER, data_ + "/pair_K3D.lv",
                   data_ + "/ratio_K3D.lv", data_ + "/product_K3D.lv", log_path(), "0.645"},
                  report, 60s),
              0)
        << ct_test::read_file(report);
}

TEST_F(ImageMathSession, ProductMarksThePositionOnlyAboveTheThreshold) {
    auto marks = [&] {
        const std::string log = controller_->console();
        int n = 0;
        // Stepping one character past each match keeps find from returning the same one again. The
        // console is counted from its start, so the total covers both macros.
        for (size_t at = 0; (at = log.find("Client command: MP", at)) != std::string::npos; at++)
            n++;
        return n;
    };
    const int points = giNumberStagePoints;
    // The macros differ only in the threshold. Two 16-bit values at this scale give at most about
    // 429484, well under 1000000.
    ASSERT_TRUE(run_macro("high.exp", "CCD 0.3\nCCD 0.1\nMULTIPLY 0,0,0.0001,1,1000000\n"))
        << dialogs();
    EXPECT_EQ(marks(), 0);
    EXPECT_EQ(giNumberStagePoints, points);
    ASSERT_TRUE(run_macro("low.exp", "CCD 0.3\nCCD 0.1\nMULTIPLY 0,0,0.0001,1,0\n")) << dialogs();
    // The console belongs to another process, so the command may show up there only after the
    // macro has ended.
    EXPECT_TRUE(ct_test::wait_until([&] { return marks() == 1; }, 10s)) << controller_->console();
    EXPECT_EQ(giNumberStagePoints, points + 1);
    EXPECT_EQ(dialogs(true), "");
}

TEST_F(ImageMathSession, ArgumentErrorsFailTheMacro) {
    const struct {
        const char* line;
        const char* error;
    } cases[] = {
        {"RATIO ab,cd", "Syntax error, use: RATIO OFFSET1,OFFSET2"},
        {"MULTIPLY 10,20",
         "Syntax error, use: MULTIPLY BACKGROUND1 BACKGROUND2 SCALE [MARK] [THRESHOLD]"},
    };
    for (const auto& c : cases) {
        // The two exposures give the command its images, leaving the arguments as the cause of
        // failure. The result of run_macro is not used; the dialogs tell the outcome.
        run_macro("bad.exp", std::string("CCD 0.1\nCCD 0.1\n") + c.line + "\nCCD 0.1\n");
        const std::string shown = dialogs(true);
        EXPECT_NE(shown.find(std::string("ERROR: ") + c.error), std::string::npos) << shown;
        // The failure message must quote the offending line exactly, which shows that the macro
        // stopped there and not at an exposure.
        EXPECT_NE(shown.find(std::string("Macro failed on command:\n\n   \"") + c.line + "\""),
                  std::string::npos)
            << shown;
    }
}

}  // namespace
