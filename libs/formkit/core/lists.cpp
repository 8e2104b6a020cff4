// Scrolled lists with styled items, scrolled message texts and function
// lists.
#include <Xm/Form.h>
#include <Xm/List.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/ScrolledW.h>
#include <Xm/Xm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/state.hpp"
#include "core/widgets.hpp"
#include "formkit/menus.h"

namespace formkit {
namespace {

// ---- scrolled list ----

struct ListCallbacks {
    // One block serves all the selection callbacks of a list; free_callbacks deletes it when the
    // list is destroyed.
    WMListCallback fn = nullptr, default_fn = nullptr;
};

void free_callbacks(Widget, XtPointer client, XtPointer) {
    delete static_cast<ListCallbacks*>(client);
}

// Item text with its style prefix turned into a rendition.
XmString styled(const char* text) {
    const char* tag = "ListNormalRendition";
    // A null item becomes an empty one.
    if (!text) text = "";
    // One prefix at the very start is recognised: "<b>Total" becomes "Total" in ListBoldRendition.
    // The tag names must match those that add_renditions installs.
    if (std::strncmp(text, "<bi>", 4) == 0) {
        tag = "ListBoldItalicRendition";
        text += 4;
    } else if (std::strncmp(text, "<b>", 3) == 0) {
        tag = "ListBoldRendition";
        text += 3;
    } else if (std::strncmp(text, "<i>", 3) == 0) {
        tag = "ListItalicRendition";
        text += 3;
    }
    // The caller owns the result and frees it after handing it to the list.
    return XmStringGenerate(const_cast<char*>(text), nullptr, XmCHARSET_TEXT,
                            const_cast<char*>(tag));
}

// The four renditions; their fonts come from the resources, else the
// list's own font.
void add_renditions(Widget list) {
    static const char* tags[] = {"ListNormalRendition", "ListBoldRendition", "ListItalicRendition",
                                 "ListBoldItalicRendition"};
    XmRenderTable old = nullptr;
    XtVaGetValues(list, XmNrenderTable, &old, nullptr);
    // Font and type of the table's first rendition, kept as the fallback for styles without a font
    // of their own.
    XtPointer base_font = nullptr;
    XmFontType base_type = XmFONT_IS_FONT;
    if (old) {
        XmStringTag* old_tags = nullptr;
        int n = XmRenderTableGetTags(old, &old_tags);
        if (n > 0)
            if (XmRendition base = XmRenderTableGetRendition(old, old_tags[0])) {
                Arg a[2];
                XtSetArg(a[0], XmNfont, &base_font);
                XtSetArg(a[1], XmNfontType, &base_type);
                XmRenditionRetrieve(base, a, 2);
                XmRenditionFree(base);
            }
        // Motif allocates the tags and the array that holds them; both are the caller's to free.
        for (int i = 0; i < n; i++) XtFree(old_tags[i]);
        XtFree(reinterpret_cast<char*>(old_tags));
    }
    XmRenderTable table = old ? XmRenderTableCopy(old, nullptr, 0) : nullptr;
    for (const char* tag : tags) {
        // Creating the rendition with the list as its widget is what lets resources named after
        // the tag supply its font.
        XmRendition r = XmRenditionCreate(list, const_cast<char*>(tag), nullptr, 0);
        XtPointer font = nullptr;
        Arg a[1];
        XtSetArg(a[0], XmNfont, &font);
        XmRenditionRetrieve(r, a, 1);
        // Null or XmAS_IS means that the resources named no font. A font that was found is left
        // alone.
        if ((!font || font == reinterpret_cast<XtPointer>(XmAS_IS)) && base_font &&
            base_font != reinterpret_cast<XtPointer>(XmAS_IS)) {
            Arg b[2];
            XtSetArg(b[0], XmNfontType, base_type);
            XtSetArg(b[1], XmNfont, base_font);
            XmRenditionUpdate(r, b, 2);
        }
        // The call consumes the table passed in and returns a new one, so the result must replace
        // the old pointer. XmMERGE_NEW lets these values win over a rendition with the same tag.
        table = XmRenderTableAddRenditions(table, &r, 1, XmMERGE_NEW);
        XmRenditionFree(r);
    }
    XtVaSetValues(list, XmNrenderTable, table, nullptr);
    XmRenderTableFree(table);
}

// Serves all selection reasons and passes the user function zero-based positions. The array lives
// just for the call, so the function must copy what it wants to keep.
void list_selected(Widget list, XtPointer client, XtPointer call) {
    auto* cbs = static_cast<ListCallbacks*>(client);
    auto* cb = static_cast<XmListCallbackStruct*>(call);
    Field* f = find_field(list);
    if (!f || !cb) return;
    before_callback(list, call);
    std::vector<int> positions;
    WMListCallback fn = cbs->fn;
    switch (cb->reason) {
        case XmCR_SINGLE_SELECT:
            positions.push_back(cb->item_position - 1);
            break;
        case XmCR_BROWSE_SELECT:
            // Browse selections arrive negated: the fourth item is reported as -3, the first as 0.
            positions.push_back(-(cb->item_position - 1));
            break;
        case XmCR_DEFAULT_ACTION:
            // A double click or Return goes to the other function but reports the whole selection,
            // like the reasons below.
            fn = cbs->default_fn;
            [[fallthrough]];
        default:
            for (int i = 0; i < cb->selected_item_count; i++)
                positions.push_back(cb->selected_item_positions[i] - 1);
            break;
    }
    // An empty selection, such as after the last item was deselected, is not reported.
    if (fn && !positions.empty()) fn(positions.data(), int(positions.size()), f->client);
    after_callback(list);
}

// The wheel scrolls a list by one line (the toolkit's own wheel step is
// replaced).
void wheel(Widget list, XEvent* ev, String*, Cardinal*) {
    // The translations name a press followed by a release, so the action normally runs on the
    // release event; both types are accepted.
    if ((ev->type != ButtonPress && ev->type != ButtonRelease) ||
        (ev->xbutton.button != 4 && ev->xbutton.button != 5))
        return;
    int top_item = 1, count = 0, visible = 1;
    XtVaGetValues(list, XmNtopItemPosition, &top_item, XmNitemCount, &count, XmNvisibleItemCount,
                  &visible, nullptr);
    int next = top_item + (ev->xbutton.button == 4 ? -1 : 1);
    // With 20 items and 8 visible, the top item stays between 1 and 13. A list that fits
    // completely stays at 1.
    next = std::max(1, std::min(next, std::max(1, count - visible + 1)));
    XmListSetPos(list, next);
}

void wheel_by_line(Widget list) {
    static XtTranslations table = nullptr;
    // The action is registered and the table parsed for the first list; later lists share the
    // parsed table.
    if (!table) {
        static XtActionsRec actions[] = {{const_cast<char*>("FormkitListWheel"), wheel}};
        XtAppAddActions(XtWidgetToApplicationContext(list), actions, 1);
        table = XtParseTranslationTable(
            "~s ~c ~m ~a <Btn4Down>,<Btn4Up>: FormkitListWheel()\n"
            "~s ~c ~m ~a <Btn5Down>,<Btn5Up>: FormkitListWheel()\n"
            "<Btn4Down>,<Btn4Up>: FormkitListWheel()\n"
            "<Btn5Down>,<Btn5Up>: FormkitListWheel()");
    }
    // Overriding replaces the wheel bindings and leaves the list's other translations in place.
    XtOverrideTranslations(list, table);
}

// Returns the list itself. Its parent is the scrolled window, which is the child of the form, so
// callers place XtParent(list).
Widget scrolled_list(const char* name, int rows, int width) {
    Arg args[4];
    int n = 0;
    // Motif needs at least one visible row.
    XtSetArg(args[n], XmNvisibleItemCount, std::max(rows, 1));
    n++;
    if (width > 0) {
        XtSetArg(args[n], XmNwidth, width);
        n++;
    }
    Widget list = XmCreateScrolledList(current_form, const_cast<char*>(name), args, n);
    XtManageChild(list);
    text_field_background(list);
    wheel_by_line(list);
    return list;
}

// Lets the public functions ignore a null or foreign widget.
bool is_list(Widget w) {
    return w && XmIsList(w);
}

// ---- scrolled text ----
// Field use: variable = the bound text, imin = line limit, shown = the last
// 79 characters appended.

void refresh_scrolled_text(Field* f) {
    const char* text = static_cast<const char*>(f->variable);
    // Without a bound text there is nothing to append.
    if (!text) return;
    int count = 0;
    XtVaGetValues(f->widget, XmNitemCount, &count, nullptr);
    // A missing limit, or one of zero or less, lets the list grow without bound.
    int limit = f->imin ? *f->imin : 0;
    // Room is made before the new line is added: at a limit of 100, the list goes from 100 to 99
    // and back to 100. One line goes per call, so a limit lowered later does not shrink the list.
    if (limit > 0 && count >= limit) XmListDeletePos(f->widget, 1);
    XmString s = XmStringCreateLocalized(const_cast<char*>(text));
    XmListAddItemUnselected(f->widget, s, 0);
    XmStringFree(s);
    // Position 0 means the last item, so the new line is in view.
    XmListSetBottomPos(f->widget, 0);
    size_t n = std::strlen(text);
    // A text of 100 characters is kept from offset 21 on.
    f->shown.assign(text + (n > 79 ? n - 79 : 0));
}

// ---- function list ----
// Field use (on the scrolled window): variable = choice, companions = rows,
// length = the list's width as given.

struct FuncRow {
    // The scrolled window the row belongs to, under which the field is registered.
    Widget list;
    int index;
};

// A list's index here is the number that WMUpdateFuncList takes: the first function list made is
// 0, the next 1.
std::vector<Widget>& func_lists() {
    static std::vector<Widget> lists;
    return lists;
}

// The slot is emptied but not removed, so the numbers of the later lists stay valid.
void forget_func_list(Widget w, XtPointer, XtPointer) {
    for (Widget& l : func_lists())
        if (l == w) l = nullptr;
}

void free_row(Widget, XtPointer client, XtPointer) {
    delete static_cast<FuncRow*>(client);
}

// Looks up the field by the scrolled window, since the pressed button has none from build_rows.
// The choice is stored before the function is called, so the function can already read it.
void func_pressed(Widget w, XtPointer client, XtPointer call) {
    auto* row = static_cast<FuncRow*>(client);
    Field* f = find_field(row->list);
    if (!f) return;
    before_callback(w, call);
    if (int* choice = static_cast<int*>(f->variable)) *choice = row->index;
    if (f->fn) f->fn(f->client);
    after_callback(row->list);
}

void help_pressed(Widget w, XtPointer client, XtPointer call) {
    WMHelpCB(w, client, call);
}

Widget row_column(Widget scroll) {
    Widget rc = nullptr;
    XtVaGetValues(scroll, XmNworkWindow, &rc, nullptr);
    return rc;
}

// Adds one row per label: a "?" button at the left and the function button filling the rest. The
// rows are appended to companions, so a caller that replaces them must clear that list first.
void build_rows(Field* f, char** labels, char** topics, int count, int row_width) {
    Widget rc = row_column(f->widget);
    for (int i = 0; i < count; i++) {
        Widget row = XtVaCreateWidget("row", xmFormWidgetClass, rc, nullptr);
        // A row_width of 0 leaves the row its natural width.
        if (row_width > 0) XtVaSetValues(row, XmNwidth, row_width, nullptr);
        Widget info = XtVaCreateManagedWidget(
            "info", xmPushButtonWidgetClass, row, XmNleftAttachment, XmATTACH_FORM,
            XmNtopAttachment, XmATTACH_FORM, XmNbottomAttachment, XmATTACH_FORM, nullptr);
        set_label(info, "?");
        // Without a topic the "?" button is still shown but gets no callback.
        if (topics && topics[i]) {
            // The button needs the topic for as long as it exists, so it holds its own copy, freed
            // by the destroy callback below.
            char* topic = XtNewString(topics[i]);
            XtAddCallback(info, XmNactivateCallback, help_pressed, topic);
            XtAddCallback(
                info, XmNdestroyCallback,
                [](Widget, XtPointer t, XtPointer) { XtFree(static_cast<char*>(t)); }, topic);
        }
        Widget b = XtVaCreateManagedWidget(
            "func_button", xmPushButtonWidgetClass, row, XmNleftAttachment, XmATTACH_WIDGET,
            XmNleftWidget, info, XmNrightAttachment, XmATTACH_FORM, XmNtopAttachment, XmATTACH_FORM,
            XmNbottomAttachment, XmATTACH_FORM, nullptr);
        set_label(b, labels && labels[i] ? labels[i] : "");
        // Each button owns its record, and free_row deletes it together with the button.
        auto* fr = new FuncRow{f->widget, i};
        XtAddCallback(b, XmNactivateCallback, func_pressed, fr);
        XtAddCallback(b, XmNdestroyCallback, free_row, fr);
        // Managed after both buttons exist, so the row is laid out with its full contents.
        XtManageChild(row);
        f->companions.push_back(row);
    }
}

}  // namespace

// Gives every function-list row of the current field list the width of its
// scrolled window minus 28.
void fit_function_lists() {
    for_group(~0u, [](Field* f) {
        if (f->kind != WM_FUNC_LIST) return;
        Dimension w = 0;
        XtVaGetValues(f->widget, XmNwidth, &w, nullptr);
        // Dimension is unsigned: a width of 20 minus 28 would wrap round to a huge value.
        if (w <= 28) return;
        for (Widget row : f->companions) {
            XtVaSetValues(row, XmNwidth, Dimension(w - 28), nullptr);
            XtManageChild(row);
        }
    });
}

}  // namespace formkit

