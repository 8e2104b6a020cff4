// The parts of the PSF width tool that need no window: its command line,
// the starting PSF sigma, the engine's argument vector and ending, and the
// 64-bin histogram of the fitted widths.
#pragma once

#include <array>
#include <string>

#include "loccommon/engine_run.hpp"
#include "loccommon/loc_table.hpp"
#include "loccommon/region.hpp"

namespace psfgauge {

struct CommandLine {
    bool verbose = false;
    std::string input;
};
// `-verbose` and `-input <name>` in any case; other words are skipped, as
// is `-input` without a following word.
CommandLine parseCommandLine(int argc, const char* const* argv);

// The starting sigma from the first wavelength (nm), the numerical aperture
// and the X pixel spacing (micrometres); `warned` when either of the last
// two is not above 0, the current sigma then staying.
struct SigmaChoice {
    float sigma = 1.2f;
    bool warned = false;
};
SigmaChoice defaultSigma(float wavelength, float numericalAperture, float dx, float current);
std::string sigmaWarning(float sigma);

struct RunArguments {
    std::string engine, input, output, statusFile;
    float numericalAperture = 1.0f, psfSigma = 1.2f;
    loccommon::Region region;
};
void buildRunVector(loccommon::EngineRun& run, const RunArguments& a);
loccommon::StepEnding runEnding(const loccommon::EngineOutcome& o);

constexpr int kBins = 64;

struct Histogram {
    float min = 0, max = 0, mean = 0, deviation = 0;
    float width = 0, factor = 1;
    std::array<float, kBins> counts{}, positions{};
    double axisMin = 0, axisMax = 1;
    std::string header[2], xTitle;
};
// The histogram of the positive widths in pixels (units 0) or nanometres
// (units 1, with the table's pixel size in micrometres). False when there
// is no positive width or the range cannot be binned.
bool buildHistogram(const loccommon::LocalizationEvent* events, int count, int units,
                    float pixelSizeX, Histogram& out);

}  // namespace psfgauge
