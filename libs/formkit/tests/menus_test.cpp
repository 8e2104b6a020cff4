/*
 * Builds pulldown and option menus on a live X display, chooses items in them and checks the index
 * stored, the number of callbacks and the labels shown. A menu is given the address of an int when
 * it is created; choosing an item writes the item's index there and runs the callback, if one was
 * given. Choices are made through the fixture's helpers or, for shortcuts, with key events
 * injected into the server. WMInit has to come before any menu is added. The limit on nesting ends
 * the process, so it is tested as an exit.
 */
#include "widget_fixture.hpp"  // first: gtest before the X headers
#include <Xm/CascadeB.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>

#include "formkit/twins.h"

using namespace formkit_test;

namespace {

// Never reset: one test expects a total of 3 and another a total of 1, so each relies on starting
// from zero.
int calls = 0;
void count_call(void*) {
    calls++;
}

// Stays 0 when no X error arrives, so a grab that succeeded would fail the later comparison with
// BadAccess.
int grab_error = 0;
// Xlib's default handler ends the process on an error. This one records the code and carries on;
// Xlib ignores the value returned.
int note_error(Display*, XErrorEvent* e) {
    grab_error = e->error_code;
    return 0;
}

}  // namespace

using FormMenus = FormTest;

// Indexes count every label of the list, separators and level markers too.
TEST_F(FormMenus, PulldownChoiceStoresLabelIndex) {
    in_child([] {
        CHECK(WMInit("menus") != nullptr);
        // "separator" gives a separator, "->" opens a submenu under that name and "<-" closes it.
        // The indexes run Open 0, separator 1, Recent 2, a 3, b 4, "<-" 5, Quit 6.
        static char* labels[] = {(char*)"Open", (char*)"separator", (char*)"->Recent", (char*)"a",
                                 (char*)"b",    (char*)"<-",        (char*)"Quit"};
        static int choice = -1;
        Widget title = WMAddPulldownMenu(nullptr, "File", "F", labels, nullptr, nullptr, nullptr, 7,
                                         &choice, count_call, nullptr, 0, 1);
        CHECK(title != nullptr);
        WMDisplay();
        drain();
        std::vector<Widget> top = pane_children(submenu(title));
        CHECK_EQ(top.size(), size_t(4));  // Open, sep, Recent, Quit
        CHECK_EQ(std::string(XtName(top[1])), std::string("sep"));
        CHECK_EQ(label_text(top[2]), std::string("Recent"));
        std::vector<Widget> sub = pane_children(submenu(top[2]));
        CHECK_EQ(sub.size(), size_t(2));

        // Quit is the fourth widget of its pane but stores 6, because the submenu's labels and its
        // closing marker are counted. In the same way b is second in its pane and stores 4.
        activate(top[3]);
        CHECK_EQ(choice, 6);
        activate(sub[1]);
        CHECK_EQ(choice, 4);
        activate(top[0]);
        CHECK_EQ(choice, 0);
        CHECK_EQ(calls, 3);
        // Without show-choice mode the title stays.
        CHECK_EQ(label_text(title), std::string("File"));
    });
}

// Reaches exit(0) only if the library accepts the menu. The exit code is then 0 instead of 255 and
// the test fails.
void third_level() {
    WMInit("menus");
    // The second "->" comes before any "<-", so it asks for a submenu inside a submenu.
    static char* labels[] = {(char*)"->One", (char*)"->Two", (char*)"x"};
    static int choice = 0;
    WMAddPulldownMenu(nullptr, "Deep", nullptr, labels, nullptr, nullptr, nullptr, 3, &choice,
                      nullptr, nullptr, 0, 0);
    std::exit(0);
}

TEST_F(FormMenus, SecondSubmenuLevelEndsTheProgram) {
    EXPECT_EXIT(third_level(), ::testing::ExitedWithCode(255),
                "^Pulldown menu can have at most 2 levels\\. Menu is Deep\n$");
}

