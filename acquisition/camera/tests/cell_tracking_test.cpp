// Cell tracking: the centre an image gives, the search window, and the
// stage moves of the tracking step against images made here.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/ccd_record.h"
#include "camera/cell_tracking.h"
#include "core/image_files.h"
#include "core/keywords.h"
#include "core/keywords_testing.h"
#include "app/main_keywords.h"
#include "ct_test/work_dir.hpp"
#include "imwin/session.h"

namespace {

using Strings = std::vector<std::string>;
Strings commands;

// A symmetric blob on a dark background, centred at (cx, cy).
std::vector<uint16_t> blob(int width, int height, double cx, double cy, double sigma = 2.0) {
    // Pixel values run from 100 to 3100, the limits the tests pass along with the image. With
    // sigma 2 the blob rounds to nothing beyond about 8.3 pixels from its centre, so one centred
    // at (12, 9) in a 32 x 24 image is not cut by an edge and stays symmetric.
    std::vector<uint16_t> pixels(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            pixels[size_t(y) * size_t(width) + size_t(x)] =
                uint16_t(100 + std::lround(3000.0 * std::exp(-r2 / (2 * sigma * sigma))));
        }
    return pixels;
}

TEST(CellTrackCenter, BlobUniformAndWindowCases) {
    const int w = 32, h = 24;
    const std::vector<uint16_t> image = blob(w, h, 12, 9);
    for (int method : {CELL_TRACK_INTENSITY, CELL_TRACK_SHAPE}) {
        double cx = 0, cy = 0;
        // 100 and 3100 are the background and peak of blob(), and 50 is the search area in
        // percent. Both methods must find the same centre because the blob is symmetric.
        vFindCellTrackCenter(image.data(), w, h, 100, 3100, method, 50, &cx, &cy);
        EXPECT_NEAR(cx, 12.0, 1e-6) << method;
        EXPECT_NEAR(cy, 9.0, 1e-6) << method;
    }
    // A uniform image gives the centre of its pixels; one with nothing
    // above the threshold the integer half of its size.
    const std::vector<uint16_t> flat(size_t(w) * size_t(h), 500);
    double cx = 0, cy = 0;
    // Pixel centres run from 0 to 31 and 0 to 23, so the means are 31 / 2 = 15.5 and 23 / 2 =
    // 11.5.
    vFindCellTrackCenter(flat.data(), w, h, 500, 500, CELL_TRACK_INTENSITY, 50, &cx, &cy);
    EXPECT_DOUBLE_EQ(cx, 15.5);
    EXPECT_DOUBLE_EQ(cy, 11.5);
    const std::vector<uint16_t> dark(25, 0);
    // cx and cy still hold 15.5 and 11.5 here, so reading 2.0 also shows that both outputs are
    // written when no pixel counts.
    vFindCellTrackCenter(dark.data(), 5, 5, 0, 0, CELL_TRACK_SHAPE, 50, &cx, &cy);
    EXPECT_EQ(cx, 2.0);
    EXPECT_EQ(cy, 2.0);

    // A side is the given percentage of the image side, raised to at least 3 and then cut to the
    // image. For 2 x 40 at 10 percent the width 0.2 becomes 3 and then 2, while the height is 4;
    // 200 percent of 10 is cut back to 10.
    struct Case {
        int width, height, percent, ww, wh;
    } cases[] = {{4, 4, 10, 3, 3}, {2, 40, 10, 2, 4}, {100, 60, 50, 50, 30}, {10, 10, 200, 10, 10}};
    for (const Case& c : cases) {
        int ww = 0, wh = 0;
        vCellTrackWindow(c.width, c.height, c.percent, &ww, &wh);
        EXPECT_EQ(ww, c.ww) << c.width << "x" << c.height << " at " << c.percent;
        EXPECT_EQ(wh, c.wh) << c.width << "x" << c.height << " at " << c.percent;
    }
}

TEST(CellTrackCenter, SearchWindowKeepsASecondObjectOut) {
    // A faint object far from a bright one: the second pass around the
    // first centre leaves the faint one out.
    const int w = 64, h = 64;
    std::vector<uint16_t> image = blob(w, h, 20, 20);
    const std::vector<uint16_t> faint = blob(w, h, 55, 55, 1.5);
    // The background of 100 is taken off first so that it is not added twice. The faint peak is
    // then 3000 / 3 = 1000 above the background, a third of the bright one.
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint16_t(std::min(65535, image[i] + (faint[i] - 100) / 3));
    double cx = 0, cy = 0;
    vFindCellTrackCenter(image.data(), w, h, 100, 3100, CELL_TRACK_INTENSITY, 30, &cx, &cy);
    // Weighting the whole image by height above the background would pull the centre to about
    // 25.5. A 30 percent window is some 19 pixels wide, so around the bright blob it ends far
    // short of 55.
    EXPECT_NEAR(cx, 20.0, 1e-3);
    EXPECT_NEAR(cy, 20.0, 1e-3);
}

// Runs the tracking commands through the keyword registry against a published record, with IC and
// GETXYZ replaced by handlers that only log. Tracking, image and registry state is global, so it
// is reset on both sides of each test.
class CellTracking : public ::testing::Test {
  protected:
    void SetUp() override {
        commands.clear();
        vResetKeywordRegistry();
        vSetKeywordErrorSink([](const char*) {});
        vResetImageFilesForTests();
        vEndCellTracking();
        // The same size as the images that show() and the tests store.
        record_.nx = record_.ny = 32;
        record_.giCamNum = 1;
        record_.giActiveBinning = 1;
        record_.giNumLenses = 1;
        record_.giActiveLens = 0;
        pixel_sizes_[0] = 0.5f;
        // The record points into the fixture's own array, and lens 0 selects its first entry, 0.5
        // um per pixel.
        record_.gfPixSizes = pixel_sizes_;
        record_.xcoord = 100.0f;
        record_.ycoord = 200.0f;
        ASSERT_EQ(iPublishProgramRecord(&record_), 0);
        // The expected moves rest on this scale: 3 pixels must come out as 1.5 um.
        ASSERT_FLOAT_EQ(fGetPixelSizeUm(), 0.5f);
        ASSERT_EQ(K3DRegisterMainKeywords(), 1);
        // Names and handlers are paired by position, and both lists end with a null entry.
        static const char* const names[] = {"IC", "GETXYZ", nullptr};
        static const KeywordHandler handlers[] = {
            [](void* a) { commands.push_back(std::string("IC ") + static_cast<const char*>(a)); },
            [](void*) {
                commands.push_back("GETXYZ");
                if (cmd_status) *cmd_status = -1;  // no controller: the step adds the move itself
            },
            nullptr};
        ASSERT_EQ(K3DRegisterKeywords(&record_, names, handlers), 1);
    }
    void TearDown() override {
        vEndCellTracking();
        vResetImageFilesForTests();
        vResetKeywordRegistry();
        vUnpublishProgramRecord();  // record_ goes with the fixture
    }
    // Plays the part of a new camera image. The pixel vector is gone once this returns, before
    // DO_CELL_TRACK runs, so the step depends on stored pixels that outlive the call.
    void show(double cx, double cy) {
        const std::vector<uint16_t> image = blob(32, 32, cx, cy);
        vStoreCellTrackImage(-1, 32, 32, image.data(), 100, 3100, 0);
    }
    static int run(const char* line) { return CCDSendCommand(line, 1); }

