// lvqd run as ctuser from a temporary install base: its requests, list and
// start-at replies, the running of jobs, and the refusals that keep other
// users out.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <atomic>
#include <vector>

#include "ct_test/ctuser_base.hpp"
#include "ct_test/unprivileged.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "postprocess/queue_protocol.h"

namespace {

using namespace std::chrono_literals;
using ct_test::read_file;
using ct_test::wait_until;

struct ListedJob {
    int id = 0;
    std::string path, owner, state, percent, message;
};

std::vector<std::string> split(const std::string& line, char at, size_t fields) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (parts.size() + 1 < fields) {
        size_t end = line.find(at, start);
        if (end == std::string::npos) break;
        parts.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    parts.push_back(line.substr(start));
    return parts;
}

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

class Lvqd : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!ct_test::can_run_unprivileged()) GTEST_SKIP() << "ctuser is missing";
        ASSERT_TRUE(base_.ok());
        ASSERT_TRUE(base_.stage_program("lvqd")) << "lvqd is not staged";
        ASSERT_TRUE(base_.stage_libraries());
        key_ = ct_test::unique_queue_key(1);
        base_.setenv(LVQ_DAEMON_KEY_SETTING, std::to_string(key_));
        user_ = geteuid() == 0 ? "ctuser" : std::string(getpwuid(getuid())->pw_name);
        log_ = base_.file("lvqd.log");
    }

    void TearDown() override {
        // A job still waiting for its release reads the end of its pipe.
        for (const auto& [name, fd] : releases_) close(fd);
        if (pid_ > 0) {
            int status = ct_test::stop_child(pid_, 15000);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "status " << status << "\n"
                << read_file(log_);
            EXPECT_LT(msgget(key_, 0), 0) << "the queue outlived lvqd";
        }
        // Nothing of this run in /tmp: job logs and replies stay in the
        // private directory.
        for (const auto& entry : std::filesystem::directory_iterator("/tmp")) {
            std::string name = entry.path().filename().string();
            EXPECT_EQ(name.find("lvqd_job"), std::string::npos) << name;
            EXPECT_EQ(name.find(base_.login()), std::string::npos) << name;
        }
    }

    void start_daemon() {
        pid_ = base_.spawn({base_.program("lvqd"), "-v"}, log_);
        ASSERT_GT(pid_, 0);
        ASSERT_TRUE(wait_until([&] { return (queue_ = msgget(key_, 0)) >= 0; }, 20s))
            << read_file(log_);
        struct msqid_ds ds;
        ASSERT_EQ(msgctl(queue_, IPC_STAT, &ds), 0);
        EXPECT_EQ(ds.msg_perm.mode & 0777, 0600u);
        EXPECT_EQ(ds.msg_perm.uid, base_.uid());
    }

    void send(long kind, const std::string& text) {
        QueueDaemonRequest request{};
        request.mtype = kind;
        ASSERT_LT(text.size(), sizeof request.mtext);
        std::memcpy(request.mtext, text.c_str(), text.size() + 1);
        ASSERT_EQ(msgsnd(queue_, &request, text.size() + 1, 0), 0) << std::strerror(errno);
    }

    // A reply file of the daemon: its path is named in the request and it is
    // read under the daemon's lock once it appears.
    std::string reply(long kind, bool precreate = false) {
        std::string path = base_.file("reply_" + std::to_string(++replies_));
        if (precreate) {
            ct_test::write_file(path, "");
            base_.give(path);
        }
        send(kind, user_ + "; " + path);
        std::string text;
        bool got = wait_until(
            [&] {
                if (!exists(path)) return false;
                if (precreate) {
                    struct msqid_ds ds;
                    if (msgctl(queue_, IPC_STAT, &ds) != 0 || ds.msg_qnum != 0) return false;
                }
                int fd = open(path.c_str(), O_RDONLY);
                if (fd < 0) return false;
                flock(fd, LOCK_EX);
                text = read_file(path);
                flock(fd, LOCK_UN);
                close(fd);
                return !precreate || !text.empty();
            },
            20s);
        EXPECT_TRUE(got) << "no reply in " << path << "\n" << read_file(log_);
        unlink(path.c_str());
        return text;
    }

    std::vector<ListedJob> list() {
        std::vector<ListedJob> jobs;
        std::istringstream in(reply(LVQD_LIST));
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty()) continue;
            auto f = split(line, ';', 6);
            EXPECT_EQ(f.size(), 6u) << line;
            if (f.size() != 6) continue;
            jobs.push_back({std::stoi(f[0]), f[1], f[2], f[3], f[4], f[5]});
        }
        return jobs;
    }

    ListedJob job(int id) {
        for (const ListedJob& j : list())
            if (j.id == id) return j;
        return {};
    }

    bool job_reaches(int id, const std::string& state) {
        return wait_until([&] { return job(id).state == state; }, 20s);
    }

    // A job script of ctuser, mode 0700: writes its status file, records
    // that it ran, then runs `body`.
    std::string script(const std::string& name, const std::string& body, mode_t mode = 0700) {
        std::string path = base_.file(name + ".sh");
        ct_test::write_file(path, "#!/bin/bash\nexport STATUS_FILE='" + status(name) +
                                      "'\necho ran > '" + marker(name) + "'\n" + body + "\n");
        base_.give(path);
        chmod(path.c_str(), mode);
        return path;
    }
    std::string status(const std::string& name) const { return base_.file(name + "_status.txt"); }
    std::string marker(const std::string& name) const { return base_.file(name + ".ran"); }
    // Body that reports progress and waits for the test to release it.
    std::string waiting_body(const std::string& name, int exit_code = 0) {
        return "printf '42.5\\nHalf way' > \"$STATUS_FILE\"\n" + wait_for_release(name) +
               "printf '100\\nAll done' > \"$STATUS_FILE\"\nexit " + std::to_string(exit_code);
    }
    // The script line that waits for let_go(name): it reads a line from a
    // pipe that the test holds open from now on, so a release written before
    // the job gets there is kept for it.
    std::string wait_for_release(const std::string& name) {
        const std::string path = base_.file(name + ".go");
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << path << ": " << std::strerror(errno);
        base_.give(path);
        const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_GE(fd, 0) << path << ": " << std::strerror(errno);
        releases_[name] = fd;
        return "read -r _ < '" + path + "'\n";
    }
    void let_go(const std::string& name) {
        ASSERT_EQ(releases_.count(name), 1u) << name;
        ASSERT_EQ(write(releases_[name], "\n", 1), 1) << std::strerror(errno);
    }
    // Body that runs a long engine in the foreground and ends with its
    // status. The engine itself writes its pid to `pid_file` once it runs,
    // so a SIGQUIT sent after that finds it (a shell on its way to the
    // engine would ignore it).
    static std::string engine(const std::string& pid_file) {
        return "/usr/bin/python3 -c 'import os, time\nopen(\"" + pid_file +
               "\", \"w\").write(str(os.getpid()))\ntime.sleep(60)'\nexit $?";
    }

    ct_test::CtuserBase base_{"lvqd"};
    int key_ = 0;
    int queue_ = -1;
    pid_t pid_ = -1;
    int replies_ = 0;
    std::string user_, log_;
    std::map<std::string, int> releases_;  // name -> the test's end of its release pipe
};

