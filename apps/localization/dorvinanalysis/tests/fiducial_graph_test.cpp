// The fiducial graph from a fiducial list, picked as a user clicks it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fiducial_graph.hpp"
#include "plot_fixture.hpp"

namespace {

using formkit_test::FormTest;
using loccommon::LocalizationEvent;
using namespace plot_test;

class FiducialGraphTest : public FormTest {};

// Pixels of the graph drawn in a named colour, once the redraw is done.
int pixelsOf(Widget graph, const char* colour) {
    drain();
    Display* d = XtDisplay(graph);
    XSync(d, False);
    drain();
    XColor exact, screen;
    XAllocNamedColor(d, DefaultColormap(d, DefaultScreen(d)), colour, &screen, &exact);
    // The part of the window on the screen, read from the root.
    XWindowAttributes a;
    XGetWindowAttributes(d, XtWindow(graph), &a);
    int x0 = 0, y0 = 0;
    Window child = 0;
    const Window root = DefaultRootWindow(d);
    XTranslateCoordinates(d, XtWindow(graph), root, 0, 0, &x0, &y0, &child);
    const int left = std::max(x0, 0), top = std::max(y0, 0);
    const int width = std::min(x0 + a.width, DisplayWidth(d, DefaultScreen(d))) - left;
    const int height = std::min(y0 + a.height, DisplayHeight(d, DefaultScreen(d))) - top;
    CHECK(width > 0 && height > 0);
    XImage* image = XGetImage(d, root, left, top, width, height, AllPlanes, ZPixmap);
    CHECK(image != nullptr);
    int n = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) n += XGetPixel(image, x, y) == screen.pixel;
    XDestroyImage(image);
    return n;
}

// Three fiducials (tracks 4, 9, 2) of five events each; X drifts near
// 10 k, Y drifts near -10 k, so that every curve lies apart.
std::vector<LocalizationEvent> fiducialList() {
    std::vector<LocalizationEvent> events;
    for (int track : {4, 9, 2})
        for (int i = 0; i < 5; ++i) {
            LocalizationEvent e{};
            e.track = track;
            e.time = static_cast<float>(i * 10);
            const int k = static_cast<int>(events.size()) / 5;
            e.xDeviation = 10.0 * (k + 1) + i;
            e.yDeviation = -10.0 * (k + 1) - i;
            events.push_back(e);
        }
    return events;
}

TEST_F(FiducialGraphTest, SetsPerFiducialAndPicksToggleTheFiducial) {
    in_child([] {
        const auto events = fiducialList();
        dorvin::FiducialGraph graph;
        std::vector<bool> reports;
        graph.onSelection = [&](bool any) { reports.push_back(any); };
        graph.show(events.data(), static_cast<int>(events.size()), "/data/cells_LDCTracked.txt",
                   nullptr, false);
        CHECK_EQ(graph.fiducials(), 3);
        const int h = graph.handle();
        CHECK(h >= 0);
        Widget g = JWCGetGraphWidget(h);
        const struct {
            int set;
            const char* label;
        } labels[] = {
            {0, "X drift fiducial 1"}, {1, "Y drift"}, {4, "X drift fiducial 3"}, {5, "Y drift"}};
        for (const auto& l : labels) {
            CHECK(std::string(XrtGetSetLabel(g, XRT_DATA, l.set)) == l.label);
            CHECK_EQ(XrtDataPointCount(g, XRT_DATA, l.set), 5);
        }
        CHECK(std::string(XrtGetText(g, "xrtLegendTitle")) == "Click to choose fiducial");
        mapped(h);
        const int blue = pixelsOf(g, "blue"), red = pixelsOf(g, "red");
        CHECK(blue > 0 && red > 0);

        // A click on a point of set 5, fiducial 2's Y curve.
        int px = 0, py = 0;
        pixel_of(g, 20, -32, &px, &py);
        click_at(g, px, py);
        CHECK(graph.selected(2));
        CHECK(!graph.selected(0) && !graph.selected(1));
        CHECK(reports == std::vector<bool>{true});
        // Both curves of fiducial 3 (blue) are drawn wide, fiducial 1 (red) not.
        CHECK(pixelsOf(g, "blue") > 2 * blue);
        CHECK_EQ(pixelsOf(g, "red"), red);
        // Far from every point nothing changes; a second click unselects.
        pixel_of(g, 5, 45, &px, &py);
        click_at(g, px, py);
        CHECK(graph.selected(2));
        CHECK_EQ(reports.size(), 1u);
        pixel_of(g, 20, -32, &px, &py);
        click_at(g, px, py);
        CHECK(!graph.selected(2));
        CHECK((reports == std::vector<bool>{true, false}));
        CHECK_EQ(pixelsOf(g, "blue"), blue);

        // Picks by set and distance as the widget reports them.
        graph.pick(1, 10);
        CHECK(graph.selected(0));
        graph.pick(3, 11);
        CHECK(!graph.selected(1));
        graph.pick(7, 0);  // no fourth fiducial
        CHECK_EQ(reports.size(), 3u);
        // A new graph clears the selection.
        graph.show(events.data(), 5, "t.txt", nullptr, false);
        CHECK_EQ(graph.fiducials(), 1);
        CHECK(!graph.anySelected());
        graph.destroy();
        CHECK_EQ(graph.handle(), -1);
    });
}

}  // namespace
