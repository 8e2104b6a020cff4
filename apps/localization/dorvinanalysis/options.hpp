// The command line and settings of DorvinAnalysis, free of X.
#pragma once

namespace dorvin {

// True when an argument asks for verbose output: "-v" or "-verbose" in
// any letter case. An argument beginning with "-" consumes the next one.
bool verboseRequested(int argc, char** argv);

// The settings the program keeps; defaults as a fresh user sees them.
struct Settings {
    int autoVersion = 1, maxPriority = 0;
    float sigma = 1.0f, alphaLocalMax = 0.05f;
    float fiducialPercent = 90, trackMaxStd = 100;
    int doDrift = 1, driftCentroid = 0;
    float driftInterval = 10, driftPixelSize = 20;
    int driftWindows = 13;
    int testStartCurrent = 1, testFrames = 20;
    int showViewer = 1, showDrift = 1, showRecon = 1;
    int doTracking = 1, findFiducials = 0;
    int gapWindow = 3;
    float searchRadius = 100, reconPixelSize = 10;
    int plotTracks = 1, plotFiducials = 1;
    int minTracksOn = 1, maxTracksOn = 0;
};

// Reads every key (a missing or unreadable one keeps its default) and
// raises the persistence maximum to the minimum + 1 when it is smaller.
void readSettings(Settings& s);
// Writes one float key the way its control stores it and saves.
void writeTrackMaxStd(float value);

}  // namespace dorvin
