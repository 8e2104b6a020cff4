// Frame-to-frame linking, gap closing, numbering and fiducial selection.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "tracking/tracking.hpp"

namespace tracking {

namespace {

// Joins point localizations, held in consecutive groups, into numbered tracks in two passes that
// each solve linear assignment problems. The first pass links every group to the next; the second
// joins the end of one resulting track to the later start of another within a time window. Both
// take candidate pairs from a cell grid and add artificial entries, so that leaving a point or
// track unmatched is also a solution. The tracks are then sorted by length, numbered in the groups
// and, if long enough, thinned into fiducial traces. The second pass relies on the first one's
// tracks being ordered by starting group.
constexpr double kTiny = 2.220446049250313e-16;   // 2^-52
// Twice a zero cost would be a zero price for death and birth, so coinciding points get this small
// positive price instead.
constexpr double kFloor = 4.440892098500626e-16;  // 2^-51

// Auxiliary block and the death and birth diagonals of a problem whose
// entries from `base` on are the candidate pairs of p rows and q columns.
void completeProblem(CostLists& lists, std::size_t base, int32_t p, int32_t q, double largest) {
    // The count is taken before the loop appends to the same lists. Tested against the growing
    // size, the loop would derive auxiliary entries from auxiliary entries without end.
    const std::size_t links = lists.size();
    for (std::size_t t = base; t < links; ++t)
        lists.append(-1.0, p + lists.columns[t], q + lists.rows[t]);
    // Death and birth cost twice the dearest candidate, so a link beats leaving both its ends
    // unmatched. With p = 2, q = 1 and one candidate (0, 0) of cost 9, D is 18: linking takes 9,
    // the death of row 1 at 18 and the auxiliary entry (2, 1) at -1, in all 26, against 54 for two
    // deaths and a birth.
    const double D = 2.0 * largest > kTiny ? 2.0 * largest : kFloor;
    // Together the two diagonals form a complete assignment by themselves, so the problem has a
    // solution even when some points have no candidate.
    for (int32_t i = 0; i < p; ++i) lists.append(D, i, q + i);
    for (int32_t j = 0; j < q; ++j) lists.append(D, p + j, j);
}

double squared(double dy, double dx) {
    return dy * dy + dx * dx;
}

// Points binned in square cells at least as wide as the search radius
// (wider in a sparse field, about one point per cell), so that a query
// visits the 3 x 3 cells around a point instead of every point. The
// candidates come back in ascending index order, the order of a scan of
// all points. Without a usable radius every point is one.
class NeighbourGrid {
  public:
    NeighbourGrid() = default;
    NeighbourGrid(const std::vector<std::pair<double, double>>& points, double squaredRadius) {
        build(points, squaredRadius);
    }

    // Bins the points anew, keeping the storage.
    void build(const std::vector<std::pair<double, double>>& points, double squaredRadius) {
        count_ = points.size();
        // Zero width marks the grid as unused. It is set before the checks so that every early
        // return, also on a rebuild, makes visit hand out all count_ indices instead of reading
        // the cells of an earlier point set.
        cell_ = 0;
        const double radius = std::sqrt(squaredRadius);
        if (points.size() < 16 || !(radius > 0) || !std::isfinite(radius)) return;
        double y0 = points[0].first, y1 = y0, x0 = points[0].second, x1 = x0;
        for (const auto& [y, x] : points) {
            // One NaN or infinite coordinate would spoil the bounding box and the conversion to
            // cell numbers, so the whole set falls back to the plain scan.
            if (!std::isfinite(y) || !std::isfinite(x)) return;
            y0 = std::min(y0, y);
            y1 = std::max(y1, y);
            x0 = std::min(x0, x);
            x1 = std::max(x1, x);
        }
        const double area = (y1 - y0) * (x1 - x0);
        // For 100 points over 1000 x 1000 with radius 20, the area per point is 10000, so cells
        // are 100 wide and the grid has 11 x 11 of them. The width must not drop below the radius,
        // or the 3 x 3 block would miss neighbours.
        double cell = std::max(radius, std::sqrt(area / double(points.size())));
        if (!(cell > 0) || !std::isfinite(cell)) return;
        double rows = std::floor((y1 - y0) / cell) + 1, columns = std::floor((x1 - x0) / cell) + 1;
        // A long thin field: wider cells until the grid is about the size
        // of the point list.
        while (rows * columns > 4.0 * double(points.size()) + 64) {
            cell *= 2;
            rows = std::floor((y1 - y0) / cell) + 1;
            columns = std::floor((x1 - x0) / cell) + 1;
        }
        cell_ = cell;
        // Slightly more than the true ratio, so rounding cannot exclude a cell that holds a point
        // exactly at the radius.
        reach_ = radius / cell * 1.001 + 1e-6;
        y0_ = y0;
        x0_ = x0;
        rows_ = static_cast<int64_t>(rows);
        columns_ = static_cast<int64_t>(columns);
        start_.assign(static_cast<std::size_t>(rows_ * columns_) + 1, 0);
        cells_.resize(points.size());
        for (std::size_t i = 0; i < points.size(); ++i) {
            cells_[i] = cellOf(points[i].first, points[i].second);
            // Counts go one slot past their cell, so the running sum below turns them into start
            // positions. Cells with 2, 0 and 3 points give 0, 2, 0, 3 and then 0, 2, 2, 5; the
            // next cell's start is also this cell's end.
            ++start_[static_cast<std::size_t>(cells_[i]) + 1];
        }
        for (std::size_t c = 1; c < start_.size(); ++c) start_[c] += start_[c - 1];
        members_.resize(points.size());
        // Write cursors are a separate copy, because start_ must keep the cell limits for visit.
        // Placing points by rising index keeps each cell ascending.
        fill_.assign(start_.begin(), start_.end() - 1);
        for (std::size_t i = 0; i < points.size(); ++i)
            members_[fill_[static_cast<std::size_t>(cells_[i])]++] = static_cast<int32_t>(i);
    }

