// Section numbering and the shown section of a window, image stepping,
// data / window / stage coordinates, X events of image windows and the text
// measures of a window's font.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../../session/tests/session_fixture.hpp"
#include "ct_test/xvfb.hpp"
#include "imwin/imwin.h"
#include "imwin/window.h"
#include "imwin/window_coords.h"

// After gtest, whose names the X macros would clash with.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

// Tests that open a stream name this window as the text "6", and the expected messages and X event
// results also spell out 6, so those literals have to change together with this constant. Its
// neighbour, kWindow + 1, is left unmade by the tests that use it as a window that does not exist.
constexpr int kWindow = 6;

// A window as window 0's display process makes it, given a geometry.
class WindowCoords : public session_test::Session {
  protected:
    void SetUp() override {
        Session::SetUp();
        // A failed ASSERT in the base SetUp leaves just that function, so without this check the
        // lines below would go on with a session that may not have come up.
        if (HasFatalFailure()) return;
        // Both sizes, 1 MiB and 8 MiB, are stored before IKInitImgMem runs and not changed
        // afterwards.
        IW_imwin_ptr->workingUnitBytes = 1u << 20;
        IW_imwin_ptr->workingSetBytes = 8u << 20;
        IKInitImgMem();
    }

    // Z has no field of its own here: it goes in through sectionCount, so 60 sections with 2
    // wavelengths and 3 time points stand for 10 in Z. The header is filled in before
    // layout_window_sections is called, since the layout is made for that geometry. The checks are
    // EXPECT and not ASSERT because a function that returns a value cannot use ASSERT; a failure
    // is therefore recorded and the record is still returned.
    ImageWindowRecord& make(int nx, int ny, int nz, int nw, int nt, int sequence,
                            int window = kWindow) {
        ImageWindowRecord& rec = IW_imwin_ptr->windows[window];
        EXPECT_EQ(imwin::make_window_blocks(window), 1);
        rec.monitorReady = 1;
        ImageFileHeader& h = rec.info->header;
        h.fileId = IM_FILE_ID;
        h.nx = nx;
        h.ny = ny;
        h.sectionCount = nz * nw * nt;
        h.waveCount = uint16_t(nw);
        h.timeCount16 = uint16_t(nt);
        h.imageSequence = int16_t(sequence);
        h.pixelMode = 6;
        EXPECT_EQ(imwin::layout_window_sections(window), 1);
        return rec;
    }
    // Returns a reference into the shared record, so a test can place a wavelength directly,
    // without the range checks of the setters.
    WaveDisplayState& wave(int w, int window = kWindow) {
        return *IW_imwin_ptr->windows[window].waveState[w];
    }
};

TEST_F(WindowCoords, SectionNumbersFollowTheImageSequence) {
    make(8, 8, 10, 2, 3, 2);  // ZWTP
    int section = -1;
    // With Z fastest, then wavelength, then time, the number is 3 + 10 * (1 + 2 * 2) = 53. Storing
    // 53 as the shown section below has to give the same four coordinates back.
    ASSERT_EQ(IKRtSecNum(kWindow, 3, 1, 2, 0, &section), 1);
    EXPECT_EQ(section, 53);
    ASSERT_EQ(IKAlDisSec(kWindow, 53), 1);
    int z = -1, w = -1, t = -1, p = -1;
    ASSERT_EQ(IKRtDisSec_ZWTP(kWindow, &z, &w, &t, &p), 1);
    EXPECT_EQ(z, 3);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(t, 2);
    EXPECT_EQ(p, 0);
    EXPECT_EQ(IKRtDisSec(kWindow), 53);

    // Other orders: the first letter varies fastest.
    const struct {
        int sequence;
        int section;  // of (z 3, w 1, t 2)
    } orders[] = {
        {0, 3 + 10 * (2 + 3 * 1)},            // ZTWP
        {1, 1 + 2 * (3 + 10 * 2)},            // WZTP
        {13, 2 + 3 * (1 + 2 * (0 + 1 * 3))},  // TWPZ
    };
    // The order is changed in the header alone, with no new layout, so IKRtSecNum has to read it
    // on each call. The expected numbers work out to 53, 47 and 23.
    for (const auto& o : orders) {
        IW_imwin_ptr->windows[kWindow].info->header.imageSequence = int16_t(o.sequence);
        ASSERT_EQ(IKRtSecNum(kWindow, 3, 1, 2, 0, &section), 1) << o.sequence;
        EXPECT_EQ(section, o.section) << o.sequence;
    }
}

