#pragma once
// The window layer's session functions: display requests to a window's
// display process, window lists and existence tests, the operations on
// every shown window, window attributes, window creation and data, and the
// process's X display connection. Every function is extern "C".

#include "imwin/session.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _XDisplay;

// ---- display requests ----
// Sends one request to the window's display process and waits (10 s at
// most) for its reply: 1 when it handled it, -1 otherwise (no display
// process, no X display, no reply, or the process ended meanwhile). Senders
// of all processes to one window take turns: each holds the window's
// request lock from the send to the end of its wait.
int IKSignalMonitor(int window, long long word0, long long word1, int request);
// With `on` set, display requests (IKDisplay) of the calling thread return
// 1 once sent and their answer is awaited later: before the thread's next
// request of any kind, or at the next call of this function; the window's
// request lock stays held until then. Every call first awaits an
// outstanding answer and gives its result (1 or -1), or 0 when none was
// outstanding.
int IKDeferDisplayAnswers(int on);
// Sends the delete request; with `final` set waits until the window is gone.
// The request's result.
int IKDeleteWin(int window, int final);

// The senders: -1 for an invalid window (one that does not exist) and for a
// request that was sent and failed; 1 when it was handled. Those sent only
// to a mapped window return 1 without sending to an unmapped one.
int IKDisplay(int window);
int IKClearOverlay(int window);
int IKPopMemList(int window);
int IKDisFastGr(int window);
int IKBgnFastGr(int window);
int IKEndFastGr(int window);
int IKFirstSec(int window);
int IKLastSec(int window);
int IKPrevSec(int window);
int IKNextSec(int window);
int IKAlBufImg(int window, int value);
// Starts overlay drawing in the colour; -1 ends it.
int IKSetOverlayColor(int window, int colour);
// Stores the border style and redraws the frame.
int IKAlDisWinBdr(int window, int style);
// -1 for a window number below 1; sent only when the window is mapped.
int IKRaiseWin(int window);
int IKLowerWin(int window);
int IKClearWin(int window);
// -1 also when the window is already mapped (IKMapWin) or not mapped
// (IKUnmapWin); nothing is sent then.
int IKMapWin(int window);
int IKUnmapWin(int window);
// The reply: 1 captured, -1 not.
int IKCapturePixels(int window);
// Forwarding of X events of the mask, and notices of display changes, to a
// client's X window; -1 for a window number below 1.
int IKRegEvt(int window, unsigned long clientWindow, long mask);
int IKUnregEvt(int window, unsigned long clientWindow, long mask);
int IKRegDisChg(int window, unsigned long clientWindow);
int IKUnregDisChg(int window, unsigned long clientWindow);
// Puts the suffix (NULL: empty) into the session's "MON_IMAGE_WINDOW_SUFFIX"
// block and has the title redrawn with it; -1 also when the block cannot be
// made.
int IKAppendImageWindowTitle(int window, const char* suffix);
// Fills entries 2-34 of a table indexed by X event type with the event mask
// that selects each type (0 for types no mask selects); 1.
int IKInitEventTable(int* table);
// Sends the value to the session's indicator window without waiting; 1.
int IWSignalInd(int value);

// ---- window lists and display-linked navigation ----
// The process's X display connection, NULL until recorded or opened.
extern struct _XDisplay* IW_appl_display;
// Records the process's X connection when none is recorded yet.
void IWSetAppXDisplay(struct _XDisplay* display);
// The recorded connection; opens DISPLAY when none is (NULL when that fails).
struct _XDisplay* IWGetAppXDisplay(void);
// Session values (0, or -1 for the display-list ends, without a session).
int IWRtMaxWin(void);
int IWRtTopDLWin(void);
int IWRtLastDLWin(void);
int IWRtNumWin(void);
int IWRtNumDisWin(void);
// Screen geometry of the session; 1 (-1 without a session).
int IWRtScrnGeom(int* x, int* y, int* width, int* height);
// The next window on the display list; -1 at its end, for a window not on
// it or a number outside the table.
int IWRtNextDLWin(int window);
// 1 when the window is on the display list, 0 when not, -1 for a number
// below 1 or outside the table.
int IKIsWinMap(int window);
// Existing windows in number order, and the shown windows in display-list
// order; `list` has room for IWRtMaxWin() entries. 1 (-1 without a session).
int IWRtAllWin(int* count, int* list);
int IWRtDisWinList(int* count, int* list);
// 1 when the window exists (or its creation is pending), else 0; waits up
// to 5 s while a living display process has not settled it.
int IWIsWinExist(int window);
// For a name of digits: the number when it is an existing window, else -1.
// Otherwise 0 when a file of that name exists, else -1.
int IWFileExist(const char* name);
// The section steps and zoom steps applied to every shown window, each
// followed by a redraw; they stop at the first that fails. 1 when none is
// shown, else the last one's result.
int IWDLFirstSec(void);
int IWDLLastSec(void);
int IWDLPrevSec(void);
int IWDLNextSec(void);
int IWDLIncZoom(void);
int IWDLDecZoom(void);
void IWSetMemUsageWID(unsigned long long value);
// The memory manager's working unit in megabytes, also kept in the settings;
// 1 (-1 without a session).
int IWResizeWorkingUnit(int megabytes);
// The order in which the memory manager looks at its lists; 1, or -1 when
// the session's lock cannot be taken.
int IWAlQuePri(int first, int second, int third);
// The address of the process's arena handle.
ArenaHandle* IWRetArenaPtr(void);

