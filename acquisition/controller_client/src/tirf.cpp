// TIRF depths per laser, the TIRF motor's information and stops, the
// back-aperture focus per lens, and the continuous acquisition of the TIRF
// window with its continuous illumination.

#include "controller_client/tirf.h"

#include <X11/Intrinsic.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/camera_hooks.h"
#include "controller_client/filters.h"
#include "controller_client/laser_path.h"
#include "controller_client/light_path.h"
#include "controller_client/pctalk.h"
#include "controller_client/acq_modes.h"
#include "core/ccd_record.h"
#include "core/data_windows.h"
#include "core/keywords.h"
#include "core/window_hooks.h"
#include "formkit/formkit.h"
#include "imwin/session.h"
#include "controller_client/laser_module.h"
#include "link_internal.hpp"
#include "tirf_internal.hpp"

using pclink::format;

namespace tirf {

// Keeps the TIRF depths, the back-aperture focus per lens and the continuous loop in one State
// object, created on first use and shared with the window's actions. iInitTIRFDepths has to
// succeed before depths are used: it reads the range and sizes the rows, one per laser plus a last
// one that belongs to no single laser. Depth changes then pass through iSetTIRFDepth, which
// updates the rows, the window and the controller's stops. The loop is an Xt work procedure that
// iTIRFStartContinuous adds or removes, and iContinuousIllumination_wp takes one image per call
// until one fails.
State& state() {
    static State s;
    return s;
}

// Success is judged from cmd_status after the call, and a null cmd_status counts as failure.
// Callers that need the reply read gcPCResponse straight afterwards.
bool dispatch(const std::string& line) {
    CCDSendCommand(line.c_str(), 1);
    return cmd_status && *cmd_status == 1;
}

void refresh(const char* line) {
    // The status is put back after the send, so a caller still sees the result of its own last
    // command and not that of the refresh.
    const int32_t saved = cmd_status ? *cmd_status : 1;
    CCDSendCommand(line, 1);
    if (cmd_status) *cmd_status = saved;
}

int laser_count() {
    const int n = iPKControlGetNumLasers();
    return n > 0 ? n : 0;
}

// Counts whole steps above Block and drops the fraction: a depth 2.7 steps above Block gives 2.
// The result stays within 0 and s.steps, and the negated test also turns NaN into 0.
int slider_value(float depth) {
    State& s = state();
    const float steps = (depth - s.block) / kStep;
    if (!(steps > 0)) return 0;
    if (steps >= float(s.steps)) return s.steps > 0 ? s.steps : 0;
    return int(steps);
}

int step_count() {
    const State& s = state();
    // Worked out in double and capped at INT_MAX - 1, so that adding one for the slider's maximum
    // cannot overflow. An epi at or below Block gives 0.
    const double steps = (double(s.epi) - s.block) / kStep;
    if (!(steps > 0)) return 0;
    // The slider's maximum is one past the count.
    return steps < double(INT_MAX - 1) ? int(steps) : INT_MAX - 1;
}

bool in_range(float depth) {
    const State& s = state();
    return depth >= s.block && depth <= s.epi;
}

// A nonzero flag silences the warning, and a null flag means it is shown each time. The flag is
// only read here.
void show_depth_warning(const std::string& text, int* flag) {
    if (flag && *flag) return;
    pclink::ui_warning(text);
}

}  // namespace tirf

using tirf::state;

