// Gauge slide point lists, their geometry and the coordinate file, in
// process on a private controller root.

#include <gtest/gtest.h>

#include <cmath>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ct_test/work_dir.hpp"
#include "mc770/coord.h"
#include "mc770/gauge.h"

namespace {

// Frees the list when a test ends, also when a failed ASSERT leaves it early. Do not copy a
// holder: both copies would free the same list.
struct ListHolder {
    GaugePointList* list = nullptr;
    ~ListHolder() { GAUGE_iFreeList(&list); }
};

TEST(GaugeGeometry, SpotCentroid) {
    constexpr int kN = 32;
    // Images are stored row by row, so pixel (x, y) is at y * kN + x.
    std::vector<unsigned short> image(kN * kN, 100);
    // A 3 x 3 spot centred on (20, 11) over a flat background.
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i)
            image[(11 + j) * kN + 20 + i] = i == 0 && j == 0 ? 4000 : 2000;
    // The spot is symmetric about its peak, so the weighted mean must fall exactly on the peak
    // pixel.
    double x = 0, y = 0;
    EXPECT_EQ(GAUGE_iFindSpotCentroid(image.data(), kN, kN, 0, kN - 1, 0, kN - 1, 8, 8, &x, &y), 0);
    EXPECT_NEAR(x, 20.0, 1e-9);
    EXPECT_NEAR(y, 11.0, 1e-9);

    // A search area narrower than 4 pixels: every window pixel around the
    // start weighs in with its value + 0.5.
    std::vector<unsigned short> ramp(kN * kN, 0);
    ramp[5 * kN + 6] = 9;
    // The search area is 4..6 both ways, but the window of 4 reaches back to 2 around the start
    // pixel.
    EXPECT_EQ(GAUGE_iFindSpotCentroid(ramp.data(), kN, kN, 4, 6, 4, 6, 4, 4, &x, &y), 0);
    // Window x 2..6, y 2..6: 25 pixels of 0.5 and one of 9.5 at (6, 5).
    EXPECT_NEAR(x, (0.5 * (2 + 3 + 4 + 5 + 6) * 5 + 9.0 * 6) / (25 * 0.5 + 9.0), 1e-9);
    // All 25 pixels give 0.5 and the one at (6, 5) gives 9 more: y is (50 + 45) / 21.5 = 4.419 and
    // x is (50 + 54) / 21.5 = 4.837.
    EXPECT_NEAR(y, (0.5 * (2 + 3 + 4 + 5 + 6) * 5 + 9.0 * 5) / (25 * 0.5 + 9.0), 1e-9);

    // A flat area: nothing above the threshold, the search start comes back.
    std::vector<unsigned short> flat(kN * kN, 50);
    // The return value 1 marks that no spot was found, while x and y are still written.
    EXPECT_EQ(GAUGE_iFindSpotCentroid(flat.data(), kN, kN, 3, 20, 7, 20, 6, 6, &x, &y), 1);
    EXPECT_EQ(x, 3.0);
    EXPECT_EQ(y, 7.0);
}

