// The actions of the TIRF window: depth entries, Block, Epifluorescence and
// Restore, the laser and All toggles, Acquire and Done, the laser path
// splitter and the back-aperture lock.

#include <cmath>
#include <cstdio>
#include <string>

#include "core/camera_hooks.h"
#include "controller_client/filters.h"
#include "controller_client/laser_path.h"
#include "controller_client/tirf.h"
#include "controller_client/acq_modes.h"
#include "core/ccd_record.h"
#include "core/window_hooks.h"
#include "imwin/session.h"
#include "controller_client/laser_module.h"
#include "link_internal.hpp"
#include "tirf_internal.hpp"

using pclink::format;
using tirf::state;

namespace {

// Stops what uses the laser before the illumination changes.
void stop_laser_users() {
    // These are three separate users of the laser, and stopping one does not stop the others.
    vPKControlStopPreview();
    vStopContinuousAcquire();
    vStopContinuousIllumination();
}

// Applies `value` to every row 0..count (the first sent) or to the active
// laser's row, as Block and Epifluorescence do.
void apply_position(float value) {
    tirf::State& s = state();
    const int n = tirf::laser_count();
    if (s.depth.empty()) return;
    if (s.all) {
        // Setting a laser row with All on carries every row along.
        iSetTIRFDepth(0, 1, 1, value);
    } else {
        // Row -1 picks the active laser and is sent. With several lasers the extra row then takes
        // the same value without another send.
        iSetTIRFDepth(-1, 0, 1, value);
        if (n > 1) iSetTIRFDepth(n, 0, 0, value);
    }
}

}  // namespace

