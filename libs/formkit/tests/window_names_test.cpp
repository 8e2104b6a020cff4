// Window names for test drivers: with WM_NAME_WINDOWS set, labels, buttons,
// toggles, tabs, tools and menu items carry their text, text fields and
// option menus the label before them, lists, multi-line texts and status bars
// their contents; without it no widget window is named.

#include "form_fixture.hpp"

#include <X11/Xutil.h>

#include <set>
#include <string>
#include <vector>

#include "ct_test/layout_check.hpp"
#include "formkit/menus.h"

namespace {

using ct_test::wait_until;
using formkit_test::drain;
using formkit_test::FormTest;

// The names of every window under the shell, as often as they are given.
std::multiset<std::string> all_names(Widget shell) {
    // The tree is walked with a stack of windows still to visit, so nesting depth costs no
    // recursion. The visiting order is arbitrary, which does no harm because the names end up
    // sorted in a set.
    std::multiset<std::string> names;
    Display* d = XtDisplay(shell);
    std::vector<Window> todo = {XtWindow(shell)};
    while (!todo.empty()) {
        const Window w = todo.back();
        todo.pop_back();
        // Reset for each window, so that a failed fetch leaves null and the XFree below cannot
        // release the previous window's name twice.
        char* name = nullptr;
        if (XFetchName(d, w, &name) && name) names.insert(name);
        if (name) XFree(name);
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        // The child array belongs to the caller and has to be freed; for a window without children
        // it is null, hence the test before XFree.
        if (XQueryTree(d, w, &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count; ++i) todo.push_back(children[i]);
            if (children) XFree(children);
        }
    }
    return names;
}

// The names of every window under the shell.
std::set<std::string> window_names(Widget shell) {
    // Duplicates collapse here, so a count of 1 from the result proves that a name is present, not
    // that it is unique. Tests that care about uniqueness use all_names.
    const std::multiset<std::string> all = all_names(shell);
    return {all.begin(), all.end()};
}

// Every window on the screen that bears the name (menus live in shells of
// their own under the root).
std::vector<Window> named(Display* d, const std::string& wanted) {
    std::vector<Window> found;
    // Starting at the root rather than at the form's shell is what brings posted menus into the
    // search.
    std::vector<Window> todo = {DefaultRootWindow(d)};
    while (!todo.empty()) {
        const Window w = todo.back();
        todo.pop_back();
        char* name = nullptr;
        // The whole name must match: a search for "Save" does not find "Save As".
        if (XFetchName(d, w, &name) && name && wanted == name) found.push_back(w);
        if (name) XFree(name);
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(d, w, &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count; ++i) todo.push_back(children[i]);
            if (children) XFree(children);
        }
    }
    return found;
}

// The one viewable window of that name, once it shows; 0 when none shows
// or the name is not unique.
Window shown(Display* d, const std::string& name) {
    // Stays 0 unless a round of the wait succeeds, so a wait that runs out reports failure without
    // a separate flag.
    Window found = 0;
    wait_until([&] {
        // The form under test lives in this same process: unless its events are handled in each
        // round, a menu it is about to post would not appear however long the wait.
        drain();
        const std::vector<Window> ws = named(d, name);
        // No match and several matches are both retried, as the tree may still be changing; a
        // lasting duplicate ends as 0.
        if (ws.size() != 1) return false;
        XWindowAttributes a{};
        // IsViewable also requires the window's ancestors to be mapped. A menu item can therefore
        // have its name before the menu is posted and still not count as shown.
        if (!XGetWindowAttributes(d, ws[0], &a) || a.map_state != IsViewable) return false;
        found = ws[0];
        return true;
    });
    return found;
}

// Moves the pointer to the middle of the window, as xdotool does after
// finding it by name.
void point_at_window(Display* d, Window w) {
    // Zeroed first, so the arithmetic below has defined values even if the query fills in nothing.
    XWindowAttributes a{};
    XGetWindowAttributes(d, w, &a);
    Window child = 0;
    int x = 0, y = 0;
    // The fake motion needs root coordinates, while the middle is known relative to the window.
    // For a 100x30 window whose origin is at 200,50 on the root, the point 50,15 becomes 250,65.
    XTranslateCoordinates(d, w, DefaultRootWindow(d), a.width / 2, a.height / 2, &x, &y, &child);
    // Screen -1 stands for the screen the pointer is already on.
    XTestFakeMotionEvent(d, -1, x, y, 0);
    // The sync makes the server act on the motion before drain handles the events that result from
    // it; a click sent next then finds the pointer in place.
    XSync(d, False);
    drain();
}

