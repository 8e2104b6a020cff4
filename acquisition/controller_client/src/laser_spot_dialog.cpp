// The window "KBW Estimated Laser Spot Sizes": the measured beam radius per
// expander position of the chosen laser and the spot radius each objective
// makes of it.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/ccd_record.h"
#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "controller_client/laser_module.h"
#include "lvlens/lvlens.h"
#include "laser_module_internal.hpp"

namespace {

// Builds one dialog on first use and afterwards only refreshes and redisplays it. An edited radius
// goes to the laser module, and the whole table is then reread from there, so the spot columns
// follow the module's figures instead of being computed here. The static Dialog owns the buffers
// whose addresses the form widgets hold, so its vectors are sized before any widget is made.
// LayoutScope puts the form library's layout globals back when building ends, which lets the
// dialog open while another form is under construction. Saving runs through iSaveLaserSpotSizes,
// and spot_sizes_saved resets the modified state.
struct LayoutScope {
    Widget form = current_form, row = xstart, last = left, above = top;
    ~LayoutScope() { current_form = form, xstart = row, left = last, top = above; }
};

// The widget is created on this text buffer and later refreshed without being passed new text, so
// a cell must not move once its widget exists.
struct Cell {
    char text[16] = "";
    Widget widget = nullptr;
};

struct Dialog {
    Widget form = nullptr;
    Widget save = nullptr;
    bool modified = false;
    int laser = 0;
    char laser_name[64] = "";
    std::vector<std::string> names;
    std::vector<char*> name_pointers;
    std::vector<float> radius;  // per position, the chosen laser's
    std::vector<Widget> radius_fields;
    std::vector<int> positions;            // 1-based, the fields' clients
    std::vector<std::vector<Cell>> spots;  // per position, per lens
    float min_radius = 0, max_radius = 50;
    int decimals = 2;
};
Dialog dialog;

// A negative count becomes 0, which keeps the vector sizes and the loops valid.
int positions() {
    const int n = iPKControlGetNumBeamExpanders();
    return n > 0 ? n : 0;
}

int lens_count() {
    return ccdstruct && ccdstruct->giLensIDs ? ccdstruct->giNumLenses : 0;
}

void fill_cell(Cell& cell, float radius) {
    // Values within 0.00001 of zero leave the cell blank, so an unknown spot shows nothing.
    // 3.14159 shows as "3.14", while 0.004 still shows as "0.00".
    if (radius > 1e-5f || radius < -1e-5f)
        std::snprintf(cell.text, sizeof cell.text, "%.2f", double(radius));
    else
        cell.text[0] = '\0';
    if (cell.widget) WMUpdateField(cell.widget);
}

// The table's values from the chosen laser.
void fill_table() {
    LaserModuleInfo* m = psPKControlModule();
    if (!m || dialog.laser < 0 || dialog.laser >= m->numLasers) return;
    const PKLaserInfo& l = m->lasers[dialog.laser];
    for (int p = 0; p < positions(); p++) {
        // A laser without a radius table shows 0 in its radius fields.
        dialog.radius[size_t(p)] = l.beamRadius ? l.beamRadius[p] : 0.0f;
        if (dialog.radius_fields[size_t(p)]) WMUpdateField(dialog.radius_fields[size_t(p)]);
        for (int s = 0; s < lens_count(); s++)
            fill_cell(dialog.spots[size_t(p)][size_t(s)],
                      s < l.numSpots ? l.spots[s].spotRadius[p] : 0.0f);
    }
}

void radius_changed(void* client, float* value) {
    // The client points at the row's entry in dialog.positions, which counts from 1: the third row
    // passes 3, although its value sits at index 2 in the tables.
    const int position = *static_cast<int*>(client);
    iPKSetBeamRadius(dialog.laser, position, *value);
    // One radius affects a whole row of spots, so the table is read back from the module after the
    // change has been stored there.
    fill_table();
    pk::refresh("UPDATESETTINGSGUI");
    dialog.modified = true;
    if (dialog.save) WMSetSensitiveField(dialog.save, 1);
}

void laser_chosen(int index, const char*, void*) {
    // A negative index keeps the laser chosen before.
    if (index >= 0) dialog.laser = index;
    fill_table();
}

void save_pressed(void*) {
    iSaveLaserSpotSizes();
}

void done_pressed(void*) {
    // Answering no closes the window but undoes nothing: the edited radii were already given to
    // the module by radius_changed, and the flag stays set, so the next Done asks again.
    if (dialog.modified &&
        pk::question("You've modified the measured beam\nsize. Do you want to save these\nnew "
                     "values?"))
        iSaveLaserSpotSizes();
    WMUndisplayDialogBox(dialog.form);
}

}  // namespace

