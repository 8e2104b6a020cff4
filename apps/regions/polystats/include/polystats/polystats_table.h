#pragma once
// The polygon statistics table of a region set: its columns and cell texts,
// the comparison the table is sorted with, the graph's data sets and
// points, and the spreadsheet export. Free of X.

#include <string>
#include <vector>

#include "polystats/polystats.h"

namespace polystats {

constexpr int kColumns = 15;
extern const char* const kColumnLabels[kColumns];
// Sort type of a column: true for the integer columns (Id, Z, Wavelength, Time Pt).
bool integer_column(int column);

using Cells = std::vector<std::vector<std::string>>;

// The 15 cells of a record measured on stream `stream`, its wavelength value
// `wavelength` (nm; a special code shows its tag).
std::vector<std::string> row_cells(int stream, const PolyStatsRecord& r, float wavelength);
// The rows of every polygon of the set (nz x nw x nt lists), wavelength by
// wavelength, plane by plane, time point by time point; reads the stream's
// wavelengths and section numbers.
Cells table_rows(int stream, Polygon** lists);

// Ascending comparison of two cells of a column (empty cells last).
int compare_cells(const std::string& a, const std::string& b, bool integer);

// "#rrggbb" of data set `set` with wavelength lambda (nm).
std::string wavelength_colour(int set, float lambda);
// The legend label of a wavelength: its special tag (at most 10 characters)
// or "%d" of the integer wavelength.
std::string wavelength_label(float lambda);

struct GraphPoints {
    std::vector<float> xy;  // pairs
    std::vector<int> ids, sets;
};
// The points of the table's rows for columns x and y; `wavelengths` are the
// image's values in wavelength order.
GraphPoints graph_points(const Cells& cells, int x, int y, const std::vector<float>& wavelengths);

// Writes `cells` as SYLK or ","-text under a temporary name beside `path`,
// then renames it; false (nothing left) on failure.
bool export_cells(const std::string& path, const Cells& cells, bool sylk);

}  // namespace polystats
