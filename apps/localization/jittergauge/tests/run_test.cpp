// The vibration calculation with stand-in engines (argument vectors and
// endings) and with the real engines on a generated bead series.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"
#include "imwin/imfile.h"
#include "jitter_run.hpp"
#include "movie.hpp"

namespace {

// Collects what the calculation tells the user. The hooks hold a pointer to this object, so it has
// to outlive them and must not be copied or moved in between. The busy and pump hooks stay empty.
struct Record {
    std::vector<std::string> status, warnings, errors;
    jitter::RunHooks hooks() {
        jitter::RunHooks h;
        h.status = [this](const std::string& t) { status.push_back(t); };
        h.warning = [this](const std::string& t) { warnings.push_back(t); };
        h.error = [this](const std::string& t) { errors.push_back(t); };
        return h;
    }
};

// Splits at newlines. A blank line stays as an empty entry, a last line without a newline still
// counts, and an empty text gives no entries.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// An image of nz planes, nw wavelengths and nt time points.
std::string image(const ct_test::WorkDir& dir, const std::string& name, int nz, int nw, int nt) {
    const std::string path = dir.file(name);
    const int st = 8472;
    // EXPECT is used throughout because the ASSERT macros return without a value and cannot stand
    // in a function that returns a string.
    EXPECT_EQ(IMOpen(st, path.c_str(), "new"), 0);
    EXPECT_EQ(IMCrHdr2(st, 16, 16, nz, nw, nt, 0, 6), 0);
    std::vector<float> plane(16 * 16, 5.0f);
    // Sections are written one after another without positioning, nz * nw * nt in all: two
    // wavelengths at five time points make 10.
    for (int s = 0; s < nz * nw * nt; ++s) EXPECT_EQ(IMWrSec(st, plane.data()), 0);
    // The planes are uniform, so the three intensity values are all 5. The script engines never
    // read the pixels; what matters to these tests is the dimensions in the header.
    EXPECT_EQ(IMWrHdr(st, "test", 0, 5, 5, 5), 0);
    EXPECT_EQ(IMClose(st), 0);
    return path;
}

// A tracked table of three still tracks over the input's frames.
const char kTracked[] =
    "#Dorvin Localization Table\\n#UNITS nm\\n#REGION_X_START 0\\n#REGION_X_END 15\\n"
    "#REGION_Y_START 0\\n#REGION_Y_END 15\\n#REGION_T_START 0\\n#REGION_T_END 1\\n"
    "#REGION_T_INCREMENT 1\\n#N_TRACKS 3\\n##\\n"
    "0 0 10 1 10 1 100 1 1 1\\n1 0 10 1 10 1 100 1 1 1\\n"
    "0 0 20 1 20 1 100 1 2 1\\n1 0 21 1 20 1 100 1 2 1\\n"
    "0 0 30 1 30 1 100 1 3 1\\n1 0 29 1 30 1 100 1 3 1\\n";

// Stand-in engines under a base of their own: each records its arguments
// and exits with the given status; a tracking stand-in may write a table.
class StandIns : public ::testing::Test {
  protected:
    // The calculation gets dir_/base as its installation base and finds its engines in bin/x86_64
    // below it. The folder starts out empty, so an engine exists only after a test has called
    // engine().
    void SetUp() override {
        bin_ = dir_.file("base/bin/x86_64");
        ASSERT_EQ(std::system(("mkdir -p " + bin_).c_str()), 0);
    }
    void engine(const char* name, int status, bool writeTable = false) {
        // $0 is the path of the script, so the record lands beside it as NAME.args with one
        // argument to a line. Each start overwrites the record of the one before.
        std::string script =
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n";
        // The second argument of the engine is its output file. kTracked holds backslash-n pairs
        // that the shell's printf turns into newlines, so the text must stay free of percent signs
        // and single quotes. The table is written before the exit, which lets a script fail and
        // still leave one.
        if (writeTable) script += std::string("printf '") + kTracked + "' > \"$2\"\n";
        script += "exit " + std::to_string(status) + "\n";
        const std::string path = bin_ + "/" + name;
        ct_test::write_file(path, script);
        // Without the execute bit the engine could not be started and every test would see a start
        // failure.
        ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    }
    std::vector<std::string> args(const char* name) {
        return lines(ct_test::read_file(bin_ + "/" + name + ".args"));
    }
    // The record file is the proof of a start. It survives from one run to the next, so a test
    // that asks again for the same engine has to remove it first.
    bool started(const char* name) {
        struct stat st;
        return ::stat((bin_ + "/" + name + ".args").c_str(), &st) == 0;
    }
    // Each call builds a new Calculation over the same folder, with the tables and the status file
    // in dir_ itself. summary_ and kept_ belong to the fixture and are passed to every call.
    int calculate(const std::string& input, Record& r) {
        jitter::Calculation c(dir_.file("base"), dir_.path());
        return c.calculate(input, summary_, kept_, r.hooks());
    }

