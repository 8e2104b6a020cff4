// The results viewer's point selection against a numpy selection of the
// table, and its placement.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <random>
#include <sstream>

#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"
#include "loccommon/viewer_points.hpp"

using namespace loccommon;

namespace {

// A table of 40 frames in frame order, in nm.
std::string writeTable(ct_test::WorkDir& dir) {
    // The numbers may differ between standard libraries, but numpy and the viewer read the same
    // file, so the comparison holds whatever they are.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> pos(0, 6400), dev(2, 60);
    std::ostringstream t;
    t << "#IMAGE /data/cells.lv\n#UNITS nm\n#PIXEL_SIZE_X 0.1\n#PIXEL_SIZE_Y 0.1\n"
         "#START_FRAME\tTIME_STAMP\tY_COORD\tY_LOCALIZATION_PRECISION\tX_COORD\t"
         "X_LOCALIZATION_PRECISION\tPHOTONS\tBGPHOTONS\tTRACK\tPSFWIDTH\n##\n";
    // 40 frames of 25 events make 1000 rows. Frames must not decrease, because the selection stops
    // at the first later frame.
    for (int f = 0; f < 40; ++f)
        for (int k = 0; k < 25; ++k)
            t << f << " " << f * 0.05 << " " << pos(rng) << " " << dev(rng) << " " << pos(rng)
              << " " << dev(rng) << " 900 10 0 1.2\n";
    const std::string path = dir.file("cells_LOC.txt");
    ct_test::write_file(path, t.str());
    return path;
}

// Owns the loaded array. The load's answer is dropped, so a test has to check count before it uses
// the events.
struct Loaded {
    LocalizationEvent* events = nullptr;
    int count = 0;
    explicit Loaded(const std::string& path) { loadEvents(path.c_str(), &events, &count); }
    ~Loaded() { std::free(events); }
};

}  // namespace

TEST(ViewerPoints, KeptCountsMatchNumpySelection) {
    ct_test::WorkDir dir("vpn");
    const std::string table = writeTable(dir);
    const std::string py = dir.file("select.py"), out = dir.file("counts.txt");
    // Columns 0, 3 and 5 are frame, y deviation and x deviation. A point is kept when both
    // deviations are at or below the limit, limit included. Each output row holds the frame, the
    // limit and the counts for the three styles.
    ct_test::write_file(py,
                        "import numpy as np, sys\n"
                        "d = np.loadtxt(sys.argv[1], comments='#')\n"
                        "f, yd, xd = d[:, 0], d[:, 3], d[:, 5]\n"
                        "rows = []\n"
                        "for t in (0, 17, 39):\n"
                        "  for lim in (10.0, 35.5, 60.0):\n"
                        "    ok = (xd <= lim) & (yd <= lim)\n"
                        "    rows.append([t, lim, (ok & (f == t)).sum(), (ok & (f <= t)).sum(),"
                        " ok.sum()])\n"
                        "np.savetxt(sys.argv[2], rows)\n");
    // Needs python3 with numpy on the machine; the script's log is printed if it fails.
    ASSERT_EQ(ct_test::run_program({"/usr/bin/python3", py, table, out}, dir.file("py.log")), 0)
        << ct_test::read_file(dir.file("py.log"));
    Loaded l(table);
    ASSERT_EQ(l.count, 1000);
    std::istringstream rows(ct_test::read_file(out));
    int checked = 0;
    // savetxt writes the counts as floating-point text, so all five values are read as doubles.
    // The loop ends at the first row that can't be read in full.
    for (double t, lim, byFrame, cumulative, all; rows >> t >> lim >> byFrame >> cumulative >> all;
         ++checked) {
        // Indexed by style below, so the order must match the values of kByFrame, kCumulative and
        // kAllPoints.
        const double expected[] = {byFrame, cumulative, all};
        for (int style : {kByFrame, kCumulative, kAllPoints}) {
            const auto p =
                viewerPoints(l.events, l.count, style, static_cast<int>(t), lim, {}, nullptr);
            // A point takes three floats, x, y and z.
            EXPECT_EQ(p.size() / 3, static_cast<std::size_t>(expected[style]))
                << "style " << style << " frame " << t << " limit " << lim;
        }
    }
    // Three frames times three limits. Without this an empty result file would pass with nothing
    // compared.
    EXPECT_EQ(checked, 9);
}

