// The image header's byte layout and order, the photosensor fields, and the
// correction of a read-out (offset subtraction, software binning) with its
// saturation.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mc770/cam.h"
#include "mc770/lvcam.h"

namespace {

// The braces pick the vector's iterator-range constructor, since pointers cannot convert to
// uint8_t elements, so the result is a copy of the header's raw memory, padding included.
std::vector<uint8_t> bytes_of(const LVCamImageHeader& h) {
    const auto* p = reinterpret_cast<const uint8_t*>(&h);
    return {p, p + sizeof h};
}

TEST(ImageHeader, LittleEndianFieldsAtTheirOffsets) {
    CAM_ImageHeaderFields f{};
    // Each multi-byte field gets a different value in each of its bytes, so a swapped or misplaced
    // byte shows up in the comparison: 0x0102 must appear as 02 01.
    f.width = 0x0102;
    f.height = 0x0304;
    f.photosensorValue = 0x05060708;
    f.photosensorScale = 0x090A;
    f.rowsPerPiece = 0x0B0C;
    f.txMethod = 2;
    f.stampSeconds = 0x11121314;
    f.stampNanoseconds = 0x15161718;
    LVCamImageHeader h;
    // The fill makes any byte the encoder leaves unwritten visible as 0xAA. The loop over bytes 24
    // and up then passes only if the encoder itself clears the rest of the header.
    std::memset(&h, 0xAA, sizeof h);
    CAM_vEncodeImageHeader(f, 0, &h);
    std::vector<uint8_t> b = bytes_of(h);
    const std::vector<uint8_t> head = {0x02, 0x01, 0x04, 0x03, 0x08, 0x07, 0x06, 0x05,
                                       0x0A, 0x09, 0x0C, 0x0B, 0x02, 0x00, 0x00, 0x00,
                                       0x14, 0x13, 0x12, 0x11, 0x18, 0x17, 0x16, 0x15};
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 24), head);
    for (size_t i = 24; i < b.size(); ++i) EXPECT_EQ(b[i], 0) << i;

    CAM_ImageHeaderFields back{};
    CAM_vDecodeImageHeader(h, 0, &back);
    EXPECT_EQ(back.width, 0x0102u);
    EXPECT_EQ(back.photosensorValue, 0x05060708u);
    EXPECT_EQ(back.stampNanoseconds, 0x15161718u);
}

TEST(ImageHeader, SwapWritesEveryFieldBigEndian) {
    CAM_ImageHeaderFields f{};
    f.width = 512;
    f.height = 48;
    f.photosensorValue = 1;
    f.photosensorScale = 1;
    f.rowsPerPiece = 32;
    f.stampSeconds = 1;
    f.stampNanoseconds = 500000000;  // 1.5 s
    LVCamImageHeader h;
    CAM_vEncodeImageHeader(f, 1, &h);
    std::vector<uint8_t> b = bytes_of(h);
    // 512 is 0x0200, so big-endian order puts 02 first; without the swap the first byte would be
    // 00.
    EXPECT_EQ(b[0], 0x02);
    EXPECT_EQ(b[1], 0x00);
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 4, b.begin() + 8),
              (std::vector<uint8_t>{0, 0, 0, 1}));
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 16, b.begin() + 24),
              (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x01, 0x1D, 0xCD, 0x65, 0x00}));
    CAM_ImageHeaderFields back{};
    CAM_vDecodeImageHeader(h, 1, &back);
    // The decoder needs the same swap flag as the encoder. Read unswapped, 48 (0x0030) would come
    // back as 0x3000, which is 12288.
    EXPECT_EQ(back.height, 48u);
    EXPECT_EQ(back.rowsPerPiece, 32u);
}

struct SensorCase {
    double reading;
    uint32_t value;
    unsigned scale;
};

TEST(ImageHeader, PhotosensorValueAndScale) {
    // 2^40 / 512 is 2^31, one more than the largest value 0x7FFFFFFF, so the scale has to go up to
    // 513 and the value becomes 2143297520. For 1e20 even the largest scale, 32767, is not enough,
    // and the value saturates as well. At the low end the value is never below 1.
    const double big = std::ldexp(1.0, 40);
    const SensorCase cases[] = {
        {0.0, 1, 1},
        {5000.7, 5000, 1},
        {-12.5, 1, 1},  // a negative reading counts as 0
        {0.4, 1, 1},
        {big, static_cast<uint32_t>(std::trunc(big / 513)), 513},
        {1e20, 0x7FFFFFFFu, 32767},
    };
    for (const SensorCase& c : cases) {
        uint32_t value = 0;
        unsigned scale = 0;
        CAM_vPhotosensorFields(c.reading, &value, &scale);
        EXPECT_EQ(value, c.value) << c.reading;
        EXPECT_EQ(scale, c.scale) << c.reading;
    }
}

