// BLANKSCREEN in a running Scanora3D, typed into its command line: the whole
// root window reads back black and the keyboard is held; a key pressed with
// xdotool brings the main window back and frees the keyboard. A start-up
// macro's blank screen covers the main window mapped after it.

#include "program_fixture.hpp"
// (after gtest: Xlib's macros clash with it)
#include <X11/Xlib.h>

#include <cctype>

#include "ct_test/xwd.hpp"

namespace {

using namespace program_test;

class ScreenBlankProgram : public ProgramTest {
  protected:
    // The share of black pixels of the root window, or -1 without a dump.
    double black_share() {
        const std::string dump = env_.file("root.xwd");
        unlink(dump.c_str());
        if (ct_test::run_program({"/usr/bin/xwd", "-root", "-silent", "-out", dump},
                                 env_.file("xwd.out"), 20s) != 0)
            return -1;
        ct_test::XwdImage image;
        std::string error;
        if (!ct_test::read_xwd(dump, &image, &error) || image.rgb.empty()) return -1;
        size_t black = 0;
        for (uint32_t v : image.rgb) black += (v & 0xffffff) == 0;
        return double(black) / double(image.rgb.size());
    }
    // Whether another client may take the keyboard.
    bool keyboard_is_free() {
        Display* d = XOpenDisplay(xvfb_.display().c_str());
        if (!d) return false;
        const int rc = XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync,
                                     CurrentTime);
        XUngrabKeyboard(d, CurrentTime);
        XCloseDisplay(d);
        return rc == GrabSuccess;
    }
    // Types a command into the command line window (View > Command Line).
    void command(const std::string& line) {
        std::string entry = window("^K3DCommandLine$", 1s);
        if (entry.empty()) {
            const std::string main = window("^K3DMain$");
            xdotool({"windowfocus", "--sync", main, "key", "--clearmodifiers", "--delay", "150",
                     "F10", "Right", "Down", "Down", "Down", "Down", "Down", "Down", "Return"});
            entry = window("^K3DCommandLine$");
        }
        ASSERT_FALSE(entry.empty());
        xdotool({"windowfocus", "--sync", entry});
        xdotool({"type", line});
        xdotool({"key", "Return"});
    }
};

TEST_F(ScreenBlankProgram, CommandBlanksTheScreenUntilAKey) {
    start_controller();
    Program& p = program();
    start(p, {"-d"}, "blank",
          {{"WM_NAME_WINDOWS", "1"}, {"WM_DIALOG_SINK", env_.file("blank.dialogs")}});
    ASSERT_TRUE(registered(p, 60s)) << p.output();
    ASSERT_TRUE(ct_test::wait_until([&] { return p.printed("Starting main loop...\n"); }))
        << p.output();
    for (const char* word : {"BLANKSCREEN", "SETUP_RATIO", "SHOW_RATIO", "SCANZWT_SETUP_RATIO"})
        EXPECT_TRUE(p.printed(std::string("Registering keyword: ") + word + " ")) << word;
    ASSERT_LT(black_share(), 0.9);

    // Blanked: every pixel of the screen is black and the keyboard is held.
    ASSERT_NO_FATAL_FAILURE(command("BLANKSCREEN"));
    ASSERT_TRUE(ct_test::wait_until([&] { return black_share() == 1.0; }, 30s))
        << black_share() << p.output();
    EXPECT_FALSE(keyboard_is_free());

    // A key brings the main window back and frees the keyboard.
    xdotool({"key", "space"});
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            const double share = black_share();
            return share >= 0 && share < 0.9;
        },
        30s))
        << black_share();
    EXPECT_TRUE(ct_test::wait_until([&] { return keyboard_is_free(); }, 10s));
    EXPECT_FALSE(window("^K3DMain$").empty());
}

// Blanked by the start-up macro, the screen stays black while the main
// window is mapped after it, until a key.
TEST_F(ScreenBlankProgram, StartupMacroBlanksOverTheMainWindow) {
    start_controller();
    ct_test::write_file(env_.file("Scanora3D_Startup.exp"), "BLANKSCREEN\n");
    Program& p = program();
    start(p, {"-d"}, "blank",
          {{"WM_NAME_WINDOWS", "1"}, {"WM_DIALOG_SINK", env_.file("blank.dialogs")}});
    ASSERT_TRUE(registered(p, 60s)) << p.output();
    ASSERT_TRUE(ct_test::wait_until([&] { return p.printed("Starting main loop...\n"); }))
        << p.output();
    ASSERT_FALSE(window("^K3DMain$").empty());
    EXPECT_TRUE(ct_test::wait_until([&] { return black_share() == 1.0; }, 30s))
        << black_share() << p.output();
    EXPECT_FALSE(keyboard_is_free());

    xdotool({"key", "space"});
    EXPECT_TRUE(ct_test::wait_until(
        [&] {
            const double share = black_share();
            return share >= 0 && share < 0.9;
        },
        30s))
        << black_share();
    EXPECT_TRUE(ct_test::wait_until([&] { return keyboard_is_free(); }, 10s));
}

}  // namespace
