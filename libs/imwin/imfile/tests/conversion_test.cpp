// Pixel conversion between floats and the stored modes, patches, and
// writes to files of the other byte order.
#include <algorithm>
#include <cmath>

#include "imfile_fixture.hpp"

using PixelConversion = ImageFileTest;

namespace {

// Selects the call that stores the row: IMWrSec, IMWrSecl or IMWrLin. They don't agree on
// fractions: for 254.6 in mode 0 the section writer truncates to 254, while the other two round to
// 255.
enum class Writer { kSection, kLines, kLine };

// One value sent through one writer. The expected result is a double because that holds each
// stored type in the table exactly, from a byte up to a 32-bit integer or a double.
struct StoreCase {
    int mode;
    Writer writer;
    float value;
    double stored;
};

// Reads one pixel in the host's byte order, so it suits files that were not swapped. memcpy avoids
// any demand on the alignment of off. The caller must make sure that the whole pixel lies inside
// b; a mode without a case yields -1.
double stored_value(const std::vector<unsigned char>& b, size_t off, int mode) {
    switch (mode) {
        case 0:
            return b[off];
        case 1: {
            int16_t v;
            std::memcpy(&v, &b[off], 2);
            return v;
        }
        case 6: {
            uint16_t v;
            std::memcpy(&v, &b[off], 2);
            return v;
        }
        case 7: {
            int32_t v;
            std::memcpy(&v, &b[off], 4);
            return v;
        }
        case 2: {
            float v;
            std::memcpy(&v, &b[off], 4);
            return v;
        }
        case 8: {
            double v;
            std::memcpy(&v, &b[off], 8);
            return v;
        }
        default:
            return -1;
    }
}

}  // namespace

TEST_F(PixelConversion, FloatsAreStoredAsEachWriterConvertsThem) {
    // Out-of-range values clamp instead of wrapping. Mode 1 clamps at -32767, not -32768, so
    // -40000 is stored as -32767. In mode 7 the input 2147483648.0f is one above the largest
    // int32, a limit that a float can't represent, and it still has to come out as 2147483647.
    const StoreCase cases[] = {
        {0, Writer::kSection, -3.7f, 0},
        {0, Writer::kSection, 300.2f, 255},
        {0, Writer::kSection, 254.6f, 254},
        {0, Writer::kLines, 254.6f, 255},
        {0, Writer::kLines, -0.4f, 0},
        {0, Writer::kLine, 254.6f, 255},
        {1, Writer::kSection, 40000, 32767},
        {1, Writer::kLine, 40000, 32767},
        {1, Writer::kLine, -40000, -32767},
        {1, Writer::kSection, -12.9f, -12},
        {6, Writer::kSection, 65535.9f, 65535},
        {6, Writer::kLines, 1.5f, 2},
        {6, Writer::kLine, 70000, 65535},
        {6, Writer::kSection, -1, 0},
        {7, Writer::kSection, 3e9f, 2147483647},
        {7, Writer::kLine, -3e9f, -2147483648.0},
        {7, Writer::kSection, 2147483648.0f, 2147483647},
        {2, Writer::kSection, -3.25f, -3.25},
        {8, Writer::kSection, 0.1f, double(0.1f)},
        {8, Writer::kLine, 1e30f, double(1e30f)},
    };
    for (const StoreCase& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " writer " + std::to_string(int(c.writer)) +
                     " value " + std::to_string(c.value));
        std::string f = path("conv.dv");
        ASSERT_EQ(open(1, f, "new"), 0);
        ASSERT_EQ(IMCrHdr3(1, 2, 1, 1, 1, 1, 1, 2, c.mode), 0);
        // With the extended header sized to zero, pixel data starts right after the 1024-byte
        // header, which is the offset the check at the end of the loop reads from.
        ASSERT_EQ(IMAlExHdrInfo(1, 0, 0, 0, 0), 0);
        ASSERT_EQ(IMAlCon(1, 1), 0);
        // The image is two pixels wide and one line high, so the same buffer is a full section for
        // IMWrSec and a full line for the other writers. The second pixel is in range for each
        // mode and is not checked.
        float row[2] = {c.value, 1.0f};
        int rc = c.writer == Writer::kSection ? IMWrSec(1, row)
                 : c.writer == Writer::kLines ? IMWrSecl(1, row, 1)
                                              : IMWrLin(1, row);
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(IMClose(1), 0);
        auto b = read_bytes(f);
        ASSERT_GE(b.size(), 1024u + 2);
        EXPECT_EQ(stored_value(b, 1024, c.mode), c.stored);
    }
}

