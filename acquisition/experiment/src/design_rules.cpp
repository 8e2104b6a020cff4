// Field rules of the Standard design: the file-size estimate, the exposure
// limits of the imaging rows and the checks between the options that the
// designer's toggles run.

#include "experiment/design_rules.h"

#include <float.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "camera/cam_info.h"
#include "camera/camera_module.h"
#include "core/ccd_record.h"
#include "experiment/design_reader.h"
#include "experiment/experiment_dialog.h"
#include "experiment/standard_designer.h"
#include "formkit/formkit.h"
#include "stage/scan_overlays.h"

namespace {

// Estimates the disk size of a design, bounds exposures by camera and shutter, and settles clashes
// between the designer's options. The toggle callbacks share gsStandardDesign and run with the
// flag already at its new value, so refusing a choice means clearing the flag again. Choices that
// depend on uninterrupted imaging go through one test of the time per point. The form is then
// brought in line by a refresh and a group update, the latter only once the form is built.
constexpr double kMb = 1024.0 * 1024.0;
constexpr double kFastPointSeconds = 5.0;

StandardDesign& design() {
    return gsStandardDesign;
}

// The four entries are hours, minutes, seconds and milliseconds: {0, 1, 30, 500} gives 60 + 30 +
// 0.5 = 90.5.
double seconds_of(const int* t) {
    return t[0] * 3600.0 + t[1] * 60.0 + t[2] + t[3] * 0.001;
}

// Seconds per time point of the total time; infinite for one time point.
double seconds_per_point(const StandardDesign& d) {
    // N points span N - 1 intervals, so 60 seconds over 13 points is 5.0 per point. A single point
    // has no interval; infinity avoids the division by zero and compares as long enough.
    if (d.iTimePoints <= 1) return HUGE_VAL;
    return seconds_of(d.iTotalTime) / (d.iTimePoints - 1);
}

// Fast acquisition time-lapse too short to interrupt for `feature`.
bool fast_time_lapse_too_short(const StandardDesign& d, bool plate_matters) {
    // The limit is strict: exactly 5.0 seconds per point is still accepted, while 60 seconds over
    // 14 points (about 4.6) is too short. With plate_matters set, a plate scan lifts the
    // restriction; Cell Tracking asks for that, Autofocus and Reference Images do not.
    return d.iFastAcquisition && d.iTimeLapse && !d.iPointVisiting &&
           !(plate_matters && d.iPlateScan) && !d.iAlwaysConventionalTLapse &&
           seconds_per_point(d) < kFastPointSeconds;
}

void feature_conflict_message(const char* feature) {
    WMConfirmError(
        "%s cannot be used with Fast\nAcquisition Time-lapse < %.1f seconds.\n\nDisable Fast "
        "Acquisition or choose:\n\n   \"Use Conventional Time-lapse\"\n\nin Fast Acquisition "
        "Options.\n\n(Fast Acquisition imaging is optimized for speed\nand consistency and "
        "therefore cannot be interrupted\nto perform %s.)",
        feature, kFastPointSeconds, feature);
}

void update_groups(int groups) {
    if (iStandardDesignerBuilt()) WMUpdateGroup(groups);
}

}  // namespace

