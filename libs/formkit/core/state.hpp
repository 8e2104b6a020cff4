#pragma once
// Process-wide state of the form library shared by its source files.
#include <X11/Intrinsic.h>

#include <string>
#include <vector>

#include "formkit/formkit.h"

namespace formkit {

struct Field {
    Field* prev = nullptr;
    Field* next = nullptr;
    Widget widget = nullptr;
    int kind = 0;
    void* variable = nullptr;
    int* imax = nullptr;
    int* imin = nullptr;
    float* fmax = nullptr;
    float* fmin = nullptr;
    float foffset = 0;
    int ioffset = 0;
    int* step = nullptr;  // decimals of float fields
    WMFloatCallback ffn = nullptr;
    int length = 0;
    int count = 0;
    unsigned mask = 0;
    int update = 0;
    WMCallback fn = nullptr;
    void* client = nullptr;
    int hidden = 0;
    std::string shown;  // text last shown
    // Slider dragging; command-button pre-check.
    void (*fn2)(void*, void*) = nullptr;
    void* client2 = nullptr;
    int (*check)(void*, const char*) = nullptr;
    // File fields: note keys (empty: none), own directory, pattern, title.
    std::string dir_key, pat_key;
    std::string directory, pattern, title;
    std::string kept;                // password text
    std::string program, arguments;  // command button
    std::vector<Widget> companions;  // chooser button of a file field, ...
};

// Refresh of field kinds built outside fields.cpp (menus, lists, boxes).
using RefreshHook = void (*)(Field*);
void set_refresh_hook(int kind, RefreshHook hook);

struct State {
    XtAppContext app = nullptr;
    Display* display = nullptr;
    Widget app_shell = nullptr;
    std::string class_name;
    int off_left = 0, off_right = 0, off_top = 0, off_bottom = 0;
    bool new_row = true;
    bool first_widget = true;
    int table_rows = 0, table_columns = 0, table_number = 0;
    int column_spacing = 2, row_spacing = 2;
    int table_alignment = -1;
    Widget recent_shell = nullptr;
    int shell_resizable = 0;
    int center = 0;
    int auto_map = 1;
    int fixed_font = 1;
    int int_offset = 0;
    float float_offset = 0;
    int fixed_char_width = 0;  // 0 = not measured yet
    int slider_show_value = 0;
    // File chooser one-shots and note keys.
    std::string chooser_title;
    int use_current = 1;
    std::string dir_key = "QEN_DEF_DIR:", pat_key = "QEN_DEF_FILE_EXT:";
    XEvent last_event{};
    std::vector<Widget> windows;
    std::vector<int> displayed;
    Field* head = nullptr;  // field list; always ends with a blank record
    Field* tail = nullptr;
};

State& state();

// Places a widget created as a child of current_form at the layout cursor.
void place_widget(Widget w);
// With WM_NAME_WINDOWS set, names the widget's X window for test drivers.
void name_window(Widget w);
// Names a menu's cascade button or item by its label (never a caption), or
// by `title` when one is given.
void name_menu_item(Widget w, const char* title = nullptr);
// Names a named label again after its text changed.
void rename_window(Widget w);
// Names a file field's text "field:" and its chooser button's label.
void name_file_field(Widget w, const char* label);
// With WM_NAME_CONTENTS set too, names a scrolled list by its items, a
// multi-line text by its text and a status bar by its title (again after
// each change).
void name_contents(Widget w);
// With WM_NAME_WINDOWS set, keeps `value` in the window property `atom`
// of the widget's window (a tool tip or a help topic).
void label_property(Widget w, const char* atom, const char* value);
// Fills the blank tail record and links a new blank one behind it.
Field* add_field(Widget w, int kind);
// add_field, bound to the caller's variable, callback, update flag and mask.
Field* bind(Widget w, int kind, void* variable, WMCallback fn, void* client, int update, int mask);
Field* find_field(Widget w);
void refresh_field(Field* f);
// The fields that share a bit with the mask.
template <class Fn>
void for_group(unsigned mask, Fn fn) {
    for (Field* f = state().head; f && f != state().tail; f = f->next)
        if (f->mask & mask) fn(f);
}
void reset_field_list();
void unlink_field(Field* f);
// Unlinks every field of a widget tree (popup shells included).
void forget_field_tree(Widget w);

// Field callbacks: the field's shell becomes the most recent shell and the
// event is remembered before the program's callback; afterwards the field's
// group is refreshed when it still exists and asks for it.
void before_callback(Widget w, XtPointer call);
void after_callback(Widget w);

// Sets the widget's width from the fixed character width when fixed-font
// sizing is on (labels, buttons, captions, toggles), never narrower than the
// text in the widget's font.
void fixed_font_size(Widget w, const char* text);
// The width in pixels of a label's (or button's) text in its font; 0 for a
// pixmap or another widget.
int text_width(Widget w);
// Loads "<base>/config/pixmaps/<file>"; false when the reader fails.
bool load_pixmap(Widget w, const char* file, bool keep_colours, Pixmap* pixmap, Pixmap* mask);
// The text-field background of editable fields.
void text_field_background(Widget w);
// A dropped file name on a file field (or a registered text field); the
// text as dropped, possibly a URI list.
void drop_file_name(Widget w, const char* text);
// The remembered chooser defaults under two note keys (directory, pattern).
bool get_def_dir_pat(const std::string& dir_key, const std::string& pat_key, std::string* dir,
                     std::string* pat);
void save_def_dir_pat(const std::string& dir_key, const std::string& pat_key,
                      const std::string& dir, const std::string& pat);
// Places a dialog at the pointer or the screen centre (kept on screen).
void place_dialog(Widget dialog);
// Gives the rows of every function list its list's width (WMDisplay).
void fit_function_lists();
// Makes the main form's X window the program's owner window for image-window
// locks and events, unless one was chosen before (WMDisplay).
void adopt_main_window_as_owner();
// Drops the owner window when it is the main form's (WMForgetWindows).
void forget_main_window_owner();
// Handles a finished "Do It" command whose signal is waiting (WMProcEvent).
void handle_command_signal();
// One step of a modal wait: serves one X event, time-out, input or signal,
// blocking until one is ready. X events that no widget takes go to the
// image-window dispatch (WMProcessEvent), so display notices that arrive
// while a dialog waits reach their registrations.
void serve_next_event();
// Serves one X event that is already pending (XtAppPending says so), as
// serve_next_event does, without blocking.
void serve_queued_x_event();
// In a program that runs in a session and has not registered itself, ends
// the program once the session it started in has ended (looked at while
// its event loops run); started once per process, with the application.
void watch_session_end();

}  // namespace formkit
