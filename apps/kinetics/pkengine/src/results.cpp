// The results file: header, measurement block, site-response section,
// closing table and the best-fit report sections.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "pk_internal.hpp"
#include "pkengine/pk_models.h"
#include "pkengine/pk_results.h"
#include "report_format.hpp"

namespace {

using pkengine::Row;
using pkengine::write_line;
using pkengine::write_rows;

// The 24-character local date and time with its newline.
std::string date_text() {
    const std::time_t now = std::time(nullptr);
    // ctime_r writes 26 bytes including the terminator; the empty initial value is what remains if
    // it fails without writing.
    char text[64] = "";
    ctime_r(&now, text);
    return text;
}

// The per-site arrays hold PK_MAX_SITES entries, so an index passes here before it is used on
// them.
bool valid_site(int site) {
    return site >= 0 && site < PK_MAX_SITES;
}

// Reads a missing array as zeros; the index itself is not checked.
double at(const double* values, int i) {
    return values ? values[i] : 0.0;
}

// Position of a site at time t (0 without a track).
double site_x(const PKAnalysisOptions* o, int site, int t) {
    return valid_site(site) && o->siteX[site] && t >= 0 && t < o->nt ? o->siteX[site][t] : 0.0;
}
double site_y(const PKAnalysisOptions* o, int site, int t) {
    return valid_site(site) && o->siteY[site] && t >= 0 && t < o->nt ? o->siteY[site][t] : 0.0;
}

// Last index that can be printed, or -1 without times or responses, so that loops up to it do not
// run and need no null test of their own.
int last_index(const PKAnalysisOptions* o) {
    return std::min(o->lastIndex, o->times && o->response ? o->nt - 1 : -1);
}

// The defaults double as the result for an empty range.
struct Stats {
    double mean = 0, deviation = 0;
};

// Mean and sample deviation of the responses first..last (deviation 0 for
// fewer than two points, both 0 for none).
Stats response_stats(const PKAnalysisOptions* o, int first, int last) {
    Stats s;
    if (!o->response) return s;
    // The bounds are cut to the data first, so a caller may pass a range that starts below 0 or
    // runs past the end.
    first = std::max(first, 0);
    last = std::min(last, o->nt - 1);
    const int count = last - first + 1;
    if (count < 1) return s;
    double sum = 0;
    for (int i = first; i <= last; ++i) sum += o->response[i];
    s.mean = sum / count;
    if (count < 2) return s;
    double sq = 0;
    // Divided by count - 1 below: responses 0.9, 1.0 and 1.1 give a mean of 1.0, a sum of 0.02 and
    // a deviation of sqrt(0.02 / 2) = 0.1.
    for (int i = first; i <= last; ++i) sq += (o->response[i] - s.mean) * (o->response[i] - s.mean);
    s.deviation = std::sqrt(sq / (count - 1));
    return s;
}

// With preCount 0 the range ends at -1 and both figures are 0.
Stats pre_stats(const PKAnalysisOptions* o) {
    return response_stats(o, 0, o->preCount - 1);
}

// The text must hold a newline, since its position sets the length of the underline; without one,
// find returns npos, which is no usable length.
void title(const PKAnalysisOptions* o, const char* text) {
    write_line(o, "\n\n%s", {text});
    if (o->ResultType == 0) {
        // "Photoactivation Best-Fit Results:" has its newline at index 33 and gets 33 dashes.
        const std::string dashes(std::string(text).find('\n'), '-');
        write_line(o, "%s\n", {dashes.c_str()});
    }
}

// Closes a section and flushes, so a finished section is on its way to disk even if the run stops
// later. The file must be open, which the writers check on entry.
void trailer(const PKAnalysisOptions* o, const char* format, int site) {
    write_line(o, format, {site + 1});
    // The temporary string lives until the end of this statement, long enough for write_line to
    // read the pointer.
    write_line(o, "%s\n", {std::string(71, '-').c_str()});
    std::fflush(o->resultsFile);
}

// Tn, time, model, model I0, response, response I0 for every time index,
// with `extra` columns (values times I0) after post-event rows.
template <typename Model, typename Extra>
void measurements(const PKAnalysisOptions* o, double i0, bool model_before_event, Model model,
                  Extra extra) {
    // With no data this is -1 and the table stays empty.
    const int last = last_index(o);
    for (int i = 0; i <= last; ++i) {
        const double t = o->times[i];
        const bool post = i >= o->preCount;
        // The recovery and activation models start at the event, so earlier rows show the
        // normalised level 1; the logistic section asks for its model over the whole range.
        const double m = post || model_before_event ? model(t) : 1.0;
        // No newline yet, so that extra can append its columns to the same row. Rows are numbered
        // from the event: with preCount 3 they run -3, -2, -1, 0 and on.
        write_line(o, "%d%c%11.4f%c%10.3f%c%10.3f%c%10.3f%c%10.3f",
                   {i - o->preCount, t, m, m * i0, o->response[i], o->response[i] * i0});
        if (post) extra(t);
        write_line(o, "\n");
    }
}

// The model table of the recovery and activation sections.
template <typename Model, typename Extra>
void model_curve(const PKAnalysisOptions* o, double i0, double half_time, Model model,
                 Extra extra) {
    // Numbered one lower than in the measurement table, which leaves -1 for the row just before
    // the event: with preCount 3 these are -4, -3 and -2.
    for (int i = 0; i < o->preCount && o->times; ++i)
        write_line(o, "%d%c%11.4f%c%10.3f%c%10.3f\n", {i - o->preCount - 1, o->times[i], 1.0, i0});
    // A level of 1 right before time zero makes the curve drop or rise steeply at the event
    // instead of sloping from the last pre-event point.
    write_line(o, "%d%c%11.4f%c%10.3f%c%10.3f\n", {-1, -0.0001, 1.0, i0});
    const int n = o->curvePoints;
    // Guards the loops below: a half-time of zero would make the steps zero and the loops would
    // stand still or print nothing useful, and one that is not a number fails the test too.
    if (n < 3 || !(half_time > 0)) return;
    int row = 0;
    // Shared by both stretches, so the row number runs on across them.
    auto emit = [&](double t) {
        const double m = model(t);
        write_line(o, "%d%c%11.4f%c%10.3f%c%10.3f", {row++, t, m, m * i0});
        extra(t);
        write_line(o, "\n");
    };
    // Samples the early, steep part finely and the tail coarsely. With half-time 2 and n = 4, mid
    // is 3 and end 36, the steps are 1 and 11, and the times are 0, 1, 2 and then 3, 14, 25.
    const double mid = 1.5 * half_time, end = 18.0 * half_time;
    const double step = mid / (n - 1), step2 = (end - mid) / (n - 1);
    for (double t = 0; t < mid; t += step) emit(t);
    // Starts at mid, which the first loop leaves out, so the time is not printed twice. The end
    // point itself is left out as well.
    for (double t = mid; t < end; t += step2) emit(t);
}

// Keeps the loops over mobileFraction, diffusionCoeff and the like to one or two entries, whatever
// the record holds.
int components(const PKAnalysisOptions* o, int site) {
    return std::clamp(o->siteComponents[site], 1, 2);
}

// Checks shared by the recovery and activation writers.
bool can_write_fit(const PKAnalysisOptions* o, int site) {
    // A site whose model is 0 has no fit to report. The order matters: the index is checked before
    // siteModel is read with it.
    return o->resultsFile && valid_site(site) && o->siteModel[site] != 0 && o->times && o->response;
}

// The log and delimited formats of a row share one value list, so both must take the same values
// in the same order. The log ones here have a tab and no %c, so the delimiter does not show in
// them.
const char* const kLocationLog = "  Location (X,Y):      \t%8.1f, %8.1f um\n";
const char* const kBeamLog = "  Beam Radii (X,Y):    \t%10.3f, %10.3f um\n";
const char* const kBeamDelimited = "Beam Radii (XY):%c%10.3f%c%10.3f%cum\n";
const char* const kDiffusion2DLog = "  Diffusion Coeff (2D):\t%12.5f um2/sec\n";
const char* const kDiffusion2DDelimited = "Diffusion Coeff (2D):%c%12.5f%cum2/sec\n";
const char* const kDiffusion3DLog = "  Diffusion Coeff (3D):\t%11.4f um3/sec\n";
const char* const kDiffusion3DDelimited = "Diffusion Coeff (3D):%c%11.4f%cum3/sec\n";

// The closing block of a best-fit section: merit, errors and the pre-event
// statistics. `errors` holds absolute mean, deviation, mean, deviation.
struct FitQuality {
    double merit;
    const double* errors;
    // This text and the phase are built into format strings, so a percent sign in them would be
    // read as a conversion.
    const char* unit;    // of the fractional error rows
    const char* phase;   // in "Pre-<phase> Statistics"
    bool counts = true;  // the error rows in counts too
    // Applies to the log form only; the delimited form has a fixed format.
    const char* merit_log = "%10.3f";
    const char* pre_spread = "+/-";  // of the delimited fractional statistics
};

// Writes the block shared by the fit sections. The errors are fractions of the reference level,
// and multiplying by i0 turns them into counts: with i0 = 200, an error of 0.01 is printed as 2
// counts.
void write_fit_quality(const PKAnalysisOptions* o, double i0, const Stats& pre,
                       const FitQuality& q) {
    const double* e = q.errors;
    // These strings are named variables because the rows hold bare pointers into them, which must
    // stay valid until write_rows returns.
    const std::string unit = q.unit, pre_log = std::string("  Pre-") + q.phase + " Statistics:\t",
                      pre_delimited = std::string("Pre-") + q.phase + " Statistics:%c";
    const std::string merit_log = std::string("  Chi-squared:         \t") + q.merit_log + "\n";
    const std::string error_log = "  Avg Error:           \t%10.4f +/- %7.4f " + unit + "\n";
    const std::string error_delimited = "Avg Error:%c%10.4f%c+/-%c%7.4f%c" + unit + "\n";
    const std::string abs_log = "  Avg Abs Error:       \t%10.4f +/- %7.4f " + unit + "\n";
    const std::string abs_delimited = "Avg Abs Error:%c%10.4f%c+/-%c%7.4f%c" + unit + "\n";
    const std::string fraction_log = pre_log + "%11.6f +/- %9.6f (fractional)\n";
    const std::string fraction_delimited =
        pre_delimited + "%11.6f%c" + q.pre_spread + "%c%9.6f%c(fractional)\n";
    const std::string counts_log = pre_log + "%9.3f +/- %8.3f (counts)\n";
    const std::string counts_delimited = pre_delimited + "%9.3f%c+/-%c%8.3f%c(counts)\n";
    // The rows are built inside the call on purpose: the arrays behind their initializer lists end
    // with this statement, so the table cannot be stored in a variable first. The last row prints
    // i0 itself as the pre-event level, not the mean times i0.
    write_rows(o, {
                      {"\n", "\n", {}},
                      {merit_log.c_str(), "Chi-squared:%c%10.3f\n", {q.merit}},
                      {"  Avg Error:           \t%10.3f +/- %7.3f counts\n",
                       "Avg Error:%c%10.3f%c+/-%c%7.3f%ccounts\n",
                       {e[2] * i0, e[3] * i0},
                       q.counts},
                      {error_log.c_str(), error_delimited.c_str(), {e[2], e[3]}},
                      {"  Avg Abs Error:       \t%10.3f +/- %7.3f counts\n",
                       "Avg Abs Error:%c%10.3f%c+/-%c%7.3f%ccounts\n",
                       {e[0] * i0, e[1] * i0},
                       q.counts},
                      {abs_log.c_str(), abs_delimited.c_str(), {e[0], e[1]}},
                      {fraction_log.c_str(), fraction_delimited.c_str(), {pre.mean, pre.deviation}},
                      {counts_log.c_str(), counts_delimited.c_str(), {i0, pre.deviation * i0}},
                  });
}

// The measurement and model tables of a recovery or activation section:
// `measured` names the response columns, `columns` adds one ModelI_<c>
// column per component.
template <typename Model, typename Extra>
void write_fit_tables(const PKAnalysisOptions* o, double i0, const char* measured, int columns,
                      Model model, Extra extra) {
    // Ends both table headings. The number of columns named here must equal the number that extra
    // prints per row, or headings and values come apart.
    auto header_end = [o, columns] {
        for (int c = 0; c < columns; ++c) write_line(o, "%cModelI_%d", {c + 1});
        write_line(o, "\n");
    };
    write_line(o, "\n%s Measurements:\n\n", {measured});
    // The name is used twice, so "Recovery" gives the columns RecoveryF and RecoveryI, the
    // fraction and the counts.
    write_line(o, "Tn%cTs%cModelF%cModelI%c%sF%c%sI", {measured, measured});
    header_end();
    measurements(o, i0, false, model, extra);
    write_line(o, "\nRecovery Model:\n\n");
    write_line(o, "Tn%cTs%cModelF%cModelI");
    header_end();
    // The sampling follows the first component's half-time, also when the fit has two.
    model_curve(o, i0, o->halfTime[0], model, extra);
}

}  // namespace

