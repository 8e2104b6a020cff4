// Region sets edited with the pointer and keys in a real image window of a
// launched session: XTest input reaches a tool's region-set context through
// the display program, and what the tool draws is on screen.

#include "monitor_session.hpp"
// After the session header: the form library pulls in Xt and Motif.
#include "form_fixture.hpp"
#include "formkit/dialog_hook.h"
#include "imwin/window.h"
#include "regions/polygon.h"
#include "regions_internal.hpp"

namespace {

using formkit_test::ChildFailure;
using monitor_test::MonitorSession;

constexpr int kWindow = 5, kNx = 64, kNy = 48;

struct Point {
    int x, y;
};

// Handles the tool's X events until `done` holds; false after the timeout.
bool pump_until(const std::function<bool()>& done,
                std::chrono::seconds timeout = std::chrono::seconds(10)) {
    return ct_test::wait_until(
        [&] {
            while (WMProcEvent(0) > 0) {
            }
            return done();
        },
        timeout);
}

// The dialog sink, set before the tool is forked.
std::string g_sink;
const std::string& tool_sink() {
    return g_sink;
}

// Events seen by the tool's callbacks.
int changes = 0, closings = 0;
void on_change(int reason, void*) {
    if (reason == 0) ++changes;
    if (reason == 1) ++closings;
}

class RegionSession : public MonitorSession {
  protected:
    void SetUp() override {
        MonitorSession::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NE(open_window(kWindow, kNx, kNy), nullptr);
        ASSERT_TRUE(write_plane(kWindow, kNx, kNy, 0, 0, 0, std::vector<uint16_t>(kNx * kNy, 300)));
        display_ = XOpenDisplay(xvfb_.display().c_str());
        ASSERT_NE(display_, nullptr);
        sink_ = g_sink = env_.file("dialogs.txt");
    }
    void TearDown() override {
        if (display_) XCloseDisplay(display_);
        MonitorSession::TearDown();
    }
    void show(float zoom) {
        zoom_ = zoom;
        place(kWindow, int(kNx * zoom) + 14, int(kNy * zoom) + 14, zoom);
        ASSERT_EQ(scb_->windows[kWindow].areaWidth, int(kNx * zoom));
    }

    // The data position a pointer event at this column and row of the
    // drawing area gives.
    std::pair<float, float> data_at(int column, int row) {
        XEvent e{};
        e.xbutton.x = column;
        e.xbutton.y = row;
        float data[3] = {-1, -1, -1};
        IKXEvtToData(kWindow, 0, &e, data, nullptr, nullptr);
        return {data[0], data[1]};
    }
    // The root position where the pointer gives data pixel (x, y) exactly.
    Point root_of(int x, int y) {
        const ImageWindowRecord& rec = scb_->windows[kWindow];
        int column = -1, row = -1;
        for (int c = 0; c < rec.areaWidth && column < 0; ++c)
            if (data_at(c, 0).first == float(x)) column = c;
        for (int r = 0; r < rec.areaHeight && row < 0; ++r)
            if (data_at(0, r).second == float(y)) row = r;
        EXPECT_TRUE(column >= 0 && row >= 0) << x << "," << y;
        int rx = 0, ry = 0;
        Window child;
        XTranslateCoordinates(display_, Window(rec.overlayWindow), DefaultRootWindow(display_),
                              column, row, &rx, &ry, &child);
        return {rx, ry};
    }

    // Runs `body` as the tool: a child joining the session with stream
    // kWindow open on the window, its dialogs written to the sink, with a
    // region-set context of one list per section.
    void as_tool(const std::function<void(PolygonContext*)>& body) {
        const std::string sink = sink_;
        ct_test::expect_child_passes([&] {
            IWDetach();
            CHECK(IWAttach() == 1);
            IW_appl_display = nullptr;
            CHECK(WMInit("tool") != nullptr);
            CHECK(WMSetDialogHook(sink.c_str()) == 1);
            PolygonContext* c = nullptr;
            CHECK(polygon_context_open(kWindow, 0, 1, 0, on_change, nullptr, nullptr, nullptr,
                                       &c) == 1);
            body(c);
        });
    }

