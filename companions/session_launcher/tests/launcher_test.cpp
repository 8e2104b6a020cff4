// A whole session through the launcher: start, join from another program,
// stop with nothing left; and a killed launcher leaving a stale session.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ct_test/arena_env.hpp"
#include "ct_test/process.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "ct_test/xvfb.hpp"
#include "formkit/formkit.h"
#include "imwin/imwin.h"

// Xlib last: its macros clash with the test framework.
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;

// True once the process has ended (a zombie counts as ended).
bool gone(pid_t pid) {
    if (pid <= 0 || kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

class Launcher : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
        env_.dir().setenv("CT_SIZE", "64");
        // The library keeps the first CT_BASE it read for the process: this
        // test's base replaces an earlier test's, which is gone.
        IWSetConfig("CT_BASE", env_.base().c_str());
    }
    void TearDown() override {
        // It keeps one application display too: the one on this test's X
        // server, which ends with the test, is forgotten.
        IW_appl_display = nullptr;
        IWDetach();
        if (launcher_ > 0 && !gone(launcher_)) kill(launcher_, SIGKILL);
        if (monitor_ > 0) ct_test::wait_until([&] { return gone(monitor_); }, 10s);
    }

    // Runs session_launcher with one command; its exit status, or -1.
    int run(const char* command) {
        return env_.session_launcher(command,
                                     env_.file(std::string("launcher_") + command + ".log"));
    }
    std::string log(const char* command) {
        return ct_test::read_file(env_.file(std::string("launcher_") + command + ".log"));
    }

    // Joins the session and notes the launcher's and Monitor 0's process ids.
    void join() {
        ASSERT_EQ(IWAttach(), 1);
        auto* block = static_cast<int32_t*>(IWRtNamedSHMAdd("CT_SESSION_LAUNCHER_PID"));
        ASSERT_NE(block, nullptr);
        launcher_ = *block;
        monitor_ = IW_imwin_ptr->windows[0].monitorPid;
    }

    void expect_no_arena() {
        EXPECT_FALSE(ct_test::shm_key_exists(env_.key(70)));
        EXPECT_FALSE(ct_test::shm_key_exists(env_.key(78)));
        EXPECT_NE(access(env_.id_file().c_str(), F_OK), 0);
    }

    ct_test::ArenaEnv env_{"sl"};
    ct_test::Xvfb xvfb_;
    pid_t launcher_ = 0;
    pid_t monitor_ = 0;
};

TEST_F(Launcher, SessionStartsJoinsAndStopsWithNothingLeft) {
    ASSERT_EQ(run("start"), 0) << log("start");
    join();
    ASSERT_FALSE(HasFatalFailure());
    SessionControlBlock* scb = IW_imwin_ptr;

    // Window 0's display process runs and has made its shell window.
    ImageWindowRecord& zero = scb->windows[0];
    EXPECT_NE(zero.monitorReady, 0);
    EXPECT_NE(zero.shellWindow, 0u);
    EXPECT_FALSE(gone(monitor_));
    EXPECT_EQ(scb->monitorStartWord, 0);

    // 64 MB: a 34 MB working set in 6 MB units, stored and saved.
    EXPECT_EQ(scb->workingUnitBytes, 6ull << 20);
    EXPECT_EQ(scb->workingSetBytes, 28ull << 20);  // the first unit is taken
    EXPECT_STREQ(IWGetConfig("CT_WORKING_SET"), "34");
    EXPECT_STREQ(IWGetConfig("CT_WORKING_UNIT"), "6");
    std::string saved = ct_test::read_file(std::string(IWGetUserConfigDirectory()) + "/user.ctrc");
    EXPECT_NE(saved.find("CT_WORKING_SET"), std::string::npos) << saved;
    EXPECT_NE(saved.find("CT_WORKING_UNIT"), std::string::npos) << saved;
    EXPECT_EQ(scb->screenWidth, 1280);
    EXPECT_EQ(scb->screenHeight, 1024);

    EXPECT_EQ(IWAttach(), 1);  // attached once
    auto* version = static_cast<const char*>(IWRtNamedSHMAdd("CELESTOR_BASE_VERSION"));
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(version, "3.5.0 Release 1");
    EXPECT_EQ(version[24], 0);

    EXPECT_EQ(run("status"), 0);
    EXPECT_EQ(run("start"), 1);  // one session per user
    EXPECT_NE(log("start").find("a session runs already"), std::string::npos);

    IWDetach();
    ASSERT_EQ(run("stop"), 0) << log("stop");
    EXPECT_TRUE(gone(launcher_));
    EXPECT_TRUE(ct_test::wait_until([&] { return gone(monitor_); }, 10s));
    expect_no_arena();
    EXPECT_FALSE(ct_test::sem_key_exists(env_.key(67)));
    EXPECT_FALSE(ct_test::sem_key_exists(env_.key(68)));
    sem_t* config = sem_open(("/IWConfigSem_" + env_.user()).c_str(), 0);
    EXPECT_EQ(config, SEM_FAILED);
    if (config != SEM_FAILED) sem_close(config);
    EXPECT_EQ(run("status"), 1);
    EXPECT_EQ(log("start").find("Forcing Monitor"), std::string::npos);  // it ended when asked
}

