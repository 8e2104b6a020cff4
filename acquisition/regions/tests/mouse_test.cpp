// Drawing, selecting, moving and editing regions with the pointer, driven
// through the gesture steps the window's event handlers run once an event
// is read, and the key handler with key events of a private X server.

// The fixture brings gtest in before Xlib, whose macros clash with its names.
#include "regions_fixture.hpp"
// clang-format off
#include <X11/Xlib.h>
#include <X11/keysym.h>
// clang-format on

#include <cmath>
#include <vector>

#include "ct_test/xvfb.hpp"
#include "regions_internal.hpp"

namespace {

using namespace regions_test;
using regions::Gesture;
using regions::Pick;

// The width and height differ, so swapped axes would show in the edge tests. The far-edge picks,
// the clamped row and the largest radius of 18 below all derive from these two values.
constexpr int kNx = 64, kNy = 48;

// Calls the gesture functions directly with image coordinates, so no window event has to be read
// or converted. State lives in the module between calls, so a press without a release leaves its
// gesture in progress.
class RegionMouse : public Regions {
  protected:
    void SetUp() override {
        Regions::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so the failure has
        // to be checked before the image and context are built on it.
        if (HasFatalFailure()) return;
        image(kNx, kNy, 1, 1, 1);
        open();
        zoom(1);
    }
    // Sets the pick tolerance in image pixels: 3 at zoom 1 and 1.5 at zoom 2, as the tests below
    // use it.
    void zoom(float z) { IW_imwin_ptr->windows[kWindow].zoom = z; }
    void press(float x, float y, unsigned state = 0) { regions::press(ctx_, {x, y, 0, state}); }
    void move(float x, float y, unsigned state = 0) { regions::motion(ctx_, {x, y, 0, state}); }
    void release() { regions::release(ctx_); }
    // A stroke in the current mode: press, motions, release.
    void stroke(const std::vector<std::pair<float, float>>& points, unsigned state = 0) {
        // The first point is read without a check, so the list must not be empty.
        press(points[0].first, points[0].second, state);
        for (size_t i = 1; i < points.size(); ++i) move(points[i].first, points[i].second, state);
        release();
    }
    void free_mode(int freehand = 0) { polygon_set_draw_mode(ctx_, 0, freehand, 0, 0); }
    void select_mode() { polygon_end_drawing(ctx_); }
    // A closed, numbered free polygon in list 0.
    Polygon* closed(std::vector<std::pair<float, float>> pts) {
        // Numbers the polygon from the context's own counter and advances it, so a polygon drawn
        // later does not get the same number. It does not select the polygon; tests set current
        // themselves or press on it.
        Polygon* p = add(0, pts);
        p->number = ctx_->nextNumber++;
        return p;
    }
    Polygon* shape(int kind, std::vector<float> values) {
        Polygon* p = polygon_alloc();
        p->kind = uint8_t(kind);
        p->shape = IWAlcSHM(1, kind == POLYGON_CIRCLE ? sizeof(CircleShape) : sizeof(BoxShape));
        // The values go in as raw floats over the struct, so they must follow its field order and
        // not exceed its size. A circle {30, 30, 0, 10} is centred at (30, 30) with radius 10, and
        // a box {10, 10, 0, 30, 20, 0, 0} runs from (10, 10) to (30, 20).
        std::copy(values.begin(), values.end(), static_cast<float*>(p->shape));
        EXPECT_EQ(kind == POLYGON_CIRCLE ? polygon_make_circle(p) : polygon_make_box(p), 1);
        // Following the address of each link lets an empty list and a filled one be handled alike:
        // the new shape is stored where the null was found. Unlike closed(), this assigns no
        // number.
        Polygon** link = &ctx_->heads[0];
        while (*link) link = &(*link)->next;
        *link = p;
        return p;
    }
    std::vector<std::pair<float, float>> points(const Polygon* p) {
        std::vector<std::pair<float, float>> out;
        for (int i = 0; i < p->pointCount; ++i) out.push_back({p->points[i].x, p->points[i].y});
        return out;
    }
};

using Points = std::vector<std::pair<float, float>>;

TEST_F(RegionMouse, ClicksBuildAFreePolygonThatAClickNearTheFirstPointCloses) {
    zoom(2);  // closing tolerance 1.5 pixels
    free_mode();
    for (auto [x, y] : Points{{10, 10}, {30, 10}, {30, 30}, {20, 35}}) press(x, y);
    Polygon* p = ctx_->current;
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->closed, 0);
    press(11.6f, 10);  // 1.6 away: one more point
    EXPECT_EQ(p->pointCount, 5);
    EXPECT_EQ(p->closed, 0);
    press(10.9f, 11.1f);  // 1.42 away from the first point: closes without adding
    EXPECT_EQ(p->closed, 1);
    EXPECT_EQ(p->pointCount, 5);
    EXPECT_EQ(p->number, 1);
    EXPECT_EQ(ctx_->drawing[0], 0);
    EXPECT_EQ(polygon_draw_mode(), 0);  // not continuous
    // One report for the whole polygon: the separate clicks that add points do not call the change
    // callback.
    EXPECT_EQ(rec_.reasons, std::vector<int>{0});
    EXPECT_EQ(polygon_count_section(ctx_, 0), 1);
    EXPECT_TRUE(warnings().empty());
}

