// Graphics objects as the display program draws them over the picture,
// read back from screenshots: where a box and a text land, which sections
// carry a 5D point, what the fast-graphics bracket holds back, and every
// pixel of point markers.

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "monitor_session.hpp"

namespace {

using monitor_test::MonitorSession;
using monitor_test::Rgb;

constexpr int kWindow = 5, kNx = 64, kNy = 48;
constexpr int kRed = 1, kGreen = 2, kWhite = 7;
constexpr int kPlus = 3;  // the marker number of a plus sign

class GraphicsScreenshot : public MonitorSession {
  protected:
    GraphicsScreenshot() = default;
    explicit GraphicsScreenshot(const std::vector<std::string>& xvfb_args)
        : MonitorSession(xvfb_args) {}
    // A black window of kNx x kNy data pixels at zoom 2, the drawing area
    // exactly the image.
    ImageWindowRecord* black_window(int z = 1, int waves = 1, int times = 1) {
        ImageWindowRecord* rec = open_window(kWindow, kNx, kNy, z, waves, times);
        if (!rec) return nullptr;
        place(kWindow, 2 * kNx + 14, 2 * kNy + 14, 2);
        if (rec->areaWidth != 2 * kNx || rec->areaHeight != 2 * kNy) return nullptr;
        return read_colours() ? rec : nullptr;
    }
    // The session's graphics colours, which `has` and `count` compare with.
    bool read_colours() {
        int red[12], green[12], blue[12];
        if (IWRtGrLut(red, green, blue) != 1) return false;
        for (int k = 0; k < 12; ++k) colour_[k] = {red[k], green[k], blue[k]};
        return true;
    }
    bool has(const Rgb& shot, int x, int y, int colour) {
        const auto& c = colour_[colour];
        return x >= 0 && y >= 0 && x < shot.width && y < shot.height &&
               shot.is(x, y, c[0], c[1], c[2]);
    }
    // Pixels of the colour within the rectangle [x0, x1] x [y0, y1].
    int count(const Rgb& shot, int x0, int y0, int x1, int y1, int colour) {
        int n = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) n += has(shot, x, y, colour);
        return n;
    }
    int count_all(const Rgb& shot, int colour) {
        return count(shot, 0, 0, shot.width - 1, shot.height - 1, colour);
    }
    Rgb area() { return screenshot(scb_->windows[kWindow].imageWindow); }

