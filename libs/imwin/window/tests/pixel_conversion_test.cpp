// Pixel modes, rectangle conversion between modes, look-up tables and image
// scaling, default wavelength colours and the special wavelength codes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../../session/tests/session_fixture.hpp"
#include "ct_test/work_dir.hpp"
#include "imwin/imwin.h"
#include "imwin/window.h"
#include "imwin/window_pixels.h"

namespace {

// Points the library at a control block of the test's own for the colour
// index range, and back at none afterwards.
class ColourRange {
  public:
    // The library reads the range through this pointer, so the object has to stay in scope for as
    // long as the test makes library calls. Members other than the two bounds are zero, because
    // the block is value-initialised.
    ColourRange(int min, int max) {
        block_.lutMinIndex = min;
        block_.lutMaxIndex = max;
        IW_imwin_ptr = &block_;
    }
    // The pointer goes back to null, not to its previous value, so two of these must not overlap
    // and one must not be used while a session is attached.
    ~ColourRange() { IW_imwin_ptr = nullptr; }
    // Changes the bounds in place while the library keeps pointing at the same block. A look-up
    // table that the library already holds is not renewed by this; the scaling tests below depend
    // on that.
    void set(int min, int max) {
        block_.lutMinIndex = min;
        block_.lutMaxIndex = max;
    }

  private:
    SessionControlBlock block_{};
};

// One pixel of a mode as raw bytes.
template <typename T>
std::vector<unsigned char> bytes_of(T v) {
    // Copies the value in the machine's own byte order, which is how the library reads pixels.
    // Going through memcpy lets values of different types share one case table without casting
    // pointers.
    std::vector<unsigned char> b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

// One conversion of a single pixel. Source and expected result are kept as bytes so that rows with
// different pixel types fit into the same array; the size of the expected bytes also sets the size
// of the output buffer.
struct ConversionCase {
    const char* name;
    int source_mode;
    std::vector<unsigned char> source;
    int destination_mode;
    std::vector<unsigned char> expected;
};

// Integer targets drop the fraction toward zero (65.9 gives 65, -7.9 gives -7) and pin values
// outside their range to the nearer bound (300.7 into u8 gives 255). NaN has no nearer bound and
// is expected as 0.
TEST(ModeConversion, ValuesAreClampedAndTruncatedByTheTable) {
    const float nan = std::nanf("");
    const ConversionCase cases[] = {
        {"float above u8", 2, bytes_of(300.7f), 0, bytes_of(uint8_t(255))},
        {"float below u8", 2, bytes_of(-4.2f), 0, bytes_of(uint8_t(0))},
        {"float truncated to u8", 2, bytes_of(65.9f), 0, bytes_of(uint8_t(65))},
        {"NaN to u8", 2, bytes_of(nan), 0, bytes_of(uint8_t(0))},
        {"s16 below u16", 1, bytes_of(int16_t(-5)), 6, bytes_of(uint16_t(0))},
        {"mode 5 is s16", 5, bytes_of(int16_t(-5)), 6, bytes_of(uint16_t(0))},
        {"s16 into u8", 1, bytes_of(int16_t(300)), 0, bytes_of(uint8_t(255))},
        {"u16 above s16", 6, bytes_of(uint16_t(40000)), 1, bytes_of(int16_t(32767))},
        {"float above s16", 2, bytes_of(1e10f), 1, bytes_of(int16_t(32767))},
        {"float below s16", 2, bytes_of(-1e10f), 1, bytes_of(int16_t(-32768))},
        {"negative float truncated toward zero", 2, bytes_of(-7.9f), 1, bytes_of(int16_t(-7))},
        {"double via float into u16", 8, bytes_of(70000.5), 6, bytes_of(uint16_t(65535))},
        {"s32 into u8", 7, bytes_of(int32_t(-20)), 0, bytes_of(uint8_t(0))},
        {"float into s32 truncated", 2, bytes_of(-123.9f), 7, bytes_of(int32_t(-123))},
        {"float beyond s32 saturates", 2, bytes_of(1e10f), 7, bytes_of(int32_t(2147483647))},
        {"u16 widened into s32", 6, bytes_of(uint16_t(65535)), 7, bytes_of(int32_t(65535))},
        {"double rounded to float", 8, bytes_of(0.1), 2, bytes_of(0.1f)},
        {"s32 into double", 7, bytes_of(int32_t(-70000)), 8, bytes_of(-70000.0)},
        {"u8 into complex", 0, bytes_of(uint8_t(7)), 4,
         [] {
             // A real pixel becomes the first float of the pair and the second float is zero.
             float pair[2] = {7.0f, 0.0f};
             std::vector<unsigned char> b(8);
             std::memcpy(b.data(), pair, 8);
             return b;
         }()},
        {"complex amplitude into u8", 4,
         [] {
             // A complex pixel goes into a real mode as its amplitude: sqrt(3 x 3 + 4 x 4) = 5, so
             // the sign of either part is lost.
             float pair[2] = {3.0f, -4.0f};
             std::vector<unsigned char> b(8);
             std::memcpy(b.data(), pair, 8);
             return b;
         }(),
         0, bytes_of(uint8_t(5))},
        {"complex amplitude above s16", 4,
         [] {
             // Each part fits into s16 but the amplitude does not: sqrt(2) x 30000 is about 42426,
             // so the clamp has to come after the amplitude is taken.
             float pair[2] = {30000.0f, 30000.0f};
             std::vector<unsigned char> b(8);
             std::memcpy(b.data(), pair, 8);
             return b;
         }(),
         1, bytes_of(int16_t(32767))},
        {"complex amplitude into float", 4,
         [] {
             float pair[2] = {-6.0f, 8.0f};
             std::vector<unsigned char> b(8);
             std::memcpy(b.data(), pair, 8);
             return b;
         }(),
         2, bytes_of(10.0f)},
    };
    for (const ConversionCase& c : cases) {
        // Four spare bytes follow the pixel. The first of them is checked afterwards, so a
        // conversion that writes a wider type than the destination mode shows up.
        std::vector<unsigned char> out(c.expected.size() + 4, 0xAB);
        // The arguments after the source mode are first column, column count, first row and row
        // count; the last one is the padding between destination rows. Here they select the whole
        // 1 x 1 image.
        EXPECT_EQ(IWTransformPartialDataType(c.source.data(), 1, 1, c.source_mode, 0, 1, 0, 1,
                                             c.destination_mode, out.data(), 0),
                  1)
            << c.name;
        EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + c.expected.size()),
                  c.expected)
            << c.name;
        EXPECT_EQ(out[c.expected.size()], 0xAB) << c.name << ": wrote past the pixel";
    }
}

