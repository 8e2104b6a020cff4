/*
 * Drives combo boxes, spin boxes, tab pages, toolbars, a progress bar, lists and menus, and checks
 * the widgets, the variables bound to them and the callbacks they make. Input arrives as simulated
 * pointer events, as entered text or by running a widget's callback list directly. Tests that
 * click first build the window, then call WMDisplay and drain, because a click needs a window that
 * is on the screen. Callbacks leave their traces in file-wide or static variables, which the
 * checks read afterwards. Misuse that ends the program is tested apart, with functions that are
 * expected to exit.
 */
#include "widget_fixture.hpp"  // first: gtest before the X headers

#include <Xm/ComboBox.h>
#include <Xm/Label.h>
#include <Xm/List.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/SpinB.h>
#include <Xm/TextF.h>
#include <Xm/Xm.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "formkit/twins.h"

using namespace formkit_test;

namespace {

struct ComboCall {
    // Neither a pick (0 and up) nor typed text (-1) reports -100, so this value means that no call
    // has come yet.
    int index = -100;
    std::string text;
    int count = 0;
};
// Both combo box tests expect their first callback to bring the count to 1, so they rely on each
// starting with a fresh copy of this record.
ComboCall combo_call;
void on_combo(int index, const char* text, void*) {
    combo_call.index = index;
    // Building a string from a null pointer is undefined, hence the test. The text is copied so
    // that checks can read it after the callback has returned.
    combo_call.text = text ? text : "";
    combo_call.count++;
}

// Motif counts list positions from 1, so a selected third item gives 2. With no selection the
// result stays -999 and pos stays null, which XtFree accepts. Of several selected items the first
// one counts.
int selected_position(Widget combo) {
    Widget list = nullptr;
    XtVaGetValues(combo, XmNlist, &list, nullptr);
    int* pos = nullptr;
    int n = 0;
    int result = -999;
    if (XmListGetSelectedPos(list, &pos, &n) && n > 0) result = pos[0] - 1;
    XtFree(reinterpret_cast<char*>(pos));
    return result;
}

// The list belongs to the combo box. In a drop-down box it sits in a popup shell of its own, so it
// can be hidden while the box is visible.
Widget combo_list(Widget combo) {
    Widget list = nullptr;
    XtVaGetValues(combo, XmNlist, &list, nullptr);
    return list;
}

// IsViewable holds only when the window and all its ancestors are mapped, so a page inside a
// hidden parent counts as hidden. The realized test comes first because an unrealized widget has
// no window to ask about.
bool viewable(Widget w) {
    XWindowAttributes a{};
    return XtIsRealized(w) && XGetWindowAttributes(XtDisplay(w), XtWindow(w), &a) &&
           a.map_state == IsViewable;
}

// Opens the box's list with its arrow and clicks item `position` (1-based);
// 0, or the step that failed.
int pick(Widget combo, int position) {
    Dimension w = 0, h = 0;
    XtVaGetValues(combo, XmNwidth, &w, XmNheight, &h, nullptr);
    // Aims 8 pixels inside the right edge, at the arrow: in a box 120 wide and 30 high that is the
    // point 112,15.
    click(combo, w - 8, h / 2);
    Widget list = combo_list(combo);
    if (!pump_until([list] { return viewable(list); })) return 1;
    Position x = 0, y = 0;
    Dimension iw = 0, ih = 0;
    // Scrolls back to the top, since XmListPosToBounds fails for an item that is not in view. A
    // position below the visible rows therefore ends as step 2.
    XmListSetPos(list, 1);
    if (!XmListPosToBounds(list, position, &x, &y, &iw, &ih)) return 2;
    // Press and release one after the other, as a hand does.
    point_at(list, x + iw / 2, y + ih / 2);
    Display* d = XtDisplay(list);
    XTestFakeButtonEvent(d, 1, True, 0);
    XSync(d, False);
    pump();
    XTestFakeButtonEvent(d, 1, False, 0);
    XSync(d, False);
    pump();
    // Success means that the list has closed, not that the callback has run, so callers wait for
    // combo_call.count themselves.
    return pump_until([list] { return !viewable(list); }) ? 0 : 3;
}

// Runs the box's selection callbacks as a pick of item `index` does.
void choose(Widget combo, int index) {
    Widget list = combo_list(combo);
    XEvent ev{};
    ev.xbutton.type = ButtonRelease;
    ev.xbutton.display = XtDisplay(list);
    ev.xbutton.window = XtWindow(list);
    XmComboBoxCallbackStruct cb{};
    cb.reason = XmCR_SELECT;
    cb.event = &ev;
    // The position is zero-based here, unlike in pick: 3 stands for the fourth item. The cleared
    // structure carries no item text, so the handler has to find the text from the position.
    cb.item_position = index;
    XtCallCallbacks(combo, XmNselectionCallback, &cb);
}

// Grows through a whole test, so the checks save it before a step and look at the difference.
int calls = 0;
void count_call(void*) {
    calls++;
}

}  // namespace

