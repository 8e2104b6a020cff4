// Building the 3D objects from the polygons of the chosen region.
#include <algorithm>

#include "formkit/menus.h"
#include "shape_app.hpp"

namespace shapeassembler::ui {

std::vector<PairKey> region_pairs() {
    const App& a = app();
    std::vector<PairKey> out;
    for (int w = 0; w < kWaves; ++w) {
        // Waves beyond the image's count are skipped even when still selected.
        if (!a.wave_selected[w] || w >= a.nw) continue;
        // t1 is included, and the step is at least 1 because a zero increment would never end the
        // loop.
        for (int t = a.region.t0; t <= a.region.t1; t += std::max(a.region.tinc, 1))
            out.push_back({w, t});
    }
    return out;
}

// Builds under the window's polygon lock; false when the lock was refused.
bool build_all(bool quiet) {
    App& a = app();
    if (!a.set.heads) return false;
    // Kept in a local so that the release names the window that was locked, whatever the events
    // served during the build do to the app's state.
    const int window = a.set.window;
    if (!polygon_lock_acquire(window)) {
        WMConfirmError("%s", "Could not get a lock on the polygon set");
        return false;
    }
    WMInstallWaitCursor(nullptr);
    int total = 0;
    bool stopped = false;
    for (const PairKey& pair : region_pairs()) {
        const int w = pair.first, t = pair.second;
        std::vector<SectionPolygons> sections;
        for (int z = a.region.z0; z <= a.region.z1; z += std::max(a.region.zinc, 1)) {
            const int s = section_of(z, w, t);
            // section_of gives -1 when the lookup fails; build_objects accepts missing sections.
            if (s < 0 || s >= a.set.sections || !a.set.heads[s]) continue;
            SectionPolygons sp;
            sp.z = z;
            sp.section = s;
            measure_section(s, z, w, t, &sp.pixels);
            sections.push_back(std::move(sp));
        }
        for (const SectionPolygons& sp : sections) polygon_free_fills(a.set.heads, sp.section);
        // Only this pair's list is replaced; pairs outside the region, or not reached before an
        // interrupt, keep their earlier objects.
        std::vector<BuiltObject>& list = a.objects[pair];
        list.clear();
        const bool done = build_objects(
            sections, a.max_z_gap, list,
            [&] {
                // Serving events here lets a second press of the build button run its callback
                // inside this build and set the flag read next.
                process_pending();
                return a.interrupt_requested;
            },
            [&](int z) {
                if (!quiet) add_status(format("Working On Section %d", z + 1));
            });
        total += int(list.size());
        // An interrupt leaves the loop rather than the function, so the lock and cursor are still
        // restored and the result is true.
        if (!done) {
            stopped = true;
            break;
        }
    }
    polygon_lock_release(window);
    if (!stopped) draw_section_labels();
    if (!stopped && !quiet) {
        add_status("Done Building Objects");
        add_status(format("%d Objects Total", total));
    }
    WMResetCursor(nullptr);
    return true;
}

void build_button_cb(void*) {
    App& a = app();
    // True only when re-entered from process_pending during a build; the outer call then finishes
    // and restores the button.
    if (a.building) {
        a.interrupt_requested = true;
        return;
    }
    WMChangeText(a.build_button, "%s", "     Interrupt      ");
    a.interrupt_requested = false;
    a.building = true;
    const bool built = build_all(false);
    WMChangeText(a.build_button, "%s", "Build 3D Objects");
    a.building = false;
    // Also reached after an interrupted build, whose partial objects are kept.
    if (built) enable_results(true);
}

bool any_objects() {
    // The map alone does not tell, since build_all creates an entry even for a pair that yields no
    // objects.
    for (const auto& kv : app().objects)
        if (!kv.second.empty()) return true;
    return false;
}

}  // namespace shapeassembler::ui
