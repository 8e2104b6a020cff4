// Menu-bar pulldown menus, option menus and the one-button pulldown.
#include <Xm/CascadeB.h>
#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/Separator.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>
#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/state.hpp"
#include "core/widgets.hpp"
#include "formkit/dnd.h"
#include "formkit/menus.h"

namespace formkit {
namespace {

// Builds Motif menus from label arrays and ties each to a Field that holds the choice variable,
// the callback and the item widgets. Creating a menu binds its title widget, and each selectable
// item gets a MenuItem record leading from the item back to that title. A pick stores the index in
// the variable and the field, then runs the callback; a change made by the program reaches the
// screen through refresh_menu. Later calls that alter an item first resolve an index to a widget.
// This flag is copied into each field at creation, so it must be set before the menu is added.
int show_choice = 0;

// What an item's callback needs: its menu's title widget and its index.
struct MenuItem {
    // The cascade button or option menu under which find_field knows the field.
    Widget title;
    // Position in the caller's label array, with separators and level markers counted.
    int index;
};

// Runs when the item is destroyed, so the record lives as long as the callback that uses it.
void free_item(Widget, XtPointer client, XtPointer) {
    delete static_cast<MenuItem*>(client);
}

// A push button of a menu pane, created with its label (a label set
// afterwards costs each button a focus query at the server).
Widget pane_button(Widget pane, const char* text) {
    // A null text gives an empty label. The widget keeps its own copy of the string, so this one
    // is freed below.
    XmString s = XmStringCreateLtoR(const_cast<char*>(text ? text : ""),
                                    const_cast<char*>(XmFONTLIST_DEFAULT_TAG));
    Widget b = XtVaCreateManagedWidget("button", xmPushButtonWidgetClass, pane, XmNlabelString, s,
                                       nullptr);
    XmStringFree(s);
    return b;
}

// The record belongs to the item widget: its destroy callback deletes it, so callers may pass the
// pointer to another callback but must not free it.
MenuItem* new_item(Widget item, Widget title, int index) {
    auto* m = new MenuItem{title, index};
    XtAddCallback(item, XmNdestroyCallback, free_item, m);
    return m;
}

// Motif hands out a copy of the label string here, which is why it has to be freed after
// conversion.
std::string label_of(Widget w) {
    XmString s = nullptr;
    XtVaGetValues(w, XmNlabelString, &s, nullptr);
    std::string text = xm_text(s);
    if (s) XmStringFree(s);
    return text;
}

// The menu shows item `index` of its field as its title.
void show_item_label(Field* f, int index) {
    // An index outside the menu, or one that stands for a separator or a level marker, leaves the
    // present title as it is.
    if (index < 0 || index >= int(f->companions.size()) || !f->companions[size_t(index)]) return;
    set_label(f->widget, label_of(f->companions[size_t(index)]).c_str());
}

// The field is looked up through the title, and nothing happens if it is no longer found. Variable
// and count are set before the callback runs, so the callback already sees the new choice and the
// next refresh finds nothing to change. Picking the item at index 3 stores 3 in both.
void chosen(Widget item, XtPointer client, XtPointer call) {
    auto* m = static_cast<MenuItem*>(client);
    Field* f = find_field(m->title);
    if (!f) return;
    before_callback(item, call);
    if (int* choice = static_cast<int*>(f->variable)) *choice = m->index;
    f->count = m->index;
    if (f->ioffset) show_item_label(f, m->index);
    if (f->fn) f->fn(f->client);
    after_callback(m->title);
}

// Does the same as chosen but sets no title, because a Motif option menu shows the picked item by
// itself.
void option_chosen(Widget item, XtPointer client, XtPointer call) {
    auto* m = static_cast<MenuItem*>(client);
    Field* f = find_field(m->title);
    if (!f) return;
    before_callback(item, call);
    if (int* choice = static_cast<int*>(f->variable)) *choice = m->index;
    f->count = m->index;
    if (f->fn) f->fn(f->client);
    after_callback(m->title);
}

// NoSymbol stands both for a missing or empty entry and for a name Xlib doesn't know; callers then
// set no mnemonic.
KeySym mnemonic_of(char** mnemonics, int i) {
    if (!mnemonics || !mnemonics[i] || !*mnemonics[i]) return NoSymbol;
    return XStringToKeysym(mnemonics[i]);
}

// The field's count holds the index last shown, so work is done only when the program has changed
// the variable. With count 0 and the variable now 2, count becomes 2 and item 2 is shown. An index
// without an item is still remembered, but the display stays as it was.
void refresh_menu(Field* f) {
    const int* choice = static_cast<const int*>(f->variable);
    if (!choice || *choice == f->count) return;
    f->count = *choice;
    if (f->kind == WM_OPTION_MENU) {
        if (*choice >= 0 && *choice < int(f->companions.size()) && f->companions[size_t(*choice)])
            XtVaSetValues(f->widget, XmNmenuHistory, f->companions[size_t(*choice)], nullptr);
    } else if (f->ioffset) {
        show_item_label(f, *choice);
    }
}

// Runs with every menu bound, but sets the two hooks only the first time.
void register_hooks() {
    static bool done = false;
    if (done) return;
    done = true;
    set_refresh_hook(WM_PULLDOWN, refresh_menu);
    set_refresh_hook(WM_OPTION_MENU, refresh_menu);
}

// Common binding for the three kinds of menu. Count starts equal to the variable, so a first
// refresh changes nothing unless the variable has moved since; callers must therefore show the
// initial choice themselves.
Field* bind_menu(Widget w, int kind, int* choice, WMCallback fn, void* client, int update,
                 int mask) {
    register_hooks();
    Field* f = bind(w, kind, choice, fn, client, update, mask);
    f->count = choice ? *choice : 0;
    // A copy, so a later change of the flag leaves this menu's behaviour alone.
    f->ioffset = show_choice;
    return f;
}

// The pane of a cascade button or an option menu; the messages name the
// calling function.
bool menu_pane(const char* who, Widget menu, bool option_allowed, Widget* pane) {
    // An option menu is a row column rather than a cascade button, so it is recognised by the
    // widget name WMAddOptionMenu gives it.
    bool ok = menu && (XmIsCascadeButton(menu) ||
                       (option_allowed && std::strcmp(XtName(menu), "optionMenu") == 0));
    if (!ok) {
        std::fprintf(stderr, "%s: Pulldown menu is NULL\n", who);
        return false;
    }
    *pane = nullptr;
    XtVaGetValues(menu, XmNsubMenuId, pane, nullptr);
    if (!*pane) {
        std::fprintf(stderr, "%s: Pulldown pane is NULL\n", who);
        return false;
    }
    return true;
}

// The item of that index: from the menu's field (separators and level
// markers have none), else the pane's children. False for a position
// outside the menu.
bool menu_item(Widget menu, Widget pane, int index, Widget* item) {
    *item = nullptr;
    // With a field, the index counts labels, and a true result can still come with a null item,
    // which callers must check. Without one, it counts the pane's widgets.
    if (Field* f = find_field(menu)) {
        if (index < 0 || index >= int(f->companions.size())) return false;
        *item = f->companions[size_t(index)];
        return true;
    }
    std::vector<Widget> kids = pane_items(pane);
    if (index < 0 || index >= int(kids.size())) return false;
    *item = kids[size_t(index)];
    return true;
}

// Gives the toggle at that index, or null after a message on stderr. Option menus are refused, as
// their items are push buttons.
Widget toggle_item(const char* who, Widget cascade, int index) {
    Widget pane = nullptr;
    if (!menu_pane(who, cascade, false, &pane)) return nullptr;
    Widget item = nullptr;
    if (!menu_item(cascade, pane, index, &item)) {
        std::fprintf(stderr, "%s: requested position invalid\n", who);
        return nullptr;
    }
    // Also catches separators and level markers, whose item is null.
    if (!item || !XmIsToggleButton(item)) {
        std::fprintf(stderr, "%s: requested widget is not a Toggle Button\n", who);
        return nullptr;
    }
    return item;
}

}  // namespace

int pulldown_show_choice() {
    return show_choice;
}

// Children in the order Motif holds them, without the tear-off control, which would otherwise
// shift the positions of the real items by one.
std::vector<Widget> pane_items(Widget pane) {
    WidgetList kids = nullptr;
    Cardinal n = 0;
    XtVaGetValues(pane, XmNchildren, &kids, XmNnumChildren, &n, nullptr);
    std::vector<Widget> items;
    for (Cardinal i = 0; i < n; i++)
        if (std::strcmp(XtName(kids[i]), "TearOffControl") != 0) items.push_back(kids[i]);
    return items;
}

}  // namespace formkit

