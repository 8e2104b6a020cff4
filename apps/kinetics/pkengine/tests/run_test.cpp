// The whole run, the results file and the site fits.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>

#include "imwin/imfile.h"
#include "pk_test_support.hpp"
#include "pkengine/pk_image.h"
#include "pkengine/pk_models.h"
#include "pkengine/pk_results.h"

namespace {

// A series whose disc of radius 10 px at (32, 32) follows level * f(t)
// after the event (t from the event), the rest at level; no noise.
void write_disc_series(const std::string& path, int pre, int post, double interval,
                       const std::function<double(double)>& f, float pixel = 0.2f) {
    const int nx = 64, ny = 64, nt = pre + post;
    // Keeps what the image library prints out of the test log. googletest allows one stderr
    // capture at a time, so a caller must not have its own open when it calls this.
    testing::internal::CaptureStderr();
    IMOpen(9, path.c_str(), "new");
    IMAlCon(9, 1);
    IMCrHdr3(9, nx, ny, 1, 1, nt, 1, 2, 2);
    const float spacing[3] = {pixel, pixel, 0.5f};
    IMAlDel(9, spacing);
    const float wave = 525;
    IMAlWav(9, 1, &wave);
    IMAlExHdrType(9, 4, 1, nt);
    std::vector<float> plane(size_t(nx * ny));
    for (int t = 0; t < nt; ++t) {
        // Section number pre is the event itself, at time 0. f is called from there on only and
        // never sees a negative time.
        const double after = (t - pre) * interval;
        const double value = t < pre ? 1.0 : f(after);
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                // The edge counts as inside: (42, 32) has distance 10 and belongs to the disc,
                // (42, 33) does not.
                const bool inside = (x - 32) * (x - 32) + (y - 32) * (y - 32) <= 100;
                // Every pixel carries an offset of 50, the number some tests pass as -Bias. With f
                // = 0.45 the disc reads 500 and its surroundings 1050.
                plane[size_t(y * nx + x)] = float(50 + 1000 * (inside ? value : 1.0));
            }
        IMAlExHdrValueZWTP(9, 0, 0, t, 0, 0, 5000);
        // The time stamps put the event at 100 s, which is why setup() passes -T0_Offset 100. With
        // 5 sections before the event and 0.1 s between them the first stamp is 99.5.
        IMAlExHdrValueZWTP(9, 0, 0, t, 0, 1, 100.0 + after);
        IMPosnZWTP(9, 0, 0, t, 0);
        IMWrSec(9, plane.data());
    }
    IMAlWavMMM(9, 0, 0, 2000, 1000);
    IMWrHdr2(9, 1);
    IMClose(9);
    testing::internal::GetCapturedStderr();
}

std::string slurp(const std::string& path) {
    return ct_test::read_file(path);
}

bool exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

// The numbers after `label` and a separator on the first line that starts
// with it (delimited form).
std::vector<double> numbers_after(const std::string& text, const std::string& label) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Only the first line that begins with the label counts; a label further inside a line is
        // skipped.
        if (line.rfind(label, 0) != 0) continue;
        std::vector<double> out;
        std::string rest = line.substr(label.size());
        for (char& c : rest)
            if (c == '\t' || c == '%' || c == ',') c = ' ';
        std::istringstream words(rest);
        std::string w;
        while (words >> w) {
            char* end = nullptr;
            const double v = std::strtod(w.c_str(), &end);
            // A word counts only if strtod consumes all of it, so units, "+/-" and further labels
            // drop out. After "Post Bleach Fraction:" the line "0.000% Bleached Frac 100.00%"
            // gives {0, 100}.
            if (end && *end == 0) out.push_back(v);
        }
        return out;
    }
    // A missing label gives an empty list, so callers check the size before they index.
    return {};
}

