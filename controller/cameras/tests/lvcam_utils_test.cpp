// The camera-layer helpers: read-out geometry on the sensor, element and
// sensor coordinates, the read-out copy (transforms, saturation, offset,
// dark and slope correction, bad pixels, statistics), the default record,
// accessors, the camera report and the bad-pixel list file.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fake_driver.hpp"
#include "mc770/lvcam.h"
#include "ct_test/work_dir.hpp"

using lvcam_test::FakeDriver;

namespace {

// One fake camera (camera 1) whose record the tests shape.
class CameraHelpers : public ::testing::Test {
  protected:
    // The record obtained here is the camera layer's own, not a copy: tests shape the sensor by
    // writing through record_ and read results back from it. The ASSERTs matter because a failed
    // SetUp keeps the test body from running with a null record_.
    void SetUp() override {
        ASSERT_EQ(LVCamDrvInstallDriver(1, new FakeDriver("fake", nullptr)), 0);
        int total = 0;
        ASSERT_EQ(LVCamDrvOpen(&total, nullptr), 0);
        record_ = LVCamDrvGetInfo(1);
        ASSERT_NE(record_, nullptr);
    }
    // The reset ends the life of the record, so record_ must not be used after it.
    void TearDown() override { LVCamDrvReset(); }

    // Nominal, maximum and usable sizes are set alike, so one pair of numbers limits the geometry.
    // Call it before LVCamSetupCCDCoords, which computes the read-out area from these sizes.
    void sensor(int cols, int rows) {
        record_->maxCols = record_->ccdCols = cols;
        record_->maxRows = record_->ccdRows = rows;
        record_->maxUsableCols = cols;
        record_->maxUsableRows = rows;
    }

    // Copies `raw` (the record's nx0 x ny0 frame) into an image of nx x ny.
    std::vector<uint16_t> copy(std::vector<uint16_t> raw, int transform, float bias = 0.0f,
                               float offset = 0.0f, int* saturated = nullptr) {
        // The target has the size of the finished image (nx x ny), while `raw` must hold the
        // larger frame as read (nx0 x ny0). It starts at zero, so a transform that writes nothing
        // gives back zeros.
        std::vector<uint16_t> image(static_cast<size_t>(record_->nx) * record_->ny, 0);
        void* frame = raw.data();
        int sat = 0;
        // EXPECT is needed here because gtest's ASSERT macros only work in functions that return
        // void. The two zeros before the transform switch off the dark and slope correction and
        // the statistics.
        EXPECT_EQ(LVCamCopyReadout(1, &frame, image.data(), nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, bias, offset, 0, nullptr, 0, 0, transform,
                                   saturated ? saturated : &sat),
                  0);
        return image;
    }

