// Incremental Delaunay triangulation: construction, location, insertion by
// splitting and recursive flips, the consistency checks and the text output.

#include "math/delaunay.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <new>
#include <type_traits>

namespace math {

const double EPS = 2.220446049250313e-16;
const Point2d nanPoint{std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::quiet_NaN()};

namespace {

// Triangle count from which location starts near the site, the steps
// walked from the last hit before that, the longest walk from there, and
// the number of location grids.
constexpr uint64_t kNearFrom = 1000;
constexpr uint64_t kShortWalk = 8;
constexpr int kNearSteps = 4096;
constexpr size_t kNearLevels = 12;

// Orientation of p, q, r: positive when they turn counter-clockwise.
inline double Orient(const Point2d& p, const Point2d& q, const Point2d& r) {
    return (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x);
}

inline double Norm2(const Point2d& p) {
    return p.x * p.x + p.y * p.y;
}

// Positive when d lies strictly inside the circle through a, b, c (a, b, c
// counter-clockwise).
inline double InCircleDet(const Point2d& a, const Point2d& b, const Point2d& c, const Point2d& d) {
    return Norm2(a) * Orient(b, c, d) - Norm2(b) * Orient(a, c, d) + Norm2(c) * Orient(a, b, d) -
           Norm2(d) * Orient(a, b, c);
}

// The checks of the triangulations changed on this thread: quick while a
// QuickChecks lives (see the header).
struct CheckMode {
    int quick = 0;
    bool doubt = false;
};
thread_local CheckMode mode;

void Report(const char* what, int check, const DTriangle* t) {
    if (mode.quick) {
        mode.doubt = true;
        return;
    }
    std::cerr << what << check << " " << *t << std::endl;
}

}  // namespace

// ---------------------------------------------------------------------------
// DTriangle

DTriangle::DTriangle(Point2d* a, Point2d* b, Point2d* c, uint64_t id)
    : index(id), vertex{a, b, c}, neighbor{nullptr, nullptr, nullptr} {
    if (*a == *b || *b == *c || *c == *a) Report("Bad Triangle: ", 135, this);
}

Point2d* DTriangle::Opposite(const DTriangle* t) const {
    for (int i = 0; i < 3; ++i)
        if (neighbor[i] == t) return vertex[i];
    return nullptr;
}

Point2d DTriangle::Opposite2d(const DTriangle* t) const {
    const Point2d* p = Opposite(t);
    return p ? *p : nanPoint;
}

bool DTriangle::IsValid(int i) const {
    const DTriangle* n = neighbor[i];
    if (!n) return true;
    const Point2d& p0 = *vertex[0];
    const Point2d* p1 = vertex[1];
    const Point2d* p2 = vertex[2];
    if (!(Orient(p0, *p1, *p2) > 0)) std::swap(p1, p2);
    Point2d d = n->Opposite2d(this);
    double det = InCircleDet(p0, *p1, *p2, d);
    return det <= 0 || std::isnan(det);
}

uint64_t DTriangle::AdjacentIndex(const DTriangle* t) const {
    if (neighbor[1] == t) return 1;
    if (neighbor[2] == t) return 2;
    return 0;
}

void DTriangle::Swap(const DTriangle* oldT, DTriangle* newT) {
    for (DTriangle*& n : neighbor)
        if (n == oldT) n = newT;
}

int DTriangle::OnEdge(const Point2d& p) const {
    if (IsOnEdge(p, *vertex[0], *vertex[1])) return 2;
    if (IsOnEdge(p, *vertex[1], *vertex[2])) return 0;
    if (IsOnEdge(p, *vertex[2], *vertex[0])) return 1;
    return -1;
}

bool DTriangle::Inside(const Point2d& p) const {
    return PointInTriangle(*vertex[0], *vertex[1], *vertex[2], p);
}

void DTriangle::Print() const {
    std::cout << *this << std::endl;
}

std::ostream& operator<<(std::ostream& out, const DTriangle& t) {
    out << t.index << ": ";
    for (int i = 0; i < 3; ++i) {
        if (t.vertex[i])
            out << *t.vertex[i] << "->";
        else
            out << "(NULL, NULL)->";
        if (t.neighbor[i])
            out << t.neighbor[i]->index << " ";
        else
            out << "none ";
    }
    return out;
}

// ---------------------------------------------------------------------------
// Free functions

bool IsOnEdge(const Point2d& p, const Point2d& a, const Point2d& b) {
    double d1 = (p - a).norm();
    double d2 = (p - b).norm();
    if (d1 < EPS || d2 < EPS) return true;
    double ab = (a - b).norm();
    if (d1 > ab || d2 > ab) return false;
    double dist = std::fabs((b.y - a.y) * p.x - (b.x - a.x) * p.y + a.y * b.x - b.y * a.x) /
                  std::sqrt((b.y - a.y) * (b.y - a.y) + (b.x - a.x) * (b.x - a.x));
    return dist < EPS;
}

bool PointInTriangle(const Point2d& a, const Point2d& b, const Point2d& c, const Point2d& p) {
    auto s = [](const Point2d& u, const Point2d& v, const Point2d& w) {
        return (u.x - w.x) * (v.y - w.y) - (v.x - w.x) * (u.y - w.y);
    };
    bool b1 = s(p, a, b) < 0;
    bool b2 = s(p, b, c) < 0;
    bool b3 = s(p, c, a) < 0;
    return b1 == b2 && b2 == b3;
}

void ValidateNeighbor(const DTriangle* t, int i) {
    const DTriangle* n = t->neighbor[i];
    if (!n) return;
    const Point2d* first = t->vertex[(i + 1) % 3];
    const Point2d* second = t->vertex[(i + 2) % 3];
    // Slot of n that refers back, and the two corners of n on that edge.
    static const int kChecks[3][2] = {{637, 643}, {653, 659}, {671, 677}};
    for (int s = 0; s < 3; ++s) {
        if (n->neighbor[s] != t) continue;
        const Point2d* c1 = n->vertex[(s + 1) % 3];
        const Point2d* c2 = n->vertex[(s + 2) % 3];
        if (first != c1 && first != c2) Report("Validate Neighbor: ", kChecks[s][0], t);
        if (second != c1 && second != c2) Report("Validate Neighbor: ", kChecks[s][1], t);
        return;
    }
    Report("Validate Neighbor: ", 682, t);
}

void ValidateTriangle(const DTriangle* t) {
    if (!(Orient(*t->vertex[0], *t->vertex[1], *t->vertex[2]) > 0))
        Report("Validate Triangle: ", 692, t);
    const DTriangle* const* n = t->neighbor;
    if ((n[0] && (n[0] == n[1] || n[0] == n[2])) || (n[1] && n[1] == n[2]))
        Report("Validate Triangle: ", 700, t);
    const Point2d* const* v = t->vertex;
    if (v[0] == v[1] || v[1] == v[2] || v[2] == v[0]) Report("Validate Triangle: ", 707, t);
    for (int i = 0; i < 3; ++i) ValidateNeighbor(t, i);
}

namespace {

// True when ValidateTriangle(t) has nothing to report; the checks of every
// change run this first and the full check, with its messages, only when
// it fails.
inline bool Sound(const DTriangle* t) {
    const Point2d* const* v = t->vertex;
    if (!(Orient(*v[0], *v[1], *v[2]) > 0)) return false;
    const DTriangle* const* n = t->neighbor;
    if ((n[0] && (n[0] == n[1] || n[0] == n[2])) || (n[1] && n[1] == n[2])) return false;
    if (v[0] == v[1] || v[1] == v[2] || v[2] == v[0]) return false;
    for (int i = 0; i < 3; ++i) {
        const DTriangle* u = n[i];
        if (!u) continue;
        int s = 0;
        while (s < 3 && u->neighbor[s] != t) ++s;
        if (s == 3) return false;
        const Point2d* c1 = u->vertex[(s + 1) % 3];
        const Point2d* c2 = u->vertex[(s + 2) % 3];
        const Point2d* first = v[(i + 1) % 3];
        const Point2d* second = v[(i + 2) % 3];
        if ((first != c1 && first != c2) || (second != c1 && second != c2)) return false;
    }
    return true;
}

inline void Check(const DTriangle* t) {
    if (mode.quick) {
        if (!(Orient(*t->vertex[0], *t->vertex[1], *t->vertex[2]) > 0)) mode.doubt = true;
        return;
    }
    if (!Sound(t)) ValidateTriangle(t);
}

}  // namespace

namespace {

// The corner of t's neighbour i opposite t, or null (as Opposite).
inline const Point2d* FarCorner(const DTriangle* t, int i) {
    const DTriangle* n = t->neighbor[i];
    if (!n) return nullptr;
    if (n->neighbor[0] == t) return n->vertex[0];
    if (n->neighbor[1] == t) return n->vertex[1];
    if (n->neighbor[2] == t) return n->vertex[2];
    return nullptr;
}

// DTriangle::IsValid(i) for t of orientation o, inlined for the flips: the
// same arithmetic on the same corners, so the same answers. No opposite
// corner gives NaN there, so legal.
inline bool Legal(const DTriangle* t, const Point2d* far, double o) {
    if (!far) return true;
    const Point2d& p0 = *t->vertex[0];
    const Point2d* p1 = t->vertex[1];
    const Point2d* p2 = t->vertex[2];
    if (!(o > 0)) std::swap(p1, p2);
    const double det = InCircleDet(p0, *p1, *p2, *far);
    return det <= 0 || std::isnan(det);
}

inline double OrientOf(const DTriangle* t) {
    return Orient(*t->vertex[0], *t->vertex[1], *t->vertex[2]);
}

// Swaps the diagonal of t and its neighbour i, u; t keeps corner i and its
// slot i, and the neighbour slot of u that pointed to t comes back as q.
inline void Flip(DTriangle* t, int i, DTriangle* u, int q) {
    const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
    const int q1 = (q + 1) % 3, q2 = (q + 2) % 3;
    DTriangle* tOuter = t->neighbor[i1];
    t->neighbor[i] = u->neighbor[q1];
    u->vertex[q2] = t->vertex[i];
    t->vertex[i2] = u->vertex[q];
    if (t->neighbor[i]) t->neighbor[i]->Swap(u, t);
    u->neighbor[q] = tOuter;
    if (tOuter) tOuter->Swap(t, u);
    t->neighbor[i1] = u;
    u->neighbor[q1] = t;
}

void Legalize(DTriangle* t, int i) {
    const Point2d* far = FarCorner(t, i);
    if (Legal(t, far, far ? OrientOf(t) : 0.0)) return;
    DTriangle* u = t->neighbor[i];
    const int q = static_cast<int>(u->AdjacentIndex(t));
    Flip(t, i, u, q);
    Check(t);
    Check(u);
    Legalize(t, i);
    Legalize(u, (q + 2) % 3);
    Check(t);
    Check(u);
}

// Legalize under quick checks. Every state a triangle takes is checked
// when it is made (by the split or the flip that makes it), and a failed
// check only raises the sticky doubt, so a check of a state already checked
// changes nothing: the orientation that the legality test needs is the
// check of t's state on entry, and the checks after the recursion go.
void LegalizeQuick(DTriangle* t, int i) {
    const double o = OrientOf(t);
    if (!(o > 0)) mode.doubt = true;
    if (Legal(t, FarCorner(t, i), o)) return;
    DTriangle* u = t->neighbor[i];
    const int q = static_cast<int>(u->AdjacentIndex(t));
    Flip(t, i, u, q);
    if (!(OrientOf(u) > 0)) mode.doubt = true;
    LegalizeQuick(t, i);
    LegalizeQuick(u, (q + 2) % 3);
}

}  // namespace

void LeagalizeEdge(DTriangle* t, int i) {
    if (mode.quick)
        LegalizeQuick(t, i);
    else
        Legalize(t, i);
}

// ---------------------------------------------------------------------------
// Delaunay

void Delaunay::Reserve(uint64_t sites) {
    const size_t count = size_t(2 * sites);
    triangles.reserve(triangles.size() + count);
    if (count <= blockLeft) return;
    // The slots left in the current block stay unused.
    const size_t bytes = sizeof(DTriangle) * count;
    char* block = static_cast<char*>(::operator new(bytes));
    blocks.push_back(block);
    blockNext = reinterpret_cast<DTriangle*>(block);
    blockLeft = count;
    const int64_t pages = int64_t((bytes + 4095) / 4096);
#pragma omp parallel for schedule(static) if (pages > 256)
    for (int64_t k = 0; k < pages; ++k) block[size_t(k) * 4096] = 0;
}

DTriangle* Delaunay::NewTriangle(Point2d* a, Point2d* b, Point2d* c) {
    if (blockLeft == 0) {
        // Blocks grow with the triangulation, up to 64k triangles.
        blockLeft = std::min<size_t>(size_t(1) << 16, std::max<size_t>(64, triangles.size()));
        blocks.push_back(::operator new(sizeof(DTriangle) * blockLeft));
        blockNext = static_cast<DTriangle*>(blocks.back());
    }
    DTriangle* t = new (blockNext++) DTriangle(a, b, c, nextIndex++);
    --blockLeft;
    triangles.push_back(t);
    return t;
}

Delaunay::Delaunay(Point2d* p0, Point2d* p1, Point2d* p2, Point2d* p3) {
    double det = InCircleDet(*p0, *p1, *p2, *p3);
    DTriangle* t0;
    DTriangle* t1;
    if (det < 0) {
        t0 = NewTriangle(p0, p1, p2);
        t1 = NewTriangle(p0, p2, p3);
        t0->neighbor[1] = t1;
        t1->neighbor[2] = t0;
    } else {
        t0 = NewTriangle(p0, p1, p3);
        t1 = NewTriangle(p3, p1, p2);
        t0->neighbor[0] = t1;
        t1->neighbor[2] = t0;
    }
    Check(t0);
    Check(t1);
    lastTriangle = t0;
    const Point2d* corners[4] = {p0, p1, p2, p3};
    maxCorner = minCorner = *p0;
    for (const Point2d* c : corners) {
        maxCorner.x = std::max(maxCorner.x, c->x);
        maxCorner.y = std::max(maxCorner.y, c->y);
        minCorner.x = std::min(minCorner.x, c->x);
        minCorner.y = std::min(minCorner.y, c->y);
    }
}

QuickChecks::QuickChecks() : outerDoubt_(mode.doubt) {
    ++mode.quick;
    mode.doubt = false;
}

QuickChecks::~QuickChecks() {
    --mode.quick;
    mode.doubt = outerDoubt_ || mode.doubt;
}

bool QuickChecks::doubt() const {
    return mode.doubt;
}

bool Delaunay::Consistent() const {
    const int64_t n = int64_t(triangles.size());
    bool sound = true;
#pragma omp parallel for schedule(static) reduction(&& : sound) if (n > 8192)
    for (int64_t i = 0; i < n; ++i)
        sound = sound && (!triangles[size_t(i)] || Sound(triangles[size_t(i)]));
    return sound;
}

Delaunay::~Delaunay() {
    static_assert(std::is_trivially_destructible_v<DTriangle>);
    for (void* b : blocks) ::operator delete(b);
}

uint64_t Delaunay::GetIndex(const DTriangle* t) const {
    for (uint64_t i = 0; i < triangles.size(); ++i)
        if (triangles[i] == t) return i;
    return 0;
}

DTriangle* Delaunay::Locate(const Point2d& p) {
    uint64_t limit = triangles.size() > 1000 ? triangles.size() / 4 : 5;
    DTriangle* t = lastTriangle;
    if (!t) return LocateSimple(p);
    for (uint64_t steps = 0;; ++steps) {
        // The next triangle is one of the neighbours; a long walk waits on memory.
        for (const DTriangle* n : t->neighbor)
            if (n) __builtin_prefetch(n);
        if (t->Inside(p)) {
            lastTriangle = t;
            RememberNear(p, t);
            return t;
        }
        // A walk that goes on crosses the triangulation (scattered sites);
        // a triangle that holds p beyond doubt is the one it would reach,
        // found from the triangles seen near p.
        if (steps == kShortWalk && triangles.size() > kNearFrom)
            if (DTriangle* found = LocateNear(p)) {
                lastTriangle = found;
                RememberNear(p, found);
                return found;
            }
        if (steps > limit) {
            DTriangle* found = LocateSimple(p);
            if (found) RememberNear(p, found);
            return found;
        }
        if (t->neighbor[0] && Orient(*t->vertex[1], *t->vertex[2], p) <= 0)
            t = t->neighbor[0];
        else if (t->neighbor[1] && Orient(*t->vertex[2], *t->vertex[0], p) <= 0)
            t = t->neighbor[1];
        else if (t->neighbor[2])
            t = t->neighbor[2];
    }
}

namespace {

// Cell of p along one axis of a grid of `cells` cells over [low, high].
inline uint64_t CellOf(double v, double low, double high, uint64_t cells) {
    const double f = (v - low) / (high - low) * double(cells);
    if (!(f >= 0)) return 0;
    if (!(f < double(cells))) return cells - 1;
    return uint64_t(f);
}

// True when p is strictly left of u->v beyond any rounding of the
// orientation, in whichever order of the three points it is computed.
inline bool ClearlyLeft(const Point2d& p, const Point2d& u, const Point2d& v) {
    const double s = (p.x - v.x) * (u.y - v.y) - (u.x - v.x) * (p.y - v.y);
    const double d = std::max({std::fabs(u.x - v.x), std::fabs(u.y - v.y), std::fabs(p.x - v.x),
                               std::fabs(p.y - v.y), std::fabs(p.x - u.x), std::fabs(p.y - u.y)});
    return s > 1e-14 * d * d;
}

}  // namespace

DTriangle* Delaunay::LocateNear(const Point2d& p) {
    if (near.empty()) return nullptr;
    const size_t top = near.size() - 1;
    const uint64_t cells = uint64_t(1) << top;
    const uint64_t cx = CellOf(p.x, minCorner.x, maxCorner.x, cells);
    const uint64_t cy = CellOf(p.y, minCorner.y, maxCorner.y, cells);
    DTriangle* t = nullptr;
    for (size_t l = near.size(); l-- > 0 && !t;) {
        const size_t shift = top - l;
        t = near[l][((cy >> shift) << l) | (cx >> shift)];
    }
    if (!t) return nullptr;
    // A visibility walk, which ends on a Delaunay triangulation; the bound
    // only guards against rounding.
    for (int steps = 0;; ++steps) {
        if (steps > kNearSteps) return nullptr;
        const Point2d& a = *t->vertex[0];
        const Point2d& b = *t->vertex[1];
        const Point2d& c = *t->vertex[2];
        DTriangle* next;
        if (Orient(b, c, p) < 0)
            next = t->neighbor[0];
        else if (Orient(c, a, p) < 0)
            next = t->neighbor[1];
        else if (Orient(a, b, p) < 0)
            next = t->neighbor[2];
        else
            break;
        if (!next) return nullptr;
        for (const DTriangle* n : next->neighbor)
            if (n) __builtin_prefetch(n);
        t = next;
    }
    const Point2d& a = *t->vertex[0];
    const Point2d& b = *t->vertex[1];
    const Point2d& c = *t->vertex[2];
    if (ClearlyLeft(p, a, b) && ClearlyLeft(p, b, c) && ClearlyLeft(p, c, a)) return t;
    return nullptr;
}

void Delaunay::RememberNear(const Point2d& p, DTriangle* t) {
    // About two triangles per cell of the finest grid.
    while (near.size() < kNearLevels && (uint64_t(2) << (2 * near.size())) <= triangles.size())
        near.emplace_back(size_t(1) << (2 * near.size()), nullptr);
    if (near.empty()) return;
    const size_t top = near.size() - 1;
    const uint64_t cells = uint64_t(1) << top;
    const uint64_t cx = CellOf(p.x, minCorner.x, maxCorner.x, cells);
    const uint64_t cy = CellOf(p.y, minCorner.y, maxCorner.y, cells);
    for (size_t l = 0; l <= top; ++l) {
        const size_t shift = top - l;
        near[l][((cy >> shift) << l) | (cx >> shift)] = t;
    }
}

DTriangle* Delaunay::LocateSimple(const Point2d& p) {
    uint64_t n = triangles.size();
    for (uint64_t k = 0; k < n; ++k) {
        uint64_t pos = (k + scanStart) % n;
        DTriangle* t = triangles[pos];
        if (t && t->Inside(p)) {
            scanStart = pos;
            return t;
        }
    }
    return nullptr;
}

void Delaunay::InsertSite(Point2d* p) {
    DTriangle* t = Locate(*p);
    if (!t) {
        if (mode.quick)
            mode.doubt = true;
        else
            std::cerr << "InsertSite:: Could not find " << *p << std::endl;
        return;
    }
    int e = t->OnEdge(*p);
    if (*p == *t->vertex[0] || *p == *t->vertex[1] || *p == *t->vertex[2]) {
        if (mode.quick)
            mode.doubt = true;
        else
            std::cerr << "Duplicate point" << std::endl;
        return;
    }
    if (e >= 0)
        Split2(t, p);
    else
        Split3(t, p);
}

void Delaunay::Split3(DTriangle* t, Point2d* p) {
    Point2d* p0 = t->vertex[0];
    Point2d* p1 = t->vertex[1];
    Point2d* p2 = t->vertex[2];
    DTriangle* d0 = t->neighbor[0];
    DTriangle* d1 = t->neighbor[1];
    DTriangle* a = NewTriangle(p1, p2, p);
    DTriangle* b = NewTriangle(p2, p0, p);
    t->vertex[2] = p;
    a->neighbor[0] = b;
    a->neighbor[1] = t;
    a->neighbor[2] = d0;
    b->neighbor[0] = t;
    b->neighbor[1] = a;
    b->neighbor[2] = d1;
    t->neighbor[0] = a;
    t->neighbor[1] = b;
    if (d0) d0->Swap(t, a);
    if (d1) d1->Swap(t, b);
    Check(t);
    Check(a);
    Check(b);
    LeagalizeEdge(t, 2);
    LeagalizeEdge(a, 2);
    LeagalizeEdge(b, 2);
}

void Delaunay::Split2(DTriangle* t, Point2d* p) {
    if (!t || *p == *t->vertex[0] || *p == *t->vertex[1] || *p == *t->vertex[2]) return;
    int e = t->OnEdge(*p);
    if (e < 0) return;
    int a = (e + 1) % 3, k = (e + 2) % 3;
    DTriangle* n = t->neighbor[e];

    DTriangle* t1 = NewTriangle(t->vertex[e], p, t->vertex[k]);
    DTriangle* oldA = t->neighbor[a];
    t1->neighbor[0] = n;
    t1->neighbor[1] = oldA;
    t1->neighbor[2] = t;
    if (oldA) oldA->Swap(t, t1);
    t->vertex[k] = p;
    t->neighbor[a] = t1;

    if (!n) {
        // An outer edge: only t is split.
        Check(t);
        Check(t1);
        LeagalizeEdge(t, k);
        LeagalizeEdge(t1, 1);
        return;
    }

    int j = static_cast<int>(n->AdjacentIndex(t));
    int m = (j + 2) % 3, b = (j + 1) % 3;
    n->neighbor[j] = t1;
    DTriangle* t2 = NewTriangle(n->vertex[j], p, n->vertex[m]);
    DTriangle* oldB = n->neighbor[b];
    t2->neighbor[0] = t;
    t2->neighbor[1] = oldB;
    t2->neighbor[2] = n;
    if (oldB) oldB->Swap(n, t2);
    n->neighbor[b] = t2;
    n->vertex[m] = p;
    t->neighbor[e] = t2;

    Check(t2);
    LeagalizeEdge(t2, 1);
    Check(t2);
    Check(t);
    Check(n);
    Check(t1);
    LeagalizeEdge(t, k);
    LeagalizeEdge(n, m);
    LeagalizeEdge(t1, 1);
}

void Delaunay::Print() const {
    std::cout << *this << std::endl;
}

std::ostream& operator<<(std::ostream& out, const Delaunay& d) {
    out << "Delaunay numTriangles: " << d.NumTriangles() << "\n";
    for (const DTriangle* t : d.triangles) {
        if (t)
            out << " " << *t << "\n";
        else
            out << " NULL\n";
    }
    return out;
}

}  // namespace math
