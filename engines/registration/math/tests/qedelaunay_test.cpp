// Quad-edge Delaunay triangulation: edge algebra, construction, insertion
// counts, refusals, text, and the same edges as the incremental triangulation.

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "math/delaunay.hpp"
#include "math/qedelaunay.hpp"

using math::Edge;
using math::Point2d;
using math::QEDelaunay;

namespace {

using EdgeSet = std::set<std::pair<const Point2d*, const Point2d*>>;

// Orders the two ends by address, so an edge gives the same key whichever end it is met from.
// Addresses identify points here, so sets can be compared only between triangulations built on the
// same Point2d objects.
std::pair<const Point2d*, const Point2d*> Undirected(const Point2d* a, const Point2d* b) {
    return a < b ? std::make_pair(a, b) : std::make_pair(b, a);
}

// Takes the two ends of an undirected edge from directed edges 0 and 2. The set would merge two
// quad-edges joining the same points, so the tests check NumEdges separately.
EdgeSet EdgesOf(const QEDelaunay& d) {
    EdgeSet edges;
    for (const math::QuadEdge* q : d.Edges())
        edges.insert(Undirected(q->edges[0].origin, q->edges[2].origin));
    return edges;
}

}  // namespace

TEST(QuadEdge, AlgebraReturnsToTheStart) {
    Point2d a(0, 0), b(1, 0), c(0, 1), d(1, 1);
    // The constructor takes the corners in order round the quadrilateral, hence d before c: (0,0),
    // (1,0), (1,1), (0,1).
    QEDelaunay tri(&a, &b, &d, &c);
    for (const math::QuadEdge* q : tri.Edges()) {
        for (int r = 0; r < 4; ++r) {
            // The cast is needed because Edges() is read through const pointers; the test writes
            // nothing through e.
            Edge* e = const_cast<Edge*>(&q->edges[r]);
            EXPECT_EQ(e->Sym()->Sym(), e);
            EXPECT_EQ(e->Rot()->Rot()->Rot()->Rot(), e);
            EXPECT_EQ(e->Rot()->invRot(), e);
            EXPECT_EQ(e->Oprev()->Onext(), e);
            EXPECT_EQ(e->Onext()->Oprev(), e);
            EXPECT_EQ(e->Lnext()->Lprev(), e);
            EXPECT_EQ(e->QEdge(), q);
            EXPECT_EQ(e->QEdgeId(), q->id);
        }
        EXPECT_EQ(const_cast<Edge&>(q->edges[0]).Dest(), q->edges[2].origin);
    }
}

TEST(QEDelaunay, DiagonalOfTheInitialQuadrilateral) {
    struct Case {
        Point2d c[4];
        int from, to;
    };
    // The circle through p0, p2 and p3 has centre (5, 5) and squared radius 50 in all three cases.
    // The squared distance of p1 is 50, then 25 + 36 = 61, then 1 + 9 = 10, and only the last one
    // turns the diagonal to p3 -> p1.
    const Case cases[] = {
        {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 2, 0},    // co-circular: p2 -> p0
        {{{0, 0}, {10, -1}, {10, 10}, {-3, 10}}, 2, 0},  // p1 outside the circle
        {{{0, 0}, {6, 2}, {10, 10}, {0, 10}}, 3, 1},     // p1 inside the circle
    };
    for (const Case& c : cases) {
        // The constructor takes pointers and the checks below compare addresses, so the corners
        // are copied to an array that lives as long as d.
        Point2d p[4] = {c.c[0], c.c[1], c.c[2], c.c[3]};
        QEDelaunay d(&p[0], &p[1], &p[2], &p[3]);
        ASSERT_EQ(d.NumEdges(), 5u);
        // The four sides come first and the diagonal last, so it is at the back with id 5; ids
        // start at 1.
        const math::QuadEdge* diagonal = d.Edges().back();
        EXPECT_EQ(diagonal->edges[0].origin, &p[c.from]);
        EXPECT_EQ(diagonal->edges[2].origin, &p[c.to]);
        EXPECT_EQ(diagonal->id, 5u);
        EXPECT_EQ(d.Edges().front()->id, 1u);
    }
}

