// The Do It steps and the response graph the photo-kinetic and FRAP windows
// share.

#include "response_graph.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "formkit/formkit.h"
#include "imwin/imfile.h"
#include "imwin/window_interface.h"
#include "pkengine/image_support.hpp"
#include "status_text.h"
#include "toolutils/talvanutils.h"

namespace kinetics {

namespace {

// The data sets of the first four sites' points and curves; later sites
// share one of each.
int measured_set(int site) {
    // Site 0 plots in set 2 and site 3 in set 1; site 4 and later ones fall to set 0, so their
    // points look alike.
    static const int sets[4] = {2, 7, 8, 1};
    return site < 4 ? sets[site] : 0;
}

// Sites 0 to 3 give 15 to 18, and later sites give 9. None of these is a measured set, so a curve
// never shares its site's points' set.
int model_set(int site) {
    return site < 4 ? 15 + site : 9;
}

// The running axis bounds of the one graph.
struct Bounds {
    // The range starts inverted so that the first point taken becomes both its minimum and its
    // maximum.
    float xmin = FLT_MAX, xmax = -FLT_MAX, ymin = FLT_MAX, ymax = -FLT_MAX;
    void take(float x, float y) {
        xmin = std::min(xmin, x);
        xmax = std::max(xmax, x);
        ymin = std::min(ymin, y);
        ymax = std::max(ymax, y);
    }
};
// Kept between draw_site calls, because the axes must also cover the sites drawn earlier into the
// same graph.
Bounds bounds;

}  // namespace

void begin_run(Widget doIt) {
    WMChangeText(doIt, "%s", "Analyzing...");
    WMSetSensitiveField(doIt, 0);
    WMInstallWaitCursor(nullptr);
}

void end_run(Widget doIt) {
    WMChangeText(doIt, "%s", "     Do It     ");
    WMSetSensitiveField(doIt, 1);
    WMResetCursor(nullptr);
}

std::string date_line(const char* input_file_name) {
    const std::time_t now = std::time(nullptr);
    std::string date = std::ctime(&now);
    // ctime ends its text with a newline, which would break the line in two.
    if (!date.empty() && date.back() == '\n') date.pop_back();
    if (input_file_name && *input_file_name) {
        const char* base = std::strrchr(input_file_name, '/');
        return std::string(base ? base + 1 : input_file_name) + ", " + date;
    }
    return date;
}

// Appends to `xy` without clearing it. Both arrays are freed on failure too, so they must come
// from malloc and the caller must not touch them afterwards.
bool take_curve(int rc, double* x, double* y, int count, std::vector<float>& xy) {
    const bool made = rc == 0 && x && y;
    for (int i = 0; made && i < count; ++i) {
        xy.push_back(float(x[i]));
        xy.push_back(float(y[i]));
    }
    std::free(x);
    std::free(y);
    return made;
}

void draw_site(int* graph, const GraphTexts& texts, JWCLabelCallback label, void* client, int site,
               bool last, const double* times, const double* values, int count,
               const std::vector<float>& curve, bool lift_flat, const char* snapshot) {
    // A negative handle means that no graph exists yet. The bounds restart with a new graph as
    // well as with a cleared one, or old sites would stretch the axes.
    if (*graph < 0) {
        *graph = JWCCreateGraph(texts.width, 440, 1);
        JWCSetWindowTitle(*graph, texts.window_title);
        JWCAddLabelCallback(*graph, label, client);
        bounds = Bounds{};
    } else if (site == 0) {
        JWCClearGraph(*graph);
        bounds = Bounds{};
    }
    JWCSetTitles(*graph, texts.header, texts.subtitle, texts.xtitle, texts.ytitle, 1);
    std::vector<float> xy;
    std::vector<int> ids, sets;
    for (int i = 0; i < count; ++i) {
        xy.push_back(float(times[i]));
        xy.push_back(float(values[i]));
        // Measured points get ids from 1. The curve's points below get id 0, which label_point
        // turns away, so only measured points are labelled.
        ids.push_back(i + 1);
        sets.push_back(measured_set(site));
        bounds.take(float(times[i]), float(values[i]));
    }
    JWCAddPointsToGraph(*graph, xy.data(), ids.data(), sets.data(), count);
    if (!curve.empty()) {
        // The curve holds two floats per point, so 200 values make 100 points.
        const int m = int(curve.size() / 2);
        std::vector<int> none(size_t(m), 0), model_sets(size_t(m), model_set(site));
        JWCAddPointsToGraph(*graph, curve.data(), none.data(), model_sets.data(), m);
        for (int i = 0; i < m; ++i) bounds.take(curve[size_t(2 * i)], curve[size_t(2 * i + 1)]);
    }
    // A minimum of 0.97 becomes 0.72. The lowered value stays in the shared bounds, and being
    // outside the 0.05 band it is not lowered again at the next site.
    if (lift_flat && std::fabs(bounds.ymin - 1.0f) <= 0.05f) bounds.ymin -= 0.25f;
    JWCSetAxisBounds(*graph, bounds.xmin, bounds.xmax, bounds.ymin, bounds.ymax);
    JWCDisplayGraph(*graph);
    if (last && snapshot && snapshot[0]) JWCSaveAsJPEG(*graph, snapshot, 0);
}

void label_point(JWCLabelRequest* request, const double* times, const double* values, int count,
                 int pre_count) {
    if (!request || request->id <= 0 || !times || !values) return;
    const int n = request->id;
    if (n - 1 >= count) return;
    // The array and its text are heap memory handed over through the request and not freed here;
    // the second pointer stays null.
    char** lines = static_cast<char**>(std::calloc(2, sizeof(char*)));
    lines[0] = static_cast<char*>(std::malloc(64));
    // `tn` counts from the first point after the `pre_count` leading ones: with 10 of them, point
    // 11 shows tn=0 and point 1 shows tn=-10.
    std::snprintf(lines[0], 64, "%d: tn=%d, ts=%.3f, f=%.2f", n, n - pre_count - 1, times[n - 1],
                  values[n - 1]);
    request->lines = lines;
    request->accept = 1;
}

void name_output_window(int stream, const char* from, const char* tag) {
    // Only a window is given a derived name here; for other streams the call does nothing.
    if (!pkengine::is_window(stream)) return;
    char name[TALVAN_NAME_SIZE] = "";
    TalvanGenerateFileName(from, tag, "lv", name);
    IWAlFilename(stream, 0, name);
}

void show_done(const char* log) {
    std::string folder = log;
    const size_t slash = folder.rfind('/');
    // "/data/run.txt" gives "/data", and a name without a slash gives ".".
    folder = slash == std::string::npos ? "." : folder.substr(0, slash);
    if (std::strlen(log) >= 2)
        vSetStatusText("Done. Results in %s", folder.c_str());
    else
        vSetStatusText("Done.");
}

}  // namespace kinetics
