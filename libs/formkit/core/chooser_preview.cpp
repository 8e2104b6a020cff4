// The chooser's preview: the central part of one section of an image file,
// binned into 140 x 140 pixels and scaled by its stored scale record or its
// wavelength statistics; button 1 drags the brightness, buttons 2 and 3 (and
// the wheel) step through the sections.
#include "core/chooser_preview.hpp"

#include <Xm/DrawingA.h>
#include <Xm/Frame.h>
#include <Xm/Label.h>
#include <Xm/RowColumn.h>
#include <Xm/Xm.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/chooser_model.hpp"
#include "core/file_chooser.hpp"
#include "formkit/formkit.h"
#include "formkit/notes.h"
#include "imwin/imfile.h"
#include "imwin/window_pixels.h"

namespace formkit::chooser {
namespace {

// load_picture and show_preview both use this one stream number, so each has to close it before
// the other opens it.
constexpr int kStream = 44;
constexpr int kFloatMode = 2, kComplexFloatMode = 4;
constexpr unsigned char kBackground = 51;  // grey 0.2

void set_text(Widget w, const std::string& text) {
    // Lets callers pass the labels of a chooser that has no preview panel.
    if (!w) return;
    XmString s = XmStringCreateLocalized(const_cast<char*>(text.c_str()));
    XtVaSetValues(w, XmNlabelString, s, nullptr);
    XmStringFree(s);
}

// Makes a caption with a value label after it and returns the value label, whose text the caller
// later changes with set_text. The dashes stand for "nothing to show", as in clear_preview.
Widget value_label(Widget parent, const char* caption, const char* tip) {
    XmString s = XmStringCreateLocalized(const_cast<char*>(caption));
    Widget l = XtVaCreateManagedWidget("caption", xmLabelWidgetClass, parent, XmNlabelString, s,
                                       XmNalignment, XmALIGNMENT_BEGINNING, nullptr);
    XmStringFree(s);
    if (tip) WMAddToolTipToWidget(l, "%s", tip);
    s = XmStringCreateLocalized(const_cast<char*>("-----"));
    Widget v = XtVaCreateManagedWidget("value", xmLabelWidgetClass, parent, XmNlabelString, s,
                                       XmNalignment, XmALIGNMENT_BEGINNING, nullptr);
    XmStringFree(s);
    return v;
}

// Reads and scales the shown section into the preview's picture; false on a
// read error.
bool load_picture(Preview& p) {
    if (IMOpen(kStream, p.path.c_str(), "ro") != 0) return false;
    IMAlCon(kStream, 1);
    int nx = 0, ny = 0, nz = 1, nw = 1, nt = 1, np = 1, mode = 0;
    IMRtXY(kStream, &nx, &ny);
    IMRtZWTP(kStream, &nz, &nw, &nt, &np, nullptr);
    IMRtMode(kStream, &mode);
    // Both sizes must be at least 1, since preview_geometry and the binning divide by sizes
    // derived from them.
    if (nx < 1 || ny < 1) {
        IMClose(kStream);
        return false;
    }
    // Kept in the preview because step uses them as its limits; they are at least 1, so the clamps
    // there have a valid range.
    p.nz = std::max(nz, 1);
    p.nt = std::max(nt, 1);
    PreviewGeometry g = preview_geometry(nx, ny);
    // At most three wavelengths are shown; further ones are ignored.
    int waves = std::clamp(nw, 1, 3);
    // Each entry is a set of bits: 1 for red, 2 for green and 4 for blue. A value of 3 would write
    // both red and green, showing the wavelength in yellow.
    int colours[5] = {1, 2, 4, 0, 0};
    if (waves > 1) IWGetWaveColors(kStream, colours);
    unsigned char record[WM_SCALE_RECORD_SIZE];
    bool have_record = false;
    if (WMOpenSclFile() == 1) {
        have_record = WMGetSclRec(p.path.c_str(), record) == 1;
        WMCloseSclFile();
    }
    p.width = g.out_width;
    p.height = g.out_height;
    // Starts from black, so a channel that no wavelength writes stays dark.
    p.rgb.assign(size_t(g.out_width) * g.out_height * 3, 0);
    std::vector<float> section(size_t(g.width) * g.height), binned;
    for (int w = 0; w < waves; w++) {
        if (IMPosnZWTP(kStream, std::clamp(p.z, 0, p.nz - 1), w, std::clamp(p.t, 0, p.nt - 1), 0) !=
                0 ||
            IMRdPas(kStream, section.data(), g.width, g.height, g.x0, g.x0 + g.width - 1, g.y0,
                    g.y0 + g.height - 1) != 0) {
            // Every way out closes the stream, or the next open of the same number would find it
            // in use.
            IMClose(kStream);
            return false;
        }
        bin_section(section.data(), g, binned);
        Scaling s;
        if (have_record) {
            // Copied bytewise because the record is a plain byte array with no alignment for
            // floats. Each wavelength takes a step of 16 bytes: for w = 1 the three values are
            // read at 236, 240 and 244.
            std::memcpy(&s.minimum, record + 220 + 16 * w, 4);
            std::memcpy(&s.maximum, record + 224 + 16 * w, 4);
            std::memcpy(&s.gamma, record + 228 + 16 * w, 4);
            // Works on the maximum, so for a positive maximum a larger brightness value makes the
            // picture darker.
            s.maximum *= p.brightness;
        } else {
            float minimum = 0, maximum = 0, mean = 0;
            IMRtWavMMM(kStream, w, &minimum, &maximum, &mean);
            if ((mode == kFloatMode || mode == kComplexFloatMode) &&
                std::fabs(maximum - minimum - 1) < 0.00001f) {
                // Float data whose statistics span just 1 get a fixed scale instead of their own:
                // values of 0.1 and above turn white, and the gamma of 0.3 lifts the faint ones.
                s = Scaling{0, 0.1f, 0.3f};
            } else {
                s.minimum = minimum;
                // Lets the top fifth of the range saturate: with statistics of 100 to 1100 and
                // brightness 1, the maximum becomes 900.
                s.maximum = p.brightness * (maximum - 0.2f * (maximum - minimum));
            }
        }
        for (size_t i = 0; i < binned.size(); i++) {
            unsigned char v = scale_value(binned[i], s);
            // A single wavelength is drawn in grey, whatever its colour would be.
            if (waves == 1) {
                p.rgb[3 * i] = p.rgb[3 * i + 1] = p.rgb[3 * i + 2] = v;
                continue;
            }
            // A channel is overwritten, not added to: if two wavelengths share a colour bit, the
            // later one is seen.
            if (colours[w] & 1) p.rgb[3 * i] = v;
            if (colours[w] & 2) p.rgb[3 * i + 1] = v;
            if (colours[w] & 4) p.rgb[3 * i + 2] = v;
        }
    }
    IMClose(kStream);
    return true;
}

// Draws the picture centred (scaled up to fill when smaller), rows bottom
// first, on the grey background.
void draw(Preview& p) {
    // Before the area is realized there is no window to draw in; the picture stays in p.rgb and
    // the Expose event draws it.
    if (!p.area || !XtIsRealized(p.area)) return;
    Display* d = XtDisplay(p.area);
    Window win = XtWindow(p.area);
    int screen = DefaultScreen(d);
    Visual* visual = DefaultVisual(d, screen);
    XImage* image = XCreateImage(d, visual, unsigned(DefaultDepth(d, screen)), ZPixmap, 0, nullptr,
                                 kPreviewSide, kPreviewSide, 32, 0);
    if (!image) return;
    // Allocated with malloc because XDestroyImage frees the data along with the image. The line
    // length was worked out by XCreateImage, which was given 0 for it.
    image->data = static_cast<char*>(std::malloc(size_t(image->bytes_per_line) * kPreviewSide));
    // Counts the zero bits below a colour mask: 0xFF00 gives 8, so green is moved up by 8 bits.
    auto shift = [](unsigned long mask) {
        int s = 0;
        while (mask && !(mask & 1)) mask >>= 1, s++;
        return s;
    };
    int rs = shift(visual->red_mask), gs = shift(visual->green_mask), bs = shift(visual->blue_mask);
    auto pixel = [&](unsigned r, unsigned g, unsigned b) {
        return (unsigned long)r << rs | (unsigned long)g << gs | (unsigned long)b << bs;
    };
    // Stays at 1 or above, so pictures are enlarged but not reduced. A 70 x 35 picture gets zoom 2
    // and is shown as 140 x 70, with left 0 and top 35.
    double zoom = 1;
    if (p.width > 0 && p.height > 0)
        zoom = std::max(1.0, double(kPreviewSide) / std::max(p.width, p.height));
    int shown_w = int(p.width * zoom), shown_h = int(p.height * zoom);
    int left = (kPreviewSide - shown_w) / 2, top = (kPreviewSide - shown_h) / 2;
    for (int y = 0; y < kPreviewSide; y++) {
        for (int x = 0; x < kPreviewSide; x++) {
            // The row is counted from the end because the picture's row 0 belongs at the bottom.
            // In the 70 x 35 example, y = 35 reads row 34 and y = 104 reads row 0.
            int sx = int((x - left) / zoom), sy = p.height - 1 - int((y - top) / zoom);
            // Testing sx and sy alone would not do: the conversion to int rounds towards 0, so a
            // point just left of the picture would also give column 0. A picture larger than the
            // area has negative margins and shows its central part.
            bool inside = !p.rgb.empty() && x >= left && x < left + shown_w && y >= top &&
                          y < top + shown_h && sx >= 0 && sx < p.width && sy >= 0 && sy < p.height;
            if (!inside) {
                XPutPixel(image, x, y, pixel(kBackground, kBackground, kBackground));
                continue;
            }
            const unsigned char* c = &p.rgb[(size_t(sy) * p.width + sx) * 3];
            XPutPixel(image, x, y, pixel(c[0], c[1], c[2]));
        }
    }
    GC gc = XCreateGC(d, win, 0, nullptr);
    XPutImage(d, win, gc, image, 0, 0, 0, 0, kPreviewSide, kPreviewSide);
    XFreeGC(d, gc);
    XDestroyImage(image);
    // Sends the drawing to the server at once instead of waiting for the event loop.
    XFlush(d);
}

void redraw_section(Chooser* c) {
    Preview& p = c->preview;
    // A loader replaces reading from a file. Nothing is drawn here in that case, so the loader has
    // to see to the picture itself, as through show_picture.
    if (p.loader) {
        p.loader(p);
        return;
    }
    if (p.path.empty()) return;
    if (!load_picture(p)) {
        set_text(p.info, "Error");
        // Without pixels draw fills the area with the background, so the previous section does not
        // stay beside the "Error" text.
        p.rgb.clear();
    }
    draw(p);
}

// Steps through time when there are at least two time points, otherwise through Z. It stops at
// either end instead of wrapping round.
void step(Chooser* c, int direction) {
    Preview& p = c->preview;
    if (p.nt < 2)
        p.z = std::clamp(p.z + direction, 0, p.nz - 1);
    else
        p.t = std::clamp(p.t + direction, 0, p.nt - 1);
    redraw_section(c);
}

void repeat_step(XtPointer client, XtIntervalId*) {
    auto* c = static_cast<Chooser*>(client);
    Preview& p = c->preview;
    // An Xt timeout fires once, so its identifier is spent by now. Clearing it first keeps a later
    // release from removing a timer that no longer exists.
    p.repeat = 0;
    if (!p.held_button) return;
    step(c, p.held_button == Button2 ? -1 : 1);
    // Set again after the section has been drawn, so slow reading lengthens the interval and does
    // not pile up steps.
    p.repeat = XtAppAddTimeOut(XtWidgetToApplicationContext(p.area), 50, repeat_step, c);
}

void area_event(Widget, XtPointer client, XEvent* event, Boolean*) {
    auto* c = static_cast<Chooser*>(client);
    Preview& p = c->preview;
    switch (event->type) {
        case Expose:
            // One exposure may arrive as several events; count is 0 in the last of them, so the
            // picture is drawn once.
            if (event->xexpose.count == 0) draw(p);
            break;
        case ButtonPress: {
            unsigned b = event->xbutton.button;
            if (b == Button1) {
                p.last_y = event->xbutton.y;
            } else if (b == Button4 || b == Button5) {
                step(c, b == Button4 ? -1 : 1);
            } else if (b == Button2 || b == Button3) {
                // The first step is taken at once, the next after 200 ms and the following ones 50
                // ms apart, so a short click moves by a single section.
                p.held_button = int(b);
                step(c, b == Button2 ? -1 : 1);
                // Pressing the second of these buttons while the first is held would otherwise
                // leave two timers running.
                if (p.repeat) XtRemoveTimeOut(p.repeat);
                p.repeat =
                    XtAppAddTimeOut(XtWidgetToApplicationContext(p.area), 200, repeat_step, c);
            }
            break;
        }
        // The release of any button, not just the held one, ends the repetition.
        case ButtonRelease:
            p.held_button = 0;
            if (p.repeat) XtRemoveTimeOut(p.repeat);
            p.repeat = 0;
            break;
        case MotionNotify: {
            int dy = event->xmotion.y - p.last_y;
            if (dy == 0) break;
            // Window y grows downwards, so moving up by 2 gives dy = -2 and multiplies by 1.21.
            // Because the factor is a power, moving back by the same distance restores the value.
            // Each change reads and scales the section again.
            p.brightness *= float(std::pow(1.1, -dy));
            p.last_y = event->xmotion.y;
            redraw_section(c);
            break;
        }
        default:
            break;
    }
}

}  // namespace

// Until this has run p.area is null, which is how the other functions tell that a chooser has no
// preview. The chooser is handed to the event handler as a pointer, so it must live as long as the
// area.
void build_preview_panel(Chooser* c, Widget parent, bool database) {
    Widget frame = XtVaCreateManagedWidget("preview_frame", xmFrameWidgetClass, parent, nullptr);
    Widget col = XtVaCreateManagedWidget("preview", xmRowColumnWidgetClass, frame, XmNorientation,
                                         XmVERTICAL, nullptr);
    XmString s = XmStringCreateLocalized(const_cast<char*>("Preview:"));
    Widget title =
        XtVaCreateManagedWidget("caption", xmLabelWidgetClass, col, XmNlabelString, s, nullptr);
    XmStringFree(s);
    WMAddToolTipToWidget(title, "%s",
                         "Preview of Celestor image\n\nLeft mouse button scales,\nmiddle and right "
                         "mouse\nbuttons animate");
    Preview& p = c->preview;
    p.area = XtVaCreateManagedWidget("preview_area", xmDrawingAreaWidgetClass, col, XmNwidth,
                                     kPreviewSide, XmNheight, kPreviewSide, XmNresizePolicy,
                                     XmRESIZE_NONE, XmNmarginWidth, 0, XmNmarginHeight, 0, nullptr);
    // Motion is reported just while button 1 is down, so area_event need not check the button for
    // it.
    XtAddEventHandler(p.area,
                      ExposureMask | ButtonPressMask | ButtonReleaseMask | Button1MotionMask, False,
                      area_event, c);
    // The database chooser names the date and the counts as the server has
    // them (no panels).
    p.created = value_label(col, database ? "Created/Acquired:" : "Created (acquired):", nullptr);
    p.modified = value_label(col, "Last Modified:", nullptr);
    p.size = value_label(col, "File Size:", nullptr);
    p.info = value_label(col, "Image Info:",
                         database ? "Celestor Image Info.\nZ = # of Z Sections\nW = # of "
                                    "Wavelengths\nT = # of Time Points"
                                  : "Celestor Image Info.\nZ = # of Z Sections\nW = # of "
                                    "Wavelengths\nT = # of Time Points\nP = # of Panels");
}

// Also drops the loader, so a caller that wants one has to set it after this call. The section
// numbers and the brightness are kept; show_preview resets them.
void clear_preview(Chooser* c) {
    Preview& p = c->preview;
    if (!p.area) return;
    p.loader = nullptr;
    p.path.clear();
    p.rgb.clear();
    p.width = p.height = 0;
    for (Widget w : {p.created, p.modified, p.size, p.info}) set_text(w, "-----");
    draw(p);
}

void show_dates(Chooser* c, const std::string& path) {
    Preview& p = c->preview;
    struct stat st;
    // When the file cannot be examined, both labels keep the text they had.
    if (!p.area || stat(path.c_str(), &st) != 0) return;
    set_text(p.created, time_text(st.st_ctime));
    set_text(p.modified, time_text(st.st_mtime));
}

// The steps go from general to specific: any file that exists gets its dates and size, while one
// that is not an image keeps the dashes for its information and an empty picture.
void show_preview(Chooser* c, const std::string& path) {
    Preview& p = c->preview;
    if (!p.area) return;
    clear_preview(c);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return;
    show_dates(c, path);
    set_text(p.size, size_text(double(st.st_size)));
    // The identifier comes back as a signed 16-bit value.
    int id = IMRtHeaderID(path.c_str()) & 0xFFFF;
    // The two accepted values are the same two bytes in either order, so files of both byte orders
    // pass. Read as signed, 0xC0A0 would be -16224, which the mask turns back.
    if (id != 0xC0A0 && id != 0xA0C0) return;
    p.path = path;
    p.brightness = 1;
    p.z = p.t = p.p = 0;
    // The middle of a Z stack, except for volume renderings and type 1.
    if (IMOpen(kStream, path.c_str(), "ro") == 0) {
        int nx, ny, nz = 1, nw = 1, nt = 1, np = 1;
        IMRtXY(kStream, &nx, &ny);
        IMRtZWTP(kStream, &nz, &nw, &nt, &np, nullptr);
        int type = 0, lens, d1, d2, rendered = 0;
        float v1, v2;
        IMRtDat(kStream, &type, &lens, &d1, &d2, &v1, &v2);
        bool volume = IMRtFieldInt(kStream, "VolumeRendered", &rendered) == 0 && rendered == 1;
        // A stack of 9 sections starts at section 4; stacks of 1 or 2 start at 0.
        if (nz > 2 && !volume && type != 1) p.z = nz / 2;
        // Must happen before redraw_section, which opens the same stream again in load_picture.
        IMClose(kStream);
        char info[96];
        std::snprintf(info, sizeof info, "Z=%d W=%d T=%d P=%d", nz, nw, nt, np);
        set_text(p.info, info);
    }
    // Called even if the open above failed: load_picture then tries the file itself, and a failure
    // there shows as "Error".
    redraw_section(c);
}

// Sets the four texts directly, for callers that have them from somewhere other than a file.
void show_information(Chooser* c, const std::string& created, const std::string& modified,
                      const std::string& size, const std::string& info) {
    Preview& p = c->preview;
    set_text(p.created, created);
    set_text(p.modified, modified);
    set_text(p.size, size);
    set_text(p.info, info);
}

// Takes a finished picture, three bytes to a pixel with the bottom row first. The vector must hold
// width x height x 3 bytes, since draw indexes it from the sizes alone. The copy is kept, so later
// exposures can redraw it.
void show_picture(Chooser* c, const std::vector<unsigned char>& rgb, int width, int height) {
    Preview& p = c->preview;
    p.rgb = rgb;
    p.width = width;
    p.height = height;
    draw(p);
}

}  // namespace formkit::chooser