TEST_F(PixelConversion, SectionWriteCountsClampedPixels) {
    ASSERT_EQ(open(1, path("t.dv"), "new"), 0);
    ASSERT_EQ(IMCrHdr3(1, 3, 1, 1, 1, 1, 1, 2, 0), 0);
    ASSERT_EQ(IMAlCon(1, 1), 0);
    float row[3] = {-3.7f, 300.2f, 7};
    IMAlPrt(1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(IMWrSec(1, row), 0);
    std::string err = testing::internal::GetCapturedStderr();
    IMAlPrt(0);
    EXPECT_EQ(err, "IMWrSec 1: intensity truncation (hi=1, lo=1).\n");
}

TEST_F(PixelConversion, ReadsWidenToFloats) {
    // A small section, and one above a megabyte that is converted straight
    // from the file's pages; both also from a file of the other byte order.
    struct Size {
        int nx, ny;
    };
    // The small section has 5,917 pixels. The large one has 1,126,400, which is over 1,048,576
    // bytes even in mode 0 at one byte per pixel, so each mode gets a case above a megabyte.
    const Size sizes[] = {{97, 61}, {1024, 1100}};
    const int modes[] = {0, 1, 6, 7, 2, 8};
    for (Size size : sizes)
        for (int mode : modes)
            for (int swap = 0; swap < 2; ++swap) {
                SCOPED_TRACE("mode " + std::to_string(mode) + " nx " + std::to_string(size.nx) +
                             " swapped " + std::to_string(swap));
                const int nx = size.nx, ny = size.ny;
                std::string f = path("w.dv");
                ASSERT_EQ(open(1, f, "new"), 0);
                ASSERT_EQ(IMCrHdr3(1, nx, ny, 2, 1, 1, 1, 2, mode), 0);
                ASSERT_EQ(IMAlExHdrInfo(1, 0, 0, 0, 0), 0);
                ASSERT_EQ(IMWrHdr2(1, 0), 0);
                ASSERT_EQ(IMAlCon(1, 1), 0);
                // The extra float at the end of out is a sentinel: it stays -1 unless the read
                // writes more than nx * ny floats.
                std::vector<float> in(size_t(nx) * ny), out(size_t(nx) * ny + 1, -1);
                for (int s = 0; s < 2; ++s) {
                    // Values are whole numbers that fit the mode, so they survive the trip exactly
                    // and can be compared with ==. Modes 1 and 7 get negative values to exercise
                    // the sign. The s * 3 term makes the sections differ: pixel 1 is 7 in section
                    // 0 and 10 in section 1, before the sign.
                    for (size_t i = 0; i < in.size(); ++i)
                        in[i] = float((int(i) * 7 + s * 3) % (mode == 0 ? 256 : 30000)) *
                                (mode == 1 || mode == 7 ? -1 : 1);
                    ASSERT_EQ(IMWrSec(1, in.data()), 0);
                }
                ASSERT_EQ(IMClose(1), 0);
                // Rebuilds the file in the other byte order, header first and then the pixels of
                // both sections in units of their own width. Mode 0 has single-byte pixels and
                // needs no pixel swap.
                if (swap) {
                    auto b = read_bytes(f);
                    BSUtilsSwapHeader(b.data());
                    size_t pixels = size_t(nx) * ny * 2;
                    if (mode == 1 || mode == 6) BSUtilsSwap2Byte(b.data() + 1024, int(pixels));
                    if (mode == 2 || mode == 7) BSUtilsSwap4Byte(b.data() + 1024, int(pixels));
                    if (mode == 8) {
                        auto* p = reinterpret_cast<uint64_t*>(b.data() + 1024);
                        for (size_t i = 0; i < pixels; ++i) p[i] = __builtin_bswap64(p[i]);
                    }
                    write_bytes(f, b);
                }
                ASSERT_EQ(open(2, f, "ro"), 0);
                ASSERT_EQ(IMAlCon(2, 1), 0);
                // Section 1 was written last, so its values are the ones that in still holds.
                ASSERT_EQ(IMPosn(2, 1, 0), 0);
                ASSERT_EQ(IMRdSec(2, out.data()), 0);
                EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin()));
                EXPECT_EQ(out.back(), -1) << "a section read stays inside nx x ny floats";
                // The read left the file at its end, after the last section.
                testing::internal::CaptureStderr();
                // There is nothing left to read, so the line read must fail with 212, the same
                // code that a patch cut short by the file end returns. Its message is captured and
                // dropped.
                EXPECT_EQ(IMRdLin(2, out.data()), 212);
                testing::internal::GetCapturedStderr();
                ASSERT_EQ(IMClose(2), 0);
            }
}

