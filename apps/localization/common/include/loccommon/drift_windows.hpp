// Drift-correction time windows of a table and the data of the drift and
// fiducial graphs.
#pragma once

#include <string>
#include <vector>

#include "loccommon/loc_table.hpp"

namespace loccommon {

// Time windows from time stamps in 2-second bins. Mode 1 sets `count` from
// `length`, mode 0 `length` from `count` (when above 0). -1 when the time
// range is below 0.0001 (no time information), 1 when some bin is empty,
// else 0.
int estimateWindows(const std::vector<float>& times, int mode, int& count, double& length,
                    bool verbose);

// The label beside the window length: " (%d windows)" or with
// ", excl. gaps" when the time has gaps.
std::string windowLabel(int count, bool gaps);

struct GraphPoint {
    float x = 0, y = 0;
};

// The two drift curves (from (0, 0)) and the localizations per window.
struct DriftGraphData {
    std::vector<GraphPoint> x, y, counts;
    bool indexOnly = false;  // rows of three numbers: time = index x window
    float minValue = 100000, maxValue = -100000, maxTime = 0;
    float minCount = 0, maxCount = 0;
};
// False when the drift table cannot be read.
bool readDriftTable(const std::string& path, double window, DriftGraphData& data);

// The curves of up to ten fiducials from a fiducial list's events.
struct FiducialGraphData {
    int fiducials = 0;
    std::vector<std::vector<GraphPoint>> x, y;  // per fiducial
    float minValue = 100000, maxValue = -100000, maxTime = 0;
};
void fiducialCurves(const LocalizationEvent* events, int count, FiducialGraphData& data);

// The fiducial a picked data set belongs to; -1 for a pick farther than 10.
int pickedFiducial(int dataSet, int distance);

// Symmetric Y bound around 0 for curves with these extremes: 1.5 times the
// larger magnitude.
float symmetricBound(float minValue, float maxValue);

}  // namespace loccommon