TEST_F(RegionMouse, PicksOnTheFarEdgePassAndBeyondItWarn) {
    free_mode();
    // The limit itself is accepted though the last pixel index is one less: x = 64 passes and 65
    // does not, y = 48 passes and 49 does not.
    struct Case {
        float x, y;
        bool accepted;
    } cases[] = {{kNx, 5, true},      {kNx + 1, 5, false}, {5, kNy, true},
                 {5, kNy + 1, false}, {-1, 5, false},      {5, -1.5f, false}};
    int warned = 0;
    for (const Case& c : cases) {
        // No polygon exists before the first accepted pick, so a null current counts as zero
        // points.
        int before = ctx_->current ? ctx_->current->pointCount : 0;
        press(c.x, c.y);
        int after = ctx_->current ? ctx_->current->pointCount : 0;
        EXPECT_EQ(after == before + 1, c.accepted) << c.x << "," << c.y;
        if (!c.accepted) ++warned;
        // The dialog texts accumulate over the loop, so the running total also shows that accepted
        // picks add no warning. It ends at 4.
        EXPECT_EQ(int(warnings().size()), warned) << c.x << "," << c.y;
    }
    for (const std::string& w : warnings()) EXPECT_EQ(w, "Pick is outside of the image");
    // Later points of a shape are held inside the image.
    EXPECT_FLOAT_EQ(ctx_->current->points[1].y, kNy - 1);
}

// A spiral stroke of n points whose steps are over one pixel and whose
// segments never run parallel, so only the spacing rule thins it.
Points spiral(int n) {
    Points out;
    for (int i = 0; i < n; ++i) {
        // Steps start at about 10 * 0.12 = 1.2 pixels. For 100 points the radius ends at 10 + 0.9
        // * 11.88 = 20.7, so around (32, 24) the rows stay between 3.3 and 44.7, inside the image,
        // and no point is refused or clamped.
        double a = 0.12 * i, r = 10 + 0.9 * a;
        out.push_back({float(32 + r * std::cos(a)), float(24 + r * std::sin(a))});
    }
    return out;
}

// Points kept at this spacing from the last kept one.
int kept_at(const Points& pts, double spacing) {
    // The first point is kept unconditionally, so the list must not be empty. Distances run from
    // the last kept point, not from the previous one, so several short steps add up until one
    // reaches the spacing.
    int kept = 1;
    auto last = pts[0];
    for (size_t i = 1; i < pts.size(); ++i)
        if (std::hypot(pts[i].first - last.first, pts[i].second - last.second) >= spacing) {
            last = pts[i];
            ++kept;
        }
    return kept;
}

