// Straight in a launched session: a generated tube straightened through the
// main window, its outputs read back with numpy.
#include "program_session.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "imwin/imfile.h"
#include "tool_test.hpp"

namespace {

using namespace std::chrono_literals;

bool have_numpy() {
    return std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") == 0;
}

std::map<std::string, std::vector<double>> check(const std::string& args) {
    const std::string cmd = std::string("/usr/bin/python3 ") + STRAIGHT_CHECK_PY + " " + args;
    std::map<std::string, std::vector<double>> out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        std::istringstream in(line);
        std::string key;
        in >> key;
        for (double v; in >> v;) out[key].push_back(v);
    }
    EXPECT_EQ(pclose(p), 0) << cmd;
    return out;
}

// A round tube of Gaussian cross-section (sigma 0.15 um) along three
// segments on plane 20, pixels 0.1 x 0.1 x 0.2 um, origin (5, -2, 1).
constexpr double kSigma = 0.15;
const float kPath[4][3] = {{20, 20, 20}, {100, 20, 20}, {100, 100, 20}, {40, 100, 20}};

double tube_value(int x, int y, int z) {
    double p[3] = {x * 0.1, y * 0.1, z * 0.2};
    double best = 1e30;
    for (int k = 0; k < 3; ++k) {
        double a[3], d[3], len2 = 0, t = 0;
        for (int c = 0; c < 3; ++c) {
            const double scale = c == 2 ? 0.2 : 0.1;
            a[c] = kPath[k][c] * scale;
            d[c] = kPath[k + 1][c] * scale - a[c];
            len2 += d[c] * d[c];
            t += (p[c] - a[c]) * d[c];
        }
        t = std::clamp(t / len2, 0.0, 1.0);
        double dist2 = 0;
        for (int c = 0; c < 3; ++c) dist2 += std::pow(p[c] - a[c] - t * d[c], 2);
        best = std::min(best, dist2);
    }
    return std::exp(-best / (2 * kSigma * kSigma));
}

class StraightProgram : public regions_test::ProgramSession {
  protected:
    StraightProgram() : ProgramSession("Straight") {}
    void SetUp() override {
        ProgramSession::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(::chdir(env_.home().c_str()), 0);
    }
    std::string tube_image() {
        tool_test::Image im;
        im.nx = im.ny = 128;
        im.nz = 40;
        im.mode = 2;
        im.dx = im.dy = 0.1f;
        im.dz = 0.2f;
        im.pixel = [](int x, int y, int z, int, int, int) { return tube_value(x, y, z); };
        const std::string path = env_.file("tube.img");
        tool_test::write_image(path, im);
        EXPECT_EQ(IMOpen(7, path.c_str(), "old"), 0);
        IMAlOrig(7, 5, -2, 1);
        EXPECT_EQ(IMWrHdr2(7, 0), 0);
        IMClose(7);
        return path;
    }
    std::string model_file() {
        const std::string path = env_.file("tube.MOD");
        std::ofstream out(path);
        out << "#MODEL_FILE\nwave 0 time 0\nobject 1 1 1 1\n";
        for (int k = 0; k < 4; ++k)
            out << "point " << k + 1 << " " << kPath[k][0] * 0.1 + 5 << " " << kPath[k][1] * 0.1 - 2
                << " " << kPath[k][2] * 0.2 + 1 << " 0 0\n";
        out << "end\n";
        return path;
    }
    // Picks a view method: posts the option menu by its caption, points at
    // the entry and takes it with Return.
    void choose_method(const std::string& label) {
        click("option:View Method:");
        const std::string item = find(label);
        ASSERT_FALSE(item.empty()) << names();
        xdotool("mousemove --window " + item + " 4 4");
        xdotool("key --clearmodifiers Return");
    }
    // Runs the method shown into `out` and waits for the header's title.
    void run(const std::string& input, const std::string& out, const char* title) {
        type_into("field:Input ", input);
        ASSERT_FALSE(find("field:Model File:").empty()) << output();
        type_into("field:Model File:", model_file());
        type_into("field:Output", out);
        click("Do It");
        ASSERT_TRUE(ct_test::wait_until(
            [&] {
                tool_test::Info info;
                if (!tool_test::read_info(out, info)) return false;
                for (const std::string& t : info.titles)
                    if (t.rfind(title, 0) == 0) return true;
                return false;
            },
            60s))
            << output() << ct_test::read_file(sink_);
    }
};

