// Linking, gap closing and numbering: small hand-made cases, and tracks of
// generated Brownian emitters and drifting beads against their truth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <cstdio>

#include "tracking/tracking.hpp"

namespace {

using tracking::CostLists;
using tracking::FrameGroup;
using tracking::FrameGroups;
using tracking::SubResolutionFeatureEntity;
using tracking::Track;
using tracking::TrackList;

// Gives both axes the same precision; a case that needs them to differ has to overwrite one
// afterwards.
SubResolutionFeatureEntity at(double y, double x, double precision = 0.1) {
    SubResolutionFeatureEntity f;
    f.y = y;
    f.x = x;
    f.yPrecision = f.xPrecision = precision;
    return f;
}

// Passed as the precision limit, it rules out no finite precision, so that distance alone decides
// about a link.
constexpr double kInf = std::numeric_limits<double>::infinity();

// With a single group there is nothing to link, so each localization is a track of length 1. The
// longest is 1 as well, and all three tracks reach the 0.9 share that makes a fiducial. The set
// checks that the numbers are 1 to 3 without fixing who gets which.
TEST(Linking, OneGroupGivesOneFiducialTrackPerLocalization) {
    FrameGroups groups = {{at(1, 1), at(5, 5), at(9, 9)}};
    TrackList fiducials;
    int longest = 0;
    const int tracks = tracking::generateMoleculeTrackSingleFile(groups, fiducials, 1.0, kInf, 1.5,
                                                                 4, 0.9, 100, longest);
    EXPECT_EQ(tracks, 3);
    EXPECT_EQ(longest, 1);
    EXPECT_EQ(fiducials.size(), 3u);
    std::set<int> numbers;
    for (const auto& f : groups[0]) numbers.insert(f.track);
    EXPECT_EQ(numbers, (std::set<int>{1, 2, 3}));
}

// The two limits differ at equality: a distance equal to the radius still links, while a precision
// equal to the limit does not.
TEST(Linking, RadiusBoundaryAndPrecisionOfTheEarlierLocalization) {
    struct Case {
        const char* name;
        SubResolutionFeatureEntity from, to;
        bool linked;
    };
    const Case cases[] = {
        {"exactly at the radius", at(0, 0), at(0, 2), true},
        {"just beyond the radius", at(0, 0), at(0, 2.000001), false},
        {"earlier precision at the limit", at(0, 0, 0.5), at(0, 1), false},
        {"earlier x precision alone at the limit",
         [] {
             // Only x is raised to the limit, which shows that one bad axis is enough to rule the
             // localization out.
             auto f = at(0, 0, 0.1);
             f.xPrecision = 0.5;
             return f;
         }(),
         at(0, 1), false},
        {"later precision is not tested", at(0, 0), at(0, 1, 9.0), true},
    };
    for (const Case& c : cases) {
        CostLists lists;
        // The distance limit is passed squared, so 4.0 stands for a radius of 2.
        tracking::createCostMatrixLinkInfo({c.from}, {c.to}, 4.0, 0.5, lists);
        EXPECT_EQ(!lists.empty(), c.linked) << c.name;
        TrackList tracks;
        // The same case through the whole linking step: a link leaves one track of two entries,
        // and without it the later localization starts a second track.
        tracking::generatePartialTrack({{c.from}, {c.to}}, 4.0, 0.5, tracks);
        EXPECT_EQ(tracks.size(), c.linked ? 1u : 2u) << c.name;
    }
}

// Pins the order of the entries as well as their values: links, then auxiliary entries, then the
// two diagonals.
TEST(Linking, ProblemLayoutAndTheFloorOfBirthAndDeathCosts) {
    CostLists lists;
    // Two coincident pairs: every link costs 0, so D takes its floor.
    tracking::createCostMatrixLinkInfo({at(1, 1), at(7, 7)}, {at(7, 7), at(1, 1)}, 1.0, kInf,
                                       lists);
    // With p = q = 2 these are two links, two auxiliary entries, two entries for unlinked rows and
    // two for unlinked columns.
    ASSERT_EQ(lists.size(), 2u * 2 + 2 + 2);
    // The second group lists the same points in reverse, so row 0 meets column 1 and row 1 meets
    // column 0.
    EXPECT_EQ(lists.rows[0], 0);
    EXPECT_EQ(lists.columns[0], 1);
    EXPECT_EQ(lists.rows[1], 1);
    EXPECT_EQ(lists.columns[1], 0);
    // Auxiliary entries (p + j, q + i) at -1.
    EXPECT_EQ(lists.rows[2], 3);
    // For the first link (i, j) = (0, 1) this is row 2 + 1 = 3 and column 2 + 0 = 2.
    EXPECT_EQ(lists.columns[2], 2);
    EXPECT_EQ(lists.costs[2], -1.0);
    // Entries 4 to 7 are the diagonals. Twice the largest link cost is 0 here, so the floor of
    // twice the double epsilon applies.
    for (std::size_t t = 4; t < 8; ++t) EXPECT_EQ(lists.costs[t], 4.440892098500626e-16);

    CostLists scaled;
    // The squared distances are 0.25 and 0.0625; the larger one sets D.
    tracking::createCostMatrixLinkInfo({at(0, 0)}, {at(0, 0.5), at(0, 0.25)}, 1.0, kInf, scaled);
    EXPECT_EQ(scaled.costs.back(), 0.5);  // twice the largest link cost 0.25

    // Crossing pairs are assigned by total distance, each column once.
    TrackList tracks;
    tracking::generatePartialTrack({{at(1, 1), at(7, 7)}, {at(7, 7.1), at(1, 1.1)}}, 4.0, kInf,
                                   tracks);
    ASSERT_EQ(tracks.size(), 2u);
    // The partners lie 0.1 apart and the wrong pairs more than 8, beyond the radius of 2. Tracks
    // come in the order of their first localization.
    EXPECT_EQ(tracks[0], (Track{{0, 0}, {1, 1}}));
    EXPECT_EQ(tracks[1], (Track{{0, 1}, {1, 0}}));
}

// Every pair within the radius, scanned in (row, column) order, with the
// auxiliary block and diagonals completed as the engine does.
CostLists allPairs(const FrameGroup& a, const FrameGroup& b, double squaredRadius) {
    // Links are gathered first because the auxiliary block repeats them in the same order and D
    // needs the largest of them. The result is later compared entry by entry for equality, so both
    // the order of the entries and the arithmetic of the squared distance matter.
    CostLists links;
    double largest = -1;
    for (int32_t i = 0; i < int32_t(a.size()); ++i)
        for (int32_t j = 0; j < int32_t(b.size()); ++j) {
            const double dy = a[i].y - b[j].y, dx = a[i].x - b[j].x;
            const double d2 = dy * dy + dx * dx;
            if (d2 <= squaredRadius) {
                links.append(d2, i, j);
                largest = std::max(largest, d2);
            }
        }
    // Without a link the list stays empty, with no diagonals either: an empty list means that
    // there is nothing to assign.
    if (links.empty()) return links;
    CostLists full = links;
    // A link (i, j) is mirrored at (p + j, q + i). When it is taken, the auxiliary row of j and
    // the auxiliary column of i are free to pair up there.
    for (std::size_t t = 0; t < links.size(); ++t)
        full.append(-1.0, int32_t(a.size()) + links.columns[t], int32_t(b.size()) + links.rows[t]);
    const double D = 2 * largest > 2.220446049250313e-16 ? 2 * largest : 4.440892098500626e-16;
    // Taking (i, q + i) leaves row i without a partner, and taking (p + j, j) in the next loop
    // does the same for column j.
    for (int32_t i = 0; i < int32_t(a.size()); ++i) full.append(D, i, int32_t(b.size()) + i);
    for (int32_t j = 0; j < int32_t(b.size()); ++j) full.append(D, int32_t(a.size()) + j, j);
    return full;
}

// Checks two stages against slow references: the cost lists against the full scan for each pair of
// neighbouring groups, then the finished tracks against chains built here from the solver's
// answers.
TEST(Linking, NeighbourSearchAndDirectLayoutMatchAFullScan) {
    // Fields from dense (cells as wide as the radius) to sparse, points on
    // a lattice of the radius (on cell edges) and a long thin strip.
    struct Field {
        const char* name;
        double height, width, radius;
        bool lattice;
    };
    const Field fields[] = {{"dense", 20, 20, 1.0, false},
                            {"sparse", 500, 500, 1.5, false},
                            {"lattice on the radius", 30, 30, 1.0, true},
                            {"thin strip", 2, 4000, 3.0, false}};
    std::mt19937_64 rng(11);
    for (const Field& field : fields) {
        SCOPED_TRACE(field.name);
        std::uniform_real_distribution<double> y(0, field.height), x(0, field.width);
        // One distribution serves both coordinates of the lattice, which works because that field
        // is square. Height 30 and radius 1 give the positions 0 to 30.
        std::uniform_int_distribution<int> cell(0, int(field.height / field.radius));
        std::normal_distribution<double> step(0, field.radius / 2);
        FrameGroups groups(6);
        for (int k = 0; k < 400; ++k) {
            SubResolutionFeatureEntity f =
                field.lattice ? at(cell(rng) * field.radius, cell(rng) * field.radius)
                              : at(y(rng), x(rng));
            // The same localization is carried from group to group, so its steps add up to a
            // random walk. Lattice points stay where they are, which leaves many pairs at a
            // distance of exactly 0 or exactly the radius.
            for (auto& g : groups) {
                if (!field.lattice) {
                    f.y += step(rng);
                    f.x += step(rng);
                }
                // About one in five is left out, so that tracks end and new ones start in the
                // middle of the sequence.
                if (rng() % 5) g.push_back(f);
            }
        }
        const double r2 = field.radius * field.radius;
        TrackList expected;
        // Each localization of the first group opens a track, in index order.
        for (int32_t j = 0; j < int32_t(groups[0].size()); ++j) expected.push_back(Track{{0, j}});
        // active[i] is the index in expected of the track that holds localization i of the current
        // group. It must have one entry per localization before the next pair of groups is
        // handled.
        std::vector<std::size_t> active(expected.size());
        for (std::size_t t = 0; t < active.size(); ++t) active[t] = t;
        for (std::size_t k = 0; k + 1 < groups.size(); ++k) {
            CostLists lists, scan = allPairs(groups[k], groups[k + 1], r2);
            tracking::createCostMatrixLinkInfo(groups[k], groups[k + 1], r2, kInf, lists);
            // Exact comparison, costs included: a different scan order could change which of
            // several equal assignments the solver picks, and with it the tracks.
            ASSERT_EQ(lists.rows, scan.rows);
            ASSERT_EQ(lists.columns, scan.columns);
            ASSERT_EQ(lists.costs, scan.costs);
            const int32_t p = int32_t(groups[k].size()), q = int32_t(groups[k + 1].size());
            std::vector<int32_t> rows, columns;
            tracking::solveLinearAssignmentProblem(p + q, lists, rows, columns);
            std::vector<std::size_t> next;
            for (int32_t j = 0; j < q; ++j) {
                // Rows below p are real localizations of group k, so column j continues that
                // track. A row from p on is auxiliary, which means that j has no predecessor and
                // opens a track. With p = 3, row 2 is a link and row 4 a start.
                if (columns[j] < p) {
                    expected[active[columns[j]]].emplace_back(int32_t(k + 1), j);
                    next.push_back(active[columns[j]]);
                } else {
                    next.push_back(expected.size());
                    expected.push_back(Track{{int32_t(k + 1), j}});
                }
            }
            // Tracks that found no successor are not in next and so receive no more entries.
            active.swap(next);
        }
        TrackList tracks;
        tracking::generatePartialTrack(groups, r2, kInf, tracks);
        EXPECT_EQ(tracks, expected);
    }
}

// A track that ends at group 0 and one that starts at group `start`.
FrameGroups gapCase(int start, int groupsCount) {
    // The filler takes index 0 in the groups after the first, so the late start sits at index 1 of
    // its group; start has to lie between 1 and groupsCount - 1. It is one pixel from the end at
    // group 0, which makes the squared distance 1.
    FrameGroups groups(groupsCount);
    groups[0] = {at(0, 0)};
    for (int g = 1; g < groupsCount; ++g) groups[g] = {at(50, 50)};  // far away, never joined
    groups[start].push_back(at(0, 1));
    return groups;
}

// The cost is the squared distance times 1.5 for each group of gap beyond the first, and a pair
// counts only while the gap is smaller than the time window.
TEST(GapClosing, CostsGrowWithTheGapWithinTheTimeWindow) {
    struct Case {
        int start, timeWindow;
        double cost;  // -1: not a candidate
    };
    // A gap of 3 costs 1.5 * 1.5 = 2.25 and a gap of 4 costs 3.375. The gap of 4 is a candidate
    // with window 5 but not with window 4, and a gap of 2 is already out with window 2.
    const Case cases[] = {{1, 4, 1.0}, {2, 4, 1.5}, {3, 4, 2.25}, {4, 4, -1},
                          {2, 1, -1},  {2, 2, -1},  {4, 5, 3.375}};
    for (const Case& c : cases) {
        const FrameGroups groups = gapCase(c.start, 6);
        // Track 0 holds group 0; the start at `start` is a track of its own.
        TrackList partial = {Track{{0, 0}}, Track{{c.start, 1}}};
        CostLists lists;
        tracking::createCostMatrixCloseGapInfo(groups, partial, 4.0, 1.5, c.timeWindow, lists);
        if (c.cost < 0) {
            EXPECT_TRUE(lists.empty()) << c.start << " " << c.timeWindow;
            continue;
        }
        ASSERT_FALSE(lists.empty()) << c.start << " " << c.timeWindow;
        // The row is the track that ends, the column the track that starts.
        EXPECT_EQ(lists.rows[0], 0);
        EXPECT_EQ(lists.columns[0], 1);
        EXPECT_DOUBLE_EQ(lists.costs[0], c.cost) << c.start << " " << c.timeWindow;
    }
}

// The gap from group 1 to group 4 is 3, inside window 4 and outside window 1. The near emitter
// moves 0.3 pixels meanwhile, so distance does not stand in the way.
TEST(GapClosing, JoinsAcrossTwoMissingGroupsButNotWithTimeWindowOne) {
    // One emitter seen in groups 0, 1 and 4, 5; a far emitter fills the rest.
    FrameGroups groups(6);
    // The far emitter goes in first and holds index 0 in each group; the near one gets index 1
    // where it is seen.
    for (int g = 0; g < 6; ++g) groups[g] = {at(40, 40 + 0.01 * g)};
    for (int g : {0, 1, 4, 5}) groups[g].push_back(at(10, 10 + 0.1 * g));
    for (const int window : {1, 4}) {
        // Tracking writes its numbers into the groups, so each window starts from an unnumbered
        // copy.
        FrameGroups copy = groups;
        TrackList fiducials;
        int longest = 0;
        const int tracks = tracking::generateMoleculeTrackSingleFile(
            copy, fiducials, 1.0, kInf, 1.5, window, 0.9, 100, longest);
        // Window 1 leaves the near emitter in two pieces beside the far track, three in all;
        // window 4 joins the pieces.
        EXPECT_EQ(tracks, window == 1 ? 3 : 2) << window;
        // This is the far track in both runs, as the near emitter has four localizations even when
        // joined.
        EXPECT_EQ(longest, 6);
        EXPECT_EQ(copy[0][1].track == copy[4][1].track, window != 1);
        // The longest track is number 1.
        EXPECT_EQ(copy[0][0].track, 1);
    }
    // Too far apart for the radius, whatever the gap.
    FrameGroups far = groups;
    // Both late localizations move together, so they still link to each other, but they now lie 2
    // pixels from the end at group 1.
    far[4][1] = at(12, 10);
    far[5][1] = at(12, 10);
    TrackList fiducials;
    int longest = 0;
    EXPECT_EQ(tracking::generateMoleculeTrackSingleFile(far, fiducials, 1.0, kInf, 1.5, 4, 0.9, 100,
                                                        longest),
              3);
}

// Calls the numbering step directly with hand-made complete tracks, so linking plays no part in
// the lengths.
TEST(Numbering, FiducialThinningAndThreshold) {
    // A track through localization 0 of the groups first to last, both included.
    auto span = [](int first, int last) {
        Track t;
        for (int g = first; g <= last; ++g) t.emplace_back(g, 0);
        return t;
    };
    // Each group holds one localization, which makes the index 0 used by span valid throughout.
    auto groupsOf = [](int count) { return FrameGroups(count, FrameGroup{at(0, 0)}); };
    auto groupList = [](const Track& t) {
        std::vector<int> out;
        for (const auto& e : t) out.push_back(e.first);
        return out;
    };
    std::vector<int> tens, fromFive = {5};
    // 1000 groups for 100 entries give a step of 10. A track from group 0 keeps 0, 10, ..., 990.
    // One from group 5 keeps its first entry and then the multiples of 10, not 15, 25 and so on;
    // both lists have 100 entries.
    for (int g = 0; g < 1000; g += 10) tens.push_back(g);
    for (int g = 10; g < 1000; g += 10) fromFive.push_back(g);

    {
        FrameGroups groups = groupsOf(1000);
        TrackList fiducials;
        int longest = 0;
        tracking::refineCompleteTrack({span(0, 999)}, groups, fiducials, 0.9, 100, longest);
        ASSERT_EQ(fiducials.size(), 1u);
        EXPECT_EQ(groupList(fiducials[0]), tens);
        EXPECT_EQ(longest, 1000);
    }
    {
        FrameGroups groups = groupsOf(1000);
        TrackList fiducials;
        int longest = 0;
        tracking::refineCompleteTrack({span(5, 999)}, groups, fiducials, 0.9, 100, longest);
        ASSERT_EQ(fiducials.size(), 1u);
        EXPECT_EQ(groupList(fiducials[0]), fromFive);
    }
    {
        // fiducialCount at least the number of groups: written whole.
        FrameGroups groups = groupsOf(50);
        TrackList fiducials;
        int longest = 0;
        // The lengths are 50, 45 and 44 against a threshold of 0.9 * 50 = 45, which is met at
        // equality.
        tracking::refineCompleteTrack({span(0, 49), span(0, 44), span(0, 43)}, groups, fiducials,
                                      0.9, 50, longest);
        ASSERT_EQ(fiducials.size(), 2u);  // 45 >= 45 qualifies, 44 does not
        EXPECT_EQ(fiducials[0].size(), 50u);
        EXPECT_EQ(fiducials[1].size(), 45u);
    }
    {
        // A huge fiducialCount does not overflow the step.
        FrameGroups groups = groupsOf(10);
        TrackList fiducials;
        int longest = 0;
        // The count is the largest 32-bit int; adding to it while rounding the step would
        // overflow.
        tracking::refineCompleteTrack({span(0, 9)}, groups, fiducials, 0.9, 2147483647, longest);
        ASSERT_EQ(fiducials.size(), 1u);
        EXPECT_EQ(fiducials[0].size(), 10u);
    }
}

TEST(Numbering, EqualLengthsKeepTheirListOrder) {
    FrameGroups groups = {{at(0, 0), at(20, 20), at(40, 40)}, {at(20, 20.1)}};
    TrackList fiducials;
    int longest = 0;
    tracking::generateMoleculeTrackSingleFile(groups, fiducials, 1.0, kInf, 1.5, 4, 2.0, 100,
                                              longest);
    EXPECT_EQ(groups[0][1].track, 1);
    EXPECT_EQ(groups[0][0].track, 2);
    EXPECT_EQ(groups[0][2].track, 3);
    EXPECT_TRUE(fiducials.empty());
}

// ---- Generated ground truth --------------------------------------------

struct Truth {
    // groups[g][i] and emitter[g][i] belong to the same localization, so any reordering must be
    // applied to both. Beads take the ids from 0 and the moving emitters follow after them.
    FrameGroups groups;
    std::vector<std::vector<int>> emitter;                 // per group and localization
    std::map<std::pair<int, int>, double> driftY, driftX;  // per group: true drift (pixels)
};

// Emitters with Brownian steps (pixels of 100 nm) seen in frames with short
// blinking gaps, plus `beads` immobile beads under a linear drift in every
// frame. Every frame holds localizations, so groups are frames.
Truth generate(unsigned seed, int emitters, int frames, double side, double stepSigma, double noise,
               bool blinking, int beads, double driftPerFrame) {
    // One generator feeds all the draws in sequence, so an added or removed draw changes
    // everything generated after it, and with it the data behind the thresholds of the tests.
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    Truth t;
    t.groups.assign(frames, {});
    t.emitter.assign(frames, {});
    // Takes the true position with the drift already added and puts noise on each axis. The noise
    // level is also stored as the precision.
    auto add = [&](int frame, double y, double x, int id) {
        t.groups[frame].push_back(at(y + noise * gauss(rng), x + noise * gauss(rng), noise));
        t.groups[frame].back().startFrame = frame;
        t.emitter[frame].push_back(id);
    };
    for (int b = 0; b < beads; ++b) {
        const double y = side * uniform(rng), x = side * uniform(rng);
        for (int f = 0; f < frames; ++f)
            add(f, y + driftPerFrame * f, x - 0.5 * driftPerFrame * f, b);
    }
    for (int e = 0; e < emitters; ++e) {
        int birth = 0, death = frames;
        if (blinking) {
            // An emitter lives 20 to 199 frames unless the sequence ends first. frames must be
            // above 20 for the birth to fall inside it.
            birth = static_cast<int>(uniform(rng) * (frames - 20));
            death = std::min(frames, birth + 20 + static_cast<int>(uniform(rng) * 180));
        }
        double y = side * uniform(rng), x = side * uniform(rng);
        int gap = 0;
        bool seen = false;  // at the previous frame: a gap never follows a gap
        for (int f = birth; f < death; ++f) {
            // The step comes before the gap check, so an emitter keeps moving while it is dark and
            // reappears further away after a longer gap. Drift is added later and is not held
            // inside the field.
            if (f > birth) {
                y = std::clamp(y + stepSigma * gauss(rng), 0.0, side);
                x = std::clamp(x + stepSigma * gauss(rng), 0.0, side);
            }
            if (gap > 0) {
                --gap;
                seen = false;
                continue;
            }
            // The margin before death leaves room for two dark frames and a sighting after them.
            // The longest jump, from f - 1 to f + 2, is 3 groups and so fits a time window of 4.
            if (blinking && seen && f + 3 < death && uniform(rng) < 0.05) {
                gap = uniform(rng) < 0.5 ? 0 : 1;  // this frame and maybe the next
                seen = false;
                continue;
            }
            seen = true;
            add(f, y + driftPerFrame * f, x - 0.5 * driftPerFrame * f, beads + e);
        }
    }
    // Rows of one frame in a shuffled order, as a localizer may give them.
    for (int f = 0; f < frames; ++f) {
        // One permutation is applied to localizations and ids alike. Without the shuffle, the
        // index within a frame would follow the emitter and could hide errors in the assignment.
        std::vector<std::size_t> order(t.groups[f].size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), rng);
        FrameGroup g;
        std::vector<int> ids;
        for (std::size_t i : order) {
            g.push_back(t.groups[f][i]);
            ids.push_back(t.emitter[f][i]);
        }
        t.groups[f] = g;
        t.emitter[f] = ids;
    }
    return t;
}

