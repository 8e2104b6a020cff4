#pragma once
// The FRET calculator's computations, free of X: box backgrounds, crosstalk
// sums over control regions, the net FRET / efficiency pass and the result
// image, the results rows of a region set and their tracks over time.

#include <string>
#include <vector>

#include "polystats/polystats.h"
#include "regions/polygon.h"

namespace fret {

// An accepted box size v (1 to max) as (v div 2) x 2 + 1; 0 when refused.
int odd_box(int v, int max);

// Integer part of the mean of the d x d box centred on (px, py), shifted to
// lie inside the nx x ny section; its first pixel into x0, y0 when non-null.
int box_background(const float* section, int nx, int ny, int px, int py, int d, int* x0 = nullptr,
                   int* y0 = nullptr);

struct Crosstalk {
    double probe = 0, fret = 0;  // background-corrected sums
    float factor = 0;            // fret / probe, 0 for an empty probe sum
    int badIndex = -1;           // a fill index outside the section, or -1
};
// Sums over every region of the list that covers pixels, at every Z and time
// point of the control image on `stream`.
Crosstalk crosstalk(int stream, Polygon* regions, int probe, int fretChannel, float probeBg,
                    float fretBg);

struct Params {
    int donor = 0, acceptor = 1, fret = 2;
    float bD = 0, bA = 0, bF = 0;
    float xD = 0, xA = 0;
};

struct Running {
    float netMin, netMax, effMin, effMax;
    double netSum = 0, effSum = 0;
    Running();
};
// Net FRET and efficiency of n pixels; net may be f and eff may be a.
void fret_pixels(const float* d, const float* a, const float* f, long n, const Params& p,
                 float* net, float* eff, Running& stats);

// Writes the two-wavelength result of the input on stream `in` to the new
// image on stream `out` (already opened) and closes it (IMCommit). inputName
// is the input's file name for the first title. 0, or the image library's
// code; after a failure before the close the stream stays open.
int write_result(int in, int out, const Params& p, const std::string& inputName);
// Opens the result `name` (a file, or a window number) on stream `out` and
// writes it as write_result does. A file is written beside its name and put
// in place when complete; a failed pass leaves no result (an earlier file
// stays as it was, a window made for it is deleted) and the stream closed.
// *openFailed tells an open failure from a failed pass.
int make_result(int in, int out, const char* name, const Params& p, const std::string& inputName,
                bool* openFailed);

// One measured region of a result window.
struct RowPair {
    PolyStatsRecord net{}, eff{};
};
// Closed regions that cover pixels, list by list, measured on the result on
// `stream` at their own Z and the list's time point.
std::vector<RowPair> measure_regions(int stream, Polygon** heads, int count);

extern const char* const kColumnLabels[19];
// The 19 cell texts of a row.
std::vector<std::string> row_cells(int stream, const RowPair& row);
// The plotted value of column `column`.
double column_value(int stream, const RowPair& row, int column);

// Track mode: pairs sorted by Z then time point (stably) and linked from one
// time point to the next by the nearest centroid closer than sqrt(area) / pi.
// Each track is a list of indices into `rows`.
std::vector<std::vector<int>> tracks(const std::vector<RowPair>& rows);
bool track_mode(int timePoints, const char* xLabel);

}  // namespace fret

#include "ct_platform/table_export.h"

namespace fret {

// The label row and the cells, written as SYLK or ","-delimited text under
// a temporary name in the target folder and renamed to `path`. False (and
// no file left) when it cannot be written.
bool export_table(const std::string& path, const table::Cells& cells, bool sylk);

}  // namespace fret

namespace fret {

// One data set of the results plot as handed to the plot window.
struct PlotSet {
    int set = 1;
    int linePattern = 0, lineWidth = 0, pointStyle = 1, pointSize = 5;
    std::string colour = "red";
    std::vector<float> xy;                         // x, y pairs
    std::vector<int> ids;                          // the region identifier of each point
    float xmin = 0, xmax = 0, ymin = 0, ymax = 0;  // axes when the set is added
};
// Tracks (one set per track, colours by track) in track mode, else one set.
std::vector<PlotSet> plot_sets(int stream, const std::vector<RowPair>& rows, int xColumn,
                               int yColumn, int timePoints);

}  // namespace fret
