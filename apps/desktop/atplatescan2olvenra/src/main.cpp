/*
 * Starts the dialog and runs its event loop, or exits with 1 when no session is there.
 */
#include "formkit/formkit.h"
#include "plate_scan_app.hpp"

int main(int argc, char** argv) {
    platescanapp::prepare(argc, argv);
    if (!platescanapp::start()) return 1;
    WMAppMainLoop();
    return 0;
}