using Link = std::pair<std::pair<int, int>, std::pair<int, int>>;

std::set<Link> trueLinks(const Truth& t) {
    // Holds the latest sighting of each emitter. Groups are scanned in ascending order, so a link
    // joins successive sightings and can span dark frames, for example from group 4 to group 7.
    std::map<int, std::pair<int, int>> last;
    std::set<Link> links;
    for (int g = 0; g < static_cast<int>(t.groups.size()); ++g)
        for (int i = 0; i < static_cast<int>(t.groups[g].size()); ++i) {
            const int id = t.emitter[g][i];
            if (last.count(id)) links.insert({last[id], {g, i}});
            last[id] = {g, i};
        }
    return links;
}

// Consecutive entries of one numbered track.
std::set<Link> trackLinks(const FrameGroups& groups) {
    // Works like trueLinks, but on the track numbers, so the groups must have been through
    // tracking first.
    std::map<int, std::pair<int, int>> last;
    std::set<Link> links;
    for (int g = 0; g < static_cast<int>(groups.size()); ++g)
        for (int i = 0; i < static_cast<int>(groups[g].size()); ++i) {
            const int track = groups[g][i].track;
            if (last.count(track)) links.insert({last[track], {g, i}});
            last[track] = {g, i};
        }
    return links;
}

