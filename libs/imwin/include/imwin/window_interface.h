#pragma once
// The stream-based window interface: every function takes a stream opened on
// an image window (its name is the window number) in place of the window
// number and forwards to the window kernel. A stream that is not a window
// stream gets the kernel's answer for an invalid window. Every function is
// extern "C".

#include "imwin/window.h"
#include "imwin/window_coords.h"
#include "imwin/window_graphics.h"

#ifdef __cplusplus
extern "C" {
#endif

// The window number of a stream: -1 for a negative stream, 0 for stream 0,
// a stream that is not open and a file or database stream.
int IWRtWID(int stream);
// IKRtFilename with a window number.
int IWRtFilenameFromWin(int window, int index, char* buffer);
// Attaches the process to the session; 1, or -1.
int IKAttachWin(int window);
// Attaches to the session and, when the mode begins with "new" (any case) or
// the window exists, opens the stream on the window with the mode. 1 when
// the stream was opened, else -1.
int IWAttachWin(int stream, int window, const char* mode);
// 0 for a stream that is not a window stream; else the title suffix is set
// (IKAppendImageWindowTitle) and 1.
int IWAppendImageWindowTitle(int stream, const char* suffix);
// The window's saved flag, existence word and view-window flag; 0 for a
// stream that is not a window stream.
int IWRtWinSavedFlag(int stream);
int IWAlWinSavedFlag(int stream, int flag);  // 1, or 0
int IWDoesWinExist(int stream);
int IWIsViewWindow(int stream);
// Maps the wavelength when flag is not 0, else unmaps it.
int IWAlWaveMap(int stream, int wave, int flag);
// Overlay drawing in the colour, and its end.
int IWStartOverlay(int stream, int colour);
int IWEndOverlay(int stream);
// Event forwarding and display-change notices to a client X window; -1 for a
// stream <= 0.
int IWRegEvt(int stream, unsigned long clientWindow, long mask);
int IWUnregEvt(int stream, unsigned long clientWindow);
int IWRegDisChg(int stream, unsigned long clientWindow);
int IWUnregDisChg(int stream, unsigned long clientWindow);

#define IW_FORWARD(R, name, params, call, fail, twin, tparams, targs) R name params;
#define IW_FORWARD_ONLY(R, name, params, call, fail) R name params;
#include "imwin/window_interface.def"
#undef IW_FORWARD
#undef IW_FORWARD_ONLY

// IKUpd5DMod.
int IWUpd5DMod(const int* values, void* data, int ignored, int value1, int value2);

// The by-reference string-set forms take the texts as one string with "~"
// between them and split it into at most n texts.
int iwgraddmultstr5d_(int* stream, const float* positions, int* wave, int* time, int* n,
                      int* slotSize, const char* texts, int* userValue, const int* colours);
int iwgraddmultstr3d_(int* stream, const float* positions, const char* texts, int* n, int* slotSize,
                      int* userValue, const int* colours);
int iwgraddmultstr2d_(int* stream, const float* positions, const char* texts, int* n, int* slotSize,
                      int* userValue, const int* colours);
int iwgraddmultstr_(int* stream, const float* positions, const char* texts, int* n, int* slotSize,
                    int* userValue, const int* colours);

#ifdef __cplusplus
}
#endif
