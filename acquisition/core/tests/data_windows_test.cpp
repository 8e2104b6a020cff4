// The data-collection windows in a launched session with its display
// program: images written by K3D_DisImage read back through the image
// library, the stage positions beside them, the full window and the
// screenshot of the shown image.

#include "monitor_session.hpp"
// Xlib before the program headers, which use its types.
#include <X11/Xlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "camera/acq_commands.h"
#include "core/ccd_record.h"
#include "core/data_windows.h"
#include "core/image_files.h"
#include "core/keywords.h"
#include "core/keywords_testing.h"
#include "app/main_keywords.h"
#include "app/main_window.h"
#include "ct_test/work_dir.hpp"
#include "imwin/imwin.h"
#include "core/macro_run_state.h"

namespace {

using namespace std::chrono_literals;

constexpr int kWindow = 21;
constexpr int kStream = kWindow + DIS_STREAM_OFFSET;
constexpr int kReadStream = 7;

struct Image {
    int nx, ny;
    std::vector<uint16_t> pixels;
    float min, max, mean;
};

// A horizontal ramp from `low` in steps of `step` a column.
Image ramp(int nx, int ny, int low, int step) {
    Image image{nx, ny, std::vector<uint16_t>(size_t(nx) * ny), 0, 0, 0};
    double sum = 0;
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
            image.pixels[size_t(y) * nx + x] = uint16_t(low + x * step);
            sum += low + x * step;
        }
    image.min = float(low);
    image.max = float(low + (nx - 1) * step);
    image.mean = float(sum / (double(nx) * ny));
    return image;
}

class DataWindows : public monitor_test::MonitorSession {
  protected:
    void SetUp() override {
        MonitorSession::SetUp();
        if (HasFatalFailure()) return;
        const std::string sys = env_.file("Scanora3D.SYS");
        ct_test::write_file(sys,
                            "MS_Number_Lenses: 1\nMS_Lens_Names: 60x\nMS_Pixel_Sizes_1: 0.125\n"
                            "MS_Lens_ID_Numbers: 10612\n");
        ASSERT_NE(psLoadSystemDescription(sys.c_str()), nullptr);
        ASSERT_EQ(iPublishProgramRecord(ccdstruct), 0);
        ASSERT_EQ(ccdstruct->diswid, kWindow);
        ASSERT_EQ(ccdstruct->giScrWinDepth, 10);
    }
    void TearDown() override {
        if (ccdstruct) {
            vDeleteDisWindows();
            vFreeSystemDescription();
        }
        MonitorSession::TearDown();
    }

    // Shows the image at the stage position; the window takes a copy of it
    // in the session's shared memory.
    int show(const Image& image, float x, float y, float z, int window = kWindow) {
        *xcoord = x;
        *ycoord = y;
        *zcoord = z;
        size_t count = image.pixels.size();
        auto* shared = static_cast<uint16_t*>(IWAlcSHM(int(count), sizeof(uint16_t)));
        if (!shared) return -1;
        std::memcpy(shared, image.pixels.data(), count * sizeof(uint16_t));
        return K3D_DisImage(window, window + DIS_STREAM_OFFSET, shared, image.nx, image.ny,
                            image.min, image.max, image.mean);
    }

    // Section z of wave w of window 21 as stored, with its stage position.
    struct Section {
        std::vector<uint16_t> pixels;
        double x = 0, y = 0, z = 0;
    };
    Section read_section(int z, int w, int nx, int ny) {
        Section s;
        s.pixels.resize(size_t(nx) * ny);
        EXPECT_EQ(IMPosnZWT(kReadStream, z, w, 0), 0);
        EXPECT_EQ(IMRdSec(kReadStream, s.pixels.data()), 0);
        EXPECT_EQ(IMRtExHdrValueZWT(kReadStream, z, w, 0, DIS_FLOAT_STAGE_X, &s.x), 0);
        EXPECT_EQ(IMRtExHdrValueZWT(kReadStream, z, w, 0, DIS_FLOAT_STAGE_Y, &s.y), 0);
        EXPECT_EQ(IMRtExHdrValueZWT(kReadStream, z, w, 0, DIS_FLOAT_STAGE_Z, &s.z), 0);
        return s;
    }
    void open_for_reading() {
        ASSERT_EQ(IMOpen(kReadStream, std::to_string(kWindow).c_str(), "ro"), 0);
        IMAlCon(kReadStream, 0);
    }
};

