#pragma once
// The main window of Scanora3D: the top-level shell, its menu bar and
// toolbar, and its form with the status area. X thread only.

#include <X11/Intrinsic.h>

#ifdef __cplusplus
extern "C" {
#endif

// The top-level shell of the main window (NULL before it is built).
extern Widget gwMainShell;

// Registers the main window's keywords: ACTIVE and the hidden
// ^SETMAINGUISTATE, ^SETSTATSGUISTATE, ^SETCAMLENSGUISTATE and ^UPDATEMAC.
void K3DRegisterMainWindowKeywords(void);
// ^UPDATEMAC: refreshes the experiment dialog's run page and loads the
// current experiment macro again (when one is set); status 1.
int iUpdateMacroGui(void);

#ifdef __cplusplus
}
#endif
