#pragma once
// The status area of the main window: a history of status lines (at most
// 200, newest last). Messages that come before the area exists are kept and
// shown first when it is built. X thread only.

#ifdef __cplusplus
extern "C" {
#endif

// Longest status line in characters (the buffer holds one more).
#define STATUS_LINE_MAX 79
// Lines kept in the history.
#define STATUS_HISTORY_MAX 200

// Shows one message (at most 79 characters, trailing white space removed);
// 0.
int vSetMainStatusText(const char* text);
// printf-style; formats into at most 79 characters; 0.
int vSetMainStatusf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Builds the status area at the current layout position of the main form
// and shows the pending messages; 0. Once per process.
int vCreateMainStatusWindow(void);

// 1 once the status area exists.
int iMainStatusWindowExists(void);

// The history list widget (NULL before the area exists).
void* pMainStatusWidget(void);

#ifdef __cplusplus
}
#endif
