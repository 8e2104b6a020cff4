// Thumb wheels: a drawing area turned by horizontal drags.
#include <X11/Xlib.h>
#include <X11/xpm.h>
#include <Xm/DrawingA.h>
#include <Xm/Xm.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "ct_platform/thumb_wheel.h"

namespace {

// One Record exists per adopted widget, from XrtAdoptThumbWheel until on_destroy. Adoption raises
// increment and sensitivity to at least 1, so on_event never divides by zero, and each later
// change of value is clamped to the range.
struct Record {
    int minimum = 0, maximum = 0, increment = 1, sensitivity = 1;
    int value = 0;
    bool dragging = false;
    int anchor_x = 0;  // pointer x at which the value last changed
    XrtThumbWheelCallback fn = nullptr;
    void* client = nullptr;
    Pixmap pictures[4] = {};
    bool have_pictures = false;
    GC gc = nullptr;
};

// A std::map keeps its elements in place while others are added, so a pointer from find() stays
// good until that widget's own record is erased.
std::map<Widget, Record>& records() {
    static std::map<Widget, Record> all;
    return all;
}

Record* find(Widget w) {
    auto it = records().find(w);
    return it == records().end() ? nullptr : &it->second;
}

void free_pictures(Widget w, Record& r) {
    for (Pixmap& p : r.pictures) {
        if (p) XFreePixmap(XtDisplay(w), p);
        p = 0;
    }
    r.have_pictures = false;
}

unsigned long grey(Display* d, int level) {
    XColor c{};
    // The factor 257 stretches 0..255 over X's 16-bit range: 255 becomes 65535 and 150 becomes
    // 38550.
    c.red = c.green = c.blue = static_cast<unsigned short>(level * 257);
    c.flags = DoRed | DoGreen | DoBlue;
    const Colormap map = DefaultColormap(d, DefaultScreen(d));
    return XAllocColor(d, map, &c) ? c.pixel : BlackPixel(d, DefaultScreen(d));
}

void draw(Widget w) {
    Record* r = find(w);
    // An unrealized widget has no window yet. A value set before then is only stored, and the
    // first Expose paints it.
    if (!r || !XtIsRealized(w)) return;
    Display* d = XtDisplay(w);
    const Window win = XtWindow(w);
    if (!r->gc) r->gc = XCreateGC(d, win, 0, nullptr);
    Dimension width = 0, height = 0;
    XtVaGetValues(w, XmNwidth, &width, XmNheight, &height, nullptr);
    if (!width || !height) return;
    // The phase is always 0..3 and counts from the minimum: with minimum -5 and value 1 the
    // difference 6 gives phase 2, so picture 2 or ridges starting at x = 4.
    const int phase = ((r->value - r->minimum) % 4 + 4) % 4;
    if (r->have_pictures) {
        XCopyArea(d, r->pictures[phase], win, r->gc, 0, 0, width, height, 0, 0);
        return;
    }
    XSetForeground(d, r->gc, grey(d, 150));
    XFillRectangle(d, win, r->gc, 0, 0, width, height);
    // Ridges every 8 pixels, shifted by two pixels per phase.
    XSetForeground(d, r->gc, grey(d, 70));
    for (int x = phase * 2; x < width; x += 8) XDrawLine(d, win, r->gc, x, 2, x, height - 3);
    XSetForeground(d, r->gc, grey(d, 40));
    XDrawRectangle(d, win, r->gc, 0, 0, width - 1, height - 1);
}

void on_event(Widget w, XtPointer, XEvent* event, Boolean*) {
    Record* r = find(w);
    if (!r) return;
    switch (event->type) {
        case Expose:
            // count is the number of Expose events still to come. draw() repaints the whole
            // widget, so one call on the last of them is enough.
            if (event->xexpose.count == 0) draw(w);
            break;
        case ButtonPress:
            if (event->xbutton.button == 1) {
                r->dragging = true;
                r->anchor_x = event->xbutton.x;
            }
            break;
        case MotionNotify: {
            if (!r->dragging) break;
            const int steps = (event->xmotion.x - r->anchor_x) / r->sensitivity;
            if (steps == 0) break;
            // The anchor advances by whole steps only, so leftover pixels count towards the next
            // one: at sensitivity 5 a drag of 12 pixels gives 2 steps, moves the anchor by 10 and
            // keeps 2.
            r->anchor_x += steps * r->sensitivity;
            const int value = std::clamp(r->value + steps * r->increment, r->minimum, r->maximum);
            // At a limit the anchor has already followed the pointer, so dragging back takes
            // effect at once, without first undoing the overshoot.
            if (value == r->value) break;
            r->value = value;
            draw(w);
            // The callback comes last, with the new value stored and drawn, and the record is not
            // touched after it. XrtThumbWheelSetValue doesn't call back, so using it here causes
            // no recursion.
            if (r->fn) r->fn(w, r->client, value);
            break;
        }
        case ButtonRelease:
            if (event->xbutton.button == 1) r->dragging = false;
            break;
        default:
            break;
    }
}

void on_destroy(Widget w, XtPointer, XtPointer) {
    Record* r = find(w);
    if (!r) return;
    free_pictures(w, *r);
    if (r->gc) XFreeGC(XtDisplay(w), r->gc);
    // Pictures and GC are reached through the record, so it goes last. Without the erase, a later
    // widget at the same address would pass for a wheel.
    records().erase(w);
}

}  // namespace

