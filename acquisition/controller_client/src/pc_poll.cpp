// The periodic "?" state poll: the X time-out that runs it, the parse of the
// controller's tokens and the status lines the controller queues.
#include <X11/Intrinsic.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "controller_client/filter_panel.h"
#include "controller_client/light_path.h"
#include "controller_client/shutters.h"
#include "core/experiment_hooks.h"
#include "controller_client/acq_modes.h"
#include "core/ccd_record.h"
#include "core/stage_hooks.h"
#include "core/window_hooks.h"
#include "controller_client/pc_keywords.h"
#include "controller_client/pctalk.h"
#include "formkit/formkit.h"
#include "imwin/session.h"
#include "controller_client/laser_module.h"
#include "link_internal.hpp"
#include "record_access.hpp"

using pclink::format;

namespace {

// Each level 3 message restarts this period, a muted one too, so a warning that comes back every
// 10 seconds is shown once and then stays muted until 11 seconds pass without it.
constexpr double kRepeatMute = 11.0;  // seconds a repeated warning stays muted

// State kept between polls. The last_ values hold the filter positions of earlier reports, and -1
// stands for none yet, so the first valid position counts as a change. The far negative muted_time
// puts the first warning well outside the mute period.
struct PollState {
    // Id of the pending time-out, 0 when none is pending. An Xt time-out fires once, so each turn
    // of the poll needs a new id.
    XtIntervalId timer = 0;
    bool polling = false;
    bool paused = false;
    int last_nd = -1, last_ex = -1, last_em = -1, last_ep = -1;
    std::string muted_text;
    double muted_time = -1e30;
};

PollState& poll_state() {
    static PollState s;
    return s;
}

// Keeps empty parts: "a;;b" gives "a", "" and "b", a trailing separator adds an empty last part,
// and empty text gives one empty part. iPCPollState relies on this to find the end of a reply.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t begin = 0;
    for (;;) {
        size_t at = text.find(separator, begin);
        parts.push_back(
            text.substr(begin, at == std::string::npos ? std::string::npos : at - begin));
        if (at == std::string::npos) break;
        begin = at + 1;
    }
    return parts;
}

void dispatch(const std::string& line) {
    pcrec::dispatch(line.c_str());
}

// Returns false for a garbled token, before anything in the record is touched. All three
// coordinates are stored before the single dispatch, so the GUI update sees a complete position.
bool token_c(const char* token) {
    char tag;
    float x, y, z;
    if (std::sscanf(token, "%c,%f,%f,%f", &tag, &x, &y, &z) != 4) return false;
    // A position that is no number would be taken for a move at every poll.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return false;
    if (pclink::verbose_on()) std::printf("New coordinate reported: %f %f %f\n", x, y, z);
    bool changed = false;
    // An exact comparison is enough here, because the same reported text parses to the same float
    // each time. An unmoved stage therefore causes no GUI update.
    if (pcrec::x() != x) pcrec::x() = x, changed = true;
    if (pcrec::y() != y) pcrec::y() = y, changed = true;
    if (pcrec::z() != z) pcrec::z() = z, changed = true;
    if (changed) dispatch("UPDATESTAGEGUI");
    return true;
}

void refresh_settings_and_filters() {
    dispatch("UPDATESETTINGSGUI");
    dispatch("UPDATEFILTERGUI");
}

