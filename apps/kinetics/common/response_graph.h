#pragma once
// Do It as the photo-kinetic and FRAP windows share it: the Do It button
// while a run goes, the graph of each site's measured points and model
// curve, its point labels and the texts the run ends with.

#include <X11/Intrinsic.h>

#include <string>
#include <vector>

#include "plot/jwcplot.h"

namespace kinetics {

// The button shows "Analyzing..." and is insensitive, with the wait cursor,
// until end_run.
void begin_run(Widget doIt);
void end_run(Widget doIt);

// The local date and time, after the input file's base name and ", " when
// that is known.
std::string date_line(const char* input_file_name);

// The generator's curve (x, y, count points; freed here) as x, y pairs in
// `xy`; false when the generator failed.
bool take_curve(int rc, double* x, double* y, int count, std::vector<float>& xy);

// What a site's drawing needs beyond the points.
struct GraphTexts {
    int width;  // of a new graph
    const char* window_title;
    const char* header;
    const char* subtitle;
    const char* xtitle;
    const char* ytitle;
};

// Draws site `site` into the graph `*graph` (created with `label` and its
// `client` on first use, cleared at site 0): the measured points, counted
// from 1, and the model curve in the site's data sets; the axes take every
// point shown, with a Y minimum near 1 lowered by 0.25 when `lift_flat`.
// The last site saves the graph to `snapshot` when that is set.
void draw_site(int* graph, const GraphTexts& texts, JWCLabelCallback label, void* client, int site,
               bool last, const double* times, const double* values, int count,
               const std::vector<float>& curve, bool lift_flat, const char* snapshot);

// The label of measured point request->id (from 1) of `count` points:
// "n: tn=..., ts=..., f=...".
void label_point(JWCLabelRequest* request, const double* times, const double* values, int count,
                 int pre_count);

// The output window's file name, derived from `from` with `tag`.
void name_output_window(int stream, const char* from, const char* tag);

// "Done. Results in <folder of log>", or "Done." for a name shorter than two
// characters.
void show_done(const char* log);

}  // namespace kinetics
