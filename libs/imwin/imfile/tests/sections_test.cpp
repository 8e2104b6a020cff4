// Section addressing over the 15 image sequences and raw section round trips
// for every pixel mode.
#include <set>

#include "imfile_fixture.hpp"

using ImageSections = ImageFileTest;

TEST_F(ImageSections, SectionNumbersOfDocumentedExamples) {
    ASSERT_EQ(open(1, path("a.dv"), "new"), 0);
    // The sizes after the 1 x 1 pixels are 3 Z, 2 W, 4 T and 1 P, followed by sequence 2 and mode
    // 0.
    ASSERT_EQ(IMCrHdr3(1, 1, 1, 3, 2, 4, 1, 2, 0), 0);
    int s = -1, z, w, t, p;
    // In sequence 2 Z varies fastest, then W, then T: 1 + 1 * 3 + 2 * 3 * 2 = 16. IMRtZWTPNum must
    // undo this.
    ASSERT_EQ(IMRtSecNum2(1, 1, 1, 2, 0, &s), 0);
    EXPECT_EQ(s, 16);
    ASSERT_EQ(IMRtZWTPNum(1, &z, &w, &t, &p, 16), 0);
    EXPECT_EQ(std::vector<int>({z, w, t, p}), std::vector<int>({1, 1, 2, 0}));

    ASSERT_EQ(IMCrHdr3(1, 1, 1, 2, 3, 5, 2, 13, 0), 0);
    // TWPZ with 5 T, 3 W, 2 P and 2 Z: 4 + 2 * 5 + 1 * 15 + 1 * 30 = 59, the last of the 60
    // sections.
    ASSERT_EQ(IMRtSecNum2(1, 1, 2, 4, 1, &s), 0);
    EXPECT_EQ(s, 59);
    EXPECT_STREQ(IMRtImgSequenceText(13), "TWPZ");
    EXPECT_STREQ(IMRtImgSequenceText(15), "Undefined");

    testing::internal::CaptureStderr();
    // W runs from 0 to 2 here, so 3 is one too many. The section number left at 59 by the call
    // before must come back as 0.
    EXPECT_EQ(IMRtSecNum2(1, 0, 3, 0, 0, &s), 604);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("IMRtSecNum2 1: invalid Z,W,T,P coordinate.\nRequested 0 3 0 0, Stream "
                       "has 2 3 5 2.\n"),
              std::string::npos);
    EXPECT_EQ(s, 0);
    // Values other than 0 beforehand, so that the sum of 0 below proves the failed call cleared
    // all four.
    z = w = t = p = 9;
    // 2 * 3 * 5 * 2 = 60 is the first number past the end.
    EXPECT_EQ(IMRtZWTPNum(1, &z, &w, &t, &p, 2 * 3 * 5 * 2), 601);
    EXPECT_EQ(z + w + t + p, 0);
    // Sequence 15 is accepted when it is set; the error 505 comes only when a section number has
    // to be worked out with it.
    ASSERT_EQ(IMAlImageSequence(1, 15), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(IMRtSecNum2(1, 0, 0, 0, 0, &s), 505);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(IMRtZWTPNum(1, &z, &w, &t, &p, 0), 505);
}

TEST_F(ImageSections, EverySequenceNumbersSectionsOneToOne) {
    ASSERT_EQ(open(1, path("b.dv"), "new"), 0);
    // Four different sizes, so that two axes mixed up in the arithmetic change the numbers.
    const int nz = 2, nw = 3, nt = 4, np = 5;
    for (int seq = 0; seq < 15; ++seq) {
        ASSERT_EQ(IMCrHdr3(1, 1, 1, nz, nw, nt, np, seq, 0), 0);
        std::set<int> seen;
        const char* text = IMRtImgSequenceText(seq);
        // The first letter of the text varies fastest.
        int fastest_step = -1;
        for (int z = 0; z < nz; ++z)
            for (int w = 0; w < nw; ++w)
                for (int t = 0; t < nt; ++t)
                    for (int p = 0; p < np; ++p) {
                        int s = -1;
                        ASSERT_EQ(IMRtSecNum2(1, z, w, t, p, &s), 0);
                        seen.insert(s);
                        int back[4];
                        ASSERT_EQ(IMRtZWTPNum(1, &back[0], &back[1], &back[2], &back[3], s), 0);
                        EXPECT_EQ(std::vector<int>(back, back + 4), std::vector<int>({z, w, t, p}))
                            << text;
                        // Section 1 lies one step along the fastest axis from section 0, so the
                        // coordinate named by the first letter must be 1 there. For TWPZ that is
                        // T.
                        if (s == 1)
                            fastest_step = text[0] == 'Z'   ? z
                                           : text[0] == 'W' ? w
                                           : text[0] == 'T' ? t
                                                            : p;
                    }
        EXPECT_EQ(seen.size(), size_t(nz * nw * nt * np)) << text;
        // 120 distinct numbers with 119 as the largest: no two coordinates share a section and
        // none lies past the end.
        EXPECT_EQ(*seen.rbegin(), nz * nw * nt * np - 1) << text;
        EXPECT_EQ(fastest_step, 1) << text;
    }
}

