// Region sets on a window of a test's session: geometry and fill lists
// against an independent inside test, editing with recorded callbacks, the
// lock across programs and polygon files.

#include <gtest/gtest.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "formkit/dialog_hook.h"
#include "imwin/imwin.h"
#include "imwin/window.h"
#include "regions/polygon.h"
#include "regions/polygon_spans.hpp"
#include "regions_fixture.hpp"
#include "session/tests/session_fixture.hpp"

namespace {

using namespace regions_test;

// Crossing-number test on the pixel centre, independent of the module.
bool centre_inside(const Polygon* p, int x, int y) {
    double px = x + 0.5, py = y + 0.5;
    bool in = false;
    // j trails i by one and starts at the last point, so the closing edge from last to first is
    // tested too.
    for (int i = 0, j = p->pointCount - 1; i < p->pointCount; j = i++) {
        double xi = p->points[i].x, yi = p->points[i].y, xj = p->points[j].x, yj = p->points[j].y;
        // An edge counts only when its ends lie on different sides of py. That skips horizontal
        // edges, so the division never has a zero divisor, and counts a vertex shared by two edges
        // once. For the edge (0,0)-(10,10) and pixel (2,5), the crossing is at x = 5.5, right of
        // 2.5, so the state flips.
        if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi) in = !in;
    }
    return in;
}

// Projects the point onto each edge, closing edge included, and keeps the smallest distance. With
// no points the result stays at 1e30.
double distance_to_outline(const Polygon* p, double px, double py) {
    double best = 1e30;
    for (int i = 0, j = p->pointCount - 1; i < p->pointCount; j = i++) {
        double ax = p->points[j].x, ay = p->points[j].y, bx = p->points[i].x, by = p->points[i].y;
        double dx = bx - ax, dy = by - ay, len = dx * dx + dy * dy;
        // len is the squared edge length. It is zero for repeated points or a single-point
        // outline; t = 0 then measures to the point itself.
        double t = len > 0 ? ((px - ax) * dx + (py - ay) * dy) / len : 0;
        // Clamping keeps the nearest position on the segment, not on the endless line through it.
        t = t < 0 ? 0 : t > 1 ? 1 : t;
        best = std::min(best, std::hypot(px - (ax + t * dx), py - (ay + t * dy)));
    }
    return best;
}

// Outlines of every kind the fill meets: whole-pixel vertices sharing rows
// and columns, repeated points, spikes, half-pixel clicks, star polygons
// crossing themselves, boxes past every edge of the section.
std::vector<std::vector<std::pair<float, float>>> mixed_outlines() {
    // The seed is fixed and the standard defines this generator's sequence. The expected hash
    // rests on these outlines, so one more or one fewer draw changes every later outline.
    std::mt19937 rng(2026);
    std::vector<std::vector<std::pair<float, float>>> out;
    for (int i = 0; i < 3000; ++i) {
        const int kind = i % 5, n = 1 + int(rng() % (kind == 4 ? 60 : 12));
        std::vector<std::pair<float, float>> pts;
        for (int j = 0; j < n; ++j) {
            // Both numbers are drawn for every point, before the kind is looked at, so each point
            // uses up the same number of draws.
            const int a = int(rng() % 1000), b = int(rng() % 1000);
            switch (kind) {
                case 0:
                    pts.push_back({float(a % 30), float(b % 30)});
                    break;
                case 1:
                    // Coordinates run from -2 to 5. With only 64 places for up to 12 points,
                    // repeats and back-tracking edges are common, and some points lie before the
                    // first row or column.
                    pts.push_back({float(a % 8 - 2), float(b % 8 - 2)});
                    break;
                case 2:
                    pts.push_back({float(a % 90 - 20) + 0.5f, float(b % 90 - 20) + 0.5f});
                    break;
                case 3:
                    // Very wide and low: x runs from -100 to 199 and y from -5 to 16, so long,
                    // nearly level edges cross both sides of the section.
                    pts.push_back({float(a % 300 - 100), float(b % 12 + i % 11 - 5)});
                    break;
                default: {
                    // Odd vertices get a radius of 4 to 43 and even ones 4 to 15, which gives the
                    // spikes. Around the centre (32, 30) the long ones can pass the section's
                    // edges.
                    const double t = 6.283185307179586 * j / n, r = 4 + (j % 2 ? a % 40 : b % 12);
                    pts.push_back({float(32 + r * std::cos(t)), float(30 + r * std::sin(t))});
                }
            }
        }
        out.push_back(pts);
    }
    return out;
}