    // Point sets of a colour and a number of random data points over an
    // nx x ny image at the zoom, two pixels beyond it each way, and points
    // off it by a marker's arm and far off; a single point after them. A
    // set with a span has its random points within [from, to] both ways.
    struct PointSet {
        int colour, count;
        int from = 0, to = -1;
    };
    // Every point is a plus sign of five pixels each way, cut at the area's
    // edges; colours overlap in the order of their numbers.
    void expect_markers(int nx, int ny, int zoom, const std::vector<PointSet>& sets) {
        ImageWindowRecord* rec = open_window(kWindow, nx, ny);
        ASSERT_NE(rec, nullptr);
        place(kWindow, zoom * nx + 14, zoom * ny + 14, float(zoom));
        ASSERT_EQ(rec->areaWidth, zoom * nx);
        ASSERT_EQ(rec->areaHeight, zoom * ny);
        ASSERT_TRUE(read_colours());
        std::mt19937 rng(5);
        std::vector<std::vector<float>> points(sets.size());
        for (size_t k = 0; k < sets.size(); ++k) {
            const bool span = sets[k].to >= sets[k].from;
            std::uniform_int_distribution<int> x(span ? sets[k].from : -2,
                                                 span ? sets[k].to : nx + 1);
            std::uniform_int_distribution<int> y(span ? sets[k].from : -2,
                                                 span ? sets[k].to : ny + 1);
            for (int i = 0; i < sets[k].count; ++i)
                points[k].insert(points[k].end(), {float(x(rng)), float(y(rng))});
            points[k].insert(points[k].end(), {1000, 10, -300, -300, 10, 20000, -2, 10, 10,
                                               float(ny + 1), float(nx + 2), 3});
            ASSERT_GT(IWGrAddPts2D(kWindow, points[k].data(), int(points[k].size() / 2), kPlus,
                                   sets[k].colour),
                      0);
        }
        ASSERT_GT(IWGrAddPt2D(kWindow, kPlus, kGreen, 5, 5), 0);
        ASSERT_EQ(IKDisplay(kWindow), 1);
        Rgb shot = area();
        ASSERT_EQ(shot.width, rec->areaWidth);
        ASSERT_EQ(shot.height, rec->areaHeight);

        // The expected picture: colour numbers per pixel, -1 black.
        std::vector<int> expected(size_t(shot.width) * shot.height, -1);
        auto cross = [&](int colour, int px, int py) {
            int column, row;
            data_to_area(kWindow, 0, px, py, column, row);
            for (int d = -2; d <= 2; ++d) {
                if (column + d >= 0 && column + d < shot.width && row >= 0 && row < shot.height)
                    expected[size_t(row) * shot.width + column + d] = colour;
                if (column >= 0 && column < shot.width && row + d >= 0 && row + d < shot.height)
                    expected[size_t(row + d) * shot.width + column] = colour;
            }
        };
        for (int colour = 0; colour < 12; ++colour) {
            for (size_t k = 0; k < sets.size(); ++k)
                if (sets[k].colour == colour)
                    for (size_t i = 0; i < points[k].size(); i += 2)
                        cross(colour, int(points[k][i]), int(points[k][i + 1]));
            if (colour == kGreen) cross(kGreen, 5, 5);
        }
        int wrong = 0;
        for (int row = 0; row < shot.height; ++row)
            for (int column = 0; column < shot.width; ++column) {
                int want = expected[size_t(row) * shot.width + column];
                bool ok = want < 0 ? shot.is(column, row, 0, 0, 0) : has(shot, column, row, want);
                if (!ok && ++wrong <= 5)
                    ADD_FAILURE() << "pixel " << column << "," << row << " is not colour " << want;
            }
        EXPECT_EQ(wrong, 0);
    }

    std::array<int, 3> colour_[12] = {};
};

TEST_F(GraphicsScreenshot, BoxAndTextLandWhereTheDataMappingPutsThem) {
    ImageWindowRecord* rec = black_window();
    ASSERT_NE(rec, nullptr);
    ASSERT_GT(IWGrAddBox2D(kWindow, 1, 0, kRed, 10, 8, 20, 12), 0);
    ASSERT_GT(IWGrAddStr2D(kWindow, "Hi", 2, kGreen, 40, 30), 0);
    ASSERT_EQ(IKDisplay(kWindow), 1);
    Rgb shot = area();
    ASSERT_EQ(shot.width, rec->areaWidth);

    // Corners and edge middles of the box are red, its inside black.
    struct {
        int x, y;
    } on_box[] = {{10, 8}, {30, 8}, {30, 20}, {10, 20}, {20, 8}, {20, 20}, {10, 14}, {30, 14}};
    for (auto p : on_box) {
        int column, row;
        data_to_area(kWindow, 0, p.x, p.y, column, row);
        EXPECT_TRUE(has(shot, column, row, kRed)) << "data " << p.x << "," << p.y;
    }
    int column, row;
    data_to_area(kWindow, 0, 20, 14, column, row);
    EXPECT_TRUE(shot.is(column, row, 0, 0, 0));
    int x0, y0, x1, y1;
    data_to_area(kWindow, 0, 10, 8, x0, y1);
    data_to_area(kWindow, 0, 30, 20, x1, y0);
    EXPECT_EQ(count_all(shot, kRed), count(shot, x0, y0, x1, y1, kRed));

    // The text stands on its point: green just above and right of it only.
    data_to_area(kWindow, 0, 40, 30, column, row);
    int text = count(shot, column, row - 12, column + 14, row, kGreen);
    EXPECT_GT(text, 8);
    EXPECT_EQ(count_all(shot, kGreen), text);
}

