#pragma once
// Shared state of the experiment dialog and its run side: the widgets of the
// window and the Run page's buffers. X thread only.

#include <X11/Intrinsic.h>

#include <string>

namespace experiment_dialog {

// Update group of the Run page fields that a run locks.
constexpr int kRunGroup = 256;

struct Widgets {
    Widget shell = nullptr;
    Widget main_tabs = nullptr;
    Widget design_page = nullptr;
    Widget run_page = nullptr;
    Widget current_text = nullptr;
    // toolbar
    Widget tool_open = nullptr, tool_open_last = nullptr, tool_save = nullptr;
    Widget tool_edit = nullptr, tool_snapshot = nullptr, tool_start = nullptr;
    Widget tool_cancel = nullptr;
    // Run page
    Widget image_file_label = nullptr, image_file_field = nullptr;
    Widget settings_button = nullptr, wds_button = nullptr;
    Widget title_label = nullptr, title_field = nullptr;
    Widget note_field = nullptr, note_do_it = nullptr;
    Widget tlapse_field = nullptr, tlapse_do_it = nullptr;
    Widget show_images = nullptr, show_pk = nullptr;
    Widget launch_viewer = nullptr, decon_toggle = nullptr, decon_options = nullptr;
    Widget intensity_combo = nullptr, more_options = nullptr;
    Widget postproc_toggle = nullptr, tasks_button = nullptr;
    Widget images_text = nullptr, disk_text = nullptr, command_text = nullptr;
    Widget time_labels[4] = {nullptr, nullptr, nullptr, nullptr};  // start, now, elapsed, finish
    Widget progress = nullptr;
};

// Texts and values of the run section.
struct RunTexts {
    char command[26] = "";
    char images[21] = "";
    char disk[21] = "";
    char times[4][31] = {"", "", "", ""};
    float fraction = 0.0f;
    int percent = 0;
};

Widgets& widgets();
RunTexts& run_texts();
// 1 once the dialog is built.
bool built();
// Rewrites a label when its text changed.
void set_label(Widget label, const char* text);
// The time labels' text when they have no value.
extern const char* const kDashes;
// The Run page's image file name buffer (FILE_NAME_SIZE bytes).
char* image_file_buffer();
// The current macro's base name ("" when none).
std::string current_macro_base_name();

}  // namespace experiment_dialog

// Puts the dialog's model back to its program-start state (tests without
// a display; the dialog must not have been built).
extern "C" void vResetExperimentDialogForTests(void);
// Marks the dialog shown or hidden without a display (tests).
extern "C" void vSetExperimentDialogShownForTests(int shown);

// The widget of a named dialog part ("tool_start", "run_page", ...), or
// NULL; for tests that drive the window.
extern "C" Widget wExperimentDialogWidget(const char* name);
