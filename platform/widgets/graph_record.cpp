// The graph records and the resources they hold.
#include "graph_record.hpp"

namespace xrt_graph {

// Keeps the graph records in one map by widget and turns their settings into pixels and fonts. Map
// entries never move, so a pointer from find holds until its record is erased. Colours and fonts
// are resolved by name once, then served from the record's caches.
std::map<Widget, Record>& records() {
    static std::map<Widget, Record> all;
    return all;
}

Record* find(Widget w) {
    auto it = records().find(w);
    return it == records().end() ? nullptr : &it->second;
}

int iget(const Record& r, const char* name, int fallback) {
    auto it = r.ints.find(name);
    return it == r.ints.end() ? fallback : it->second;
}

std::string tget(const Record& r, const char* name, const char* fallback) {
    auto it = r.texts.find(name);
    return it == r.texts.end() ? fallback : it->second;
}

unsigned long color(Record& r, const std::string& name, unsigned long fallback) {
    if (name.empty()) return fallback;
    auto it = r.colors.find(name);
    if (it != r.colors.end()) return it->second;
    Display* d = XtDisplay(r.w);
    Colormap cm = DefaultColormapOfScreen(XtScreen(r.w));
    XColor c;
    // A failure is not cached, so the name is tried again next time and each caller gets its own
    // fallback.
    if (!XParseColor(d, cm, name.c_str(), &c) || !XAllocColor(d, cm, &c)) return fallback;
    r.colors[name] = c.pixel;
    return c.pixel;
}

bool color_rgb(Record& r, const std::string& name, double rgb[3]) {
    XColor c;
    if (name.empty() ||
        !XParseColor(XtDisplay(r.w), DefaultColormapOfScreen(XtScreen(r.w)), name.c_str(), &c))
        return false;
    // X components have 16 bits: 65535 gives 1.0, 32768 about 0.5.
    rgb[0] = c.red / 65535.0, rgb[1] = c.green / 65535.0, rgb[2] = c.blue / 65535.0;
    return true;
}

XFontStruct* font(Record& r, const char* resource) {
    std::string name = tget(r, resource, "fixed");
    auto it = r.fonts.find(name);
    if (it != r.fonts.end()) return it->second;
    XFontStruct* f = XLoadQueryFont(XtDisplay(r.w), name.c_str());
    if (!f) f = XLoadQueryFont(XtDisplay(r.w), "fixed");
    // Keyed by the requested name even when "fixed" replaced it, so a failed name is not loaded
    // again.
    r.fonts[name] = f;
    return f;
}

}  // namespace xrt_graph
