// The localization design: its record and defaults, the modified state and
// the settings the scan and the runner ask of it.

#include "experiment/loc_design.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "controller_client/light_path.h"
#include "controller_client/acq_modes.h"
#include "core/ccd_record.h"
#include "experiment/experiment_dialog.h"
#include "experiment/macro_file.h"
#include "focus/focus_hold.h"
#include "imwin/session.h"
#include "controller_client/laser_module.h"
#include "loc_design_internal.hpp"
#include "core/macro_run_state.h"

namespace {

// Owned here and created on first use by psLocDesign. Callers receive the bare pointer and must
// not delete it.
LocalizationDesign* g_design = nullptr;
// Stays null until a page registers its function, so the design can be used without a page.
void (*g_refresh)(void) = nullptr;

}  // namespace

namespace locdesign {

// Cuts text that is too long and turns null into an empty string. The source must not overlap the
// buffer, because snprintf does not allow that.
void copy_text(char* buffer, size_t size, const char* text) {
    std::snprintf(buffer, size, "%s", text ? text : "");
}

void set_duration_text(ActivationSegment& s) {
    if (s.duration <= 0)
        copy_text(s.duration_text, sizeof s.duration_text, "Continuous");
    else
        std::snprintf(s.duration_text, sizeof s.duration_text, "%6.4f", double(s.duration));
}

int ex_filter_count() {
    return nexfilter ? *nexfilter : 0;
}

// When the laser cannot be asked, or reports no positive maximum, the old range stays in force.
// The power is clamped in either case. The inner std::max is needed because std::clamp requires an
// upper bound no smaller than the lower one.
void read_power_range(LocalizationDesign& d) {
    float lo = 0, hi = 100.0f;
    if (PKControlGetLaserInfo(d.imaging_laser, nullptr, nullptr, nullptr, nullptr, nullptr, &lo,
                              &hi, nullptr, nullptr, nullptr) == 0 &&
        hi > 0) {
        d.power_min = lo;
        d.power_max = hi;
    }
    d.laser_power = std::clamp(d.laser_power, d.power_min, std::max(d.power_min, d.power_max));
}

// Shutter flags from the acquisition mode of the imaging laser's channel.
void copy_channel_shutters(LocalizationDesign& d) {
    // Laser channels follow the filter channels in the mode list: with 6 excitation filters, laser
    // 2 uses mode 8. A missing mode leaves the shutter flags unchanged.
    const int index = ex_filter_count() + d.imaging_laser;
    if (!sAcqMode || index < 0 || index >= iGetAcqModeCount() || !sAcqMode[index]) return;
    const AcqMode& m = *sAcqMode[index];
    const int ex = std::min(iNumExShutters ? *iNumExShutters : 0, LOC_MAX_SHUTTERS);
    const int em = std::min(iNumEmShutters ? *iNumEmShutters : 0, LOC_MAX_SHUTTERS);
    for (int i = 0; i < ex && i < ACQ_MODE_MAX_SHUTTERS; ++i)
        d.ex_shutters[i] = m.illuminationShutters[i];
    for (int i = 0; i < em && i < ACQ_MODE_MAX_SHUTTERS; ++i)
        d.em_shutters[i] = m.cameraShutters[i];
}

void refresh_page() {
    if (g_refresh) g_refresh();
}

}  // namespace locdesign

using namespace locdesign;

namespace {

void set_defaults(LocalizationDesign& d) {
    // Assigning a fresh record drops whatever the design held before, so the lines below need to
    // set only what calls for a particular value.
    d = LocalizationDesign{};
    copy_text(d.experiment_name, sizeof d.experiment_name, "Scanora3DSMS");
    d.exposure = gfExposure && *gfExposure > 0 ? *gfExposure : 0.1f;
    std::snprintf(d.exposure_text, sizeof d.exposure_text, "%6.4f", double(d.exposure));
    const int mode = sAcqMode ? iGetCurrentAcqMode() : -1;
    // A current mode at or above the filter count belongs to a laser, so with 6 filters mode 7
    // selects laser 1. A filter mode, or no mode list, falls back to laser 0.
    d.imaging_laser = mode >= ex_filter_count() ? mode - ex_filter_count() : 0;
    if (sAcqMode && mode >= 0 && mode < iGetAcqModeCount() && sAcqMode[mode] &&
        mode >= ex_filter_count())
        copy_text(d.imaging_channel_name, sizeof d.imaging_channel_name, sAcqMode[mode]->name);
    d.em_filter = actemfilter ? *actemfilter : 0;
    if (emfiltername && nemfilter && d.em_filter >= 0 && d.em_filter < *nemfilter &&
        emfiltername[d.em_filter])
        copy_text(d.em_filter_name, sizeof d.em_filter_name, emfiltername[d.em_filter]);
    d.laser_power = 100.0f;
    d.power_min = 0;
    d.power_max = 100.0f;
    d.continuous = 1;
    d.use_beam_concentrator = iHaveLBC() ? 1 : 0;
    d.repeats = 100;
    d.use_focus_hold = iIsSLIOPresent() ? 1 : 0;
    d.focus_every = 2;
    d.focus_threshold = 0.1f;
    d.focus_iterations = 2;
    d.gsd_power = 100;
    d.gsd_duration = 10.0f;
    d.gsd_settling = 0.0f;
    for (int r = 0; r < LOC_MAX_SEGMENTS; ++r) {
        ActivationSegment& s = d.segments[r];
        // The first channel after the filters is that of laser 0, which matches the laser name
        // stored below.
        s.channel = ex_filter_count();
        s.power = 100.0f;
        s.duration = 0.01f;
        set_duration_text(s);
        s.images = 5;
        copy_text(d.laser_name[r], sizeof d.laser_name[r], PKLaserShortName(0));
    }
    // Must come after imaging_laser is set, since that picks the mode to copy from.
    copy_channel_shutters(d);
}

}  // namespace

