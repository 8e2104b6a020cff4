// Shortest augmenting path assignment on a sparse cost matrix in
// compressed-row form (Jonker and Volgenant), and the cost-list front end.
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "tracking/tracking.hpp"

namespace tracking {

namespace {

// Stands for "no entry" and "not reached yet", so real costs must be finite.
constexpr double kInf = std::numeric_limits<double>::infinity();
// Relative bound, about 1.4e-14, which lap scales by the size of the values it compares.
constexpr double kTolerance = 64 * 2.220446049250313e-16;  // 64 ulp of 1

// Cost of row i's entry in column j (present by construction).
double costAt(const double* cc, const int* kk, const int* first, int i, int j) {
    // Linear in the length of the row; if a column occurs twice in it, the first entry is
    // returned.
    for (int t = first[i]; t < first[i + 1]; ++t)
        if (kk[t] == j) return cc[t];
    return kInf;
}

// Storage that successive problems of a thread reuse.
struct Workspace {
    // freeRows and next trade places after each reduction pass; the last four lists are emptied
    // for each free row.
    std::vector<int> freeRows, next, lab, touched, todo, scan, ready;
    std::vector<double> d;
    std::vector<unsigned char> state;
};

}  // namespace

// Cheap reductions first assign as many rows as they can, then a shortest path search places each
// row left over. Throughout, v holds column prices and cc - v is an entry's reduced cost; u is
// worked out only at the end. Throws logic_error when no complete assignment exists.
void lap(int n, const double* cc, const int* kk, const int* first, int* x, int* y, double* u,
         double* v) {
    // Column reduction.
    for (int j = 1; j <= n; ++j) {
        v[j] = kInf;
        y[j] = 0;
    }
    for (int i = 1; i <= n; ++i) {
        x[i] = 0;
        for (int t = first[i]; t < first[i + 1]; ++t) {
            const int j = kk[t];
            // Strict, so the earliest row keeps a column when costs are equal.
            if (cc[t] < v[j]) {
                v[j] = cc[t];
                y[j] = i;
            }
        }
    }
    for (int j = n; j >= 1; --j) {
        const int i = y[j];
        if (i == 0) continue;  // a column no row reaches: left to augmentation
        if (x[i] == 0)
            x[i] = j;
        else {
            // A negative x marks a row that is cheapest in several columns; it keeps the highest
            // one. If row 1 wins columns 2 and 3, column 3 sets x to 3 and column 2 turns it into
            // -3 and stays free. abs keeps the mark when a third column follows.
            x[i] = -std::abs(x[i]);
            y[j] = 0;
        }
    }

    thread_local Workspace w;
    // Reduction transfer.
    std::vector<int>& freeRows = w.freeRows;
    freeRows.clear();
    for (int i = 1; i <= n; ++i) {
        if (x[i] == 0) {
            freeRows.push_back(i);
        } else if (x[i] < 0) {
            // No transfer for these rows: another column they won also has reduced cost 0, so the
            // amount would be 0.
            x[i] = -x[i];
        } else {
            const int j1 = x[i];
            double min = kInf;
            for (int t = first[i]; t < first[i + 1]; ++t) {
                const int j = kk[t];
                if (j != j1 && cc[t] - v[j] < min) min = cc[t] - v[j];
            }
            // Lowers the price by the row's next best reduced cost. With 2 in its own column and 4
            // as the next best, v becomes -2. A row with a single entry leaves min infinite and v
            // at minus infinity, which puts the column out of reach of other rows.
            v[j1] = costAt(cc, kk, first, i, j1) - min;
        }
    }

    // Augmenting row reduction, two passes. It only speeds the augmentation
    // up, so a pass that runs long (a reassignment cycle that rounding keeps
    // alive) leaves its remaining rows to it.
    const long steps = 100L * n + 1000;
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<int>& next = w.next;
        next.clear();
        std::size_t k = 0;
        int pending = 0;
        for (long step = 0; pending || k < freeRows.size(); ++step) {
            // With n = 5 a pass stops after 1500 steps. The pending row and the unread rest are
            // carried over, so no unassigned row is lost.
            if (step == steps) {
                if (pending) next.push_back(pending);
                next.insert(next.end(), freeRows.begin() + long(k), freeRows.end());
                break;
            }
            // A row just displaced goes before the rest of the list.
            int i = pending ? pending : freeRows[k++];
            pending = 0;
            double u1 = kInf, u2 = kInf;
            int j1 = 0, j2 = 0;
            for (int t = first[i]; t < first[i + 1]; ++t) {
                const int j = kk[t];
                const double h = cc[t] - v[j];
                if (h < u2) {
                    if (h >= u1) {
                        u2 = h;
                        j2 = j;
                    } else {
                        u2 = u1;
                        u1 = h;
                        j2 = j1;
                        j1 = j;
                    }
                }
            }
            // Also reached when a row's only columns are priced at minus infinity, as when two
            // rows have the same column as their sole entry.
            if (j1 == 0) throw std::logic_error("assignment row without entries");
            int i0 = y[j1];
            // Differences at the rounding level of the reduced costs are ties.
            const double scale = std::max({1.0, std::fabs(u1), std::fabs(u2), std::fabs(v[j1]),
                                           j2 > 0 ? std::fabs(v[j2]) : 0.0});
            const bool strict = u2 - u1 > kTolerance * scale;
            if (strict) {
                // With u1 = 1 and u2 = 3 the price falls by 2, after which the row's two best
                // columns cost it the same.
                v[j1] -= u2 - u1;
            } else if (i0 > 0 && j2 > 0) {
                // On a tie no price changes, so the second column serves equally well and may be
                // free.
                j1 = j2;
                i0 = y[j1];
            }
            x[i] = j1;
            y[j1] = i;
            if (i0 > 0) {
                x[i0] = 0;
                // After a price cut the displaced row looks for a new column at once. After a tie
                // it waits for the next pass, since with unchanged prices two rows could keep
                // displacing each other.
                if (strict)
                    pending = i0;
                else
                    next.push_back(i0);
            }
        }
        freeRows.swap(next);
    }

