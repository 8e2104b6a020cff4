// LVQman as a program: one manager per user, the missing daemon (and how to
// start it), and queues that another user holds.
#include "lvqman_fixture.hpp"

using namespace lvqman_test;

TEST_F(LVQmanTest, WithoutTheDaemonTheErrorGoesToTheLogAndTheManagerExits0) {
    std::string log = base_.file("manager.log");
    pid_t pid = start_manager(log);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            return contains(ct_test::read_file(gui_log_), "Celestor Queue Daemon is not running");
        },
        30s))
        << ct_test::read_file(log);
    // The advice names this system's daemon, started by its user.
    EXPECT_TRUE(contains(ct_test::read_file(gui_log_), base_.program("lvqd") + " &"))
        << ct_test::read_file(gui_log_);
    EXPECT_FALSE(contains(ct_test::read_file(gui_log_), "service lvqd"));
    // The user closes the error dialog.
    ASSERT_TRUE(ct_test::wait_until([&] { return close_top_windows(xvfb_.display()) > 0; }, 20s));
    EXPECT_EQ(manager_exit(pid), 0) << ct_test::read_file(log);
    EXPECT_LT(msgget(manager_key_, 0), 0);
}

TEST_F(LVQmanTest, ASecondManagerRaisesTheFirstAndExits255) {
    start_daemon();
    std::string log = base_.file("first.log");
    pid_t first = start_manager(log);
    ASSERT_GT(first, 0);
    ASSERT_TRUE(
        ct_test::wait_until([&] { return exists(pid_file_) && msgget(manager_key_, 0) >= 0; }, 30s))
        << ct_test::read_file(log);
    int queue = msgget(manager_key_, 0);

    pid_t second = start_manager(base_.file("second.log"));
    ASSERT_GT(second, 0);
    EXPECT_EQ(manager_exit(second), 255) << ct_test::read_file(base_.file("second.log"));
    // The raise request was sent and the first manager took it.
    EXPECT_TRUE(ct_test::wait_until(
        [&] {
            struct msqid_ds ds {};
            return msgctl(queue, IPC_STAT, &ds) == 0 && ds.msg_qnum == 0 && ds.msg_lrpid == first;
        },
        20s));
    EXPECT_EQ(kill(first, 0), 0) << "the first manager runs on";
    EXPECT_TRUE(exists(pid_file_));
    EXPECT_EQ(msgget(manager_key_, 0), queue);
    std::string pid_text = ct_test::read_file(pid_file_);
    EXPECT_EQ(pid_text, std::to_string(first) + "\n");
    struct stat st;
    ASSERT_EQ(stat(pid_file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // SIGTERM ends the first with its clean-up: no pid file, no queue.
    EXPECT_EQ(ct_test::stop_child(first), 0);
    std::erase(managers_, first);
    EXPECT_LT(msgget(manager_key_, 0), 0);
    EXPECT_FALSE(exists(pid_file_));
}

// A queue key taken by another user keeps the manager from starting.
TEST_F(LVQmanTest, RefusesToStartOnAQueueOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to nobody";
    struct Case {
        const char* name;
        bool manager_key;
    } cases[] = {{"request queue", true}, {"daemon queue", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        key_t key = c.manager_key ? manager_key_ : daemon_key_;
        if (c.manager_key) start_daemon();
        foreign_keys_ = true;
        int made = ct_test::run_as_user(
            "nobody", [&] { return msgget(key, IPC_CREAT | IPC_EXCL | 0600) >= 0 ? 0 : 1; });
        ASSERT_EQ(made, 0);
        std::string log = base_.file(std::string("refused_") + (c.manager_key ? "m" : "d"));
        pid_t pid = start_manager(log);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(manager_exit(pid), 255) << ct_test::read_file(log);
        EXPECT_TRUE(contains(ct_test::read_file(log), "belongs to")) << ct_test::read_file(log);
        EXPECT_FALSE(exists(pid_file_));
        msgctl(msgget(key, 0), IPC_RMID, nullptr);
        if (daemon_ > 0) {
            ct_test::stop_child(daemon_);
            daemon_ = -1;
        }
    }
}

// A fatal signal prints its line, removes the pid file and the request
// queue, and ends with 0.
TEST_F(LVQmanTest, FatalSignalsPrintTheirMessageAndCleanUp) {
    start_daemon();
    struct {
        int sig;
        const char* line;
    } cases[] = {
        {SIGSEGV, "LVQman: Internal Software error due to SIGSEGV.\n"},
        {SIGFPE, "LVQman:  Internal Software error due to SIGFPE\n"},
        {SIGINT, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sig);
        std::string log = base_.file("signal_" + std::to_string(c.sig) + ".log");
        pid_t pid = start_manager(log);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(ct_test::wait_until(
            [&] { return exists(pid_file_) && msgget(manager_key_, 0) >= 0; }, 30s))
            << ct_test::read_file(log);
        ASSERT_EQ(kill(pid, c.sig), 0);
        EXPECT_EQ(manager_exit(pid), 0) << ct_test::read_file(log);
        std::string out = ct_test::read_file(log);
        if (c.line) {
            EXPECT_TRUE(contains(out, c.line)) << out;
        } else {
            EXPECT_FALSE(contains(out, "Internal Software error")) << out;
        }
        EXPECT_FALSE(exists(pid_file_));
        EXPECT_LT(msgget(manager_key_, 0), 0);
    }
}
