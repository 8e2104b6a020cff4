// Focus hold in a running Scanora3D with the real mc770_lv and the simulated
// focus-hold board: the filter panel's "Focus..." button, the continuous
// acquisition's Steadyline rows and the settings dialog's plate calibration,
// whose cancel is read on the wire through a relay, and which asks first
// when the controller already has a sweep for the combination.

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ct_test/controller_ini.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/usbio_sim.hpp"
#include "ct_test/xwd.hpp"
#include "formkit/dialog_hook.h"
#include "imwin/session.h"
#include "program_fixture.hpp"

// After the test headers: Xlib's macros clash with theirs.
#include "field_text.hpp"

namespace {

using namespace program_test;

// A loopback relay between the program and the controller that keeps what
// went each way, over all connections, in order.
class WireTap {
  public:
    ~WireTap() { stop(); }
    // Listens on a free port that relays to `target`; the port or -1.
    int start(int target) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&a), size) != 0 ||
            listen(listener_, 8) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            return -1;
        target_ = target;
        thread_ = std::thread([this] { run(); });
        return ntohs(a.sin_port);
    }
    void stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
        for (const Pair& p : pairs_) {
            close(p.client);
            close(p.server);
        }
        pairs_.clear();
        if (listener_ >= 0) close(listener_);
        listener_ = -1;
    }
    std::string sent() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return sent_;
    }
    std::string received() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

  private:
    struct Pair {
        int client, server;
    };
    void run() {
        while (running_) {
            std::vector<pollfd> fds = {{listener_, POLLIN, 0}};
            for (const Pair& p : pairs_) {
                fds.push_back({p.client, POLLIN, 0});
                fds.push_back({p.server, POLLIN, 0});
            }
            if (poll(fds.data(), fds.size(), 50) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                const int client = accept(listener_, nullptr, nullptr);
                const int server = client >= 0 ? ct_test::connect_loopback(target_) : -1;
                if (server >= 0)
                    pairs_.push_back({client, server});
                else if (client >= 0)
                    close(client);
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
                const Pair& p = pairs_[(i - 1) / 2];
                const bool upstream = fds[i].fd == p.client;
                char buffer[4096];
                const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0) continue;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    (upstream ? sent_ : received_).append(buffer, size_t(n));
                }
                for (ssize_t done = 0; done < n;) {
                    const ssize_t w =
                        write(upstream ? p.server : p.client, buffer + done, size_t(n - done));
                    if (w <= 0) break;
                    done += w;
                }
            }
        }
    }
    int listener_ = -1, target_ = 0;
    std::atomic<bool> running_{true};
    std::thread thread_;
    std::vector<Pair> pairs_;
    mutable std::mutex mutex_;
    std::string sent_, received_;
};

class FocusProgram : public PeerProgramTest {
  protected:
    // `answers`: the scripted answers of its questions, one a line.
    void start_session(Program& p, const std::string& answers = "") {
        ASSERT_TRUE(board_.start()) << board_.error();
        const std::string state = stage_.folder() + "/stage.state";
        ASSERT_TRUE(stage_.start({"--state-file", state})) << stage_.error();
        ASSERT_TRUE(focus_.start({"--stage-state", state})) << focus_.error();
        namespace ini = ct_test::ini;
        ct_test::ControllerOptions options = controller_options();
        options.microscope_keys = "Quietstep System = 103\n";
        // X and Y wider than a plate, Z on motor 3.
        options.ini_sections +=
            "[Stage Configuration]\nNumber of X Motors = 1\n"
            "Number of Y Motors = 1\nNumber of Z Motors = 1\n" +
            ini::axis("X Axis Motor", "X", 1, 60000) + ini::axis("Y Axis Motor", "Y", 2, 40000) +
            ini::axis("Z Axis Motor", "Z", 3, 300) + "[Steadyline Auto Focus]\nType = 1\n";
        ASSERT_TRUE(controller_.start(options)) << controller_.error();
        const int port = tap_.start(controller_.port());
        ASSERT_GT(port, 0);
        write_system_description(system_description(port));
        sink_ = env_.file("focus.dialogs");
        std::vector<std::pair<std::string, std::string>> vars = {{"WM_NAME_WINDOWS", "1"},
                                                                 {"WM_DIALOG_SINK", sink_}};
        if (!answers.empty()) {
            ct_test::write_file(env_.file("focus.answers"), answers);
            vars.emplace_back("WM_DIALOG_ANSWERS", env_.file("focus.answers"));
        }
        start(p, {"-d"}, "focus", vars);
        ASSERT_TRUE(registered(p, 60s)) << p.output();
        ASSERT_TRUE(ct_test::wait_until([&] { return p.printed("Starting main loop...\n"); }))
            << p.output();
    }
    // Clicks the middle of window `id` until `shown` appears; its id.
    std::string open_with(const std::string& id, const std::string& shown) {
        std::string opened;
        ct_test::wait_until(
            [&] {
                click(id);
                opened = window(shown, 3s);
                return !opened.empty();
            },
            60s);
        return opened;
    }
    size_t console_find(const std::string& text, size_t from = 0) const {
        return controller_.console().find(text, from);
    }
    bool logged(const std::string& text, size_t from = 0) {
        return ct_test::wait_until([&] { return console_find(text, from) != std::string::npos; });
    }
    void quit(Program& p) {
        ASSERT_EQ(kill(p.pid, SIGQUIT), 0);
        EXPECT_EQ(p.wait_exit(90s), 0) << p.output();
    }

