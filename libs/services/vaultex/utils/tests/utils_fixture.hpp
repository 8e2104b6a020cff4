#pragma once
// A session with the companion connector serving a server tree, an X server
// of its own, and each case's program in a forked child (the form library
// keeps process-wide X state): `in_child` runs the body there as another
// program of the session and reports the first failed CHECK.

#include <gtest/gtest.h>

#include "vaultex_fixture.hpp"

#include <fcntl.h>
#include <pthread.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include "ct_test/wait.hpp"
#include "ct_test/xvfb.hpp"
#include "formkit/dialog_hook.h"
#include "formkit/formkit.h"
#include "vaultex/vaultex_utils.h"

namespace utils_test {

struct ChildFailure {
    std::string what;
};

#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond))                                                                 \
            throw ::utils_test::ChildFailure{std::string(__FILE__ ":") +             \
                                             std::to_string(__LINE__) + ": " #cond}; \
    } while (0)

#define CHECK_EQ(a, b)                                                                           \
    do {                                                                                         \
        auto va_ = (a);                                                                          \
        auto vb_ = (b);                                                                          \
        if (!(va_ == vb_)) {                                                                     \
            std::ostringstream os_;                                                              \
            os_ << __FILE__ << ":" << __LINE__ << ": " #a " == " #b " (" << va_ << " vs " << vb_ \
                << ")";                                                                          \
            throw ::utils_test::ChildFailure{os_.str()};                                         \
        }                                                                                        \
    } while (0)

// Handles X events and time-outs until `done` holds or the bound passes.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        XtAppContext app = WMRetAppContext();
        if (XtAppPending(app))
            XtAppProcessEvent(app, XtIMAll);
        else
            ct_test::wait_until([&] { return XtAppPending(app) != 0; },
                                std::chrono::milliseconds(20));
    }
    return true;
}

class UtilsTest : public vaultex_test::Vaultex {
  protected:
    void SetUp() override {
        ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
        Vaultex::SetUp();
        if (HasFatalFailure()) return;
        sink_ = env_.file("dialogs.txt");
    }

    // Runs `body` in a child that joins the session as a program of its
    // own, with the dialog hook writing to sink_.
    void in_child(const std::function<void()>& body) {
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        std::fflush(nullptr);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            std::string msg;
            try {
                IWDetach();
                CHECK(IWAttach() == 1);
                CHECK(VAULTEX_AccessAttachToSession() == 0);
                WMSetDialogHook(sink_.c_str());
                CHECK(WMInit("vaultex utils test") != nullptr);
                body();
            } catch (const ChildFailure& f) {
                msg = f.what;
            } catch (...) {
                msg = "exception";
            }
            if (!msg.empty() && write(fds[1], msg.data(), msg.size()) < 0) _exit(3);
            std::fflush(nullptr);
            _exit(msg.empty() ? 0 : 1);
        }
        close(fds[1]);
        std::string msg;
        char buf[512];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) msg.append(buf, size_t(n));
        close(fds[0]);
        int status = ct_test::wait_child(pid, std::chrono::seconds(90));
        EXPECT_TRUE(msg.empty()) << msg;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    }

    std::vector<std::string> dialogs(const std::string& kind) const {
        return formkit::read_dialog_texts(sink_, kind);
    }

    ct_test::Xvfb xvfb_;
    std::string sink_;
};

}  // namespace utils_test