TEST(ModeConversion, ComplexRectanglesKeepTheirPairs) {
    // 4 x 4 complex pixels, pixel (x, y) = (10y + x, -(10y + x)).
    std::vector<float> image(4 * 4 * 2);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // The two floats of a pixel lie side by side, so pixel (x, y) starts at float 2 x (4y
            // + x). The second value is the negated first, which exposes a swapped or split pair.
            image[2 * (4 * y + x)] = float(10 * y + x);
            image[2 * (4 * y + x) + 1] = -float(10 * y + x);
        }
    // Same mode on both sides and a rectangle as large as the source: the result has to equal the
    // input float for float. The first eight floats of the large image serve as a 2 x 2 image of
    // their own.
    std::vector<float> whole(8, 0.0f);
    std::vector<float> small(image.begin(), image.begin() + 8);
    ASSERT_EQ(IWTransformPartialDataType(small.data(), 2, 2, 4, 0, 2, 0, 2, 4, whole.data(), 0), 1);
    EXPECT_EQ(whole, small);

    // The 2 x 2 rectangle at (1, 1) covers 11, 12, 21 and 22. Getting these needs both the column
    // offset and the source row length counted in pairs, not in single floats.
    std::vector<float> patch(8, 0.0f);
    ASSERT_EQ(IWTransformPartialDataType(image.data(), 4, 4, 4, 1, 2, 1, 2, 4, patch.data(), 0), 1);
    EXPECT_EQ(patch, (std::vector<float>{11, -11, 12, -12, 21, -21, 22, -22}));
}

TEST(ModeConversion, RectangleLandsInPaddedRowsAndWholeImagesConvertAlike) {
    // A 5 x 3 u16 image; the 3 x 2 rectangle at (2, 1) into u8 rows of 3 + 2.
    std::vector<uint16_t> image(15);
    // Pixel i holds 20i. The rectangle takes pixels 7 to 9 (140, 160, 180) and 12 to 14 (240, 260,
    // 280); the last two exceed u8 and become 255.
    for (int i = 0; i < 15; ++i) image[i] = uint16_t(i * 20);
    std::vector<uint8_t> out(10, 0xEE);
    // The trailing 2 is the gap after each output row. The 0xEE fill has to survive there, behind
    // the last row as well, so the gap is skipped and not cleared.
    ASSERT_EQ(IWTransformPartialDataType(image.data(), 5, 3, 6, 2, 3, 1, 2, 0, out.data(), 2), 1);
    EXPECT_EQ(out, (std::vector<uint8_t>{140, 160, 180, 0xEE, 0xEE, 240, 255, 255, 0xEE, 0xEE}));

    // The whole image in one run gives what row by row gives.
    std::vector<uint8_t> whole(15), rows(15);
    ASSERT_EQ(IWTransformPartialDataType(image.data(), 5, 3, 6, 0, 5, 0, 3, 0, whole.data(), 0), 1);
    // Converts one row per call by moving the first row r, with the output pointer advanced by
    // five pixels each time.
    for (int r = 0; r < 3; ++r)
        ASSERT_EQ(IWTransformPartialDataType(image.data(), 5, 3, 6, 0, 5, r, 1, 0,
                                             rows.data() + 5 * r, 0),
                  1);
    EXPECT_EQ(whole, rows);
}

