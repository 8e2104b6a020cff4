// Do It: the FRAP-only engine for every bleach site, each site's recovery
// and model curve in the "FRAP Recovery" graph with the fit summaries, and
// the snapshot.

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "formkit/formkit.h"
#include "frapstudio.hpp"
#include "response_graph.h"
#include "pkengine/pk_options.h"
#include "pkengine/pk_results.h"

namespace {

using frapstudio::window;

// Runs the engine over the bleach sites in order and shows each result in one graph. Everything
// passes through the single record gsFRAP_Options: vDoIt copies the window's fields into it, and
// the engine leaves a site's fit there. summary(), model_curve() and draw_site() read that fit
// back, so they have to run before the next site is analysed. The record's address also goes along
// with the graph's label callback, which finds the measured points through it.
FrapEngineOptions& rec() {
    return gsFRAP_Options;
}

std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 511 characters is cut off by vsnprintf. The attribute on the declaration above lets
// the compiler check the arguments against the format.
std::string format(const char* f, ...) {
    char buffer[512];
    va_list args;
    va_start(args, f);
    std::vsnprintf(buffer, sizeof buffer, f, args);
    va_end(args);
    return buffer;
}

// The numbers are those of the site that ran last; `site` only supplies the label, so index 0
// prints as "Site 1:". A model other than 1, 2 or 3 gives an empty line.
std::string summary(int site) {
    const FrapEngineOptions& o = rec();
    const bool many = o.numSites > 1;
    switch (o.model) {
        case 2:
            return many ? format("Site %d: F(0)=%.2lf, MF=%.2lf, T(1/2)=%.2lf, D=%.2e, I(-)=%.1lf",
                                 site + 1, o.postBleachFraction, o.mobileFraction[0], o.halfTime[0],
                                 o.diffusionCoeff[0], o.preIntensity)
                        : format("F(0)=%.2lf, MF=%.2lf, T(1/2)=%.2lf, D=%.2e, I(-)=%.1lf",
                                 o.postBleachFraction, o.mobileFraction[0], o.halfTime[0],
                                 o.diffusionCoeff[0], o.preIntensity);
        case 1:
            return many ? format("Site %d: F(0)=%.2lf, MF=%.2lf, T(1/2)=%.2lf, I(-)=%.1lf",
                                 site + 1, o.postBleachFraction, o.mobileFraction[0], o.halfTime[0],
                                 o.preIntensity)
                        : format("F(0)=%.2lf, MF=%.2lf, T(1/2)=%.2lf, I(-)=%.1lf",
                                 o.postBleachFraction, o.mobileFraction[0], o.halfTime[0],
                                 o.preIntensity);
        case 3: {
            std::string text =
                format("F(0)=%.2lf, I(-)=%.1lf", o.postBleachFraction, o.preIntensity);
            // The clamp gives at least one group and at most two: a count of 0 still prints {1:
            // ...}, and 2 prints {1: ...}, {2: ...}.
            for (int c = 0; c < std::clamp(o.components, 1, 2); ++c)
                text += format(", {%d: MF=%.2lf,T(1/2)=%.2lf,D=%.2e}", c + 1, o.mobileFraction[c],
                               o.halfTime[c], o.diffusionCoeff[c]);
            return text;
        }
        default:
            return "";
    }
}

// The site's model curve; false when it cannot be made.
bool model_curve(std::vector<float>& xy) {
    FrapEngineOptions& o = rec();
    // Having no fit is not a failure: the curve stays empty and the site is drawn with its
    // measured points alone.
    if (!o.fitValid || o.model == 0) return true;
    const int N = std::clamp(o.components, 1, 2);
    const int count = 200 * N;
    // lastIndex may lie past the series, so it is held to the last valid time.
    const int last = std::min(o.lastIndex, o.nt - 1);
    // The curve runs to the last measured time or to ten half-times of the last component,
    // whichever is later. With a last time of 60 s and a half-time of 8 s it ends at 80 s.
    const double end = std::max(o.times[last], 10 * o.halfTime[N - 1]);
    double* x = nullptr;
    double* y = nullptr;
    const int rc = FRAP_iGenModelRecoveryData(nullptr, o.diffusionCoeff, o.mobileFraction, N, count,
                                              &x, &y, o.beamRadiusX, o.beamRadiusY,
                                              o.postBleachFraction, o.times[0], end);
    return kinetics::take_curve(rc, x, y, count, xy);
}

void draw_site(int site, bool last, const std::string& header, const std::string& text,
               const std::vector<float>& curve) {
    frapstudio::Window& w = window();
    FrapEngineOptions& o = rec();
    // The struct holds bare pointers into header and text, so both strings must live until the
    // drawing call returns.
    const kinetics::GraphTexts texts{std::clamp(o.components, 1, 2) * 200 + 240,
                                     "FRAP Recovery",
                                     header.c_str(),
                                     text.c_str(),
                                     "Recovery Time (seconds)",
                                     "Recovery Fraction"};
    // The point count is held to nt, so that times and recovery are not read past the series. The
    // record is passed for vGraphLabelCB, which casts it back to this same type.
    kinetics::draw_site(&w.graph, texts, vGraphLabelCB, &o, site, last, o.times, o.recovery,
                        std::min(o.preCount + o.postCount, o.nt), curve, false, w.jpeg);
}

}  // namespace

