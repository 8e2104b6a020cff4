// Window data: a window made as the display side makes it, filled by one
// program and read back by number by another; patches, conversion, the
// scratch ring, direct reads from the swap file, and the open's checks.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../../session/tests/session_fixture.hpp"
#include "ct_test/work_dir.hpp"
#include "imwin/image_memory.h"
#include "imwin/window.h"
#include "../../imfile/hooks.hpp"

namespace {

// Exercises the window calls on blocks laid out in the session's shared control block, with no
// display process running. A test calls make() for the geometry and section table, then moves
// pixels through write() and read(), which wrap the by-address entry points. Checks look both at
// what a call returns and at the record behind it: a section's data pointer, its source value (0
// in memory, 1 swap file, 2 attached file) and its memory node. Image memory has to be initialised
// before a window is made, and a window has to be laid out before its sections are used.
class WindowData : public session_test::Session {
  protected:
    void SetUp() override {
        Session::SetUp();
        // A fatal assertion in the base SetUp leaves just that function, so without this test the
        // code below would go on with a session that failed to start.
        if (HasFatalFailure()) return;
        SessionControlBlock* scb = IW_imwin_ptr;
        // The limits, 1 MiB and 8 MiB, are put in the control block before IKInitImgMem runs.
        // Every section used in these tests is far smaller than either.
        scb->workingUnitBytes = 1u << 20;
        scb->workingSetBytes = 8u << 20;
        IKInitImgMem();
    }

    // The window as window 0's display process makes it on the create
    // request, then given the geometry a creator sets.
    ImageWindowRecord& make(int window, int nx, int ny, int nz, int nw, int sequence, int mode) {
        ImageWindowRecord& rec = IW_imwin_ptr->windows[window];
        // EXPECT is used here because ASSERT expands to a plain return, which does not compile in
        // a function that returns a reference.
        EXPECT_EQ(imwin::make_window_blocks(window), 1);
        rec.monitorReady = 1;
        ImageFileHeader& h = rec.info->header;
        h.nx = nx;
        h.ny = ny;
        // The section table is flat: one entry per plane and wavelength, so 3 planes and 2
        // wavelengths give 6 sections. Time stays at a single point throughout.
        h.sectionCount = nz * nw;
        h.waveCount = uint16_t(nw);
        h.imageSequence = int16_t(sequence);
        h.pixelMode = mode;
        // Layout comes last because it works from the header: 64 x 48 pixels in mode 6 give a
        // sectionBytes of 6144. Geometry changed after this point would no longer match the
        // section table.
        EXPECT_EQ(imwin::layout_window_sections(window), 1);
        return rec;
    }