TEST(QEDelaunay, InsertionCounts) {
    struct Case {
        const char* name;
        std::vector<Point2d> sites;
        uint64_t edges;
    };
    // Counts start from 5. A site inside a triangle is joined to its 3 corners, giving 8; one on
    // the diagonal removes it and is joined to 4 corners, 5 - 1 + 4 = 8. Sites that are refused or
    // merged with a vertex leave the count as it was.
    const Case cases[] = {
        {"inside a triangle", {{2, 5}}, 8},
        {"on the interior diagonal", {{5, 5}}, 8},  // -1 +4
        {"within the tolerance of a corner", {{10, 10 - 5e-7}}, 5},
        {"a vertex twice", {{2, 5}, {2 + 1e-7, 5}}, 8},
        {"outside the corners", {{20, 3}}, 5},
        {"on an outer edge", {{5, 0}}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Point2d p[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
        std::vector<Point2d> sites = c.sites;
        QEDelaunay d(&p[0], &p[1], &p[2], &p[3]);
        testing::internal::CaptureStderr();
        for (Point2d& s : sites) d.InsertSite(&s);
        // Refused and repeated sites must leave stderr empty as well as the count unchanged.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(d.NumEdges(), c.edges);
    }
    // On the diagonal the diagonal itself is gone: its quad-edge was number 5.
    Point2d p[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    Point2d centre(5, 5);
    QEDelaunay d(&p[0], &p[1], &p[2], &p[3]);
    d.InsertSite(&centre);
    // This also requires that the number of a removed quad-edge is not given to one of the new
    // edges.
    for (const math::QuadEdge* q : d.Edges()) EXPECT_NE(q->id, 5u);
    EXPECT_EQ(EdgesOf(d).count(Undirected(&p[0], &p[2])), 0u);
}

TEST(QEDelaunay, TextListsNoQuadEdges) {
    Point2d p[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    QEDelaunay d(&p[0], &p[1], &p[2], &p[3]);
    std::ostringstream out;
    out << d;
    EXPECT_EQ(out.str(), "NumEdges: 5\nNULLNULLNULLNULLNULL");
    std::ostringstream edge;
    edge << *d.Edges().front();
    EXPECT_EQ(edge.str(),
              "\n 0:   (id: 1) (0, 0)->(10, 0) next(id: 5 (0, 0))\n 2:   (id: 1) (10, 0)->(0, 0) "
              "next(id: 2 (10, 0))\n");
}

TEST(QEDelaunay, RandomSitesGiveTheIncrementalTriangulationsEdges) {
    constexpr int kSites = 10000;
    // Sized once, because both triangulations are handed pointers into this vector and a
    // reallocation would leave them dangling.
    std::vector<Point2d> pts(kSites + 4);
    pts[0] = {0, 0};
    pts[1] = {1000, 0};
    pts[2] = {1000, 1000};
    pts[3] = {0, 1000};
    std::mt19937_64 rng(52);
    // The range keeps sites off the outer edges of the 1000 x 1000 square, where an insertion adds
    // nothing.
    std::uniform_real_distribution<double> u(1, 999);
    for (int i = 4; i < kSites + 4; ++i) pts[i] = {u(rng), u(rng)};

    QEDelaunay qe(&pts[0], &pts[1], &pts[2], &pts[3]);
    math::Delaunay inc(&pts[0], &pts[1], &pts[2], &pts[3]);
    for (int i = 4; i < kSites + 4; ++i) {
        qe.InsertSite(&pts[i]);
        inc.InsertSite(&pts[i]);
    }
    // An inner edge is met once from each of its two triangles; the set keeps it once.
    EdgeSet incremental;
    for (uint64_t i = 0; i < inc.NumTriangles(); ++i) {
        const math::DTriangle* t = inc.GetTriangle(i);
        for (int k = 0; k < 3; ++k)
            incremental.insert(Undirected(t->vertex[k], t->vertex[(k + 1) % 3]));
    }
    // Each accepted site adds 3 edges net, so 3 * 10000 + 5 = 30005. A site dropped by either
    // triangulation would show here or in the comparison of the sets.
    EXPECT_EQ(qe.NumEdges(), uint64_t(3 * kSites + 5));
    EXPECT_TRUE(EdgesOf(qe) == incremental);
}
