#pragma once
// The polygon statistics window: a table of every polygon of a region set
// with its measurements, sorted by a column, plotted column against column
// and saved as SYLK or CSV.

#include <X11/Intrinsic.h>

#include "regions/polygon.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PolyStatsGraphSettings {
    char mainLabel[81];
    char optionalLabel[81];
    int xColumn, yColumn;
    int showLegend;
} PolyStatsGraphSettings;

// Fills the table from the per-section lists measured on `stream`; shows
// the window when `display` is non-zero.
void PolyStatsShowTable(int stream, int display, Polygon** lists);
// Fills the table without showing it and opens the graph dialog.
void PolyStatsShowTableAndGraph(int stream, Polygon** lists);

// For the tests: the table widget (NULL before the first fill), the graph
// settings, and the window's commands.
Widget PolyStatsTable(void);
PolyStatsGraphSettings* PolyStatsGraph(void);
void PolyStatsSort(int descending);
void PolyStatsPlot(void);
// The plot handle, -1 before the first plot.
int PolyStatsPlotHandle(void);
// Export to a chosen path: the overwrite question, then the file.
void PolyStatsExportTo(const char* path, int sylk);

#ifdef __cplusplus
}
#endif
