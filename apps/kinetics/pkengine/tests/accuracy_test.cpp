// Whole runs on generated series with known recovery, activation and
// compartment curves: what the results file reports against the truth and
// against scipy on the same points.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "imwin/imfile.h"
#include "pk_test_support.hpp"
#include "pkengine/pk_image.h"
#include "pkengine/pk_models.h"
#include "pkengine/pk_results.h"

namespace {

using Curve = std::function<double(double)>;

// A 64 x 64 series: a disc of radius 3 px at (32, 32) whose ratio follows
// `disc` after the event (the site's sampling box just holds it, so noise
// cannot move the site found off its centre), optionally a 21 x 21 square at (12, 12) following
// `square`, the rest at 1. Counts are bias + level * ratio, Poisson when
// seed is not 0. Time stamps 100 + (t - pre) * interval.
struct Generated {
    // The series has pre + post time points, and the event falls on the first post-event one, t =
    // pre, where the curves are called with 0.
    int pre = 5, post = 60;
    int size = 64;  // pixels a side; the disc sits at the centre
    // The bias must match the -Bias 50 that run() passes, or the ratios the engine works out are
    // no longer those of the curves.
    double interval = 0.1, level = 1000, bias = 50;
    // A curve left empty keeps its region at a ratio of 1.
    Curve disc;
    Curve square;
    // When set, the ratio at (x, y) um after the event, in place of both.
    std::function<double(double, double, double)> field;
    // With 0 the counts are the exact means, which the tests with tight tolerances depend on.
    unsigned seed = 0;
};

// Writes the series through stream 9 in time order. Standard error is captured throughout, and
// googletest allows one such capture at a time, so this must not be called while another is
// active.
void write_series(const std::string& path, const Generated& g) {
    const int nx = g.size, ny = g.size, nt = g.pre + g.post, c = g.size / 2;
    // Each call starts a new generator from the seed, so a given seed repeats its series whatever
    // was written before.
    std::mt19937 random(g.seed);
    testing::internal::CaptureStderr();
    IMOpen(9, path.c_str(), "new");
    IMAlCon(9, 1);
    IMCrHdr3(9, nx, ny, 1, 1, nt, 1, 2, 2);
    const float spacing[3] = {0.2f, 0.2f, 0.5f};
    IMAlDel(9, spacing);
    const float wave = 525;
    IMAlWav(9, 1, &wave);
    IMAlExHdrType(9, 4, 1, nt);
    std::vector<float> plane(size_t(nx * ny));
    for (int t = 0; t < nt; ++t) {
        // Negative before the event and 0 at t = pre.
        const double after = (t - g.pre) * g.interval;
        const double in_disc = t < g.pre || !g.disc ? 1.0 : g.disc(after);
        const double in_square = t < g.pre || !g.square ? 1.0 : g.square(after);
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                double ratio = 1.0;
                // A field replaces both the disc and the square. Its coordinates are pixel times
                // the 0.2 um spacing, so pixel 32 is at 6.4 um.
                if (g.field)
                    ratio = t < g.pre ? 1.0 : g.field(x * 0.2, y * 0.2, after);
                else if ((x - c) * (x - c) + (y - c) * (y - c) <= 9)
                    ratio = in_disc;
                else if (std::abs(x - 12) <= 10 && std::abs(y - 12) <= 10)
                    ratio = in_square;
                const double mean = g.level * ratio;
                // The noise is drawn for the signal alone and the bias added afterwards, so the
                // variance is level * ratio and does not include the bias.
                const double counts =
                    g.seed ? double(std::poisson_distribution<int>(mean)(random)) : mean;
                plane[size_t(y * nx + x)] = float(g.bias + counts);
            }
        IMAlExHdrValueZWTP(9, 0, 0, t, 0, 0, 5000);
        // Value 1 is the time stamp that PK_CollectResponse reads back. The event lies at 100, the
        // figure that run() passes as -T0_Offset.
        IMAlExHdrValueZWTP(9, 0, 0, t, 0, 1, 100.0 + after);
        IMPosnZWTP(9, 0, 0, t, 0);
        IMWrSec(9, plane.data());
    }
    IMAlWavMMM(9, 0, 0, 4000, 1000);
    IMWrHdr2(9, 1);
    IMClose(9);
    testing::internal::GetCapturedStderr();
}

