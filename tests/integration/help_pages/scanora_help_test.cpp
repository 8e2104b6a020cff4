// The acquisition program's Help > On Window, pressed in the running program
// with the real controller, opens the help viewer on the program's page.
// The fixture first: it brings gtest ahead of Xlib, whose macros clash with it.
#include "program_fixture.hpp"

#include <string>

#include "ct_test/layout_check.hpp"
#include "page.hpp"

namespace {

using namespace program_test;

class ScanoraHelp : public ProgramTest {
  protected:
    void TearDown() override {
        // The viewer is the program's child; the programs stop it so.
        WMStopHelpProc();
        ProgramTest::TearDown();
    }
};

TEST_F(ScanoraHelp, OnWindowOpensTheViewerOnTheProgramsPage) {
    const std::string help = std::string(std::getenv("CT_STAGE")) + "/help";
    show_help::Page page;
    std::string error;
    ASSERT_TRUE(show_help::load_page(help + "/Scanora3D.html", help, &page, &error)) << error;
    start_controller();
    Program& p = program();
    const std::string dialogs = env_.file("scanora.dialogs");
    start(p, {"-d"}, "scanora",
          {{"WM_NAME_WINDOWS", "1"}, {"WM_NAME_CONTENTS", "1"}, {"WM_DIALOG_SINK", dialogs}});
    ASSERT_TRUE(registered(p, 60s)) << p.output();
    ASSERT_TRUE(ct_test::wait_until([&] { return p.printed("Starting main loop...\n"); }))
        << p.output();
    const std::string main = window("^K3DMain$", 60s);
    ASSERT_FALSE(main.empty()) << p.output();
    std::string menu;
    ASSERT_TRUE(ct_test::wait_until([&] { return !(menu = descendant(main, "Help")).empty(); }))
        << p.output();
    click(menu);
    const std::string item = window("^On Window$");
    ASSERT_FALSE(item.empty()) << p.output();
    click(item);
    const std::string shown = "text:" + page.text.substr(0, page.text.find('\n'));
    EXPECT_TRUE(ct_test::wait_until(
        [&] {
            for (const std::string& n : ct_test::window_names(xvfb_.display()))
                if (n.rfind(shown, 0) == 0) return true;
            return false;
        },
        30s))
        << "its dialogs:\n"
        << ct_test::read_file(dialogs);
}

}  // namespace
