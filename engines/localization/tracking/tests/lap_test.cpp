// The sparse assignment solver against scipy's minimum-weight full
// bipartite matching, on link and gap problems built by the engine's own
// cost functions.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"
#include "tracking/tracking.hpp"

namespace {

using tracking::CostLists;
using tracking::FrameGroup;
using tracking::FrameGroups;

// Positions fall uniformly in a square of the given side. Precisions run from 0.01 to 0.2, so with
// the limit of 0.15 used for the link problems some localizations of the earlier group are too
// imprecise to be linked.
FrameGroup randomGroup(std::mt19937& rng, int count, double side) {
    std::uniform_real_distribution<double> at(0.0, side), precision(0.01, 0.2);
    FrameGroup g(count);
    for (auto& f : g) {
        f.y = at(rng);
        f.x = at(rng);
        f.yPrecision = precision(rng);
        f.xPrecision = precision(rng);
    }
    return g;
}

// A sparse problem of n rows by n columns. A pair that is not in the lists is forbidden, not free.
struct Problem {
    int n = 0;
    CostLists lists;
};

// Looks the pairs up by row and column, so the order of the lists does not matter. A missing pair
// records a failure and returns 0 before the end iterator could be read. rowSolution needs at
// least n entries.
double assignedCost(const Problem& p, const std::vector<int32_t>& rowSolution) {
    std::map<std::pair<int32_t, int32_t>, double> cost;
    for (std::size_t t = 0; t < p.lists.size(); ++t)
        cost[{p.lists.rows[t], p.lists.columns[t]}] = p.lists.costs[t];
    double total = 0;
    for (int i = 0; i < p.n; ++i) {
        const auto it = cost.find({i, rowSolution[i]});
        if (it == cost.end()) {
            ADD_FAILURE() << "row " << i << " assigned to a forbidden column";
            return 0;
        }
        total += it->second;
    }
    return total;
}

// Totals are compared instead of assignments, because equal costs can allow several optimal
// matchings.
TEST(Lap, MatchesScipyOnLinkAndGapProblems) {
    std::mt19937 rng(20261219);
    std::vector<Problem> problems;
    std::uniform_int_distribution<int> size(1, 40);
    std::uniform_real_distribution<double> radius(0.3, 2.5);
    while (problems.size() < 200) {
        Problem p;
        // The kind follows the number of problems kept, so an empty one is drawn again as the same
        // kind and the loop ends with 100 of each.
        const bool gap = problems.size() % 2 == 1;
        const double side = 6.0, r = radius(rng);
        if (!gap) {
            const FrameGroup a = randomGroup(rng, size(rng), side);
            const FrameGroup b = randomGroup(rng, size(rng), side);
            tracking::createCostMatrixLinkInfo(a, b, r * r, 0.15, p.lists);
            // Each localization of b adds an auxiliary row and each of a an auxiliary column, so 3
            // and 5 localizations give n = 8.
            p.n = static_cast<int>(a.size() + b.size());
        } else {
            FrameGroups groups;
            for (int k = 0; k < 8; ++k) groups.push_back(randomGroup(rng, size(rng) / 3 + 1, side));
            tracking::TrackList partial;
            tracking::generatePartialTrack(groups, 0.25, 1.0, partial);
            tracking::createCostMatrixCloseGapInfo(groups, partial, r * r, 1.5, 4, p.lists);
            p.n = 2 * static_cast<int>(partial.size());
        }
        if (!p.lists.empty()) problems.push_back(std::move(p));
    }

    ct_test::WorkDir dir("lap");
    const std::string input = dir.file("problems.txt"), output = dir.file("totals.txt");
    {
        // The enclosing block closes the stream, which flushes the file before Python opens it.
        std::ofstream out(input);
        // 17 significant digits bring a double back unchanged, so both solvers see the same costs.
        out.precision(17);
        for (const Problem& p : problems) {
            out << p.n << ' ' << p.lists.size() << '\n';
            for (std::size_t t = 0; t < p.lists.size(); ++t)
                out << p.lists.rows[t] << ' ' << p.lists.columns[t] << ' ' << p.lists.costs[t]
                    << '\n';
        }
    }
    ASSERT_EQ(ct_test::run_program(
                  {"/bin/sh", "-c",
                   std::string("/usr/bin/python3 ") + PY_MATCHING + " " + input + " > " + output},
                  dir.file("python.log")),
              0)
        << ct_test::read_file(dir.file("python.log"));
    std::istringstream totals(ct_test::read_file(output));

    for (std::size_t k = 0; k < problems.size(); ++k) {
        // The solver gets a copy, and the total is later taken from the stored problem, whatever
        // happens to the copy's lists.
        Problem p = problems[k];
        std::vector<int32_t> rowSolution, columnSolution;
        tracking::solveLinearAssignmentProblem(p.n, p.lists, rowSolution, columnSolution);
        ASSERT_EQ(rowSolution.size(), std::size_t(p.n));
        ASSERT_EQ(columnSolution.size(), std::size_t(p.n));
        for (int i = 0; i < p.n; ++i) {
            // The range checks come first because the value is then used as an index. If each
            // row's column points back to it, no two rows share a column.
            ASSERT_GE(rowSolution[i], 0);
            ASSERT_LT(rowSolution[i], p.n);
            EXPECT_EQ(columnSolution[rowSolution[i]], i) << "problem " << k;
        }
        double expected = 0;
        ASSERT_TRUE(totals >> expected) << "no total for problem " << k;
        EXPECT_NEAR(assignedCost(problems[k], rowSolution), expected, 1e-9) << "problem " << k;
    }
}

// Row 0 arrives with column 5 before column 3 and must stay so; a sort by row and column would
// swap them.
TEST(Lap, SortKeepsTheOrderWithinARow) {
    CostLists lists;
    lists.append(1.0, 2, 0);
    lists.append(2.0, 0, 5);
    lists.append(3.0, 2, 1);
    lists.append(4.0, 0, 3);
    lists.append(5.0, 1, 1);
    tracking::sortCostMatrixInfo(lists);
    EXPECT_EQ(lists.costs, (std::vector<double>{2.0, 4.0, 5.0, 1.0, 3.0}));
    EXPECT_EQ(lists.rows, (std::vector<int32_t>{0, 0, 1, 2, 2}));
    EXPECT_EQ(lists.columns, (std::vector<int32_t>{5, 3, 1, 0, 1}));
}

// A gap problem from a damaged table: two rows tie for one column up to
// rounding, and the row reduction handed it back and forth for ever.
TEST(Lap, RoundingLevelTiesEndTheRowReduction) {
    // Three parallel arrays of 32 entries. Rows 6 and 7 both reach column 8 at 0.2.
    const std::vector<double> costs = {0.015, 7.54, 7.54, 7.54, 0,    0,    0.45, 7.54,
                                       3.77,  7.54, 7.54, 0.2,  7.54, 0.2,  7.54, 7.54,
                                       7.54,  7.54, 7.54, -1,   7.54, 7.54, -1,   7.54,
                                       -1,    7.54, -1,   7.54, -1,   -1,   -1,   7.54};
    const std::vector<int32_t> rows = {0,  0,  1,  2,  3,  3,  3,  3,  4,  4,  5,
                                       6,  6,  7,  7,  8,  9,  10, 11, 12, 12, 13,
                                       14, 14, 15, 15, 16, 16, 17, 17, 17, 17};
    const std::vector<int32_t> columns = {3, 9, 10, 11, 6, 7, 8,  12, 5,  13, 14, 8, 15, 8,  16, 17,
                                          0, 1, 2,  9,  3, 4, 13, 5,  12, 6,  12, 7, 12, 15, 16, 8};
    // Nine ends and nine starts give n = 18. One optimum takes the links (0,3), (3,6), (4,5) and
    // (6,8) for 0.015 + 0 + 3.77 + 0.2 = 3.985, four auxiliary entries at -1, and ten diagonal
    // entries at 7.54: 3.985 - 4 + 75.4 = 75.385.
    Problem p;
    p.n = 18;
    for (std::size_t t = 0; t < costs.size(); ++t) p.lists.append(costs[t], rows[t], columns[t]);
    CostLists lists = p.lists;
    std::vector<int32_t> rowSolution, columnSolution;
    tracking::solveLinearAssignmentProblem(p.n, lists, rowSolution, columnSolution);
    ASSERT_EQ(rowSolution.size(), std::size_t(p.n));
    for (int i = 0; i < p.n; ++i) EXPECT_EQ(columnSolution[rowSolution[i]], i);
    // The minimum of scipy's min_weight_full_bipartite_matching.
    EXPECT_NEAR(assignedCost(p, rowSolution), 75.385, 1e-9);
}

}  // namespace
