// Every command word of the dispatcher, sent to the real mc770_lv over TCP
// with its largest and most negative integer arguments and with an empty
// argument, on the emulated cameras and the simulated stage-motor
// controller, I/O board, laser module, light engine and focus-hold board:
// after each, the controller still answers VERSION within 2 s. The abort
// byte follows each command, so that a service run the client may end ends;
// a run that does not end within 10 s, or a word that takes the controller
// down, fails.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ct_test/controller_ini.hpp"
#include "ct_test/controller_launcher.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/usbio_sim.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "mc770/com.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kVersionReply = "Instrument Controller Version ";

struct Received {
    std::string data;
    bool found = false;   // `end` arrived
    bool closed = false;  // the controller closed the connection
};

// Reads until `end` has arrived, the connection closes or `timeout` passes.
Received read_until(int fd, const std::string& end, std::chrono::milliseconds timeout) {
    Received r;
    const auto deadline = Clock::now() + timeout;
    std::vector<char> buf(65536);
    while (r.data.find(end) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return r;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return r;
        const ssize_t got = recv(fd, buf.data(), buf.size(), 0);
        if (got <= 0) {
            r.closed = true;
            return r;
        }
        r.data.append(buf.data(), static_cast<size_t>(got));
    }
    r.found = true;
    return r;
}

// True when `data` holds the reply frame `frame` itself, not the same text
// inside an event ("!!0,5,<text>\").
bool holds_reply(const std::string& data, const std::string& frame) {
    for (size_t at = data.find(frame); at != std::string::npos; at = data.find(frame, at + 1))
        if (at == 0 || data[at - 1] != ',') return true;
    return false;
}

