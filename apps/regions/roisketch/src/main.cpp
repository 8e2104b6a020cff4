// RoiSketch: the polygon editor's main window and start-up.

#include <X11/Intrinsic.h>
#include <Xm/Xm.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "editor.hpp"
#include "pictures.hpp"
#include "formkit/formkit.h"
#include "imwin/imwin.h"
#include "imwin/window.h"
#include "regions/polygon.h"
#include "runutils/ct_run_utils.h"

using namespace roisketch;

namespace {

int file_choice = 0, edit_choice = 0, options_choice = 0, stats_choice = 0, help_choice = 0;
int wave_mode_choice = 0;

// The toolkit's label arguments are plain char pointers, so literals lose their const here.
// Nothing may write through the result.
char* S(const char* s) {
    return const_cast<char*>(s);
}

// The choice is the position in the label list built in build_window, separator included. That is
// why Quit is 3, and position 2 has no action.
void file_menu_cb(void*) {
    if (file_choice == 0)
        open_polygons();
    else if (file_choice == 1)
        save_polygons();
    else if (file_choice == 3)
        quit_with_check();
}

void data_field_cb(void*) {
    load_named_polygons();
}

void edit_cb(void*) {
    edit_menu_cb(edit_choice);
}

// The first two entries are toggles, so their state is copied into the editor before the shared
// handler runs. If the state cannot be read, nothing changes and the handler is not called.
void options_cb(void*) {
    Editor& e = ed();
    int state = 0;
    if (options_choice == 0 || options_choice == 1) {
        if (WMGetPulldownToggleState(e.optionsMenu, options_choice, &state) != 0) return;
        if (options_choice == 0)
            e.showAllWaves = state;
        else
            e.showNumbers = state;
    }
    options_menu_cb(options_choice);
}

void stats_cb(void*) {
    statistics_menu(stats_choice);
}

void help_cb(void*) {
    WMPresentHelp("RoiSketch");
}

void window_cb(void*) {
    bind_window();
}

// The client pointer carries the tool number itself, packed by build_window; it does not point at
// anything.
void tool_cb(void* client) {
    int id = int(intptr_t(client));
    ed().tool = id;  // select_tool reads the toggle
    select_tool(id);
}

// The lock lives until the end of the function, so the redraw sees the same records that the close
// has just changed. The other editing callbacks here follow this pattern and do nothing when the
// lock is refused.
void close_cb(void*) {
    SetLock lock;
    if (!lock) return;
    close_current();
    redisplay();
}

void delete_point_cb(void*) {
    SetLock lock;
    if (lock) delete_selected_point();
}
void delete_polygon_cb(void*) {
    SetLock lock;
    if (!lock) return;
    delete_selected_polygon();
    redisplay();
}
void delete_all_cb(void*) {
    SetLock lock;
    if (lock) delete_all();
}
// The warning is tied to holding the lock, so a refused lock is not reported to the user as a
// missing selection.
void copy_cb(void*) {
    SetLock lock;
    if (lock && !copy_for_pasting())
        WMShowWarning("%s", "You must have a closed\n(non-Template) polygon selected...");
}
void paste_cb(void*) {
    SetLock lock;
    if (lock && !paste_polygon()) WMShowWarning("%s", "No polygon has been copied...");
}
void undo_cb(void*) {
    SetLock lock;
    if (lock) undo();
}
void guided_cb(void*) {
    Editor& e = ed();
    if (e.snapButton) WMSetSensitiveField(e.snapButton, e.guided);
}
void snap_cb(void*) {
    SetLock lock;
    if (lock) snap_selected();
}
void template_cb(void*) {
    toggle_template_mode();
}
void apply_cb(void*) {
    Editor& e = ed();
    SetLock lock;
    if (!lock || !e.templ) return;
    read_display();
    // Template mode is switched off just while the working section is looked up, then on again
    // before apply_template runs with that section.
    e.templ = 0;
    int section = working_section();
    e.templ = 1;
    apply_template(section, true);
    // This takes the template's graphics off the image but leaves its records in the list, so they
    // can be applied again.
    for (Polygon* p = e.templHead; p; p = p->next) remove_graphics(p);
    redisplay();
}
void clear_cb(void*) {
    clear_template();
}
void wave_mode_cb(void*) {
    Editor& e = ed();
    // The wave toggles pass 0 to 4 to active_wave_cb. The 5 lies outside that range and so marks a
    // change of mode, not a press on one wave.
    e.allMode = wave_mode_choice;
    active_wave_cb(5);
}
void wave_toggle_cb(void* client) {
    active_wave_cb(int(intptr_t(client)));
}

// Closing from the window frame asks the same unsaved-changes question as the menu's Quit entry.
void wm_close(void*) {
    quit_with_check();
}
// The session's quit request arrives as a signal; the quit itself runs from
// the event loop, never inside the handler.
int g_quit_signal = -1;
void on_quit_signal(int) {
    WMNoticeSignal(g_quit_signal);
}
// A quit requested by the session does not ask about unsaved changes, unlike the menu and the
// window frame.
void quit_signal_proc(void*) {
    quit_now();
}

void build_window() {
    Editor& e = ed();
    WMSetShellResize(1);
    Widget form = WMInit("RoiSketch");
    // WMInit returns a widget inside the window. The loop climbs its parents to the shell, which
    // is what carries the title and the close callback.
    Widget shell = form;
    while (shell && !XtIsShell(shell)) shell = XtParent(shell);
    XtVaSetValues(shell, XmNtitle, "Edit Polygon", nullptr);
    WMSetMwmCloseCb(shell, wm_close, nullptr);
    WMAdjustToFixedFont(1);

    // The label tables are static so that the pointers stay valid after build_window returns.
    // Labels, mnemonics and accelerators run in parallel, with a null for the separator, and the
    // count passed must match their length.
    static char* file_labels[] = {S("Open Polygon File..."), S("Save..."), S("separator"),
                                  S("Quit")};
    static char* file_mn[] = {S("O"), S("S"), nullptr, S("Q")};
    static char* file_acc[] = {S("Ctrl<Key>o"), S("Ctrl<Key>s"), nullptr, S("Ctrl<Key>q")};
    static char* file_acct[] = {S("Ctrl+O"), S("Ctrl+S"), nullptr, S("Ctrl+Q")};
    Widget file = WMAddPulldownMenu(nullptr, "File", "F", file_labels, file_mn, file_acc, file_acct,
                                    4, &file_choice, file_menu_cb, nullptr, 0, 0);
    // The File menu is created without a bar. Its parent then serves as the bar to which the
    // remaining menus are added.
    Widget bar = XtParent(file);
    // edit_cb passes the chosen position on unmapped, so adding or moving an entry shifts the
    // numbers edit_menu_cb receives. Keep the mnemonic table and the count of 17 in step.
    static char* edit_labels[] = {S("Undo"),
                                  S("separator"),
                                  S("Cut"),
                                  S("Copy"),
                                  S("Paste"),
                                  S("->Delete"),
                                  S("Selected"),
                                  S("Point"),
                                  S("Range..."),
                                  S("All"),
                                  S("<-"),
                                  S("separator"),
                                  S("Propogate Polygons..."),
                                  S("separator"),
                                  S("->Smooth"),
                                  S("Single-Step"),
                                  S("Full")};
    static char* edit_mn[] = {S("U"), nullptr, S("t"), S("C"), S("P"),  S("D"),
                              S("S"), S("P"),  S("R"), S("A"), nullptr, nullptr,
                              S("r"), nullptr, S("m"), S("S"), S("F")};
    WMAddPulldownMenu(bar, "Edit", "E", edit_labels, edit_mn, nullptr, nullptr, 17, &edit_choice,
                      edit_cb, nullptr, 0, 0);
    static char* opt_labels[] = {S("(*)Show Polygons In All Waves"),
                                 S("(*)Show Polygon Numbers"),
                                 S("separator"),
                                 S("Guided Mode Options..."),
                                 S("separator"),
                                 S("Auto Polygon...")};
    static char* opt_mn[] = {S("W"), S("N"), nullptr, S("u"), nullptr, S("A")};
    e.optionsMenu = WMAddPulldownMenu(bar, "Options", "O", opt_labels, opt_mn, nullptr, nullptr, 6,
                                      &options_choice, options_cb, nullptr, 0, 0);
    WMSetPulldownToggleState(e.optionsMenu, 1, 1);
    static char* stats_labels[] = {S("Selected Polygon..."), S("Table..."), S("Graph...")};
    static char* stats_mn[] = {S("S"), S("T"), S("G")};
    WMAddPulldownMenu(bar, "Statistics", "S", stats_labels, stats_mn, nullptr, nullptr, 3,
                      &stats_choice, stats_cb, nullptr, 0, 0);
    static char* help_labels[] = {S("On Window...")};
    static char* help_mn[] = {S("W")};
    WMAddPulldownMenu(bar, "Help", "H", help_labels, help_mn, nullptr, nullptr, 1, &help_choice,
                      help_cb, nullptr, 0, 0);
    WMNewRow();

    WMStartTable(2, 2, 0);
    WMAddInfoButton("Window", nullptr);
    // The field edits e.windowText directly, so bind_window can read the name from there. The same
    // holds for e.dataText and the polygon file field.
    e.windowField = WMAddCharField(e.windowText, 256, 25, window_cb, nullptr, 0, 0);
    WMDropSiteRegister(e.windowField);
    WMAddInfoButton("Polygon Data", nullptr);
    e.dataField = WMAddCharField(e.dataText, 256, 25, data_field_cb, nullptr, 0, 4);
    WMDropSiteRegister(e.dataField);
    WMEndTable();
    WMNewRow();

    static const char* tool_names[7] = {"Select polygon",
                                        "Add polygon",
                                        "Add polygon (freehand)",
                                        "Automated polygon creation tools",
                                        "Insert Point into polygon",
                                        "Add circle",
                                        "Add box"};
    static const Picture tool_pictures[7] = {
        Picture::Select,      Picture::AddPolygon, Picture::Freehand, Picture::Automated,
        Picture::InsertPoint, Picture::Circle,     Picture::Box};
    // The index ties together the toggle, the picture, the tip and the client value, so position i
    // in each of these tables must describe tool i. The numbers are the ones that press_at and
    // set_tool_toggles switch on.
    auto tool = [&](int i) {
        e.toolButtons[i] = WMAddToggleButton("", &e.toggles[i], tool_cb,
                                             reinterpret_cast<void*>(intptr_t(i)), 0, 1);
        set_picture(e.toolButtons[i], tool_pictures[i], true);
        WMAddToolTipToWidget(e.toolButtons[i], "%s", tool_names[i]);
    };
    // Push buttons have no toggle state to store. The widget is returned for callers that must
    // reach it later, as is done for undo.
    auto push = [](Picture picture, const char* tip, WMCallback fn) {
        Widget w = WMAddFuncButton("", fn, nullptr, 0, 0);
        set_picture(w, picture, false);
        WMAddToolTipToWidget(w, "%s", tip);
        return w;
    };
    // The tools are added in two runs so that the Close button sits between tools 4 and 5 without
    // taking a tool number.
    for (int i = 0; i < 5; ++i) tool(i);
    push(Picture::Close, "Close current polygon", close_cb);
    for (int i = 5; i < 7; ++i) tool(i);
    WMNewRow();
    push(Picture::DeletePoint, "Delete selected polygon point", delete_point_cb);
    push(Picture::DeletePolygon, "Delete selected polygon", delete_polygon_cb);
    push(Picture::DeleteAll, "Delete (clear) all polygons", delete_all_cb);
    push(Picture::Copy, "Copy polygon for pasting", copy_cb);
    push(Picture::Paste, "Paste polygon", paste_cb);
    e.undoButton = push(Picture::Undo, "Undo last action", undo_cb);
    WMNewRow();
    WMAddInfoButton("Active Wave Mode:", S("RoiSketch active_W"));
    static char* modes[] = {S("One"), S("All")};
    e.waveMenu = WMAddOptionMenu(modes, 2, &wave_mode_choice, wave_mode_cb, nullptr, 0, 4);
    // Each toggle writes its own slot in waveToggles and hands its index to wave_toggle_cb.
    for (int i = 0; i < 5; ++i)
        e.waveButtons[i] = WMAddToggleButton("", &e.waveToggles[i], wave_toggle_cb,
                                             reinterpret_cast<void*>(intptr_t(i)), 0, 16);
    WMNewRow();
    WMAddToolTipToWidget(WMAddToggleButton("Guided Mode", &e.guided, guided_cb, nullptr, 0, 0),
                         "%s", "Guide selected points to feature edges");
    e.snapButton = WMAddFuncButton("Snap Selected", snap_cb, nullptr, 0, 0);
    WMAddToolTipToWidget(e.snapButton, "%s", "Snap current polygon feature edges");
    WMNewRow();
    WMAddToolTipToWidget(WMAddToggleButton("Template Mode", &e.templ, template_cb, nullptr, 0, 0),
                         "%s", "Create a template of polygons\nto apply to multiple sections");
    e.applyButton = WMAddFuncButton("Apply", apply_cb, nullptr, 0, 0);
    WMAddToolTipToWidget(e.applyButton, "%s",
                         "Apply template to create\npolygons on the current section");
    e.clearButton = WMAddFuncButton("Clear", clear_cb, nullptr, 0, 0);
    WMAddToolTipToWidget(e.clearButton, "%s", "Delete Template Polygons");
    WMNewRow();
    auto_params_start();
    build_auto_panel();

    WMDisplay();
    // The parameter panel is built along with the rest of the window and then hidden, until
    // select_tool shows it for tool 3.
    show_auto_panel(false);
    WMSetSensitiveField(e.dataField, 0);
    // Apply and Clear make sense only with a template, so their starting state follows the
    // template flag.
    WMSetSensitiveField(e.applyButton, e.templ);
    WMSetSensitiveField(e.clearButton, e.templ);
    WMSetSensitiveField(e.snapButton, 0);
    drop_undo();
    polygon_set_labels(e.showNumbers);
    WMDisableGroup(4);
    WMUpdateGroup(2);
    WMUpdateGroup(16);
}

// The one displayed window that reports no scratch size, or 0.
int sole_window() {
    // The size is at least 1, so the call gets a real buffer even if the reported maximum is zero
    // or less.
    std::vector<int> list(size_t(std::max(IWRtMaxWin(), 1)));
    int shown = 0;
    if (IWRtDisWinList(&shown, list.data()) != 1) return 0;
    int found = 0, count = 0;
    for (int i = 0; i < shown; ++i)
        if (list[size_t(i)] > 0 && IKRtScratchSize(list[size_t(i)]) == 0) {
            found = list[size_t(i)];
            ++count;
        }
    // Two candidates are as useless as none, since neither can be preferred. With windows 2 and 5
    // shown and a scratch size on 5, the result is 2; if neither has one, the result is 0.
    return count == 1 ? found : 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        int attached = IWAttach();
        if (attached != 1) {
            // The toolkit is started here just to show the message in a dialog. The line on stderr
            // also covers a start from a terminal or without a display.
            if (WMInit("RoiSketch")) WMConfirmError("%s", "Celestor must be running");
            std::fprintf(stderr, "Celestor must be running\n");
            return attached;
        }
        build_window();
        // The signal id must exist before the handler is registered, because on_quit_signal passes
        // g_quit_signal on as soon as a request arrives.
        g_quit_signal = WMAddSignal(quit_signal_proc, nullptr);
        CTRunRegisterPgm("RoiSketch", nullptr, on_quit_signal);
        Editor& e = ed();
        // A window named on the command line wins, and then the displayed windows are not
        // searched.
        int window = argc > 1 ? -1 : sole_window();
        if (argc > 1)
            std::snprintf(e.windowText, sizeof e.windowText, "%s", argv[1]);
        else if (window > 0)
            std::snprintf(e.windowText, sizeof e.windowText, "%d", window);
        if (e.windowField) WMUpdateField(e.windowField);
        // With no argument and no single candidate the text may be empty. The editor then starts
        // unbound and waits for the user to fill in the window field.
        if (e.windowText[0]) bind_window();
        WMAppMainLoop();
    } catch (...) {
        // An exception that reached the end of main would terminate the program without this
        // message; here it gives exit status 1.
        std::fprintf(stderr, "RoiSketch: unexpected failure\n");
        return 1;
    }
    return 0;
}
