// Image streams on windows: the stream's header is the window's header, its
// extended header a block of the arena that the window keeps, its position
// and wavelength statistics are published in the window's block, and its
// sections are the window's. The window is made as the display side makes
// it; the display process's part of a reallocation is done by the test.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../../session/tests/session_fixture.hpp"
#include "imwin/image_memory.h"
#include "imwin/imwin.h"
#include "imwin/window.h"

namespace {

bool is_open(int stream) {
    int nx = 0, ny = 0;
    testing::internal::CaptureStderr();
    bool open = IMRtXY(stream, &nx, &ny) == 0;
    testing::internal::GetCapturedStderr();
    return open;
}

class WindowStream : public session_test::Session {
  protected:
    void SetUp() override {
        Session::SetUp();
        if (HasFatalFailure()) return;
        SessionControlBlock* scb = IW_imwin_ptr;
        scb->workingUnitBytes = 1u << 20;
        scb->workingSetBytes = 8u << 20;
        IKInitImgMem();
    }
    void TearDown() override {
        for (int s : {1, 2, 3})
            if (is_open(s)) IMClose(s);
        for (int w = 1; w < 10; ++w)
            if (IW_imwin_ptr->windows[w].exists) FreeBufImg(w);
        Session::TearDown();
    }

    // The window as window 0's display process makes it.
    ImageWindowRecord& make(int window) {
        ImageWindowRecord& rec = IW_imwin_ptr->windows[window];
        EXPECT_EQ(imwin::make_window_blocks(window), 1);
        rec.monitorReady = 1;
        return rec;
    }
    // What the display process does on the reallocation request.
    static void reallocate(int window) { EXPECT_EQ(imwin::layout_window_sections(window), 1); }

    // Opens stream 1 on window 7 and gives it the header a creator makes.
    ImageWindowRecord& made(int nx, int ny, int nz, int nw, int mode) {
        ImageWindowRecord& rec = make(7);
        EXPECT_EQ(IMOpen(1, "7", "old"), 0);
        EXPECT_EQ(IMCrHdr3(1, nx, ny, nz, nw, 1, 1, 2, mode), 0);
        reallocate(7);
        return rec;
    }
};

TEST_F(WindowStream, HeaderAndTitlesAreTheWindowsForEveryStream) {
    ImageWindowRecord& rec = made(64, 48, 3, 2, 6);
    const ImageFileHeader& h = rec.info->header;
    EXPECT_EQ(h.nx, 64);
    EXPECT_EQ(h.ny, 48);
    EXPECT_EQ(h.sectionCount, 6);
    EXPECT_EQ(h.waveCount, 2);
    EXPECT_EQ(h.pixelMode, 6);
    EXPECT_EQ(h.imageSequence, 2);
    EXPECT_EQ(h.fileId, int16_t(IM_FILE_ID));
    EXPECT_EQ(rec.info->panels, 1);
    EXPECT_EQ(rec.sectionBytes, 64 * 48 * 2);

    char titles[2 * IM_TITLE_BYTES] = {};
    std::strcpy(titles, "first");
    std::strcpy(titles + IM_TITLE_BYTES, "second");
    ASSERT_EQ(IMAlLab(1, titles, 2), 0);
    // Other programs decode the 16-bit count at 222.
    EXPECT_EQ(h.titleCount, 2);
    EXPECT_EQ(h.reserved220, 0);
    EXPECT_STREQ(h.u.titles[1], "second");
    ASSERT_EQ(IMWrHdr(1, "third", 1, 10, 900, 321), 0);
    EXPECT_EQ(h.titleCount, 3);
    // A title written with its extremes also leaves the count in the
    // window's 32-bit word at 220, whose low half (this host is
    // little-endian) the 16-bit count at 222 does not cover.
    EXPECT_EQ(h.reserved220, 3);
    EXPECT_FLOAT_EQ(rec.info->waveMax[0], 900);
    const float waves[2] = {488, 561};
    ASSERT_EQ(IMAlWav(1, 2, waves), 0);
    ASSERT_EQ(IMAlWavMMM(1, 1, 5, 700, 99), 0);

    ASSERT_EQ(IMOpen(2, "7", "ro"), 0);
    int nz = 0, nw = 0, nt = 0, np = 0, sequence = 0, mode = 0;
    ASSERT_EQ(IMRtZWTP(2, &nz, &nw, &nt, &np, &sequence), 0);
    EXPECT_EQ(nz * 1000 + nw * 100 + nt * 10 + np, 3211);
    EXPECT_EQ(sequence, 2);
    IMRtMode(2, &mode);
    EXPECT_EQ(mode, 6);
    char got[5 * IM_TITLE_BYTES] = {};
    int count = 0;
    ASSERT_EQ(IMRtLab(2, got, &count), 0);
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(got + 2 * IM_TITLE_BYTES, "third");
    float mn = 0, mx = 0, me = 0, nm = 0;
    EXPECT_EQ(IMRtWavMMM(2, 1, &mn, &mx, &me), 0);
    EXPECT_FLOAT_EQ(mx, 700);
    EXPECT_EQ(IMRtWav2(2, 1, &nm), 0);
    EXPECT_FLOAT_EQ(nm, 561);

    // Changing one wavelength keeps the window's count; stream 2 sees both
    // values at once.
    ASSERT_EQ(IMAlWav2(1, 1, 594.6f), 0);
    EXPECT_EQ(h.waveCount, 2);
    EXPECT_EQ(IMRtWav2(2, 1, &nm), 0);
    EXPECT_FLOAT_EQ(nm, 595);
    EXPECT_EQ(IMRtWav2(2, 0, &nm), 0);
    EXPECT_FLOAT_EQ(nm, 488);
    float origin[3] = {};
    ASSERT_EQ(IMAlOrig(1, 1.5f, 2.5f, 3.5f), 0);
    IMRtOrig(2, &origin[0], &origin[1], &origin[2]);
    EXPECT_FLOAT_EQ(origin[1], 2.5f);

    // A wavelength beyond the window's five slots, and named fields.
    testing::internal::CaptureStderr();
    EXPECT_EQ(IMRtWavMMM(2, 5, &mn, &mx, &me), 603);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "IMRtWavMMM 2: 5 is an invalid wavelength number.\n"),
              std::string::npos);
    testing::internal::CaptureStderr();
    EXPECT_EQ(IMAlFieldInt(1, "Gain", 3), 735);
    EXPECT_EQ(IMRtNumFields(1), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("IMAlField 1: field Gain not set. Fields not supported in image windows.\n"),
              std::string::npos)
        << err;
}

