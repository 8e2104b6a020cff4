// The editor's key handler on an image window.

#include <X11/keysym.h>

#include <cmath>
#include <cstdint>

#include "imwin/imwin.h"
#include "regions_internal.hpp"

using namespace regions;

namespace {

// The client pointer holds a stream number cast to a pointer, so it is cast back and never
// dereferenced. A stream without a context yields null.
PolygonContext* context_for(void* client) {
    PolygonContext* c = context_of_stream(int(intptr_t(client)));
    return c ? use(c) : nullptr;
}

}  // namespace

extern "C" {

void polygon_key_press(void* client, XEvent* event) {
    PolygonContext* c = context_for(client);
    if (!c || !event) return;
    // Control is not in this mask, so Control-C acts like plain c, while keys pressed with Shift,
    // Caps Lock or Mod1 are ignored.
    if (event->xkey.state & (ShiftMask | LockMask | Mod1Mask)) return;
    unsigned long key = IWXEvtToKeySym(event);
    switch (key) {
        case XK_space:
            polygon_finish_current(c);
            IWDisplay(c->stream);
            break;
        case XK_c:
            if (!polygon_copy_selected(c)) warn("Must have a closed polygon selected");
            break;
        case XK_e:
            polygon_delete_point(c);
            break;
        case XK_u:
        case XK_z:
            if (!polygon_undo(c)) warn("Nothing to Undo");
            break;
        case XK_v:
            polygon_paste(c);
            break;
        case XK_x:
            // The copy must succeed before the delete; if it fails, the polygon stays in place.
            if (!polygon_copy_selected(c)) {
                warn("Must have a closed polygon selected");
                break;
            }
            polygon_delete_current(c);
            break;
        case XK_d:
        case XK_Delete:
            polygon_delete_current(c);
            break;
        case XK_Left:
        case XK_Up:
        case XK_Right:
        case XK_Down: {
            Polygon* p = c->current;
            if (!p || !p->closed) break;
            // The undo copy has to be taken before the points change.
            save_undo(c);
            // Image y grows upward: Up gives (0, +1), Left gives (-1, 0).
            float dx = key == XK_Left ? -1.0f : key == XK_Right ? 1.0f : 0.0f;
            float dy = key == XK_Up ? 1.0f : key == XK_Down ? -1.0f : 0.0f;
            for (int i = 0; i < p->pointCount; ++i) {
                p->points[i].x += dx;
                p->points[i].y += dy;
            }
            // The old graphics still show the previous position, so they go before the polygon is
            // drawn again.
            remove_graphics(p, -1);
            polygon_display(p, 6, c->currentList);
            polygon_refresh_current();
            IWDisplay(c->stream);
            break;
        }
        default:
            break;
    }
}

}  // extern "C"
