// The results file and its report sections against an independent Python
// rendering of the same record, in the three forms.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "pk_test_support.hpp"
#include "pkengine/pk_models.h"
#include "pkengine/pk_results.h"

namespace {

// The build has to define PK_REPORT_REFERENCE as a string, the path of the script that
// Report::reference() hands to the Python interpreter.
const char* const kReportReference = PK_REPORT_REFERENCE;

std::string text_of(const std::string& path) {
    return ct_test::read_file(path);
}

// The date lines of the header and the finish line become "DATE".
std::string mask_dates(const std::string& text) {
    // The pattern has the shape of a ctime() line: weekday, month, day padded with a blank, eight
    // characters of time, year and newline. The newline is part of the match, so a date in the
    // middle of a line stays as it is and the replacement has to put the newline back. Static, so
    // the expression is compiled once.
    static const std::regex date(
        "(Mon|Tue|Wed|Thu|Fri|Sat|Sun) [A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} [0-9]{4}\n");
    return std::regex_replace(text, date, "DATE\n");
}

// The first line where the two texts differ, for the failure message.
std::string first_difference(const std::string& got, const std::string& want) {
    // Meant for texts already known to differ. getline drops the newlines, so two texts that
    // differ only in a missing last newline run out together and get the message about it; equal
    // texts would get it too.
    std::istringstream a(got), b(want);
    std::string la, lb;
    for (int n = 1;; ++n) {
        // Both streams are read before any test, which keeps them on the same line number.
        const bool ha = bool(std::getline(a, la)), hb = bool(std::getline(b, lb));
        if (!ha && !hb) return "texts differ only in their last newline";
        // Comparing the strings is not enough: an extra blank line at the end of one text equals
        // the empty string that the exhausted other one leaves, and only ha != hb tells them
        // apart.
        if (la != lb || ha != hb)
            return "line " + std::to_string(n) + ":\n  got  [" + la + "]\n  want [" + lb + "]";
    }
}

// Checks the writers without running a fit. SetUp() fills the record by hand and write_record()
// dumps it to record.txt; reference() lets the script render that dump into expect_N.txt and
// head_N.txt in the same folder, and write_all() produces the engine's text to hold against them.
// A field that a writer prints must therefore be set before the dump and be listed in it.
class Report : public testing::Test {
  protected:
    void SetUp() override {
        PKAnalysisOptions& o = r_.o;
        // The counts must agree with each other and with the arrays below: 3 + 6 = 9 points, the
        // last at index 8. The two arrays are read up to nt, so a larger nt needs more values in
        // both.
        o.nt = 9;
        o.preCount = 3;
        o.postCount = 6;
        o.lastIndex = 8;
        o.NumSites = 1;
        o.NumExtraSites = 1;
        o.totalSites = 2;
        // The first three times lie before the event and the fourth is 0, which matches preCount =
        // 3.
        const double times[] = {-1.0, -0.6, -0.2, 0.0, 0.5, 1.25, 2.5, 4.0, 6.5};
        const double response[] = {1.0, 0.98, 1.031, 0.45, 0.553, 0.6218, 0.7, 0.7412, 0.768};
        // These arrays must exist with nt elements before the loop further down stores through
        // them. They belong to the record, whose destructor passes it to the release functions.
        pkengine::fresh_doubles(&o.times, o.nt, 0);
        pkengine::fresh_doubles(&o.response, o.nt, 0);
        pkengine::fresh_doubles(&o.responseSigma, o.nt, 0.001);
        for (double** a : {&o.profileDepth, &o.profileBase, &o.profileAngle, &o.profileMerit,
                           &o.profileRadiusX, &o.profileRadiusY, &o.shiftX, &o.shiftY})
            pkengine::fresh_doubles(a, o.nt, 0);
        for (int s = 0; s < 2; ++s) {
            pkengine::fresh_doubles(&o.siteX[s], o.nt, 0);
            pkengine::fresh_doubles(&o.siteY[s], o.nt, 0);
        }
        for (int t = 0; t < o.nt; ++t) {
            o.times[t] = times[t];
            o.response[t] = response[t];
            // Site 0 drifts from (6.40, 7.25) to (6.48, 7.09) while site 1 stands still, so a
            // writer that took the wrong time index or the wrong site would print another
            // position. The closing table is expected to show 6.4000 7.2500, the values at index
            // 0.
            o.siteX[0][t] = 6.4 + 0.01 * t;
            o.siteY[0][t] = 7.25 - 0.02 * t;
            o.siteX[1][t] = 2.0;
            o.siteY[1][t] = 3.5;
            o.profileDepth[t] = response[t] - 1.0;
            o.profileBase[t] = 1.0 + 0.001 * t;
            o.profileAngle[t] = 0.1 * t;
            o.profileMerit[t] = 12.5 + t;
            o.profileRadiusX[t] = 1.5 + 0.01 * t;
            o.profileRadiusY[t] = 1.2 - 0.01 * t;
            o.shiftX[t] = 0.002 * t;
        }
        o.siteReference[0] = 812.5;
        o.siteReference[1] = 640.25;
        o.siteKind[0] = 0;
        o.siteKind[1] = 3;
        o.siteComponents[0] = 2;
        o.BeamRadiusX = 0.6;
        o.BeamRadiusY = 0.45;
        o.postBleachFraction = 0.45;
        // Derived from the same 0.45 as postBleachFraction; the two have to be changed together or
        // the record contradicts itself.
        o.bleachK = FRAP_KFromFraction(0.45, 5e-5);
        o.halfTimeRatio[0] = 0.8125;
        o.mobileFraction[0] = 0.7;
        o.mobileFraction[1] = 0.2;
        o.timeConstant[0] = 1.2;
        o.timeConstant[1] = 4.8;
        o.halfTime[0] = 1.1;
        o.halfTime[1] = 3.9;
        // Consistent with the radii and time constants above as BeamRadiusX * BeamRadiusY / (4 *
        // timeConstant): 0.27 / 4.8 = 0.05625 and 0.27 / 19.2 = 0.0140625.
        o.diffusionCoeff[0] = 0.05625;
        o.diffusionCoeff[1] = 0.0140625;
        o.fitMerit = 12.3456;
        const double fit_errors[4] = {0.0123, 0.0051, -0.0022, 0.0127};
        const double lgc_errors[4] = {0.004, 0.002, 0.0005, 0.003};
        for (int k = 0; k < 4; ++k) {
            o.fitErrors[k] = fit_errors[k];
            o.lgcErrors[k] = lgc_errors[k];
        }
        // The final values follow from 1 + (activationAtT0 - 1) * (1 - activatedFraction): 1 + 1.6
        // * 0.3 = 1.48 and 1 + 1.6 * 0.8 = 2.28.
        o.activationAtT0 = 2.6;
        o.activationFinal[0] = 1.48;
        o.activationFinal[1] = 2.28;
        o.activatedFraction[0] = 0.7;
        o.activatedFraction[1] = 0.2;
        o.MaxActFactor = 4.0;
        // A falling logistic step: R2 < 0 reports base + R1/R2 first.
        o.lgcBase = 0.9;
        o.lgcRate1 = 0.05;
        o.lgcRate2 = -0.2;
        o.lgcHalfTime = 2.0;
        o.lgcMerit = 3.25;
        const double stats[10] = {1.35, 0.02, 1.52, 0.03, 1.18, 0.01, 1.5, 1.2, 0.35, 0.05};
        for (int k = 0; k < 10; ++k) o.profileStats[k] = stats[k];
        o.ROISampling = 2;
        o.T0_Offset = 100.0;
        o.PostEventCorrFactor = 1.0;
        o.Bias = 50;
        o.Bkg = 3.5;
        o.Photosensor = 1;
        o.NormToMean = 0;
        // The name fields are plain char pointers, so each gets its own heap copy; the strings
        // returned by dir_.file() are gone at the end of the statement.
        o.Input = strdup("7");
        o.inputFileName = strdup(dir_.file("series.lv").c_str());
        o.Output = strdup(dir_.file("out.lv").c_str());
        o.Log = strdup(dir_.file("results.txt").c_str());
        // Has to come last, since it takes a snapshot: what a test changes in the record
        // afterwards does not reach the script.
        write_record();
    }