// Filter positions reported by the controller.
bool token_f(const char* token) {
    PollState& s = poll_state();
    char tag;
    int nd, ex, em, ep;
    if (std::sscanf(token, "%c,%d,%d,%d,%d", &tag, &nd, &ex, &em, &ep) != 5) return false;
    // From here on the program's filters follow the wheels' reported ones.
    pcrec::wheel_known(0) = pcrec::wheel_known(1) = true;
    bool switch_mode = false;
    // Three cases follow. A changed EP filter takes EX along with it; an unchanged EP with a
    // changed EX takes EX alone; both then switch the channel. Otherwise ND and EM are simply
    // copied. With nothing reported before, "F,1,2,0,0" takes the first case: EX 2 and EP 0 become
    // active, and channel 2 receives ND 1 and EM 0.
    if (ep >= 0 && ep < pcrec::ep_filters()) {
        if (ep != s.last_ep) {
            pcrec::active_ex() = ex;
            pcrec::active_ep() = ep;
            s.last_ep = ep;
            switch_mode = true;
        } else if (ex >= 0 && ex != s.last_ex) {
            pcrec::active_ex() = ex;
            s.last_ex = ex;
            switch_mode = true;
        } else {
            // ND and EM are compared with the program's active filters, not with the last report,
            // so a value changed in the program is also brought back to the wheel's position.
            if (nd >= 0 && nd != pcrec::active_nd()) {
                pcrec::active_nd() = nd;
                s.last_nd = nd;
            }
            if (em >= 0 && em != pcrec::active_em()) {
                pcrec::active_em() = em;
                s.last_em = em;
            }
            dispatch("UPDATEFILTERGUI");
            return true;
        }
    } else {
        // An EP position outside the program's range is taken over only when it differs from the
        // last report, and ND, EX and EM of the token are ignored. A first report of -1 equals the
        // initial last_ep and leaves the active EP as it was.
        if (ep != s.last_ep) pcrec::active_ep() = ep;
        s.last_ep = ep;
        dispatch("UPDATEFILTERGUI");
        return true;
    }
    if (switch_mode) {
        // The active EX filter's channel takes the reported ND and EM and is
        // applied.
        const int index = pcrec::active_ex();
        // The index needs its range check because the EP case stores the reported EX unchecked,
        // negative values included. A negative ND or EM leaves the channel's own setting in place.
        if (sAcqMode && index >= 0 && index < iGetAcqModeCount()) {
            if (nd >= 0) sAcqMode[index]->ndIndex = nd;
            if (em >= 0) sAcqMode[index]->emIndex = em;
            iSwitchAcqMode(index, 1);
        }
        dispatch("UPDATEFILTERGUI");
        if (pcrec::use_calibration()) dispatch("UPDATECAL");
        // Read back from the program instead of from the token, so that whatever is active after
        // the channel switch becomes the baseline for the next poll.
        s.last_nd = pcrec::active_nd();
        s.last_ex = pcrec::active_ex();
        s.last_em = pcrec::active_em();
        s.last_ep = pcrec::active_ep();
    }
    return true;
}

// Filter-wheel set change.
void token_h(const char* token) {
    char tag;
    int ex_set, em_set, ep_set;
    // Nothing to do when the program keeps no filter sets of any kind. A token that does not parse
    // is dropped here too, without being counted as garbled.
    if (pcrec::wheel_sets(0) + pcrec::wheel_sets(1) + pcrec::wheel_sets(2) <= 0) return;
    if (std::sscanf(token, "%c,%d,%d,%d", &tag, &ex_set, &em_set, &ep_set) != 4) return;
    // The controller also reports its sets when none changed (at its start
    // and after a request for the active ones); reloading then would throw
    // away the channels and filters the start-up macros chose. A kind the
    // program keeps no sets of has nothing to change.
    const int reported[3] = {ex_set, em_set, ep_set};
    bool changed = false;
    for (int k = 0; k < 3; k++)
        changed =
            changed || (pcrec::wheel_sets(k) > 0 && reported[k] != pcrec::active_wheel_set(k));
    if (!changed) return;
    // The old set's index and name must be fetched before the active sets are overwritten further
    // down.
    int old_em = pcrec::active_wheel_set(1);
    const char* old_name = pcrec::wheel_set_name(1, old_em);
    const char* new_name = pcrec::wheel_set_name(1, em_set);
    pclink::ui_log(
        format("Scanora3D: Detected filter wheel set change. \n    Old EM set name: "
               "%s, New EM set name: %s",
               old_name ? old_name : "Unknown", new_name ? new_name : "Unknown"));
    // Dispatched while the old sets are still the active ones, and only if the EM set itself
    // changes from a known one.
    if (old_em >= 0 && pcrec::wheel_sets(1) > 0 && em_set != old_em) dispatch("SAVEDEF");
    pcrec::active_wheel_set(0) = ex_set;
    pcrec::active_wheel_set(1) = em_set;
    pcrec::active_wheel_set(2) = ep_set;
    // From here on the order matters: the refresh, the macro and the rebuilding of the lists run
    // after all three new set numbers are stored.
    dispatch("UPDATEFILTERGUI refresh");
    iRunFilterSetMacro();
    if (CCDStruct* r = pcrec::record())
        vInitDisplayModes(&sAutoDisplayMode, r->nemfilter, r->emwavelength);
    iSelectExFilterForEPFilter();
    vExpRefreshChannelRows();
    vUiRefreshSnapshotChannels();
    vUiRefreshAutofocusChannelCombo();
    vUiRefreshSpotEmissionCombo();
}

