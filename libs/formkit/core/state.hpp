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
};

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
    XEvent last_event{};
    std::vector<Widget> windows;
    std::vector<int> displayed;
    Field* head = nullptr;  // field list; always ends with a blank record
    Field* tail = nullptr;
};

State& state();

// Places a widget created as a child of current_form at the layout cursor.
void place_widget(Widget w);
// Fills the blank tail record and links a new blank one behind it.
Field* add_field(Widget w, int kind);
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

}  // namespace formkit
