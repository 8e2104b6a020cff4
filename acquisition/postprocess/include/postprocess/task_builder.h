#pragma once
// The task builder panel: the run options of queued jobs ("Processing
// Options") and the ten rows of the task chain ("Processing Tasks"), built
// into the form under construction; and the check of the chain before it
// is submitted. X thread only.

#include <X11/Intrinsic.h>

#ifdef __cplusplus
extern "C" {
#endif

// Builds the panel into the current form and returns the panel's form. Reads
// the run-option settings and empties the copy destination. One panel per
// program at a time.
Widget vBuildTaskBuilderPanel(void);

// 1 when the chain can be submitted; 0 with the reason in `message` (at
// most size - 1 characters). With copying on, a destination without a final
// "/" gets one.
int iValidateTaskChain(char* message, int size);

// Hides the rows after the first (before a chain file is read) and shows
// every in-use row again (after it was read). Nothing without a panel.
void vHideTaskBuilderRows(void);
void vShowTaskBuilderRows(void);

#ifdef __cplusplus
}
#endif
