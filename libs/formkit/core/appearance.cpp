// Fixed-font sizing, pixmaps from the pixmap folder, cursors, colours and
// small utilities.
#include <Xm/Label.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>
#include <X11/cursorfont.h>
#include <X11/xpm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/state.hpp"
#include "imwin/session.h"

namespace formkit {
namespace {

// Sizes labels and buttons for a fixed font, loads XPM pixmaps, sets cursors and background
// colours, and tests whether a program can be run. For sizing, fixed_font_size multiplies the
// longest line by the width of one character and adds the frame the widget draws around its text.
// That character width is cached in state() and in a named shared memory block, so the first
// positive measurement serves later calls too. The cursor calls go through each_window, which
// handles either one widget or the whole list of shells.
constexpr const char* kCharSizeBlock = "WM_FIXED_CHAR_SIZE";

int measure_d(Widget w) {
    XmRenderTable fonts = nullptr;
    XtVaGetValues(w, XmNrenderTable, &fonts, nullptr);
    if (!fonts) return 0;
    XmString d = XmStringCreateLocalized(const_cast<char*>("D"));
    int width = XmStringWidth(fonts, d);
    XmStringFree(d);
    return width;
}

// The width of "D": the session's block when a program measured it already,
// else measured on this widget and published.
int char_width(Widget w) {
    State& s = state();
    if (s.fixed_char_width > 0) return s.fixed_char_width;
    if (auto* block = static_cast<int16_t*>(IWRtNamedSHMAdd(kCharSizeBlock)); block && *block > 0)
        return s.fixed_char_width = *block;
    int width = measure_d(w);
    // A failed measurement is not cached, so a later call with a widget that has a render table
    // can still succeed.
    if (width <= 0) return 0;
    // If the block can't be had, the width is still kept in state() and only the sharing is lost.
    if (auto* block = static_cast<int16_t*>(IWAlcNamedSHM(1, sizeof(int16_t), kCharSizeBlock)))
        *block = int16_t(width);
    return s.fixed_char_width = width;
}

// Counts bytes between newlines, newline excluded: "ab\ncdef" runs to 2, restarts, and gives 4.
// Text holding only newlines gives 0.
size_t longest_line(const char* text) {
    size_t best = 0, run = 0;
    for (const char* p = text; *p; p++) {
        if (*p == '\n') {
            run = 0;
        } else {
            best = std::max(best, ++run);
        }
    }
    return best;
}

}  // namespace

int text_width(Widget w) {
    if (!w || !XmIsLabel(w)) return 0;
    unsigned char type = XmSTRING;
    XmString label = nullptr;
    XmRenderTable fonts = nullptr;
    XtVaGetValues(w, XmNlabelType, &type, XmNlabelString, &label, XmNrenderTable, &fonts, nullptr);
    int width = 0;
    if (label && fonts && type == XmSTRING) width = XmStringWidth(fonts, label);
    // Motif hands out a copy of the label string, which the caller must free.
    if (label) XmStringFree(label);
    return width;
}

// Does nothing unless the fixed font is on and the text is non-empty. With a character width of 8,
// "Cancel" needs 48; a margin, shadow and highlight of 2, 2 and 1 add 2 * 5, giving 58 before the
// side margins.
void fixed_font_size(Widget w, const char* text) {
    if (!state().fixed_font || !w || !text || !*text) return;
    int cw = char_width(w);
    if (cw <= 0) return;
    // The frame around the text: border, margin, and the shadow and
    // highlight a button draws inside its width (left out, they cut the
    // first and last characters).
    Dimension border = 0, margin = 0, shadow = 0, highlight = 0, margin_left = 0, margin_right = 0;
    XtVaGetValues(w, XmNborderWidth, &border, XmNmarginWidth, &margin, XmNshadowThickness, &shadow,
                  XmNhighlightThickness, &highlight, XmNmarginLeft, &margin_left, XmNmarginRight,
                  &margin_right, nullptr);
    // Characters wider than "D" (W, m) would be cut: the text's own width
    // is the least.
    int width = std::max(cw * int(longest_line(text)), text_width(w)) +
                2 * (border + margin + shadow + highlight) + margin_right;
    if (XmIsToggleButton(w)) {
        // The left margin holds the indicator when it is wide enough.
        Dimension indicator = 0, spacing = 0;
        XtVaGetValues(w, XmNindicatorSize, &indicator, XmNspacing, &spacing, nullptr);
        // The larger of the two is taken because they cover the same space: an indicator of 13
        // with spacing 4 needs 17, so a left margin of 20 wins and adds 20, not 37.
        width += std::max(int(indicator + spacing), int(margin_left));
    } else {
        width += margin_left;
    }
    // X refuses windows of zero width, hence the floor of 1. Without XmNrecomputeSize off, a later
    // label change would let the widget resize itself.
    XtVaSetValues(w, XmNwidth, Dimension(std::max(width, 1)), XmNrecomputeSize, False, nullptr);
}

// Both outputs start as XmUNSPECIFIED_PIXMAP, so they hold a valid resource value after a failure.
// Pixmaps that are returned belong to the caller, and either output pointer may be null.
bool load_pixmap(Widget w, const char* file, bool keep_colours, Pixmap* pixmap, Pixmap* mask) {
    if (pixmap) *pixmap = XmUNSPECIFIED_PIXMAP;
    if (mask) *mask = XmUNSPECIFIED_PIXMAP;
    if (!w || !file) return false;
    char base[256] = "";
    IWRetBaseDirectory(base);
    char path[768];
    std::snprintf(path, sizeof path, "%s/config/pixmaps/%s", base, file);
    Display* d = XtDisplay(w);
    Screen* screen = XtScreen(w);
    XpmAttributes attrs{};
    Visual* visual = nullptr;
    // The visual is a resource of shells, so it is asked of the widget's shell when there is one.
    // If none is reported, the screen's default is used.
    XtVaGetValues(XtIsShell(w)       ? w
                  : WMshellparent(w) ? WMshellparent(w)
                                     : w,
                  XmNvisual, &visual, nullptr);
    attrs.visual = visual ? visual : DefaultVisualOfScreen(screen);
    Colormap cmap = 0;
    int depth = 0;
    XtVaGetValues(w, XmNcolormap, &cmap, XmNdepth, &depth, nullptr);
    attrs.colormap = cmap ? cmap : DefaultColormapOfScreen(screen);
    attrs.depth = unsigned(depth ? depth : DefaultDepthOfScreen(screen));
    // Lets Xpm settle for a similar colour when the colormap has no room for the exact one.
    attrs.closeness = 40000;
    attrs.valuemask = XpmVisual | XpmColormap | XpmDepth | XpmCloseness;
    XpmColorSymbol none{};
    if (!keep_colours) {
        Pixel bg = 0;
        XtVaGetValues(w, XmNbackground, &bg, nullptr);
        // A null name with the value "none" makes Xpm match the transparent colour, which is then
        // drawn in the widget's background. The symbol is declared outside this block because
        // attrs points to it until the file is read.
        none.name = nullptr;
        none.value = const_cast<char*>("none");
        none.pixel = bg;
        attrs.colorsymbols = &none;
        attrs.numsymbols = 1;
        attrs.valuemask |= XpmColorSymbols;
    }
    Pixmap p = 0, m = 0;
    int status = XpmReadFileToPixmap(d, RootWindowOfScreen(screen), path, &p, &m, &attrs);
    if (status != XpmSuccess) std::printf("WM_getpixmap: Xpm Failed for file %s\n", path);
    XpmFreeAttributes(&attrs);
    // Xpm errors are negative. A positive status means some colours were not matched exactly, so
    // it prints the message above but still returns the pixmap.
    if (status < 0) return false;
    if (pixmap && p) *pixmap = p;
    if (mask && m) *mask = m;
    return true;
}

}  // namespace formkit

