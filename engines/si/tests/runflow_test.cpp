// The run of Moirex3D on generated data: status file, surplus sections,
// skipped channels, later time points, zero padding, the -1.0 last pixel,
// the missing time stamp, thread counts, and drift between directions.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "si_fixture.hpp"

namespace {

using namespace si_test;

// Each test simulates a raw stack and its band OTF into a work directory, runs the engine on them
// as a child process, and checks the exit status, the printed text and the output image read back.
// Every run goes through run(), which leaves the engine's text in out_ for has(), count() and
// parse_drifts() to search. Tests of an option that must not alter the result compare two output
// stacks, value by value or within a tolerance. The others check messages, header sizes or drifts
// known from the simulated shift.
class RunFlow : public testing::Test {
  protected:
    int run(const std::vector<std::string>& args) {
        // Each call replaces out_ and the log file, so text checks must come before the next run;
        // after two runs only the second one's output can be searched.
        return run_engine(args, dir_.file("log"), &out_);
    }
    bool has(const std::string& text) const { return out_.find(text) != std::string::npos; }
    size_t count(const std::string& text) const {
        size_t n = 0;
        // The search resumes one character after the last hit, so overlapping matches count too.
        // The text must not be empty.
        for (size_t at = out_.find(text); at != std::string::npos; at = out_.find(text, at + 1))
            ++n;
        return n;
    }
    ct_test::WorkDir dir_{"sirun", false, false};
    std::string out_;
};

// A 3D data set of 64 x 64 pixels and `planes` planes of 0.125 um.
SimSpec small_3d(int planes) {
    SimSpec s;
    s.nx = 64;
    s.nz = planes;
    // Order 1 is then split into two copies at plus and minus 1.25 um^-1 along kz; band_otf_of
    // ignores this value for a single plane.
    s.kz1 = 1.25;
    return s;
}

TEST_F(RunFlow, StatusFileIsWrittenOnlyWhenNamed) {
    const SmallData d = small_data(dir_);
    const std::string status = dir_.file("status");
    ASSERT_EQ(run(run_args(d, dir_.file("a.lv"), {"-status_file", status})), 0) << out_;
    // The match is exact, so a newline after the last word would fail it.
    EXPECT_EQ(ct_test::read_file(status), "100.00\nFinished");
    EXPECT_TRUE(
        has("\n----------------- Reconstruction Summary -----------------\n"
            "Channel 525, Timepoint 1:\n"
            "Dir\tBest Fit k0\tOpt k0 Angle\tLinespacing\tAmplitude\n1\t"))
        << out_;
    EXPECT_TRUE(has("Elapsed Time: 0:00:"));

    ASSERT_EQ(run(run_args(d, dir_.file("b.lv"))), 0);
    // The empty prefix matches every entry, also "." and "..". Sorting is needed because readdir
    // gives no fixed order.
    std::vector<std::string> names = names_with_prefix(dir_.path(), "");
    std::sort(names.begin(), names.end());
    // The whole listing is compared, so a stray file left by either run fails here. The second
    // run, given no status file name, may add b.lv and nothing else.
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "a.lv", "b.lv", "log", "raw.lv",
                                               "raw.otf", "status"}));
}

TEST_F(RunFlow, SurplusSectionsAreIgnored) {
    SimSpec s;
    // small_data would shrink the default 128 pixels to 64 itself; this test writes its files
    // directly and has to set the size.
    s.nx = 64;
    const Phantom object = make_phantom(s);
    const RawStack raw = simulate(s, object);
    SmallData exact{dir_.file("exact.lv"), dir_.file("band.otf"), s};
    SmallData surplus{dir_.file("surplus.lv"), dir_.file("band.otf"), s};
    write_raw(exact.raw, s, raw);
    // 3 directions x 1 plane x 5 phases make 15 sections; this file has 19, the last four
    // repeating section 15. They are too few for another set of five phases.
    write_raw(surplus.raw, s, raw, 4);
    write_band_otf(exact.otf, s);
    ASSERT_EQ(run(run_args(exact, dir_.file("a.lv"))), 0) << out_;
    ASSERT_EQ(run(run_args(surplus, dir_.file("b.lv"))), 0) << out_;
    const Image a = read_image(dir_.file("a.lv")), b = read_image(dir_.file("b.lv"));
    EXPECT_EQ(b.nz, 1);
    EXPECT_EQ(a.v, b.v);
}