    CCDStruct record_{};
    float pixel_sizes_[4] = {};
};

TEST_F(CellTracking, InitSetsTheSettingsAndKeepsMissingFields) {
    // The fields are channel, method, search area in percent and minimum move in um. The method
    // name is accepted in lower case.
    ASSERT_EQ(run("INIT_CELL_TRACK,2,center of shape,30,2.5"), 1);
    EXPECT_EQ(iGetCellTrackingActive(), 1);
    EXPECT_EQ(iGetCellTrackingChannel(), 2);
    EXPECT_EQ(iGetCellTrackingMethod(), CELL_TRACK_SHAPE);
    EXPECT_EQ(iGetCellTrackingSearchArea(), 30);
    EXPECT_FLOAT_EQ(fGetCellTrackingMinMove(), 2.5f);
    ASSERT_EQ(run("INIT_CELL_TRACK,1,Centre of Mass"), 1);  // an unknown method stays
    EXPECT_EQ(iGetCellTrackingChannel(), 1);
    EXPECT_EQ(iGetCellTrackingMethod(), CELL_TRACK_SHAPE);
    EXPECT_EQ(iGetCellTrackingSearchArea(), 30);
    // Finishing only ends the activity; the chosen method is still the current one below.
    ASSERT_EQ(run("FINISH_CELL_TRACK"), 1);
    EXPECT_EQ(iGetCellTrackingActive(), 0);
    int count = 0, current = -1;
    const char* const* names = nullptr;
    vGetCellTrackingMethods(&count, &names, &current);
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(names[1], "Center of Intensity");
    EXPECT_EQ(current, CELL_TRACK_SHAPE);
}

TEST_F(CellTracking, DriftIsCorrectedFromTheSecondStepOn) {
    ASSERT_EQ(run("INIT_CELL_TRACK,1,Center of Intensity,50,1.0"), 1);
    // The first step has nothing to compare with, so it takes (16, 16) as the reference and sends
    // no move.
    show(16, 16);
    ASSERT_EQ(run("DO_CELL_TRACK"), 1);
    EXPECT_TRUE(commands.empty());
    show(19, 16);  // drifted 3 pixels of 0.5 um
    ASSERT_EQ(run("DO_CELL_TRACK"), 1);
    // The move is opposite to the drift: -(19 - 16) * 0.5 = -1.5 um. Since GETXYZ reports failure,
    // the step itself takes the record from 100 to 98.5.
    EXPECT_EQ(commands, (Strings{"IC RXY,-1.500,0.000,1", "GETXYZ"}));
    EXPECT_FLOAT_EQ(record_.xcoord, 98.5f);
    EXPECT_FLOAT_EQ(record_.ycoord, 200.0f);
    // Measured from where the object was first seen: still 3 px off.
    commands.clear();
    // Measuring from the previous image would give no drift here, as both show 19; the repeated
    // move proves that the reference is still 16.
    show(19, 16);
    ASSERT_EQ(run("DO_CELL_TRACK"), 1);
    EXPECT_EQ(commands, (Strings{"IC RXY,-1.500,0.000,1", "GETXYZ"}));
}

TEST_F(CellTracking, SmallDriftUniformImageAndMovedStageChangeNothing) {
    ASSERT_EQ(run("INIT_CELL_TRACK,1,Center of Intensity,50,1.0"), 1);
    show(16, 16);
    ASSERT_EQ(run("DO_CELL_TRACK"), 1);
    show(17, 16);  // 0.5 um, below the minimum move
    ASSERT_EQ(run("DO_CELL_TRACK"), 1);
    EXPECT_TRUE(commands.empty());
    // The stage moved by hand: the object is taken where it is now.
    record_.xcoord = 150.0f;
    // 9 pixels off is 4.5 um, well above the minimum move. It is not corrected because xcoord no
    // longer matches the position the tracking knew, so 25 becomes the new reference.
    show(25, 16);
    ASSERT_EQ(run("DO_CELL_TRACK"), 1);
    EXPECT_TRUE(commands.empty());
    // This step shows that the reference was really replaced: against the old 16 it would send a
    // move of -4.5 um.
    show(25, 16);
    ASSERT_EQ(run("DO_CELL_TRACK"), 1);
    EXPECT_TRUE(commands.empty());
    // Without a stored image the step does nothing.
    vStoreCellTrackImage(-1, 32, 32, nullptr, 0, 0, 0);
    ASSERT_EQ(run("DO_CELL_TRACK"), 1);
    EXPECT_TRUE(commands.empty());
}

TEST_F(CellTracking, UniformImagesGiveNoMove) {
    ASSERT_EQ(run("INIT_CELL_TRACK,1,Center of Intensity,50,1.0"), 1);
    const std::vector<uint16_t> flat(32 * 32, 400);
    // Two steps are needed, since the first only sets the reference and could not send a move
    // anyway.
    for (int step = 0; step < 2; ++step) {
        vStoreCellTrackImage(-1, 32, 32, flat.data(), 400, 400, 0);
        ASSERT_EQ(run("DO_CELL_TRACK"), 1);
    }
    EXPECT_TRUE(commands.empty());
}

TEST_F(CellTracking, SavedSectionsOfTheTrackingChannelFeedTheStep) {
    ct_test::WorkDir dir("ctrk");
    IWSetConfig("LV_DATA", dir.path().c_str());
    IWSetConfig("K3D_DATA", dir.path().c_str());
    // Every question is answered with yes and messages are dropped, so saving cannot wait for a
    // user.
    ImageFilesUi ui{};
    ui.confirm = [](const char*) { return 1; };
    ui.error = ui.warning = ui.log = [](const char*) {};
    ui.info = [](const char*, int) {};
    vSetImageFilesUi(&ui);
    vSetImageViewerProgram("");
    ASSERT_EQ(run("INIT_CELL_TRACK,1,Center of Intensity,50,1.0"), 1);
    FileInfo* file = psCreateFileInfo(FILE_ID_CURRENT, dir.file("t.lv").c_str(), "new", 1, 2, 3, 1);
    ASSERT_NE(file, nullptr);
    // Each call saves one image, and the calls alternate between channels 0 and 1. gwLastPic
    // borrows the local vector and is cleared before that vector is destroyed.
    auto save = [&](double cx) {
        std::vector<uint16_t> image = blob(32, 32, cx, 16);
        gwLastPic = image.data();
        *gfMin = 100;
        *gfMax = 3100;
        iUnsavedImages = 1;
        ASSERT_EQ(iSaveImageToFile(file, 0), 0);
        gwLastPic = nullptr;
    };
    // No show() is used here, so the step can only get its images from saving. Channel 0 stays at
    // 5 in both sections; if it fed the step, no drift would be seen.
    save(5);   // channel 0: not tracked
    save(16);  // channel 1
    ASSERT_EQ(run("DO_CELL_TRACK"), 1);
    save(5);
    save(20);
    ASSERT_EQ(run("DO_CELL_TRACK"), 1);
    // Channel 1 went from 16 to 20, so the move is -4 * 0.5 = -2 um.
    EXPECT_EQ(commands, (Strings{"IC RXY,-2.000,0.000,1", "GETXYZ"}));
    vSetImageFilesUi(nullptr);
}

}  // namespace