TEST_F(PixelConversion, ComplexSectionReadsAsMagnitudes) {
    ASSERT_EQ(open(1, path("c.dv"), "new"), 0);
    ASSERT_EQ(IMCrHdr3(1, 2, 1, 1, 1, 1, 1, 2, 4), 0);
    float pairs[4] = {3, 4, -6, 8};
    // The pairs are written before conversion is turned on. With it on, the section read below
    // returns one float per pixel, sqrt(re^2 + im^2): (3, 4) gives 5 and (-6, 8) gives 10. The
    // third float of mag is a sentinel, since two pixels must fill two floats and not four.
    ASSERT_EQ(IMWrSec(1, pairs), 0);
    ASSERT_EQ(IMAlCon(1, 1), 0);
    ASSERT_EQ(IMPosn(1, 0, 0), 0);
    float mag[3] = {0, 0, -1};
    ASSERT_EQ(IMRdSec(1, mag), 0);
    EXPECT_EQ(mag[0], 5.0f);
    EXPECT_EQ(mag[1], 10.0f);
    EXPECT_EQ(mag[2], -1.0f);
    // A line read keeps the pairs.
    ASSERT_EQ(IMPosn(1, 0, 0), 0);
    // A line buffer for complex data needs 2 * nx floats even with conversion on, unlike a section
    // buffer, which then needs nx * ny.
    float line[4] = {};
    ASSERT_EQ(IMRdLin(1, line), 0);
    EXPECT_EQ(line[3], 8.0f);
}

