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

#include <string>
#include <thread>
#include <vector>

#include "controller_client/pctalk.h"
#include "core/ccd_record.h"
#include "core/image_files.h"
#include "core/keywords.h"
#include "core/status_area.h"
#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "imwin/session.h"
#include "macro/macro_mail.h"
#include "macro/macro_program.h"
#include "macro/macro_run.h"
#include "macro/macro_run_state.h"
#include "postprocess/decon_experiment.h"
#include "stage/stage_view.h"

namespace {

void default_warning(const char* text) {
    WMShowWarning("%s", text);
}
void default_error(const char* text) {
    WMConfirmError("%s", text);
}
void default_post_info(const char* text, int seconds) {
    WMPostInfo(text, seconds);
}
int default_confirm(const char* text) {
    return WMConfirm("%s", text) == 1 ? 1 : 0;
}
MacroRunDialogs dialogs = {default_warning, default_error, default_post_info, default_confirm};

// Xt form of the event loop.
struct XtCall {
    void (*fn)(void*);
    void* data;
};
void xt_timeout_trampoline(XtPointer client, XtIntervalId*) {
    XtCall* call = static_cast<XtCall*>(client);
    XtCall copy = *call;
    delete call;
    copy.fn(copy.data);
}
unsigned long xt_add_timeout(unsigned long ms, void (*fn)(void*), void* data) {
    XtAppContext app = WMRetAppContext();
    if (!app) return 0;
    return XtAppAddTimeOut(app, ms, xt_timeout_trampoline, new XtCall{fn, data});
}
void xt_remove_timeout(unsigned long id) {
    // The time-out is never called after this, so its call record is left.
    if (id) XtRemoveTimeOut(static_cast<XtIntervalId>(id));
}
Boolean xt_work_proc(XtPointer) {
    return macro_wp(nullptr) ? True : False;
}
void xt_install_work_proc() {
    if (XtAppContext app = WMRetAppContext()) XtAppAddWorkProc(app, xt_work_proc, nullptr);
}
MacroEventLoop event_loop = {xt_add_timeout, xt_remove_timeout, xt_install_work_proc};

// Timing of the waits: the averaged lateness of the trigger is taken off
// the next delay.
double adjustment = 0.02;
double adjustment_sum = 0.0;
int adjustment_count = 0;
double wait_target = 0.0;
unsigned long trigger_id = 0;
unsigned long countdown_id = 0;
bool late_warning_shown = false;

// The three conditionals of the language, each open or not and true or not.
struct Conditional {
    bool open = false;
    bool truth = false;
};
Conditional time_cond, z_cond, point_cond;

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

bool line_skipped() {
    const bool point_false = point_cond.open && !point_cond.truth;
    if (time_cond.open && (!time_cond.truth || point_false)) return true;
    if (z_cond.open && (!z_cond.truth || point_false)) return true;
    return false;
}

void close_conditionals() {
    point_cond.open = false;
    if (z_cond.open)
        z_cond.open = false;
    else
        time_cond.open = false;
}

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
    if (strlen(line) <= 2) {
        char text[200];
        snprintf(text, sizeof text,
                 "Syntax error on IF statement, line %d\nUse: IF T=value1[,value2][,value3]...",
                 st().position_index + 1);
        dialogs.error(text);
        return false;
    }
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
            z_cond = {true, has_value && *value && z_in_list(value)};
            break;
        case 'P':
        case 'p':
            if (!has_value) break;
            point_cond = {true, point_in_range(value)};
            break;
        default:
            break;
    }
    return true;
}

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
        if (dialogs.confirm(question.c_str())) return;
    }
}

void syntax_error(const char* word);

