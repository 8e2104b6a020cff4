// Region selection in a real image window of a launched session: pointer
// drags made with the X test extension reach the tool through the display
// program, and the box lands in the window's graphics list.

#include "monitor_session.hpp"
// After the session header: the form library pulls in Xt and Motif.
#include "form_fixture.hpp"
#include "formkit/window_lock.h"
#include "imwin/window_graphics.h"
#include "toolutils/talvanutils.h"

namespace {

using formkit_test::ChildFailure;
using monitor_test::MonitorSession;

constexpr int kWindow = 5, kNx = 64, kNy = 48;

struct Rect {
    int x0, y0, x1, y1;
};
std::ostream& operator<<(std::ostream& os, const Rect& r) {
    return os << "(" << r.x0 << "," << r.y0 << ")-(" << r.x1 << "," << r.y1 << ")";
}
bool operator==(const Rect& a, const Rect& b) {
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

// What the tool's callback saw (in the child).
int calls = 0;
Rect last{-1, -1, -1, -1};
void on_region(int* rect) {
    ++calls;
    last = {rect[0], rect[1], rect[2], rect[3]};
}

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

// Root-window positions of data pixels of the window, worked out in the test
// process before the tool starts.
struct Point {
    int x, y;
};

class SelectRegionSession : public MonitorSession {
  protected:
    void SetUp() override {
        MonitorSession::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NE(open_window(kWindow, kNx, kNy), nullptr);
        place(kWindow, kNx + 14, kNy + 14);
        ASSERT_EQ(scb_->windows[kWindow].areaWidth, kNx);
        ASSERT_TRUE(write_plane(kWindow, kNx, kNy, 0, 0, 0, std::vector<uint16_t>(kNx * kNy, 300)));
        display_ = XOpenDisplay(xvfb_.display().c_str());
        ASSERT_NE(display_, nullptr);
    }
    void TearDown() override {
        for (int pid : holders_) {
            kill(pid, SIGKILL);
            ct_test::wait_child(pid, std::chrono::seconds(30));
        }
        if (display_) XCloseDisplay(display_);
        MonitorSession::TearDown();
    }

    // The root position of data pixel (x, y); x may lie beyond the image.
    Point root_of(int x, int y) {
        int column = -1, row = -1;
        data_to_area(kWindow, 0, std::min(x, kNx - 1), y, column, row);
        column += std::max(0, x - (kNx - 1));
        int rx = 0, ry = 0;
        Window child;
        XTranslateCoordinates(display_, Window(scb_->windows[kWindow].overlayWindow),
                              DefaultRootWindow(display_), column, row, &rx, &ry, &child);
        return {rx, ry};
    }

    // Runs `body` as the tool: a child joining the session with stream
    // kWindow open on the window (the stream is inherited).
    void as_tool(const std::function<void()>& body) {
        ct_test::expect_child_passes([&] {
            IWDetach();
            CHECK(IWAttach() == 1);
            // The test process's X connection is not the tool's: left
            // unused here, it stays sound for the next tool.
            IW_appl_display = nullptr;
            CHECK(WMInit("tool") != nullptr);
            body();
        });
    }

    // Another program of the session holding the kind-12 lock of the window.
    int hold_lock(const char* name) {
        int fds[2];
        if (pipe(fds) != 0) return -1;
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            IWDetach();
            int slot = IWAttach() == 1 ? WMRequestMonitorLock(name, kWindow, 12, nullptr) : -1;
            if (write(fds[1], &slot, sizeof slot) != sizeof slot) _exit(2);
            for (;;) pause();
        }
        close(fds[1]);
        int slot = -1;
        if (read(fds[0], &slot, sizeof slot) != sizeof slot) slot = -1;
        close(fds[0]);
        holders_.push_back(pid);
        return slot;
    }

    Display* display_ = nullptr;
    std::vector<int> holders_;
};

// In the tool: enters the window, drags with button 1 from `from` to `to`
// (Shift held while moving when asked) and releases; the callback's last
// rectangle after the release. The motions are settled once the callback
// has seen `expected` (or after a timeout, when it never does).
Rect drag(Point outside, Point from, Point to, bool shift, const Rect& expected) {
    Display* d = XtDisplay(topshell);
    KeyCode shift_key = XKeysymToKeycode(d, XK_Shift_L);
    XTestFakeMotionEvent(d, -1, outside.x, outside.y, 0);
    XTestFakeMotionEvent(d, -1, from.x, from.y, 0);
    XTestFakeButtonEvent(d, 1, True, 0);
    if (shift) XTestFakeKeyEvent(d, shift_key, True, 0);
    XFlush(d);
    // The motion handler is armed by the press: move to and fro until a
    // motion reaches the callback, then settle on the target.
    int step = 0;
    bool moved = pump_until([&] {
        Point p = step++ % 2 ? to : Point{to.x - 1, to.y};
        XTestFakeMotionEvent(d, -1, p.x, p.y, 0);
        XFlush(d);
        return calls > 0;
    });
    CHECK(moved);
    XTestFakeMotionEvent(d, -1, to.x - 1, to.y, 0);
    XTestFakeMotionEvent(d, -1, to.x, to.y, 0);
    XSync(d, False);
    pump_until([&] { return last == expected; });
    int before = calls;
    XTestFakeButtonEvent(d, 1, False, 0);
    if (shift) XTestFakeKeyEvent(d, shift_key, False, 0);
    XFlush(d);
    CHECK(pump_until([&] { return calls > before; }));
    return last;
}

// The newest graphics object of the window, as a box in data pixels.
Rect newest_box() {
    auto* object = static_cast<GraphicsObject*>(IKRtGraphicsListPtr(kWindow));
    CHECK(object != nullptr);
    CHECK_EQ(object->kind, IW_GR_BOX);
    CHECK_EQ(object->ownerPid, getpid());
    auto* box = reinterpret_cast<GraphicsBoxPart*>(reinterpret_cast<char*>(object) + 48);
    return {int(box->x), int(box->y), int(box->x + box->boxWidth) - 1,
            int(box->y + box->boxHeight) - 1};
}

struct DragCase {
    const char* name;
    Point from, to;  // data pixels; to.x may lie beyond the image
    bool shift;
    Rect expected;
};

TEST_F(SelectRegionSession, DragsGiveTheRectangleAndTheBox) {
    const DragCase cases[] = {
        {"plain", {10, 8}, {14, 16}, false, {10, 8, 14, 16}},
        {"reversed", {14, 16}, {10, 8}, false, {10, 8, 14, 16}},
        {"shift squares 5 x 9", {10, 8}, {14, 16}, true, {10, 8, 18, 16}},
        {"past the right edge", {50, 10}, {kNx + 5, 20}, false, {50, 10, kNx - 1, 20}},
    };
    for (const DragCase& c : cases) {
        SCOPED_TRACE(c.name);
        Point outside{2, 2}, from = root_of(c.from.x, c.from.y), to = root_of(c.to.x, c.to.y);
        Rect expected = c.expected;
        bool shift = c.shift;
        as_tool([=] {
            SelectRegion(kWindow, on_region);
            Rect got = drag(outside, from, to, shift, expected);
            CHECK_EQ(got, expected);
            CHECK_EQ(newest_box(), expected);
        });
        // On screen: the outline encloses the pixels, so its far edges lie
        // one past x1 and y1.
        int red[12], green[12], blue[12];
        ASSERT_EQ(IWRtGrLut(red, green, blue), 1);
        monitor_test::Rgb shot = screenshot(scb_->windows[kWindow].imageWindow);
        std::vector<Point> corners = {{expected.x0, expected.y0}, {expected.x0, expected.y1 + 1}};
        if (expected.x1 + 1 < kNx) corners.push_back({expected.x1 + 1, expected.y1 + 1});
        for (Point corner : corners) {
            int column, row;
            data_to_area(kWindow, 0, corner.x, corner.y, column, row);
            ASSERT_TRUE(column >= 0 && row >= 0 && column < shot.width && row < shot.height);
            EXPECT_TRUE(shot.is(column, row, red[1], green[1], blue[1]))
                << "corner " << corner.x << "," << corner.y;
        }
    }
}

TEST_F(SelectRegionSession, AHeldLockWarnsWithItsHolderUntilTheHolderDies) {
    ASSERT_GE(hold_lock("Deconvolve"), 1);
    std::string log = env_.file("celestor-logs/celestorlog.txt");
    as_tool([] {
        SelectRegion(kWindow, on_region);
        // Refused: no handler was added, so the window's events stay away.
        CHECK_EQ(WMDoesMonitorLockExist(kWindow, 4, nullptr), 1);
    });
    std::string text = ct_test::read_file(log);
    EXPECT_NE(text.find("WMShowWarning: Warning from the \"Select Region\" tool:\n\nThe "
                        "\"Deconvolve\" tool has control of input from\nImage Window 5. To "
                        "select a region in this window,\nyou will need to close the "
                        "\"Deconvolve\" tool."),
              std::string::npos)
        << text;

    kill(holders_[0], SIGKILL);
    ct_test::wait_child(holders_[0], std::chrono::seconds(30));
    holders_.clear();
    as_tool([] {
        SelectRegion(kWindow, on_region);
        auto* count = static_cast<int32_t*>(IWRtNamedSHMAdd("WMMonitorLockCount"));
        auto* list = static_cast<WMMonitorLock**>(IWRtNamedSHMAdd("WMMonitorLockList"));
        CHECK(count != nullptr && list != nullptr);
        int mine = 0;
        for (int i = 0; i < *count; ++i)
            if (list[i]->pid == getpid() && list[i]->window == kWindow &&
                std::string(list[i]->name) == "Select Region")
                ++mine;
        CHECK_EQ(mine, 1);
    });
    EXPECT_EQ(ct_test::read_file(log).find("\"Select Region\" tool:", text.size()),
              std::string::npos);
}

}  // namespace