    // Passes every argument by address, as isiwrpas_ expects, so tests can use literals. The x and
    // y bounds are inclusive, and columns and rows describe the caller's buffer, not the patch.
    // With keep true the buffer holds the window's own pixel type; with keep false it holds floats
    // to convert. The result is 1, or -1 when refused.
    static int write(int window, const void* data, int columns, int rows, int x0, int x1, int y0,
                     int y1, int z, int w, bool keep) {
        int t = 0, p = 0, k = keep ? 1 : 0, display = 0;
        return isiwrpas_(&window, data, &columns, &rows, &x0, &x1, &y0, &y1, &z, &w, &t, &p, &k,
                         &display);
    }
    // Counterpart of write() with the same inclusive bounds and the same meaning of keep; with
    // keep false the pixels arrive as floats whatever the window's mode.
    static int read(int window, void* data, int columns, int rows, int x0, int x1, int y0, int y1,
                    int z, int w, bool keep) {
        int t = 0, p = 0, k = keep ? 1 : 0;
        return isirdpas_(&window, data, &columns, &rows, &x0, &x1, &y0, &y1, &z, &w, &t, &p, &k);
    }
    // Gives each plane its own range of values, so a mixed-up section shows at once. In a 64 x 48
    // section the in-plane part ends at 63 + 64 * 47 = 3071, below the step of 5000. The largest
    // value, for z 2 and w 1, is 33071, which fits 16 unsigned bits but not signed ones.
    static uint16_t pixel(int z, int w, int x, int y) {
        return uint16_t(x + 64 * y + 5000 * z + 20000 * w);
    }
};

TEST_F(WindowData, OneProgramFillsAWindowAnotherReadsItByNumber) {
    constexpr int kNx = 64, kNy = 48, kNz = 3, kNw = 2;
    ImageWindowRecord& rec = make(5, kNx, kNy, kNz, kNw, 2, 6);
    EXPECT_EQ(rec.sectionBytes, kNx * kNy * 2);
    std::vector<uint16_t> section(kNx * kNy);
    for (int w = 0; w < kNw; ++w)
        for (int z = 0; z < kNz; ++z) {
            for (int y = 0; y < kNy; ++y)
                for (int x = 0; x < kNx; ++x) section[y * kNx + x] = pixel(z, w, x, y);
            ASSERT_EQ(write(5, section.data(), kNx, kNy, 0, kNx - 1, 0, kNy - 1, z, w, true), 1);
        }

    // The other program reports through its return code, a different number for each kind of
    // mismatch, and the test checks that code on its own side. The lambda captures nothing: the
    // sizes are constants, and read() and pixel() are static.
    int rc = session_test::as_other_program([] {
        int window = 5;
        auto* info = static_cast<ImageWindowInfo*>(isimopen_(&window, "OLD"));
        if (!info || info->header.nx != kNx || info->header.sectionCount != kNz * kNw) return 1;
        std::vector<uint16_t> got(kNx * kNy);
        std::vector<float> as_float(kNx * kNy);
        for (int w = 0; w < kNw; ++w)
            for (int z = 0; z < kNz; ++z) {
                if (read(5, got.data(), kNx, kNy, 0, kNx - 1, 0, kNy - 1, z, w, true) != 1)
                    return 2;
                // The second read of the same section goes through the float conversion. The
                // values stay below 2^24, so a float holds them exactly and the comparison can use
                // equality.
                if (read(5, as_float.data(), kNx, kNy, 0, kNx - 1, 0, kNy - 1, z, w, false) != 1)
                    return 3;
                for (int y = 0; y < kNy; ++y)
                    for (int x = 0; x < kNx; ++x) {
                        if (got[y * kNx + x] != pixel(z, w, x, y)) return 4;
                        if (as_float[y * kNx + x] != float(pixel(z, w, x, y))) return 5;
                    }
            }
        return 0;
    });
    EXPECT_EQ(rc, 0);
    // Sequence 2 (ZWTP): wavelength 1, plane 2 is section 5.
    EXPECT_EQ(static_cast<uint16_t*>(rec.sections[5]->data)[0], pixel(2, 1, 0, 0));
    // Source 0 goes with pixels held in memory.
    EXPECT_EQ(rec.sections[5]->source, 0);
}

TEST_F(WindowData, PatchChangesExactlyItsPixels) {
    constexpr int kNx = 128, kNy = 64;
    ImageWindowRecord& rec = make(2, kNx, kNy, 1, 1, 0, 1);
    std::vector<int16_t> zero(kNx * kNy, 0);
    ASSERT_EQ(write(2, zero.data(), kNx, kNy, 0, kNx - 1, 0, kNy - 1, 0, 0, true), 1);
    // A buffer wider than the patch: rows are buffer-columns pixels apart.
    std::vector<int16_t> patch(16 * 10, 0);
    // Values run from 1 to 100 and so differ from the zero background. Entry r 2, c 3 sits at
    // patch[35], holds 24 and must land at x 103, y 52. Reading the buffer as 10 columns wide
    // would shift every row after the first.
    for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 10; ++c) patch[r * 16 + c] = int16_t(1 + r * 10 + c);
    ASSERT_EQ(write(2, patch.data(), 16, 10, 100, 109, 50, 59, 0, 0, true), 1);
    const auto* data = static_cast<const int16_t*>(rec.sections[0]->data);
    for (int y = 0; y < kNy; ++y)
        for (int x = 0; x < kNx; ++x) {
            bool inside = x >= 100 && x < 110 && y >= 50 && y < 60;
            int want = inside ? 1 + (y - 50) * 10 + (x - 100) : 0;
            ASSERT_EQ(data[y * kNx + x], want) << x << "," << y;
        }
    // A buffer width of 12 differs from both the patch's 10 and the 16 used for writing, so the
    // read has to apply its own row step. The -1 fill shows which entries were touched.
    std::vector<int16_t> back(12 * 10, -1);
    ASSERT_EQ(read(2, back.data(), 12, 10, 100, 109, 50, 59, 0, 0, true), 1);
    EXPECT_EQ(back[0], 1);
    // Last pixel of the patch: row 9, column 9 of a 12-column buffer is entry 117, value 1 + 90 +
    // 9 = 100.
    EXPECT_EQ(back[9 * 12 + 9], 100);
    EXPECT_EQ(back[11], -1);  // beyond the patch's columns the buffer is left alone