// The numbers on the first line that starts with `label` (delimited form).
std::vector<double> numbers_after(const std::string& text, const std::string& label,
                                  size_t from = 0) {
    std::istringstream in(text.substr(from));
    std::string line;
    while (std::getline(in, line)) {
        // Searching backwards from position 0 can only match at the start of the line, so a label
        // in the middle of a line is not taken.
        if (line.rfind(label, 0) != 0) continue;
        std::vector<double> out;
        std::string rest = line.substr(label.size());
        // Turned into blanks so that a value such as 45% splits off and parses as 45.
        for (char& c : rest)
            if (c == '\t' || c == '%') c = ' ';
        std::istringstream words(rest);
        std::string w;
        while (words >> w) {
            char* end = nullptr;
            const double v = std::strtod(w.c_str(), &end);
            // A word counts only if strtod used all of it, which drops units and other text.
            if (end && *end == 0) out.push_back(v);
        }
        // The first matching line decides, even if it holds no number; a later line with the same
        // label is reached through `from`.
        return out;
    }
    return {};
}

// A missing line or number is recorded as a failure, and the NAN returned makes later comparisons
// fail too without stopping the test. `from` starts the search inside one section when a label
// occurs in several.
double first_number(const std::string& text, const std::string& label, size_t from = 0) {
    const auto v = numbers_after(text, label, from);
    EXPECT_FALSE(v.empty()) << "no line " << label;
    return v.empty() ? NAN : v[0];
}

// Columns Ts and the fifth column of the measurement table that follows
// `title`, rows with Tn >= 0.
void measured(const std::string& text, const std::string& title, std::vector<double>& t,
              std::vector<double>& y) {
    const size_t at = text.find(title);
    // A fatal assertion can only be used in a function returning void, so the columns come back
    // through the references. It ends this function but not the calling test, which therefore
    // checks the number of rows itself.
    ASSERT_NE(at, std::string::npos) << title;
    std::istringstream in(text.substr(at));
    std::string line;
    // Passes over the title line and the two lines below it.
    for (int skip = 0; skip < 3; ++skip) std::getline(in, line);
    while (std::getline(in, line) && !line.empty()) {
        int n;
        double ts, mf, mi, f;
        // The table ends at a blank line or at the first row without five numbers.
        if (std::sscanf(line.c_str(), "%d\t%lf\t%lf\t%lf\t%lf", &n, &ts, &mf, &mi, &f) != 5) break;
        if (n < 0) continue;
        t.push_back(ts);
        y.push_back(f);
    }
}

// A test writes a series to input(), then calls run(), which analyses it and returns the results
// text. The record, the printed output and the messages stay in the members for checks afterwards,
// until the next run replaces them.
class Accuracy : public testing::Test {
  protected:
    void TearDown() override { pktest::close_streams(); }
    // Parses the command line, runs every site and closes; the results text.
    std::string run(const std::vector<std::string>& extra, int expect = 0) {
        // A test may call run() several times, so whatever the last run left in the record is
        // released before PK_InitOptions sets it up again.
        pktest::close_streams();
        pkengine::release_run_buffers(&r_.o);
        pkengine::release_names_and_series(&r_.o);
        PK_InitOptions(&r_.o);
        std::vector<std::string> words = {
            "pk",  "-Input",     input(), "-Output",  dir_.file("out"), "-Log",
            log(), "-T0_Offset", "100",   "-AutoRun", "-NoNormToMean",  "-ResultType",
            "1",   "-Bias",      "50"};
        words.insert(words.end(), extra.begin(), extra.end());
        // These pointers lead into the strings of `words`, which must not change or go away before
        // the parsing is done.
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        EXPECT_EQ(PK_ParseArguments(&r_.o, int(argv.size()), argv.data(), nullptr), 0);
        r_.o.AutoRun = 0;
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        EXPECT_EQ(PK_AnalyzeAllSites(&r_.o), expect);
        // Closing happens inside the captures, so its messages are kept too, and before the log is
        // read.
        PK_CloseAnalysis(&r_.o);
        out_ = testing::internal::GetCapturedStdout();
        messages_ = testing::internal::GetCapturedStderr();
        return ct_test::read_file(log());
    }
    std::string input() const { return dir_.file("series.lv"); }
    std::string log() const { return dir_.file("results.txt"); }

