/*
 * Keeps the values of the VolPack options dialog and the renderer's options in step, without
 * touching any widget. Loading copies the shared options into the dialog's fields and sliders;
 * each change handler then limits what the user entered, writes it back to both and returns the
 * flag for the change callback, 1 to classify again or 0 to shade again. The handlers render
 * nothing themselves, so the caller has to pass that flag on.
 */
#include "volpack_dialog.hpp"

#include <algorithm>

#include <volpack.h>

namespace voxelglance {

using volspinner::VolPackOptions;
using volspinner::volpackOptions;

namespace {

// The three light rows must stay consecutive, since storing and loading also reach the axes by
// their offset from kLightXRow.
bool isLight(int row) {
    return row >= kLightXRow && row <= kLightZRow;
}

// The flag a row's change gives the change callback.
int rowFlag(int row) {
    // This depends on the row order: the material rows up to shininess ask for new shading, the
    // light and depth cue rows after them for new classification.
    return row <= kShininessRow ? 0 : 1;
}

void storeRow(const VolPackDialog& d, int row) {
    // A single ambient, diffuse or specular value is written to all three components; loading
    // reads back only the first.
    VolPackOptions& o = volpackOptions();
    const double v = d.value[row];
    switch (row) {
        case kAmbientRow:
            std::fill(o.ambient, o.ambient + 3, v);
            break;
        case kDiffuseRow:
            std::fill(o.diffuse, o.diffuse + 3, v);
            break;
        case kSpecularRow:
            std::fill(o.specular, o.specular + 3, v);
            break;
        case kShininessRow:
            o.shininess = v;
            break;
        case kLightXRow:
        case kLightYRow:
        case kLightZRow:
            o.light_dir[row - kLightXRow] = v;
            break;
        case kCueStartRow:
            o.depth_cue_start = v;
            break;
        case kCueDensityRow:
            o.depth_cue_density = v;
            break;
        default:
            break;
    }
}

}  // namespace

const VolPackRowRange& volpackRowRange(int row) {
    // Each entry holds the lowest value, the highest value and the slider's maximum, in row order.
    // A row outside the table gets the entry of the nearest end.
    static const VolPackRowRange ranges[kVolPackRows] = {{0, 1, 100},   {0, 1, 100},  {0, 1, 100},
                                                         {0, 100, 100}, {-1, 1, 100}, {-1, 1, 100},
                                                         {-1, 1, 100},  {0, 2, 200},  {0, 5, 500}};
    return ranges[std::clamp(row, 0, kVolPackRows - 1)];
}

// The field holds a float; the slider is its value scaled in double and
// cut toward zero, as the default positions (34 for 0.35) show.
int volpackSliderFor(int row, float value) {
    double s = 0;
    if (row == kShininessRow)
        s = value;
    else if (isLight(row))
        s = (double(value) + 1.0) * 0.5 * 100.0;
    else
        s = double(value) * 100.0;
    return std::clamp(int(s), 0, volpackRowRange(row).slider_max);
}

// Going to the slider and back can lose a little: 0.35 gives position 34, which gives 0.34. Hence
// a typed value is kept as it is and never recomputed from its slider.
float volpackValueFor(int row, int slider) {
    if (row == kShininessRow) return float(slider);
    if (isLight(row)) return float(slider * 0.01 * 2.0 - 1.0);
    return float(slider / 100.0);
}

void loadVolPackDialog(VolPackDialog& d) {
    const VolPackOptions& o = volpackOptions();
    std::copy(o.density_x, o.density_x + 3, d.density_x);
    std::copy(o.density_y, o.density_y + 3, d.density_y);
    std::copy(o.gradient_x, o.gradient_x + 4, d.gradient_x);
    std::copy(o.gradient_y, o.gradient_y + 4, d.gradient_y);
    d.value[kAmbientRow] = float(o.ambient[0]);
    d.value[kDiffuseRow] = float(o.diffuse[0]);
    d.value[kSpecularRow] = float(o.specular[0]);
    d.value[kShininessRow] = float(o.shininess);
    for (int a = 0; a < 3; ++a) d.value[kLightXRow + a] = float(o.light_dir[a]);
    d.value[kCueStartRow] = float(o.depth_cue_start);
    d.value[kCueDensityRow] = float(o.depth_cue_density);
    // The sliders are derived last, once all values are in place.
    for (int r = 0; r < kVolPackRows; ++r) d.slider[r] = volpackSliderFor(r, d.value[r]);
    d.depth_cueing = o.depth_cueing;
    d.lighting = o.lighting;
}

int volpackRampsChanged(VolPackDialog& d) {
    VolPackOptions& o = volpackOptions();
    for (int i = 0; i < 3; ++i) {
        // Limits are applied to the dialog's own values too, so it holds what was stored.
        d.density_x[i] = std::clamp(d.density_x[i], 0, 255);
        d.density_y[i] = std::clamp(d.density_y[i], 0.0f, 1.0f);
        o.density_x[i] = d.density_x[i];
        o.density_y[i] = d.density_y[i];
    }
    // The gradient table has entries 0 to VP_GRAD_MAX only: a node beyond
    // it becomes a node at the last entry with the ramp's value there.
    for (int i = 0; i < 4; ++i) {
        d.gradient_x[i] = std::clamp(d.gradient_x[i], 0, 255);
        d.gradient_y[i] = std::clamp(d.gradient_y[i], 0.0f, 1.0f);
        int x = d.gradient_x[i];
        float y = d.gradient_y[i];
        if (x > VP_GRAD_MAX) {
            // The value is interpolated on the line from the previous node: with nodes 20 below
            // the last entry at 0 and 20 above it at 1, the last entry gets 0 + 1 * 20 / 40 = 0.5.
            // The dialog keeps the node where the user put it.
            if (i > 0 && d.gradient_x[i - 1] < VP_GRAD_MAX) {
                const int x0 = d.gradient_x[i - 1];
                const float y0 = d.gradient_y[i - 1];
                y = y0 + (y - y0) * float(VP_GRAD_MAX - x0) / float(x - x0);
            } else if (i > 0) {
                // The previous node already sits at or beyond the last entry, so its stored value
                // is repeated. A first node beyond it keeps its own value.
                y = o.gradient_y[i - 1];
            }
            x = VP_GRAD_MAX;
        }
        o.gradient_x[i] = x;
        o.gradient_y[i] = y;
    }
    return 1;
}

// An unknown row changes nothing and returns 0. A typed ambient value of 1.5 becomes 1 with the
// slider at 100.
int volpackFieldChanged(VolPackDialog& d, int row) {
    if (row < 0 || row >= kVolPackRows) return 0;
    const VolPackRowRange& r = volpackRowRange(row);
    d.value[row] = std::clamp(d.value[row], r.low, r.high);
    d.slider[row] = volpackSliderFor(row, d.value[row]);
    storeRow(d, row);
    return rowFlag(row);
}

// Here the slider leads and the field follows, the reverse of volpackFieldChanged.
int volpackSliderChanged(VolPackDialog& d, int row) {
    if (row < 0 || row >= kVolPackRows) return 0;
    d.slider[row] = std::clamp(d.slider[row], 0, volpackRowRange(row).slider_max);
    d.value[row] = volpackValueFor(row, d.slider[row]);
    storeRow(d, row);
    return rowFlag(row);
}

int volpackTogglesChanged(VolPackDialog& d) {
    VolPackOptions& o = volpackOptions();
    o.depth_cueing = d.depth_cueing ? 1 : 0;
    o.lighting = d.lighting ? 1 : 0;
    return 0;
}

// The ramps are reset along with everything else, so the data must be classified again.
int volpackDefaults(VolPackDialog& d) {
    volpackOptions() = VolPackOptions{};
    loadVolPackDialog(d);
    return 1;
}

}  // namespace voxelglance
