// Do It: the FRAP-only engine for every bleach site, each site's recovery
// and model curve in the "FRAP Recovery" graph with the fit summaries, and
// the snapshot.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "formkit/formkit.h"
#include "frapstudio.hpp"
#include "imwin/imfile.h"
#include "imwin/window_interface.h"
#include "pending_events.h"
#include "pkengine/pk_options.h"
#include "pkengine/pk_results.h"
#include "toolutils/talvanutils.h"

namespace {

using frapstudio::window;

FrapEngineOptions& rec() {
    return gsFRAP_Options;
}

int measured_set(int s) {
    static const int sets[4] = {2, 7, 8, 1};
    return s < 4 ? sets[s] : 0;
}

int model_set(int s) {
    return s < 4 ? 15 + s : 9;
}

std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* f, ...) {
    char buffer[512];
    va_list args;
    va_start(args, f);
    std::vsnprintf(buffer, sizeof buffer, f, args);
    va_end(args);
    return buffer;
}

std::string header_text() {
    const std::time_t now = std::time(nullptr);
    std::string date = std::ctime(&now);
    if (!date.empty() && date.back() == '\n') date.pop_back();
    const FrapEngineOptions& o = rec();
    if (o.inputFileName && *o.inputFileName) {
        const char* base = std::strrchr(o.inputFileName, '/');
        return format("%s, %s", base ? base + 1 : o.inputFileName, date.c_str());
    }
    return date;
}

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
    if (!o.fitValid || o.model == 0) return true;
    const int N = std::clamp(o.components, 1, 2);
    const int count = 200 * N;
    const int last = std::min(o.lastIndex, o.nt - 1);
    const double end = std::max(o.times[last], 10 * o.halfTime[N - 1]);
    double* x = nullptr;
    double* y = nullptr;
    if (FRAP_iGenModelRecoveryData(nullptr, o.diffusionCoeff, o.mobileFraction, N, count, &x, &y,
                                   o.beamRadiusX, o.beamRadiusY, o.postBleachFraction, o.times[0],
                                   end) ||
        !x || !y) {
        std::free(x);
        std::free(y);
        return false;
    }
    for (int i = 0; i < count; ++i) {
        xy.push_back(float(x[i]));
        xy.push_back(float(y[i]));
    }
    std::free(x);
    std::free(y);
    return true;
}

struct Bounds {
    float xmin = FLT_MAX, xmax = -FLT_MAX, ymin = FLT_MAX, ymax = -FLT_MAX;
    void take(float x, float y) {
        xmin = std::min(xmin, x);
        xmax = std::max(xmax, x);
        ymin = std::min(ymin, y);
        ymax = std::max(ymax, y);
    }
};
Bounds bounds;

void draw_site(int site, bool last, const std::string& header, const std::string& text,
               const std::vector<float>& curve) {
    frapstudio::Window& w = window();
    FrapEngineOptions& o = rec();
    if (w.graph < 0) {
        w.graph = JWCCreateGraph(std::clamp(o.components, 1, 2) * 200 + 240, 440, 1);
        JWCSetWindowTitle(w.graph, "FRAP Recovery");
        JWCAddLabelCallback(w.graph, vGraphLabelCB, &o);
        bounds = Bounds{};
    } else if (site == 0) {
        JWCClearGraph(w.graph);
        bounds = Bounds{};
    }
    JWCSetTitles(w.graph, header.c_str(), text.c_str(), "Recovery Time (seconds)",
                 "Recovery Fraction", 1);
    const int n = std::min(o.preCount + o.postCount, o.nt);
    std::vector<float> xy;
    std::vector<int> ids, sets;
    for (int i = 0; i < n; ++i) {
        xy.push_back(float(o.times[i]));
        xy.push_back(float(o.recovery[i]));
        ids.push_back(i + 1);
        sets.push_back(measured_set(site));
        bounds.take(float(o.times[i]), float(o.recovery[i]));
    }
    JWCAddPointsToGraph(w.graph, xy.data(), ids.data(), sets.data(), n);
    if (!curve.empty()) {
        const int m = int(curve.size() / 2);
        std::vector<int> none(size_t(m), 0), model_sets(size_t(m), model_set(site));
        JWCAddPointsToGraph(w.graph, curve.data(), none.data(), model_sets.data(), m);
        for (int i = 0; i < m; ++i) bounds.take(curve[size_t(2 * i)], curve[size_t(2 * i + 1)]);
    }
    JWCSetAxisBounds(w.graph, bounds.xmin, bounds.xmax, bounds.ymin, bounds.ymax);
    JWCDisplayGraph(w.graph);
    if (last && w.jpeg[0]) JWCSaveAsJPEG(w.graph, w.jpeg, 0);
}

}  // namespace

void vGraphLabelCB(int, void* client, JWCLabelRequest* request) {
    const auto* o = static_cast<const FrapEngineOptions*>(client);
    if (!request || request->id <= 0 || !o->times || !o->recovery) return;
    const int n = request->id;
    if (n - 1 >= std::min(o->preCount + o->postCount, o->nt)) return;
    char** lines = static_cast<char**>(std::calloc(2, sizeof(char*)));
    lines[0] = static_cast<char*>(std::malloc(64));
    std::snprintf(lines[0], 64, "%d: tn=%d, ts=%.3f, f=%.2f", n, n - o->preCount - 1,
                  o->times[n - 1], o->recovery[n - 1]);
    request->lines = lines;
    request->accept = 1;
}

void vDoIt(void*) {
    frapstudio::Window& w = window();
    FrapEngineOptions& o = rec();
    if (!w.output[0]) {
        WMConfirmError("%s", "Provide an input and output file first.");
        return;
    }
    WMChangeText(w.doIt, "%s", "Analyzing...");
    WMSetSensitiveField(w.doIt, 0);
    WMInstallWaitCursor(nullptr);
    o.Z = w.zNum - 1;
    o.W = w.waveNum - 1;
    o.background = w.background;
    std::string text;
    bool complete = true;
    for (int site = 0; site < o.numSites; ++site) {
        vSetStatusText("Analyzing site %d...", site + 1);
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
        if (!text.empty() && !line.empty()) text += "\n";
        text += line;
        draw_site(site, site == o.numSites - 1, header_text(), text, curve);
        vServePendingEvents();
    }
    if (complete && IMRtWID(o.outputStream) > 0) {
        char name[TALVAN_NAME_SIZE] = "";
        TalvanGenerateFileName(o.inputFileName ? o.inputFileName : w.input, "FRAP", "lv", name);
        IWAlFilename(o.outputStream, 0, name);
    }
    if (o.generateK) FRAP_iGenK_Table(nullptr, FRAP_K_TABLE_PATH, 0.05, 1.0, 0.05, 1e-5);
    FRAP_iReleaseRun(&o);
    if (complete) {
        std::string folder = w.log;
        const size_t slash = folder.rfind('/');
        folder = slash == std::string::npos ? "." : folder.substr(0, slash);
        if (std::strlen(w.log) >= 2)
            vSetStatusText("Done. Results in %s", folder.c_str());
        else
            vSetStatusText("Done.");
    }
    WMChangeText(w.doIt, "%s", "     Do It     ");
    WMSetSensitiveField(w.doIt, 1);
    WMResetCursor(nullptr);
}
