// Window attributes in the shared record: refusal of invalid windows and
// values, colours, zoom steps and a scale bar that keeps its length across
// zoom, complex display, display scaling of one wavelength, statistics and
// pins by section address, and the requests that changes of a shown window
// send.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "../../session/tests/session_fixture.hpp"
#include "ct_test/xvfb.hpp"
#include "imwin/window_coords.h"
#include "request_recorder.hpp"

// Xlib last: its macros clash with the test framework.
#include <X11/Xutil.h>

namespace {

constexpr int kWindow = 3;

class WindowAttributes : public session_test::Session {
  protected:
    void SetUp() override {
        session_test::Session::SetUp();
        if (HasFatalFailure()) return;
        IW_imwin_ptr->workingUnitBytes = 1u << 20;
        IW_imwin_ptr->workingSetBytes = 4u << 20;
        IKInitImgMem();
        ASSERT_EQ(imwin::make_window_blocks(kWindow), 1);
        rec_ = &IW_imwin_ptr->windows[kWindow];
    }
    // Gives the window a geometry of its own and section entries for it.
    void shape(int nx, int ny, int nz, int waves, int times, int mode) {
        ImageFileHeader& h = rec_->info->header;
        h.nx = nx;
        h.ny = ny;
        h.sectionCount = nz * waves * times;
        h.waveCount = uint16_t(waves);
        h.timeCount16 = uint16_t(times);
        h.pixelMode = mode;
        h.imageSequence = 0;
        ASSERT_EQ(imwin::layout_window_sections(kWindow), 1);
    }
    WaveDisplayState& wave(int w) { return *rec_->waveState[w]; }

