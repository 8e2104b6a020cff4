// The 1024-byte header: layout on disk, decoding repairs, byte order,
// capacities of the two image-type families, report text.
#include <cmath>

#include "imfile_fixture.hpp"

using ImageHeader = ImageFileTest;

// Sets distinct values through the API, then reads them back at fixed byte offsets, so a moved or
// resized field shows up as a wrong number. A second open checks what survives the trip through
// the stored form.
TEST_F(ImageHeader, NewFileHasDocumentedLayout) {
    std::string f = path("a.dv");
    ASSERT_EQ(open(1, f, "new"), 0);
    ASSERT_EQ(IMCrHdr3(1, 7, 5, 3, 2, 4, 1, 2, 6), 0);
    float waves[2] = {487.5f, -2.5f};
    ASSERT_EQ(IMAlWav(1, 2, waves), 0);
    ASSERT_EQ(IMAlDat(1, 100, 12345, 3, -4, 1.234f, -0.5f), 0);
    ASSERT_EQ(IMAlWavMMM(1, 1, 10, 20, 15), 0);
    ASSERT_EQ(IMAlTimeStamp(1, 1.7e9), 0);
    ASSERT_EQ(IMAlDataBitsPerPixel(1, 12), 0);
    ASSERT_EQ(IMWrHdr(1, "first title", 0, 1, 2, 1.5f), 0);
    ASSERT_EQ(IMClose(1), 0);

    auto b = read_bytes(f);
    ASSERT_GE(b.size(), 1024u);
    EXPECT_EQ(at<int32_t>(b, 0), 7);
    EXPECT_EQ(at<int32_t>(b, 4), 5);
    // Byte 8 holds the total number of sections, not the Z count: 3 Z x 2 wavelengths x 4 time
    // points x 1 panel = 24.
    EXPECT_EQ(at<int32_t>(b, 8), 24);
    EXPECT_EQ(at<int32_t>(b, 12), 6);
    EXPECT_EQ(at<int16_t>(b, 96), -16224);
    EXPECT_EQ(at<uint16_t>(b, 100), 4);
    // 8 integers and 32 floats per section, at 4 bytes each, give the 160 bytes per section used
    // for the extended header size below.
    EXPECT_EQ(at<int16_t>(b, 128), 8);
    EXPECT_EQ(at<int16_t>(b, 130), 32);
    EXPECT_EQ(at<int16_t>(b, 160), 100);
    // Read as unsigned because lens numbers may pass 32767; the neighbouring fields are signed.
    EXPECT_EQ(at<uint16_t>(b, 162), 12345);
    EXPECT_EQ(at<int16_t>(b, 164), 3);
    EXPECT_EQ(at<int16_t>(b, 166), -4);
    // These two floats are stored as 16-bit hundredths: 1.234 becomes 123 and -0.5 becomes -50.
    // The third decimal is lost, which is why the reopened file is expected to return 1.23.
    EXPECT_EQ(at<int16_t>(b, 168), 123);
    EXPECT_EQ(at<int16_t>(b, 170), -50);
    EXPECT_EQ(at<uint16_t>(b, 180), 4);
    EXPECT_EQ(at<int16_t>(b, 182), 2);
    EXPECT_EQ(at<uint16_t>(b, 196), 2);
    // Wavelengths are stored as whole numbers, with halves rounded away from zero: 487.5 gives 488
    // and -2.5 gives -3. Truncation would give 487 and -2, and rounding halves to even would give
    // -2 for the second.
    EXPECT_EQ(at<int16_t>(b, 198), 488);
    EXPECT_EQ(at<int16_t>(b, 200), -3);
    EXPECT_EQ(at<float>(b, 76), 1.0f);
    EXPECT_EQ(at<float>(b, 80), 2.0f);
    EXPECT_EQ(at<float>(b, 136), 10.0f);
    EXPECT_EQ(at<float>(b, 140), 20.0f);
    EXPECT_EQ(at<float>(b, 864), 15.0f);
    EXPECT_EQ(at<double>(b, 844), 1.7e9);
    EXPECT_EQ(at<int32_t>(b, 852), 4);
    EXPECT_EQ(at<uint8_t>(b, 856), 12);
    EXPECT_EQ(at<int32_t>(b, 880), 1);
    EXPECT_EQ(at<int16_t>(b, 222), 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(b.data() + 224), "first title");
    int ext = at<int32_t>(b, 92);
    // Type 4 for 24 sections: 24 x 160 bytes rounded to kilobytes, plus 3 KB.
    EXPECT_EQ(ext, 4096 + 3072);

    ASSERT_EQ(open(2, f, "ro"), 0);
    float v = 0;
    ASSERT_EQ(IMRtWav2(2, 0, &v), 0);
    EXPECT_EQ(v, 488.0f);
    int type, lens, d1, d2;
    float v1, v2;
    ASSERT_EQ(IMRtDat(2, &type, &lens, &d1, &d2, &v1, &v2), 0);
    EXPECT_EQ(lens, 12345);
    EXPECT_NEAR(v1, 1.23f, 1e-6);
    int nz, nw, nt, np, seq;
    ASSERT_EQ(IMRtZWTP(2, &nz, &nw, &nt, &np, &seq), 0);
    // Packs three counts into one number: 3 x 100 + 2 x 10 + 4 = 324.
    EXPECT_EQ(nz * 100 + nw * 10 + nt, 324);
    double stamp = 0;
    EXPECT_EQ(IMRtTimeStamp(2, &stamp), 0);
    EXPECT_EQ(stamp, 1.7e9);
}

