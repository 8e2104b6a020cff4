// The 2D and 3D measurement tables.
#include <algorithm>

#include "formkit/menus.h"
#include "shape_app.hpp"

namespace shapeassembler::ui {

namespace {

// The lookup handed to object_sums. Sections count from 0 and polygons from 1; anything outside
// gives null, which object_sums skips. The pointer refers into a.stats and is valid only until
// that is changed.
const PolygonStats* stats_of(int section, int polygon) {
    const App& a = app();
    if (section < 0 || section >= int(a.stats.size())) return nullptr;
    const auto& row = a.stats[size_t(section)];
    if (polygon < 1 || polygon > int(row.size())) return nullptr;
    return &row[size_t(polygon - 1)];
}

// Builds the table for each wave and time pair of the region. Kind 2 gives a row per polygon on
// the chosen z sections; any other kind gives a row per object.
std::string measurement_text(int kind) {
    App& a = app();
    std::string out;
    for (const PairKey& pair : region_pairs()) {
        const int w = pair.first, t = pair.second;
        add_status(format("Wave %d Time %d", w + 1, t + 1));
        out += format("wave %d time %d\n", w + 1, t + 1);
        if (kind == 2) {
            out += "sec poly  pixs    integr_int  area     centroid   center_mass\n";
            for (int z = a.region.z0; z <= a.region.z1; z += std::max(a.region.zinc, 1)) {
                const int s = section_of(z, w, t);
                if (s < 0 || s >= int(a.stats.size())) continue;
                const auto& row = a.stats[size_t(s)];
                for (size_t k = 0; k < row.size(); ++k)
                    out += table2d_row(z, int(k) + 1, row[k], a.spacing);
            }
        } else {
            out += "obj num_pixels integr_intens  volume   centroid   center of mass\n";
            const std::vector<BuiltObject>& list = a.objects[pair];
            // Rows run by object number, not list order. Entries that share a number are summed
            // into one row, and a number nobody uses has 0 pixels and gets none: objects 1 and 3
            // give two rows.
            int highest = 0;
            for (const BuiltObject& o : list) highest = std::max(highest, o.number);
            for (int n = 1; n <= highest; ++n) {
                std::vector<const BuiltObject*> same;
                for (const BuiltObject& o : list)
                    if (o.number == n) same.push_back(&o);
                const ObjectSums sums = object_sums(same, stats_of);
                if (sums.pixels != 0) out += table3d_row(n, sums, a.spacing);
            }
        }
    }
    return out;
}

// Asks for an output file only once there are objects to measure; if none is chosen, nothing is
// computed or written.
void write_measurements(int kind) {
    App& a = app();
    a.model_saved = false;
    if (!any_objects()) {
        WMShowWarning("%s", "No Objects Yet!");
        return;
    }
    if (!choose_output("Save Measurements File", kind == 2 ? "2D.txt" : "3D.txt")) return;
    save_text(a.output, measurement_text(kind));
}

}  // namespace

// Menu entry 0 is the 2D table; the other is the 3D one.
void measure_menu_cb(void*) {
    write_measurements(app().measure_choice == 0 ? 2 : 3);
}

}  // namespace shapeassembler::ui
