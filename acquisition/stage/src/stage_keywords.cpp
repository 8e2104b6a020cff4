// The stage keyword table, its handlers, the stage start-up and the least
// of the stage controls they need: lost-motion compensation, sample marks,
// section moves and the panel refresh.

#include "stage/stage_keywords.h"

#include <strings.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "controller_client/pctalk.h"
#include "core/ccd_record.h"
#include "core/focus_hooks.h"
#include "core/keywords.h"
#include "core/window_hooks.h"
#include "core/status_area.h"
#include "formkit/formkit.h"
#include "core/macro_run_state.h"
#include "stage/point_list.h"
#include "stage/stage_points.h"
#include "stage/stage_controls.h"
#include "stage/stage_limits.h"
#include "stage/stage_view.h"
#include "stage/stage_window.h"
#include "stage_internal.hpp"

#include "stage/point_list.h"

namespace {

// Connects the stage keywords to their handlers and holds the lost-motion switch and the two
// sample marks, which other stage code reads through accessors. K3DStageInit registers the paired
// name and handler tables, reads the limits if a controller or the emulator is there, and opens
// the stage view. A dispatched keyword then reaches its handler as argument text; the handler
// copies and parses it, and either reports a syntax error with status -1 or acts, often through a
// nested command sent with stage::send or stage::controller. Step, mark and section handlers
// finish in vRefreshStageGUI, which brings panel, trail and view up to date.
int g_lmc_state = 1;
// FLT_MAX means that a mark is unset; code that uses a mark must test for it before calculating
// with the value.
float g_top_mark = FLT_MAX;
float g_bottom_mark = FLT_MAX;

// The handler's argument text as a string ("" for none); the record is
// overwritten by nested dispatches, so handlers work on this copy.
std::string text_of(void* args) {
    return args ? static_cast<const char*>(args) : "";
}

// Line ends are stripped only at the back, blanks and tabs at both ends: "  12 \r\n" has first = 2
// and last = 3, which gives "12". Text of blanks alone gives "".
std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

void syntax_error(const char* text) {
    stage::error("%s", text);
    // The status is written after the dialog has returned, so -1 is the last value set here and
    // tells the dispatcher that the keyword failed.
    stage::set_status(-1);
}

// Common body of XSTEP, YSTEP and ZSTEP. Only a null argument is a syntax error. The field pointer
// may be null when the record has no such field; the value is then dropped, but the GUI is still
// refreshed.
void set_step(void* args, float* field, const char* usage) {
    if (!args) {
        syntax_error(usage);
        return;
    }
    // Text that is no number gives 0; so do "nan" and "inf", which no move can take.
    const float value = static_cast<float>(std::atof(text_of(args).c_str()));
    if (field) *field = std::isfinite(value) ? value : 0.0f;
    vRefreshStageGUI();
}

bool is_true(const std::string& word) {
    return strcasecmp(word.c_str(), "true") == 0 || strcasecmp(word.c_str(), "yes") == 0;
}

// Has the record's coordinates fetched anew. The mark functions read stage::z() only after this
// succeeded, so that a mark is not taken from an old position.
bool read_position() {
    return stage::send("GETXYZ") == 1;
}

}  // namespace

namespace stage {

// Stores the marks as given: it neither swaps them into order, as fMarkZTop and fMarkZBottom do,
// nor redraws. The caller passes the smaller Z as top and refreshes the GUI itself.
void set_marks(float top, float bottom) {
    g_top_mark = top;
    g_bottom_mark = bottom;
}

void reset_stage_controls() {
    g_lmc_state = 1;
    g_top_mark = FLT_MAX;
    g_bottom_mark = FLT_MAX;
}

}  // namespace stage