TEST_F(RunFlow, EveryChannelSkippedWritesNoWavelengths) {
    const SmallData d = small_data(dir_);
    ASSERT_EQ(run(run_args(d, dir_.file("a.lv"), {"-skipchannel", "0"})), 0) << out_;
    const std::string header = python_header(dir_.file("a.lv"), dir_.file("py.log"));
    // The lateral size is still the doubled one, 64 to 128, while the section count is 0.
    EXPECT_NE(header.find("size 128 128 0\nmode 2\n"), std::string::npos) << header;
    EXPECT_NE(header.find("waves 0\n"), std::string::npos) << header;
    EXPECT_TRUE(has("----------------- Reconstruction Summary -----------------\n\n")) << out_;
    EXPECT_FALSE(has("Timepoint"));
    EXPECT_FALSE(has("Processing Time Point"));
}

TEST_F(RunFlow, LaterTimePointsReuseTheFirstK0) {
    SimSpec s;
    s.nt = 3;
    const SmallData d = small_data(dir_, s);
    ASSERT_EQ(run(run_args(d, dir_.file("a.lv"))), 0) << out_;
    // The k0 refined at time point 1 is printed again for time points 2 and 3.
    std::istringstream in(out_);
    std::string line;
    std::vector<std::string> refined, known;
    while (std::getline(in, line)) {
        int dir;
        char k0[64];
        // The result is 2 only when both the direction and the value were read. The width 63
        // leaves room for the terminating zero in k0, and reading stops at the first blank.
        if (std::sscanf(line.c_str(), "  after refine: k0[direction %d] = %63s", &dir, k0) == 2)
            refined.push_back(std::to_string(dir) + " " + k0);
        if (std::sscanf(line.c_str(), "  Known k0 for direction %d = %63s", &dir, k0) == 2) {
            EXPECT_EQ(line.back(), ' ') << line;
            known.push_back(std::to_string(dir) + " " + k0);
        }
    }
    ASSERT_EQ(refined.size(), 3u) << out_;
    // Two later time points x 3 directions give 6 lines. The sizes are asserted first because the
    // loop below indexes refined by i % 3.
    ASSERT_EQ(known.size(), 6u) << out_;
    // The direction number is part of each string, so order is checked too: known[4], direction 2
    // of time point 3, must equal refined[1].
    for (size_t i = 0; i < known.size(); ++i) EXPECT_EQ(known[i], refined[i % 3]);
    EXPECT_TRUE(has("Channel 525, Timepoint 1:\n"));
    EXPECT_FALSE(has("Timepoint 2"));
    const Image im = read_image(dir_.file("a.lv"));
    EXPECT_EQ(im.nt, 3);
}

TEST_F(RunFlow, RefiningEveryTimePointListsThemAll) {
    SimSpec s;
    s.nt = 3;
    const SmallData d = small_data(dir_, s);
    ASSERT_EQ(run(run_args(d, dir_.file("a.lv"), {"-refinek0alltimepoints"})), 0) << out_;
    // Three directions at each of 3 time points.
    EXPECT_EQ(count("  after refine: k0[direction "), 9u);
    EXPECT_FALSE(has("Known k0"));
    for (int t = 1; t <= 3; ++t)
        EXPECT_TRUE(has("Channel 525, Timepoint " + std::to_string(t) + ":\n")) << t;
}

TEST_F(RunFlow, ScratchFileGivesTheSameStack) {
    const SmallData d = small_data(dir_, small_3d(4));
    ASSERT_EQ(run(run_args(d, dir_.file("memory.lv"))), 0) << out_;
    ASSERT_EQ(run(run_args(d, dir_.file("scratch.lv"), {"-scratch"})), 0) << out_;
    EXPECT_EQ(read_image(dir_.file("memory.lv")).v, read_image(dir_.file("scratch.lv")).v);
    // The scratch file has no name from the start.
    EXPECT_TRUE(names_with_prefix(dir_.path(), ".").size() == 2u);
}