TEST_F(WindowStream, WindowTakesAtMostFiveWavelengths) {
    make(7);
    ASSERT_EQ(IMOpen(1, "7", "old"), 0);
    EXPECT_EQ(IMCrHdr3(1, 8, 8, 2, 6, 1, 1, 2, 1), 404);
    const ImageFileHeader& h = IW_imwin_ptr->windows[7].info->header;
    EXPECT_EQ(h.waveCount, 5);
    EXPECT_EQ(h.sectionCount, 10);
}

TEST_F(WindowStream, GettersOfAnOpenStreamFollowTheWindow) {
    made(16, 8, 2, 1, 1);
    ASSERT_EQ(IMOpen(2, "7", "ro"), 0);
    // Geometry changed through stream 1 reaches the window and stream 2.
    EXPECT_EQ(IMAlXY(1, 20, 10), 805);
    ASSERT_EQ(IMAlZWTP(1, 3, 1, 2, 1, 0), 0);
    ASSERT_EQ(IMAlMode(1, 2), 0);
    const float spacing[3] = {0.1f, 0.2f, 0.5f};
    ASSERT_EQ(IMAlDel(1, spacing), 0);
    const float tilt[3] = {1, 2, 3};
    ASSERT_EQ(IMAlTlt(1, tilt), 0);
    ASSERT_EQ(IMAlLensID(1, 10612), 0);
    int size[3] = {}, sampling[3] = {}, start[3] = {};
    ASSERT_EQ(IMRtSiz(2, size, sampling, start), 0);
    EXPECT_EQ(std::vector<int>(size, size + 3), (std::vector<int>{20, 10, 6}));
    int nz = 0, nt = 0, mode = 0, lens = 0;
    IMRtZWTP(2, &nz, nullptr, &nt, nullptr, nullptr);
    EXPECT_EQ(nz * 10 + nt, 32);
    IMRtMode(2, &mode);
    EXPECT_EQ(mode, 2);
    float got[3] = {};
    IMRtDel(2, got);
    EXPECT_FLOAT_EQ(got[2], 0.5f);
    IMRtTlt(2, got);
    EXPECT_FLOAT_EQ(got[1], 2);
    IMRtLensID(2, &lens);
    EXPECT_EQ(lens, 10612);
    // Scaling is the display's: the window's block is what a getter reports.
    ImageWindowInfo& info = *IW_imwin_ptr->windows[7].info;
    info.scaleMin[0] = 100;
    info.scaleMax[0] = 1100;
    info.scaleExponent[0] = 1;
    float scale[4] = {};
    EXPECT_EQ(IMRtScl(2, 0, scale), 0);
    EXPECT_FLOAT_EQ(scale[1], 1100);
}