TEST(ModeConversion, UnknownModesAndRectanglesOutsideTheSourceAreRefused) {
    uint16_t image[4] = {1, 2, 3, 4};
    uint16_t out[4] = {9, 9, 9, 9};
    testing::internal::CaptureStderr();
    // Mode 3 counts as valid for IWIsValidMode and has a pixel size, yet it cannot be converted.
    // Passing the validity check is therefore not enough to know that a conversion will succeed.
    EXPECT_EQ(IWTransformPartialDataType(image, 2, 2, 3, 0, 2, 0, 2, 6, out, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid pixel mode (source).\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(IWTransformPartialDataType(image, 2, 2, 6, 0, 2, 0, 2, 9, out, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid pixel mode (destination).\n");
    testing::internal::CaptureStderr();
    // Both rectangles start inside the 2 x 2 image but end outside it: 1 + 2 = 3 columns here, 3
    // rows in the next call. The start and the count have to be checked together.
    EXPECT_EQ(IWTransformPartialDataType(image, 2, 2, 6, 1, 2, 0, 2, 6, out, 0), -1);
    EXPECT_EQ(IWTransformPartialDataType(image, 2, 2, 6, 0, 2, 1, 2, 6, out, 0), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    // The output still holds its fill value, as refusal comes before the first pixel is written.
    EXPECT_EQ(out[0], 9);
}

TEST(PixelModes, ValidityAndPixelSizes) {
    // Bytes per pixel, indexed by mode. Modes 1 and 5 share a size because both are s16, and mode
    // 4 needs 8 for its two floats.
    const int sizes[] = {1, 2, 4, 8, 8, 2, 2, 4, 8};
    for (int mode = 0; mode <= 8; ++mode) {
        EXPECT_EQ(IWIsValidMode(mode), 1) << mode;
        EXPECT_EQ(IWRtPixSize(mode), sizes[mode]) << mode;
    }
    EXPECT_EQ(IWIsValidMode(9), 0);
    EXPECT_EQ(IWIsValidMode(-1), 0);
    // This message goes to standard output, unlike those of the conversion, which go to standard
    // error.
    testing::internal::CaptureStdout();
    EXPECT_EQ(IWRtPixSize(9), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "IW_ERROR : IWRtPixSize \n");
}

TEST(PixelModes, ComplexNormalValues) {
    const float pair[2] = {-3.0f, 4.0f};
    EXPECT_FLOAT_EQ(IWRtComplexNormalValue(pair), 5.0f);

    float out[2] = {-1.0f, -1.0f};
    const int16_t s16 = -300;
    // The value is stored with its sign and is not turned into an amplitude: -300 stays -300 in
    // the first float.
    EXPECT_EQ(IWSetComplexNormalValue(out, &s16, 1), 1);
    EXPECT_EQ(out[0], -300.0f);
    const double f64 = 2.5;
    EXPECT_EQ(IWSetComplexNormalValue(out, &f64, 8), 1);
    EXPECT_EQ(out[0], 2.5f);
    EXPECT_EQ(IWSetComplexNormalValue(out, pair, 4), 1);
    EXPECT_EQ(out[0], -3.0f);
    EXPECT_EQ(out[1], 4.0f);
    // Mode 3 reports success but leaves the value alone, so the 77 stays. A caller cannot take a
    // result of 1 as proof that something was stored; mode 9, in contrast, fails.
    out[0] = 77.0f;
    EXPECT_EQ(IWSetComplexNormalValue(out, &s16, 3), 1);
    EXPECT_EQ(out[0], 77.0f);
    EXPECT_EQ(IWSetComplexNormalValue(out, &s16, 9), -1);
    // The by-value twin of the mode.
    EXPECT_EQ(iwsetcomplexnormalvalue(out, &s16, 5), 1);
    EXPECT_EQ(out[0], -300.0f);
}

TEST(LookUpTable, ModeZeroRampOverTheWholeRange) {
    ColourRange range(0, 255);
    // An 8-bit image needs 256 entries. The 16 after them hold a marker, and the first is checked
    // to catch a table that runs over its end.
    std::vector<unsigned char> table(256 + 16, 0xCD);
    const float scaling[4] = {0, 255, 1, 0};
    ASSERT_EQ(IWCalculateLUT(table.data(), scaling, 0), 1);
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table[1], 1);
    // The ramp may repeat a colour but must not go back. The check ends at 253 because the entries
    // from 254 on hold the top colour.
    for (int i = 2; i <= 253; ++i) EXPECT_GE(table[i], table[i - 1]) << i;
    EXPECT_EQ(table[253], 250);  // 252 / 255 x 252 + 1
    EXPECT_EQ(table[254], 255);
    EXPECT_EQ(table[255], 255);
    EXPECT_EQ(table[256], 0xCD);
}

TEST(LookUpTable, ModeZeroTableStaysInItsEntriesForAnyScaling) {
    ColourRange range(0, 255);
    // The ranges reach beyond the 256 entries in different ways: above the end, wholly above the
    // end, and below the start. Loop bounds taken straight from the scaling would write outside
    // the table.
    const float scalings[][4] = {{0, 4000, 1, 0}, {500, 900, 1, 0}, {-300, 100, 2, 0}};
    for (const auto& scaling : scalings) {
        std::vector<unsigned char> table(256 + 64, 0xCD);
        ASSERT_EQ(IWCalculateLUT(table.data(), scaling, 0), 1);
        for (size_t i = 256; i < table.size(); ++i)
            ASSERT_EQ(table[i], 0xCD) << scaling[0] << " " << scaling[1] << ": entry " << i;
    }
}

TEST(LookUpTable, UnsignedSixteenBitRampFollowsTheFormula) {
    ColourRange range(0, 255);
    std::vector<unsigned char> table(65536);
    // The four floats are lower bound, upper bound, exponent and saturation flag, in the order
    // used by the table and scaling calls alike.
    const float scaling[4] = {100, 1100, 1, 0};
    ASSERT_EQ(IWCalculateLUT(table.data(), scaling, 6), 1);
    // Entry v = integer part of (252 / 1000 x (v - 101) + 1) from 101 to 1098.
    const struct {
        // Value 600 gives 0.252 x 499 + 1 = 126.7, hence 126, and 1098 gives 252.2, hence 252. The
        // top colour starts at 1099, one below the upper bound, and holds for the rest of the
        // table.
        int value;
        int entry;
    } cases[] = {{0, 0}, {100, 0}, {101, 1}, {600, 126}, {1098, 252}, {1099, 255}, {65535, 255}};
    for (const auto& c : cases) EXPECT_EQ(table[c.value], c.entry) << c.value;

    // An exponent bends the ramp, the ends stay.
    const float curved[4] = {100, 1100, 2, 0};
    ASSERT_EQ(IWCalculateLUT(table.data(), curved, 6), 1);
    EXPECT_EQ(table[101], 1);
    // With exponent 2 both the distance from 101 and the width of 1000 are squared: 252 / 1000000
    // x 249001 + 1 = 63.7, so the entry is 63, where the straight ramp gave 126.
    EXPECT_EQ(table[600], int(252.0 / 1e6 * 499 * 499 + 1));
    EXPECT_EQ(table[1099], 255);
}

TEST(LookUpTable, SaturationShowsValuesAboveInTheLowestColour) {
    ColourRange range(10, 200);
    std::vector<unsigned char> table(65536);
    // The flag in the last float is on. Value 500 lies above the upper bound of 100 and gets
    // colour 10; with the flag off, as in the second half, it gets colour 200.
    const float scaling[4] = {0, 100, 1, 1};
    ASSERT_EQ(IWCalculateLUT(table.data(), scaling, 6), 1);
    EXPECT_EQ(table[0], 10);
    EXPECT_EQ(table[1], 11);
    EXPECT_EQ(table[500], 10);

    const float plain[4] = {0, 100, 1, 0};
    ASSERT_EQ(IWCalculateLUT(table.data(), plain, 6), 1);
    EXPECT_EQ(table[500], 200);
}

TEST(LookUpTable, FloatPixelsBelowInsideAndAboveTheRange) {
    ColourRange range(0, 255);
    std::vector<unsigned char> table(256);
    const float scaling[4] = {0, 255, 1, 0};
    // Floats cannot index a table directly. The table has 256 entries spread over the scaling
    // range, and IWApplyLUT works out each pixel's position in it; with a range of 0 to 255 the
    // position equals the value, so 100.4 uses entry 100.
    ASSERT_EQ(IWCalculateLUT(table.data(), scaling, 2), 1);
    const float data[5] = {-1.0f, 0.0f, 100.4f, 255.0f, 256.0f};
    unsigned char out[5] = {};
    ASSERT_EQ(IWApplyLUT(data, out, table.data(), 5, scaling, 2), 1);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], table[0]);
    EXPECT_EQ(out[2], table[100]);
    EXPECT_EQ(out[3], table[255]);
    EXPECT_EQ(out[4], 255);

    // The table is not calculated again here. Pixels outside the range bypass it, and IWApplyLUT
    // reads the saturation flag from the scaling it is given, so both calls need consistent
    // scalings.
    const float saturate[4] = {0, 255, 1, 1};
    ASSERT_EQ(IWApplyLUT(data, out, table.data(), 5, saturate, 2), 1);
    EXPECT_EQ(out[4], 0);

    // Signed 32-bit and double pixels take the same rule.
    const int32_t ints[3] = {-5, 100, 300};
    ASSERT_EQ(IWApplyLUT(ints, out, table.data(), 3, scaling, 7), 1);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], table[100]);
    EXPECT_EQ(out[2], 255);
    // Doubles are compared as doubles: just above the top is above it.
    const double doubles[2] = {255.0, 255.0000001};
    ASSERT_EQ(IWApplyLUT(doubles, out, table.data(), 2, saturate, 8), 1);
    EXPECT_EQ(out[0], table[255]);
    EXPECT_EQ(out[1], 0);
}

