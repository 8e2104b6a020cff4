#pragma once
// The "Experiment Image Intensity Progress" graph: one curve per channel of
// the file being written, one point per section at its time point, in the
// colour of the channel's wavelength. Used only for files of more than one
// time point. X thread only.

#include "core/image_files.h"

#ifdef __cplusplus
extern "C" {
#endif

// Statistics the graph can plot.
#define PROGRESS_GRAPH_MIN 5
#define PROGRESS_GRAPH_MAX 6
#define PROGRESS_GRAPH_MEAN 7

// Enables the graph with the statistic to plot (other values plot the
// maximum), or disables it and hides a graph that is shown. Enabled with
// the maximum at program start.
void vSetProgressGraphHidden(int show, int statistic);
// Adds the last image's statistic for the section just written to `record`
// (its position z, w, t).
void vProgressGraphAddSection(const FileInfo* record);

// ---- seams for tests ----

// The graph's handle, -1 before it was made.
int iGetProgressGraphHandle(void);
// The statistic the graph plots, 0 while it is disabled.
int iGetProgressGraphStatistic(void);
// The points of channel `w` since the graph was last cleared (x, y pairs
// into `xy`, at most `max` points): their count.
int iGetProgressGraphPoints(int w, float* xy, int max);
// The colour of channel `w` ("#rrggbb"), "" when it has none.
const char* cGetProgressGraphColour(int w);
// Forgets the graph (destroying it) and restores the start-up settings.
void vResetProgressGraph(void);

#ifdef __cplusplus
}
#endif
