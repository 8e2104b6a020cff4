// The model view drawn under Mesa on a test X server and read back with xwd:
// box, objects, scale bar, stereo pairs, clipping, background and lighting
// land on the pixels the view's geometry predicts.

#include <gtest/gtest.h>
// After gtest: X defines None and Bool.
#include <GL/glx.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "ct_test/arena_env.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/xvfb.hpp"
#include "ct_test/xwd.hpp"
#include "imwin/session.h"
#include "imwin/session_core.h"
#include "modelstore/model_store.h"
#include "modelview/model_view.h"

namespace {

using modelview::view;

// Distinct graphics colours; index i is (20 i, 255 - 20 i, 40 + 15 i).
unsigned colour_value(int i) {
    return unsigned(20 * i) | unsigned(255 - 20 * i) << 8 | unsigned(40 + 15 * i) << 16;
}
uint32_t colour_rgb(int i) {
    unsigned c = colour_value(i);
    return (c & 255) << 16 | ((c >> 8) & 255) << 8 | ((c >> 16) & 255);
}

class ModelViewPicture : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
        ASSERT_EQ(
            imwin::create_session_core(ct_test::ArenaEnv::kSessionHeap, nullptr, 0, 0, 1280, 1024),
            1);
        modelstore::model() = modelstore::ModelState{};
        ASSERT_TRUE(modelstore::model_store_init());
        view() = modelview::ViewState{};
        for (int i = 0; i < 12; ++i) view().graphics_colours[i] = colour_value(i);
        display_ = XOpenDisplay(xvfb_.display().c_str());
        ASSERT_NE(display_, nullptr);
    }
    void TearDown() override {
        modelview::model_view_finish();
        if (window_) XDestroyWindow(display_, window_);
        if (visual_) XFree(visual_);
        if (display_) XCloseDisplay(display_);
        modelstore::model_store_free();
        modelstore::model() = modelstore::ModelState{};
        IWConfigRemoveSemaphore();
        SMExit(&IW_arena_ptr, 1);
        IWDetach();
    }

    // A mapped double-buffered RGBA window with a 16-bit depth buffer and the
    // view's context on it.
    void open_view(int w, int h) {
        int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_DEPTH_SIZE, 16, None};
        visual_ = glXChooseVisual(display_, DefaultScreen(display_), attributes);
        ASSERT_NE(visual_, nullptr) << "no GLX visual on " << xvfb_.display();
        Window root = RootWindow(display_, visual_->screen);
        XSetWindowAttributes a{};
        a.colormap = XCreateColormap(display_, root, visual_->visual, AllocNone);
        a.event_mask = StructureNotifyMask;
        window_ = XCreateWindow(display_, root, 0, 0, unsigned(w), unsigned(h), 0, visual_->depth,
                                InputOutput, visual_->visual, CWColormap | CWEventMask, &a);
        XMapWindow(display_, window_);
        XEvent e;
        ASSERT_TRUE(ct_test::wait_until(
            [&] { return XCheckTypedWindowEvent(display_, window_, MapNotify, &e); }));
        ASSERT_EQ(modelview::model_view_init(display_, visual_, window_, w, h, nullptr),
                  modelview::InitResult::ok);
    }

    // The scene: half-extent `d` about `c` on every axis.
    void set_scene(float d, float c) {
        auto& m = modelstore::model();
        for (int k = 0; k < 3; ++k) {
            m.file_dimension[k] = d;
            m.file_center[k] = c;
        }
        modelview::set_scene_extents(1);
    }

    ModelObject* line_object(int colour, const float a[3], const float b[3]) {
        auto& m = modelstore::model();
        EXPECT_TRUE(modelstore::new_object(0, colour, 1, 1));
        m.current_object->kind = 1;
        modelstore::add_point(a, m.current_object);
        modelstore::add_point(b, m.current_object);
        return m.current_object;
    }

    ct_test::XwdImage draw() {
        view().current_point_marker = 0;
        return draw_keeping_marker();
    }
    ct_test::XwdImage draw_keeping_marker() {
        modelview::redraw_model_view();
        glFinish();
        XSync(display_, False);
        ct_test::XwdImage image;
        std::string error;
        std::string dump = env_.file("view.xwd");
        EXPECT_TRUE(ct_test::grab_window(xvfb_.display(), window_, dump, env_.file("xwd.log"),
                                         &image, &error))
            << error;
        return image;
    }

    static uint32_t at(const ct_test::XwdImage& im, int x, int y) {
        return im.rgb[size_t(y) * size_t(im.width) + size_t(x)];
    }
    // Columns of row y holding the colour: first and last, or -1.
    static std::pair<int, int> span_in_row(const ct_test::XwdImage& im, int y, uint32_t rgb) {
        int first = -1, last = -1;
        for (int x = 0; x < im.width; ++x)
            if (at(im, x, y) == rgb) {
                if (first < 0) first = x;
                last = x;
            }
        return {first, last};
    }
    // Rows of column x holding the colour: first and last, or -1.
    static std::pair<int, int> span_in_column(const ct_test::XwdImage& im, int x, uint32_t rgb) {
        int first = -1, last = -1;
        for (int y = 0; y < im.height; ++y)
            if (at(im, x, y) == rgb) {
                if (first < 0) first = y;
                last = y;
            }
        return {first, last};
    }
    // The row nearest `y` that holds the colour between columns x0 and x1.
    static int row_with(const ct_test::XwdImage& im, int y, int x0, int x1, uint32_t rgb) {
        for (int d = 0; d < 4; ++d)
            for (int row : {y - d, y + d})
                for (int x = x0; x <= x1; ++x)
                    if (row >= 0 && row < im.height && at(im, x, row) == rgb) return row;
        return -1;
    }

    ct_test::Xvfb xvfb_;
    ct_test::ArenaEnv env_{"mv"};
    Display* display_ = nullptr;
    XVisualInfo* visual_ = nullptr;
    Window window_ = 0;
};