    ct_test::WorkDir dir_{"pkacc"};
    pktest::Record r_;
    std::string messages_, out_;
};

constexpr double kW = 0.5;  // default beam radii, um

// The true bleach curve, callable so that it can serve as a Curve. K is derived from F0 on each
// call, so the two cannot disagree.
struct Recovery {
    double F0, Mf, D;
    double operator()(double t) const {
        double v;
        FRAP_EvalRecovery(kW, kW, D, Mf, F0, FRAP_KFromFraction(F0, 1e-9), t, &v);
        return v;
    }
    // The time constant belonging to D: with kW = 0.5 and D = 0.05 it is 0.25 / 0.2 = 1.25 s.
    double tau() const { return kW * kW / (4 * D); }
};

struct Spread {
    double mean = 0, standard_error = 0;
};

// The standard error is the sample deviation over the square root of the count. It needs at least
// two values, since the variance divides by size - 1.
Spread spread_of(const std::vector<double>& v) {
    Spread s;
    for (double x : v) s.mean += x;
    s.mean /= double(v.size());
    double var = 0;
    for (double x : v) var += (x - s.mean) * (x - s.mean);
    s.standard_error = std::sqrt(var / double(v.size() - 1) / double(v.size()));
    return s;
}

TEST_F(Accuracy, NoisyRecoveryIsUnbiasedAndAgreesWithCurveFitSeedBySeed) {
    const Recovery truth{0.45, 0.7, 0.05};
    constexpr int kSeeds = 100;
    Generated g;
    g.disc = truth;
    g.level = 200;
    // ours[j] holds one parameter for all seeds, while ys and starts are flat, with 60 points and
    // 3 starting values for each seed in turn.
    std::vector<double> ours[3], ys, starts, t;
    for (int seed = 1; seed <= kSeeds; ++seed) {
        g.seed = unsigned(seed);
        write_series(input(), g);
        const std::string text = run({"-Model", "2", "-SiteType", "0"});
        // The report gives fractions in percent, and the truth and the reference use 0 to 1.
        ours[0].push_back(first_number(text, "Post Bleach Fraction:") / 100);
        ours[1].push_back(first_number(text, "Mobile Fraction:") / 100);
        ours[2].push_back(first_number(text, "Time Constant:"));
        std::vector<double> ts, y;
        measured(text, "Recovery Measurements:", ts, y);
        // ys has no separators between the seeds, so one missing row would shift the data of all
        // later seeds.
        ASSERT_EQ(y.size(), size_t(g.post));
        // The time points do not depend on the seed, so they are kept once.
        if (t.empty()) t = ts;
        ys.insert(ys.end(), y.begin(), y.end());
        // The engine's starting values: first, last, time of the last point
        // below their middle.
        double tau = (ts.front() + ts.back()) / 2;
        for (size_t i = 0; i < y.size(); ++i)
            if (y[i] < (y.front() + y.back()) / 2) tau = ts[i];
        starts.insert(starts.end(), {y.front(), y.back(), tau});
    }
    std::vector<double> sigma;
    for (double x : t) {
        // The weights change slowly with time: at a tenth of the last time, sigma is 0.01 *
        // 0.1^0.1, about 0.0079. At time 0 the formula gives 0, which cannot serve as an error, so
        // 0.01 takes its place.
        const double s = 0.01 * std::pow(x / t.back(), 0.1);
        sigma.push_back(s > 0 ? s : 0.01);
    }
    pktest::save(dir_.file("t.f8"), t);
    pktest::save(dir_.file("sigma.f8"), sigma);
    pktest::save(dir_.file("y.f8"), ys);
    pktest::save(dir_.file("start.f8"), starts);
    ASSERT_TRUE(pktest::reference("recovery", dir_));
    const auto theirs = pktest::load<double>(dir_.file("fit.f8"));
    const auto errors = pktest::load<double>(dir_.file("fit_se.f8"));
    // The reference holds three parameters for each seed, so seed index d starts at 3 * d.
    ASSERT_EQ(theirs.size(), size_t(3 * kSeeds));
    ASSERT_EQ(errors.size(), size_t(3 * kSeeds));
    const double want[3] = {truth.F0, truth.Mf, truth.tau()};
    for (int j = 0; j < 3; ++j) {
        SCOPED_TRACE("parameter " + std::to_string(j));
        const Spread s = spread_of(ours[j]);
        std::vector<double> their_j;
        for (int d = 0; d < kSeeds; ++d) their_j.push_back(theirs[size_t(3 * d + j)]);
        const Spread ref = spread_of(their_j);
        // The average over the seeds must lie within one standard error of the truth. Such a tight
        // bound can be used because the seeds are fixed and the noise repeats; the reference's own
        // mean is printed only to help judge a failure.
        EXPECT_LE(std::fabs(s.mean - want[j]), s.standard_error)
            << "mean " << s.mean << " truth " << want[j] << " curve_fit " << ref.mean << " +- "
            << ref.standard_error;
        for (int d = 0; d < kSeeds; ++d) {
            const double gap = std::fabs(ours[j][size_t(d)] - theirs[size_t(3 * d + j)]);
            // Seed by seed, the two fits see the same noise, so they are compared with each other
            // and not with the truth, within twice the reference's own error.
            EXPECT_LE(gap, 2 * errors[size_t(3 * d + j)])
                << "seed " << d + 1 << ": " << ours[j][size_t(d)] << " scipy "
                << theirs[size_t(3 * d + j)];
        }
    }
}

