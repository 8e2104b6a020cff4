#pragma once
// Shared acquisition helpers beside the shutter-mask conversion
// (core/acquisition_helpers.h): the first open image file, the run data
// folder flag and a throttled warning. X thread only.

#ifdef __cplusplus
extern "C" {
#endif

struct FileInfo;

// The first open record of the image-file table (slots 0..9999), or NULL.
struct FileInfo* psFindFirstOpenFileInfo(void);
// 1 while the current run switched the data folder to a sub-folder, else 0.
int iGetRunDataDirFlag(void);
// Sets or clears that flag (the file-open command sets it, the run's
// restore clears it).
void vSetRunDataDirFlag(int flag);
// Shows the warning dialog unless the previous one shown through this call
// was less than 3 seconds ago (whole seconds of the system clock).
void vShowWarningThrottled(const char* message);

// ---- seams for tests ----

// Replaces the dialog and the clock of vShowWarningThrottled (NULL: the
// warning dialog and time()); also forgets the last showing.
void vSetThrottledWarningHooksForTests(void (*show)(const char* text), long (*now)(void));

#ifdef __cplusplus
}
#endif