// One half of a click with button 1, at wherever the pointer is. Handling events after each half
// lets the form react to the press, for instance by posting a menu, before the release arrives.
void press(Display* d, bool down) {
    XTestFakeButtonEvent(d, 1, down ? True : False, 0);
    XSync(d, False);
    drain();
}

// The pointer has to be moved first, because the button events carry no position of their own.
void click_window(Display* d, Window w) {
    point_at_window(d, w);
    press(d, true);
    press(d, false);
}

// A form with a caption and its field, a button, a toggle, two tabs with a
// label each, a tool, a menu bar menu and a captioned option menu.
void build_form() {
    // The variables handed to the controls are static because the form is displayed and used after
    // this function has returned.
    static char text[32] = "cells";
    static int flag = 0;
    // This label is expected under its own text and also as the caption of the field after it,
    // "field:Image file name".
    WMAddBoldLabel("Image file name");
    WMAddCharField(text, sizeof text, 12, nullptr, nullptr, 0, 0);
    WMNewRow();
    WMAddFuncButton("Start", nullptr, nullptr, 0, 0);
    WMAddToggleButton("Enable Processing", &flag, nullptr, nullptr, 0, 0);
    WMNewRow();
    WMStartToolbar(1);
    WMAddToolbarTool("Open Last", 0, "missing_icon.xpm", "Open the last one", 2, nullptr, nullptr);
    WMEndToolbar();
    WMNewRow();
    // Both pages' labels are expected among the names although no tab is chosen, since the tree
    // walk does not ask whether a window is mapped.
    WMAddTabManager(0, nullptr, nullptr);
    WMStartTabPage("Design");
    WMAddBoldLabel("first page");
    WMEndTabPage();
    WMStartTabPage("Run");
    WMAddBoldLabel("second page");
    WMEndTabPage();
    WMEndTabManager();
    WMNewRow();
    static char* items[] = {const_cast<char*>("Load"), const_cast<char*>("separator"),
                            const_cast<char*>("(*)Verbose")};
    static int item = 0;
    // The count of 3 covers the whole array, including the "separator" entry.
    WMAddPulldownMenu(nullptr, "Session", nullptr, items, nullptr, nullptr, nullptr, 3, &item,
                      nullptr, nullptr, 0, 0);
    WMNewRow();
    static char* filters[] = {const_cast<char*>("None"), const_cast<char*>("Median")};
    static int filter = 0;
    WMAddBoldLabel("Filter");
    WMAddOptionMenu(filters, 2, &filter, nullptr, nullptr, 0, 0);
}

using WindowNames = FormTest;

// Checks one control of each kind that build_form makes. The menu's title is looked for but not
// its items, which lie outside the tree under topshell.
TEST_F(WindowNames, ControlsAreNamedByTheirLabels) {
    in_child([] {
        // Set before WMInit, so the variable is in place from the library's first call on.
        setenv("WM_NAME_WINDOWS", "1", 1);
        CHECK(WMInit("names") != nullptr);
        build_form();
        WMDisplay();
        drain();
        const std::set<std::string> names = window_names(topshell);
        for (const char* expected :
             {"Image file name", "field:Image file name", "Start", "Enable Processing", "Open Last",
              "Design", "Run", "first page", "second page", "Session", "option:Filter"})
            CHECK(names.count(expected) == 1);
    });
}

TEST_F(WindowNames, FileFieldsAndChangedLabels) {
    in_child([] {
        setenv("WM_NAME_WINDOWS", "1", 1);
        CHECK(WMInit("names") != nullptr);
        static char dir[64] = "", pattern[64] = "*", file[64] = "";
        // No label comes before this field, so its name is expected to come from the chooser
        // button's text, "Input Image".
        WMAddGetFile("Input Image", dir, pattern, sizeof file, 12, file, nullptr, nullptr, 0, 0);
        WMNewRow();
        Widget status = WMAddBoldLabel("idle");
        WMDisplay();
        drain();
        // The name has to follow the formatted text: "step 2" must appear and "idle" must be gone,
        // which shows that the old name was replaced and not merely joined by another.
        WMChangeText(status, "%s %d", "step", 2);
        drain();
        const std::set<std::string> names = window_names(topshell);
        CHECK(names.count("field:Input Image") == 1);
        CHECK(names.count("step 2") == 1);
        CHECK(names.count("idle") == 0);
    });
}