// A killed launcher leaves a stale session; its display process ends, and
// as the session's last user removes the arena, so nothing of it stays.
TEST_F(Launcher, KilledLauncherLeavesNoSessionOnceItsMonitorEnds) {
    ASSERT_EQ(run("start"), 0) << log("start");
    join();
    ASSERT_FALSE(HasFatalFailure());
    IWDetach();
    ASSERT_EQ(kill(launcher_, SIGKILL), 0);
    ASSERT_TRUE(ct_test::wait_until([&] { return gone(launcher_); }, 10s));
    ASSERT_TRUE(ct_test::wait_until([&] { return gone(monitor_); }, 5s));

    expect_no_arena();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int rc = IWAttach();
    std::string said =
        testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, -1) << said;
    // The semaphores stay for the next start.
    EXPECT_TRUE(ct_test::sem_key_exists(env_.key(67)));
    EXPECT_TRUE(ct_test::sem_key_exists(env_.key(68)));
}

TEST_F(Launcher, ConnectorRunsWithTheSessionAndStopsWithIt) {
    std::string root = env_.file("vault");
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    env_.dir().setenv("CT_VAULTEX_ROOT", root);
    env_.dir().setenv("LV_ENABLE_VAULTEX", "true");
    ASSERT_EQ(run("start"), 0) << log("start");
    join();
    ASSERT_FALSE(HasFatalFailure());
    const char* pid_text = IWGetConfig("^VAULTEX_CONNECTOR_PID");
    const char* key_text = IWGetConfig("^VAULTEX_MSG_QKEY");
    ASSERT_NE(pid_text, nullptr) << log("start");
    ASSERT_NE(key_text, nullptr);
    pid_t connector = pid_t(std::atol(pid_text));
    key_t key = key_t(std::atol(key_text));
    EXPECT_FALSE(gone(connector));
    EXPECT_GE(msgget(key, 0), 0);

    IWDetach();
    ASSERT_EQ(run("stop"), 0) << log("stop");
    EXPECT_TRUE(ct_test::wait_until([&] { return gone(connector); }, 10s));
    EXPECT_LT(msgget(key, 0), 0);
    expect_no_arena();
}

// The library calls themselves in the test process, which becomes the
// session's creator.
TEST_F(Launcher, StartStoresTheScreenAndStopEndsTheDisplayProcess) {
    ASSERT_EQ(IWStart(-5, 10, 2000, 0), 1);
    SessionControlBlock* scb = IW_imwin_ptr;
    ASSERT_NE(scb, nullptr);
    EXPECT_EQ(scb->screenX, 0);
    EXPECT_EQ(scb->screenY, 10);
    EXPECT_EQ(scb->screenWidth, 1280);
    EXPECT_EQ(scb->screenHeight, 1);
    EXPECT_EQ(IKGetSHMSize(), 64);
    pid_t monitor = scb->windows[0].monitorPid;
    EXPECT_NE(scb->windows[0].monitorReady, 0);
    EXPECT_EQ(scb->windows[0].createPending, 0);

    EXPECT_EQ(IWStop(), 1);
    IWConfigRemoveSemaphore();
    EXPECT_EQ(ct_test::wait_child(monitor, 10s), 0);  // ended by itself, status 0
    expect_no_arena();
    EXPECT_FALSE(ct_test::sem_key_exists(env_.key(67)));
    EXPECT_FALSE(ct_test::sem_key_exists(env_.key(68)));
    EXPECT_EQ(IWAttach(), -1);
}

