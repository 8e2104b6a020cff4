/*
 * Shows the printer dialog, then runs the application's main loop.
 */
#include "desktop_common/celestor_app.hpp"
#include "printerdesk.hpp"

int main() {
    printerdesk::start();
    CelestorApp().mainLoop();
    return 0;
}