TEST_F(ModelViewPicture, BoxAndObjectLandOnTheProjectedPixels) {
    open_view(450, 450);
    // Half-extent 10 about 5: the view spans 30 units, 15 pixels per unit.
    set_scene(10, 5);
    const float a[3] = {2, 5, 5}, b[3] = {8, 5, 5};
    line_object(2, a, b);
    auto im = draw();
    ASSERT_EQ(im.width, 450);
    // Box edges at model 5 -/+ 10: pixels 75 and 375 from the left and from
    // the bottom (rows 374 and 74 from the top).
    const uint32_t box = colour_rgb(7);
    auto top_edge = span_in_column(im, 225, box);
    EXPECT_NEAR(top_edge.first, 74.5, 1.5);
    EXPECT_NEAR(top_edge.second, 374.5, 1.5);
    auto right_edge = span_in_row(im, 225, box);
    EXPECT_NEAR(right_edge.second, 374.5, 1.5);
    EXPECT_NEAR(right_edge.first, 74.5, 1.5);
    // The object from model x 2 to 8 on the middle row: pixels 180 to 270.
    const uint32_t object = colour_rgb(2);
    int row = row_with(im, 224, 200, 250, object);
    ASSERT_GE(row, 0);
    EXPECT_NEAR(row, 224.5, 1.5);
    auto span = span_in_row(im, row, object);
    EXPECT_NEAR(span.first, 180, 1.5);
    EXPECT_NEAR(span.second, 270, 1.5);

    // Zoom 2 draws the object half as long; the scale bar still covers 5
    // units (37.5 pixels at the doubled half size of 30).
    view().zoom = 2;
    modelview::set_projection();
    view().scale_bar_shown = 1;
    view().scale_bar_colour = 5;
    im = draw();
    row = row_with(im, 224, 215, 235, object);
    ASSERT_GE(row, 0);
    span = span_in_row(im, row, object);
    EXPECT_NEAR(span.second - span.first, 45, 2);
    const uint32_t bar = colour_rgb(5);
    int bar_row = row_with(im, 449 - 46, 46, 60, bar);
    ASSERT_GE(bar_row, 0);
    auto bar_span = span_in_row(im, bar_row, bar);
    EXPECT_NEAR(bar_span.first, 45, 1.5);
    EXPECT_NEAR(bar_span.second - bar_span.first + 1, 37.5, 1.5);
}