    // Augmentation: a shortest path from each remaining free row.
    std::vector<double>& d = w.d;
    std::vector<int>& lab = w.lab;
    // 0 untouched, 1 to do, 2 at the current minimum, 3 finalised.
    std::vector<unsigned char>& state = w.state;
    // Each search below expects d infinite and state 0 for all columns at its start.
    d.assign(std::size_t(n) + 1, kInf);
    lab.assign(std::size_t(n) + 1, 0);
    state.assign(std::size_t(n) + 1, 0);
    std::vector<int>&touched = w.touched, &todo = w.todo, &scan = w.scan, &ready = w.ready;
    for (const int f : freeRows) {
        touched.clear();
        todo.clear();
        scan.clear();
        ready.clear();
        // Starts from the free row's own entries. d[j] is the shortest path length to column j so
        // far, and lab[j] the row from which it is reached.
        for (int t = first[f]; t < first[f + 1]; ++t) {
            const int j = kk[t];
            const double h = cc[t] - v[j];
            if (state[j] == 0) {
                state[j] = 1;
                touched.push_back(j);
                todo.push_back(j);
            }
            if (h < d[j]) {
                d[j] = h;
                lab[j] = f;
            }
        }
        int end = 0;
        double min = 0;
        while (end == 0) {
            if (scan.empty()) {
                // No column is left to reach and none of those seen was free, so this row can't be
                // assigned.
                if (todo.empty()) throw std::logic_error("assignment problem has no solution");
                min = kInf;
                for (const int j : todo) min = std::min(min, d[j]);
                std::size_t kept = 0;
                for (const int j : todo) {
                    // Exact comparison is right here, because min was copied from one of these
                    // values.
                    if (d[j] == min) {
                        state[j] = 2;
                        scan.push_back(j);
                        if (y[j] == 0 && end == 0) end = j;
                    } else {
                        // Closes the gaps in place; kept never overtakes the reading position.
                        todo[kept++] = j;
                    }
                }
                todo.resize(kept);
                if (end) break;
            }
            const int j1 = scan.back();
            scan.pop_back();
            state[j1] = 3;
            ready.push_back(j1);
            // Never 0: the search ends as soon as a free column reaches the minimum, so only
            // assigned columns are scanned.
            const int i = y[j1];
            // Makes v2 the path length through row i. With min 2 and reduced cost 1 for its own
            // column h is -1, and an entry of reduced cost 4 gives 5.
            const double h = costAt(cc, kk, first, i, j1) - v[j1] - min;
            for (int t = first[i]; t < first[i + 1]; ++t) {
                const int j = kk[t];
                // These columns already have their final distance.
                if (state[j] >= 2) continue;
                const double v2 = cc[t] - v[j] - h;
                if (state[j] == 0) {
                    state[j] = 1;
                    touched.push_back(j);
                    todo.push_back(j);
                }
                if (v2 < d[j]) {
                    d[j] = v2;
                    lab[j] = i;
                    // No path can be shorter than the current minimum, so a free column ends the
                    // search at once.
                    if (v2 == min) {
                        if (y[j] == 0) {
                            end = j;
                            break;
                        }
                        // Moves from the to-do list to the current minimum.
                        todo.erase(std::find(todo.begin(), todo.end(), j));
                        state[j] = 2;
                        scan.push_back(j);
                    }
                }
            }
        }
        // Only scanned columns change price, and as d[j] is at most min it can only fall. This
        // keeps the assigned entries the cheapest of their rows, on which the next search relies.
        for (const int j : ready) v[j] += d[j] - min;
        // Augments along the labels back to the free row.
        int j = end;
        for (;;) {
            const int i = lab[j];
            y[j] = i;
            // Gives row i column j and picks up the column it held before. If the path ends at
            // free column 5 through row 2, which held column 3, row 2 gets 5 and the free row gets
            // 3.
            std::swap(j, x[i]);
            if (i == f) break;
        }
        // Resets only what this search touched, so short searches stay cheap in large problems.
        for (const int t : touched) {
            d[t] = kInf;
            state[t] = 0;
        }
    }

