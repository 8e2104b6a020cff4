// Quad-edge Delaunay triangulation: edge algebra, predicates, construction,
// location and insertion.

#include "math/qedelaunay.hpp"

#include <cmath>
#include <cstddef>
#include <limits>

namespace math {

// Builds a Delaunay triangulation by adding points one at a time inside a quadrilateral of four
// corners. Each undirected edge is a block of four linked directed edges, and Splice is the step
// that rewires their rings. InsertSite finds the enclosing triangle with Locate, joins its corners
// to the new point, then swaps edges until the circle test holds. The triangulation owns the edge
// blocks through edgeList, but keeps plain pointers to the points, which must outlive it. Edge ids
// come from a global counter that the constructor and destructor reset.
uint32_t gQEdgeID = 0;
const Point2d NullPoint{std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::quiet_NaN()};

const Point2d& Edge::Org2d() const {
    return origin ? *origin : NullPoint;
}

const Point2d& Edge::Dest2d() const {
    // The opposite direction lies two rotations away, wrapping within the block: rotation 3 leads
    // to (3 + 2) & 3 = 1.
    const Edge* sym = &Quad()[(rotation + 2) & 3];
    return sym->origin ? *sym->origin : NullPoint;
}

void Edge::EndPoints(Point2d* o, Point2d* d) {
    origin = o;
    Sym()->origin = d;
}

QuadEdge* Edge::QEdge() {
    return reinterpret_cast<QuadEdge*>(Quad());
}

uint32_t Edge::QEdgeId() const {
    return reinterpret_cast<const QuadEdge*>(Quad())->id;
}

// QEdge and QEdgeId cast the address of the first edge to the whole block, which works only while
// edges is the first member.
static_assert(offsetof(QuadEdge, edges) == 0, "an edge finds its quad-edge by its rotation");

QuadEdge::QuadEdge() : id(++gQEdgeID) {
    for (int k = 0; k < 4; ++k) edges[k].rotation = static_cast<int8_t>(k);
    // A new edge is alone at both ends, so edges 0 and 2 are their own successors. Edges 1 and 3
    // point to each other because the same face lies on both sides.
    edges[0].onextLink = &edges[0];
    edges[1].onextLink = &edges[3];
    edges[2].onextLink = &edges[2];
    edges[3].onextLink = &edges[1];
}

double TriArea(const Point2d& a, const Point2d& b, const Point2d& c) {
    // Twice the signed area, positive for a counterclockwise turn: (0, 0), (1, 0), (0, 1) gives 1.
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

bool InCircle(const Point2d& a, const Point2d& b, const Point2d& c, const Point2d& d) {
    // Expects a, b, c in counterclockwise order; true means d lies strictly inside their circle.
    // Four points on one circle give 0 in exact arithmetic, hence false, so ties cause no swap.
    return (a.x * a.x + a.y * a.y) * TriArea(b, c, d) - (b.x * b.x + b.y * b.y) * TriArea(a, c, d) +
               (c.x * c.x + c.y * c.y) * TriArea(a, b, d) -
               (d.x * d.x + d.y * d.y) * TriArea(a, b, c) >
           0;
}

bool Ccw(const Point2d& a, const Point2d& b, const Point2d& c) {
    return TriArea(a, b, c) > 0;
}

bool LeftOf(const Point2d& x, const Edge* e) {
    return Ccw(x, e->Org2d(), e->Dest2d());
}

bool RightOf(const Point2d& x, const Edge* e) {
    return Ccw(x, e->Dest2d(), e->Org2d());
}

bool OnEdge(const Point2d& x, const Edge* e) {
    const Point2d& o = e->Org2d();
    const Point2d& d = e->Dest2d();
    double t1 = (x - o).norm();
    double t2 = (x - d).norm();
    if (t1 < 1e-6 || t2 < 1e-6) return true;
    double len = (o - d).norm();
    // Also rejects an edge of zero length, so the division below has a nonzero divisor.
    if (t1 > len || t2 > len) return false;
    double dist = std::fabs((d.y - o.y) * x.x - (d.x - o.x) * x.y + o.y * d.x - d.y * o.x) /
                  std::sqrt((d.y - o.y) * (d.y - o.y) + (d.x - o.x) * (d.x - o.x));
    return dist < 1e-6;
}

Edge* MakeEdge() {
    return &(new QuadEdge)->edges[0];
}

void Splice(Edge* a, Edge* b) {
    // All links are read before the first write, because alpha and beta are reached through the
    // very links being replaced. The exchange joins two separate rings or splits a shared one, and
    // repeating it undoes it.
    Edge* alpha = a->Onext()->Rot();
    Edge* beta = b->Onext()->Rot();
    Edge* aNext = a->Onext();
    Edge* bNext = b->Onext();
    Edge* alphaNext = alpha->Onext();
    Edge* betaNext = beta->Onext();
    a->onextLink = bNext;
    b->onextLink = aNext;
    alpha->onextLink = betaNext;
    beta->onextLink = alphaNext;
}

// Adds an edge from the end of a to the start of b across their common left face. The caller must
// put the new block in edgeList, or it is never freed.
Edge* Connect(Edge* a, Edge* b) {
    Edge* e = MakeEdge();
    e->EndPoints(a->Dest(), b->Org());
    Splice(e, a->Lnext());
    Splice(e->Sym(), b);
    return e;
}

void Swap(Edge* e) {
    Edge* a = e->Oprev();
    Edge* b = e->Sym()->Oprev();
    // The first two splices detach the edge and the next two attach it across the other diagonal
    // of the surrounding quadrilateral. The block is reused, so its id and its place in edgeList
    // stay valid.
    Splice(e, a);
    Splice(e->Sym(), b);
    Splice(e, a->Lnext());
    Splice(e->Sym(), b->Lnext());
    e->EndPoints(a->Dest(), b->Dest());
}

QEDelaunay::QEDelaunay(Point2d* p0, Point2d* p1, Point2d* p2, Point2d* p3)
    : corners{p0, p1, p2, p3} {
    gQEdgeID = 0;
    Edge* ea = MakeEdge();
    ea->EndPoints(p0, p1);
    edgeList.push_back(ea->QEdge());
    Edge* eb = MakeEdge();
    eb->EndPoints(p1, p2);
    edgeList.push_back(eb->QEdge());
    Edge* ec = MakeEdge();
    ec->EndPoints(p2, p3);
    edgeList.push_back(ec->QEdge());
    Edge* ed = MakeEdge();
    ed->EndPoints(p3, p0);
    edgeList.push_back(ed->QEdge());
    Splice(ea->Sym(), eb);
    Splice(eb->Sym(), ec);
    Splice(ec->Sym(), ed);
    Splice(ed->Sym(), ea);
    // Takes diagonal p3-p1 if p1 lies inside the circle through p2, p3 and p0, otherwise p2-p0.
    Edge* diagonal = InCircle(*p2, *p3, *p0, *p1) ? Connect(ec, eb) : Connect(eb, ea);
    edgeList.push_back(diagonal->QEdge());
}

QEDelaunay::~QEDelaunay() {
    for (QuadEdge* q : edgeList) delete q;
    gQEdgeID = 0;
}

QuadEdge* QEDelaunay::GetEdge(uint64_t) const {
    return nullptr;
}

void QEDelaunay::DeleteEdge(Edge* e) {
    // Both ends must leave their rings before the block is freed, or neighbours would keep links
    // into deleted memory. The pointer e is invalid afterwards.
    Splice(e, e->Oprev());
    Splice(e->Sym(), e->Sym()->Oprev());
    QuadEdge* q = e->QEdge();
    edgeList.remove(q);
    delete q;
}

Edge* QEDelaunay::Locate(const Point2d& x) {
    Edge* e = &edgeList.front()->edges[0];
    for (;;) {
        if (x == e->Org2d() || x == e->Dest2d() || OnEdge(x, e)) return e;
        // Keeps x on or to the left of the current edge. When x is right of both Onext and Dprev,
        // the triangle on the left of e holds it.
        if (RightOf(x, e))
            e = e->Sym();
        else if (!RightOf(x, e->Onext()))
            e = e->Onext();
        else if (!RightOf(x, e->Dprev()))
            e = e->Dprev();
        else
            return e;
    }
}

bool QEDelaunay::InsideCorners(const Point2d& x) const {
    for (int i = 0; i < 4; ++i) {
        const Point2d& a = *corners[i];
        const Point2d& b = *corners[(i + 1) % 4];
        // Requires the corners in counterclockwise order. Equal neighbouring corners fail here
        // too, before the division by their distance.
        if (!Ccw(x, a, b)) return false;
        double len = (b - a).norm();
        double dist =
            std::fabs((b.y - a.y) * x.x - (b.x - a.x) * x.y + a.y * b.x - b.y * a.x) / len;
        if (dist < 1e-6) return false;
    }
    return true;
}

void QEDelaunay::InsertSite(Point2d* x) {
    // Outside the corners the location walk would not end.
    if (!InsideCorners(*x)) return;
    Edge* e = Locate(*x);
    if (*x == e->Org2d() || *x == e->Dest2d()) return;
    if (OnEdge(*x, e)) {
        // Steps back first because the edge under the point is about to be freed; Onext of the new
        // e is that edge. Its removal merges two triangles into one face.
        e = e->Oprev();
        DeleteEdge(e->Onext());
    }
    Edge* base = MakeEdge();
    edgeList.push_back(base->QEdge());
    base->EndPoints(e->Org(), x);
    Splice(base, e);
    Edge* first = base;
    // Joins each remaining corner of the enclosing face to x, ending when the walk is back at the
    // first spoke.
    do {
        base = Connect(e, base->Sym());
        edgeList.push_back(base->QEdge());
        e = base->Oprev();
    } while (e->Lnext() != first);
    for (;;) {
        Edge* t = e->Oprev();
        if (RightOf(t->Dest2d(), e) && InCircle(e->Org2d(), t->Dest2d(), e->Dest2d(), *x)) {
            Swap(e);
            // The swap exposes a new outer edge, which has to be tested in turn before moving on
            // round x.
            e = e->Oprev();
        } else if (e->Onext() == first) {
            return;
        } else {
            e = e->Onext()->Lprev();
        }
    }
}

std::ostream& operator<<(std::ostream& out, const Edge& e) {
    const Edge* next = e.onextLink;
    return out << "  (id: " << e.QEdgeId() << ") " << e.Org2d() << "->" << e.Dest2d()
               << " next(id: " << next->QEdgeId() << " " << next->Org2d() << ")";
}

std::ostream& operator<<(std::ostream& out, const QuadEdge& q) {
    return out << "\n " << 0 << ": " << q.edges[0] << "\n " << 2 << ": " << q.edges[2] << "\n";
}

std::ostream& operator<<(std::ostream& out, const QEDelaunay& d) {
    out << "NumEdges: " << d.NumEdges() << "\n";
    for (uint64_t i = 0; i < d.NumEdges(); ++i) {
        const QuadEdge* q = d.GetEdge(i);
        if (q)
            out << *q;
        else
            out << "NULL";
    }
    return out;
}

}  // namespace math