void vGraphLabelCB(int, void* client, JWCLabelRequest* request) {
    const auto* o = static_cast<const FrapEngineOptions*>(client);
    kinetics::label_point(request, o->times, o->recovery,
                          std::min(o->preCount + o->postCount, o->nt), o->preCount);
}

void vDoIt(void*) {
    frapstudio::Window& w = window();
    FrapEngineOptions& o = rec();
    // Returns ahead of begin_run, so there is no end_run to match.
    if (!w.output[0]) {
        WMConfirmError("%s", "Provide an input and output file first.");
        return;
    }
    kinetics::begin_run(w.doIt);
    // The window counts Z and wavelength from 1, the engine from 0.
    o.Z = w.zNum - 1;
    o.W = w.waveNum - 1;
    o.background = w.background;
    std::string text;
    bool complete = true;
    for (int site = 0; site < o.numSites; ++site) {
        vSetStatusText("Analyzing site %d...", site + 1);
        // The last argument is true for the first site only. A failure ends the loop, and when the
        // engine left no error text the status line alone reports it.
        if (FRAP_iRunSite(&o, site, site == 0) != 0) {
            complete = false;
            if (o.lastError[0]) WMConfirmError("%s", o.lastError);
            vSetStatusText("Analysis of site %d failed.", site + 1);
            break;
        }
        std::vector<float> curve;
        if (!model_curve(curve)) {
            complete = false;
            break;
        }
        const std::string line = summary(site);
        // The text grows from site to site, so the graph drawn after site 2 carries both
        // summaries, one to a line. An empty summary adds no line break.
        if (!text.empty() && !line.empty()) text += "\n";
        text += line;
        draw_site(site, site == o.numSites - 1, kinetics::date_line(o.inputFileName), text, curve);
        // The event loop is not reached until this callback returns, so without this the window
        // would not redraw between sites.
        WMServePendingEvents();
    }
    // This needs the run's output stream and so comes before FRAP_iReleaseRun.
    if (complete)
        kinetics::name_output_window(o.outputStream, o.inputFileName ? o.inputFileName : w.input,
                                     "FRAP");
    if (o.generateK) FRAP_iGenK_Table(nullptr, FRAP_K_TABLE_PATH, 0.05, 1.0, 0.05, 1e-5);
    FRAP_iReleaseRun(&o);
    // A finished run clears the status; a failed one keeps its failure line.
    if (complete) vSetStatusText("%s", "");
    // The loop is left by break, not return, so a failed run also gets here and matches its
    // begin_run.
    kinetics::end_run(w.doIt);
}
