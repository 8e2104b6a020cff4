// The program in a launched session: the input it refuses.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "procdlg_fixture.hpp"

namespace {

using namespace std::chrono_literals;

class EdgeBoostProgram : public procdlg_test::ProcdlgSession {
  protected:
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            ct_test::wait_child(pid_, 30s);
        }
        ProcdlgSession::TearDown();
    }
    void start() {
        env_.dir().unsetenv("PROCDLG_TEST_BATCH");
        const std::string path = env_.base() + "/bin/x86_64/EdgeBoost";
        const std::string log = env_.file("run.log");
        std::fflush(nullptr);
        pid_t parent = getpid();
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            ct_test::end_with_parent(parent);
            int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(out, 1);
            dup2(out, 2);
            execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    pid_t pid_ = -1;
};

TEST_F(EdgeBoostProgram, InputsWiderThan1024AreRefused) {
    // The single window in the session becomes the input at start.
    ASSERT_NE(open_window(5, 1025, 10), nullptr);
    place(5, 200, 40);
    start();
    const std::string text =
        "The Edge Enhancement tool cannot handle\nimages larger than 1024 x 1024.";
    EXPECT_TRUE(ct_test::wait_until(
        [&] {
            auto errors = dialogs("ERROR");
            return std::find(errors.begin(), errors.end(), text) != errors.end();
        },
        20s))
        << ct_test::read_file(env_.file("run.log")) << ct_test::read_file(sink_);
}

}  // namespace
