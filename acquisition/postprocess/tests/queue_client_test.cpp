// The queue-manager client and the manager's side of its request queue, run
// as ctuser from a temporary install base with test keys. The manager
// stand-in is this test program copied in as bin/x86_64/LVQman: started with
// LVQ_STUB_RECORD set, it takes the request queue and records every request.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "ct_test/ctuser_base.hpp"
#include "ct_test/unprivileged.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "messages.hpp"
#include "imwin/session.h"
#include "postprocess/queue_client.h"
#include "postprocess/queue_protocol.h"
#include "postprocess/task_chain.h"
#include "process_state.hpp"
#include "test_images.hpp"

namespace {

using namespace std::chrono_literals;
using ct_test::read_file;
using ct_test::wait_until;

// Both flags are shared between stub_stop and the loops of stub_manager. The handler may run
// between any two steps, so the quit flag has the type the language lets a signal handler write
// while the main flow reads it.
volatile sig_atomic_t g_stub_quit = 0;
// Stays -1 until stub_manager has looked the queue up. In the modes that only wait it is never
// set, and the handler then does no more than raise the flag.
int g_stub_queue = -1;

// Ends the stand-in: a message of a type no request has wakes the receive
// that the signal may have come just before.
void stub_stop(int) {
    // Set before the wake-up message is sent, so a receive that this message ends finds the loop
    // condition already false.
    g_stub_quit = 1;
    if (g_stub_queue < 0) return;
    struct {
        long mtype;
        char text[1];
    } wake = {99, {0}};
    // IPC_NOWAIT keeps the handler from blocking on a full queue. Nothing is lost then: a queue
    // holding messages does not make the receive wait either.
    msgsnd(g_stub_queue, &wake, sizeof wake.text, IPC_NOWAIT);
}

// The manager stand-in. "hold" (LVQ_STUB_MODE) keeps the requests waiting in
// the queue; "pid-only" writes the pid file and makes no queue. Ends on
// SIGTERM or after a minute, removing what it made.
int stub_manager(const char* record) {
    // Both ending signals stay blocked while the pid file and the queue are made. One that comes
    // early is left pending and is handled once the mask is restored, so the cleanup at the end
    // still runs instead of the default action killing the process halfway.
    sigset_t ends, before;
    sigemptyset(&ends);
    sigaddset(&ends, SIGTERM);
    sigaddset(&ends, SIGALRM);
    sigprocmask(SIG_BLOCK, &ends, &before);
    struct sigaction action {};
    action.sa_handler = stub_stop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGALRM, &action, nullptr);
    alarm(60);
    const char* mode = std::getenv("LVQ_STUB_MODE");
    std::string how = mode ? mode : "";
    if (how == "pid-only") {
        if (!iWriteLVQmanPidFile()) return 3;
    } else if (!iInitLVQmanQueue()) {
        return 3;
    }
    // Any mode text leads here, so "hold" and "pid-only" wait alike. sigsuspend swaps the mask and
    // sleeps in one step; a signal arriving after the flag was tested is therefore still pending
    // and ends the sleep at once.
    if (!how.empty()) {
        while (!g_stub_quit) sigsuspend(&before);
    } else {
        // Must come before the mask is restored: the handler then sees a usable id from the first
        // signal it can receive.
        g_stub_queue = msgget(iLVQManagerQueueKey(), 0);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        while (!g_stub_quit) {
            char text[LVQ_REQUEST_TEXT_MAX];
            int type = 0;
            // Takes everything queued before blocking again. The record is opened and closed for
            // each request, so a test polling it sees a request soon after it was taken. A job
            // gives the line "2 /path/a_task.sh"; a request without text gives its type and a
            // blank.
            while (iReceiveLVQmanRequest(text, &type)) {
                if (FILE* f = std::fopen(record, "a")) {
                    std::fprintf(f, "%d %s\n", type, text);
                    std::fclose(f);
                }
            }
            // Blocks until a request is queued (one that does not fit an
            // empty buffer stays there) or a signal comes.
            struct {
                long mtype;
                char text[1];
            } peek;
            // A receive with room for no bytes serves as a wait. Even a request with empty text
            // carries its terminating zero byte, so it fails with E2BIG and remains queued for
            // iReceiveLVQmanRequest. EINTR leads back to the flag; any other error, such as the
            // queue having been removed, ends the loop.
            if (msgrcv(g_stub_queue, &peek, 0, 0, 0) < 0 && errno != E2BIG && errno != EINTR) break;
        }
    }
    iCloseLVQmanQueue();
    return 0;
}

