// Actions of the Standard design: the action menu, the option records and
// their defaults, adding and removing rows, the checks before a save and
// the conditional and periodic macro blocks.

#include "experiment/experiment_actions.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "experiment/design_fragments.h"
#include "experiment/designer_dialogs.h"
#include "experiment/experiment_dialog.h"
#include "experiment/macro_writer.h"
#include "experiment/standard_design.h"
#include "formkit/formkit.h"
#include "macro/macro_program.h"
#include "core/macro_run_state.h"

// Manages the action rows of a design from the choice of a kind to the macro text written for it.
// A row stores a position in a menu built from the hardware present; that position is turned into
// a type, and the type alone tells which record the untyped options pointer holds. Changing the
// type must therefore replace the record at once. Rows are shown through a table of optional
// callbacks. Before a save, iValidateActions may move rows to after imaging, so it has to run
// before iWriteActions selects rows by their timing.
static_assert(MAX_EXPERIMENT_ACTIONS == DESIGN_NUM_ACTIONS);

extern "C" {
const char* const gcActionWhenNames[3] = {"Before Imaging", "After Imaging", "During Time-lapse"};

const char* const gcActionConditionHelp =
    "Time Point and Visited Point conditionals\nmay be specified...\n\n"
    "     As a range:\n        1-5\n"
    "     As a list of values:\n        1,3,5\n"
    "     As an \"Nth\" expression:\n        every 3\n           or\n"
    "        5 then every 2    (indicates 5,7,9,11...)\n"
    "     As a compound specifications:\n        1-3,5,7 then every 3\n"
    "     Or by the keyword:\n        all\n";
}

