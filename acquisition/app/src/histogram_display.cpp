// The main window's histogram with its threshold bars, the scale fields,
// the photosensor indicator, the camera and lens row's refresh, the pixel
// size label and the bin choice.

#include <X11/Xlib.h>
#include <Xm/DrawingA.h>
#include <Xm/Xm.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "camera/acq_commands.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "app/main_window.h"
#include "camera/run_support.h"
#include "formkit/formkit.h"
#include "histogram_bars.hpp"
#include "main_window_internal.hpp"

// Keeps the last image's histogram in an off-screen pixmap, copies it to the drawing area and
// draws the two threshold bars straight onto the window. The pixmap never holds the bars, so a
// copy wipes them and has to be followed by drawing them again. Dragging a bar writes the display
// scale into the shared program record, and the bars take their places from that record. The
// graphics context and colours made with the histogram area also serve the photosensor indicator,
// so the area has to be built first. The remaining functions bring the lens and camera row up to
// date.
static_assert(sizeof(HistPoint) == sizeof(XPoint), "the polygon is drawn as X points");

namespace {

using k3d::main_window;

constexpr int kHistogramBins = 420;

enum Colour { blue, red, yellow, white, green, black, cyan, pink, colour_count };

struct Histogram {
    Widget area = nullptr;
    Pixmap pixmap = 0;
    GC gc = nullptr;
    unsigned long colours[colour_count] = {};
    // Chosen on button down and kept through the motion, so the grip does not change bars when the
    // pointer nears the other one.
    k3d::hist::Bar dragging = k3d::hist::Bar::high;
    Pixel indicator_background = 0;
    // A separate flag, because 0 can be a real pixel value and so cannot mean "not read yet".
    bool indicator_background_read = false;
};
Histogram graph;

void allocate_colours(Widget w) {
    static const char* const names[colour_count] = {"#747fc7", "#e44444", "#cec38c", "white",
                                                    "#44e444", "black",   "#00ffff", "#ffc8cb"};
    Display* d = XtDisplay(w);
    Colormap map = DefaultColormapOfScreen(XtScreen(w));
    for (int i = 0; i < colour_count; i++) {
        XColor shown{}, exact{};
        // A colour the server cannot allocate falls back to the screen's black or white, so each
        // entry holds a usable pixel.
        graph.colours[i] =
            XAllocNamedColor(d, map, names[i], &shown, &exact)
                ? shown.pixel
                : (i == black ? BlackPixelOfScreen(XtScreen(w)) : WhitePixelOfScreen(XtScreen(w)));
    }
}

k3d::hist::Geometry geometry() {
    k3d::hist::Geometry g;
    g.width = giHistWidth;
    g.min_bin = gfMinHistBin;
    g.max_bin = gfMaxHistBin;
    return g;
}

float display_min() {
    return ccdstruct ? ccdstruct->gfDispSclMin : 0.0f;
}
float display_max() {
    return ccdstruct ? ccdstruct->gfDispSclMax : 65535.0f;
}

// The pixmap exists only after the first exposure; until then callers may update their numbers but
// must not draw.
bool drawable() {
    return graph.area && XtIsRealized(graph.area) && graph.pixmap && graph.gc;
}

void copy_pixmap() {
    XCopyArea(XtDisplay(graph.area), graph.pixmap, XtWindow(graph.area), graph.gc, 0, 0,
              unsigned(giHistWidth), unsigned(giHistHeight), 0, 0);
}

void expose_cb(Widget w, XtPointer, XtPointer) {
    if (!graph.gc) return;
    Display* d = XtDisplay(w);
    // Made at the first exposure because the pixmap needs the widget's window, which exists only
    // once the widget is realized.
    if (!graph.pixmap) {
        int depth = 0;
        XtVaGetValues(w, XmNdepth, &depth, nullptr);
        if (verbose && *verbose)
            std::printf("Making histogram pixmap of w/h/d: %d %d %d\n", giHistWidth, giHistHeight,
                        depth);
        graph.pixmap = XCreatePixmap(d, XtWindow(w), unsigned(giHistWidth), unsigned(giHistHeight),
                                     unsigned(depth));
        XSetForeground(d, graph.gc, graph.colours[black]);
        XFillRectangle(d, graph.pixmap, graph.gc, 0, 0, unsigned(giHistWidth),
                       unsigned(giHistHeight));
        // The still empty curve: a flat line along the bottom.
        XPoint flat[7];
        // At width 300 the seven x values are 10, 56, 103, 150, 196, 243 and 290, all on the
        // bottom row.
        for (int i = 0; i < 7; i++)
            flat[i] = {short(10 + i * (giHistWidth - 20) / 6), short(giHistHeight - 1)};
        XSetForeground(d, graph.gc, graph.colours[yellow]);
        XFillPolygon(d, graph.pixmap, graph.gc, flat, 7, Complex, CoordModeOrigin);
    }
    copy_pixmap();
    vDrawHistThresholdBars();
    XFlush(d);
}

// The "paint" action: button 1 down, motion and up on the histogram.
void paint_action(Widget, XEvent* event, String* params, Cardinal* count) {
    if (!giHistogram || !*giHistogram || !event || !params || !count || *count < 1) return;
    const std::string what = params[0];
    // Releasing the button changes nothing, since the last down or motion event has already set
    // the scale.
    if (what == "up" || !ccdstruct) return;
    int x = 0;
    if (event->type == ButtonPress || event->type == ButtonRelease)
        x = event->xbutton.x;
    else if (event->type == MotionNotify)
        x = event->xmotion.x;
    const k3d::hist::Geometry g = geometry();
    if (what == "down")
        graph.dragging = k3d::hist::nearer_bar(x, k3d::hist::low_bar_x(g, display_min()),
                                               k3d::hist::high_bar_x(g, display_max()));
    // Edits the record's minimum or maximum in place; a refused move leaves both as they were, so
    // nothing needs redrawing.
    if (!k3d::hist::drag(g, graph.dragging, x, ccdstruct->gfDispSclMin, ccdstruct->gfDispSclMax))
        return;
    // The copy erases the bars at their old places before they are drawn at the new ones; without
    // it each motion would leave a line behind.
    if (drawable()) copy_pixmap();
    iChangeDisplayScale(1);
    vDrawHistThresholdBars();
    if (graph.area) XFlush(XtDisplay(graph.area));
    WMUpdateGroup(16);
}

}  // namespace

