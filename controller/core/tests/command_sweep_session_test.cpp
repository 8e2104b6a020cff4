// Every command word of the dispatcher, sent to the real mc770_lv over TCP
// on the emulated cameras and the simulated stage-motor controller, I/O
// board, laser module, light engine and focus-hold board: with its largest
// and most negative integer arguments and with an empty argument; with
// numbers that are not finite, too large or too small, where none that is
// not finite may reach a device and nothing may move; and in a line longer
// than the receive buffer, which is refused whole. After each, the
// controller still answers VERSION within 2 s. The abort byte follows each
// command, so that a service run the client may end ends; a run that does
// not end within 10 s, or a word that takes the controller down, fails.
// Beside the sweeps: a client lost in the middle of a command, and a
// termination request.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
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

    // Every command word of the dispatcher and the one-character commands,
    // without QUIT (it ends the controller: it goes once, last).
    static std::vector<std::string> words() {
        std::vector<const char*> table(512);
        table.resize(static_cast<size_t>(COM_iListVocabulary(table.data(), 512)));
        std::vector<std::string> list(table.begin(), table.end());
        for (const char* one : {"C", "F", "L", "<", ">", "1", "W", "?"}) list.push_back(one);
        list.erase(std::remove(list.begin(), list.end(), "QUIT"), list.end());
        return list;
    }

    // Sends `line` (a command with its end) with the abort byte behind it, so
    // that a service run ends, then VERSION, which must be answered within
    // 2 s. True when it was; also when `word` ends the connection or the
    // controller by design and the sweep could go on. Otherwise the failure
    // is added and a new controller started. `replies` gets what the command
    // answered.
    bool serve(const std::string& word, const std::string& line, std::string* replies = nullptr) {
        static const std::vector<std::string> drains = {"?", "INIT", "RST"};
        static const std::vector<std::string> disconnect = {"DISC"};
        static const std::vector<std::string> shut_down = {"SLT"};
        auto in = [&](const std::vector<std::string>& list) {
            return std::find(list.begin(), list.end(), word) != list.end();
        };
        // An unknown word marks where the command's replies end. Its bound
        // is generous: a command that blocks the controller blocks it for
        // minutes or more, and a loaded machine stretches the few that take
        // a second by design.
        const std::string fence = "SWEEP_FENCE_" + std::to_string(++round_);
        const std::string fence_reply = "Unrecognized command: " + fence + "\n\\";
        std::string shown_line = line.size() > 200 ? line.substr(0, 200) + "..." : line;
        std::string first;
        if (in(drains)) {
            // Words that drop what the client sent behind them before they answer.
            EXPECT_TRUE(ct_test::send_all(fd_, line)) << shown_line;
            first = ct_test::read_frame(fd_, std::chrono::seconds(10));
            EXPECT_EQ(first.empty() ? '?' : first.back(), '\\') << shown_line;
            EXPECT_TRUE(ct_test::send_all(fd_, fence + ";\\")) << shown_line;
        } else {
            EXPECT_TRUE(ct_test::send_all(fd_, line + "X;\\" + fence + ";\\")) << shown_line;
        }
        Received got = read_until(fd_, fence_reply, std::chrono::seconds(10));
        if (replies) *replies = first + got.data.substr(0, got.data.find(fence_reply));
        if (got.found) {
            EXPECT_TRUE(ct_test::send_all(fd_, "VERSION;\\" + fence + "_V;\\")) << shown_line;
            got = read_until(fd_, "Unrecognized command: " + fence + "_V\n\\",
                             std::chrono::seconds(2));
            if (got.found && holds_reply(got.data, version_)) return true;
        }
        if (got.closed && in(disconnect) && try_reconnect()) return true;
        if (got.closed && in(shut_down) && !try_reconnect()) {
            launch();
            return !HasFatalFailure();
        }
        ADD_FAILURE() << shown_line << " left VERSION unanswered"
                      << (got.closed ? " and the connection closed" : "") << "; got "
                      << shown(got.data) << "\n"
                      << launcher_->errors();
        launch();
        return false;
    }

    ct_test::WorkDir dir_{"sweep"};
    ct_test::UsbioSim board_;  // its socket folder is every USB peer's
    ct_test::SimPeer engine_{"sim_light_engine"};
    ct_test::SimPeer stage_{"sim_stage_motor"};
    ct_test::SimPeer focus_{"sim_focus_hold"};
    ct_test::SimPeer module_{"sim_laser_module"};
    std::unique_ptr<ct_test::ControllerLauncher> launcher_;
    int fd_ = -1;
    std::string version_;  // the VERSION reply frame
    int round_ = 0;
};

// `n` times "," and `value`.
std::string repeated(const std::string& value, int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "," + value;
    return text;
}

