// The run engine: one command of the loaded macro per call of macro_wp, the
// control words the runner carries out itself, failure handling and the
// end-of-run steps.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include <X11/Intrinsic.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "camera/camera_module.h"
#include "camera/scan_zwt.h"
#include "camera/scan_zxi.h"
#include "controller_client/pctalk.h"
#include "controller_client/acq_modes.h"
#include "core/ccd_record.h"
#include "core/image_files.h"
#include "core/keywords.h"
#include "core/window_hooks.h"
#include "controller_client/tirf.h"
#include "camera/cell_tracking.h"
#include "camera/run_support.h"
#include "core/experiment_hooks.h"
#include "core/status_area.h"
#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "imwin/session.h"
#include "imwin/window.h"
#include "controller_client/laser_module.h"
#include "kinetics/pk_spot_preview.h"
#include "kinetics/pk_scan.h"
#include "macro/macro_mail.h"
#include "macro/macro_program.h"
#include "macro/macro_run.h"
#include "core/macro_run_state.h"
#include "macro_run_counter.h"
#include "postprocess/postprocess.h"
#include "stage/stage_points.h"
#include "postprocess/decon_experiment.h"
#include "focus/focus_hold.h"
#include "stage/stage_keywords.h"
#include "stage/stage_view.h"

namespace {

// Xt form of the event loop.
struct XtCall {
    void (*fn)(void*);
    void* data;
};
// Xt time-outs fire once, so the record is freed here. It is copied and deleted before the call,
// which leaves the callback free to arm new time-outs.
void xt_timeout_trampoline(XtPointer client, XtIntervalId*) {
    XtCall* call = static_cast<XtCall*>(client);
    XtCall copy = *call;
    delete call;
    copy.fn(copy.data);
}
// Returns 0 without an application context. Throughout the engine an id of 0 means that nothing is
// pending.
unsigned long xt_add_timeout(unsigned long ms, void (*fn)(void*), void* data) {
    XtAppContext app = WMRetAppContext();
    if (!app) return 0;
    return XtAppAddTimeOut(app, ms, xt_timeout_trampoline, new XtCall{fn, data});
}
void xt_remove_timeout(unsigned long id) {
    // The time-out is never called after this, so its call record is left.
    if (id) XtRemoveTimeOut(static_cast<XtIntervalId>(id));
}
XtWorkProcId xt_work_proc_id = 0;
// Xt keeps calling a work procedure until it returns True and then drops it by itself. The id is
// cleared at that point so that it is not removed a second time.
Boolean xt_work_proc(XtPointer) {
    if (!macro_wp(nullptr)) return False;
    xt_work_proc_id = 0;
    return True;
}
void xt_install_work_proc() {
    if (XtAppContext app = WMRetAppContext())
        xt_work_proc_id = XtAppAddWorkProc(app, xt_work_proc, nullptr);
}
void xt_remove_work_proc() {
    if (xt_work_proc_id) XtRemoveWorkProc(xt_work_proc_id);
    xt_work_proc_id = 0;
}
// The engine reaches its time-outs and work procedure only through this table, which
// vSetMacroEventLoop can replace.
MacroEventLoop event_loop = {xt_add_timeout, xt_remove_timeout, xt_install_work_proc,
                             xt_remove_work_proc};

// Whether macro_wp is installed, and whether it is running now.
bool wp_installed = false;
// Lets vLeaveMacroRun see that it was called from a command of macro_wp, where the return value
// takes the procedure out.
bool in_wp = false;
void install_wp() {
    wp_installed = true;
    event_loop.install_work_proc();
}

// Timing of the waits: the averaged lateness of the trigger is taken off
// the next delay. The adjustment carries over from run to run.
double adjustment = 0.02;
double adjustment_sum = 0.0;
// 0 means no trigger has been averaged yet. The starting value counts as a sample, so the count is
// 2 after the first trigger.
int adjustment_count = 0;
double wait_target = 0.0;  // when the current wait should end
double wait_end = 0.0;     // the target as seen when the wait was armed
unsigned long trigger_id = 0;
unsigned long countdown_id = 0;
bool late_warning_shown = false;

// The countdown: total seconds of the wait, its end (whole seconds), the
// seconds shown, and whether the next tick starts a new wait.
int counter_total = 0;
long counter_end = 0;
int counter_shown = -1;
bool counter_new_wait = false;
std::string counter_text;
int bell_requests = 0;

// The deferred focus maintenance, armed to go out its estimated duration
// before the next time point.
unsigned long focus_maintain_id = 0;
std::string focus_maintain_line;

// Once-per-run warnings of the focus maintenance and of the action period.
bool focus_warning_shown = false;
bool periodicity_warning_shown = false;
// Whether the countdown moved the run timer's end since the last file open.
bool end_time_extended = false;

// The photo-kinetic scan of the run.
bool scanpk_active = false;
int pk_event_id = 0;
int scanpk_count = 0;

// One EACH block: its period, its lines and the point range open at it.
struct PeriodicAction {
    float period = 0;
    std::vector<std::string> commands;
    std::string point_range;
    bool has_range = false;
    double duration = 0;  // seconds its commands took last time
    int stamp = 0;        // time point it was scheduled for
    unsigned long timeout = 0;
};
// Actions queued by EACH lines (they wait for the next TLAPSE that waits),
// and those handed to their chain of time-outs.
std::vector<PeriodicAction> queued_actions;
// A list, because each time-out holds the address of its element, and a vector could move its
// elements when it grows.
std::list<PeriodicAction> armed_actions;

// The three conditionals of the language, each open or not and true or not.
struct Conditional {
    bool open = false;
    bool truth = false;
};
Conditional time_cond, z_cond, point_cond;
// The range of the open point conditional.
std::string point_range_text;

// The run state leaves the run through the engine after a refused disk-space
// check (set whenever the engine is linked).
const bool leave_run_hook_set = (vSetMacroLeaveRunHook(vLeaveMacroRun), true);

MacroRunState& st() {
    return *psMacroRunState();
}

std::string command_word(const char* line) {
    const size_t n = strcspn(line, " ,\n");
    return std::string(line, n);
}

bool word_is(const std::string& word, const char* name) {
    return strcasecmp(word.c_str(), name) == 0;
}

bool word_in(const std::string& word, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (word_is(word, name)) return true;
    return false;
}

// Lines are skipped only while a T or Z conditional is open. A false P conditional adds to either
// of them but skips nothing by itself; its range is still taken over by EACH.
bool line_skipped() {
    const bool point_false = point_cond.open && !point_cond.truth;
    if (time_cond.open && (!time_cond.truth || point_false)) return true;
    if (z_cond.open && (!z_cond.truth || point_false)) return true;
    return false;
}

// One ENDIF closes the point conditional together with the Z conditional, or with the time
// conditional when no Z is open. After IF T and IF Z, the first ENDIF closes Z and the second T.
void close_conditionals() {
    point_cond.open = false;
    if (z_cond.open)
        z_cond.open = false;
    else
        time_cond.open = false;
}

// False when no points are defined or the range cannot be expanded. The table has room for each
// defined point, and the scan stops there even if a larger count is reported.
bool point_in_range(const char* range) {
    const int defined = giNumberStagePoints > 0 ? giNumberStagePoints : 0;
    std::vector<int> table(static_cast<size_t>(defined > 0 ? defined : 1));
    int count = 0;
    if (defined == 0 || iExpandListSpec(range, defined, table.data(), &count, 1) != 0) return false;
    const int current = iGetCurrentPointNumber();
    for (int i = 0; i < count && i < defined; ++i)
        if (table[static_cast<size_t>(i)] == current) return true;
    return false;
}

// Compares each comma-separated item with the current Z counter: "1,3" is true at 1 and 3. Items
// without a leading number match nothing, so an empty list is false.
bool z_in_list(const char* list) {
    const std::string text = list;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        char* end = nullptr;
        const long value = strtol(item.c_str(), &end, 10);
        if (end != item.c_str() && value == st().z_counter) return true;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return false;
}

// IF: false when the line is a syntax error (the run ends).
bool run_if(const char* line) {
    // Guards the fixed positions read below. "IF" alone is refused, while "IF " has its terminator
    // at position 3 and opens no conditional.
    if (strlen(line) <= 2) {
        char text[200];
        snprintf(text, sizeof text,
                 "Syntax error on IF statement, line %d\nUse: IF T=value1[,value2][,value3]...",
                 st().position_index + 1);
        WMConfirmError("%s", text);
        return false;
    }
    // The letter is expected right after "IF ". In "IF T=2,4" position 3 is T, position 4 the
    // equals sign, and the value "2,4" starts at 5.
    const char letter = line[3];
    if (letter == '\0' || letter == ' ') return true;
    const bool has_value = line[4] == '=';
    const char* value = has_value ? line + 5 : "";
    switch (letter) {
        case 'T':
        case 't':
            if (!has_value) break;
            time_cond = {true, iTimeConditionalIsTrue(value, st().t_counter) != 0};
            break;
        case 'Z':
        case 'z':
            // Without a value this opens a conditional that is false, whereas T and P without one
            // open nothing.
            z_cond = {true, has_value && *value && z_in_list(value)};
            break;
        case 'P':
        case 'p':
            if (!has_value) break;
            point_cond = {true, point_in_range(value)};
            point_range_text = value;
            break;
        default:
            break;
    }
    return true;
}

// Holds the run inside this command by asking again until the answer is to continue. The time is
// taken anew for each question.
void run_pause() {
    for (;;) {
        char when[32];
        const time_t now = time(nullptr);
        struct tm local {};
        localtime_r(&now, &local);
        strftime(when, sizeof when, "%T", &local);
        char text[96];
        snprintf(text, sizeof text, "Experiment paused at %s", when);
        vSetMainStatusf("%s", text);
        const std::string question = std::string(text) + "\nContinue?";
        if (WMConfirm("%s", question.c_str()) == 1) return;
    }
}

void syntax_error(const char* word);

// UWAIT: false on a syntax error (the run ends).
bool run_uwait(const char* line) {
    // Steps over the command word and its separators. A missing, unreadable or negative number
    // ends the run.
    const char* args = line + strcspn(line, " ,\n");
    args += strspn(args, " ,");
    char* end = nullptr;
    const long long value = strtoll(args, &end, 10);
    if (!*args || end == args || value < 0) {
        syntax_error("UWAIT");
        return false;
    }
    IWUSleep(static_cast<unsigned long>(value));
    return true;
}

void gui_state(const char* state) {
    char line[40];
    for (const char* control : {"SETMAINGUISTATE", "SETSTAGEGUISTATE", "SETFILTERGUISTATE"}) {
        snprintf(line, sizeof line, "%s %s", control, state);
        CCDSendCommand(line, 1);
    }
}

// Takes the id by reference and zeroes it, so removing the same time-out twice is harmless.
void remove_timeout(unsigned long& id) {
    if (id) event_loop.remove_timeout(id);
    id = 0;
}

int dispatch(const std::string& line);

// Queued actions have no time-out yet. Armed ones must have theirs removed before the list is
// cleared, since the time-out holds a pointer to the element.
void release_periodic_actions() {
    queued_actions.clear();
    for (PeriodicAction& action : armed_actions) remove_timeout(action.timeout);
    armed_actions.clear();
}

// Compares addresses only and does not read through `action`, so it can be asked about an action
// that has already been released.
bool is_armed(const PeriodicAction* action) {
    for (const PeriodicAction& a : armed_actions)
        if (&a == action) return true;
    return false;
}

void release_armed(const PeriodicAction* action) {
    armed_actions.remove_if([action](const PeriodicAction& a) { return &a == action; });
}

bool point_marked(int number) {
    for (int i = 0; gsStagePoint && i < giNumberStagePoints; ++i)
        if (gsStagePoint[i].number == number) return true;
    return false;
}

// The action's commands, at each point of its range when it has one; the
// stage goes back to the point it stood on. Works on a copy: a command that
// leaves the run releases the action.
void perform_action(PeriodicAction action) {
    // Stops as soon as a command has left the run, and tells the caller so that no further stage
    // moves are sent. The result of the single commands is not looked at.
    auto run_commands = [&action] {
        for (const std::string& command : action.commands) {
            if (!st().running) return false;
            dispatch(command);
        }
        return st().running != 0;
    };
    if (!action.has_range) {
        run_commands();
        return;
    }
    // The range's entries are point numbers, at most one per marked point.
    const int marked = giNumberStagePoints > 0 ? giNumberStagePoints : 0;
    std::vector<int> entries(static_cast<size_t>(marked > 0 ? marked : 1));
    int count = 0;
    if (marked > 0 &&
        iExpandListSpec(action.point_range.c_str(), marked, entries.data(), &count, 1) != 0)
        count = 0;
    // Remembered before the first visit. A negative number means there is no point to go back to.
    const int current = iGetCurrentPointNumber();
    char line[32];
    for (int i = 0; i < count && i < marked; ++i) {
        const int number = entries[static_cast<size_t>(i)];
        if (!point_marked(number)) {
            fprintf(stderr, "Periodic action: point %d is not marked, skipped\n", number);
            continue;
        }
        snprintf(line, sizeof line, "VISIT %d", number);
        dispatch(line);
        if (!run_commands()) return;
    }
    if (current >= 0) {
        snprintf(line, sizeof line, "VISIT %d", current);
        dispatch(line);
    }
}

bool wait_leaves(double seconds) {
    const MacroRunState& s = st();
    return s.running && s.waiting && wait_end > seconds;
}

// One link in the chain of an armed action: runs its commands if the wait leaves room, then arms
// the next link or releases the action. `data` must be an element of armed_actions.
void periodic_action_timeout(void* data) {
    PeriodicAction* action = static_cast<PeriodicAction*>(data);
    action->timeout = 0;
    // The trigger raises the time point counter, so a stamp that no longer matches belongs to a
    // wait that is over.
    if (action->stamp != st().time_point_counter) {
        release_armed(action);
        return;
    }
    double now = dMacroTimeOfDay();
    // Uses the time the commands took last. It is 0 on the first round, so then it is enough that
    // the wait is still on.
    if (wait_leaves(now + action->duration)) {
        if (!action->commands.empty()) vSetMainStatusf("Performing periodic Action");
        perform_action(*action);
        // A command that left the run has released the action.
        if (!is_armed(action)) return;
        // Measured anew on each round, so the room test follows the real cost of the commands.
        action->duration = dMacroTimeOfDay() - now;
    }
    now = dMacroTimeOfDay();
    // The next round must both start and finish inside the wait. With a period of 10 s and
    // commands taking 2 s, 15 s left arm another round and 11 s do not.
    if (wait_leaves(action->period + now + action->duration)) {
        vSetMainStatusf("Adding next periodic Action");
        action->timeout = event_loop.add_timeout(
            static_cast<unsigned long>(action->period * 1000.0), periodic_action_timeout, action);
        return;
    }
    vSetMainStatusf("Finished periodic Actions for time lapse");
    release_armed(action);
}

// Hands every queued action to its own chain of time-outs, the first
// `period` less the adjustment into a wait whose trigger is `delay_ms` away.
void schedule_periodic_actions(double delay_ms) {
    for (PeriodicAction& queued : queued_actions) {
        // A period of 5 s with an adjustment of 0.02 s gives 4980 ms. The action is armed only if
        // that falls before the trigger.
        const double first_ms = (queued.period - adjustment) * 1000.0;
        if (first_ms >= 0 && first_ms < delay_ms) {
            queued.stamp = st().time_point_counter;
            // Moved into the list before its address is taken, because the time-out must point at
            // the lasting element and not at the queued one.
            armed_actions.push_back(std::move(queued));
            PeriodicAction& action = armed_actions.back();
            action.timeout = event_loop.add_timeout(static_cast<unsigned long>(first_ms),
                                                    periodic_action_timeout, &action);
        } else if (!periodicity_warning_shown) {
            WMShowWarning(
                "Warning: Time Lapse is shorter than\nAction Periodicity. Not adding Action.");
            periodicity_warning_shown = true;
        }
    }
    // Actions that did not fit are dropped here too, so they do not carry over to the next TLAPSE.
    queued_actions.clear();
}

void focus_warning() {
    if (focus_warning_shown) return;
    WMShowWarning(
        "Warning: Not enough time remaining in the time\nlapse specified to safely perform "
        "Focus Maintenance.\nTime lapse intervals may be irregular.");
    focus_warning_shown = true;
}

// The id is zeroed only after the command is done. trigger_timeout looks at it and holds back for
// as long as it is set.
void focus_maintain_timeout(void*) {
    const std::string line = focus_maintain_line;
    if (!line.empty()) dispatch(line);
    vFreeFocusSweepData();
    focus_maintain_id = 0;
}

// The pending maintenance command goes out its duration before the trigger
// when it fits in `delay_ms`; otherwise at once, and the delay loses the
// time it took. The delay left.
double arm_focus_maintenance(double delay_ms) {
    // With 9000 ms of delay and a duration of 4000 ms the command goes out after 5000 ms and the
    // delay stays 9000. With only 3000 ms it runs at once, and if it takes 4000 ms the delay left
    // is 0.
    const char* command = nullptr;
    int duration_ms = 0;
    vGetDeferredSLIOMaintain(&command, &duration_ms);
    if (!command) return delay_ms;
    // Copied before dispatching, because the pointer belongs to the focus code and
    // vFreeFocusSweepData follows.
    const std::string line = command;
    if (duration_ms < delay_ms) {
        remove_timeout(focus_maintain_id);
        focus_maintain_line = line;
        focus_maintain_id = event_loop.add_timeout(
            static_cast<unsigned long>(delay_ms - duration_ms), focus_maintain_timeout, nullptr);
        return delay_ms;
    }
    const double start = dMacroTimeOfDay();
    dispatch(line);
    vFreeFocusSweepData();
    const double used_ms = (dMacroTimeOfDay() - start) * 1000.0;
    focus_warning();
    return used_ms >= delay_ms ? 0.0 : delay_ms - used_ms;
}

// A pending maintenance command when no time is left: at once.
void run_focus_maintenance_now() {
    // Used when TLAPSE finds its interval already used up, so the command is not put off any
    // further.
    const char* command = nullptr;
    vGetDeferredSLIOMaintain(&command, nullptr);
    if (!command) return;
    const std::string line = command;
    dispatch(line);
    vFreeFocusSweepData();
    focus_warning();
}

// Shared by the trigger and by a cancelled countdown. The controls are switched off again unless
// the run is paused or about to pause, when the user may still need them.
void end_wait() {
    MacroRunState& s = st();
    s.waiting = 0;
    s.wait_remaining = 0;
    vTimeLapseCounterHide();
    if (!s.paused && !s.pause_requested) gui_state("OFF");
}

void trigger_timeout(void*) {
    MacroRunState& s = st();
    trigger_id = 0;
    // The maintenance step goes first: the trigger waits for it.
    if (focus_maintain_id) {
        // Looks again every 5 ms until the maintenance step has cleared its id.
        trigger_id = event_loop.add_timeout(5, trigger_timeout, nullptr);
        return;
    }
    const double now = dMacroTimeOfDay();
    const double lateness = now - wait_target;
    // Starts the average from the current adjustment, on first use and again once the count passes
    // 99, so that old samples do not outweigh recent ones.
    if (adjustment_count == 0 || adjustment_count > 99) {
        adjustment_sum = adjustment;
        adjustment_count = 1;
    }
    ++adjustment_count;
    // The trigger was armed early by the adjustment, so its full delay is the lateness plus the
    // adjustment. From 0.02 s and a lateness of 0.01 s the sum becomes 0.02 + 0.03 = 0.05 over 2
    // samples, and the next wait is armed 0.025 s early.
    adjustment_sum += lateness + adjustment;
    adjustment = adjustment_sum / adjustment_count;
    remove_timeout(countdown_id);
    end_wait();
    // Only a notice. macro_wp itself does nothing for as long as center_pending is set.
    if (s.center_pending)
        WMShowWarning(
            "Time Lapse imaging will not continue\nuntil you complete or cancel the "
            "pending\nCenter Object activity.");
    s.time_point_counter += 1;
    install_wp();
    // The next TLAPSE measures its interval from this moment.
    s.time_lapse_zero = now;
}

// The countdown dialog's text for `value` seconds left.
void show_countdown(int value, bool first) {
    const MacroRunState& s = st();
    const int number = s.has_scanpk ? scanpk_count + 1 : iGetImagesAcquiredCount() + 2;
    int total = s.has_scanpk ? s.scanpk_time_points : (giNumTimes ? *giNumTimes : 1);
    // The planned time points cover all panels, so they are divided to give those of one panel.
    // The lower bound of 1 keeps a zero panel count from dividing.
    if (s.first_panel_seen && !s.has_matrix_scan) total /= std::max(1, iGetMacroNumPanels());
    char when[32];
    const time_t end = static_cast<time_t>(counter_end);
    struct tm local {};
    localtime_r(&end, &local);
    strftime(when, sizeof when, "%T", &local);
    char text[160];
    snprintf(text, sizeof text,
             "Next time point (number %d of %d) at %s  \n%d seconds remaining...", number, total,
             when, value);
    counter_text = text;
    vTimeLapseCounterShow(text, counter_total, value, first);
    // Rings at 3, 2 and 1 seconds left, and only for waits of 15 seconds or more.
    if (counter_total > 14 && value >= 1 && value <= 3) {
        ++bell_requests;
        WMRingBell(20, 0);
    }
}

// Once a second while waiting: the remaining seconds, and the end of the
// wait when the run is cancelled.
void countdown_timeout(void*) {
    MacroRunState& s = st();
    countdown_id = 0;
    const long clock = static_cast<long>(dMacroTimeOfDay());
    const bool first = counter_new_wait;
    // start_wait leaves the total as a negative number, and the first tick makes it positive and
    // fixes the end. Later ticks count down from that end, so late ticks do not add up.
    if (first) {
        counter_new_wait = false;
        counter_total = s.wait_remaining < 0 ? -s.wait_remaining : s.wait_remaining;
        s.wait_remaining = counter_total;
        counter_end = clock + counter_total;
        counter_shown = -1;
        // The run timer was estimated with the full lapse for each time point, so the part already
        // used is taken off once per file open. With a lapse of 60 s and a wait of 45 s the call
        // gets 15.
        if (!end_time_extended) {
            vExpExtendExperimentEndTime(static_cast<long>(s.time_lapse - counter_total));
            end_time_extended = true;
        }
    } else {
        s.wait_remaining = static_cast<int>(std::max(0L, counter_end - clock));
    }
    // Ticks may fall twice within the same whole second; the dialog is redrawn only when the
    // number changes.
    if (s.wait_remaining != counter_shown) {
        counter_shown = s.wait_remaining;
        show_countdown(s.wait_remaining, first);
    }
    // This tick is what notices a cancel during a wait, when macro_wp is not installed. Putting
    // macro_wp back lets it see the flag and end the run.
    if (!s.runner_cancel) {
        countdown_id = event_loop.add_timeout(1000, countdown_timeout, nullptr);
        return;
    }
    remove_timeout(trigger_id);
    end_wait();
    install_wp();
    s.time_lapse_zero = dMacroTimeOfDay();
}

// Arms the trigger `delay_ms` ahead and starts the countdown of a wait of
// `seconds` until wait_target.
void start_wait(double seconds, double delay_ms) {
    MacroRunState& s = st();
    trigger_id =
        event_loop.add_timeout(static_cast<unsigned long>(delay_ms), trigger_timeout, nullptr);
    // Negative marks a total that the first tick has not taken up yet.
    s.wait_remaining = -static_cast<int>(seconds);
    counter_new_wait = true;
    counter_text.clear();
    // A delay of 0 runs the first tick from the event loop, after the caller has finished setting
    // up the wait.
    countdown_id = event_loop.add_timeout(0, countdown_timeout, nullptr);
}

// A wait of 10 s with an adjustment of 0.02 s is armed for 9980 ms. A wait no longer than the
// adjustment fires at once instead of giving a negative delay.
double delay_for(double seconds) {
    return seconds > adjustment ? (seconds - adjustment) * 1000.0 : 0.0;
}

// The first argument in seconds; false when it is missing, unreadable, not
// finite or beyond what a wait's whole seconds can count.
bool read_seconds(const char* line, double* seconds) {
    const char* args = line + strcspn(line, " ,\n");
    args += strspn(args, " ,");
    char* end = nullptr;
    *seconds = strtod(args, &end);
    // strtod also reads "inf" and "nan", hence the finite test. Negative values pass, and the
    // callers decide what to do with them.
    return *args && end != args && std::isfinite(*seconds) &&
           std::fabs(*seconds) <= static_cast<double>(INT_MAX);
}

void wait_status(const char* format, double target) {
    char when[32];
    const time_t whole = static_cast<time_t>(target);
    struct tm local {};
    localtime_r(&whole, &local);
    strftime(when, sizeof when, "%T", &local);
    vSetMainStatusf(format, when);
}

// A plan of 0 pictures never counts as complete, so a macro that takes none still carries out its
// waits.
bool all_pictures_taken() {
    const MacroRunState& s = st();
    return s.planned_pictures > 0 && s.pictures_taken >= s.planned_pictures;
}

void syntax_error(const char* word) {
    char text[96];
    snprintf(text, sizeof text, "Syntax error on instruction %d, use: %s N",
             st().position_index + 1, word);
    WMConfirmError("%s", text);
}

// Tells macro_wp how to go on: `next` moves to the following command, `waiting` takes macro_wp out
// until the trigger or a cancel puts it back, and `ended` ends the run after a syntax error.
enum class Step { next, waiting, ended };

// Hands the finished time point of each open image file (reference files
// aside) to the deconvolution during the experiment; a refusal switches
// the option off.
void check_deconvolve_stack() {
    if (!iGetMacroDeconDuringExperiment()) return;
    int z = 0, middle = 0, t = 0;
    vGetZTCounters(&z, &middle, &t);
    for (FileInfo* file : gsFileInfo) {
        if (!file || !file->isOpen || (file->name && strstr(file->name, "K3D_REF"))) continue;
        if (K3DDeconvolveTimePoint(file, t - 1, 99) != 0) {
            vExpSetDeconDuringExperiment(0);
            return;
        }
    }
}

// The interval runs from time_lapse_zero, not from now, so time spent on imaging is absorbed. With
// the zero at 100 s, TLAPSE 30 and the clock at 112 s, the target is 130 s and the wait 18 s.
Step run_tlapse(const char* line) {
    MacroRunState& s = st();
    double seconds = -1;
    if (!read_seconds(line, &seconds)) seconds = -1;
    check_deconvolve_stack();
    // After the last planned picture there is nothing to wait for, so the macro runs straight on
    // to its closing commands.
    if (all_pictures_taken()) return Step::next;
    if (seconds < 0) {
        syntax_error("TLAPSE");
        return Step::ended;
    }
    const double now = dMacroTimeOfDay();
    wait_target = s.time_lapse_zero + seconds;
    const double wait = wait_target - now;
    // Flushes the disks during a longer wait, on a separate thread so that a slow flush does not
    // hold up the trigger.
    if (wait >= 3) std::thread([] { sync(); }).detach();
    if (wait > 0) {
        wait_status("Waiting until %s... [TLAPSE]\n", wait_target);
        s.waiting = 1;
        s.wait_remaining = static_cast<int>(wait);
        wait_end = now + wait;
        if (s.wait_remaining > 3) gui_state("ON");
        // Focus maintenance comes first, because running it at once shortens the delay. The
        // trigger and the periodic actions are then both arranged for the delay that is left.
        const double delay = arm_focus_maintenance(delay_for(wait));
        start_wait(wait, delay);
        schedule_periodic_actions(delay);
        return Step::waiting;
    }
    vSetMainStatusf("Warning: 0 second time lapse.\n");
    run_focus_maintenance_now();
    // TLAPSE 0 asks for no interval, so being late is not reported for it. Otherwise the warning
    // is shown once per run.
    if (seconds >= 0.000001 && !late_warning_shown) {
        char text[256];
        snprintf(text, sizeof text,
                 "Warning: It took longer to collect the\nimages (%.3lf seconds) than the\n"
                 "specified Time Lapse value.\nData collection will continue\nunless you "
                 "Cancel the scan.",
                 now - s.time_lapse_zero);
        WMShowWarning("%s", text);
        late_warning_shown = true;
    }
    // No trigger fires on this path, so the zero and the time point counter are moved on here
    // instead.
    s.time_lapse_zero = now;
    s.time_point_counter += 1;
    return Step::next;
}

// Counts from now, unlike TLAPSE, and leaves periodic actions and focus maintenance alone.
Step run_wait(const char* line) {
    MacroRunState& s = st();
    if (all_pictures_taken()) return Step::next;
    double seconds = 0;
    if (!read_seconds(line, &seconds)) {
        syntax_error("WAIT");
        return Step::ended;
    }
    const double now = dMacroTimeOfDay();
    wait_target = now + seconds;
    wait_status("Waiting until %s... [WAIT]\n", wait_target);
    s.waiting = 1;
    // A negative WAIT is treated as 0. It still goes through the trigger, so the command after it
    // runs from a new macro_wp call.
    s.wait_remaining = static_cast<int>(seconds > 0 ? seconds : 0);
    wait_end = wait_target;
    gui_state("ON");
    s.time_point_counter -= 1;  // the trigger adds it back: a wait is no time point
    start_wait(seconds > 0 ? seconds : 0, delay_for(seconds));
    return Step::waiting;
}

// Null when the index is not in the list; the empty end node is not returned.
MacroCommandNode* node_at(int index) {
    MacroCommandNode* node = gCommListStart;
    while (node && node->text && node->index != index) node = node->next;
    return node && node->text ? node : nullptr;
}

// Finds a loop by the command index of its DO or its ENDDO. The root has start 0 and end 1, so
// unless it is passed over, a DO on the first line would find it instead of its own loop.
MacroLoop* loop_where(bool by_start, int index) {
    for (MacroLoop* loop = gLoopListStart; loop; loop = loop->next) {
        if (loop->loop_number == 0) continue;  // the root record
        if ((by_start ? loop->start : loop->end) == index) return loop;
    }
    return nullptr;
}

// Position and index must move together, because loops are looked up by the index.
void advance() {
    MacroRunState& s = st();
    if (s.position) s.position = s.position->next;
    ++s.position_index;
}

// ---- values kept for the run ----

// Settings saved at the start and put back at the end.
struct SavedSettings {
    int window = 0;
    int wave = 0;
    int acq_mode = 0;
    int camera = 1;
    int binning = 1;
    int auto_display = 0;
} saved;

// The copy of the acquisition-mode records (vSaveRestoreAcqModeList).
std::vector<AcqMode> saved_modes;
bool have_saved_modes = false;

// The last fast-scan word (SCANZWT, SCANZWT_HYPER, SCANZXI..., DORVIN_MASR,
// DORVIN_SAMR or MATRIX_SCAN), at most 128 characters.
std::string last_fast_word;

bool debug_on() {
    return iDebugFlag && *iDebugFlag > 0;
}

void set_macro_running(int value) {
    if (macro_is_running) *macro_is_running = value;
}

// The run timer's estimate: the waits of every time point after the first.
long run_timer_seconds() {
    // 10 time points with a lapse of 60 s give 9 * 60 = 540 s. A single time point gives 0.
    const MacroRunState& s = st();
    const int times = giNumTimes ? *giNumTimes : 1;
    const float lapse = s.time_lapse > 0 ? s.time_lapse : 0.0f;
    return times > 1 ? static_cast<long>(static_cast<float>(times - 1) * lapse) : 0;
}

void start_run_timer() {
    vExpStartRunTimer(run_timer_seconds());
}
void stop_run_timer() {
    vExpStopRunTimer();
}
void (*progress_hook)(int, const char*, int, int) = nullptr;
void update_progress(int running, const char* line, int acquired, int requested) {
    if (progress_hook)
        progress_hook(running, line, acquired, requested);
    else
        vExpUpdateRunProgress(running, line, acquired, requested);
}

void end_cell_tracking() {
    if (iGetCellTrackingActive()) vEndCellTracking();
}

// The text after the command word and its separators, up to the next
// separator.
std::string first_argument(const char* line) {
    const char* args = line + strcspn(line, " ,\n");
    args += strspn(args, " ,\n");
    return std::string(args, strcspn(args, " ,\n"));
}

const char* arguments(const char* line) {
    const char* args = line + strcspn(line, " ,\n");
    return args + strspn(args, " ,\n");
}

int dispatch(const std::string& line) {
    return CCDSendCommand(line.c_str(), 1);
}

// Called from the first macro_wp call of a run. Loop iterations are not reset here; each DO does
// that when it is reached.
void initialise_run() {
    MacroRunState& s = st();
    s.position = gCommListStart;
    s.position_index = 0;
    const double now = dMacroTimeOfDay();
    s.time_point_start = now;
    s.time_lapse_zero = now;
    s.pictures_taken = 0;
    s.time_point_counter = 0;
    pk_event_id = 0;
    scanpk_active = false;
    scanpk_count = 0;
    late_warning_shown = focus_warning_shown = periodicity_warning_shown = false;
    s.start_needs_init = 0;
    s.stopped_at_open = 0;
    // A cancelled run drives the stage back to this Z.
    s.run_start_z = zcoord ? *zcoord : 0.0f;
    last_fast_word.clear();
    vFreeFocusSweepData();
    s.section_z_start = MACRO_SECTION_Z_UNSET;
    time_cond = z_cond = point_cond = Conditional{};
}

// Auto-display back; with it off and images displayed, the data-collection
// window and wavelength of the start are selected again.
void restore_display() {
    sAutoDisplayMode.mode = saved.auto_display;
    if (saved.auto_display != 0 || !giDisplayImagesFlag || !*giDisplayImagesFlag) return;
    if (diswid) *diswid = saved.window;
    if (diswave) *diswave = saved.wave;
    char line[48];
    snprintf(line, sizeof line, "USEWIN %d", saved.window);
    dispatch(line);
    // The window may not exist right after the command, so it is polled up to 100 times before
    // giving up.
    bool up = false;
    for (int i = 0; i < 100 && !(up = IWIsWinExist(saved.window) != 0); ++i) IWUSleep(100000);
    if (!up) {
        fprintf(stderr, "Failed to re-open window %d\n", saved.window);
        return;
    }
    // The saved wave counts from 0, while USEWAVE is given numbers from 1.
    snprintf(line, sizeof line, "USEWAVE %d", saved.wave + 1);
    dispatch(line);
}

bool is_progress_scan(const std::string& word) {
    // The seven-character prefix takes in SCANZXI2 and other variants as well.
    return word_in(word, {"SCANZWT", "SCANZWT_HYPER"}) ||
           strncasecmp(word.c_str(), "SCANZXI", 7) == 0;
}

// The common end of a run, whether finished, failed or cancelled. It is called only from inside
// macro_wp, which must then return nonzero so that the event loop drops it.
void end_run(int last_result) {
    MacroRunState& s = st();
    // Kept in a local because the flag is cleared below while later steps still depend on it.
    const bool cancelled = s.runner_cancel != 0;
    // A cancelled run: pending focus maintenance and PK adjustment, the notice.
    if (cancelled) {
        vFreeFocusSweepData();
        if (scanpk_active) {
            PKControlAdjustImageForPKEventT0(pk_event_id);
            scanpk_active = false;
        }
        WMPostInfo("The experiment has been canceled", 1);
        vSetMainStatusf("Experiment Canceled");
        WMSync();
    }
    // The user's display, acquisition modes, camera and binning come back.
    restore_display();
    vSaveRestoreAcqModeList(0);
    s.running = 0;
    s.start_needs_init = 1;
    s.scan_cancel = s.runner_cancel = 0;
    s.waiting = 0;
    s.paused = 0;
    s.pause_requested = 0;
    if (s.has_matrix_scan && (cancelled || last_result != 1)) vRestoreDataDirAfterRun();
    CCDSendCommand("ACTIVE ON", 1);
    if (s.has_dorvin_scan || iSelectExFilterForEPFilter() == 0) iSwitchAcqMode(saved.acq_mode, 1);
    iUseCamera(saved.camera);
    iSetBinning(saved.binning, 1);
    // The stage: back to the start Z after a cancel, else the compensation move.
    if (cancelled) {
        char line[64];
        snprintf(line, sizeof line, "IC AZ,%.3f,1", s.run_start_z);
        CCDSendCommand(line, 1);
        if (iPCIsEmulator() && zcoord) *zcoord = s.run_start_z;
    } else {
        CCDSendCommand("LMCMOVE True", 1);
    }
    CCDSendCommand("LOCAL", 1);
    CCDSendCommand("GETXYZ", 1);
    iCloseAllImageFiles(1, 0, 1);
    K3DCommandUpdateScreen(1, 1);
    set_macro_running(0);
    // No time-out may outlive the run, since the callbacks would act on the state of the next one.
    release_periodic_actions();
    remove_timeout(trigger_id);
    remove_timeout(countdown_id);
    remove_timeout(focus_maintain_id);
    vTimeLapseCounterHide();
    end_cell_tracking();
    // "Finished" counts the scan's own images when a scan ended the run.
    if (is_progress_scan(last_fast_word))
        update_progress(0, "Finished", iGetScanProgressCount() + (s.has_ref_images ? 1 : 0),
                        s.planned_pictures);
    else
        update_progress(0, "Finished", s.pictures_taken, s.planned_pictures);
    stop_run_timer();
    CCDSendCommand("UPDATESETTINGSGUI", 1);
    WMLogMessage("Scanora3D: Finished Running Experiment\n");
    iSendMacroMailNotification();
    // The mail notice above goes out for every ending, but the upload is left out after a cancel
    // or when the run stopped at opening a file.
    if (!cancelled && !s.stopped_at_open) vExpScheduleWDSUpload();
    s.position = nullptr;
    wp_installed = false;
}

bool is_open_word(const std::string& word) {
    return word_in(word, {"OPF", "OPF_REF", "OPF_DORVIN", "OPF2"});
}

// A cancel often shows up as a failing command. No failure message is given then, because end_run
// posts its own notice.
void fail(const std::string& word, const char* line, int result) {
    if (!st().runner_cancel) {
        if (is_open_word(word)) {
            if (!st().has_matrix_scan) WMPostInfo("The experiment has been canceled", 1);
            WMSync();
            // Read by end_run, which schedules no upload for such a run.
            st().stopped_at_open = 1;
        } else {
            WMShowWarning("Macro failed on command:\n\n   \"%s\"", line);
        }
    }
    end_run(result);
}

// EACH p: the block up to ENDEACH is copied into a queued action, not run.
void queue_each(const char* line) {
    MacroRunState& s = st();
    PeriodicAction action;
    // atof gives 0 for a missing or unreadable period.
    action.period = static_cast<float>(atof(arguments(line)));
    // An enclosing IF P hands its range to the action, which then visits those points itself.
    if (point_cond.open) {
        action.has_range = true;
        action.point_range = point_range_text;
    }
    advance();
    // Takes up everything to ENDEACH, or to the end of the list when there is none. The position
    // ends on the line after the block, so the caller must not advance again.
    while (s.position && s.position->text) {
        const char* text = s.position->text;
        if (word_is(command_word(text), "ENDEACH")) {
            advance();
            break;
        }
        action.commands.emplace_back(text);
        advance();
    }
    queued_actions.push_back(std::move(action));
}

// SCANPK: the description read once per photo-kinetic file.
void begin_scanpk(const char* line) {
    // The flag is cleared when a file is opened or closed, so only the first SCANPK of each file
    // is read for its event and exposure.
    if (scanpk_active) return;
    int event = 0;
    float exposure = 0;
    // The text after the command word: no keyword left to split off.
    if (iParseScanPKArgs(arguments(line), 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         &event, nullptr, nullptr, nullptr, &exposure, nullptr, nullptr) == 0) {
        pk_event_id = event;
        scanpk_active = true;
        if (gfExposure) *gfExposure = exposure;
    }
}

// The scan's description read again for the macro Z step: SCANZXI's step or
// SCANZXI2's depth, SCANZWT's step.
void reparse_scan(const std::string& word, const char* line) {
    // Only the step is used. The other outputs are there for the parser to fill and are dropped,
    // and a failed parse leaves the macro Z step as it was.
    if (!gfMacro_ZStep) return;
    if (strncasecmp(word.c_str(), "SCANZXI", 7) == 0) {
        int format = 1, numz = 0, numw = 0, numt = 0, ztype = 0, save = 0;
        int ex[SCANZXI_MAX_WAVES], em[SCANZXI_MAX_WAVES], nd[SCANZXI_MAX_WAVES];
        int camera[SCANZXI_MAX_WAVES];
        float exposure[SCANZXI_MAX_WAVES];
        float step = 0;
        if (iParseScanZXIArgs(arguments(line), word.c_str(), &format, &numz, &numw, &numt, ex, em,
                              nd, exposure, camera, nullptr, nullptr, &step, &ztype, &save,
                              nullptr) == 0)
            *gfMacro_ZStep = step;
        return;
    }
    int numz = 0, numw = 0, numt = 0, order = 0, save = 0, ztype = 0;
    int ex[SCANZWT_MAX_WAVES], em[SCANZWT_MAX_WAVES], nd[SCANZWT_MAX_WAVES];
    int camera[SCANZWT_MAX_WAVES];
    float exposure[SCANZWT_MAX_WAVES];
    float zstep = 0;
    if (iParseScanZWTArgs(arguments(line), &numz, &numw, &numt, &order, ex, em, nd, exposure,
                          camera, nullptr, nullptr, &zstep, &ztype, &save, nullptr, nullptr) == 0)
        *gfMacro_ZStep = zstep;
}

void set_fast_word(const std::string& word) {
    last_fast_word = word.substr(0, 128);
}

}  // namespace