using FormWidgets = FormTest;

// The shown index is the last item equal to the buffer, else none (-999);
// typed text and picks reach the buffer within its length.
TEST_F(FormWidgets, ComboBoxSelectsMatchingItemAndKeepsToItsBuffer) {
    in_child([] {
        CHECK(WMInit("combo") != nullptr);
        static char* items[] = {(char*)"alpha", (char*)"beta", (char*)"beta", (char*)"gamma-long"};
        // Static because the box reads and writes this buffer long after it was added. The
        // starting text equals no item, so nothing is selected at first.
        static char buffer[16] = "nothing";
        Widget combo = WMAddComboBox(buffer, items, 4, 16, 10, 1, on_combo, nullptr, 0, 1);
        CHECK(combo != nullptr);
        WMDisplay();
        drain();
        Widget text = XtNameToWidget(combo, "xrtGearTextField");
        CHECK(text != nullptr);
        Widget by_resource = nullptr;
        XtVaGetValues(combo, XmNtextField, &by_resource, nullptr);
        CHECK(by_resource == text);
        CHECK_EQ(text_of(text), std::string("nothing"));
        CHECK_EQ(selected_position(combo), -999);

        std::strcpy(buffer, "beta");
        WMUpdateGroup(1);
        CHECK_EQ(text_of(text), std::string("beta"));
        // "beta" stands at places 1 and 2, and the later one wins.
        CHECK_EQ(selected_position(combo), 2);
        // An empty text equals no item, so the update must also clear the earlier selection.
        buffer[0] = '\0';
        WMUpdateGroup(1);
        CHECK_EQ(selected_position(combo), -999);

        enter(text, "typed");
        CHECK_EQ(std::string(buffer), std::string("typed"));
        // Typed text that is not in the list is reported with index -1.
        CHECK_EQ(combo_call.index, -1);
        CHECK_EQ(combo_call.count, 1);
        enter(text, "typed");  // unchanged: no call
        CHECK_EQ(combo_call.count, 1);

        // A pick with the pointer calls back after the list has closed (a
        // work procedure).
        CHECK_EQ(pick(combo, 1), 0);
        CHECK_EQ(std::string(buffer), std::string("alpha"));
        CHECK(pump_until([] { return combo_call.count == 2; }));
        CHECK_EQ(combo_call.index, 0);
        CHECK_EQ(combo_call.text, std::string("alpha"));

        // A shorter buffer: nothing is written past its 4 bytes.
        static char storage[12];
        // The fill makes a write past the first four bytes visible. The strcpy below uses exactly
        // those four, three letters and the terminator.
        std::memset(storage, 'X', sizeof storage);
        std::strcpy(storage, "bet");
        CHECK_EQ(WMResetComboBox(combo, items, 4, storage, 4), 1);
        // "bet" is only the beginning of "beta"; a match needs the whole text.
        CHECK_EQ(selected_position(combo), -999);
        // "gamma-long" is cut to three characters and a terminator, which leaves "gam".
        choose(combo, 3);
        CHECK_EQ(std::string(storage), std::string("gam"));
        enter(text, "a much longer text");
        CHECK_EQ(std::string(storage), std::string("a m"));
        for (size_t i = 4; i < sizeof storage; i++) CHECK_EQ(storage[i], 'X');
        // The four calls are the typed text, the pointer pick, the chosen item and the long text;
        // the repeated entry added none.
        CHECK(pump_until([] { return combo_call.count == 4; }));

        Captured err;
        // The text field inside the box is not itself a combo box, so the call is refused with 0
        // and a message.
        CHECK_EQ(WMResetComboBox(text, items, 4, storage, 4), 0);
        CHECK_EQ(err.text(), std::string("WMMenu: Widget is not a combo box!\n"));
    });
}