TEST_F(PixelConversion, PatchReadClearsRestAndEndsAtNextSection) {
    std::string f = path("p.dv");
    make_file(1, f, 10, 10, 2, 1, 1, 6);
    for (int convert = 0; convert < 2; ++convert) {
        SCOPED_TRACE(convert);
        ASSERT_EQ(open(2, f, "ro"), 0);
        ASSERT_EQ(IMAlCon(2, convert), 0);
        // Both buffers start with values that are not zero, so a zero found outside the patch
        // proves that the read cleared that element.
        std::vector<float> fbuf(20, -1);
        std::vector<uint16_t> ubuf(20, 0xFFFF);
        void* buf = convert ? static_cast<void*>(fbuf.data()) : static_cast<void*>(ubuf.data());
        // The buffer is 5 columns by 4 rows and the patch is x 2..4, y 1..2, both ends included.
        // The 3 x 2 patch is packed into the buffer's top left corner.
        ASSERT_EQ(IMRdPas(2, buf, 5, 4, 2, 4, 1, 2), 0);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 5; ++c) {
                // Section 0 holds y * 10 + x, so the buffer element at r = 1, c = 2 is pixel (4,
                // 2) with value 24, and column 3 lies outside the patch and must be 0.
                double want = (r < 2 && c < 3) ? double((1 + r) * 10 + 2 + c) : 0;
                double got = convert ? fbuf[size_t(r * 5 + c)] : ubuf[size_t(r * 5 + c)];
                EXPECT_EQ(got, want) << r << "," << c;
            }
        std::vector<uint16_t> next(100);
        // Conversion goes off so that the section arrives as uint16. There is no IMPosn here on
        // purpose: the read has to start where the patch left the file, at section 1, whose values
        // run from 10 to 109.
        ASSERT_EQ(IMAlCon(2, 0), 0);
        ASSERT_EQ(IMRdSec(2, next.data()), 0);
        EXPECT_EQ(next[0], 10);
        EXPECT_EQ(next[99], 109);
        ASSERT_EQ(IMClose(2), 0);
    }
    ASSERT_EQ(open(3, f, "ro"), 0);
    uint16_t small[4];
    testing::internal::CaptureStderr();
    // The buffer's size is checked against the patch: three columns don't fit two (402), and two
    // rows don't fit one (403). The numbers in the messages are the patch's, the buffer's and the
    // image's extent.
    EXPECT_EQ(IMRdPas(3, small, 2, 2, 0, 2, 0, 0), 402);
    EXPECT_EQ(IMRdPas(3, small, 4, 1, 0, 0, 0, 1), 403);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "IMRdPas 3: too many columns (3/2/10).\nIMRdPas 3: too many rows (2/1/10).\n");
    // Four columns fit the buffer, but x = 11 is past the last column, 9, so this fails on the
    // image bounds with 302.
    EXPECT_EQ(IMRdPas(3, small, 4, 1, 8, 11, 0, 0), 302);
}

TEST_F(PixelConversion, PatchWriteTakesFrameCoordinates) {
    std::string f = path("pw.dv");
    make_file(1, f, 6, 5, 2, 1, 1, 0);
    ASSERT_EQ(open(2, f, "old"), 0);
    ASSERT_EQ(IMAlCon(2, 1), 0);
    // For a write the array stands for the whole 6 x 5 frame, and the patch is taken from it at
    // the same coordinates it has in the file. A patch read differs: it packs the pixels into the
    // corner of its buffer.
    std::vector<float> frame(6 * 5, 0);
    frame[size_t(2 * 6 + 3)] = 200.4f;
    frame[size_t(3 * 6 + 4)] = 300.0f;
    IMAlPrt(1);
    testing::internal::CaptureStderr();
    ASSERT_EQ(IMWrPas(2, frame.data(), 6, 5, 3, 4, 2, 3), 0);
    std::string err = testing::internal::GetCapturedStderr();
    IMAlPrt(0);
    EXPECT_EQ(err, "IMWrPas 2: intensity truncation (hi=1, lo=0).\n");
    // The file now stands at the start of section 1.
    std::vector<float> sec(30);
    // Reads without positioning first, so the value 10 shows that the patch write moved the file
    // on to section 1.
    ASSERT_EQ(IMRdSec(2, sec.data()), 0);
    EXPECT_EQ(sec[0], 10.0f);
    ASSERT_EQ(IMClose(2), 0);
    auto b = read_bytes(f);
    EXPECT_EQ(b[1024 + 2 * 6 + 3], 200);
    // Pixel (4, 2) lies inside the patch and takes the frame's 0 in place of 16. Pixels (5, 3) and
    // (2, 2), just outside it, keep their 23 and 14.
    EXPECT_EQ(b[1024 + 2 * 6 + 4], 0);
    EXPECT_EQ(b[1024 + 3 * 6 + 4], 255);
    EXPECT_EQ(b[1024 + 3 * 6 + 5], 23);
    EXPECT_EQ(b[1024 + 2 * 6 + 2], 14);
}

