// Data, window and stage coordinates of a window (zoom, pan offsets and
// multi-display tiles), the X events of image windows and the text measures
// of a window's font.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "imwin/imfile.h"
#include "imwin/window.h"
#include "imwin/window_coords.h"
#include "window_geometry.hpp"

using imwin::valid_window;
using imwin::wave_state;

namespace {

// Tile layout and scale of a window's drawing area.
struct View {
    int nx, ny;         // image size
    int columns, rows;  // tiles
    int tileW, tileH;   // tile size, at least 1
    double zoom;        // above 0
};

// Reads the layout through rec->info, which must be set. The divisions drop the remainder: an area
// 1000 wide in 3 columns gives tiles 333 wide and leaves one pixel column over at the right.
View view_of(const ImageWindowRecord* rec) {
    View v;
    v.nx = rec->info->header.nx;
    v.ny = rec->info->header.ny;
    v.columns = rec->tileColumns > 0 ? rec->tileColumns : 1;
    v.rows = rec->tileRows > 0 ? rec->tileRows : 1;
    v.tileW = rec->areaWidth / v.columns;
    v.tileH = rec->areaHeight / v.rows;
    // A window whose area is not laid out yet counts as one pixel a tile,
    // and an unset zoom as 1, rather than dividing by zero.
    if (v.tileW < 1) v.tileW = 1;
    if (v.tileH < 1) v.tileH = 1;
    v.zoom = rec->zoom > 0 ? double(rec->zoom) : 1.0;
    return v;
}

// The test for 0 comes first because a record whose imageWindow or overlayWindow is 0 would
// otherwise match an event that names no X window.
bool shows_x_window(const ImageWindowRecord& rec, unsigned long x_window) {
    return x_window != 0 && (rec.imageWindow == x_window || rec.overlayWindow == x_window);
}

// The text's font, or nullptr; the caller frees it with XFreeFontInfo.
XFontStruct* window_font(int window) {
    ImageWindowRecord* rec = valid_window(window);
    if (!rec || rec->fontId == 0) return nullptr;
    Display* display = IWGetAppXDisplay();
    if (!display) return nullptr;
    // XQueryFont describes a font that is already loaded under this ID. XFreeFontInfo releases
    // just that description, whereas XFreeFont would also unload the font the window still uses.
    return XQueryFont(display, Font(rec->fontId));
}

}  // namespace

