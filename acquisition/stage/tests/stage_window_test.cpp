// The stage view window built on a real X server in a child process: it
// draws without texts when no label font loads, and says so once.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <Xm/TextF.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ct_test/child.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "ct_test/xvfb.hpp"
#include "core/ccd_record.h"
#include "formkit/formkit.h"
#include "stage/stage_limits.h"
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

// The stage panel's tools locked by experiments and freed after them, the
// visit tools only as far as their marks exist.
TEST_F(StageWindow, PanelLocksAndFreesItsControls) {
    ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
    set_camera(1.0f, 64, 64);
    start_emulator();
    ct_test::expect_child_passes([&] {
        CT_CHECK(WMInit("panel") != nullptr);
        CT_CHECK_EQ(K3DStageCreateToolbar(), 0);
        WMDisplay();
        while (WMProcEvent(0) > 0) {
        }
        auto sensitive = [](const char* name) {
            Widget w = XtNameToWidget(topshell, name);
            CT_CHECK(w != nullptr);
            return XtIsSensitive(w) == True;
        };
        CT_CHECK(sensitive("*Acquire"));
        CT_CHECK(!sensitive("*Middle"));
        CT_CHECK_EQ(run("SETSTAGEGUISTATE OFF"), 1);
        CT_CHECK(!sensitive("*Acquire"));
        CT_CHECK(!sensitive("*Center"));
        CT_CHECK(!sensitive("*ZTop"));
        link_test::z() = 3;
        CT_CHECK_EQ(run("MARK_Z BOTTOM"), 1);  // the top mark
        CT_CHECK(!sensitive("*Visit Z Bottom"));
        CT_CHECK_EQ(run("SETSTAGEGUISTATE ON"), 1);
        CT_CHECK(sensitive("*Acquire"));
        CT_CHECK(sensitive("*Visit Z Bottom"));
        CT_CHECK(!sensitive("*Visit Z Top"));
        CT_CHECK(!sensitive("*Middle"));
    });
}

// Entering the Z view takes an edit of a step field that Return has not
// ended yet.
TEST_F(StageWindow, EnteringTheZViewTakesAPendingStepEdit) {
    ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
    set_camera(1.0f, 64, 64);
    start_emulator();
    ct_test::expect_child_passes([&] {
        CT_CHECK(WMInit("panel") != nullptr);
        CT_CHECK_EQ(K3DStageCreateToolbar(), 0);
        WMDisplay();
        while (WMProcEvent(0) > 0) {
        }
        std::vector<Widget> fields;
        std::function<void(Widget)> walk = [&](Widget w) {
            if (std::string(XtName(w)) == "float") fields.push_back(w);
            if (!XtIsComposite(w)) return;
            WidgetList children = nullptr;
            Cardinal count = 0;
            XtVaGetValues(w, XmNchildren, &children, XmNnumChildren, &count, nullptr);
            for (Cardinal i = 0; i < count; ++i) walk(children[i]);
        };
        walk(topshell);
        CT_CHECK(!fields.empty());
        Widget dz = fields.back();  // dZ follows dX and dY
        Widget zview = XtNameToWidget(topshell, "*status");
        CT_CHECK(zview != nullptr);
        *gfGUI_ZStep = 1;
        XmTextFieldSetString(dz, const_cast<char*>("7.25"));
        while (WMProcEvent(0) > 0) {
        }
        CT_CHECK_EQ(*gfGUI_ZStep, 1.0f);
        XEvent enter{};
        enter.xcrossing.type = EnterNotify;
        enter.xcrossing.display = XtDisplay(zview);
        enter.xcrossing.window = XtWindow(zview);
        XtDispatchEvent(&enter);
        CT_CHECK_EQ(*gfGUI_ZStep, 7.25f);
    });
}

}  // namespace