namespace {

// Marks a back-aperture value that is not known or not set. It is compared with ==, so it has to
// be stored and passed on unchanged.
constexpr float kNone = -99999.0f;

// The controller's exchange for the loop's illumination word.
void send_continuous_illumination(int on) {
    char command[32];
    std::snprintf(command, sizeof command, "SET_CONT_ILL,%d;", on);
    char reply[PC_REPLY_SIZE] = "";
    iPCCommand(command, reply, 1);
}

// Xt keeps calling a work procedure until it returns True, so the 1 that means "go on" has to
// become False.
Boolean work_procedure(XtPointer) {
    return iContinuousIllumination_wp() ? False : True;
}

void add_work_procedure() {
    tirf::State& s = state();
    // Kept apart from work_id because the id stays 0 when there is no application context, yet the
    // loop still counts as present.
    s.work_present = true;
    XtAppContext context = WMRetAppContext();
    s.work_id = context ? XtAppAddWorkProc(context, work_procedure, nullptr) : 0;
}

// Removes the loop's work procedure; true when there was one.
bool remove_work_procedure() {
    tirf::State& s = state();
    if (!s.work_present) return false;
    if (s.work_id) XtRemoveWorkProc(s.work_id);
    s.work_id = 0;
    s.work_present = false;
    return true;
}

// Clears only the flag and tells the window. Callers take the work procedure away first.
void loop_stopped() {
    tirf::State& s = state();
    s.running = 0;
    tirf::window_loop_changed(false);
}

int camera_window() {
    return ccdstruct && ccdstruct->diswid > 0 ? ccdstruct->diswid : 21;
}

}  // namespace

