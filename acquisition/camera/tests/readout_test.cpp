// The read-out step: cut-out and orientations, saturation, dark and flat
// correction, bad-element replacement and statistics.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "camera/cam_info.h"
#include "camera_fixture.hpp"

namespace {

using camera_test::OneCamera;

class Readout : public OneCamera {
  protected:
    // Geometry of an nx x ny image with binned skips, buffer rows of the
    // read width.
    void image(int nx, int ny, int skip_x = 0, int skip_y = 0) {
        info_.nx = nx;
        info_.ny = ny;
        info_.skip_x_binned = skip_x;
        info_.skip_y_binned = skip_y;
        info_.read_width = nx + skip_x;
        info_.read_height = ny + skip_y;
    }
    std::vector<uint16_t> copy(const std::vector<uint16_t>& buffer, int orientation,
                               const float* dark = nullptr, const float* flat = nullptr,
                               int correct = 0, int number_bad = 0, const int* bad = nullptr) {
        std::vector<uint16_t> out(size_t(info_.nx) * info_.ny, 0xDEAD);
        saturated_ = -1;
        EXPECT_EQ(iCopyImageOut(1, buffer.data(), out.data(), &max_, &min_, &mean_, 100.0f,
                                &photosensor_, nullptr, dark, flat, number_bad, bad, correct, 1,
                                orientation, &saturated_),
                  0);
        return out;
    }
    float max_ = 0, min_ = 0, mean_ = 0;
    double photosensor_ = 0;
    int saturated_ = -1;
};

using Pixels = std::vector<uint16_t>;

TEST_F(Readout, OrientationsOfATwoByTwoImage) {
    image(2, 2);
    const uint16_t p = 1, q = 2, r = 3, s = 4;
    const Pixels raw = {p, q, r, s};
    struct Case {
        int code;
        Pixels expected;
    };
    const Case cases[] = {
        {0, {p, q, r, s}}, {1, {p, r, q, s}},  {2, {q, p, s, r}}, {3, {r, s, p, q}},
        {4, {s, r, q, p}}, {10, {p, q, r, s}}, {7, {p, q, r, s}}, {-1, {p, q, r, s}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(copy(raw, c.code), c.expected) << "orientation " << c.code;
        EXPECT_EQ(info_.orientation, c.code);
    }
}

TEST_F(Readout, SkippedRowsAndColumnsAreCutAway) {
    image(3, 2, 2, 1);
    // Rows of 5: one skipped row, then two image rows after two skipped columns.
    const Pixels raw = {9, 9, 9, 9, 9, 9, 9, 10, 11, 12, 9, 9, 13, 14, 15};
    EXPECT_EQ(copy(raw, 0), (Pixels{10, 11, 12, 13, 14, 15}));
    EXPECT_EQ(copy(raw, 2), (Pixels{12, 11, 10, 15, 14, 13}));
    // Code 10 takes the first values as they stand.
    EXPECT_EQ(copy(raw, 10), (Pixels{9, 9, 9, 9, 9, 9}));
}

TEST_F(Readout, TransposeOfAWideImageStaysInsideTheDestination) {
    image(4, 2);
    const Pixels raw = {1, 2, 3, 4, 5, 6, 7, 8};
    // The transposed image is 2 wide and 4 high.
    EXPECT_EQ(copy(raw, 1), (Pixels{1, 5, 2, 6, 3, 7, 4, 8}));
}

TEST_F(Readout, SaturationAtFullScaleOfTheBitDepth) {
    image(2, 1);
    copy({16382, 0}, 0);
    EXPECT_EQ(saturated_, 0);
    copy({16383, 0}, 0);
    EXPECT_EQ(saturated_, 1);
    copy({16383, 0}, 4);
    EXPECT_EQ(saturated_, 1);
    // With a flat image the saturated value passes through unchanged.
    const float dark[] = {50.0f, 50.0f};
    const float flat[] = {2.0f, 2.0f};
    EXPECT_EQ(copy({16383, 100}, 0, dark, flat, 1), (Pixels{16383, 200}));
}

TEST_F(Readout, DarkAndFlatCorrection) {
    image(4, 1);
    const float dark[] = {50.3f, 0.0f, 200.0f, 0.0f};
    const float flat[] = {1.0f, 0.5f, 1.0f, 1000.0f};
    // 40 - 50.3 + 100.5 = 90.2; clamped at both ends.
    EXPECT_EQ(copy({40, 1000, 10, 65500}, 0, dark, nullptr, 1), (Pixels{90, 1100, 0, 65535}));
    EXPECT_EQ(copy({40, 1000, 10, 100}, 0, dark, flat, 1), (Pixels{90, 600, 0, 65535}));
    // A table holding NaN or infinities still gives pixels in range.
    const float odd_dark[] = {NAN, 0.0f, -INFINITY, 0.0f};
    const float odd_flat[] = {1.0f, NAN, 1.0f, INFINITY};
    EXPECT_EQ(copy({40, 1000, 10, 100}, 0, odd_dark, odd_flat, 1), (Pixels{0, 0, 65535, 65535}));
    // No dark image, or the switch off: no correction.
    EXPECT_EQ(copy({40, 1000, 10, 100}, 0, nullptr, flat, 1), (Pixels{40, 1000, 10, 100}));
    EXPECT_EQ(copy({40, 1000, 10, 100}, 0, dark, flat, 0), (Pixels{40, 1000, 10, 100}));
}

TEST_F(Readout, BadElementsTakeTheMeanOfTheirNeighboursInOrder) {
    image(3, 2);
    const Pixels raw = {101, 7, 104, 1, 1, 1};
    const int bad[] = {1, 0, 2, 4, 1, 3};  // the second uses the replaced element
    const Pixels out = copy(raw, 0, nullptr, nullptr, 0, 2, bad);
    EXPECT_EQ(out[1], 102);
    EXPECT_EQ(out[4], (102 + 1) / 2);
    // Still applied with the correction switch off and a dark image given.
    const float dark[6] = {};
    EXPECT_EQ(copy(raw, 0, dark, nullptr, 0, 1, bad)[1], 102);
}

TEST_F(Readout, OnlyTheMappedTriplesAreRead) {
    // A 3 x 2 image from chip column and row 1; the second bad element has a
    // neighbour off the image.
    ASSERT_EQ(setup(3, 2, 1, 1, 0, 0, CORNER_CCD_ROI), 0) << errors_;
    const int coords[] = {2, 1, 1, 1, 3, 1, 2, 2, 1, 2, 4, 2};
    // Room for exactly the two bad elements: the read-out taking the count
    // for more triples than were mapped is caught by the address sanitizer.
    std::unique_ptr<int[]> indices(new int[6]);
    int count = 0;
    ASSERT_EQ(iMapBadPixelsToCCD(1, &count, 2, indices.get(), coords), 0);
    ASSERT_EQ(count, 1);
    const Pixels out = copy({101, 7, 104, 1, 9, 1}, 0, nullptr, nullptr, 0, count, indices.get());
    EXPECT_EQ(out, (Pixels{101, 102, 104, 1, 9, 1}));
}

TEST_F(Readout, StatisticsAndPhotosensor) {
    image(2, 2);
    gdLVCamPhotosensor = 2.5;
    copy({10, 20, 30, 41}, 0);
    EXPECT_FLOAT_EQ(min_, 10.0f);
    EXPECT_FLOAT_EQ(max_, 41.0f);
    EXPECT_FLOAT_EQ(mean_, 25.25f);
    EXPECT_DOUBLE_EQ(photosensor_, 2.5);
    gdLVCamPhotosensor = 1.0;
    image(1, 1);
    copy({7}, 0);
    EXPECT_FLOAT_EQ(min_, 7.0f);
    EXPECT_FLOAT_EQ(max_, 7.0f);
    EXPECT_FLOAT_EQ(mean_, 7.0f);
}

TEST_F(Readout, LargeImageStatisticsAndSaturationMatchEveryPixel) {
    // An odd-sized cut-out, so that the last pixels fall outside whole
    // groups, with the extremes and the saturated value in turn at the
    // first pixel, inside the image and at the last.
    std::mt19937 random(3);
    std::uniform_int_distribution<int> value(100, 16000);
    const int nx = 1601, ny = 1399, skip = 3;
    image(nx, ny, skip, skip);
    std::vector<uint16_t> raw(size_t(nx + skip) * (ny + skip));
    for (uint16_t& v : raw) v = uint16_t(value(random));
    const auto at = [&](long k) { return size_t((k / nx + skip) * (nx + skip) + k % nx + skip); };
    const long count = long(nx) * ny;
    for (long place : {0L, count / 2 + 5, count - 1}) {
        Pixels buffer = raw;
        buffer[at(place)] = 16383;  // full scale at 14 bits
        buffer[at((place + 77) % count)] = 3;
        const Pixels out = copy(buffer, 0);
        uint16_t low = 65535, high = 0;
        double sum = 0;
        for (long k = 0; k < count; k++) {
            ASSERT_EQ(out[size_t(k)], buffer[at(k)]) << k;
            low = std::min(low, out[size_t(k)]);
            high = std::max(high, out[size_t(k)]);
            sum += out[size_t(k)];
        }
        EXPECT_EQ(min_, float(low)) << place;
        EXPECT_EQ(max_, float(high)) << place;
        EXPECT_EQ(mean_, float(sum / double(count))) << place;
        EXPECT_EQ(saturated_, 1) << place;
        buffer[at(place)] = 16382;
        copy(buffer, 3);
        EXPECT_EQ(saturated_, 0) << place;
        EXPECT_EQ(max_, 16382.0f) << place;
    }
}

}  // namespace