// Zeroes counts in a good file's raw header and expects the reader to treat them as 1. The total
// of 2 sections at byte 8 stays, so with the other counts repaired to 1 the Z count must come out
// as 2.
TEST_F(ImageHeader, DecodingRepairsZeroCountsAndSampling) {
    std::string f = path("z.dv");
    make_file(1, f, 4, 3, 2, 1, 1, 6);
    auto b = read_bytes(f);
    uint16_t zero16 = 0;
    int32_t zero32 = 0;
    std::memcpy(b.data() + 196, &zero16, 2);  // waveCount
    // The time count is stored twice, in 16 bits here and in 32 bits at 852. Both copies are
    // cleared so that neither can supply a usable count.
    std::memcpy(b.data() + 180, &zero16, 2);  // timeCount16
    std::memcpy(b.data() + 852, &zero32, 4);  // timeCount
    std::memcpy(b.data() + 880, &zero32, 4);  // panelCount
    std::memcpy(b.data() + 28, &zero32, 4);   // xSampling
    write_bytes(f, b);
    testing::internal::CaptureStderr();
    ASSERT_EQ(open(2, f, "ro"), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("IMSubs: number of wavelengths must be > 0.\n"), std::string::npos);
    EXPECT_NE(err.find("IMSubs: number of time-points must be > 0.\n"), std::string::npos);
    int nz, nw, nt, np;
    ASSERT_EQ(IMRtZWTP2(2, &nz, &nw, &nt, &np), 0);
    EXPECT_EQ(nw, 1);
    EXPECT_EQ(nt, 1);
    EXPECT_EQ(np, 1);
    EXPECT_EQ(nz, 2);
    int size[3], sampling[3], start[3];
    ASSERT_EQ(IMRtSiz(2, size, sampling, start), 0);
    EXPECT_EQ(sampling[0], 1);
}