// UWAIT: false on a syntax error (the run ends).
bool run_uwait(const char* line) {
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

void remove_timeout(unsigned long& id) {
    if (id) event_loop.remove_timeout(id);
    id = 0;
}

void end_wait() {
    MacroRunState& s = st();
    s.waiting = 0;
    s.wait_remaining = 0;
    if (!s.paused && !s.pause_requested) gui_state("OFF");
}

void trigger_timeout(void*) {
    MacroRunState& s = st();
    trigger_id = 0;
    const double now = dMacroTimeOfDay();
    const double lateness = now - wait_target;
    if (adjustment_count == 0 || adjustment_count > 99) {
        adjustment_sum = adjustment;
        adjustment_count = 1;
    }
    ++adjustment_count;
    adjustment_sum += lateness + adjustment;
    adjustment = adjustment_sum / adjustment_count;
    remove_timeout(countdown_id);
    end_wait();
    if (s.center_pending)
        dialogs.warning(
            "Time Lapse imaging will not continue\nuntil you complete or cancel the "
            "pending\nCenter Object activity.");
    s.time_point_counter += 1;
    event_loop.install_work_proc();
    s.time_lapse_zero = now;
}

// Once a second while waiting: the remaining seconds, and the end of the
// wait when the run is cancelled.
void countdown_timeout(void*) {
    MacroRunState& s = st();
    countdown_id = 0;
    if (!s.runner_cancel) {
        const double left = wait_target - dMacroTimeOfDay();
        s.wait_remaining = left > 0 ? static_cast<int>(left) : 0;
        countdown_id = event_loop.add_timeout(1000, countdown_timeout, nullptr);
        return;
    }
    remove_timeout(trigger_id);
    end_wait();
    event_loop.install_work_proc();
    s.time_lapse_zero = dMacroTimeOfDay();
}

// Arms the trigger for a wait of `seconds` until wait_target.
void start_wait(double seconds) {
    MacroRunState& s = st();
    s.waiting = 1;
    s.wait_remaining = static_cast<int>(seconds);
    const double delay = seconds > adjustment ? (seconds - adjustment) * 1000.0 : 0.0;
    trigger_id =
        event_loop.add_timeout(static_cast<unsigned long>(delay), trigger_timeout, nullptr);
    countdown_id = event_loop.add_timeout(1000, countdown_timeout, nullptr);
}

bool read_seconds(const char* line, double* seconds) {
    const char* args = line + strcspn(line, " ,\n");
    args += strspn(args, " ,");
    char* end = nullptr;
    *seconds = strtod(args, &end);
    return *args && end != args;
}

void wait_status(const char* format, double target) {
    char when[32];
    const time_t whole = static_cast<time_t>(target);
    struct tm local {};
    localtime_r(&whole, &local);
    strftime(when, sizeof when, "%T", &local);
    vSetMainStatusf(format, when);
}

bool all_pictures_taken() {
    const MacroRunState& s = st();
    return s.planned_pictures > 0 && s.pictures_taken >= s.planned_pictures;
}

void syntax_error(const char* word) {
    char text[96];
    snprintf(text, sizeof text, "Syntax error on instruction %d, use: %s N",
             st().position_index + 1, word);
    dialogs.error(text);
}

enum class Step { next, waiting, ended };

Step run_tlapse(const char* line) {
    MacroRunState& s = st();
    double seconds = -1;
    if (!read_seconds(line, &seconds)) seconds = -1;
    if (all_pictures_taken()) return Step::next;
    if (seconds < 0) {
        syntax_error("TLAPSE");
        return Step::ended;
    }
    const double now = dMacroTimeOfDay();
    wait_target = s.time_lapse_zero + seconds;
    const double wait = wait_target - now;
    if (wait >= 3) std::thread([] { sync(); }).detach();
    if (wait > 0) {
        wait_status("Waiting until %s... [TLAPSE]\n", wait_target);
        if (static_cast<int>(wait) > 3) gui_state("ON");
        start_wait(wait);
        return Step::waiting;
    }
    vSetMainStatusf("Warning: 0 second time lapse.\n");
    if (seconds >= 0.000001 && !late_warning_shown) {
        char text[256];
        snprintf(text, sizeof text,
                 "Warning: It took longer to collect the\nimages (%.3lf seconds) than the\n"
                 "specified Time Lapse value.\nData collection will continue\nunless you "
                 "Cancel the scan.",
                 now - s.time_lapse_zero);
        dialogs.warning(text);
        late_warning_shown = true;
    }
    s.time_lapse_zero = now;
    s.time_point_counter += 1;
    return Step::next;
}

Step run_wait(const char* line) {
    MacroRunState& s = st();
    if (all_pictures_taken()) return Step::next;
    double seconds = 0;
    if (!read_seconds(line, &seconds)) {
        syntax_error("WAIT");
        return Step::ended;
    }
    wait_target = dMacroTimeOfDay() + seconds;
    wait_status("Waiting until %s... [WAIT]\n", wait_target);
    gui_state("ON");
    s.time_point_counter -= 1;  // the trigger adds it back: a wait is no time point
    start_wait(seconds > 0 ? seconds : 0);
    return Step::waiting;
}

MacroCommandNode* node_at(int index) {
    MacroCommandNode* node = gCommListStart;
    while (node && node->text && node->index != index) node = node->next;
    return node && node->text ? node : nullptr;
}

MacroLoop* loop_where(bool by_start, int index) {
    for (MacroLoop* loop = gLoopListStart; loop; loop = loop->next) {
        if (loop->loop_number == 0) continue;  // the root record
        if ((by_start ? loop->start : loop->end) == index) return loop;
    }
    return nullptr;
}

void advance() {
    MacroRunState& s = st();
    if (s.position) s.position = s.position->next;
    ++s.position_index;
}

void initialise_run() {
    MacroRunState& s = st();
    s.position = gCommListStart;
    s.position_index = 0;
    const double now = dMacroTimeOfDay();
    s.time_point_start = now;
    s.time_lapse_zero = now;
    s.pictures_taken = 0;
    s.time_point_counter = 0;
    s.start_needs_init = 0;
    s.stopped_at_open = 0;
    s.run_start_z = zcoord ? *zcoord : 0.0f;
    s.section_z_start = MACRO_SECTION_Z_UNSET;
    late_warning_shown = false;
    time_cond = z_cond = point_cond = Conditional{};
}

void end_run(int /*last_result*/) {
    MacroRunState& s = st();
    const bool cancelled = s.runner_cancel != 0;
    if (cancelled) {
        dialogs.post_info("The experiment has been canceled", 1);
        vSetMainStatusf("Experiment Canceled");
    }
    remove_timeout(trigger_id);
    remove_timeout(countdown_id);
    s.running = 0;
    s.start_needs_init = 1;
    s.scan_cancel = s.runner_cancel = 0;
    s.waiting = 0;
    s.paused = 0;
    s.pause_requested = 0;
    CCDSendCommand("ACTIVE ON", 1);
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
    CCDSendCommand("UPDATESETTINGSGUI", 1);
    WMLogMessage("Scanora3D: Finished Running Experiment\n");
    iSendMacroMailNotification();
    s.position = nullptr;
}

bool is_open_word(const std::string& word) {
    return word_in(word, {"OPF", "OPF_REF", "OPF_DORVIN", "OPF2"});
}

void fail(const std::string& word, const char* line, int result) {
    if (!st().runner_cancel) {
        if (is_open_word(word)) {
            if (!st().has_matrix_scan) dialogs.post_info("The experiment has been canceled", 1);
            st().stopped_at_open = 1;
        } else {
            char text[600];
            snprintf(text, sizeof text, "Macro failed on command:\n\n   \"%s\"", line);
            dialogs.warning(text);
        }
    }
    end_run(result);
}

}  // namespace