// What the controller sent, printable, cut to its first and last bytes.
std::string shown(const std::string& data) {
    std::string out;
    for (char ch :
         data.size() > 400 ? data.substr(0, 200) + "..." + data.substr(data.size() - 200) : data) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F) {
            out += ch;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string instrument() {
    using ct_test::ini::axis;
    // Fast motors: a move across a whole axis or wheel takes milliseconds, so
    // that a wait longer than that is the controller's own.
    const int fast = 10000000;
    auto wheel = [](const char* section, const char* name, int channel, const char* type) {
        std::string text = ct_test::ini::wheel(section, name, channel, type);
        auto replace = [&](const std::string& from, const std::string& to) {
            text.replace(text.find(from), from.size(), to);
        };
        replace("Velocity Table = 40 40 40 40", "Velocity Table = 40000 40000 40000 40000");
        replace("Acceleration Table = 400 400 400 400",
                "Acceleration Table = 400000 400000 400000 400000");
        return text;
    };
    // The illuminator's motors take a tenth of the usual steps for a distance.
    std::string illuminator = ct_test::ini::illuminator(8, 13);
    for (size_t at; (at = illuminator.find("Steps per Revolution = 200\n")) != std::string::npos;)
        illuminator.replace(at, 26, "Steps per Revolution = 20");
    return "[Stage Configuration]\nNumber of X Motors = 1\nNumber of Y Motors = 1\n"
           "Number of Z Motors = 1\n" +
           axis("X Axis Motor", "X", 1, 5000, "", fast) +
           axis("Y Axis Motor", "Y", 2, 4000, "", fast) +
           axis("Z Axis Motor", "Z", 3, 300, "", fast) +
           "[Filter Wheel Configuration]\nNumber of ND Filter Wheels = 1\n"
           "Number of EX Filter Wheels = 1\nNumber of EM Filter Wheels = 1\n"
           "Number of EP Filter Wheels = 0\n" +
           wheel("Excitation Filter Wheel", "EX", 4, "10002") +
           wheel("Emission Filter Wheel", "EM", 5, "10003") +
           wheel("Neutral Density Filter Wheel", "ND", 6, "10001") +
           ct_test::ini::emulated_cameras() + illuminator +
           "[MIC]\nChassis Model = 4\n"
           // One shutter on the board: the shutter switching test's 20000
           // switches take one board exchange each.
           "[Shutter Configuration]\nNumber of Illumination Shutters = 1\n"
           "Number of Emission Shutters = 0\n"
           "[Illumination Shutter 1]\nShutter Name = Laser\nController Type = 4\nChannel = 1\n"
           "Light Source Type = 104\n"
           "[Laser Configuration]\nChassis Type = 3\nNumber Of Lasers = 2\n"
           "Number of Expander Positions = 2\n"
           "[Laser 1]\nChannel = 1\nName = Blue\nWavelength = 488\nMaximum Power (mw) = 40\n"
           "Minimum Power (pct) = 10\nPower Change Delay = 2\n"
           "[Laser 2]\nChannel = 3\nName = Red\nWavelength = 640\nMaximum Power (mw) = 20\n"
           "Minimum Power (pct) = 10\nPower Change Delay = 2\n"
           "[Solid State Illumination]\nType = 4\nControl Channel = 1\nTTL Port = 0\n"
           "[Steadyline Auto Focus]\nType = 1\n" +
           // Lamps without waits, so that a shutdown switches them off at once.
           ct_test::ini::emulated_lamp(1, "Arc") + "No Shutoff Time = 0\nNo Restrike Time = 0\n" +
           ct_test::ini::emulated_lamp(2, "Halogen") + "No Shutoff Time = 0\n";
}

class CommandSweep : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(board_.start()) << "sim_usbio did not start: " << board_.error();
        ASSERT_TRUE(engine_.start()) << "sim_light_engine did not start: " << engine_.error();
        engine_.bind_com_port(1);
        std::vector<std::string> stage_options = {
            "--state-file", stage_state(),   "--wheel", "4=6:0.3:0.1:2:5",
            "--wheel",      "5=6:0.3:0.1:2", "--wheel", "6=6:0.3:0.1:2"};
        // The illuminator's three motors and concentrator, in its tenth steps.
        for (const char* o : {"--full-step", "8=-50:150:-10:x", "--full-step", "9=-50:50:x:20",
                              "--full-step", "10=-50:150:-10:x", "--concentrator", "13"})
            stage_options.push_back(o);
        ASSERT_TRUE(stage_.start(stage_options))
            << "sim_stage_motor did not start: " << stage_.error();
        ASSERT_TRUE(focus_.start({"--stage-state", stage_state()}))
            << "sim_focus_hold did not start: " << focus_.error();
        ASSERT_TRUE(module_.start()) << "sim_laser_module did not start: " << module_.error();
        ASSERT_NO_FATAL_FAILURE(launch());
    }
    void TearDown() override {
        if (fd_ >= 0) close(fd_);
        launcher_.reset();
    }
    void launch() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        // A controller a word left running is not waited for long.
        if (launcher_) launcher_->stop(std::chrono::seconds(2));
        launcher_ = std::make_unique<ct_test::ControllerLauncher>(dir_.file("root"));
        ct_test::ControllerOptions o;
        o.microscope_keys = "Quietstep System = 103\nNumber of Lamps = 2\n";
        o.ini_sections = instrument();
        // The controller runs in a folder of its own, so that nothing it
        // writes lands in the test's.
        const std::string working = dir_.file("working");
        mkdir(working.c_str(), 0755);
        char here[4096] = "";
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        ASSERT_EQ(chdir(working.c_str()), 0);
        const bool started = launcher_->start(o);
        ASSERT_EQ(chdir(here), 0);
        ASSERT_TRUE(started) << "mc770_lv did not start: " << launcher_->error()
                             << launcher_->console();
        ASSERT_NO_FATAL_FAILURE(reconnect());
    }
    void reconnect() {
        if (fd_ >= 0) close(fd_);
        fd_ = ct_test::connect_loopback(launcher_->port());
        ASSERT_GE(fd_, 0) << "no connection to mc770_lv on port " << launcher_->port();
        ASSERT_EQ(ct_test::init_handshake(fd_), "\\") << launcher_->errors();
        ASSERT_TRUE(ct_test::send_all(fd_, "VERSION;\\"));
        version_ = ct_test::read_frame(fd_);
        ASSERT_EQ(version_.rfind(kVersionReply, 0), 0u) << version_;
    }
    // A new connection and handshake to the running controller; false when
    // it has ended.
    bool try_reconnect() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        bool ended = false;
        // The server listens again at the controller's next loop pass.
        ct_test::wait_until([&] {
            int status = 0;
            ended = waitpid(launcher_->pid(), &status, WNOHANG) == launcher_->pid();
            if (!ended) fd_ = ct_test::connect_loopback(launcher_->port());
            return ended || fd_ >= 0;
        });
        return !ended && fd_ >= 0 && ct_test::init_handshake(fd_, std::chrono::seconds(30)) == "\\";
    }
    std::string stage_state() const { return dir_.file("stage.state"); }

    ct_test::WorkDir dir_{"sweep"};
    ct_test::UsbioSim board_;  // its socket folder is every USB peer's
    ct_test::SimPeer engine_{"sim_light_engine"};
    ct_test::SimPeer stage_{"sim_stage_motor"};
    ct_test::SimPeer focus_{"sim_focus_hold"};
    ct_test::SimPeer module_{"sim_laser_module"};
    std::unique_ptr<ct_test::ControllerLauncher> launcher_;
    int fd_ = -1;
    std::string version_;  // the VERSION reply frame
};