TEST_F(Lvqd, ListsQueuedJobsWithIdsFromOne) {
    start_daemon();
    EXPECT_TRUE(list().empty());
    std::string a = script("a", "true"), b = script("b", "true");
    send(LVQD_ADD, user_ + "; " + a);
    send(LVQD_ADD, user_ + "; " + b);
    auto jobs = list();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].id, 1);
    EXPECT_EQ(jobs[0].path, a);
    EXPECT_EQ(jobs[0].owner, user_);
    EXPECT_EQ(jobs[0].state, "Queued");
    EXPECT_NO_THROW(std::stod(jobs[0].percent));
    EXPECT_EQ(jobs[1].id, 2);
    EXPECT_EQ(jobs[1].path, b);
    // Nothing runs before the queue is started.
    EXPECT_FALSE(exists(marker("a")));
}

TEST_F(Lvqd, RunsOneJobAtATimeAndReportsItsStatusFile) {
    start_daemon();
    send(LVQD_ADD, user_ + "; " + script("one", waiting_body("one")));
    send(LVQD_ADD, user_ + "; " + script("two", waiting_body("two", 3)));
    send(LVQD_START, user_);
    ASSERT_TRUE(wait_until(
        [&] {
            ListedJob j = job(1);
            return j.state == "Running" && j.message == "Half way";
        },
        20s))
        << read_file(log_);
    EXPECT_DOUBLE_EQ(std::stod(job(1).percent), 42.5);
    EXPECT_EQ(job(2).state, "Queued");
    EXPECT_FALSE(exists(marker("two")));

    let_go("one");
    ASSERT_TRUE(job_reaches(1, "Finished"));
    EXPECT_EQ(job(1).message, "All done");
    ASSERT_TRUE(job_reaches(2, "Running"));
    let_go("two");
    ASSERT_TRUE(job_reaches(2, "Finished"));
    // A failing job says so.
    EXPECT_NE(job(2).message.find("exit status 3"), std::string::npos) << job(2).message;
    // The job's output went to its own log in the private directory.
    EXPECT_TRUE(exists(base_.home() + "/.celestor_private/lvqd_job_1.log"));
}