// Camera 1 with offset 50, bias 50, no dark current, 1 s exposure.
class Correction : public ::testing::Test {
  protected:
    // CAM_Table is global, so each test starts and ends with a reset. These settings make the
    // subtracted level k = bias + dark rate x exposure - offset come to 50 + 0 - 50 = 0; tests
    // then change single terms.
    void SetUp() override {
        CAM_vResetTable();
        CAM_Table.cameraCount = 1;
        CameraEntry& c = entry();
        c.cameraType = 99;
        c.exposureSeconds = 1.0;
        c.pixelOffset = 50;
        set_bias(50.0f);
    }
    void TearDown() override { CAM_vResetTable(); }
    // Camera numbers passed to the CAM_ functions start at 1, while the table is indexed from 0:
    // camera 1 is camera[0].
    CameraEntry& entry() { return CAM_Table.camera[0]; }
    // Fills every element, so the expected numbers do not depend on which bias level the
    // correction looks up.
    void set_bias(float bias) {
        for (auto& g : entry().biasLevel)
            for (auto& s : g)
                for (float& v : s) v = bias;
    }
    // Keeps the read-out equal to the image size times the binning. A test that needs the two to
    // disagree must overwrite the read-out sizes after this call.
    void geometry(int width, int height, int bin_x, int bin_y) {
        CameraEntry& c = entry();
        c.imageSizeX = width;
        c.imageSizeY = height;
        c.swBinX = bin_x;
        c.swBinY = bin_y;
        c.readoutSizeX = width * bin_x;
        c.readoutSizeY = height * bin_y;
    }
};

TEST_F(Correction, HardwareOffsetSubtractionSaturatesAtZero) {
    geometry(4, 1, 1, 1);
    std::vector<uint16_t> pixels = {0, 10, 60, 65535};
    CAM_vCorrectPixels(1, pixels.data());
    EXPECT_EQ(pixels, (std::vector<uint16_t>{0, 10, 60, 65535}));  // k = 0: unchanged

    // The correction works in place, and the first call changed nothing, so the same pixels serve
    // again: 10 - 50 stops at 0 and 65535 - 50 gives 65485.
    set_bias(100.0f);  // k = 50
    CAM_vCorrectPixels(1, pixels.data());
    EXPECT_EQ(pixels, (std::vector<uint16_t>{0, 0, 10, 65485}));

    // k is now 100 + 40 - 50 = 90, so 90 itself becomes 0 and 91 is the first pixel to stay above
    // it.
    entry().dcRate[0] = 20.0f;  // 2 s x 20 counts/s adds 40
    entry().exposureSeconds = 2.0;
    pixels = {89, 90, 91, 1000};
    CAM_vCorrectPixels(1, pixels.data());
    EXPECT_EQ(pixels, (std::vector<uint16_t>{0, 0, 1, 910}));
}

TEST_F(Correction, SoftwareSumCapsAtTheTransferTypesFullScale) {
    entry().binningMethod = 1;
    entry().swBinningMethod = 0;
    entry().pixelOffset = 0;
    set_bias(0.0f);
    geometry(1, 1, 2, 2);  // start = trunc(-0.5) = 0
    // Four pixels of 10000 sum to 40000, which is over the 32767 limit of type 1 but under the
    // 65535 limit of type 2.
    for (int tx : {1, 2}) {
        entry().txMethod = tx;
        std::vector<uint16_t> pixels(4, 10000);
        CAM_vCorrectPixels(1, pixels.data());
        EXPECT_EQ(pixels[0], tx == 1 ? 32767 : 40000) << tx;
    }
    entry().txMethod = 2;
    // The sum 262140 needs more than 16 bits; wrapped it would read 65532, so the exact 65535
    // shows that it was capped.
    std::vector<uint16_t> full(4, 65535);
    CAM_vCorrectPixels(1, full.data());
    EXPECT_EQ(full[0], 65535);
}

TEST_F(Correction, SoftwareBinningMethodsOnBlocks) {
    // A 4 x 2 read-out in 2 x 2 blocks gives two output pixels.
    entry().binningMethod = 1;
    entry().txMethod = 2;
    geometry(2, 1, 2, 2);
    struct Case {
        int method;
        std::vector<uint16_t> in;
        std::vector<uint16_t> out;  // the first two pixels
    };
    // Offset 50, bias 50, n = 4: start is -150 (sum), 0 (average), -100
    // (double average).
    const Case cases[] = {
        {0, {100, 100, 10, 10, 100, 100, 10, 10}, {250, 0}},
        {1, {100, 102, 10, 10, 104, 106, 10, 10}, {103, 10}},
        {2, {100, 100, 60, 60, 100, 100, 60, 60}, {150, 70}},
    };
    // The first block is made of elements 0, 1, 4 and 5. Method 0 gives 400 - 150 = 250, and 40 -
    // 150 stops at 0. Method 1 gives 412 / 4 = 103. Method 2 gives (400 - 100) / 2 = 150 and (240
    // - 100) / 2 = 70. Results are packed at the front of the buffer, so only two elements are
    // compared.
    for (const Case& c : cases) {
        entry().swBinningMethod = c.method;
        std::vector<uint16_t> pixels = c.in;
        CAM_vCorrectPixels(1, pixels.data());
        EXPECT_EQ(std::vector<uint16_t>(pixels.begin(), pixels.begin() + 2), c.out) << c.method;
    }
}