TEST_F(CommandSweep, EveryWordWithExtremeOrEmptyArgumentsLeavesTheControllerServing) {
    std::vector<const char*> table(512);
    table.resize(static_cast<size_t>(COM_iListVocabulary(table.data(), 512)));
    std::vector<std::string> words(table.begin(), table.end());
    for (const char* one : {"C", "F", "L", "<", ">", "1", "W", "?"}) words.push_back(one);
    // QUIT reads no argument and ends the controller: it goes once, last.
    words.erase(std::remove(words.begin(), words.end(), "QUIT"), words.end());
    // Words that drop what the client sent behind them before they answer.
    const std::vector<std::string> drains = {"?", "INIT", "RST"};
    // Words that end the connection, or the controller, by design.
    const std::vector<std::string> disconnect = {"DISC"};
    const std::vector<std::string> shut_down = {"SLT"};
    auto in = [](const std::vector<std::string>& list, const std::string& word) {
        return std::find(list.begin(), list.end(), word) != list.end();
    };

    // Each word with ten extreme arguments, the same behind a leading 1 or
    // 1,1 (a valid camera, channel or lamp number), and an empty argument.
    auto repeated = [](const std::string& value, int n) {
        std::string text;
        for (int i = 0; i < n; ++i) text += "," + value;
        return text;
    };
    const std::string big = "2147483647", small = "-2147483648";
    const std::vector<std::string> variants = {repeated(big, 10),         repeated(small, 10),
                                               ",1" + repeated(big, 9),   ",1" + repeated(small, 9),
                                               ",1,1" + repeated(big, 8), ","};

    int round = 0;
    for (const std::string& word : words) {
        for (const std::string& arguments : variants) {
            const std::string command = word + arguments + ";\\";
            // First the command, with the abort byte behind it so that a
            // service run ends; an unknown word marks where its replies end.
            // Its bound is generous: a command that blocks the controller
            // blocks it for minutes or more, and a loaded machine stretches
            // the few that take a second by design.
            const std::string fence = "SWEEP_FENCE_" + std::to_string(++round);
            if (in(drains, word)) {
                ASSERT_TRUE(ct_test::send_all(fd_, command)) << command;
                EXPECT_EQ(ct_test::read_frame(fd_, std::chrono::seconds(10)).back(), '\\')
                    << command;
                ASSERT_TRUE(ct_test::send_all(fd_, fence + ";\\")) << command;
            } else {
                ASSERT_TRUE(ct_test::send_all(fd_, command + "X;\\" + fence + ";\\")) << command;
            }
            Received got = read_until(fd_, "Unrecognized command: " + fence + "\n\\",
                                      std::chrono::seconds(10));
            // Then VERSION, answered within 2 s.
            if (got.found) {
                ASSERT_TRUE(ct_test::send_all(fd_, "VERSION;\\" + fence + "_V;\\")) << command;
                got = read_until(fd_, "Unrecognized command: " + fence + "_V\n\\",
                                 std::chrono::seconds(2));
                if (got.found && holds_reply(got.data, version_)) continue;
            }
            if (got.closed && in(disconnect, word) && try_reconnect()) continue;
            if (got.closed && in(shut_down, word) && !try_reconnect()) {
                ASSERT_NO_FATAL_FAILURE(launch());
                continue;
            }
            ADD_FAILURE() << command << " left VERSION unanswered"
                          << (got.closed ? " and the connection closed" : "") << "; got "
                          << shown(got.data) << "\n"
                          << launcher_->errors();
            ASSERT_NO_FATAL_FAILURE(launch());
        }
    }

    ASSERT_TRUE(ct_test::send_all(fd_, "QUIT" + variants[0] + ";\\"));
    EXPECT_EQ(ct_test::read_frame(fd_), "\\");
    EXPECT_EQ(ct_test::read_frame(fd_), "Q\\");
    const int status = launcher_->wait_exit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The board's commands after the `skip` first ones that start with `prefix`.
int count_commands(const ct_test::UsbioSim& board, size_t skip, const std::string& prefix) {
    int n = 0;
    for (const std::string& c : board.command_texts(skip))
        if (c.rfind(prefix, 0) == 0) ++n;
    return n;
}

// A client that goes away in the middle of a long command, or whose place a
// new connection takes, ends that command as its abort byte would: the
// pulse is switched back at once and the new client is served.
TEST_F(CommandSweep, ALostOrReplacedClientEndsTheCommandItStarted) {
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "a new connection takes over" : "the client closes");
        const size_t skip = board_.commands().size();
        // A pulse of 24 hours on the first TTL line: "wrb(9,..." switches it.
        ASSERT_TRUE(ct_test::send_all(fd_, "TTL,1,1,86400000;\\"));
        ASSERT_TRUE(ct_test::wait_until([&] {
            return count_commands(board_, skip, "wrb(9,") >= 1;
        })) << launcher_->errors();
        int old = fd_;
        if (!replaced) {
            close(old);
            old = -1;
        }
        fd_ = ct_test::connect_loopback(launcher_->port());
        ASSERT_GE(fd_, 0);
        ASSERT_TRUE(ct_test::send_all(fd_, "VERSION;\\"));
        EXPECT_EQ(ct_test::read_frame(fd_, std::chrono::seconds(10)), version_)
            << launcher_->console();
        EXPECT_EQ(count_commands(board_, skip, "wrb(9,"), 2) << "the line was not switched back";
        if (old >= 0) {
            // The old client got the abort mark and the end of its command.
            const std::string rest = ct_test::read_frame(old, std::chrono::seconds(10));
            EXPECT_NE(rest.find("TTL: pulse on channel 1 aborted."), std::string::npos)
                << shown(rest);
            close(old);
        }
    }
}