    ImageWindowRecord* rec_ = nullptr;
};

TEST_F(WindowAttributes, InvalidWindowsAreRefusedWithoutChange) {
    int codes[5] = {1, 2, 3, 4, 5};
    float scale[4] = {0, 1, 1, 0};
    int pair[2] = {0, 0};
    int a, b, c, d;
    char name[256];
    for (int w : {0, -4, 100, 150, 7}) {
        SCOPED_TRACE(w);
        EXPECT_EQ(IKRtColorMode(w), -1);
        EXPECT_EQ(IKAlColorMode(w, 0), -1);
        EXPECT_EQ(IKAlImgColor(w, codes), -1);
        EXPECT_EQ(IKAlGrColors(w, codes), -1);
        EXPECT_EQ(IKAlPsdGrColor(w, 1), -1);
        EXPECT_EQ(IKRtWinPos(w, &a, &b, &c, &d), -1);
        EXPECT_EQ(IKAlWinPos(w, 1, 1, 10, 10), -1);
        EXPECT_EQ(IKAlMulDis(w, 1, 1), -1);
        EXPECT_EQ(IKRtZoom(w), -1.0f);
        EXPECT_EQ(IKAlZoom(w, 2), -1);
        EXPECT_EQ(IKIncZoom(w), -1);
        EXPECT_EQ(IKAlScl(w, 0, scale), -1);
        EXPECT_EQ(IKAlStepAttr(w, pair), -1);
        EXPECT_EQ(IKIsWaveMap(w, 0), -1);
        EXPECT_EQ(IKMapWave(w, 0), -1);
        EXPECT_EQ(IKRtFilename(w, 0, name), -1);
        EXPECT_EQ(IKAlSclBar(w, 1), -1);
        EXPECT_EQ(IKAlComplexDis(w, 1), -1);
        EXPECT_EQ(IKLockSec_ZWT(w, 0, 0, 0), nullptr);
    }
    // The wave's graphics colour answers 0 rather than -1 for numbers that
    // are not below 1.
    EXPECT_EQ(IKRtWaveGrColor(0, 0), -1);
    EXPECT_EQ(IKRtWaveGrColor(-1, 0), -1);
    EXPECT_EQ(IKRtWaveGrColor(150, 0), 0);
    EXPECT_EQ(IKRtWaveGrColor(7, 0), 0);
    EXPECT_EQ(IKRtWaveGrColor(kWindow, 5), 0);
}

TEST_F(WindowAttributes, ColoursAreCheckedPerValue) {
    const int good[5] = {1, 2, 3, 4, 11};
    ASSERT_EQ(IKAlGrColors(kWindow, good), 1);
    const int one_bad[5] = {0, 0, 12, 0, 0};
    EXPECT_EQ(IKAlGrColors(kWindow, one_bad), -1);
    int got[5];
    ASSERT_EQ(IKRtGrColors(kWindow, got), 1);
    EXPECT_EQ(std::vector<int>(got, got + 5), std::vector<int>(good, good + 5));

    EXPECT_EQ(IKAlPsdGrColor(kWindow, 12), -1);
    EXPECT_EQ(IKAlPsdGrColor(kWindow, -1), -1);
    EXPECT_EQ(IKAlPsdGrColor(kWindow, 9), 1);
    EXPECT_EQ(IKRtPsdGrColor(kWindow), 9);
    // Colour mode 1 draws every wavelength's graphics in the one colour.
    rec_->colorMode = 1;
    EXPECT_EQ(IKRtWaveGrColor(kWindow, 4), 9);
    rec_->colorMode = 0;
    EXPECT_EQ(IKRtWaveGrColor(kWindow, 4), 11);

    // A code of 8 leaves its wavelength alone; the others still change.
    wave(2).mapped = 1;
    rec_->imageColor[2] = 4;
    const int codes[5] = {1, 7, 8, 0, 6};
    EXPECT_EQ(IKAlImgColor(kWindow, codes), -1);
    ASSERT_EQ(IKRtImgColor(kWindow, got), 1);
    EXPECT_EQ(std::vector<int>(got, got + 5), (std::vector<int>{1, 7, 4, 0, 6}));
    EXPECT_EQ(wave(0).mapped, 1);
    EXPECT_EQ(wave(1).mapped, 0);
    EXPECT_EQ(wave(2).mapped, 1);
    EXPECT_EQ(wave(3).mapped, 0);
    EXPECT_EQ(wave(4).mapped, 1);

    // A display of type 4 maps the wavelength but keeps its colour.
    IW_imwin_ptr->displayType = 4;
    const int green[5] = {2, 7, 4, 0, 6};
    EXPECT_EQ(IKAlImgColor(kWindow, green), 1);
    EXPECT_EQ(rec_->imageColor[0], 1);
    EXPECT_EQ(IKAlColorMode(kWindow, 0), -1);
    EXPECT_EQ(IKAlColorMode(kWindow, 3), 1);
    EXPECT_EQ(rec_->colorMode, 1);
}

TEST_F(WindowAttributes, ZoomStepsAndLimits) {
    struct Step {
        float from;
        int (*step)(int);
        float to;
    } steps[] = {
        {1, IKDecZoom, 0.5f},        {0.5f, IKDecZoom, 1 / 3.0f}, {0.5f, IKIncZoom, 1},
        {1 / 3.0f, IKIncZoom, 0.5f}, {1, IKIncZoom, 2},           {3, IKDecZoom, 2},
        {100, IKIncZoom, 100},    // 101 is refused
        {0.8f, IKIncZoom, 0.8f},  // the step up from k = 1 has no finite zoom
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.from);
        rec_->zoom = s.from;
        EXPECT_EQ(s.step(kWindow), 1);
        EXPECT_FLOAT_EQ(IKRtZoom(kWindow), s.to);
    }
    for (float refused : {0.0f, -1.0f, 100.5f, NAN}) {
        SCOPED_TRACE(refused);
        rec_->zoom = 4;
        EXPECT_EQ(IKAlZoom(kWindow, refused), -1);
        EXPECT_EQ(rec_->zoom, 4);
    }
    EXPECT_EQ(IKAlZoom(kWindow, 100), 1);

