#pragma once
// Image windows seen from a tool: the session-wide input lock that says
// which program takes mouse input from a window, delivery of image-window
// events into the program's event loop, tool windows tied to image windows
// and X session management. Every function is extern "C".

#include <X11/Intrinsic.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One lock record in the session arena; a negative pid marks a free slot.
typedef struct WMMonitorLock {
    int32_t pid;
    uint64_t owner_window;
    char name[32];
    uint64_t kinds;
    int32_t window;
} WMMonitorLock;

// The slot number (from 1), or 0: another living program holds a lock of a
// shared kind on the window (its name copied into holder, 32 bytes), or the
// arena is full (holder empty).
int WMRequestMonitorLock(const char* name, int window, long kinds, char* holder);
// 1, or 0 without a list or for a slot beyond the count.
int WMReleaseMonitorLock(int slot);
// 1 and the holder's name when another living program holds a lock of the
// kind code (2-8) on the window.
int WMDoesMonitorLockExist(int window, int code, char* holder);

typedef void (*WMImageEventFn)(void* client, XEvent* event);
typedef void (*WMClientMessageFn)(Widget form, void* client, XEvent* event);

// Stream -1 means every existing window. 1, or -1 (no session, no window).
int WMAddEventHandler(int stream, long mask, WMImageEventFn fn, void* client);
int WMCancelEventHandler(int stream, long mask);
int WMProcDisplayChange(int stream, WMImageEventFn fn, void* client);
// 1 when `event` is a display program's notice that a window's display
// changed (each image shown sends one to the windows WMProcDisplayChange
// named), else 0.
int WMIsDisplayChangeNotice(const XEvent* event);
int WMCancelDisplayChange(int stream);
int WMProcClientMessage(WMClientMessageFn fn, void* client);
int WMCancelClientMessage(void);
void WMEnableIMWINEvent(void);
void WMDisableIMWINEvent(void);
void WMAttachToImageWindow(Widget shell, int window);
void WMSetSessionCallbacks(XtCallbackProc save, XtPointer save_data, XtCallbackProc die,
                           XtPointer die_data, XtCallbackProc complete, XtPointer complete_data,
                           XtCallbackProc cancel, XtPointer cancel_data);
void WMResignSession(void);

#ifdef __cplusplus
}
#endif
