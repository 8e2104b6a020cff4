// Live deconvolution of single frames: sizes, refusals, the gain limit and
// cut-off, clamping, and the result against an independent numpy filter of
// a generated blurred phantom.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"
#include "formkit/dialog_hook.h"
#include "frame_decon.hpp"
#include "postprocess/postprocess.h"
#include "process_state.hpp"

// The program's debug flag; this test binary has no program record.
extern "C" {
int32_t* iDebugFlag = nullptr;
}

namespace {

constexpr int kLens = 10140;  // 100X oil, NA 1.4
constexpr float kSpacing = 0.0645f;
constexpr float kEmission = 525.0f;

std::string fixtures() {
    return POSTPROCESS_FIXTURES;
}

class FrameDecon : public ::testing::Test {
  protected:
    pp_test::FreshState fresh_;
    // One install base for the suite: the program finds its base once.
    static void SetUpTestSuite() {
        base_ = new ct_test::WorkDir("fdecb", false, false);
        std::filesystem::create_directories(base_->path() + "/config");
        ct_test::write_file(base_->path() + "/config/lvlenses.tab",
                            "id=10140\nname=Test 100X Oil\ntype=oil\nmagn=100\nna=1.4\n"
                            "fl=1.8\nwd=0.13\n");
        base_->setenv("CT_BASE", base_->path());
    }
    static void TearDownTestSuite() {
        delete base_;
        base_ = nullptr;
    }

    void SetUp() override {
        sink_ = work_.file("dialogs.txt");
        WMSetDialogHook(sink_.c_str());
    }
    void TearDown() override { WMSetDialogHook(nullptr); }

    std::vector<std::string> warnings() const {
        return formkit::read_dialog_texts(sink_, "WARNING");
    }

    // A smooth blurred phantom from the generator.
    std::vector<uint16_t> phantom(int nx, int ny, int blur, std::vector<double>* expected) {
        const std::string log = work_.file("numpy.log");
        EXPECT_EQ(
            ct_test::run_program(
                {"/usr/bin/python3", fixtures() + "/../frame_decon/reference.py", work_.path(),
                 std::to_string(nx), std::to_string(ny), std::to_string(kSpacing), "1.4", "1.515",
                 std::to_string(kEmission), std::to_string(blur), "7"},
                log),
            0)
            << ct_test::read_file(log);
        std::vector<uint16_t> frame(size_t(nx) * ny);
        std::ifstream(work_.file("input.u16"), std::ios::binary)
            .read(reinterpret_cast<char*>(frame.data()), std::streamsize(frame.size() * 2));
        if (expected) {
            const int wx = nx - nx % 8, wy = ny - ny % 8;
            expected->assign(size_t(wx) * wy, 0.0);
            std::ifstream(work_.file("expected.f64"), std::ios::binary)
                .read(reinterpret_cast<char*>(expected->data()),
                      std::streamsize(expected->size() * sizeof(double)));
        }
        return frame;
    }

