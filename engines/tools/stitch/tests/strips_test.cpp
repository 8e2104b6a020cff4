// TDI strips: the alignment of neighbouring strips in Y and the
// one-dimensional flattener.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "ct_test/work_dir.hpp"
#include "imwin/imwin.h"
#include "internal.hpp"
#include "stitch/stitch.h"

namespace {

// `count` float strips of nx x ny, strip p's pixel (x, y) = value(p, x, y);
// strip p at stage X p * stepUm (polarity -1 puts higher numbers further
// left), stage Y 0.
bool write_strips(const std::string& path, int count, int nx, int ny, double stepUm,
                  const std::function<float(int, int, int)>& value) {
    const int s = 28;
    if (IMOpen(s, path.c_str(), "new") != 0) return false;
    if (IMCrHdr3(s, nx, ny, 1, 1, 1, count, 0, 2) != 0) return false;
    IMAlDel2(s, 0.1f, 0.1f, 0.2f);
    const float wave = 525;
    IMAlWav(s, 1, &wave);
    IMAlCon(s, 1);
    std::vector<float> strip(size_t(nx) * ny);
    for (int p = 0; p < count; ++p) {
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) strip[size_t(y) * nx + x] = value(p, x, y);
        IMAlExHdrValueZWTP(s, 0, 0, 0, p, 2, p * stepUm);
        IMAlExHdrValueZWTP(s, 0, 0, 0, p, 3, 0.0);
        if (IMPosnZWTP(s, 0, 0, 0, p) != 0 || IMWrSec(s, strip.data()) != 0) return false;
    }
    const bool ok = IMWrHdr2(s, 1) == 0;
    IMClose(s);
    return ok;
}

class Strips : public ::testing::Test {
  protected:
    void SetUp() override { IWSetConfig("LV_TMP", dir_.path().c_str()); }
    void TearDown() override {
        if (o_) STC_vFreeStitchBuffers(o_, 1);
    }
    STC_StitchOptions* options(const std::string& input, const std::string& output) {
        if (o_) STC_vFreeStitchBuffers(o_, 1);
        o_ = static_cast<STC_StitchOptions*>(std::calloc(1, sizeof(STC_StitchOptions)));
        STC_vInitStitchOptions(o_);
        o_->inputName = strdup(input.c_str());
        o_->outputName = strdup(output.c_str());
        return o_;
    }
    ct_test::WorkDir dir_{"stc_strips"};
    STC_StitchOptions* o_ = nullptr;
};

TEST_F(Strips, AlignmentFindsTheYShiftOfEachStripAgainstItsLeftNeighbour) {
    // Five 200 x 1000 strips overlapping by one column: strip p's left
    // column is strip p + 1's right column of one textured source, each
    // strip cut d[p] rows further down.
    const int nx = 200, ny = 1000, count = 5, margin = 3;
    const int d[count] = {0, 2, 1, -1, 0};
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> texture(200.0f, 1800.0f);
    std::vector<float> rows(ny + 2 * margin);
    for (float& v : rows) v = texture(rng);
    const std::string in = dir_.file("strips.dv");
    ASSERT_TRUE(write_strips(in, count, nx, ny, (nx - 1) * 0.1,
                             [&](int p, int, int y) { return rows[size_t(y + margin + d[p])]; }));

    STC_StitchOptions* o = options(in, dir_.file("aligned.dv"));
    int s = 0;
    ASSERT_EQ(IMOpen2(&s, in.c_str(), "ro"), 0);
    o->inStream = s;
    IMAlCon(s, 1);
    o->alignPanels = 1;
    o->autoTdi = 1;
    testing::internal::CaptureStderr();
    stitch::rearrangeForStitchAxis(o);
    stitch::describeInput(o);
    ASSERT_EQ(stitch::getRawCoords(o), 0);
    std::vector<double> before(o->rawY, o->rawY + count);
    stitch::alignPanels(o);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(o->tdi, 1);
    EXPECT_EQ(o->alignPanels, 1) << err;
    // The shift found between strip p and its left neighbour q = p + 1 is
    // q's, d[q] - d[p]; the shifts add up in panel order, so strip p moves
    // down by d[p] - d[0] image rows, the leftmost one included: at
    // polarity -1 its stage Y falls by as much.
    for (int p = 0; p < count; ++p)
        EXPECT_NEAR((o->rawY[p] - before[size_t(p)]) / 0.1, -(d[p] - d[0]), 1e-6) << "strip " << p;
    IMClose(s);
    o->inStream = 0;
}

