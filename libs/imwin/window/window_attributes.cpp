// Window attributes read and changed in the shared window record: geometry,
// tiling, colours, zoom and scale bar, per-wavelength display state and
// scaling, file names, section scaling, statistics and pins by address, and
// the X colours and dialogs of a window. Changes that the display process
// must show are followed by the matching display request.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "imwin/image_memory.h"
#include "imwin/session.h"
#include "imwin/window.h"
#include "imwin/window_coords.h"
#include "imwin/session_lock.hpp"
#include "window_geometry.hpp"

using imwin::SessionLock;
using imwin::valid_window;
using imwin::wave_state;

namespace {

// Backs the C calls that read and change a window's attributes. They look the window up with
// valid_window, report failure when there is no record, and otherwise copy fields out of the
// shared record or store into it. Changes to geometry, colour mode, wave mapping and title can go
// on to signal_monitor or IKDisplay; many other setters only store. A new scaling or complex mode
// drops the display buffers made under the old one, with the session lock taken first. Calls that
// address a section by z, w, t and p turn the address into a section number and pass it to the
// calls by number.
constexpr int kClearRequest = 6;
constexpr int kTitleRequest = 7;
constexpr int kGeometryRequest = 13;
constexpr int kColourModeRequest = 22;
constexpr int kGraphicsColours = 12;
constexpr int kOverlayDisplayType = 4;
constexpr int kComplexMode = 4;

// Body offsets of a line graphics object (the bar's line), from its byte 32.
constexpr int kLineColour = 8;
// The coordinates are floats, the width a 32-bit integer and the colour a single byte. The start
// pair and the end pair are not adjacent (20 is followed by 28), so the four coordinates cannot be
// copied as one array.
constexpr int kLineX1 = 16;
constexpr int kLineY1 = 20;
constexpr int kLineX2 = 28;
constexpr int kLineY2 = 32;
constexpr int kLineWidth = 40;

bool mapped(int window) {
    return IKIsWinMap(window) == 1;
}

// Keeps the header's count between 1 and IW_MAX_WAVES, so that loops over waves stay within the
// per-wave arrays; a count of 0 is treated as one wave.
int waves_of(const ImageWindowRecord* rec) {
    int waves = rec->info->header.waveCount;
    if (waves < 1) return 1;
    return waves < IW_MAX_WAVES ? waves : IW_MAX_WAVES;
}

// -1 when either request result is -1.
int both(int first, int second) {
    return first == -1 || second == -1 ? -1 : 1;
}

// The redraw after a geometry change, preceded by the geometry request when
// the window is mapped.
int apply_geometry(int window) {
    // For an unmapped window the request is skipped and 1 stands in for its result, so IKDisplay
    // alone decides the outcome. IKDisplay is called even when the geometry request failed.
    int moved = mapped(window) ? imwin::signal_monitor(window, kGeometryRequest, -1, 0, 0, 0) : 1;
    return both(moved, IKDisplay(window));
}

// Drops a section's display buffer so that it is scaled anew. The caller
// holds the session's lock. The section is looked up in the table as laid
// out, which lags a header changed since (for good when the display process
// ended before it could lay the table out again).
void drop_display_buffer(int window, ImageWindowRecord* rec, int section) {
    if (!rec->sections || section < 0 || section >= rec->sectionEntries) return;
    SectionNode* node = rec->sections[section];
    if (!node) return;
    IKRmImgMem(window, section, IW_RM_BUFFER);
    node->bufferInFile = 0;
}

// Micrometres per data pixel along x or y.
float pixel_size(const ImageFileHeader& h, bool vertical) {
    int sampling = vertical ? h.ySampling : h.xSampling;
    float cell = vertical ? h.yCell : h.xCell;
    // A cell of 51.2 with 512 samples gives 0.1 per pixel. Zero sampling takes the cell length as
    // it is, and a size that is not above 0 becomes 1, because IKAlSclBarAttr divides by the
    // result.
    float size = sampling != 0 ? cell / float(sampling) : cell;
    return size > 0 ? size : 1.0f;
}

// The body is raw bytes; memcpy reads a float from it without relying on alignment or breaking the
// aliasing rules.
float line_float(const char* body, int offset) {
    float v;
    std::memcpy(&v, body + offset, sizeof v);
    return v;
}

void set_line_float(char* body, int offset, float v) {
    std::memcpy(body + offset, &v, sizeof v);
}

// Xlib's default handler ends the program on a protocol error. This one lets the failing call
// report through its return value; Xlib ignores what the handler returns.
int quiet_error_handler(Display*, XErrorEvent*) {
    return 0;
}

}  // namespace

