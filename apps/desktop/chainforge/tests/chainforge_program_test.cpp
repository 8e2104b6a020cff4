// ChainForge as a program: one task builder per session, the quit
// question, bad arguments, no session, and a request queue of another user.
#include "chainforge_fixture.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ct_test/arena_env.hpp"
#include "ct_test/process.hpp"

namespace {

using namespace chainforge_test;

// Runs the built ChainForge program as a child process and judges it from outside: by its exit
// status, its log, the dialog sink, the registry file and the System V request queue. spawn()
// notes each child in running_, registered() waits until it can be signalled, and exit_status()
// reaps it and takes it off the list. TearDown kills what is still listed before the base class
// removes the queue and the registry. The last test does without the fixture, so that no session
// is there.
class ChainForgeProgram : public ChainForgeSession {
  protected:
    void SetUp() override {
        ChainForgeSession::SetUp();
        if (HasFatalFailure()) return;
        // The fixture's start() hooks the dialogs of this process only. A spawned program learns
        // the sink from its environment, and texts() reads the same file in both cases.
        env_.dir().setenv("WM_DIALOG_SINK", sink_);
    }
    void TearDown() override {
        // A test that stops at a failed ASSERT leaves its children here. They are ended and reaped
        // first, while the session they use still exists.
        for (pid_t pid : running_) {
            kill(pid, SIGKILL);
            ct_test::wait_child(pid);
        }
        ChainForgeSession::TearDown();
    }

    std::string program() const { return env_.base() + "/bin/x86_64/ChainForge"; }