namespace pkengine {

bool finish_results(PKAnalysisOptions* o) {
    if (o->Verbose)
        message(o, PK_MSG_INFO, "Closing PK analysis log file: %s\n", o->Log ? o->Log : "");
    // Without a file there is nothing to close, and PK_CloseResults tells this case from a failed
    // write by looking at resultsFile again.
    if (!o->resultsFile) return false;
    // Bounds the loop to the tracks that exist; the count printed below is the record's own
    // number.
    const int total = std::clamp(o->totalSites, 0, PK_MAX_SITES);
    write_line(o, "\nNumber of Sites%c%d\n", {o->totalSites});
    // Lists the position at time 0. Sites below NumSites are marked Auto and those after them
    // Manual.
    for (int s = 0; s < total; ++s)
        write_line(o, "%d%c%.4f%c%.4f%c%s\n",
                   {s + 1, site_x(o, s, 0), site_y(o, s, 0), s < o->NumSites ? "Auto" : "Manual"});
    const std::string date = date_text();
    write_line(o, "\nPK Analysis Finished%c%s", {date.c_str()});
    // The row writers ignore what fwrite returns, so this is where their failures surface: fflush
    // reports what was still buffered and ferror an earlier error.
    if (std::fflush(o->resultsFile) == 0 && !std::ferror(o->resultsFile)) return true;
    message(o, PK_MSG_ERROR, "Unable to write results file (%s).\n", o->Log ? o->Log : "");
    return false;
}

bool publish_results(PKAnalysisOptions* o, bool publish) {
    if (!o->resultsFile) return false;
    FILE* file = o->resultsFile;
    // Cleared before the close, so that whatever the outcome, no later call writes to or closes
    // the same stream again.
    o->resultsFile = nullptr;
    std::string reason;
    if (pkengine::close_text_file(file, publish, &reason)) return true;
    // A failed removal goes unreported; only a file that was meant to be kept is worth a message.
    if (publish)
        message(o, PK_MSG_ERROR, "Unable to write results file (%s).\n%s\n", o->Log ? o->Log : "",
                reason.c_str());
    return false;
}

}  // namespace pkengine