    // A smaller zoom clears the background; every wavelength redraws.
    rec_->clearBackground = 0;
    for (WaveDisplayState* state : rec_->waveState) state->redraw = 0;
    EXPECT_EQ(IKAlZoom(kWindow, 2), 1);
    EXPECT_EQ(rec_->clearBackground, 1);
    for (WaveDisplayState* state : rec_->waveState) EXPECT_EQ(state->redraw, 1);
    rec_->clearBackground = 0;
    EXPECT_EQ(IKAlZoom(kWindow, 3), 1);
    EXPECT_EQ(rec_->clearBackground, 0);
}

TEST_F(WindowAttributes, ScaleBarKeepsItsLengthAcrossZoom) {
    ImageFileHeader& h = rec_->info->header;
    h.xSampling = 64;
    h.xCell = 6.4f;  // 0.1 micrometre a pixel along x
    h.ySampling = 32;
    h.yCell = 8.0f;  // 0.25 along y
    rec_->zoom = 1;
    const int at[2] = {10, 20};
    ASSERT_EQ(IKAlSclBarAttr(kWindow, 3, 0, 2, at, 10.0f), 1);
    const float* line = static_cast<const float*>(rec_->scaleBar->line);
    auto pixels_x = [&] { return line[7] - line[4]; };  // x2 - x1
    auto pixels_y = [&] { return line[8] - line[5]; };  // y2 - y1
    EXPECT_FLOAT_EQ(pixels_x(), 100);
    EXPECT_FLOAT_EQ(pixels_y(), 0);

    for (auto change : {+[] { return IKAlZoom(kWindow, 2); }, +[] { return IKDecZoom(kWindow); },
                        +[] { return IKDecZoom(kWindow); }}) {
        ASSERT_EQ(change(), 1);
        int colour, vertical, width, position[2];
        float length;
        ASSERT_EQ(IKRtSclBarAttr(kWindow, &colour, &vertical, &length, &width, position), 1);
        SCOPED_TRACE(rec_->zoom);
        EXPECT_FLOAT_EQ(length, 10.0f);
        EXPECT_FLOAT_EQ(pixels_x(), 100 * rec_->zoom);
        EXPECT_EQ(colour, 3);
        EXPECT_EQ(width, 2);
        EXPECT_EQ(vertical, 0);
        EXPECT_EQ(position[0], 10);
        EXPECT_EQ(position[1], 20);
    }
    EXPECT_FLOAT_EQ(rec_->zoom, 0.5f);

    // Upright, the length runs along y with y's pixel size.
    ASSERT_EQ(IKAlSclBarAttr(kWindow, 1, 1, 1, at, 10.0f), 1);
    EXPECT_FLOAT_EQ(pixels_y(), 10 / 0.25f * 0.5f);
    EXPECT_FLOAT_EQ(pixels_x(), 0);
    ASSERT_EQ(IKAlZoom(kWindow, 4), 1);
    EXPECT_FLOAT_EQ(pixels_y(), 10 / 0.25f * 4);

    EXPECT_EQ(IKAlSclBar(kWindow, 1), 1);
    EXPECT_EQ(IKIsSclBarOn(kWindow), 1);
}

TEST_F(WindowAttributes, ComplexDisplayOnlyForComplexPixels) {
    shape(8, 8, 2, 1, 1, 6);
    EXPECT_EQ(IKAlComplexDis(kWindow, 2), -1);
    shape(8, 8, 2, 1, 1, 4);
    for (int s = 0; s < 2; ++s) rec_->sections[s]->bufferInFile = 1;
    rec_->complexDisplay = 1;
    EXPECT_EQ(IKAlComplexDis(kWindow, 1), 1);  // unchanged: buffers stay
    EXPECT_EQ(rec_->sections[0]->bufferInFile, 1);
    EXPECT_EQ(IKAlComplexDis(kWindow, 3), 1);
    EXPECT_EQ(IKRtComplexDis(kWindow), 3);
    EXPECT_EQ(rec_->sections[0]->bufferInFile, 0);
    EXPECT_EQ(rec_->sections[1]->bufferInFile, 0);
}