    // Chosen so that u[i] + v[x[i]] equals the cost of the assigned entry.
    for (int i = 1; i <= n; ++i) u[i] = costAt(cc, kk, first, i, x[i]) - v[x[i]];
}

void sortCostMatrixInfo(CostLists& lists) {
    // Counting sort by row: stable, linear in the number of entries.
    const std::size_t m = lists.size();
    // With no entries there is no largest row to read below.
    if (m == 0) return;
    const int32_t maxRow = *std::max_element(lists.rows.begin(), lists.rows.end());
    std::vector<std::size_t> start(static_cast<std::size_t>(maxRow) + 2, 0);
    // Counting one place further on makes the running sum yield each row's first position. Rows 1,
    // 0, 1 count to 0, 1, 2 and sum to 0, 1, 3: row 0 starts at 0 and row 1 at 1. Row numbers must
    // not be negative.
    for (const int32_t r : lists.rows) ++start[static_cast<std::size_t>(r) + 1];
    for (std::size_t r = 1; r < start.size(); ++r) start[r] += start[r - 1];
    CostLists sorted;
    sorted.costs.resize(m);
    sorted.rows.resize(m);
    sorted.columns.resize(m);
    for (std::size_t t = 0; t < m; ++t) {
        // Advancing the position after use keeps entries of one row in their old order.
        const std::size_t at = start[static_cast<std::size_t>(lists.rows[t])]++;
        sorted.costs[at] = lists.costs[t];
        sorted.rows[at] = lists.rows[t];
        sorted.columns[at] = lists.columns[t];
    }
    lists = std::move(sorted);
}

// Turns the zero-based lists into the one-based arrays lap needs and shifts the result back. The
// caller's lists stay sorted, and the duals are discarded.
void solveLinearAssignmentProblem(int n, CostLists& lists, std::vector<int32_t>& rowSolution,
                                  std::vector<int32_t>& columnSolution) {
    sortCostMatrixInfo(lists);
    const std::size_t m = lists.size();
    std::vector<int> first(static_cast<std::size_t>(n) + 2, 0), kk(m + 1);
    std::vector<double> cc(m + 1);
    // Row starts: every row 0 .. n-1 holds at least one entry.
    int row = 1;
    // Sorting has put equal rows side by side, so each change of value starts a row. Rows 0, 0, 1
    // give starts 1 and 3, and the closing entry is 4.
    first[1] = 1;
    for (std::size_t t = 2; t <= m; ++t)
        if (lists.rows[t - 1] != lists.rows[t - 2]) first[++row] = static_cast<int>(t);
    // Fewer runs than n means a row is missing, which would shift the starts of the rows after it.
    if (row != n) throw std::logic_error("assignment problem with an empty row");
    first[n + 1] = static_cast<int>(m) + 1;
    for (std::size_t t = 1; t <= m; ++t) {
        cc[t] = lists.costs[t - 1];
        kk[t] = lists.columns[t - 1] + 1;
    }
    std::vector<int> x(n + 1), y(n + 1);
    std::vector<double> u(n + 1), v(n + 1);
    lap(n, cc.data(), kk.data(), first.data(), x.data(), y.data(), u.data(), v.data());
    for (int i = 1; i <= n; ++i) {
        // Appended, not assigned: results land behind whatever the vectors already hold.
        rowSolution.push_back(x[i] - 1);
        columnSolution.push_back(y[i] - 1);
    }
}

}  // namespace tracking
