/*
 * Builds the dialog, then hands control to the form library's event loop.
 */
#include "formkit/formkit.h"
#include "otf_app.hpp"

int main() {
    otfapp::start();
    WMAppMainLoop();
    return 0;
}