TEST(GaugeGeometry, RotationAndScaleFit) {
    // Under three points: angle 0 and scales 1 whatever the data.
    const double a2[2][3] = {{0, 0, 0}, {10, 0, 0}};
    // The data describe a quarter turn and a threefold length, so 0, 1 and 1 can only come from
    // skipping the fit.
    const double b2[2][3] = {{0, 0, 0}, {0, 30, 0}};
    // Starting at 9 shows that the outputs are written and not merely left alone.
    double angle = 9, sx = 9, sy = 9;
    EXPECT_EQ(GAUGE_iFitRotationScale(a2, b2, 2, &angle, &sx, &sy), 0);
    EXPECT_EQ(angle, 0.0);
    EXPECT_EQ(sx, 1.0);
    EXPECT_EQ(sy, 1.0);

    // Measured = expected rotated by 0.3 rad and scaled 1.1 / 0.9.
    std::vector<std::array<double, 3>> a, b;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) a.push_back({100.0 * i, 100.0 * j, 0});
    b = a;
    // The scales go in before the rotation, along the unrotated axes. Rotating first would mix X
    // and Y and the fit could not return 1.1 and 0.9 as they stand.
    for (auto& p : b) {
        p[0] *= 1.1;
        p[1] *= 0.9;
    }
    // The cast treats the vector as rows of three doubles, which works because the arrays lie one
    // after another without gaps.
    GAUGE_vRotateScaleList(reinterpret_cast<double(*)[3]>(b.data()), 25, 0.3, 1.0, 1.0);
    GAUGE_iFitRotationScale(reinterpret_cast<const double(*)[3]>(a.data()),
                            reinterpret_cast<const double(*)[3]>(b.data()), 25, &angle, &sx, &sy);
    EXPECT_NEAR(angle, 0.3, 1e-6);
    EXPECT_NEAR(sx, 1.1, 1e-6);
    EXPECT_NEAR(sy, 0.9, 1e-6);

    // A fitted scale of 0.2 is reported as 1.
    for (auto& p : b) p = {p[0] * 0.2, p[1] * 0.2, 0};
    // Starting again from the grid removes the earlier rotation, so the expected angle is 0 and
    // the scale is the one unusual thing about the data.
    b = a;
    for (auto& p : b) p = {p[0] * 0.2, p[1] * 0.2, 0};
    GAUGE_iFitRotationScale(reinterpret_cast<const double(*)[3]>(a.data()),
                            reinterpret_cast<const double(*)[3]>(b.data()), 25, &angle, &sx, &sy);
    EXPECT_NEAR(angle, 0.0, 1e-9);
    EXPECT_EQ(sx, 1.0);
    EXPECT_EQ(sy, 1.0);
}

TEST(GaugeGeometry, SteppingAngle) {
    // Rows of 3 along -X; the measured steps turn by 0.01 rad.
    std::vector<std::array<double, 3>> a, b;
    // Both rows start at the origin and step to -100 and -200. A measured step of -100 ends at
    // about (-99.995, -1.0), which is the turn of 0.01 rad.
    for (int row = 0; row < 2; ++row)
        for (int k = 0; k < 3; ++k) {
            const double d = -100.0 * k;
            a.push_back({d, 0, 0});
            b.push_back({d * std::cos(0.01), d * std::sin(0.01), 0});
        }
    double angle = 9;
    // These pointers look into the vectors, so the later change to a[3] is seen through A. Adding
    // points after this line could move the storage and leave them dangling.
    auto A = reinterpret_cast<const double(*)[3]>(a.data());
    auto B = reinterpret_cast<const double(*)[3]>(b.data());
    EXPECT_EQ(GAUGE_iSteppingAngle(A, B, 3, 3, 6, 1.0, &angle), 0);
    EXPECT_NEAR(angle, 0.01, 1e-6);

    // The second row starting 2 um away with a tolerance of 1 um.
    a[3][0] = 2.0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(GAUGE_iSteppingAngle(A, B, 3, 3, 6, 1.0, &angle), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Invalid stepping coordinate list.\n"),
              std::string::npos);
    EXPECT_EQ(angle, 0.0);
}

TEST(GaugeGeometry, OutlierRejection) {
    // The conversion table is shared by the whole process, so a test must not rely on what an
    // earlier one left there.
    QS_vClearCoordTransforms();  // no table: positions compare unconverted
    ListHolder e, m;
    ASSERT_EQ(GAUGE_iCreateList(&e.list, 6, "t", "s", "Expected"), 0);
    ASSERT_EQ(GAUGE_iCreateList(&m.list, 6, "t", "s", "Measured"), 0);
    for (int i = 0; i < 6; ++i) {
        GAUGE_iAddPoint(e.list, i, 10.0 * i, 0, 0, 0);
        GAUGE_iAddPoint(m.list, i, 10.0 * i + 1.0, 0, 0, 0);  // all 1 um off
    }
    // A constant offset is no reason to drop a point. The result is 1 when nothing was rejected,
    // and 0 below when a point was.
    EXPECT_EQ(GAUGE_iRejectOutliers(8, e.list, m.list, 1.5), 1);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(m.list->include[i], 1);

    // Point 4 is now 21 um from its expected place while the others stay at 1 um.
    m.list->positions[4][0] += 20.0;  // one far off
    EXPECT_EQ(GAUGE_iRejectOutliers(8, e.list, m.list, 1.5), 0);
    // The point is excluded from both lists, which keeps them paired index by index; it is marked
    // and not removed.
    EXPECT_EQ(e.list->include[4], 0);
    EXPECT_EQ(m.list->include[4], 0);
    EXPECT_EQ(m.list->discardedCount, 1);
    EXPECT_EQ(m.list->activeCount, 5);
}

