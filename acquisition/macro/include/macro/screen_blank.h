#pragma once
// Screen blanking: BLANKSCREEN covers the screen with a black window that
// holds the keyboard until a key, a click or a second BLANKSCREEN. X thread
// only.

#include "macro/ratio_monitor.h"

#ifdef __cplusplus
extern "C" {
#endif

// Builds the black window (not mapped) and registers BLANKSCREEN; 0.
int iInitScreenBlank(void);
// The BLANKSCREEN handler: blanks, or asks the watch to unblank; 0.
int iBlankScreen(const char* args);
// Ends the blanking through the dispatcher when the screen is blank; 0.
int iEndScreenBlank(void);
// 1 while the black window is shown.
int iScreenIsBlank(void);
// Watches running (at most 1); read by the tests.
int iScreenBlankWatches(void);

#ifdef __cplusplus
}
#endif