TEST_F(Lvqd, FindsAQuotedStatusFile) {
    start_daemon();
    // The script quotes the path as the task command files do.
    std::string status = base_.file("it's here status.txt");
    std::string path = base_.file("quoted.sh");
    ct_test::write_file(path, "#!/bin/bash\nexport STATUS_FILE='" + base_.home() +
                                  "/it'\\''s here status.txt'\n"
                                  "printf '7\\nQuoted' > \"$STATUS_FILE\"\n");
    base_.give(path);
    chmod(path.c_str(), 0700);
    send(LVQD_ADD, user_ + "; " + path);
    send(LVQD_START, user_);
    ASSERT_TRUE(job_reaches(1, "Finished")) << read_file(log_);
    EXPECT_EQ(read_file(status), "7\nQuoted");
    EXPECT_EQ(job(1).message, "Quoted");
    EXPECT_DOUBLE_EQ(std::stod(job(1).percent), 7.0);
}

// The job file itself is run: its "#!" line picks the shell (a csh command
// file runs under csh); a file without one is read by bash.
TEST_F(Lvqd, RunsTheJobFileWithTheShellItNames) {
    start_daemon();
    struct Case {
        const char* name;
        std::string text;
        std::string output;
    } cases[] = {
        {"csh", "#!/bin/csh -f\nset word = \"csh ran\"\necho \"$word\" > '" + marker("csh") + "'\n",
         "csh ran\n"},
        {"plain", "echo \"bash ${BASH_VERSION:+ran}\" > '" + marker("plain") + "'\n", "bash ran\n"},
    };
    int id = 0;
    for (const auto& c : cases) {
        std::string path = base_.file(std::string(c.name) + ".job");
        ct_test::write_file(path, c.text);
        base_.give(path);
        chmod(path.c_str(), 0700);
        send(LVQD_ADD, user_ + "; " + path);
    }
    send(LVQD_START, user_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(job_reaches(++id, "Finished")) << read_file(log_);
        EXPECT_EQ(job(id).message.find("Failed"), std::string::npos) << job(id).message;
        EXPECT_EQ(read_file(marker(c.name)), c.output);
    }
}

// No remote service runs here: a remote task template is listed as a remote
// job (id -1, "Queued") and never run, while local jobs run past it.
TEST_F(Lvqd, ListsARemoteTaskTemplateAndNeverRunsIt) {
    start_daemon();
    std::string remote = base_.file("cell_RCStemplate.txt");
    ct_test::write_file(remote, "#!/bin/bash\necho ran > '" + marker("remote") + "'\n");
    base_.give(remote);
    chmod(remote.c_str(), 0600);
    send(LVQD_ADD, user_ + "; " + remote);
    send(LVQD_ADD, user_ + "; " + script("local", "true"));
    send(LVQD_START, user_);
    ASSERT_TRUE(job_reaches(1, "Finished")) << read_file(log_);
    ListedJob listed = job(-1);
    EXPECT_EQ(listed.path, remote);
    EXPECT_EQ(listed.owner, user_);
    EXPECT_EQ(listed.state, "Queued");
    EXPECT_FALSE(exists(marker("remote")));
    send(LVQD_CLEAR_FAILED, user_);
    EXPECT_EQ(job(-1).state, "Queued");
}

TEST_F(Lvqd, PauseLetsTheCurrentJobFinishAndHoldsTheRest) {
    start_daemon();
    send(LVQD_ADD, user_ + "; " + script("one", waiting_body("one")));
    send(LVQD_ADD, user_ + "; " + script("two", "true"));
    send(LVQD_START, user_);
    ASSERT_TRUE(job_reaches(1, "Running"));
    send(LVQD_PAUSE, user_);
    let_go("one");
    ASSERT_TRUE(job_reaches(1, "Finished"));
    // Give the daemon a full round after the job ended: still queued.
    list();
    EXPECT_EQ(job(2).state, "Queued");
    EXPECT_FALSE(exists(marker("two")));
    send(LVQD_START, user_);
    EXPECT_TRUE(job_reaches(2, "Finished"));
}

