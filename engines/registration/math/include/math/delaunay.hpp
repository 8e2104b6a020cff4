#pragma once
// Incremental Delaunay triangulation of points of the plane: a quadrilateral
// of four corners split in two, sites inserted one at a time and made
// Delaunay by recursive edge flips, the adjacency checked after every change.
// The triangulation keeps pointers to the caller's points, which must
// outlive it. Consistency checks and refusals write one line to standard
// error and leave the triangulation usable.

#include <cstdint>
#include <ostream>
#include <vector>

#include "math/point2d.hpp"

namespace math {

// Tolerance of IsOnEdge (2^-52).
extern const double EPS;
// The point returned by DTriangle::Opposite2d when there is no opposite corner.
extern const Point2d nanPoint;

// One triangle: corners counter-clockwise; neighbor[i] lies across the edge
// opposite vertex[i] (null on the outer boundary).
struct DTriangle {
    uint64_t index;          // identifier, printed only
    Point2d* vertex[3];      // not owned
    DTriangle* neighbor[3];  // not owned

    // Reports check 135 when two of the corners are equal.
    DTriangle(Point2d* a, Point2d* b, Point2d* c, uint64_t id);

    // The corner opposite the neighbour t; null when t is no neighbour.
    Point2d* Opposite(const DTriangle* t) const;
    // As Opposite, but nanPoint when t is no neighbour.
    Point2d Opposite2d(const DTriangle* t) const;
    // True when edge i is legal (no neighbour, or the neighbour's far corner
    // is not strictly inside this triangle's circumcircle).
    bool IsValid(int i) const;
    // 1 or 2 when neighbor[1] or neighbor[2] is t, otherwise 0.
    uint64_t AdjacentIndex(const DTriangle* t) const;
    // Replaces every neighbour slot holding oldT by newT.
    void Swap(const DTriangle* oldT, DTriangle* newT);
    // The corner opposite the edge p lies on, or -1.
    int OnEdge(const Point2d& p) const;
    // True when p lies in the closed triangle.
    bool Inside(const Point2d& p) const;
    void Print() const;
};

bool IsOnEdge(const Point2d& p, const Point2d& a, const Point2d& b);
bool PointInTriangle(const Point2d& a, const Point2d& b, const Point2d& c, const Point2d& p);
void ValidateTriangle(const DTriangle* t);
void ValidateNeighbor(const DTriangle* t, int i);
// Makes edge i of t legal by recursive flips.
void LeagalizeEdge(DTriangle* t, int i);

std::ostream& operator<<(std::ostream& out, const DTriangle& t);

// While one lives on a thread, the triangulations changed on that thread
// check after each change only the changed triangles' orientation (the one
// check that rounding can fail) and write no message; doubt() tells
// whether a check failed or a message was due since it was made. The
// triangles come out the same; a caller that wants the messages repeats
// the work without it.
class QuickChecks {
  public:
    QuickChecks();
    ~QuickChecks();
    QuickChecks(const QuickChecks&) = delete;
    QuickChecks& operator=(const QuickChecks&) = delete;
    bool doubt() const;

  private:
    bool outerDoubt_;
};

class Delaunay {
  public:
    // The corners of a quadrilateral enclosing every site to come,
    // counter-clockwise.
    Delaunay(Point2d* p0, Point2d* p1, Point2d* p2, Point2d* p3);
    ~Delaunay();
    Delaunay(const Delaunay&) = delete;
    Delaunay& operator=(const Delaunay&) = delete;

    uint64_t NumTriangles() const { return triangles.size(); }
    // Makes room for `sites` more sites (two triangles each), the memory
    // touched on the calling OpenMP threads, so that insertion finds it
    // ready.
    void Reserve(uint64_t sites);
    // True when ValidateTriangle has nothing to report on any triangle.
    bool Consistent() const;
    // Null when i >= NumTriangles().
    DTriangle* GetTriangle(uint64_t i) const {
        return i < triangles.size() ? triangles[i] : nullptr;
    }
    // List position of t; 0 when t is not in the list.
    uint64_t GetIndex(const DTriangle* t) const;
    // The triangle holding p (walk from the last hit, then a full scan), or
    // null; a site that lies clearly inside one triangle is found from the
    // triangles seen near it.
    DTriangle* Locate(const Point2d& p);
    DTriangle* LocateSimple(const Point2d& p);
    // Inserts the site p, whose pointer is kept. A site outside every
    // triangle, or equal to a corner of the triangle holding it, is refused.
    void InsertSite(Point2d* p);
    void Split2(DTriangle* t, Point2d* p);
    void Split3(DTriangle* t, Point2d* p);
    // Removes the site p (the object given to InsertSite). Removal does not
    // restore the Delaunay property.
    void RemoveSite(Point2d* p);
    void flipAndDelete(Point2d* p, size_t i, std::vector<DTriangle*>& fan);
    void cleanAdjacent(Point2d* p, std::vector<DTriangle*>& fan);
    // Writes the triangulation as an SVG drawing.
    void ToSVG(std::ostream& out) const;
    void Print() const;

    friend std::ostream& operator<<(std::ostream& out, const Delaunay& d);

  private:
    DTriangle* NewTriangle(Point2d* a, Point2d* b, Point2d* c);
    void Erase(DTriangle* t);
    // A triangle that holds p beyond doubt (p not within rounding of any
    // of its edges), found by walking from a triangle seen near p; null
    // when there is none, and the walk from lastTriangle decides.
    DTriangle* LocateNear(const Point2d& p);
    void RememberNear(const Point2d& p, DTriangle* t);

    // Triangles seen near each cell of grids of 2^l x 2^l cells over the
    // corners' box, l = 0 .. near.size()-1; null where none was yet.
    std::vector<std::vector<DTriangle*>> near;

    std::vector<DTriangle*> triangles;
    // The triangles' storage, in blocks handed out in creation order; an
    // erased triangle's slot is given back with its block.
    std::vector<void*> blocks;
    DTriangle* blockNext = nullptr;
    size_t blockLeft = 0;
    uint64_t nextIndex = 0;
    uint64_t scanStart = 0;
    DTriangle* lastTriangle = nullptr;
    Point2d maxCorner;
    Point2d minCorner;
};

std::ostream& operator<<(std::ostream& out, const Delaunay& d);
// Writes one SVG line element from a to b of stroke width w.
std::ostream& svgEdge(std::ostream& out, const Point2d& a, const Point2d& b, double w);

}  // namespace math
