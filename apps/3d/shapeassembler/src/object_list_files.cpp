// Object list files: saving the objects and loading them back onto the set.
#include <cstring>
#include <fstream>
#include <sstream>

#include "formkit/menus.h"
#include "shape_app.hpp"

namespace shapeassembler::ui {

namespace {

// Returns true only for a confirmed, non-empty path. out must be large enough for whatever path
// WMGetFile() writes.
bool choose_object_list(const char* title, char* out) {
    App& a = app();
    WMSetGetFileSrc("OBJS_DIR:", "OBJS_FILE_EXT:");
    WMSetGetFileTitle(title);
    return WMGetFile(out, a.directory, "*.OBJS") == 1 && out[0];
}

// An attached set may still have an empty list in every section, so the heads are checked one by
// one.
bool set_has_polygons() {
    const App& a = app();
    if (!a.set.heads) return false;
    for (int s = 0; s < a.set.sections; ++s)
        if (a.set.heads[s]) return true;
    return false;
}

}  // namespace

void save_object_list() {
    App& a = app();
    char path[256] = "";
    if (!choose_object_list("Save Object List File", path)) return;
    save_text(path, write_object_list(region_pairs(), a.objects, a.z_start));
}

void load_object_list() {
    App& a = app();
    if (!set_has_polygons()) {
        WMShowWarning("%s", "No Polygons Loaded");
        return;
    }
    char path[256] = "";
    if (!choose_object_list("Select Object List File", path)) return;
    std::ifstream in(path);
    if (!in) {
        WMShowWarning("Could Not Open File %s", path);
        return;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    // Polygon and model files are refused outright; a file without an identifier is read only if
    // the user agrees. This is settled before the lock is taken, so these returns have nothing to
    // release.
    switch (object_list_kind(text)) {
        case ListKind::Polygon:
            WMShowWarning("File %s is a Polygon File. You can\nOnly load Object Files.", path);
            return;
        case ListKind::Model:
            WMShowWarning("File %s is a Model File. You can\nOnly load Object Files.", path);
            return;
        case ListKind::Unknown:
            if (!WMConfirm("There is no file type identifier\nin file %s.\nAre you sure you want "
                           "to try to load it?",
                           path))
                return;
            break;
        case ListKind::Object:
            break;
    }
    const int window = a.set.window;
    if (!polygon_lock_acquire(window)) {
        WMConfirmError("%s", "Could not get a lock on the polygon set");
        return;
    }
    WMInstallWaitCursor(nullptr);
    // The file gives z, and section_of() turns it into a section number for the pair's wave and
    // time.
    const int count = read_object_list(text, a.z_start, section_of, a.objects);
    // The statistics are rebuilt from the image, as they are not taken from the list file.
    for (auto& row : a.stats) row.clear();
    for (int t = 0; t < a.nt; ++t)
        for (int w = 0; w < a.nw; ++w)
            for (int z = 0; z < a.nz; ++z) {
                const int s = section_of(z, w, t);
                measure_section(s, z, w, t);
                // Measuring fills in the pixel lists of the polygons. Freeing them after each
                // section keeps the fills of the whole set from piling up in memory. A negative s
                // has no list head.
                if (s >= 0) polygon_free_fills(a.set.heads, s);
            }
    polygon_lock_release(window);
    // Comes after the measuring because the label positions are worked out from a.stats.
    draw_section_labels();
    add_status(format("Loaded %d Objects", count));
    enable_results(true);
    WMResetCursor(nullptr);
}

}  // namespace shapeassembler::ui