    std::string sink_;
    WireTap tap_;  // the program talks to the controller through it
    ct_test::SimPeer focus_{"sim_focus_hold"};
};

// With the unit found, the filter panel offers "Focus..." and the continuous
// acquisition calibrates on its first frame and then maintains every frame
// with the rows' defaults.
TEST_F(FocusProgram, FocusButtonAndContinuousAcquisitionWithSteadyline) {
    Program& p = program();
    start_session(p);
    ASSERT_FALSE(HasFatalFailure());
    const std::string focus_button = window("^Focus\\.\\.\\.$");
    ASSERT_FALSE(focus_button.empty()) << p.output();
    EXPECT_NE(console_find("Client command: SLIO_INFO"), std::string::npos);
    // The button is drawn with its label: more than one colour on it.
    ct_test::XwdImage shot;
    std::string error;
    ASSERT_TRUE(ct_test::grab_window(xvfb_.display(), std::stoul(focus_button),
                                     env_.file("focus_button.xwd"), env_.file("xwd.log"), &shot,
                                     &error))
        << error;
    ASSERT_GT(shot.width, 0);
    EXPECT_GT(std::set<uint32_t>(shot.rgb.begin(), shot.rgb.end()).size(), 2u);

    const std::string dialog = open_with(window("^Continuous Acquire$"), "^Use Steadyline$");
    ASSERT_FALSE(dialog.empty()) << p.output();
    EXPECT_FALSE(window("^Maintain every$").empty());
    EXPECT_FALSE(window("^Move Threshold$").empty());
    EXPECT_FALSE(window("^Max Iterations$").empty());
    click(dialog);
    const size_t from = controller_.console().size();
    click(window("^Start Acquiring Images$"));
    ASSERT_TRUE(logged("Client command: SLIO_SET,", from)) << controller_.console();
    const size_t calibrated = console_find("Client command: SLIO_SET,", from);
    ASSERT_TRUE(logged("Client command: SLIO_MAINTAIN,", calibrated)) << controller_.console();
    const size_t maintained = console_find("Client command: SLIO_MAINTAIN,", calibrated);
    const std::string line = controller_.console().substr(
        maintained, controller_.console().find('\n', maintained) - maintained);
    EXPECT_NE(line.find(",0.1000,1,0.1000"), std::string::npos) << line;
    EXPECT_LT(console_find("Client command: CAM_EXP2", calibrated), maintained);
    click(window("Stop ----  $"));
    EXPECT_TRUE(ct_test::wait_until([&] {
        return p.printed("Updating Status Message: \"Finished Continuous Acquire");
    })) << p.output();
    quit(p);
}

// The Autofocus tab offers the plate calibration when the stage holds a
// plate; its button opens the calibration dialog.
TEST_F(FocusProgram, AutofocusTabOpensThePlateCalibration) {
    Program& p = program();
    start_session(p);
    ASSERT_FALSE(HasFatalFailure());
    const std::string settings = choose(2, 3, "^K3DSettings$");
    ASSERT_FALSE(settings.empty()) << p.output();
    const std::string button =
        open_with(window("^Autofocus$"), "^Calibrate Steadyline for plate scanning\\.\\.\\.$");
    ASSERT_FALSE(button.empty()) << p.output();
    ASSERT_FALSE(open_with(button, "^Steadyline Plate Calibration$").empty()) << p.output();

    // Home Stage Z zeroes Z and lets the sweep start; the sweep's button
    // interrupts it and the link stays in step.
    size_t from = controller_.console().size();
    click(window("^Home Stage Z$"));
    EXPECT_TRUE(logged("Client command: AZ,0.0,1\n", from)) << controller_.console();
    EXPECT_TRUE(logged("Client command: RP,Z\n", from)) << controller_.console();
    from = controller_.console().size();
    const std::string sweep = window("^Calibrate Focus$");
    click(sweep);
    ASSERT_TRUE(logged("Client command: SLIO_ZSWEEP,", from)) << controller_.console();
    click(sweep);
    EXPECT_TRUE(ct_test::wait_until(
        [&] { return p.printed("Updating Status Message: \"Focus Calibration canceled after"); },
        60s))
        << p.output();
    // The sweep ends by zeroing Z again.
    const size_t swept = console_find("Client command: SLIO_ZSWEEP,", from);
    EXPECT_TRUE(logged("Client command: AZ,0.0,1\n", swept)) << controller_.console();
    // On the wire: the cancel is the single raw byte "X" after the sweep's
    // command; the controller's progress then ends at "E\", and the next
    // command (zeroing Z) gets its own reply.
    const std::string sent = tap_.sent(), received = tap_.received();
    const size_t command = sent.rfind("SLIO_ZSWEEP,");
    ASSERT_NE(command, std::string::npos) << sent;
    const size_t framed = sent.find(";\\", command);
    ASSERT_NE(framed, std::string::npos) << sent.substr(command);
    EXPECT_EQ(sent.substr(framed + 2, 11), "XAZ,0.0,1;\\") << sent.substr(command);
    const size_t marks = received.rfind("\\S");
    ASSERT_NE(marks, std::string::npos) << received;
    const std::regex exchange(R"(^\\S(PC,[0-9]+;)*E\\\\)");
    EXPECT_TRUE(ct_test::wait_until([&] {
        return std::regex_search(tap_.received().substr(marks), exchange);
    })) << tap_.received().substr(marks);
    quit(p);
}