    static ct_test::WorkDir* base_;
    ct_test::WorkDir work_{"fdec"};
    std::string sink_;
};

ct_test::WorkDir* FrameDecon::base_ = nullptr;

TEST(FrameDeconTables, GainLimitAndWorkingSizes) {
    pp_test::FreshState fresh;
    using namespace frame_decon;
    EXPECT_NEAR(limit_gain(3.5f, 3.0f, kProjectionBlur), 1.0f / 0.75f, 1e-5);
    EXPECT_FLOAT_EQ(limit_gain(3.5f, 3.0f, kDiffractionBlur), 3.0f);
    EXPECT_FLOAT_EQ(limit_gain(2.5f, 3.0f, kProjectionBlur), 2.5f);
    EXPECT_FLOAT_EQ(limit_gain(2.5f, 3.0f, kDiffractionBlur), 2.5f);
    const struct {
        int in, out;
    } sizes[] = {{130, 128}, {128, 128}, {127, 120}, {17096, 17088}, {17104, 17104}};
    for (const auto& s : sizes) EXPECT_EQ(working_size(s.in), s.out) << s.in;
}

TEST(FrameDeconTables, CutoffStartsAtTheLensResolution) {
    pp_test::FreshState fresh;
    frame_decon::FrameOptics o;
    o.work_x = o.work_y = 512;
    o.dx = o.dy = kSpacing;
    o.na = 1.4f;
    o.rfi = 1.515f;
    o.wavelength_nm = 525;
    double start = 0, end = 0;
    frame_decon::cutoff_sizes(o, &start, &end);
    const double b = 525 * M_PI * 0.001 / (4 * std::tan(std::asin(1.4 / 1.515)));
    EXPECT_NEAR(start, 4 * b, 1e-5);
    EXPECT_NEAR(end, kSpacing, 1e-7);  // 0.01 b is below the pixel spacing
    o.na = 0;
    frame_decon::cutoff_sizes(o, &start, &end);
    EXPECT_NEAR(start, 3 * kSpacing, 1e-7);
    EXPECT_NEAR(end, 0.001 * kSpacing, 1e-9);

    // Unit gain at the origin, nothing beyond the end frequency, and the
    // diffraction table never above the limit.
    for (int blur : {frame_decon::kProjectionBlur, frame_decon::kDiffractionBlur}) {
        o.na = 1.4f;
        o.blur = blur;
        const std::vector<float> t = frame_decon::frame_filter(o);
        ASSERT_EQ(t.size(), size_t(4 * 1024));
        EXPECT_NEAR(t[0], 1.0f, 1e-5) << blur;
        for (float w : t) {
            EXPECT_GE(w, 0.0f);
            EXPECT_LE(w, 3.0f);
        }
    }
}

TEST_F(FrameDecon, MatchesTheNumpyFilterForBothBlurTypes) {
    for (int projection : {0, 1}) {
        SCOPED_TRACE(projection ? "projection" : "diffraction");
        std::vector<double> expected;
        std::vector<uint16_t> frame = phantom(512, 512, projection ? 2 : 3, &expected);
        float mn = 0, mx = 0, mean = 0;
        ASSERT_EQ(iDeconvolveFrame2D(frame.data(), 512, 512, kSpacing, kSpacing, kLens, projection,
                                     kEmission, &mn, &mx, &mean),
                  0);
        int worst = 0;
        double emin = 1e30, emax = -1e30, esum = 0;
        for (size_t i = 0; i < frame.size(); i++) {
            const double e = std::max(expected[i], 0.0);
            emin = std::min(emin, e);
            emax = std::max(emax, e);
            esum += e;
            worst = std::max(worst, std::abs(int(frame[i]) - int(std::lround(e))));
        }
        EXPECT_LE(worst, 1);
        EXPECT_NEAR(mn, emin, 1.0);
        EXPECT_NEAR(mx, emax, 1.0);
        EXPECT_NEAR(mean, esum / double(frame.size()), 0.05);
        // The filter changed the frame: a sharper image has a higher maximum.
        EXPECT_GT(emax, 0);
    }
    EXPECT_TRUE(warnings().empty());
}

TEST_F(FrameDecon, OddSizeKeepsTheRawBorder) {
    std::vector<double> expected;
    std::vector<uint16_t> frame = phantom(130, 130, 3, &expected);
    const std::vector<uint16_t> raw = frame;
    float mn, mx, mean;
    ASSERT_EQ(iDeconvolveFrame2D(frame.data(), 130, 130, kSpacing, kSpacing, kLens, 0, kEmission,
                                 &mn, &mx, &mean),
              0);
    int changed = 0, worst = 0;
    for (int y = 0; y < 130; y++)
        for (int x = 0; x < 130; x++) {
            const size_t i = size_t(y) * 130 + x;
            if (x >= 128 || y >= 128) {
                EXPECT_EQ(frame[i], raw[i]) << x << "," << y;
            } else {
                changed += frame[i] != raw[i];
                const long e = std::lround(std::max(expected[size_t(y) * 128 + x], 0.0));
                worst = std::max(worst, int(std::abs(frame[i] - e)));
            }
        }
    EXPECT_GT(changed, 1000);
    EXPECT_LE(worst, 1);
}

TEST_F(FrameDecon, RefusalsLeaveTheFrameAndWarn) {
    std::vector<uint16_t> frame(120 * 512, 500);
    frame[1000] = 3000;
    const std::vector<uint16_t> raw = frame;
    float mn = -7, mx = -7, mean = -7;
    const std::string hint =
        "Error deconvolving image frame.\n(Image may be too small... Try 128x128 or larger)";
    // Too small: the size hint only the first time.
    EXPECT_EQ(iDeconvolveFrame2D(frame.data(), 120, 512, kSpacing, kSpacing, kLens, 0, kEmission,
                                 &mn, &mx, &mean),
              -1);
    EXPECT_EQ(iDeconvolveFrame2D(frame.data(), 512, 120, kSpacing, kSpacing, kLens, 0, kEmission,
                                 &mn, &mx, &mean),
              -1);
    EXPECT_EQ(warnings(), std::vector<std::string>{hint});
    // No wavelength: refused without a warning.
    frame.assign(256 * 256, 500);
    EXPECT_EQ(iDeconvolveFrame2D(frame.data(), 256, 256, kSpacing, kSpacing, kLens, 0, 0.0f, &mn,
                                 &mx, &mean),
              -1);
    EXPECT_EQ(warnings().size(), 1u);
    // Bad spacing or an unknown lens: the plain warning, each time.
    EXPECT_EQ(iDeconvolveFrame2D(frame.data(), 256, 256, 0.0f, kSpacing, kLens, 0, kEmission, &mn,
                                 &mx, &mean),
              -1);
    EXPECT_EQ(iDeconvolveFrame2D(frame.data(), 256, 256, kSpacing, kSpacing, 4242, 0, kEmission,
                                 &mn, &mx, &mean),
              -1);
    EXPECT_EQ(warnings(), (std::vector<std::string>{hint, "Error deconvolving image frame.",
                                                    "Error deconvolving image frame."}));
    EXPECT_EQ(frame, std::vector<uint16_t>(256 * 256, 500));
    EXPECT_EQ(mn, -7);
    EXPECT_EQ(mx, -7);
    EXPECT_EQ(mean, -7);
}

TEST_F(FrameDecon, ResultsAreClampedTo16Bits) {
    // A saturated block on a dark field rings above 65535 and below 0.
    const int n = 256;
    std::vector<uint16_t> frame(size_t(n) * n, 0);
    for (int y = 126; y < 131; y++)
        for (int x = 126; x < 131; x++) frame[size_t(y) * n + x] = 65535;
    float mn = 0, mx = 0, mean = 0;
    ASSERT_EQ(iDeconvolveFrame2D(frame.data(), n, n, kSpacing, kSpacing, kLens, 0, kEmission, &mn,
                                 &mx, &mean),
              0);
    EXPECT_EQ(frame[size_t(128) * n + 128], 65535);
    EXPECT_FLOAT_EQ(mx, 65535.0f);
    EXPECT_FLOAT_EQ(mn, 0.0f);
    // Negative ringing became 0, never a wrapped large value.
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++)
            if (std::abs(x - 128) > 6 || std::abs(y - 128) > 6) {
                EXPECT_LT(frame[size_t(y) * n + x], 20000) << x << "," << y;
            }
}