    // Patches outside the section or larger than the buffer are refused.
    EXPECT_EQ(write(2, patch.data(), 16, 10, 120, 129, 0, 9, 0, 0, true), -1);
    // Ten columns do not fit a buffer of 8.
    EXPECT_EQ(write(2, patch.data(), 8, 10, 0, 9, 0, 9, 0, 0, true), -1);
    // The section ends at row 63, so rows 60 to 69 are refused for reads as well.
    EXPECT_EQ(read(2, back.data(), 12, 10, 0, 9, 60, 69, 0, 0, true), -1);
    testing::internal::CaptureStderr();
    // Plane 1 does not exist in a one-plane window. The section lookup then yields -1, and that
    // number appears in the message on stderr.
    EXPECT_EQ(write(2, patch.data(), 16, 10, 0, 9, 0, 9, 1, 0, true), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("isiwrpas: error at sec #= -1"),
              std::string::npos);
}

struct Conversion {
    int mode;
    float in;
    double stored;
};

TEST_F(WindowData, FloatsAreRoundedAndClampedIntoTheWindowsMode) {
    // Covers both ends of each integer range, plus fractions and a float mode that keeps 0.25. The
    // 1e10 cases lie outside a 32-bit int, where a float-to-int cast is undefined, so clamping has
    // to come before the cast.
    const Conversion cases[] = {
        {0, 300.7f, 255},  {0, -4.2f, 0},       {0, 41.5f, 42},   {1, 40000, 32767},
        {1, 1e10f, 32767}, {1, -1e10f, -32768}, {1, -7.4f, -7},   {6, -3, 0},
        {6, 70000, 65535}, {7, 1.6f, 2},        {2, 0.25f, 0.25},
    };
    int window = 1;
    for (const Conversion& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " value " << c.in);
        // The same window number serves every case, so the blocks of the previous case are freed
        // before make() lays it out again with another mode.
        if (IW_imwin_ptr->windows[window].exists) imwin::free_window_blocks(window);
        make(window, 4, 1, 1, 1, 0, c.mode);
        float in[4] = {c.in, c.in, c.in, c.in};
        ASSERT_EQ(write(window, in, 4, 1, 0, 3, 0, 0, 0, 0, false), 1);
        float out[4] = {};
        ASSERT_EQ(read(window, out, 4, 1, 0, 3, 0, 0, 0, 0, false), 1);
        // Checks the last of the four pixels, so a conversion that stopped after the first would
        // show. The expected values are all exact in a float, hence the equality.
        EXPECT_EQ(double(out[3]), c.stored);
    }
}