// Of two equal items, a pick reports the one picked (the box itself names
// the first).
TEST_F(FormWidgets, ComboBoxPickOfARepeatedItemReportsItsOwnPlace) {
    in_child([] {
        CHECK(WMInit("combo") != nullptr);
        static char* items[] = {(char*)"Emulator / Emulator", (char*)"Emulator / Emulator"};
        static char buffer[32] = "Emulator / Emulator";
        Widget combo = WMAddComboBox(buffer, items, 2, 32, 20, 0, on_combo, nullptr, 0, 1);
        CHECK(combo != nullptr);
        WMDisplay();
        drain();
        CHECK_EQ(pick(combo, 2), 0);
        CHECK(pump_until([] { return combo_call.count == 1; }));
        // Both items have the same text, so only the index can tell them apart: row 2 on the
        // screen is index 1.
        CHECK_EQ(combo_call.index, 1);
        CHECK_EQ(combo_call.text, std::string("Emulator / Emulator"));
    });
}

// Arrows stop at the limits; typed values outside them are refused.
TEST_F(FormWidgets, SpinBoxStopsAtItsLimits) {
    in_child([] {
        CHECK(WMInit("spin") != nullptr);
        // Value and limits are passed by address and must outlive the call; the end of the test
        // changes the upper limit through its variable.
        static int value = 2, lo = 0, hi = 3;
        Widget text = WMAddSpinBox(&value, &lo, &hi, 1, count_call, nullptr, 0, 1);
        CHECK(text != nullptr);
        WMDisplay();
        drain();
        Widget spin = XtParent(text);
        CHECK_EQ(std::string(XtName(text)), std::string("spinText"));
        CHECK_EQ(std::string(XtName(spin)), std::string("spinBox"));
        CHECK_EQ(resource_int(text, XmNcolumns), 2);
        CHECK_EQ(resource_int(spin, XmNarrowLayout), int(XmARROWS_SPLIT));
        // Split arrows: down at the left end, up at the right end.
        auto arrow = [spin](const char* direction) {
            Dimension w = 0, h = 0;
            XtVaGetValues(spin, XmNwidth, &w, XmNheight, &h, nullptr);
            // Clicks 5 pixels inside the right edge for up and at 4 pixels from the left for down,
            // at half height.
            click(spin, std::string(direction) == "up" ? w - 5 : 4, h / 2);
        };
        // The value goes from 2 to 3, and the second click finds it at the upper limit.
        arrow("up");
        CHECK_EQ(value, 3);
        arrow("up");
        CHECK_EQ(value, 3);
        // Three clicks bring 3 down to 0, and the other two must change nothing.
        for (int i = 0; i < 5; i++) arrow("down");
        CHECK_EQ(value, 0);
        CHECK(calls >= 3);

        // 7 lies above the limit of 3, so the variable keeps 0 and the field goes back to showing
        // it.
        enter(text, "7");
        CHECK_EQ(value, 0);
        CHECK_EQ(text_of(text), std::string("0"));
        // Saved after the refused entry, so the check below counts only the call for the accepted
        // 2.
        int before = calls;
        enter(text, "2");
        CHECK_EQ(value, 2);
        CHECK_EQ(calls, before + 1);
        CHECK_EQ(resource_int(text, XmNposition), 2);

        // 9 is outside the old range of 0 to 3, so it can be shown only if the update takes over
        // the new maximum as well as the value.
        hi = 10;
        value = 9;
        WMUpdateGroup(1);
        CHECK_EQ(resource_int(text, XmNmaximumValue), 10);
        CHECK_EQ(resource_int(text, XmNposition), 9);
    });
}