extern "C" {

int iGetTIRFZInfo(float* current, float* block, float* marker, float* fourth, float* epi) {
    tirf::State& s = state();
    // These defaults are also the emulator's answer, with the depth last set there as the current
    // one.
    float v[5] = {s.emulated_depth, 1400.0f, 1800.0f, 0.0f, 4300.0f};
    if (!iPCIsEmulator()) {
        if (!tirf::dispatch("IC GET_TIRF_INFO") || !gcPCResponse || !*gcPCResponse) return -1;
        const int n =
            std::sscanf(gcPCResponse, "%f,%f,%f,%f,%f", &v[0], &v[1], &v[2], &v[3], &v[4]);
        // Current, Block and marker are required. A missing fourth value becomes 0, and a missing
        // epi takes the marker's value, which the adjustment below then separates again.
        if (n < 3) return -1;
        if (n < 4) v[3] = 0;
        if (n < 5) v[4] = v[2];
        // The range sizes the sliders and bounds every depth sent.
        for (float f : v)
            if (!std::isfinite(f)) return -1;
    }
    // A marker within 2 of epi, or above it, moves halfway between Block and epi. A three-value
    // reply with Block 1400 and marker 1800 gives epi 1800 and marker 1600. This happens only when
    // the caller asks for all three.
    if (block && marker && epi && (std::fabs(v[4] - v[2]) <= 2.0f || v[4] < v[2]))
        v[2] = v[1] + (v[4] - v[1]) * 0.5f;
    if (current) *current = v[0];
    if (block) *block = v[1];
    if (marker) *marker = v[2];
    if (fourth) *fourth = v[3];
    if (epi) *epi = v[4];
    return 0;
}

int iInitTIRFDepths(void) {
    tirf::State& s = state();
    // A present of 0 records an earlier failure, so the motor is not asked again until the state
    // is reset. Filled depths mean the work is already done.
    if (s.present == 0) return -1;
    if (!s.depth.empty()) return 0;
    // Without lasers there is nothing to send along the TIRF path.
    const int n = tirf::laser_count();
    // Stays -1 when nothing could be read, and a negative reading from the motor is treated the
    // same way below.
    float current = -1;
    // The motor is asked only where the light path has it.
    if (n > 0 && iLightPathHasTIRF() &&
        iGetTIRFZInfo(&current, &s.block, &s.marker, &s.fourth, &s.epi) != 0)
        current = -1;
    if (n <= 0 || !iLightPathHasTIRF() || current < 0) {
        s.present = 0;
        return -1;
    }
    s.present = 1;
    s.current = current;
    s.steps = tirf::step_count();
    // Rows 0 to n-1 belong to the lasers and row n is the extra one, so three lasers give four
    // rows. Only lasers can be chosen, hence the shorter choice vector.
    s.depth.assign(size_t(n) + 1, current);
    s.last_used.assign(size_t(n) + 1, current);
    s.slider.assign(size_t(n) + 1, 0);
    s.choice.assign(size_t(n), 0);
    for (int j = 0; j < n; j++) {
        // Saved depths are used only while All is off. With All on, every row starts at the
        // motor's current depth, as the extra row does in either case.
        if (!s.all) {
            char key[64];
            std::snprintf(key, sizeof key, "TIRF_DEPTH_%s", PKLaserShortName(j));
            IWGetConfigFloat2(key, &s.depth[size_t(j)], current);
            if (!std::isfinite(s.depth[size_t(j)])) s.depth[size_t(j)] = current;
            s.last_used[size_t(j)] = s.depth[size_t(j)];
        }
    }
    for (size_t r = 0; r < s.depth.size(); r++) s.slider[r] = tirf::slider_value(s.depth[r]);
    return 0;
}

int iHaveTIRF(void) {
    iInitTIRFDepths();
    return state().present == 1 ? 1 : 0;
}

int iTIRFDepthsReady(void) {
    return iInitTIRFDepths() == 0 ? 1 : 0;
}

float fGetTIRFDepth(int laser) {
    tirf::State& s = state();
    // The extra row's index is accepted too. A return of 0.0 can also mean that there is no TIRF
    // or that the index is out of range.
    if (iHaveTIRF() != 1 || laser < 0 || laser >= int(s.depth.size())) return 0.0f;
    return s.depth[size_t(laser)];
}

float fGetTIRFZPosition(void) {
    float current = 0;
    if (iGetTIRFZInfo(&current, nullptr, nullptr, nullptr, nullptr) != 0) return 0.0f;
    return current;
}

// Returns 0 when there is no TIRF, as there is nothing to do, and -1 for a bad row or a depth that
// is not finite. A negative row stands for the active laser. The range is not checked here;
// iSetTIRFDepthInRange does that before calling.
int iSetTIRFDepth(int row, int apply_to_all, int send, float depth) {
    tirf::State& s = state();
    if (!iLightPathHasTIRF()) return 0;
    if (iInitTIRFDepths() != 0) return 0;
    const int n = int(s.depth.size()) - 1;
    if (row < 0) row = iPKControlGetActiveLaser();
    if (row < 0 || row > n || !std::isfinite(depth)) return -1;
    if (row < n) {
        if (send) {
            if (iPCIsEmulator()) {
                // The emulator moves in whole steps from Block, so the fraction of a step is
                // dropped. Going through text then rounds the stored depth to three decimals.
                const float applied =
                    float(s.block + double(tirf::kStep) *
                                        std::trunc((double(depth) - s.block) / tirf::kStep));
                char text[32];
                std::snprintf(text, sizeof text, "%.3f", double(applied));
                s.emulated_depth = applied;
                s.depth[size_t(row)] = float(std::atof(text));
            } else {
                char line[30];
                std::snprintf(line, sizeof line, "IC SET_TIRF_DEPTH,%.2f", double(depth));
                tirf::dispatch(line);
                // The row takes the depth the controller reports, not the one requested. An empty
                // reply gives NAN and the row keeps its earlier depth.
                const float reached =
                    gcPCResponse && *gcPCResponse ? float(std::atof(gcPCResponse)) : NAN;
                if (std::isfinite(reached)) s.depth[size_t(row)] = reached;
            }
        } else {
            s.depth[size_t(row)] = depth;
        }
    } else {
        s.depth[size_t(row)] = depth;
    }
    // Read back after the send, so the rows that follow get the depth reached. They follow only if
    // All is on as well as apply_to_all.
    const float set = s.depth[size_t(row)];
    std::vector<int> rows;
    if (apply_to_all && s.all)
        for (int r = 0; r <= n; r++) rows.push_back(r);
    else
        rows.push_back(row);
    for (int r : rows) {
        s.slider[size_t(r)] = tirf::slider_value(set);
        s.depth[size_t(r)] = set;
        tirf::window_row_changed(r);
    }
    // The controller counts lasers from 1, so row 0 sends "IC SET_TIRF_STOP,1,...". The extra row
    // has no stop, and a depth outside the range is not sent.
    if (row < n)
        for (int r : rows)
            if (r < n && tirf::in_range(s.depth[size_t(r)]))
                tirf::dispatch(
                    format("IC SET_TIRF_STOP,%d,%.2f", r + 1, double(s.depth[size_t(r)])));
    return 0;
}

int iSetTIRFDepthInRange(int laser, float depth) {
    // The initialisation has to come first because it fills the range that in_range compares with.
    // Unlike iSetTIRFDepth, this reports missing TIRF as -1.
    if (iInitTIRFDepths() != 0 || !tirf::in_range(depth)) return -1;
    return iSetTIRFDepth(laser, 0, 1, depth);
}

int iSetActiveTIRFDepth(float depth) {
    if (iInitTIRFDepths() != 0 || !tirf::in_range(depth) || iPKControlGetActiveLaser() < 0)
        return -1;
    return iSetTIRFDepth(-1, 1, 1, depth);
}

int iGetTIRFAll(void) {
    return state().all;
}

void vSetTIRFAll(int flag) {
    state().all = flag ? 1 : 0;
}

void vGetTIRFZMotorInfo(float* position, float* minimum, float* maximum) {
    tirf::State& s = state();
    float p = kNone;
    // Known limits are reused, and the motor is asked again only for a position or while a limit
    // is still kNone.
    if (s.ba_min == kNone || s.ba_max == kNone || position) {
        float v[3];
        bool read = false;
        if (iPCIsEmulator()) {
            v[0] = 0.0f, v[1] = -1750.0f, v[2] = 2280.0f;
            read = true;
        } else if (tirf::dispatch("IC FI_GET_TIRF_Z_INFO") && gcPCResponse &&
                   std::sscanf(gcPCResponse, "%f,%f,%f", &v[0], &v[1], &v[2]) == 3 &&
                   std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2])) {
            read = true;
        }
        if (read) {
            p = v[0];
            s.ba_position = v[0];
            s.ba_min = v[1];
            s.ba_max = v[2];
        }
    }
    // After a failed read the position is kNone, while the limits keep whatever was known before.
    if (position) *position = p;
    if (minimum) *minimum = s.ba_min;
    if (maximum) *maximum = s.ba_max;
}

