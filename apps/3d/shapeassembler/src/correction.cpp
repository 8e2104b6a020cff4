// Correcting the objects: reassigning polygons between objects and deleting
// objects.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "formkit/menus.h"
#include "imwin/window_coords.h"
#include "shape_app.hpp"

namespace shapeassembler::ui {

namespace {

// Shared by the object, wave and time fields and the associated polygon field, so one
// WMUpdateGroup call refreshes all four.
constexpr int kCorrectGroup = 64;

// A position in the input window and the section index that section_of gives for it.
struct Displayed {
    int z = 0, w = 0, t = 0, section = -1;
};

// Asks the window where it stands on each call, so callers follow the user's scrolling. With no
// window shown, z, w and t stay 0 and the section is the one for 0, 0, 0.
Displayed displayed() {
    Displayed d;
    if (app().shown_window > 0) IWRtDisSec_ZWT(kIn, &d.z, &d.w, &d.t);
    d.section = section_of(d.z, d.w, d.t);
    return d;
}

// Lists the objects of the current wave and time, which may differ from the pair on display. Each
// entry's text is just the object number, because delete_from_list reads it back with atoi. Does
// nothing until the delete dialog has been created.
void refill_delete_list() {
    App& a = app();
    if (!a.delete_list) return;
    WMDeleteAllScrolledListItems(a.delete_list);
    for (const BuiltObject& o : a.objects[{a.current_wave, a.current_time}])
        WMAddScrolledListItem(a.delete_list, format("%-d", o.number).c_str(), -1, 0);
}

// Redraws the polygons of each object with this number. A member's polygon number is a 1-based
// position in its section's list, so one beyond the list's present length is skipped. A number
// that matches no object draws nothing.
void redraw_object(int number, int w, int t, int colour) {
    App& a = app();
    for (const BuiltObject& o : a.objects[{w, t}]) {
        if (o.number != number) continue;
        for (const ObjectMember& m : o.members) {
            const std::vector<Polygon*> list = section_polygons(m.section, m.z);
            if (m.polygon >= 1 && m.polygon <= int(list.size()))
                polygon_display(list[size_t(m.polygon - 1)], colour, m.section);
        }
    }
}

// Callback of the object, wave and time fields. Wave and time are 1-based in the fields and
// 0-based here. A value out of range is corrected in the field and nothing is selected: with two
// waves, an entry of 5 gives wave 4, which is clamped to 1 and shown as 2.
void set_current_object(void* = nullptr) {
    App& a = app();
    int wave = a.current[1] - 1, time = a.current[2] - 1;
    const int fixed_wave = std::clamp(wave, 0, a.nw - 1),
              fixed_time = std::clamp(time, 0, a.nt - 1);
    if (fixed_wave != wave || fixed_time != time) {
        a.current[1] = fixed_wave + 1;
        a.current[2] = fixed_time + 1;
        WMUpdateGroup(kCorrectGroup);
        return;
    }
    a.current_object = a.current[0];
    Displayed d = displayed();
    // The window moves only if it shows another wave or time; its z is kept.
    if (a.shown_window > 0 && (d.w != wave || d.t != time)) {
        IWAlDisSec_ZWT(kIn, d.z, wave, time);
    }
    a.current_wave = wave;
    a.current_time = time;
    if (a.current_object > 0) {
        const auto& list = a.objects[{wave, time}];
        const bool found = std::any_of(list.begin(), list.end(), [&](const BuiltObject& o) {
            return o.number == a.current_object;
        });
        if (!found) {
            WMConfirmError("Object %d Not Found", a.current_object);
            return;
        }
        // The old highlight goes back to the wave's colour before the new object is drawn, so
        // choosing the same object again leaves it highlighted. Highlighting uses colour 6, or 2
        // where the wave itself is drawn in 6, so that the two differ.
        const int base = polygon_wavelength_colour(wave);
        redraw_object(a.highlighted_object, wave, time, base);
        redraw_object(a.current_object, wave, time, base == 6 ? 2 : 6);
        a.highlighted_object = a.current_object;
    }
    show_current_association();
}

// Callback of the associated polygon field: gives the polygon typed in, on the section displayed,
// to the current object. If another object already holds it, the user is asked first, once, about
// the first such holder found.
void change_current_poly_assoc(void*) {
    App& a = app();
    const Displayed d = displayed();
    const int polygon = a.associated_polygon;
    std::vector<BuiltObject>& list = a.objects[{d.w, d.t}];
    for (const BuiltObject& o : list) {
        const bool holds = std::any_of(
            o.members.begin(), o.members.end(),
            [&](const ObjectMember& m) { return m.section == d.section && m.polygon == polygon; });
        if (!holds || o.number == a.current_object) continue;
        char question[400];
        std::snprintf(question, sizeof question,
                      "Polygon %d is already associated with Object %d\non section %d. Are you "
                      "sure you want to change the\nassociation of this polygon to object %d?",
                      polygon, o.number, d.z + 1, a.current_object);
        if (!WMConfirm("%s", question)) {
            // On refusal the field still holds the typed number; this sets it back to what the
            // lists say.
            show_current_association();
            return;
        }
        break;
    }
    // The old membership goes before the new one is added. In the other order, the removal would
    // be looking for the same section and polygon that had just been given to the current object.
    remove_member(list, d.section, polygon);
    put_member(list, a.current_object, {d.z, d.section, polygon});
    draw_section_labels();
}

void clear_currently_associated_poly(void*) {
    App& a = app();
    const Displayed d = displayed();
    for (BuiltObject& o : a.objects[{d.w, d.t}]) {
        if (o.number != a.current_object) continue;
        // remove_member takes a list, so the object is copied into a list of its own, changed
        // there and copied back. The other objects are thus never handed to it.
        std::vector<BuiltObject> one{o};
        remove_member(one, d.section, a.associated_polygon);
        o = one[0];
        break;
    }
    a.associated_polygon = 0;
    show_current_association();
    draw_section_labels();
}

// Deletes object `number` of the current wave and time and its polygons
// from the window's set, then builds again (renumbering the objects).
void delete_object(int number) {
    App& a = app();
    auto& list = a.objects[{a.current_wave, a.current_time}];
    if (list.empty()) {
        WMConfirmError("No Objects In Wave %d Time %d", a.current_wave + 1, a.current_time + 1);
        return;
    }
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const BuiltObject& o) { return o.number == number; });
    if (it == list.end()) {
        WMConfirmError("Object %d Not Found", number);
        return;
    }
    // The returns above come before the lock is taken; from here to the release there must be no
    // early return, or the lock would stay held.
    const int window = a.set.window;
    if (!polygon_lock_acquire(window)) {
        WMConfirmError("%s", "Could not get a lock on the polygon set");
        return;
    }
    for (const ObjectMember& m : it->members) {
        // A shared all-sections polygon lies beyond the section's own list:
        // it only leaves the object.
        if (m.section < 0 || m.section >= a.set.sections) continue;
        // Walks along the links themselves, so removing the head needs no special case. For
        // polygon 3 the loop advances twice and link then refers to the pointer that leads to the
        // third polygon. A list that is too short ends in a null link and the member is skipped.
        Polygon** link = &a.set.heads[m.section];
        for (int k = 1; *link && k < m.polygon; ++k) link = &(*link)->next;
        if (!*link) continue;
        Polygon* gone = *link;
        *link = gone->next;
        // Cuts the polygon off from the rest of the section's list before it is freed.
        gone->next = nullptr;
        polygon_free(gone);
    }
    polygon_lock_release(window);
    // Members name polygons by position, and unlinking shifts the positions: once polygon 2 is
    // gone, the old 3 is the new 2. The object lists must therefore be built anew.
    build_all(true);
}

