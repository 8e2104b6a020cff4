// PixelProbe as a child of a launched session under its own X server,
// driven by xdotool through its named windows; the box is read from the
// window's graphics in the arena, dialogs from the dialog hook's sink.
#include "program_session.hpp"

#include <sys/wait.h>

#include "formkit/window_lock.h"
#include "imwin/window.h"
#include "imwin/window_graphics.h"

namespace {

using namespace std::chrono_literals;

int ramp(int, int x, int y) {
    return 100 + x + 10 * y;
}

struct Box {
    int x, y, w, h;
    bool operator==(const Box&) const = default;
};

class PixelProbeGui : public regions_test::ProgramSession {
  protected:
    PixelProbeGui() : ProgramSession("PixelProbe") {}

    bool holds(int window) {
        return ct_test::wait_until([&] {
            char holder[64] = "";
            return WMDoesMonitorLockExist(window, 4, holder) == 1 &&
                   std::string(holder) == "Pixel Probe";
        });
    }
    // The newest box the program drew on the window ({-1...} when none).
    Box newest_box(int window) {
        for (auto* o = static_cast<GraphicsObject*>(IKRtGraphicsListPtr(window)); o;
             o = o->nextObject) {
            if (o->kind != IW_GR_BOX || o->ownerPid != pid_) continue;
            auto* b = imwin::graphics_part<GraphicsBoxPart>(o);
            return {int(b->x), int(b->y), int(b->boxWidth), int(b->boxHeight)};
        }
        return {-1, -1, -1, -1};
    }
    // Objects of the program of that kind (and placement, colour when >= 0).
    int count(int window, int kind, int placement = -1, int colour = -1) {
        int n = 0;
        for (auto* o = static_cast<GraphicsObject*>(IKRtGraphicsListPtr(window)); o;
             o = o->nextObject)
            if (o->kind == kind && o->ownerPid == pid_ &&
                (placement < 0 || o->placement == placement) && (colour < 0 || o->color == colour))
                ++n;
        return n;
    }
    bool box_is(int window, const Box& want) {
        return ct_test::wait_until([&] { return newest_box(window) == want; });
    }
    // Presses button 1 at data pixel (x, y) and moves within it until the
    // box follows, then releases.
    bool click_data(int window, int x, int y, const Box& want) {
        int c = 0, r = 0;
        data_to_area(window, 0, x, y, c, r);
        const std::string overlay = std::to_string(scb_->windows[window].overlayWindow);
        xdotool("mousemove --window " + overlay + " " + std::to_string(c + 1) + " " +
                std::to_string(r - 1) + " mousedown 1");
        int step = 0;
        bool moved = ct_test::wait_until([&] {
            xdotool("mousemove --window " + overlay + " " + std::to_string(c + step++ % 2) + " " +
                    std::to_string(r - 1));
            return newest_box(window) == want;
        });
        xdotool("mouseup 1");
        return moved;
    }
    void key(int window, const std::string& name) {
        const std::string overlay = std::to_string(scb_->windows[window].overlayWindow);
        int c = 0, r = 0;
        data_to_area(window, 0, regions_test::kNx / 2, regions_test::kNy / 2, c, r);
        xdotool("mousemove --window " + overlay + " " + std::to_string(c) + " " +
                std::to_string(r) + " key --window " + overlay + " " + name);
    }
};

TEST_F(PixelProbeGui, LockHeldByAnotherToolWarnsOnce) {
    make_window(3, 1, ramp);
    char holder[64] = "";
    const int slot = WMRequestMonitorLock("Region Tool", 3, 12, holder);
    ASSERT_GT(slot, 0);
    start({"3"});
    const std::string warning =
        "Warning from the \"Pixel Probe\" tool:\n\nThe \"Region Tool\" tool has control of input "
        "from this window.\nTo inspect data values in this window, you will need to close\nthe "
        "\"Region Tool\" tool.";
    ASSERT_TRUE(wait_text("WARNING", warning)) << output() << ct_test::read_file(sink_);
    type_into("field:Current Window:", "3");
    // Once the lock is free, the same typing attaches; still one warning.
    WMReleaseMonitorLock(slot);
    type_into("field:Current Window:", "3");
    ASSERT_TRUE(holds(3)) << output() << ct_test::read_file(sink_) << names();
    EXPECT_EQ(texts("WARNING"), std::vector<std::string>{warning});
    EXPECT_EQ(quit(), 1) << output();
}

TEST_F(PixelProbeGui, SingleWindowRuleClicksKeysAndDeletion) {
    make_window(5, 1, ramp);
    // The first argument holds "-": no window number, the only window is taken.
    start({"-x", "5"});
    ASSERT_TRUE(holds(5)) << output();
    // The 19 x 19 box centred on the 32 x 24 image.
    ASSERT_TRUE(box_is(5, {7, 3, 19, 19})) << output();
    // A click near the corner centres the box there, clamped inside.
    ASSERT_TRUE(click_data(5, 1, 1, {0, 0, 19, 19})) << output();
    ASSERT_TRUE(box_is(5, {0, 0, 19, 19})) << output();
    // Left at x0 = 0 keeps 0: a Right after it gives 1.
    key(5, "Left");
    key(5, "Right");
    ASSERT_TRUE(box_is(5, {1, 0, 19, 19})) << output();
    key(5, "Up");
    ASSERT_TRUE(box_is(5, {1, 1, 19, 19})) << output();
    // Deleting the window ends the program with status 0.
    IMClose(5);
    ASSERT_EQ(IKDeleteWin(5, 1), 1);
    const int status = ct_test::wait_child(pid_, 30s);
    pid_ = -1;
    ASSERT_TRUE(WIFEXITED(status)) << output();
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(PixelProbeGui, SelectBoxDragWithTheCircleAndRecords) {
    make_window(5, 1, ramp);
    start({"5"});
    ASSERT_TRUE(holds(5)) << output();
    ASSERT_TRUE(box_is(5, {7, 3, 19, 19})) << output();
    click("Constrain To Circle");
    ASSERT_TRUE(ct_test::wait_until([&] { return count(5, IW_GR_CIRCLE) == 1; })) << output();
    click("Select Box");
    // From (10, 2) to (11, 22): odd sizes of at least 3 while dragging,
    // at least 4 after the release.
    int c0 = 0, r0 = 0, c1 = 0, r1 = 0;
    data_to_area(5, 0, 10, 2, c0, r0);
    data_to_area(5, 0, 11, 22, c1, r1);
    const std::string overlay = std::to_string(scb_->windows[5].overlayWindow);
    xdotool("mousemove --window " + overlay + " " + std::to_string(c0 + 1) + " " +
            std::to_string(r0 - 1) + " mousedown 1");
    int step = 0;
    EXPECT_TRUE(ct_test::wait_until([&] {
        xdotool("mousemove --window " + overlay + " " + std::to_string(c1 + step++ % 2) + " " +
                std::to_string(r1 - 1));
        return newest_box(5) == Box{10, 2, 3, 21};
    })) << output();
    xdotool("mouseup 1");
    ASSERT_TRUE(box_is(5, {10, 2, 4, 21})) << output();

    // Space with no record file open marks the box on the displayed section.
    EXPECT_EQ(count(5, IW_GR_BOX, IW_GR_5D, 10), 0);
    key(5, "space");
    EXPECT_TRUE(ct_test::wait_until([&] { return count(5, IW_GR_BOX, IW_GR_5D, 10) == 1; }))
        << output();
    // Ctrl+Q quits with status 1.
    xdotool("key --window " + find("5: Inspector") + " ctrl+q");
    const int status = ct_test::wait_child(pid_, 30s);
    pid_ = -1;
    ASSERT_TRUE(WIFEXITED(status)) << output();
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
