#pragma once
// X-Y graph widget on Motif 2.3 and Xlib: a drawing area that shows up to
// many data sets of a general data object (points per set) and one array
// data set as a right-hand (Y2) bar graph, with header lines, axis titles,
// legend and text areas attached to data points. Settings are resources
// named "xrt..." set through the functions below. Every function is
// extern "C" and accepts only graphs made here (anything else does nothing).
#include <X11/Intrinsic.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// Data of the primary graph and of the secondary (Y2) graph.
enum { XRT_DATA = 1, XRT_DATA2 = 2 };

// Pick regions.
enum { XRT_RGN_NOWHERE = 0, XRT_RGN_IN_GRAPH = 1, XRT_RGN_IN_LEGEND = 2 };

// Text area anchors, the side of the point the text lies on.
enum {
    XRT_ANCHOR_NORTH = 1,
    XRT_ANCHOR_SOUTH,
    XRT_ANCHOR_EAST,
    XRT_ANCHOR_WEST,
    XRT_ANCHOR_NORTHEAST,
    XRT_ANCHOR_SOUTHEAST,
    XRT_ANCHOR_NORTHWEST,
    XRT_ANCHOR_SOUTHWEST
};

// Line pattern 1 none, 2 solid, 3-7 dashes; point style 1 none, 2 a filled
// dot, 3-16 distinct markers; fill pattern 1 solid.
typedef struct XrtDataStyle {
    int line_pattern;
    int fill_pattern;
    const char* line_color;
    int line_width;
    int point_style;
    const char* point_color;
    int point_size;
} XrtDataStyle;

typedef struct XrtPickInfo {
    int region;  // XRT_RGN_...
    int set;     // nearest point's set and index (-1 when none)
    int point;
    int distance;  // pixels from the pointer to that point
    int x, y;      // pointer position in the widget
} XrtPickInfo;

typedef void (*XrtPickProc)(Widget graph, void* client, XrtPickInfo* pick);

// The print layout of the PostScript output. Lengths in inches or
// centimetres; width and height 0 take the area from the offsets to the
// margin with the graph's aspect kept.
typedef struct XrtPrintOptions {
    int inches;
    int landscape;
    float page_width, page_height, margin;
    float x_offset, y_offset;
    float width, height;
    const char* header_font;  // NULL: the default font
    int header_size;
    const char* footer_font;
    int footer_size;
    const char* axis_font;
    int axis_size;
    const char* legend_font;
    int legend_size;
    int color_model;  // 0 colour, 1 colour on a colour visual, 2 grey
} XrtPrintOptions;

// Registers the actions "ModifyStart", "ZoomUpdate", "ZoomEnd", "ZoomCancel",
// "ModifyEnd", "ScaleUpdate", "Pick" and "NoAction" on first use.
Widget XrtCreateGraph(Widget parent, const char* name, ArgList args, Cardinal count);
int XrtIsGraph(Widget w);

// Resources: ints (flags, types, placements), floats (bounds), texts
// (titles, colours, fonts, legend) and the header lines. An unknown name or
// a colour or font that cannot be had is ignored (result 0).
int XrtSetInt(Widget graph, const char* resource, int value);
int XrtSetFloat(Widget graph, const char* resource, double value);
int XrtSetText(Widget graph, const char* resource, const char* value);
int XrtSetLines(Widget graph, const char* resource, const char* const* lines, int count);
int XrtGetInt(Widget graph, const char* resource);
double XrtGetFloat(Widget graph, const char* resource);
// The header lines or a text resource; "" when unset.
int XrtGetLineCount(Widget graph);
const char* XrtGetLine(Widget graph, int line);
const char* XrtGetText(Widget graph, const char* resource);

// Data objects. Creating replaces the old one; the array data has one set.
void XrtDataCreate(Widget graph, int which, int sets);
void XrtDataDestroy(Widget graph, int which);
int XrtDataExists(Widget graph, int which);
int XrtDataSetCount(Widget graph, int which);
// Extends the data to at least `sets` sets.
void XrtDataGrow(Widget graph, int which, int sets);
// The new point's index, or -1.
int XrtDataAppend(Widget graph, int set, double x, double y);
// Appends count (x, y) pairs, point i to sets[i] (set 0 when sets is NULL),
// growing the data as needed; each new index goes to indices[i].
void XrtDataAppendMany(Widget graph, const float* xy, const int* sets, int count, int* indices);
int XrtDataMove(Widget graph, int set, int index, double x, double y);
int XrtDataRemove(Widget graph, int set, int index);
int XrtDataPointCount(Widget graph, int which, int set);
int XrtDataGet(Widget graph, int which, int set, int index, double* x, double* y);
// Replaces the array data's values.
void XrtDataSetArray(Widget graph, const float* x, const float* y, int count);
// A point at this value is not drawn.
double XrtHoleValue(void);
void XrtSetDataStyle(Widget graph, int which, int set, const XrtDataStyle* style);
void XrtSetSetLabel(Widget graph, int which, int set, const char* label);
const char* XrtGetSetLabel(Widget graph, int which, int set);
void XrtSetSetShown(Widget graph, int set, int shown);
void XrtSetColor(Widget graph, int which, int set, const char* color);
// The X marker's line pattern, width and colour ("xrtXMarkerDataStyle").
// The marker stands at "xrtXMarker" (method 2) or, with "xrtXMarkerMethod"
// 1, at point "xrtXMarkerPoint" of data set "xrtXMarkerSet".
void XrtSetXMarkerStyle(Widget graph, const XrtDataStyle* style);

// Text areas attached to a data point; the id, or -1.
int XrtTextCreate(Widget graph, int set, int index, int anchor, int dx, int dy,
                  const char* const* lines, int count, const char* background, int border);
void XrtTextPlace(Widget graph, int id, int anchor, int dx, int dy);
void XrtTextDestroy(Widget graph, int id);
int XrtTextCount(Widget graph);
// 1 with the text area's placement and line count; its lines ("" outside).
int XrtTextGet(Widget graph, int id, int* anchor, int* dx, int* dy, int* lines);
const char* XrtTextLine(Widget graph, int id, int line);

void XrtAddPickCallback(Widget graph, XrtPickProc fn, void* client);
// Data to pixels of the widget and back; 1 when the pixel lies in the
// graph area.
int XrtDataToPixel(Widget graph, double x, double y, int* px, int* py);
int XrtPixelToData(Widget graph, int px, int py, double* x, double* y);
// The shown axis range (after the widget's own choice of defaults).
void XrtGetAxisRange(Widget graph, double* xmin, double* xmax, double* ymin, double* ymax);

// Redraws at once (also with repainting off).
void XrtRedraw(Widget graph);
// Renders the graph into an off-screen pixmap and writes it as an X window
// dump; 0, or -1 with the reason in `error` (at most `size` bytes).
int XrtOutputXwd(Widget graph, FILE* file, char* error, size_t size);
// PostScript of the graph with the layout; 0 or -1.
int XrtOutputPostScript(Widget graph, FILE* file, const XrtPrintOptions* options);
// The property editor: a dialog titled `title` for header, axis titles,
// axis bounds with use-default, legend and background.
void XrtEnablePropertyEditor(Widget graph, const char* title);
Widget XrtShowPropertyEditor(Widget graph);

#ifdef __cplusplus
}
#endif