extern "C" {

void vBeginMacroRun(void) {
    MacroRunState& s = st();
    vClearMacroCancel();
    s.running = 1;
    s.paused = 0;
    s.pause_requested = 0;
    s.waiting = 0;
    s.pause_began_in_wait = 0;
    s.start_needs_init = 1;
    CCDSendCommand("ACTIVE OFF", 1);
}

int macro_wp(void*) {
    MacroRunState& s = st();
    if (s.pause_requested) {
        s.paused = 1;
        s.pause_requested = 0;
        return 0;
    }
    if (s.paused || s.center_pending) return 0;
    if (s.start_needs_init) {
        if (!s.macro_path[0]) {
            dialogs.warning("Macro file name not specified.");
            s.running = 0;
            s.start_needs_init = 1;
            CCDSendCommand("UPDATESETTINGSGUI", 1);
            return 1;
        }
        initialise_run();
    }
    if (!s.position || !s.position->text || s.runner_cancel) {
        end_run(1);
        return 1;
    }
    const char* line = s.position->text;
    const std::string word = command_word(line);
    if (word_is(word, "ENDIF")) {
        close_conditionals();
        advance();
        return 0;
    }
    if (line_skipped()) {
        advance();
        return 0;
    }

    int result = 1;
    bool ok = true;
    if (word_in(word, {"DO", "NDO"})) {
        if (MacroLoop* loop = loop_where(true, s.position_index)) loop->iteration = 0;
    } else if (word_is(word, "ENDDO")) {
        if (MacroLoop* loop = loop_where(false, s.position_index)) {
            loop->iteration += 1;
            if (loop->iteration < loop->count) {
                if (MacroCommandNode* start = node_at(loop->start)) {
                    s.position = start;
                    s.position_index = loop->start;
                }
            }
        }
    } else if (word_is(word, "IF")) {
        if (!run_if(line)) {
            end_run(0);
            return 1;
        }
    } else if (word_is(word, "PAUSE")) {
        run_pause();
    } else if (word_in(word, {"TLAPSE", "WAIT"})) {
        const Step step = word_is(word, "WAIT") ? run_wait(line) : run_tlapse(line);
        if (step == Step::ended) {
            end_run(0);
            return 1;
        }
        if (step == Step::waiting) {
            advance();
            return 1;  // the trigger puts macro_wp back
        }
    } else if (word_is(word, "UWAIT")) {
        if (!run_uwait(line)) {
            end_run(0);
            return 1;
        }
    } else if (word_in(word, {"NEXTPOINT", "AUTOFOCUS", "AUTOFOCUS_EXP"})) {
        vResetSectionZStart();
        result = CCDSendCommand(line, 1);
        ok = result == 1;
    } else if (word_is(word, "FIRST_T")) {
        result = CCDSendCommand(line, 1);
        ok = result == 1;
        if (ok) s.time_point_start = s.time_lapse_zero = dMacroTimeOfDay();
    } else if (word_in(word, {"OPF", "OPF2"})) {
        result = CCDSendCommand(line, 1);
        ok = result == 1;
        if (ok) s.time_point_start = s.time_lapse_zero = dMacroTimeOfDay();
    } else {
        result = CCDSendCommand(line, 1);
        ok = result == 1;
    }
    if (!ok) {
        fail(word, line, result);
        return 1;
    }
    advance();
    return 0;
}

void vStartPauseContinueExperiment(void* button) {
    MacroRunState& s = st();
    Widget tool = static_cast<Widget>(button);
    if (!s.running) {
        if (!iParseExperimentMacro()) return;
        WMLogMessage("Scanora3D: Starting Experiment Macro %s", s.macro_path);
        CCDSendCommand("REMOTE", 1);
        vBeginMacroRun();
        event_loop.install_work_proc();
        if (tool) WMResetToolbarTool(tool, "expt_pause_icon.xpm", "Pause Experiment", 0);
        CCDSendCommand("UPDATESETTINGSGUI", 1);
        if (tool) {
            const bool scans = s.has_scanzwt || s.has_scanzxi || s.has_dorvin_scan || s.has_scanpk;
            const int times = giNumTimes ? *giNumTimes : 1;
            const bool pausable = !scans || ((s.has_scanzwt || s.has_scanzxi) && times > 1 &&
                                             !s.fast_time_lapse && !s.has_dorvin_scan);
            XtSetSensitive(tool, pausable ? True : False);
        }
        return;
    }
    if (!s.paused) {
        if (tool) WMResetToolbarTool(tool, "expt_run_icon.xpm", "Continue Experiment", 0);
        s.pause_requested = 1;
        s.pause_began_in_wait = iGetTimeLapseWait(nullptr);
        CCDSendCommand("ACTIVE ON", 1);
        return;
    }
    if (tool) WMResetToolbarTool(tool, "expt_pause_icon.xpm", "Pause Experiment", 0);
    s.paused = 0;
    CCDSendCommand("ACTIVE OFF", 1);
    if (countdown_id)
        gui_state("ON");  // the controls stay usable for the rest of the wait
    else if (s.pause_began_in_wait && !iGetTimeLapseWait(nullptr))
        s.time_lapse_zero = dMacroTimeOfDay();
}

void vCancelExperiment(void) {
    MacroRunState& s = st();
    s.scan_cancel = 1;
    s.runner_cancel = 1;
    s.pause_requested = 0;
    WMLogMessage("Scanora3D: Requesting Cancellation of Experiment");
    s.paused = 0;
    K3DDeconvolveCancelWatcherThread();
}

void vSetMacroEventLoop(const MacroEventLoop* loop) {
    event_loop.add_timeout = loop && loop->add_timeout ? loop->add_timeout : xt_add_timeout;
    event_loop.remove_timeout =
        loop && loop->remove_timeout ? loop->remove_timeout : xt_remove_timeout;
    event_loop.install_work_proc =
        loop && loop->install_work_proc ? loop->install_work_proc : xt_install_work_proc;
}

void vSetMacroRunDialogs(const MacroRunDialogs* d) {
    dialogs.warning = d && d->warning ? d->warning : default_warning;
    dialogs.error = d && d->error ? d->error : default_error;
    dialogs.post_info = d && d->post_info ? d->post_info : default_post_info;
    dialogs.confirm = d && d->confirm ? d->confirm : default_confirm;
}

}  // extern "C"