// A constructor of a static object runs before main, so a copy started as the manager never
// reaches the test runner. _exit leaves without running the destructors of the test program.
// Children that are only forked do not pass here again, whatever their environment says.
struct StubEntry {
    StubEntry() {
        if (const char* record = std::getenv("LVQ_STUB_RECORD")) _exit(stub_manager(record));
    }
} g_stub_entry;

// lstat looks at the last component itself, so a dangling symbolic link counts as existing.
bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Gives 0 for an empty text or one that does not start with a number. Callers must not pass that
// on to kill, where 0 means the whole process group.
pid_t pid_in(const std::string& path) {
    std::string text = read_file(path);
    return text.empty() ? 0 : static_cast<pid_t>(std::atoi(text.c_str()));
}

class QueueClient : public ::testing::Test {
  protected:
    // Declared first, so it is built before base_ and destroyed after it.
    pp_test::FreshState fresh_;
    void SetUp() override {
        if (!ct_test::can_run_unprivileged()) GTEST_SKIP() << "ctuser is missing";
        ASSERT_TRUE(base_.ok());
        key_ = ct_test::unique_queue_key(0);
        // The processes under test find the queue through this setting, while the tests use the
        // same key with msgget to look at the queue directly.
        base_.setenv(LVQ_MANAGER_KEY_SETTING, std::to_string(key_));
        record_ = base_.file("requests.txt");
        pid_file_ = base_.home() + "/.celestor_private/.lvqpid_" + base_.login();
    }

    void TearDown() override {
        if (pid_t pid = pid_in(pid_file_); pid > 0 && pid != stub_) {
            kill(pid, SIGTERM);
            EXPECT_TRUE(wait_until([&] { return kill(pid, 0) != 0; }, 20s));
        }
        if (stub_ > 0) ct_test::stop_child(stub_, 15000);
        EXPECT_FALSE(exists(pid_file_)) << "the pid file outlived its manager";
        // A message queue outlives the processes that used it. One still found is reported and
        // then removed, so it cannot disturb a later test.
        int left = msgget(key_, 0);
        EXPECT_LT(left, 0) << "the request queue outlived its manager";
        if (left >= 0) msgctl(left, IPC_RMID, nullptr);
        for (const auto& entry : std::filesystem::directory_iterator("/tmp")) {
            std::string name = entry.path().filename().string();
            EXPECT_EQ(name.find(base_.login()), std::string::npos) << name;
        }
    }

    void install_stub(const std::string& mode = "") {
        ASSERT_TRUE(base_.install_program("/proc/self/exe", "LVQman"));
        base_.setenv("LVQ_STUB_RECORD", record_);
        if (!mode.empty()) base_.setenv("LVQ_STUB_MODE", mode);
    }

    // Starts the stand-in as a running manager and waits for its pid file.
    void start_stub(const std::string& mode = "") {
        install_stub(mode);
        stub_ = base_.spawn({base_.program("LVQman")}, base_.file("stub.log"));
        ASSERT_GT(stub_, 0);
        ASSERT_TRUE(wait_until([&] { return pid_in(pid_file_) == stub_; }, 20s))
            << read_file(base_.file("stub.log"));
        // The pid file alone does not show that requests can be sent, so the queue is waited for
        // as well, except in the mode that makes none.
        if (mode != "pid-only") {
            ASSERT_TRUE(wait_until([&] { return msgget(key_, 0) >= 0; }, 20s));
        }
    }

    std::string job(const std::string& name) {
        std::string path = base_.file(name);
        ct_test::write_file(path, "#!/bin/bash\n");
        base_.give(path);
        chmod(path.c_str(), 0700);
        return path;
    }