// Controls without a caption of their own, or after one an earlier control
// took, are still told apart: file fields by their chooser button, option
// menus by their first item.
TEST_F(WindowNames, ControlsSharingOrLackingACaptionHaveNamesOfTheirOwn) {
    in_child([] {
        setenv("WM_NAME_WINDOWS", "1", 1);
        CHECK(WMInit("names") != nullptr);
        static char dir[64] = "", pattern[64] = "*", in[64] = "", out[64] = "";
        // Captions the first file field even across the row break, giving "field:Files". The
        // second file field finds that caption used up and falls back to "field:Output Image".
        WMAddBoldLabel("Files");
        WMNewRow();
        WMAddGetFile("Input Image", dir, pattern, sizeof in, 12, in, nullptr, nullptr, 0, 0);
        WMNewRow();
        WMAddGetFile("Output Image", dir, pattern, sizeof out, 12, out, nullptr, nullptr, 0, 0);
        WMNewRow();
        static char* colours[] = {const_cast<char*>("Red"), const_cast<char*>("Green")};
        static char* shapes[] = {const_cast<char*>("Dot"), const_cast<char*>("Cross")};
        static char* sizes[] = {const_cast<char*>("Small"), const_cast<char*>("Large")};
        // The colour starts at 1, "Green", yet its menu is expected as "option:Marker": a free
        // caption wins over the items. The other two start at 0.
        static int colour = 1, shape = 0, size = 0;
        WMAddBoldLabel("Marker");
        WMAddOptionMenu(colours, 2, &colour, nullptr, nullptr, 0, 0);
        // "Marker" already went to the colour menu, so this one is expected under its first item,
        // as "option:Dot".
        WMAddOptionMenu(shapes, 2, &shape, nullptr, nullptr, 0, 0);
        // The nested form holds no label, and the menu inside must not pick up a caption from
        // outside: "option:Small" is expected.
        WMStartForm(0, nullptr);
        WMAddOptionMenu(sizes, 2, &size, nullptr, nullptr, 0, 0);
        WMEndForm();
        WMDisplay();
        drain();
        // The multiset keeps repeats, so a count of exactly 1 also fails when two controls share a
        // name.
        const std::multiset<std::string> names = all_names(topshell);
        for (const char* expected :
             {"field:Files", "field:Output Image", "option:Marker", "option:Dot", "option:Small"})
            CHECK_EQ(names.count(expected), size_t(1));
    });
}

// The width a label needs is on its window, and a label narrower than that
// shows its text running into its edge in a screenshot; a whole one does not.
TEST_F(WindowNames, ACutLabelIsSeenInTheTreeAndInTheScreenshot) {
    in_child([] {
        setenv("WM_NAME_WINDOWS", "1", 1);
        CHECK(WMInit("names") != nullptr);
        WMAddBoldLabel("Test Options...");
        WMNewRow();
        Widget cut = WMAddBoldLabel("Local maximum factor");
        WMDisplay();
        drain();
        Display* d = XtDisplay(topshell);
        const std::string display = DisplayString(d);
        // Screenshots and their log are written below HOME, which must be set: a std::string
        // cannot be built from a null pointer.
        const std::string home = std::getenv("HOME");
        ct_test::XwdImage shot;
        std::string error;
        CHECK(ct_test::grab_window(display, XtWindow(topshell), home + "/whole.xwd",
                                   home + "/xwd.log", &shot, &error));
        // Both checks must find nothing while the labels are whole; otherwise the faults found
        // later could not be put down to the cut.
        CHECK(ct_test::layout_faults(display, XtWindow(topshell)).empty());
        CHECK(ct_test::screenshot_faults(display, XtWindow(topshell), shot).empty());
        Dimension width = 0;
        XtVaGetValues(cut, XmNwidth, &width, nullptr);
        // With XmNrecomputeSize off, the label keeps the width it is given instead of growing back
        // to fit its text. Half the width is certain to cut it: a label of 160 pixels drops to 80.
        XtVaSetValues(cut, XmNrecomputeSize, False, XmNwidth, Dimension(width / 2), nullptr);
        // The label redraws itself once its expose has been handled.
        std::vector<std::string> seen;
        CHECK(wait_until([&] {
            drain();
            XSync(d, False);
            // Cleared in each round, so a failed grab counts as nothing seen and is tried again.
            seen.clear();
            if (ct_test::grab_window(display, XtWindow(topshell), home + "/cut.xwd",
                                     home + "/xwd.log", &shot, &error))
                seen = ct_test::screenshot_faults(display, XtWindow(topshell), shot);
            return !seen.empty();
        }));
        const std::vector<std::string> tree = ct_test::layout_faults(display, XtWindow(topshell));
        // Exactly one fault is expected, so the untouched label "Test Options..." must not be
        // reported. The size is checked before the first element is read.
        CHECK_EQ(tree.size(), size_t(1));
        // rfind with position 0 is a prefix test; whatever the message says after the quoted text
        // is left unchecked.
        CHECK(tree[0].rfind("cut: \"Local maximum factor\"", 0) == 0);
        CHECK_EQ(seen.size(), size_t(1));
        CHECK_EQ(seen[0], std::string("ink at edge: \"Local maximum factor\""));
    });
}