TEST(GaugeGeometry, CombineListsPairsEqualIds) {
    ListHolder a, b, out;
    GAUGE_iCreateList(&a.list, 3, "a", "a", "Expected");
    GAUGE_iCreateList(&b.list, 3, "b", "b", "Expected");
    GAUGE_iCreateList(&out.list, 2, "o", "o", "Expected");
    for (int i = 0; i < 3; ++i) {
        GAUGE_iAddPoint(a.list, i, 100.0 * i, 0, 0, 0);
        // The second list is filled in reverse, ids 2, 1, 0 with values 7, 8, 9, so pairing by
        // index instead of id would give wrong sums.
        GAUGE_iAddPoint(b.list, 2 - i, 1, 2, 3, 7.0 + i);
    }
    EXPECT_EQ(GAUGE_iCombineLists(out.list, a.list, b.list), 0);
    // The output has room for two points, so id 2 is left out and the call still returns 0.
    ASSERT_EQ(out.list->count, 2);  // stops when full
    EXPECT_EQ(out.list->ids[0], 0);
    EXPECT_EQ(out.list->positions[0][0], 1.0);
    // Positions are added, 0 + 1 and 100 + 1, but the value comes from the second list: id 0 was
    // added there last, with 9.
    EXPECT_EQ(out.list->values[0], 9.0);
    EXPECT_EQ(out.list->positions[1][0], 101.0);
}

std::string read_all(std::FILE* f) {
    // The log has just been written, so its position is at the end. A stream open for both also
    // needs a repositioning call between writing and reading.
    std::rewind(f);
    std::string text;
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, f)) text.append(buffer, n);
    return text;
}

