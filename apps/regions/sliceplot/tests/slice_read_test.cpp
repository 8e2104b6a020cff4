/*
 * Checks ReadPathSamples on both of its routes against pixels whose values follow from their
 * position. The first test writes an image file, opens it again and reads several lines through
 * the stream. The second builds a session with two windows, stores sections in them and opens each
 * window as a stream. Both take their paths from LinePath and compare every sample, so a wrong
 * row, column, wavelength or pixel type shows up as a wrong number.
 */
#include "slice_read.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "ct_test/arena_env.hpp"
#include "ct_test/work_dir.hpp"
#include "imwin/imfile.h"
#include "imwin/imwin.h"
#include "imwin/session.h"
#include "imwin/session_core.h"

namespace sliceplot {
namespace {

// A 40 x 30 image of two 16-bit wavelengths and three sections; pixel
// (x, y) of wavelength w and section z holds 1000 w + 100 z + y + x / 100.
TEST(SlicePlotRead, PathPixelsOfEveryWavelengthAndSection) {
    ct_test::WorkDir dir("slrd", false);
    const std::string file = dir.file("lines.dv");
    const int nx = 40, ny = 30;
    ASSERT_EQ(IMOpen(1, file.c_str(), "new"), 0);
    ASSERT_EQ(IMCrHdr3(1, nx, ny, 3, 2, 1, 1, 0, 2), 0);
    ASSERT_EQ(IMWrHdr2(1, 1), 0);
    ASSERT_EQ(IMAlCon(1, 1), 0);
    std::vector<float> plane(size_t(nx) * ny);
    // y + x / 100 differs for every pixel of the 40 x 30 plane, so swapped or shifted coordinates
    // cannot pass. Pixel (5, 7) of section 2, wavelength 1 is 1000 + 200 + 7.05 = 1207.05.
    auto value = [](int x, int y, int z, int w) { return 1000.0f * w + 100 * z + y + x / 100.0f; };
    for (int z = 0; z < 3; ++z)
        for (int w = 0; w < 2; ++w) {
            for (int y = 0; y < ny; ++y)
                for (int x = 0; x < nx; ++x) plane[size_t(y) * nx + x] = value(x, y, z, w);
            ASSERT_EQ(IMPosnZWT(1, z, w, 0), 0);
            ASSERT_EQ(IMWrSec(1, plane.data()), 0);
        }
    ASSERT_EQ(IMClose(1), 0);

    ASSERT_EQ(IMOpen(1, file.c_str(), "ro"), 0);
    IMAlCon(1, 1);
    // A diagonal between corners, one running right to left, a shallow line with several columns
    // in each of 3 rows, and a vertical one going up, whose 23 rows are read one pixel at a time.
    const int lines[][4] = {{0, 0, 39, 29}, {39, 0, 0, 29}, {5, 7, 30, 9}, {12, 25, 12, 3}};
    for (const auto& l : lines) {
        auto path = LinePath(l[0], l[1], l[2], l[3]);
        for (int w = 0; w < 2; ++w) {
            std::vector<float> s;
            ASSERT_TRUE(ReadPathSamples(1, 2, w, 0, 0, path, s));
            ASSERT_EQ(s.size(), path.size());
            for (size_t k = 0; k < path.size(); ++k)
                EXPECT_FLOAT_EQ(s[k], value(path[k].x, path[k].y, 2, w))
                    << "line " << l[0] << "," << l[1] << " point " << k;
        }
    }
    // A section outside the image fails.
    std::vector<float> s;
    // Keeps whatever the failing call prints out of the test's output; the captured text is
    // dropped.
    testing::internal::CaptureStderr();
    // The image has sections 0 to 2, so 5 cannot be positioned to.
    EXPECT_FALSE(ReadPathSamples(1, 5, 0, 0, 0, LinePath(0, 0, 3, 3), s));
    testing::internal::GetCapturedStderr();
    IMClose(1);
}

// A resident window of 16-bit and float pixels: the path is read in place,
// with the same values as through the stream.
TEST(SlicePlotRead, WindowSectionsAreSampledInPlace) {
    ct_test::ArenaEnv env("slwin");
    ASSERT_EQ(
        imwin::create_session_core(ct_test::ArenaEnv::kSessionHeap, nullptr, 0, 0, 1280, 1024), 1);
    // 8 MiB each, set before IKInitImgMem is called; the four small sections of this test need far
    // less.
    IW_imwin_ptr->workingUnitBytes = 8u << 20;
    IW_imwin_ptr->workingSetBytes = 8u << 20;
    IKInitImgMem();
    const int nx = 64, ny = 48;
    // Unsigned 16-bit and float pixels, each in a window of its own, so two of the type cases of
    // the in-place route are covered.
    for (int mode : {6, 2}) {
        const int window = mode == 6 ? 3 : 4;
        ASSERT_EQ(imwin::make_window_blocks(window), 1);
        ImageWindowRecord& rec = IW_imwin_ptr->windows[window];
        rec.monitorReady = 1;
        ImageFileHeader& h = rec.info->header;
        h.fileId = IM_FILE_ID;
        h.nx = nx;
        h.ny = ny;
        // One z section and one time point in two wavelengths make two sections.
        h.sectionCount = 2;
        h.pixelMode = mode;
        h.waveCount = 2;
        h.timeCount16 = 1;
        h.imageSequence = 0;
        ASSERT_EQ(imwin::layout_window_sections(window), 1);
        std::vector<uint16_t> u16(size_t(nx) * ny);
        std::vector<float> f32(u16.size());
        for (int wave = 0; wave < 2; ++wave) {
            for (size_t k = 0; k < u16.size(); ++k) {
                // At most 1000 + 3071 = 4071, so the 16-bit value never wraps.
                u16[k] = uint16_t(1000 * wave + k);
                // Halves and negative values, all exact in a float, would expose a conversion
                // through integers.
                f32[k] = 0.5f * float(k) - 100.0f * wave;
            }
            // isiwrpas_ takes every argument by address, so even the constants need variables. The
            // column and row limits are inclusive.
            int win = window, columns = nx, rows = ny, x0 = 0, x1 = nx - 1, y0 = 0, y1 = ny - 1,
                z = 0, w = wave, t = 0, p = 0, keep = 1, display = 0;
            void* data = mode == 6 ? static_cast<void*>(u16.data()) : f32.data();
            ASSERT_EQ(isiwrpas_(&win, data, &columns, &rows, &x0, &x1, &y0, &y1, &z, &w, &t, &p,
                                &keep, &display),
                      1);
        }
        // The stream is opened under the window's number instead of a file path, which gives
        // ReadPathSamples a window to look in.
        const std::string name = std::to_string(window);
        ASSERT_EQ(IMOpen(1, name.c_str(), "ro"), 0);
        IMAlCon(1, 1);
        // Runs up and to the right over 58 columns, so neighbouring samples lie in different rows
        // as well as columns.
        auto path = LinePath(3, 40, 60, 2);
        for (int wave = 0; wave < 2; ++wave) {
            std::vector<float> s;
            ASSERT_TRUE(ReadPathSamples(1, 0, wave, 0, 0, path, s));
            for (size_t k = 0; k < path.size(); ++k) {
                // The same index k that filled the section above, rebuilt from the path point.
                size_t i = size_t(path[k].y) * nx + path[k].x;
                float want =
                    mode == 6 ? float(uint16_t(1000 * wave + i)) : 0.5f * float(i) - 100.0f * wave;
                EXPECT_EQ(s[k], want) << "mode " << mode << " wave " << wave << " point " << k;
            }
        }
        // The stream is closed before its window's buffer is freed, and stream 1 is then free for
        // the next mode.
        IMClose(1);
        FreeBufImg(window);
    }
    IWConfigRemoveSemaphore();
    SMExit(&IW_arena_ptr, 1);
    IWDetach();
}

}  // namespace
}  // namespace sliceplot