TEST_F(Strips, AlignedStripsRebuildTheirSourceAtEitherYPolarity) {
    // Four 40 x 300 strips cut from one textured source, overlapping by one
    // column, strip p cut d[p] rows further down. Aligned and stitched, the
    // mosaic is the source moved by one whole offset.
    const int nx = 40, ny = 300, count = 4, margin = 3;
    const int d[count] = {0, 2, 1, -1};
    const int width = count * (nx - 1) + 1, height = ny + 2 * margin;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> texture(200.0f, 1800.0f);
    std::vector<float> source(size_t(width) * height);
    for (float& v : source) v = texture(rng);
    auto src = [&](int x, int y) { return source[size_t(y) * width + x]; };
    // Polarity X -1: strip p lies (count - 1 - p) strips from the left.
    const std::string in = dir_.file("tdi.dv");
    ASSERT_TRUE(write_strips(in, count, nx, ny, (nx - 1) * 0.1, [&](int p, int x, int y) {
        return src((count - 1 - p) * (nx - 1) + x, y + margin + d[p]);
    }));
    for (float polarity_y : {-1.0f, 1.0f}) {
        SCOPED_TRACE(polarity_y);
        const std::string out = dir_.file("tdi_out.dv");
        STC_StitchOptions* o = options(in, out);
        o->polarity[1] = polarity_y;
        o->alignPanels = 1;
        o->autoTdi = 1;
        testing::internal::CaptureStderr();
        const int rc = STC_iStitchImages(o);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(rc, STC_DONE) << err;
        ASSERT_EQ(o->alignPanels, 1) << err;
        int s = 0, mx = 0, my = 0;
        ASSERT_EQ(IMOpen2(&s, out.c_str(), "ro"), 0);
        IMAlCon(s, 1);
        IMRtXY(s, &mx, &my);
        std::vector<float> mosaic(size_t(mx) * my);
        ASSERT_EQ(IMPosnZWT(s, 0, 0, 0), 0);
        ASSERT_EQ(IMRdSec(s, mosaic.data()), 0);
        IMClose(s);
        ASSERT_EQ(mx, width);
        // The rows every strip covers must read the source at one offset c.
        int best_c = 0;
        long best_bad = -1;
        for (int c = -2 * margin; c <= 2 * margin; ++c) {
            long bad = 0;
            for (int y = margin; y < my - margin; ++y) {
                if (y + c < 0 || y + c >= height) {
                    bad += width;
                    continue;
                }
                for (int x = 0; x < width; ++x)
                    if (mosaic[size_t(y) * mx + x] != src(x, y + c)) ++bad;
            }
            if (best_bad < 0 || bad < best_bad) {
                best_bad = bad;
                best_c = c;
            }
        }
        EXPECT_EQ(best_bad, 0) << "best offset " << best_c;
    }
}

// TDI strip pixels around `level`, with an optional dark border and an
// optional bright column.
std::function<float(int, int, int)> noisy_strips(float level, std::function<bool(int, int)> dark,
                                                 std::function<bool(int)> bright_column) {
    return [=](int p, int x, int y) {
        // Two hashed uniforms: a triangular noise of +-20 around the level.
        unsigned h = unsigned(p * 92821 + y * 6151 + x * 31) * 2654435761u;
        const float noise = (float(h >> 24) + float((h >> 8) & 0xff) - 255.0f) / 255.0f * 20.0f;
        if (dark && dark(x, y)) return 10.0f + noise / 10.0f;
        if (bright_column && bright_column(x)) return level * 1.4f + noise;
        return level + noise;
    };
}

std::string avg_bkg_line(const std::string& table, int column) {
    std::istringstream lines(table);
    std::string line;
    while (std::getline(lines, line)) {
        int c = 0;
        if (std::sscanf(line.c_str(), "%d", &c) == 1 && c == column) return line;
    }
    return "";
}