bool token_i(const char* token) {
    char tag, operation;
    int point;
    if (pclink::debug_on()) std::printf("Refresh list message: %s  from LV Controller\n", token);
    if (std::sscanf(token, "%c,%c,%d", &tag, &operation, &point) != 3) return false;
    // Point -1 stands for the whole list whatever the operation is, so "I,-,-1" clears it, while
    // "I,-,4" removes point 4 and "I,=,4" fetches point 4 with the flag set to 1.
    if (point == -1) {
        vStageClearPointList();
    } else if (operation == '+' || operation == '=') {
        iStageFetchPoint(point, operation == '=' ? 1 : 0);
    } else if (operation == '-') {
        vStageRemovePoint(point);
    }
    return true;
}

// All eight fields must parse, otherwise the token is garbled and no laser state changes. Laser,
// active laser and expander are numbered from 1 in the token and from 0 in the calls, hence the "-
// 1" on each.
bool token_z(const char* token) {
    char tag;
    int laser, state, unused1, unused2, active, expander;
    float seconds;
    if (std::sscanf(token, "%c,%d,%d,%d,%d,%f,%d,%d", &tag, &laser, &state, &unused1, &unused2,
                    &seconds, &active, &expander) != 8)
        return false;
    // The lock is dropped at every report and set again only for active == -2, so it lasts just as
    // long as the controller keeps reporting that value.
    vPKControlSetLocked(0);
    // The active field also carries the module's state: -2 means on and locked, other negative
    // values mean off, and 0 or more means on.
    if (active == -2) {
        vPKControlSetModuleOn(1);
        vPKControlSetLocked(1);
    } else if (active < 0) {
        if (iPKControlIsModuleOn()) {
            if (pclink::debug_on())
                std::printf("Last valid laser is %d\n", iPKControlGetActiveLaser());
            vPKControlSetModuleOn(0);
        }
    } else if (!iPKControlIsModuleOn()) {
        if (pclink::debug_on()) std::printf("Noting that laser module has switched on");
        vPKControlSetModuleOn(1);
    }
    // A type 3 module that is off skips the laser and expander updates and gets -2 as its active
    // laser; other modules are updated even when off.
    if (!iPKControlIsModuleType3() || iPKControlIsModuleOn()) {
        // The lock test keeps the marker -2 from being passed on as laser -3.
        if (!iPKControlIsLocked() && iPKControlGetActiveLaser() != active - 1)
            PKControlActivateLaser(active - 1, 0, 0);
        if (laser > 0) {
            // States 0 to 2 pass unchanged and all others become 3.
            PKControlSetLaserState(laser - 1, state >= 0 && state <= 2 ? state : 3);
            if (state == 1)
                pclink::ui_status(format("Laser %d, Ready in %.2f secs", laser, seconds));
            if (state == 2) pclink::ui_status(format("Laser %d, Ready.", laser));
            // For a ready laser of a module that is on, the power just read is set again. This
            // happens at every report of state 2, and is skipped when the read does not return 0.
            float power = 0;
            if (iPKControlIsModuleOn() && state == 2 &&
                PKControlGetLaserPower(laser - 1, &power, nullptr) == 0)
                PKControlSetLaserPower(laser - 1, power);
        }
        iPKControlSetBeamExpander(expander - 1);
    } else {
        PKControlActivateLaser(-2, 0, 0);
    }
    refresh_settings_and_filters();
    return true;
}