namespace {

// Every kind in menu order; lasers and Steadyline only when present.
struct MenuEntry {
    const char* name;
    int type;
};
// More entries than ACTION_MENU_MAX do not compile, while fewer would leave zeroed entries that
// the menu loop still visits. Keep the size and the list in step.
constexpr MenuEntry kAllKinds[ACTION_MENU_MAX] = {
    {"Laser Event", LaserEvent},
    {"Steadyline", Steadyline},
    {"Autofocus", Autofocus},
    {"Cell Track", CellTrack},
    {"Pause", Pause},
    {"Wait", Wait},
    {"Change Time-lapse", ChangeTimeLapse},
    {"Ratio Image", RatioImage},
    {"Add Log Note", LogNote},
    {"Trigger TTL", TriggerTTL},
    {"Custom", Custom},
};

// The two arrays run in parallel and are valid only up to menu_count; entries beyond it may be
// left from an earlier build.
const char* menu_names[ACTION_MENU_MAX];
int menu_codes[ACTION_MENU_MAX];
int menu_count = 0;
bool menu_built = false;

// Any callback in here may be null, for instance when no form is attached, so calls go through the
// small wrappers below that test for it.
ActionRowView row_view{};

// Asks for the design on each call instead of keeping a pointer, so a change of the current
// fragment design is picked up.
StandardDesign& design() {
    return *psGetFragmentDesign();
}

void ensure_menu() {
    if (!menu_built) iBuildActionMenu();
}

// An empty string is blank as well; a newline is not.
bool blank_text(const char* text) {
    for (; *text; ++text)
        if (*text != ' ' && *text != '\t') return false;
    return true;
}

int enabled_channels(const StandardDesign& d) {
    int count = 0;
    for (const DesignChannel& c : d.sChannel) count += c.iEnabled ? 1 : 0;
    return count;
}

// A multiplexed design passes with any number of enabled channels; otherwise exactly two are
// needed.
bool ratio_channels_ok(const StandardDesign& d) {
    return enabled_channels(d) == 2 || d.iMultiplexed;
}
// An XZ scan counts as two-dimensional even though Z sectioning is switched on for it.
bool ratio_planes_ok(const StandardDesign& d) {
    return !d.iZSectioning || d.iZXIScan;
}

void show_row(int row, int shown) {
    if (row_view.show_row) row_view.show_row(row, shown);
}
void set_button(int row, const char* label, int shown, int sensitive, int scroll) {
    // The row is checked here because callers pass neighbours such as row + 1.
    if (row >= 0 && row < MAX_EXPERIMENT_ACTIONS && row_view.set_button)
        row_view.set_button(row, label, shown, sensitive, scroll);
}
void update_row(int row) {
    if (row_view.update_row) row_view.update_row(row);
}
void refresh_form() {
    if (row_view.refresh_form) row_view.refresh_form();
}

template <typename T>
T* new_record() {
    // Zeroed memory gives every field a defined start, so the default makers set only what
    // differs. No constructor runs, which limits T to plain data, and the record must be released
    // with free, as vFreeActionOptions does.
    return static_cast<T*>(calloc(1, sizeof(T)));
}

void* laser_event_defaults() {
    const DesignSystem* system = psGetDesignSystem();
    auto* event = new_record<LaserEventAction>();
    int laser = system->active_laser();
    // A negative number means no active laser; index 0 is then used so the wavelength lookup has a
    // valid-looking index to work with.
    event->laser = laser < 0 ? 0 : laser;
    // The name is the wavelength without decimals: 405.2 becomes "405".
    snprintf(event->short_name, sizeof event->short_name, "%.0f",
             system->laser_wavelength(event->laser));
    event->pattern = 0;
    event->event_set = 0;
    event->number_of_events = 1;
    event->focus_point = DESIGN_Z_MIDDLE;
    event->action_flag = 1;
    return event;
}

void* autofocus_defaults() {
    auto* af = new_record<AutofocusAction>();
    psGetDesignSystem()->autofocus_settings(&af->filter, &af->step, &af->range, &af->method,
                                            &af->offset);
    // The values just fetched stay in the record but are not written while this is set;
    // write_autofocus_command then takes the filter from iAutofocusChannelFilter.
    af->auto_determine = 1;
    return af;
}

// A condition expanded with the marked stage points as "all" and "every".
bool expand_points(const char* spec, std::vector<int>& numbers) {
    numbers.assign(4000, 0);
    int count = 0;
    if (iExpandListSpec(spec, 4000, numbers.data(), &count, 1) != 0 || count < 0) {
        numbers.clear();
        return false;
    }
    // The buffer holds 4000 numbers, so a larger reported count is cut to that. On failure the
    // vector is left empty.
    numbers.resize(std::min(count, 4000));
    return true;
}

// The visited-point condition names only points of the design's list.
bool point_condition_valid(const char* condition, const char* design_list) {
    // Tested before the "all" shortcut, so even "all" is refused when the design lists no points.
    if (blank_text(design_list)) {
        WMLogMessage(
            "Point Subset Specification \"%s\" is requesting\npoints that are not in main set "
            "\"%s\".",
            condition, design_list);
        return false;
    }
    // Only this exact lower-case spelling takes the shortcut; other text is expanded and compared
    // number by number.
    if (strcmp(condition, "all") == 0) return true;
    std::vector<int> main_set, subset;
    if (!expand_points(design_list, main_set)) {
        WMLogMessage("Point Specification \"%s\" is invalid.", design_list);
        return false;
    }
    if (!expand_points(condition, subset)) {
        WMLogMessage("Point Specification \"%s\" is invalid.", condition);
        return false;
    }
    // One stray number is enough to refuse: with the design list "1-5", the condition "3,6" passes
    // 3 and fails at 6.
    for (int number : subset) {
        if (std::find(main_set.begin(), main_set.end(), number) == main_set.end()) {
            WMLogMessage(
                "Point Subset Specification \"%s\" is requesting\npoints that are not in main set "
                "\"%s\".",
                condition, design_list);
            return false;
        }
    }
    return true;
}

bool time_condition_valid(const char* condition, int time_points) {
    // Keeps a zero or negative count from sizing the vector below, which would become a huge
    // number once cast to size_t.
    if (time_points < 1) return false;
    std::vector<int> numbers(static_cast<size_t>(time_points));
    int count = 0;
    if (iExpandListSpec(condition, time_points, numbers.data(), &count, 0) != 0) return false;
    // A specification that expands without error but names no time point is refused too.
    return count >= 1;
}

// Sets a RatioImage or ChangeTimeLapse row that runs before imaging to after.
void move_after_imaging(ExperimentAction& action, const char* message) {
    // Rows set to run during the time-lapse are left alone, and no message appears unless the
    // setting changes.
    if (action.when != BeforeImaging) return;
    action.when = AfterImaging;
    WMShowInfo("%s", message);
}

bool write_custom_text(FILE* file, int level, const char* text) {
    vWriteIndent(file, level);
    // The indent is repeated after each newline, so "A\nB" comes out as two lines at the same
    // level. Percent signs in the user's text are harmless to the output, since characters are
    // copied and not used as a format.
    for (const char* c = text; *c; ++c) {
        fputc(*c, file);
        if (*c == '\n') vWriteIndent(file, level);
    }
    fputc('\n', file);
    return true;
}

void write_autofocus_command(FILE* file, int level, const ExperimentAction& action) {
    const DesignSystem* system = psGetDesignSystem();
    const auto* af = static_cast<const AutofocusAction*>(action.options);
    // Without a record the active excitation filter is used. An automatic record uses the
    // autofocus channel's filter, and only a manual one writes its own step, range, method and
    // offset.
    if (!af) {
        int filter = system->active_ex_filter();
        vWriteIndentedLine(file, level, "AUTOFOCUS_EXP %d,%4f\n", filter,
                           system->mode_exposure(filter));
        return;
    }
    if (af->auto_determine) {
        int filter = iAutofocusChannelFilter();
        vWriteIndentedLine(file, level, "AUTOFOCUS_EXP %d,%4f\n", filter,
                           system->mode_exposure(filter));
        return;
    }
    vWriteIndentedLine(file, level, "AUTOFOCUS_EXP %d,%.4f,%.4f,%.4f,%i,%.4f\n", af->filter,
                       system->mode_exposure(af->filter), af->step, af->range, af->method,
                       af->offset);
}

// The body of one action at `level`; false when the action is refused.
bool write_body(FILE* file, int* level, const ExperimentAction& action, int type,
                int point_visiting) {
    StandardDesign& d = design();
    const DesignSystem* system = psGetDesignSystem();
    // Autofocus works at the middle of the stack, so this start position decides below whether a
    // move back has to be written.
    const int start = d.iZStartPosition;
    switch (type) {
        case Pause:
            vWriteIndentedLine(file, *level, "LOGNOTE_CUR_PT Action Note: Pausing Experiment\n");
            vWriteIndentedLine(file, *level, "PAUSE\n");
            return true;
        case Wait:
            // A row without its record writes nothing here and still reports success, so the save
            // goes on. The other kinds that need a record behave alike.
            if (const auto* wait = static_cast<const WaitAction*>(action.options)) {
                vWriteIndentedLine(file, *level,
                                   "LOGNOTE_CUR_PT Action Note: Waiting for %d seconds\n",
                                   wait->seconds);
                vWriteIndentedLine(file, *level, "WAIT %d\n", wait->seconds);
            }
            return true;
        case ChangeTimeLapse:
            if (const auto* change = static_cast<const ChangeTimeLapseAction*>(action.options)) {
                vWriteIndentedLine(
                    file, *level,
                    "LOGNOTE_CUR_PT Action Note: Changing Time-lapse to %.3f seconds\n",
                    change->interval);
                vWriteIndentedLine(file, *level, "CHANGE_TLAPSE %.3f\n", change->interval);
            }
            return true;
        case LogNote:
            if (const auto* note = static_cast<const LogNoteAction*>(action.options)) {
                // The row's own note is used only when use_run_note is off, and then an empty note
                // writes no line at all.
                if (note->use_run_note || note->note[0])
                    vWriteIndentedLine(file, *level, "LOGNOTE_CUR_PT %s\n",
                                       note->use_run_note ? "" : note->note);
            }
            return true;
        case Custom:
            if (const auto* custom = static_cast<const CustomAction*>(action.options)) {
                // A blank custom action is skipped with a warning but does not stop the save.
                if (!custom->text[0]) {
                    WMShowWarning("Custom Action specification is blank. Skipping.");
                    return true;
                }
                vWriteIndentedLine(file, *level,
                                   "LOGNOTE_CUR_PT Action Note: Performing Custom Action\n");
                write_custom_text(file, *level, custom->text);
            }
            return true;
        case RatioImage:
            // The same two rules are tested in iValidateActions; a false return here makes
            // iWriteActions give up with 0.
            if (!ratio_channels_ok(d)) {
                WMConfirmError("Ratio Imaging is only\nvalid if 2 channels are selected");
                return false;
            }
            if (!ratio_planes_ok(d)) {
                WMConfirmError("Ratio Imaging is only\navailable for 2-D experiments");
                return false;
            }
            vWriteIndentedLine(file, *level, "LOGNOTE_CUR_PT Action Note: Ratioing channels\n");
            vWriteIndentedLine(file, *level, "SHOW_RATIO\n");
            return true;
        case CellTrack:
            vWriteIndentedLine(file, *level, "LOGNOTE_CUR_PT Action Note: Performing Cell Track\n");
            vWriteIndentedLine(file, *level, "DO_CELL_TRACK\n");
            return true;
        case Steadyline: {
            const auto* hold = static_cast<const SteadylineAction*>(action.options);
            vWriteIndentedLine(
                file, *level,
                "LOGNOTE_CUR_PT Action Note: Performing Steadyline for focus maintenance\n");
            // The focus command is written after the move to the middle, so the order of these
            // lines sets where the hold takes place.
            vWriteMoveToMiddle(file, level);
            // The row's own threshold and iterations win; the design's values fill in only when
            // the row has no record.
            vWriteIndentedLine(file, *level, "SLFOCUS Maintain,%.3f,%d\n",
                               hold ? hold->threshold : d.fSteadylineThreshold,
                               hold ? hold->iterations : d.iSteadylineIterations);
            // The return to the sectioning start is left out for fast acquisition, XZ scans and
            // designs with Autofocus on.
            if (!d.iFastAcquisition && !d.iZXIScan && !d.iAutofocus)
                vWriteMoveToSectioningStart(file, level);
            return true;
        }
        case TriggerTTL:
            if (const auto* ttl = static_cast<const TriggerTTLAction*>(action.options)) {
                vWriteIndentedLine(
                    file, *level,
                    "LOGNOTE_CUR_PT Action Note: Triggering TTL channel %d for %d milliseconds\n",
                    ttl->channel, ttl->duration_ms);
                vWriteIndentedLine(file, *level, "TTL %d,%s,%d\n", ttl->channel,
                                   ttl->on ? "On" : "Off", ttl->duration_ms);
            }
            return true;
        case LaserEvent: {
            const auto* event = static_cast<const LaserEventAction*>(action.options);
            if (!event) return true;
            float move = 0.0f, backlash = 0.0f;
            const char* label = "";
            // Turns the chosen focus point into a move and a backlash, both of which go into the
            // event command below.
            vComputeReferenceMove(event->focus_point, &move, &backlash, &label);
            vWriteIndentedLine(file, *level, "# Request a Laser event (%s)\n", label);
            if (system->laser_module_type3())
                vWriteIndentedLine(
                    file, *level,
                    "LOGNOTE_CUR_PT Note: Performing Laser Event (Laser %.0f nm, Duration %.3f "
                    "sec, "
                    "Number of Events %d)\n",
                    system->laser_wavelength(event->laser), event->duration,
                    event->number_of_events);
            else
                vWriteIndentedLine(
                    file, *level,
                    "LOGNOTE_CUR_PT Note: Performing Laser Event (Duration %.3f sec, Number of "
                    "Events "
                    "%d)\n",
                    event->duration, event->number_of_events);
            // Negating a zero float gives minus zero, which would print as "-0.000". With a move
            // of 2.5 the command carries 2.500 and -2.500, out and back.
            const float back = move == 0.0f ? 0.0f : -move;
            // Laser and event set count from 0 in the record and from 1 in the macro, so laser 0
            // is written as 1.
            vWriteIndentedLine(file, *level, "KBW_EVENT %d,%.6f,%d,%d,%d,%.3f,%.3f,%.3f\n",
                               event->laser + 1, event->duration, event->pattern,
                               event->event_set + 1, event->number_of_events, backlash, move, back);
            return true;
        }
        case Autofocus: {
            vWriteIndentedLine(file, *level, "LOGNOTE_CUR_PT Action Note: Performing Autofocus\n");
            // With Steadyline on and a start away from the middle, the move to the sectioning
            // start has to precede the move to the middle.
            if (d.iSteadyline && start != DESIGN_Z_MIDDLE) vWriteMoveToSectioningStart(file, level);
            vWriteMoveToMiddle(file, level);
            fputc('\n', file);
            write_autofocus_command(file, *level, action);
            // Written only for visited points outside a plate scan, and only when the design has
            // at least one point.
            if (point_visiting && !d.iPlateScan && d.iNumVisitPoints > 0)
                vWriteIndentedLine(file, *level, "REPLACEPOINT\n");
            // Chooses the way back. Fast or XZ designs return only from a start away from the
            // middle, and then only with Steadyline, or with fast acquisition plus Z sectioning.
            // Other designs without Steadyline always move to the sectioning start. With
            // Steadyline they return to the initial point, unless the start is the middle: then
            // nothing is written.
            if (d.iFastAcquisition || d.iZXIScan) {
                if (start != DESIGN_Z_MIDDLE &&
                    (d.iSteadyline || (d.iFastAcquisition && d.iZSectioning)))
                    vWriteReturnToInitialPoint(file, level);
            } else if (!d.iSteadyline) {
                vWriteMoveToSectioningStart(file, level);
            } else if (start != DESIGN_Z_MIDDLE) {
                vWriteReturnToInitialPoint(file, level);
            }
            return true;
        }
        // Types with no case, including the -1 of an invalid menu position, write no commands and
        // count as success.
        default:
            return true;
    }
}

}  // namespace

