// Mosaics against ground truth: panels cut from a generated source at
// known stage positions are stitched back and compared with the source
// and with a placement written here from the placement rule.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "ct_test/file_size_limit.hpp"
#include "ct_test/work_dir.hpp"
#include "internal.hpp"
#include "mosaic_fixture.hpp"
#include "stitch/stitch.h"
#include "tool_test.hpp"

namespace {

using stitch_test::Mosaic;

// Shared base for the tests below. It holds one scratch folder, one mosaic description with its
// source image, and one options record. A test describes its input, writes it with write_mosaic or
// write_panel, gets a record from options(), changes fields and calls stitch(). Only the record
// made last is remembered, so a test that needs another one frees the old record first.
class StitchRun : public ::testing::Test {
  protected:
    // Runs before each test body, so a test that changes the mosaic's panel size or step
    // afterwards has to build its own source: source_ is already cut to the default size.
    void SetUp() override {
        // The settings store keeps what it read first: set the value itself.
        IWSetConfig("LV_TMP", dir_.path().c_str());
        // With the default 4 x 3 panels of 256 at step 232 this is (4 - 1) * 232 + 256 = 952 by (3
        // - 1) * 232 + 256 = 720 pixels.
        source_ = stitch_test::source_image(mosaic_.width(), mosaic_.height());
    }
    // Frees the record that options_ still points to. A test that frees a record itself must set
    // options_ to nullptr or make a new record before it ends, or the same record would be freed
    // twice here.
    void TearDown() override {
        if (options_) STC_vFreeStitchBuffers(options_, 1);
    }
    // A record with the input and output named and logging off.
    STC_StitchOptions* options(const std::string& input, const std::string& output) {
        // Zeroed memory gives every field a defined value before the initializer runs. The names
        // are heap copies, so the record does not depend on how long the caller's strings live.
        options_ = static_cast<STC_StitchOptions*>(std::calloc(1, sizeof(STC_StitchOptions)));
        STC_vInitStitchOptions(options_);
        options_->inputName = strdup(input.c_str());
        options_->outputName = strdup(output.c_str());
        return options_;
    }
    // Runs the whole stitch with stderr redirected and leaves its text in err_, replacing that of
    // the previous run. Googletest allows one stderr capture at a time, so a test that captures
    // stderr itself must end that capture before calling this.
    int stitch(STC_StitchOptions* o) {
        testing::internal::CaptureStderr();
        int rc = STC_iStitchImages(o);
        err_ = testing::internal::GetCapturedStderr();
        return rc;
    }
    // Inputs, outputs and, through LV_TMP, the side files of a run go into this folder.
    ct_test::WorkDir dir_{"stc"};
    Mosaic mosaic_;
    std::vector<float> source_;
    // The record made last, or null when there is nothing for TearDown to free.
    STC_StitchOptions* options_ = nullptr;
    // Stderr of the latest stitch() call, used both for message checks and as the explanation of a
    // failed assertion.
    std::string err_;
};

// With no offsets and no gain, overlapping panels carry the same source values, so it does not
// matter which of them supplies an overlap pixel. The source is rounded to whole numbers well
// below 65535, so unsigned 16-bit storage loses nothing and the comparison can be exact.
TEST_F(StitchRun, NearestWithoutOverlapReproducesTheSource) {
    std::string in = dir_.file("panels.dv"), out = dir_.file("mosaic.dv");
    ASSERT_TRUE(stitch_test::write_mosaic(in, mosaic_, source_));
    STC_StitchOptions* o = options(in, out);
    ASSERT_EQ(stitch(o), STC_DONE) << err_;
    int nx = 0, ny = 0;
    std::vector<float> got = stitch_test::read_section(out, 0, 0, 0, nx, ny);
    ASSERT_EQ(nx, mosaic_.width());
    ASSERT_EQ(ny, mosaic_.height());
    ASSERT_EQ(got.size(), source_.size());
    size_t differ = 0;
    // Mismatches are counted instead of asserted one by one, so a broken run gives one failure
    // line and not up to 685440.
    for (size_t i = 0; i < got.size(); ++i) differ += got[i] != source_[i];
    EXPECT_EQ(differ, 0u);

    int s = 22;
    ASSERT_EQ(IMOpen(s, out.c_str(), "ro"), 0);
    // The output must be a single panel in the input's pixel mode: twelve panels went in, one
    // plane comes out.
    int nz = 0, nw = 0, nt = 0, np = 0, seq = 0, mode = 0;
    IMRtZWTP(s, &nz, &nw, &nt, &np, &seq);
    IMRtMode(s, &mode);
    EXPECT_EQ(np, 1);
    EXPECT_EQ(mode, 6);
    float dx = 0, dy = 0, dz = 0;
    IMRtDel2(s, &dx, &dy, &dz);
    EXPECT_FLOAT_EQ(dx, 0.125f);
    // Starting x and y at -1 makes a value that was never read differ from the expected 0.
    double x = -1, y = -1, mean = 0;
    EXPECT_EQ(IMRtExHdrValueZWTP(s, 0, 0, 0, 0, 2, &x), 0);
    IMRtExHdrValueZWTP(s, 0, 0, 0, 0, 3, &y);
    IMRtExHdrValueZWTP(s, 0, 0, 0, 0, 7, &mean);
    EXPECT_DOUBLE_EQ(x, 0.0);  // the raw maximum with polarity -1
    EXPECT_DOUBLE_EQ(y, 0.0);
    // Extended-header value 7 is compared with the mean of the source, which equals the mean of
    // the plane because the pixels were just shown to be identical.
    double source_mean = 0;
    for (float v : source_) source_mean += v;
    EXPECT_NEAR(mean, source_mean / double(source_.size()), 1e-3);
    IMClose(s);
}

// Checks the three overlap methods against sums, counts and maxima built here pixel by pixel. In
// the corner shared by panels 0, 1, 4 and 5 the offsets are 0, 37, 148 and 185: for a source value
// v, method 1 gives v + 92.5, method 2 gives 4v + 370 and method 3 gives v + 185.
TEST_F(StitchRun, OverlapMethodsFollowThePlacementRule) {
    // Each panel carries its own offset, so the overlaps differ.
    for (int p = 0; p < 12; ++p) mosaic_.offsets.push_back(float(37 * p));
    std::string in = dir_.file("panels.dv");
    ASSERT_TRUE(stitch_test::write_mosaic(in, mosaic_, source_));
    const int W = mosaic_.width(), H = mosaic_.height(), n = mosaic_.panel;
    for (int method : {1, 2, 3}) {
        SCOPED_TRACE(method);
        // A start of 0 works for the maximum because every source value and every offset is at
        // least 0.
        std::vector<double> sum(size_t(W) * H, 0.0), best(size_t(W) * H, 0.0);
        std::vector<int> count(size_t(W) * H, 0);
        for (int r = 0; r < mosaic_.rows; ++r)
            for (int c = 0; c < mosaic_.cols; ++c) {
                float add = mosaic_.offsets[size_t(r * mosaic_.cols + c)];
                for (int y = 0; y < n; ++y)
                    for (int x = 0; x < n; ++x) {
                        // Same mapping as in write_mosaic: pixel (x, y) of the panel in row r,
                        // column c lies at (c * step + x, r * step + y). The first pixel of panel
                        // 5 lands at column 232, row 232.
                        size_t i = size_t(r * mosaic_.step + y) * W + (c * mosaic_.step + x);
                        double v = source_[i] + add;
                        sum[i] += v;
                        count[i] += 1;
                        best[i] = std::max(best[i], v);
                    }
            }
        std::string out = dir_.file("method" + std::to_string(method) + ".dv");
        // The previous method's record goes before options() overwrites the pointer to it.
        if (options_) STC_vFreeStitchBuffers(options_, 1);
        STC_StitchOptions* o = options(in, out);
        o->overlapMethod = method;
        o->maxValue = 65535;
        ASSERT_EQ(stitch(o), STC_DONE) << err_;
        int nx = 0, ny = 0;
        std::vector<float> got = stitch_test::read_section(out, 0, 0, 0, nx, ny);
        ASSERT_EQ(size_t(nx) * ny, sum.size());
        size_t differ = 0, first = 0;
        for (size_t i = 0; i < sum.size(); ++i) {
            double expected = method == 1 ? sum[i] / count[i] : method == 2 ? sum[i] : best[i];
            // Stored as unsigned 16-bit: within half a count.
            expected = std::min(expected, 65535.0);
            // The small excess over 0.5 accepts either rounding of an exact half. The mean of
            // panels 0 and 1 is v + 18.5, which may be stored as v + 18 or v + 19. The second
            // condition is evaluated only for a wrong pixel, so first keeps the index of the
            // earliest one.
            if (std::fabs(got[i] - expected) > 0.5001 && differ++ == 0) first = i;
        }
        EXPECT_EQ(differ, 0u) << "first at " << first % W << "," << first / W << ": " << got[first]
                              << " against "
                              << (method == 1   ? sum[first] / count[first]
                                  : method == 2 ? sum[first]
                                                : best[first]);
        options_ = o;
    }
}

// Cancels from inside the run through the status callback. The run must return the cancel result,
// say so on stderr, send a closing status message and leave an output that can still be opened at
// full width.
TEST_F(StitchRun, CancelDuringTheThirdPanelKeepsTheOutput) {
    std::string in = dir_.file("panels.dv"), out = dir_.file("cancel.dv");
    ASSERT_TRUE(stitch_test::write_mosaic(in, mosaic_, source_));
    STC_StitchOptions* o = options(in, out);
    // The callback is a plain function without a user pointer, so its lambda cannot capture
    // anything. What it shares with the test is static, and is therefore reset before the run.
    static STC_StitchOptions* running;
    static int panels;
    static std::string last;
    running = o;
    panels = 0;
    last.clear();
    o->statusCallback = [](const char* message, float) {
        last = message;
        // The counter moves only on the "Stitching..." message, because the right side of the &&
        // is skipped for other messages. At the third one the request flag is raised in the record
        // that is being stitched.
        if (std::strcmp(message, "Stitching...") == 0 && ++panels == 3) running->cancelRequest = 1;
    };
    EXPECT_EQ(stitch(o), STC_CANCELED);
    EXPECT_NE(err_.find("User requested the process be canceled\n"), std::string::npos);
    EXPECT_EQ(last, "Stitching canceled.");
    int s = 23;
    ASSERT_EQ(IMOpen(s, out.c_str(), "ro"), 0) << "the output stays with its header";
    int nx = 0, ny = 0;
    IMRtXY(s, &nx, &ny);
    EXPECT_EQ(nx, mosaic_.width());
    IMClose(s);
}

// The run's limits come from the panels' positions, so only a position moved
// after them (here by the status callback) lies left of the minimum.
TEST_F(StitchRun, APanelLeftOfTheMinimumIsAGeometryError) {
    std::string in = dir_.file("panels.dv"), out = dir_.file("left.dv");
    ASSERT_TRUE(stitch_test::write_mosaic(in, mosaic_, source_));
    STC_StitchOptions* o = options(in, out);
    // Static for the same reason as in the cancel test: the callback cannot capture.
    static STC_StitchOptions* running;
    static int panels;
    running = o;
    panels = 0;
    o->statusCallback = [](const char* message, float) {
        // The first "Stitching..." message comes after the output limits are fixed. Panel 1 is
        // then put 10 output pixels left of the minimum, which is the -10.0 the error text has to
        // show.
        if (std::strcmp(message, "Stitching...") == 0 && ++panels == 1)
            running->transX[1] = running->outMinX - 10 * running->outPixelSize[0];
    };
    EXPECT_EQ(stitch(o), STC_GEOMETRY_ERROR);
    EXPECT_NE(err_.find("Unexpected pixel offsets (1 -10.0"), std::string::npos) << err_;
    EXPECT_EQ(panels, 1) << "no panel is placed after the misplaced one";
}

TEST_F(StitchRun, FailuresGiveTheirResults) {
    std::string in = dir_.file("panels.dv");
    ASSERT_TRUE(stitch_test::write_mosaic(in, mosaic_, source_));
    {
        // A missing input must be reported as an input error that names the failure on stderr.
        STC_StitchOptions* o = options(dir_.file("missing.dv"), dir_.file("x.dv"));
        EXPECT_EQ(stitch(o), STC_INPUT_ERROR);
        EXPECT_NE(err_.find("Unable to open input ("), std::string::npos) << err_;
        // Freed here because the next block makes a second record. Clearing the pointer keeps
        // TearDown from freeing this one again should the test stop in between.
        STC_vFreeStitchBuffers(o, 1);
        options_ = nullptr;
    }
    {
        // A full disk: no file of this process may grow past 100 000 bytes.
        STC_StitchOptions* o = options(in, dir_.file("full.dv"));
        int rc = 0;
        {
            // The limit object lives just for this run; the input was written before it. The
            // output plane needs 952 * 720 * 2 = 1370880 bytes, far more than 100000, so writing
            // it has to fail.
            ct_test::FileSizeLimit limit(100000);
            ASSERT_TRUE(limit.active());
            rc = stitch(o);
        }
        EXPECT_EQ(rc, STC_OUTPUT_ERROR);
        EXPECT_NE(err_.find("Unable to save stitched file"), std::string::npos) << err_;
    }
}

// Calls the steps of a run one by one instead of through stitch(), in the order they depend on
// each other: rearrange the axes, describe the input, read the raw stage positions, compute the
// output size, then work out the grid.
TEST_F(StitchRun, GeometryCases) {
    // 13 panels are not a grid: the arrangement reports it.
    Mosaic m;
    std::string in = dir_.file("panels.dv");
    ASSERT_TRUE(stitch_test::write_mosaic(in, m, source_));
    STC_StitchOptions* o = options(in, dir_.file("g.dv"));
    int s = 0;
    // IMOpen2 picks the stream number itself and returns it in s, unlike IMOpen, which takes a
    // number from the caller.
    ASSERT_EQ(IMOpen2(&s, in.c_str(), "ro"), 0);
    o->inStream = s;
    IMAlCon(s, 1);
    // Captured from here on because the message about the 13 panels is checked at the end, after
    // all the geometry calls.
    testing::internal::CaptureStderr();
    stitch::rearrangeForStitchAxis(o);
    stitch::describeInput(o);
    ASSERT_EQ(stitch::getRawCoords(o), 0);
    ASSERT_EQ(stitch::calcOutputGeometry(o, "Preliminary"), 0);
    EXPECT_EQ(o->stitchAxis, 'P');
    EXPECT_EQ(o->outSize[0], m.width());
    EXPECT_EQ(o->outSize[1], m.height());
    stitch::Borders sums, factors;
    // One border entry for each of the 12 panels; determinePanelArrangement fills in who is next
    // to whom.
    ASSERT_TRUE(stitch::allocateBorders(sums, 12, m.panel, m.panel));
    stitch::Arrangement a;
    ASSERT_EQ(stitch::determinePanelArrangement(o, 0, &sums, nullptr, a), 0);
    EXPECT_EQ(a.columns, 4);
    EXPECT_EQ(a.rows, 3);
    // Panel 5 (row 1, column 1) has four neighbours.
    const stitch::PanelBorder& inner = sums[5];
    EXPECT_NE(inner.leftNeighbour, 0);
    EXPECT_NE(inner.rightNeighbour, 0);
    EXPECT_NE(inner.upperNeighbour, 0);
    EXPECT_NE(inner.lowerNeighbour, 0);
    // The neighbour fields are signed steps in panel number, with 0 for no neighbour. Left and
    // right are equally far in opposite directions, so they cancel, and the panel above is one row
    // of four panels away.
    EXPECT_EQ(inner.leftNeighbour + inner.rightNeighbour, 0);
    EXPECT_EQ(std::abs(inner.upperNeighbour), 4);
    EXPECT_EQ(a.overlapX, 24);  // 256 - 232
    // A thirteenth panel beside the grid's first row.
    o->rawX = static_cast<double*>(std::realloc(o->rawX, 13 * sizeof(double)));
    o->rawY = static_cast<double*>(std::realloc(o->rawY, 13 * sizeof(double)));
    o->rawX[12] = -4.0 * m.step * m.pixel;
    o->rawY[12] = 0;
    // Element 5 of inSize is the number of panels. Five columns by three rows make 15 places for
    // 13 panels, so the arrangement has to fail with 1.
    o->inSize[5] = 13;
    EXPECT_EQ(stitch::determinePanelArrangement(o, 0, nullptr, nullptr, a), 1);
    // Back to the real panel count before the positions are read again, which replaces the
    // invented thirteenth position by what the file holds.
    o->inSize[5] = 12;
    ASSERT_EQ(stitch::getRawCoords(o), 0);
    // Montage of the twelve: 3 rows of 4.
    o->montage = 1;
    ASSERT_EQ(stitch::calcPanelCoords(o), 0);
    // For 12 panels round(sqrt 12) is 3, so the search for a divisor runs from 2 to 2 and finds 2.
    // That leaves 12 / 2 = 6 columns.
    EXPECT_EQ(o->montageRows, 2);  // the largest divisor of 12 from 2 to round(sqrt 12) - 1
    EXPECT_EQ(o->montageCols, 6);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Panel col/row counting problem (found 5x3=15, expected 13).\n"),
              std::string::npos)
        << err;
    IMClose(s);
    // The record must not go on naming a stream that has just been closed, since TearDown still
    // frees the record.
    o->inStream = 0;
}

