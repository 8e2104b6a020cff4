#pragma once
// The window layer's session functions: display requests to a window's
// display process, window deletion, the existence test and the process's X
// display connection. Every function is extern "C".

#ifdef __cplusplus
extern "C" {
#endif

struct _XDisplay;

// Sends one request to the window's display process and waits (10 s at
// most) for its reply: 1 when it handled it, -1 otherwise (no display
// process, no X display, no reply, or the process ended meanwhile).
int IKSignalMonitor(int window, long long word0, long long word1, int request);
// Sends the delete request; with `final` set waits until the window is gone.
// The request's result.
int IKDeleteWin(int window, int final);
// 1 when the window exists (or its creation is pending), else 0.
int IWIsWinExist(int window);
// Records the process's X connection when none is recorded yet.
void IWSetAppXDisplay(struct _XDisplay* display);
// The recorded connection; opens DISPLAY when none is (NULL when that fails).
struct _XDisplay* IWGetAppXDisplay(void);

#ifdef __cplusplus
}
#endif