    ct_test::WorkDir dir_{"jgr"};
    std::string bin_;
    jitter::VibrationSummary summary_;
    std::vector<jitter::VibrationTrack> kept_;
};

TEST_F(StandIns, ArgumentVectorsOfBothSteps) {
    // Status 11 counts as a usable localization, unlike status 7 in the failure cases below.
    engine("DorvinLocalization", 11);
    engine("DorvinLocalizationRefinement", 0, true);
    Record r;
    const std::string in = image(dir_, "beads.lv", 1, 1, 2);
    ASSERT_EQ(calculate(in, r), 0) << ::testing::PrintToString(r.warnings);
    const std::string dir = dir_.path();
    // The name carries the pid of the process that runs the calculation, which here is the test
    // itself.
    const std::string status =
        dir + "/LocalizationAnalysis_stat_" + std::to_string(::getpid()) + ".txt";
    // Compared as a whole, so a missing, extra or reordered argument fails, and so does a changed
    // number of decimals: 1.3000 has four, 1.00000 has five.
    const std::vector<std::string> localization{in,
                                                dir + "/VQ_LOC.txt",
                                                "-statusFile",
                                                status,
                                                "-doGaussianMultiKernelModelFitting",
                                                "-dnmf",
                                                "-psfSigma",
                                                "1.3000",
                                                "-photonConversionFactor",
                                                "1.00000",
                                                "-overlapThreshold",
                                                "0.1500",
                                                "-numericalAperture",
                                                "1.00000",
                                                "-alphaLocalMax",
                                                "0.0010",
                                                "-numThreads",
                                                std::to_string(sysconf(_SC_NPROCESSORS_CONF))};
    EXPECT_EQ(args("DorvinLocalization"), localization);
    // The table that localization was told to write comes first, as the input of tracking. The
    // second argument is the table the statistics read.
    const std::vector<std::string> tracking{
        dir + "/VQ_LOC.txt", dir + "/VQ_TRK.txt", "-maxStd", "100.0000",    "-searchRadius",
        "100.0000",          "-gapPenalty",       "1.5000",  "-timeWindow", "3"};
    EXPECT_EQ(args("DorvinLocalizationRefinement"), tracking);
    // Status 11 went on to tracking and the statistics.
    EXPECT_TRUE(r.warnings.empty());
    // In frame 1 the tracks move along Y by 0, 1 and -1. The median is 0 and the median square 1,
    // so the largest score is 1 / 2.198 = 0.45, far below the limit of 9 in the reference script,
    // and no track is dropped.
    EXPECT_EQ(summary_.keptTracks, 3);
    // The region runs from frame 0 to frame 1 with both ends counted, 1 - 0 + 1 = 2.
    EXPECT_EQ(summary_.frames, 2);
    // The temporary tables are gone after a success.
    struct stat st;
    // Only the tracked table is tested, because the localization script here never writes one.
    EXPECT_NE(::stat((dir + "/VQ_TRK.txt").c_str(), &st), 0);
}

TEST_F(StandIns, EngineFailuresStopTheCalculation) {
    const std::string in = image(dir_, "beads.lv", 1, 1, 2);
    // The first case never starts tracking, so it leaves no tracked table behind that could hide
    // the missing one in the second. Keep this order when adding cases. The last field tells
    // whether tracking is expected to start.
    const struct {
        const char* name;
        int localization, tracking;
        bool table;
        const char* warning;
        bool tracked;
    } cases[] = {
        {"localization status 7", 7, 0, true,
         "Localization calculation failed.\nError is: Invalid Input Image ROI size", false},
        {"tracking without a table", 0, 0, false,
         "Tracking Analysis process failed.\nNo output file created.", true},
        {"tracking status 1", 0, 1, true, "Tracking Analysis process failed.", true},
    };
    for (const auto& c : cases) {
        // A record left by an earlier case would make started() true even if tracking did not run
        // this time.
        std::remove((bin_ + "/DorvinLocalizationRefinement.args").c_str());
        engine("DorvinLocalization", c.localization);
        engine("DorvinLocalizationRefinement", c.tracking, c.table);
        Record r;
        EXPECT_EQ(calculate(in, r), 1) << c.name;
        // The whole list is compared, so a second warning for the same failure would fail too.
        EXPECT_EQ(r.warnings, std::vector<std::string>{c.warning}) << c.name;
        EXPECT_EQ(started("DorvinLocalizationRefinement"), c.tracked) << c.name;
    }
}

TEST_F(StandIns, ImagesOtherThanOneSeriesAreRefusedBeforeAnyEngine) {
    engine("DorvinLocalization", 0);
    engine("DorvinLocalizationRefinement", 0, true);
    // Each case breaks one of the three conditions: one plane, one wavelength, more than one time
    // point.
    const struct {
        const char* name;
        int nz, nw, nt;
    } cases[] = {
        {"two wavelengths", 1, 2, 5}, {"one time point", 1, 1, 1}, {"three planes", 3, 1, 5}};
    for (const auto& c : cases) {
        const std::string in = image(dir_, std::string(c.name) + ".lv", c.nz, c.nw, c.nt);
        Record r;
        EXPECT_EQ(calculate(in, r), 1) << c.name;
        ASSERT_EQ(r.warnings.size(), 1u) << c.name;
        EXPECT_EQ(r.warnings[0], "Inappropriate Input File:\n\n" + in +
                                     "\n\nLocalization Analysis requires a single-Z,\n"
                                     "single-Channel, multi-Time image.");
    }
    Record r;
    EXPECT_EQ(calculate(dir_.file("none.lv"), r), 1);
    ASSERT_EQ(r.warnings.size(), 1u);
    // Finding the text at position 0 tests the beginning only. The reason that follows the file
    // name is left open.
    EXPECT_EQ(r.warnings[0].rfind("Invalid Input File:\n\n" + dir_.file("none.lv") + "\n\n", 0),
              0u);
    // No record is removed in this test, so this one look at the end covers the three images and
    // the missing file together.
    EXPECT_FALSE(started("DorvinLocalization"));
}

TEST_F(StandIns, AnEngineThatCannotStartFails) {
    Record r;
    // The image is a valid series and no engine has been written, so the failure can only come
    // from starting localization.
    const std::string in = image(dir_, "beads.lv", 1, 1, 2);
    EXPECT_EQ(calculate(in, r), 1);
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_EQ(r.warnings[0].rfind("Localization calculation failed.\nError is: ", 0), 0u);
}

// The vibration of a bead series from the real engines: every bead moves
// with the common jitter, so the band is four times its deviation.
TEST(VibrationGroundTruth, CommonJitterOfFiveNanometres) {
    ct_test::WorkDir dir("jgt");
    const char* stage = std::getenv("CT_STAGE");
    ASSERT_NE(stage, nullptr);
    movie::Spec spec;
    spec.columns = spec.rows = 70;
    spec.pixelSize = 0.1f;
    spec.background = 5;
    spec.timeStamps = true;
    std::mt19937_64 rng(51);
    const auto beads = movie::gridSpots(spec, 12, 10, 40000, rng);
    ASSERT_EQ(beads.size(), 25u);
    constexpr int kFrames = 200;
    std::normal_distribution<double> jitter(0, 5.0);
    std::vector<double> jx(kFrames, 0), jy(kFrames, 0);
    // Frame 0 keeps its zero because the statistics measure each track from its position there. A
    // shift in that frame would move the whole series.
    for (int f = 1; f < kFrames; ++f) jx[f] = jitter(rng), jy[f] = jitter(rng);
    std::vector<std::vector<float>> frames;
    for (int f = 0; f < kFrames; ++f) {
        auto moved = beads;
        for (auto& b : moved) b.column += jx[f] / 100.0, b.row += jy[f] / 100.0;
        frames.push_back(movie::renderFrame(spec, moved, rng));
    }
    const std::string in = dir.file("beads.lv");
    ASSERT_TRUE(movie::write(in, spec, frames));

    jitter::Calculation c(stage, dir.path());
    Record r;
    // The error hook is needed a second time below, where the statistics are called directly.
    jitter::RunHooks hooks = r.hooks();
    // The tracked table is kept for the reference computation.
    ASSERT_EQ(c.localize(in, c.localizationTable(), hooks), 0)
        << ::testing::PrintToString(r.warnings);
    ASSERT_EQ(c.track(c.localizationTable(), c.trackedTable(), hooks), 0);
    jitter::VibrationSummary s;
    std::vector<jitter::VibrationTrack> kept;
    ASSERT_EQ(jitter::ComputeVibrationSummary(c.trackedTable().c_str(), s, kept, hooks.error), 0);
    EXPECT_EQ(s.frames, kFrames);
    // Leaves room for up to five of the 25 beads to be lost by the engines or dropped as outliers.
    EXPECT_GE(s.keptTracks, 20);
    // The realised jitter's own band.
    auto band = [](const std::vector<double>& v) {
        // Four sample deviations, with n - 1 in the divisor. For 1 and 3 the mean is 2, the sum of
        // squares 2, the deviation 1.414 and the band 5.66. It appears in the failure messages
        // only.
        double m = 0, q = 0;
        for (double x : v) m += x;
        m /= v.size();
        for (double x : v) q += (x - m) * (x - m);
        return 4 * std::sqrt(q / (v.size() - 1));
    };
    // The expected 20 is 4 * 5 nm, and the tolerance of 2 is 10 % of it.
    EXPECT_NEAR(s.xVibration, 20.0, 2.0) << "realised " << band(jx);
    EXPECT_NEAR(s.yVibration, 20.0, 2.0) << "realised " << band(jy);

    const std::string script = dir.file("vibration.py"), out = dir.file("vibration.txt");
    // Recomputes the summary from the same table. Tracks with a row in every frame are measured
    // from frame 0. In each frame a squared distance from the median, divided by 2.198 times the
    // median square, is an outlier above 9. A track goes if that happens in more than 10 % of the
    // frames on both axes. The result is |mean + 2 sd| + |mean - 2 sd|, with the float32 casts
    // placed so that the rounding agrees.
    ct_test::write_file(
        script,
        "import sys, numpy as np\n"
        "rows = [l.split() for l in open(sys.argv[1]) if l[:1] not in '#!' and len(l) > 10]\n"
        "head = [l for l in open(sys.argv[1]) if l[:1] == '#']\n"
        "key = lambda k: [l.split()[1] for l in head if l.startswith('#' + k + ' ')][0]\n"
        "scale = 1.0 if key('UNITS') == 'nm' else 1000.0\n"
        "F = int(key('REGION_T_END')) - int(key('REGION_T_START')) + 1\n"
        "NT = min(int(key('N_TRACKS')), 300)\n"
        "X = np.zeros((NT, F)); Y = np.zeros((NT, F)); n = np.zeros(NT, int)\n"
        "for r in rows:\n"
        "    f, t = int(float(r[0])), int(float(r[8]))\n"
        "    if 0 <= f < F and 1 <= t <= NT:\n"
        "        X[t-1, f] = float(r[4]) * scale; Y[t-1, f] = float(r[2]) * scale; n[t-1] += 1\n"
        "k = np.where(n == F)[0]\n"
        "dX = X[k] - X[k, :1]; dY = Y[k] - Y[k, :1]\n"
        "def out(c):\n"
        "    m = np.median(c); r = (c - m) ** 2; M = np.median(r)\n"
        "    s = 1 / (2.19810276 * M) if M > 2.220446049250313e-16 else 2048857637288302.2\n"
        "    return r * s > 9.0\n"
        "cx = sum(out(dX[:, f]) for f in range(F)); cy = sum(out(dY[:, f]) for f in range(F))\n"
        "keep = ~((np.float32(cx) / np.float32(F) > 0.1) & (np.float32(cy) / np.float32(F) > "
        "0.1))\n"
        "res = []\n"
        "for d in (dX[keep], dY[keep]):\n"
        "    m = d.sum() / np.float32(d.size); sd = np.sqrt(((d - m) ** 2).sum() / (d.size - 1))\n"
        "    m, sd = np.float32(m), np.float32(sd)\n"
        "    up = np.float32(np.float64(m) + 2 * np.float64(sd)); lo = np.float32(np.float64(m) - "
        "2 * np.float64(sd))\n"
        "    res.append(np.float32(abs(up) + abs(lo)))\n"
        "res.append(int(keep.sum()))\n"
        "open(sys.argv[2], 'w').write(' '.join('%.9g' % v for v in res))\n");
    ASSERT_EQ(ct_test::run_program({"/usr/bin/python3", script, c.trackedTable(), out},
                                   dir.file("py.log")),
              0)
        << ct_test::read_file(dir.file("py.log"));
    std::istringstream ref(ct_test::read_file(out));
    float vx = 0, vy = 0;
    int k = 0;
    // The order is X, Y, number of kept tracks. Nine significant digits are enough to bring a
    // float back unchanged.
    ref >> vx >> vy >> k;
    // Tested before the bands, since another choice of tracks would explain any difference in
    // them.
    EXPECT_EQ(k, s.keptTracks);
    EXPECT_FLOAT_EQ(s.xVibration, vx);
    EXPECT_FLOAT_EQ(s.yVibration, vy);
}

}  // namespace
