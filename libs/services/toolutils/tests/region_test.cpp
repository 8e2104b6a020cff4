/*
 * Checks the selection geometry with plain numbers, without a window or X events. The tests hold
 * the state, anchor and rectangle themselves and pass them to press, motion and shape, as the
 * event handlers do. The drag test uses one rectangle throughout, so each of its steps starts from
 * the result of the one before.
 */
#include <gtest/gtest.h>

#include <vector>

#include "region.hpp"

namespace {

namespace rg = talvan::region;

// A press and what it should leave behind. An anchor value of -1 means that this coordinate must
// not be touched.
struct Press {
    int px, py;
    int state;
    int ax, ay;
};

TEST(TalvanRegionPress, PressesPickTheCornerEdgeOrMoveNearTheBox) {
    // Window y grows upwards, so 100 is the bottom edge and 160 the top.
    const rg::Rect box{100, 100, 200, 160};
    // Near a corner the opposite corner becomes the anchor; near one edge only the opposite edge
    // does. At (150, 151) the top is 9 away, within the margin of 10, while at (150, 130) every
    // edge is at least 30 away and the box moves.
    const Press cases[] = {
        {95, 105, rg::kCorner, 200, 160},   // bottom left: top right stays
        {205, 155, rg::kCorner, 100, 100},  // top right
        {92, 168, rg::kCorner, 200, 100},   // top left
        {208, 92, rg::kCorner, 100, 160},   // bottom right
        {105, 130, rg::kLeft, 200, -1},    {195, 130, rg::kRight, 100, -1},
        {150, 105, rg::kBottom, -1, 160},  {150, 151, rg::kTop, -1, 100},
        {150, 130, rg::kMove, 150, 130},   {50, 50, rg::kCorner, 50, 50},  // outside: a new box
    };
    for (const Press& c : cases) {
        int state = rg::kDone, anchor[2] = {-1, -1};
        rg::Rect w = box;
        EXPECT_TRUE(rg::press(state, anchor, w, c.px, c.py)) << c.px << "," << c.py;
        EXPECT_EQ(state, c.state) << c.px << "," << c.py;
        EXPECT_EQ(anchor[0], c.ax) << c.px << "," << c.py;
        EXPECT_EQ(anchor[1], c.ay) << c.px << "," << c.py;
    }
    // On the margin's exact border nothing changes.
    int state = rg::kDone, anchor[2] = {-1, -1};
    rg::Rect w = box;
    // 90 is exactly the left edge less the margin of 10, so the press is neither near the box nor
    // outside it.
    EXPECT_FALSE(rg::press(state, anchor, w, 90, 130));
    EXPECT_EQ(state, rg::kDone);
}

TEST(TalvanRegionPress, WithoutABoxEveryPressStartsOne) {
    int state = rg::kNone, anchor[2] = {0, 0};
    rg::Rect w;
    // (5, 5) lies within the margin of the empty rectangle's corner at 0, yet it must start a new
    // box because the state is kNone.
    EXPECT_TRUE(rg::press(state, anchor, w, 5, 5));
    EXPECT_EQ(state, rg::kCorner);
    EXPECT_EQ(w.x0, 5);
    EXPECT_EQ(w.y0, 5);
}

TEST(TalvanRegionDrag, CornerEdgeAndMoveDrags) {
    int anchor[2] = {50, 60};
    rg::Rect w{0, 0, 0, 0};
    // The pointer is left of the anchor and above it, so the corners come out sorted: 20 to 50 and
    // 60 to 90.
    rg::motion(rg::kCorner, anchor, w, 20, 90);
    EXPECT_EQ((std::vector<int>{w.x0, w.y0, w.x1, w.y1}), (std::vector<int>{20, 60, 50, 90}));
    anchor[0] = 20;
    rg::motion(rg::kRight, anchor, w, 70, 0);  // y stays
    EXPECT_EQ((std::vector<int>{w.x0, w.y0, w.x1, w.y1}), (std::vector<int>{20, 60, 70, 90}));
    anchor[0] = 30;
    anchor[1] = 70;
    // The box shifts by pointer less anchor, here 5 and -5, and keeps its size. The anchor then
    // follows the pointer, so that the next motion adds only its own step.
    rg::motion(rg::kMove, anchor, w, 35, 65);
    EXPECT_EQ((std::vector<int>{w.x0, w.y0, w.x1, w.y1}), (std::vector<int>{25, 55, 75, 85}));
    EXPECT_EQ(anchor[0], 35);
    EXPECT_EQ(anchor[1], 65);
}

TEST(TalvanRegionShape, SquareAndClamp) {
    struct Case {
        rg::Rect in;
        bool shift;
        rg::Rect want;
    };
    // Corners are inclusive and the shorter side grows from x0 or y0. In the last case 11 x 21
    // becomes 21 x 21, reaching x = 520, and the clamp cuts it to 511, so the result need not be
    // square.
    const Case cases[] = {
        {{10, 10, 14, 18}, true, {10, 10, 18, 18}},  // 5 x 9 becomes 9 x 9
        {{10, 10, 18, 14}, true, {10, 10, 18, 18}},  // 9 x 5 too
        {{10, 10, 10, 10}, true, {10, 10, 10, 10}},
        {{10, 10, 14, 18}, false, {10, 10, 14, 18}},
        {{500, 5, 700, 9}, false, {500, 5, 511, 9}},  // past the right edge
        {{-30, -2, 40, 9}, false, {0, 0, 40, 9}},     // left of the image
        {{60, 500, 70, 900}, false, {60, 255, 70, 255}},
        {{500, 10, 510, 30}, true, {500, 10, 511, 30}},  // square, then clamped
    };
    for (const Case& c : cases) {
        rg::Rect d = c.in;
        rg::shape(d, c.shift, 512, 256);
        EXPECT_EQ((std::vector<int>{d.x0, d.y0, d.x1, d.y1}),
                  (std::vector<int>{c.want.x0, c.want.y0, c.want.x1, c.want.y1}))
            << c.in.x0 << "," << c.in.y0 << " " << c.in.x1 << "," << c.in.y1;
    }
}

}  // namespace