TEST_F(GraphicsScreenshot, FiveDPointShowsOnlyAtItsWavelengthTimeAndPlane) {
    // 3 planes, 2 wavelengths, 2 time points; the point is on plane 1 of
    // wavelength 1 at time point 1.
    ImageWindowRecord* rec = black_window(3, 2, 2);
    ASSERT_NE(rec, nullptr);
    ASSERT_GT(IWGrAddPt5D(kWindow, 1, 1, 0, kWhite, 32, 24, 1.2f), 0);
    // A point for every wavelength and time point, on plane 2 only.
    ASSERT_GT(IWGrAddPt5D(kWindow, -1, -1, 0, kRed, 16, 12, 2), 0);
    int px, py, ax, ay;
    data_to_area(kWindow, 0, 32, 24, px, py);
    data_to_area(kWindow, 0, 16, 12, ax, ay);
    struct Case {
        int z, wave, time;
        bool point, all;
    } cases[] = {
        {1, 1, 1, true, false},  {0, 1, 1, false, false}, {2, 1, 1, false, true},
        {1, 0, 1, false, false}, {1, 1, 0, false, false}, {2, 0, 0, false, true},
    };
    for (const Case& c : cases) {
        // One wavelength shown at a time.
        ASSERT_EQ(IKAlColorMode(kWindow, 1), 1);
        ASSERT_EQ(IKAlDisSec_ZWT(kWindow, c.z, c.wave, c.time), 1);
        ASSERT_EQ(rec->currentWave, c.wave);
        ASSERT_EQ(IKDisplay(kWindow), 1);
        Rgb shot = area();
        EXPECT_EQ(has(shot, px, py, kWhite), c.point)
            << "z " << c.z << " wave " << c.wave << " time " << c.time;
        EXPECT_EQ(has(shot, ax, ay, kRed), c.all)
            << "z " << c.z << " wave " << c.wave << " time " << c.time;
    }
}

TEST_F(GraphicsScreenshot, FastGraphicsAreDrawnByTheCollectRequestOnly) {
    ImageWindowRecord* rec = black_window();
    ASSERT_NE(rec, nullptr);
    int column, row;
    data_to_area(kWindow, 0, 20, 20, column, row);

    // Outside a bracket an added object appears without a draw request.
    ASSERT_GT(IWGrAddLn2D(kWindow, 1, 0, kRed, 5, 5, 60, 5), 0);
    int c5, r5;
    data_to_area(kWindow, 0, 30, 5, c5, r5);
    EXPECT_TRUE(ct_test::wait_until([&] { return has(area(), c5, r5, kRed); }));

    ASSERT_EQ(IKBgnFastGr(kWindow), 1);
    ASSERT_GT(IWGrAddLn2D(kWindow, 1, 0, kGreen, 20, 20, 40, 20), 0);
    // Requests in between give the display program every chance to draw it.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(IKSignalMonitor(kWindow, 0, 0, 30), 1);
    EXPECT_FALSE(has(area(), column, row, kGreen));
    ASSERT_EQ(IKDisFastGr(kWindow), 1);
    EXPECT_TRUE(has(area(), column, row, kGreen));
    ASSERT_EQ(IKEndFastGr(kWindow), 1);

    // Drawing chosen objects: after a clear only those show.
    ASSERT_EQ(IKBgnFastGr(kWindow), 1);
    int ids[2] = {IWGrAddBox2D(kWindow, 1, 0, kWhite, 2, 30, 4, 4),
                  IWGrAddBox2D(kWindow, 1, 0, kWhite, 50, 30, 4, 4)};
    ASSERT_TRUE(ids[0] > 0 && ids[1] > 0);
    ASSERT_EQ(IKSignalMonitor(kWindow, 0, 0, 6), 1);
    EXPECT_EQ(count_all(area(), kWhite), 0);
    ASSERT_EQ(IKGrDisGrID(kWindow, ids[1]), 1);
    Rgb one = area();
    int b0, r0, b1, r1;
    data_to_area(kWindow, 0, 2, 30, b0, r0);
    data_to_area(kWindow, 0, 50, 30, b1, r1);
    EXPECT_FALSE(has(one, b0, r0, kWhite));
    EXPECT_TRUE(has(one, b1, r1, kWhite));
    ASSERT_EQ(IKGrDisGrList(kWindow, ids, 2), 1);
    EXPECT_TRUE(has(area(), b0, r0, kWhite));
    ASSERT_EQ(IKEndFastGr(kWindow), 1);
}

