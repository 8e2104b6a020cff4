/*
 * Walks the window tree of a running X program and reports, as text, labels that are cut off,
 * sibling windows that overlap and ink that touches the side edges of a text window. Each public
 * function opens a connection of its own, installs an error handler that ignores errors, walks
 * down from one window and puts the old handler back before it closes. The live geometry is enough
 * for cuts and overlaps; the edge check also reads pixels from a screenshot of the same window. An
 * empty list from the two fault functions means that the walk found nothing to report.
 */
#include "ct_test/layout_check.hpp"

// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
// clang-format on

#include <algorithm>
#include <cstdio>

namespace ct_test {

namespace {

struct Box {
    Window id = 0;
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;
};

// Xlib's default handler ends the process on an error. With this one the failed call returns zero
// instead, and the walkers skip that window. The handler is one for the whole process, so the
// callers restore the previous one.
int ignore_errors(Display*, XErrorEvent*) {
    return 0;
}

// The width a label or button says its text needs ("_FORMKIT_TEXT_WIDTH"),
// or -1 when the window carries none.
long text_width_of(Display* d, Window w, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, left = 0;
    unsigned char* data = nullptr;
    long width = -1;
    // A missing property is still a Success, with type None, so the type has to be tested too.
    // Xlib hands out format 32 items as longs, also where a long has 64 bits, hence the cast.
    if (XGetWindowProperty(d, w, property, 0, 1, False, XA_CARDINAL, &type, &format, &n, &left,
                           &data) == Success &&
        data && type == XA_CARDINAL && format == 32 && n == 1)
        width = *reinterpret_cast<long*>(data);
    // Xlib can allocate a buffer even for a value that is not used here, so it is freed outside
    // the test.
    if (data) XFree(data);
    return width;
}

class Walker {
  public:
    Walker(Display* d) : d_(d), text_width_(XInternAtom(d, "_FORMKIT_TEXT_WIDTH", False)) {}

    // Gathers the visible children of `w`, compares them pair by pair, then goes down into each.
    // `context` names the nearest ancestor that has a name, for messages about unnamed windows.
    void walk(Window w, const std::string& context) {
        Window root = 0, parent = 0, *kids = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d_, w, &root, &parent, &kids, &count)) return;
        XWindowAttributes self{};
        if (!XGetWindowAttributes(d_, w, &self)) {
            if (kids) XFree(kids);
            return;
        }
        std::vector<Box> shown;
        for (unsigned i = 0; i < count; i++) {
            XWindowAttributes a{};
            if (!XGetWindowAttributes(d_, kids[i], &a) || a.map_state != IsViewable) continue;
            Box b;
            b.id = kids[i];
            b.name = name_of(kids[i], context);
            // Only the part inside the parent is seen.
            const int x0 = std::max(0, a.x), y0 = std::max(0, a.y);
            // a.x is the outer corner and a.width leaves out the border, so the border counts
            // twice. A child at 90, 20 wide with border 1, ends at 112; a parent 100 wide cuts it
            // to 90..100, a box 10 wide.
            const int x1 = std::min(self.width, a.x + a.width + 2 * a.border_width);
            const int y1 = std::min(self.height, a.y + a.height + 2 * a.border_width);
            b.x = x0;
            b.y = y0;
            b.width = x1 - x0;
            b.height = y1 - y0;
            // Wholly outside the parent: neither compared with its siblings nor walked into.
            if (b.width <= 0 || b.height <= 0) continue;
            // What the parent cuts off is not seen either.
            check_text(kids[i], b.name, std::min(a.width, self.width - a.x - a.border_width));
            shown.push_back(b);
        }
        if (kids) XFree(kids);
        for (size_t i = 0; i < shown.size(); i++)
            for (size_t k = i + 1; k < shown.size(); k++) {
                const Box &a = shown[i], &b = shown[k];
                // Strict comparisons let neighbours touch: boxes at 0..50 and 50..90 share no
                // pixel and are no fault.
                if (a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
                    b.y < a.y + a.height)
                    faults.push_back("overlap: " + a.name + " / " + b.name);
            }
        // An unnamed child passes on the context it was given, so its own children are still
        // placed by a real name.
        for (const Box& b : shown) walk(b.id, own_name(b.id).empty() ? context : b.name);
    }

    std::vector<std::string> faults;

  private:
    std::string own_name(Window w) {
        char* name = nullptr;
        std::string out;
        if (XFetchName(d_, w, &name) && name) out = name;
        if (name) XFree(name);
        return out;
    }
    std::string name_of(Window w, const std::string& context) {
        std::string name = own_name(w);
        if (!name.empty()) return "\"" + name + "\"";
        char id[64];
        std::snprintf(id, sizeof id, "0x%lx in ", w);
        return id + context;
    }
    // `width` is the inner width up to the parent's right edge. In a parent 100 wide, a child at
    // 70 with border 1 and width 40 has 29 left, so a text that needs 35 is reported.
    void check_text(Window w, const std::string& name, int width) {
        const long needed = text_width_of(d_, w, text_width_);
        if (needed > width)
            faults.push_back("cut: " + name + " (needs " + std::to_string(needed) + ", has " +
                             std::to_string(width) + ")");
    }

    Display* d_;
    Atom text_width_;
};

struct Rect {
    int x0, y0, x1, y1;  // x1, y1 past the end
};

