#pragma once
// Drift correction of a localization table on chosen fiducial tracks: per
// frame group the mean displacement of the fiducials from their reference
// positions is subtracted from every localization of the group.

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fiducial_drift {

// One localization; positions and precisions in pixels when the table is
// in nm, otherwise as read.
struct SubResolutionFeatureEntity {
    int32_t frame = 0;
    double timeStamp = 0;
    double y = 0, yPrecision = 0;
    double x = 0, xPrecision = 0;
    double photons = 0, backgroundPhotons = 0;
    int32_t track = -1;
    double psfWidth = 0;
};

using Frames = std::vector<std::vector<SubResolutionFeatureEntity>>;

struct Features {
    std::vector<std::string> headerLines;  // text after the "#", file order
    Frames frames;
    bool convertInput = false;       // UNITS names nm
    double originalPixelSize = 100;  // nm
    bool hasPixelSize = false;
};

// Reads the table; ends the process with 1 on failure.
void readFeatures(const std::string& path, Features& features);

// Subtracts the drift from the groups after the first; returns the drift
// of every group (pixels), in order.
std::vector<std::pair<double, double>> correctDrift(Frames& frames,
                                                    const std::set<int32_t>& fiducials);

// Writes the corrected table under the frame's temporary name and publishes
// it; ends the process with 1 on failure.
void writeFeatures(const Features& features, const std::set<int32_t>& fiducials);

// The run: read, print and subtract the drift, write.
void performFiducialDriftCorrection(const std::string& input, const std::string& output,
                                    const std::set<int32_t>& fiducials);

}  // namespace fiducial_drift
