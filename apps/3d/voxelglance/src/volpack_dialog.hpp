#pragma once
// The values of the "VolPack Rendering Options" dialog and how its fields,
// sliders and buttons change the VolPack options record. No X: the dialog
// in the program shows these values.
#include "volspinner.hpp"

namespace voxelglance {

// The dialog's rows of a float field beside a slider.
enum VolPackRow {
    kAmbientRow,
    kDiffuseRow,
    kSpecularRow,
    kShininessRow,
    kLightXRow,
    kLightYRow,
    kLightZRow,
    kCueStartRow,
    kCueDensityRow,
    kVolPackRows
};

struct VolPackRowRange {
    float low, high;  // the field's range
    int slider_max;   // the slider runs from 0
};
const VolPackRowRange& volpackRowRange(int row);

struct VolPackDialog {
    int density_x[3] = {};
    float density_y[3] = {};
    int gradient_x[4] = {};
    float gradient_y[4] = {};
    float value[kVolPackRows] = {};
    int slider[kVolPackRows] = {};
    int depth_cueing = 0, lighting = 0;
};

// The slider position that shows a field value, and back.
int volpackSliderFor(int row, float value);
float volpackValueFor(int row, int slider);

// Fills the dialog from the options record.
void loadVolPackDialog(VolPackDialog& d);

// Each change stores the dialog's values in the options record and returns
// the flag for the change callback: 1 when the volume must be classified
// again, 0 when shading again is enough.
int volpackRampsChanged(VolPackDialog& d);
// A typed value (clamped to its range) moves its slider.
int volpackFieldChanged(VolPackDialog& d, int row);
// A slider sets its value.
int volpackSliderChanged(VolPackDialog& d, int row);
int volpackTogglesChanged(VolPackDialog& d);
// "Defaults": every option back to its start value.
int volpackDefaults(VolPackDialog& d);

}  // namespace voxelglance