// The order of the arguments decides the meaning: found links within the truth measure
// correctness, true links within the found ones measure completeness. An empty part counts as 1,
// which avoids a division by zero.
double fractionIn(const std::set<Link>& part, const std::set<Link>& whole) {
    std::size_t in = 0;
    for (const Link& l : part) in += whole.count(l);
    return part.empty() ? 1.0 : double(in) / double(part.size());
}

// The three beads are seen in all 300 frames, whereas an emitter lives at most 199. With the
// threshold at 0.9 * 300 = 270, a correct run therefore has exactly the beads as fiducials.
TEST(TrackingTruth, BlinkingBrownianEmittersAndDriftingBeads) {
    // 100 nm pixels: step 15 nm, noise 10 nm, drift 0.5 nm per frame.
    Truth t = generate(7, 40, 300, 200.0, 0.15, 0.10, true, 3, 0.005);
    const std::set<Link> truth = trueLinks(t);
    TrackList fiducials;
    int longest = 0;
    tracking::generateMoleculeTrackSingleFile(t.groups, fiducials, 1.0, kInf, 1.5, 4, 0.9, 100,
                                              longest);
    // True links inside one track (not necessarily adjacent across a gap
    // that the engine bridged differently) and the engine's links that are
    // true.
    std::size_t together = 0;
    for (const Link& l : truth)
        together += t.groups[l.first.first][l.first.second].track ==
                    t.groups[l.second.first][l.second.second].track;
    const std::set<Link> found = trackLinks(t.groups);
    EXPECT_GE(double(together) / double(truth.size()), 0.995);
    EXPECT_GE(fractionIn(found, truth), 0.995);
    EXPECT_EQ(longest, 300);
    // The beads are the fiducials; their drift traces follow the truth.
    ASSERT_EQ(fiducials.size(), 3u)
        << double(together) / double(truth.size()) << " " << fractionIn(found, truth);
    const double sigma = 0.10;
    double sum = 0;
    std::size_t count = 0;
    for (const Track& track : fiducials) {
        ASSERT_EQ(track.size(), 100u);  // thinned to every third group
        // The trace is measured from the bead's first kept localization, so the unknown true
        // position cancels out but the noise of that first one enters each difference.
        const auto& first = t.groups[track.front().first][track.front().second];
        for (const auto& e : track) {
            const auto& f = t.groups[e.first][e.second];
            // Ids 0 to 2 are the beads.
            EXPECT_LT(t.emitter[e.first][e.second], 3);
            const double trueY = 0.005 * (e.first - track.front().first);
            const double trueX = -0.5 * trueY;
            const double dy = (f.y - first.y) - trueY, dx = (f.x - first.x) - trueX;
            sum += dy * dy + dx * dx;
            // dy and dx count separately, which makes the result an error per axis.
            count += 2;
        }
    }
    // The difference of two localizations has a deviation of sqrt(2) * sigma, about 0.141 pixels;
    // the factor 1.2 allows for scatter and puts the limit near 0.170.
    EXPECT_LE(std::sqrt(sum / double(count)), 1.2 * std::sqrt(2.0) * sigma);
}

