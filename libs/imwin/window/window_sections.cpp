// Section numbering of a window by its image sequence, the shown section
// and the stepping of a wavelength through its Z sections and time points.

#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "imwin/imfile.h"
#include "imwin/window_coords.h"
#include "window_geometry.hpp"

using imwin::valid_window;
using imwin::wave_state;
using imwin::window_counts;

namespace {

// Axis of a sequence letter: 0 Z, 1 W, 2 T, 3 P.
int axis_of(char letter) {
    return letter == 'Z' ? 0 : letter == 'W' ? 1 : letter == 'T' ? 2 : 3;
}

// The letters of the window's section order, fastest first; nullptr for an
// order above 14.
const char* order_letters(const ImageWindowRecord* rec) {
    // The unsigned cast lets one comparison refuse negative values too: -1 becomes 65535.
    unsigned order = uint16_t(rec->info->header.imageSequence);
    return order > 14 ? nullptr : IMRtImgSequenceText(int(order));
}

// The order of the values must match the names array in step_image, which is indexed by them.
enum class Step { Next, Previous, First, Last };

// Changes the shown Z and time of one wavelength without redrawing. Step mode 0 runs through Z and
// then time, mode 1 moves in Z alone and mode 2 in time alone.
int step_image(int window, int wave, int count, Step step) {
    if (window < 1) return -1;
    ImageWindowRecord* rec = valid_window(window);
    WaveDisplayState* state = rec ? wave_state(rec, wave) : nullptr;
    if (!state) return -1;
    imwin::WindowCounts c = window_counts(rec);
    // These are references into the window's display state, so each assignment below takes effect
    // there at once.
    int& z = state->shownZ;
    int& t = state->shownT;
    int mode = rec->stepMode;
    if (mode < 0 || mode > 2) {
        static const char* const names[] = {"IWNextImageTimes", "IWPrevImageTimes", "IWFirstImage",
                                            "IWLastImage"};
        std::printf("IW_ERROR : %s \n", names[int(step)]);
        return 1;
    }
    // A negative count moves nothing, yet is reported as success.
    if (count < 0) return 1;
    switch (step) {
        case Step::Next:
            // With 10 sections in mode 0, a count of 1 takes z from 8 to 9; the next call finds 10
            // < 10 false, so z returns to 0 and t grows by 1. The time step is the full count, not
            // the remainder. If neither axis has room, nothing moves.
            if (mode != 2 && z + count < c.nz)
                z += count;
            else if (mode != 1 && t + count < c.nt) {
                if (mode == 0) z = 0;
                t += count;
            }
            break;
        case Step::Previous:
            // The mirror of Next: when z cannot go back by count, mode 0 goes count time points
            // back and starts at the last Z section.
            if (mode != 2 && count <= z)
                z -= count;
            else if (mode != 1 && count <= t) {
                if (mode == 0) z = c.nz - 1;
                t -= count;
            }
            break;
        case Step::First:
            if (mode != 2) z = 0;
            if (mode != 1) t = 0;
            // Mode 0 also makes wavelength 0 current, whichever wavelength was passed in.
            // Step::Last leaves the current wavelength alone.
            if (mode == 0) rec->currentWave = 0;
            break;
        case Step::Last:
            if (mode != 2) z = c.nz - 1;
            if (mode != 1) t = c.nt - 1;
            break;
    }
    return 1;
}

}  // namespace

