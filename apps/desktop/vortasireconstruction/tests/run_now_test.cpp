// "Run Now" against small stub programs: progress from the status file, the
// log's growth, how each end is told, an interrupt, and a program that
// ignores SIGQUIT until SIGKILL.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ct_test/work_dir.hpp"
#include "run_now.hpp"

namespace {

using vortasi::RunEnd;

// gtest builds a new fixture object for each test, so every test has its own directory, status
// file and log. The stubs find the status file's path in "$1".
class RunNow : public testing::Test {
  protected:
    // A bash stub with `body`; its path.
    std::string stub(const std::string& name, const std::string& body) {
        // The execute bit has to be set because the stub is started as a program of its own, by
        // way of its "#!/bin/bash" line.
        std::string path = dir_.file(name);
        ct_test::write_file(path, "#!/bin/bash\n" + body);
        EXPECT_EQ(chmod(path.c_str(), 0755), 0);
        return path;
    }
    // Blocks until the child has ended. The hooks are called from within FollowRun, so the lambdas
    // of the tests can change plain local variables without locking.
    RunEnd run(const std::string& program, const vortasi::RunHooks& hooks = {}, bool low = false) {
        pid_t pid = vortasi::StartRun({program, status_}, log_, low);
        EXPECT_GT(pid, 0);
        return vortasi::FollowRun(pid, status_, log_, hooks);
    }
    // Has to stay declared before the two paths: members are initialized in the order of
    // declaration, and both paths are made from dir_.
    ct_test::WorkDir dir_{"srn"};
    std::string status_ = dir_.file("status.txt"), log_ = dir_.file("log.txt");
};

TEST_F(RunNow, ProgressAndLogFollowTheRunToItsEnd) {
    // Waits for the test to see 40 %, then finishes.
    const std::string go = dir_.file("go");
    // The stub and the test wait for each other: the stub holds at 40 % until the file "go"
    // exists, and the progress hook creates it only on seeing 40. Without this the stub could end
    // before its first status was ever read.
    const std::string program = stub(
        "steps", "echo starting\nprintf '40.7\\nHalf way\\n' > \"$1\"\nwhile [ ! -e '" + go +
                     "' ]; do sleep 0.01; done\nprintf '100\\nDone\\n' > \"$1\"\necho ended\n");
    std::vector<std::pair<int, std::string>> seen;
    std::string logged;
    vortasi::RunHooks hooks;
    // The percentage arrives as an int with the fraction cut off, so the stub's "40.7" is seen as
    // 40.
    hooks.progress = [&](int p, const std::string& m) {
        seen.emplace_back(p, m);
        if (p == 40) ct_test::write_file(go, "");
    };
    // The pieces are joined and compared with the whole log, which catches both text told twice
    // and a last piece lost when the child ends.
    hooks.log_grew = [&](const std::string& text) { logged += text; };
    RunEnd end = run(program, hooks);
    EXPECT_EQ(end.kind, RunEnd::kFinished);
    ASSERT_FALSE(seen.empty());
    // Only the first report is pinned down. How many follow, and whether the closing 100 is seen,
    // depends on timing.
    EXPECT_EQ(seen.front(), (std::pair<int, std::string>{40, "Half way"}));
    EXPECT_EQ(logged, "starting\nended\n");
    EXPECT_EQ(ct_test::read_file(log_), "starting\nended\n");
}

TEST_F(RunNow, EachEndIsToldApart) {
    // A process that ends by its own signal (bash would ignore SIGQUIT).
    const std::string kSignalSelf =
        "exec /usr/bin/python3 -c 'import os, signal; os.kill(os.getpid(), signal.SIG";
    struct Case {
        const char* name;
        std::string body;
        RunEnd::Kind kind;
        bool by_signal;
        int value;  // exit status or signal
    } cases[] = {
        {"exit0", "exit 0\n", RunEnd::kFinished, false, 0},
        {"exit2", "exit 2\n", RunEnd::kCanceled, false, 2},
        {"exit3", "exit 3\n", RunEnd::kFailed, false, 3},
        {"quit", kSignalSelf + "QUIT)'\n", RunEnd::kCanceled, true, SIGQUIT},
        {"segv", kSignalSelf + "SEGV)'\n", RunEnd::kSignal, true, SIGSEGV},
    };
    // Exit status 2 and death by SIGQUIT both count as canceled, while another nonzero status is a
    // failure and another signal is kSignal.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunEnd end = run(stub(c.name, c.body));
        EXPECT_EQ(end.kind, c.kind);
        // Just one of the two fields is compared, because a process ends either with an exit
        // status or by a signal.
        EXPECT_EQ(c.by_signal ? end.signal : end.status, c.value);
    }
    // A program that cannot be executed ends its child with -1.
    RunEnd missing = run(dir_.file("absent"));
    // An exit status keeps only the low eight bits, so -1 arrives as 255 and is an ordinary
    // failure like the status 3 above.
    EXPECT_EQ(missing.kind, RunEnd::kFailed);
    EXPECT_EQ(missing.status, 255);
}

