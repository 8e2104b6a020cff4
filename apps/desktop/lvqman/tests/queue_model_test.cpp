// LVQman's model without X: list replies, start times and the bounded
// waits on the daemon's queue and reply files.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ct_test/child.hpp"
#include "ct_test/ctuser_base.hpp"
#include "ct_test/work_dir.hpp"
#include "postprocess/queue_protocol.h"
#include "queue_model.hpp"

using namespace lvqman;

namespace {

// Local time in a fixed zone for the start-time cases.
class LocalZone {
  public:
    // The old value is copied because setenv may invalidate the pointer from getenv. tzset makes
    // the C library take up the change. UTC has no daylight saving, so the expected times are the
    // same on each machine.
    LocalZone() {
        const char* tz = std::getenv("TZ");
        if (tz) saved_ = tz;
        had_ = tz != nullptr;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    ~LocalZone() {
        // A TZ that was unset is removed again rather than set to an empty string, which the C
        // library treats differently.
        if (had_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    std::string saved_;
    bool had_ = false;
};

// Takes the year and month as people write them, while struct tm counts years from 1900 and months
// from 0: 2026 and 3 become 126 and 2. mktime reads local time, so a LocalZone must be alive when
// this is called.
time_t at(int year, int month, int day, int hour, int minute, int second = 0) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return mktime(&t);
}

// `hour` is on the twelve-hour clock and `am` is 1 for AM and 0 for PM, so 12 with 1 is midnight
// and 12 with 0 is noon.
struct StartCase {
    const char* name;
    time_t now;
    int hour, minute, am;
    time_t expected;
};

}  // namespace

TEST(QueueModelStartAt, TargetsTodayOrTheNextCalendarDay) {
    LocalZone zone;
    // The start falls on today's date unless that moment has passed, and then on the next day. At
    // 21:00:00 a 9 PM start is still today; one second later it is tomorrow's. The table is built
    // after `zone`, since at() depends on it.
    const StartCase cases[] = {
        {"midnight at 23:00", at(2026, 3, 10, 23, 0), 12, 0, 1, at(2026, 3, 11, 0, 0)},
        {"7:45 AM at 08:00", at(2026, 3, 10, 8, 0), 7, 45, 1, at(2026, 3, 11, 7, 45)},
        {"9 PM at 08:00", at(2026, 3, 10, 8, 0), 9, 0, 0, at(2026, 3, 10, 21, 0)},
        {"12 PM is noon", at(2026, 3, 10, 8, 0), 12, 0, 0, at(2026, 3, 10, 12, 0)},
        {"exactly now stays today", at(2026, 3, 10, 21, 0), 9, 0, 0, at(2026, 3, 10, 21, 0)},
        {"seconds past the minute", at(2026, 3, 10, 21, 0, 1), 9, 0, 0, at(2026, 3, 11, 21, 0)},
        {"across the month end", at(2026, 2, 28, 23, 30), 1, 15, 1, at(2026, 3, 1, 1, 15)},
        {"across the year end", at(2026, 12, 31, 23, 0), 12, 0, 1, at(2027, 1, 1, 0, 0)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StartAtTime(c.now, c.hour, c.minute, c.am), c.expected) << c.name;
}

TEST(QueueModelStartAt, ScheduledTimesShowOnTheTwelveHourClockInQuarters) {
    LocalZone zone;
    struct {
        time_t start;
        int hour, minute, am;
    } cases[] = {
        {at(2026, 3, 10, 3, 10), 3, 0, 1},    {at(2026, 3, 10, 0, 5), 12, 0, 1},
        {at(2026, 3, 10, 12, 30), 12, 30, 0}, {at(2026, 3, 10, 15, 59), 3, 45, 0},
        {at(2026, 3, 10, 11, 45), 11, 45, 1},
    };
    for (const auto& c : cases) {
        // None of the cases expects hour 0 or am -1, so an output that StartAtClock left alone
        // shows up. Minutes are cut down, not rounded to the nearest quarter: 15:59 becomes 3:45
        // PM. Hour 0 is shown as 12 AM.
        int hour = 0, minute = 0, am = -1;
        StartAtClock(c.start, &hour, &minute, &am);
        EXPECT_EQ(hour, c.hour);
        EXPECT_EQ(minute, c.minute);
        EXPECT_EQ(am, c.am);
    }
}

TEST(QueueModelList, ReadsTheSixFieldsOfEveryLine) {
    // The lines cover a seventh field, a blank line, an empty message, an unknown state with a
    // carriage return, a negative id and texts longer than the limits.
    QueueJob* list = ParseJobList(
        "3;/home/u/a_task.sh;u;Running;42.9;Deconvolving; extra\n"
        "\n"
        "4;/home/u/b_task.sh;v;Queued;17;\n"
        "5;/home/u/c_task.sh;u;Bogus;0;odd\r\n"
        "-1;remote job;u;Running;3;far away\n"
        "6;/x;" +
        std::string(300, 'o') + ";Finished;100;" + std::string(100, 'm') + "\n");
    ASSERT_NE(list, nullptr);
    const QueueJob* j = list;
    EXPECT_EQ(j->id, 3);
    EXPECT_EQ(j->path, "/home/u/a_task.sh");
    EXPECT_EQ(j->owner, "u");
    EXPECT_EQ(j->state, LVQ_STATE_RUNNING);
    EXPECT_EQ(j->percent, 42);
    // The message stops at the next semicolon, so " extra" is dropped.
    EXPECT_EQ(j->message, "Deconvolving");
    j = j->next;
    // The blank line made no entry: the job after 3 is 4.
    EXPECT_EQ(j->id, 4);
    EXPECT_EQ(j->state, LVQ_STATE_QUEUED);
    EXPECT_EQ(j->percent, 0) << "percent is kept for running jobs only";
    EXPECT_EQ(j->message, "");
    j = j->next;
    EXPECT_EQ(j->state, LVQ_STATE_NOT_QUEUED) << "an unknown state name";
    // The carriage return before the newline is not part of the message.
    EXPECT_EQ(j->message, "odd");
    j = j->next;
    EXPECT_EQ(j->id, -1);
    j = j->next;
    // Long fields are cut, not refused: 300 characters of owner become 255 and 100 of message
    // become 79.
    EXPECT_EQ(j->owner.size(), 255u);
    EXPECT_EQ(j->message.size(), 79u);
    EXPECT_EQ(j->next, nullptr);
    FreeJobList(list);
}

TEST(QueueModelList, EqualityAndTheCurrentJob) {
    const std::string base = "1;/a;u;Finished;100;done\n2;/b;u;Running;10;working\n";
    QueueJob* a = ParseJobList(base);
    // Each list changes one aspect against `a`. This one has another message and percent but the
    // same ids, paths, owners and states, which is what counts as equal.
    QueueJob* same = ParseJobList("1;/a;u;Finished;100;other\n2;/b;u;Running;55;changed\n");
    QueueJob* state = ParseJobList("1;/a;u;Finished;100;done\n2;/b;u;Queued;0;\n");
    QueueJob* shorter = ParseJobList("1;/a;u;Finished;100;done\n");
    QueueJob* owner = ParseJobList("1;/a;v;Finished;100;done\n2;/b;u;Running;10;working\n");
    EXPECT_TRUE(JobListsEqual(a, same)) << "messages and percents do not count";
    EXPECT_FALSE(JobListsEqual(a, state));
    // Both orders are tried because a walk along two lists may run out on either side first.
    EXPECT_FALSE(JobListsEqual(a, shorter));
    EXPECT_FALSE(JobListsEqual(shorter, a));
    EXPECT_FALSE(JobListsEqual(a, owner));
    EXPECT_TRUE(JobListsEqual(nullptr, nullptr));
    ASSERT_NE(CurrentJob(a), nullptr);
    EXPECT_EQ(CurrentJob(a)->id, 2);
    QueueJob* remote_only = ParseJobList("-1;far;u;Running;5;x\n7;/c;u;Running;1;y\n");
    // The search ends at the first running job: its id of -1 gives no current job, even though job
    // 7 runs further down.
    EXPECT_EQ(CurrentJob(remote_only), nullptr) << "the first running job has id -1";
    for (QueueJob* l : {a, same, state, shorter, owner, remote_only}) FreeJobList(l);
}

// A queue nobody reads, a reply file that never comes and a lock that is
// never released: every wait ends and is reported. The dialog comes once
// per process, so the run is a child of its own.
TEST(QueueModelWaits, EndWhenTheDaemonDoesNotAnswer) {
    ct_test::WorkDir dir("lqw");
    ct_test::run_in_child([&] {
        // Being static, the counter can be reached by the dialog hook without a capture.
        static int reports = 0;
        reports = 0;
        gNoAnswerDialog = [](const char*) { ++reports; };
        // Short bounds let the waits that must run out do so quickly.
        Bounds() = WaitBounds{0.2, 0.2, 0.2};

        int queue = msgget(ct_test::unique_queue_key(5), IPC_CREAT | IPC_EXCL | 0600);
        ASSERT_GE(queue, 0) << std::strerror(errno);
        // Sending succeeds although nobody reads: the message stays in the queue, as the count of
        // 1 shows. Only the removed queue makes a send fail.
        EXPECT_TRUE(SendRequest(queue, LVQD_START, "someone", true, false));
        struct msqid_ds ds {};
        ASSERT_EQ(msgctl(queue, IPC_STAT, &ds), 0);
        EXPECT_EQ(ds.msg_qnum, 1u);
        msgctl(queue, IPC_RMID, nullptr);
        EXPECT_FALSE(SendRequest(queue, LVQD_START, "someone", true, false)) << "queue gone";

        EXPECT_FALSE(WaitForFile(dir.file("never")));
        ct_test::write_file(dir.file("empty"), "");
        // An empty file is enough for the plain wait; with the second argument true the file must
        // also have content.
        EXPECT_TRUE(WaitForFile(dir.file("empty")));
        EXPECT_FALSE(WaitForFile(dir.file("empty"), true)) << "the file stays empty";

        int holder = open(dir.file("empty").c_str(), O_RDONLY);
        ASSERT_EQ(flock(holder, LOCK_EX), 0);
        // The file is opened a second time because a flock belongs to the open file description: a
        // dup of `holder` would share its lock and never conflict, even within one process.
        int reader = open(dir.file("empty").c_str(), O_RDONLY);
        EXPECT_FALSE(LockFile(reader));
        flock(holder, LOCK_UN);
        EXPECT_TRUE(LockFile(reader));
        close(reader);
        close(holder);

        // Several waits above ran out, yet the hook was called once.
        EXPECT_EQ(reports, 1) << "the dialog comes once per run";
        gNoAnswerDialog = nullptr;
        Bounds() = WaitBounds{};
    });
}

TEST(QueueModelSpawn, ReportsAFailedExec) {
    ct_test::WorkDir dir("lqs");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // stderr is pointed at the pipe before the spawn, so the child inherits it, and put back right
    // after, so the test's own messages do not land there.
    int saved = dup(STDERR_FILENO);
    dup2(fds[1], STDERR_FILENO);
    // The fresh directory has no such program, so the exec fails after the fork: the caller still
    // gets a valid pid, and the failure is told by the exit status and the text.
    pid_t pid = SpawnDetached(dir.file("ChainForge"), {"ChainForge", "a.lv"});
    dup2(saved, STDERR_FILENO);
    close(saved);
    // With the parent's write end closed, a read meets the end of the pipe instead of blocking
    // when the child wrote nothing.
    close(fds[1]);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 255);
    char text[512] = "";
    ssize_t n = read(fds[0], text, sizeof text - 1);
    close(fds[0]);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(text, size_t(n)), "Exec of " + dir.file("ChainForge") + " failed.\n");
}

// The daemon's percent is a number from outside: it shows in the progress
// bar and its "%d% Done" label only within 0 to 100.
TEST(QueueModelList, PercentsOutsideZeroToHundredAreBounded) {
    QueueJob* list = ParseJobList(
        "1;/a;u;Running;1e300;\n2;/b;u;Running;nan;\n3;/c;u;Running;-5;\n"
        "4;/d;u;Running;150;\n5;/e;u;Running;-inf;\n6;/f;u;Running;99.9;\n");
    // The bound has to come before the conversion to int, as 1e300 and the infinities do not fit
    // one. nan counts as 0, and 99.9 is cut to 99.
    const int expected[] = {100, 0, 0, 100, 0, 99};
    const QueueJob* j = list;
    for (int e : expected) {
        ASSERT_NE(j, nullptr);
        EXPECT_EQ(j->percent, e) << j->path;
        j = j->next;
    }
    FreeJobList(list);
}

TEST(QueueModelDrop, FileUrisBecomeAbsolutePaths) {
    struct {
        const char* line;
        const char* path;
    } cases[] = {
        {"file:///home/u/job_task.sh", "/home/u/job_task.sh"},
        {"file:/home/u/a.lv", "/home/u/a.lv"},
        {"/plain/path.sh", "/plain/path.sh"},
        {"relative.sh", "relative.sh"},
        {"file:", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(DropPath(c.line), c.path) << c.line;
}
