/*
 * Shows the dialog and serves its events, or exits 1 without a session.
 */
#include "align_app.hpp"
#include "formkit/formkit.h"

int main(int argc, char** argv) {
    alignapp::prepare(argc, argv);
    if (!alignapp::start()) return 1;
    WMAppMainLoop();
    return 0;
}
