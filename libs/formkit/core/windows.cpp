// Application start, shells, windows, placement and the event loop.
#include <Xm/DialogS.h>
#include <Xm/Form.h>
#include <Xm/MainW.h>
#include <Xm/MwmUtil.h>
#include <Xm/Protocols.h>
#include <Xm/Xm.h>
#include <X11/Shell.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/state.hpp"
#include "imwin/session.h"
#include "imwin/window.h"

Widget current_form = nullptr;
Widget xstart = nullptr;
Widget left = nullptr;
Widget top = nullptr;
Widget topshell = nullptr;
Widget baseshell = nullptr;
Widget firstshell = nullptr;
Widget form1 = nullptr;
Widget execbut = nullptr;

namespace formkit {

// Built on first use, so it is ready whichever function of the library is called first.
State& state() {
    static State s;
    return s;
}

namespace {

// The setting is read once, so later changes to it are not seen. An unset or empty value gives
// null, which callers take as "leave the colour alone".
const char* background_color() {
    static bool read = false;
    static std::string value;
    if (!read) {
        read = true;
        if (const char* v = IWGetConfig("CT_STD_BKG_COLOR")) value = v;
    }
    return value.empty() ? nullptr : value.c_str();
}

// Needs the application context, so WMInitApp calls it after creating that and before opening the
// display. The colour is cut to 50 characters: with the 14 before it that makes 64, within the
// 80-byte line.
void apply_fallback() {
    State& s = state();
    const char* bg = background_color();
    if (!bg || !s.app) return;
    static char line[80];
    std::snprintf(line, sizeof line, "*.background: %.50s", bg);
    static String fallbacks[] = {line, nullptr};
    XtAppSetFallbackResources(s.app, fallbacks);
}

// Having the form itself in all the cursor pointers means that nothing has been placed in it yet.
void reset_cursor(Widget form) {
    current_form = xstart = left = top = form;
    state().new_row = true;
    state().first_widget = true;
}

// Both vectors grow together, because one index serves for both. Dialog shells take a place too,
// so sub-menu numbers need not be consecutive.
void add_window(Widget shell) {
    state().windows.push_back(shell);
    state().displayed.push_back(0);
}

// Holds the right and bottom edges 5 pixels inside the screen: a shell 400 wide at x 1700 on a
// 1920 screen moves to 1515. The left and top are not limited, so a shell wider than the screen
// gets a negative x.
void keep_on_screen(Widget shell, bool centre) {
    Dimension w = 0, h = 0;
    Position x = 0, y = 0;
    XtVaGetValues(shell, XmNwidth, &w, XmNheight, &h, XmNx, &x, XmNy, &y, nullptr);
    Screen* scr = XtScreen(shell);
    int sw = WidthOfScreen(scr), sh = HeightOfScreen(scr);
    int nx = x, ny = y;
    if (centre) {
        nx = (sw - w) / 2;
        ny = (sh - h) / 2;
    }
    nx = std::min(nx, sw - int(w) - 5);
    ny = std::min(ny, sh - int(h) - 5);
    XtVaSetValues(shell, XmNx, nx, XmNy, ny, nullptr);
}

// Widgets that take their size only when realised (option menus grow to
// their widest item) ask a shell that no longer grows by itself: it takes
// the size its form asks for once.
void fit_to_content(Widget shell) {
    WidgetList kids = nullptr;
    Cardinal count = 0;
    XtVaGetValues(shell, XmNchildren, &kids, XmNnumChildren, &count, nullptr);
    if (count < 1) return;
    // Just the first child is asked, which is the form or main window in shells made here. The
    // shell may grow to the answer but does not shrink.
    XtWidgetGeometry pref{};
    XtQueryGeometry(kids[0], nullptr, &pref);
    Dimension w = 0, h = 0;
    XtVaGetValues(shell, XmNwidth, &w, XmNheight, &h, nullptr);
    const Dimension nw = std::max(w, pref.width), nh = std::max(h, pref.height);
    if (nw != w || nh != h) XtVaSetValues(shell, XmNwidth, nw, XmNheight, nh, nullptr);
}

// Gives root-window coordinates, which is what shell positions are set in.
void pointer_position(Widget w, int* x, int* y) {
    Window root, child;
    int wx, wy;
    unsigned mask;
    *x = *y = 0;
    XQueryPointer(XtDisplay(w), RootWindowOfScreen(XtScreen(w)), &root, &child, x, y, &wx, &wy,
                  &mask);
}

// Asks the window manager to make the shell the active window. The request goes to the root window
// with the substructure masks, where window managers listen, and a first value of 1 says that it
// comes from an application.
void activate(Widget shell) {
    Display* d = XtDisplay(shell);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = XtWindow(shell);
    ev.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 1;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &ev);
    XSync(d, False);
}

// Whether `event` is the MapNotify of a widget inside `shell` (the
// shell's own is left in its place among the shell's events).
Bool maps_inside(Display*, XEvent* event, XPointer shell) {
    if (event->type != MapNotify) return False;
    Widget w = XtWindowToWidget(event->xany.display, event->xany.window);
    if (!w || XtIsShell(w)) return False;
    while (!XtIsShell(w)) w = XtParent(w);
    return w == reinterpret_cast<Widget>(shell) ? True : False;
}

// A key grab asked for before its widget had a window (the menu
// shortcuts Motif grabs on the form) reaches the server only when Xt
// dispatches that widget's MapNotify. The shell's MapNotify events are
// dispatched here, so that its shortcuts hold once it shows, however
// long the program takes to reach its event loop.
void make_key_grabs(Widget shell) {
    Display* d = XtDisplay(shell);
    // The round trip brings in the MapNotify events that realizing the shell caused; without it
    // the loop could find the queue still empty.
    XSync(d, False);
    XEvent event;
    while (XCheckIfEvent(d, &event, maps_inside, reinterpret_cast<XPointer>(shell)))
        XtDispatchEvent(&event);
}

// Realizes, sizes and places the shell while it is unmapped, so that it does not appear in one
// spot and then jump. The centring and mapping flags hold for one shell and go back to their
// defaults here.
void show_shell(Widget shell, bool main_window) {
    State& s = state();
    XtVaSetValues(shell, XmNmappedWhenManaged, False, nullptr);
    XtRealizeWidget(shell);
    make_key_grabs(shell);
    fit_to_content(shell);
    keep_on_screen(shell, s.center != 0);
    s.center = 0;
    XmUpdateDisplay(shell);
    int functions = 0;
    XtVaGetValues(shell, XmNmwmFunctions, &functions, nullptr);
    // WMGetShellWidget left the resize function out for fixed-size shells. The limits are set
    // after fit_to_content, or they would freeze the size from before it grew.
    if (!(functions & (MWM_FUNC_ALL | MWM_FUNC_RESIZE))) WMForceNoResize(shell);
    if (main_window) fit_function_lists();
    // With mapping turned off the shell is left realized but hidden, and WMMapMenu or WMMapSubMenu
    // can show it later.
    if (s.auto_map) {
        XtMapWidget(shell);
        if (main_window) activate(shell);
        XRaiseWindow(XtDisplay(shell), XtWindow(shell));
    }
    s.auto_map = 1;
    baseshell = shell;
}

}  // namespace