TEST_F(ModelViewPicture, DefaultScaleBarStartsAtTenPercent) {
    open_view(500, 500);
    // Half size 25: a bar of 5 units is 50 pixels.
    set_scene(50.0f / 3, 0);
    view().show_box = 0;
    view().scale_bar_shown = 1;
    view().scale_bar_colour = 4;
    auto im = draw();
    const uint32_t bar = colour_rgb(4);
    int row = row_with(im, 449, 40, 60, bar);
    ASSERT_GE(row, 0);
    EXPECT_NEAR(row, 449, 1);
    auto span = span_in_row(im, row, bar);
    EXPECT_NEAR(span.first, 50, 1);
    EXPECT_NEAR(span.second - span.first + 1, 50, 1);
}

TEST_F(ModelViewPicture, StereoPairsAndShift) {
    open_view(800, 300);
    set_scene(10, 0);
    view().show_box = 0;
    view().background_colour = 3;
    const float a[3] = {-5, 0, 0}, b[3] = {5, 0, 0};
    line_object(2, a, b);
    const uint32_t object = colour_rgb(2);
    struct Case {
        int shift, left, right;
    };
    for (Case c : {Case{0, 50, 450}, Case{2, 114, 386}}) {
        modelview::set_stereo_mode(1);
        view().stereo_shift = c.shift;
        auto im = draw();
        EXPECT_EQ(at(im, 0, 0), colour_rgb(3));
        int row = row_with(im, 149, c.right + 140, c.right + 160, object);
        ASSERT_GE(row, 0) << "shift " << c.shift;
        // The second image is unrotated: 5 units = 50 pixels of 300 at half
        // size 15 on each side of its centre.
        int first = -1, last = -1;
        for (int x = c.right; x < c.right + 300; ++x)
            if (at(im, x, row) == object) {
                if (first < 0) first = x;
                last = x;
            }
        EXPECT_NEAR((first + last) / 2.0, c.right + 150, 1.5) << "shift " << c.shift;
        EXPECT_NEAR(last - first, 100, 2) << "shift " << c.shift;
        // The first image, turned 6 degrees, is centred in its own viewport.
        first = last = -1;
        for (int x = c.left; x < c.left + 300 && x < c.right; ++x)
            if (at(im, x, row) == object) {
                if (first < 0) first = x;
                last = x;
            }
        ASSERT_GE(first, 0) << "shift " << c.shift;
        EXPECT_NEAR((first + last) / 2.0, c.left + 150, 1.5) << "shift " << c.shift;
    }
}

TEST_F(ModelViewPicture, SideClippingKeepsTheScissorRectangle) {
    open_view(400, 600);
    set_scene(10, 0);
    view().show_box = 0;
    view().background_colour = 3;
    view().clip_left = 50;
    const float a[3] = {-10, 0, 0}, b[3] = {10, 0, 0};
    line_object(2, a, b);
    auto im = draw();
    const uint32_t object = colour_rgb(2);
    int row = row_with(im, 299, 150, 250, object);
    ASSERT_GE(row, 0);
    auto span = span_in_row(im, row, object);
    EXPECT_EQ(span.first, 100);
    EXPECT_NEAR(span.second, 400.0 * 5 / 6, 1.5);
    EXPECT_EQ(at(im, 0, 0), colour_rgb(3));
    EXPECT_EQ(at(im, 50, row), colour_rgb(3));
}

