// Stage view keywords in the start-up macro of a running Scanora3D against
// the real mc770_lv: the trail cleared at the controller, the view shown
// after the thumbnails were cleared and the view restored.

#include <cctype>
#include <string>

#include "program_fixture.hpp"

namespace {

using namespace program_test;

class StageKeywordsProgram : public ProgramTest {};

TEST_F(StageKeywordsProgram, StartupMacroClearsTheTrailAtTheController) {
    start_controller();
    ct_test::write_file(env_.file("Scanora3D_Startup.exp"),
                        "CLEARSTAGETRAILS\nCLEARSTAGEGLYPHS\nRESTORE_STAGE_VIEW\n"
                        "MESSAGE cleared\n");
    Program& p = program();
    start(p, {"-d"}, "keywords", {{"WM_NAME_WINDOWS", "1"}});
    ASSERT_TRUE(press_return_on("question_popup")) << p.output();
    ASSERT_TRUE(
        ct_test::wait_until([&] { return p.printed("Updating Status Message: \"cleared\""); }, 90s))
        << p.output();
    EXPECT_TRUE(controller_logged({"Client command: CLRTRAIL"})) << controller_.console();
    // The view is still shown after the thumbnails went and the restore.
    std::string view;
    EXPECT_TRUE(ct_test::wait_until(
        [&] {
            view = xdotool({"search", "--onlyvisible", "--name", "^K3DStageView$"});
            return !view.empty() && std::isdigit(static_cast<unsigned char>(view[0]));
        },
        30s))
        << p.output();

    ASSERT_TRUE(registered(p, 60s)) << p.output();
    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

}  // namespace