    Display* display_ = nullptr;
    std::string sink_;
    float zoom_ = 1;
};

// ---- in the tool ----

Display* tool_display() {
    return XtDisplay(topshell);
}

void click(Point at) {
    Display* d = tool_display();
    XTestFakeMotionEvent(d, -1, at.x, at.y, 0);
    XTestFakeButtonEvent(d, 1, True, 0);
    XTestFakeButtonEvent(d, 1, False, 0);
    XFlush(d);
}

void key(KeySym symbol, KeySym modifier = NoSymbol) {
    Display* d = tool_display();
    KeyCode mod = modifier == NoSymbol ? 0 : XKeysymToKeycode(d, modifier);
    if (mod) XTestFakeKeyEvent(d, mod, True, 0);
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, symbol), True, 0);
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, symbol), False, 0);
    if (mod) XTestFakeKeyEvent(d, mod, False, 0);
    XFlush(d);
}

int points_of(PolygonContext* c) {
    return c->current ? c->current->pointCount : 0;
}

TEST_F(RegionSession, ClicksDrawAPolygonAndKeysEditIt) {
    ASSERT_NO_FATAL_FAILURE(show(2));
    std::vector<Point> corners = {root_of(10, 10), root_of(30, 10), root_of(30, 30),
                                  root_of(12, 30), root_of(12, 10)};
    Point first = root_of(11, 11);  // 1.4 pixels from the first point
    as_tool([&](PolygonContext* c) {
        polygon_set_draw_mode(c, 0, 0, 0, 0);
        for (size_t i = 0; i < corners.size(); ++i) {
            click(corners[i]);
            CHECK(pump_until([&] { return points_of(c) == int(i) + 1; }));
        }
        // Two pixels off the first point adds one; on it the polygon closes.
        CHECK_EQ(c->current->points[4].x, 12);
        click(first);
        CHECK(pump_until([&] { return c->current && c->current->closed; }));
        Polygon* p = c->current;
        CHECK_EQ(p->pointCount, 5);
        CHECK_EQ(p->number, 1);
        CHECK_EQ(changes, 1);
        CHECK_EQ(polygon_draw_mode(), 0);

        // Keys on the closed polygon: an arrow nudges it, Shift+d is ignored,
        // Ctrl+d deletes, u brings it back, and a second u has nothing left.
        float x0 = p->points[0].x, y0 = p->points[0].y;
        key(XK_Right);
        CHECK(pump_until([&] { return p->points[0].x == x0 + 1; }));
        key(XK_Up);
        CHECK(pump_until([&] { return p->points[0].y == y0 + 1; }));
        key(XK_d, XK_Shift_L);
        key(XK_d, XK_Control_L);
        CHECK(pump_until([&] { return polygon_count_all(c) == 0; }));
        key(XK_x);
        key(XK_u);
        CHECK(pump_until([&] { return polygon_count_all(c) == 1; }));
        key(XK_u);
        CHECK(pump_until(
            [&] { return formkit::read_dialog_texts(tool_sink(), "WARNING").size() == 2; }));
        CHECK_EQ(c->heads[0]->points[0].x, x0 + 1);
    });
    EXPECT_EQ(formkit::read_dialog_texts(sink_, "WARNING"),
              (std::vector<std::string>{"Must have a closed polygon selected", "Nothing to Undo"}));
}

const BoxShape* box_of(PolygonContext* c) {
    Polygon* p = c->current;
    return p && p->kind == POLYGON_BOX ? static_cast<const BoxShape*>(p->shape) : nullptr;
}