void vInitBackApertureFocus(void) {
    tirf::State& s = state();
    if (s.ba_ready) return;
    // Set before the work, so the table is built once even if the motor read fails. A second run
    // would append each lens again.
    s.ba_ready = true;
    float position = kNone;
    vGetTIRFZMotorInfo(&position, nullptr, nullptr);
    const CCDStruct* r = ccdstruct;
    const int lenses = r && r->giLensIDs ? r->giNumLenses : 0;
    for (int i = 0; i < lenses; i++) {
        char key[64];
        std::snprintf(key, sizeof key, "TIRF_LENS_%d_BACK_AP_FOCUS", r->giLensIDs[i]);
        // A lens without a usable saved value starts at the motor's present position, or at kNone
        // if that could not be read.
        float value = position;
        IWGetConfigFloat2(key, &value, position);
        if (!std::isfinite(value)) value = position;
        s.ba_table.push_back({r->giLensIDs[i], value});
    }
}

float fGetBackApertureFocus(int lens_id) {
    vInitBackApertureFocus();
    for (const tirf::LensFocus& f : state().ba_table)
        if (f.lens == lens_id) return f.value;
    return kNone;
}

void vSetBackApertureFocus(int lens_id, int move, float value) {
    tirf::State& s = state();
    vInitBackApertureFocus();
    float position = kNone;
    // Called for the limits as much as the position, since the range check below needs ba_min and
    // ba_max filled.
    vGetTIRFZMotorInfo(&position, nullptr, nullptr);
    tirf::LensFocus* entry = nullptr;
    for (tirf::LensFocus& f : s.ba_table)
        if (f.lens == lens_id) entry = &f;
    if (!entry || !std::isfinite(value)) return;
    // kNone passes this check on purpose of the test, so an entry can be cleared. Clearing changes
    // the table only: nothing moves and the saved value stays.
    if (value != kNone && (value < s.ba_min || value > s.ba_max)) return;
    entry->value = value;
    if (value == kNone) return;
    if (move) {
        tirf::dispatch(format("IC FI_SET_TIRF_Z_POS,%.3f", double(value)));
        s.ba_position = value;
        tirf::window_back_aperture_changed();
    }
    char key[64];
    std::snprintf(key, sizeof key, "TIRF_LENS_%d_BACK_AP_FOCUS", lens_id);
    IWSetConfigFloat(key, 3, value);
    IWSaveUserConfig();
}

