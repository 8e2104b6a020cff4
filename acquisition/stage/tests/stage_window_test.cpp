// The stage view window built on a real X server in a child process: it
// draws without texts when no label font loads, and says so once.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "ct_test/child.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "ct_test/xvfb.hpp"
#include "formkit/formkit.h"
#include "stage/stage_view.h"
#include "stage/stage_window.h"
#include "stage_fixture.hpp"

namespace {

using stage_test::StageFixture;

class StageWindow : public StageFixture {
  protected:
    ct_test::Xvfb xvfb_;
};

TEST_F(StageWindow, WithoutAFontTheViewDrawsAndTheProgramGoesOn) {
    ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
    set_camera(1.0f, 64, 64);
    start_emulator();
    const std::string errors = work().file("stderr.txt");
    ct_test::expect_child_passes([&] {
        const int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        CT_CHECK(fd >= 0);
        dup2(fd, 2);
        CT_CHECK(WMInit("stage") != nullptr);
        vSetStageFontFilter([](const char*) { return 0; });
        vShowStageView();
        const std::string message = "Unable to load X font\n";
        CT_CHECK(ct_test::wait_until([&] {
            while (WMProcEvent(0) > 0) {
            }
            std::fflush(stderr);
            return ct_test::read_file(errors).find(message) != std::string::npos;
        }));
        for (int i = 0; i < 5; ++i) vDrawStageView();
        while (WMProcEvent(0) > 0) {
        }
        std::fflush(stderr);
        const std::string text = ct_test::read_file(errors);
        CT_CHECK_EQ(text.find(message), text.rfind(message));
    });
}

}  // namespace