TEST_F(WindowAttributes, ScalingDropsOnlyThatWavelengthsBuffers) {
    shape(4, 4, 2, 2, 3, 6);
    for (int s = 0; s < 12; ++s) rec_->sections[s]->bufferInFile = 1;
    const float scale[4] = {100, 1100, 1.5f, 1};
    EXPECT_EQ(IKAlScl(kWindow, 5, scale), -1);
    EXPECT_EQ(IKAlScl(kWindow, -1, scale), -1);
    ASSERT_EQ(IKAlScl(kWindow, 1, scale), 1);
    float got[4];
    ASSERT_EQ(IKRtScl(kWindow, 1, got), 1);
    EXPECT_EQ(std::vector<float>(got, got + 4), std::vector<float>(scale, scale + 4));
    for (int t = 0; t < 3; ++t)
        for (int z = 0; z < 2; ++z)
            for (int w = 0; w < 2; ++w) {
                int s = -1;
                ASSERT_EQ(IKRtSecNum(kWindow, z, w, t, 0, &s), 1);
                EXPECT_EQ(rec_->sections[s]->bufferInFile, w == 1 ? 0 : 1)
                    << "z " << z << " w " << w << " t " << t;
            }

    // One section's own scaling.
    ASSERT_EQ(IKAlSecScl(kWindow, 0, scale), 1);
    EXPECT_EQ(rec_->sections[0]->bufferInFile, 0);
    ASSERT_EQ(IKRtSecScl(kWindow, 0, got), 1);
    EXPECT_EQ(got[1], 1100);
    EXPECT_EQ(IKAlSecScl(kWindow, 12, scale), -1);
}

// A header that grew past the section table (its creator asks for the new
// layout after writing it, and a display process that ended never makes
// it): scaling touches only the table's own sections, never what lies
// beyond its end.
TEST_F(WindowAttributes, ScalingAheadOfTheLayoutStaysInTheTable) {
    shape(4, 4, 2, 1, 1, 6);
    // What follows the two entries in memory: nodes that are not the window's.
    SectionNode stranger{};
    stranger.bufferInFile = 1;
    SectionNode** laid_out = rec_->sections;
    std::vector<SectionNode*> table(31, &stranger);
    table[0] = laid_out[0];
    table[1] = laid_out[1];
    table[30] = nullptr;
    rec_->sections = table.data();
    for (int s = 0; s < 2; ++s) rec_->sections[s]->bufferInFile = 1;
    ImageFileHeader& h = rec_->info->header;
    h.sectionCount = 30;
    h.waveCount = 3;

    const float scale[4] = {10, 20, 1, 0};
    float got[4] = {0, 0, 0, 0};
    EXPECT_EQ(IKAlScl(kWindow, 0, scale), 1);
    EXPECT_EQ(IKAlSecScl(kWindow, 12, scale), -1);
    EXPECT_EQ(IKRtSecScl(kWindow, 12, got), -1);
    EXPECT_EQ(IKAlSecScl(kWindow, 1, scale), 1);
    EXPECT_EQ(rec_->sections[0]->bufferInFile, 0);
    EXPECT_EQ(rec_->sections[1]->bufferInFile, 0);
    EXPECT_EQ(stranger.bufferInFile, 1);
    EXPECT_EQ(stranger.scale[1], 0);
    rec_->sections = laid_out;
}