// With a sweep on the controller for the current lens, polychroic and
// plate, the calibration button asks first: Cancel leaves the calibration
// dialog closed, Continue opens it.
TEST_F(FocusProgram, ACalibratedCombinationAsksBeforeThePlateCalibration) {
    Program& p = program();
    // The controller's turret question; then Cancel and Continue.
    start_session(p, "1\n0\n1\n");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_FALSE(choose(2, 3, "^K3DSettings$").empty()) << p.output();
    const std::string button =
        open_with(window("^Autofocus$"), "^Calibrate Steadyline for plate scanning\\.\\.\\.$");
    ASSERT_FALSE(button.empty()) << p.output();
    const auto questions = [&] { return formkit::read_dialog_texts(sink_, "QUESTION"); };
    const size_t asked_at_start = questions().size();  // the turret's
    // No sweep yet: the dialog opens without a question.
    const size_t from = controller_.console().size();
    const std::string calibration = open_with(button, "^Steadyline Plate Calibration$");
    ASSERT_FALSE(calibration.empty()) << p.output();
    EXPECT_EQ(questions().size(), asked_at_start) << ct_test::read_file(sink_);
    const std::string mark = "Client command: SLIO_LUT_FIND,";
    const size_t asked = console_find(mark, from);
    ASSERT_NE(asked, std::string::npos) << controller_.console().substr(from);
    const std::string console = controller_.console();
    const std::string id =
        console.substr(asked + mark.size(), console.find('\n', asked) - asked - mark.size());
    ASSERT_FALSE(id.empty());

    // Its Done hides it.
    Display* display = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display, nullptr);
    const Window done = named_descendant(display, Window(std::stoul(calibration)), "Done");
    XCloseDisplay(display);
    ASSERT_NE(done, 0u);
    const auto shown = [&] {
        return !xdotool({"search", "--onlyvisible", "--name", "^Steadyline Plate Calibration$"})
                    .empty();
    };
    ASSERT_TRUE(ct_test::wait_until([&] {
        if (shown()) click(std::to_string(done));
        return !shown();
    })) << p.output();

    ct_test::write_file(controller_.root() + "/data/slio/" + id + "W.csv",
                        "0,1,2,3,4,5,6,7,8,9,10\n");
    const std::string question =
        "The current combination of\nPlate Geometry, Polychroic, and Lens is\nalready "
        "calibrated.\n\nAre you sure you want to Continue?";
    click(button);
    ASSERT_TRUE(ct_test::wait_until([&] { return questions().size() == asked_at_start + 1; }, 60s))
        << ct_test::read_file(sink_) << controller_.console().substr(from);
    EXPECT_EQ(questions().back(), question);
    // The next state poll on the wire comes after the answered click: the
    // dialog would be up by then.
    const size_t click_sent = tap_.sent().rfind("SLIO_LUT_FIND,");
    ASSERT_NE(click_sent, std::string::npos);
    ASSERT_TRUE(ct_test::wait_until([&] {
        return tap_.sent().find("?;\\", click_sent) != std::string::npos;
    })) << tap_.sent().substr(click_sent);
    EXPECT_FALSE(shown());

    click(button);
    ASSERT_TRUE(ct_test::wait_until([&] { return questions().size() == asked_at_start + 2; }, 60s))
        << ct_test::read_file(sink_);
    EXPECT_EQ(questions().back(), question);
    EXPECT_FALSE(window("^Steadyline Plate Calibration$").empty()) << p.output();
    quit(p);
}

// SIGQUIT's shutdown archives the unit's calibrations beside the user's
// settings: the same bytes as the controller's archive.
TEST_F(FocusProgram, QuitArchivesTheCalibrations) {
    Program& p = program();
    start_session(p);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(logged("Client command: SLIO_INFO")) << controller_.console();
    const std::string copy =
        std::string(IWGetUserConfigDirectory()) + "/mc770_lv_SLIO_Calibration.zip";
    unlink(copy.c_str());
    quit(p);
    const std::string original = ct_test::read_file(controller_.root() + "/mc770_lv.zip");
    ASSERT_FALSE(original.empty()) << controller_.console();
    EXPECT_EQ(ct_test::read_file(copy), original);
}

}  // namespace