TEST_F(Accuracy, TwoComponentsComeBackInDescendingDiffusion) {
    const double D[2] = {0.2, 0.05}, f[2] = {0.4, 0.3}, F0 = 0.45;
    Generated g;
    g.post = 100;
    g.interval = 0.1;
    // The same mixture is written with its components in either order, and the report must list
    // the faster one first both times.
    for (const bool swapped : {false, true}) {
        SCOPED_TRACE(swapped ? "slow component first" : "fast component first");
        // The flag serves as an index: false gives 0.2 then 0.05, true gives 0.05 then 0.2, and
        // the fractions move along with their coefficients.
        const double d[2] = {D[swapped], D[!swapped]}, fr[2] = {f[swapped], f[!swapped]};
        g.disc = [&](double t) {
            double v;
            FRAP_N_EvalRecovery(d, fr, 2, kW, kW, F0, FRAP_KFromFraction(F0, 1e-9), t, &v);
            return v;
        };
        write_series(input(), g);
        const std::string text = run({"-Model", "3", "-NumComponents", "2", "-SiteType", "0"});
        for (int c = 0; c < 2; ++c) {
            // Both components use the same labels, so the searches start at the heading of
            // component c + 1.
            const size_t at = text.find("Component\t" + std::to_string(c + 1) + ":\n");
            ASSERT_NE(at, std::string::npos) << text;
            // Within 10 percent of the truth: 0.04 for the first fraction and 0.02 for the first
            // coefficient.
            EXPECT_NEAR(first_number(text, "Mobile Fraction:", at) / 100, f[c], 0.1 * f[c]) << c;
            EXPECT_NEAR(first_number(text, "Diffusion Coeff (2D):", at), D[c], 0.1 * D[c]) << c;
        }
    }
}

