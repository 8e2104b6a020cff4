// Focusing of plate scans: the focus-hold look-up-table move and maintain
// and the software autofocus of the focus module, with the last autofocus Z
// carried from one field to the next.

#include "controller_client/pctalk.h"
#include "core/ccd_record.h"
#include "core/focus_hooks.h"
#include "formkit/formkit.h"
#include "stage_internal.hpp"

namespace {

// Stage Z after the last successful table move or software autofocus. A failed attempt leaves it
// unchanged, so the next software autofocus still gets the last good value.
float g_last_af_z = 0;

bool lut_move() {
    float z = stage::z();
    if (iFocusSLIOAtPoint(0, 1, 0, &z, 0.1f, 0.1f, 0.0f) != 0) return false;
    g_last_af_z = z;
    return true;
}

bool maintain() {
    return iFocusSLIOAtPoint(1, 5, 0, nullptr, 0.1f, 0.1f, 0.0f) == 0;
}

bool software_af(int channel, bool move_first, int binning, float exposure, float range) {
    float z = stage::z();
    if (iFocusMatrixSoftwareAF(channel, move_first ? 1 : 0, binning, &z, exposure, g_last_af_z,
                               range) != 0)
        return false;
    g_last_af_z = z;
    return true;
}

}  // namespace

namespace stage {

// A request outside 0 to filters - 1 falls back to first_group, then to the active filter. With 4
// filters, requested 4 and first_group 2 give 2. Without a filter count every request is rejected.
int matrix_af_channel(int requested, int first_group) {
    const int filters = nexfilter ? *nexfilter : 0;
    if (requested >= 0 && requested < filters) return requested;
    if (first_group >= 0) return first_group;
    return actexfilter ? *actexfilter : 0;
}

bool matrix_autofocus_once(int method, int channel, int binning, float exposure, float long_range,
                           float short_range, bool move_first) {
    switch (method) {
        case 1:
            return lut_move() && maintain();
        case 2:
            return software_af(channel, move_first, binning, exposure, long_range);
        case 3:
            // The table move comes first because it updates g_last_af_z, which the short-range
            // search then receives.
            return lut_move() && software_af(channel, false, binning, exposure, short_range);
        default:
            // Other methods do no focusing and count as success, so true does not prove that focus
            // was set.
            return true;
    }
}

void reset_matrix_focus() {
    g_last_af_z = 0;
}

bool matrix_focus_lut_move() {
    return lut_move();
}

// Unlike matrix_autofocus_once, this makes no table move for methods 1 and 3;
// matrix_focus_lut_move does that separately.
bool matrix_autofocus_field(int method, int channel, int binning, float exposure, float range,
                            float short_range, bool move_first) {
    switch (method) {
        case 1:
            return maintain();
        case 2:
            return software_af(channel, move_first, binning, exposure, range);
        case 3:
            // Ignores the caller's move_first and always passes 1.
            return software_af(channel, true, binning, exposure, short_range);
        default:
            return true;
    }
}

}  // namespace stage
