#pragma once
// File drops (XDND version 3, as a drop target only) and the shared tooltip
// pop-up. Both run in the program's X event loop. Every function is
// extern "C".
#include <X11/Intrinsic.h>

#ifdef __cplusplus
extern "C" {
#endif

// The callback receives the dropped URI list, "%xx" escapes decoded and
// trailing white space removed.
typedef void (*WMDropCallback)(const char* text, void* client);

// One drop target.
typedef struct WMXdndTarget {
    Widget shell;
    Widget widget;
    Window shell_window;
    Window widget_window;
    Display* display;
    int aware;  // the shell's window carries XdndAware
    WMDropCallback callback;
    void* client;
    Atom xdnd_aware, xdnd_enter, xdnd_leave, xdnd_drop, xdnd_position, xdnd_status,
        xdnd_action_copy, xdnd_selection, xdnd_finished, exchange;
    Atom type;  // the data type asked for
    int version;
} WMXdndTarget;

// 1, or 0 with a message (no shell ancestor, or 300 targets registered).
int WMMakeWidgetXDNDAware(Widget w, WMDropCallback callback, void* client);
// 1 when the message was an XDND message handled for the entry, else 0.
int WM_process_XDND_client_message(WMXdndTarget* entry, XClientMessageEvent* event);
// Completes a registration once the widget has its window.
void WM_create_window_handler(Widget w, XtPointer entry, XEvent* event, Boolean* go_on);

// Sets, replaces or (text NULL) clears a widget's tooltip; the text is
// copied.
void WM_addtooltip(Widget w, const char* text);
void WM_tooltipsetdelay(int milliseconds);
// 0 or less: shown until the pointer leaves.
void WM_tooltipsetduration(int milliseconds);
void WM_popdowntooltip(void);

#ifdef __cplusplus
}
#endif