TEST_F(CommandSweep, EveryWordWithExtremeOrEmptyArgumentsLeavesTheControllerServing) {
    // Each word with ten extreme arguments, the same behind a leading 1 or
    // 1,1 (a valid camera, channel or lamp number), and an empty argument.
    const std::string big = "2147483647", small = "-2147483648";
    const std::vector<std::string> variants = {repeated(big, 10),         repeated(small, 10),
                                               ",1" + repeated(big, 9),   ",1" + repeated(small, 9),
                                               ",1,1" + repeated(big, 8), ","};
    for (const std::string& word : words())
        for (const std::string& arguments : variants)
            if (!serve(word, word + arguments + ";\\")) {
                ASSERT_FALSE(HasFatalFailure());
            }

    ASSERT_TRUE(ct_test::send_all(fd_, "QUIT" + variants[0] + ";\\"));
    EXPECT_EQ(ct_test::read_frame(fd_), "\\");
    EXPECT_EQ(ct_test::read_frame(fd_), "Q\\");
    const int status = launcher_->wait_exit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// What the simulated peers were sent between two reads of their logs.
class PeerTraffic {
  public:
    explicit PeerTraffic(std::vector<const ct_test::SimPeer*> peers)
        : peers_(std::move(peers)), offsets_(peers_.size(), 0) {}
    // The lines logged since the last call, each peer's in order.
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        for (size_t i = 0; i < peers_.size(); ++i) {
            std::istringstream text(peers_[i]->log_since(&offsets_[i]));
            for (std::string line; std::getline(text, line);) {
                if (line.empty() || line[0] == '#') continue;
                const size_t blank = line.find(' ');  // behind the peer's time stamp
                out.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
            }
        }
        return out;
    }

  private:
    std::vector<const ct_test::SimPeer*> peers_;
    std::vector<size_t> offsets_;
};

// A stage-motor controller line that moves a motor.
bool moves(const std::string& line) {
    for (const char* word : {"MA,", "MR,", "HOME"})
        if (line.rfind(word, 0) == 0) return true;
    return false;
}

// The first number in `line` that no device can take: one that is not
// finite, or in a move a distance or target beyond any axis (larger in
// magnitude than 1e12); empty when there is none.
std::string wild_number(const std::string& line) {
    const bool move = moves(line);
    std::string token;
    for (size_t i = 0; i <= line.size(); ++i) {
        const char c = i < line.size() ? line[i] : ',';
        if (std::strchr(",;()= \t\r\n~", c) == nullptr) {
            token += c;
            continue;
        }
        char* end = nullptr;
        const double v = token.empty() ? 0.0 : std::strtod(token.c_str(), &end);
        if (!token.empty() && end && *end == '\0' &&
            (!std::isfinite(v) || (move && std::fabs(v) > 1e12)))
            return token;
        token.clear();
    }
    return "";
}

// Every word with a value that is not finite, too large or too small in every
// argument, alone and behind a leading 1, 1,1 or X. No number that is not
// finite reaches a device, no motor is sent beyond any axis, and where the
// same word with arguments that are no numbers at all moves no motor, NaN
// and the infinities move none either.
TEST_F(CommandSweep, EveryWordRefusesNumbersThatAreNotFiniteBeforeAnythingMoves) {
    PeerTraffic traffic({&board_, &engine_, &stage_, &focus_, &module_});
    // Behind a valid camera, channel or lamp number, or an axis letter.
    const std::vector<std::string> prefixes = {"", ",1", ",1,1", ",X"};
    const std::vector<std::string> not_finite = {"nan", "inf", "-inf"};
    const std::vector<std::string> finite = {"1e308", "1e-320"};
    // Words that hand their arguments to a device as the client's text.
    const std::vector<std::string> pass_through = {"LVIO_CMD", "QT", "QUIETSTEP"};
    for (const std::string& word : words()) {
        const bool text =
            std::find(pass_through.begin(), pass_through.end(), word) != pass_through.end();
        for (size_t p = 0; p < prefixes.size(); ++p) {
            const int rest =
                10 - static_cast<int>(std::count(prefixes[p].begin(), prefixes[p].end(), ','));
            // The same word with text in place of each number.
            traffic.lines();
            if (!serve(word, word + prefixes[p] + repeated("x", rest) + ";\\")) {
                ASSERT_FALSE(HasFatalFailure());
                continue;
            }
            bool text_moves = false;
            for (const std::string& line : traffic.lines()) text_moves |= moves(line);
            for (const std::vector<std::string>* values : {&not_finite, &finite}) {
                for (const std::string& value : *values) {
                    const std::string line = word + prefixes[p] + repeated(value, rest) + ";\\";
                    if (!serve(word, line)) {
                        ASSERT_FALSE(HasFatalFailure());
                        continue;
                    }
                    for (const std::string& sent : traffic.lines()) {
                        if (!text) {
                            EXPECT_EQ(wild_number(sent), "") << line << " sent " << sent;
                        }
                        if (values == &not_finite && !text_moves) {
                            EXPECT_FALSE(moves(sent)) << line << " moved: " << sent;
                        }
                    }
                }
            }
        }
    }
}

// Every word in a line of 2000 bytes: the whole line is refused with its
// reply, nothing of it runs, and the next command is answered at once.
TEST_F(CommandSweep, EveryWordInALineTooLongIsRefusedWhole) {
    PeerTraffic traffic({&stage_});
    const std::string refusal = "!Command exceeded buffer (more than 1022 characters).\n\\";
    for (const std::string& word : words()) {
        std::string line = word + repeated("1", 1000);
        line.resize(2000, '1');
        traffic.lines();
        std::string replies;
        if (!serve(word, line + ";\\", &replies)) {
            ASSERT_FALSE(HasFatalFailure());
            continue;
        }
        EXPECT_EQ(replies.rfind(refusal, 0), 0u) << word << ": " << shown(replies);
        for (const std::string& sent : traffic.lines())
            EXPECT_FALSE(moves(sent)) << word << " moved: " << sent;
    }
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