extern "C" {

int iTIRFChosenLaser(void) {
    tirf::State& s = state();
    for (size_t j = 0; j < s.choice.size(); j++)
        if (s.choice[j]) return int(j);
    return -1;
}

void vTIRFChooseLaser(int laser) {
    tirf::State& s = state();
    // An index that matches no laser, such as -1, clears the choice.
    for (size_t j = 0; j < s.choice.size(); j++) s.choice[j] = int(j) == laser ? 1 : 0;
}

namespace {

// Applies `cut` to row `row` (to every row with All), the first applied row
// sending; an image follows when asked and continuous acquisition is off.
void apply_depth(int row, float cut, bool acquire) {
    tirf::State& s = state();
    const int n = tirf::laser_count();
    // Row n, the extra one, is valid. The size check turns the call away while the rows are not
    // yet filled.
    if (row < 0 || row > n || s.last_used.size() <= size_t(n)) return;
    std::vector<int> rows;
    if (s.all && n > 1)
        for (int r = 0; r <= n; r++) rows.push_back(r);
    else
        rows.push_back(row);
    bool first = true;
    for (int r : rows) {
        // One send is enough because the lasers share the motor, so later laser rows only record
        // the depth. They are still held to the range, whereas the extra row is not.
        const int result = r < n
                               ? (first ? iSetTIRFDepthInRange(r, cut)
                                        : (tirf::in_range(cut) ? iSetTIRFDepth(r, 0, 0, cut) : -1))
                               : iSetTIRFDepth(r, 0, 0, cut);
        first = false;
        // A refused depth ends the continuous loop instead of letting it go on at the old
        // position.
        if (result != 0 && iTIRFContinuousRunning()) vStopTIRFContinuousAcquire();
        // vTIRFRestore_cb brings this value back. Block and Epifluorescence call iSetTIRFDepth
        // directly and leave it untouched, so the last entered depth survives them.
        if (result == 0) s.last_used[size_t(r)] = cut;
    }
    if (!s.all && n > 1 && row < n) iSetTIRFDepth(n, 0, 0, cut);
    // A running loop already takes images, so none is added. For the extra row the active laser is
    // used, if there is one.
    if (acquire && !iTIRFContinuousRunning()) {
        const int laser = row < n ? row : iPKControlGetActiveLaser();
        if (laser >= 0) iTIRFAcquireWithLaser(laser);
    }
}

}  // namespace

void vTIRFDepthField_cb(int row, float value) {
    if (iInitTIRFDepths() != 0 || !std::isfinite(value)) return;
    // Typed depths are cut towards zero to a multiple of kStep counted from 0, not from Block as
    // the slider's are.
    apply_depth(row, float(std::trunc(double(value) / tirf::kStep) * tirf::kStep), true);
}

void vTIRFSlider_cb(int row, int value, int final_change) {
    // Each slider movement applies its depth, but only the final change asks for an image.
    if (iInitTIRFDepths() != 0) return;
    // Slider steps count from Block: the depth is on the step already.
    apply_depth(row, state().block + tirf::kStep * float(value), final_change != 0);
}

void vTIRFBlock_cb(void) {
    tirf::busy(true);
    apply_position(state().block);
    tirf::busy(false);
}

void vTIRFEpifluorescence_cb(void) {
    tirf::busy(true);
    apply_position(state().epi);
    tirf::busy(false);
}

void vTIRFRestore_cb(void) {
    tirf::State& s = state();
    const int n = tirf::laser_count();
    const int active = iPKControlGetActiveLaser();
    for (int j = 0; j < n && size_t(j) < s.last_used.size(); j++) {
        const float value = s.last_used[size_t(j)];
        // Only the active laser's depth moves the motor; the other rows are just recorded. Values
        // outside the range are skipped.
        if (tirf::in_range(value)) iSetTIRFDepth(j, 0, j == active ? 1 : 0, value);
    }
    // The extra row follows the active laser, or row 0 when no laser is active.
    if (n > 1) iSetTIRFDepth(n, 0, 0, s.last_used[size_t(active >= 0 ? active : 0)]);
}

void vTIRFAllToggle_cb(void) {
    tirf::State& s = state();
    const int n = tirf::laser_count();
    // The flag is read here, not changed, so it has to be set before this call. Turning All on
    // puts the motor's present position in the extra row; turning it off only warns.
    if (!s.all) {
        tirf::show_depth_warning(
            "Independently specifying evanescent wave depths\nfor different laser channels may "
            "impact the\nspeed at which images can be collected.",
            &s.all_warning_off);
    } else if (!s.depth.empty()) {
        iSetTIRFDepth(n, 0, 0, fGetTIRFZPosition());
    }
    vUpdateTIRFSettingsFields();
}

void vTIRFLaserToggle_cb(int laser) {
    tirf::State& s = state();
    const int n = tirf::laser_count();
    if (laser < 0 || laser >= n || size_t(laser) >= s.choice.size()) return;
    stop_laser_users();
    // On a type 3 module an unusable laser loses its mark, and the fields are refreshed so the
    // toggle shows it.
    if (iPKControlIsModuleType3() && !iPKControlCheckLaserUsable(laser, 0)) {
        s.choice[size_t(laser)] = 0;
        vUpdateTIRFSettingsFields();
        return;
    }
    // One laser is chosen at a time; the chosen one stays chosen.
    vTIRFChooseLaser(laser);
    // Other module types activate the laser directly, while type 3 goes through the acquisition
    // mode and only when the laser is ready. The laser's stored depth is sent after that.
    if (!iPKControlIsModuleType3()) {
        if (PKControlActivateLaser(laser, 1, 0) != 0)
            pclink::ui_warning(format("Could not activate laser %d", laser + 1));
        iSetTIRFDepth(laser, 0, 1, fGetTIRFDepth(laser));
    } else if (iPKControlIsLaserReady(laser)) {
        iSelectAcqMode(laser + (nexfilter ? *nexfilter : 0));
        iSetTIRFDepth(laser, 0, 1, fGetTIRFDepth(laser));
    }
    // With All off, the extra row shows the chosen laser's depth.
    if (!s.all && n > 1) iSetTIRFDepth(n, 0, 0, fGetTIRFDepth(laser));
    vUpdateTIRFSettingsFields();
}

// Returns 0 once an image was taken and -1 if the laser is not ready or the acquisition fails.
int iTIRFAcquireWithLaser(int laser) {
    tirf::State& s = state();
    if (!iPKControlIsLaserReady(laser)) {
        pclink::ui_warning(format("The %s Laser is not Ready", PKLaserShortName(laser)));
        return -1;
    }
    if (iPKControlHasLightPath() && PKControlGetBlenderPosition() < 15)
        tirf::show_depth_warning(
            "The laser illumination is primarily going to\nthe PK path. You may need to "
            "adjust the\nLaser Path Splitter to see a TIRF image",
            &s.split_warning_off);
    const int channel = laser + (nexfilter ? *nexfilter : 0);
    if (!(laser == iPKControlGetActiveLaser() && channel == iGetCurrentAcqMode()))
        iSelectAcqMode(channel);
    // Continuous acquisition and preview are ended before the shutter opens for this single image.
    vStopContinuousAcquire();
    vPKControlStopPreview();
    iOpenLaserShutter();
    return iCamAcquireImageFast(nullptr) == 1 ? 0 : -1;
}

void vTIRFAcquire_cb(void) {
    const int laser = iTIRFChosenLaser();
    if (laser >= 0) iTIRFAcquireWithLaser(laser);
}

void vTIRFSettingsDone_cb(void) {
    tirf::State& s = state();
    vStopTIRFContinuousAcquire();
    const int n = tirf::laser_count();
    // Writes the same keys that iInitTIRFDepths reads while All is off. The extra row belongs to
    // no laser and is not saved.
    for (int j = 0; j < n && size_t(j) < s.depth.size(); j++) {
        char key[64];
        std::snprintf(key, sizeof key, "TIRF_DEPTH_%s", PKLaserShortName(j));
        IWSetConfigFloat(key, 3, s.depth[size_t(j)]);
    }
    IWSaveUserConfig();
    tirf::window_close();
}

void vTIRFBackApertureLock_cb(void) {
    tirf::State& s = state();
    // Only flips the flag and updates the window's sensitivity; vSetBackApertureFocus does not
    // look at the lock.
    s.ba_locked = s.ba_locked ? 0 : 1;
    tirf::window_back_aperture_sensitivity();
}

void vTIRFBackApertureEntered(float value) {
    // giActiveLens is an index into giLensIDs, while the focus table is keyed by the ID found
    // there. Without a valid active lens the entry is ignored.
    const int lens = ccdstruct && ccdstruct->giLensIDs && ccdstruct->giActiveLens >= 0 &&
                             ccdstruct->giActiveLens < ccdstruct->giNumLenses
                         ? ccdstruct->giLensIDs[ccdstruct->giActiveLens]
                         : -1;
    if (lens >= 0) vSetBackApertureFocus(lens, 1, value);
}

int iGetLaserPathSplit(void) {
    return state().split;
}

void vSetLaserPathSplit(int percent) {
    state().split = percent;
}

// vSetLaserPathSplit only stores the percentage; this call shows it and, with send set, passes it
// to the blender.
void vUpdateLaserPathSplitLabels(int send) {
    tirf::window_split_labels();
    if (send) vPKControlSetBlenderPosition(state().split);
    tirf::refresh("UPDATESETTINGSGUI");
}

}  // extern "C"
