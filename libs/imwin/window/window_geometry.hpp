#pragma once
// Library-internal: the valid window records and the image geometry of a
// window that section numbering and coordinate mapping share.

#include "imwin/session.h"

namespace imwin {

// The record of window 0 <= window < maxWindows, existing or not, in the
// attached session, or nullptr.
inline ImageWindowRecord* window_slot(int window) {
    SessionControlBlock* scb = IW_imwin_ptr;
    if (!scb || !scb->windows || window < 0 || window >= scb->maxWindows) return nullptr;
    return &scb->windows[window];
}

// The record of a valid window (1 <= window < maxWindows, existing, with
// its information block), or nullptr. Attaches the process to the session
// when it is not attached.
inline ImageWindowRecord* valid_window(int window) {
    if (!IW_imwin_ptr) IWAttach();
    ImageWindowRecord* rec = window >= 1 ? window_slot(window) : nullptr;
    return rec && rec->exists && rec->info ? rec : nullptr;
}

// Pins a valid window's section in memory under the lock semaphore and
// returns its pixels; NULL for an invalid window or section, or when the
// data cannot be made resident. `failure` is printed on standard error
// when the semaphore cannot be taken.
void* pin_section(int window, int section, const char* failure);

// The display state of a wave 0-4 of the window, or nullptr.
inline WaveDisplayState* wave_state(ImageWindowRecord* rec, int wave) {
    if (wave < 0 || wave >= IW_MAX_WAVES) return nullptr;
    return rec->waveState[wave];
}

// Z sections, wavelengths, time points and panels of the window's image;
// a count of 0 divides as 1.
struct WindowCounts {
    int nz, nw, nt, np;
};
inline WindowCounts window_counts(const ImageWindowRecord* rec) {
    const ImageFileHeader& h = rec->info->header;
    int nt = h.timeCount16 > 0 ? int(h.timeCount16) : 1;
    int nw = h.waveCount > 0 ? int(h.waveCount) : 1;
    int np = rec->info->panels > 0 ? rec->info->panels : 1;
    return {h.sectionCount / nt / nw / np, nw, nt, np};
}

}  // namespace imwin
