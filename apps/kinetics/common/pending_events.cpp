#include "pending_events.h"

#include <X11/Intrinsic.h>

#include "formkit/formkit.h"

void vServePendingEvents(void) {
    XtAppContext app = WMRetAppContext();
    if (!app) return;
    // WMProcEvent serves X events only: a pending timer or input is taken
    // here, or the loop would never see the queue empty.
    for (XtInputMask pending; (pending = XtAppPending(app)) != 0;) {
        if (pending & XtIMXEvent)
            WMProcEvent(0);
        else
            XtAppProcessEvent(app, pending);
    }
}