// The number of outline points grows with the radius, and the point block must be sized to match.
// The first point lies at angle zero, so radius 19 around x = 300 starts at x = 319.
TEST_F(Regions, CircleOutlinePointCounts) {
    image(64, 64, 1, 1, 1);
    struct Case {
        float radius;
        int points;
    } cases[] = {{19, 10}, {40, 20}, {250, 100}};
    for (auto c : cases) {
        Polygon* p = polygon_alloc();
        ASSERT_NE(p, nullptr);
        p->kind = POLYGON_CIRCLE;
        p->shape = IWAlcSHM(1, sizeof(CircleShape));
        *static_cast<CircleShape*>(p->shape) = {300, 300, 2, c.radius};
        ASSERT_EQ(polygon_make_circle(p), 1);
        EXPECT_EQ(p->pointCount, c.points) << c.radius;
        EXPECT_EQ(p->capacity, c.points);
        EXPECT_FLOAT_EQ(p->points[0].x, 300 + c.radius);
        EXPECT_FLOAT_EQ(p->points[0].z, 2);
        // The id block holds two ids per point: filling it must stay in bounds.
        for (int i = 0; i < 2 * p->capacity; ++i) p->graphicIds[i] = i;
        polygon_free(p);
    }
}

TEST_F(Regions, InsideTestCases) {
    image(64, 64, 1, 1, 1);
    Polygon* one = polygon_alloc();
    one->points[0] = {3.5f, 4.5f, 0};
    // A single-point polygon contains exactly its own point: (3.5, 4.5) is inside, (3, 4) is not.
    one->pointCount = 1;
    Polygon* tri = polygon_alloc();
    tri->points[0] = {0, 0, 0};
    tri->points[1] = {10, 0, 0};
    // The fractional apex shows how vertices are rounded. At y = 10 the exact left edge is at x =
    // 5.38, yet (5, 10) is expected inside, as it is when the apex is cut to whole pixels.
    tri->points[2] = {5.7f, 10.6f, 0};
    tri->pointCount = 3;
    struct Case {
        Polygon* p;
        float x, y;
        int inside;
    } cases[] = {
        {one, 3.5f, 4.5f, 1},  {one, 3.0f, 4.0f, 0}, {tri, 10, 0, 1}, {tri, 5, 10, 1},
        {tri, 5.7f, 10.6f, 1}, {tri, 5, 3, 1},       {tri, 20, 3, 0}, {tri, 5, -1, 0},
    };
    for (auto c : cases) {
        float pt[2] = {c.x, c.y};
        EXPECT_EQ(polygon_contains_point(pt, c.p), c.inside) << c.x << "," << c.y;
    }
    polygon_free(one);
    polygon_free(tri);
}

TEST_F(Regions, BoxFillsItsBoundingBoxOncePerRow) {
    image(64, 64, 1, 1, 1);
    open();
    Polygon* p = add(0, {{2, 3}, {9, 3}, {9, 7}, {2, 7}});
    ASSERT_EQ(polygon_compute_fill(ctx_, p), 1);
    EXPECT_EQ(p->xMin, 2);
    EXPECT_EQ(p->yMax, 7);
    std::vector<int> want;
    for (int y = 3; y <= 7; ++y)
        for (int x = 2; x <= 9; ++x) want.push_back(y * 64 + x);
    // Comparing vectors checks order and duplicates as well as membership. Both borders belong to
    // the fill: 8 columns by 5 rows give 40 indices, from 3 * 64 + 2 = 194 to 7 * 64 + 9 = 457.
    EXPECT_EQ(std::vector<int>(p->fillPixels, p->fillPixels + p->fillCount), want);
}