TEST_F(PixelConversion, LineWriteWithoutConversionWritesRaw) {
    std::string f = path("raw.dv");
    ASSERT_EQ(open(1, f, "new"), 0);
    ASSERT_EQ(IMCrHdr3(1, 3, 1, 1, 1, 1, 1, 2, 1), 0);
    ASSERT_EQ(IMAlExHdrInfo(1, 0, 0, 0, 0), 0);
    // IMAlCon is not called in this test, so the int16 values go to the file as they are. The
    // third one lands 4 bytes into the pixel data.
    int16_t line[3] = {-5, 600, 32000};
    ASSERT_EQ(IMWrLin(1, line), 0);
    ASSERT_EQ(IMClose(1), 0);
    auto b = read_bytes(f);
    EXPECT_EQ(at<int16_t>(b, 1024 + 4), 32000);
}

TEST_F(PixelConversion, UnsupportedModesRefuseTransfers) {
    ASSERT_EQ(open(1, path("bad.dv"), "new"), 0);
    ASSERT_EQ(IMCrHdr3(1, 2, 2, 1, 1, 1, 1, 2, 3), 0);
    uint32_t buf[4] = {};
    EXPECT_EQ(IMWrSec(1, buf), 905);
    EXPECT_EQ(IMRdSec(1, buf), 905);
    // A second IMCrHdr3 on the open stream changes the mode. Mode 3 refuses with 905 and mode 5
    // with 503.
    ASSERT_EQ(IMCrHdr3(1, 2, 2, 1, 1, 1, 1, 2, 5), 0);
    EXPECT_EQ(IMWrSec(1, buf), 503);
    EXPECT_EQ(IMWrLin(1, buf), 503);
}

TEST_F(PixelConversion, DoubleSectionsNarrowAndWidenWithConversion) {
    std::string f = path("d.dv");
    ASSERT_EQ(open(1, f, "new"), 0);
    ASSERT_EQ(IMCrHdr3(1, 4, 1, 1, 1, 1, 1, 2, 8), 0);
    ASSERT_EQ(IMAlExHdrInfo(1, 0, 0, 0, 0), 0);
    ASSERT_EQ(IMAlCon(1, 1), 0);
    float in[4] = {1.5f, -2.25f, 1e20f, 0};
    // The file holds 8 bytes per pixel but the converted read must deliver 4. The fifth element,
    // 42, would be overwritten if four doubles were copied into the array.
    float guard[5] = {0, 0, 0, 0, 42};
    ASSERT_EQ(IMWrSec(1, in), 0);
    ASSERT_EQ(IMPosn(1, 0, 0), 0);
    ASSERT_EQ(IMRdSec(1, guard), 0);
    EXPECT_EQ(guard[1], -2.25f);
    EXPECT_EQ(guard[2], 1e20f);
    EXPECT_EQ(guard[4], 42.0f);
    ASSERT_EQ(IMClose(1), 0);
    auto b = read_bytes(f);
    EXPECT_EQ(at<double>(b, 1024 + 8), -2.25);
}

