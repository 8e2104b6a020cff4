// otfbuild: the radially averaged real OTF of band orders 0 and 1 of a
// two-beam structured-illumination system, from a three-phase bead image.
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "frame/engine_frame.hpp"
#include "frame/test_point.hpp"
#include "imwin/imfile.h"
#include "numerics/kernel.h"
#include "otf.hpp"

namespace {

// Turns the first three sections of a square bead image into two curves and writes them as the two
// one-row sections of a new file. main describes the command line, messages and exit statuses in a
// FrameSpec and hands it to the frame, which calls performOtfCreation. Option handlers leave their
// values in otf::settings(), where the work picks them up. Input stream calls are made under the
// frame's input lock, which is released before any exit. Errors found during the work print their
// line and end the process with status 1.
constexpr int kInput = 1;
constexpr int kOutput = 2;

const char kUsage[] =
    "usage: %s pathInputFile pathOutputFile \n"
    "       [ -linespacing value ]\n"
    "       [ -k0Angle value1:value2:value3 ]\n"
    "       [ -beadDiameter value ]\n"
    "       [ -numericalAperture value ]\n"
    "       [ -doBeadsizeCompensation ]\n"
    "       [ -statusFile pathStatusFile ]\n"
    "       [ -help]\n";

// Builds an option whose handler keeps a reference to target, so target must outlive the spec.
// Text that is no number converts to 0 and is refused like a negative, infinite or NaN value.
// Trailing text is ignored: "12abc" gives 12.
frame::OptionSpec positive(const char* word, double& target, const char* message) {
    return {word, true, [&target, message](const char* value) {
                target = std::strtod(value, nullptr);
                if (target > 0 && std::isfinite(target)) return true;
                std::printf("%s\n", message);
                return false;
            }};
}

// For errors met while the input is open. It takes the input lock itself, so calling it with that
// lock held would deadlock; code inside a locked block records the failure and calls fail
// afterwards.
[[noreturn]] void stop(const char* line, const char* detail = nullptr) {
    std::printf("%s\n", line);
    if (detail) std::printf("%s\n", detail);
    std::fflush(stdout);
    {
        std::lock_guard<std::mutex> lock(frame::inputStreamLock());
        IMClose(kOutput);
        IMClose(kInput);
    }
    frame::exitEngine(1);
}

// Exits with the line once the input is closed; takes no lock.
[[noreturn]] void fail(const char* line, const char* detail = nullptr) {
    std::printf("%s\n", line);
    if (detail) std::printf("%s\n", detail);
    std::fflush(stdout);
    frame::exitEngine(1);
}

// Also printed when the image can be read but is unsuitable; the detail line then gives the cause.
const char kReadError[] = "Error in Reading Input File. Program Terminated.";
const char kWriteError[] = "Error in Writing Output File. Program Terminated.";

// Checks the header, reads the phases, finds the bead and computes both curves before it opens the
// output, so a failure up to there never touches the output file.
void performOtfCreation() {
    const frame::FrameState& st = frame::state();
    const otf::Settings& s = otf::settings();
    int nx = 0, ny = 0, nz = 0, nw = 0, nt = 0, sequence = 0;
    float wavelength = 0, cell[6] = {};
    std::vector<otf::Image> phases;
    // The exits come after the input lock is released: a termination under
    // way waits for that lock and must end the process first.
    const char* failure = nullptr;
    std::string shortfall;  // what the file lacks of what its header claims
    {
        std::lock_guard<std::mutex> lock(frame::inputStreamLock());
        frame::reachPoint("opening input");
        if (IMOpen(kInput, st.pathInputFile.c_str(), "ro") != 0) {
            failure = "Error in Opening Input File. Program Terminated.";
        } else {
            IMAlCon(kInput, 1);
            if (IMRtXY(kInput, &nx, &ny) || IMRtZWT(kInput, &nz, &nw, &nt, &sequence) ||
                IMRtWav2(kInput, 0, &wavelength) || IMRtCel(kInput, cell)) {
                IMClose(kInput);
                failure = kReadError;
            } else if (const int code = IMCheckDataSize(kInput); code != 0) {
                shortfall = IMRtErrText(code);
                IMClose(kInput);
                failure = kReadError;
            }
        }
    }
    if (failure) fail(failure, shortfall.empty() ? nullptr : shortfall.c_str());
    const int n = ny;
    const char* problem = nullptr;
    // Squareness is tested first because n stands for both sides from here on. The negated
    // comparisons also catch NaN, which would pass a plain "<= 0" test.
    if (nx != ny)
        problem = "The image is not square.";
    else if (n < 38)
        problem = "The image is smaller than 38 x 38 pixels.";
    else if (nz < 3)
        problem = "The image holds fewer than three phase sections.";
    else if (!(cell[1] > 0) || !std::isfinite(cell[1]))
        problem = "The pixel size is not a positive finite number.";
    else if (!(wavelength > 0) || !std::isfinite(wavelength))
        problem = "The wavelength is not a positive finite number.";
    if (problem) stop(kReadError, problem);
    std::vector<float> plane(static_cast<size_t>(n) * n);
    // Sections 0 to 2 at wavelength 0 and time 0 are the three phases; further sections are
    // ignored. The lock is taken anew for each read, so a termination can get in between them.
    for (int z = 0; z < 3; ++z) {
        {
            std::lock_guard<std::mutex> lock(frame::inputStreamLock());
            if (IMPosnZWT(kInput, z, 0, 0) || IMRdSec(kInput, plane.data())) {
                IMClose(kInput);
                failure = kReadError;
            }
        }
        if (failure) fail(failure);
        phases.emplace_back(plane.begin(), plane.end());
    }
    // The bead must leave background columns at the low-x edge and
    // neighbours for the centre fit.
    int bx = 0, by = 0;
    otf::locateBrightest(phases[0], phases[1], phases[2], n, bx, by);
    if (bx < 20)
        stop(kReadError, "The brightest pixel lies closer than 20 pixels to the low-x edge.");
    // With the smallest image, n = 38, a bead is accepted at bx 20 to 36 and by 1 to 36.
    if (bx >= n - 1 || by < 1 || by >= n - 1)
        stop(kReadError, "The brightest pixel lies on the image edge.");

    const double celly = cell[1];
    otf::Curves curves;
    // The phase images are moved from here and must not be used afterwards.
    if (otf::makeOtf(std::move(phases[0]), std::move(phases[1]), std::move(phases[2]), n, celly,
                     wavelength, s, curves) != 0)
        stop("Error in Transforming Input Image. Program Terminated.");

    // An atomic new file: it replaces the file at the name only when complete.
    const int nr = n / 2;
    // The row holds frequencies 0 to n / 2, both included: n = 256 gives 129 values. Each curve
    // must have nr + 1 values, since that is what a section write takes.
    if (IMOpen(kOutput, st.pathOutputFile.c_str(), "new_atomic") != 0 ||
        IMCrHdr2(kOutput, nr + 1, 1, 2, 1, 1, 0, 2) != 0)
        stop("Error in Opening Output File. Program Terminated.");
    frame::reachPoint("output open");
    // The column spacing becomes the frequency step, one over the image width: 256 pixels of 0.1
    // give 1 / 25.6, about 0.039.
    const float outCell[6] = {
        static_cast<float>(1.0 / (n * celly)), 0, 0, cell[3], cell[4], cell[5]};
    double sum = 0;
    std::vector<float> row0(curves.c0.begin(), curves.c0.end());
    std::vector<float> row1(curves.c1.begin(), curves.c1.end());
    for (double v : curves.c0) sum += v;
    for (double v : curves.c1) sum += v;
    const float mean = static_cast<float>(sum / (2.0 * (nr + 1)));
    // The first failing call ends the chain. Curve c0 must be written before c1, as the sections
    // follow each other. The header gets a fixed range of 0 to 1, and only the mean is computed.
    if (IMAlWav2(kOutput, 0, wavelength) || IMAlCel(kOutput, outCell) ||
        IMWrSec(kOutput, row0.data()) || IMWrSec(kOutput, row1.data()) ||
        IMAlWavMMM(kOutput, 0, 0.0f, 1.0f, mean) || IMWrHdr2(kOutput, 1))
        stop(kWriteError);
    {
        std::lock_guard<std::mutex> lock(frame::inputStreamLock());
        IMClose(kInput);
    }
    // The input is already closed here, so this exits directly instead of through stop, which
    // would close it again.
    if (IMCommit(kOutput) != 0) {
        std::printf("%s\n", kWriteError);
        std::fflush(stdout);
        frame::exitEngine(1);
    }
}

// "a:b:c" into up to three numbers; missing parts keep their values, and a
// part that is not finite counts as not given.
void angles(const char* text, double* targets) {
    const char* p = text;
    for (int k = 0; k < 3; ++k) {
        // strtod stops at the colon, so "0.5:1.6" sets the first two and leaves the third. An
        // empty part converts to 0, not to "missing". The -1.0 stored for infinity or NaN is the
        // mark that the finish check refuses.
        const double angle = std::strtod(p, nullptr);
        targets[k] = std::isfinite(angle) ? angle : -1.0;
        p = std::strchr(p, ':');
        if (!p) return;
        ++p;
    }
}

}  // namespace