TEST_F(RegionMouse, FreehandStrokesThinWithASpacingByTheirLength) {
    free_mode(1);
    struct Case {
        int points, spacing;
    } cases[] = {{100, 10}, {50, 5}, {12, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.points);
        Points pts = spiral(c.points);
        stroke(pts);
        Polygon* p = ctx_->current;
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->closed, 1);
        EXPECT_EQ(p->pointCount, kept_at(pts, c.spacing));
        // Guards the check above: if the next spacing kept the same count, a wrong spacing would
        // pass unseen. With 12 points, spacing 1 keeps all 12, while spacing 2 keeps every second
        // one, 6 in all.
        EXPECT_NE(kept_at(pts, c.spacing), kept_at(pts, c.spacing + 1));
        EXPECT_EQ(regions::gesture(), Gesture::Idle);
        // Set again after each stroke so the next one makes a polygon of its own. The call after
        // the last stroke adds none, so the total is 3.
        free_mode(1);
    }
    EXPECT_EQ(polygon_count_all(ctx_), 3);
}

TEST_F(RegionMouse, FreehandMotionCutsLoopsAndDropsCollinearPoints) {
    free_mode(1);
    // The stroke comes back within 3 pixels of its second point: the loop goes.
    stroke({{10, 10}, {20, 10}, {30, 20}, {30, 30}, {20, 30}, {20.5f, 11}, {40, 5}, {50, 20}});
    // (20.5, 11) lies 1.1 from (20, 10). It replaces that point and the three after it, and the
    // stroke goes on from there.
    ASSERT_NE(ctx_->current, nullptr);
    EXPECT_EQ(points(ctx_->current), (Points{{10, 10}, {20.5f, 11}, {40, 5}, {50, 20}}));
    // The middle of three points on a line goes; the last point stays.
    free_mode(1);
    // The first three points fall on one line of slope -1, so (15, 35) is dropped. (22, 36) turns
    // off the line, so (20, 30) remains as a corner.
    stroke({{10, 40}, {15, 35}, {20, 30}, {22, 36}});
    EXPECT_EQ(points(ctx_->current), (Points{{10, 40}, {20, 30}, {22, 36}}));
    // A stroke of two points is refused and removed.
    free_mode(1);
    stroke({{5, 5}, {9, 9}});
    // The two polygons of the earlier strokes are still there; only the refused one is gone.
    EXPECT_EQ(polygon_count_all(ctx_), 2);
    EXPECT_EQ(warnings(), std::vector<std::string>{"Polygons Must Contain At Least Three Points"});
}

TEST_F(RegionMouse, BoxesAndCirclesFollowTheDrag) {
    // With Control held the longer side of the drag sets both sides, each in its own direction. A
    // drag of 20 by 8 from (10, 10) ends at (30, 30), and one of 4 by -25 from (20, 30) ends at
    // (45, 5). A circle's radius is the drag length, cut to what fits: from (20, 20) a drag of 40
    // gives 20, the distance to the nearest edges.
    struct Case {
        const char* name;
        int box, circle;
        Points drag;
        unsigned state;
        std::vector<float> shape;  // x0 y0 x1 y1, or cx cy r
        int outline;
    } cases[] = {
        {"box", 1, 0, {{10, 10}, {30, 18}}, 0, {10, 10, 30, 18}, 4},
        {"square wider", 1, 0, {{10, 10}, {30, 18}}, ControlMask, {10, 10, 30, 30}, 4},
        {"square taller", 1, 0, {{20, 30}, {24, 5}}, ControlMask, {20, 30, 45, 5}, 4},
        {"circle", 0, 1, {{30, 24}, {40, 24}}, 0, {30, 24, 10}, 10},
        {"circle kept inside", 0, 1, {{20, 20}, {60, 20}}, 0, {20, 20, 20}, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        polygon_set_draw_mode(ctx_, 0, 0, c.box, c.circle);
        stroke(c.drag, c.state);
        Polygon* p = ctx_->current;
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->closed, 1);
        EXPECT_EQ(p->pointCount, c.outline);
        if (c.box) {
            auto* b = static_cast<BoxShape*>(p->shape);
            EXPECT_EQ((std::vector<float>{b->x0, b->y0, b->x1, b->y1}), c.shape);
            EXPECT_EQ(b->z1, b->z0);
            EXPECT_EQ(b->reserved, 0);
        } else {
            auto* e = static_cast<CircleShape*>(p->shape);
            EXPECT_EQ((std::vector<float>{e->cx, e->cy, e->radius}), c.shape);
        }
        // Boxes and circles take no number, whereas the first closed free polygon above got 1.
        EXPECT_EQ(p->number, -1);
        EXPECT_EQ(polygon_draw_mode(), c.box ? 4 : 5);  // the mode is kept
        EXPECT_EQ(regions::gesture(), Gesture::Idle);
    }
    EXPECT_TRUE(warnings().empty());
}

