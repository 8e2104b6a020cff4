// Focus hold: the Steadyline unit's presence, the SLFOCUS modes, the
// per-point correction of point and matrix scans and the look-up-table ID.

#include <strings.h>

#include <cctype>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "controller_client/pctalk.h"
#include "controller_client/shutters.h"
#include "core/ccd_record.h"
#include "focus/focus.h"
#include "focus/focus_testing.h"
#include "focus_internal.hpp"
#include "formkit/formkit.h"
#include "lvlens/lvlens.h"
#include "core/macro_run_state.h"
#include "stage/stage_keywords.h"
#include "stage/stage_points.h"

// Turns SLFOCUS requests into controller commands and carries their results back to the stage
// point list. vSLFocus_com parses the text and hands it to iSLIOFocusRequest, which finds the
// set-point ID and picks one helper per mode; the helper's result becomes status 1 or -1. Matrix
// positions go through iSLIOFocusAtPoint instead, which works with set point 0 and leaves the list
// alone. Look-up tables are named by lens, filter and plate, so the same ID is rebuilt whenever
// one is needed. Presence, the deferred command and the ID counter are file-level state that
// reset_focus_hold clears.
extern "C" int iGetCurrentPlateType(char** name);

namespace {

// Printed with "%c" in front of a literal "m" to give the unit. It is a single byte, so the text
// is Latin-1 and not UTF-8.
constexpr char kMicro = char(181);
// An exclusive bound: the largest ID handed out is 2147483645, after which numbering restarts at
// 1.
constexpr int kLastSetPointId = 2147483646;

// Negative means not yet asked, 0 absent and above 0 present. The answer is kept until a reset or
// until a test overrides it.
int g_presence = -1;
// Time allowed for each iteration after the first when the length of a deferred Maintain is
// estimated.
int g_iteration_ms = 200;
int g_normalize = 0;
float g_step_factor = 1.0f;
int g_next_id = 1;
std::string g_deferred;
// Tells a deferred empty string from no deferred command at all.
bool g_have_deferred = false;
int g_deferred_ms = 0;
int g_lut_toggle = 1;
// Shared result buffer of cGetSLIOLutId; each call overwrites it, and longer names are cut at 59
// characters.
char g_lut_id[60];

const char* const kUsage =
    "A command argument is required to SLFOCUS\nUsage: [Calibrate | Measure |\n        "
    "Maintain[,move_threshold][,max_iterations][,iteration_threshold] |\n        CalibrateLUT | "
    "EnableLUT | MeasureLUT | MoveLUT ]\n";

const char* const kLutNotFound =
    "Steadyline calibration information (LUT) for\nthe current Lens/Polychroic/Plate combination "
    "not found.\n\nChoose \"Calibrate Steadyline for plate scanning\"\nin the Scanora3D Settings "
    "Autofocus tab.";

// Ignores case, so "maintain" and "MAINTAIN" both select the mode.
bool is(const char* mode, const char* name) {
    return strcasecmp(mode, name) == 0;
}

int next_set_point_id() {
    const int id = g_next_id;
    // Skips 0 and negative values when wrapping, since 0 stands for "no point" and a negative ID
    // for "none given yet".
    g_next_id = g_next_id + 1 >= kLastSetPointId ? 1 : g_next_id + 1;
    return id;
}

// The set-point ID of the request's point (0: no point); a point without
// one is given the next ID.
int set_point_for(int point_number) {
    // Numbers below 1 mean the current point. Others are looked up only when the list has points.
    int at = -1;
    if (point_number < 1)
        at = iFindCurrentStagePoint();
    else if (giNumberStagePoints > 0)
        at = iFindStagePointByNumber(point_number);
    if (at < 0 || at >= giNumberStagePoints) return 0;
    StagePointRecord& p = gsStagePoint[at];
    // The new ID is stored in the record, so later requests for this point address the same set
    // point on the controller.
    if (p.setPointId < 0) p.setPointId = next_set_point_id();
    return p.setPointId;
}

// A finite number at the start of `text` that a float holds.
bool numeric(const std::string& text, double* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // Text without a leading number, "inf" and "nan" are refused, as is anything too large for the
    // cast to float that callers make. Trailing text is allowed: "0.5um" gives 0.5. On failure the
    // caller's value is untouched.
    if (end == text.c_str() || !std::isfinite(v) || std::fabs(v) > double(FLT_MAX)) return false;
    *value = v;
    return true;
}

// A number of `text` that an int holds.
bool whole(const std::string& text, int* value) {
    double v = 0;
    // The range is checked before the cast, because converting an out-of-range double to int is
    // undefined. Fractions are cut off, so "2.9" gives 2.
    if (!numeric(text, &v) || v < double(INT_MIN) || v > double(INT_MAX)) return false;
    *value = int(v);
    return true;
}

// "correction[,moves]": the correction and the move count (-1 when missing).
void parse_maintain_reply(const std::string& text, double* correction, int* moves,
                          bool* moves_missing) {
    *correction = std::atof(text.c_str());
    *moves = -1;
    *moves_missing = true;
    // "0.333,2" gives a correction of 0.333 and 2 moves. "0.333" alone, or with a non-number after
    // the comma, leaves the moves at -1 and marked missing.
    const size_t comma = text.find(',');
    if (comma == std::string::npos) return;
    const std::string rest = text.substr(comma + 1);
    char* end = nullptr;
    const long n = std::strtol(rest.c_str(), &end, 10);
    if (end == rest.c_str()) return;
    *moves = int(n);
    *moves_missing = false;
}

// After a Z correction: the stage position read again and the current point
// moved to it (marked calibrated when `calibrate`).
void follow_correction(bool calibrate) {
    // The position has to be fetched first, because the list item is updated from the stage's
    // position after the correction.
    focus::send("GETXYZ");
    const int at = iFindCurrentStagePoint();
    if (at >= 0) {
        iUpdatePointListItem(at, 0);
        if (calibrate && at < giNumberStagePoints) gsStagePoint[at].calibrated = 1;
    }
}

int calibrate(int id) {
    const double start = focus::now();
    // The step follows the active lens's depth of field times the set factor, but never drops
    // below 0.2: a depth of 0.8 with factor 0.5 gives 0.4, while 0.3 with the same factor gives
    // 0.15 and is raised to 0.2.
    double step = LVL_dCalcDepthOfField_um(focus::active_lens_id(), 500.0) * g_step_factor;
    if (step < 0.2) step = 0.2;
    int result = 0;
    if (focus::controller("SLIO_SET,%d,%.3f", id, step)) {
        if (id > 0) {
            const int at = iFindCurrentStagePoint();
            if (at >= 0) gsStagePoint[at].calibrated = 1;
        }
    } else {
        focus::error("Unable to perform Steadyline calibration");
        result = -1;
    }
    focus::status_line("SLFOCUS Calibrate took %.3f secs", focus::now() - start);
    return result;
}

// Reports the offset without touching the point list. An empty reply still counts as success;
// there is just nothing to show.
int measure(int id) {
    if (!focus::controller("SLIO_MEASURE,%d", id)) {
        focus::error("Unable to perform Steadyline measurement");
        return -1;
    }
    const std::string text = focus::reply();
    if (!text.empty())
        focus::status_line("Steadyline measure: %.3f %cm", std::atof(text.c_str()), kMicro);
    return 0;
}

int maintain(int id, int max_iterations, float move_threshold, float iteration_threshold) {
    const double start = focus::now();
    if (!focus::controller("SLIO_MAINTAIN,%d,%.4f,%d,%.4f", id, double(move_threshold),
                           max_iterations, double(iteration_threshold))) {
        focus::error("Unable to perform Steadyline measurement");
        return -1;
    }
    // The emulator's fixed reply reads as a correction of 0.333 in 2 moves, so emulated runs take
    // the corrected path below.
    const std::string text = focus::emulator() ? ".333,2" : focus::reply();
    if (text.empty()) {
        if (focus::emulator()) focus::log_note(0, "Emulated an Steadyline Maintenance adjustment");
        return 0;
    }
    double correction = 0;
    int moves = -1;
    bool missing = true;
    parse_maintain_reply(text, &correction, &moves, &missing);
    // A move count decides when there is one: "0.25,0" is no move. Without a usable count the size
    // decides, so "0.25" alone counts as a move at threshold 0.1.
    const bool corrected = moves > 0 || ((missing || moves < 0) && correction > move_threshold);
    if (corrected) {
        focus::status_line("Steadyline correction %.3f %cm (i=%d)", correction, kMicro,
                           missing ? -1 : moves);
        focus::log_note(id, "Steadyline correction %.3f microns", correction);
        // ID 0 means no stage point was found for the request, so there is none to update.
        if (id > 0) follow_correction(true);
        // The stage Z has changed, so the section's starting Z is reset along with it.
        vResetSectionZStart();
    } else {
        focus::status_line("Steadyline measured %.3f %cm (no move)", correction, kMicro);
        focus::log_note(id, "Steadyline measured %.3f microns (below move threshold)", correction);
    }
    focus::status_line("SLFOCUS Maintain took %.3f secs", focus::now() - start);
    return 0;
}

int enable_lut() {
    // Tables are enabled only for plates; without a plate type the user gets the "not found"
    // warning and the controller is not asked.
    if (iGetCurrentPlateType(nullptr) > 0) {
        // A copy, because cGetSLIOLutId returns a shared buffer and the ID is needed for two
        // commands.
        const std::string id = cGetSLIOLutId();
        if (focus::controller("SLIO_LUT_FIND,%s", id.c_str()) &&
            std::atoi(focus::reply().c_str()) == 1 &&
            focus::controller("SLIO_READSWEEP,%s", id.c_str()))
            return 0;
    }
    focus::warning("%s", kLutNotFound);
    return -1;
}

int measure_lut() {
    // Argument 0 measures against the table without moving; move_lut sends 1 to apply the
    // correction.
    if (!focus::controller("SLIO_LUT_MOVE,0")) {
        focus::error("Unable to perform Steadyline LUT measurement");
        return -1;
    }
    const std::string text = focus::reply();
    if (!text.empty())
        focus::status_line("Steadyline LUT measure: %.3f %cm", std::atof(text.c_str()), kMicro);
    return 0;
}

int move_lut(int id) {
    if (!focus::controller("SLIO_LUT_MOVE,1")) {
        focus::error("Unable to perform Steadyline LUT move");
        return -1;
    }
    const double correction = std::atof(focus::reply().c_str());
    focus::status_line("Steadyline LUT move: %.3f %cm", correction, kMicro);
    focus::log_note(id, "Steadyline LUT correction %.3f microns", correction);
    // The point takes the new position but is not marked calibrated, unlike after Maintain.
    if (id > 0) follow_correction(false);
    vResetSectionZStart();
    return 0;
}

}  // namespace