TEST_F(Correction, UnbinnedSoftwareMethods) {
    entry().binningMethod = 1;
    entry().txMethod = 2;
    geometry(3, 1, 1, 1);
    set_bias(80.0f);
    struct Case {
        int method;
        std::vector<uint16_t> out;
    };
    // Pixels 20, 100, 40000. Method 0 and 1 subtract 30; method 2 subtracts
    // trunc(80 - 25 + 0.5) = 55 and doubles, capped at full scale.
    const Case cases[] = {
        {0, {0, 70, 39970}},
        {1, {0, 70, 39970}},
        {2, {0, 90, 65535}},
    };
    for (const Case& c : cases) {
        entry().swBinningMethod = c.method;
        std::vector<uint16_t> pixels = {20, 100, 40000};
        CAM_vCorrectPixels(1, pixels.data());
        EXPECT_EQ(pixels, c.out) << c.method;
    }
    // A dark level below the offset adds to the pixels in method 1.
    entry().swBinningMethod = 1;
    // Truncation goes towards zero, so k is -9 and not -10. Subtracting it adds 9, and 65530 + 9
    // is capped at 65535.
    set_bias(40.0f);  // k = trunc(-9.5) = -9
    std::vector<uint16_t> pixels = {0, 65530, 7};
    CAM_vCorrectPixels(1, pixels.data());
    EXPECT_EQ(pixels, (std::vector<uint16_t>{9, 65535, 16}));
}

TEST_F(Correction, UnknownSoftwareMethodLeavesPixels) {
    entry().binningMethod = 1;
    entry().swBinningMethod = 5;
    geometry(2, 1, 1, 1);
    std::vector<uint16_t> pixels = {7, 9};
    testing::internal::CaptureStderr();
    CAM_vCorrectPixels(1, pixels.data());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Invalid SW binning type.\n"),
              std::string::npos);
    EXPECT_EQ(pixels, (std::vector<uint16_t>{7, 9}));
}

// The transfer checks what the camera writes, what the correction works on
// and what it sends against the buffer before anything is read or queued.
TEST_F(Correction, ImageOrReadOutPastTheBufferIsRefusedBeforeTheRead) {
    LVCamDrvInfo record{};
    record.bytesPerPixel = 2;
    struct Case {
        const char* what;
        int width, height, readout_x, readout_y;
        int camera_x, camera_y, bytes_per_pixel;
        std::size_t buffer;
        int result;  // 1: the checks passed and the read (no driver) failed
    };
    // The buffer of the first six cases holds 1536 bytes. The negative sizes multiply to the same
    // positive 768 pixels as the exact fit, so the product alone cannot reveal them. In the last
    // case the read-out fits, but the image's byte count wraps to -3202 in signed 32 bits, which
    // would compare as smaller than the buffer.
    const Case cases[] = {
        {"exact fit", 32, 24, 32, 24, 32, 24, 2, 32 * 24 * 2, 1},
        {"image one row taller", 32, 25, 32, 24, 32, 24, 2, 32 * 24 * 2, 2},
        {"binned read-out larger", 32, 24, 64, 48, 32, 24, 2, 32 * 24 * 2, 2},
        {"camera's read-out larger", 32, 24, 32, 24, 1600, 1400, 2, 32 * 24 * 2, 2},
        {"four bytes a pixel", 32, 24, 32, 24, 32, 24, 4, 32 * 24 * 2, 2},
        {"negative read-out", 32, 24, -32, -24, 32, 24, 2, 32 * 24 * 2, 2},
        {"height that wrapped", 1601, 2147483647, 1601, 1, 1601, 1, 2, 4545840, 2},
    };
    // Allocated once at the largest size in the table; the smaller cases differ only in the buffer
    // size they pass.
    std::vector<uint16_t> pixels(4545840 / 2);
    for (const Case& c : cases) {
        geometry(c.width, c.height, 1, 1);
        // Must follow geometry(), which sets the read-out to the image size.
        entry().readoutSizeX = c.readout_x;
        entry().readoutSizeY = c.readout_y;
        record.nx = c.camera_x;
        record.ny = c.camera_y;
        record.bytesPerPixel = c.bytes_per_pixel;
        entry().cameraInfo = &record;
        LVCamImageHeader header{};
        testing::internal::CaptureStderr();
        int result = CAM_iReadAndSendImage(1, &CAM_Table.frameHandle, &header, pixels.data(),
                                           c.buffer, 1, 0, 0.0, 0.0);
        std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.result) << c.what << "\n" << errors;
        if (c.result == 2) {
            EXPECT_NE(errors.find("does not fit its buffer"), std::string::npos) << c.what;
        }
    }
    // The table points at the local record, which is gone by the time TearDown resets the table,
    // so the pointer is cleared while the record still exists.
    entry().cameraInfo = nullptr;
}

}  // namespace
