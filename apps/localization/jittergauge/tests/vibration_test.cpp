// Vibration statistics on small tracked tables written by the tests.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ct_test/work_dir.hpp"
#include "vibration.hpp"

namespace {

// Track n's position at frame f, or NaN when the track misses that frame.
using Position = std::function<void(int track, int frame, double& x, double& y)>;

// Writes a tracked table frame by frame. A track rests at x = 1000 n, y = 500 n unless `at`
// changes it. Without frameKeys the REGION_T lines are left out. The file name is fixed, so a
// second call with the same folder replaces the first table.
std::string table(const ct_test::WorkDir& dir, int tracks, int frames, const Position& at,
                  bool frameKeys = true) {
    std::string text =
        "#Dorvin Localization Table\n#UNITS nm\n#PIXEL_SIZE_X 0.1\n#PIXEL_SIZE_Y 0.1\n"
        "#REGION_X_START 0\n#REGION_X_END 63\n#REGION_Y_START 0\n#REGION_Y_END 63\n";
    // The end frame is inclusive: 10 frames give REGION_T_END 9.
    if (frameKeys)
        text += "#REGION_T_START 0\n#REGION_T_END " + std::to_string(frames - 1) +
                "\n#REGION_T_INCREMENT 1\n";
    text += "#N_TRACKS " + std::to_string(tracks) + "\n#START_FRAME\tTIME_STAMP\n##\n";
    char row[200];
    for (int f = 0; f < frames; ++f)
        for (int n = 1; n <= tracks; ++n) {
            double x = 1000.0 * n, y = 500.0 * n;
            at(n, f, x, y);
            // Only x is looked at, so a callback drops a row by setting x to NaN. Adding to it
            // afterwards does no harm, since NaN stays NaN.
            if (std::isnan(x)) continue;
            // Y comes before X in a row, and track numbers start at 1. Track 2 at rest in frame 3
            // gives "3 1.50 1000.0000 5.0 2000.0000 5.0 1000 10 2 1.3". Positions are rounded to
            // four decimals.
            std::snprintf(row, sizeof row, "%d %.2f %.4f 5.0 %.4f 5.0 1000 10 %d 1.3\n", f, 0.5 * f,
                          y, x, n);
            text += row;
        }
    const std::string path = dir.file("beads_TRK.txt");
    ct_test::write_file(path, text);
    return path;
}

// The answer starts at -1, a value that none of the tests expects, so it cannot pass for a result.
struct Outcome {
    int answer = -1;
    jitter::VibrationSummary summary;
    std::vector<jitter::VibrationTrack> kept;
    std::vector<std::string> dialogs;
};

// Runs the statistics on one table and gathers each message in dialogs, which lets a test count
// them as well as read them.
Outcome compute(const std::string& path) {
    Outcome r;
    r.answer = jitter::ComputeVibrationSummary(
        path.c_str(), r.summary, r.kept, [&](const std::string& t) { r.dialogs.push_back(t); });
    return r;
}

}  // namespace