extern "C" {

int IKRtWinPos(int window, int* x, int* y, int* width, int* height) {
    ImageWindowRecord* rec = valid_window(window);
    if (!rec) return -1;
    *x = rec->posX;
    *y = rec->posY;
    *width = rec->winWidth;
    *height = rec->winHeight;
    return 1;
}

int IKAlWinPos(int window, int x, int y, int width, int height) {
    ImageWindowRecord* rec = valid_window(window);
    // The limits are inclusive, and a width or height of 0 passes. All values are checked before
    // the first store, so a refused call leaves the record as it was.
    if (!rec || x < 0 || y < 0 || width < 0 || width > 1280 || height < 0 || height > 1024)
        return -1;
    rec->posX = x;
    rec->posY = y;
    rec->winWidth = width;
    rec->winHeight = height;
    // Set together with the new values before any request goes out, so that the display process
    // finds the record complete when it is told to look.
    rec->geometryChanged = 1;
    return apply_geometry(window);
}

int IKRtDisArea(int window, int* x, int* y, int* width, int* height) {
    ImageWindowRecord* rec = valid_window(window);
    if (!rec) return -1;
    // Styles 0 and 1 place the area 7 pixels inside the window's corner: a window at (100, 50)
    // gives (107, 57). Style 2 has no inset. The size comes from fields of its own, not from the
    // window's size less the border.
    if (rec->borderStyle == 0 || rec->borderStyle == 1) {
        *x = rec->posX + 7;
        *y = rec->posY + 7;
    } else if (rec->borderStyle == 2) {
        *x = rec->posX;
        *y = rec->posY;
    }
    *width = rec->areaWidth;
    *height = rec->areaHeight;
    return 1;
}

int IKRtMulDis(int window, int* columns, int* rows) {
    ImageWindowRecord* rec = valid_window(window);
    if (!rec) return -1;
    *columns = rec->tileColumns;
    *rows = rec->tileRows;
    return 1;
}

int IKAlMulDis(int window, int columns, int rows) {
    ImageWindowRecord* rec = valid_window(window);
    if (!rec || columns < 0 || rows < 0) return -1;
    rec->tileColumns = columns;
    rec->tileRows = rows;
    rec->geometryChanged = 1;
    return apply_geometry(window);
}

int IKRtMulDisStyle(int window) {
    ImageWindowRecord* rec = valid_window(window);
    return rec ? rec->multiDisplayStyle : -1;
}

int IKRtColorMode(int window) {
    ImageWindowRecord* rec = valid_window(window);
    return rec ? rec->colorMode : -1;
}

int IKAlColorMode(int window, int mode) {
    ImageWindowRecord* rec = valid_window(window);
    if (!rec) return -1;
    // Any nonzero mode counts as 1. Mode 0 is refused on the overlay display type; a mode already
    // set returns 1 without a request, and an unmapped window only has the new mode stored.
    int wanted = mode == 0 ? 0 : 1;
    if (wanted == 0 && IW_imwin_ptr->displayType == kOverlayDisplayType) return -1;
    if (rec->colorMode == wanted) return 1;
    rec->colorMode = wanted;
    if (!mapped(window)) return 1;
    return imwin::signal_monitor(window, kColourModeRequest, 0, 0, wanted, 0);
}

int IKRtImgColor(int window, int codes[5]) {
    ImageWindowRecord* rec = valid_window(window);
    if (!rec) return -1;
    for (int w = 0; w < IW_MAX_WAVES; ++w) codes[w] = rec->imageColor[w];
    return 1;
}

// Codes 1 to 6 map a wave, 0 and 7 unmap it. Another code skips just its own wave and turns the
// result into -1, while the other waves keep their changes: {1, 9, 0, 0, 0} maps wave 0, leaves
// wave 1 alone and unmaps the rest. Nothing is redrawn from here.
int IKAlImgColor(int window, const int codes[5]) {
    ImageWindowRecord* rec = valid_window(window);
    if (!rec) return -1;
    int result = 1;
    for (int w = 0; w < IW_MAX_WAVES; ++w) {
        int code = codes[w];
        WaveDisplayState* state = wave_state(rec, w);
        if (code >= 1 && code <= 6) {
            if (state) state->mapped = 1;
            // On the overlay display type the wave is still mapped, but its colour code stays as
            // it was.
            if (IW_imwin_ptr->displayType != kOverlayDisplayType) rec->imageColor[w] = code;
        } else if (code == 0 || code == 7) {
            if (state) state->mapped = 0;
            rec->imageColor[w] = code;
        } else {
            result = -1;
        }
    }
    return result;
}

int IKRtPsdGrColor(int window) {
    ImageWindowRecord* rec = valid_window(window);
    return rec ? rec->pseudoGraphicsColor : -1;
}

int IKAlPsdGrColor(int window, int colour) {
    ImageWindowRecord* rec = valid_window(window);
    if (!rec || colour < 0 || colour >= kGraphicsColours) return -1;
    rec->pseudoGraphicsColor = colour;
    return 1;
}

int IKRtGrColors(int window, int colours[5]) {
    ImageWindowRecord* rec = valid_window(window);
    if (!rec) return -1;
    for (int w = 0; w < IW_MAX_WAVES; ++w) {
        WaveDisplayState* state = wave_state(rec, w);
        colours[w] = state ? state->graphicsColor : 0;
    }
    return 1;
}

int IKAlGrColors(int window, const int colours[5]) {
    ImageWindowRecord* rec = valid_window(window);
    if (!rec) return -1;
    // Every entry is checked before the first store, so one bad colour changes nothing, unlike in
    // IKAlImgColor, where the valid entries are applied.
    for (int w = 0; w < IW_MAX_WAVES; ++w)
        if (colours[w] < 0 || colours[w] >= kGraphicsColours) return -1;
    for (int w = 0; w < IW_MAX_WAVES; ++w)
        if (WaveDisplayState* state = wave_state(rec, w)) state->graphicsColor = colours[w];
    return 1;
}

int IKRtWaveGrColor(int window, int wave) {
    if (window < 1) return -1;
    ImageWindowRecord* rec = valid_window(window);
    WaveDisplayState* state = rec ? wave_state(rec, wave) : nullptr;
    // An unknown window from 1 up, or a wave without state, gives 0, which is also a valid colour
    // index; only window numbers below 1 give -1. In colour mode 1 all waves share the window's
    // one graphics colour.
    if (!state) return 0;
    return rec->colorMode == 1 ? rec->pseudoGraphicsColor : state->graphicsColor;
}

int IKAlClrBkg(int window, int flag) {
    ImageWindowRecord* rec = valid_window(window);
    if (!rec) return -1;
    rec->clearBackground = flag;
    return 1;
}

int IKRtDisDelay(int window) {
    ImageWindowRecord* rec = valid_window(window);
    return rec ? rec->displayDelay : -1;
}

int IKAldisDelay(int window, int delay) {
    ImageWindowRecord* rec = valid_window(window);
    if (!rec) return -1;
    rec->displayDelay = delay < 0 ? 0 : delay;
    return 1;
}

int IKRtInterp(int window) {
    ImageWindowRecord* rec = valid_window(window);
    return rec ? rec->interpolation : -1;
}

int IKAlInterp(int window, int value) {
    ImageWindowRecord* rec = valid_window(window);
    if (!rec) return -1;
    rec->interpolation = value;
    return 1;
}

int IKRtDisImg(int window) {
    ImageWindowRecord* rec = valid_window(window);
    return rec ? rec->displayImage : -1;
}

int IKAlDisImg(int window, int flag) {
    ImageWindowRecord* rec = valid_window(window);
    if (!rec) return -1;
    rec->displayImage = flag;
    return 1;
}

int IKRtBufImg(int window) {
    ImageWindowRecord* rec = valid_window(window);
    return rec ? rec->bufferedImage : -1;
}

int IKRtDisSyncMode(int window) {
    ImageWindowRecord* rec = valid_window(window);
    return rec ? rec->syncMode : -1;
}

int IKAlDisSyncMode(int window, int mode) {
    ImageWindowRecord* rec = valid_window(window);
    if (!rec) return -1;
    rec->syncMode = mode;
    return 1;
}

int IKRtComplexDis(int window) {
    ImageWindowRecord* rec = valid_window(window);
    return rec ? rec->complexDisplay : -1;
}

int IKAlComplexDis(int window, int mode) {
    ImageWindowRecord* rec = valid_window(window);
    if (!rec || rec->info->header.pixelMode != kComplexMode) return -1;
    // The buffers hold pixels made under the old mode, so a change drops those of all sections.
    // Setting the same mode again keeps them.
    if (mode != rec->complexDisplay) {
        SessionLock lock;
        if (!lock.held()) {
            std::fprintf(stderr, "Failed to set IKAlComplexDis memory lock.\n");
            return -1;
        }
        imwin::WindowCounts c = imwin::window_counts(rec);
        for (int w = 0; w < c.nw; ++w)
            for (int t = 0; t < c.nt; ++t)
                for (int p = 0; p < c.np; ++p)
                    for (int z = 0; z < c.nz; ++z) {
                        int section = 0;
                        // An address without a section number is passed over and the loop goes on.
                        if (IKRtSecNum(window, z, w, t, p, &section) == 1)
                            drop_display_buffer(window, rec, section);
                    }
    }
    // Stored after the buffers are gone; when the lock cannot be had, the old mode stays together
    // with the buffers made for it.
    rec->complexDisplay = mode;
    return 1;
}

int IKRtStepAttr(int window, int pair[2]) {
    ImageWindowRecord* rec = valid_window(window);
    if (!rec) return -1;
    pair[0] = rec->stepMode;
    pair[1] = rec->stepSize;
    return 1;
}

int IKAlStepAttr(int window, const int pair[2]) {
    ImageWindowRecord* rec = valid_window(window);
    if (!rec || pair[0] < 0 || pair[0] > 3) return -1;
    rec->stepMode = pair[0];
    rec->stepSize = pair[1];
    return 1;
}

int IKRtDisOffset(int window, int wave, int pair[2]) {
    ImageWindowRecord* rec = valid_window(window);
    // The upper bound is the image's own wave count, not the size of the state table: wave 3 of a
    // two-wave image gives -1.
    WaveDisplayState* state = rec && wave < waves_of(rec) ? wave_state(rec, wave) : nullptr;
    if (!state) return -1;
    pair[0] = state->offsetX;
    pair[1] = state->offsetY;
    return 1;
}

int IKAlDisOffset(int window, int wave, const int pair[2]) {
    ImageWindowRecord* rec = valid_window(window);
    WaveDisplayState* state = rec && wave < waves_of(rec) ? wave_state(rec, wave) : nullptr;
    if (!state) return -1;
    state->offsetX = pair[0];
    state->offsetY = pair[1];
    return 1;
}

int IKRtOffsetGroup(int window, int* groups) {
    ImageWindowRecord* rec = valid_window(window);
    if (!rec) return -1;
    // The array needs an entry for each wave of the image. The entry of a wave without state is
    // left untouched.
    for (int w = 0; w < waves_of(rec); ++w)
        if (WaveDisplayState* state = wave_state(rec, w)) groups[w] = state->offsetGroup;
    return 1;
}

int IKAlOffsetGroup(int window, const int* groups) {
    ImageWindowRecord* rec = valid_window(window);
    if (!rec) return -1;
    for (int w = 0; w < waves_of(rec); ++w)
        if (WaveDisplayState* state = wave_state(rec, w)) state->offsetGroup = groups[w];
    return 1;
}

int IKIsWaveMap(int window, int wave) {
    ImageWindowRecord* rec = valid_window(window);
    if (!rec) return -1;
    WaveDisplayState* state = wave < waves_of(rec) ? wave_state(rec, wave) : nullptr;
    // A wave counts as mapped only while its window is. An unmapped window or a wave the image
    // lacks gives 0; -1 is kept for an unknown window.
    if (!state || !mapped(window)) return 0;
    return state->mapped;
}

int IKMapWave(int window, int wave) {
    ImageWindowRecord* rec = valid_window(window);
    WaveDisplayState* state = rec && wave < waves_of(rec) ? wave_state(rec, wave) : nullptr;
    // A wave with colour code 0 cannot be mapped until IKAlImgColor has given it another code.
    if (!state || rec->imageColor[wave] == 0) return -1;
    state->mapped = 1;
    return rec->displayImage ? IKDisplay(window) : 1;
}

int IKUnmapWave(int window, int wave) {
    // A result of 1 shows that the window is valid and the wave has state, so the record and
    // waveState[wave] are used below without further checks. It also means that a wave of an
    // unmapped window cannot be unmapped here, though IKMapWave can map one.
    if (IKIsWaveMap(window, wave) != 1) return -1;
    ImageWindowRecord* rec = valid_window(window);
    rec->waveState[wave]->mapped = 0;
    if (!rec->displayImage) return 1;
    // Taking a wave away sends the clear request before the redraw, where IKMapWave needs the
    // redraw alone. Both are sent in any case, and a -1 from either becomes the result.
    int cleared = imwin::signal_monitor(window, kClearRequest, -1, 0, 0, 0);
    return both(cleared, IKDisplay(window));
}

int IKRtDisWave(int window, int flags[5]) {
    ImageWindowRecord* rec = valid_window(window);
    if (!rec) return -1;
    for (int w = 0; w < IW_MAX_WAVES; ++w) {
        WaveDisplayState* state = wave_state(rec, w);
        // In colour mode 1 just the current wave is flagged, whatever its mapped state. In the
        // other mode the waves' own states decide; the window's mapping is not looked at, unlike
        // in IKIsWaveMap.
        if (rec->colorMode == 1)
            flags[w] = w == rec->currentWave ? 1 : 0;
        else
            flags[w] = w < waves_of(rec) && state && state->mapped ? 1 : 0;
    }
    return 1;
}

float IKRtZoom(int window) {
    ImageWindowRecord* rec = valid_window(window);
    return rec ? rec->zoom : -1.0f;
}

int IKAlZoom(int window, float zoom) {
    ImageWindowRecord* rec = valid_window(window);
    // Written as !(zoom > 0) so that NaN is refused too; zoom <= 0 would let it through.
    if (!rec || !(zoom > 0) || zoom > 100) return -1;
    float old = rec->zoom;
    if (rec->scaleBar && rec->scaleBar->line) {
        int colour = 0, vertical = 0, width = 0, position[2] = {0, 0};
        float length = 0;
        IKRtSclBarAttr(window, &colour, &vertical, &length, &width, position);
        // The bar's ends are stored in screen pixels, so its length must be read under the old
        // zoom and written back under the new one. With 0.1 micrometres per pixel, a bar of 10
        // micrometres spans 100 pixels at zoom 1 and is rewritten to 200 at zoom 2. Setting the
        // zoom first would keep the 100 pixels and halve the length they stand for.
        rec->zoom = zoom;
        IKAlSclBarAttr(window, colour, vertical, width, position, length);
    } else {
        rec->zoom = zoom;
    }
    for (WaveDisplayState* state : rec->waveState)
        if (state) state->redraw = 1;
    // A smaller image no longer covers all of its former area, so the background is marked for
    // clearing. The zoom, redraw and clear marks are only stored; showing them is up to a later
    // display call.
    if (zoom < old) rec->clearBackground = 1;
    return 1;
}

int IKIncZoom(int window) {
    ImageWindowRecord* rec = valid_window(window);
    if (!rec) return -1;
    float zoom = rec->zoom;
    // Zoom moves through whole factors above 1 and unit fractions below it: 1/3, 1/2, 1, 2, 3. At
    // 100 the next step is refused by IKAlZoom and the zoom stays, yet the result is still 1.
    if (zoom >= 1) {
        IKAlZoom(window, zoom + 1);
    } else if (zoom > 0) {
        // Adding 0.499 before truncating rounds to the nearest whole divisor, so the inexact float
        // for 1/3 gives 3 and the next zoom is 1/2.
        int k = int(1.0f / zoom + 0.499f);
        if (k > 1) IKAlZoom(window, 1.0f / float(k - 1));  // k of 1 would give no finite zoom
    }
    return 1;
}

int IKDecZoom(int window) {
    ImageWindowRecord* rec = valid_window(window);
    if (!rec) return -1;
    float zoom = rec->zoom;
    // The way back down: 3, 2, 1, then 1/2 and 1/3. Exactly 1 belongs to the fraction branch,
    // where k is 1 and the result 1/2; subtracting 1 would give 0, which IKAlZoom refuses.
    if (zoom > 1) {
        IKAlZoom(window, zoom - 1);
    } else if (zoom > 0) {
        int k = int(1.0f / zoom + 0.499f);
        IKAlZoom(window, 1.0f / float(k + 1));
    }
    return 1;
}

int IKIsSclBarOn(int window) {
    ImageWindowRecord* rec = valid_window(window);
    if (!rec || !rec->scaleBar) return -1;
    return rec->scaleBar->shown;
}

int IKAlSclBar(int window, int flag) {
    ImageWindowRecord* rec = valid_window(window);
    if (!rec || !rec->scaleBar) return -1;
    rec->scaleBar->shown = flag;
    return 1;
}

int IKRtSclBarAttr(int window, int* colour, int* vertical, float* length, int* width,
                   int position[2]) {
    ImageWindowRecord* rec = valid_window(window);
    if (!rec || !rec->scaleBar || !rec->scaleBar->line) return -1;
    const char* body = static_cast<const char*>(rec->scaleBar->line);
    *colour = static_cast<signed char>(body[kLineColour]);
    int32_t w;
    std::memcpy(&w, body + kLineWidth, sizeof w);
    *width = w;
    // The position is cut to whole pixels: a start at 10.7 is returned as 10.
    float x1 = line_float(body, kLineX1), y1 = line_float(body, kLineY1);
    position[0] = int(x1);
    position[1] = int(y1);
    *vertical = rec->scaleBarVertical;
    // The length is the extent along the bar's own axis, turned from screen pixels into
    // micrometres: 200 pixels at zoom 2 and 0.1 micrometres per pixel give 10. The axis matters
    // because x and y can have different pixel sizes.
    bool along_y = rec->scaleBarVertical != 0;
    float pixels = along_y ? line_float(body, kLineY2) - y1 : line_float(body, kLineX2) - x1;
    *length = pixels * pixel_size(rec->info->header, along_y) / rec->zoom;
    return 1;
}

int IKAlSclBarAttr(int window, int colour, int vertical, int width, const int position[2],
                   float length) {
    ImageWindowRecord* rec = valid_window(window);
    if (!rec || !rec->scaleBar || !rec->scaleBar->line) return -1;
    char* body = static_cast<char*>(rec->scaleBar->line);
    rec->scaleBarVertical = vertical;
    bool along_y = vertical != 0;
    // The inverse of the conversion in IKRtSclBarAttr, with the zoom now in the record; IKAlZoom
    // depends on the two matching.
    float d = length * rec->zoom / pixel_size(rec->info->header, along_y);
    body[kLineColour] = static_cast<char>(colour);
    int32_t w = width;
    std::memcpy(body + kLineWidth, &w, sizeof w);
    float x1 = float(position[0]), y1 = float(position[1]);
    set_line_float(body, kLineX1, x1);
    set_line_float(body, kLineY1, y1);
    // The end shares one coordinate with the start, which keeps the bar exactly horizontal or
    // vertical; a positive length runs towards greater x or y.
    set_line_float(body, kLineX2, along_y ? x1 : x1 + d);
    set_line_float(body, kLineY2, along_y ? y1 + d : y1);
    return 1;
}

int IKRtFilename(int window, int index, char* buffer) {
    ImageWindowRecord* rec = valid_window(window);
    if (!rec || !buffer || index < 0 || index >= waves_of(rec)) return -1;
    // The bound is the size of the record's name field, so the caller's buffer must be at least
    // that large.
    std::snprintf(buffer, sizeof rec->info->fileName[0], "%s", rec->info->fileName[index]);
    return 1;
}

int IKAlFilename(int window, int index, const char* name) {
    ImageWindowRecord* rec = valid_window(window);
    if (!rec || !name || index < 0 || index >= waves_of(rec)) return -1;
    // A name too long for the field is cut and still terminated.
    std::snprintf(rec->info->fileName[index], sizeof rec->info->fileName[index], "%s", name);
    // Only the name at index 0 leads to a title request; the others are just stored.
    if (index != 0) return 1;
    return imwin::signal_monitor(window, kTitleRequest, 0, 0, 0, 0);
}

int IKRtScl(int window, int wave, float scale[4]) {
    ImageWindowRecord* rec = valid_window(window);
    if (!rec || wave < 0 || wave >= IW_MAX_WAVES) return -1;
    const ImageWindowInfo& info = *rec->info;
    scale[0] = info.scaleMin[wave];
    scale[1] = info.scaleMax[wave];
    scale[2] = info.scaleExponent[wave];
    scale[3] = info.scaleSaturate[wave];
    return 1;
}

int IKAlScl(int window, int wave, const float scale[4]) {
    ImageWindowRecord* rec = valid_window(window);
    if (!rec || wave < 0 || wave >= IW_MAX_WAVES) return -1;
    ImageWindowInfo& info = *rec->info;
    info.scaleMin[wave] = scale[0];
    info.scaleMax[wave] = scale[1];
    info.scaleExponent[wave] = scale[2];
    info.scaleSaturate[wave] = scale[3];
    // Needed by drop_display_buffer. The wave's existing buffers were scaled with the old values
    // and have to go; those of other waves stay.
    SessionLock lock;
    if (!lock.held()) {
        std::fprintf(stderr, "Failed to set IKAlScl memory loc.\n");
        return -1;
    }
    imwin::WindowCounts c = imwin::window_counts(rec);
    // The wave was checked against IW_MAX_WAVES only, so a scale can be stored for a wave the
    // image does not have.
    if (wave >= c.nw) return 1;  // no sections of that wavelength
    for (int t = 0; t < c.nt; ++t)
        for (int p = 0; p < c.np; ++p)
            for (int z = 0; z < c.nz; ++z) {
                int section = 0;
                if (IKRtSecNum(window, z, wave, t, p, &section) == 1)
                    drop_display_buffer(window, rec, section);
            }
    return 1;
}

int IKRtSecScl(int window, int section, float scale[4]) {
    ImageWindowRecord* rec = valid_window(window);
    if (!rec) return -1;
    SessionLock lock;
    if (!rec->sections || section < 0 || section >= rec->sectionEntries || !rec->sections[section])
        return -1;
    std::memcpy(scale, rec->sections[section]->scale, 4 * sizeof(float));
    return 1;
}

int IKAlSecScl(int window, int section, const float scale[4]) {
    ImageWindowRecord* rec = valid_window(window);
    if (!rec) return -1;
    SessionLock lock;
    if (!rec->sections || section < 0 || section >= rec->sectionEntries || !rec->sections[section])
        return -1;
    std::memcpy(rec->sections[section]->scale, scale, 4 * sizeof(float));
    // The buffer still shows the old scale. Just this section loses its buffer, while IKAlScl goes
    // through all sections of a wave.
    drop_display_buffer(window, rec, section);
    return 1;
}

int IKRtZWTPMMM(int window, int z, int w, int t, int p, int* min, int* max, int* mean) {
    int section = 0;
    if (!valid_window(window) || IKRtSecNum(window, z, w, t, p, &section) != 1) return -1;
    return IKRtSecMMM(window, section, min, max, mean);
}

int IKAlZWTPMMM(int window, int z, int w, int t, int p, float min, float max, float mean) {
    int section = 0;
    if (!valid_window(window) || IKRtSecNum(window, z, w, t, p, &section) != 1) return -1;
    return IKAlSecMMM(window, section, min, max, mean);
}

int IKRtZWTMMM(int window, int z, int w, int t, int* min, int* max, int* mean) {
    // The forms without p stand for p = 0; sections at another p are reached through the ZWTP
    // forms.
    return IKRtZWTPMMM(window, z, w, t, 0, min, max, mean);
}

int IKAlZWTMMM(int window, int z, int w, int t, float min, float max, float mean) {
    return IKAlZWTPMMM(window, z, w, t, 0, min, max, mean);
}

void* IKLockSec_ZWTP(int window, int z, int w, int t, int p) {
    int section = 0;
    // An address that has no section gives null before any pin is attempted.
    if (!valid_window(window) || IKRtSecNum(window, z, w, t, p, &section) != 1) return nullptr;
    return imwin::pin_section(window, section, "Failed to set IKLockSec_ZWT memory lock.\n");
}

int IKUnlockSec_ZWTP(int window, int z, int w, int t, int p) {
    int section = 0;
    // The section number is worked out again from the address, so the unlock must use the address
    // given to the lock, with the section layout unchanged in between.
    if (!valid_window(window) || IKRtSecNum(window, z, w, t, p, &section) != 1) return -1;
    return IKUnlockSec(window, section);
}

void* IKLockSec_ZWT(int window, int z, int w, int t) {
    return IKLockSec_ZWTP(window, z, w, t, 0);
}

int IKUnlockSec_ZWT(int window, int z, int w, int t) {
    return IKUnlockSec_ZWTP(window, z, w, t, 0);
}

int IKAllocTrueColor(int window, int out[12]) {
    ImageWindowRecord* rec = valid_window(window);
    Display* display = rec ? IWGetAppXDisplay() : nullptr;
    if (!display || rec->overlayWindow == 0) return -1;
    // Keeps an X error, such as one for a window that has gone, from ending the program. The
    // handler is global to the process, so each way out below puts the previous one back.
    XErrorHandler previous = XSetErrorHandler(quiet_error_handler);
    XWindowAttributes attributes;
    Status got =
        XGetWindowAttributes(display, static_cast<Window>(rec->overlayWindow), &attributes);
    if (!got) {
        XSetErrorHandler(previous);
        return -1;
    }
    for (int i = 0; i < kGraphicsColours; ++i) {
        // A name fills a fixed-size field that may lack a terminator, hence the bounded length.
        // Trailing blanks are padding and would keep X from finding the colour.
        std::string name(IW_color_names[i], strnlen(IW_color_names[i], sizeof IW_color_names[i]));
        while (!name.empty() && name.back() == ' ') name.pop_back();
        XColor screen, exact;
        // Stays 0, which reads as black, when the colour cannot be allocated; the loop goes on
        // with the next name.
        out[i] = 0;
        // X gives 16-bit components, of which the high bytes are packed with red lowest: red
        // 0xFFFF, green 0xA5A5 and blue 0 become 0x00A5FF.
        if (XAllocNamedColor(display, attributes.colormap, name.c_str(), &screen, &exact))
            out[i] = (screen.red >> 8) | (screen.green >> 8) << 8 | (screen.blue >> 8) << 16;
    }
    // Waits until the server has handled all requests, so that late errors still meet the quiet
    // handler and not the restored one.
    XSync(display, False);
    XSetErrorHandler(previous);
    return 1;
}

int IKAttachDialogToWindow(int window, unsigned long dialog) {
    ImageWindowRecord* rec = valid_window(window);
    Display* display = rec ? IWGetAppXDisplay() : nullptr;
    if (!display) return -1;
    // Tells the window manager that the dialog belongs to the window's shell. The result handed
    // back is Xlib's own status, not the 1 or -1 of the other calls.
    int rc = XSetTransientForHint(display, static_cast<Window>(dialog),
                                  static_cast<Window>(rec->shellWindow));
    // Processed before returning, so other connections see the hint at once.
    XSync(display, False);
    return rc;
}

}  // extern "C"
