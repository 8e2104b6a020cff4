// The reconstruction front end's command line, output names and the
// rendering of an input-image region in table pixels.
#pragma once

#include <string>

#include "loccommon/chain_steps.hpp"

namespace loccommon {

struct RoiCommandLine {
    bool verbose = false;
    std::string input, output, table;
};
// Option words after "-" in any case: -verbose, -input, -output and
// -localization (each of the last three takes the next word, at most 256
// characters; a last option word without one is ignored). Other words are
// skipped.
RoiCommandLine parseRoiCommandLine(int argc, const char* const* argv);

// The output name proposed for an input: tag "ROI" for an input already
// holding "SRR.lv", "SSR.lv" or "ROI.lv", else "SRR_ROI"; "" when it does
// not fit.
std::string roiOutputName(const std::string& input);

// The region of the input image (pixels) in pixels of the table's camera
// frame: scale is table pixels per input pixel, (ox, oy) the origin offset
// in micrometres.
struct TableRegion {
    int firstX = 0, lastX = 0, firstY = 0, lastY = 0;
};
TableRegion tableRegion(int x, int y, int width, int height, double scale, double ox, double oy,
                        double pixelSizeX, double pixelSizeY);

// True when the rendered region needs more than workingUnitMB of 4-byte
// pixels.
bool roiTooLarge(int width, int height, double scale, double pixelSizeX, double pixelSizeY,
                 double reconNm, double workingUnitMB);

struct RoiArguments {
    std::string engine, table, output, statusFile;
    bool region = true;  // -X and -Y given
    TableRegion pixels;
    int tStart = -1, tEnd = -1;
    double pixelSize = 5, precisionMin = 5, precisionMax = 100;
    bool tracked = false;
    int minTimeOn = 1, maxTimeOn = 0;
    bool histogram = false, combineTracks = false, plotFiducials = false;
};
void buildRoiVector(EngineRun& run, const RoiArguments& a);

// The run's ending ("Localization Reconstruction finished", ...).
StepEnding roiEnding(const EngineOutcome& outcome);

}  // namespace loccommon