TEST_F(RunFlow, ChannelOverridesTakeEffect) {
    // The data's excitation wavelength (488 nm) names the line spacing; the
    // channel's background replaces a wrong global one.
    const SmallData d = small_data(dir_);
    ASSERT_EQ(run(run_args(d, dir_.file("global.lv"))), 0) << out_;
    // The arguments are spelled out because run_args would put in the right line spacing and
    // background. Here both global values are wrong, and only the channel options supply 0.2205
    // and 100. The spacing is keyed by the excitation value 488 that write_raw stores for each
    // section, the background by the channel's 525.
    ASSERT_EQ(run({d.raw, dir_.file("channel.lv"), d.otf, "-linespacing", "0.3", "-background", "0",
                   "-channel_ex_linespacing", "488", "0.2205", "-channel_bkg", "525", "100",
                   "-channel_wfilter", "600", "0.5"}),
              0)
        << out_;
    EXPECT_TRUE(has("  Found specific linespacing value for Channel 525 (EX=488): 0.2205\n"));
    // The Wiener option named channel 600, which the data does not hold, so it must not be applied
    // to 525. The run below names 525 and expects the message.
    EXPECT_FALSE(has("Found custom wiener"));
    EXPECT_EQ(read_image(dir_.file("global.lv")).v, read_image(dir_.file("channel.lv")).v);

    ASSERT_EQ(run(run_args(d, dir_.file("k0.lv"),
                           {"-channel_k0", "525", "0.1", "0.2", "0.3", "-channel_wfilter", "525",
                            "0.01", "-nok0search"})),
              0)
        << out_;
    EXPECT_TRUE(
        has("  Found custom k0 guess angles for Channel 525: 0.100000 0.200000 0.300000 \n"));
    EXPECT_TRUE(has("  Found custom wiener filter constant for Channel 525: 0.0100\n"));
}

TEST_F(RunFlow, OptionSetsRunToTheEnd) {
    // Each set must finish with a stack of the expected size and only finite
    // values; the negative-value options leave nothing below 0.
    SimSpec three = small_3d(4);
    // The stem keeps the three data sets apart in one directory.
    const SmallData d3 = small_data(dir_, three, "three");
    SimSpec phases3;
    // run_args does not pass the number of phases or directions, so the cases on such data must
    // name it in their options.
    phases3.nphases = 3;
    const SmallData p3 = small_data(dir_, phases3, "p3");
    SimSpec dirs2;
    dirs2.ndirs = 2;
    const SmallData n2 = small_data(dir_, dirs2, "n2");
    struct Case {
        const SmallData* data;
        std::vector<std::string> options;
        int nx, nz;
        bool nonnegative;
    };
    // Output is twice the 64 camera pixels wide unless -rzoom 1 keeps it at 64, and -zzoom 2 turns
    // 4 planes into 8.
    const Case cases[] = {
        {&d3, {"-zzoom", "2"}, 128, 8, false},
        {&d3, {"-rzoom", "1", "-2lenses", "-verbose"}, 64, 4, false},
        {&d3, {"-makemodel"}, 128, 4, false},
        {&d3, {"-triangleapo", "-nosuppress", "-equalizeall"}, 128, 4, false},
        {&d3,
         {"-inputapo", "-1", "-noequalize", "-usecorr", "-correctNegativeIntensities"},
         128,
         4,
         true},
        {&d3,
         {"-inputapo", "1000", "-discardNegativeIntensities", "-recalcarray", "3"},
         128,
         4,
         true},
        {&p3, {"-nphases", "3", "-forcemodamp", "0.4"}, 128, 1, false},
        {&n2, {"-ndirs", "2", "-driftfix"}, 128, 1, false},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& w : c.options) line += w + " ";
        // Every case overwrites a.lv, so the image has to be read before the next one runs.
        ASSERT_EQ(run(run_args(*c.data, dir_.file("a.lv"), c.options)), 0) << line << out_;
        const Image im = read_image(dir_.file("a.lv"));
        EXPECT_EQ(im.nx, c.nx) << line;
        EXPECT_EQ(im.nz, c.nz) << line;
        // Starting at 0 means lowest can only stay 0 or go negative. A NaN never replaces it,
        // since the comparison in std::min is false; the finite flag catches that case.
        float lowest = 0;
        bool finite = true;
        for (float v : im.v) {
            finite = finite && std::isfinite(v);
            lowest = std::min(lowest, v);
        }
        EXPECT_TRUE(finite) << line;
        if (c.nonnegative) {
            EXPECT_GE(lowest, 0.0f) << line;
        }
    }
}

