// FlashtraceAnalysis: the photo-kinetic analysis window.

#include <cstdio>
#include <exception>

#include "flashtrace.hpp"
#include "formkit/formkit.h"

namespace {

// AutoRun: one analysis of the input, then quit after two seconds.
void auto_quit(XtPointer, XtIntervalId*) {
    vDoQuit_cb(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const int rc = flashtrace::start(argc, argv);
        if (rc < 0) return 0;
        if (rc > 0) {
            std::fprintf(stderr, "FlashtraceAnalysis: unable to open the display\n");
            return 1;
        }
        if (gsPKA_Options.AutoRun) {
            vNewInImage_cb(nullptr);
            vDoIt_cb(nullptr);
            XtAppAddTimeOut(WMRetAppContext(), 2000, auto_quit, nullptr);
        }
        WMAppMainLoop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "FlashtraceAnalysis: %s\n", e.what());
        return 1;
    }
    return 0;
}