// Toggles, accelerators, the Help title and the item calls with their
// messages.
TEST_F(FormMenus, PulldownItemsTogglesAndMessages) {
    in_child([] {
        CHECK(WMInit("menus") != nullptr);
        // The "(*)" prefix makes the item a toggle and is left out of its label. The accelerator
        // arrays run parallel to the labels, with null where an item has none.
        static char* labels[] = {(char*)"(*)Bold", (char*)"Save", (char*)"separator"};
        static char* accel[] = {nullptr, (char*)"Ctrl<Key>s", nullptr};
        static char* accel_text[] = {nullptr, (char*)"Ctrl+S", nullptr};
        static int choice = -1;
        Widget help = WMAddPulldownMenu(nullptr, "Help", nullptr, labels, nullptr, accel,
                                        accel_text, 3, &choice, count_call, nullptr, 0, 0);
        Widget bar = XtParent(help);
        // Motif keeps one help title per menu bar in this resource; the title "Help" is enough to
        // have it set.
        Widget help_widget = nullptr;
        XtVaGetValues(bar, XmNmenuHelpWidget, &help_widget, nullptr);
        CHECK(help_widget == help);
        std::vector<Widget> items = pane_children(submenu(help));
        CHECK(XmIsToggleButton(items[0]));
        CHECK_EQ(label_text(items[0]), std::string("Bold"));
        CHECK_EQ(label_text(items[1]), std::string("Save"));
        // The shortcut is expected twice, the second time with Mod2, by convention Num Lock, so
        // that it also matches while that modifier is on. The fallback to "" below avoids building
        // a string from null.
        String accelerator = nullptr;
        XtVaGetValues(items[1], XmNaccelerator, &accelerator, nullptr);
        CHECK_EQ(std::string(accelerator ? accelerator : ""),
                 std::string("Ctrl<Key>s,Mod2 Ctrl<Key>s"));

        // A toggle calls back on each change and stores its index.
        XmToggleButtonSetState(items[0], True, True);
        // The last True in the call above asks Motif to run the value-changed callbacks, as a
        // click would. That takes choice from -1 to 0.
        CHECK_EQ(choice, 0);
        CHECK_EQ(calls, 1);
        int state = -1;
        CHECK_EQ(WMGetPulldownToggleState(help, 0, &state), 0);
        CHECK_EQ(state, 1);
        CHECK_EQ(WMSetPulldownToggleState(help, 0, 0), 0);  // no callback
        CHECK_EQ(calls, 1);
        CHECK_EQ(WMGetPulldownToggleState(help, 0, &state), 0);
        CHECK_EQ(state, 0);

        // A cascade button with no submenu attached, for the cases where the title exists but its
        // pane does not. The push button after it is no menu title at all and is reported as a
        // NULL menu, although the pointer is not null.
        Widget no_pane = XtVaCreateManagedWidget("plain", xmCascadeButtonWidgetClass, bar, nullptr);
        Widget button =
            XtVaCreateManagedWidget("button", xmPushButtonWidgetClass, current_form, nullptr);
        struct Case {
            std::function<int()> call;
            const char* message;
        };
        // With three labels the valid positions are 0 to 2, so 3, 5, 9 and -1 are refused.
        // Position 1 is valid but is the push button Save, not a toggle.
        const Case cases[] = {
            {[] { return WMSetPulldownToggleState(nullptr, 0, 1); },
             "WMSetPulldownToggleState: Pulldown menu is NULL\n"},
            {[&] { return WMSetPulldownToggleState(no_pane, 0, 1); },
             "WMSetPulldownToggleState: Pulldown pane is NULL\n"},
            {[&] { return WMSetPulldownToggleState(help, 3, 1); },
             "WMSetPulldownToggleState: requested position invalid\n"},
            {[&] { return WMSetPulldownToggleState(help, 1, 1); },
             "WMSetPulldownToggleState: requested widget is not a Toggle Button\n"},
            {[&] {
                 int s;
                 return WMGetPulldownToggleState(help, 5, &s);
             },
             "WMGetPulldownToggleState: requested position invalid\n"},
            {[&] { return WMChangePulldownMenuItem(button, 0, "x", 1); },
             "WMChangePulldownMenuItem: Pulldown menu is NULL\n"},
            {[&] { return WMChangePulldownMenuItem(no_pane, 0, "x", 1); },
             "WMChangePulldownMenuItem: Pulldown pane is NULL\n"},
            {[&] { return WMChangePulldownMenuItem(help, -1, "x", 1); },
             "WMChangePulldownMenuItem: requested position invalid\n"},
            {[&] { return WMSetPulldownMenuItemToolTip(help, 9, "tip"); },
             "WMSetPulldownMenuItemToolTip: requested position invalid\n"},
        };
        for (const Case& c : cases) {
            // Made anew for each case and before the call, so the text compared is that one call's
            // message.
            Captured err;
            int result = c.call();
            CHECK_EQ(result, -1);
            CHECK_EQ(err.text(), std::string(c.message));
        }

        // Relabel and desensitise; a separator is left alone.
        CHECK_EQ(WMChangePulldownMenuItem(help, 1, "Save as", 0), 0);
        CHECK_EQ(label_text(items[1]), std::string("Save as"));
        CHECK(!XtIsSensitive(items[1]));
        // A null label keeps the text and changes only the sensitivity.
        CHECK_EQ(WMChangePulldownMenuItem(help, 1, nullptr, 1), 0);
        CHECK_EQ(label_text(items[1]), std::string("Save as"));
        CHECK(XtIsSensitive(items[1]));
        CHECK_EQ(WMChangePulldownMenuItem(help, 2, "ignored", 0), 0);
        CHECK_EQ(WMSetPulldownMenuItemToolTip(help, 1, "Saves %s", "it"), 0);
    });
}