extern "C" {

LocalizationDesign* psLocDesign(void) {
    if (!g_design) {
        g_design = new LocalizationDesign;
        set_defaults(*g_design);
    }
    return g_design;
}

// Pointers obtained from psLocDesign before this call are no longer valid. The next call to it
// builds a new design from the defaults.
void vResetLocDesignForTesting(void) {
    delete g_design;
    g_design = nullptr;
}

void vResetLocDesignRows(void) {
    LocalizationDesign& d = *psLocDesign();
    for (int& on : d.row_on) on = 0;
    d.count = 0;
}

void vSetLocDesignRow(int row, int laser, float power, float duration, int images) {
    if (row < 0 || row >= LOC_MAX_SEGMENTS) return;
    LocalizationDesign& d = *psLocDesign();
    ActivationSegment& s = d.segments[row];
    s.channel = ex_filter_count() + laser;
    s.power = power;
    s.duration = duration > 0 ? duration : 0;
    set_duration_text(s);
    s.images = images;
    copy_text(d.laser_name[row], sizeof d.laser_name[row], PKLaserShortName(laser));
    d.row_on[row] = 1;
    // Only the unbroken run of rows from the top is counted. With rows 0, 1 and 3 on, the count is
    // 2; filling row 2 then makes it 4.
    d.count = 0;
    while (d.count < LOC_MAX_SEGMENTS && d.row_on[d.count]) ++d.count;
}

int iIsLocDesignModified(void) {
    return psLocDesign()->modified;
}

void vSetLocDesignModified(int modified) {
    LocalizationDesign& d = *psLocDesign();
    // The file name, experiment type and dialog title are handled only when the state changes,
    // while the page is refreshed on each call.
    if (modified != d.modified) {
        const bool running = iGetMacroRunning() != 0;
        if (d.path[0]) {
            // During a running macro the default file and the experiment type are left alone; only
            // the design and the title follow the change.
            if (!running && ccdstruct) {
                copy_text(ccdstruct->gcDefaultMacroFile, sizeof ccdstruct->gcDefaultMacroFile,
                          d.path);
                vSetExperimentType(kExperimentLocalization);
            }
        } else if (ccdstruct && ccdstruct->gcDefaultMacroFile[0]) {
            // A design without a path gets one made from its experiment name, but only when some
            // default macro is already set.
            char name[300];
            std::snprintf(name, sizeof name, "%s.exp", d.experiment_name);
            char path[256];
            cFormMacroPath(path, sizeof path, name);
            copy_text(d.path, sizeof d.path, path);
            if (!running) {
                copy_text(ccdstruct->gcDefaultMacroFile, sizeof ccdstruct->gcDefaultMacroFile,
                          d.path);
                vSetExperimentType(kExperimentLocalization);
            }
        }
        vUpdateExperimentDialogTitle(modified);
    }
    d.modified = modified;
    refresh_page();
}

void vRevertLocDesign(void) {
    if (ccdstruct && ccdstruct->gcDefaultMacroFile[0])
        iReadLocDesignMacro(ccdstruct->gcDefaultMacroFile);
    // The design counts as unmodified afterwards even if there was no file to read back.
    psLocDesign()->modified = 0;
    refresh_page();
}

int iUseBeamConcentrator(void) {
    if (!iHaveLBC()) return 0;
    return psLocDesign()->use_beam_concentrator ? 1 : 0;
}

float fGetLocMaxFOV(void) {
    float value = 60.0f;
    // Any result but 1 restores 60, in case the call changed the value.
    if (IWGetConfigFloat("K3D_LOC_MAX_FOV", &value) != 1) value = 60.0f;
    return value;
}

// Sums the images of the rows that are on and multiplies by the repeats: two rows of 5 images with
// 100 repeats give 1000. The result is capped at the largest 32-bit int.
int iLocDesignTotalImages(void) {
    const LocalizationDesign& d = *psLocDesign();
    long images = 0;
    for (int r = 0; r < LOC_MAX_SEGMENTS; ++r)
        if (d.row_on[r]) images += d.segments[r].images;
    const long total = images * long(d.repeats);
    return int(std::min<long>(total, 0x7fffffff));
}

void vSetLocDesignRefresh(void (*refresh)(void)) {
    g_refresh = refresh;
}

}  // extern "C"