TEST_F(Regions, VertexTouchingARowKeepsTheInsideState) {
    image(64, 64, 1, 1, 1);
    open();
    // The apex (10, 2) touches row 2 from below; row 2 holds only it.
    Polygon* p = add(0, {{2, 8}, {10, 2}, {18, 8}});
    ASSERT_EQ(polygon_compute_fill(ctx_, p), 1);
    std::vector<int> row2;
    for (int i = 0; i < p->fillCount; ++i)
        if (p->fillPixels[i] / 64 == 2) row2.push_back(p->fillPixels[i] % 64);
    // If the touch flipped the inside state, the row would go on filling to the right of column
    // 10.
    EXPECT_EQ(row2, std::vector<int>{10});
}

// Checks both directions: no listed pixel may lie far outside the shape, and no pixel well inside
// it may be absent. Pixels within 1.5 of the outline may go either way.
TEST_F(Regions, FillListsMatchAnIndependentInsideTest) {
    constexpr int nx = 96, ny = 80;
    image(nx, ny, 1, 1, 1);
    open();
    std::vector<Polygon*> shapes;
    Polygon* circle = polygon_alloc();
    circle->kind = POLYGON_CIRCLE;
    circle->shape = IWAlcSHM(1, sizeof(CircleShape));
    *static_cast<CircleShape*>(circle->shape) = {40.3f, 37.8f, 0, 23.5f};
    ASSERT_EQ(polygon_make_circle(circle), 1);
    shapes.push_back(circle);
    shapes.push_back(add(0, {{5, 5}, {30, 5}, {30, 20}, {5, 20}}));
    std::vector<std::pair<float, float>> star;
    for (int i = 0; i < 10; ++i) {
        // Radii 30 and 10 alternate every 36 degrees, giving a concave star whose rows can enter
        // and leave the shape several times.
        double a = i * M_PI / 5, r = i % 2 ? 10 : 30;
        star.push_back({float(60 + r * std::cos(a)), float(45 + r * std::sin(a))});
    }
    shapes.push_back(add(0, star));
    // Column 96 is one past the last. Listed unclipped, its index y * 96 + 96 would be column 0 of
    // the next row, which the distance check rejects.
    shapes.push_back(add(0, {{80, 60}, {float(nx), 60}, {float(nx), 78}, {80, 78}}));  // to x = nx
    shapes.push_back(add(0, {{70, 70}, {95, 70}, {95, 90}, {70, 90}}));  // past the last row
    for (Polygon* p : shapes) {
        ASSERT_EQ(polygon_compute_fill(ctx_, p), 1);
        std::set<int> listed(p->fillPixels, p->fillPixels + p->fillCount);
        // The set drops repeats, so equal sizes prove that no pixel is listed twice.
        EXPECT_EQ(int(listed.size()), p->fillCount) << "indices are unique";
        for (int v : listed) {
            ASSERT_GE(v, 0);
            ASSERT_LT(v, nx * ny);
            int x = v % nx, y = v / nx;
            bool near = centre_inside(p, x, y) || distance_to_outline(p, x + 0.5, y + 0.5) <= 1.5;
            EXPECT_TRUE(near) << x << "," << y;
        }
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x)
                // Vertices are truncated to whole pixels, so the outline may
                // move by up to a pixel.
                if (centre_inside(p, x, y) && distance_to_outline(p, x + 0.5, y + 0.5) > 1.5) {
                    EXPECT_TRUE(listed.count(y * nx + x)) << x << "," << y;
                }
        // Only the circle is freed by hand: it was never put in a list, while the shapes made by
        // add() belong to the context's lists.
        if (p != circle) continue;
        polygon_free(p);
    }
}