// The page callback gets each page number; inactive tabs are darkened. The
// manager is as large as its largest page, whichever page it opens on, and
// only the current page is shown.
TEST_F(FormWidgets, TabManagerReportsPagesAndDarkensInactiveTabs) {
    in_child([] {
        CHECK(WMInit("tabs") != nullptr);
        // Static so that the callback, a lambda without captures, can reach it.
        static std::vector<int> pages;
        Widget manager = WMAddTabManager(
            0, [](int page, void*) { pages.push_back(page); }, nullptr);
        std::vector<Widget> forms;
        std::vector<std::vector<Widget>> fields;
        static char text[3][8] = {"one", "two", "three"};
        // One buffer for each possible field, three pages of up to six rows. The pages use 1, 1
        // and 6 of them.
        static char buffers[3][6][8];
        // The first page is the smallest: the second is wider, the third taller.
        const int columns[3] = {6, 40, 6}, rows[3] = {1, 1, 6};
        for (int i = 0; i < 3; i++) {
            Widget page = WMStartTabPage(text[i]);
            CHECK_EQ(std::string(XtName(page)), std::string("tabPageForm"));
            // Between start and end the page is the current form, which is how the fields added
            // below land on it.
            CHECK(current_form == page);
            fields.emplace_back();
            for (int row = 0; row < rows[i]; row++) {
                // The first field opens the page at its top, so a new row is started only before
                // the later ones.
                if (row > 0) WMNewRow();
                fields.back().push_back(
                    WMAddCharField(buffers[i][row], 8, columns[i], nullptr, nullptr, 0, 0));
            }
            WMEndTabPage();
            forms.push_back(page);
        }
        WMEndTabManager();
        // After the end, left names the manager as a whole and no longer a field on one of its
        // pages.
        CHECK(left == manager);
        WMDisplay();
        drain();
        Widget tab_box = XtNameToWidget(manager, "tabs");
        CHECK(tab_box != nullptr);
        // The tabs come in the order of their creation, so tabs[i] belongs to forms[i].
        std::vector<Widget> tabs = pane_children(tab_box);
        CHECK_EQ(tabs.size(), size_t(3));
        CHECK_EQ(std::string(XtName(tabs[0])), std::string("top_tab_label"));
        CHECK(viewable(forms[0]) && !viewable(forms[1]) && !viewable(forms[2]));

        // Measured while the smallest page is shown. The loop below expects the same size on each
        // page, so changing pages must not resize the window.
        Dimension shell_w = 0, shell_h = 0;
        XtVaGetValues(topshell, XmNwidth, &shell_w, XmNheight, &shell_h, nullptr);
        // Every field of the page lies inside the window.
        auto page_fits = [&](int page) {
            for (Widget f : fields[size_t(page)]) {
                Dimension w = 0, h = 0;
                XtVaGetValues(f, XmNwidth, &w, XmNheight, &h, nullptr);
                Position x = 0, y = 0;
                // Gives the field's lower right corner in screen coordinates. With the corner at
                // 150,90 and the shell at 100,50, the field ends at 50,40 inside the window.
                XtTranslateCoords(f, Position(w), Position(h), &x, &y);
                Position sx = 0, sy = 0;
                XtTranslateCoords(topshell, 0, 0, &sx, &sy);
                if (!viewable(f) || x - sx > shell_w || y - sy > shell_h) return false;
            }
            return true;
        };
        CHECK(page_fits(0));
        // Page 0 is already open, so this order makes each click a real change of page.
        for (int page : {1, 2, 0}) {
            click(tabs[size_t(page)]);
            CHECK(viewable(forms[size_t(page)]));
            CHECK(page_fits(page));
            CHECK_EQ(resource_int(topshell, XmNwidth), int(shell_w));
            CHECK_EQ(resource_int(topshell, XmNheight), int(shell_h));
        }
        // Three clicks gave three reports, so opening the window on page 0 made none.
        CHECK_EQ(pages.size(), size_t(3));
        CHECK_EQ(pages[0], 1);
        CHECK_EQ(pages[1], 2);
        CHECK_EQ(pages[2], 0);
        CHECK(viewable(forms[0]) && !viewable(forms[1]) && !viewable(forms[2]));

        // A change made by the program reaches the callback just as a click does.
        CHECK_EQ(WMTabManagerSetPage(manager, 2), 1);
        drain();
        CHECK_EQ(pages.back(), 2);
        CHECK(viewable(forms[2]) && !viewable(forms[0]));
        // A field of a hidden page is out of the keyboard's reach, and the
        // focus leaves a page that is hidden for the new page's tab.
        CHECK(!XmIsTraversable(fields[0][0]));
        CHECK(XmIsTraversable(fields[2][0]));
        focus(fields[2][0]);
        CHECK(XmGetFocusWidget(topshell) == fields[2][0]);
        CHECK_EQ(WMTabManagerSetPage(manager, 1), 1);
        drain();
        CHECK(XmGetFocusWidget(topshell) == tabs[1]);
        // The tab is named by its page's form, not by the tab widget: forms[1] changes the label
        // of tabs[1].
        WMChangeTabText(forms[1], "deux", nullptr);
        CHECK_EQ(label_text(tabs[1]), std::string("deux"));
        Captured err;
        CHECK_EQ(WMTabManagerSetPage(forms[0], 0), 0);
        CHECK_EQ(err.text(), std::string("WMSetCurrentTab: Widget is not a tab manager!\n"));
    });
}

// Runs inside EXPECT_EXIT. The call before std::exit is expected to end the program with 255; if
// it returned, the exit with 0 would fail the test.
void page_without_manager() {
    WMInit("tabs");
    WMStartTabPage("lost");
    std::exit(0);
}

// No manager is ended, so each new one nests in the page of the one before. Five fit, and the
// sixth round has to end the program.
void six_managers() {
    WMInit("tabs");
    for (int i = 0; i < 6; i++) {
        WMAddTabManager(i % 2, nullptr, nullptr);
        WMStartTabPage("page");
    }
    std::exit(0);
}