TEST(GaugeReport, ErrorsBeforeAndAfterConversion) {
    QS_vClearCoordTransforms();
    CoordConversion shift{};
    shift.type = 1;
    // The braces set every number to zero, so the scales must be put to 1 or lengths would be
    // multiplied by nothing.
    for (double& v : shift.sizeScale) v = 1.0;
    for (double& v : shift.furtherScale) v = 1.0;
    shift.offset[0] = 3.0;  // virtual = stage + 3 along X
    CoordConversion* p = &shift;
    QS_iGetSetCoordConversion(1, &p, 2);
    ListHolder e, m;
    GAUGE_iCreateList(&e.list, 3, "t", "s", "Expected");
    GAUGE_iCreateList(&m.list, 3, "t", "s", "Measured");
    for (int i = 0; i < 3; ++i) {
        GAUGE_iAddPoint(e.list, i, 100.0 * i, 0, 0, 0);
        // The measured points carry the same 3 um as the conversion. The error is therefore 3
        // before converting and 0 after it.
        GAUGE_iAddPoint(m.list, i, 100.0 * i + 3.0, 0, 0, 0);
    }
    std::FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(GAUGE_iReportErrors(0, 1, e.list, m.list, log, 1, "Slide"), 0);
    EXPECT_EQ(GAUGE_iReportErrors(1, 1, e.list, m.list, log, 0, ""), 0);
    // With all points excluded the report must not divide by the count; it prints zeros and n=0.
    m.list->include[0] = m.list->include[1] = m.list->include[2] = 0;
    EXPECT_EQ(GAUGE_iReportErrors(0, 1, e.list, m.list, log, 0, ""), 0);
    // The console text is dropped because the log is what gets checked, but the capture must be
    // ended so that a later one can start.
    testing::internal::GetCapturedStdout();
    const std::string text = read_all(log);
    std::fclose(log);
    // Cuts the log at the second report, so a pair error line there cannot be mistaken for one in
    // the first.
    const std::string before = text.substr(0, text.find("After"));
    EXPECT_NE(before.find("Slide\n\nBefore Coordinate Conversion:\n"
                          "Avg radial error: 3.000000 +/- 0.000000 um (n=3)\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(before.find("pair error"), std::string::npos) << text;
    EXPECT_NE(text.find("After Coordinate Conversion:\n"
                        "Avg radial error: 0.000000 +/- 0.000000 um (n=3)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Avg transform pair error:  0.000000 um\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Avg radial error: 0.000000 +/- 0.000000 um (n=0)\n"), std::string::npos)
        << text;

    testing::internal::CaptureStderr();
    // With 6 as the conversion to use, none is found: the call returns 1 and says so on stderr.
    EXPECT_EQ(GAUGE_iReportErrors(0, 6, e.list, m.list, nullptr, 0, ""), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "Unable to retrieve the best-fit coordinate conversion.\n"),
              std::string::npos);
    // Keeps the 3 um shift from reaching the tests that run later in this process.
    QS_vClearCoordTransforms();
}

// A missing directory gives an empty list. The order of names is whatever the system returns, so
// callers should not depend on it.
std::vector<std::string> coord_files(const std::string& root) {
    std::vector<std::string> names;
    if (DIR* d = opendir((root + "/log/gauge_coords").c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

TEST(GaugeCoordFile, WrittenBlocksReadBackPointForPoint) {
    ct_test::WorkDir dir("gauge");
    dir.setenv("mc770_lv", dir.path());
    const char* kSlide = "Gauge Slide Coordinates (no conversion)";
    const char* kStep = "Gauge Stepping Coordinates (no conversion)";
    ListHolder e, m, se, sm;
    GAUGE_iCreateList(&e.list, 4, kSlide, "slide_no_conv", "Expected");
    GAUGE_iCreateList(&m.list, 4, kSlide, "slide_no_conv", "Measured");
    const double ex[4][3] = {{-500, 1000, 2}, {0, 1000, 2}, {500.25, -1000, 0}, {1234.5, 0, -3}};
    for (int i = 0; i < 4; ++i) {
        // The ids start at 10 on purpose: the file numbers its rows from 1, and the ids read back
        // are those row numbers.
        GAUGE_iAddPoint(e.list, 10 + i, ex[i][0], ex[i][1], ex[i][2], 0);
        GAUGE_iAddPoint(m.list, 10 + i, ex[i][0] + 0.5, ex[i][1] - 0.25, ex[i][2], 0);
    }
    m.list->include[3] = 0;  // the excluded last point keeps its row
    // A stepping block first, so the slide block is not the file's first.
    GAUGE_iCreateList(&se.list, 2, kStep, "step_no_conv", "Expected");
    GAUGE_iCreateList(&sm.list, 2, kStep, "step_no_conv", "Measured");
    GAUGE_iAddPoint(se.list, 1, 7, 7, 7, 0);
    GAUGE_iAddPoint(sm.list, 1, 8, 8, 8, 0);
    GAUGE_iAddPoint(se.list, 2, 9, 9, 9, 0);
    GAUGE_iAddPoint(sm.list, 2, 9, 9, 9, 0);
    GAUGE_vWriteCoordFile(se.list, sm.list, 1);
    // The first write opened the file for the stepping list. Handing that stream and its name to
    // the slide list puts the second block into the same file.
    std::swap(e.list->file, se.list->file);
    std::snprintf(e.list->fileName, sizeof e.list->fileName, "%s", se.list->fileName);
    GAUGE_vWriteCoordFile(e.list, m.list, 1);
    // Closing also flushes the buffered text, so this has to come before the file is read below.
    GAUGE_iFreeList(&e.list);  // closes the file
    GAUGE_iCreateList(&e.list, 1, "x", "x", "Expected");

    const auto files = coord_files(dir.path());
    ASSERT_EQ(files.size(), 1u);
    std::ifstream in(dir.path() + "/log/gauge_coords/" + files[0]);
    std::stringstream text;
    text << in.rdbuf();
    // Expected and measured values alternate for X, Y and Z. The 0 after them is the include flag,
    // and the last number is the radial error, sqrt(0.5 * 0.5 + 0.25 * 0.25) = 0.56.
    EXPECT_NE(text.str().find("    4    +1234.50  +1235.00     +0.00     -0.25     -3.00     "
                              "-3.00  0      0.56\n"),
              std::string::npos)
        << text.str();

    // Takes off the four characters of the extension, as the reader is given the bare name.
    const std::string name = files[0].substr(0, files[0].size() - 4);
    ListHolder re, rm;
    // The block is chosen by its title. Taking the first one would return the two stepping points
    // instead of four.
    ASSERT_EQ(GAUGE_iReadCoordFile(&re.list, &rm.list, name.c_str(), kSlide, "slide_no_conv", 2.5),
              0);
    ASSERT_NE(re.list, nullptr);
    ASSERT_EQ(re.list->count, 4);
    ASSERT_EQ(rm.list->count, 4);
    EXPECT_STREQ(re.list->role, "Expected");
    EXPECT_STREQ(rm.list->role, "Measured");
    EXPECT_EQ(rm.list->activeCount, 3);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(re.list->ids[i], i + 1);
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(re.list->positions[i][c], std::round(ex[i][c] * 100) / 100, 1e-9);
            // Coordinates are stored with two decimals, so a value read back may be off by up to
            // half of 0.01.
            EXPECT_NEAR(rm.list->positions[i][c], m.list->positions[i][c], 0.005 + 1e-9);
        }
        EXPECT_EQ(rm.list->include[i], i < 3 ? 1 : 0);
        // Only the measured point was excluded before writing, but the file has one flag per row,
        // so both lists come back with it excluded.
        EXPECT_EQ(re.list->include[i], i < 3 ? 1 : 0);
        // The value passed to the reader is given to each measured point; the expected points get
        // 0.
        EXPECT_EQ(rm.list->values[i], 2.5);
        EXPECT_EQ(re.list->values[i], 0.0);
    }

    // A missing file leaves the lists as they were.
    testing::internal::CaptureStderr();
    GaugePointList* kept = re.list;
    GAUGE_iReadCoordFile(&re.list, &rm.list, "no_such_file", kSlide, "slide_no_conv", 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Coord file not found.\n"),
              std::string::npos);
    EXPECT_EQ(re.list, kept);
}

// Sub-spot regions follow the scan's rotation about the first spot and are
// clamped to the image.
TEST(GaugeSubSpots, RegionsRotateAboutTheFirstSpotAndStayInTheImage) {
    GaugeScanParams params{};
    params.subSpotCount = 3;
    // Sizes are divided by the pixel sizes 2.0 and 1.0 passed below: 100 / 2 and 50 / 1 both give
    // 50 pixels, hence 25 to each side.
    params.roiSizeX = 100.0;
    params.roiSizeY = 50.0;
    params.rotation = std::acos(-1.0) / 2;  // a quarter turn
    const double x[3] = {400, 300, 400}, y[3] = {300, 300, 200};
    double xs[3], xe[3], ys[3], ye[3];
    testing::internal::CaptureStderr();
    // Clamping still counts as success: the call returns 0 and the messages on stderr are the one
    // sign of it.
    ASSERT_EQ(GAUGE_iSetSubSpotRois(x, y, 512, 320, 2.0, 1.0, xs, xe, ys, ye, &params), 0);
    const std::string errors = testing::internal::GetCapturedStderr();
    // Spot 0 stays, +-25 by +-25 pixels; its y end is clamped to 318.999.
    EXPECT_DOUBLE_EQ(xs[0], 375);
    EXPECT_DOUBLE_EQ(xe[0], 425);
    EXPECT_DOUBLE_EQ(ys[0], 275);
    EXPECT_NEAR(ye[0], 318.999, 1e-9);
    // (-100, 0) turns into (0, -100); (0, -100) into (100, 0).
    EXPECT_NEAR(xs[1], 375, 1e-9);
    EXPECT_NEAR(ys[1], 175, 1e-9);
    // Spot 2 moves to (500, 300), so its region would run to 525 by 325. In a 512 x 320 image it
    // is cut 0.001 short of the last column and row.
    EXPECT_NEAR(xs[2], 475, 1e-9);
    EXPECT_NEAR(xe[2], 510.999, 1e-9);  // clamped inside the last column
    EXPECT_NEAR(ye[2], 318.999, 1e-9);
    EXPECT_NE(errors.find("Invalid sub-spot ROI (C).\nError setting up sub-spot ROIs.\n"),
              std::string::npos)
        << errors;
    // Regions inside the image say nothing.
    params.roiSizeX = params.roiSizeY = 10.0;
    testing::internal::CaptureStderr();
    GAUGE_iSetSubSpotRois(x, y, 512, 320, 2.0, 1.0, xs, xe, ys, ye, &params);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The gauge log grows by one record per scan, each line also on the
// console; the best-fit block names the table's parameters.
TEST(GaugeLog, AppendsTheScanSettingsAndTheBestFit) {
    ct_test::WorkDir dir("gaugelog");
    dir.setenv("mc770_lv", dir.path());
    QS_vClearCoordTransforms();
    CoordConversion t{};
    t.type = 2;
    // Angles are stored in radians and logged in degrees, so this appears as +0.5000.
    t.camStageAngle = 0.5 / 57.29577950560105;
    // Stored as the deviation from a right angle: 0 is logged as +90.0000.
    t.xyStageAngle = 0.0;
    t.sizeScale[0] = 1.02;
    t.sizeScale[1] = 0.98;
    t.sizeScale[2] = 1.0;
    t.offset[0] = -1.5;
    CoordConversion* p = &t;
    QS_iGetSetCoordConversion(1, &p, 2);
    GaugeScanParams params{};
    params.gaugeType = 1;
    params.slideColumns = 4;
    params.slideRows = 3;
    params.stepSpotsX = params.stepSpotsY = 8;
    params.stepSizeX = 12.5;
    params.stepSizeY = 10.25;
    for (int a = 0; a < 3; ++a) params.motorScale[a] = params.opticalScale[a] = 1.0;
    params.motorScale[0] = 1.02;
    ListHolder list;
    GAUGE_iCreateList(&list.list, 1, "Gauge Stepping Coordinates (no conversion)", "step_no_conv",
                      "Expected");
    std::snprintf(list.list->fileName, sizeof list.list->fileName, "%s", "c:\\coords.log");
    // The run number also serves as the flag for the best-fit block, so the first record is
    // written without it and the second with it.
    for (int run = 0; run < 2; ++run) {
        std::FILE* log = nullptr;
        testing::internal::CaptureStdout();
        EXPECT_EQ(GAUGE_iOpenGaugeLog(&log, &params, list.list, 0.2, 0.2, run, 3.25, 1), 0);
        const std::string console = testing::internal::GetCapturedStdout();
        ASSERT_NE(log, nullptr);
        // The opened log belongs to the caller. Closing it here puts the record on disk before the
        // next run appends.
        std::fclose(log);
        EXPECT_NE(console.find("Gauge Slide Col/Rows Scanned: 4 x 3\n"), std::string::npos)
            << console;
    }
    std::ifstream in(dir.path() + "/log/mc770_lv_gauge.log");
    std::stringstream text;
    text << in.rdbuf();
    const std::string log = text.str();
    size_t records = 0;
    // Each search starts one character past the last hit, so a header is counted once.
    for (size_t at = log.find("Coordinate Gauge Log (mc770_lv, build "); at != std::string::npos;
         at = log.find("Coordinate Gauge Log (", at + 1))
        ++records;
    EXPECT_EQ(records, 2u) << log;
    // The residual 3.25 is exact in binary and prints as 3.2, since a tie goes to the even digit.
    // These checks also prove that the block exists, which the position comparison after them
    // needs.
    for (const char* line : {"Coordinate File:              c:\\coords.log\n",
                             "Nominal Pixel Size:           0.200 x 0.200 um\n",
                             "Step Spots along X/Y:         8 x 8\n",
                             "Step Size  along X/Y:         12.500 x 10.250\n\n",
                             "Best-fit Parameters (residual=3.2):\n", "Transform type:     2\n",
                             "Camera/Stage Angle: +0.5000\n", "X/Y Stage Angle:    +90.0000\n",
                             "X Distance Scaling: 1.020000 (motor=1.020000, optical=1.000000)\n",
                             "X Origin Offset:    -1.500\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    // The best-fit block comes with the second record only.
    EXPECT_GT(log.find("Best-fit Parameters"), log.rfind("Coordinate Gauge Log ("));
    // Without a table there is nothing to fit: 1.
    QS_vClearCoordTransforms();
    std::FILE* log2 = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(GAUGE_iOpenGaugeLog(&log2, &params, list.list, 0.2, 0.2, 1, 0, 1), 1);
    testing::internal::GetCapturedStdout();
    // The call may have opened the log before it failed, so the stream is closed whenever one was
    // handed back.
    if (log2) std::fclose(log2);
}

}  // namespace
