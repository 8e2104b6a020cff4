/*
 * Prepares the stitch record, opens the dialog, then hands control to the event loop.
 */
#include "desktop_common/celestor_app.hpp"
#include "stitch_app.hpp"

int main(int argc, char** argv) {
    int rc = stitchapp::prepare(argc, argv);
    if (rc != 0) return rc;
    if (!stitchapp::start()) {
        stitchapp::finish();
        return 0;
    }
    CelestorApp().mainLoop();
    return 0;
}