// File type 0 keeps the time count in 16 bits, so 70000 must be clamped to 65535; keeping just the
// low 16 bits would give 4464. The section total is clamped with it, and the reopened file then
// gives 65535 / 65535 = 1 for Z.
TEST_F(ImageHeader, ManyTimePointsBelowType100) {
    std::string f = path("t.dv");
    ASSERT_EQ(open(1, f, "new"), 0);
    ASSERT_EQ(IMCrHdr2(1, 1, 1, 1, 1, 70000, 2, 0), 0);
    ASSERT_EQ(IMAlFileType(1, 0), 0);
    ASSERT_EQ(IMAlExHdrInfo(1, 0, 0, 0, 0), 0);
    ASSERT_EQ(IMWrHdr2(1, 0), 0);
    ASSERT_EQ(IMClose(1), 0);
    auto b = read_bytes(f);
    EXPECT_EQ(at<uint16_t>(b, 180), 0xFFFF);
    EXPECT_EQ(at<int32_t>(b, 8), 65535);
    ASSERT_EQ(open(2, f, "ro"), 0);
    int nz, nw, nt;
    ASSERT_EQ(IMRtZWT2(2, &nz, &nw, &nt), 0);
    EXPECT_EQ(nt, 65535);
    EXPECT_EQ(nz, 1);
}

// Titles start at byte 224 and take 80 bytes each. Ten of them fill the header exactly, 224 + 800
// = 1024, and so cover the bytes where the other family keeps fields such as the time count at
// 852. Four titles end at 544 and leave those fields free.
TEST_F(ImageHeader, TitleCapacityFollowsImageType) {
    std::string f = path("titles.dv");
    ASSERT_EQ(open(1, f, "new"), 0);
    ASSERT_EQ(IMAlFileType(1, 0), 0);
    std::vector<char> titles(10 * 80, 0);
    for (int i = 0; i < 10; ++i) std::snprintf(&titles[size_t(i) * 80], 80, "title %d", i);
    ASSERT_EQ(IMAlLab(1, titles.data(), 10), 0);
    int count = 0, cap = 0;
    IMRtMaxNumLab(1, &cap);
    EXPECT_EQ(cap, 10);
    ASSERT_EQ(IMWrHdr2(1, 1), 0);
    ASSERT_EQ(IMClose(1), 0);

    ASSERT_EQ(open(2, f, "old"), 0);
    ASSERT_EQ(IMRtNumLab(2, &count), 0);
    EXPECT_EQ(count, 10);
    // Filled with ones rather than zeros, so the terminator that the string comparison relies on
    // has to come from the library.
    std::vector<char> back(10 * 80, 1);
    ASSERT_EQ(IMRtLab(2, back.data(), &count), 0);
    EXPECT_STREQ(&back[9 * 80], "title 9");
    testing::internal::CaptureStderr();
    // The call returns 401 and still has an effect: the title count drops from 10 to 4, as the
    // check at the end confirms.
    EXPECT_EQ(IMAlFileType(2, 100), 401);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("IMAlFileType 2: the current number of titles (10) is too large for file "
                       "type 100.\n"),
              std::string::npos);
    EXPECT_NE(err.find("IMAlFileType 2: setting the number of titles to 4.\n"), std::string::npos);
    IMRtNumLab(2, &count);
    EXPECT_EQ(count, 4);
}