// Places a dialog's centre at the pointer (or the screen centre), keeping
// its corner at least 50 pixels in and the dialog on screen.
void place_dialog(Widget dialog) {
    State& s = state();
    Widget shell = XtParent(dialog);
    // Managing the dialog settles its size but would also show it; mapping is held back until the
    // position is set.
    XtVaSetValues(shell, XmNmappedWhenManaged, False, nullptr);
    for (Widget w = dialog; w; w = XtParent(w))
        if (XmIsBulletinBoard(w)) {
            // Otherwise the bulletin board would choose its own position when managed.
            XtVaSetValues(w, XmNdefaultPosition, False, nullptr);
            break;
        }
    XtManageChild(dialog);
    Screen* scr = XtScreen(dialog);
    int cx, cy;
    if (s.center) {
        cx = WidthOfScreen(scr) / 2;
        cy = HeightOfScreen(scr) / 2;
        s.center = 0;
    } else {
        pointer_position(dialog, &cx, &cy);
    }
    Dimension w = 0, h = 0;
    XtVaGetValues(shell, XmNwidth, &w, XmNheight, &h, nullptr);
    // The screen edge is applied last and wins over the 50-pixel margin: a dialog 980 wide on a
    // 1000 screen with the pointer at 500 goes from 10 to 50 and then to 20.
    int x = std::max(50, cx - w / 2), y = std::max(50, cy - h / 2);
    x = std::min(x, WidthOfScreen(scr) - int(w));
    y = std::min(y, HeightOfScreen(scr) - int(h));
    XtVaSetValues(shell, XmNx, x, XmNy, y, nullptr);
    XtMapWidget(shell);
    XRaiseWindow(XtDisplay(shell), XtWindow(shell));
    // Set back so that a later plain XtManageChild shows the dialog again.
    XtVaSetValues(shell, XmNmappedWhenManaged, True, nullptr);
}