void delete_current_object(void*) {
    delete_object(app().current_object);
}

// Reads the selected numbers out of the list before deleting, since the deletions change the
// objects the list was filled from. The position array and the item texts are freed here by the
// caller.
void delete_from_list(void*) {
    App& a = app();
    int* positions = nullptr;
    int count = 0;
    if (!WMGetScrolledListSelItems(a.delete_list, &positions, &count) || !positions) return;
    std::vector<int> numbers;
    for (int i = 0; i < count; ++i) {
        char* text = nullptr;
        if (WMGetScrolledListItem(a.delete_list, positions[i], &text) && text) {
            numbers.push_back(std::atoi(text));
            std::free(text);
        }
    }
    std::free(positions);
    // Goes from the last entry to the first because delete_object renumbers after each deletion.
    // With 2 and 5 picked, 5 is deleted first, so removing 2 cannot change its number beforehand.
    for (auto n = numbers.rbegin(); n != numbers.rend(); ++n) {
        a.current_object = *n;
        delete_object(*n);
    }
    refill_delete_list();
    draw_section_labels();
}

// The dialog is created on the first call and reused later, so its list is refilled each time it
// is opened.
void delete_objects(void*) {
    App& a = app();
    if (!a.delete_form) {
        a.delete_form = WMInitDialogBox("Delete Objects", 0);
        WMAddInfoButton("Select Objects To Delete:", nullptr);
        WMNewRow();
        a.delete_list = WMAddScrolledList(nullptr, 0, 10, 20, 0, nullptr, nullptr, nullptr, 0);
        WMNewRow();
        WMAddSeparator();
        WMAddDoneButton(nullptr, hide_form, a.delete_form, 0, 0);
        WMAddFuncButton("Do It", delete_from_list, nullptr, 0, 0);
        WMAddHelpButton("SolidComposer DeleteFromList");
    }
    refill_delete_list();
    WMDisplayDialogBox(a.delete_form, 0);
}

