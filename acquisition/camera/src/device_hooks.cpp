// The devices as the base's image files, logs and data-collection windows
// reach them, registered before main.

#include "core/device_hooks.h"

#include "camera/calibration.h"
#include "camera/cell_tracking.h"
#include "controller_client/chamber.h"
#include "controller_client/laser_module.h"
#include "controller_client/progress_graph.h"
#include "image_log_records.hpp"
#include "postprocess/postprocess.h"
#include "stage/panels.h"
#include "stage/stage_points.h"
#include "stage/stage_view.h"
#include "stage/thumbnails.h"

namespace {

// nm starts at 0, so that is the answer if the call doesn't fill it in. The null arguments are
// values not asked for here.
float laser_wavelength(int laser) {
    float nm = 0.0f;
    PKControlGetLaserInfo(laser, nullptr, nullptr, &nm, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr);
    return nm;
}

// The caller provides room for four floats. Readings at or below K3D_WS_NO_VALUE become 0, so a
// missing reading can't be told from a true zero.
void chamber_values(float values[4]) {
    const float read[] = {fGetChamberTemperature(), fGetEnvValue2(), fGetEnvValue3(),
                          fGetEnvValue4()};
    for (int i = 0; i < 4; i++) values[i] = read[i] <= K3D_WS_NO_VALUE ? 0.0f : read[i];
}

// The value-initialised struct leaves any hook not assigned here null. The result 1 exists so that
// a global's initialiser can make the call before main; the devices themselves are not called at
// that point, only their function addresses are taken.
int register_hooks() {
    K3DDeviceHooks hooks{};
    hooks.log_header_body = camera_logs::header_body;
    hooks.log_section_record = camera_logs::section_record;
    hooks.laser_wavelength = laser_wavelength;
    hooks.photons_per_count = fGetCameraQuantumConversion;
    hooks.chamber_values = chamber_values;
    hooks.panel_column = iGetCurrentPanelColumn;
    hooks.panel_row = iGetCurrentPanelRow;
    hooks.current_point_number = iGetCurrentPointNumber;
    // Cell tracking gets its images through this hook and does its own choosing of channel and
    // section.
    hooks.section_image = vFeedCellTracking;
    hooks.section_logged = vProgressGraphAddSection;
    hooks.deconvolve_frame_2d = iDeconvolveFrame2D;
    hooks.show_stage_thumbnails = iShowStageThumbnails;
    hooks.make_stage_thumbnail = iMakeStageThumbnail;
    vSetDeviceHooks(&hooks);
    return 1;
}

}  // namespace

// Set before main; named so that the library's link options keep it.
extern "C" const int giDeviceHooksRegistered = register_hooks();