TEST_F(PixelConversion, SwappedFileIsWrittenInItsOwnOrder) {
    std::string f = path("be.dv");
    make_file(1, f, 3, 1, 2, 1, 1, 6);
    auto native = read_bytes(f);
    auto foreign = native;
    BSUtilsSwapHeader(foreign.data());
    // Three pixels in each of two sections make six 16-bit values to swap.
    BSUtilsSwap2Byte(foreign.data() + 1024, 6);
    write_bytes(f, foreign);

    ASSERT_EQ(open(2, f, "old"), 0);
    ASSERT_EQ(IMAlCon(2, 1), 0);
    ASSERT_EQ(IMPosn(2, 1, 0), 0);
    float sec[3] = {1000, 2000, 65535};
    ASSERT_EQ(IMWrSec(2, sec), 0);
    ASSERT_EQ(IMAlWavMMM(2, 0, 1, 65535, 100), 0);
    ASSERT_EQ(IMWrHdr2(2, 1), 0);
    ASSERT_EQ(IMClose(2), 0);

    auto b = read_bytes(f);
    // Compared without swapping: after IMWrHdr2 the header field must still be in the file's
    // order, not the host's.
    EXPECT_EQ(at<int16_t>(b, 96), -24384);
    // Section 0 was not written to, so its second pixel is still 1. Section 1 starts 6 bytes later
    // and its second pixel must be 2000 once swapped back. The 65535 beside it could not show the
    // order, as 0xFFFF reads the same both ways.
    EXPECT_EQ(__builtin_bswap16(at<uint16_t>(b, 1024 + 2)), 1);
    EXPECT_EQ(__builtin_bswap16(at<uint16_t>(b, 1024 + 6 + 2)), 2000);
    ASSERT_EQ(open(3, f, "ro"), 0);
    float back[3];
    ASSERT_EQ(IMAlCon(3, 1), 0);
    ASSERT_EQ(IMPosn(3, 1, 0), 0);
    ASSERT_EQ(IMRdSec(3, back), 0);
    EXPECT_EQ(back[2], 65535.0f);
    float mn, mx, me;
    ASSERT_EQ(IMRtWavMMM(3, 0, &mn, &mx, &me), 0);
    EXPECT_EQ(mx, 65535.0f);
}

TEST_F(PixelConversion, DoublePatchRowsAreFloatWide) {
    std::string f = path("dp.dv");
    ASSERT_EQ(open(1, f, "new"), 0);
    ASSERT_EQ(IMCrHdr3(1, 4, 3, 1, 1, 1, 1, 2, 8), 0);
    std::vector<double> sec(12);
    for (int i = 0; i < 12; ++i) sec[size_t(i)] = i + 0.5;
    ASSERT_EQ(IMWrSec(1, sec.data()), 0);
    ASSERT_EQ(IMPosn(1, 0, 0), 0);
    ASSERT_EQ(IMAlCon(1, 1), 0);
    // Two rows of three floats plus a sentinel. The patch has two columns, so the third float of
    // each row is cleared. Rows must lie three floats apart, not three doubles: the second row
    // starts at patch[3] with 9.5, pixel (1, 2) of the section.
    float patch[3 * 2 + 1];
    patch[6] = -7;
    ASSERT_EQ(IMRdPas(1, patch, 3, 2, 1, 2, 1, 2), 0);
    EXPECT_EQ(std::vector<float>(patch, patch + 7),
              std::vector<float>({5.5f, 6.5f, 0, 9.5f, 10.5f, 0, -7}));
}