// Small sets, and large ones dense on a small area.
TEST_F(GraphicsScreenshot, PointMarkersArePlusSignsCutAtTheEdges) {
    expect_markers(kNx, kNy, 2, {{kWhite, 700}, {kRed, 3}, {kGreen, 900}, {kRed, 1500}});
}

// Sparser large sets on a larger area, and one of a quarter million points.
TEST_F(GraphicsScreenshot, ManyPointMarkersOnALargeAreaAreTheSame) {
    expect_markers(256, 256, 2, {{kGreen, 250000}, {kWhite, 3000}, {kRed, 20}, {kRed, 2500}});
}

// Dense sets on a small part of a large area, off the rows' word edges.
TEST_F(GraphicsScreenshot, DenseMarkersOnPartOfTheAreaAreTheSame) {
    expect_markers(256, 256, 2, {{kWhite, 1500, 37, 137}, {kRed, 900, 101, 119}, {kRed, 40}});
}

// A line drawn before a dense set's markers stays where they leave it.
TEST_F(GraphicsScreenshot, LineUnderDenseMarkersShowsBetweenThem) {
    ImageWindowRecord* rec = black_window();
    ASSERT_NE(rec, nullptr);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> x(0, kNx - 1), y(0, kNy - 1);
    std::vector<float> points;
    for (int i = 0; i < 1000; ++i) points.insert(points.end(), {float(x(rng)), float(y(rng))});
    ASSERT_GT(IWGrAddPts2D(kWindow, points.data(), int(points.size() / 2), 0, kWhite), 0);
    ASSERT_GT(IWGrAddLn2D(kWindow, 1, 0, kRed, 0, 24, kNx - 1, 24), 0);
    ASSERT_EQ(IKDisplay(kWindow), 1);
    Rgb shot = area();
    int c0, row, c1, unused;
    data_to_area(kWindow, 0, 0, 24, c0, row);
    data_to_area(kWindow, 0, kNx - 1, 24, c1, unused);
    int red = 0, white = 0;
    for (int c = c0; c <= c1; ++c) {
        red += has(shot, c, row, kRed);
        white += has(shot, c, row, kWhite);
    }
    EXPECT_GT(red, 0);
    EXPECT_GT(white, 0);
    EXPECT_EQ(red + white, c1 - c0 + 1);
}

// A server that shares no memory with the display program.
class GraphicsScreenshotWithoutSharedMemory : public GraphicsScreenshot {
  protected:
    GraphicsScreenshotWithoutSharedMemory() : GraphicsScreenshot({"-extension", "MIT-SHM"}) {}
};