TEST_F(RegionMouse, AFullArenaRefusesANewPolygon) {
    free_mode();
    std::vector<void*> filler;
    // Takes blocks of each size until none is left, then halves the size from 65536 down to 8.
    // Stopping at the large sizes would leave gaps in which a polygon could still be allocated.
    for (size_t size = 1 << 16; size >= 8; size /= 2)
        while (void* block = IWAlcSHM(1, size)) filler.push_back(block);
    press(10, 10);
    EXPECT_EQ(ctx_->current, nullptr);
    EXPECT_EQ(polygon_count_all(ctx_), 0);
    // The blocks are freed so that the same press can be repeated. It then succeeds without
    // setting the mode again, so the refusal left drawing usable.
    for (void* block : filler) IWFreeSHM(block);
    EXPECT_EQ(errors(), std::vector<std::string>{"Not enough shared memory to create new polygon"});
    press(10, 10);
    EXPECT_EQ(polygon_count_all(ctx_), 1);
}

TEST_F(RegionMouse, APolygonOnTheRightEdgeMovedRightKeepsItsXAndFollowsInY) {
    Polygon* p = closed({{50, 10}, {kNx, 10}, {kNx, 20}, {50, 20}});
    select_mode();
    press(57, 15);  // inside: selects and grabs
    ASSERT_EQ(ctx_->current, p);
    EXPECT_EQ(rec_.selected, std::vector<Polygon*>{p});
    EXPECT_EQ(regions::gesture(), Gesture::Move);
    move(60, 18);
    move(61, 19);
    release();
    // The pointer went from (57, 15) to (61, 19), a shift of 4 in each direction. The corners at x
    // = 64 cannot go further, so the whole polygon keeps its x and its shape, while each y grows
    // by 4.
    EXPECT_EQ(points(p), (Points{{50, 14}, {kNx, 14}, {kNx, 24}, {50, 24}}));
    EXPECT_EQ(rec_.reasons, std::vector<int>{0});
    EXPECT_EQ(ctx_->grabbed, p);
    // The move can be undone: the copy takes the polygon's place.
    ASSERT_EQ(polygon_undo(ctx_), 1);
    // Read through the list head and not through p, since undo puts a different polygon object in
    // its place.
    EXPECT_EQ(points(ctx_->heads[0]), (Points{{50, 10}, {kNx, 10}, {kNx, 20}, {50, 20}}));
}

TEST_F(RegionMouse, APolygonDeletedWhileDraggedEndsTheGesture) {
    closed({{10, 10}, {30, 10}, {30, 30}, {10, 30}});
    select_mode();
    press(20, 20);
    ASSERT_EQ(regions::gesture(), Gesture::Move);
    polygon_delete_current(ctx_);  // the d key during the drag
    EXPECT_EQ(regions::gesture(), Gesture::Idle);
    // The pointer events that still arrive after the deletion must neither touch the deleted
    // polygon nor bring it back. The undo below finds it at its old position.
    move(25, 25);
    release();
    EXPECT_EQ(polygon_count_all(ctx_), 0);
    ASSERT_EQ(polygon_undo(ctx_), 1);
    EXPECT_EQ(points(ctx_->heads[0]), (Points{{10, 10}, {30, 10}, {30, 30}, {10, 30}}));
}

