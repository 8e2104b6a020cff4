// The 3D surface and the linear gauges on a private Xvfb, read back from
// their windows.
#include <gtest/gtest.h>

#include <X11/Intrinsic.h>
#include <X11/Shell.h>
#include <X11/Xutil.h>
#include <Xm/Form.h>
#include <Xm/Xm.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "ct_platform/gauge_widget.h"
#include "ct_platform/surface3d_widget.h"
#include "ct_platform/table_model.h"
#include "ct_test/work_dir.hpp"
#include "ct_test/xvfb.hpp"

namespace {

// The X server and application context are the process's; each test has a
// shell of its own, so that its size is that of the test's widget.
struct Screen {
    // Shared by all tests in the process, since starting a server for each would cost far more
    // than a new shell does.
    ct_test::Xvfb xvfb;
    XtAppContext app = nullptr;
    Display* display = nullptr;
    // Null between tests: TearDown destroys the shell and the next SetUp makes another on the same
    // display.
    Widget shell = nullptr;
};

// Built on the first call and kept to the end of the process. If the server did not start, app,
// display and shell stay null, so SetUp checks xvfb.running() before it uses them.
Screen& screen() {
    static std::unique_ptr<Screen> s;
    if (!s) {
        s = std::make_unique<Screen>();
        if (s->xvfb.running()) {
            int argc = 1;
            char name[] = "surface_tests";
            char* argv[] = {name, nullptr};
            s->shell = XtAppInitialize(&s->app, "SurfaceTests", nullptr, 0, &argc, argv, nullptr,
                                       nullptr, 0);
            // Kept apart from the shell because it outlives each test's shell: later shells are
            // created on this display.
            s->display = XtDisplay(s->shell);
        }
    }
    return *s;
}

// The first XSync makes the server carry out what was sent, so that the resulting events are
// queued when the loop looks. The second pushes out whatever the handlers drew, so that a picture
// read next contains it.
void drain() {
    Screen& s = screen();
    XSync(s.display, False);
    while (XtAppPending(s.app)) XtAppProcessEvent(s.app, XtIMAll);
    XSync(s.display, False);
}

// The window's pixels as 0xRRGGBB (Xvfb's depth 24 is true colour).
struct Shot {
    // Owned by this Shot and freed in its destructor, so it is handed about by unique_ptr or
    // reference. Null if XGetImage failed.
    XImage* image = nullptr;
    ~Shot() {
        if (image) XDestroyImage(image);
    }
    // No bounds check: the caller keeps x and y inside the image.
    unsigned long at(int x, int y) const { return XGetPixel(image, x, y) & 0xffffff; }
};

// Draining first gets pending redraws onto the window. The size comes from the widget, because
// XGetImage refuses a rectangle that reaches outside the window; the window must also be viewable,
// which show() waits for.
std::unique_ptr<Shot> grab(Widget w) {
    drain();
    Dimension width = 0, height = 0;
    XtVaGetValues(w, XmNwidth, &width, XmNheight, &height, nullptr);
    auto s = std::make_unique<Shot>();
    s->image = XGetImage(XtDisplay(w), XtWindow(w), 0, 0, width, height, AllPlanes, ZPixmap);
    return s;
}

// A test creates its widget in form_, sets it up, and then calls show() to size, realize and map
// it. Only after that may it grab() the window.
class WidgetView : public testing::Test {
  protected:
    void SetUp() override {
        Screen& s = screen();
        ASSERT_TRUE(s.xvfb.running()) << s.xvfb.error();
        // The first test uses the shell XtAppInitialize made; each later one arrives here with a
        // null shell and creates its own.
        if (!s.shell)
            s.shell = XtAppCreateShell("surface_tests", "SurfaceTests", applicationShellWidgetClass,
                                       s.display, nullptr, 0);
        form_ = XmCreateForm(s.shell, const_cast<char*>("form"), nullptr, 0);
        XtManageChild(form_);
    }
    // The size is set before the widget is managed, so a shell not yet realized opens at the size
    // of the test's widget.
    void show(Widget w, int width, int height) {
        XtVaSetValues(w, XmNwidth, width, XmNheight, height, nullptr);
        XtManageChild(w);
        Screen& s = screen();
        // On a second call within one test the shell is realized already, and managing the new
        // widget has given it a window.
        if (!XtIsRealized(s.shell)) XtRealizeWidget(s.shell);
        XtMapWidget(s.shell);
        drain();
        // Wait until the server reports the window viewable.
        for (int i = 0; i < 200; ++i) {
            XWindowAttributes a;
            XGetWindowAttributes(XtDisplay(w), XtWindow(w), &a);
            if (a.map_state == IsViewable) break;
            XEvent e;
            XtAppPeekEvent(s.app, &e);
            drain();
        }
        drain();
    }
    // Runs after a failed SetUp too, hence the checks: without a server there is neither a shell
    // to destroy nor a display to drain.
    void TearDown() override {
        Screen& s = screen();
        if (s.shell) XtDestroyWidget(s.shell);  // and the form with it
        s.shell = nullptr;
        if (s.display) drain();
    }
    Widget form_ = nullptr;
};

// A 19 x 19 box, zero but one bright pixel, with the kept scale of 0 ... 1100.
class SurfaceView : public WidgetView {
  protected:
    void SetUp() override {
        WidgetView::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only, so without this check
        // the code below would go on with a null form_.
        if (HasFatalFailure()) return;
        model_.Resize(19, 19);
        model_.SetValue(9, 9, 1100);
        surface_ = Xrt3dCreateSurface(form_, "3d", nullptr, 0);
        Xrt3dSetModel(surface_, &model_);
        Xrt3dSetInt(surface_, "xrt3dDrawZones", 1);
        Xrt3dSetInt(surface_, "xrt3dDrawContours", 0);
        double levels[11];
        // Levels 100, 200 ... 1100: the peak value is exactly the last of them.
        for (int k = 0; k < 11; ++k) levels[k] = 100.0 * (k + 1);
        Xrt3dSetDistnTable(surface_, levels, 11);
        Xrt3dSetInt(surface_, "xrt3dDistnMethod", XRT3D_DISTN_TABLE);
        // With both defaults off, the limits set below count, one unit beyond the data on each
        // side: 0 - 1 = -1 and 1100 + 1 = 1101.
        Xrt3dSetInt(surface_, "xrt3dZMinUseDefault", 0);
        Xrt3dSetInt(surface_, "xrt3dZMaxUseDefault", 0);
        Xrt3dSetFloat(surface_, "xrt3dZMin", -1);
        Xrt3dSetFloat(surface_, "xrt3dZMax", 1101);
        const char* footer[] = {"7 / 1100 / 30.000, +/- 4.0000, n=361, Total: 1100"};
        Xrt3dSetLines(surface_, "xrt3dFooterStrings", footer, 1);
        show(surface_, 500, 400);
    }
    // Looks for an exact colour in a square of 2 * radius + 1 pixels a side, 7 x 7 for radius 3.
    // Points outside the image are skipped, so a centre near the edge is allowed.
    bool near_colour(const Shot& s, int x, int y, unsigned long rgb, int radius) {
        for (int dy = -radius; dy <= radius; ++dy)
            for (int dx = -radius; dx <= radius; ++dx)
                if (x + dx >= 0 && y + dy >= 0 && x + dx < s.image->width &&
                    y + dy < s.image->height && s.at(x + dx, y + dy) == rgb)
                    return true;
        return false;
    }
    // The surface keeps following this model, which outlives it: TearDown destroys the widgets
    // before the fixture's members go.
    table::DataModel model_;
    Widget surface_ = nullptr;
};

TEST_F(SurfaceView, LegendSwatchesAndThePeakZone) {
    ASSERT_EQ(Xrt3dLevelCount(surface_), 11);
    double zmin, zmax;
    Xrt3dZRange(surface_, &zmin, &zmax);
    EXPECT_EQ(zmin, -1);
    EXPECT_EQ(zmax, 1101);
    auto shot = grab(surface_);
    ASSERT_NE(shot->image, nullptr);
    std::set<unsigned long> colours;
    // The set drops duplicates, so a final size of 11 proves that no two zones share a colour.
    for (int k = 0; k < 11; ++k) {
        int x, y, w, h;
        ASSERT_TRUE(Xrt3dLegendSwatch(surface_, k, &x, &y, &w, &h));
        EXPECT_EQ(shot->at(x + w / 2, y + h / 2), Xrt3dZoneColor(surface_, k)) << "swatch " << k;
        colours.insert(Xrt3dZoneColor(surface_, k));
    }
    EXPECT_EQ(colours.size(), 11u);
    // The peak shows the top level's zone colour; the flat floor the lowest.
    int px, py;
    ASSERT_TRUE(Xrt3dProject(surface_, 9, 9, 1100, &px, &py));
    // Sought 20 pixels below the projected tip, on the slope, because the tip itself is only a
    // point.
    EXPECT_TRUE(near_colour(*shot, px, py + 20, Xrt3dZoneColor(surface_, 10), 3));
    // The middle of a grid cell whose four corners are all zero, so a single pixel can be compared
    // exactly.
    ASSERT_TRUE(Xrt3dProject(surface_, 3.5, 14.5, 0, &px, &py));
    EXPECT_EQ(shot->at(px, py), Xrt3dZoneColor(surface_, 0));
    // Nothing but the footer lies near the bottom edge's centre: black text.
    bool dark = false;
    for (int x = 150; x < 350; ++x)
        if (shot->at(x, 400 - 14) == 0) dark = true;
    EXPECT_TRUE(dark);
}

TEST_F(SurfaceView, ModelChangesRedrawUnlessRepaintIsOff) {
    int px, py;
    // Position and colour are fixed before any change, so every shot is judged at the same place.
    ASSERT_TRUE(Xrt3dProject(surface_, 9, 9, 1100, &px, &py));
    const unsigned long top = Xrt3dZoneColor(surface_, 10);
    Xrt3dSetRepaint(surface_, 0);
    model_.SetValue(9, 9, 0);
    // grab() dispatches all that is pending, so a redraw wrongly let through would show here.
    auto held = grab(surface_);
    EXPECT_TRUE(near_colour(*held, px, py + 20, top, 3));
    Xrt3dSetRepaint(surface_, 1);
    auto after = grab(surface_);
    EXPECT_FALSE(near_colour(*after, px, py + 20, top, 3));
    // A bar chart of the peak again.
    model_.SetValue(9, 9, 1100);
    Xrt3dSetInt(surface_, "xrt3dType", XRT3D_TYPE_BAR);
    auto bars = grab(surface_);
    bool seen = false;
    // Columns from 380 on are left out: the legend draws the top colour too, and a hit there would
    // say nothing about the bars.
    for (int y = 0; y < bars->image->height && !seen; ++y)
        for (int x = 0; x < 380 && !seen; ++x) seen = bars->at(x, y) == top;
    EXPECT_TRUE(seen);
}

TEST_F(SurfaceView, PrintsThroughTheGraphLayer) {
    ct_test::WorkDir dir("s3dps");
    std::string path = dir.file("surface.ps");
    std::FILE* f = std::fopen(path.c_str(), "w");
    XrtPrintOptions o{};
    o.inches = 1;
    o.page_width = 8.5f;
    o.page_height = 11;
    o.margin = 0.5f;
    o.x_offset = o.y_offset = 1;
    EXPECT_EQ(XrtOutputPostScript(surface_, f, &o), 0);
    // Closing flushes the buffered output, which must be in the file before it is read back.
    std::fclose(f);
    std::string ps = ct_test::read_file(path);
    EXPECT_EQ(ps.rfind("%!PS-Adobe-3.0", 0), 0u);
    EXPECT_NE(ps.find("showpage"), std::string::npos);
    EXPECT_NE(ps.find("0.878 0.000 0.000 setrgbcolor"), std::string::npos);  // the top zone
    // Parentheses delimit a PostScript string, so this finds the footer written whole, as one
    // string.
    EXPECT_NE(ps.find("(7 / 1100 / 30.000, +/- 4.0000, n=361, Total: 1100)"), std::string::npos);
}

TEST_F(WidgetView, GaugeTicksAndLabels) {
    Widget v = XrtCreateLinearGauge(form_, "tick_gauge", 1, nullptr, 0);
    XrtGaugeSetTickColor(v, "black");
    XrtGaugeSetTickExtents(v, 0.4, 1, 0.85);
    XrtGaugeSetScale(v, 0, 1000);
    // A height of 201 gives rows 0 to 200, so both ends of the scale fall on whole pixels, with
    // 1000 / 200 = 5 units to a pixel.
    show(v, 60, 201);
    ASSERT_GE(XrtGaugeTickCount(v), 3);
    double value;
    int pixel;
    std::string label;
    ASSERT_TRUE(XrtGaugeTick(v, 0, &value, &pixel, &label));
    EXPECT_EQ(value, 0);
    EXPECT_EQ(pixel, 200);  // the minimum at the bottom
    EXPECT_EQ(label, "0");
    const int n = XrtGaugeTickCount(v);
    ASSERT_TRUE(XrtGaugeTick(v, n - 1, &value, &pixel, &label));
    EXPECT_EQ(value, 1000);
    EXPECT_EQ(pixel, 0);
    EXPECT_EQ(label, "1000");
    ASSERT_TRUE(XrtGaugeTick(v, 1, &value, &pixel, &label));
    auto shot = grab(v);
    EXPECT_EQ(shot->at(59, pixel), 0u);  // the tick at the canvas side
    // Three rows further down is clear of the tick, so the black found above is a mark and not a
    // filled edge.
    EXPECT_NE(shot->at(59, pixel + 3), 0u);

    // A distance gauge: ticks from the offset, labelled with the distance.
    Widget h = XrtCreateLinearGauge(form_, "tick_gauge", 0, nullptr, 0);
    XrtGaugeSetTickExtents(h, 1.5, 0, 0.8);
    XrtGaugeSetPrecision(h, 1);
    // Labels show the value less this offset: 0.05 reads "0.0" at pixel 0, and 5.05 reads "5.0" at
    // pixel 499, the last of 500 columns.
    XrtGaugeSetTickOffset(h, 0.05);
    XrtGaugeSetScale(h, 0.05, 5.05);
    show(h, 500, 24);
    ASSERT_TRUE(XrtGaugeTick(h, 0, &value, &pixel, &label));
    EXPECT_DOUBLE_EQ(value, 0.05);
    EXPECT_EQ(pixel, 0);
    EXPECT_EQ(label, "0.0");
    ASSERT_TRUE(XrtGaugeTick(h, XrtGaugeTickCount(h) - 1, &value, &pixel, &label));
    EXPECT_EQ(label, "5.0");
    EXPECT_EQ(pixel, 499);
    // An empty scale has no ticks.
    XrtGaugeSetScale(h, 0, 0);
    EXPECT_EQ(XrtGaugeTickCount(h), 0);
}

}  // namespace