TEST(LookUpTable, ComplexPixelsShowTheChosenQuantity) {
    ColourRange range(0, 255);
    // An identity table makes the index visible.
    std::vector<unsigned char> table(256);
    for (int i = 0; i < 256; ++i) table[i] = uint8_t(i);
    // The range is 255 wide and starts at -10, so a quantity q lands on index q + 10.
    const float scaling[4] = {-10, 245, 1, 0};
    const float pair[2] = {30.0f, 40.0f};
    const struct {
        int complex_mode;
        int index;
    } cases[] = {{1, 60}, {2, 40}, {3, 50}, {4, 11}, {0, 10}, {7, 10}};
    for (const auto& c : cases) {
        unsigned char out = 0xFF;
        // The mode word carries the pixel mode in its low 16 bits and the complex display above
        // them.
        ASSERT_EQ(IWApplyLUT(pair, &out, table.data(), 1, scaling, 4 | (c.complex_mode << 16)), 1);
        EXPECT_EQ(out, c.index) << "complex display " << c.complex_mode;
    }
}

TEST(LookUpTable, SignedSixteenBitLowestValueTakesTheEntryAboveIt) {
    ColourRange range(0, 255);
    const int16_t data[4] = {-32768, -32767, 0, 32767};
    unsigned char out[4] = {};
    const int size[2] = {4, 1};
    // The scaling starts at the lowest s16 value itself, and still -32768 has to come out with the
    // same colour as -32767. The comparisons after that make sure the ramp has not collapsed into
    // one colour.
    const float scaling[4] = {-32768, 32767, 1, 0};
    for (int mode : {1, 5}) {
        ASSERT_EQ(IWScaleImage(data, size, mode, scaling, out), 1) << mode;
        EXPECT_EQ(out[0], out[1]) << mode;
        EXPECT_LT(out[1], out[2]) << mode;
        EXPECT_LT(out[2], out[3]) << mode;
    }
}