TEST_F(WindowNames, ListsTextsAndStatusBarsCarryTheirContents) {
    in_child([] {
        setenv("WM_NAME_WINDOWS", "1", 1);
        // Contents take this second variable as well; the other tests set just WM_NAME_WINDOWS.
        setenv("WM_NAME_CONTENTS", "1", 1);
        CHECK(WMInit("names") != nullptr);
        char* items[] = {const_cast<char*>("cal (active)"), const_cast<char*>("cal1 (inactive)")};
        Widget list = WMAddScrolledList(items, 2, 4, 200, 1, nullptr, nullptr, nullptr, 0);
        Widget text = WMAddMultiLineText("Size: 16x12", 0, 200, 60, 0);
        WMNewRow();
        static int percent = 40;
        WMAddStatusBar("Max: 400 of 1000 counts (40%)", 200, 100, &percent, 0, 0);
        WMDisplay();
        drain();
        std::set<std::string> names = window_names(topshell);
        // The list's entries are joined by a newline into a single name, in list order.
        CHECK(names.count("list:cal (active)\ncal1 (inactive)") == 1);
        CHECK(names.count("text:Size: 16x12") == 1);
        CHECK(names.count("scale:Max: 400 of 1000 counts (40%)") == 1);
        // Changed contents are named again.
        WMDeleteScrolledListItem(list, 0);
        // Deleting entry 0 has left "cal1 (inactive)" at the top. This call overwrites it in
        // place, as the check below expects a list of one entry.
        WMAddScrolledListItem(list, "cal1 (active)", 0, 1);
        WMUpdateMultiLineText(text, "");
        drain();
        names = window_names(topshell);
        CHECK(names.count("list:cal1 (active)") == 1);
        // An emptied text keeps the bare prefix as its name, so a driver can still find the
        // control and see that it is empty.
        CHECK(names.count("text:") == 1);
        CHECK(names.count("text:Size: 16x12") == 0);
    });
}

// Builds the same form as the first test and looks for a button, a field, a menu title and an
// option menu, so a missing name here cannot come from a different layout.
TEST_F(WindowNames, NothingIsNamedWithoutTheVariable) {
    in_child([] {
        // The variable may be inherited from the environment the tests were started in, so it is
        // removed explicitly.
        unsetenv("WM_NAME_WINDOWS");
        CHECK(WMInit("names") != nullptr);
        build_form();
        WMDisplay();
        drain();
        const std::set<std::string> names = window_names(topshell);
        CHECK(names.count("Start") == 0);
        CHECK(names.count("field:Image file name") == 0);
        CHECK(names.count("Session") == 0);
        CHECK(names.count("option:Filter") == 0);
    });
}

// Counts the callbacks of a menu, so a test can tell one activation from none or from a repeated
// one.
struct Picked {
    int calls = 0;
};

// The client pointer must be the Picked given when the menu was added; it is cast back unchecked.
void count_call(void* client) {
    static_cast<Picked*>(client)->calls++;
}