extern "C" {

// Enable and Disable requests only change this flag; no command goes to the controller.
int giIsSLIOMaintenanceEnabled = 0;

int iIsSLIOPresent(void) {
    if (g_presence < 0) {
        if (focus::emulator()) {
            // In the emulator the unit is present unless this variable is "true" or "t" in either
            // case.
            const char* no = std::getenv("K3D_TEST_NO_SLIO");
            // The conditional covers the whole "no" test: 0 when the variable asks for absence,
            // otherwise 1.
            g_presence = no && (strcasecmp(no, "true") == 0 || strcasecmp(no, "t") == 0) ? 0 : 1;
        } else if (ccdstruct && iPCIsConnected()) {
            // Set before asking, so a failed or empty answer is remembered as absent. Without a
            // connection this branch is not reached and the next call tries again.
            g_presence = 0;
            // The probe may run in the middle of another command's handling, so that command's
            // status is saved and put back.
            const int kept = focus::status();
            if (focus::controller("SLIO_INFO")) {
                const std::string text = focus::reply();
                if (!text.empty()) {
                    // A reply of "1,abc" and a newline gives presence 1 and version "abc"; without
                    // a comma the logged version is empty.
                    g_presence = std::atoi(text.c_str());
                    const size_t comma = text.find(',');
                    std::string version = comma == std::string::npos ? "" : text.substr(comma + 1);
                    version = version.substr(0, version.find('\n'));
                    WMLogMessage("Found SLIO Version: %s", version.c_str());
                }
            }
            focus::set_status(kept);
        }
    }
    g_iteration_ms = 200;
    return g_presence > 0 ? g_presence : 0;
}

int iGetSLIOMaintenanceEnabled(void) {
    return giIsSLIOMaintenanceEnabled;
}

int iGetSLIONormalize(void) {
    return g_normalize;
}

// The flag is stored as given but sent as 0 or 1. With `send` zero the controller is not told.
void vSetSLIONormalize(int flag, int send) {
    g_normalize = flag;
    if (send) focus::controller("SLIO_SET_NORMALIZE,%d", flag ? 1 : 0);
}

void vSetSLIOCalibrateStepFactor(float factor) {
    g_step_factor = factor;
}

float fGetSLIOMaintainDefault(void) {
    return 0.1f;
}

int iGetSLIOMaintainCount(void) {
    return 1;
}

// The returned pointer stays valid, but its text changes with the next call, so callers that keep
// it must copy it.
const char* cGetSLIOLutId(void) {
    const char* polychroic = nullptr;
    const int position = iGetCurrentMTFilter();
    // An unknown filter position or a filter without a name falls back to "all", so the ID never
    // has an empty filter part.
    if (position < 0 || !iGetMTFilterInfo(position, &polychroic, nullptr, nullptr, nullptr) ||
        !polychroic)
        polychroic = "all";
    const int plate = iGetCurrentPlateType(nullptr);
    // Lens 3 with filter "A/B" gives "L3_P_A_B_M2" on plate type 2 and "L3_P_A_B_M_slide" without
    // a plate.
    if (plate < 1)
        std::snprintf(g_lut_id, sizeof g_lut_id, "L%d_P_%s_M_slide", focus::active_lens_id(),
                      polychroic);
    else
        std::snprintf(g_lut_id, sizeof g_lut_id, "L%d_P_%s_M%d", focus::active_lens_id(),
                      polychroic, plate);
    // The ID travels as one comma-separated argument, so a comma from a filter name would split
    // it; path separators and the other listed characters are replaced as well.
    for (char* c = g_lut_id; *c; ++c)
        if (std::strchr("&,./\\|", *c)) *c = '_';
    return g_lut_id;
}

int iSLIOFindLUT(void) {
    if (focus::emulator()) {
        // 0, 1, 0, ... on successive calls.
        g_lut_toggle = !g_lut_toggle;
        return g_lut_toggle;
    }
    // A failed command and an empty reply both give 0, the same as "no table".
    if (!focus::controller("SLIO_LUT_FIND,%s", cGetSLIOLutId())) return 0;
    const std::string text = focus::reply();
    return text.empty() ? 0 : std::atoi(text.c_str());
}

void vSetDeferredSLIOMaintain(const char* command, int duration_ms) {
    // The text is copied, so the caller's buffer may go away. A null command clears the deferral.
    g_deferred = command ? command : "";
    g_have_deferred = command != nullptr;
    g_deferred_ms = duration_ms;
}

// Either output may be null. The command pointer belongs to this module and is good only until the
// next set or free.
void vGetDeferredSLIOMaintain(const char** command, int* duration_ms) {
    if (command) *command = g_have_deferred ? g_deferred.c_str() : nullptr;
    if (duration_ms) *duration_ms = g_have_deferred ? g_deferred_ms : 0;
}

// Ends the life of any pointer obtained from vGetDeferredSLIOMaintain.
void vFreeFocusSweepData(void) {
    g_deferred.clear();
    g_deferred.shrink_to_fit();
    g_have_deferred = false;
    g_deferred_ms = 0;
}

int iSLIOFocusRequest(const char* mode, int point_number, int max_iterations, float move_threshold,
                      float iteration_threshold) {
    if (!mode) return -1;
    if (is(mode, "Enable") || is(mode, "Disable")) {
        // Returns before any point is looked up, so switching the flag gives no point an ID.
        giIsSLIOMaintenanceEnabled = is(mode, "Enable") ? 1 : 0;
        return 0;
    }
    if (is(mode, "HoldAndMaintain")) {
        char line[96];
        // Keeps the argument order that vSLFocus_com parses: move threshold, iteration count,
        // iteration threshold.
        std::snprintf(line, sizeof line, "SLFOCUS Maintain,%.4f,%d,%.4f", double(move_threshold),
                      max_iterations, double(iteration_threshold));
        // The first iteration is covered by the fixed 100 ms and each further one adds 200: three
        // iterations give 2 * 200 + 100 = 500 ms.
        vSetDeferredSLIOMaintain(line, (max_iterations - 1) * g_iteration_ms + 100);
        return 0;
    }
    if (is(mode, "CalibrateLUT")) return 0;
    if (is(mode, "EnableLUT")) return enable_lut();
    if (is(mode, "MeasureLUT")) return measure_lut();
    const bool known =
        is(mode, "Calibrate") || is(mode, "Measure") || is(mode, "Maintain") || is(mode, "MoveLUT");
    // Refused before set_point_for, which can write a new ID into a point record; a mistyped mode
    // must not do that.
    if (!known) return -1;
    const int id = set_point_for(point_number);
    if (is(mode, "Calibrate")) return calibrate(id);
    if (is(mode, "Measure")) return measure(id);
    if (is(mode, "Maintain"))
        return maintain(id, max_iterations, move_threshold, iteration_threshold);
    return move_lut(id);
}

// Returns 0 on success and 1 on failure, where the request functions use -1. On failure z_out is
// not written.
int iSLIOFocusAtPoint(int maintain_mode, int max_iterations, int move_z_first, float* z_out,
                      float move_threshold, float iteration_threshold, float target_z) {
    if (move_z_first) {
        // The chain stops at the first failure, so focusing never starts from a Z that was not
        // reached or not read back.
        if (!focus::controller("AZ,%.3f,1", double(target_z)) || !focus::controller("WFS") ||
            !focus::send("GETXYZ"))
            return 1;
        vResetSectionZStart();
        focus::notify("UPDATESTAGEGUI");
    }
    if (maintain_mode) {
        // Set point 0 is used because the position is not taken from the point list.
        if (!focus::controller("SLIO_MAINTAIN,%d,%.4f,%d,%.4f", 0, double(move_threshold),
                               max_iterations, double(iteration_threshold))) {
            focus::error("Unable to perform Steadyline measurement");
            return 1;
        }
        if (focus::debug_on()) {
            double correction = 0;
            int moves = -1;
            bool missing = true;
            // The reply is parsed only for the debug print; the Z handed back comes from the
            // position read at the end.
            parse_maintain_reply(focus::reply(), &correction, &moves, &missing);
            if (missing || moves < 1)
                std::printf("Steadyline Interpolated Well adjustment NONE\n");
            else
                std::printf("Steadyline Interpolated Well adjustment %.3f\n", correction);
        }
    } else {
        if (!focus::controller("SLIO_LUT_MOVE,1,%d", 0)) {
            focus::error("Unable to perform Steadyline LUT measurement");
            return 1;
        }
        if (focus::debug_on())
            std::printf("Steadyline LUT Well adjustment %.3f\n", std::atof(focus::reply().c_str()));
    }
    // Read again after the correction, so that z_out holds the corrected Z and not the target.
    focus::send("GETXYZ");
    if (z_out) *z_out = focus::z();
    return 0;
}

// SLFOCUS mode[,numbers...]
void vSLFocus_com(void* args) {
    const std::string text = args ? static_cast<const char*>(args) : "";
    // A missing unit and a missing argument both end with status -1 and no message; the usage text
    // is kept for input made up of separators only.
    if (!iIsSLIOPresent() || !args || text.empty()) {
        focus::set_status(-1);
        return;
    }
    std::vector<std::string> tokens;
    {
        // strtok_r writes into its input, so it works on a terminated copy.
        std::vector<char> copy(text.begin(), text.end());
        copy.push_back('\0');
        char* save = nullptr;
        // Runs of separators count as one, so an argument cannot be left empty: "Maintain,,5"
        // takes 5 as the move threshold.
        for (char* t = strtok_r(copy.data(), ", \t\r\n", &save); t;
             t = strtok_r(nullptr, ", \t\r\n", &save))
            tokens.emplace_back(t);
    }
    if (tokens.empty()) {
        focus::warning("%s", kUsage);
        focus::set_status(-1);
        return;
    }
    int max_iterations = 1;
    float move_threshold = 0.1f;
    float iteration_threshold = 0.1f;
    int point_number = 0;
    // Points into the first token, so the vector must not change until the request has returned.
    const char* mode = tokens[0].c_str();
    double v = 0;
    if (is(mode, "Maintain") || is(mode, "HoldAndMaintain")) {
        if (tokens.size() > 1 && numeric(tokens[1], &v)) {
            move_threshold = float(v);
            // One threshold serves for both unless a fourth token is given. "Maintain,0.3,4" uses
            // 0.3 twice with 4 iterations, and a negative fourth number also falls back to the
            // move threshold.
            iteration_threshold = move_threshold;
        }
        // An unreadable count leaves the default of 1 in place.
        if (tokens.size() > 2) whole(tokens[2], &max_iterations);
        if (tokens.size() > 3 && numeric(tokens[3], &v))
            iteration_threshold = v >= 0 ? float(v) : move_threshold;
    } else if (is(mode, "Calibrate")) {
        // Here the second token is a point number; when it is missing or unreadable, 0 selects the
        // current point.
        if (tokens.size() > 1) whole(tokens[1], &point_number);
    }
    const int result =
        iSLIOFocusRequest(mode, point_number, max_iterations, move_threshold, iteration_threshold);
    // Scripts see the result through the status: 1 for success, -1 for a failed or unknown mode.
    focus::set_status(result == 0 ? 1 : -1);
}

// A negative value makes the next iIsSLIOPresent ask again.
void vSetSLIOPresenceForTests(int presence) {
    g_presence = presence;
}

}  // extern "C"

namespace focus {

// Restores the initial values. Point records keep the IDs they already have, although numbering
// starts again at 1.
void reset_focus_hold() {
    g_presence = -1;
    g_iteration_ms = 200;
    g_normalize = 0;
    g_step_factor = 1.0f;
    g_next_id = 1;
    vFreeFocusSweepData();
    g_lut_toggle = 1;
    giIsSLIOMaintenanceEnabled = 0;
}

}  // namespace focus
