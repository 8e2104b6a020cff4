// The program registry: registration and its refusals, the common signal
// handling, the child lookup and the shutdown of registered programs.

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ct_test/ctuser_base.hpp"
#include "ct_test/process.hpp"
#include "ct_test/unprivileged.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "ct_test/xvfb.hpp"
#include "formkit/dialog_hook.h"
#include "formkit/formkit.h"
#include "imwin/session_core.h"
#include "probe.hpp"
#include "runutils/ct_run_utils.h"

namespace {

using namespace std::chrono_literals;
using namespace runutils_test;

// Gives each test its own base directory and keeps the pids of the programs it starts. The
// registry itself lies in /tmp under the LOGNAME and is shared by these tests, so TearDown must
// remove it.
class Registry : public testing::Test {
  protected:
    void SetUp() override {
        base_ = dir_.file("base");
        ASSERT_EQ(mkdir(base_.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((base_ + "/config").c_str(), 0755), 0);
        // The staged system settings, so that settings lookups stay quiet.
        if (const char* stage = std::getenv("CT_STAGE"))
            ct_test::write_file(base_ + "/config/system.ctrc",
                                ct_test::read_file(std::string(stage) + "/config/system.ctrc"));
        dir_.setenv("CT_BASE", base_);
    }
    void TearDown() override {
        // All programs still alive are killed before any is waited for, so the waits do not add
        // up. One that has ended already gets no signal.
        for (pid_t pid : started_)
            if (!ended(pid)) kill(pid, SIGKILL);
        // Reaps the children, so that no zombie is left to a later test.
        for (pid_t pid : started_) ct_test::wait_child(pid, 10s);
        // A registry left behind would make IsCTRunning give 1 in the next test.
        unlink(registry_path().c_str());
        // The libraries keep the settings and usage-record paths of this
        // test's CT_BASE; they go with the test.
        CTAcctForgetPaths();
        imwin::forget_settings();
    }
    // Returns once the program's line is in the registry, or -1 after 20 seconds. The test may
    // therefore look the program up straight away.
    pid_t start(const std::string& name, const std::string& mode,
                const std::string& registered = "") {
        pid_t pid = start_probe(name, mode, dir_.file(name + ".out"), registered);
        // Only a valid pid is kept: kill with -1 would signal every process the user may signal.
        if (pid > 0) started_.push_back(pid);
        return pid;
    }
    std::string log() {
        return ct_test::read_file(std::string(WMGetLogDirName()) + "/celestorlog.txt");
    }
    std::string records() { return ct_test::read_file(base_ + "/config/.ctaf/.cta"); }

    ct_test::WorkDir dir_{"ru"};
    std::string base_;
    std::vector<pid_t> started_;
};

TEST_F(Registry, ShutdownQuitsRegisteredProgramsAndWritesTheEndRecord) {
    ASSERT_EQ(CTAcctCreateEnvironment(), 0) << CTAcctGetLastErrorMessage();
    std::vector<pid_t> programs;
    for (const char* name : {"alpha", "beta", "gamma"}) {
        pid_t pid = start(name, "wait");
        ASSERT_GT(pid, 0) << name;
        programs.push_back(pid);
    }
    EXPECT_EQ(IsCTRunning(), 1);
    std::string registry = ct_test::read_file(registry_path());
    // name^start^window^pid
    EXPECT_NE(registry.find("\nbeta^"), std::string::npos) << registry;
    // programs[1] is beta. A program registered without a widget has -1 in the window field.
    EXPECT_NE(registry.find("^-1^" + std::to_string(programs[1]) + "\n"), std::string::npos)
        << registry;
    struct stat st;
    // lstat looks at the name itself, so a link in its place would not pass for the file.
    ASSERT_EQ(lstat(registry_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(CTShutDown(), 1);
    for (pid_t pid : programs) {
        // The programs are children of this test, so their status can be collected. An exit with 0
        // shows that they quit by themselves and were not killed by a signal.
        int status = ct_test::wait_child(pid, 20s);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    EXPECT_EQ(IsCTRunning(), 0);
    EXPECT_NE(log().find("Sending Quit Message to program gamma"), std::string::npos) << log();
    // Registration without a widget writes no start record; shutdown writes
    // the end record.
    std::string lines = records();
    ASSERT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
    ASSERT_GT(lines.size(), 15u);
    // Position 13 is the kind, after three digits of r and ten of time; '1' is an end record.
    EXPECT_EQ(lines[13], '1');
}

TEST_F(Registry, ShutdownSkipsAPidThatNowRunsAnotherProgram) {
    std::fflush(nullptr);
    // Stands for a process that took over a pid which the registry still lists under another name.
    pid_t sleeper = fork();
    if (sleeper == 0) {
        execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Noted before the checks below, so TearDown ends the process even when one of them fails.
    started_.push_back(sleeper);
    // Until the exec is done, the process still carries the name of the test program, and the
    // comparison with the registry would be against the wrong name.
    ASSERT_TRUE(ct_test::wait_until([&] {
        return ct_test::read_file("/proc/" + std::to_string(sleeper) + "/comm") == "sleep\n";
    }));
    pid_t alpha = start("alpha", "wait");
    ASSERT_GT(alpha, 0);
    int fd = open(registry_path().c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    // This line has three fields and no start time, unlike the four fields that a registering
    // program writes. Here the name editor does not fit the running sleep.
    std::string line = "editor^0^" + std::to_string(sleeper) + "\n";
    ASSERT_EQ(write(fd, line.data(), line.size()), ssize_t(line.size()));
    close(fd);

    // An arbitrary value that shows whether the lookup writes to it: a miss must leave it alone,
    // while the hit on alpha sets it to -1.
    long window = 5;
    EXPECT_EQ(CTIsChildProgramRunning("editor", &window), 0);
    EXPECT_EQ(window, 5);
    EXPECT_EQ(CTIsChildProgramRunning("alpha", &window), alpha);
    EXPECT_EQ(window, -1);

    EXPECT_EQ(CTShutDown(), 1);
    EXPECT_NE(
        log().find("CTShutDown: skipping stale entry editor (pid " + std::to_string(sleeper) + ")"),
        std::string::npos)
        << log();
    EXPECT_FALSE(ended(sleeper));
    // Shutdown may return before alpha has gone, so its end is waited for. Nobody has reaped it
    // yet, and ended counts a zombie.
    EXPECT_TRUE(ct_test::wait_until([&] { return ended(alpha); }, 20s));
}

// An entry names its process, not its executable: a program registered
// under another name than its executable's is found and quit, and an entry
// whose pid now belongs to another process is skipped whatever its name.
TEST_F(Registry, EntriesMatchTheProcessThatRegistered) {
    // The third argument is the name the probe registers under, which differs from the name it
    // runs as.
    pid_t emulator = start("Scanora3D_emulator", "wait", "Scanora3D");
    ASSERT_GT(emulator, 0);
    const std::string registry = ct_test::read_file(registry_path());
    EXPECT_NE(registry.find("^-1^" + std::to_string(emulator) + "\n"), std::string::npos)
        << registry;
    // The window pointer may be null when only the pid is wanted.
    EXPECT_EQ(CTIsChildProgramRunning("Scanora3D", nullptr), emulator);

    std::fflush(nullptr);
    pid_t sleeper = fork();
    if (sleeper == 0) {
        execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
        _exit(127);
    }
    started_.push_back(sleeper);
    ASSERT_TRUE(ct_test::wait_until([&] {
        return ct_test::read_file("/proc/" + std::to_string(sleeper) + "/comm") == "sleep\n";
    }));
    // The entry of a process that started at tick 1 and whose pid was
    // taken over since.
    int fd = open(registry_path().c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    // The name matches the running process this time, so only the start time of 1 shows that the
    // entry belongs to an earlier one.
    const std::string line = "sleep^1^0^" + std::to_string(sleeper) + "\n";
    ASSERT_EQ(write(fd, line.data(), line.size()), ssize_t(line.size()));
    close(fd);
    EXPECT_EQ(CTIsChildProgramRunning("sleep", nullptr), 0);

    EXPECT_EQ(CTShutDown(), 1);
    int status = ct_test::wait_child(emulator, 20s);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(log().find("Sending Quit Message to program Scanora3D\n"), std::string::npos)
        << log();
    EXPECT_NE(
        log().find("CTShutDown: skipping stale entry sleep (pid " + std::to_string(sleeper) + ")"),
        std::string::npos)
        << log();
    // Both results matter: the emulator above has quit with 0, while the process that merely holds
    // a listed pid is untouched.
    EXPECT_FALSE(ended(sleeper));
}

TEST_F(Registry, LookupTakesTheFirstLiveLineAndNeedsASession) {
    long window = 7;
    // Without a registry the lookup gives 0 and leaves the window as it was.
    EXPECT_EQ(CTIsChildProgramRunning("alpha", &window), 0);
    EXPECT_EQ(window, 7);

    // An ended program's line comes first, then a live one of the same name.
    pid_t first = start("alpha", "wait");
    ASSERT_GT(first, 0);
    // SIGKILL gives the program no chance to clean up, so its line stays in the registry. Reaping
    // it then makes the pid truly gone and not a zombie.
    kill(first, SIGKILL);
    ct_test::wait_child(first, 10s);
    pid_t second = start("alpha", "wait");
    ASSERT_GT(second, 0);
    // The dead entry is passed over and the search goes on to the next line with that name.
    EXPECT_EQ(CTIsChildProgramRunning("alpha", nullptr), second);
    // Names are compared whole; a leading part is not enough.
    EXPECT_EQ(CTIsChildProgramRunning("alph", nullptr), 0);
}

TEST_F(Registry, ProgramThatIgnoresQuitIsLeftRunning) {
    pid_t deaf = start("deaf", "deaf");
    ASSERT_GT(deaf, 0);
    // Shutdown still reports success, and afterwards no session counts as running although the
    // program lives on. TearDown kills it.
    EXPECT_EQ(CTShutDown(), 1);
    EXPECT_FALSE(ended(deaf));
    EXPECT_EQ(IsCTRunning(), 0);
}

// The registry is refused when it is a link, another user's file or open to
// others; shutdown then fails to read it.
TEST_F(Registry, UnsafeRegistryIsRefused) {
    // The link will point at this empty file. It must stay empty, or registration would have
    // written through the link.
    std::string target = dir_.file("elsewhere");
    ct_test::write_file(target, "");
    // Each case puts one kind of unacceptable registry in place; the loop then expects the same
    // refusal from all of them.
    struct Case {
        const char* what;
        std::function<void()> plant;
    };
    std::vector<Case> cases = {
        {"symlink", [&] { ASSERT_EQ(symlink(target.c_str(), registry_path().c_str()), 0); }},
        {"writable by others",
         [&] {
             ct_test::write_file(registry_path(), "");
             ASSERT_EQ(chmod(registry_path().c_str(), 0666), 0);
         }},
    };
    // Only root can give a file to another user, so the third case is added only then.
    if (geteuid() == 0) {
        if (struct passwd* other = getpwnam("ctuser"))
            cases.push_back({"another user's", [&, uid = other->pw_uid] {
                                 ct_test::write_file(registry_path(), "");
                                 // Mode 0600 is the accepted one, which leaves the owner as the
                                 // only reason to refuse.
                                 ASSERT_EQ(chmod(registry_path().c_str(), 0600), 0);
                                 ASSERT_EQ(chown(registry_path().c_str(), uid, uid), 0);
                             }});
    }
    // The handler in place beforehand, for comparison after the loop.
    struct sigaction before;
    sigaction(SIGSEGV, nullptr, &before);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case left. For a link this removes the link and not its target.
        unlink(registry_path().c_str());
        c.plant();
        EXPECT_EQ(CTRunRegisterPgm("runutils_tests", nullptr, nullptr), -1);
        // Checked in all cases, though only the link could lead a write there.
        EXPECT_EQ(ct_test::read_file(target), "");
        testing::internal::CaptureStderr();
        EXPECT_EQ(CTShutDown(), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not open PID file\n");
        // IsCTRunning still gives 1 because the refused file is left in place.
        EXPECT_EQ(IsCTRunning(), 1);  // nothing removed
    }
    // Nothing was installed by the refused registrations.
    struct sigaction current;
    sigaction(SIGSEGV, nullptr, &current);
    // A refused registration must return before it touches the signal handling, so the handler is
    // the one seen at the start.
    EXPECT_EQ(current.sa_handler, before.sa_handler);
#ifndef __SANITIZE_ADDRESS__
    // The address sanitizer's runtime installs a SIGSEGV handler of its own.
    EXPECT_EQ(current.sa_handler, SIG_DFL);
#endif
}

TEST_F(Registry, RegisteredProgramKeepsItsEnginesExitCode) {
    pid_t pid = start("engine_user", "engine");
    ASSERT_GT(pid, 0);
    int status = ct_test::wait_child(pid, 20s);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    // The code 3 has to come through unchanged, distinct from the 0 of a normal quit and the 1 of
    // the fatal-signal handler.
    EXPECT_EQ(WEXITSTATUS(status), 3);
}

TEST_F(Registry, NotedChildIsReapedBySigchld) {
    pid_t pid = start("starter", "unwaited");
    ASSERT_GT(pid, 0);
    // This wait is 40 seconds, twice that of the other tests. The probe itself judges the outcome
    // and reports success as 0.
    int status = ct_test::wait_child(pid, 40s);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Registry, FatalSignalIsLoggedAndEndsWithStatusOne) {
    pid_t pid = start("crasher", "segv");
    ASSERT_GT(pid, 0);
    int status = ct_test::wait_child(pid, 20s);
    // The probe ends by a normal exit and not by the signal, so the handler ran to its end and
    // chose the status 1.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::string text = log();
    size_t at = text.find("]: ***** SIGNAL 11 received by program: crasher *****\n");
    ASSERT_NE(at, std::string::npos) << text;
    // The time stamp has the shape of the form library's log lines.
    size_t open = text.rfind('[', at);
    ASSERT_NE(open, std::string::npos);
    // at is the position of the closing bracket, so the 25 characters are the opening bracket and
    // a stamp of 24, the length of ctime's text without its newline.
    EXPECT_EQ(at - open, 25u) << text.substr(open, at - open);
    // An exact comparison, so the message must appear once and with nothing else in the output.
    EXPECT_EQ(ct_test::read_file(dir_.file("crasher.out")),
              "(crasher) Celestor Internal Software error due to SIGSEGV.\n");
}

// The program that opens the session with its shell writes the start record;
// its fatal-signal handler writes the end record and a valid checksum.
TEST_F(Registry, SessionOpenerRecordsStartAndItsCrashRecordsEnd) {
    // Opening the session with a shell needs a display, so the server must be running before the
    // probe starts and last until it has ended.
    ct_test::Xvfb xvfb;
    ASSERT_TRUE(xvfb.running()) << xvfb.error();
    // Must come before the probe starts, since without an environment recording does nothing.
    ASSERT_EQ(CTAcctCreateEnvironment(), 0) << CTAcctGetLastErrorMessage();
    pid_t pid = start("opener", "shell");
    ASSERT_GT(pid, 0);
    int status = ct_test::wait_child(pid, 20s);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::string registry = ct_test::read_file(registry_path());
    long window = std::atol(registry.substr(registry.find('^') + 1).c_str());
    EXPECT_GT(window, 0) << registry;
    std::string lines = records();
    // One start and one end, although the program crashed: the handler has to write the second
    // record before it exits.
    ASSERT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
    EXPECT_EQ(lines[13], '0');
    // The newline's position plus 1 is the start of the second line, and 13 more leads to its
    // kind.
    EXPECT_EQ(lines[lines.find('\n') + 14], '1');
    EXPECT_EQ(ct_test::run_program(
                  {"/usr/bin/md5sum", "--status", "--check", base_ + "/config/.ctaf/.ctac"},
                  dir_.file("md5sum.log")),
              0);
}

// A session opener whose start record is refused tells the user, ends the
// session it opened and exits with 1.
TEST_F(Registry, AFailedStartRecordEndsTheNewSession) {
    ct_test::Xvfb xvfb;
    ASSERT_TRUE(xvfb.running()) << xvfb.error();
    ASSERT_EQ(CTAcctCreateEnvironment(), 0) << CTAcctGetLastErrorMessage();
    // Records that no longer match their checksum.
    const std::string cta = base_ + "/config/.ctaf/.cta";
    // The line has the right form, so the mismatch with the checksum is what makes the library
    // refuse.
    ct_test::write_file(cta, records() + "0651700000000150565\n");
    chmod(cta.c_str(), 0666);
    const std::string sink = dir_.file("dialogs.txt");
    // Sends the text of dialogs to a file, where the test can read it and nobody has to answer.
    dir_.setenv("WM_DIALOG_SINK", sink);
    const std::string out = dir_.file("opener.out");
    // The probe is run to its end here and not through start, which waits for a registry line that
    // this program's own shutdown takes away.
    EXPECT_EQ(ct_test::run_program({RUNUTILS_PROBE, "opener"}, out), 1) << ct_test::read_file(out);
    dir_.unsetenv("WM_DIALOG_SINK");
    EXPECT_EQ(IsCTRunning(), 0) << "the session it opened is ended";
    EXPECT_EQ(formkit::read_dialog_texts(sink, "ERROR"),
              std::vector<std::string>{"Celestor Usage Accounting Failed.\nContact your System "
                                       "Administrator\nto fix this issue."});
    const std::string text = log();
    const size_t failed = text.find(
        "Celestor Usage Accounting Failed:\n     Error Message: Celestor accounting system may "
        "have been tampered with! Error Code: 3.");
    EXPECT_NE(failed, std::string::npos) << text;
    // Searching from the failure message onwards proves the order: the error is logged first and
    // the shutdown follows.
    EXPECT_NE(text.find("Starting Celestor shutdown", failed), std::string::npos) << text;
    // The added line is 19 digits and a newline. If its position plus 20 is the size, it is still
    // last, and the shutdown wrote no end record after it.
    EXPECT_EQ(records().find("0651700000000150565\n") + 20, records().size()) << "nothing added";
}

// A login name that is missing or would leave /tmp gives a registry name
// that stays in /tmp: the user id, or the name with its '/' replaced.
TEST(RegistryLogin, AnUnusableLognameGivesASafeRegistryName) {
    if (!ct_test::can_run_unprivileged()) GTEST_SKIP() << "ctuser is missing";
    ct_test::CtuserBase base("rl");
    ASSERT_TRUE(base.ok());
    const std::string uid = std::to_string(base.uid());
    struct Case {
        const char* login;
        std::string name;
    };
    // An empty or unset name falls back to the user id. In "../etc/x" both slashes become
    // underscores, so the name cannot lead to another directory.
    const Case cases[] = {{"", uid}, {"../etc/x", ".._etc_x"}, {nullptr, uid}};
    for (const Case& c : cases) {
        const char* login = c.login;
        // A null pointer cannot go into the trace as text, so the unset case gets a label.
        SCOPED_TRACE(login ? login : "(unset)");
        const std::string registry = "/tmp/.Celestor_PIDS_" + c.name;
        // A file from an earlier run could otherwise pass for the one this probe writes.
        unlink(registry.c_str());
        const std::string out = base.file("probe.out");
        int status = base.run([&] {
            if (login)
                setenv("LOGNAME", login, 1);
            else
                unsetenv("LOGNAME");
            std::fflush(nullptr);
            // start_probe does not serve here: it waits at a path made from LOGNAME as it stands,
            // which is not the expected name in these cases.
            pid_t pid = fork();
            if (pid == 0) {
                if (FILE* f = std::freopen(out.c_str(), "a", stdout)) dup2(fileno(f), 2);
                execl(RUNUTILS_PROBE, "loginprobe", "once", static_cast<char*>(nullptr));
                _exit(127);
            }
            int st = ct_test::wait_child(pid, 20s);
            // 80 means that the probe did not exit normally and 81 that it exited with an error,
            // so the status below tells them apart.
            if (!WIFEXITED(st)) return 80;
            return WEXITSTATUS(st) != 0 ? 81 : 0;
        });
        EXPECT_EQ(status, 0) << ct_test::read_file(out);
        struct stat st;
        ASSERT_EQ(lstat(registry.c_str(), &st), 0);
        // The owner shows that the probe ran as the other user, whose id also stands in the
        // fallback name.
        EXPECT_EQ(st.st_uid, base.uid());
        // name^start^window^pid, with no window
        const std::string line = ct_test::read_file(registry);
        // rfind with position 0 tests only the beginning of the text, so the entry must open with
        // the program's name.
        EXPECT_EQ(line.rfind("loginprobe^", 0), 0u) << line;
        EXPECT_NE(line.find("^-1^"), std::string::npos) << line;
        // The name taken unchanged would have led here, so nothing may exist at this path.
        EXPECT_NE(access("/tmp/.Celestor_PIDS_../etc/x", F_OK), 0);
        unlink(registry.c_str());
    }
}

TEST_F(Registry, ByReferenceTwinRefusesAMissingWidget) {
    // This form takes the address of the widget, so the missing widget is a null behind a valid
    // pointer.
    Widget none = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ctrunregisterpgm_("runutils_tests", &none), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "CTRunRegisterPgm: Bad Widget ID\n");
    // The refusal comes before the registry is made, so no session seems to be running.
    EXPECT_EQ(IsCTRunning(), 0);
}

TEST(RunUtilsLibrary, NamesOnlyTheCLibraryAndLoadsBesideItsProviders) {
    // RTLD_NOW resolves the library's symbols during the load, so one that no loaded library
    // provides would fail here and not at a later call.
    void* handle = dlopen(RUNUTILS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    EXPECT_NE(dlsym(handle, "CTShutDown"), nullptr);
    EXPECT_NE(dlsym(handle, "CTAcctAccountingEntry"), nullptr);
    dlclose(handle);
    // objdump lists the libraries that the file itself asks for, one NEEDED line each; those that
    // only its dependencies ask for do not show.
    FILE* pipe = popen("objdump -p '" RUNUTILS_LIBRARY "' | grep NEEDED", "r");
    ASSERT_NE(pipe, nullptr);
    std::string needed;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) needed += buffer;
    pclose(pipe);
    // Checked first, because an empty list from a failed objdump would pass all the checks for
    // absent names below.
    EXPECT_NE(needed.find("libc.so"), std::string::npos) << needed;
    for (const char* suite : {"imwin", "formkit", "vaultex", "tbkshmem", "stdc++", "libX"})
        EXPECT_EQ(needed.find(suite), std::string::npos) << suite << ": " << needed;
}

}  // namespace