// Montage rows: the largest divisor of N from 2 to round(sqrt N) - 1, else 1.
TEST_F(StitchRun, MontageRowsAndColumns) {
    // 16 panels: divisors are sought from 2 to 3, giving 2 rows of 8. 9 panels: just 2 is tried
    // and does not divide 9, so one row of 9 remains. 12 panels: 2 rows of 6. The grid the panels
    // were cut from plays no part in the result.
    const struct {
        int cols, rows, want_rows, want_cols;
    } cases[] = {{4, 4, 2, 8}, {3, 3, 1, 9}, {4, 3, 2, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cols * c.rows);
        Mosaic m;
        m.cols = c.cols;
        m.rows = c.rows;
        m.panel = 32;
        m.step = 30;
        std::vector<float> src = stitch_test::source_image(m.width(), m.height());
        std::string in = dir_.file("montage.dv");
        ASSERT_TRUE(stitch_test::write_mosaic(in, m, src));
        if (options_) STC_vFreeStitchBuffers(options_, 1);
        STC_StitchOptions* o = options(in, dir_.file("m.dv"));
        int s = 0;
        ASSERT_EQ(IMOpen2(&s, in.c_str(), "ro"), 0);
        o->inStream = s;
        stitch::rearrangeForStitchAxis(o);
        stitch::describeInput(o);
        ASSERT_EQ(stitch::getRawCoords(o), 0);
        // Set after the raw positions are read and before the panel coordinates are computed,
        // because calcPanelCoords is the step that lays out the montage.
        o->montage = 1;
        EXPECT_EQ(stitch::calcPanelCoords(o), 0);
        EXPECT_EQ(o->montageRows, c.want_rows);
        EXPECT_EQ(o->montageCols, c.want_cols);
        IMClose(s);
        o->inStream = 0;
    }
}

}  // namespace

