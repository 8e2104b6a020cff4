// DorvinReconstruction: renders a localization table into a
// super-resolution image file.
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "frame/engine_frame.hpp"
#include "numerics/kernel.h"
#include "rendering/reconstruction.hpp"

namespace {

// Passed to printf as its format, so the one %s takes the program name and a literal percent sign
// added here would have to be doubled.
const char kUsage[] =
    "usage: %s pathInputFile pathOutputFile \n\t\t[ -HistogramReconMode ]\n\t\t[ -CombineTracks "
    "]\n\t\t[ -PlotFiducials ]\n\t\t[ -X start:end ]\n\t\t[ -Y start:end ]\n\t\t[ -T start:end "
    "]\n\t\t[ -TeskarPixelSize value ]\n\t\t[ -MaxPositionError value ]\n\t\t[ -MinPlotSigma "
    "value ]\n\t\t[ -MinNumTimeOn value ]\n\t\t[ -MaxNumTimeOn value ]\n\t\t[ -ImageGain value "
    "]\n\t\t[ -statusFile pathStatusFile ]\n\t\t[ -help]\n";

// Called only while the arguments are parsed, before the signal handler is installed and before an
// output file is opened, so a plain std::exit is enough.
[[noreturn]] void usageExit(const char* program, int code) {
    std::printf(kUsage, program);
    std::fflush(stdout);
    std::exit(code);
}

[[noreturn]] void refuse(const char* message) {
    std::printf("%s\n", message);
    std::fflush(stdout);
    std::exit(1);
}

// "start:end" with empty pieces skipped: the first piece is the start, the
// second the end.
void range(const char* text, int32_t& start, int32_t& end) {
    // "5:20" sets start to 5 and end to 20. "7" sets the start and leaves the end as it was, and
    // ":20" puts 20 into the start, since the empty first piece is not counted. strtol stops at
    // the colon by itself and gives 0 for text without a number.
    const std::string value = text;
    int piece = 0;
    std::size_t at = 0;
    // A position equal to the size is still allowed in: find then returns npos, the colon falls
    // back to the size, no piece is seen and the next step moves past the end.
    while (at <= value.size() && piece < 2) {
        const std::size_t colon = std::min(value.find(':', at), value.size());
        if (colon > at) {
            const int32_t v = static_cast<int32_t>(std::strtol(value.c_str() + at, nullptr, 10));
            (piece++ == 0 ? start : end) = v;
        }
        at = colon + 1;
    }
}

void validateArgument(int argc, char** argv) {
    const char* program = argv[0];
    // "-help" is recognised only as the sole argument and exits with 0. Later in the line it is
    // not among the known options and ends in the usage text with code 1.
    if (argc == 2) usageExit(program, std::strcmp(argv[1], "-help") == 0 ? 0 : 1);
    if (argc < 3 || argc > 30) usageExit(program, 1);
    frame::FrameState& st = frame::state();
    rendering::Settings& s = rendering::settings();
    st.pathInputFile = argv[1];
    st.pathOutputFile = argv[2];
    // Flags use one argument and valued options two. The second is taken by the extra ++i below,
    // so the loop sees an option name on each round.
    for (int i = 3; i < argc; ++i) {
        if (argv[i][0] != '-') usageExit(program, 1);
        const std::string name = argv[i] + 1;
        if (name == "HistogramReconMode") {
            s.HistogramReconMode = true;
            continue;
        }
        if (name == "CombineTracks") {
            s.CombineTracks = true;
            continue;
        }
        if (name == "PlotFiducials") {
            s.PlotFiducials = true;
            continue;
        }
        static const char* const kValued[] = {"X",
                                              "Y",
                                              "T",
                                              "TeskarPixelSize",
                                              "MaxPositionError",
                                              "MinPlotSigma",
                                              "MinNumTimeOn",
                                              "MaxNumTimeOn",
                                              "ImageGain",
                                              "statusFile"};
        // The value is taken whatever its first character is, so "-X -1:50" is read as a range and
        // not as two options. A valued option at the very end of the line has no value and prints
        // the usage.
        bool known = false;
        for (const char* v : kValued) known = known || name == v;
        if (!known || i + 1 >= argc) usageExit(program, 1);
        const char* value = argv[++i];
        // Infinity is a value only where it means no limit (the largest
        // position error plotted).
        auto real = [value](double& target, const char* message, bool unlimited = false) {
            // Text without a number gives 0 from strtod and is refused with zero and negative
            // values. The test is written as !(target > 0) so that NaN, which fails every
            // comparison, is refused too.
            target = std::strtod(value, nullptr);
            if (!(target > 0) || (!unlimited && std::isinf(target))) refuse(message);
        };
        auto integer = [value](int32_t& target, const char* message) {
            // The value is checked as a long before it is narrowed. Where long has 64 bits, an
            // overflowing number is clamped by strtol to a value above the limit and so refused.
            const long v = std::strtol(value, nullptr, 10);
            if (v <= 0 || v > 2147483647L) refuse(message);
            target = static_cast<int32_t>(v);
        };
        if (name == "X")
            range(value, s.xStart, s.xEnd);
        else if (name == "Y")
            range(value, s.yStart, s.yEnd);
        else if (name == "T")
            range(value, s.tStart, s.tEnd);
        else if (name == "TeskarPixelSize")
            real(s.TeskarPixelSize, "TeskarPixelSize value should be positive number.");
        else if (name == "MaxPositionError")
            real(s.MaxPositionError, "MaxPositionError value should be positive.", true);
        else if (name == "MinPlotSigma")
            real(s.MinPlotSigma, "MinPlotSigma value should be positive number.");
        else if (name == "MinNumTimeOn")
            integer(s.MinNumTimeOn, "MinNumTimeOn value should be positive integer number.");
        else if (name == "MaxNumTimeOn")
            integer(s.MaxNumTimeOn, "MaxNumTimeOn value should be positive integer number.");
        else if (name == "ImageGain")
            real(s.ImageGain, "ImageGain value should be positive number.");
        else {
            // Reached by "statusFile" alone, because the name was checked against kValued above. A
            // new valued option needs an entry in that list and its own branch before this one, or
            // its value would be stored as the status path.
            st.has_status_file = true;
            st.pathStatusFile = value;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    ct_numerics_without_kernel_threads(argv);
    validateArgument(argc, argv);
    frame::FrameSpec spec;
    spec.signals = {{SIGINT, 1, true},
                    {SIGQUIT, 1, true},
                    {SIGTERM, 1, true},
                    {SIGILL, 1, false},
                    {SIGSEGV, 1, false}};
    spec.terminated_status = "Dorvin reconstruction was terminated. Output was removed.";
    spec.interrupted_line = "--- Reconstruction was interrupted. Output was removed.";
    spec.failed_line = "--- Reconstruction failed. Output was removed.";
    // Installed after the arguments are accepted and before the reconstruction starts, so the
    // output file is not opened until the handler is in place with its spec filled in.
    frame::installSignalHandler(spec);

    // Both references are to the shared objects that validateArgument filled, so what is printed
    // here is what the reconstruction will read.
    const frame::FrameState& st = frame::state();
    const rendering::Settings& s = rendering::settings();
    std::printf("Starting Localization Image Reconstruction\n\nParameters:\n");
    std::printf("  Localization Data: %s\n", st.pathInputFile.c_str());
    std::printf("  Reconstruction:\t %s\n", st.pathOutputFile.c_str());
    std::printf("  Method:\t\t\t %s\n", s.HistogramReconMode ? "Histogram" : "Gaussian");
    std::printf("  Options: X %d:%d, Y %d:%d, T: %d:%d %s\n", s.xStart, s.xEnd, s.yStart, s.yEnd,
                s.tStart, s.tEnd, s.tStart == s.tEnd ? "(all)" : "");
    std::printf("\t\t   Pixel Size %.4f, Max Position Error %.4f, Min Sigma %.4f\n",
                s.TeskarPixelSize, s.MaxPositionError, s.MinPlotSigma);
    std::printf("\t\t   Min Molecule Duration %d frames, Gain %.2f\n", s.MinNumTimeOn, s.ImageGain);
    // 2147483647 serves as "no limit": it is the largest value that timeOn can hold, so the upper
    // duration test in renderImage passes for every molecule.
    if (s.MaxNumTimeOn == 2147483647)
        std::printf("\t\t   Max Molecule Duration Unlimited.\n");
    else
        std::printf("\t\t   Max Molecule Duration %d frames.\n", s.MaxNumTimeOn);
    std::printf("\t\t   Combine Tracks - %s\n", s.CombineTracks ? "True" : "False");
    std::printf("\t\t   Plot Fiducials - %s\n\n", s.PlotFiducials ? "True" : "False");
    std::printf("Reconstruction Started\n");
    std::fflush(stdout);
    // bad_alloc derives from std::exception, so its handler has to come first or it would not be
    // reached. It also covers an image that renderImage finds too large for memory.
    try {
        rendering::reconstructSuperResolutionImage(st.pathInputFile, st.pathOutputFile);
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        std::fprintf(stderr, "DorvinReconstruction :: failed memory allocation\n");
        std::printf("Failure In Memory Allocation. Reconstruction Terminated\n");
        frame::exitEngine(1);
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "DorvinReconstruction :: unexpected exception %s \n", e.what());
        std::printf("Unexpected Exception. Reconstruction Terminated\n");
        frame::exitEngine(1);
    }
    std::printf("Reconstruction Completed.\n");
    std::fflush(stdout);
    // Success leaves through exitEngine as the failures do. Failures found while reading,
    // rendering or writing end the process inside the call above and do not come back here.
    frame::exitEngine(0);
}
