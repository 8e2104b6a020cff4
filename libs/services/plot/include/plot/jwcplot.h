#pragma once
// libjwcplot: X-Y plot windows addressed by integer handles, with styled
// data sets, a right-hand bar graph, titles, legend, click and box
// selection mirrored into every plot of the process, point labels, zoom,
// JPEG files and PostScript printing. Every function is extern "C".
#include <X11/Intrinsic.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct JWCSelection {
    int* ids;  // malloc'd, owned by the callback; NULL when count is 0
    int count;
} JWCSelection;

typedef struct JWCLabelRequest {
    int id;
    char** lines;  // NULL-terminated, each text and the array malloc'd
    int accept;
} JWCLabelRequest;

typedef void (*JWCPickCallback)(int handle, void* client, JWCSelection* selection);
typedef void (*JWCLabelCallback)(int handle, void* client, JWCLabelRequest* request);
typedef void (*JWCSaveJPEGHook)(char* name, const char* given, int ask);

int JWCCreateGraph(int width, int height, int show);
int JWCDisplayGraph(int h);
int JWCHideGraph(int h);
void JWCDestroyGraph(int h);
Widget JWCGetShellWidget(int h);
Widget JWCGetGraphWidget(int h);
int JWCSetWindowTitle(int h, const char* title);
int JWCSetTitles(int h, const char* header, const char* optional, const char* xtitle,
                 const char* ytitle, int align);
int JWCSetAxisBounds(int h, float xmin, float xmax, float ymin, float ymax);
void JWCSetSecondaryGraphAxisBounds(int h, float y2min, float y2max);
void JWCShowLegend(int h, int show);
void JWCSetGraphColors(int h, const char* graph_bg, const char* graph_fg, const char* bg,
                       const char* fg);
void JWCSetGraphRedraw(int h, int on);
int JWCFlushDisplay(int h);
int JWCAddPointsToGraph(int h, const float* xy, const int* ids, const int* sets, int count);
int JWCAddPointsToSecondaryGraph(int h, const float* x, const float* y, int count);
void JWCSetSecondaryGraphOptions(int h, const char* color, const char* y2title, const char* label,
                                 int cluster_width);
int JWCSetDataStyle(int h, int set, int line_pattern, int line_width, const char* line_color,
                    int point_style, int point_size, const char* point_color);
void JWCSetDataSetLabel(int h, int set, const char* label);
int JWCClearGraph(int h);
int JWCShowPointAsSelected(int h, int index, int set);
int JWCUnselectAllPoints(int h);
int JWCShowPointAsDeleted(int h, int index, int set);
int JWCGetSelectedList(int h, int* count, int** ids);
void JWCDeleteAllDataLabels(int h);
void JWCAddPickCallback(int h, JWCPickCallback fn, void* client);
void JWCAddLabelCallback(int h, JWCLabelCallback fn, void* client);

void JWCSetSaveJPEGHook(int h, JWCSaveJPEGHook hook);
int JWCSaveAsJPEG(int h, const char* name, int ask);
int JWCPrintGraph(Widget graph);
void JWCPrintGraphOptions(void);
int JWCPrintInitGraphOptions(void);

#ifdef __cplusplus
}
#endif