namespace {

// Mean absolute step across the panel seams of a stitched plane, over the
// background of the source.
double seam_step(const std::vector<float>& plane, const Mosaic& m,
                 const std::vector<float>& source) {
    // The plane and the source must both have the mosaic's full size, since they are indexed with
    // the same width. For four columns at step 116 the vertical seams looked at are x = 116, 232
    // and 348, each compared with the pixel just left of it.
    const int W = m.width(), H = m.height();
    double sum = 0;
    long n = 0;
    for (int c = 1; c < m.cols; ++c)
        for (int y = 0; y < H; ++y) {
            int x = c * m.step;
            // Counts a pair only if both source pixels are exactly the background value 500. The
            // edge of an object that happens to lie on a seam is a real step and would hide the
            // one caused by the panels.
            if (source[size_t(y) * W + x] != 500 || source[size_t(y) * W + x - 1] != 500) continue;
            sum += std::fabs(plane[size_t(y) * W + x] - plane[size_t(y) * W + x - 1]);
            ++n;
        }
    for (int r = 1; r < m.rows; ++r)
        for (int x = 0; x < W; ++x) {
            int y = r * m.step;
            if (source[size_t(y) * W + x] != 500 || source[size_t(y - 1) * W + x] != 500) continue;
            sum += std::fabs(plane[size_t(y) * W + x] - plane[size_t(y - 1) * W + x]);
            ++n;
        }
    // With no pair on plain background the result is 0 instead of a division by zero.
    return n ? sum / double(n) : 0;
}

// Variant of the fixture for background learning: 4 x 4 smaller panels, darkened towards their
// corners by one common gain, over a flat background with sparse bright objects.
class Flattening : public StitchRun {
  protected:
    // Replaces the base SetUp without calling it, so the LV_TMP setting is repeated here and
    // source_ is built for the changed mosaic size of 3 * 116 + 128 = 476 pixels a side.
    void SetUp() override {
        // The settings store keeps what it read first: set the value itself.
        IWSetConfig("LV_TMP", dir_.path().c_str());
        mosaic_.cols = mosaic_.rows = 4;
        mosaic_.panel = 128;
        mosaic_.step = 116;
        const int n = mosaic_.panel;
        // The gain falls with the squared distance from the panel centre. r2 is scaled to be 1 in
        // a corner, so the gain runs from about 1 in the centre through 0.85 at the middle of an
        // edge to 0.7 in the corners. The panel size is captured by value because the function
        // outlives SetUp.
        mosaic_.gain = [n](int x, int y) {
            double c = (n - 1) / 2.0;
            double r2 = ((x - c) * (x - c) + (y - c) * (y - c)) / (2 * c * c);
            return float(1 - 0.3 * r2);
        };
        // A background of 500 and a few sparse objects.
        source_.assign(size_t(mosaic_.width()) * mosaic_.height(), 500.0f);
        // Forty squares of 5 x 5 pixels, spread by multiplying and taking remainders, so each run
        // gets the same places. Centres start at 13 and 11 and stop 13 or more pixels before the
        // far edge, so the squares stay inside the image. They cover at most 1000 of the 226576
        // pixels.
        for (int b = 0; b < 40; ++b) {
            int bx = 13 + (b * 97) % (mosaic_.width() - 26),
                by = 11 + (b * 61) % (mosaic_.height() - 22);
            for (int y = -2; y <= 2; ++y)
                for (int x = -2; x <= 2; ++x)
                    source_[size_t(by + y) * mosaic_.width() + (bx + x)] = 3000.0f;
        }
    }
};

// Stitches the same panels without and with flattening and compares the seams. Uncorrected, a
// panel's first column has gain 0.85 at mid-height and column 115 of its left neighbour 0.90, so
// on the background of 500 the seam steps by about 26 counts.
TEST_F(Flattening, VignettingIsLearntAndTheSeamsVanish) {
    std::string in = dir_.file("panels.dv");
    ASSERT_TRUE(stitch_test::write_mosaic(in, mosaic_, source_));
    std::vector<float> plain, flat;
    for (int flatten : {0, 1}) {
        std::string out = dir_.file(flatten ? "flat.dv" : "plain.dv");
        if (options_) STC_vFreeStitchBuffers(options_, 1);
        options_ = nullptr;
        STC_StitchOptions* o = options(in, out);
        o->flatten = flatten;
        // Float output, so the remaining seam steps are measured without rounding to whole counts.
        o->outPixelMode = 2;
        testing::internal::CaptureStdout();
        ASSERT_EQ(stitch(o), STC_DONE) << err_;
        std::string printed = testing::internal::GetCapturedStdout();
        // A run that gives up on the background still finishes with STC_DONE, so its warning has
        // to be looked for separately.
        EXPECT_EQ(printed.find("Unable to identify a background pattern"), std::string::npos)
            << printed;
        int nx = 0, ny = 0;
        (flatten ? flat : plain) = stitch_test::read_section(out, 0, 0, 0, nx, ny);
        ASSERT_EQ(nx, mosaic_.width());
    }
    double before = seam_step(plain, mosaic_, source_), after = seam_step(flat, mosaic_, source_);
    EXPECT_GT(before, 5 * after) << before << " " << after;

    // The flattener image: flattener x gain is one constant in the background.
    int fx = 0, fy = 0;
    // The learnt flattener is left as an image in the scratch folder, one panel in size.
    std::vector<float> flattener =
        stitch_test::read_section(dir_.file("avg_bkg_1"), 0, 0, 0, fx, fy);
    ASSERT_EQ(fx, mosaic_.panel);
    double lo = 1e30, hi = -1e30;
    for (int y = 0; y < fy; ++y)
        for (int x = 0; x < fx; ++x) {
            // A flattener that undoes the gain multiplies with it to the same value everywhere. If
            // it were constant instead, the product would follow the gain and spread by about 30
            // percent between centre and corners, against the 4 percent allowed below.
            double v = flattener[size_t(y) * fx + x] * mosaic_.gain(x, y);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    EXPECT_LT((hi - lo) / hi, 0.04) << lo << " " << hi;
}

}  // namespace

namespace {

// Each pass of the background loop reports its state, the last one too;
// the per-panel lines come only above verbose level 2.
TEST_F(Flattening, BackgroundLoopVerboseLinesFollowTheLevel) {
    std::string in = dir_.file("panels.dv");
    ASSERT_TRUE(stitch_test::write_mosaic(in, mosaic_, source_));
    // One level on each side of the boundary at 2.
    for (int level : {1, 3}) {
        SCOPED_TRACE(level);
        if (options_) STC_vFreeStitchBuffers(options_, 1);
        options_ = nullptr;
        STC_StitchOptions* o = options(in, dir_.file("verbose.dv"));
        o->flatten = 1;
        o->verbose = level;
        testing::internal::CaptureStdout();
        ASSERT_EQ(stitch(o), STC_DONE) << err_;
        const std::string printed = testing::internal::GetCapturedStdout();
        int loops = 0;
        // The number of passes is taken from the program's own report and then used as the
        // expected count of the other lines, because the test does not fix how many passes the
        // loop needs.
        const size_t at = printed.find("Number of bkg gen loops=");
        ASSERT_NE(at, std::string::npos) << printed;
        ASSERT_EQ(std::sscanf(printed.c_str() + at, "Number of bkg gen loops=%d", &loops), 1);
        // Counts occurrences of a text, searching on from one character after each hit until none
        // is left.
        auto count = [&](const std::string& text) {
            int n = 0;
            for (size_t i = printed.find(text); i != std::string::npos;
                 i = printed.find(text, i + 1))
                ++n;
            return n;
        };
        EXPECT_EQ(count("Average background info: status="), loops) << printed;
        // The loop ended on success: its last report says status 0.
        const size_t last = printed.rfind("Average background info: status=");
        ASSERT_NE(last, std::string::npos) << printed;
        // The 34 characters compared include the comma after the 0, so a status that merely begins
        // with the digit 0 does not pass.
        EXPECT_EQ(printed.compare(last, 34, "Average background info: status=0,"), 0) << printed;
        const int panels = mosaic_.cols * mosaic_.rows;
        EXPECT_EQ(count("Bkg Gen Loop "), level > 2 ? loops : 0) << printed;
        // These lines come once per panel and pass, so three passes over the 16 panels would give
        // 48 of them.
        EXPECT_EQ(count("    bkg thresh="), level > 2 ? loops * panels : 0) << printed;
        EXPECT_EQ(count(": ps="), level > 2 ? loops * panels : 0) << printed;
        if (level > 2) {
            // Passes and panels are numbered from 0 in the output; the 15 belongs to a mosaic of
            // 16 panels. The first pass starts with a panel scale of 1.000.
            EXPECT_NE(printed.find("Bkg Gen Loop 0:\n    0/  0/ 15: ps=1.000, mm="),
                      std::string::npos)
                << printed;
        }
    }
}

// Covers two corrections in one run: a pixel that is bright at the same place in each panel must
// be found and replaced, and a list of photosensor readings that does not hold up must switch its
// normalization off without failing the run.
TEST_F(StitchRun, HotPixelsAndPhotosensor) {
    // A pixel that is hot in every panel.
    const int hot = 40 * mosaic_.panel + 77;
    Mosaic m = mosaic_;
    std::vector<float> src = source_;
    std::string in = dir_.file("hot.dv");
    // Captures m and hot by reference, so the function may only be called while both are alive.
    // That holds here because write_mosaic uses it during the call.
    m.gain = [&](int x, int y) { return y * m.panel + x == hot ? 20.0f : 1.0f; };
    // Panels 2 to 4 all read 500 while the others lie between 900 and 990; the run has to reject
    // this list.
    m.photosensor = {900, 910, 500, 500, 500, 930, 940, 950, 960, 970, 980, 990};
    ASSERT_TRUE(stitch_test::write_mosaic(in, m, src));
    STC_StitchOptions* o = options(in, dir_.file("hot_out.dv"));
    o->removeHotPix = 1;
    o->photosensorNormalize = 1;
    ASSERT_EQ(stitch(o), STC_DONE) << err_;
    ASSERT_EQ(o->hotPixelCount, 1);
    EXPECT_EQ(o->hotPixels[0], hot);
    // The run clears the switch in the caller's record when it drops the normalization, so the
    // record tells afterwards what was really applied.
    EXPECT_EQ(o->photosensorNormalize, 0);
    EXPECT_NE(err_.find("Stitch: Invalid photosensor data. (525 nm)\n"), std::string::npos) << err_;
    int nx = 0, ny = 0;
    std::vector<float> got = stitch_test::read_section(dir_.file("hot_out.dv"), 0, 0, 0, nx, ny);
    // Panel 0's hot pixel (not overwritten by a neighbour) is the mean of its row neighbours.
    size_t at = size_t(40) * nx + 77;
    // Row 40, column 77 is outside the overlaps, which begin at 232. The mean of two whole numbers
    // may end in a half, and 0.51 leaves room for its rounding to 16 bits.
    EXPECT_NEAR(got[at], (src[at - 1] + src[at + 1]) / 2, 0.51);
}

// A single bad reading, in panel 4, must drop the normalization for the wavelength, with the
// message and cleared switch of the previous test, and must not reach the pixels as a scale
// factor.
TEST_F(StitchRun, PhotosensorReadingsThatAreNotNumbersSwitchNormalizationOff) {
    const float inf = std::numeric_limits<float>::infinity();
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), inf, -inf}) {
        SCOPED_TRACE(bad);
        if (options_) STC_vFreeStitchBuffers(options_, 1);
        options_ = nullptr;
        Mosaic m = mosaic_;
        m.photosensor = {900, 910, 920, 930, bad, 950, 960, 970, 980, 990, 1000, 1010};
        std::string in = dir_.file("ps.dv"), out = dir_.file("ps_out.dv");
        ASSERT_TRUE(stitch_test::write_mosaic(in, m, source_));
        STC_StitchOptions* o = options(in, out);
        o->photosensorNormalize = 1;
        ASSERT_EQ(stitch(o), STC_DONE) << err_;
        EXPECT_EQ(o->photosensorNormalize, 0);
        EXPECT_NE(err_.find("Stitch: Invalid photosensor data. (525 nm)\n"), std::string::npos)
            << err_;
        int nx = 0, ny = 0;
        std::vector<float> got = stitch_test::read_section(out, 0, 0, 0, nx, ny);
        ASSERT_FALSE(got.empty());
        // Panel 4 (column 0, row 1) is placed unscaled.
        size_t at = size_t(mosaic_.step + 40) * nx + 40;
        EXPECT_NEAR(got[at], source_[size_t(mosaic_.step + 40) * mosaic_.width() + 40], 0.51);
        // Both files are removed so that the next value starts without leftovers of this pass.
        std::remove(in.c_str());
        std::remove(out.c_str());
    }
}

