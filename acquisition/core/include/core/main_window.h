#pragma once
// The main window of Scanora3D: the top-level shell and its form with the
// status area. X thread only.

#include <X11/Intrinsic.h>

#ifdef __cplusplus
extern "C" {
#endif

// The top-level shell of the main window (NULL before it is built).
extern Widget gwMainShell;

#ifdef __cplusplus
}
#endif
