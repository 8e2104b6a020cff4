// The graph widget: a drawing area whose picture is rendered into an
// off-screen pixmap (also for dumps and with the window covered or
// unmapped) and copied to the window. Each graph keeps its own record,
// found by widget and dropped when the widget is destroyed. This file holds
// the widget's calls: creation, resources, data, texts and picks.
#include <Xm/DrawingA.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "graph_record.hpp"

using namespace xrt_graph;

namespace {

// Splits a resource name into its axis and what follows the prefix: "xrtXAxisMin" gives r.x with
// "Min" in rest. On no match rest is left as it was.
Axis* axis_of(Record& r, const std::string& name, std::string* rest) {
    for (auto [prefix, a] : {std::pair<const char*, Axis*>{"xrtY2Axis", &r.y2},
                             {"xrtXAxis", &r.x},
                             {"xrtYAxis", &r.y}})
        if (name.rfind(prefix, 0) == 0) {
            *rest = name.substr(std::strlen(prefix));
            return a;
        }
    return nullptr;
}

// Secondary data is a single set, reached as index 0; other values of which index the primary
// sets. The pointer goes into r.sets, so a later resize of that vector can leave it dangling.
Set* set_of(Record& r, int which, int set) {
    if (which == XRT_DATA2) return set == 0 ? &r.set2 : nullptr;
    if (set < 0 || set >= int(r.sets.size())) return nullptr;
    return &r.sets[set];
}

// The paint is not forced, so while xrtRepaint is 0 a run of changes costs no drawing; setting it
// back to 1 draws them all at once.
void changed(Record& r) {
    paint(r, false);
}

}  // namespace