// Frame-to-frame links of a greedy nearest-neighbour linker: candidate
// pairs within the radius taken by increasing distance, each end once.
std::set<Link> greedyLinks(const FrameGroups& groups, double radius) {
    std::set<Link> links;
    for (int g = 0; g + 1 < static_cast<int>(groups.size()); ++g) {
        std::vector<std::tuple<double, int, int>> pairs;
        for (int i = 0; i < static_cast<int>(groups[g].size()); ++i)
            for (int j = 0; j < static_cast<int>(groups[g + 1].size()); ++j) {
                const double dy = groups[g][i].y - groups[g + 1][j].y,
                             dx = groups[g][i].x - groups[g + 1][j].x;
                const double d2 = dy * dy + dx * dx;
                if (d2 <= radius * radius) pairs.emplace_back(d2, i, j);
            }
        // Tuples sort by distance first, then by the two indices, so ties fall the same way on
        // each run.
        std::sort(pairs.begin(), pairs.end());
        std::set<int> usedFrom, usedTo;
        for (const auto& [d2, i, j] : pairs) {
            // A pair is dropped as soon as either end is taken, even if that leaves the other end
            // without a partner. Such local choices are what the assignment by total cost avoids.
            if (usedFrom.count(i) || usedTo.count(j)) continue;
            usedFrom.insert(i);
            usedTo.insert(j);
            links.insert({{g, i}, {g + 1, j}});
        }
    }
    return links;
}