TEST_F(ImageHeader, ForeignByteOrderDecodesLikeNativeTwin) {
    std::string f = path("native.dv");
    make_file(1, f, 3, 2, 2, 1, 1, 1);
    ASSERT_EQ(open(2, f, "old"), 0);
    ASSERT_EQ(IMAlFileType(2, 0), 0);
    ASSERT_EQ(IMWrHdr2(2, 0), 0);
    ASSERT_EQ(IMClose(2), 0);
    auto native = read_bytes(f);
    auto swapped = native;
    // Swapping is its own inverse. One pass turns the identifier 0xC0A0 (-16224) into 0xA0C0
    // (-24384), a second must restore all 1024 bytes, and the third leaves the header swapped for
    // the file written below.
    BSUtilsSwapHeader(swapped.data());
    EXPECT_EQ(at<int16_t>(swapped, 96), -24384);
    // The title count survives the swap of bytes 220-223.
    BSUtilsSwapHeader(swapped.data());
    EXPECT_EQ(std::memcmp(swapped.data(), native.data(), 1024), 0);
    BSUtilsSwapHeader(swapped.data());
    // Everything after the header can be swapped as 16-bit values because make_file writes no
    // extended header and mode 1 has 2-byte pixels: 2 sections x 6 pixels = 12 values.
    BSUtilsSwap2Byte(swapped.data() + 1024, int(native.size() - 1024) / 2);
    std::string g = path("swapped.dv");
    write_bytes(g, swapped);

    ASSERT_EQ(open(3, f, "ro"), 0);
    ASSERT_EQ(open(4, g, "ro"), 0);
    int id = 0, sw = -1;
    ASSERT_EQ(IMRtFileID(4, &id, &sw), 0);
    EXPECT_EQ(id, -16224);
    EXPECT_EQ(sw, 1);
    ASSERT_EQ(IMRtFileID(3, &id, &sw), 0);
    EXPECT_EQ(sw, 0);
    char h3[1024], h4[1024];
    ASSERT_EQ(IMRtHdr(3, h3), 0);
    ASSERT_EQ(IMRtHdr(4, h4), 0);
    // The header handed to the caller is already in native order, so the two files must agree byte
    // for byte even though they differ on disk.
    EXPECT_EQ(std::memcmp(h3, h4, 1024), 0);
    int n3 = 0, n4 = 0;
    IMRtNumLab(3, &n3);
    IMRtNumLab(4, &n4);
    EXPECT_EQ(n3, 1);
    EXPECT_EQ(n4, 1);
    std::vector<int16_t> a(6), b(6);
    // Reads follow on from one another without positioning. The sections hold 0 to 5 and then 10
    // to 15, so a repeated or skipped section would differ from its twin only if one stream moved
    // differently.
    for (int s = 0; s < 2; ++s) {
        ASSERT_EQ(IMRdSec(3, a.data()), 0);
        ASSERT_EQ(IMRdSec(4, b.data()), 0);
        EXPECT_EQ(a, b);
    }
}

TEST_F(ImageHeader, HeaderIdAndFileCheck) {
    std::string f = path("id.dv");
    make_file(1, f, 2, 2, 1, 1, 1, 0);
    EXPECT_EQ(IMRtHeaderID(f.c_str()), -16224);
    EXPECT_EQ(IMRtHeaderID(path("missing").c_str()), -1);
    std::string tiny = path("tiny");
    write_bytes(tiny, std::vector<unsigned char>(50, 0));
    // The file ends at byte 50, before the identifier at byte 96. The result is 0, distinct from
    // the -1 for a file that can't be opened.
    EXPECT_EQ(IMRtHeaderID(tiny.c_str()), 0);
    EXPECT_EQ(IMCheckFile(f.c_str()), 0);
    EXPECT_EQ(IMCheckFile(tiny.c_str()), 506);
    EXPECT_EQ(IMCheckFile(path("missing").c_str()), 202);
    // No session window exists yet, so a short number is a file name.
    EXPECT_EQ(IMCheckFile("3"), 202);
}

// Here rc is the expected result of both the size and the range query. A size is expected even
// where rc is an error: mode 3 gives 4 bytes with 905, and mode 5 gives 2 bytes with 503.
TEST_F(ImageHeader, PixelModeTables) {
    struct Row {
        int mode, bytes, rc;
        const char* desc;
        double lo, hi;
    };
    const Row rows[] = {
        {0, 1, 0, "1 byte integer", 0, 255},
        {1, 2, 0, "2 byte signed integer", -32767, 32767},
        {2, 4, 0, "4 byte floating-point", -1e38, 1e38},
        {3, 4, 905, "2 byte integer complex", 0, 0},
        {4, 8, 0, "4 byte floating-point complex", -1e38, 1e38},
        {5, 2, 503, "unknown", 0, 0},
        {6, 2, 0, "2 byte unsigned integer", 0, 65535},
        {7, 4, 0, "4 byte signed integer", -2147483647, 2147483647},
        {8, 8, 0, "8 byte floating-point", -1e38, 1e38},
    };
    ASSERT_EQ(open(1, path("m.dv"), "new"), 0);
    for (const Row& r : rows) {
        char desc[40] = {};
        EXPECT_EQ(IMRtDataTypeDesc(r.mode, desc, sizeof desc), r.mode == 5 ? 503 : 0);
        EXPECT_STREQ(desc, r.desc);
        // Mode 5 is accepted here although the queries then answer 503, while mode 9, past the end
        // of the table, is rejected by the setter itself.
        ASSERT_EQ(IMAlMode(1, r.mode), 0);
        int bytes = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(IMRtBytesPerPixel(1, &bytes), r.rc) << r.mode;
        double lo = 0, hi = 0;
        EXPECT_EQ(IMRtDataTypeMinMax(1, &lo, &hi), r.rc) << r.mode;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(bytes, r.bytes) << r.mode;
        EXPECT_EQ(lo, r.lo);
        EXPECT_EQ(hi, r.hi);
    }
    EXPECT_EQ(IMAlMode(1, 9), 503);
}