// Patches of every shape cut the same pixels as a section read delivers, from
// files of both byte orders, with and without conversion: one pixel per row
// along the diagonal (a line profile), narrow and wide bands, and runs of
// full rows longer than one read of the rows. The stream's buffer holds the
// first line when each patch is read, and the patch leaves the file at the
// next section.
TEST_F(PixelConversion, PatchesCutWhatTheSectionHolds) {
    const int nx = 301, ny = 900;
    struct Patch {
        int x0, x1, y0, y1;
    };
    const Patch patches[] = {
        {0, nx - 1, 0, ny - 2}, {5, 9, 3, 890}, {1, nx - 2, 100, 700}, {nx - 1, nx - 1, 0, ny - 1}};
    for (int mode : {6, 1, 2, 8, 4})
        for (int swap = 0; swap < 2; ++swap) {
            SCOPED_TRACE("mode " + std::to_string(mode) + " swapped " + std::to_string(swap));
            // A complex pixel is two floats, so buffers and swap counts double for mode 4.
            const int values = mode == 4 ? 2 : 1;
            const std::string f = path("patch.dv");
            ASSERT_EQ(open(1, f, "new"), 0);
            ASSERT_EQ(IMCrHdr3(1, nx, ny, 2, 1, 1, 1, 2, mode), 0);
            ASSERT_EQ(IMAlExHdrInfo(1, 0, 0, 0, 0), 0);
            ASSERT_EQ(IMWrHdr2(1, 0), 0);
            ASSERT_EQ(IMAlCon(1, 1), 0);
            std::vector<float> in(size_t(nx) * ny * values);
            for (int s = 0; s < 2; ++s) {
                // The values stay within -15000..15010, or 0..30010 for mode 6, and fit 16 bits.
                // As 7 and 30011 share no factor, the pattern repeats after 30011 values and not
                // from row to row, so a row or column taken from the wrong place shows up.
                for (size_t i = 0; i < in.size(); ++i)
                    in[i] = float(int(i * 7 + size_t(s) * 5) % 30011 - (mode == 6 ? 0 : 15000));
                ASSERT_EQ(IMWrSec(1, in.data()), 0);
            }
            ASSERT_EQ(IMClose(1), 0);
            if (swap) {
                auto b = read_bytes(f);
                BSUtilsSwapHeader(b.data());
                const int units = nx * ny * 2 * values;
                if (mode == 1 || mode == 6) BSUtilsSwap2Byte(b.data() + 1024, units);
                // Complex pixels are swapped as separate 4-byte floats. Swapping them as 8-byte
                // units would also exchange the real and imaginary parts.
                if (mode == 2 || mode == 4) BSUtilsSwap4Byte(b.data() + 1024, units);
                if (mode == 8) BSUtilsSwap8Byte(b.data() + 1024, units);
                write_bytes(f, b);
            }
            for (int convert = 0; convert < 2; ++convert) {
                SCOPED_TRACE("convert " + std::to_string(convert));
                // Bytes per pixel as a section or patch read delivers them. Conversion makes each
                // pixel one float, a magnitude for mode 4; without it, modes 8 and 4 both take 8
                // bytes.
                const size_t width = convert ? 4 : mode == 1 || mode == 6 ? 2 : mode == 2 ? 4 : 8;
                const size_t row = size_t(nx) * width;
                // A line read converts complex pixels to pairs of floats.
                std::vector<unsigned char> section(row * ny), next(row * ny), after(row * ny),
                    line(size_t(nx) * 8);
                ASSERT_EQ(open(3, f, "ro"), 0);
                ASSERT_EQ(IMAlCon(3, convert), 0);
                // A separate stream reads both sections whole. They are the reference for the
                // patches and for the position after each patch.
                ASSERT_EQ(IMRdSec(3, section.data()), 0);
                ASSERT_EQ(IMRdSec(3, next.data()), 0);
                ASSERT_EQ(IMClose(3), 0);

                ASSERT_EQ(open(2, f, "ro"), 0);
                ASSERT_EQ(IMAlCon(2, convert), 0);
                for (const Patch& p : patches) {
                    SCOPED_TRACE("patch x " + std::to_string(p.x0) + ".." + std::to_string(p.x1) +
                                 " y " + std::to_string(p.y0) + ".." + std::to_string(p.y1));
                    const int columns = p.x1 - p.x0 + 1, rows = p.y1 - p.y0 + 1;
                    // Two columns and a row more than the patch, which are cleared.
                    const int frame_columns = columns + 2, frame_rows = rows + 1;
                    // The fill byte is not zero, so any byte that the patch read neither copies
                    // nor clears makes the comparison fail.
                    std::vector<unsigned char> frame(size_t(frame_columns) * frame_rows * width,
                                                     0xA5);
                    ASSERT_EQ(IMPosn(2, 0, 0), 0);
                    ASSERT_EQ(IMRdLin(2, line.data()), 0);
                    // The line read moved the file on by a line, so it is put back before the
                    // patch.
                    ASSERT_EQ(IMPosn(2, 0, 0), 0);
                    ASSERT_EQ(
                        IMRdPas(2, frame.data(), frame_columns, frame_rows, p.x0, p.x1, p.y0, p.y1),
                        0);
                    std::vector<unsigned char> want(frame.size(), 0);
                    // Builds the expected frame from the reference section. For patch x 5..9, y
                    // 3..890 with 4-byte pixels, row r copies 20 bytes from (3 + r) * 1204 + 20 to
                    // r * 28.
                    for (int r = 0; r < rows; ++r)
                        std::memcpy(&want[size_t(r) * frame_columns * width],
                                    &section[size_t(p.y0 + r) * row + size_t(p.x0) * width],
                                    size_t(columns) * width);
                    EXPECT_TRUE(frame == want);
                    ASSERT_EQ(IMRdSec(2, after.data()), 0);
                    EXPECT_TRUE(after == next) << "the patch leaves the file at the next section";
                }
                // The line profile: each row's pixel of the diagonal.
                bool same = true;
                for (int i = 0; i < std::min(nx, ny); ++i) {
                    unsigned char pixel[8] = {};
                    // Each patch read moves on to the next section, so section 0 has to be
                    // selected again for the next pixel.
                    ASSERT_EQ(IMPosnZWT(2, 0, 0, 0), 0);
                    ASSERT_EQ(IMRdPas(2, pixel, 1, 1, i, i, i, i), 0);
                    // Pixel (i, i) lies i rows and i pixels into the section. Collecting the
                    // results in one flag gives a single failure for the profile instead of up to
                    // 301.
                    same &= std::memcmp(pixel, &section[size_t(i) * row + size_t(i) * width],
                                        width) == 0;
                }
                EXPECT_TRUE(same) << "diagonal profile";
                ASSERT_EQ(IMClose(2), 0);
            }
        }
}

