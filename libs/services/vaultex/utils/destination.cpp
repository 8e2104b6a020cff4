// The destination panel, dialog and entry list: the four choice lists and
// how they follow each other, owner labels, the annotation, the "New..."
// dialogs and the refresh of all entries from the session keys.

#include <strings.h>

#include <Xm/Label.h>
#include <Xm/Text.h>
#include <Xm/Xm.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "formkit/formkit.h"
#include "imwin/session.h"
#include "internal.hpp"

namespace vaultex_utils {
namespace {

// Session keys that remember the last choice of each level. The index is the level: 0 project, 1
// dataset, 2 category group, 3 category. The tables below and the entry's level array use the same
// order and must change together.
constexpr const char* kKeys[4] = {"^VAULTEX_CURRENT_PROJECT", "^VAULTEX_CURRENT_DATASET",
                                  "^VAULTEX_CURRENT_CAT_GROUP", "^VAULTEX_CURRENT_CATEGORY"};
constexpr const char* kAnnotationKey = "^VAULTEX_CURRENT_ANNOTATION";
constexpr const char* kNames[4] = {"Project", "Dataset", "Category Group", "Category"};
constexpr const char* kLabels[4] = {"Project", "Dataset", "Category Group*", "Category*"};
// Text of an owner label from its creation until fill_owner_labels replaces it.
constexpr const char* kBlankOwner = "____________________";

using Select = int (*)(VAULTEX_AccessContext*, const char*);
// These tables let one piece of code serve all four levels. Here a null name clears the selection
// of that level.
constexpr Select kSelect[4] = {VAULTEX_AccessSelectProject, VAULTEX_AccessSelectDataset,
                               VAULTEX_AccessSelectCategoryGroup, VAULTEX_AccessSelectCategory};
using Current = char* (*)(VAULTEX_AccessContext*);
constexpr Current kCurrent[4] = {VAULTEX_AccessGetCurrentProject, VAULTEX_AccessGetCurrentDataset,
                                 VAULTEX_AccessGetCurrentCategoryGroup,
                                 VAULTEX_AccessGetCurrentCategory};
using Create = int (*)(VAULTEX_AccessContext*, const char*);
constexpr Create kCreate[4] = {VAULTEX_AccessCreateProject, VAULTEX_AccessCreateDataset,
                               VAULTEX_AccessCreateCategoryGroup, VAULTEX_AccessCreateCategory};

// The client value of one level's widgets.
struct LevelRef {
    // Not owned. The entry may be gone while the widget still exists, so callbacks test it with
    // entry_alive first.
    VAULTEXUtilsFileSpec* entry;
    int level;
};

// XmTextSetString triggers the value-changed callback. This flag lets annotation_changed tell text
// set by the program from text typed by the user.
bool g_setting_annotation = false;

bool chosen(const VAULTEXUtilsLevel& l) {
    return l.name[0] && !VAULTEXIsDummyString(l.name);
}

// Turns an empty name or the "none" marker into the null that the select functions take as no
// choice.
const char* or_none(const VAULTEXUtilsLevel& l) {
    return chosen(l) ? l.name : nullptr;
}

// Makes the shared selection that of this entry.
void select_entry(VAULTEXUtilsFileSpec* e) {
    VAULTEX_AccessContext* ac = e->context->accessContext;
    // Goes from the project down, so a dataset is selected under its own project and a category
    // under its own group. The access context must exist; this function doesn't test for it.
    for (int k = 0; k < 4; ++k) kSelect[k](ac, or_none(e->level[k]));
}

// The choice list's items: "[ NONE ]" and the level's names.
void show_choices(VAULTEXUtilsLevel& l) {
    // A level without a widget is skipped, so data can be refreshed with no panel open. The extra
    // first item shifts the rest by one: list[i] is item i + 1, which pick_level undoes.
    if (!l.combo) return;
    std::vector<char*> items;
    items.push_back(const_cast<char*>(kNone));
    for (int i = 0; i < l.count && l.list; ++i)
        items.push_back(l.list[i].name ? l.list[i].name : const_cast<char*>(""));
    WMResetComboBox(l.combo, items.data(), int(items.size()), l.name, VAULTEX_UTILS_NAME_LEN);
}

void show_annotation(VAULTEXUtilsFileSpec* e) {
    // Nothing to do while the entry has no panel or dialog on screen.
    if (!e->annotationText) return;
    g_setting_annotation = true;
    XmTextSetString(e->annotationText, e->annotation);
    XmTextShowPosition(e->annotationText, 0);
    XmTextSetTopCharacter(e->annotationText, 0);
    g_setting_annotation = false;
}

// Index of the name in the level's list, or -1 if it is absent or null. In the list "A", "b", "B",
// the name "b" gives 1; ignoring case and asking for the last match, it gives 2.
int position_of(const VAULTEXUtilsLevel& l, const char* name, bool ignore_case, bool last) {
    int found = -1;
    for (int i = 0; i < l.count && l.list && name; ++i) {
        const char* n = l.list[i].name ? l.list[i].name : "";
        if (ignore_case ? strcasecmp(n, name) == 0 : std::strcmp(n, name) == 0) {
            found = i;
            if (!last) break;
        }
    }
    return found;
}

int fetch(VAULTEX_AccessContext* ac, int level, int* count, VAULTEX_AccessItem** list) {
    switch (level) {
        case 0:
            return VAULTEX_AccessGetProjects(ac, count, list);
        case 1:
            return VAULTEX_AccessGetDatasets(ac, count, list);
        case 2:
            return VAULTEX_AccessGetCategoryGroups(ac, count, list);
        default:
            return VAULTEX_AccessGetCategories(ac, count, list);
    }
}

// Refreshes one level of an entry, wanting `wanted` (NULL: none).
void refresh_level(VAULTEXUtilsFileSpec* e, int k, const char* wanted) {
    VAULTEXUtilsContext* c = e->context;
    VAULTEXUtilsLevel& l = e->level[k];
    // Copied first, because wanted might point into the name or the list that the next lines
    // overwrite and free.
    std::string want = wanted ? wanted : "";
    copy_field(l.name, kNone);
    free_list(l.list, l.count);
    l.position = -1;
    // Datasets depend on a project and categories on a category group; without a chosen parent
    // they stay empty and aren't fetched.
    bool lower = k == 1 || k == 3;
    VAULTEX_AccessContext* ac = c->accessContext;
    if (ac) kSelect[k](ac, nullptr);
    bool go = c->connected && ac && (!lower || chosen(e->level[k - 1]));
    if (go) {
        int count = 0;
        VAULTEX_AccessItem* list = nullptr;
        if (fetch(ac, k, &count, &list) != 0) {
            std::string text =
                std::string("Failed to get ") + kNames[k] + " list\nfrom the database";
            warn_with_details(text.c_str());
        } else if (count > 0 && list) {
            // The entry takes over the fetched list, and free_list releases it at the next refresh
            // or with the entry.
            l.list = list;
            l.count = count;
            l.position = position_of(l, want.c_str(), false, true);
            // Example: wanting "x" among the datasets "a" and "b" selects "a", while the same miss
            // among projects leaves "none".
            if (l.position < 0 && lower) l.position = 0;
            copy_field(l.name, l.position >= 0 && l.list[l.position].name ? l.list[l.position].name
                                                                          : kNone);
            kSelect[k](ac, or_none(l));
        } else {
            free_list(list, count);
        }
    }
    // Reached on failure too, so the widget then offers just "none" and no names from the freed
    // list.
    show_choices(l);
}

void set_owner(Widget label, const char* text, const char* tooltip) {
    if (!label) return;
    WMChangeText(label, "%s", text);
    if (tooltip) WMAddToolTipToWidget(label, "%s", tooltip);
}

// Shows owner and group for each chosen level. The library answers for its current selection, so
// the entry is selected first; that selection is shared and stays changed afterwards.
void fill_owner_labels(VAULTEXUtilsFileSpec* e) {
    VAULTEXUtilsContext* c = e->context;
    bool any = false;
    for (const VAULTEXUtilsLevel& l : e->level) any = any || l.owner;
    // Without any owner label on screen the calls to the library are saved.
    if (!any || !c->accessContext) return;
    select_entry(e);
    for (int k = 0; k < 4; ++k) {
        VAULTEXUtilsLevel& l = e->level[k];
        if (!l.owner) continue;
        if (!chosen(l) || !c->connected) {
            set_owner(l.owner, "  ", nullptr);
            continue;
        }
        char* reply = kCurrent[k](c->accessContext);
        if (!reply) {
            set_owner(l.owner, "  ", nullptr);
            continue;
        }
        std::string r = reply;
        std::free(reply);
        // The reply is split at its first two "^" characters: "P1^owner1^group1" gives owner
        // "owner1" and group "group1". With a single "^", the length b - a - 1 wraps to a huge
        // value and substr takes the rest of the string as owner; the group stays empty.
        size_t a = r.find('^');
        size_t b = a == std::string::npos ? a : r.find('^', a + 1);
        std::string owner = a == std::string::npos ? "" : r.substr(a + 1, b - a - 1);
        std::string group = b == std::string::npos ? "" : r.substr(b + 1);
        while (!group.empty() && (group.back() == '\n' || group.back() == '\r')) group.pop_back();
        if (owner.empty()) {
            set_owner(l.owner, "  ", "Owner:  \nGroup:  ");
            continue;
        }
        std::string tip = "Owner: " + owner + "\nGroup: " + (group.empty() ? " " : group);
        set_owner(l.owner, owner.c_str(), tip.c_str());
    }
}

// Drops the pointers without destroying the widgets. The show functions then skip this entry until
// a new panel is built.
void forget_widgets(VAULTEXUtilsFileSpec* e) {
    for (VAULTEXUtilsLevel& l : e->level) l.combo = l.owner = nullptr;
    e->imageText = e->annotationText = nullptr;
    e->dialog = nullptr;
}

// Each LevelRef belongs to exactly one widget and is deleted with it, so the ref stays valid for
// as long as its widget can call back.
void level_ref_destroyed(Widget, XtPointer client, XtPointer) {
    delete static_cast<LevelRef*>(client);
}

void panel_form_destroyed(Widget, XtPointer client, XtPointer) {
    // If the entry was freed before its form, the pointer must not be followed; the lookup just
    // compares addresses.
    auto* e = static_cast<VAULTEXUtilsFileSpec*>(client);
    if (entry_alive(e)) forget_widgets(e);
}

// A destroyed table is no longer the context's destination panel.
void table_destroyed(Widget w, XtPointer client, XtPointer) {
    auto* c = static_cast<VAULTEXUtilsContext*>(client);
    // The comparison matters when a newer table has already taken this place; destroying the old
    // one must not clear the new pointer.
    if (context_alive(c) && c->destinationPanel == w) c->destinationPanel = nullptr;
}

// Runs on each change of the text. It stores the text in the entry and in the session key, and
// marks it as edited so that refresh_all_entries won't replace it.
void annotation_changed(Widget w, XtPointer client, XtPointer) {
    auto* e = static_cast<VAULTEXUtilsFileSpec*>(client);
    if (g_setting_annotation || !entry_alive(e)) return;
    char* text = XmTextGetString(w);
    copy_field(e->annotation, text);
    // Motif allocates the returned string, which has to be released with XtFree.
    XtFree(text);
    for (char* p = e->annotation; *p; ++p)
        if (*p == '\n') *p = ' ';
    IWSetConfig(kAnnotationKey, e->annotation);
    e->annotationEdited = 1;
}

void picked(int index, const char* text, void* client) {
    auto* ref = static_cast<LevelRef*>(client);
    if (entry_alive(ref->entry)) pick_level(ref->entry, ref->level, index, text);
}

void create_pressed(void* client) {
    auto* ref = static_cast<LevelRef*>(client);
    if (entry_alive(ref->entry)) create_level(ref->entry, ref->level);
}

// The button holds the entry and not its index, because indices shift when entries are removed.
// The current index is searched at the moment of the press.
void setup_pressed(void* client) {
    auto* e = static_cast<VAULTEXUtilsFileSpec*>(client);
    if (!entry_alive(e)) return;
    VAULTEXUtilsContext* c = e->context;
    for (int i = 0; i < c->count; ++i)
        if (c->entries[i] == e) VAULTEXUtilsShowFileSpecDialog(c, i);
}

void copy_below_pressed(void* client) {
    auto* e = static_cast<VAULTEXUtilsFileSpec*>(client);
    if (!entry_alive(e)) return;
    VAULTEXUtilsContext* c = e->context;
    // The arguments -1 and 1 mean all entries from the next one to the end of the list.
    for (int i = 0; i < c->count; ++i)
        if (c->entries[i] == e) VAULTEXUtilsCopyFileSpec(c, i, -1, 1);
}

void dialog_done(void* client) {
    auto* e = static_cast<VAULTEXUtilsFileSpec*>(client);
    if (!entry_alive(e)) return;
    // Saved before forget_widgets sets the entry's dialog pointer to null. Forgetting comes before
    // destroying, so the entry holds no pointer to a dying widget.
    Widget dialog = e->dialog;
    forget_widgets(e);
    if (!dialog) return;
    // The parent is looked up while the dialog surely still exists.
    Widget shell = XtParent(dialog);
    WMUndisplayDialogBox(dialog);
    WMAbandonDialog(dialog);
    if (shell) XtDestroyWidget(shell);
}

// One negative offset is enough to reject all four; the callers then use their own default.
bool offsets_given(int left, int right, int top, int bottom) {
    return left >= 0 && right >= 0 && top >= 0 && bottom >= 0;
}

// The panel's content at the layout position; the table of the four rows
// (the framed form in `outer`).
Widget build(VAULTEXUtilsFileSpec* e, bool dialog, Widget* outer = nullptr) {
    if (e->fileName[0]) {
        copy_field(e->imageName, e->fileName);
        WMAddBoldLabel(dialog ? "Image:  " : "Image:");
        e->imageText = WMAddText(e->imageName, 40, 0);
        WMNewRow();
    }
    Widget form = WMStartForm(1, "WDS Destination Parameters");
    // The destroy callback clears the stored pointers however the form goes away, whether through
    // dialog_done or with a parent window.
    if (form) XtAddCallback(form, XmNdestroyCallback, panel_form_destroyed, e);
    if (outer) *outer = form;
    WMSetTableSpacing(5, 5);
    Widget table = WMStartTable(4, 4, 0);
    for (int k = 0; k < 4; ++k) {
        VAULTEXUtilsLevel& l = e->level[k];
        WMAddBoldLabel(kLabels[k]);
        std::vector<char*> items;
        items.push_back(const_cast<char*>(kNone));
        for (int i = 0; i < l.count && l.list; ++i)
            items.push_back(l.list[i].name ? l.list[i].name : const_cast<char*>(""));
        // An empty name is set to the marker, so the text shown matches one of the items.
        if (!l.name[0]) copy_field(l.name, kNone);
        // List and button each get their own LevelRef, since each widget deletes its ref when
        // destroyed; a shared one would be deleted twice.
        auto* pick = new LevelRef{e, k};
        l.combo = WMAddComboBox(l.name, items.data(), int(items.size()), VAULTEX_UTILS_NAME_LEN, 20,
                                0, picked, pick, 0, 0);
        if (l.combo) XtAddCallback(l.combo, XmNdestroyCallback, level_ref_destroyed, pick);
        if (k >= 2) WMAddToolTip("Optional Initial %s", kNames[k]);
        auto* create = new LevelRef{e, k};
        Widget button = WMAddFuncButton("New...", create_pressed, create, 0, 0);
        if (button) XtAddCallback(button, XmNdestroyCallback, level_ref_destroyed, create);
        WMAddToolTip("Create New %s", kNames[k]);
        XmString blank = XmStringCreateLocalized(const_cast<char*>(kBlankOwner));
        Arg args[2];
        XtSetArg(args[0], XmNlabelString, blank);
        XtSetArg(args[1], XmNalignment, XmALIGNMENT_BEGINNING);
        l.owner = WMAddCustom("ownerLabel", xmLabelWidgetClass, args, 2);
        // Motif keeps its own copy of the label string, so this one can be released once the
        // widget exists.
        XmStringFree(blank);
        if (l.owner) WMAddToolTipToWidget(l.owner, "%s Owner", kNames[k]);
    }
    WMEndTable();
    WMSetTableSpacing(2, 2);
    WMAddSeparator();
    WMAddBoldLabel("Initial Annotation*");
    WMNewRow();
    WMStartScrolledWindow(500, 110);
    Arg args[3];
    XtSetArg(args[0], XmNeditMode, XmMULTI_LINE_EDIT);
    XtSetArg(args[1], XmNwordWrap, True);
    XtSetArg(args[2], XmNrows, 5);
    e->annotationText = WMAddCustom("AnnotationText", xmTextWidgetClass, args, 3);
    WMEndScrolledWindow();
    WMAttachRightSide();
    if (e->annotationText) {
        // The text is filled in before the callback is added, so the initial content doesn't count
        // as an edit.
        show_annotation(e);
        XtAddCallback(e->annotationText, XmNvalueChangedCallback, annotation_changed, e);
    }
    WMNewRow();
    WMAddBoldLabel("(* Optional)");
    WMEndForm();
    // The table holds the four choice rows but not the annotation. A caller that stores it as the
    // destination panel therefore disables the choices alone.
    return table;
}

}  // namespace

// Handles a choice in one of the lists. Index 0 is "none", a positive index is a list item, and a
// negative one comes with typed text. The choice goes to the entry, the shared selection and the
// session key, and then the dependent level is refreshed.
void pick_level(VAULTEXUtilsFileSpec* e, int k, int index, const char* text) {
    VAULTEXUtilsContext* c = e->context;
    VAULTEXUtilsLevel& l = e->level[k];
    // If the lock doesn't become free in time, nothing is changed and the widget, which already
    // shows the new choice, is set back.
    if (!VAULTEX_AccessWaitForLock(5)) {
        WMShowWarning("%s", kCurrentlyBusy);
        // The choice list shows the entry's choice again.
        if (l.position >= 0 && l.list && l.list[l.position].name)
            copy_field(l.name, l.list[l.position].name);
        else
            copy_field(l.name, kNone);
        show_choices(l);
        return;
    }
    ensure_access(c);
    // The shared selection may belong to another entry, so this entry's choices are restored
    // before one of them is changed.
    select_entry(e);
    VAULTEX_AccessContext* ac = c->accessContext;
    if (index > 0 && index - 1 < l.count && l.list) {
        // Undoes the shift made by the "none" item: index 3 is list[2].
        l.position = index - 1;
        copy_field(l.name, l.list[l.position].name);
        kSelect[k](ac, l.name);
        IWSetConfig(kKeys[k], l.name);
    } else if (index < 0 && k >= 2 && text && *text && !VAULTEXIsDummyString(text)) {
        // A typed category group or category is taken from the list.
        int found = position_of(l, text, true, false);
        if (found >= 0) {
            l.position = found;
            copy_field(l.name, l.list[found].name);
            kSelect[k](ac, l.name);
            IWSetConfig(kKeys[k], l.name);
        } else {
            WMShowWarning("%s is not a known %s", text, kNames[k]);
            l.position = -1;
            copy_field(l.name, kNone);
            kSelect[k](ac, nullptr);
            IWSetConfig(kKeys[k], "");
        }
        show_choices(l);
    } else {
        // Covers item 0 and whatever the other branches refuse, such as typed text for a project
        // or dataset.
        l.position = -1;
        copy_field(l.name, kNone);
        kSelect[k](ac, nullptr);
        IWSetConfig(kKeys[k], "");
    }
    // Only a project or category group has a dependent level. With no wanted name, that level
    // takes its first item, so picking a project also picks its first dataset.
    if (k == 0 || k == 2) refresh_level(e, k + 1, nullptr);
    fill_owner_labels(e);
}

// Asks for a name and creates a project, dataset, category group or category. The lock is tested
// before the prompt, to avoid asking in vain, and waited for again after it, because an upload may
// have started meanwhile.
void create_level(VAULTEXUtilsFileSpec* e, int k) {
    VAULTEXUtilsContext* c = e->context;
    VAULTEXUtilsLevel& l = e->level[k];
    if (VAULTEX_AccessTestLock() != 0) {
        WMShowWarning("%s", kBusy);
        return;
    }
    char name[256] = "";
    std::string prompt = std::string("Enter New ") + kNames[k] + " Name";
    // Ends quietly if the prompt is not confirmed or the name is empty.
    if (WMPromptString(prompt.c_str(), name, "") != 1 || !name[0]) return;
    // A longer name would be cut by copy_field and then no longer match the name in the database.
    if (std::strlen(name) > VAULTEX_UTILS_NAME_LEN - 1) {
        WMConfirmError("A name can have at most 99 characters.");
        return;
    }
    // Compared without regard to case: with "Scan" in the list, "scan" is refused.
    if (position_of(l, name, true, false) >= 0) {
        WMConfirmError("A %s with this name already\nexists. Please choose another name.",
                       kNames[k]);
        return;
    }
    WMInstallWaitCursor(nullptr);
    if (!VAULTEX_AccessWaitForLock(20)) {
        WMShowWarning("%s", kCurrentlyBusy);
        WMResetCursor(nullptr);
        return;
    }
    if (VAULTEX_AccessAcquireLock() != 1) {
        warn_with_details((std::string("Failed to create the ") + kNames[k]).c_str());
        WMResetCursor(nullptr);
        return;
    }
    if (ensure_access(c)) {
        // Makes the new item go under this entry's own parents and not under those of the entry
        // used last.
        select_entry(e);
        if (kCreate[k](c->accessContext, name) == 0) {
            IWSetConfig(kKeys[k], name);
            // Reads the list again, now with the new name in it, and chooses that name. For a new
            // project or group the dependent list still belongs to the old one, so it is fetched
            // next.
            refresh_level(e, k, name);
            if (k == 0 || k == 2) refresh_level(e, k + 1, nullptr);
            fill_owner_labels(e);
        } else {
            warn_with_details((std::string("Failed to create the ") + kNames[k]).c_str());
        }
    }
    // Reached on success and on failure. The earlier returns leave without a release because they
    // don't hold the lock.
    VAULTEX_AccessReleaseLock();
    WMResetCursor(nullptr);
}

// Brings the entries in line with the session keys. The first entry is refreshed from the
// database; entries without a project then receive a copy of it, so the lists are fetched once and
// not for each file.
void refresh_all_entries(VAULTEXUtilsContext* c) {
    std::string keys[4];
    bool set[4];
    for (int k = 0; k < 4; ++k) {
        const char* v = IWGetConfig(kKeys[k]);
        set[k] = v && *v;
        keys[k] = v ? v : "";
    }
    const char* note = IWGetConfig(kAnnotationKey);
    // A key that is set but empty still counts, and clears the first entry's annotation; a missing
    // key leaves it alone.
    bool note_set = note != nullptr;
    std::string annotation = note ? note : "";
    if (c->count == 0) return;
    if (!VAULTEX_AccessWaitForLock(20)) {
        WMShowWarning("%s", kCurrentlyBusy);
        return;
    }
    if (VAULTEX_AccessAcquireLock() != 1) {
        warn_with_details(kCurrentlyBusy);
        return;
    }
    ensure_access(c);
    VAULTEXUtilsFileSpec* first = c->entries[0];
    for (int k = 0; k < 4; ++k) {
        VAULTEXUtilsLevel& l = first->level[k];
        // A choice at position 1 or later is kept. Position 0 may be just the fallback of
        // refresh_level, so it gives way to the key if one is set: dataset "a" at position 0 with
        // key "b" asks for "b". Without a key the present name is wanted again.
        std::string wanted = l.position >= 1 ? l.name : set[k] ? keys[k] : l.name;
        // The levels must go in rising order, because each dataset or category fetch relies on the
        // parent settled in the pass before.
        refresh_level(first, k, VAULTEXIsDummyString(wanted.c_str()) ? nullptr : wanted.c_str());
    }
    // Text typed by the user takes precedence over the session key.
    if (!first->annotationEdited && note_set) {
        copy_field(first->annotation, annotation.c_str());
        show_annotation(first);
    }
    fill_owner_labels(first);
    VAULTEX_AccessReleaseLock();
    for (int i = 1; i < c->count; ++i) {
        VAULTEXUtilsFileSpec* e = c->entries[i];
        // An entry with a project of its own keeps its whole destination; the others also take
        // over the first entry's annotation.
        if (!chosen(e->level[0])) copy_destination(first, e);
        for (VAULTEXUtilsLevel& l : e->level) show_choices(l);
        show_annotation(e);
        fill_owner_labels(e);
    }
}

}  // namespace vaultex_utils

