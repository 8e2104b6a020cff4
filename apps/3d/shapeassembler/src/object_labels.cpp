// The objects' numbers drawn beside their polygons on the input window.
#include <cstdio>
#include <cstring>

#include "imwin/window_interface.h"
#include "shape_app.hpp"

namespace shapeassembler::ui {

namespace {

int label_window() {
    return app().shown_window;
}

// The number of the object of (w, t) with the member (s, k), or 0.
int object_of(int w, int t, int s, int k) {
    // Uses find() rather than operator[], so a lookup adds no empty entry for the pair.
    auto it = app().objects.find({w, t});
    if (it == app().objects.end()) return 0;
    for (const BuiltObject& o : it->second)
        for (const ObjectMember& m : o.members)
            if (m.section == s && m.polygon == k) return o.number;
    return 0;
}

}  // namespace

void remove_labels() {
    App& a = app();
    const int window = label_window();
    // The ids are forgotten even when no window is shown, so they cannot be used on a later
    // window.
    for (auto& ids : a.labels) {
        if (window > 0 && !ids.empty()) IKGrRmGrList(window, ids.data(), int(ids.size()));
        ids.clear();
    }
}

void draw_section_labels() {
    App& a = app();
    const int window = label_window();
    // Must come before the resize, which could drop the ids of labels still on display.
    remove_labels();
    if (window <= 0) return;
    a.labels.resize(a.stats.size());
    const bool pseudo = IWRtColorMode(kIn) == 1;
    for (size_t s = 0; s < a.stats.size(); ++s) {
        const auto& row = a.stats[s];
        if (row.empty()) continue;
        int z = 0, w = 0, t = 0, p = 0;
        if (IMRtZWTPNum(kIn, &z, &w, &t, &p, int(s)) != 0) continue;
        const int colour = pseudo ? IWRtPsdGrColor(kIn) : IWRtWaveGrColor(kIn, w);
        for (size_t k = 0; k < row.size(); ++k) {
            const int number = object_of(w, t, int(s), int(k) + 1);
            char text[32];
            // In correct mode polygon 2 of object 3 reads "3/2" and a polygon without an object
            // reads "2". Otherwise only the object number is drawn, and polygons without one get
            // no label.
            if (a.correct_mode && number > 0)
                std::snprintf(text, sizeof text, "%d/%d", number, int(k) + 1);
            else if (a.correct_mode)
                std::snprintf(text, sizeof text, "%d", int(k) + 1);
            else if (number > 0)
                std::snprintf(text, sizeof text, "%d", number);
            else
                continue;
            const PolygonStats& st = row[k];
            // The label sits at the mean pixel position, so an empty polygon would divide by zero.
            // Four pixels with an x sum of 14 put it at 3.5.
            if (st.pixels <= 0) continue;
            const int id =
                IKGrAddStr(window, w, t, text, int(std::strlen(text)), colour,
                           st.x / float(st.pixels), st.y / float(st.pixels), float(z), 4);
            // Only ids that are not negative are kept for remove_labels().
            if (id >= 0) a.labels[s].push_back(id);
        }
    }
    IWDisplay(kIn);
}

}  // namespace shapeassembler::ui
