#pragma once
// The graph widget's record and the parts its source files share: the
// record registry and its resources, layout and axis mapping, drawing and
// the mouse actions.
#include <Xm/Xm.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ct_platform/graph_widget.h"

namespace xrt_graph {

constexpr double kHole = 3.0e38;

struct Style {
    int line_pattern = 1, fill_pattern = 1, line_width = 1, point_style = 2, point_size = 3;
    std::string line_color = "black", point_color = "black";
};

struct Set {
    std::vector<double> x, y;
    Style style;
    std::string label;
    bool shown = true;
};

struct Text {
    int set = 0, index = 0, anchor = XRT_ANCHOR_SOUTHEAST, dx = 0, dy = 0, border = 1;
    std::vector<std::string> lines;
    std::string background;
    bool used = false;
};

struct Axis {
    double min = 0, max = 1;
    bool min_default = true, max_default = true, log = false;
};

struct Record {
    Widget w = nullptr;
    bool has_data = false, has_data2 = false;
    std::vector<Set> sets;
    Set set2;
    std::map<std::string, int> ints;
    std::map<std::string, std::string> texts;
    std::vector<std::string> header;
    Axis x, y, y2;
    std::vector<Text> labels;
    std::vector<std::pair<XrtPickProc, void*>> picks;
    std::map<std::string, XFontStruct*> fonts;
    std::map<std::string, unsigned long> colors;
    bool repaint = true;  // "xrtRepaint"
    Style marker;         // the X marker's line
    bool marker_styled = false;
    Pixmap pixmap = None;
    int pw = 0, ph = 0;
    GC gc = nullptr;
    // Dense square markers: a bitmap of the graph area, drawn as a stipple.
    Pixmap stipple = None;
    int sw = 0, sh = 0;
    GC gc1 = nullptr;
    std::vector<unsigned char> bits;
    // Zoom box and scaling in progress.
    int mode = 0;  // 0 none, 1 zoom, 2 scale
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool box = false;
    std::string editor_title;
    Widget editor = nullptr;
    // Shown range, computed at each layout.
    double sxmin = 0, sxmax = 1, symin = 0, symax = 1, sy2min = 0, sy2max = 1;
    int gl = 0, gt = 0, gr = 1, gb = 1;  // graph area in pixels
};

// Every graph's record, by widget; find gives nullptr for other widgets.
std::map<Widget, Record>& records();
Record* find(Widget w);

// Resources set through XrtSetInt and XrtSetText, or the fallback.
int iget(const Record& r, const char* name, int fallback);
std::string tget(const Record& r, const char* name, const char* fallback = "");
// The pixel of a colour name (cached), the fallback when it cannot be had.
unsigned long color(Record& r, const std::string& name, unsigned long fallback);
// A colour name's components in 0..1; false when the name is empty or unknown.
bool color_rgb(Record& r, const std::string& name, double rgb[3]);
// The font a font resource names ("fixed" when it cannot be loaded).
XFontStruct* font(Record& r, const char* resource);

// A value in an axis's own scale (log10 on a logarithmic axis).
double tv(const Axis& a, double v);
int text_width(XFontStruct* f, const std::string& s);
int line_height(XFontStruct* f);
// Sets the picture's size, the shown ranges and the graph area.
void layout(Record& r);
// Data to pixels in the last layout (py2_of for the bar data).
double px_of(const Record& r, double x);
double py_of(const Record& r, double y);
double py2_of(const Record& r, double y);
// Tick values for the shown range of an axis (in its own scale), and their labels.
std::vector<double> ticks(double lo, double hi, bool log);
std::string tick_text(double v, bool log);

// Lays out and makes the off-screen pixmap the picture's size.
void ensure_pixmap(Record& r);
// Renders the whole picture into a drawable of the picture's size.
void render(Record& r, Drawable p);
// Renders and shows; without force only while "xrtRepaint" is on.
void paint(Record& r, bool force);
// The window again from the last render, when there is one of its size.
void reshow(Record& r);
void expose_cb(Widget w, XtPointer, XtPointer);
// Frees the record's X resources and drops it.
void destroy_cb(Widget w, XtPointer, XtPointer);

// The translations' actions (zoom, scale, pick), once per application.
void register_actions(Widget w);

}  // namespace xrt_graph
