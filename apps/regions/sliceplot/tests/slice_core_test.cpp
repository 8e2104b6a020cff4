/*
 * Checks the profile computations against values worked out by hand, then the SYLK export cell by
 * cell. The plain tests cover the pixel path, the sampling, the FWHM and the canvas conversions.
 * The SlicePlotSylk fixture writes made-up records from profile() to a file in its work directory
 * and looks for exact lines in it, or has a Python script turn the sheet into CSV and compares the
 * numbers. The last tests cover exports that fail and exports over an existing file.
 */
#include "slice_core.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ct_test/unprivileged.hpp"
#include "ct_test/work_dir.hpp"

namespace sliceplot {
namespace {

// PathPoint has no comparison or printing of its own; pairs of ints give EXPECT_EQ both.
std::vector<std::pair<int, int>> pairs(const std::vector<PathPoint>& p) {
    std::vector<std::pair<int, int>> out;
    for (const PathPoint& q : p) out.emplace_back(q.x, q.y);
    return out;
}

TEST(SlicePlotPath, BresenhamCases) {
    using P = std::vector<std::pair<int, int>>;
    // The third case is the first one backwards and must visit the same pixels. In the fifth, x is
    // exactly 0.5 at y = 2, and the tie goes to the next column, 1.
    struct Case {
        int x0, y0, x1, y1;
        P path;
    } cases[] = {
        {10, 10, 13, 11, {{10, 10}, {11, 10}, {12, 11}, {13, 11}}},
        {0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {13, 11, 10, 10, {{13, 11}, {12, 11}, {11, 10}, {10, 10}}},
        {5, 2, 5, -1, {{5, 2}, {5, 1}, {5, 0}, {5, -1}}},
        {0, 0, 1, 4, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {1, 4}}},
        {7, 7, 7, 7, {{7, 7}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pairs(LinePath(c.x0, c.y0, c.x1, c.y1)), c.path)
            << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1;
}

// ConstrainEnd changes the end in place, so the coordinate overwritten by one call is set back
// before the next.
TEST(SlicePlotPath, ModifiersKeepOneCoordinateOfTheStart) {
    float x = 20, y = 30;
    ConstrainEnd(5, 6, true, true, x, y);  // Shift wins: vertical
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 30);
    x = 20;
    ConstrainEnd(5, 6, false, true, x, y);
    EXPECT_EQ(x, 20);
    EXPECT_EQ(y, 6);
    y = 30;
    ConstrainEnd(5, 6, false, false, x, y);
    EXPECT_EQ(x, 20);
    EXPECT_EQ(y, 30);
}

TEST(SlicePlotPath, SamplesAreTheNearestPixelsOfTheBox) {
    // A 6 x 4 box whose first pixel is image pixel (10, 20).
    std::vector<float> box(24);
    // Each pixel holds its own index, 6 * row + column. Path point (13, 22) is row 2, column 3 of
    // the box and so must give 15.
    for (int k = 0; k < 24; ++k) box[k] = float(k);
    auto path = LinePath(10, 20, 15, 23);
    EXPECT_EQ(SampleAlongPath(box.data(), 6, 10, 20, path),
              (std::vector<float>{0, 7, 8, 15, 16, 23}));
}

// n samples of a Gaussian on a constant base; centre and sigma are in samples, and the centre may
// lie between two of them.
std::vector<float> gaussian(int n, double centre, double sigma, double base, double height) {
    std::vector<float> s(n);
    for (int k = 0; k < n; ++k)
        s[k] =
            float(base + height * std::exp(-0.5 * (k - centre) * (k - centre) / (sigma * sigma)));
    return s;
}

TEST(SlicePlotFwhm, GaussianPeakAndTheCasesWithout) {
    // A 201-sample horizontal line (length 200 px) of 0.1 um pixels.
    auto g = gaussian(201, 100.3, 2.0, 10, 500);
    // The FWHM of a Gaussian is 2.3548 sigma, here 2.3548 * 2 * 0.1 = 0.471 microns, and the
    // result may differ by 2 %. The base of 10 under a height of 500 moves the half level only
    // slightly.
    EXPECT_NEAR(PeakFwhm(g, 200, 0.1), 2.3548 * 2.0 * 0.1, 0.02 * 2.3548 * 2.0 * 0.1);
    // Eleven samples of one peak: positive.
    EXPECT_GT(PeakFwhm(gaussian(11, 5, 1.5, 0, 100), 10, 0.1), 0.0);
    // Ten samples: none.
    EXPECT_EQ(PeakFwhm(gaussian(10, 5, 1.5, 0, 100), 9, 0.1), 0.0);
    // The first sample is the highest: no left crossing.
    std::vector<float> falling = gaussian(30, 0, 5, 0, 100);
    EXPECT_EQ(PeakFwhm(falling, 29, 0.1), 0.0);
    // A plateau that never falls below half on the right.
    std::vector<float> step(20, 100.0f);
    for (int k = 0; k < 5; ++k) step[k] = 0;
    // The first maximum is sample 5, so the rise from 0 to 100 gives a left crossing, but the
    // samples stay at 100 to the end.
    EXPECT_EQ(PeakFwhm(step, 19, 0.1), 0.0);
}

TEST(SlicePlotCanvas, CurvePointsGaugeAndReadout) {
    std::vector<float> s = {0, 50, 100, 25};
    auto pts = CurvePoints(s, 0, 100, 500, 200);
    ASSERT_EQ(pts.size(), 4u);
    // Four samples on 500 pixels are 125 apart, counted from the left edge, so the last one lies
    // at 375 and not at the right edge. Rows count downwards: 25 of 100 lies 50 rows above the
    // bottom, at 150.
    const int want[][2] = {{0, 200}, {125, 100}, {250, 0}, {375, 150}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(pts[k].x, want[k][0]) << k;
        EXPECT_EQ(pts[k].y, want[k][1]) << k;
    }
    // A range that does not start at 0 shifts by the base.
    pts = CurvePoints(std::vector<float>{1000, 1100}, 1000, 1100, 500, 200);
    EXPECT_EQ(pts[0].y, 200);
    EXPECT_EQ(pts[1].y, 0);
    EXPECT_TRUE(CurvePoints(s, 5, 5, 500, 200).empty());

    // Lengths on both sides of the limits: two decimals below 1 micron, one below 10, none from 10
    // on. The offset is the length of 5 canvas pixels, 2.5 microns for a 250 micron line on 500
    // pixels.
    struct G {
        double length;
        int precision;
    } gauges[] = {{0.5, 2}, {1, 1}, {9.99, 1}, {10, 0}, {250, 0}};
    for (const G& g : gauges) {
        DistanceGauge d = DistanceGaugeFor(g.length, 500);
        EXPECT_EQ(d.precision, g.precision) << g.length;
        EXPECT_DOUBLE_EQ(d.offset, 5 * g.length / 500);
        EXPECT_DOUBLE_EQ(d.minimum, d.offset);
        EXPECT_DOUBLE_EQ(d.maximum, g.length + d.offset);
    }

    double length, angle;
    LineGeometry(0, 0, 3, 4, length, angle);
    EXPECT_DOUBLE_EQ(length, 5);
    // Just past 180 degrees, where the angle changes to the negative side: about 180.00000006 less
    // 360 is close to -180.
    LineGeometry(0, 0, -1, -1e-9, length, angle);
    EXPECT_NEAR(angle, -180, 1e-3);
    LineGeometry(0, 0, 0, 1, length, angle);
    EXPECT_NEAR(angle, 90, 1e-3);

    // Row 0 is the top of the canvas and stands for the maximum; row 100 of 200 is halfway.
    EXPECT_DOUBLE_EQ(ReadoutValue(100, 0, 100, 200), 50);
    EXPECT_DOUBLE_EQ(ReadoutValue(0, 1000, 1100, 200), 1100);
    // The decimals follow the range: none for 0 to 100, two for 0 to 1.
    EXPECT_EQ(ReadoutText(50.4, 0, 100), "50");
    EXPECT_EQ(ReadoutText(0.456, 0, 1), "0.46");
}

// A record whose cells can be predicted: sample j of channel c is 100 c + j + 0.25, which a float
// holds exactly, and the wavelengths are 450, 525, 600 and so on. The start and end points stay 0.
SavedProfile profile(int channels, int samples, const std::string& name = "/data/cells.dv") {
    SavedProfile p{};
    p.image_name = name;
    p.date = "Sun Dec 20 06:32:48 2026";
    p.length = 4.5f;
    p.angle = 26.57f;
    p.z_section = 3;
    p.time_point = 1;
    p.time = 0;
    p.known_bias = 100;
    p.pixel_size = 0.1f;
    p.peak_fwhm = 0.471f;
    for (int c = 0; c < channels; ++c) {
        p.wavelengths.push_back(450 + 75 * c);
        std::vector<float> s;
        for (int j = 0; j < samples; ++j) s.push_back(100.0f * c + j + 0.25f);
        p.channels.push_back(s);
    }
    for (int j = 0; j < samples; ++j) {
        p.pixel_x.push_back(float(10 + j));
        p.pixel_y.push_back(float(20 + j / 2));
        p.micron_x.push_back(1.0f + 0.1f * j);
        p.micron_y.push_back(2.0f + 0.05f * j);
    }
    return p;
}

class SlicePlotSylk : public testing::Test {
  protected:
    // Exports to profiles.slk in the work directory and returns the lines of the file. Each call
    // replaces the file of the one before, and other tests rely on the name.
    std::vector<std::string> write(const std::vector<SavedProfile>& records, bool fwhm) {
        std::string path = dir_.file("profiles.slk");
        std::string error;
        EXPECT_TRUE(ExportProfiles(path, records, fwhm, &error)) << error;
        std::vector<std::string> lines;
        std::ifstream f(path);
        for (std::string l; std::getline(f, l);) lines.push_back(l);
        return lines;
    }
    static bool has(const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    ct_test::WorkDir dir_{"slk"};
};

TEST_F(SlicePlotSylk, LayoutOfOneAndOfTwoRecords) {
    auto one = write({profile(3, 50)}, false);
    ASSERT_GT(one.size(), 3u);
    EXPECT_EQ(one[0], "ID;PCelestor Line Profile");
    // A record takes its samples plus 7 rows, here 50 + 7. The sheet is 8 columns wide although
    // three channels and four coordinates fill only 7, because the header cells reach column 8.
    EXPECT_EQ(one[1], "B;Y57;X8");
    EXPECT_EQ(one.back(), "E");
    EXPECT_TRUE(has(one, "C;X2;Y4;K\"3\""));
    EXPECT_TRUE(has(one, "C;X1;Y6;K\"Channel 450\""));
    EXPECT_TRUE(has(one, "C;X3;Y6;K\"Channel 600\""));
    EXPECT_TRUE(has(one, "C;X4;Y6;K\"X (pixel)\""));
    EXPECT_TRUE(has(one, "C;X7;Y6;K\"Y (microns)\""));
    EXPECT_TRUE(has(one, "C;X1;Y7;K\"0.250000\""));
    // Samples start in row 7, so the last of 50 is in row 56: 200 + 49 + 0.25 for the third
    // channel, and 10 + 49 for the pixel X next to it.
    EXPECT_TRUE(has(one, "C;X3;Y56;K\"249.250000\""));
    EXPECT_TRUE(has(one, "C;X4;Y56;K\"59\""));
    EXPECT_FALSE(has(one, "C;X9;Y3;K\"Peak FWHM\""));
    // No cell may lie in the bound's last row, 57, which stays blank after the record.
    for (const std::string& l : one) {
        int x, y;
        if (std::sscanf(l.c_str(), "C;X%d;Y%d;", &x, &y) == 2) {
            EXPECT_LE(y, 56) << l;
            EXPECT_LE(x, 8) << l;
        }
    }

    const int a = 12, b = 30;
    auto two = write({profile(1, a), profile(5, b)}, true);
    char bound[32];
    std::snprintf(bound, sizeof bound, "B;Y%d;X9", a + b + 14);
    EXPECT_EQ(two[1], bound);
    EXPECT_TRUE(has(two, "C;X9;Y3;K\"Peak FWHM\""));
    EXPECT_TRUE(has(two, "C;X9;Y4;K\"0.471000\""));
    // The first record fills rows 1 to 12 + 7 = 19, so the second starts in row 20. Its five
    // channels push the four coordinate columns to 6 through 9.
    const int second = 8 + a;
    EXPECT_TRUE(has(two, "C;X1;Y" + std::to_string(second) + ";K\"/data/cells.dv\""));
    EXPECT_TRUE(has(two, "C;X1;Y" + std::to_string(second + 3) + ";K\"2\""));
    EXPECT_TRUE(has(two, "C;X9;Y" + std::to_string(second + 5) + ";K\"Y (microns)\""));
    EXPECT_TRUE(has(two, "C;X8;Y" + std::to_string(second + 2) + ";K\"Known Bias\""));
}

TEST_F(SlicePlotSylk, QuotesAndSemicolonsInNamesAreEscaped) {
    EXPECT_EQ(SylkText("a\"b;c"), "a\"\"b;;c");
    auto lines = write({profile(1, 2, "my \"best\";cells.dv")}, false);
    EXPECT_TRUE(has(lines, "C;X1;Y1;K\"my \"\"best\"\";;cells.dv\""));
}

TEST_F(SlicePlotSylk, SpreadsheetReadsTheRecordsBack) {
    std::vector<SavedProfile> records = {profile(2, 6), profile(3, 4)};
    write(records, true);
    std::string csv = dir_.file("profiles.csv");
    std::string cmd = std::string("/usr/bin/python3 ") + SYLK_TO_CSV + " " +
                      dir_.file("profiles.slk") + " " + csv;
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    std::vector<std::vector<std::string>> rows;
    std::ifstream f(csv);
    for (std::string l; std::getline(f, l);) {
        std::vector<std::string> cells;
        std::stringstream ss(l);
        // Splitting at every comma is enough here, since no name, date or number in these records
        // contains one.
        for (std::string c; std::getline(ss, c, ',');) {
            if (c.size() >= 2 && c.front() == '"') c = c.substr(1, c.size() - 2);
            cells.push_back(c);
        }
        rows.push_back(cells);
    }
    // Columns and rows count from 1 as in the sheet; a cell outside the CSV reads as empty.
    auto cell = [&](int x, int y) -> std::string {
        if (y < 1 || y > int(rows.size()) || x < 1 || x > int(rows[y - 1].size())) return "";
        return rows[y - 1][x - 1];
    };
    // First row of the current record. Its samples begin 6 rows further down, and the next record
    // begins after the samples and 7 more rows.
    int d = 1;
    for (size_t k = 0; k < records.size(); ++k) {
        const SavedProfile& p = records[k];
        EXPECT_EQ(cell(1, d), p.image_name);
        EXPECT_EQ(cell(1, d + 1), p.date);
        EXPECT_EQ(cell(1, d + 3), std::to_string(k + 1));
        EXPECT_EQ(cell(2, d + 3), "3");
        EXPECT_NEAR(std::stod(cell(9, d + 3)), 0.471, 1e-6);
        const int m = int(p.channels.size());
        for (int j = 0; j < p.samples(); ++j) {
            for (int c = 0; c < m; ++c)
                EXPECT_NEAR(std::stod(cell(c + 1, d + 6 + j)), p.channels[c][j], 1e-6);
            EXPECT_EQ(std::stod(cell(m + 1, d + 6 + j)), p.pixel_x[j]);
            EXPECT_NEAR(std::stod(cell(m + 4, d + 6 + j)), p.micron_y[j], 1e-6);
        }
        d += p.samples() + 7;
    }
}

TEST_F(SlicePlotSylk, UnwritableFolderKeepsTheOldFile) {
    if (!ct_test::can_run_unprivileged()) GTEST_SKIP() << "no unprivileged user";
    std::string folder = ct_test::make_shared_folder("slkro");
    std::string path = folder + "/old.slk";
    ct_test::write_file(path, "old contents");
    // The file itself is writable for everyone and only its folder is not, so a failure can come
    // only from creating the temporary.
    chmod(path.c_str(), 0666);
    chmod(folder.c_str(), 0555);
    // The folder refuses the temporary; the old file stays as it was.
    int status = ct_test::run_unprivileged([&] {
        std::string error;
        // Distinct exit codes tell an export that wrongly succeeded (1) from one that failed with
        // another reason (2).
        if (ExportProfiles(path, {profile(1, 3)}, false, &error)) return 1;
        return error == "Permission denied" ? 0 : 2;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ct_test::read_file(path), "old contents");
    // Write permission must come back before the folder's contents can be removed.
    chmod(folder.c_str(), 0755);
    ct_test::remove_tree(folder);
    // A folder that does not exist names its reason too.
    std::string error;
    EXPECT_FALSE(ExportProfiles(dir_.file("none/x.slk"), {profile(1, 3)}, false, &error));
    EXPECT_EQ(error, "No such file or directory");
}

TEST_F(SlicePlotSylk, ExportReplacesAnExistingFileWhole) {
    std::string path = dir_.file("profiles.slk");
    // Much longer than the new sheet, so any old bytes left behind would show in the last line or
    // in the size.
    ct_test::write_file(path, std::string(100000, 'x'));
    auto lines = write({profile(1, 3)}, false);
    EXPECT_EQ(lines[0], "ID;PCelestor Line Profile");
    EXPECT_EQ(lines.back(), "E");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_LT(st.st_size, 100000);
    // The replaced file must have the permissions of a newly created one, for example 0644 under a
    // umask of 022, and not narrower ones from the temporary.
    EXPECT_EQ(
        st.st_mode & 0777, 0666 & ~[] {
            // umask can be read only by setting it, so the old value is put back at once.
            mode_t m = umask(0);
            umask(m);
            return m;
        }());
}

}  // namespace
}  // namespace sliceplot