// A window's menu shortcuts hold once it shows, before the program has
// handled any of its events (a long start-up before the event loop): the
// server has their key grabs (another client's grab of the same key is
// refused) and the key reaches its item.
TEST_F(FormMenus, ShortcutsHoldOnceTheWindowShows) {
    in_child([] {
        CHECK(WMInit("menus") != nullptr);
        static char* labels[] = {(char*)"Open", (char*)"Experiment..."};
        static char* accel[] = {nullptr, (char*)"Ctrl<Key>e"};
        static int choice = -1;
        Widget file = WMAddPulldownMenu(nullptr, "File", "F", labels, nullptr, accel, nullptr, 2,
                                        &choice, count_call, nullptr, 0, 0);
        CHECK(file != nullptr);
        WMDisplay();
        Display* d = XtDisplay(file);
        const KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L), e = XKeysymToKeycode(d, XK_e);
        // Motif grabs a menu bar's shortcuts on the shell's child.
        Widget top = file;
        while (!XtIsShell(XtParent(top))) top = XtParent(top);
        // The grab has to come from a second connection. A client that grabs a key it already
        // holds only replaces its own grab and gets no error.
        Display* other = XOpenDisplay(DisplayString(d));
        CHECK(other != nullptr);
        XErrorHandler before = XSetErrorHandler(note_error);
        XGrabKey(other, e, ControlMask, XtWindow(top), False, GrabModeAsync, GrabModeAsync);
        // X errors arrive asynchronously. The round trip brings the grab's error in while
        // note_error is still installed; without it the error could reach the restored handler.
        XSync(other, False);
        XSetErrorHandler(before);
        XCloseDisplay(other);
        CHECK_EQ(grab_error, int(BadAccess));

        // The keyboard to the window, the pointer onto its menu title and
        // the shortcut, still without handling an event.
        XSetInputFocus(d, XtWindow(topshell), RevertToParent, CurrentTime);
        Window child;
        int x = 0, y = 0;
        // Fake motion takes screen positions, so the point 5,5 inside the title is first converted
        // to root window coordinates.
        XTranslateCoordinates(d, XtWindow(file), DefaultRootWindow(d), 5, 5, &x, &y, &child);
        XTestFakeMotionEvent(d, -1, x, y, 0);
        // Control goes down first so that the e carries the modifier. Both keys are released
        // again, since the server would otherwise go on treating them as held.
        XTestFakeKeyEvent(d, ctrl, True, 0);
        XTestFakeKeyEvent(d, e, True, 0);
        XTestFakeKeyEvent(d, e, False, 0);
        XTestFakeKeyEvent(d, ctrl, False, 0);
        // False keeps the queued events; True would discard them, possibly with the key press the
        // test waits for.
        XSync(d, False);
        // Events are handled from here on. The shortcut belongs to label 1, and the wait is
        // limited to five seconds.
        CHECK(pump_until([] { return choice == 1; }, std::chrono::seconds(5)));
    });
}

