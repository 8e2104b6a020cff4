// Local control of the real controller from its console keyboard (a
// pseudo-terminal the test types on), with emulated motors: stage steps and
// jump sizes, LOCAL and REMOTE, and the quit question.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <chrono>
#include <memory>
#include <string>

#include "ct_test/controller_ini.hpp"
#include "ct_test/controller_launcher.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"

namespace {

struct Position {
    double x = 0, y = 0, z = 0;
};

class KeyboardSession : public ::testing::Test {
  protected:
    void start(const std::string& keypad = "") {
        launcher_ = std::make_unique<ct_test::ControllerLauncher>(dir_.file("root"));
        ct_test::ControllerOptions options;
        options.console_pty = true;
        options.microscope_keys = "Quietstep System = 0";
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

}  // namespace