TEST_F(Accuracy, ActivationCurveComesBack) {
    const double A0 = 3.0, f = 0.6, D = 0.05, M = 4.0;
    // K comes from a bleach fraction, so the activation factor is first put through the transform,
    // with the same maximum M that the command line passes as -MaxActFactor.
    const double K = FRAP_KFromFraction(PA_ActivationTransform(1, A0, M), 1e-9);
    Generated g;
    g.disc = [&](double t) {
        double v;
        PA_EvalActivation(kW, kW, D, f, A0, K, M, t, &v);
        return v;
    };
    write_series(input(), g);
    const std::string text = run({"-Model", "2", "-SiteType", "1", "-MaxActFactor", "4"});
    EXPECT_NE(text.find("Activation Results:"), std::string::npos);
    // Without noise the curve should come back to 0.5 percent, which is 0.015 for a factor of 3.
    EXPECT_NEAR(first_number(text, "Initial Activation Factor:"), A0, 5e-3 * A0);
    EXPECT_NEAR(first_number(text, "Dispersed Fraction:"), f, 5e-3 * f);
    EXPECT_NEAR(first_number(text, "Diffusion Coeff (2D):"), D, 5e-3 * D);
    // The maximum factor is an input and not fitted, and 4 is exact in floating point, so equality
    // is expected.
    EXPECT_EQ(r_.o.MaxActFactor, M);
}

TEST_F(Accuracy, CompartmentHalfTimeFromTheEventAgreesWithCurveFit) {
    // base, amplitude, rate, half-time after the event
    const double rise[4] = {1.0, 0.5, 0.4, 5.0};
    Generated g;
    g.post = 60;
    g.interval = 1.0;
    g.disc = Recovery{0.45, 0.7, 0.05};
    // A logistic rise from about 1.0 to 1.5 that passes 1.25 at 5 s. It fills the square, whose
    // centre at pixel 12 is the 2.4 um given for the extra site.
    g.square = [&](double t) {
        return rise[0] + rise[1] / (1 + std::exp(-rise[2] * (t - rise[3])));
    };
    write_series(input(), g);
    const std::string text =
        run({"-Model", "2", "-SiteType", "0", "-NumExtraSites", "1", "2.4", "2.4"});
    const size_t at = text.find("Logistic Compartment Best-Fit Results:");
    ASSERT_NE(at, std::string::npos) << text;
    // One site is found and one is extra, so the compartment is measured at site 2.
    EXPECT_EQ(first_number(text, "Measurement Site:", at), 2);
    const double half = first_number(text, "Half-time:", at);
    EXPECT_NEAR(half, rise[3], 0.2);
    // The fit's own points from the last site's response: the event point
    // at 100 s with the pre-event mean, times shifted by 100 s.
    const PKAnalysisOptions& o = r_.o;
    std::vector<double> t, y, sigma;
    double pre = 0;
    for (int j = 0; j < o.preCount; ++j) pre += o.response[j] / o.preCount;
    // i counts the points of the fit and j those of the response. The event point is put in at i =
    // preCount without moving j on, so 5 pre-event and 60 post-event points make 66.
    for (int i = 0, j = 0; i <= o.preCount + o.postCount; ++i) {
        if (i == o.preCount) {
            t.push_back(100.0);
            y.push_back(pre);
        } else {
            t.push_back(o.times[j] + 100.0);
            y.push_back(o.response[j]);
            ++j;
        }
        // The errors are smallest up to and including the event point, larger for the nine points
        // after it and largest for the rest, so the early points weigh most.
        sigma.push_back(i <= o.preCount ? 2e-5 : i <= o.preCount + 9 ? 7e-5 : 1e-4);
    }
    pktest::save(dir_.file("t.f8"), t);
    pktest::save(dir_.file("sigma.f8"), sigma);
    pktest::save(dir_.file("y.f8"), y);
    // Base, amplitude, rate and half-time, in the order of the reference's result. The half-time
    // starts at 104, one second before the true 105 on the shifted scale.
    pktest::save(dir_.file("start.f8"), std::vector<double>{1.0, 0.5, 0.5, 99.0 + rise[3]});
    ASSERT_TRUE(pktest::reference("logistic", dir_));
    const auto theirs = pktest::load<double>(dir_.file("fit.f8"));
    ASSERT_EQ(theirs.size(), 4u);
    // The reference works on times shifted by 100 s, so the shift is taken off before comparing.
    EXPECT_NEAR(o.lgcHalfTime, theirs[3] - 100.0, 1e-3);
    EXPECT_NEAR(o.lgcBase, theirs[0], 1e-3);
    EXPECT_NEAR(o.lgcRate1, theirs[2], 1e-3 * std::fabs(theirs[2]));
}

