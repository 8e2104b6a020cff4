#pragma once
// Section numbering of a window, the shown section, image stepping, data /
// window / stage coordinates, X events of image windows and text measures of
// a window's font. Window numbers first; an invalid window gives -1. The IW
// forms take a stream opened on the window instead. Every function is
// extern "C".

#ifdef __cplusplus
extern "C" {
#endif

union _XEvent;

// Section number of (z, w, t, p) by the window's image sequence; 1, or -1
// (message, section 0) for a coordinate outside the window or an unknown
// sequence.
int IKRtSecNum(int window, int z, int w, int t, int p, int* section);
// Shows the section given by number (its wavelength becomes the current one).
int IKAlDisSec(int window, int section);
// Number of the shown section of the current wavelength.
int IKRtDisSec(int window);
int IKAlDisSec_ZWTP(int window, int z, int w, int t, int p);
int IKAlDisSec_ZWT(int window, int z, int w, int t);
// Every output may be NULL; 1.
int IKRtDisSec_ZWTP(int window, int* z, int* w, int* t, int* p);
int IKRtDisSec_ZWT(int window, int* z, int* w, int* t);

// Steps the wavelength's shown Z and / or time point by the window's step
// mode (1 Z, 2 time, 0 Z then time). 1, or -1 for a window below 1.
int IKNextImage(int window, int wave, int count);
int IKPrevImage(int window, int wave, int count);
int IKFirstImage(int window, int wave);
int IKLastImage(int window, int wave);

// n data points (x, y pairs) to window pixel points and back, by the zoom,
// the wavelength's offsets and the tile size. 1.
int IKDataToWin(int window, int wave, int* windowPoints, const int* dataPoints, int n);
int IKWinToData(int window, int wave, const int* windowPoints, int* dataPoints, int n);
// A pointer event in the window to data x, y and the section's z, the time
// point and the wavelength under the pointer (each output may be NULL but
// data). 1, or -1.
int IKXEvtToData(int window, int wave, const union _XEvent* event, float* data, int* time,
                 int* waveOut);
// Data coordinates to stage position in micrometres; 1, or -1.
int IKDataToLVPos(int window, float* position, float x, float y, float z);

// The shown window an X pointer event belongs to, with the event in data
// coordinates; 1 when found, else 0.
int IWGetButPressInfo(const union _XEvent* event, int* window, float* data, int* wave, int* time);
// The mapped, existing window whose image or overlay X window the event is
// for; 0 when none.
int IWIsIMWINEvt(const union _XEvent* event);
int IWXEvtToWid(const union _XEvent* event);
// The key symbol of a key event.
unsigned long IWXEvtToKeySym(union _XEvent* event);

// Width in pixels of the first `length` characters of the text in the
// window's font; -1 for a window below 1 or a NULL text.
int IKRtStrLen(int window, const char* text, int length);
// The font's ascent; -1 for a window below 1.
int IKRtFontAscent(int window);

// Stream forms.
int IWRtSecNum(int stream, int z, int w, int t, int p, int* section);
int IWAlDisSec(int stream, int section);
int IWRtDisSec(int stream);
int IWAlDisSec_ZWTP(int stream, int z, int w, int t, int p);
int IWAlDisSec_ZWT(int stream, int z, int w, int t);
int IWRtDisSec_ZWTP(int stream, int* z, int* w, int* t, int* p);
int IWRtDisSec_ZWT(int stream, int* z, int* w, int* t);
int IWNextImage(int stream, int wave, int count);
int IWPrevImage(int stream, int wave, int count);
int IWFirstImage(int stream, int wave);
int IWLastImage(int stream, int wave);
int IWDataToWin(int stream, int wave, int* windowPoints, const int* dataPoints, int n);
int IWWinToData(int stream, int wave, const int* windowPoints, int* dataPoints, int n);
int IWXEvtToData(int stream, int wave, const union _XEvent* event, float* data, int* time,
                 int* waveOut);
int IWDataToLVPos(int stream, float* position, float x, float y, float z);
int IWRtStrLen(int stream, const char* text, int length);
int IWRtFontAscent(int stream);

#ifdef __cplusplus
}
#endif