using namespace formkit;

namespace {

Cursor watch_cursor(Display* d) {
    static Display* made_for = nullptr;
    static Cursor c = 0;
    // A cursor id is only valid on the display that made it, so another display needs a new one.
    if (made_for != d) {
        c = XCreateFontCursor(d, XC_watch);
        made_for = d;
    }
    return c;
}

// A null widget means every shell in state().windows. Widgets that aren't realized have no window
// yet and are skipped.
template <class Fn>
void each_window(Widget w, Fn fn) {
    if (w) {
        if (XtIsRealized(w)) fn(XtDisplay(w), XtWindow(w));
        return;
    }
    for (Widget shell : state().windows)
        if (shell && XtIsRealized(shell)) fn(XtDisplay(shell), XtWindow(shell));
}

// An executable regular file.
bool executable(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

extern "C" {

void WMInstallWaitCursor(Widget w) {
    each_window(w, [](Display* d, Window win) { XDefineCursor(d, win, watch_cursor(d)); });
    // Sends the request at once, so the cursor shows even if the program now computes for a long
    // time without returning to its event loop.
    if (state().display) XFlush(state().display);
}

void WMResetCursor(Widget w) {
    each_window(w, [](Display* d, Window win) { XUndefineCursor(d, win); });
}

void WMSetColor(Widget w, const char* colour) {
    if (!w || !colour) return;
    XColor c, exact;
    Colormap cmap = 0;
    XtVaGetValues(w, XmNcolormap, &cmap, nullptr);
    if (!cmap) cmap = DefaultColormapOfScreen(XtScreen(w));
    // An unknown colour name or a full colormap leaves the widget as it was.
    if (!XAllocNamedColor(XtDisplay(w), cmap, colour, &c, &exact)) return;
    XtVaSetValues(w, XmNbackground, c.pixel, nullptr);
    if (XmIsToggleButton(w)) XtVaSetValues(w, XmNselectColor, c.pixel, nullptr);
}

// Returns 0 when the program is found and 1 when it is not. A path starting with "/" is tested as
// given; anything else is looked up in PATH.
int WMNotExecutable(const char* program) {
    if (!program || !*program) return 1;
    if (program[0] == '/') return executable(program) ? 0 : 1;
    const char* path = std::getenv("PATH");
    // The search covers the first 300 characters of PATH; an unset PATH counts as empty and ends
    // in 1.
    std::string dirs(path ? path : "", 0, 300);
    size_t from = 0;
    while (from <= dirs.size()) {
        size_t colon = dirs.find(':', from);
        std::string dir =
            dirs.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
        dir.resize(std::min(dir.size(), size_t(150)));
        // Empty entries are passed over: "/bin::/usr/bin" tests /bin, skips the gap and tests
        // /usr/bin.
        if (!dir.empty() && executable(dir + "/" + program)) return 0;
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    return 1;
}

void WMNoOp(void) {}
void WMSetButtonContinuous(Widget, int) {}
void WMSetArrowButtonContinuous(Widget, int) {}

}  // extern "C"