// A Gaussian spot at the image centre (6.4, 6.4) um whose depth recovers.
struct Spot {
    double rx, ry, angle;
    // The spot is deepest at the event, with -0.6, and recovers towards -0.2.
    double depth(double t) const { return -0.2 - 0.4 * std::exp(-t / 2.0); }
    double operator()(double x, double y, double t) const {
        const double X = x - 6.4, Y = y - 6.4;
        // Turns the offset from the centre into the spot's own axes, so that rx applies along u
        // and ry along v.
        const double u = std::cos(angle) * X - std::sin(angle) * Y;
        const double v = std::sin(angle) * X + std::cos(angle) * Y;
        // At a distance of one radius along an axis the exponent is -2, so the depth has fallen to
        // about 0.135 of its peak.
        return 1.0 + depth(t) * std::exp(-(2 * u * u / (rx * rx) + 2 * v * v / (ry * ry)));
    }
};

// One row of the Gaussian profile table.
struct ProfileRow {
    int tn;
    double time, response, depth, base, sx, sy, x, y, rx, ry, angle, merit;
};

std::vector<ProfileRow> profile_rows(const std::string& text) {
    std::vector<ProfileRow> rows;
    // The leading line break ties the match to the start of a line; the stream then starts one
    // character later, at the header itself.
    const size_t at = text.find("\nTn\tTs\tRecovery\tPeak\t");
    if (at == std::string::npos) return rows;
    std::istringstream in(text.substr(at + 1));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line) && !line.empty()) {
        ProfileRow r{};
        // A row with fewer than 13 numbers is dropped without a message, which the tests notice
        // through the number of rows.
        if (std::sscanf(line.c_str(), "%d %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf", &r.tn,
                        &r.time, &r.response, &r.depth, &r.base, &r.sx, &r.sy, &r.x, &r.y, &r.rx,
                        &r.ry, &r.angle, &r.merit) == 13)
            rows.push_back(r);
    }
    return rows;
}

// scipy's fit of the same sub-region, columns and rows 0 .. 62 of the
// 64 x 64 image, at every post-event time point.
std::vector<double> scipy_profiles(const ct_test::WorkDir& dir, const Generated& g,
                                   const Spot& spot, bool elliptic) {
    // Columns and rows 0 to 62 make 63 a side, the same count as in size.txt below.
    const int n = 63;
    std::vector<float> planes;
    for (int t = 0; t < g.post; ++t)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                planes.push_back(float(spot(x * 0.2, y * 0.2, t * g.interval)));
    // Ratio planes straight from the formula, stored by time, then row, then column, so the
    // reference does not depend on anything the engine computed.
    pktest::save(dir.file("planes.f4"), planes);
    pktest::save(dir.file("shape.f8"),
                 std::vector<double>{0.2, 0.2, elliptic ? 1.0 : 0.0, 0.5, 0.5});
    std::ofstream(dir.file("size.txt")) << "nx 63\nny 63\nx0 0\ny0 0\ncx 6.4\ncy 6.4\n";
    // The empty result fails the caller's check on the size.
    if (!pktest::reference("profile", dir)) return {};
    return pktest::load<double>(dir.file("profile.f8"));
}