int XrtAdoptThumbWheel(Widget w, int minimum, int maximum, int increment, int sensitivity) {
    if (!w || !XmIsDrawingArea(w) || maximum < minimum) return 0;
    // Adopting a widget again succeeds but keeps its first settings, and the handlers are not
    // registered twice.
    if (find(w)) return 1;
    Record& r = records()[w];
    r.minimum = minimum;
    r.maximum = maximum;
    r.increment = std::max(1, increment);
    r.sensitivity = std::max(1, sensitivity);
    // The wheel starts at the value nearest 0: a range of 10..50 starts at 10, one of -20..-5 at
    // -5.
    r.value = std::clamp(0, minimum, maximum);
    XtAddEventHandler(w, ExposureMask | ButtonPressMask | ButtonReleaseMask | Button1MotionMask,
                      False, on_event, nullptr);
    XtAddCallback(w, XmNdestroyCallback, on_destroy, nullptr);
    return 1;
}

int XrtIsThumbWheel(Widget w) {
    return find(w) != nullptr;
}

int XrtThumbWheelSetValue(Widget w, int value) {
    Record* r = find(w);
    if (!r) return 0;
    r->value = std::clamp(value, r->minimum, r->maximum);
    draw(w);
    return r->value;
}

int XrtThumbWheelGetValue(Widget w) {
    Record* r = find(w);
    return r ? r->value : 0;
}

void XrtThumbWheelSetValueCallback(Widget w, XrtThumbWheelCallback fn, void* client) {
    if (Record* r = find(w)) {
        r->fn = fn;
        r->client = client;
    }
}

int XrtThumbWheelLoadPictures(Widget w, const char* const files[4]) {
    Record* r = find(w);
    if (!r || !files) return 0;
    // The old pictures go before the new ones are read, so a failed load leaves the wheel with its
    // drawn ridges. Loading is all or nothing: one bad or null file name discards all four.
    free_pictures(w, *r);
    Display* d = XtDisplay(w);
    const Window root = RootWindowOfScreen(XtScreen(w));
    Pixmap loaded[4] = {};
    bool all = true;
    for (int i = 0; i < 4; ++i) {
        Pixmap mask = 0;
        XpmAttributes attrs{};
        int status = files[i] ? XpmReadFileToPixmap(d, root, const_cast<char*>(files[i]),
                                                    &loaded[i], &mask, &attrs)
                              : XpmFileInvalid;
        if (status == XpmSuccess) XpmFreeAttributes(&attrs);
        if (mask) XFreePixmap(d, mask);
        if (status != XpmSuccess) {
            std::printf("Xpm Failed for file %s\n", files[i] ? files[i] : "(null)");
            std::fflush(stdout);
            if (loaded[i]) XFreePixmap(d, loaded[i]);
            loaded[i] = 0;
            all = false;
        }
    }
    if (!all) {
        for (Pixmap p : loaded)
            if (p) XFreePixmap(d, p);
        draw(w);
        return 0;
    }
    // The record now owns the pixmaps; free_pictures releases them at the next load or when the
    // widget is destroyed.
    std::copy(loaded, loaded + 4, r->pictures);
    r->have_pictures = true;
    draw(w);
    return 1;
}