extern "C" {

// Paired by index with kStageHandlers, so a new keyword goes into both tables at the same place
// and STAGE_KEYWORD_COUNT grows by one. With too few entries the compiler silently fills the rest
// with null pointers.
const char* const gcStageKeywordNames[STAGE_KEYWORD_COUNT + 1] = {"XSTEP",
                                                                  "YSTEP",
                                                                  "ZSTEP",
                                                                  "FOCUS",
                                                                  "RECORD",
                                                                  "VISIT",
                                                                  "SETLMC",
                                                                  "LMCMOVE",
                                                                  "^SHOWPOINTLIST",
                                                                  "SHIFTPOINTLIST",
                                                                  "^UPDATESTAGEGUI",
                                                                  "^SETSTAGEGUISTATE",
                                                                  "PANEL",
                                                                  "FIRSTPANEL",
                                                                  "NEXTPANEL",
                                                                  "AUTOFOCUS",
                                                                  "AUTOFOCUS_EXP",
                                                                  "^CLEARSTAGETRAILS",
                                                                  "^MARK_Z",
                                                                  "REPLACEPOINT",
                                                                  "^CLEARSTAGEGLYPHS",
                                                                  "MATRIX_SCAN",
                                                                  "SLFOCUS",
                                                                  "SECTIONZ",
                                                                  "^RESTORE_STAGE_VIEW",
                                                                  nullptr};

namespace {
const KeywordHandler kStageHandlers[STAGE_KEYWORD_COUNT + 1] = {vXStep_com,
                                                                vYStep_com,
                                                                vZStep_com,
                                                                vFocus_com,
                                                                vRecord_com,
                                                                vVisit_com,
                                                                vSetLMC_com,
                                                                vLMCMove_com,
                                                                vShowPointList_com,
                                                                vShiftPointList_com,
                                                                vUpdateStageGUI_com,
                                                                vSetStageGUIState_com,
                                                                vPanel_com,
                                                                vFirstPanel_com,
                                                                vNextPanel_com,
                                                                vFocusAutofocus_com,
                                                                vFocusAutofocusExp_com,
                                                                vClearStageTrails_com,
                                                                vMarkZ_com,
                                                                vReplacePoint_com,
                                                                vClearStageGlyphs_com,
                                                                vMatrixScan_com,
                                                                vFocusSLFocus_com,
                                                                vSectionZ_com,
                                                                vRestoreStageView_com,
                                                                nullptr};
}  // namespace

// Returns 0 on success and also when the keywords are already there, with XSTEP standing for the
// whole table. If registration fails it returns 1 before limits, settings or view are touched.
int K3DStageInit(void) {
    if (stage::debug_on()) std::printf("Starting K3DStage...\n");
    // Registered once per registry.
    if (psFindKeywordNode("XSTEP")) return 0;
    if (K3DRegisterKeywords(ccdstruct, gcStageKeywordNames, kStageHandlers) != 1) return 1;
    if (iPCIsEmulator() || iPCIsConnected()) iReadStageLimits();
    vLoadStageViewSettings();
    vShowStageView();
    return 0;
}

void K3DGetCurrentLMCState(int* state) {
    if (state) *state = g_lmc_state;
}

// Any nonzero state is stored as 1, while the controller gets 7 for on and 0 for off. With send 0
// only the local copy changes, which suits a caller that merely mirrors a state the controller
// already has.
void K3DSetCurrentLMCState(int state, int send) {
    g_lmc_state = state ? 1 : 0;
    if (stage::verbose_on())
        std::printf("K3DSetCurrentLMCState: Setting state to %d\n", g_lmc_state ? 7 : 0);
    if (send) stage::controller("LMC,%d", g_lmc_state ? 7 : 0);
}

void vDoLMC(int xy) {
    if (iPCIsEmulator()) {
        // The emulator shows the compensation as a Z dip of 2 um and back, for XY requests too and
        // whatever the switch says. The two refreshes around the 10 ms pause make it visible, and
        // Z ends where it began.
        stage::z() -= 2.0f;
        vRefreshStageGUI();
        usleep(10000);
        stage::z() += 2.0f;
        vRefreshStageGUI();
        vSetMainStatusf("Simulated Z LMC");
        return;
    }
    // With compensation off nothing is sent. Otherwise a move over zero distance goes out whose
    // last field is 1, while the manual steps in stage_moves.cpp send 0 there and leave the
    // compensation to this function.
    if (!g_lmc_state) return;
    if (xy)
        stage::controller("RXY,0.0,0.0,1");
    else
        stage::controller("RZ,0.0,1");
}

// Works from the coordinates in the record, so a caller that moved the real stage has them fetched
// first, as the manual steps do with GETXYZ or GETZ.
void vRefreshStageGUI(void) {
    iCheckStageZNearLimit();
    iFindCurrentStagePoint();
    stage::refresh_panel();
    if (iShowStageTrails()) vAddTrailPoint(stage::x(), stage::y(), stage::z());
    vDrawStageView();
    // Sent as a notification, which keeps the caller's status; a plain send would replace the
    // result of the handler that asked for the refresh.
    stage::notify("UPDATEUTITERVIEW");
}

float fGetZTopMark(void) {
    return g_top_mark;
}

float fGetZBottomMark(void) {
    return g_bottom_mark;
}

int iSettingsAutofocusIsSoftware(void) {
    return iUiSettingsAutofocusAutomatic();
}
int iSettingsDisplayPageIndex(void) {
    return iUiSettingsPageNumber(SETTINGS_TAB_DISPLAY);
}
int iSettingsFilesPageIndex(void) {
    return iUiSettingsPageNumber(SETTINGS_TAB_FILES);
}
int iSettingsImagingPageIndex(void) {
    return iUiSettingsPageNumber(SETTINGS_TAB_IMAGING);
}
int iSettingsAutofocusPageIndex(void) {
    return iUiSettingsPageNumber(SETTINGS_TAB_AUTOFOCUS);
}
int iSettingsLasersPageIndex(void) {
    return iUiSettingsPageNumber(SETTINGS_TAB_LASERS);
}
int iSettingsMiscPageIndex(void) {
    return iUiSettingsPageNumber(SETTINGS_TAB_MISC);
}

void vXStep_com(void* args) {
    set_step(args, gfGUI_XStep, "Syntax error, use: XSTEP STEPSIZE");
}

void vYStep_com(void* args) {
    set_step(args, gfGUI_YStep, "Syntax error, use: YSTEP STEPSIZE");
}

void vZStep_com(void* args) {
    set_step(args, gfGUI_ZStep, "Syntax error, use: ZSTEP STEPSIZE");
}

void vFocus_com(void* args) {
    const std::string text = text_of(args);
    float dz;
    // The number is parsed only to validate it, since sscanf accepts "nan" and "inf" too. The
    // command below passes on the original text, not dz.
    if (!args || std::sscanf(text.c_str(), "%f", &dz) != 1 || !std::isfinite(dz)) {
        syntax_error("Syntax error, use: FOCUS dZ");
        return;
    }
    // send returns 1 on success, so the refresh here runs only when the move failed.
    if (!stage::send("MZSTAGE %s", text.c_str())) vRefreshStageGUI();
}

void vRecord_com(void*) {
    iMarkPoint();
}

void vVisit_com(void* args) {
    const std::string text = trimmed(text_of(args));
    char* end = nullptr;
    const long number = std::strtol(text.c_str(), &end, 10);
    // The whole trimmed word has to be a number: "5" passes, "5a" leaves end on the 'a' and is
    // refused. An empty text is tested separately because strtol would return 0 for it.
    if (!args || text.empty() || *end != '\0') {
        syntax_error("Syntax error, use: VISIT N");
        return;
    }
    // The argument is the point's own number, not its place in gsStagePoint, so it is looked up
    // first.
    const int at = iFindStagePointByNumber(static_cast<int>(number));
    if (at < 0) {
        stage::error("Point %d is not defined.", static_cast<int>(number));
        return;
    }
    iVisitStagePoint(&gsStagePoint[at]);
}

void vSetLMC_com(void* args) {
    if (!args) {
        syntax_error("Syntax error with SETLMC command.");
        return;
    }
    // atoi turns text that is no number into 0. The mode goes to the controller as it is, without
    // the mapping to 7 or 0 that K3DSetCurrentLMCState makes.
    const int mode = std::atoi(text_of(args).c_str());
    if (!stage::controller("LMC,%d", mode)) {
        stage::error("Unable to set Lost Motion Compensation.");
        return;
    }
    stage::notify("UPDATESETTINGSGUI");
}

void vLMCMove_com(void* args) {
    // Only the word "true", in any case, selects XY. Any other text, "yes" and no argument
    // included, compensates Z.
    vDoLMC(strcasecmp(trimmed(text_of(args)).c_str(), "true") == 0 ? 1 : 0);
}

void vShowPointList_com(void*) {
    vShowPointListWindow();
    stage::set_status(1);
}

void vShiftPointList_com(void* args) {
    const std::string text = text_of(args);
    if (!args || trimmed(text).empty()) {
        syntax_error("Syntax error, use: SHIFTPOINTLIST DELTA_X DELTA_Y");
        return;
    }
    float dx = 0, dy = 0;
    const char* p = text.c_str();
    char* end = nullptr;
    // strtof leaves end at the start when it finds no number, and that argument then counts as 0.
    // For "10um -5", dx is 10, the skip below passes over "um" and dy is -5; for "10" alone dy is
    // 0.
    dx = std::strtof(p, &end);
    if (end == p) dx = 0;
    // Blanks separate the arguments; the rest of the first word is ignored.
    p = end + std::strcspn(end, " \t");
    dy = std::strtof(p, &end);
    if (end == p) dy = 0;
    // strtof also reads "nan" and "inf", and one such value added to the table would spoil the
    // coordinates of the shifted points.
    if (!std::isfinite(dx) || !std::isfinite(dy)) {
        syntax_error("Syntax error, use: SHIFTPOINTLIST DELTA_X DELTA_Y");
        return;
    }
    if (!iShiftStagePoints(dx, dy)) stage::set_status(-1);
}

void vUpdateStageGUI_com(void*) {
    vRefreshStageGUI();
}

void vSetStageGUIState_com(void* args) {
    // Only "off" locks the panel; any other word, or none, unlocks it.
    stage::lock_panel(strcasecmp(trimmed(text_of(args)).c_str(), "off") == 0);
    // The run state is set before the runner sends this.
    vUpdatePointListButtons();
    stage::set_status(1);
}

void vClearStageTrails_com(void*) {
    // Refused while an experiment forbids it; the status then stays as it was, and the trail is
    // kept.
    if (!iExperimentAllowsRequest(2, 1)) return;
    stage::controller("CLRTRAIL");
    vRestartStageTrail(stage::x(), stage::y(), stage::z());
    vDrawStageView();
    stage::set_status(1);
}

void vMarkZ_com(void* args) {
    const std::string word = trimmed(text_of(args));
    if (strcasecmp(word.c_str(), "BOTTOM") == 0)
        fMarkZTop();
    else
        fMarkZBottom();
    stage::set_status(1);
}

// The argument is "number,confirm", with both parts optional: "12" replaces point 12 at once,
// "12,yes" asks first, and ",true" asks about a point found by other means. A number that is
// missing or undefined is no error. The search goes on with the selection in the point list, then
// the point at the current position, then the point matched last.
void vReplacePoint_com(void* args) {
    const std::string text = text_of(args);
    const size_t comma = text.find(',');
    // Without a comma find gives npos, and substr(0, npos) is the whole text, so a lone number
    // needs no case of its own.
    const std::string first = trimmed(text.substr(0, comma));
    const bool confirm = comma != std::string::npos && is_true(trimmed(text.substr(comma + 1)));

    int at = -1;
    if (!first.empty()) {
        char* end = nullptr;
        const long number = std::strtol(first.c_str(), &end, 10);
        if (end != first.c_str() && number >= 0) at = iFindStagePointByNumber(int(number));
    }
    if (at < 0) {
        int selected = -1;
        // The index is checked against the table size before it is used, as gsStagePoint is read
        // with it below. The last matched point gets the same check.
        if (iGetPointListSelection(&selected, 1) > 0 && selected >= 0 &&
            selected < giNumberStagePoints)
            at = selected;
    }
    if (at < 0) at = iFindCurrentStagePoint();
    if (at < 0) {
        const int last = iGetLastMatchedStagePoint();
        if (last >= 0 && last < giNumberStagePoints) at = last;
    }
    if (at < 0) {
        WMShowWarning("No currently selected point");
        return;
    }
    const StagePointRecord& p = gsStagePoint[at];
    // A stage within 0.001 um of the point on all three axes leaves nothing to replace, so the
    // user is not asked. This return has to stay ahead of the time-lapse request, which is paired
    // with the call at the end.
    if (std::fabs(double(p.x) - stage::x()) <= 0.001 &&
        std::fabs(double(p.y) - stage::y()) <= 0.001 &&
        std::fabs(double(p.z) - stage::z()) <= 0.001)
        return;
    vCenterRequestTimeLapse(1);
    if (!confirm || WMQuestion(std::string("Replace point " + std::to_string(p.number) +
                                           " with the current location?")
                                   .c_str(),
                               "Yes", "No") == 1) {
        if (stage::verbose_on())
            std::printf("Replacing point %d (%.3f, %.3f %.3f) with %.3f %.3f %.3f\n", p.number, p.x,
                        p.y, p.z, stage::x(), stage::y(), stage::z());
        iUpdatePointListItem(at, 1);
    }
    vCenterRequestTimeLapse(0);
}

void vClearStageGlyphs_com(void*) {
    vDeleteStageThumbnails();
}

void vSectionZ_com(void* args) {
    const std::string text = text_of(args);
    float dz;
    if (!args || std::sscanf(text.c_str(), "%f", &dz) != 1 || !std::isfinite(dz)) {
        syntax_error("Syntax error, use: SECTIONZ dZ");
        return;
    }
    float start = 0;
    int counter = 0;
    // Without a sectioning start there is nothing to count from, and dz is then taken as a
    // relative move, as FOCUS does.
    if (!iGetSectionZStart(&start, &counter)) {
        vFocus_com(args);
        return;
    }
    // The target is counted from the start rather than from the current Z, so errors of single
    // moves do not add up. With start 10, counter 3 and dz 0.5 the stage goes to 11.5.
    const float target = start + float(counter) * dz;
    // A finite dz can still overflow when multiplied by the counter, so the product is checked as
    // well.
    if (!std::isfinite(target)) {
        syntax_error("Syntax error, use: SECTIONZ dZ");
        return;
    }
    if (stage::debug_on())
        std::printf("SECTIONZ: positioning based on start of sectioning %.3f to %.3f\n", start,
                    target);
    // The emulator skips the controller and just takes the target. If the real move fails, Z in
    // the record is left alone and the status stays as the command set it.
    if (iPCIsEmulator() || stage::controller("AZ,%.4f", target)) {
        stage::z() = target;
        vRefreshStageGUI();
        stage::set_status(1);
        return;
    }
    vRefreshStageGUI();
}

void vRestoreStageView_com(void*) {
    vRestoreStageViewWindow();
    stage::set_status(1);
}

float fMarkZTop(void) {
    if (!read_position()) return FLT_MAX;
    const float z = stage::z();
    // Keeps top at or below bottom in value, top being the smaller Z. With the bottom mark at 10
    // and the stage at 15, the old mark becomes top = 10 and the stage gives bottom = 15. The
    // function then returns 10, not the current Z.
    if (g_bottom_mark != FLT_MAX && g_bottom_mark < z) {
        g_top_mark = g_bottom_mark;
        g_bottom_mark = z;
    } else {
        g_top_mark = z;
    }
    vRefreshStageGUI();
    return g_top_mark;
}

float fMarkZBottom(void) {
    // FLT_MAX tells the caller that the position could not be read; both marks are then unchanged.
    if (!read_position()) return FLT_MAX;
    const float z = stage::z();
    // The mirror case of fMarkZTop: with the top mark at 20 and the stage at 12, bottom becomes 20
    // and top 12, and 20 is returned.
    if (g_top_mark != FLT_MAX && g_top_mark > z) {
        g_bottom_mark = g_top_mark;
        g_top_mark = z;
    } else {
        g_bottom_mark = z;
    }
    vRefreshStageGUI();
    return g_bottom_mark;
}

}  // extern "C"