using namespace formkit;

extern "C" {

// Creates the list, fills it and places it on the current row up to the form's right edge. client
// goes to both fn and default_fn; either may be null, and that kind of event is then dropped.
Widget WMAddScrolledList(char** items, int count, int visible_rows, int width, int single,
                         WMListCallback fn, void* client, WMListCallback default_fn, int mask) {
    if (!current_form) return nullptr;
    Widget list = scrolled_list("scroll", visible_rows, width);
    XtVaSetValues(list, XmNselectionPolicy, single ? XmBROWSE_SELECT : XmEXTENDED_SELECT, nullptr);
    add_renditions(list);
    for (int i = 0; i < count; i++) {
        // A null array still adds count empty items.
        XmString s = styled(items ? items[i] : nullptr);
        XmListAddItemUnselected(list, s, 0);
        XmStringFree(s);
    }
    auto* cbs = new ListCallbacks{fn, default_fn};
    XtAddCallback(list, XmNdestroyCallback, free_callbacks, cbs);
    // All five reasons are connected, as WMSetScrolledListItemState switches the selection policy
    // for a moment and the policy decides which one fires.
    for (const char* reason :
         {XmNsingleSelectionCallback, XmNbrowseSelectionCallback, XmNmultipleSelectionCallback,
          XmNextendedSelectionCallback, XmNdefaultActionCallback})
        XtAddCallback(list, reason, list_selected, cbs);
    // The form lays out the scrolled window, so that is what has to be attached.
    place_widget(XtParent(list));
    WMAttachRightSide();
    Field* f = add_field(list, WM_SCROLLED_LIST);
    f->client = client;
    f->mask = unsigned(mask);
    // Comes after the right side is attached, since it resets the cursor's last widget. The next
    // widget starts below the list.
    WMNewRow();
    name_contents(list);
    return list;
}

void WMAddScrolledListItem(Widget list, const char* text, int position, int replace) {
    if (!is_list(list)) return;
    XmString s = styled(text);
    int count = 0;
    XtVaGetValues(list, XmNitemCount, &count, nullptr);
    // -1 becomes 0 (append), 0 becomes 1 (before the first item), and 4 becomes 5.
    int pos = position < 0 ? 0 : position + 1;  // Motif: 1-based, 0 = end
    // Replacing needs an existing item; otherwise the text is inserted even though replace is set.
    if (replace && pos >= 1 && pos <= count) {
        XmListReplaceItemsPosUnselected(list, &s, 1, pos);
    } else {
        XmListAddItemUnselected(list, s, pos);
    }
    XmStringFree(s);
    // Read again, as an insertion has changed the count.
    XtVaGetValues(list, XmNitemCount, &count, nullptr);
    // The position where the item ended up; an append is the last one.
    int shown = pos == 0 || pos > count ? count : pos;
    if (shown > 0) {
        int top_item = 1, visible = 1;
        XtVaGetValues(list, XmNtopItemPosition, &top_item, XmNvisibleItemCount, &visible, nullptr);
        // Scrolls just when the item is out of view. With top item 5 and 10 visible rows, 5 to 14
        // are in view and item 15 is brought to the bottom.
        if (shown < top_item)
            XmListSetPos(list, shown);
        else if (shown >= top_item + visible)
            XmListSetBottomPos(list, shown);
    }
    name_contents(list);
}

// Drops the old items with their selection, and leaves the last new item in view. Null entries
// become empty items.
void WMReplaceScrolledListItems(Widget list, char** items, int count) {
    if (!is_list(list)) return;
    XmListDeleteAllItems(list);
    for (int i = 0; i < count; i++) {
        XmString s = styled(items ? items[i] : nullptr);
        XmListAddItemUnselected(list, s, 0);
        XmStringFree(s);
    }
    if (count > 0) XmListSetBottomPos(list, 0);
    name_contents(list);
}

void WMDeleteScrolledListItem(Widget list, int position) {
    if (!is_list(list)) return;
    int count = 0;
    XtVaGetValues(list, XmNitemCount, &count, nullptr);
    // A position outside the list deletes nothing.
    if (position >= 0 && position < count) XmListDeletePos(list, position + 1);
    name_contents(list);
}

void WMDeleteAllScrolledListItems(Widget list) {
    if (!is_list(list)) return;
    XmListDeleteAllItems(list);
    name_contents(list);
}

// Returns 1 and a malloc'ed copy that the caller must free, or 0 with *text untouched when the
// position is out of range.
int WMGetScrolledListItem(Widget list, int position, char** text) {
    if (!is_list(list) || !text) return 0;
    // Points at the list's own array, which must not be freed or changed here.
    XmStringTable items = nullptr;
    int count = 0;
    XtVaGetValues(list, XmNitems, &items, XmNitemCount, &count, nullptr);
    if (position < 0 || position >= count) return 0;
    *text = strdup(xm_text(items[position]).c_str());
    return 1;
}

// Returns 1 for a valid list even when nothing is selected; the array is then null and the count
// 0. Otherwise the caller gets a malloc'ed array of zero-based positions and frees it.
int WMGetScrolledListSelItems(Widget list, int** positions, int* count) {
    if (!is_list(list) || !positions || !count) return 0;
    int* raw = nullptr;
    int n = 0;
    *positions = nullptr;
    *count = 0;
    if (XmListGetSelectedPos(list, &raw, &n) && n > 0) {
        *positions = static_cast<int*>(std::malloc(sizeof(int) * size_t(n)));
        for (int i = 0; i < n; i++) (*positions)[i] = raw[i] - 1;
        *count = n;
    }
    // Motif allocated the raw array. It is still null when nothing is selected, which XtFree
    // accepts.
    XtFree(reinterpret_cast<char*>(raw));
    return 1;
}

// Changes one item without calling the user's function, and scrolls a newly selected item into
// view.
void WMSetScrolledListItemState(Widget list, int position, int selected) {
    if (!is_list(list)) return;
    int count = 0;
    XtVaGetValues(list, XmNitemCount, &count, nullptr);
    if (position < 0 || position >= count) return;
    if (selected) {
        // Extended lists would drop the earlier selection.
        unsigned char policy = XmBROWSE_SELECT;
        XtVaGetValues(list, XmNselectionPolicy, &policy, nullptr);
        // A browse list keeps its policy, so there the new selection replaces the old one.
        if (policy == XmEXTENDED_SELECT)
            XtVaSetValues(list, XmNselectionPolicy, XmMULTIPLE_SELECT, nullptr);
        // False suppresses the selection callbacks.
        XmListSelectPos(list, position + 1, False);
        if (policy == XmEXTENDED_SELECT)
            XtVaSetValues(list, XmNselectionPolicy, XmEXTENDED_SELECT, nullptr);
        int top_item = 1, visible = 1;
        XtVaGetValues(list, XmNtopItemPosition, &top_item, XmNvisibleItemCount, &visible, nullptr);
        if (position + 1 < top_item)
            XmListSetPos(list, position + 1);
        else if (position + 1 >= top_item + visible)
            XmListSetBottomPos(list, position + 1);
    } else {
        XmListDeselectPos(list, position + 1);
    }
}

// The field keeps the two pointers, not their contents, so text and line_limit must outlive the
// widget. Each refresh appends the current contents of text as a new line and reads the limit
// afresh.
Widget WMAddScrolledText(char* text, int* line_limit, int visible_rows, int mask) {
    if (!current_form) return nullptr;
    static bool hooked = false;
    // The hook belongs to the field kind, so one registration serves all scrolled texts.
    if (!hooked) {
        hooked = true;
        set_refresh_hook(WM_SCROLLED_TEXT, refresh_scrolled_text);
    }
    Widget list = scrolled_list("scroll", visible_rows, 0);
    // The initial text becomes the first line; without one the list starts with an empty line.
    XmString s = XmStringCreateLocalized(text ? text : const_cast<char*>(""));
    XmListAddItemUnselected(list, s, 0);
    XmStringFree(s);
    place_widget(XtParent(list));
    WMAttachRightSide();
    Field* f = add_field(list, WM_SCROLLED_TEXT);
    f->variable = text;
    f->imin = line_limit;
    f->ioffset = visible_rows;
    f->mask = unsigned(mask);
    if (text) {
        // Matches what refresh_scrolled_text records, so the field starts out as if this text had
        // just been appended.
        size_t n = std::strlen(text);
        f->shown.assign(text + (n > 79 ? n - 79 : 0));
    }
    return list;
}

// A positive width puts the list beside the previous widget with that width. Zero or less gives it
// a new row and ties it to the form's right edge.
Widget WMAddFuncList(char** labels, char** help_topics, int count, int width, int height,
                     int* choice, WMCallback fn, void* client, int update) {
    if (!current_form) return nullptr;
    Widget scroll =
        XtVaCreateWidget("scroll", xmScrolledWindowWidgetClass, current_form, XmNscrollingPolicy,
                         XmAUTOMATIC, XmNheight, height > 0 ? height : 100, nullptr);
    if (width > 0) XtVaSetValues(scroll, XmNwidth, width, nullptr);
    Widget rc = XtVaCreateManagedWidget("rc", xmRowColumnWidgetClass, scroll, XmNorientation,
                                        XmVERTICAL, XmNpacking, XmPACK_TIGHT, nullptr);
    XtVaSetValues(scroll, XmNworkWindow, rc, nullptr);
    // The new row must begin before the widget is placed, while the attachment below needs it
    // placed already.
    if (width <= 0) WMNewRow();
    place_widget(scroll);
    if (width <= 0) WMAttachRightSide();
    Field* f = add_field(scroll, WM_FUNC_LIST);
    f->variable = choice;
    f->fn = fn;
    f->client = client;
    f->update = update;
    f->length = width;
    // A width of 200 gives rows of 172; without a given width the rows start at their natural
    // size, and fit_function_lists can widen them once the window has one.
    build_rows(f, labels, help_topics, count, width > 28 ? width - 28 : 0);
    func_lists().push_back(scroll);
    XtAddCallback(scroll, XmNdestroyCallback, forget_func_list, nullptr);
    return scroll;
}

// Returns -1 for a number that was not handed out or whose list has been destroyed, else 0 with
// the rows rebuilt.
int WMUpdateFuncList(int number, char** labels, char**, int count, int update) {
    if (number < 0 || number >= int(func_lists().size()) || !func_lists()[size_t(number)])
        return -1;
    Widget scroll = func_lists()[size_t(number)];
    Field* f = find_field(scroll);
    if (!f) return -1;
    for (Widget row : f->companions) XtDestroyWidget(row);
    // The destroyed rows must leave this list, or fit_function_lists would touch dead widgets.
    f->companions.clear();
    f->update = update;
    Dimension w = 0;
    XtVaGetValues(scroll, XmNwidth, &w, nullptr);
    // The rows take the window's present width, not the one given at creation.
    build_rows(f, labels, nullptr, count, w > 28 ? w - 28 : 0);
    return 0;
}

}  // extern "C"
