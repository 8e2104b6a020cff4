#pragma once
// Actions of a Standard time-lapse design: the 50 action rows, their types
// and option records, the action menu, the checks made before a save and the
// conditional and periodic macro blocks they write. The rows live in the
// Standard design; the form that shows them sets an ActionRowView. X thread
// only.

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// Rows of the design (DESIGN_NUM_ACTIONS of the Standard design).
#define MAX_EXPERIMENT_ACTIONS 50
// Condition texts hold at most 100 characters.
#define ACTION_CONDITION_SIZE 101
#define ACTION_TEXT_SIZE 512
// Entries of the action menu with every kind offered.
#define ACTION_MENU_MAX 11

// Action codes (stored in design lines; the menu position maps to them).
typedef enum ActionType {
    Pause = 0,
    LaserEvent = 1,
    Autofocus = 2,
    Wait = 3,
    ChangeTimeLapse = 4,
    LogNote = 5,
    Custom = 6,
    RatioImage = 7,
    CellTrack = 8,
    Steadyline = 9,
    TriggerTTL = 10,
} ActionType;

// When an action runs.
typedef enum ActionWhen {
    BeforeImaging = 0,   // "Before Imaging"
    AfterImaging = 1,    // "After Imaging"
    DuringTimeLapse = 2  // "During Time-lapse"
} ActionWhen;

// Option records, one per type that has options.

// A laser event of an action (the laser module's event record as actions use it).
typedef struct LaserEventAction {
    int laser;             // laser index, 0-based
    char short_name[16];   // the laser's wavelength as text
    float duration;        // seconds
    int pattern;           // 0 "Use Current Center Point", 1 "Use Bleach Event Specification"
    int event_set;         // from 0
    int number_of_events;  // repeats
    int motion;            // 0 position, otherwise speed
    int focus_point;       // a DesignZStart: 0 middle, 1 bottom, 2 top
    int action_flag;       // 1: the event belongs to an action
} LaserEventAction;

typedef struct AutofocusAction {
    int filter;          // excitation filter index
    int auto_determine;  // 1: the filter of the first enabled channel
    float step;          // Z test step, µm
    float range;         // maximum Z test range, µm
    int method;          // contrast method
    float offset;        // Z offset after focusing, µm
} AutofocusAction;

typedef struct WaitAction {
    int seconds;
} WaitAction;

typedef struct ChangeTimeLapseAction {
    float interval;  // new interval, seconds
} ChangeTimeLapseAction;

typedef struct LogNoteAction {
    int use_run_note;  // 1: the note of the Run Experiment dialog
    char note[ACTION_TEXT_SIZE];
} LogNoteAction;

typedef struct CustomAction {
    char text[ACTION_TEXT_SIZE];  // macro commands, lines separated by newlines
} CustomAction;

typedef struct RatioImageAction {
    int channel1_numerator;  // 1: channel 1 over channel 2
    float background1;
    float background2;
} RatioImageAction;

typedef struct SteadylineAction {
    float threshold;  // move threshold, µm
    int iterations;   // maximum iterations
} SteadylineAction;

typedef struct TriggerTTLAction {
    int channel;
    int on;           // 1 "On", 0 "Off"
    int duration_ms;  // pulse duration
} TriggerTTLAction;

// One action row.
typedef struct ExperimentAction {
    int active;                                   // 1 when the row is in use
    char time_condition[ACTION_CONDITION_SIZE];   // time points (list syntax)
    char point_condition[ACTION_CONDITION_SIZE];  // visited points; empty: every point
    int when;                                     // an ActionWhen
    float period;                                 // seconds, for DuringTimeLapse
    int type_choice;                              // position in the action menu
    void* options;  // the type's record (malloc'ed, owned by the row), or NULL
} ExperimentAction;

// Kinds of defaults for vCreateActionOptions.
#define ACTION_DEFAULTS_TYPE_CHOSEN 0  // the type was chosen in the menu
#define ACTION_DEFAULTS_ROW_ADDED 1    // the row was added

// The action menu: built from the hardware present (lasers, Steadyline).
// Rebuilds the table; the number of entries (9 to 11).
int iBuildActionMenu(void);
// Forgets the built menu: the next use builds it again (tests).
void vResetActionMenuForTests(void);
// Number of entries and their names in menu order (valid after a build; a
// build happens on first use).
int iGetActionMenuCount(void);
const char* const* pcGetActionMenuNames(void);
// The ActionType of a menu position, -1 outside the menu.
int iActionTypeForChoice(int choice);
// The menu position of an ActionType, -1 when it is not offered.
int iActionChoiceForType(int type);
// The menu name of an ActionType ("" for an unknown code).
const char* cActionTypeName(int type);
// The texts of the When menu, in order.
extern const char* const gcActionWhenNames[3];

// The row's ActionType (from its type choice), -1 when the choice is invalid.
int iGetActionType(const ExperimentAction* action);
// Frees the row's options record.
void vFreeActionOptions(ExperimentAction* action);
// Replaces the row's options with the defaults of its current type; with
// ACTION_DEFAULTS_TYPE_CHOSEN a RatioImage row's time condition becomes "all"
// and RatioImage and ChangeTimeLapse rows run AfterImaging.
void vCreateActionOptions(ExperimentAction* action, int defaults);
// Frees every options record and clears the 50 rows of the design.
void vClearExperimentActions(void);
// Row `row` of the design (0..49), NULL outside.
ExperimentAction* psGetExperimentAction(int row);
// Number of active rows.
int iCountActiveActions(void);
// 1 when an active row has that ActionType.
int iHasActiveActionOfType(int type);

// Widget side of the action rows, set by the form that shows them; NULL
// entries (or a NULL view) do nothing.
typedef struct ActionRowView {
    // Shows (1) or hides (0) the row's five fields (row 0: sensitive or not).
    void (*show_row)(int row, int shown);
    // The row's "+"/" - " button: its label, shown and sensitive flags; with
    // `scroll` it is scrolled into view.
    void (*set_button)(int row, const char* label, int shown, int sensitive, int scroll);
    // The row's time and When fields changed in the record.
    void (*update_row)(int row);
    // Refresh of the whole designer form (the Actions tab label included).
    void (*refresh_form)(void);
} ActionRowView;
void vSetActionRowView(const ActionRowView* view);

// Adds or removes a row (only the last active row can be removed).
void vToggleActionRow(int row);
// Form callbacks; `client` is the row index (intptr_t). The toggle does
// nothing while an experiment macro runs; each marks the design modified.
void vToggleActionRow_cb(void* client);
void vActionTypeChanged_cb(void* client);
void vActionWhenChanged_cb(void* client);
// The row's action menu or When menu changed (the record already holds the
// new choice).
void vActionTypeChanged(int row);
void vActionWhenChanged(int row);

// Checks the active rows before a save or after a read; 1 valid, 0 invalid
// (after telling the user). May correct a row's When (and says so).
int iValidateActions(void);
// Writes the blocks of the active rows that run `when`, at *level; 1 done
// (also when nothing was written), 0 when an action is refused (the writer
// abandons the file).
int iWriteActions(FILE* file, int* level, int when, int time_lapse, int point_visiting);
// Marks a Standard design modified when it uses autofocus.
void vAutofocusSettingsChanged(void);

// The help text that closes the condition warnings.
extern const char* const gcActionConditionHelp;

#ifdef __cplusplus
}
#endif