// Goes round in a circle for orders 0 to 14: section number to shown place, place to coordinates,
// coordinates back to a number. If each of the 24 numbers comes out exactly once, no two sections
// share coordinates and none is left out.
TEST_F(WindowCoords, EveryOrderNumbersEachSectionOnceBothWays) {
    ImageWindowRecord& rec = make(4, 4, 3, 2, 2, 0);
    rec.info->panels = 2;
    // The count grows along with the panels, so that 24 sections over 2 wavelengths, 2 time points
    // and 2 panels still leave 3 in Z.
    rec.info->header.sectionCount = 3 * 2 * 2 * 2;
    for (int sequence = 0; sequence <= 14; ++sequence) {
        rec.info->header.imageSequence = int16_t(sequence);
        std::vector<int> seen(24, 0);
        for (int s = 0; s < 24; ++s) {
            ASSERT_EQ(IKAlDisSec(kWindow, s), 1);
            EXPECT_EQ(IKRtDisSec(kWindow), s) << "order " << sequence;
            int z, w, t, p;
            IKRtDisSec_ZWTP(kWindow, &z, &w, &t, &p);
            int number = -1;
            // This has to be an ASSERT, because the number is used as an index into seen on the
            // next line.
            ASSERT_EQ(IKRtSecNum(kWindow, z, w, t, p, &number), 1);
            ++seen[size_t(number)];
        }
        EXPECT_EQ(seen, std::vector<int>(24, 1)) << "order " << sequence;
    }
}

TEST_F(WindowCoords, SectionNumberRefusesCoordinatesOutsideTheWindow) {
    make(8, 8, 10, 2, 3, 2);
    // The 99 is a marker: a refused call must overwrite it with 0, not leave it as it was.
    int section = 99;
    testing::internal::CaptureStderr();
    // Wavelength 2 is the first one outside a window that has wavelengths 0 and 1.
    EXPECT_EQ(IKRtSecNum(kWindow, 3, 2, 0, 0, &section), -1);
    std::string message = testing::internal::GetCapturedStderr();
    // The text is searched for and not compared whole, because the message has a prefix that ends
    // in "]" and is not part of this check. The second line of the message lists the extents in Z,
    // W, T, P order.
    EXPECT_NE(message.find("] IKRtSecNum 6: invalid Z,W,T,P coordinate.\nRequested 3 2 0 0, "
                           "Window has 10 2 3 1.\n"),
              std::string::npos)
        << message;
    EXPECT_EQ(section, 0);

    section = 99;
    // 15 is one past the last order that the round trip above goes through.
    IW_imwin_ptr->windows[kWindow].info->header.imageSequence = 15;
    testing::internal::CaptureStderr();
    EXPECT_EQ(IKRtSecNum(kWindow, 0, 0, 0, 0, &section), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "IKRtSecNum 6: invalid image sequence 15\n");
    EXPECT_EQ(section, 0);
    // An unknown order shows section 0's place.
    ASSERT_EQ(IKAlDisSec(kWindow, 5), 1);
    int z, w, t, p;
    IKRtDisSec_ZWTP(kWindow, &z, &w, &t, &p);
    EXPECT_EQ(z + w + t + p, 0);

    section = 99;
    EXPECT_EQ(IKRtSecNum(kWindow + 1, 0, 0, 0, 0, &section), -1);  // no such window
    EXPECT_EQ(section, 0);
}