TEST_F(RegionMouse, APressInsideOverlappingPolygonsSelectsTheOneNearerOnAverage) {
    // Both list orders are tried, so the outcome cannot come from the position in the list. The
    // small square's corners are each 9.9 from the press, the big one's 24 to 33.
    for (bool small_first : {false, true}) {
        SCOPED_TRACE(small_first);
        polygon_delete_all(ctx_);
        Points big{{0, 0}, {40, 0}, {40, 40}, {0, 40}},
            small{{10, 10}, {24, 10}, {24, 24}, {10, 24}};
        Polygon* a = closed(small_first ? small : big);
        Polygon* b = closed(small_first ? big : small);
        select_mode();
        press(17, 17);
        release();
        EXPECT_EQ(ctx_->current, small_first ? a : b);
        // Outside every polygon: nothing is selected.
        press(50, 45);
        EXPECT_EQ(ctx_->current, nullptr);
        // Losing the selection is reported too, as a call with a null polygon.
        EXPECT_EQ(rec_.selected.back(), nullptr);
    }
}

TEST_F(RegionMouse, AVertexDragTakesTheFirstPolygonInListOrderWithAVertexInTolerance) {
    // Its vertex (20, 20) is 1.1 from the press. The exact hit on the current polygon does not
    // win, because the list is searched from its head.
    Polygon* first = closed({{20, 20}, {40, 20}, {30, 40}});
    Polygon* second = closed({{21, 20.5f}, {5, 30}, {5, 5}});
    ctx_->current = second;
    ctx_->currentList = 0;
    select_mode();
    press(21, 20.5f);  // on the current polygon's vertex; the first one's lies within 3 too
    EXPECT_EQ(regions::gesture(), Gesture::Vertex);
    move(25, 26);
    release();
    // The vertex goes to the pointer itself; the initial offset of (1, 0.5) is not kept.
    EXPECT_EQ(points(first), (Points{{25, 26}, {40, 20}, {30, 40}}));
    EXPECT_EQ(points(second), (Points{{21, 20.5f}, {5, 30}, {5, 5}}));
    EXPECT_EQ(rec_.reasons, std::vector<int>{0});
    // An edge press away from every vertex moves the current polygon.
    ctx_->current = second;
    press(5, 17);
    EXPECT_EQ(regions::gesture(), Gesture::Move);
    move(6, 18);
    release();
    // A whole move is relative: the pointer went by (1, 1), so each vertex did.
    EXPECT_EQ(points(second), (Points{{22, 21.5f}, {6, 31}, {6, 6}}));
}

TEST_F(RegionMouse, ACircleRimDragChangesTheRadiusWithinTheImage) {
    Polygon* c = shape(POLYGON_CIRCLE, {30, 30, 0, 10});
    ctx_->current = c;
    ctx_->currentList = 0;
    select_mode();
    press(40, 31);  // 0.05 off the rim
    EXPECT_EQ(regions::gesture(), Gesture::Circle);
    EXPECT_EQ(ctx_->drawing[0], 1);
    move(45, 30);
    // The radius is the pointer's distance from the centre, not the old radius plus the movement.
    EXPECT_FLOAT_EQ(static_cast<CircleShape*>(c->shape)->radius, 15);
    move(30, 5);  // 25 away, but only 18 fit below the top row
    release();
    EXPECT_FLOAT_EQ(static_cast<CircleShape*>(c->shape)->radius, kNy - 30);
    EXPECT_EQ(c->pointCount, 10);
    // The outline is rebuilt with the radius. It starts at the centre's x plus the radius, 30 + 18
    // = 48.
    EXPECT_FLOAT_EQ(c->points[0].x, 30 + kNy - 30);
    EXPECT_EQ(ctx_->drawing[0], 0);
    // Unlike the move of a whole polygon, a rim drag leaves no copy for undo.
    EXPECT_EQ(ctx_->undoCopy, nullptr);
    EXPECT_EQ(rec_.reasons, std::vector<int>{0});
}

