// secalign on generated sections: a smooth random field under an envelope,
// each section moved (and rotated) from its neighbour by known amounts, so
// that the exact transform of every section is known.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "image_fixture.hpp"
#include "program_run.hpp"
#include "tool_test.hpp"

namespace {

namespace fs = std::filesystem;
using otftest::Outcome;
constexpr double kPi = 3.14159265358979323846;

// A smooth positive field: band-limited noise (waves up to 0.06 cycles per
// pixel) under a Gaussian envelope that keeps the content off the borders.
struct Field {
    struct Wave {
        double u, v, phase, amplitude;
    };
    std::vector<Wave> waves;
    double cx, cy, sigma;
    explicit Field(int size, unsigned seed = 7)
        : cx(size / 2.0), cy(size / 2.0), sigma(size / 4.0) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> f(-0.06, 0.06), p(0, 2 * kPi), a(0.5, 1.0);
        for (int k = 0; k < 24; ++k) waves.push_back({f(rng), f(rng), p(rng), a(rng)});
    }
    // At 1-based position (x, y).
    double operator()(double x, double y) const {
        double n = 0;
        for (const Wave& w : waves)
            n += w.amplitude * std::cos(2 * kPi * (w.u * x + w.v * y) + w.phase);
        const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
        return 1000.0 * std::exp(-r2 / (2 * sigma * sigma)) * (1.5 + 0.1 * n);
    }
};

// Parameters a section is reported with, relative to the first of its series.
struct Pose {
    double dx = 0, dy = 0, degrees = 0;
};

struct Row {
    int z = 0, w = 0, t = 0;
    double dx = 0, dy = 0, rot = 0, sx = 0, sy = 0, gain = 0;
    std::string status;
};

std::vector<Row> table(const std::string& text, char separator = '\t') {
    std::vector<Row> rows;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        for (char& c : line)
            if (c == separator) c = ' ';
        std::istringstream l(line);
        Row r;
        if (l >> r.z >> r.w >> r.t >> r.dx >> r.dy >> r.rot >> r.sx >> r.sy >> r.gain >> r.status)
            rows.push_back(r);
    }
    return rows;
}

class SecalignTest : public otftest::ProgramTest {
  protected:
    // Sections posed by `poses`: shift-only poses are undone by moving the
    // content by (+dx, +dy); rotation poses by the rotation about the centre
    // (cx, cy) followed by a move of (-dx, -dy).
    void write_posed(const std::string& file, const std::vector<Pose>& poses, bool rotation,
                     int size = 128) {
        Field f(size);
        const double c = size / 2;  // window centre, 1-based
        otftest::ImageSpec s;
        s.nx = s.ny = size;
        s.nz = int(poses.size());
        s.value = [&](int x0, int y0, int z, int, int) {
            const Pose& p = poses[z];
            const double x = x0 + 1, y = y0 + 1;
            if (!rotation) return f(x + p.dx, y + p.dy);
            // transform(current)(i) = current(c + d + R(i - c)) must be f(i).
            const double th = p.degrees * kPi / 180, ct = std::cos(th), st = std::sin(th);
            const double u = x - c - p.dx, v = y - c - p.dy;
            return f(c + ct * u + st * v, c - st * u + ct * v);
        };
        otftest::write_image(file, s);
    }
};

