// SlicePlot: start-up, the profile canvas with its gauges, the line drawn on
// the image window, the kept profiles and their export.
#include <X11/Intrinsic.h>
#include <X11/Xlib.h>
#include <Xm/DrawingA.h>
#include <Xm/Xm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "ct_platform/gauge_widget.h"
#include "formkit/formkit.h"
#include "formkit/menus.h"
#include "formkit/window_lock.h"
#include "imwin/imfile.h"
#include "imwin/imwin.h"
#include "imwin/session.h"
#include "imwin/window_coords.h"
#include "imwin/window_interface.h"
#include "runutils/ct_run_utils.h"
#include "slice_core.hpp"
#include "slice_read.hpp"
#include "status_text.h"
#include "toolutils/talvanutils.h"

namespace {

using sliceplot::PathPoint;
using sliceplot::SavedProfile;

constexpr int kStream = 1;
constexpr int kLockKinds = 12;
// read_profiles stops once it holds this many curves, so further shown wavelengths are not read.
constexpr int kMaxProfiles = 5;
// ProcDisChange compares this with the sixth short of a client message to tell a deleted image
// window from an ordinary redisplay.
constexpr int kWindowDeleted = 681;

// One wavelength's values along the line, one for each path pixel. The wave member is a zero-based
// index into the table that IMRtWav fills, and colour is a code that curve_colour turns into a
// pixel value.
struct Profile {
    std::vector<float> samples;
    int colour = 0;
    int wave = 0;
};

// State shared by the window callbacks, the image event handlers and the export. The line's end
// points are the source for the rest: DrawProfiles derives path and profiles from them again on
// each redraw, so those two must not be edited elsewhere.
struct App {
    int window = 0;
    float spacing_x = 1;
    int nx = 0, ny = 0;
    // Zero means the monitor lock is not held; request_lock turns a failed request back into zero,
    // and both exit paths release it only when it is non-zero.
    int lock = 0;
    // Set once a refusal has been shown, so that repeated failed requests raise a single dialog; a
    // granted lock clears it.
    bool warned = false;
    // The line in data coordinates, and the press's wavelength and time.
    float x0 = 0, y0 = 0, z0 = 0, x1 = 0, y1 = 0, z1 = 0;
    int press_wave = -1, press_time = -1, motion_wave = -1, motion_time = -1;
    // A press sets dragging and clears defined, and the first accepted motion sets defined. A
    // click without motion therefore leaves no line to profile, and the canvas goes blank on
    // release.
    bool dragging = false, defined = false;
    // Identifiers of the graphics on the image window, zero when there is none. They are needed to
    // remove the old marker and line before new ones are added.
    int marker = 0, line = 0;
    std::vector<PathPoint> path;
    std::vector<Profile> profiles;
    double minimum = 0, maximum = 0;
    // Width of the last drawn curve that had a measurable peak, reset when a new set of curves is
    // drawn. SaveProfile stores this one value for the whole record.
    double last_fwhm = 0;
    int scale_choice = 0;  // 0 Autoscale, 1 Constant Min/Max
    int show_fwhm = 0;
    Widget canvas = nullptr, vgauge = nullptr, hgauge = nullptr, shell = nullptr;
    int width = 500, height = 200;
    Pixmap pixmap = None;
    GC gc = nullptr;
    XFontStruct* font = nullptr;
    int line_height = 13;
    bool colours_made = false;
    Pixel background = 0, black = 0, yellow = 0;
    Pixel curve[8] = {};
    char status[50] = "";
    Widget status_field = nullptr;
    std::vector<SavedProfile> saved;
    // Copy of the size of saved, kept as a plain int because the count field is bound to its
    // address; refresh_saved brings it up to date.
    int saved_count = 0;
    Widget count_field = nullptr, clear_button = nullptr, write_button = nullptr;
    // Once true, the suggested file name and folder stay as they are for the rest of the session,
    // even after the saved profiles are cleared.
    bool export_known = false;
    std::string default_name, start_folder;
};

// The single instance is built on first use, which lets callbacks that receive no useful client
// data reach the state.
App& app() {
    static App a;
    return a;
}

// Drops const for toolkit arrays declared as char*. The arguments are string literals, so nothing
// may write through the result.
char* S(const char* s) {
    return const_cast<char*>(s);
}

// Looks the colour up in the screen's default colormap, which can be full or lack the name; the
// fallback pixel is used then. The canvas must already exist, since display and screen come from
// it.
Pixel named(const char* name, Pixel fallback) {
    App& a = app();
    Display* d = XtDisplay(a.canvas);
    XColor c, exact;
    return XAllocNamedColor(d, DefaultColormapOfScreen(XtScreen(a.canvas)), name, &c, &exact)
               ? c.pixel
               : fallback;
}

// Codes 1 to 6 select their own entry and any other code, 0 included, gives entry 7, which is
// white.
Pixel curve_colour(int code) {
    App& a = app();
    return code >= 1 && code <= 6 ? a.curve[code] : a.curve[7];
}

void request_lock();

// The path's pixels of every shown wavelength at the displayed section.
void read_profiles() {
    App& a = app();
    a.profiles.clear();
    int z = 0, w = 0, t = 0, p = 0;
    IWRtDisSec_ZWTP(kStream, &z, &w, &t, &p);
    // With style 1 the panels differ by section, so the section under the press counts and not the
    // one the display reports.
    if (IWRtMulDisStyle(kStream) == 1) z = int(a.z0);
    int count = 0;
    float waves[IM_MAX_WAVES] = {};
    IMRtWav(kStream, &count, waves);
    int codes[5] = {};
    IWRtImgColor(kStream, codes);
    const bool filling = IWRtScratchSize(kStream) > 0;
    for (int wave = 0; wave < count && int(a.profiles.size()) < kMaxProfiles; ++wave) {
        if (IWIsWaveMap(kStream, wave) != 1) continue;
        // While the scratch size is positive, a wavelength whose top image location has not passed
        // this section is left out without a warning.
        if (filling && z >= IWRtTopImgLoc(kStream, wave)) continue;
        Profile pr;
        pr.colour = codes[wave];
        pr.wave = wave;
        if (!sliceplot::ReadPathSamples(kStream, z, wave, t, p, a.path, pr.samples)) {
            // A failed read is checked by positioning again. If the section cannot be reached, the
            // user is warned and all curves are dropped; otherwise just this wavelength is skipped
            // and the loop goes on.
            if (IMPosnZWTP(kStream, z, wave, t, p) != 0) {
                WMShowWarning("%s", "Error positioning to read image");
                a.profiles.clear();
                return;
            }
            continue;
        }
        a.profiles.push_back(std::move(pr));
    }
}

// Repaints the off-screen pixmap from the background up, rereading the image on each call, then
// copies it to the canvas if asked and realized. Drawing off-screen avoids flicker and gives
// canvas_input a clean picture to put its readout on. Before the first expose there is no pixmap,
// and the call does nothing.
int DrawProfiles(bool copy) {
    App& a = app();
    if (!a.canvas || a.pixmap == None) return 1;
    Display* d = XtDisplay(a.canvas);
    XSetForeground(d, a.gc, a.background);
    XFillRectangle(d, a.pixmap, a.gc, 0, 0, unsigned(a.width), unsigned(a.height));
    bool made = false;
    if (a.defined) {
        // Coordinates are cut to whole pixels. A line from (10.2, 5.7) to (10.9, 5.1) has both
        // ends in pixel (10, 5), which gives a path of one point and therefore no curve.
        a.path = sliceplot::LinePath(int(a.x0), int(a.y0), int(a.x1), int(a.y1));
        if (a.path.size() < 2) {
            a.profiles.clear();
        } else {
            read_profiles();
            made = !a.profiles.empty();
        }
    } else {
        a.profiles.clear();
    }
    if (made) {
        double lo = 0, hi = 0;
        // Autoscale takes the extremes of the curves about to be drawn. The constant scale spans
        // the recorded minimum and maximum of all the image's wavelengths, shown or not, so it
        // stays put while the line moves.
        if (a.scale_choice == 0) {
            lo = hi = a.profiles[0].samples[0];
            for (const Profile& p : a.profiles)
                for (float v : p.samples)
                    lo = std::min(lo, double(v)), hi = std::max(hi, double(v));
        } else {
            int count = 0;
            float waves[IM_MAX_WAVES] = {};
            IMRtWav(kStream, &count, waves);
            for (int w = 0; w < count; ++w) {
                float mn = 0, mx = 0;
                IMRtWavMM(kStream, w, &mn, &mx);
                lo = w == 0 ? mn : std::min(lo, double(mn));
                hi = w == 0 ? mx : std::max(hi, double(mx));
            }
        }
        a.minimum = lo;
        a.maximum = hi;
        XSetLineAttributes(d, a.gc, 1, LineSolid, CapButt, JoinMiter);
        int number = 0;
        a.last_fwhm = 0;
        float waves[IM_MAX_WAVES] = {};
        int count = 0;
        IMRtWav(kStream, &count, waves);
        for (const Profile& p : a.profiles) {
            // Counts curves with no measurable width too, so each label keeps the row of its
            // curve: at a line height of 13, the third curve's label has its baseline at 39.
            ++number;
            auto pts = sliceplot::CurvePoints(p.samples, a.minimum, a.maximum, a.width, a.height);
            std::vector<XPoint> xp;
            for (auto& q : pts) xp.push_back({q.x, q.y});
            XSetForeground(d, a.gc, curve_colour(p.colour));
            if (!xp.empty())
                XDrawLines(d, a.pixmap, a.gc, xp.data(), int(xp.size()), CoordModeOrigin);
            if (a.show_fwhm && p.samples.size() > 10) {
                // The length here is in pixels, because PeakFwhm multiplies it by the pixel
                // spacing itself.
                const double length = std::hypot(a.x1 - a.x0, a.y1 - a.y0);
                const double fwhm = sliceplot::PeakFwhm(p.samples, length, a.spacing_x);
                if (fwhm > 0) {
                    char text[30];
                    // Character 181 is the micro sign in Latin-1, so the unit reads as
                    // micrometres.
                    std::snprintf(text, sizeof text, "FWHM [%.0f]: %.4f %cm", waves[p.wave], fwhm,
                                  char(181));
                    XDrawString(d, a.pixmap, a.gc, 5, a.line_height * number, text,
                                int(std::strlen(text)));
                    a.last_fwhm = fwhm;
                }
            }
        }
    }
    // Runs even when nothing was drawn; the gauge then keeps the range of the last curves, because
    // minimum and maximum were not touched.
    if (a.vgauge) XrtGaugeSetScale(a.vgauge, a.minimum, a.maximum);
    if (copy && XtIsRealized(a.canvas))
        XCopyArea(d, a.pixmap, XtWindow(a.canvas), a.gc, 0, 0, unsigned(a.width),
                  unsigned(a.height), 0, 0);
    return 1;
}

// Converts both ends to physical positions before measuring, so length and angle follow the
// image's real spacing and not its pixel grid. Only x and y enter the result.
void distance_gauge() {
    App& a = app();
    float p0[3] = {}, p1[3] = {};
    IWDataToLVPos(kStream, p0, a.x0, a.y0, a.z0);
    IWDataToLVPos(kStream, p1, a.x1, a.y1, a.z1);
    double length = 0, angle = 0;
    sliceplot::LineGeometry(p0[0], p0[1], p1[0], p1[1], length, angle);
    auto g = sliceplot::DistanceGaugeFor(length, a.width);
    XrtGaugeSetPrecision(a.hgauge, g.precision);
    XrtGaugeSetTickOffset(a.hgauge, g.offset);
    XrtGaugeSetScale(a.hgauge, g.minimum, g.maximum);
    vSetStatusText("Line length %.3f %cm, angle %.2f degrees", length, char(181), angle);
}

bool multi_panel() {
    int columns = 1, rows = 1;
    IWRtMulDis(kStream, &columns, &rows);
    return columns > 1 || rows > 1;
}

void EndLine(void*, XEvent*);

// Follows the pointer during a drag: replaces the line on the image, then redraws curves and gauge
// from the new end. The event is copied because the lookup takes a modifiable pointer.
void DragLine(void*, XEvent* event) {
    App& a = app();
    if (!a.dragging) return;
    XEvent e = *event;
    int window = 0, wave = -1, time = -1;
    float data[3] = {};
    if (IWGetButPressInfo(&e, &window, data, &wave, &time) != 1 || window != a.window) return;
    // A pointer beyond the image pins the end to the border, so in an image 512 pixels wide x
    // stays within 0 to 511. The path is read from the image and must not leave it.
    float x = std::clamp(data[0], 0.0f, float(a.nx - 1));
    float y = std::clamp(data[1], 0.0f, float(a.ny - 1));
    // With several panels, motion counts only in the panel of the press. Over another section,
    // wavelength or time the line stays at its last accepted end.
    if (multi_panel() &&
        (int(data[2]) != int(a.z0) || wave != a.press_wave || time != a.press_time))
        return;
    const unsigned state = e.xmotion.state;
    // Applied after the clamp; the start point it may copy from was already checked to be inside
    // the image by StartLine.
    sliceplot::ConstrainEnd(a.x0, a.y0, state & ShiftMask, state & ControlMask, x, y);
    if (a.line) IWGrRmGrID(kStream, a.line);
    if (multi_panel()) {
        int style = IWRtMulDisStyle(kStream);
        // Style 2 ties the line to the pressed wavelength and style 1 to its section; the slots
        // that are not tied receive -1.
        a.line = IWGrAddLn5D(kStream, style == 2 ? a.press_wave : -1, -1, 2, 0, 7, a.x0, a.y0,
                             style == 1 ? a.z0 : -1.0f, x, y, style == 1 ? data[2] : -1.0f);
    } else {
        a.line = IWGrAddLn2D(kStream, 2, 0, 7, a.x0, a.y0, x, y);
    }
    IWDisplay(kStream);
    // The flag and the new end must be stored before DrawProfiles, which builds the path from
    // them.
    a.defined = true;
    a.x1 = x;
    a.y1 = y;
    a.z1 = data[2];
    a.motion_wave = wave;
    a.motion_time = time;
    DrawProfiles(true);
    distance_gauge();
}

// Begins a new line at a button 1 press inside the image. The release and motion handlers are
// registered here and cancelled by EndLine, so they exist just for the length of a drag.
void StartLine(void*, XEvent* event) {
    App& a = app();
    if (event->xbutton.button != Button1) return;
    XEvent e = *event;
    int window = 0, wave = -1, time = -1;
    float data[3] = {};
    if (IWGetButPressInfo(&e, &window, data, &wave, &time) != 1 || window != a.window) return;
    // A press outside the image is ignored, whereas a drag that leaves it is clamped.
    if (data[0] < 0 || data[1] < 0 || data[0] > a.nx - 1 || data[1] > a.ny - 1) return;
    WMAddEventHandler(kStream, ButtonReleaseMask, EndLine, nullptr);
    WMAddEventHandler(kStream, ButtonMotionMask, DragLine, nullptr);
    // A press during a drag that is still open registers the handlers again but keeps the existing
    // start point.
    if (a.dragging) return;
    bool removed = false;
    if (a.marker) removed = IWGrRmGrID(kStream, a.marker) >= 0, a.marker = 0;
    // The "|| removed" keeps a success from the marker above, so the window is redisplayed if
    // either graphic went away.
    if (a.line) removed = IWGrRmGrID(kStream, a.line) >= 0 || removed, a.line = 0;
    if (removed) IWDisplay(kStream);
    if (multi_panel()) {
        int style = IWRtMulDisStyle(kStream);
        a.marker = IWGrAddPt5D(kStream, style == 2 ? wave : -1, -1, 2, 7, data[0], data[1],
                               style == 1 ? data[2] : -1.0f);
    } else {
        a.marker = IWGrAddPt2D(kStream, 2, 7, data[0], data[1]);
    }
    IWDisplay(kStream);
    a.dragging = true;
    // The end equals the start until the pointer moves, so the old curves must not be redrawn as
    // if this line were complete.
    a.defined = false;
    a.x0 = a.x1 = data[0];
    a.y0 = a.y1 = data[1];
    a.z0 = a.z1 = data[2];
    a.press_wave = wave;
    a.press_time = time;
}

// Ends the drag but keeps the line, its end points and the defined flag, so the profile can still
// be saved, rescaled or redrawn until the next press.
void EndLine(void*, XEvent*) {
    App& a = app();
    IWDisplay(kStream);
    WMCancelEventHandler(kStream, ButtonMotionMask);
    WMCancelEventHandler(kStream, ButtonReleaseMask);
    a.dragging = false;
    DrawProfiles(true);
}

// Common exit for the Done button and the quit signal. The handlers are cancelled before the
// graphics are removed and the window is redisplayed, so none of those callbacks is still
// registered by then.
[[noreturn]] void done_and_exit() {
    App& a = app();
    WMCancelDisplayChange(kStream);
    WMCancelEventHandler(kStream, ButtonPressMask);
    WMCancelEventHandler(kStream, EnterWindowMask);
    IWGrRmAllGrID(kStream);
    IWDisplay(kStream);
    if (a.lock) WMReleaseMonitorLock(a.lock);
    IMClose(kStream);
    if (a.pixmap != None) XFreePixmap(XtDisplay(a.canvas), a.pixmap);
    std::exit(0);
}

// Redraws the curves when the display changes, since section or shown wavelengths may differ. On
// the window-deleted message it exits instead, and unlike done_and_exit it neither removes
// graphics nor redisplays the image window. A null event counts as a plain redraw.
void ProcDisChange(void*, XEvent* event) {
    App& a = app();
    if (event && event->type == ClientMessage && event->xclient.data.s[5] == kWindowDeleted) {
        WMCancelDisplayChange(kStream);
        WMCancelEventHandler(kStream, ButtonPressMask);
        if (a.lock) WMReleaseMonitorLock(a.lock);
        if (a.pixmap != None) XFreePixmap(XtDisplay(a.canvas), a.pixmap);
        std::exit(0);
    }
    DrawProfiles(true);
}

// Asks again for the lock when the pointer enters the image window; request_lock returns at once
// if it is already held.
void EnterWindow(void*, XEvent*) {
    request_lock();
}

// Tries to gain control of the image window's input. A positive result is kept as the lock;
// otherwise the user is told which tool holds it, with "another" standing in when no name came
// back.
void request_lock() {
    App& a = app();
    if (a.lock > 0) return;
    char holder[64] = "";
    a.lock = WMRequestMonitorLock("Arbitray Line Profile", a.window, kLockKinds, holder);
    if (a.lock > 0) {
        a.warned = false;
        return;
    }
    a.lock = 0;
    if (!a.warned) {
        const char* who = holder[0] ? holder : "another";
        WMConfirmError(
            "Error from the \"Arbitrary Profile\" tool:\n\nThe \"%s\" tool has control of input "
            "from this window.\nTo look at profiles in this window, you will need to close\nthe "
            "\"%s\" tool.",
            who, who);
        a.warned = true;
    }
}

// Canvas callbacks.
void make_pixmap() {
    App& a = app();
    Display* d = XtDisplay(a.canvas);
    if (a.pixmap != None) XFreePixmap(d, a.pixmap);
    a.pixmap =
        XCreatePixmap(d, XtWindow(a.canvas), unsigned(std::max(a.width, 1)),
                      unsigned(std::max(a.height, 1)), DefaultDepthOfScreen(XtScreen(a.canvas)));
}

// The first expose is where the canvas is known to have an X window, so the graphics context,
// colours, font, cursor and pixmap are made here. Later exposes just redraw.
void canvas_expose(Widget, XtPointer, XtPointer) {
    App& a = app();
    Display* d = XtDisplay(a.canvas);
    if (!a.gc) a.gc = XCreateGC(d, XtWindow(a.canvas), 0, nullptr);
    if (!a.colours_made) {
        a.colours_made = true;
        Pixel white = WhitePixelOfScreen(XtScreen(a.canvas));
        a.background = named("#202020", BlackPixelOfScreen(XtScreen(a.canvas)));
        a.black = named("black", BlackPixelOfScreen(XtScreen(a.canvas)));
        a.yellow = named("Yellow", white);
        const char* names[8] = {"white",   "Red",     "Green",   "Yellow",
                                "#6666ff", "#ff00ff", "#00ffff", "white"};
        for (int k = 0; k < 8; ++k) a.curve[k] = named(names[k], white);
        const char* fonts[4] = {IWGetConfig("CT_GRAPHICS_FONT"), IWGetConfig("LV_GRAPHICS_FONT"),
                                "screen13", "fixed"};
        // Tries the two configured fonts first and then the built-in names, passing over settings
        // that are null or empty; the first that loads wins.
        for (const char* f : fonts)
            if (f && *f && (a.font = XLoadQueryFont(d, f))) break;
        if (!a.font) {
            std::fputs("Unable to load X font\n", stderr);
            std::exit(-1);
        }
        a.line_height = a.font->ascent + a.font->descent;
        XSetFont(d, a.gc, a.font->fid);
        // A cross of double lines around a free centre.
        static unsigned char bits[19 * 3], mask[19 * 3];
        std::memset(bits, 0, sizeof bits);
        // Bitmap rows are padded to whole bytes, so 19 pixels take 3 bytes, lowest bit leftmost.
        // Pixel (10, 2) is therefore bit 2 of byte 7.
        auto set = [](unsigned char* b, int x, int y) { b[y * 3 + x / 8] |= 1u << (x % 8); };
        for (int k = 0; k < 19; ++k) {
            // Leaving out 7 to 11 keeps the middle clear around the hot spot at (9, 9), so the
            // pixel being picked stays visible.
            if (k >= 7 && k <= 11) continue;
            set(bits, 8, k), set(bits, 10, k), set(bits, k, 8), set(bits, k, 10);
        }
        // With the mask equal to the shape, only the red foreground pixels show and the white
        // background colour never appears.
        std::memcpy(mask, bits, sizeof mask);
        Window root = RootWindowOfScreen(XtScreen(a.canvas));
        Pixmap src = XCreateBitmapFromData(d, root, reinterpret_cast<char*>(bits), 19, 19);
        Pixmap msk = XCreateBitmapFromData(d, root, reinterpret_cast<char*>(mask), 19, 19);
        XColor fg, bg, exact;
        Colormap cmap = DefaultColormapOfScreen(XtScreen(a.canvas));
        XAllocNamedColor(d, cmap, "Red", &fg, &exact);
        XAllocNamedColor(d, cmap, "White", &bg, &exact);
        Cursor cursor = XCreatePixmapCursor(d, src, msk, &fg, &bg, 9, 9);
        XDefineCursor(d, XtWindow(a.canvas), cursor);
        // The server keeps what the cursor needs, so its source bitmaps can be freed right away.
        XFreePixmap(d, src);
        XFreePixmap(d, msk);
    }
    if (a.pixmap == None) make_pixmap();
    DrawProfiles(true);
}

// Records the new size even before the canvas is realized; the pixmap needs a window, so in that
// case it is left for the first expose.
void canvas_resize(Widget w, XtPointer, XtPointer) {
    App& a = app();
    Dimension width = 0, height = 0;
    XtVaGetValues(w, XmNwidth, &width, XmNheight, &height, nullptr);
    a.width = std::max<int>(width, 1);
    a.height = std::max<int>(height, 1);
    if (!XtIsRealized(w)) return;
    make_pixmap();
    DrawProfiles(true);
}

// Shows the intensity at the pointer's height as a dashed line with a number. Both go straight to
// the window and not to the pixmap, so the DrawProfiles call wipes the previous readout. An empty
// range is refused because ReadoutValue divides by it.
void canvas_input(Widget, XtPointer, XtPointer call) {
    App& a = app();
    auto* cb = static_cast<XmDrawingAreaCallbackStruct*>(call);
    if (!cb || !cb->event || a.profiles.empty() || !(a.maximum > a.minimum)) return;
    int x = 0, y = 0;
    if (cb->event->type == MotionNotify)
        x = cb->event->xmotion.x, y = cb->event->xmotion.y;
    else if (cb->event->type == ButtonPress || cb->event->type == ButtonRelease)
        x = cb->event->xbutton.x, y = cb->event->xbutton.y;
    else
        return;
    if (x < 0 || y < 0 || x >= a.width || y >= a.height) return;
    DrawProfiles(true);
    Display* d = XtDisplay(a.canvas);
    XSetForeground(d, a.gc, a.yellow);
    XSetLineAttributes(d, a.gc, 1, LineOnOffDash, CapButt, JoinMiter);
    XDrawLine(d, XtWindow(a.canvas), a.gc, 0, y, a.width, y);
    XSetLineAttributes(d, a.gc, 1, LineSolid, CapButt, JoinMiter);
    const double v = sliceplot::ReadoutValue(y, a.minimum, a.maximum, a.height);
    std::string text = sliceplot::ReadoutText(v, a.minimum, a.maximum);
    // Keeps the number on the canvas. At width 500 and line height 13, a pointer at x 490 would
    // put the text at 503, so it is held at 460; near the left edge it starts no further left than
    // 6.
    int tx = std::max(std::min(a.line_height + x, a.width - 40), a.line_height / 2);
    int ty = std::min(std::max(y + a.line_height / 2, a.line_height), a.height - a.line_height);
    XDrawString(d, XtWindow(a.canvas), a.gc, tx, ty, text.c_str(), int(text.size()));
}

// Options.
void scale_cb(void*) {
    App& a = app();
    IWSetConfigBoolean("CT_APROF_SCALE_AUTO", a.scale_choice == 0);
    IWSaveUserConfig();
    DrawProfiles(true);
}

void fwhm_cb(void*) {
    App& a = app();
    IWSetConfigBoolean("CT_APROF_FWHM", a.show_fwhm);
    IWSaveUserConfig();
    DrawProfiles(true);
}

// Kept profiles.
void refresh_saved() {
    App& a = app();
    a.saved_count = int(a.saved.size());
    WMUpdateField(a.count_field);
    if (a.saved.empty()) {
        WMDisableField(a.clear_button);
        WMDisableField(a.write_button);
    } else {
        WMEnableField(a.clear_button);
        WMEnableField(a.write_button);
    }
}

// Copies the profile on display into a self-contained record, so later drags do not alter it. It
// relies on the path and samples left by the last DrawProfiles and does nothing when there is no
// curve.
void SaveProfile(void*) {
    App& a = app();
    if (!a.defined || a.path.size() < 2 || a.profiles.empty()) return;
    SavedProfile r{};
    char name[256] = "";
    r.image_name = IWRtFilename(kStream, 0, name) == 1 && name[0] ? name : "unknown";
    std::time_t now = std::time(nullptr);
    char date[32];
    ctime_r(&now, date);
    // The text from ctime_r ends in a newline; taking 24 characters leaves it out.
    r.date.assign(date, 24);
    int z = 0, w = 0, t = 0, p = 0;
    IWRtDisSec_ZWTP(kStream, &z, &w, &t, &p);
    float s[3] = {}, e[3] = {};
    IWDataToLVPos(kStream, s, a.x0, a.y0, a.z0);
    IWDataToLVPos(kStream, e, a.x1, a.y1, a.z1);
    std::copy(s, s + 3, r.start);
    std::copy(e, e + 3, r.end);
    double length = 0, angle = 0;
    sliceplot::LineGeometry(s[0], s[1], e[0], e[1], length, angle);
    r.length = float(length);
    r.angle = float(angle);
    // Sections and time points are counted from zero internally and from one in the record.
    r.z_section = z + 1;
    r.time_point = t + 1;
    int zc = 0, wc = 0, tc = 0, pc = 0;
    IMRtZWTP2(kStream, &zc, &wc, &tc, &pc);
    double value = 0;
    // Time is looked up only when the image has at least two time points. A header value that
    // cannot be read is recorded as 0.
    r.time = tc >= 2 && IMRtExHdrValueZWTP(kStream, z, w, t, p, 1, &value) == 0 ? float(value) : 0;
    r.known_bias = IMRtExHdrValueZWTP(kStream, z, w, t, p, 14, &value) == 0 ? float(value) : 0;
    r.pixel_size = a.spacing_x;
    float waves[IM_MAX_WAVES] = {};
    int count = 0;
    IMRtWav(kStream, &count, waves);
    for (const Profile& pr : a.profiles) {
        r.wavelengths.push_back(int(waves[pr.wave]));
        r.channels.push_back(pr.samples);
    }
    // Adds one entry per path pixel to each coordinate list, in the same order as the channel
    // samples, because the export reads them by a common index.
    for (const PathPoint& q : a.path) {
        float m[3] = {};
        IWDataToLVPos(kStream, m, float(q.x), float(q.y), float(z));
        r.pixel_x.push_back(float(q.x));
        r.pixel_y.push_back(float(q.y));
        r.micron_x.push_back(m[0]);
        r.micron_y.push_back(m[1]);
    }
    r.peak_fwhm = a.show_fwhm ? float(a.last_fwhm) : 0.0f;
    a.saved.push_back(std::move(r));
    refresh_saved();
}

void ClearProfiles(void*) {
    app().saved.clear();
    refresh_saved();
}

// Asks for a file, exports the kept profiles and then forgets them. Cancelling, declining to
// overwrite or a failed write returns early with the profiles still in memory, so the user can try
// again.
void WriteProfilesFile(void*) {
    App& a = app();
    if (a.saved.empty()) {
        WMShowWarning("%s", "No profiles have been saved");
        return;
    }
    // Defaults come from the first kept profile's image. A database image starts in the verify
    // data directory, a file in its own folder: "/data/a/cell" gives "/data/a", and a name without
    // a slash gives the current directory.
    if (!a.export_known) {
        a.export_known = true;
        const std::string& image = a.saved[0].image_name;
        char name[512] = "";
        TalvanGenerateFileName(image.c_str(), "PRF", "slk", name);
        a.default_name = name;
        if (TalvanIsADatabaseURI(image.c_str())) {
            const char* dir = TalvanGetVerifyDataDirectory();
            a.start_folder = dir ? dir : "";
        } else {
            size_t slash = image.rfind('/');
            a.start_folder = slash == std::string::npos ? "." : image.substr(0, slash);
        }
    }
    WMSetGetFileSrc("QEN_DEF_DIR:", "SYLK_EXT:");
    WMSetCenterOnScreen(1);
    char path[256] = "";
    if (WMInlineFileChooser("Save as SYLK Spreadsheet", a.start_folder.c_str(), "*.slk", 255, 0,
                            a.default_name.c_str(), path, 0, 0, 0) != 1 ||
        !path[0])
        return;
    struct stat st;
    if (stat(path, &st) == 0 &&
        !WMConfirm("%s", "File already exists.\nDo you want to Overwrite it?"))
        return;
    std::string error;
    if (!sliceplot::ExportProfiles(path, a.saved, a.show_fwhm, &error)) {
        WMShowWarning("Couldn't write the file %s:\n%s", path, error.c_str());
        return;
    }
    vSetStatusText("File %s saved.", path);
    ClearProfiles(nullptr);
}

void done_cb(void*) {
    done_and_exit();
}

// Holds -1 until main registers quit_signal_proc. The handler itself just reports this identifier;
// the cleanup, with its X calls, is left to quit_signal_proc.
int quit_signal = -1;
void on_quit_signal(int) {
    WMNoticeSignal(quit_signal);
}
void quit_signal_proc(void*) {
    done_and_exit();
}

// A drawing area of the form's layout made a gauge.
Widget gauge(int vertical, int width, int height) {
    Arg args[3];
    XtSetArg(args[0], XmNwidth, width);
    XtSetArg(args[1], XmNheight, height);
    XtSetArg(args[2], XmNresizePolicy, XmRESIZE_NONE);
    Widget w = WMAddCustom("tick_gauge", xmDrawingAreaWidgetClass, args, 3);
    XrtAdoptLinearGauge(w, vertical);
    XrtGaugeSetTickColor(w, "black");
    XrtGaugeSetScale(w, 0, 0);
    return w;
}

void build_window() {
    App& a = app();
    WMSetShellResize(1);
    Widget form = WMInitMainWindow("Arbitrary Line Profile");
    Widget shell = form;
    while (shell && !XtIsShell(shell)) shell = XtParent(shell);
    a.shell = shell;
    XtVaSetValues(shell, XmNtitle, "Arbitrary Line Profile", nullptr);

    WMAddInfoButton("Intensity Scaling", nullptr);
    static char* scale_labels[] = {S("Autoscale"), S("Constant Min/Max"), S("Intensity Scaling")};
    // The two choices match scale_choice values 0 and 1, and main loads the stored setting before
    // the menu is built.
    Widget scaling = WMAddOptionMenu(scale_labels, 2, &a.scale_choice, scale_cb, nullptr, 0, 0);
    WMAddToggleButton("Show Peak FWHM", &a.show_fwhm, fwhm_cb, nullptr, 0, 0);
    WMAddToolTip("%s", "Show the Full-Width Half-Max of the\nlargest peak in the view (microns)");
    // The next row goes below the option menu, the row's tallest widget.
    if (scaling) xstart = scaling;
    WMNewRow();

    a.vgauge = gauge(1, 60, a.height);
    XrtGaugeSetTickExtents(a.vgauge, 0.4, 1, 0.85);
    a.canvas = WMAddDrawingArea(a.width, a.height);
    XtVaSetValues(a.canvas, XmNresizePolicy, XmRESIZE_ANY, nullptr);
    XtAddCallback(a.canvas, XmNexposeCallback, canvas_expose, nullptr);
    XtAddCallback(a.canvas, XmNinputCallback, canvas_input, nullptr);
    XtAddCallback(a.canvas, XmNresizeCallback, canvas_resize, nullptr);
    // Sends button motion to the input callback as well, so the readout follows a held button. Key
    // events also arrive there, but canvas_input ignores them.
    XtOverrideTranslations(a.canvas, XtParseTranslationTable("<BtnMotion>: DrawingAreaInput()\n"
                                                             "<BtnDown>: DrawingAreaInput()\n"
                                                             "<BtnUp>: DrawingAreaInput()\n"
                                                             "<KeyDown>: DrawingAreaInput()\n"
                                                             "<KeyUp>: DrawingAreaInput()"));
    WMNewRow();
    // Shifts the horizontal gauge by the vertical gauge's width of 60, so that it lines up with
    // the canvas above; the offset is then reset for the rows that follow.
    WMSetOffset(60, 0, 0, 0);
    a.hgauge = gauge(0, a.width, 24);
    WMSetOffset(0, 0, 0, 0);
    XrtGaugeSetTickExtents(a.hgauge, 1.5, 0, 0.8);
    WMNewRow();

    if (WMStartMainWindowMessageAreaForm(XtParent(form))) {
        a.status_field = WMAddText(a.status, 50, 0);
        vSetStatusTextField(&a.status_field, a.status, int(sizeof a.status));
        WMNewRow();
        WMAddDoneButton("Done", done_cb, nullptr, 0, 0);
        WMAddToolTip("%s", "Close this tool");
        WMAddFuncButton("Save", SaveProfile, nullptr, 0, 0);
        WMAddToolTip("%s", "Save the current profile data in memory");
        WMAddInfoButton("Saved:", nullptr);
        a.count_field = WMAddIntField(&a.saved_count, 1, 4, 6, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, 0, 0);
        XtVaSetValues(a.count_field, XmNeditable, False, nullptr);
        a.clear_button = WMAddFuncButton("Clear", ClearProfiles, nullptr, 0, 0);
        WMAddToolTip("%s", "Forget saved profiles");
        a.write_button = WMAddFuncButton("Write To File...", WriteProfilesFile, nullptr, 0, 0);
        WMAddToolTip("%s", "Write saved profiles to\na spreadsheet-compatible file");
        WMAddHelpButton("SlicePlot");
        WMEndMainWindowMessageAreaForm();
    }
    WMDisableField(a.clear_button);
    WMDisableField(a.write_button);
}

}  // namespace

