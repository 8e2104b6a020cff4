// Incremental Delaunay triangulation: construction, insertion cases, the
// refusals and their messages, the text output, and a large random
// triangulation against qhull.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <vector>

#include "math/delaunay.hpp"
#include "reference.hpp"

using math::Delaunay;
using math::DTriangle;
using math::Point2d;

namespace {

// Every edge legal and every neighbour link mutual.
void ExpectConsistent(const Delaunay& d) {
    for (uint64_t i = 0; i < d.NumTriangles(); ++i) {
        const DTriangle* t = d.GetTriangle(i);
        for (int k = 0; k < 3; ++k) {
            EXPECT_TRUE(t->IsValid(k)) << *t << " edge " << k;
            // A null neighbour marks an edge on the outline, which has no link to check.
            if (t->neighbor[k]) {
                EXPECT_NE(t->neighbor[k]->Opposite(t), nullptr) << *t;
            }
        }
    }
}

// Counts by address, so a refused site gives 0 even when an accepted site has the same
// coordinates.
int TrianglesWith(const Delaunay& d, const Point2d* p) {
    int n = 0;
    for (uint64_t i = 0; i < d.NumTriangles(); ++i) {
        const DTriangle* t = d.GetTriangle(i);
        n += (t->vertex[0] == p || t->vertex[1] == p || t->vertex[2] == p);
    }
    return n;
}

// The corners run counter-clockwise, the order in which the tests hand them to the constructor. A
// triangulation points into this array, so the rectangle has to be declared before it and outlive
// it.
struct Rectangle {
    Point2d c[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
};

}  // namespace

TEST(Delaunay, RectangleSplitsAlongP1P3AndQuadrilateralAlongP0P2) {
    Rectangle r;
    testing::internal::CaptureStderr();
    {
        // The four corners of a rectangle lie on one circle, so either diagonal would be legal.
        // The test pins the choice of p1-p3 and the corner order, which the text output further
        // down depends on as well.
        Delaunay d(&r.c[0], &r.c[1], &r.c[2], &r.c[3]);
        ASSERT_EQ(d.NumTriangles(), 2u);
        const DTriangle* t0 = d.GetTriangle(0);
        const DTriangle* t1 = d.GetTriangle(1);
        EXPECT_EQ(t0->vertex[0], &r.c[0]);
        EXPECT_EQ(t0->vertex[1], &r.c[1]);
        EXPECT_EQ(t0->vertex[2], &r.c[3]);
        EXPECT_EQ(t1->vertex[0], &r.c[3]);
        EXPECT_EQ(t1->vertex[1], &r.c[1]);
        EXPECT_EQ(t1->vertex[2], &r.c[2]);
        // neighbor[k] lies across the edge opposite vertex[k]. The shared edge c1-c3 faces corner
        // 0 of the first triangle and corner 2 of the second, hence the slots 0 and 2.
        EXPECT_EQ(t0->neighbor[0], t1);
        EXPECT_EQ(t1->neighbor[2], t0);
        // An index equal to the number of triangles is answered with null.
        EXPECT_EQ(d.GetTriangle(2), nullptr);
        // Not in the list and first in the list look the same.
        DTriangle stray(&r.c[0], &r.c[1], &r.c[2], 99);
        // An answer of 0 therefore does not prove membership; a caller has to compare the pointer
        // with GetTriangle(0) to tell the two apart.
        EXPECT_EQ(d.GetIndex(&stray), 0u);
        EXPECT_EQ(d.GetIndex(t0), 0u);
        EXPECT_EQ(d.GetIndex(t1), 1u);
    }
    {
        // Here one diagonal is legal. The circle through the first three points has centre (5, 5)
        // and squared radius 50, and (-5, 20) is at squared distance 325, well outside, so p0-p2
        // stands. With p1-p3 the point (10, 10) would fall inside the circle of the other three.
        Point2d q[4] = {{0, 0}, {10, 0}, {10, 10}, {-5, 20}};
        Delaunay d(&q[0], &q[1], &q[2], &q[3]);
        const DTriangle* t0 = d.GetTriangle(0);
        const DTriangle* t1 = d.GetTriangle(1);
        EXPECT_EQ(t0->vertex[2], &q[2]);
        EXPECT_EQ(t1->vertex[0], &q[0]);
        EXPECT_EQ(t1->vertex[1], &q[2]);
        EXPECT_EQ(t1->vertex[2], &q[3]);
        EXPECT_EQ(t0->neighbor[1], t1);
        EXPECT_EQ(t1->neighbor[2], t0);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Delaunay, InsertionCasesAndRefusals) {
    struct Case {
        const char* name;
        std::vector<Point2d> sites;
        uint64_t triangles;
        // A positive value is the exact count, 0 skips the check, and a negative value means the
        // last site was refused and may appear in no triangle.
        int siteDegree;  // triangles holding the last site
        std::string messages;
    };
    // A rectangle starts with 2 triangles. A site inside one adds two; on the diagonal it splits
    // both, giving 4 that all hold the site. On the outline it splits one, giving 3; the old
    // diagonal then flips, because (10, 10) lies inside the circle of (5, 0), (10, 0), (0, 10), so
    // all 3 hold the site. Refused sites leave the count as it was.
    const Case cases[] = {
        {"inside", {{2, 3}}, 4, 0, ""},
        {"on the interior diagonal", {{5, 5}}, 4, 4, ""},
        {"on an outer edge", {{5, 0}}, 3, 3, ""},
        {"within the tolerance of a site", {{5, 5}, {5 + 4e-7, 5}}, 4, -1, "Duplicate point\n"},
        {"on a corner", {{1e-7, 10}}, 2, -1, "Duplicate point\n"},
        {"outside", {{20, 20.5}}, 2, -1, "InsertSite:: Could not find (20, 20.5)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rectangle r;
        // The cases are const while InsertSite is given mutable points, so each run works on its
        // own copy, declared before the triangulation that points into it.
        std::vector<Point2d> sites = c.sites;
        Delaunay d(&r.c[0], &r.c[1], &r.c[2], &r.c[3]);
        testing::internal::CaptureStderr();
        for (Point2d& p : sites) d.InsertSite(&p);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages);
        EXPECT_EQ(d.NumTriangles(), c.triangles);
        if (c.siteDegree > 0) {
            EXPECT_EQ(TrianglesWith(d, &sites.back()), c.siteDegree);
        } else if (c.siteDegree < 0) {
            EXPECT_EQ(TrianglesWith(d, &sites.back()), 0);
        }
        // Runs for the refused sites too: a refusal must not leave a half-made split behind.
        ExpectConsistent(d);
    }
}

TEST(Delaunay, TextOfTrianglesAndTriangulation) {
    Point2d a(0, 0), b(1, 0), c(0, 1);
    // The two extra triangles only lend their identifiers, 3 and 12, to the printed links. After
    // corner k comes the link in slot k, although that neighbour lies across the opposite edge; an
    // empty slot prints as none.
    DTriangle t(&a, &b, &c, 7), n3(&a, &b, &c, 3), n12(&a, &b, &c, 12);
    t.neighbor[0] = &n3;
    t.neighbor[2] = &n12;
    std::ostringstream out;
    out << t;
    EXPECT_EQ(out.str(), "7: (0, 0)->3 (1, 0)->none (0, 1)->12 ");

    // A null corner has to be printed as text instead of being dereferenced, since the output
    // serves messages about damaged triangles.
    t.vertex[1] = nullptr;
    std::ostringstream nullCorner;
    nullCorner << t;
    EXPECT_EQ(nullCorner.str(), "7: (0, 0)->3 (NULL, NULL)->none (0, 1)->12 ");

    Rectangle r;
    Delaunay d(&r.c[0], &r.c[1], &r.c[2], &r.c[3]);
    std::ostringstream text;
    text << d;
    EXPECT_EQ(text.str(),
              "Delaunay numTriangles: 2\n"
              " 0: (0, 0)->1 (10, 0)->none (0, 10)->none \n"
              " 1: (0, 10)->none (10, 0)->none (10, 10)->0 \n");
}

TEST(Delaunay, ChecksReportCorruption) {
    Point2d a(0, 0), b(1, 0), c(0, 1), twin(0, 1e-9);
    // The constructor itself checks the triangle, so the capture has to start before it. Two
    // corners only 1e-9 apart make the triangle degenerate.
    testing::internal::CaptureStderr();
    DTriangle bad(&a, &twin, &c, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Bad Triangle: 135 1: (0, 0)->none (0, 1e-09)->none (0, 1)->none \n");

    // The order (0, 0), (0, 1), (1, 0) is clockwise: the cross product of its first two edges from
    // corner a is 0 * 0 - 1 * 1 = -1. In addition, two slots name the same neighbour, and that
    // neighbour has no link back.
    DTriangle cw(&a, &c, &b, 2);
    DTriangle other(&a, &b, &c, 3);
    cw.neighbor[0] = &other;
    cw.neighbor[1] = &other;
    testing::internal::CaptureStderr();
    math::ValidateTriangle(&cw);
    std::string messages = testing::internal::GetCapturedStderr();
    // Searching for each message on its own leaves their order, and the text after the identifier,
    // open.
    EXPECT_NE(messages.find("Validate Triangle: 692 2: "), std::string::npos) << messages;
    EXPECT_NE(messages.find("Validate Triangle: 700 2: "), std::string::npos) << messages;
    EXPECT_NE(messages.find("Validate Neighbor: 682 2: "), std::string::npos) << messages;
}

namespace {

// Each triangle as its corners (-4 .. -1 for the rectangle's, else the
// site's position) and its neighbours' identifiers.
std::vector<std::array<int64_t, 6>> Layout(const Delaunay& d, const Rectangle& r,
                                           const std::vector<Point2d>& sites) {
    // Addresses differ between two triangulations built over separate copies of the sites;
    // positions do not, so the layouts can be compared directly. A corner from neither array makes
    // at() throw.
    std::map<const Point2d*, int64_t> ids;
    for (int q = 0; q < 4; ++q) ids[&r.c[q]] = q - 4;
    for (size_t j = 0; j < sites.size(); ++j) ids[&sites[j]] = int64_t(j);
    std::vector<std::array<int64_t, 6>> out;
    for (uint64_t i = 0; i < d.NumTriangles(); ++i) {
        const DTriangle* t = d.GetTriangle(i);
        std::array<int64_t, 6> row{};
        for (int k = 0; k < 3; ++k) {
            row[size_t(k)] = ids.at(t->vertex[k]);
            // In the last three columns -1 means no neighbour, while in the first three it is the
            // rectangle's fourth corner.
            row[size_t(k) + 3] = t->neighbor[k] ? int64_t(t->neighbor[k]->index) : -1;
        }
        out.push_back(row);
    }
    return out;
}

}  // namespace

// Quick checks build the same triangles, write nothing, and tell when a
// check or a message was due.
TEST(Delaunay, QuickChecksBuildTheSameTrianglesAndHoldMessagesBack) {
    struct Case {
        const char* name;
        std::vector<Point2d> sites;
        bool doubt;
    };
    // The largest coordinates stay below 9, for example x at most 1 + 59 * 0.13 + 0.01 = 8.68, so
    // the 3600 sites all fall inside the 10 x 10 rectangle and no refusal is due.
    std::vector<Point2d> grid;  // a gently warped lattice in raster order
    for (int i = 0; i < 60; ++i)
        for (int j = 0; j < 60; ++j)
            grid.push_back({1 + i * 0.13 + 0.01 * std::sin(0.2 * j), 1 + j * 0.13 + 0.004 * i});
    const Case cases[] = {
        {"warped lattice", grid, false},
        {"a repeated site", {{2, 3}, {5, 5}, {2, 3}}, true},
        {"a site outside", {{2, 3}, {20, 20.5}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two separate copies, because each triangulation keeps pointers into its own sites and
        // Layout looks those addresses up.
        std::vector<Point2d> plainSites = c.sites, quickSites = c.sites;
        Rectangle r1, r2;
        Delaunay plain(&r1.c[0], &r1.c[1], &r1.c[2], &r1.c[3]);
        testing::internal::CaptureStderr();
        for (Point2d& p : plainSites) plain.InsertSite(&p);
        const std::string plainMessages = testing::internal::GetCapturedStderr();
        // The ordinary build confirms the expectation itself: it is silent exactly when the case
        // expects no doubt.
        EXPECT_EQ(plainMessages.empty(), !c.doubt);

        testing::internal::CaptureStderr();
        bool doubt = false;
        {
            // The object acts for as long as it lives. The inner block ends it before the next
            // case, whose ordinary build must write its messages again, and doubt() is read while
            // it still exists.
            math::QuickChecks quick;
            Delaunay fast(&r2.c[0], &r2.c[1], &r2.c[2], &r2.c[3]);
            for (Point2d& p : quickSites) fast.InsertSite(&p);
            doubt = quick.doubt();
            EXPECT_TRUE(fast.Consistent());
            EXPECT_EQ(Layout(fast, r2, quickSites), Layout(plain, r1, plainSites));
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(doubt, c.doubt);
    }
    // A failed numbered check outside a build is held back too.
    Point2d a(0, 0), b(1, 0), c(0, 1);
    DTriangle cw(&a, &c, &b, 2);
    testing::internal::CaptureStderr();
    // Made after the clockwise triangle, so the explicit validation is the check that runs under
    // it.
    math::QuickChecks quick;
    math::ValidateTriangle(&cw);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(quick.doubt());
}

// Lattice sites in random order, each given twice: every site after the
// first few hundred lies on edges and circles of earlier ones, the second
// copy of each is refused, and the result is a consistent Delaunay
// triangulation of the lattice.
TEST(Delaunay, ShuffledLatticeWithRepeatsStaysDelaunay) {
    constexpr int kSide = 50;
    std::vector<Point2d> pts = {{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}};
    std::vector<Point2d> lattice;
    // The lattice runs from 10 to 10 + 19 * 49 = 941 on both axes, which keeps all 2500 sites off
    // the outline of the square.
    for (int i = 0; i < kSide; ++i)
        for (int j = 0; j < kSide; ++j) lattice.push_back({10.0 + 19 * i, 10.0 + 19 * j});
    std::vector<Point2d> twice = lattice;
    twice.insert(twice.end(), lattice.begin(), lattice.end());
    // Shuffling both copies together lets a repeat arrive at any time after its first copy, while
    // the triangulation is still small or already large. The fixed seed keeps the sequence the
    // same on repeated runs.
    std::shuffle(twice.begin(), twice.end(), std::mt19937_64(8));
    pts.insert(pts.end(), twice.begin(), twice.end());

    Delaunay d(&pts[0], &pts[1], &pts[2], &pts[3]);
    testing::internal::CaptureStderr();
    for (size_t i = 4; i < pts.size(); ++i) d.InsertSite(&pts[i]);
    std::string messages = testing::internal::GetCapturedStderr();
    std::string duplicates;
    // One message per lattice site, 2500 in all, whichever of the two copies comes second.
    for (int i = 0; i < kSide * kSide; ++i) duplicates += "Duplicate point\n";
    EXPECT_EQ(messages, duplicates);
    // Each accepted site inside the square adds two triangles to the first two: 2 * 2500 + 2 =
    // 5002. The repeats add none.
    EXPECT_EQ(d.NumTriangles(), uint64_t(2 * kSide * kSide + 2));
    // The corners of a lattice cell lie on one circle, so both diagonals are legal and the
    // triangulation is not unique. The test asks for legal edges and mutual links instead of a
    // fixed layout.
    ExpectConsistent(d);
}

// 10^4 random sites in the corner square: no message, every edge legal,
// 2n + 2 triangles, empty circumcircles and the same triangles as qhull.
TEST(Delaunay, RandomSitesMatchQhull) {
    constexpr int kSites = 10000;
    // Sized once at the start, so the addresses handed to the triangulation stay valid and a
    // corner's position can be found by pointer subtraction below.
    std::vector<Point2d> pts(kSites + 4);
    pts[0] = {0, 0};
    pts[1] = {1000, 0};
    pts[2] = {1000, 1000};
    pts[3] = {0, 1000};
    std::mt19937_64 rng(52);
    std::uniform_real_distribution<double> u(1, 999);
    for (int i = 4; i < kSites + 4; ++i) pts[i] = {u(rng), u(rng)};

    Delaunay d(&pts[0], &pts[1], &pts[2], &pts[3]);
    testing::internal::CaptureStderr();
    for (int i = 4; i < kSites + 4; ++i) d.InsertSite(&pts[i]);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(d.NumTriangles(), uint64_t(2 * kSites + 2));
    ExpectConsistent(d);

    // The checks above need no Python and have already run when this skips the comparison.
    if (!regtest::haveScipy()) GTEST_SKIP() << "numpy and scipy are not installed";
    ct_test::WorkDir dir("tdel", false, false);
    std::vector<std::vector<double>> points, triangles;
    for (const Point2d& p : pts) points.push_back({p.x, p.y});
    for (uint64_t i = 0; i < d.NumTriangles(); ++i) {
        const DTriangle* t = d.GetTriangle(i);
        // A corner is written as its row number in the points file, obtained by subtracting the
        // start of the array. A double holds these small integers exactly.
        triangles.push_back({double(t->vertex[0] - pts.data()), double(t->vertex[1] - pts.data()),
                             double(t->vertex[2] - pts.data())});
    }
    regtest::writeRows(dir.file("points.txt"), points);
    regtest::writeRows(dir.file("triangles.txt"), triangles);
    std::string output;
    EXPECT_EQ(
        regtest::runReference("check_delaunay.py",
                              {dir.file("points.txt"), dir.file("triangles.txt")}, dir, output),
        0)
        << output;
}
