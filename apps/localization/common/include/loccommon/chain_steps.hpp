// The argument vectors, size check and endings of the tracking, fiducial
// drift-correction and reconstruction steps.
#pragma once

#include <string>
#include <vector>

#include "loccommon/engine_run.hpp"

namespace loccommon {

struct TrackingArguments {
    std::string engine, input, output;
    std::string fiducialList;  // written only when fiducials are looked for
    bool fiducials = false;
    double maxStd = 100, searchRadius = 100, fiducialPercent = 90;
    int gapWindow = 3;
    long frames = 0;  // of the tracking input
};
// 100 fiducials at most, or frames / 1000 for 100000 frames or more.
int fiducialCount(long frames);
void buildTrackingVector(EngineRun& run, const TrackingArguments& a);

// "2,4" for the selected fiducials (numbers from 1), at most 50 characters.
std::string fiducialNumbers(const std::vector<int>& selected);
void buildFiducialVector(EngineRun& run, const std::string& engine, const std::string& input,
                         const std::string& output, const std::string& numbers);

struct ReconstructionArguments {
    std::string engine, input, output;
    int x0 = 0, width = 1, y0 = 0, height = 1;
    int first = 0, last = 0;
    double pixelSize = 10, precisionMin = 5, precisionMax = 100;
    bool tracked = false;  // the input has tracks
    int minTimeOn = 1, maxTimeOn = 0;
    bool histogram = false, combineTracks = false, plotFiducials = false;
};
void buildReconstructionVector(EngineRun& run, const ReconstructionArguments& a);

// True when the rendered image of the region (px, py micrometres per
// camera pixel, rendered at reconNm) needs more than workingUnitMB of
// 4-byte pixels.
bool reconstructionTooLarge(int width, int height, double px, double py, double reconNm,
                            double workingUnitMB);

StepEnding trackingEnding(const EngineOutcome& outcome, bool outputExists);
StepEnding fiducialEnding(const EngineOutcome& outcome);
StepEnding reconstructionEnding(const EngineOutcome& outcome);

}  // namespace loccommon