TEST_F(WindowCoords, ShownSectionSettersRefuseBadValues) {
    make(8, 8, 10, 2, 3, 2);
    // The window has 10 * 2 * 3 = 60 sections, so 0 to 59 are valid and the two calls here step
    // just outside either end.
    EXPECT_EQ(IKAlDisSec(kWindow, -1), -1);
    EXPECT_EQ(IKAlDisSec(kWindow, 60), -1);
    EXPECT_EQ(IKAlDisSec_ZWTP(kWindow, 1, 5, 0, 0), -1);
    EXPECT_EQ(IKAlDisSec_ZWTP(kWindow, -1, 0, 0, 0), -1);
    // Setting by coordinates also makes wavelength 1 the current one, while Z and time go into
    // that wavelength's own state. The checks below look at both places.
    EXPECT_EQ(IKAlDisSec_ZWT(kWindow, 4, 1, 2), 1);
    int w = -1;
    // Coordinates the caller does not want may be passed as null.
    EXPECT_EQ(IKRtDisSec_ZWT(kWindow, nullptr, &w, nullptr), 1);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(wave(1).shownZ, 4);
    EXPECT_EQ(wave(1).shownT, 2);
    EXPECT_EQ(IKAlDisSec(0, 1), -1);
    EXPECT_EQ(IKRtDisSec(kWindow + 1), -1);
}

// One row of the stepping table. Step mode 0 runs through Z and carries into time, 1 moves in Z
// alone and 2 in time alone. The count matters for next and previous; first and last take none.
struct StepCase {
    const char* name;
    int step_mode;
    int z, t;   // shown before
    char step;  // n next, p previous, f first, l last
    int count;
    int expected_z, expected_t;
};

// With 5 in Z and 3 time points the last image is Z 4, time 2. In mode 0 a step from Z 4, time 0
// carries to Z 0, time 1, and a step back from Z 0, time 2 borrows to Z 4, time 1. In mode 2 a
// step of 2 from time 1 would reach 3, so the time stays at 1 and does not stop at 2. A negative
// count moves nothing.
TEST_F(WindowCoords, StepsFollowTheStepMode) {
    make(4, 4, 5, 1, 3, 2);  // nz 5, nt 3
    const StepCase cases[] = {
        {"Z then time: into the next time point", 0, 4, 0, 'n', 1, 0, 1},
        {"Z then time: at the very end", 0, 4, 2, 'n', 1, 4, 2},
        {"Z then time: within Z", 0, 1, 1, 'n', 2, 3, 1},
        {"Z then time: back into the last Z", 0, 0, 2, 'p', 1, 4, 1},
        {"Z then time: at the very start", 0, 0, 0, 'p', 1, 0, 0},
        {"Z only: stops at the last Z", 1, 4, 0, 'n', 1, 4, 0},
        {"Z only: back", 1, 3, 1, 'p', 3, 0, 1},
        {"time only: next", 2, 2, 0, 'n', 2, 2, 2},
        {"time only: too far", 2, 2, 1, 'n', 2, 2, 1},
        {"time only: back", 2, 2, 2, 'p', 1, 2, 1},
        {"first of both", 0, 3, 2, 'f', 0, 0, 0},
        {"first Z", 1, 3, 2, 'f', 0, 0, 2},
        {"first time point", 2, 3, 2, 'f', 0, 3, 0},
        {"last of both", 0, 1, 1, 'l', 0, 4, 2},
        {"last Z", 1, 1, 1, 'l', 0, 4, 1},
        {"last time point", 2, 1, 1, 'l', 0, 1, 2},
        {"negative count", 0, 2, 1, 'n', -1, 2, 1},
    };
    ImageWindowRecord& rec = IW_imwin_ptr->windows[kWindow];
    for (const StepCase& c : cases) {
        rec.stepMode = c.step_mode;
        rec.currentWave = 0;
        // The starting place is written straight into the state, so no case depends on where the
        // one before it ended.
        wave(0).shownZ = c.z;
        wave(0).shownT = c.t;
        int rc = c.step == 'n'   ? IKNextImage(kWindow, 0, c.count)
                 : c.step == 'p' ? IKPrevImage(kWindow, 0, c.count)
                 : c.step == 'f' ? IKFirstImage(kWindow, 0)
                                 : IKLastImage(kWindow, 0);
        // A step that cannot move still answers 1; -1 is for a bad window or wavelength, as
        // checked at the end.
        EXPECT_EQ(rc, 1) << c.name;
        EXPECT_EQ(wave(0).shownZ, c.expected_z) << c.name;
        EXPECT_EQ(wave(0).shownT, c.expected_t) << c.name;
    }

    // The first image of both also goes back to wavelength 0.
    rec.stepMode = 0;
    // Makes wavelength 1 current and puts it away from the start, so that both the return to
    // wavelength 0 and the reset of Z can be seen.
    ASSERT_EQ(IKAlDisSec_ZWT(kWindow, 2, 1, 1), 1);
    ASSERT_EQ(rec.currentWave, 1);
    IKFirstImage(kWindow, 1);
    EXPECT_EQ(rec.currentWave, 0);
    EXPECT_EQ(wave(1).shownZ, 0);

    EXPECT_EQ(IKNextImage(0, 0, 1), -1);
    EXPECT_EQ(IKNextImage(kWindow, 5, 1), -1);
}