// Starts a program of the stage with its output in `log`; its process id.
pid_t start_program(const std::string& base, const std::vector<std::string>& argv,
                    const std::string& log) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const std::string path = base + "/bin/x86_64/" + argv[0];
    std::fflush(nullptr);
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        ct_test::end_with_parent(parent);
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        execv(path.c_str(), args.data());
        _exit(127);
    }
    return pid;
}

// The top-level windows on the screen that are shown.
int shown_windows(Display* display) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return 0;
    int shown = 0;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable) ++shown;
    }
    if (children) XFree(children);
    return shown;
}

// Programs of every kind end with the session: those that never register
// themselves, and those that are still showing an error dialog.
TEST_F(Launcher, StopEndsEveryProgramWhateverItShows) {
    ASSERT_EQ(run("start"), 0) << log("start");
    join();
    ASSERT_FALSE(HasFatalFailure());
    IWDetach();
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);

    struct Program {
        std::vector<std::string> argv;
        const char* shows;
        pid_t pid = 0;
    } programs[] = {
        {{"JitterGauge"}, "its window"},    {{"SpectrumMenu"}, "its menu"},
        {{"PrinterDesk"}, "its dialog"},    {{"LVQman"}, "the error that no queue daemon runs"},
        {{"SlicePlot"}, "its usage error"},
    };
    // One at a time, each until what it shows is on the screen.
    for (Program& p : programs) {
        const int before = shown_windows(display);
        p.pid = start_program(env_.base(), p.argv, env_.file(p.argv[0] + ".log"));
        ASSERT_GT(p.pid, 0);
        EXPECT_TRUE(ct_test::wait_until([&] { return shown_windows(display) > before; }, 60s))
            << p.argv[0] << " shows nothing:\n"
            << ct_test::read_file(env_.file(p.argv[0] + ".log"));
    }
    XCloseDisplay(display);
    // All of them still run while the session does.
    for (const Program& p : programs)
        EXPECT_EQ(waitpid(p.pid, nullptr, WNOHANG), 0) << p.argv[0] << " ended early";

    ASSERT_EQ(run("stop"), 0) << log("stop");
    // A program still running after this is killed by the wait.
    for (const Program& p : programs)
        EXPECT_NE(ct_test::wait_child(p.pid, 30s), -1)
            << p.argv[0] << " (" << p.shows << ") still runs";
    expect_no_arena();
}

// The help viewer a program opened ends with the session, also when that
// program has ended without stopping it.
TEST_F(Launcher, StopEndsAHelpViewerWhoseProgramHasEnded) {
    ASSERT_EQ(run("start"), 0) << log("start");
    join();
    ASSERT_FALSE(HasFatalFailure());
    IWDetach();

    int report[2];
    ASSERT_EQ(pipe(report), 0);
    std::fflush(nullptr);
    pid_t program = fork();
    if (program == 0) {
        close(report[0]);
        pid_t viewer = 0;
        if (IWAttach() == 1 && WMInit("helper")) {
            WMPresentHelp("LVQman");
            if (auto* pid = static_cast<int*>(IWRtNamedSHMAdd("WM_HELP_PID"))) viewer = *pid;
        }
        if (write(report[1], &viewer, sizeof viewer) != sizeof viewer) _exit(2);
        _exit(0);
    }
    ASSERT_GT(program, 0);
    close(report[1]);
    pid_t viewer = 0;
    ASSERT_EQ(read(report[0], &viewer, sizeof viewer), ssize_t(sizeof viewer));
    close(report[0]);
    ASSERT_EQ(ct_test::wait_child(program, 30s), 0);
    ASSERT_GT(viewer, 0);
    EXPECT_FALSE(gone(viewer));

    ASSERT_EQ(run("stop"), 0) << log("stop");
    EXPECT_TRUE(ct_test::wait_until([&] { return gone(viewer); }, 30s));
    if (!gone(viewer)) kill(viewer, SIGKILL);
    expect_no_arena();
}

TEST_F(Launcher, StopWithoutSessionFails) {
    EXPECT_EQ(run("stop"), 1);
    EXPECT_NE(log("stop").find("no session runs"), std::string::npos);
    EXPECT_EQ(run("status"), 1);
}

}  // namespace