void two_toolbars() {
    WMInit("tools");
    WMStartToolbar(1);
    WMStartToolbar(0);
    std::exit(0);
}

TEST_F(FormWidgets, UnbalancedToolbarsAndTabsEndTheProgram) {
    // EXPECT_EXIT runs the function in a process of its own and matches its standard error. The
    // pattern is anchored at both ends, so other output around the message fails too.
    EXPECT_EXIT(page_without_manager(), ::testing::ExitedWithCode(255),
                "^WMMenu: Tab Manager must be added before Tab Page\n$");
    EXPECT_EXIT(six_managers(), ::testing::ExitedWithCode(255), "^Can only nest 5 tab managers\n$");
    EXPECT_EXIT(two_toolbars(), ::testing::ExitedWithCode(255),
                "^WMMenu: Previous Toolbar must be ended before starting a new one\n$");
}

TEST_F(FormWidgets, ToolbarToolsShowTheirPixmapsAndCall) {
    // Written outside the child's lambda, which captures nothing and so cannot reach env_. The
    // file must exist before the tools ask for it.
    write_pixmap(env_.base());
    in_child([] {
        CHECK(WMInit("tools") != nullptr);
        Widget toolbar = WMStartToolbar(1);
        CHECK_EQ(std::string(XtName(toolbar)), std::string("toolbar"));
        // The second argument chooses between the picture alone (0) and picture with text (1), as
        // the label types below show. The fifth is the left offset, 4 for the second tool.
        Widget open = WMAddToolbarTool("open", 0, "tool.xpm", "Opens", 0, count_call, nullptr);
        Widget save = WMAddToolbarTool("save", 1, "tool.xpm", nullptr, 4, count_call, nullptr);
        WMEndToolbar();
        CHECK(left == toolbar);
        // Ending the toolbar gives up its role as current form, so what follows is not added to
        // it.
        CHECK(current_form != toolbar);
        WMDisplay();
        drain();
        CHECK_EQ(resource_int(open, XmNlabelType), int(XmPIXMAP));
        CHECK_EQ(resource_int(save, XmNlabelType), int(XmPIXMAP_AND_STRING));
        CHECK_EQ(resource_int(save, XmNleftOffset), 4);
        CHECK(XtParent(save) == toolbar);
        Pixmap p = XmUNSPECIFIED_PIXMAP;
        XtVaGetValues(open, XmNlabelPixmap, &p, nullptr);
        // A label without a picture holds XmUNSPECIFIED_PIXMAP, so both that and None must be
        // ruled out.
        CHECK(p != XmUNSPECIFIED_PIXMAP && p != None);
        int before = calls;
        click(open);
        CHECK_EQ(calls, before + 1);
        // Tools carry the emphasis colour: the background brightened by 1.15.
        Pixel form_bg = 0, tool_bg = 0;
        XtVaGetValues(toolbar, XmNbackground, &form_bg, nullptr);
        XtVaGetValues(open, XmNbackground, &tool_bg, nullptr);
        XColor fc{}, tc{};
        // XQueryColor looks up the pixel stored in the structure, so it has to be set before the
        // call.
        fc.pixel = form_bg;
        tc.pixel = tool_bg;
        Colormap cmap = DefaultColormapOfScreen(XtScreen(open));
        XQueryColor(XtDisplay(open), cmap, &fc);
        XQueryColor(XtDisplay(open), cmap, &tc);
        // A channel of 40000 should become 46000, while 60000 would give 69000 and stops at 65535.
        // The tolerance of 512 is just under two steps of an 8-bit channel, 257 each, and allows
        // for the display's rounding.
        CHECK(std::abs(int(tc.red) - std::min(65535, int(fc.red * 1.15))) < 512);
        CHECK(std::abs(int(tc.green) - std::min(65535, int(fc.green * 1.15))) < 512);
        WMResetToolbarTool(open, nullptr, "Opens a file", 1);
        CHECK_EQ(resource_int(open, XmNlabelType), int(XmPIXMAP_AND_STRING));

        Widget button =
            XtVaCreateManagedWidget("b", xmPushButtonWidgetClass, current_form, nullptr);
        CHECK_EQ(WMSetButtonPixmap(button, "tool.xpm", 0), 1);
        CHECK_EQ(resource_int(button, XmNlabelType), int(XmPIXMAP));
        CHECK_EQ(resource_int(button, XmNmarginWidth), 0);
        CHECK_EQ(WMSetButtonPixmap(button, "missing.xpm", 0), 0);
        Pixmap pm = 0, mask = 0;
        CHECK_EQ(WMGetPixmap(button, "tool.xpm", 1, &pm, &mask), 1);
        CHECK(mask != XmUNSPECIFIED_PIXMAP);
        CHECK_EQ(WMAssignShellIcon(topshell, "tool.xpm"), 1);
    });
}

