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

// Asks window 0's display process to make the window; 1.
int IKCreateWin(int window);
// 1 when the name is all decimal digits (its number in `number`, left as it
// is for the empty name), else 0.
int isawindow_(const char* name, int* number);
// The largest count of planes written into a scratch window over its
// wavelengths; -1 when it has none.
int GetMaxSec(int window);

// Window attributes of the data path; 1, or -1 for an invalid window (one
// that does not exist) or value.
// sectionPixels and sectionBytes from the header's geometry and mode.
int IKSetMemSize(int window);
// The planes of a scratch window, 0 for another window.
int IKRtScratchSize(int window);
int IKAlScratchSize(int window, int size);  // accepted and ignored
// Empties a scratch window's ring.
int IKClrScr(int window);
// The planes written into a scratch window's wavelength; -1 for another window.
int IKRtTopImgLoc(int window, int wave);
int IKRtNoCopy(int window);
int IKAlNoCopy(int window, int flag);
int IKAlFileFormat(int window, int value);
// The file the window is saved from; its copy is then skipped.
int IKAlCTFile(int window, const char* path);
// Reads the window's sections from a readable file or a "vaultex:" image.
int IKAttachFile(int window, const char* path);
// Pins the section in memory; its pixels, or NULL.
void* IKLockSec(int window, int section);
int IKUnlockSec(int window, int section);
// A section's minimum, maximum and mean, as the bits of 32-bit floats.
int IKRtSecMMM(int window, int section, int* min, int* max, int* mean);
int IKAlSecMMM(int window, int section, float min, float max, float mean);
// Writes the window as an image file (mode 0600); 1 saved, 0 failed.
int IKSaveImage(int window, const char* path);

#ifdef __cplusplus
}

namespace imwin {
// One request with every field of the message: `argument` is short 3,
// `new_window` short 7 (the create request).
int signal_monitor(int window, int request, int argument, long long word0, long long word1,
                   int new_window);
// The display side of window creation: the window's image block (a valid
// 1 x 1 x 1 header), its wavelength blocks and section entries; `exists` set.
// 1, or 0 when the arena has no room.
int make_window_blocks(int window);
// Makes the section entries anew for the geometry of the window's header,
// giving back the memory of the old ones. 1, or 0.
int layout_window_sections(int window);
// Gives back everything make_window_blocks made; `exists` cleared.
void free_window_blocks(int window);
}  // namespace imwin
#endif