TEST(ImageScaling, RefusesEmptyImagesReversedScalingAndUnknownModes) {
    const uint16_t data[4] = {1, 2, 3, 4};
    unsigned char out[4] = {};
    const float scaling[4] = {0, 10, 1, 0};
    const float reversed[4] = {10, 0, 1, 0};
    // Equal bounds leave a range of zero width, which the scaling would have to divide by; they
    // are refused just like reversed ones, by IWApplyLUT as well as by IWScaleImage.
    const float flat[4] = {5, 5, 1, 0};
    const int size[2] = {2, 2}, no_columns[2] = {0, 2}, no_rows[2] = {2, 0};
    EXPECT_EQ(IWScaleImage(data, no_columns, 6, scaling, out), -1);
    EXPECT_EQ(IWScaleImage(data, no_rows, 6, scaling, out), -1);
    EXPECT_EQ(IWScaleImage(data, size, 6, reversed, out), -1);
    EXPECT_EQ(IWScaleImage(data, size, 9, scaling, out), -1);
    EXPECT_EQ(IWScaleImage(data, size, 6, flat, out), -1);
    unsigned char table[256] = {};
    EXPECT_EQ(IWApplyLUT(data, out, table, 4, flat, 6), -1);
    // The by-reference form answers 1 whatever happens.
    const int mode = 6;
    // The image without columns that failed above with -1 reports 1 here, so callers of this form
    // get no sign of failure from the result.
    EXPECT_EQ(iwscaleimage_(data, no_columns, &mode, scaling, out), 1);
}