    void write_record() {
        const PKAnalysisOptions& o = r_.o;
        std::ofstream out(dir_.file("record.txt"));
        // Seventeen significant digits bring a double back exactly, so both renderings start from
        // the same bits and can only differ in their formatting.
        out.precision(17);
        // An array line is the name, the values and a blank before the newline. A scalar line has
        // no such blank, so even an array of one element would look different.
        auto array = [&](const char* name, const double* v, int n) {
            out << name;
            for (int i = 0; i < n; ++i) out << ' ' << v[i];
            out << " \n";
        };
        for (const auto& [name, v] : std::vector<std::pair<const char*, double>>{
                 {"nt", o.nt},
                 {"preCount", o.preCount},
                 {"postCount", o.postCount},
                 {"lastIndex", o.lastIndex},
                 {"NumSites", o.NumSites},
                 {"totalSites", o.totalSites},
                 {"BeamRadiusX", o.BeamRadiusX},
                 {"BeamRadiusY", o.BeamRadiusY},
                 {"postBleachFraction", o.postBleachFraction},
                 {"bleachK", o.bleachK},
                 {"fitMerit", o.fitMerit},
                 {"activationAtT0", o.activationAtT0},
                 {"MaxActFactor", o.MaxActFactor},
                 {"lgcBase", o.lgcBase},
                 {"lgcRate1", o.lgcRate1},
                 {"lgcRate2", o.lgcRate2},
                 {"lgcHalfTime", o.lgcHalfTime},
                 {"lgcMerit", o.lgcMerit},
                 {"ROISampling", o.ROISampling},
                 {"T0_Offset", o.T0_Offset},
                 {"PostEventCorrFactor", o.PostEventCorrFactor},
                 {"Bias", o.Bias},
                 {"Bkg", o.Bkg},
                 {"Photosensor", o.Photosensor},
                 {"NormToMean", o.NormToMean},
                 {"curvePoints", o.curvePoints},
                 {"Elliptic", o.Elliptic}})
            out << name << ' ' << v << '\n';
        array("times", o.times, o.nt);
        array("response", o.response, o.nt);
        for (int s = 0; s < 2; ++s) {
            // The temporary string lives until the call has returned, which is long enough because
            // the lambda only prints the name.
            array(("siteX" + std::to_string(s)).c_str(), o.siteX[s], o.nt);
            array(("siteY" + std::to_string(s)).c_str(), o.siteY[s], o.nt);
        }
        array("siteReference", o.siteReference, 2);
        array("halfTimeRatio", o.halfTimeRatio, 2);
        array("mobileFraction", o.mobileFraction, 2);
        array("timeConstant", o.timeConstant, 2);
        array("halfTime", o.halfTime, 2);
        array("diffusionCoeff", o.diffusionCoeff, 2);
        array("fitErrors", o.fitErrors, 4);
        array("lgcErrors", o.lgcErrors, 4);
        array("activationFinal", o.activationFinal, 2);
        array("activatedFraction", o.activatedFraction, 2);
        array("profileStats", o.profileStats, 10);
        array("profileDepth", o.profileDepth, o.nt);
        array("profileBase", o.profileBase, o.nt);
        array("profileAngle", o.profileAngle, o.nt);
        array("profileMerit", o.profileMerit, o.nt);
        array("profileRadiusX", o.profileRadiusX, o.nt);
        array("profileRadiusY", o.profileRadiusY, o.nt);
        array("shiftX", o.shiftX, o.nt);
        array("shiftY", o.shiftY, o.nt);
        // Text values carry a $ before their name, which tells them from the numeric lines.
        out << "$inputFileName " << o.inputFileName << "\n$Output " << o.Output << "\n$Log "
            << o.Log << '\n';
    }