TEST_F(WindowData, ScratchWindowKeepsTheLastPlanesWritten) {
    ImageWindowRecord& rec = make(3, 8, 8, 5, 1, 0, 1);
    rec.scratch = 1;
    EXPECT_EQ(GetMaxSec(3), 0);
    // Five planes fill the window with 100 to 104. The second write to plane 4 finds it full: the
    // oldest plane, 100, drops out, the others move down by one, and 105 takes the last place.
    const int planes[] = {0, 1, 2, 3, 4, 4};
    std::vector<int16_t> section(64);
    for (int i = 0; i < 6; ++i) {
        std::fill(section.begin(), section.end(), int16_t(100 + i));
        ASSERT_EQ(write(3, section.data(), 8, 8, 0, 7, 0, 7, planes[i], 0, true), 1);
    }
    EXPECT_EQ(rec.waveState[0]->topImage, 5);
    EXPECT_EQ(GetMaxSec(3), 5);
    for (int z = 0; z < 5; ++z) {
        int16_t got[64];
        ASSERT_EQ(read(3, got, 8, 8, 0, 7, 0, 7, z, 0, true), 1);
        // After the shift plane 0 holds 101 and plane 4 holds 105.
        EXPECT_EQ(got[0], 101 + z) << "plane " << z;
        auto* node = static_cast<MemoryNode*>(rec.sections[z]->imageNode);
        ASSERT_NE(node, nullptr);
        // Pixels move between sections on a shift, so each memory node must carry the number of
        // the section it now serves. A stale number would tie the node to the wrong section.
        EXPECT_EQ(node->section, z);
    }
}

TEST_F(WindowData, SwappedSectionIsReadFromItsPlaceInTheSwapFile) {
    constexpr int kNx = 32, kNy = 16;
    ImageWindowRecord& rec = make(4, kNx, kNy, 3, 1, 0, 1);
    std::vector<int16_t> section(kNx * kNy);
    for (int z = 0; z < 3; ++z) {
        for (int i = 0; i < kNx * kNy; ++i) section[i] = int16_t(i + 1000 * z);
        ASSERT_EQ(write(4, section.data(), kNx, kNy, 0, kNx - 1, 0, kNy - 1, z, 0, true), 1);
        // The section goes to the swap file before its memory is dropped; in the opposite order
        // the pixels would be gone.
        ASSERT_EQ(swapOutData(4, z), 1);
        IKRmImgMem(4, z, IW_RM_IMAGE);
        ASSERT_EQ(rec.sections[z]->data, nullptr);
    }
    IW_imwin_ptr->pageThreshold = 1 << 20;  // small reads skip the cache
    int16_t rows[kNx * 3];
    testing::internal::CaptureStdout();
    ASSERT_EQ(read(4, rows, kNx, 3, 0, kNx - 1, 5, 7, 2, 0, true), 1);
    std::string out = testing::internal::GetCapturedStdout();
    // The printed offset shows that the read went to the file at the right row. A section takes 32
    // * 16 * 2 = 1024 bytes and a row 64, so section 2, row 5 starts at 2048 + 320 = 2368.
    EXPECT_NE(out.find("readInData: Offset is " + std::to_string(2 * kNx * kNy * 2 + 5 * kNx * 2)),
              std::string::npos)
        << out;
    // The first pixel read is 5 * 32 + 2000 = 2160, which also tells section 2 from its
    // neighbours.
    for (int i = 0; i < kNx * 3; ++i) ASSERT_EQ(rows[i], int16_t(5 * kNx + i + 2000)) << i;
    EXPECT_EQ(rec.sections[2]->data, nullptr);  // not cached
    EXPECT_EQ(rec.sections[2]->source, 1);
    FreeBufImg(4);
}

