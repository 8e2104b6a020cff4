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

#include "ct_test/child.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/xvfb.hpp"
#include "formkit/dialog_hook.h"
#include "formkit/formkit.h"
#include "vaultex/vaultex_utils.h"

namespace utils_test {

using ChildFailure = ct_test::ChildFailure;
#define CHECK(cond) CT_CHECK(cond)
#define CHECK_EQ(a, b) CT_CHECK_EQ(a, b)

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
        ct_test::expect_child_passes(
            [&] {
                IWDetach();
                CHECK(IWAttach() == 1);
                CHECK(VAULTEX_AccessAttachToSession() == 0);
                WMSetDialogHook(sink_.c_str());
                CHECK(WMInit("vaultex utils test") != nullptr);
                body();
            },
            std::chrono::seconds(90));
    }

    std::vector<std::string> dialogs(const std::string& kind) const {
        return formkit::read_dialog_texts(sink_, kind);
    }

    ct_test::Xvfb xvfb_;
    std::string sink_;
};

}  // namespace utils_test
