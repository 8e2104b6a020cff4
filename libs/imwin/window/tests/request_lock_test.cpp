// Senders of several programs to one window take turns: in a launched
// session two programs send 500 requests each to one window's display
// process at once and every request arrives once with its own payload; a
// stopped display process fails the request after the reply wait; a sender
// that dies while it holds a window's turn does not block the next one.

#include <fcntl.h>
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
// clang-format on
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "../../imfile/hooks.hpp"
#include "../../session/tests/session_fixture.hpp"
#include "ct_test/arena_env.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "ct_test/xvfb.hpp"
#include "imwin/imwin.h"
#include "imwin/session_core.h"
#include "imwin/window.h"
#include "request_recorder.hpp"

namespace {

using namespace std::chrono_literals;

// Starts `fn` in a child that joins the session as a program of its own
// would, with an X connection of its own; its exit code is fn's result.
pid_t start_program(const std::function<int()>& fn) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        IW_appl_display = nullptr;  // the parent's connection is not ours
        IWDetach();
        int rc = IWAttach() == 1 ? fn() : 99;
        std::fflush(nullptr);
        _exit(rc);
    }
    return pid;
}

int exit_code(int status) {
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class RequestLock : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
        env_.dir().setenv("CT_SIZE", "64");
        env_.dir().setenv("CT_MONITOR_TRACE", trace_path());
        ASSERT_EQ(run("start"), 0) << ct_test::read_file(env_.file("launcher.log"));
        ASSERT_EQ(IWAttach(), 1);
    }
    void TearDown() override {
        // The library opened the application display on this test's X
        // server, which ends with the test.
        if (IW_appl_display) XCloseDisplay(IW_appl_display);
        IW_appl_display = nullptr;
        IWDetach();
        EXPECT_EQ(run("stop"), 0) << ct_test::read_file(env_.file("launcher.log"));
        imwin::forget_settings();
    }
    int run(const char* command) {
        return env_.session_launcher(command, env_.file("launcher.log"));
    }
    std::string trace_path() const { return env_.file("monitor.trace"); }
    // Opens a new window; its display process is running when this returns.
    bool open_window(int window) {
        return isimopen_(&window, "new") != nullptr && IW_imwin_ptr->windows[window].exists;
    }

    ct_test::ArenaEnv env_{"rl"};
    ct_test::Xvfb xvfb_;
};

constexpr int kRequests = 500;
constexpr long long kTags[2] = {1111, 2222};

TEST_F(RequestLock, TwoProgramsSendingToOneWindowGetEveryRequestThrough) {
    ASSERT_TRUE(open_window(5));
    pid_t programs[2];
    for (int p = 0; p < 2; ++p) {
        long long tag = kTags[p];
        programs[p] = start_program([tag] {
            int failed = 0;
            for (int i = 0; i < kRequests; ++i)
                if (IKSignalMonitor(5, tag, i, 1) != 1) ++failed;
            return failed == 0 ? 0 : 1;
        });
        ASSERT_GT(programs[p], 0);
    }
    for (pid_t program : programs) EXPECT_EQ(exit_code(ct_test::wait_child(program, 120s)), 0);

    // Every payload reached the display process once, each beside its own
    // request.
    std::map<std::pair<long long, long long>, int> seen;
    std::ifstream trace(trace_path());
    std::string line;
    while (std::getline(trace, line)) {
        std::istringstream in(line);
        std::string request, window_word, argument_word, words_word;
        int code = 0, window = 0, argument = 0;
        long long word0 = 0, word1 = 0;
        in >> request >> code >> window_word >> window >> argument_word >> argument >> words_word >>
            word0 >> word1;
        ASSERT_TRUE(in) << line;
        if (window != 5 || (word0 != kTags[0] && word0 != kTags[1])) continue;
        EXPECT_EQ(code, 1) << line;
        ++seen[{word0, word1}];
    }
    EXPECT_EQ(seen.size(), size_t(2 * kRequests));
    for (const auto& [payload, times] : seen)
        EXPECT_EQ(times, 1) << "payload " << payload.first << " " << payload.second;
    EXPECT_EQ(IKDeleteWin(5, 1), 1);
}

TEST_F(RequestLock, StoppedDisplayProcessFailsTheRequest) {
    ASSERT_TRUE(open_window(6));
    pid_t monitor = IW_imwin_ptr->windows[6].monitorPid;
    ASSERT_GT(monitor, 0);
    ASSERT_EQ(kill(monitor, SIGSTOP), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(IKDisplay(6), -1);
    std::string err = testing::internal::GetCapturedStderr();
    kill(monitor, SIGCONT);
    EXPECT_NE(err.find("Failed to get reply back from Monitor 6 within 10.0 secs"),
              std::string::npos)
        << err;
    EXPECT_EQ(IWRtNamedSHMAdd("MON_EVENT_LONG_PAYLOAD_6"), nullptr);
    // Running again, it answers.
    EXPECT_EQ(IKDisplay(6), 1);
    EXPECT_EQ(IKDeleteWin(6, 1), 1);
}

using RequestLockTakeover = session_test::Session;

TEST_F(RequestLockTakeover, SenderThatDiesWaitingDoesNotBlockTheNext) {
    ct_test::Xvfb server;
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_EQ(imwin::make_window_blocks(4), 1);
    constexpr int kNeverAnswered = 99;
    window_test::RequestRecorder recorder(4, kNeverAnswered);
    ASSERT_TRUE(recorder.ready());

    pid_t sender = start_program([] { return IKSignalMonitor(4, 0, 0, kNeverAnswered) == 1; });
    ASSERT_GT(sender, 0);
    ASSERT_TRUE(ct_test::wait_until([&] { return recorder.count() == 1; }));
    kill(sender, SIGKILL);
    waitpid(sender, nullptr, 0);

    EXPECT_EQ(IKDisplay(4), 1);
    ASSERT_EQ(recorder.count(), 2);
    EXPECT_EQ(recorder.last().code, 1);
}

}  // namespace