// An unusable exposure time must leave the pixels as they were rather than scale them by NaN,
// infinity or zero.
TEST_F(StitchRun, AnExposureTimeThatIsNotANumberLeavesThePanelsUnscaled) {
    const float inf = std::numeric_limits<float>::infinity();
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), inf}) {
        SCOPED_TRACE(bad);
        if (options_) STC_vFreeStitchBuffers(options_, 1);
        options_ = nullptr;
        Mosaic m = mosaic_;
        // The section's exposure time is its last panel's.
        m.exposure.assign(size_t(m.cols * m.rows), 0.5f);
        // Just the last panel gets the bad value, and it is the one that counts for the section.
        m.exposure.back() = bad;
        std::string in = dir_.file("exp.dv"), out = dir_.file("exp_out.dv");
        ASSERT_TRUE(stitch_test::write_mosaic(in, m, source_));
        STC_StitchOptions* o = options(in, out);
        o->exposureNormalize = 1;
        // The reference equals the 0.5 s of the other panels, so unchanged source values are the
        // right result for them as well.
        o->exposureReference = 0.5f;
        ASSERT_EQ(stitch(o), STC_DONE) << err_;
        int nx = 0, ny = 0;
        std::vector<float> got = stitch_test::read_section(out, 0, 0, 0, nx, ny);
        ASSERT_EQ(got.size(), source_.size());
        size_t differ = 0;
        // A NaN pixel would compare as not greater and slip through this count, but unsigned
        // 16-bit storage cannot hold one.
        for (size_t i = 0; i < got.size(); ++i) differ += std::fabs(got[i] - source_[i]) > 0.51f;
        EXPECT_EQ(differ, 0u);
        std::remove(in.c_str());
        std::remove(out.c_str());
    }
}

TEST_F(StitchRun, OutputIntensityCases) {
    // One row per combination of input mode, output mode and setting. Each gets a ramp over a 100
    // x 100 panel and states the smallest and largest output value and, for crops, the output
    // size. The modes used are 0 for 8-bit, 1 for signed and 6 for unsigned 16-bit and 2 for
    // float; -1 keeps the input's mode.
    struct Case {
        const char* name;
        int in_mode, out_mode;
        float low, high;  // values ramp from low to high over the plane
        std::function<void(STC_StitchOptions*)> set;
        float expect_min, expect_max;
        int box;  // expected output width (and height), 0: 100
    } cases[] = {
        {"a positive float plane is unchanged", 2, 2, 10, 3000, [](STC_StitchOptions*) {}, 10, 3000,
         0},
        {"8-bit output of values up to 4000 is rescaled", 2, 0, 0, 4000, [](STC_StitchOptions*) {},
         0, 255, 0},
        {"positive lifts a signed 16-bit plane", 1, 1, -12, 100,
         [](STC_StitchOptions* o) {
             // Clipping of negative values is on by default, as the next case shows without
             // setting anything. It is turned off here so the lift can be seen: -12 to 100 moves
             // up by 12 and becomes 0 to 112.
             o->positive = 1;
             o->noNegative = 0;
         },
         0, 112, 0},
        {"no negative clips at 0", 1, 1, -12, 100, [](STC_StitchOptions*) {}, 0, 100, 0},
        {"a 16-bit output clamps what it cannot hold", 2, 6, -50, 100000, [](STC_StitchOptions*) {},
         0, 65535, 0},
        {"a 16-bit input keeps its mode and range", 6, -1, 0, 65535, [](STC_StitchOptions*) {}, 0,
         65535, 0},
        {"auto scale gain is capped", 2, 6, 100, 110,
         [](STC_StitchOptions* o) { o->autoScale = 1; }, 0, 100, 0},
        // The ramp inside the box 20..79: 10 + 10 * (20 * 100 + 20) / 9999 up to row and column 79.
        {"crop at 1 um keeps 20..79", 2, 2, 10, 20, [](STC_StitchOptions* o) { o->crop = 1; },
         12.02f, 17.98f, 60},
        // A wavelength shift past the box's reach leaves its last pixel.
        {"a cropped box moved by the largest shift keeps one pixel", 2, 2, 10, 20,
         [](STC_StitchOptions* o) {
             // 2147483647 is the largest 32-bit int, so adding it to an edge of the box would not
             // fit in one. The expected value 20 is the top of the ramp, which occurs in the last
             // pixel, row and column 99.
             o->crop = 1;
             o->alignWaves = 1;
             o->waveShiftX[0] = o->waveShiftY[0] = 2147483647;
         },
         20, 20, 1},
        {"a crop of a rotation near 90 degrees keeps one pixel", 2, 2, 10, 20,
         [](STC_StitchOptions* o) {
             // The crop box must end up one pixel wide and high, again on the last pixel with the
             // value 20.
             o->crop = 1;
             o->rotation = 1.5707963;  // |tan| x 100 pixels is past the int range
         },
         20, 20, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = 100;
        std::vector<float> values(size_t(n) * n);
        for (int i = 0; i < n * n; ++i)
            values[size_t(i)] = c.low + (c.high - c.low) * float(i) / float(n * n - 1);
        std::string in = dir_.file("one.dv"), out = dir_.file("one_out.dv");
        // An output left from the previous case must not pass for the result of this one.
        std::remove(out.c_str());
        ASSERT_TRUE(stitch_test::write_panel(in, values, n, n, c.in_mode, 1.0f));
        if (options_) STC_vFreeStitchBuffers(options_, 1);
        options_ = nullptr;
        STC_StitchOptions* o = options(in, out);
        o->outPixelMode = c.out_mode;
        // Applied after the common settings so that a case can override them.
        c.set(o);
        ASSERT_EQ(stitch(o), STC_DONE) << err_;
        int nx = 0, ny = 0;
        std::vector<float> got = stitch_test::read_section(out, 0, 0, 0, nx, ny);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(nx, c.box ? c.box : n);
        EXPECT_EQ(ny, c.box ? c.box : n);
        auto [lo, hi] = std::minmax_element(got.begin(), got.end());
        // The margin of 1.01 takes in rounding to whole counts in the integer modes.
        EXPECT_NEAR(*lo, c.expect_min, 1.01) << *lo;
        EXPECT_NEAR(*hi, c.expect_max, 1.01) << *hi;
        // The case is picked by the word "auto" in its name, so renaming it would silently skip
        // this check. Stretching 100..110 over the 16-bit range would need a gain of about 6550;
        // the cap holds it at 10, so the range of 10 becomes 0..100.
        if (std::string(c.name).find("auto") != std::string::npos) {
            EXPECT_FLOAT_EQ(o->autoScaleGain, 10.0f);
        }
    }
}

}  // namespace

