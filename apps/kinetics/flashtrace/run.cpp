// Do It: the engine site by site, each site's response and model curve in
// the "Flashtrace Response" graph with the fit summaries, and the snapshot.

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "flashtrace.hpp"
#include "formkit/formkit.h"
#include "response_graph.h"
#include "pkengine/pk_results.h"
#include "plot/jwcplot.h"

namespace {

using flashtrace::window;

PKAnalysisOptions& rec() {
    return gsPKA_Options;
}

void append(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
// One call adds at most 511 characters, since vsnprintf cuts longer output to fit the buffer and
// still ends it with a null. Longer summaries are therefore built from several calls.
void append(std::string& text, const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    text += buffer;
}

// The site's summary (empties the whole text for a model without one).
void summarise(std::string& text, int s, int total) {
    // Only the reference and the model are looked up by site. The fit values come from places
    // without a site index, so this must run after the site's own analysis and before the next
    // one.
    const PKAnalysisOptions& o = rec();
    // The prefix counts from 1 and pads to two places, so s = 0 of three sites gives "Site 1: ". A
    // single site gets no prefix, and its text begins with the values.
    if (total > 1) {
        if (s > 0) text += "\n";
        append(text, "Site%2d: ", s + 1);
    }
    const bool activation = o.siteKind[0] == 1;
    const char* label1 = activation ? "Fp(0)" : "Fb(0)";
    const char* label2 = activation ? "DF" : "MF";
    const double v1 = activation ? o.activationAtT0 : o.postBleachFraction;
    const double v2 = activation ? o.activatedFraction[0] : o.mobileFraction[0];
    const double I = o.siteReference[s], E = o.fitErrors[0];
    switch (o.siteModel[s]) {
        case 2:
            append(text, "%s=%5.2lf, %s=%5.2lf, T(1/2)=%6.2lf, D=%4.2e, I(-)=%7.1lf, E=%.4lf",
                   label1, v1, label2, v2, o.halfTime[0], o.diffusionCoeff[0], I, E);
            break;
        case 1:
            append(text, "%s=%5.2lf, %s=%5.2lf, T(1/2)=%6.2lf, I(-)=%7.1lf, E=%.4lf", label1, v1,
                   label2, v2, o.halfTime[0], I, E);
            break;
        case 3:
            append(text, "%s=%5.2lf, I(-)=%7.1lf, E=%.4lf", label1, v1, I, E);
            // The clamp keeps the index inside 0 and 1: a component count of 0 still gives one
            // line, and 3 gives two.
            for (int c = 0; c < std::clamp(o.siteComponents[s], 1, 2); ++c)
                append(text, "\n     Component %d: %s=%5.2lf, T(1/2)=%6.2lf, D=%4.2e", c + 1,
                       label2, activation ? o.activatedFraction[c] : o.mobileFraction[c],
                       o.halfTime[c], o.diffusionCoeff[c]);
            break;
        case 7:
            append(text, "B=%4.1f, r1=%5.3e, r2=%5.3e, T(1/2)=%6.2lf, I(-)=%7.1lf, E=%.4lf",
                   o.lgcBase, o.lgcRate1, o.lgcRate2, o.lgcHalfTime, I, o.lgcErrors[0]);
            break;
        default:
            text.clear();
    }
}

}  // namespace

void vGraphLabelCB(int, void* client, JWCLabelRequest* request) {
    // The client pointer is the record that draw_site hands over with this callback. The record is
    // global, so the pointer still holds when a point is picked after the run.
    const auto* o = static_cast<const PKAnalysisOptions*>(client);
    kinetics::label_point(request, o->times, o->response, o->preCount + o->postCount, o->preCount);
}

namespace {

// The site's model curve; false when the run must stop.
bool model_curve(int s, std::vector<float>& xy) {
    PKAnalysisOptions& o = rec();
    // Without a fit, or with model 0, xy stays empty and the result is still true: the site is
    // drawn without a curve and the run goes on.
    if (!o.fitDone || o.siteModel[s] == 0) return true;
    const int N = std::clamp(o.siteComponents[s], 1, 2);
    // 200 points for each component: one component gives 200 and two give 400.
    const int count = 200 * N;
    // Index of the last measured point, kept within the nt time points of the record: 5 points
    // before and 30 after the event give 34.
    const int last = std::min(o.preCount + o.postCount, o.nt) - 1;
    const double start = o.times[0];
    // The curve reaches at least ten half-times of the last component. With measurements up to 15
    // s, a half-time of 2 s extends it to 20 s, while one of 1 s leaves the end at 15 s.
    const double end = std::max(o.times[last], 10 * o.halfTime[N - 1]);
    double* x = nullptr;
    double* y = nullptr;
    int rc = 0;
    switch (o.siteKind[s]) {
        case 1:
            rc = PA_iGenModelRecoveryData(&o, o.diffusionCoeff, o.activatedFraction, N, count, &x,
                                          &y, o.BeamRadiusX, o.BeamRadiusY, o.activationAtT0,
                                          o.MaxActFactor, start, end);
            break;
        case 0:
            rc = FRAP_iGenModelRecoveryData(&o, o.diffusionCoeff, o.mobileFraction, N, count, &x,
                                            &y, o.BeamRadiusX, o.BeamRadiusY, o.postBleachFraction,
                                            start, end);
            break;
        case 3:
            rc = LGC_iGenModelRecoveryData(&o, count, &x, &y, o.lgcBase, o.lgcRate1, o.lgcRate2,
                                           o.lgcHalfTime, start, end);
            break;
        default:
            // Returning false ends the whole run, not just this site, so later sites are neither
            // analysed nor drawn.
            WMShowWarning("Site %d has an invalid site type (%d)", s + 1, o.siteKind[s]);
            return false;
    }
    // The generator's return code goes along with its arrays, so a failed generation is judged
    // here and can stop the run too.
    return kinetics::take_curve(rc, x, y, count, xy);
}

void draw_site(int s, bool last, const std::string& header, const std::string& text,
               const std::vector<float>& curve) {
    flashtrace::Window& w = window();
    PKAnalysisOptions& o = rec();
    const bool activation = o.siteKind[0] == 1;
    const char* xtitle = activation ? "Dispersion Time (seconds)" : "Recovery Time (seconds)";
    const char* ytitle = activation ? "Activation Factor" : "Recovery Fraction";
    // The summaries of a run are shown once its last site is drawn; until
    // then a new run shows none, not those of the run before.
    static std::string shown_header, shown_text;
    if (s == 0) {
        shown_header.clear();
        shown_text.clear();
    }
    // A run that stops early never gets here with last set, so its graph keeps the empty texts set
    // at site 0.
    if (last) {
        shown_header = header;
        shown_text = text;
    }
    const kinetics::GraphTexts texts{
        440, "Flashtrace Response", shown_header.c_str(), shown_text.c_str(), xtitle, ytitle};
    kinetics::draw_site(&w.graph, texts, vGraphLabelCB, &o, s, last, o.times, o.response,
                        std::min(o.preCount + o.postCount, o.nt), curve, true, w.snapshot);
}

}  // namespace

void vDoIt_cb(void*) {
    flashtrace::Window& w = window();
    PKAnalysisOptions& o = rec();
    // Checked before begin_run, so a refused start leaves the status line and the button as they
    // were.
    if (!o.Output || !o.Output[0]) {
        WMConfirmError("%s", "Provide an input and output file first.");
        return;
    }
    kinetics::begin_run(w.doIt);
    // The window counts from 1 and the record from 0: 7 in the window becomes 6 here.
    o.Z = w.zNum - 1;
    o.Bkg = w.background;
    o.W = w.waveNum - 1;
    // Must be set before the loop, because the summaries and axis titles take their wording from
    // the first entry.
    o.siteKind[0] = o.SiteType;
    // Clears what an earlier run left, so that a message read after a failure belongs to this run.
    PK_ClearLastError();
    std::string text;
    bool complete = true;
    for (int s = 0; s < o.totalSites; ++s) {
        vSetStatusText("Analyzing site %d...", s + 1);
        // The last argument is true for the first site alone. A failure leaves the loop at once,
        // but the sites already drawn stay in the graph.
        if (PK_AnalyzeSite(&o, s, s == 0) != 0) {
            complete = false;
            const char* error = PK_LastError();
            if (error && *error) WMConfirmError("%s", error);
            vSetStatusText("Analysis of site %d failed.", s + 1);
            break;
        }
        vSetStatusText("Graphing data from site %d...", s + 1);
        std::vector<float> curve;
        if (!model_curve(s, curve)) {
            complete = false;
            break;
        }
        const std::string header = kinetics::date_line(o.inputFileName);
        // The text grows from site to site, so at the last one it holds the summaries of the whole
        // run.
        summarise(text, s, o.totalSites);
        draw_site(s, s == o.totalSites - 1, header, text, curve);
        // Let the window repaint between sites.
        WMServePendingEvents();
    }
    if (complete)
        kinetics::name_output_window(
            o.outputStream, o.inputFileName && *o.inputFileName ? o.inputFileName : o.Input, "PKA");
    // Does not depend on complete, so the table is also made after a failed site, but before the
    // analysis is closed.
    if (o.GenerateK) FRAP_iGenK_Table(&o, PK_KTablePath(), 0.05, 1.0, 0.05, 1e-5);
    if (complete && o.Log && o.Log[0]) kinetics::show_done(o.Log);
    // Failed runs leave the loop by break, not by return, so they too reach this close and then
    // end_run, which pairs with begin_run.
    PK_CloseAnalysis(&o);
    kinetics::end_run(w.doIt);
}
