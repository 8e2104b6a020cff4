// The stage view's geometry, trail and thumbnails without a display.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "stage/stage_limits.h"
#include "stage/stage_view.h"
#include "stage/stage_window.h"
#include "stage_fixture.hpp"

namespace {

using stage_test::StageFixture;

TEST(StageViewGeometry, SpiralWalksOutwardRingByRing) {
    // A square spiral walked step by step: right, then up one and left
    // along the ring, each ring one longer, alternating direction.
    std::vector<std::pair<int, int>> walk;
    // Two legs of equal length make a pair, then the length grows by one and the direction flips:
    // 1 right, 1 up, 2 left, 2 down, 3 right and so on. Full pairs up to length 6 give 42 steps,
    // so the 48th falls inside the first leg of 7; hence the size check in both inner loops. These
    // 48 steps and the start fill a 7 x 7 square.
    int x = 0, y = 0, leg = 1, dir = 1;
    while (walk.size() < 48) {
        for (int k = 0; k < leg && walk.size() < 48; ++k) walk.push_back({x += dir, y});
        for (int k = 0; k < leg && walk.size() < 48; ++k) walk.push_back({x, y += dir});
        ++leg;
        dir = -dir;
    }
    // Written out by hand, so that the generated walk is not the only reference for the order and
    // the turning sense.
    const std::vector<std::pair<int, int>> first_ten = {
        {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {2, -1}, {2, 0}};
    for (int i = 1; i <= 48; ++i) {
        // No offset up to frame 48 goes beyond 3, so a 9 left in place shows that the function did
        // not write its result.
        int u = 9, v = 9;
        vSpiralFrameOffset(i, &u, &v);
        if (i <= 10) {
            EXPECT_EQ(std::make_pair(u, v), first_ten[size_t(i - 1)]) << i;
        }
        EXPECT_EQ(std::make_pair(u, v), walk[size_t(i - 1)]) << i;
    }
    int u = 9, v = 9;
    vSpiralFrameOffset(0, &u, &v);
    EXPECT_EQ(std::make_pair(u, v), std::make_pair(0, 0));
    // Nine frames tile the 3 x 3 square around the start.
    std::vector<std::pair<int, int>> square;
    for (int i = 0; i < 9; ++i) {
        vSpiralFrameOffset(i, &u, &v);
        EXPECT_LE(std::abs(u), 1);
        EXPECT_LE(std::abs(v), 1);
        square.push_back({u, v});
    }
    std::sort(square.begin(), square.end());
    // Nine different offsets, none more than 1 from the start in either axis, can only be the nine
    // cells of the square, so no frame is missing or repeated.
    EXPECT_EQ(std::unique(square.begin(), square.end()), square.end());
}

TEST(StageViewGeometry, WheelZoomAndScaleBar) {
    // Up to wheel 1 the expected values follow 1 + wheel / 101, so -100 gives 1 - 100/101 = 1/101.
    // From 2 on, the zoom equals the wheel value.
    EXPECT_NEAR(fStageViewZoom(-100, -100), 1.0 / 101, 1e-6);
    EXPECT_NEAR(fStageViewZoom(0, -100), 1.0, 1e-6);
    EXPECT_NEAR(fStageViewZoom(1, -100), 1.0 + 1.0 / 101, 1e-6);
    EXPECT_FLOAT_EQ(fStageViewZoom(2, -100), 2);
    EXPECT_FLOAT_EQ(fStageViewZoom(3, -100), 3);
    // Pairs of um per screen pixel and bar length in um. The bars come out between 50 and 100
    // pixels long: 1000 / 20 is 50, 200 / 2.5 is 80.
    const std::pair<float, float> bars[] = {{1, 100},    {3, 300},   {10, 1000}, {20, 1000},
                                            {2.5f, 200}, {0.5f, 50}, {0.01f, 1}, {0.004f, 0.25f}};
    for (const auto& [per_pixel, length] : bars) {
        EXPECT_FLOAT_EQ(fStageScaleBarLength(per_pixel), length) << per_pixel;
    }
}

class StageViewState : public StageFixture {};

TEST_F(StageViewState, TrailSkipsStandingStillAndRestarts) {
    vRestartStageTrail(1, 2, 3);
    // Z goes from 3 to 4 here and the point is still left out, so a change in Z alone does not
    // extend the trail.
    vAddTrailPoint(1.00005f, 2, 4);  // within 0.0001 um: the same place
    vAddTrailPoint(5, 2, 3);
    vAddTrailPoint(5, 7, 3);
    EXPECT_EQ(iGetStageTrailLength(), 3);
    float x, y, z;
    EXPECT_EQ(iGetStageTrailPoint(2, &x, &y, &z), 1);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(5.0f, 7.0f));
    // Three points have the indices 0 to 2; the first index past the end returns 0.
    EXPECT_EQ(iGetStageTrailPoint(3, &x, &y, &z), 0);

    link_test::PointListScript& c = start_peer();
    link_test::x() = 9;
    EXPECT_EQ(run("CLEARSTAGETRAILS"), 1);
    EXPECT_EQ(c.lines(), std::vector<std::string>{"CLRTRAIL"});
    // Clearing does not leave the trail empty: it starts again with one point, at the controller's
    // current X of 9.
    EXPECT_EQ(iGetStageTrailLength(), 1);
    EXPECT_EQ(iGetStageTrailPoint(0, &x, &y, &z), 1);
    EXPECT_FLOAT_EQ(x, 9);
}

TEST_F(StageViewState, ReadsTheTravelFromTheController) {
    link_test::PointListScript& c = start_peer();
    // The reply lists the lower and upper limit of X, then of Y, then of Z.
    c.reply_for("GET_LIM", "-5000.000,5000.000,-4000.000,4000.000,-300.000,300.000");
    EXPECT_EQ(iReadStageLimits(), 1);
    float limits[4];
    vGetStageXYLimits(&limits[0], &limits[1], &limits[2], &limits[3]);
    EXPECT_EQ(std::vector<float>(limits, limits + 4),
              (std::vector<float>{-5000, 5000, -4000, 4000}));
    EXPECT_FLOAT_EQ(fGetStageZLowerLimit(), -300);
    EXPECT_FLOAT_EQ(fGetStageZUpperLimit(), 300);
    // The limits themselves belong to the travel; 0.1 um further is outside.
    EXPECT_EQ(iXYInsideStageLimits(5000, -4000), 1);
    EXPECT_EQ(iXYInsideStageLimits(5000.1f, 0), 0);
    EXPECT_EQ(iXYInsideStageLimits(0, 4000.1f), 0);
    // Values a short reply leaves out are 0.
    c.reply_for("GET_LIM", "-10,10,-20");
    EXPECT_EQ(iReadStageLimits(), 1);
    // Null is accepted for limits the caller does not want. The upper Y limit must now be 0 and
    // not the 4000 of the earlier reply.
    vGetStageXYLimits(nullptr, nullptr, nullptr, &limits[3]);
    EXPECT_FLOAT_EQ(limits[3], 0);
    EXPECT_FLOAT_EQ(fGetStageZUpperLimit(), 0);
}

TEST_F(StageViewState, EmulatorTravel) {
    start_emulator();
    EXPECT_EQ(iReadStageLimits(), 1);
    float limits[4];
    vGetStageXYLimits(&limits[0], &limits[1], &limits[2], &limits[3]);
    // The emulator brings its own travel, which is not symmetric about 0 in X.
    EXPECT_EQ(std::vector<float>(limits, limits + 4),
              (std::vector<float>{-49600, 65000, -45000, 45000}));
    EXPECT_FLOAT_EQ(fGetStageZLowerLimit(), -500);
    EXPECT_FLOAT_EQ(fGetStageZUpperLimit(), 500);
}

class Thumbnails : public StageFixture {
  protected:
    void SetUp() override {
        StageFixture::SetUp();
        // 512 pixels of 1 um make a field 512 um wide, so pixel counts and stage distances have
        // the same numbers in these tests.
        set_camera(1.0f, 512, 512);
    }
    static constexpr float kRange[4] = {0, 1000, 1, 0};
};

TEST_F(Thumbnails, SizeFollowsTheResolutionChoice) {
    std::vector<uint16_t> image(512 * 512, 500);
    // The sizes equal 5, 20 and 30 percent of 512 with the fraction dropped: 25.6, 102.4 and
    // 153.6.
    const std::pair<int, int> sizes[] = {{0, 25}, {1, 102}, {2, 153}};
    for (const auto& [choice, size] : sizes) {
        // The images all lie at the same place, and another resolution can add a thumbnail beside
        // the old one, so the list is emptied to keep the count at 1.
        vFreeStageThumbnails();
        vSetThumbnailResolution(choice);
        EXPECT_EQ(iGetThumbnailResolution(), choice);
        EXPECT_EQ(iMakeStageThumbnail(image.data(), 512, 512, 520, kRange, 0, 0), 1);
        ASSERT_EQ(iGetStageThumbnailCount(), 1);
        const StageThumbnail* t = psGetStageThumbnail(0);
        EXPECT_EQ(t->width, size) << choice;
        EXPECT_EQ(t->height, size) << choice;
        EXPECT_FLOAT_EQ(t->extentX, 512);
        // The image is centred on 0, so the corner is half the extent away, on the side of larger
        // X.
        EXPECT_FLOAT_EQ(t->cornerX, 256);
        // 500 / 1000 * 255 is 127.5, stored as 127.
        EXPECT_EQ(t->pixels[0], 127) << "500 of 0..1000";
    }
    // Choices outside 0 to 2 are brought to the nearest valid one.
    vSetThumbnailResolution(7);
    EXPECT_EQ(iGetThumbnailResolution(), 2);
    vSetThumbnailResolution(-1);
    EXPECT_EQ(iGetThumbnailResolution(), 0);

    // Under ten pixels there is nothing to reduce, at any choice.
    vFreeStageThumbnails();
    for (int choice = 0; choice < 3; ++choice) {
        vSetThumbnailResolution(choice);
        // An image too small to reduce still returns 1, so the return value does not tell whether
        // a thumbnail was stored.
        EXPECT_EQ(iMakeStageThumbnail(image.data(), 9, 512, 520, kRange, 0, 0), 1);
    }
    EXPECT_EQ(iGetStageThumbnailCount(), 0);
}

TEST_F(Thumbnails, NearbyImagesOfOneWavelengthShareAThumbnail) {
    std::vector<uint16_t> dark(512 * 512, 0), bright(512 * 512, 1000);
    iMakeStageThumbnail(dark.data(), 512, 512, 520, kRange, 100, 100);
    iMakeStageThumbnail(bright.data(), 512, 512, 520, kRange, 101.5f, 100);
    ASSERT_EQ(iGetStageThumbnailCount(), 1);
    EXPECT_EQ(psGetStageThumbnail(0)->pixels[0], 255) << "the newer image replaces the pixels";
    // 100 + 256 is 356; a corner that followed the newer image would be at 357.5.
    EXPECT_FLOAT_EQ(psGetStageThumbnail(0)->cornerX, 356) << "the corner stays";
    // Same place as the second image, but another wavelength, so nothing is replaced.
    iMakeStageThumbnail(dark.data(), 512, 512, 600, kRange, 101.5f, 100);
    EXPECT_EQ(iGetStageThumbnailCount(), 2);
    // The distance counts from the first image's place at 100, which makes it 2.5 um. Measured
    // from the replacing image at 101.5 it would be 1 um, and the count would stay at 2.
    iMakeStageThumbnail(dark.data(), 512, 512, 520, kRange, 102.5f, 100);
    EXPECT_EQ(iGetStageThumbnailCount(), 3) << "two pixels away is another place";

    // CLEARSTAGEGLYPHS removes them all.
    start_peer();
    EXPECT_EQ(run("CLEARSTAGEGLYPHS"), 1);
    EXPECT_EQ(iGetStageThumbnailCount(), 0);
}

TEST(ThumbnailResample, ReductionAveragesSourceBlocks) {
    std::vector<uint16_t> source(100);
    // 101 is prime, so the 100 samples all differ, and a block taken from the wrong rows or
    // columns shows up in its mean.
    for (int i = 0; i < 100; ++i) source[size_t(i)] = uint16_t((i * 37) % 101);
    std::vector<float> got(9, -1);
    vResampleImage(source.data(), got.data(), 10, 10, 3, 3);
    // Rows and columns 0-3, 4-6 and 7-9 fall into destination 0, 1 and 2.
    const int begin[3] = {0, 4, 7}, end[3] = {4, 7, 10};
    // Ten does not divide by three, so the blocks hold 16, 12 or 9 pixels and each mean is divided
    // by its own count.
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            double sum = 0;
            int n = 0;
            for (int i = begin[r]; i < end[r]; ++i)
                for (int j = begin[c]; j < end[c]; ++j, ++n) sum += source[size_t(i * 10 + j)];
            EXPECT_NEAR(got[size_t(r * 3 + c)], sum / n, 1e-4) << r << "," << c;
        }
    }
    // Enlarging picks the nearest source pixel.
    std::vector<float> big(20 * 20);
    vResampleImage(source.data(), big.data(), 10, 10, 20, 20);
    // Destination row 5 and column 7 lie at 2.5 and 3.5 in the source, and both are rounded down,
    // to 2 and 3.
    EXPECT_FLOAT_EQ(big[size_t(5 * 20 + 7)], source[size_t(2 * 10 + 3)]);
}