// ---- window attributes ----
// Each takes the window number first and returns 1, or -1 for an invalid
// window (a number outside 1..99 or a window that does not exist), wave,
// mode or value, with nothing changed. Those that send requests return -1
// also when a request was sent and failed (the values stay stored). Single
// values are returned by the IKRt function itself.
int IKRtWinPos(int window, int* x, int* y, int* width, int* height);
// Refuses a negative position, a width outside 0-1280 and a height outside
// 0-1024; moves a mapped window and redraws.
int IKAlWinPos(int window, int x, int y, int width, int height);
// The drawing area inside the frame.
int IKRtDisArea(int window, int* x, int* y, int* width, int* height);
int IKRtMulDis(int window, int* columns, int* rows);
int IKAlMulDis(int window, int columns, int rows);
int IKRtMulDisStyle(int window);
int IKRtColorMode(int window);
// 0 overlays the mapped wavelengths (refused on a display of type 4), any
// other mode shows the current wavelength alone.
int IKAlColorMode(int window, int mode);
int IKRtImgColor(int window, int codes[5]);
// Codes 1-6 map a wavelength in that colour, 0 and 7 unmap it; another code
// leaves its wavelength alone and makes the result -1.
int IKAlImgColor(int window, const int codes[5]);
int IKRtPsdGrColor(int window);
int IKAlPsdGrColor(int window, int colour);
int IKRtGrColors(int window, int colours[5]);
// Refuses the whole call when any colour lies outside 0-11.
int IKAlGrColors(int window, const int colours[5]);
// The wave's graphics colour; -1 for a number below 1, 0 for a window that
// does not exist or a wave outside 0-4.
int IKRtWaveGrColor(int window, int wave);
int IKAlClrBkg(int window, int flag);
int IKRtDisDelay(int window);
int IKAldisDelay(int window, int delay);  // a negative delay is stored as 0
int IKRtInterp(int window);
int IKAlInterp(int window, int value);
int IKRtDisImg(int window);
int IKAlDisImg(int window, int flag);
int IKRtBufImg(int window);
int IKRtDisSyncMode(int window);
int IKAlDisSyncMode(int window, int mode);
int IKRtComplexDis(int window);
// Refused unless the window holds complex pixels.
int IKAlComplexDis(int window, int mode);
// {mode 0-3, step}.
int IKRtStepAttr(int window, int pair[2]);
int IKAlStepAttr(int window, const int pair[2]);
// The wave's display offset {x, y}; the wave below the window's count.
int IKRtDisOffset(int window, int wave, int pair[2]);
int IKAlDisOffset(int window, int wave, const int pair[2]);
// One group per wavelength of the window.
int IKRtOffsetGroup(int window, int* groups);
int IKAlOffsetGroup(int window, const int* groups);
// 1 when the window is mapped and shows the wave, else 0.
int IKIsWaveMap(int window, int wave);
int IKMapWave(int window, int wave);
int IKUnmapWave(int window, int wave);
// Which of the five wavelengths are shown.
int IKRtDisWave(int window, int flags[5]);
// The zoom; -1.0 for an invalid window.
float IKRtZoom(int window);
// Refuses a zoom that is not above 0 or is above 100; a scale bar keeps its
// length in micrometres.
int IKAlZoom(int window, float zoom);
// One zoom step up or down (1/2, 1/3, ... below 1); 1 for a valid window.
int IKIncZoom(int window);
int IKDecZoom(int window);
// Scale bar: -1 also for a window without one.
int IKIsSclBarOn(int window);
int IKAlSclBar(int window, int flag);
// Length in micrometres; position is the bar's first point.
int IKRtSclBarAttr(int window, int* colour, int* vertical, float* length, int* width,
                   int position[2]);
int IKAlSclBarAttr(int window, int colour, int vertical, int width, const int position[2],
                   float length);