int main(int argc, char** argv) {
    ct_numerics_without_kernel_threads(argv);
    otf::Settings& s = otf::settings();
    frame::FrameSpec spec;
    spec.usage = kUsage;
    // Handlers write straight into the shared settings. Returning true accepts the option; the
    // comma expression sets the flag and then yields true.
    spec.options = {
        {"doBeadsizeCompensation", false,
         [&s](const char*) { return s.doBeadsizeCompensation = 1, true; }},
        positive("beadDiameter", s.beadDiameter, "beadDiameter value should be positive number."),
        positive("numericalAperture", s.numericalAperture,
                 "numericalAperture value should be positive number."),
        positive("linespacing", s.linespacing, "linespacing value should be positive number."),
        {"k0Angle", true,
         [&s](const char* value) {
             angles(value, s.k0Angle);
             return true;
         }},
    };
    spec.min_arguments = 2;
    // Two paths, four options with a value (8 words), one flag and the status file option (2
    // words) make 13.
    spec.max_arguments = 13;
    // Line spacing and all three angles are compulsory, although the usage text brackets them. A
    // value of -1.0 means not given; positive never lets a -1.0 line spacing through.
    spec.finish = [&s] {
        if (s.linespacing == -1.0) {
            std::printf("Please give linespacing value.\n");
            return false;
        }
        for (double a : s.k0Angle)
            if (a == -1.0) {
                std::printf("Please give k0Angle value.\n");
                return false;
            }
        return true;
    };
    spec.argument_exit = 1;
    spec.argument_messages = false;
    spec.signals = {{SIGINT, 1, true}, {SIGILL, 1, false}, {SIGSEGV, 1, false}, {SIGTERM, 1, true}};
    spec.started_line = "OTF Creation Started";
    spec.started_status = "OTF creation started";
    spec.completed_line = "OTF Creation Completed";
    spec.completed_status = "OTF creation completed";
    spec.started_format = "%s\n";
    spec.completed_format = "%s\n";
    spec.terminated_status = "OTF creation was terminated. Output was removed.";
    spec.interrupted_line = "--- OTF creation was interrupted. Output was removed.";
    spec.failed_line = "--- OTF creation failed. Output was removed.";
    spec.memory_log = "OTF Creation: failed memory allocation. ";
    spec.memory_line = "Failure In Memory Allocation. OTF Creation Terminated.";
    spec.unexpected_log = "OTF Creation: unexpected exception %s ";
    spec.unexpected_line = "Unexpected Exception. OTF Creation Terminated.";
    spec.memory_exit = 1;
    spec.unexpected_exit = 1;
    // The callback takes no arguments: it finds the paths in frame::state() and the options in
    // otf::settings(), so the spec must be complete before this call.
    frame::runEngine(spec, argc, argv, performOtfCreation);
}
