#pragma once
// Running a macro file of command lines (the start-up macro, filter-set
// macros).

#ifdef __cplusplus
extern "C" {
#endif

// The start-up macro: $HOME + "/Scanora3D_Startup.exp" into `buffer`.
void vGetStartupMacroName(char* buffer, int size);

// Dispatches every line of the file through CCDSendCommand (a line starting
// with '#' and an empty line are skipped; leading blanks dropped); a failing
// line does not stop the file. 1 when read, 0 when it cannot be opened.
int ReadK3DDef(int ignored, const char* path);

// SAVEDEF: writes the start-up macro from the current state and, with more
// than one emission filter set, the active set's macro
// "$HOME/Scanora3D_FW_<set>.exp". 1, or 0 when a file cannot be written
// (nothing is reported and the old file stays).
int iSaveDefaults(void);
// SAVEDEF: iSaveDefaults.
void savedef_com(void* args);

#ifdef __cplusplus
}
#endif