extern "C" {

// Example: 512 x 512 pixels at two bytes each is 0.5 MB, so ten sections of one channel come to
// about 5 MB plus small per-section and fixed overheads. A null design yields 0 and one file.
double dEstimateDesignFileSize(const StandardDesign* design, int width, int height, int* files) {
    if (files) *files = 1;
    if (!design) return 0;
    const StandardDesign& d = *design;
    const double planes = !d.iZSectioning || d.iZXIScan ? 1 : d.iNumSections;
    int channels = 0;
    for (const DesignChannel& c : d.sChannel) channels += c.iEnabled ? 1 : 0;
    // No enabled channel counts the same as one, so the estimate does not drop to zero.
    double sections = channels >= 2 ? planes * channels : planes;
    const double time_points = d.iTimePoints > 0 ? d.iTimePoints : 1;
    if (d.iTimeLapse) sections *= time_points;
    if (d.iPanels) sections *= double(d.iGridRows) * d.iGridCols;
    const int wells = d.iPlateScan ? d.iPlateCols * d.iPlateRows : 1;
    sections *= wells;

    const double section_mb = double(width) * height * 2.0 / kMb;
    double size = sections * section_mb + 1.0 / 1024 + sections * 160.0 / kMb + 1.0 / 1024;
    const bool visits = d.iPointVisiting || d.iPlateScan;
    // A point list left over from earlier use counts only while point visiting or plate scanning
    // is on.
    const int points = visits && d.iNumVisitPoints > 1 ? d.iNumVisitPoints : 1;
    size *= points;
    if (d.iReferenceImage) {
        const double n = d.iTimeLapse ? time_points : 1;
        // Adds one more section per point and time point, with its own overheads.
        size += points * (n * 160.0 / kMb) + points / 1024.0 + section_mb * points * n;
    }
    // Six wells with four points each give 24 files.
    if (files) *files = visits && points > 1 ? wells * points : 1;
    return size;
}

// The unit changes at 1000 but the division is by 1024, so 1000 prints as "0.98 Gb" and 2048 as
// "2.00 Gb".
void vFormatDesignFileSize(double megabytes, int files, char* text, size_t size) {
    const bool giga = megabytes >= 1000.0;
    const double value = giga ? megabytes / 1024.0 : megabytes;
    if (files > 1)
        snprintf(text, size, giga ? "%.2f Gb in %d files" : "%.2f Mb in %d files", value, files);
    else
        snprintf(text, size, giga ? "%.2f Gb" : "%.2f Mb", value);
}

void vFormatFreeSpace(double megabytes, char* text, size_t size) {
    if (megabytes >= 1000.0)
        snprintf(text, size, "(%.2f Gb Available)", megabytes / 1024.0);
    else
        snprintf(text, size, "(%.2f Mb Available)", megabytes);
}

// Camera numbers start at 1, hence the index minus one; without a number pointer camera 1 is
// taken. The upper limit is raised to the lower one where needed: a camera maximum of 0.05 with a
// shutter minimum of 0.1 gives 0.1 for both.
void vGetExposureLimits(float* shortest, float* longest) {
    const CamInfo* camera = nullptr;
    const int number = giCamNum ? *giCamNum : 1;
    if (number >= 1 && number <= K3DCAM_MAX_CAMERAS) camera = gsCam[number - 1];
    const float shutter = fGetShutterMinTime();
    const float low = fmaxf(camera ? camera->min_exposure : 0.0f, shutter);
    // Without a camera record only the shutter bounds the exposure.
    const float high = camera ? fmaxf(low, camera->max_exposure) : FLT_MAX;
    if (shortest) *shortest = low;
    if (longest) *longest = high;
}

// Both limits are themselves allowed. A refused value leaves the channel as it was; an accepted
// one is also flagged as edited.
int iCheckChannelExposure(DesignChannel* channel, float seconds) {
    if (!channel) return 0;
    float shortest = 0, longest = 0;
    vGetExposureLimits(&shortest, &longest);
    if (seconds > longest) {
        WMConfirmError("The exposure must be less than\nor equal to %.0f seconds.",
                       double(longest));
        return 0;
    }
    if (seconds < shortest) {
        WMConfirmError("The exposure must be greater\nthan or equal to %.6f seconds.",
                       double(shortest));
        return 0;
    }
    channel->fExposure = seconds;
    channel->iExposureEdited = 1;
    vSetDesignModified(1);
    return 1;
}

void vAutofocusToggled_cb(void*) {
    StandardDesign& d = design();
    if (d.iAutofocus) {
        if (fast_time_lapse_too_short(d, false)) {
            feature_conflict_message("Autofocus");
            d.iAutofocus = 0;
        } else {
            vSetDesignModified(1);
            // The start position matters only when a stack of at least two sections is taken; a
            // single plane passes with any setting.
            if (d.iZSectioning && d.iNumSections > 1 && d.iZStartPosition != DESIGN_Z_MIDDLE) {
                WMConfirmError(
                    "The Start Z Position in Z Sectioning\nneeds to be set to %s\nfor Autofocus "
                    "to work.",
                    gcDesignZStartNames[DESIGN_Z_MIDDLE]);
                d.iAutofocus = 0;
            }
        }
    } else {
        vSetDesignModified(1);
    }
    // Runs on the refused paths too, so that a flag cleared above also shows as off.
    vRefreshDesignerForm();
    update_groups(DESIGN_GROUP_TIMELAPSE | DESIGN_GROUP_POINTS | DESIGN_GROUP_PANELS);
}

void vCellTrackingToggled_cb(void*) {
    StandardDesign& d = design();
    // Turning tracking off skips both conflict checks and goes straight to marking the design
    // modified.
    if (d.iCellTracking && fast_time_lapse_too_short(d, true)) {
        feature_conflict_message("Cell Tracking");
        d.iCellTracking = 0;
    } else if (d.iCellTracking && d.iPanels) {
        WMConfirmError("Cell Tracking cannot be used with Panel collection");
        d.iCellTracking = 0;
    } else {
        vSetDesignModified(1);
    }
    vRefreshDesignerForm();
    update_groups(DESIGN_GROUP_TIMELAPSE);
}

void vReferenceImageToggled_cb(void*) {
    StandardDesign& d = design();
    if (d.iReferenceImage) {
        // Asked only when switching on with fewer than two sections. Declining clears the flag and
        // returns before the design is marked modified.
        if ((!d.iZSectioning || d.iNumSections < 2) &&
            !WMConfirm("Are you sure you want to create\na Reference Image when Z "
                       "sectioning\nis not being done?")) {
            d.iReferenceImage = 0;
            update_groups(DESIGN_GROUP_CHANNELS);
            return;
        }
        if (fast_time_lapse_too_short(d, false)) {
            WMConfirmError(
                "Reference Images cannot be used with Fast\nAcquisition Time-lapse < %.1f "
                "seconds.\n\nDisable Fast Acquisition or choose:\n\n   \"Use Conventional "
                "Time-lapse\"\n\nin Fast Acquisition Options.\n\n(Fast Acquisition imaging is "
                "optimized for speed\nand consistency and therefore cannot be interrupted\nto "
                "acquire Reference Images.)",
                kFastPointSeconds);
            d.iReferenceImage = 0;
            update_groups(DESIGN_GROUP_CHANNELS);
            return;
        }
    }
    vSetDesignModified(1);
    vRefreshDesignerForm();
    if (d.iReferenceImage)
        for (int slot = 0; slot < DESIGN_NUM_CHANNELS; slot++) vRefreshRefChannelRow(slot);
    // Reference images add to the estimated size, so the figure is stale after either direction of
    // the toggle.
    vUpdateDesignFileSize();
    update_groups(DESIGN_GROUP_CHANNELS);
}

void vSteadylineToggled_cb(void*) {
    StandardDesign& d = design();
    // The conflict check is called only when switching on; a nonzero result undoes the choice.
    if (d.iSteadyline && iCheckFastAcquisitionConflicts()) {
        d.iSteadyline = 0;
        update_groups(DESIGN_GROUP_TIMELAPSE);
        return;
    }
    vSetDesignModified(1);
    vRefreshDesignerForm();
    update_groups(DESIGN_GROUP_TIMELAPSE | DESIGN_GROUP_POINTS | DESIGN_GROUP_PANELS);
}

// Gaps lie between panels, so there is one fewer than panels: 3 columns of 512 pixels at 0.5 um
// with a separation of 100 span 3 * 256 + 2 * 100 = 968 um. A null design means the shared one.
void vGetPlateScanArea(const StandardDesign* design, float* width, float* height) {
    const StandardDesign& d = design ? *design : gsStandardDesign;
    const float pixel = fGetPixelSizeUm();
    const float panel_x = float(nx ? *nx : 0) * pixel, panel_y = float(ny ? *ny : 0) * pixel;
    if (width) *width = d.iPlateCols * panel_x + (d.iPlateCols - 1) * d.fPlateSeparation;
    if (height) *height = d.iPlateRows * panel_y + (d.iPlateRows - 1) * d.fPlateSeparation;
}

int iPlateScanFitsWell(const StandardDesign* design) {
    float width = 0, height = 0;
    vGetPlateScanArea(design, &width, &height);
    return iFitsScanOverlay(width, height);
}

void vPlateScanToggled_cb(void*) {
    StandardDesign& d = design();
    if (d.iPlateScan) {
        snprintf(d.cVisitList, sizeof d.cVisitList, "%s", "all");
        vParsePointVisitSpec(0);
        // A plate scan excludes the options cleared here. Point visiting is cleared after the
        // parse call, so it ends at zero whatever that call leaves in it. Switching the plate scan
        // off again does not bring these options back.
        d.iPointVisiting = 0;
        d.iPanels = 0;
        d.iReferenceImage = 0;
        d.iAutofocus = 0;
        d.iCellTracking = 0;
        d.iSteadyline = 0;
        update_groups(DESIGN_GROUPS_ALL);
    }
    vSetDesignModified(1);
    vRefreshDesignerForm();
}

}  // extern "C"
