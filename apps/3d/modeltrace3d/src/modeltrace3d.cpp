// ModelTrace3D: traces 3D models on the session's image windows, shows them
// in an OpenGL view and over the image windows, and keeps them in model
// files. This file holds start-up, the two windows, the File menu, the model
// display of the image windows and shutdown.

#include <X11/Intrinsic.h>
#include <Xm/Xm.h>
// The OpenGL area's header declares its class through GLAPI, which gl.h
// makes a definition under GCC: declare it extern.
#include <GL/gl.h>
#include <GL/glx.h>
#undef GLAPI
#define GLAPI extern
#include <GL/GLwDrawA.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands.hpp"
#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "formkit/snapshot.h"
#include "formkit/window_lock.h"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "imwin/window.h"
#include "imwin/window_interface.h"
#include "imwin/window_tables.h"
#include "modelstore/model_file.h"
#include "modelstore/model_store.h"
#include "modelview/model_view.h"
#include "runutils/ct_run_utils.h"
#include "toolutils/talvanutils.h"

namespace modeltrace3d {

namespace {

// Used by run() when no window is displayed or none could be attached, and by attach_windows()
// when a window with panels ends the start-up.
constexpr const char* kNoWindow = "ModelTrace3D Requires At Least One Open Image Window";
// Compared with the sixth short of a ClientMessage's data in window_display_changed(), where every
// other code is ignored.
constexpr int kWindowDeleted = 681;
// Slots for the colour names. The "Color" menu starts at slot 1, so it offers 11 of the 12.
constexpr int kColourNames = 12;
// Must stay above 12, because run() writes a terminator at index 12 of each name.
constexpr int kNameBytes = 16;

// Widgets, menu choices and field values in one place. The toolkit is handed the addresses of many
// members, so the single instance must neither move nor die while the windows exist; prog() keeps
// it static.
struct Program {
    Widget view_shell = nullptr;
    Widget glwidget = nullptr;
    // For the menus below, -1 means not built yet. The autosave and progress windows are built on
    // first use and then shown again, not rebuilt.
    int control_menu = -1;
    int autosave_menu = -1;
    int progress_menu = -1;
    Widget progress_bar = nullptr;
    // Allocated in run() and freed in quit_model_tool().
    char* colour_names[kColourNames] = {};

    int autosave_on = 1;
    int autosave_every = 10;
    int autosave_count = 0;

    // Each menu is given the address of its choice here, and its callback reads the number found
    // there.
    int file_choice = 0, edit_choice = 0, attributes_choice = 0, view_choice = 0;
    int markers_choice = 0, help_choice = 0;
    int set_colour_for = 0, colour_choice = 0, picking_choice = 0;
    int line_width = 1, global_model = 0, set_width_all = 0;
    // Fixed buffers, because WMAddText() is given their addresses; the model keeps the same texts
    // as strings, which refresh_fields() copies here. Text beyond 15 characters is cut.
    char object_length_text[16] = "0.000000";
    char total_points_text[16] = "0";

