// The main window: its menus, the window, box and Ratio controls, the
// statistics field and the table, and the buttons of the graph windows.
#include <X11/Intrinsic.h>
#include <X11/Shell.h>
#include <Xm/Form.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "ct_platform/table_view.h"
#include "ct_platform/table_widget.h"
#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "plot/jwcplot.h"
#include "probe_app.hpp"

namespace pixelprobe {

// Builds the main window and holds what the probe's windows share: the single App object, the
// button and toggle helpers, and the frame common to graph windows. app() creates the state on its
// first call, and callbacks reach it there instead of through their arguments. build_window has to
// run before a graph window or file dialog is opened, because it sets the shell they hang from.
// Form fields and menus are bound to App members by address, so a menu callback reads its choice
// from the App. The quit paths here end in do_quit_now.
App& app() {
    static App a;
    return a;
}

// Lets go of the image window and closes the record file before the process ends. It never
// returns, and file_menu_cb relies on that.
[[noreturn]] void do_quit_now() {
    App& a = app();
    DetachWindow();
    a.records.Close();
    std::exit(1);
}

Widget button(Widget parent, const char* label, XtCallbackProc fn, XtPointer client) {
    Widget b = XtVaCreateManagedWidget(label, xmPushButtonWidgetClass, parent, nullptr);
    // A null callback gives a button that does nothing.
    if (fn) XtAddCallback(b, XmNactivateCallback, fn, client);
    return b;
}

// The starting state is set as a resource, which does not run the callback. The caller must
// therefore bring its own data to the same state.
Widget toggle(Widget parent, const char* label, bool on, XtCallbackProc fn, XtPointer client) {
    Widget t = XtVaCreateManagedWidget(label, xmToggleButtonWidgetClass, parent, XmNset,
                                       on ? XmSET : XmUNSET, nullptr);
    XtAddCallback(t, XmNvalueChangedCallback, fn, client);
    return t;
}

// The topic is kept as a bare pointer in the callback's client data, so it must live as long as
// the widget; string literals do.
void help_cb(Widget, XtPointer topic, XtPointer) {
    WMPresentHelp(static_cast<const char*>(topic));
}

namespace {

// The title of a graph window, after the window number when one is given.
std::string titled(const char* title) {
    App& a = app();
    // With "3" in the window field, "Histogram" becomes "3: Histogram"; an empty field leaves the
    // bare title.
    return a.field[0] ? std::string(a.field) + ": " + title : std::string(title);
}

void popdown_cb(Widget, XtPointer shell, XtPointer) {
    // Only hides the window. Its widgets stay, so the next showing need not build them again.
    XtPopdown(Widget(shell));
}

void print_cb(Widget, XtPointer graph, XtPointer) {
    // The client data is the address of the variable holding the graph, not the graph, and is
    // followed only at the press. The variable must outlive the button.
    JWCPrintGraph(*static_cast<Widget*>(graph));
}

}  // namespace

// Builds the frame of a graph window: a shell, a form and a bottom row with Close, Help and Print.
// The caller puts its graph in the form above that row, stores it in *graph before Print can be
// pressed, and pops the shell up itself.
Widget graph_window(const char* name, const char* help, Widget* graph, Widget& shell,
                    Widget& buttons) {
    App& a = app();
    // With XmUNMAP the window manager's close only hides the window. The Motif default would
    // destroy the shell and leave the caller's stored widgets dangling. The shell is also assigned
    // here, before the Close button copies its value.
    shell = XtVaCreatePopupShell(name, topLevelShellWidgetClass, a.shell, XmNtitle,
                                 titled(name).c_str(), XmNdeleteResponse, XmUNMAP, nullptr);
    Widget form = XtVaCreateManagedWidget("form", xmFormWidgetClass, shell, nullptr);
    buttons = XtVaCreateManagedWidget("buttons", xmRowColumnWidgetClass, form, XmNorientation,
                                      XmHORIZONTAL, XmNbottomAttachment, XmATTACH_FORM,
                                      XmNleftAttachment, XmATTACH_FORM, nullptr);
    button(buttons, "Close", popdown_cb, shell);
    button(buttons, "Help", help_cb, XtPointer(help));
    button(buttons, "Print...", print_cb, graph);
    return form;
}

namespace {

void show_ratio_graph() {
    App& a = app();
    // Its points come from records in Ratio mode only.
    if (!a.ratio) {
        WMPostInfo("The ratio graph plots records made in Ratio mode:\nswitch Ratio on first.", 4);
        return;
    }
    // A negative id means there is no graph, and nothing happens.
    if (a.ratio_graph >= 0) JWCDisplayGraph(a.ratio_graph);
}

void do_quit(void*) {
    do_quit_now();
}

void file_menu_cb(void*) {
    App& a = app();
    // Choice 2 ends the program here, so the line below sees only 0 for the table dialog and 1 for
    // the record dialog.
    if (a.file_choice == 2) do_quit_now();
    show_file_dialog(a.file_choice == 1);
}

void surface_button(void*) {
    ShowSurfaceWindow();
}

void histogram_button(void*) {
    ShowHistogramWindow();
}

void view_menu_cb(void*) {
    App& a = app();
    // The numbers are positions in view_labels in build_window; reordering the menu means changing
    // both.
    if (a.view_choice == 0) ShowSurfaceWindow();
    if (a.view_choice == 1) show_ratio_graph();
    if (a.view_choice == 2) ShowHistogramWindow();
}

void option_menu_cb(void*) {
    // Cases follow the order of option_labels, and the last entry, Histogram, falls to the
    // default.
    switch (app().option_choice) {
        case 0:
            show_table_options();
            break;
        case 1:
            show_background_options();
            break;
        case 2:
            show_channel_options();
            break;
        default:
            show_histogram_options();
            break;
    }
}

void ratio_graph_button(void*) {
    show_ratio_graph();
}

void help_menu_cb(void*) {
    WMPresentHelp("PixelProbe");
}

}  // namespace

// Creates the widgets from top to bottom: rows are filled in call order and WMNewRow starts the
// next one, so moving a call moves its widget.
void build_window(const std::string& title) {
    App& a = app();
    // The class name is set before the main window is created; the Celestor kind keeps the
    // toolkit's own.
    if (a.kind != pixelprobe::AppKind::kCelestor)
        WMSetResourceClassName(pixelprobe::AppKindName(a.kind));
    WMSetShellResize(1);
    Widget form = WMInitMainWindow("PixelProbe");
    // The toolkit returns an inner form, so the loop climbs its parents to the enclosing shell,
    // which takes the title and the close handler.
    Widget shell = form;
    while (shell && !XtIsShell(shell)) shell = XtParent(shell);
    a.shell = shell;
    XtVaSetValues(shell, XmNtitle, title.c_str(), nullptr);
    // Closing from the window manager takes the same way out as the Quit entry, so the record file
    // is closed there too.
    WMSetMwmCloseCb(shell, do_quit, nullptr);

    // Static, so the arrays stay valid after this function returns. An entry's position is the
    // number file_menu_cb finds in file_choice.
    static char* file_labels[] = {S("Save Table Data..."), S("Save Statistics Record..."),
                                  S("Quit")};
    static char* file_mn[] = {S("S"), S("R"), S("Q")};
    // The accelerator and its display text run parallel to the labels; the null in the middle
    // leaves Save Statistics Record without a shortcut.
    static char* file_acc[] = {S("Ctrl<Key>s"), nullptr, S("Ctrl<Key>q")};
    static char* file_acct[] = {S("Ctrl+S"), nullptr, S("Ctrl+Q")};
    // The first menu has no parent to name. The later ones are added to this one's parent, so that
    // all share one menu bar.
    Widget file = WMAddPulldownMenu(nullptr, "File", "F", file_labels, file_mn, file_acc, file_acct,
                                    3, &a.file_choice, file_menu_cb, nullptr, 0, 0);
    static char* view_labels[] = {S("3D Graph..."), S("Ratio Graph..."), S("Histogram...")};
    static char* view_mn[] = {S("G"), S("R"), S("H")};
    WMAddPulldownMenu(XtParent(file), "View", "V", view_labels, view_mn, nullptr, nullptr, 3,
                      &a.view_choice, view_menu_cb, nullptr, 0, 0);
    static char* option_labels[] = {S("Table Saving..."), S("Background Subtraction..."),
                                    S("Ratio Channels..."), S("Histogram...")};
    static char* option_mn[] = {S("T"), S("B"), S("R"), S("H")};
    WMAddPulldownMenu(XtParent(file), "Options", "O", option_labels, option_mn, nullptr, nullptr, 4,
                      &a.option_choice, option_menu_cb, nullptr, 0, 0);
    static char* help_labels[] = {S("On Window")};
    static char* help_mn[] = {S("W")};
    static char* help_acc[] = {S("<Key>F1")};
    static char* help_acct[] = {S("F1")};
    Widget help = WMAddPulldownMenu(XtParent(file), "Help", "H", help_labels, help_mn, help_acc,
                                    help_acct, 1, &a.help_choice, help_menu_cb, nullptr, 0, 0);
    // Motif sets the menu named here apart at the end of the bar.
    XtVaSetValues(XtParent(file), XmNmenuHelpWidget, help, nullptr);
    WMNewRow();

    WMAddInfoButton("Current Window:", S("PixelProbe CurrentWindow"));
    // The text typed here lands in a.field, from which graph windows also take the number in their
    // titles.
    a.field_w = WMAddCharField(a.field, 8, 3, attach_win_cb, nullptr, 0, 0);
    WMDropSiteRegister(a.field_w);
    for (int i = 0; i < 5; ++i) {
        // All five share wave_cb, which gets the toggle's index packed into the pointer; intptr_t
        // makes the integer as wide as a pointer.
        a.toggle_w[i] = WMAddToggleButton("----", &a.toggles[i], wave_cb,
                                          reinterpret_cast<void*>(intptr_t(i)), 0, 0);
        // Gives only the look of a radio button. The resource does not make the toggles exclusive.
        XtVaSetValues(a.toggle_w[i], XmNindicatorType, XmONE_OF_MANY, nullptr);
        // The toggles start hidden, still carrying their placeholder labels.
        XtUnmanageChild(a.toggle_w[i]);
    }
    // Each next row goes below the row's tallest widget.
    xstart = a.field_w;
    WMNewRow();
    WMAddFuncButton("Select Box", select_cb, nullptr, 0, 0);
    WMAddInfoButton("Columns/Rows:", S("PixelProbe Columns_Rows"));
    // Columns and rows have their own limits but share the step and size_cb. Limits and step are
    // passed by address, not as fixed numbers.
    a.columns_field = WMAddIntField(&a.columns, 1, 4, 6, &a.column_min, &a.column_max, &a.step,
                                    size_cb, nullptr, 0, 0);
    a.rows_field =
        WMAddIntField(&a.rows, 1, 4, 6, &a.row_min, &a.row_max, &a.step, size_cb, nullptr, 0, 0);
    a.circle_toggle = WMAddToggleButton("Constrain To Circle", &a.circle, circle_cb, nullptr, 0, 0);
    a.ratio_toggle = WMAddToggleButton("Ratio", &a.ratio, ratio_cb, nullptr, 0, 0);
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    WMAddInfoButton("Show:", nullptr);
    Widget show = WMAddFuncButton("3D Graph", surface_button, nullptr, 0, 0);
    WMAddFuncButton("Histogram", histogram_button, nullptr, 0, 0);
    a.ratio_button = WMAddFuncButton("Ratio Graph", ratio_graph_button, nullptr, 0, 0);
    // Starts disabled. The View menu still leads to the ratio graph, so show_ratio_graph checks
    // the mode itself.
    WMDisableField(a.ratio_button);
    xstart = show;
    WMNewRow();
    WMAddInfoButton("Statistics:", S("PixelProbe Statistics"));
    a.stats_w = WMAddText(a.statistics, 65, 0);
    xstart = a.stats_w;
    WMNewRow();
    table::Column columns[1] = {{"1", 60}};
    a.table = table::CreateTable(current_form, "grid_form", columns, 1, 10, nullptr, nullptr);
    // Attached on all four sides, so the table takes up the space when the window is resized.
    XtVaSetValues(a.table, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, a.stats_w,
                  XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM,
                  XmNbottomAttachment, XmATTACH_FORM, nullptr);
    XtManageChild(a.table);
    // Column headings count image pixels from 1 while the box origin counts from 0: with x0 = 100
    // the first column reads 101. The lambda asks app() at each call, so it uses the box's current
    // origin.
    table::TableViewModel(
        a.table, &a.model, [](int c) { return std::to_string(app().box.x0 + c + 1); }, 60);
}

}  // namespace pixelprobe