// One token; false when it is garbled.
bool handle_token(const std::string& token, const char* whole, int* result) {
    // The caller stops at an empty token, so t[0] below is a real tag character.
    PollState& s = poll_state();
    const char* t = token.c_str();
    switch (t[0]) {
        case 'A':
            // The window is chosen before the shutters are applied and the exposure starts. With a
            // 0.5 second exposure, 1 frame gives "CCD 0.500000" and 4 frames give "AVG
            // 4,0.500000".
            dispatch(format("USEWIN %d", pcrec::current_window()));
            vApplyActiveShutters();
            if (pcrec::frames_to_average() < 2)
                dispatch(format("CCD %.6f", pcrec::exposure()));
            else
                dispatch(format("AVG %d,%.6f", pcrec::frames_to_average(), pcrec::exposure()));
            return true;
        case 'B': {
            // "B,<lamp 1>,<lamp 2>,...": each lamp on (not 0) or off.
            std::string fields(t);
            size_t at = fields.find(',');
            // Lamps count from 1 by their commas: "B,1,0" switches lamp 1 on and lamp 2 off. An
            // empty field reads as 0, which is off.
            for (int lamp = 1; at != std::string::npos; lamp++) {
                vSetLampButton(lamp, std::atoi(fields.c_str() + at + 1) != 0);
                at = fields.find(',', at + 1);
            }
            refresh_settings_and_filters();
            return true;
        }
        case 'G':
            refresh_settings_and_filters();
            return true;
        case 'C':
            return token_c(t);
        case 'E':
            if (pclink::debug_on()) std::printf("Status Line: %s\n", t);
            // The 1 makes the parser skip the leading "E," tag.
            vParseControllerStatusLine(t, 1);
            return true;
        case 'F':
            return token_f(t);
        case 'H':
            token_h(t);
            return true;
        case 'I':
            return token_i(t);
        case 'K':
            if (pclink::debug_on()) std::printf("Mark Point request from LV Controller\n");
            dispatch("RECORD");
            return true;
        case 'L':
            if (pclink::debug_on())
                std::printf("Refresh list message: %s  from LV Controller\n", t);
            vStageClearPointList();
            return true;
        case 'O': {
            char tag;
            int value;
            if (pclink::debug_on())
                std::printf("Ill shutter opened/closed message from LV Controller\n");
            if (std::sscanf(t, "%c,%d", &tag, &value) == 2 && value != 0) vRequestKohler();
            return true;
        }
        case 'P':
            if (pclink::debug_on()) std::printf("Pause request from LV Controller\n");
            // Takes effect at the next poll, which then sends no "?"; the remaining tokens of this
            // reply are still handled.
            s.paused = true;
            dPCTimeout = -1.0;
            return true;
        case 'Q':
            if (pclink::debug_on()) std::printf("Quit message from LV Controller\n");
            // Polling stops here, and the result of 1 travels through iPCPollState to poll_turn,
            // which ends the program.
            vPCStopPolling();
            dPCTimeout = 1.0;
            *result = 1;
            return true;
        case 'S':
            dispatch(format("WRT %d", 9999998));
            return true;
        case 'V':
            dispatch("BLANKSCREEN");
            return true;
        case 'W':
            dispatch("CLEARSTAGETRAILS");
            return true;
        case 'X':
            dispatch("MARK_Z BOTTOM");
            return true;
        case 'Y':
            dispatch("MARK_Z TOP");
            return true;
        case 'Z':
            if (!token_z(t)) {
                if (pclink::debug_on()) std::printf("Garbled Response: %s\n", whole);
                return false;
            }
            return true;
        case 'm': {
            char tag;
            int position;
            if (pclink::debug_on())
                std::printf("Polychroic Mirror position message: %s  from LV Controller\n", t);
            if (std::sscanf(t, "%c,%d", &tag, &position) == 2) {
                const int index = iFindMTFilterById(position);
                if (index >= 0) vSelectMTFilter(index, 0);
            }
            return true;
        }
        default:
            // Unknown tags count as handled, so they do not cause the input to be cleared.
            return true;
    }
}