TEST_F(FormWidgets, ProgressBarShowsItsValue) {
    in_child([] {
        CHECK(WMInit("progress") != nullptr);
        static int value = 40;
        Widget bar = WMAddProgressBar(200, 20, &value, 0, 2);
        // The returned widget is the bar itself; the frame around it is its parent.
        CHECK_EQ(std::string(XtName(bar)), std::string("ProgressBar"));
        CHECK_EQ(std::string(XtName(XtParent(bar))), std::string("ProgressBarFrame"));
        WMDisplay();
        drain();
        CHECK_EQ(resource_int(bar, XmNwidth), 200);
        // The value itself is read back from the picture in the screenshot
        // test; here only its refresh.
        value = 140;
        CHECK_EQ(WMUpdateGroup(2), 0);
    });
}

// Single (browse) lists pass the position negated; styled items lose their
// prefix; extended lists report every selected position.
TEST_F(FormWidgets, ScrolledListsReportPositions) {
    in_child([] {
        CHECK(WMInit("lists") != nullptr);
        static std::vector<int> got;
        static int default_calls = 0;
        static char* items[] = {(char*)"<b>first", (char*)"<i>second", (char*)"<bi>third",
                                (char*)"fourth"};
        // Replaces the earlier contents, so got holds just the latest report.
        auto record = [](int* positions, int count, void*) {
            got.assign(positions, positions + count);
        };
        Widget single = WMAddScrolledList(
            items, 4, 3, 120, 1, record, nullptr, [](int*, int, void*) { default_calls++; }, 0);
        Widget many = WMAddScrolledList(items, 4, 3, 120, 0, record, nullptr, nullptr, 0);
        CHECK_EQ(std::string(XtName(single)), std::string("scroll"));
        WMDisplay();
        drain();
        // XmListSelectPos counts from 1, and True makes it run the callback. Position 3 is index
        // 2, reported as -2; position 1 is index 0, where the sign does not show.
        XmListSelectPos(single, 3, True);
        CHECK_EQ(got.size(), size_t(1));
        CHECK_EQ(got[0], -2);
        XmListSelectPos(single, 1, True);
        CHECK_EQ(got[0], 0);

        char* text = nullptr;
        // The index counts from 0 and the text arrives without its "<bi>" prefix. The copy belongs
        // to the caller, who frees it.
        CHECK_EQ(WMGetScrolledListItem(single, 2, &text), 1);
        CHECK_EQ(std::string(text), std::string("third"));
        free(text);
        // Index 4 is one past the last of four items, which gives 0 and nothing to free.
        CHECK_EQ(WMGetScrolledListItem(single, 4, &text), 0);

        // Indexes count from 0 here too, so the second and fourth items are selected and come back
        // as 1 and 3.
        WMSetScrolledListItemState(many, 1, 1);
        WMSetScrolledListItemState(many, 3, 1);
        int* positions = nullptr;
        int count = 0;
        CHECK_EQ(WMGetScrolledListSelItems(many, &positions, &count), 1);
        CHECK_EQ(count, 2);
        CHECK_EQ(positions[0], 1);
        CHECK_EQ(positions[1], 3);
        free(positions);
        WMSetScrolledListItemState(many, 1, 0);
        WMSetScrolledListItemState(many, 3, 0);
        // An empty selection is still a success: the result is 1 with a null array and a count of
        // 0, so there is nothing to free.
        CHECK_EQ(WMGetScrolledListSelItems(many, &positions, &count), 1);
        CHECK(positions == nullptr);
        CHECK_EQ(count, 0);

        // The wheel scrolls by one line.
        static char* more[] = {(char*)"1", (char*)"2", (char*)"3",
                               (char*)"4", (char*)"5", (char*)"6"};
        // Six items in a list three rows high leave room to scroll.
        WMReplaceScrolledListItems(single, more, 6);
        XmListSetPos(single, 1);
        drain();
        point_at(single);
        // X reports a turn of the wheel towards the end as button 5; from item 1 at the top, one
        // line makes it item 2.
        XTestFakeButtonEvent(XtDisplay(single), 5, True, 0);
        XTestFakeButtonEvent(XtDisplay(single), 5, False, 0);
        XSync(XtDisplay(single), False);
        drain();
        CHECK_EQ(resource_int(single, XmNtopItemPosition), 2);

        // Starting from first, second, third, fourth, this puts "inserted" at 1, overwrites place
        // 0, appends for index -1 and then deletes "second" at 2. Left are replaced, inserted,
        // third, fourth, last.
        WMAddScrolledListItem(many, "inserted", 1, 0);
        WMAddScrolledListItem(many, "replaced", 0, 1);
        WMAddScrolledListItem(many, "last", -1, 0);
        WMDeleteScrolledListItem(many, 2);
        std::vector<std::string> now;
        // The getter returns 0 past the last item, which ends the loop without a text to free.
        for (int i = 0; WMGetScrolledListItem(many, i, &text); i++) {
            now.push_back(text);
            free(text);
        }
        CHECK_EQ(now.size(), size_t(5));
        CHECK_EQ(now[0], std::string("replaced"));
        CHECK_EQ(now[1], std::string("inserted"));
        CHECK_EQ(now[2], std::string("third"));
        CHECK_EQ(now[4], std::string("last"));
        static char* fresh[] = {(char*)"x", (char*)"y"};
        WMReplaceScrolledListItems(many, fresh, 2);
        CHECK_EQ(resource_int(many, XmNitemCount), 2);
        WMDeleteAllScrolledListItems(many);
        CHECK_EQ(resource_int(many, XmNitemCount), 0);
    });
}

