// The stream-based window interface: the forwarders of
// imwin/window_interface.def and the stream functions with behaviour of
// their own.

#include "imwin/window_interface.h"

#include <strings.h>

#include <string>

#include "imwin/imfile.h"
#include "window_geometry.hpp"

namespace {

// The window of a stream, or 0 when it is not a window stream (-1 for a
// negative stream).
inline int stream_window(int stream) {
    return IWRtWID(stream);
}

}  // namespace

// A stream that is not a window stream never reaches the kernel: window 0 is
// the session's own display process, which the request senders would address.
#define IW_FORWARD(R, name, params, call, fail, twin, tparams, targs) \
    R name params {                                                   \
        int w = stream_window(stream);                                \
        if (w < 1) return fail;                                       \
        return call;                                                  \
    }
// Both macros drop the twin, tparams and targs arguments, so an entry of the .def file expands
// here to the stream function alone; this one passes empty arguments to fit the longer parameter
// list.
#define IW_FORWARD_ONLY(R, name, params, call, fail) IW_FORWARD(R, name, params, call, fail, , , )
#include "imwin/window_interface.def"
#undef IW_FORWARD
#undef IW_FORWARD_ONLY

int IWRtWID(int stream) {
    return IMRtWID(stream);
}

int IWRtFilenameFromWin(int window, int index, char* buffer) {
    return IKRtFilename(window, index, buffer);
}

// The window number is ignored, since attaching concerns the whole session. Any result of IWAttach
// other than 1 becomes -1.
int IKAttachWin(int) {
    return IWAttach() == 1 ? 1 : -1;
}

// Opens the window on the stream through IMOpen, whose 0 for success is turned into 1. The mode
// must be non-null before it is compared.
int IWAttachWin(int stream, int window, const char* mode) {
    if (IKAttachWin(window) != 1 || !mode) return -1;
    // The comparison ignores case and looks at three characters, so "NEW" matches too. Any other
    // mode needs a window that exists already.
    if (strncasecmp(mode, "new", 3) != 0 && !IWIsWinExist(window)) return -1;
    // IMOpen takes the window as its decimal number in text form, so window 12 is opened under the
    // name "12".
    std::string name = std::to_string(window);
    return IMOpen(stream, name.c_str(), mode) == 0 ? 1 : -1;
}

int IWAppendImageWindowTitle(int stream, const char* suffix) {
    int w = stream_window(stream);
    if (w < 1) return 0;
    IKAppendImageWindowTitle(w, suffix);
    return 1;
}

int IWRtWinSavedFlag(int stream) {
    // valid_window refuses 0 and -1, so the stream needs no check of its own. A result of 0 means
    // either a clear flag or no valid window.
    ImageWindowRecord* rec = imwin::valid_window(stream_window(stream));
    return rec ? rec->info->savedFlag : 0;
}

int IWAlWinSavedFlag(int stream, int flag) {
    ImageWindowRecord* rec = imwin::valid_window(stream_window(stream));
    if (!rec) return 0;
    rec->info->savedFlag = flag;
    return 1;
}

int IWDoesWinExist(int stream) {
    int w = stream_window(stream);
    // window_slot accepts window 0, hence the test for w >= 1. Unlike IWIsWinExist, this neither
    // attaches the process nor waits for a window being created.
    ImageWindowRecord* rec = w >= 1 ? imwin::window_slot(w) : nullptr;
    return rec ? rec->exists : 0;
}

int IWIsViewWindow(int stream) {
    int w = stream_window(stream);
    ImageWindowRecord* rec = w >= 1 ? imwin::window_slot(w) : nullptr;
    return rec ? rec->viewWindow : 0;
}

int IWAlWaveMap(int stream, int wave, int flag) {
    int w = stream_window(stream);
    if (w < 1) return -1;
    return flag ? IKMapWave(w, wave) : IKUnmapWave(w, wave);
}

int IWStartOverlay(int stream, int colour) {
    int w = stream_window(stream);
    return w < 1 ? -1 : IKSetOverlayColor(w, colour);
}

int IWEndOverlay(int stream) {
    int w = stream_window(stream);
    // The colour -1 ends the overlay, through the same call that starts it.
    return w < 1 ? -1 : IKSetOverlayColor(w, -1);
}

int IWRegEvt(int stream, unsigned long clientWindow, long mask) {
    // A stream of 0 or less is not looked up but passed on as window -1. There is no early return
    // here, unlike in the forwarders, so the request always goes on to IKRegEvt.
    return IKRegEvt(stream > 0 ? stream_window(stream) : -1, clientWindow, mask);
}

int IWUnregEvt(int stream, unsigned long clientWindow) {
    return IKUnregEvt(stream > 0 ? stream_window(stream) : -1, clientWindow, 0);
}

int IWRegDisChg(int stream, unsigned long clientWindow) {
    return IKRegDisChg(stream > 0 ? stream_window(stream) : -1, clientWindow);
}

int IWUnregDisChg(int stream, unsigned long clientWindow) {
    return IKUnregDisChg(stream > 0 ? stream_window(stream) : -1, clientWindow);
}

int IWUpd5DMod(const int* values, void* data, int ignored, int value1, int value2) {
    return IKUpd5DMod(values, data, ignored, value1, value2);
}