// Start-up runs in a fixed order: attach, check the argument, load settings, build the window,
// take the lock, read the image geometry and only then register handlers. The handlers use the
// image size for bounds and the widgets for drawing.
int main(int argc, char** argv) {
    try {
        App& a = app();
        if (IWAttach() != 1) {
            std::fprintf(stderr, "Celestor must be running to start SlicePlot.\n");
            return -1;
        }
        char* end = nullptr;
        errno = 0;
        const long number = argc == 2 ? std::strtol(argv[1], &end, 10) : 0;
        // A number past an int is no window, not the window of its low bits.
        if (argc != 2 || end == argv[1] || *end || errno == ERANGE || number < INT_MIN ||
            number > INT_MAX) {
            // The toolkit is not yet initialised at this point, so it has to be started before a
            // dialog can appear.
            if (WMInit("SlicePlot")) WMConfirmError("Usage: %s window_number", argv[0]);
            return -1;
        }
        a.window = int(number);
        int flag = 0;
        a.show_fwhm = IWGetConfigBoolean("CT_APROF_FWHM", &flag) == 1 && flag;
        // A missing setting means autoscale; only a stored false selects the constant scale.
        a.scale_choice = IWGetConfigBoolean("CT_APROF_SCALE_AUTO", &flag) == 1 && !flag ? 1 : 0;
        if (IWAttachWin(kStream, a.window, "ro") != 1) {
            if (WMInit("SlicePlot")) WMConfirmError("Couldn't attach to window %d", a.window);
            return -1;
        }
        build_window();
        request_lock();
        // request_lock has already told the user who holds the window, so there is nothing more to
        // report.
        if (!a.lock) return -1;
        float spacing[3] = {1, 1, 1};
        IMRtDel(kStream, spacing);
        a.spacing_x = spacing[0];
        IMRtXY(kStream, &a.nx, &a.ny);
        IMAlCon(kStream, 1);
        WMEnableIMWINEvent();
        WMProcDisplayChange(kStream, ProcDisChange, nullptr);
        WMAddEventHandler(kStream, ButtonPressMask, StartLine, nullptr);
        WMAddEventHandler(kStream, EnterWindowMask, EnterWindow, nullptr);
        TalvanPositionNextToImage(a.window, a.shell);
        WMDisplay();
        // The identifier must be in place before on_quit_signal is registered, because that
        // handler passes it on.
        quit_signal = WMAddSignal(quit_signal_proc, nullptr);
        CTRunRegisterPgm("Arbitrary Profile", nullptr, on_quit_signal);
        WMAttachToImageWindow(a.shell, a.window);
        vSetStatusText("%s", "Define a line segment in the image window");
        WMAppMainLoop();
    } catch (...) {
        std::fprintf(stderr, "SlicePlot: unexpected failure\n");
        return 1;
    }
    return 0;
}