TEST(ViewerPoints, PlacementPolygonsAndOrder) {
    std::vector<LocalizationEvent> e(4);
    // Deliberately out of order: frame 1 comes after a frame 2.
    const int frames[] = {0, 2, 1, 2};
    for (int i = 0; i < 4; ++i) {
        e[i].frame = frames[i];
        e[i].x = 100 * (i + 1);
        e[i].y = 50;
        e[i].xDeviation = e[i].yDeviation = 5;
    }
    ViewerGeometry g;
    g.scale = 0.01;  // 100 nm pixels
    g.shift = 0.5;
    g.offsetX = 2;
    g.offsetY = 0.25;
    auto p = viewerPoints(e.data(), 4, kAllPoints, 0, 10, g, nullptr);
    ASSERT_EQ(p.size(), 12u);
    // x is 100 * 0.01 + 0.5 - 2 = -0.5 and y is 50 * 0.01 + 0.5 - 0.25 = 0.75: scale first, then
    // add the shift and take off the offset.
    EXPECT_FLOAT_EQ(p[0], 1 + 0.5 - 2);
    EXPECT_FLOAT_EQ(p[1], 0.5 + 0.5 - 0.25);
    EXPECT_FLOAT_EQ(p[2], 0);
    // Out of frame order: the walk ends at the first later frame.
    EXPECT_EQ(viewerPoints(e.data(), 4, kCumulative, 1, 10, g, nullptr).size(), 3u);
    // The walk meets frame 2 at the second event and stops, so it never reaches the frame 1 event
    // behind it.
    EXPECT_EQ(viewerPoints(e.data(), 4, kByFrame, 1, 10, g, nullptr).size(), 0u);
    // An event inside two polygons counts twice; outside all of them not.
    const PolygonHits hits = [](float x, float) { return x < 0 ? 2 : 0; };
    // The polygon test gets placed coordinates, not nm. The four events lie at x = -0.5, 0.5, 1.5
    // and 2.5, so the first alone is hit, twice: two points of three floats.
    EXPECT_EQ(viewerPoints(e.data(), 4, kAllPoints, 0, 10, g, hits).size(), 6u);
    EXPECT_EQ(viewerPoints(e.data(), 4, kAllPoints, 0, 4.9, g, nullptr).size(), 0u);
}

TEST(ViewerPoints, SliderTopLetsEveryPointThrough) {
    std::vector<LocalizationEvent> e(2);
    e[0].xDeviation = 30.0, e[0].yDeviation = 11.5;  // mean 20.75
    e[1].xDeviation = 8, e[1].yDeviation = 9;
    const double mean = largestMeanPrecision(e.data(), 2);
    EXPECT_DOUBLE_EQ(mean, 20.75);
    EXPECT_EQ(precisionSliderMaximum(mean), 20);
    EXPECT_EQ(precisionSliderMaximum(900), 250);
    // At its top position, 20, the slider must let through the event whose x deviation is 30. The
    // limit is therefore raised above the slider value there, while 12 below stays 12.
    const double top = precisionLimit(20, mean, largestDeviation(e.data(), 2));
    EXPECT_EQ(viewerPoints(e.data(), 2, kAllPoints, 0, top, {}, nullptr).size(), 6u);
    EXPECT_EQ(precisionLimit(12, mean, 30), 12);

    // Deviations far beyond an int or infinite cap the slider at 250.
    for (double huge : {1e12, 3e9, std::numeric_limits<double>::infinity()}) {
        // These values don't fit an int, and converting them would be undefined, so the cap has to
        // come before the conversion.
        EXPECT_EQ(precisionSliderMaximum(huge), 250) << huge;
        // A slider capped at 250 keeps 250 as its limit; it is not raised to the largest
        // deviation.
        EXPECT_EQ(precisionLimit(250, huge, huge), 250) << huge;
    }
}