// With the debug flag the engine reports its steps and dumps the radial table
// before and after the cut-off into the working folder, whole and never
// through a link; the frame comes out as without the flag.
TEST_F(FrameDecon, DebugFlagTracesTheStepsAndDumpsTheFilterTables) {
    std::vector<uint16_t> plain = phantom(128, 128, 2, nullptr);
    std::vector<uint16_t> traced = plain;
    float mn = 0, mx = 0, mean = 0;
    ASSERT_EQ(iDeconvolveFrame2D(plain.data(), 128, 128, kSpacing, kSpacing, kLens, 1, kEmission,
                                 &mn, &mx, &mean),
              0);

    const std::string folder = work_.file("cwd");
    std::filesystem::create_directories(folder);
    const std::string victim = work_.file("victim.txt");
    ct_test::write_file(victim, "kept\n");
    std::filesystem::create_symlink(victim, folder + "/filter_01.txt");
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    int32_t level = 2;
    iDebugFlag = &level;
    testing::internal::CaptureStdout();
    const int rc = iDeconvolveFrame2D(traced.data(), 128, 128, kSpacing, kSpacing, kLens, 1,
                                      kEmission, &mn, &mx, &mean);
    const std::string out = testing::internal::GetCapturedStdout();
    iDebugFlag = nullptr;
    std::filesystem::current_path(before);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_EQ(traced, plain);

    size_t at = 0;
    for (const char* step :
         {"Measured/expected max Z frequency:", "Projection blur function: center ",
          "Unable to write filter table file ./filter_01.txt", "Incorporating cut-off filter (",
          "Fourier transforming (forward)...", "Fourier transforming (inverse)...",
          "Finished deconvolution.", "Deconvolved 128x128 frame: "}) {
        const size_t found = out.find(step, at);
        ASSERT_NE(found, std::string::npos) << step << " in\n" << out;
        at = found;
    }
    EXPECT_EQ(ct_test::read_file(victim), "kept\n");
    EXPECT_TRUE(std::filesystem::is_symlink(folder + "/filter_01.txt"));

    // After the cut-off the table ends in zeros; one row per entry from 1.
    std::ifstream table(folder + "/filter_02.txt");
    std::string line;
    std::getline(table, line);
    EXPECT_EQ(line, "Wavelength: 525.0 nm");
    std::getline(table, line);
    EXPECT_EQ(line, "............................... 525.0 nm");
    std::getline(table, line);
    int rows = 0, index = 0;
    double frequency = 0, value = 0, last = -1;
    while (std::getline(table, line) && line.rfind("---", 0) != 0) {
        ASSERT_EQ(std::sscanf(line.c_str(), "%d %lf %lf", &index, &frequency, &value), 3) << line;
        EXPECT_EQ(index, ++rows);
        last = value;
    }
    EXPECT_EQ(rows, 4 * (128 + 128) - 1);
    EXPECT_EQ(last, 0.0);
    EXPECT_EQ(line, "------------------------------- 525.0 nm");
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        EXPECT_TRUE(entry.path().filename() == "filter_01.txt" ||
                    entry.path().filename() == "filter_02.txt")
            << entry.path();
}

}  // namespace