// The fill lists of 3000 mixed outlines, hashed: the lists this fill has
// always given (a change of order, a pixel more or less changes the hash).
// Their runs give back the same lists.
TEST_F(Regions, FillListsOfMixedOutlinesKeepTheirHash) {
    image(64, 64, 1, 1, 1);
    unsigned long long hash = 1469598103934665603ull;
    auto mix = [&](unsigned v) {
        // Takes the bytes from the lowest up by shifting, so the hash does not depend on the
        // machine's byte order. The unsigned product wraps by definition.
        for (int k = 0; k < 4; ++k) {
            hash ^= (v >> (8 * k)) & 0xff;
            hash *= 1099511628211ull;
        }
    };
    long long pixels = 0;
    int i = 0;
    for (const auto& pts : mixed_outlines()) {
        Polygon* p = polygon_alloc();
        ASSERT_NE(p, nullptr);
        // The block from polygon_alloc is exchanged for one of the exact size, as these outlines
        // have up to 60 points.
        IWFreeSHM(p->points);
        p->points = static_cast<PolygonPoint*>(IWAlcSHM(int(pts.size()), sizeof(PolygonPoint)));
        p->capacity = p->pointCount = int(pts.size());
        for (size_t k = 0; k < pts.size(); ++k) p->points[k] = {pts[k].first, pts[k].second, 0};
        polygon_bounding_box(p);
        // Sections 40 or 64 wide, cut at row 48 or not at all.
        const int nx = i % 3 == 0 ? 40 : 64, ny = i % 2 ? 48 : 0;
        // ny = 0 selects the fill that takes no row limit; odd outlines use the one cut at row 48.
        ASSERT_EQ(ny ? polygon_fill_pixels_section(p, nx, ny) : polygon_fill_pixels(p, nx), 1);
        std::vector<int> list(p->fillPixels, p->fillPixels + p->fillCount);
        // The length goes in first so that the borders between lists count: [1], [2, 3] and [1,
        // 2], [3] hash differently.
        mix(unsigned(list.size()));
        for (int v : list) mix(unsigned(v));
        pixels += p->fillCount;
        if (ny) {
            std::vector<PolygonSpan> spans;
            ASSERT_TRUE(regions::polygon_fill_spans(p, nx, ny, spans));
            std::vector<int> from_spans;
            for (const PolygonSpan& s : spans) {
                EXPECT_LE(s.x0, s.x1);
                // Both ends of a span are included: y = 5, x0 = 3, x1 = 6 in a section 64 wide
                // gives 323 to 326.
                for (int x = s.x0; x <= s.x1; ++x) from_spans.push_back(s.y * nx + x);
            }
            EXPECT_EQ(from_spans, list) << "outline " << i;
        }
        polygon_free(p);
        ++i;
    }
    // A separate total helps to read a failure: if only the hash differs, the number of pixels is
    // unchanged but their order or places are not.
    EXPECT_EQ(pixels, 1059591);
    EXPECT_EQ(hash, 0x7d716866204540b1ull);
}