// The one-button pulldown shows its title, or its choice in show-choice
// mode, and follows the variable on refresh; the option menu shows the item
// of its variable.
TEST_F(FormMenus, PulldownAndOptionMenuShowTheirChoice) {
    in_child([] {
        CHECK(WMInit("menus") != nullptr);
        // The count passed below is 2, so Red and Green are the items. For the one-button
        // pulldown, the label after the last item, Colour, is the title.
        static char* labels[] = {(char*)"Red", (char*)"Green", (char*)"Colour"};
        static int plain = 1, shown = 1, option = 1;
        Widget a = WMAddPulldown(labels, 2, &plain, nullptr, nullptr, 0, 1);
        // The mode applies to pulldowns created while it is on: a, made earlier, keeps its title,
        // and b shows its choice. It is switched off again after b.
        CHECK_EQ(WMSetPulldownShowChoice(1), 1);
        Widget b = WMAddPulldown(labels, 2, &shown, count_call, nullptr, 0, 1);
        WMSetPulldownShowChoice(0);
        Widget menu = WMAddOptionMenu(labels, 2, &option, nullptr, nullptr, 0, 1);
        CHECK_EQ(std::string(XtName(a)), std::string("button"));
        CHECK_EQ(std::string(XtName(XtParent(a))), std::string("optionMenu"));
        CHECK_EQ(label_text(a), std::string("Colour"));
        CHECK_EQ(label_text(b), std::string("Green"));
        Widget history = nullptr;
        // Motif's menu history is the button widget the option menu currently shows, so its label
        // tells which item is selected.
        XtVaGetValues(menu, XmNmenuHistory, &history, nullptr);
        CHECK_EQ(label_text(history), std::string("Green"));

        activate(pane_children(submenu(b))[0]);
        CHECK_EQ(shown, 0);
        CHECK_EQ(label_text(b), std::string("Red"));

        // Assigning the variables changes nothing on screen. WMUpdateGroup(1) rereads them for the
        // widgets created with group 1, which takes b from Red back to Green.
        plain = shown = option = 1;
        WMUpdateGroup(1);
        CHECK_EQ(label_text(a), std::string("Colour"));
        CHECK_EQ(label_text(b), std::string("Green"));
        XtVaGetValues(menu, XmNmenuHistory, &history, nullptr);
        CHECK_EQ(label_text(history), std::string("Green"));
        // The previous refresh left the option menu on Green, so this step shows that it really
        // follows its variable.
        option = 0;
        WMUpdateGroup(1);
        XtVaGetValues(menu, XmNmenuHistory, &history, nullptr);
        CHECK_EQ(label_text(history), std::string("Red"));

        Widget pane = nullptr;
        XtVaGetValues(menu, XmNsubMenuId, &pane, nullptr);
        // option is 0 at this point, so the 1 checked next can only come from choosing the second
        // item.
        activate(pane_children(pane)[1]);
        CHECK_EQ(option, 1);
    });
}
