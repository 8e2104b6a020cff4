// Straight in a launched session: a generated tube straightened through the
// main window, its outputs read back with numpy.
#include "program_session.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "imwin/image_memory.h"
#include "imwin/imfile.h"
#include "imwin/window.h"
#include "imwin/window_coords.h"
#include "imwin/window_interface.h"
#include "imwin/window_pixels.h"
#include "modelstore/model_records.h"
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
    void TearDown() override {
        if (tracer_ > 0) {
            ::kill(tracer_, SIGKILL);
            ct_test::wait_child(tracer_, 30s);
        }
        ProgramSession::TearDown();
    }
    pid_t tracer_ = -1;
    void SetUp() override {
        ProgramSession::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(::chdir(env_.home().c_str()), 0);
    }
    std::string tube_image(const std::vector<float>& waves = {}) {
        tool_test::Image im;
        im.nx = im.ny = 128;
        im.nz = 40;
        im.nw = std::max(int(waves.size()), 1);
        im.waves = waves;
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
    void choose_method(const std::string& label) { choose("option:View Method:", label); }
    // Opens the input and the tube's model file.
    void prepare(const std::string& input) {
        type_into("field:Input ", input);
        ASSERT_FALSE(find("field:Model File:").empty()) << output();
        type_into("field:Model File:", model_file());
    }
    // Runs the method shown into `out` and waits for the header's title.
    void run_into(const std::string& out, const char* title) {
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
    void run(const std::string& input, const std::string& out, const char* title) {
        prepare(input);
        if (HasFatalFailure()) return;
        run_into(out, title);
    }
    // Waits for a complete slice-data file other than `before`.
    std::string slice_text(const std::string& path, const std::string& before) {
        std::string text;
        ct_test::wait_until([&] {
            text = ct_test::read_file(path);
            return text != before && text.size() > 2 &&
                   text.compare(text.size() - 2, 2, "\n\n") == 0;
        });
        return text;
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

// One session: the slice-data file's checks, an even width made odd, then
// 2D Straight summing and Tunnel averaging groups of slices into the file.
TEST_F(StraightProgram, SliceDataOf2DStraightAndTunnel) {
    if (!have_numpy()) GTEST_SKIP() << "numpy missing";
    const std::string answers = env_.file("answers.txt");
    std::ofstream(answers) << "0\n1\n1\n";
    env_.dir().setenv("WM_DIALOG_ANSWERS", answers);
    start({});
    const std::string input = tube_image();
    prepare(input);
    ASSERT_FALSE(HasFatalFailure());

    const std::string main_done = find("Done");
    click("Choose Objects...");
    type_into("field:Width", "8");
    EXPECT_TRUE(wait_text("ERROR", "Please Use An Odd Number")) << ct_test::read_file(sink_);
    for (const std::string& id : all_named("Done"))
        if (id != main_done) press(id);

    click("Save Options...");
    // Every 1 micron is every 10 slices at the X spacing of 0.1 um.
    choose("option:Group Every:", "Microns");
    choose("option:Action:", "Sum");
    type_into("field:File:", env_.home());
    EXPECT_TRUE(wait_text("ERROR", "Incomplete filename")) << ct_test::read_file(sink_);
    const std::string data = env_.file("slices.txt");
    std::ofstream(data) << "kept\n";
    const std::string asked = data + " Exists! Overwrite?";
    type_into("field:File:", data);  // answered No: stays closed
    ASSERT_TRUE(ct_test::wait_until([&] { return texts("CONFIRM").size() == 1; }))
        << ct_test::read_file(sink_);
    type_into("field:File:", env_.home() + "/./slices.txt");  // answered Yes
    ASSERT_TRUE(ct_test::wait_until([&] { return texts("CONFIRM").size() == 2; }))
        << ct_test::read_file(sink_);
    EXPECT_EQ(texts("CONFIRM")[0], asked);
    EXPECT_EQ(ct_test::read_file(data), "kept\n");
    click("Close");

    choose_method("2D Straight");
    const std::string band = env_.file("band.img");
    run_into(band, "Straightened");
    const std::string first = slice_text(data, "kept\n");
    auto b = check("band2d " + band + " 9 80 160");
    ASSERT_EQ(b["shape"].size(), 3u) << output();
    EXPECT_EQ(b["shape"][1], 9);  // the width made odd
    EXPECT_EQ(b["shape"][2], 1);
    EXPECT_LT(b["centre"][0], 0.3);
    auto sums = check("slices " + band + " " + data + " band2d 10 1");
    ASSERT_EQ(sums["lines"].size(), 2u) << first;
    EXPECT_EQ(sums["framed"][0], 1) << first;
    EXPECT_GE(sums["lines"][0], sums["lines"][1] / 10 - 1);
    EXPECT_LE(sums["lines"][0], sums["lines"][1] / 10);
    EXPECT_LT(sums["worst"][0], 1e-4);

    // The next run opens the file again, asking once more.
    click("Save Options...");
    choose("option:Action:", "Average");
    click("Close");
    choose_method("Tunnel");
    const std::string tunnel = env_.file("tunnel.img");
    run_into(tunnel, "Tunnel");
    slice_text(data, first);
    EXPECT_EQ(texts("CONFIRM").size(), 3u) << ct_test::read_file(sink_);
    auto t = check("tunnel " + tunnel + " 9 80 160");
    ASSERT_EQ(t["shape"].size(), 3u) << output();
    EXPECT_EQ(t["shape"][0], 9);
    EXPECT_EQ(t["shape"][1], 9);
    EXPECT_EQ(t["shape"][2], b["shape"][0]);
    EXPECT_LT(t["centre"][0], 0.3);
    auto avg = check("slices " + tunnel + " " + data + " tunnel 10 810");
    ASSERT_EQ(avg["lines"].size(), 2u);
    EXPECT_EQ(avg["framed"][0], 1);
    EXPECT_GE(avg["lines"][0], avg["lines"][1] / 10 - 1);
    EXPECT_LE(avg["lines"][0], avg["lines"][1] / 10);
    EXPECT_LT(avg["worst"][0], 1e-4);

    // Every 2 pixels, typed in: pairs of slices.
    click("Save Options...");
    choose("option:Group Every:", "Pixels");
    choose("option:Action:", "Sum");
    const std::string group = find("field:Group Every:");
    ASSERT_FALSE(group.empty()) << names();
    type_into_window(group, "2");
    EXPECT_EQ(field_text(group), "2.0");
    click("Close");
    choose_method("2D Straight");
    const std::string pairs = env_.file("pairs.img");
    const std::string second = ct_test::read_file(data);
    run_into(pairs, "Straightened");
    slice_text(data, second);
    auto two = check("slices " + pairs + " " + data + " band2d 2 1");
    ASSERT_EQ(two["lines"].size(), 2u) << output();
    EXPECT_EQ(two["framed"][0], 1);
    // The rounded corners take a few slices fewer than the output's length.
    EXPECT_GE(two["lines"][0], std::floor(two["lines"][1] / 2) - 3);
    EXPECT_LE(two["lines"][0], std::floor(two["lines"][1] / 2));
    EXPECT_LT(two["worst"][0], 1e-4);
    EXPECT_EQ(quit(), 0) << output();
}

// With ModelTrace3D showing two traced objects and a solid, choosing an
// input takes the traced ones from the shared model; a run needs no file.
TEST_F(StraightProgram, TakesTheTracedObjectsOfTheShownModel) {
    make_window(1, 1, [](int, int x, int y) { return x + y; });
    const std::string model = env_.file("shown.MOD");
    {
        std::ofstream out(model);
        out << "#MODEL_FILE\nwave 0 time 0\nobject 3 4 1 1\npoltype 4\n"
               "vert 5 5 5 1\nvert 6 5 5 1\nvert 5 6 5 0\nobject 1 1 1 1\n";
        for (int k = 0; k < 4; ++k)
            out << "point " << k + 1 << " " << kPath[k][0] * 0.1 + 5 << " " << kPath[k][1] * 0.1 - 2
                << " " << kPath[k][2] * 0.2 + 1 << " 0 0\n";
        out << "object 2 2 1 1\npoint 1 8 1 5 0 0\npoint 2 12 1 5 0 0\nend\n";
    }
    std::fflush(nullptr);
    const pid_t parent = ::getpid();
    tracer_ = ::fork();
    ASSERT_GE(tracer_, 0);
    if (tracer_ == 0) {
        ct_test::end_with_parent(parent);
        const std::string exe = env_.base() + "/bin/x86_64/ModelTrace3D";
        const int log = ::open(env_.file("tracer.log").c_str(), O_WRONLY | O_CREAT, 0644);
        ::dup2(log, 1);
        ::dup2(log, 2);
        ::execl(exe.c_str(), exe.c_str(), model.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_TRUE(ct_test::wait_until([] {
        auto* info = static_cast<ModelDisplayInfo*>(IWRtNamedSHMAdd("ModelDisInfo"));
        return info && info->data;
    })) << ct_test::read_file(env_.file("tracer.log"));

    start({});
    const std::string input = tube_image();
    type_into("field:Input ", input);
    const std::string model_field = find("field:Model File:");
    ASSERT_FALSE(model_field.empty()) << output();
    EXPECT_EQ(field_text(model_field), "Using Current Model");
    const std::string main_done = find("Done");
    click("Choose Objects...");
    EXPECT_FALSE(find("  1      ").empty()) << names();
    EXPECT_FALSE(find("  2      ").empty()) << names();
    EXPECT_TRUE(find("  3      ", 1s).empty()) << names();
    for (const std::string& id : all_named("Done"))
        if (id != main_done) press(id);
    choose_method("2D Straight");
    const std::string out = env_.file("shown.img");
    run_into(out, "Straightened");
    tool_test::Info info;
    ASSERT_TRUE(tool_test::read_info(out, info));
    EXPECT_EQ(info.ny, 13 + 3 + 13);  // two bands and the spacing
    EXPECT_EQ(info.nz, 1);
    EXPECT_TRUE(texts("WARNING").empty()) << ct_test::read_file(sink_);
    EXPECT_EQ(quit(), 0) << output();
}

// A window output shows each section as it is written, for its wavelength
// and the ones before, takes the sorted colours of its wavelengths and is
// marked as not saved.
TEST_F(StraightProgram, WindowOutputShowsItsSectionsAndIsNotSaved) {
    start({});
    prepare(tube_image({600, 450}));
    if (HasFatalFailure()) return;
    run_into("2", "Straightened");
    if (HasFatalFailure()) return;
    ASSERT_EQ(IMOpen(7, "2", "ro"), 0);
    int nz = 0, nw = 0, nt = 0, np = 0, seq = 0;
    IMRtZWTP(7, &nz, &nw, &nt, &np, &seq);
    EXPECT_EQ(nw, 2);
    EXPECT_EQ(IWRtWinSavedFlag(7), 0);
    int sorted[5] = {}, shown[5] = {};
    ASSERT_EQ(IWGetWaveColors(7, sorted), 1);
    IMClose(7);
    ASSERT_EQ(IKRtImgColor(2, shown), 1);
    EXPECT_EQ(std::vector<int>(shown, shown + 5), std::vector<int>(sorted, sorted + 5));
    EXPECT_NE(shown[0], shown[1]);
    // Colour mode 0 overlays both wavelengths of the last section shown.
    EXPECT_EQ(IKRtColorMode(2), 0);
    int z = -1, w = -1, t = -1;
    ASSERT_EQ(IKRtDisSec_ZWT(2, &z, &w, &t), 1);
    EXPECT_EQ(z, nz - 1);
    EXPECT_EQ(IKRtDisImg(2), 1);
    EXPECT_TRUE(texts("WARNING").empty()) << ct_test::read_file(sink_);
    EXPECT_EQ(quit(), 0) << output();
}

// A session whose image memory (5 MB in units of 1 MB) holds fewer than the
// sections of an input window.
class StraightSmallMemory : public StraightProgram {
  protected:
    void SetUp() override {
        env_.dir().setenv("CT_WORKING_SET", "5");
        env_.dir().setenv("CT_WORKING_UNIT", "1");
        // The image memory fixes its swap folder at its first use in a
        // process: every case of the process swaps into one folder.
        static ct_test::WorkDir swap("swap", false, false);
        env_.dir().setenv("CT_TMP", swap.path());
        StraightProgram::SetUp();
    }
};

// The sections of an input window are locked while they are sampled; when
// they cannot all be, the run ends with the message and locks none.
TEST_F(StraightSmallMemory, AWindowBeyondTheImageMemoryEndsTheRun) {
    constexpr int kSide = 512, kPlanes = 16;  // 8 MB
    ASSERT_NE(open_window(1, kSide, kSide, kPlanes, 1, 1), nullptr);
    for (int z = 0; z < kPlanes; ++z)
        ASSERT_TRUE(write_plane(1, kSide, kSide, z, 0, 0,
                                std::vector<uint16_t>(size_t(kSide) * kSide, uint16_t(z))));
    start({});
    type_into("field:Input ", "1");
    ASSERT_FALSE(find("field:Model File:").empty()) << output();
    const std::string model = env_.file("line.MOD");
    {
        std::ofstream out(model);
        out << "#MODEL_FILE\nwave 0 time 0\nobject 1 1 1 1\n"
               "point 1 100 100 5 0 0\npoint 2 300 100 5 0 0\nend\n";
    }
    type_into("field:Model File:", model);
    type_into("field:Output", env_.file("never.img"));
    click("Do It");
    EXPECT_TRUE(wait_text("WARNING", "Out of Space: Increase Working Set"))
        << ct_test::read_file(sink_) << output();
    // The sections locked before the failed one are let go before the message.
    int pinned = 0;
    const ImageWindowRecord& rec = scb_->windows[1];
    for (int s = 0; s < kPlanes; ++s)
        if (const auto* node = static_cast<const MemoryNode*>(rec.sections[s]->imageNode))
            if (rec.sections[s]->data && node->pinned) ++pinned;
    EXPECT_EQ(pinned, 0);
    // The file output made for the run holds no sections and goes.
    EXPECT_TRUE(ct_test::wait_until([&] { return !tool_test::exists(env_.file("never.img")); }));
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
    // The float image marked complex 16-bit: the same four bytes a pixel.
    const std::string cplx = env_.file("complex.img");
    tool_test::write_image(cplx, flat);
    {
        std::fstream f(cplx, std::ios::in | std::ios::out | std::ios::binary);
        const int32_t mode = 3;
        f.seekp(12);
        f.write(reinterpret_cast<const char*>(&mode), sizeof mode);
    }
    type_into("field:Input ", cplx);
    EXPECT_TRUE(wait_text("WARNING",
                          "Input data must be Byte, Short Integer, Unsigned Short Integer, or "
                          "Floating Point"))
        << ct_test::read_file(sink_);
    EXPECT_EQ(quit(), 0) << output();
}

}  // namespace