    // Not owned; set in SetUp and valid until TearDown.
    LVCamDrvInfo* record_ = nullptr;
};

// Coordinates count from 1 and both ends belong to the area. The centre is 1610 / 2 + 1 = 806, the
// first column 806 - 1400 / 2 = 106 and the last 106 + 1400 - 1 = 1505; rows work the same way
// from 1410 / 2 + 1 = 706.
TEST_F(CameraHelpers, CentralAreaOnTheEmulatorSensor) {
    sensor(1610, 1410);
    ASSERT_EQ(LVCamSetupCCDCoords(1, 1400, 1400, 1, 1, 0, 0, LVCAM_ROI_CENTRAL), 0);
    EXPECT_EQ(record_->xc, 806);
    EXPECT_EQ(record_->x1, 106);
    EXPECT_EQ(record_->x2, 1505);
    EXPECT_EQ(record_->yc, 706);
    EXPECT_EQ(record_->y1, 6);
    EXPECT_EQ(record_->y2, 1405);
    EXPECT_EQ(record_->mx, 1400);
    EXPECT_EQ(record_->nx0, 1400);
    EXPECT_EQ(record_->ny0, 1400);
}

TEST_F(CameraHelpers, SkipsBinningAndRoiTypes) {
    struct Case {
        const char* name;
        int nx, ny, bx, by, sx, sy, type, ox, oy;
        int x1, y1, x2, y2, sxu, sxb, nx0, ny0;
    };
    // Each x2 is x1 + (image columns x binning) + skipped columns - 1. For "central skip" the 200
    // + 2 columns are centred on 506: 506 - 101 = 405 up to 606, read as 202 / 2 = 101 binned
    // columns. For "constant origin" the area starts before the origin by the skip, 10 - 4 = 6, so
    // the image itself still begins at column 10. In the last case 3 - 8 would be -5, hence the
    // start at 1.
    const Case cases[] = {
        // One skipped column with binning 2: a whole binned column centrally ...
        {"central skip", 100, 100, 2, 2, 1, 0, 0, 1, 1, 405, 407, 606, 606, 2, 1, 101, 100},
        // ... and none in the corner type.
        {"corner skip", 100, 100, 2, 2, 1, 0, 1, 1, 1, 1, 1, 200, 200, 0, 0, 100, 100},
        {"corner binned skip", 50, 40, 2, 1, 4, 3, 1, 1, 1, 1, 1, 104, 43, 4, 2, 52, 43},
        {"constant origin", 100, 50, 1, 1, 4, 0, 2, 10, 20, 6, 20, 109, 69, 4, 4, 104, 50},
        {"origin raised to 1", 100, 50, 1, 1, 8, 0, 2, 3, 1, 1, 1, 108, 50, 8, 8, 108, 50},
    };
    for (const Case& c : cases) {
        // The column and row counts differ, so a mix-up of the two axes would shift the expected
        // centre (506 against 507).
        sensor(1010, 1012);
        // The origin must be in the record before the set-up call, which takes it from there for
        // type 2.
        record_->ox = c.ox;
        record_->oy = c.oy;
        ASSERT_EQ(LVCamSetupCCDCoords(1, c.nx, c.ny, c.bx, c.by, c.sx, c.sy, c.type), 0) << c.name;
        EXPECT_EQ(record_->x1, c.x1) << c.name;
        EXPECT_EQ(record_->y1, c.y1) << c.name;
        EXPECT_EQ(record_->x2, c.x2) << c.name;
        EXPECT_EQ(record_->y2, c.y2) << c.name;
        EXPECT_EQ(record_->sx, c.sxu) << c.name;
        EXPECT_EQ(record_->sxBinned, c.sxb) << c.name;
        EXPECT_EQ(record_->nx0, c.nx0) << c.name;
        EXPECT_EQ(record_->ny0, c.ny0) << c.name;
    }
}

TEST_F(CameraHelpers, RefusedGeometryLeavesTheRecordAsItWas) {
    sensor(1610, 1410);
    // A valid set-up first: 800 x 2 = 1600 of 1610 columns and 700 x 2 = 1400 of 1410 rows. This
    // gives the record contents that a refusal could spoil.
    ASSERT_EQ(LVCamSetupCCDCoords(1, 800, 700, 2, 2, 0, 0, LVCAM_ROI_CORNER), 0);
    const LVCamDrvInfo before = *record_;
    testing::internal::CaptureStderr();
    // 900 x 2 = 1800 columns do not fit the 1610 of the sensor. The comparison of the whole record
    // below means the check has to come before any field is written.
    EXPECT_EQ(LVCamSetupCCDCoords(1, 900, 700, 2, 2, 0, 0, LVCAM_ROI_CORNER), LVCAM_REFUSED);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "LVCamSetupCCDCoords: inappropriate combination of image size and binning.\n");
    EXPECT_EQ(std::memcmp(&before, record_, sizeof before), 0);

    // Sizes times binnings past 32 bits (4 x 1073741849 would wrap to 100).
    for (int type : {LVCAM_ROI_CENTRAL, LVCAM_ROI_CORNER, LVCAM_ROI_CONST_ORIGIN}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(LVCamSetupCCDCoords(1, 4, 4, 1073741849, 1, 0, 0, type), LVCAM_REFUSED) << type;
        // In 32 bits 4 x 2147483647 would wrap to -4, which passes a test against the upper limit
        // alone. The earlier call covers the wrap to a small positive number.
        EXPECT_EQ(LVCamSetupCCDCoords(1, 4, 2147483647, 1, 2147483647, 0, 0, type), LVCAM_REFUSED)
            << type;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::memcmp(&before, record_, sizeof before), 0) << type;
    }

    testing::internal::CaptureStderr();
    // A zero binning differs from a refusal: the result is 1 and the record does change. Both
    // binnings become 1, even though only the first one was invalid.
    EXPECT_EQ(LVCamSetupCCDCoords(1, 100, 100, 0, 2, 0, 0, LVCAM_ROI_CORNER), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "LVCamSetupCCDCoords: bin size must be greater than 0.\n");
    EXPECT_EQ(record_->bx, 1);
    EXPECT_EQ(record_->by, 1);

    testing::internal::CaptureStderr();
    // An unknown type is not an error: the call warns, carries on with the central type and
    // returns 0.
    EXPECT_EQ(LVCamSetupCCDCoords(1, 100, 100, 1, 1, 0, 0, 7), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "LVCamSetupCCDCoords: invalid CCD ROI type (7). Using CENTRAL_CCD_ROI.\n");
    EXPECT_EQ(record_->roiType, LVCAM_ROI_CENTRAL);
}

