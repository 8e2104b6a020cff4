// The window "TIRF Illumination Settings".

#include "controller_client/tirf.h"

#include "formkit/formkit.h"
#include "kinetics/pk_control.h"
#include "tirf_internal.hpp"

namespace tirf {

void window_row_changed(int) {}
void window_back_aperture_changed() {}
void window_loop_changed(bool) {}
void window_reset() {}
void window_close() {}
void window_back_aperture_sensitivity() {}
void window_split_labels() {}
void busy(bool on) {
    if (on)
        WMInstallWaitCursor(nullptr);
    else
        WMResetCursor(nullptr);
}

}  // namespace tirf

extern "C" {

void vUpdateTIRFSettingsFields(void) {}
void vRefreshTIRFSettings(void) {
    vUpdateTIRFSettingsFields();
}
int iShowTIRFSettingsWindow(void) {
    if (iInitTIRFDepths() != 0 || iPKControlGetNumLasers() <= 0) return 1;
    return 1;
}

}  // extern "C"