TEST_F(ImageHeader, CreateChecksArguments) {
    ASSERT_EQ(open(1, path("c.dv"), "new"), 0);
    // One argument is out of range in each call: sequence 15, then mode 9, then a Z count of 0.
    // The stream stays open between them, so the codes can be checked one after another.
    EXPECT_EQ(IMCrHdr3(1, 4, 4, 1, 1, 1, 1, 15, 6), 505);
    EXPECT_EQ(IMCrHdr3(1, 4, 4, 1, 1, 1, 1, 2, 9), 503);
    testing::internal::CaptureStderr();
    EXPECT_EQ(IMCrHdr3(1, 4, 4, 0, 1, 1, 1, 2, 6), 510);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "IMOpen2 1: invalid number of sections (0,1,1)\n");
}

TEST_F(ImageHeader, ReportInfoPrintsSummary) {
    std::string f = path("r.dv");
    make_file(1, f, 8, 4, 3, 1, 1, 6);
    ASSERT_EQ(open(2, f, "ro"), 0);
    testing::internal::CaptureStdout();
    ASSERT_EQ(IMReportInfo(2), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Size (X, Y, Z)........................\t8 4 3\n"), std::string::npos);
    EXPECT_NE(out.find("Size (W, T, P)........................\t1 1 1\n"), std::string::npos);
    EXPECT_NE(out.find("Data Type.............................\t2 byte unsigned integer\n"),
              std::string::npos);
    // This order is the text for sequence 2, the value make_file passes to IMCrHdr2.
    EXPECT_NE(out.find("Sequence..............................\tZ -> W -> T\n"), std::string::npos);
    EXPECT_NE(out.find("Titles................................\nmade by the test\n"),
              std::string::npos);
}

// IMCrHdr leaves no extended header, so the first section written lands at byte 1024. A Z sampling
// of 0 draws a message, but the call still succeeds.
TEST_F(ImageHeader, OldCreateEndsAtFirstSectionOfNewLayout) {
    std::string f = path("old.dv");
    ASSERT_EQ(open(1, f, "new"), 0);
    int size[3] = {4, 2, 2}, sampling[3] = {1, 1, 0};
    char titles[80] = "old style";
    testing::internal::CaptureStderr();
    ASSERT_EQ(IMCrHdr(1, size, sampling, 6, titles, 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "IMCrHdr 1: Z sampling must be greater than 0.\n");
    // One section is 4 x 2 = 8 pixels of 2 bytes. Just one of the two declared sections is
    // written, hence the final size of 1024 + 16.
    std::vector<uint16_t> sec(8, 7);
    ASSERT_EQ(IMWrSec(1, sec.data()), 0);
    ASSERT_EQ(IMWrHdr2(1, 1), 0);
    ASSERT_EQ(IMClose(1), 0);
    auto b = read_bytes(f);
    EXPECT_EQ(at<int32_t>(b, 92), 0);
    EXPECT_EQ(at<uint16_t>(b, 1024), 7);
    ASSERT_EQ(b.size(), 1024u + 16u);
}