// A patch that runs past the end of a cut file delivers the rows before the
// cut, counts the pixels of the row the cut falls in, and fails.
TEST_F(PixelConversion, PatchCutShortByTheFileEnd) {
    struct Case {
        int x0, x1;
        int cut;     // pixels of row 20 left in the file
        int pixels;  // of the first row cut short
        int rows;    // rows delivered whole
    };
    // The patch starts at row 5, so 15 whole rows reach up to row 19. With 15 pixels of row 20
    // left, columns 10..14 give 5 pixels. With 50 left, row 20 is complete for the patch, which
    // makes 16 rows and 0 pixels of row 21.
    const Case cases[] = {
        {10, 19, 15, 5, 15},  // the cut inside the patch's columns of row 20
        {10, 19, 50, 0, 16},  // after them, before row 21
        {0, 79, 90, 0, 16},   // rows close together, cut between two of them
    };
    for (const Case& c : cases)
        for (const char* attribute : {"ro", "ro_unbuffered"}) {
            SCOPED_TRACE(std::string(attribute) + " cut " + std::to_string(c.cut) + " x " +
                         std::to_string(c.x0) + ".." + std::to_string(c.x1));
            const std::string f = path("cut.dv");
            make_file(1, f, 100, 50, 1, 1, 1, 6);
            auto b = read_bytes(f);
            // Keeps the header, 20 full rows of 100 two-byte pixels, and the first pixels of row
            // 20. A cut of 15 leaves 5054 bytes.
            b.resize(size_t(1024 + 20 * 100 * 2 + c.cut * 2));
            write_bytes(f, b);
            ASSERT_EQ(open(2, f, attribute), 0);
            const int columns = c.x1 - c.x0 + 1;
            std::vector<uint16_t> patch(size_t(columns) * 26, 0xFFFF);
            testing::internal::CaptureStderr();
            EXPECT_EQ(IMRdPas(2, patch.data(), columns, 26, c.x0, c.x1, 5, 30), 212);
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_NE(err.find("IMRdPas 2: only " + std::to_string(c.pixels) + " pixels read"),
                      std::string::npos)
                << err;
            // Checks the whole rows alone, against make_file's pattern of y * 100 + x for section
            // 0.
            for (int r = 0; r < c.rows; ++r)
                for (int x = 0; x < columns; ++x)
                    ASSERT_EQ(patch[size_t(r * columns + x)], (5 + r) * 100 + c.x0 + x)
                        << r << "," << x;
            ASSERT_EQ(IMClose(2), 0);
        }
}
