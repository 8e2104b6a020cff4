#pragma once
// The tracking engine's run: settings, reading the table, tracking and
// writing the tracked table and the fiducial track file.

#include <limits>
#include <map>
#include <string>
#include <vector>

#include "tracking/tracking.hpp"

namespace tracking {

struct Settings {
    std::string pathFiducialFile;  // "" when not given
    double searchRadius = 100.0;   // nm
    double gapPenalty = 1.5;
    int timeWindow = 4;
    double maxStd = std::numeric_limits<double>::infinity();  // nm
    double fiduciaryThreshold = 0.9;
    int fiducialCount = 100;
};
Settings& settings();

// What the reader keeps of a table.
struct TrackTable {
    std::vector<std::string> headerLines;  // text after the "#", file order
    FrameGroups groups;                    // positions in pixels
    std::map<int, double> timeStamps;      // per start frame, the last row's
    double pixelSize = 133.0;              // nm
    bool hasPixelSize = false;
    bool convertInput = false;  // UNITS names nm
};

// Reads the table at `path`; ends the process with 1 on failure.
void readTrackInfoEntity(const std::string& path, TrackTable& table);

// Reads, tracks and writes (frame::state()'s paths); returns the number of
// tracks; ends the process with 1 on failure.
int performLocalizationRefinement();

}  // namespace tracking