TEST_F(Regions, ContextListsAndTheArenaBlock) {
    image(32, 32, 3, 2, 2);
    open();
    // One list per section: 3 * 2 * 2 = 12, so 11 is the last valid index.
    EXPECT_EQ(ctx_->listCount, 12);
    char name[64];
    std::snprintf(name, sizeof name, "2D_POLYGON_LIST_%d", kWindow);
    EXPECT_EQ(IWRtNamedSHMAdd(name), static_cast<void*>(ctx_->heads));
    add(3, {{1, 1}, {5, 1}, {5, 5}});
    add(3, {{1, 1}, {6, 1}, {6, 6}});
    Polygon* last = add(11, {{1, 1}, {7, 1}, {7, 7}});
    ASSERT_EQ(polygon_compute_fill(ctx_, last), 1);
    std::vector<int> fill(last->fillPixels, last->fillPixels + last->fillCount);
    ASSERT_FALSE(fill.empty());
    EXPECT_EQ(polygon_count_section(ctx_, 3), 2);
    EXPECT_EQ(polygon_count_all(ctx_), 3);
    // Another program finds the block, walks the records and appends a copy.
    int rc = session_test::as_other_program([&] {
        // The other program follows the heads and records as plain pointers, so the shared memory
        // must be mapped at the same address in both. Each failed check returns its own code for
        // the parent to report.
        auto** heads = static_cast<Polygon**>(IWRtNamedSHMAdd(name));
        if (!heads || polygon_list_length(heads, 3) != 2) return 1;
        if (heads[11]->points[2].x != 7) return 2;
        if (std::vector<int>(heads[11]->fillPixels, heads[11]->fillPixels + heads[11]->fillCount) !=
            fill)
            return 4;
        return polygon_append_copy(heads, heads[11], 5) == 1 ? 0 : 3;
    });
    EXPECT_EQ(rc, 0);
    // The appended copy is visible here at once, and its source stays in list 11: 3 + 1 = 4.
    EXPECT_EQ(polygon_count_all(ctx_), 4);
    ASSERT_NE(ctx_->heads[5], nullptr);
    EXPECT_EQ(ctx_->heads[5]->next, nullptr);
    EXPECT_FLOAT_EQ(ctx_->heads[5]->points[1].x, 7);
    ASSERT_EQ(polygon_context_close(ctx_), 1);
    ctx_ = nullptr;
    // Closing the context also takes its name away, so other programs can no longer find the
    // lists.
    EXPECT_EQ(IWRtNamedSHMAdd(name), nullptr);
}

TEST_F(Regions, NonWindowStreamIsRefused) {
    std::string path = env_.file("plain.dv");
    ASSERT_EQ(IMOpen(2, path.c_str(), "new"), 0);
    PolygonContext* c = nullptr;
    EXPECT_EQ(polygon_context_open(2, 0, 1, 0, nullptr, nullptr, nullptr, nullptr, &c), 0);
    // The open fails, yet it still hands back a context, so callers must go by the return value
    // and not by the pointer.
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(warnings(), std::vector<std::string>{"Input must be an Image Window"});
    IMClose(2);
}

TEST_F(Regions, LockAcrossPrograms) {
    image(16, 16, 1, 1, 1);
    char name[64];
    std::snprintf(name, sizeof name, "POLYGON_LOCK_%d", 41);
    // The lock's byte does not exist until the first acquire creates it.
    EXPECT_EQ(IWRtNamedSHMAdd(name), nullptr);
    EXPECT_EQ(polygon_lock_acquire(41), 1);
    auto* byte = static_cast<uint8_t*>(IWRtNamedSHMAdd(name));
    ASSERT_NE(byte, nullptr);
    EXPECT_EQ(*byte, 1);
    // Released while the other program waits: it gets the lock.
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        // The child drops the attachment inherited through fork and makes its own, so that it
        // counts as another program.
        IWDetach();
        if (IWAttach() != 1) _exit(99);
        char go = 'g';
        if (write(pipefd[1], &go, 1) != 1) _exit(98);
        _exit(polygon_lock_acquire(41) == 1 ? 0 : 1);
    }
    char go;
    // The byte arrives just before the child asks for the lock. The release may fall before its
    // first try or during its wait, and the child must succeed in both cases.
    ASSERT_EQ(read(pipefd[0], &go, 1), 1);
    polygon_lock_release(41);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The child exited without releasing, and the byte is still 1: a program's end does not free
    // its lock.
    EXPECT_EQ(*byte, 1);
}

