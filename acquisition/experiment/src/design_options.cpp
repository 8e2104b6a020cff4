// The Standard designer's option settings: read into the design when the
// form is built, written at once when the user changes them; the reset of
// the design's switches and the design lock during a run.

#include <math.h>
#include <string.h>
#include <strings.h>

#include <initializer_list>

#include "core/ccd_record.h"
#include "experiment/designer_dialogs.h"
#include "experiment/experiment_dialog.h"
#include "experiment/standard_designer.h"
#include "formkit/formkit.h"
#include "imwin/session.h"
#include "focus/focus_hold.h"

namespace {

int read_bool(const char* key, int fallback) {
    int value = fallback;
    IWGetConfigBoolean2(key, &value, fallback);
    return value;
}

// A stored number outside what the design can use (not finite, or out of
// the range its menu or field offers) reads as the default: these values
// move the stage, set the camera and index the option menus.
float read_float(const char* key, float fallback, float low, float high) {
    float value = fallback;
    IWGetConfigFloat2(key, &value, fallback);
    return isfinite(value) && value >= low && value <= high ? value : fallback;
}

int read_int(const char* key, int fallback, int low, int high) {
    int value = fallback;
    IWGetConfigInt2(key, &value, fallback);
    return value >= low && value <= high ? value : fallback;
}

}  // namespace

extern "C" {

int iFastAcquisitionAllowed(void) {
    if (!ccdstruct || !ccdstruct->gcCamNames || !ccdstruct->gcCamNames[0] || !ccdstruct->gcPCType)
        return 0;
    const char* camera = ccdstruct->gcCamNames[0];
    const char* link = ccdstruct->gcPCType;
    for (const char* kind : {"network", "emulator"})
        if (strcasecmp(camera, kind) == 0 && strcasecmp(link, kind) == 0) return 1;
    return 0;
}

void vLoadDesignOptionSettings(void) {
    StandardDesign& d = gsStandardDesign;
    d.fZScanStartOffset = read_float("Z_SCAN_START", 0.0f, -HUGE_VALF, HUGE_VALF);
    const char* direction = IWGetConfig("Z_SCAN_DIRECTION");
    if (direction && strncasecmp(direction, "backward", 8) == 0) {
        d.fZScanStartOffset = -d.fZScanStartOffset;
        d.fZScanDirection = 1.0f;
    } else if (fabsf(fabsf(d.fZScanDirection) - 1.0f) > 0.0001f) {
        d.fZScanDirection = -1.0f;
    }

    if (iFastAcquisitionAllowed()) {
        d.iFastAcquisition = read_bool("USE_FAST_ACQUIRE", 0);
        d.iFastShutterMethod = read_int("FAST_ACQUIRE_SHUTTER_METHOD", 1, 1, 3);
        IWGetConfigInt2("FAST_ACQUIRE_SCAN_TYPE", &d.iFastScanType, 1);
        d.iFastReadoutMode = read_int("FAST_ACQUIRE_READOUT_MODE", 0, 0, 4);
        d.iScanSequence = read_int("SCAN_SEQUENCE", 1, 1, 2);
        d.iAlwaysConventionalTLapse = read_bool("K3D_ALWAYS_CONVENTIONAL_TLAPSE", 0);
    } else {
        d.iFastAcquisition = 0;
    }

    d.iApplyBacklash = read_bool("EXP_DESIGN_USE_BACKLASH", 1);
    d.fBacklash = read_float("BACKLASH", 25.0f, -HUGE_VALF, HUGE_VALF);
    if (fabsf(d.fBacklash) < 0.0001f) d.iApplyBacklash = 0;
    d.fZScanAdjustment = read_float("Z_SCAN_ADJUSTMENT", 0.0f, -HUGE_VALF, HUGE_VALF);
    d.iPlateDoAutofocus = read_bool("EXP_DESIGN_DO_PLATE_SCAN_AF", 1);
    if (iIsSLIOPresent())
        d.iPlateAFMethod = read_int("K3D_PLATE_AUTOFOCUS_METHOD", 2, 1, 3);
    else
        d.iPlateAFMethod = 2;
    d.iPlateAFModel = read_int("K3D_PLATE_AUTOFOCUS_MODEL", 1, 1, 2);
    d.iPlatePattern = read_int("K3D_PLATE_INTRAWELL_SCAN_PATTERN", 0, 0, 1);
    d.fPlateAFLongRange = read_float("MATRIX_LONG_AF_RANGE", 40.0f, 0.0f, 100.0f);
    d.fPlateAFShortRange = read_float("MATRIX_SHORT_AF_RANGE", 40.0f, 0.0f, 100.0f);
    d.fPlateAFExposure = read_float("MATRIX_AF_EXP", 0.5f, 0.001f, 10.0f);
    d.iPlateAFBinning = read_int("MATRIX_AF_BIN", 2, 1, 4);
}

void vResetStandardDesign(void) {
    StandardDesign& d = gsStandardDesign;
    d.iZSectioning = 1;
    d.iPointVisiting = 0;
    d.iTimeLapse = 0;
    d.iPanels = 0;
    d.iPlateScan = 0;
    if (iStandardDesignerBuilt()) WMUpdateGroup(DESIGN_GROUPS_ALL);
}

void vSetDesignGroupsEnabled(int locked) {
    if (!iStandardDesignerBuilt()) return;
    if (locked) {
        WMDisableGroup(DESIGN_GROUPS_ALL);
    } else {
        WMEnableGroup(DESIGN_GROUPS_ALL);
        vRefreshDesignerForm();
    }
}

}  // extern "C"
