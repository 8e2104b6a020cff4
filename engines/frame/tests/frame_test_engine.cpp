// A small engine on the frame: reads every section of an image, writes one
// line per section to its output and reports each as a processed frame.
// "-holdAt N" waits for a signal after frame N; "-fail alloc|other" throws.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/engine_frame.hpp"
#include "imwin/imfile.h"

namespace {

// Zero stands for a value that was not given: the finish check in main refuses it, so leaving the
// option out and passing text that atof reads as 0 end the same way.
double g_aperture = 0;
// Compared with the one-based frame number, so the default of -1 matches no frame and the run goes
// through without holding.
int g_hold_at = -1;
std::string g_fail;

const char kUsage[] =
    "usage: %s pathInputFile pathOutputFile \n"
    "       [ -numericalAperture value ]\n"
    "       [ -holdAt frame ]\n"
    "       [ -statusFile pathStatusFile ]\n"
    "       [ -help ]\n";

void run() {
    // Both test failures are thrown before the image is opened, so they leave with no stream or
    // output file to close.
    if (g_fail == "alloc") throw std::bad_alloc();
    if (g_fail == "other") throw std::runtime_error("test failure");
    const frame::FrameState& st = frame::state();
    int nz = 0, nw = 0, nt = 0;
    {
        // The exit waits for a termination under way, which takes this lock.
        std::unique_lock<std::mutex> lock(frame::inputStreamLock());
        if (IMOpen(1, st.pathInputFile.c_str(), "ro")) {
            lock.unlock();
            std::fprintf(stderr, "frame_test_engine :: run :: IMOpen failed.\n");
            std::printf("Error In Opening Input File. Localization Terminated\n");
            frame::exitEngine(int(frame::LocalizationExitCode::FailedToOpenInput));
        }
        IMAlCon(1, 1);
        IMRtZWT2(1, &nz, &nw, &nt);
    }
    int nx = 0, ny = 0;
    IMRtXY(1, &nx, &ny);
    int frames = nz * nw * nt;
    // The lines go to the temporary name until commitOutput at the end, so an exit on the way does
    // not leave a partial file written here under the final name.
    std::FILE* out = std::fopen(frame::temporaryOutputName().c_str(), "w");
    if (!out) frame::exitEngine(int(frame::LocalizationExitCode::CouldNotOpenOutput));
    std::vector<float> section(size_t(nx) * size_t(ny));
    for (int f = 0; f < frames; ++f) {
        {
            std::unique_lock<std::mutex> lock(frame::inputStreamLock());
            if (IMRdSec(1, section.data())) {
                lock.unlock();
                frame::exitEngine(int(frame::LocalizationExitCode::FailedToReadInput));
            }
        }
        std::fprintf(out, "%d %.1f\n", f, double(section[0]));
        // Flushed before the status names the frame, so whoever reads that status finds the
        // frame's line already in the file.
        std::fflush(out);
        char message[64];
        std::snprintf(message, sizeof message, "Processed frame %d of %d", f + 1, frames);
        // With f = 2 and 8 frames this reports "Processed frame 3 of 8" and 37.5 percent.
        frame::writeStatus(message, 100.0 * (f + 1) / frames);
        // pause returns after a handled signal, so the loop goes back to waiting and the run does
        // not move on to the next frame.
        if (f + 1 == g_hold_at)
            for (;;) pause();
    }
    // Closing writes out what is still buffered, so it has to come before the commit.
    std::fclose(out);
    frame::commitOutput();
    std::lock_guard<std::mutex> lock(frame::inputStreamLock());
    IMClose(1);
}

}  // namespace

int main(int argc, char** argv) {
    frame::FrameSpec spec;
    spec.usage = kUsage;
    spec.options = {
        {"numericalAperture", true,
         [](const char* value) {
             g_aperture = std::atof(value);
             return true;
         }},
        {"holdAt", true,
         [](const char* value) {
             g_hold_at = std::atoi(value);
             return true;
         }},
        {"fail", true,
         [](const char* value) {
             g_fail = value;
             return true;
         }},
        {"psfSigma", true,
         [](const char* value) {
             // The value is checked but not kept; a refusal prints its own line and returns false.
             if (std::atof(value) > 0) return true;
             std::printf("psfSigma should be a positive number.\n");
             return false;
         }},
    };
    spec.finish = [] {
        if (g_aperture > 0) return true;
        std::printf(
            "numericalAperture is a mandatory parameter and its value should be positive "
            "number.\n");
        return false;
    };
    frame::runEngine(spec, argc, argv, run);
}
