// "Add Localization to the Queue " as ctuser: DorvinAnalysis hands its
// script to LVQman, and lvqd runs it with the real localization engine.
#include "lvqman_fixture.hpp"

#include <cstdio>
#include <filesystem>
#include <random>

#include "ct_test/process.hpp"
#include "formkit/dialog_hook.h"
#include "loccommon/loc_table.hpp"
#include "movie.hpp"
#include "postprocess/queue_client.h"

using namespace lvqman_test;

namespace {

// Adds helpers to the LVQman fixture that work the program's windows from outside, through xdotool
// on the fixture's own X display.
class DorvinQueue : public LVQmanTest {
  protected:
    // Returns what xdotool printed. A failed popen also gives an empty string, so callers cannot
    // tell it from a search without a match. The arguments pass through a shell, so callers quote
    // names and paths themselves.
    std::string xdotool(const std::string& args) {
        const std::string cmd = "DISPLAY=" + xvfb_.display() + " xdotool " + args + " 2>/dev/null";
        std::string out;
        if (FILE* p = ::popen(cmd.c_str(), "r")) {
            char buffer[256];
            while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
            ::pclose(p);
        }
        return out;
    }
    // The first visible window of that exact name (no pattern characters).
    std::string find(const std::string& name) {
        // Polls for up to 30 seconds, since a window may appear late. xdotool prints one id per
        // line and only the first is kept; after a timeout the result is empty.
        std::string id;
        ct_test::wait_until(
            [&] {
                id = xdotool("search --onlyvisible --name '^" + name + "$'");
                return !id.empty();
            },
            30s);
        return id.substr(0, id.find('\n'));
    }
    bool click(const std::string& name) {
        const std::string id = find(name);
        if (id.empty()) return false;
        // Raised first so that no other window covers the point. The position 4 4 counts from the
        // window's own corner, and true means the window was found, not that the click had an
        // effect.
        xdotool("windowraise " + id);
        xdotool("mousemove --window " + id + " 4 4 click 1");
        return true;
    }
};

TEST_F(DorvinQueue, AQueuedLocalizationRunsUnderTheDaemon) {
    for (const char* p : {"DorvinAnalysis", "DorvinLocalization", "session_launcher", "Monitor"})
        ASSERT_TRUE(base_.stage_program(p)) << p << " is not staged";
    // Settings, icons and tables of the stage.
    std::filesystem::copy(
        std::string(std::getenv("CT_STAGE")) + "/config", base_.base() + "/config",
        std::filesystem::copy_options::recursive | std::filesystem::copy_options::skip_existing);
    const std::string home = base_.home(), input = home + "/cells.lv";
    movie::Spec spec;
    spec.photonConversion = 0.5;
    spec.timeStamps = true;
    // The fixed seed gives the same spots and noise on each run. Spots and frames draw from one
    // generator, so changing the order of these calls changes the movie.
    std::mt19937_64 rng(7);
    const auto spots = movie::gridSpots(spec, 16, 8, 800, rng);
    std::vector<std::vector<float>> frames;
    for (int t = 0; t < 20; ++t) frames.push_back(movie::renderFrame(spec, spots, rng));
    ASSERT_TRUE(movie::write(input, spec, frames));
    base_.give(input);
    const std::string sink = home + "/dialogs.txt";
    // Keyed to the process id so that tests running side by side rarely share a value: pid 1234567
    // gives 3200000 + 234567 = 3434567. It is set before the daemon, the session and the program
    // start.
    base_.setenv("CT_IPC_UID", std::to_string(3200000u + unsigned(getpid()) % 1000000u));
    base_.setenv("WM_DIALOG_SINK", sink);
    base_.setenv("WM_NAME_WINDOWS", "1");
    base_.setenv("LV_DATA", home);
    start_daemon();
    const std::string launcher = base_.program("session_launcher"),
                      session_log = base_.file("session.log");
    as_ctuser([&] { CHILD_CHECK(ct_test::run_program({launcher, "start"}, session_log) == 0); });
    // The destructor stops the session even when a failed ASSERT leaves the test early.
    // StopProgram is declared later and so destroyed first: the program ends before its session
    // does.
    struct StopSession {
        std::function<void()> stop;
        ~StopSession() { stop(); }
    } stop{[&] {
        base_.run([&] { return ct_test::run_program({launcher, "stop"}, session_log); });
    }};

    const std::string log = base_.file("program.log");
    const pid_t program = base_.spawn({base_.program("DorvinAnalysis"), "-v"}, log);
    ASSERT_GT(program, 0);
    struct StopProgram {
        pid_t pid;
        ~StopProgram() { ct_test::stop_child(pid); }
    } end{program};
    ASSERT_TRUE(click("field:Input Image")) << ct_test::read_file(log);
    xdotool("type --delay 5 '" + input + "'");
    xdotool("key --clearmodifiers Return");
    // Both names derive from the input: cells.lv leads to cells_01_LOC.txt and
    // cells_01_SRR_cmd.sh.
    const std::string table = home + "/cells_01_LOC.txt", script = home + "/cells_01_SRR_cmd.sh";
    // The button may be pressed only once the typed name has reached the output names, and the log
    // line shows that. Its text must match the program's output letter for letter.
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return contains(ct_test::read_file(log), "Propogate File Names: from " + table); },
        30s))
        << ct_test::read_file(log) << ct_test::read_file(sink);
    ASSERT_TRUE(click("Add Localization to the Queue "));
    ASSERT_TRUE(ct_test::wait_until(
        [&] { return contains(ct_test::read_file(log), "Adding file " + script); }, 30s))
        << ct_test::read_file(log) << ct_test::read_file(sink);
    EXPECT_TRUE(formkit::read_dialog_texts(sink, "WARNING").empty()) << ct_test::read_file(sink);
    EXPECT_TRUE(formkit::read_dialog_texts(sink, "ERROR").empty()) << ct_test::read_file(sink);

    // The user's "Run" in LVQman.
    as_ctuser([&] {
        CHILD_CHECK(ct_test::wait_until([&] { return iOpenLVQmanQueue() == 1; }, 30s));
        CHILD_CHECK(iRunLVQmanQueueNow() == 1);
        // Each of the three endings stops the wait, so a failed job does not use up the 120
        // seconds. Whether the job ended well is judged afterwards.
        CHILD_CHECK(ct_test::wait_until(
            [&] {
                const std::string d = ct_test::read_file(daemon_log_);
                return contains(d, "job 1 finished") || contains(d, "job 1 exit") ||
                       contains(d, "job 1 ended");
            },
            120s));
    });
    EXPECT_TRUE(contains(ct_test::read_file(daemon_log_), "job 1 finished"))
        << ct_test::read_file(daemon_log_) << "\n--- log:\n"
        << ct_test::read_file(home + "/cells_01_SRR_log.txt");
    ASSERT_TRUE(exists(table)) << ct_test::read_file(home + "/cells_01_SRR_log.txt");
    loccommon::LocalizationEvent* events = nullptr;
    int count = 0;
    // EXPECT rather than ASSERT, so that a failure still reaches the free below; events starts as
    // null, which free accepts.
    EXPECT_EQ(loccommon::loadEvents(table.c_str(), &events, &count), 0);
    EXPECT_GT(count, 0);
    std::free(events);
}

}  // namespace