// Mode 3 is outside the three modes of the table above. The calls still return 1, so the line on
// standard output is the one sign of the problem. It is compared whole, and it names the IW form
// although the IK form was called.
TEST_F(WindowCoords, UnknownStepModeChangesNothing) {
    ImageWindowRecord& rec = make(4, 4, 5, 1, 3, 2);
    rec.stepMode = 3;
    wave(0).shownZ = 2;
    wave(0).shownT = 1;
    // The lambdas capture nothing and so convert to one plain function pointer type, which lets
    // calls with different argument lists share a table.
    const struct {
        int (*step)(int);
        const char* line;
    } cases[] = {
        {[](int w) { return IKNextImage(w, 0, 1); }, "IW_ERROR : IWNextImageTimes \n"},
        {[](int w) { return IKPrevImage(w, 0, 1); }, "IW_ERROR : IWPrevImageTimes \n"},
        {[](int w) { return IKFirstImage(w, 0); }, "IW_ERROR : IWFirstImage \n"},
        {[](int w) { return IKLastImage(w, 0); }, "IW_ERROR : IWLastImage \n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.step(kWindow), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        EXPECT_EQ(wave(0).shownZ, 2);
        EXPECT_EQ(wave(0).shownT, 1);
    }
}

TEST_F(WindowCoords, DataAndWindowPointsFollowZoomOffsetsAndTiles) {
    ImageWindowRecord& rec = make(64, 48, 1, 1, 1, 0);
    rec.areaWidth = 200;
    rec.areaHeight = 100;
    // The data centre lands on the tile centre and comes back, at any zoom.
    for (float zoom : {1.0f, 2.0f, 0.5f, 1.0f / 3.0f}) {
        rec.zoom = zoom;
        for (auto offset : {std::pair{0, 0}, std::pair{5, -7}}) {
            wave(0).offsetX = offset.first;
            wave(0).offsetY = offset.second;
            // A display offset moves the data point that lies under the tile centre: with (5, -7)
            // it is (37, 17) in place of (32, 24).
            const int centre[2] = {32 + offset.first, 24 + offset.second};
            int window_point[2] = {-1, -1}, back[2] = {-1, -1};
            ASSERT_EQ(IKDataToWin(kWindow, 0, window_point, centre, 1), 1);
            EXPECT_EQ(window_point[0], 100) << zoom;
            EXPECT_EQ(window_point[1], 50) << zoom;
            ASSERT_EQ(IKWinToData(kWindow, 0, window_point, back, 1), 1);
            EXPECT_EQ(back[0], centre[0]) << zoom;
            EXPECT_EQ(back[1], centre[1]) << zoom;
        }
    }

    // Zoom 2: data (40, 20) is 8 right of and 4 above the centre's row.
    rec.zoom = 2;
    wave(0).offsetX = wave(0).offsetY = 0;
    const int data[4] = {40, 20, 0, 0};
    int points[4];
    // The last argument counts points, not integers, so 2 covers four values. The first point
    // gives 100 + (40 - 32) * 2 = 116 and 50 + (20 - 24) * 2 = 42, the second 100 - 64 = 36 and 50
    // - 48 = 2.
    ASSERT_EQ(IKDataToWin(kWindow, 0, points, data, 2), 1);
    EXPECT_EQ(points[0], 116);
    EXPECT_EQ(points[1], 42);
    EXPECT_EQ(points[2], 36);
    EXPECT_EQ(points[3], 2);

    // With 2 x 1 tiles a point maps alike in each tile.
    rec.zoom = 1;
    rec.tileColumns = 2;
    rec.tileRows = 1;
    // Two columns in an area of 200 make tiles 100 wide with their centre at 50. Both 30 and 130
    // lie 20 left of their own tile's centre, which is data x 12.
    const int left_and_right[4] = {30, 40, 130, 40};
    int in_data[4];
    ASSERT_EQ(IKWinToData(kWindow, 0, left_and_right, in_data, 2), 1);
    EXPECT_EQ(in_data[0], 32 - 20);
    EXPECT_EQ(in_data[0], in_data[2]);
    EXPECT_EQ(in_data[1], in_data[3]);

    // Zero points is a valid request, unlike a wavelength out of range or a window that was not
    // made.
    EXPECT_EQ(IKDataToWin(kWindow, 0, points, data, 0), 1);
    EXPECT_EQ(IKDataToWin(kWindow, 5, points, data, 1), -1);
    EXPECT_EQ(IKWinToData(kWindow + 1, 0, points, in_data, 1), -1);
}

// Area and zoom are what the conversions divide by, and both are zero here. The calls have to come
// back with 1; the coordinates they produce are not checked.
TEST_F(WindowCoords, AreaNotLaidOutYetDividesNothingByZero) {
    ImageWindowRecord& rec = make(64, 48, 1, 1, 1, 0);
    rec.areaWidth = 0;
    rec.areaHeight = 0;
    rec.zoom = 0;
    const int point[2] = {10, 10};
    int data[2];
    EXPECT_EQ(IKWinToData(kWindow, 0, point, data, 1), 1);
    XEvent event{};
    event.xbutton.type = ButtonPress;
    float at[3];
    // The time and wavelength results may be null.
    EXPECT_EQ(IKXEvtToData(kWindow, 0, &event, at, nullptr, nullptr), 1);
}

// Builds a button press with all other fields zero. The position counts from the top left corner
// of the X window, with y downwards. Tests that name the image window themselves pass 0 as X
// window; the lookup by event needs a real match.
XEvent click(unsigned long x_window, int x, int y) {
    XEvent event{};
    event.xbutton.type = ButtonPress;
    event.xbutton.window = x_window;
    event.xbutton.x = x;
    event.xbutton.y = y;
    return event;
}

// The tile under the pointer decides the wavelength, not the one passed in, and Z and time then
// come from that wavelength's own state. Here x 150 falls 50 into the second tile, and y 30 is 99
// - 30 = 69 up from the bottom, which gives data (31, 42).
TEST_F(WindowCoords, ClickInATileOfWavelengthsReportsItsWavelength) {
    ImageWindowRecord& rec = make(64, 48, 4, 2, 3, 2);
    rec.areaWidth = 200;
    rec.areaHeight = 100;
    rec.tileColumns = 2;
    rec.tileRows = 1;
    rec.multiDisplayStyle = 3;
    wave(1).shownZ = 2;
    wave(1).shownT = 1;
    XEvent event = click(0, 150, 30);
    float data[3] = {};
    int time = -1, shown_wave = -1;
    ASSERT_EQ(IKXEvtToData(kWindow, 0, &event, data, &time, &shown_wave), 1);
    EXPECT_EQ(shown_wave, 1);
    EXPECT_EQ(time, 1);
    EXPECT_EQ(data[2], 2.0f);
    // 50 right of the tile's left edge, 69 up from the bottom, tile 100 x 100.
    EXPECT_FLOAT_EQ(data[0], 32 + (50 - 50) - 1);
    EXPECT_FLOAT_EQ(data[1], 24 + (69 - 50) - 1);

    // Asks with wavelength 1 but clicks in the first tile, so the answer has to be 0.
    event = click(0, 20, 30);
    ASSERT_EQ(IKXEvtToData(kWindow, 1, &event, data, &time, &shown_wave), 1);
    EXPECT_EQ(shown_wave, 0);

    // Four tiles for two wavelengths: the third shows none, the last the
    // current wavelength.
    rec.tileColumns = 4;
    rec.currentWave = 1;
    event = click(0, 120, 30);
    EXPECT_EQ(IKXEvtToData(kWindow, 0, &event, data, &time, &shown_wave), -1);
    event = click(0, 170, 30);
    ASSERT_EQ(IKXEvtToData(kWindow, 0, &event, data, &time, &shown_wave), 1);
    EXPECT_EQ(shown_wave, 1);
}

// The area is cut into four tiles of 100 x 100, and the click falls in the left column of the
// second row. Counted along the rows that is tile 1 * 2 + 0 = 2, counted down the columns 0 * 2 +
// 1 = 1.
TEST_F(WindowCoords, TilesOfZSectionsAndTimePoints) {
    ImageWindowRecord& rec = make(64, 48, 4, 1, 3, 2);
    rec.areaWidth = 200;
    rec.areaHeight = 200;
    rec.tileColumns = 2;
    rec.tileRows = 2;
    wave(0).shownZ = 1;
    wave(0).shownT = 0;
    XEvent lower_left = click(0, 10, 150);
    float data[3];
    int time = -1, shown_wave = -1;
    // Along the rows tile 2, down the columns tile 1.
    rec.multiDisplayStyle = 1;
    // Style 1 lays out Z sections from the shown one on: 1 + 2 = 3 here, and 1 + 1 = 2 once the
    // order is changed below.
    ASSERT_EQ(IKXEvtToData(kWindow, 0, &lower_left, data, &time, &shown_wave), 1);
    EXPECT_EQ(data[2], 3.0f);
    EXPECT_EQ(time, 0);
    rec.multiDisplayOrder = 1;
    ASSERT_EQ(IKXEvtToData(kWindow, 0, &lower_left, data, &time, &shown_wave), 1);
    EXPECT_EQ(data[2], 2.0f);
    // Style 0 lays out time points. The column order is still set, so tile 1 is time 0 + 1 while Z
    // stays at the shown 1.
    rec.multiDisplayStyle = 0;
    ASSERT_EQ(IKXEvtToData(kWindow, 0, &lower_left, data, &time, &shown_wave), 1);
    EXPECT_EQ(data[2], 1.0f);
    EXPECT_EQ(time, 1);
    EXPECT_EQ(shown_wave, 0);
}

// Pixel size is cell over sampling: 0.1, 0.2 and 0.5. The point (10, 20) in section 1 then lies at
// 101, -46 and 9, where Z counts from zSectionOffset: 0.5 * (1 + 3) + 7.
TEST_F(WindowCoords, StagePositionFromCellSamplingAndOrigin) {
    ImageWindowRecord& rec = make(64, 48, 4, 1, 1, 0);
    ImageFileHeader& h = rec.info->header;
    h.xCell = 6.4f;
    h.xSampling = 64;
    h.yCell = 9.6f;
    h.ySampling = 48;
    h.zCell = 2.0f;
    h.zSampling = 4;
    h.x0 = 100;
    h.y0 = -50;
    h.z0 = 7;
    rec.zSectionOffset = 3;
    float position[3];
    ASSERT_EQ(IKDataToLVPos(kWindow, position, 10, 20, 1), 1);
    EXPECT_FLOAT_EQ(position[0], 0.1f * 10 + 100);
    EXPECT_FLOAT_EQ(position[1], 0.2f * 20 - 50);
    EXPECT_FLOAT_EQ(position[2], 0.5f * (1 + 3) + 7);
    EXPECT_EQ(IKDataToLVPos(0, position, 1, 1, 1), -1);

    // The by-reference twin takes the point first.
    int stream = 2;
    ASSERT_EQ(IMOpen(stream, "6", "old"), 0);
    // This form takes the address of each value and, unlike IKDataToLVPos, has the result last.
    float x = 10, y = 20, z = 1, out[3] = {};
    ASSERT_EQ(iwdatatolvpos_(&stream, &x, &y, &z, out), 1);
    EXPECT_FLOAT_EQ(out[0], position[0]);
    EXPECT_FLOAT_EQ(out[2], position[2]);
    IMClose(stream);
}

// The IW forms take a stream where the IK forms take a window. Opening the stream on "6" ties the
// two together, so the numbers match those of the window itself: 53 for (3, 1, 2), and 10 * (1 + 2
// * 2) = 50 for Z 0.
TEST_F(WindowCoords, StreamFormsReachTheWindowBehindTheStream) {
    make(8, 8, 10, 2, 3, 2);
    int stream = 3;
    ASSERT_EQ(IMOpen(stream, "6", "old"), 0);
    EXPECT_EQ(IWAlDisSec_ZWT(stream, 3, 1, 2), 1);
    EXPECT_EQ(IWRtDisSec(stream), 53);
    int z = 0, w = 1, t = 2, p = 0, section = -1;
    EXPECT_EQ(iwrtsecnum_(&stream, &z, &w, &t, &p, &section), 1);
    EXPECT_EQ(section, 50);
    int number = 20;
    EXPECT_EQ(iwaldissec_(&stream, &number), 1);
    EXPECT_EQ(iwrtdissec_(&stream), 20);
    IMClose(stream);
    // A stream that is not open on a window reaches no window.
    EXPECT_EQ(IWRtDisSec(stream), -1);
    EXPECT_EQ(IWNextImage(-1, 0, 1), -1);
}

// The X window ids are plain numbers put into the records, so no X server is needed. An event
// counts when its id belongs to a window on the display list, and the overlay's id serves as well
// as the image's.
TEST_F(WindowCoords, EventsBelongToShownWindowsOfTheirXWindow) {
    ImageWindowRecord& shown = make(64, 48, 1, 1, 1, 0, 6);
    ImageWindowRecord& hidden = make(64, 48, 1, 1, 1, 0, 7);
    for (ImageWindowRecord* rec : {&shown, &hidden}) {
        rec->areaWidth = 64;
        rec->areaHeight = 48;
    }
    shown.imageWindow = 0x400001;
    shown.overlayWindow = 0x400002;
    hidden.imageWindow = 0x500001;
    // Window 6 alone on the display list.
    SessionControlBlock* scb = IW_imwin_ptr;
    // A list of one entry has the same window as top and last and a count of 1; the three fields
    // are set together so that they agree.
    scb->displayListTop = scb->displayListLast = 6;
    scb->displayedCount = 1;

    XEvent on_overlay = click(0x400002, 10, 10);
    int window = -1, shown_wave = -1, time = -1;
    float data[3] = {};
    EXPECT_EQ(IWGetButPressInfo(&on_overlay, &window, data, &shown_wave, &time), 1);
    EXPECT_EQ(window, 6);
    EXPECT_EQ(shown_wave, 0);
    // The area is as large as the image and not tiled, so the click at x 10 gives 32 - 22 - 1 = 9.
    EXPECT_FLOAT_EQ(data[0], 32 + (10 - 32) - 1);
    EXPECT_EQ(IWIsIMWINEvt(&on_overlay), 6);
    EXPECT_EQ(IWXEvtToWid(&on_overlay), 6);
    EXPECT_EQ(iwisimwinevt_(&on_overlay), 6);

    // Window 7 has a record with this very id but is not on the display list, so it is treated
    // like an unknown X window. These lookups answer 0 for no window, not -1.
    XEvent on_hidden = click(0x500001, 10, 10);
    EXPECT_EQ(IWGetButPressInfo(&on_hidden, &window, data, &shown_wave, &time), 0);
    EXPECT_EQ(IWIsIMWINEvt(&on_hidden), 0);
    XEvent elsewhere = click(0x600000, 10, 10);
    EXPECT_EQ(IWGetButPressInfo(&elsewhere, &window, data, &shown_wave, &time), 0);
    EXPECT_EQ(IWXEvtToWid(&elsewhere), 0);
}

// Text measures and key symbols need a real X server.
class WindowFont : public WindowCoords {
  protected:
    void SetUp() override {
        // The server is a member and so already started by its constructor; it is checked before
        // the session is set up and a connection is opened to it.
        ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
        WindowCoords::SetUp();
        if (HasFatalFailure()) return;
        display_ = XOpenDisplay(xvfb_.display().c_str());
        ASSERT_NE(display_, nullptr);
        // Hands the test's connection to the library through its global, which TearDown clears
        // again.
        IW_appl_display = display_;
        font_ = XLoadQueryFont(display_, "fixed");
        ASSERT_NE(font_, nullptr);
    }
    // googletest runs TearDown even after a fatal failure in SetUp, so font and display may still
    // be null here. The font goes before the connection it was loaded on, and the library's global
    // is cleared before that connection is closed.
    void TearDown() override {
        if (font_) XFreeFont(display_, font_);
        IW_appl_display = nullptr;
        if (display_) XCloseDisplay(display_);
        WindowCoords::TearDown();
    }

    ct_test::Xvfb xvfb_;
    Display* display_ = nullptr;
    XFontStruct* font_ = nullptr;
};

TEST_F(WindowFont, TextWidthAndAscentOfTheWindowsFont) {
    ImageWindowRecord& rec = make(8, 8, 1, 1, 1, 0);
    rec.fontId = font_->fid;
    // The length limits the text: 5 characters of "Hello there" must measure the same as "Hello".
    // The next check rules out that both widths are 0.
    EXPECT_EQ(IKRtStrLen(kWindow, "Hello there", 5), XTextWidth(font_, "Hello", 5));
    EXPECT_GT(IKRtStrLen(kWindow, "Hello", 5), 0);
    int direction, ascent, descent;
    XCharStruct overall;
    // The ascent returned here belongs to the font and does not depend on the text, so any short
    // string will do.
    XTextExtents(font_, "Xy", 2, &direction, &ascent, &descent, &overall);
    EXPECT_EQ(IKRtFontAscent(kWindow), ascent);
    EXPECT_EQ(IKRtStrLen(kWindow, nullptr, 5), -1);
    EXPECT_EQ(IKRtStrLen(0, "Hello", 5), -1);
    EXPECT_EQ(IKRtFontAscent(0), -1);
    // A window without a font id answers -1 for the ascent.
    rec.fontId = 0;
    EXPECT_EQ(IKRtFontAscent(kWindow), -1);
}

TEST_F(WindowFont, KeyEventGivesItsKeySymbol) {
    XEvent event{};
    event.xkey.type = KeyPress;
    // Xlib translates a key code with the keyboard map of the event's own display, so this field
    // has to be filled in.
    event.xkey.display = display_;
    // Key codes differ between keyboard maps, so the code is looked up on this server; 0 would
    // mean that no key gives the symbol. The event's state stays 0, meaning no Shift, hence the
    // lower case a.
    event.xkey.keycode = XKeysymToKeycode(display_, XK_a);
    ASSERT_NE(event.xkey.keycode, 0u);
    EXPECT_EQ(IWXEvtToKeySym(&event), XK_a);
    EXPECT_EQ(iwxevttokeysym_(&event), XK_a);
    event.xkey.keycode = XKeysymToKeycode(display_, XK_Escape);
    EXPECT_EQ(IWXEvtToKeySym(&event), XK_Escape);
}

}  // namespace