// SIGTERM while a command runs: the command ends through its abort check and
// the full shutdown follows, so the laser module's shutter and supplies and
// the illumination shutter end closed and off.
TEST_F(CommandSweep, TerminationDuringALongCommandShutsTheInstrumentDown) {
    auto ask = [&](const std::string& command) {
        EXPECT_TRUE(ct_test::send_all(fd_, command + ";\\"));
        return ct_test::read_frame(fd_, std::chrono::seconds(10));
    };
    for (const char* command : {"SET_ACTIVE_LASER,1", "SET_LASER_POWER,1,50", "OI,1"}) {
        const std::string reply = ask(command);
        ASSERT_TRUE(!reply.empty() && reply[0] != '!') << command << ": " << reply;
    }
    const size_t board_skip = board_.commands().size();
    const size_t module_skip = module_.texts().size();
    ASSERT_TRUE(ct_test::send_all(fd_, "TTL,1,1,86400000;\\"));
    ASSERT_TRUE(
        ct_test::wait_until([&] { return count_commands(board_, board_skip, "wrb(9,") >= 1; }));
    ASSERT_EQ(kill(launcher_->pid(), SIGTERM), 0);
    const int status = launcher_->wait_exit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << launcher_->console();

    // The pulse ended and the illumination shutter (register 4, bit 0) closed.
    const std::vector<std::string> board = board_.command_texts(board_skip);
    EXPECT_EQ(count_commands(board_, board_skip, "wrb(9,"), 2);
    std::string last_shutter;
    for (const std::string& c : board)
        if (c.rfind("wrb(4,0,", 0) == 0) last_shutter = c;
    EXPECT_EQ(last_shutter, "wrb(4,0,0)");
    // The laser module's shutters closed and the supply of laser 1 off.
    const std::vector<std::string> module = module_.texts(module_skip);
    auto sent = [&](const std::string& line) {
        return std::find(module.begin(), module.end(), line) != module.end();
    };
    EXPECT_TRUE(sent("wss,0")) << testing::PrintToString(module);
    EXPECT_TRUE(sent("wlps,1,0")) << testing::PrintToString(module);
    // The log has the shutdown's steps.
    std::string log;
    {
        FILE* f = std::fopen((launcher_->root() + "/log/mc770_lv.log").c_str(), "r");
        ASSERT_NE(f, nullptr);
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) log.append(buf, n);
        std::fclose(f);
    }
    for (const char* line :
         {"Received console closing control event, shutting down MC770.\n",
          "Attempting to close lamps...\n", "Attempting to close shutter control...\n",
          "Attempting to close laser control...\n", "Instrument Controller Log closed"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

}  // namespace