TEST(RobustOutlierTest, FlagsValuesBeyondThreeRobustDeviations) {
    const struct {
        const char* name;
        std::vector<double> values;
        std::vector<int> outliers;
    } cases[] = {
        {"one far value", {0, 1, 2, 3, 100}, {4}},
        {"even count", {0, 1, 2, 3, -100, 1}, {4}},
        {"all equal", {5, 5, 5, 5, 5}, {}},
        {"single value", {7}, {}},
        // M = 0 with one value off the median: any residual is an outlier.
        {"zero spread", {0, 0, 0, 0, 0.001}, {4}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jitter::RobustOutlierTest(c.values.data(), static_cast<int>(c.values.size())),
                  c.outliers)
            << c.name;
}

// The bands lie two deviations from the mean, and the vibration is the sum of their absolute
// values. For mean 3 and deviation 0.5 they are 4 and 2, which gives 6; with the mean inside two
// deviations of zero it equals four deviations.
TEST(VibrationSummary, BandsAroundTheMeanGiveTheVibration) {
    const struct {
        float mean, deviation, upper, lower, vibration;
    } cases[] = {{1.0f, 0.5f, 2.0f, 0.0f, 2.0f},
                 {3.0f, 0.5f, 4.0f, 2.0f, 6.0f},
                 {-1.0f, 0.5f, 0.0f, -2.0f, 2.0f}};
    for (const auto& c : cases) {
        jitter::TrackStatistics s;
        s.meanX = s.meanY = c.mean;
        s.deviationX = s.deviationY = c.deviation;
        const auto v = jitter::summarize(s);
        EXPECT_FLOAT_EQ(v.xUpper, c.upper);
        EXPECT_FLOAT_EQ(v.xLower, c.lower);
        EXPECT_FLOAT_EQ(v.xVibration, c.vibration);
        EXPECT_FLOAT_EQ(v.yVibration, c.vibration);
    }
}

TEST(VibrationSummary, StillTracksGiveNoVibration) {
    ct_test::WorkDir dir("vib");
    // The empty callback leaves every track at rest, so all displacements are exactly 0 and the
    // bands can be compared without a tolerance.
    const Outcome r = compute(table(dir, 5, 10, [](int, int, double&, double&) {}));
    ASSERT_EQ(r.answer, 0);
    EXPECT_EQ(r.summary.keptTracks, 5);
    EXPECT_EQ(r.summary.frames, 10);
    EXPECT_EQ(r.summary.xVibration, 0.0f);
    EXPECT_EQ(r.summary.yVibration, 0.0f);
    EXPECT_TRUE(r.dialogs.empty());
}

TEST(VibrationSummary, KeepsCompleteTracksWithTheirOwnSeries) {
    ct_test::WorkDir dir("vib");
    // Tracks 2 and 4 in all 6 frames, 1 and 3 each miss one frame; each
    // complete track moves by its own step per frame.
    const Outcome r = compute(table(dir, 4, 6, [](int n, int f, double& x, double& y) {
        // Track 1 lacks the last frame and track 3 one in the middle, so a gap counts wherever it
        // falls.
        if ((n == 1 && f == 5) || (n == 3 && f == 2)) x = NAN;
        x += n * f;
        y -= 2.0 * n * f;
    }));
    ASSERT_EQ(r.answer, 0);
    ASSERT_EQ(r.kept.size(), 2u);
    // Kept tracks are numbered from 0, so 1 and 3 are tracks 2 and 4 of the file.
    EXPECT_EQ(r.kept[0].track, 1);
    EXPECT_EQ(r.kept[1].track, 3);
    for (const auto& k : r.kept) {
        const int n = k.track + 1;
        ASSERT_EQ(k.frames, 6);
        for (int f = 0; f < 6; ++f) {
            EXPECT_EQ(k.frameIndex[f], f);
            // Displacements are taken from the track's own frame 0. Track 4 in frame 5 has dx = 20
            // and dy = -40.
            EXPECT_NEAR(k.dx[f], n * f, 1e-6);
            EXPECT_NEAR(k.dy[f], -2.0 * n * f, 1e-6);
        }
    }
    EXPECT_EQ(r.summary.keptTracks, 2);
}

TEST(VibrationSummary, RejectsOnlyTracksThatJumpOnBothAxes) {
    ct_test::WorkDir dir("vib");
    // 20 frames, 9 tracks with a small spread each frame. Track 9 jumps in
    // X in 30 % of the frames only: kept. Track 8 jumps in X and Y in 30 %
    // of the frames: dropped.
    const Outcome r = compute(table(dir, 9, 20, [](int n, int f, double& x, double& y) {
        // The small spread keeps the median square above zero in the ordinary frames, where
        // otherwise the slightest deviation would count as an outlier.
        x += 0.1 * ((n * 7 + f * 3) % 5);
        y += 0.1 * ((n * 3 + f * 5) % 5);
        // The jumps fall in frames 1, 2, 10, 11 and 12, a share of 5 / 20 = 0.25 against the limit
        // of 0.1. Frame 0 is left out because it is the reference for the displacements.
        if (f % 10 < 3 && f > 0 && (n == 8 || n == 9)) x += 50;
        if (f % 10 < 3 && f > 0 && n == 8) y += 50;
    }));
    ASSERT_EQ(r.answer, 0);
    std::vector<int> kept;
    for (const auto& k : r.kept) kept.push_back(k.track);
    // Counted from 0, the missing 7 is track 8, and the 8 at the end is track 9, which jumped on
    // one axis only.
    EXPECT_EQ(kept, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 8}));
}