extern "C" {

// Opens the file and writes its header. The returned pointer is the one kept in resultsFile, so it
// must be closed through PK_CloseResults and not by the caller. NULL means that the file was
// already open, that no name is set, or that opening failed; only the last gives a warning.
FILE* PK_OpenResults(PKAnalysisOptions* o) {
    if (o->resultsFile || !o->Log || !o->Log[0]) return nullptr;
    if (o->Verbose) pkengine::message(o, PK_MSG_INFO, "Opening PK analysis log file: %s\n", o->Log);
    std::string reason;
    o->resultsFile = pkengine::open_text_file(o->Log, &reason);
    if (!o->resultsFile) {
        pkengine::message(o, PK_MSG_WARNING, "Unable to open results file (%s).\n%s\n", o->Log,
                          reason.c_str());
        return nullptr;
    }
    const std::string date = date_text();
    // The first text takes the date, which brings its own newline, so the underline starts on a
    // new line.
    static const struct {
        const char* first;
        const char* underline;
    } kHeads[] = {{"FRAP Results:               %s", "=============\n\n"},
                  {"Activation Results:         %s", "===================\n\n"},
                  {"Compartmental Results:       %s", "===================\n\n"},
                  {"PK Analysis Results:               %s", "====================\n\n"}};
    // The heading follows the first site alone: kind 0, 1 and 3 have their own titles, and other
    // kinds take the general one in the last entry.
    const int kind = o->siteKind[0];
    const auto& head = kHeads[kind == 0 ? 0 : kind == 1 ? 1 : kind == 3 ? 2 : 3];
    write_line(o, head.first, {date.c_str()});
    if (o->ResultType == 0) write_line(o, "%s", {head.underline});
    // Falls back to Input when no separate file name was given or it is empty.
    const char* input = o->inputFileName && o->inputFileName[0] ? o->inputFileName : o->Input;
    write_rows(o, {
                      {"  Input Image:   \t%s\n", "Input Image:%c%s\n", {input}},
                      {"  Result Image:  \t%s\n", "Result Image:%c%s\n", {o->Output}},
                      {"  Result File:   \t%s\n", "Result File:%c%s\n", {o->Log}},
                  });
    // Puts the header out before the analysis starts, so the file shows which run it belongs to
    // even if that run ends early.
    std::fflush(o->resultsFile);
    return o->resultsFile;
}

// Summarises the timing and the corrections of the run. It returns 1 only when no results file is
// open; missing data is printed as zeros.
int PK_WriteMeasurementInfo(PKAnalysisOptions* o) {
    if (!o->resultsFile) return 1;
    const int first = o->preCount, last = last_index(o);
    // With no point after the event, first lies beyond last, and the value is printed as 0 instead
    // of being read from outside the range.
    const double r_first = first <= last ? at(o->response, first) : 0;
    const double t_first = first <= last ? at(o->times, first) : 0;
    const double r_last = last >= 0 ? at(o->response, last) : 0;
    const double t_last = last >= 0 ? at(o->times, last) : 0;
    write_line(o, "\nPK Measurement Information:\n");
    write_rows(
        o, {
               {"  First Measurement:   \t%11.4f %% at %10.4f secs\n",
                "First Measurement:%c%11.4f%% %cat%c%10.4f%csecs\n",
                {100.0 * r_first, t_first}},
               {"  Last  Measurement:   \t%11.4f %% at %10.4f secs\n",
                "Last Measurement:%c%11.4f%% %cat%c%10.4f%csecs\n",
                {100.0 * r_last, t_last}},
               {"  Experiment Duration: \t%11.4f secs\n",
                "Experiment Duration:%c%11.4f%csecs\n",
                {t_last - t_first}},
               {"  Num Pre-event  Pnts: \t%6d\n", "Num Pre-event Pnts:%c%6d\n", {o->preCount}},
               {"  Num Post-event Pnts: \t%6d\n", "Num Post-event Pnts:%c%6d\n", {o->postCount}},
               {"  Time Zero Offset:    \t%11.4f secs\n",
                "Time Zero Offset:%c%11.4f%csecs\n",
                {o->T0_Offset}},
               {"  Post-event Corr Fact:\t%11.4f X intensity factor\n",
                "Post-event Corr:%c%11.4f%cX factor\n",
                {o->PostEventCorrFactor}},
               {"  Image Bias:          \t%10.3f counts\n",
                "Image Bias:%c%10.3f%ccounts\n",
                {o->Bias}},
               {"  Background Intensity:\t%10.3f counts\n",
                "Background Intensity:%c%10.3f %ccounts\n",
                {o->Bkg}},
               {"  Photosensor Normalization:\t%s\n",
                "Photosensor Normalization:%c%s\n",
                {o->Photosensor ? "On" : "Off"}},
               {"  Mean Inten. Normalization:\t%s\n",
                "Mean Inten. Normalization:%c%s\n",
                {o->NormToMean ? "On" : "Off"}},
           });
    std::fflush(o->resultsFile);
    return 0;
}

// Writes the raw response of a site with no model, which needs only the open file and a valid
// index; without responses the table is empty and the statistics are 0.
int PK_WriteSiteResponse(PKAnalysisOptions* o, int site) {
    if (!o->resultsFile || !valid_site(site)) return 1;
    const int last = last_index(o);
    const Stats pre = pre_stats(o);
    // Uses the last five points but does not reach back before the event. With preCount 5, last =
    // 20 gives 16 to 20 and last = 7 gives 5 to 7; with no post-event point the range is empty and
    // both figures are 0.
    const Stats fin = response_stats(o, std::max(last - 4, o->preCount), last);
    // The level that stands for a response of 1; multiplying by it turns fractions into counts.
    const double i0 = o->siteReference[site];
    // Taken at the first post-event time point, where the spot is first visible to the profile
    // fit.
    const double x = site_x(o, site, o->preCount), y = site_y(o, site, o->preCount);
    write_line(o, "\n\nSite Response Data:\n-------------------\n");
    write_rows(o, {
                      {"  Site:                \t%6d\n", "  Site:%c%6d\n", {site + 1}},
                      {kLocationLog, "  Location (X,Y):%c%8.1f%c%8.1f%cum\n", {x, y}},
                      {"  Pre-event Statistics:\t%11.6f +/- %9.6f (fractional)\n",
                       "Pre-event Statistics:%c%11.6f%c+/-%c%9.6f%c(fractional)\n",
                       {pre.mean, pre.deviation}},
                      {"  Pre-event Statistics:\t%9.3f +/- %8.3f (counts)\n",
                       "Pre-event Statistics:%c%9.3f%c+/-%c%8.3f%c(counts)\n",
                       {i0, pre.deviation * i0}},
                      {"  Final     Statistics:\t%11.6f +/- %9.6f (fractional)\n",
                       "Final     Statistics:%c%11.6f%c+/-%c%9.6f%c(fractional)\n",
                       {fin.mean, fin.deviation}},
                      {"  Final     Statistics:\t%9.3f +/- %8.3f (counts)\n",
                       "Final     Statistics:%c%9.3f%c+/-%c%8.3f%c(counts)\n",
                       {fin.mean * i0, fin.deviation * i0}},
                  });
    write_line(o, "\nResponse Measurements:\n\n");
    write_line(o, "Tn%cTs%cResponseF%cResponseI\n");
    // An index up to last implies that times and response are present, so no further test is
    // needed.
    for (int i = 0; i <= last; ++i)
        write_line(o, "%d%c%11.4f%c%10.3f%c%10.3f\n",
                   {i - o->preCount, o->times[i], o->response[i], o->response[i] * i0});
    std::fflush(o->resultsFile);
    return 0;
}

// Keeps the file only if the closing lines and earlier writes succeeded; otherwise it is
// discarded, so no incomplete file takes the results name. Returns 0 only when the file was
// published.
int PK_CloseResults(PKAnalysisOptions* o) {
    if (!pkengine::finish_results(o)) {
        // No file was open, so there is nothing to discard.
        if (!o->resultsFile) return 1;
        pkengine::publish_results(o, false);
        return 1;
    }
    return pkengine::publish_results(o, true) ? 0 : 1;
}

// Writes the single-component recovery section from the fitted values in the record, so the fit of
// this site must be the latest one: apart from the reference, position and model, these fields are
// not kept per site.
int FRAP_WriteResults(PKAnalysisOptions* o, int site) {
    if (!can_write_fit(o, site)) return 1;
    const double i0 = o->siteReference[site], F0 = o->postBleachFraction, f = o->mobileFraction[0];
    const double x = site_x(o, site, o->preCount), y = site_y(o, site, o->preCount);
    // Time of the last point, used to express the experiment's length in half-times.
    const double t_last = o->times[last_index(o)];
    const Stats pre = pre_stats(o);
    // Order in the array: mean and deviation of the absolute error, then mean and deviation of the
    // signed one.
    const double* e = o->fitErrors;
    const int model = o->siteModel[site];
    title(o, "FRAP Best-Fit Results - Single Component:\n");
    // The final fraction is the level the recovery tends to, f (1 - F0) + F0: with f = 0.8 and F0
    // = 0.3 it is 0.86, printed as 86.000. The coefficient is printed as 2D for model 2 and as 3D
    // for model 6; other models get neither row.
    write_rows(
        o,
        {
            {"  Bleach Site:         \t%6d\n", "Bleach Site:%c%6d\n", {site + 1}},
            {kLocationLog, "Location (XY):%c%8.1f%c%8.1f%cum\n", {x, y}},
            {"  Post Bleach Fraction:\t%10.3f %% (Bleached Frac=%7.2f%%, K=%5.3f, B=%5.3f)\n",
             "Post Bleach Fraction:%c%10.3f%% %cBleached Frac%c%7.2f%% %cK%c%5.3f%cB%c%5.3f\n",
             {100.0 * F0, 100.0 * (1.0 - F0), o->bleachK, o->halfTimeRatio[0]}},
            {"  Mobile   Fraction:   \t%10.3f %%\n", "Mobile Fraction:%c%10.3f%c%%\n", {100.0 * f}},
            {"  Final    Fraction:   \t%10.3f %%\n",
             "Final Fraction:%c%10.3f%c%%\n",
             {100.0 * (f * (1.0 - F0) + F0)}},
            {kBeamLog, kBeamDelimited, {o->BeamRadiusX, o->BeamRadiusY}},
            {"  Time Constant:       \t%11.4f secs\n",
             "Time Constant:%c%11.4f%csecs\n",
             {o->timeConstant[0]}},
            {"  Half-time:           \t%11.4f secs (Expt. duration=%.2f half-times)\n",
             "Half-time:%c%11.4f%csecs%c%.2f\n",
             {o->halfTime[0], t_last / o->halfTime[0]}},
            {kDiffusion2DLog, kDiffusion2DDelimited, {o->diffusionCoeff[0]}, model == 2},
            {kDiffusion3DLog, kDiffusion3DDelimited, {o->diffusionCoeff[0]}, model == 6},
        });
    // The remaining members keep their defaults, so the error rows in counts are printed as well.
    write_fit_quality(o, i0, pre, {o->fitMerit, e, "fractional", "bleach"});
    // Evaluates the fitted curve anew from the record instead of using stored points, so the same
    // function serves the measured times and the finer model table.
    auto recovery = [o, F0, f](double t) {
        double v;
        FRAP_EvalRecovery(o->BeamRadiusX, o->BeamRadiusY, o->diffusionCoeff[0], f, F0, o->bleachK,
                          t, &v);
        return v;
    };
    // No component columns are named, so the extra function prints nothing.
    write_fit_tables(o, i0, "Recovery", 0, recovery, [](double) {});
    trailer(o, "Bleach Site%c%d\n", site);
    return 0;
}

// The form of FRAP_WriteResults for one or two components: the shared values come first, then a
// block per component, and the tables gain a column for each.
int FRAP_N_WriteResults(PKAnalysisOptions* o, int site) {
    if (!can_write_fit(o, site)) return 1;
    // Also the number of ModelI columns in the tables, so the headings and the rows are driven by
    // one value.
    const int N = components(o, site);
    const double i0 = o->siteReference[site], F0 = o->postBleachFraction;
    const double x = site_x(o, site, o->preCount), y = site_y(o, site, o->preCount);
    const double t_last = o->times[last_index(o)];
    const Stats pre = pre_stats(o);
    const double* e = o->fitErrors;
    title(o, "FRAP Best-Fit Results - Multicomponent:\n");
    write_rows(
        o, {
               {"  Bleach Site:         \t%6d\n", "Bleach Site:%c%6d\n", {site + 1}},
               {kLocationLog, "Location (XY):%c%8.1f%c%8.1f%cum\n", {x, y}},
               {kBeamLog, kBeamDelimited, {o->BeamRadiusX, o->BeamRadiusY}},
               {"  Post Bleach Fraction:\t%10.3f %% (Bleached Frac=%7.2f%%, K=%5.3f, B=%5.3f)\n",
                "Post Bleach Fraction:%c%10.3f%% %cBleached Frac%c%7.2f%% %cK%c%5.3f%cB%c%5.3f\n",
                {100.0 * F0, 100.0 * (1.0 - F0), o->bleachK, o->halfTimeRatio[0]}},
           });
    // The final fraction is worked out as if the component were alone, with the common F0. A run
    // of 60 seconds and a half-time of 12 prints as 5.00 half-times.
    for (int c = 0; c < N; ++c) {
        const double fc = o->mobileFraction[c];
        write_rows(o, {
                          {"  Component %d:\n", "Component%c%d:\n", {c + 1}},
                          {"    Mobile   Fraction:   \t%10.3f %%\n",
                           "Mobile Fraction:%c%10.3f%%\n",
                           {100.0 * fc}},
                          {"    Final    Fraction:   \t%10.3f %%\n",
                           "Final Fraction:%c%10.3f%%\n",
                           {100.0 * (fc * (1.0 - F0) + F0)}},
                          {"    Time Constant:       \t%11.4f secs\n",
                           "Time Constant:%c%11.4f%csecs\n",
                           {o->timeConstant[c]}},
                          {"    Half-time:           \t%11.4f secs (Expt. duration=%.2f "
                           "half-times)\n",
                           "Half-time:%c%11.4f%csecs%c%.2f\n",
                           {o->halfTime[c], t_last / o->halfTime[c]}},
                          {"    Diffusion Coeff (2D):\t%12.5f um2/sec\n",
                           "Diffusion Coeff (2D):%c%12.5f%cum2/sec\n",
                           {o->diffusionCoeff[c]}},
                      });
    }
    // The last two arguments repeat the default merit format and add a space after the sign in the
    // delimited fraction row.
    write_fit_quality(o, i0, pre, {o->fitMerit, e, "fractional", "bleach", true, "%10.3f", "+/- "});
    // The combined curve, evaluated from all N coefficients and fractions together.
    auto all = [o, N, F0](double t) {
        double v;
        FRAP_N_EvalRecovery(o->diffusionCoeff, o->mobileFraction, N, o->BeamRadiusX, o->BeamRadiusY,
                            F0, o->bleachK, t, &v);
        return v;
    };
    // Passing the address of entry c with a count of 1 evaluates that component by itself.
    auto each = [o, N, F0, i0](double t) {
        for (int c = 0; c < N; ++c) {
            double v;
            FRAP_N_EvalRecovery(&o->diffusionCoeff[c], &o->mobileFraction[c], 1, o->BeamRadiusX,
                                o->BeamRadiusY, F0, o->bleachK, t, &v);
            // The leading separator continues the row that measurements or model_curve has left
            // open; the value is in counts, as the ModelI headings say.
            write_line(o, "%c%10.3f", {v * i0});
        }
    };
    // The N given here and the loop in each must stay the same, or the component columns shift
    // against their headings.
    write_fit_tables(o, i0, "Recovery", N, all, each);
    trailer(o, "Bleach Site%c%d\n", site);
    return 0;
}

// The activation counterpart of FRAP_WriteResults: levels are factors relative to the pre-event
// intensity and are printed with an X, not as percentages.
int PA_WriteResults(PKAnalysisOptions* o, int site) {
    if (!can_write_fit(o, site)) return 1;
    const double i0 = o->siteReference[site], A0 = o->activationAtT0;
    const double x = site_x(o, site, o->preCount), y = site_y(o, site, o->preCount);
    const Stats pre = pre_stats(o);
    const double* e = o->fitErrors;
    const int model = o->siteModel[site];
    title(o, "Photoactivation Best-Fit Results:\n");
    // The 2D and 3D rows exclude each other through the model number, as in the recovery section.
    write_rows(o, {
                      {"  Activation Site:     \t%6d\n", "Activation Site:%c%6d\n", {site + 1}},
                      {kLocationLog, "Location (XY):%c%8.1f%c%8.1f%cum\n", {x, y}},
                      {"  Initial Activation Factor:\t%10.3f X (K=%.3f, B=%.3f)\n",
                       "Initial Activation Factor:%c%10.3f%cK%c%.3f%cB%c%.3f\n",
                       {A0, o->bleachK, o->halfTimeRatio[0]}},
                      {"  Final Activation Factor:  \t%10.3f X\n",
                       "Final Activation Factor:%c%10.3f\n",
                       {o->activationFinal[0]}},
                      {"  Dispersed Fraction:       \t%10.3f\n",
                       "Dispersed Fraction:%c%10.3f\n",
                       {o->activatedFraction[0]}},
                      {kBeamLog, kBeamDelimited, {o->BeamRadiusX, o->BeamRadiusY}},
                      {"  Time Constant:       \t%11.4f secs\n",
                       "Time Constant:%c%11.4f%csecs\n",
                       {o->timeConstant[0]}},
                      {"  Half-time:           \t%11.4f secs\n",
                       "Half-time:%c%11.4f%csecs\n",
                       {o->halfTime[0]}},
                      {kDiffusion2DLog, kDiffusion2DDelimited, {o->diffusionCoeff[0]}, model == 2},
                      {kDiffusion3DLog, kDiffusion3DDelimited, {o->diffusionCoeff[0]}, model == 6},
                  });
    // The unit replaces "fractional" in the error rows only; the pre-event statistics keep that
    // word.
    write_fit_quality(o, i0, pre, {o->fitMerit, e, "X factor", "activation"});
    // The curve is drawn from mobileFraction and MaxActFactor, while the section above prints
    // activationFinal and activatedFraction, so a change to one set does not show in the other.
    auto activation = [o, A0](double t) {
        double v;
        PA_EvalActivation(o->BeamRadiusX, o->BeamRadiusY, o->diffusionCoeff[0],
                          o->mobileFraction[0], A0, o->bleachK, o->MaxActFactor, t, &v);
        return v;
    };
    write_fit_tables(o, i0, "Activation", 0, activation, [](double) {});
    trailer(o, "Activation Site%c%d\n", site);
    return 0;
}

// The multicomponent activation section. Unlike FRAP_N_WriteResults, it prints the combined curve
// only and adds no columns per component.
int PA_N_WriteResults(PKAnalysisOptions* o, int site) {
    if (!can_write_fit(o, site)) return 1;
    const int N = components(o, site);
    const double i0 = o->siteReference[site], A0 = o->activationAtT0;
    const double x = site_x(o, site, o->preCount), y = site_y(o, site, o->preCount);
    const Stats pre = pre_stats(o);
    const double* e = o->fitErrors;
    const int model = o->siteModel[site];
    title(o, "Photoactivation Best-Fit Results - Multicomponent:\n");
    write_rows(o, {
                      {"  Activation Site:     \t%6d\n", "Activation Site:%c%6d\n", {site + 1}},
                      {kLocationLog, "Location (XY):%c%8.1f%c%8.1f%cum\n", {x, y}},
                      {kBeamLog, kBeamDelimited, {o->BeamRadiusX, o->BeamRadiusY}},
                      {"  Initial Activation Factor:\t%10.3f X (K=%.3f, B=%.3f)\n",
                       "Initial Activation Factor:%c%10.3f%cK%c%.3f%cB%c%.3f\n",
                       {A0, o->bleachK, o->halfTimeRatio[0]}},
                  });
    // A component's coefficient appears only for model 2; there is no 3D row here.
    for (int c = 0; c < N; ++c)
        write_rows(o, {
                          {"  Component %d:\n", "Component%c%d:\n", {c + 1}},
                          {"    Final Activation Factor:  \t%10.3f X\n",
                           "Final Activation Factor:%c%10.3f\n",
                           {o->activationFinal[c]}},
                          {"    Dispersed Fraction:       \t%10.3f\n",
                           "Dispersed Fraction:%c%10.3f\n",
                           {o->activatedFraction[c]}},
                          {"    Time Constant:            \t%11.4f secs\n",
                           "Time Constant:%c%11.4f%csecs\n",
                           {o->timeConstant[c]}},
                          {"    Half-time:                \t%11.4f secs\n",
                           "Half-time:%c%11.4f%csecs\n",
                           {o->halfTime[c]}},
                          {"    Diffusion Coeff (2D):     \t%12.5f um2/sec\n",
                           "Diffusion Coeff (2D):%c%12.5f%cum2/sec\n",
                           {o->diffusionCoeff[c]},
                           model == 2},
                      });
    // The merit gets four decimals in the log form; the delimited form keeps three.
    write_fit_quality(o, i0, pre, {o->fitMerit, e, "X factor", "activation", true, "%11.4f"});
    // Passes whole arrays and N, so the curve is that of the components together.
    auto activation = [o, N, A0](double t) {
        double v;
        PA_N_EvalActivation(o->diffusionCoeff, o->mobileFraction, N, o->BeamRadiusX, o->BeamRadiusY,
                            A0, o->bleachK, o->MaxActFactor, t, &v);
        return v;
    };
    write_fit_tables(o, i0, "Activation", 0, activation, [](double) {});
    trailer(o, "Activation Site%c%d\n", site);
    return 0;
}

// Writes the logistic section, which has its own merit and errors in the record and is written
// only for sites with model 7.
int LGC_WriteResults(PKAnalysisOptions* o, int site) {
    if (!o->resultsFile || !valid_site(site) || o->siteModel[site] != 7 || !o->times ||
        !o->response)
        return 1;
    const double i0 = o->siteReference[site];
    const double x = site_x(o, site, o->preCount), y = site_y(o, site, o->preCount);
    // Distance from the first site at the first post-event time; for the first site it is 0, and
    // offsets of 3 and 4 give 5.
    const double dx = x - site_x(o, 0, o->preCount), dy = y - site_y(o, 0, o->preCount);
    const int last = last_index(o);
    const double t_last = o->times[last];
    const double base = o->lgcBase, R1 = o->lgcRate1, R2 = o->lgcRate2, T = o->lgcHalfTime;
    // Decides which end of the curve the base is. With base 1, rates of 0.02 and 0.04 give 1 at
    // the start and 1 + 0.5 = 1.5 at the end; with both rates negative the ratio is again 0.5 and
    // the levels are 1.5 and then 1.
    const bool rising = R1 > 0 && R2 > 0;
    const double initial = rising ? base : base + R1 / R2, final = rising ? base + R1 / R2 : base;
    const Stats pre = pre_stats(o);
    const double* e = o->lgcErrors;
    title(o, "Logistic Compartment Best-Fit Results:\n");
    write_rows(
        o,
        {
            {"  Measurement Site:    \t%6d\n", "Measurement Site:%c%6d\n", {site + 1}},
            {kLocationLog, "Location (X,Y):%c%8.1f%c%8.1f%cum\n", {x, y}},
            {"  Distance from Site 1:\t%9.3f um\n",
             "Distance from Site 1:%c%9.3f%cum\n",
             {std::sqrt(dx * dx + dy * dy)}},
            {"  Half-time:           \t%11.4f secs (Expt. duration=%.2f half-times)\n",
             "Half-time:%c%11.4f%csecs\n",
             {T, t_last / T}},
            {"  Rate 1 (In):         \t%7.5e counts/sec\n",
             "Rate 1 (In):%c%7.5e%ccounts/sec\n",
             {R1}},
            {"  Rate 2 (Out):        \t%7.5e counts/sec\n",
             "Rate 2 (Out):%c%7.5e%ccounts/sec\n",
             {R2}},
            {"  Initial Fluorescence:\t%10.3f X\n",
             "Initial Fluorescence:%c%10.3f%cX\n",
             {initial}},
            {"  Final   Fluorescence:\t%10.3f X\n", "Final   Fluorescence:%c%10.3f%cX\n", {final}},
            {"  Initial Fluorescence:\t%10.3f (counts)\n",
             "Initial Fluorescence:%c%10.3f%c(counts)\n",
             {initial * i0}},
            {"  Final   Fluorescence:\t%10.3f (counts)\n",
             "Final   Fluorescence:%c%10.3f%c(counts)\n",
             {final * i0}},
        });
    // The last argument drops the two error rows in counts, leaving the fractional ones.
    write_fit_quality(o, i0, pre, {o->lgcMerit, e, "fractional", "event", false});
    auto logistic = [base, R1, R2, T](double t) {
        double v;
        LGC_EvalResponse(base, R1, R2, T, t, &v);
        return v;
    };
    // This section writes its own tables instead of calling write_fit_tables, because its model
    // also covers the time before the event and its curve starts at the first measurement.
    write_line(o, "\nResponse Measurements:\n\n");
    write_line(o, "Tn%cTs%cModelF%cModelI%cRecoveryF%cRecoveryI\n");
    // True asks for the model value in pre-event rows as well, where the other sections print 1.
    measurements(o, i0, true, logistic, [](double) {});
    write_line(o, "\nLogistic Response Model:\n\n");
    write_line(o, "Tn%cTs%cModelF%cModelI\n");
    const int n = o->curvePoints;
    if (n > 2) {
        const double start = o->times[0];
        // Without a positive half-time there is no scale for the curve, so it runs to twice the
        // last measured time.
        const double end = T > 0 ? 18.0 * T : 2.0 * t_last;
        // Keeps the step positive, without which t would not advance towards the end.
        if (end > start) {
            const double step = (end - start) / (n - 1);
            int row = 0;
            // The end point is left out: from -2 to 18 with n = 11 the step is 2 and ten rows run
            // from -2 to 16. The row limit caps the table should rounding in the repeated addition
            // let t fall short of the end.
            for (double t = start; t < end && row < n; t += step) {
                const double m = logistic(t);
                write_line(o, "%d%c%11.4f%c%10.3f%c%10.3f\n", {row++, t, m, m * i0});
            }
        }
    }
    trailer(o, "Site%c%d\n", site);
    return 0;
}

// Writes the profile table and its summary; PK_FitProfile calls it once the last time point of a
// site is done. The test of profileBase stands for the other profile arrays, which are read
// without one.
int GN_WriteProfileResults(PKAnalysisOptions* o, int site) {
    if (!o->resultsFile || !valid_site(site) || !o->times || !o->response || !o->profileBase)
        return 1;
    // Angles are held in radians and printed in degrees, so 1.5708 becomes 90.
    const double kDegrees = 180.0 / 3.141592654;
    write_line(o, "\n\nGaussian Concentration Profile Best-Fit Results:\n");
    if (o->ResultType == 0) write_line(o, "------------------------------------------------\n");
    write_line(o, "  Model Shape:  %c%s\n", {o->Elliptic ? "Elliptic" : "Symmetric"});
    write_line(o, "\n");
    write_line(o, "Tn%cTs%cRecovery%cPeak%cBase%csx%csy%cx0%cy0%cwx%cwy%crot%cXSQ\n");
    // Profiles are fitted from the event on, so the table starts there with row 0. The position
    // columns show the fitted centres, because the fit stores them in the site's track; missing
    // shift arrays print as 0. A row with zero radii and merit marks a time point whose fit was
    // not accepted.
    for (int t = o->preCount; t < o->nt; ++t)
        write_line(o,
                   "%3d%c%6.3f%c%6.3f%c%6.3f%c%6.3f%c%6.3f%c%6.3f%c%6.3f%c%6.3f%c%6.3f%c%6.3f%c%"
                   "6.3f%c%6.3f\n",
                   {t - o->preCount, o->times[t], o->response[t], o->profileDepth[t],
                    o->profileBase[t], at(o->shiftX, t), at(o->shiftY, t), site_x(o, site, t),
                    site_y(o, site, t), o->profileRadiusX[t], o->profileRadiusY[t],
                    o->profileAngle[t] * kDegrees, o->profileMerit[t]});
    write_line(o, "\nGaussian Concentration Best-Fit Information:\n");
    // Pairs of mean and deviation for the average, X and Y radius in 0 to 5, the two radii at T0
    // in 6 and 7, and the orientation's mean and deviation in 8 and 9, in radians.
    const double* s = o->profileStats;
    // The guard avoids reading index -1 when there are no time points.
    const double final_angle = o->nt > 0 ? o->profileAngle[o->nt - 1] * kDegrees : 0.0;
    // The log formats of this table contain %c too, so the delimiter appears in both forms, unlike
    // in the other sections.
    write_rows(o,
               {
                   {"  X Radius at T0:   \t%c%8.4f um\n", "X Radius at T0:%c%8.4f%cum\n", {s[6]}},
                   {"  Y Radius at T0:   \t%c%8.4f um\n", "Y Radius at T0:%c%8.4f%cum\n", {s[7]}},
                   {"  Size Ratio (X/Y): \t%c%8.4f\n", "Size Ratio (X/Y):%c%8.4f\n", {s[6] / s[7]}},
                   {"  ROI Sampling:     \t%c%3d pixels\n",
                    "ROI Sampling:%c%3d%cpixels\n",
                    {o->ROISampling}},
                   {"  Avg Radius:       \t%c%8.4f +/- %8.4f um\n",
                    "Avg Radius:%c%8.4f%c%8.4f%cum\n",
                    {s[0], s[1]}},
                   {"  X Avg Radius:     \t%c%8.4f +/- %8.4f um\n",
                    "X Avg Radius:%c%8.4f%c%8.4f%cum\n",
                    {s[2], s[3]}},
                   {"  Y Avg Radius:     \t%c%8.4f +/- %8.4f um\n",
                    "Y Avg Radius:%c%8.4f%c%8.4f%cum\n",
                    {s[4], s[5]}},
                   {"  Avg Orientation:  \t%c%8.4f +/- %8.4f deg\n",
                    "Avg Orientation:%c%8.4f%c%8.4f%cdeg\n",
                    {s[8] * kDegrees, s[9] * kDegrees}},
                   {"  Final Orientation:\t%c%8.4f deg\n",
                    "Final Orientation:%c%8.4f%cdeg\n",
                    {final_angle}},
               });
    std::fflush(o->resultsFile);
    return 0;
}

}  // extern "C"