TEST_F(Strips, TheDarkBorderMovesThePeakSearchToTheNextClass) {
    // Two thirds of every strip are a dark border.
    const std::string in = dir_.file("bordered.dv");
    ASSERT_TRUE(write_strips(in, 8, 60, 400, 5.9,
                             noisy_strips(
                                 500.0f, [](int, int y) { return y < 270; }, nullptr)));
    for (int border : {0, 1}) {
        SCOPED_TRACE(border);
        STC_StitchOptions* o = options(in, dir_.file("bordered_out.dv"));
        o->flatten = 1;
        o->autoTdi = 1;
        o->darkBorder = border;
        o->verbose = 1;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        STC_iStitchImages(o);
        std::string printed = testing::internal::GetCapturedStdout();
        printed += testing::internal::GetCapturedStderr();
        size_t at = printed.find("Best peak:  ");
        ASSERT_NE(at, std::string::npos) << printed;
        const double peak = std::atof(printed.c_str() + at + 12);
        if (border)
            EXPECT_NEAR(peak, 500.0, 5.0) << printed.substr(at, 40);
        else
            EXPECT_NEAR(peak, 10.0, 2.0) << printed.substr(at, 40);
    }
}

TEST_F(Strips, AColumnWithoutCountsTakesItsLeftNeighboursAverage) {
    // Column 20 of every strip lies above the pixel threshold (1.25 x peak)
    // but keeps its strip inside the column limits.
    const std::string in = dir_.file("column.dv");
    ASSERT_TRUE(write_strips(in, 8, 200, 400, 19.9,
                             noisy_strips(500.0f, nullptr, [](int x) { return x == 20; })));
    STC_StitchOptions* o = options(in, dir_.file("column_out.dv"));
    o->flatten = 1;
    o->autoTdi = 1;
    testing::internal::CaptureStdout();
    ASSERT_EQ(STC_iStitchImages(o), STC_DONE);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.find("Unable to identify a background pattern"), std::string::npos)
        << printed;
    const std::string table = ct_test::read_file(dir_.file("avg_bkg_1.txt"));
    // Columns are numbered from 1 in the table: column 20 is line 21.
    const std::string left = avg_bkg_line(table, 20), hole = avg_bkg_line(table, 21);
    ASSERT_FALSE(left.empty()) << table;
    ASSERT_FALSE(hole.empty()) << table;
    int c1 = 0, c2 = 0;
    double f1, a1, s1, n1, f2, a2, s2, n2;
    ASSERT_EQ(std::sscanf(left.c_str(), "%d %lf %lf %lf %lf", &c1, &f1, &a1, &s1, &n1), 5);
    ASSERT_EQ(std::sscanf(hole.c_str(), "%d %lf %lf %lf %lf", &c2, &f2, &a2, &s2, &n2), 5);
    EXPECT_GT(n1, 0);
    EXPECT_EQ(n2, 0);
    EXPECT_DOUBLE_EQ(a2, a1) << left << "\n" << hole;
}

// The column table replaces the old file under its name (a second name of
// the old file keeps the old text); a link at the name is left alone.
TEST_F(Strips, TheColumnTableIsWrittenWholeAndNeverThroughALink) {
    const std::string in = dir_.file("column.dv");
    ASSERT_TRUE(write_strips(in, 8, 200, 400, 19.9, noisy_strips(500.0f, nullptr, nullptr)));
    const std::string table = dir_.file("avg_bkg_1.txt"), other = dir_.file("other_name.txt");
    auto run = [&] {
        STC_StitchOptions* o = options(in, dir_.file("column_out.dv"));
        o->flatten = 1;
        o->autoTdi = 1;
        testing::internal::CaptureStdout();
        const int rc = STC_iStitchImages(o);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, STC_DONE) << printed;
        EXPECT_EQ(o->flatteningActive, 1) << printed;
    };
    ct_test::write_file(table, "old table\n");
    ASSERT_EQ(::link(table.c_str(), other.c_str()), 0);
    run();
    const std::string text = ct_test::read_file(table);
    EXPECT_EQ(text.rfind("Averaging conditions:  row thresholds=", 0), 0u) << text;
    EXPECT_NE(text.find("\n  Col    Factor     ConditionalAvg   SmoothedAvg    WeightedCounts\n"),
              std::string::npos);
    EXPECT_FALSE(avg_bkg_line(text, 200).empty()) << text;
    EXPECT_EQ(ct_test::read_file(other), "old table\n");

    ASSERT_EQ(std::remove(table.c_str()), 0);
    ASSERT_EQ(::symlink(other.c_str(), table.c_str()), 0);
    run();
    struct stat st {};
    ASSERT_EQ(::lstat(table.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ct_test::read_file(other), "old table\n");
    // Nothing half-made is left beside it.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
        EXPECT_EQ(entry.path().filename().string().find(".avg_bkg_1.txt"), std::string::npos)
            << entry.path();
}

}  // namespace