    // Returns a bool, so it cannot use ASSERT_EQ, which needs a void function. The caller has to
    // assert on the result, as the expected files may not exist after a failure.
    bool reference() {
        const std::string log = dir_.file("reference.log");
        const int status = ct_test::run_program({"/usr/bin/python3", kReportReference, dir_.path()},
                                                log, std::chrono::seconds(60));
        EXPECT_EQ(status, 0) << text_of(log);
        return status == 0;
    }

    // Every writer in file order, in one form.
    std::string write_all(int type) {
        PKAnalysisOptions& o = r_.o;
        o.ResultType = type;
        // Must follow the assignment of ResultType, from which it derives the delimiter.
        PK_SetResultsDelimiter(&o);
        EXPECT_NE(PK_OpenResults(&o), nullptr);
        EXPECT_EQ(PK_WriteMeasurementInfo(&o), 0);
        EXPECT_EQ(PK_WriteSiteResponse(&o, 0), 0);
        // The fit writers refuse a site whose model is 0, and the logistic one takes only model 7,
        // so the model is set before each call. No fit has to run for this: the writers print what
        // the record holds.
        o.siteModel[0] = 2;
        EXPECT_EQ(FRAP_WriteResults(&o, 0), 0);
        o.siteModel[0] = 3;
        EXPECT_EQ(FRAP_N_WriteResults(&o, 0), 0);
        o.siteModel[0] = 1;
        EXPECT_EQ(PA_WriteResults(&o, 0), 0);
        o.siteModel[0] = 2;
        EXPECT_EQ(PA_WriteResults(&o, 0), 0);
        o.siteModel[0] = 1;
        EXPECT_EQ(PA_N_WriteResults(&o, 0), 0);
        o.siteModel[1] = 7;
        EXPECT_EQ(LGC_WriteResults(&o, 1), 0);
        EXPECT_EQ(GN_WriteProfileResults(&o, 0), 0);
        EXPECT_EQ(PK_CloseResults(&o), 0);
        // The close must clear the handle, because PK_OpenResults returns null while a file is
        // open and write_all() is called once per form on the same record. The text is read after
        // the close, when nothing is left in the stdio buffer.
        EXPECT_EQ(o.resultsFile, nullptr);
        return mask_dates(text_of(o.Log));
    }