extern "C" {

int iBuildActionMenu(void) {
    const DesignSystem* system = psGetDesignSystem();
    const bool lasers = system->has_lasers() != 0;
    const bool steadyline = system->steadyline_present() != 0;
    menu_count = 0;
    // Skipping absent hardware shifts the later positions: Autofocus is choice 2 with lasers and
    // Steadyline, but choice 0 with neither. A stored choice therefore has meaning only against
    // the menu it was made with.
    for (const MenuEntry& entry : kAllKinds) {
        if (entry.type == LaserEvent && !lasers) continue;
        if (entry.type == Steadyline && !steadyline) continue;
        menu_names[menu_count] = entry.name;
        menu_codes[menu_count] = entry.type;
        ++menu_count;
    }
    menu_built = true;
    return menu_count;
}

// Drops the cached menu; the next lookup through ensure_menu builds it again from the current
// design system.
void vResetActionMenuForTests(void) {
    menu_count = 0;
    menu_built = false;
}

int iGetActionMenuCount(void) {
    ensure_menu();
    return menu_count;
}

// The returned array belongs to this module and is refilled in place by a rebuild. Read only as
// many names as iGetActionMenuCount reports.
const char* const* pcGetActionMenuNames(void) {
    ensure_menu();
    return menu_names;
}

// Any position outside the current menu gives -1, which callers treat as a row without a known
// type.
int iActionTypeForChoice(int choice) {
    ensure_menu();
    if (choice < 0 || choice >= menu_count) return -1;
    return menu_codes[choice];
}

// A kind left out of the menu for lack of hardware has no position and gives -1.
int iActionChoiceForType(int type) {
    ensure_menu();
    for (int i = 0; i < menu_count; ++i)
        if (menu_codes[i] == type) return i;
    return -1;
}

// Searches the full table and not the built menu, so a kind hidden on this system still has a name
// for messages.
const char* cActionTypeName(int type) {
    for (const MenuEntry& entry : kAllKinds)
        if (entry.type == type) return entry.name;
    return "";
}

int iGetActionType(const ExperimentAction* action) {
    return action ? iActionTypeForChoice(action->type_choice) : -1;
}

void vFreeActionOptions(ExperimentAction* action) {
    if (!action) return;
    // A dialog still editing the record goes first.
    if (action->options) vCloseActionDialogOf(action);
    free(action->options);
    // Null is what the writers test for a missing record, and it makes a second call do nothing.
    action->options = nullptr;
}

void vCreateActionOptions(ExperimentAction* action, int defaults) {
    if (!action) return;
    // Runs before the type is looked at, since the old record may belong to a different type and
    // free needs only the pointer.
    vFreeActionOptions(action);
    const DesignSystem* system = psGetDesignSystem();
    const bool chosen = defaults == ACTION_DEFAULTS_TYPE_CHOSEN;
    StandardDesign& d = design();
    switch (iGetActionType(action)) {
        case LaserEvent:
            action->options = laser_event_defaults();
            break;
        case Autofocus:
            action->options = autofocus_defaults();
            break;
        case Wait: {
            auto* wait = new_record<WaitAction>();
            // A wait picked from the menu starts at 1 second; one made by adding a row starts at
            // 0.
            wait->seconds = chosen ? 1 : 0;
            action->options = wait;
            break;
        }
        case ChangeTimeLapse:
            action->options = new_record<ChangeTimeLapseAction>();
            // Moved to after imaging only when the user picks the type, so adding a row leaves its
            // timing as stored.
            if (chosen) action->when = AfterImaging;
            break;
        case LogNote: {
            auto* note = new_record<LogNoteAction>();
            note->use_run_note = 1;
            action->options = note;
            break;
        }
        case Custom:
            action->options = new_record<CustomAction>();
            break;
        case RatioImage: {
            auto* ratio = new_record<RatioImageAction>();
            ratio->channel1_numerator = 1;
            ratio->background1 = ratio->background2 =
                static_cast<float>(system->intensity_offset());
            action->options = ratio;
            if (chosen) {
                snprintf(action->time_condition, sizeof action->time_condition, "all");
                action->when = AfterImaging;
            }
            break;
        }
        case CellTrack:
            // Cell tracking keeps its settings in the design and the row's options stay null. A
            // negative channel or threshold marks them as unset; values already present are not
            // overwritten.
            if (chosen && (d.iCellTrackChannel < 0 || d.fCellTrackThreshold < 0.0f)) {
                d.iCellTrackMethod = system->cell_tracking_method();
                d.iCellTrackChannel = system->cell_tracking_channel();
                d.fCellTrackThreshold = system->cell_tracking_min_move();
            }
            break;
        case Steadyline: {
            auto* hold = new_record<SteadylineAction>();
            // These are copies, so later changes to the design's Steadyline values do not reach
            // this row.
            hold->threshold = d.fSteadylineThreshold;
            hold->iterations = d.iSteadylineIterations;
            action->options = hold;
            break;
        }
        case TriggerTTL: {
            auto* ttl = new_record<TriggerTTLAction>();
            ttl->channel = 1;
            ttl->on = 1;
            ttl->duration_ms = 1;
            action->options = ttl;
            break;
        }
        default:  // Pause and unknown choices have no options
            break;
    }
}

void vClearExperimentActions(void) {
    for (ExperimentAction& action : design().sActions) {
        // The record has to go first: the assignment below overwrites the pointer, and the memory
        // could no longer be freed.
        vFreeActionOptions(&action);
        action = ExperimentAction{};
    }
}

// Returns null outside the table, which lets callers ask for row + 1 on the last row and simply
// test the result.
ExperimentAction* psGetExperimentAction(int row) {
    if (row < 0 || row >= MAX_EXPERIMENT_ACTIONS) return nullptr;
    return &design().sActions[row];
}

int iCountActiveActions(void) {
    int count = 0;
    for (const ExperimentAction& action : design().sActions) count += action.active ? 1 : 0;
    return count;
}

// Inactive rows are passed over even if they still hold a type and a record.
int iHasActiveActionOfType(int type) {
    for (const ExperimentAction& action : design().sActions)
        if (action.active && iGetActionType(&action) == type) return 1;
    return 0;
}

// The view is copied, so the caller's structure need not outlive the call. Null detaches the form,
// after which row updates do nothing.
void vSetActionRowView(const ActionRowView* view) {
    row_view = view ? *view : ActionRowView{};
}

// Keeps the active rows an unbroken run from row 0. Adding row 1 turns its button to minus, offers
// a plus on row 2 and greys the minus of row 0; removing row 1 reverses all three.
void vToggleActionRow(int row) {
    ExperimentAction* action = psGetExperimentAction(row);
    if (!action) return;
    StandardDesign& d = design();
    ExperimentAction* next = psGetExperimentAction(row + 1);
    if (!action->active) {
        // Rows are added in order: only the row after the last active one.
        if (row > 0 && !d.sActions[row - 1].active) return;
        // One time point makes no time-lapse. The row stays inactive, and the refresh lets the
        // form show that.
        if (d.iTimePoints < 2) {
            WMShowWarning("Actions are only valid for Time-lapse experiments");
            refresh_form();
            return;
        }
        action->active = 1;
        set_button(row, " - ", 1, 1, 0);
        show_row(row, 1);
        if (next) set_button(row + 1, "+", 1, 1, 1);
        // Only the last active row may be removed, so the one before it loses the use of its
        // button.
        if (row > 0) set_button(row - 1, " - ", 1, 0, 0);
        // Builds the record for whatever type the row last had, with the milder defaults that
        // leave its timing untouched.
        vCreateActionOptions(action, ACTION_DEFAULTS_ROW_ADDED);
    } else {
        if (next && next->active) return;  // only the last row can be removed
        // The record is kept on removal. Adding the row again replaces it, and
        // vClearExperimentActions frees it otherwise.
        action->active = 0;
        show_row(row, 0);
        if (next) set_button(row + 1, "+", 0, 1, 0);
        if (row > 0) set_button(row - 1, " - ", 1, 1, 0);
        set_button(row, "+", 1, 1, 0);
    }
    refresh_form();
}

void vToggleActionRow_cb(void* client) {
    // The rows cannot be changed while a macro runs. The client pointer carries the row number
    // itself, not an address.
    if (iGetMacroRunning()) return;
    vToggleActionRow(static_cast<int>(reinterpret_cast<intptr_t>(client)));
    vSetDesignModified(1);
}

void vActionTypeChanged(int row) {
    ExperimentAction* action = psGetExperimentAction(row);
    if (!action) return;
    const StandardDesign& d = design();
    vCreateActionOptions(action, ACTION_DEFAULTS_TYPE_CHOSEN);
    const int type = iGetActionType(action);
    if (type == RatioImage) {
        // Creating the record may have changed the row's timing and time points, so the shown row
        // is redrawn before any warning.
        update_row(row);
        // Only a warning at this stage, as the user may still change the channels;
        // iValidateActions refuses the save if the conflict remains.
        if (enabled_channels(d) != 2 && !d.iMultiplexed)
            WMShowWarning("Ratio Imaging is only\nvalid if 2 channels are selected");
        if (!ratio_planes_ok(d))
            WMShowWarning("Ratio Imaging is only\navailable for 2-D experiments");
    } else if (type == ChangeTimeLapse) {
        update_row(row);
    }
    vSetDesignModified(1);
}

void vActionTypeChanged_cb(void* client) {
    vActionTypeChanged(static_cast<int>(reinterpret_cast<intptr_t>(client)));
}

void vActionWhenChanged(int row) {
    ExperimentAction* action = psGetExperimentAction(row);
    if (!action) return;
    // An inactive row keeps its setting without a message; it is corrected when its kind is
    // validated as active.
    if (action->active && action->when == BeforeImaging) {
        const int type = iGetActionType(action);
        if (type == RatioImage)
            move_after_imaging(
                *action,
                "Ratio Imaging Action must occur AFTER imaging.\nThe setting has been changed.");
        else if (type == ChangeTimeLapse)
            move_after_imaging(*action,
                               "The Change Time-lapse Action must occur AFTER imaging.\nThe "
                               "setting has been changed.");
    }
    update_row(row);
    vSetDesignModified(1);
}

void vActionWhenChanged_cb(void* client) {
    const int row = static_cast<int>(reinterpret_cast<intptr_t>(client));
    vActionWhenChanged(row);
    const ExperimentAction* action = psGetExperimentAction(row);
    // The timing is read again after the call above, which may have altered it, and the period is
    // asked for only when it applies.
    if (action && action->active && action->when == DuringTimeLapse) vShowActionPeriodicity(row);
}

// Stops at the first row that fails. Rows checked before it may already have been moved to after
// imaging, and that change stays.
int iValidateActions(void) {
    StandardDesign& d = design();
    for (ExperimentAction& action : d.sActions) {
        if (!action.active) continue;
        // Placed after the test for an active row, so a design without actions may have a single
        // time point.
        if (d.iTimePoints < 2) {
            WMShowWarning("Actions can only be used in time-lapse experiments.");
            return 0;
        }
        if (blank_text(action.time_condition)) {
            WMShowWarning("You must provide a Time Points\nspecification for each action.");
            return 0;
        }
        if (!time_condition_valid(action.time_condition, d.iTimePoints)) {
            WMShowWarning("Action Time Points specification \"%s\" is invalid.\n\n%s",
                          action.time_condition, gcActionConditionHelp);
            return 0;
        }
        // A blank point condition means no restriction by point and skips the check.
        if (!blank_text(action.point_condition) &&
            !point_condition_valid(action.point_condition, d.cVisitList)) {
            WMShowWarning(
                "Action Visited Point specification \"%s\" is not found\nin the points requested "
                "for "
                "this experiment: \"%s\".\n\n%s",
                action.point_condition, d.cVisitList, gcActionConditionHelp);
            return 0;
        }
        const int type = iGetActionType(&action);
        if (type == RatioImage) {
            if (!ratio_channels_ok(d)) {
                WMConfirmError(
                    "Ratio Imaging is only\nvalid if 2 channels are selected.\nExperiment not "
                    "saved.");
                return 0;
            }
            if (!ratio_planes_ok(d)) {
                WMConfirmError(
                    "Ratio Imaging is only\navailable for 2-D experiments.\nExperiment not saved.");
                return 0;
            }
            move_after_imaging(
                action,
                "Ratio Imaging Action must occur AFTER imaging.\nThe setting has been changed.");
        } else if (type == ChangeTimeLapse) {
            move_after_imaging(action,
                               "Change Time-lapse Action must occur AFTER imaging.\nThe setting "
                               "has been changed.");
        } else if (type == LaserEvent && action.options) {
            const DesignSystem* system = psGetDesignSystem();
            const auto* event = static_cast<const LaserEventAction*>(action.options);
            // Without a type 3 module the event relies on the active laser, so a different one
            // needs the user's consent. Both numbers compared count from 0, while the message adds
            // 1.
            if (!system->laser_module_type3() && event->laser != system->active_laser()) {
                if (!WMConfirm(
                        "Requested laser number (%d) is not\nthe currently active laser. If you\n"
                        "continue, you will need to activate\nlaser %d before running the "
                        "experiment.\n\nDo you want to continue?",
                        event->laser + 1, event->laser + 1))
                    return 0;
            }
        }
    }
    return 1;
}

// Writes the rows of one timing, so it is called once per value of `when`. Having nothing to write
// is a success: without a time-lapse, or with a plate scan, it returns 1 at once. A return of 0
// can leave opened blocks in the file; only the level is put back.
int iWriteActions(FILE* file, int* level, int when, int time_lapse, int point_visiting) {
    StandardDesign& d = design();
    if (!time_lapse || d.iPlateScan) return 1;
    for (const ExperimentAction& action : d.sActions) {
        if (!action.active || action.when != when) continue;
        const int type = iGetActionType(&action);
        // A fast time-lapse cannot pause for actions, so the first active row with this timing
        // ends the save.
        if (d.iFastTimeLapse) {
            if (type != RatioImage)
                WMConfirmError(
                    "The  \"%s\"  Action cannot be used\nwith Fast Acquisition Time-lapse < %.1f "
                    "seconds.\nThe experiment cannot be saved with this Action.\nEither remove the "
                    "Action or change how the time-\nlapse is being done.\n\n(Fast Acquisition "
                    "imaging is optimized for speed\nand consistency and therefore cannot be "
                    "interrupted\nto perform Actions.   To perform time-lapse\nimaging with "
                    "Actions "
                    "at maximum speed, disable\nFast Acquisition and use a short time-lapse "
                    "interval.)",
                    cActionTypeName(type), EXP_FAST_TLAPSE_SECONDS);
            return 0;
        }
        // Blocks opened below raise the level by up to three, and each refusal restores it from
        // here.
        const int entry_level = *level;
        const bool by_point = !blank_text(action.point_condition);
        fputc('\n', file);
        vWriteIndentedLine(file, *level,
                           "# Conditional Processing Actions (T=Time Point, P=Visited Point)\n");
        // Blocks nest in a fixed order: IF T, then IF P when points are named, then EACH for
        // periodic rows. With T=1-5, P=2 and a period of 10 the body stands three levels deep
        // between "EACH 10.000" and "ENDEACH", followed by two ENDIF lines.
        vWriteIndentedLine(file, *level, "IF T=%s\n", action.time_condition);
        ++*level;
        if (by_point) {
            if (!point_visiting) {
                WMShowWarning(
                    "A Point Visit dependent action has\nbeen specified, but Point Visiting\n"
                    "has been disabled.\n\nEither re-specify the actions so they\ndon't "
                    "reference Visited Points, or\nenable Point Visiting.");
                *level = entry_level;
                return 0;
            }
            vWriteIndentedLine(file, *level,
                               "# For internal point visit loop in Periodic Processing\n");
            vWriteIndentedLine(file, *level, "IF P=%s\n", action.point_condition);
            ++*level;
        }
        if (action.when == DuringTimeLapse) {
            vWriteIndentedLine(file, *level,
                               "# Periodic processing of commands during timelapse wait\n");
            vWriteIndentedLine(file, *level, "EACH %.3f\n", action.period);
            ++*level;
        }
        if (!write_body(file, level, action, type, point_visiting)) {
            *level = entry_level;
            return 0;
        }
        // Closing runs in the reverse order of opening and repeats the same conditions, so a new
        // block needs a change at both ends. The level drops before each closing line to align it
        // with its opener.
        if (action.when == DuringTimeLapse) {
            --*level;
            vWriteIndentedLine(file, *level, "ENDEACH\n");
        }
        if (by_point) {
            --*level;
            vWriteIndentedLine(file, *level, "ENDIF\n");
        }
        --*level;
        vWriteIndentedLine(file, *level, "ENDIF\n\n");
    }
    return 1;
}

void vAutofocusSettingsChanged(void) {
    const StandardDesign& d = design();
    if (iGetExperimentType() != kExperimentStandard) return;
    // The settings affect a Standard design only if it focuses by its own switch or by an active
    // Autofocus row; otherwise it is not marked as modified.
    if (d.iAutofocus || iHasActiveActionOfType(Autofocus)) vSetDesignModified(1);
}

}  // extern "C"