extern "C" {

// Both arrays hold n interleaved x, y pairs. The image centre plus the wave's offset lands on the
// centre of one tile. With nx 512, offset 0, zoom 2 and tiles 400 wide, data x 300 becomes (300 -
// 256) * 2 + 200 = 288. Nothing is clipped to the tile, and the result does not say which tile is
// meant.
int IKDataToWin(int window, int wave, int* windowPoints, const int* dataPoints, int n) {
    ImageWindowRecord* rec = valid_window(window);
    WaveDisplayState* state = rec ? wave_state(rec, wave) : nullptr;
    if (!state) return -1;
    View v = view_of(rec);
    const int cx = v.nx / 2 + state->offsetX, cy = v.ny / 2 + state->offsetY;
    const int hw = v.tileW / 2, hh = v.tileH / 2;
    for (int i = 0; i < n; ++i) {
        windowPoints[2 * i] = int((dataPoints[2 * i] - cx) * v.zoom + hw);
        windowPoints[2 * i + 1] = int((dataPoints[2 * i + 1] - cy) * v.zoom + hh);
    }
    return 1;
}

// Reverses IKDataToWin but, because both directions truncate, not always exactly. At zoom 0.5,
// with centre 256 and half tile 200, data x 301 goes to 222, which comes back as 300.
int IKWinToData(int window, int wave, const int* windowPoints, int* dataPoints, int n) {
    ImageWindowRecord* rec = valid_window(window);
    WaveDisplayState* state = rec ? wave_state(rec, wave) : nullptr;
    if (!state) return -1;
    View v = view_of(rec);
    const int cx = v.nx / 2 + state->offsetX, cy = v.ny / 2 + state->offsetY;
    const int hw = v.tileW / 2, hh = v.tileH / 2;
    for (int i = 0; i < n; ++i) {
        // The remainder folds a point in any tile onto the first one, so with tiles 400 wide
        // window x 688 counts as 288.
        dataPoints[2 * i] = int((windowPoints[2 * i] % v.tileW - hw) / v.zoom + cx);
        dataPoints[2 * i + 1] = int((windowPoints[2 * i + 1] % v.tileH - hh) / v.zoom + cy);
    }
    return 1;
}

// Turns the pointer position of an event into image x, y and z, plus time and wave. The position
// is read through xbutton without a test of the event type, so the caller must pass an event that
// has x and y in that place. The time and waveOut pointers may be null; x and y are not limited to
// the image.
int IKXEvtToData(int window, int wave, const XEvent* event, float* data, int* time, int* waveOut) {
    ImageWindowRecord* rec = valid_window(window);
    if (!rec || !event || !data) return -1;
    View v = view_of(rec);
    imwin::WindowCounts c = imwin::window_counts(rec);
    const int ex = event->xbutton.x, ey = event->xbutton.y;
    // X counts y down from the top while the image counts up from the bottom, so in an area 600
    // high ey 599 becomes 0. The tile row below still uses ey, as tiles are numbered from the top.
    const int yb = rec->areaHeight - 1 - ey;
    const int column = ex / v.tileW, row = ey / v.tileH;
    // Order 1 numbers tiles down the columns, any other order along the rows. With 3 columns and 2
    // rows, the second tile of the top row is number 2 in the first case and 1 in the second.
    const int tile = rec->multiDisplayOrder == 1 ? row + column * v.rows : row * v.columns + column;
    const bool by_wave = rec->multiDisplayStyle == 3;
    // In style 3 each tile shows one wave, and the last tile may show the current wave instead.
    // With 3 waves in 3 by 2 tiles, tiles 0 to 2 give their own wave, 3 and 4 are refused and 5
    // gives currentWave.
    if (by_wave && tile >= c.nw && tile != v.columns * v.rows - 1) return -1;
    const int shown_wave = by_wave ? (tile < c.nw ? tile : rec->currentWave) : wave;
    WaveDisplayState* state = wave_state(rec, shown_wave);
    if (!state) return -1;

    // Half a zoomed pixel is added before truncation, and the centre keeps its fraction, unlike in
    // IKWinToData. With nx 512, offset 0, zoom 2 and tiles 400 wide, ex 288 gives 256 + 89 / 2 - 1
    // = 299.5.
    data[0] = float(v.nx * 0.5 + state->offsetX +
                    (int(ex % v.tileW + v.zoom * 0.5) - v.tileW / 2) / v.zoom - 1);
    data[1] = float(v.ny * 0.5 + state->offsetY +
                    (int(yb % v.tileH + v.zoom * 0.5) - v.tileH / 2) / v.zoom - 1);
    int z = state->shownZ, t = state->shownT;
    // Without a wave per tile, tiles step through z in style 1 and through time otherwise, counted
    // from what the wave shows: shownT 4 and tile 2 give time 6.
    if (!by_wave) {
        if (rec->multiDisplayStyle == 1)
            z += tile;
        else
            t += tile;
    }
    data[2] = float(z);
    if (time) *time = t;
    if (waveOut) *waveOut = shown_wave;
    return 1;
}

int IKDataToLVPos(int window, float* position, float x, float y, float z) {
    ImageWindowRecord* rec = valid_window(window);
    if (!rec || !position) return -1;
    const ImageFileHeader& h = rec->info->header;
    // Cell length over sampling is the size of one step, so cell 100, sampling 200 and origin 5
    // put x = 10 at 10. For z the window's section offset is added before scaling.
    position[0] = h.xCell / float(h.xSampling) * x + h.x0;
    position[1] = h.yCell / float(h.ySampling) * y + h.y0;
    position[2] = h.zCell / float(h.zSampling) * (z + float(rec->zSectionOffset)) + h.z0;
    return 1;
}

int IWGetButPressInfo(const XEvent* event, int* window, float* data, int* wave, int* time) {
    if (!IW_imwin_ptr) IWAttach();
    SessionControlBlock* scb = IW_imwin_ptr;
    if (!event || !scb || !scb->windows) return 0;
    const unsigned long target = event->xany.window;
    int w = scb->displayListTop;
    // The step count ends the walk even if the nextDisplayed links form a loop. A window that
    // matches but whose coordinates fail is passed over and the search goes on.
    for (int steps = 0; w >= 0 && w < scb->maxWindows && steps < scb->maxWindows; ++steps) {
        const ImageWindowRecord& rec = scb->windows[w];
        float point[3];
        int shown_wave = 0, shown_time = 0;
        if (shows_x_window(rec, target) &&
            IKXEvtToData(w, rec.currentWave, event, point, &shown_time, &shown_wave) == 1) {
            if (window) *window = w;
            if (data)
                for (int i = 0; i < 3; ++i) data[i] = point[i];
            if (wave) *wave = shown_wave;
            if (time) *time = shown_time;
            return 1;
        }
        w = rec.nextDisplayed;
    }
    return 0;
}

// Returns the number of the mapped window that owns the event, or 0 for none. Unlike
// IWGetButPressInfo it needs no pointer position.
int IWIsIMWINEvt(const XEvent* event) {
    if (!event || IWRtMaxWin() <= 0) return 0;
    std::vector<int> list(size_t(IWRtMaxWin()), 0);
    int count = 0;
    if (IWRtAllWin(&count, list.data()) != 1) return 0;
    SessionControlBlock* scb = IW_imwin_ptr;
    for (int i = 0; i < count; ++i) {
        int w = list[size_t(i)];
        if (IKIsWinMap(w) == 1 && shows_x_window(scb->windows[w], event->xany.window)) return w;
    }
    return 0;
}

int IWXEvtToWid(const XEvent* event) {
    return IWIsIMWINEvt(event);
}

unsigned long IWXEvtToKeySym(XEvent* event) {
    char text[3];
    KeySym symbol = NoSymbol;
    // Only the key symbol is wanted; the translated text is thrown away. The event must be a key
    // event, and a null one yields NoSymbol.
    if (event) XLookupString(&event->xkey, text, sizeof text, &symbol, nullptr);
    return symbol;
}

int IKRtStrLen(int window, const char* text, int length) {
    if (window < 1 || !text) return -1;
    XFontStruct* font = window_font(window);
    if (!font) return -1;
    // Measures at most length bytes and stops early at a terminating null; a negative length
    // counts as 0.
    int width = XTextWidth(font, text, int(strnlen(text, size_t(length > 0 ? length : 0))));
    XFreeFontInfo(nullptr, font, 1);
    return width;
}

int IKRtFontAscent(int window) {
    if (window < 1) return -1;
    XFontStruct* font = window_font(window);
    if (!font) return -1;
    int direction = 0, ascent = 0, descent = 0;
    XCharStruct overall;
    // The ascent reported is that of the font as a whole, so the sample string does not affect the
    // result.
    XTextExtents(font, "Xy", 2, &direction, &ascent, &descent, &overall);
    XFreeFontInfo(nullptr, font, 1);
    return ascent;
}

// The IW forms take a stream number, turn it into a window with IMRtWID and leave the checking to
// the IK forms.
int IWDataToWin(int stream, int wave, int* windowPoints, const int* dataPoints, int n) {
    return IKDataToWin(IMRtWID(stream), wave, windowPoints, dataPoints, n);
}
int IWWinToData(int stream, int wave, const int* windowPoints, int* dataPoints, int n) {
    return IKWinToData(IMRtWID(stream), wave, windowPoints, dataPoints, n);
}
int IWXEvtToData(int stream, int wave, const XEvent* event, float* data, int* time, int* waveOut) {
    return IKXEvtToData(IMRtWID(stream), wave, event, data, time, waveOut);
}
int IWDataToLVPos(int stream, float* position, float x, float y, float z) {
    return IKDataToLVPos(IMRtWID(stream), position, x, y, z);
}
int IWRtStrLen(int stream, const char* text, int length) {
    return IKRtStrLen(IMRtWID(stream), text, length);
}
int IWRtFontAscent(int stream) {
    return IKRtFontAscent(IMRtWID(stream));
}

}  // extern "C"