// File name of a wavelength (255 characters at most); setting entry 0
// redraws the title.
int IKRtFilename(int window, int index, char* buffer);
int IKAlFilename(int window, int index, const char* name);
// Display scaling {min, max, exponent, saturate} of a wave 0-4; setting it
// drops the wave's display buffers (-1 with a message when the session's
// lock cannot be taken, the values then stay stored).
int IKRtScl(int window, int wave, float scale[4]);
int IKAlScl(int window, int wave, const float scale[4]);
// A section's own scaling; setting it drops the section's display buffer.
int IKRtSecScl(int window, int section, float scale[4]);
int IKAlSecScl(int window, int section, const float scale[4]);
// Section statistics by address (panel 0 for the ZWT forms).
int IKRtZWTPMMM(int window, int z, int w, int t, int p, int* min, int* max, int* mean);
int IKAlZWTPMMM(int window, int z, int w, int t, int p, float min, float max, float mean);
int IKRtZWTMMM(int window, int z, int w, int t, int* min, int* max, int* mean);
int IKAlZWTMMM(int window, int z, int w, int t, float min, float max, float mean);
// Section pins by address: the pixels or NULL; unpinning 1 or -1.
void* IKLockSec_ZWTP(int window, int z, int w, int t, int p);
int IKUnlockSec_ZWTP(int window, int z, int w, int t, int p);
void* IKLockSec_ZWT(int window, int z, int w, int t);
int IKUnlockSec_ZWT(int window, int z, int w, int t);
// The 24-bit values (red | green << 8 | blue << 16) of the twelve graphics
// colours in the colormap of the window's overlay window.
int IKAllocTrueColor(int window, int out[12]);
// Makes the dialog transient for the window; what the X call returns.
int IKAttachDialogToWindow(int window, unsigned long dialog);

// Asks window 0's display process to make the window; 1.
int IKCreateWin(int window);
// Opens window `*window` (1..99) as a stream target: "new" and "scratch"
// make it afresh (an existing one is deleted and waited for first), "old"
// and "ro" need an existing one; any other mode opens without creating.
// Waits for its display process and image block: the block, or NULL (no
// session, invalid number, missing window, display process ended or 100 s
// passed).
void* isimopen_(int* window, const char* mode);
// The reallocate request (a scratch window first gets one time point and
// sequence 1) and the size request; the request's result.
int iscrial_(int* window);
int isalsiz_(int* window, int* value);
// Patch transfers under the session's lock: columns x0..x1 of rows y0..y1
// of the section of (z, w, t, p), carried in rows of `bufferColumns`
// pixels of the window's mode (keep-mode flag set) or 32-bit floats. A write
// with the display flag set shows the section and redraws. 1, or -1.
int isirdpas_(int* window, void* buffer, int* bufferColumns, int* bufferRows, int* x0, int* x1,
              int* y0, int* y1, int* z, int* w, int* t, int* p, int* keepMode);
int isiwrpas_(int* window, const void* data, int* bufferColumns, int* bufferRows, int* x0, int* x1,
              int* y0, int* y1, int* z, int* w, int* t, int* p, int* keepMode, int* display);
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
// The display process's answer to a request: clears the record's
// requestPending word and wakes the sender waiting on it.
void answer_request(ImageWindowRecord* rec);
// The display side of window creation: the window's image block (a valid
// 1 x 1 x 1 header, scaling 0 to 255), its wavelength blocks (wavelength 0
// mapped), its scale bar with the bar's line object, and section entries;
// zoom 1, colour mode 1, `exists` set. 1, or 0 (nothing left made) when the
// arena has no room.
int make_window_blocks(int window);
// Makes the section entries anew for the geometry of the window's header,
// giving back the memory of the old ones. 1, or 0.
int layout_window_sections(int window);
// Gives back everything make_window_blocks made; `exists` cleared.
void free_window_blocks(int window);
// Forks the window's display process: the child writes its id into the
// record's monitorPid and runs the base directory's "Monitor" with the window
// number. The child's id (also put into monitorPid when still 0), or -1 when
// the fork failed. The caller checks the window number.
int fork_display_process(int window);
// Scales the section by the wavelength's display scaling into its display
// buffer and copies the colour indices (nx x ny bytes) into `out`, which
// holds `capacity` bytes. The result of the scaling (1, or -1); -1 for a
// section that cannot be had, a header not yet laid out, or a small `out`.
// With `one_index`, a section never written (all its indices the same) has
// only out[0] written and *one_index set; it is cleared otherwise.
int scale_window_section(int window, int section, int wave, unsigned char* out, size_t capacity,
                         bool* one_index = nullptr);
}  // namespace imwin
#endif