TEST_F(WindowAttributes, StatisticsAndPinsBySectionAddress) {
    shape(4, 4, 3, 2, 1, 2);
    int s = -1;
    ASSERT_EQ(IKRtSecNum(kWindow, 2, 1, 0, 0, &s), 1);
    ASSERT_EQ(IKAlZWTMMM(kWindow, 2, 1, 0, -1.5f, 7.25f, 3.0f), 1);
    EXPECT_EQ(rec_->sections[s]->max, 7.25f);
    int bits[3];
    ASSERT_EQ(IKRtZWTPMMM(kWindow, 2, 1, 0, 0, &bits[0], &bits[1], &bits[2]), 1);
    float values[3];
    std::memcpy(values, bits, sizeof values);
    EXPECT_EQ(values[0], -1.5f);
    EXPECT_EQ(values[1], 7.25f);
    EXPECT_EQ(values[2], 3.0f);

    testing::internal::CaptureStderr();
    EXPECT_EQ(IKAlZWTMMM(kWindow, 3, 1, 0, 0, 0, 0), -1);
    EXPECT_EQ(IKRtZWTMMM(kWindow, 0, 2, 0, &bits[0], &bits[1], &bits[2]), -1);
    EXPECT_EQ(IKLockSec_ZWTP(kWindow, 0, 0, 0, 1), nullptr);
    EXPECT_EQ(IKUnlockSec_ZWT(kWindow, 0, 0, 1), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("invalid Z,W,T,P coordinate"), std::string::npos) << err;

    void* pixels = IKLockSec_ZWT(kWindow, 2, 1, 0);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(pixels, rec_->sections[s]->data);
    auto* node = static_cast<MemoryNode*>(rec_->sections[s]->imageNode);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->pinned, 1u);
    EXPECT_EQ(IKUnlockSec_ZWT(kWindow, 2, 1, 0), 1);
    EXPECT_EQ(node->pinned, 0u);
}

