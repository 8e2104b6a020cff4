// FretMeter: start-up, command line, the main window with its menus, region
// toolbar and three pages, and quitting.

#include <X11/Intrinsic.h>
#include <Xm/Xm.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "app.hpp"
#include "formkit/formkit.h"
#include "imwin/imfile.h"
#include "imwin/imwin.h"
#include "imwin/window.h"
#include "runutils/ct_run_utils.h"

namespace fretmeter {

// Function-local static, so the one App is built on the first call and every later call returns a
// reference to the same object. Callbacks fetch their state here instead of through their data
// pointers.
App& app() {
    static App a;
    return a;
}

// Null or empty text becomes a single blank, which wipes the previous message. Longer text is cut
// to 50 characters. The text is stored even when the message widget doesn't exist; only the redraw
// depends on it.
void set_message(const char* text) {
    App& a = app();
    if (!text || !*text) text = " ";
    std::snprintf(a.messageText, sizeof a.messageText, "%.50s", text);
    if (a.message) {
        WMUpdateField(a.message);
        WMForceUpdate();
    }
}

// An empty string in out is the failure result, so callers test out[0]. It is cleared again after
// a failed lookup in case the lookup left something in the buffer.
void window_name_of(int stream, char* out) {
    out[0] = 0;
    int window = IMRtWID(stream);
    if (window < 1 || IKRtFilename(window, 0, out) != 1) out[0] = 0;
}

// Accepts digits only: "12" passes, while "", "-3" and "12a" fail. The cast matters because
// isdigit is undefined for negative char values.
bool is_window_name(const char* name) {
    if (!name || !*name) return false;
    for (const char* p = name; *p; ++p)
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    return true;
}

// A positive slot means the lock is already held, so repeated calls cost nothing. The caller keeps
// warned between calls: the first refusal shows the dialog, later ones stay silent, and a
// successful request re-arms it. Event handlers can therefore call this repeatedly without
// stacking up dialogs.
bool request_lock(int window, int& slot, bool& warned) {
    if (slot > 0) return true;
    char holder[64] = "";
    slot = WMRequestMonitorLock(kToolName, window, 12, holder);
    if (slot > 0) {
        warned = false;
        return true;
    }
    slot = 0;
    if (!warned) {
        warned = true;
        WMShowWarning(
            "Warning from the \"FRET Analysis\" tool:\n\nThe \"%s\" tool has control of input "
            "from this window.\nTo use this window for FRET Analysis, you will need to close\nthe "
            "\"%s\" tool.",
            holder, holder);
    }
    return false;
}

// Writes one label per channel, rounding both values to whole numbers: 490.0 and 528.4 give
// "490/528". Both start at 0, so a value the header call doesn't set prints as 0. The caller's
// array needs at least count entries.
void channel_labels(int stream, char labels[][64], int count) {
    for (int w = 0; w < count; ++w) {
        double ex = 0, em = 0;
        IMRtExHdrValueZWT(stream, 0, w, 0, 10, &ex);
        IMRtExHdrValueZWT(stream, 0, w, 0, 11, &em);
        std::snprintf(labels[w], 64, "%.0f/%.0f", ex, em);
    }
}

namespace {

// The menu arrays hold char*, so the const of a literal has to be cast away. Writing through the
// result would be undefined behaviour.
char* S(const char* s) {
    return const_cast<char*>(s);
}

// The pulldown menus are given the addresses of these, and the callbacks read them as the index of
// the chosen item. The case numbers in file_cb must therefore follow the order of file_labels.
int file_choice = 0, help_choice = 0;

// Pages and image streams are closed before IWDetach, since closing them still uses window streams
// and monitor locks. The result stream is closed here only while a write is in progress. Ends in
// std::exit, so control never returns to the event loop.
[[noreturn]] void quit_now() {
    App& a = app();
    crosstalk_close_all();
    results_close();
    close_input();
    if (a.writing) IMClose(kResult);
    IWDetach();
    std::exit(0);
}

void file_cb(void*) {
    switch (file_choice) {
        case 0:
            export_results(true);
            break;
        case 1:
            export_results(false);
            break;
        case 2:
            quit_now();
    }
}

void help_cb(void*) {
    WMPresentHelp(help_choice == 0 ? "FretMeter" : "FRETProtocol");
}

// Changing the mode variables in code doesn't redraw the buttons, so callers set all three first
// and then call this.
void update_toggles() {
    App& a = app();
    WMUpdateField(a.selectToggle);
    WMUpdateField(a.createToggle);
    WMUpdateField(a.freehandToggle);
}

void select_cb(void*) {
    App& a = app();
    a.createMode = a.freehandMode = 0;
    a.selectMode = 1;
    update_toggles();
    polygon_end_drawing(toolbar_context());
}

// The toggle has already stored its new state in createMode. Switching it on clears select mode;
// clicking it again to switch it off falls back to select mode, so one of the three modes stays
// on.
void create_cb(void*) {
    App& a = app();
    a.freehandMode = 0;
    a.selectMode = !a.createMode;
    update_toggles();
    PolygonContext* c = toolbar_context();
    if (!c) return;
    if (a.createMode)
        polygon_set_draw_mode(c, 1, 0, 0, 0);
    else
        polygon_end_drawing(c);
}

// Works like create_cb with the roles of the two drawing flags swapped; the second 1 passed to
// polygon_set_draw_mode is the difference between the two drawing modes.
void freehand_cb(void*) {
    App& a = app();
    a.createMode = 0;
    a.selectMode = !a.freehandMode;
    update_toggles();
    PolygonContext* c = toolbar_context();
    if (!c) return;
    if (a.freehandMode)
        polygon_set_draw_mode(c, 1, 1, 0, 0);
    else
        polygon_end_drawing(c);
}

void close_cb(void*) {
    if (PolygonContext* c = toolbar_context()) polygon_finish_current(c);
}

void copy_cb(void*) {
    PolygonContext* c = toolbar_context();
    if (!c || !polygon_copy_selected(c))
        WMShowWarning("%s", "You must have a closed ROI polygon selected...");
}

// A successful paste leaves any drawing mode and returns to selection, so the next click doesn't
// start a new polygon. Having no context gives the same warning as having nothing to paste.
void paste_cb(void*) {
    PolygonContext* c = toolbar_context();
    if (!c || !polygon_paste(c)) {
        WMShowWarning("%s", "No ROI polygon has been copied...");
        return;
    }
    polygon_end_drawing(c);
    set_select_mode();
}

void delete_cb(void*) {
    PolygonContext* c = toolbar_context();
    if (c && polygon_context_current(c)) polygon_delete_current(c);
}

// The context is tested first, so the question isn't asked when there is nothing to act on.
void delete_all_cb(void*) {
    PolygonContext* c = toolbar_context();
    if (c && WMConfirm("%s", "Are you sure you want to delete all ROIs?")) polygon_delete_all(c);
}

// An undo that finds nothing is reported on page 0 only; on the results page it passes silently.
void undo_cb(void*) {
    PolygonContext* c = toolbar_context();
    if (!c) return;
    if (!polygon_undo(c) && app().page == 0) WMShowWarning("%s", "Nothing to Undo");
}

// Leaving page 0 or 2 must end its drawing before a.page changes, because toolbar_context picks
// the context by a.page and would otherwise return that of the new page. Re-entering the same page
// skips this step but still runs the page's entry code.
void page_cb(int page, void*) {
    App& a = app();
    if ((a.page == 0 || a.page == 2) && page != a.page) {
        PolygonContext* c = toolbar_context();
        set_select_mode();
        if (c) polygon_end_drawing(c);
    }
    a.page = page;
    if (page == 0) {
        crosstalk_enter_page();
    } else if (page == 2) {
        results_activate();
    } else {
        toolbar_enable(false);
        set_message("");
    }
}

void wm_close(void*) {
    quit_now();
}

// The session's quit request arrives as a signal; the quit runs from the
// event loop.
int quit_signal = -1;
// Does no more than notify the toolkit; closing streams and calling exit handlers isn't permitted
// inside a signal handler.
void on_quit_signal(int) {
    WMNoticeSignal(quit_signal);
}
void quit_signal_proc(void*) {
    quit_now();
}

// Toolbar widgets are created in group 1024, the group toolbar_enable switches on and off as a
// whole.
Widget tool_toggle(const char* label, int* variable, WMCallback fn, const char* tip) {
    Widget w = WMAddToggleButton(label, variable, fn, nullptr, 0, 1024);
    WMAddToolTipToWidget(w, "%s", tip);
    return w;
}

// With XmNrecomputeSize off, the button keeps its 32 by 32 size instead of shrinking to fit its
// one-letter label.
void tool_button(const char* label, WMCallback fn, const char* tip) {
    Widget w = WMAddFuncButton(label, fn, nullptr, 0, 1024);
    XtVaSetValues(w, XmNrecomputeSize, False, XmNwidth, 32, XmNheight, 32, nullptr);
    WMAddToolTipToWidget(w, "%s", tip);
}

void build_window() {
    App& a = app();
    WMSetShellResize(1);
    Widget form = WMInitMainWindow("FretMeter");
    // Climbs the widget tree to the enclosing shell, which carries the title and the window
    // manager's close request. The shell is also kept for registering the program in main.
    Widget shell = form;
    while (shell && !XtIsShell(shell)) shell = XtParent(shell);
    a.mainShell = shell;
    XtVaSetValues(shell, XmNtitle, "FRET Analysis", nullptr);
    WMSetMwmCloseCb(shell, wm_close, nullptr);

    static char* file_labels[] = {S("Save Results As SYLK..."), S("Save Results As CSV..."),
                                  S("Quit")};
    static char* file_mn[] = {S("S"), S("C"), S("Q")};
    static char* file_acc[] = {nullptr, nullptr, S("Ctrl<Key>q")};
    static char* file_acct[] = {nullptr, nullptr, S("Ctrl+Q")};
    Widget file = WMAddPulldownMenu(nullptr, "File", "F", file_labels, file_mn, file_acc, file_acct,
                                    3, &file_choice, file_cb, nullptr, 0, 0);
    static char* help_labels[] = {S("On Window..."), S("FRET Protocol...")};
    static char* help_mn[] = {S("W"), S("F")};
    WMAddPulldownMenu(XtParent(file), "Help", "H", help_labels, help_mn, nullptr, nullptr, 2,
                      &help_choice, help_cb, nullptr, 0, 0);
    WMNewRow();

    a.selectToggle = tool_toggle("S", &a.selectMode, select_cb, "Select ROI Polygon");
    a.createToggle = tool_toggle("+", &a.createMode, create_cb, "Create ROI Polygon");
    a.freehandToggle =
        tool_toggle("f", &a.freehandMode, freehand_cb, "Create Freehand ROI Polygon");
    tool_button("c", close_cb, "Close Polygon");
    tool_button("C", copy_cb, "Copy Selected Polygon");
    tool_button("P", paste_cb, "Paste Polygon");
    tool_button("-", delete_cb, "Delete Selected Polygon");
    tool_button("-", delete_all_cb, "Delete All Polygons");
    tool_button("u", undo_cb, "Undo Last");
    WMNewRow();

    // The order of the pages fixes their numbers: 0 crosstalk, 1 FRET, 2 results. page_cb,
    // toolbar_context and the results page test these numbers, so inserting or moving a page means
    // changing them all.
    a.tabs = WMAddTabManager(0, page_cb, nullptr);
    WMStartTabPage("Calculate Crosstalk");
    build_crosstalk_page();
    WMEndTabPage();
    WMStartTabPage("Calculate FRET");
    build_fret_page();
    WMEndTabPage();
    WMStartTabPage("Analyze Results");
    build_results_page();
    WMEndTabPage();
    WMEndTabManager();

    Widget main_window = XtParent(form);
    if (WMStartMainWindowMessageAreaForm(main_window)) {
        a.message = WMAddText(a.messageText, 51, 0);
        WMEndMainWindowMessageAreaForm();
    }
    WMDisplay();
}

// Takes the argument after the option and advances the caller's i, so the loop in main doesn't
// read the value as another option. A missing value ends the program.
int usage_value(int argc, char** argv, int& i) {
    if (i + 1 >= argc) {
        std::printf("Unknown command line option\n");
        std::exit(-1);
    }
    return std::atoi(argv[++i]);
}

}  // namespace

// Gives null on page 1, which has no regions, and on the other pages when no context is open.
PolygonContext* toolbar_context() {
    App& a = app();
    if (a.page == 0) return a.current;
    if (a.page == 2) return results_context();
    return nullptr;
}

// Changes only the flags and buttons. A polygon being drawn is ended separately with
// polygon_end_drawing.
void set_select_mode() {
    App& a = app();
    a.selectMode = 1;
    a.createMode = a.freehandMode = 0;
    update_toggles();
}

void toolbar_enable(bool on) {
    if (on)
        WMEnableGroup(1024);
    else
        WMDisableGroup(1024);
}

}  // namespace fretmeter