// Image-window event table and dispatch (window_lock.cpp).
void window_lock_init_events();
bool window_lock_dispatch(XEvent* event);

}  // namespace formkit

using namespace formkit;

extern "C" {

// The first name given stays. It has to come before WMInitApp, which fills in a default and opens
// the display with it.
void WMSetResourceClassName(const char* name) {
    State& s = state();
    if (s.class_name.empty() && name) s.class_name = name;
}
// Applies to the next shell or dialog made, which stores it in its user data and clears the flag.
void WMSetShellResize(int flag) {
    state().shell_resizable = flag;
}
void WMSetCenterOnScreen(int flag) {
    state().center = flag;
}
void WMSetAutoMap(int flag) {
    state().auto_map = flag;
}

// The program's icon, read once and shared by every shell of the same
// display, colormap, depth and background (its "None" colour).
static bool app_icon(Widget shell, Pixmap* icon, Pixmap* mask) {
    struct Made {
        Display* display;
        Colormap colormap;
        int depth;
        Pixel background;
        bool ok;
        Pixmap icon, mask;
    };
    static std::vector<Made> made;
    Colormap cmap = 0;
    int depth = 0;
    Pixel bg = 0;
    XtVaGetValues(shell, XmNcolormap, &cmap, XmNdepth, &depth, XmNbackground, &bg, nullptr);
    Display* d = XtDisplay(shell);
    for (const Made& m : made)
        if (m.display == d && m.colormap == cmap && m.depth == depth && m.background == bg) {
            *icon = m.icon;
            *mask = m.mask;
            return m.ok;
        }
    bool ok = load_pixmap(shell, "ct_app_icon.xpm", false, icon, mask);
    // A failed load is recorded as well, so the icon is not looked for again with each new shell.
    made.push_back({d, cmap, depth, bg, ok, *icon, *mask});
    return ok;
}

// Does nothing once a display is open. On failure the display stays null, and callers must test
// for that, as WMGetShellWidget does.
void WMInitApp(void) {
    State& s = state();
    if (s.display) return;
    if (s.class_name.empty()) s.class_name = "Celestor";
    XtToolkitInitialize();
    s.app = XtCreateApplicationContext();
    apply_fallback();
    int argc = 0;
    s.display =
        XtOpenDisplay(s.app, nullptr, nullptr, s.class_name.c_str(), nullptr, 0, &argc, nullptr);
    if (!s.display) return;
    s.app_shell = XtVaAppCreateShell(nullptr, s.class_name.c_str(), sessionShellWidgetClass,
                                     s.display, XtNjoinSession, False, nullptr);
    watch_session_end();
}

// Makes a top-level shell without showing it, opening the application first if need be. Returns
// null when there is no display.
Widget WMGetShellWidget(const char* name) {
    State& s = state();
    if (!s.display) WMInitApp();
    if (!s.display) return nullptr;
    apply_fallback();
    Widget shell =
        XtVaAppCreateShell(name ? name : "", s.class_name.c_str(), topLevelShellWidgetClass,
                           s.display, XmNallowShellResize, False, nullptr);
    if (const char* bg = background_color()) {
        XColor c, exact;
        Colormap cmap = DefaultColormapOfScreen(XtScreen(shell));
        // A colour name the server does not know leaves the shell's background as it was.
        if (XAllocNamedColor(s.display, cmap, bg, &c, &exact))
            XtVaSetValues(shell, XmNbackground, c.pixel, nullptr);
    }
    int decorations, functions;
    // A shell without a name gets no title bar, just a border, plus resize handles when it may be
    // resized. The function list matters later as well: show_shell reads it to decide whether to
    // fix the size.
    if (s.shell_resizable) {
        decorations = name ? MWM_DECOR_ALL : (MWM_DECOR_BORDER | MWM_DECOR_RESIZEH);
        functions = MWM_FUNC_ALL;
    } else {
        decorations =
            name ? (MWM_DECOR_BORDER | MWM_DECOR_TITLE | MWM_DECOR_MENU | MWM_DECOR_MINIMIZE)
                 : MWM_DECOR_BORDER;
        functions = MWM_FUNC_MOVE | MWM_FUNC_MINIMIZE | MWM_FUNC_CLOSE;
    }
    XtVaSetValues(shell, XmNmwmDecorations, decorations, XmNmwmFunctions, functions, XmNuserData,
                  (XtPointer)(long)s.shell_resizable, nullptr);
    s.shell_resizable = 0;
    int px, py;
    pointer_position(shell, &px, &py);
    XtVaSetValues(shell, XmNx, std::max(0, px - 10), XmNy, std::max(0, py - 10), nullptr);
    if (!firstshell) firstshell = shell;
    Pixmap icon, mask;
    if (app_icon(shell, &icon, &mask))
        XtVaSetValues(shell, XmNiconPixmap, icon, XmNiconMask, mask, nullptr);
    return shell;
}

// Builds a shell with an empty form and makes that form the layout target. The main variant puts a
// main-window widget in between and returns the form inside it.
static Widget init_window(const char* name, bool main_window) {
    State& s = state();
    Widget shell = WMGetShellWidget(name);
    if (!shell) return nullptr;
    topshell = shell;
    if (main_window) {
        // The table is emptied so that the main window gets index 0, the one WMDisplay and
        // WMMapMenu use.
        s.windows.clear();
        s.displayed.clear();
    }
    add_window(shell);
    baseshell = shell;
    Widget parent = shell;
    if (main_window)
        parent = XtVaCreateManagedWidget("main_window", xmMainWindowWidgetClass, shell, nullptr);
    Widget form = XtVaCreateManagedWidget("form", xmFormWidgetClass, parent, nullptr);
    // form1 stays the first form made until WMForgetWindows clears it; later windows leave it and
    // the event table alone.
    if (!form1) {
        form1 = form;
        window_lock_init_events();
    }
    reset_cursor(form);
    reset_field_list();
    IWSetAppXDisplay(s.display);
    s.dir_key = "QEN_DEF_DIR:";
    s.pat_key = "QEN_DEF_FILE_EXT:";
    return form;
}

Widget WMInit(const char* name) {
    return init_window(name, false);
}
Widget WMInitMainWindow(const char* name) {
    return init_window(name, true);
}

// The number returned is the window's index in the table and is what the other sub-menu calls
// take; -1 means that no shell could be made.
int WMInitSubMenu(const char* name) {
    Widget shell = WMGetShellWidget(name);
    if (!shell) return -1;
    Widget form = XtVaCreateManagedWidget("form", xmFormWidgetClass, shell, nullptr);
    reset_cursor(form);
    add_window(shell);
    topshell = shell;
    return int(state().windows.size()) - 1;
}

// Makes the dialog unmanaged, so nothing shows until WMDisplayDialogBox. It returns the form; the
// dialog shell is the form's parent, and that is what goes into the window table.
Widget WMInitDialogBox(const char* title, int modal) {
    State& s = state();
    Widget parent = s.recent_shell ? s.recent_shell : baseshell;
    if (!parent) return nullptr;
    Arg args[8];
    int n = 0;
    XmString t = XmStringCreateLocalized(const_cast<char*>(title ? title : ""));
    XtSetArg(args[n], XmNmarginWidth, 2);
    n++;
    XtSetArg(args[n], XmNmarginHeight, 2);
    n++;
    XtSetArg(args[n], XmNdialogTitle, t);
    n++;
    XtSetArg(args[n], XmNnoResize, s.shell_resizable ? False : True);
    n++;
    XtSetArg(args[n], XmNdialogStyle, modal ? XmDIALOG_FULL_APPLICATION_MODAL : XmDIALOG_MODELESS);
    n++;
    // Without this Motif would take the dialog down as soon as one of its buttons is pressed.
    XtSetArg(args[n], XmNautoUnmanage, False);
    n++;
    Widget form = XmCreateFormDialog(parent, const_cast<char*>("form"), args, n);
    XmStringFree(t);
    XtVaSetValues(XtParent(form), XmNuserData, (XtPointer)(long)s.shell_resizable, nullptr);
    s.shell_resizable = 0;
    reset_cursor(form);
    add_window(XtParent(form));
    return form;
}

XtAppContext WMRetAppContext(void) {
    return state().app;
}

// Gives null both for an index out of range and for a window that was abandoned.
Widget WMRtSubMenuShell(int index) {
    State& s = state();
    if (index < 0 || index >= int(s.windows.size())) return nullptr;
    return s.windows[index];
}

void WMSetMostRecentShell(Widget shell) {
    state().recent_shell = shell;
}

Widget WMshellparent(Widget w) {
    for (; w; w = XtParent(w))
        if (XtIsTopLevelShell(w)) return w;
    return nullptr;
}

Widget WMdialogshellparent(Widget w) {
    for (; w; w = XtParent(w))
        if (XmIsDialogShell(w)) return w;
    return nullptr;
}

// Moves the shell made last by WMInit, WMInitMainWindow or WMInitSubMenu; dialogs do not become
// topshell. With no shell the call still returns 0.
int WMSetLoc(int x, int y) {
    if (x < 0 || y < 0) return -1;
    if (topshell) XtVaSetValues(topshell, XmNx, x, XmNy, y, nullptr);
    return 0;
}

void WMDisplay(void) {
    State& s = state();
    if (s.windows.empty() || !s.windows[0]) return;
    show_shell(s.windows[0], true);
    s.displayed[0] = 1;
    // Comes after show_shell, because the form has no window to offer until it is realized.
    adopt_main_window_as_owner();
}

int WMDisplaySubMenu(int index) {
    State& s = state();
    if (index < 0 || index >= int(s.windows.size()) || !s.windows[index]) return -1;
    show_shell(s.windows[index], false);
    s.displayed[index] = 1;
    return 0;
}

void WMUndisplaySubMenu(int index) {
    State& s = state();
    if (index < 0 || index >= int(s.windows.size()) || !s.windows[index]) return;
    Widget shell = s.windows[index];
    if (XtIsRealized(shell)) XtUnmapWidget(shell);
    s.displayed[index] = 0;
    // If the hidden shell was the base, the lowest-numbered window still displayed takes over, or
    // none. New dialogs and WMSync depend on this choice.
    if (baseshell != shell) return;
    baseshell = nullptr;
    for (size_t i = 0; i < s.windows.size(); i++)
        if (s.windows[i] && s.displayed[i]) {
            baseshell = s.windows[i];
            break;
        }
}

static void map_raise(Widget shell) {
    XtMapWidget(shell);
    XMapRaised(XtDisplay(shell), XtWindow(shell));
}

void WMMapMenu(void) {
    State& s = state();
    if (!s.windows.empty() && s.windows[0] && XtIsRealized(s.windows[0])) map_raise(s.windows[0]);
}

void WMMapSubMenu(int index) {
    State& s = state();
    if (index < 0 || index >= int(s.windows.size())) return;
    if (Widget shell = s.windows[index]; shell && XtIsRealized(shell)) map_raise(shell);
}

Widget WMAbandonSubMenu(int index) {
    State& s = state();
    if (index < 0 || index >= int(s.windows.size()) || !s.windows[index]) return nullptr;
    Widget shell = s.windows[index];
    if (XtIsRealized(shell)) XtUnrealizeWidget(shell);
    forget_field_tree(shell);
    // The place is emptied, not erased, so that the numbers of the other windows stay valid.
    s.windows[index] = nullptr;
    s.displayed[index] = 0;
    // The place was cleared above, so abandoning window 0 leaves no base shell.
    if (baseshell == shell) baseshell = s.windows.empty() ? nullptr : s.windows[0];
    if (s.recent_shell == shell) s.recent_shell = nullptr;
    // The null result lets a caller clear its own variable in the same statement.
    return nullptr;
}

// Takes the library back to having no windows, so that a program can build a new set; the display
// and application context stay open. The owner window goes first, while form1 still has its X
// window to compare with.
void WMForgetWindows(void) {
    State& s = state();
    forget_main_window_owner();
    for (size_t i = s.windows.size(); i-- > 0;) {
        Widget shell = s.windows[i];
        if (!shell) continue;
        if (XtIsRealized(shell)) XtUnrealizeWidget(shell);
        forget_field_tree(shell);
    }
    s.windows.clear();
    s.displayed.clear();
    s.recent_shell = nullptr;
    topshell = baseshell = firstshell = form1 = nullptr;
    current_form = xstart = left = top = nullptr;
}

// Empties the shell's place in the table; the widget itself is not destroyed here. For a widget
// inside a dialog the dialog's shell is taken, since the search for one comes first.
void WMDestroyShell(Widget w) {
    Widget shell = WMdialogshellparent(w);
    if (!shell) shell = WMshellparent(w);
    if (!shell) return;
    State& s = state();
    for (size_t i = 0; i < s.windows.size(); i++)
        if (s.windows[i] == shell) {
            s.windows[i] = nullptr;
            s.displayed[i] = 0;
        }
}

void WMPositionMenu(Widget shell) {
    if (!shell) return;
    int px, py;
    pointer_position(shell, &px, &py);
    XtVaSetValues(shell, XmNx, std::max(0, px - 10), XmNy, std::max(0, py - 10), nullptr);
    keep_on_screen(shell, false);
}

// Output pointers may be null. The result is 0 when the pointer is on another screen, and also
// without a display or window, when the outputs are left untouched.
int WMget_cursor_posn(Window win, int* x, int* y, int* root_x, int* root_y) {
    Display* d = state().display;
    if (!d || !win) return 0;
    Window root, child;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    Bool same = XQueryPointer(d, win, &root, &child, &rx, &ry, &wx, &wy, &mask);
    if (x) *x = wx;
    if (y) *y = wy;
    if (root_x) *root_x = rx;
    if (root_y) *root_y = ry;
    return same ? 1 : 0;
}

void WMDisplayDialogBox(Widget form, int place) {
    if (!form) return;
    Widget shell = XtParent(form);
    // A pending centring request forces the placing even when `place` is 0, and place_dialog then
    // clears it.
    if (place || state().center) {
        place_dialog(form);
    } else {
        XtManageChild(form);
    }
    XtPointer resizable = nullptr;
    XtVaGetValues(shell, XmNuserData, &resizable, nullptr);
    // The size is fixed after managing, when the dialog has its real extent.
    if (!resizable) WMForceNoResize(shell);
}

void WMUndisplayDialogBox(Widget form) {
    if (form) XtUnmanageChild(form);
}

// Setting the least and greatest size to the present one leaves the window manager no room to
// resize, so call it when the size is final.
void WMForceNoResize(Widget shell) {
    if (!shell) return;
    Dimension w = 0, h = 0;
    XtVaGetValues(shell, XmNwidth, &w, XmNheight, &h, nullptr);
    XtVaSetValues(shell, XmNminWidth, w, XmNmaxWidth, w, XmNminHeight, h, XmNmaxHeight, h, nullptr);
}

void WMSync(void) {
    if (baseshell && XtIsRealized(baseshell)) XmUpdateDisplay(baseshell);
}
void WMForceUpdate(void) {
    WMSync();
}

// Blocks until an X event comes; Xt runs due time-outs and inputs in the meantime. An event that
// no widget takes goes on to the image-window handlers.
void WMProcessEvent(void) {
    State& s = state();
    if (!s.app) return;
    XEvent ev;
    XtAppNextEvent(s.app, &ev);
    if (!XtDispatchEvent(&ev)) window_lock_dispatch(&ev);
}

// Returns the number of X events served. With `wait` set it blocks for the first one and then
// empties the queue; with 0 it takes just what is there.
int WMProcEvent(int wait) {
    State& s = state();
    if (!s.app) return 0;
    int n = 0;
    if (wait) {
        WMProcessEvent();
        n++;
    }
    for (;;) {
        // A finished command's signal counts at once, not at the next X event.
        handle_command_signal();
        if (!(XtAppPending(s.app) & XtIMXEvent)) break;
        WMProcessEvent();
        n++;
    }
    return n;
}

void WMServePendingEvents(void) {
    State& s = state();
    if (!s.app) return;
    // WMProcEvent serves X events only: a pending time-out or input is taken
    // here, or the loop would never see the queue empty.
    for (XtInputMask pending; (pending = XtAppPending(s.app)) != 0;) {
        if (pending & XtIMXEvent)
            WMProcEvent(0);
        else
            XtAppProcessEvent(s.app, pending);
    }
}

void WMAppMainLoop(void) {
    for (;;) WMProcessEvent();
}

}  // extern "C"