// Drives a menu the way an outside program would: find the title by name, click it, find an item
// in the posted menu, click that, then check the callback and the stored index.
TEST_F(WindowNames, MenuBarMenuOpensAndItsItemActivatesByName) {
    in_child([] {
        setenv("WM_NAME_WINDOWS", "1", 1);
        CHECK(WMInit("names") != nullptr);
        // Positions count every string, separators and submenu marks included: "Open" is 0,
        // "separator" 1, "->Recent" 2, "cells.tif" 3, "<-" 4 and "Save As" 5.
        static char* items[] = {const_cast<char*>("Open"),     const_cast<char*>("separator"),
                                const_cast<char*>("->Recent"), const_cast<char*>("cells.tif"),
                                const_cast<char*>("<-"),       const_cast<char*>("Save As")};
        static int item = -1;
        static Picked picked;
        Widget file = WMAddPulldownMenu(nullptr, "File", nullptr, items, nullptr, nullptr, nullptr,
                                        6, &item, count_call, &picked, 0, 0);
        WMAddFuncButton("Save", nullptr, nullptr, 0, 0);
        WMDisplay();
        drain();
        Display* d = XtDisplay(topshell);
        // A renamed item goes by its new text.
        CHECK_EQ(WMChangePulldownMenuItem(file, 0, "Reopen", -1), 0);
        const Window title = shown(d, "File");
        CHECK(title != 0);
        // Press and release on the title leave the menu posted, which the lookups below depend on:
        // they accept viewable windows alone.
        click_window(d, title);
        const Window save_as = shown(d, "Save As");
        CHECK(save_as != 0);
        CHECK(shown(d, "Reopen") != 0);
        CHECK(named(d, "Open").empty());
        // The item goes by "Recent", without the arrow written before it in the array.
        CHECK(shown(d, "Recent") != 0);
        // The item shares no name with the form's "Save" button.
        CHECK_EQ(named(d, "Save").size(), 1u);
        click_window(d, save_as);
        CHECK(wait_until([] {
            drain();
            return picked.calls == 1;
        }));
        // Index 5 is the position of "Save As" in the array; counting just the selectable entries
        // would give a smaller number.
        CHECK_EQ(item, 5);
    });
}

TEST_F(WindowNames, OptionMenuOpensByItsCaptionAndItsItemsShowByName) {
    in_child([] {
        setenv("WM_NAME_WINDOWS", "1", 1);
        CHECK(WMInit("names") != nullptr);
        static char* filters[] = {const_cast<char*>("None"), const_cast<char*>("Median"),
                                  const_cast<char*>("Gauss")};
        static int filter = 0;
        static Picked picked;
        // An option menu with no caption before it.
        static char* modes[] = {const_cast<char*>("Fast"), const_cast<char*>("Exact")};
        static int mode = 0;
        // "Fast" is the first item and no label precedes the menu, so "option:Fast" is the name
        // looked for below.
        WMAddOptionMenu(modes, 2, &mode, nullptr, nullptr, 0, 0);
        WMNewRow();
        WMAddBoldLabel("Filter");
        Widget menu = WMAddOptionMenu(filters, 3, &filter, count_call, &picked, 0, 0);
        WMDisplay();
        drain();
        Display* d = XtDisplay(topshell);
        CHECK(shown(d, "option:Fast") != 0);
        const Window option = shown(d, "option:Filter");
        CHECK(option != 0);
        click_window(d, option);
        // Its items show by name; the posted menu takes the keys that choose
        // the last one.
        CHECK(shown(d, "Gauss") != 0);
        CHECK(shown(d, "Median") != 0);
        // The menu opens at the current choice, "None" at 0. Two Downs lead over "Median" at 1 to
        // "Gauss" at 2, and Return activates it, which is why filter must end as 2.
        formkit_test::type_keys(d, {XK_Down, XK_Down, XK_Return});
        CHECK(wait_until([] {
            drain();
            return picked.calls == 1;
        }));
        CHECK_EQ(filter, 2);
        // The menu's history is the item widget chosen last. Reading its label checks that the
        // control shows the new choice, not merely that the variable changed.
        Widget history = nullptr;
        XtVaGetValues(menu, XmNmenuHistory, &history, nullptr);
        XmString s = nullptr;
        // Motif returns a copy of the label string, which the caller frees below, as it does the
        // text converted from it.
        XtVaGetValues(history, XmNlabelString, &s, nullptr);
        char* text = nullptr;
        XmStringGetLtoR(s, const_cast<char*>(XmFONTLIST_DEFAULT_TAG), &text);
        // The pointer is tested first because a failed conversion leaves it null, and a
        // std::string must not be built from that.
        CHECK(text && std::string(text) == "Gauss");
        XtFree(text);
        XmStringFree(s);
    });
}

}  // namespace