TEST_F(RegionSession, ABoxDragIsDrawnInTheCurrentColour) {
    ASSERT_NO_FATAL_FAILURE(show(1));
    Point from = root_of(20, 8), to = root_of(40, 30), near = root_of(39, 30);
    as_tool([&](PolygonContext* c) {
        Display* d = tool_display();
        polygon_set_draw_mode(c, 0, 0, 1, 0);
        XTestFakeMotionEvent(d, -1, from.x, from.y, 0);
        XTestFakeButtonEvent(d, 1, True, 0);
        XFlush(d);
        CHECK(pump_until([&] { return box_of(c) != nullptr; }));
        // The motion handler is armed by the press: move to and fro until a
        // motion reaches it, then settle on the target.
        int step = 0;
        CHECK(pump_until([&] {
            Point at = step++ % 2 ? to : near;
            XTestFakeMotionEvent(d, -1, at.x, at.y, 0);
            XFlush(d);
            return box_of(c)->x1 != box_of(c)->x0;
        }));
        XTestFakeMotionEvent(d, -1, to.x, to.y, 0);
        XFlush(d);
        CHECK(pump_until([&] { return box_of(c)->x1 == 40 && box_of(c)->y1 == 30; }));
        XTestFakeButtonEvent(d, 1, False, 0);
        XFlush(d);
        CHECK(pump_until([&] { return c->current->closed && c->drawing[0] == 0; }));
        const BoxShape* b = box_of(c);
        CHECK_EQ(b->x0, 20);
        CHECK_EQ(b->y0, 8);
        CHECK_EQ(c->current->pointCount, 4);
        CHECK_EQ(c->current->points[2].x, 40);
        CHECK_EQ(changes, 1);
    });
    // On screen: the outline in colour 6 through the corners.
    int red[12], green[12], blue[12];
    ASSERT_EQ(IWRtGrLut(red, green, blue), 1);
    std::vector<Point> corners = {{20, 8}, {40, 8}, {20, 30}, {40, 30}};
    bool drawn = ct_test::wait_until(
        [&] {
            monitor_test::Rgb shot = screenshot(scb_->windows[kWindow].imageWindow);
            for (Point corner : corners) {
                int column, row;
                data_to_area(kWindow, 0, corner.x, corner.y, column, row);
                if (column < 0 || row < 0 || column >= shot.width || row >= shot.height ||
                    !shot.is(column, row, red[6], green[6], blue[6]))
                    return false;
            }
            return true;
        },
        std::chrono::seconds(10));
    EXPECT_TRUE(drawn);
}

// A closed free polygon of the points in list 0.
Polygon* closed_polygon(PolygonContext* c, std::initializer_list<std::pair<float, float>> points) {
    Polygon* p = polygon_alloc();
    CHECK(p != nullptr);
    p->pointCount = 0;
    p->points =
        static_cast<PolygonPoint*>(IWRealcSHM(p->points, points.size() * sizeof(PolygonPoint)));
    p->graphicIds =
        static_cast<int32_t*>(IWRealcSHM(p->graphicIds, 2 * points.size() * sizeof(int32_t)));
    p->capacity = int(points.size());
    for (auto [x, y] : points) p->points[p->pointCount++] = {x, y, 0};
    p->next = c->heads[0];
    c->heads[0] = p;
    return p;
}

// Presses at `from`, moves to and fro near `to` until a motion reaches the
// gesture (`moved`), settles on `to` until `there`, and releases.
void drag(Point from, Point to, const std::function<bool()>& moved,
          const std::function<bool()>& there) {
    Display* d = tool_display();
    XTestFakeMotionEvent(d, -1, from.x, from.y, 0);
    XTestFakeButtonEvent(d, 1, True, 0);
    XFlush(d);
    int step = 0;
    CHECK(pump_until([&] {
        Point at = step++ % 2 ? to : Point{to.x - 1, to.y};
        XTestFakeMotionEvent(d, -1, at.x, at.y, 0);
        XFlush(d);
        return moved();
    }));
    XTestFakeMotionEvent(d, -1, to.x, to.y, 0);
    XFlush(d);
    CHECK(pump_until(there));
    int before = changes;
    XTestFakeButtonEvent(d, 1, False, 0);
    XFlush(d);
    CHECK(pump_until([&] { return changes > before; }));
}