void close_corr_obj_menu(void*) {
    App& a = app();
    a.correct_mode = false;
    draw_section_labels();
    WMUndisplayDialogBox(a.correct);
}

}  // namespace

// Looks up which polygon the current object has on the displayed section and puts it in the field,
// or 0 if it has none. Should the object have several there, the last one is shown. The delete
// list is refreshed along with it.
void show_current_association() {
    App& a = app();
    const Displayed d = displayed();
    a.associated_polygon = 0;
    for (const BuiltObject& o : a.objects[{d.w, d.t}]) {
        if (o.number != a.current_object) continue;
        for (const ObjectMember& m : o.members)
            if (m.section == d.section) a.associated_polygon = m.polygon;
        break;
    }
    WMUpdateGroup(kCorrectGroup);
    refill_delete_list();
}

void correct_objects(void*) {
    App& a = app();
    if (!a.correct) {
        a.correct = WMInitDialogBox("Correct Object List", 0);
        // Object 0 stands for no selection, as set_current_object highlights only numbers above 0.
        // Wave and time start at 1 because these fields count from 1.
        a.current[0] = 0;
        a.current[1] = a.current[2] = 1;
        // Caption and fields in tables: a row below a plain caption would
        // start at the caption's height, under the taller fields.
        WMStartTable(1, 4, 0);
        WMAddInfoButton("Current Object, Wave, Time:", S("SolidComposer Object"));
        for (int k = 0; k < 3; ++k)
            WMAddIntField(&a.current[k], 1, 6, 12, nullptr, nullptr, nullptr, set_current_object,
                          nullptr, 0, kCorrectGroup);
        WMEndTable();
        WMNewRow();
        WMAddFuncButton("Delete Current Object", delete_current_object, nullptr, 0, 0);
        WMAddFuncButton("Delete From List...", delete_objects, nullptr, 0, 0);
        WMNewRow();
        WMAddSeparator();
        WMStartTable(1, 3, 0);
        WMAddInfoButton("Currently Associated Polygon:", nullptr);
        WMAddIntField(&a.associated_polygon, 1, 6, 12, nullptr, nullptr, nullptr,
                      change_current_poly_assoc, nullptr, 0, kCorrectGroup);
        WMAddFuncButton("Clear", clear_currently_associated_poly, nullptr, 0, 0);
        WMEndTable();
        WMNewRow();
        WMAddSeparator();
        WMAddDoneButton("Close", close_corr_obj_menu, nullptr, 0, 0);
    }
    show_current_association();
    a.correct_mode = true;
    draw_section_labels();
    WMDisplayDialogBox(a.correct, 0);
}

}  // namespace shapeassembler::ui