TEST_F(WindowData, SmallReadOfAnAttachedFileTakesItsRowsAndByteOrder) {
    // A file in the other byte order, wider than the window.
    constexpr int kFileNx = 40, kNx = 32, kNy = 16, kSections = 3;
    ImageFileHeader h{};
    h.nx = kFileNx;
    h.ny = kNy;
    h.sectionCount = kSections;
    h.pixelMode = 1;
    h.fileId = IM_FILE_ID;
    h.waveCount = 1;
    h.timeCount16 = 1;
    // From here on h is in foreign byte order, so the window's geometry below comes from the
    // constants and not from h.
    BSUtilsSwapHeader(&h);
    std::string bytes(reinterpret_cast<const char*>(&h), sizeof h);
    // Subtracting 700 makes the first rows of section 0 negative, so the range includes signed
    // values; the largest is 6839.
    auto file_pixel = [](int s, int x, int y) { return int16_t(s * 3000 + y * 100 + x - 700); };
    for (int s = 0; s < kSections; ++s)
        for (int y = 0; y < kNy; ++y)
            for (int x = 0; x < kFileNx; ++x) {
                uint16_t v = uint16_t(file_pixel(s, x, y));
                // The high byte goes first, the reverse of a little-endian host, in keeping with
                // the swapped header.
                bytes += char(v >> 8);
                bytes += char(v & 0xff);
            }
    std::string path = env_.file("foreign.dv");
    ct_test::write_file(path, bytes);

    ImageWindowRecord& rec = make(4, kNx, kNy, kSections, 1, 0, 1);
    ASSERT_EQ(IKAttachFile(4, path.c_str()), 1);
    IW_imwin_ptr->pageThreshold = 1 << 20;  // small reads skip the cache
    int16_t rows[kNx * 3];
    testing::internal::CaptureStdout();
    ASSERT_EQ(read(4, rows, kNx, 3, 0, kNx - 1, 5, 7, 2, 0, true), 1);
    std::string out = testing::internal::GetCapturedStdout();
    // Offsets follow the file's row of 40 pixels, not the window's 32: 1024 for the header, 2 *
    // 1280 for two sections and 5 * 80 for five rows make 3984.
    int offset = 1024 + 2 * kFileNx * kNy * 2 + 5 * kFileNx * 2;
    EXPECT_NE(out.find("readInData: Offset is " + std::to_string(offset)), std::string::npos)
        << out;
    for (int r = 0; r < 3; ++r)
        for (int x = 0; x < kNx; ++x)
            ASSERT_EQ(rows[r * kNx + x], file_pixel(2, x, 5 + r)) << x << "," << r;
    EXPECT_EQ(rec.sections[2]->data, nullptr);  // not cached
    EXPECT_EQ(rec.sections[2]->source, 2);      // still to be read from the file

    // The whole section as floats, also straight from the file.
    std::vector<float> section(kNx * kNy);
    ASSERT_EQ(read(4, section.data(), kNx, kNy, 0, kNx - 1, 0, kNy - 1, 2, 0, false), 1);
    // The last window column of row 3 is 6000 + 300 + 31 - 700 = 5631. Stepping through the file
    // by 32 pixels a row would land on column 7 instead and give 5607.
    EXPECT_EQ(section[3 * kNx + 31], float(file_pixel(2, 31, 3)));
}

TEST_F(WindowData, OpenChecksTheWindowAndItsMode) {
    testing::internal::CaptureStdout();
    int window = 100;
    EXPECT_EQ(isimopen_(&window, "old"), nullptr);
    window = 0;
    EXPECT_EQ(isimopen_(&window, "new"), nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("-- 100 is Not a valid window ID!\n"), std::string::npos) << out;
    EXPECT_NE(out.find("-- 0 is Not a valid window ID!\n"), std::string::npos) << out;

    // Modes for an existing window are matched without regard to case here. Window 7 has a valid
    // number but has not been made, so the open returns null and must not leave a create request
    // pending.
    for (const char* mode : {"old", "OLD", "Old", "ro"}) {
        window = 7;
        EXPECT_EQ(isimopen_(&window, mode), nullptr) << mode;
        EXPECT_EQ(IW_imwin_ptr->windows[7].createPending, 0) << mode;
    }
    make(7, 4, 4, 1, 1, 0, 1);
    window = 7;
    EXPECT_EQ(isimopen_(&window, "ro"), IW_imwin_ptr->windows[7].info);
}