// An object without colour draws no segments but its markers; a cube marker
// without colour draws nothing.
TEST_F(ModelViewPicture, MarkersOfAnObjectWithoutColour) {
    open_view(450, 450);
    set_scene(10, 0);
    view().show_box = 0;
    const float a[3] = {-5, 0, 0}, b[3] = {5, 0, 0};
    ModelObject* o = line_object(12, a, b);
    o->first_point->marker = 2;
    o->first_point->marker_size = 1;
    o->last_point->marker = 32;
    o->last_point->marker_size = 1;
    auto im = draw();
    // 15 pixels per unit about the middle: the sphere at x 150, the cube
    // would be at 300.
    EXPECT_EQ(at(im, 150, 224), colour_rgb(2));
    EXPECT_EQ(at(im, 225, 224), 0u);
    EXPECT_EQ(at(im, 300, 224), 0u);
    for (int k = 0; k < 12; ++k) EXPECT_EQ(span_in_row(im, 224, colour_rgb(k)).first < 0, k != 2);
}

// Polygon vertices carry "more follow" flags: 1, 1, 0, 1, 0 are a triangle
// and a polygon of two vertices, not one pentagon.
TEST_F(ModelViewPicture, PolygonFlagsSplitTheVertices) {
    open_view(450, 450);
    set_scene(10, 0);
    view().show_box = 0;
    auto& m = modelstore::model();
    ASSERT_TRUE(modelstore::new_object(0, 4, 1, 1));
    ModelObject* o = m.current_object;
    o->kind = 4;
    const float v[5][3] = {{-5, -5, 0}, {5, -5, 0}, {5, 5, 0}, {-5, 5, 0}, {-6, 0, 0}};
    const int flags[5] = {1, 1, 0, 1, 0};
    for (int i = 0; i < 5; ++i) modelstore::add_point(v[i], o)->marker = flags[i];
    o->current_point = nullptr;
    auto im = draw();
    // Model (3, -2) lies in the triangle, (-4, 3) only in the pentagon.
    EXPECT_EQ(at(im, 225 + 45, 224 + 30), colour_rgb(4));
    EXPECT_EQ(at(im, 225 - 60, 224 - 45), 0u);
}

// The current-point sphere takes 1.1 times the point's marker size when
// that is larger than the usual radius: 0.55 instead of 0.3.
TEST_F(ModelViewPicture, CurrentPointSphereFollowsTheMarkerSize) {
    open_view(450, 450);
    set_scene(15, 0);  // 10 pixels per unit, point_sphere_radius 0.3
    ASSERT_FLOAT_EQ(view().point_sphere_radius, 0.3f);
    view().show_box = 0;
    const float a[3] = {-5, 0, 0}, b[3] = {0, 0, 0};
    ModelObject* o = line_object(2, a, b);
    // The sphere's width across its centre, in pixels.
    auto width = [&](const ct_test::XwdImage& im) {
        auto span = span_in_row(im, 224, 0x00ffffu);
        return span.first < 0 ? 0 : span.second - span.first + 1;
    };
    o->current_point->marker_size = 0.1f;
    view().current_point_marker = 1;
    auto small = draw_keeping_marker();
    o->current_point->marker_size = 0.5f;
    auto large = draw_keeping_marker();
    EXPECT_NEAR(width(small), 6, 1.5);
    EXPECT_NEAR(width(large), 11, 1.5);
}

TEST_F(ModelViewPicture, LitTubeIsBrightestWhereItFacesTheLight) {
    open_view(450, 450);
    set_scene(10, 0);
    view().show_box = 0;
    view().graphics_colours[1] = 0xffffff;
    auto& m = modelstore::model();
    const float a[3] = {0, -6, 0}, b[3] = {0, 6, 0};
    ModelObject* tube = line_object(1, a, b);
    tube->kind = 2;
    tube->tube_radius = 4;
    m.lighting_on = true;
    modelview::apply_lighting();
    auto im = draw();
    auto brightness = [&](int x) {
        uint32_t c = at(im, x, 224);
        return int((c >> 16) & 255) + int((c >> 8) & 255) + int(c & 255);
    };
    // Radius 4 is 60 pixels: the middle faces the light, the rim is edge-on.
    int middle = brightness(225), rim = brightness(225 + 56), other_rim = brightness(225 - 56);
    EXPECT_GT(middle, 0);
    EXPECT_GT(middle, rim + 60);
    EXPECT_GT(middle, other_rim + 60);
    EXPECT_EQ(brightness(225 + 70), 0);
}

}  // namespace