    // Indices that may lie within the radius of (y, x), ascending.
    void candidates(double y, double x, std::vector<int32_t>& out) const {
        out.clear();
        const bool several = visit(y, x, [&out](int32_t j) { out.push_back(j); });
        if (!several) return;  // one cell or every point: ascending already
        // Insertion sort serves the usual short list, which is made of a few ascending runs;
        // longer lists go to std::sort to avoid quadratic time.
        if (out.size() > 32) {
            std::sort(out.begin(), out.end());
            return;
        }
        for (std::size_t k = 1; k < out.size(); ++k)
            for (std::size_t m = k; m > 0 && out[m - 1] > out[m]; --m)
                std::swap(out[m - 1], out[m]);
    }

    // Calls `f` on the same indices, ascending within each cell; true when
    // they came from more than one cell.
    template <typename F>
    bool visit(double y, double x, F&& f) const {
        // Handing out every index stays correct because callers test the exact distance
        // themselves; the grid only narrows the choice.
        if (cell_ == 0) {
            for (std::size_t i = 0; i < count_; ++i) f(static_cast<int32_t>(i));
            return false;
        }
        const double fr = std::floor((y - y0_) / cell_), fc = std::floor((x - x0_) / cell_);
        // A query more than one cell outside the grid has no point within the radius. The negated
        // form also rejects NaN, and testing the doubles first keeps the integer conversions below
        // in range.
        if (!(fr >= -1 && fr <= double(rows_) && fc >= -1 && fc <= double(columns_))) return false;
        const int64_t r = static_cast<int64_t>(fr), c = static_cast<int64_t>(fc);
        // Of the 3 x 3 cells, those the radius reaches, with a margin far
        // above the rounding of the cell coordinates.
        const double a = (y - y0_) / cell_, b = (x - x0_) / cell_;
        // With cells of 100 and radius 20 the reach is about 0.2 cells: a query at row coordinate
        // 3.5 looks at row 3 only, one at 3.9 at rows 3 and 4.
        const double reachY = reach_ + 1e-12 * std::fabs(a), reachX = reach_ + 1e-12 * std::fabs(b);
        const int64_t r0 =
            std::max<int64_t>(0, std::max<int64_t>(r - 1, int64_t(std::floor(a - reachY))));
        const int64_t r1 =
            std::min(rows_ - 1, std::min<int64_t>(r + 1, int64_t(std::floor(a + reachY))));
        const int64_t c0 =
            std::max<int64_t>(0, std::max<int64_t>(c - 1, int64_t(std::floor(b - reachX))));
        const int64_t c1 =
            std::min(columns_ - 1, std::min<int64_t>(c + 1, int64_t(std::floor(b + reachX))));
        // A query just outside the box may reach no real cell once the limits are clamped.
        if (r0 > r1 || c0 > c1) return false;
        for (int64_t rr = r0; rr <= r1; ++rr) {
            const int32_t* m = members_.data();
            // Neighbouring columns are adjacent in row-major order, so c0 to c1 is one unbroken
            // run of members_. The indices ascend within a cell but not across the run.
            for (int32_t k = start_[rr * columns_ + c0]; k < start_[rr * columns_ + c1 + 1]; ++k)
                f(m[k]);
        }
        return r0 != r1 || c0 != c1;
    }