TEST_F(StraightProgram, StraightensTheTubeIntoACentredBand) {
    if (!have_numpy()) GTEST_SKIP() << "numpy missing";
    start({});
    const std::string input = tube_image();
    const std::string out = env_.file("straight.img");
    run(input, out, "Straightened");
    auto m = check("straight " + out + " 13 80 160");
    ASSERT_EQ(m["shape"].size(), 3u);
    EXPECT_EQ(m["shape"][1], 13);
    EXPECT_EQ(m["shape"][2], 13);
    EXPECT_GT(m["shape"][0], 200);
    EXPECT_LT(m["centre"][0], 0.3);
    EXPECT_GT(m["sigma"][0] * 0.1, 0.9 * kSigma);
    EXPECT_LT(m["sigma"][1] * 0.1, 1.1 * kSigma);
    EXPECT_GT(m["sigma"][2], 140);
    EXPECT_EQ(quit(), 0) << output();
}

TEST_F(StraightProgram, CookieCropsToTheTubeAndMovesTheOrigin) {
    if (!have_numpy()) GTEST_SKIP() << "numpy missing";
    start({});
    const std::string input = tube_image();
    const std::string out = env_.file("cookie.img");
    choose_method("Cookie");
    run(input, out, "Cookied");
    std::string path;
    for (const auto& p : kPath)
        for (float v : p) path += " " + std::to_string(v);
    // Voxels within 0.4 um of the path are the input's; none lies beyond
    // the section's corner (0.6 * sqrt 2 um) plus a voxel and the rounding
    // of the corners.
    auto m = check("cookie " + out + " " + input + " 0.4 1.6" + path);
    ASSERT_EQ(m["shape"].size(), 3u) << output();
    ASSERT_EQ(m["box"].size(), 6u) << output();
    // The box: the path's extent, the half section (6 pixels, 3 sections)
    // across it, one more voxel on the far side, the arc of radius 6.5
    // pixels at each corner.
    const double box[6] = {20, 14, 17, 107, 107, 24};
    for (int a = 0; a < 6; ++a) EXPECT_NEAR(m["box"][a], box[a], 1) << a;
    EXPECT_LT(m["origin_error"][0], 1e-4);
    EXPECT_EQ(m["mismatch"][0], 0);
    EXPECT_EQ(m["missing"][0], 0);
    EXPECT_EQ(m["stray"][0], 0);
    EXPECT_GT(m["copied"][0], 10000);
    EXPECT_EQ(quit(), 0) << output();
}

TEST_F(StraightProgram, RefusalsAndWarnings) {
    start({});
    click("Do It");
    EXPECT_TRUE(wait_text("WARNING",
                          "You must have at least one object\nin the line-type model to proceed"))
        << ct_test::read_file(sink_);
    type_into("field:Input ", env_.file("missing.img"));
    EXPECT_TRUE(wait_text("WARNING", "Error opening " + env_.file("missing.img")))
        << ct_test::read_file(sink_);
    // A single section refuses the 3D methods.
    tool_test::Image flat;
    flat.nx = flat.ny = 16;
    flat.pixel = [](int x, int, int, int, int, int) { return x; };
    const std::string one = env_.file("flat.img");
    tool_test::write_image(one, flat);
    type_into("field:Input ", one);
    ASSERT_FALSE(find("field:Model File:").empty()) << output();
    type_into("field:Model File:", env_.file("none.MOD"));
    EXPECT_TRUE(wait_text("WARNING", "could not open " + env_.file("none.MOD")))
        << ct_test::read_file(sink_);
    type_into("field:Model File:", model_file());
    type_into("field:Output", env_.file("never.img"));
    click("Do It");
    EXPECT_TRUE(wait_text("WARNING", "Use 2D Straight")) << ct_test::read_file(sink_);
    EXPECT_FALSE(tool_test::exists(env_.file("never.img")));
    // Panels are refused.
    tool_test::Image panels = flat;
    panels.np = 2;
    const std::string paneled = env_.file("panels.img");
    tool_test::write_image(paneled, panels);
    type_into("field:Input ", paneled);
    EXPECT_TRUE(wait_text("WARNING", "This tool is not compatible with\nimages containing panels."))
        << ct_test::read_file(sink_);
    EXPECT_EQ(quit(), 0) << output();
}

}  // namespace
