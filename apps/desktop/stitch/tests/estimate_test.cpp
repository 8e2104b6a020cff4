// The dialog's size estimate against a numpy reference on a 3 x 3 panel
// file cut with 10 % overlap, and the dialog's small rules.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ct_test/work_dir.hpp"
#include "imwin/imfile.h"
#include "stitch_estimate.hpp"

namespace {

// Panel sides, steps and spacings all differ between X and Y, so that swapped axes would change
// the expected numbers.
constexpr int kPanelX = 100, kPanelY = 80, kStepX = 90, kStepY = 72;
constexpr float kDx = 0.125f, kDy = 0.15f;

// 3 x 3 panels of a known gradient image; stage positions (um) in
// extended-header values 2 and 3, with a small jitter so that the limits
// are not all on the grid.
bool write_panels(const std::string& path) {
    // Writes on stream 21, apart from stream 1 on which the fixture lets the estimate read.
    if (IMOpen(21, path.c_str(), "new") != 0) return false;
    if (IMCrHdr3(21, kPanelX, kPanelY, 1, 1, 1, 9, 0, 6) != 0) return false;
    IMAlDel2(21, kDx, kDy, 0.3f);
    const float wave = 525;
    IMAlWav(21, 1, &wave);
    IMAlCon(21, 1);
    std::vector<float> section(size_t(kPanelX) * kPanelY);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // Panels count along rows: row 1, column 2 is panel 5.
            const int p = r * 3 + c;
            for (int y = 0; y < kPanelY; ++y)
                for (int x = 0; x < kPanelX; ++x)
                    section[size_t(y) * kPanelX + x] =
                        float(100 + (c * kStepX + x) + 3 * (r * kStepY + y));
            // Panel 5 gets the largest X, 1000 + 22.5 + 0.37 = 1022.87, and panel 0 the smallest,
            // 1000. With a 12.5 wide panel the extent is 35.37, which at 0.125 is 282.96 and is
            // cut to 282 columns.
            IMAlExHdrValueZWTP(21, 0, 0, 0, p, 2, 1000.0 + c * kStepX * kDx + 0.37 * (p % 2));
            IMAlExHdrValueZWTP(21, 0, 0, 0, p, 3, -250.0 + r * kStepY * kDy - 0.21 * (p % 3));
            if (IMPosnZWTP(21, 0, 0, 0, p) != 0 || IMWrSec(21, section.data()) != 0) return false;
        }
    const int rc = IMWrHdr2(21, 1);
    IMClose(21);
    return rc == 0;
}

// Makes the display texts comparable with the script's output, which has a plain u in that place.
std::string micro_as_u(std::string s) {
    for (char& ch : s)
        if (ch == char(181)) ch = 'u';
    return s;
}

// Returns the script's output lines without their newlines. If the pipe cannot be opened the list
// is empty, which the caller's size check catches; a non-zero exit status fails the test here.
std::vector<std::string> run_reference(const std::string& args) {
    const std::string cmd = std::string("/usr/bin/python3 ") + ESTIMATE_REFERENCE_PY + " " + args;
    std::vector<std::string> lines;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return lines;
    char line[400];
    while (std::fgets(line, sizeof line, p)) {
        std::string s = line;
        while (!s.empty() && s.back() == '\n') s.pop_back();
        lines.push_back(s);
    }
    EXPECT_EQ(pclose(p), 0) << cmd;
    return lines;
}

class StitchEstimate : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(write_panels(path_));
        STC_vInitStitchOptions(&o_);
        // The record only borrows the characters of path_, so path_ must not change while a test
        // runs, and TearDown clears the pointer before the string is destroyed.
        o_.inputName = const_cast<char*>(path_.c_str());
        o_.inStream = 1;
        // One wavelength has to be selected, or the estimate returns 1 even for a good file.
        o_.waveSelected[0] = 1;
        o_.inWaves[0] = 525;
    }
    void TearDown() override { o_.inputName = nullptr; }

    // Must stay declared before path_, whose initialiser calls it.
    ct_test::WorkDir dir_{"stitch_est"};
    std::string path_ = dir_.file("panels.lv");
    STC_StitchOptions o_{};
};

