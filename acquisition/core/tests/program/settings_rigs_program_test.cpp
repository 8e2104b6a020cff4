// The settings dialog on rigs of their own: a true 16-bit camera (a
// simulated PVCAM camera behind the real controller), and a whole session
// run as the unprivileged user ctuser, where a folder's own permissions
// decide what the Files tab accepts.

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ct_test/ctuser_base.hpp"
#include "ct_test/pvcam_sim.hpp"
#include "settings_rig.hpp"

namespace {

using namespace settings_test;

// Camera 1 a simulated 16-bit PVCAM camera.
class SettingsOnA16BitCamera : public SettingsAndSnapshot {
  protected:
    void SetUp() override {
        SettingsAndSnapshot::SetUp();
        if (HasFatalFailure()) return;
        camera_ = std::make_unique<ct_test::PvcamSim>();
        ASSERT_TRUE(camera_->start_with(
            "camera Evolve 512\nchip EV-512\nsensor 512 512\nbits 16\nscene bias=100 read=3\n",
            {"--instant"}))
            << camera_->error();
        ASSERT_NO_FATAL_FAILURE(
            start_microscope(false, false, nullptr, "[Camera]\nCamera Type = 12\n"));
    }
    std::unique_ptr<ct_test::PvcamSim> camera_;
};

// "Convert to 2 byte signed integer" is refused on a 16-bit camera: the
// warning shows, the toggle turns off again (so a second click warns again)
// and the key stays 0.
TEST_F(SettingsOnA16BitCamera, SignedFilesAreRefused) {
    Program& p = program();
    start_program(p, "signed16");
    const Window dialog = settings_window();
    ASSERT_NE(dialog, 0u) << p.output();
    Display* display = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display, nullptr);
    ASSERT_TRUE(show_tab(display, dialog, "Files")) << p.output();
    XCloseDisplay(display);
    const auto flag = [] {
        int on = -1;
        IWGetConfigBoolean2("K3D_SAVE_SIGNED_16BIT", &on, 0);
        return on;
    };
    const auto warnings = [&] {
        int n = 0;
        for (const auto& d : formkit::read_dialog_records(sink_))
            n += d.first == "WARNING" &&
                 d.second == "You cannot use 2-byte Signed Integers\nwith a true 16-bit CCD camera";
        return n;
    };
    const std::string toggle = window("^Convert to 2 byte signed integer$");
    ASSERT_FALSE(toggle.empty()) << p.output();
    for (int click_count = 1; click_count <= 2; click_count++) {
        click(toggle);
        EXPECT_TRUE(ct_test::wait_until([&] { return warnings() == click_count; }, 30s))
            << click_count << "\n"
            << ct_test::read_file(sink_);
        EXPECT_EQ(flag(), 0) << click_count;
    }

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

}  // namespace