int iGetBackApertureLocked(void) {
    return state().ba_locked;
}

// ---- continuous acquisition and illumination ----

int iTIRFStartContinuous(int laser) {
    tirf::State& s = state();
    // Works as a toggle: 0 means a running loop was stopped, 1 that one was started and -1 that
    // the laser is not usable.
    if (remove_work_procedure()) {
        send_continuous_illumination(0);
        return 0;
    }
    vStopContinuousAcquire();
    vPKControlStopPreview();
    if (!iPKControlCheckLaserUsable(laser, 0)) return -1;
    if (iPKControlHasLightPath() && PKControlGetBlenderPosition() < 15)
        tirf::show_depth_warning(
            "The laser illumination is primarily going to\nthe PK path. You may need to "
            "adjust the\nLaser Path Splitter to see a TIRF image",
            &s.split_warning_off);
    // The acquisition mode is the laser's index after the *nexfilter filters: with 10 filters,
    // laser 2 uses mode 12. Selection is skipped only if both the laser and the mode already
    // match.
    const int channel = laser + (nexfilter ? *nexfilter : 0);
    if (!(laser == iPKControlGetActiveLaser() && channel == iGetCurrentAcqMode()))
        iSelectAcqMode(channel);
    iOpenLaserShutter();
    if (s.illumination_wanted) send_continuous_illumination(1);
    // Added last, once the mode is selected, the shutter opened and any wanted illumination
    // switched on, so the first image finds them in place.
    add_work_procedure();
    return 1;
}

void vTIRFContinuousAcquire_cb(void) {
    tirf::State& s = state();
    const int laser = iTIRFChosenLaser();
    if (laser < 0) return;
    // The running flag and the ban on closing the camera window change only after the toggle
    // reports the matching result, so a refused start leaves both alone.
    if (s.running) {
        if (iTIRFStartContinuous(laser) != 0) return;
        loop_stopped();
        vSetWindowAllowClose(camera_window(), 1);
        return;
    }
    if (iTIRFStartContinuous(laser) != 1) return;
    s.running = 1;
    tirf::window_loop_changed(true);
    vSetWindowAllowClose(camera_window(), 0);
}

void vStopTIRFContinuousAcquire(void) {
    if (state().running) vTIRFContinuousAcquire_cb();
}

void vStopContinuousIllumination(void) {
    // The off command is sent only if a loop was really removed, but the window is told in either
    // case.
    if (remove_work_procedure()) send_continuous_illumination(0);
    loop_stopped();
}

void vContinuousIllumination_cb(void) {
    tirf::State& s = state();
    // Without a loop nothing is sent; the wanted flag then takes effect at the next start.
    if (s.work_present) send_continuous_illumination(s.illumination_wanted);
}

int iContinuousIllumination_wp(void) {
    const int laser = iPKControlGetActiveLaser();
    // The laser is checked before each image, so the loop ends by itself when the laser stops
    // being usable or an image fails.
    if (iPKControlCheckLaserUsable(laser, 0) && iCamAcquireImageFast(nullptr) == 1) {
        vSetWindowAllowClose(camera_window(), 0);
        return 1;
    }
    remove_work_procedure();
    send_continuous_illumination(0);
    loop_stopped();
    return 0;
}

int iTIRFContinuousRunning(void) {
    return state().running;
}

int iGetContinuousIlluminationWanted(void) {
    return state().illumination_wanted;
}

void vSetContinuousIlluminationWanted(int flag) {
    state().illumination_wanted = flag ? 1 : 0;
    vContinuousIllumination_cb();
}

void vResetTIRFForTesting(void) {
    // Has to come before the state is replaced, because the work procedure's id is lost with it.
    remove_work_procedure();
    tirf::window_reset();
    state() = tirf::State{};
}

}  // extern "C"