TEST_F(Lvqd, StopEndsTheJobsProcessGroupAndPauses) {
    start_daemon();
    std::string child_pid = base_.file("child.pid");
    send(LVQD_ADD, user_ + "; " + script("long", engine(child_pid)));
    send(LVQD_ADD, user_ + "; " + script("next", "true"));
    send(LVQD_START, user_);
    ASSERT_TRUE(wait_until([&] { return !read_file(child_pid).empty(); }, 20s)) << read_file(log_);
    pid_t sleeper = std::stoi(read_file(child_pid));
    send(LVQD_STOP, user_);
    ASSERT_TRUE(job_reaches(1, "Finished"));
    // The engine ended by SIGQUIT, and the script with its status.
    EXPECT_NE(job(1).message.find("exit status 131"), std::string::npos) << job(1).message;
    EXPECT_TRUE(wait_until([&] { return kill(sleeper, 0) != 0; }, 20s)) << "sleep survived";
    EXPECT_EQ(job(2).state, "Queued");
}

TEST_F(Lvqd, DeletesQueuedJobsAndKeepsTheStartTime) {
    start_daemon();
    send(LVQD_ADD, user_ + "; " + script("a", "true"));
    send(LVQD_ADD, user_ + "; " + script("b", "true"));
    send(LVQD_DELETE, user_ + ";1");
    auto jobs = list();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].id, 2);

    EXPECT_EQ(reply(LVQD_LIST_START_AT, true), "0\n");
    long later = static_cast<long>(time(nullptr)) + 3600;
    send(LVQD_START_AT, user_ + ";" + std::to_string(later));
    EXPECT_EQ(reply(LVQD_LIST_START_AT, true), std::to_string(later) + "\n");
    send(LVQD_START_AT, user_ + ";0");
    EXPECT_EQ(reply(LVQD_LIST_START_AT, true), "0\n");
    EXPECT_FALSE(exists(marker("b")));

    // A start time that has come starts the queue.
    send(LVQD_START_AT, user_ + ";" + std::to_string(time(nullptr)));
    EXPECT_TRUE(job_reaches(2, "Finished"));
    EXPECT_TRUE(exists(marker("b")));
}

TEST_F(Lvqd, EndsTheRunningJobAndRemovesItsQueueOnSigterm) {
    start_daemon();
    std::string child_pid = base_.file("child.pid");
    send(LVQD_ADD, user_ + "; " + script("long", engine(child_pid)));
    send(LVQD_START, user_);
    ASSERT_TRUE(wait_until([&] { return !read_file(child_pid).empty(); }, 20s));
    pid_t sleeper = std::stoi(read_file(child_pid));
    int status = ct_test::stop_child(pid_, 15000);
    pid_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(log_);
    EXPECT_LT(msgget(key_, 0), 0);
    EXPECT_TRUE(wait_until([&] { return kill(sleeper, 0) != 0; }, 20s));
}

// Jobs that must never run: each is refused with a log line, and a good job
// queued after them still runs.
TEST_F(Lvqd, RefusesJobsThatAreNotTheUsersOwnSafeScripts) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make another user's file";
    start_daemon();
    std::string foreign = script("foreign", "true");
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);  // nobody's
    std::string group_writable = script("groupw", "true", 0770);
    std::string other_writable = script("otherw", "true", 0707);
    std::string not_executable = script("noexec", "true", 0600);
    std::string late = script("late", "true");
    struct Case {
        std::string text, marker, log;
    } cases[] = {
        {user_ + "; " + foreign, marker("foreign"), "belongs to another user"},
        {user_ + "; " + group_writable, marker("groupw"), "writable by group or others"},
        {user_ + "; " + other_writable, marker("otherw"), "writable by group or others"},
        {user_ + "; " + not_executable, marker("noexec"), "not executable"},
        {user_ + "; relative/job.sh", "", "not absolute"},
        {"nobody; " + script("named", "true"), marker("named"), "from user \"nobody\" refused"},
    };
    for (const Case& c : cases) send(LVQD_ADD, c.text);
    // Accepted while safe, changed before it runs: refused at its start.
    send(LVQD_ADD, user_ + "; " + late);
    ASSERT_EQ(list().size(), 1u) << read_file(log_);
    chmod(late.c_str(), 0770);
    send(LVQD_ADD, user_ + "; " + script("good", "true"));
    send(LVQD_START, user_);
    ASSERT_TRUE(job_reaches(2, "Finished")) << read_file(log_);
    EXPECT_TRUE(exists(marker("good")));
    EXPECT_NE(job(1).message.find("Refused"), std::string::npos) << job(1).message;
    EXPECT_FALSE(exists(marker("late")));
    std::string log = read_file(log_);
    for (const Case& c : cases) {
        EXPECT_NE(log.find(c.log), std::string::npos) << c.text << "\n" << log;
        if (!c.marker.empty()) {
            EXPECT_FALSE(exists(c.marker)) << c.text;
        }
    }
}