TEST_F(Accuracy, SymmetricSpotAtEveryTimePointAgreesWithLeastSquares) {
    const Spot spot{1.5, 1.5, 0};
    Generated g;
    g.pre = 3;
    g.post = 8;
    g.interval = 0.5;
    g.field = spot;
    write_series(input(), g);
    const std::string text = run({"-Type", "1", "-Model", "0", "-SiteType", "0"});
    const auto rows = profile_rows(text);
    // The table has a row for each post-event time point and none before the event.
    ASSERT_EQ(rows.size(), size_t(g.post)) << text;
    const auto theirs = scipy_profiles(dir_, g, spot, false);
    ASSERT_EQ(theirs.size(), size_t(7 * g.post));
    for (const ProfileRow& r : rows) {
        SCOPED_TRACE("time point " + std::to_string(r.tn));
        const double depth = spot.depth(r.tn * g.interval);
        EXPECT_NEAR(r.depth, depth, 0.01 * std::fabs(depth));
        EXPECT_NEAR(r.rx, 1.5, 0.015);
        // Both must be exactly equal, because a symmetric spot has one radius.
        EXPECT_EQ(r.rx, r.ry);
        EXPECT_EQ(r.angle, 0.0);
        EXPECT_NEAR(r.x, 6.4, 0.01);
        EXPECT_NEAR(r.y, 6.4, 0.01);
        // Seven values for each time point, of which 1 is the depth and 4 and 5 are the radii.
        const double* p = &theirs[size_t(7 * r.tn)];
        EXPECT_NEAR(r.rx, p[4], 0.01 * p[4]);
        EXPECT_NEAR(r.depth, p[1], 0.01 * std::fabs(p[1]));
    }
    EXPECT_NE(text.find("Model Shape:  \tSymmetric\n"), std::string::npos);
}

TEST_F(Accuracy, EllipticSpotRadiiAndAngle) {
    // Spot takes radians, while the report gives the angle in degrees.
    const double angle = 30 * M_PI / 180;
    const Spot spot{2.0, 1.0, angle};
    Generated g;
    g.pre = 3;
    g.post = 4;
    g.interval = 0.5;
    g.field = spot;
    write_series(input(), g);
    const std::string text = run({"-Type", "1", "-Model", "0", "-SiteType", "0", "-Elliptic"});
    const auto rows = profile_rows(text);
    ASSERT_EQ(rows.size(), size_t(g.post)) << text;
    const auto theirs = scipy_profiles(dir_, g, spot, true);
    ASSERT_EQ(theirs.size(), size_t(7 * g.post));
    for (const ProfileRow& r : rows) {
        SCOPED_TRACE("time point " + std::to_string(r.tn));
        // Two percent for the radii, twice the allowance of the symmetric test.
        EXPECT_NEAR(r.rx, 2.0, 0.04);
        EXPECT_NEAR(r.ry, 1.0, 0.02);
        // The reported orientation is the angle of the model's rotation.
        EXPECT_NEAR(r.angle, 30.0, 2.0);
        const double* p = &theirs[size_t(7 * r.tn)];
        EXPECT_NEAR(r.rx, p[4], 0.02 * p[4]);
        EXPECT_NEAR(r.ry, p[5], 0.02 * p[5]);
    }
    EXPECT_NE(text.find("Model Shape:  \tElliptic\n"), std::string::npos);
}

// Depths of 4.5 and 5 s stalled at the starting radius 0.5 um when steps
// were kept by the absolute-residual merit; they come back like the rest. A
// frame holding an infinite pixel accepts no step at all: it is reported as
// not converged with reset values, not as the starting spot.
TEST_F(Accuracy, ProfileFramesThatStallOrAcceptNoStep) {
    const Spot spot{1.5, 1.5, 0};
    Generated g;
    g.pre = 3;
    g.post = 4;
    g.interval = 1.5;  // 0, 1.5, 3 and 4.5 s
    for (const bool infinite : {false, true}) {
        SCOPED_TRACE(infinite ? "an infinite pixel at 3 s" : "finite frames");
        g.field = [&](double x, double y, double t) {
            // The exact comparisons hold because 10 * 0.2 is 2.0 in double and 2 * 1.5 is 3.0, so
            // this picks one pixel, at column and row 10, in one frame. The seed is 0, so the
            // infinity reaches the file without passing through the Poisson draw.
            const bool hot = infinite && t == 3.0 && x == 2.0 && y == 2.0;
            return hot ? HUGE_VAL : spot(x, y, t);
        };
        write_series(input(), g);
        const std::string text = run({"-Type", "1", "-Model", "0", "-SiteType", "0", "-Verbose"});
        const auto rows = profile_rows(text);
        ASSERT_EQ(rows.size(), size_t(g.post)) << text;
        for (const ProfileRow& r : rows) {
            SCOPED_TRACE("time point " + std::to_string(r.tn));
            // Time point 2 is the frame at 3 s. The other frames are checked as usual, so one bad
            // frame must not spoil its neighbours.
            if (infinite && r.tn == 2) {
                EXPECT_EQ(r.rx, 0.0);
                EXPECT_EQ(r.depth, 0.0);
                EXPECT_EQ(r.base, 0.0);
                continue;
            }
            const double depth = spot.depth(r.tn * g.interval);
            EXPECT_NEAR(r.rx, 1.5, 0.015);
            EXPECT_NEAR(r.depth, depth, 0.01 * std::fabs(depth));
        }
        const std::string warning =
            "Profile fit of site 1 did not converge at 1 of 4 time points.\n";
        // The warning has to appear with the infinite pixel and must be absent without it.
        EXPECT_EQ(messages_.find(warning) != std::string::npos, infinite) << messages_;
    }
}