    int progress_value = 0;
    int cancel_loading = 0;
    // Set while expose_cb() draws, so that a nested call returns at once.
    bool in_expose = false;
    // The id from WMAddSignal(), which on_quit_signal() passes on; -1 until run() has registered
    // it.
    int quit_signal = -1;
};

// Built at the first call and kept until exit, so addresses of its members stay valid for the
// toolkit.
Program& prog() {
    static Program p;
    return p;
}

// Casts away const for toolkit parameters typed char*. The text is still a read-only literal, so
// nothing may write through the result.
char* S(const char* text) {
    return const_cast<char*>(text);
}

// Declared early because window_display_changed() ends the program when the last window is lost.
[[noreturn]] void quit_model_tool();

// Copies the model's two texts into the buffers the control window was given, then updates group
// 1. Setting the strings in the model alone leaves those buffers old, so code that changes them
// calls this afterwards.
void refresh_fields() {
    modelstore::ModelState& m = modelstore::model();
    std::snprintf(prog().object_length_text, sizeof prog().object_length_text, "%s",
                  m.object_length_text.c_str());
    std::snprintf(prog().total_points_text, sizeof prog().total_points_text, "%s",
                  m.total_points_text.c_str());
    WMUpdateGroup(1);
}

// ---- the model display of the image windows ----

void model_display_update() {
    modelstore::ModelState& m = modelstore::model();
    const ModelObject* o = m.current_object;
    // Without a current object that has points and a current point there is no position to send.
    if (!o || !o->first_point || !o->current_point) return;
    int nz = 0, nw = 0, nt = 0, seq = 0;
    IMRtZWT(m.current_window, &nz, &nw, &nt, &seq);
    // Wave and time count from 0, so with 3 waves only 0 to 2 pass. Counts left at their initial 0
    // also end the update here.
    if (m.current_wave >= nw || m.current_time >= nt) return;
    const ModelPoint* p = o->current_point;
    // The call takes ints, so the four bytes of each coordinate are copied unchanged. A plain
    // assignment would convert the value instead: a float 1.5 would arrive as 1, not as its bit
    // pattern 0x3FC00000.
    int words[3];
    std::memcpy(&words[0], &p->x, 4);
    std::memcpy(&words[1], &p->y, 4);
    std::memcpy(&words[2], &p->z, 4);
    IWUpd5DMod(words, m.model_head, 0, m.current_time, modelview::view().display_mode);
}

void redisplay_attached() {
    modelstore::ModelState& m = modelstore::model();
    // Window numbers start at 1; 0 stands for no current window.
    for (int w = 1; w < modelstore::kMaxWindows; ++w)
        if (m.window_attached[w]) IWDisplay(w);
}

// ---- the model file dialog ----

std::string data_folder() {
    // An empty setting counts as unset. The working folder comes next, and "." if getcwd() fails,
    // for instance on a path too long for the buffer.
    const char* d = IWGetConfig("LV_DATA");
    if (d && *d) return d;
    char cwd[4096];
    return getcwd(cwd, sizeof cwd) ? cwd : ".";
}

// Returns -1 only when the chooser is cancelled. When saving, 0 does not mean that a file was
// written: a folder name, a declined overwrite and a failed write return it too. When opening, 0
// means that model_file_name holds the choice, which the choose_file callback relies on.
int choose_model_file(int save) {
    modelstore::ModelState& m = modelstore::model();
    std::string folder = data_folder();
    // A name is proposed only when there is none yet; after a load or save the earlier name is
    // offered again.
    if (save && m.model_file_name.empty()) {
        char first[4096] = "";
        IWRtFilenameFromWin(m.current_window, 0, first);
        char proposed[TALVAN_NAME_SIZE];
        // The extension too, so that the chooser's "*.MOD" lists the saved file.
        if (TalvanGenerateFileName(first, "MOD", "MOD", proposed)) m.model_file_name = proposed;
    }
    WMSetGetFileTitle(save ? "Save Model File" : "Open Model File");
    WMSetGetFileSrc("QEN_DEF_DIR:", "MODEL_FILE_EXT:");
    // Goes in as the suggested name and comes back as the chosen one. A stored name longer than
    // 255 characters is cut.
    char chosen[256];
    std::snprintf(chosen, sizeof chosen, "%s", m.model_file_name.c_str());
    if (WMGetFile(chosen, folder.c_str(), "*.MOD; *.SOL; *.PTS") != 1) return -1;
    // Stored before the checks below, so a declined overwrite still leaves this name as the next
    // proposal.
    m.model_file_name = chosen;
    if (!save) return 0;
    struct stat st {};
    // Tested before the overwrite question, since a folder also exists and would otherwise be
    // offered for overwriting.
    if (stat(chosen, &st) == 0 && S_ISDIR(st.st_mode)) {
        WMConfirmError("%s", "Incomplete Filename");
        return 0;
    }
    if (stat(chosen, &st) == 0 && WMConfirm("%s Exists. Overwrite?", chosen) != 1) return 0;
    if (modelstore::model_file_write(chosen) == 1) {
        char note[4200];
        std::snprintf(note, sizeof note, "Saved To %s", chosen);
        WMPostInfo(note, 4);
    }
    return 0;
}

// ---- the reader's progress window ----

void cancel_loading(void*) {
    // Only raises a flag. The load goes on until progress_step() returns it to the reader.
    prog().cancel_loading = 1;
}

// Clears the cancel flag and count of an earlier load, then builds the window or reuses it. The
// maximum is raised to at least 1, so a load of 0 objects still gives the bar a range.
void progress_open(int maximum) {
    Program& p = prog();
    p.cancel_loading = 0;
    p.progress_value = 0;
    maximum = std::max(maximum, 1);
    if (p.progress_menu < 0) {
        p.progress_menu = WMInitSubMenu("Calculating Lighting Parameters");
        WMSetLoc(500, 450);
        p.progress_bar = WMAddStatusBar("", 350, maximum, &p.progress_value, 1, 2);
        WMNewRow();
        WMAddFuncButton("Cancel Loading", cancel_loading, nullptr, 0, 0);
    } else if (p.progress_bar) {
        // The window is kept between loads; its bar counts this load's objects.
        XtVaSetValues(p.progress_bar, XmNvalue, 0, XmNmaximum, maximum, nullptr);
    }
    WMDisplaySubMenu(p.progress_menu);
}

// A test seam: with MODELTRACE3D_HOLD_LOAD set, a load stops its process
// (SIGSTOP) at each object before it serves its events, what it has drawn
// sent, so that a test can act while the load is under way; SIGCONT goes
// on.
void hold_load_for_test() {
    // Read from the environment once, at the first object; later changes to the variable have no
    // effect in this process.
    static const bool hold = std::getenv("MODELTRACE3D_HOLD_LOAD") != nullptr;
    if (!hold) return;
    // Xlib buffers requests, and a stopped process would not send them, so the drawing done so far
    // is flushed first.
    if (firstshell) XFlush(XtDisplay(firstshell));
    raise(SIGSTOP);
}

// Called by the reader as it advances; true asks it to stop. The load keeps control away from the
// main loop, so pending events are served here. Without that the bar would not be repainted and a
// press on "Cancel Loading" would not reach cancel_loading() before the load ended.
bool progress_step(int done) {
    prog().progress_value = done;
    WMUpdateGroup(2);
    hold_load_for_test();
    while (WMProcEvent(0)) {
    }
    return prog().cancel_loading != 0;
}

void progress_close() {
    // Nothing to close when no load has opened the window yet.
    if (prog().progress_menu < 0) return;
    // The full bar stays in sight for a moment.
    while (WMProcEvent(0)) {
    }
    // 50000 microseconds, a twentieth of a second. The events were served first so that the last
    // state of the bar is drawn before the pause.
    usleep(50000);
    WMUndisplaySubMenu(prog().progress_menu);
}

// ---- the model view ----

void redraw() {
    // The context is made by ginit_cb(), so a redraw asked for earlier is dropped.
    if (!modelview::view().gl_context) return;
    modelview::make_current();
    modelview::redraw_model_view();
}

// Creates the GL context with the visual the drawing area itself picked, read back from the
// widget. Nothing can be shown without it, so any failure ends the program with status 1. The
// projection is set only after success, because it needs the context.
void ginit_cb(Widget w, XtPointer, XtPointer call) {
    auto* data = static_cast<GLwDrawingAreaCallbackStruct*>(call);
    XVisualInfo* visual = nullptr;
    XtVaGetValues(w, GLwNvisualInfo, &visual, nullptr);
    using modelview::InitResult;
    InitResult r = modelview::model_view_init(XtDisplay(w), visual, XtWindow(w), data->width,
                                              data->height, IWGetConfig("LV_GRAPHICS_FONT"));
    if (r == InitResult::no_context) {
        std::printf("ModelTrace3D: no OpenGL rendering context on display %s\n",
                    DisplayString(XtDisplay(w)));
        std::fflush(stdout);
        std::exit(1);
    }
    if (r != InitResult::ok) {
        std::fflush(stdout);
        std::exit(1);
    }
    modelview::set_projection();
}

void resize_cb(Widget, XtPointer, XtPointer call) {
    auto* data = static_cast<GLwDrawingAreaCallbackStruct*>(call);
    modelview::model_view_resize(data->width, data->height);
}

// Draws once for a whole run of exposures. Those already queued are removed first, as one redraw
// paints the full area: five waiting events give one drawing. Exposures that arrive during the
// redraw are drained too, but the last is put back, so the main loop calls this again and the
// newly uncovered part is painted.
void expose_cb(Widget w, XtPointer, XtPointer) {
    Program& p = prog();
    if (p.in_expose) return;
    p.in_expose = true;
    Display* d = XtDisplay(w);
    XEvent e;
    while (XCheckTypedWindowEvent(d, XtWindow(w), Expose, &e)) {
    }
    redraw();
    bool more = false;
    while (XCheckTypedWindowEvent(d, XtWindow(w), Expose, &e)) more = true;
    if (more) XPutBackEvent(d, &e);
    p.in_expose = false;
}

void input_cb(Widget, XtPointer, XtPointer call) {
    auto* data = static_cast<GLwDrawingAreaCallbackStruct*>(call);
    view_input(data->event);
}

// ---- windows and their loss ----

void image_press(void* client, XEvent* event) {
    // The window number travels inside the pointer itself, so there is no memory to own or free.
    image_button_press(int(reinterpret_cast<intptr_t>(client)), event);
}

// Undoes the two registrations and the model attachment that attach_windows() and window_toggle()
// make. It leaves window_attached and the image's IMClose() to the caller.
void detach_window(int w) {
    WMCancelEventHandler(w, 4);
    WMCancelDisplayChange(w);
    IWGrDet5DMod(w);
}

void window_display_changed(void* client, XEvent* event) {
    // The event's data is a union, so the shorts are read only for a ClientMessage; a null event
    // or another type gives code 0 and is ignored.
    int code = event && event->type == ClientMessage ? event->xclient.data.s[5] : 0;
    if (code != kWindowDeleted) return;
    modelstore::ModelState& m = modelstore::model();
    int w = int(reinterpret_cast<intptr_t>(client));
    // The range test protects the array index. A repeated notice for the same window stops here
    // too, since its flag is cleared just below.
    if (w <= 0 || w >= modelstore::kMaxWindows || !m.window_attached[w]) return;
    // Cleared before the search for a new current window, which could otherwise pick the lost one
    // again.
    m.window_attached[w] = 0;
    WMUpdateGroup(4);
    detach_window(w);
    IMClose(w);
    if (w != m.current_window) return;
    m.current_window = 0;
    // The lowest attached number takes over: if windows 2, 5 and 7 were attached and 2 is lost, 5
    // becomes current.
    for (int k = 1; k < modelstore::kMaxWindows; ++k)
        if (m.window_attached[k]) {
            m.current_window = k;
            break;
        }
    // With no window left the program ends without asking.
    if (!m.current_window) quit_model_tool();
}

// Attaches the displayed windows; false when the program must end (the
// message shown).
bool attach_windows() {
    modelstore::ModelState& m = modelstore::model();
    // The first window accepted in display-list order, not the lowest number: if the list gives 3
    // and then 1 and both attach, 3 becomes current.
    int first = 0;
    for (int w = IWRtTopDLWin(); w != -1; w = IWRtNextDLWin(w)) {
        // The number indexes window_attached, so values outside the array are skipped.
        if (w <= 0 || w >= modelstore::kMaxWindows) continue;
        if (IWAttachWin(w, w, "old") != 1) continue;
        if (IWIsWinMap(w) == 1) {
            // Sizes are asked for mapped windows only; an unmapped one skips the panel test.
            int nz = 0, nw = 0, nt = 0, np = 1, seq = 0;
            IMRtZWTP(w, &nz, &nw, &nt, &np, &seq);
            if (np > 1) {
                WMShowWarning(
                    "Images containing panels (window %d)\nare not compatible with 3D Model", w);
                WMConfirmError("%s", kNoWindow);
                // Ends the program here, unlike the other failures in this loop, which skip the
                // window or stop the walk.
                std::exit(0);
            }
        }
        // A negative result affects this window only, and the walk goes on with the next.
        if (IWGrAtt5DMod(w) < 0) {
            std::printf("Error Attaching Model ");
            std::fflush(stdout);
            m.window_attached[w] = 0;
            continue;
        }
        char holder[64] = "";
        if (WMDoesMonitorLockExist(w, 4, holder) == 1) {
            WMShowWarning(
                "Warning from the \"3D Model\" tool:\n\nThe \"%s\" tool has control of input "
                "from\nImage Window %d. To use this window to create\n3D Model elements, you "
                "will need to close the\n\"%s\" tool.",
                holder, w, holder);
            // Neither this window nor those after it take part.
            IWGrDet5DMod(w);
            break;
        }
        void* client = reinterpret_cast<void*>(intptr_t(w));
        WMAddEventHandler(w, 4, image_press, client);
        WMProcDisplayChange(w, window_display_changed, client);
        // Set last, so a flagged window has its handlers and its model attachment, which
        // detach_window() then removes.
        m.window_attached[w] = 1;
        if (!first) first = w;
    }
    if (first) m.current_window = first;
    return first != 0;
}

// ---- shutdown ----

[[noreturn]] void quit_model_tool() {
    modelstore::ModelState& m = modelstore::model();
    modelstore::reset_model(false);
    // Relative to the working folder. The result is dropped, so a file that does not exist is no
    // error.
    std::remove("SAVE.MOD");
    for (int w = 1; w < modelstore::kMaxWindows; ++w)
        if (m.window_attached[w]) {
            // Detached before the redisplay, so that the image is drawn again without the model.
            detach_window(w);
            IWDisplay(w);
            IMClose(w);
        }
    if (void* info = IWRtNamedSHMAdd("ModelDisInfo")) IWFreeNamedSHM(info);
    modelstore::model_store_free();
    for (char*& name : prog().colour_names) {
        std::free(name);
        name = nullptr;
    }
    modelview::make_current();
    modelview::model_view_finish();
    std::fflush(nullptr);
    std::exit(0);
}

void confirm_quit(void*) {
    if (WMConfirm("%s", "Quit 3D Model?") == 1) quit_model_tool();
}

// Shutdown frees memory and calls exit(), which a signal handler must not do. This only passes on
// the id, and the work is left to quit_signal_proc(), registered under it.
void on_quit_signal(int) {
    WMNoticeSignal(prog().quit_signal);
}

void quit_signal_proc(void*) {
    quit_model_tool();
}

// ---- the File menu ----

void autosave_done(void*) {
    WMUndisplaySubMenu(prog().autosave_menu);
}

void show_autosave_options() {
    Program& p = prog();
    if (p.autosave_menu < 0) {
        p.autosave_menu = WMInitSubMenu("Autosave Options");
        WMAddToggleButton("Autosave On", &p.autosave_on, nullptr, nullptr, 1, 0);
        WMNewRow();
        // Static because the field is given their addresses and the window outlives this call.
        static int lowest = 1, highest = 1000, step = 1;
        WMAddInfoButton("Every", nullptr);
        WMAddIntField(&p.autosave_every, 1, 5, 5, &lowest, &highest, &step, nullptr, nullptr, 1, 0);
        WMAddInfoButton("Points Picked", nullptr);
        WMNewRow();
        WMAddSeparator();
        WMNewRow();
        WMAddDoneButton("Done", autosave_done, nullptr, 0, 0);
    }
    WMDisplaySubMenu(p.autosave_menu);
}

void file_menu_cb(void*) {
    modelstore::ModelState& m = modelstore::model();
    modelview::ViewState& v = modelview::view();
    // The case numbers are positions in file_labels in build_control_window(); moving or inserting
    // a label there means renumbering here.
    switch (prog().file_choice) {
        case 0:  // New Model
            if (WMConfirm("%s", "Ok To Abandon Current Model?") != 1) return;
            forget_attributes_dialogs();
            modelstore::reset_model(true);
            // The length and its text are set by hand, and refresh_fields() then brings the new
            // text to the control window.
            m.object_length = 0;
            m.object_length_text = "0.000000";
            refresh_fields();
            redraw();
            redisplay_attached();
            break;
        case 1:  // Open...
            // A read that kept the old model (declined) keeps its tables.
            if (modelstore::model_file_read(1) == 1 || !m.model_head || !m.model_head->first_object)
                forget_attributes_dialogs();
            v.zoom = 1;
            // Sets the identity matrix: in a 4 by 4 array the diagonal is at indices 0, 5, 10 and
            // 15, the multiples of 5.
            for (int i = 0; i < 16; ++i) v.objmat[i] = i % 5 == 0 ? 1.0f : 0.0f;
            modelview::make_current();
            modelview::set_projection();
            redraw();
            break;
        case 2:  // Save...
            choose_model_file(1);
            break;
        case 3:
            show_autosave_options();
            break;
        case 4: {  // Save JPEG Snapshot
            const char* folder = IWGetConfig("LV_DATA");
            // Falls back to the home folder and then to ".", unlike data_folder(), which uses the
            // working folder.
            if (!folder || !*folder) folder = std::getenv("HOME");
            WMSaveSnapshot(prog().view_shell, prog().glwidget, folder ? folder : ".",
                           "LV_ModelTrace3D");
            break;
        }
        case 5:
            confirm_quit(nullptr);
            break;
        default:
            break;
    }
}

// This and the callbacks after it are thin adapters: they take the choice the menu stored in
// Program, or the number packed in the client pointer, and hand it on.
void edit_cb(void*) {
    edit_menu(prog().edit_choice);
}
void attributes_cb(void*) {
    attributes_menu(prog().attributes_choice);
}
void view_cb(void*) {
    view_menu(prog().view_choice);
}
void markers_cb(void*) {
    markers_menu(prog().markers_choice);
}
void help_cb(void*) {
    WMPresentHelp("ModelTrace3D");
}
void colour_cb(void*) {
    colour_menu_changed();
}
void picking_cb(void*) {
    // Copied into the model first, so that the new mode is in place when the change is announced.
    modelstore::model().picking_mode = prog().picking_choice;
    picking_menu_changed();
}
void field_cb(void* client) {
    object_field_changed(int(reinterpret_cast<intptr_t>(client)));
}
void point_cb(void* client) {
    point_button(int(reinterpret_cast<intptr_t>(client)));
}

// ---- windows ----

void build_view_window() {
    Program& p = prog();
    WMSetShellResize(1);
    Widget form = WMInit("ModelTrace3D");
    // WMInit() gives a widget inside the window, while the title, position and close callback
    // belong to the shell, so the parents are climbed until one is found.
    Widget shell = form;
    while (shell && !XtIsShell(shell)) shell = XtParent(shell);
    p.view_shell = shell;
    XtVaSetValues(shell, XmNtitle, "ModelTrace3D Display", XmNx, 822, XmNy, 566, nullptr);
    WMSetMwmCloseCb(shell, confirm_quit, nullptr);
}

// The OpenGL area of the view window, once the start-up checks have passed.
void add_view_area() {
    Program& p = prog();
    Widget shell = p.view_shell;
    // Without a visual of the drawing area's kind (no GLX on the server) the
    // area cannot be made: say so rather than let it end the program.
    Display* display = XtDisplay(shell);
    int error_base = 0, event_base = 0;
    // A GLX attribute list: the two flags stand alone, the depth size is followed by its minimum,
    // and None ends it. It must ask for what the widget is told below, or this check would not
    // speak for the area that is created.
    int wanted[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_DEPTH_SIZE, 16, None};
    XVisualInfo* visual = glXQueryExtension(display, &error_base, &event_base)
                              ? glXChooseVisual(display, DefaultScreen(display), wanted)
                              : nullptr;
    if (!visual) {
        std::printf("ModelTrace3D: no OpenGL rendering context on display %s\n",
                    DisplayString(display));
        std::fflush(stdout);
        std::exit(1);
    }
    // Only its existence mattered. The area picks its own visual, which ginit_cb() reads back.
    XFree(visual);
    // Exactly the six resources set below; a seventh needs a larger array.
    Arg args[6];
    int n = 0;
    XtSetArg(args[n], XmNborderWidth, 0);
    ++n;
    XtSetArg(args[n], GLwNrgba, True);
    ++n;
    XtSetArg(args[n], GLwNdoublebuffer, True);
    ++n;
    XtSetArg(args[n], GLwNdepthSize, 16);
    ++n;
    XtSetArg(args[n], XmNwidth, 450);
    ++n;
    XtSetArg(args[n], XmNheight, 450);
    ++n;
    p.glwidget = WMAddCustom("glwidget", glwDrawingAreaWidgetClass, args, Cardinal(n));
    // Added before run() displays the window, because the area calls its init callback when it is
    // realised, and that callback makes the GL context.
    XtAddCallback(p.glwidget, GLwNexposeCallback, expose_cb, nullptr);
    XtAddCallback(p.glwidget, GLwNresizeCallback, resize_cb, nullptr);
    XtAddCallback(p.glwidget, GLwNginitCallback, ginit_cb, nullptr);
    XtAddCallback(p.glwidget, GLwNinputCallback, input_cb, nullptr);
    WMAttachRightSide();
    WMAttachBottom(p.glwidget);
}

// Builds the menus, option menus, fields and buttons from top to bottom. The label tables are
// static because the toolkit receives pointers to them. Each count is written by hand and must
// equal the length of its table, and a label's position is the number its callback receives, so
// changing a table means changing the count and the code that handles the choice.
void build_control_window() {
    Program& p = prog();
    modelstore::ModelState& m = modelstore::model();
    p.control_menu = WMInitSubMenu("3D Model");
    WMSetLoc(822, 135);
    WMSetMwmCloseCb(WMRtSubMenuShell(p.control_menu), confirm_quit, nullptr);

    static char* file_labels[] = {
        S("New Model"),          S("Open..."), S("Save..."), S("AutoSave..."),
        S("Save JPEG Snapshot"), S("Quit")};
    static char* file_mn[] = {S("N"), S("O"), S("S"), S("A"), S("J"), S("Q")};
    // Runs parallel to file_labels, as do the mnemonics and the shown key texts. The null entries
    // at 3 and 4 leave "AutoSave..." and "Save JPEG Snapshot" without a shortcut.
    static char* file_acc[] = {S("Ctrl<Key>n"), S("Ctrl<Key>o"), S("Ctrl<Key>s"),
                               nullptr,         nullptr,         S("Ctrl<Key>q")};
    static char* file_acct[] = {S("Ctrl+N"), S("Ctrl+O"), S("Ctrl+S"),
                                nullptr,     nullptr,     S("Ctrl+Q")};
    Widget file = WMAddPulldownMenu(nullptr, "File", "F", file_labels, file_mn, file_acc, file_acct,
                                    6, &p.file_choice, file_menu_cb, nullptr, 0, 0);
    // The first menu is added with no parent; the bar it sits in is taken from it and passed to
    // the menus that follow.
    Widget bar = XtParent(file);
    static char* edit_labels[] = {S("Create"),        S("AutoModel..."), S("Delete"),
                                  S("Delete Points"), S("Delete Dots"),  S("Split"),
                                  S("Paste"),         S("Flip")};
    WMAddPulldownMenu(bar, "Edit", "E", edit_labels, nullptr, nullptr, nullptr, 8, &p.edit_choice,
                      edit_cb, nullptr, 0, 0);
    static char* attr_labels[] = {
        S("Hide/Show Object"), S("Hide All"),        S("Show All"),
        S("separator"),        S("Tube Radius..."),  S("Object Solid/Wire"),
        S("All Wireframe"),    S("All Solid"),       S("Object Opaque/Transparent"),
        S("All Opaque"),       S("All Transparent"), S("Object Attributes..."),
        S("All Attributes...")};
    WMAddPulldownMenu(bar, "Attributes", "A", attr_labels, nullptr, nullptr, nullptr, 13,
                      &p.attributes_choice, attributes_cb, nullptr, 0, 0);
    static char* view_labels[] = {
        S("Select Windows..."), S("Set Center Point..."), S("Set Rotation..."), S("Reset View"),
        S("Movie..."),          S("Lighting On/Off"),     S("Stereo..."),       S("Options...")};
    WMAddPulldownMenu(bar, "View", "V", view_labels, nullptr, nullptr, nullptr, 8, &p.view_choice,
                      view_cb, nullptr, 0, 0);
    static char* marker_labels[] = {
        S("Label Point..."),     S("Remove Label"),      S("Sphere Curr. Pt."),
        S("Sphere Curr.Obj."),   S("Sphere Marker All"), S("Cube Curr. Pt."),
        S("Cube Curr. Obj."),    S("Cube Marker All"),   S("Remove Marker"),
        S("Rm Mkrs Curr. Obj."), S("Rm Mkrs All Obj."),  S("Resize Markers...")};
    WMAddPulldownMenu(bar, "Markers", "M", marker_labels, nullptr, nullptr, nullptr, 12,
                      &p.markers_choice, markers_cb, nullptr, 0, 0);
    static char* help_labels[] = {S("On Window")};
    Widget help = WMAddPulldownMenu(bar, "Help", "H", help_labels, nullptr, nullptr, nullptr, 1,
                                    &p.help_choice, help_cb, nullptr, 0, 0);
    WMSetMenuHelpWidget(help);
    WMNewRow();

    static char* colour_for[] = {S("Current Object"),   S("All Objects"),    S("All Obj Curr Wave"),
                                 S("New Markers"),      S("Current Marker"), S("All Markers"),
                                 S("Markers Curr Obj"), S("XYZ Display"),    S("Scale Bar"),
                                 S("Background")};
    static char* picking[] = {S("Normal"),       S("Obj + Spheres"), S(" Obj + Cubes "),
                              S("Just Dots"),    S("Add To Top"),    S("Preview "),
                              S("Insert Point"), S("Move Current")};
    // Each option menu with its caption, which carries the menu's help topic.
    WMStartTable(1, 6, 0);
    WMAddInfoButton("Set Color For", S("ModelTrace3D SetColorFor"));
    WMAddOptionMenu(colour_for, 10, &p.set_colour_for, colour_cb, nullptr, 0, 0);
    WMAddInfoButton("Color", S("ModelTrace3D Color"));
    // Slot 0 is left out, so choice 0 is colour_names[1] and choice k is slot k + 1. The names
    // must be filled in before this runs, which run() does.
    WMAddOptionMenu(p.colour_names + 1, 11, &p.colour_choice, colour_cb, nullptr, 0, 0);
    WMAddInfoButton("Picking", S("ModelTrace3D Picking"));
    WMAddOptionMenu(picking, 8, &p.picking_choice, picking_cb, nullptr, 0, 0);
    WMEndTable();
    WMNewRow();

    // Static because the fields receive the addresses of their limits and step. The waves run from
    // 0 to 4.
    static int wave_min = 0, wave_max = 4, zero = 0, one = 1, width_max = 10;
    WMAddInfoButton("Current Object Information", S("ModelTrace3D CurrentObjectInfo"));
    WMNewRow();
    // Five rows of four cells. Items fill the table in the order they are added, so a new one
    // shifts all that follow.
    WMStartTable(5, 4, 0);
    // Packs a number into the client pointer; object_field_changed() gets it back through
    // field_cb() and tells the fields by it, from 0 for the wave to 6 for the width toggle.
    auto client = [](int k) { return reinterpret_cast<void*>(intptr_t(k)); };
    WMAddInfoButton("Current Wave", nullptr);
    // The offset of 1 is for wave and time, which count from 0 in the model. It is put back to 0
    // after each so that the next fields are not shifted.
    WMSetIntFieldOffset(1);
    WMAddIntField(&m.current_wave, 1, 4, 4, &wave_min, &wave_max, &one, field_cb, client(0), 1, 1);
    WMSetIntFieldOffset(0);
    WMAddInfoButton("Current Object", nullptr);
    WMAddIntField(&m.current_object_number, 1, 4, 6, &zero, nullptr, &one, field_cb, client(1), 1,
                  1);
    WMAddInfoButton("Current Point", nullptr);
    // The upper limit is the address of the model's own count, not a copy, so it need not be set
    // again when points are added.
    WMAddIntField(&m.current_point_index, 1, 6, 8, &zero, &m.total_points, &one, field_cb,
                  client(2), 1, 1);
    WMAddInfoButton("Line Width", nullptr);
    WMAddIntField(&p.line_width, 1, 4, 4, &one, &width_max, &one, field_cb, client(3), 1, 1);
    WMAddToggleButton("Global Model", &p.global_model, field_cb, client(4), 1, 1);
    WMAddHelpButton("ModelTrace3D GlobalModel");
    WMAddInfoButton("Current Time", nullptr);
    WMSetIntFieldOffset(1);
    WMAddIntField(&m.current_time, 1, 4, 6, &zero, nullptr, &one, field_cb, client(5), 1, 1);
    WMSetIntFieldOffset(0);
    WMAddInfoButton("Object Length", nullptr);
    WMAddText(p.object_length_text, 10, 1);
    WMAddInfoButton("Total Points", nullptr);
    WMAddText(p.total_points_text, 10, 1);
    WMAddToggleButton("Set Width All Objects", &p.set_width_all, field_cb, client(6), 1, 1);
    // The table holds 17 items by now; three blanks complete its 20 cells.
    for (int k = 0; k < 3; ++k) WMAddInfoButton(" ", nullptr);
    WMEndTable();
    WMNewRow();

    WMAddInfoButton("Current Point Manipulation:", S("ModelTrace3D CurrentPointManipulation"));
    WMNewRow();
    const char* buttons[] = {
        "First", "Previous", "Next", "Last", "Prev Branch", "Next Branch", "Delete Current Point"};
    // The index is what point_button() receives: 0 for "First" up to 6 for "Delete Current Point".
    for (int k = 0; k < 7; ++k) WMAddFuncButton(buttons[k], point_cb, client(k), 0, 0);
    WMDisplaySubMenu(p.control_menu);
}

// Connects the model store to the dialogs and the view, so that the store can ask, report and
// redraw without knowing the toolkit.
void install_callbacks() {
    modelstore::ModelCallbacks& c = modelstore::model().callbacks;
    // The text is passed as an argument, not as the format, so a percent sign in a file name does
    // no harm.
    c.message = [](const std::string& text) { WMConfirmError("%s", text.c_str()); };
    c.ask = [](const std::string& text) { return WMConfirm("%s", text.c_str()) == 1; };
    c.fields_changed = [] { refresh_fields(); };
    c.choose_file = [](std::string& name) {
        // On a cancelled chooser the caller's name is left as it was.
        if (choose_model_file(0) != 0) return false;
        name = modelstore::model().model_file_name;
        return true;
    };
    c.progress_open = progress_open;
    c.progress_step = progress_step;
    c.progress_close = progress_close;
    c.set_scene_extents = [](bool from_file) {
        modelview::make_current();
        modelview::set_scene_extents(from_file ? 1 : 0);
    };
    c.display_update = model_display_update;
    c.redraw = redraw;
    c.apply_lighting = [] {
        // Skipped until the GL context exists, as in redraw().
        if (modelview::view().gl_context) modelview::apply_lighting();
    };
}

void initial_state() {
    modelstore::ModelState& m = modelstore::model();
    for (int k = 0; k < 3; ++k)
        m.model_dimension[k] = m.model_center[k] = m.file_dimension[k] = m.file_center[k] = 4.8f;
    m.current_wave = m.current_time = m.current_object_number = 0;
    // A starting value only; attach_windows() replaces it with the first window it attaches.
    m.current_window = 1;
    for (int& s : m.wave_shown) s = 1;
    m.model_file_name.clear();
    m.object_length_text = "0.000000";
    m.total_points_text = "0";
    // Done before run() initialises the store or reads a file, so the callbacks are in place for
    // both.
    install_callbacks();
}

// Start-up in a fixed order. The session is attached first, then the toolkit is started so that
// later failures can be shown in a dialog, then the GL area is added. Windows are attached before
// anything is displayed, and the control window comes after the view. A file named on the command
// line is read last, when the windows and fields it updates exist.
int run(int argc, char** argv) {
    if (IWAttach() != 1) {
        std::fprintf(stderr, "Celestor must be running to complete this operation\n");
        // The toolkit is started here only to show the message; if that fails, the line on stderr
        // remains.
        if (WMInit("ModelTrace3D"))
            WMConfirmError("%s", "Celestor must be running to complete this operation\n");
        return -1;
    }
    build_view_window();
    if (IWRtTopDLWin() == -1) {
        WMConfirmError("%s", kNoWindow);
        return 0;
    }
    add_view_area();
    initial_state();
    if (!modelstore::model_store_init()) return 1;

    Program& p = prog();
    for (char*& name : p.colour_names) name = static_cast<char*>(std::calloc(1, kNameBytes));
    IWRtColorNames(p.colour_names);
    // Ends each name after at most 12 characters.
    for (char* name : p.colour_names) name[12] = '\0';
    modelview::load_graphics_colours();

    WMEnableIMWINEvent();
    IMAlPrt(0);
    if (!attach_windows()) {
        WMConfirmError("%s", kNoWindow);
        return 0;
    }

    // Comes before make_current(), because displaying the window is what leads to ginit_cb() and
    // the GL context.
    WMDisplay();
    modelview::make_current();
    modelview::set_scene_extents(1);
    build_control_window();
    refresh_fields();

    if (argc > 1) {
        // The last argument is taken, so with two arguments the first is ignored.
        modelstore::model().model_file_name = argv[argc - 1];
        modelstore::model_file_read(0);
    }
    redraw();
    // The id must be stored before on_quit_signal() is registered, since that handler passes it
    // on.
    p.quit_signal = WMAddSignal(quit_signal_proc, nullptr);
    CTRunRegisterPgm("ModelTrace3D", nullptr, on_quit_signal);
    WMAppMainLoop();
    return 0;
}

}  // namespace

// The caller has already changed window_attached[w], and this makes the window follow it: a
// cleared flag detaches, a set one attaches. If attaching fails, the flag is cleared again and
// group 4 updated, so that the display agrees with the real state.
void window_toggle(int w) {
    modelstore::ModelState& m = modelstore::model();
    if (w <= 0 || w >= modelstore::kMaxWindows) return;
    if (!m.window_attached[w]) {
        IWGrDet5DMod(w);
        WMCancelEventHandler(w, 4);
        // The flag of w is already clear, so the search cannot choose it again; the lowest
        // attached number becomes current.
        if (w == m.current_window)
            for (int k = 1; k < modelstore::kMaxWindows; ++k)
                if (m.window_attached[k]) {
                    m.current_window = k;
                    break;
                }
        return;
    }
    IWAttachWin(w, w, "old");
    int nz = 0, nw = 0, nt = 0, np = 1, seq = 0;
    IMRtZWTP(w, &nz, &nw, &nt, &np, &seq);
    if (np > 1) {
        WMShowWarning("Images containing panels (window %d)\nare not compatible with 3D Model", w);
        m.window_attached[w] = 0;
        WMUpdateGroup(4);
        return;
    }
    if (IWGrAtt5DMod(w) >= 0) {
        void* client = reinterpret_cast<void*>(intptr_t(w));
        WMAddEventHandler(w, 4, image_press, client);
        WMProcDisplayChange(w, window_display_changed, client);
        model_display_update();
    } else {
        WMConfirmError("Can't Attach Window %d to IMWIN", w);
        m.window_attached[w] = 0;
        WMUpdateGroup(4);
    }
    char holder[64] = "";
    if (WMDoesMonitorLockExist(w, 4, holder) == 1)
        WMShowWarning(
            "Warning from the \"3D Model\" tool:\n\nThe \"%s\" tool has control of input "
            "from\nImage Window %d. To use this window to create\n3D Model elements, you "
            "will need to close the\n\"%s\" tool.",
            holder, w, holder);
}

// Counts picks only while autosave is on and writes the model at each multiple of the interval:
// with 10, at picks 10, 20 and 30. The count is not restarted when the interval changes, so going
// from 10 to 4 after 10 picks saves next at 12.
void point_picked() {
    Program& p = prog();
    if (!p.autosave_on) return;
    ++p.autosave_count;
    // The test for a positive interval comes first, as a remainder by 0 is undefined.
    if (p.autosave_every > 0 && p.autosave_count % p.autosave_every == 0)
        modelstore::model_file_write(modelstore::model().autosave_file_name.c_str());
}

// Program is private to this source, so the other sources read its settings through this and the
// small functions below.
bool global_model_on() {
    return prog().global_model != 0;
}

// Stores the width in the variable the "Line Width" field was given, then updates group 1 to show
// it.
void show_line_width(int width) {
    prog().line_width = width;
    WMUpdateGroup(1);
}

int colour_target() {
    return prog().set_colour_for;
}

// The menu position, not the slot in colour_names, which is one higher.
int colour_choice() {
    return prog().colour_choice;
}

int line_width() {
    return prog().line_width;
}

bool width_all_objects() {
    return prog().set_width_all != 0;
}

}  // namespace modeltrace3d

int main(int argc, char** argv) {
    // An exception that left main() would abort the program without this message. The value -1
    // from run() reaches the shell as status 255.
    try {
        return modeltrace3d::run(argc, argv);
    } catch (...) {
        std::fprintf(stderr, "ModelTrace3D: unexpected failure\n");
        return 1;
    }
}
