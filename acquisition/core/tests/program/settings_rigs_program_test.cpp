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
#include "ct_test/process.hpp"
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

// The whole session as ctuser: its own install base (the stage's programs,
// libraries and this test's configuration), home and dialog record; the
// session launcher, its session and Scanora3D all run as ctuser, with the
// session names of the test's arena environment (which removes what is left
// of them). The controller is the test's child: only TCP joins it to the
// program.
class SettingsAsCtuser : public SettingsAndSnapshot {
  protected:
    void SetUp() override {
        if (geteuid() != 0 || !getpwnam("ctuser")) {
            GTEST_SKIP() << "runs only as root with the user ctuser (scripts/setup makes it)";
        }
        ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
        pid_file_ = "/tmp/.K3D_PIDS_" + env_.user();
        ASSERT_TRUE(user_.ok());
        ASSERT_TRUE(user_.stage_libraries());
        for (const char* name : {"Scanora3D", "session_launcher", "Monitor", "VAULTEX_Connector"})
            ASSERT_TRUE(user_.stage_program(name)) << name << " is not staged";
        ASSERT_NO_FATAL_FAILURE(start_microscope());
        std::error_code ec;
        std::filesystem::copy(env_.base() + "/config", user_.base() + "/config",
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing,
                              ec);
        ASSERT_FALSE(ec) << ec.message();
        sink_ = user_.file("dialogs.txt");
        ct_test::write_file(sink_, "");
        user_.give(sink_);
        for (const auto& [name, value] :
             std::vector<std::pair<std::string, std::string>>{{"USER", env_.user()},
                                                              {"LOGNAME", env_.user()},
                                                              {"CT_SIZE", "64"},
                                                              {"LV_CONTROLLER_HOST", "127.0.0.1"},
                                                              {"DISPLAY", xvfb_.display()},
                                                              {"WM_NAME_WINDOWS", "1"},
                                                              {"WM_DIALOG_SINK", sink_}})
            user_.setenv(name, value);
        ASSERT_EQ(launcher("start"), 0) << ct_test::read_file(user_.file("launcher.log"));
        started_ = true;
    }
    void TearDown() override {
        for (Program& p : programs_) {
            if (p.pid > 0) {
                kill(p.pid, SIGKILL);
                ct_test::wait_child(p.pid, 10s);
            }
        }
        if (started_) {
            EXPECT_EQ(launcher("stop"), 0) << ct_test::read_file(user_.file("launcher.log"));
        }
        unlink(pid_file_.c_str());
        unlink(("/tmp/.Celestor_PIDS_" + env_.user()).c_str());
    }
    int launcher(const char* command) {
        const std::string log = user_.file("launcher.log");
        return user_.run([&] {
            return ct_test::run_program({user_.program("session_launcher"), command}, log);
        });
    }
    // Starts Scanora3D as ctuser and waits for its main loop.
    void start_as_ctuser(Program& p, const std::string& tag) {
        p.log = user_.file(tag + ".out");
        p.pid = user_.spawn({user_.program("Scanora3D"), "-d"}, p.log);
        ASSERT_GT(p.pid, 0);
        ASSERT_TRUE(registered(p, 60s)) << p.output();
        struct stat st;
        ASSERT_EQ(stat(("/proc/" + std::to_string(p.pid)).c_str(), &st), 0);
        ASSERT_EQ(st.st_uid, user_.uid());
        ASSERT_TRUE(ct_test::wait_until([&] { return p.printed("Starting main loop...\n"); }))
            << p.output();
    }
    // A setting of ctuser's session; "<none>" when it could not be read.
    std::string setting(const char* key) {
        const std::string out = user_.file("setting.txt");
        unlink(out.c_str());
        const int status = user_.run([&] {
            if (IWAttach() != 1) return 1;
            const char* value = IWGetConfig(key);
            ct_test::write_file(out, value ? value : "");
            IWDetach();
            return 0;
        });
        return status == 0 ? ct_test::read_file(out) : "<none>";
    }
    // Stores a setting in ctuser's session and user settings file.
    bool store(const char* key, const std::string& value) {
        return user_.run([&] {
            if (IWAttach() != 1) return 1;
            IWSetConfig(key, value.c_str());
            const int saved = IWSaveUserConfig();
            IWDetach();
            return saved == 0 ? 0 : 2;
        }) == 0;
    }
    // A folder of ctuser's with the mode `mode`.
    std::string folder_of_ctuser(const std::string& name, mode_t mode) {
        const std::string path = user_.file(name);
        if (mkdir(path.c_str(), 0700) != 0) return "";
        user_.give(path);
        chmod(path.c_str(), mode);
        return path;
    }

    ct_test::CtuserBase user_{"k3cu"};
    bool started_ = false;
};

// The Data folder field as ctuser: a folder of its own that it may write is
// stored; one of its own of mode 0500 is refused with the permissions text,
// the field shows the stored folder again and the setting stays.
TEST_F(SettingsAsCtuser, TheDataFolderFieldRefusesAFolderTheUserCannotWrite) {
    const std::string data = folder_of_ctuser("data", 0755);
    const std::string usable = folder_of_ctuser("usable", 0700);
    const std::string locked = folder_of_ctuser("locked", 0500);
    ASSERT_FALSE(data.empty() || usable.empty() || locked.empty());
    ASSERT_TRUE(store("LV_DATA", data));
    Program& p = program();
    ASSERT_NO_FATAL_FAILURE(start_as_ctuser(p, "ctuser"));
    const Window dialog = settings_window();
    ASSERT_NE(dialog, 0u) << p.output();
    Display* display = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display, nullptr);
    ASSERT_TRUE(show_tab(display, dialog, "Files")) << p.output();
    Box box;
    const Window field = box_of(display, dialog, "Data folder", box);
    ASSERT_NE(field, 0u);
    const std::string id = std::to_string(field);
    const auto run = [&](const std::vector<std::string>& a) { xdotool(a); };

    enter_text(id, usable);
    EXPECT_TRUE(ct_test::wait_until([&] { return setting("LV_DATA") == usable; }))
        << setting("LV_DATA") << "\n"
        << ct_test::read_file(sink_);

    enter_text(id, locked);
    EXPECT_TRUE(dialog_shown("ERROR", "You do not have appropriate permissions\nto use folder\n" +
                                          locked +
                                          "\n\nYou need Read, Write, and Execute permissions"))
        << ct_test::read_file(sink_);
    EXPECT_TRUE(ct_test::wait_until([&] { return field_text(display, id, run) == usable; }, 10s))
        << field_text(display, id, run);
    EXPECT_EQ(setting("LV_DATA"), usable);
    XCloseDisplay(display);

    ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
    EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
}

}  // namespace