TEST_F(WindowStream, ExtendedHeaderIsAnArenaBlockTheWindowKeeps) {
    ImageWindowRecord& rec = made(16, 8, 3, 2, 6);
    // Type 4 for 6 sections: 960 bytes rounded to 1024, and 3 kilobytes.
    EXPECT_EQ(rec.info->header.extHeaderBytes, 4096);
    EXPECT_EQ(rec.info->header.extHeaderType, 4);
    ASSERT_NE(rec.info->extHeader, nullptr);
    for (int s = 0; s < 6; ++s) ASSERT_EQ(IMAlExHdrValueZWT(1, s % 3, s / 3, 0, 1001, 40 + s), 0);
    ASSERT_EQ(IMClose(1), 0);  // the block outlives the stream

    ASSERT_EQ(IMOpen(2, "7", "old"), 0);
    int type = 0, bytes = 0, ints = 0, floats = 0;
    ASSERT_EQ(IMRtExHdrInfo(2, &type, &bytes, &ints, &floats), 0);
    EXPECT_EQ(bytes, 4096);
    EXPECT_EQ(ints * 100 + floats, 832);
    double v = 0;
    ASSERT_EQ(IMRtExHdrValueZWT(2, 2, 1, 0, 1001, &v), 0);
    EXPECT_NEAR(v, 45, 1e-6);

    // A new size replaces the window's block; a stream opened before sees it.
    ASSERT_EQ(IMOpen(3, "7", "ro"), 0);
    void* before = rec.info->extHeader;
    ASSERT_EQ(IMAlExHdrSize2(2, 1, 1, 6, 0), 0);
    EXPECT_NE(rec.info->extHeader, nullptr);
    EXPECT_EQ(rec.info->header.extHeaderBytes, 1024);
    EXPECT_EQ(rec.info->header.extIntCount, 1);
    ASSERT_EQ(IMRtExHdrInfo(3, &type, &bytes, &ints, &floats), 0);
    EXPECT_EQ(bytes * 100 + ints * 10 + floats, 102411);
    (void)before;

    // A new header gives the block back.
    ASSERT_EQ(IMAlExHdrInfo(2, 0, 0, 0, 0), 0);
    EXPECT_EQ(rec.info->extHeader, nullptr);
    EXPECT_EQ(rec.info->header.extHeaderBytes, 0);
}

TEST_F(WindowStream, PositionIsPublishedAndTakenOver) {
    ImageWindowRecord& rec = made(8, 4, 3, 2, 1);
    const int32_t* position = rec.info->streamPosition;
    auto published = [&] { return std::vector<int>(position, position + 5); };
    ASSERT_EQ(IMPosnZWT(1, 2, 1, 0), 0);
    EXPECT_EQ(published(), (std::vector<int>{0, 2, 1, 0, 0}));
    std::vector<int16_t> line(8, 7);
    ASSERT_EQ(IMWrLin(1, line.data()), 0);
    EXPECT_EQ(published(), (std::vector<int>{1, 2, 1, 0, 0}));

    // Another stream takes the window's position over.
    ASSERT_EQ(IMOpen(2, "7", "old"), 0);
    position = rec.info->streamPosition;
    rec.info->streamPosition[0] = 3;
    rec.info->streamPosition[1] = 1;
    ASSERT_EQ(iTransferWinPositionToStructure(2), 0);
    std::vector<int16_t> one(8);
    ASSERT_EQ(IMRdLin(2, one.data()), 0);  // line 3 of (1, 1): the section's last
    EXPECT_EQ(published(), (std::vector<int>{0, 2, 1, 0, 0}));  // the next section

    // Append stands at the last section; writing it goes round to section 0.
    ASSERT_EQ(IMOpen(3, "7", "append"), 0);
    std::vector<int16_t> sec(32);
    for (int i = 0; i < 32; ++i) sec[i] = int16_t(i - 5);
    ASSERT_EQ(IMWrSec(3, sec.data()), 0);
    EXPECT_EQ(published(), (std::vector<int>{0, 0, 0, 0, 0}));
    std::vector<int16_t> got(32);
    ASSERT_EQ(IMPosnZWT(2, 2, 1, 0), 0);
    ASSERT_EQ(IMRdSec(2, got.data()), 0);
    EXPECT_EQ(got, sec);
}