TEST_F(DataWindows, RampReadsBackFromWindow21WithItsStagePositionAndShows) {
    const Image image = ramp(512, 256, 100, 100);
    ASSERT_EQ(show(image, 1234.5f, -678.25f, 42.75f), 0);
    EXPECT_EQ(IWIsWinExist(kWindow), 1);
    EXPECT_EQ(giIsWinOpen[0], 1);
    EXPECT_EQ(*gfMin, image.min);
    EXPECT_EQ(*gfMax, image.max);

    open_for_reading();
    int nx = 0, ny = 0;
    ASSERT_EQ(IMRtXY(kReadStream, &nx, &ny), 0);
    EXPECT_EQ(nx, 512);
    EXPECT_EQ(ny, 256);
    int nz = 0, nw = 0, nt = 0, sequence = -1;
    ASSERT_EQ(IMRtZWT(kReadStream, &nz, &nw, &nt, &sequence), 0);
    EXPECT_EQ(nz, 10);
    EXPECT_EQ(nw, 3);
    EXPECT_EQ(nt, 1);
    EXPECT_EQ(sequence, 1);
    float spacing[3] = {0, 0, 0};
    ASSERT_EQ(IMRtDel(kReadStream, spacing), 0);
    EXPECT_FLOAT_EQ(spacing[0], 0.125f);
    EXPECT_FLOAT_EQ(spacing[2], 0.5f);

    const Section s = read_section(0, 0, 512, 256);
    EXPECT_TRUE(s.pixels == image.pixels);
    EXPECT_FLOAT_EQ(float(s.x), 1234.5f);
    EXPECT_FLOAT_EQ(float(s.y), -678.25f);
    EXPECT_FLOAT_EQ(float(s.z), 42.75f);
    IMClose(kReadStream);

    // The display shows the ramp in the wavelength's colour: dark at the
    // left, bright at the right, rising along the row.
    const ImageWindowRecord& rec = scb_->windows[kWindow];
    std::string problem;
    const bool shown = ct_test::wait_until(
        [&] {
            if (!rec.imageWindow) return false;
            const monitor_test::Rgb shot = screenshot(rec.imageWindow);
            if (shot.width < 64 || shot.height < 16) return false;
            const int row = shot.height / 2;
            int previous = -1, first = -1, last = -1;
            for (int x = 0; x < shot.width; ++x) {
                const uint8_t* p = shot.at(x, row);
                const int level = std::max({p[0], p[1], p[2]});
                if (level < previous) {
                    problem = "falls at column " + std::to_string(x);
                    return false;
                }
                previous = level;
                if (first < 0) first = level;
                last = level;
            }
            problem = "range " + std::to_string(first) + ".." + std::to_string(last);
            return first < 40 && last > 215;
        },
        20s);
    EXPECT_TRUE(shown) << problem;
}

// A new window's waves start at the current camera's range, not the
// 16-bit one: 0 .. 4095 for a 12-bit camera, mean at half of it.
TEST_F(DataWindows, ANewWindowsWavesSpanTheCurrentCamerasRange) {
    vSetImageFileCameraSource([](ImageFileCamera* c) {
        c->bits = 12;
        c->max_value = 4095;
        return 0;
    });
    const int opened = iOpenDisWindow(kWindow, kStream, 64, 32);
    vSetImageFileCameraSource(nullptr);
    ASSERT_EQ(opened, 0);
    open_for_reading();
    for (int w = 0; w < DIS_WINDOW_WAVES; ++w) {
        SCOPED_TRACE(w);
        float minimum = -1, maximum = -1, mean = -1;
        ASSERT_EQ(IMRtWavMMM(kReadStream, w, &minimum, &maximum, &mean), 0);
        EXPECT_EQ(minimum, 0.0f);
        EXPECT_EQ(maximum, 4095.0f);
        EXPECT_EQ(mean, 2047.5f);
    }
    IMClose(kReadStream);
}