namespace formkit {

namespace {
// The longest a modal wait blocks without looking at the display's queue.
constexpr unsigned long kWaitSlice = 50;
// Set when the wait in serve_next_event ends because of the display's connection. The callback
// reads nothing, so the data is still there for Xlib.
bool display_woke = false;
void note_display(XtPointer, int*, XtInputId*) {
    display_woke = true;
}
}  // namespace

void serve_queued_x_event() {
    State& s = state();
    if (!s.app) return;
    // Taken from the queue itself: XtAppNextEvent would first run due
    // time-outs, which may take the event, and then block for another.
    if (s.display && XEventsQueued(s.display, QueuedAlready) > 0) {
        XEvent ev;
        XNextEvent(s.display, &ev);
        if (!XtDispatchEvent(&ev)) window_lock_dispatch(&ev);
        return;
    }
    // Reached when the display's own queue is empty, for instance when the pending event belongs
    // to another display of the context.
    XtAppProcessEvent(s.app, XtIMXEvent);
}

// Serves one X event, time-out, input or signal. It may also return after about one wait slice
// with nothing served, so a caller waiting on a condition tests it again and calls in a loop.
void serve_next_event() {
    State& s = state();
    if (!s.app) return;
    for (;;) {
        const XtInputMask pending = XtAppPending(s.app);
        if (pending & XtIMXEvent) {
            serve_queued_x_event();
            return;
        }
        if (pending) {
            XtAppProcessEvent(s.app, pending);
            return;
        }
        // Nothing ready. Xt's own blocking wait would dispatch an X event
        // itself (dropping one no widget takes), so it waits for the other
        // sources only, with the display's connection as one of them, and
        // at most a short while: an event that Xlib read into its queue
        // meanwhile leaves the connection quiet, and is served on the next
        // turn.
        if (s.display) XFlush(s.display);
        display_woke = false;
        XtInputId watch = s.display ? XtAppAddInput(s.app, ConnectionNumber(s.display),
                                                    reinterpret_cast<XtPointer>(XtInputReadMask),
                                                    note_display, nullptr)
                                    : 0;
        bool guard_fired = false;
        XtIntervalId guard = XtAppAddTimeOut(
            s.app, kWaitSlice,
            [](XtPointer fired, XtIntervalId*) { *static_cast<bool*>(fired) = true; },
            &guard_fired);
        XtAppProcessEvent(s.app, XtIMTimer | XtIMAlternateInput | XtIMSignal);
        // A time-out that fired is already gone from Xt. One still pending must be removed,
        // because it would write to guard_fired after that variable has left its scope.
        if (!guard_fired) XtRemoveTimeOut(guard);
        if (watch) XtRemoveInput(watch);
        // The display or the guard woke the wait: look at the display again;
        // anything else served was the caller's.
        if (!display_woke && !guard_fired) return;
        // With an X event now waiting, the loop turns and serves it at the top.
        if (!(XtAppPending(s.app) & XtIMXEvent)) return;
    }
}

}  // namespace formkit