TEST(ImageScaling, TableIsMadeAgainOnlyWhenScalingOrModeChange) {
    ColourRange range(0, 255);
    std::vector<uint16_t> ramp(1000);
    for (int i = 0; i < 1000; ++i) ramp[i] = uint16_t(i);
    const int size[2] = {1000, 1};
    const float scaling[4] = {0, 999, 1, 0};
    std::vector<unsigned char> first(1000), again(1000), changed(1000);
    ASSERT_EQ(IWScaleImage(ramp.data(), size, 6, scaling, first.data()), 1);
    // 252 / 999 x (997 - 1) + 1 = 252.2, so pixel 997 is one of the last on the ramp before the
    // top colour takes over.
    EXPECT_EQ(first[997], 252);

    // With the same scaling the kept table serves, even though the colour
    // range changed meanwhile.
    range.set(0, 127);
    ASSERT_EQ(IWScaleImage(ramp.data(), size, 6, scaling, again.data()), 1);
    EXPECT_EQ(again, first);

    // An exponent changed by 0.0001 is enough to count as a new scaling. The new table picks up
    // the 0 to 127 range, which brings pixel 997 below 127.
    const float other[4] = {0, 999, 1.0001f, 0};
    ASSERT_EQ(IWScaleImage(ramp.data(), size, 6, other, changed.data()), 1);
    EXPECT_LT(changed[997], 127);
    // A mode word with another complex display counts as a change too.
    range.set(0, 255);
    // Mode 6 is not complex, so the display bits mean nothing for its pixels, but the whole mode
    // word is compared. The scaling is the same as in the call before, which leaves those bits as
    // the sole reason for a new table.
    ASSERT_EQ(IWScaleImage(ramp.data(), size, 6 | (1 << 16), other, changed.data()), 1);
    EXPECT_GT(changed[997], 127);
}

TEST(ImageScaling, KeptTablesFollowEachScalingAndItsChanges) {
    // Scalings taken in turn, more of them than tables are kept, some again
    // after others and one changed: each scaled image is its own table's.
    ColourRange range(0, 255);
    std::vector<uint16_t> ramp(4000);
    for (int i = 0; i < 4000; ++i) ramp[i] = uint16_t(i);
    const int size[2] = {4000, 1};
    // Neighbouring rows differ in as little as one float: the upper bound 998 against 999, the
    // exponent 0.5 against 1, or the saturation flag in the last row. {0, 999, 1, 0} returns
    // twice, so a kept table matched on part of the scaling, or overwritten without notice, gives
    // wrong colours.
    const float scalings[][4] = {
        {0, 999, 1, 0}, {0, 3999, 1, 0},  {100, 200, 1, 1}, {0, 999, 0.5f, 0}, {0, 999, 1, 0},
        {0, 998, 1, 0}, {50, 60, 2, 0},   {0, 1, 1, 0},     {10, 3000, 1, 1},  {0, 3999, 1, 0},
        {0, 999, 1, 0}, {100, 200, 1, 1}, {100, 200, 1, 0}};
    for (const auto& scaling : scalings) {
        SCOPED_TRACE(testing::Message() << scaling[0] << " " << scaling[1] << " " << scaling[2]);
        std::vector<unsigned char> table(IW_LUT_MAX_ENTRIES), expected(ramp.size()),
            got(ramp.size());
        // The expected image comes from a table in the test's own buffer, indexed directly by the
        // u16 values. It does not depend on which tables IWScaleImage has kept.
        ASSERT_EQ(IWCalculateLUT(table.data(), scaling, 6), 1);
        for (size_t i = 0; i < ramp.size(); ++i) expected[i] = table[ramp[i]];
        ASSERT_EQ(IWScaleImage(ramp.data(), size, 6, scaling, got.data()), 1);
        EXPECT_EQ(got, expected);
    }
}

