// mc770_lv: the instrument controller.

#include <cstdio>
#include <exception>

#include "mc770/controller.h"

// Returns the controller's exit code, or 255 once an exception that escaped it has been reported
// on stderr.
int main(int argc, char** argv) {
    try {
        return IN_iControllerMain(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mc770_lv: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "mc770_lv: unexpected failure\n");
    }
    return 255;
}
