// The option dialogs of the Standard designer's action rows: one per action
// type, the custom action's command list and usage help, the help on
// conditions and the Action Periodicity dialog.

#include <errno.h>
#include <float.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Xm/Text.h>
#include <Xm/Xm.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/ccd_record.h"
#include "core/keywords.h"
#include "designer_dialogs_internal.hpp"
#include "experiment/design_fragments.h"
#include "experiment/experiment_actions.h"
#include "experiment/experiment_dialog.h"
#include "experiment/standard_design.h"
#include "focus/focus.h"
#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "imwin/session.h"
#include "kinetics/pk_design.h"
#include "kinetics/pk_designer.h"
#include "macro/macro_editor.h"

using namespace designer_dialogs;

namespace {

StandardDesign& design() {
    return gsStandardDesign;
}

// Fields, menus and toggles report an edit through one of two callback shapes. This one serves
// integer and text fields, option menus and toggles, while modified_float serves the float fields.
// Both only mark the design as modified, because the widgets are bound to the action's record
// itself.
void modified(void*) {
    vSetDesignModified(1);
}
void modified_float(void*, float*) {
    vSetDesignModified(1);
}

// Returns the action's option record as a T, allocating it on first use. The memory is zeroed and
// no constructor runs, so T must be meaningful with all bytes zero. `created` is set before the
// allocation, so a caller knows when to fill in defaults that are not zero. The cast is unchecked:
// the action's type must already match T.
template <class T>
T* record_of(ExperimentAction& action, bool* created) {
    *created = action.options == nullptr;
    if (!action.options) action.options = calloc(1, sizeof(T));
    return static_cast<T*>(action.options);
}

// The one open action options dialog.
struct ActionDialog {
    Widget form = nullptr;
    // Index for psGetExperimentAction. Callbacks look the action up again from it instead of
    // keeping a pointer to the action.
    int row = -1;
    // Action type the dialog was built for. Callbacks compare it before they cast the untyped
    // options record, so a callback that does not belong to the open dialog does nothing.
    int type = -1;
    Widget table = nullptr;       // the autofocus parameters
    Widget note_label = nullptr;  // the log note's label
    // The laser dialog's event, which its laser event form edits, and the
    // Flashtrace designer's current event while the dialog is open.
    PKEvent* laser_event = nullptr;
    PKEvent* designer_event = nullptr;
};
ActionDialog g_action;

// The action's laser event as the laser event form shows it.
PKEvent* laser_event_for(const LaserEventAction& action) {
    PKEvent* e = psNewPKEvent(1);
    if (!e) return nullptr;
    e->laser = action.laser;
    e->duration = action.duration;
    e->pattern = action.pattern;
    snprintf(e->patternText, sizeof e->patternText, "%s",
             action.pattern == 1 ? "Use Bleach Event Specification" : "Use Current Center Point");
    e->activeSet = action.event_set;
    e->numEvents = action.number_of_events;
    e->motion = action.motion;
    // The focus point travels one way only. The dialog's own menu edits it directly in the action,
    // so take_laser_event does not copy it back.
    e->laserFocusPoint = action.focus_point;
    e->formInstance = -1;
    return e;
}

// The form's values back into the action; the design is modified when one
// changed.
void take_laser_event(const PKEvent& e, LaserEventAction& action) {
    // The old values are kept because the action is overwritten field by field before the
    // comparison at the end decides whether the design counts as modified.
    const LaserEventAction before = action;
    // The short name is the wavelength rounded to a whole number, so 487.6 gives "488". It is
    // rewritten only when another laser was chosen, which keeps the stored name otherwise.
    if (action.laser != e.laser) {
        action.laser = e.laser;
        snprintf(action.short_name, sizeof action.short_name, "%.0f",
                 psGetDesignSystem()->laser_wavelength(e.laser));
    }
    action.duration = e.duration;
    action.pattern = e.pattern;
    action.event_set = e.activeSet;
    action.number_of_events = e.numEvents;
    action.motion = e.motion;
    if (before.laser != action.laser || before.duration != action.duration ||
        before.pattern != action.pattern || before.event_set != action.event_set ||
        before.number_of_events != action.number_of_events || before.motion != action.motion)
        vSetDesignModified(1);
}

// Ends the laser dialog's event: its values reach the action, the form
// instance is given back and the designer's current event returns. The
// event is freed once its form's widgets are gone.
PKEvent* finish_laser_event() {
    PKEvent* e = g_action.laser_event;
    if (!e) return nullptr;
    ExperimentAction* action = psGetExperimentAction(g_action.row);
    // The row is checked again before the cast, since its record may no longer be that of a laser
    // event. In that case the edited values are dropped, but the form and the designer's event are
    // still put in order below.
    if (action && action->options && iGetActionType(action) == LaserEvent)
        take_laser_event(*e, *static_cast<LaserEventAction*>(action->options));
    vReleaseLaserEventSettingsForm(e);
    // A shape half-drawn in the dialog is of the dialog's event.
    vPKFinishPendingDrawing(g_action.designer_event);
    psPKDesign()->event = g_action.designer_event;
    g_action.laser_event = nullptr;
    g_action.designer_event = nullptr;
    return e;
}

// Takes down the whole window of a dialog, not just its form: destroying the shell destroys the
// widgets inside it. A null form is accepted, so callers need not check whether a dialog was open.
void destroy_dialog(Widget form) {
    if (!form) return;
    Widget shell = WMdialogshellparent(form);
    if (!shell) shell = WMshellparent(form);
    WMAbandonDialog(form);
    if (shell) XtDestroyWidget(shell);
}

// Clears the registered widgets of the action dialogs, so that control() does not hand out a
// widget that has been destroyed. A dialog that registers another control with keep() needs it in
// this list too.
void forget_action_controls() {
    for (Control c :
         {Control::kActionDialog, Control::kActionMenu, Control::kActionChannelMenu,
          Control::kActionToggle, Control::kActionField, Control::kActionField2,
          Control::kActionTextField, Control::kCustomHelpText, Control::kCustomCommandText,
          Control::kCustomCommandList, Control::kCustomUseButton})
        keep(c, nullptr);
}

// The order matters. The laser event is finished first because that needs g_action; the form is
// copied before g_action is reset; and the state and controls are cleared before the widgets go,
// so a callback fired during the teardown finds no matching action or widget and returns. free()
// accepts the null that the other dialog types yield.
void close_action_dialog() {
    PKEvent* laser_event = finish_laser_event();
    Widget form = g_action.form;
    g_action = ActionDialog{};
    forget_action_controls();
    destroy_dialog(form);
    free(laser_event);
}

// Starts a new dialog after closing any earlier one, since g_action can describe only one. Returns
// null when the dialog box could not be made; callers then stop before adding fields.
Widget open_action_dialog(const char* title, int row, int type) {
    close_action_dialog();
    g_action.form = keep(Control::kActionDialog, WMInitDialogBox(title, 0));
    g_action.row = row;
    g_action.type = type;
    return g_action.form;
}

// Common lower part of the simple dialogs: separator, Done, optional Help, then display. Call it
// after the last field has been added, with g_action.form set by open_action_dialog. The laser
// dialog passes its own `done` because closing it also has to end the shape editing.
void finish_action_dialog(const char* help_topic, WMCallback done = vCloseActionDialog_cb) {
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    WMAddDoneButton("Done", done, nullptr, 0, 0);
    if (help_topic) WMAddHelpButton(help_topic);
    WMDisplayDialogBox(g_action.form, 1);
}

// Excitation filter names for the autofocus channel menu; *count is 0 on a
// system without excitation filters, whose menu is one empty entry.
char** filter_names(int* count) {
    // Static, because the returned array is used after this function has returned.
    static char* none[] = {const_cast<char*>("")};
    if (ccdstruct && ccdstruct->nexfilter > 0 && ccdstruct->exfiltername) {
        *count = ccdstruct->nexfilter;
        return ccdstruct->exfiltername;
    }
    *count = 0;
    return none;
}

// The autofocus channel as an index into the `filters` excitation filters;
// 0 when there are none.
int autofocus_channel(int filter, int filters) {
    // The test for zero filters is required: std::clamp with an upper bound of -1 below the lower
    // bound 0 is undefined. With 5 filters, a stored 7 becomes 4 and a stored -1 becomes 0.
    return filters > 0 ? std::clamp(filter, 0, filters - 1) : 0;
}

// ---- dialogs by type ----

void show_laser(ExperimentAction& action, int row) {
    // Checked before the options are created, so a refused request leaves the row without a new
    // record.
    if (!psGetDesignSystem()->has_lasers()) {
        WMShowWarning("This system is not equipped with a Laser module");
        return;
    }
    if (!action.options) vCreateActionOptions(&action, ACTION_DEFAULTS_ROW_ADDED);
    auto* event = static_cast<LaserEventAction*>(action.options);
    if (!event) return;
    // Opening closes an earlier dialog, and a laser dialog on this same row then writes its values
    // into this record. The event form must therefore be filled from the record after this call,
    // not before.
    if (!open_action_dialog("Laser Action Options", row, LaserEvent)) return;
    // The menu has three entries, so a stored value outside 0 to 2 is pulled to the nearest one: 5
    // becomes 2.
    event->focus_point = std::clamp(event->focus_point, 0, 2);
    label("Laser focus point", "Choose Z position for the laser focus");
    keep(Control::kActionMenu, WMAddOptionMenu(const_cast<char**>(gcDesignZStartNames), 3,
                                               &event->focus_point, modified, nullptr, 0, 0));
    // The form edits an event of its own, current until the dialog closes;
    // what the designer's event had half-drawn is finished first.
    g_action.designer_event = psPKDesign()->event;
    g_action.laser_event = laser_event_for(*event);
    // Makes the designer's event current again, whatever building the new event did to it, so that
    // the pending drawing finished on the next line belongs to the designer's event.
    psPKDesign()->event = g_action.designer_event;
    vPKFinishPendingDrawing(g_action.laser_event);
    if (g_action.laser_event) {
        WMNewRow();
        // The form works on the separate event. Its values reach the action only when the dialog
        // closes, through finish_laser_event.
        vCreateLaserEventSettingsForm(g_action.laser_event);
    }
    // The command and the flag on the next line are undone by vCloseLaserActionDialog_cb, which is
    // why Done is bound to that callback and not to the ordinary one.
    CCDSendCommand("RESUMEPKEDITING", 1);
    vSetActionLaserDialogOpen(1);
    finish_action_dialog("K3DActionsLaserOptions", vCloseLaserActionDialog_cb);
}

// The parameter fields sit in one table, so a single call switches all of them. They can be edited
// only while automatic determination is off.
void set_autofocus_table_sensitive(const AutofocusAction& af) {
    if (g_action.table) WMSetSensitiveField(g_action.table, af.auto_determine ? 0 : 1);
}

void show_autofocus(ExperimentAction& action, int row) {
    // Remembered before the record is created, because afterwards a new record can no longer be
    // told from a stored one, and the method below depends on the difference.
    const bool created = action.options == nullptr;
    if (created) vCreateActionOptions(&action, ACTION_DEFAULTS_ROW_ADDED);
    auto* af = static_cast<AutofocusAction*>(action.options);
    if (!af) return;
    // The limits are passed by address to fields that stay on screen after this function returns,
    // so they must not be ordinary locals. The other dialogs declare theirs static for the same
    // reason.
    static float step_min = 0.0f, step_max = 100.0f, offset_min = -100.0f, offset_max = 100.0f;
    static int two = 2;
    int filters = 0;
    char** names = filter_names(&filters);
    // A negative filter means that no channel was chosen yet, and the active excitation filter is
    // taken. The next line still clamps the result, so that the menu gets an index it really has.
    if (af->filter < 0 && filters > 0) af->filter = psGetDesignSystem()->active_ex_filter();
    af->filter = autofocus_channel(af->filter, filters);
    int methods = 0, first = 0;
    const char* const* method_names = nullptr;
    vGetBrightfieldAFSettings(&methods, &method_names, &first);
    // A new record starts with "Auto"; a stored method is shown as it is.
    if (created || af->method < 0 || af->method >= methods) af->method = 0;

    if (!open_action_dialog("Autofocus Action Options", row, Autofocus)) return;
    keep(Control::kActionToggle, WMAddToggleButton("Auto-Determine Parameters", &af->auto_determine,
                                                   vAutofocusAutoDetermine_cb, nullptr, 0, 0));
    WMNewRow();
    g_action.table = WMStartTable(5, 2, 0);
    label("Channel for Autofocus");
    Widget channel =
        keep(Control::kActionChannelMenu,
             WMAddOptionMenu(names, std::max(filters, 1), &af->filter, modified, nullptr, 0, 0));
    if (filters == 0) WMSetSensitiveField(channel, 0);
    label("Contrast calculation method");
    keep(Control::kActionMenu, WMAddOptionMenu(const_cast<char**>(method_names), methods,
                                               &af->method, modified, nullptr, 0, 0));
    label(micro("Autofocus Z test step (%cm)").c_str());
    keep(Control::kActionField, WMAddFloatField(&af->step, 1, 8, 10, &step_min, &step_max, &two,
                                                modified_float, nullptr, 0, 0));
    label(micro("Maximum Z test range (%cm)").c_str());
    keep(Control::kActionField2, WMAddFloatField(&af->range, 1, 8, 10, &step_min, &step_max, &two,
                                                 modified_float, nullptr, 0, 0));
    label(micro("Post-autofocus Z offset (%cm)").c_str());
    WMAddFloatField(&af->offset, 1, 8, 10, &offset_min, &offset_max, &two, modified_float, nullptr,
                    0, 0);
    WMEndTable();
    set_autofocus_table_sensitive(*af);
    finish_action_dialog("K3DActionsAutoFocusOptions");
}

void show_wait(ExperimentAction& action, int row) {
    bool created = false;
    auto* wait = record_of<WaitAction>(action, &created);
    static int minimum = 1, maximum = 1000000;
    if (!open_action_dialog("Wait Action Options", row, Wait)) return;
    label("Wait For ");
    keep(Control::kActionField, WMAddIntField(&wait->seconds, 1, 8, 8, &minimum, &maximum, nullptr,
                                              modified, nullptr, 0, 0));
    label("Seconds");
    finish_action_dialog("K3DActionsWaitOptions");
}

void show_time_lapse(ExperimentAction& action, int row) {
    bool created = false;
    auto* change = record_of<ChangeTimeLapseAction>(action, &created);
    static float minimum = 0.0f, maximum = 1000000.0f;
    static int three = 3;
    if (!open_action_dialog("Time-lapse Action Options", row, ChangeTimeLapse)) return;
    label("New Time-lapse Value");
    keep(Control::kActionField, WMAddFloatField(&change->interval, 1, 10, 12, &minimum, &maximum,
                                                &three, modified_float, nullptr, 0, 0));
    label("seconds");
    finish_action_dialog("K3DActionsTimeLapseOptions");
}

// Keeps the note's label and its text field in step with the toggle. It runs once when the dialog
// is built and again on each change of the toggle. The typed note stays in the record while the
// run's text is used.
void set_note_sensitivity(const LogNoteAction& note) {
    const int on = note.use_run_note ? 0 : 1;
    if (g_action.note_label) WMSetSensitiveField(g_action.note_label, on);
    if (Widget w = control(Control::kActionTextField)) WMSetSensitiveField(w, on);
}

void show_log_note(ExperimentAction& action, int row) {
    bool created = false;
    auto* note = record_of<LogNoteAction>(action, &created);
    // A zeroed record would mean "use the typed note", which is still empty, so a new action
    // starts with the run's text. The default is set before the dialog opens because on the next
    // visit the record exists and `created` is false.
    if (created) note->use_run_note = 1;
    if (!open_action_dialog("Log Note Action Options", row, LogNote)) return;
    keep(Control::kActionToggle,
         WMAddToggleButton("Use text from Run Experiment dialog", &note->use_run_note,
                           vLogNoteUseRunText_cb, nullptr, 0, 0));
    WMNewRow();
    label("             - or -");
    WMNewRow();
    g_action.note_label = label("Put this note in the log:");
    WMNewRow();
    keep(Control::kActionTextField,
         WMAddCharField(note->note, ACTION_TEXT_SIZE, 50, modified, nullptr, 0, 0));
    set_note_sensitivity(*note);
    finish_action_dialog("K3DActionsNoteOptions");
}

void show_ratio(ExperimentAction& action, int row) {
    bool created = false;
    auto* ratio = record_of<RatioImageAction>(action, &created);
    if (created) ratio->channel1_numerator = 1;
    // Backgrounds cannot be negative; FLT_MAX leaves them without a practical upper limit.
    static float minimum = 0.0f, maximum = FLT_MAX;
    static int three = 3;
    if (!open_action_dialog("Ratio Image Action Options", row, RatioImage)) return;
    keep(Control::kActionToggle,
         WMAddToggleButton("Use Channel 1 As Numerator", &ratio->channel1_numerator, modified,
                           nullptr, 0, 0));
    WMNewRow();
    WMStartTable(2, 2, 0);
    label("Channel 1 Background");
    keep(Control::kActionField, WMAddFloatField(&ratio->background1, 1, 10, 14, &minimum, &maximum,
                                                &three, modified_float, nullptr, 0, 0));
    label("Channel 2 Background");
    keep(Control::kActionField2, WMAddFloatField(&ratio->background2, 1, 10, 14, &minimum, &maximum,
                                                 &three, modified_float, nullptr, 0, 0));
    WMEndTable();
    finish_action_dialog("K3DActionsRatioImageOptions");
}

void show_steadyline(ExperimentAction& action, int row) {
    bool created = false;
    auto* hold = record_of<SteadylineAction>(action, &created);
    // The ranges, 0.01 to 2 microns and 1 to 10 iterations, are those the design record gives for
    // its own Steadyline settings.
    static float threshold_min = 0.01f, threshold_max = 2.0f;
    static int iterations_min = 1, iterations_max = 10, three = 3;
    if (!open_action_dialog("Steadyline Action Options", row, Steadyline)) return;
    WMStartTable(2, 2, 0);
    label(micro("Move Threshold (%cm)").c_str(),
          "Maximum measured focus error before\na corrective move is made");
    // Both fields mark the design modified, so that their edits are saved.
    keep(Control::kActionField,
         WMAddFloatField(&hold->threshold, 1, 8, 10, &threshold_min, &threshold_max, &three,
                         modified_float, nullptr, 0, 0));
    label("Maximum Iterations", "Maximum measure/move sequences\nallowed to reach Move Threshold");
    keep(Control::kActionField2, WMAddIntField(&hold->iterations, 1, 4, 4, &iterations_min,
                                               &iterations_max, nullptr, modified, nullptr, 0, 0));
    WMEndTable();
    finish_action_dialog("K3DActionsSteadylineOptions");
}

void show_ttl(ExperimentAction& action, int row) {
    bool created = false;
    auto* ttl = record_of<TriggerTTLAction>(action, &created);
    // Channels are counted from 1, so the zero of a fresh record would lie outside the field's
    // range.
    if (created) ttl->channel = 1;
    static int channel_min = 1, channel_max = 14, duration_min = 1, duration_max = 10000;
    if (!open_action_dialog("TTL Action Options", row, TriggerTTL)) return;
    WMStartTable(2, 2, 0);
    label("TTL Channel");
    keep(Control::kActionField, WMAddIntField(&ttl->channel, 1, 4, 4, &channel_min, &channel_max,
                                              nullptr, modified, nullptr, 0, 0));
    label("Pulse Duration (msec)");
    keep(Control::kActionField2, WMAddIntField(&ttl->duration_ms, 1, 8, 8, &duration_min,
                                               &duration_max, nullptr, modified, nullptr, 0, 0));
    WMEndTable();
    finish_action_dialog("K3DActionsTTLOptions");
}

// ---- custom action ----

std::vector<std::string>& command_list() {
    static std::vector<std::string> commands;
    return commands;
}
std::vector<char*>& command_pointers() {
    static std::vector<char*> pointers;
    return pointers;
}

// The command-help file, read once.
struct CommandHelp {
    bool tried = false;
    bool readable = false;
    std::string text;
};
CommandHelp g_help;

// Reads a whole file and returns false with errno set when it cannot be used. The caller prints
// that errno, so a directory or device, for which stat itself succeeds, gets EINVAL here.
bool read_regular_file(const char* path, std::string* text) {
    struct stat st {};
    if (stat(path, &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    text->assign(size_t(st.st_size), '\0');
    // The text is cut to the bytes really read, so a file that became shorter after stat leaves no
    // zero bytes at the end. An empty file counts as success.
    text->resize(fread(text->data(), 1, text->size(), f));
    fclose(f);
    return true;
}

void load_command_help() {
    g_help.tried = true;
    char base[1024] = "";
    IWRetBaseDirectory(base);
    char path[1200];
    snprintf(path, sizeof path, "%s/help/K3DMacroDescriptions", base);
    // Falls back to the working directory when the installed file cannot be read. `path` is
    // overwritten, so the messages below name the last place tried.
    if (access(path, R_OK) != 0) snprintf(path, sizeof path, "./K3DMacroDescriptions");
    g_help.readable = read_regular_file(path, &g_help.text);
    if (!g_help.readable) {
        // perror comes before the message box, whose own calls could change errno.
        perror(path);
        WMConfirmError("Can't read file:\n%s", path);
        g_help.text.clear();
    }
}

// Returns the record behind the open custom dialog, or null when another type of dialog, or none,
// is open. The type test is what makes the cast valid.
CustomAction* custom_record() {
    ExperimentAction* action = psGetExperimentAction(g_action.row);
    if (!action || g_action.type != Custom) return nullptr;
    return static_cast<CustomAction*>(action->options);
}

// Stores the text widget's contents in the action; typing and the Use button both end here. Text
// beyond the record's buffer is cut off by snprintf. XmTextGetString returns a copy that must be
// released with XtFree.
void copy_custom_text() {
    CustomAction* custom = custom_record();
    Widget text = control(Control::kCustomCommandText);
    if (!custom || !text) return;
    char* value = XmTextGetString(text);
    snprintf(custom->text, sizeof custom->text, "%s", value ? value : "");
    XtFree(value);
    vSetDesignModified(1);
}

void text_changed(Widget, XtPointer, XtPointer) {
    vCustomActionTextChanged_cb(nullptr);
}

Widget add_scrolled_text(const char* name, const char* text, int columns, int rows, bool editable) {
    // The window size is estimated from the text size: 45 columns by 5 rows gives 45 x 8 + 30 =
    // 390 by 5 x 18 + 20 = 110 pixels.
    Widget holder = WMStartScrolledWindow(columns * 8 + 30, rows * 18 + 20);
    if (!holder) return nullptr;
    Arg args[6];
    int n = 0;
    XtSetArg(args[n], XmNeditMode, XmMULTI_LINE_EDIT), n++;
    // Motif declares the column and row resources as short, hence the casts.
    XtSetArg(args[n], XmNcolumns, short(columns)), n++;
    XtSetArg(args[n], XmNrows, short(rows)), n++;
    XtSetArg(args[n], XmNeditable, editable ? True : False), n++;
    XtSetArg(args[n], XmNcursorPositionVisible, editable ? True : False), n++;
    Widget w = WMAddCustom(name, xmTextWidgetClass, args, Cardinal(n));
    WMEndScrolledWindow();
    if (w) XmTextSetString(w, const_cast<char*>(text));
    return w;
}

// ---- periodicity ----

struct Periodicity {
    Widget form = nullptr;
    int row = -1;
    float minutes = 0;
    float seconds = 0;
};
Periodicity g_period;

// The design's interval in seconds, from hours, minutes, seconds and milliseconds: 0, 1, 30 and
// 500 give 90.5.
double time_lapse_interval() {
    const StandardDesign& d = design();
    return d.iInterval[0] * 3600.0 + d.iInterval[1] * 60.0 + d.iInterval[2] +
           d.iInterval[3] * 0.001;
}

}  // namespace

namespace designer_dialogs {

// Fills the command list on first use; while the list is still empty, each call tries again.
const std::vector<std::string>& custom_commands() {
    std::vector<std::string>& commands = command_list();
    if (commands.empty()) {
        commands = macro_editor::command_names();
        command_pointers().clear();
        // Pointers are taken only after the vector is complete, because adding strings later could
        // move them and leave the pointers dangling.
        for (std::string& c : commands) command_pointers().push_back(c.data());
    }
    return commands;
}

void forget_command_help() {
    g_help = CommandHelp{};
}

}  // namespace designer_dialogs

extern "C" {

// The row number travels inside the client pointer itself; nothing is dereferenced.
void vShowActionOptions_cb(void* client) {
    vShowActionOptions(int(reinterpret_cast<intptr_t>(client)));
}

// Opens the dialog that fits the row's current action type. Pause has only a message, and cell
// tracking opens the design's shared settings, which is why no row is passed there. An unknown row
// or type does nothing.
void vShowActionOptions(int row) {
    ExperimentAction* action = psGetExperimentAction(row);
    if (!action) return;
    switch (iGetActionType(action)) {
        case Pause:
            WMPostInfo("No options for Pause", 3);
            break;
        case LaserEvent:
            show_laser(*action, row);
            break;
        case Autofocus:
            show_autofocus(*action, row);
            break;
        case Wait:
            show_wait(*action, row);
            break;
        case ChangeTimeLapse:
            show_time_lapse(*action, row);
            break;
        case LogNote:
            show_log_note(*action, row);
            break;
        case Custom:
            vShowCustomActionDialog(row);
            break;
        case RatioImage:
            show_ratio(*action, row);
            break;
        case CellTrack:
            vShowCellTrackingOptions();
            break;
        case Steadyline:
            show_steadyline(*action, row);
            break;
        case TriggerTTL:
            show_ttl(*action, row);
            break;
        default:
            break;
    }
}

void vCloseActionDialog_cb(void*) {
    close_action_dialog();
}

// Closes the dialog only when it edits this very action, compared by address. Its fields are bound
// to the action's option record, so the dialog has to be gone before that record is released or
// replaced.
void vCloseActionDialogOf(const ExperimentAction* action) {
    if (!action || !g_action.form || psGetExperimentAction(g_action.row) != action) return;
    // A laser dialog must go through its own callback, which also clears the open flag and
    // suspends shape editing.
    if (g_action.type == LaserEvent)
        vCloseLaserActionDialog_cb(nullptr);
    else
        close_action_dialog();
}

void vCloseLaserActionDialog_cb(void*) {
    vSetActionLaserDialogOpen(0);
    CCDSendCommand("SUSPENDPKEDITING", 1);
    close_action_dialog();
}

void vAutofocusAutoDetermine_cb(void*) {
    ExperimentAction* action = psGetExperimentAction(g_action.row);
    if (!action || g_action.type != Autofocus || !action->options) return;
    auto* af = static_cast<AutofocusAction*>(action->options);
    // Switching automatic determination off copies the system's current autofocus settings into
    // the record as a starting point for manual edits. Switching it on leaves the stored values
    // alone and only greys them out.
    if (!af->auto_determine) {
        psGetDesignSystem()->autofocus_settings(&af->filter, &af->step, &af->range, &af->method,
                                                &af->offset);
        int methods = 0;
        vGetBrightfieldAFSettings(&methods, nullptr, nullptr);
        // The copied method and filter index menus, so both are brought back into range before the
        // widgets are redrawn.
        if (af->method < 0 || af->method >= methods) af->method = 0;
        int filters = 0;
        filter_names(&filters);
        af->filter = autofocus_channel(af->filter, filters);
    }
    set_autofocus_table_sensitive(*af);
    vSetDesignModified(1);
    // The record was changed behind the widgets' backs, so the fields have to be redrawn from it.
    if (g_action.table) WMUpdateField(g_action.table);
    for (Control c : {Control::kActionChannelMenu, Control::kActionMenu, Control::kActionField,
                      Control::kActionField2})
        if (Widget w = control(c)) WMUpdateField(w);
}

void vLogNoteUseRunText_cb(void*) {
    ExperimentAction* action = psGetExperimentAction(g_action.row);
    if (!action || g_action.type != LogNote || !action->options) return;
    set_note_sensitivity(*static_cast<LogNoteAction*>(action->options));
    vSetDesignModified(1);
}

void vShowCustomActionDialog(int row) {
    ExperimentAction* action = psGetExperimentAction(row);
    if (!action) return;
    bool created = false;
    CustomAction* custom = record_of<CustomAction>(*action, &created);
    // Called for its side effect: it fills command_pointers(), from which the scrolled list below
    // is built.
    custom_commands();
    if (!open_action_dialog("Custom Action Options", row, Custom)) return;
    WMStartForm(0, "custom left");
    WMStartForm(1, "Help on Macro Commands");
    WMAddBoldLabel("Help on Macro Commands");
    WMNewRow();
    keep(Control::kCustomHelpText, add_scrolled_text("usage", custom->text, 45, 5, false));
    WMEndForm();
    WMNewRow();
    WMStartForm(1, "Macro commands to execute");
    WMAddBoldLabel("Macro commands to execute");
    WMNewRow();
    Widget text = keep(Control::kCustomCommandText,
                       add_scrolled_text("commands", custom->text, 45, 11, true));
    if (text) {
        // Limits typing to what fits in the record along with the terminating zero. Motif does not
        // apply this limit to XmTextSetString.
        XtVaSetValues(text, XmNmaxLength, ACTION_TEXT_SIZE - 1, nullptr);
        // The callbacks are added after the initial text was set. Added earlier, they would fire
        // for that text and mark the design modified merely because the dialog was opened.
        XtAddCallback(text, XmNvalueChangedCallback, text_changed, nullptr);
        XtAddCallback(text, XmNlosingFocusCallback, text_changed, nullptr);
    }
    WMNewRow();
    label("(CAUTION: Advanced users only!)");
    WMEndForm();
    WMEndForm();

    WMStartForm(0, "custom buttons");
    WMAddArrowButton(2, vAddCustomCommand_cb, nullptr);
    WMAddToolTip("Add the selected Macro Command to\nthe list to the left.");
    WMNewRow();
    keep(Control::kCustomUseButton, WMAddFuncButton("Use", vAddCustomCommand_cb, nullptr, 0, 0));
    WMAddToolTip("Add the selected Macro Command to\nthe list to the left.");
    WMEndForm();

    WMStartForm(1, "Available Macro Commands");
    WMAddBoldLabel("Available Macro Commands");
    WMNewRow();
    std::vector<char*>& names = command_pointers();
    keep(Control::kCustomCommandList,
         WMAddScrolledList(names.data(), int(names.size()), 25, 20, 1, vShowMacroCommandUsage_cb,
                           nullptr, nullptr, 0));
    WMEndForm();
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    WMAddDoneButton("Done", vCloseActionDialog_cb, nullptr, 0, 0);
    WMAddFuncButton("Help", vCustomActionCaution_cb, nullptr, 0, 0);
    WMDisplayDialogBox(g_action.form, 1);
}

void vCustomActionTextChanged_cb(void*) {
    copy_custom_text();
}

// Inserts the selected command name at the cursor of the command text; the arrow and the "Use"
// button share this. Only the bare name is inserted, with no blank or line break, so separating
// commands is left to the user.
void vAddCustomCommand_cb(void*) {
    Widget list = control(Control::kCustomCommandList);
    Widget text = control(Control::kCustomCommandText);
    if (!list || !text) return;
    int* positions = nullptr;
    int count = 0;
    if (!WMGetScrolledListSelItems(list, &positions, &count) || !positions || count < 1) {
        // The position array belongs to the caller and is freed on both paths; free() accepts null
        // when nothing was returned.
        free(positions);
        return;
    }
    const std::vector<std::string>& commands = custom_commands();
    const int at = positions[0];
    free(positions);
    if (at < 0 || at >= int(commands.size())) return;
    XmTextInsert(text, XmTextGetInsertionPosition(text), const_cast<char*>(commands[at].c_str()));
    copy_custom_text();
}

void vShowMacroCommandUsage_cb(int* positions, int count, void*) {
    if (!positions || count < 1) return;
    const std::vector<std::string>& commands = custom_commands();
    // A position can arrive negative, and its magnitude is then the list index: -3 shows the help
    // of entry 3.
    const int at = positions[0] < 0 ? -positions[0] : positions[0];
    if (at >= int(commands.size())) return;
    const char* name = commands[at].c_str();
    char shown[700];
    if (const char* usage = cGetMacroCommandUsage(name)) {
        std::string trimmed = usage;
        // Line ends after the last word of the usage are removed so that the help field does not
        // end in blank lines; line breaks inside the text stay.
        while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r'))
            trimmed.pop_back();
        snprintf(shown, sizeof shown, "Usage: %s %s", name, trimmed.c_str());
    } else {
        snprintf(shown, sizeof shown, "No Usage Info For: %s", name);
    }
    if (Widget help = control(Control::kCustomHelpText)) XmTextSetString(help, shown);
}

// Returns null when the help file is unreadable, the name is null or no entry is found. The first
// request loads the file and may show its error message. The text lives in a static string that
// the next lookup overwrites, so a caller that needs it longer must copy it.
const char* cGetMacroCommandUsage(const char* name) {
    if (!g_help.tried) load_command_help();
    if (!g_help.readable || !name) return nullptr;
    static std::string usage;
    return macro_editor::find_usage(g_help.text, name, &usage) ? usage.c_str() : nullptr;
}

void vCustomActionCaution_cb(void*) {
    WMShowInfo(
        "CAUTION: The use of Custom Actions should be\nconsidered by advanced users "
        "only.\n\nUse this tool to specify macro commands that\nwill be executed at the "
        "specified time points.\nSpecifying any macro that changes the size (number of\nX, Y, "
        "Z, Time, Channels) can result in image files\nthat cannot be used by Celestor.");
}

void vActionsInfo_cb(void*) {
    WMShowInfo(
        "Add Actions by choosing the \"+\" button below.\nRemove by choosing the \"-\" "
        "button.\n\nTime Point and Visited Point conditionals\nmay be specified...\n\n     By "
        "the keyword:\n        all\n     As a range:\n        1-5\n     As a list of "
        "values:\n        1,3,5\n     As an \"Nth\" expression:\n        every 3\n           "
        "or\n        5 then every 2    (indicates 5,7,9,11...)\n     Or as a compound "
        "specifications:\n        1-3,5,7 then every 3\n");
}

void vShowActionPeriodicity(int row) {
    ExperimentAction* action = psGetExperimentAction(row);
    if (!action) return;
    static float minutes_min = 0.0f, minutes_max = 10000000.0f, seconds_min = 0.0f,
                 seconds_max = 60.0f;
    static int none = 0, three = 3;
    // A periodicity dialog that is still open is replaced, and its edits are lost because only
    // Done stores them.
    if (g_period.form) destroy_dialog(g_period.form);
    g_period = Periodicity{};
    g_period.row = row;
    // A negative period is treated as 0. The rest is split into whole minutes and remaining
    // seconds, so 150.5 seconds shows as 2 and 30.5.
    const double p = action->period > 0.0f ? action->period : 0.0;
    g_period.minutes = float(floor(p / 60.0));
    g_period.seconds = float(p - g_period.minutes * 60.0);
    g_period.form = keep(Control::kPeriodDialog, WMInitDialogBox("Action Periodicity", 0));
    if (!g_period.form) return;
    WMAddMultiLineText(
        "Scanora3D will perform the\nselected action periodically\nduring the time-lapse wait.", 0,
        240, 75, 0);
    WMNewRow();
    label("Every (min, sec):");
    keep(Control::kPeriodMinutes, WMAddFloatField(&g_period.minutes, 1, 8, 10, &minutes_min,
                                                  &minutes_max, &none, nullptr, nullptr, 0, 0));
    keep(Control::kPeriodSeconds, WMAddFloatField(&g_period.seconds, 1, 8, 10, &seconds_min,
                                                  &seconds_max, &three, nullptr, nullptr, 0, 0));
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    // g_period is passed as client data; being a global, it is still valid when Done is pressed.
    keep(Control::kPeriodDone, WMAddDoneButton("Done", vActionPeriodicityDone_cb, &g_period, 0, 0));
    WMAddHelpButton("K3DActionsPeriodicOptions");
    WMDisplayDialogBox(g_period.form, 1);
}

void vActionPeriodicityDone_cb(void* client) {
    auto* period = static_cast<Periodicity*>(client);
    if (!period || !period->form) return;
    ExperimentAction* action = psGetExperimentAction(period->row);
    if (action) {
        const double p = double(period->minutes) * 60.0 + double(period->seconds);
        // The period is stored and the design marked modified only on a real difference, so
        // pressing Done with the same values leaves the design unmodified.
        if (fabs(p - action->period) > 1e-6) {
            action->period = float(p);
            vSetDesignModified(1);
        }
        const double interval = time_lapse_interval();
        // The period must be strictly below the interval: 10 seconds with a 10 second time-lapse
        // is refused, and the dialog stays open for correction. An interval of 0 skips the check.
        if (interval > 0.0 && interval <= p) {
            WMConfirmError(
                "The Action Periodicity must be less than\nthe experiment's Time-lapse (%.3f "
                "seconds).",
                interval);
            return;
        }
    }
    // The form is copied first because the reset on the next line clears it, and the widget is
    // still needed for the final destroy_dialog.
    Widget form = period->form;
    *period = Periodicity{};
    for (Control c : {Control::kPeriodDialog, Control::kPeriodMinutes, Control::kPeriodSeconds,
                      Control::kPeriodDone})
        keep(c, nullptr);
    destroy_dialog(form);
}

}  // extern "C"