void calculate_histogram_command(void*) {
    iCalculateImageHistogram();
}

void update_lens_cam_command(void* args) {
    iUpdateLensCamGui(args);
}

extern "C" {

int giHistWidth = 300;
int giHistHeight = 80;
int giLoHistThresh = 5;
int giHiHistThresh = 295;

}  // extern "C"

namespace k3d {

Widget build_histogram_area() {
    Widget area = WMAddDrawingArea(300, 80);
    if (!area) return nullptr;
    graph.area = area;
    Dimension w = 0, h = 0;
    XtVaGetValues(area, XmNwidth, &w, XmNheight, &h, nullptr);
    // The size the widget really got replaces the requested one, and the pixmap, polygon and bars
    // are all measured by it.
    giHistWidth = w;
    giHistHeight = h;
    allocate_colours(area);
    // Copies come from a pixmap, so they need no exposure events back.
    XGCValues values{};
    values.graphics_exposures = False;
    // Created on the root window because the area need not have a window of its own yet; such a
    // context fits drawables of the root's depth.
    graph.gc = XCreateGC(XtDisplay(area), RootWindowOfScreen(XtScreen(area)), GCGraphicsExposures,
                         &values);
    static XtActionsRec actions[] = {{const_cast<char*>("paint"), paint_action}};
    XtAppAddActions(XtWidgetToApplicationContext(area), actions, 1);
    // Overriding replaces the widget's own button 1 bindings, so the ManagerGadget actions are
    // named again to keep gadgets in the area working.
    XtOverrideTranslations(
        area, XtParseTranslationTable("<Btn1Down>: paint(down) ManagerGadgetArm()\n"
                                      "<Btn1Up>: paint(up) ManagerGadgetActivate()\n"
                                      "<Btn1Motion>: paint(motion) ManagerGadgetButtonMotion()"));
    XtAddCallback(area, XmNexposeCallback, expose_cb, nullptr);
    return area;
}

}  // namespace k3d

