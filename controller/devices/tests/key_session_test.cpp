// Local control of the real controller from its console keyboard (a
// pseudo-terminal the test types on), with emulated motors: stage steps and
// jump sizes, LOCAL and REMOTE, and the quit question.

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <chrono>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <string>
#include <vector>

#include "ct_test/controller_ini.hpp"
#include "ct_test/controller_launcher.hpp"
#include "ct_test/keypad_sim.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"

namespace {

struct Position {
    double x = 0, y = 0, z = 0;
};

class KeyboardSession : public ::testing::Test {
  protected:
    void start(const std::string& keypad = "", const std::string& microscope = "") {
        launcher_ = std::make_unique<ct_test::ControllerLauncher>(dir_.file("root"));
        ct_test::ControllerOptions options;
        options.console_pty = true;
        options.microscope_keys = "Quietstep System = 0" + microscope;
        options.ini_sections =
            "[Stage Configuration]\nNumber of X Motors = 1\nNumber of Y Motors = 1\n"
            "Number of Z Motors = 1\n" +
            ct_test::ini::axis("X Axis Motor", "X", 1, 5000) +
            ct_test::ini::axis("Y Axis Motor", "Y", 2, 4000) +
            ct_test::ini::axis("Z Axis Motor", "Z", 3, 300) + keypad;
        ASSERT_TRUE(launcher_->start(options)) << launcher_->error();
        fd_ = ct_test::connect_loopback(launcher_->port());
        ASSERT_GE(fd_, 0);
        ASSERT_EQ(ct_test::init_handshake(fd_), "\\") << launcher_->errors();
        start_ = where();
    }
    // Quits from the console: ESC, ESC again answers the question, and "n"
    // keeps the stage where it is.
    void TearDown() override {
        if (fd_ >= 0) close(fd_);
        if (!launcher_) return;
        if (launcher_->type_keys("\x1b") && console_shows("Are you sure that you want to quit") &&
            launcher_->type_keys("\x1b") && console_shows("Retract XY stage motors (y/n)? ") &&
            launcher_->type_keys("n")) {
            EXPECT_NE(launcher_->wait_exit(std::chrono::seconds(20)), -1);
        }
        launcher_.reset();
    }
    std::string ask(const std::string& command) {
        EXPECT_TRUE(ct_test::send_all(fd_, command));
        return ct_test::read_frame(fd_);
    }
    Position where() {
        Position p;
        std::sscanf(ask("C;\\").c_str(), "%lf,%lf,%lf", &p.x, &p.y, &p.z);
        return p;
    }
    // Types `keys` and waits until the stage has moved by (dx, dy, dz) from
    // its start.
    bool moved_to(const std::string& keys, double dx, double dy, double dz) {
        if (!launcher_->type_keys(keys)) return false;
        return ct_test::wait_until([&] {
            Position p = where();
            return std::abs(p.x - start_.x - dx) < 1e-3 && std::abs(p.y - start_.y - dy) < 1e-3 &&
                   std::abs(p.z - start_.z - dz) < 1e-3;
        });
    }
    bool console_shows(const std::string& text) {
        return ct_test::wait_until(
            [&] { return launcher_->console().find(text) != std::string::npos; });
    }
    // Types "5" (each key is taken alone: the rest of the buffer is
    // dropped) and waits for the new size's line.
    bool next_size(const std::string& size) {
        const std::string line = "Current step size is " + size + " um...\n";
        size_t seen = count(launcher_->console(), line);
        if (!launcher_->type_keys("5")) return false;
        return ct_test::wait_until([&] { return count(launcher_->console(), line) > seen; });
    }
    static size_t count(const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }
    bool errors_show(const std::string& text) {
        return ct_test::wait_until(
            [&] { return launcher_->errors().find(text) != std::string::npos; });
    }
    ct_test::WorkDir dir_{"keys"};
    std::unique_ptr<ct_test::ControllerLauncher> launcher_;
    int fd_ = -1;
    Position start_;
};

TEST_F(KeyboardSession, StepsFollowTheJumpSizes) {
    start();
    EXPECT_TRUE(moved_to("8", 0, 50, 0)) << launcher_->console();
    EXPECT_TRUE(moved_to("\r", 0, 50, -0.5));
    EXPECT_TRUE(moved_to("6", 50, 50, -0.5));
    // Jump index 3 (400 um): Z steps by 1.5.
    for (const char* size : {"100.0", "200.0", "400.0"}) ASSERT_TRUE(next_size(size));
    EXPECT_TRUE(moved_to("+", 50, 50, 1.0));
    EXPECT_TRUE(moved_to("1", -350, -350, 1.0));
    // From the last size "5" wraps to the first.
    for (const char* size : {"800.0", "2250.0", "4500.0", "9000.0", "50.0"})
        ASSERT_TRUE(next_size(size));
    EXPECT_TRUE(moved_to("2", -350, -400, 1.0));
}

TEST_F(KeyboardSession, JumpSizesRepeatTheLastOneRead) {
    start("[Keypad]\nNumber of Jump Sizes = 4\nJump Sizes = 10, 20\n");
    EXPECT_TRUE(moved_to("8", 0, 10, 0));
    for (const char* size : {"20.0", "20.0", "20.0"}) ASSERT_TRUE(next_size(size));
    EXPECT_TRUE(moved_to("8", 0, 30, 0));
    ASSERT_TRUE(next_size("10.0"));
}

TEST_F(KeyboardSession, RemoteModeRefusesKeysAndEscAsksBeforeQuitting) {
    start();
    ASSERT_TRUE(launcher_->type_keys("\x1bOR"));  // F3
    ASSERT_TRUE(launcher_->type_keys("8"));
    ASSERT_TRUE(
        errors_show("Keyboard inactivated while in REMOTE mode.\n"
                    "Press F3 to switch to LOCAL mode.\n"))
        << launcher_->errors();
    ASSERT_TRUE(launcher_->type_keys("\x1bOR"));
    EXPECT_TRUE(moved_to("8", 0, 50, 0));
    ASSERT_TRUE(launcher_->type_keys("\x1b"));
    ASSERT_TRUE(console_shows("Are you sure that you want to quit (y/n)? "));
    ASSERT_TRUE(launcher_->type_keys("n"));
    ASSERT_TRUE(console_shows("Resuming normal operation...\n"));
    EXPECT_TRUE(moved_to("8", 0, 100, 0));
}

// The controller on a simulated Pro SE keypad with `jumps` as its jump
// sizes.
class KeypadSession : public KeyboardSession {
  protected:
    void start_keypad(const std::string& jumps) {
        ASSERT_TRUE(keypad_.start_model("prose")) << keypad_.error();
        ::setenv("MC770_HID_DIR", keypad_.folder().c_str(), 1);
        start("[Keypad]\nNumber of Jump Sizes = " + jumps, "\nKeypad Type = 4");
        ::unsetenv("MC770_HID_DIR");
        ASSERT_TRUE(console_shows("Opened Device: X-Keys Pro SE keypad...\n"))
            << launcher_->console();
    }
    // Waits until the console has shown the step size line of `size` more
    // often than `seen` times.
    bool size_shown(const std::string& size, size_t seen) {
        return ct_test::wait_until(
            [&] { return count(launcher_->console(), size_line(size)) > seen; });
    }
    static std::string size_line(const std::string& size) {
        return "Current step size is " + size + " um...\n";
    }
    ct_test::KeypadSim keypad_;
};

// The keypad's step-size key (code 394) stops at the last size where the
// console's "5" wraps.
TEST_F(KeypadSession, StepSizeKeyStopsAtTheLastSize) {
    start_keypad("3\nJump Sizes = 10 20 30\n");
    // Each press is held until the console shows its step size line.
    const std::string key = "key 4 5";
    for (const char* size : {"20.0", "30.0", "30.0"}) {
        const size_t seen = count(launcher_->console(), size_line(size));
        ASSERT_TRUE(keypad_.send(key + " down"));
        ASSERT_TRUE(size_shown(size, seen)) << launcher_->console();
        ASSERT_TRUE(keypad_.send(key + " up"));
    }
    EXPECT_TRUE(moved_to("8", 0, 30, 0));
    ASSERT_TRUE(next_size("10.0"));
}

// A key pressed and released at once is seen each time: the release is not
// lost while the controller acts on the press, so the next press counts.
TEST_F(KeypadSession, KeyPressedAndReleasedAtOnceActsEachTime) {
    start_keypad("6\nJump Sizes = 10 20 30 40 50 60\n");
    for (const char* size : {"20.0", "30.0", "40.0", "50.0", "60.0"}) {
        const size_t seen = count(launcher_->console(), size_line(size));
        ASSERT_TRUE(keypad_.send("key 4 5 down"));
        ASSERT_TRUE(keypad_.send("key 4 5 up"));
        ASSERT_TRUE(size_shown(size, seen)) << launcher_->console();
    }
}

// A step key steps while it is held, so also when let go at once; pressed
// again it steps again.
TEST_F(KeypadSession, StepKeyPressedAndReleasedAtOnceStepsEachTime) {
    start_keypad("1\nJump Sizes = 60\n");
    for (double y : {60.0, 120.0, 180.0}) {
        ASSERT_TRUE(keypad_.send("key 3 5 down"));  // Up: Y by the jump size
        ASSERT_TRUE(keypad_.send("key 3 5 up"));
        ASSERT_TRUE(ct_test::wait_until([&] { return where().y - start_.y >= y - 1e-3; })) << y;
    }
}

// With an operator SYSTEST repeats its rounds until ESC at the console or
// the client's abort byte; without the abort it would never answer.
TEST_F(KeyboardSession, SystemTestRunsUntilTheClientsAbort) {
    start();
    // The abort byte may arrive with the command: it waits in the framer.
    ASSERT_TRUE(ct_test::send_all(fd_, "SYSTEST;\\"));
    ASSERT_TRUE(ct_test::send_all(fd_, "X"));
    EXPECT_EQ(ct_test::read_frame(fd_, std::chrono::seconds(30)), "!\\");
    EXPECT_EQ(ask("SYNC,1;\\"), "\\");
}

// JOYCAL asked by the client, answered by the operator at the console.
TEST_F(KeyboardSession, JoystickCalibrationWritesItsFile) {
    ct_test::SimPeer joystick("sim_joystick");
    const std::string socket_path = joystick.folder() + "/js0";
    ASSERT_TRUE(joystick.start({"--socket", socket_path})) << joystick.error();
    ::setenv("MC770_JOYSTICK", socket_path.c_str(), 1);
    auto set = [&](int x, int y, int z) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
        bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        std::string line =
            "set " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z) + " 0\n";
        ok = ok && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        char answer[4] = {};
        ok = ok && ::read(fd, answer, 3) == 3;
        ::close(fd);
        return ok;
    };
    // An earlier, read-only calibration is kept aside when the new one is
    // saved.
    const std::string old_calibration =
        "X minimum= 0\nX maximum= 65535\nX center = 32768\n"
        "Y minimum= 0\nY maximum= 65535\nY center = 32768\n"
        "Z minimum= 0\nZ maximum= 65535\nZ center = 32768\n"
        "Number of divisions = 7\nNumber of inactive bins = 1\n";
    const std::string config = dir_.file("root") + "/config";
    ::mkdir(dir_.file("root").c_str(), 0755);
    ::mkdir(config.c_str(), 0755);
    ct_test::write_file(config + "/joycal_usb_rm.dat", old_calibration);
    ::chmod((config + "/joycal_usb_rm.dat").c_str(), 0444);
    start("[Joystick Configuration]\nType = 3\n");
    ::unsetenv("MC770_JOYSTICK");
    ASSERT_TRUE(ct_test::send_all(fd_, "JOYCAL;\\"));
    // Per axis: far one way, released, far the other way, released; Z
    // does not move.
    const int readings[3][4] = {
        {1000, 32000, 64000, 33000}, {2000, 32500, 63000, 32500}, {30000, 30000, 30000, 30000}};
    const std::string hold = " Hold the joystick position and press any key to continue.\n";
    const std::string release = "\n Release the joystick and press any key to continue.\n";
    size_t holds = 0, releases = 0;
    for (int a = 0; a < 3; ++a)
        for (int step = 0; step < 4; ++step) {
            const bool holding = step % 2 == 0;
            size_t& seen = holding ? holds : releases;
            ASSERT_TRUE(ct_test::wait_until([&] {
                return count(launcher_->console(), holding ? hold : release) > seen;
            })) << launcher_->console();
            ++seen;
            int v[3] = {32768, 32768, 30000};
            v[a] = readings[a][step];
            ASSERT_TRUE(set(v[0], v[1], v[2]));
            ASSERT_TRUE(launcher_->type_keys(" "));
        }
    ASSERT_TRUE(console_shows("Change the joystick resolution"));
    ASSERT_TRUE(launcher_->type_keys("y"));
    ASSERT_TRUE(console_shows("How many divisions (default=11, valid values=3-19)? "));
    ASSERT_TRUE(launcher_->type_keys("10\r"));
    ASSERT_TRUE(console_shows("How wide should the central, disabled region be"));
    ASSERT_TRUE(launcher_->type_keys("2\r"));
    ASSERT_TRUE(console_shows("Save the calibration results (yes/no)? "));
    ASSERT_TRUE(launcher_->type_keys("y"));
    const std::string file = launcher_->root() + "/config/joycal_usb_rm.dat";
    ASSERT_TRUE(console_shows("New joystick calibration saved in " + file)) << launcher_->console();
    EXPECT_EQ(ct_test::read_file(file),
              "X minimum= 1000\nX maximum= 64000\nX center = 32500\n"
              "Y minimum= 2000\nY maximum= 63000\nY center = 32500\n"
              "Z minimum= 0\nZ maximum= 65535\nZ center = 30000\n"
              "Number of divisions = 11\nNumber of inactive bins = 3\n");
    EXPECT_NE(launcher_->console().find("\n Assuming that the joystick has only XY.\n"),
              std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    std::vector<std::string> backups;
    if (DIR* d = ::opendir(config.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name).rfind("joycal_usb_rm.dat_", 0) == 0)
                backups.push_back(config + "/" + e->d_name);
        ::closedir(d);
    }
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(ct_test::read_file(backups[0]), old_calibration);
}

}  // namespace