namespace {
// A byte that depends on section and position, wrapped to 0-255: section 1, byte 2 gives 37 + 22 +
// 5 = 64. As 37 is odd, the 24 sections used below all differ at any given byte.
unsigned char pattern(int section, size_t byte) {
    return static_cast<unsigned char>((section * 37 + int(byte) * 11 + 5) & 0xFF);
}
}  // namespace

TEST_F(ImageSections, RoundTripEveryModeAndSequence) {
    const int modes[] = {0, 1, 2, 4, 6, 7, 8};
    // Bytes per pixel, indexed by mode; the zeros stand at modes 3 and 5, which are not in the
    // list above.
    const int bytes_of[] = {1, 2, 4, 0, 8, 0, 2, 4, 8};
    const int nx = 3, ny = 2, nz = 2, nw = 2, nt = 3, np = 2;
    for (int mode : modes) {
        for (int seq = 0; seq < 15; ++seq) {
            SCOPED_TRACE("mode " + std::to_string(mode) + " sequence " + std::to_string(seq));
            std::string f = path("rt.dv");
            ASSERT_EQ(open(1, f, "new"), 0);
            ASSERT_EQ(IMCrHdr3(1, nx, ny, nz, nw, nt, np, seq, mode), 0);
            ASSERT_EQ(IMWrHdr2(1, 1), 0);
            size_t section_bytes = size_t(nx * ny * bytes_of[mode]);
            std::vector<unsigned char> buf(section_bytes);
            // Written in (z, w, t, p) order, not in file order.
            for (int z = 0; z < nz; ++z)
                for (int w = 0; w < nw; ++w)
                    for (int t = 0; t < nt; ++t)
                        for (int p = 0; p < np; ++p) {
                            // Numbers the coordinates without regard to the sequence, so the
                            // content tells which coordinates were written: Z 1, W 0, T 2, P 1
                            // gives ((1 * 2 + 0) * 3 + 2) * 2 + 1 = 17.
                            int key = ((z * nw + w) * nt + t) * np + p;
                            for (size_t i = 0; i < section_bytes; ++i) buf[i] = pattern(key, i);
                            // Needed before each write, since the stream would otherwise go on to
                            // the next section in file order.
                            ASSERT_EQ(IMPosnZWTP(1, z, w, t, p), 0);
                            ASSERT_EQ(IMWrSec(1, buf.data()), 0);
                        }
            ASSERT_EQ(IMClose(1), 0);
            auto raw = read_bytes(f);
            // The length of the extended header, stored at byte 92; the pixels start after it and
            // the 1024 bytes of the main header.
            int ext = at<int32_t>(raw, 92);
            ASSERT_EQ(raw.size(), 1024 + size_t(ext) + section_bytes * nz * nw * nt * np);
            ASSERT_EQ(open(2, f, "ro"), 0);
            for (int z = 0; z < nz; ++z)
                for (int w = 0; w < nw; ++w)
                    for (int t = 0; t < nt; ++t)
                        for (int p = 0; p < np; ++p) {
                            int key = ((z * nw + w) * nt + t) * np + p;
                            ASSERT_EQ(IMPosnZWTP(2, z, w, t, p), 0);
                            ASSERT_EQ(IMRdSec(2, buf.data()), 0);
                            int s = 0;
                            ASSERT_EQ(IMRtSecNum2(2, z, w, t, p, &s), 0);
                            // Where the section must lie in the file by its number. Comparing the
                            // raw bytes there catches a wrong order that writing and reading would
                            // share and so hide.
                            size_t off = 1024 + size_t(ext) + size_t(s) * section_bytes;
                            for (size_t i = 0; i < section_bytes; ++i) {
                                ASSERT_EQ(buf[i], pattern(key, i));
                                ASSERT_EQ(raw[off + i], pattern(key, i));
                            }
                        }
            ASSERT_EQ(IMClose(2), 0);
        }
    }
}