using namespace vaultex_utils;

extern "C" {

// Returns the framed form for the caller to place, while the context remembers the table inside it
// for enabling and disabling.
Widget VAULTEXUtilsAddFileSpecPanel(VAULTEXUtilsContext* c, int index, int left, int right, int top,
                                    int bottom) {
    if (!c) {
        WMConfirmError("Can't create Database File Panel. Null Context");
        return nullptr;
    }
    if (index < 0 || index >= c->count) return nullptr;
    VAULTEXUtilsFileSpec* e = c->entries[index];
    if (offsets_given(left, right, top, bottom))
        WMSetOffset(left, right, top, bottom);
    else
        WMSetOffset(4, 4, 0, 0);
    Widget form = nullptr;
    Widget table = build(e, false, &form);
    if (table) {
        c->destinationPanel = table;
        XtAddCallback(table, XmNdestroyCallback, table_destroyed, c);
    }
    // The offsets stay in force for later widgets, so they are reset when the panel is complete.
    WMSetOffset(0, 0, 0, 0);
    return form;
}

// Returns 0 once the dialog is shown and -1 otherwise. It is refused while the session lock is
// taken, since its choice lists need the database.
int VAULTEXUtilsShowFileSpecDialog(VAULTEXUtilsContext* c, int index) {
    if (!c) {
        WMConfirmError("Can't create Database File Setup Dialog. Null Context");
        return -1;
    }
    if (VAULTEX_AccessTestLock() != 0) {
        WMShowWarning("%s", kBusy);
        return -1;
    }
    if (index < 0 || index >= c->count) {
        WMConfirmError("Can't create Database File Setup Dialog. Null File Info");
        return -1;
    }
    VAULTEXUtilsFileSpec* e = c->entries[index];
    Widget dialog = WMInitDialogBox("WDS Destination Parameters", 1);
    if (!dialog) return -1;
    WMSetOffset(4, 4, 0, 0);
    build(e, true);
    WMSetOffset(0, 0, 0, 0);
    // dialog_done takes the dialog from here when Done is pressed.
    e->dialog = dialog;
    WMAddDoneButton("Done", dialog_done, e, 0, 0);
    WMAddHelpButton("WDSDestinationSetup");
    WMDisplayDialogBox(dialog, 1);
    // Comes last because the labels must exist before they can be filled.
    fill_owner_labels(e);
    return 0;
}

// Builds a scrolled list with one row per entry: file name, setup button and copy button. It
// returns the scrolled window and stores the table as the destination panel. With no entries the
// window stays empty and the old panel pointer is kept.
Widget VAULTEXUtilsAddFileSpecList(VAULTEXUtilsContext* c, int left, int right, int top,
                                   int bottom) {
    if (!c) return nullptr;
    bool offset = offsets_given(left, right, top, bottom);
    if (offset) WMSetOffset(left, right, top, bottom);
    Widget window = WMStartScrolledWindow(525, 200);
    if (c->count > 0) {
        Widget table = WMStartTable(c->count, 3, 0);
        for (int i = 0; i < c->count; ++i) {
            VAULTEXUtilsFileSpec* e = c->entries[i];
            copy_field(e->imageName, e->fileName);
            Widget text = WMAddText(e->imageName, 40, 0);
            if (text) XtVaSetValues(text, XmNalignment, XmALIGNMENT_BEGINNING, nullptr);
            // Both buttons carry the entry's address, which stays the same when rows before it are
            // removed.
            WMAddFuncButton("Setup...", setup_pressed, e, 0, 0);
            WMAddToolTip("Set WDS Destination Parameters\n(Project, Dataset, etc.)");
            Widget copy = WMAddFuncButton("Copy Below", copy_below_pressed, e, 0, 0);
            if (copy) WMSetButtonPixmap(copy, "copy_down.xpm", 0);
            WMAddToolTip("Copy this Setup to all files below\nthis in the list");
        }
        WMEndTable();
        c->destinationPanel = table;
        if (table) XtAddCallback(table, XmNdestroyCallback, table_destroyed, c);
    }
    WMEndScrolledWindow();
    if (offset) WMSetOffset(0, 0, 0, 0);
    return window;
}

void VAULTEXEnableFileSpecPanel(VAULTEXUtilsContext* c) {
    // table_destroyed sets the pointer to null, so a call after the panel is closed does nothing.
    if (c && c->destinationPanel) XtSetSensitive(c->destinationPanel, True);
}

void VAULTEXDisableFileSpecPanel(VAULTEXUtilsContext* c) {
    // An insensitive table also blocks input to the widgets inside it, so one call covers the
    // lists and buttons in it.
    if (c && c->destinationPanel) XtSetSensitive(c->destinationPanel, False);
}

}  // extern "C"