// The script gets the raw positions that the estimate read, so the comparison covers the
// arithmetic from there on and not the reading of the header.
TEST_F(StitchEstimate, DisplaysMatchTheNumpyReference) {
    struct Case {
        const char* what;
        float adjust, reduction, rotation, polx, poly;
    };
    const Case cases[] = {
        {"plain", 1, 1, 0, 1, 1},
        {"pixel size adjustment 1.1", 1.1f, 1, 0, 1, 1},
        {"reduction 2", 1, 2, 0, 1, 1},
        {"rotation 90", 1, 1, 90, 1, 1},
        {"rotation 30, negative X polarity", 1, 1, 30, -1, 1},
        {"all together", 1.1f, 2, 90, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        o_.pixelSizeAdjustment[0] = o_.pixelSizeAdjustment[1] = c.adjust;
        o_.reduction[0] = o_.reduction[1] = c.reduction;
        o_.polarity[0] = c.polx;
        o_.polarity[1] = c.poly;
        stitchdlg::PanelCoords coords;
        ASSERT_EQ(stitchdlg::CalcStitchedImageSize(&o_, c.rotation, coords, nullptr), 0);
        ASSERT_EQ(coords.rawX.size(), 9u);
        const stitchdlg::DisplayTexts t = stitchdlg::FormatDisplays(&o_);

        char args[200];
        // Nine significant digits carry a float through text without loss, so both sides start
        // from the same values.
        std::snprintf(args, sizeof args, "%d %d %.9g %.9g %.9g %.9g %.9g %g %g 1", kPanelX, kPanelY,
                      double(kDx), double(kDy), double(c.adjust), double(c.reduction),
                      double(c.rotation), double(c.polx), double(c.poly));
        std::string all = args;
        for (size_t p = 0; p < 9; ++p) {
            char xy[64];
            std::snprintf(xy, sizeof xy, " %.9g %.9g", double(coords.rawX[p]),
                          double(coords.rawY[p]));
            all += xy;
        }
        const auto ref = run_reference(all);
        // Four lines are required, of which the first three are compared.
        ASSERT_EQ(ref.size(), 4u);
        EXPECT_EQ(t.dimensions, ref[0]);
        EXPECT_EQ(micro_as_u(t.pixelSize), ref[1]);
        EXPECT_EQ(micro_as_u(t.area), ref[2]);
        // At 90 degrees the cosine is about 0 and the sine 1, so x becomes -dy. A polarity of -1
        // flips the sign but not the spread.
        if (c.rotation == 90) {
            // The transformed X spreads as far as the raw Y.
            EXPECT_NEAR(coords.maxX - coords.minX, coords.rawMaxY - coords.rawMinY, 1e-3);
        }
    }
}

TEST_F(StitchEstimate, PanelTermIsNotRotatedAndAdjustmentScalesBothSpacings) {
    stitchdlg::PanelCoords coords;
    o_.pixelSizeAdjustment[0] = o_.pixelSizeAdjustment[1] = 1.1f;
    ASSERT_EQ(stitchdlg::CalcStitchedImageSize(&o_, 0, coords, nullptr), 0);
    EXPECT_FLOAT_EQ(o_.inPixelSize[0], kDx * 1.1f);
    EXPECT_FLOAT_EQ(o_.inPixelSize[1], kDy * 1.1f);
    EXPECT_FLOAT_EQ(o_.inPixelSize[2], 0.3f);
    o_.pixelSizeAdjustment[0] = o_.pixelSizeAdjustment[1] = 1.0f;
    ASSERT_EQ(stitchdlg::CalcStitchedImageSize(&o_, 90, coords, nullptr), 0);
    // Panel width in X is kept; only the stage spread turns.
    const double spreadY = coords.rawMaxY - coords.rawMinY;
    // The raw Y spread is 22.02, so (12.5 + 22.02) / 0.125 gives about 276 columns. Turning the
    // panel as well would put its height of 12 in place of 12.5 and give about 272, outside the
    // tolerance of 1, which is there for the cut to whole pixels.
    EXPECT_NEAR(o_.outSize[0], (kPanelX * kDx + spreadY) / kDx, 1.0);
}

TEST_F(StitchEstimate, FailuresKeepThePreviousSizes) {
    stitchdlg::PanelCoords coords;
    ASSERT_EQ(stitchdlg::CalcStitchedImageSize(&o_, 0, coords, nullptr), 0);
    const int nx = o_.outSize[0], ny = o_.outSize[1];

    // A pixel size adjustment (a field without range) that makes the
    // output more pixels than a size can count.
    for (float adjustment : {1e-30f, 1e-12f}) {
        // Both values keep the spacing above zero, so only the int limit can stop them: even 1e-12
        // gives some 1.8e14 columns against a limit of about 2.1e9.
        o_.pixelSizeAdjustment[0] = o_.pixelSizeAdjustment[1] = adjustment;
        EXPECT_EQ(stitchdlg::CalcStitchedImageSize(&o_, 0, coords, nullptr), 1) << adjustment;
        EXPECT_EQ(o_.outSize[0], nx);
        EXPECT_EQ(o_.outSize[1], ny);
    }
    // Back to 1, so that the next failure can come only from the wavelength.
    o_.pixelSizeAdjustment[0] = o_.pixelSizeAdjustment[1] = 1;

    o_.waveSelected[0] = 0;  // no wavelength
    EXPECT_EQ(stitchdlg::CalcStitchedImageSize(&o_, 0, coords, nullptr), 1);

    // The sink is a plain function pointer, so its lambda cannot capture; a static is reachable
    // without that. It outlives the test body, hence the clear.
    static std::vector<std::string> errors;
    errors.clear();
    std::string missing = dir_.file("missing.lv");
    o_.inputName = missing.data();
    EXPECT_EQ(stitchdlg::CalcStitchedImageSize(&o_, 0, coords,
                                               [](const std::string& m) { errors.push_back(m); }),
              1);
    // Exactly one message shows that the estimate stopped at its own open, since GetCoords and
    // find_limits would each have reported the missing file too.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "iCalcStitchedImageSize: unable to open input " + missing + "\n");
    EXPECT_EQ(o_.outSize[0], nx);
    EXPECT_EQ(o_.outSize[1], ny);
}

TEST(StitchRules, MontageCounts) {
    struct Case {
        int changed, other, limit;
        int wantChanged, wantOther;
        bool cut;
    };
    // Rows in turn: an even split, a cut to the limit, a negative count raised to 0, a count of 1
    // that leaves the other alone, and 9 / 4 rounded down to 2.
    const Case cases[] = {
        {3, 0, 9, 3, 3, false}, {12, 0, 9, 9, 1, true}, {-2, 4, 9, 0, 4, false},
        {1, 5, 9, 1, 5, false}, {4, 0, 9, 4, 2, false},
    };
    for (const Case& c : cases) {
        int changed = c.changed, other = c.other;
        EXPECT_EQ(stitchdlg::ApplyMontageCount(changed, other, c.limit), c.cut) << c.changed;
        EXPECT_EQ(changed, c.wantChanged) << c.changed;
        EXPECT_EQ(other, c.wantOther) << c.changed;
    }
    STC_StitchOptions o{};
    o.inSize[2] = 4;
    o.inSize[4] = 7;
    // With a single panel the larger of 4 sections and 7 time points is the limit; with 9 panels
    // those two no longer matter.
    o.inSize[5] = 1;
    EXPECT_EQ(stitchdlg::MontageLimit(&o), 7);
    o.inSize[5] = 9;
    EXPECT_EQ(stitchdlg::MontageLimit(&o), 9);
}

TEST(StitchRules, PolarityAndBilinearSwitch) {
    EXPECT_EQ(stitchdlg::ParsePolarity(" + ", 'X'), 1.0f);
    EXPECT_EQ(stitchdlg::ParsePolarity("-1", 'X'), -1.0f);
    testing::internal::CaptureStderr();
    // The word holds neither sign character, so it falls through to the message and +1.
    EXPECT_EQ(stitchdlg::ParsePolarity("minus", 'Y'), 1.0f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Invalid Y stage polarity in configuration.\n");
    EXPECT_TRUE(stitchdlg::NeedsBilinear(16, 0));
    EXPECT_FALSE(stitchdlg::NeedsBilinear(16, 1));
    // The bound itself does not switch; the reduction has to exceed 15.
    EXPECT_FALSE(stitchdlg::NeedsBilinear(15, 0));
}

}  // namespace