// The preview against a controller whose stage follows the moves: a frame
// outside the travel ends the walk with its warning and the stage goes back
// to the start.
class SpiralPreview : public StageFixture {
  protected:
    // The exposure hook and the limits are not part of the fixture object, so they are put back
    // here before later tests run.
    void TearDown() override {
        vSetSpiralMosaicExposure(nullptr);
        vResetStageLimits();
        StageFixture::TearDown();
    }
    static int expose() {
        ++exposures;
        return 1;
    }
    // The hook is a plain function without a context argument, so its count has to be static, and
    // the test sets it to 0 before the walk.
    static inline int exposures = 0;
};

TEST_F(SpiralPreview, ATargetOutsideTheTravelEndsTheWalk) {
    link_test::PointListScript& c = start_moving_peer();
    c.reply_for("GET_LIM", "-1000.000,1000.000,-1000.000,1000.000,-500.000,500.000");
    ASSERT_EQ(iReadStageLimits(), 1);
    set_camera(1.0f, 110, 110);  // steps of 100 um
    exposures = 0;
    vSetSpiralMosaicExposure(expose);
    c.set_position(850, 0, 0);
    // The position was changed on the controller's side; this query asks for it, so that the walk
    // starts from 850.
    run("GETXYZ");
    vSpiralMosaicPreview();
    // Frames 1 to 8 fit; frame 9 at two steps in X (1050) does not.
    std::vector<std::pair<double, double>> moves;
    for (const std::string& line : c.lines_of("AXY")) {
        double x = 0, y = 0;
        EXPECT_EQ(std::sscanf(line.c_str(), "AXY,%lf,%lf", &x, &y), 2) << line;
        moves.push_back({x, y});
    }
    // Eight frames around the start, then the way back to it. The refused target does not appear,
    // since no move is sent for it.
    const std::vector<std::pair<double, double>> expected = {{950, 0},    {950, 100},  {850, 100},
                                                             {750, 100},  {750, 0},    {750, -100},
                                                             {850, -100}, {950, -100}, {850, 0}};
    EXPECT_EQ(moves, expected);
    EXPECT_EQ(dialog_texts("WARNING"),
              std::vector<std::string>{"Spiral Mosaic stopped because\na location outside of "
                                       "the stage\nboundary was requested."});
    // The first frame, eight more and one at the start again.
    EXPECT_EQ(exposures, 10);
    // One for each of the nine moves; the first exposure is taken at the start without a move.
    EXPECT_EQ(c.lines_of("WFS").size(), 9u);
}

}  // namespace