TEST_F(CameraHelpers, ElementAndSensorCoordinates) {
    sensor(1610, 1410);
    ASSERT_EQ(LVCamSetupCCDCoords(1, 100, 50, 2, 2, 0, 0, LVCAM_ROI_CENTRAL), 0);
    // x1 = 806 - 100 = 706, y1 = 706 - 50 = 656.
    int element = 0;
    // The last argument picks the direction: 1 turns a sensor point into an element, 0 the
    // reverse. The image covers 100 x 2 = 200 columns, 706 to 905, so column 906 is the first one
    // outside; the element then keeps its old value.
    int point[2] = {706 + 200, 656};  // one column right of the image
    EXPECT_EQ(LVCamElementToXY(1, &element, point, 1), 1);
    EXPECT_EQ(element, 0);
    // The far corner (905, 755): 199 / 2 = 99 and 99 / 2 = 49 give column 99 and row 49 of the
    // binned image, counted from 0, hence element 4999.
    int last[2] = {706 + 199, 656 + 99};
    EXPECT_EQ(LVCamElementToXY(1, &element, last, 1), 0);
    EXPECT_EQ(element, 49 * 100 + 99);

    testing::internal::CaptureStdout();
    int back[2] = {0, 0};
    // The way back gives the first sensor pixel of the bin: 706 + 99 x 2 = 904 and 656 + 49 x 2 =
    // 754. A round trip therefore turns (905, 755) into (904, 754).
    EXPECT_EQ(LVCamElementToXY(1, &element, back, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "XY=904,754\n");
    EXPECT_EQ(back[0], 904);
    EXPECT_EQ(back[1], 754);
    element = 5000;  // one past the image
    EXPECT_EQ(LVCamElementToXY(1, &element, back, 0), 1);
    EXPECT_EQ(back[0], 1);
    EXPECT_EQ(back[1], 1);

    // Three triples of points; the one outside the image is left out.
    const int points[] = {706,  656, 708, 656, 710, 656, 706, 658, 2000,
                          2000, 706, 660, 708, 658, 710, 658, 712, 658};
    int elements[9] = {};
    int count = -1;
    // The 3 counts triples, so nine points are read. The list closes up over a dropped point:
    // (706, 660) is the sixth point but lands in elements[4], as row 2 x 100 = 200. Code using the
    // result must go by the returned count, not by the input positions.
    EXPECT_EQ(LVCamXYListToElements(1, &count, 3, elements, points), 0);
    EXPECT_EQ(count, 8);
    EXPECT_EQ(elements[0], 0);
    EXPECT_EQ(elements[1], 1);
    EXPECT_EQ(elements[4], 200);
}

// A 2 x 2 image (1, 2 / 3, 4) inside a raw frame with one skipped row and
// column, so that every transform must honour the skip and the row pitch.
TEST_F(CameraHelpers, TransformsOfASmallImage) {
    sensor(16, 16);
    ASSERT_EQ(LVCamSetupCCDCoords(1, 2, 2, 1, 1, 1, 1, LVCAM_ROI_CORNER), 0);
    ASSERT_EQ(record_->nx0, 3);
    // Read as rows of nx0 = 3 this is 9 9 9 / 9 1 2 / 9 3 4, where the nines are the skipped row
    // and column.
    const std::vector<uint16_t> raw = {9, 9, 9, 9, 1, 2, 9, 3, 4};
    struct Case {
        int transform;
        std::vector<uint16_t> image;
    };
    // 2 mirrors the columns, 3 the rows, 4 both; 1 swaps rows and columns, 5 and 7 turn clockwise
    // and counter-clockwise, 6 flips about the other diagonal. Transform 10 takes the first four
    // values of the frame in a row, without regard to the skip, hence the nines. 15 gives the same
    // image as 0.
    const Case cases[] = {
        {0, {1, 2, 3, 4}},  {2, {2, 1, 4, 3}},  {3, {3, 4, 1, 2}}, {4, {4, 3, 2, 1}},
        {1, {1, 3, 2, 4}},  {5, {3, 1, 4, 2}},  {6, {4, 2, 3, 1}}, {7, {2, 4, 1, 3}},
        {10, {9, 9, 9, 9}}, {15, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(copy(raw, c.transform), c.image) << "transform " << c.transform;
        // The number is stored as it was passed, also for 15, whose image equals that of 0.
        EXPECT_EQ(record_->lastTransform, c.transform);
    }
}

TEST_F(CameraHelpers, SquareOnlyTransformsOfAWideImageCopyAsRead) {
    sensor(16, 16);
    ASSERT_EQ(LVCamSetupCCDCoords(1, 3, 2, 1, 1, 0, 0, LVCAM_ROI_CORNER), 0);
    const std::vector<uint16_t> raw = {1, 2, 3, 4, 5, 6};
    // These four exchange rows and columns, which would make a 3 x 2 image 2 x 3. The call still
    // succeeds, since copy() expects 0; only the message tells that the transform was not applied.
    for (int transform : {1, 5, 6, 7}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(copy(raw, transform), raw) << transform;
        EXPECT_NE(testing::internal::GetCapturedStderr().find("needs a square image"),
                  std::string::npos);
    }
    // Transform 20 only checks for saturation and leaves the image alone.
    record_->bitsPerPixel = 12;
    int saturated = 0;
    // The zeros are those copy() filled in, so nothing was written, yet the one pixel at 4095 (12
    // bits) is reported.
    EXPECT_EQ(copy({1, 2, 4095, 4, 5, 6}, 20, 0.0f, 0.0f, &saturated), std::vector<uint16_t>(6, 0));
    EXPECT_EQ(saturated, 1);
}

TEST_F(CameraHelpers, SaturationAtFullScale) {
    sensor(16, 16);
    ASSERT_EQ(LVCamSetupCCDCoords(1, 2, 1, 1, 1, 0, 0, LVCAM_ROI_CORNER), 0);
    record_->bitsPerPixel = 12;
    struct Case {
        uint16_t value;
        int check;
        int saturated;
    };
    // Full scale is 2^12 - 1 = 4095 and the comparison is "at or above", so 4096 counts as well.
    // With the check off the result is written as 0 rather than left at -1.
    for (const Case& c : {Case{4095, 1, 1}, Case{4094, 1, 0}, Case{4096, 1, 1}, Case{4095, 0, 0}}) {
        LVCamSetSaturationCheck(c.check);
        int saturated = -1;
        copy({0, c.value}, 4, 0.0f, 0.0f, &saturated);
        EXPECT_EQ(saturated, c.saturated) << c.value << " check " << c.check;
    }
    record_->bitsPerPixel = 16;
    // The loop's last case switched the check off and the setting outlives that call, so it has to
    // be switched on again here.
    LVCamSetSaturationCheck(1);
    int saturated = -1;
    copy({65535, 1}, 0, 0.0f, 0.0f, &saturated);
    EXPECT_EQ(saturated, 1);
}

// The saturation result counts the raw pixels at full scale, whatever the
// transform or the offset does to the copy.
TEST_F(CameraHelpers, SaturationCountsFullScalePixels) {
    sensor(16, 16);
    ASSERT_EQ(LVCamSetupCCDCoords(1, 3, 3, 1, 1, 0, 0, LVCAM_ROI_CORNER), 0);
    record_->bitsPerPixel = 12;
    LVCamSetSaturationCheck(1);
    // Four of the nine pixels are at 4095. The bias of 100 lowers each copied one to 3996, so a
    // count made on the corrected image would find none.
    const std::vector<uint16_t> raw = {4095, 4095, 7, 4095, 1, 2, 3, 4095, 9};
    for (int transform : {0, 1, 4, 20}) {
        int saturated = -1;
        copy(raw, transform, 100.0f, 0.0f, &saturated);
        EXPECT_EQ(saturated, 4) << transform;
    }
}

// Read-outs of several MB take the streaming copy: the same pixels and
// saturation count as the plain one, for rows of any length and targets of
// any alignment.
TEST_F(CameraHelpers, LargeReadoutCopiesEveryPixel) {
    // 2049 x 1100 pixels of 2 bytes are about 4.5 MB. The odd row length leaves a remainder after
    // any even-sized block, so the end of each row is tested too.
    const int nx = 2049, ny = 1100;
    sensor(2051, 1102);
    ASSERT_EQ(LVCamSetupCCDCoords(1, nx, ny, 1, 1, 1, 1, LVCAM_ROI_CORNER), 0);
    // The frame as read: one skipped row and column before the image.
    const int cols = record_->nx0, rows = record_->ny0;
    ASSERT_EQ(cols, nx + 1);
    record_->bitsPerPixel = 12;
    LVCamSetSaturationCheck(1);
    std::vector<uint16_t> raw(static_cast<size_t>(cols) * rows);
    // The remainder by 4095 is at most 4094, so only the planted pixels are at full scale. The
    // first of them, i = 5, lies in the skipped first row and must not be counted.
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = static_cast<uint16_t>(i % 4099 == 5 ? 4095 : (i * 7919 + 13) % 4095);
    long full = 0;
    std::vector<uint16_t> want(static_cast<size_t>(nx) * ny);
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
            // The + 1 on row and column steps over the skipped ones; the row pitch is that of the
            // frame (2050), not of the image (2049).
            uint16_t v = raw[static_cast<size_t>(y + 1) * cols + x + 1];
            want[static_cast<size_t>(y) * nx + x] = v;
            full += v >= 4095;
        }
    // With no full-scale pixel in the image the count comparison below would prove little.
    ASSERT_GT(full, 0);
    // The 16 spare pixels leave room for the largest shift (3) and for the check just past the
    // image.
    std::vector<uint16_t> store(want.size() + 16);
    for (int shift : {0, 1, 3}) {
        for (int transform : {0, 2}) {
            // Clearing before each pass keeps an earlier, correct copy from hiding missing pixels,
            // and makes the pixel past the end known to be 0.
            std::fill(store.begin(), store.end(), 0);
            void* frame = raw.data();
            int saturated = -1;
            ASSERT_EQ(LVCamCopyReadout(1, &frame, store.data() + shift, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, 0.0f, 0.0f, 0, nullptr, 0, 0,
                                       transform, &saturated),
                      0);
            EXPECT_EQ(saturated, full) << shift << " " << transform;
            // One flag for the whole image stops at the first difference and avoids a gtest
            // assertion for each of more than two million pixels.
            bool same = true;
            for (int y = 0; y < ny && same; ++y)
                for (int x = 0; x < nx && same; ++x) {
                    // Transform 2 mirrors within the row: target column 0 comes from column 2048.
                    const int from = transform == 2 ? nx - 1 - x : x;
                    same = store[shift + static_cast<size_t>(y) * nx + x] ==
                           want[static_cast<size_t>(y) * nx + from];
                }
            EXPECT_TRUE(same) << shift << " " << transform;
            EXPECT_EQ(store[shift + want.size()], 0) << "written past the image";
        }
    }
}

TEST_F(CameraHelpers, OffsetMinusBiasIsAddedAndLimited) {
    sensor(16, 16);
    ASSERT_EQ(LVCamSetupCCDCoords(1, 4, 1, 1, 1, 0, 0, LVCAM_ROI_CORNER), 0);
    record_->bitsPerPixel = 12;
    const std::vector<uint16_t> raw = {0, 100, 4000, 4095};
    // 4000 + 100 = 4100 is held at the 12-bit full scale of 4095 and does not run on to the 16-bit
    // limit.
    EXPECT_EQ(copy(raw, 0, 0.0f, 100.0f), (std::vector<uint16_t>{100, 200, 4095, 4095}));
    EXPECT_EQ(copy(raw, 2, 0.0f, 100.0f), (std::vector<uint16_t>{4095, 4095, 200, 100}));
    // A bias above the offset subtracts (-99.5 truncates to -99), stopping at 0.
    EXPECT_EQ(copy(raw, 0, 150.0f, 50.0f), (std::vector<uint16_t>{0, 1, 3901, 3996}));
    // Transform 10 gets the offset as well, although it ignores the skip.
    EXPECT_EQ(copy(raw, 10, 150.0f, 50.0f), (std::vector<uint16_t>{0, 1, 3901, 3996}));
    // Offset - bias + 0.5 is truncated: 0.4 adds nothing.
    EXPECT_EQ(copy(raw, 0, 0.1f, 0.0f), raw);
}

TEST_F(CameraHelpers, DarkAndSlopeCorrection) {
    sensor(16, 16);
    ASSERT_EQ(LVCamSetupCCDCoords(1, 4, 1, 1, 1, 0, 0, LVCAM_ROI_CORNER), 0);
    record_->bitsPerPixel = 12;
    std::vector<uint16_t> raw = {1000, 100, 4095, 4000};
    const std::vector<float> dark = {50.0f, 50.0f, 50.0f, 50.0f};
    const std::vector<float> slope = {2.0f, 2.0f, 2.0f, 2.0f};
    std::vector<uint16_t> image(4);
    void* frame = raw.data();
    int saturated = 0;
    float high = 0, low = 0, mean = 0;
    // Without a slope plane: raw - bias - dark + offset + 0.5, limited.
    ASSERT_EQ(LVCamCopyReadout(1, &frame, image.data(), &high, &low, &mean, nullptr, dark.data(),
                               nullptr, 100.0f, 10.0f, 0, nullptr, 1, 1, 0, &saturated),
              0);
    // The first pixel: 1000 - 100 - 50 + 10 + 0.5 = 860.5, cut to 860. The second would be -39.5
    // and stops at 0.
    EXPECT_EQ(image, (std::vector<uint16_t>{860, 0, 3955, 3860}));
    // Counted on the raw 4095, although the corrected pixel is only 3955.
    EXPECT_EQ(saturated, 1);
    EXPECT_FLOAT_EQ(low, 0.0f);
    // The statistics come from the corrected image: the highest value is 3955, not 4095, and the
    // pixel held at 0 still counts in the mean's divisor of 4.
    EXPECT_FLOAT_EQ(high, 3955.0f);
    EXPECT_FLOAT_EQ(mean, (860.0f + 3955.0f + 3860.0f) / 4.0f);
    // With a slope plane; a pixel at full scale stays, the sum is limited.
    ASSERT_EQ(
        LVCamCopyReadout(1, &frame, image.data(), nullptr, nullptr, nullptr, nullptr, dark.data(),
                         slope.data(), 100.0f, 10.0f, 0, nullptr, 1, 0, 0, &saturated),
        0);
    // The slope multiplies before the offset is added: (1000 - 100 - 50) x 2 + 10 = 1710; adding
    // the offset first would give 1720. The third pixel was at full scale in the raw frame, while
    // the fourth reaches the limit from 3850 x 2 + 10 = 7710.
    EXPECT_EQ(image, (std::vector<uint16_t>{1710, 0, 4095, 4095}));
    // Correction flag 0 ignores the planes and applies offset - bias.
    ASSERT_EQ(
        LVCamCopyReadout(1, &frame, image.data(), nullptr, nullptr, nullptr, nullptr, dark.data(),
                         slope.data(), 100.0f, 10.0f, 0, nullptr, 0, 0, 0, &saturated),
        0);
    // 10 - 100 + 0.5 = -89.5 is cut to -89 and added to each pixel: 1000 becomes 911. The planes
    // are passed all the same, to show that the flag decides.
    EXPECT_EQ(image, (std::vector<uint16_t>{911, 11, 4006, 3911}));
}

TEST_F(CameraHelpers, BadPixelsTakeTheMeanOfTheirNeighboursAndOutsideTriplesAreSkipped) {
    sensor(16, 16);
    ASSERT_EQ(LVCamSetupCCDCoords(1, 3, 2, 1, 1, 0, 0, LVCAM_ROI_CORNER), 0);
    std::vector<uint16_t> raw = {10, 999, 21, 40, 50, 60};
    // Each triple is a bad element and its two neighbours, counted from 0 in the 3 x 2 image. (10
    // + 21) / 2 = 15.5 is cut to 15 and (50 + 40) / 2 = 45. Elements 6 and -1 lie outside 0 to 5,
    // so their triples are skipped whole and element 4 keeps its 50.
    const int triples[] = {1, 0, 2, 4, 3, 6, -1, 0, 1, 5, 4, 3};
    std::vector<uint16_t> image(6);
    void* frame = raw.data();
    int saturated = 0;
    ASSERT_EQ(LVCamCopyReadout(1, &frame, image.data(), nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, 0.0f, 0.0f, 4, triples, 0, 0, 0, &saturated),
              0);
    EXPECT_EQ(image, (std::vector<uint16_t>{10, 15, 21, 40, 50, 45}));
}

TEST_F(CameraHelpers, MissingBuffersAreRefused) {
    sensor(16, 16);
    ASSERT_EQ(LVCamSetupCCDCoords(1, 2, 2, 1, 1, 0, 0, LVCAM_ROI_CORNER), 0);
    std::vector<uint16_t> image(4);
    void* frame = nullptr;
    // Starts at 7 to show that the refused calls clear the result, so a caller does not take an
    // old count for a new one.
    int saturated = 7;
    testing::internal::CaptureStderr();
    EXPECT_EQ(LVCamCopyReadout(1, &frame, image.data(), nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, 0, 0, 0, nullptr, 0, 0, 0, &saturated),
              1);
    EXPECT_EQ(LVCamCopyReadout(5, &frame, image.data(), nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, 0, 0, 0, nullptr, 0, 0, 0, &saturated),
              1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(saturated, 0);
}

TEST_F(CameraHelpers, DefaultRecordAndAccessors) {
    LVCamDrvInfo info{};
    ASSERT_EQ(LVCamInitInfo(&info), 0);
    EXPECT_STREQ(info.cameraName, "Unknown");
    EXPECT_EQ(info.ccdArchitecture, 1);
    EXPECT_EQ(info.bitsPerPixel, 12);
    EXPECT_EQ(info.swBinMethod, 2);
    EXPECT_FLOAT_EQ(info.exposure, 0.1f);
    EXPECT_FLOAT_EQ(info.maxExp, 10.0f);
    EXPECT_DOUBLE_EQ(info.speeds[0], 1000.0);
    EXPECT_FLOAT_EQ(info.emGainCeiling, 100.0f);
    EXPECT_EQ(LVCamInitInfo(nullptr), 1);

    sensor(64, 48);
    ASSERT_EQ(LVCamSetupCCDCoords(1, 16, 12, 2, 3, 0, 0, LVCAM_ROI_CORNER), 0);
    EXPECT_EQ(LVCamGetNX(1), 16);
    EXPECT_EQ(LVCamGetNY(1), 12);
    EXPECT_EQ(LVCamGetBinX(1), 2);
    EXPECT_EQ(LVCamGetBinY(1), 3);
    int nx = 0, ny = 0, bx = 0, by = 0;
    EXPECT_EQ(LVCamGetSizes(1, &nx, &ny, &bx, &by), 0);
    // Folds both sizes into one number, 16 x 1000 + 12, so that swapped results would fail.
    EXPECT_EQ(nx * 1000 + ny, 16012);
    LVCamDrvInfo copy{};
    EXPECT_EQ(LVCamGetCamInfo(1, &copy), 0);
    EXPECT_EQ(std::memcmp(&copy, record_, sizeof copy), 0);

    testing::internal::CaptureStderr();
    // For an invalid camera the plain accessor returns 1, which could also be a real size;
    // LVCamGetSizes has a separate error code. The calls below must stay in this order, as their
    // messages are compared as one text.
    EXPECT_EQ(LVCamGetNX(2), 1);
    EXPECT_EQ(LVCamGetSizes(2, &nx, &ny, &bx, &by), LVCAM_INVALID_CAMERA);
    EXPECT_EQ(LVCamGetCamInfo(2, &copy), 1);
    EXPECT_EQ(LVCamGetCamInfo(1, nullptr), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "LVCamGetNX: camera number is 2, but must be >0 and <1,\n"
              "LVCamGetSizes: camera number is 2, but must be >0 and <1,\n"
              "LVCamGetCamInfo: camera number is 2, but must be >0 and <1,\n"
              "LVCamGetCamInfo: invalid pointer.\n");

    // The limits themselves are allowed: 1 to 64 columns and 1 to 48 rows on this sensor. 65 and 0
    // are the nearest values outside.
    EXPECT_EQ(LVCamSetConstOrigin(1, 64, 48), 0);
    EXPECT_EQ(record_->ox, 64);
    testing::internal::CaptureStderr();
    EXPECT_EQ(LVCamSetConstOrigin(1, 65, 1), 1);
    EXPECT_EQ(LVCamSetConstOrigin(1, 1, 0), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "LVCamSetConstOrigin: invalid origin.\nLVCamSetConstOrigin: invalid origin.\n");

    int ms = 0;
    EXPECT_EQ(LVCamGetShutterCloseDelayMs(1, &ms), 0);
    EXPECT_EQ(ms, 30);
    EXPECT_EQ(LVCamGetShutterOpenDelayMs(1, &ms), 0);
    EXPECT_EQ(ms, 25);
}

TEST_F(CameraHelpers, CameraReport) {
    sensor(1610, 1410);
    std::snprintf(record_->cameraName, sizeof record_->cameraName, "Emulator");
    std::snprintf(record_->ccdName, sizeof record_->ccdName, "Chip");
    // Smaller than the maximum sizes, so the report cannot show one pair in place of the other
    // unnoticed.
    record_->maxUsableCols = 1600;
    record_->maxUsableRows = 1400;
    record_->maxBinX = record_->maxBinY = 16;
    record_->numSpeeds = 2;
    // Only the second speed and gain are set here; the first ones in the expected text are those
    // the record already held after opening.
    record_->speeds[1] = 5000.0;
    record_->numGains = 2;
    record_->gains[1] = 4.0f;
    record_->tempAdjustable = 1;
    record_->tempMin = -60.0f;
    record_->tempMax = 60.0f;
    record_->pixelSizeX = record_->pixelSizeY = 6.8f;
    record_->bitsPerPixel = 14;
    record_->wellDepth = 229376.0f;
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    ASSERT_EQ(LVCamReportCamInfo(1, out), 0);
    // The stream must be closed before `text` is read: open_memstream makes the buffer pointer and
    // size valid only on a flush or close. The buffer then belongs to the caller, hence the free
    // below.
    std::fclose(out);
    EXPECT_EQ(std::string(text),
              "LV Camera 1\n"
              "============\n"
              "Type:             Emulator\n"
              "CCD:              Chip\n"
              "CCD Cols (nom):   1610\n"
              "CCD Rows (nom):   1410\n"
              "Max Cols:         1610\n"
              "Max Rows:         1410\n"
              "Max Usable Cols:  1600\n"
              "Max Usable Rows:  1400\n"
              "Max Bin X:        16\n"
              "Max Bin Y:        16\n"
              "ROI Type:         1\n"
              "Speeds (KHz):     1000.000 5000.000 \n"
              "Gains:            1.00 4.00 \n"
              "Temp Adjustable:  yes\n"
              "Temp Range:       -60.00 -> 60.00 C\n"
              "Exp  Range:       0.001 -> 10.000 secs\n"
              "Pixel Size:       6.8 x 6.8 um\n"
              "Bits per Pixel:   14 (2 bytes)\n"
              "Well Depth:       229376 e-\n");
    std::free(text);
    testing::internal::CaptureStderr();
    EXPECT_EQ(LVCamReportCamInfo(1, nullptr), 1);
    EXPECT_EQ(LVCamReportCamInfo(3, stdout), 1);
    testing::internal::GetCapturedStderr();
}

// The list file lives in the working folder: each case runs in its own.
class BadPixelFile : public CameraHelpers {
  protected:
    void SetUp() override {
        CameraHelpers::SetUp();
        // The old folder is noted before the change, since TearDown needs it to get back.
        ASSERT_NE(getcwd(previous_, sizeof previous_), nullptr);
        ASSERT_EQ(chdir(work_.path().c_str()), 0);
    }
    void TearDown() override {
        // Leaves the folder before work_ is destroyed, which happens after TearDown together with
        // the fixture.
        EXPECT_EQ(chdir(previous_), 0);
        CameraHelpers::TearDown();
    }
    ct_test::WorkDir work_{"badpix", false, false};
    char previous_[4096] = {};
};

TEST_F(BadPixelFile, WrittenListReadsBackAndCountZeroDeletesIt) {
    // Six numbers per entry, in x, y pairs: the bad pixel and its two neighbours, left and right
    // in the first entry, above and below in the second. The count passed is 2 entries, not 12
    // numbers; the file puts a running number from 1 in front of each.
    const int entries[] = {10, 20, 9, 20, 11, 20, 300, 400, 300, 399, 300, 401};
    ASSERT_EQ(LVCamWriteBadPixList(1, 2, entries), 0);
    EXPECT_EQ(ct_test::read_file("ccd_element_1.pix"),
              "         1      10    20       9    20      11    20\n"
              "         2     300   400     300   399     300   401\n");
    int count = 0;
    int* read = nullptr;
    ASSERT_EQ(LVCamReadBadPixList(1, &count, &read), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(std::memcmp(read, entries, sizeof entries), 0);
    // The reader allocates the list and the caller releases it with free.
    std::free(read);

    ASSERT_EQ(LVCamWriteBadPixList(1, 0, nullptr), 0);
    EXPECT_NE(access("ccd_element_1.pix", F_OK), 0);
    // No file: no list and success.
    count = 5;
    // Any non-null address will do; it is not followed. It shows that the reader sets both results
    // itself when there is no file.
    read = reinterpret_cast<int*>(&count);
    EXPECT_EQ(LVCamReadBadPixList(1, &count, &read), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(read, nullptr);
    // A null list is accepted only together with count 0.
    EXPECT_EQ(LVCamWriteBadPixList(1, 3, nullptr), 1);
}

TEST_F(BadPixelFile, ListIsNeverWrittenThroughALink) {
    ct_test::write_file("elsewhere.pix", "kept\n");
    // The link's target exists, so an ordinary open for writing would follow it and empty the
    // file; the kept text shows that this did not happen.
    ASSERT_EQ(symlink("elsewhere.pix", "ccd_element_1.pix"), 0);
    const int entries[] = {10, 20, 9, 20, 11, 20};
    testing::internal::CaptureStderr();
    LVCamWriteBadPixList(1, 1, entries);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "LVCamWriteBadPixList: unable to open file (ccd_element_1.pix).\n"),
              std::string::npos);
    EXPECT_EQ(ct_test::read_file("elsewhere.pix"), "kept\n");
}

TEST_F(BadPixelFile, EmptyOrDamagedFiles) {
    ct_test::write_file("ccd_element_1.pix", "");
    int count = 5;
    int* read = nullptr;
    // An existing but empty file is a failure, unlike a missing one, which gives 0. The results
    // are cleared in both cases.
    EXPECT_EQ(LVCamReadBadPixList(1, &count, &read), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(read, nullptr);
    // A line that does not parse ends the list.
    ct_test::write_file("ccd_element_1.pix",
                        "         1      10    20       9    20      11    20\n"
                        "garbage\n"
                        "         3      10    20       9    20      11    20\n");
    // Reading stops at the damaged line with success and keeps what came before: the valid third
    // line is not picked up, so the count is 1.
    EXPECT_EQ(LVCamReadBadPixList(1, &count, &read), 0);
    EXPECT_EQ(count, 1);
    std::free(read);
}

}  // namespace