// Without the lock semaphore no section is pinned, and each form names
// itself in its failure line.
TEST_F(WindowAttributes, PinWithoutTheLockSemaphoreNamesItsForm) {
    shape(4, 4, 2, 1, 1, 2);
    const int semaphore = IW_imwin_ptr->lockSemId;
    IW_imwin_ptr->lockSemId = -1;
    struct Case {
        const char* form;
        void* (*pin)();
        const char* line;
    } cases[] = {
        {"by number", [] { return IKLockSec(kWindow, 1); }, "Failed to set IKLocSec lock.\n"},
        {"ZWTP", [] { return IKLockSec_ZWTP(kWindow, 1, 0, 0, 0); },
         "Failed to set IKLockSec_ZWT memory lock.\n"},
        {"ZWT", [] { return IKLockSec_ZWT(kWindow, 1, 0, 0); },
         "Failed to set IKLockSec_ZWT memory lock.\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.pin(), nullptr) << c.form;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << c.form;
    }
    IW_imwin_ptr->lockSemId = semaphore;
    auto* node = static_cast<MemoryNode*>(rec_->sections[1]->imageNode);
    EXPECT_TRUE(node == nullptr || node->pinned == 0u);
}

TEST_F(WindowAttributes, PlainValuesAndTheirRanges) {
    int pair[2] = {4, 2};
    EXPECT_EQ(IKAlStepAttr(kWindow, pair), -1);
    pair[0] = 3;
    EXPECT_EQ(IKAlStepAttr(kWindow, pair), 1);
    int got[2];
    ASSERT_EQ(IKRtStepAttr(kWindow, got), 1);
    EXPECT_EQ(got[0], 3);
    EXPECT_EQ(got[1], 2);

    EXPECT_EQ(IKAldisDelay(kWindow, -30), 1);
    EXPECT_EQ(IKRtDisDelay(kWindow), 0);

    // Offsets exist only for the window's wavelengths (one here).
    const int offset[2] = {-5, 9};
    EXPECT_EQ(IKAlDisOffset(kWindow, 1, offset), -1);
    EXPECT_EQ(IKAlDisOffset(kWindow, 0, offset), 1);
    ASSERT_EQ(IKRtDisOffset(kWindow, 0, got), 1);
    EXPECT_EQ(got[0], -5);
    EXPECT_EQ(got[1], 9);

    // Drawing area inside the frame, by border style.
    rec_->posX = 100;
    rec_->posY = 50;
    rec_->areaWidth = 300;
    rec_->areaHeight = 200;
    const struct {
        int style, x, y;
    } areas[] = {{0, 107, 57}, {1, 107, 57}, {2, 100, 50}, {5, -1, -1}};
    for (const auto& a : areas) {
        rec_->borderStyle = a.style;
        int x = -1, y = -1, w = 0, h = 0;
        ASSERT_EQ(IKRtDisArea(kWindow, &x, &y, &w, &h), 1);
        EXPECT_EQ(x, a.x) << "style " << a.style;
        EXPECT_EQ(y, a.y) << "style " << a.style;
        EXPECT_EQ(w, 300);
        EXPECT_EQ(h, 200);
    }

    // Position and size limits; nothing is stored when refused.
    const struct {
        int x, y, w, h;
    } refused[] = {
        {-1, 0, 10, 10}, {0, -1, 10, 10}, {0, 0, 1281, 10}, {0, 0, 10, 1025}, {0, 0, -1, 10}};
    for (const auto& r : refused) EXPECT_EQ(IKAlWinPos(kWindow, r.x, r.y, r.w, r.h), -1);
    EXPECT_EQ(rec_->posX, 100);
    EXPECT_EQ(rec_->geometryChanged, 0);
    EXPECT_EQ(IKAlMulDis(kWindow, -1, 2), -1);

    // File names: 255 characters kept, only the window's wavelengths.
    std::string long_name(300, 'n');
    char name[256];
    EXPECT_EQ(IKAlFilename(kWindow, 1, "other"), -1);
    IKAlFilename(kWindow, 0, long_name.c_str());  // the title request fails here
    ASSERT_EQ(IKRtFilename(kWindow, 0, name), 1);
    EXPECT_EQ(std::string(name), long_name.substr(0, 255));

    // Shown wavelengths: the current one in colour mode 1, else the mapped.
    rec_->info->header.waveCount = 3;
    rec_->colorMode = 1;
    rec_->currentWave = 2;
    int flags[5];
    ASSERT_EQ(IKRtDisWave(kWindow, flags), 1);
    EXPECT_EQ(std::vector<int>(flags, flags + 5), (std::vector<int>{0, 0, 1, 0, 0}));
    rec_->colorMode = 0;
    wave(0).mapped = 1;
    wave(1).mapped = 0;
    wave(2).mapped = 1;
    wave(3).mapped = 1;  // beyond the window's wavelengths
    ASSERT_EQ(IKRtDisWave(kWindow, flags), 1);
    EXPECT_EQ(std::vector<int>(flags, flags + 5), (std::vector<int>{1, 0, 1, 0, 0}));
    // Not on the display list: no wavelength counts as shown.
    EXPECT_EQ(IKIsWaveMap(kWindow, 0), 0);
    IW_imwin_ptr->displayListTop = kWindow;
    EXPECT_EQ(IKIsWaveMap(kWindow, 0), 1);
    EXPECT_EQ(IKIsWaveMap(kWindow, 3), 0);
}

using window_test::RequestRecorder;

TEST_F(WindowAttributes, ShownWindowGetsTheRequestsOfItsChanges) {
    ct_test::Xvfb server;
    ASSERT_TRUE(server.running()) << server.error();
    RequestRecorder recorder(kWindow);
    ASSERT_TRUE(recorder.ready());

    // Not mapped: geometry only redraws, the colour mode sends nothing.
    EXPECT_EQ(IKAlWinPos(kWindow, 10, 20, 300, 200), 1);
    EXPECT_EQ(rec_->geometryChanged, 1);
    EXPECT_EQ(IKAlColorMode(kWindow, 0), 1);
    EXPECT_EQ(recorder.codes(), std::vector<int>{1});

    IW_imwin_ptr->displayListTop = kWindow;
    recorder.clear();
    EXPECT_EQ(IKAlWinPos(kWindow, 11, 21, 300, 200), 1);
    EXPECT_EQ(IKAlMulDis(kWindow, 2, 1), 1);
    EXPECT_EQ(IKAlColorMode(kWindow, 1), 1);
    EXPECT_EQ(IKAlColorMode(kWindow, 7), 1);  // already 1: nothing sent
    EXPECT_EQ(IKAlColorMode(kWindow, 0), 1);
    EXPECT_EQ(recorder.codes(), (std::vector<int>{13, 1, 13, 1, 22, 22}));
    EXPECT_EQ(recorder.at(0).argument, -1);
    EXPECT_EQ(recorder.at(4).word1, 1);
    EXPECT_EQ(recorder.at(5).word1, 0);

    // Wavelength maps redraw only with displayImage set.
    rec_->info->header.waveCount = 2;
    rec_->imageColor[1] = 0;
    recorder.clear();
    EXPECT_EQ(IKMapWave(kWindow, 1), -1);  // no colour
    rec_->imageColor[1] = 2;
    EXPECT_EQ(IKMapWave(kWindow, 1), 1);
    EXPECT_EQ(recorder.count(), 0);
    rec_->displayImage = 1;
    EXPECT_EQ(IKUnmapWave(kWindow, 1), 1);
    EXPECT_EQ(IKUnmapWave(kWindow, 1), -1);  // not shown any more
    EXPECT_EQ(IKMapWave(kWindow, 1), 1);
    EXPECT_EQ(recorder.codes(), (std::vector<int>{6, 1, 1}));
    EXPECT_EQ(recorder.at(0).argument, -1);

    // The title follows file name 0 only.
    recorder.clear();
    EXPECT_EQ(IKAlFilename(kWindow, 0, "cells.dv"), 1);
    EXPECT_EQ(IKAlFilename(kWindow, 1, "cells_w2.dv"), 1);
    EXPECT_EQ(recorder.codes(), std::vector<int>{7});

    // Without its display process the change holds but reports -1.
    recorder.clear();
    rec_->monitorPid = 0;
    EXPECT_EQ(IKAlMulDis(kWindow, 1, 1), -1);
    EXPECT_EQ(rec_->tileColumns, 1);  // stored all the same
    rec_->monitorPid = recorder.pid();
}

TEST_F(WindowAttributes, XColoursAndDialogsOfTheWindow) {
    ct_test::Xvfb server;
    ASSERT_TRUE(server.running()) << server.error();
    Display* own = XOpenDisplay(server.display().c_str());
    ASSERT_NE(own, nullptr);
    Window root = DefaultRootWindow(own);
    Window shell = XCreateSimpleWindow(own, root, 0, 0, 10, 10, 0, 0, 0);
    Window overlay = XCreateSimpleWindow(own, shell, 0, 0, 10, 10, 0, 0, 0);
    Window dialog = XCreateSimpleWindow(own, root, 0, 0, 10, 10, 0, 0, 0);
    XSync(own, False);
    rec_->shellWindow = shell;
    rec_->overlayWindow = overlay;

    int colours[12];
    ASSERT_EQ(IKAllocTrueColor(kWindow, colours), 1);
    EXPECT_EQ(colours[0], 0x000000);  // Black
    EXPECT_EQ(colours[1], 0x0000ff);  // Red in the low byte
    EXPECT_EQ(colours[4], 0xff0000);  // Blue in the third
    EXPECT_EQ(colours[7], 0xffffff);  // White

    EXPECT_NE(IKAttachDialogToWindow(kWindow, dialog), -1);
    Window owner = 0;
    ASSERT_TRUE(XGetTransientForHint(own, dialog, &owner));
    EXPECT_EQ(owner, shell);
    EXPECT_EQ(IKAttachDialogToWindow(0, dialog), -1);
    XCloseDisplay(own);
}

}  // namespace