    ct_test::CtuserBase base_{"qc"};
    int key_ = 0;
    pid_t stub_ = -1;
    std::string record_, pid_file_;
};

// The record is compared as a whole: a manager started for this job gets the job and no raise
// request before it, unlike one that was already running.
TEST_F(QueueClient, StartsAManagerWhenNoneRunsAndSendsTheJob) {
    install_stub();
    std::string path = job("a_task.sh");
    EXPECT_EQ(base_.run([&] { return iSendJobToLVQman(path.c_str()); }), 1);
    EXPECT_TRUE(wait_until([&] { return read_file(record_) == "2 " + path + "\n"; }, 20s))
        << read_file(record_);
    struct stat st;
    ASSERT_EQ(lstat(pid_file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, base_.uid());
    struct msqid_ds ds;
    // A missing queue fails here too, since msgctl refuses the id -1.
    ASSERT_EQ(msgctl(msgget(key_, 0), IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.msg_perm.mode & 0777, 0600u);
}

// The job itself is in order, so the missing program is what makes the send return 0.
TEST_F(QueueClient, GivesUpWhenNoManagerComesUpWithinTenChecks) {
    // No LVQman in the install base.
    std::string path = job("a_task.sh");
    EXPECT_EQ(base_.run([&] { return iSendJobToLVQman(path.c_str()); }), 0);
}

TEST_F(QueueClient, RaisesARunningManagerBeforeEachJob) {
    start_stub("hold");
    std::string a = job("a_task.sh"), b = job("b_task.sh");
    int key = key_;
    // A second manager of the same user does not start.
    EXPECT_EQ(base_.run([] { return iInitLVQmanQueue(); }), 0);
    EXPECT_EQ(pid_in(pid_file_), stub_);
    // Runs as ctuser, who owns the queue. The different return values tell which step failed.
    int rc = base_.run([&] {
        if (!iSendJobToLVQman(a.c_str()) || !iSendJobToLVQman(b.c_str())) return 1;
        if (!iRunLVQmanQueueNow()) return 2;
        // The queue in the order sent.
        const std::pair<long, std::string> expected[] = {{3, ""}, {2, a}, {3, ""}, {2, b}, {4, ""}};
        int id = msgget(key, 0);
        for (const auto& [type, text] : expected) {
            QueueManagerRequest m{};
            ssize_t n = msgrcv(id, &m, sizeof m.mtext, 0, IPC_NOWAIT);
            // The terminating zero is part of the message: an empty text arrives as 1 byte, a path
            // of 20 characters as 21.
            if (n != static_cast<ssize_t>(text.size() + 1) || m.mtype != type || text != m.mtext)
                return 3;
        }
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

// Requests are queued as run (4), raise (3), job (2) and must be handed out as 2, 3, 4, so the
// type decides and not the time of arrival.
TEST_F(QueueClient, ManagerTakesJobsBeforeOtherRequests) {
    int rc = base_.run([] {
        if (!iInitLVQmanQueue()) return 1;
        if (!iRunLVQmanQueueNow() || !iRaiseLVQman()) return 3;
        QueueManagerRequest m{};
        m.mtype = 2;
        std::strcpy(m.mtext, "/x/job.sh");
        // The size covers the 9 characters of the path and the terminating zero.
        if (msgsnd(msgqid, &m, 10, 0) != 0) return 4;
        char text[LVQ_REQUEST_TEXT_MAX];
        int type = 0, order[3] = {};
        for (int& t : order) {
            if (!iReceiveLVQmanRequest(text, &type)) return 5;
            t = type;
            if (type == 2 && std::strcmp(text, "/x/job.sh") != 0) return 6;
            if (type != 2 && text[0]) return 7;
        }
        // With the queue empty the call returns 0 and does not block; the recording loop of
        // stub_manager relies on this.
        if (iReceiveLVQmanRequest(text, &type)) return 8;
        if (order[0] != 2 || order[1] != 3 || order[2] != 4) return 9;
        return iCloseLVQmanQueue() == 1 ? 0 : 10;
    });
    EXPECT_EQ(rc, 0);
}

// The queue is made with mode 0666 and no pid file, as if its manager had died. Taking it over
// must keep the same id and narrow the mode to 0600.
TEST_F(QueueClient, TakesOverItsOwnQueueLeftByAKilledManager) {
    int key = key_;
    int rc = base_.run([key] {
        int stale = msgget(key, IPC_CREAT | IPC_EXCL | 0666);
        if (stale < 0) return 1;
        if (!iInitLVQmanQueue() || msgqid != stale) return 2;
        struct msqid_ds ds;
        if (msgctl(stale, IPC_STAT, &ds) != 0 || (ds.msg_perm.mode & 0777) != 0600) return 3;
        return iCloseLVQmanQueue() == 1 ? 0 : 4;
    });
    EXPECT_EQ(rc, 0);
}

TEST_F(QueueClient, TellsWhetherAManagerRuns) {
    std::string pid_file = pid_file_;
    int rc = base_.run([&] {
        char directory[4096];
        if (!IWGetPrivateDirectory(directory, sizeof directory)) return 1;
        // chmod sets the mode exactly, whatever the umask took away when the file was created.
        auto write_pid = [&](pid_t pid, mode_t mode) {
            std::string text = std::to_string(pid) + "\n";
            FILE* f = std::fopen(pid_file.c_str(), "w");
            if (!f) return;
            std::fputs(text.c_str(), f);
            std::fclose(f);
            chmod(pid_file.c_str(), mode);
        };
        if (iIsLVQmanRunning(nullptr)) return 2;  // no pid file
        write_pid(getpid(), 0600);
        // This process exists, but its command line lacks the name.
        if (!iIsLVQmanRunning(nullptr) || !iIsLVQmanRunning("")) return 3;
        if (iIsLVQmanRunning("LVQman")) return 4;
        // A pid file others may write is not trusted.
        write_pid(getpid(), 0620);
        if (iIsLVQmanRunning(nullptr)) return 5;
        // A process that has gone.
        pid_t gone = fork();
        if (gone == 0) _exit(0);
        // Reaping matters: until then the ended child is a zombie, and its pid still answers
        // signal 0.
        waitpid(gone, nullptr, 0);
        write_pid(gone, 0600);
        if (iIsLVQmanRunning(nullptr)) return 6;
        unlink(pid_file.c_str());
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

// The limit is met from both sides: 511 characters pass and 512 are refused. No file of either
// name is made, so sending does not depend on the job being there.
TEST_F(QueueClient, RefusesPathsTooLongForOneRequest) {
    start_stub();
    std::string path = base_.file(std::string(511 - base_.home().size() - 1, 'x'));
    std::string longer = path + "y";
    ASSERT_EQ(path.size(), 511u);
    EXPECT_EQ(base_.run([&] { return iSendJobToLVQman(longer.c_str()); }), 0);
    EXPECT_EQ(base_.run([&] { return iSendJobToLVQman(path.c_str()); }), 1);
    EXPECT_TRUE(wait_until(
        [&] { return read_file(record_).find("2 " + path + "\n") != std::string::npos; }, 20s));
    // The longer path was sent first. Since the later one is recorded by now, the longer one would
    // be there too had it been queued.
    EXPECT_EQ(read_file(record_).find(longer), std::string::npos);
}

// Submission as the experiment does it: one Deconvolution task, two inputs,
// the queue run automatically.
std::string g_warned;

// Called inside base_.run, so g_warned fills up in that child and has to be compared there.
// Returns 0 when the chain was submitted, 1 when it was not and 100 when an input image could not
// be written.
int submit_two(const std::string& home, int auto_run) {
    g_warned.clear();
    postprocess::set_warning_sink([](const std::string& text) { g_warned += text; });
    std::string otf = home + "/lens.otf";
    if (FILE* f = std::fopen(otf.c_str(), "w")) {
        std::fputs("otf", f);
        std::fclose(f);
    }
    std::string a = home + "/a.lv", b = home + "/b.lv";
    pp_test::ImageSpec spec;
    if (!pp_test::write_image(a, spec) || !pp_test::write_image(b, spec)) return 100;
    vClearTaskChain();
    vSetChainLinkTask(&gsChainLinks[0], TASK_DECONVOLUTION);
    auto* options = static_cast<DeconTaskOptions*>(gsChainLinks[0].options);
    options->auto_otf = 0;
    std::snprintf(options->otf_file, sizeof options->otf_file, "%s", otf.c_str());
    psGetTaskRunOptions()->auto_run_queue = auto_run;
    char* files[] = {a.data(), b.data()};
    return iSubmitTaskChain(2, files, 0) == 0 ? 0 : 1;
}

// Each input brings its own raise, job and run request, so two inputs make six messages.
TEST_F(QueueClient, SubmitQueuesOneScriptPerInputAndRunsTheQueue) {
    start_stub("hold");
    std::string home = base_.home();
    int key = key_;
    int rc = base_.run([&] {
        if (submit_two(home, 1) != 0) return 1;
        const std::pair<long, std::string> expected[] = {
            {3, ""}, {2, home + "/a_task.sh"}, {4, ""}, {3, ""}, {2, home + "/b_task.sh"}, {4, ""}};
        int id = msgget(key, 0);
        for (const auto& [type, text] : expected) {
            QueueManagerRequest m{};
            if (msgrcv(id, &m, sizeof m.mtext, 0, IPC_NOWAIT) < 0 || m.mtype != type ||
                text != m.mtext)
                return 2;
        }
        // ENOMSG shows the queue is empty. A seventh request would give E2BIG instead, as there is
        // no room for its text.
        return msgrcv(id, nullptr, 0, 0, IPC_NOWAIT) < 0 && errno == ENOMSG ? 0 : 3;
    });
    EXPECT_EQ(rc, 0);
    struct stat st;
    ASSERT_EQ(stat(base_.file("b_task.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(QueueClient, SubmitReportsAJobTheManagerDidNotGet) {
    // A manager that runs but has no queue to take the job.
    start_stub("pid-only");
    std::string home = base_.home();
    int rc = base_.run([&] {
        // The comparison is exact, so a second warning appended to the first would fail it.
        return submit_two(home, 0) == 1 && g_warned == "Failed to add the job to the queue" ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
    // The written script stays; the second input was not reached.
    EXPECT_TRUE(exists(base_.file("a_task.sh")));
    EXPECT_FALSE(exists(base_.file("b_task.sh")));
}

TEST_F(QueueClient, RefusesRootAndSystemUsers) {
    if (geteuid() != 0) GTEST_SKIP() << "runs as root only";
    install_stub();
    // The calls below run in this process as root and not through base_.run, so the install base
    // and the key are set here as well.
    ct_test::WorkDir env("qcroot");
    env.setenv("CT_BASE", base_.base());
    env.setenv(LVQ_MANAGER_KEY_SETTING, std::to_string(key_));
    EXPECT_EQ(iSendJobToLVQman("/tmp/none_task.sh"), 0);
    static std::string warned;
    warned.clear();  // a repeat of the test starts again
    postprocess::set_warning_sink([](const std::string& text) { warned += text; });
    char* files[] = {const_cast<char*>("/tmp/none.lv")};
    EXPECT_EQ(iSubmitTaskChain(1, files, 0), -1);
    postprocess::set_warning_sink(nullptr);
    EXPECT_EQ(warned, "You can not add jobs to the queue\nif you are logged in as the root user.");
    EXPECT_FALSE(exists(record_));
    EXPECT_LT(msgget(key_, 0), 0) << "no manager may have been started";
}

// The other side as a second unprivileged user.
TEST_F(QueueClient, AnotherUserCannotSendToTheManager) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to nobody";
    start_stub();
    int key = key_;
    // Finding the id of a 0600 queue may succeed, as msgget asks for no access here. The send must
    // then fail with EACCES; being refused at either step passes.
    int rc = ct_test::run_as_user("nobody", [key] {
        int id = msgget(key, 0);
        if (id < 0) return errno == EACCES ? 0 : 1;
        QueueManagerRequest m{};
        m.mtype = 2;
        std::strcpy(m.mtext, "/tmp/evil.sh");
        if (msgsnd(id, &m, 13, IPC_NOWAIT) == 0) return 2;
        return errno == EACCES ? 0 : 3;
    });
    EXPECT_EQ(rc, 0);
}

// The foreign queue has mode 0666, so permissions would let the user send to it. The refusal must
// therefore come from who owns it.
TEST_F(QueueClient, RefusesAQueueKeyTakenByAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to nobody";
    int key = key_;
    ASSERT_EQ(ct_test::run_as_user("nobody",
                                   [key] { return msgget(key, IPC_CREAT | 0666) >= 0 ? 0 : 1; }),
              0);
    int foreign = msgget(key_, 0);
    ASSERT_GE(foreign, 0);
    // A manager of the user's own cannot take the key...
    EXPECT_EQ(base_.run([] { return iInitLVQmanQueue(); }), 0);
    EXPECT_FALSE(exists(pid_file_));
    // ...and a client that finds one running still sends nothing there.
    start_stub("pid-only");
    std::string path = job("a_task.sh");
    // The sum is 0 only if both the job and the raise request were refused.
    EXPECT_EQ(base_.run([&] { return iSendJobToLVQman(path.c_str()) + iRaiseLVQman(); }), 0);
    struct msqid_ds ds;
    ASSERT_EQ(msgctl(foreign, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.msg_qnum, 0u);
    // Removed here because TearDown expects no queue under the key.
    msgctl(foreign, IPC_RMID, nullptr);
}

// The job check judges the file it opened, and that descriptor reads the
// script; a link in the last component, a FIFO or a folder are refused
// without waiting on them.
TEST(JobFileCheck, JudgesTheOpenedFileAndHandsItOver) {
    pp_test::FreshState fresh;
    ct_test::WorkDir dir("jobchk");
    // Each script holds its own name, so the text read back shows which file the descriptor
    // belongs to.
    auto script = [&](const std::string& name, mode_t mode) {
        std::string path = dir.file(name);
        ct_test::write_file(path, "#!/bin/bash\necho " + name + "\n");
        chmod(path.c_str(), mode);
        return path;
    };
    const std::string good = script("good.sh", 0700);
    const std::string link = dir.file("link.sh"), fifo = dir.file("job.fifo");
    ASSERT_EQ(symlink(good.c_str(), link.c_str()), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0700), 0);
    mkdir(dir.file("folder").c_str(), 0700);
    // With executable set to 0 a file without the execute bit passes, as "template" does; the same
    // mode with 1 is refused, as for "plain.sh".
    struct Case {
        std::string path;
        int executable;
        const char* why;  // nullptr: accepted
    } cases[] = {
        {good, 1, nullptr},
        {script("template", 0600), 0, nullptr},
        {script("plain.sh", 0600), 1, "the file is not executable"},
        {script("shared.sh", 0770), 1, "the file is writable by group or others"},
        {link, 1, "the path is a symbolic link"},
        {fifo, 1, "it is not a regular file"},
        {dir.file("folder"), 0, "it is not a regular file"},
        {dir.file("missing.sh"), 1, "the file cannot be found"},
        {"relative.sh", 1, "the path is not absolute"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        char why[128] = "";
        int fd = iLVQOpenJob(c.path.c_str(), c.executable, why, sizeof why);
        // The check without a descriptor must agree with the opening one, and it is called here
        // without a buffer for the reason.
        EXPECT_EQ(iLVQJobPathAcceptable(c.path.c_str(), c.executable, nullptr, 0), c.why ? 0 : 1);
        if (c.why) {
            EXPECT_LT(fd, 0);
            EXPECT_STREQ(why, c.why);
            continue;
        }
        ASSERT_GE(fd, 0) << why;
        // Close-on-exec keeps the descriptor out of programs started later.
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
        char text[64] = "";
        ssize_t n = read(fd, text, sizeof text - 1);
        close(fd);
        ASSERT_GT(n, 0);
        std::string name = c.path.substr(c.path.rfind('/') + 1);
        EXPECT_EQ(std::string(text, static_cast<size_t>(n)), "#!/bin/bash\necho " + name + "\n");
    }
}

}  // namespace