TEST_F(SecalignTest, RecoversKnownShiftsAndRotations) {
    for (bool rotation : {false, true}) {
        SCOPED_TRACE(rotation ? "-rot" : "shift");
        std::mt19937 rng(rotation ? 11 : 5);
        std::uniform_real_distribution<double> step(-5, 5), turn(-3, 3);
        std::vector<Pose> poses(1);
        while (poses.size() < 20) {
            Pose p = poses.back();
            p.dx += step(rng);
            p.dy += step(rng);
            if (rotation) p.degrees += turn(rng);
            // Keep the field's envelope inside the frame.
            if (std::fabs(p.dx) > 8 || std::fabs(p.dy) > 8 || std::fabs(p.degrees) > 8) continue;
            poses.push_back(p);
        }
        const int size = rotation ? 192 : 128;
        write_posed(path("in.lv"), poses, rotation, size);
        std::vector<std::string> args{"in.lv", "out.lv", "t.txt", "-subsamp=0", "-sub=0.5"};
        if (rotation) args.push_back("-rot");
        Outcome r = run("secalign", args);
        ASSERT_EQ(r.status, 0) << r.out;
        std::vector<Row> rows = table(ct_test::read_file(path("t.txt")));
        ASSERT_EQ(rows.size(), 20u) << r.out;
        for (size_t z = 0; z < rows.size(); ++z) {
            SCOPED_TRACE(z);
            EXPECT_EQ(rows[z].z, int(z));
            EXPECT_NEAR(rows[z].dx, poses[z].dx, 0.05);
            EXPECT_NEAR(rows[z].dy, poses[z].dy, 0.05);
            EXPECT_NEAR(rows[z].rot, poses[z].degrees, 0.05);
        }
        // The aligned image repeats the first section.
        std::vector<float> first = section(path("out.lv"), 0), last = section(path("out.lv"), 19);
        ASSERT_EQ(first.size(), last.size());
        double err = 0, peak = 0;
        for (int y = size / 2 - 24; y < size / 2 + 24; ++y)
            for (int x = size / 2 - 24; x < size / 2 + 24; ++x) {
                const size_t i = size_t(y) * size + x;
                err = std::max(err, double(std::fabs(first[i] - last[i])));
                peak = std::max(peak, double(first[i]));
            }
        EXPECT_LT(err, 0.02 * peak);
    }
}