extern "C" {

int IKRtSecNum(int window, int z, int w, int t, int p, int* section) {
    ImageWindowRecord* rec = valid_window(window);
    if (!rec) {
        if (section) *section = 0;
        return -1;
    }
    imwin::WindowCounts c = window_counts(rec);
    if (z < 0 || z >= c.nz || w < 0 || w >= c.nw || t < 0 || t >= c.nt || p < 0 || p >= c.np) {
        std::fprintf(stderr,
                     "[%d] IKRtSecNum %d: invalid Z,W,T,P coordinate.\nRequested %d %d %d %d, "
                     "Window has %d %d %d %d.\n",
                     int(getpid()), window, z, w, t, p, c.nz, c.nw, c.nt, c.np);
        if (section) *section = 0;
        return -1;
    }
    const char* letters = order_letters(rec);
    if (!letters) {
        std::fprintf(stderr, "IKRtSecNum %d: invalid image sequence %d\n", window,
                     int(uint16_t(rec->info->header.imageSequence)));
        if (section) *section = 0;
        return -1;
    }
    const int counts[4] = {c.nz, c.nw, c.nt, c.np};
    const int at[4] = {z, w, t, p};
    // The section number is built digit by digit, fastest axis first, each coordinate weighted by
    // the product of the counts before it. For letters W, Z, T with 2 wavelengths and 5 Z
    // sections, w = 1, z = 3, t = 2 gives 1 + 3 * 2 + 2 * 10 = 27. An axis without a letter adds
    // nothing.
    int64_t number = 0, stride = 1;
    for (const char* l = letters; *l; ++l) {
        int axis = axis_of(*l);
        number += at[axis] * stride;
        stride *= counts[axis];
    }
    if (section) *section = int(number);
    return 1;
}

int IKAlDisSec(int window, int section) {
    ImageWindowRecord* rec = valid_window(window);
    if (!rec || section < 0 || section >= rec->info->header.sectionCount) return -1;
    // These zeros stand when the image sequence has no letters, so the first Z, wavelength, time
    // and panel are then shown.
    int at[4] = {0, 0, 0, 0};
    if (const char* letters = order_letters(rec)) {
        imwin::WindowCounts c = window_counts(rec);
        const int counts[4] = {c.nz, c.nw, c.nt, c.np};
        // Undoes the sum in IKRtSecNum by taking remainders, fastest axis first. With 2
        // wavelengths, 5 Z sections and order W, Z, T, section 27 gives w = 1 with rest 13, then z
        // = 3 with rest 2, then t = 2.
        int rest = section;
        for (const char* l = letters; *l; ++l) {
            int axis = axis_of(*l);
            // The Z count is a whole-number quotient and can be 0, for example 5 sections over 2
            // times and 3 wavelengths, so the divisor is raised to 1.
            int n = counts[axis] > 0 ? counts[axis] : 1;
            at[axis] = rest % n;
            rest /= n;
        }
    }
    // A wavelength beyond the display states yields null here. Checking it before the first store
    // leaves the shown section unchanged on failure.
    WaveDisplayState* state = wave_state(rec, at[1]);
    if (!state) return -1;
    rec->currentWave = at[1];
    state->shownZ = at[0];
    state->shownT = at[2];
    state->shownP = at[3];
    return 1;
}

int IKRtDisSec(int window) {
    ImageWindowRecord* rec = valid_window(window);
    WaveDisplayState* state = rec ? wave_state(rec, rec->currentWave) : nullptr;
    if (!state) return -1;
    int section = 0;
    // The stored coordinates may lie beyond the image, since IKAlDisSec_ZWTP sets no upper limit;
    // IKRtSecNum then refuses them and the result is -1.
    if (IKRtSecNum(window, state->shownZ, rec->currentWave, state->shownT, state->shownP,
                   &section) != 1)
        return -1;
    return section;
}

int IKAlDisSec_ZWTP(int window, int z, int w, int t, int p) {
    ImageWindowRecord* rec = valid_window(window);
    WaveDisplayState* state = rec ? wave_state(rec, w) : nullptr;
    // Only negative coordinates and a wavelength without a display state are refused; z, t and p
    // are not compared with the image's counts.
    if (!state || z < 0 || t < 0 || p < 0) return -1;
    state->shownZ = z;
    state->shownT = t;
    state->shownP = p;
    rec->currentWave = w;
    return 1;
}

int IKAlDisSec_ZWT(int window, int z, int w, int t) {
    // The panel is set to 0 rather than kept as it was.
    return IKAlDisSec_ZWTP(window, z, w, t, 0);
}

int IKRtDisSec_ZWTP(int window, int* z, int* w, int* t, int* p) {
    ImageWindowRecord* rec = valid_window(window);
    WaveDisplayState* state = rec ? wave_state(rec, rec->currentWave) : nullptr;
    if (!state) return -1;
    // Each output may be null and is then skipped, which IKRtDisSec_ZWT relies on for the panel.
    if (z) *z = state->shownZ;
    if (w) *w = rec->currentWave;
    if (t) *t = state->shownT;
    if (p) *p = state->shownP;
    return 1;
}

int IKRtDisSec_ZWT(int window, int* z, int* w, int* t) {
    return IKRtDisSec_ZWTP(window, z, w, t, nullptr);
}

int IKNextImage(int window, int wave, int count) {
    return step_image(window, wave, count, Step::Next);
}
int IKPrevImage(int window, int wave, int count) {
    return step_image(window, wave, count, Step::Previous);
}
int IKFirstImage(int window, int wave) {
    // The count of 0 merely passes the check for negative counts; First and Last do not use it.
    return step_image(window, wave, 0, Step::First);
}
int IKLastImage(int window, int wave) {
    return step_image(window, wave, 0, Step::Last);
}

// The stream forms from here on only translate the stream to its window. They need no check of
// their own, because the IK functions answer a window number below 1 with -1.
int IWRtSecNum(int stream, int z, int w, int t, int p, int* section) {
    return IKRtSecNum(IMRtWID(stream), z, w, t, p, section);
}
int IWAlDisSec(int stream, int section) {
    return IKAlDisSec(IMRtWID(stream), section);
}
int IWRtDisSec(int stream) {
    return IKRtDisSec(IMRtWID(stream));
}
int IWAlDisSec_ZWTP(int stream, int z, int w, int t, int p) {
    return IKAlDisSec_ZWTP(IMRtWID(stream), z, w, t, p);
}
int IWAlDisSec_ZWT(int stream, int z, int w, int t) {
    return IKAlDisSec_ZWT(IMRtWID(stream), z, w, t);
}
int IWRtDisSec_ZWTP(int stream, int* z, int* w, int* t, int* p) {
    return IKRtDisSec_ZWTP(IMRtWID(stream), z, w, t, p);
}
int IWRtDisSec_ZWT(int stream, int* z, int* w, int* t) {
    return IKRtDisSec_ZWT(IMRtWID(stream), z, w, t);
}
int IWNextImage(int stream, int wave, int count) {
    return IKNextImage(IMRtWID(stream), wave, count);
}
int IWPrevImage(int stream, int wave, int count) {
    return IKPrevImage(IMRtWID(stream), wave, count);
}
int IWFirstImage(int stream, int wave) {
    return IKFirstImage(IMRtWID(stream), wave);
}
int IWLastImage(int stream, int wave) {
    return IKLastImage(IMRtWID(stream), wave);
}

}  // extern "C"
