#pragma once
// Shared set-up of the LVQman tests that run as ctuser: a temporary install
// base with LVQman and lvqd, queue keys of the test's own, an Xvfb, and the
// check that nothing of the run is left behind.
#include <gtest/gtest.h>
// X and Motif after gtest.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>

#include "ct_test/child.hpp"
#include "ct_test/ctuser_base.hpp"
#include "ct_test/process.hpp"
#include "ct_test/unprivileged.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "ct_test/xvfb.hpp"
#include "postprocess/queue_protocol.h"

namespace lvqman_test {

using namespace std::chrono_literals;

inline bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A failed check inside a child that runs as ctuser.
using ChildFailure = ct_test::ChildFailure;
#define CHILD_CHECK(cond) CT_CHECK(cond)

// Sends WM_DELETE_WINDOW to every mapped top-level window that takes it;
// the number of windows asked.
inline int close_top_windows(const std::string& display_name) {
    Display* d = XOpenDisplay(display_name.c_str());
    if (!d) return 0;
    Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
    Window root = DefaultRootWindow(d), parent, *children = nullptr;
    unsigned count = 0;
    int asked = 0;
    XQueryTree(d, root, &root, &parent, &children, &count);
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attrs;
        if (!XGetWindowAttributes(d, children[i], &attrs) || attrs.map_state != IsViewable)
            continue;
        Atom* list = nullptr;
        int n = 0;
        bool takes = false;
        if (XGetWMProtocols(d, children[i], &list, &n)) {
            for (int k = 0; k < n; ++k) takes |= list[k] == del;
            XFree(list);
        }
        if (!takes) continue;
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = children[i];
        ev.xclient.message_type = protocols;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = long(del);
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, children[i], False, NoEventMask, &ev);
        ++asked;
    }
    if (children) XFree(children);
    XCloseDisplay(d);
    return asked;
}

class LVQmanTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!ct_test::can_run_unprivileged()) GTEST_SKIP() << "ctuser is missing";
        ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
        ASSERT_TRUE(base_.ok());
        ASSERT_TRUE(base_.stage_libraries());
        ASSERT_TRUE(base_.stage_program("LVQman")) << "LVQman is not staged";
        ASSERT_TRUE(base_.stage_program("lvqd")) << "lvqd is not staged";
        manager_key_ = ct_test::unique_queue_key(0);
        daemon_key_ = ct_test::unique_queue_key(1);
        base_.setenv(LVQ_MANAGER_KEY_SETTING, std::to_string(manager_key_));
        base_.setenv(LVQ_DAEMON_KEY_SETTING, std::to_string(daemon_key_));
        base_.setenv("DISPLAY", xvfb_.display());
        pid_file_ = base_.home() + "/.celestor_private/.lvqpid_" + base_.login();
        gui_log_ = base_.home() + "/celestor-logs/celestorlog.txt";
        daemon_log_ = base_.file("lvqd.log");
    }

    void TearDown() override {
        for (pid_t pid : managers_) ct_test::stop_child(pid);
        // A manager started detached (by a submission) ends with its clean-up
        // on SIGTERM.
        if (pid_t manager = pid_t(std::atoi(ct_test::read_file(pid_file_).c_str())); manager > 0) {
            if (kill(manager, SIGTERM) == 0) {
                EXPECT_TRUE(ct_test::wait_until([&] { return kill(manager, 0) != 0; }, 20s));
            }
        }
        if (daemon_ > 0) {
            int status = ct_test::stop_child(daemon_);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "lvqd status " << status << "\n"
                << ct_test::read_file(daemon_log_);
        }
        for (key_t key : {manager_key_, daemon_key_}) {
            int id = msgget(key, 0);
            if (id >= 0 && !foreign_keys_) {
                ADD_FAILURE() << "a queue of the test is left (key " << key << ")";
            }
            if (id >= 0) msgctl(id, IPC_RMID, nullptr);
        }
        EXPECT_FALSE(exists(pid_file_)) << "the pid file is left";
        // The program registry of this login.
        unlink(("/tmp/.Celestor_PIDS_" + base_.login()).c_str());
    }

    void start_daemon() {
        daemon_ = base_.spawn({base_.program("lvqd"), "-v"}, daemon_log_);
        ASSERT_GT(daemon_, 0);
        ASSERT_TRUE(ct_test::wait_until([&] { return msgget(daemon_key_, 0) >= 0; }, 20s))
            << ct_test::read_file(daemon_log_);
    }

    pid_t start_manager(const std::string& log) {
        pid_t pid = base_.spawn({base_.program("LVQman")}, log);
        if (pid > 0) managers_.push_back(pid);
        return pid;
    }

    // Waits for a manager started here to end; its exit status or -1.
    int manager_exit(pid_t pid) {
        int status = ct_test::wait_child(pid, 30s);
        std::erase(managers_, pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Runs `body` as ctuser in a child; the test fails with its message.
    void as_ctuser(const std::function<void()>& body) {
        std::string failure = base_.file("child_failure.txt");
        int status = base_.run([&] {
            std::string msg;
            try {
                body();
            } catch (const ChildFailure& f) {
                msg = f.what;
            } catch (...) {
                msg = "exception";
            }
            if (!msg.empty()) ct_test::write_file(failure, msg);
            return msg.empty() ? 0 : 1;
        });
        EXPECT_EQ(status, 0) << ct_test::read_file(failure) << "\n--- lvqd log:\n"
                             << ct_test::read_file(daemon_log_) << "\n--- log:\n"
                             << ct_test::read_file(gui_log_);
    }

    ct_test::Xvfb xvfb_;
    ct_test::CtuserBase base_{"lq"};
    key_t manager_key_ = 0, daemon_key_ = 0;
    std::string pid_file_, gui_log_, daemon_log_;
    pid_t daemon_ = -1;
    std::vector<pid_t> managers_;
    bool foreign_keys_ = false;  // a test made queues of another user
};

}  // namespace lvqman_test
