// Alignora's run settings and its two drivers.
#pragma once

#include <string>
#include <vector>

namespace frame {
class TemporaryFile;
}

namespace alignora {

struct RunSettings {
    int calibration = 0;
    std::string pathInputFileCalibrationLV;
    std::string pathOutputFileCalibrationTXT;
    int linearModelFittingFlag = 0;
    int highOrderFittingFlag = 0;
    int indexTargetChannel = 0;
    int numIteration = 5;
    double errThreshold = 0.5;
    std::string pathInputFileCorrectionLV;
    std::string pathInputFileCorrectionTXT;
    std::string pathOutputFileCorrectionLV;
    std::vector<double> zShiftPerChannel;
    bool hasZShift = false;
    std::string pathStatusFile;
};
RunSettings& settings();

// Writes the status file, when there is one; silent on failure.
void updateStatus(const std::string& message, double percent);
// Prints `text` and a newline and flushes.
void say(const char* text);
// The output under its temporary name until it is complete.
frame::TemporaryFile& temporaryOutput();
// Removes the temporary output and ends the process.
[[noreturn]] void finish(int code);

void performCalibration(const std::string& imagePath, const std::string& parameterPath,
                        int reference, int iterations, double maxResidual, int affine,
                        int highOrder);
void performCorrection(const std::string& parameterPath, const std::string& imagePath,
                       const std::string& outputPath);

}  // namespace alignora