    ct_test::WorkDir dir_{"pkreport"};
    pktest::Record r_;
};

TEST_F(Report, EveryWriterMatchesThePythonRenderingInAllThreeForms) {
    ASSERT_TRUE(reference());
    for (int type : {0, 1, 2}) {
        SCOPED_TRACE("results type " + std::to_string(type));
        const std::string got = write_all(type);
        const std::string want = text_of(dir_.file("expect_" + std::to_string(type) + ".txt"));
        ASSERT_FALSE(want.empty());
        // Compared as a bool so that a failure prints the first differing line and not both whole
        // reports.
        EXPECT_TRUE(got == want) << first_difference(got, want);
    }
    // The header of the other first-site kinds, log form.
    for (int kind : {1, 3, 4}) {
        SCOPED_TRACE("site kind " + std::to_string(kind));
        r_.o.ResultType = 0;
        PK_SetResultsDelimiter(&r_.o);
        r_.o.siteKind[0] = kind;
        ASSERT_NE(PK_OpenResults(&r_.o), nullptr);
        // Used in place of PK_CloseResults, which would add the closing table; only the header is
        // compared here. It must also let go of the file, or the open in the next round would
        // return null.
        ASSERT_TRUE(pkengine::publish_results(&r_.o, true));
        const std::string want = text_of(dir_.file("head_" + std::to_string(kind) + ".txt"));
        const std::string got = mask_dates(text_of(r_.o.Log));
        EXPECT_TRUE(got == want) << first_difference(got, want);
    }
}

TEST_F(Report, UnderlinesAndTheDelimitedHeadHaveNoUnderline) {
    const std::string log = write_all(0);
    // Each count is the length of its title with the colon: "Photoactivation Best-Fit Results:"
    // has 33 characters. The newline after the dashes in the search text makes the count exact,
    // not a minimum.
    for (const auto& [title, dashes] : std::vector<std::pair<std::string, int>>{
             {"FRAP Best-Fit Results - Single Component:", 41},
             {"FRAP Best-Fit Results - Multicomponent:", 39},
             {"Photoactivation Best-Fit Results:", 33},
             {"Photoactivation Best-Fit Results - Multicomponent:", 50},
             {"Logistic Compartment Best-Fit Results:", 38}})
        EXPECT_NE(log.find("\n\n" + title + "\n" + std::string(size_t(dashes), '-') + "\n  "),
                  std::string::npos)
            << title;
    EXPECT_NE(log.find("\n1 6.4000 7.2500 Auto\n2 2.0000 3.5000 Manual\n"), std::string::npos);
    const std::string tab = write_all(1);
    // rfind with position 0 matches only at the very start. The input line follows the title line
    // at once, so no underline can stand between them.
    EXPECT_EQ(tab.rfind("FRAP Results:               DATE\nInput Image:\t", 0), 0u) << tab;
    // Only the site-response title keeps its dashes in the delimited form; the
    // fit titles go straight on to their first row.
    EXPECT_NE(tab.find("\n\nSite Response Data:\n-------------------\n  Site:\t"),
              std::string::npos);
    for (const char* title :
         {"FRAP Best-Fit Results - Single Component:\nBleach Site:\t",
          "FRAP Best-Fit Results - Multicomponent:\nBleach Site:\t",
          "Photoactivation Best-Fit Results:\nActivation Site:\t",
          "Photoactivation Best-Fit Results - Multicomponent:\nActivation Site:\t",
          "Logistic Compartment Best-Fit Results:\nMeasurement Site:\t",
          "Gaussian Concentration Profile Best-Fit Results:\n  Model Shape:  \t"})
        EXPECT_NE(tab.find(title), std::string::npos) << title;
    // A falling logistic step: initial = base + R1/R2 = 0.65, final = base.
    EXPECT_NE(
        tab.find("Initial Fluorescence:\t     0.650\tX\nFinal   Fluorescence:\t     0.900\tX\n"),
        std::string::npos);
}

TEST_F(Report, SecondOpenWritesNothingAndWritersNeedAFile) {
    PKAnalysisOptions& o = r_.o;
    FILE* first = PK_OpenResults(&o);
    ASSERT_NE(first, nullptr);
    // A marker written through the first handle. Finding it later, directly before the closing
    // table, shows that the refused second open neither truncated nor replaced the file.
    std::fputs("kept\n", first);
    EXPECT_EQ(PK_OpenResults(&o), nullptr);
    EXPECT_EQ(o.resultsFile, first);
    PK_CloseResults(&o);
    EXPECT_NE(text_of(o.Log).find("kept\n\nNumber of Sites"), std::string::npos);
    // Both sites get valid models first, so the return value 1 from the writers below can only
    // come from the missing file.
    o.siteModel[0] = 2;
    o.siteModel[1] = 7;
    EXPECT_EQ(PK_WriteMeasurementInfo(&o), 1);
    EXPECT_EQ(PK_WriteSiteResponse(&o, 0), 1);
    EXPECT_EQ(FRAP_WriteResults(&o, 0), 1);
    EXPECT_EQ(LGC_WriteResults(&o, 1), 1);
    EXPECT_EQ(GN_WriteProfileResults(&o, 0), 1);
    EXPECT_EQ(PK_CloseResults(&o), 1);
    // The fit writers also refuse a site without a model, the logistic one
    // a site whose model is not 7.
    ASSERT_NE(PK_OpenResults(&o), nullptr);
    o.siteModel[0] = 0;
    EXPECT_EQ(FRAP_WriteResults(&o, 0), 1);
    EXPECT_EQ(PA_N_WriteResults(&o, 0), 1);
    o.siteModel[1] = 2;
    EXPECT_EQ(LGC_WriteResults(&o, 1), 1);
}

TEST_F(Report, InvalidTypeBecomesTheLogFormWithOneWarning) {
    PKAnalysisOptions& o = r_.o;
    o.ResultType = 7;
    o.AutoRun = 1;  // messages go to stderr unchanged
    testing::internal::CaptureStderr();
    // Returns 1 but also repairs the record: the type falls back to 0 and the delimiter to a
    // blank, so a caller can go on writing.
    EXPECT_EQ(PK_SetResultsDelimiter(&o), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: 7 is an invalid results file type.\n");
    EXPECT_EQ(o.ResultType, 0);
    EXPECT_EQ(o.delimiter, ' ');
}

TEST_F(Report, SiteResponseStatisticsAtTheirEdges) {
    PKAnalysisOptions& o = r_.o;
    o.ResultType = 1;
    PK_SetResultsDelimiter(&o);
    // One pre-event point: deviation 0; L = 2 with npre 1: final over 1 and 2.
    o.preCount = 1;
    o.lastIndex = 2;
    ASSERT_NE(PK_OpenResults(&o), nullptr);
    ASSERT_EQ(PK_WriteSiteResponse(&o, 0), 0);
    PK_CloseResults(&o);
    const std::string text = text_of(o.Log);
    EXPECT_NE(text.find("Pre-event Statistics:\t   1.000000\t+/-\t 0.000000\t(fractional)\n"),
              std::string::npos)
        << text;
    // mean and sample deviation of 0.98 and 1.031
    char final[128];
    // The mean is 2.011 / 2 = 1.0055 and both values lie 0.0255 from it. The sample deviation
    // divides the sum of squares by n - 1 = 1, which gives sqrt(2) * 0.0255, about 0.036062.
    std::snprintf(final, sizeof final, "Final     Statistics:\t%11.6f\t+/-\t%9.6f\t(fractional)\n",
                  (0.98 + 1.031) / 2, std::sqrt(2 * 0.0255 * 0.0255));
    EXPECT_NE(text.find(final), std::string::npos) << text;
    EXPECT_NE(text.find("Tn\tTs\tResponseF\tResponseI\n-1\t"), std::string::npos);
    // Rows 0 to L only, numbered from the event: -1, 0, 1.
    EXPECT_NE(text.find("\n0\t    -0.6000\t"), std::string::npos);
    EXPECT_NE(text.find("\n1\t    -0.2000\t"), std::string::npos);
    // The row number is the time index minus preCount, so index 3, the point at 0 s, would be row
    // 2. It lies beyond lastIndex = 2 and must be missing.
    EXPECT_EQ(text.find("\n2\t     0.0000\t"), std::string::npos);
}

}  // namespace