TEST(ImageScaling, LargeImagesMatchTheirPiecesInEveryMode) {
    // A large image is looked up in parts; the same pixels looked up a
    // thousand at a time give the same indices, in every mode.
    ColourRange range(0, 255);
    const int nx = 1031, ny = 777;  // more than 2^19 pixels, split unevenly
    const size_t n = size_t(nx) * ny;
    std::vector<unsigned char> u8(n);
    std::vector<uint16_t> u16(n);
    std::vector<int16_t> s16(n);
    std::vector<float> f32(n), c64(2 * n);
    std::vector<int32_t> i32(n);
    std::vector<double> f64(n);
    // A fixed start value gives the same pixels on each run. The multiplication wraps modulo 2^32,
    // which is well defined for unsigned integers.
    uint32_t x = 12345;
    for (size_t k = 0; k < n; ++k) {
        x = x * 1664525u + 1013904223u;
        u8[k] = uint8_t(x >> 24);
        u16[k] = uint16_t(x >> 16);
        s16[k] = int16_t(x >> 16);
        // The shift leaves 0 to 4095, so the values run from -500 to 3595 and fall below, inside
        // and above the scaling range of -400 to 3000. The s32 and double pixels are also spread
        // over both bounds.
        f32[k] = float(int(x >> 20) - 500);
        c64[2 * k] = float(int(x >> 22) - 300);
        c64[2 * k + 1] = float(int(x >> 23) - 100);
        i32[k] = int32_t(x >> 19) - 2000;
        f64[k] = double(int(x >> 20) - 500) + 0.25;
    }
    struct Case {
        // Pixel mode plus complex display bits, as IWApplyLUT takes them. The pixel size is needed
        // because the data pointer is untyped and the pieces are addressed in bytes.
        int mode_word;
        const void* data;
        size_t pixel_bytes;
    };
    const Case cases[] = {{0, u8.data(), 1},
                          {6, u16.data(), 2},
                          {1, s16.data(), 2},
                          {5, s16.data(), 2},
                          {2, f32.data(), 4},
                          {7, i32.data(), 4},
                          {8, f64.data(), 8},
                          {4 | (1 << 16), c64.data(), 8},
                          {4 | (4 << 16), c64.data(), 8}};
    const float scaling[4] = {-400, 3000, 1, 0};
    for (const Case& c : cases) {
        // The table is calculated for the bare pixel mode; the display bits are passed on only
        // when the table is applied.
        const int mode = c.mode_word & 0xFFFF;
        std::vector<unsigned char> table(65536);
        ASSERT_EQ(IWCalculateLUT(table.data(), scaling, mode), 1);
        // The two buffers start with different fills, so a pixel that neither call writes cannot
        // pass as a match.
        std::vector<unsigned char> whole(n, 0xEE), pieces(n, 0xDD);
        ASSERT_EQ(IWApplyLUT(c.data, whole.data(), table.data(), int(n), scaling, c.mode_word), 1);
        for (size_t at = 0; at < n; at += 1000) {
            // The image has 801087 pixels, so the last piece is 87 long and not 1000.
            const int count = int(std::min<size_t>(1000, n - at));
            const auto* from = static_cast<const unsigned char*>(c.data) + at * c.pixel_bytes;
            ASSERT_EQ(
                IWApplyLUT(from, pieces.data() + at, table.data(), count, scaling, c.mode_word), 1);
        }
        EXPECT_TRUE(whole == pieces) << "mode word " << c.mode_word;
    }
}

TEST(ColourIndexRange, SizeAndBoundsComeFromTheSession) {
    ColourRange range(16, 239);
    // Both bounds belong to the range: 239 - 16 + 1 = 224.
    EXPECT_EQ(IWRtLutSize(), 224);
    int min = 0, max = 0;
    EXPECT_EQ(IWRtSclMinMax(&min, &max), 1);
    EXPECT_EQ(min, 16);
    EXPECT_EQ(max, 239);
    EXPECT_EQ(iwrtlutsize_(), 224);
}

TEST(SpecialWavelengths, CodesTagsAndDescriptions) {
    const int* values = nullptr;
    const char* const* tags = nullptr;
    const char* const* descriptions = nullptr;
    EXPECT_EQ(IWRtSpecialWavelengths(&values, &tags, &descriptions), 17);
    EXPECT_EQ(IW_Num_Special_Wavelengths, 17);
    // Compares addresses, not contents: the caller gets the library's own array and must not free
    // it.
    EXPECT_EQ(values, IW_Special_Wavelength_Values);
    EXPECT_EQ(values[3], -10);
    EXPECT_STREQ(tags[3], "(/)");
    EXPECT_STREQ(descriptions[16], "region-of-interest");
    // Any of the three outputs may be left out; the count is returned regardless.
    EXPECT_EQ(IWRtSpecialWavelengths(nullptr, nullptr, nullptr), 17);

    EXPECT_EQ(IWRtSpecialWavelengthValue("FRET_EFFICIENCY"), -82);
    EXPECT_EQ(IWRtSpecialWavelengthValue("Net_Fret"), -81);
    // The shorter name has a code of its own although it is also part of the two names above, so
    // names are matched as a whole.
    EXPECT_EQ(IWRtSpecialWavelengthValue("FRET"), -80);
    // Zero stands for no match, for an unknown name as well as for a null one.
    EXPECT_EQ(IWRtSpecialWavelengthValue("unknown"), 0);
    EXPECT_EQ(IWRtSpecialWavelengthValue(nullptr), 0);
    EXPECT_STREQ(IWRtSpecialWavelengthTag(-92), "ROI");
    EXPECT_STREQ(IWRtSpecialWavelengthTag(-11), "(*)");
    // A code without a tag gives null and not an empty string, so callers have to test the result
    // before printing it.
    EXPECT_EQ(IWRtSpecialWavelengthTag(-14), nullptr);
    EXPECT_EQ(IWRtSpecialWavelengthTag(500), nullptr);
}