  private:
    int64_t cellOf(double y, double x) const {
        // Only binned points come here. Their offsets from the minimum are not negative, so
        // truncation equals the floor that visit uses.
        const int64_t r = std::min(rows_ - 1, static_cast<int64_t>((y - y0_) / cell_));
        const int64_t c = std::min(columns_ - 1, static_cast<int64_t>((x - x0_) / cell_));
        return r * columns_ + c;
    }

    std::size_t count_ = 0;
    double cell_ = 0, reach_ = 0, y0_ = 0, x0_ = 0;  // reach_: the radius in cells
    int64_t rows_ = 0, columns_ = 0;
    std::vector<int32_t> start_;    // first member of each cell, row-major
    std::vector<int32_t> members_;  // point indices by cell, ascending within one
    std::vector<int64_t> cells_;    // the cell of each point
    std::vector<int32_t> fill_;
};

void positions(const FrameGroup& g, std::vector<std::pair<double, double>>& out) {
    out.clear();
    for (const SubResolutionFeatureEntity& f : g) out.emplace_back(f.y, f.x);
}

// Storage that successive link problems reuse.
struct LinkSearch {
    std::vector<std::pair<double, double>> points;
    NeighbourGrid grid;
    // Index in the newer group and squared distance, for the point being searched.
    std::vector<std::pair<int32_t, double>> near;
};

}  // namespace

namespace {

// The candidate pairs of two consecutive groups, in ascending (row, column)
// order; returns the largest squared distance, -1 for none.
double linkCandidates(const FrameGroup& a, const FrameGroup& b, double squaredRadius, double maxStd,
                      LinkSearch& search, CostLists& links) {
    // Squared distances are not negative, so -1 stays distinct from the 0 of two coinciding
    // points.
    double largest = -1.0;
    const int32_t p = static_cast<int32_t>(a.size());
    positions(b, search.points);
    search.grid.build(search.points, squaredRadius);
    const NeighbourGrid& grid = search.grid;
    const std::vector<std::pair<double, double>>& points = search.points;
    // The pairs within the radius, put in ascending column order (as a scan
    // of all points would give them).
    std::vector<std::pair<int32_t, double>>& near = search.near;
    for (int32_t i = 0; i < p; ++i) {
        const SubResolutionFeatureEntity& f = a[i];
        // Both precisions must lie strictly below the limit, and NaN fails. Only the older group
        // is filtered: an imprecise localization can still be linked to from the group before, but
        // gets no candidate onwards in this pass.
        if (!(maxStd > f.yPrecision && maxStd > f.xPrecision)) continue;
        near.clear();
        const bool several = grid.visit(f.y, f.x, [&](int32_t j) {
            const double d2 = squared(f.y - points[j].first, f.x - points[j].second);
            if (d2 <= squaredRadius) near.emplace_back(j, d2);
        });
        // Indices are unique within a query, so ordering the pairs orders them by column; the
        // distance does not decide.
        if (several && near.size() > 32)
            std::sort(near.begin(), near.end());
        else if (several)
            for (std::size_t k = 1; k < near.size(); ++k)
                for (std::size_t m = k; m > 0 && near[m - 1].first > near[m].first; --m)
                    std::swap(near[m - 1], near[m]);
        for (const auto& [j, d2] : near) {
            links.append(d2, i, j);
            largest = std::max(largest, d2);
        }
    }
    return largest;
}

// The one-based compressed rows that sorting the complete lists of
// `links` by row gives: row i < p its links then its death entry, row p + j
// the auxiliary entries of column j's links (ascending i) then its birth
// entry.
struct LinkProblem {
    // One-based arrays with element 0 unused. The entries of row r run from first[r] up to, not
    // including, first[r + 1]; kk holds their columns and cc their costs.
    std::vector<int> first, kk, x, y, fill;
    std::vector<double> cc, u, v;