using namespace formkit;

extern "C" {

// Adds one titled menu to a bar and returns its cascade button. A label "separator" draws a line,
// "->Name" opens a submenu, "<-" returns to the first level and "(*)Name" makes a toggle. For
// "Open", "separator", "->Recent", "a", "<-", "Quit", only indexes 0, 3 and 5 have items, and
// picking "a" stores 3.
Widget WMAddPulldownMenu(Widget menu_bar, const char* title, const char* title_mnemonic,
                         char** labels, char** mnemonics, char** accelerators,
                         char** accelerator_texts, int count, int* choice, WMCallback fn,
                         void* client, int update, int mask) {
    // Without a bar, a new one is made in the current form; its widget is the parent of the
    // returned cascade, which is how a caller can reach it for further menus.
    if (!menu_bar) {
        if (!current_form) return nullptr;
        menu_bar = XmCreateMenuBar(current_form, const_cast<char*>("menuBar"), nullptr, 0);
        place_widget(menu_bar);
    }
    const char* name = title ? title : "";
    Widget pane = XmCreatePulldownMenu(menu_bar, const_cast<char*>("pulldown"), nullptr, 0);
    XtVaSetValues(pane, XmNtearOffModel, XmTEAR_OFF_ENABLED, nullptr);
    Widget cascade = XtVaCreateManagedWidget(name, xmCascadeButtonWidgetClass, menu_bar,
                                             XmNsubMenuId, pane, nullptr);
    set_label(cascade, name);
    name_menu_item(cascade);
    if (title_mnemonic && *title_mnemonic)
        XtVaSetValues(cascade, XmNmnemonic, XStringToKeysym(title_mnemonic), nullptr);
    Field* f = bind_menu(cascade, WM_PULLDOWN, choice, fn, client, update, mask);
    // One slot for each label, null until an item fills it, so label indexes and slots stay in
    // step. A negative count gives none.
    f->companions.assign(size_t(std::max(count, 0)), nullptr);
    Widget current = pane;
    for (int i = 0; i < count; i++) {
        const char* label = labels && labels[i] ? labels[i] : "";
        // Case is ignored, so "Separator" works too. The slot stays null.
        if (strcasecmp(label, "separator") == 0) {
            XtVaCreateManagedWidget("sep", xmSeparatorWidgetClass, current, nullptr);
            continue;
        }
        if (std::strncmp(label, "->", 2) == 0) {
            // Only one submenu may be open at a time: a second "->" before a "<-" ends the whole
            // process.
            if (current != pane) {
                std::fprintf(stderr, "Pulldown menu can have at most 2 levels. Menu is %s\n", name);
                std::exit(-1);
            }
            Widget sub = XmCreatePulldownMenu(current, const_cast<char*>("pulldown"), nullptr, 0);
            Widget c = XtVaCreateManagedWidget(label + 2, xmCascadeButtonWidgetClass, current,
                                               XmNsubMenuId, sub, nullptr);
            set_label(c, label + 2);
            name_menu_item(c);
            if (KeySym k = mnemonic_of(mnemonics, i); k != NoSymbol)
                XtVaSetValues(c, XmNmnemonic, k, nullptr);
            // Items that follow go into the submenu until "<-" sets the pane back.
            current = sub;
            continue;
        }
        if (std::strcmp(label, "<-") == 0) {
            current = pane;
            continue;
        }
        // The three marker characters are cut off the label below.
        bool toggle = std::strncmp(label, "(*)", 3) == 0;
        Widget item =
            toggle ? XtVaCreateManagedWidget("toggle", xmToggleButtonWidgetClass, current,
                                             XmNvisibleWhenOff, True, nullptr)
                   : XtVaCreateManagedWidget("button", xmPushButtonWidgetClass, current, nullptr);
        set_label(item, toggle ? label + 3 : label);
        name_menu_item(item);
        if (KeySym k = mnemonic_of(mnemonics, i); k != NoSymbol)
            XtVaSetValues(item, XmNmnemonic, k, nullptr);
        if (accelerators && accelerators[i] && *accelerators[i]) {
            // The accelerator is given twice, plain and with Mod2, because Motif matches modifiers
            // exactly and Mod2 is commonly Num Lock. "Ctrl<Key>s" becomes "Ctrl<Key>s,Mod2
            // Ctrl<Key>s".
            std::string both = std::string(accelerators[i]) + ",Mod2 " + accelerators[i];
            XtVaSetValues(item, XmNaccelerator, both.c_str(), nullptr);
        }
        // This is only the text shown beside the item; the key binding comes from the accelerator
        // above.
        if (accelerator_texts && accelerator_texts[i] && *accelerator_texts[i]) {
            XmString t = XmStringCreateLocalized(accelerator_texts[i]);
            XtVaSetValues(item, XmNacceleratorText, t, nullptr);
            XmStringFree(t);
        }
        standard_background(item);
        MenuItem* m = new_item(item, cascade, i);
        // Toggles report a pick through a different callback list than push buttons do, but both
        // end in chosen.
        XtAddCallback(item, toggle ? XmNvalueChangedCallback : XmNactivateCallback, chosen, m);
        f->companions[size_t(i)] = item;
    }
    // Has to follow the loop, since the label is read from the item widgets.
    if (f->ioffset && choice) show_item_label(f, *choice);
    // Motif sets the help widget apart at the end of the bar. The title must match exactly, case
    // included.
    if (std::strcmp(name, "Help") == 0)
        XtVaSetValues(menu_bar, XmNmenuHelpWidget, cascade, nullptr);
    return cascade;
}

// Puts an option menu in the current form and returns it, or null when there is no form. Here each
// label is a plain item, with no markers, so index and pane position agree.
Widget WMAddOptionMenu(char** labels, int count, int* choice, WMCallback fn, void* client,
                       int update, int mask) {
    if (!current_form) return nullptr;
    Widget pane = XmCreatePulldownMenu(current_form, const_cast<char*>("menuPane"), nullptr, 0);
    std::vector<Widget> items;
    for (int i = 0; i < count; i++) {
        Widget b = pane_button(pane, labels && labels[i] ? labels[i] : "");
        name_menu_item(b);
        items.push_back(b);
    }
    Arg args[2];
    int n = 0;
    XtSetArg(args[n], XmNsubMenuId, pane);
    n++;
    // A null or out-of-range choice leaves the starting item to Motif. Setting it at creation is
    // needed because bind_menu marks the choice as already shown.
    if (choice && *choice >= 0 && *choice < count) {
        XtSetArg(args[n], XmNmenuHistory, items[size_t(*choice)]);
        n++;
    }
    Widget menu = XmCreateOptionMenu(current_form, const_cast<char*>("optionMenu"), args, n);
    place_widget(menu);
    Field* f = bind_menu(menu, WM_OPTION_MENU, choice, fn, client, update, mask);
    // The title-showing flag is for pulldowns; an option menu shows its choice anyway.
    f->ioffset = 0;
    f->companions = items;
    for (int i = 0; i < count; i++)
        XtAddCallback(items[size_t(i)], XmNactivateCallback, option_chosen,
                      new_item(items[size_t(i)], menu, i));
    return menu;
}

// A menu bar holding a single cascade button. The labels array carries one entry more than count:
// the title. With "A", "B", "Mode" and count 2, the items are A and B and the button reads "Mode".
Widget WMAddPulldown(char** labels, int count, int* choice, WMCallback fn, void* client, int update,
                     int mask) {
    if (!current_form) return nullptr;
    Widget bar = XmCreateMenuBar(current_form, const_cast<char*>("optionMenu"), nullptr, 0);
    Widget pane = XmCreatePulldownMenu(bar, const_cast<char*>("pulldown"), nullptr, 0);
    Widget cascade = XtVaCreateManagedWidget("button", xmCascadeButtonWidgetClass, bar,
                                             XmNsubMenuId, pane, nullptr);
    Field* f = bind_menu(cascade, WM_PULLDOWN, choice, fn, client, update, mask);
    for (int i = 0; i < count; i++) {
        Widget b = pane_button(pane, labels && labels[i] ? labels[i] : "");
        name_menu_item(b);
        standard_background(b);
        XtAddCallback(b, XmNactivateCallback, chosen, new_item(b, cascade, i));
        f->companions.push_back(b);
    }
    // Shows the chosen item's label instead of the title if the flag was set when the menu was
    // bound and the choice is in range.
    if (f->ioffset && choice && *choice >= 0 && *choice < count)
        set_label(cascade, labels[*choice]);
    else
        set_label(cascade, labels && labels[count] ? labels[count] : "");
    // Named by its title even while it shows the choice, which an item bears.
    name_menu_item(cascade, labels ? labels[count] : nullptr);
    State& s = state();
    // The offset is raised for this one placement and put back, so later widgets aren't affected.
    s.off_top += 2;
    place_widget(bar);
    s.off_top -= 2;
    return cascade;
}

// Takes effect for menus added afterwards; those already bound keep their own copy.
int WMSetPulldownShowChoice(int flag) {
    show_choice = flag;
    return 1;
}

int WMSetPulldownToggleState(Widget cascade, int index, int on) {
    Widget item = toggle_item("WMSetPulldownToggleState", cascade, index);
    if (!item) return -1;
    // The last argument suppresses the value-changed callback, so chosen doesn't run and the
    // choice variable keeps its value.
    XmToggleButtonSetState(item, on ? True : False, False);
    return 0;
}

int WMGetPulldownToggleState(Widget cascade, int index, int* on) {
    Widget item = toggle_item("WMGetPulldownToggleState", cascade, index);
    if (!item) return -1;
    // A null pointer is allowed and turns the call into a mere check that the toggle exists.
    if (on) *on = XmToggleButtonGetState(item) ? 1 : 0;
    return 0;
}

// Changes label, sensitivity or both; a null label and a sensitivity of -1 each mean leave alone.
// Returns -1 when the menu or position is wrong.
int WMChangePulldownMenuItem(Widget menu, int index, const char* label, int sensitive) {
    const char* who = "WMChangePulldownMenuItem";
    Widget pane = nullptr;
    if (!menu_pane(who, menu, true, &pane)) return -1;
    Widget item = nullptr;
    if (!menu_item(menu, pane, index, &item)) {
        std::fprintf(stderr, "%s: requested position invalid\n", who);
        return -1;
    }
    // Separators, level markers and submenu titles are passed over, and that counts as success.
    if (!item || !XmIsLabel(item) || XmIsCascadeButton(item)) return 0;
    // An unchanged label is not set again, which spares the widget update and the renaming.
    if (label && label_of(item) != label) {
        set_label(item, label);
        rename_window(item);
    }
    if (sensitive != -1) XtSetSensitive(item, sensitive ? True : False);
    return 0;
}

// Positions here count widgets, not labels: separators count, a "<-" marker does not. With A, then
// B holding x and y, then C, the positions are A 0, B 1, x 2, y 3 and C 4.
int WMSetPulldownMenuItemToolTip(Widget cascade, int index, const char* format, ...) {
    const char* who = "WMSetPulldownMenuItemToolTip";
    Widget pane = nullptr;
    if (!menu_pane(who, cascade, false, &pane)) return -1;
    // First-level items, each cascading item followed by its submenu's items.
    std::vector<Widget> order;
    for (Widget w : pane_items(pane)) {
        order.push_back(w);
        Widget sub = nullptr;
        // For other items sub stays null and nothing is added after them.
        if (XmIsCascadeButton(w)) XtVaGetValues(w, XmNsubMenuId, &sub, nullptr);
        if (sub)
            for (Widget s : pane_items(sub)) order.push_back(s);
    }
    if (index < 0 || index >= int(order.size())) {
        std::fprintf(stderr, "%s: requested position invalid\n", who);
        return -1;
    }
    va_list ap;
    va_start(ap, format);
    std::string text = format_text(format, ap);
    va_end(ap);
    WM_addtooltip(order[size_t(index)], text.c_str());
    return 0;
}

// Does by hand what WMAddPulldownMenu does for a menu titled "Help".
void WMSetMenuHelpWidget(Widget cascade) {
    if (cascade && XtParent(cascade))
        XtVaSetValues(XtParent(cascade), XmNmenuHelpWidget, cascade, nullptr);
}

}  // extern "C"