TEST_F(WindowStream, SectionsWithAndWithoutConversion) {
    constexpr int kNx = 64, kNy = 48, kSections = 6;
    made(kNx, kNy, 3, 2, 6);
    std::vector<uint16_t> data(kNx * kNy);
    for (int s = 0; s < kSections; ++s) {
        for (int i = 0; i < kNx * kNy; ++i) data[i] = uint16_t(i * 7 + s * 9000);
        ASSERT_EQ(IMWrSec(1, data.data()), 0) << s;
    }
    ASSERT_EQ(IMOpen(2, "7", "ro"), 0);
    std::vector<uint16_t> raw(kNx * kNy);
    std::vector<float> floats(kNx * kNy);
    ASSERT_EQ(IMOpen(3, "7", "ro"), 0);
    ASSERT_EQ(IMAlCon(3, 1), 0);
    for (int s = 0; s < kSections; ++s) {
        ASSERT_EQ(IMRdSec(2, raw.data()), 0);
        ASSERT_EQ(IMRdSec(3, floats.data()), 0);
        for (int i = 0; i < kNx * kNy; ++i) {
            uint16_t want = uint16_t(i * 7 + s * 9000);
            ASSERT_EQ(raw[i], want) << s << " " << i;
            ASSERT_EQ(floats[i], float(want)) << s << " " << i;
        }
    }
}

TEST_F(WindowStream, PatchWriteTakesOnlyThePatchFromItsFrame) {
    constexpr int kNx = 128, kNy = 64;
    made(kNx, kNy, 1, 1, 6);
    std::vector<uint16_t> section(kNx * kNy, 11);
    ASSERT_EQ(IMWrSec(1, section.data()), 0);
    // A frame just large enough for the patch at (100, 50)..(109, 59).
    constexpr int kColumns = 110, kRows = 60;
    std::vector<uint16_t> frame(kColumns * kRows, 0);
    for (int y = 50; y < 60; ++y)
        for (int x = 100; x < 110; ++x) frame[y * kColumns + x] = uint16_t(1000 + y * 10 + x);
    ASSERT_EQ(IMPosn(1, 0, 0), 0);
    ASSERT_EQ(IMWrPas(1, frame.data(), kColumns, kRows, 100, 109, 50, 59), 0);
    ASSERT_EQ(IMPosn(1, 0, 0), 0);
    ASSERT_EQ(IMRdSec(1, section.data()), 0);
    for (int y = 0; y < kNy; ++y)
        for (int x = 0; x < kNx; ++x) {
            bool inside = x >= 100 && x < 110 && y >= 50 && y < 60;
            ASSERT_EQ(section[y * kNx + x], inside ? 1000 + y * 10 + x : 11) << x << "," << y;
        }
    testing::internal::CaptureStderr();
    EXPECT_EQ(IMWrPas(1, frame.data(), kColumns, kRows, 100, 110, 50, 59), 402);
    EXPECT_EQ(IMWrPas(1, frame.data(), kColumns, kRows, 100, 109, 50, 60), 403);
    testing::internal::GetCapturedStderr();
}

TEST_F(WindowStream, FileHeaderTransfersIntoAWindow) {
    std::string file = env_.file("source.dv");
    ASSERT_EQ(IMOpen(2, file.c_str(), "new"), 0);
    ASSERT_EQ(IMCrHdr3(2, 8, 6, 2, 1, 1, 2, 2, 1), 0);
    ASSERT_EQ(IMAlExHdrValueZWTP(2, 1, 0, 0, 1, 3, 17.5), 0);
    ASSERT_EQ(IMAlWavMMM(2, 0, 1, 2, 3), 0);
    ImageWindowRecord& rec = make(7);
    ASSERT_EQ(IMOpen(1, "7", "old"), 0);
    ASSERT_EQ(IMTrHdr(1, 2), 0);
    EXPECT_EQ(rec.info->header.nx, 8);
    EXPECT_EQ(rec.info->header.sectionCount, 4);
    EXPECT_EQ(rec.info->panels, 2);
    EXPECT_FLOAT_EQ(rec.info->waveMean[0], 3);
    ASSERT_NE(rec.info->extHeader, nullptr);
    ASSERT_EQ(IMOpen(3, "7", "ro"), 0);
    int nz = 0, np = 0;
    IMRtZWTP(3, &nz, nullptr, nullptr, &np, nullptr);
    EXPECT_EQ(nz * 10 + np, 22);
    double v = 0;
    ASSERT_EQ(IMRtExHdrValueZWTP(3, 1, 0, 0, 1, 3, &v), 0);
    EXPECT_DOUBLE_EQ(v, 17.5);
}

TEST_F(WindowStream, OpenRefusesWindowsThatCannotBeOpened) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(IMOpen(1, "100", "old"), 803);
    EXPECT_EQ(IMOpen(1, "7", "OLD"), 803);  // missing: nothing made
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("-- 100 is Not a valid window ID!\n"), std::string::npos) << out;
    EXPECT_NE(err.find("IMOpen: unable to open window connected to stream 1.\n"),
              std::string::npos);
    EXPECT_EQ(IW_imwin_ptr->windows[7].createPending, 0);
    EXPECT_FALSE(is_open(1));
}

}  // namespace