TEST_F(RunFlow, ZeroPaddingDoublesThePlanes) {
    const SmallData d = small_data(dir_, small_3d(10));
    ASSERT_EQ(run(run_args(d, dir_.file("a.lv"), {"-zpad", "-verbose"})), 0) << out_;
    // nz0 is the number of planes in the data and nz the padded number; the output stack keeps all
    // 20.
    EXPECT_TRUE(has("nx=64, ny=64, nz0=10, nz=20\n"));
    const Image im = read_image(dir_.file("a.lv"));
    EXPECT_EQ(im.nz, 20);
    EXPECT_EQ(im.nx, 128);
}

TEST_F(RunFlow, LastPixelOfMinusOneTakesItsLeftNeighbour) {
    SimSpec s;
    s.nx = 64;
    // write_raw sets a time stamp only when this is above 0.
    s.time_stamp = 0;  // no time stamp in the header
    const RawStack raw = simulate(s, make_phantom(s));
    RawStack marked = raw;
    for (std::vector<float>& sec : marked.sections) sec.back() = -1.0f;
    RawStack neighbour = raw;
    // The last pixel is index 4095 of 64 x 64, and index 4094 lies beside it in the same row.
    // Equal outputs then mean that -1.0 was treated as this copied value.
    for (std::vector<float>& sec : neighbour.sections) sec.back() = sec[sec.size() - 2];
    SmallData a{dir_.file("marked.lv"), dir_.file("band.otf"), s};
    SmallData b{dir_.file("neighbour.lv"), dir_.file("band.otf"), s};
    write_raw(a.raw, s, marked);
    write_raw(b.raw, s, neighbour);
    write_band_otf(a.otf, s);
    ASSERT_EQ(run(run_args(a, dir_.file("a.lv"))), 0) << out_;
    EXPECT_TRUE(
        has("Warning: No valid original time stamp found in input file. Using current time\n"));
    ASSERT_EQ(run(run_args(b, dir_.file("b.lv"))), 0) << out_;
    EXPECT_EQ(read_image(dir_.file("a.lv")).v, read_image(dir_.file("b.lv")).v);
}

// A phase image that is all background sums to 0: equalising it must not
// scale it by an infinite factor into every band.
TEST_F(RunFlow, PhaseImageOfOnlyBackgroundKeepsTheOutputFinite) {
    SimSpec s;
    s.nx = 64;
    RawStack raw = simulate(s, make_phantom(s));
    // Sections are ordered by direction, then plane, then phase: with one plane and 5 phases,
    // index 6 is the second phase of the second direction. The fill equals the 100 that run_args
    // passes as background, so nothing remains after subtraction.
    std::fill(raw.sections[6].begin(), raw.sections[6].end(), float(s.background));
    SmallData a{dir_.file("dark.lv"), dir_.file("band.otf"), s};
    write_raw(a.raw, s, raw);
    write_band_otf(a.otf, s);
    ASSERT_EQ(run(run_args(a, dir_.file("a.lv"))), 0) << out_;
    const Image im = read_image(dir_.file("a.lv"));
    // all_of is true for an empty range, so an empty stack would pass the next check.
    ASSERT_FALSE(im.v.empty());
    EXPECT_TRUE(std::all_of(im.v.begin(), im.v.end(), [](float v) { return std::isfinite(v); }));
}

