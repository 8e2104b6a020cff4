// Binding to an image window, its shared polygon set, and leaving both.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "editor.hpp"
#include "formkit/formkit.h"
#include "imwin/imwin.h"
#include "imwin/window.h"
#include "regions/polygon.h"

namespace roisketch {

namespace {

// Binds the editor to one image window and takes it apart again. bind_window drops the old
// binding, checks the typed number, takes the monitor lock, registers the event handlers on stream
// 1 and then attaches the window's shared polygon list. detach and release_on_quit undo this, the
// second for leaving the program. All of them work on the one Editor from ed(), where bound,
// lockSlot and list record how far the binding has got. The shared list is attached, freed and
// drawn only while the polygon lock of its window is held.
void lock_warning(const char* holder) {
    Editor& e = ed();
    // One refusal gives one dialog, however often enter_window retries; warned goes back to 0 once
    // a lock is granted.
    if (e.warned) return;
    WMShowWarning(
        "Warning from the \"Edit Polygon\" tool:\n\nThe \"%s\" tool has control of input "
        "from this window.\nTo define polygons in this window, you will need to "
        "close\nthe \"%s\" tool.",
        holder, holder);
    e.warned = 1;
}

// The buffer must have room for 257 bytes; longer text is cut to 256 characters. With a null field
// only the buffer changes, and the caller refreshes the widget itself, as bind_window does for
// dataText.
void set_field(Widget field, char* buffer, const char* text) {
    std::snprintf(buffer, 257, "%s", text);
    if (field) WMUpdateField(field);
}

void free_template() {
    Editor& e = ed();
    // The successor is read before the node is freed. With the head null afterwards, a second call
    // finds nothing to free, so detach and bind_window can both call this.
    for (Polygon* p = e.templHead; p;) {
        Polygon* next = p->next;
        polygon_free(p);
        p = next;
    }
    e.templHead = nullptr;
    e.templDrawing = 0;
}

// Signs, blanks and the empty string all fail, so "-3" or " 4" reaches bind_window as -1 and not
// as a window number.
bool all_digits(const char* text) {
    if (!*text) return false;
    for (const char* c = text; *c; ++c)
        if (*c < '0' || *c > '9') return false;
    return true;
}

}  // namespace

// Without the polygon lock it returns before anything is changed: list, template and handlers all
// stay as they were.
void detach() {
    Editor& e = ed();
    if (e.list.heads || e.list.users) {
        if (!polygon_lock_acquire(e.window)) {
            WMConfirmError("%s", "Could not get a lock on the polygon set");
            return;
        }
        char name[64];
        std::snprintf(name, sizeof name, "POLYGON_LIST_%d", e.window);
        // A set a peer already removed is not ours to free again.
        if (IWRtNamedSHMAdd(name) == e.list.heads) point_list_detach(&e.list);
        // Cleared even when the segment was not ours, so that no pointer into a removed set is
        // left behind.
        e.list = {};
        polygon_lock_release(e.window);
    }
    free_template();
    e.current = nullptr;
    e.currentSection = -1;
    e.selectedPoint = -1;
    e.nextNumber = 1;
    std::fill(e.drawing.begin(), e.drawing.end(), 0);
    // Mirrors the registrations in bind_window; a handler added there needs its cancel here, in
    // release_on_quit and in the unbind lambda.
    if (e.bound) {
        WMCancelDisplayChange(1);
        WMCancelEventHandler(1, 4);
        WMCancelEventHandler(1, 1);
        WMCancelEventHandler(1, 16);
        e.bound = 0;
        redisplay();
        IMClose(1);
    }
}

// Asks again for the monitor lock when an earlier request was refused; with a slot already held
// there is nothing to do.
void enter_window(void*, XEvent*) {
    Editor& e = ed();
    if (e.lockSlot) return;
    char holder[64] = "";
    e.lockSlot = WMRequestMonitorLock("Edit Polygon", e.window, 12, holder);
    if (e.lockSlot)
        e.warned = 0;
    else
        lock_warning(holder);
}

void bind_window() {
    Editor& e = ed();
    drop_undo();
    char text[257];
    std::snprintf(text, sizeof text, "%s", e.windowText);
    // Only a number naming a window of the session binds.
    int window = all_digits(text) ? std::atoi(text) : -1;
    // The slot belongs to the old window, so it is given back while e.window still names that
    // window, and a new one is requested below.
    if (e.bound || e.list.heads) {
        if (e.lockSlot) WMReleaseMonitorLock(e.lockSlot);
        e.lockSlot = 0;
        detach();
        e.current = nullptr;
        e.nextNumber = 1;
    }
    // The tests run left to right, so the stream is opened only for a positive number of an
    // existing window. On failure the field shows the last window number again.
    if (window <= 0 || IWIsWinExist(window) != 1 ||
        IMOpen(1, std::to_string(window).c_str(), "ro") != 0) {
        WMConfirmError("%s", "Use An Existing Window");
        if (e.window > 0) {
            std::snprintf(e.windowText, sizeof e.windowText, "%d", e.window);
            if (e.windowField) WMUpdateField(e.windowField);
        }
        return;
    }
    // Taken before e.window changes: a refusal closes the stream and empties the field, but leaves
    // e.window as it was.
    if (!e.lockSlot) {
        char holder[64] = "";
        e.lockSlot = WMRequestMonitorLock("Edit Polygon", window, 12, holder);
        if (!e.lockSlot) {
            lock_warning(holder);
            IMClose(1);
            set_field(e.windowField, e.windowText, "");
            return;
        }
    }
    e.warned = 0;
    e.window = window;
    polygon_set_stream(1);
    WMEnableIMWINEvent();
    WMAddEventHandler(1, 4, button_press_cb, nullptr);
    WMAddEventHandler(1, 1, key_press_cb, nullptr);
    WMProcDisplayChange(1, window_event_cb, nullptr);
    WMAddEventHandler(1, 16, enter_window, nullptr);
    if (e.dataField) WMSetSensitiveField(e.dataField, 1);
    int np = 1;
    IMRtZWTP(1, &e.nz, &e.nw, &e.nt, &np, &e.order);
    int size[3] = {0, 0, 0}, sampling[3], start[3];
    IMRtSiz(1, size, sampling, start);
    e.nx = size[0];
    e.ny = size[1];
    // Undoes the steps above for the failures below. detach would skip this part, since bound is
    // set only near the end.
    auto unbind = [&] {
        WMCancelDisplayChange(1);
        WMCancelEventHandler(1, 4);
        WMCancelEventHandler(1, 1);
        WMCancelEventHandler(1, 16);
        set_field(e.windowField, e.windowText, "");
        IMClose(1);
    };
    if (np >= 2) {
        WMShowWarning("%s", "This tool is not compatible with\nimages containing panels.");
        unbind();
        return;
    }
    read_display();
    e.sections = e.nz * e.nw * e.nt;
    if (!polygon_lock_acquire(window)) {
        WMConfirmError("%s", "Could not get a lock on the polygon set");
        unbind();
        return;
    }
    // The highest number is read under the same lock as the attach, so peers that honour the lock
    // cannot add a polygon in between.
    int result = point_list_attach(window, e.sections, &e.list);
    int largest = result == POINT_LIST_JOINED ? point_list_max_number(&e.list) : 0;
    polygon_lock_release(window);
    if (result == POINT_LIST_STALE) {
        WMConfirmError("The polygon set of window %d belongs to another image and cannot be used",
                       window);
        unbind();
        return;
    }
    if (result == POINT_LIST_NO_MEMORY) {
        WMConfirmError("%s", "Not enough shared memory to create new polygon");
        unbind();
        return;
    }
    e.attachedEver = 1;
    if (result == POINT_LIST_JOINED) {
        char shown[64];
        std::snprintf(shown, sizeof shown, "Loaded In Window %d", window);
        set_field(nullptr, e.dataText, shown);
        // Numbering goes on after the polygons already in the set: with 7 as the highest, the next
        // one gets 8.
        e.nextNumber = largest > 0 ? largest + 1 : 1;
    } else {
        set_field(nullptr, e.dataText, "");
        e.nextNumber = 1;
    }
    if (e.dataField) WMUpdateField(e.dataField);
    // One flag per section over Z, wavelength and time: 10 Z, 2 waves and 5 times give 100
    // entries.
    e.drawing.assign(size_t(e.sections), 0);
    e.templDrawing = 0;
    free_template();
    for (int i = 0; i < 5; ++i) e.waveToggles[i] = i == e.dw;
    WMUpdateGroup(2);
    WMUpdateGroup(16);
    for (int i = 0; i < 5; ++i)
        if (e.waveButtons[i]) {
            if (i < e.nw)
                XtManageChild(e.waveButtons[i]);
            else
                XtUnmanageChild(e.waveButtons[i]);
        }
    const int colours[5] = {1, 4, 3, 6, 5};
    IWAlGrColors(1, colours);
    IWAlPsdGrColor(1, 1);
    WMEnableGroup(4);
    WMUpdateGroup(4);
    // Set once the steps that can fail are past; from here on detach and release_on_quit cancel
    // the handlers.
    e.bound = 1;
    e.lastColourMode = IWRtColorMode(1);
    // Show the set as it stands.
    if (polygon_lock_acquire(window)) {
        polygon_display_all(e.list.heads, e.list.sections);
        polygon_lock_release(window);
    }
}

void release_on_quit() {
    Editor& e = ed();
    if (!e.attachedEver) return;
    // An open gesture's lock is ended first, before the lock is requested here.
    if (e.gestureLock) end_gesture_lock();
    if (!polygon_lock_acquire(e.window)) {
        WMConfirmError("%s", "Could not get a lock on the polygon set");
        std::exit(-1);
    }
    char name[64];
    std::snprintf(name, sizeof name, "POLYGON_LIST_%d", e.window);
    // Decided once, under the lock: the set is ours only if the name still leads to the segment
    // this process attached.
    bool ours = e.list.heads && IWRtNamedSHMAdd(name) == e.list.heads;
    e.selectedPoint = -1;
    if (e.bound) {
        WMCancelDisplayChange(1);
        WMCancelEventHandler(1, 4);
        WMCancelEventHandler(1, 1);
        WMCancelEventHandler(1, 16);
        if (e.lockSlot) WMReleaseMonitorLock(e.lockSlot);
        e.lockSlot = 0;
    }
    polygon_free(e.copy);
    e.copy = nullptr;
    polygon_free(e.undo);
    e.undo = nullptr;
    if (ours) {
        // A peer may have deleted the current polygon, so its graphics are removed only if the
        // list still contains it.
        if (e.current && point_list_contains(&e.list, e.current)) remove_graphics(e.current);
        point_list_detach(&e.list);
    }
    e.list = {};
    e.current = nullptr;
    free_template();
    redisplay();
    polygon_lock_release(e.window);
    if (e.bound) IMClose(1);
    e.bound = 0;
}

void quit_now() {
    release_on_quit();
    std::exit(0);
}

}  // namespace roisketch