TEST_F(RegionMouse, ABoxEdgeDragMovesThatEdge) {
    // The box runs from (10, 10) to (30, 20) and the tolerance is 3. (29, 12) is within reach of
    // two edges, 1 from x1 and 2 from y0, and takes the nearer. (20, 23) is exactly 3 from y1 and
    // still grabs it.
    struct Case {
        float px, py;  // the press
        float tx, ty;  // where the edge goes
        std::vector<float> corners;
    } cases[] = {
        {10.5f, 15, 4, 15, {4, 10, 30, 20}},  // x0
        {29, 12, 40, 12, {10, 10, 40, 20}},   // x1
        {20, 12, 20, 2, {10, 2, 30, 20}},     // y0
        {20, 23, 20, 33, {10, 10, 30, 33}},   // y1
        {9, 9, 4, 4, {10, 10, 30, 20}},       // beside a corner: no edge, nothing selected
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.px);
        polygon_delete_all(ctx_);
        Polygon* b = shape(POLYGON_BOX, {10, 10, 0, 30, 20, 0, 0});
        ctx_->current = b;
        ctx_->currentList = 0;
        select_mode();
        press(c.px, c.py);
        move(c.tx, c.ty);
        release();
        auto* s = static_cast<BoxShape*>(b->shape);
        EXPECT_EQ((std::vector<float>{s->x0, s->y0, s->x1, s->y1}), c.corners);
        // The outline must follow the shape's fields, also when nothing was grabbed.
        EXPECT_EQ(points(b),
                  (Points{{s->x0, s->y0}, {s->x1, s->y0}, {s->x1, s->y1}, {s->x0, s->y1}}));
    }
}

// Key events of a private X server, through the key handler.
class RegionKeys : public RegionMouse {
  protected:
    void SetUp() override {
        RegionMouse::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
        display_ = XOpenDisplay(xvfb_.display().c_str());
        ASSERT_NE(display_, nullptr);
    }
    void TearDown() override {
        // Still null when SetUp gave up early. The connection is closed here, before the server, a
        // member, is destroyed with the fixture.
        if (display_) XCloseDisplay(display_);
        RegionMouse::TearDown();
    }
    void key(KeySym symbol, unsigned state = 0) {
        XEvent event{};
        event.xkey.type = KeyPress;
        event.xkey.display = display_;
        // Key events carry a keycode and not a symbol, so the symbol is mapped through the
        // server's own keyboard table, and the event names that display for the way back.
        event.xkey.keycode = XKeysymToKeycode(display_, symbol);
        event.xkey.state = state;
        polygon_key_press(reinterpret_cast<void*>(intptr_t(1)), &event);
    }
    ct_test::Xvfb xvfb_;
    Display* display_ = nullptr;
};

TEST_F(RegionKeys, DeleteUndoCopyAndNudge) {
    Polygon* p = closed({{10, 10}, {20, 10}, {20, 20}});
    // Nothing has been deleted or selected yet, so both keys are refused, each with its own
    // warning.
    key(XK_u);
    key(XK_x);
    EXPECT_EQ(warnings(),
              (std::vector<std::string>{"Nothing to Undo", "Must have a closed polygon selected"}));
    ctx_->current = p;
    ctx_->currentList = 0;
    struct Nudge {
        // Up raises y, as rows count from the bottom of the image.
        KeySym key;
        float dx, dy;
    } nudges[] = {{XK_Left, -1, 0}, {XK_Right, 1, 0}, {XK_Up, 0, 1}, {XK_Down, 0, -1}};
    for (const Nudge& n : nudges) {
        float x = p->points[0].x, y = p->points[0].y;
        key(n.key);
        EXPECT_FLOAT_EQ(p->points[0].x, x + n.dx);
        EXPECT_FLOAT_EQ(p->points[0].y, y + n.dy);
    }
    // With Shift held the d key leaves the polygon alone; with Control it deletes.
    key(XK_d, ShiftMask);
    EXPECT_EQ(polygon_count_all(ctx_), 1);
    key(XK_d, ControlMask);
    EXPECT_EQ(polygon_count_all(ctx_), 0);
    EXPECT_EQ(ctx_->current, nullptr);
    key(XK_u);  // the deleted polygon comes back
    EXPECT_EQ(polygon_count_all(ctx_), 1);
    // Still the two warnings from the start: none of the later keys was refused.
    EXPECT_EQ(warnings().size(), 2u);
}

