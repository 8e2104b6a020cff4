// Plate scans: the MATRIX_SCAN fields, the field matrix against a direct
// construction, and the keyword against a controller whose stage follows
// the moves, with recording scan keywords; its focusing methods against a
// controller whose focus-hold unit and autofocus move Z.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "controller_client/acq_modes.h"
#include "core/ccd_record.h"
#include "core/macro_run_state.h"
#include "stage/panels.h"
#include "stage/stage_limits.h"
#include "stage/stage_points.h"
#include "stage_fixture.hpp"
#include "stage_internal.hpp"

namespace {

using stage_test::StageFixture;
using Strings = std::vector<std::string>;

// Checks the plate scan from its text line to the commands it sends. The first tests call the
// parser and the field geometry directly; the later ones run MATRIX_SCAN through a fixture whose
// scripted controller records lines and moves its stage, while the scan keywords are recorded too.
// Hooks on dispatched keywords and on received frames note the state at that moment or change it,
// which is how the order of moves, focusing and scans is compared. Where the stage position
// matters, a test sets it on the controller and runs GETXYZ before the scan.
TEST(MatrixScanFields, MissingFieldsKeepTheirDefaults) {
    char text[] = "2,3";
    // The outputs start at values other than their defaults, so a field the parser failed to write
    // would show.
    int rows = -9, cols = -9, pattern = -9, nz = -9, channels = -9;
    float zstep = 0, zxi = 0, h = -9;
    // Outputs that are not wanted may be null. The result is 0 because no channel was given and
    // the count is a product.
    EXPECT_EQ(iParseMatrixScanArgs(text, &rows, &cols, &h, nullptr, &pattern, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, &nz, &zstep, &zxi,
                                   nullptr, nullptr, nullptr, &channels, nullptr, nullptr, nullptr,
                                   nullptr, nullptr),
              0);
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(cols, 3);
    EXPECT_FLOAT_EQ(h, 0);
    EXPECT_EQ(pattern, 0);
    EXPECT_EQ(nz, 0);
    EXPECT_FLOAT_EQ(zstep, -1);
    EXPECT_FLOAT_EQ(zxi, -1);
    EXPECT_EQ(channels, 0);
    EXPECT_EQ(iParseMatrixScanArgs(nullptr, &rows, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr),
              0);
}

TEST(MatrixScanFields, ReadsEveryFieldAndTheChannelGroups) {
    char text[] =
        "2,3,10.5,20.5,1,2,1,4,0.2,2,30,8,5,0.5,-1,7,9,11,2,"
        "1,2,3,0.1,4,5,6,7,0.25,8";
    // Integers and floats are collected in two arrays, each in field order; v[12] and f[7] are not
    // handed in and stay out of the comparisons.
    int v[13] = {};
    float f[8] = {};
    int ex[MATRIX_SCAN_MAX_CHANNELS], em[MATRIX_SCAN_MAX_CHANNELS], nd[MATRIX_SCAN_MAX_CHANNELS],
        last[MATRIX_SCAN_MAX_CHANNELS];
    float exposure[MATRIX_SCAN_MAX_CHANNELS];
    const int count = iParseMatrixScanArgs(
        text, &v[0], &v[1], &f[0], &f[1], &v[2], &v[3], &v[4], &v[5], &f[2], &v[6], &f[3], &f[4],
        &v[7], &f[5], &f[6], &v[8], &v[9], &v[10], &v[11], ex, em, nd, exposure, last);
    // Rows x columns x channels x sections, 60 in all.
    EXPECT_EQ(count, 2 * 3 * 2 * 5);
    EXPECT_EQ((std::vector<int>(v, v + 12)),
              (std::vector<int>{2, 3, 1, 2, 1, 4, 2, 5, 7, 9, 11, 2}));
    EXPECT_EQ((std::vector<float>(f, f + 7)),
              (std::vector<float>{10.5f, 20.5f, 0.2f, 30, 8, 0.5f, -1}));
    // After 19 leading fields each channel takes five: 1,2,3,0.1,4 and then 5,6,7,0.25,8. The
    // exposure, the fourth, is compared on its own.
    EXPECT_EQ((std::vector<int>{ex[0], em[0], nd[0], last[0], ex[1], em[1], nd[1], last[1]}),
              (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_FLOAT_EQ(exposure[1], 0.25f);

    // A positive ZXI range scans one section whatever field 13 says.
    char zxi[] = "1,1,0,0,0,0,0,0,0,0,0,0,5,0.5,12,0,0,0,1,1,1,1,0.1,0";
    int nz = 0;
    // One field, one channel and one section give 1; counting field 13 as it stands would give 5.
    EXPECT_EQ(iParseMatrixScanArgs(zxi, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &nz,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr),
              1);
    EXPECT_EQ(nz, 1);
}

TEST(MatrixScanFields, HugeCountsSaturate) {
    // Rows times columns alone is about 4.6e18, and the sections take the product past 64 bits as
    // well, so it has to be limited before it is complete.
    char text[] = "2147483647,2147483647,0,0,0,0,0,0,0,0,0,0,2147483647,0,-1,0,0,0,3";
    EXPECT_EQ(iParseMatrixScanArgs(text, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr),
              2147483647);
}

TEST(MatrixScanFields, KeepsAtMostTwentyChannelGroups) {
    std::string line = "1,1,0,0,0,0,0,0,0,0,0,0,1,0,-1,0,0,0,25";
    // All 25 groups are really present in the text, so the limit and not the end of the line stops
    // the reading; the first number of each group is its index.
    for (int c = 0; c < 25; ++c) line += "," + std::to_string(c) + ",0,0,0.1,0";
    std::vector<char> text(line.begin(), line.end());
    text.push_back('\0');
    int channels = 0;
    int ex[MATRIX_SCAN_MAX_CHANNELS] = {};
    EXPECT_EQ(iParseMatrixScanArgs(text.data(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &channels,
                                   ex, nullptr, nullptr, nullptr, nullptr),
              20);
    EXPECT_EQ(channels, 20);
    // Index 19 in the last slot shows that the first twenty groups are kept, not the last twenty.
    EXPECT_EQ(ex[19], 19);
}

// Field centres built column by column from the matrix's left edge on
// screen (highest X) and its top row (lowest Y).
struct Centre {
    float x, y;
    int row, column;
};
std::vector<Centre> expected_fields(float cx, float cy, float p, int w, int h, int rows, int cols,
                                    float hs, float vs, int pattern) {
    const float fw = p * float(w), fh = p * float(h);
    // There is one gap fewer than fields. Three columns of 400 pixels at 0.5 with gaps of 15 span
    // 3 x 200 + 2 x 15 = 630, so around 1000 the centres lie at 1215, 1000 and 785.
    const float total_w = float(cols) * fw + float(cols - 1) * hs;
    const float total_h = float(rows) * fh + float(rows - 1) * vs;
    std::vector<Centre> out;
    for (int r = 0; r < rows; ++r) {
        for (int k = 0; k < cols; ++k) {
            // Position k along the row in scan order; the slot counts from
            // the high-X end.
            const int slot = pattern == 1 && r % 2 == 1 ? cols - 1 - k : k;
            const float x = cx + total_w / 2 - fw / 2 - float(slot) * (fw + hs);
            const float y = cy - total_h / 2 + fh / 2 + float(r) * (fh + vs);
            // With pattern 1 the reported column is cols - 1 - slot in both row directions, so it
            // counts from the low-X end; with pattern 0 it equals the slot and counts from the
            // high-X end.
            out.push_back({x, y, r, pattern == 1 && r % 2 == 0 ? cols - 1 - k : k});
        }
    }
    return out;
}

TEST(MatrixScanFields, CentresFollowTheScanPattern) {
    for (int pattern : {0, 1}) {
        const auto got = stage::matrix_fields(1000, -200, 0.5f, 400, 300, 3, 3, 15, 25, pattern);
        const auto want = expected_fields(1000, -200, 0.5f, 400, 300, 3, 3, 15, 25, pattern);
        ASSERT_EQ(got.size(), want.size());
        for (size_t k = 0; k < got.size(); ++k) {
            SCOPED_TRACE("pattern " + std::to_string(pattern) + " field " + std::to_string(k));
            EXPECT_NEAR(got[k].x, want[k].x, 1e-3);
            EXPECT_NEAR(got[k].y, want[k].y, 1e-3);
            EXPECT_EQ(got[k].row, want[k].row);
            EXPECT_EQ(got[k].column, want[k].column);
        }
    }
    // Serpentine with three columns: the first row reports 2, 1, 0, the
    // second 0, 1, 2.
    std::vector<int> columns;
    for (const auto& f : stage::matrix_fields(0, 0, 1, 10, 10, 2, 3, 0, 0, 1))
        columns.push_back(f.column);
    EXPECT_EQ(columns, (std::vector<int>{2, 1, 0, 0, 1, 2}));
}

class MatrixScanKeyword : public StageFixture {
  protected:
    void SetUp() override {
        StageFixture::SetUp();
        // A field is 100 by 80 um with these settings, the size the expected moves are worked out
        // from.
        set_camera(1.0f, 100, 80);
        giCamNum = &camera_;
        record_keywords({"SCANZWT", "SCANZXI2"});
    }
    void TearDown() override {
        // giCamNum points into this fixture, so it is cleared before the fixture goes.
        giCamNum = nullptr;
        StageFixture::TearDown();
    }
    int32_t camera_ = 1;
};

TEST_F(MatrixScanKeyword, MovesToEachFieldAndScansIt) {
    link_test::PointListScript& c = start_moving_peer();
    c.set_position(500, 400, 7);
    // GETXYZ brings the position just set into the program; the matrix is centred on it.
    ASSERT_EQ(run("GETXYZ"), 1);
    std::vector<int> reported_columns;
    std::vector<std::string> seen_moves;
    // Runs at each dispatched scan and notes the column reported and the last move sent by then. A
    // scan dispatched before its move would show the previous field's move, or an empty string at
    // the first.
    on_dispatch = [&](const std::string&) {
        reported_columns.push_back(iGetCurrentPanelColumn());
        seen_moves.push_back(c.lines_of("AXY").empty() ? "" : c.lines_of("AXY").back());
    };
    EXPECT_EQ(run("MATRIX_SCAN 2,3,10,20,1,0,0,0,0,0,0,0,4,0.5,-1,7,9,11,1,1,2,3,0.1,5"), 1);
    const auto want = expected_fields(500, 400, 1, 100, 80, 2, 3, 10, 20, 1);
    Strings moves;
    for (const auto& f : want) {
        char text[64];
        std::snprintf(text, sizeof text, "AXY,%.3f,%.3f,1", double(f.x), double(f.y));
        moves.push_back(text);
    }
    EXPECT_EQ(c.lines_of("AXY"), moves);
    EXPECT_EQ(seen_moves, moves) << "each scan follows its own move";
    // Six fields, and the same line at each: it carries the 4 sections of 0.5, fields 16 to 18 (7,
    // 9 and 11) and the channel's group, but nothing of the field's place.
    EXPECT_EQ(recorded(), Strings(6, "SCANZWT 2,7,9,4,0.5000,1,25.0000,1,1,2,3,0.100000,1,11,5"));
    EXPECT_EQ(reported_columns, (std::vector<int>{2, 1, 0, 0, 1, 2}));
    EXPECT_EQ(iGetCurrentPanelRow(), -1);
    EXPECT_EQ(iGetCurrentPanelIndex(), 0);
    EXPECT_TRUE(dialogs().empty());
}

TEST_F(MatrixScanKeyword, APositiveIntegrationRangeScansZXI) {
    start_moving_peer();
    // Field 15 is 12.5 here, so the one field is scanned by a single SCANZXI2 line that holds both
    // channels; the section count and step are not passed on.
    EXPECT_EQ(run("MATRIX_SCAN 1,1,0,0,0,0,0,0,0,0,0,0,4,0.5,12.5,0,0,3,2,1,2,3,0.1,5,4,5,6,0.2,7"),
              1);
    EXPECT_EQ(recorded(), Strings{"SCANZXI2 2,12.5000,1,25.0000,2,1,2,3,0.100000,1,3,5,"
                                  "4,5,6,0.200000,1,3,7"});
}

TEST_F(MatrixScanKeyword, ACancelBetweenFieldsStops) {
    link_test::PointListScript& c = start_moving_peer();
    // The cancel is raised while the second of four fields is dispatched. That scan still counts,
    // and the flag is seen before the third move, so two moves and two scans remain.
    on_dispatch = [&](const std::string&) {
        if (recorded().size() == 2) psMacroRunState()->scan_cancel = 1;
    };
    EXPECT_EQ(run("MATRIX_SCAN 2,2,0,0,0,0,0,0,0,0,0,0,1,0,-1,0,0,0,1,1,2,3,0.1,0"), -1);
    EXPECT_EQ(recorded().size(), 2u);
    const Strings moves = c.lines_of("AXY");
    ASSERT_EQ(moves.size(), 2u);
    double x, y, z;
    c.position(&x, &y, &z);
    char last[64];
    // The last move has to match where the controller's stage is, so no move back follows the
    // cancel.
    std::snprintf(last, sizeof last, "AXY,%.3f,%.3f,1", x, y);
    EXPECT_EQ(moves.back(), last) << "the stage stays where the last move put it";
}

TEST_F(MatrixScanKeyword, RefusesLinesItCannotRun) {
    link_test::PointListScript& c = start_moving_peer();
    struct Case {
        const char* line;
        const char* message;
    };
    // The two spacings fail in different ways: nan is not a number, while 2 x 3e38 for three
    // columns exceeds the float range. Counts of -2 and -3 have a positive product, so a check of
    // the product alone would let them pass. 100000 x 100000 is 10^10, beyond 32 bits as well as
    // the limit.
    const Case cases[] = {
        {"MATRIX_SCAN", "Error parsing MATRIX_SCAN macro command."},
        {"MATRIX_SCAN rows,cols", "Error parsing MATRIX_SCAN macro command."},
        {"MATRIX_SCAN 0,3,0,0,0,0,0,0,0,0,0,0,1,0,-1,0,0,0,1,1,2,3,0.1,0",
         "Syntax error, use: MATRIX_SCAN NROWS,NCOLS,H_SPACING,V_SPACING,AF_MODE"},
        // No channels: nothing to scan.
        {"MATRIX_SCAN 2,3", "Error parsing MATRIX_SCAN macro command."},
        {"MATRIX_SCAN -2,-3,0,0,0,0,0,0,0,0,0,0,1,0,-1,0,0,0,1,1,2,3,0.1,0",
         "Syntax error, use: MATRIX_SCAN NROWS,NCOLS,H_SPACING,V_SPACING,AF_MODE"},
        // Spacings that are no numbers or put the fields beyond any number.
        {"MATRIX_SCAN 2,3,nan,0,0,0,0,0,0,0,0,0,1,0,-1,0,0,0,1,1,2,3,0.1,0",
         "Error parsing MATRIX_SCAN macro command."},
        {"MATRIX_SCAN 2,3,3e38,0,0,0,0,0,0,0,0,0,1,0,-1,0,0,0,1,1,2,3,0.1,0",
         "Error parsing MATRIX_SCAN macro command."},
        {"MATRIX_SCAN 100000,100000,0,0,0,0,0,0,0,0,0,0,1,0,-1,0,0,0,1,1,2,3,0.1,0",
         "MATRIX_SCAN: 100000 rows of 100000 fields are more than the 1000000 fields a plate "
         "scan visits at most."},
    };
    for (const Case& k : cases) {
        clear_records();
        EXPECT_EQ(run(k.line), -1) << k.line;
        EXPECT_EQ(dialog_texts("ERROR"), Strings{k.message}) << k.line;
    }
    EXPECT_TRUE(c.lines_of("AXY").empty());
    EXPECT_TRUE(recorded().empty());
}

TEST_F(MatrixScanKeyword, BoundsCheckCoversEveryPointAsACentre) {
    link_test::PointListScript& c = start_moving_peer();
    c.reply_for("GET_LIM", "-1000,1000,-800,800,-500,500");
    ASSERT_EQ(iReadStageLimits(), 1);
    fill_table({{1, 0, 0, 0, 0, ""}, {2, 700, 0, 0, 0, ""}});
    MacroRunState* s = psMacroRunState();
    s->has_matrix_scan = 1;
    s->matrix_rows = 3;
    s->matrix_columns = 3;
    s->matrix_hspacing = 50;
    s->matrix_vspacing = 50;
    s->matrix_pattern = 1;
    // Point 2's matrix reaches 700 + 150 = 850 in X: inside.
    EXPECT_EQ(iCheckPlateScanBounds(), 0);
    // Centres are what counts: the limit itself is still allowed, although that field's edge lies
    // 50 um beyond it.
    s->matrix_hspacing = 200;  // 700 + 300 = 1000: on the limit
    EXPECT_EQ(iCheckPlateScanBounds(), 0);
    s->matrix_hspacing = 201;
    EXPECT_EQ(iCheckPlateScanBounds(), 1);
    EXPECT_EQ(dialog_texts("WARNING"),
              Strings{"Plate Scan is requesting coordinates\noutside of the stage boundaries."});
}

// A controller whose focus-hold look-up-table move adds 0.5 um to Z, whose
// maintain adds 0.25 um and whose autofocus finds Z 12, 13, ... in turn.
// The focus lines, moves, point replacements and scans are read back as one
// sequence.
class MatrixScanFocus : public StageFixture {
  protected:
    void SetUp() override {
        StageFixture::SetUp();
        set_camera(1.0f, 100, 80);
        giCamNum = &camera_;
        record_keywords({"SCANZWT", "FILTERS", "EXP", "ACTSHUT"});
        // The record points at this fixture's own name array, so TearDown must set it back to
        // null.
        ccdstruct->exfiltername = ex_names_;
        ccdstruct->nexfilter = 2;
        ccdstruct->actexfilter = 0;
        ASSERT_EQ(iMakeAcqModeTable(2), 0);
        for (int i = 0; i < 2; ++i) {
            sAcqMode[i]->exIndex = i;
            sAcqMode[i]->emIndex = i;
            sAcqMode[i]->exposure = 0.1f;
        }
        // Acts as the hardware: each focus command changes Z as it arrives, so later AZ lines show
        // which Z the scan took up.
        on_frame = [this](const std::string& frame) {
            double x, y, z;
            peer().position(&x, &y, &z);
            if (frame.rfind("SLIO_LUT_MOVE", 0) == 0)
                peer().set_position(x, y, z + 0.5);
            else if (frame.rfind("SLIO_MAINTAIN", 0) == 0)
                peer().set_position(x, y, z + 0.25);
            else if (frame.rfind("AUTOFOCUS", 0) == 0)
                peer().set_position(x, y, 12.0 + found_++);
        };
        // Keeps how many controller lines had come in when a scan was dispatched, which is its
        // place between them in sequence().
        on_dispatch = [this](const std::string& line) {
            if (line.rfind("SCANZWT", 0) == 0) scans_at_.push_back(peer().lines().size());
        };
    }
    void TearDown() override {
        // The peer is dropped before the frame hook is cleared, and the globals pointing at
        // members are nulled while those still exist.
        peer_.reset();
        on_frame = nullptr;
        vFreeAcqModeTable();
        ccdstruct->exfiltername = nullptr;
        ccdstruct->nexfilter = 0;
        giCamNum = nullptr;
        StageFixture::TearDown();
    }
    // Each start puts the stage back at 500, 400, 7, so the field positions and the Z values in
    // the expected lines hold.
    link_test::PointListScript& start(const std::vector<link_test::PeerPoint>& points = {}) {
        link_test::PointListScript& c = start_moving_peer(points);
        c.set_position(500, 400, 7);
        EXPECT_EQ(run("GETXYZ"), 1);
        return c;
    }
    // Both go together, since scans_at_ counts lines in the record that is being cleared.
    void restart_records() {
        clear_records();
        scans_at_.clear();
    }
    // The focus, move and point lines with "SCAN" where each scan ran; an
    // autofocus shows its range and binning.
    Strings sequence() const {
        const Strings lines = points_->lines();
        Strings out;
        size_t scan = 0;
        // Runs one step past the last line so that a scan after it is still listed.
        for (size_t i = 0; i <= lines.size(); ++i) {
            for (; scan < scans_at_.size() && scans_at_[scan] == i; ++scan) out.push_back("SCAN");
            if (i == lines.size()) break;
            const std::string& l = lines[i];
            const std::string word = l.substr(0, l.find(','));
            if (word == "AUTOFOCUS") {
                Strings f;
                // Splits at commas; the bound includes l.size() so an empty last field is kept,
                // and min turns a missing comma into the end of the text.
                for (size_t at = 0; at <= l.size();) {
                    size_t end = std::min(l.find(',', at), l.size());
                    f.push_back(l.substr(at, end - at));
                    at = end + 1;
                }
                // f[3] is the range and f[6] the binning; a line with fewer fields is listed as it
                // came.
                out.push_back(f.size() > 6 ? "AF range " + f[3] + " bin " + f[6] : l);
            } else if (word == "SLIO_LUT_MOVE") {
                out.push_back("LUT");
            } else if (word == "SLIO_MAINTAIN" || word == "AXY" || word == "AZ" || word == "CP") {
                out.push_back(l);
            }
        }
        return out;
    }
    // Fields 6 and 7 set; two fields 10 um apart in one row around the
    // stage, autofocus channel 1, 0.2 s, binning 2, ranges 30 and 8 um.
    static std::string line(int method, int mode) {
        return "MATRIX_SCAN 1,2,10,0,0," + std::to_string(method) + "," + std::to_string(mode) +
               ",1,0.2,2,30,8,1,0,-1,0,0,0,1,1,1,0,0.1,0";
    }

    int32_t camera_ = 1;
    char dapi_[5] = "DAPI", fitc_[5] = "FITC";
    char* ex_names_[2] = {dapi_, fitc_};
    int found_ = 0;
    std::vector<size_t> scans_at_;
};

// The two field centres of line(): 500 + (2 x 100 + 10) / 2 - 50 and 110 um
// further down in X.
const std::string kField0 = "AXY,555.000,400.000,1", kField1 = "AXY,445.000,400.000,1";
const std::string kMaintain = "SLIO_MAINTAIN,0,0.1000,5,0.1000";

TEST_F(MatrixScanFocus, EachMethodFocusesOnceOrAtEveryField) {
    struct Case {
        int method, mode;
        Strings want;
    };
    const Case cases[] = {
        // Once, at the centre: the look-up table then a maintain; the
        // software autofocus over the long range; the look-up table then the
        // autofocus over the short range, without a first move.
        {1, 1, {"LUT", kMaintain, kField0, "SCAN", kField1, "SCAN"}},
        {2, 1, {"AF range 30.000 bin 2", kField0, "SCAN", kField1, "SCAN"}},
        {3, 1, {"LUT", "AF range 8.000 bin 2", kField0, "SCAN", kField1, "SCAN"}},
        // At every field: the look-up table before the first move only, then
        // a maintain after each; the autofocus over the long range at the
        // first field and from the last found Z over the short one after;
        // the look-up table, then the autofocus from the last Z everywhere.
        {1, 2, {"LUT", kField0, kMaintain, "SCAN", kField1, kMaintain, "SCAN"}},
        {2,
         2,
         {kField0, "AF range 30.000 bin 2", "SCAN", kField1, "AZ,12.000,1", "AF range 8.000 bin 2",
          "SCAN"}},
        {3,
         2,
         {"LUT", kField0, "AZ,7.500,1", "AF range 8.000 bin 2", "SCAN", kField1, "AZ,12.000,1",
          "AF range 8.000 bin 2", "SCAN"}},
        // Method 0 focuses nowhere, whatever the mode.
        {0, 2, {kField0, "SCAN", kField1, "SCAN"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE("method " + std::to_string(k.method) + " mode " + std::to_string(k.mode));
        // Each case finds Z 12 first again, and the reset forgets the Z found by the case before,
        // which could otherwise add an AZ line at the start.
        found_ = 0;
        stage::reset_matrix_focus();
        start();
        restart_records();
        // 3 is a marker: it shows afterwards whether the focus reset the section start.
        psMacroRunState()->section_z_start = 3;
        EXPECT_EQ(run(line(k.method, k.mode)), 1)
            << link_test::RecordingUi::joined(link_test::ui().errors);
        // The 7.5 of method 3 is the start Z of 7 plus the 0.5 of the look-up table; the 12 is
        // what the first autofocus found.
        EXPECT_EQ(sequence(), k.want);
        // A focus once per matrix starts the sections again; a maintain
        // leaves them.
        if (k.mode == 1) {
            EXPECT_FLOAT_EQ(psMacroRunState()->section_z_start, MACRO_SECTION_Z_UNSET);
        } else if (k.method <= 1) {
            EXPECT_FLOAT_EQ(psMacroRunState()->section_z_start, 3);
        }
        EXPECT_EQ(iGetCurrentPanelIndex(), 0);
    }
}

TEST_F(MatrixScanFocus, AFocusAtTheCentreReplacesTheVisitedPoint) {
    const std::vector<link_test::PeerPoint> table = {{1, 0, 0, 0, 0, ""},
                                                     {2, 500, 400, 7, 0, "well"}};
    link_test::PointListScript& c = start(table);
    fill_table(table);
    ASSERT_EQ(run("VISIT 2"), 1);
    ASSERT_EQ(iGetCurrentStagePointIndex(), 1);
    // The first autofocus of the scan starts from the Z the last one found.
    ASSERT_EQ(run(line(3, 1)), 1);
    ASSERT_EQ(run("VISIT 2"), 1);
    restart_records();
    ASSERT_EQ(run(line(2, 1)), 1);
    // AZ goes to the 12 found before, the autofocus then finds 13, and CP replaces point 2 before
    // the first field is visited.
    Strings want = {"AZ,12.000,1", "AF range 30.000 bin 2", "CP,2", kField0, "SCAN", kField1,
                    "SCAN"};
    EXPECT_EQ(sequence(), want);
    const std::vector<link_test::PeerPoint> points = c.points();
    ASSERT_EQ(points.size(), 2u);
    EXPECT_DOUBLE_EQ(points[1].z, 13.0) << "the point holds the focused Z";
    ASSERT_EQ(giNumberStagePoints, 2);
    EXPECT_NEAR(gsStagePoint[1].z, 13.0, 1e-3);
    EXPECT_STREQ(gsStagePoint[1].label, "well");
}

TEST_F(MatrixScanFocus, AFailedFocusStopsTheScan) {
    // Before any move.
    link_test::PointListScript& c = start();
    // With the look-up table failing no move may follow, so the stage is not sent to a field.
    c.fail("SLIO_LUT_MOVE");
    EXPECT_EQ(run(line(1, 2)), -1);
    EXPECT_EQ(sequence(), Strings{"LUT"});
    // At the second field: the stage stays there, its field unscanned.
    c.reply_for("", "");
    restart_records();
    // The first autofocus answers and leaves Z; the next fails.
    on_frame = [this](const std::string& frame) {
        if (frame.rfind("AUTOFOCUS", 0) == 0) peer().fail("AUTOFOCUS");
    };
    EXPECT_EQ(run(line(2, 2)), -1);
    EXPECT_EQ(sequence(), (Strings{kField0, "AF range 30.000 bin 2", "SCAN", kField1, "AZ,7.000,1",
                                   "AF range 8.000 bin 2"}));
    double x, y, z;
    c.position(&x, &y, &z);
    // 445 is the second field's X: the failure sends the stage nowhere else.
    EXPECT_DOUBLE_EQ(x, 445.0);
}

}  // namespace