// One poll turn of the timer; ends the program when the controller quit.
void poll_turn() {
    // A skipped turn costs nothing but time, since the timer callback arms the next one
    // regardless.
    if (iPCIsBusy()) {
        if (pclink::debug_on()) std::printf("LV Controller Busy, skipping query\n");
        return;
    }
    if (pcrec::macro_running() || giWaitingLock) {
        if (pclink::debug_on())
            std::printf("Skipping query. *macro_is_running = %d, giWaitingLock = %d...\n",
                        pcrec::macro_running(), giWaitingLock);
        return;
    }
    // Only 1, the quit result, is acted on; after 0 or 2 the next turn simply polls again.
    if (iPCPollState() == 1) {
        vPCStopPolling();
        pclink::fatal_end(
            "The program on the LV Controller has been stopped.\nTo re-establish "
            "communication, make sure the LV Controller\nprogram is running, then "
            "restart Scanora3D.",
            true);
    }
}

void arm_timer();

void get_pc_state(XtPointer, XtIntervalId*) {
    PollState& s = poll_state();
    // Xt has already dropped the fired time-out. Clearing the id first keeps a stop during the
    // turn from removing a spent one.
    s.timer = 0;
    poll_turn();
    // Tested after the turn, because a token may have stopped polling. Arming only now makes a
    // slow turn delay the next one instead of overlapping it.
    if (s.polling) arm_timer();
}

void arm_timer() {
    PollState& s = poll_state();
    XtAppContext app = WMRetAppContext();
    if (!app) return;
    long interval = lPCGetPollingInterval();
    // The interval is in milliseconds; zero or a negative setting becomes 1.
    s.timer =
        XtAppAddTimeOut(app, interval > 0 ? (unsigned long)interval : 1, get_pc_state, nullptr);
}

}  // namespace

namespace pclink {

// Forgets the poll state (tests start each case afresh).
void reset_poll() {
    PollState& s = poll_state();
    // The pending time-out must be removed before the state is overwritten, as its id would be
    // lost and the callback would still fire.
    if (s.timer) XtRemoveTimeOut(s.timer);
    s = PollState{};
    pcrec::wheel_known(0) = pcrec::wheel_known(1) = false;
}

}  // namespace pclink

