// The stage view window built on a real X server in a child process: it
// draws without texts when no label font loads, and says so once.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <GL/glx.h>
#include <Xm/Label.h>
#include <Xm/TextF.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ct_test/child.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "ct_test/xvfb.hpp"
#include "core/ccd_record.h"
#include "core/experiment_hooks.h"
#include "core/window_hooks.h"
#include "formkit/formkit.h"
#include "stage/stage_keywords.h"
#include "stage/stage_limits.h"
#include "stage/stage_view.h"
#include "stage/stage_window.h"
#include "stage_fixture.hpp"
#include "stage_internal.hpp"

namespace {

using stage_test::StageFixture;

class StageWindow : public StageFixture {
  protected:
    ct_test::Xvfb xvfb_;
};

// In the child: the stage panel built, shown and its events handled.
void show_panel() {
    CT_CHECK(WMInit("panel") != nullptr);
    CT_CHECK_EQ(K3DStageCreateToolbar(), 0);
    WMDisplay();
    while (WMProcEvent(0) > 0) {
    }
}

// Calls `visit` on `w` and on every widget below it.
void for_each_widget(Widget w, const std::function<void(Widget)>& visit) {
    visit(w);
    if (!XtIsComposite(w)) return;
    WidgetList children = nullptr;
    Cardinal count = 0;
    XtVaGetValues(w, XmNchildren, &children, XmNnumChildren, &count, nullptr);
    for (Cardinal i = 0; i < count; ++i) for_each_widget(children[i], visit);
}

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
        show_panel();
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

// The panel's position label follows the stage across refreshes that find
// it unchanged.
TEST_F(StageWindow, PositionLabelFollowsTheStage) {
    ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
    set_camera(1.0f, 64, 64);
    start_emulator();
    ct_test::expect_child_passes([&] {
        show_panel();
        // Whether a label of the panel shows `position`.
        const auto shows = [](const std::string& position) {
            bool found = false;
            for_each_widget(topshell, [&](Widget w) {
                if (!XmIsLabel(w)) return;
                XmString label = nullptr;
                XtVaGetValues(w, XmNlabelString, &label, nullptr);
                char* text = nullptr;
                if (label && XmStringGetLtoR(label, XmFONTLIST_DEFAULT_TAG, &text) && text) {
                    found = found || position == text;
                    XtFree(text);
                }
                if (label) XmStringFree(label);
            });
            return found;
        };
        stage::x() = 1.5f;
        stage::y() = -2.0f;
        stage::z() = 3.0f;
        vRefreshStageGUI();
        CT_CHECK(shows("1.50 -2.00 3.00"));
        vRefreshStageGUI();
        CT_CHECK(shows("1.50 -2.00 3.00"));
        stage::z() = 4.25f;
        vRefreshStageGUI();
        CT_CHECK(shows("1.50 -2.00 4.25"));
        CT_CHECK(!shows("1.50 -2.00 3.00"));
    });
}

// Entering the Z view takes an edit of a step field that Return has not
// ended yet.
TEST_F(StageWindow, EnteringTheZViewTakesAPendingStepEdit) {
    ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
    set_camera(1.0f, 64, 64);
    start_emulator();
    ct_test::expect_child_passes([&] {
        show_panel();
        std::vector<Widget> fields;
        for_each_widget(topshell, [&](Widget w) {
            if (std::string(XtName(w)) == "float") fields.push_back(w);
        });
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

// The colour (0xRRGGBB) the redrawn stage view shows at stage position
// (sx, sy), read from the screen.
// The screen pixel at stage position (sx, sy) as last drawn.
unsigned long pixel_now(float sx, float sy) {
    glFinish();
    Display* display = glXGetCurrentDisplay();
    const Window window = glXGetCurrentDrawable();
    XSync(display, False);
    const stage::ViewState& v = stage::view();
    const float w = stage::view_width(), h = stage::view_height();
    const int px = int((v.cx + w / 2 - sx) / w * float(v.width));
    const int py = int((sy - v.cy + h / 2) / h * float(v.height));
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), px, py, &rx, &ry, &child);
    XImage* image =
        XGetImage(display, DefaultRootWindow(display), rx, ry, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0xdeadbe;
    const unsigned long p = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return p;
}

unsigned long pixel_at_stage(float sx, float sy) {
    vDrawStageView();
    return pixel_now(sx, sy);
}

void drain_events() {
    while (WMProcEvent(0) > 0) {
    }
}

// Shows the view and waits for its GL drawable.
bool show_view() {
    vShowStageView();
    return ct_test::wait_until([] {
        while (WMProcEvent(0) > 0) {
        }
        return glXGetCurrentDrawable() != 0;
    });
}

// Thumbnails drawn where their images were taken, in their wavelength's
// colour with alpha from the value; replaced pixels and deletion show on
// the next redraw.
TEST_F(StageWindow, ThumbnailsDrawAtTheirPositionsAndFollowChanges) {
    ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
    set_camera(1.0f, 64, 64);
    start_emulator();
    ct_test::expect_child_passes([&] {
        CT_CHECK(WMInit("thumbs") != nullptr);
        vSetThumbnailResolution(2);
        CT_CHECK(show_view());
        // About one screen pixel per micrometre: 5376 um / 20 over 275 pixels.
        stage::view_set_wheel(20);
        const float range[4] = {0, 1000, 1, 0};
        std::vector<uint16_t> bright(64 * 64, 1000), dark(64 * 64, 0);
        CT_CHECK_EQ(iMakeStageThumbnail(bright.data(), 64, 64, 0, range, 0, 0), 1);
        CT_CHECK_EQ(iMakeStageThumbnail(bright.data(), 64, 64, 520, range, -100, 0), 1);
        // Below 1 nm white; 520 nm green; nothing between them.
        CT_CHECK_EQ(pixel_at_stage(0, 0), 0xffffffUL);
        const unsigned long green = pixel_at_stage(-98, 0);
        CT_CHECK(((green >> 8) & 255) > 128);
        CT_CHECK((green >> 16) < ((green >> 8) & 255) && (green & 255) < ((green >> 8) & 255));
        CT_CHECK_EQ(pixel_at_stage(-50, 0), 0UL);
        // The same place and wavelength reuses the thumbnail: its value 0
        // is transparent.
        CT_CHECK_EQ(iMakeStageThumbnail(dark.data(), 64, 64, 0, range, 0.5f, 0), 1);
        CT_CHECK_EQ(iGetStageThumbnailCount(), 2);
        CT_CHECK_EQ(pixel_at_stage(0, 0), 0UL);
        CT_CHECK_EQ(pixel_at_stage(-98, 0), green);
        vDeleteStageThumbnails();
        CT_CHECK_EQ(pixel_at_stage(-98, 0), 0UL);
        // New ones after the deletion draw again.
        CT_CHECK_EQ(iMakeStageThumbnail(bright.data(), 64, 64, 0, range, -100, 0), 1);
        CT_CHECK_EQ(pixel_at_stage(-98, 0), 0xffffffUL);
    });
}

// The trail drawn from where the stage was; CLEARSTAGETRAILS starts it
// again at the current position, so the next redraw has none.
TEST_F(StageWindow, ClearedTrailsLeaveTheView) {
    ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
    set_camera(1.0f, 64, 64);
    start_emulator();
    ct_test::expect_child_passes([&] {
        CT_CHECK(WMInit("trails") != nullptr);
        CT_CHECK(show_view());
        stage::view_set_wheel(20);
        vSetStageShowTrails(1);
        vRestartStageTrail(-120, 0, 0);
        vAddTrailPoint(0, 0, 0);
        const unsigned long trail = pixel_at_stage(-60, 0);
        CT_CHECK(((trail >> 16) & 255) > 64 && ((trail >> 8) & 255) > 64);
        CT_CHECK_EQ(run("CLEARSTAGETRAILS"), 1);
        CT_CHECK_EQ(iGetStageTrailLength(), 1);
        CT_CHECK_EQ(pixel_at_stage(-60, 0), 0UL);
    });
}

// After an optimised order the view is drawn once with a yellow line
// through the points in table order; the next redraw has none.
TEST_F(StageWindow, PathLineShowsForOneRedraw) {
    ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
    set_camera(1.0f, 64, 64);
    fill_table({{1, -100, -60, 0, 0, ""}, {2, 100, -60, 0, 0, ""}, {3, 100, 60, 0, 0, ""}});
    start_emulator();
    ct_test::expect_child_passes([&] {
        CT_CHECK(WMInit("path") != nullptr);
        CT_CHECK(show_view());
        stage::view_set_wheel(20);
        vSetStageShowTrails(0);
        stage::draw_view_with_path();
        // Smoothed edges blend; the line's middle is yellow.
        auto yellow = [](unsigned long p) {
            return (p >> 16 & 255) > 200 && (p >> 8 & 255) > 200 && (p & 255) < 80;
        };
        CT_CHECK(yellow(pixel_now(0, -60)));
        CT_CHECK(yellow(pixel_now(100, 0)));
        // No segment from the last point back to the first.
        CT_CHECK_EQ(pixel_now(0, 0), 0UL);
        CT_CHECK_EQ(pixel_at_stage(0, -60), 0UL);
        CT_CHECK_EQ(pixel_at_stage(100, 0), 0UL);
    });
}

// CLEARSTAGEGLYPHS removes every thumbnail from the next redraw;
// RESTORE_STAGE_VIEW maps a withdrawn view again.
TEST_F(StageWindow, ClearedGlyphsAndARestoredView) {
    ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
    set_camera(1.0f, 64, 64);
    start_emulator();
    ct_test::expect_child_passes([&] {
        CT_CHECK(WMInit("glyphs") != nullptr);
        CT_CHECK(show_view());
        stage::view_set_wheel(20);
        vSetStageShowTrails(0);
        const float range[4] = {0, 1000, 1, 0};
        std::vector<uint16_t> bright(64 * 64, 1000);
        CT_CHECK_EQ(iMakeStageThumbnail(bright.data(), 64, 64, 0, range, -100, 0), 1);
        CT_CHECK_EQ(iMakeStageThumbnail(bright.data(), 64, 64, 0, range, 100, 0), 1);
        CT_CHECK_EQ(pixel_at_stage(-100, 0), 0xffffffUL);
        CT_CHECK_EQ(run("CLEARSTAGEGLYPHS"), 1);
        CT_CHECK_EQ(iGetStageThumbnailCount(), 0);
        CT_CHECK_EQ(pixel_at_stage(-100, 0), 0UL);
        CT_CHECK_EQ(pixel_at_stage(100, 0), 0UL);

        // The view's top-level window, withdrawn behind the program's back.
        Display* display = glXGetCurrentDisplay();
        Window top = glXGetCurrentDrawable();
        for (;;) {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int n = 0;
            CT_CHECK(XQueryTree(display, top, &root, &parent, &children, &n));
            if (children) XFree(children);
            if (parent == root) break;
            top = parent;
        }
        auto viewable = [&] {
            XSync(display, False);
            drain_events();
            XWindowAttributes a{};
            return XGetWindowAttributes(display, top, &a) && a.map_state == IsViewable;
        };
        CT_CHECK(viewable());
        XUnmapWindow(display, top);
        CT_CHECK(!viewable());
        CT_CHECK_EQ(run("RESTORE_STAGE_VIEW"), 1);
        CT_CHECK(viewable());
    });
}

// The designed panel grid shows as dotted green image outlines.
TEST_F(StageWindow, DesignedPanelsShowAsDottedGreenOutlines) {
    ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
    set_camera(1.0f, 64, 64);
    start_emulator();
    ct_test::expect_child_passes([&] {
        CT_CHECK(WMInit("panels") != nullptr);
        K3DExperimentHooks hooks{};
        hooks.get_panel_collection_layout = [](float* x, float* y, int* columns, int* rows,
                                               float* sx, float* sy) {
            *x = 50, *y = 0, *columns = 1, *rows = 1, *sx = 0, *sy = 0;
            return 1;
        };
        vSetExperimentHooks(&hooks);
        CT_CHECK(show_view());
        stage::view_set_wheel(20);
        vSetStageShowTrails(0);
        vDrawStageView();
        // The panel's edge at X 82 (the field is 64 um wide), rows along it.
        std::map<int, std::vector<unsigned long>> columns;
        for (int dx = -3; dx <= 3; ++dx)
            for (int y = -20; y <= 20; ++y) columns[dx].push_back(pixel_now(82.0f + dx, float(y)));
        int edge = 0;
        size_t most = 0;
        for (const auto& [dx, pixels] : columns) {
            size_t green = 0;
            for (unsigned long p : pixels) {
                CT_CHECK(p == 0UL || p == 0x00ff00UL);
                green += p == 0x00ff00UL;
            }
            if (green > most) most = green, edge = dx;
        }
        CT_CHECK(most > 0);
        // Stippled: gaps between the dots.
        CT_CHECK(most < columns[edge].size());
        vSetExperimentHooks(nullptr);
    });
}

// The image popup menu goes on the view's own form.
TEST_F(StageWindow, TheImagePopupMenuIsAttachedToTheViewsForm) {
    ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
    set_camera(1.0f, 64, 64);
    start_emulator();
    ct_test::expect_child_passes([&] {
        CT_CHECK(WMInit("popup") != nullptr);
        static Widget attached = nullptr;
        K3DWindowHooks hooks{};
        hooks.create_image_popup = [](Widget form) { attached = form; };
        vSetWindowHooks(&hooks);
        CT_CHECK(show_view());
        CT_CHECK(attached != nullptr);
        Widget w = attached;
        while (w && w != static_cast<Widget>(pStageViewShell())) w = XtParent(w);
        CT_CHECK(w != nullptr);
        vSetWindowHooks(nullptr);
    });
}

}  // namespace
