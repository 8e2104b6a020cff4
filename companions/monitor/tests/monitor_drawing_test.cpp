// What the display program draws for overlays and tiled windows, and how it
// takes the window manager's close, in a launched session under Xvfb.

#include "monitor_session.hpp"

#include <signal.h>

#include "../monitor.hpp"

namespace {

using monitor_test::MonitorSession;
using monitor_test::Rgb;

constexpr int kWindow = 4, kNx = 64, kNy = 48;
constexpr int kRed = 1, kGreen = 2;

class MonitorDrawing : public MonitorSession {
  protected:
    // A grey image of kNx x kNy (z planes) at zoom 1; the drawing area holds
    // columns x rows tiles of it.
    ImageWindowRecord* grey_window(int z, int columns, int rows) {
        ImageWindowRecord* rec = open_window(kWindow, kNx, kNy, z);
        if (!rec) return nullptr;
        for (int plane = 0; plane < z; ++plane) {
            std::vector<uint16_t> data(size_t(kNx) * kNy);
            for (size_t i = 0; i < data.size(); ++i) data[i] = uint16_t(200 + 100 * plane + i % 7);
            if (!write_plane(kWindow, kNx, kNy, plane, 0, 0, data)) return nullptr;
        }
        rec->multiDisplayStyle = 1;  // tiles step through the planes
        if (IKAlMulDis(kWindow, columns, rows) != 1) return nullptr;
        place(kWindow, columns * kNx + 14, rows * kNy + 14, 1);
        if (rec->areaWidth != columns * kNx || rec->areaHeight != rows * kNy) return nullptr;
        int red[12], green[12], blue[12];
        if (IWRtGrLut(red, green, blue) != 1) return nullptr;
        for (int k = 0; k < 12; ++k) colour_[k] = {red[k], green[k], blue[k]};
        return rec;
    }
    int count(const Rgb& shot, int x0, int y0, int x1, int y1, int colour) {
        const auto& c = colour_[colour];
        int n = 0;
        for (int y = std::max(y0, 0); y <= std::min(y1, shot.height - 1); ++y)
            for (int x = std::max(x0, 0); x <= std::min(x1, shot.width - 1); ++x)
                n += shot.is(x, y, c[0], c[1], c[2]);
        return n;
    }
    Rgb area() { return screenshot(scb_->windows[kWindow].imageWindow); }