extern "C" {

// Only sets flags and does not install macro_wp; the caller has to do that. Pause and cancel
// requests of an earlier run are cleared.
void vBeginMacroRun(void) {
    MacroRunState& s = st();
    set_macro_running(1);
    vClearMacroCancel();
    s.running = 1;
    s.paused = 0;
    s.pause_requested = 0;
    s.waiting = 0;
    s.pause_began_in_wait = 0;
    s.start_needs_init = 1;
    CCDSendCommand("ACTIVE OFF", 1);
}

// Carries out one command per call so that the event loop stays responsive. Returns 0 to be called
// again and nonzero to be removed, either because the run is over or because a wait has begun that
// will install it again.
int macro_wp(void*) {
    MacroRunState& s = st();
    // A request takes effect here, between commands, so the command in progress is always
    // completed first.
    if (s.pause_requested) {
        s.paused = 1;
        s.pause_requested = 0;
        if (debug_on()) printf("Macro run paused\n");
        return 0;
    }
    // Returning 0 keeps the procedure installed, so clearing the flag is enough for the run to go
    // on.
    if (s.paused || s.center_pending) return 0;
    if (s.start_needs_init) {
        release_periodic_actions();
        if (!s.macro_path[0]) {
            WMShowWarning("Macro file name not specified.");
            s.running = 0;
            s.start_needs_init = 1;
            wp_installed = false;
            set_macro_running(0);
            end_cell_tracking();
            stop_run_timer();
            CCDSendCommand("UPDATESETTINGSGUI", 1);
            return 1;
        }
        initialise_run();
    }
    // The empty end node, a missing position and a cancel all end here. The cancel flag tells
    // end_run which ending it is.
    if (!s.position || !s.position->text || s.runner_cancel) {
        end_run(1);
        return 1;
    }
    const char* line = s.position->text;
    const std::string word = command_word(line);
    // Handled before the skip test, as otherwise a false conditional would skip its own ENDIF and
    // stay open.
    if (word_is(word, "ENDIF")) {
        close_conditionals();
        advance();
        return 0;
    }
    if (line_skipped()) {
        advance();
        return 0;
    }
    update_progress(1, line, s.pictures_taken, s.planned_pictures);

    in_wp = true;
    int result = 1;
    bool ok = true;
    if (word_in(word, {"DO", "NDO"})) {
        // Reset whenever the DO is reached, so an inner loop starts afresh on each pass of the
        // outer one.
        if (MacroLoop* loop = loop_where(true, s.position_index)) loop->iteration = 0;
    } else if (word_is(word, "ENDDO")) {
        if (MacroLoop* loop = loop_where(false, s.position_index)) {
            // For DO 3 the iteration becomes 1 and 2, jumping back each time, and at 3 the run
            // goes on. The count is tested only here, so the body runs at least once.
            loop->iteration += 1;
            if (loop->iteration < loop->count) {
                if (MacroCommandNode* start = node_at(loop->start)) {
                    // Set to the DO line itself. The advance at the end of this call moves on to
                    // the first line of the body, so the DO is not carried out again and the
                    // iteration is kept.
                    s.position = start;
                    s.position_index = loop->start;
                }
            }
        }
    } else if (word_is(word, "IF")) {
        if (!run_if(line)) {
            in_wp = false;
            end_run(0);
            return 1;
        }
    } else if (word_is(word, "EACH")) {
        queue_each(line);
        in_wp = false;
        // queue_each has already moved past the block, so this leaves without another advance.
        return 0;
    } else if (word_is(word, "PAUSE")) {
        run_pause();
    } else if (word_in(word, {"TLAPSE", "WAIT"})) {
        const Step step = word_is(word, "WAIT") ? run_wait(line) : run_tlapse(line);
        in_wp = false;
        if (step == Step::ended) {
            end_run(0);
            return 1;
        }
        if (step == Step::waiting) {
            // Moves past the wait now, so that macro_wp resumes at the following command when the
            // trigger installs it.
            advance();
            wp_installed = false;
            return 1;  // the trigger puts macro_wp back
        }
    } else if (word_is(word, "UWAIT")) {
        if (!run_uwait(line)) {
            in_wp = false;
            end_run(0);
            return 1;
        }
    } else if (word_is(word, "CCD2")) {
        // Goes straight to the acquisition call instead of through the command dispatcher.
        result = iAcquireImageFast(first_argument(line).c_str());
        ok = result == 1;
    } else if (word_is(word, "FOCUS")) {
        // Sent on as a different command, with the first argument only.
        result = dispatch("MZSTAGE " + first_argument(line));
        ok = result == 1;
    } else if (word_in(word, {"WRTF", "WRT2F", "WRT", "WRT2"})) {
        const std::string arg = first_argument(line);
        // Arguments after the first are not passed on.
        result = dispatch(arg.empty() ? word : word + " " + arg);
        ok = result == 1;
    } else if (word_in(word, {"NEXTPOINT", "AUTOFOCUS", "AUTOFOCUS_EXP"})) {
        vResetSectionZStart();
        result = CCDSendCommand(line, 1);
        ok = result == 1;
    } else if (word_is(word, "FIRST_T")) {
        result = CCDSendCommand(line, 1);
        ok = result == 1;
        // Restarts the clock, so the first interval counts from here and not from the opening of
        // the file.
        if (ok) s.time_point_start = s.time_lapse_zero = dMacroTimeOfDay();
    } else if (word_in(word, {"OPF", "OPF2"})) {
        // A new file needs its SCANPK description read again.
        scanpk_active = false;
        result = CCDSendCommand(line, 1);
        ok = result == 1;
        if (ok) {
            // Taken after the file is open, so the time spent opening it does not count towards
            // the first interval. The next countdown may correct the run timer again.
            s.time_point_start = dMacroTimeOfDay();
            end_time_extended = false;
            s.time_lapse_zero = dMacroTimeOfDay();
            start_run_timer();
        }
    } else if (word_in(word, {"CLF", "CLF_SETHEADER", "CLF2_SETHEADER", "CLF2"})) {
        // The adjustment is made before the close command, while the file is still open.
        if (scanpk_active) {
            PKControlAdjustImageForPKEventT0(pk_event_id);
            scanpk_active = false;
        }
        result = CCDSendCommand(line, 1);
        ok = result == 1;
    } else if (word_is(word, "SCANPK")) {
        begin_scanpk(line);
        result = CCDSendCommand(line, 1);
        ok = result == 1;
        ++scanpk_count;
    } else if (is_progress_scan(word)) {
        // Noted before the command is sent, so end_run knows which scan was last even if this one
        // fails.
        set_fast_word(word);
        result = CCDSendCommand(line, 1);
        ok = result == 1;
        reparse_scan(word, line);
    } else if (word_in(word, {"DORVIN_MASR", "DORVIN_SAMR", "MATRIX_SCAN"})) {
        set_fast_word(word);
        result = CCDSendCommand(line, 1);
        ok = result == 1;
    } else {
        result = CCDSendCommand(line, 1);
        ok = result == 1;
    }
    in_wp = false;
    if (!s.running) return 1;  // the command left the run (vLeaveMacroRun)
    if (!ok) {
        fail(word, line, result);
        return 1;
    }
    // Reached only by commands that succeeded and did not leave the run; a failed one keeps its
    // position until end_run clears it.
    advance();
    return 0;
}

// One button with three uses, chosen by the run state: start when nothing runs, ask for a pause
// when running, continue when paused. `button` may be null, in which case only the icon changes
// are left out.
void vStartPauseContinueExperiment(void* button) {
    MacroRunState& s = st();
    Widget tool = static_cast<Widget>(button);
    if (!s.running) {
        // The file is parsed again on each start, so changes made since it was loaded take effect.
        if (!iParseExperimentMacro()) return;
        int lmc = 1;
        K3DGetCurrentLMCState(&lmc);
        if (!lmc &&
            WMQuestion("Lost Motion Compensation (LMC) has been\ndisabled in the Settings "
                       "Dialog. This can\nresult in inaccurate stage positioning.\n\nAre you "
                       "sure you want to continue?",
                       "Yes", "No") != 1)
            return;
        vStopContinuousAcquire();
        vStopContinuousIllumination();
        vPKStopLiveSpotPreview();
        WMLogMessage("Scanora3D: Starting Experiment Macro %s", s.macro_path);
        CCDSendCommand("REMOTE", 1);
        // What the run changes and the end puts back.
        vSaveRestoreAcqModeList(1);
        saved.window = diswid ? *diswid : 0;
        saved.wave = diswave ? *diswave : 0;
        saved.acq_mode = iGetCurrentAcqMode();
        saved.camera = giCamNum ? *giCamNum : 1;
        saved.binning = giActiveBinning ? *giActiveBinning : 1;
        vResetExperimentStartTime();
        if (s.has_matrix_scan) vSetStageShowThumbnails(0);
        vResetPanelPosition();
        install_wp();
        saved.auto_display = sAutoDisplayMode.mode;
        // A macro that selects windows or waves itself runs with auto-display off. The user's mode
        // was saved just above and returns in restore_display.
        if (s.selects_windows || s.selects_waves) sAutoDisplayMode.mode = 0;
        vBeginMacroRun();
        if (tool) WMResetToolbarTool(tool, "expt_pause_icon.xpm", "Pause Experiment", 0);
        end_time_extended = false;
        start_run_timer();
        CCDSendCommand("UPDATESETTINGSGUI", 1);
        if (tool) XtSetSensitive(tool, iMacroRunPausable() ? True : False);
        WMSync();
        return;
    }
    if (!s.paused) {
        if (tool) WMResetToolbarTool(tool, "expt_run_icon.xpm", "Continue Experiment", 0);
        s.pause_requested = 1;
        // Remembered so that continuing can tell whether the wait ran out during the pause.
        s.pause_began_in_wait = iGetTimeLapseWait(nullptr);
        CCDSendCommand("ACTIVE ON", 1);
        WMSync();
        return;
    }
    if (tool) WMResetToolbarTool(tool, "expt_pause_icon.xpm", "Pause Experiment", 0);
    s.paused = 0;
    CCDSendCommand("ACTIVE OFF", 1);
    // A live countdown means the wait is still on and keeps its original end. If it ran out during
    // the pause, the interval starts again from now, so the next TLAPSE does not count the pause
    // as imaging time.
    if (countdown_id)
        gui_state("ON");  // the controls stay usable for the rest of the wait
    else if (s.pause_began_in_wait && !iGetTimeLapseWait(nullptr))
        s.time_lapse_zero = dMacroTimeOfDay();
    WMSync();
}

// Only asks for the cancel. The clean-up is done by end_run, once macro_wp sees the flag or the
// countdown has put macro_wp back.
void vCancelExperiment(void) {
    MacroRunState& s = st();
    if (iExpPostProcessingEnabled()) {
        const int was_paused = s.paused;
        // Holds the run while the question is open. Closing it without an answer restores the
        // former pause state and gives up the cancel.
        s.paused = 1;
        const int answer = WMQuestion(
            "Would you also like to disable the scheduled\nPost-Acquisition Processing Tasks?",
            "Yes", "No");
        if (answer != 1 && answer != 2) {
            s.paused = was_paused;
            return;
        }
        if (answer == 1) {
            vExpSetPostProcessingSensitive(0);
            WMShowWarning(
                "You will need to re-enable Post-Acquisition\nProcessing for the next "
                "experiment.");
        }
    }
    s.scan_cancel = 1;
    s.runner_cancel = 1;
    s.pause_requested = 0;
    WMLogMessage("Scanora3D: Requesting Cancellation of Experiment");
    // Must be cleared, because macro_wp returns early while paused and would not get to its cancel
    // test.
    s.paused = 0;
    K3DDeconvolveCancelWatcherThread();
}

// Leaves the run at once, from inside a command or from outside. Clearing `running` is what tells
// macro_wp and perform_action, when the command returns, not to go on.
void vLeaveMacroRun(void) {
    MacroRunState& s = st();
    CCDSendCommand("LMCMOVE True", 1);
    CCDSendCommand("LOCAL", 1);
    CCDSendCommand("GETXYZ", 1);
    remove_timeout(countdown_id);
    remove_timeout(trigger_id);
    remove_timeout(focus_maintain_id);
    release_periodic_actions();
    vTimeLapseCounterHide();
    // A macro_wp that is running now removes itself when it returns.
    if (wp_installed && !in_wp && event_loop.remove_work_proc) event_loop.remove_work_proc();
    wp_installed = false;
    iCloseAllImageFiles(1, 0, 0);
    set_macro_running(0);
    s.paused = 0;
    s.pause_requested = 0;
    s.running = 0;
    s.waiting = 0;
    s.wait_remaining = 0;
    s.scan_cancel = s.runner_cancel = 0;
    s.start_needs_init = 1;
    end_cell_tracking();
    CCDSendCommand("ACTIVE ON", 1);
    stop_run_timer();
    CCDSendCommand("UPDATESETTINGSGUI", 1);
    K3DCommandUpdateScreen(1, 1);
}

// With `save` set, copies the records of the filters and laser channels; otherwise writes them
// back. The copy is used up by the restore, so a second restore without a new save does nothing.
void vSaveRestoreAcqModeList(int save) {
    int lasers = 0;
    if (iLaserChannelsEnabled()) lasers = iPKControlGetNumLasers();
    const int wanted = (nexfilter ? *nexfilter : 0) + (lasers > 0 ? lasers : 0);
    // The wanted number may exceed the records that exist, so the smaller one limits the copying.
    const int count = std::min(wanted, iGetAcqModeCount());
    if (save) {
        if (!sAcqMode) return;
        if (debug_on()) printf("vSaveRestoreAcqModeList: Saving...\n");
        saved_modes.clear();
        for (int i = 0; i < count; ++i) saved_modes.push_back(*sAcqMode[i]);
        have_saved_modes = true;
        return;
    }
    if (!have_saved_modes) return;
    if (debug_on()) printf("vSaveRestoreAcqModeList: Restoring...\n");
    // The number of records may have changed during the run, so only those present in both are
    // written back.
    const size_t n = std::min(saved_modes.size(), static_cast<size_t>(iGetAcqModeCount()));
    for (size_t i = 0; i < n; ++i) *sAcqMode[i] = saved_modes[i];
    saved_modes.clear();
    have_saved_modes = false;
}

// Macros without scans can be paused. Those with SCANZWT or SCANZXI can be only with more than one
// time point, no fast time lapse and no DORVIN scan; SCANPK alone cannot.
int iMacroRunPausable(void) {
    const MacroRunState& s = st();
    const bool scans = s.has_scanzwt || s.has_scanzxi || s.has_dorvin_scan || s.has_scanpk;
    const int times = giNumTimes ? *giNumTimes : 1;
    const bool pausable = !scans || ((s.has_scanzwt || s.has_scanzxi) && times > 1 &&
                                     !s.fast_time_lapse && !s.has_dorvin_scan);
    return pausable ? 1 : 0;
}

void vSetMacroProgressHookForTests(void (*hook)(int running, const char* command, int acquired,
                                                int requested)) {
    progress_hook = hook;
}

int iGetQueuedPeriodicActions(void) {
    return static_cast<int>(queued_actions.size());
}

int iGetArmedPeriodicActions(void) {
    return static_cast<int>(armed_actions.size());
}

// Either output may be null. `samples` counts the starting value as one of the averaged samples.
double dGetTimeLapseAdjustment(int* samples, double* sum) {
    if (samples) *samples = adjustment_count;
    if (sum) *sum = adjustment_sum;
    return adjustment;
}

// The pointer belongs to the engine and is good only until the countdown text changes.
const char* cGetTimeLapseCounterText(void) {
    return counter_text.c_str();
}

int iGetTimeLapseBellRequests(void) {
    return bell_requests;
}

void vResetTimeLapseTimingForTests(void) {
    adjustment = 0.02;
    adjustment_sum = 0.0;
    adjustment_count = 0;
    counter_text.clear();
}

// A null table brings back the Xt functions, and a null member falls back to its Xt form. The
// exception is remove_work_proc, which a given table may leave null; vLeaveMacroRun tests for that
// before calling it.
void vSetMacroEventLoop(const MacroEventLoop* loop) {
    event_loop.add_timeout = loop && loop->add_timeout ? loop->add_timeout : xt_add_timeout;
    event_loop.remove_timeout =
        loop && loop->remove_timeout ? loop->remove_timeout : xt_remove_timeout;
    event_loop.install_work_proc =
        loop && loop->install_work_proc ? loop->install_work_proc : xt_install_work_proc;
    event_loop.remove_work_proc = loop ? loop->remove_work_proc : xt_remove_work_proc;
}

}  // extern "C"