TEST_F(ImageSections, LinesAndPartialLinesFollowTheOffset) {
    std::string f = path("lines.dv");
    make_file(1, f, 6, 4, 2, 1, 1, 6);
    ASSERT_EQ(open(2, f, "ro"), 0);
    std::vector<uint16_t> line(6), two(12), part(3);
    ASSERT_EQ(IMPosn(2, 1, 2), 0);
    ASSERT_EQ(IMRdLin(2, line.data()), 0);
    EXPECT_EQ(line[0], 10 + 12);
    ASSERT_EQ(IMPosn(2, 0, 1), 0);
    ASSERT_EQ(IMRdSecl(2, two.data(), 2), 0);
    EXPECT_EQ(two[11], 17);
    // Columns 2-4 of line 3, then the next line starts at column 0.
    ASSERT_EQ(IMRdPal(2, part.data(), 2, 4), 0);
    EXPECT_EQ(std::vector<uint16_t>(part), std::vector<uint16_t>({20, 21, 22}));
    ASSERT_EQ(IMRdLin(2, line.data()), 0);
    EXPECT_EQ(line[0], 10);
    // Columns count from 0 and the last one is included, so 6 lies outside a line of 6 pixels.
    EXPECT_EQ(IMRdPal(2, part.data(), 4, 6), 302);
}

TEST_F(ImageSections, ReadPastEndReportsShortRead) {
    std::string f = path("short.dv");
    make_file(1, f, 4, 4, 1, 1, 1, 6);
    ASSERT_EQ(open(2, f, "ro"), 0);
    std::vector<uint16_t> sec(16);
    ASSERT_EQ(IMRdSec(2, sec.data()), 0);
    testing::internal::CaptureStderr();
    // The first read used up the only section; the second starts at the end of the file and gets
    // nothing.
    EXPECT_EQ(IMRdSec(2, sec.data()), 212);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("IMRdSec 2: only 0 pixels read (EOF=1).\n"), std::string::npos);
}

TEST_F(ImageSections, CorruptSizesGiveErrorsNotOverruns) {
    std::string f = path("corrupt.dv");
    make_file(1, f, 4, 4, 1, 1, 1, 6);
    auto b = read_bytes(f);
    auto bad = b;
    int32_t neg = -5;
    std::memcpy(bad.data() + 0, &neg, 4);  // nx
    write_bytes(f, bad);
    // A negative nx does not stop the open; the error has to come from the read, with the buffer
    // of 16 pixels left within its bounds.
    ASSERT_EQ(open(2, f, "ro"), 0);
    std::vector<uint16_t> sec(16);
    testing::internal::CaptureStderr();
    EXPECT_EQ(IMRdSec(2, sec.data()), 212);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(IMClose(2), 0);

    // Starts again from the good bytes, so that the extended header is the only thing wrong.
    bad = b;
    // Still positive as a 32-bit number, so it can be caught only by its size, far beyond the
    // file.
    int32_t huge = 0x7fff0000;
    std::memcpy(bad.data() + 92, &huge, 4);  // extHeaderBytes beyond the file
    int16_t counts[2] = {8, 32};
    std::memcpy(bad.data() + 128, counts, 4);
    write_bytes(f, bad);
    testing::internal::CaptureStderr();
    EXPECT_EQ(open(3, f, "ro"), 210);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("IMOpen 3: error reading extended header"), std::string::npos);
    int type = 0;
    std::vector<int> ints(8);
    std::vector<float> floats(32);
    // After the failed open the stream must answer with an error or 0 rather than read records
    // that were never loaded.
    EXPECT_EQ(IMRtExHdr(3, 0, ints.data(), floats.data()), 704);
    EXPECT_EQ(IMRtFieldHdrSizeMax(3), 0);
    // The result is not compared; the call only has to return.
    IMRtExHdrType(3, &type);
}