// Default colours of the wavelengths of a window opened as a stream.
class WaveColours : public session_test::Session {
  protected:
    void SetUp() override {
        Session::SetUp();
        // A fatal assertion in the base class only leaves that function. Without this check the
        // lines below would go on to use a control block that may not be there.
        if (HasFatalFailure()) return;
        IW_imwin_ptr->workingUnitBytes = 1u << 20;
        IW_imwin_ptr->workingSetBytes = 8u << 20;
        IKInitImgMem();
    }
    // Window 4 with the wavelengths; opened "old" on stream 1.
    int open_window(std::vector<int> waves) {
        // EXPECT is used because gtest's fatal assertions cannot be used in a function that
        // returns a value; callers check the result of the open instead.
        EXPECT_EQ(imwin::make_window_blocks(kWindow), 1);
        ImageWindowRecord& rec = IW_imwin_ptr->windows[kWindow];
        rec.monitorReady = 1;
        // Cleared on each call so that a test can tell whether colours were applied to the window
        // or merely returned.
        for (int& colour : rec.imageColor) colour = 0;
        ImageFileHeader& h = rec.info->header;
        h.waveCount = uint16_t(waves.size());
        // One section per wavelength. The counts and wavelengths are filled in before the sections
        // are laid out and the stream is opened on them.
        h.sectionCount = int(waves.size());
        for (size_t i = 0; i < waves.size(); ++i) h.wavelength[i] = int16_t(waves[i]);
        EXPECT_EQ(imwin::layout_window_sections(kWindow), 1);
        return IMOpen(kStream, "4", "old");
    }
    const int* image_colours() const { return IW_imwin_ptr->windows[kWindow].imageColor; }

    static constexpr int kWindow = 4;
    static constexpr int kStream = 1;
};

TEST_F(WaveColours, KnownWavelengthsGetColoursByLength) {
    // Colours are listed by wavelength position, not by length: {457, 617} gives {4, 1}. For two
    // wavelengths the longer gets 1, but the shorter gets 2 or 4 depending on its length, as 520
    // and 457 show. The special code -10 takes part too, and a fourth wavelength gets 0 even when
    // it is the longest.
    const struct {
        std::vector<int> waves;
        std::vector<int> colours;
    } cases[] = {
        {{528, 457}, {2, 4, 0, 0, 0}},
        {{617, 528, 457}, {1, 2, 4, 0, 0}},
        {{457, 617}, {4, 1, 0, 0, 0}},
        {{520, 560}, {2, 1, 0, 0, 0}},
        {{650}, {1, 0, 0, 0, 0}},
        {{-10, 600}, {2, 1, 0, 0, 0}},
        {{617, 528, 457, 700}, {1, 2, 4, 0, 0}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(open_window(c.waves), 0);
        // Starting from 9 shows that the call fills all five places, including zeros for those
        // without a wavelength.
        int colours[5] = {9, 9, 9, 9, 9};
        EXPECT_EQ(IWGetWaveColors(kStream, colours), 1);
        EXPECT_EQ(std::vector<int>(colours, colours + 5), c.colours) << c.waves[0];
        // Only returned; the window keeps its colours until they are set.
        EXPECT_EQ(image_colours()[1], 0);
        EXPECT_EQ(IWSetSortedWindowColors(kStream), 1);
        EXPECT_EQ(std::vector<int>(image_colours(), image_colours() + 5), c.colours);
        // Each case uses the same stream and window number, so both are released before the next
        // one sets them up again.
        IMClose(kStream);
        imwin::free_window_blocks(kWindow);
    }
}

TEST_F(WaveColours, UnknownWavelengthsGetRedGreenBlueApplied) {
    ASSERT_EQ(open_window({0, 0}), 0);
    int colours[5] = {9, 9, 9, 9, 9};
    EXPECT_EQ(IWGetWaveColors(kStream, colours), 1);
    // Three colours come back although the window has two wavelengths. Unlike with known
    // wavelengths, the call that asks for the colours also stores them in the window, which the
    // next check confirms before any set call.
    EXPECT_EQ(std::vector<int>(colours, colours + 5), (std::vector<int>{1, 2, 4, 0, 0}));
    EXPECT_EQ(std::vector<int>(image_colours(), image_colours() + 5),
              (std::vector<int>{1, 2, 4, 0, 0}));
    int stream = kStream;
    EXPECT_EQ(iwsetsortedwindowcolors_(&stream), 1);
    IMClose(kStream);
}

}  // namespace