extern "C" {

// Stores both positions even when nothing can be drawn yet. With width 300, bins 0 to 1400 and a
// scale of 350 to 1400, the low bar stands at 280 * 350 / 1400 + 10 = 80; the high one, not below
// the last bin, stands at 295.
void vDrawHistThresholdBars(void) {
    const k3d::hist::Geometry g = geometry();
    giLoHistThresh = k3d::hist::low_bar_x(g, display_min());
    giHiHistThresh = k3d::hist::high_bar_x(g, display_max());
    if (!drawable()) return;
    Display* d = XtDisplay(graph.area);
    XSetForeground(d, graph.gc, graph.colours[blue]);
    for (int x : {giLoHistThresh, giHiHistThresh})
        XDrawLine(d, XtWindow(graph.area), graph.gc, x, 0, x, giHistHeight - 1);
}

int iCalculateImageHistogram(void) {
    // Set before the checks, so the command also counts as done when there is no image or no
    // window to draw in.
    if (cmd_status) *cmd_status = 1;
    CCDStruct* r = ccdstruct;
    if (!r || !r->gwLastPic) return 0;
    vBuildHistogramPolygon(r->gwLastPic, r->nx, r->ny, kHistogramBins, giHistWidth, giHistHeight,
                           int(gfMinHistBin), int(gfMaxHistBin));
    if (!drawable()) return 0;
    Display* d = XtDisplay(graph.area);
    XSetForeground(d, graph.gc, graph.colours[black]);
    XFillRectangle(d, graph.pixmap, graph.gc, 0, 0, unsigned(giHistWidth), unsigned(giHistHeight));
    // With no points the area stays black apart from the bars.
    if (giHistGraphPoints > 0) {
        XSetForeground(d, graph.gc, graph.colours[yellow]);
        // The points are passed by cast, not converted, which relies on the size check at the top.
        XFillPolygon(d, graph.pixmap, graph.gc, reinterpret_cast<XPoint*>(gxpHistGraph),
                     giHistGraphPoints, Complex, CoordModeOrigin);
    }
    copy_pixmap();
    vDrawHistThresholdBars();
    XFlush(d);
    return 0;
}

void setscale_cb(void) {
    k3d::dispatch_quietly("CALCULATEIMGHIST");
    iChangeDisplayScale(1);
}

void vSetPixelSizeLabel(float microns) {
    Widget label = main_window().pixel_label;
    if (!label) return;
    // Each frame refreshes the row: the label is set again only when its
    // text changes, which spares the widget's relayout.
    static Widget shown_on = nullptr;
    // The widget is remembered along with the text, so a newly made label is filled even when the
    // value is unchanged.
    static char shown[32] = "";
    char text[32];
    // Character 181 is the Latin-1 micro sign; 0.1075 gives "0.1075", a space, that sign and "m".
    std::snprintf(text, sizeof text, "%6.4f %cm", double(microns), 181);
    if (label == shown_on && std::strcmp(text, shown) == 0) return;
    WMChangeText(label, "%s", text);
    shown_on = label;
    std::snprintf(shown, sizeof shown, "%s", text);
    XFlush(XtDisplay(label));
}

int iUpdateLensCamGui(void*) {
    k3d::MainWindow& mw = main_window();
    CCDStruct* r = ccdstruct;
    if (!r) return 0;
    // An index outside the lens list or a missing name gives an empty text; longer names are cut
    // to 19 characters.
    std::snprintf(mw.lens_text, sizeof mw.lens_text, "%.19s",
                  r->gcLensNames && r->giActiveLens >= 0 && r->giActiveLens < r->giNumLenses &&
                          r->gcLensNames[r->giActiveLens]
                      ? r->gcLensNames[r->giActiveLens]
                      : "");
    // The margin above 1 keeps a factor of 1.0 with a small rounding error from showing as
    // auxiliary magnification.
    mw.aux_mag = r->gfScopeMag > 1.005f;
    // atoi stops at the "x", so "2x2" compares as 2 and the combo is touched only when the factor
    // has changed.
    if (std::atoi(mw.bin_text) != r->giActiveBinning) {
        std::snprintf(mw.bin_text, sizeof mw.bin_text, "%dx%d", r->giActiveBinning,
                      r->giActiveBinning);
        if (mw.bin_combo) WMUpdateField(mw.bin_combo);
    }
    std::snprintf(mw.size_text, sizeof mw.size_text, "%dx%d", r->nx, r->ny);
    mw.calibrate = r->usecorf;
    vSetPixelSizeLabel(fGetPixelSizeUm());
    WMUpdateGroup(8);
    return 0;
}

void vSelectBin_cb(int index) {
    // A negative index selects nothing; index 0 is factor 1, index 1 is factor 2.
    if (index < 0) return;
    iSetBinning(index + 1, 1);
}

void vDrawPhotosensorIndicator(void) {
    Widget w = main_window().indicator;
    if (!w || !graph.gc || !XtIsRealized(w) || !ccdstruct) return;
    Display* d = XtDisplay(w);
    if (!graph.indicator_background_read) {
        // The parent's background is read once and kept, so a later change of that colour is not
        // picked up here.
        XtVaGetValues(XtParent(w), XmNbackground, &graph.indicator_background, nullptr);
        graph.indicator_background_read = true;
    }
    Dimension width = 0, height = 0;
    XtVaGetValues(w, XmNwidth, &width, XmNheight, &height, nullptr);
    XSetForeground(d, graph.gc, graph.indicator_background);
    XFillRectangle(d, XtWindow(w), graph.gc, 0, 0, width, height);
    // A reading of exactly 1.0 still counts as none and shows red; 1.2 shows green.
    XSetForeground(d, graph.gc,
                   graph.colours[ccdstruct->gfPhotoSensorValue < 1.0001f ? red : green]);
    // Seven pixels either side of the middle one make 15: in a width of 31 the square covers x 8
    // to 22.
    XFillRectangle(d, XtWindow(w), graph.gc, width / 2 - 7, height / 2 - 7, 15, 15);
    XFlush(d);
}

}  // extern "C"