// The sampled sub-region: a SpotROI beyond the image samples nearly all of
// it; one that would give under 5 px is widened to 16 px round the centre,
// enough for the spot to come back.
TEST_F(Accuracy, ProfileSubRegionLimits) {
    const Spot spot{1.5, 1.5, 0};
    Generated g;
    g.pre = 3;
    g.post = 2;
    g.interval = 0.5;
    g.field = spot;
    write_series(input(), g);
    // One series serves both runs. The image is 64 * 0.2 = 12.8 um wide, so a SpotROI of 0.5 is
    // the fraction 0.5 / 12.8, about 0.039, while 100 is held just below 1.
    for (const auto& [roi, fraction] :
         std::vector<std::pair<std::string, double>>{{"100", 0.99999}, {"0.5", 0.5 / 12.8}}) {
        SCOPED_TRACE("SpotROI " + roi);
        const std::string text =
            run({"-Type", "1", "-Model", "0", "-SiteType", "0", "-SpotROI", roi});
        EXPECT_NEAR(r_.o.profileFraction, fraction, 1e-7);
        const auto rows = profile_rows(text);
        ASSERT_EQ(rows.size(), 2u) << text;
        EXPECT_NEAR(rows[0].rx, 1.5, 0.03);
        // Two percent of the depth of 0.6 at the event, which is 0.012.
        EXPECT_NEAR(rows[0].depth, spot.depth(0), 0.02 * 0.6);
    }
}

// On a 12 x 12 image every scanned position lies within the sites'
// separation of the first; of the candidate entries no position filled only
// one at column and row -1 lies far enough, so two sites of three are found,
// the count drops and the run analyses those and the extra site only.
TEST_F(Accuracy, ShortSiteFindingLowersTheSiteCount) {
    Generated g;
    // With a search half-size of 2, the scan is left with columns and rows 4 to 7 only.
    g.size = 12;
    g.pre = 3;
    g.post = 10;
    g.disc = Recovery{0.45, 0.7, 0.05};
    write_series(input(), g);
    const std::string text = run({"-Model", "0", "-SiteType", "0", "-NumSites", "3",
                                  "-NumExtraSites", "1", "0.4", "0.4", "-Verbose"});
    // Both captured streams are searched, so the test does not depend on which one takes the
    // warning.
    EXPECT_NE((out_ + messages_).find("Unable to find all requested PK sites (2/3)\n"),
              std::string::npos)
        << messages_;
    EXPECT_EQ(r_.o.NumSites, 2);
    EXPECT_EQ(r_.o.totalSites, 3);
    EXPECT_NE(text.find("Site Response Data:"), std::string::npos);
    EXPECT_NE(text.find("Measurement Site:\t     3\n"), std::string::npos);
    // The first site is the disc's centre, pixel 6 times 0.2 um. The second is the unfilled entry,
    // column and row -1, which gives -0.2000. The extra site has moved up to third place and keeps
    // the position from the command line.
    EXPECT_NE(text.find("\nNumber of Sites\t3\n1\t1.2000\t1.2000\tAuto\n2\t-0.2000\t-0.2000\tAuto\n"
                        "3\t0.4000\t0.4000\tManual\n"),
              std::string::npos)
        << text;
}

}  // namespace
