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

int ignore_errors(Display*, XErrorEvent*) {
    return 0;
}

class Walker {
  public:
    Walker(Display* d) : d_(d), text_width_(XInternAtom(d, "_FORMKIT_TEXT_WIDTH", False)) {}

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
            const int x1 = std::min(self.width, a.x + a.width + 2 * a.border_width);
            const int y1 = std::min(self.height, a.y + a.height + 2 * a.border_width);
            b.x = x0;
            b.y = y0;
            b.width = x1 - x0;
            b.height = y1 - y0;
            if (b.width <= 0 || b.height <= 0) continue;
            // What the parent cuts off is not seen either.
            check_text(kids[i], b.name, std::min(a.width, self.width - a.x - a.border_width));
            shown.push_back(b);
        }
        if (kids) XFree(kids);
        for (size_t i = 0; i < shown.size(); i++)
            for (size_t k = i + 1; k < shown.size(); k++) {
                const Box &a = shown[i], &b = shown[k];
                if (a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
                    b.y < a.y + a.height)
                    faults.push_back("overlap: " + a.name + " / " + b.name);
            }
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
    void check_text(Window w, const std::string& name, int width) {
        Atom type = None;
        int format = 0;
        unsigned long n = 0, left = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d_, w, text_width_, 0, 1, False, XA_CARDINAL, &type, &format, &n,
                               &left, &data) != Success)
            return;
        if (data && type == XA_CARDINAL && format == 32 && n == 1) {
            const long needed = *reinterpret_cast<long*>(data);
            if (needed > width)
                faults.push_back("cut: " + name + " (needs " + std::to_string(needed) + ", has " +
                                 std::to_string(width) + ")");
        }
        if (data) XFree(data);
    }

    Display* d_;
    Atom text_width_;
};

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
        XGrabServer(d);
        Walker walker(d);
        walker.walk(window, "the window");
        XUngrabServer(d);
        faults = std::move(walker.faults);
    }
    XSync(d, False);
    XSetErrorHandler(old);
    XCloseDisplay(d);
    return faults;
}

}  // namespace ct_test