class EdgeChecker {
  public:
    EdgeChecker(Display* d, const XwdImage& image)
        : d_(d), image_(image), text_width_(XInternAtom(d, "_FORMKIT_TEXT_WIDTH", False)) {}

    // `x`, `y`: the window's origin in the screenshot; `clip`: what its
    // ancestors let be seen.
    void walk(Window w, int x, int y, Rect clip) {
        Window root = 0, parent = 0, *kids = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d_, w, &root, &parent, &kids, &count)) return;
        for (unsigned i = 0; i < count; i++) {
            XWindowAttributes a{};
            if (!XGetWindowAttributes(d_, kids[i], &a) || a.map_state != IsViewable) continue;
            // Origin of the child's inside, past its border: a parent origin of 10, a.x of 5 and a
            // border of 2 give 17.
            const int kx = x + a.x + a.border_width, ky = y + a.y + a.border_width;
            const Rect seen{std::max(clip.x0, kx), std::max(clip.y0, ky),
                            std::min(clip.x1, kx + a.width), std::min(clip.y1, ky + a.height)};
            if (seen.x1 <= seen.x0 || seen.y1 <= seen.y0) continue;
            // Only windows that carry a text width are tested, but the walk goes below the others
            // as well.
            if (has_text(kids[i])) check_edges(kids[i], seen);
            walk(kids[i], kx, ky, seen);
        }
        if (kids) XFree(kids);
    }

    std::vector<std::string> faults;

  private:
    bool has_text(Window w) { return text_width_of(d_, w, text_width_) >= 0; }
    // No range check here: the walk starts from the whole image and only ever narrows the clip, so
    // the coordinates stay inside.
    uint32_t at(int x, int y) const { return image_.rgb[size_t(y) * image_.width + x]; }
    bool one_colour(int x, int y0, int y1) const {
        for (int y = y0 + 1; y < y1; y++)
            if (at(x, y) != at(x, y0)) return false;
        return true;
    }
    void check_edges(Window w, const Rect& seen) {
        // Corner rows belong to the shadows' mitres.
        const int y0 = seen.y0 + 3, y1 = seen.y1 - 3;
        // At least two rows are needed for a comparison: 8 visible rows leave rows 3 and 4, while
        // 7 leave one and the window is skipped.
        if (y1 - y0 < 2) return;
        // Each edge column has to be uniform in itself, but the two may differ, as a light and a
        // dark shadow do.
        if (one_colour(seen.x0, y0, y1) && one_colour(seen.x1 - 1, y0, y1)) return;
        char* name = nullptr;
        std::string text;
        if (XFetchName(d_, w, &name) && name) text = name;
        if (name) XFree(name);
        char id[32];
        std::snprintf(id, sizeof id, "0x%lx", w);
        faults.push_back("ink at edge: " + (text.empty() ? std::string(id) : "\"" + text + "\""));
    }

    Display* d_;
    // A reference only: the image must outlive the checker.
    const XwdImage& image_;
    Atom text_width_;
};

// Parents come before their children, and unmapped windows are listed too.
void collect_names(Display* d, Window w, std::vector<std::string>& out) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) out.push_back(name);
    if (name) XFree(name);
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root, &parent, &kids, &count)) return;
    for (unsigned i = 0; i < count; i++) collect_names(d, kids[i], out);
    if (kids) XFree(kids);
}

}  // namespace

// The list is also empty when the display cannot be opened.
std::vector<std::string> window_names(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return {};
    auto old = XSetErrorHandler(ignore_errors);
    std::vector<std::string> names;
    collect_names(d, DefaultRootWindow(d), names);
    XSync(d, False);
    XSetErrorHandler(old);
    XCloseDisplay(d);
    return names;
}

std::vector<std::string> layout_faults(const std::string& display, unsigned long window) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return {"cannot open display " + display};
    // A window may go while it is walked: that is no fault of the layout.
    auto old = XSetErrorHandler(ignore_errors);
    XWindowAttributes a{};
    std::vector<std::string> faults;
    if (!XGetWindowAttributes(d, window, &a)) {
        faults.push_back("no window " + std::to_string(window));
    } else {
        // Other clients' requests wait during the grab, so the positions compared with each other
        // belong to one moment.
        XGrabServer(d);
        Walker walker(d);
        walker.walk(window, "the window");
        XUngrabServer(d);
        faults = std::move(walker.faults);
    }
    // Sends the buffered ungrab and brings in outstanding errors while the ignoring handler is
    // still installed.
    XSync(d, False);
    XSetErrorHandler(old);
    XCloseDisplay(d);
    return faults;
}

std::vector<std::string> screenshot_faults(const std::string& display, unsigned long window,
                                           const XwdImage& image) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return {"cannot open display " + display};
    auto old = XSetErrorHandler(ignore_errors);
    std::vector<std::string> faults;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, window, &a)) {
        faults.push_back("no window " + std::to_string(window));
    } else if (a.width != image.width || a.height != image.height) {
        // With differing sizes, window coordinates would not match the pixels, so nothing is
        // checked.
        faults.push_back("the screenshot is " + std::to_string(image.width) + "x" +
                         std::to_string(image.height) + ", the window " + std::to_string(a.width) +
                         "x" + std::to_string(a.height));
    } else {
        EdgeChecker checker(d, image);
        checker.walk(window, 0, 0, Rect{0, 0, image.width, image.height});
        faults = std::move(checker.faults);
    }
    XSync(d, False);
    XSetErrorHandler(old);
    XCloseDisplay(d);
    return faults;
}

}  // namespace ct_test