TEST_F(Regions, LockHeldElsewhereIsRefusedAfterItsWaits) {
    image(16, 16, 1, 1, 1);
    ASSERT_EQ(polygon_lock_acquire(42), 1);
    // The other program waits out its fifteen tries and gives up.
    int rc = session_test::as_other_program([] { return polygon_lock_acquire(42); });
    EXPECT_EQ(rc, 0);
    char name[64];
    std::snprintf(name, sizeof name, "POLYGON_LOCK_%d", 42);
    // A refused attempt must leave the holder's byte as it was.
    EXPECT_EQ(*static_cast<uint8_t*>(IWRtNamedSHMAdd(name)), 1);
    polygon_lock_release(42);
    // Releasing clears the byte but keeps the named block, ready for the next acquire.
    EXPECT_EQ(*static_cast<uint8_t*>(IWRtNamedSHMAdd(name)), 0);
    EXPECT_EQ(session_test::as_other_program([] { return polygon_lock_acquire(42); }), 1);
}

TEST_F(Regions, EditingOperations) {
    image(64, 64, 2, 1, 1);
    open();
    IWAlDisSec_ZWT(1, 0, 0, 0);
    Polygon* a = add(0, {{10, 10}, {20, 10}, {20, 20}});
    a->number = 1;
    ctx_->nextNumber = 2;
    ctx_->current = a;
    ctx_->currentList = 0;
    ASSERT_EQ(polygon_copy_selected(ctx_), 1);
    ASSERT_EQ(polygon_paste(ctx_), 1);
    ASSERT_EQ(polygon_paste(ctx_), 1);
    ASSERT_EQ(polygon_count_section(ctx_, 0), 3);
    for (Polygon* p = a->next; p; p = p->next) {
        // Both pastes land at the same offset from the original, x + 5 and y - 5. The second is
        // not shifted further.
        EXPECT_FLOAT_EQ(p->points[0].x, 15);
        EXPECT_FLOAT_EQ(p->points[0].y, 5);
    }
    EXPECT_EQ(a->next->next->next, nullptr);
    EXPECT_EQ(rec_.selected.size(), 2u);

    // Undo after a delete appends the saved copy; the freed source is never touched again.
    Polygon* middle = a->next;
    // This polygon has a neighbour on each side, so the delete must join them. `middle` must not
    // be used after it.
    ctx_->current = middle;
    ctx_->currentList = 0;
    polygon_delete_current(ctx_);
    EXPECT_EQ(polygon_count_section(ctx_, 0), 2);
    ASSERT_EQ(polygon_undo(ctx_), 1);
    EXPECT_EQ(polygon_count_section(ctx_, 0), 3);
    // The restored polygon goes to the end of the list, not back to its old place, and becomes the
    // current one.
    EXPECT_EQ(a->next->next, ctx_->current);
    EXPECT_EQ(ctx_->current->next, nullptr);
    // There is one level of undo: the saved copy is used up by the first call.
    EXPECT_EQ(polygon_undo(ctx_), 0);

    // Finishing: a two-point free polygon warns and stays open; a flat box warns and goes.
    int before = polygon_count_all(ctx_);
    Polygon* open2 = add(0, {{1, 1}, {3, 3}});
    open2->closed = 0;
    ctx_->drawing[0] = 1;
    polygon_finish_current(ctx_);
    EXPECT_EQ(open2->closed, 0);
    Polygon* box = polygon_alloc();
    box->kind = POLYGON_BOX;
    box->shape = IWAlcSHM(1, sizeof(BoxShape));
    *static_cast<BoxShape*>(box->shape) = {4, 4, 0, 9, 4, 0, 0};
    box->pointCount = 1;
    box->closed = 0;
    // The box came from polygon_alloc, so it is linked by hand; finishing can only remove it from
    // a list it is in.
    open2->next = box;
    ctx_->current = box;
    ctx_->currentList = 0;
    polygon_finish_current(ctx_);
    // Only the two-point polygon adds to the count; the flat box has been taken out again.
    EXPECT_EQ(polygon_count_all(ctx_), before + 1);
    auto w = warnings();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], "Polygons Must Contain At Least Three Points");
    EXPECT_EQ(w[1], "No box created.\n(Click and drag cursor to define a box.)");
}

}  // namespace