TEST_F(WindowData, WindowNamesAreAllDigits) {
    struct Case {
        const char* name;
        int result;
        int number;
    };
    // The number starts at -5, so a refused name such as 12a shows that the output was left alone,
    // even though its leading digits could be read. Leading zeros do not mean octal: 007 gives 7.
    // A sign is not a digit, so -3 is refused.
    const Case cases[] = {{"12", 1, 12}, {"12a", 0, -5}, {"", 1, -5}, {"007", 1, 7}, {"-3", 0, -5}};
    for (const Case& c : cases) {
        int number = -5;
        EXPECT_EQ(isawindow_(c.name, &number), c.result) << c.name;
        EXPECT_EQ(number, c.number) << c.name;
    }
}

TEST_F(WindowData, DeletedWindowGivesBackItsBlocks) {
    make(6, 16, 16, 2, 1, 0, 1);
    std::vector<int16_t> section(256, 3);
    ASSERT_EQ(write(6, section.data(), 16, 16, 0, 15, 0, 15, 1, 0, true), 1);
    imwin::free_window_blocks(6);
    // The record is an entry of the control block's array, not one of the freed blocks, so it can
    // still be read after the window is gone.
    ImageWindowRecord& rec = IW_imwin_ptr->windows[6];
    EXPECT_EQ(rec.exists, 0);
    EXPECT_EQ(rec.info, nullptr);
    EXPECT_EQ(rec.sections, nullptr);
    // Writing section 1 put pixels in image memory; a node left in the write-back list would refer
    // to a window that no longer exists.
    EXPECT_EQ(FindNode(IW_LIST_WRITEBACK, 6, 1, IW_IMG_MEM), nullptr);
    EXPECT_EQ(write(6, section.data(), 16, 16, 0, 15, 0, 15, 1, 0, true), -1);
}

TEST_F(WindowData, AttributesRefuseInvalidWindows) {
    make(2, 4, 4, 1, 1, 0, 1);
    // Takes numbers below, at and beyond the limits, and 8, which is in range but has no window.
    // Window 2 exists, so the refusals do not come from an empty session.
    for (int window : {-3, 0, 8, 100, 150}) {
        SCOPED_TRACE(window);
        int a = 0, b = 0, c = 0;
        EXPECT_EQ(IKSetMemSize(window), -1);
        EXPECT_EQ(IKRtScratchSize(window), -1);
        EXPECT_EQ(IKAlScratchSize(window, 3), -1);
        EXPECT_EQ(IKClrScr(window), -1);
        EXPECT_EQ(IKRtTopImgLoc(window, 0), -1);
        EXPECT_EQ(IKRtNoCopy(window), -1);
        EXPECT_EQ(IKAlNoCopy(window, 1), -1);
        EXPECT_EQ(IKAlCTFile(window, "/tmp/x"), -1);
        EXPECT_EQ(IKAttachFile(window, "vaultex:pdi:a/b/c"), -1);
        EXPECT_EQ(IKLockSec(window, 0), nullptr);
        EXPECT_EQ(IKUnlockSec(window, 0), -1);
        EXPECT_EQ(IKRtSecMMM(window, 0, &a, &b, &c), -1);
        EXPECT_EQ(IKAlSecMMM(window, 0, 1, 2, 3), -1);
        EXPECT_EQ(GetMaxSec(window), -1);
    }
}