    std::array<int, 3> colour_[12];
};

TEST_F(MonitorDrawing, OverlayGraphicsComeAndGoOverAnUnchangedImage) {
    ImageWindowRecord* rec = grey_window(1, 1, 1);
    ASSERT_NE(rec, nullptr);
    ASSERT_EQ(IKDisplay(kWindow), 1);
    Rgb before = area();
    ASSERT_EQ(count(before, 0, 0, kNx, kNy, kRed), 0);

    // Drawn in the overlay colour, not its own.
    ASSERT_EQ(IWStartOverlay(kWindow, kRed), 1);
    ASSERT_GT(IWGrAddBox2D(kWindow, 1, 0, kGreen, 10, 10, 20, 12), 0);
    ASSERT_EQ(IWEndOverlay(kWindow), 1);
    Rgb with_box = area();
    int column, row;
    data_to_area(kWindow, 0, 10, 10, column, row);
    EXPECT_GT(count(with_box, 0, 0, kNx, kNy, kRed), 40);
    EXPECT_EQ(count(with_box, 0, 0, kNx, kNy, kGreen), 0);
    EXPECT_TRUE(with_box.is(column, row, colour_[kRed][0], colour_[kRed][1], colour_[kRed][2]));
    // Away from the box the picture is as it was.
    int changed_away = 0;
    for (int y = 0; y < before.height; ++y)
        for (int x = 0; x < before.width; ++x)
            if (std::abs(x - column) > 25 || std::abs(y - row) > 20)
                changed_away +=
                    !std::equal(before.at(x, y), before.at(x, y) + 3, with_box.at(x, y));
    EXPECT_EQ(changed_away, 0);

    // Clearing the overlay leaves exactly the image, also after a redraw.
    ASSERT_EQ(IWClearOverlay(kWindow), 1);
    EXPECT_EQ(area().bytes, before.bytes);
    ASSERT_EQ(IKDisplay(kWindow), 1);
    EXPECT_EQ(area().bytes, before.bytes);

    // Graphics added outside an overlay keep their own colour and survive
    // an overlay clear.
    ASSERT_GT(IWGrAddBox2D(kWindow, 1, 0, kGreen, 30, 30, 8, 8), 0);
    ASSERT_EQ(IKDisplay(kWindow), 1);
    ASSERT_EQ(IWClearOverlay(kWindow), 1);
    Rgb after = area();
    EXPECT_GT(count(after, 0, 0, kNx, kNy, kGreen), 20);
    EXPECT_EQ(count(after, 0, 0, kNx, kNy, kRed), 0);
}

// A display after a change of some rows shows the whole new picture: the
// rows that changed and, where graphics were taken away meanwhile, the
// picture where they were.
TEST_F(MonitorDrawing, ADisplayAfterAChangeOfSomeRowsShowsTheNewPicture) {
    ImageWindowRecord* rec = grey_window(1, 1, 1);
    ASSERT_NE(rec, nullptr);
    ASSERT_EQ(IKDisplay(kWindow), 1);
    ASSERT_GT(IWGrAddBox2D(kWindow, 1, 0, kGreen, 10, 10, 20, 12), 0);
    ASSERT_EQ(IKDisplay(kWindow), 1);
    ASSERT_GT(count(area(), 0, 0, kNx, kNy, kGreen), 40);
    ASSERT_EQ(IWGrRmAllGrID(kWindow), 1);

    const struct {
        const char* name;
        int from, to;  // data rows changed
    } changes[] = {{"rows away from the box", 40, 43},
                   {"rows across the box", 8, 30},
                   {"the last row", 47, 48}};
    std::vector<uint16_t> data(size_t(kNx) * kNy);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint16_t(200 + i % 7);
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        for (int y = change.from; y < change.to; ++y)
            for (int x = 0; x < kNx; ++x) data[size_t(y) * kNx + x] += uint16_t(150 + x);
        ASSERT_TRUE(write_plane(kWindow, kNx, kNy, 0, 0, 0, data));
        ASSERT_EQ(IKDisplay(kWindow), 1);
        monitor::Picture picture;
        ASSERT_TRUE(monitor::compose_picture(kWindow, picture, [] { return false; }));
        Rgb shot = area();
        ASSERT_EQ(shot.width, picture.width);
        ASSERT_EQ(shot.height, picture.height);
        int wrong = 0;
        for (int y = 0; y < shot.height; ++y)
            for (int x = 0; x < shot.width; ++x) {
                uint32_t p = picture.pixels[size_t(y) * picture.width + x];
                wrong += !shot.is(x, y, int(p >> 16 & 255), int(p >> 8 & 255), int(p & 255));
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(MonitorDrawing, PlaneGraphicsAppearOnTheTileShowingTheirPlane) {
    ImageWindowRecord* rec = grey_window(4, 2, 2);
    ASSERT_NE(rec, nullptr);
    ASSERT_GT(IWGrAddBox3D(kWindow, 1, 0, kRed, 10, 10, 3, 20, 12), 0);
    ASSERT_EQ(IKDisplay(kWindow), 1);
    Rgb shot = area();
    // Tiles from the top left, row by row: planes 0, 1, 2, 3.
    int per_tile[4];
    for (int tile = 0; tile < 4; ++tile) {
        int x0 = (tile % 2) * kNx, y0 = (tile / 2) * kNy;
        per_tile[tile] = count(shot, x0, y0, x0 + kNx - 1, y0 + kNy - 1, kRed);
    }
    EXPECT_EQ(per_tile[0], 0);
    EXPECT_EQ(per_tile[1], 0);
    EXPECT_EQ(per_tile[2], 0);
    EXPECT_GT(per_tile[3], 40);
    // Stepping one plane on moves it to the tile that then shows plane 3.
    ASSERT_EQ(IKNextSec(kWindow), 1);
    shot = area();
    EXPECT_GT(count(shot, 0, kNy, kNx - 1, 2 * kNy - 1, kRed), 40);
    EXPECT_EQ(count(shot, kNx, kNy, 2 * kNx - 1, 2 * kNy - 1, kRed), 0);
}

// Each marker number draws its own shape, for one point and for a set large
// enough to be drawn through the marker mask; an unknown number is a plus.
// Rows top down around the marker's centre; at zoom 2 the image pixel is
// the 2 x 2 block of the data pixel holding the point.
TEST_F(MonitorDrawing, PointsAreDrawnWithTheMarkerTheyName) {
    struct Case {
        int marker;
        const char* rows[5];
    };
    const Case cases[] = {
        {0, {".....", ".xxx.", ".xxx.", ".xxx.", "....."}},   // dot
        {1, {"x...x", ".x.x.", "..x..", ".x.x.", "x...x"}},   // X
        {2, {".xxx.", "x...x", "x...x", "x...x", ".xxx."}},   // O
        {3, {"..x..", "..x..", "xxxxx", "..x..", "..x.."}},   // +
        {4, {"xxxxx", "x...x", "x...x", "x...x", "xxxxx"}},   // square
        {5, {"..x..", ".x.x.", ".x.x.", "x...x", "xxxxx"}},   // triangle
        {6, {"..x..", ".x.x.", "x...x", ".x.x.", "..x.."}},   // diamond
        {7, {".....", "..xx.", "..xx.", ".....", "....."}},   // image pixel
        {8, {".....", ".....", "..x..", ".....", "....."}},   // small dot
        {42, {"..x..", "..x..", "xxxxx", "..x..", "..x.."}},  // unknown: +
    };
    constexpr int kSide = 48, kZoom = 2;
    ImageWindowRecord* rec = open_window(kWindow, kSide, kSide);
    ASSERT_NE(rec, nullptr);
    place(kWindow, kZoom * kSide + 14, kZoom * kSide + 14, float(kZoom));
    ASSERT_EQ(rec->areaWidth, kZoom * kSide);
    int red[12], green[12], blue[12];
    ASSERT_EQ(IWRtGrLut(red, green, blue), 1);
    for (int k = 0; k < 12; ++k) colour_[k] = {red[k], green[k], blue[k]};
    const auto& c = colour_[kRed];

    // Whether the 7 x 7 pixels around data point (x, y) show the marker
    // alone.
    auto shows = [&](const Rgb& shot, int x, int y, const Case& want) {
        int column, row;
        data_to_area(kWindow, 0, x, y, column, row);
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx) {
                bool inside = std::abs(dx) <= 2 && std::abs(dy) <= 2;
                bool set = inside && want.rows[dy + 2][dx + 2] == 'x';
                if (shot.is(column + dx, row + dy, c[0], c[1], c[2]) != set) {
                    ADD_FAILURE() << "marker " << want.marker << " at " << x << "," << y
                                  << ": pixel " << dx << "," << dy << " should be "
                                  << (set ? "set" : "clear");
                    return false;
                }
            }
        return true;
    };
    // Within the data pixel: the image pixel's block does not move, the
    // other shapes are centred where the integral point is.
    constexpr float kInPixelX = 0.6f, kInPixelY = 0.3f;
    for (const Case& one : cases) {
        SCOPED_TRACE(one.marker);
        const float fx = one.marker == 7 ? kInPixelX : 0, fy = one.marker == 7 ? kInPixelY : 0;
        ASSERT_GT(IWGrAddPt2D(kWindow, one.marker, kRed, 24 + fx, 24 + fy), 0);
        ASSERT_EQ(IKDisplay(kWindow), 1);
        EXPECT_TRUE(shows(area(), 24, 24, one));
        ASSERT_EQ(IKGrRmAllGrID(kWindow), 1);

        std::vector<float> grid;  // 8 x 8 points, 10 pixels apart
        for (int j = 0; j < 8; ++j)
            for (int i = 0; i < 8; ++i) grid.insert(grid.end(), {4 + 5 * i + fx, 4 + 5 * j + fy});
        ASSERT_GT(IWGrAddPts2D(kWindow, grid.data(), 64, one.marker, kRed), 0);
        ASSERT_EQ(IKDisplay(kWindow), 1);
        Rgb shot = area();
        for (int j = 0; j < 8; ++j)
            for (int i = 0; i < 8; ++i)
                if (!shows(shot, 4 + 5 * i, 4 + 5 * j, one)) break;
        ASSERT_EQ(IKGrRmAllGrID(kWindow), 1);
    }
}

TEST_F(MonitorDrawing, WindowManagerCloseDeletesTheWindow) {
    ImageWindowRecord* rec = grey_window(1, 1, 1);
    ASSERT_NE(rec, nullptr);
    Display* d = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(d, nullptr);
    Window client = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSync(d, False);
    ASSERT_EQ(IKRegDisChg(kWindow, client), 1);
    int pid = rec->monitorPid;
    ASSERT_GT(pid, 0);

    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = Window(rec->shellWindow);
    close.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, Window(rec->shellWindow), False, 0, &close);
    XFlush(d);

    EXPECT_TRUE(ct_test::wait_until([&] { return rec->exists == 0 && kill(pid, 0) != 0; }));
    EXPECT_EQ(rec->monitorPid, 0);
    EXPECT_EQ(rec->info, nullptr);
    bool told = false;
    ct_test::wait_until([&] {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == ClientMessage && e.xclient.data.s[0] == 4 &&
                e.xclient.data.s[2] == kWindow && e.xclient.data.s[5] == 681)
                told = true;
        }
        return told;
    });
    EXPECT_TRUE(told);
    XCloseDisplay(d);
    IMClose(kWindow);
}

}  // namespace
