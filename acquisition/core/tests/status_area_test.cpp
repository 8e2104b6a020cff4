// The status area: history limit, line length, white space and the
// messages that come before the area exists.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Xm/List.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/program.h"
#include "core/status_area.h"
#include "core/status_area_testing.h"
#include "ct_test/arena_env.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/xvfb.hpp"
#include "formkit/formkit.h"

namespace {

// The lines as the read-back gives them.
std::vector<std::string> read_back() {
    std::vector<std::string> lines;
    for (int i = 0; i < iGetMainStatusLineCount(); ++i) {
        char* text = cGetMainStatusLine(i);
        lines.emplace_back(text ? text : "(none)");
        std::free(text);
    }
    if (cGetMainStatusLine(iGetMainStatusLineCount()) || cGetMainStatusLine(-1))
        lines.emplace_back("(beyond)");
    return lines;
}

std::vector<std::string> history() {
    std::vector<std::string> lines;
    auto list = static_cast<Widget>(pMainStatusWidget());
    int count = 0;
    XtVaGetValues(list, XmNitemCount, &count, nullptr);
    for (int i = 0; i < count; ++i) {
        char* text = nullptr;
        if (WMGetScrolledListItem(list, i, &text) == 1) {
            lines.emplace_back(text);
            std::free(text);
        }
    }
    return lines;
}

// The main window as start-up makes it, with the program's X error handler.
bool main_form() {
    XSetErrorHandler(reinterpret_cast<XErrorHandler>(iXErrorHandler));
    if (!WMInit("K3DMain")) return false;
    return true;
}

// The form library keeps process-wide state: each case runs in a child.
// The child's exit status is the number of the first failed step (0 all
// held).
class StatusArea : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(xvfb_.running()) << xvfb_.error(); }
    void in_child(const std::function<int()>& body) {
        std::fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Not the lines earlier tests of this process kept.
            vResetMainStatusForTests();
            _exit(body());
        }
        const int status = ct_test::wait_child(pid, std::chrono::seconds(60));
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "first failed step";
    }
    ct_test::ArenaEnv env_{"sa"};
    ct_test::Xvfb xvfb_;
};

TEST_F(StatusArea, EarlyMessagesComeFirstAndLinesAreCut) {
    in_child([] {
        vSetMainStatusText("LV Controller Init... ");
        vSetMainStatusf("Initializing %s...\n", "Camera");
        if (iMainStatusWindowExists()) return 1;
        if (read_back() !=
            std::vector<std::string>{"LV Controller Init...", "Initializing Camera..."})
            return 6;
        if (!main_form()) return 2;
        vCreateMainStatusWindow();
        if (!iMainStatusWindowExists()) return 3;
        // Xvfb's screen is 1024 pixels high: four visible rows.
        int rows = 0;
        XtVaGetValues(static_cast<Widget>(pMainStatusWidget()), XmNvisibleItemCount, &rows,
                      nullptr);
        if (rows != 4) return 4;
        const std::string long_text(85, 'x');
        vSetMainStatusText(long_text.c_str());
        vSetMainStatusText(" \t\n\r\v\f");
        vSetMainStatusText("Done.   \n");
        vSetMainStatusText(nullptr);
        const std::vector<std::string> expected = {"LV Controller Init...",
                                                   "Initializing Camera...",
                                                   std::string(79, 'x'),
                                                   "",
                                                   "Done.",
                                                   ""};
        if (history() != expected) return 5;
        if (read_back() != expected) return 7;
        return 0;
    });
}

TEST_F(StatusArea, HistoryKeepsTheLast200) {
    in_child([] {
        if (!main_form()) return 1;
        vCreateMainStatusWindow();
        for (int i = 1; i <= 201; ++i) vSetMainStatusf("message %d", i);
        const std::vector<std::string> lines = history();
        if (lines.size() != 200) return 2;
        if (lines.front() != "message 2") return 3;
        if (lines.back() != "message 201") return 4;
        return 0;
    });
}

}  // namespace