TEST_F(WindowData, ScratchAttributesFollowTheRing) {
    ImageWindowRecord& rec = make(3, 8, 8, 4, 2, 0, 1);
    // Until the scratch flag is set the size reads 0 and a top location is refused with -1, which
    // differs from the 0 of an empty ring.
    EXPECT_EQ(IKRtScratchSize(3), 0);
    EXPECT_EQ(IKRtTopImgLoc(3, 0), -1);
    rec.scratch = 1;
    EXPECT_EQ(IKRtScratchSize(3), 4);
    // The call returns 1, yet the size still reads 4, the window's number of planes.
    EXPECT_EQ(IKAlScratchSize(3, 9), 1);
    EXPECT_EQ(IKRtScratchSize(3), 4);
    std::vector<int16_t> section(64, 1);
    ASSERT_EQ(write(3, section.data(), 8, 8, 0, 7, 0, 7, 1, 1, true), 1);
    // The top is kept per wavelength and is one past the last plane written: plane 1 gives 2,
    // while wavelength 0 stays at 0.
    EXPECT_EQ(IKRtTopImgLoc(3, 1), 2);
    EXPECT_EQ(IKRtTopImgLoc(3, 0), 0);
    EXPECT_EQ(GetMaxSec(3), 2);
    EXPECT_EQ(IKClrScr(3), 1);
    EXPECT_EQ(IKRtTopImgLoc(3, 1), 0);
    EXPECT_EQ(IKRtTopImgLoc(3, 5), -1);
}

TEST_F(WindowData, SectionPinsStatisticsAndSize) {
    ImageWindowRecord& rec = make(2, 16, 8, 2, 1, 0, 2);
    // Cleared so that the size checked below must come from IKSetMemSize: 16 * 8 = 128 pixels of 4
    // bytes, 512 in all.
    rec.sectionBytes = 0;
    EXPECT_EQ(IKSetMemSize(2), 1);
    EXPECT_EQ(rec.sectionPixels, 128);
    EXPECT_EQ(rec.sectionBytes, 512);

    // Locking brings a section into memory even though nothing was written to it, and pins its
    // node. Each lock needs its unlock for the count to return to 0.
    void* pixels = IKLockSec(2, 1);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(pixels, rec.sections[1]->data);
    auto* node = static_cast<MemoryNode*>(rec.sections[1]->imageNode);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->pinned, 1u);
    EXPECT_EQ(IKUnlockSec(2, 1), 1);
    EXPECT_EQ(node->pinned, 0u);
    EXPECT_EQ(IKUnlockSec(2, 0), -1);  // never resident
    EXPECT_EQ(IKLockSec(2, 2), nullptr);

    EXPECT_EQ(IKAlSecMMM(2, 1, -1.5f, 7.25f, 3.0f), 1);
    // The statistics are set as floats but handed back through int pointers as raw bits, so they
    // are copied into floats with memcpy. A numeric cast would give other values.
    int bits[3];
    ASSERT_EQ(IKRtSecMMM(2, 1, &bits[0], &bits[1], &bits[2]), 1);
    float values[3];
    std::memcpy(values, bits, sizeof values);
    EXPECT_EQ(values[0], -1.5f);
    EXPECT_EQ(values[1], 7.25f);
    EXPECT_EQ(values[2], 3.0f);

    EXPECT_EQ(IKAlNoCopy(2, 1), 1);
    EXPECT_EQ(IKRtNoCopy(2), 1);
    EXPECT_EQ(IKAlFileFormat(2, 3), 1);
    EXPECT_EQ(rec.info->fileFormat, 3);
    EXPECT_EQ(IKAlCTFile(2, "/data/cell.dv"), 1);
    EXPECT_STREQ(rec.info->sourcePath, "/data/cell.dv");
    EXPECT_EQ(rec.info->skipSourceCopy, 1);
}