extern "C" {

Widget XrtCreateGraph(Widget parent, const char* name, ArgList args, Cardinal count) {
    Widget w = XmCreateDrawingArea(parent, const_cast<char*>(name), args, count);
    register_actions(w);
    Record& r = records()[w];
    r.w = w;
    r.ints["xrtRepaint"] = 1;
    XtAddCallback(w, XmNexposeCallback, expose_cb, nullptr);
    XtAddCallback(w, XmNresizeCallback, expose_cb, nullptr);
    XtAddCallback(w, XmNdestroyCallback, destroy_cb, nullptr);
    return w;
}

int XrtIsGraph(Widget w) {
    return find(w) != nullptr;
}

int XrtSetInt(Widget graph, const char* resource, int value) {
    Record* r = find(graph);
    if (!r || !resource) return 0;
    std::string name = resource, rest;
    // The marker's data style is a style (XrtSetXMarkerStyle), not a number.
    if (name == "xrtXMarkerDataStyle") return 0;
    if (Axis* a = axis_of(*r, name, &rest)) {
        if (rest == "MinUseDefault")
            a->min_default = value != 0;
        else if (rest == "MaxUseDefault")
            a->max_default = value != 0;
        else
            r->ints[name] = value;
    } else if (name == "xrtXAxisLogarithmic") {
        r->x.log = value != 0;
    } else if (name == "xrtYAxisLogarithmic") {
        r->y.log = value != 0;
    } else {
        r->ints[name] = value;
    }
    // This name starts with an axis prefix, so the branch above has put it in ints like an
    // ordinary number. The flag that render and XrtPixelToData work from is set here.
    if (name == "xrtXAxisLogarithmic") r->x.log = value != 0;
    if (name == "xrtYAxisLogarithmic") r->y.log = value != 0;
    // Switching on runs on to changed, which draws what was set meanwhile; switching off has
    // nothing to show and stops here.
    if (name == "xrtRepaint") {
        r->repaint = value != 0;
        if (!value) return 1;
    }
    changed(*r);
    return 1;
}

// Giving a bound ends use-default for that end of the axis and leaves the other end alone. The X
// marker is kept as text with the six decimals of std::to_string, 2.5 as "2.500000", and render
// reads it back with atof.
int XrtSetFloat(Widget graph, const char* resource, double value) {
    Record* r = find(graph);
    if (!r || !resource) return 0;
    std::string rest;
    Axis* a = axis_of(*r, resource, &rest);
    if (a && rest == "Min")
        a->min = value, a->min_default = false;
    else if (a && rest == "Max")
        a->max = value, a->max_default = false;
    else if (std::strcmp(resource, "xrtXMarker") == 0)
        r->texts[resource] = std::to_string(value);
    else
        return 0;
    changed(*r);
    return 1;
}

int XrtSetText(Widget graph, const char* resource, const char* value) {
    Record* r = find(graph);
    if (!r || !resource) return 0;
    std::string name = resource, v = value ? value : "";
    if (name.find("Font") != std::string::npos) {
        // Loading the font now lets a name the server cannot match be refused while the old text
        // still stands. The font is filed under its own name, not the resource's.
        XFontStruct* f = XLoadQueryFont(XtDisplay(graph), v.c_str());
        if (!f) return 0;
        r->fonts[v] = f;
    } else if (name.find("Color") != std::string::npos) {
        // The parse is just a test of the name and its result is dropped; render passes the stored
        // text to color when it draws.
        XColor c;
        if (!XParseColor(XtDisplay(graph), DefaultColormapOfScreen(XtScreen(graph)), v.c_str(), &c))
            return 0;
    }
    r->texts[name] = v;
    changed(*r);
    return 1;
}

int XrtSetLines(Widget graph, const char* resource, const char* const* lines, int count) {
    Record* r = find(graph);
    if (!r || !resource || std::strcmp(resource, "xrtHeaderStrings") != 0) return 0;
    r->header.clear();
    for (int i = 0; i < count && lines && lines[i]; ++i) r->header.emplace_back(lines[i]);
    changed(*r);
    return 1;
}

int XrtGetInt(Widget graph, const char* resource) {
    Record* r = find(graph);
    if (!r || !resource) return 0;
    std::string rest;
    if (Axis* a = axis_of(*r, resource, &rest)) {
        if (rest == "MinUseDefault") return a->min_default;
        if (rest == "MaxUseDefault") return a->max_default;
    }
    if (std::strcmp(resource, "xrtRepaint") == 0) return r->repaint;
    if (std::strcmp(resource, "xrtXAxisLogarithmic") == 0) return r->x.log;
    if (std::strcmp(resource, "xrtYAxisLogarithmic") == 0) return r->y.log;
    return iget(*r, resource, 0);
}

// Gives the stored bound even while use-default is on; XrtGetAxisRange gives the range the layout
// settled on.
double XrtGetFloat(Widget graph, const char* resource) {
    Record* r = find(graph);
    if (!r || !resource) return 0;
    std::string rest;
    Axis* a = axis_of(*r, resource, &rest);
    if (a && rest == "Min") return a->min;
    if (a && rest == "Max") return a->max;
    return 0;
}

int XrtGetLineCount(Widget graph) {
    Record* r = find(graph);
    return r ? int(r->header.size()) : 0;
}

// The text belongs to the record: the pointer holds until the header is replaced or the widget
// destroyed, so copy it to keep it longer.
const char* XrtGetLine(Widget graph, int line) {
    Record* r = find(graph);
    if (!r || line < 0 || line >= int(r->header.size())) return "";
    return r->header[line].c_str();
}

const char* XrtGetText(Widget graph, const char* resource) {
    Record* r = find(graph);
    if (!r || !resource) return "";
    auto it = r->texts.find(resource);
    return it == r->texts.end() ? "" : it->second.c_str();
}

// Starts data afresh. The secondary set loses all but its style. The primary sets lose points and
// labels, hidden ones are shown again, and a negative count is taken as 0. So labels and
// XrtSetSetShown have to come after this call, while styles may come before it.
void XrtDataCreate(Widget graph, int which, int sets) {
    Record* r = find(graph);
    if (!r) return;
    if (which == XRT_DATA2) {
        Style keep = r->set2.style;
        r->set2 = Set{};
        r->set2.style = keep;
        r->has_data2 = true;
    } else {
        // Fresh sets that keep their styles (and their storage).
        r->sets.resize(size_t(std::max(sets, 0)));
        for (Set& s : r->sets) {
            s.x.clear(), s.y.clear(), s.label.clear();
            s.shown = true;
        }
        r->has_data = true;
    }
    changed(*r);
}

// Drops the points but keeps the sets with their styles and labels. With has_data off,
// XrtDataAppend and XrtDataAppendMany refuse points until XrtDataCreate is called again.
void XrtDataDestroy(Widget graph, int which) {
    Record* r = find(graph);
    if (!r) return;
    if (which == XRT_DATA2) {
        r->has_data2 = false;
        r->set2.x.clear(), r->set2.y.clear();
    } else {
        r->has_data = false;
        for (Set& s : r->sets) s.x.clear(), s.y.clear();
    }
    changed(*r);
}

int XrtDataExists(Widget graph, int which) {
    Record* r = find(graph);
    return r && (which == XRT_DATA2 ? r->has_data2 : r->has_data);
}

// The size of sets alone would mislead, as XrtSetDataStyle and XrtSetSetLabel can grow it before
// there is data; hence the has_data test.
int XrtDataSetCount(Widget graph, int which) {
    Record* r = find(graph);
    if (!r) return 0;
    return which == XRT_DATA2 ? (r->has_data2 ? 1 : 0) : (r->has_data ? int(r->sets.size()) : 0);
}

// Adds sets but never removes them. No repaint is needed, since a set without points or label puts
// nothing in the picture.
void XrtDataGrow(Widget graph, int which, int sets) {
    Record* r = find(graph);
    if (!r || which != XRT_DATA || sets <= int(r->sets.size())) return;
    r->sets.resize(size_t(sets));
}

int XrtDataAppend(Widget graph, int set, double x, double y) {
    Record* r = find(graph);
    Set* s = r && r->has_data ? set_of(*r, XRT_DATA, set) : nullptr;
    if (!s) return -1;
    s->x.push_back(x), s->y.push_back(y);
    changed(*r);
    return int(s->x.size()) - 1;
}

// Takes points as x, y pairs and repaints once at the end. A null sets puts them all in set 0, and
// missing sets are created. With sets {0, 1, 0}, set 0 holding 5 points and set 1 empty, adds
// becomes {2, 1} and indices {5, 0, 6}.
void XrtDataAppendMany(Widget graph, const float* xy, const int* sets, int count, int* indices) {
    Record* r = find(graph);
    if (!r || !r->has_data || !xy || count <= 0) return;
    // Each set grows once by its new points (resizing grows at least
    // geometrically), then the points go into their places.
    std::vector<size_t> adds;
    for (int i = 0; i < count; ++i) {
        const int set = sets ? sets[i] : 0;
        if (set < 0) continue;
        if (set >= int(adds.size())) adds.resize(size_t(set) + 1);
        ++adds[size_t(set)];
    }
    // Has to come before the references and data pointers below are taken, since resizing can move
    // the sets.
    if (adds.size() > r->sets.size()) r->sets.resize(adds.size());
    std::vector<size_t> next(adds.size());
    std::vector<double*> xs(adds.size()), ys(adds.size());
    for (size_t k = 0; k < adds.size(); ++k) {
        Set& s = r->sets[k];
        next[k] = s.x.size();
        s.x.resize(next[k] + adds[k]), s.y.resize(next[k] + adds[k]);
        // Taken after this set's own resize; the pointers stay good through the second pass, which
        // changes no vector's size.
        xs[k] = s.x.data(), ys[k] = s.y.data();
    }
    for (int i = 0; i < count; ++i) {
        const int set = sets ? sets[i] : 0;
        // The caller may not want the points' indices.
        if (set < 0) {
            if (indices) indices[i] = -1;
            continue;
        }
        const size_t j = next[size_t(set)]++;
        xs[size_t(set)][j] = xy[2 * i];
        ys[size_t(set)][j] = xy[2 * i + 1];
        if (indices) indices[i] = int(j);
    }
    changed(*r);
}

int XrtDataMove(Widget graph, int set, int index, double x, double y) {
    Record* r = find(graph);
    Set* s = r ? set_of(*r, XRT_DATA, set) : nullptr;
    if (!s || index < 0 || index >= int(s->x.size())) return 0;
    s->x[index] = x, s->y[index] = y;
    changed(*r);
    return 1;
}

// Later points move down by one: after removing index 2, the point that was 3 is 2. Indices the
// caller holds, and those stored in texts, are not renumbered.
int XrtDataRemove(Widget graph, int set, int index) {
    Record* r = find(graph);
    Set* s = r ? set_of(*r, XRT_DATA, set) : nullptr;
    if (!s || index < 0 || index >= int(s->x.size())) return 0;
    s->x.erase(s->x.begin() + index), s->y.erase(s->y.begin() + index);
    changed(*r);
    return 1;
}

int XrtDataPointCount(Widget graph, int which, int set) {
    Record* r = find(graph);
    Set* s = r ? set_of(*r, which, set) : nullptr;
    return s ? int(s->x.size()) : 0;
}

int XrtDataGet(Widget graph, int which, int set, int index, double* x, double* y) {
    Record* r = find(graph);
    Set* s = r ? set_of(*r, which, set) : nullptr;
    if (!s || index < 0 || index >= int(s->x.size())) return 0;
    *x = s->x[index], *y = s->y[index];
    return 1;
}

// Replaces the secondary set's points and brings that data into being if it was absent, leaving
// style and label alone.
void XrtDataSetArray(Widget graph, const float* x, const float* y, int count) {
    Record* r = find(graph);
    if (!r || count < 0) return;
    r->has_data2 = true;
    r->set2.x.assign(x, x + count);
    r->set2.y.assign(y, y + count);
    changed(*r);
}

double XrtHoleValue(void) {
    return kHole;
}

// A missing primary set is created, so a style can be given before the data. A null colour name
// means black.
void XrtSetDataStyle(Widget graph, int which, int set, const XrtDataStyle* style) {
    Record* r = find(graph);
    if (!r || !style || set < 0) return;
    if (which == XRT_DATA && set >= int(r->sets.size())) r->sets.resize(size_t(set) + 1);
    // Looked up after the resize, which may have moved the sets.
    Set* s = set_of(*r, which, set);
    if (!s) return;
    s->style.line_pattern = style->line_pattern;
    s->style.fill_pattern = style->fill_pattern;
    s->style.line_width = style->line_width;
    s->style.point_style = style->point_style;
    s->style.point_size = style->point_size;
    s->style.line_color = style->line_color ? style->line_color : "black";
    s->style.point_color = style->point_color ? style->point_color : "black";
    changed(*r);
}

// Grows the sets as XrtSetDataStyle does. A set with an empty label gets no legend row, so a null
// label takes it out.
void XrtSetSetLabel(Widget graph, int which, int set, const char* label) {
    Record* r = find(graph);
    if (!r) return;
    if (which == XRT_DATA && set >= int(r->sets.size()) && set >= 0)
        r->sets.resize(size_t(set) + 1);
    if (Set* s = set_of(*r, which, set)) {
        s->label = label ? label : "";
        changed(*r);
    }
}

const char* XrtGetSetLabel(Widget graph, int which, int set) {
    Record* r = find(graph);
    Set* s = r ? set_of(*r, which, set) : nullptr;
    return s ? s->label.c_str() : "";
}

// Hidden sets keep their points; render and the pick action pass over them, but their legend row
// stays.
void XrtSetSetShown(Widget graph, int set, int shown) {
    Record* r = find(graph);
    if (Set* s = r ? set_of(*r, XRT_DATA, set) : nullptr) {
        s->shown = shown != 0;
        changed(*r);
    }
}

void XrtSetXMarkerStyle(Widget graph, const XrtDataStyle* style) {
    Record* r = find(graph);
    if (!r || !style) return;
    r->marker.line_pattern = style->line_pattern;
    r->marker.line_width = style->line_width;
    r->marker.line_color = style->line_color ? style->line_color : "black";
    r->marker_styled = true;
    changed(*r);
}

void XrtSetColor(Widget graph, int which, int set, const char* c) {
    Record* r = find(graph);
    if (Set* s = r ? set_of(*r, which, set) : nullptr) {
        s->style.point_color = s->style.line_color = c ? c : "black";
        changed(*r);
    }
}

// The id is the text's place in labels and does not change. Freed places are used first: with 0
// and 2 in use and 1 freed, the next text gets id 1, so an id must not be used after
// XrtTextDestroy. A set or index past the current data is accepted; render passes over the text
// until the point exists.
int XrtTextCreate(Widget graph, int set, int index, int anchor, int dx, int dy,
                  const char* const* lines, int count, const char* background, int border) {
    Record* r = find(graph);
    if (!r) return -1;
    Text t;
    t.set = set, t.index = index, t.anchor = anchor, t.dx = dx, t.dy = dy, t.border = border;
    for (int i = 0; i < count && lines && lines[i]; ++i) t.lines.emplace_back(lines[i]);
    t.background = background ? background : "";
    t.used = true;
    int id = -1;
    for (size_t i = 0; i < r->labels.size(); ++i)
        if (!r->labels[i].used) {
            id = int(i);
            break;
        }
    if (id < 0) {
        id = int(r->labels.size());
        r->labels.push_back(t);
    } else {
        r->labels[id] = t;
    }
    changed(*r);
    return id;
}

void XrtTextPlace(Widget graph, int id, int anchor, int dx, int dy) {
    Record* r = find(graph);
    if (!r || id < 0 || id >= int(r->labels.size()) || !r->labels[id].used) return;
    Text& t = r->labels[id];
    t.anchor = anchor, t.dx = dx, t.dy = dy;
    changed(*r);
}

// The place is marked free rather than erased, as erasing would shift the ids of the texts after
// it.
void XrtTextDestroy(Widget graph, int id) {
    Record* r = find(graph);
    if (!r || id < 0 || id >= int(r->labels.size())) return;
    r->labels[id].used = false;
    changed(*r);
}

int XrtTextCount(Widget graph) {
    Record* r = find(graph);
    if (!r) return 0;
    return int(
        std::count_if(r->labels.begin(), r->labels.end(), [](const Text& t) { return t.used; }));
}

int XrtTextGet(Widget graph, int id, int* anchor, int* dx, int* dy, int* lines) {
    Record* r = find(graph);
    if (!r || id < 0 || id >= int(r->labels.size()) || !r->labels[id].used) return 0;
    const Text& t = r->labels[id];
    *anchor = t.anchor, *dx = t.dx, *dy = t.dy, *lines = int(t.lines.size());
    return 1;
}

const char* XrtTextLine(Widget graph, int id, int line) {
    Record* r = find(graph);
    if (!r || id < 0 || id >= int(r->labels.size()) || !r->labels[id].used) return "";
    const Text& t = r->labels[id];
    return line >= 0 && line < int(t.lines.size()) ? t.lines[line].c_str() : "";
}

void XrtAddPickCallback(Widget graph, XrtPickProc fn, void* client) {
    if (Record* r = find(graph); r && fn) r->picks.emplace_back(fn, client);
}

// Lays the graph out first, so nothing needs to have been painted. The pixel is written for points
// outside the graph area too, and the result tells whether it lies inside, edges included.
int XrtDataToPixel(Widget graph, double x, double y, int* px, int* py) {
    Record* r = find(graph);
    if (!r) return 0;
    layout(*r);
    *px = int(std::lround(px_of(*r, x)));
    *py = int(std::lround(py_of(*r, y)));
    return *px >= r->gl && *px <= r->gr && *py >= r->gt && *py <= r->gb;
}

// The inverse of the mapping used for drawing. With gl 50, gr 250 and a range of 0 to 8, px 100
// gives 50 / 200 * 8 = 2; on a log axis that 2 is an exponent and becomes 100. y is measured up
// from gb because pixel rows count downwards.
int XrtPixelToData(Widget graph, int px, int py, double* x, double* y) {
    Record* r = find(graph);
    if (!r) return 0;
    layout(*r);
    double tx = r->sxmin + double(px - r->gl) / (r->gr - r->gl) * (r->sxmax - r->sxmin);
    double ty = r->symin + double(r->gb - py) / (r->gb - r->gt) * (r->symax - r->symin);
    *x = r->x.log ? std::pow(10, tx) : tx;
    *y = r->y.log ? std::pow(10, ty) : ty;
    return px >= r->gl && px <= r->gr && py >= r->gt && py <= r->gb;
}

void XrtGetAxisRange(Widget graph, double* xmin, double* xmax, double* ymin, double* ymax) {
    Record* r = find(graph);
    if (!r) return;
    layout(*r);
    // The laid-out limits of a log axis are exponents, so 3 comes back as 1000.
    auto back = [](const Axis& a, double v) { return a.log ? std::pow(10, v) : v; };
    *xmin = back(r->x, r->sxmin), *xmax = back(r->x, r->sxmax);
    *ymin = back(r->y, r->symin), *ymax = back(r->y, r->symax);
}

// Draws even while xrtRepaint is 0, unlike the setters.
void XrtRedraw(Widget graph) {
    if (Record* r = find(graph)) paint(*r, true);
}

}  // extern "C"
