// Settings and the run of the localization engine.
#pragma once

namespace dorvin {

struct Settings {
    double psfSigma = -1.0;
    bool psfSigmaGiven = false;
    double overlapThreshold = 0.15;
    double photonConversionFactor = 1.0;
    bool photonConversionGiven = false;
    double alphaResidual = 0.05;
    double alphaAmplitude = 0.05;
    double alphaDistance = 0.05;
    double alphaLocalMax = 0.05;
    double numericalAperture = 0.0;
    bool numericalApertureGiven = false;
    int xStart = -1, xEnd = -1, yStart = -1, yEnd = -1;
    int tStart = -1, tEnd = -1, tIncrement = 1;
    bool tGiven = false;
    int numThreads = 0;
    bool dumpEventsNoMultipleFound = false;
    bool singleMode = false;  // else multi-emitter fitting
};

Settings& settings();

// Reads the image, localizes every chosen frame and writes the table, or
// ends the process with its status (7 to 11).
void performLocalization();

}  // namespace dorvin
