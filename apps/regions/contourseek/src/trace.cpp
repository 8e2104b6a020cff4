/*
 * Finds the outlines of bright objects in one section and appends them as polygons to that
 * section's shared list. run_section sets up the state the other methods read, then make_mask
 * marks border pixels with 1, scan walks them row by row and starts the traces, and filter thins
 * out and shifts the result. Traced pixels carry negative labels in the same mask, which is how
 * scan tells new borders from known ones. The list pointers are valid only during run_section, and
 * the caller has to keep others off the lists meanwhile.
 */
#include "trace.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "imwin/imwin.h"

namespace contourseek {

namespace {

// Clockwise neighbours N1 ... N8.
constexpr int kDx[8] = {1, 1, 1, 0, -1, -1, -1, 0};
// With y pointing down, index 0 is the upper right neighbour and index 7 the one above.
// kSearchStart holds indices into this order, so the tables must change together.
constexpr int kDy[8] = {-1, 0, 1, 1, 1, 0, -1, -1};

// Index of the neighbour the search starts at after a move (dx, dy): the one
// that follows the previous pixel, at (-dx, -dy), clockwise.
constexpr int kSearchStart[3][3] = {
    // dx = -1, 0, +1
    {3, 4, 5},  // dy = -1
    {2, 0, 6},  // dy = 0 (no move: N1)
    {1, 0, 7},  // dy = +1
};
// After a move to the right, (1, 0), the previous pixel is neighbour 5 and the search starts at 6,
// the upper left. Both arguments must lie in -1 ... 1.
int search_start(int dx, int dy) {
    return kSearchStart[dy + 1][dx + 1];
}

void free_polygon(Polygon* p) {
    polygon_free(p);
}

}  // namespace

// Walks the links rather than the records, so the head needs no special case. A polygon that is
// not in the list is not freed and gives false.
bool unlink_polygon(Polygon** heads, int index, Polygon* p) {
    Polygon** link = &heads[index];
    while (*link && *link != p) link = &(*link)->next;
    if (!*link) return false;
    *link = p->next;
    p->next = nullptr;
    free_polygon(p);
    return true;
}

// Falls back to section 0 on failure, so the result is never negative; the upper bound is checked
// in trace_section_locked.
int section_index(int stream, int z, int w, int t) {
    int section = 0;
    if (IMRtSecNum(stream, z, w, t, &section) != 0 || section < 0) return 0;
    return section;
}

// Drops the pointer to the last polygon, which is needed once the lists have been emptied.
// nextNumber_ is left alone, so polygon numbers go on counting.
void Tracer::reset() {
    label_ = 0;
    section_ = -1;
    current_ = nullptr;
    dropLabel_ = 0;
}

// Marks a pixel when it reaches the threshold and at least one of its four direct neighbours does
// not. A bright 3 by 3 block on a dark ground yields its eight outer pixels, and the centre stays
// 0.
void Tracer::make_mask(const float* data, float threshold, int band) {
    const int nx = nx_, ny = ny_;
    float* m = mask_.data();
    for (int y = 1; y < ny - 1; ++y) {
        const float* __restrict row = data + size_t(y) * nx;
        const float* __restrict up = row - nx;
        const float* __restrict down = row + nx;
        float* __restrict out = m + size_t(y) * nx;
        // Branch-free and unaliased, so that the compiler vectorises the row.
        for (int x = 1; x < nx - 1; ++x) {
            bool inside = row[x] >= threshold;
            bool edge = (row[x - 1] < threshold) | (row[x + 1] < threshold) | (up[x] < threshold) |
                        (down[x] < threshold);
            out[x] = inside & edge ? 1.0f : 0.0f;
        }
    }
    // The band clears the outermost ring too.
    int rows = std::min(band, ny), cols = std::min(band, nx);
    for (int y = 0; y < rows; ++y) {
        std::fill_n(m + size_t(y) * nx, nx, 0.0f);
        std::fill_n(m + size_t(ny - 1 - y) * nx, nx, 0.0f);
    }
    for (int y = 0; y < ny; ++y) {
        float* row = m + size_t(y) * nx;
        std::fill_n(row, cols, 0.0f);
        std::fill_n(row + nx - cols, cols, 0.0f);
    }
}

// Decides from the left and upper neighbours what an unlabelled pixel is. Both empty means a new
// outer border, empty left under a labelled pixel means the edge of a hole, and otherwise the
// pixel takes over the left value. That last case also erases would-be starts once kMaxBorders is
// reached.
void Tracer::scan() {
    const int nx = nx_, ny = ny_;
    float* m = mask_.data();
    for (int y = 1; y < ny - 1; ++y) {
        const float* row = m + size_t(y) * nx;
        for (int x = 1; x < nx - 1; ++x) {
            // Most of the mask is empty: runs of 8 without a border pixel
            // are passed over together.
            while (x + 8 <= nx - 1) {
                bool any = false;
                for (int k = 0; k < 8; ++k) any |= row[x + k] > 0;
                if (any) break;
                x += 8;
            }
            // The skip can run past the interior: with nx = 18 it goes from 1 to 9 to 17, which is
            // already the last column.
            if (x >= nx - 1) break;
            float& p = m[size_t(y) * nx + x];
            if (!(p > 0)) continue;
            float l = m[size_t(y) * nx + x - 1];
            float u = m[size_t(y - 1) * nx + x];
            if (l == 0 && u == 0 && started_ < kMaxBorders) {
                ++started_;
                trace_outer(x, y, started_);
            } else if (l == 0 && u < 0) {
                trace_hole(x, y, u);
            } else {
                p = l;
            }
        }
    }
}

// Follows a border from its first pixel in scan order, keeping the previous pixel q and the
// current pixel c, and passes points on under label n. The first move can only go right, lower
// right or down.
void Tracer::trace_outer(int sx, int sy, int n) {
    const int nx = nx_;
    float* m = mask_.data();
    // Negative, so that scan no longer takes the pixel for a new one while the tests against 0
    // still see a border.
    const float own = -float(n);
    auto at = [&](int x, int y) -> float& { return m[size_t(y) * nx + x]; };
    at(sx, sy) = own;
    int cx, cy;
    if (at(sx + 1, sy) > 0) {
        cx = sx + 1, cy = sy;
    } else if (at(sx + 1, sy + 1) > 0) {
        cx = sx + 1, cy = sy + 1;
    } else if (at(sx, sy + 1) > 0) {
        cx = sx, cy = sy + 1;
    } else {
        return;  // a single pixel
    }
    at(cx, cy) = own;
    int qx = sx, qy = sy;
    // Each (pixel, arrival) state occurs once on a closed walk; a longer walk
    // cannot come back to the start.
    const int64_t limit = int64_t(8) * nx_ * ny_ + 8;
    for (int64_t step = 0; step < limit; ++step) {
        // The previous pixel is the last one looked at, so at a dead end the walk turns back
        // instead of stopping.
        int k0 = search_start(cx - qx, cy - qy);
        int nxp = qx, nyp = qy;
        for (int i = 0; i < 8; ++i) {
            int k = (k0 + i) & 7;
            int x = cx + kDx[k], y = cy + kDy[k];
            if (at(x, y) != 0) {
                nxp = x, nyp = y;
                break;
            }
        }
        float v = at(nxp, nyp);
        // Its own label is allowed, because a line one pixel wide is walked in both directions.
        if (v < 0 && v != own) return;  // met another border
        at(nxp, nyp) = own;
        add_border_point(qx, qy, n);
        if (nxp == sx && nyp == sy) return;
        qx = cx, qy = cy;
        cx = nxp, cy = nyp;
    }
}

// Gives the pixels around a hole the label of the border above, so that scan does not start new
// borders on them. It adds no points, so holes produce no polygons.
void Tracer::trace_hole(int sx, int sy, float label) {
    const int nx = nx_;
    float* m = mask_.data();
    auto at = [&](int x, int y) -> float& { return m[size_t(y) * nx + x]; };
    at(sx, sy) = label;
    int x = sx, y = sy - 1;
    at(x, y) = label;
    int dx = 0, dy = -1;
    const int64_t limit = int64_t(4) * nx_ * ny_ + 4;
    for (int64_t step = 0; step < limit && !(x == sx && y == sy); ++step) {
        // Left of the move, straight on, right, back.
        const int cand[4][2] = {{dy, -dx}, {dx, dy}, {-dy, dx}, {-dx, -dy}};
        int k = 0;
        // Going back needs no test, since the walk has just come from there and that pixel is
        // labelled.
        for (; k < 3; ++k)
            if (at(x + cand[k][0], y + cand[k][1]) != 0) break;
        dx = cand[k][0], dy = cand[k][1];
        x += dx, y += dy;
        at(x, y) = label;
    }
}

// Enlarges the point array and the graphics IDs, two per point, together. Each new pointer is
// stored at once because the block may have moved, and the capacity is raised last, so after a
// failure it still holds for both arrays.
bool Tracer::grow(Polygon* p) {
    int capacity = p->capacity + kGrowPoints;
    void* points = IWRealcSHM(p->points, size_t(capacity) * sizeof(PolygonPoint));
    if (!points) {
        failed_ = true;
        if (onFatal) onFatal("Not enough shared memory for polygon points");
        return false;
    }
    p->points = static_cast<PolygonPoint*>(points);
    void* ids = IWRealcSHM(p->graphicIds, size_t(capacity) * 2 * sizeof(int32_t));
    if (!ids) {
        failed_ = true;
        if (onFatal) onFatal("Not enough shared memory for graphics IDs");
        return false;
    }
    p->graphicIds = static_cast<int32_t*>(ids);
    p->capacity = capacity;
    warned_ = false;
    return true;
}

// A new label opens a polygon at the end of the list; further points with the same label are
// appended to it. After a failed grow all points are ignored until the next run_section.
void Tracer::add_border_point(int x, int y, int label) {
    if (failed_ || !heads_) return;
    const int s = place_.list;
    const PolygonPoint point{float(x), float(y), float(place_.z)};
    if (label != label_ || s != section_ || !current_) {
        label_ = label;
        section_ = s;
        // When no polygon could be created, the remaining points of that border are skipped, so
        // the error appears once per border and not per point.
        if (label == dropLabel_ && current_ == nullptr) return;
        Polygon* p = polygon_alloc();
        if (!p) {
            current_ = nullptr;
            dropLabel_ = label;
            if (onError) onError("Couldn't create new polygon");
            return;
        }
        p->points[0] = point;
        p->pointCount = 1;
        p->number = nextNumber_++;
        p->labelId = -1;
        p->allWavelengths = p->allTimes = p->allZ = 0;
        p->graphicCount = 0;
        p->next = nullptr;
        (tail_ ? tail_->next : heads_[s]) = p;
        tail_ = p;
        current_ = p;
        dropLabel_ = 0;
        return;
    }
    Polygon* p = current_;
    // The polygon is kept with the points it has; only the surplus is dropped.
    if (p->pointCount >= kMaxPoints) {
        if (!warned_) {
            std::fprintf(stderr, "Warning: Attempted to build a polygon of more than %d points\n",
                         kMaxPoints);
            warned_ = true;
        }
        return;
    }
    if (p->pointCount >= p->capacity - 1 && !grow(p)) return;
    p->points[p->pointCount++] = point;
}

// Works through the section's whole list, whoever put the polygons there. The order matters: the
// perimeter is counted before smoothing removes points, and the edge test needs region
// coordinates, so the offset comes last.
void Tracer::filter(const TraceOptions& o, int band) {
    const int s = place_.list;
    Polygon** link = &heads_[s];
    // Perimeter and edge.
    while (Polygon* p = *link) {
        bool drop = p->pointCount < o.minPerimeter || p->pointCount > o.maxPerimeter;
        if (!drop && o.excludeEdge) {
            for (int i = 0; i < p->pointCount && !drop; ++i) {
                const PolygonPoint& q = p->points[i];
                // With nx = 100 and a band of 1 the mask is empty at 0 and 99, so 1 and 98 are the
                // outermost columns a border can touch.
                drop = q.x <= band || q.x >= nx_ - band - 1 || q.y <= band || q.y >= ny_ - band - 1;
            }
        }
        if (drop) {
            *link = p->next;
            p->next = nullptr;
            free_polygon(p);
        } else {
            link = &p->next;
        }
    }
    // Smoothing. A distance not above 1 stops the search, so that a
    // non-positive setting keeps every point instead of looping; so does a
    // setting that is not a number.
    for (Polygon* p = heads_[s]; p; p = p->next) {
        if (p->pointCount < 10 || std::isnan(o.smoothing)) continue;
        float d = o.smoothing;
        // A large setting comes down by whole steps at once (subtracting 1
        // no longer changes a float from 2^24 up); the loop takes the last.
        const double fits = double(p->pointCount) / 10.0;
        if (d > fits + 2) {
            // For 50 points and a setting of 100, 94 is taken off at once, leaving 6; the loop
            // then stops at 5, where 10 points can remain. An infinite setting gives NaN here and
            // takes the fallback, also 6.
            double lowered = double(d) - std::floor(double(d) - fits - 1);
            d = float(lowered >= 1 && lowered <= fits + 2 ? lowered : std::floor(fits) + 1);
        }
        while (d > 1.0f && float(p->pointCount) / d < 10.0f) d -= 1.0f;
        int kept = 1;
        for (int i = 1; i < p->pointCount; ++i) {
            const PolygonPoint& last = p->points[kept - 1];
            float dx = p->points[i].x - last.x, dy = p->points[i].y - last.y;
            // Distance is measured from the last point kept. The copy works in place because kept
            // never gets ahead of i.
            if (std::sqrt(dx * dx + dy * dy) >= d) p->points[kept++] = p->points[i];
        }
        p->pointCount = kept;
    }
    // Nesting.
    if (o.outerOnly) {
        // Removes each polygon that lies with all its points inside another. q itself is never
        // removed, so reading its next pointer afterwards is fine.
        for (Polygon* q = heads_[s]; q; q = q->next) {
            Polygon** l = &heads_[s];
            while (Polygon* p = *l) {
                bool inside = p != q && p->pointCount > 0;
                for (int i = 0; inside && i < p->pointCount; ++i)
                    inside = polygon_contains_point(&p->points[i].x, q) != 0;
                if (inside) {
                    *l = p->next;
                    p->next = nullptr;
                    free_polygon(p);
                } else {
                    l = &p->next;
                }
            }
        }
    }
    // Unclosed polygons, then window coordinates.
    link = &heads_[s];
    while (Polygon* p = *link) {
        if (!p->closed) {
            std::fputs("Deleting an unclosed polygon.\n", stderr);
            *link = p->next;
            p->next = nullptr;
            free_polygon(p);
        } else {
            // A point at x = 10 in a region that starts at 200 becomes 210.
            for (int i = 0; i < p->pointCount; ++i) {
                p->points[i].x += float(place_.x0);
                p->points[i].y += float(place_.y0);
            }
            link = &p->next;
        }
    }
}

// Needs a valid place.list, which trace_section_locked checks. The result is the length of the
// whole list, including polygons that were there before.
int Tracer::run_section(const float* data, int nx, int ny, float threshold,
                        const TraceOptions& options, const SectionPlace& place, Polygon** heads) {
    if (!heads || nx <= 0 || ny <= 0 || !data) return 0;
    // The mask is reused between sections of equal size; make_mask overwrites all of it, so no
    // labels are left over.
    if (nx != nx_ || ny != ny_ || mask_.empty()) {
        mask_.assign(size_t(nx) * ny, 0.0f);
        nx_ = nx;
        ny_ = ny;
    }
    const int band = std::max(options.border, 1);
    place_ = place;
    heads_ = heads;
    started_ = 0;
    failed_ = false;
    // Earlier sections' records may be gone (filtered or freed by a peer):
    // every section opens its own polygons.
    current_ = nullptr;
    label_ = 0;
    dropLabel_ = 0;
    tail_ = heads[place.list];
    while (tail_ && tail_->next) tail_ = tail_->next;
    make_mask(data, threshold, band);
    scan();
    filter(options, band);
    // Once the caller releases the lock, others may free these records, so no pointer is kept.
    current_ = tail_ = nullptr;
    heads_ = nullptr;
    return polygon_list_length(heads, place.list);
}

}  // namespace contourseek
