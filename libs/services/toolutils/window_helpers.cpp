// Placing tool forms beside menus and image windows, and the window that
// follows a growing log file.

#include <Xm/Form.h>
#include <Xm/PushB.h>
#include <Xm/Text.h>
#include <Xm/Xm.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "formkit/formkit.h"
#include "imwin/session.h"
#include "toolutils/talvanutils.h"

namespace {

// Works out where a window's outer frame lies on the root and puts a form's shell to its right or
// below it. The menu and image entry points differ just in how they find the X window; both end in
// place_beside. The log window is built once, kept in the two globals and hidden rather than
// destroyed, so a later open reuses it. Following the file is pull-driven: each check call appends
// what the file has gained since the text was last extended.
Widget g_log_shell = nullptr;
Widget g_log_text = nullptr;

// The frame of an X window: its parent below the root (the window manager's
// frame) or the window itself, with its outer top-left corner on the root.
bool frame_geometry(Display* d, Window w, int* x, int* y, int* width, int* height) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return false;
    if (children) XFree(children);
    // A parent equal to the root means no frame was put around the window, so the window itself is
    // measured.
    Window frame = parent && parent != root ? parent : w;
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, frame, &a)) return false;
    Window child;
    int rx = 0, ry = 0;
    // Window coordinates start inside the border, so stepping back by the border width gives the
    // outer corner. The sizes add it twice: 600 wide with a border of 2 gives 604.
    XTranslateCoordinates(d, frame, root, -a.border_width, -a.border_width, &rx, &ry, &child);
    *x = rx;
    *y = ry;
    *width = a.width + 2 * a.border_width;
    *height = a.height + 2 * a.border_width;
    return true;
}

void place_beside(Display* d, Window w, Widget form, int below) {
    int x, y, width, height;
    if (!frame_geometry(d, w, &x, &y, &width, &height)) return;
    // The form's own shell, a dialog shell too: never the program's main
    // window above it.
    Widget shell = form;
    while (shell && !XtIsShell(shell)) shell = XtParent(shell);
    // A realized shell is moved directly. For a frame at (100, 50) sized 200 by 300, beside gives
    // (300, 50) and below gives (100, 350); the WMSetLoc branches add a gap of 4.
    if (shell && XtIsRealized(shell)) {
        Position px = Position(below ? x : x + width), py = Position(below ? y + height : y);
        XtVaSetValues(shell, XmNx, px, XmNy, py, nullptr);
    } else if (below) {
        WMSetLoc(x, y + height + 4);
    } else {
        WMSetLoc(x + width + 4, y);
    }
}

void unmap_cb(Widget, XtPointer, XtPointer) {
    if (g_log_shell) XtUnmapWidget(g_log_shell);
}
void unmap_close(void*) {
    if (g_log_shell) XtUnmapWidget(g_log_shell);
}

}  // namespace

extern "C" {

void TalvanPositionNextToMenu(Widget menu, Widget form, int below) {
    if (!menu || !XtWindow(menu)) return;
    place_beside(XtDisplay(menu), XtWindow(menu), form, below);
}

void TalvanPositionNextToImage(int window, Widget form) {
    char name[32];
    std::snprintf(name, sizeof name, "WIN_%d_XWINDOW", window);
    // The first long of the named block is taken as the image window's X id; for window 3 the name
    // is WIN_3_XWINDOW.
    auto* block = static_cast<const unsigned long*>(IWRtNamedSHMAdd(name));
    if (!block || !form) return;
    place_beside(XtDisplay(form), static_cast<Window>(block[0]), form, 0);
}

Widget TalvanOpenLogCaptureWindow(const char* title) {
    if (g_log_shell) {
        XtMapWidget(g_log_shell);
        // Emptying the text also resets the read offset to 0, so the next check loads the log from
        // its start. A new title has no effect on this path.
        XmTextSetString(g_log_text, const_cast<char*>(""));
        return g_log_shell;
    }
    WMSetShellResize(1);
    Widget shell = WMGetShellWidget(title ? title : "");
    if (!shell) return nullptr;
    Widget form = XtVaCreateManagedWidget("form", xmFormWidgetClass, shell, nullptr);
    Widget close =
        XtVaCreateManagedWidget("Close", xmPushButtonWidgetClass, form, XmNleftAttachment,
                                XmATTACH_FORM, XmNbottomAttachment, XmATTACH_FORM, nullptr);
    XtAddCallback(close, XmNactivateCallback, unmap_cb, nullptr);
    Arg args[] = {{const_cast<char*>(XmNeditMode), XmMULTI_LINE_EDIT},
                  {const_cast<char*>(XmNeditable), False},
                  {const_cast<char*>(XmNcolumns), 80},
                  {const_cast<char*>(XmNrows), 20}};
    Widget text = XmCreateScrolledText(form, const_cast<char*>("TextOutput"), args, 4);
    // The text's parent is the scrolled window, which is the form's real child, so the attachments
    // go there. Its bottom hangs on the Close button, which must therefore exist first.
    XtVaSetValues(XtParent(text), XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment,
                  XmATTACH_FORM, XmNtopAttachment, XmATTACH_FORM, XmNbottomAttachment,
                  XmATTACH_WIDGET, XmNbottomWidget, close, nullptr);
    XtManageChild(text);
    g_log_shell = shell;
    g_log_text = text;
    WMSetMwmCloseCb(shell, unmap_close, nullptr);
    XtRealizeWidget(shell);
    return shell;
}

void TalvanOpenLogCaptureWindowPositioned(const char* title, Widget menu, int below) {
    Widget shell = TalvanOpenLogCaptureWindow(title);
    if (shell) TalvanPositionNextToMenu(menu, shell, below);
}

void TalvanCheckCaptureLogFile(const char* path) {
    if (!g_log_text || !path) return;
    struct stat st;
    if (stat(path, &st) != 0) return;
    // The length of the text doubles as the file offset, so nothing else may write to the widget.
    // With 300 shown and a file of 500, 200 bytes are read; an equal or smaller file changes
    // nothing.
    XmTextPosition shown = XmTextGetLastPosition(g_log_text);
    if (st.st_size <= shown) return;
    FILE* f = std::fopen(path, "r");
    if (!f) return;
    std::vector<char> more(static_cast<size_t>(st.st_size - shown) + 1, '\0');
    size_t got = 0;
    if (std::fseek(f, static_cast<long>(shown), SEEK_SET) == 0)
        got = std::fread(more.data(), 1, more.size() - 1, f);
    std::fclose(f);
    // The read can return less than stat promised, so the terminator goes after the bytes really
    // read.
    more[got] = '\0';
    if (got) XmTextInsert(g_log_text, XmTextGetLastPosition(g_log_text), more.data());
}

}  // extern "C"