// A path whose link flips between the user's script and root's while jobs
// are queued and run: root's script never runs. A link as the job itself is
// refused; a link to the job's folder runs only the user's file.
TEST_F(Lvqd, AJobPathFlippedToAnotherUsersScriptNeverRunsIt) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make another user's script";
    start_daemon();
    const std::string home = base_.home();
    const std::string mine_dir = home + "/mine", theirs_dir = home + "/theirs";
    ASSERT_EQ(mkdir(mine_dir.c_str(), 0700), 0);
    base_.give(mine_dir);
    ASSERT_EQ(mkdir(theirs_dir.c_str(), 0755), 0);  // root's, open to ctuser
    auto write_job = [&](const std::string& path, const std::string& marker, bool own) {
        ct_test::write_file(path, "#!/bin/bash\necho x >> '" + marker + "'\n");
        if (own) base_.give(path);
        chmod(path.c_str(), own ? 0700 : 0755);
    };
    const std::string mine_ran = home + "/mine.ran", theirs_ran = home + "/theirs.ran";
    write_job(mine_dir + "/job.sh", mine_ran, true);
    write_job(theirs_dir + "/job.sh", theirs_ran, false);
    write_job(home + "/mine.sh", mine_ran, true);
    write_job(home + "/theirs.sh", theirs_ran, false);

    // Each link is replaced whole (rename over it), so it always names one
    // of its two targets.
    const std::string folder_link = home + "/folder", job_link = home + "/job.sh";
    std::atomic<bool> flipping{true};
    auto point = [](const std::string& link, const std::string& target) {
        std::string temp = link + ".new";
        unlink(temp.c_str());
        return symlink(target.c_str(), temp.c_str()) == 0 &&
               rename(temp.c_str(), link.c_str()) == 0;
    };
    ASSERT_TRUE(point(folder_link, mine_dir));
    ASSERT_TRUE(point(job_link, home + "/mine.sh"));
    std::thread flipper([&] {
        for (bool mine = false; flipping; mine = !mine) {
            point(folder_link, mine ? mine_dir : theirs_dir);
            point(job_link, home + (mine ? "/mine.sh" : "/theirs.sh"));
        }
    });
    constexpr int kTries = 60;
    for (int i = 0; i < kTries; ++i) {
        send(LVQD_ADD, user_ + "; " + folder_link + "/job.sh");
        send(LVQD_ADD, user_ + "; " + job_link);
    }
    send(LVQD_START, user_);
    // Every request was answered (the daemon logs each before it answers the
    // next) and every job it accepted has run; on a busy machine the flipper
    // can stand still long enough for all of them to be refused.
    auto count_of = [](const std::string& text, const std::string& word) {
        size_t n = 0;
        for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
            ++n;
        return n;
    };
    bool settled = wait_until(
        [&] {
            const std::string log = read_file(log_);
            if (count_of(log, "lvqd: ADD " + user_ + "; ") < 2 * kTries ||
                log.find("lvqd: START: queue started.") == std::string::npos)
                return false;
            for (const ListedJob& j : list())
                if (j.state != "Finished") return false;
            return true;
        },
        60s);
    flipping = false;
    flipper.join();
    ASSERT_TRUE(settled) << read_file(log_);
    EXPECT_FALSE(exists(theirs_ran)) << read_file(theirs_ran) << read_file(log_);
    std::string log = read_file(log_);
    EXPECT_NE(log.find("the path is a symbolic link"), std::string::npos) << log;
    for (const ListedJob& j : list()) EXPECT_EQ(j.path, folder_link + "/job.sh");

    // With the folder held still, the user's own job behind it runs: the
    // refusals above came from the flips, not from the folder link.
    unlink(mine_ran.c_str());
    ASSERT_TRUE(point(folder_link, mine_dir));
    send(LVQD_ADD, user_ + "; " + folder_link + "/job.sh");
    send(LVQD_START, user_);
    EXPECT_TRUE(wait_until([&] { return exists(mine_ran); }, 60s)) << read_file(log_);
    EXPECT_FALSE(exists(theirs_ran));
}