    pid_t spawn(const std::vector<std::string>& args, const std::string& log) {
        std::vector<std::string> all{program()};
        all.insert(all.end(), args.begin(), args.end());
        std::fflush(nullptr);
        // Read before the fork: in the child getpid() would give the child's own number, while
        // end_with_parent is handed the parent's.
        pid_t parent = getpid();
        pid_t pid = fork();
        if (pid == 0) {
            ct_test::end_with_parent(parent);
            int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(out, 1);
            dup2(out, 2);
            // The pointers lead into the strings of `all`, which must stay unchanged until execv;
            // the null entry ends the array.
            std::vector<char*> argv;
            for (auto& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only when execv fails. 127 is the shell's status for a command that was not
            // found, and _exit skips the exit handlers copied from the test process.
            _exit(127);
        }
        if (pid > 0) running_.push_back(pid);
        return pid;
    }

    // The program serves its event loop once it is in the registry.
    bool registered(pid_t pid) {
        // The caret and the newline enclose the whole number, so pid 123 matches neither "^4123"
        // nor "^1234".
        const std::string entry = "^" + std::to_string(pid) + "\n";
        return ct_test::wait_until(
            [&] { return ct_test::read_file(registry_).find(entry) != std::string::npos; }, 30s);
    }

    // Gives the exit code, or -1 when the wait failed or a signal ended the program. The pid
    // leaves running_ so that TearDown does not signal a number the system may have given to
    // another process.
    int exit_status(pid_t pid) {
        int status = ct_test::wait_child(pid, 30s);
        std::erase(running_, pid);
        return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::vector<pid_t> running_;
};

TEST_F(ChainForgeProgram, ASecondTaskBuilderIsRefusedAndTheFirstAsksBeforeQuitting) {
    const std::string image = env_.file("a.lv");
    write_image(image);
    // One answer for each question, in order: 0 is No to the first quit request, 1 is Yes to the
    // second.
    ct_test::write_file(env_.file("answers.txt"), "0\n1\n");
    env_.dir().setenv("WM_DIALOG_ANSWERS", env_.file("answers.txt"));
    const std::string log = env_.file("first.log");
    pid_t first = spawn({image}, log);
    ASSERT_GT(first, 0);
    ASSERT_TRUE(registered(first)) << ct_test::read_file(log);
    int queue = msgget(key_, 0);
    ASSERT_GE(queue, 0);
    if (geteuid() == 0) {
        int refused = ct_test::run_as_user("nobody", [&] {
            // Opening without asking for access succeeds; sending is refused.
            int id = msgget(key_, 0);
            struct {
                long type;
                char text[8];
            } request{2, "a.lv"};
            // The size given to msgsnd leaves out the type: "a.lv" and its null make 5 bytes. The
            // errno of the refusal is the result, for the check against EACCES.
            return id < 0 ? -1 : msgsnd(id, &request, 5, IPC_NOWAIT) < 0 ? errno : 0;
        });
        EXPECT_EQ(refused, EACCES) << "another user opens the request queue";
    }

    // The first one's window, as registered, is unmapped; the second maps
    // and raises it.
    Display* display = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display, nullptr);
    const std::string registry = ct_test::read_file(registry_);
    // An entry ends in "^window^pid", so the search finds the pid and goes back to the caret
    // before it. For "^123^45" and pid 45, end is 4, begin is 0, and the 3 characters from
    // position 1 give window 123.
    const std::string suffix = "^" + std::to_string(first) + "\n";
    size_t end = registry.find(suffix);
    ASSERT_NE(end, std::string::npos) << registry;
    size_t begin = registry.rfind('^', end - 1);
    ASSERT_NE(begin, std::string::npos) << registry;
    Window window = Window(std::stoul(registry.substr(begin + 1, end - begin - 1)));
    ASSERT_NE(window, 0u) << registry;
    auto viewable = [&] {
        XWindowAttributes a{};
        return XGetWindowAttributes(display, window, &a) && a.map_state == IsViewable;
    };
    ASSERT_TRUE(ct_test::wait_until(viewable, 20s));
    XUnmapWindow(display, window);
    // Sends the buffered unmap request and waits until the server has processed it.
    XSync(display, False);
    ASSERT_TRUE(ct_test::wait_until([&] { return !viewable(); }, 20s));

    const std::string second_log = env_.file("second.log");
    pid_t second = spawn({}, second_log);
    ASSERT_GT(second, 0);
    EXPECT_EQ(exit_status(second), 1) << ct_test::read_file(second_log);
    EXPECT_TRUE(ct_test::wait_until(viewable, 20s)) << "the first window was not raised";
    XCloseDisplay(display);
    EXPECT_EQ(texts("ERROR"),
              std::vector<std::string>{
                  "No more than one Task Builder tool can\nbe on the screen at any given "
                  "time.\n\nIs the existing tool is minimized or obscured?"});

    // The session's quit request: No keeps it running, Yes ends it.
    const std::string question =
        "There are processing tasks that\nhave not been submitted to the queue.\n\nAre you "
        "sure you want to quit?";
    // The listed image is what turns SIGQUIT into a question; with an empty list the program ends
    // without asking, as the test of the other user's queue shows.
    kill(first, SIGQUIT);
    ASSERT_TRUE(ct_test::wait_until([&] { return texts("CONFIRM").size() == 1; }, 20s));
    EXPECT_EQ(texts("CONFIRM")[0], question);
    // The same id shows that the declined quit neither removed the queue nor made a new one.
    EXPECT_EQ(msgget(key_, 0), queue);
    kill(first, SIGQUIT);
    EXPECT_EQ(exit_status(first), 0) << ct_test::read_file(log);
    EXPECT_EQ(texts("CONFIRM").size(), 2u);
    EXPECT_LT(msgget(key_, 0), 0) << "the request queue is removed";
}

// A status of 255 is what -1 becomes when the system keeps the low eight bits of an exit value.
TEST_F(ChainForgeProgram, AnUnknownOptionPrintsTheUsageAndExits255) {
    const std::string log = env_.file("run.log");
    EXPECT_EQ(ct_test::run_program({program(), "-x", "a.lv"}, log), 255);
    EXPECT_EQ(ct_test::read_file(log),
              "Unrecognized command line arguments\nUsage: " + program() +
                  " [-Template templateFileName] inputFile0 ... inputFileN\n");
    EXPECT_LT(msgget(key_, 0), 0);
}

TEST_F(ChainForgeProgram, AQueueOfAnotherUserGivesTheWarningAndNoRequests) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a queue as nobody";
    // IPC_EXCL makes the setup fail if the key is already taken. Mode 0600 alone does not keep
    // root out, so the program has to turn this queue down by itself.
    ASSERT_EQ(ct_test::run_as_user(
                  "nobody", [&] { return msgget(key_, IPC_CREAT | IPC_EXCL | 0600) >= 0 ? 0 : 1; }),
              0);
    const std::string log = env_.file("run.log");
    pid_t pid = spawn({}, log);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(registered(pid)) << ct_test::read_file(log);
    EXPECT_EQ(texts("WARNING"),
              std::vector<std::string>{"Unable to create external message queue."});
    kill(pid, SIGQUIT);
    EXPECT_EQ(exit_status(pid), 0) << ct_test::read_file(log);
    EXPECT_TRUE(texts("CONFIRM").empty()) << "nothing was listed";
    // Without IPC_CREAT, msgget finds only an existing queue. An owner other than root then shows
    // that the program, running as root here, did not replace it with one of its own.
    int id = msgget(key_, 0);
    ASSERT_GE(id, 0) << "the other user's queue stays";
    struct msqid_ds ds {};
    ASSERT_EQ(msgctl(id, IPC_STAT, &ds), 0);
    EXPECT_NE(ds.msg_perm.uid, 0u);
}

TEST(ChainForgeWithoutSession, EndsWithTheMessageAndStatus255) {
    ct_test::ArenaEnv env("cfns");
    const std::string log = env.file("run.log");
    EXPECT_EQ(ct_test::run_program({env.base() + "/bin/x86_64/ChainForge"}, log), 255);
    EXPECT_NE(
        ct_test::read_file(log).find("Error: Celestor must be active to run the Task Builder.\n"),
        std::string::npos)
        << ct_test::read_file(log);
}

}  // namespace