namespace pk {

void spot_sizes_saved() {
    dialog.modified = false;
    // The button is null until the dialog has been built, and a save may come before that.
    if (dialog.save) WMSetSensitiveField(dialog.save, 0);
}

}  // namespace pk

extern "C" {

void vShowLaserSpotSizesDialog(void) {
    LaserModuleInfo* m = pk::loaded();
    if (!m) return;
    // Later calls refresh only the numbers; the laser names and the numbers of rows and columns
    // remain those of the first build.
    if (dialog.form) {
        fill_table();
        WMDisplayDialogBox(dialog.form, 0);
        return;
    }
    if (m->numLasers <= 0) {
        pk::warning("No lasers are detected in the KBW");
        return;
    }
    dialog.names.clear();
    size_t longest = 0;
    for (int j = 0; j < m->numLasers; j++) {
        char* name = nullptr;
        // All names are fetched before the form is started, so a failure here leaves dialog.form
        // null and the next call begins afresh.
        if (iPKControlGetLaserName(j, &name) != 0 || !name) {
            pk::warning(pk::format("Error getting information for laser %d", j));
            return;
        }
        dialog.names.emplace_back(name);
        longest = std::max(longest, dialog.names.back().size());
        // The name arrives as an allocated string that this caller must free; the list keeps its
        // own copy.
        std::free(name);
    }
    dialog.name_pointers.clear();
    // Pointers are taken only once the list is complete, because a growing vector may move its
    // strings and leave earlier pointers dangling.
    for (std::string& n : dialog.names) dialog.name_pointers.push_back(n.data());
    dialog.laser = m->activeLaser >= 0 ? m->activeLaser : 0;
    std::snprintf(dialog.laser_name, sizeof dialog.laser_name, "%s",
                  dialog.names[size_t(dialog.laser)].c_str());
    const int rows = positions(), lenses = lens_count();
    // The widgets below receive addresses inside these vectors, so the sizing has to be finished
    // before the first field is added.
    dialog.radius.assign(size_t(rows), 0.0f);
    dialog.radius_fields.assign(size_t(rows), nullptr);
    dialog.positions.resize(size_t(rows));
    dialog.spots.assign(size_t(rows), std::vector<Cell>(size_t(lenses)));

    // Created after the early returns and just before the form library starts changing its layout
    // globals; the destructor restores them when the function ends.
    LayoutScope keep;
    dialog.form = WMInitDialogBox("KBW Estimated Laser Spot Sizes", 0);
    WMAddBoldLabel("Laser");
    WMAddComboBox(dialog.laser_name, dialog.name_pointers.data(), int(dialog.name_pointers.size()),
                  int(sizeof dialog.laser_name), int(longest) + 3, 0, laser_chosen, nullptr, 1, 0);
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    // One extra row holds the headings, and two extra columns hold the position and the beam
    // radius: 3 positions and 4 lenses make a table of 4 by 6.
    WMStartTable(rows + 1, lenses + 2, 0);
    WMAddBoldLabel("Expander");
    WMAddToolTip("Beam Expander Position");
    WMAddBoldLabel("Beam Radius");
    WMAddToolTip("Measured Laser Beam Radius\nat back aperture (millimeters)");
    for (int s = 0; s < lenses; s++) {
        const char* name = ccdstruct && ccdstruct->gcLensNames && ccdstruct->gcLensNames[s]
                               ? ccdstruct->gcLensNames[s]
                               : "";
        WMAddBoldLabel(name);
        WMAddToolTip("Calculated Laser Spot Radius\nfor this objective (microns)");
    }
    for (int p = 0; p < rows; p++) {
        dialog.positions[size_t(p)] = p + 1;
        WMAddBoldLabel(pk::format("%d", p + 1).c_str());
        dialog.radius_fields[size_t(p)] = WMAddFloatField(
            &dialog.radius[size_t(p)], 1, 6, 15, &dialog.min_radius, &dialog.max_radius,
            &dialog.decimals, radius_changed, &dialog.positions[size_t(p)], 1, 0);
        for (int s = 0; s < lenses; s++) {
            Cell& cell = dialog.spots[size_t(p)][size_t(s)];
            cell.widget = WMAddText(cell.text, 8, 0);
        }
    }
    WMEndTable();
    WMNewRow();
    WMAddDoneButton("Done", done_pressed, nullptr, 0, 0);
    dialog.save = WMAddFuncButton("Save Changes", save_pressed, nullptr, 0, 0);
    // Save stays disabled until radius_changed enables it.
    WMSetSensitiveField(dialog.save, 0);
    WMAddHelpButton("KBWSpotSizes");
    WMEndForm();
    // Runs after the widgets exist, so each value is also pushed to its field.
    fill_table();
    WMDisplayDialogBox(dialog.form, 0);
}

}  // extern "C"