TEST_F(FormWidgets, ScrolledTextKeepsTheLastLines) {
    in_child([] {
        CHECK(WMInit("log") != nullptr);
        static char line[100] = "started";
        static int limit = 3;
        Widget list = WMAddScrolledText(line, &limit, 3, 4);
        // With "started" there are five lines in all, and the limit of 3 drops the oldest two,
        // leaving two, three and four.
        for (const char* t : {"one", "two", "three", "four"}) {
            std::strcpy(line, t);
            WMUpdateGroup(4);
        }
        std::vector<std::string> lines;
        char* text = nullptr;
        for (int i = 0; WMGetScrolledListItem(list, i, &text); i++) {
            lines.push_back(text);
            free(text);
        }
        CHECK_EQ(lines.size(), size_t(3));
        CHECK_EQ(lines[0], std::string("two"));
        CHECK_EQ(lines[2], std::string("four"));
    });
}

TEST_F(FormWidgets, FunctionListStoresTheRowAndRebuilds) {
    in_child([] {
        CHECK(WMInit("funcs") != nullptr);
        static char* labels[] = {(char*)"Load", (char*)"Run", (char*)"Stop"};
        static int choice = -1;
        Widget scroll = WMAddFuncList(labels, nullptr, 3, 200, 0, &choice, count_call, nullptr, 0);
        CHECK_EQ(std::string(XtName(scroll)), std::string("scroll"));
        // A height of 0 was passed, so the 100 is the list's own default.
        CHECK_EQ(resource_int(scroll, XmNheight), 100);
        WMDisplay();
        drain();
        // The asterisk matches at any depth, which is needed because the scrolled window puts
        // other widgets between itself and rc.
        Widget rc = XtNameToWidget(scroll, "*rc");
        CHECK(rc != nullptr);
        std::vector<Widget> rows = pane_children(rc);
        CHECK_EQ(rows.size(), size_t(3));
        Widget run = XtNameToWidget(rows[1], "func_button");
        CHECK_EQ(label_text(run), std::string("Run"));
        CHECK_EQ(label_text(XtNameToWidget(rows[1], "info")), std::string("?"));
        int before = calls;
        activate(run);
        CHECK_EQ(choice, 1);
        CHECK_EQ(calls, before + 1);

        static char* fresh[] = {(char*)"A", (char*)"B"};
        // The first argument is the list's number, counted from 0 in order of creation. Only one
        // list exists here, so number 1 gives -1 below.
        CHECK_EQ(WMUpdateFuncList(0, fresh, nullptr, 2, 0), 0);
        drain();
        // Fetched again because the row widgets read earlier need not outlive the rebuild.
        rows = pane_children(rc);
        CHECK_EQ(rows.size(), size_t(2));
        CHECK_EQ(label_text(XtNameToWidget(rows[1], "func_button")), std::string("B"));
        CHECK_EQ(WMUpdateFuncList(1, fresh, nullptr, 2, 0), -1);
    });
}

