// The time course of the post-event images as the designer edits it: the
// style and the coupled image count, interval and duration of the uniform
// style.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "camera/cam_info.h"
#include "camera/camera_module.h"
#include "core/ccd_record.h"
#include "formkit/formkit.h"
#include "kinetics/pk_design.h"
#include "kinetics/pk_macro.h"

namespace {

int fast_warned = 0;
int pre_warned = 0, post_warned = 0;

void refresh() {
    if (iPKDesignerBuilt()) WMUpdateGroup(512);
}

// An exposure longer than the pre-event interval, else than the post-event
// one, is worth a word.
void interval_warnings(const PKDesignSettings& d) {
    if (d.exposure > d.preInterval)
        WMShowWarningNA(&pre_warned,
                        "The Pre-event imaging interval should\nbe greater than "
                        "the Exposure time.");
    else if (d.exposure > d.postInterval)
        WMShowWarningNA(&post_warned,
                        "The Post-event imaging interval should\nbe greater "
                        "than the Exposure time.");
}

// Uniform style: the duration the images at the interval cover.
void recompute_duration(PKDesignSettings& d) {
    d.imagingDuration = float(std::max(0, d.postImages - 1)) * d.postInterval;
}

}  // namespace

extern "C" {

void vPKTimeCourseStyleChanged(int style) {
    PKDesignSettings& d = *psPKDesign();
    const int old = d.timeCourseStyle;
    d.timeCourseStyle = style;
    vPKMarkModified(d.event, 1);
    if (style == 1 && old != 1) {
        d.savedPostImages = d.postImages;
        recompute_duration(d);
    } else if (old == 1 && style != 1) {
        d.postImages = d.savedPostImages;
    }
    if (style == 2 && d.event && d.event->pattern == 1) {
        WMShowWarningNA(&fast_warned,
                        "The %s time course option\nis incompatible with complex bleach events. "
                        "\nEvent pattern changed to Use Current Center Point.",
                        "As Fast As Possible");
        d.event->pattern = 0;
        std::snprintf(d.event->patternText, sizeof d.event->patternText, "%s",
                      "Use Current Center Point");
        vPKSetImageWindowHandlers(d.event, 1);
    }
    refresh();
}

void vPKPostImagesChanged(int images) {
    PKDesignSettings& d = *psPKDesign();
    d.postImages = images;
    if (d.timeCourseStyle == 1) recompute_duration(d);
    vPKMarkModified(d.event, 1);
    refresh();
}

void vPKPreIntervalChanged(float seconds) {
    PKDesignSettings& d = *psPKDesign();
    d.preInterval = seconds;
    interval_warnings(d);
    vPKMarkModified(d.event, 1);
    refresh();
}

void vPKPostIntervalChanged(float seconds) {
    PKDesignSettings& d = *psPKDesign();
    d.postInterval = seconds;
    interval_warnings(d);
    if (d.timeCourseStyle == 1) recompute_duration(d);
    vPKMarkModified(d.event, 1);
    refresh();
}

void vPKImagingDurationChanged(float seconds) {
    PKDesignSettings& d = *psPKDesign();
    d.imagingDuration = seconds;
    if (d.timeCourseStyle == 1) {
        // With fewer than two images there is no interval to derive: the
        // interval stays and the duration follows it.
        if (d.postImages >= 2)
            d.postInterval = seconds / float(d.postImages - 1);
        else
            recompute_duration(d);
    }
    vPKMarkModified(d.event, 1);
    refresh();
}

}  // extern "C"

extern "C" {

int iPKExposureChanged(float seconds) {
    PKDesignSettings& d = *psPKDesign();
    const int camera = giCamNum ? *giCamNum : 1;
    const CamInfo* cam = camera >= 1 && camera <= K3DCAM_MAX_CAMERAS ? gsCam[camera - 1] : nullptr;
    const float lower = std::max(cam ? cam->min_exposure : 0.0f, fGetShutterMinTime());
    const float upper = std::max(lower, cam ? cam->max_exposure : lower);
    int taken = 0;
    if (!std::isfinite(seconds)) {
        // Not a number ("nan" reads as one): the exposure stays.
    } else if (seconds > upper) {
        WMConfirmError("The exposure must be less than\nor equal to %.0f seconds.", double(upper));
    } else if (seconds < lower) {
        WMConfirmError("The exposure must be greater\nthan or equal to %.6f seconds.",
                       double(lower));
    } else {
        d.exposure = seconds;
        interval_warnings(d);
        if (d.timeCourseStyle == 1) recompute_duration(d);
        vPKMarkModified(d.event, 1);
        taken = 1;
    }
    std::snprintf(d.exposureText, sizeof d.exposureText, "%6.4f", double(d.exposure));
    refresh();
    return taken;
}

}  // extern "C"
