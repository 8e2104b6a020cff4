// Site removal from the incremental triangulation and its SVG drawing.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <vector>

#include "math/delaunay.hpp"
#include "reference.hpp"

using math::Delaunay;
using math::DTriangle;
using math::Point2d;

namespace {

// Compares addresses, not coordinates, so a second point object at the same position does not
// count as the corner.
bool HasCorner(const DTriangle* t, const Point2d* p) {
    return t->vertex[0] == p || t->vertex[1] == p || t->vertex[2] == p;
}

}  // namespace

TEST(DelaunayRemoval, InteriorSiteOfDegreeThreeLeavesOneTriangle) {
    Point2d outer[4] = {{-100, -100}, {100, -100}, {100, 100}, {-100, 100}};
    Point2d inner[4] = {{0, 0}, {10, 0}, {0, 10}, {3, 3}};
    // The triangles hold the addresses of these points, so both arrays are declared first and must
    // outlive the ring.
    Delaunay ring(&outer[0], &outer[1], &outer[2], &outer[3]);
    for (int i = 0; i < 3; ++i) ring.InsertSite(&inner[i]);
    uint64_t before = ring.NumTriangles();
    ring.InsertSite(&inner[3]);
    // (3, 3) lies strictly inside the triangle (0, 0), (10, 0), (0, 10), since 3 + 3 < 10. One
    // triangle becomes three, a net gain of two, and no edge flip may raise the degree above
    // three.
    ASSERT_EQ(ring.NumTriangles(), before + 2);
    int degree = 0;
    for (uint64_t i = 0; i < ring.NumTriangles(); ++i)
        degree += HasCorner(ring.GetTriangle(i), &inner[3]);
    ASSERT_EQ(degree, 3);

    testing::internal::CaptureStderr();
    ring.RemoveSite(&inner[3]);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(ring.NumTriangles(), before);
    // Taking out a site of degree three has to give back the one triangle that held it, with the
    // first three inner sites as its corners.
    const DTriangle* merged = nullptr;
    for (uint64_t i = 0; i < ring.NumTriangles(); ++i) {
        const DTriangle* t = ring.GetTriangle(i);
        EXPECT_FALSE(HasCorner(t, &inner[3]));
        if (HasCorner(t, &inner[0]) && HasCorner(t, &inner[1]) && HasCorner(t, &inner[2]))
            merged = t;
    }
    ASSERT_NE(merged, nullptr);
    for (const DTriangle* n : merged->neighbor) {
        ASSERT_NE(n, nullptr);
        // A link must hold in both directions: the neighbour names the merged triangle in exactly
        // one of its three slots. A leftover pointer to a removed triangle would give a count of
        // 0.
        EXPECT_EQ(std::count(n->neighbor, n->neighbor + 3, merged), 1) << *n;
    }
    // The ring triangulation stays consistent: a later insertion writes no check message.
    Point2d later(50, 50);
    testing::internal::CaptureStderr();
    ring.InsertSite(&later);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(DelaunayRemoval, BoundarySiteDeletesItsFan) {
    Point2d c[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    Point2d sites[3] = {{2, 2}, {8, 3}, {4, 7}};
    Delaunay d(&c[0], &c[1], &c[2], &c[3]);
    for (Point2d& s : sites) d.InsertSite(&s);
    // The fan is counted before the removal, while the corner is still in use. A corner of the
    // outline has no closed ring of triangles around it, so its triangles go without replacement
    // and the total drops by exactly the fan.
    int fan = 0;
    for (uint64_t i = 0; i < d.NumTriangles(); ++i) fan += HasCorner(d.GetTriangle(i), &c[0]);
    uint64_t before = d.NumTriangles();
    d.RemoveSite(&c[0]);
    EXPECT_EQ(d.NumTriangles(), before - fan);
    for (uint64_t i = 0; i < d.NumTriangles(); ++i) {
        const DTriangle* t = d.GetTriangle(i);
        EXPECT_FALSE(HasCorner(t, &c[0]));
        // Edges that faced the removed corner now lie on the outline, so a null neighbour is legal
        // here; a link that is set must still be mutual.
        for (const DTriangle* n : t->neighbor)
            if (n) {
                EXPECT_EQ(std::count(n->neighbor, n->neighbor + 3, t), 1);
            }
    }
}

TEST(DelaunayRemoval, PointThatIsNoCornerIsRefused) {
    Point2d c[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    Point2d site(4, 4), twin(4, 4), stranger(1, 2), outside(30, 1);
    Delaunay d(&c[0], &c[1], &c[2], &c[3]);
    d.InsertSite(&site);
    // The twin has the coordinates of an inserted site but another address, the stranger lies
    // inside the square and the last point outside it. All three get the message of a failed
    // insertion, and the count stays at 2 + 2 = 4.
    for (Point2d* p : {&twin, &stranger, &outside}) {
        testing::internal::CaptureStderr();
        d.RemoveSite(p);
        std::ostringstream expected;
        expected << "InsertSite:: Could not find " << *p << "\n";
        EXPECT_EQ(testing::internal::GetCapturedStderr(), expected.str());
        EXPECT_EQ(d.NumTriangles(), 4u);
    }
}

TEST(DelaunayDrawing, SvgHasTheViewBoxAndThreeLinesPerTriangle) {
    std::vector<Point2d> pts = {{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}};
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(10, 990);
    for (int i = 0; i < 20; ++i) pts.push_back({std::round(u(rng)), std::round(u(rng))});
    // No point may be appended from here on: a reallocation of the vector would leave the corner
    // pointers dangling.
    Delaunay d(&pts[0], &pts[1], &pts[2], &pts[3]);
    for (size_t i = 4; i < pts.size(); ++i) d.InsertSite(&pts[i]);
    std::ostringstream out;
    d.ToSVG(out);
    const std::string svg = out.str();
    // The view box adds 100 units on each side of the 1000-unit square: it starts at 0 - 100 and
    // spans 1000 + 2 * 100, printed with two significant digits. The negative y scale makes y grow
    // upwards.
    EXPECT_EQ(svg.substr(0, svg.find('\n')),
              "<svg xmlns=\"http://www.w3.org/2000/svg\" height=\"400\" width=\"400\" "
              "viewBox=\" -1e+02 -1e+02 1.2e+03 1.2e+03\" transform=\"translate(0, 400) "
              "scale(1,-1) \" version=\"1.1\">");
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");

    if (!regtest::haveScipy()) GTEST_SKIP() << "numpy is not installed";
    ct_test::WorkDir dir("tsvg", false, false);
    ct_test::write_file(dir.file("drawing.svg"), svg);
    std::vector<std::vector<double>> triangles;
    for (uint64_t i = 0; i < d.NumTriangles(); ++i) {
        const DTriangle* t = d.GetTriangle(i);
        triangles.push_back({t->vertex[0]->x, t->vertex[0]->y, t->vertex[1]->x, t->vertex[1]->y,
                             t->vertex[2]->x, t->vertex[2]->y});
    }
    regtest::writeRows(dir.file("triangles.txt"), triangles);
    std::string output;
    EXPECT_EQ(
        regtest::runReference("check_svg.py", {dir.file("drawing.svg"), dir.file("triangles.txt")},
                              dir, output),
        0)
        << output;
}