TEST_F(WindowData, AttachedFileFeedsEverySection) {
    ImageWindowRecord& rec = make(4, 4, 4, 3, 1, 0, 1);
    EXPECT_EQ(IKAttachFile(4, env_.file("missing.dv").c_str()), -1);
    EXPECT_EQ(rec.readFromFile, 0);

    std::string gz = env_.file("cell.dv.gz");
    {
        FILE* f = std::fopen(gz.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // The start of a gzip header: two magic bytes, method 8 for deflate, and no flags.
        // Attaching succeeds on these four bytes alone, so it does not need the pixels yet.
        const unsigned char magic[4] = {0x1f, 0x8b, 8, 0};
        std::fwrite(magic, 1, sizeof magic, f);
        std::fclose(f);
    }
    ASSERT_EQ(IKAttachFile(4, gz.c_str()), 1);
    EXPECT_EQ(rec.readFromFile, 1);
    EXPECT_EQ(rec.viewWindow, 1);
    EXPECT_EQ(rec.attachedGzip, 1);
    EXPECT_EQ(std::string(rec.attachedPath), gz);
    EXPECT_EQ(std::string(rec.info->sourcePath), gz);
    for (int s = 0; s < 3; ++s) EXPECT_EQ(rec.sections[s]->source, 2) << s;

    // Attaching again replaces the earlier file, so the gzip flag must be cleared; this name is
    // accepted although the test creates no file for it.
    ASSERT_EQ(IKAttachFile(4, "VAULTEX:pdi:project/set/image"), 1);
    EXPECT_EQ(rec.attachedGzip, 0);
}

TEST_F(WindowData, SavedWindowHoldsEverySectionWhereverItWas) {
    constexpr int kNx = 16, kNy = 8, kBytes = kNx * kNy * 2;
    ImageWindowRecord& rec = make(4, kNx, kNy, 3, 1, 0, 1);
    // The size in the header and the block allocated for it must agree, since the save writes this
    // many bytes between the header and the first section.
    rec.info->header.extHeaderBytes = 64;
    rec.info->extHeader = IWAlcSHM(1, 64);
    ASSERT_NE(rec.info->extHeader, nullptr);
    std::memset(rec.info->extHeader, 0x5a, 64);
    std::vector<int16_t> section(kNx * kNy);
    // Section 0 is skipped on purpose, so the save meets three states: never written, swapped out,
    // and in memory.
    for (int z = 1; z < 3; ++z) {
        for (int i = 0; i < kNx * kNy; ++i) section[i] = int16_t(i + 100 * z);
        ASSERT_EQ(write(4, section.data(), kNx, kNy, 0, kNx - 1, 0, kNy - 1, z, 0, true), 1);
    }
    ASSERT_EQ(swapOutData(4, 1), 1);  // section 1 only in the swap file
    IKRmImgMem(4, 1, IW_RM_IMAGE);
    ASSERT_EQ(rec.sections[1]->data, nullptr);

    std::string path = env_.file("saved.dv");
    ASSERT_EQ(IKSaveImage(4, path.c_str()), 1);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string bytes = ct_test::read_file(path);
    // 1024 + 64 + 3 * 256 = 1856 bytes. Sections start at 1088, so section 1 is at 1344 and
    // section 2 at 1600.
    ASSERT_EQ(bytes.size(), size_t(1024 + 64 + 3 * kBytes));
    EXPECT_EQ(std::memcmp(bytes.data(), &rec.info->header, 1024), 0);
    EXPECT_EQ(bytes.substr(1024, 64), std::string(64, char(0x5a)));
    EXPECT_EQ(bytes.substr(1088, kBytes), std::string(kBytes, 0));  // never written
    for (int z = 1; z < 3; ++z) {
        for (int i = 0; i < kNx * kNy; ++i) section[i] = int16_t(i + 100 * z);
        EXPECT_EQ(std::memcmp(bytes.data() + 1088 + z * kBytes, section.data(), kBytes), 0) << z;
    }
    FreeBufImg(4);

    testing::internal::CaptureStderr();
    // A failed save returns 0, unlike the -1 of most calls above; a window that was never made
    // gives the same result.
    EXPECT_EQ(IKSaveImage(4, env_.file("no/such/dir/saved.dv").c_str()), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("IKSaveImage: Could not open"),
              std::string::npos);
    EXPECT_EQ(IKSaveImage(9, path.c_str()), 0);
}

}  // namespace