// Points between pixels, near and beyond the edges, at a zoom that is not
// whole: the markers of one large set land where those of small sets do.
TEST_F(GraphicsScreenshot, FractionalPointsOfALargeSetLandAsSmallSetsDo) {
    constexpr int kSide = 200;
    ImageWindowRecord* rec = open_window(kWindow, kSide, kSide);
    ASSERT_NE(rec, nullptr);
    place(kWindow, 300 + 14, 300 + 14, 1.5f);
    ASSERT_EQ(rec->areaWidth, 300);
    ASSERT_TRUE(read_colours());
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> at(-4, kSide + 4);
    std::vector<float> points;
    for (int i = 0; i < 4000; ++i) points.insert(points.end(), {at(rng), at(rng)});
    for (float edge :
         {-2.7f, -1.34f, -0.5f, -0.0001f, 0.4999f, 0.6667f, 199.33f, 199.999f, 200.5f, 201.4f})
        points.insert(points.end(), {edge, 100.2f, 100.7f, edge, edge, edge});
    const int n = int(points.size() / 2);

    const int whole = IWGrAddPts2D(kWindow, points.data(), n, 0, kRed);
    ASSERT_GT(whole, 0);
    ASSERT_EQ(IKDisplay(kWindow), 1);
    const Rgb large = area();
    ASSERT_EQ(IKGrRmGrID(kWindow, whole), 1);
    constexpr int kSmall = 50;  // drawn marker by marker
    for (int i = 0; i < n; i += kSmall)
        ASSERT_GT(IWGrAddPts2D(kWindow, points.data() + 2 * i, std::min(kSmall, n - i), 0, kRed),
                  0);
    ASSERT_EQ(IKDisplay(kWindow), 1);
    const Rgb small = area();
    ASSERT_EQ(large.bytes.size(), small.bytes.size());
    int differ = 0;
    for (int y = 0; y < large.height; ++y)
        for (int x = 0; x < large.width; ++x)
            if (std::memcmp(large.at(x, y), small.at(x, y), 3) != 0 && ++differ <= 5)
                ADD_FAILURE() << "pixel " << x << "," << y << " differs";
    EXPECT_EQ(differ, 0);
    EXPECT_GT(count_all(large, kRed), 20000);
}

// Every marker shape of a set dense on a large area (grown in bands of rows
// and set in the pixels read back) lands as the same points drawn in small
// sets do, the edges included.
TEST_F(GraphicsScreenshot, DenseSetsOfEveryShapeLandAsSmallSetsDo) {
    constexpr int kSide = 256;
    ImageWindowRecord* rec = open_window(kWindow, kSide, kSide);
    ASSERT_NE(rec, nullptr);
    place(kWindow, 2 * kSide + 14, 2 * kSide + 14, 2);
    ASSERT_EQ(rec->areaWidth, 2 * kSide);
    ASSERT_EQ(rec->areaHeight, 2 * kSide);
    ASSERT_TRUE(read_colours());
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> at(-3, kSide + 3);
    std::vector<float> points;
    for (int i = 0; i < 20000; ++i) points.insert(points.end(), {at(rng), at(rng)});
    const int n = int(points.size() / 2);
    for (int marker : {0, 1, 2, 3, 4, 5, 6, 8}) {
        SCOPED_TRACE("marker " + std::to_string(marker));
        const int whole = IWGrAddPts2D(kWindow, points.data(), n, marker, kRed);
        ASSERT_GT(whole, 0);
        ASSERT_EQ(IKDisplay(kWindow), 1);
        const Rgb large = area();
        ASSERT_EQ(IKGrRmGrID(kWindow, whole), 1);
        constexpr int kSmall = 50;  // drawn marker by marker
        for (int i = 0; i < n; i += kSmall)
            ASSERT_GT(
                IWGrAddPts2D(kWindow, points.data() + 2 * i, std::min(kSmall, n - i), marker, kRed),
                0);
        ASSERT_EQ(IKDisplay(kWindow), 1);
        const Rgb small = area();
        ASSERT_EQ(IKGrRmAllGrID(kWindow), 1);
        ASSERT_EQ(large.bytes.size(), small.bytes.size());
        int differ = 0;
        for (int y = 0; y < large.height; ++y)
            for (int x = 0; x < large.width; ++x)
                if (std::memcmp(large.at(x, y), small.at(x, y), 3) != 0 && ++differ <= 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " differs";
        EXPECT_EQ(differ, 0);
        EXPECT_GT(count_all(large, kRed), n / 2);
    }
}

TEST_F(GraphicsScreenshotWithoutSharedMemory, ManyPointMarkersOnALargeAreaAreTheSame) {
    expect_markers(256, 256, 2, {{kWhite, 3000}, {kRed, 20}, {kRed, 2500}});
}

}  // namespace