TEST_F(RegionSession, DragsMoveAPolygonAndResizeACircle) {
    ASSERT_NO_FATAL_FAILURE(show(1));
    Point inside = root_of(20, 20), moved_to = root_of(25, 22);
    Point rim = root_of(53, 24), wider = root_of(56, 24);
    as_tool([&](PolygonContext* c) {
        polygon_end_drawing(c);  // select and edit
        Polygon* p = closed_polygon(c, {{10, 10}, {30, 10}, {30, 30}, {10, 30}});
        drag(
            inside, moved_to, [&] { return p->points[0].x != 10; },
            [&] { return p->points[0].x == 15 && p->points[0].y == 12; });
        CHECK(polygon_context_current(c) == p);
        CHECK_EQ(p->points[2].x, 35);
        CHECK_EQ(p->points[2].y, 32);

        Polygon* circle = polygon_alloc();
        circle->kind = POLYGON_CIRCLE;
        circle->shape = IWAlcSHM(1, sizeof(CircleShape));
        *static_cast<CircleShape*>(circle->shape) = {45, 24, 0, 8};
        CHECK(polygon_make_circle(circle) == 1);
        p->next = circle;
        c->current = circle;
        c->currentList = 0;
        auto radius = [&] { return static_cast<CircleShape*>(circle->shape)->radius; };
        drag(
            rim, wider, [&] { return radius() != 8; }, [&] { return radius() == 11; });
        CHECK_EQ(c->drawing[0], 0);
        CHECK_EQ(circle->pointCount, 10);
        CHECK_EQ(circle->points[0].x, 56);
        CHECK(c->undoCopy == nullptr);
    });
}

TEST_F(RegionSession, TheWindowsDeletionReachesTheContextOnceAfterAStroke) {
    ASSERT_NO_FATAL_FAILURE(show(1));
    Point at = root_of(20, 20), away = root_of(30, 25);
    as_tool([&](PolygonContext* c) {
        polygon_set_draw_mode(c, 0, 1, 0, 0);  // freehand
        // A click is a stroke of one point: refused; the next motion ends the gesture.
        Display* d = tool_display();
        XTestFakeMotionEvent(d, -1, at.x, at.y, 0);
        XTestFakeButtonEvent(d, 1, True, 0);
        XFlush(d);
        CHECK(pump_until([&] { return polygon_count_all(c) == 1; }));
        XTestFakeButtonEvent(d, 1, False, 0);
        XFlush(d);
        CHECK(pump_until(
            [&] { return formkit::read_dialog_texts(tool_sink(), "WARNING").size() == 1; }));
        CHECK_EQ(polygon_count_all(c), 0);
        CHECK(regions::gesture() == regions::Gesture::Draw);
        XTestFakeMotionEvent(d, -1, away.x, away.y, 0);
        XFlush(d);
        CHECK(pump_until([&] { return regions::gesture() == regions::Gesture::Idle; }));
        CHECK(IKSignalMonitor(kWindow, 0, 0, 9) == 1);  // delete the window
        CHECK(pump_until([&] { return closings > 0; }));
        CHECK_EQ(closings, 1);
    });
    EXPECT_EQ(formkit::read_dialog_texts(sink_, "WARNING"),
              std::vector<std::string>{"Polygons Must Contain At Least Three Points"});
}

TEST_F(RegionSession, ControlHeldWhileDraggingMakesASquare) {
    ASSERT_NO_FATAL_FAILURE(show(1));
    Point from = root_of(10, 10), to = root_of(30, 18);
    as_tool([&](PolygonContext* c) {
        Display* d = tool_display();
        KeyCode control = XKeysymToKeycode(d, XK_Control_L);
        polygon_set_draw_mode(c, 0, 0, 1, 0);
        XTestFakeKeyEvent(d, control, True, 0);
        drag(
            from, to, [&] { return box_of(c) && box_of(c)->x1 != box_of(c)->x0; },
            [&] { return box_of(c)->x1 == 30 && box_of(c)->y1 == 30; });
        XTestFakeKeyEvent(d, control, False, 0);
        XFlush(d);
        CHECK(c->current->closed);
        CHECK_EQ(c->current->points[2].y, 30);
    });
}

}  // namespace
