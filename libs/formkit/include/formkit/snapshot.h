#pragma once
// Window snapshots to JPEG files and the decoding of JPEG thumbnails.
#include <X11/Intrinsic.h>

#ifdef __cplusplus
extern "C" {
#endif

// Shows the "JPEG Snapshot" dialog (built at the first call), which captures
// the window widget's window (or the work area's, or one the user picks)
// into directory/name[_NN].jpg. With an application context the result of
// WMDisplaySubMenu; otherwise the dialog is the program's window and the
// call runs the event loop and does not return.
int WMSaveSnapshot(Widget window_widget, Widget work_widget, const char* directory,
                   const char* name);

// Decodes a JPEG from the file at path or, without a path, from length
// bytes of data into out: width x height x components bytes (3 colour, 1
// grey), the bottom row first unless top_first is set. 1 after decoding; 0
// when the file cannot be opened, nothing is given, the data are not a JPEG
// the decoder can read, or the image is larger than width x height (then
// nothing is written). Data that end early decode as far as they go.
int WMDecodeJpegThumb(const char* path, const unsigned char* data, int length, int width,
                      int height, int top_first, unsigned char* out);

#ifdef __cplusplus
}
#endif