namespace {

// Complex pixels have no intensity to place; a complex output mode would
// be written from float planes of half its size.
TEST_F(StitchRun, ComplexInputsAndOutputsAreRefused) {
    // Both refusals must come before the output file is created, which is why the same output name
    // serves all the cases and must not exist after any of them.
    const int n = 32;
    const std::string complex_in = dir_.file("complex.dv"), float_in = dir_.file("float.dv"),
                      out = dir_.file("c_out.dv");
    // A mode 4 pixel is a pair of floats, so the buffer has twice as many values as the panel has
    // pixels.
    ASSERT_TRUE(stitch_test::write_panel(complex_in, std::vector<float>(size_t(2) * n * n, 5.0f), n,
                                         n, 4, 1.0f));
    ASSERT_TRUE(
        stitch_test::write_panel(float_in, std::vector<float>(size_t(n) * n, 5.0f), n, n, 2, 1.0f));
    // input points at one of the two names above, which outlive the table.
    struct Case {
        const std::string* input;
        int out_mode;
        std::string message;
    };
    // The first row also checks that the message ends with the file's name. The second shows that
    // asking for float output does not make a complex input acceptable.
    const Case cases[] = {
        {&complex_in, -1, "Complex pixels (mode 4) cannot be stitched: " + complex_in + "\n"},
        {&complex_in, 2, "Complex pixels (mode 4) cannot be stitched: "},
        {&float_in, 4, "Output pixel mode 4 cannot hold stitched intensities.\n"},
        {&float_in, 3, "Output pixel mode 3 cannot hold stitched intensities.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        if (options_) STC_vFreeStitchBuffers(options_, 1);
        options_ = nullptr;
        STC_StitchOptions* o = options(*c.input, out);
        o->outPixelMode = c.out_mode;
        EXPECT_EQ(stitch(o), STC_INPUT_ERROR);
        EXPECT_NE(err_.find(c.message), std::string::npos) << err_;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

// One changed byte in a sampling shrinks the header's pixel size 257-fold:
// the panels could no longer reach their stage positions, and the output
// would be almost all gap.
TEST_F(StitchRun, StagePositionsBeyondReachOfThePanelsAreRefused) {
    const std::string in = dir_.file("panels.dv"), out = dir_.file("flood.dv");
    ASSERT_TRUE(stitch_test::write_mosaic(in, mosaic_, source_));
    // The intact bytes are kept so that each pass damages one place only and the file can be
    // restored at the end.
    const std::string whole = ct_test::read_file(in);
    // The samplings are little-endian integers starting at bytes 28 and 32. Setting the second
    // byte of a sampling of 1 turns it into 1 + 256 = 257, and the pixel size is divided by it.
    for (size_t at : {size_t(29), size_t(33)}) {  // x and y sampling, second byte
        SCOPED_TRACE(at);
        std::string bad = whole;
        // The byte must be 0 beforehand, or the change would not have the intended size.
        ASSERT_EQ(bad[at], 0);
        bad[at] = 1;
        ct_test::write_file(in, bad);
        if (options_) STC_vFreeStitchBuffers(options_, 1);
        options_ = nullptr;
        STC_StitchOptions* o = options(in, out);
        EXPECT_EQ(stitch(o), STC_GEOMETRY_ERROR);
        // The span is that of the stage positions, which the damage does not touch: 3 * 232 *
        // 0.125 = 87 um by 2 * 232 * 0.125 = 58 um.
        EXPECT_NE(err_.find("Panel positions span 87 x 58 um, more than 12 panels of "),
                  std::string::npos)
            << err_;
        EXPECT_FALSE(std::filesystem::exists(out));
        // An adjustment that restores the pixel size lets it stitch.
        STC_vFreeStitchBuffers(options_, 1);
        o = options(in, out);
        // Only the damaged axis is corrected, and by the same factor 257, which brings it back to
        // 0.125 um.
        o->pixelSizeAdjustment[at == 29 ? 0 : 1] = 257;
        EXPECT_EQ(stitch(o), STC_DONE) << err_;
        // The successful run has created the output, which must be gone before the next pass
        // checks that a refusal creates none.
        std::filesystem::remove(out);
    }
    // The intact file stitches.
    ct_test::write_file(in, whole);
    if (options_) STC_vFreeStitchBuffers(options_, 1);
    options_ = nullptr;
    EXPECT_EQ(stitch(options(in, out)), STC_DONE) << err_;
}

// A stage position that is no finite number cannot place a panel: it reads
// as a value that cannot be read.
TEST_F(StitchRun, StagePositionsThatAreNotNumbersReadAsInvalid) {
    const std::string in = dir_.file("panels.dv"), out = dir_.file("nan.dv");
    // One row per bad value: NaN and both infinities, spread over the two axes.
    struct Case {
        int code;  // 2: stage X, 3: stage Y
        double value;
        const char* message;
    };
    const Case cases[] = {{2, std::nan(""), "Invalid X coordinate from stream "},
                          {3, HUGE_VAL, "Invalid Y coordinate from stream "},
                          {2, -HUGE_VAL, "Invalid X coordinate from stream "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ASSERT_TRUE(stitch_test::write_mosaic(in, mosaic_, source_));
        {
            const int s = 26;
            // Opened for update, so just the one stage value of panel 5 changes and the pixels
            // stay.
            ASSERT_EQ(IMOpen(s, in.c_str(), "old"), 0);
            IMAlExHdrValueZWTP(s, 0, 0, 0, 5, c.code, c.value);
            IMWrHdr2(s, 1);
            IMClose(s);
        }
        if (options_) STC_vFreeStitchBuffers(options_, 1);
        options_ = nullptr;
        err_.clear();
        const int result = stitch(options(in, out));
        // Either outcome is accepted, since the message is what matters here: the value must be
        // reported as invalid, and neither inf nor nan may show up in the printed geometry.
        EXPECT_TRUE(result == STC_DONE || result == STC_GEOMETRY_ERROR) << result;
        EXPECT_NE(err_.find(c.message), std::string::npos) << err_;
        EXPECT_EQ(err_.find("inf"), std::string::npos) << err_;
        EXPECT_EQ(err_.find("nan"), std::string::npos) << err_;
        std::filesystem::remove(out);
    }
}

// Neighbouring panels differ in brightness and connection has to even them out. The same test also
// checks that connection switches itself off when the panels overlap too deeply.
TEST_F(StitchRun, ConnectionEvensAlternatingGains) {
    // Panels 3 pixels apart in overlap, gains alternating 0.97 and 1.03.
    Mosaic m;
    m.cols = m.rows = 4;
    m.panel = 96;
    m.step = 93;
    std::vector<float> src(size_t(m.width()) * m.height(), 800.0f);
    // Placeholders that give the list its 16 entries; the real offsets are assigned below by
    // index.
    for (int p = 0; p < 16; ++p) m.offsets.push_back(0);
    std::string in = dir_.file("gains.dv");
    // The gain of a panel depends on its place in a checkerboard.
    std::vector<float> panel_gain(16);
    // Row plus column decides: panels 0 and 5 get 0.97, panels 1 and 4 get 1.03, so every panel
    // differs from its neighbours on all sides.
    for (int p = 0; p < 16; ++p) panel_gain[size_t(p)] = ((p / 4 + p % 4) % 2) ? 1.03f : 0.97f;
    // A flat source: a panel's gain is the offset it carries.
    for (int p = 0; p < 16; ++p) m.offsets[size_t(p)] = 800.0f * (panel_gain[size_t(p)] - 1.0f);
    ASSERT_TRUE(stitch_test::write_mosaic(in, m, src));
    std::vector<float> plain, joined;
    for (int connect : {0, 1}) {
        if (options_) STC_vFreeStitchBuffers(options_, 1);
        options_ = nullptr;
        std::string out = dir_.file(connect ? "joined.dv" : "plain.dv");
        STC_StitchOptions* o = options(in, out);
        o->connect = connect;
        o->outPixelMode = 2;
        ASSERT_EQ(stitch(o), STC_DONE) << err_;
        // Connection clears its own switch when it gives up, so this shows that the joined output
        // really went through it.
        EXPECT_EQ(o->connect, connect) << err_;
        int nx = 0, ny = 0;
        (connect ? joined : plain) = stitch_test::read_section(out, 0, 0, 0, nx, ny);
    }
    // seam_step skips pixels whose source is not 500, and this source is 800 throughout. A
    // stand-alone array of 500 lets each seam pixel take part.
    std::vector<float> background(src.size(), 500.0f);  // every seam pixel counts
    double before = seam_step(plain, m, background), after = seam_step(joined, m, background);
    EXPECT_GT(before, 2 * after) << before << " " << after;

    // Panels 6 pixels deep in overlap are too far apart for connection.
    Mosaic wide = m;
    // 96 - 90 = 6 pixels of overlap, the pair of numbers the warning has to print.
    wide.step = 90;
    std::string in2 = dir_.file("wide.dv");
    std::vector<float> src2(size_t(wide.width()) * wide.height(), 800.0f);
    ASSERT_TRUE(stitch_test::write_mosaic(in2, wide, src2));
    if (options_) STC_vFreeStitchBuffers(options_, 1);
    options_ = nullptr;
    STC_StitchOptions* o = options(in2, dir_.file("wide_out.dv"));
    o->connect = 1;
    ASSERT_EQ(stitch(o), STC_DONE) << err_;
    // The run finishes normally and the cleared switch tells the caller that connection was
    // dropped.
    EXPECT_EQ(o->connect, 0);
    EXPECT_NE(err_.find("Border overlap too large for panel connection.\n"), std::string::npos)
        << err_;
    EXPECT_NE(err_.find("Disabling panel connection due to overlap problems (6, 6).\n"),
              std::string::npos)
        << err_;
}

// Two detections in one test: which axis of a file serves as the panel axis, and whether the shape
// of a panel marks it as a TDI strip.
TEST_F(StitchRun, StitchAxisAndTdiDetection) {
    // One panel of 10 Z sections and 3 time points stitches along Z.
    std::string in = dir_.file("zstack.dv");
    const int s = 25;
    ASSERT_EQ(IMOpen(s, in.c_str(), "new"), 0);
    // 20 x 10 pixels, 10 Z sections, 1 wavelength, 3 time points and 1 panel, in float mode.
    ASSERT_EQ(IMCrHdr3(s, 20, 10, 10, 1, 3, 1, 0, 2), 0);
    IMAlCon(s, 1);
    std::vector<float> plane(200, 1.0f);
    for (int t = 0; t < 3; ++t)
        for (int z = 0; z < 10; ++z) {
            // The stage X differs from section to section, 3 um apart, so the Z sections lie side
            // by side like panels.
            IMAlExHdrValueZWTP(s, z, 0, t, 0, 2, z * 3.0);
            IMPosnZWTP(s, z, 0, t, 0);
            IMWrSec(s, plane.data());
        }
    IMWrHdr2(s, 1);
    IMClose(s);
    STC_StitchOptions* o = options(in, dir_.file("z_out.dv"));
    int st = 0;
    ASSERT_EQ(IMOpen2(&st, in.c_str(), "ro"), 0);
    o->inStream = st;
    stitch::rearrangeForStitchAxis(o);
    int nz = 0, nw = 0, nt = 0, np = 0, seq = -1;
    IMRtZWTP(st, &nz, &nw, &nt, &np, &seq);
    EXPECT_EQ(o->stitchAxis, 'Z');
    // After the rearrangement the stream itself reports the ten Z sections as ten panels of one
    // section each, while the three time points stay as they were.
    EXPECT_EQ(np, 10);
    EXPECT_EQ(nz, 1);
    EXPECT_EQ(nt, 3);
    EXPECT_EQ(seq, 8);
    IMClose(st);
    o->inStream = 0;

    // Sides in the ratio 5 to 1 and 2 to 1 count as strips, 1.5 to 1 does not, and it makes no
    // difference whether the long side is X or Y.
    for (auto [nx, ny, tdi] : {std::tuple{1000, 200, 1}, {300, 200, 0}, {200, 400, 1}}) {
        std::string path = dir_.file("strip.dv");
        std::vector<float> v(size_t(nx) * ny, 1.0f);
        ASSERT_TRUE(stitch_test::write_panel(path, v, nx, ny, 2, 1.0f));
        int t = 0;
        ASSERT_EQ(IMOpen2(&t, path.c_str(), "ro"), 0);
        o->inStream = t;
        // Reset for each shape, because the record is reused and would otherwise still carry the
        // answer for the previous one.
        o->tdi = 0;
        o->autoTdi = 1;
        stitch::detectTdiPanels(o);
        EXPECT_EQ(o->tdi, tdi) << nx << "x" << ny;
        IMClose(t);
        o->inStream = 0;
    }
}

// Runs one mosaic with logging on and looks for the header lines with their numbers worked out
// from the mosaic.
TEST_F(StitchRun, LogHeader) {
    std::string in = dir_.file("panels.dv"), log = dir_.file("run.log");
    ASSERT_TRUE(stitch_test::write_mosaic(in, mosaic_, source_));
    STC_StitchOptions* o = options(in, dir_.file("logged.dv"));
    o->logging = 1;
    o->logName = strdup(log.c_str());
    ASSERT_EQ(stitch(o), STC_DONE) << err_;
    std::string text = ct_test::read_file(log);
    // rfind with start position 0 can match only at the very beginning, so this asks whether the
    // log starts with its own name.
    EXPECT_EQ(text.rfind(log + "     ", 0), 0u) << text;
    // The figures follow from the mosaic: 952 * 720 * 2 bytes are 1.31 MB, and 119 um x 90 um give
    // 10710 um2 or 0.011 mm2. The exposure time is 0.00 because the input carries none.
    for (const char* line :
         {"  Dimensions:  952 x 720 x 1 x 1 (1.31 Mb / wavelength)\n",
          "  Pixel Size:  0.12500 um x 0.12500 um\n", "  Reduction :  1.0000\n",
          "  Area      :  10710 um2, 0.011 mm2\n", "  Panel Type:  Normal\n",
          "  Flattening:  Off\n", "  Connection:  Off\n",
          "\nPanel Intensity Information (wavelength=525 nm, exp time=0.00 sec)\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    // The header ends with two newlines after its last line; the first
    // section's table follows.
    EXPECT_NE(
        text.find("  Speck Noise Filter: Off (1.00/2.00)\n\n\n" + std::string(64, '-') + "\n"),
        std::string::npos)
        << text;
}

}  // namespace

namespace {

// Panels at positions off the pixel grid: the bilinear placement against a
// splat written here from the placement rule.
TEST_F(StitchRun, BilinearAverageMatchesASplat) {
    Mosaic m;
    // Six panels with an overlap of 4 pixels, 2 * 60 + 64 = 184 by 60 + 64 = 124 pixels before the
    // shifts.
    m.cols = 3;
    m.rows = 2;
    m.panel = 64;
    m.step = 60;
    std::vector<float> src = stitch_test::source_image(m.width(), m.height());
    std::string in = dir_.file("offgrid.dv");
    ASSERT_TRUE(stitch_test::write_mosaic(in, m, src));
    // Move every panel by a fraction of a pixel through its stage values.
    const double shift[6][2] = {{0, 0},      {0.3, 0.1},   {0.7, -0.2},
                                {0.25, 0.5}, {-0.4, 0.35}, {0.6, 0.9}};
    {
        const int s = 26;
        ASSERT_EQ(IMOpen(s, in.c_str(), "old"), 0);
        for (int p = 0; p < 6; ++p) {
            double x = 0, y = 0;
            IMRtExHdrValueZWTP(s, 0, 0, 0, p, 2, &x);
            IMRtExHdrValueZWTP(s, 0, 0, 0, p, 3, &y);
            // Polarity -1: a stage move of -d um places the panel d um further.
            IMAlExHdrValueZWTP(s, 0, 0, 0, p, 2, x - shift[p][0] * m.pixel);
            IMAlExHdrValueZWTP(s, 0, 0, 0, p, 3, y - shift[p][1] * m.pixel);
        }
        IMWrHdr2(s, 1);
        IMClose(s);
    }
    STC_StitchOptions* o = options(in, dir_.file("bilinear.dv"));
    // Bilinear placement with averaging in float output, so that the weights can be checked
    // without rounding.
    o->interpolation = 1;
    o->overlapMethod = 1;
    o->outPixelMode = 2;
    ASSERT_EQ(stitch(o), STC_DONE) << err_;
    int W = 0, H = 0;
    std::vector<float> got = stitch_test::read_section(dir_.file("bilinear.dv"), 0, 0, 0, W, H);
    ASSERT_FALSE(got.empty());
    // Positions relative to the leftmost and lowest panel, in output pixels.
    double min_x = 1e30, min_y = 1e30;
    std::vector<double> px(6), py(6);
    for (int p = 0; p < 6; ++p) {
        px[size_t(p)] = (p % m.cols) * m.step + shift[p][0];
        py[size_t(p)] = (p / m.cols) * m.step + shift[p][1];
        // The shifts decide the minimum: in Y it is panel 2 at -0.2, so panel 0 starts 0.2 pixels
        // above the lower edge of the plane.
        min_x = std::min(min_x, px[size_t(p)]);
        min_y = std::min(min_y, py[size_t(p)]);
    }
    std::vector<double> sum(size_t(W) * H, 0.0), weight(size_t(W) * H, 0.0);
    for (int p = 0; p < 6; ++p) {
        double x0 = px[size_t(p)] - min_x, y0 = py[size_t(p)] - min_y;
        // Truncation equals rounding down here because the positions count from the minimum and
        // are never negative. Panel 4 lies at x = 59.6, y = 60.55, so ix = 59 and iy = 60 with
        // fractions 0.6 and 0.55.
        long ix = long(x0), iy = long(y0);
        double fx = x0 - ix, fy = y0 - iy;
        // The pixel values still come from the unshifted place in the source, because the panels
        // were cut before the stage values were changed.
        int r0 = (p / m.cols) * m.step, c0 = (p % m.cols) * m.step;
        for (int y = 0; y < m.panel; ++y)
            for (int x = 0; x < m.panel; ++x) {
                long c = x + ix, r = y + iy;
                // Each pixel also spreads to the next column and row, so pixels that start in the
                // last column or row of the plane are left out.
                if (c >= W - 1 || r >= H - 1) continue;
                double v = src[size_t(r0 + y) * m.width() + (c0 + x)];
                // The four weights add up to 1. For panel 4 they are 0.4 * 0.45 = 0.18, 0.6 * 0.45
                // = 0.27, 0.4 * 0.55 = 0.22 and 0.6 * 0.55 = 0.33.
                double w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
                size_t at[4] = {size_t(r) * W + c, size_t(r) * W + c + 1, size_t(r + 1) * W + c,
                                size_t(r + 1) * W + c + 1};
                for (int k = 0; k < 4; ++k) {
                    sum[at[k]] += v * w[k];
                    weight[at[k]] += w[k];
                }
            }
    }
    size_t differ = 0;
    for (size_t i = 0; i < sum.size(); ++i) {
        // Dividing by the weight turns overlaps into averages and restores partly covered edge
        // pixels. With next to no weight the raw sum stands, so no pixel is divided by zero.
        double expected = weight[i] > 0.0001 ? sum[i] / weight[i] : sum[i];
        // The tolerance is relative, one part in ten thousand, and becomes absolute for values
        // below 1.
        if (std::fabs(got[i] - expected) > 1e-4 * std::max(1.0, std::fabs(expected))) ++differ;
    }
    EXPECT_EQ(differ, 0u);
}

// A plane that cannot be had in four attempts, with the address space of a
// child process cut short.
TEST_F(StitchRun, OutputTooLargeAfterFourReductions) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
    std::string in = dir_.file("panels.dv");
    ASSERT_TRUE(stitch_test::write_mosaic(in, mosaic_, source_));
    std::string err_file = dir_.file("child.err");
    // The address space limit holds for the whole process, so it is set in a child and the test
    // program keeps its own.
    pid_t child = fork();
    if (child == 0) {
        // The child's messages go to a file that the parent reads after the child has ended.
        int fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 2);
        // The child builds its own record instead of using options(), and needs no cleanup because
        // it leaves through _exit.
        STC_StitchOptions* o =
            static_cast<STC_StitchOptions*>(std::calloc(1, sizeof(STC_StitchOptions)));
        STC_vInitStitchOptions(o);
        o->inputName = strdup(in.c_str());
        o->outputName = strdup(dir_.file("huge.dv").c_str());
        // A pixel size so small that the plane never fits.
        o->pixelSizeAdjustment[0] = o->pixelSizeAdjustment[1] = 1e-4f;
        // 2 GiB, set after the record is prepared so that just the stitch runs under it.
        rlimit limit{size_t(2) << 30, size_t(2) << 30};
        setrlimit(RLIMIT_AS, &limit);
        // The result becomes the exit status. _exit leaves without running the test program's own
        // exit handlers and destructors a second time in the child.
        _exit(STC_iStitchImages(o));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // False if a signal ended the child: running out of memory has to be a reported result, not a
    // crash.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), STC_NO_MEMORY);
    std::string text = ct_test::read_file(err_file);
    SCOPED_TRACE(text);
    for (int i = 1; i <= 4; ++i)
        EXPECT_NE(text.find("Warning: adding extra reduction (" + std::to_string(i) + "X).\n"),
                  std::string::npos)
            << text;
    EXPECT_NE(text.find("STC_iStitchImages: memory allocation error. Output image too large.\n"),
              std::string::npos);
}

// A plane that fits only after one extra reduction: the run goes on and
// its log says so.
TEST_F(StitchRun, OneExtraReductionIsLogged) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
    std::string in = dir_.file("panels.dv"), log = dir_.file("reduced.log");
    ASSERT_TRUE(stitch_test::write_mosaic(in, mosaic_, source_));
    std::string err_file = dir_.file("child.err");
    pid_t child = fork();
    if (child == 0) {
        int fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 2);
        STC_StitchOptions* o =
            static_cast<STC_StitchOptions*>(std::calloc(1, sizeof(STC_StitchOptions)));
        STC_vInitStitchOptions(o);
        o->inputName = strdup(in.c_str());
        o->outputName = strdup(dir_.file("reduced.dv").c_str());
        o->logging = 1;
        o->logName = strdup(log.c_str());
        // A float plane of about 800 MB at reduction 1 and 200 MB at 2.
        o->pixelSizeAdjustment[0] = o->pixelSizeAdjustment[1] = 0.04f;
        rlimit limit{size_t(640) << 20, size_t(640) << 20};
        setrlimit(RLIMIT_AS, &limit);
        _exit(STC_iStitchImages(o));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::string err = ct_test::read_file(err_file);
    ASSERT_TRUE(WIFEXITED(status)) << err;
    EXPECT_EQ(WEXITSTATUS(status), STC_DONE) << err;
    EXPECT_NE(err.find("Warning: adding extra reduction (1X).\n"), std::string::npos) << err;
    // The first reduction must be enough, so the warning for a second one must be absent.
    EXPECT_EQ(err.find("Warning: adding extra reduction (2X)."), std::string::npos) << err;
    const std::string stars(49, '*');
    std::string text = ct_test::read_file(log);
    // The notice in its frame of 49 stars stands between the end of the log header and the first
    // section's table.
    EXPECT_NE(text.find("(1.00/2.00)\n\n\n" + stars +
                        "\nWarning: Extra reduction used to allow stitching.\n" + stars + "\n\n\n" +
                        std::string(64, '-') + "\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  Reduction :  2.0000\n"), std::string::npos) << text;
    // The output is some 200 MB, so it is removed at once.
    std::remove(dir_.file("reduced.dv").c_str());
}

TEST_F(StitchRun, SideFilesFollowNoLink) {
    std::string target = dir_.file("elsewhere.txt");
    ct_test::write_file(target, "keep");
    // Puts a symbolic link where the side file would go. Opening must fail and the link's target
    // must keep its content, or a run could overwrite a file outside the folder.
    ASSERT_EQ(symlink(target.c_str(), dir_.file("stitch.log").c_str()), 0);
    EXPECT_EQ(stitch::openSideFile("stitch.log"), nullptr);
    EXPECT_EQ(ct_test::read_file(target), "keep");
    // An ordinary new name in the same folder opens normally, so the refusal above is due to the
    // link.
    FILE* f = stitch::openSideFile("avg_bkg_1.txt");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(stitch::sideFilePath("x"), dir_.path() + "/x");
}

}  // namespace

namespace {

// When no background can be learnt the run must say so and carry on unflattened instead of
// failing.
TEST_F(Flattening, ConstantStripsLeaveTooManyHoles) {
    // Eight strips of 6 x 100 side by side: TDI panels; a constant image
    // gives no pixel strictly inside the thresholds.
    Mosaic m;
    m.cols = 8;
    m.rows = 1;
    m.panel = 0;
    std::string in = dir_.file("strips.dv");
    const int s = 27, nx = 6, ny = 100;
    ASSERT_EQ(IMOpen(s, in.c_str(), "new"), 0);
    ASSERT_EQ(IMCrHdr3(s, nx, ny, 1, 1, 1, 8, 0, 2), 0);
    IMAlDel2(s, 0.1f, 0.1f, 0.2f);
    IMAlCon(s, 1);
    std::vector<float> strip(size_t(nx) * ny, 500.0f);
    for (int p = 0; p < 8; ++p) {
        // The strips are 0.6 um wide and 0.5 um apart, so neighbours overlap by one pixel.
        IMAlExHdrValueZWTP(s, 0, 0, 0, p, 2, -p * 0.5);
        IMAlExHdrValueZWTP(s, 0, 0, 0, p, 3, 0.0);
        IMPosnZWTP(s, 0, 0, 0, p);
        IMWrSec(s, strip.data());
    }
    IMWrHdr2(s, 1);
    IMClose(s);
    STC_StitchOptions* o = options(in, dir_.file("strips_out.dv"));
    o->flatten = 1;
    // Strips of 6 x 100 are long enough to be recognized, so the TDI switch is expected to turn
    // itself on.
    o->autoTdi = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(stitch(o), STC_DONE) << err_;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(o->tdi, 1);
    EXPECT_NE(out.find("Too many panel flattener holes (6)...\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Warning: Unable to identify a background pattern (6).\n"),
              std::string::npos);
    // Flattening was asked for through flatten; this separate flag tells whether it was in effect
    // at the end.
    EXPECT_EQ(o->flatteningActive, 0);
}

TEST_F(Flattening, OffsetsApartByMoreThanTwentyAreDropped) {
    // Backgrounds of 100 and 125 in alternate panels.
    source_.assign(source_.size(), 100.0f);
    // With four panels a row the odd numbers are the second and fourth column, so the brightness
    // alternates from column to column and is equal within one. The difference of 25 lies above
    // the limit of 20.
    for (int p = 0; p < 16; ++p) mosaic_.offsets.push_back(p % 2 ? 25.0f : 0.0f);
    // Without a gain write_mosaic multiplies by 1, so the offsets are the sole difference between
    // the panels.
    mosaic_.gain = nullptr;
    std::string in = dir_.file("offsets.dv"), log = dir_.file("offsets.log");
    ASSERT_TRUE(stitch_test::write_mosaic(in, mosaic_, source_));
    STC_StitchOptions* o = options(in, dir_.file("offsets_out.dv"));
    o->flatten = 1;
    o->logging = 1;
    o->logName = strdup(log.c_str());
    testing::internal::CaptureStdout();
    ASSERT_EQ(stitch(o), STC_DONE) << err_;
    testing::internal::GetCapturedStdout();
    std::string text = ct_test::read_file(log);
    // Every panel row of the log shows a background offset of 0.
    size_t at = text.find("PixelX  PixelY\n");
    ASSERT_NE(at, std::string::npos) << text;
    int rows = 0;
    // 15 is the length of the table heading searched for above, newline included, so reading
    // starts at the first panel's line.
    std::istringstream lines(text.substr(at + 15));
    std::string line;
    while (std::getline(lines, line) && rows < 16) {
        int panel = 0;
        double photosensor = 0, scale = 0, background = -1;
        // The fourth number on a line is the background offset. A line that does not start with
        // four numbers ends the table.
        if (std::sscanf(line.c_str(), "%d %lf %lf %lf", &panel, &photosensor, &scale,
                        &background) != 4)
            break;
        EXPECT_DOUBLE_EQ(background, 0.0) << line;
        ++rows;
    }
    // Makes sure that the loop really saw all 16 panels, since an early end would leave the zeros
    // above unchecked.
    EXPECT_EQ(rows, 16);
}

}  // namespace

namespace {

TEST_F(StitchRun, PanelShiftFileMovesThePanels) {
    std::string in = dir_.file("panels.dv");
    ASSERT_TRUE(stitch_test::write_mosaic(in, mosaic_, source_));
    // The shift file is read from the working folder: panel 5 moves 3 pixels in X, 2 in Y.
    char cwd[4096];
    // The working folder belongs to the whole test program, so it is remembered and put back after
    // the run.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    std::string lines;
    // One line per panel in panel order, X shift then Y shift.
    for (int p = 0; p < 12; ++p) lines += p == 5 ? "3 2\n" : "0 0\n";
    ct_test::write_file(dir_.file("stitch_panel_shifts.txt"), lines);
    STC_StitchOptions* o = options(in, dir_.file("shifted.dv"));
    o->alignPanels = 1;
    int rc = stitch(o);
    // Restored before the result is asserted, so that a failed run does not leave later tests in
    // the scratch folder.
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_EQ(rc, STC_DONE) << err_;
    const double pixel = mosaic_.pixel;
    // Stage polarity -1: the stage value grows, the panel moves the other way.
    double x5 = (5 % mosaic_.cols) * mosaic_.step * pixel - 3 * pixel;
    double y5 = (5 / mosaic_.cols) * mosaic_.step * pixel - 2 * pixel;
    EXPECT_NEAR(o->transX[5] - o->outMinX, x5 - 0.0, 1e-9) << o->transX[5];
    EXPECT_NEAR(o->transY[5] - o->outMinY, y5 - 0.0, 1e-9) << o->transY[5];
    // Panel 4, in column 0, must stay at the left edge: the shift of panel 5 moves neither its
    // neighbour nor the minimum.
    EXPECT_NEAR(o->transX[4] - o->outMinX, 0.0, 1e-9);
}

}  // namespace

namespace {

// Display thresholds 0.05 and 0.005 on a plane of 1000 distinct values
// 0..999: low is the bin where 50 values are reached from below (value 49),
// high the bin where 5 are reached from above (value 995).
TEST_F(StitchRun, DisplayThresholdsCountPixelsFromBothEnds) {
    const int nx = 40, ny = 25;
    std::vector<float> values(size_t(nx) * ny);
    // 40 * 25 = 1000 pixels, each value once, so the number of pixels up to a value can be read
    // off the value itself.
    for (size_t i = 0; i < values.size(); ++i) values[i] = float(i);
    std::string in = dir_.file("ramp.dv"), out = dir_.file("ramp_out.dv");
    ASSERT_TRUE(stitch_test::write_panel(in, values, nx, ny, 2, 1.0f));
    STC_StitchOptions* o = options(in, out);
    o->outPixelMode = 2;
    o->displayThresh = 1;
    ASSERT_EQ(stitch(o), STC_DONE) << err_;
    const int s = 23;
    ASSERT_EQ(IMOpen(s, out.c_str(), "ro"), 0);
    float scale[4] = {};
    ASSERT_EQ(IMRtScl(s, 0, scale), 0);
    IMClose(s);
    const double width = 999.0 / o->histBins;
    // The thresholds are stored as the lower edge of their bin. The edge can therefore lie below
    // 49 or 995, but by less than one bin width.
    EXPECT_LE(scale[0], 49.0f);
    EXPECT_GT(scale[0], 49.0 - width);
    EXPECT_LE(scale[1], 995.0f);
    EXPECT_GT(scale[1], 995.0 - width);
}

// Pixels that are no number have no bin: the thresholds are those of the
// other pixels.
TEST_F(StitchRun, DisplayThresholdsLeaveOutPixelsThatAreNotNumbers) {
    const int nx = 40, ny = 25;
    std::vector<float> values(size_t(nx) * ny);
    for (size_t i = 0; i < values.size(); ++i) values[i] = float(i);
    // Three pixels from the middle of the ramp, outside the lowest 50 and the highest 5. Of the
    // 997 that remain, 5 percent is 49.85 and 0.5 percent is 4.985, so the counts are still
    // reached at 49 and 995.
    for (size_t i : {size_t(300), size_t(301), size_t(640)}) values[i] = std::nanf("");
    std::string in = dir_.file("ramp.dv"), out = dir_.file("ramp_out.dv");
    ASSERT_TRUE(stitch_test::write_panel(in, values, nx, ny, 2, 1.0f));
    STC_StitchOptions* o = options(in, out);
    o->outPixelMode = 2;
    o->displayThresh = 1;
    ASSERT_EQ(stitch(o), STC_DONE) << err_;
    const int s = 23;
    ASSERT_EQ(IMOpen(s, out.c_str(), "ro"), 0);
    float scale[4] = {};
    ASSERT_EQ(IMRtScl(s, 0, scale), 0);
    IMClose(s);
    const double width = 999.0 / o->histBins;
    // Same bounds as for the full ramp, with one more bin width allowed below.
    EXPECT_LE(scale[0], 49.0f);
    EXPECT_GT(scale[0], 49.0 - 2 * width);
    EXPECT_LE(scale[1], 995.0f);
    EXPECT_GT(scale[1], 995.0 - 2 * width);
}

// The speck noise filter changes nothing on a constant background: no pixel
// lies above the low threshold with both neighbours below it.
TEST_F(StitchRun, SpeckFilterLeavesAConstantPlane) {
    const int n = 64;
    std::vector<float> values(size_t(n) * n, 500.0f);
    std::string in = dir_.file("flat.dv"), out = dir_.file("flat_out.dv");
    ASSERT_TRUE(stitch_test::write_panel(in, values, n, n, 2, 1.0f));
    STC_StitchOptions* o = options(in, out);
    o->outPixelMode = 2;
    o->speckNoiseFilter = 1;
    ASSERT_EQ(stitch(o), STC_DONE) << err_;
    int nx = 0, ny = 0;
    std::vector<float> got = stitch_test::read_section(out, 0, 0, 0, nx, ny);
    ASSERT_EQ(got.size(), values.size());
    // Exact equality is possible because input and output are both float and no pixel should be
    // touched.
    EXPECT_EQ(got, values);
}

// For tests that call single geometry steps on an open input instead of the whole run. open_input
// prepares the record, after which the test calls getRawCoords itself and then calcPanelCoords.
class StitchGeometry : public StitchRun {
  protected:
    // Opens `path` as the record's input and reads the raw positions.
    void open_input(STC_StitchOptions* o, const std::string& path) {
        // A fatal assertion in a helper returns from the helper and not from the test, so the test
        // body goes on after a failed open.
        ASSERT_EQ(IMOpen2(&stream_, path.c_str(), "ro"), 0);
        o->inStream = stream_;
        IMAlCon(stream_, 1);
        stitch::rearrangeForStitchAxis(o);
        stitch::describeInput(o);
    }
    void TearDown() override {
        // The stream is closed and the record's number for it cleared before the base class frees
        // the record.
        if (stream_) IMClose(stream_);
        if (options_) options_->inStream = 0;
        StitchRun::TearDown();
    }
    // Zero means no stream is open. A test that closes the stream early must set it back to zero,
    // or TearDown would close it again.
    int stream_ = 0;
};

TEST_F(StitchGeometry, CompactionWithoutDistantPanelsKeepsXAndTwoFloatsAreRefused) {
    // Four panels in one column: no pair is more than 0.2 W apart in X.
    Mosaic m;
    m.cols = 1;
    m.rows = 4;
    m.panel = 64;
    m.step = 200;  // rows far apart: compaction closes the Y gaps only
    std::vector<float> src(size_t(m.width()) * m.height(), 300.0f);
    std::string in = dir_.file("column.dv");
    ASSERT_TRUE(stitch_test::write_mosaic(in, m, src));
    STC_StitchOptions* o = options(in, dir_.file("column_out.dv"));
    o->compactGaps = 1;
    testing::internal::CaptureStderr();
    open_input(o, in);
    ASSERT_EQ(stitch::getRawCoords(o), 0);
    // Copies of the positions as read, because compaction changes rawX and rawY in place.
    std::vector<double> x(o->rawX, o->rawX + 4), y(o->rawY, o->rawY + 4);
    ASSERT_EQ(stitch::calcPanelCoords(o), 0);
    testing::internal::GetCapturedStderr();
    for (int p = 0; p < 4; ++p) {
        EXPECT_DOUBLE_EQ(o->rawX[p], x[size_t(p)]) << p;
        // Y: the gap of 200 pixels closes to a panel height plus spacing.
        if (p > 0) {
            EXPECT_LT(std::fabs(o->rawY[p] - o->rawY[0]), std::fabs(y[size_t(p)] - y[0]));
        }
    }

    // Two floats per section cannot hold the stage positions.
    std::string two = dir_.file("two_floats.dv");
    const int s = 26;
    ASSERT_EQ(IMOpen(s, two.c_str(), "new"), 0);
    ASSERT_EQ(IMCrHdr3(s, 16, 16, 1, 1, 1, 2, 0, 2), 0);
    // No integers and two floats for each of the two sections. Stage X and Y are values 2 and 3,
    // so at least four floats would be needed.
    ASSERT_EQ(IMAlExHdrSize(s, 0, 2, 2), 0);
    IMAlCon(s, 1);
    std::vector<float> plane(256, 1.0f);
    for (int p = 0; p < 2; ++p) {
        IMPosnZWTP(s, 0, 0, 0, p);
        IMWrSec(s, plane.data());
    }
    IMWrHdr2(s, 1);
    IMClose(s);
    // The first input is closed before its record is freed and the stream number reused for the
    // second one.
    IMClose(stream_);
    stream_ = 0;
    if (options_) STC_vFreeStitchBuffers(options_, 1);
    options_ = nullptr;
    STC_StitchOptions* t = options(two, dir_.file("two_out.dv"));
    testing::internal::CaptureStderr();
    open_input(t, two);
    EXPECT_EQ(stitch::getRawCoords(t), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Invalid extended header.\n"),
              std::string::npos);
}

TEST_F(StitchGeometry, RotationTurnsThePanelPositions) {
    // 0.5 degrees: every position is the polarity-corrected stage offset
    // turned about the raw minimum, and the output box holds them all.
    std::string in = dir_.file("panels.dv");
    ASSERT_TRUE(stitch_test::write_mosaic(in, mosaic_, source_));
    STC_StitchOptions* o = options(in, dir_.file("turned.dv"));
    o->rotation = 0.5 * M_PI / 180.0;
    testing::internal::CaptureStderr();
    open_input(o, in);
    ASSERT_EQ(stitch::getRawCoords(o), 0);
    ASSERT_EQ(stitch::calcPanelCoords(o), 0);
    testing::internal::GetCapturedStderr();
    const double c = std::cos(0.5 * M_PI / 180.0), s = std::sin(0.5 * M_PI / 180.0);
    const double pixel = mosaic_.pixel;
    double min_x = 1e30, min_y = 1e30;
    for (int p = 0; p < 12; ++p) {
        // With polarity -1 the offsets count from the panel of the largest
        // stage values, the last column and row.
        const double a = (p % mosaic_.cols - (mosaic_.cols - 1)) * mosaic_.step * pixel;
        const double b = (p / mosaic_.cols - (mosaic_.rows - 1)) * mosaic_.step * pixel;
        EXPECT_NEAR(o->transX[p], a * c - b * s, 1e-9) << p;
        EXPECT_NEAR(o->transY[p], a * s + b * c, 1e-9) << p;
        min_x = std::min(min_x, a * c - b * s);
        min_y = std::min(min_y, a * s + b * c);
    }
    // The lower corner of the output is the smallest turned position in each axis, which need not
    // come from the same panel for both.
    EXPECT_NEAR(o->outMinX, min_x, 1e-9);
    EXPECT_NEAR(o->outMinY, min_y, 1e-9);
    // The stitched run places the turned panels inside its plane.
    IMClose(stream_);
    stream_ = 0;
    o->inStream = 0;
    ASSERT_EQ(stitch(o), STC_DONE) << err_;
    // Turning by 0.5 degrees lets the 87 um span add 87 * sin(0.5 degrees) = 0.76 um to the
    // height, about 6 pixels, while the width grows by about 4.
    EXPECT_GE(o->outSize[0], mosaic_.width());
    EXPECT_GT(o->outSize[1], mosaic_.height());
}

// panelweave: an input that fails mid-run, a full disk, a termination and a
// kill leave an earlier output as it was; a cancel (SIGQUIT) ends the run
// with the output whole: what was stitched, zeros where nothing was yet.
TEST_F(StitchRun, PanelweaveKeepsTheEarlierOutputUnlessItFinishesOrIsCancelled) {
    Mosaic m;
    m.panel = 64;
    m.step = 56;
    const std::vector<float> source = stitch_test::source_image(m.width(), m.height());
    const std::string in = dir_.file("panels.dv"), cut = dir_.file("cut.dv"),
                      out = dir_.file("mosaic.dv");
    ASSERT_TRUE(stitch_test::write_mosaic(in, m, source));
    ASSERT_TRUE(stitch_test::write_mosaic(cut, m, source));
    struct stat st {};
    ASSERT_EQ(stat(cut.c_str(), &st), 0);
    // A panel takes 64 * 64 * 2 bytes, so removing 64 * 64 bytes cuts the last one in half while
    // the header still promises it whole.
    ASSERT_EQ(truncate(cut.c_str(), st.st_size - 64 * 64), 0);  // half the last panel
    auto args = [&](const std::string& input) {
        return std::vector<std::string>{"-Input", input, "-Output", out, "-NoLog"};
    };
    // Wraps a run for later. The arguments are copied into the inner function, because it is
    // called after this one has returned.
    auto plain = [&](const std::vector<std::string>& a) {
        return [&, a] { return tool_test::run(dir_.path(), "panelweave", a); };
    };
    // Runs the tool and sends it the signal once it has reached the point named "output open", so
    // the interruption always falls at the same stage.
    auto held = [&](int signal_number) {
        return [&, signal_number] {
            return tool_test::signal_at_point(dir_.path(), "panelweave", args(in), "output open",
                                              signal_number);
        };
    };
    // Each entry is a way to fail with the status it must give; the kill is marked separately
    // because the tool cannot react to it. The last argument is an undisturbed run. The plane of
    // 232 x 176 pixels takes 81664 bytes, so it cannot fit under the limit of 20000.
    tool_test::expect_earlier_output_kept(
        out,
        {
            {"input cut short", plain(args(cut)), 255},
            {"file system full",
             [&] { return tool_test::with_file_size_limit(20000, plain(args(in))); }, 255},
            {"SIGTERM", held(SIGTERM), 255},
            {"SIGKILL", held(SIGKILL), -1, true},
        },
        plain(args(in)));

    // A known text stands in for the earlier output. Unlike the failures above, the cancel has to
    // replace it.
    ct_test::write_file(out, "the earlier result");
    const tool_test::Run r = held(SIGQUIT)();
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("User requested the process be canceled\n"), std::string::npos) << r.err;
    // 27 is the length of the expected line with its newline, so this checks that it is the last
    // thing printed.
    EXPECT_EQ(r.err.substr(r.err.size() - 27), "Stitch process interrupted\n") << r.err;
    int nx = 0, ny = 0;
    const std::vector<float> got = stitch_test::read_section(out, 0, 0, 0, nx, ny);
    ASSERT_EQ(size_t(nx) * size_t(ny), source.size());
    // The signal arrives when the output has just been opened and no panel is placed yet, so the
    // whole plane is zeros.
    EXPECT_EQ(std::count(got.begin(), got.end(), 0.0f), std::ptrdiff_t(got.size()));
    int s = 24;
    ASSERT_EQ(IMOpen(s, out.c_str(), "ro"), 0);
    EXPECT_EQ(IMCheckDataSize(s), 0) << "the cancelled output is whole";
    IMClose(s);
}

}  // namespace
