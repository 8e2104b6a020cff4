// The main window's histogram bars and their dragging, the standard image
// sizes, and the bin choice refused against a scripted controller's chip.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "camera/camera_module.h"
#include "camera/image_sizes.h"
#include "camera/lvcam.h"
#include "controller_client/pc_keywords.h"
#include "camera/acq_commands.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "app/main_keywords.h"
#include "app/main_window.h"
#include "formkit/dialog_hook.h"
#include "histogram_bars.hpp"
#include "link_fixture.hpp"
#include "main_window_internal.hpp"
#include "scripted_peer.hpp"

namespace {

using k3d::hist::Bar;
using k3d::hist::Geometry;

// The other fields keep the defaults of Geometry. The width matters to the expected numbers below:
// with the range starting at x 10, 300 pixels leave 280 for it, up to x 290.
Geometry area(float min_bin, float max_bin) {
    Geometry g;
    g.width = 300;
    g.min_bin = min_bin;
    g.max_bin = max_bin;
    return g;
}

TEST(HistogramBars, StandWhereTheScaleFallsInTheRange) {
    struct Case {
        const char* name;
        float min_bin, max_bin, display_min, display_max;
        int low_x, high_x;
    };
    // In the narrow case 110 lies 10 above the minimum: 10 * 280 / 64 = 43.75, cut to 43, plus 10
    // gives 53. The last case shows that a display maximum equal to the range's top is drawn at
    // the edge, 295 and not 290, while a minimum at the range's bottom stays at 10.
    const Case cases[] = {
        // 0..2800 over 280 pixels: 10 values a pixel from x 10.
        {"wide", 0, 2800, 1000, 2000, 110, 210},
        // 100..120 is spread as if it were 64 wide.
        {"narrow", 100, 120, 100, 110, 10, 53},
        // A scale outside the range puts the bars at the edges.
        {"outside", 500, 1000, 100, 2000, 5, 295},
        {"max at range top", 0, 1000, 0, 1000, 10, 295},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Geometry g = area(c.min_bin, c.max_bin);
        EXPECT_EQ(k3d::hist::low_bar_x(g, c.display_min), c.low_x);
        EXPECT_EQ(k3d::hist::high_bar_x(g, c.display_max), c.high_x);
    }
}

TEST(HistogramBars, LowBarAtTheLeftEdgeLowersTheMinimumByTwentyEachMotion) {
    const Geometry g = area(100, 1000);
    float low = 100, high = 900;
    std::vector<float> seen;
    // The pointer rests at x 10, where the range's minimum lies. The low value is passed by
    // reference and carried from one motion to the next, so it falls 100, 80, 60, 40 although the
    // range itself still starts at 100.
    for (int motion = 0; motion < 3; motion++) {
        ASSERT_TRUE(k3d::hist::drag(g, Bar::low, 10, low, high));
        seen.push_back(low);
    }
    EXPECT_EQ(seen, (std::vector<float>{80, 60, 40}));
    EXPECT_EQ(high, 900);
}

TEST(HistogramBars, HighBarBeyondTheRightEdgeRaisesTheMaximum) {
    const Geometry g = area(0, 1000);
    // The high value starts well inside the range, so 1010 can't come from a step of 20: the first
    // motion leaves 500 behind and jumps past the range's top of 1000.
    float low = 0, high = 500;
    std::vector<float> seen;
    for (int motion = 0; motion < 3; motion++) {
        ASSERT_TRUE(k3d::hist::drag(g, Bar::high, 290, low, high));
        seen.push_back(high);
    }
    // First to just above the range, then 20 a motion.
    EXPECT_EQ(seen, (std::vector<float>{1010, 1030, 1050}));
}

TEST(HistogramBars, DragInsideFollowsThePointerAndNeverCrosses) {
    const Geometry g = area(0, 2800);
    float low = 1000, high = 2000;
    // At 10 values a pixel from x 10, x 150 gives (150 - 10) * 10 = 1400, and x 60 below gives (60
    // - 10) * 10 = 500.
    ASSERT_TRUE(k3d::hist::drag(g, Bar::high, 150, low, high));
    EXPECT_FLOAT_EQ(high, 1400);
    ASSERT_TRUE(k3d::hist::drag(g, Bar::low, 60, low, high));
    EXPECT_FLOAT_EQ(low, 500);
    // At or past the other bar nothing changes.
    EXPECT_FALSE(k3d::hist::drag(g, Bar::high, k3d::hist::low_bar_x(g, low), low, high));
    // By now the bars stand at x 60 and x 150. Taking the pointer from the current values puts it
    // exactly on the other bar, the first position that has to be refused.
    EXPECT_FALSE(k3d::hist::drag(g, Bar::low, k3d::hist::high_bar_x(g, high), low, high));
    // A refused drag must leave both values as they were, not only return false.
    EXPECT_FLOAT_EQ(low, 500);
    EXPECT_FLOAT_EQ(high, 1400);
}

TEST(HistogramBars, APressMidwayTakesTheHighBar) {
    // x 150 is 140 pixels from either bar, and the tie goes to the high one. One pixel to the left
    // it is 139 against 141, so the low bar wins.
    EXPECT_EQ(k3d::hist::nearer_bar(150, 10, 290), Bar::high);
    EXPECT_EQ(k3d::hist::nearer_bar(149, 10, 290), Bar::low);
    EXPECT_EQ(k3d::hist::nearer_bar(151, 10, 290), Bar::high);
}

TEST(ImageSizes, ChipSquareThenSmallerStandardsThenTheCustomEntry) {
    CCDStruct record{};
    record.giImageMultiple = 8;
    int32_t* saved = giImageMultiple;
    // The size list takes its multiple through this global pointer, which now points into a local
    // record. It has to be put back before the record goes out of scope; the checks between are
    // EXPECTs, which don't return early.
    giImageMultiple = &record.giImageMultiple;
    int count = 0, widths[K3D_MAX_IMAGE_SIZES], heights[K3D_MAX_IMAGE_SIZES];
    vBuildImageSizeList(1610, 1200, &count, widths, heights);
    std::vector<std::string> sizes;
    for (int i = 0; i < count; i++)
        sizes.push_back(std::to_string(widths[i]) + "x" + std::to_string(heights[i]));
    // The order counts as well as the contents. The chip's shorter side, 1200, gives the leading
    // square, then come sizes that fit within 1610 x 1200, and the closing 8x8 equals the multiple
    // set in the record.
    EXPECT_EQ(sizes,
              (std::vector<std::string>{"1200x1200", "1536x1024", "1024x1024", "896x896", "768x768",
                                        "768x512", "640x640", "640x480", "512x512", "480x480",
                                        "384x384", "256x256", "128x128", "64x64", "32x32", "8x8"}));
    // Every standard size fits a large chip: the table's whole room is used.
    vBuildImageSizeList(4096, 4096, &count, widths, heights);
    EXPECT_EQ(count, K3D_MAX_IMAGE_SIZES);
    giImageMultiple = saved;
}

// A 1610 x 1200 camera with bins up to 4.
const char* const kInfo =
    "3,1610,1200,4,4,2,12,3,6.45,6.45,0.001,300.0,-60.0,60.0,\"Wide\",\"ICX\",3,1.0,"
    "2.0,2.005,3,20000,10000,5000,-30.0,1";

// Runs the main window's callbacks with the camera module set up over a link to a scripted peer,
// which plays a controller with one camera. Dialog texts are read back from the file given to the
// dialog hook.
class CameraRow : public link_test::LinkFixture {
  protected:
    // The order matters: module state left by an earlier test is cleared first, and the record is
    // filled before the camera start-up. If an assertion fails here, gtest skips the test body but
    // still runs TearDown.
    void SetUp() override {
        LinkFixture::SetUp();
        vLVCamReset();
        vK3DCamReset();
        K3DCamUi ui{};
        ui.error = [](const char*) {};
        ui.warning = [](const char*) {};
        ui.post_info = [](const char*, int) {};
        ui.log = [](const char*) {};
        vK3DCamSetUi(&ui);
        ASSERT_EQ(iPCRegisterKeywords(), 1);
        // The record and the global share the fixture's own array, which lives as long as the test
        // object.
        ccdstruct->gcCamNames = camera_names_;
        gcCamNames = camera_names_;
        // The image width decides which bins fit the 1610 pixel chip: 512 * 2 = 1024 does, 512 * 4
        // = 2048 does not.
        ccdstruct->nx = ccdstruct->ny = 512;
        ccdstruct->giActiveBinning = 1;
        ccdstruct->giCamNum = 1;
        ccdstruct->giImageMultiple = 4;
        sink_ = work().path() + "/dialogs";
        ASSERT_EQ(WMSetDialogHook(sink_.c_str()), 1);
        // Frames are matched whole, with their closing semicolon. One that isn't in the table gets
        // an empty string.
        peer_ = std::make_unique<link_test::ScriptedPeer>([](const std::string& frame) {
            static const std::map<std::string, std::string> table = {
                {"CAM_GETNUM;", "1"}, {"CAM_GETINFO,1,3;", kInfo}, {"CAM_GETOFFSET,1;", "100.0"}};
            auto it = table.find(frame);
            return it == table.end() ? std::string() : it->second;
        });
        // The peer has to exist by now because its port is needed to connect, and the camera
        // start-up comes only after the link is made.
        connect_to(peer_->port());
        ASSERT_EQ(K3DCamInit(), 0);
        K3DRegisterMainKeywords();
    }
    // The hook and the UI callbacks are taken away before the module state is reset, and the base
    // fixture goes last. The peer is destroyed only with the test object, after all of this.
    void TearDown() override {
        WMSetDialogHook(nullptr);
        vK3DCamSetUi(nullptr);
        vK3DCamReset();
        vLVCamReset();
        LinkFixture::TearDown();
    }
    char network_[16] = "network";
    char* camera_names_[6] = {network_, nullptr, nullptr, nullptr, nullptr, nullptr};
    std::string sink_;
    std::unique_ptr<link_test::ScriptedPeer> peer_;
};

TEST_F(CameraRow, ABinTooLargeForTheChipIsRefusedAndTheComboGoesBack) {
    k3d::MainWindow& row = k3d::main_window();
    // The combo shows the operator's pick until the refusal resets it.
    std::strcpy(row.bin_text, "4x4");
    // The argument counts from 0, so 3 asks for binning 4. Binning 3 would still fit, as 512 * 3 =
    // 1536 is below 1610.
    vSelectBin_cb(3);
    EXPECT_EQ(ccdstruct->giActiveBinning, 1);
    EXPECT_STREQ(row.bin_text, "1x1");
    const auto records = formkit::read_dialog_records(sink_);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].second,
              "The bin size is too large for the current image size.\nThe bin size multiplied by "
              "the X image size must be less than 1610.");

    // A bin that fits is taken and shown.
    vSelectBin_cb(1);
    EXPECT_EQ(ccdstruct->giActiveBinning, 2);
    EXPECT_STREQ(row.bin_text, "2x2");
    // The count stays at the one refusal, so the accepted bin raised no dialog.
    EXPECT_EQ(formkit::read_dialog_records(sink_).size(), 1u);
}

}  // namespace
