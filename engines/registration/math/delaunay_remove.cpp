// Site removal from the incremental triangulation and its SVG drawing.

#include <algorithm>
#include <iostream>
#include <sstream>

#include "math/delaunay.hpp"

namespace math {

namespace {

// Takes a site out by collecting the ring of triangles around it, flipping ring edges until few
// triangles touch the site, then merging or erasing those. RemoveSite builds the ring
// counter-clockwise and cleanAdjacent consumes it, calling flipAndDelete for each flip, which
// shortens the ring by one. A null entry marks the gap at a site on the outer boundary. Triangles
// are rewritten in place, so their outer neighbours must be relinked at the same time.
inline double Orient(const Point2d& p, const Point2d& q, const Point2d& r) {
    return (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x);
}

// Slot of p (by pointer) in t, or -1.
int SlotOf(const DTriangle* t, const Point2d* p) {
    for (int i = 0; i < 3; ++i)
        if (t->vertex[i] == p) return i;
    return -1;
}

}  // namespace

void Delaunay::Erase(DTriangle* t) {
    auto it = std::find(triangles.begin(), triangles.end(), t);
    if (it != triangles.end()) triangles.erase(it);
    if (lastTriangle == t) lastTriangle = nullptr;
    // Several cells may hold t, so the whole cache is dropped rather than searched.
    near.clear();
}

void Delaunay::RemoveSite(Point2d* p) {
    DTriangle* t = Locate(*p);
    // The match is by pointer, so another object with equal coordinates is refused.
    int c = t ? SlotOf(t, p) : -1;
    if (c < 0) {
        std::cerr << "InsertSite:: Could not find " << *p << std::endl;
        return;
    }
    std::vector<DTriangle*> fan{t};
    bool boundary = false;
    for (DTriangle* cur = t;;) {
        // The edge opposite the corner after p contains p, so crossing it steps counter-clockwise
        // around p.
        DTriangle* next = cur->neighbor[(SlotOf(cur, p) + 1) % 3];
        if (next == t) break;
        if (!next) {
            boundary = true;
            break;
        }
        fan.push_back(next);
        cur = next;
    }
    if (boundary) {
        fan.push_back(nullptr);
        for (DTriangle* cur = t;;) {
            DTriangle* prev = cur->neighbor[(SlotOf(cur, p) + 2) % 3];
            if (!prev || prev == t) break;
            // Clockwise finds go in front, which leaves the null between the two boundary ends.
            fan.insert(fan.begin(), prev);
            cur = prev;
        }
    }
    cleanAdjacent(p, fan);
    lastTriangle = triangles.empty() ? nullptr : triangles.front();
}

// A closed ring of five takes two flips to reach three triangles, which then become one. In a
// boundary ring the null counts towards the size.
void Delaunay::cleanAdjacent(Point2d* p, std::vector<DTriangle*>& fan) {
    bool flipped = true;
    while (fan.size() > 3 && flipped) {
        flipped = false;
        for (size_t i = 0; i < fan.size(); ++i) {
            DTriangle* a = fan[i];
            DTriangle* b = fan[(i + 1) % fan.size()];
            if (!a || !b) continue;
            int ia = static_cast<int>(a->AdjacentIndex(b));
            int ib = static_cast<int>(b->AdjacentIndex(a));
            const Point2d& P = *a->vertex[ia];
            const Point2d& Q = *b->vertex[ib];
            const Point2d& R = *a->vertex[(ia + 1) % 3];
            const Point2d& S = *b->vertex[(ib + 1) % 3];
            // Both resulting triangles must be strictly counter-clockwise. With P=(1,0), R=(0,1),
            // Q=(-1,0), S=(0,0) the second value is 0, and a flip would leave a flat triangle.
            if (Orient(P, R, Q) > 0 && Orient(Q, S, P) > 0) {
                flipAndDelete(p, i, fan);
                flipped = true;
                break;
            }
        }
    }

    if (std::find(fan.begin(), fan.end(), nullptr) != fan.end()) {
        for (DTriangle* t : fan) {
            if (!t) continue;
            for (DTriangle* n : t->neighbor)
                if (n) n->Swap(t, nullptr);
            Erase(t);
        }
        return;
    }
    if (fan.size() == 3) {
        DTriangle* f0 = fan[0];
        DTriangle* f1 = fan[1];
        DTriangle* f2 = fan[2];
        int c1 = SlotOf(f1, p);
        int c2 = SlotOf(f2, p);
        DTriangle* outer1 = f1->neighbor[c1];
        DTriangle* outer2 = f2->neighbor[c2];
        int s1 = -1, s2 = -1;
        for (int i = 0; i < 3; ++i) {
            if (f0->neighbor[i] == f1) s1 = i;
            if (f0->neighbor[i] == f2) s2 = i;
        }
        // f0 grows over f1 and f2 by trading p for the one ring corner it lacks; this lookup needs
        // the link from f1 to f0 intact.
        f0->vertex[SlotOf(f0, p)] = f1->Opposite(f0);
        if (s1 >= 0) f0->neighbor[s1] = outer1;
        if (s2 >= 0) f0->neighbor[s2] = outer2;
        if (outer1) outer1->Swap(f1, f0);
        if (outer2) outer2->Swap(f2, f0);
        Erase(f1);
        Erase(f2);
        ValidateTriangle(f0);
        return;
    }
    std::cerr << "Error: cleanAdjacent could not remove triangle" << std::endl;
}

void Delaunay::flipAndDelete(Point2d* p, size_t i, std::vector<DTriangle*>& fan) {
    DTriangle* A = fan[i];
    DTriangle* B = fan[(i + 1) % fan.size()];
    int a = static_cast<int>(A->AdjacentIndex(B));
    int b = static_cast<int>(B->AdjacentIndex(A));
    int a1 = (a + 1) % 3, a2 = (a + 2) % 3;
    int b1 = (b + 1) % 3, b2 = (b + 2) % 3;
    // With A=(P,R,S) and B=(Q,S,R), the flip gives A=(P,R,Q) and B=(Q,S,P). Both outer neighbours
    // are read first because their slots are overwritten below.
    DTriangle* bOuter = B->neighbor[b1];
    DTriangle* aOuter = A->neighbor[a1];
    B->vertex[b2] = A->vertex[a];
    A->neighbor[a] = bOuter;
    if (bOuter) bOuter->Swap(B, A);
    A->vertex[a2] = B->vertex[b];
    B->neighbor[b] = aOuter;
    if (aOuter) aOuter->Swap(A, B);
    A->neighbor[a1] = B;
    B->neighbor[b1] = A;
    // The triangle that lost p stays in the triangulation; only the ring drops it.
    DTriangle* leaving = A->vertex[a1] == p ? B : A;
    fan.erase(std::find(fan.begin(), fan.end(), leaving));
}

std::ostream& svgEdge(std::ostream& out, const Point2d& a, const Point2d& b, double w) {
    out << "<line x1=\"" << a.x << "\" y1=\"" << a.y << "\" x2=\"" << b.x << "\" y2=\"" << b.y
        << "\" stroke=\"blue\" stroke-width=\"" << w << "\"/>\n";
    return out;
}

void Delaunay::ToSVG(std::ostream& out) const {
    // A box 100 wide gets a margin of 10 and strokes 0.5 wide.
    double m = (maxCorner.x - minCorner.x) * 0.1;
    std::ostringstream box;
    box.precision(2);
    box << minCorner.x - m << " " << minCorner.y - m << " " << (maxCorner.x - minCorner.x) + 2 * m
        << " " << (maxCorner.y - minCorner.y) + 2 * m;
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" height=\"400\" width=\"400\" viewBox=\" "
        << box.str() << "\" transform=\"translate(0, 400) scale(1,-1) \" version=\"1.1\">\n";
    // An edge shared by two triangles is drawn twice.
    for (const DTriangle* t : triangles) {
        svgEdge(out, *t->vertex[0], *t->vertex[1], m / 20);
        svgEdge(out, *t->vertex[1], *t->vertex[2], m / 20);
        svgEdge(out, *t->vertex[2], *t->vertex[0], m / 20);
    }
    out << "</svg>\n";
}

}  // namespace math
