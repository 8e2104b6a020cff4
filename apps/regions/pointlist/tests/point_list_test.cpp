// The shared set of one window in a private session: counting users,
// creation, stale blocks and freeing by the last user.

#include "pointlist/point_list.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "imwin/imwin.h"
#include "regions/polygon.h"
#include "session/tests/session_fixture.hpp"

namespace {

// Goes into the block names, so the tests look for POLYGON_LIST_9 and NP_LIST_9.
constexpr int kWindow = 9;

class PointList : public session_test::Session {
  protected:
    // Appends a one-point polygon. `link` is the address of the pointer to be written, so an empty
    // list needs no special case: the head slot itself is filled.
    Polygon* add(PolygonPointList& list, int section, int number) {
        Polygon* p = polygon_alloc();
        EXPECT_NE(p, nullptr);
        p->number = number;
        p->pointCount = 1;
        p->points[0] = {1, 2, 0};
        Polygon** link = &list.heads[section];
        while (*link) link = &(*link)->next;
        *link = p;
        return p;
    }
    // Looks a block up by name; `format` must take exactly one int. The tests read null as "the
    // block is gone".
    static void* block(const char* format) {
        char name[64];
        std::snprintf(name, sizeof name, format, kWindow);
        return IWRtNamedSHMAdd(name);
    }
};

TEST_F(PointList, UsersShareOneSetAndTheLastFreesIt) {
    PolygonPointList a{}, b{};
    ASSERT_EQ(point_list_attach(kWindow, 6, &a), POINT_LIST_CREATED);
    EXPECT_EQ(*a.users, 1);
    for (int s = 0; s < 6; ++s) EXPECT_EQ(a.heads[s], nullptr);
    Polygon* p = add(a, 2, 3);
    add(a, 5, 7);
    EXPECT_EQ(point_list_attach(kWindow, 6, &b), POINT_LIST_JOINED);
    EXPECT_EQ(b.heads, a.heads);
    EXPECT_EQ(*b.users, 2);
    // Both polygons were added through `a`; 7 comes from section 5, so the search has to cross
    // sections.
    EXPECT_EQ(point_list_max_number(&b), 7);
    EXPECT_EQ(point_list_section_of(&b, p), 2);

    EXPECT_EQ(point_list_detach(&a), 1);
    EXPECT_EQ(a.heads, nullptr);
    // An assertion that stops the test, because the next check reads through `b.heads`.
    ASSERT_NE(block("POLYGON_LIST_%d"), nullptr);
    EXPECT_EQ(b.heads[2], p);  // the polygons survive the first user
    EXPECT_EQ(point_list_detach(&b), 0);
    EXPECT_EQ(block("POLYGON_LIST_%d"), nullptr);
    EXPECT_EQ(block("NP_LIST_%d"), nullptr);
}

// Two lists cannot serve a request for three sections, but they can serve one for a single
// section, so the later attach with 1 joins.
TEST_F(PointList, ListShorterThanTheImageIsRefused) {
    PolygonPointList a{}, b{};
    ASSERT_EQ(point_list_attach(kWindow, 2, &a), POINT_LIST_CREATED);
    EXPECT_EQ(point_list_attach(kWindow, 3, &b), POINT_LIST_STALE);
    EXPECT_EQ(b.heads, nullptr);
    EXPECT_EQ(*a.users, 1);  // the refusal counted nobody
    // Finding adds no user: after both finds, one attach and one detach leave the count at 1.
    EXPECT_EQ(point_list_find(kWindow, 3, &b), 0);
    EXPECT_EQ(point_list_find(kWindow, 2, &b), 1);
    EXPECT_EQ(b.heads, a.heads);
    EXPECT_EQ(point_list_attach(kWindow, 1, &b), POINT_LIST_JOINED);
    EXPECT_EQ(point_list_detach(&b), 1);
    EXPECT_EQ(point_list_detach(&a), 0);
}

TEST_F(PointList, ListWithoutCountKeepsItsPolygons) {
    char name[64];
    std::snprintf(name, sizeof name, "POLYGON_LIST_%d", kWindow);
    auto** heads = static_cast<Polygon**>(IWAlcNamedSHM(4, sizeof(Polygon*), name));
    ASSERT_NE(heads, nullptr);
    PolygonPointList a{};
    // Filled in by hand so that `add` can reach the lists before anything is attached.
    a.heads = heads;
    a.sections = 4;
    Polygon* p = add(a, 1, 4);
    ASSERT_EQ(point_list_attach(kWindow, 4, &a), POINT_LIST_JOINED);
    EXPECT_EQ(*a.users, 1);
    EXPECT_EQ(a.heads[1], p);
    EXPECT_EQ(point_list_max_number(&a), 4);
    EXPECT_EQ(point_list_detach(&a), 0);
    EXPECT_EQ(block("POLYGON_LIST_%d"), nullptr);
}

TEST_F(PointList, PeerSeesTheSetAndItsCount) {
    PolygonPointList a{};
    ASSERT_EQ(point_list_attach(kWindow, 3, &a), POINT_LIST_CREATED);
    add(a, 0, 2);
    // The return code tells which step failed: 1 the attach, 2 the count or the polygon, 3 the
    // detach.
    int rc = session_test::as_other_program([] {
        PolygonPointList b{};
        if (point_list_attach(kWindow, 3, &b) != POINT_LIST_JOINED) return 1;
        if (*b.users != 2 || !b.heads[0] || b.heads[0]->number != 2) return 2;
        return point_list_detach(&b) == 1 ? 0 : 3;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(*a.users, 1);
    EXPECT_EQ(point_list_detach(&a), 0);
}

}  // namespace