    int build(const CostLists& links, int32_t p, int32_t q, double largest) {
        const int n = p + q;
        const std::size_t L = links.size();
        // Must stay the same price as in completeProblem, since both describe the same problem.
        const double D = 2.0 * largest > kTiny ? 2.0 * largest : kFloor;
        first.assign(static_cast<std::size_t>(n) + 2, 0);
        for (std::size_t t = 0; t < L; ++t) {
            ++first[static_cast<std::size_t>(links.rows[t]) + 2];
            ++first[static_cast<std::size_t>(p + links.columns[t]) + 2];
        }
        first[1] = 1;
        // The added 1 is the row's own death or birth entry. For p = 2, q = 1 and the single link
        // (0, 0), first[1] to first[4] become 1, 3, 4, 6: two entries, one, and two.
        for (int r = 1; r <= n; ++r) first[r + 1] += first[r] + 1;
        kk.resize(2 * L + std::size_t(n) + 1);
        cc.resize(kk.size());
        // Cursors that advance as entries are placed, while first keeps the row limits. Links are
        // placed before the prices below, which therefore end up last in their rows.
        fill.assign(first.begin(), first.end());
        for (std::size_t t = 0; t < L; ++t) {
            const int i = links.rows[t], j = links.columns[t];
            int at = fill[i + 1]++;
            cc[at] = links.costs[t];
            kk[at] = j + 1;
            at = fill[p + j + 1]++;
            cc[at] = -1.0;
            kk[at] = q + i + 1;
        }
        for (int32_t i = 0; i < p; ++i) {
            const int at = fill[i + 1]++;
            cc[at] = D;
            kk[at] = q + i + 1;
        }
        for (int32_t j = 0; j < q; ++j) {
            const int at = fill[p + j + 1]++;
            cc[at] = D;
            kk[at] = j + 1;
        }
        x.resize(static_cast<std::size_t>(n) + 1);
        y.resize(x.size());
        u.resize(x.size());
        v.resize(x.size());
        return n;
    }
};

}  // namespace

void createCostMatrixLinkInfo(const FrameGroup& a, const FrameGroup& b, double squaredRadius,
                              double maxStd, CostLists& lists) {
    const std::size_t base = lists.size();
    LinkSearch search;
    const double largest = linkCandidates(a, b, squaredRadius, maxStd, search, lists);
    // Without candidates nothing is appended, not even deaths and births, so the caller can tell
    // from the unchanged list that there is nothing to solve.
    if (lists.size() == base) return;
    completeProblem(lists, base, static_cast<int32_t>(a.size()), static_cast<int32_t>(b.size()),
                    largest);
}

void generatePartialTrack(const FrameGroups& groups, double squaredRadius, double maxStd,
                          TrackList& tracks) {
    if (groups.empty()) return;
    // Tracks as chains through the localizations (the next group's index
    // of each one's successor), laid out as vectors of their final length
    // at the end.
    std::vector<std::size_t> offset(groups.size() + 1, 0);
    // Localization j of group k has the flat index offset[k] + j. Groups of 3, 0 and 2 give
    // offsets 0, 3, 3, 5.
    for (std::size_t k = 0; k < groups.size(); ++k) offset[k + 1] = offset[k] + groups[k].size();
    std::vector<int32_t> successor(offset.back(), -1);
    std::vector<std::pair<int32_t, int32_t>> head;  // first entry of each track
    std::vector<int32_t> length, last;              // last: its index in the newest group
    std::vector<std::size_t> active, nextActive;
    auto start = [&](int32_t group, int32_t j) {
        // The new track's number is the size of head before the entry is added, so this line has
        // to come first.
        nextActive.push_back(head.size());
        head.emplace_back(group, j);
        length.push_back(1);
        last.push_back(j);
    };
    for (int32_t i = 0; i < static_cast<int32_t>(groups[0].size()); ++i) start(0, i);
    active.swap(nextActive);
    // The problem of createCostMatrixLinkInfo, laid out for lap directly.
    CostLists links;
    LinkProblem problem;
    LinkSearch search;
    for (std::size_t k = 0; k + 1 < groups.size(); ++k) {
        const FrameGroup &a = groups[k], &b = groups[k + 1];
        const int32_t p = static_cast<int32_t>(a.size()), q = static_cast<int32_t>(b.size());
        const int32_t next = static_cast<int32_t>(k + 1);
        links.costs.clear();
        links.rows.clear();
        links.columns.clear();
        const double largest = linkCandidates(a, b, squaredRadius, maxStd, search, links);
        nextActive.clear();
        // With no candidate every active track ends here and each localization of the next group
        // starts a track of its own.
        if (links.empty()) {
            for (int32_t j = 0; j < q; ++j) start(next, j);
        } else {
            const int n = problem.build(links, p, q, largest);
            lap(n, problem.cc.data(), problem.kk.data(), problem.first.data(), problem.x.data(),
                problem.y.data(), problem.u.data(), problem.v.data());
            for (int32_t j = 0; j < q; ++j) {
                const int32_t r = problem.y[j + 1] - 1;
                // y is one-based in both index and value. A row below p is a localization of the
                // older group and means a link; a higher row means that column j is a birth.
                if (r < p) {
                    // Each j adds one track to nextActive in ascending order, in both branches.
                    // After the swap, active[r] is therefore the track that holds localization r
                    // of the older group.
                    const std::size_t t = active[r];
                    // Uses last[t] while it still names the older localization; the next line
                    // overwrites it.
                    successor[offset[k] + static_cast<std::size_t>(last[t])] = j;
                    last[t] = j;
                    ++length[t];
                    nextActive.push_back(t);
                } else {
                    start(next, j);
                }
            }
        }
        active.swap(nextActive);
    }
    tracks.reserve(tracks.size() + head.size());
    for (std::size_t t = 0; t < head.size(); ++t) {
        Track track;
        track.reserve(static_cast<std::size_t>(length[t]));
        // First-pass links join neighbouring groups only, so the group number rises by one per
        // step until the successor is -1. A localization without links becomes a track of length
        // 1.
        for (auto [group, j] = head[t]; j >= 0; ++group) {
            track.emplace_back(group, j);
            j = successor[offset[group] + static_cast<std::size_t>(j)];
        }
        tracks.push_back(std::move(track));
    }
}

void createCostMatrixCloseGapInfo(const FrameGroups& groups, const TrackList& partial,
                                  double squaredRadius, double gapPenalty, int timeWindow,
                                  CostLists& lists) {
    const int64_t G = static_cast<int64_t>(groups.size());
    const int32_t T = static_cast<int32_t>(partial.size());
    std::vector<std::vector<int32_t>> starts(G), ends(G);
    for (int32_t t = 0; t < T; ++t) {
        // Tracks must not be empty here, as front and back are read unchecked.
        starts[partial[t].front().first].push_back(t);
        ends[partial[t].back().first].push_back(t);
    }
    auto position = [&](const std::pair<int32_t, int32_t>& e) -> const SubResolutionFeatureEntity& {
        return groups[e.first][e.second];
    };
    const std::size_t base = lists.size();
    double largest = -1.0;
    std::vector<int32_t> near;
    for (int64_t e = 0; e + 1 < G; ++e) {
        if (ends[e].empty()) continue;
        // A window of 4 allows starts 1, 2 or 3 groups after the end, and a window of 1 allows
        // none. Starts lie strictly later than the end, so a track cannot join itself or close a
        // cycle.
        const int64_t last = std::min<int64_t>(e + timeWindow, G) - 1;
        double penalty = 1.0;  // gapPenalty^(g - e - 1)
        // With a penalty of 1.5 the factors are 1, 1.5 and 2.25. The update stands in the loop
        // header so that groups skipped by continue still raise it.
        for (int64_t g = e + 1; g <= last; ++g, penalty *= gapPenalty) {
            if (starts[g].empty()) continue;
            std::vector<std::pair<double, double>> firsts;
            for (const int32_t b : starts[g]) {
                const SubResolutionFeatureEntity& fb = position(partial[b].front());
                firsts.emplace_back(fb.y, fb.x);
            }
            const NeighbourGrid grid(firsts, squaredRadius);
            for (const int32_t a : ends[e]) {
                const SubResolutionFeatureEntity& fa = position(partial[a].back());
                grid.candidates(fa.y, fa.x, near);
                for (const int32_t k : near) {
                    // The grid numbers the points of this group's starts, so its index has to be
                    // translated into a track number.
                    const int32_t b = starts[g][k];
                    const SubResolutionFeatureEntity& fb = position(partial[b].front());
                    const double d2 = squared(fa.y - fb.y, fa.x - fb.x);
                    // The radius limits the plain distance; the penalty only weighs the choice. A
                    // squared distance of 100 over a factor of 2.25 costs 225 and stays a
                    // candidate at a squared radius of 100. Precision is not tested in this pass.
                    if (d2 <= squaredRadius) {
                        const double cost = d2 * penalty;
                        lists.append(cost, a, b);
                        largest = std::max(largest, cost);
                    }
                }
            }
        }
    }
    if (lists.size() == base) return;
    completeProblem(lists, base, T, T, largest);
}

void generateCompleteTrack(const FrameGroups& groups, const TrackList& partial,
                           double squaredRadius, double gapPenalty, int timeWindow,
                           TrackList& complete) {
    CostLists lists;
    createCostMatrixCloseGapInfo(groups, partial, squaredRadius, gapPenalty, timeWindow, lists);
    // Leaves complete untouched, which tells the caller to go on with the partial tracks.
    if (lists.empty()) return;
    const int32_t T = static_cast<int32_t>(partial.size());
    std::vector<int32_t> rowSolution, columnSolution;
    solveLinearAssignmentProblem(2 * T, lists, rowSolution, columnSolution);
    std::vector<char> available(T, 1);
    // A joined track starts in a later group than its predecessor and so has a higher index, given
    // the order of partial. Going upwards thus meets every chain at its first piece.
    for (int32_t t = 0; t < T; ++t) {
        if (!available[t]) continue;
        Track joined;
        int32_t u = t;
        do {
            available[u] = 0;
            joined.insert(joined.end(), partial[u].begin(), partial[u].end());
            // A column of T or more is a death and ends the chain. With T = 3, row 0 on column 2
            // and row 2 on column 5, tracks 0 and 2 are joined and track 1 stays alone.
            u = rowSolution[u];
        } while (u < T && available[u]);
        complete.push_back(std::move(joined));
    }
}

void refineCompleteTrack(const TrackList& tracks, FrameGroups& groups, TrackList& fiducials,
                         double fiduciaryThreshold, int fiducialCount, int& maxTrackLength) {
    const int64_t G = static_cast<int64_t>(groups.size());
    // Rounded up: 1000 groups and a count of 300 give a step of 4. The count must not be zero.
    int64_t step = (G + fiducialCount - 1) / fiducialCount;
    // Without groups the step would be 0, and the division for b below needs at least 1.
    if (step < 1) step = 1;
    int32_t number = 0;
    for (const Track& track : tracks) {
        ++number;
        for (const auto& e : track) groups[e.first][e.second].track = number;
        const int length = static_cast<int>(track.size());
        // The caller's value is kept if it is larger, so it has to be initialized before the call.
        maxTrackLength = std::max(maxTrackLength, length);
        // With 4 groups and a threshold of 0.9 the limit is 3.6, so a track needs 4 entries.
        // Shorter tracks have their number by now but give no trace.
        if (static_cast<double>(length) < static_cast<double>(G) * fiduciaryThreshold) continue;
        Track thinned;
        // Steps are aligned to multiples of step, not to the track's start. With step 4 and a
        // track from group 6 on, b begins at 4: group 6 is kept, b becomes 8, and group 8 is the
        // next one kept.
        int64_t b = step * (track.front().first / step);
        for (const auto& e : track)
            if (e.first >= b) {
                thinned.push_back(e);
                b += step;
            }
        fiducials.push_back(std::move(thinned));
    }
}

int generateMoleculeTrackSingleFile(FrameGroups& groups, TrackList& fiducials, double squaredRadius,
                                    double maxStd, double gapPenalty, int timeWindow,
                                    double fiduciaryThreshold, int fiducialCount,
                                    int& maxTrackLength) {
    TrackList partial, complete;
    generatePartialTrack(groups, squaredRadius, maxStd, partial);
    if (!partial.empty())
        generateCompleteTrack(groups, partial, squaredRadius, gapPenalty, timeWindow, complete);
    // Once a gap problem has been solved, complete holds every partial track, joined or alone, so
    // an empty one means that the partial tracks are the result.
    TrackList& used = complete.empty() ? partial : complete;
    // Numbers follow this order, so track 1 is the longest. The stable sort keeps tracks of equal
    // length in order of their start, which makes the numbering repeatable.
    std::stable_sort(used.begin(), used.end(),
                     [](const Track& a, const Track& b) { return a.size() > b.size(); });
    refineCompleteTrack(used, groups, fiducials, fiduciaryThreshold, fiducialCount, maxTrackLength);
    return static_cast<int>(used.size());
}

}  // namespace tracking
