/*
 * Starts the Print dialog and runs its event loop; a failed start returns 255.
 */
#include "formkit/formkit.h"
#include "print_app.hpp"

int main(int argc, char** argv) {
    if (!psprint::start(argc, argv)) return 255;
    WMAppMainLoop();
    return 0;
}
