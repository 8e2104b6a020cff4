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
    IWGetConfigFloat2("Z_SCAN_START", &d.fZScanStartOffset, 0.0f);
    const char* direction = IWGetConfig("Z_SCAN_DIRECTION");
    if (direction && strncasecmp(direction, "backward", 8) == 0) {
        d.fZScanStartOffset = -d.fZScanStartOffset;
        d.fZScanDirection = 1.0f;
    } else if (fabsf(fabsf(d.fZScanDirection) - 1.0f) > 0.0001f) {
        d.fZScanDirection = -1.0f;
    }

    if (iFastAcquisitionAllowed()) {
        d.iFastAcquisition = read_bool("USE_FAST_ACQUIRE", 0);
        IWGetConfigInt2("FAST_ACQUIRE_SHUTTER_METHOD", &d.iFastShutterMethod, 1);
        IWGetConfigInt2("FAST_ACQUIRE_SCAN_TYPE", &d.iFastScanType, 1);
        IWGetConfigInt2("FAST_ACQUIRE_READOUT_MODE", &d.iFastReadoutMode, 0);
        IWGetConfigInt2("SCAN_SEQUENCE", &d.iScanSequence, 1);
        d.iAlwaysConventionalTLapse = read_bool("K3D_ALWAYS_CONVENTIONAL_TLAPSE", 0);
    } else {
        d.iFastAcquisition = 0;
    }

    d.iApplyBacklash = read_bool("EXP_DESIGN_USE_BACKLASH", 1);
    IWGetConfigFloat2("BACKLASH", &d.fBacklash, 25.0f);
    if (fabsf(d.fBacklash) < 0.0001f) d.iApplyBacklash = 0;
    IWGetConfigFloat2("Z_SCAN_ADJUSTMENT", &d.fZScanAdjustment, 0.0f);
    d.iPlateDoAutofocus = read_bool("EXP_DESIGN_DO_PLATE_SCAN_AF", 1);
    if (iIsSLIOPresent())
        IWGetConfigInt2("K3D_PLATE_AUTOFOCUS_METHOD", &d.iPlateAFMethod, 2);
    else
        d.iPlateAFMethod = 2;
    IWGetConfigInt2("K3D_PLATE_AUTOFOCUS_MODEL", &d.iPlateAFModel, 1);
    IWGetConfigInt2("K3D_PLATE_INTRAWELL_SCAN_PATTERN", &d.iPlatePattern, 0);
    IWGetConfigFloat2("MATRIX_LONG_AF_RANGE", &d.fPlateAFLongRange, 40.0f);
    IWGetConfigFloat2("MATRIX_SHORT_AF_RANGE", &d.fPlateAFShortRange, 40.0f);
    IWGetConfigFloat2("MATRIX_AF_EXP", &d.fPlateAFExposure, 0.5f);
    IWGetConfigInt2("MATRIX_AF_BIN", &d.iPlateAFBinning, 2);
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