TEST(VibrationSummary, TooManyTracksWarnsAndUsesTheFirstThreeHundred) {
    ct_test::WorkDir dir("vib");
    const Outcome r = compute(table(dir, 350, 3, [](int n, int f, double& x, double&) {
        if (n > 300) x += 1000.0 * f;  // would widen the band if counted
    }));
    // Too many tracks is a warning, not a failure: the answer is still 0 and one message is given.
    ASSERT_EQ(r.answer, 0);
    ASSERT_EQ(r.dialogs.size(), 1u);
    EXPECT_NE(r.dialogs[0].find("The number of tracks found (350) is very large."),
              std::string::npos);
    EXPECT_NE(r.dialogs[0].find("to a maximum of 300 tracks."), std::string::npos);
    EXPECT_EQ(r.summary.keptTracks, 300);
    EXPECT_EQ(r.summary.xVibration, 0.0f);
}

TEST(VibrationSummary, FailuresWithoutUsableTracks) {
    ct_test::WorkDir dir("vib");
    const std::string none = "Error: No good feature tracks were found.";
    // A message is expected when there are rows but no complete track. A table without rows or
    // without a frame range fails silently.
    const struct {
        const char* name;
        int tracks;
        bool frameKeys;
        Position at;
        bool dialog;
    } cases[] = {
        {"every track misses a frame", 3, true,
         [](int n, int f, double& x, double&) {
             // Track n misses frame n. With three tracks and five frames each of them has one gap.
             if (f == n) x = NAN;
         },
         true},
        {"no rows", 0, true, [](int, int, double&, double&) {}, false},
        {"no frame range", 3, false, [](int, int, double&, double&) {}, false},
    };
    for (const auto& c : cases) {
        const Outcome r = compute(table(dir, c.tracks, 5, c.at, c.frameKeys));
        EXPECT_EQ(r.answer, 1) << c.name;
        EXPECT_EQ(r.dialogs.size(), c.dialog ? 1u : 0u) << c.name;
        if (c.dialog && !r.dialogs.empty()) {
            EXPECT_EQ(r.dialogs[0].rfind(none, 0), 0u) << c.name;
        }
    }
    EXPECT_EQ(compute(dir.file("missing.txt")).answer, 1);

    // A frame range far beyond the rows: no track can be complete.
    const std::string huge = dir.file("huge.txt");
    // END - START + 1 is 2147483648 here, one more than a 32-bit int can hold. The range must
    // neither overflow nor be taken as a size to allocate, and the single row has to end in the
    // ordinary message.
    ct_test::write_file(huge,
                        "#UNITS nm\n#REGION_X_START 0\n#REGION_X_END 9\n#REGION_Y_START 0\n"
                        "#REGION_Y_END 9\n#REGION_T_START 0\n#REGION_T_END 2147483647\n"
                        "#REGION_T_INCREMENT 1\n#N_TRACKS 1\n##\n0 0 1 1 1 1 100 1 1 1\n");
    const Outcome r = compute(huge);
    EXPECT_EQ(r.answer, 1);
    ASSERT_EQ(r.dialogs.size(), 1u);
    EXPECT_EQ(r.dialogs[0].rfind(none, 0), 0u);
}