// What a menu or list shows: its label, its shown item, its rows or items.
std::string describe(Widget w) {
    if (XmIsList(w)) return "items " + std::to_string(resource_int(w, XmNitemCount));
    if (XmIsRowColumn(w)) {
        Widget history = nullptr;
        // For an option menu this is the item chosen last, the one its button shows. It can be
        // null, which leaves the text empty.
        XtVaGetValues(w, XmNmenuHistory, &history, nullptr);
        return "option " + (history ? label_text(history) : std::string());
    }
    // XmIsLabel holds for subclasses too, such as the cascade button of a pulldown. Anything left
    // over is taken for a function list and searched for its rows.
    if (XmIsLabel(w)) return "label " + label_text(w);
    Widget rc = XtNameToWidget(w, "*rc");
    return "rows " + std::to_string(rc ? pane_children(rc).size() : 0);
}

// Every by-reference twin of this group against its value form.
TEST_F(FormWidgets, TwinsMatchTheirValueForms) {
    in_child([] {
        CHECK(WMInit("twins") != nullptr);
        // Only the first two labels are items, as count is 2; the menus take the third as their
        // title. The twins get the same texts as one string parted by "~".
        static char* labels[] = {(char*)"Red", (char*)"Green", (char*)"Colour"};
        static int choice = 1, count = 2, zero = 0, one = 1, rows = 3, width = 150, height = 80;
        struct Case {
            const char* name;
            std::function<Widget()> value, twin;
        };
        const Case cases[] = {
            {"pulldown", [] { return WMAddPulldown(labels, 2, &choice, nullptr, nullptr, 0, 0); },
             [] {
                 return wmaddpulldown_("Red~Green~Colour", &count, &choice, nullptr, nullptr, &zero,
                                       &zero);
             }},
            {"option menu",
             [] { return WMAddOptionMenu(labels, 2, &choice, nullptr, nullptr, 0, 0); },
             [] {
                 return wmaddoptionmenu_("Red~Green~Colour", &count, &choice, nullptr, nullptr,
                                         &zero, &zero);
             }},
            {"function list",
             [] {
                 return WMAddFuncList(labels, nullptr, 2, 150, 80, &choice, nullptr, nullptr, 0);
             },
             [] {
                 return wmaddfunclist_("Red~Green", nullptr, &count, &width, &height, &choice,
                                       nullptr, nullptr, &zero);
             }},
            {"scrolled list",
             [] { return WMAddScrolledList(labels, 2, 3, 150, 1, nullptr, nullptr, nullptr, 0); },
             [] {
                 return wmaddscrolledlist_(labels, &count, &rows, &width, &one, nullptr, nullptr,
                                           nullptr, &zero);
             }},
        };
        for (const Case& c : cases) {
            // Both forms are built one after the other into the same window, with the same choice
            // variable, so they start from equal state.
            Widget a = c.value(), b = c.twin();
            CHECK(a != nullptr && b != nullptr);
            CHECK_EQ(std::string(XtName(a)), std::string(XtName(b)));
            CHECK_EQ(describe(a), describe(b));
        }
        // The fixed-length text loses its trailing blanks.
        static char fixed[12] = "log line   ";
        // The length covers the whole array: eight characters of text, three blanks and the
        // terminator.
        static int length = 12, limit = 5;
        Widget log = wmaddscrolledtext_(fixed, &length, &limit, &rows, &zero);
        char* text = nullptr;
        CHECK_EQ(WMGetScrolledListItem(log, 0, &text), 1);
        CHECK_EQ(std::string(text), std::string("log line"));
        free(text);
        // The value form made function list 0 and its twin list 1, so this number reaches the
        // twin's list.
        static int number = 1;
        CHECK_EQ(wmupdatefunclist_(&number, "X~Y", nullptr, &count, &zero), 0);

        // Show-choice mode: count labels, no title.
        CHECK_EQ(wmsetpulldownshowchoice_(&one), 1);
        // No title is given, and the label shows the current choice instead: index 1, "Green".
        Widget shown = wmaddpulldown_("Red~Green", &count, &choice, nullptr, nullptr, &zero, &zero);
        CHECK_EQ(label_text(shown), std::string("Green"));
        wmsetpulldownshowchoice_(&zero);
        // These messages go to standard output, hence descriptor 1. The capture must start before
        // the calls that print.
        Captured out(1);
        CHECK(wmaddpulldown_("Red~Green", &count, &choice, nullptr, nullptr, &zero, &zero) ==
              nullptr);
        // With the mode off again a title is required, so two items need three parts; two parts or
        // one give a null widget and a message.
        CHECK(wmaddoptionmenu_("Red", &count, &choice, nullptr, nullptr, &zero, &zero) == nullptr);
        CHECK_EQ(out.text(), std::string(" PullDown Widget:label string format error\n"
                                         " PullDown Widget:label string format error\n"));
    });
}
