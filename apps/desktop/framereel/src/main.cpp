/*
 * Runs the event loop only when start() succeeds, returning 0 either way.
 */
#include "desktop_common/celestor_app.hpp"
#include "framereel.hpp"

int main(int argc, char** argv) {
    if (!framereel::start(argc, argv)) return 0;
    CelestorApp().mainLoop();
    return 0;
}