// Without blinking, the 250 emitters appear in all 40 frames, which gives 39 * 250 = 9750 true
// links, all between neighbouring frames. The greedy linker thus loses nothing by not closing
// gaps.
TEST(TrackingTruth, DenseFieldBeatsAGreedyNearestNeighbourLinker) {
    // 250 emitters in 2 um x 2 um: nearest neighbour about 60 nm, three
    // 2D steps of 21 nm.
    Truth t = generate(11, 250, 40, 20.0, 0.15, 0.10, false, 0, 0.0);
    const std::set<Link> truth = trueLinks(t);
    // Truth comes first here, so this is the share of true links that the greedy linker recovers.
    // It reads positions alone and can run before tracking.
    const double greedy = fractionIn(truth, greedyLinks(t.groups, 1.0));
    TrackList fiducials;
    int longest = 0;
    tracking::generateMoleculeTrackSingleFile(t.groups, fiducials, 1.0, kInf, 1.5, 4, 0.9, 100,
                                              longest);
    // The same measure for the engine. It has to follow the tracking call, which fills in the
    // numbers that trackLinks reads.
    const double engine = fractionIn(truth, trackLinks(t.groups));
    EXPECT_GT(engine, greedy) << engine << " " << greedy;
    EXPECT_GT(engine, 0.8);
}

}  // namespace
