// FrapStudio: the FRAP analysis window.

#include <cstdio>
#include <exception>

#include "formkit/formkit.h"
#include "frapstudio.hpp"

// Starts the window and enters the event loop, turning start()'s result into an exit status: 0 for
// an intended end, 1 for a failure or exception.
int main(int argc, char** argv) {
    try {
        const int rc = frapstudio::start(argc, argv);
        if (rc < 0) return 0;
        if (rc > 0) {
            std::fprintf(stderr, "FrapStudio: unable to open the display\n");
            return 1;
        }
        WMAppMainLoop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "FrapStudio: %s\n", e.what());
        return 1;
    }
    return 0;
}