TEST_F(RunNow, AnInterruptSendsSigquitAndTheRunIsCanceled) {
    // The trap is set before the status is written. Once "Working" has been read, a SIGQUIT is
    // thus sure to meet the trap and to end the stub with status 2, which counts as canceled.
    const std::string program = stub("engine",
                                     "trap 'exit 2' QUIT\nprintf '5\\nWorking\\n' > \"$1\"\n"
                                     "while :; do sleep 0.01; done\n");
    bool working = false, requested = false;
    vortasi::RunHooks hooks;
    hooks.progress = [&](int, const std::string& m) { working = m == "Working"; };
    // Stays false until the stub has reported, so the interrupt cannot arrive while bash is still
    // starting.
    hooks.interrupt = [&] { return working; };
    hooks.cancel_requested = [&] { requested = true; };
    RunEnd end = run(program, hooks);
    EXPECT_TRUE(requested);
    EXPECT_EQ(end.kind, RunEnd::kCanceled);
}

TEST_F(RunNow, AProgramIgnoringSigquitGetsSevenMoreThenSigkill) {
    const std::string signals = dir_.file("signals.txt");
    // The trap writes a line and the loop then goes on, so SIGQUIT never ends this stub. SIGKILL
    // cannot be trapped and is the only thing that does.
    const std::string program = stub("stubborn", "trap 'echo QUIT >> \"" + signals +
                                                     "\"' QUIT\nprintf '1\\nStarted\\n' > \"$1\"\n"
                                                     "while :; do sleep 0.01; done\n");
    bool started = false;
    vortasi::RunHooks hooks;
    hooks.progress = [&](int, const std::string& m) { started = m == "Started"; };
    hooks.interrupt = [&] { return started; };
    RunEnd end = run(program, hooks);
    // The end is told as kSignal and not as kCanceled, although an interrupt began it: the kind
    // follows from the signal that ended the child.
    EXPECT_EQ(end.kind, RunEnd::kSignal);
    EXPECT_EQ(end.signal, SIGKILL);
    // The interrupt's SIGQUIT and seven more; the first two are only 50 ms
    // apart, so a starved child can see them as one pending signal.
    std::string lines = ct_test::read_file(signals);
    size_t count = std::count(lines.begin(), lines.end(), '\n');
    EXPECT_GE(count, 2u) << lines;
    EXPECT_LE(count, 8u) << lines;
    // The expected text is built from the count, so three lines must be exactly "QUIT" three
    // times. This finds stray or broken lines without fixing the number of signals.
    std::string same;
    for (size_t i = 0; i < count; ++i) same += "QUIT\n";
    EXPECT_EQ(lines, same);
}

TEST_F(RunNow, LowPriorityLowersTheChildsNiceValue) {
    const std::string nice_file = dir_.file("nice.txt");
    // Field 19 of /proc/PID/stat is the nice value. Cutting at blanks works only while the process
    // name in field 2 has none, so the stub's name must not contain a space.
    const std::string program =
        stub("nice", "cut -d' ' -f19 /proc/$$/stat > '" + nice_file + "'\n");
    // Has to be fatal: after a failed run the file may be missing or empty, and std::stoi below
    // would throw.
    ASSERT_EQ(run(program, {}, true).kind, RunEnd::kFinished);
    // The child starts from the test's own nice value and 19 is the highest there is: from 0 it
    // gets to 18, from 5 it stops at 19.
    int expected = std::min(19, getpriority(PRIO_PROCESS, 0) + 18);
    EXPECT_EQ(std::stoi(ct_test::read_file(nice_file)), expected);
}

}  // namespace