using namespace fretmeter;

int main(int argc, char** argv) {
    try {
        App& a = app();
        bool have_input = false;
        for (int i = 1; i < argc; ++i) {
            const char* o = argv[i];
            if (std::strncmp(o, "--", 2) == 0) {
                // Long forms are shown and otherwise left alone.
                const char* eq = std::strchr(o, '=');
                if (eq)
                    std::printf("Option is %.*s with arg %s\n", int(eq - o - 2), o + 2, eq + 1);
                else
                    std::printf("Option is %s\n", o + 2);
                continue;
            }
            // When -i or -o is the last argument, the test on argc fails and the option drops
            // through to the unknown-option exit.
            if (std::strcmp(o, "-i") == 0 && i + 1 < argc) {
                std::snprintf(a.input, sizeof a.input, "%s", argv[++i]);
                have_input = true;
            } else if (std::strcmp(o, "-o") == 0 && i + 1 < argc) {
                std::snprintf(a.result, sizeof a.result, "%s", argv[++i]);
            } else if (std::strcmp(o, "-d") == 0) {
                // Channels are counted from 1 on the command line and from 0 inside, so "-d 2"
                // stores 1.
                a.rows[0].channel = usage_value(argc, argv, i) - 1;
            } else if (std::strcmp(o, "-a") == 0) {
                a.rows[1].channel = usage_value(argc, argv, i) - 1;
            } else if (std::strcmp(o, "-f") == 0) {
                a.rows[2].channel = usage_value(argc, argv, i) - 1;
            } else {
                std::printf("Unknown command line option\n");
                return -1;
            }
        }
        if (IWAttach() != 1) {
            std::fprintf(stderr, "Celestor must be running to start the FRET Calculator.\n");
            return -1;
        }
        build_window();
        WMEnableIMWINEvent();
        WMDisableGroup(64);
        WMDisableGroup(128);
        WMTabManagerSetPage(a.tabs, 0);
        page_cb(0, nullptr);
        // The signal id must exist before the handler is registered, since on_quit_signal passes
        // it on.
        quit_signal = WMAddSignal(quit_signal_proc, nullptr);
        CTRunRegisterPgm("FretMeter", a.mainShell, on_quit_signal);
        // The name is already in a.input; the field is redrawn and then checked. This waits until
        // the window and its pages have been built.
        if (have_input) {
            WMUpdateGroup(16);
            input_check();
        }
        WMAppMainLoop();
    } catch (...) {
        std::fprintf(stderr, "FretMeter: unexpected failure\n");
        return 1;
    }
    return 0;
}