TEST_F(RegionKeys, EDeletesTheCurrentVertex) {
    free_mode();
    for (auto [x, y] : Points{{10, 10}, {30, 10}, {30, 30}}) press(x, y);
    Polygon* p = ctx_->current;
    // The index of the last clicked point, which is the one the e key removes.
    ASSERT_EQ(ctx_->currentPoint, 2);
    key(XK_e);  // an open polygon: the previous vertex becomes current
    EXPECT_EQ(points(p), (Points{{10, 10}, {30, 10}}));
    EXPECT_EQ(ctx_->currentPoint, 1);
    key(XK_e);
    EXPECT_EQ(ctx_->currentPoint, 0);
    EXPECT_EQ(points(p), (Points{{10, 10}}));
    key(XK_e);  // the last point: the polygon goes
    EXPECT_EQ(polygon_count_all(ctx_), 0);
    EXPECT_EQ(ctx_->current, nullptr);
    EXPECT_EQ(ctx_->drawing[0], 0);
}

TEST_F(Regions, AWavelengthIndependentSetFilesRegionsByZAndTimeInEveryOrder) {
    for (int sequence : {0, 1, 2}) {
        SCOPED_TRACE(sequence);
        // Each round needs a new image order, so the context is closed before its stream. Clearing
        // the pointer keeps TearDown from closing the same context twice if a later step fails.
        if (ctx_) polygon_context_close(ctx_);
        ctx_ = nullptr;
        IMClose(1);
        image(32, 32, 2, 2, 2, sequence);
        open(1, 1);
        // Wave 1 is on display, yet the region must be filed in the list of wave 0 at the same Z
        // and time.
        IWAlDisSec_ZWT(1, 1, 1, 1);
        polygon_display_changed(0);
        polygon_set_draw_mode(ctx_, 0, 0, 0, 0);
        for (auto [x, y] : Points{{2, 2}, {20, 2}, {20, 20}}) regions::press(ctx_, {x, y, 1, 0});
        polygon_finish_current(ctx_);
        int list = -1, wave1 = -1;
        // The list index is looked up because the section number of the same Z, wave and time
        // depends on the image order.
        ASSERT_EQ(IMRtSecNum(1, 1, 0, 1, &list), 0);
        ASSERT_EQ(IMRtSecNum(1, 1, 1, 1, &wave1), 0);
        ASSERT_EQ(polygon_count_section(ctx_, list), 1);
        EXPECT_EQ(polygon_count_all(ctx_), 1);
        Polygon* p = ctx_->heads[list];
        EXPECT_EQ(p->allWavelengths, 1);
        EXPECT_EQ(p->closed, 1);
        // Selected again from the same Z and time.
        polygon_end_drawing(ctx_);
        ctx_->current = nullptr;
        // (10, 5) lies inside the triangle and away from its vertices.
        regions::press(ctx_, {10, 5, 1, 0});
        EXPECT_EQ(ctx_->current, p);
        regions::release(ctx_);
        // Copies through Z land in the lists of Z and time.
        ASSERT_EQ(polygon_copy_to_all_z(ctx_), 1);
        int other = -1;
        ASSERT_EQ(IMRtSecNum(1, 0, 0, 1, &other), 0);
        EXPECT_EQ(polygon_count_section(ctx_, other), 1);
        EXPECT_EQ(polygon_count_section(ctx_, wave1), 0);
    }
}

}  // namespace