TEST_F(SecalignTest, SectionCases) {
    struct Case {
        const char* name;
        Pose second;
        bool rotation;
        std::vector<std::string> options;
        double dx, dy, tolerance;
        bool zero_gain;
    };
    // Content moved by (+3, -2) is pose (-3, 2) for the shift and (3, -2)
    // with the rotation; 1.37 and -0.88 round to quarter pixels.
    for (const Case& c : std::vector<Case>{
             {"identical", {0, 0, 0}, false, {"-subsamp=1"}, 0, 0, 0, true},
             {"shift", {-3, 2, 0}, false, {"-subsamp=1"}, -3, 2, 0, false},
             {"rotation family", {3, -2, 0}, true, {"-rot"}, 3, -2, 0.05, false},
             {"quarter pixels", {1.37, -0.88, 0}, false, {"-subsamp=4"}, 1.25, -1.0, 0, false},
             {"no searches", {2, 2, 0}, false, {"-searches=0"}, 0, 0, 0, true}}) {
        SCOPED_TRACE(c.name);
        write_posed(path("c.lv"), {Pose{}, c.second}, c.rotation);
        std::vector<std::string> args{"c.lv", "NULL", "c.txt", "-sub=0.5"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Outcome r = run("secalign", args);
        ASSERT_EQ(r.status, 0) << r.out;
        std::vector<Row> rows = table(ct_test::read_file(path("c.txt")));
        ASSERT_EQ(rows.size(), 2u) << r.out;
        EXPECT_NEAR(rows[1].dx, c.dx, c.tolerance + 1e-6);
        EXPECT_NEAR(rows[1].dy, c.dy, c.tolerance + 1e-6);
        EXPECT_EQ(rows[1].status, "OK");
        if (c.zero_gain)
            EXPECT_EQ(rows[1].gain, 0.0);
        else
            EXPECT_GT(rows[1].gain, 0.0);
        EXPECT_FALSE(fs::exists(path("NULL")));
    }
}

TEST_F(SecalignTest, TableHeaderAndSeparators) {
    write_posed(path("h.lv"), {Pose{}, Pose{1, 1, 0}}, false, 64);
    struct Case {
        std::string option;
        char separator;
    };
    for (const Case& c : std::vector<Case>{{"", '\t'}, {"-space=s", ' '}, {"-space=,", ','}}) {
        SCOPED_TRACE(c.option);
        std::vector<std::string> args{"h.lv", "NULL", "h.txt", "-subsamp=1"};
        if (!c.option.empty()) args.push_back(c.option);
        Outcome r = run("secalign", args);
        ASSERT_EQ(r.status, 0) << r.out;
        std::string text = ct_test::read_file(path("h.txt"));
        std::string header = " Z W T dx dy rot X_scl Y_scl gain status\n";
        for (char& ch : header)
            if (ch == ' ' && &ch != &header[0]) ch = c.separator;
        EXPECT_EQ(text.substr(0, text.find('\n') + 1), header);
        std::string first = text.substr(text.find('\n') + 1);
        std::string expect = std::string(" ") + "   0" + c.separator + "   0" + c.separator +
                             "   0" + c.separator + "  0.000000" + c.separator + "  0.000000" +
                             c.separator + "  0.000000" + c.separator + "  1.000000" + c.separator +
                             "  1.000000" + c.separator + "    0.000000" + c.separator + "OK\n";
        EXPECT_EQ(first.substr(0, first.find('\n') + 1), expect);
        EXPECT_TRUE(r.has(expect));
    }
}

TEST_F(SecalignTest, OutputNamesAndWavelengthAxis) {
    // Output named as the input: "aligned.lv" in the working folder.
    write_posed(path("same.lv"), {Pose{}, Pose{1, 0, 0}}, false, 64);
    Outcome r = run("secalign", {"same.lv", "same.lv", "s.txt", "-subsamp=1"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.has(" - aligned image file name:     aligned.lv")) << r.out;
    EXPECT_EQ(section(path("aligned.lv"), 1).size(), 64u * 64u);

    // Along W with wref 2: wavelength 2 first and unchanged, then 0 and 1.
    Field f(64);
    otftest::ImageSpec s;
    s.nx = s.ny = 64;
    s.nw = 3;
    s.waves = {450, 525, 617};
    s.value = [&](int x, int y, int, int w, int) { return f(x + 1 + (w == 2 ? 0 : w + 1), y + 1); };
    otftest::write_image(path("w.lv"), s);
    Outcome w =
        run("secalign", {"w.lv", "wo.lv", "w.txt", "-W", "-wref=2", "-subsamp=1", "-sub=0.5"});
    ASSERT_EQ(w.status, 0) << w.out;
    std::vector<Row> rows = table(ct_test::read_file(path("w.txt")));
    ASSERT_EQ(rows.size(), 3u) << w.out;
    EXPECT_EQ(rows[0].w, 2);
    EXPECT_EQ(rows[1].w, 0);
    EXPECT_EQ(rows[2].w, 1);
    EXPECT_EQ(rows[1].dx, 1.0);  // wavelength 0 moved by -1 against 2
    EXPECT_EQ(rows[2].dx, 2.0);  // and 1 by -2 against 0 plus 1
    EXPECT_EQ(section(path("wo.lv"), 2), section(path("w.lv"), 2));
}

TEST_F(SecalignTest, OtherWavelengthsFollowTheReferenceAlongZ) {
    // Two sections of two wavelengths, each wavelength its own field, all
    // content of section 1 moved by one pixel. Only the reference wavelength
    // is searched; the other follows with its parameters. A name holding
    // "-T" is only a name, and a wref beyond the last wavelength is the last.
    const int size = 64;
    Field f0(size, 3), f1(size, 9);
    otftest::ImageSpec s;
    s.nx = s.ny = size;
    s.nz = 2;
    s.nw = 2;
    s.waves = {450, 617};
    s.value = [&](int x, int y, int z, int w, int) { return (w == 0 ? f0 : f1)(x + 1 + z, y + 1); };
    otftest::write_image(path("run-T1.lv"), s);
    struct Case {
        const char* wref;
        int reference;
    };
    for (const Case& c : std::vector<Case>{{"-wref=1", 1}, {"-wref=5", 1}, {"-wref=0", 0}}) {
        SCOPED_TRACE(c.wref);
        Outcome r =
            run("secalign", {"run-T1.lv", "o.lv", "o.txt", "-subsamp=1", "-sub=0.5", c.wref});
        ASSERT_EQ(r.status, 0) << r.out;
        std::vector<Row> rows = table(ct_test::read_file(path("o.txt")));
        ASSERT_EQ(rows.size(), 2u) << r.out;
        for (int z = 0; z < 2; ++z) {
            EXPECT_EQ(rows[z].z, z);
            EXPECT_EQ(rows[z].w, c.reference);
            EXPECT_EQ(rows[z].t, 0);
        }
        EXPECT_EQ(rows[1].dx, 1.0);
        EXPECT_EQ(rows[1].dy, 0.0);
        // Both wavelengths of section 1 now match section 0 away from the
        // column the shift brings in.
        for (int w = 0; w < 2; ++w) {
            SCOPED_TRACE(w);
            std::vector<float> first = section(path("o.lv"), 2 * w),
                               second = section(path("o.lv"), 2 * w + 1);
            ASSERT_EQ(first.size(), size_t(size) * size);
            ASSERT_EQ(second.size(), first.size());
            double worst = 0;
            for (int y = 0; y < size; ++y)
                for (int x = 1; x < size - 1; ++x)
                    worst = std::max(worst, double(std::fabs(first[size_t(y) * size + x] -
                                                             second[size_t(y) * size + x])));
            EXPECT_LT(worst, 1e-2);
        }
    }
}

TEST_F(SecalignTest, TimeAxisWithAZeroStepTakesEveryTimePoint) {
    // Time point t holds the field moved by t pixels.
    Field f(64);
    otftest::ImageSpec s;
    s.nx = s.ny = 64;
    s.nt = 3;
    s.value = [&](int x, int y, int, int, int t) { return f(x + 1 + t, y + 1); };
    otftest::write_image(path("t.lv"), s);
    Outcome r = run("secalign", {"t.lv", "NULL", "t.txt", "-T", "-t=0:2:0", "-subsamp=1"});
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<Row> rows = table(ct_test::read_file(path("t.txt")));
    ASSERT_EQ(rows.size(), 3u) << r.out;
    for (int t = 0; t < 3; ++t) {
        EXPECT_EQ(rows[t].t, t);
        EXPECT_EQ(rows[t].z, 0);
        EXPECT_EQ(rows[t].dx, double(t));
    }
}

TEST_F(SecalignTest, StopsExitOneWithTheirMessages) {
    otftest::ImageSpec line;
    line.nx = 1397251;
    line.ny = 1;
    line.value = [](int x, int, int, int, int) { return double(x % 7); };
    otftest::write_image(path("line.lv"), line);
    write_posed(path("small.lv"), {Pose{}}, false, 32);
    fs::create_directory(path("dir"));

    // The largest window runs.
    Outcome fits = run("secalign", {"line.lv", "NULL", "l.txt", "-x=0:1397249"});
    EXPECT_EQ(fits.status, 0) << fits.out;

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{
             {{"line.lv", "NULL", "l.txt"}, "Sorry, maximum number of pixels is"},
             {{"small.lv", "o.lv", "o.txt", "-subsamp=-1"},
              "Sorry, sub-sampling cannot be less than zero."},
             {{"missing.lv", "o.lv", "o.txt"}, "Unable to open input file: missing.lv"},
             {{"small.lv", "dir", "o.txt"}, "Unable to open output file: dir"},
             {{"small.lv", "o.lv", "dir"}, "Unable to create results table: dir"}}) {
        SCOPED_TRACE(c.message);
        Outcome r = run("secalign", c.args);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(r.has(c.message)) << r.out;
        EXPECT_FALSE(fs::exists(path("o.lv")));
    }
}

// A refused input, a full disk, a termination and a kill leave earlier
// output files as they were; the next complete run replaces them.
TEST_F(SecalignTest, UnfinishedRunsKeepTheEarlierOutput) {
    write_posed(path("small.lv"), {Pose{}, Pose{1, 0, 0}, Pose{0, 1, 0}}, false, 32);
    const std::vector<std::string> args = {"small.lv", "out.lv", "t.txt", "-subsamp=1"};
    auto plain = [&](const std::vector<std::string>& a) {
        return [&, a] { return tool_test::run(dir_.path(), "secalign", a); };
    };
    auto held = [&](int signal_number) {
        return [&, signal_number] {
            return tool_test::signal_at_point(dir_.path(), "secalign", args, "output open",
                                              signal_number);
        };
    };
    std::vector<tool_test::UnfinishedRun> cases = {
        {"input refused", plain({"missing.lv", "out.lv", "t.txt"}), 1},
        {"SIGTERM", held(SIGTERM), -1},
        {"SIGKILL", held(SIGKILL), -1, true},
    };
    tool_test::expect_earlier_output_kept(path("t.txt"), cases, plain(args));
    // The table is small enough to be written whole on a disk the image
    // does not fit on; the run still fails for the image.
    cases.push_back({"file system full",
                     [&] { return tool_test::with_file_size_limit(4096, plain(args)); }, 1});
    tool_test::expect_earlier_output_kept(path("out.lv"), cases, plain(args));
}

}  // namespace