extern "C" {

// Splits "code,level,text" at the first two commas only, so the text may hold commas itself:
// "E,57,2,Limit, X axis" with skip_tag set gives code 57, level 2 and text "Limit, X axis".
// Returns 1 for errors and warnings, levels 0 to 3, and 0 for information, unknown levels and
// null.
int vParseControllerStatusLine(const char* token, int skip_tag) {
    if (!token) return 0;
    std::string line(token);
    if (skip_tag) {
        size_t comma = line.find(',');
        line = comma == std::string::npos ? "" : line.substr(comma + 1);
    }
    size_t first = line.find(',');
    std::string code = line.substr(0, first);
    std::string level_text, text;
    if (first != std::string::npos) {
        size_t second = line.find(',', first + 1);
        level_text = line.substr(
            first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
        if (second != std::string::npos) text = line.substr(second + 1);
    }
    int level = -1;
    // A missing or unreadable level becomes -1 and ends in the default case.
    if (std::sscanf(level_text.c_str(), "%d", &level) != 1) level = -1;
    switch (level) {
        case 0:
        case 1:
        case 2:
            pclink::ui_error(format("Error code %s reported from the instrument controller:\n%s",
                                    code.c_str(), text.c_str()));
            // Level 1 also sends a disconnect message when a descriptor is open; 5 is its length,
            // as the escaped backslash is one character.
            if (level == 1 && iPCGetDescriptor() > 0)
                iPCSend(iPCGetDescriptor(), "DISC\\", 5, 10.0);
            return 1;
        case 3: {
            PollState& s = poll_state();
            double now = pclink::now_seconds();
            // Only the latest warning text is remembered, so two different warnings that alternate
            // are both shown each time.
            bool repeat = text == s.muted_text && now - s.muted_time < kRepeatMute;
            s.muted_text = text;
            s.muted_time = now;
            if (!repeat)
                pclink::ui_warning(
                    format("Warning code %s reported from the instrument controller:\n%s",
                           code.c_str(), text.c_str()));
            return 1;
        }
        case 4:
            pclink::ui_post_info(text, 0);
            return 0;
        case 5:
            pclink::ui_post_info(text, code == "902" ? 3 : 0);
            return 0;
        default:
            std::fprintf(stderr,
                         "Unrecognized status code %s reported from the instrument controller:\n%s",
                         code.c_str(), text.c_str());
            return 0;
    }
}

// Returns 0 for nothing special, 1 when the controller quit and 2 when a token was garbled.
int iPCPollState(void) {
    PollState& s = poll_state();
    char reply[PC_REPLY_SIZE] = "";
    int r;
    if (s.paused) {
        std::printf("query_pc_state is paused...\n");
        // While paused, the null command replaces the "?" query. A result of 0 or more ends the
        // pause and sets the time-out to 180, and a reply that came with it is parsed below in
        // this same call.
        r = iPCCommand(nullptr, reply, 0);
        if (r >= 0) {
            s.paused = false;
            dPCTimeout = 180.0;
        }
    } else {
        r = iPCCommand("?", reply, 0);
    }
    if (r < 1) return 0;
    if (pclink::debug_on()) std::printf("Got query response string:\n%s\n\n", reply);
    int result = 0;
    bool garbled = false;
    for (const std::string& token : split(reply, ';')) {
        // The empty part after the final ';' ends the loop. Tokens behind an empty one in
        // mid-reply are ignored as well.
        if (token.empty()) break;
        if (pclink::debug_on()) std::printf("Parsing query response token %s\n", token.c_str());
        // A garbled token does not stop the loop; the ones after it are still handled, and the
        // input is cleared once at the end.
        if (!handle_token(token, reply, &result)) {
            if (pclink::debug_on()) std::printf("Garbled Response: %s\n", token.c_str());
            garbled = true;
        }
    }
    if (pclink::debug_on()) std::printf("Done parsing query response string:\n%s\n\n", reply);
    if (garbled) {
        iClearSerialInput();
        iDrainNetworkInput(1);
        iDrainNetworkInput(1);
        // A quit in the same reply keeps its 1, so it is not hidden by a garbled token.
        if (result == 0) result = 2;
    }
    return result;
}

int iPCStartPolling(void) {
    PollState& s = poll_state();
    // The first turn runs at once instead of after one interval.
    poll_turn();
    s.polling = true;
    // The test keeps a second start from arming a second timer beside the pending one.
    if (!s.timer) arm_timer();
    if (XtAppContext app = WMRetAppContext()) {
        (void)app;
        WMSync();
    }
    return 0;
}

// Can be called repeatedly and from within a poll turn, where the timer id is already 0 and
// clearing the flag is what prevents re-arming.
void vPCStopPolling(void) {
    PollState& s = poll_state();
    s.polling = false;
    if (s.timer) XtRemoveTimeOut(s.timer);
    s.timer = 0;
}

int iPCIsPolling(void) {
    return poll_state().polling;
}

}  // extern "C"