TEST_F(DataWindows, ElevenImagesIntoDepthTenKeepEachSectionsPositionWithItsPixels) {
    constexpr int kNx = 64, kNy = 32;
    for (int i = 0; i < 11; ++i) {
        const Image image = ramp(kNx, kNy, 1000 * (i + 1), 1);
        ASSERT_EQ(show(image, 10.0f * i, -1.0f * i, 0.5f * i), 0) << "image " << i;
    }
    EXPECT_EQ(IWRtTopImgLoc(kStream, 0), 10);

    open_for_reading();
    // The oldest image left; the others in order, each with its position.
    for (int z = 0; z < 10; ++z) {
        const Section s = read_section(z, 0, kNx, kNy);
        const int image = s.pixels[0] / 1000 - 1;
        EXPECT_EQ(image, z + 1) << "section " << z;
        EXPECT_EQ(s.x, 10.0 * image) << "section " << z;
        EXPECT_EQ(s.y, -1.0 * image) << "section " << z;
        EXPECT_EQ(s.z, 0.5 * image) << "section " << z;
    }
    IMClose(kReadStream);

    // The display watch remembers where the shown section was taken.
    ASSERT_EQ(IWAlDisSec_ZWT(kStream, 3, 0, 0), 1);
    XEvent notice;
    std::memset(&notice, 0, sizeof notice);
    notice.type = ClientMessage;
    notice.xclient.format = 16;
    vSetDisWindowDisplayWatch(reinterpret_cast<void*>(intptr_t(kStream)), &notice);
    int stream = 0;
    float x = 0, y = 0, z = 0;
    ASSERT_EQ(iGetShownImagePosition(&stream, &x, &y, &z), 1);
    EXPECT_EQ(stream, kStream);
    EXPECT_EQ(x, 40.0f);
    EXPECT_EQ(y, -4.0f);
    EXPECT_EQ(z, 2.0f);
    // The window's deletion notice forgets it again, and the last image
    // whose pixels went with it.
    uint16_t last_image = 0;
    ccdstruct->gwLastPic = &last_image;
    notice.xclient.data.s[5] = DIS_NOTICE_DELETED;
    vSetDisWindowDisplayWatch(reinterpret_cast<void*>(intptr_t(kStream)), &notice);
    EXPECT_EQ(iGetShownImagePosition(&stream, &x, &y, &z), 0);
    EXPECT_EQ(ccdstruct->gwLastPic, nullptr);
}

TEST_F(DataWindows, ChannelsOfOneAcquisitionShareASectionAndFlatImagesScaleBelow) {
    constexpr int kNx = 32, kNy = 16;
    for (int acquisition = 0; acquisition < 2; ++acquisition)
        for (int wave = 0; wave < 3; ++wave) {
            *diswave = wave;
            Image image = ramp(kNx, kNy, 500, 0);  // flat 500
            ASSERT_EQ(show(image, 100.0f * acquisition + wave, 0, 0), 0);
        }
    open_for_reading();
    for (int acquisition = 0; acquisition < 2; ++acquisition)
        for (int wave = 0; wave < 3; ++wave) {
            const Section s = read_section(acquisition, wave, kNx, kNy);
            EXPECT_EQ(s.x, 100.0 * acquisition + wave) << acquisition << " " << wave;
        }
    IMClose(kReadStream);

    float scale[4] = {0, 0, 0, 0};
    ASSERT_EQ(IWRtSecScl(kStream, 1 * DIS_WINDOW_WAVES + 2, scale), 1);
    EXPECT_FLOAT_EQ(scale[0], 499.4f);
    EXPECT_FLOAT_EQ(scale[1], 500.0f);
    EXPECT_FLOAT_EQ(*gfDispSclMin, 499.4f);
}