// Drives the engine as the command line does: setup() parses an argument list into the record,
// run() analyzes and closes while it captures both output streams, and the tests then read the
// results file, messages_ and out_. A test writes its input series before run(). Streams that a
// failed run leaves open are closed in TearDown(), so they cannot disturb the next test.
class Run : public testing::Test {
  protected:
    void TearDown() override { pktest::close_streams(); }
    void setup(const std::vector<std::string>& extra) {
        std::vector<std::string> words = {
            "pk",   "-Input", input(),      "-Output", dir_.file("out"),
            "-Log", log(),    "-T0_Offset", "100",     "-AutoRun"};
        // The extra words come last, so an option given again replaces the one above. Tests use
        // this to redirect -Input, -Output and -Log.
        words.insert(words.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        // The pointers refer to the strings in words, so they are collected only once the list is
        // complete; a later insert could move the strings.
        for (auto& w : words) argv.push_back(w.data());
        // A failed ASSERT leaves only setup(), not the test that called it.
        ASSERT_EQ(PK_ParseArguments(&r_.o, int(argv.size()), argv.data(), nullptr), 0);
        r_.o.AutoRun = 0;  // messages stay in the process; errors return
        r_.o.Verbose = 1;
    }
    int run() {
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        const int rc = PK_AnalyzeAllSites(&r_.o);
        // Called whatever the analysis returned, as it also cleans up after a run that stopped
        // early. It runs inside the captures, so a complaint from the clean-up ends up in
        // messages_. Its own result does not affect rc.
        PK_CloseAnalysis(&r_.o);
        out_ = testing::internal::GetCapturedStdout();
        messages_ = testing::internal::GetCapturedStderr();
        return rc;
    }
    std::string input() const { return dir_.file("series.lv"); }
    std::string log() const { return dir_.file("results.txt"); }

    ct_test::WorkDir dir_{"pkrun"};
    pktest::Record r_;
    std::string messages_, out_;
};

// The parameters behind the synthetic recoveries. They give a time constant of kWx * kWx / (4 *
// kD) = 0.25 / 0.2 = 1.25 s, the value the first test expects back.
const double kWx = 0.5, kD = 0.05, kMf = 0.7, kF0 = 0.45;

// Uses the engine's own model function, so the tests show that a fit gets its parameters back, not
// that the formula itself is right.
double truth(double t) {
    double v;
    FRAP_EvalRecovery(kWx, kWx, kD, kMf, kF0, FRAP_KFromFraction(kF0, 1e-7), t, &v);
    return v;
}

TEST_F(Run, Model2RecoversTheGroundTruthIntoTheResultsFile) {
    // The points after the event run from 0 to 5.9 s, more than four time constants of 1.25 s, so
    // the curve comes close to its plateau and fixes the mobile fraction well.
    write_disc_series(input(), 5, 60, 0.1, truth);
    setup({"-Model", "2", "-SiteType", "0", "-NoNormToMean", "-ResultType", "1", "-Bias", "50"});
    ASSERT_EQ(run(), 0) << messages_;
    const std::string text = slurp(log());
    EXPECT_EQ(text.rfind("FRAP Results:", 0), 0u);
    EXPECT_EQ(text.find("====="), std::string::npos);
    EXPECT_NE(text.find("Input Image:\t" + input() + "\n"), std::string::npos);
    const auto pbf = numbers_after(text, "Post Bleach Fraction:");
    ASSERT_GE(pbf.size(), 1u) << text;
    // The report prints percent, hence the division by 100. The tolerances here are relative, half
    // a percent of the true value: 0.45 may be off by 0.00225 and the time constant of 1.25 s by
    // 0.00625.
    EXPECT_NEAR(pbf[0] / 100, kF0, 5e-3 * kF0);
    const auto mobile = numbers_after(text, "Mobile Fraction:");
    ASSERT_GE(mobile.size(), 1u);
    EXPECT_NEAR(mobile[0] / 100, kMf, 5e-3 * kMf);
    const auto diffusion = numbers_after(text, "Diffusion Coeff (2D):");
    ASSERT_GE(diffusion.size(), 1u);
    EXPECT_NEAR(diffusion[0], kD, 5e-3 * kD);
    const auto tau = numbers_after(text, "Time Constant:");
    ASSERT_GE(tau.size(), 1u);
    EXPECT_NEAR(tau[0], kWx * kWx / (4 * kD), 5e-3 * kWx * kWx / (4 * kD));
    EXPECT_NE(text.find("\nNumber of Sites\t1\n1\t"), std::string::npos);
    EXPECT_NE(text.find("\tAuto\n\nPK Analysis Finished\t"), std::string::npos);
}

TEST_F(Run, LogFormSectionsAndClosingTable) {
    write_disc_series(input(), 3, 20, 0.2, truth);
    // No -ResultType is passed, so this also checks that the log form is the default.
    setup({"-Model", "2", "-SiteType", "0", "-NoNormToMean", "-Bias", "50"});
    ASSERT_EQ(run(), 0) << messages_;
    const std::string text = slurp(log());
    EXPECT_NE(text.find("=============\n\n  Input Image:   \t"), std::string::npos);
    EXPECT_NE(text.find("FRAP Best-Fit Results - Single Component:\n" + std::string(41, '-') +
                        "\n  Bleach Site:         \t     1\n"),
              std::string::npos);
    EXPECT_NE(text.find("\nNumber of Sites 1\n1 "), std::string::npos);
    EXPECT_NE(text.find(" Auto\n"), std::string::npos);
    EXPECT_NE(text.find("Bleach Site 1\n" + std::string(71, '-') + "\n"), std::string::npos);
    EXPECT_EQ(text.find("nan"), std::string::npos);
}

TEST_F(Run, ModelZeroSiteIsWrittenWithoutAFit) {
    write_disc_series(input(), 3, 10, 0.2, truth);
    setup({"-Model", "0", "-SiteType", "0", "-NoNormToMean"});
    ASSERT_EQ(run(), 0) << messages_;
    const std::string text = slurp(log());
    EXPECT_NE(
        text.find(
            "\n\nSite Response Data:\n-------------------\n  Site:                \t     1\n"),
        std::string::npos);
    // The response section is still written for model 0; only the fit and its section are left
    // out.
    EXPECT_EQ(text.find("Best-Fit"), std::string::npos);
}

TEST_F(Run, NoSitesReturnsWithoutOpeningTheInput) {
    // No series has been written, so an attempt to open the input would fail and show up in
    // messages_, which must stay empty.
    setup({"-NumSites", "0"});
    // -NumSites does not cover the extra sites, so their count is cleared directly; the run has to
    // see none of either kind.
    r_.o.NumExtraSites = 0;
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(messages_, "");
    EXPECT_FALSE(exists(log()));
}

// -LastTime counts from 1; 0 or less means every time point.
TEST_F(Run, LastTimeBeforeTheEventLeavesNoPointsAndEndsTheRun) {
    write_disc_series(input(), 3, 10, 0.2, truth);
    // The series has 3 points before the event and 10 after it, so postCount is the last time
    // minus 3: 5 gives 2, 3 gives 0 and 2 gives -1. For 0 and -1 all 13 points count, which gives
    // 10. The run fails as soon as postCount drops below 1.
    for (const auto& [last, rc, post] : std::vector<std::tuple<std::string, int, int>>{
             {"-1", 0, 10}, {"0", 0, 10}, {"3", 1, 0}, {"2", 1, -1}, {"5", 0, 2}}) {
        SCOPED_TRACE("-LastTime " + last);
        pktest::close_streams();
        // The buffers must be released before PK_InitOptions, which resets the record and with it
        // the pointers to them.
        pkengine::release_run_buffers(&r_.o);
        pkengine::release_names_and_series(&r_.o);
        PK_InitOptions(&r_.o);
        setup({"-Model", "2", "-SiteType", "0", "-NoNormToMean", "-LastTime", last});
        EXPECT_EQ(run(), rc) << messages_;
        EXPECT_EQ(r_.o.postCount, post);
        // Ties the message to the return value in both directions: it appears on stdout when the
        // run fails and is absent when it succeeds.
        EXPECT_EQ(out_.find("No points found for FRAP curve-fitting.\n") != std::string::npos,
                  rc == 1);
        EXPECT_EQ(slurp(log()).find("Best-Fit") != std::string::npos, rc == 0);
    }
}

// An image step that stops early leaves only the streams it opened for the
// clean-up, which closes them and nothing else.
TEST_F(Run, CleanUpAfterAFailedImageStepClosesOnlyOpenedStreams) {
    // The last argument makes the pixel size 0, so this file opens normally and is rejected only
    // afterwards, when the input stream is already in use.
    write_disc_series(dir_.file("flat.lv"), 3, 10, 0.2, truth, 0.0f);
    write_disc_series(input(), 3, 10, 0.2, truth);
    const struct {
        std::string input, output, error;
    } cases[] = {
        {dir_.file("missing.lv"), dir_.file("out"), "Unable to open input file ("},
        {dir_.file("flat.lv"), dir_.file("out"), "Invalid pixel sizes (0.000000,0.000000)\n"},
        {input(), dir_.file("missing/out"), "Unable to open output file ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        pktest::close_streams();
        pkengine::release_run_buffers(&r_.o);
        pkengine::release_names_and_series(&r_.o);
        PK_InitOptions(&r_.o);
        setup({"-Model", "2", "-SiteType", "0", "-Input", c.input, "-Output", c.output});
        EXPECT_EQ(run(), 1);
        EXPECT_NE(messages_.find(c.error), std::string::npos) << messages_;
        EXPECT_EQ(messages_.find("IMClose"), std::string::npos) << messages_;
        // Both flags must be cleared; after a failure at the output, the input is already open and
        // has to be closed again.
        EXPECT_EQ(r_.o.inputOpen + r_.o.outputOpen, 0);
        // The input stream is free again: opening it reports nothing.
        testing::internal::CaptureStderr();
        // This open outlasts the check and relies on close_streams(), called at the start of the
        // next round and in TearDown(), which closes only the stream numbers in its list.
        EXPECT_EQ(IMOpen(r_.o.inputStream, input().c_str(), "ro"), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

TEST_F(Run, ResultsFileThatCannotBeCreatedWarnsAndTheRunGoesOn) {
    write_disc_series(input(), 3, 10, 0.2, truth);
    setup({"-Model", "2", "-SiteType", "0", "-NoNormToMean", "-Log",
           dir_.file("missing/results.log")});
    // Unlike a failing input or output image, a missing results file does not change the return
    // value.
    EXPECT_EQ(run(), 0);
    EXPECT_NE(
        messages_.find("Unable to open results file (" + dir_.file("missing/results.log") + ").\n"),
        std::string::npos);
    // The run was given the name "out"; the engine appends the .lv extension.
    EXPECT_TRUE(exists(dir_.file("out.lv")));
}

TEST_F(Run, ProfileRunWritesTheGaussianSection) {
    write_disc_series(input(), 3, 6, 0.2, truth);
    setup({"-Type", "1", "-Model", "0", "-SiteType", "0", "-NoNormToMean", "-ResultType", "1"});
    ASSERT_EQ(run(), 0) << messages_;
    const std::string text = slurp(log());
    EXPECT_NE(text.find("\n\nGaussian Concentration Profile Best-Fit Results:\n  Model Shape:  "
                        "\tSymmetric\n\nTn\tTs\tRecovery\t"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("ROI Sampling:\t  1\tpixels\n"), std::string::npos);
}

// A record with a response in memory and a results file, for the fits.
class Fit : public testing::Test {
  protected:
    // Sets up what an analysis would have produced before the fit: 5 + 20 = 25 points with the
    // last at index 24, a constant response and an open results file. Tests overwrite the
    // response, and those that change preCount or postCount have to keep the counts within the 25
    // allocated points.
    void SetUp() override {
        PKAnalysisOptions& o = r_.o;
        o.nt = 25;
        o.preCount = 5;
        o.postCount = 20;
        o.lastIndex = 24;
        o.ResultType = 1;
        // Set directly rather than through PK_SetResultsDelimiter, so it has to match the
        // ResultType above.
        o.delimiter = '\t';
        pkengine::fresh_doubles(&o.times, o.nt, 0);
        pkengine::fresh_doubles(&o.response, o.nt, 1.0);
        pkengine::fresh_doubles(&o.responseSigma, o.nt, 0.001);
        for (int s = 0; s < 2; ++s) {
            pkengine::fresh_doubles(&o.siteX[s], o.nt, 1.0);
            pkengine::fresh_doubles(&o.siteY[s], o.nt, 2.0);
        }
        // Half-second steps from -2.5 to 9.5 s, with 0 at index preCount.
        for (int t = 0; t < o.nt; ++t) o.times[t] = (t - o.preCount) * 0.5;
        // Opened directly and not with PK_OpenResults, so the file has no header and begins with
        // the first section a fit or writer adds.
        o.resultsFile = std::fopen(path().c_str(), "w");
        o.siteKind[0] = o.siteKind[1] = 0;
        o.siteModel[0] = o.siteModel[1] = 2;
    }
    void TearDown() override {
        if (r_.o.resultsFile) std::fclose(r_.o.resultsFile);
    }
    std::string text() {
        // The file is still open for writing, so what stdio has buffered must be flushed before
        // the file is read by name. The result holds everything written so far, including earlier
        // reports of the same test.
        std::fflush(r_.o.resultsFile);
        return slurp(path());
    }
    std::string path() const { return dir_.file("fit.txt"); }
    ct_test::WorkDir dir_{"pkfit"};
    pktest::Record r_;
};

TEST_F(Fit, NeverConvergingRecoveryReportsTheResetValues) {
    PKAnalysisOptions& o = r_.o;
    for (int t = o.preCount; t < o.nt; ++t) o.response[t] = truth(o.times[t]);
    testing::internal::CaptureStderr();
    ASSERT_EQ(PK_FitResponse(&o, 0), 0);
    ASSERT_EQ(o.fitDone, 1);
    // The first site must leave a value other than 0, or the reset checked for the second site
    // could not be seen.
    EXPECT_NEAR(o.postBleachFraction, kF0, 0.01);
    // The next site rises to 20: every attempt has Mf > 10.
    o.Verbose = 1;
    for (int t = o.preCount; t < o.nt; ++t) o.response[t] = 0.5 + 19.5 * (t - o.preCount) / 19.0;
    ASSERT_EQ(PK_FitResponse(&o, 1), 0);
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_NE(messages.find("Recovery fit of site 2 did not converge.\n"), std::string::npos);
    EXPECT_EQ(o.fitDone, 0);
    EXPECT_EQ(o.postBleachFraction, 0);
    const std::string report = text();
    const size_t second = report.find("Bleach Site:\t     2");
    ASSERT_NE(second, std::string::npos);
    // The search starts at the second site's section, so the first site's report cannot satisfy
    // it. A fraction of 0 leaves 100 percent bleached.
    EXPECT_NE(report.find("Post Bleach Fraction:\t     0.000% \tBleached Frac\t 100.00%", second),
              std::string::npos);
}

// An infinite response point rejects every step: each fit is reported as
// not converged with the reset values, not as its starting values.
TEST_F(Fit, FitsThatAcceptNoStepAreNotConverged) {
    PKAnalysisOptions& o = r_.o;
    struct Case {
        const char* name;
        int (*fit)(PKAnalysisOptions*, int);
        int model;
        const char* warning;
    };
    for (const Case& c :
         {Case{"recovery", PK_FitResponse, 2, "Recovery fit of site 1 did not converge.\n"},
          Case{"multi-component", FRAP_N_FitRecovery, 3,
               "Recovery fit of site 1 did not converge.\n"},
          Case{"logistic", LGC_FitResponse, 7, "Logistic fit of site 1 did not converge.\n"}}) {
        SCOPED_TRACE(c.name);
        o.siteModel[0] = c.model;
        o.siteComponents[0] = 1;
        for (int t = o.preCount; t < o.nt; ++t) o.response[t] = truth(o.times[t]);
        // Infinite in IEEE arithmetic, so the sum of squared residuals is infinite for any
        // parameters and no trial step can improve on the start.
        o.response[o.preCount + 10] = HUGE_VAL;
        o.fitDone = 0;
        testing::internal::CaptureStderr();
        o.Verbose = 1;
        // Returning 0 is intended: a fit that does not converge is reported by a warning and
        // fitDone, not as an error.
        ASSERT_EQ(c.fit(&o, 0), 0);
        o.Verbose = 0;
        const std::string messages = testing::internal::GetCapturedStderr();
        EXPECT_NE(messages.find(c.warning), std::string::npos) << messages;
        EXPECT_EQ(o.fitDone, 0);
        PKAnalysisOptions defaults{};
        PK_InitOptions(&defaults);
        // Exact comparison is right here, because the values are reset to the defaults and not
        // computed.
        EXPECT_EQ(o.postBleachFraction, defaults.postBleachFraction);
        EXPECT_EQ(o.mobileFraction[0], defaults.mobileFraction[0]);
        EXPECT_EQ(o.timeConstant[0], defaults.timeConstant[0]);
        EXPECT_EQ(o.lgcHalfTime, defaults.lgcHalfTime);
        EXPECT_EQ(o.lgcBase, defaults.lgcBase);
    }
}

TEST_F(Fit, PostEventTimeJustBeforeTheEventLeavesNoNaN) {
    PKAnalysisOptions& o = r_.o;
    for (int t = o.preCount; t < o.nt; ++t) o.response[t] = truth(o.times[t]);
    // The point still counts as post-event by its index although its time is slightly negative, so
    // the fit and the report both have to cope with a time below zero.
    o.times[o.preCount] = -0.00005;
    testing::internal::CaptureStderr();
    ASSERT_EQ(PK_FitResponse(&o, 0), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(o.fitDone, 1);
    const std::string report = text();
    EXPECT_EQ(report.find("nan"), std::string::npos) << report;
}

TEST_F(Fit, ModelCurveSegmentsAndRowNumbers) {
    PKAnalysisOptions& o = r_.o;
    o.halfTime[0] = 2.0;
    o.timeConstant[0] = 1.0;
    o.postBleachFraction = 0.5;
    o.mobileFraction[0] = 0.5;
    o.diffusionCoeff[0] = 0.1;
    o.bleachK = FRAP_KFromFraction(0.5, 5e-5);
    ASSERT_EQ(FRAP_WriteResults(&o, 0), 0);
    const std::string report = text();
    const size_t model = report.find("Recovery Model:\n\nTn\tTs\tModelF\tModelI\n");
    ASSERT_NE(model, std::string::npos);
    std::istringstream in(report.substr(model));
    std::string line;
    // Skips the title, the blank line and the column heads, so the loop starts at the first data
    // row.
    std::getline(in, line);
    std::getline(in, line);
    std::getline(in, line);
    std::vector<std::pair<int, double>> rows;
    while (std::getline(in, line) && line.find("Bleach Site") != 0) {
        int n;
        double t;
        ASSERT_EQ(std::sscanf(line.c_str(), "%d\t%lf", &n, &t), 2) << line;
        rows.emplace_back(n, t);
    }
    // five pre-event rows, row -1, then 49 + 49 curve rows
    ASSERT_GE(rows.size(), 6u + 98u);
    // Rows 0 to 4 are the measured pre-event points, row 5 the extra point numbered -1 and row 6
    // the start of the curve, numbered 0. The next row is one step of 3/49 s later.
    EXPECT_EQ(rows[5].first, -1);
    EXPECT_EQ(rows[6].first, 0);
    EXPECT_NEAR(rows[7].second, 3.0 / 49, 1e-4);
    // The first segment stays below 3 s (its last row may print as 3.0000);
    // the second starts at 3 s and steps by 33/49 s; the numbers run on.
    size_t mid = 7;
    while (mid + 1 < rows.size() && rows[mid + 1].second - rows[mid].second < 0.5) ++mid;
    // The loop above follows the steps of 3/49 = 0.061 s and stops before the first one of 0.5 s
    // or more. As the second segment steps by 33/49 = 0.673 s, mid is the row at 3 s where the
    // segments meet.
    EXPECT_NEAR(rows[mid].second, 3.0, 1e-4);
    EXPECT_LT(rows[mid - 1].second, 3.0 + 1e-4);
    EXPECT_NEAR(rows[mid + 1].second - rows[mid].second, 33.0 / 49, 2e-4);
    for (size_t i = 7; i < rows.size(); ++i) EXPECT_EQ(rows[i].first, rows[i - 1].first + 1);
    EXPECT_LT(rows.back().second, 36.0);
}

TEST_F(Fit, FewCurvePointsGivePreEventRowsOnly) {
    PKAnalysisOptions& o = r_.o;
    o.curvePoints = 2;
    o.halfTime[0] = 2.0;
    ASSERT_EQ(FRAP_WriteResults(&o, 0), 0);
    const std::string report = text();
    const size_t model = report.find("Recovery Model:\n\n");
    const std::string tail = report.substr(model);
    // Row -1 is followed directly by the "Bleach Site" line, so not a single curve row can stand
    // between them.
    EXPECT_NE(tail.find("-1\t    -0.0001\t     1.000\t     0.000\nBleach Site\t1\n"),
              std::string::npos)
        << tail;
    // Enough points but no positive half-time: no curve rows either.
    o.curvePoints = 50;
    o.halfTime[0] = 0;
    ASSERT_EQ(FRAP_WriteResults(&o, 0), 0);
    // The file grows with each report; cutting off the length of the first one leaves only the
    // second.
    const std::string again = text().substr(report.size());
    EXPECT_NE(again.find("-1\t    -0.0001\t     1.000\t     0.000\nBleach Site\t1\n"),
              std::string::npos)
        << again;
}

TEST_F(Fit, EqualDiffusionCoefficientsKeepTheirOrder) {
    PKAnalysisOptions& o = r_.o;
    o.siteComponents[0] = 2;
    o.diffusionCoeff[0] = o.diffusionCoeff[1] = 1.0;
    o.mobileFraction[0] = 0.4;
    o.mobileFraction[1] = 0.3;
    // Sorts by falling diffusion coefficient and moves the mobile fractions along. Equal
    // coefficients must not be swapped, so 0.4 stays first here; once the second coefficient is
    // 2.0, its 0.3 comes first.
    FRAP_SortComponents(&o, 0);
    EXPECT_EQ(o.mobileFraction[0], 0.4);
    o.diffusionCoeff[1] = 2.0;
    FRAP_SortComponents(&o, 0);
    EXPECT_EQ(o.mobileFraction[0], 0.3);
    EXPECT_EQ(o.diffusionCoeff[0], 2.0);
}

TEST_F(Fit, LogisticStartingValuesAndEventPoint) {
    PKAnalysisOptions& o = r_.o;
    o.siteModel[1] = 7;
    // The event moves to index 3, so 3 + 20 = 23 points are in use, the last at index 22; the two
    // remaining elements stay allocated but lie outside the counts.
    o.preCount = 3;
    o.postCount = 20;
    o.lastIndex = 22;
    o.Verbose = 1;
    testing::internal::CaptureStdout();
    LGC_FitResponse(&o, 1);  // flat
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("  R1 in   0.000000e+00\n"), std::string::npos) << out;
    for (int t = 0; t < o.nt; ++t) o.response[t] = t < 3 ? 1.0 : 0.5;
    testing::internal::CaptureStdout();
    LGC_FitResponse(&o, 1);  // falling
    out = testing::internal::GetCapturedStdout();
    // The starting R1 is the range of the response times 0.01 and takes the sign of the step: a
    // fall of 0.5 gives -0.005. With R2 = -0.01 the quotient R1/R2 is 0.5, the height of the step.
    EXPECT_NE(out.find("  R1 in   -5.000000e-03\n  R2 out  -1.000000e-02\n"), std::string::npos)
        << out;
}

TEST_F(Fit, GeneratorsWarnOnShortCurvesAndBuildTheirGrid) {
    double *x = nullptr, *y = nullptr;
    const double D[1] = {0.1}, f[1] = {0.5};
    r_.o.Verbose = 1;
    testing::internal::CaptureStderr();
    // Three points are one too few for this generator, while the logistic one below needs only two
    // and is given one. Both report the shortage and return 1.
    EXPECT_EQ(FRAP_iGenModelRecoveryData(&r_.o, D, f, 1, 3, &x, &y, 0.5, 0.5, 0.5, -2, 10), 1);
    EXPECT_EQ(LGC_iGenModelRecoveryData(&r_.o, 1, &x, &y, 1, 0.01, 0.01, 5, 0, 10), 1);
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_NE(messages.find("FRAP_iGenModelRecoveryData: at least 4 data points are required.\n"),
              std::string::npos);
    EXPECT_NE(messages.find("LGC_iGenModelRecoveryData: at least 2 data points are required.\n"),
              std::string::npos);
    // The first two points are the start time and -1e-5, and the other ten begin at 0 with a step
    // of 10 / (12 - 2) = 1 s. The last one is therefore 9 and the end time itself is not reached.
    ASSERT_EQ(FRAP_iGenModelRecoveryData(&r_.o, D, f, 1, 12, &x, &y, 0.5, 0.5, 0.5, -2, 10), 0);
    EXPECT_EQ(x[0], -2);
    EXPECT_EQ(x[1], -1e-5);
    EXPECT_EQ(x[2], 0);
    EXPECT_DOUBLE_EQ(x[11], 9.0);
    EXPECT_EQ(y[0], 1.0);
    // After a successful call the caller owns both arrays and releases them with free().
    std::free(x);
    std::free(y);
    ASSERT_EQ(LGC_iGenModelRecoveryData(&r_.o, 11, &x, &y, 1, 0.01, 0.01, 5, 0, 10), 0);
    // The logistic grid includes its end: 11 points from 0 to 10 make ten steps of 1 s.
    EXPECT_DOUBLE_EQ(x[10], 10.0);
    std::free(x);
    std::free(y);
}

}  // namespace

namespace {

TEST_F(Fit, LogisticFitUsesTheEventPointAndNoTimePointBeyondThePostCount) {
    PKAnalysisOptions& o = r_.o;
    o.siteModel[1] = 7;
    o.preCount = 3;
    o.postCount = 20;
    o.Verbose = 1;
    const double pre[3] = {0.1, 0.2, 0.9};  // mean 0.4: the event point
    // The 50.0 stands at indices 23 and 24, beyond preCount + postCount = 23. lastIndex is still
    // 24 from SetUp(), so the fit must take its limit from postCount to leave these points out.
    for (int t = 0; t < o.nt; ++t) o.response[t] = t < 3 ? pre[t] : (t < 23 ? 0.7 : 50.0);
    testing::internal::CaptureStdout();
    LGC_FitResponse(&o, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    // Smallest 0.1, largest 0.9 (not 50): the middle 0.5 lies closest to
    // the event point's 0.4, at x = 100.
    EXPECT_NE(out.find("  Base    0.10\n"), std::string::npos) << out;
    // The range times 0.01: (0.9 - 0.1) * 0.01 = 0.008. Had the 50.0 been included, this would be
    // near 0.5.
    EXPECT_NE(out.find("  R1 in   8.000000e-03\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  T1/2    100.00\n"), std::string::npos) << out;
}

TEST_F(Fit, MaximumActivationFactorFromTheFirstPostEventResponse) {
    PKAnalysisOptions& o = r_.o;
    o.siteKind[0] = o.siteKind[1] = 1;
    // The first post-event point lies at 0 s, where the exponential is 1, so its response is
    // exactly the argument. From there the curve decays towards 1.
    auto activation = [&](double first) {
        for (int t = o.preCount; t < o.nt; ++t)
            o.response[t] = 1.0 + (first - 1.0) * std::exp(-o.times[t] / 2.0);
    };
    testing::internal::CaptureStderr();
    // The default 1.0 becomes 4 x the first response; the next site keeps
    // it unless its own first response is larger.
    activation(2.0);
    ASSERT_EQ(PK_FitResponse(&o, 0), 0);
    EXPECT_DOUBLE_EQ(o.MaxActFactor, 8.0);
    activation(3.0);
    ASSERT_EQ(PK_FitResponse(&o, 1), 0);
    // The factor carries over between sites: a first response of 3 lies below 8 and changes
    // nothing, while the 9 that follows exceeds it and gives 9 * 1.05 = 9.45.
    EXPECT_DOUBLE_EQ(o.MaxActFactor, 8.0);
    activation(9.0);
    ASSERT_EQ(PK_FitResponse(&o, 1), 0);
    EXPECT_DOUBLE_EQ(o.MaxActFactor, 9.0 * 1.05);
    // An explicit factor below the first response: 1.05 x single, 1.01 x multi.
    for (const auto& [components, raise] :
         std::vector<std::pair<int, double>>{{0, 1.05}, {1, 1.01}, {2, 1.01}}) {
        SCOPED_TRACE(components);
        // Set anew in each round because the fit raises it in the record. A first response of 3
        // then gives 3.15 for the single fit and 3.03 for the multi-component one.
        o.MaxActFactor = 2.0;
        activation(3.0);
        // In the table 0 components selects the single-component fit; the site's own count must
        // still be at least 1.
        o.siteComponents[0] = std::max(components, 1);
        ASSERT_EQ(components ? FRAP_N_FitRecovery(&o, 0) : PK_FitResponse(&o, 0), 0);
        EXPECT_DOUBLE_EQ(o.MaxActFactor, 3.0 * raise);
    }
    // Responses of 0 or less enter the fit as 0 and leave no NaN behind.
    o.siteComponents[0] = 1;
    activation(3.0);
    o.response[o.preCount + 3] = 0.0;
    o.response[o.preCount + 4] = -0.5;
    ASSERT_EQ(PK_FitResponse(&o, 0), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(o.fitDone, 1);
    EXPECT_EQ(text().find("nan"), std::string::npos);
}

// With AutoRun an error ends the process with 255 after its message.
TEST_F(Run, AutoRunErrorExitsWith255) {
    write_disc_series(input(), 3, 10, 0.2, truth);
    for (const auto& [option, value, message] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"-Input", dir_.file("missing.lv"), "Unable to open input file"},
             {"-Output", dir_.file("missing/out"), "Unable to open output file"}}) {
        SCOPED_TRACE(option);
        pktest::close_streams();
        pkengine::release_run_buffers(&r_.o);
        pkengine::release_names_and_series(&r_.o);
        PK_InitOptions(&r_.o);
        setup({"-Model", "2", "-SiteType", "0", option, value});
        // setup() clears AutoRun after parsing, so it is switched on again here; otherwise the
        // error would return and the process would not exit.
        r_.o.AutoRun = 1;
        // The call runs in a child process, so the exit does not end the test program and the
        // record here stays unchanged. The message is matched as a regular expression against the
        // child's stderr, so special characters in it would need escaping.
        EXPECT_EXIT(PK_AnalyzeAllSites(&r_.o), testing::ExitedWithCode(255), message);
    }
}

}  // namespace

namespace {

// The activation and recovery curves: two pre-event points at 1, the
// Part's time grid, the models after the event; fewer than 4 points warn.
TEST_F(Fit, ActivationAndRecoveryCurvesFollowTheirModels) {
    double *x = nullptr, *y = nullptr;
    const double D[2] = {0.1, 0.02}, f[2] = {0.5, 0.3};
    const double A0 = 3.0, M = 4.0, F0 = 0.45;
    r_.o.Verbose = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(PA_iGenModelRecoveryData(&r_.o, D, f, 1, 3, &x, &y, 0.5, 0.5, A0, M, -2, 10), 1);
    // Eight points are enough, so this call gets past the count and is refused for the null
    // pointer alone.
    EXPECT_EQ(PA_iGenModelRecoveryData(&r_.o, D, f, 1, 8, nullptr, &y, 0.5, 0.5, A0, M, -2, 10), 1);
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_NE(messages.find("PA_iGenModelRecoveryData: at least 4 data points are required.\n"),
              std::string::npos);
    EXPECT_NE(messages.find("PA_iGenModelRecoveryData: invalid data pointers.\n"),
              std::string::npos);
    for (const int N : {1, 2}) {
        SCOPED_TRACE(N);
        // A start of -0.5 and an end of 12 over 14 points: steps of 1 s.
        ASSERT_EQ(PA_iGenModelRecoveryData(&r_.o, D, f, N, 14, &x, &y, 0.5, 0.5, A0, M, -0.5, 12),
                  0);
        EXPECT_EQ(x[0], -0.5);
        EXPECT_EQ(x[1], -1e-5);
        EXPECT_EQ(y[0], 1.0);
        EXPECT_EQ(y[1], 1.0);
        // Must be derived as the generator does it, with the same 5e-5, since the values below are
        // compared to within a few units in the last place.
        const double K = FRAP_KFromFraction(PA_ActivationTransform(1, A0, M), 5e-5);
        for (int i = 2; i < 14; ++i) {
            // The step is 12 / (14 - 2) = 1 s; as in the recovery grid, the end at 12 is not
            // reached and the last point is 11.
            EXPECT_DOUBLE_EQ(x[i], (i - 2) * 1.0);
            double want;
            if (N == 1)
                PA_EvalActivation(0.5, 0.5, D[0], f[0], A0, K, M, x[i], &want);
            else
                PA_N_EvalActivation(D, f, N, 0.5, 0.5, A0, K, M, x[i], &want);
            EXPECT_DOUBLE_EQ(y[i], want) << i;
        }
        // Freed before the next generator stores new arrays in the same two pointers.
        std::free(x);
        std::free(y);
        ASSERT_EQ(FRAP_iGenModelRecoveryData(&r_.o, D, f, N, 14, &x, &y, 0.5, 0.5, F0, -0.5, 12),
                  0);
        const double KF = FRAP_KFromFraction(F0, 5e-5);
        for (int i = 2; i < 14; ++i) {
            double want;
            if (N == 1)
                FRAP_EvalRecovery(0.5, 0.5, D[0], f[0], F0, KF, x[i], &want);
            else
                FRAP_N_EvalRecovery(D, f, N, 0.5, 0.5, F0, KF, x[i], &want);
            EXPECT_DOUBLE_EQ(y[i], want) << i;
        }
        std::free(x);
        std::free(y);
    }
}

}  // namespace

namespace {

// A half-time that stays before 1e-8 on the shifted axis fails every
// attempt: the site reports the defaults with a warning, not the values
// of the site fitted before it.
TEST_F(Fit, NeverConvergingLogisticReportsTheResetValues) {
    PKAnalysisOptions& o = r_.o;
    o.siteModel[0] = o.siteModel[1] = 7;
    // Evaluates the model on the shifted axis, time + 100, so half is given on that axis too: 104
    // with shift 0 puts the half-time 4 s after the event. It rewrites the times as well as the
    // responses, so both calls start from a complete series.
    auto step = [&](double shift, double half) {
        for (int t = 0; t < o.nt; ++t) {
            o.times[t] = (t - o.preCount) * 0.5 + shift;
            double v;
            const double a[4] = {1.0, 0.5, 2.0, half};
            LGC_Model(o.times[t] + 100, a, &v);
            o.response[t] = v;
        }
    };
    testing::internal::CaptureStderr();
    step(0, 104);
    ASSERT_EQ(LGC_FitResponse(&o, 0), 0);
    // Makes sure the first site leaves a fitted half-time behind, which the second site's report
    // must not repeat.
    ASSERT_GT(o.lgcHalfTime, 1.0);
    o.Verbose = 1;
    step(-150, -45);  // every time point lies 50 s or more before 0 on the shifted axis
    ASSERT_EQ(LGC_FitResponse(&o, 1), 0);
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_NE(messages.find("Logistic fit of site 2 did not converge.\n"), std::string::npos)
        << messages;
    PKAnalysisOptions defaults{};
    PK_InitOptions(&defaults);
    EXPECT_EQ(o.lgcHalfTime, defaults.lgcHalfTime);
    EXPECT_EQ(o.lgcBase, defaults.lgcBase);
    EXPECT_EQ(o.lgcRate1, defaults.lgcRate1);
    const std::string report = text();
    const size_t second = report.find("Measurement Site:\t     2");
    ASSERT_NE(second, std::string::npos);
    char half[64];
    // Formatted from the defaults, so the expected line follows if the default half-time changes.
    // The search starts at the second site's section, where the first site's values cannot match.
    std::snprintf(half, sizeof half, "Half-time:\t%11.4f\tsecs\n", defaults.lgcHalfTime);
    EXPECT_NE(report.find(half, second), std::string::npos) << report.substr(second, 400);
}

}  // namespace
