#pragma once
// Delaunay triangulation on the quad-edge structure: sites inserted one at a
// time into a quadrilateral of four corners, connected to the corners of the
// face holding them, suspect edges swapped until every edge passes the
// in-circle test. Origins point to the caller's points, which must outlive
// the triangulation. One thread uses the module at a time.

#include <cstdint>
#include <list>
#include <ostream>

#include "math/point2d.hpp"

namespace math {

struct QuadEdge;

// Quad-edge identifiers, shared by every triangulation; reset to 0 when one
// is constructed or destroyed.
extern uint32_t gQEdgeID;
// What Org2d and Dest2d return for an unset origin.
extern const Point2d NullPoint;

// One of the four directed edges of a quad-edge.
struct Edge {
    int8_t rotation = 0;        // position inside its quad-edge
    Edge* onextLink = nullptr;  // next edge counter-clockwise around the origin
    Point2d* origin = nullptr;  // not owned; null for dual edges

    Edge* Rot() { return &Quad()[(rotation + 1) & 3]; }
    Edge* invRot() { return &Quad()[(rotation + 3) & 3]; }
    Edge* Sym() { return &Quad()[(rotation + 2) & 3]; }
    Edge* Onext() { return onextLink; }
    Edge* Oprev() { return Rot()->Onext()->Rot(); }
    Edge* Dnext() { return Sym()->Onext()->Sym(); }
    Edge* Dprev() { return invRot()->Onext()->invRot(); }
    Edge* Lnext() { return invRot()->Onext()->Rot(); }
    Edge* Lprev() { return Onext()->Sym(); }
    Edge* Rnext() { return Rot()->Onext()->invRot(); }
    Edge* Rprev() { return Sym()->Onext(); }
    Point2d* Org() { return origin; }
    Point2d* Dest() { return Sym()->origin; }
    const Point2d& Org2d() const;
    const Point2d& Dest2d() const;
    void EndPoints(Point2d* o, Point2d* d);
    QuadEdge* QEdge();
    uint32_t QEdgeId() const;

  private:
    Edge* Quad() { return this - rotation; }
    const Edge* Quad() const { return this - rotation; }
};

struct QuadEdge {
    Edge edges[4];  // 0 an edge, 2 its reverse, 1 and 3 the duals
    uint32_t id;

    QuadEdge();
};

double TriArea(const Point2d& a, const Point2d& b, const Point2d& c);
bool InCircle(const Point2d& a, const Point2d& b, const Point2d& c, const Point2d& d);
bool Ccw(const Point2d& a, const Point2d& b, const Point2d& c);
bool LeftOf(const Point2d& x, const Edge* e);
bool RightOf(const Point2d& x, const Edge* e);
bool OnEdge(const Point2d& x, const Edge* e);

// A new quad-edge (owned by the caller), its position-0 edge.
Edge* MakeEdge();
void Splice(Edge* a, Edge* b);
Edge* Connect(Edge* a, Edge* b);
void Swap(Edge* e);

std::ostream& operator<<(std::ostream& out, const Edge& e);
std::ostream& operator<<(std::ostream& out, const QuadEdge& q);

class QEDelaunay {
  public:
    // The corners of a convex quadrilateral, counter-clockwise.
    QEDelaunay(Point2d* p0, Point2d* p1, Point2d* p2, Point2d* p3);
    ~QEDelaunay();
    QEDelaunay(const QEDelaunay&) = delete;
    QEDelaunay& operator=(const QEDelaunay&) = delete;

    uint64_t NumEdges() const { return edgeList.size(); }
    // Indexed access is not provided: always null.
    QuadEdge* GetEdge(uint64_t i) const;
    // An edge of the face holding x.
    Edge* Locate(const Point2d& x);
    // Inserts the site x (pointer kept). A site equal to a vertex, or not
    // strictly inside the corner quadrilateral, is ignored.
    void InsertSite(Point2d* x);
    void DeleteEdge(Edge* e);
    const std::list<QuadEdge*>& Edges() const { return edgeList; }

  private:
    bool InsideCorners(const Point2d& x) const;

    std::list<QuadEdge*> edgeList;
    Point2d* corners[4];
};

std::ostream& operator<<(std::ostream& out, const QEDelaunay& d);

}  // namespace math