// A scale change (a dragged histogram bar, the scale fields) goes to the
// shown section and to its wavelength, which the display draws it with; the
// other sections keep theirs.
TEST_F(DataWindows, ADisplayScaleChangeGoesToTheShownSectionAndItsWave) {
    const Image image = ramp(32, 16, 100, 10);
    ASSERT_EQ(show(image, 0, 0, 0), 0);
    ASSERT_EQ(show(image, 0, 0, 0), 0);  // shown: section 1 of wave 0
    float before[4] = {0, 0, 0, 0};
    ASSERT_EQ(IWRtSecScl(kStream, 0, before), 1);

    *gfDispSclMin = 150;
    *gfDispSclMax = 900;
    *gfDispSclExp = 0.5f;
    ASSERT_EQ(iChangeDisplayScale(1), 1);
    const float expected[4] = {150, 900, 0.5f, 0};
    float section[4] = {0, 0, 0, 0}, wave[4] = {0, 0, 0, 0}, first[4] = {0, 0, 0, 0};
    ASSERT_EQ(IWRtSecScl(kStream, 1 * DIS_WINDOW_WAVES, section), 1);
    ASSERT_EQ(IWRtScl(kStream, 0, wave), 1);
    ASSERT_EQ(IWRtSecScl(kStream, 0, first), 1);
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(section[i], expected[i]) << i;
        EXPECT_FLOAT_EQ(wave[i], expected[i]) << i;
        EXPECT_FLOAT_EQ(first[i], before[i]) << i;
    }
    // The display process drew all of it and still answers.
    EXPECT_EQ(IKDisplay(kWindow), 1);
}

int g_screen_updates = 0;

// Deferred, what follows the display request waits until it is asked for,
// once; otherwise it comes with the image.
TEST_F(DataWindows, AnImagesFollowUpWaitsWhileDeferredAndComesOnce) {
    static const char* const names[] = {"^UPDATEIMGSTATSGUI", nullptr};
    static const KeywordHandler handlers[] = {[](void*) { g_screen_updates++; }, nullptr};
    K3DRegisterKeywords(ccdstruct, names, handlers);
    g_screen_updates = 0;
    vDeferImageFollowUp(1);
    ASSERT_EQ(show(ramp(32, 16, 100, 10), 0, 0, 0), 0);
    EXPECT_EQ(g_screen_updates, 0);
    vRunOwedImageFollowUp();
    EXPECT_EQ(g_screen_updates, 1);
    vRunOwedImageFollowUp();
    EXPECT_EQ(g_screen_updates, 1);
    vDeferImageFollowUp(0);
    ASSERT_EQ(show(ramp(32, 16, 200, 10), 0, 0, 0), 0);
    EXPECT_EQ(g_screen_updates, 2);
    vRunOwedImageFollowUp();
    EXPECT_EQ(g_screen_updates, 2);
    vResetKeywordRegistry();
}

// ACTIVE OFF forbids closing the open data-collection windows; ON allows it
// again, but not while an experiment is paused.
TEST_F(DataWindows, ActiveSetsTheWindowsClosePermissionUnlessPaused) {
    ASSERT_EQ(show(ramp(32, 16, 100, 10), 0, 0, 0), 0);
    K3DRegisterMainKeywords();
    auto allowed = [] {
        int flag = -1;
        return IWGetConfigBoolean("^CT_WIN_21_ALLOW_CLOSE", &flag) == 1 ? flag : -1;
    };
    CCDSendCommand("ACTIVE OFF", 1);
    EXPECT_EQ(allowed(), 0);
    CCDSendCommand("ACTIVE ON", 1);
    EXPECT_EQ(allowed(), 1);

    MacroRunState* run = psMacroRunState();
    run->running = 1;
    run->paused = 1;
    CCDSendCommand("ACTIVE OFF", 1);
    CCDSendCommand("ACTIVE ON", 1);
    EXPECT_EQ(allowed(), 0);
    vResetMacroRunState();
    vResetKeywordRegistry();
}

TEST_F(DataWindows, AWindowClosedByHandReopensAndShutdownDeletesThemAll) {
    const Image image = ramp(32, 16, 100, 10);
    ASSERT_EQ(show(image, 1, 2, 3), 0);
    ASSERT_EQ(IWDeleteWin(kStream, 1), 1);
    ASSERT_EQ(IWIsWinExist(kWindow), 0);

    ASSERT_EQ(show(image, 4, 5, 6), 0);
    EXPECT_EQ(IWIsWinExist(kWindow), 1);
    ASSERT_EQ(show(image, 7, 8, 9, 22), 0);
    EXPECT_EQ(IWIsWinExist(22), 1);

    vDeleteDisWindows();
    EXPECT_EQ(IWIsWinExist(kWindow), 0);
    EXPECT_EQ(IWIsWinExist(22), 0);
    EXPECT_EQ(giIsWinOpen[0], 0);
    EXPECT_EQ(giIsWinOpen[1], 0);
}

}  // namespace
