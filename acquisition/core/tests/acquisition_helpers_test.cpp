// Conversion between a shutter mask and the shutter on/off arrays.

#include <gtest/gtest.h>

#include <vector>

#include "core/acquisition_helpers.h"

namespace {

// Checks iShutterMaskConvert in both directions. Each case turns its illumination and camera flags
// into a mask, compares it with the expected one and converts it back, where a nonzero flag has to
// return as 1. A separate test covers an unknown direction, surplus mask bits and a null array.
struct MaskCase {
    std::vector<int32_t> illumination;
    std::vector<int32_t> camera;
    int mask;
};

// GoogleTest finds this by argument-dependent lookup and names a failing case by its mask.
void PrintTo(const MaskCase& c, std::ostream* os) {
    *os << "mask " << c.mask;
}

class ShutterMask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(ShutterMask, FlagsToMaskAndBack) {
    MaskCase c = GetParam();
    int mask = -1;
    ASSERT_EQ(iShutterMaskConvert(&mask, c.illumination.data(), int(c.illumination.size()),
                                  c.camera.data(), int(c.camera.size()), SHUTTER_FLAGS_TO_MASK),
              0);
    EXPECT_EQ(mask, c.mask);

    // Filled with 7, so an element the conversion leaves unwritten fails the comparison.
    std::vector<int32_t> ex(c.illumination.size(), 7), em(c.camera.size(), 7);
    ASSERT_EQ(iShutterMaskConvert(&mask, ex.data(), int(ex.size()), em.data(), int(em.size()),
                                  SHUTTER_MASK_TO_FLAGS),
              0);
    for (size_t i = 0; i < ex.size(); ++i) EXPECT_EQ(ex[i], c.illumination[i] ? 1 : 0) << i;
    for (size_t j = 0; j < em.size(); ++j) EXPECT_EQ(em[j], c.camera[j] ? 1 : 0) << j;
}

// Illumination flags start at bit 0 and camera flags at bit 4: {1,0,0,1} with {0,1} gives 1 + 8 +
// 32 = 41. The last case shows that 2, -1 and 9 count as on.
INSTANTIATE_TEST_SUITE_P(Cases, ShutterMask,
                         ::testing::Values(MaskCase{{0, 0}, {0}, 0}, MaskCase{{1, 0, 1}, {}, 5},
                                           MaskCase{{}, {1, 1}, 48},
                                           MaskCase{{1, 0, 0, 1}, {0, 1}, 1 + 8 + 32},
                                           MaskCase{{2, -1}, {9}, 1 + 2 + 16}));

TEST(ShutterMaskConvert, OtherDirectionChangesNothing) {
    int mask = 17;
    int32_t ex[2] = {1, 1};
    EXPECT_EQ(iShutterMaskConvert(&mask, ex, 2, nullptr, 0, 3), 1);
    EXPECT_EQ(mask, 17);
    EXPECT_EQ(ex[0], 1);
    // Bits beyond the arrays are dropped; missing arrays count as empty.
    mask = 0xff;
    EXPECT_EQ(iShutterMaskConvert(&mask, ex, 2, nullptr, 3, SHUTTER_MASK_TO_FLAGS), 0);
    EXPECT_EQ(ex[1], 1);
    // The null camera array adds nothing despite its count of 3, so only the two illumination bits
    // remain: 1 + 2 = 3.
    EXPECT_EQ(iShutterMaskConvert(&mask, ex, 2, nullptr, 3, SHUTTER_FLAGS_TO_MASK), 0);
    EXPECT_EQ(mask, 3);
}

}  // namespace
