// The PSF fit run: header reading, region and frames, spot finding per
// frame, progress and the "#PSF Fit Table".
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "psf_gauge/spot_finder.hpp"

namespace psf_gauge {

// The run's settings as the command line leaves them; -1 is "not given".
struct Settings {
    SpotSettings spots;
    double numericalAperture = 1.4;
    int xStart = -1, xEnd = -1;
    int yStart = -1, yEnd = -1;
    int tStart = -1, tEnd = -1, tIncrement = 1;
};
Settings& settings();

// The table's header values, in the units the header shows.
struct TableHeader {
    std::string image;
    std::string processingDate;  // ctime text with its line end
    int wavelength = 0;
    double psfSigma = -1.0;
    double pixelSizeX = 0.0, pixelSizeY = 0.0;  // micrometres
    int nPixelsX = 0, nPixelsY = 0;
    int regionXStart = 0, regionXEnd = 0, regionYStart = 0, regionYEnd = 0;
    int regionTStart = 0, regionTEnd = 0, regionTIncrement = 1;
};

// One frame's kept spots, positions relative to the region.
struct FrameSpots {
    int frame = 0;
    double timeStamp = 0.0;
    std::vector<SubResolutionFeatureEntity> spots;
};

// Writes the table: Y and its precision scaled by nmY, X by nmX (nm per
// pixel), each offset by the region's first row or column. False when a
// write failed.
bool writePsfTable(std::FILE* out, const TableHeader& header, const std::vector<FrameSpots>& frames,
                   double nmX, double nmY);

// The run on the frame's paths and settings(); returns only after the table
// is published, every failure ends the process with its exit status.
void performPSFFit();

}  // namespace psf_gauge