// A FIFO where a job's status file or a start-at reply should be is never
// waited on: the status reads as unknown and the daemon keeps answering.
TEST_F(Lvqd, NeverWaitsOnAFifoForAStatusOrReplyFile) {
    start_daemon();
    const std::string fifo = base_.file("status.fifo"), reply_fifo = base_.file("reply.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(reply_fifo.c_str(), 0600), 0);
    base_.give(fifo);
    base_.give(reply_fifo);
    std::string path = base_.file("fifo_job.sh");
    ct_test::write_file(
        path, "#!/bin/bash\nexport STATUS_FILE='" + fifo + "'\n" + wait_for_release("fifo_job"));
    base_.give(path);
    chmod(path.c_str(), 0700);
    send(LVQD_ADD, user_ + "; " + path);
    send(LVQD_START, user_);
    ASSERT_TRUE(wait_until([&] { return job(1).message == "Status unknown"; }, 20s))
        << read_file(log_);
    EXPECT_EQ(job(1).state, "Running");
    send(LVQD_LIST_START_AT, user_ + "; " + reply_fifo);
    EXPECT_EQ(list().size(), 1u);  // still answering after the start-at request
    let_go("fifo_job");
    ASSERT_TRUE(job_reaches(1, "Finished")) << read_file(log_);
    std::string log = read_file(log_);
    EXPECT_NE(log.find("status file " + fifo + " is not a regular file"), std::string::npos) << log;
    EXPECT_NE(log.find("LIST_START_AT: \"" + reply_fifo + "\" is not a regular file"),
              std::string::npos)
        << log;
}

TEST_F(Lvqd, ListNeverWritesThroughAFileOrLinkAlreadyThere) {
    start_daemon();
    send(LVQD_ADD, user_ + "; " + script("a", "true"));
    std::string victim = base_.file("victim.txt");
    ct_test::write_file(victim, "keep");
    std::string link_path = base_.file("reply_link"), file_path = base_.file("reply_file");
    ASSERT_EQ(symlink(victim.c_str(), link_path.c_str()), 0);
    ct_test::write_file(file_path, "old");
    send(LVQD_LIST, user_ + "; " + link_path);
    send(LVQD_LIST, user_ + "; " + file_path);
    ASSERT_EQ(list().size(), 1u);  // both taken before this one
    EXPECT_EQ(read_file(victim), "keep");
    EXPECT_EQ(read_file(file_path), "old");
    std::string log = read_file(log_);
    EXPECT_NE(log.find("cannot create list file " + link_path), std::string::npos) << log;
    EXPECT_NE(log.find("cannot create list file " + file_path), std::string::npos) << log;
}

TEST_F(Lvqd, AnotherUserCannotSendToTheQueue) {
    start_daemon();
    int key = key_;
    int rc = ct_test::run_as_user("nobody", [key] {
        int id = msgget(key, 0);
        if (id < 0) return errno == EACCES ? 0 : 1;
        QueueDaemonRequest request{};
        request.mtype = LVQD_START;
        std::strcpy(request.mtext, "nobody");
        if (msgsnd(id, &request, 7, IPC_NOWAIT) == 0) return 2;
        return errno == EACCES ? 0 : 3;
    });
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to nobody";
    EXPECT_EQ(rc, 0);
}

TEST_F(Lvqd, RefusesAQueueKeyTakenByAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to nobody";
    int key = key_;
    ASSERT_EQ(ct_test::run_as_user("nobody",
                                   [key] { return msgget(key, IPC_CREAT | 0666) >= 0 ? 0 : 1; }),
              0);
    int foreign = msgget(key_, 0);
    ASSERT_GE(foreign, 0);
    pid_t pid = base_.spawn({base_.program("lvqd")}, log_);
    int status = ct_test::wait_child(pid, 20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(read_file(log_).find("belongs to nobody"), std::string::npos) << read_file(log_);
    msgctl(foreign, IPC_RMID, nullptr);
}

}  // namespace