TEST_F(RunFlow, OneAndEightThreadsAgree) {
    const SmallData d = small_data(dir_, small_3d(8));
    ASSERT_EQ(run(run_args(d, dir_.file("one.lv"), {"-numthreads", "1"})), 0) << out_;
    ASSERT_EQ(run(run_args(d, dir_.file("eight.lv"), {"-numthreads", "8"})), 0) << out_;
    const Image a = read_image(dir_.file("one.lv")), b = read_image(dir_.file("eight.lv"));
    ASSERT_EQ(a.v.size(), b.v.size());
    float largest = 0, difference = 0;
    for (size_t i = 0; i < a.v.size(); ++i) {
        largest = std::max(largest, std::fabs(a.v[i]));
        difference = std::max(difference, std::fabs(a.v[i] - b.v[i]));
    }
    // Two blank stacks would otherwise agree with a tolerance of 0.
    ASSERT_GT(largest, 0);
    // The bound is relative to the brightest value, so small rounding differences between thread
    // counts are accepted.
    EXPECT_LE(difference, 1e-5f * largest);
}

// "Drift for direction %d is (x, y, z) pixels" lines, by direction.
std::vector<std::array<double, 3>> parse_drifts(const std::string& out) {
    // The direction number is read but not stored; a drift's place in the vector is the order of
    // the printed lines.
    std::vector<std::array<double, 3>> drifts;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        int d;
        std::array<double, 3> v{};
        if (std::sscanf(line.c_str(), "Drift for direction %d is (%lf, %lf, %lf) pixels", &d, &v[0],
                        &v[1], &v[2]) == 4)
            drifts.push_back(v);
    }
    return drifts;
}

TEST_F(RunFlow, DriftBetweenDirectionsIsRecovered) {
    // Points in the middle of the planes the measurement uses (the last
    // half), each later direction moved by the same drift against the first.
    SimSpec s = small_3d(32);
    // The last half is planes 16 to 31, whose middle is 23.5, as is that of 22 to 25.
    s.zlow = 22;
    s.zhigh = 25;
    const double drift[3] = {0.3, -0.4, 0.2};
    // Direction 0 stays unshifted as the reference. The simulated shift is the negative of the
    // value expected in the output. It is in camera pixels and planes, so -0.3 in x moves the
    // object by -0.6 samples of the fine grid, which simulate does with a phase ramp in Fourier
    // space.
    for (int d = 1; d < 3; ++d)
        for (int a = 0; a < 3; ++a) s.drift[d][a] = -drift[a];
    const Phantom object = make_phantom(s);
    SmallData data{dir_.file("raw.lv"), dir_.file("raw.otf"), s};
    write_raw(data.raw, s, simulate(s, object));
    write_band_otf(data.otf, s);
    ASSERT_EQ(run(run_args(data, dir_.file("a.lv"), {"-driftfix"})), 0) << out_;
    const std::vector<std::array<double, 3>> drifts = parse_drifts(out_);
    // The reference direction prints no line, so drifts[0] belongs to direction 2.
    ASSERT_EQ(drifts.size(), 2u) << out_;
    for (int d = 1; d < 3; ++d)
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(drifts[size_t(d - 1)][size_t(a)], drift[a], 0.05)
                << "direction " << d + 1 << " axis " << a;
}

TEST_F(RunFlow, OnePlaneMeasuresNoDrift) {
    const SmallData d = small_data(dir_);
    ASSERT_EQ(run(run_args(d, dir_.file("a.lv"), {"-driftfix"})), 0) << out_;
    // The notice appears once for the run, yet both later directions still print a drift line,
    // with exact zeros.
    EXPECT_EQ(count("no drift is measured"), 1u) << out_;
    const std::vector<std::array<double, 3>> drifts = parse_drifts(out_);
    ASSERT_EQ(drifts.size(), 2u);
    for (const auto& v : drifts) EXPECT_EQ(v, (std::array<double, 3>{0, 0, 0}));
}

TEST_F(RunFlow, ThreePlanesGiveNoAxialDrift) {
    SimSpec s = small_3d(3);
    // The second direction is moved in x and the third in y, both by half a camera pixel. There is
    // no shift in z, and the axial value must be exactly 0, not merely small.
    s.drift[1][0] = s.drift[2][1] = 0.5;
    const SmallData data = small_data(dir_, s);
    ASSERT_EQ(run(run_args(data, dir_.file("a.lv"), {"-driftfix"})), 0) << out_;
    const std::vector<std::array<double, 3>> drifts = parse_drifts(out_);
    ASSERT_EQ(drifts.size(), 2u) << out_;
    for (const auto& v : drifts) EXPECT_EQ(v[2], 0.0);
}

}  // namespace
